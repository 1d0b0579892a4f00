// jobwatchd.client.cpp: client connections of the job information service: accepting,
// gathering ready requests into batches, the host and authentication checks, the fork of
// read-only batches, one thread per job query, the control requests and the closing.
#include "jobwatchd.h"
#include "daemon.h"
#include "libs.comm.h"
#include "libs.xdr.h"
#include "userok.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Walks the connected clients, groups those with input into batches and answers each batch either
// in a forked child or in the service process. acceptConnection adds a node to clientList,
// clientIO collects the readable ones, and processClient reads each request through readRequest,
// then hands the accepted ones to dispatch and finally to closeBatch. The code of the first
// accepted request alone decides whether the whole batch is forked. Job queries run in threads
// that borrow memory from the batch, so dispatch joins them before closeBatch releases it.
LIST_T *clientList = nullptr;
time_t previous_stat = 0;
int numRequests = 0;
struct timeval jwAcceptTime_ = {0, 0};

namespace {

constexpr int ERR_NO_HOST = 34;
constexpr int ERR_FORK = 56;
constexpr int ERR_BUSY = 172;
constexpr int LOCAL_HOST_FLAG = 0x20;

// processClient looks up only the first accepted request of a batch here. The two control codes
// are absent, so a batch led by one runs in the service process, where a reload or restart acts on
// the service itself and not on a child's copy.
const int forkCodes[] = {
    BATCH_JOB_INFO,   BATCH_JOB_PEEK,   BATCH_HOST_INFO,      BATCH_QUE_INFO,    BATCH_GRP_INFO,
    BATCH_USER_INFO,  BATCH_PARAM_INFO, BATCH_RESOURCE_INFO,  BATCH_JOBDEP_INFO, VN_GET_PW,
    VN_HOST_UMAPINFO, VN_UGRP_INFO,     VN_USERONHOST_ALLOWED};
// closeBatch leaves the connection open after these requests and closes it after the others. The
// exception is a PREPARE_FOR_OP whose ready reply failed, which is closed too.
const int keepOpenCodes[] = {PREPARE_FOR_OP,       BATCH_STATUS_JOB,   BATCH_RUSAGE_JOB,
                             BATCH_STATUS_MSG_ACK, BATCH_STATUS_CHUNK, BATCH_ADD_JGROUP,
                             BATCH_DEL_JGROUP,     BATCH_MOD_JGROUP};

// N is deduced from the array, so a code can be added to either table without keeping a count in
// step.
template <size_t N> bool listed(const int (&codes)[N], int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

bool isControl(int code) {
  return code == BATCH_JOBWATCHD_RECONFIG || code == BATCH_JOBWATCHD_RESTART;
}

// The microsecond part may be negative and then corrects the seconds: from 10 s 900000 us to 12 s
// 100000 us gives 2000 - 800 = 1200 ms.
long msSince(const struct timeval &t) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_usec - t.tv_usec) / 1000;
}

// One request of a batch.
struct Request {
  // Borrowed from clientList. Once shutDownClient has run for it the pointer dangles, so
  // readRequest returns false on those paths and the request never enters the batch.
  clientNode *client;
  // There is no destructor that frees this. Moving a Request into the batch copies the raw
  // pointer, and releaseRequest must be called once the request is finished with.
  Buffer *buf = nullptr;
  VNHeader hdr{};
  // Reads from buf in message order: the header first, then the authentication block if the code
  // carries one, then the body. Each decoder carries on where the last one stopped.
  XDR xdrs{};
  bool xdrsOpen = false;
  sockaddr_in from{};
  sockaddr_in local{};
  socklen_t localLen = sizeof(sockaddr_in);
  vnAuth auth{};
  bool answered = false; // had its reply already (a refusal)
  std::string requester;
};

