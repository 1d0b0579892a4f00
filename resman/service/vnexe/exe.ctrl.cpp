// Administrative control: restart, shutdown and the task accounting switch, and the debug
// settings of the log. A per-client server checks that its user is an administrator and
// passes the request to the root over the control socket; the root carries it out. Only the
// root's own per-client servers are heard there: each connection opens with the random token
// that the root drew at start and its per-client servers inherited.
#include "vnexe.h"

#include "lib.initenv.h"
#include "lib.log.h"
#include "lib.sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Serves control and debug requests in two roles with the same handlers, told apart by the client
// pointer. With a client, exeControl and exeDebugReq check its permission and send the request on
// through sendExeParent; with a null client they carry it out. doExeParentCtrl is the receiving
// end: it takes one request per connection and calls the handler with null. The answer code comes
// back over that connection and is relayed to the client. exeNewCtrlToken has to run before a
// per-client server is forked, or the two sides hold different tokens.
unsigned char exeCtrlToken[EXE_CTRL_TOKEN_LEN];

namespace {

bool equalToken(const unsigned char *got) {
  unsigned char diff = 0;
  // Collects the differences of all bytes instead of stopping at the first, so the time taken does
  // not tell how many leading bytes matched.
  for (size_t i = 0; i < EXE_CTRL_TOKEN_LEN; ++i) diff |= got[i] ^ exeCtrlToken[i];
  return diff == 0;
}

// ---- the administrator check, cached for the process ----

struct AdminCache {
  // -1 means not loaded yet; 0 is a loaded but empty list, which admits nobody and is not loaded
  // again.
  int count = -1;
  std::vector<std::string> names;
};
AdminCache admins;

// Fills the cache from the cluster information. On failure count stays -1, so the next check tries
// again; after a success the list is kept as it is for the life of the process.
bool loadAdmins() {
  if (!vnGetClusterName()) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "checkPermExeCtrl", "vnGetClusterName");
    return false;
  }
  clusterInfo *c = vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0);
  if (!c) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "checkPermExeCtrl", "vnGetClusterInfo");
    return false;
  }
  admins.names.clear();
  for (int i = 0; i < c->nAdmins && c->admins; ++i)
    if (c->admins[i]) admins.names.emplace_back(c->admins[i]);
  // The manager counts as administrator only when the cluster names no administrators at all.
  if (admins.names.empty() && c->managerName[0]) admins.names.emplace_back(c->managerName);
  admins.count = int(admins.names.size());
  return true;
}

// The per-client server's side of a control-socket request: the client's answer code.
int forward(int opCode, void *data, vnXdrCodec codec) {
  return sendExeParent(opCode, data, codec);
}

// ---- the root's side ----

void stopAccepting() {
  // The descriptors become -1 once closed, so a second call cannot close an unrelated file that
  // has since received the same number.
  allow_accept = 0;
  if (accept_sock >= 0) close(accept_sock);
  if (ctrlSock >= 0) close(ctrlSock);
  accept_sock = ctrlSock = -1;
  daemonListenSock_ = -1;
  childExe = 1;
  child_go = 1;
}

// The restart: a new process that waits for this one to let the ports go and becomes the
// daemon again. The answer code for the administrator.
int restart() {
  const char *path = getDaemonPath_("/vnexe", exeParams[VN_SERVERDIR_].paramValue);
  if (!path || !*path || access(path, X_OK) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "exeControl", "access", path ? path : "", 1);
    return EXEE_DENIED;
  }
  const std::string program = path;
  vnSysLog(LOG_DEBUG, "%s: reexecing from %s", "exeControl", program.c_str());
  // EXEE_OK from here means only that the fork worked: the parent answers without waiting, and a
  // failed execvp shows up in the log alone.
  const pid_t pid = fork();
  if (pid < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "exeControl", "fork");
    return EXEE_FORK;
  }
  if (pid == 0) {
    const long max = sysconf(_SC_OPEN_MAX);
    // The child inherited the listening sockets and must drop its copies, or the ports would stay
    // taken after the parent closes its own. With debug at 2 or more, descriptors 0 to 2 stay open
    // for output.
    for (long fd = debug >= 2 ? 3 : 0; fd < (max > 0 ? max : 1024); ++fd) close(int(fd));
    // Half a second for the parent to send its answer and run stopAccepting before the new program
    // wants the ports.
    usleep(500000);
    execvp(program.c_str(), restart_argv);
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeControl", "execvp", program.c_str());
    _exit(255);
  }
  return EXEE_OK;
}

