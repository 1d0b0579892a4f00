// The batch request layer: ports of the batch daemons, connecting and one exchange, the
// retrying scheduler and service calls, reply streams, the persistent scheduler channel,
// snapshot files, credentials and the small daemon checks.
#include "libs.comm.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

int vnSchedVersion = 0;

namespace {

unsigned short schedPortCache = 0;
int triesCache = -1;

// A batch key from the environment, else from vn.conf as vnInit read it.
const char *batchKey(int index) {
  if (const char *v = getenv(vnParams[index].paramName)) return v;
  return vnParams[index].paramValue;
}

// The whole text as a decimal integer.
bool asInteger(const char *text, long &value) {
  if (!text || !*text) return false;
  char *end = nullptr;
  errno = 0;
  value = strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

unsigned short servicePort(const char *name) {
  const servent *sv = getservbyname(name, "tcp");
  if (!sv) {
    vnserrno = VNSE_SERVICE;
    return 0;
  }
  return (unsigned short)sv->s_port;
}

// A port key that takes only positive integers and otherwise falls back on the services
// database unless it holds an integer.
unsigned short positivePort(int index, const char *service) {
  long v;
  if (asInteger(batchKey(index), v)) {
    if (v > 0 && v <= 65535) return htons((unsigned short)v);
    vnserrno = VNSE_SERVICE;
    return 0;
  }
  return servicePort(service);
}

bool isTransientLsError(int err) {
  return err == VNE_TIMEOUT || err == VNE_LS_DOWN || err == VNE_NO_MASTER;
}

// Sends the request (and the trailing block) on an open channel and, when wanted, reads
// the reply; the reply body becomes the caller's. -1 with the base error in vnerrno.
int exchange(int ch, char *req, int size, const lenData *jf, char **rep_buf, VNHeader *hdr,
             int recv_timeout, bool wantReply) {
  Buffer in{};
  in.data = req;
  in.len = size;
  Buffer block{};
  if (jf) {
    block.data = jf->data;
    block.len = jf->len;
    in.forw = &block;
  }
  Buffer out{};
  if (chanRPC(ch, &in, wantReply ? &out : nullptr, hdr, recv_timeout * 1000) < 0) return -1;
  if (!wantReply) return 0;
  *rep_buf = out.data;
  return out.len;
}

// Queues the request and its trailing block as one message of a non-blocking channel.
bool enqueueRequest(int ch, const char *req, int size, const lenData *jf) {
  if (chanSetMode_(ch, CHAN_MODE_NONBLOCK) < 0) return false;
  const long total = long(size) + (jf ? 4L + jf->len : 0L);
  if (total > INT_MAX) {
    vnerrno = VNE_BAD_ARGS;
    return false;
  }
  Buffer *buf = nullptr;
  if (chanAllocBuf_(&buf, int(total)) < 0) return false;
  memcpy(buf->data, req, size_t(size));
  if (jf) {
    uint32_t word = htonl(uint32_t(jf->len));
    memcpy(buf->data + size, &word, 4);
    if (jf->len > 0) memcpy(buf->data + size + 4, jf->data, size_t(jf->len));
  }
  buf->len = int(total);
  if (chanEnqueue_(ch, buf) < 0) {
    chanFreeBuf_(buf);
    return false;
  }
  return true;
}

using PortFn = unsigned short (*)();

// The retry loop of callSched and callService.
int callMaster(const char *clusterName, PortFn portOf, const char *keepTrying, char *req, int len,
               char **reply_buf, VNHeader *replyHdr, int *serverSock, vnPostSndFunc postSndFunc,
               void *postSndFuncArg) {
  const int ntries = schedTries();
  for (int count = 1;; count++) {
    std::string master;
    if (clusterName) {
      int num = 1;
      char *list[1] = {const_cast<char *>(clusterName)};
      clusterInfo *ci = vnGetClusterInfo(nullptr, &num, list, 1, 0);
      if (!ci || num < 1 || !(ci->status & 0x1) || !ci->masterName[0]) {
        vnserrno = VNSE_BAD_CLUSTER;
        return -1;
      }
      master = ci->masterName;
    } else {
      const char *m = getMasterName();
      if (!m) return -1;
      master = m;
    }
    const unsigned short port = portOf();
    int cc = call_server(master.c_str(), port, req, len, reply_buf, replyHdr, _vnConnTimeout,
                         _vnRecvTimeout, serverSock, postSndFunc, postSndFuncArg,
                         CALL_SERVER_NO_HANDSHAKE);
    if (cc >= 0) return cc;
    if (cc == -1) return -1;
    const bool transient =
        vnserrno == VNSE_CONN_TIMEOUT || vnserrno == VNSE_CONN_REFUSED ||
        (vnserrno == VNSE_LIB_CALL && (isTransientLsError(vnerrno) || vnerrno == VNE_MSG_IO));
    if (!transient || count >= ntries) return -1;
    if (ntries == INT_MAX) fputs(keepTrying, stderr);
    if (vnserrno == VNSE_CONN_REFUSED) vnSleep_(_vnConnTimeout);
  }
}

// The protection a snapshot file found in the default directory must have: that
// directory is open to every user, so only what root or the cluster administrator wrote
// and nobody else can change is taken.
bool trustedOwner(uid_t uid) {
  if (uid == 0) return true;
  int num = 0;
  clusterInfo *ci = vnGetClusterInfo(nullptr, &num, nullptr, 0, 0);
  return ci && num > 0 && ci->managerId >= 0 && uid_t(ci->managerId) == uid;
}

bool safelyOwned(const struct stat &st) {
  return !(st.st_mode & S_IWOTH) && trustedOwner(st.st_uid);
}

std::string defaultSnapshotDir = VN_SNAPSHOT_DEFAULT_DIR;

} // namespace

void commResetCaches_() {
  schedPortCache = 0;
  triesCache = -1;
}

void vnSetSnapshotDefaultDir_(const char *dir) {
  defaultSnapshotDir = dir ? dir : VN_SNAPSHOT_DEFAULT_DIR;
}

// ---- ports

unsigned short getSchedPort() {
  if (schedPortCache) return schedPortCache;
  long v;
  unsigned short port = 0;
  if (asInteger(batchKey(VNB_SCHED_PORT), v)) {
    if (v > 0 && v <= 65535)
      port = htons((unsigned short)v);
    else
      vnserrno = VNSE_SERVICE;
  } else if (batchKey(VNB_DEBUG)) {
    port = htons(40000);
  } else {
    port = servicePort("vnsched");
  }
  schedPortCache = port;
  return port;
}

unsigned short getJmPort() {
  return positivePort(VNB_JM_PORT, "vnjm");
}

unsigned short getServicePort() {
  return positivePort(VNB_SERVICE_PORT, "jobwatchd");
}

// ---- connecting and one exchange

int serv_connect(const char *host, unsigned short port, int timeout) {
  hostent *hp = host ? Gethostbyname_(host) : nullptr;
  if (!hp || hp->h_addrtype != AF_INET || !hp->h_addr_list[0]) {
    vnserrno = VNSE_BAD_HOST;
    return -1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  memcpy(&peer.sin_addr, hp->h_addr_list[0], sizeof peer.sin_addr);
  peer.sin_port = port;
  int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  if (ch < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  if (chanConnect(ch, &peer, timeout * 1000, 0) < 0) {
    const int sysErr = errno;
    if (vnerrno == VNE_TIMEOUT)
      vnserrno = VNSE_CONN_TIMEOUT;
    else if (vnerrno == VNE_CONNECT && (sysErr == ECONNREFUSED || sysErr == EHOSTUNREACH))
      vnserrno = VNSE_CONN_REFUSED;
    else
      vnserrno = VNSE_SYS_CALL;
    chanClose_(ch);
    errno = sysErr;
    return -1;
  }
  return ch;
}

int handShake_(int s, bool client, int timeout) {
  if (!client) return 0;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = PREPARE_FOR_OP;
  hdr.length = 0;
  char buf[VN_HDR_LEN];
  if (!xdr_packVNHeader(buf, &hdr)) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  VNHeader reply{};
  char *body = nullptr;
  if (exchange(s, buf, VN_HDR_LEN, nullptr, &body, &reply, timeout, true) < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  free(body);
  if (reply.opCode != READY_FOR_OP) {
    vnserrno = reply.opCode;
    return -1;
  }
  return 0;
}

int call_server(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
                VNHeader *replyHdr, int conn_timeout, int recv_timeout, int *connectedSock,
                vnPostSndFunc postSndFunc, void *postSndFuncArg, int flags) {
  *rep_buf = nullptr;
  vnserrno = VNSE_NO_ERROR;
  int ch;
  if (flags & CALL_SERVER_USE_SOCKET) {
    if (!connectedSock) {
      vnserrno = VNSE_BAD_ARG;
      return -2;
    }
    ch = *connectedSock;
  } else if ((ch = serv_connect(host, port, conn_timeout)) < 0) {
    return -2;
  }
  if (!(flags & CALL_SERVER_NO_HANDSHAKE) && handShake_(ch, true, conn_timeout) < 0) {
    chanClose_(ch);
    return -2;
  }
  const lenData *jf = postSndFunc ? static_cast<const lenData *>(postSndFuncArg) : nullptr;
  int len = 0;
  if (flags & CALL_SERVER_ENQUEUE_ONLY) {
    if (!enqueueRequest(ch, req_buf, req_size, jf)) {
      vnserrno = vnerrno == VNE_NO_MEM ? VNSE_NO_MEM : VNSE_LIB_CALL;
      chanClose_(ch);
      return -2;
    }
  } else {
    const bool wantReply = !(flags & CALL_SERVER_NO_WAIT_REPLY);
    len = exchange(ch, req_buf, req_size, jf, rep_buf, replyHdr, recv_timeout, wantReply);
    if (len < 0) {
      vnserrno = VNSE_LIB_CALL;
      chanClose_(ch);
      return -1;
    }
  }
  if (connectedSock)
    *connectedSock = ch;
  else
    chanClose_(ch);
  return len;
}

// ---- the scheduler, the service and the job manager

int schedTries() {
  if (triesCache >= 0) return triesCache;
  const char *v = getenv("VN_NTRIES");
  if (!v) v = vnParams[VNB_NTRIES].paramValue;
  triesCache = v ? atoi(v) : INT_MAX;
  if (triesCache < 0) triesCache = 0;
  return triesCache;
}

char *getMasterName() {
  for (int count = 1;; count++) {
    if (char *m = vnGetMasterName()) return m;
    if (count >= schedTries() || !isTransientLsError(vnerrno)) {
      vnserrno = VNSE_LIB_CALL;
      return nullptr;
    }
    fputs("VNLS not responding ... still trying\n", stderr);
    vnSleep_(_vnConnTimeout);
  }
}

int callSched(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
              VNHeader *replyHdr, int *serverSock, vnPostSndFunc postSndFunc,
              void *postSndFuncArg) {
  return callMaster(
      clusterName, getSchedPort,
      "Underlying network connection issue, or VNSCHED is restarting. Keep trying...\n",
      request_buf, requestlen, reply_buf, replyHdr, serverSock, postSndFunc, postSndFuncArg);
}

int callService(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
                VNHeader *replyHdr, int *serverSock, vnPostSndFunc postSndFunc,
                void *postSndFuncArg) {
  return callMaster(
      clusterName, getServicePort,
      "Underlying network connection issue, or JOBWATCHD is restarting. Keep trying...\n",
      request_buf, requestlen, reply_buf, replyHdr, serverSock, postSndFunc, postSndFuncArg);
}

int cmdCallJM_(const char *jmHost, char *request_buf, int requestlen, char **reply_buf,
               VNHeader *replyHdr, int *serverSock) {
  static const char fname[] = "cmdCallJM_";
  const bool trace = logclass & LC_COMM;
  if (trace) vnSysLog(LOG_DEBUG, "%s: Entering... host %s", fname, jmHost);
  const unsigned short port = getJmPort();
  if (trace) vnSysLog(LOG_DEBUG, "%s: jmPort %d", fname, int(ntohs(port)));
  const int recvTimeout = _vnRecvTimeout ? _vnRecvTimeout : 30;
  int cc = call_server(jmHost, port, request_buf, requestlen, reply_buf, replyHdr, _vnConnTimeout,
                       recvTimeout, serverSock, nullptr, nullptr, CALL_SERVER_NO_HANDSHAKE);
  if (cc < 0) {
    if (trace)
      vnSysLog(LOG_DEBUG, "%s: cc=%d vnserrno=%d vnerrno=%d", fname, cc, vnserrno, vnerrno);
    return -1;
  }
  return cc;
}

// ---- reply streams and the persistent channel

int readNextPacket(char **msgBuf, int timeout, VNHeader *hdr, int serverSock) {
  *msgBuf = nullptr;
  if (serverSock < 0) {
    vnserrno = VNSE_CONN_NONEXIST;
    return -1;
  }
  Buffer out{};
  if (chanRPC(serverSock, nullptr, &out, hdr, timeout * 1000) < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  if (hdr->length == 0) {
    free(out.data);
    chanClose_(serverSock);
    vnserrno = VNSE_EOF;
    return -1;
  }
  *msgBuf = out.data;
  return hdr->reserved;
}

void closeSession(int serverSock) {
  if (serverSock >= 0) chanClose_(serverSock);
}

int vnSchedConnect() {
  const char *master = getMasterName();
  if (!master) return -1;
  return serv_connect(master, getSchedPort(), _vnConnTimeout);
}

void vnSchedClose(int chfd) {
  closeSession(chfd);
}

int callSchedChan(int chfd, char *req_buf, int req_size, char **reply_buf, VNHeader *reply_hdr,
                  lenData *jf) {
  *reply_buf = nullptr;
  int len = exchange(chfd, req_buf, req_size, jf, reply_buf, reply_hdr, _vnRecvTimeout, true);
  if (len < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  return len;
}

// ---- snapshot files

namespace {
// The directory, and whether its files must pass the ownership check.
std::string snapshotDirOf(bool &checkOwner) {
  checkOwner = false;
  // Without vn.yaml there is no setting to read, and nothing to log about it.
  const char *confDir = genParams_[VN_CONFDIR].paramValue;
  struct stat st;
  const bool haveYaml = confDir && stat((std::string(confDir) + "/vn.yaml").c_str(), &st) == 0;
  vornConf *conf = haveYaml ? vn_conf(confDir, 1, nullptr) : nullptr;
  if (conf && conf->params.estream_dir && conf->params.estream_dir[0])
    return conf->params.estream_dir;
  checkOwner = true;
  return defaultSnapshotDir;
}

// A descriptor of the snapshot file, or -1: a file of the shared default directory is
// opened only when neither it nor its directory could have been planted by another user.
int openSnapshot(const char *filename) {
  bool checkOwner;
  const std::string dir = snapshotDirOf(checkOwner);
  if (!filename || strchr(filename, '/')) return -1;
  const std::string path = dir + "/" + filename;
  struct stat dst;
  if (checkOwner && (lstat(dir.c_str(), &dst) < 0 || !S_ISDIR(dst.st_mode) || !safelyOwned(dst)))
    return -1;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (checkOwner ? O_NOFOLLOW : 0));
  if (fd < 0) return -1;
  struct stat fst;
  if (checkOwner && (fstat(fd, &fst) < 0 || !S_ISREG(fst.st_mode) || !safelyOwned(fst))) {
    close(fd);
    return -1;
  }
  return fd;
}

// The first room for a record of a reply stream: most records are far smaller.
constexpr size_t ESTREAM_FIRST_ROOM = 1 << 20;

// Reads exactly len bytes unless the file ends first.
ssize_t readFull(int fd, char *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}
} // namespace

int openSnapshot_(const char *filename) {
  return openSnapshot(filename);
}

std::string snapshotDir_() {
  bool checkOwner;
  return snapshotDirOf(checkOwner);
}

int readEstream(const char *filename, char **reply_buf, VNHeader *replyHdr, int *fd) {
  *reply_buf = nullptr;
  *fd = openSnapshot(filename);
  if (*fd < 0) {
    vnserrno = VNSE_CONN_NONEXIST;
    return -1;
  }
  return readEstreamNext(reply_buf, replyHdr, fd);
}

int readEstreamNext(char **reply_buf, VNHeader *replyHdr, int *fd) {
  *reply_buf = nullptr;
  char hbuf[VN_HDR_LEN];
  if (*fd < 0 || readFull(*fd, hbuf, sizeof hbuf) != VN_HDR_LEN) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const bool ok = xdr_VNHeader(&xdrs, replyHdr);
  xdr_destroy(&xdrs);
  // A length that no int holds cannot be a record the scheduler wrote.
  if (!ok || replyHdr->length > unsigned(INT_MAX) - 1) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  const int len = int(replyHdr->length);
  if (len > 0) {
    // The room grows with what arrives, so a length word alone (up to 2 GB) takes no more
    // memory than the bytes that follow it.
    size_t room = std::min(size_t(len), ESTREAM_FIRST_ROOM), have = 0;
    char *body = static_cast<char *>(malloc(room + 1));
    while (body) {
      const ssize_t got = readFull(*fd, body + have, room - have);
      have += size_t(got > 0 ? got : 0);
      if (have < room || room == size_t(len)) break;
      room = std::min(size_t(len), room * 2);
      char *grown = static_cast<char *>(realloc(body, room + 1));
      if (!grown) free(body);
      body = grown;
    }
    if (!body) {
      vnserrno = VNSE_NO_MEM;
      return -1;
    }
    if (have != size_t(len)) {
      free(body);
      vnserrno = VNSE_XDR;
      return -1;
    }
    body[len] = '\0';
    *reply_buf = body;
  }
  vnserrno = VNSE_NO_ERROR;
  return len;
}

namespace {
// Bytes asked of the file at once: large enough that a snapshot of a busy cluster takes a
// handful of reads, small enough to keep.
constexpr size_t SNAPSHOT_BLOCK = 1 << 20;
} // namespace

bool snapshotReader_::open(const char *filename) {
  close();
  fd_ = openSnapshot(filename);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) < 0) {
    close();
    vnserrno = VNSE_CONN_NONEXIST;
    return false;
  }
  fileSize_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
  readSoFar_ = 0;
  return true;
}

void snapshotReader_::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fileSize_ = readSoFar_ = 0;
  at_ = end_ = 0;
}

bool snapshotReader_::fill(size_t need) {
  if (end_ - at_ >= need) return true;
  const size_t more = need - (end_ - at_);
  // A length past the end of the file is no record: refused before room is made for it,
  // unless the file grew since it was opened.
  if (readSoFar_ + more > fileSize_) {
    struct stat st;
    if (fstat(fd_, &st) < 0 || st.st_size < 0 || uint64_t(st.st_size) < readSoFar_ + more)
      return false;
    fileSize_ = uint64_t(st.st_size);
  }
  if (at_ > 0) {
    memmove(buf_.data(), buf_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
  }
  if (buf_.size() < std::max(need, SNAPSHOT_BLOCK)) buf_.resize(std::max(need, SNAPSHOT_BLOCK));
  while (end_ < need) {
    const ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ += size_t(n);
    readSoFar_ += uint64_t(n);
  }
  return true;
}

int snapshotReader_::next(const char **body, VNHeader *hdr) {
  *body = nullptr;
  if (fd_ < 0 || !fill(VN_HDR_LEN)) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  // The header's four words as xdr_VNHeader decodes them, read in place: a snapshot holds
  // a header per job.
  const auto *w = reinterpret_cast<const unsigned char *>(buf_.data() + at_);
  const uint32_t word0 = xdrWord_(w), word2 = xdrWord_(w + 8);
  hdr->refCode = uint16_t(word0 >> 16);
  hdr->opCode = int16_t(uint16_t(word0));
  hdr->length = xdrWord_(w + 4);
  hdr->version = uint16_t(word2 >> 16);
  hdr->reserved = uint16_t(word2);
  hdr->reserved0 = xdrWord_(w + 12);
  at_ += VN_HDR_LEN;
  if (hdr->length > unsigned(INT_MAX) - 1 || !fill(hdr->length)) {
    vnserrno = VNSE_XDR;
    return -1;
  }
  *body = buf_.data() + at_;
  at_ += hdr->length;
  vnserrno = VNSE_NO_ERROR;
  return int(hdr->length);
}

// ---- credentials and the small checks

int getAuthTokens(vnAuth *auth, const char *toHost) {
  std::string host;
  if (toHost) {
    putVNEnv("VN_AUTH_SERVER", "vnjm");
    host = toHost;
  } else {
    const char *master = getMasterName();
    if (!master) return -1;
    host = master;
    const char *cluster = vnGetClusterName();
    if (!cluster) return -1;
    putVNEnv("VN_AUTH_SERVER", (std::string("vnsched@") + cluster).c_str());
  }
  putVNEnv("VN_AUTH_CLIENT", "user");
  if (getClientAuthTokens(auth, host.c_str()) < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  return 0;
}

float *getCpuFactor(const char *host, int name) {
  // Bounded by VN_NTRIES like every other retry of this layer; unset means no bound.
  for (int count = 1;; count++) {
    float *f = name == 1 ? vnGetHostFactor(host) : vnGetModelFactor(host);
    if (f) return f;
    if (!isTransientLsError(vnerrno) || count >= schedTries()) {
      vnserrno = VNSE_LIB_CALL;
      return nullptr;
    }
    fputs("VNLS not responding ... still trying\n", stderr);
    vnSleep_(_vnConnTimeout);
  }
}

int ackJMReturnCode(VNHeader *hdr) {
  return hdr->opCode == 0 ? 0 : -1;
}

int pingDaemon(const char *hostname, int daemon) {
  unsigned short port;
  switch (daemon) {
  case 1:
    port = getJmPort();
    break;
  case 2:
    port = getSchedPort();
    break;
  case 3:
    port = getServicePort();
    break;
  default:
    vnserrno = VNSE_BAD_CMD;
    return -1;
  }
  int ch = serv_connect(hostname, port, 2);
  if (ch < 0) return -1;
  int rc = handShake_(ch, true, 2);
  chanClose_(ch);
  return rc < 0 ? -1 : 0;
}

int getServerMsg(int serverSock, VNHeader *replyHdr, char **rep_buf) {
  *rep_buf = nullptr;
  char hbuf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  int cc = readDecodeHdr_(serverSock, hbuf, b_read_fix, &xdrs, replyHdr);
  xdr_destroy(&xdrs);
  if (cc < 0) {
    static const int sysErrors[] = {2, 7, 8, 20, 48, 53, 63, 68, 69, 70, 75, 76, 83};
    vnserrno = VNSE_XDR;
    for (int e : sysErrors)
      if (vnerrno == e) vnserrno = VNSE_SYS_CALL;
    close(serverSock);
    return -1;
  }
  vnSchedVersion = replyHdr->version;
  if (replyHdr->length == 0) return 0;
  // Checked before the conversion, so that no announced length turns negative.
  if (replyHdr->length > unsigned(VN_SERVER_MSG_MAX)) {
    vnserrno = VNSE_PROTOCOL;
    close(serverSock);
    return -1;
  }
  const int len = int(replyHdr->length);
  char *body = static_cast<char *>(malloc(size_t(len)));
  if (!body) {
    vnserrno = VNSE_NO_MEM;
    close(serverSock);
    return -1;
  }
  if (b_read_fix(serverSock, body, len) != len) {
    free(body);
    vnserrno = VNSE_SYS_CALL;
    close(serverSock);
    return -1;
  }
  *rep_buf = body;
  return len;
}
