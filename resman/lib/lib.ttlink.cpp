// Remote tasks: the start of the task terminal process and its link, task starts, waits
// for task ends woken by a signal or by the link, the control requests and stop handling.
#include "lib.rexec.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

int cliTtfd[2] = {-1, -1};
bool ttOk_ = false;

namespace {

u_short ttPort = 0; // network byte order
int lastTaskId = 0;
char rexcwd_[VN_EXE_PATH_MAX];
bool doneRegistered = false;
int replySeconds = 120;

// Blocks every signal but SIGTRAP and SIGBUS for the life of the object.
class SignalsBlocked {
public:
  SignalsBlocked() { blockALL_SIGS_(&blocked_, &old_); }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t &old() const { return old_; }

private:
  sigset_t blocked_, old_;
};

bool yes(const char *v) {
  return v && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
}

// Writes all bytes to the link; a peer that has gone gives EPIPE, never SIGPIPE.
bool linkWrite(const void *buf, size_t len) {
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t n = send(cliTtfd[0], p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

bool linkHeader(int opCode, int len) {
  lslibTtHdr h{opCode, len};
  return linkWrite(&h, sizeof h);
}

// Waits until the link is readable: 1, 0 at the deadline (ms < 0: none), -1 on failure.
int linkReadable(int ms, const sigset_t *mask = nullptr) {
  pollfd p{cliTtfd[0], POLLIN, 0};
  timespec ts{ms / 1000, long(ms % 1000) * 1000000};
  return ppoll(&p, 1, ms < 0 ? nullptr : &ts, mask);
}

// Reads exactly len bytes from the link, a closed link being a failure.
bool linkRead(void *buf, size_t len) {
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    ssize_t n = read(cliTtfd[0], p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

long msLeft(const timespec &deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

timespec deadlineIn(int seconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += seconds;
  return t;
}

// One reply header within what is left until deadline; false with vnerrno.
bool replyHeader(const timespec &deadline, lslibTtHdr *h) {
  long left = msLeft(deadline);
  int ready = left <= 0 ? 0 : linkReadable(int(left));
  if (ready <= 0) {
    vnerrno = ready == 0 ? VNE_TIMEOUT : VNE_SELECT;
    return false;
  }
  if (!linkRead(h, sizeof *h)) {
    vnerrno = VNE_MSG_IO;
    return false;
  }
  return true;
}

void closeLink() {
  if (cliTtfd[0] >= 0) close(cliTtfd[0]);
  cliTtfd[0] = cliTtfd[1] = -1;
  ttOk_ = false;
}

void doneAtExit() {
  if (ttOk_) vnDoneRex();
}

void closeFrom(int first, int keep) {
  if (keep >= first) {
    if (keep > first) close_range(unsigned(first), unsigned(keep - 1), 0);
    close_range(unsigned(keep + 1), ~0U, 0);
  } else {
    close_range(unsigned(first), ~0U, 0);
  }
}

// The grandchild that becomes the task terminal process; never returns.
[[noreturn]] void execTt(int fd, const char *mode, const sigset_t &callerMask) {
  if (initenv_(nullptr, nullptr) < 0) _exit(255);
  const char *dir = genParams_[VN_SERVERDIR].paramValue;
  std::string path = std::string(dir ? dir : "") + "/vntt";
  std::string fdText = std::to_string(fd);
  closeFrom(3, fd);
  for (int sig = 1; sig <= 64; sig++) signal(sig, SIG_DFL);
  sigprocmask(SIG_SETMASK, &callerMask, nullptr);
  char *argv[] = {path.data(), fdText.data(), const_cast<char *>(mode), nullptr};
  execv(path.c_str(), argv);
  _exit(255);
}

// Starts the task terminal process and reads its port; 0, or -1 with vnerrno (after
// closing the connection s when the socket pair cannot be had).
int startTt(int s, int options, const sigset_t &callerMask) {
  initSigHandler(SIGTSTP);
  initSigHandler(SIGTTIN);
  initSigHandler(SIGTTOU);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
    vnerrno = VNE_SOCKET;
    closeAndForget_(s);
    return -1;
  }
  const char *mode = !(options & EXE_OPT_PTY) ? "0" : (options & EXE_OPT_PTY_SHELL) ? "2" : "1";
  pid_t child = fork();
  if (child == 0) {
    // The grandchild is nobody's child but init's: the program never reaps it.
    pid_t grand = fork();
    if (grand != 0) {
      closeFrom(3, -1);
      _exit(0);
    }
    fcntl(pair[1], F_SETFD, 0);
    execTt(pair[1], mode, callerMask);
  }
  close(pair[1]);
  cliTtfd[0] = pair[0];
  cliTtfd[1] = -1;
  int32_t pid = int32_t(getpid());
  u_short port = 0;
  bool shaken = child > 0 && linkWrite(&pid, sizeof pid) && linkReadable(replySeconds * 1000) > 0 &&
                linkRead(&port, sizeof port);
  if (!shaken) {
    if (child > 0) waitpid(child, nullptr, 0);
    closeLink();
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  ttPort = port;
  ttOk_ = true;
  if (waitpid(child, nullptr, 0) < 0 && errno != ECHILD) {
    closeLink();
    vnerrno = VNE_WAIT;
    return -1;
  }
  return 0;
}

// Options as the first task start leaves them: the sync flag remembered, pseudo-terminal
// and standard error and container bits as the terminal and environment say.
int adjustOptions(int options, bool *syncTt) {
  if (!ttOk_) *syncTt = options & REXF_SYNCTT;
  options &= ~REXF_SYNCTT;
  if (options & EXE_OPT_PTY_SHELL) options |= EXE_OPT_PTY;
  return options;
}

int fail(int s, int err) {
  vnerrno = err;
  closeAndForget_(s);
  return -1;
}

} // namespace

// ---- task start ----

int vnRtaskEnv(const char *host, char **argv, int options, char **env) {
  if (!doneRegistered) {
    atexit(doneAtExit);
    doneRegistered = true;
  }
  int s = vnConnect(host);
  if (s < 0) return -1;
  SignalsBlocked blocked;
  if (connFirstUse_(s) < 0) return -1;
  bool syncTt = false;
  bool starting = !ttOk_;
  options = adjustOptions(options, &syncTt);
  if (!isatty(0) && !isatty(1)) {
    options &= ~EXE_OPT_PTY;
  } else if (options & EXE_OPT_PTY) {
    if ((options & EXE_OPT_TTY_ASYNC ? rstty_async_(host) : rstty_(host)) < 0) return -1;
  }
  if (const char *v = getenv("VN_INTERACTIVE_STDERR");
      v && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0')
    options |= EXE_OPT_STDERR;
  if (getenv("VN_TASK_DOCKER_IMAGE") || getenv("VN_TASK_DOCKER_CONTAINER"))
    options |= EXE_OPT_CONTAINER;
  if (starting && startTt(s, options, blocked.old()) < 0) return -1;

  exeBill bill{};
  if (rexcwd_[0]) {
    snprintf(bill.cwd, sizeof bill.cwd, "%s", rexcwd_);
  } else if (!getcwd(bill.cwd, sizeof bill.cwd)) {
    return fail(s, VNE_GETWD);
  }
  if (env && vnRsetenvAsync(host, env) < 0) return -1;
  int tid = ++lastTaskId;
  bill.rppid = int(getpid());
  bill.rpid = tid;
  bill.retport = ttPort;
  bill.argv = argv;
  bill.priority = 0;
  bill.options = options;
  if (sendCmdBill_(s, EXE_EXEC, &bill, nullptr, nullptr) < 0) return fail(s, vnerrno);
  u_short taskPort = 0;
  if (options & EXE_OPT_TASKPORT) {
    if ((taskPort = getTaskPort(s)) == 0) return fail(s, vnerrno ? vnerrno : VNE_EXE_PROTOCOL);
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) < 0) return fail(s, VNE_SOCKET);
  struct {
    lslibTtHdr h;
    int32_t tid;
    in_addr addr;
  } msg{{LIB_TT_RTASK, 8}, starting && syncTt ? -tid : tid, peer.sin_addr};
  static_assert(sizeof msg == 16);
  if (!linkWrite(&msg, sizeof msg)) return fail(s, VNE_MSG_IO);
  if (tid_register(tid, s, taskPort, host, options & EXE_OPT_TASKMSG) < 0)
    return fail(s, VNE_NO_MEM);
  return tid;
}

int vnRtask(const char *host, char **argv, int options) {
  std::vector<char *> copy;
  for (char **p = environ; p && *p; p++) {
    char *dup = strdup(*p);
    if (!dup) {
      for (char *c : copy) free(c);
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    copy.push_back(dup);
  }
  copy.push_back(nullptr);
  int rc = vnRtaskEnv(host, argv, options, copy.data());
  for (char *c : copy) free(c);
  return rc;
}

u_short getTaskPort(int s) {
  VNHeader hdr;
  if (expectReturnCode_(s, currentSN, &hdr) < 0) return 0;
  return htons(u_short(hdr.opCode));
}

void setRexWd_(const char *dir) {
  if (!dir)
    rexcwd_[0] = '\0';
  else
    snprintf(rexcwd_, sizeof rexcwd_, "%s", dir);
}

// ---- waits ----

namespace {

void emptyHandler(int) {}

// Waits for the task terminal process's word that a task has ended: one header on the
// link, or SIGUSR1. A link that becomes readable (the process has gone) ends the wait
// too, so the next request finds out at once.
int restartRWait(const sigset_t &callerMask) {
  if (yes(getenv("VNTT_RWAIT_SELECT"))) {
    int ready = linkReadable(-1);
    if (ready <= 0) {
      vnerrno = ready == 0 ? VNE_TIMEOUT : VNE_SELECT;
      return -1;
    }
    lslibTtHdr h;
    if (!linkRead(&h, sizeof h)) {
      vnerrno = VNE_MSG_IO;
      return -1;
    }
    return 0;
  }
  struct sigaction old {};
  bool replaced = false;
  if (sigaction(SIGUSR1, nullptr, &old) < 0 || old.sa_handler == SIG_DFL ||
      old.sa_handler == SIG_IGN) {
    struct sigaction sa {};
    sa.sa_handler = emptyHandler;
    sigfillset(&sa.sa_mask);
    replaced = sigaction(SIGUSR1, &sa, &old) == 0;
  }
  sigset_t mask = callerMask;
  sigdelset(&mask, SIGUSR1);
  int ready = linkReadable(-1, &mask);
  int err = errno;
  if (replaced) sigaction(SIGUSR1, &old, nullptr);
  if (ready < 0 && err != EINTR) {
    vnerrno = VNE_SELECT;
    return -1;
  }
  return 0;
}

} // namespace

int rwait_(int tid, int *status, int options, struct rusage *ru) {
  if (tid < 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (!ttOk_) {
    vnerrno = VNE_NO_CHILD;
    return -1;
  }
  SignalsBlocked blocked;
  for (;;) {
    struct {
      lslibTtHdr h;
      int32_t options, tid;
    } req{{LIB_TT_RWAIT, 8}, options, tid};
    if (!linkWrite(&req, sizeof req)) {
      vnerrno = VNE_MSG_IO;
      return -1;
    }
    timespec deadline = deadlineIn(replySeconds);
    lslibTtHdr h;
    do {
      if (!replyHeader(deadline, &h)) return -1;
    } while (h.opCode == CHILD_EXIT);
    if (h.opCode == NONB_RETRY && !(options & REXW_NOBLOCK)) {
      if (restartRWait(blocked.old()) < 0) return -1;
      continue;
    }
    switch (h.opCode) {
    case CHILD_OK: {
      struct {
        int32_t tid, status;
        struct rusage ru;
      } body;
      static_assert(sizeof body == TT_CHILD_OK_LEN);
      if (!linkRead(&body, sizeof body)) {
        vnerrno = VNE_MSG_IO;
        return -1;
      }
      tid_remove(body.tid);
      if (status) *status = body.status;
      if (ru) *ru = body.ru;
      return body.tid;
    }
    case NONB_RETRY:
      return 0;
    case CHILD_FAIL:
      vnerrno = VNE_NO_CHILD;
      return -1;
    default:
      vnerrno = VNE_TT_PROTOCOL;
      return -1;
    }
  }
}

int vnRwait(int *status, int options, struct rusage *ru) {
  return rwait_(0, status, options, ru);
}

int vnRwaittid(int tid, int *status, int options, struct rusage *ru) {
  return rwait_(tid, status, options, ru);
}

// ---- control requests ----

namespace {

// One request and its reply header; the reply code, or -1 with vnerrno.
int ttControl(int opCode, int len) {
  if (!ttOk_) {
    vnerrno = VNE_NO_TT;
    return -1;
  }
  SignalsBlocked blocked;
  if (!linkHeader(opCode, len)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  int ready = linkReadable(replySeconds * 1000);
  if (ready <= 0) {
    vnerrno = VNE_SELECT;
    return -1;
  }
  lslibTtHdr h;
  if (!linkRead(&h, sizeof h)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return h.opCode;
}

} // namespace

int vnDoneRex() {
  int rc = ttControl(LIB_TT_EXIT, 0);
  if (rc < 0) return -1;
  if (rc != TT_OK) {
    vnerrno = VNE_TT_PROTOCOL;
    return -1;
  }
  closeLink();
  return 0;
}

int vnStopRex() {
  int rc = ttControl(LIB_TT_SUSPEND, 0);
  if (rc < 0) return -1;
  if (rc != TT_OK) {
    vnerrno = VNE_TT_PROTOCOL;
    return -1;
  }
  return 0;
}

int lsTtSync(int ntasks) {
  if (!ttOk_) {
    vnerrno = VNE_NO_TT;
    return -1;
  }
  if (ntasks < 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  int rc = ttControl(LIB_TT_SYNC, ntasks);
  if (rc < 0) return -1;
  if (rc == SYNC_OK) return 0;
  vnerrno = rc == SYNC_FAIL ? VNE_SETSTDIN : VNE_TT_PROTOCOL;
  return -1;
}

// ---- stop handling ----

void initSigHandler(int sig) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = default_tstp_;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, sig);
  if (sigaction(sig, &sa, &old) == 0 && old.sa_handler != SIG_DFL) sigaction(sig, &old, nullptr);
}

void default_tstp_(int) {
  vnStopRex();
  kill(getpid(), SIGSTOP);
}

// ---- test seams ----

void ttAttach_(int fd, u_short port) {
  closeLink();
  lastTaskId = 0;
  rexcwd_[0] = '\0';
  if (fd < 0) return;
  cliTtfd[0] = fd;
  ttPort = port;
  ttOk_ = true;
}

void ttSetReplySeconds_(int seconds) {
  replySeconds = seconds > 0 ? seconds : 120;
}
