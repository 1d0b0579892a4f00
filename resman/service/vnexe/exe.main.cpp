// The remote execution server's start-up, parameters, signals and main loop: one loop,
// shared by the root process, the per-client servers and job mode, that handles one
// class of ready descriptors per pass.
#include "vnexe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Entries are found by position through the VN_..._ index constants, so a new name needs its
// constant at the same place. The null pair ends the list, and a value that stays null means the
// parameter is not set.
config_param exeParams[EXE_PARAM_COUNT + 1] = {{"VN_EXE_DEBUG", nullptr},
                                               {"VN_SERVERDIR", nullptr},
                                               {"VN_AUTH", nullptr},
                                               {"VN_LOGDIR", nullptr},
                                               {"VN_ROOT_REX", nullptr},
                                               {"VN_LS_PORT", nullptr},
                                               {"VN_EXE_PORT", nullptr},
                                               {"VN_ID_PORT", nullptr},
                                               {"VN_USE_HOSTEQUIV", nullptr},
                                               {"VN_EXE_ACCTDIR", nullptr},
                                               {"VN_EXE_ACCT", nullptr},
                                               {"VN_DEBUG_EXE", nullptr},
                                               {"VN_TIME_EXE", nullptr},
                                               {"VN_LOG_MASK", nullptr},
                                               {"VN_EXE_RLIMIT_UNLIM", nullptr},
                                               {"VN_CMD_SHELL", nullptr},
                                               {"VN_ENABLE_PTY", nullptr},
                                               {"VN_TMPDIR", nullptr},
                                               {"VN_BINDIR", nullptr},
                                               {"VN_LIBDIR", nullptr},
                                               {"VN_EXE_TIMEOUT", nullptr},
                                               {"VN_EXE_NO_LINEBUF", nullptr},
                                               {"VN_MLS_LOG", nullptr},
                                               {"VN_PORTS", nullptr},
                                               {"VN_AUTH_TIMEOUT", nullptr},
                                               {"VN_DOCKER_BIN", nullptr},
                                               {"VN_DOCKER_ALLOW_OPTIONS", nullptr},
                                               {nullptr, nullptr}};

// The live entries are the first clientCnt ones, with no gaps; the loops here dereference them
// without a null check.
client *clients[EXE_CLIENT_SLOTS];
int clientCnt = 0;
// Allocated by initTables with childSlots entries, of which the first childCnt are live.
child **children = nullptr;
int childCnt = 0;
int childSlots = 0;
// A descriptor of -1 means there is no link. Its two buffers also steer the loop: a filled read
// buffer stops further reading, and a filled send buffer holds back the staging of task output.
taggedConn conn2TT;
LIST_T *exeNotifyList = nullptr;
int accept_sock = -1;
int ctrlSock = -1;
struct sockaddr_in ctrlAddr;
// While this is 0, getMaskReady leaves both listening sockets out of the wait.
int allow_accept = 1;
// Zero in the root process. The loop can end for lack of work only when this and child_go are both
// set.
int childExe = 0;
int child_go = 0;
// Set in the SIGCHLD handler and cleared by the loop, hence the volatile sig_atomic_t.
volatile sig_atomic_t exeInterrupted = 0;
int restart_argc = 0;
char **restart_argv = nullptr;
int jmMode = 0;
int jmFlags = 0;
char Myhost[256];
char myHostType[256];
// Job mode ends with this value as the process's own exit code.
int lastChildExitStatus = 0;
ttyStruct defaultTty;
int parentExePort = 0;
int childExePort = 0;
const char gobuf[] = "go";
int exeHandoffChan = -1;
int exeSeqNo = 0;

