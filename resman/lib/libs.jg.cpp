// Job groups: creating, deleting and changing one (the same request body for the three),
// and the scheduler's list of them.
#include "libs.jobreq.h"
#include "libs.schedreq.h"
#include "libs.xdr.h"

#include <cstdlib>
#include <cstring>

namespace {

// A request that encodes to more than this fails in encodeJgrpReq_, and jg_action reports it as
// VNSE_XDR.
constexpr int GROUP_BUF_SIZE = 16384;
// Schedulers after this version send each group's owner.
constexpr unsigned OWNER_SINCE_VERSION = 10252;

// Here n is the number of entries whose texts are freed, which after a failed decode is less than
// the array's length.
void releaseGroups(int n, jobGroupInfo *groups) {
  for (int i = 0; i < n; i++) {
    free(groups[i].name);
    free(groups[i].path);
    free(groups[i].owner);
  }
  free(groups);
}

// The reads follow the order on the wire, path before name, so they cannot be rearranged.
bool_t decodeGroup(XDR *xdrs, jobGroupInfo *g, const VNHeader *hdr) {
  if (!xdr_var_string(xdrs, &g->path) || !xdr_var_string(xdrs, &g->name)) return FALSE;
  for (int k = 0; k < NUM_JGRP_COUNTERS; k++)
    if (!xdrInt_(xdrs, &g->counts[k])) return FALSE;
  if (!xdrInt_(xdrs, &g->max_jobs)) return FALSE;
  // The test is strict: a reply of version 10252 carries no owner, one of 10253 does.
  if (xdrVersion_(hdr) > OWNER_SINCE_VERSION) return xdr_var_string(xdrs, &g->owner);
  // An allocated empty text, not a literal, because releaseGroups frees the owner whichever way it
  // was set.
  g->owner = strdup("");
  return g->owner != nullptr;
}

} // namespace

// Returns the encoded length, or -1 when jgroup is null or the message does not fit in size bytes.
int encodeJgrpReq_(char *buf, int size, int opCode, job_group *jgroup, vnAuth *auth) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = opCode;
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  const bool ok = jgroup && xdr_encodeMsg(&x, jgroup, &hdr, xdr_jgroup, 0, auth);
  const int len = ok ? int(xdr_getpos(&x)) : -1;
  xdr_destroy(&x);
  return len;
}

int jg_action(job_group *jgroup, int opCode) {
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) return -1;
  char *buf = static_cast<char *>(malloc(GROUP_BUF_SIZE));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  const int len = encodeJgrpReq_(buf, GROUP_BUF_SIZE, opCode, jgroup, &auth);
  if (len < 0) {
    free(buf);
    vnserrno = VNSE_XDR;
    return -1;
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = callSched(nullptr, buf, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  free(buf);
  if (cc < 0) {
    vnserrno = VNSE_LIB_INTERNAL;
    return -1;
  }
  if (!schedReplyOk_(cc, reply, replyHdr)) return -1;
  free(reply);
  return 0;
}

int vnAddJgrp(job_group *jgroup) {
  return jg_action(jgroup, BATCH_ADD_JGROUP);
}
int vnDelJgrp(job_group *jgroup) {
  return jg_action(jgroup, BATCH_DEL_JGROUP);
}
int vnModJgrp(job_group *jgroup) {
  return jg_action(jgroup, BATCH_MOD_JGROUP);
}

// Null means either no groups or a failure; vnserrno tells them apart, staying VNSE_NO_ERROR for
// an empty list. The count in num is above zero only when an array is returned.
jobGroupInfo *decode_jgroups(char *replybuf, VNHeader *hdr, int *num) {
  vnserrno = VNSE_NO_ERROR;
  *num = 0;
  XDR x;
  xdrmem_create(&x, replybuf, replybuf ? hdr->length : 0, XDR_DECODE);
  int count = 0;
  jobGroupInfo *groups = nullptr;
  // A group takes at least its two texts, eight counters and its limit.
  if (!xdrCount_(&x, &count, 44)) {
    vnserrno = VNSE_PROTOCOL;
  } else if (count > 0) {
    // The 44 is (2 text lengths + 8 counters + 1 limit) * 4 bytes; the owner is left out since
    // older schedulers omit it.
    if (!xdrAllocArray_(&x, &groups, count, 44)) {
      vnserrno = VNSE_XDR;
    } else {
      for (int i = 0; i < count; i++)
        if (!decodeGroup(&x, &groups[i], hdr)) {
          // The entry that failed may already hold some texts, so it is counted too: a failure at
          // i = 2 releases three entries.
          releaseGroups(i + 1, groups);
          groups = nullptr;
          vnserrno = VNSE_XDR;
          break;
        }
    }
  }
  xdr_destroy(&x);
  if (groups) *num = count;
  return groups;
}

jobGroupInfo *vnGetJgrp(int *num) {
  int ignored;
  if (!num) num = &ignored;
  *num = 0;
  // The request is a header without a body, so VN_HDR_LEN is both the buffer's size and the length
  // sent.
  char buf[VN_HDR_LEN];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_GET_JGROUP;
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, nullptr, &hdr, nullptr, 0, nullptr);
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
  if (!schedReplyOk_(cc, reply, replyHdr)) return nullptr;
  jobGroupInfo *groups = decode_jgroups(reply, &replyHdr, num);
  free(reply);
  return groups;
}
