// The child program runner: posix_spawn, so that nothing but exec runs between fork and exec in a
// threaded daemon, and one poll loop over the child's three pipes.
#include "cmd/execcmd.h"

#include "path/lookpath.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>
#include <utility>

extern char **environ;

namespace zel::cmd {
namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  Fd &operator=(Fd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

bool makePipe(Pipe &p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string systemText(int err) {
  return lowerFirst(std::strerror(err));
}

// This process's environment (unless clean) followed by the extra entries; a name given twice
// keeps its last value.
std::vector<std::string> childEnvironment(const std::vector<std::string> &extraEnv,
                                          bool clean = false) {
  std::vector<std::string> all;
  if (!clean)
    for (char **e = environ; e && *e; ++e) all.emplace_back(*e);
  all.insert(all.end(), extraEnv.begin(), extraEnv.end());
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < all.size(); ++i) last[all[i].substr(0, all[i].find('='))] = i;
  std::vector<std::string> merged;
  merged.reserve(last.size());
  for (size_t i = 0; i < all.size(); ++i)
    if (last[all[i].substr(0, all[i].find('='))] == i) merged.push_back(std::move(all[i]));
  return merged;
}

std::vector<char *> pointers(std::vector<std::string> &texts) {
  std::vector<char *> ptrs;
  ptrs.reserve(texts.size() + 1);
  for (auto &t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in the whole process:
// the signal is blocked in this thread and a pending one is consumed before unblocking.
ssize_t writeNoSigpipe(int fd, const char *data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// The child starts with default signal handling and nothing blocked, whatever the daemon's
// threads have set up for themselves; with ownGroup, in a process group of its own.
void spawnAttributes(posix_spawnattr_t &attr, bool ownGroup) {
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
}

using Clock = std::chrono::steady_clock;

// Feeds the input and drains both outputs until the child closes them (or the deadline passes,
// when the whole process group is killed and what is already buffered is still read).
void pump(Fd &in, Fd &out, Fd &err, const std::string *input, ExecResult &result, pid_t group,
          std::optional<Clock::time_point> deadline, const ExecOptions &options) {
  size_t written = 0;
  if (in.get() >= 0) ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
  std::array<char, 65536> buf;
  bool killed = false;
  while (out.get() >= 0 || err.get() >= 0 || in.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    std::array<int, 3> which{};
    if (in.get() >= 0) {
      fds[n] = {in.get(), POLLOUT, 0};
      which[n++] = 0;
    }
    if (out.get() >= 0) {
      fds[n] = {out.get(), POLLIN, 0};
      which[n++] = 1;
    }
    if (err.get() >= 0) {
      fds[n] = {err.get(), POLLIN, 0};
      which[n++] = 2;
    }
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    int ready = ::poll(fds.data(), n, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (killed) break; // something outside the group still holds the pipes: stop reading
      // The time limit passed: end the whole group; its pipes then reach their end, and what
      // is already buffered is still read for a short while.
      ::kill(-group, SIGKILL);
      killed = true;
      result.timedOut = true;
      in.reset();
      deadline = Clock::now() + std::chrono::seconds(1);
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 0) {
        ssize_t w = writeNoSigpipe(in.get(), input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) in.reset();
        continue;
      }
      Fd &src = which[i] == 1 ? out : err;
      std::string &dst = which[i] == 1 ? result.out : result.err;
      size_t keep = which[i] == 1 ? options.maxOut : options.maxErr;
      bool &cut = which[i] == 1 ? result.outCut : result.errCut;
      ssize_t r = ::read(src.get(), buf.data(), buf.size());
      if (r > 0) {
        size_t room = keep - std::min(keep, dst.size());
        size_t take = std::min(room, static_cast<size_t>(r));
        dst.append(buf.data(), take);
        if (take < static_cast<size_t>(r)) cut = true;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        src.reset();
      }
    }
  }
}

// Reaps the child and turns its end into the result's status and error text.
void finish(pid_t pid, const ExecOptions &options, ExecResult &result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    if (result.exitStatus != 0) result.error = "exit status " + std::to_string(result.exitStatus);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.error = "signal: " + lowerFirst(strsignal(result.signal));
  }
  if (result.timedOut) {
    result.error = "time limit of " + std::to_string(options.timeout.count()) + " ms passed";
  }
}

} // namespace

ExecResult ExecCmd(const std::vector<std::string> &extraEnv, const std::string &program,
                   const std::vector<std::string> &args, const std::optional<std::string> &input,
                   ExecOptions options) {
  ExecResult result;
  Pipe in, out, err;
  if ((input && !makePipe(in)) || !makePipe(out) || !makePipe(err)) {
    result.error = "pipe: " + systemText(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input)
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, options.mergeErr ? out.write.get() : err.write.get(),
                                   STDERR_FILENO);

  posix_spawnattr_t attr;
  spawnAttributes(attr, options.timeout.count() > 0);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(extraEnv, options.cleanEnv);
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  pid_t pid = -1;
  bool viaPath = program.find('/') == std::string::npos;
  int rc = viaPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argvp.data(), envp.data())
                   : posix_spawn(&pid, program.c_str(), &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (options.mergeErr) err.read.reset();
  if (rc != 0) {
    if (viaPath && rc == ENOENT)
      result.error = "exec: \"" + program + "\": executable file not found in $PATH";
    else
      result.error = "fork/exec " + program + ": " + systemText(rc);
    return result;
  }
  result.started = true;

  std::optional<Clock::time_point> deadline;
  if (options.timeout.count() > 0) deadline = Clock::now() + options.timeout;
  pump(in.write, out.read, err.read, input ? &*input : nullptr, result, pid, deadline, options);

  finish(pid, options, result);
  return result;
}

namespace {

// The program's path as the child will exec it: names without a slash are looked up in PATH
// here, in the parent, since the child may only make async-signal-safe calls.
std::string resolveProgram(const std::string &program) {
  const char *path = std::getenv("PATH");
  return zel::path::LookPathIn(program, path && *path ? path : "/usr/local/bin:/usr/bin:/bin")
      .value_or(std::string());
}

// Between fork and exec: only async-signal-safe calls. A failure is sent to the parent as the
// errno value on the error pipe.
[[noreturn]] void childExec(int inFd, int outFd, int errFd, int reportFd, const Credentials &who,
                            const std::vector<gid_t> &groups, bool ownGroup, bool change,
                            const char *path, char *const *argv, char *const *envp) {
  auto fail = [reportFd]() {
    int e = errno;
    ssize_t ignored = ::write(reportFd, &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  };
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (ownGroup && ::setpgid(0, 0) != 0) fail();
  int nullFd = inFd < 0 ? ::open("/dev/null", O_RDONLY) : inFd;
  if (nullFd < 0 || ::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
      ::dup2(errFd, STDERR_FILENO) < 0)
    fail();
  if (change && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(who.gid) != 0 ||
                 ::setuid(who.uid) != 0))
    fail();
  if (!who.dir.empty() && ::chdir(who.dir.c_str()) != 0) fail();
  ::execve(path, argv, envp);
  fail();
  ::_exit(127);
}

// Whether the child must change identity: always for a privileged parent; a parent without
// the right to change it may still start children as itself.
bool mustChange(const Credentials &who) {
  return ::geteuid() == 0 || who.uid != ::geteuid() || who.gid != ::getegid();
}

} // namespace

ExecResult ExecCmdWithCredentials(const Credentials &who, const std::vector<std::string> &extraEnv,
                                  const std::string &program, const std::vector<std::string> &args,
                                  const std::optional<std::string> &input, ExecOptions options) {
  ExecResult result;
  std::string path = resolveProgram(program);
  if (path.empty()) {
    result.error = "exec: \"" + program + "\": executable file not found in $PATH";
    return result;
  }
  Pipe in, out, err, report;
  if ((input && !makePipe(in)) || !makePipe(out) || !makePipe(err) || !makePipe(report)) {
    result.error = "pipe: " + systemText(errno);
    return result;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(extraEnv, options.cleanEnv);
  auto argvp = pointers(argv);
  auto envp = pointers(env);
  std::vector<gid_t> groups = who.groups.empty() ? std::vector<gid_t>{who.gid} : who.groups;
  bool ownGroup = options.timeout.count() > 0;

  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = "fork/exec " + program + ": " + systemText(errno);
    return result;
  }
  if (pid == 0)
    childExec(input ? in.read.get() : -1, out.write.get(),
              options.mergeErr ? out.write.get() : err.write.get(), report.write.get(), who, groups,
              ownGroup, mustChange(who), path.c_str(), argvp.data(), envp.data());
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();
  if (options.mergeErr) err.read.reset();

  int childErrno = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = "fork/exec " + program + ": " + systemText(childErrno);
    return result;
  }
  result.started = true;
  std::optional<Clock::time_point> deadline;
  if (ownGroup) deadline = Clock::now() + options.timeout;
  pump(in.write, out.read, err.read, input ? &*input : nullptr, result, pid, deadline, options);
  finish(pid, options, result);
  return result;
}

Expected<PipedChild> StartWithCredentials(const Credentials &who, const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::vector<std::string> &extraEnv) {
  std::string path = resolveProgram(program);
  if (path.empty()) return Fail("exec: \"" + program + "\": executable file not found in $PATH");
  Pipe in, out, err, report;
  if (!makePipe(in) || !makePipe(out) || !makePipe(err) || !makePipe(report))
    return Fail("pipe: " + systemText(errno));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(extraEnv);
  auto argvp = pointers(argv);
  auto envp = pointers(env);
  std::vector<gid_t> groups = who.groups.empty() ? std::vector<gid_t>{who.gid} : who.groups;
  pid_t pid = ::fork();
  if (pid < 0) return Fail("fork/exec " + program + ": " + systemText(errno));
  if (pid == 0)
    childExec(in.read.get(), out.write.get(), err.write.get(), report.write.get(), who, groups,
              false, mustChange(who), path.c_str(), argvp.data(), envp.data());
  in.read.reset();
  out.write.reset();
  err.write.reset();
  report.write.reset();
  int childErrno = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail("fork/exec " + program + ": " + systemText(childErrno));
  }
  return PipedChild{pid, in.write.release(), out.read.release(), err.read.release()};
}