namespace {

const char version[] = "TrevaneZEL 10.25.0.260, Jun 28 2026";

// The terminating signal seen outside job mode; the loop ends the process on it, so that
// the handler itself neither logs nor exits.
volatile sig_atomic_t exeTermSig = 0;
bool exeJobPty = false;
char *jmHost = nullptr;
int jmPort = 0;
char **jmCommand = nullptr;

void usage(const char *prog) {
  fprintf(stderr,
          ": %s  [-V] [-h] [-debug_level] [-d env_dir] [[-p cl_port [-P] [-i] [-o] [-e]] -m "
          "cl_host command [args]]\n",
          prog);
  exit(255);
}

const char *param(int index) {
  return exeParams[index].paramValue;
}

// Called again whenever the settings it uses may have changed or the descriptors were closed. From
// debug level 2 on, LOG_DEBUG replaces the configured mask.
void openLog() {
  vnOpenLog("vnexe", param(VN_LOGDIR_), debug >= 2, debug >= 2 ? "LOG_DEBUG" : param(VN_LOG_MASK_));
}

// Reads the options; the words after them are the job's command.
const char *readOptions(int argc, char **argv) {
  const char *envDir = nullptr;
  int opt;
  opterr = 1;
  // The leading + stops the parsing at the first word that is not an option, so the command keeps
  // its own options: in "-m jm /bin/sh -c x" the -c belongs to the shell.
  while ((opt = getopt(argc, argv, "+12Vd:j:m:p:Pioeh")) != -1) {
    switch (opt) {
    case '1':
      debug = 1;
      break;
    case '2':
      debug = 2;
      break;
    case 'V':
      fprintf(stderr, "%s\n", version);
      exit(0);
    case 'd':
      envDir = optarg;
      break;
    // The option has no effect, but its argument must be consumed or it would be taken for the
    // start of the command.
    case 'j':
      break;
    case 'm':
      jmMode = 1;
      jmHost = optarg;
      break;
    case 'p':
      // Text that is not a number gives 0, which vnexeMain treats as no call-back port.
      jmPort = int(uint16_t(atoi(optarg)));
      break;
    case 'P':
      exeJobPty = true;
      break;
    case 'i':
      jmFlags |= JM_FLAG_STDIN;
      break;
    case 'o':
      jmFlags |= JM_FLAG_STDOUT;
      break;
    case 'e':
      jmFlags |= JM_FLAG_STDERR;
      break;
    default:
      break;
    }
  }
  // A command without -m also selects job mode; vnexeMain then finds no host and ends with the
  // usage text.
  if (optind < argc) {
    jmMode = 1;
    jmCommand = argv + optind;
  }
  return envDir;
}

// Returns only when the parameters are loaded; otherwise the process ends with 255.
void loadParams(const char *envDir) {
  // The command line wins over the environment, which the loader reads first.
  if (envDir) setenv("VN_ENVDIR", envDir, 1);
  const char *dir = getenv("VN_ENVDIR");
  // A configuration directory without a vn.conf is said at once, before any log or wait.
  if (dir && *dir)
    if (const char *why = vnNoConfiguration()) {
      fprintf(stderr, "vnexe: %s\n", why);
      exit(255);
    }
  if (!dir) dir = "/vorntop/etc";
  if (initenv_(exeParams, dir) == 0) {
    daemonParams_ = exeParams;
    return;
  }
  // The failure has to be logged somewhere although the configuration was not read, so the
  // environment's log directory replaces whatever value the table holds. The table owns its
  // strings, hence the free and the strdup.
  if (const char *logdir = getenv("VN_LOGDIR")) {
    free(exeParams[VN_LOGDIR_].paramValue);
    exeParams[VN_LOGDIR_].paramValue = strdup(logdir);
  }
  openLog();
  vnSysLog(LOG_ERR, "%s: failed in initenv_(%s)", "main", dir);
  vnSysLog(LOG_ERR, "vnexe: exiting");
  exit(255);
}

// Standard error stays until the daemon detaches, so that a refusal to start still
// reaches whoever started it.
void closeAllDescriptors() {
  // An unknown or unlimited maximum comes back as -1, and 1024 is used instead.
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = (max > 0 ? max : 1024) - 1; fd >= 0; --fd)
    if (fd != 2) close(int(fd));
}

// Only a flag is set here; ended tasks are dealt with by handleChildExit, in the loop's
// housekeeping.
void onChild(int) {
  exeInterrupted = 1;
}

// In job mode the signal goes on to the tasks, but only with a call-back port, as vnexeMain sets
// JM_FLAG_TERM for that case alone. Without a port the job server does nothing on it.
void onTerminate(int sig) {
  if (!jmMode)
    exeTermSig = sig;
  else if (jmFlags & JM_FLAG_TERM)
    exeSignalTasks(sig);
}