// Carries out a request in the root; s is the control connection, and the code sent on it is what
// the waiting per-client server passes to its client.
void execute(const struct exeControl &ctrl, int s) {
  switch (ctrl.opCode) {
  case 1: {
    const int code = restart();
    sendReturnCode(s, code);
    // A restart that could not be started leaves the sockets open, and this daemon goes on
    // serving.
    if (code != EXEE_OK) return;
    vnSysLog(LOG_WARNING, "%s: VNEXE restart received, restarting.", "exeControl");
    stopAccepting();
    alarm(0);
    return;
  }
  case 2:
    sendReturnCode(s, EXEE_OK);
    vnSysLog(LOG_WARNING, "%s: VNEXE shutdown received, keep current service and then exit",
             "exeControl");
    stopAccepting();
    return;
  case 3:
    // Both settings are stored before initExeLog runs, so that it finds the requested values in
    // place.
    exeLogcpuTime = ctrl.data;
    exeLogOn = 1;
    initExeLog();
    sendReturnCode(s, EXEE_OK);
    return;
  case 4:
    vnSysLog(LOG_INFO, "%s: Task Log OFF", "exeControl");
    exeLogOn = 0;
    sendReturnCode(s, EXEE_OK);
    return;
  default:
    sendReturnCode(s, EXEE_REQUEST);
    vnSysLog(LOG_ERR, "%s: Unknown request code: %d Ignored.", "exeControl", ctrl.opCode);
  }
}

// ---- debug settings ----

struct LogTarget {
  std::string dir;
  std::string name;
};

// The directory and the name of a requested log file: split at the last "/", else at the
// last "\"; a bare name lives in VN_LOGDIR.
LogTarget splitLogFile(const char *file) {
  // "/logs/a.log" gives "/logs" and "a.log". The backslash counts only when there is no slash:
  // "x/b\c" gives "x" and "b\c". The directory is cut to 4096 characters and the name to 1024.
  const std::string f = file;
  size_t cut = f.rfind('/');
  if (cut == std::string::npos) cut = f.rfind('\\');
  if (cut == std::string::npos) {
    const char *logdir = exeParams[VN_LOGDIR_].paramValue;
    return {logdir ? logdir : "", f.substr(0, 1024)};
  }
  return {f.substr(0, cut).substr(0, 4096), f.substr(cut + 1).substr(0, 1024)};
}

// Makes directories comparable as text: "/logs//" becomes "/logs", while "/" alone stays.
std::string trimmedDir(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// Overwrites an earlier value; processes forked afterwards inherit the setting through their
// environment.
void setDynEnv(const char *name, const std::string &value) {
  if (setenv(name, value.c_str(), 1) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeDebugReq", "setenv", name);
}

// The log mask is read from the parameters at this moment, so a new level has to be stored there
// before the call.
void reopenLog(const LogTarget &t) {
  vnCloseLog();
  vnOpenLog(t.name.c_str(), t.dir.c_str(), debug > 1, exeParams[VN_LOG_MASK_].paramValue);
}

// Picks one of three actions: options 1 goes back to the configured settings and ignores the rest,
// opCode 7 changes log class, level and file, and everything else sets the timing level. A
// negative class or timing level leaves the current one alone.
void applyDebugReq(const debugReq &req) {
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "New debug is: opCode =%d , class=%x, level=%d, options=%d,filename=%s ",
             req.opCode, req.logClass, req.level, req.options, req.logFileName);
  const bool named = req.logFileName[0] != '\0';
  const LogTarget target = named ? splitLogFile(req.logFileName) : LogTarget{};
  LogTarget current = target;
  if (!named) {
    const char *logdir = exeParams[VN_LOGDIR_].paramValue;
    // Without a requested name the log is "vnexe" in VN_LOGDIR, the same one that doReopen opens.
    current = {logdir ? logdir : "", "vnexe"};
  }
  if (req.options == 1) {
    doReopen();
    cleanDynDbgEnv();
    return;
  }
  if (req.opCode == 7) {
    putMaskLevel(req.level, &exeParams[VN_LOG_MASK_].paramValue);
    if (req.logClass >= 0) {
      logclass = req.logClass;
      setDynEnv("DYN_DBG_LOGCLASS", std::to_string(req.logClass));
    }
    // A new level alone also reopens the log, because the mask is handed over when the log is
    // opened.
    if (req.level >= 0 || named) {
      reopenLog(current);
      vnSysLog(LOG_INFO, "Open a new log file!");
      setDynEnv("DYN_DBG_LOGDIR", current.dir);
      setDynEnv("DYN_DBG_LOGFILENAME", current.name);
      setDynEnv("DYN_DBG_LOGLEVEL", std::to_string(req.level));
    }
    return;
  }
  if (req.level >= 0) timinglevel = req.level;
  if (named) {
    reopenLog(current);
    vnSysLog(LOG_INFO, "Open a new log file ! ");
  }
}

} // namespace

