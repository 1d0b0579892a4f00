// The remote file server: a task of the client's own user that, instead of a program, serves
// the client's file requests on its task port until the client ends it. Every operation runs
// with the user's identity; a failure of the system is answered with its portable number,
// negated, and leaves the connection usable.
#include "vnexe.h"

#include "lib.rexec.h"
#include "lib.sock.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char fn[] = "rfServ_";

// A message on the task's standard error, dated, with %M for the library's error text.
void rfLog(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logErrorf(-1, stderr, fmt, ap);
  va_end(ap);
}

// Request bodies: what one buffer holds, and the smaller one of the listings.
constexpr uint32_t RF_BODY_MAX = 1 << 20;
constexpr uint32_t RF_LIST_BODY_MAX = 16 << 10;
// The largest read or write served in one request; the client's own requests are far smaller,
// and a larger count is answered as a failure of memory.
constexpr int RF_DATA_MAX = 64 << 20;
constexpr int RF_STAT_REPLY = 256;

// The reply's result for a failure: the portable number of errno, negated.
int failure() {
  return -errnoEncode_(errno);
}

void closeConn(int s) {
  shutdown(s, SHUT_RDWR);
  close(s);
}

// A reply without a body: code, and length carried in the header. 0, or -1 after the
// connection was closed.
int replyCode(int s, int code, uint32_t length = 0) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(code);
  hdr.refCode = uint16_t(currentSN);
  hdr.length = length;
  char buf[VN_HDR_LEN];
  if (!xdr_packVNHeader(buf, &hdr) || b_write_fix(s, buf, VN_HDR_LEN) != VN_HDR_LEN) {
    rfLog("%s: %s() failed, %M.", fn, "lsSendMsg_");
    closeConn(s);
    return -1;
  }
  return 0;
}

// A success reply with a body coded into a buffer of size bytes. 0, or -1 after closing.
int replyBody(int s, void *data, vnXdrCodec codec, size_t size) {
  std::vector<char> buf(size);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 0;
  hdr.refCode = uint16_t(currentSN);
  if (writeEncodeMsg_(s, buf.data(), int(buf.size()), &hdr, data, b_write_fix, codec, 0) < 0) {
    rfLog("%s: %s() failed, %M.", fn, "lsSendMsg_");
    closeConn(s);
    return -1;
  }
  return 0;
}

// Reads the request body of hdr (at most max bytes) and decodes it with codec. True, or false
// after the connection was closed.
bool readBody(int s, VNHeader *hdr, uint32_t max, void *data, vnXdrCodec codec) {
  if (hdr->length > max) {
    // A body past the buffer is not read: the stream cannot be trusted to be in step.
    errno = EMSGSIZE;
    rfLog("%s: %s() failed, %m.", fn, "readDecodeMsg_");
    closeConn(s);
    return false;
  }
  std::vector<char> buf(hdr->length ? hdr->length : 1);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), hdr->length, XDR_DECODE);
  const int rc = readDecodeMsg_(s, buf.data(), hdr, b_read_fix, &xdrs, data, codec, nullptr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    rfLog("%s: %s() failed, %M.", fn, "readDecodeMsg_");
    closeConn(s);
    return false;
  }
  return true;
}

bool_t xdrWord(XDR *xdrs, int *v, VNHeader *) {
  return xdr_int(xdrs, v);
}

bool_t xdrPath(XDR *xdrs, char **path, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return xdr_var_string(xdrs, path);
  return xdrStrCopy_(xdrs, path, VN_EXE_PATH_MAX);
}

// The seek request as it travels: descriptor, whence (2 current, 4 end, anything else the
// start) and the offset in two halves.
bool_t xdrSeek(XDR *xdrs, rlseekReq *req, VNHeader *) {
  int whence = 0;
  u_int high = 0, low = 0;
  if (!xdr_int(xdrs, &req->fd) || !xdr_int(xdrs, &whence) || !xdr_u_int(xdrs, &high) ||
      !xdr_u_int(xdrs, &low))
    return FALSE;
  req->whence = whence == 2 ? SEEK_CUR : whence == 4 ? SEEK_END : SEEK_SET;
  req->offset = off_t(uint64_t(high) << 32 | low);
  return TRUE;
}

// A path request's path, owned by the caller.
struct PathArg {
  char *path = nullptr;
  ~PathArg() { free(path); }
};

} // namespace

int clearSock(int s, int count) {
  std::vector<char> buf(size_t(count < int(RF_BODY_MAX) ? (count > 0 ? count : 1) : RF_BODY_MAX));
  while (count > 0) {
    const int n = count < int(buf.size()) ? count : int(buf.size());
    if (b_read_fix(s, buf.data(), n) != n) {
      rfLog("%s: %s(%d) failed, %m.", "clearSock", "SOCK_READ_FIX", n);
      closeConn(s);
      return -1;
    }
    count -= n;
  }
  return 0;
}

