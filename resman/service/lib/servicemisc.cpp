// The batch daemons' shared services: the fatal exit and its messages, the ports, the
// effective user, allocation, the start-up checks, the header-only error reply, restart.
#include "daemon.h"

#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Gathers what the daemons have in common: a parameter table, the way out, port lookup, user
// switching and restart. The table behind daemonParams_ is searched by daemonParam_, and
// get_ports, initDaemon and reborn take their settings from it, so it has to be installed before
// they run. Errors with no way on go to die, which drops the master lock, logs a line for the
// code, shuts the listening socket down and exits. The debug level also steers behaviour: when it
// is set, ports have fixed fallbacks and chuser leaves the user alone.
int debug = 0;
char *daemonEnvDir_ = nullptr;
// Negative means no listening socket; die and the mail child test for that before they touch it.
int daemonListenSock_ = -1;
config_param *daemonParams_ = nullptr;

// The three ports are kept in network byte order, ready for a socket address; a reader needs ntohs
// to get the number back.
uint16_t sched_port = 0;
uint16_t jm_port = 0;
uint16_t service_port = 0;

// The search runs on to the end, so of two entries with the same name the last one wins. A null
// table gives null.
config_param *daemonParam_(const char *name) {
  config_param *found = nullptr;
  for (config_param *p = daemonParams_; p && p->paramName; ++p)
    if (strcmp(p->paramName, name) == 0) found = p;
  return found;
}

// Null can mean an unknown name or a name without a value. initDaemon needs the difference and
// calls daemonParam_ instead.
const char *daemonParamValue_(const char *name) {
  const config_param *p = daemonParam_(name);
  return p ? p->paramValue : nullptr;
}

// ---- fatal exit -------------------------------------------------------------------------

namespace {

struct DieMessage {
  int code;
  int level;
  const char *text;
};

// Each text is used as a format with the host as its single argument, so a new one needs exactly
// one %s.
constexpr DieMessage dieMessages[] = {
    {DIE_JM_FATAL, LOG_ERR, "VNJM on host %s exiting due to fatal error. See above reason."},
    {DIE_JM_NOMEM, LOG_ERR, "VNJM on host %s failed to allocate memory. Exiting."},
    {DIE_JM_RESTART, LOG_ERR, "VNJM on host %s exiting to restart."},
    {DIE_JM_SHUTDOWN, LOG_ERR, "VNJM on host %s is shutting down."},
    {DIE_SCHED_RESIGN, LOG_INFO, "VNSCHED on host %s resigned. Exiting."},
    {DIE_SCHED_RECONFIG, LOG_INFO, "VNSCHED on host %s exited for reconfiguration."},
    {DIE_SCHED_FATAL, LOG_ERR, "VNSCHED on host %s exiting due to fatal error. See above reason."},
    {DIE_SCHED_NOMEM, LOG_ERR, "VNSCHED on host %s failed to allocate memory. Exiting."},
    {DIE_SCHED_BADCONF, LOG_ERR, "VNSCHED on host %s exiting due to invalid configuration file."},
    {DIE_SERVICE_FATAL, LOG_ERR,
     "JOBWATCHD on host %s existing due to fatal error. See above reason."},
    {DIE_SERVICE_RESIGN, LOG_INFO, "JOBWATCHD on host %s resigned. Exiting."},
};
static_assert(sizeof dieMessages / sizeof dieMessages[0] == 11);

} // namespace

// The lock goes first, so that another host can take over even if logging or mailing is slow. For
// DIE_JM_NOMEM the report may itself call die with DIE_SCHED_FATAL when there is no administrator,
// and that code then becomes the exit status. The parent sees the low eight bits only: 301 arrives
// as 301 - 256 = 45.
void die(int code) {
  if (debug > 1) fprintf(stderr, "%s: signal %d\n", "die", code);
  releaseElogLock();

  char host[64] = "";
  if (gethostname(host, sizeof host) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "die", "gethostname", host);
    snprintf(host, sizeof host, "%s", "localhost");
  }
  // gethostname may leave out the terminating NUL when the name is cut to fit.
  host[sizeof host - 1] = '\0';

  const DieMessage *message = nullptr;
  for (const DieMessage &m : dieMessages)
    if (m.code == code) message = &m;
  if (message) {
    vnSysLog(message->level, message->text, host);
    if (code == DIE_JM_NOMEM)
      vnMErr(_i18n_printf("VNJM on host %s failed to allocate memory.Exiting", host));
  } else if (code >= 1 && code <= 99) {
    vnSysLog(LOG_ERR, "Daemon on host %s received signal [%s]. Exiting.", host, strsignal(code));
  } else {
    vnSysLog(LOG_ERR, "Daemon on host %s exiting due to unknown signal %d", host, code);
  }

  // shutdown acts on the socket itself, even while another process holds a copy of the descriptor;
  // a close would only drop this one.
  if (daemonListenSock_ >= 0) shutdown(daemonListenSock_, SHUT_RDWR);
  exit(code);
}

