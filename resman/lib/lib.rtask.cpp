// The remote task table, asynchronous requests (usage, process ids) and their
// completion, signals to remote tasks, and task messages with their wait on poll.
#include "lib.rexec.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Heads of the hash chains, null at start. tid_register puts new entries in front, so the newest
// entry of a chain is met first.
tid *tid_buckets[VN_TID_BUCKETS];

tid **bucketOf(int taskid) {
  // The unsigned conversion keeps the index in range for negative ids too; a signed remainder
  // could be negative.
  unsigned n = unsigned(taskid) % VN_TID_BUCKETS;
  return &tid_buckets[n];
}

// Sets no vnerrno and does not look at the socket; tid_find and tidFindIgnoreConn_ add what their
// callers need.
tid *lookup(int taskid) {
  for (tid *t = *bucketOf(taskid); t; t = t->link)
    if (t->rtid == taskid) return t;
  return nullptr;
}

// Does not unlink the entry: it must be out of its chain, never linked, or have its successor
// saved by the caller.
void freeEntry(tid *t) {
  if (t->tMsgQ) lsQueueDestroy_(t->tMsgQ);
  free(t->host);
  free(t);
}

// The queue is a ring around the start node, so it is empty when start's forw leads back to start.
// A task without task messages has no queue at all.
bool hasQueued(const tid *t) {
  return t->tMsgQ && t->tMsgQ->start->forw != t->tMsgQ->start;
}

// The version of the reply whose handlers run, for the records that depend on it.
unsigned replyVersion = VORN_XDR_VERSION;

// Takes a request out of requestQ when it is still there (a wait that failed).
void dropPending(LS_REQUEST_T *req) {
  // Searches by address. A request that was completed is no longer queued, as ackAsyncReturnCode_
  // took it out, and the walk then changes nothing.
  if (!requestQ) return;
  for (lsQueueEntry *e = requestQ->start->forw; e != requestQ->start; e = e->forw)
    if (e->data == req) {
      lsQueueEntryRemove_(e);
      // Frees the queue entry only; the request itself is left to the caller.
      free(e);
      return;
    }
}

