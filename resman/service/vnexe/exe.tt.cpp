// The task terminal link: opening it back to the terminal process, the notices sent on it
// besides task output (new task, status, requeue) with their queue, and the readers of the
// terminal settings that come over it.
#include "vnexe.h"

#include "lib.rexec.h"
#include "lib.sock.h"
#include "list.h"
#include "vorn.process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The queue functions cast between this record and LIST_ENTRY_T, so forw and back have to stay
// first and in this order. Records come from calloc and go with free, which leaves no room for
// members that need a constructor.
struct exeNotice {
  exeNotice *forw;
  exeNotice *back;
  int rpid;
  int retsock;
  int opCode;
  int ack;
  bool hasUsage;
  sigStatusUsage sigStatRu;
};

// With a task id, only the first matching record is unlinked; with id 0, every record is. A result
// of 2 from unlink_child makes the loop visit the same index again, since the table has closed up
// over that slot.
void dropTaskRefs(int rpid) {
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    if (rpid != 0 && ch->rpid != rpid) continue;
    if (unlink_child(ch) == 2) --i;
    if (rpid != 0) return;
  }
}

} // namespace

// On success the caller owns the returned socket; each failure after its creation closes it here.
int ttCallback_(const struct sockaddr_in *peer, u_short retPort, int rpid, int exitStatus,
                int terWhiPend) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    if (logclass & LC_EXEC) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "ttCallback_", "tcpCreate");
    return -1;
  }
  const char *range = exeParams[VN_PORTS_].paramValue;
  // Port 0 lets the kernel choose the local port, both when no range is configured and when
  // free_port returns nothing positive.
  const int port = range ? free_port(range) : 0;
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(u_short(port > 0 ? port : 0));
  if (bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) < 0) {
    if (logclass & LC_EXEC) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "ttCallback_", "tcpCreate");
    close(s);
    return -1;
  }
  sockaddr_in to = *peer;
  to.sin_family = AF_INET;
  // retPort is already in network order, so it is stored without htons. The copy leaves the
  // caller's address unchanged.
  to.sin_port = retPort;
  const char *t = exeParams[VN_EXE_TIMEOUT_].paramValue;
  // An unset, non-numeric or non-positive setting gives 120; "5" gives 5.
  const int timeout = t && atoi(t) > 0 ? atoi(t) : 120;
  if (b_connect_(s, reinterpret_cast<sockaddr *>(&to), sizeof to, timeout) < 0) {
    if (logclass & LC_EXEC)
      vnSysLog(LOG_ERR, "%s: connect(s=%d,%s,len=%d) failed: %m", "ttCallback_", s,
               inet_ntoa(to.sin_addr), int(sizeof to));
    close(s);
    return -1;
  }
  // A program executed by a task must not inherit the link, or it would hold the connection open
  // after the server closed it.
  fcntl(s, F_SETFD, FD_CLOEXEC);
  // Closing waits up to one second for data still unsent.
  const linger lg{1, 1};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  if (rpid == 0) return s;
  // A task terminated while pending is announced with 126 whatever exitStatus says, and the flag
  // itself travels as the third integer.
  ttConnect tc{rpid, terWhiPend == 1 ? 126 : exitStatus, terWhiPend};
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE2TT_CONNECT;
  // The header takes 16 bytes and the three XDR integers 4 each, 28 in all.
  char buf[16 + 12];
  if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, &tc, nb_write_fix, xdr_ttConnect, 0) < 0) {
    if (logclass & LC_EXEC)
      vnSysLog(LOG_ERR, "%s: writeEncodeMsg_(%d,%d) RES2TT_connect failed: %M", "ttCallback_", s,
               rpid);
    close(s);
    return -1;
  }
  return s;
}

int addExeNotifyList(LIST_T *list, int rpid, int opCode, int ack, const sigStatusUsage *ssu) {
  if (!list || rpid < 0 || opCode < 0 || opCode > 5) {
    vnerrno = 3;
    return -1;
  }
  exeNotice *n = static_cast<exeNotice *>(calloc(1, sizeof(exeNotice)));
  if (!n) {
    vnerrno = 23;
    return -1;
  }
  n->rpid = rpid;
  // The descriptor is fixed when the notice is queued; delivery writes to this one, not to
  // whatever conn2TT holds by then.
  n->retsock = conn2TT.sock.fd;
  n->opCode = opCode;
  n->ack = -1;
  if (opCode == EXE2TT_STATUS) {
    n->ack = ack;
    if (ssu) {
      // The usage is copied, so the caller may reuse its record as soon as this returns.
      n->sigStatRu = *ssu;
      n->hasUsage = true;
    }
  }
  if (listInsertEntryAtBack(list, reinterpret_cast<LIST_ENTRY_T *>(n)) < 0) {
    free(n);
    vnerrno = 81;
    return -1;
  }
  return 0;
}