// The reply of a control request: the header alone, operation code 0.
void replyDone(Request &r, const char *fn) {
  // The reply is encoded into this local buffer and written at once, so no channel buffer has to
  // be allocated or handed over. The header r.hdr serves only the log line.
  char buf[JW_HEAD_BUF];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 0;
  hdr.length = 0;
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  if (!xdr_encodeMsg(&xdrs, nullptr, &hdr, nullptr, 0, nullptr)) {
    vnSysLog(LOG_ERR, "%s: decode header for operation %d from %s failed", fn, r.hdr.opCode,
             sockAdd2Str_(&r.from));
    xdr_destroy(&xdrs);
    return;
  }
  const int len = int(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (chanWrite_(r.client->chanfd, buf, len) < 1)
    vnSysLog(LOG_ERR, "%s: chanWrite() %dbytes failed %m", fn, len);
}

// Ends the stream before freeing the buffer it reads from. Both marks are reset, so a second call
// does nothing.
void releaseRequest(Request &r) {
  if (r.xdrsOpen) xdr_destroy(&r.xdrs);
  r.xdrsOpen = false;
  if (r.buf) chanFreeBuf_(r.buf);
  r.buf = nullptr;
}

// Reads, checks and accepts one client's request; false when it was refused (and
// answered) or could not be read.
bool readRequest(Request &r, bool first, const char *fn) {
  // The steps depend on their order: the header gives the code, the host check comes before any
  // authentication, and authRequest needs the local address from getsockname. On every false
  // return the node has already been freed.
  clientNode *c = r.client;
  if (chanDequeue_(c->chanfd, &r.buf) < 0) {
    r.buf = nullptr;
    // An empty queue is not logged as an error, yet the client is closed in that case as well.
    if (cherrno != CHANE_QUEUE_EMPTY)
      vnSysLog(LOG_ERR, "%s: %s() failed, errno= %d.", fn, "chanDequeue_", cherrno);
    shutDownClient(c);
    return false;
  }
  xdrmem_create(&r.xdrs, r.buf->data, u_int(r.buf->len), XDR_DECODE);
  r.xdrsOpen = true;
  if (!xdr_VNHeader(&r.xdrs, &r.hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "xdr_VNHeader");
    releaseRequest(r);
    shutDownClient(c);
    return false;
  }
  c->reqType = r.hdr.opCode;
  r.from = c->from;
  if (logclass & (LC_TRACE | LC_COMM))
    vnSysLog(LOG_DEBUG, "    %s: Received request <%d> from host <%s/%s> on channel <%d>", fn,
             r.hdr.opCode, c->fromHost, sockAdd2Str_(&r.from), c->chanfd);
  const int sock = chanSock_(c->chanfd);
  const int hostFlags = hostIsLocal(c->fromHost) ? LOCAL_HOST_FLAG : 0;
  // The answer needs the open channel, so it goes first, and shutDownClient comes last because it
  // frees c. The constant false lets callers return the result directly.
  auto refuse = [&](int code) {
    errorBack(c->chanfd, code, &r.from);
    releaseRequest(r);
    shutDownClient(c);
    return false;
  };
  if (hostOk(c->fromHost, hostFlags) == -1) {
    vnSysLog(LOG_WARNING, "%s: Request from non ZEL host <%s>", fn, sockAdd2Str_(&r.from));
    return refuse(ERR_NO_HOST);
  }
  // Replies to the other codes are written directly to the socket. The service process queues the
  // PREPARE_FOR_OP reply for its loop instead, so that socket keeps its mode.
  if (r.hdr.opCode != PREPARE_FOR_OP && io_block_(sock) < 0)
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "io_block_");
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&r.local), &r.localLen) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "getsockname");
    return refuse(VNSE_PROTOCOL);
  }
  // A control request is accepted only at the head of a batch. Behind a job query it would be
  // carried into the forked child and change nothing in the service. It stays in the batch marked
  // as answered, so dispatch skips it and closeBatch closes it.
  if (isControl(r.hdr.opCode) && !first) {
    errorBack(c->chanfd, ERR_BUSY, &r.from);
    r.answered = true;
    return true;
  }
  if (const int rc = authRequest(&r.auth, &r.xdrs, &r.hdr, &r.from, &r.local, c->fromHost, sock);
      rc != 0)
    return refuse(rc);
  // The name field may fill its whole array without a terminating zero, hence the bounded length.
  // For a code that carries no block the name stays empty, since auth starts zeroed.
  r.requester.assign(r.auth.vnUserName, strnlen(r.auth.vnUserName, sizeof r.auth.vnUserName));
  return true;
}

// All the pointers here are borrowed from the vectors in dispatch, which must neither move nor go
// away until the thread has been joined.
struct threadArg {
  int threadid;
  jobInfoReq2 *req;
  int sock;
  sockaddr_in *from;
  VNHeader *reqHdr;
  const char *requester;
};

