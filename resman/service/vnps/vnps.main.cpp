// vnps.main.cpp: start-up of the process information service and its loop, which
// rescans on a timer and on refresh requests and stops when its parent is gone.
#include "vnps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// The order must match psParamIndex, because param() looks values up by position. Values stay null
// until initenv_ has run, and the null pair takes the extra slot at the end.
config_param psParams[PS_PARAM_COUNT + 1] = {
    {"VN_LS_DEBUG", nullptr},    {"VN_LOGDIR", nullptr},
    {"VN_DEBUG_PS", nullptr},    {"VN_LOG_MASK", nullptr},
    {"VN_TIME_PS", nullptr},     {"VN_PS_SLEEPTIME", nullptr},
    {"VN_PS_INFODIR", nullptr},  {"VN_PS_NPROC", nullptr},
    {"VN_PS_TRACE", nullptr},    {"VN_PS_UPDATE_INTERVAL", nullptr},
    {"VN_SERVERDIR", nullptr},   {"ENABLE_CONTAINER_RUSAGE", nullptr},
    {"VN_PS_GPU_ROOT", nullptr}, {"VN_PS_GPU_CACHE", nullptr},
    {nullptr, nullptr},
};

vnpsSettings psSettings;
int psPort_ = -1;
volatile sig_atomic_t gothup = 0;

namespace {

// Seconds a client has to send its header: one silent client must not stop the loop.
constexpr int PS_CLIENT_TIMEOUT = 10;

// Set by vnpsMain before doServ runs. Left at 0 it matches no real parent, and the loop would end
// after its first scan.
pid_t parentPid = 0;

// Setting a flag is all that may be done here, since the signal can interrupt any code; doServ
// closes the socket itself.
void hup(int) {
  gothup = 1;
}

const char *param(int i) {
  return psParams[i].paramValue;
}

int elapsedMs(const timeval &from) {
  timeval to;
  gettimeofday(&to, nullptr);
  // The microsecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
  return static_cast<int>((to.tv_sec - from.tv_sec) * 1000 + (to.tv_usec - from.tv_usec) * 0.001);
}

// A seconds value of the list: its default when unset, and with a log line when negative.
int seconds(int index, const char *fmt, int fallback) {
  const char *v = param(index);
  if (!v) return fallback;
  int n = atoi(v);
  if (n < 0) {
    vnSysLog(LOG_ERR, fmt, "main", v, fallback);
    return fallback;
  }
  return n;
}

void updateProcs() {
  vnSysLog(LOG_DEBUG1, "%s: updating VNPS process table.", "updateProcs");
  timeval start;
  gettimeofday(&start, nullptr);
  scan_procs();
  if (timinglevel > 0) vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "updateProcs", elapsedMs(start));
}

void updateContainers() {
  vnSysLog(LOG_DEBUG1, "%s: updating VNPS containers table.", "updateContainers");
  timeval start;
  gettimeofday(&start, nullptr);
  const char *serverDir = psSettings.serverDir.empty() ? nullptr : psSettings.serverDir.c_str();
  const char *path = getDaemonPath_("/boxgauge", serverDir);
  // The parent does not wait, so the time logged below covers starting the collector and not its
  // run.
  if (fork() == 0) {
    // An ignored SIGCHLD is inherited through exec and would keep the shell from waiting for its
    // own children.
    signal(SIGCHLD, SIG_DFL);
    // The path goes to the shell as an argument, so no character of it is interpreted.
    execl("/bin/sh", "sh", "-c", "\"$0\"", path, static_cast<char *>(nullptr));
    vnSysLog(LOG_ERR, "    %s: system() failed for %s %m", "updateContainers", path);
    // Reached only when execl fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(0);
  }
  if (timinglevel > 0) vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "updateContainers", elapsedMs(start));
}

bool parentGone() {
  // A parent that died leaves this process to init or to a subreaper, whose id differs.
  const pid_t ppid = getppid();
  // Signal 0 only probes whether the process exists. Only ESRCH counts as gone, because a refusal
  // for lack of permission proves that the parent is alive.
  return ppid <= 1 || ppid != parentPid || (kill(ppid, 0) != 0 && errno == ESRCH);
}

