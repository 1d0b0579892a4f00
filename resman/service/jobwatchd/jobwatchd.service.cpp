// jobwatchd.service.cpp: the job information service's process: the command line, the
// start-up order with its exit codes, the main loop and its timers, signals, the exit and
// the restart by re-execution.
#include "jobwatchd.h"
#include "daemon.h"
#include "libs.comm.h"
#include "list.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

// mainLoop sets this once at the top of each pass, so readers within a pass share one time.
time_t jwNow_ = 0;

// The table ends at the null name. startUp hands it to initenv_ and then publishes it through
// daemonParams_. A parameter without a row here has no slot to receive its value.
config_param daemonParams[] = {{"VN_DEBUG", nullptr},
                               {"VN_CONFDIR", nullptr},
                               {"VN_SERVERDIR", nullptr},
                               {"VN_LOGDIR", nullptr},
                               {"VN_SHAREDIR", nullptr},
                               {"VN_MAILTO", nullptr},
                               {"VN_MAILPROG", nullptr},
                               {"VN_JM_PORT", nullptr},
                               {"VN_SCHED_PORT", nullptr},
                               {"VN_ID_PORT", nullptr},
                               {"VN_AUTH", nullptr},
                               {"VN_CRDIR", nullptr},
                               {"VN_USE_HOSTEQUIV", nullptr},
                               {"VN_ROOT_REX", nullptr},
                               {"VN_DEBUG_SCHED", nullptr},
                               {"VN_DEBUG_JM", nullptr},
                               {"VN_TIME_SCHED", nullptr},
                               {"VN_TIME_JM", nullptr},
                               {"VN_SIGSTOP", nullptr},
                               {"VN_LOG_MASK", nullptr},
                               {"VN_BINDIR", nullptr},
                               {"VN_SCHED_CONNTIMEOUT", nullptr},
                               {"VN_JM_CONNTIMEOUT", nullptr},
                               {"VN_CONFDIR", nullptr},
                               {"VN_SCHED_MAILREPLAY", nullptr},
                               {"VN_SCHED_MIGTOPEND", nullptr},
                               {"VN_JM_READTIMEOUT", nullptr},
                               {"VN_SCHED_BLOCK_SEND", nullptr},
                               {"VN_GETPWNAM_RETRY", nullptr},
                               {"VN_MEMLIMIT_ENFORCE", nullptr},
                               {"VN_BSUBI_OLD", nullptr},
                               {"VN_STOP_IGNORE_IT", nullptr},
                               {"VN_HJOB_PER_SESSION", nullptr},
                               {"VN_AUTH_DAEMONS", nullptr},
                               {"VN_REQUEUE_HOLD", nullptr},
                               {"VN_SMTP_SERVER", nullptr},
                               {"VN_MAILSERVER", nullptr},
                               {"VN_MAILSIZE_LIMIT", nullptr},
                               {"VN_REQUEUE_TO_BOTTOM", nullptr},
                               {"VN_ARRAY_SCHED_ORDER", nullptr},
                               {"VN_LIBDIR", nullptr},
                               {"VN_QPOST_EXEC_ENFORCE", nullptr},
                               {"VN_MIG2PEND", nullptr},
                               {"VN_UTMP", nullptr},
                               {"VN_JOB_CPULIMIT", nullptr},
                               {"VN_RENICE_NEVER_AT_RESTART", nullptr},
                               {"VN_MLS_LOG", nullptr},
                               {"VN_JOB_MEMLIMIT", nullptr},
                               {"VN_MOD_ALL_JOBS", nullptr},
                               {"VN_SET_TMPDIR", nullptr},
                               {"VN_PTILE_PACK", nullptr},
                               {"VN_JM_FINISH_SLEEP", nullptr},
                               {"VN_VIRTUAL_SLOT", nullptr},
                               {"VN_STDOUT_DIRECT", nullptr},
                               {"SCHED_DONT_FORK", nullptr},
                               {"VNLS_NO_MIGRANT_HOSTS", nullptr},
                               {"JM_BIND_CPU", nullptr},
                               {"SCHED_MAX_JOBS_SCHED", nullptr},
                               {"SCHED_NO_QSORT_JOBS", nullptr},
                               {"VNLS_ACCEPT_FLOAT_CLIENT", nullptr},
                               {"SCHED_SWITCH_NOFORK", nullptr},
                               {"SCHED_SIMULATION", nullptr},
                               {"VN_ENV_PREFIX", nullptr},
                               {"VN_SERVICE_PORT", nullptr},
                               {"NO_USER_VJOBS", nullptr},
                               {"VN_SIMULATE_NUMA", nullptr},
                               {nullptr, nullptr}};