int removedir(const char *path) {
  DIR *d = opendir(path);
  if (!d) return -1;
  int rc = 0;
  while (dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string entry = std::string(path) + "/" + e->d_name;
    struct stat st;
    // A link is removed itself, never followed into what it names.
    if (lstat(entry.c_str(), &st) < 0) {
      rc = -1;
      break;
    }
    if (S_ISDIR(st.st_mode) ? removedir(entry.c_str()) < 0 : unlink(entry.c_str()) < 0) {
      rc = -1;
      break;
    }
  }
  const int saved = errno;
  closedir(d);
  errno = saved;
  if (rc < 0) return -1;
  return rmdir(path);
}

int ropen(int s, VNHeader *hdr) {
  ropenReq req{};
  if (!readBody(s, hdr, RF_BODY_MAX, &req, xdr_ropenReq)) return -1;
  PathArg own{req.fn};
  int flags = req.flags;
  if (flags & O_NONBLOCK) {
    // No-delay asks for the file's directory to be made first; the file is opened blocking.
    flags &= ~O_NONBLOCK;
    if (createSpoolSubDir(req.fn) < 0) return replyCode(s, failure());
  }
  const int fd = open(req.fn, flags, req.mode);
  if (fd < 0) return replyCode(s, failure());
  if (replyCode(s, fd) < 0) {
    close(fd);
    return -1;
  }
  return 0;
}

int rread(int s, VNHeader *hdr) {
  rrdwrReq req{};
  if (!readBody(s, hdr, RF_BODY_MAX, &req, xdr_rrdwrReq)) return -1;
  if (req.len < 0) {
    errno = EINVAL;
    return replyCode(s, failure());
  }
  char *buf = req.len <= RF_DATA_MAX ? static_cast<char *>(malloc(size_t(req.len) + 1)) : nullptr;
  if (!buf) {
    errno = ENOMEM;
    return replyCode(s, failure());
  }
  const ssize_t n = read(req.fd, buf, size_t(req.len));
  if (n < 0) {
    const int rc = replyCode(s, failure());
    free(buf);
    return rc;
  }
  if (replyCode(s, 0, uint32_t(n)) < 0) {
    free(buf);
    return -1;
  }
  if (n > 0 && b_write_fix(s, buf, int(n)) != int(n)) {
    rfLog("%s: %s() failed, %m.", fn, "SOCK_WRITE_FIX");
    free(buf);
    closeConn(s);
    return -1;
  }
  free(buf);
  return 0;
}

int rwrite(int s, VNHeader *hdr) {
  rrdwrReq req{};
  if (!readBody(s, hdr, RF_BODY_MAX, &req, xdr_rrdwrReq)) return -1;
  if (req.len < 0) {
    // Nothing announced can be drained: the stream is out of step.
    errno = EINVAL;
    rfLog("%s: %s(%d) failed, %m.", fn, "SOCK_READ_FIX", req.len);
    closeConn(s);
    return -1;
  }
  char *buf = req.len <= RF_DATA_MAX ? static_cast<char *>(malloc(size_t(req.len) + 1)) : nullptr;
  if (!buf) {
    errno = ENOMEM;
    if (replyCode(s, failure()) < 0) return -1;
    return clearSock(s, req.len);
  }
  if (req.len > 0 && b_read_fix(s, buf, req.len) != req.len) {
    rfLog("%s: %s(%d) failed, %m.", fn, "SOCK_READ_FIX", req.len);
    free(buf);
    closeConn(s);
    return -1;
  }
  const ssize_t n = write(req.fd, buf, size_t(req.len));
  free(buf);
  return n < 0 ? replyCode(s, failure()) : replyCode(s, 0, uint32_t(n));
}

int rclose(int s, VNHeader *hdr) {
  int fd = -1;
  if (!readBody(s, hdr, RF_BODY_MAX, &fd, xdrWord)) return -1;
  // The connection itself is not the client's to close.
  if (fd == s) {
    errno = EBADF;
    return replyCode(s, failure());
  }
  return replyCode(s, close(fd) < 0 ? failure() : 0);
}

int rstat(int s, VNHeader *hdr) {
  PathArg p;
  if (!readBody(s, hdr, RF_BODY_MAX, &p.path, xdrPath)) return -1;
  struct stat st;
  if (stat(p.path, &st) < 0) return replyCode(s, failure());
  return replyBody(s, &st, xdr_stat, RF_STAT_REPLY);
}

int rfstat(int s, VNHeader *hdr) {
  int fd = -1;
  if (!readBody(s, hdr, RF_BODY_MAX, &fd, xdrWord)) return -1;
  struct stat st;
  if (fstat(fd, &st) < 0) return replyCode(s, failure());
  return replyBody(s, &st, xdr_stat, RF_STAT_REPLY);
}

int rgetmnthost(int s, VNHeader *hdr) {
  PathArg p;
  if (!readBody(s, hdr, RF_BODY_MAX, &p.path, xdrPath)) return -1;
  errno = 0;
  if (vnGetMntHost(p.path)) return replyCode(s, 0);
  // The path exists but no host serves it: never an answer that reads as success.
  if (errno == 0) errno = EINVAL;
  return replyCode(s, failure());
}