// A job query thread. It may call answerJobInfoReq_ and jwLog_ only (see its thread
// rules): the decoding, the channel table, the message buffers and the decode streams stay
// with the thread that dispatches the batch, which frees them once the threads have ended.
void *jobInfoReqThreadFunc(void *arg) {
  const auto *a = static_cast<const threadArg *>(arg);
  jwLog_(LOG_DEBUG, "%s: thread <%d>", "jobInfoReqThreadFunc", a->threadid);
  // The steady clock keeps the measured time right if the system time is set while the query runs.
  const auto t0 = std::chrono::steady_clock::now();
  answerJobInfoReq_(a->req, a->sock, a->reqHdr, a->requester);
  if (timinglevel >= 2) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    jwLog_(LOG_INFO, "L%d %s %d ms", 1, "do_jobInfoReq()", int(ms.count()));
  }
  return nullptr;
}

// The READY_FOR_OP reply. A forked child exits without polling its channels, so it writes
// the reply at once; the service process queues it for its loop.
int do_readyOpReply(Request &r, bool inChild) {
  static const char fn[] = "do_readyOp";
  Buffer *buf = nullptr;
  if (chanAllocBuf_(&buf, VN_HDR_LEN) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "malloc");
    return -1;
  }
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = READY_FOR_OP;
  hdr.length = 0;
  XDR xdrs;
  xdrmem_create(&xdrs, buf->data, VN_HDR_LEN, XDR_ENCODE);
  if (!xdr_VNHeader(&xdrs, &hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "xdr_VNHeader");
    xdr_destroy(&xdrs);
    chanFreeBuf_(buf);
    return -1;
  }
  // The buffer has room for VN_HDR_LEN bytes, but len must be the number actually encoded, since
  // that is what gets sent.
  buf->len = int(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  if (inChild) {
    // A short send counts as a failure too, because nothing in the child would send the remainder
    // later.
    const bool ok =
        send(chanSock_(r.client->chanfd), buf->data, size_t(buf->len), MSG_NOSIGNAL) == buf->len;
    chanFreeBuf_(buf);
    if (!ok) vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "send");
    return ok ? 0 : -1;
  }
  // On success the buffer belongs to the channel and must not be freed here. Only a failed enqueue
  // leaves it with this function.
  if (chanEnqueue_(r.client->chanfd, buf) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "chanEnqueue_");
    chanFreeBuf_(buf);
    return -1;
  }
  return 0;
}

// Serves the accepted requests of a batch in order: queries in threads, the rest inline.
void dispatch(std::vector<Request> &batch, bool inChild, const struct timeval &began) {
  static const char fn[] = "processClient";
  std::vector<pthread_t> threads;
  // args and queries get their full size now and are indexed by the request's place in the batch.
  // Growing them inside the loop would move elements that running threads already point to.
  std::vector<threadArg> args(batch.size());
  std::vector<jobInfoReq2> queries(batch.size());
  threads.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); i++) {
    Request &r = batch[i];
    if (r.answered) continue;
    switch (r.hdr.opCode) {
    case BATCH_JOB_INFO: {
      const int sock = chanSock_(r.client->chanfd);
      // The body is decoded here, before the thread starts, so the thread never touches the
      // stream. If decoding fails no thread is started and the loop goes on with the next request.
      if (decodeJobInfoReq_(&r.xdrs, sock, &r.hdr, &queries[i]) != 0) break;
      args[i] = {int(threads.size()), &queries[i], sock, &r.from, &r.hdr, r.requester.c_str()};
      pthread_t t;
      if (pthread_create(&t, nullptr, jobInfoReqThreadFunc, &args[i]) != 0) {
        vnSysLog(LOG_ERR, "%s: thread %d ceration error %m", fn, int(i));
        // No thread took over the decoded query, so what the decoder allocated for it is freed
        // here.
        xdr_vnfree(xdr_jobInfoReq2, &queries[i], nullptr);
      } else {
        threads.push_back(t);
      }
      break;
    }
    case BATCH_JOBWATCHD_RECONFIG:
      // readRequest already marks control requests at later places as answered, so this test
      // restates the rule that they act only at the head.
      if (i == 0) do_jobwatchdReconfig(r.client->chanfd, &r.from, &r.hdr);
      break;
    case BATCH_JOBWATCHD_RESTART:
      if (i == 0) {
        // The client is answered before the restart is set off.
        replyDone(r, "do_jobwatchdRestart");
        vnSysLog(LOG_INFO, "%s: restart a new JOBWATCHD", "do_jobwatchdRestart");
        serviceRestart();
      }
      break;
    case PREPARE_FOR_OP:
      // Reuses the flag to mean that the ready reply failed. In the service process closeBatch
      // then closes a connection it would otherwise keep.
      if (do_readyOpReply(r, inChild) < 0) r.answered = true;
      break;
    default:
      errorBack(r.client->chanfd, VNSE_PROTOCOL, &r.from);
      // The client gets the protocol error in either case, but the log line is written only for
      // versions up to our own.
      if (r.hdr.version <= VORN_XDR_VERSION)
        vnSysLog(LOG_ERR, "%s: Unknown request type %d from host %s", fn, r.hdr.opCode,
                 sockAdd2Str_(&r.from));
      break;
    }
  }
  // Must finish before this function returns: the threads use the local vectors and the batch, and
  // in a child the _exit that follows would cut them off in mid-reply.
  for (size_t k = 0; k < threads.size(); k++)
    if (pthread_join(threads[k], nullptr) != 0)
      vnSysLog(LOG_ERR, "%s: pthread_join() for %d error %m", fn, int(k));
  if (timinglevel > 0)
    vnSysLog(LOG_INFO, "%s: child process %d processed %d threads for %d %d ms", fn, int(getpid()),
             int(threads.size()), int(msSince(jwAcceptTime_)), int(msSince(began)));
}