// childSlots must be set before this runs, because task_duped gets one entry for each possible
// task.
void initConn2TT() {
  conn2TT.sock.fd = -1;
  conn2TT.rtag = -1;
  conn2TT.wtag = -1;
  conn2TT.sock.rcount = 0;
  conn2TT.sock.wcount = 0;
  conn2TT.num_duped = 0;
  conn2TT.sock.rbuf = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
  conn2TT.sock.wbuf = static_cast<RelayLineBuf *>(calloc(1, sizeof(RelayLineBuf)));
  conn2TT.task_duped = static_cast<int *>(calloc(size_t(childSlots), sizeof(int)));
  if (!conn2TT.sock.rbuf || !conn2TT.sock.wbuf || !conn2TT.task_duped) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "initConn2TT", "calloc");
    exeExit(255);
  }
  // calloc leaves the byte counts at zero, but the position pointers have to be aimed at the start
  // of their buffers.
  conn2TT.sock.rbuf->bp = conn2TT.sock.rbuf->buf;
  conn2TT.sock.wbuf->bp = conn2TT.sock.wbuf->buf;
}

void initTables() {
  for (client *&c : clients) c = nullptr;
  clientCnt = 0;
  const long max = sysconf(_SC_OPEN_MAX);
  // The table is as large as the descriptor limit, with 1024 standing in when that is unknown.
  childSlots = int(max > 0 ? max : 1024);
  children = static_cast<child **>(calloc(size_t(childSlots), sizeof(child *)));
  if (!children) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "initExe", "calloc");
    exeExit(255);
  }
  initConn2TT();
  exeNotifyList = listCreate("exeNotifyList");
  if (!exeNotifyList) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "initExe", "listCreate");
    exeExit(255);
  }
}

} // namespace

[[noreturn]] void exeExit(int status) {
  if (status != 0) vnSysLog(LOG_ERR, "Exiting");
  exit(status);
}

// Opens the client socket and the control socket. The port comes from VN_EXE_PORT, else from the
// debug constant when debugging, else from the services database. Failing to create, bind or
// listen on either socket ends the process.
void init_AcceptSock() {
  accept_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (accept_sock < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "init_AcceptSock", "socket", "VNEXE");
    exeExit(1);
  }
  int on = 1;
  setsockopt(accept_sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // With a blocking socket, accept could hang the whole loop when a client has gone away between
  // the poll and the call.
  if (io_nonblock_(accept_sock) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "init_AcceptSock", "io_nonblock_", accept_sock);

  int port = 0;
  if (const char *value = param(VN_EXE_PORT_)) {
    port = atoi(value);
    // atoi gives 0 for text without a number, so this test rejects such text along with values out
    // of range.
    if (port <= 0 || port > 65535) {
      vnSysLog(LOG_ERR, "%s: VN_EXE_PORT in vn.conf (%s) must be positive integer; exiting",
               "init_AcceptSock", value);
      exeExit(1);
    }
  } else if (debug) {
    port = EXE_DEBUG_PORT;
  } else {
    const servent *sv = getservbyname("vnexe", "tcp");
    if (!sv) {
      vnSysLog(LOG_ERR, "%s: vnexe/tcp: unknown service, exiting", "init_AcceptSock");
      exeExit(1);
    }
    // The services database holds the port in network order; it is turned round here so that all
    // three sources give host order.
    port = ntohs(uint16_t(sv->s_port));
  }

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(uint16_t(port));
  if (Bind_(accept_sock, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "init_AcceptSock", "accept_sock", port);
    exeExit(1);
  }
  if (listen(accept_sock, EXE_LISTEN_BACKLOG) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "init_AcceptSock", "listen");
    exeExit(1);
  }
  daemonListenSock_ = accept_sock;

  // A restarted server binds it again at once, past the connections the old root closed.
  ctrlSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The control port lies at a fixed distance from the client port, and the wildcard address is
  // used again with just the port changed.
  any.sin_port = htons(uint16_t(port + EXE_CTRL_PORT_OFFSET));
  if (ctrlSock < 0 || setsockopt(ctrlSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
      bind(ctrlSock, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0 ||
      listen(ctrlSock, EXE_LISTEN_BACKLOG) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "init_AcceptSock", "TcpCreate_");
    exeExit(1);
  }
  // This supplies the family and port of ctrlAddr. The address is still the wildcard, and it stays
  // so if the lookup below finds nothing.
  socklen_t len = sizeof ctrlAddr;
  if (getsockname(ctrlSock, reinterpret_cast<sockaddr *>(&ctrlAddr), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "init_AcceptSock", "getsockname");
    exeExit(255);
  }
  // Per-client servers reach the root at the host's own address.
  if (const hostent *hp = Gethostbyname_(Myhost); hp && hp->h_addr_list && hp->h_addr_list[0])
    memcpy(&ctrlAddr.sin_addr, hp->h_addr_list[0], sizeof ctrlAddr.sin_addr);
}

