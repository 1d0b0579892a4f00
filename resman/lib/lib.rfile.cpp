// The remote file client: one file server task per host reached over its task port, the
// least recently used idle host given up for a new one past the limit, a descriptor table
// of remote files, and the file requests shaped like the system's file calls.
#include "lib.rexec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <glob.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One connected file server. hname is heap memory owned by the node and sock is the connection its
// requests share, one request and its reply at a time. atime is refreshed when rhConnect looks the
// host up, not by reads or writes on open files. nopen counts the local table entries pointing
// here and must be 0 before the host may be evicted.
struct rHosts {
  char *hname;
  int sock;
  time_t atime;
  rHosts *next;
  int nopen;
};

// A slot of the local descriptor table; its index is the descriptor the caller holds, while fd is
// the number the server gave in its open reply. A null host marks the slot free.
struct rfTab {
  rHosts *host;
  int fd;
};

// Newest host first, since rhConnect inserts at the head; evictionCandidate relies on that order.
rHosts *rhList = nullptr;
int nrh = 0;
// A soft limit: when no host is idle the list grows past it, and vnRclose brings it back down as
// files are closed.
int maxnrh = 5;
rfTab *ft = nullptr;
int maxOpen = 0;
int rxFlags = 0;

constexpr int FT_STEP = 256;
constexpr int STAT_REPLY_LEN = 16384;
constexpr int LIST_REPLY_LEN = 4 << 20;
constexpr int MNTHOST_LEN = 64;

// A path, bounded on decoding.
bool_t xdrPathString_(XDR *xdrs, char **path, VNHeader *) {
  // Only decoding needs the limit, because the length then comes from the peer; senders check
  // their paths before encoding.
  if (xdrs->x_op != XDR_DECODE) return xdr_var_string(xdrs, path);
  return xdrStrCopy_(xdrs, path, VN_EXE_PATH_MAX);
}

bool_t xdrWord(XDR *xdrs, int *v, VNHeader *) {
  return xdr_int(xdrs, v);
}

// Adds FT_STEP free slots, so 0 becomes 256 and then 512. The array may move, so an rfTab pointer
// from entryOf must not be kept across a call. On failure the old table stays valid and unchanged.
bool growTable() {
  int n = maxOpen + FT_STEP;
  auto *grown = static_cast<rfTab *>(realloc(ft, size_t(n) * sizeof(rfTab)));
  if (!grown) {
    vnerrno = VNE_NO_MEM;
    return false;
  }
  for (int i = maxOpen; i < n; i++) grown[i] = {nullptr, -1};
  ft = grown;
  maxOpen = n;
  return true;
}

rHosts *findHost(const char *official) {
  for (rHosts *h = rhList; h; h = h->next)
    if (equalHost_(h->hname, official)) return h;
  return nullptr;
}