void closeBatch(std::vector<Request> &batch) {
  for (Request &r : batch) {
    clientNode *c = r.client;
    c->reqType = r.hdr.opCode;
    c->lastTime = jwNow_;
    // Worked out before releaseRequest and from r alone, since c may be gone after shutDownClient.
    const bool failedReady = r.hdr.opCode == PREPARE_FOR_OP && r.answered;
    releaseRequest(r);
    if (failedReady || !listed(keepOpenCodes, r.hdr.opCode)) shutDownClient(c);
  }
}

} // namespace

// A non-null SCHED_DONT_FORK value makes every batch run in the service process, whatever its
// codes.
int forkOnRequest(int code) {
  if (daemonParamValue_("SCHED_DONT_FORK")) return 0;
  return listed(forkCodes, code) ? 1 : 0;
}

// Accepts null. Otherwise the node is unlinked before it is freed, and the caller must not use the
// pointer again. The node must come from acceptConnection, with fromHost allocated on the heap.
void shutDownClient(clientNode *c) {
  if (!c) return;
  chanClose_(c->chanfd);
  listRemoveEntry(clientList, reinterpret_cast<LIST_ENTRY_T *>(c));
  free(c->fromHost);
  free(c);
}

void acceptConnection(int listenChan) {
  static const char fn[] = "acceptConnection";
  sockaddr_in from{};
  const int ch = chanAccept_(listenChan, &from);
  if (ch < 0) {
    vnSysLog(LOG_ERR, "%s accept() failed... %m", fn);
    return;
  }
  const hostent *hp = Gethostbyaddr_(&from.sin_addr, sizeof from.sin_addr, AF_INET);
  if (!hp || !hp->h_name) {
    vnSysLog(LOG_WARNING, "%s: gethostbyaddr() failed for %s", fn, sockAdd2Str_(&from));
    errorBack(ch, VNSE_PERMISSION, &from);
    chanClose_(ch);
    return;
  }
  if (logclass & LC_COMM)
    vnSysLog(LOG_DEBUG, "%s: Received request from host %s %s on socket %d", fn, hp->h_name,
             sockAdd2Str_(&from), chanSock_(ch));
  // Replaces the peer address by the first one the lookup lists, so a host with several addresses
  // is known by one. The later checks and log lines see this address.
  if (hp->h_addr_list && hp->h_addr_list[0])
    memcpy(&from.sin_addr, hp->h_addr_list[0], sizeof from.sin_addr);
  auto *c = static_cast<clientNode *>(calloc(1, sizeof(clientNode)));
  // The node needs its own copy of the name, which shutDownClient frees. If calloc failed the copy
  // is skipped, and free(c) below is harmless on null.
  char *name = c ? strdup(hp->h_name) : nullptr;
  if (!c || !name) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
    free(c);
    chanClose_(ch);
    return;
  }
  c->chanfd = ch;
  c->from = from;
  c->fromHost = name;
  listInsertEntryAtBack(clientList, reinterpret_cast<LIST_ENTRY_T *>(c));
  if (logclass & LC_COMM)
    vnSysLog(LOG_DEBUG, "%s: Accepted connection from host %s on channel %d", fn, name, ch);
}

