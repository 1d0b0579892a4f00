// The server's connection loop: whole-request and header deadlines against trickling clients,
// the header size bound, kept-alive idle connections, TLS, and slow handlers that must not hold
// up the other requests.
#include "cmd/execcmd.h"
#include "http/server.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace zel::http;
using namespace std::chrono_literals;

namespace {

// A server on 127.0.0.1 and a port of the system's choice, stopped with the scope.
struct Running {
  explicit Running(ServerLimits limits = {}) : server(limits) {}
  // Separate from the constructor so that a test can register its routes and TLS files first, and
  // because ASSERT_GT needs a function that returns void. Binding comes before the thread starts,
  // so the port is known to the caller; the loop then waits up to 1000 * 5 ms = 5 s for the server
  // to run.
  void start() {
    port = server.BindAny("127.0.0.1");
    ASSERT_GT(port, 0);
    task = std::thread([this] { server.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(5ms);
  }
  // Stopping comes first because the thread sits in listen_after_bind and the join would otherwise
  // wait for it. A thread still joinable when destroyed would end the process; one never started
  // is not joinable and is skipped.
  ~Running() {
    server.stop();
    if (task.joinable()) task.join();
  }
  DeadlineServer server;
  int port = 0;
  std::thread task;
};

// A raw connection whose every receive gives up after 10 s, so no test can hang.
int connectRaw(int port) {
  // The caller owns the returned descriptor and closes it. On a failed connect it is closed here
  // and -1 is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = vorntest::loopbackAddr(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// True when the peer has closed the connection (end of stream or reset) by now.
bool peerClosed(int fd) {
  // The zero time-out makes this a look at the present state, not a wait. Nothing to read means
  // the connection is taken as open.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  // MSG_PEEK leaves the byte queued for a later readAll. Zero is the end of the stream and an
  // error other than EAGAIN is a reset; a waiting reply byte gives 1, so the connection counts as
  // open until that reply is read.
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

// Sends text one byte at a time with a pause between bytes; returns how many bytes went out
// before the server closed the connection.
size_t trickle(int fd, const std::string &text, std::chrono::milliseconds pause) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Both checks are needed: unread reply bytes hide the end of the stream from peerClosed, and
    // then it is the failing send that shows the close. MSG_NOSIGNAL makes that an error result
    // instead of a SIGPIPE that would end the test program.
    if (peerClosed(fd) || ::send(fd, &text[i], 1, MSG_NOSIGNAL) != 1) return i;
    std::this_thread::sleep_for(pause);
  }
  return text.size();
}

// Stops at the end of the stream, but also at an error or the receive time-out. On a connection
// the server keeps alive it therefore lasts until the idle limit closes it.
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Short enough for a test to wait out, and still several times the 40 to 50 ms pauses between
// trickled bytes, so a single pause never reaches a limit. The request limit is twice the header
// limit, which keeps the two cut-offs apart.
ServerLimits shortLimits() {
  ServerLimits l;
  l.headerTimeout = 300ms;
  l.readTimeout = 600ms;
  l.writeTimeout = 2s;
  l.idleTimeout = 300ms;
  return l;
}

// A port another server of this process (the same user) holds is not shared: the second
// server fails to bind, whatever the framework's default socket options are.
TEST(ZelServer, APortInUseIsNotSharedWithASecondServer) {
  Running first;
  first.server.Get("/ping", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("pong", "text/plain");
  });
  first.start();
  DeadlineServer second;
  // The first server is already running on this port, so the bind must fail here rather than
  // succeed and split the connections between the two.
  EXPECT_FALSE(second.Bind("127.0.0.1", first.port));
  // The first still answers on its own.
  httplib::Client client("127.0.0.1", first.port);
  client.set_read_timeout(10, 0);
  auto reply = client.Get("/ping");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "pong");
}

TEST(ZelServer, ClientTricklingItsHeaderIsCutOffAtTheHeaderDeadline) {
  Running r(shortLimits());
  std::atomic<int> calls{0};
  r.server.Get("/", [&](const httplib::Request &, httplib::Response &res) {
    ++calls;
    res.set_content("ok", "text/plain");
  });
  r.start();
  int fd = connectRaw(r.port);
  ASSERT_GE(fd, 0);
  // Each byte comes well within any per-read time-out; 200 bytes take 10 s in all.
  std::string header = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(160, 'a') + "\r\n\r\n";
  // At 50 ms a byte the 300 ms limit falls after about 6 of the 197 bytes. The bounds checked
  // below are loose, so a slow machine does not fail the test.
  size_t sent = trickle(fd, header, 50ms);
  ::close(fd);
  EXPECT_GT(sent, 2u); // not refused at once
  EXPECT_LT(sent, header.size());
  // The handler must not have run, since the header never reached its blank line.
  EXPECT_EQ(calls, 0);
}

TEST(ZelServer, FirstHeaderCountsFromTheAcceptNotFromTheFirstByte) {
  ServerLimits limits = shortLimits();
  limits.headerTimeout = 400ms;
  Running r(limits);
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  int fd = connectRaw(r.port);
  ASSERT_GE(fd, 0);
  // Silent for most of the limit, then a header that would be in time if its clock started at
  // its first byte.
  std::this_thread::sleep_for(300ms);
  // The second part is 8 bytes sent 40 ms apart, so the last goes out about 280 ms after the first
  // part. Counted from the first byte that is within 400 ms; counted from the accept it is about
  // 300 + 280 = 580 ms and too late.
  const std::string start = "GET / HTTP", rest = "/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), 10);
  trickle(fd, rest, 40ms);
  std::string reply = readAll(fd);
  ::close(fd);
  // The server may close silently or answer with a refusal; only a served request is a failure.
  EXPECT_EQ(reply.find("200 OK"), std::string::npos) << reply;
}

TEST(ZelServer, ClientTricklingItsBodyIsCutOffAtTheRequestDeadline) {
  Running r(shortLimits());
  std::atomic<int> calls{0};
  r.server.Post("/up", [&](const httplib::Request &, httplib::Response &) { ++calls; });
  r.start();
  int fd = connectRaw(r.port);
  ASSERT_GE(fd, 0);
  // The whole head goes out in one send, so the header limit is met and only the request limit can
  // cut the body off.
  std::string head = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 200\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The body would take 200 * 50 ms = 10 s against a request limit of 600 ms, so about a dozen
  // bytes go out.
  size_t sent = trickle(fd, std::string(200, 'b'), 50ms);
  ::close(fd);
  EXPECT_GT(sent, 2u);
  EXPECT_LT(sent, 200u);
  EXPECT_EQ(calls, 0);
}

TEST(ZelServer, BodySlowerThanTheHeaderLimitIsStillReadUntilTheRequestLimit) {
  // The header limit ends with the header: a body may take longer, up to the request's limit.
  ServerLimits limits = shortLimits();
  limits.headerTimeout = 300ms;
  // Ten body bytes at 100 ms apart take about 1 s: more than three times the header limit but far
  // below these 8 s.
  limits.readTimeout = 8s;
  Running r(limits);
  std::string got;
  r.server.Post("/up", [&](const httplib::Request &req, httplib::Response &res) {
    got = req.body;
    res.set_content("done", "text/plain");
  });
  r.start();
  int fd = connectRaw(r.port);
  ASSERT_GE(fd, 0);
  // Connection: close makes the server end the stream after its reply, which is what lets readAll
  // return at once.
  std::string head =
      "POST /up HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  EXPECT_EQ(trickle(fd, "0123456789", 100ms), 10u);
  std::string reply = readAll(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_EQ(got, "0123456789");
}

TEST(ZelServer, ReplyOfAHandlerPastTheWriteDeadlineIsLost) {
  ServerLimits limits;
  limits.writeTimeout = 200ms;
  Running r(limits);
  // The handler outlasts the 200 ms limit by itself, before a byte of its reply is written, so the
  // write deadline has to cover the handler's run as well.
  r.server.Get("/slow", [](const httplib::Request &, httplib::Response &res) {
    std::this_thread::sleep_for(400ms);
    res.set_content("late", "text/plain");
  });
  r.server.Get("/quick", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("quick", "text/plain");
  });
  r.start();
  httplib::Client c("127.0.0.1", r.port);
  c.set_read_timeout(10, 0);
  // Asked first to show that the short write limit does not harm an ordinary reply, so the failure
  // of the slow one is down to its delay.
  auto quick = c.Get("/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "quick");
  EXPECT_FALSE(c.Get("/slow")); // the connection closes without a reply
}

TEST(ZelServer, HeaderPastTheSizeBoundIsRefusedAndOneBelowIsServed) {
  ServerLimits limits;
  limits.maxHeaderBytes = 8192;
  Running r(limits);
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  // Each extra line is 98 to 100 bytes, far below the bound on a single line, so only the total
  // decides. With 40 lines the head is 3996 bytes and fits in 8192; with 200 it is 19936 and does
  // not.
  auto ask = [&](size_t lines) {
    int fd = connectRaw(r.port);
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (size_t i = 0; i < lines; ++i)
      req += "X-H" + std::to_string(i) + ": " + std::string(90, 'v') + "\r\n";
    req += "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string reply = readAll(fd);
    ::close(fd);
    return reply;
  };
  EXPECT_EQ(ask(40).rfind("HTTP/1.1 200", 0), 0u);
  // Only the absence of a 200 is checked: when a server closes with request bytes still unread,
  // the connection may be reset and the text of the refusal lost.
  EXPECT_EQ(ask(200).find("HTTP/1.1 200"), std::string::npos);
}

TEST(ZelServer, KeptAliveConnectionServesSeveralRequestsThenClosesWhenIdle) {
  Running r(shortLimits());
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  httplib::Client client("127.0.0.1", r.port);
  client.set_keep_alive(true);
  client.set_read_timeout(10, 0);
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get("/");
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, "ok");
  }
  int fd = connectRaw(r.port);
  // There is no Connection: close in this request, so the server keeps the connection and it is
  // the 300 ms idle limit that ends the read below.
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply = readAll(fd); // ends when the server closes the idle connection
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u);
}

