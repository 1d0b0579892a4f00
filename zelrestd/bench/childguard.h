// The processes a benchmark of the daemon starts (the daemon, nginx) and its scratch
// directories, put away however the benchmark ends: at the end of the scope that holds
// them; when a benchmark body throws (through guarded(), which makes it the benchmark's
// error); on SIGINT, SIGTERM or SIGHUP of the benchmark (children stopped, directories
// removed, then the signal's own end); on std::terminate; and where no code of the
// benchmark runs any more (SIGKILL, a crash), each child has SIGTERM from the kernel as its
// parent dies (PR_SET_PDEATHSIG), which the daemon and nginx take as the order to stop
// with their own children. A child leads a process group of its own, so that stopping it
// reaches whatever it started.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelbench {

// What is still to be put away. Whoever puts something away holds the lock until it is
// done, so that the program cannot end (its main returning meanwhile) before the signal
// thread has finished; it is recursive because std::terminate can come on a thread that
// holds it. Never destroyed: the signal thread may use it while the program ends.
struct Leftovers {
  std::recursive_mutex mu;
  std::vector<pid_t> groups;
  std::vector<std::string> dirs;
  // Set once the benchmark is being put away: no child is started after it.
  bool ending = false;
};

inline Leftovers &leftovers() {
  static Leftovers *l = new Leftovers;
  return *l;
}

// Takes what out of list; false when it was not there (put away already).
template <class T> bool takeOut(std::vector<T> &list, const T &what) {
  auto at = std::find(list.begin(), list.end(), what);
  if (at == list.end()) return false;
  list.erase(at);
  return true;
}

// A child's stop: SIGTERM to its group, a few seconds for the leader to end, then SIGKILL
// to what is left of the group. Another thread may reap the leader meanwhile.
inline void stopGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  bool reaped = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !reaped && std::chrono::steady_clock::now() < end;) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    reaped = r == pid || (r < 0 && errno == ECHILD);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) ::waitpid(pid, nullptr, 0);
}

// Every child and directory still held; from here on no child starts.
inline void putAwayAll() {
  Leftovers &l = leftovers();
  std::lock_guard lock(l.mu);
  l.ending = true;
  for (pid_t g : l.groups) ::kill(-g, SIGTERM);
  for (pid_t g : l.groups) stopGroup(g);
  l.groups.clear();
  for (const std::string &d : l.dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
  l.dirs.clear();
}

// Installed before main, while the program has one thread: SIGINT, SIGTERM and SIGHUP are
// blocked in every thread (each inherits the mask) and taken by one thread of their own,
// which puts everything away before the signal ends the program as it would have.
inline const bool kGuardInstalled = [] {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    std::fprintf(stderr, "benchmark: signal %d: stopping the daemons it started\n", sig);
    putAwayAll();
    ::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
  static std::terminate_handler previous = nullptr;
  previous = std::set_terminate([] {
    putAwayAll();
    if (previous) previous();
    std::abort();
  });
  return true;
}();

// Starts args[0] (a path) with env, its standard output in out and its standard error in
// out.err, as the leader of a process group of its own; -1 when it cannot be started.
inline pid_t spawnGuarded(const std::vector<std::string> &args, const std::vector<std::string> &env,
                          const std::string &out) {
  std::vector<std::string> a = args, e = env;
  std::vector<char *> argv, envp;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto &s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = -1;
  Leftovers &l = leftovers();
  if (outFd >= 0 && errFd >= 0 && !a.empty()) {
    std::lock_guard lock(l.mu);
    const pid_t parent = ::getpid();
    if (!l.ending) pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The benchmark may have died before the line above took effect.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      // The stop signals are blocked in the benchmark; the child takes them as usual.
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid > 0) {
      ::setpgid(pid, pid);
      l.groups.push_back(pid);
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  return pid;
}

// Stops a child that spawnGuarded started, with its group, and forgets it.
inline void endChild(pid_t pid) {
  Leftovers &l = leftovers();
  std::lock_guard lock(l.mu);
  if (takeOut(l.groups, pid)) stopGroup(pid);
}

// Whether a child has ended already (it is left for endChild to reap).
inline bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// A fresh directory /tmp/<prefix>XXXXXX, removed with all it holds at the end of the scope
// or of the benchmark.
class ScratchDir {
public:
  explicit ScratchDir(const std::string &prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory in /tmp");
    path_ = tmpl;
    Leftovers &l = leftovers();
    std::lock_guard lock(l.mu);
    l.dirs.push_back(path_);
  }
  ~ScratchDir() {
    Leftovers &l = leftovers();
    std::lock_guard lock(l.mu);
    std::error_code ec;
    if (takeOut(l.dirs, path_)) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// Runs a benchmark's body; an exception it lets out becomes the benchmark's error, so that
// the scopes it leaves stop their children and remove their directories on the way out
// (an exception no one catches ends the program without that).
template <class Body> void guarded(benchmark::State &state, Body body) {
  try {
    body(state);
  } catch (const std::exception &e) {
    if (!state.error_occurred()) state.SkipWithError(e.what());
  }
}

} // namespace zelbench