void exeNewCtrlToken() {
  size_t got = 0;
  while (got < sizeof exeCtrlToken) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues at the first byte still missing. Without a full token the process exits.
    const ssize_t n = getrandom(exeCtrlToken + got, sizeof exeCtrlToken - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "initExe", "getrandom");
      exeExit(255);
    }
    got += size_t(n);
  }
}

void exeForgetCtrlToken() {
  // An ordinary memset may be optimised away when the memory is not read again; explicit_bzero is
  // not. Call this only after the last sendExeParent of the process, which sends the array as it
  // stands.
  explicit_bzero(exeCtrlToken, sizeof exeCtrlToken);
}

// Returns 0 for permission and EXEE_DENIED otherwise. Root passes without a look at the list, as
// does every user while debug is set; other names must match an entry exactly.
int checkPermExeCtrl(client *cl) {
  if (cl->ruid == 0 || debug) return 0;
  if (admins.count < 0 && !loadAdmins()) {
    // Without the cluster's word the root's periodic list decides.
    return isVNAdmin_(cl->username) ? 0 : EXEE_DENIED;
  }
  for (const std::string &name : admins.names)
    if (name == cl->username) return 0;
  return EXEE_DENIED;
}

// A request that cannot be decoded is answered only on the client's side. In the root the
// connection is just closed, and the waiting sendExeParent turns that into EXEE_EXE_PARENT.
void exeControl(client *cl, VNHeader *hdr, XDR *xdrs, int s) {
  struct exeControl ctrl {};
  if (!xdr_exeControl(xdrs, &ctrl, hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeControl", "xdr_exeControl");
    if (cl) sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  // This has to come before the permission check, which reads through cl. The root does not check
  // the user again: the per-client server did so before forwarding.
  if (!cl) return execute(ctrl, s);
  if (const int code = checkPermExeCtrl(cl); code != 0) {
    vnSysLog(LOG_ERR, "%s: Ctrl opCode %d permission denied, uid = <%d>", "exeControl", ctrl.opCode,
             cl->ruid);
    sendReturnCode(s, code);
    return;
  }
  sendReturnCode(s, forward(EXE_CONTROL, &ctrl, xdr_exeControl));
}

void exeControlReq(client *cl, VNHeader *hdr, XDR *xdrs) {
  exeControl(cl, hdr, xdrs, cl->client_sock);
}

// With VN_LOGDIR "/logs/", both "/logs/a.log" and the bare "a.log" pass, since a bare name is
// given that directory. "/tmp/a.log" and "/logs/sub/a.log" are denied, and so is "/logs/", whose
// name part is empty.
int exeDebugAllowed(client *cl, const debugReq &req) {
  if (int code = checkPermExeCtrl(cl); code != 0) return code;
  if (cl->ruid == 0 || !req.logFileName[0]) return 0;
  // Only root chooses where the root writes: others may name a log inside VN_LOGDIR.
  const LogTarget t = splitLogFile(req.logFileName);
  const char *logdir = exeParams[VN_LOGDIR_].paramValue;
  if (!logdir || !*logdir || t.name.empty() || trimmedDir(t.dir) != trimmedDir(logdir))
    return EXEE_DENIED;
  return 0;
}

void exeDebugReq(client *cl, VNHeader *hdr, XDR *xdrs, int s) {
  debugReq req{};
  if (!xdr_debugReq(xdrs, &req, hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeDebugReq", "xdr_debugReq");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  // The name is used as a C string from here on, so it must end inside its array whatever was
  // received.
  req.logFileName[sizeof req.logFileName - 1] = '\0';
  if (cl) {
    if (const int code = exeDebugAllowed(cl, req); code != 0) {
      vnSysLog(LOG_ERR, "%s: debug request permission denied, uid = <%d>", "exeDebugReq", cl->ruid);
      sendReturnCode(s, code);
      return;
    }
    sendReturnCode(s, forward(EXE_DEBUGREQ, &req, xdr_debugReq));
    return;
  }
  applyDebugReq(req);
  sendReturnCode(s, EXEE_OK);
}

void exeDebugReqHandler(client *cl, VNHeader *hdr, XDR *xdrs) {
  exeDebugReq(cl, hdr, xdrs, cl->client_sock);
}

// Rereads the configuration and reopens the log, replacing a log class or mask set by a debug
// request. Pointers taken earlier from paramValue are invalid afterwards. If the configuration
// cannot be read, the process exits.
void doReopen() {
  for (int i = 0; exeParams[i].paramName; ++i) {
    free(exeParams[i].paramValue);
    exeParams[i].paramValue = nullptr;
  }
  const char *env = getenv("VN_ENVDIR");
  const char *dir = env && *env ? env : "/vorntop/etc";
  if (initenv_(exeParams, dir) < 0) {
    // The parameters were just cleared, so the directory for this last message comes from the
    // environment.
    if (const char *logdir = getenv("VN_LOGDIR")) exeParams[VN_LOGDIR_].paramValue = strdup(logdir);
    vnOpenLog("vnexe", exeParams[VN_LOGDIR_].paramValue, 0, exeParams[VN_LOG_MASK_].paramValue);
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %M.", "doReopen", "initenv_", dir);
    exit(255);
  }
  daemonParams_ = exeParams;
  logclass = getLogClass_(exeParams[VN_DEBUG_EXE_].paramValue, exeParams[VN_TIME_EXE_].paramValue);
  vnCloseLog();
  if (debug >= 2)
    vnOpenLog("vnexe", exeParams[VN_LOGDIR_].paramValue, 1, "LOG_DEBUG");
  else
    vnOpenLog("vnexe", exeParams[VN_LOGDIR_].paramValue, 0, exeParams[VN_LOG_MASK_].paramValue);
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "doReopen: logclass=%x", logclass);
}

// Sends one request on a fresh connection and waits for the root's answer. Returns the root's
// code, or a local one: EXEE_NOMORECONN when no socket can be made, EXEE_EXE_PARENT when
// connecting, sending or receiving fails.
int sendExeParent(int opCode, void *data, vnXdrCodec codec) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (logclass & LC_EXEC) vnSysLog(LOG_ERR, "%s: tcpCreate failed: %m", "sendExeParent");
    return EXEE_NOMORECONN;
  }
  if (b_connect_(s, reinterpret_cast<sockaddr *>(&ctrlAddr), sizeof ctrlAddr, 30) < 0) {
    vnSysLog(LOG_ERR, "%s: b_connect failed: <%s> %m", "sendExeParent",
             inet_ntoa(ctrlAddr.sin_addr));
    close(s);
    return EXEE_EXE_PARENT;
  }
  // The token first: the root hears nobody else.
  if (b_write_fix(s, reinterpret_cast<char *>(exeCtrlToken), int(sizeof exeCtrlToken)) !=
      int(sizeof exeCtrlToken)) {
    vnSysLog(LOG_ERR, "%s: lsSendMsg failed: %m", "sendExeParent");
    close(s);
    return EXEE_EXE_PARENT;
  }
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  // Static, so the calls in a process share it and must not overlap. The root takes bodies up to
  // the same 16384 bytes.
  static char buf[16384];
  if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, data, b_write_fix, codec, 0) < 0) {
    vnSysLog(LOG_ERR, "%s: lsSendMsg failed: %m", "sendExeParent");
    close(s);
    return EXEE_EXE_PARENT;
  }
  // Without a limit, a root that never answers would block this server and its client for good.
  timeval tv{30, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char hbuf[sizeof(VNHeader)];
  XDR xdrs;
  VNHeader reply;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int rc = readDecodeHdr_(s, hbuf, b_read_fix, &xdrs, &reply);
  xdr_destroy(&xdrs);
  close(s);
  if (rc < 0) {
    vnSysLog(LOG_ERR, "%s: lsRecvMsg failed: %m", "sendExeParent");
    return EXEE_EXE_PARENT;
  }
  if (reply.opCode != 0 && (logclass & LC_EXEC))
    vnSysLog(LOG_ERR, "%s: VNEXE parent rejected request: %d", "sendExeParent", reply.opCode);
  // The answer is a bare header whose opCode field holds the result, 0 for success.
  return reply.opCode;
}