int notifyTt(int s, int rpid, int opCode) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  hdr.reserved = uint16_t(rpid);
  if (writeEncodeHdr_(s, &hdr, nb_write_fix) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "notifyTt", "writeEncodeHdr_");
    // When the link refuses the notice, the task's reference is dropped here; id 0 drops one for
    // every task.
    dropTaskRefs(rpid);
    return -1;
  }
  return 0;
}

int notify_client(int s, int rpid, int ack, sigStatusUsage *ssu) {
  // Job mode without a terminal reports success without writing, so a queued notice is taken off
  // as if sent.
  if (jmMode && !(jmFlags & JM_FLAG_TERM)) return 0;
  ttStatus st{};
  st.ack = ack;
  if (ssu) {
    st.ss = ssu->ss;
    st.ru = ssu->ru;
  }
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE2TT_STATUS;
  // The exit code sits in bits 8 to 15 of the wait status: 768 >> 8 gives 3, which is then matched
  // against VN_EXIT_REQUEUE.
  if (jmMode && ssu && matchExitVal((ssu->ss >> 8) & 0xff, getenv(chEnvPre("VN_EXIT_REQUEUE"))))
    hdr.opCode = EXE2TT_REQUEUE;
  hdr.reserved = uint16_t(rpid);
  static char big[16384];
  char small[20];
  // Only EXEE_SIGCHLD carries status and usage. Other codes fit in 20 bytes, the 16 of the header
  // and 4 for ack.
  const bool full = ack == EXEE_SIGCHLD;
  const int rc =
      full ? writeEncodeMsg_(s, big, sizeof big, &hdr, &st, nb_write_fix, xdr_ttStatus, 0)
           : writeEncodeMsg_(s, small, sizeof small, &hdr, &st, nb_write_fix, xdr_ttStatus, 0);
  if (rc < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "notify_client", "writeEncodeMsg_");
    return rc;
  }
  return 0;
}

int deliver_notifications(LIST_T *list) {
  if (!list) return -1;
  int taken = 0;
  LIST_ENTRY_T *e = list->forw;
  // The list is circular, and its head, seen as an entry, marks the end.
  while (e != reinterpret_cast<LIST_ENTRY_T *>(list)) {
    LIST_ENTRY_T *next = e->forw;
    exeNotice *n = reinterpret_cast<exeNotice *>(e);
    bool take = true;
    // Without a link every notice is discarded unsent, yet still counted in the result.
    if (conn2TT.sock.fd >= 0) {
      // Cleared first, so that a 23 left by an earlier call cannot end this pass.
      vnerrno = 0;
      const int rc =
          n->opCode == EXE2TT_STATUS
              ? notify_client(n->retsock, n->rpid, n->ack, n->hasUsage ? &n->sigStatRu : nullptr)
              : notifyTt(n->retsock, n->rpid, n->opCode);
      // A result of -2 also removes the notice. Other failures keep it for a later pass, and with
      // vnerrno 23 the pass stops at once with -1, although notices before it may already be gone.
      take = rc == 0 || rc == -2;
      if (!take && vnerrno == 23) return -1;
    }
    if (take) {
      listRemoveEntry(list, e);
      free(n);
      ++taken;
    }
    e = next;
  }
  return taken;
}

int ttyCallback(int s, ttyStruct *tty) {
  char hbuf[16];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int cc = readDecodeHdr_(s, hbuf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (cc < 0) {
    vnSysLog(LOG_ERR, "ttyCallback: readDecodeHdr failed cc=%d: %M", cc);
    return -1;
  }
  if (hdr.opCode != EXE_INITTTY && hdr.opCode != EXE_INITTTY_ASYNC) {
    vnSysLog(LOG_ERR, "%s: unknown opCode=%d", "ttyCallback", hdr.opCode);
    return -1;
  }
  // The length comes from the peer, so it is bounded before it sizes the allocation: at most 4 <<
  // 20, or 4194304 bytes.
  if (hdr.length > uint32_t(EXE_REQUEST_MAX)) {
    vnSysLog(LOG_ERR, "ttyCallback: b_read_fix(%d) failed, cc=%d: %m", int(hdr.length), 0);
    return -1;
  }
  // An empty body still asks for one byte, so a null result can only mean failure.
  char *body = static_cast<char *>(malloc(hdr.length ? hdr.length : 1));
  if (!body) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "ttyCallback", "malloc");
    return -1;
  }
  const int got = hdr.length ? b_read_fix(s, body, int(hdr.length)) : 0;
  if (got != int(hdr.length)) {
    vnSysLog(LOG_ERR, "ttyCallback: b_read_fix(%d) failed, cc=%d: %m", int(hdr.length), got);
    free(body);
    return -1;
  }
  // The struct keyword is required, because vnexe.h also declares a function named exeStty that
  // hides the type.
  struct exeStty st {};
  xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
  const bool ok = xdr_exeStty(&xdrs, &st, &hdr);
  xdr_destroy(&xdrs);
  free(body);
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "ttyCallback", "xdr_exeStty");
    return -1;
  }
  // tty is written only after the whole body has decoded, so a failure leaves the caller's
  // settings as they were.
  tty->attr = st.termattr;
  tty->ws = st.ws;
  return 0;
}
