// The remote execution client's connections and requests: start-up, connecting with a
// lazily read acknowledgement, sending with sequence numbers, reading replies while
// filing what belongs to others, and the environment, directory and terminal requests.
#include "lib.rexec.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Every request goes out on the socket vnConnect finds or opens for a host. callEXE gives the
// request a sequence number and files it under that host; readAck_ looks the number up again and
// expectReturnCode_ reads until the matching reply comes, passing other traffic to the task
// messages or the asynchronous requests. The reply to the connect request itself stays unread
// until connFirstUse_, which notes in connection_ok_, one bit per descriptor, that it has been
// taken. vnInitRex has to run first, because it sets the server port and clears those bits. This
// state is shared by the whole process and is used without a lock.
unsigned requestSN = 0;
lsQueue *requestQ = nullptr;
sockaddr_in res_addr_;
unsigned connection_ok_[VN_CONN_OK_WORDS];

namespace {

constexpr int CONNECT_BUF_LEN = 5280;
constexpr int CHDIR_BUF_LEN = 4112;
constexpr int STTY_BUF_LEN = 16384;
constexpr int BILL_BUF_BASE = 1032;

// The array holds 1563 * 32 = 50016 bits, so descriptors 0 to 50015 have one; descriptor 70 is bit
// 6 of word 2. The check keeps -1 and larger numbers from touching memory outside the array.
bool connOkValid(int s) {
  return s >= 0 && s < VN_CONN_OK_WORDS * 32;
}
bool connOkTest(int s) {
  return connOkValid(s) && (connection_ok_[s / 32] & (1u << (s % 32)));
}
void connOkSet(int s) {
  if (connOkValid(s)) connection_ok_[s / 32] |= 1u << (s % 32);
}
void connOkClear(int s) {
  if (connOkValid(s)) connection_ok_[s / 32] &= ~(1u << (s % 32));
}

// Reads and drops the body of a reply that its reader has no use for, so that the next
// header is read where it starts.
int skipBody(int s, uint32_t len) {
  char buf[1024];
  while (len > 0) {
    // A body of 2500 bytes goes in reads of 1024, 1024 and 452. A short read gives -1 without
    // setting vnerrno, which the callers do themselves.
    int n = int(len < sizeof buf ? len : sizeof buf);
    if (b_read_fix(s, buf, n) != n) return -1;
    len -= uint32_t(n);
  }
  return 0;
}

} // namespace

int readAck_(int s, bool *refused) {
  *refused = false;
  char host[64];
  gethostbysock_(s, host);
  // The number comes from the host's own record, because currentSN may by now belong to a request
  // sent to another host.
  currentSN = _getcurseqno_(host);
  VNHeader hdr;
  if (expectReturnCode_(s, currentSN, &hdr) < 0) return -1;
  if (hdr.length > 0 && skipBody(s, hdr.length) < 0) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  // By here the whole reply has been read, so a refusal leaves the stream at the next header and
  // the connection can still be used. The earlier returns leave refused false, which tells callers
  // that the connection is broken.
  if (resRC2LSErr_(hdr.opCode) == 0) return 0;
  *refused = true;
  return -1;
}