TEST(ZelServer, SlowHandlersDoNotHoldUpOtherRequests) {
  Running r;
  vorntest::TempDir tmp;
  // The file does not exist yet. The slow commands poll for it, so creating it releases them all
  // at once.
  const std::string release = tmp.path() + "/release";
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  r.server.Get("/slow", [&](const httplib::Request &, httplib::Response &res) {
    {
      // The lock covers the count alone. Held over the command below, it would keep the other slow
      // handlers from counting themselves, and the test would never see 16 waiting.
      std::lock_guard lock(mu);
      ++waiting;
    }
    cv.notify_all();
    // A command that runs until the fast requests are all answered (60 s at most).
    auto ran = zel::cmd::ExecCmd(
        {}, "/bin/sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", release},
        std::nullopt, zel::cmd::ExecOptions{60s});
    // A failed command puts its error in the body, which then differs from "slow" and leaves
    // slowOk short.
    res.set_content(ran.Ok() ? "slow" : ran.error, "text/plain");
  });
  r.server.Get("/fast", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("fast", "text/plain");
  });
  r.start();

  std::vector<std::thread> slow;
  std::atomic<int> slowOk{0};
  for (int i = 0; i < 16; ++i)
    slow.emplace_back([&] {
      httplib::Client c("127.0.0.1", r.port);
      // Longer than the 60 s the command may run, so the client does not give up before the
      // handler does.
      c.set_read_timeout(90, 0);
      if (auto res = c.Get("/slow"); res && res->body == "slow") ++slowOk;
    });
  {
    std::unique_lock lock(mu);
    // The fast requests may start only once all 16 slow handlers are running, or they could be
    // answered before there was anything to hold them up. The wait gives up the mutex meanwhile,
    // so the handlers can count.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return waiting == 16; }));
  }

  std::vector<std::thread> fast;
  std::atomic<int> fastOk{0};
  std::mutex latMu;
  std::vector<double> latencies;
  for (int i = 0; i < 64; ++i)
    fast.emplace_back([&] {
      httplib::Client c("127.0.0.1", r.port);
      c.set_keep_alive(true);
      c.set_read_timeout(30, 0);
      for (int k = 0; k < 20; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        auto res = c.Get("/fast");
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
        if (res && res->body == "fast") ++fastOk;
        // The lock is taken after the time is measured, so waiting for another thread's push_back
        // does not count as latency.
        std::lock_guard lock(latMu);
        latencies.push_back(ms.count());
      }
    });
  // Joining before the release file is written is what proves the point: if slow handlers blocked
  // fast ones, these requests would not be answered in time.
  for (auto &t : fast) t.join();
  // Every fast request was answered while all 16 slow commands were still running.
  tmp.write("release", "");
  for (auto &t : slow) t.join();
  EXPECT_EQ(fastOk, 64 * 20);
  EXPECT_EQ(slowOk, 16);
  std::sort(latencies.begin(), latencies.end());
  // The 64 * 20 = 1280 sorted samples give index 640 for the median and 1267 for the 99th
  // percentile. The figures are only recorded, not checked, so a loaded machine does not fail the
  // test.
  RecordProperty("fast_p50_ms", std::to_string(latencies[latencies.size() / 2]));
  RecordProperty("fast_p99_ms", std::to_string(latencies[latencies.size() * 99 / 100]));
  RecordProperty("fast_max_ms", std::to_string(latencies.back()));
}