void processClient(clientNode **clients, int count) {
  static const char fn[] = "processClient";
  struct timeval began;
  gettimeofday(&began, nullptr);
  const time_t now = jwNow_ ? jwNow_ : time(nullptr);
  // Zero means that no counting period has begun. A later call logs the total once at least 3600
  // whole seconds have passed; the present batch is added after the reset and so counts towards
  // the new period.
  if (previous_stat == 0) {
    previous_stat = now;
  } else if (numRequests > 0 && now - previous_stat > 3599) {
    vnSysLog(LOG_INFO, "%s: %d requests in the past %ld sec.", fn, numRequests,
             long(now - previous_stat));
    previous_stat = now;
    numRequests = 0;
  }
  numRequests += count;

  // A refused request has its answer and its connection closed; the rest of the batch is
  // served, so that one bad client never leaves the others without a reply.
  std::vector<Request> batch;
  batch.reserve(size_t(count));
  for (int i = 0; i < count; i++) {
    Request r;
    r.client = clients[i];
    // batch.empty() means that nothing was accepted so far, not that this is the first client. If
    // clients[0] is refused and clients[1] sends a reconfiguration, that request still takes place
    // 0 and is served.
    if (readRequest(r, batch.empty(), fn)) batch.push_back(std::move(r));
  }
  if (batch.empty()) return;

  if (forkOnRequest(batch[0].hdr.opCode)) {
    const pid_t pid = fork();
    if (pid < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "fork");
      errorBack(batch[0].client->chanfd, ERR_FORK, &batch[0].from);
    } else if (pid == 0) {
      if (debug <= 1) {
        std::vector<int> keep;
        // The child keeps only the sockets of its own batch, so it does not hold the service's
        // other connections open. Above debug level 1 the descriptors are left alone.
        for (const Request &r : batch) keep.push_back(chanSock_(r.client->chanfd));
        closeAllBut_(keep);
      }
      dispatch(batch, true, began);
      // _exit skips the exit handlers and does not flush stdio buffers copied from the service
      // process.
      _exit(0);
    } else {
      jwChildren_().push_back(pid);
    }
    // The child works on its own copy of the batch, so the parent can release its buffers and
    // nodes without waiting.
    closeBatch(batch);
    return;
  }
  dispatch(batch, false, began);
  closeBatch(batch);
}

void clientIO(int listenChan) {
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "clientIO: Entering...");
  const jobwatchdConf *conf = jobwatchdSettings_();
  // Copied into an int before the loop, because a reconfiguration served by processClient frees
  // the record conf points to. With a limit of 10, 23 ready clients are served as batches of 10,
  // 10 and 3.
  const int max = conf && conf->max_requests_on_fork > 0 ? conf->max_requests_on_fork
                                                         : JW_DEFAULT_REQUESTS_ON_FORK;
  std::vector<clientNode *> batch;
  batch.reserve(size_t(max));
  LIST_ENTRY_T *head = reinterpret_cast<LIST_ENTRY_T *>(clientList);
  for (LIST_ENTRY_T *e = clientList->forw, *next; e != head; e = next) {
    // Taken before anything can free this node. A batch holds entries only up to the current one,
    // so closing its clients leaves next valid.
    next = e->forw;
    auto *c = reinterpret_cast<clientNode *>(e);
    if (c->chanfd == listenChan) continue;
    const chanData &ch = channels[c->chanfd];
    if (ch.revents & CHAN_EV_EXCEPT) {
      shutDownClient(c);
      continue;
    }
    if (!(ch.revents & CHAN_EV_READ)) continue;
    batch.push_back(c);
    if (int(batch.size()) == max) {
      processClient(batch.data(), int(batch.size()));
      batch.clear();
    }
  }
  if (!batch.empty()) processClient(batch.data(), int(batch.size()));
}

int do_jobwatchdReconfig(int chfd, sockaddr_in *from, VNHeader *hdr) {
  jobwatchd_readconf(0);
  jobwatchdManagersFromConf_();
  // A stand-alone request built only to call replyDone, which needs the channel, the address and
  // the code. The node lives on the stack and is not in clientList, so it must never reach
  // shutDownClient.
  Request r;
  clientNode c{};
  c.chanfd = chfd;
  r.client = &c;
  r.from = *from;
  r.hdr = *hdr;
  replyDone(r, "do_jobwatchdReconfig");
  return 0;
}
