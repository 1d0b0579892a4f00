// Pieces the benchmarks share: the library's configuration read afresh for a cluster
// stand-in, framed requests as the library encodes them, whole reads of a socket, walks
// of a section file's logical lines, a program's run measured from outside, and a daemon
// that detaches itself, started and found.
#pragma once

#include "lib.h"
#include "libs.comm.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace benchutil {

// The reference of the codecs: the bytes read as big-endian words in line (memcpy and a
// byte swap), the least any decoder of those words can cost. One word at a time, as a
// decoder stores them into fields: not turned into vector code. The loop starts a cache
// line of its own, out of line, so that its speed does not hang on where the linker put
// it: on this machine the same loop runs 1.55 times as long in the last 16 bytes of a line
// as anywhere else, and any change elsewhere in a benchmark moved it there or back.
#if defined(__GNUC__) && !defined(__clang__)
#define BENCH_WORD_AT_A_TIME                                                                       \
  __attribute__((optimize("no-tree-vectorize", "align-loops=64"), aligned(64), noinline))
#else
#define BENCH_WORD_AT_A_TIME __attribute__((aligned(64), noinline))
#endif
BENCH_WORD_AT_A_TIME inline uint32_t inlineWordSum(const char *bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t w;
    memcpy(&w, bytes + i, 4);
    sum += __builtin_bswap32(w);
  }
  return sum;
}

// The same for encoding: words written as big-endian in line.
BENCH_WORD_AT_A_TIME inline void inlineWordFill(char *out, size_t size, uint32_t seed) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t w = __builtin_bswap32(seed + uint32_t(i));
    memcpy(out + i, &w, 4);
  }
}

// Forgets the parameters read so far and reads them again from the environment (a
// ClusterClient's), with these time-outs in seconds and no cached daemon addresses.
inline void reloadParams(int connTimeout, int recvTimeout) {
  for (config_param *p = vnParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  initenv_(vnParams, nullptr);
  _vnConnTimeout = connTimeout;
  _vnRecvTimeout = recvTimeout;
  commResetCaches_();
}

// The bytes of one request as the library frames it: header with opCode, the optional
// authentication block and rec coded by codec; empty when it does not fit in capacity.
inline std::vector<char> framedRequest(int opCode, void *rec, vnXdrCodec codec, size_t capacity,
                                       vnAuth *auth = nullptr) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  std::vector<char> buf(capacity);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, rec, &hdr, codec, 0, auth);
  buf.resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return buf;
}

// Reads exactly len bytes; false on an error or an early end.
inline bool readAll(int fd, char *buf, size_t len) {
  while (len > 0) {
    const ssize_t n = read(fd, buf, len);
    if (n <= 0) return false;
    buf += n;
    len -= size_t(n);
  }
  return true;
}

// The logical lines of a section file as vnGetConf gives them, walked and counted; -1 when
// the file does not parse.
inline int64_t walkConfLines(const char *path) {
  lsConf *conf = vnGetConf(path);
  if (!conf) return -1;
  int64_t lines = 0;
  int line = 0;
  while (getNextLineC_conf(conf, &line, 1)) lines++;
  vnFreeConf(conf);
  return lines;
}

