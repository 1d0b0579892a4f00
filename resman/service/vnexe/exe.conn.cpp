// Connection acceptance: the connect message read, the peer's user, host and proof checked,
// and a per-client server forked that runs with exactly the rights of that user.
#include "userok.h"
#include "vnexe.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shared by the helpers, so their log lines all carry the name of the accepting function.
const char fn[] = "doacceptconn";

// The local address every connection uses once the first one has resolved it.
bool localKnown = false;
// Meaningful only once localKnown is true.
in_addr localHostAddr;

// A password entry copied out of the library's static storage.
struct PasswdCopy {
  // The order of the fields matters: doacceptconn fills them by position.
  std::string name, dir, shell;
  uid_t uid = 0;
  gid_t gid = 0;
  // The entry borrows the strings of this object, which must outlive it and stay unchanged while
  // it is used.
  passwd entry() {
    passwd pw{};
    pw.pw_name = name.data();
    pw.pw_dir = dir.data();
    pw.pw_shell = shell.data();
    pw.pw_uid = uid;
    pw.pw_gid = gid;
    pw.pw_passwd = const_cast<char *>("");
    pw.pw_gecos = const_cast<char *>("");
    return pw;
  }
};

// The shutdown ends the connection for any process that shares the socket, which a plain close
// does not do.
void dropConnection(int s) {
  shutdown(s, SHUT_RDWR);
  close(s);
}

// Clearing the request's data after the free keeps a later release from freeing it twice. The code
// is sent before the connection goes down.
void refuse(int s, int code, exeConnect *req) {
  sendReturnCode(s, code);
  free(req->eexec.data);
  req->eexec = {0, nullptr};
  dropConnection(s);
}

std::string addrText(const in_addr &a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Only "n" or "no", in any case, denies; an unset parameter or another value does not.
bool rootRexDenied() {
  const char *value = exeParams[VN_ROOT_REX_].paramValue;
  return value && (strcasecmp(value, "n") == 0 || strcasecmp(value, "no") == 0);
}

} // namespace

// Decides by accounts only and relies on the caller having checked the proof with userok first.
// EXEE_OK allows; other results are the code to send to the client.
int exeUserAllowed(const char *authUser, int authUid, const char *mapUser, uid_t targetUid) {
  // The proof covers the block's user id and name together: a name that is not that id's
  // would let one user's proof serve another.
  const passwd *self = getpwnam(authUser);
  if (!self || self->pw_uid != uid_t(authUid)) {
    vnSysLog(LOG_ERR, "%s: user %s does not have uid %d; denied", fn, authUser, authUid);
    return EXEE_DENIED;
  }
  // Judged by the id, so any account name with uid 0 counts as root. The value is kept because the
  // looked-up entry may be overwritten by a later lookup.
  const bool authRoot = self->pw_uid == 0;
  // An empty map name or the user's own name is not a change of user and needs no right.
  if (mapUser && *mapUser && strcmp(mapUser, authUser) != 0) {
    // Acting as someone else is an administrator's right; becoming root is root's alone.
    if (targetUid == 0 ? !authRoot : !(authRoot || isVNAdmin_(authUser))) {
      vnSysLog(LOG_ERR, "%s: user %s may not act as %s; denied", fn, authUser, mapUser);
      return EXEE_DENIED;
    }
  }
  // Applies to root itself as well as to a mapped user, since what counts is the uid the task
  // would have.
  if (targetUid == 0 && rootRexDenied()) {
    vnSysLog(LOG_ERR, "%s: root is not allowed to run tasks on this host (VN_ROOT_REX); denied",
             fn);
    return EXEE_ROOTSECURE;
  }
  return EXEE_OK;
}

// On -1 the peer has already been sent a code, so the caller only drops the connection.
int recvConnect(int s, exeConnect *connReq, vnIoFunc readFunc, vnAuth *auth) {
  char hbuf[sizeof(VNHeader)];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  int rc = readDecodeHdr_(s, hbuf, readFunc, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "recvConnect", "readDecodeHdr_");
    sendReturnCode(s, EXEE_REQUEST);
    return -1;
  }
  exeSeqNo = hdr.refCode;
  // The peer is not authenticated yet: its length buys it no more than a connect buffer.
  if (hdr.length > uint32_t(EXE_CONNECT_MAX)) {
    vnSysLog(LOG_ERR, "%s: connect message of %u bytes exceeds %d; dropped", "recvConnect",
             hdr.length, EXE_CONNECT_MAX);
    sendReturnCode(s, EXEE_REQUEST);
    return -1;
  }
  // malloc(0) may return null, which would be taken for a lack of memory.
  char *body = static_cast<char *>(malloc(hdr.length ? hdr.length : 1));
  if (!body) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "recvConnect", "malloc");
    sendReturnCode(s, EXEE_NOMEM);
    return -1;
  }
  xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
  rc = readDecodeMsg_(s, body, &hdr, readFunc, &xdrs, connReq, xdr_exeConnect, auth);
  xdr_destroy(&xdrs);
  free(body);
  if (rc < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "recvConnect", "readDecodeMsg_");
    sendReturnCode(s, EXEE_REQUEST);
    return -1;
  }
  return 0;
}

