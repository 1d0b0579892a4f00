// The relay between the tasks' terminals and the task terminal link: task output into the
// channel buffers and on to the link, the link's standard input fanned out to the tasks,
// end of file both ways, and the loss of the link.
#include "vnexe.h"

#include "lib.rexec.h"
#include "lib.sock.h"
#include "vorn.process.h"
#include "vorn.signal.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

constexpr int HDR = int(sizeof(VNHeader));
constexpr int CHUNK = 8192;
constexpr int LINE = 4096;
constexpr int SIGNAL_BODY_MAX = 16384;

bool lineBuffered(const child *ch) {
  static int noLineBuf = -1;
  if (noLineBuf < 0) {
    const char *v = exeParams[VN_EXE_NO_LINEBUF_].paramValue;
    noLineBuf = v && strcasecmp(v, "y") == 0;
  }
  return !(ch->rexflag & EXE_OPT_PTY) && !jmMode && !noLineBuf;
}

// The task whose end of output waits in the send buffer: it keeps the reference of its
// output stream until the link has taken the end, so that its record, and the process, stay
// until then.
child *eofOwner = nullptr;

void releaseEofOwner() {
  child *ch = eofOwner;
  eofOwner = nullptr;
  if (ch) unlink_child(ch);
}

void loseLink() {
  conn2TT.sock.fd = -1;
  releaseEofOwner();
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    ch->remsock.fd = -1;
    if (unlink_child(ch) == 2) --i;
  }
}

char *dataOf(RelayBuf *b) {
  return b->buf + HDR;
}

// The header of a message to the terminal process, packed into the 16 bytes at `at`: the
// words xdr_packVNHeader writes (reference code 0, the code, the data length, the version
// and the task's tag), without a stream around them for every message.
void packTtHeader(char *at, int opCode, int length, int tag) {
  const uint32_t word[4] = {htonl(uint16_t(opCode)), htonl(uint32_t(length)),
                            htonl(uint32_t(VORN_XDR_VERSION) << 16 | uint16_t(tag)), 0};
  memcpy(at, word, sizeof word);
}

// Writes a message being staged straight from the task's channel buffer, its header packed
// into the room in front of the data, so that the bytes are not first copied into the send
// buffer. A message written whole keeps its count in the send buffer with a null cursor
// until the link write that follows, so that the pass still sees the link taken; what the
// link does not take goes into the send buffer, header and all, as a link write leaves it.
// False, with nothing kept, where the link write is to do it all: no link, job mode (its
// link blocks and the job keeps a copy), or a failure for the link write to find and report.
bool sendInPlace(char *data, int count) {
  if (conn2TT.sock.fd < 0 || jmMode) return false;
  RelayLineBuf *w = conn2TT.sock.wbuf;
  char *msg = data - HDR;
  const int total = count + HDR;
  packTtHeader(msg, conn2TT.sock.opCode, count, conn2TT.wtag);
  const ssize_t n = write(conn2TT.sock.fd, msg, size_t(total));
  if (n == total) {
    w->bp = nullptr;
    return true;
  }
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
  const int done = n > 0 ? int(n) : 0;
  memcpy(w->buf + done, msg + done, size_t(total - done));
  w->bp = w->buf + done;
  conn2TT.sock.wcount = total - done;
  return true;
}

} // namespace

void child_channel_clear(child *ch, outputChannel *channel) {
  RelayBuf *b = channel->buffer;
  if (!b || channel->fd < 0 || b->bcount > LINE - 1) return;
  char *at = dataOf(b) + b->bcount;
  const int room = LINE - b->bcount;
  // Packet mode: the first byte of each read is the master's control byte. It is read into
  // the byte before the new data (the last one held, or header room) and that byte is put
  // back, so that the data never moves.
  const bool packet = (ch->rexflag & EXE_OPT_PTY) && channel == &ch->std_out;
  auto readOnce = [&] {
    if (!packet) return read(channel->fd, at, size_t(room));
    const char kept = at[-1];
    const ssize_t got = read(channel->fd, at - 1, size_t(room));
    const int saved = errno;
    at[-1] = kept;
    errno = saved;
    return got;
  };
  ssize_t n;
  bool late = false;
  for (;;) {
    n = readOnce();
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (ch->running || kill(-ch->pid, 0) == 0) return;
    // The task is gone: what its last writes left must still be taken once.
    usleep(50000);
    n = readOnce();
    late = true;
  }
  if (n <= 0) {
    channel->endFlag = 1;
    if (channel->fd == ch->stdio) {
      // The terminal's last user is gone: it goes back while the master still holds it.
      exeReleasePty(ch, "child_channel_clear");
      ch->stdio = -1;
    }
    close(channel->fd);
    channel->fd = -1;
    return;
  }
  if (late) channel->retry = 1;
  channel->bytes += int(n);
  if (packet) --n;
  b->bcount += int(n);
}

