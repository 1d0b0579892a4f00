// vnsched.reasons.h: pending and suspending reason texts.
#pragma once

#include "lib.export.h"
#include "vorn.h"

// A row of a message table: a reason number and its text; a table ends with a null text.
struct msgMap {
  int number;
  const char *message;
};

// The pending reason messages, in table order, ended by a row with a null text.
VN_EXPORT extern const struct msgMap pendMsg[];

// One line per pending reason of a job, merged over its hosts: with jInfoH's host names
// the hosts are listed by name, without them counted. rsTb is not changed; jInfoH and ld
// may be null. Valid until the next call. numReasons 0 or a null rsTb gives a fixed
// text with vnserrno VNSE_BAD_ARG; no memory gives an empty text with VNSE_NO_MEM.
VN_EXPORT char *vnPendReason(int numReasons, int *rsTb, struct jobInfoHead *jInfoH,
                             struct loadIndexLog *ld);
// Why a job is suspended, from its reason bits and detail; valid until the next call.
VN_EXPORT char *vnSuspReason(int reasons, int subreasons, struct loadIndexLog *ld);
// The table's text for number, or an empty text.
VN_EXPORT const char *getMsg(const struct msgMap *msgmap, int number);
// Sets *sp2 to the load-threshold text of load index resource in the host (2001), queue
// (2301) or job (2601) form; valid until the next call.
VN_EXPORT void getMsgByRes(int resource, int reason, char **sp2, struct loadIndexLog *ld);
// Writes the text of external load index resource in the form of reason into msgline
// (room for VN_LOADTEXT_SIZE bytes).
VN_EXPORT void userIndexReasons(char *msgline, int resource, int reason, struct loadIndexLog *ld);
// 1 when the pending reason concerns the job as a whole rather than a host.
VN_EXPORT int isGlobalReason(int reason);

inline constexpr int VN_LOADTEXT_SIZE = 4096;
