// Queue administration: create, update and delete a queue of the scheduler at run time.
// The scheduler's protocol carries no credential for these requests; the administrator
// check here is the library's, and the scheduler applies its own.
#include "libs.comm.h"
#include "libs.schedreq.h"
#include "libs.xdrobj.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The texts of a queue record, each of which the defaults make an empty text.
char *queueInfoEnt::*const textFields[] = {
    &queueInfoEnt::description,     &queueInfoEnt::userList,        &queueInfoEnt::hostList,
    &queueInfoEnt::windows,         &queueInfoEnt::hostSpec,        &queueInfoEnt::windowsD,
    &queueInfoEnt::defaultHostSpec, &queueInfoEnt::admins,          &queueInfoEnt::preCmd,
    &queueInfoEnt::postCmd,         &queueInfoEnt::prepostUsername, &queueInfoEnt::requeueEValues,
    &queueInfoEnt::resReq,          &queueInfoEnt::resumeCond,      &queueInfoEnt::stopCond,
    &queueInfoEnt::jobStarter,      &queueInfoEnt::suspendActCmd,   &queueInfoEnt::resumeActCmd,
    &queueInfoEnt::terminateActCmd, &queueInfoEnt::memlimitActCmd,  &queueInfoEnt::chkpntDir,
    &queueInfoEnt::fairshare,       &queueInfoEnt::preemption,      &queueInfoEnt::ownership,
    &queueInfoEnt::hostshare,       &queueInfoEnt::idle_action,     &queueInfoEnt::ownership_hosts,
};

// The texts that size a queue request; the fixed part of the record takes 664 bytes.
char *queueInfoEnt::*const sizedFields[] = {
    &queueInfoEnt::description,     &queueInfoEnt::windows,         &queueInfoEnt::userList,
    &queueInfoEnt::hostList,        &queueInfoEnt::defaultHostSpec, &queueInfoEnt::hostSpec,
    &queueInfoEnt::windowsD,        &queueInfoEnt::admins,          &queueInfoEnt::preCmd,
    &queueInfoEnt::postCmd,         &queueInfoEnt::prepostUsername, &queueInfoEnt::requeueEValues,
    &queueInfoEnt::resReq,          &queueInfoEnt::resumeCond,      &queueInfoEnt::stopCond,
    &queueInfoEnt::jobStarter,      &queueInfoEnt::suspendActCmd,   &queueInfoEnt::resumeActCmd,
    &queueInfoEnt::terminateActCmd, &queueInfoEnt::memlimitActCmd,  &queueInfoEnt::chkpntDir,
    &queueInfoEnt::fairshare,       &queueInfoEnt::preemption,      &queueInfoEnt::ownership,
    &queueInfoEnt::hostshare,       &queueInfoEnt::idle_action,
};

constexpr size_t QUEUE_FIXED = 664;
constexpr size_t QUEUE_NAME_MAX = 60;

int fail(int code) {
  vnserrno = code;
  return code;
}

// What travels beyond the fixed part and the sized texts: the host-ownership text, the
// group sizes, the GPU resources and the share accounts, so that a record the caller
// filled in fully still fits.
size_t extraSize(const queueInfoEnt *qp) {
  size_t size = size_t(getXdrStrlen(qp->ownership_hosts));
  if (qp->njsize > 0) size += 4 * size_t(qp->njsize);
  for (int i = 0; qp->gpures && i < qp->nGPURes; i++)
    size += 12 + size_t(getXdrStrlen(qp->gpures[i].resname));
  for (int i = 0; qp->saccts && i < qp->numAccts; i++)
    size += 64 + size_t(getXdrStrlen(qp->saccts[i] ? qp->saccts[i]->name : nullptr));
  return size;
}

} // namespace

void vnInitQueueInfoEnt(queueInfoEnt *qp) {
  if (!qp) return;
  initQueueInfo(qp);
  for (auto field : textFields) qp->*field = strdup("");
  qp->rLimits[VN_RLIMIT_RUN] = -1;
}

int configQueue(queueInfoEnt *qp, int opCode) {
  if (!qp) return fail(VNSE_BAD_ARG);
  if (amIAdmin() != 1) return fail(VNSE_PERMISSION);
  queueInfoEnt decoded;
  if (qp->hostList && qp->hostList[0] && qp->hostList[0] != ' ') {
    // A record of a decoded queue reply (vnQueueInfo's, or a copy of one) holds its host
    // list in the reply's memory, which nobody may free: it is sent expanded from a copy
    // of the record and stays as it is. The caller's own record gets the expanded list.
    const bool replyOwned = xdrQueueReplyHolds_(qp->hostList);
    char *text = replyOwned ? strdup(qp->hostList) : qp->hostList;
    if (!text) return fail(VNSE_NO_MEM);
    // The expansion takes the text over and answers in its own buffer.
    char *expanded = expandCompactHostStr(text);
    if (replyOwned) {
      static char none[1] = "";
      decoded = *qp;
      decoded.hostList = expanded ? expanded : none;
      qp = &decoded;
    } else {
      qp->hostList = strdup(expanded ? expanded : "");
      if (!qp->hostList) return fail(VNSE_NO_MEM);
    }
  }
  queueInfoReply reply{0, 1, 0, qp};
  size_t size = QUEUE_FIXED + extraSize(qp);
  for (auto field : sizedFields) size += size_t(getXdrStrlen(qp->*field));
  if (qp->njsize > 0) size += 4 * size_t(qp->njsize);
  std::vector<char> buf;
  const int len = encodeSchedReq_(buf, size, opCode, &reply, xdr_queueInfoReply, nullptr);
  if (len < 0) return -1;
  char *answer = nullptr;
  VNHeader replyHdr;
  if (callSched(nullptr, buf.data(), len, &answer, &replyHdr, nullptr, nullptr, nullptr) < 0)
    return fail(VNSE_XDR);
  free(answer);
  return fail(replyHdr.opCode);
}

int vnQueueCreate(queueInfoEnt *qp) {
  if (!qp || !qp->queue || !qp->queue[0] || strlen(qp->queue) >= QUEUE_NAME_MAX ||
      qp->priority <= 0)
    return fail(VNSE_BAD_ARG);
  return configQueue(qp, VN_QUEUE_CREATE);
}

int vnQueueUpdate(queueInfoEnt *qp) {
  if (!qp || !qp->queue || !qp->queue[0]) return fail(VNSE_BAD_ARG);
  return configQueue(qp, VN_QUEUE_UPDATE);
}

int vnQueueDelete(char *queue) {
  if (!queue || !queue[0]) return fail(VNSE_BAD_ARG);
  queueInfoEnt q;
  vnInitQueueInfoEnt(&q);
  q.queue = strdup(queue);
  const int cc = q.queue ? configQueue(&q, VN_QUEUE_DELETE) : fail(VNSE_NO_MEM);
  vnFreeQueueInfoEnt(&q);
  return cc;
}