void simu_eof(child *ch, int fd) {
  if (ch->rexflag & EXE_OPT_PTY) {
    // The first ends a partial line, the second reads as end of file.
    const char eof[2] = {ch->c_eof, ch->c_eof};
    if (write(fd, eof, 2) < 0)
      vnSysLog(LOG_DEBUG, "%s: %s(%s, %d) failed, %m.", "simu_eof", "write", "chld->stdio", fd);
  } else {
    shutdown(fd, SHUT_WR);
    ch->stdin_up = 0;
  }
}

void dochild_stdio(child *ch, int op) {
  switch (op) {
  case 0:
    child_channel_clear(ch, &ch->std_out);
    return;
  case 3:
    child_channel_clear(ch, &ch->std_err);
    return;
  case 1:
    break;
  default:
    vnSysLog(LOG_ERR, "%s: Unrecognized operation(%d) on child's stdin/out", "dochild_stdio", op);
    return;
  }
  RelayBuf *in = &ch->i_buf;
  if (ch->stdio < 0) {
    in->bcount = 0;
    ch->endstdin = 0;
    return;
  }
  if (in->bcount == 0) {
    if (ch->endstdin) {
      ch->endstdin = 0;
      simu_eof(ch, ch->stdio);
    }
    return;
  }
  const int len = (ch->rexflag & EXE_OPT_PTY) ? std::min(in->bcount, 128) : in->bcount;
  const ssize_t n = write(ch->stdio, in->bp, size_t(len));
  if (n > 0) {
    in->bp += n;
    in->bcount -= int(n);
    if (in->bcount == 0) in->bp = dataOf(in);
    if (in->bcount == 0 && ch->endstdin) {
      ch->endstdin = 0;
      simu_eof(ch, ch->stdio);
    }
    return;
  }
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
  vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "dochild_stdio", "write", "chld->stdio",
           ch->stdio);
  // The task no longer reads: what it did not take is dropped, so that the loop does not
  // keep waking to retry a descriptor whose writes fail.
  in->bcount = 0;
  in->bp = dataOf(in);
  ch->endstdin = 0;
  ch->stdin_up = 0;
  simu_eof(ch, ch->stdio);
}

int exeFlushTt() {
  RelayLineBuf *w = conn2TT.sock.wbuf;
  if (conn2TT.sock.fd < 0 || !w) return 0;
  if (conn2TT.sock.wcount == 0) {
    if (w->bcount == 0 || !w->bp) {
      // Nothing, or a message written whole as it was staged.
      w->bcount = 0;
      w->bp = w->buf;
      return 0;
    }
    packTtHeader(w->buf, conn2TT.sock.opCode, w->bcount, conn2TT.wtag);
    w->bp = w->buf;
    conn2TT.sock.wcount = w->bcount + HDR;
  }
  const int rc = nb_write_fix(conn2TT.sock.fd, w->bp, conn2TT.sock.wcount);
  conn2TT.sock.wcount = 0;
  w->bcount = 0;
  w->bp = w->buf;
  releaseEofOwner();
  return rc < 0 ? -1 : 0;
}

int eofToTt(child *ch) {
  ch->sent_eof = 1;
  if (jmMode && !(jmFlags & JM_FLAG_TERM)) return 0;
  if (conn2TT.sock.fd < 0) return -1;
  RelayLineBuf *w = conn2TT.sock.wbuf;
  // The end of output follows the task's last message: it is staged in the send buffer,
  // which its callers find empty, and what the link does not take now it takes in later
  // passes, so that the loop never waits on the link and the end is never dropped.
  if ((conn2TT.sock.wcount > 0 || w->bcount > 0) && exeFlushTt() < 0) return -1;
  packTtHeader(w->buf, EXE2TT_EOF, 0, ch->rpid);
  conn2TT.wtag = ch->rpid;
  w->bcount = 0;
  const ssize_t n = write(conn2TT.sock.fd, w->buf, size_t(HDR));
  if (n == HDR) {
    w->bp = w->buf;
    return 0;
  }
  if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    const int done = n > 0 ? int(n) : 0;
    w->bp = w->buf + done;
    conn2TT.sock.wcount = HDR - done;
    return 0;
  }
  w->bp = w->buf;
  // The link broke: the tasks whose end was already reported, and this one, whose caller
  // drops its reference, keep theirs.
  conn2TT.sock.fd = -1;
  for (int i = 0; i < childCnt; ++i) {
    child *t = children[i];
    t->remsock.fd = -1;
    if (!t->sent_status && t != ch && unlink_child(t) == 2) --i;
  }
  return -1;
}