namespace {

// The local address of the connection, resolved to the host once; false after a refusal.
bool localAddress(int s, sockaddr_in *local, exeConnect *req) {
  socklen_t len = sizeof *local;
  if (getsockname(s, reinterpret_cast<sockaddr *>(local), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "getsockname");
    refuse(s, EXEE_REQUEST, req);
    return false;
  }
  // The name lookup is done for the first connection only; later ones reuse its address, while the
  // port still comes from their own socket.
  if (!localKnown) {
    const hostent *hp = Gethostbyaddr_(&local->sin_addr, sizeof local->sin_addr, AF_INET);
    if (!hp || !hp->h_addr_list || !hp->h_addr_list[0]) {
      vnSysLog(LOG_ERR, "%s: gethostbyaddr() for %s failed", fn, addrText(local->sin_addr).c_str());
      refuse(s, EXEE_REQUEST, req);
      return false;
    }
    memcpy(&localHostAddr, hp->h_addr_list[0], sizeof localHostAddr);
    localKnown = true;
  }
  local->sin_addr = localHostAddr;
  return true;
}

// The peer's host entry, copied, when it is a host of the cluster; empty after a refusal.
bool peerHost(int s, sockaddr_in *from, hostent *copy, exeConnect *req) {
  // On success the caller owns the copied strings and releases them with freeHostCopy or hands
  // them on. The copy carries no address list.
  const hostent *hp = Gethostbyaddr_(&from->sin_addr, sizeof from->sin_addr, AF_INET);
  if (!hp) {
    vnSysLog(LOG_ERR, "%s: gethostbyaddr() for %s failed", fn, addrText(from->sin_addr).c_str());
    refuse(s, EXEE_NOVN_HOST, req);
    return false;
  }
  if (hostOk(hp->h_name, 512) < 0) {
    vnSysLog(LOG_INFO, "%s: Received request from non ZEL host %s", fn, hp->h_name);
    refuse(s, EXEE_NOVN_HOST, req);
    return false;
  }
  vnSysLog(LOG_DEBUG, "%s: received connecting request from host %s", fn, hp->h_name);
  // A host with several addresses is known by its first one from here on, and this is the address
  // that userok gets.
  if (hp->h_addr_list && hp->h_addr_list[0])
    memcpy(&from->sin_addr, hp->h_addr_list[0], sizeof from->sin_addr);
  *copy = {};
  copy->h_name = strdup(hp->h_name);
  copy->h_aliases = copyArray(hp->h_aliases);
  copy->h_addrtype = hp->h_addrtype;
  copy->h_length = hp->h_length;
  return true;
}

} // namespace