// ---- ports ------------------------------------------------------------------------------

namespace {

struct PortSpec {
  const char *param;
  int debugPort;
  const char *service;
  const char *badValue;
  uint16_t *port;
};

// A port parameter's value: a decimal number from 1 to 65535, else 0 (a larger number
// would wrap into another port).
int portNumber(const char *value) {
  if (!isint_(value)) return 0;
  long n = strtol(value, nullptr, 10);
  // 70000 cut to 16 bits would become 4464. A number too long for a long is refused too, because
  // strtol then returns the largest or smallest long.
  return n > 0 && n <= 65535 ? int(n) : 0;
}

} // namespace

// The parameter comes first, then the fixed port in debug mode, then the services database. A bad
// value is logged and leaves that port as it was, and the result is still 0. An unregistered
// service stops the loop, so later ports stay unset; the report may end the process before -1 is
// returned.
int get_ports() {
  static const char fn[] = "get_ports";
  const PortSpec specs[] = {
      {"VN_SCHED_PORT", DEBUG_SCHED_PORT, "vnsched",
       "%s: VN_SCHED_PORT %s in vn.conf must be a positive number", &sched_port},
      {"VN_JM_PORT", DEBUG_JM_PORT, "vnjm",
       "%s: VN_JM_PORT %s in vn.conf must be a positive number", &jm_port},
      {"VN_SERVICE_PORT", DEBUG_SERVICE_PORT, "jobwatchd",
       "%s: VN_SERVICE_PORT %s in vn.conf must be a positive number", &service_port},
  };
  for (const PortSpec &s : specs) {
    if (const char *value = daemonParamValue_(s.param)) {
      int n = portNumber(value);
      if (n == 0) {
        vnSysLog(LOG_ERR, s.badValue, fn, value);
        continue;
      }
      *s.port = htons(uint16_t(n));
      continue;
    }
    if (debug) {
      *s.port = htons(uint16_t(s.debugPort));
      continue;
    }
    // s_port is already in network byte order, so unlike the two cases above it takes no htons.
    const servent *sv = getservbyname(s.service, "tcp");
    if (!sv) {
      vnSysLog(LOG_ERR, "%s: %s service not registered", fn, s.service);
      vnMErr(_i18n_printf("%s: %s service not registered", fn, s.service));
      return -1;
    }
    *s.port = uint16_t(sv->s_port);
  }
  return 0;
}

// ---- effective user ---------------------------------------------------------------------

namespace {

void chuserId(uid_t uid) {
  bool ok = seteuid(uid) == 0;
  // Going back to root also sets the real uid to 0; the -1 leaves the effective uid as it is. This
  // must follow seteuid, which brings the privilege for it.
  if (ok && uid == 0) ok = setreuid(0, uid_t(-1)) == 0;
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: Failed to change to uid %d: %m", "chuserId", int(uid));
    die(DIE_SCHED_FATAL);
  }
}

} // namespace

// Returns the previous effective user, so a caller can switch back with a second call. A failed
// switch does not return: chuserId ends the daemon rather than let it run on as the wrong user.
uid_t chuser(uid_t uid) {
  const uid_t before = geteuid();
  if (debug || uid == before) return before;
  const int savedErrno = errno;
  // One ordinary user cannot become another directly. From 1001 to 1002 the way is 1001, 0, 1002,
  // which works as long as root is still the real or saved uid.
  if (before != 0 && uid != 0) chuserId(0);
  chuserId(uid);
  errno = savedErrno;
  return before;
}

// ---- allocation -------------------------------------------------------------------------

char *safeSave(const char *text) {
  char *copy = putstr_(text);
  if (!copy) {
    vnMErr(_i18n_printf("%s: %s() failed.", "safeSave", "malloc"));
    die(DIE_SCHED_NOMEM);
  }
  return copy;
}

// Logs and returns null, where safeSave ends the daemon, so the caller has to test the result.
void *myMalloc(size_t len, const char *caller) {
  void *p = malloc(len);
  if (!p) vnSysLog(LOG_ERR, "%s: failed %m %s", "myMalloc", caller ? caller : "unknown");
  return p;
}

void *myCalloc(size_t count, size_t size, const char *caller) {
  void *p = calloc(count, size);
  if (!p) vnSysLog(LOG_ERR, "%s: failed %m %s", "myCalloc", caller ? caller : "unknown");
  return p;
}