void declare_eof_condition(child *ch, int which) {
  if (which < 0 || which > 2)
    vnSysLog(LOG_ERR, "%s: Invalid input parameter which<%d>", "declare_eof_condition", which);
  // Only the end of the terminal's own stream gives it back, before the end is announced: a
  // task whose separate error stream ended may still be using it.
  if (which == 1) exeReleasePty(ch, "declare_eof_condition");
  // The send buffer was free: a count in it now is the end waiting for the link.
  const bool waits = eofToTt(ch) == 0 && conn2TT.sock.wcount > 0 && !eofOwner;
  if (which == 1) {
    if (ch->stdio >= 0) close(ch->stdio);
    ch->stdio = -1;
    ch->std_out.fd = -1;
  } else if (which == 2 && ch->std_err.fd >= 0) {
    close(ch->std_err.fd);
    ch->std_err.fd = -1;
  }
  if (waits)
    eofOwner = ch;
  else
    unlink_child(ch);
}

void exeForgetLinkTask(const child *ch) {
  if (eofOwner == ch) eofOwner = nullptr;
}

void dochild_buffer(child *ch, int which) {
  if (which == 0) {
    RelayBuf *chunk = conn2TT.sock.rbuf;
    if (ch->i_buf.bcount > 0 || conn2TT.rtag == -1) return;
    for (int k = 0; k < conn2TT.num_duped; ++k)
      if (conn2TT.task_duped[k] == ch->rpid) return;
    memcpy(dataOf(&ch->i_buf), chunk->bp, size_t(chunk->bcount));
    ch->i_buf.bp = dataOf(&ch->i_buf);
    ch->i_buf.bcount = chunk->bcount;
    conn2TT.task_duped[conn2TT.num_duped++] = ch->rpid;
    bool all = true;
    for (int i = 0; i < childCnt && all; ++i) {
      if (children[i]->stdio < 0) continue;
      bool has = false;
      for (int k = 0; k < conn2TT.num_duped && !has; ++k)
        has = conn2TT.task_duped[k] == children[i]->rpid;
      all = has;
    }
    if (all) {
      chunk->bcount = 0;
      chunk->bp = dataOf(chunk);
      if (conn2TT.sock.rcount == 0) conn2TT.rtag = -1;
      conn2TT.num_duped = 0;
    }
    return;
  }
  if (which != 1 && which != 2 && which != 3) return;
  const bool err = which != 1;
  outputChannel *c = err ? &ch->std_err : &ch->std_out;
  RelayLineBuf *w = conn2TT.sock.wbuf;
  if (w->bcount > 0 || conn2TT.sock.wcount > 0) return;
  if (!c->buffer || c->buffer->bcount == 0) {
    if (ch->sigchild && !ch->server && notify_sigchild(ch) != 0) return;
    if (c->endFlag) {
      c->endFlag = 0;
      declare_eof_condition(ch, err ? 2 : 1);
    }
    return;
  }
  RelayBuf *b = c->buffer;
  char *data = dataOf(b);
  int send = b->bcount;
  if (lineBuffered(ch) && b->bcount < LINE && !c->endFlag && c->fd >= 0) {
    const char *nl = static_cast<const char *>(memrchr(data, '\n', size_t(b->bcount)));
    if (!nl) return;
    send = int(nl - data) + 1;
  }
  w->bcount = send;
  conn2TT.wtag = ch->rpid;
  conn2TT.sock.opCode = err ? EXE2TT_STDERR : EXE2TT_STDOUT;
  if (!sendInPlace(data, send)) {
    memcpy(w->buf + HDR, data, size_t(send));
    w->bp = w->buf;
  }
  b->bcount -= send;
  if (b->bcount > 0) memmove(data, data + send, size_t(b->bcount));
}