// The order is fixed: read the request, find the account, resolve both ends, check the proof, then
// the right to act as that account, and fork last. Until the fork all of this runs in the
// accepting process.
void doacceptconn() {
  if (clientCnt >= EXE_MAX_CLIENTS) {
    // Only per-client servers hold clients and they do not accept: never reached.
    vnSysLog(LOG_INFO, "%s: High water mark reached, clientCnt (%d),childCnt(%d)", fn, clientCnt,
             childCnt);
    return;
  }
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const int s = accept(accept_sock, reinterpret_cast<sockaddr *>(&from), &fromLen);
  if (s < 0) {
    // On a non-blocking socket these two mean that no connection is waiting, which is no error.
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "accept");
    return;
  }
  // The connect message is read without blocking; the socket is made blocking again once the
  // message is complete.
  if (io_nonblock_(s) < 0) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "io_nonblock_");

  vnAuth auth{};
  exeConnect req{};
  if (recvConnect(s, &req, nb_read_fix, &auth) < 0) {
    dropConnection(s);
    return;
  }
  if (io_block_(s) < 0) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "io_block_");
  const linger lg{1, 1};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);

  // The lengths are bounded by the fields, because names from the network need not end in a zero
  // byte.
  const std::string blockUser(auth.vnUserName, strnlen(auth.vnUserName, sizeof auth.vnUserName));
  const std::string mapUser(req.umap, strnlen(req.umap, sizeof req.umap));
  const std::string user = mapUser.empty() ? blockUser : mapUser;
  // getpwnam may leave errno untouched for an unknown name, and the log line would then show an
  // older error.
  errno = 0;
  const passwd *pw = user.empty() ? nullptr : getpwnam(user.c_str());
  if (!pw) {
    const std::string who = user + "@" + addrText(from.sin_addr);
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "getpwnam", who.c_str());
    refuse(s, EXEE_INVALIDUSER, &req);
    return;
  }
  // Taken before the next lookup: exeUserAllowed calls getpwnam again and may overwrite the entry.
  // Empty home and shell fields get defaults here.
  PasswdCopy pwc{pw->pw_name, pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "/tmp",
                 pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh", pw->pw_uid, pw->pw_gid};

  sockaddr_in local{};
  if (!localAddress(s, &local, &req)) return;
  hostent peer{};
  if (!peerHost(s, &from, &peer, &req)) return;

  putAuthClientEnvVar("user");
  putAuthServerEnvVar("vnexe");
  if (!userok(s, &from, peer.h_name, &local, &auth, debug)) {
    vnSysLog(LOG_ERR, "%s: Permission denied %s(%d)@%s", fn, blockUser.c_str(), auth.uid,
             peer.h_name);
    freeHostCopy(&peer);
    refuse(s, EXEE_DENIED, &req);
    return;
  }
  // The blockUser name is the proven one and mapUser the requested one; the uid is that of the
  // account the server would run as.
  if (int code = exeUserAllowed(blockUser.c_str(), auth.uid, mapUser.c_str(), pwc.uid);
      code != EXEE_OK) {
    freeHostCopy(&peer);
    refuse(s, code, &req);
    return;
  }

  const pid_t pid = fork();
  if (pid == 0) {
    Signal_(SIGINT, SIG_IGN);
    Signal_(SIGTERM, SIG_IGN);
    passwd entry = pwc.entry();
    childAcceptConn(s, &entry, &auth, &req, &peer);
    // The child goes back to the caller as a per-client server; childAcceptConn has closed its
    // listening sockets.
    return;
  }
  // The child has its own copies after the fork. Here a plain close is right, as a shutdown would
  // cut the child's connection.
  free(req.eexec.data);
  freeHostCopy(&peer);
  close(s);
  if (pid < 0) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "fork");
}

namespace {

// Works on a half-built record: calloc left unset pointers null, and freeing null does nothing. cl
// is null when not even the record exists. The code goes out before the connection is dropped.
[[noreturn]] void recordFailed(int s, client *cl) {
  sendReturnCode(s, EXEE_NOMEM);
  if (cl) {
    const int at = clientIndex(cl);
    if (at >= 0) clients[at] = nullptr, --clientCnt;
    free(cl->username);
    free(cl->homedir);
    free(cl->clntdir);
    freeblk(cl->env);
    freeHostCopy(&cl->hostent);
    free(cl->eexec.data);
    free(cl);
  }
  dropConnection(s);
  exit(255);
}

// The first call only measures, so the entry fits exactly. Null on lack of memory, which the
// caller tests; the caller owns the result.
char *envEntry(const char *format, const char *value) {
  const int n = snprintf(nullptr, 0, format, value);
  char *entry = static_cast<char *>(malloc(size_t(n) + 1));
  if (entry) snprintf(entry, size_t(n) + 1, format, value);
  return entry;
}

client *buildClient(int s, passwd *pw, exeConnect *req, hostent *hp) {
  client *cl = static_cast<client *>(calloc(1, sizeof(client)));
  if (!cl) {
    vnSysLog(LOG_ERR, "%s: calloc() failed %m", "childAcceptConn");
    free(req->eexec.data);
    freeHostCopy(hp);
    recordFailed(s, nullptr);
  }
  cl->client_sock = s;
  cl->ruid = int(pw->pw_uid);
  cl->gid = int(pw->pw_gid);
  cl->tty = defaultTty;
  // From here the record owns the host strings and the eexec data, so recordFailed releases them
  // through it; the branch above must free them itself.
  cl->hostent = *hp;
  cl->eexec = req->eexec;
  req->eexec = {0, nullptr};
  // Registered before the copies are checked, because recordFailed takes the record out of the
  // table again.
  clients[clientCnt++] = cl;
  cl->username = strdup(pw->pw_name);
  cl->homedir = strdup(pw->pw_dir);
  cl->clntdir = strdup(pw->pw_dir ? pw->pw_dir : (vnTmpDir_ ? vnTmpDir_ : "/tmp"));
  // Four entries and the null that ends the list.
  cl->env = static_cast<char **>(calloc(5, sizeof(char *)));
  if (!cl->username || !cl->homedir || !cl->clntdir || !cl->env || !cl->hostent.h_name) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "childAcceptConn", "malloc");
    recordFailed(s, cl);
  }
  cl->env[0] = envEntry("HOME=%s", pw->pw_dir);
  cl->env[1] = envEntry("SHELL=%s", pw->pw_shell);
  cl->env[2] = strdup("PATH=/bin:/usr/bin:/usr/ucb:/usr/bin/X11:/local/bin");
  cl->env[3] = envEntry("USER=%s", pw->pw_name);
  for (int i = 0; i < 4; ++i) {
    if (!cl->env[i]) {
      vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "childAcceptConn", "putstr_", "env");
      recordFailed(s, cl);
    }
  }
  return cl;
}