namespace {

// The connection to host with its acknowledgement read; -1 when it cannot be had.
int usableConnection(const char *host) {
  int s = vnConnect(host);
  if (s < 0) return -1;
  return connFirstUse_(s) < 0 ? -1 : s;
}

// Rounds down to whole 4-byte words; the 8 that rsetenv_ adds then covers the XDR length word and
// the padding. "PATH=/bin" has 9 characters: 8 + 8 = 16, which is 4 for the length and 12 for the
// padded text.
int wordsOf(const char *s) {
  return int(strlen(s) / 4 * 4);
}

// Option 1 waits for the server's answer; any other option returns once the request is sent. A
// null env succeeds without connecting. Unlike vnRchdir, a refusal closes the connection here just
// as a broken one does.
int rsetenv_(const char *host, char **env, int option) {
  if (!env) return 0;
  int size = 512;
  for (char **p = env; *p; p++) {
    int add = wordsOf(*p) + 8;
    if (size > INT_MAX - add) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    size += add;
  }
  char *buf = static_cast<char *>(malloc(size_t(size)));
  if (!buf) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int s = usableConnection(host);
  int rc = -1;
  if (s >= 0) {
    exeSetenv es{env};
    rc = callEXE(s, option == 1 ? EXE_SETENV : EXE_SETENV_ASYNC, &es, buf, size, xdr_exeSetenv,
                 nullptr, nullptr, nullptr);
    bool refused;
    if (rc == 0 && option == 1) rc = readAck_(s, &refused);
    if (rc < 0) closeAndForget_(s);
  }
  free(buf);
  return rc;
}

// The settings sent to every host, taken once from the process's terminal.
struct sttyCache {
  bool built = false;
  exeStty stty{};
};
sttyCache theStty;

int buildStty(int fd, int redirect) {
  // Once built, the settings stand for the life of the process, so fd and redirect of later calls
  // have no effect. A failed tcgetattr leaves built false and the next call tries again.
  if (theStty.built) return 0;
  exeStty &st = theStty.stty;
  if (tcgetattr(fd, &st.termattr) < 0) {
    vnerrno = VNE_SYSCALL;
    return -1;
  }
  // With another process group in the foreground, the terminal may be in a mode that group chose,
  // such as raw. Line editing, echo and Ctrl-D (4) as end of file are therefore forced on.
  if (tcgetpgrp(fd) != getpgrp()) {
    st.termattr.c_cc[VEOF] = 4;
    st.termattr.c_lflag |= ICANON | ECHO;
  }
  // This has to follow the block above, which may just have turned echo on.
  if (redirect) st.termattr.c_lflag &= ~tcflag_t(ECHO);
  const char *lines = getenv("LINES");
  const char *cols = getenv("COLUMNS");
  st.ws.ws_row = u_short(lines ? atoi(lines) : 24);
  st.ws.ws_col = u_short(cols ? atoi(cols) : 80);
  st.ws.ws_xpixel = st.ws.ws_ypixel = 0;
  theStty.built = true;
  return 0;
}

// Leaves the socket open on failure, so closing is up to the caller: do_rstty1_ does it, do_rstty_
// passes the result on.
int sendStty(int s, int fd, int redirect, bool async) {
  if (buildStty(fd, redirect) < 0) return -1;
  char *buf = static_cast<char *>(malloc(STTY_BUF_LEN));
  if (!buf) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int rc = callEXE(s, async ? EXE_INITTTY_ASYNC : EXE_INITTTY, &theStty.stty, buf, STTY_BUF_LEN,
                   xdr_exeStty, nullptr, nullptr, nullptr);
  free(buf);
  bool refused;
  if (rc == 0 && !async) rc = readAck_(s, &refused);
  return rc;
}

int do_rstty1_(const char *host, bool async) {
  int fd, redirect;
  // Standard input is preferred as the terminal, and redirect then tells whether output goes
  // elsewhere. With input from a file and output on the terminal, fd is 1 and redirect is 1. With
  // neither on a terminal there is nothing to send, and the call succeeds without connecting.
  if (isatty(0)) {
    fd = 0;
    redirect = !isatty(1);
  } else if (isatty(1)) {
    fd = 1;
    redirect = 1;
  } else {
    return 0;
  }
  int s = usableConnection(host);
  if (s < 0) return -1;
  if (sendStty(s, fd, redirect, async) < 0) {
    closeAndForget_(s);
    return -1;
  }
  return 0;
}

// The children of open pipes, by descriptor.
std::map<int, pid_t> popenChildren;

} // namespace

// ---- start-up, sequence numbers, connections ----

int vnInitRex(int num, int options) {
  bool rootAtEntry = geteuid() == 0;
  int rc = -1;
  if (initenv_(nullptr, nullptr) == 0) {
    inithostsock_();
    // A queue from an earlier start-up is kept, so pending requests are not lost when this runs
    // again.
    if (!requestQ && lsQueueInit_(&requestQ, lsReqCmp_, nullptr) < 0) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    const char *port = genParams_[VN_EXE_PORT].paramValue;
    int p = port ? atoi(port) : 0;
    // An unset or non-numeric port becomes 0 through atoi and is refused here together with
    // negative and too large ones.
    if (p <= 0 || p > 65535) {
      vnerrno = VNE_EXE_NO_SERVICE;
    } else {
      res_addr_ = {};
      res_addr_.sin_family = AF_INET;
      res_addr_.sin_port = htons(u_short(p));
      initconntbl_();
      memset(connection_ok_, 0, sizeof connection_ok_);
      rc = num;
    }
  }
  // A set-uid program keeps root only when it asks to; a failed start-up never does.
  if (rootAtEntry && !(options & 1) && getuid() != 0) {
    if (setuid(getuid()) < 0) return -1;
  }
  return rc;
}

