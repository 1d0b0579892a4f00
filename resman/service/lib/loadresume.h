// loadresume.h: whether a job suspended for host load may resume, by the queue's load
// thresholds or by its resume condition, with the evaluator's resource description built
// from the cluster's resource table, limits scaled by CPU factor, and the copy and free
// routines of the records involved.
#pragma once

#include "vorntcl.h"

// Per-host load thresholds by load index. A threshold at 2147483648.0 or at
// -2147483648.0 or beyond is not set.
struct thresholds {
  int nIdx;
  int nThresholds;
  float **loadStop;
  float **loadSched;
};

// Suspend reasons set by the resume check.
inline constexpr int SUSP_HOST_LOCK = 0x20;
inline constexpr int SUSP_LOAD_REASON = 0x40;
inline constexpr int SUSP_QUE_RESUME_COND = 0x400;
inline constexpr int SUSP_PG_IT = 0x800;
inline constexpr int SUSP_LOAD_UNAVAIL = 0x2000;
inline constexpr int SUSP_MBD_LOCK = 0x10000; // carried through from the incoming reason
inline constexpr int SUSP_HOST_LOCK_MASTER = 0x80000;

// The cluster's resource table the routines here read; the daemon sets it.
extern vnInfo *clusterVnInfo_;
// Idle time in seconds below which a job suspended for paging stays suspended.
extern int pgSuspIdleT_;

// TRUE when the job may resume on its hosts; FALSE with *reason and *subreasons set.
// resumeCond may be null; tclHostData holds one record per host when it is given.
int checkResumeByLoad(VN_LONG_INT jobId, int num, struct thresholds thresholds,
                      struct hostLoad *loads, int *reason, int *subreasons, int jAttrib,
                      struct resVal *resumeCond, struct tclHostData *tclHostData);
// The parsed select section of a condition (the caller frees it with vnFreeResVal), or
// null when it does not parse.
struct resVal *checkThresholdCond(const char *resReq);
// The evaluator's description of the cluster's resource table, for initTcl; owned here
// and replaced by the next call. Null when memory runs out or no table is set.
struct tclVnInfo *getTclVnInfo();
// A new bit map of the positions of the named resources in the description of
// getTclVnInfo; null for a negative count.
int *getResMaps(int nRes, char **resource);
// Divides a limit held as high * 4294967296 + low (low read as unsigned) by the CPU
// factor, rounded, at least 1; the unlimited pair (2147483647, -1) stays.
void scaleByFactor(int *h32, int *l32, float cpuFactor);
void copyVNHostInfo(struct hostInfo *to, const struct hostInfo *from);
void freeVNHostInfo(struct hostInfo *hostInfo, int num);
void freeTclHostData(struct tclHostData *data);
void vnFreeResVal(struct resVal **resVal);
void vnFreeResReqMulti(struct resReqMulti **multi);