void serveRequest(int listenSock) {
  int conn = b_accept_(listenSock, nullptr, nullptr);
  if (conn < 0) {
    vnSysLog(LOG_ERR, "%s: accept() failed %m.", "doServ");
    return;
  }
  // The rescan below may start child processes; an inherited copy of the connection would keep it
  // open for the client after the close here.
  fcntl(conn, F_SETFD, FD_CLOEXEC);
  timeval limit{PS_CLIENT_TIMEOUT, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[VN_HDR_LEN * 4];
  VNHeader hdr{};
  int cc = lsRecvMsg_(conn, buf, sizeof buf, &hdr, nullptr, nullptr, b_read_fix);
  if (cc < 0) {
    close(conn);
    vnSysLog(LOG_ERR, "%s: lsRecvMsg_() failed, cc %d: %M", "doServ", cc);
    return;
  }
  vnSysLog(LOG_DEBUG, "%s: got opCode %d PGID %d updating now.", "doServ", hdr.opCode,
           hdr.reserved);
  // The reply goes out only after the rescan, so a client that has received it can read the new
  // file. The header is sent back as the answer.
  psUpdate();
  if (writeEncodeHdr_(conn, &hdr, b_write_fix) < 0)
    vnSysLog(LOG_ERR, "%s: write() failed %m.", "doServ");
  close(conn);
}

// Options into debug and the configuration directory; -1 after -V or a bad option,
// with the exit status in *status.
int readOptions(int argc, char **argv, bool &debugGiven, const char *&confDir, int &status) {
  // getopt's own message is turned off because the default case prints one.
  opterr = 0;
  for (int c; (c = getopt(argc, argv, "12d:DV")) != -1;) {
    switch (c) {
    case '1':
    case '2':
      debug = c - '0';
      debugGiven = true;
      break;
    case 'd':
      confDir = optarg;
      break;
    case 'D':
      break;
    case 'V':
      fprintf(stderr, "%s\n", VN_BANNER);
      status = 0;
      return -1;
    default:
      fprintf(stderr, "Invalid option.\n");
      status = 255;
      return -1;
    }
  }
  return 0;
}

// Needs the parameter list filled by initenv_, and an open log for the complaints about bad
// values.
void applySettings(const char *host) {
  psSettings.sleepTime =
      seconds(PS_SLEEPTIME, "%s: VN_PS_SLEEPTIME value %s must be a positive integer, set to %d",
              PS_DEFAULT_SLEEPTIME);
  psSettings.updateInterval =
      seconds(PS_UPDATE_INTERVAL,
              "%s: VN_PS_UPDATE_INTERVAL value %s must be a positive integer, set to %d",
              PS_DEFAULT_INTERVAL);
  const char *c = param(PS_CONTAINER_RUSAGE);
  psSettings.containerUsage = c && strcasecmp(c, "y") == 0;
  psSettings.serverDir = param(PS_SERVERDIR) ? param(PS_SERVERDIR) : "";
  psSettings.gpuRoot = param(PS_GPU_ROOT) ? param(PS_GPU_ROOT) : "";
  // An empty value counts as unset here, so the default cache path stays.
  if (param(PS_GPU_CACHE) && *param(PS_GPU_CACHE)) psSettings.gpuCache = param(PS_GPU_CACHE);
  char name[PATH_MAX];
  if (const char *dir = param(PS_INFODIR))
    snprintf(name, sizeof name, VN_PS_FILE_FMT, dir, host);
  else
    snprintf(name, sizeof name, VN_PS_FILE_TMP_FMT, host);
  psSettings.infoFile = name;
}

} // namespace

void psUpdate() {
  updateProcs();
  if (psSettings.containerUsage) updateContainers();
}

