// Channels over loopback, each beside a reference on the same bytes: a 64 MiB reply
// through chanRPC against a bare socket read of it, and chanPoll serving 1,000 clients
// round trips against a minimal poll echo server.
#include "lib.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kReplyBytes = 64u << 20;
// Both ends of every connection live in this process, so a run needs about 2,000 descriptors for
// these sockets.
constexpr int kClients = 1000;
constexpr uint32_t kEchoBody = 64;

// Builds the 16-byte header that precedes each message. Bytes 4 to 7 hold the body length in
// big-endian order, not counting the header itself: a body of 64 gives 00 00 00 40, and the 64 MiB
// reply gives 04 00 00 00. Bytes 8 and 9 hold 10260 the same way, as 28 14 in hex; the rest stay
// zero.
std::string header(uint32_t len) {
  unsigned char b[16] = {};
  b[4] = len >> 24;
  b[5] = len >> 16;
  b[6] = len >> 8;
  b[7] = len;
  b[8] = 10260 >> 8;
  b[9] = 10260 & 0xff;
  return std::string(reinterpret_cast<char *>(b), 16);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Reads back the port a socket is bound to, in host order. The servers here that bind port 0 leave
// the choice to the kernel, so this is how clients learn where to connect.
uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the whole benchmark.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    // EAGAIN matters for the non-blocking sockets of RawPollEchoServer: the loop spins until the
    // socket has room, so a message is not left half written.
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readAll(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Answers every request byte with the same 64 MiB reply, until the client goes.
class ReplyServer {
public:
  ReplyServer() : reply_(header(kReplyBytes) + std::string(kReplyBytes, 'r')) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listen_, 4);
    port_ = localPort(listen_);
    // The thread starts last, once the reply is built and the socket listens. A client may
    // therefore connect as soon as the constructor returns, even before accept runs.
    thread_ = std::thread([this] {
      int c = accept(listen_, nullptr, nullptr);
      char req;
      while (read(c, &req, 1) == 1)
        if (!writeAll(c, reply_.data(), reply_.size())) break;
      close(c);
    });
  }
  ~ReplyServer() {
    // Returns only when the serving loop has ended, so the client's socket must be closed before
    // this object goes out of scope.
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }

private:
  std::string reply_;
  int listen_;
  uint16_t port_;
  std::thread thread_;
};

