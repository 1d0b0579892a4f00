// Resource limits: read every configured limit with its current usage, and change the
// numbers of one limit at run time.
#include "libs.comm.h"
#include "libs.schedreq.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr int LIMIT_VERSION = 10260;
constexpr int MOD_BUF = 16384;

} // namespace

// Runs the XDR routine of the reply in its freeing mode to release what the struct points to, then
// frees the struct itself, so it takes heap replies such as those from vnGetLimits.
void freeResLimits(resLimitReply *limits) {
  if (!limits) return;
  xdr_vnfree(xdr_resLimitReply, limits, nullptr);
  free(limits);
}

resLimitReply *vnGetLimits() {
  char buf[VN_HDR_LEN];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.version = LIMIT_VERSION;
  hdr.opCode = BATCH_RESLIMIT_INFO;
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  const bool ok = xdr_VNHeader(&x, &hdr);
  xdr_destroy(&x);
  if (!ok) {
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = callSched(nullptr, buf, VN_HDR_LEN, &reply, &replyHdr, nullptr, nullptr, nullptr);
  if (cc < 0) {
    vnserrno = VNSE_PROTOCOL;
    return nullptr;
  }
  // The reply header carries the scheduler's result in opCode, so a refusal is handed on as
  // vnserrno.
  if (replyHdr.opCode != VNSE_NO_ERROR) {
    vnserrno = replyHdr.opCode;
    free(reply);
    return nullptr;
  }
  // Zeroed memory leaves null pointers in whatever a failed decode did not reach, so freeResLimits
  // can still walk the struct.
  auto *limits = static_cast<resLimitReply *>(calloc(1, sizeof(resLimitReply)));
  if (!limits) {
    free(reply);
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  if (!decodeSchedReply_(reply, cc, limits, xdr_resLimitReply, &replyHdr)) {
    freeResLimits(limits);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  return limits;
}

// Returns 0 when the scheduler accepts, -1 when the call to it fails, and a VNSE code otherwise.
// Arguments are checked before the credential is fetched, so a bad admin or limit name sends no
// request.
int vnModLimit(resLimitMod *limit) {
  if (!limit) {
    vnserrno = VNSE_BAD_ARG;
    return VNSE_BAD_ARG;
  }
  uid_t uid;
  // A null or empty admin skips the lookup; uid only proves that the name resolves.
  if (limit->admin && limit->admin[0] && getUid(limit->admin, &uid) != 0) {
    vnserrno = VNSE_BAD_USER;
    return VNSE_BAD_USER;
  }
  if (!limit->limitName || !limit->limitName[0]) {
    vnserrno = VNSE_BAD_LIMIT_NAME;
    return VNSE_BAD_LIMIT_NAME;
  }
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) {
    vnserrno = VNSE_BAD_USER;
    return VNSE_BAD_USER;
  }
  std::vector<char> buf;
  const int len = encodeSchedReq_(buf, MOD_BUF, VN_LIMIT_MOD, limit, xdr_resLimitMod, &auth);
  if (len < 0) return VNSE_XDR;
  char *reply = nullptr;
  VNHeader replyHdr;
  if (callSched(nullptr, buf.data(), len, &reply, &replyHdr, nullptr, nullptr, nullptr) < 0)
    return -1;
  free(reply);
  vnserrno = replyHdr.opCode;
  return vnserrno;
}