// The group the client asks for is taken only if the account belongs to it: with password gid 100
// and groups {100, 200}, a request for 200 gives 200 and one for 300 stays at 100.
void takeGroups(client *cl, const passwd *pw, const vnAuth *auth) {
  if (!debug && initgroups(pw->pw_name, pw->pw_gid) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "childAcceptConn", "initgroups", pw->pw_name,
             int(pw->pw_gid));
  const int n = getgroups(EXE_MAX_GROUPS, cl->groups);
  // A failed call gives -1, which becomes an empty group list.
  cl->ngroups = n > 0 ? n : 0;
  cl->gid = int(pw->pw_gid);
  if (gid_t(auth->gid) == pw->pw_gid) return;
  for (int i = 0; i < cl->ngroups; ++i)
    if (cl->groups[i] == gid_t(auth->gid)) cl->gid = auth->gid;
}

void setEnvLogged(const char *name, const char *value) {
  if (setenv(name, value, 1) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s, %s) failed, %m.", "setClUid", "setenv", name, value);
}

} // namespace

// Runs in the forked child and returns with the process ready to serve one client, or exits. The
// success code is sent last, once the rights are those of the user.
void childAcceptConn(int s, passwd *pw, vnAuth *auth, exeConnect *connReq, hostent *hp) {
  Signal_(SIGALRM, SIG_IGN);
  if (accept_sock >= 0) close(accept_sock);
  if (ctrlSock >= 0) close(ctrlSock);
  // The closed numbers may be reused by later descriptors, so the globals must not keep them.
  accept_sock = ctrlSock = -1;
  daemonListenSock_ = -1;
  allow_accept = 0;
  childExe = 1;
  child_go = 1;

  client *cl = buildClient(s, pw, connReq, hp);
  if (logclass & LC_TRACE) dumpClient(cl, "new client created");
  // Must precede setClUid: setting the group list needs root.
  takeGroups(cl, pw, auth);
  if (setClUid(cl, pw->pw_passwd) < 0) {
    // A server left with root's rights must not serve the client.
    sendReturnCode(s, EXEE_REUID);
    dropConnection(s);
    exit(255);
  }
  sendReturnCode(s, EXEE_OK);
}

int setClUid(client *cl, const char *pwField) {
  (void)pwField;
  // The environment is set before the hook below runs, so that the hook can read it.
  setEnvLogged(chEnvPre("VN_FROM_HOST"), cl->hostent.h_name);
  setEnvLogged(chEnvPre("VN_JOBPID"), std::to_string(getpid()).c_str());
  setEnvLogged("LS_EXEC_T", "START");
  // The hook runs as the client's user, whom the connection was authenticated for.
  setEnvLogged(chEnvPre("VNUSER"), cl->username);
  runEexec_(nullptr, 0, &cl->eexec, nullptr, cl->username);
  // The group must change while the process is still root; after the uid has gone this could be
  // refused.
  if (!debug && setgid(gid_t(cl->gid)) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "setClUid", "setgid", cl->gid);
    return -1;
  }
  setEUid(uid_t(cl->ruid));
  // The result is checked by reading the id back. Only the effective id is tested here; rexecChild
  // later returns to root for a moment to set limits.
  if (!debug && geteuid() != uid_t(cl->ruid)) return -1;
  // A failure here is logged and does not refuse the client.
  if (setsid() < 0) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "setClUid", "setsid");
  return 0;
}