// The number must fit the 16-bit reference code of a reply header. After 65534 is handed out
// requestSN is 65535; the next call returns 10 and leaves 11.
int nextRequestSN_() {
  unsigned sn = requestSN;
  if (sn > 65534) {
    sn = 10;
    requestSN = 11;
  } else {
    requestSN = sn + 1;
  }
  return int(sn);
}

int vnConnect(const char *host) {
  int socks[2];
  if (host && _isconnected_(host, socks)) return socks[0];
  hostent *hp = host ? Gethostbyname_(host) : nullptr;
  if (!hp) {
    vnerrno = VNE_BAD_HOST;
    return -1;
  }
  std::string official = hp->h_name;
  // Only the address and family are filled in; the port in the shared res_addr_ is the one
  // vnInitRex stored.
  memcpy(&res_addr_.sin_addr, hp->h_addr_list[0], sizeof res_addr_.sin_addr);
  res_addr_.sin_family = AF_INET;
  int s = CreateSock_(SOCK_STREAM);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  putAuthClientEnvVar("user");
  putAuthServerEnvVar("vnexe");
  putVNEnv("VN_AUTH_AUX_PASS", "yes");
  vnAuth auth{};
  if (getClientAuthTokens(&auth, official.c_str()) < 0) {
    close(s);
    return -1;
  }
  exeConnect ec{};
  if (const char *token = getenv(chEnvPre("VN_TOKEN")))
    memcpy(ec.passwd, hex2str(token), VN_EXE_PASSWD_LEN);
  if (const char *token2 = getenv(chEnvPre("VN_TOKEN2")))
    snprintf(ec.umap, sizeof ec.umap, "%s", decrypt_password(hex2str(token2)));
  int size = CONNECT_BUF_LEN + ec.eexec.len / 4 * 4;
  char *buf = static_cast<char *>(calloc(size_t(size), 1));
  if (!buf) {
    close(s);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  const char *timeout = genParams_[VN_EXE_TIMEOUT].paramValue;
  // A time-out that is missing, zero, negative or not a number counts as 120 seconds.
  int seconds = timeout && atoi(timeout) > 0 ? atoi(timeout) : 120;
  int rc = -1;
  if (b_connect_(s, reinterpret_cast<sockaddr *>(&res_addr_), sizeof res_addr_, seconds) < 0)
    vnerrno = VNE_CONNECT;
  else
    rc = callEXE(s, EXE_CONNECT, &ec, buf, size, xdr_exeConnect, nullptr, nullptr, &auth);
  // A descriptor number used before starts with its acknowledgement unread.
  connOkClear(s);
  // The socket is tied to its host only now, after the request went out, so the request's number
  // is handed over here for readAck_ to find later.
  if (rc == 0) rc = connected_(official.c_str(), s, -1, currentSN);
  free(buf);
  if (rc < 0) {
    close(s);
    return -1;
  }
  return s;
}

// The bit is set before the read, and closeAndForget_ clears it again when the read fails, so a
// later connection on the same descriptor number reads its own acknowledgement.
int connFirstUse_(int s) {
  if (connOkTest(s)) return 0;
  connOkSet(s);
  bool refused;
  if (readAck_(s, &refused) == 0) return 0;
  closeAndForget_(s);
  return -1;
}

// Does not open a connection: a host without one gives -1.
int lsConnWait_(const char *host) {
  int socks[2];
  if (!_isconnected_(host, socks)) return -1;
  return connFirstUse_(socks[0]);
}

// Drops the tasks' link to the socket and the first-use bit but does not close the socket, which
// stays with the caller.
void _lostconnection_(const char *host) {
  int s = getConnectionNum_(host);
  if (s < 0) return;
  tid_lostconnection(s);
  connOkClear(s);
}

// The host is looked up through the socket, so that comes first. Closing comes last: once closed,
// the number can be given to a new descriptor while the tables still refer to the old one.
void closeAndForget_(int s) {
  char host[64];
  if (gethostbysock_(s, host) == 0) {
    _lostconnection_(host);
  } else {
    tid_lostconnection(s);
    connOkClear(s);
  }
  close(s);
}

// ---- sending and reading replies ----

int callEXE(int s, int cmd, void *data, char *reqBuf, int reqLen, vnXdrCodec xdrFunc, int *rd,
            struct timeval *timeout, vnAuth *auth) {
  sigset_t newMask, oldMask;
  // Signals stay blocked from numbering to the end of the exchange, so no handler can send a
  // request of its own in the middle of this one. The steps below therefore set rc and fall
  // through to the single exit that restores the mask.
  blockALL_SIGS_(&newMask, &oldMask);
  int sn = nextRequestSN_();
  currentSN = sn;
  char host[64];
  if (gethostbysock_(s, host) == 0) _setcurseqno_(host, sn);
  int rc = lsSendMsg_(s, cmd, 0, data, reqBuf, reqLen, xdrFunc, b_write_fix, auth) < 0 ? -1 : 0;
  // With rd given, *rd is a listening socket on which the server calls back. On success the
  // listener is closed and *rd becomes the accepted connection; on failure the listener stays open
  // and is the caller's to close.
  if (rc == 0 && rd) {
    int ready = rd_select_(*rd, timeout);
    if (ready <= 0) {
      vnerrno = ready == 0 ? VNE_TIMEOUT : VNE_SELECT;
      rc = -1;
    } else {
      sockaddr_in from;
      socklen_t len = sizeof from;
      int accepted = b_accept_(*rd, reinterpret_cast<sockaddr *>(&from), &len);
      if (accepted < 0) {
        vnerrno = VNE_ACCEPT;
        rc = -1;
      } else {
        close(*rd);
        *rd = accepted;
      }
    }
  }
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  return rc;
}

int expectReturnCode_(int s, int seqno, VNHeader *repHdr) {
  // Each turn reads one header, so enqueueTaskMsg_ and ackAsyncReturnCode_ must take the body of
  // what they are given, or the next turn would read body bytes as a header.
  for (;;) {
    char buf[VN_HDR_LEN];
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
    int rc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, repHdr);
    xdr_destroy(&xdrs);
    if (rc < 0) {
      if (rc == -3) vnerrno = VNE_MSG_IO;
      return -1;
    }
    if (repHdr->opCode == EXE_NONEXE) {
      if (enqueueTaskMsg_(s, repHdr->refCode, repHdr) < 0) return -1;
      continue;
    }
    // When 12 is awaited, a reply numbered 9 goes to the asynchronous requests and the loop goes
    // on. The body of the matching reply is left for the caller. A negative seqno matches nothing,
    // so the loop then ends only on an error.
    if (seqno >= 0 && repHdr->refCode == uint16_t(seqno)) return 0;
    rc = ackAsyncReturnCode_(s, repHdr);
    if (rc < 0) return rc;
  }
}

