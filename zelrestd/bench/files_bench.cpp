// Uploads and downloads of one large file through the daemon, run as a process of its own with
// its file helper, beside nginx storing (PUT) and serving the same bytes; both driven by curl on
// loopback. Counters: seconds of each, ratio = daemon / nginx, and the daemon's peak resident
// memory (the helper's is reported apart). Neither server outlives the benchmark, however it
// ends (childguard.h).
#include "childguard.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Sets up one shared site on first use: a scratch directory holding a large file, the daemon and
// nginx as child processes, and a token taken from a login. Each benchmark iteration then runs one
// curl transfer through the daemon and one of the same file through nginx. Only the daemon's time
// becomes the iteration time; the nginx time goes into the counters. A server that does not come
// up leaves its port at 0 and a failed login leaves the token empty, and both benchmarks check
// these before any transfer.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t benchBytes() {
  // Unset or empty means 1024 MiB: 1024 << 20 = 1,073,741,824 bytes. Text that does not start with
  // a number gives 0, hence an empty file.
  const char *mib = std::getenv("ZEL_BENCH_FILE_MIB");
  return (mib && *mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The chmod
  // after it sets the mode exactly, whatever the umask is.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes the kernel choose an unused one.
  // getsockname then reads the choice back, and the socket is closed so that the server can bind
  // the same port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Owns one process for as long as the object lives. Copying is deleted because two owners would
// each end the same pid.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string> &args, const std::vector<std::string> &env,
        const std::string &out) {
    pid = zelbench::spawnGuarded(args, env, out);
  }
  ~Child() {
    if (pid > 0) zelbench::endChild(pid);
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  // VmHWM of the process, KiB.
  long peakKiB() const {
    // Must run while the process is alive, since its /proc entry goes away with it. The text after
    // the six characters of "VmHWM:" is blanks, a number and a unit; atol skips the blanks and
    // stops at the unit. Without such a line the result is -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }
};

// Whether the child answers on port within 20 s; a child that has ended (one that failed
// to start) does not.
bool answers(int port, const Child &child) {
  if (child.pid <= 0) return false;
  // Ends at the first successful connect, at the deadline, or as soon as the child has ended, so a
  // server that refuses its configuration does not cost the full wait.
  for (auto end = Clock::now() + std::chrono::seconds(20);
       Clock::now() < end && !zelbench::hasEnded(child.pid);) {
    // A new socket for each attempt, because one whose connect failed cannot portably be used
    // again.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// curl's run: seconds, and what it printed.
struct Curl {
  // Stays negative when the shell could not be started or curl exited with an error; callers test
  // for < 0.
  double seconds = -1;
  std::string out;
};
Curl curl(const std::vector<std::string> &args) {
  // With --fail an HTTP status of 400 or above becomes a non-zero exit, so an error reply is not
  // timed as a transfer.
  std::string line = "curl -s -S --fail";
  // Single quotes carry the double quotes of JSON and the & and ? of URLs through the shell
  // unchanged. An argument must therefore contain no single quote itself.
  for (const auto &a : args) line += " '" + a + "'";
  auto t0 = Clock::now();
  FILE *p = ::popen(line.c_str(), "r");
  if (!p) return {};
  Curl c;
  char buf[4096];
  // Reads to the end before pclose, so curl does not block on a full pipe. The measured time
  // includes starting the shell and curl, equally for both servers.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) c.out.append(buf, n);
  int rc = ::pclose(p);
  if (rc == 0) c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return c;
}

struct Site {
  // Declared first, so it is constructed before base asks for its path and destroyed after
  // everything that lives in it.
  zelbench::ScratchDir scratch{"zelrestd-files-bench-"};
  std::string base = scratch.path(), data, up, name;
  // Optional, because the children can start only once the constructor body has written their
  // configuration.
  std::optional<Child> daemon, nginx;
  // 0 means that the server never answered.
  int daemonPort = 0, nginxPort = 0;
  std::string token;

  Site() {
    ::chmod(base.c_str(), 0755);
    data = base + "/data";
    up = base + "/up";
    fs::create_directories(data);
    fs::create_directories(up);
    // nginx's workers store as their own user.
    ::chmod(up.c_str(), 0777);
    // Bytes that do not compress, so that nothing along the way gains by their form.
    {
      std::vector<char> block(size_t{1} << 20);
      // The fixed seed gives the same bytes in every run.
      std::mt19937_64 rng(7);
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      std::ofstream out(data + "/big.bin", std::ios::binary);
      // Repeats the one block until the size is reached. The size is a whole number of MiB, so it
      // is met exactly: 1024 writes for the default.
      for (size_t done = 0; done < benchBytes(); done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ::chmod((data + "/big.bin").c_str(), 0644);
    passwd *pw = ::getpwuid(::geteuid());
    name = pw ? pw->pw_name : "root";

    std::string top = base + "/daemon";
    daemonPort = freePort();
    writeFile(top + "/etc/zelrestd.yaml",
              "http_port: " + std::to_string(daemonPort) + "\nmax_upload_mib: 4096\n");
    writeFile(top + "/etc/zelrestd.key", "0123456789abcdefghij\n", 0600);
    // Exits with 0 only for the user running the benchmark and the fixed password, the same pair
    // that the login below sends.
    writeFile(top + "/sbin/sched_auth",
              "#!/bin/sh\n[ \"$SCHED_USER\" = " + name + " ] && [ \"$SCHED_PASS\" = bench ]\n",
              0755);
    fs::create_directories(top + "/work");
    fs::create_directories(top + "/log");
    std::vector<std::string> env;
    // Copies the environment without either variable, so the VN_ENVDIR added afterwards is the
    // only one the daemon sees. The lengths 10 and 11 count the "=" too.
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "VN_ENVDIR=", 10) != 0 && std::strncmp(*e, "LSF_ENVDIR=", 11) != 0)
        env.emplace_back(*e);
    env.push_back("VN_ENVDIR=" + top + "/etc");
    daemon.emplace(std::vector<std::string>{ZELRESTD_BINARY}, env, top + "/stdout");
    if (!answers(daemonPort, *daemon)) daemonPort = 0;

    std::string prefix = base + "/nginx";
    fs::create_directories(prefix + "/logs");
    nginxPort = freePort();
    // "daemon off" keeps nginx in the foreground, so the pid held by Child stays that of the
    // master. The body's temporary directory lies under the upload directory, which lets a
    // finished PUT be renamed into place rather than copied. A client_max_body_size of 0 turns the
    // size check off.
    writeFile(prefix + "/nginx.conf",
              "daemon off;\nworker_processes auto;\npid " + prefix + "/nginx.pid;\nerror_log " +
                  prefix +
                  "/logs/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
                  "  access_log " +
                  prefix + "/logs/access.log;\n  client_body_temp_path " + up +
                  "/.body;\n  proxy_temp_path " + prefix + "/proxy;\n  fastcgi_temp_path " +
                  prefix + "/fcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n  scgi_temp_path " +
                  prefix + "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) +
                  ";\n    client_max_body_size 0;\n"
                  "    location /data/ { alias " +
                  data +
                  "/; }\n"
                  "    location /up/ { alias " +
                  up + "/; dav_methods PUT; }\n  }\n}\n");
    nginx.emplace(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix, "-c", prefix + "/nginx.conf"},
        std::vector<std::string>{}, prefix + "/stdout");
    if (!answers(nginxPort, *nginx)) nginxPort = 0;

    if (daemonPort) {
      auto login =
          curl({"-X", "POST", "-d", "{\"username\":\"" + name + "\",\"password\":\"bench\"}",
                "http://127.0.0.1:" + std::to_string(daemonPort) + "/zel/v9.2/login"});
      size_t at = login.out.find("\"token\":\"");
      if (at != std::string::npos) {
        // Skips the nine characters of "token":" so that the value runs from here to the next
        // quote. For {"token":"abc"} this gives abc.
        at += 9;
        token = login.out.substr(at, login.out.find('"', at) - at);
      }
    }
  }
  ~Site() {
    // Both servers are ended here, before scratch and the other members are destroyed.
    daemon.reset();
    nginx.reset();
  }
  std::string api(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(daemonPort) + "/zel/v9.2" + path;
  }
};

Site &site() {
  // Built by the first benchmark that runs and shared by the rest, so the large file is written
  // and the servers are started once.
  static Site s;
  return s;
}

void report(benchmark::State &state, double daemonSeconds, double nginxSeconds) {
  const double mib = static_cast<double>(benchBytes() >> 20);
  state.counters["daemon_s"] = daemonSeconds;
  state.counters["nginx_s"] = nginxSeconds;
  state.counters["ratio"] = daemonSeconds / nginxSeconds;
  state.counters["daemon_MiB_s"] = mib / daemonSeconds;
  // The peak covers the daemon's whole life so far, so a later benchmark's figure includes what an
  // earlier one reached. 51200 KiB is shown as 50.
  state.counters["daemon_peak_MiB"] = static_cast<double>(site().daemon->peakKiB()) / 1024;
}

void uploadBesideNginx(benchmark::State &state) {
  Site &s = site();
  if (!s.daemonPort || !s.nginxPort || s.token.empty())
    return state.SkipWithError("the daemon or nginx did not start, or the login failed");
  double d = 0, n = 0;
  int runs = 0;
  for (auto _ : state) {
    auto ours = curl({"-o", "/dev/null", "-H", "Authorization: Bearer " + s.token, "-F",
                      "file=@" + s.data + "/big.bin", s.api("/file/upload?workdir=" + s.up)});
    // Runs right after the daemon's upload in the same iteration, so both meet similar machine
    // conditions.
    auto ref = curl({"-o", "/dev/null", "-T", s.data + "/big.bin",
                     "http://127.0.0.1:" + std::to_string(s.nginxPort) + "/up/ref.bin"});
    if (ours.seconds < 0 || ref.seconds < 0) return state.SkipWithError("an upload failed");
    // Required by UseManualTime. The nginx transfer is left out of the reported time.
    state.SetIterationTime(ours.seconds);
    d += ours.seconds;
    n += ref.seconds;
    ++runs;
  }
  report(state, d / runs, n / runs);
  // With an error code, remove does not throw when a file is missing or cannot be deleted.
  std::error_code ec;
  fs::remove(s.up + "/big.bin", ec);
  fs::remove(s.up + "/ref.bin", ec);
}

void downloadBesideNginx(benchmark::State &state) {
  Site &s = site();
  if (!s.daemonPort || !s.nginxPort || s.token.empty())
    return state.SkipWithError("the daemon or nginx did not start, or the login failed");
  double d = 0, n = 0;
  int runs = 0;
  for (auto _ : state) {
    // Reads the same file that nginx serves under /data/, so both sides send identical bytes.
    auto ours = curl({"-o", "/dev/null", "-H", "Authorization: Bearer " + s.token,
                      s.api("/file/download/big.bin?workdir=" + s.data)});
    auto ref = curl(
        {"-o", "/dev/null", "http://127.0.0.1:" + std::to_string(s.nginxPort) + "/data/big.bin"});
    if (ours.seconds < 0 || ref.seconds < 0) return state.SkipWithError("a download failed");
    state.SetIterationTime(ours.seconds);
    d += ours.seconds;
    n += ref.seconds;
    ++runs;
  }
  report(state, d / runs, n / runs);
}

void BM_UploadBesideNginx(benchmark::State &state) {
  zelbench::guarded(state, uploadBesideNginx);
}
void BM_DownloadBesideNginx(benchmark::State &state) {
  zelbench::guarded(state, downloadBesideNginx);
}

// Three iterations are fixed, since the library would otherwise choose the count itself and each
// one moves the whole file twice.
BENCHMARK(BM_UploadBesideNginx)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadBesideNginx)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