ExecResult WaitChild(pid_t pid) {
  ExecResult result;
  result.started = true;
  finish(pid, ExecOptions{}, result);
  return result;
}

namespace {

// Starts a child on this process's standard output and error, with default signal handling;
// standard input is the null device when nullInput is set, else this process's own.
Expected<pid_t> spawnSharingStreams(const std::string &program,
                                    const std::vector<std::string> &args,
                                    const std::vector<std::string> &extraEnv, bool ownGroup,
                                    bool nullInput) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(extraEnv);
  auto argvp = pointers(argv);
  auto envp = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (nullInput) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  spawnAttributes(attr, ownGroup);
  pid_t pid = -1;
  bool viaPath = program.find('/') == std::string::npos;
  int rc = viaPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argvp.data(), envp.data())
                   : posix_spawn(&pid, program.c_str(), &actions, &attr, argvp.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (viaPath && rc == ENOENT)
      return Fail("exec: \"" + program + "\": executable file not found in $PATH");
    return Fail("fork/exec " + program + ": " + systemText(rc));
  }
  return pid;
}

} // namespace

Expected<pid_t> StartDetached(const std::string &program, const std::vector<std::string> &args,
                              const std::vector<std::string> &extraEnv, bool ownGroup) {
  auto pid = spawnSharingStreams(program, args, extraEnv, ownGroup, false);
  if (!pid) return pid;
  // Only this pid is waited for, so the runner's other calls still reap their own children.
  std::thread([pid = *pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

ExecResult RunAttached(const std::string &program, const std::vector<std::string> &args,
                       const std::vector<std::string> &extraEnv) {
  ExecResult result;
  auto pid = spawnSharingStreams(program, args, extraEnv, false, true);
  if (!pid) {
    result.error = pid.error();
    return result;
  }
  result.started = true;
  finish(*pid, {}, result);
  return result;
}

} // namespace zel::cmd