// 66 rows plus the null terminator; adding or removing a row means changing the 66 too.
static_assert(sizeof daemonParams / sizeof daemonParams[0] == 66 + 1);

namespace {

const char fn[] = "main";
const char version[] = "TrevaneZEL 10.25.0.260, Jun 28 2026\n";
constexpr int MASTER_CHECK_SECONDS = 5;
constexpr int MASTER_RETRIES = 3;
constexpr int MASTER_RETRY_MS = 6000;
constexpr int IDLE_SLEEP_US = 10000;
constexpr int LISTEN_BACKLOG = 1024;

char *envDir = nullptr;
// A channel index, not a descriptor: mainLoop uses it to index the array chanPoll returns, and
// chanSock_ turns it into the socket. It is -1 until initService opens the listener.
int listenChan = -1;
// The signal that ends the service, noted by the handler and acted on by the loop: the
// logger and exit are not safe inside a handler.
volatile sig_atomic_t termSignal = 0;
volatile sig_atomic_t childEnded = 0;

const char *param(const char *name) {
  return daemonParamValue_(name);
}

void usage(const char *prog) {
  fprintf(stderr, "%s: %s [-h] [-V] [-d env_dir] [-2]\n", "main", prog);
  fprintf(stderr, "Invalid option.\n");
  exit(255);
}

// If both signals arrive before the loop looks, the handler that ran last decides which one is
// reported.
void terminate_handler(int sig) {
  termSignal = sig;
}

void serviceChildHandler(int) {
  childEnded = 1;
}

// Reaps the batch children and the mail programs; the library waits for its own.
void reapChildren() {
  // Cleared before the scan, not after it: a SIGCHLD that arrives during the scan stays pending,
  // is delivered when the old mask returns and sets the flag again, so the next checkSignals scans
  // once more. Clearing it at the end could lose that child.
  childEnded = 0;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);
  std::vector<pid_t> &kids = jwChildren_();
  for (auto it = kids.begin(); it != kids.end();) {
    // WNOHANG gives 0 for a child still running, which stays in the list. Its pid (now reaped) or
    // -1 (no such child to wait for) both drop the entry. Waiting by pid, not for any child,
    // leaves the library's own children for the library to collect.
    if (waitpid(*it, nullptr, WNOHANG) != 0)
      it = kids.erase(it);
    else
      ++it;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Runs from the loop, not in the handler. The exit code is the signal's number, so SIGTERM ends
// the process with 15.
[[noreturn]] void endOnSignal(int sig) {
  vnSysLog(LOG_INFO, "%s: Got signal %s; existing...", "terminate_handler",
           sig == SIGTERM ? "SIGTERM" : "SIGINT");
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  exit(sig);
}

// Termination comes first, so once a terminating signal is noted no more children are reaped.
void checkSignals() {
  if (termSignal) endOnSignal(termSignal);
  if (childEnded) reapChildren();
}

// The port comes in network byte order and ntohs turns it back: on a little-endian machine port
// 8000 (0x1F40) is held as 0x401F. Passing a host-order number would bind the wrong port.
int init_ServSock(uint16_t port) {
  const int ch = chanServSocket_(SOCK_STREAM, ntohs(port), LISTEN_BACKLOG, CHAN_OP_SOREUSE);
  if (ch < 0) {
    vnSysLog(LOG_ERR, "%s: chanServSocket_() failed to get socket %m", "init_ServSock");
    return -1;
  }
  return ch;
}

// The master host, asked again (6 s apart, three more times) while the asking times out.
const char *askMaster() {
  const char *master = vnGetMasterName();
  // Only a timeout is retried; another error returns null at once. The sleeps can add up to 18 s,
  // and as checkMaster calls this from the main loop, no client is served and no signal acted on
  // in that time.
  for (int i = 0; !master && vnerrno == VNE_TIMEOUT && i < MASTER_RETRIES; i++) {
    millisleep_(MASTER_RETRY_MS);
    master = vnGetMasterName();
  }
  return master;
}

void readOptions(int argc, char **argv, int &timing) {
  opterr = 0;
  int opt;
  // The 'd' has no colon, so getopt does not take its directory; the case below picks up the next
  // word and steps optind past it. With -d as the last word envDir stays null and startUp falls
  // back to VN_ENVDIR. -h has no case of its own and ends in usage.
  while ((opt = getopt(argc, argv, "hVd2t:")) != -1) {
    switch (opt) {
    case '2':
      debug = 2;
      break;
    case 'V':
      fputs(version, stderr);
      exit(255);
    case 'd':
      // The directory is the next word, when there is one.
      if (optind < argc) envDir = argv[optind++];
      break;
    case 't':
      timing = atoi(optarg);
      break;
    default:
      usage(argv[0]);
    }
  }
}

// A level from the command line wins. Otherwise an integer VN_DEBUG of 1 or 2 is used as it is and
// another integer, such as 7, becomes 1; a missing or non-numeric value leaves 0, the normal
// daemon mode.
void setDebugLevel() {
  if (debug != 0) return;
  const char *value = param("VN_DEBUG");
  if (!value || !isint_(value)) return;
  const int level = atoi(value);
  debug = level == 1 || level == 2 ? level : 1;
}

// Depends on debug, so startUp calls it after setDebugLevel; level 2 overrides the configured mask
// with LOG_DEBUG.
void openLog() {
  vnOpenLog("jobwatchd", param("VN_LOGDIR"), debug == 2 ? 1 : 0,
            debug == 2 ? "LOG_DEBUG" : param("VN_LOG_MASK"));
}

void initSignals() {
  Signal_(SIGTERM, terminate_handler);
  Signal_(SIGINT, terminate_handler);
  Signal_(SIGCHLD, serviceChildHandler);
  Signal_(SIGALRM, SIG_IGN);
  Signal_(SIGHUP, SIG_IGN);
  // With SIGPIPE ignored, writing to a client that has hung up fails with EPIPE instead of killing
  // the service.
  Signal_(SIGPIPE, SIG_IGN);
  // The terminal's stop signals are ignored only in normal mode, so that a debug run can still be
  // suspended from its terminal.
  if (debug == 0) {
    Signal_(SIGTTOU, SIG_IGN);
    Signal_(SIGTTIN, SIG_IGN);
    Signal_(SIGTSTP, SIG_IGN);
  }
}

// Returns only when everything succeeded. Errors leave with the fatal code, and a service switched
// off by its settings leaves with the resign code.
void initService() {
  static const char fn[] = "initService";
  initSignals();
  initDataStruct();
  if (chanInit_() < 0) {
    vnSysLog(LOG_ERR, "%s: chanInit() failed... %M", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  clientList = listCreate("client list");
  // Has to come before init_ServSock, which binds service_port.
  if (get_ports() < 0) jobwatchdExit(DIE_SERVICE_FATAL);
  listenChan = init_ServSock(service_port);
  if (listenChan < 0) {
    vnSysLog(LOG_ERR, "%s: Cannot get service socket... %M", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  daemonListenSock_ = chanSock_(listenChan);
  if (!vnGetClusterName()) {
    vnSysLog(LOG_ERR, "%s: vnGetClusterName() failed %M", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  vnInfo *info = vnGetInfo();
  if (!info) {
    vnSysLog(LOG_ERR, "%s: vnGetInfo() failed %M", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  jobwatchdLsInfo_ = info;
  initParse(info);
  const jobwatchdConf *conf = jobwatchd_readconf(0);
  if (!conf) {
    vnSysLog(LOG_ERR, "%s: jobwatchd.yaml read error", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  // A missing setting counts as disabled, and so does one starting with n or N, such as "no".
  // Other values enable the service.
  if (!conf->jobwatchd_enabled || conf->jobwatchd_enabled[0] == 'n' ||
      conf->jobwatchd_enabled[0] == 'N') {
    vnSysLog(LOG_ERR, "%s: jobwatchd is disabled according to jobwatchd.yaml", fn);
    jobwatchdExit(DIE_SERVICE_RESIGN);
  }
  jobwatchdManagersFromConf_();
}

void startUp(int argc, char **argv, int &timing) {
  saveDaemonDir_(argv[0]);
  readOptions(argc, argv, timing);
  // The -d directory wins over VN_ENVDIR, which wins over the built-in path.
  const char *dir = envDir ? envDir : getenv("VN_ENVDIR");
  if (!dir) dir = "/opt/trevanehq/etc";
  if (initenv_(daemonParams, dir) < 0) {
    // The normal openLog comes further down, so this path opens the log itself to be able to
    // report the failure.
    openLog();
    vnSysLog(LOG_ERR, "%s initenv() failed", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  daemonParams_ = daemonParams;
  daemonEnvDir_ = envDir;
  setDebugLevel();
  // Must stay ahead of openLog, or it would close the descriptor of a log file just opened.
  if (debug <= 1) closeAllBut_({});
  logclass = getLogClass_(param("VN_DEBUG_SCHED"), param("VN_TIME_SCHED"));
  openLog();
  if (logclass) vnSysLog(LOG_DEBUG, "%s: logclass=%x", fn, logclass);
  const char *ct = param("VN_SCHED_CONNTIMEOUT");
  _vnConnTimeout = ct && isint_(ct) ? atoi(ct) : 5;
  initDaemon();
  // Root is required only at debug 0, which lets an ordinary user run the service with -2.
  if (debug == 0 && getuid() != 0) {
    vnSysLog(LOG_ERR, "%s: Real uid is %d, not root", fn, int(getuid()));
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  if (debug == 0 && geteuid() != 0) {
    vnSysLog(LOG_ERR, "%s: Effective uid is %d, not root", fn, int(geteuid()));
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  const char *masterName = askMaster();
  if (!masterName) {
    vnSysLog(LOG_ERR, "%s: Failed to contact VNLS: %M; quit master", fn);
    jobwatchdExit(DIE_SERVICE_RESIGN);
  }
  // Copied because the pointer belongs to the library and further library calls follow before the
  // comparison.
  const std::string master = masterName;
  const char *local = vnGetHostName();
  if (!local) {
    vnSysLog(LOG_ERR, "%s: Weird vnGetHostName() failed...%M", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  const std::string me = local;
  if (!equalHost_(master.c_str(), me.c_str())) {
    vnSysLog(LOG_ERR, "%s: Local host is not master %s", fn, master.c_str());
    jobwatchdExit(DIE_SERVICE_RESIGN);
  }
  if (!Gethostbyname_(me.c_str())) {
    vnSysLog(LOG_ERR, "%s: cannot resolve my own name %s", fn, me.c_str());
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  umask(022);
  // The checks above run before the process detaches, so their exit codes come from the process
  // that was started.
  if (debug <= 1) daemonize_();
  vnSysLog(LOG_INFO, "%s: %s is started", fn, "jobwatchd");
  // Overwrites an inherited value, and stays in environ, so serviceRestart passes it to the new
  // program as well.
  setenv("VN_NTRIES", "1", 1);
  if (vnInitService("jobwatchd") < 0) {
    vnSysLog(LOG_ERR, "%s vnInitService() failed", fn);
    jobwatchdExit(DIE_SERVICE_FATAL);
  }
  initService();
}

// Rebuilds the job table in order: vn.data, the older stream file, then the current stream.
// Failing on the first or last is fatal, while the result of vn.stream.1 is ignored, so it may be
// absent. lastSync goes back to the caller so that the loop counts its first interval from this
// sync.
void replayAndSync(int timing, time_t &lastSync) {
  if (readVnDataFile("vn.data") < 0) jobwatchdExit(DIE_SERVICE_FATAL);
  readVnDataFile("stream/vn.stream.1");
  if (readStream() < 0) jobwatchdExit(DIE_SERVICE_FATAL);
  vnSysLog(LOG_INFO, "%s: Finished reading stream", fn);
  lastSync = time(nullptr);
  if (syncJobInfo(lastSync) == JW_EXIT_NO_VNLS) jobwatchdExit(DIE_SERVICE_FATAL);
  const jobwatchdConf *conf = jobwatchdSettings_();
  // A positive -t wins over the settings file; -t 0 counts as not given.
  if (timing > 0)
    timinglevel = timing;
  else if (conf && conf->timinglevel > 0)
    timinglevel = conf->timinglevel;
  vnSysLog(LOG_INFO, "%s: Total %d jobs in the system. The service is ready.", fn, total_jobs());
}

// Returns only while this host is still the master. Failing to learn either name also resigns, so
// the service does not go on without knowing.
void checkMaster() {
  const char *master = askMaster();
  if (!master) {
    vnSysLog(LOG_ERR, "%s: Unable to contact VNLS: %M; quit jobwatchd", fn);
    jobwatchdExit(DIE_SERVICE_RESIGN);
  }
  const std::string m = master;
  const char *local = vnGetHostName();
  if (!local) {
    vnSysLog(LOG_ERR, "%s: Weird vnGetHostName() failed...%M", fn);
    jobwatchdExit(DIE_SERVICE_RESIGN);
  }
  if (!equalHost_(m.c_str(), local)) jobwatchdExit(DIE_SERVICE_RESIGN);
}

// A zero timeout makes this a question, not a wait; without it the accept loop could go into
// acceptConnection with nobody queued.
bool listenerHasMore() {
  pollfd p{chanSock_(listenChan), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

[[noreturn]] void mainLoop(time_t lastSync) {
  // Zero makes the master check and the clean-up due in the first pass. In the tests the ready
  // line reports 9 jobs; that first clean-up removes the two finished in 2023, and without the
  // array head a client gets 6.
  time_t lastMaster = 0, lastClean = 0;
  int pendingSleep = 0;
  for (;;) {
    checkSignals();
    jwNow_ = time(nullptr);
    const time_t now = jwNow_;
    // Fetched anew each pass and may be null, in which case the default intervals apply.
    const jobwatchdConf *conf = jobwatchdSettings_();
    if (now - lastMaster >= MASTER_CHECK_SECONDS) {
      checkMaster();
      lastMaster = now;
    }
    const int cleanEvery = conf ? conf->jobclean_interval : JW_DEFAULT_JOBCLEAN_INTERVAL;
    if (now - lastClean >= cleanEvery) {
      const auto t0 = std::chrono::steady_clock::now();
      cleanFinishedJobs(now);
      if (timinglevel > 0)
        vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "cleanFinishedJobs",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count()));
      lastClean = now;
    }
    const int syncEvery = conf ? conf->jobinfo_interval : JW_DEFAULT_JOBINFO_INTERVAL;
    if (now - lastSync >= syncEvery) {
      if (syncJobInfo(now) == JW_EXIT_NO_VNLS) jobwatchdExit(DIE_SERVICE_FATAL);
      lastSync = now;
    }
    // An idle pass sets this sleep for the next one: 10 ms before polling again. After a pass with
    // work it is 0, so a busy service polls without delay. chanPoll itself does not wait, as its
    // timeout is zero.
    if (pendingSleep > 0) usleep(useconds_t(pendingSleep));
    // A signal cuts usleep short; checking again here acts on it before more work starts.
    checkSignals();
    // New events are read before clients are served. Unlike in replayAndSync, a failure here does
    // not end the service.
    readStream();
    chanData *chans = nullptr;
    struct timeval zero = {0, 0};
    const int ready = chanPoll(&chans, &zero);
    if (ready < 0) {
      // EINTR only means a signal arrived, and checkSignals deals with it at the top of the next
      // pass.
      if (errno != EINTR) vnSysLog(LOG_ERR, "%s: poll() failed %m", fn);
      continue;
    }
    if (ready == 0) {
      pendingSleep = IDLE_SLEEP_US;
      continue;
    }
    if (chans[listenChan].revents & CHAN_EV_READ) {
      // Taken once for the whole burst of connections accepted below, not for each of them.
      if (timinglevel > 0) gettimeofday(&jwAcceptTime_, nullptr);
      // Empties the queue of waiting connections in one pass, so that clientIO can find many
      // requests together; the batch test relies on this with its 25 connections.
      do acceptConnection(listenChan);
      while (listenerHasMore());
    }
    clientIO(listenChan);
    pendingSleep = 0;
  }
}

} // namespace

// Code that starts a child has to add its pid here, since reapChildren waits only for listed ones
// and others would remain zombies.
std::vector<pid_t> &jwChildren_() {
  static std::vector<pid_t> kids;
  return kids;
}

// Leaves 0, 1 and 2 open as well as those in keep. With a limit of 1024 it runs from 1023 down to
// 3; closing a number that is not open fails harmlessly. If sysconf gives no limit, 1024 is
// assumed.
void closeAllBut_(const std::vector<int> &keep) {
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = (max > 0 ? max : 1024) - 1; fd > 2; fd--)
    if (std::find(keep.begin(), keep.end(), int(fd)) == keep.end()) close(int(fd));
}

void jobwatchdManagersFromConf_() {
  static std::vector<std::string> names;
  static std::vector<char *> pointers;
  names.clear();
  pointers.clear();
  const vornConf *conf = jobwatchdVornConf_;
  for (int i = 0; conf && conf->cluster.admins && i < conf->cluster.admins_count; i++)
    if (conf->cluster.admins[i]) names.emplace_back(conf->cluster.admins[i]);
  // The pointers are taken only after names has stopped growing, because growth moves the strings
  // and would leave earlier pointers dangling. Both vectors are static since vnManagers points
  // into them; another call makes pointers kept from the previous one invalid.
  for (std::string &n : names) pointers.push_back(n.data());
  vnManagers = pointers.empty() ? nullptr : pointers.data();
  nManagers = int(pointers.size());
  // The first administrator receives the service's error reports.
  vnManager = pointers.empty() ? nullptr : pointers[0];
}

// The system keeps only the low 8 bits of an exit code: the resign code 302 reaches the parent as
// 46, which is why the tests mask it.
void jobwatchdExit(int code) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  die(code);
}

// The old process ends with the resign code and the forked child becomes the new service, under a
// new pid. If fork fails, it returns and the running service carries on.
void serviceRestart() {
  const pid_t pid = fork();
  if (pid < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "serviceRestart", "fork");
    return;
  }
  if (pid > 0) die(DIE_SERVICE_RESIGN);
  // This also closes the child's copy of the listening socket, which would otherwise keep the port
  // occupied. At debug 2 standard error stays open, so the new program logs to the same place.
  for (int fd = 0; fd < 256; fd++)
    if (fd != 2 || debug != 2) close(fd);
  // Gives the old process time to end and release the port before the new one binds it.
  millisleep_(2000);
  const char *path = getDaemonPath_("/jobwatchd", param("VN_SERVERDIR"));
  std::vector<std::string> words{path};
  if (debug != 0) words.push_back("-" + std::to_string(debug));
  if (envDir) {
    words.push_back("-d");
    words.push_back(envDir);
  }
  std::vector<char *> argv;
  // As with the administrators, the pointers are taken once words is complete.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A blocked signal mask survives execve, so without this reset the new program could start with
  // SIGTERM or SIGCHLD blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv.data(), environ);
  // Reached only when execve fails. The old process has already been told to end, so the
  // administrator is notified as well as the log.
  vnSysLog(LOG_ERR, "Failed to restart JOBWATCHD: %m");
  vnMpErr("Failed to restart JOBWATCHD");
  exit(255);
}

// Has no return statement because mainLoop does not return: the process ends through exit or die.
int jobwatchdMain(int argc, char **argv) {
  int timing = 0;
  startUp(argc, argv, timing);
  time_t lastSync = 0;
  replayAndSync(timing, lastSync);
  mainLoop(lastSync);
}