int ackReturnCode_(int s) {
  bool refused;
  return readAck_(s, &refused);
}

// Takes whatever message comes next, without comparing sequence numbers. A body is returned even
// when the code is a refusal and the result is -1, so the caller must free *reply in both cases;
// it is null when there was no body.
int ackReturnCode2_(int s, VNHeader *hdr, char **reply) {
  char buf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  int rc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    if (rc == -3) vnerrno = VNE_MSG_IO;
    return -1;
  }
  if (reply) *reply = nullptr;
  if (hdr->length > 0) {
    if (!reply) {
      if (skipBody(s, hdr->length) < 0) {
        vnerrno = VNE_SOCKET;
        return -1;
      }
    } else {
      // The length comes from the peer, so it is held against the limit before memory is reserved
      // for it.
      if (hdr->length > VN_MAX_MSG_BODY ||
          !(*reply = static_cast<char *>(calloc(hdr->length, 1)))) {
        vnerrno = VNE_ALLOC;
        return -1;
      }
      if (b_read_fix(s, *reply, int(hdr->length)) != int(hdr->length)) {
        free(*reply);
        *reply = nullptr;
        vnerrno = VNE_SOCKET;
        return -1;
      }
    }
  }
  return resRC2LSErr_(hdr->opCode) == 0 ? 0 : -1;
}