// The order matters: the process detaches before it opens sockets and tables, and Myhost is filled
// before init_AcceptSock looks it up. Job mode skips the detaching, the control token, the sockets
// and initExeLog.
void initExe() {
  if (!jmMode && debug == 0) {
    // Job mode and any debug level lift the demand for root.
    if (getuid() != 0 || geteuid() != 0) {
      fprintf(stderr, "VNEXE should be run as root.\n");
      exit(1);
    }
    if (chdir("/tmp") < 0) vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "initExe", "chdir", "/tmp");
  }
  if (!jmMode && debug <= 1) {
    daemonize_();
    // The log is opened again in the detached process, and the cleared umask lets later file modes
    // take effect as given.
    openLog();
    umask(0);
    if (nice(-40) < 0 && errno != 0) vnSysLog(LOG_DEBUG, "%s: %s() failed, %m.", "initExe", "nice");
  }
  const char *host = vnGetHostName();
  if (!host) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "initExe", "vnGetHostName");
    exeExit(255);
  }
  snprintf(Myhost, sizeof Myhost, "%s", host);

  memset(&defaultTty, 0, sizeof defaultTty);
  // Without a terminal on standard input the attributes stay zero; the window size is 24 by 80
  // either way.
  if (isatty(0)) tcgetattr(0, &defaultTty.attr);
  defaultTty.ws.ws_row = 24;
  defaultTty.ws.ws_col = 80;

  if (!jmMode) {
    // The new token is made before the control socket starts to listen.
    exeNewCtrlToken();
    init_AcceptSock();
  }
  initTables();
  if (!jmMode) initExeLog();
  if (!jmMode) vnSysLog(LOG_INFO, "Daemon started");
}

// SIGCHLD gets its handler first and is then blocked; exeMainLoop lets it through for the length
// of ppoll only. Unblocking it elsewhere would let it arrive between the housekeeping and the
// wait, where it could be lost until the next wake-up.
void initSignals() {
  Signal_(SIGCHLD, onChild);
  for (int sig : {SIGINT, SIGTERM, SIGXCPU, SIGXFSZ, SIGPROF, SIGUSR1, SIGUSR2, SIGABRT})
    Signal_(sig, onTerminate);
  for (int sig : {SIGHUP, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP, SIGCONT}) Signal_(sig, exeJobSignal);
  Signal_(SIGQUIT, SIG_IGN);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
}

// Runs once at start-up and then on quiet passes of the root. lastLookup is set only after both
// lookups succeed, so after a failure the next call tries again without waiting for the period.
void periodic() {
  static time_t lastLookup = 0;
  const time_t now = time(nullptr);
  if (lastLookup == 0 || now - lastLookup >= EXE_PERIODIC_SECONDS) {
    char *host = vnGetHostName();
    if (!host) {
      vnSysLog(LOG_ERR, "%s: vnGetHostName() failed %m", "periodic");
      return;
    }
    int n = 1;
    char *list[1] = {host};
    hostInfo *info = vnGetHostInfo(nullptr, &n, list, 1, 0);
    if (!info) {
      vnSysLog(LOG_ERR, "%s: vnGetHostInfo failed %m", "periodic");
      return;
    }
    // The host type is taken once and kept, even if a later lookup gives another.
    if (!myHostType[0] && info->hostType)
      snprintf(myHostType, sizeof myHostType, "%s", info->hostType);
    getVNAdmins_();
    lastLookup = now;
    if (!jmMode && vnIsServiceAvailable(1, 1) < 0)
      vnSysLog(LOG_ERR, "%s: vnIsServiceAvailable failed %m", "periodic");
  }
}

