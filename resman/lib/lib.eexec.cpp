// Site hook programs (esub, eexec, egroup and any client program): running them as a
// user, feeding or capturing their standard streams, and the process helpers that the
// authentication verifier shares with them.
#include "lib.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int hookTimeout = 0;

constexpr size_t CHUNK = 16 * 1024;

bool tracing() {
  return logclass & (LC_TRACE | LC_AUTH);
}

// An integer read from the environment under the library's prefix, when it is one.
bool abortValue(int *value) {
  const char *text = getenv(chEnvPre("VN_SUB_ABORT_VALUE"));
  if (!text) return false;
  char *end;
  errno = 0;
  long v = strtol(text, &end, 10);
  // A value that is no number matches no exit status; a death by signal still aborts.
  *value = (end == text || *end || errno || v < INT_MIN || v > INT_MAX) ? INT_MIN : int(v);
  return true;
}

// Builds dir/name into a 4096-byte path; false (errno ENAMETOOLONG) when it would not
// fit, so that a cut path never names another file.
bool hookPath(char *buf, const char *dir, const char *name) {
  int n = snprintf(buf, VN_HOOK_PATH_MAX, "%s/%s", dir, name);
  if (n < 0 || size_t(n) >= VN_HOOK_PATH_MAX) {
    buf[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// The path of a hook in the server directory, or of a given directory; an empty
// directory names the file in the current directory, which is the file examined.
bool hookFile(char *buf, const char *dir, const char *name) {
  if (!dir) {
    const char *server = genParams_[VN_SERVERDIR].paramValue;
    if (!server || !*server) {
      buf[0] = '\0';
      errno = ENOENT;
      return false;
    }
    return hookPath(buf, server, name);
  }
  return hookPath(buf, *dir ? dir : ".", name);
}

} // namespace

// ---- process helpers shared with the verifier -----------------------------------------

int hookUserByName_(const char *name, hookUser_ *user) {
  errno = 0;
  struct passwd *pw = name && *name ? getpwnam(name) : nullptr;
  if (!pw) return -1;
  user->name = pw->pw_name;
  user->uid = pw->pw_uid;
  user->gid = pw->pw_gid;
  user->groups.clear();
  if (geteuid() == 0) {
    int n = 64;
    for (;;) {
      user->groups.resize(size_t(n));
      int want = n;
      if (getgrouplist(pw->pw_name, pw->pw_gid, user->groups.data(), &want) >= 0) {
        user->groups.resize(size_t(want));
        break;
      }
      if (want <= n) want = n * 2;
      n = want;
    }
  }
  return 0;
}

int hookTakeUser_(const hookUser_ &user) {
  // A privileged caller drops its own groups first: the ids alone would leave the
  // program with root's supplementary groups.
  if (geteuid() == 0) {
    if (setgroups(user.groups.size(), user.groups.data()) < 0) return -1;
    if (setgid(user.gid) < 0) return -1;
  }
  return setuid(user.uid);
}

void hookCloseFrom_(int lowfd) {
  if (close_range(unsigned(lowfd), ~0U, 0) == 0) return;
  struct rlimit rl;
  long limit =
      getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? long(rl.rlim_cur) : 1024;
  for (long fd = lowfd; fd < limit; ++fd) close(int(fd));
}

void hookDefaultSignals_() {
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  alarm(0);
}

int hookMoveFd_(int from, int to) {
  if (from == to) return fcntl(to, F_SETFD, 0);
  return dup2(from, to) < 0 ? -1 : 0;
}

int setHookTimeout_(int seconds) {
  int old = hookTimeout;
  hookTimeout = seconds > 0 ? seconds : 0;
  return old;
}

// ---- the capturing runner ---------------------------------------------------------------

int getEData_(lenData *ed, char **argv, const char *user, int timeoutSeconds) {
  ed->len = 0;
  ed->data = nullptr;
  hookUser_ id;
  if (hookUserByName_(user, &id) < 0) {
    vnerrno = VNE_BAD_USER;
    vnSysLog(LOG_DEBUG, "%s: %s(%s) failed, %M.", "getEData", "getUid", user ? user : "");
    return -1;
  }
  vnChild_ child;
  bool started = child.start(vnChild_::PIPE_OUT, false, [&](vnChild_::Ends ends) {
    if (hookMoveFd_(ends.out, 1) < 0 || hookTakeUser_(id) < 0) return 255;
    // The program gets the caller's standard input and error and nothing else of it.
    hookCloseFrom_(3);
    execvp(argv[0], argv);
    vnSysLog(LOG_DEBUG, "%s: execvp(%s) failed: %m", "getEData", argv[0]);
    return 255;
  });
  if (!started && child.failure() != vnChild_::FORK_FAILED) {
    if (tracing()) vnSysLog(LOG_DEBUG, "%s: pipe failed: %m", "getEData");
    vnerrno = VNE_PIPE;
    return -1;
  }
  if (!started) {
    if (tracing()) vnSysLog(LOG_DEBUG, "%s: fork failed aborting child", "getEData");
    vnerrno = VNE_FORK;
    return -1;
  }
  long long deadline = childDeadline_(timeoutSeconds);

  std::string text;
  int captured;
  try {
    captured = child.capture(text, deadline);
  } catch (const std::bad_alloc &) {
    if (tracing()) vnSysLog(LOG_DEBUG, "%s: realloc failed: %m", "getEData");
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  if (captured < 0 && errno == ETIMEDOUT) {
    vnSysLog(LOG_ERR, "%s: <%s> no end of output within %d s", "getEData", argv[0], timeoutSeconds);
    vnerrno = VNE_TIMEOUT;
    return -1;
  }
  if (captured < 0) vnSysLog(LOG_ERR, "%s: <%s> read(%d): %m", "getEData", argv[0], int(CHUNK));
  child.closeOut();

  int status = 0;
  if (child.wait(&status, deadline) < 0) {
    if (errno == ETIMEDOUT) {
      vnSysLog(LOG_ERR, "%s: <%s> did not exit within %d s", "getEData", argv[0], timeoutSeconds);
      vnerrno = VNE_TIMEOUT;
      return -1;
    }
    status = 0; // reaped elsewhere: nothing to judge it by
  }
  int abortAt;
  if (abortValue(&abortAt) &&
      ((WIFEXITED(status) && WEXITSTATUS(status) == abortAt) || WIFSIGNALED(status)))
    return -1;
  if (text.empty()) return 0;
  char *data = static_cast<char *>(malloc(text.size() + 1));
  if (!data) {
    if (tracing()) vnSysLog(LOG_DEBUG, "%s: malloc failed: %m", "getEData");
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  memcpy(data, text.data(), text.size() + 1);
  ed->len = int(text.size());
  ed->data = data;
  return 0;
}

// ---- the runners ----------------------------------------------------------------------

int runEClient_(lenData *ed, char **argv) {
  ed->len = 0;
  ed->data = nullptr;
  struct passwd *pw = getpwuid(getuid());
  if (!pw) {
    vnerrno = VNE_BAD_USER;
    return -1;
  }
  std::string user = pw->pw_name;
  return getEData_(ed, argv, user.c_str(), hookTimeout);
}

int runEsub_(lenData *ed, const char *path) {
  ed->len = 0;
  ed->data = nullptr;
  char esub[VN_HOOK_PATH_MAX];
  bool built = hookFile(esub, path, "esub");
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "runEsub(): esub=<%s>", esub);
  struct stat st;
  if (!built || stat(esub, &st) < 0) {
    if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "runEsub: stat(%s) failed: %m", esub);
    vnerrno = VNE_ESUB;
    return -1;
  }
  char minusR[] = "-r";
  char *argv[] = {esub, path ? minusR : nullptr, nullptr};
  return runEClient_(ed, argv) < 0 ? -2 : 0;
}

int runEexec_(const char *option, int job, lenData *eexec, const char *path, const char *authUser) {
  bool remote = option && strcmp(option, "-r") == 0;
  char file[VN_HOOK_PATH_MAX];
  bool built = hookFile(file, remote ? (path ? path : "") : nullptr, "eexec");
  int len = eexec ? eexec->len : 0;
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG,
             "%s: eexec path, option and data length of job/task <%d> are <%s>, <%s> and <%d>",
             "runEexec_", job, file, option ? option : "", len);
  struct stat st;
  if (!built || stat(file, &st) < 0) {
    if (logclass & LC_TRACE)
      vnSysLog(LOG_DEBUG, "%s: Job/task <%d> eexec will not be run, stat(%s) failed: %m",
               "runEexec_", job, file);
    vnerrno = VNE_ESUB;
    return -1;
  }

  const char *fromVnUser = getenv(chEnvPre("VNUSER"));
  const char *name = fromVnUser ? fromVnUser : getenv("USER");
  // A privileged caller takes the user from its environment only when that is the user
  // its request was authenticated for; anything else would run the hook as someone else.
  if (geteuid() == 0 && (!name || !authUser || strcmp(name, authUser) != 0)) {
    vnSysLog(LOG_ERR,
             "%s: Job/task <%d> eexec not run: user <%s> is not the authenticated user <%s>",
             "runEexec_", job, name ? name : "", authUser ? authUser : "");
    vnerrno = VNE_USER_DENIED;
    return -1;
  }

  vnChild_ child;
  // The hook takes a process group of its own once it runs as the user, so that one that
  // overstays is killed with what it started.
  bool started = child.start(vnChild_::PIPE_IN, false, [&](vnChild_::Ends ends) {
    hookUser_ id;
    if (hookUserByName_(name, &id) < 0) {
      if (fromVnUser) {
        vnerrno = VNE_BAD_USER;
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %M.", "runEexec_", "getUid", name);
      } else {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEexec_", "getpwnam", name ? name : "");
      }
      return 255;
    }
    if (hookTakeUser_(id) < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "runEexec_", "setuid", int(id.uid));
      return 255;
    }
    if (setpgid(0, 0) < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "runEexec_", "setpgid");
      return 255;
    }
    hookDefaultSignals_();
    if (hookMoveFd_(ends.in, 0) < 0)
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "runEexec_", "dup2(stdin,0)");
    hookCloseFrom_(3);
    char minusR[] = "-r";
    char *argv[] = {file, remote ? minusR : nullptr, nullptr};
    execvp(file, argv);
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEexec_", "execvp", file);
    return 255;
  });
  if (!started && child.failure() != vnChild_::FORK_FAILED) {
    vnerrno = VNE_PIPE;
    return -1;
  }
  if (!started) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "runEexec_", "fork");
    vnerrno = VNE_FORK;
    return -1;
  }
  long long deadline = childDeadline_(hookTimeout);
  if (deadline >= 0) fcntl(child.in(), F_SETFL, fcntl(child.in(), F_GETFL) | O_NONBLOCK);
  if (len > 0 && childWriteAll_(child.in(), eexec->data, size_t(len), deadline) < 0 &&
      !(option && strcmp(option, "-p") == 0))
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "runEexec_", "b_write_fix", len);
  child.closeIn();
  int status;
  if (child.wait(&status, deadline) < 0 && errno == ETIMEDOUT) {
    vnSysLog(LOG_ERR, "%s: Job/task <%d> eexec did not exit within %d s", "runEexec_", job,
             hookTimeout);
    ::kill(-child.pid(), SIGKILL);
    child.kill();
  }
  return 0;
}