int resRC2LSErr_(int rc) {
  static constexpr int table[] = {VNE_NONE,
                                  VNE_SERVICE_BASE + 1,
                                  VNE_EXE_BUSY,
                                  VNE_BAD_USER,
                                  VNE_ROOT,
                                  VNE_USER_DENIED,
                                  VNE_EXE_PROTOCOL,
                                  VNE_EXE_CALLBACK,
                                  VNE_EXE_NO_MEM,
                                  VNE_EXE_FATAL,
                                  VNE_EXE_PTY,
                                  VNE_EXE_PTY,
                                  VNE_EXE_SOCKETPAIR,
                                  VNE_EXE_FORK,
                                  VNE_SERVICE_BASE + 14,
                                  VNE_NO_DIR,
                                  VNE_NO_SUCH_CHILD,
                                  VNE_PERM,
                                  VNE_TTY_VERSION,
                                  VNE_DIR_ACCESS,
                                  VNE_NOT_ZEL_HOST,
                                  VNE_SERVICE_BASE + 21,
                                  VNE_RUSAGE,
                                  VNE_EXE_PARENT};
  // The server's code is the index, so entries must keep their places; the check fails the build
  // when the table and the code list differ in length.
  static_assert(std::size(table) == EXEE_FILE);
  // Success also overwrites vnerrno. Code 19 gives VNE_DIR_ACCESS, which vnRchdir looks for, while
  // codes past the table, such as 24, give VNE_SERVICE_BASE + 24.
  vnerrno = rc >= 0 && rc < int(std::size(table)) ? table[rc] : VNE_SERVICE_BASE + rc;
  return vnerrno;
}

// ---- execution requests and limits ----

int getLimits(vnLimit *limits) {
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  // Every slot starts as unlimited, so an index that the list below does not name is still sent
  // with a defined value.
  for (int i = 0; i < VN_NLIMITS; i++) rlimitEncode_(&limits[i], &unlimited, i);
  static constexpr struct {
    int index;
    int resource;
  } order[] = {{0, RLIMIT_CPU},  {1, RLIMIT_FSIZE},  {2, RLIMIT_DATA}, {3, RLIMIT_STACK},
               {4, RLIMIT_CORE}, {6, RLIMIT_NOFILE}, {5, RLIMIT_RSS}};
  for (const auto &o : order) {
    struct rlimit rl;
    if (getrlimit(o.resource, &rl) < 0) return -1;
    rlimitEncode_(&limits[o.index], &rl, o.index);
  }
  return 0;
}

int sendCmdBill_(int s, int cmd, exeBill *bill, int *retsock, struct timeval *timeout) {
  // strnlen keeps the count inside cwd even when the array holds no terminator. For "/tmp" the 5
  // bytes round down to 4, plus 1032 is 1036; an argument "ls" adds 0 + 8, giving 1044.
  size_t size = strnlen(bill->cwd, sizeof bill->cwd) + 1;
  size = size / 4 * 4 + BILL_BUF_BASE;
  for (char **p = bill->argv; p && *p; p++) size += strlen(*p) / 4 * 4 + 8;
  if (size > INT_MAX) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  char *buf = static_cast<char *>(calloc(size, 1));
  if (!buf) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  // The mask can only be read by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The caller's bill is changed: its mask, priority and limits are overwritten here. The server's
  // answer is not read, which leaves the acknowledgement to the caller.
  bill->filemask = int(mask);
  bill->priority = 0;
  int rc = -1;
  if (getLimits(bill->vnLimits) < 0)
    vnerrno = VNE_RLIMIT;
  else
    rc = callEXE(s, cmd, bill, buf, int(size), xdr_exeBill, retsock, timeout, nullptr);
  free(buf);
  return rc;
}

// ---- environment, directory, terminal ----

int vnRsetenv(const char *host, char **env) {
  return rsetenv_(host, env, 1);
}

int vnRsetenvAsync(const char *host, char **env) {
  return rsetenv_(host, env, 2);
}