namespace {

// ---- one pass of the loop ----

struct Readiness {
  std::vector<pollfd> fds;
  // Returns the position in fds, or -1 when there is nothing to watch. readable and writable
  // answer false for -1, so callers need no test of their own. A descriptor may be added twice
  // with different events, as a terminal master is.
  int add(int fd, short events) {
    if (fd < 0 || events == 0) return -1;
    fds.push_back({fd, events, 0});
    return int(fds.size()) - 1;
  }
  bool readable(int at) const {
    // Hang-up and error count as readable, so that the handler runs and meets the end of file or
    // the error itself.
    return at >= 0 && (fds[size_t(at)].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  bool writable(int at) const {
    return at >= 0 && (fds[size_t(at)].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
  }
  // POLLNVAL marks a descriptor that was not open when the wait began.
  bool invalid() const {
    for (const pollfd &p : fds)
      if (p.revents & POLLNVAL) return true;
    return false;
  }
};

// These are positions in Readiness::fds, not descriptors; -1 means not watched in this pass.
struct ChildWatch {
  int info = -1, out = -1, err = -1, in = -1, exc = -1;
};

// The two vectors run parallel to clients and children as they stood in getMaskReady, so neither
// table may change before dispatch has used the positions.
struct PassSets {
  Readiness r;
  int accept = -1, ctrl = -1, ttRead = -1, ttWrite = -1;
  std::vector<int> client;
  std::vector<ChildWatch> child;
};

int buffered(const outputChannel &c) {
  return c.buffer ? c.buffer->bcount : 0;
}

// Besides collecting descriptors, this is where flow control happens: a source is left out while
// its buffer has no room, and a target is left out while there is nothing to send.
void getMaskReady(PassSets &s) {
  if (allow_accept) {
    s.accept = s.r.add(accept_sock, POLLIN);
    s.ctrl = s.r.add(ctrlSock, POLLIN);
  }
  for (int i = 0; i < clientCnt; ++i) s.client.push_back(s.r.add(clients[i]->client_sock, POLLIN));
  for (int i = 0; i < childCnt; ++i) {
    const child *ch = children[i];
    ChildWatch w;
    // Once EXE_CHILD_BUF_HIGH bytes wait, the channel is no longer read, and the task is held up
    // by its full pipe until the relay has drained some.
    if (buffered(ch->std_out) < EXE_CHILD_BUF_HIGH) w.out = s.r.add(ch->std_out.fd, POLLIN);
    if (buffered(ch->std_err) < EXE_CHILD_BUF_HIGH) w.err = s.r.add(ch->std_err.fd, POLLIN);
    w.info = s.r.add(ch->info, POLLIN);
    // Without the condition an idle task's input, nearly always writable, would make ppoll return
    // at once on every pass.
    if (ch->i_buf.bcount > 0 || ch->endstdin) w.in = s.r.add(ch->stdio, POLLOUT);
    // Packet-mode events of the terminal master wake the loop.
    if ((ch->rexflag & EXE_OPT_PTY) && buffered(ch->std_out) == 0)
      w.exc = s.r.add(ch->stdio, POLLPRI);
    s.child.push_back(w);
  }
  if (conn2TT.sock.fd >= 0) {
    // The link is read again only after deliverTtInput has used up the last message, so unread
    // input cannot be overwritten.
    if (conn2TT.sock.rbuf->bcount == 0) s.ttRead = s.r.add(conn2TT.sock.fd, POLLIN);
    if (conn2TT.sock.wbuf->bcount > 0 || conn2TT.sock.wcount > 0)
      s.ttWrite = s.r.add(conn2TT.sock.fd, POLLOUT);
  }
}

// Handles the first class of ready descriptors that has something to do.
void dispatch(const PassSets &s) {
  // A handler may add or remove table entries and so spoil the positions. Each of these first four
  // classes therefore returns after one call, and the next pass polls afresh.
  if (s.r.readable(s.ttRead)) return doTtSock(0);
  if (s.r.writable(s.ttWrite)) return doTtSock(1);
  for (size_t i = 0; i < s.child.size(); ++i)
    if (s.r.readable(s.child[i].info)) return dochild_info(children[i]);
  for (size_t i = 0; i < s.client.size(); ++i)
    if (s.r.readable(s.client[i])) return doclient(clients[i]);

  // The handlers may end records: work on a copy of the table as the pass saw it.
  std::vector<child *> seen(children, children + s.child.size());
  bool any = false;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Skips a task whose record was ended by a handler earlier in this pass.
    if (childIndex(seen[i]) < 0) continue;
    if (s.r.readable(s.child[i].out) || s.r.readable(s.child[i].err) ||
        (s.child[i].exc >= 0 && (s.r.fds[size_t(s.child[i].exc)].revents & POLLPRI))) {
      dochild_stdio(seen[i], 0);
      any = true;
    }
  }
  // Input waits for a pass in which no task had output ready.
  if (any) return;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (childIndex(seen[i]) < 0) continue;
    if (s.r.writable(s.child[i].in)) {
      dochild_stdio(seen[i], 1);
      any = true;
    }
  }
  if (any) return;
  if (s.r.readable(s.accept)) doacceptconn();
  // ctrlSock is tested again because doacceptconn may have run just before.
  if (s.r.readable(s.ctrl) && ctrlSock >= 0) doExeParentCtrl();
}

bool acceptsInput(const child *ch) {
  return ch->running && ch->stdio >= 0 && ch->stdin_up;
}

// Only the first num_duped entries of task_duped count; they hold the rpid of tasks to be left out
// when the current message goes to everyone.
bool duped(const child *ch) {
  for (int k = 0; k < conn2TT.num_duped; ++k)
    if (conn2TT.task_duped[k] == ch->rpid) return true;
  return false;
}

// A positive rtag names one task, and any other value means all tasks not yet listed in
// task_duped. With tasks 1, 2 and 3 and task_duped holding 2, rtag 3 reaches task 3 only, while
// rtag 0 reaches 1 and 3.
void deliverTtInput() {
  if (conn2TT.sock.rbuf->bcount == 0) return;
  auto wants = [](const child *ch) {
    if (!acceptsInput(ch)) return false;
    return conn2TT.rtag > 0 ? ch->rpid == conn2TT.rtag : !duped(ch);
  };
  bool someone = false;
  for (int i = 0; i < childCnt; ++i) someone = someone || wants(children[i]);
  if (!someone) {
    // Input that nobody can take is dropped; if it stayed, the link would not be polled for
    // reading again.
    conn2TT.sock.rbuf->bcount = 0;
    conn2TT.rtag = -1;
    conn2TT.num_duped = 0;
    return;
  }
  // A task that still has input of its own waiting is passed over; as long as the message stays in
  // rbuf, later passes come back to it.
  for (int i = 0; i < childCnt; ++i)
    if (wants(children[i]) && children[i]->i_buf.bcount == 0) dochild_buffer(children[i], 0);
}

// One round from the task after the one served last: the first task that puts a message
// into the send buffer ends it. False when none did.
bool stageNext() {
  // Kept between calls so that one busy task cannot shut out the others: with three tasks and 1
  // served last, the order is 2, 0, 1.
  static int servedLast = -1;
  for (int step = 0, i = servedLast + 1; step < childCnt; ++step, ++i) {
    if (i >= childCnt) i = 0;
    child *ch = children[i];
    // Standard output first, with the exit report that waits for it to drain.
    const bool outDue =
        buffered(ch->std_out) > 0 || (ch->sigchild && !ch->server) || ch->std_out.endFlag;
    const bool errDue = buffered(ch->std_err) > 0 || ch->std_err.endFlag;
    if (!outDue && !errDue) continue;
    const int before = childCnt;
    dochild_buffer(ch, outDue ? 1 : 3);
    // When the call removed the record, the following ones moved down by one. With A, B, C and B
    // gone, C now sits at B's index, so both counters step back to visit it.
    if (childCnt < before) {
      --i;
      --step;
    }
    // Staging may have closed the link, and then there is no send buffer left to fill.
    if (conn2TT.sock.fd < 0) return false;
    if (conn2TT.sock.wbuf->bcount > 0 || conn2TT.sock.wcount > 0) {
      servedLast = i;
      return true;
    }
  }
  return false;
}

} // namespace

// Ends when a message could not be written whole, when no task has anything to stage or when the
// link is closed. A remainder goes out later, once getMaskReady finds the link writable.
void relayOutput() {
  // Each message is written as soon as it is staged; while the link takes them whole the
  // rounds go on, so one pass moves what the tasks have ready instead of one message.
  while (conn2TT.sock.fd >= 0 && conn2TT.sock.wbuf->bcount == 0 && conn2TT.sock.wcount == 0 &&
         childCnt > 0 && stageNext())
    doTtSock(1);
}

namespace {

// Exits are handled first, so that their reports can be staged in the same pass. Notifications
// need an empty send buffer and go ahead of task output, which relayOutput would otherwise put
// there first.
void houseKeeping() {
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    for (outputChannel *c : {&ch->std_out, &ch->std_err}) {
      // Only a drained channel marked retry is cleared. For a running task the mark is taken off
      // beforehand; for an ended one child_channel_clear still finds it set.
      if (buffered(*c) == 0 && c->fd >= 0 && c->retry) {
        if (ch->running) c->retry = 0;
        child_channel_clear(ch, c);
      }
    }
  }
  handleChildExit();
  if (conn2TT.sock.fd >= 0 && conn2TT.sock.wbuf->bcount == 0 && conn2TT.sock.wcount == 0)
    sendNotifications();
  deliverTtInput();
  relayOutput();
}

// Drops tasks that have ended and have neither a client nor a link to report to. The index steps
// back because the next record takes the freed place.
void reapOrphans() {
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    if (!ch->backClnPtr && !ch->running && conn2TT.sock.fd < 0) {
      delete_child(ch);
      --i;
    }
  }
}

