// The daemon as a site runs it, in a process of its own with its real log at the default
// level, measured from outside on loopback by a load generator of our own (kept-alive
// connections driven from a few epoll threads):
// - a static file at 64 and 256 connections beside nginx serving the same file with its
//   default access log, in a process of its own too (ratio = daemon / nginx requests per
//   second, p99 ratio = daemon / nginx);
// - 64 clients while 2,000 idle and 1,100 kept-alive attacking connections are held open.
// Neither server outlives the benchmark, however it ends (childguard.h).
#include "childguard.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connection from a loopback source address to 127.0.0.1:port, blocking until connected.
int dial(int port, const std::string &from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// A child process with its standard output in a file; stopped with its process group at
// the end of the scope.
struct Child {
  pid_t pid = -1;
  std::string out;
  Child(const std::vector<std::string> &args, const std::vector<std::string> &env,
        std::string outFile)
      : out(std::move(outFile)) {
    pid = zelbench::spawnGuarded(args, env, out);
  }
  ~Child() {
    if (pid > 0) zelbench::endChild(pid);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
};

// Whether the child answers on port within 20 s; a child that has ended (one that failed
// to start) does not.
bool answers(int port, const Child &child) {
  if (child.pid <= 0) return false;
  for (auto end = Clock::now() + std::chrono::seconds(20);
       Clock::now() < end && !zelbench::hasEnded(child.pid);) {
    int fd = dial(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The daemon in a fresh top directory serving `dir` below /assets, at the default log level.
struct Daemon {
  std::string top;
  std::optional<Child> child;
  int port = 0;
  explicit Daemon(const std::string &base, const std::string &dir) : top(base + "/daemon") {
    port = freePort();
    writeFile(top + "/etc/zelrestd.yaml",
              "http_port: " + std::to_string(port) + "\nweb_static_root: " + dir + "\n");
    writeFile(top + "/etc/zelrestd.key", "0123456789abcdefghij\n", 0600);
    fs::create_directories(top + "/work");
    fs::create_directories(top + "/log");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "VN_ENVDIR=", 10) != 0 && std::strncmp(*e, "LSF_ENVDIR=", 11) != 0)
        env.emplace_back(*e);
    env.push_back("VN_ENVDIR=" + top + "/etc");
    // ZEL_BENCH_WRAP runs the daemon under a profiler ("perf record -g -o FILE").
    std::vector<std::string> args;
    if (const char *wrap = std::getenv("ZEL_BENCH_WRAP")) {
      std::istringstream words(wrap);
      for (std::string w; words >> w;) args.push_back(w);
    }
    // ZEL_BENCH_DAEMON names another build of the daemon, for figures before a change.
    const char *other = std::getenv("ZEL_BENCH_DAEMON");
    args.push_back(other && *other ? other : ZELRESTD_BINARY);
    if (!args.empty() && args[0].find('/') == std::string::npos) args[0] = "/usr/bin/" + args[0];
    child.emplace(args, env, top + "/stdout");
    if (!answers(port, *child)) port = 0;
  }
  size_t logBytes() const {
    size_t n = 0;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(top + "/log", ec))
      if (e.is_regular_file()) n += e.file_size();
    return n;
  }
};

// nginx serving `dir` below /assets with its default access log, its workers one a core.
struct Nginx {
  std::optional<Child> child;
  int port = 0;
  Nginx(const std::string &base, const std::string &dir) {
    std::string prefix = base + "/nginx";
    fs::create_directories(prefix + "/logs");
    port = freePort();
    writeFile(
        prefix + "/nginx.conf",
        "daemon off;\nworker_processes auto;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix +
            "/logs/error.log;\nevents { worker_connections 8192; }\n"
            "http {\n  access_log " +
            prefix +
            "/logs/access.log;\n"
            "  client_body_temp_path " +
            prefix +
            "/body;\n"
            "  proxy_temp_path " +
            prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fcgi;\n  uwsgi_temp_path " +
            prefix + "/uwsgi;\n  scgi_temp_path " + prefix +
            "/scgi;\n  keepalive_requests 1000;\n"
            "  server {\n    listen 127.0.0.1:" +
            std::to_string(port) + ";\n    location /assets/ { alias " + dir + "/; }\n  }\n}\n");
    child.emplace(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix, "-c", prefix + "/nginx.conf"},
        std::vector<std::string>{}, prefix + "/stdout");
    if (!answers(port, *child)) port = 0;
  }
};

// The CPU time (user and system) that a process and its children have used so far, in seconds:
// robust to the load of a shared machine, unlike the rates.
double cpuSeconds(pid_t root) {
  std::vector<pid_t> pids{root};
  std::error_code ec;
  for (auto &e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == root) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  double ticks = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields 3 to 13, then utime and stime.
    for (int i = 3; i <= 13; ++i) rest >> field;
    double user = 0, sys = 0;
    rest >> user >> sys;
    ticks += user + sys;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Load {
  long requests = 0, failures = 0;
  // Of the failures: sends refused, connections reset, closed in the middle of a reply,
  // replies other than 200.
  long sendFailed = 0, resets = 0, cutShort = 0, notOk = 0;
  std::vector<double> latencies; // µs
  double seconds = 0;
  double Percentile(double p) {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    return latencies[std::min(latencies.size() - 1,
                              static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  }
};

// `conns` kept-alive connections asking GET `path` one request after another for `seconds`,
// driven by `threads` epoll loops.
Load drive(int port, int conns, const std::string &path, std::chrono::milliseconds span,
           int threads = 4) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::mutex mu;
  Load total;
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      struct C {
        int fd = -1;
        std::string in;
        Clock::time_point sent;
      };
      int n = conns / threads + (t < conns % threads ? 1 : 0);
      std::vector<C> cs(static_cast<size_t>(n));
      int ep = ::epoll_create1(0);
      Load mine;
      auto start = [&](C &c) {
        c.in.clear();
        c.sent = Clock::now();
        if (::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
          ++mine.failures;
          ++mine.sendFailed;
        }
      };
      auto redial = [&](C &c) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = dial(port);
        if (c.fd < 0) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        start(c);
      };
      for (auto &c : cs) {
        c.fd = dial(port);
        if (c.fd < 0) {
          ++mine.failures;
          continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        start(c);
      }
      auto end = t0 + span;
      std::vector<epoll_event> events(256);
      char buf[65536];
      while (Clock::now() < end) {
        int k = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
        for (int i = 0; i < k; ++i) {
          C &c = *static_cast<C *>(events[i].data.ptr);
          ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
          if (r <= 0) {
            // A close between replies is the server's keep-alive bound, not a failure.
            if (!c.in.empty() || r < 0) {
              ++mine.failures;
              ++(r < 0 ? mine.resets : mine.cutShort);
            }
            redial(c);
            continue;
          }
          c.in.append(buf, static_cast<size_t>(r));
          size_t head = c.in.find("\r\n\r\n");
          if (head == std::string::npos) continue;
          size_t cl = c.in.find("Content-Length: ");
          if (cl == std::string::npos) cl = c.in.find("content-length: ");
          size_t len = cl == std::string::npos || cl > head
                           ? 0
                           : std::strtoul(c.in.c_str() + cl + 16, nullptr, 10);
          if (c.in.size() < head + 4 + len) continue;
          bool ok = c.in.compare(0, 12, "HTTP/1.1 200") == 0;
          ok ? ++mine.requests : ++mine.failures;
          if (!ok) ++mine.notOk;
          mine.latencies.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - c.sent).count());
          // A reply that says the connection ends is the last one on it, as for any client:
          // a request sent after it could meet a reset.
          std::string_view replyHead(c.in.data(), head);
          if (replyHead.find("\r\nConnection: close") != std::string_view::npos ||
              replyHead.find("\r\nconnection: close") != std::string_view::npos)
            redial(c);
          else
            start(c);
        }
      }
      for (auto &c : cs)
        if (c.fd >= 0) ::close(c.fd);
      ::close(ep);
      std::lock_guard lock(mu);
      total.requests += mine.requests;
      total.failures += mine.failures;
      total.sendFailed += mine.sendFailed;
      total.resets += mine.resets;
      total.cutShort += mine.cutShort;
      total.notOk += mine.notOk;
      total.latencies.insert(total.latencies.end(), mine.latencies.begin(), mine.latencies.end());
    });
  for (auto &t : pool) t.join();
  total.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return total;
}

