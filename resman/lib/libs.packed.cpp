// Packed submission: many jobs sent to the scheduler over one channel the caller keeps
// open, each prepared as a normal submission but without its user child and retries. The
// site's esub still runs for every job, so that packing does not escape the site's policy.
#include "libs.esub.h"
#include "libs.submit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The value of the header's reserved field that marks a packed submission.
constexpr uint16_t kPackedRequest = 2;

// The hook's run for this job: its data replaces the previous job's, its modification
// files are applied. 0, or -1 with vnserrno (89 when the hook rejected the job).
int runPackedEsub(submit *s) {
  lenData &data = subEsubData_();
  free(data.data);
  data = lenData{};
  if (!esubInstalled_()) return 0;
  makeCleanToRunEsub();
  lenData ed{};
  if (runEsubAsUser_(&ed, s) < 0) return -1;
  data = ed;
  modifyJobInformation(s);
  return 0;
}

} // namespace

VN_LONG_INT send_batch_chan(int chfd, submitReq *req, lenData *jf, submitReply *reply,
                            vnAuth *auth) {
  int len = 0;
  char *buf = subEncodeReq_(req, auth, kPackedRequest, &len);
  if (!buf) return -1;
  // The request goes in pieces; on a kept connection a held-back last piece would wait
  // for the peer's delayed acknowledgement on every job.
  if (const int sock = chanSock_(chfd); sock >= 0) {
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  char *replyBuf = nullptr;
  VNHeader replyHdr;
  const int cc = callSchedChan(chfd, buf, len, &replyBuf, &replyHdr, jf);
  free(buf);
  if (cc < 0) return -1;
  vnserrno = replyHdr.opCode;
  static char empty[] = "";
  if (cc == 0) {
    free(replyBuf);
    *reply = submitReply{empty, 0, empty, 0};
    // A reply that says nothing of the job is no success.
    if (vnserrno == VNSE_NO_ERROR) vnserrno = VNSE_PROTOCOL;
    return -1;
  }
  submitSchedReply answer{};
  const bool decoded = subDecodeReply_(replyBuf, cc, &replyHdr, &answer);
  free(replyBuf);
  if (!decoded) return -1;
  reply->queue = answer.queue ? answer.queue : empty;
  reply->invalidJobId = answer.jobId;
  reply->invalidReqIndx = answer.invalidReqIndx;
  reply->invalidJobName = answer.invalidJobName ? answer.invalidJobName : empty;
  if (vnserrno != VNSE_NO_ERROR) return -1;
  if (answer.jobId == 0) {
    vnserrno = VNSE_PROTOCOL;
    return 0;
  }
  return answer.jobId;
}

VN_LONG_INT vnPackSubmit(int chfd, submit *s, submitReply *reply) {
  if (!s || !reply) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  submitReq req;
  subInitReq_(&req);
  vnserrno = VNSE_BAD_ARG;
  if (runPackedEsub(s) < 0) return -1;
  vnserrno = VNSE_BAD_ARG;
  if (getCommonParams(s, &req, reply) < 0) return -1;

  static char home[VN_SUB_PATH_LEN], resReq[VN_SUB_PATH_LEN], command[VN_SUB_PATH_LEN];
  static char cwd[VN_SUB_PATH_LEN];
  home[0] = resReq[0] = command[0] = '\0';
  req.subHomeDir = home;
  req.resReq = resReq;
  req.command = command;
  // A working directory the caller gave stays; else the job runs where the caller is.
  const char *given = req.cwd && *req.cwd ? req.cwd : nullptr;
  if (given && strlen(given) < sizeof cwd) {
    memmove(cwd, given, strlen(given) + 1);
  } else if (!mygetwd_(cwd)) {
    cwd[0] = '\0';
  }
  req.cwd = cwd;

  static vnAuth auth;
  static bool haveAuth = false;
  if (!haveAuth) {
    if (getAuthTokens(&auth, nullptr) != 0) return -1;
    haveAuth = true;
  }
  vnSubSpoolFile spool{};
  req.inFileSpool = spool.inFileSpool;
  req.commandSpool = spool.commandSpool;
  if (getOtherParams(s, &req, reply, &auth, &spool) < 0) return -1;
  lenData jf{};
  if (createJobInfoFile(s, &jf) < 0) return -1;
  const VN_LONG_INT jobId = send_batch_chan(chfd, &req, &jf, reply, &auth);
  free(jf.data);
  if (jobId > 0 && !getenv("VSUB_QUIET")) postSubMsg(s, jobId, reply);
  return jobId;
}