// Output still in the send buffer when nothing else is left (the last task's end of output,
// say) goes out before the process ends, but a link that takes nothing is not waited on
// for ever.
constexpr std::chrono::seconds kLinkDrainLimit{EXE_WAIT_SECONDS};
// Empty while no drain is under way; the first draining call with bytes pending sets it.
std::optional<std::chrono::steady_clock::time_point> drainUntil;

bool ttPending() {
  return conn2TT.sock.fd >= 0 && (conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0);
}

// False means the process may end, either because nothing is pending or because the time is up.
// The deadline is set once and not extended by partial progress.
bool draining(std::chrono::steady_clock::time_point now) {
  if (!ttPending()) {
    drainUntil.reset();
    return false;
  }
  if (!drainUntil) drainUntil = now + kLinkDrainLimit;
  if (now < *drainUntil) return true;
  vnSysLog(LOG_WARNING, "%s: the task terminal link took nothing for %d s; %d bytes not sent",
           "main", int(kLinkDrainLimit.count()),
           conn2TT.sock.wcount > 0 ? conn2TT.sock.wcount : conn2TT.sock.wbuf->bcount);
  return false;
}

// The wait of one pass: the housekeeping period, or less when a sweep or the end of a
// drain comes first. Whether it was cut short tells a quiet period from a timer.
int passWaitMs(std::chrono::steady_clock::time_point now, bool *timer) {
  int ms = EXE_WAIT_SECONDS * 1000;
  *timer = false;
  const int sweep = exeSweepWaitMs(now);
  // A negative sweep time means that no sweep is planned.
  if (sweep >= 0 && sweep < ms) {
    ms = sweep;
    *timer = true;
  }
  if (drainUntil && ttPending()) {
    // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down to 0 would make the loop
    // spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drainUntil - now).count();
    if (left < ms) {
      ms = left > 0 ? int(left) : 0;
      *timer = true;
    }
  }
  return ms;
}