int vnRchdir(const char *host, const char *dir) {
  int s = usableConnection(host);
  if (s < 0) return -1;
  // Accepts "/tmp", "C:\tmp" and "\\srv\dir"; a null, empty or relative path is refused. The
  // connection is already up by then and stays open.
  bool absolute =
      dir && (dir[0] == '/' || (dir[0] && dir[1] == ':') || (dir[0] == '\\' && dir[1] == '\\'));
  if (!absolute || strlen(dir) >= VN_EXE_PATH_MAX) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  exeChdir req;
  snprintf(req.dir, sizeof req.dir, "%s", dir);
  char buf[CHDIR_BUF_LEN];
  if (callEXE(s, EXE_CHDIR, &req, buf, sizeof buf, xdr_exeChdir, nullptr, nullptr, nullptr) < 0) {
    closeAndForget_(s);
    return -1;
  }
  bool refused;
  if (readAck_(s, &refused) == 0) return 0;
  if (!refused) {
    closeAndForget_(s);
    return -1;
  }
  // A refusal keeps the connection, and -2 sets a directory the server could not enter apart from
  // other failures.
  return vnerrno == VNE_DIR_ACCESS ? -2 : -1;
}

int do_rstty_(int s, int fd, int redirect) {
  return sendStty(s, fd, redirect, false);
}

int rstty_(const char *host) {
  return do_rstty1_(host, false);
}

int rstty_async_(const char *host) {
  return do_rstty1_(host, true);
}

int vnRstty(const char *) {
  return 0;
}

// ---- pipe with a time-out ----

FILE *vnPopen(const char *cmd, const char *mode, int timeout) {
  struct stat st;
  // cmd must be the path of an existing file: arguments are not split off and PATH is not
  // searched.
  if (!cmd || !mode || stat(cmd, &st) < 0) return nullptr;
  bool reading = mode[0] == 'r';
  if (!reading && mode[0] != 'w') {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  // The path runs as the program itself: nothing in it is read by a shell.
  vnChild_ child;
  bool started = child.start(reading ? vnChild_::PIPE_OUT : vnChild_::PIPE_IN, false,
                             [&](vnChild_::Ends ends) {
                               dup2(reading ? ends.out : ends.in, reading ? 1 : 0);
                               char *argv[] = {const_cast<char *>(cmd), nullptr};
                               execv(cmd, argv);
                               // Reached only when execv fails; 127 is the shell's customary
                               // status for a command that cannot be run.
                               return 127;
                             });
  if (!started) {
    vnerrno = child.failure() == vnChild_::FORK_FAILED ? VNE_FORK : VNE_PIPE;
    return nullptr;
  }
  int mine = reading ? child.out() : child.in();
  io_nonblock_(mine);
  pollfd pfd = {mine, short(reading ? POLLIN : POLLOUT), 0};
  int ready;
  do {
    // timeout is in seconds, and zero or less waits without limit. A signal restarts the wait with
    // the full time. For writing, the pipe is normally ready at once, so the time-out matters
    // mainly when reading.
    ready = poll(&pfd, 1, timeout > 0 ? timeout * 1000 : -1);
  } while (ready < 0 && errno == EINTR);
  FILE *fp = ready > 0 ? fdopen(mine, mode) : nullptr;
  if (!fp) {
    vnerrno = ready == 0 ? VNE_TIMEOUT : VNE_SELECT;
    return nullptr; // the runner closes our end and kills the program
  }
  // The standard I/O calls on the stream expect a blocking descriptor.
  io_block_(mine);
  // The stream and the program are the caller's now, until vnPclose.
  popenChildren[mine] = child.pid();
  child.release();
  return fp;
}

int vnPclose(FILE *fp) {
  if (!fp) return -1;
  // The descriptor is the key to the child and has to be read before fclose ends the stream.
  // Closing before waitpid gives a program that reads from us its end of file; waiting first could
  // block for ever.
  int fd = fileno(fp);
  fclose(fp);
  auto it = popenChildren.find(fd);
  if (it != popenChildren.end()) {
    waitpid(it->second, nullptr, 0);
    // The descriptor number will be used again, so a stale entry would tie a later stream to a
    // child already gone.
    popenChildren.erase(it);
  }
  return 0;
}