int rlseek(int s, VNHeader *hdr) {
  rlseekReq req{};
  if (!readBody(s, hdr, RF_BODY_MAX, &req, xdrSeek)) return -1;
  const off_t was = lseek(req.fd, 0, SEEK_CUR);
  const off_t now = lseek(req.fd, req.offset, req.whence);
  if (now < 0) return replyCode(s, failure());
  if (now > off_t(UINT32_MAX)) {
    // The reply carries 32 bits: an offset that does not fit is not left in place unreported.
    if (was >= 0) lseek(req.fd, was, SEEK_SET);
    errno = EOVERFLOW;
    return replyCode(s, failure());
  }
  return replyCode(s, 0, uint32_t(now));
}

int runlink(int s, VNHeader *hdr) {
  PathArg p;
  if (!readBody(s, hdr, RF_BODY_MAX, &p.path, xdrPath)) return -1;
  struct stat st;
  if (lstat(p.path, &st) < 0) return replyCode(s, failure());
  const int rc = S_ISDIR(st.st_mode) ? removedir(p.path) : unlink(p.path);
  return replyCode(s, rc < 0 ? failure() : 0);
}

int rfilelist(int s, VNHeader *hdr, int dirs) {
  PathArg p;
  if (!readBody(s, hdr, RF_LIST_BODY_MAX, &p.path, xdrPath)) return -1;
  rfiles none{};
  rfiles *rf = fileList(p.path, 2, dirs);
  if (!rf) rf = &none;
  size_t size = 4204;
  for (int i = 0; i < rf->nfiles; ++i) size += 4100;
  return replyBody(s, rf, xdr_rffiles, size);
}

int rmkdir(int s, VNHeader *hdr) {
  rmkdirReq req{};
  if (!readBody(s, hdr, RF_BODY_MAX, &req, xdr_rmkdirReq)) return -1;
  PathArg own{req.fn};
  return replyCode(s, mkdir(req.fn, mode_t(req.mode)) < 0 ? failure() : 0);
}

namespace {

// The client's connection: only a connection from the client's address is served; any
// other is closed and the server waits on. -1 on a failure or when none came in time.
int acceptClient(int ls, const sockaddr_in *client) {
  const char *t = exeParams[VN_EXE_TIMEOUT_].paramValue;
  const int seconds = t && atoi(t) > 0 ? atoi(t) : 120;
  const time_t end = time(nullptr) + seconds;
  for (;;) {
    const time_t left = end - time(nullptr);
    pollfd p{ls, POLLIN, 0};
    const int n = left > 0 ? poll(&p, 1, int(left) * 1000) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ETIMEDOUT;
      return -1;
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int s = accept4(ls, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
    if (s < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (!client || from.sin_addr.s_addr == client->sin_addr.s_addr) return s;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    rfLog("%s: connection from %s is not the client's; refused", fn, text);
    closeConn(s);
  }
}

} // namespace

void rfServ_(int ls, const sockaddr_in *client) {
  // A client gone mid-reply is a failed write to log, not a signal that ends the task unheard.
  signal(SIGPIPE, SIG_IGN);
  const int s = acceptClient(ls, client);
  if (s < 0) {
    rfLog("%s: %s() failed, %m.", fn, "accept");
    return;
  }
  close(ls);
  for (;;) {
    char hbuf[VN_HDR_LEN];
    XDR xdrs;
    VNHeader hdr;
    xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
    const int rc = readDecodeHdr_(s, hbuf, b_read_fix, &xdrs, &hdr);
    xdr_destroy(&xdrs);
    if (rc < 0) {
      rfLog("%s: %s() failed, %M.", fn, "readDecodeHdr_");
      close(s);
      return;
    }
    int done = 0;
    switch (hdr.opCode) {
    case RF_OPEN:
      done = ropen(s, &hdr);
      break;
    case RF_READ:
      done = rread(s, &hdr);
      break;
    case RF_WRITE:
      done = rwrite(s, &hdr);
      break;
    case RF_CLOSE:
      done = rclose(s, &hdr);
      break;
    case RF_STAT:
      done = rstat(s, &hdr);
      break;
    case RF_GETMNTHOST:
      done = rgetmnthost(s, &hdr);
      break;
    case RF_LSEEK:
      done = rlseek(s, &hdr);
      break;
    case RF_FSTAT:
      done = rfstat(s, &hdr);
      break;
    case RF_UNLINK:
      done = runlink(s, &hdr);
      break;
    case RF_TERMINATE:
      closeConn(s);
      return;
    case RF_FILES:
      done = rfilelist(s, &hdr, 0);
      break;
    case RF_DIRS:
      done = rfilelist(s, &hdr, 1);
      break;
    case RF_MKDIR:
      done = rmkdir(s, &hdr);
      break;
    default:
      rfLog("%s: Unknown opcode %d", fn, hdr.opCode);
      // Its body is passed over so that the next header is read where it starts.
      done = clearSock(s, int(hdr.length > uint32_t(INT_MAX) ? INT_MAX : hdr.length));
    }
    if (done < 0) {
      // The routine closed the connection; the next read tells and ends the server.
      rfLog("%s: %s() failed, %M.", fn, "readDecodeHdr_");
      return;
    }
  }
}