// Sends a request on a new connection and reads until the server closes it.
std::string roundTrip(int port, const std::string &bytes) {
  int fd = connectRaw(port);
  // The text is no HTTP reply, so a comparison with an expected status line fails and shows the
  // reason.
  if (fd < 0) return "connect failed";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply = readAll(fd);
  ::close(fd);
  return reply;
}

TEST(ZelServer, IdleAndKeptAliveConnectionsHoldNoWorker) {
  ServerLimits limits;
  // Two workers against 40 held connections: if an open connection took up a worker, the last
  // request would find none free.
  limits.maxWorkers = 2;
  // Both limits are far longer than the test, so the held connections stay open instead of being
  // timed out and freeing whatever they held.
  limits.idleTimeout = 60s;
  limits.headerTimeout = 60s;
  Running r(limits);
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  // Silent connections, and kept-alive ones after one request each: far more than workers.
  std::vector<int> held;
  for (int i = 0; i < 20; ++i) held.push_back(connectRaw(r.port));
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    int fd = connectRaw(r.port);
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char buf[512];
    // Waiting for the reply makes sure the request has been served and the connection is now idle,
    // not still queued.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    held.push_back(fd);
  }
  httplib::Client c("127.0.0.1", r.port);
  // Well below the 60 s limits above, so a server that had to wait for a held connection to expire
  // would fail here.
  c.set_read_timeout(5, 0);
  auto res = c.Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "ok");
  // The 20 silent and 20 kept-alive connections are still counted; the client's own may come on
  // top, hence no exact match.
  EXPECT_GE(r.server.OpenConnections(), 40u);
  for (int fd : held) ::close(fd);
}

