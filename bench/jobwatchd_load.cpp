// jobwatchd under load: the program itself, started against a minicluster with an event
// history of 100,000 jobs, and 256 clients asking it again and again for one user's jobs
// for 30 seconds: queries per second, latency percentiles, the daemon's memory at the
// start and at the end. The reference is the same clients against a loopback server that
// answers every query with the bytes the service sent for it, read the same way.
#include "jobwatchd_querytest.h"
#include "minicluster.h"
#include "testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace jwtest;
using Clock = std::chrono::steady_clock;

// Sets up one daemon over a generated job history, drives it with concurrent client threads, then
// repeats the load against a server that only replays bytes. The benchmark first asks one query
// per user to capture the replies, and this has to happen before a RawServer can be built from
// them. Both phases go through the same load() and query(), one after the other, so the client's
// own cost is part of both sets of figures.
constexpr int JOBS = 100000;
// Jobs, clients and captured replies all map to a user by the remainder modulo USERS. The 256
// clients make four per user; 100,000 jobs are 1562 * 64 + 32, so users 1 to 32 own 1563 jobs and
// the others 1562.
constexpr int USERS = 64;
constexpr int CLIENTS = 256;
constexpr int SECONDS = 30;

// The remainder stays within 0 to 63, so the number always has two digits, which RawServer relies
// on when it cuts it out of a request: 70 gives "user06".
std::string userName(int k) {
  char buf[16];
  snprintf(buf, sizeof buf, "user%02d", k % USERS);
  return buf;
}

std::string machineName() {
  // The zeroed buffer and the length one short of its size keep the last byte zero, so a truncated
  // name still ends.
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The number starts after the six characters of "VmRSS:"; stol skips the blanks before it and
  // stops at the unit, so "VmRSS:  2048 kB" gives 2048.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The minicluster (this machine the master), the event history and the running daemon.
struct Service {
  // Members are destroyed in reverse order after the destructor's body, so the daemon has ended
  // and mc is gone before these directories are.
  vorntest::TempDir root, serverDir;
  std::unique_ptr<vorntest::MiniCluster> mc;
  pid_t pid = -1;
  int port = 0;
  Service() {
    chmod(serverDir.path().c_str(), 0755);
    vorntest::installStub(serverDir.path(), "vnauth");
    // Binding to port 0 lets the kernel choose a free port. The socket is closed again so that the
    // daemon can take the number, passed to it in VN_SERVICE_PORT.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = vorntest::loopbackAddr(0);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    close(s);
    const std::string host = machineName(), me = QueryCluster::me();
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: " << host << "\n"
       << "conf: {VN_AUTH: vnauth, VN_SERVERDIR: \"" << serverDir.path() << "\", VN_LOGDIR: \""
       << root.path() << "\", VN_SHAREDIR: \"" << root.path() << "\", VN_CONFDIR: \"" << root.path()
       << "/etc\"}\nhosts:\n  - {name: " << host << ", addr: 127.0.0.1, server: true}\n";
    mc = std::make_unique<vorntest::MiniCluster>(fx.str());
    // The link must exist before the etc/ files below are written, as they reach the minicluster's
    // configuration directory through it.
    std::filesystem::create_symlink(mc->confDir(), root.path() + "/etc");
    root.write("etc/jobwatchd.yaml", "jobwatchd_enabled: y\n");
    root.write("etc/vn.yaml", "cluster:\n  name: mini\n  administrators: [" + me +
                                  "]\n  hosts:\n    - name: " + host +
                                  "\ngeneral:\n  default_queue: normal\n");
    root.write("etc/queue.yaml", "queues:\n  - {name: normal, priority: 30}\n");
    root.write("work/data/stream/vn.stream.0", "");
    {
      // The inner scope destroys the writer before the fork, so the child doesn't inherit a live
      // one.
      EventWriter w(root.path() + "/work/data/vn.data", "w");
      w.raw("#0\n");
      for (int k = 1; k <= JOBS; k++) {
        const std::string user = userName(k);
        auto rec = newJobRec(k, "job" + std::to_string(k), QT0 + k, user.c_str());
        rec->eventLog.jobNewLog.options |= 0x1;
        w.put(rec);
        // Every third job gets no start event: 33,333 jobs are only submitted and 66,667 also
        // start.
        if (k % 3 != 0) w.put(startRec(k, 0, QT0 + k + 1));
      }
    }
    // Taken before the fork, because getpid() in the child would give the child's own number.
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      vorntest::endWithParent(parent);
      const int fd = open((root.path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("VN_ENVDIR", (root.path() + "/etc").c_str(), 1);
      setenv("VN_SERVICE_PORT", std::to_string(port).c_str(), 1);
      setenv("VN_LOG_MASK", "LOG_WARNING", 1);
      unsetenv("VN_CONFDIR");
      execl(JOBWATCHD_PROGRAM, "jobwatchd", "-2", static_cast<char *>(nullptr));
      // Reached only if execl fails; _exit skips the exit handlers and static destructors copied
      // from the benchmark process.
      _exit(127);
    }
    // The daemon's output is read afresh every 50 ms, so a line caught half written is found on a
    // later pass; the wait is limited to 120 seconds.
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
      std::ifstream in(root.path() + "/stderr");
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("The service is ready.") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Service() {
    // A failed fork leaves -1, and kill with -1 would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

Service &service() {
  static Service s;
  return s;
}

// One query for the jobs of user; the jobs of the reply, -1 on a failure.
int query(int port, const std::string &user, std::string *bytes = nullptr) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = vorntest::loopbackAddr(uint16_t(port));
  // Limits each blocking read to 60 seconds, so a silent server can't hold a client thread
  // forever.
  timeval tv{60, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  vnAuth auth{};
  snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", QueryCluster::me().c_str());
  auth.uid = int(getuid());
  const std::string token = stubToken(int(getuid()));
  auth.k.vnauth.len = int(token.size());
  memcpy(auth.k.vnauth.data, token.data(), token.size());
  auth.kind = CLIENT_AUTH;
  auth.options = VN_AUTH_OPTIONS;
  jobInfoReq2 req{};
  req.options = 0x1;
  req.userName = const_cast<char *>(user.c_str());
  req.projectName = req.jobName = req.queue = req.host = req.auth_user = S("");
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 2;
  char buf[4096];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, &req, &hdr, xdr_jobInfoReq2, 0, &auth);
  const size_t len = xdr_getpos(&x);
  xdr_destroy(&x);
  int jobs = -1;
  if (ok && write(s, buf, len) == ssize_t(len)) {
    // Capture mode reads until the stream ends and returns 0 without counting jobs; otherwise
    // countReply reads the reply and supplies the count.
    if (bytes) {
      char chunk[1 << 16];
      for (ssize_t n; (n = read(s, chunk, sizeof chunk)) > 0;) bytes->append(chunk, size_t(n));
      jobs = 0;
    } else {
      const Counted c = countReply(s);
      jobs = c.head == 0 ? c.jobs : -1;
    }
  }
  close(s);
  return jobs;
}

// Answers every connection with the captured bytes of its user's reply, one thread each.
struct RawServer {
  int fd = -1, port = 0;
  std::vector<std::string> replies;
  std::thread acceptor;
  std::atomic<bool> stop{false};
  explicit RawServer(std::vector<std::string> r) : replies(std::move(r)) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = vorntest::loopbackAddr(0);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 1024);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout lets the loop notice stop even when nobody connects.
        if (poll(&p, 1, 100) != 1) continue;
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::thread([this, c] {
          char req[4096];
          const ssize_t n = read(c, req, sizeof req);
          // The requested user's number sits in the record's user name: "userNN".
          const std::string body(req, size_t(n > 0 ? n : 0));
          const size_t at = body.find("user");
          const int k = at == std::string::npos ? 0 : std::stoi(body.substr(at + 4, 2));
          const std::string &bytes = replies[size_t(k % USERS)];
          // A write may take only part of a large reply, so the rest is sent from the new offset.
          for (size_t off = 0; off < bytes.size();) {
            const ssize_t w = write(c, bytes.data() + off, bytes.size() - off);
            if (w <= 0) break;
            off += size_t(w);
          }
          close(c);
        }).detach();
      }
    });
  }
  ~RawServer() {
    // The flag must be set before the join, and the socket closed only after it, since the
    // acceptor still polls it.
    stop = true;
    acceptor.join();
    close(fd);
  }
};