// A file under /tmp holding the given text for the benchmark's life.
struct TempFile {
  std::string path;
  TempFile(const char *prefix, const std::string &text) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) abort();
    close(fd);
    path = tmpl;
    std::ofstream(path) << text;
  }
  ~TempFile() { unlink(path.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
};

// A program's run measured from outside: wall and CPU time in seconds, peak memory.
struct ProcessRun {
  bool ok = false; // exited with status 0
  double wall = 0, cpu = 0;
  long peakKb = 0;
};

// Runs program with one option (or none), its output thrown away.
inline ProcessRun runProgram(const std::string &program, const char *option) {
  ProcessRun r;
  timespec t0{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const char *argv[] = {program.c_str(), option, nullptr};
    execv(program.c_str(), const_cast<char **>(argv));
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  timespec t1{};
  clock_gettime(CLOCK_MONOTONIC, &t1);
  r.wall = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  r.peakKb = use.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// This program's environment with the variables of set ("NAME=value") in place of those
// of the same names, and without those named in unset.
inline std::vector<std::string> environWith(const std::vector<std::string> &set,
                                            const std::vector<std::string> &unset = {}) {
  auto named = [](const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string &name : unset) drop = drop || named(entry, name);
    for (const std::string &s : set) drop = drop || named(entry, s.substr(0, s.find('=')));
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// The pid on the first line holding text in the files of a daemon's log directory (a line
// of the service log gives date, time, level, version and pid before its message); 0
// while there is none.
inline pid_t loggedPid(const std::string &logDir, const std::string &text) {
  pid_t pid = 0;
  DIR *d = opendir(logDir.c_str());
  while (dirent *e = d && pid == 0 ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(logDir + "/" + e->d_name);
    for (std::string line; pid == 0 && std::getline(in, line);) {
      if (line.find(text) == std::string::npos) continue;
      std::istringstream words(line);
      std::string date, time, level, version;
      long n = 0;
      if (words >> date >> time >> level >> version >> n && n > 0) pid = pid_t(n);
    }
  }
  if (d) closedir(d);
  return pid;
}

// The number of lines holding text in the files of a daemon's log directory.
inline int loggedLines(const std::string &logDir, const std::string &text) {
  int count = 0;
  DIR *d = opendir(logDir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(logDir + "/" + e->d_name);
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  }
  if (d) closedir(d);
  return count;
}

// The setting name of the vn.conf at path given value, in place of the one it had.
inline void setConf(const std::string &path, const std::string &name, const std::string &value) {
  std::ifstream in(path);
  std::string conf;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + "=", 0) != 0) conf += line + "\n";
  in.close();
  std::ofstream(path, std::ios::trunc) << conf << name << "=" << value << "\n";
}

// Starts program (as argv0), a daemon that detaches itself (its first process ends once
// the daemon runs on its own), with the environment env and no signal blocked whatever
// this program blocks, and waits (10 s at most) for its log line holding ready in logDir:
// the daemon's pid, or 0. Another program may bind the daemon's port before it does: a
// daemon that ends saying so is started again, 5 tries at most, once moveAway has given it
// other ports.
inline pid_t startDetached(const char *program, const char *argv0,
                           const std::vector<std::string> &env, const std::string &logDir,
                           const std::string &ready,
                           const std::function<void()> &moveAway = nullptr) {
  constexpr const char *kTaken = "Address already in use";
  std::vector<std::string> e = env;
  std::vector<char *> envp;
  for (std::string &s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  for (int attempt = 1;; ++attempt) {
    const int taken = loggedLines(logDir, kTaken);
    const pid_t first = fork();
    if (first == 0) {
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const char *argv[] = {argv0, nullptr};
      execve(program, const_cast<char **>(argv), envp.data());
      _exit(127);
    }
    if (first < 0) return 0;
    waitpid(first, nullptr, 0);
    pid_t pid = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (pid = loggedPid(logDir, ready)) == 0 && loggedLines(logDir, kTaken) == taken &&
         std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid > 0 || !moveAway || attempt == 5 || loggedLines(logDir, kTaken) == taken) return pid;
    moveAway();
  }
}

// A minicluster fixture with `jobs` jobs shaped like a busy cluster's: arrays of ten
// elements, 40 users, two of three jobs running on two of 97 nodes, the rest pending with
// three reasons. `conf` is a line of the fixture's own (say a `conf:` map) or empty.
inline std::string jobsFixture(int jobs, const std::string &conf = "") {
  std::string f = "cluster: bench\n"
                  "master: hosta\n"
                  "managerId: " +
                  std::to_string(getuid()) + "\n" + conf +
                  "hosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n"
                  "  jobs:\n";
  for (int k = 0; k < jobs; k++) {
    const bool running = k % 3 != 0;
    f +=
        "    - {id: " + std::to_string(1000 + k / 10) + ", index: " + std::to_string(k % 10 + 1) +
        ", user: user" + std::to_string(k % 40) + ", queue: normal, name: \"sim[1-10]\"," +
        " command: \"/home/user/bin/sim -n 64 input.dat\", cwd: /home/user/run, fromHost: login1," +
        " submitTime: 1700000000, numProcessors: 64, combined: \"{64}{rusage[mem=4096:gpu=1]}\",";
    if (running)
      f += " status: 4, startTime: 1700000100, hosts: [node" + std::to_string(k % 97) + ", node" +
           std::to_string((k + 1) % 97) + "], cpuTime: 3600.5}\n";
    else
      f += " status: 1, pendReasons: [1301, 2003, 4001]}\n";
  }
  return f;
}

} // namespace benchutil