TEST(ZelServer, ConnectionsPastTheBoundsAreRefused) {
  ServerLimits limits;
  // Every connection of the test comes from the loopback address, so they all count against the
  // same bound.
  limits.maxConnectionsPerAddress = 3;
  Running r(limits);
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connectRaw(r.port));
  // connect returns as soon as the kernel has completed the handshake, which can be before the
  // server has counted the connection. Without this wait of up to 1 s the fourth might arrive
  // while fewer than three are counted.
  for (int i = 0; i < 100 && r.server.OpenConnections() < 3; ++i) std::this_thread::sleep_for(10ms);
  std::string refused = roundTrip(r.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  ::close(held.back());
  // Dropped from the list so that the loop below does not close the same descriptor number twice;
  // by then it could belong to another socket.
  held.pop_back();
  // The server needs a moment to notice the close. Until its count is down to 2, a new connection
  // would still be refused.
  for (int i = 0; i < 100 && r.server.OpenConnections() > 2; ++i) std::this_thread::sleep_for(10ms);
  std::string served = roundTrip(r.port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served;
  for (int fd : held) ::close(fd);

  // The same check for the bound on all connections together, on a server of its own.
  ServerLimits total;
  total.maxConnections = 2;
  Running t(total);
  t.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  t.start();
  int a = connectRaw(t.port), b = connectRaw(t.port);
  for (int i = 0; i < 100 && t.server.OpenConnections() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::string over = roundTrip(t.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(over.rfind("HTTP/1.1 503", 0), 0u) << over;
  ::close(a);
  ::close(b);
}

TEST(ZelServer, BodiesPastTheBoundAreRefusedUnread) {
  ServerLimits limits;
  limits.maxBodyBytes = 1000;
  // A path listed here has its own bound in place of the general one: 5000 bytes for "/big", while
  // "/up" keeps 1000.
  limits.bodyLimits = {{"/big", 5000}};
  Running r(limits);
  std::atomic<int> calls{0};
  auto handler = [&](const httplib::Request &req, httplib::Response &res) {
    ++calls;
    res.set_content(std::to_string(req.body.size()), "text/plain");
  };
  r.server.Post("/up", handler);
  r.server.Post("/big", handler);
  r.start();
  auto post = [&](const std::string &path, size_t n) {
    return roundTrip(r.port, "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                 "Content-Length: " + std::to_string(n) + "\r\n\r\n" +
                                 std::string(n, 'b'));
  };
  // The bound itself is still allowed: 1000 bytes are served and 1001 refused.
  EXPECT_EQ(post("/up", 1000).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(post("/up", 1001).rfind("HTTP/1.1 413", 0), 0u);
  EXPECT_EQ(post("/big", 5000).rfind("HTTP/1.1 200", 0), 0u);
  // A length far past the bound is refused from the head alone.
  std::string huge = roundTrip(r.port, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                       "1073741824\r\n\r\nabc");
  // Just 3 bytes of the announced 1 GiB are sent, so a server that waited for the body could not
  // give this answer.
  EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0u) << huge;
  // A chunked body is cut off once it passes the bound.
  std::string chunks;
  // Chunk sizes are hexadecimal, so "64" announces the 100 bytes that follow. The 100 chunks add
  // up to 10000 bytes, ten times the bound, with no length announced beforehand.
  for (int i = 0; i < 100; ++i) chunks += "64\r\n" + std::string(100, 'c') + "\r\n";
  std::string chunked = roundTrip(r.port, "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                                          "chunked\r\n\r\n" +
                                              chunks + "0\r\n\r\n");
  EXPECT_EQ(chunked.find("HTTP/1.1 200"), std::string::npos) << chunked;
  // Only the 1000 bytes to "/up" and the 5000 to "/big" reached a handler.
  EXPECT_EQ(calls, 2);
}

TEST(ZelServer, PostWithoutLengthHasAnEmptyBodyAnsweredAtOnce) {
  ServerLimits limits;
  // Ten times the 3 s the client waits below, so a server that waited for a body until its read
  // limit would be caught.
  limits.readTimeout = 30s;
  Running r(limits);
  // A starting value other than the empty string, so the last check shows that the handler ran and
  // was given an empty body.
  std::string body = "unset";
  r.server.Post("/up", [&](const httplib::Request &req, httplib::Response &res) {
    body = req.body;
    res.set_content("done", "text/plain");
  });
  r.start();
  int fd = connectRaw(r.port);
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "POST /up HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[1024];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0) << "no reply within 3 s";
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 200");
  EXPECT_EQ(body, "");
}

// Requests whose framing two parties could read differently: each is refused with 400 and
// the connection closed, and what follows is never served as a request of its own.
TEST(ZelServer, AmbiguousFramingIsRefusedAndClosed) {
  Running r;
  std::atomic<int> smuggled{0}, served{0};
  r.server.Get("/smuggled", [&](const httplib::Request &, httplib::Response &res) {
    ++smuggled;
    res.set_content("smuggled", "text/plain");
  });
  auto ok = [&](const httplib::Request &, httplib::Response &res) {
    ++served;
    res.set_content("ok", "text/plain");
  };
  r.server.Get("/", ok);
  r.server.Post("/", ok);
  r.start();
  // Appended to each case as the bytes that must not be served. It has a route of its own, so a
  // request wrongly taken from them shows in the counter.
  const std::string next = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"over-long header line",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'a') + "\r\n" + next},
      {"over-long header line split by the rest",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9000, 'a') + next},
      {"length and chunked", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                                 next},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
                          std::to_string(next.size()) + "\r\n\r\n" + next},
      {"listed lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0, " +
                             std::to_string(next.size()) + "\r\n\r\n" + next},
      {"space before the colon", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n"
                                 "\r\n0\r\n\r\n" +
                                     next},
      {"coding other than chunked last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                                         "chunked, identity\r\n\r\n0\r\n\r\n" +
                                             next},
      {"folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n Content-Length: 9\r\n\r\n" + next},
      {"bare line feed", "GET / HTTP/1.1\r\nHost: x\nContent-Length: 5\r\n\r\n" + next},
      {"bare carriage return", "GET / HTTP/1.1\r\nHost: x\rX: y\r\n\r\n" + next},
      {"signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n" + next},
  };
  for (const auto &c : cases) {
    std::string reply = roundTrip(r.port, c.bytes);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << c.name << ": " << reply.substr(0, 200);
    // The search starts at position 1 to pass over the first status line; another match would mean
    // that a second reply was sent on the connection.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << reply;
  }
  EXPECT_EQ(smuggled, 0);
  EXPECT_EQ(served, 0);

  // A body the handling does not read (of a GET) ends the connection after the reply.
  std::string get = roundTrip(r.port, "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                          std::to_string(next.size()) + "\r\n\r\n" + next);
  // The 35 bytes of the second request are declared as the body of this GET. The GET itself is
  // sound and answered, but its unread body would be taken for the next request if the connection
  // stayed open.
  EXPECT_EQ(get.rfind("HTTP/1.1 200", 0), 0u) << get;
  EXPECT_NE(get.find("Connection: close"), std::string::npos) << get;
  EXPECT_EQ(smuggled, 0);
  // Requests that follow one another on a connection are still each served.
  std::string two = roundTrip(r.port, "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /smuggled HTTP/1.1"
                                      "\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("smuggled"), std::string::npos) << two;
  // This also shows that the route works, so the zero counts above are not due to a path that
  // could never match.
  EXPECT_EQ(smuggled, 1);
}

TEST(ZelServer, KeepAliveHeaderAdvertisesWhatTheLoopKeeps) {
  ServerLimits limits;
  limits.idleTimeout = 120s;
  limits.keepAliveMaxCount = 1000;
  Running r(limits);
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("ok", "text/plain");
  });
  r.start();
  int fd = connectRaw(r.port);
  std::string req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  char buf[1024];
  // A single receive, as the connection stays open for 120 s and reading to its end would run into
  // the 10 s time-out.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("Keep-Alive: timeout=120, max=1000"),
            std::string::npos)
      << std::string(buf, static_cast<size_t>(n));
}