// Decodes into the jRusage behind req->extra, so that record must live until the reply has been
// handled. A good return code without a body ends in VNE_RPC.
int usageReplyHandler(LS_REQUEST_T *req) {
  if (resRC2LSErr_(req->rc) != 0) return -1;
  XDR xdrs;
  xdrmem_create(&xdrs, static_cast<char *>(req->replyBuf), u_int(req->replyBufLen), XDR_DECODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = uint16_t(replyVersion);
  bool_t ok = req->replyBuf && xdr_jRusage(&xdrs, static_cast<jRusage *>(req->extra), &hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  return 0;
}

int pidReplyHandler(LS_REQUEST_T *req) {
  if (resRC2LSErr_(req->rc) != 0) return -1;
  exePid ep{};
  XDR xdrs;
  // Offers the decoder exactly 8 bytes or none: a 4-byte body fails with VNE_RPC, and whatever
  // follows the eighth byte is ignored.
  xdrmem_create(&xdrs, static_cast<char *>(req->replyBuf), req->replyBufLen >= 8 ? 8 : 0,
                XDR_DECODE);
  bool_t ok = req->replyBuf && xdr_exeGetpid(&xdrs, &ep, nullptr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  *static_cast<int *>(req->extra) = ep.pid;
  return 0;
}

// Sends one asynchronous request and queues it; null after giving a broken connection up.
LS_REQUEST_T *sendAsync(int s, int cmd, void *body, vnXdrCodec codec, int bufLen, int reqTid,
                        void *extra, lsReqHandlerFn handler, appCompletionHandler appHandler,
                        void *appExtra) {
  if (connFirstUse_(s) < 0) return nullptr;
  // bufLen must not exceed these 64 bytes; the callers pass 24 or 28.
  char buf[64];
  if (callEXE(s, cmd, body, buf, bufLen, codec, nullptr, nullptr, nullptr) < 0) {
    closeAndForget_(s);
    return nullptr;
  }
  // Takes currentSN as the number of the request just written, so nothing else may be sent between
  // callEXE and this line.
  LS_REQUEST_T *req = lsReqHandCreate_(reqTid, currentSN, s, extra, handler, appHandler, appExtra);
  if (!req) return nullptr;
  // The reply is matched through requestQ: ackAsyncReturnCode_ looks there for the number that the
  // reply header carries.
  if (lsQueueDataAppend_(req, requestQ) < 0) {
    lsReqFree_(req);
    return nullptr;
  }
  return req;
}

// Waits for a request made just now and frees it.
int waitAndFree(LS_REQUEST_T *req) {
  // Accepts null so that callers can pass the result of sendAsync straight in.
  if (!req) return -1;
  int rc = lsReqWait_(req, 0);
  // Must come before the free, or requestQ would keep a pointer to a freed request after a failed
  // wait.
  dropPending(req);
  lsReqFree_(req);
  return rc;
}

int hostSocket(const char *host) {
  int socks[2];
  if (!host || !_isconnected_(host, socks)) {
    vnerrno = VNE_LOST;
    return -1;
  }
  return socks[0];
}

// The body of a message that no queue takes, read so that the next header is in place.
int dropBody(int s, uint32_t len) {
  char buf[1024];
  while (len > 0) {
    // Reads in pieces of at most 1024 bytes: a body of 2500 goes as 1024, 1024 and 452.
    int n = int(len < sizeof buf ? len : sizeof buf);
    if (b_read_fix(s, buf, n) != n) {
      vnerrno = VNE_MSG_IO;
      return -1;
    }
    len -= uint32_t(n);
  }
  return 0;
}

// Takes ownership of bytes, also on failure, when they are freed here; the caller must not touch
// them afterwards.
int fileRecord(tid *t, lsTMsgType type, char *bytes, int len) {
  auto *m = static_cast<lsTMsgHdr *>(malloc(sizeof(lsTMsgHdr)));
  if (!m || lsQueueDataAppend_(m, t->tMsgQ) < 0) {
    free(m);
    free(bytes);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  *m = {type, bytes, len};
  return 0;
}

long openFileLimit() {
  struct rlimit rl;
  // A failed call, no limit and a limit beyond int all become INT_MAX, so lsMsgWait_ can compare
  // descriptors with the result without special cases.
  if (getrlimit(RLIMIT_NOFILE, &rl) < 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > INT_MAX)
    return INT_MAX;
  return long(rl.rlim_cur);
}

// Writes a task message: its header, then the bytes as they are. 0, -1 with errno.
int writeTaskMsg(int s, int opCode, int reserved, const char *buffer, int len) {
  // One number serves three places: currentSN, the host's record and the refCode of the header.
  // The callers read the acknowledgement right after this.
  int sn = nextRequestSN_();
  currentSN = sn;
  char host[64];
  if (gethostbysock_(s, host) == 0) _setcurseqno_(host, sn);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  hdr.refCode = uint16_t(sn);
  hdr.version = VORN_XDR_VERSION;
  hdr.reserved = uint16_t(reserved);
  hdr.reserved0 = 0;
  hdr.length = uint32_t(len);
  char hbuf[VN_HDR_LEN];
  if (!xdr_packVNHeader(hbuf, &hdr)) {
    vnerrno = VNE_RPC;
    // The callers take EPIPE as a sign that the connection is gone. Clearing errno keeps an old
    // EPIPE from closing a connection on which nothing was written.
    errno = 0;
    return -1;
  }
  if (b_write_fix(s, hbuf, VN_HDR_LEN) != VN_HDR_LEN ||
      (len > 0 && b_write_fix(s, const_cast<char *>(buffer), len) != len)) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return 0;
}

} // namespace

// ---- task table ----

int tid_register(int taskid, int socknum, u_short taskPort, const char *host, bool taskMsgs) {
  auto *t = static_cast<tid *>(calloc(1, sizeof(tid)));
  // A null host is kept as an empty string, so t->host is a valid string in each registered entry.
  if (!t || !(t->host = strdup(host ? host : ""))) {
    free(t);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  t->rtid = taskid;
  t->sock = socknum;
  t->taskPort = taskPort;
  // Without task messages the entry starts at its end, and lsMsgRcv_ refuses at once instead of
  // waiting for data.
  t->isEOF = !taskMsgs;
  // With task messages the entry survives the first tid_remove (2 to 1) and is freed by the
  // second, so messages can still be read after one holder has let go.
  t->refCount = taskMsgs ? 2 : 1;
  if (taskMsgs && lsQueueInit_(&t->tMsgQ, nullptr, tMsgDestroy_) < 0) {
    freeEntry(t);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  tid **bucket = bucketOf(taskid);
  t->link = *bucket;
  *bucket = t;
  return 0;
}

// Tells an unknown task (VNE_NO_SUCH_CHILD) from one whose connection is gone (VNE_LOST, sock
// below 0). Only a task that can still be talked to is returned.
tid *tid_find(int taskid) {
  tid *t = lookup(taskid);
  if (!t) {
    vnerrno = VNE_NO_SUCH_CHILD;
    return nullptr;
  }
  if (t->sock < 0) {
    vnerrno = VNE_LOST;
    return nullptr;
  }
  return t;
}

// For callers that can still use an entry without a connection, such as those reading messages
// queued before the loss.
tid *tidFindIgnoreConn_(int taskid) {
  tid *t = lookup(taskid);
  if (!t) vnerrno = VNE_NO_SUCH_CHILD;
  return t;
}

int tid_remove(int taskid) {
  // p points at the link leading to the entry, so the head of a chain and an entry further in are
  // unlinked the same way.
  for (tid **p = bucketOf(taskid); *p; p = &(*p)->link) {
    tid *t = *p;
    if (t->rtid != taskid) continue;
    if (--t->refCount <= 0) {
      *p = t->link;
      freeEntry(t);
    }
    return 0;
  }
  return -1;
}

// Marks the entries instead of removing them: their queued messages stay readable, and tid_find
// reports VNE_LOST from now on.
void tid_lostconnection(int socknum) {
  for (tid *b : tid_buckets)
    for (tid *t = b; t; t = t->link)
      if (t->sock == socknum) t->sock = -1;
}

int tidSameConnection_(int socknum, int *ntids, int **tidArray) {
  int n = 0;
  for (tid *b : tid_buckets)
    for (tid *t = b; t; t = t->link) n += t->sock == socknum;
  // The array belongs to the caller, who frees it even when *ntids is 0. At least one element is
  // allocated because malloc(0) may return null, which would look like a lack of memory.
  int *ids = static_cast<int *>(malloc(size_t(n > 0 ? n : 1) * sizeof(int)));
  if (!ids) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int i = 0;
  for (tid *b : tid_buckets)
    for (tid *t = b; t; t = t->link)
      if (t->sock == socknum) ids[i++] = t->rtid;
  *ntids = n;
  *tidArray = ids;
  return 0;
}

void tidReset_() {
  // Frees entries whatever their refCount, so no tid pointer may be kept across this call. b
  // refers to the bucket itself, which ends up null.
  for (tid *&b : tid_buckets)
    while (b) {
      tid *next = b->link;
      freeEntry(b);
      b = next;
    }
}

// ---- asynchronous requests ----

LS_REQUEST_T *lsReqHandCreate_(int tid, int seqno, int connfd, void *extra,
                               lsReqHandlerFn replyHandler, appCompletionHandler appHandler,
                               void *appExtra) {
  // The zero fill matters: completed, rc and replyBuf must start empty for lsReqTest_, lsReqWait_
  // and lsReqFree_.
  auto *req = static_cast<LS_REQUEST_T *>(calloc(1, sizeof(LS_REQUEST_T)));
  if (!req) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  req->tid = tid;
  req->seqno = seqno;
  req->connfd = connfd;
  req->extra = extra;
  req->replyHandler = replyHandler;
  req->appHandler = appHandler;
  req->appExtra = appExtra;
  return req;
}

int lsReqCmp_(void *key, void *req, int) {
  int want = *static_cast<int *>(key);
  int have = static_cast<LS_REQUEST_T *>(req)->seqno;
  // The sign describes the queued request against the key: for key 7, a request numbered 5 gives
  // -1 and one numbered 9 gives 1.
  return want == have ? 0 : have < want ? -1 : 1;
}

int lsReqTest_(LS_REQUEST_T *req) {
  return req && req->completed;
}

int lsReqWait_(LS_REQUEST_T *req, int) {
  if (!req) return -1;
  // Another wait may have completed this request already. The result is then 0 whatever the reply
  // said; the server's code is in req->rc.
  if (req->completed) return 0;
  VNHeader hdr;
  if (expectReturnCode_(req->connfd, req->seqno, &hdr) < 0) return -1;
  return ackAsyncReturnCode_(req->connfd, &hdr);
}

void lsReqFree_(LS_REQUEST_T *req) {
  if (!req) return;
  // Only the raw reply is freed; extra and appExtra stay with the caller.
  free(req->replyBuf);
  free(req);
}

int ackAsyncReturnCode_(int s, VNHeader *repHdr) {
  int key = repHdr->refCode;
  lsQueueEntry *e = requestQ ? lsQueueSearch_(0, &key, requestQ) : nullptr;
  if (!e) {
    vnerrno = VNE_EXE_PROTOCOL;
    return -1;
  }
  auto *req = static_cast<LS_REQUEST_T *>(e->data);
  // Takes the request off the queue before its handlers run. The entry is freed, while the request
  // stays with whoever made it.
  lsQueueEntryRemove_(e);
  free(e);
  req->rc = repHdr->opCode;
  req->completed = 1;
  if (repHdr->length > 0) {
    // The length comes from the peer, so it is checked against the limit before any allocation.
    // Both failures give VNE_NO_MEM.
    if (repHdr->length > VN_MAX_MSG_BODY || !(req->replyBuf = malloc(repHdr->length))) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    if (b_read_fix(s, static_cast<char *>(req->replyBuf), int(repHdr->length)) !=
        int(repHdr->length)) {
      free(req->replyBuf);
      // Reset so that lsReqFree_ does not free the same buffer again.
      req->replyBuf = nullptr;
      vnerrno = VNE_MSG_IO;
      return -1;
    }
    req->replyBufLen = int(repHdr->length);
  }
  int rc = 0;
  if (req->replyHandler) {
    // Handlers receive only the request, so the header's version reaches usageReplyHandler through
    // this variable.
    replyVersion = repHdr->version;
    rc = req->replyHandler(req);
    // A reply handler consumes the raw body, so an application handler then finds replyBuf null.
    // Without a reply handler the body stays until lsReqFree_.
    free(req->replyBuf);
    req->replyBuf = nullptr;
    req->replyBufLen = 0;
  }
  // Runs even when the reply handler failed, and its result replaces that one.
  if (req->appHandler) rc = req->appHandler(req, req->appExtra);
  return rc;
}

// ---- usage and process ids ----

LS_REQUEST_T *lsIRGetRusage_(int rtid, jRusage *ru, appCompletionHandler appHandler, void *appExtra,
                             int options) {
  tid *t = tid_find(rtid);
  if (!t) return nullptr;
  // Options 0, 1 and 3 send 1 as the second field, and option 2 sends 2: bit 0 wins when both are
  // set.
  exeRusage req{rtid, options == 0 || (options & 1) ? 1 : 2, 0};
  return sendAsync(t->sock, EXE_RUSAGE, &req, xdr_exeGetRusage, 28, rtid, ru, usageReplyHandler,
                   appHandler, appExtra);
}

int lsRGetRusage(int rtid, jRusage *ru, int options) {
  return waitAndFree(lsIRGetRusage_(rtid, ru, nullptr, nullptr, options)) < 0 ? -1 : 0;
}

LS_REQUEST_T *lsGetIRProcRusage_(const char *host, int tid, int pid, jRusage *ru,
                                 appCompletionHandler appHandler, void *appExtra) {
  int s = hostSocket(host);
  if (s < 0) return nullptr;
  exeRusage req{pid, 2, 0};
  return sendAsync(s, EXE_RUSAGE, &req, xdr_exeGetRusage, 28, tid, ru, usageReplyHandler,
                   appHandler, appExtra);
}

int lsGetRProcRusage(const char *host, int pid, jRusage *ru, int options) {
  int s = hostSocket(host);
  if (s < 0) return -1;
  // The process id takes the place of the task id, with 2 as the second field; bit 0 of options
  // sets the third.
  exeRusage req{pid, 2, options & 1 ? 1 : 0};
  return waitAndFree(sendAsync(s, EXE_RUSAGE, &req, xdr_exeGetRusage, 28, pid, ru,
                               usageReplyHandler, nullptr, nullptr)) < 0
             ? -1
             : 0;
}

// Sends and waits in one go, without requestQ. The record returned is allocated here and belongs
// to the caller.
jRusage *vnGetResourceUsage(int rtid) {
  tid *t = tid_find(rtid);
  if (!t) return nullptr;
  int s = t->sock;
  if (connFirstUse_(s) < 0) return nullptr;
  exeRusage req{rtid, 1, 0};
  char buf[112];
  if (callEXE(s, EXE_RUSAGE, &req, buf, sizeof buf, xdr_exeGetRusage, nullptr, nullptr, nullptr) <
      0) {
    closeAndForget_(s);
    return nullptr;
  }
  VNHeader hdr;
  char *body = nullptr;
  if (ackReturnCode2_(s, &hdr, &body) < 0) {
    free(body);
    // A reply that cannot be read is a connection gone, not a refusal.
    if (vnerrno == VNE_SOCKET || vnerrno == VNE_MSG_IO) closeAndForget_(s);
    return nullptr;
  }
  auto *ru = static_cast<jRusage *>(calloc(1, sizeof(jRusage)));
  XDR xdrs;
  xdrmem_create(&xdrs, body, body ? hdr.length : 0, XDR_DECODE);
  bool_t ok = ru && body && xdr_jRusage(&xdrs, ru, &hdr);
  xdr_destroy(&xdrs);
  free(body);
  if (!ok) {
    // A decode that stopped halfway may have allocated parts of the record; they are released
    // before the record itself.
    if (ru) xdr_vnfree(xdr_jRusage, ru, &hdr);
    free(ru);
    vnerrno = ru ? VNE_RPC : VNE_NO_MEM;
    return nullptr;
  }
  return ru;
}

int lsRGetpid_(int rtid, int) {
  tid *t = tid_find(rtid);
  if (!t) return -1;
  // The handler writes to this local through req->extra. That works because waitAndFree takes the
  // request off requestQ before this frame ends, so no late reply can reach it.
  int pid = -1;
  exePid req{rtid, -1};
  if (waitAndFree(sendAsync(t->sock, EXE_GETPID, &req, xdr_exeGetpid, 24, rtid, &pid,
                            pidReplyHandler, nullptr, nullptr)) < 0)
    return -1;
  return pid;
}

// Works on a socket given by the caller and does not consult the task table; pid goes out in the
// request and the answer comes back in the same field.
int lsRGetpgrp_(int sock, int rtid, int pid) {
  int pgid = -1;
  exePid req{rtid, pid};
  if (waitAndFree(sendAsync(sock, EXE_GETPID, &req, xdr_exeGetpid, 24, rtid, &pgid, pidReplyHandler,
                            nullptr, nullptr)) < 0)
    return -1;
  return pgid;
}

int vnRgetpid(int rtid, int *pid) {
  tid *t = tid_find(rtid);
  if (!t) {
    vnerrno = VNE_TASK_FILE;
    return -1;
  }
  int s = t->sock;
  if (connFirstUse_(s) < 0) return -1;
  exePid req{rtid, -1};
  char buf[256];
  VNHeader hdr;
  char *body = nullptr;
  // Any failure here, a refusal by the server included, gives the connection up and becomes
  // VNE_SOCKET. vnerrno is set last, so the calls before it cannot change what the caller sees.
  if (callEXE(s, EXE_GETPID, &req, buf, sizeof buf, xdr_exeGetpid, nullptr, nullptr, nullptr) < 0 ||
      ackReturnCode2_(s, &hdr, &body) < 0) {
    free(body);
    closeAndForget_(s);
    vnerrno = VNE_SOCKET;
    return -1;
  }
  exePid ep{};
  XDR xdrs;
  xdrmem_create(&xdrs, body, body ? hdr.length : 0, XDR_DECODE);
  bool_t ok = body && xdr_exeGetpid(&xdrs, &ep, &hdr);
  xdr_destroy(&xdrs);
  free(body);
  if (!ok) {
    vnerrno = VNE_RPC;
    return -1;
  }
  if (pid) *pid = ep.pid;
  return 0;
}

// ---- signals ----

int vnRkill(int rtid, int sig) {
  if (rtid < 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  // Task 0 stands for all connected hosts: the null host makes lsRSig_ go through them.
  if (rtid == 0) return lsRSig_(nullptr, 0, sig, 1);
  tid *t = tid_find(rtid);
  if (!t) return -1;
  char host[64];
  if (gethostbysock_(t->sock, host) < 0) {
    vnerrno = VNE_LOST;
    return -1;
  }
  return lsRSig_(host, rtid, sig, 1);
}

int lsRSig_(const char *host, int rid, int sig, int options) {
  if (options == 0) options = 1;
  // Bit 0 or 1 must be set once 0 has become 1, so options 4 alone is refused and 5 is accepted.
  if (!(options & 3) || rid < 0) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (host) return sendSig_(host, rid, sig, options);
  // A failing host is given up, which changes the table: walk a copy of the names.
  std::vector<std::string> hosts;
  for (char **p = vnFindConnections(); *p; p++) hosts.emplace_back(*p);
  // Stops at the first host that fails; the hosts after it get no signal.
  for (const std::string &h : hosts)
    if (sendSig_(h.c_str(), 0, sig, options) < 0) return -1;
  return 0;
}

int sendSig_(const char *host, int rid, int sig, int options) {
  int s = hostSocket(host);
  if (s < 0) return -1;
  if (connFirstUse_(s) < 0) return -1;
  if (sig < 0 || sig > 64) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  // Bit 0 wins again: options 3 sends 1, options 2 sends 2.
  exeRKill req{rid, options & 1 ? 1 : 2, sig_encode(sig)};
  char buf[28];
  if (callEXE(s, EXE_RKILL, &req, buf, sizeof buf, xdr_exeRKill, nullptr, nullptr, nullptr) < 0) {
    closeAndForget_(s);
    return -1;
  }
  bool refused;
  if (readAck_(s, &refused) == 0) return 0;
  // Saved because closing the connection may overwrite vnerrno, and the caller should see why the
  // signal failed.
  int err = vnerrno;
  // Only a refusal by the server may keep the connection, and only when asked.
  if (!(refused && (options & 4))) closeAndForget_(s);
  vnerrno = err;
  return -1;
}

// ---- task messages ----

void tMsgDestroy_(void *msg) {
  auto *m = static_cast<lsTMsgHdr *>(msg);
  if (!m) return;
  // msgPtr is null in end and error records, which free accepts.
  free(m->msgPtr);
  free(m);
}

int enqueueTaskMsg_(int s, int taskID, VNHeader *msgHdr) {
  // A negative s reports a lost connection: the entry is then looked up without regard to its
  // socket, and msgHdr is not read and may be null.
  tid *t = s < 0 ? tidFindIgnoreConn_(taskID) : tid_find(taskID);
  if (!t) return -1;
  if (s < 0) return t->tMsgQ ? fileRecord(t, LSTMSG_IOERR, nullptr, 0) : 0;
  if (!t->tMsgQ) {
    // A task started without task messages has nowhere to keep them: they are dropped.
    return dropBody(s, msgHdr->length);
  }
  // Only length 0 with reserved 0 ends the task's messages. Length 0 with another reserved value
  // is filed as an empty data record.
  if (msgHdr->reserved == 0 && msgHdr->length == 0) return fileRecord(t, LSTMSG_EOF, nullptr, 0);
  if (msgHdr->length > VN_MAX_MSG_BODY) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  int len = int(msgHdr->length);
  char *bytes = static_cast<char *>(malloc(size_t(len > 0 ? len : 1)));
  if (!bytes) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  if (len > 0 && b_read_fix(s, bytes, len) != len) {
    free(bytes);
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  return fileRecord(t, LSTMSG_DATA, bytes, len);
}

int lsMsgRdy_(int taskid, int *msgLen) {
  tid *t = tidFindIgnoreConn_(taskid);
  if (!t) return -1;
  // An end or error record counts as ready too, with length 0, so that a reader fetches it and
  // learns of it.
  if (!hasQueued(t)) return 0;
  if (msgLen) *msgLen = static_cast<lsTMsgHdr *>(t->tMsgQ->start->forw->data)->len;
  return 1;
}

int lsMsgRcv_(int taskid, char *buffer, int len, int) {
  tid *t = tidFindIgnoreConn_(taskid);
  if (!t) return -1;
  for (;;) {
    void *data;
    if (t->isEOF) {
      // Nothing a peer files after the end of a task's messages belongs to the task: it is
      // dropped here, or lsMsgRdy_ would report it for ever and a read loop never end.
      while (t->tMsgQ && lsQueueDequeueData_(t->tMsgQ, &data))
        tMsgDestroy_(static_cast<lsTMsgHdr *>(data));
      vnerrno = VNE_NO_SUCH_CHILD;
      return -1;
    }
    // The queue comes before the socket check below, so messages that arrived before a loss are
    // still delivered.
    if (t->tMsgQ && lsQueueDequeueData_(t->tMsgQ, &data)) {
      auto *m = static_cast<lsTMsgHdr *>(data);
      int rc;
      // The message is already off the queue, so one that does not fit is discarded; lsMsgRdy_
      // tells the length beforehand.
      if (m->len > len) {
        vnerrno = VNE_MSG_IO;
        rc = -1;
      } else if (m->type == LSTMSG_IOERR) {
        vnerrno = VNE_LOST;
        rc = -1;
      } else if (m->type == LSTMSG_EOF) {
        // The end is reported once as 0; further calls fail with VNE_NO_SUCH_CHILD.
        t->isEOF = true;
        rc = 0;
      } else {
        if (m->len > 0) memcpy(buffer, m->msgPtr, size_t(m->len));
        rc = m->len;
      }
      tMsgDestroy_(m);
      return rc;
    }
    if (t->sock < 0) {
      vnerrno = VNE_LOST;
      // Gives up one reference only, so an entry that still has two stays in the table.
      tid_remove(taskid);
      return -1;
    }
    int ready = 0;
    // No timeout: blocks until the task has something queued, after which the loop takes it off
    // the queue.
    int rc = lsMsgWait_(1, &taskid, &ready, 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (rc < 0) return rc;
    // The wait may have found the connection broken and the task given up.
    if (!(t = tidFindIgnoreConn_(taskid))) return -1;
    if (ready == 0) return -1;
  }
}

int lsMsgSnd_(int taskid, const char *buffer, int len, int) {
  tid *t = tid_find(taskid);
  if (!t) return -1;
  int s = t->sock;
  if (len < 0 || (len > 0 && !buffer)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (connFirstUse_(s) < 0) return -1;
  if (writeTaskMsg(s, EXE_NONEXE, taskid, buffer, len) < 0) {
    // Only a broken pipe gives the connection up here; other write failures leave it in the table.
    if (errno == EPIPE) {
      closeAndForget_(s);
      vnerrno = VNE_LOST;
    }
    return -1;
  }
  return ackReturnCode_(s) < 0 ? -1 : len;
}

int lsMsgSnd2_(int *sock, int opcode, const char *buffer, int len, int) {
  if (!sock || *sock < 0 || len < 0 || (len > 0 && !buffer)) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (writeTaskMsg(*sock, opcode, 0, buffer, len) < 0) {
    if (errno == EPIPE) {
      // The socket is the caller's and not looked up in any table, so it is closed directly and
      // set to -1 for the caller to see.
      close(*sock);
      *sock = -1;
      vnerrno = VNE_LOST;
    }
    return -1;
  }
  return ackReturnCode_(*sock) < 0 ? -1 : len;
}

namespace {

// Reads one header from a ready task socket and files or completes what it carries.
// 0, or -1 when completing an asynchronous request failed.
int takeOneHeader(int s) {
  char buf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  VNHeader hdr;
  int rc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    int n = 0;
    int *ids = nullptr;
    // Each task on this socket gets an error record, which wakes its reader. This has to precede
    // closeAndForget_, while the entries still carry the socket number.
    if (tidSameConnection_(s, &n, &ids) == 0)
      for (int i = 0; i < n; i++) enqueueTaskMsg_(-1, ids[i], nullptr);
    free(ids);
    closeAndForget_(s);
    return 0;
  }
  // In incoming task messages refCode names the task, whereas writeTaskMsg sends the task id in
  // reserved. Anything else is taken as the reply to an asynchronous request.
  if (hdr.opCode == EXE_NONEXE) return enqueueTaskMsg_(s, hdr.refCode, &hdr) < 0 ? -1 : 0;
  return ackAsyncReturnCode_(s, &hdr) < 0 ? -1 : 0;
}

} // namespace

int lsMsgWait_(int inTidCnt, int *tidArray, int *rdyTidCnt, int inFdCnt, int *fdArray,
               int *rdyFdCnt, int *outFdArray, struct timeval *timeout, int) {
  if ((!rdyTidCnt && !rdyFdCnt) || (!tidArray && !fdArray) || (inTidCnt == 0 && inFdCnt == 0))
    return 0;
  if (!tidArray) inTidCnt = 0;
  if (!fdArray) inFdCnt = 0;
  if (outFdArray)
    for (int i = 0; i < inFdCnt; i++) outFdArray[i] = -1;
  long limit = openFileLimit();
  // 2 s and 500000 us become 2500 ms. Less than 1 ms becomes 0, which makes poll return at once,
  // and no timeout becomes -1, which waits without limit.
  int waitMs = timeout ? int(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : -1;
  for (;;) {
    if (rdyTidCnt) *rdyTidCnt = 0;
    if (rdyFdCnt) *rdyFdCnt = 0;
    std::vector<pollfd> fds;
    for (int i = 0; i < inFdCnt; i++) {
      if (fdArray[i] < 0 || fdArray[i] >= limit) {
        vnerrno = VNE_BAD_ARGS;
        return -1;
      }
      fds.push_back({fdArray[i], POLLIN, 0});
    }
    int queued = 0;
    // -1 marks a task whose socket is not watched in this round.
    std::vector<int> taskSock(size_t(inTidCnt), -1);
    // Task sockets are read only for a caller that asks for ready tasks; watching them
    // otherwise would wake this loop for ever on data it never takes.
    for (int i = 0; rdyTidCnt && i < inTidCnt; i++) {
      tid *t = tidFindIgnoreConn_(tidArray[i]);
      // Checked before tid_find, so a task with a lost connection but records left counts as ready
      // instead of failing the call.
      if (t && hasQueued(t)) {
        queued++;
        continue;
      }
      if (!(t = tid_find(tidArray[i]))) return -1;
      if (t->sock < 0 || t->sock >= limit) {
        vnerrno = VNE_BAD_ARGS;
        return -1;
      }
      taskSock[size_t(i)] = t->sock;
      fds.push_back({t->sock, POLLIN, 0});
    }
    // Queued messages end the call without a poll, so *rdyFdCnt stays 0 and outFdArray stays at -1
    // even if a descriptor has data.
    if (queued > 0) {
      if (rdyTidCnt) *rdyTidCnt = queued;
      return 0;
    }
    if (fds.empty()) return 0;
    int n;
    do {
      // A signal only restarts the poll; it is not reported to the caller.
      n = poll(fds.data(), fds.size(), waitMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      vnerrno = VNE_SELECT;
      return -1;
    }
    auto isReady = [&](int fd) {
      // Any event counts, including a hangup or an error that was not asked for: the read that
      // follows then finds out what happened.
      for (const pollfd &p : fds)
        if (p.fd == fd && p.revents) return true;
      return false;
    };
    int fdReady = 0;
    for (int i = 0; i < inFdCnt; i++) {
      bool ready = isReady(fdArray[i]);
      if (outFdArray) outFdArray[i] = ready ? fdArray[i] : -1;
      fdReady += ready;
    }
    if (rdyFdCnt) *rdyFdCnt = fdReady;
    if (n == 0) {
      if (rdyTidCnt) *rdyTidCnt = 0;
      return 0;
    }
    int tidReady = 0;
    if (rdyTidCnt) {
      std::vector<int> taken;
      for (int i = 0; i < inTidCnt; i++) {
        int s = taskSock[size_t(i)];
        if (s < 0 || !isReady(s)) continue;
        bool done = false;
        // Tasks can share one socket, and poll promises data for one read only. Taking a second
        // header from the same socket could block.
        for (int d : taken) done = done || d == s;
        if (done) continue;
        taken.push_back(s);
        if (takeOneHeader(s) < 0) return -1;
      }
      for (int i = 0; i < inTidCnt; i++) {
        // Counted from the queues, as the header taken may have been for another task or for an
        // asynchronous request.
        tid *t = tidFindIgnoreConn_(tidArray[i]);
        tidReady += t && hasQueued(t);
      }
      *rdyTidCnt = tidReady;
    }
    // When the data read made none of the given tasks ready, the loop polls again.
    if (tidReady > 0 || fdReady > 0) return 0;
  }
}