// Job mode passes on the exit code of its task, while other processes end with 0 whatever their
// tasks returned.
[[noreturn]] void endLoop() {
  exeSweepAll();
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s: Application VNEXE is exiting.....", "main");
  if (debug >= 2) printf(" \n Child %d exiting \n", int(getpid()));
  if (jmMode) {
    close(1);
    close(2);
    exit(lastChildExitStatus);
  }
  exit(0);
}

// Called at the top of each pass, where logging and exiting are allowed, unlike in the handler. A
// signal without a known abbreviation is logged as SIG?.
void checkTermSignal() {
  if (!exeTermSig) return;
  const char *abbrev = sigabbrev_np(exeTermSig);
  std::string name = std::string("SIG") + (abbrev ? abbrev : "?");
  vnSysLog(LOG_ERR, "%s: Received signal [%s]. Exiting.", "main", name.c_str());
  exeSweepAll();
  exit(0);
}

void traceMasks(const char *label, const PassSets &s, bool got) {
  if (debug < 2) return;
  unsigned rm = 0, wm = 0, em = 0;
  for (const pollfd &p : s.r.fds) {
    // The printed masks have 32 bits, so higher descriptors are left out; descriptor 5 being
    // readable shows as 0x00000020.
    if (p.fd >= 32) continue;
    const short ev = got ? p.revents : p.events;
    if (ev & POLLIN) rm |= 1u << p.fd;
    if (ev & POLLOUT) wm |= 1u << p.fd;
    if (ev & POLLPRI) em |= 1u << p.fd;
  }
  printf("%sRM:0x%8.8x WM:0x%8.8x EM:0x%8.8x \n", label, rm, wm, em);
  fflush(stdout);
}

} // namespace

