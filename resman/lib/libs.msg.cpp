// Messages posted to a job, read back, and the dependencies of a job: one scheduler request
// each, with the job id (and the text) behind the authentication block.
#include "libs.jobreq.h"
#include "libs.schedreq.h"
#include "libs.xdr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int POST_BUF_SIZE = 16384;
constexpr int QUERY_BUF_SIZE = 2048;
// Counted without the terminator: 1024 characters pass, 1025 are refused.
constexpr size_t MAX_MESSAGE = 1024;

// The body of a message post: the job id and the text.
struct PostedMsg {
  VN_LONG_INT jobId;
  // Not owned; the encoder only reads it.
  char *text;
};

bool_t xdrPostedMsg(XDR *xdrs, PostedMsg *m, VNHeader *hdr) {
  return xdr_jobID(xdrs, &m->jobId, hdr) && xdr_var_string(xdrs, &m->text);
}

// Takes the same body type as xdrPostedMsg, so encodeJobMsgReq_ can choose between the two; the
// text is ignored.
bool_t xdrJobIdOnly(XDR *xdrs, PostedMsg *m, VNHeader *hdr) {
  return xdr_jobID(xdrs, &m->jobId, hdr);
}

// Sends the request and decodes the counted list of the reply with decode, one entry at a
// time into an array of count entries; null with vnserrno (0 for an empty list).
template <class T>
T *countedReply(char *req, int len, int *num, bool_t (*decode)(XDR *, T *, VNHeader *),
                void (*release)(int, T *)) {
  *num = 0;
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = callSched(nullptr, req, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  if (cc < 0) {
    vnserrno = VNSE_PROTOCOL;
    return nullptr;
  }
  if (!schedReplyOk_(cc, reply, replyHdr)) return nullptr;
  XDR x;
  xdrmem_create(&x, reply, u_int(cc), XDR_DECODE);
  int count = 0;
  T *list = nullptr;
  // Cleared here so that a null return for an empty list can be told from a failure by vnserrno.
  vnserrno = VNSE_NO_ERROR;
  if (!xdrCount_(&x, &count, 4)) {
    vnserrno = VNSE_XDR;
  } else if (count > 0) {
    if (!xdrAllocArray_(&x, &list, count, 4)) {
      vnserrno = VNSE_XDR;
    } else {
      for (int i = 0; i < count; i++)
        if (!decode(&x, &list[i], &replyHdr)) {
          // Entry i may be half decoded, so it is released too: a failure at i = 2 releases three
          // entries.
          release(i + 1, list);
          list = nullptr;
          vnserrno = VNSE_XDR;
          break;
        }
    }
  }
  xdr_destroy(&x);
  free(reply);
  // The count is published only with a list, so a failure halfway leaves 0.
  if (list) *num = count;
  return list;
}

void releaseMsgs(int n, vnMsg *msgs) {
  for (int i = 0; i < n; i++) free(msgs[i].msg);
  free(msgs);
}

} // namespace

// Encodes into buf and returns the length, or -1. A null msg selects the body with the job id
// alone. It sets no vnserrno itself, so each caller sets its own.
int encodeJobMsgReq_(char *buf, int size, int opCode, VN_LONG_INT jobId, const char *msg,
                     vnAuth *auth) {
  PostedMsg body{jobId, const_cast<char *>(msg)};
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = opCode;
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  bool ok;
  if (msg)
    ok = xdr_encodeMsg(&x, &body, &hdr, xdrPostedMsg, 0, auth);
  else
    ok = xdr_encodeMsg(&x, &body, &hdr, xdrJobIdOnly, 0, auth);
  // The position has to be read before the stream is destroyed.
  const int len = ok ? int(xdr_getpos(&x)) : -1;
  xdr_destroy(&x);
  return len;
}

int vnPostJobMsg(VN_LONG_INT jobID, const char *msg) {
  if (!msg || strlen(msg) > MAX_MESSAGE) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  vnAuth auth;
  // The error code of getAuthTokens is passed on here, while vnReadJobMsg replaces it with
  // VNSE_BAD_USER.
  if (getAuthTokens(&auth, nullptr) == -1) return -1;
  char *buf = static_cast<char *>(malloc(POST_BUF_SIZE));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  const int len = encodeJobMsgReq_(buf, POST_BUF_SIZE, BATCH_JOB_MSG, jobID, msg, &auth);
  if (len < 0) {
    free(buf);
    vnserrno = VNSE_XDR;
    return -1;
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = callSched(nullptr, buf, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  free(buf);
  if (!schedReplyOk_(cc, reply, replyHdr)) return -1;
  free(reply);
  return 0;
}

vnMsg *vnReadJobMsg(VN_LONG_INT jobID, int *num) {
  // Lets the caller pass a null num; the writes then go to a local.
  int ignored;
  if (!num) num = &ignored;
  *num = 0;
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) {
    vnserrno = VNSE_BAD_USER;
    return nullptr;
  }
  char buf[QUERY_BUF_SIZE];
  const int len = encodeJobMsgReq_(buf, sizeof buf, BATCH_JOBMSG_INFO, jobID, nullptr, &auth);
  if (len < 0) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  return countedReply<vnMsg>(buf, len, num, xdr_vnMsg, releaseMsgs);
}

job_dep *vnJobDep(VN_LONG_INT jobID, int *num) {
  int ignored;
  if (!num) num = &ignored;
  *num = 0;
  char buf[QUERY_BUF_SIZE];
  // No authentication is encoded with this query, hence the null and no call of getAuthTokens.
  const int len = encodeJobMsgReq_(buf, sizeof buf, BATCH_JOBDEP_INFO, jobID, nullptr, nullptr);
  if (len < 0) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  return countedReply<job_dep>(buf, len, num, xdr_jobdep, freeJobDep);
}

// Also the release step of countedReply. cc must be the count that came with the array, since each
// entry owns two allocations.
void freeJobDep(int cc, job_dep *jobdep) {
  if (!jobdep) return;
  for (int i = 0; i < cc; i++) {
    free(jobdep[i].dependency);
    free(jobdep[i].jobid);
  }
  free(jobdep);
}