struct Site {
  zelbench::ScratchDir scratch{"zelrestd-bench-"};
  std::string base = scratch.path();
  std::string dir;
  Site() {
    // nginx's workers run as another user.
    ::chmod(base.c_str(), 0755);
    dir = base + "/static";
    // A small page, as portals' style sheets and scripts are.
    std::string text;
    while (text.size() < 4096) text += "body { margin: 0; padding: 0; } /* static */\n";
    writeFile(dir + "/site.css", text);
  }
};

void staticFileBesideNginx(benchmark::State &state) {
  const int conns = static_cast<int>(state.range(0));
  Site site;
  Daemon daemon(site.base, site.dir);
  Nginx nginx(site.base, site.dir);
  if (!daemon.port || !nginx.port) {
    state.SkipWithError("the daemon or nginx did not start");
    return;
  }
  const auto span = std::chrono::milliseconds(4000);
  // The two take turns, so that a change in the machine's load falls on both.
  int rounds = 3;
  if (const char *r = std::getenv("ZEL_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
  Load ours, ref;
  double oursCpu = 0, refCpu = 0, oursSeconds = 0, refSeconds = 0;
  auto add = [](Load &to, Load &&from) {
    to.requests += from.requests;
    to.failures += from.failures;
    to.sendFailed += from.sendFailed;
    to.resets += from.resets;
    to.cutShort += from.cutShort;
    to.notOk += from.notOk;
    to.latencies.insert(to.latencies.end(), from.latencies.begin(), from.latencies.end());
    return from.seconds;
  };
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      drive(daemon.port, conns, "/assets/site.css", std::chrono::milliseconds(500)); // warm-up
      double cpu = cpuSeconds(daemon.child->pid);
      oursSeconds += add(ours, drive(daemon.port, conns, "/assets/site.css", span));
      oursCpu += cpuSeconds(daemon.child->pid) - cpu;
      drive(nginx.port, conns, "/assets/site.css", std::chrono::milliseconds(500));
      cpu = cpuSeconds(nginx.child->pid);
      refSeconds += add(ref, drive(nginx.port, conns, "/assets/site.css", span));
      refCpu += cpuSeconds(nginx.child->pid) - cpu;
    }
  }
  double oursRate = static_cast<double>(ours.requests) / oursSeconds;
  double refRate = static_cast<double>(ref.requests) / refSeconds;
  state.counters["daemon_req_s"] = oursRate;
  state.counters["nginx_req_s"] = refRate;
  state.counters["ratio"] = oursRate / refRate;
  state.counters["daemon_p99_us"] = ours.Percentile(0.99);
  state.counters["nginx_p99_us"] = ref.Percentile(0.99);
  state.counters["p99_ratio"] = ours.Percentile(0.99) / ref.Percentile(0.99);
  state.counters["daemon_cpu_us_req"] = 1e6 * oursCpu / static_cast<double>(ours.requests);
  state.counters["nginx_cpu_us_req"] = 1e6 * refCpu / static_cast<double>(ref.requests);
  state.counters["cpu_ratio"] =
      (oursCpu / static_cast<double>(ours.requests)) / (refCpu / static_cast<double>(ref.requests));
  state.counters["failures"] = static_cast<double>(ours.failures + ref.failures);
  state.counters["daemon_failures"] = static_cast<double>(ours.failures);
  state.counters["daemon_resets"] = static_cast<double>(ours.resets);
  state.counters["daemon_cut_short"] = static_cast<double>(ours.cutShort);
  state.counters["daemon_send_failed"] = static_cast<double>(ours.sendFailed);
  state.counters["daemon_not_ok"] = static_cast<double>(ours.notOk);
  state.counters["nginx_failures"] = static_cast<double>(ref.failures);
  state.counters["nginx_resets"] = static_cast<double>(ref.resets);
  state.counters["nginx_cut_short"] = static_cast<double>(ref.cutShort);
  state.counters["log_MB"] = static_cast<double>(daemon.logBytes()) / 1e6;
}