// A self-signed certificate and key made by openssl for the test.
struct SelfSigned {
  // Declared first because members are initialised in this order and the two paths below are built
  // from it.
  vorntest::TempDir dir;
  std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  bool made = false;
  SelfSigned() {
    // The name in the certificate is the address the client connects to, and -nodes leaves the key
    // without a passphrase that the server would have to ask for.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " >/dev/null 2>&1";
    made = std::system(cmd.c_str()) == 0;
  }
};

TEST(ZelServer, TlsServesARealTlsClientAndRefusesPlainText) {
  SelfSigned pair;
  if (!pair.made) GTEST_SKIP() << "openssl could not make a certificate";
  Running r;
  ASSERT_TRUE(r.server.UseTls(pair.cert, pair.key));
  r.server.Get("/", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("secure", "text/plain");
  });
  r.start();
  httplib::SSLClient tls("127.0.0.1", r.port);
  // A self-signed certificate is its own issuer, so giving it to the client as the CA lets
  // verification stay on and succeed.
  tls.set_ca_cert_path(pair.cert.c_str());
  tls.enable_server_certificate_verification(true);
  tls.set_read_timeout(10, 0);
  auto res = tls.Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "secure");

  httplib::Client plain("127.0.0.1", r.port);
  plain.set_read_timeout(10, 0);
  auto refused = plain.Get("/");
  // Both a failed exchange and an error status will do; only a page served over plain text is a
  // failure.
  EXPECT_FALSE(refused && refused->status == 200);
}