namespace {

void ttWrite() {
  RelayLineBuf *w = conn2TT.sock.wbuf;
  if (conn2TT.sock.wcount == 0 && w->bcount > 0 && !w->bp) {
    // Written whole as it was staged.
    w->bcount = 0;
    w->bp = w->buf;
    return;
  }
  if (conn2TT.sock.wcount == 0) {
    if (w->bcount == 0) return;
    packTtHeader(w->buf, conn2TT.sock.opCode, w->bcount, conn2TT.wtag);
    w->bp = w->buf;
    conn2TT.sock.wcount = w->bcount + HDR;
    if (jmMode && (jmFlags & JM_FLAG_STDOUT))
      if (write(1, w->buf + HDR, size_t(w->bcount)) < 0) {
        // The job's own copy is best effort; the link is what the user sees.
      }
  }
  const ssize_t n = write(conn2TT.sock.fd, w->bp, size_t(conn2TT.sock.wcount));
  if (n > 0) {
    w->bp += n;
    conn2TT.sock.wcount -= int(n);
    if (conn2TT.sock.wcount == 0) {
      w->bcount = 0;
      w->bp = w->buf;
      releaseEofOwner();
    }
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "doTtSock", "write", "conn2TT.sock");
  conn2TT.sock.wcount = 0;
  w->bcount = 0;
  loseLink();
}

void signalAll(int sigval) {
  struct exeSignal es {
    0, sigval
  };
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    if (ch->pid <= 0) continue;
    es.pid = ch->pid;
    if (exeSignal(ch, &es) < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "doTtSock", "exeSignal");
      if (unlink_child(ch) == 2) --i;
    }
  }
}

void ttRead() {
  RelayBuf *r = conn2TT.sock.rbuf;
  const int fd = conn2TT.sock.fd;
  if (conn2TT.sock.rcount > 0) {
    if (r->bcount > 0) return;
    const int want = std::min(conn2TT.sock.rcount, CHUNK);
    const ssize_t n = read(fd, dataOf(r), size_t(want));
    if (n > 0) {
      r->bp = dataOf(r);
      r->bcount = int(n);
      conn2TT.sock.rcount -= int(n);
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0) vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "doTtSock", "recv/read", fd);
    loseLink();
    return;
  }
  char hbuf[HDR];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int rc = readDecodeHdr_(fd, hbuf, nb_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    if (childCnt > 0) vnSysLog(LOG_ERR, "%s: Read package head failed: %M", "doTtSock");
    loseLink();
    return;
  }
  switch (hdr.opCode) {
  case TT2EXE_SIGNAL: {
    if (hdr.length > uint32_t(SIGNAL_BODY_MAX)) {
      vnSysLog(LOG_ERR, "%s: signal message of %u bytes refused", "doTtSock", unsigned(hdr.length));
      loseLink();
      return;
    }
    char body[SIGNAL_BODY_MAX];
    if (hdr.length > 0 && b_read_fix(fd, body, int(hdr.length)) != int(hdr.length)) {
      signalAll(sig_encode(SIGKILL));
      loseLink();
      return;
    }
    struct exeSignal es {};
    xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
    const bool ok = xdr_exeSignal(&xdrs, &es, &hdr);
    xdr_destroy(&xdrs);
    if (!ok) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", "doTtSock", "xdr_exeSignal");
      return;
    }
    signalAll(es.sigval);
    return;
  }
  case TT2EXE_STDIN:
    conn2TT.rtag = 0;
    conn2TT.sock.rcount = int(hdr.length);
    return;
  case TT2EXE_EOF:
    for (int i = 0; i < childCnt; ++i) {
      children[i]->stdin_up = 0;
      children[i]->endstdin = 1;
    }
    return;
  case TT2EXE_TIMEOUT:
    for (int i = 0; i < childCnt; ++i) {
      child *ch = children[i];
      ch->remsock.fd = -1;
      ch->stdin_up = 0;
      if (unlink_child(ch) == 2) --i;
    }
    return;
  case TT2EXE_SETTTY:
    if (exeUpdtTTY(&hdr) < 0) vnSysLog(LOG_ERR, "Could not update tty information.");
    return;
  case TT2EXE_HEARTBEAT:
    return;
  default:
    vnSysLog(LOG_ERR, "%s: Unknown msg type %d: %m", "doTtSock", hdr.opCode);
    // Without knowing the body the stream cannot be followed further.
    if (hdr.length > 0) loseLink();
    return;
  }
}

} // namespace