// Handles one control connection from accept to close; on each early return after the accept, s
// must be closed, or the long-lived root loses a descriptor.
void doExeParentCtrl() {
  sockaddr_in peer{};
  socklen_t plen = sizeof peer;
  const int s = accept4(ctrlSock, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
  if (s < 0) {
    // EAGAIN only means that no connection is waiting, so it is not logged.
    if (errno != EAGAIN) vnSysLog(LOG_ERR, "%s: b_accept() failed %M", "doExeParentCtrl");
    return;
  }
  // Only this host's own processes talk to the root here.
  if (peer.sin_addr.s_addr != ctrlAddr.sin_addr.s_addr &&
      peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
    close(s);
    return;
  }
  // The root serves everybody: a peer that stays silent must not hold it.
  const timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char token[EXE_CTRL_TOKEN_LEN];
  // The token is checked before any of the request is decoded; a short read counts as a wrong
  // token.
  if (b_read_fix(s, reinterpret_cast<char *>(token), int(sizeof token)) != int(sizeof token) ||
      !equalToken(token)) {
    vnSysLog(LOG_ERR, "%s: control connection without this server's token; dropped",
             "doExeParentCtrl");
    close(s);
    return;
  }
  char hbuf[sizeof(VNHeader)];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int cc = readDecodeHdr_(s, hbuf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  // The length comes from the peer and must be limited before the read below, because body holds
  // just 16384 bytes.
  if (cc < 0 || hdr.length > 16384) {
    vnSysLog(LOG_ERR, "%s: readDecodeHdr failed, cc=%d: %M", "doExeParentCtrl", cc);
    close(s);
    return;
  }
  char body[16384];
  if (hdr.length > 0 && b_read_fix(s, body, int(hdr.length)) != int(hdr.length)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "doExeParentCtrl", "SOCK_READ_FIX");
    close(s);
    return;
  }
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: request %d of a per-client server", "doExeParentCtrl", hdr.opCode);
  // The stream ends at hdr.length, so a decoder cannot run on into bytes of body that were never
  // received.
  xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
  switch (hdr.opCode) {
  case EXE_DEBUGREQ:
    exeDebugReq(nullptr, &hdr, &xdrs, s);
    break;
  case EXE_ACCT:
    // Accounting gets the raw bytes of the body, not the stream that the other two handlers
    // decode.
    exeParentWriteAcct(&hdr, body, s);
    break;
  case EXE_CONTROL:
    exeControl(nullptr, &hdr, &xdrs, s);
    break;
  default:
    vnSysLog(LOG_ERR, "%s: Unknown opCode %d", "doExeParentCtrl", hdr.opCode);
    sendReturnCode(s, EXEE_REQUEST);
  }
  xdr_destroy(&xdrs);
  close(s);
}