void BM_ChanRpcReply64MiB(benchmark::State &state) {
  chanInit_();
  ReplyServer server;
  int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = loopback(server.port());
  if (ch < 0 || chanConnect(ch, &peer, 5000, 0) < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  char one = 'q';
  // A single byte is the whole request, with no header, because ReplyServer sends one full reply
  // for each byte it reads.
  Buffer req{nullptr, nullptr, &one, 0, 1, 0};
  for (auto _ : state) {
    Buffer reply{};
    VNHeader hdr{};
    if (chanRPC(ch, &req, &reply, &hdr, 0) < 0) {
      state.SkipWithError("chanRPC failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data);
    // The reply's storage is released on every pass; otherwise each iteration would hold on to
    // another 64 MiB.
    free(reply.data);
  }
  // Closing here lets the server's read see the end of the stream, so that the join in its
  // destructor can finish.
  chanClose_(ch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReplyBytes);
}
// Wall time is used because much of the work happens in the server's thread and in waiting for it,
// which the CPU time of this thread would leave out.
BENCHMARK(BM_ChanRpcReply64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same reply read straight off the socket into a buffer of its size.
void BM_RawSocketRead64MiB(benchmark::State &state) {
  ReplyServer server;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = loopback(server.port());
  if (connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  char hdr[16];
  for (auto _ : state) {
    // Allocated and freed inside the loop, so the reference also pays for fresh memory on each
    // reply.
    char *body = static_cast<char *>(malloc(kReplyBytes));
    if (!writeAll(fd, "q", 1) || !readAll(fd, hdr, 16) || !readAll(fd, body, kReplyBytes)) {
      free(body);
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(body);
    free(body);
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReplyBytes);
}
BENCHMARK(BM_RawSocketRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- round trips with many clients

// kClients connected sockets to port; each iteration every client sends one message and
// reads its echo back.
class Clients {
public:
  explicit Clients(uint16_t port) : msg_(header(kEchoBody) + std::string(kEchoBody, 'e')) {
    for (int i = 0; i < kClients; i++) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(port);
      if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~Clients() {
    for (int fd : fds_) close(fd);
  }
  bool complete() const { return static_cast<int>(fds_.size()) == kClients; }
  // Sends all the messages before reading any echo, so the server can find many sockets ready in
  // one poll. This relies on the 80-byte messages fitting in the socket buffers, as nothing is
  // read while writing.
  bool roundTrip() {
    for (int fd : fds_)
      if (!writeAll(fd, msg_.data(), msg_.size())) return false;
    char buf[16 + kEchoBody];
    for (int fd : fds_)
      if (!readAll(fd, buf, sizeof buf)) return false;
    return true;
  }

private:
  std::string msg_;
  std::vector<int> fds_;
};

// The library's service loop: accept, take each complete message, queue it back.
class ChanPollEchoServer {
public:
  ChanPollEchoServer() {
    chanInit_();
    listenCh_ = chanServSocket_(SOCK_STREAM, 0, 2048, CHAN_OP_SOREUSE);
    port_ = localPort(chanSock_(listenCh_));
    thread_ = std::thread([this] { run(); });
  }
  ~ChanPollEchoServer() {
    // The flag is set before the wake-up connection is made. That connection makes the listening
    // socket readable, so the loop need not sit out its one-second time-out before it tests the
    // flag again. The channels are closed only after the join, since the loop uses them until
    // then.
    stop_ = true;
    int wake = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port_);
    connect(wake, reinterpret_cast<sockaddr *>(&a), sizeof a);
    thread_.join();
    close(wake);
    chanCloseAll_();
  }
  uint16_t port() const { return port_; }

private:
  void run() {
    timeval tv{1, 0};
    while (!stop_) {
      chanData *t = nullptr;
      if (chanPoll(&t, &tv) <= 0) continue;
      if (t[listenCh_].revents & CHAN_EV_READ) chanAccept_(listenCh_, nullptr);
      for (int ch = 0; ch < chanIndex; ch++) {
        if (ch == listenCh_ || t[ch].handle < 0) continue;
        if (t[ch].revents & CHAN_EV_EXCEPT) {
          chanClose_(ch);
          continue;
        }
        if (!(t[ch].revents & CHAN_EV_READ)) continue;
        Buffer *b = nullptr;
        if (chanDequeue_(ch, &b) < 0) continue;
        // Rewinds the buffer so that it goes back from its first byte. The same buffer is queued
        // again, with no copy made here.
        b->pos = 0;
        chanEnqueue_(ch, b);
      }
    }
  }
  int listenCh_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The reference: a bare poll loop that reads each framed message and writes it back.
class RawPollEchoServer {
public:
  RawPollEchoServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listen_, 2048);
    port_ = localPort(listen_);
    thread_ = std::thread([this] { run(); });
  }
  ~RawPollEchoServer() {
    stop_ = true;
    int wake = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port_);
    connect(wake, reinterpret_cast<sockaddr *>(&a), sizeof a);
    thread_.join();
    close(wake);
    for (auto &c : conns_) close(c.fd);
    close(listen_);
  }
  uint16_t port() const { return port_; }

private:
  struct Conn {
    int fd;
    std::vector<char> buf;
    // Bytes of the current message received so far; it carries a partial message over to the next
    // poll.
    size_t pos = 0;
  };
  void run() {
    std::vector<pollfd> set;
    while (!stop_) {
      set.clear();
      set.push_back({listen_, POLLIN, 0});
      // Entry j of the set belongs to conns_[j - 1], as entry 0 is the listening socket. A
      // connection accepted below is appended after the existing ones, so this pairing holds and
      // the newcomer is first polled on the next turn.
      for (auto &c : conns_) set.push_back({c.fd, POLLIN, 0});
      if (poll(set.data(), set.size(), 1000) <= 0) continue;
      if (set[0].revents & POLLIN) {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd >= 0) {
          fcntl(fd, F_SETFL, O_NONBLOCK);
          conns_.push_back({fd, std::vector<char>(16 + kEchoBody), 0});
        }
      }
      for (size_t j = 1; j < set.size(); j++) {
        if (!(set[j].revents & POLLIN)) continue;
        Conn &c = conns_[j - 1];
        // Asks only for what the current message still lacks, so a read never runs into the next
        // one. After 30 of 80 bytes, for example, it asks for 50.
        ssize_t n = read(c.fd, c.buf.data() + c.pos, c.buf.size() - c.pos);
        if (n <= 0) continue;
        c.pos += static_cast<size_t>(n);
        if (c.pos == c.buf.size()) {
          writeAll(c.fd, c.buf.data(), c.buf.size());
          c.pos = 0;
        }
      }
    }
  }
  int listen_;
  uint16_t port_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Server needs a default constructor that leaves it listening, and port(). It is declared before
// the clients, so they are destroyed first and their sockets are closed before the server is
// stopped.
template <class Server> void roundTrips(benchmark::State &state) {
  Server server;
  Clients clients(server.port());
  if (!clients.complete()) {
    state.SkipWithError("could not connect every client");
    return;
  }
  for (auto _ : state)
    if (!clients.roundTrip()) {
      state.SkipWithError("round trip failed");
      break;
    }
  // One iteration counts as 1,000 round trips, so 50 iterations in 2 seconds are reported as
  // 25,000 per second.
  state.counters["round_trips"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kClients, benchmark::Counter::kIsRate);
}

void BM_ChanPollEcho1000Clients(benchmark::State &state) {
  roundTrips<ChanPollEchoServer>(state);
}
BENCHMARK(BM_ChanPollEcho1000Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPollEcho1000Clients(benchmark::State &state) {
  roundTrips<RawPollEchoServer>(state);
}
BENCHMARK(BM_RawPollEcho1000Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