// Sends one request: a header whose operation code is the request and the body coded
// by codec (or none); the data bytes, when given, follow unencoded.
int sendReq(int s, int op, void *body, vnXdrCodec codec, int bodyLen, const char *data = nullptr,
            int dataLen = 0) {
  // bodyLen is an upper bound on the encoded body, not its exact size; if it is too small,
  // encoding fails with VNE_RPC. The number of bytes sent is taken from the XDR position
  // afterwards.
  std::string buf(size_t(VN_HDR_LEN + bodyLen), '\0');
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(op);
  hdr.refCode = uint16_t(currentSN);
  bool ok = xdr_encodeMsg(&xdrs, body, &hdr, codec, 0, nullptr);
  int len = int(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  if (b_write_fix(s, buf.data(), len) != len ||
      (dataLen > 0 && b_write_fix(s, const_cast<char *>(data), dataLen) != dataLen)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return 0;
}

int readHdr(int s, VNHeader *hdr) {
  char buf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  int rc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return 0;
}

// A negative result: errno from the portable number, the library error 68.
int remoteFailure(int code) {
  // The reply code is a negated error number, so it is turned positive before being mapped to this
  // system's errno. The result is -1 in each case, which lets callers return it directly.
  errno = errnoDecode_(-code);
  vnerrno = VNE_FILE;
  return -1;
}

// Discards len bytes so that the next read on the connection starts at a header. It works in
// pieces of at most 4096: 10000 bytes go as 4096, 4096 and 1808.
bool drain(int s, uint32_t len) {
  char buf[4096];
  while (len > 0) {
    int n = int(len < sizeof buf ? len : sizeof buf);
    if (b_read_fix(s, buf, n) != n) return false;
    len -= uint32_t(n);
  }
  return true;
}

// Reads a reply and decodes its body with codec into data (a body larger than maxLen is
// refused). The reply code, or -1 with vnerrno.
int replyWithBody(int s, int maxLen, void *data, vnXdrCodec codec) {
  VNHeader hdr;
  if (readHdr(s, &hdr) < 0) return -1;
  if (hdr.opCode < 0) {
    if (!drain(s, hdr.length)) vnerrno = VNE_MSG_IO;
    return remoteFailure(hdr.opCode);
  }
  // A maxLen of 0, as used for open, close and mkdir, means that a successful reply may carry no
  // body at all.
  if (hdr.length > uint32_t(maxLen)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  std::string body(hdr.length, '\0');
  if (hdr.length > 0 && b_read_fix(s, body.data(), int(hdr.length)) != int(hdr.length)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  // Without a destination the body has been read only to clear it from the stream, and codec may
  // be null.
  if (!data) return hdr.opCode;
  XDR xdrs;
  xdrmem_create(&xdrs, body.data(), hdr.length, XDR_DECODE);
  bool ok = codec(&xdrs, data, &hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  return hdr.opCode;
}

int rhTerminate(const char *host) {
  hostent *hp = Gethostbyname_(host);
  if (!hp) {
    vnerrno = VNE_BAD_HOST;
    return -1;
  }
  // Walking the links rather than the nodes lets the head be removed in the same way as an inner
  // node.
  rHosts **p = &rhList;
  while (*p && !equalHost_((*p)->hname, hp->h_name)) p = &(*p)->next;
  if (!*p) {
    vnerrno = VNE_BAD_HOST;
    return -1;
  }
  rHosts *h = *p;
  *p = h->next;
  // The result is ignored and no reply is awaited: the host is forgotten even if its connection is
  // already dead.
  sendReq(h->sock, RF_TERMINATE, nullptr, nullptr, 0);
  close(h->sock);
  // Files still open on this host lose their slots, since these would otherwise point at the node
  // freed below. Later calls with those descriptors fail in entryOf.
  for (int i = 0; i < maxOpen; i++)
    if (ft[i].host == h) ft[i] = {nullptr, -1};
  free(h->hname);
  free(h);
  nrh--;
  return 0;
}

// The idle host to give up for a new one: not the newest, the least recently used.
rHosts *evictionCandidate() {
  // The search starts after the head, which is the most recently added host. Null means that the
  // others all have open files or that there are none. With a head C, then B with one open file
  // and A idle, A is chosen even if B was used longer ago.
  rHosts *best = nullptr;
  for (rHosts *h = rhList ? rhList->next : nullptr; h; h = h->next)
    if (h->nopen == 0 && (!best || h->atime < best->atime)) best = h;
  return best;
}

// Returns the host's node, starting and connecting a file server if there is none yet. The
// requests that name a host come through here, so the first one pays for the task start and also
// creates the descriptor table.
rHosts *rhConnect(const char *host) {
  if (!ft && !growTable()) return nullptr;
  hostent *hp = Gethostbyname_(host);
  if (!hp) {
    vnerrno = VNE_BAD_HOST;
    return nullptr;
  }
  std::string official = hp->h_name;
  if (rHosts *h = findHost(official.c_str())) {
    h->atime = vnTime_();
    return h;
  }
  char server[] = "_rf_Server_";
  char *argv[] = {server, nullptr};
  // The task port option is what lets vnConnTaskPort reach the new task by its id on the next
  // step.
  int tid = vnRtask(official.c_str(), argv, rxFlags | EXE_OPT_TASKPORT);
  if (tid < 0) return nullptr;
  int s = vnConnTaskPort(tid);
  if (s < 0) return nullptr;
  // Room is made only once the new server is connected, so a failed start costs no existing host.
  // At most one host is given up; if none is idle, the new one is added beyond the limit.
  if (nrh >= maxnrh) {
    if (rHosts *old = evictionCandidate()) {
      std::string name = old->hname;
      if (rhTerminate(name.c_str()) < 0) {
        close(s);
        return nullptr;
      }
    }
  }
  // Zeroed memory gives nopen its starting value of 0.
  auto *h = static_cast<rHosts *>(calloc(1, sizeof(rHosts)));
  if (!h || !(h->hname = strdup(official.c_str()))) {
    free(h);
    close(s);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  h->sock = s;
  h->atime = vnTime_();
  h->next = rhList;
  rhList = h;
  nrh++;
  return h;
}

// Accepts only a descriptor inside the table whose slot is in use. The pointer returned is into ft
// and is good until the table grows or is reset.
rfTab *entryOf(int fd) {
  if (fd < 0 || fd >= maxOpen || !ft[fd].host) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  return &ft[fd];
}

// The common path of requests that carry just a path: find or start the server, send, then decode
// the reply into data. A null path is sent as an empty string.
int pathRequest(const char *host, int op, const char *path, int maxLen, void *data,
                vnXdrCodec codec) {
  rHosts *h = rhConnect(host);
  if (!h) return -1;
  char *fn = const_cast<char *>(path ? path : "");
  if (strlen(fn) > VN_EXE_PATH_MAX) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  // An XDR string takes a 4-byte length and up to 3 bytes of padding, so 8 extra bytes suffice: a
  // 5-character path needs 12 and gets 13.
  int bodyLen = int(strlen(fn)) + 8;
  if (sendReq(h->sock, op, &fn, xdrPathString_, bodyLen) < 0) return -1;
  return replyWithBody(h->sock, maxLen, data, codec);
}

// Results handed out to callers live here. Files and directories have separate stores, so a
// vnRdirs call leaves the last vnRfiles result intact.
rfiles theFiles{}, theDirs{};
char mntHost[MNTHOST_LEN + 1];

// Frees the previous result in this store first, so a pointer from an earlier call of the same
// kind no longer holds its old list, even when this request fails.
rfiles *listing(const char *host, const char *spec, int op, rfiles *store) {
  free_rfiles(store);
  *store = {};
  if (pathRequest(host, op, spec, LIST_REPLY_LEN, store, xdr_rffiles) < 0) {
    *store = {};
    return nullptr;
  }
  return store;
}

} // namespace

// Opens a new connection to a task's own port. The address is that of the peer on the socket
// already held for the task; only the port is replaced. The caller owns the returned socket.
int vnConnTaskPort(int rtid) {
  tid *t = tid_find(rtid);
  if (!t) return -1;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(t->sock, reinterpret_cast<sockaddr *>(&peer), &len) < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  // Assigned without conversion, so taskPort must already be in network byte order.
  peer.sin_port = t->taskPort;
  int s = CreateSock_(SOCK_STREAM);
  if (s < 0) {
    vnerrno = VNE_SOCKET;
    return -1;
  }
  const char *timeout = genParams_[VN_EXE_TIMEOUT].paramValue;
  // An unset, non-numeric or non-positive setting falls back to 120 seconds.
  int seconds = timeout && atoi(timeout) > 0 ? atoi(timeout) : 120;
  if (b_connect_(s, reinterpret_cast<sockaddr *>(&peer), sizeof peer, seconds) < 0) {
    close(s);
    vnerrno = VNE_CONNECT;
    return -1;
  }
  return s;
}

int vnRopen(const char *host, const char *fn, int flags, int mode) {
  rHosts *h = rhConnect(host);
  if (!h) return -1;
  // Takes the lowest free slot, as open does. With 256 slots all in use, fd is 256 and growing
  // makes that slot valid. This comes before the request so that running out of memory cannot
  // leave a file open on the server.
  int fd = 0;
  while (fd < maxOpen && ft[fd].host) fd++;
  if (fd == maxOpen && !growTable()) return -1;
  if (!fn || strlen(fn) > VN_EXE_PATH_MAX) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  ropenReq req{const_cast<char *>(fn), flags, mode};
  if (sendReq(h->sock, RF_OPEN, &req, xdr_ropenReq, int(strlen(fn)) + 16) < 0) return -1;
  int rc = replyWithBody(h->sock, 0, nullptr, nullptr);
  if (rc < 0) return -1;
  // The reply code of a successful open is the server's descriptor, and 0 is a valid one. The slot
  // and nopen change only now, so a failed open leaves no trace in the table.
  ft[fd] = {h, rc};
  h->nopen++;
  return fd;
}

int vnRclose(int fd) {
  rfTab *e = entryOf(fd);
  if (!e) return -1;
  rHosts *h = e->host;
  // Copied out because the slot is cleared before the request: the local descriptor is gone even
  // if the close fails remotely.
  int remote = e->fd;
  *e = {nullptr, -1};
  h->nopen--;
  int rc = sendReq(h->sock, RF_CLOSE, &remote, xdrWord, 4) < 0 ? -1
           : replyWithBody(h->sock, 0, nullptr, nullptr) < 0   ? -1
                                                               : 0;
  // Hosts beyond the limit are dropped here once idle. With a limit of 5 and 6 hosts connected,
  // closing the last file on one of them ends that server.
  if (h->nopen == 0 && nrh > maxnrh) {
    std::string name = h->hname;
    rhTerminate(name.c_str());
  }
  return rc;
}

int vnRread(int fd, char *buf, int len) {
  rfTab *e = entryOf(fd);
  if (!e) return -1;
  if (len < 0 || (len > 0 && !buf)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  int s = e->host->sock;
  rrdwrReq req{e->fd, len};
  if (sendReq(s, RF_READ, &req, xdr_rrdwrReq, 8) < 0) return -1;
  VNHeader hdr;
  if (readHdr(s, &hdr) < 0) return -1;
  if (hdr.opCode < 0) {
    if (!drain(s, hdr.length)) vnerrno = VNE_MSG_IO;
    return remoteFailure(hdr.opCode);
  }
  // More than was asked for would not fit the caller's buffer: it is read off and refused.
  if (hdr.length > uint32_t(len)) {
    drain(s, hdr.length);
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  // The body goes straight into the caller's buffer. The count may be less than len, down to 0.
  int n = int(hdr.length);
  if (n > 0 && b_read_fix(s, buf, n) != n) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return n;
}

int vnRwrite(int fd, const char *buf, int len) {
  rfTab *e = entryOf(fd);
  if (!e) return -1;
  if (len < 0 || (len > 0 && !buf)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  int s = e->host->sock;
  rrdwrReq req{e->fd, len};
  // The request structure tells the server how many raw bytes follow it.
  if (sendReq(s, RF_WRITE, &req, xdr_rrdwrReq, 8, buf, len) < 0) return -1;
  VNHeader hdr;
  if (readHdr(s, &hdr) < 0) return -1;
  if (hdr.opCode < 0) return remoteFailure(hdr.opCode);
  // Here the header's length field is the count written, not the size of a body, so nothing more
  // is read.
  return int(hdr.length);
}

off_t vnRlseek(int fd, off_t offset, int whence) {
  rfTab *e = entryOf(fd);
  if (!e) return -1;
  int s = e->host->sock;
  rlseekReq req{e->fd, whence, offset};
  if (sendReq(s, RF_LSEEK, &req, xdr_rlseekReq, 16) < 0) return -1;
  VNHeader hdr;
  if (readHdr(s, &hdr) < 0) return -1;
  if (hdr.opCode < 0) return remoteFailure(hdr.opCode);
  // As with a write, the result travels in the header's length field and no body follows.
  return off_t(hdr.length);
}

int vnRfstat(int fd, struct stat *st) {
  rfTab *e = entryOf(fd);
  if (!e) return -1;
  int s = e->host->sock;
  int remote = e->fd;
  if (sendReq(s, RF_FSTAT, &remote, xdrWord, 4) < 0) return -1;
  // Decoding into a local keeps the caller's structure untouched on failure, and st may be null.
  struct stat got {};
  if (replyWithBody(s, STAT_REPLY_LEN, &got, xdr_stat) < 0) return -1;
  if (st) *st = got;
  return 0;
}

int vnRstat(const char *host, const char *fn, struct stat *st) {
  struct stat got {};
  if (pathRequest(host, RF_STAT, fn, STAT_REPLY_LEN, &got, xdr_stat) < 0) return -1;
  if (st) *st = got;
  return 0;
}

int vnRunLink(const char *host, const char *fn) {
  return pathRequest(host, RF_UNLINK, fn, STAT_REPLY_LEN, nullptr, nullptr) < 0 ? -1 : 0;
}

int vnRmkdir(const char *host, const char *dir, int mode) {
  rHosts *h = rhConnect(host);
  if (!h) return -1;
  // Unlike pathRequest, a null path is refused here rather than sent as empty; the host has been
  // connected by then.
  if (!dir || strlen(dir) > VN_EXE_PATH_MAX) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  rmkdirReq req{const_cast<char *>(dir), mode};
  if (sendReq(h->sock, RF_MKDIR, &req, xdr_rmkdirReq, int(strlen(dir)) + 12) < 0) return -1;
  return replyWithBody(h->sock, 0, nullptr, nullptr) < 0 ? -1 : 0;
}

char *vnRgetMntHost(const char *host, const char *fn) {
  // Must start as null so that decoding allocates the string; it is freed on both paths.
  char *name = nullptr;
  if (pathRequest(host, RF_GETMNTHOST, fn, STAT_REPLY_LEN, &name, xdrPathString_) < 0) {
    free(name);
    return nullptr;
  }
  // The answer is cut to MNTHOST_LEN characters and overwritten by the next successful call.
  snprintf(mntHost, sizeof mntHost, "%s", name ? name : "");
  free(name);
  return mntHost;
}

rfiles *vnRfiles(const char *host, const char *spec) {
  return listing(host, spec, RF_FILES, &theFiles);
}

rfiles *vnRdirs(const char *host, const char *spec) {
  return listing(host, spec, RF_DIRS, &theDirs);
}

// Command 0 sets the host limit, which must be positive, and command 2 the options for servers
// started from now on. Lowering the limit closes nothing at once: going from 5 hosts to a limit of
// 2 takes effect through later closes, as a new host replaces at most one old one.
int vnRfControl(int command, int arg) {
  if (command == 0 && arg > 0) {
    maxnrh = arg;
    return 0;
  }
  if (command == 2) {
    rxFlags = arg;
    return 0;
  }
  vnerrno = VNE_BAD_ARGS;
  return -1;
}

int vnRfTerminate(const char *host) {
  return rhTerminate(host);
}

int rfHostCount_() {
  return nrh;
}

int rfTableSize_() {
  return maxOpen;
}

// Returns the client to its initial state. Connections are just closed, without a terminate
// request, and descriptors and listings handed out before become invalid.
void rfReset_() {
  while (rhList) {
    rHosts *h = rhList;
    rhList = h->next;
    close(h->sock);
    free(h->hname);
    free(h);
  }
  free(ft);
  ft = nullptr;
  maxOpen = 0;
  nrh = 0;
  maxnrh = 5;
  rxFlags = 0;
  free_rfiles(&theFiles);
  free_rfiles(&theDirs);
  theFiles = theDirs = {};
}

// ---- the listing rule ----

namespace {

// The single result of fileList, valid until its next call.
rfiles listed{};

// Adds one path (and its size and mode when asked); false when memory runs out.
bool keep(const std::string &path, const struct stat &st, char ***paths, int *count,
          fileStat_ **stats) {
  auto *grown = static_cast<char **>(realloc(*paths, size_t(*count + 1) * sizeof(char *)));
  if (!grown) return false;
  *paths = grown;
  if (stats) {
    auto *s = static_cast<fileStat_ *>(realloc(*stats, size_t(*count + 1) * sizeof(fileStat_)));
    if (!s) return false;
    *stats = s;
    (*stats)[*count] = {st.st_size, st.st_mode};
  }
  // The count goes up only after the copy succeeds, so an entry that failed halfway is not counted
  // and the arrays can still be freed by their count.
  if (!((*paths)[*count] = strdup(path.c_str()))) return false;
  ++*count;
  return true;
}

} // namespace

// Appends to the caller's arrays, which must start as null with a count of 0. With a pattern it
// matches by glob and does not descend; without one it walks the whole tree. No match or an
// unreadable directory is no error and adds nothing; only lack of memory gives -1.
int scanfiles(const char *dir, const char *pattern, char ***paths, int *count, fileStat_ **stats,
              int dirs) {
  std::vector<std::string> names;
  if (pattern) {
    std::string expr = std::string(dir) + "/" + pattern;
    glob_t g{};
    if (glob(expr.c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; i++) names.emplace_back(g.gl_pathv[i]);
    globfree(&g);
  } else if (DIR *d = opendir(dir)) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        names.push_back(std::string(dir) + "/" + e->d_name);
    // The names are gathered first and the directory closed before any recursion, so a deep tree
    // does not hold one open handle per level. Sorting gives a stable order, as readdir promises
    // none.
    closedir(d);
    std::sort(names.begin(), names.end());
  }
  for (const std::string &path : names) {
    struct stat st;
    // stat follows symbolic links, so a link counts as what it points to; a dangling link or an
    // entry that has just vanished is skipped.
    if (stat(path.c_str(), &st) < 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    // With dirs set only directories are kept, otherwise everything that is not a directory. A
    // directory comes before its contents.
    if (isDir == bool(dirs) && !keep(path, st, paths, count, stats)) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    if (isDir && !pattern && scanfiles(path.c_str(), nullptr, paths, count, stats, dirs) < 0)
      return -1;
  }
  return 0;
}

// Turns spec into a directory and the paths found there. An existing directory is walked, a
// regular file is its own single result, and a path that does not exist is treated as a pattern. A
// pattern without matches still returns a result, with nfiles 0.
rfiles *fileList(const char *spec, int scope, int dirs) {
  free_rfiles(&listed);
  listed = {};
  passwd *pw = getpwuid(getuid());
  if (!spec || !*spec || !pw) return nullptr;
  std::string path = spec;
  if (path[0] != '/') {
    char cwd[VN_EXE_PATH_MAX];
    // Scope 2 makes a relative spec start at the user's home directory, other values at the
    // current directory, or "." if that cannot be determined.
    std::string base = scope == 2 ? pw->pw_dir : getcwd(cwd, sizeof cwd) ? cwd : ".";
    path = base + "/" + path;
  }
  std::string dir;
  struct stat st;
  int rc = 0;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      dir = path;
      rc = scanfiles(dir.c_str(), nullptr, &listed.files, &listed.nfiles, nullptr, dirs);
    } else if (S_ISREG(st.st_mode)) {
      size_t slash = path.rfind('/');
      // The file "/etc/hosts" gives "/etc"; a file directly under the root has its slash at 0 and
      // gives "/" rather than an empty string.
      dir = slash == 0 ? "/" : path.substr(0, slash);
      if (!keep(path, st, &listed.files, &listed.nfiles, nullptr)) rc = -1;
    } else {
      return nullptr;
    }
  } else {
    size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    rc = scanfiles(dir.c_str(), pattern.c_str(), &listed.files, &listed.nfiles, nullptr, dirs);
  }
  // Whichever allocation failed, the partial list is released, so the caller gets either a
  // complete result or null.
  if (rc < 0 || !(listed.dir = strdup(dir.c_str()))) {
    free_rfiles(&listed);
    listed = {};
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  return &listed;
}