// Connections that an attacker holds open from several source addresses, each within the
// per-address bound; kept-alive ones have made one request first. Closed ones are opened
// again, so that all stay held for the whole measurement.
struct Attack {
  std::atomic<bool> stop{false};
  std::atomic<int> held{0};
  std::thread task;
  Attack(int port, int idle, int keptAlive) {
    task = std::thread([=, this] {
      const std::string request = "GET /assets/site.css HTTP/1.1\r\nHost: a\r\n\r\n";
      struct A {
        int fd = -1;
        bool kept = false;
        std::string from;
      };
      std::vector<A> as;
      int ep = ::epoll_create1(0);
      auto open = [&](A &a) {
        a.fd = dial(port, a.from);
        if (a.fd < 0) return;
        if (a.kept) {
          ::send(a.fd, request.data(), request.size(), MSG_NOSIGNAL);
          char buf[8192];
          timeval tv{5, 0};
          ::setsockopt(a.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          (void)::recv(a.fd, buf, sizeof buf, 0);
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = &a;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, a.fd, &ev);
      };
      as.resize(static_cast<size_t>(idle + keptAlive));
      for (int i = 0; i < idle + keptAlive; ++i) {
        A &a = as[static_cast<size_t>(i)];
        a.kept = i >= idle;
        // 250 a source address, below the default bound of 512.
        a.from = "127.0.1." + std::to_string(2 + i / 250);
        open(a);
        if (a.fd >= 0) ++held;
      }
      std::vector<epoll_event> events(256);
      char buf[65536];
      while (!stop) {
        int k = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
        for (int i = 0; i < k; ++i) {
          A &a = *static_cast<A *>(events[i].data.ptr);
          ssize_t r = ::recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (r > 0) continue;
          ::epoll_ctl(ep, EPOLL_CTL_DEL, a.fd, nullptr);
          ::close(a.fd);
          --held;
          open(a);
          if (a.fd >= 0) ++held;
        }
      }
      for (auto &a : as)
        if (a.fd >= 0) ::close(a.fd);
      ::close(ep);
    });
  }
  ~Attack() {
    stop = true;
    task.join();
  }
};

void clientsUnderConnectionAttack(benchmark::State &state) {
  Site site;
  Daemon daemon(site.base, site.dir);
  if (!daemon.port) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  Load honest;
  int held = 0;
  for (auto _ : state) {
    Attack attack(daemon.port, 2000, 1100);
    // Until every attacking connection is open.
    for (auto end = Clock::now() + std::chrono::seconds(30);
         attack.held < 3100 && Clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = attack.held;
    honest = drive(daemon.port, 64, "/assets/site.css", std::chrono::milliseconds(4000));
  }
  state.counters["attackers_held"] = held;
  state.counters["honest_req_s"] = static_cast<double>(honest.requests) / honest.seconds;
  state.counters["honest_p50_ms"] = honest.Percentile(0.5) / 1000;
  state.counters["honest_p99_ms"] = honest.Percentile(0.99) / 1000;
  state.counters["failures"] = static_cast<double>(honest.failures);
}

void BM_StaticFileBesideNginx(benchmark::State &state) {
  zelbench::guarded(state, staticFileBesideNginx);
}
void BM_ClientsUnderConnectionAttack(benchmark::State &state) {
  zelbench::guarded(state, clientsUnderConnectionAttack);
}

BENCHMARK(BM_StaticFileBesideNginx)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ClientsUnderConnectionAttack)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