struct Run {
  std::vector<double> latencies;
  double wall = 0;
  int failures = 0;
};

Run load(int port) {
  Run run;
  // Each client appends only to its own vector and the outer one never grows, so no lock is
  // needed.
  std::vector<std::vector<double>> per(CLIENTS);
  std::atomic<int> failures{0};
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(SECONDS);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; c++)
    clients.emplace_back([&, c] {
      const std::string user = userName(c);
      // The deadline is checked only between queries, so the last ones run past it; rates
      // therefore divide by the measured wall time, not by SECONDS.
      while (Clock::now() < end) {
        const auto a = Clock::now();
        if (query(port, user) < 0) failures++;
        per[size_t(c)].push_back(std::chrono::duration<double>(Clock::now() - a).count());
      }
    });
  for (auto &t : clients) t.join();
  run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto &v : per) run.latencies.insert(run.latencies.end(), v.begin(), v.end());
  std::sort(run.latencies.begin(), run.latencies.end());
  run.failures = failures;
  return run;
}

double pct(const Run &r, double p) {
  // Needs the ascending order load() leaves. The index is rounded down: of 1000 latencies, p =
  // 0.99 picks index 989. Seconds become milliseconds.
  return r.latencies.empty() ? 0 : r.latencies[size_t(p * double(r.latencies.size() - 1))] * 1e3;
}

void BM_LoadOf256Clients(benchmark::State &state) {
  Service &s = service();
  std::vector<std::string> replies(USERS);
  // Runs before the first memory reading, so the starting figure already includes answering each
  // user once.
  for (int k = 0; k < USERS; k++) query(s.port, userName(k), &replies[size_t(k)]);
  const long rssStart = rssKb(s.pid);
  Run service, reference;
  for (auto _ : state) {
    service = load(s.port);
    // Created after the service's load has ended, so it takes no processor time from that phase.
    RawServer raw(replies);
    reference = load(raw.port);
  }
  const long rssEnd = rssKb(s.pid);
  if (service.failures) state.SkipWithError("a query failed");
  state.counters["queries_per_s"] = double(service.latencies.size()) / service.wall;
  state.counters["p50_ms"] = pct(service, 0.50);
  state.counters["p99_ms"] = pct(service, 0.99);
  state.counters["raw_queries_per_s"] = double(reference.latencies.size()) / reference.wall;
  state.counters["raw_p99_ms"] = pct(reference, 0.99);
  state.counters["rss_start_MB"] = double(rssStart) / 1024;
  state.counters["rss_end_MB"] = double(rssEnd) / 1024;
}
// One iteration already holds both 30-second loads. Real time is used because the benchmark's own
// thread mostly waits in joins.
BENCHMARK(BM_LoadOf256Clients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