TEST(ZelServer, TlsFilesThatCannotBeReadAreReported) {
  vorntest::TempDir dir;
  std::string bad = dir.write("bad.pem", "not a certificate\n");
  DeadlineServer server;
  auto r = server.UseTls(bad, bad);
  ASSERT_FALSE(r);
  // The message has to name the file, so that whoever set the path can tell which one is at fault.
  EXPECT_NE(r.error().find(bad), std::string::npos) << r.error();
}

// The replies in `text`, each as its head and body.
std::vector<std::pair<std::string, std::string>> splitReplies(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> replies;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n\r\n", at);
    // A head without its blank line, as a cut-off reply leaves it, ends the walk and is not
    // counted.
    if (end == std::string::npos) break;
    std::string head = text.substr(at, end + 4 - at);
    size_t cl = head.find("Content-Length: ");
    // The offset 16 is the length of "Content-Length: ", and stoul stops at the carriage return
    // after the digits. A reply without the field is taken to have no body.
    size_t len = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
    replies.emplace_back(head, text.substr(end + 4, len));
    at = end + 4 + len;
  }
  return replies;
}

TEST(ZelServer, PipelinedRequestsAreAnsweredInOrderAndTheLastOfTheBoundSaysClose) {
  // The same on the paths the poller serves itself and on those a worker serves.
  struct Case {
    const char *path;
    size_t bound, sent, answered;
  };
  // With a bound of 3, only 3 of the 5 requests are answered before the close; with a bound of 100
  // all 4 are, and the idle limit closes the connection.
  for (const Case &k : {Case{"/q/", 3, 5, 3}, Case{"/w/", 3, 5, 3}, Case{"/q/", 100, 4, 4},
                        Case{"/w/", 100, 4, 4}}) {
    SCOPED_TRACE(std::string(k.path) + " bound " + std::to_string(k.bound));
    ServerLimits limits = shortLimits();
    limits.keepAliveMaxCount = k.bound;
    limits.quickPaths = {"/q/"};
    Running r(limits);
    auto echo = [](const httplib::Request &req, httplib::Response &res) {
      // Each reply repeats its own path, number included, so that a reply out of order is noticed.
      res.set_content(req.path, "text/plain");
    };
    r.server.Get("/q/(.*)", echo);
    r.server.Get("/w/(.*)", echo);
    r.start();
    std::string requests;
    for (size_t i = 0; i < k.sent; ++i)
      requests += "GET " + std::string(k.path) + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    int fd = connectRaw(r.port);
    // All requests go out in one send, so the later ones are already waiting while the first is
    // served.
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    // Ends when the server closes: at the bound, or when the connection is idle.
    std::string text = readAll(fd);
    ::close(fd);
    auto replies = splitReplies(text);
    ASSERT_EQ(replies.size(), k.answered) << text;
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].first.rfind("HTTP/1.1 200", 0), 0u) << replies[i].first;
      EXPECT_EQ(replies[i].second, std::string(k.path) + std::to_string(i));
      // With a bound of 3 this holds for the reply at index 2 alone. With a bound of 100 it holds
      // for none of the 4, so no reply may announce a close.
      bool last = i + 1 == k.bound;
      EXPECT_EQ(replies[i].first.find("Connection: close") != std::string::npos, last)
          << replies[i].first;
    }
  }
}