char *runEGroup_(const char *type, const char *gname) {
  std::string user;
  const char *manager = getenv("VN_MANAGERID");
  if (getuid() == 0 && manager) {
    char *end;
    long id = strtol(manager, &end, 10);
    struct passwd *pw = (end != manager && !*end) ? getpwuid(uid_t(id)) : nullptr;
    if (!pw) {
      vnerrno = VNE_BAD_USER;
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %M.", "runEGroup_", "getUserByUid", int(id));
      return nullptr;
    }
    user = pw->pw_name;
  } else {
    struct passwd *pw = getpwuid(getuid());
    if (!pw) {
      vnerrno = VNE_BAD_USER;
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "runEGroup_", "getUser");
      return nullptr;
    }
    user = pw->pw_name;
  }
  char file[VN_HOOK_PATH_MAX];
  struct stat st;
  if (!hookFile(file, nullptr, "egroup") || stat(file, &st) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEGroup_", "stat", file);
    return nullptr;
  }
  std::string t = type ? type : "", g = gname ? gname : "";
  char *argv[] = {file, t.data(), g.data(), nullptr};
  lenData ed;
  if (getEData_(&ed, argv, user.c_str(), hookTimeout) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "runEGroup_", "getEData", file);
    return nullptr;
  }
  return ed.data;
}