// ---- start-up ---------------------------------------------------------------------------

void initDaemon() {
  if (!daemonParamValue_("VN_CONFDIR") || !daemonParamValue_("VN_SERVERDIR") ||
      !daemonParamValue_("VN_SHAREDIR")) {
    vnSysLog(LOG_ERR, "%s: One or more of the following parameters are ndefined: %s %s %s",
             "initDaemon", "VN_CONFDIR", "VN_SERVERDIR", "VN_SHAREDIR");
    die(DIE_SCHED_FATAL);
  }
  const struct {
    const char *name;
    const char *value;
  } defaults[] = {{"VN_MAILTO", "^U"}, {"VN_MAILPROG", "/usr/lib/sendmail"}, {"VN_CRDIR", "/bin"}};
  for (const auto &d : defaults) {
    config_param *p = daemonParam_(d.name);
    // Fills entries that are in the table without a value; a name the table lacks is not added.
    // The copy puts the default on the heap like any value that is later freed.
    if (p && !p->paramValue) p->paramValue = safeSave(d.value);
  }
}

void errorBack(int chan, int replyCode, struct sockaddr_in *from) {
  static const char fn[] = "errorBack";
  char buf[2048];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(replyCode);
  io_block_(chanSock_(chan));
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  if (!xdr_encodeMsg(&xdrs, nullptr, &hdr, nullptr, 0, nullptr)) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "xdr_encodeMsg", sockAdd2Str_(from));
    xdr_destroy(&xdrs);
    return;
  }
  // XDR_GETPOS is the number of bytes encoded, so just the header leaves the 2048-byte buffer. The
  // channel stays open for the caller.
  if (chanWrite_(chan, buf, int(XDR_GETPOS(&xdrs))) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "chanWrite_", sockAdd2Str_(from));
  xdr_destroy(&xdrs);
}

// ---- restart and other rarely used helpers ----------------------------------------------

int reborn() {
  // The parent exits through die and the child turns into the new daemon. The caller sees a return
  // only when fork fails, with a negative value.
  pid_t pid = fork();
  if (pid < 0) return int(pid);
  if (pid > 0) die(DIE_JM_RESTART);

  rlimit rl{};
  const long limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                         ? long(rl.rlim_cur)
                         : sysconf(_SC_OPEN_MAX);
  // Frees what the child inherited, sockets included, so that the new program starts without them.
  // With a limit of 1024 this covers descriptors 0 to 1023.
  if (limit > 0) close_range(0, unsigned(limit - 1), 0);
  // Gives the parent, which is on its way through die, time to exit before the new daemon starts.
  millisleep_(3000);

  std::string path = getDaemonPath_("/vnjm", daemonParamValue_("VN_SERVERDIR"));
  std::string level = "-" + std::to_string(debug);
  // The vector holds pointers into path and level, so both strings must stay unchanged until
  // execve.
  std::vector<char *> argv = {path.data()};
  if (debug) argv.push_back(level.data());
  if (daemonEnvDir_) {
    argv.push_back(const_cast<char *>("-d"));
    argv.push_back(daemonEnvDir_);
  }
  argv.push_back(nullptr);
  sigset_t none;
  // A signal mask survives execve, and a signal blocked here would stay blocked in the new daemon.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path.c_str(), argv.data(), environ);
  vnSysLog(LOG_ERR, "Failed to restart VNJM: %m");
  vnMpErr("Failed to restart VNJM");
  exit(-1);
}

// Moves a whole ring onto a head kept by this function, by relinking its two ends, so the cost
// does not grow with the entries and their order stays. The given head is left empty. What an
// earlier call had put on the kept head is dropped without being freed, so callers must be done
// with it. Null means the head could not be made, and the given ring is then unchanged.
listEntry *tmpListHeader(listEntry *head) {
  static listEntry *tmp = nullptr;
  if (!tmp && !(tmp = mkListHeader())) return nullptr;
  tmp->forw = tmp->back = tmp;
  if (head->forw != head) {
    tmp->forw = head->forw;
    tmp->back = head->back;
    head->forw->back = tmp;
    head->back->forw = tmp;
    head->forw = head->back = head;
  }
  return tmp;
}

void hang_me() {
  // Ends when the counter wraps to 0 after about four billion rounds; an attached debugger can
  // leave sooner by setting it to its largest value.
  for (unsigned counter = 1; counter != 0; ++counter) {
    vnSysLog(LOG_ERR, "%s: attachme ... %d", "hang_me", int(counter));
    millisleep_(2000);
  }
}