int doServ() {
  umask(022);
  int sock = TcpCreate_(1, 0);
  if (sock < 0) {
    vnSysLog(LOG_ERR, "%s: TcpCreate_() failed: %m.", "doServ");
    return -1;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: getsockname() failed: %m.", "doServ");
    close(sock);
    return -1;
  }
  psPort_ = ntohs(addr.sin_port);
  psUpdate();
  time_t next = time(nullptr) + psSettings.updateInterval;
  for (;;) {
    if (parentGone()) {
      vnSysLog(LOG_INFO, "%s: VNPS exiting.", "doServ");
      close(sock);
      return 0;
    }
    if (gothup) {
      close(sock);
      return 0;
    }
    const time_t now = time(nullptr);
    if (now >= next) {
      psUpdate();
      next = now + psSettings.updateInterval;
    }
    pollfd p{sock, POLLIN, 0};
    // The sleep time also limits how late a timed scan can be: with the defaults of 3 and 30 the
    // loop wakes every 3 s and rescans on the first pass at or after 30 s.
    int rc = poll(&p, 1, std::min(psSettings.sleepTime, VN_MAX_TIMEOUT_SECONDS) * 1000);
    if (rc < 0) {
      vnSysLog(LOG_ERR, "%s: select() failed: %m", "doServ");
      // A stop signal makes poll fail with EINTR, so going back to the top lets the loop see
      // gothup without sitting out the timeout.
      continue;
    }
    if (rc > 0 && (p.revents & POLLIN)) {
      serveRequest(sock);
      // The interval starts over after a request: with a scan due at 130 and a request finished at
      // 120, the next is due at 150 by default. The clock is read again because serving can take
      // seconds.
      next = time(nullptr) + psSettings.updateInterval;
    }
  }
}

int vnpsMain(int argc, char **argv) {
  saveDaemonDir_(argv[0]);
  // Taken early so that a parent that dies during the rest of start-up shows up as a changed id in
  // parentGone.
  parentPid = getppid();
  bool debugGiven = false;
  const char *confDir = nullptr;
  int status = 0;
  if (readOptions(argc, argv, debugGiven, confDir, status) < 0) return status;
  const char *envDir = getenv("VN_ENVDIR");
  // A configuration directory named by VN_ENVDIR without a vn.conf is said at once.
  if (!confDir && envDir && *envDir)
    if (const char *why = vnNoConfiguration()) {
      fprintf(stderr, "vnps: %s\n", why);
      return 255;
    }
  // The -d option wins over VN_ENVDIR, and an empty VN_ENVDIR counts as unset.
  if (!confDir) confDir = envDir && *envDir ? envDir : "/etc";

  if (initenv_(psParams, confDir) < 0) {
    // The environment is asked first because a failed initenv_ may have left the list without a
    // log directory.
    const char *logDir = getenv("VN_LOGDIR") ? getenv("VN_LOGDIR") : param(PS_LOGDIR);
    vnOpenLog("vnps", logDir, debug == 2, param(PS_LOG_MASK));
    vnSysLog(LOG_ERR, "%s: initenv_() failed %s.", "main", confDir);
    return 255;
  }
  if (!debugGiven && param(PS_LS_DEBUG)) {
    // Options -1 and -2 take precedence over the parameter. A value that is not a positive number
    // still turns debugging on: "yes" reads as 0 and becomes 1.
    debug = atoi(param(PS_LS_DEBUG));
    if (debug <= 0) debug = 1;
  }
  getLogClass_(param(PS_TRACE) ? param(PS_TRACE) : param(PS_DEBUG_PS), param(PS_TIME_PS));
  if (debug == 2)
    vnOpenLog("vnps", param(PS_LOGDIR), 1, "LOG_DEBUG");
  else
    vnOpenLog("vnps", param(PS_LOGDIR), 0, param(PS_LOG_MASK));

  const char *host = vnGetHostName();
  if (!host) {
    // A file under no host name is one that no reader looks for.
    vnSysLog(LOG_ERR, "%s: cannot get the official name of the local host: %M.", "main");
    return 255;
  }
  applySettings(host);
  vnSysLog(LOG_INFO, "main: Daemon VNPS started on host %s.", host);

  Signal_(SIGHUP, hup);
  Signal_(SIGTERM, hup);
  Signal_(SIGINT, hup);
  // Ignoring SIGCHLD lets the kernel discard finished children, so the collectors, which nobody
  // waits for, leave no zombies.
  signal(SIGCHLD, SIG_IGN);
  // A client that leaves before its reply must not end the daemon.
  signal(SIGPIPE, SIG_IGN);
  return doServ() < 0 ? 255 : 0;
}