TEST(ZelServer, QuickReplyTheClientDoesNotReadHoldsUpNoOtherConnection) {
  ServerLimits limits;
  // With a single poller no other one can step in, so a poller blocked on the big reply would hold
  // up the small one as well.
  limits.pollers = 1;
  limits.writeTimeout = 3s;
  limits.quickPaths = {"/q/"};
  Running r(limits);
  // 16 MiB is meant to be far more than the socket buffers take, so the reply cannot be finished
  // while the client does not read.
  const std::string big(size_t{16} << 20, 'x');
  r.server.Get("/q/big", [&](const httplib::Request &, httplib::Response &res) {
    res.set_content(big, "text/plain");
  });
  r.server.Get("/q/small", [](const httplib::Request &, httplib::Response &res) {
    res.set_content("small", "text/plain");
  });
  r.start();
  // Made by hand instead of with connectRaw, because the small receive buffer has to be set before
  // connecting to limit the window offered to the server from the start.
  int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr = vorntest::loopbackAddr(static_cast<uint16_t>(r.port));
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  timeval tv{10, 0};
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string get = "GET /q/big HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(stalled, get.data(), get.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(get.size()));
  // Gives the server time to begin the big reply and fill the buffers before the second client
  // asks.
  std::this_thread::sleep_for(200ms);

  // The one poller answers another connection while the big reply waits for its reader.
  auto t0 = std::chrono::steady_clock::now();
  httplib::Client c("127.0.0.1", r.port);
  c.set_read_timeout(10, 0);
  auto res = c.Get("/q/small");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "small");
  // Below the 3 s write limit on purpose: a poller that was stuck until the big reply timed out
  // would answer too late.
  EXPECT_LT(waited, 2s);

  // Past the write deadline the rest of the big reply is dropped and the connection closed.
  std::this_thread::sleep_for(3500ms);
  // More than 3 s have passed since the request, so what is read is only what had reached the
  // buffers before the close.
  std::string got = readAll(stalled);
  ::close(stalled);
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_LT(got.size(), big.size());
}

TEST(ZelServer, RequestsWithABodyOnAQuickPathAreServedWithTheirBody) {
  ServerLimits limits = shortLimits();
  limits.quickPaths = {"/q/"};
  Running r(limits);
  r.server.Post("/q/up", [](const httplib::Request &req, httplib::Response &res) {
    res.set_content("got " + req.body, "text/plain");
  });
  r.start();
  // The body comes after the head, in a send of its own.
  int fd = connectRaw(r.port);
  std::string head =
      "POST /q/up HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // The pause lets the head arrive alone, so the server sees a quick path whose body is still to
  // come. It stays well below the 600 ms request limit.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  std::string reply = readAll(fd);
  ::close(fd);
  auto replies = splitReplies(reply);
  // One reply shows that the late body was not read as a request of its own.
  ASSERT_EQ(replies.size(), 1u) << reply;
  EXPECT_EQ(replies[0].second, "got hello");
}

} // namespace