int exeUpdtTTY(VNHeader *hdr) {
  if (hdr->length > uint32_t(SIGNAL_BODY_MAX)) return -1;
  char body[SIGNAL_BODY_MAX];
  const int cc = hdr->length ? b_read_fix(conn2TT.sock.fd, body, int(hdr->length)) : 0;
  if (cc != int(hdr->length)) {
    vnSysLog(LOG_ERR, "%s: b_read_fix(%d) failed, cc=%d: %m", "exeUpdtTTY", int(hdr->length), cc);
    return -1;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, body, hdr->length, XDR_DECODE);
  struct exeStty st {};
  const bool ok = xdr_exeStty(&xdrs, &st, hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeUpdtTTY", "xdr_exeStty");
    return -1;
  }
  return 0;
}

void doTtSock(int op) {
  if (conn2TT.sock.fd < 0) return;
  switch (op) {
  case 0:
    ttRead();
    return;
  case 1:
    ttWrite();
    return;
  default:
    vnSysLog(LOG_DEBUG, "%s: DOEXCEPTION situation detected for tag=<%d>", "doTtSock",
             conn2TT.wtag);
  }
}

int pairAccept(int ls, const sockaddr_in &want, int seconds) {
  // Another local process may connect first: only the wanted socket is taken.
  const time_t deadline = time(nullptr) + seconds;
  for (;;) {
    const int left = int(deadline - time(nullptr));
    pollfd p{ls, POLLIN, 0};
    const int n = left > 0 ? poll(&p, 1, left * 1000) : 0;
    if (n == 0) {
      vnSysLog(LOG_ERR, "pairsocket(), select() timed out.");
      return -1;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      vnSysLog(LOG_ERR, "pairsocket(), select() failed: %m");
      return -1;
    }
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const int as = accept(ls, reinterpret_cast<sockaddr *>(&peer), &plen);
    if (as < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "accept");
      return -1;
    }
    if (peer.sin_addr.s_addr == want.sin_addr.s_addr && peer.sin_port == want.sin_port) return as;
    vnSysLog(LOG_WARNING, "%s: dropped a stranger's connection from port %d", "pairsocket",
             int(ntohs(peer.sin_port)));
    close(as);
  }
}

int pairsocket(int family, int type, int protocol, int *sv) {
  if (family != AF_INET || type != SOCK_STREAM) return -1;
  // Only this host's loopback is offered: nothing outside can reach the listening socket.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int ls = socket(AF_INET, SOCK_STREAM, protocol);
  if (ls < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "socket");
    return -1;
  }
  socklen_t len = sizeof addr;
  if (Bind_(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "Bind_");
    close(ls);
    return -1;
  }
  if (getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "getsockname");
    close(ls);
    return -1;
  }
  if (listen(ls, 1) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "listen");
    close(ls);
    return -1;
  }
  const int cs = socket(AF_INET, SOCK_STREAM, protocol);
  if (cs < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "socket");
    close(ls);
    return -1;
  }
  if (connect(cs, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "pairsocket", "connect");
    close(ls);
    close(cs);
    return -1;
  }
  sockaddr_in mine{};
  socklen_t mlen = sizeof mine;
  getsockname(cs, reinterpret_cast<sockaddr *>(&mine), &mlen);
  const int as = pairAccept(ls, mine, 30);
  close(ls);
  if (as < 0) {
    close(cs);
    return -1;
  }
  sv[0] = as;
  sv[1] = cs;
  return 0;
}

void setptymode(ttyStruct *tty, int slave) {
  struct termios tio;
  if (tcgetattr(slave, &tio) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "setptymode", "tcgetattr", "slave");
    return;
  }
  tio.c_iflag = tty->attr.c_iflag;
  tio.c_oflag = tty->attr.c_oflag;
  tio.c_cflag = tty->attr.c_cflag;
  tio.c_lflag = tty->attr.c_lflag;
  memcpy(tio.c_cc, tty->attr.c_cc, sizeof tio.c_cc);
  if (tcsetattr(slave, TCSANOW, &tio) < 0) {
    if (errno == EINVAL)
      vnSysLog(LOG_DEBUG, "%s: tcsetattr: Invalid argument!", "setptymode");
    else
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "setptymode", "tcsetattr", "slave");
  }
}
