// Fuzz target of every decoder of the batch job records: submissions, job queries and
// their heads, job records with their tasks, and the job control records.
// Input: a selector byte (which decoder), a byte that picks the header version, then
// the bytes.
#include "codectest.h"
#include "libs.xdr.h"

using namespace vorntest;

namespace {

// The versions around every threshold that the batch job records compare with.
constexpr unsigned batchVersions[] = {0,    19,   20,   21,    33,    34,    40,    41,
                                      79,   80,   89,   90,    9210,  9211,  9212,  9220,
                                      9221, 9230, 9231, 10250, 10251, 10252, 10253, 10260};

void withBufs(submitReq *req) {
  if (!allocSubmitReqBufs_(req)) abort();
}
void releaseReq(submitReq *req) {
  xdr_vnfree(xdr_submitReq, req, nullptr);
  freeSubmitReqBufs_(req);
}
void withModifyBufs(modifyReq *req) {
  withBufs(&req->submitReq);
}
void releaseModify(modifyReq *req) {
  xdr_vnfree(xdr_modifyReq, req, nullptr);
  freeSubmitReqBufs_(&req->submitReq);
}

// The reader's parts of a scheduler job record; a round trip fills two records at once.
struct ReaderParts {
  submitReq bill;
  char user[VN_JOB_USER_LEN + 1];
};
ReaderParts parts[2];
int nextParts;
void withReaderParts(jobInfoReply *job) {
  ReaderParts &p = parts[nextParts++ % 2];
  if (!p.bill.fromHost) withBufs(&p.bill);
  job->jobBill = &p.bill;
  job->userName = p.user;
}
void releaseJob(jobInfoReply *job) {
  freeJobInfoReply_(job);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  unsigned version = pickVersion(batchVersions, data[1]);
  Bytes in(data + 2, data + size);
  nextParts = 0;
  switch (data[0] % 26) {
  case 0:
    roundTrip(xdr_submitReq, in, version, releaseReq, false, withBufs);
    break;
  case 1:
    roundTrip(xdr_submit, in, version, false);
    break;
  case 2:
    roundTrip(xdr_xFile, in, version, false);
    break;
  case 3:
    roundTrip(xdr_submitSchedReply, in, version, true);
    break;
  case 4:
    roundTrip(xdr_modifyReq, in, version, releaseModify, false, withModifyBufs);
    break;
  case 5:
    roundTrip(xdr_jobInfoReq, in, version, false);
    break;
  case 6:
    roundTrip(xdr_jobInfoReq2, in, version, false);
    break;
  case 7:
    roundTrip(xdr_jobInfoHead, in, version, true);
    break;
  case 8:
    roundTrip(xdr_jobInfos, in, version, false);
    break;
  case 9:
    roundTrip(xdr_jobInfoReply, in, version, releaseJob, false, withReaderParts);
    break;
  case 10:
    roundTrip(xdr_jobInfoEnt, in, version, false);
    break;
  case 11:
    roundTrip(xdr_taskInfo, in, version, false);
    break;
  case 12:
    roundTrip(xdr_signalReq, in, version, false);
    break;
  case 13:
    roundTrip(xdr_jobPeekReq, in, version, false);
    break;
  case 14:
    roundTrip(xdr_jobPeekReply, in, version, false);
    break;
  case 15:
    roundTrip(xdr_jobSwitchReq, in, version, false);
    break;
  case 16:
    roundTrip(xdr_jobMoveReq, in, version, false);
    break;
  case 17:
    roundTrip(xdr_migReq, in, version, false);
    break;
  case 18:
    roundTrip(xdr_runJobReq, in, version, false);
    break;
  case 19:
    roundTrip(xdr_jobAttrReq, in, version, false);
    break;
  case 20:
    roundTrip(xdr_reduceReq, in, version, false);
    break;
  case 21:
    roundTrip(xdr_controlReq, in, version, false);
    break;
  case 22:
    roundTrip(xdr_passwd, in, version, false);
    break;
  case 23:
    roundTrip(xdr_vnMsg, in, version, false);
    break;
  case 24:
    roundTrip(xdr_jobdep, in, version, false);
    break;
  case 25:
    roundTrip(xdr_jgroup, in, version, false);
    break;
  }
  return 0;
}