// Each pass settles what is left over (signals, orphans, sweeps, a possible end), then moves
// buffered data, and only then builds the poll set. That order matters because the housekeeping
// changes both the tables and the buffer levels the set is built from.
[[noreturn]] void exeMainLoop() {
  sigset_t waitMask;
  // The wait uses the process's current mask with SIGCHLD taken out, so initSignals must have run
  // before.
  sigprocmask(SIG_SETMASK, nullptr, &waitMask);
  sigdelset(&waitMask, SIGCHLD);
  for (;;) {
    checkTermSignal();
    reapOrphans();
    if (logclass & LC_TRACE)
      vnSysLog(LOG_DEBUG, "%s: %s VNEXE childExe=<%d> childGone=<%d> childCnt=<%d> clientCnt=<%d>",
               "main", childExe ? "Application" : "Root", childExe, child_go, childCnt, clientCnt);
    const auto now = std::chrono::steady_clock::now();
    exeSweepDue(now);
    // Only a process with childExe and child_go set and no tasks or clients may end. If work turns
    // up during a drain, the deadline is dropped and a later drain gets its full time.
    if (!(childExe && child_go && childCnt == 0 && clientCnt == 0))
      drainUntil.reset();
    else if (!draining(now))
      endLoop();

    houseKeeping();
    PassSets s;
    getMaskReady(s);
    traceMasks("Masks Set: ", s, false);

    if (exeInterrupted) {
      exeInterrupted = 0;
      continue;
    }
    // SIGCHLD comes through only while waiting, so its flag is never missed.
    bool timer = false;
    const int ms = passWaitMs(std::chrono::steady_clock::now(), &timer);
    // For example, 2500 ms becomes 2 s and 500000000 ns.
    const timespec wait{ms / 1000, long(ms % 1000) * 1000000L};
    const int n = ppoll(s.r.fds.data(), s.r.fds.size(), &wait, &waitMask);
    // The flag can be cleared without looking at it, because every path from here that stays in
    // the loop leads back to houseKeeping, which handles ended tasks.
    exeInterrupted = 0;
    if (n == 0) {
      // A wait cut short by a sweep or a drain is not a quiet period, and only the root does the
      // periodic work.
      if (!childExe && !timer) periodic();
      continue;
    }
    if (n < 0) {
      if (errno != EINTR) vnSysLog(LOG_ERR, "%s: select() failed %m", "main");
      continue;
    }
    traceMasks("Masks Get:  ", s, true);
    if (s.r.invalid()) {
      errno = EBADF;
      vnSysLog(LOG_ERR, "%s: select() failed %m", "main");
      // The root carries on with a newly built set, while a per-client server gives up.
      if (childExe) exit(255);
      continue;
    }
    dispatch(s);
  }
}

// The order of the steps is fixed by what they need: options choose the configuration directory,
// the parameters give the debug level and the log, and initExe builds the tables that signals, the
// job and the loop work on.
int vnexeMain(int argc, char **argv) {
  // Done before anything changes the working directory, as argv[0] may be a relative path.
  saveDaemonDir_(argv[0]);
  restart_argc = argc;
  restart_argv = argv;
  const char *envDir = readOptions(argc, argv);
  loadParams(envDir);
  const char *dir = getenv("VN_ENVDIR") ? getenv("VN_ENVDIR") : "/vorntop/etc";

  if (jmMode) {
    if (!jmHost || !jmCommand) usage(argv[0]);
    // With a port the -i, -o and -e choices are kept and signal forwarding is added. Without one
    // they are overruled and all three standard streams are turned on.
    jmFlags =
        jmPort != 0 ? jmFlags | JM_FLAG_TERM : JM_FLAG_STDIN | JM_FLAG_STDOUT | JM_FLAG_STDERR;
  } else if (debug <= 1) {
    // Has to come before the log is opened, or the log's own descriptor would be closed too.
    closeAllDescriptors();
  }
  if (!param(VN_SERVERDIR_)) {
    openLog();
    vnSysLog(LOG_ERR, "%s: VN_SERVERDIR not defined in %s/vn.conf: %M; VNEXE exiting", "main", dir);
    exit(255);
  }
  // A level from the command line wins. A VN_EXE_DEBUG that is zero, negative or not a number
  // still turns on level 1.
  if (debug == 0 && param(VN_EXE_DEBUG_)) {
    debug = atoi(param(VN_EXE_DEBUG_));
    if (debug <= 0) debug = 1;
  }
  logclass = getLogClass_(param(VN_DEBUG_EXE_), param(VN_TIME_EXE_));
  if (getuid() == 0 && debug && jmMode) debug = 0;

  openLog();
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s: logclass=%x", "main", logclass);
  vnSysLog(LOG_DEBUG, "%s: VN_SERVERDIR=%s", "main", param(VN_SERVERDIR_));

  initExe();
  initSignals();
  // Called ahead of the job so that the host type and the administrators are looked up before a
  // task starts.
  periodic();
  // Starts the job and comes back; its output and its exit are then handled by the same loop that
  // serves clients.
  if (jmMode) vnJobStart(jmCommand, jmPort, jmHost, exeJobPty);
  exeMainLoop();
}
