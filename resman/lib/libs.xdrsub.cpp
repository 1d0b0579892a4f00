// Codecs of the submission records: the request that travels to the scheduler, the
// caller's record inside job information replies, file transfers, the scheduler's
// answer and the modification request.
#include "lib.h"
#include "libs.xdr.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace {

constexpr u_int WIRE_INT = 4;
constexpr u_int WIRE_STRING = 4;
// A framed file transfer: its size word, two strings and the options.
constexpr u_int WIRE_FRAMED_XFILE = 4 + 2 * WIRE_STRING + WIRE_INT;
constexpr u_int HOST_BUF = VN_SUB_HOST_LEN + 1;
constexpr u_int PATH_BUF = VN_SUB_PATH_LEN + 1;

bool_t ints(XDR *xdrs, std::initializer_list<int *> fields) {
  for (int *f : fields)
    if (!xdrInt_(xdrs, f)) return FALSE;
  return TRUE;
}

bool_t strs(XDR *xdrs, std::initializer_list<char **> fields) {
  for (char **f : fields)
    if (!xdr_var_string(xdrs, f)) return FALSE;
  return TRUE;
}

// Frees the strings (those the arena does not hold) and leaves the fields null.
void release(std::initializer_list<char **> fields, const vnRecordArena *arena = nullptr) {
  for (char **f : fields) {
    xdrArenaRelease_(arena, *f);
    *f = nullptr;
  }
}

// Encoding: the limit words, their count first (the decode, readLimits, reads any count).
bool_t encodeLimits(XDR *xdrs, int *rLimits) {
  int n = VN_EV_NLIMITS;
  if (!xdrInt_(xdrs, &n)) return FALSE;
  for (int i = 0; i < VN_EV_NLIMITS; i++)
    if (!xdrInt_(xdrs, &rLimits[i])) return FALSE;
  return TRUE;
}

// Encoding: the count and names of a host list.
bool_t encodeHostList(XDR *xdrs, int *count, char **hosts) {
  if (*count < 0 || (*count > 0 && !hosts) || !xdrInt_(xdrs, count)) return FALSE;
  for (int i = 0; i < *count; i++)
    if (!xdr_var_string(xdrs, &hosts[i])) return FALSE;
  return TRUE;
}

// Encoding: the count and framed elements of the file transfers.
bool_t encodeXFiles(XDR *xdrs, int *nxf, xFile *xf, VNHeader *hdr) {
  if (*nxf < 0 || (*nxf > 0 && !xf) || !xdrInt_(xdrs, nxf)) return FALSE;
  for (int i = 0; i < *nxf; i++)
    if (!xdr_arrayElement(xdrs, &xf[i], hdr, xdr_xFile)) return FALSE;
  return TRUE;
}

// Encoding: the strings that follow only when their option bit travelled earlier.
bool_t encodeGatedTail(XDR *xdrs, unsigned options, int options2, char **jobDescription, char **app,
                       char **elNotifyCmd, char **rerunExit, char **postExecCmd) {
  return ((options2 & SUB2_JOB_DESC) == 0 || xdr_var_string(xdrs, jobDescription)) &&
         ((options2 & SUB2_APP) == 0 || xdr_var_string(xdrs, app)) &&
         ((options2 & SUB2_EL_NOTIFY_CMD) == 0 || xdr_var_string(xdrs, elNotifyCmd)) &&
         ((options2 & SUB2_RERUNEXIT) == 0 || xdr_var_string(xdrs, rerunExit)) &&
         ((options & unsigned(SUB_POST_EXEC)) == 0 || xdr_var_string(xdrs, postExecCmd));
}

// The asked hosts of the last successful submitReq decode, released by the next one.
char **heldHosts;
int heldHostCount;

void releaseHeldHosts() {
  freeStrings_(heldHosts, heldHostCount);
  heldHosts = nullptr;
  heldHostCount = 0;
}

// What a failed decode takes back from the host list on: the hosts and the transfers (of a
// submitReq or a submit).
template <class Req> void dropHostsAndTransfersOf(Req *req) {
  free(req->xf);
  req->xf = nullptr;
  req->nxf = 0;
  freeStrings_(req->askedHosts, req->numAskedHosts);
  req->askedHosts = nullptr;
  req->numAskedHosts = 0;
}

void dropHostsAndTransfers(submitReq *req) {
  dropHostsAndTransfersOf(req);
  heldHosts = nullptr;
  heldHostCount = 0;
}

char **boundedOf(submitReq *req, int i) {
  char **bufs[] = {&req->fromHost,  &req->hostSpec,   &req->jobFile,     &req->inFile,
                   &req->outFile,   &req->errFile,    &req->inFileSpool, &req->commandSpool,
                   &req->chkpntDir, &req->subHomeDir, &req->cwd};
  return bufs[i];
}
constexpr int N_BOUNDED = 11;

// The unbounded strings of a submitReq. Run twice per job of a listing (its release, then
// the next decode's): each field in line.
void releaseSubmitReqStrings(submitReq *req, const vnRecordArena *arena = nullptr) {
  const xdrArenaReleaser_ drop(arena);
  drop(req->queue, req->command, req->jobName, req->preExecCmd, req->postExecCmd, req->dependCond,
       req->resReq, req->mailUser, req->projectName, req->loginShell, req->schedHostType,
       req->userGroup, req->job_group, req->job_description, req->app, req->elNotifyCmd,
       req->rerunExit);
}

// Whether any of those strings is set: a record to be decoded has mostly just been released,
// and one test of them all costs less than seventeen.
bool holdsStrings(const submitReq *req) {
  uintptr_t any = 0;
  for (const char *s : {req->queue, req->command, req->jobName, req->preExecCmd, req->postExecCmd,
                        req->dependCond, req->resReq, req->mailUser, req->projectName,
                        req->loginShell, req->schedHostType, req->userGroup, req->job_group,
                        req->job_description, req->app, req->elNotifyCmd, req->rerunExit})
    any |= reinterpret_cast<uintptr_t>(s);
  return any != 0;
}

// Strings of their own, for the stream codecs below.
vnRecordArena **const noArena = nullptr;

// ---- decoding a submitReq through the toolkit's cursor --------------------------------
//
// The scheduler's job records carry one each, so the job listings decode thousands: the
// same fields in the same order as the stream codec below, with the same releases.

template <class In> bool readHostList(In &in, int *count, char ***hosts) {
  *hosts = nullptr;
  int n;
  if (!in.word(n) || !in.fits(n, WIRE_STRING)) {
    *count = 0;
    return false;
  }
  *count = 0;
  char **list = nullptr;
  if (n > 0 && !(list = static_cast<char **>(calloc(size_t(n), sizeof(char *))))) return false;
  *hosts = list;
  for (int i = 0; i < n; i++) {
    if (!xdrInStr_(in, &list[i])) return false;
    *count = i + 1;
  }
  return true;
}

template <class In> bool readLimits(In &in, int *rLimits) {
  int n;
  if (!in.word(n) || !in.fits(n, WIRE_INT)) return false;
  const unsigned char *w = in.take(size_t(n) * 4);
  if (!w) return false;
  if (n >= VN_EV_NLIMITS) {
    // Every peer sends them all: the words in one straight run.
#pragma GCC unroll 11
    for (int i = 0; i < VN_EV_NLIMITS; i++) rLimits[i] = int(xdrWord_(w + 4 * size_t(i)));
    return true;
  }
  for (int i = 0; i < n; i++) rLimits[i] = int(xdrWord_(w + 4 * size_t(i)));
  return true;
}

// One framed file transfer: the size word counts itself, and the transfer may not read
// past it; what the writer put after the fields is skipped.
template <class In> bool readXFile(In &in, xFile &xf) {
  u_int body;
  if (!xdrInFrame_(in, body)) return false;
  xf.subFn[0] = xf.execFn[0] = '\0';
  // The bytes the fields take, counted from their lengths (a stream tells no position).
  static_assert(sizeof xf.subFn == sizeof xf.execFn);
  uint64_t used = 3 * 4;
  for (char *buf : {xf.subFn, xf.execFn}) {
    const char *s;
    u_int n;
    if (!in.str(u_int(sizeof xf.subFn) - 1, s, n)) return false;
    memcpy(buf, s, n);
    buf[n] = '\0';
    used += (uint64_t(n) + 3) & ~uint64_t(3);
  }
  // What a newer writer put after the options is skipped in small steps, so that a peer's
  // size word reserves no memory on a stream.
  return in.word(xf.options) && xdrInFrameEnd_(in, body, used);
}

template <class In> bool readXFiles(In &in, int *nxf, xFile **xf) {
  *xf = nullptr;
  int n;
  if (!in.word(n) || !in.fits(n, WIRE_FRAMED_XFILE)) {
    *nxf = 0;
    return false;
  }
  *nxf = n;
  if (n > 0 && !(*xf = static_cast<xFile *>(calloc(size_t(n), sizeof(xFile))))) {
    *nxf = 0;
    return false;
  }
  for (int i = 0; i < n; i++)
    if (!readXFile(in, (*xf)[i])) return false;
  return true;
}

// The strings that follow only when their option bit travelled earlier, in a submitReq or
// a submit.
template <class In, class Req, class Texts> bool readGatedTail(In &in, Req *req, Texts &&arena) {
  return ((req->options2 & SUB2_JOB_DESC) == 0 || xdrInStr_(in, &req->job_description, arena)) &&
         ((req->options2 & SUB2_APP) == 0 || xdrInStr_(in, &req->app, arena)) &&
         ((req->options2 & SUB2_EL_NOTIFY_CMD) == 0 || xdrInStr_(in, &req->elNotifyCmd, arena)) &&
         ((req->options2 & SUB2_RERUNEXIT) == 0 || xdrInStr_(in, &req->rerunExit, arena)) &&
         ((unsigned(req->options) & unsigned(SUB_POST_EXEC)) == 0 ||
          xdrInStr_(in, &req->postExecCmd, arena));
}

// The decode after the record was emptied; the strings from the arena when there is one
// (arena a vnRecordArena **, null for none, or the element's xdrTextRoom_).
template <class In, class Texts> bool readSubmitReq(In &in, submitReq *req, Texts &&arena) {
  if (!in.word(req->options) || !xdrInStr_(in, &req->queue, arena) ||
      !xdrInStr_(in, &req->resReq, arena) || !in.word(req->numProcessors) ||
      !xdrInBuf_(in, req->fromHost, HOST_BUF) || !xdrInStr_(in, &req->dependCond, arena) ||
      !xdrInStr_(in, &req->jobName, arena) || !xdrInStr_(in, &req->command, arena) ||
      !xdrInBuf_(in, req->jobFile, PATH_BUF) || !xdrInBuf_(in, req->inFile, PATH_BUF) ||
      !xdrInBuf_(in, req->outFile, PATH_BUF) || !xdrInBuf_(in, req->errFile, PATH_BUF) ||
      !xdrInStr_(in, &req->preExecCmd, arena) || !xdrInBuf_(in, req->hostSpec, HOST_BUF))
    return false;
  // From the host list on, a failure takes back the hosts and the transfers.
  xdrUndo_ undo([req] { dropHostsAndTransfers(req); });
  if (!readHostList(in, &req->numAskedHosts, &req->askedHosts) || !readLimits(in, req->rLimits) ||
      !xdrInWords_(in, req->submitTime, req->beginTime, req->termTime, req->umask, req->sigValue,
                   req->restartPid, req->chkpntPeriod) ||
      !xdrInBuf_(in, req->chkpntDir, PATH_BUF) || !xdrInBuf_(in, req->subHomeDir, PATH_BUF) ||
      !xdrInBuf_(in, req->cwd, PATH_BUF) || !readXFiles(in, &req->nxf, &req->xf) ||
      !xdrInStr_(in, &req->mailUser, arena) || !xdrInStr_(in, &req->projectName, arena) ||
      !xdrInWords_(in, req->ttPort, req->maxNumProcessors) ||
      !xdrInStr_(in, &req->loginShell, arena) || !xdrInStr_(in, &req->schedHostType, arena))
    return false;
  heldHosts = req->askedHosts;
  heldHostCount = req->numAskedHosts;
  if (!in.word(req->options2) || !xdrInBuf_(in, req->inFileSpool, PATH_BUF) ||
      !xdrInBuf_(in, req->commandSpool, PATH_BUF) || !in.word(req->userPriority) ||
      !xdrInStr_(in, &req->userGroup, arena) || !xdrInStr_(in, &req->job_group, arena) ||
      !readGatedTail(in, req, arena))
    return false;
  return undo.keep();
}

// The submission's working directory, of at most a path's length.
template <class In> bool readCwd(In &in, char **sp, vnRecordArena **arena) {
  return arena ? xdrInStrMax_(in, sp, VN_SUB_PATH_LEN, arena)
               : xdrInStrMax_(in, sp, VN_SUB_PATH_LEN);
}
template <class In> bool readCwd(In &in, char **sp, xdrTextRoom_ &room) {
  return xdrInStrMax_(in, sp, VN_SUB_PATH_LEN, room);
}

// The job information service's submission, as xdr_submit decodes it, the strings from the
// arena when there is one; from the host list on, a failure takes back the hosts and the
// transfers. The strings' arena as readSubmitReq's.
template <class In, class Texts> bool readSubmit(In &in, submit *sub, Texts &&arena) {
  if (!xdrInWords_(in, sub->options, sub->options2) || !xdrInStr_(in, &sub->queue, arena) ||
      !xdrInStr_(in, &sub->resReq, arena) || !in.word(sub->numProcessors))
    return false;
  for (char **f : {&sub->dependCond, &sub->jobName, &sub->command, &sub->inFile, &sub->outFile,
                   &sub->errFile, &sub->preExecCmd, &sub->hostSpec})
    if (!xdrInStr_(in, f, arena)) return false;
  xdrUndo_ undo([sub] { dropHostsAndTransfersOf(sub); });
  if (!readHostList(in, &sub->numAskedHosts, &sub->askedHosts) || !readLimits(in, sub->rLimits) ||
      !xdrInWords_(in, sub->beginTime, sub->termTime, sub->sigValue, sub->chkpntPeriod) ||
      !xdrInStr_(in, &sub->chkpntDir, arena) || !readCwd(in, &sub->cwd, arena) ||
      !readXFiles(in, &sub->nxf, &sub->xf) || !xdrInStr_(in, &sub->mailUser, arena) ||
      !xdrInStr_(in, &sub->projectName, arena) || !in.word(sub->maxNumProcessors) ||
      !xdrInStr_(in, &sub->loginShell, arena) || !in.word(sub->userPriority) ||
      !xdrInStr_(in, &sub->userGroup, arena) || !xdrInStr_(in, &sub->job_group, arena) ||
      !readGatedTail(in, sub, arena))
    return false;
  return undo.keep();
}

// Runs read(in, texts) on a submission element: through its own cursor with an arena, the
// texts go to one room for the whole element (its bytes bound them); otherwise to the arena
// text by text, or to allocations of their own.
template <class In, class F> bool withTextRoom(In &in, vnRecordArena **arena, F &&read) {
  if constexpr (std::is_same_v<In, xdrSpanIn_>) {
    if (arena) {
      xdrTextRoom_ room;
      if (!room.reserve(arena, in.left())) return false;
      const bool ok = read(in, room);
      room.finish();
      return ok;
    }
  }
  return read(in, arena);
}

// Readies a record for a decode: its bounded buffers emptied, its strings (those the arena
// does not hold) and the hosts the codec remembers released.
void emptyForDecode(submitReq *req, const vnRecordArena *arena) {
  for (char *buf :
       {req->fromHost, req->hostSpec, req->jobFile, req->inFile, req->outFile, req->errFile,
        req->inFileSpool, req->commandSpool, req->chkpntDir, req->subHomeDir, req->cwd})
    if (buf) buf[0] = '\0';
  if (holdsStrings(req)) releaseSubmitReqStrings(req, arena);
  if (heldHosts) releaseHeldHosts();
  req->askedHosts = nullptr;
  req->numAskedHosts = 0;
}

} // namespace

bool_t allocSubmitReqBufs_(submitReq *req) {
  for (int i = 0; i < N_BOUNDED; i++) {
    char **buf = boundedOf(req, i);
    *buf = static_cast<char *>(calloc(i < 2 ? HOST_BUF : PATH_BUF, 1));
    if (!*buf) {
      freeSubmitReqBufs_(req);
      return FALSE;
    }
  }
  return TRUE;
}

void freeSubmitReqBufs_(submitReq *req) {
  for (int i = 0; i < N_BOUNDED; i++) {
    char **buf = boundedOf(req, i);
    free(*buf);
    *buf = nullptr;
  }
}

bool_t xdr_xFile(XDR *xdrs, xFile *xf, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) xf->subFn[0] = xf->execFn[0] = '\0';
  return xdr_stringBuf_(xdrs, xf->subFn, sizeof xf->subFn) &&
         xdr_stringBuf_(xdrs, xf->execFn, sizeof xf->execFn) && xdrInt_(xdrs, &xf->options);
}

void releaseSubmitReqIn_(submitReq *req, const vnRecordArena *arena) {
  releaseSubmitReqStrings(req, arena);
  free(req->xf);
  req->xf = nullptr;
  req->nxf = 0;
  // The hosts are the codec's while it remembers them; only those it may release.
  if (req->askedHosts && req->askedHosts == heldHosts) releaseHeldHosts();
  req->askedHosts = nullptr;
  req->numAskedHosts = 0;
}

bool_t xdrSubmitReqElementIn_(XDR *xdrs, submitReq *req, vnRecordArena **arena) {
  emptyForDecode(req, arena ? *arena : nullptr);
  return xdrDecodeElementInLine_(xdrs, [req, arena](auto &in) {
    return withTextRoom(
        in, arena, [req](auto &from, auto &&texts) { return readSubmitReq(from, req, texts); });
  });
}

bool_t xdr_submitReq(XDR *xdrs, submitReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseSubmitReqIn_(req, nullptr);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    emptyForDecode(req, nullptr);
    return xdrDecodeWith_(xdrs, [req](auto &in) { return readSubmitReq(in, req, noArena); });
  }
  if (!xdr_u_int(xdrs, &req->options) || !xdr_var_string(xdrs, &req->queue) ||
      !xdr_var_string(xdrs, &req->resReq) || !xdrInt_(xdrs, &req->numProcessors) ||
      !xdr_stringBuf_(xdrs, req->fromHost, HOST_BUF) || !xdr_var_string(xdrs, &req->dependCond) ||
      !xdr_var_string(xdrs, &req->jobName) || !xdr_var_string(xdrs, &req->command) ||
      !xdr_stringBuf_(xdrs, req->jobFile, PATH_BUF) ||
      !xdr_stringBuf_(xdrs, req->inFile, PATH_BUF) ||
      !xdr_stringBuf_(xdrs, req->outFile, PATH_BUF) ||
      !xdr_stringBuf_(xdrs, req->errFile, PATH_BUF) || !xdr_var_string(xdrs, &req->preExecCmd) ||
      !xdr_stringBuf_(xdrs, req->hostSpec, HOST_BUF))
    return FALSE;
  if (!encodeHostList(xdrs, &req->numAskedHosts, req->askedHosts) ||
      !encodeLimits(xdrs, req->rLimits) || !xdr_time_t(xdrs, &req->submitTime) ||
      !xdr_time_t(xdrs, &req->beginTime) || !xdr_time_t(xdrs, &req->termTime) ||
      !ints(xdrs, {&req->umask, &req->sigValue, &req->restartPid}) ||
      !xdr_time_t(xdrs, &req->chkpntPeriod) || !xdr_stringBuf_(xdrs, req->chkpntDir, PATH_BUF) ||
      !xdr_stringBuf_(xdrs, req->subHomeDir, PATH_BUF) ||
      !xdr_stringBuf_(xdrs, req->cwd, PATH_BUF) || !encodeXFiles(xdrs, &req->nxf, req->xf, hdr) ||
      !strs(xdrs, {&req->mailUser, &req->projectName}) ||
      !ints(xdrs, {&req->ttPort, &req->maxNumProcessors}) ||
      !strs(xdrs, {&req->loginShell, &req->schedHostType}))
    return FALSE;
  return xdrInt_(xdrs, &req->options2) && xdr_stringBuf_(xdrs, req->inFileSpool, PATH_BUF) &&
         xdr_stringBuf_(xdrs, req->commandSpool, PATH_BUF) && xdrInt_(xdrs, &req->userPriority) &&
         strs(xdrs, {&req->userGroup, &req->job_group}) &&
         encodeGatedTail(xdrs, req->options, req->options2, &req->job_description, &req->app,
                         &req->elNotifyCmd, &req->rerunExit, &req->postExecCmd);
}

void releaseSubmitIn_(submit *sub, const vnRecordArena *arena) {
  const xdrArenaReleaser_ drop(arena);
  drop(sub->queue, sub->command, sub->jobName, sub->preExecCmd, sub->dependCond, sub->resReq,
       sub->hostSpec, sub->inFile, sub->outFile, sub->errFile, sub->newCommand, sub->chkpntDir,
       sub->postExecCmd, sub->mailUser, sub->projectName, sub->loginShell, sub->userGroup,
       sub->job_group, sub->job_description, sub->cwd, sub->app, sub->elNotifyCmd, sub->rerunExit);
  free(sub->xf);
  sub->xf = nullptr;
  sub->nxf = 0;
  freeStrings_(sub->askedHosts, std::max(sub->numAskedHosts, 0));
  sub->askedHosts = nullptr;
  sub->numAskedHosts = 0;
}

bool_t xdrSubmitElementIn_(XDR *xdrs, submit *sub, vnRecordArena **arena) {
  return xdrDecodeElementInLine_(xdrs, [sub, arena](auto &in) {
    return withTextRoom(in, arena,
                        [sub](auto &from, auto &&texts) { return readSubmit(from, sub, texts); });
  });
}

bool_t xdr_submit(XDR *xdrs, submit *sub, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    releaseSubmitIn_(sub, nullptr);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) {
    xdrReleaseHeld_(xdrs, xdr_submit, sub, hdr);
    return xdrDecodeWith_(xdrs, [sub](auto &in) { return readSubmit(in, sub, noArena); });
  }
  if (!ints(xdrs, {&sub->options, &sub->options2}) || !strs(xdrs, {&sub->queue, &sub->resReq}) ||
      !xdrInt_(xdrs, &sub->numProcessors) ||
      !strs(xdrs, {&sub->dependCond, &sub->jobName, &sub->command, &sub->inFile, &sub->outFile,
                   &sub->errFile, &sub->preExecCmd, &sub->hostSpec}))
    return FALSE;
  return encodeHostList(xdrs, &sub->numAskedHosts, sub->askedHosts) &&
         encodeLimits(xdrs, sub->rLimits) && xdr_time_t(xdrs, &sub->beginTime) &&
         xdr_time_t(xdrs, &sub->termTime) && xdrInt_(xdrs, &sub->sigValue) &&
         xdr_time_t(xdrs, &sub->chkpntPeriod) && xdr_var_string(xdrs, &sub->chkpntDir) &&
         xdrStrCopy_(xdrs, &sub->cwd, VN_SUB_PATH_LEN) &&
         encodeXFiles(xdrs, &sub->nxf, sub->xf, hdr) &&
         strs(xdrs, {&sub->mailUser, &sub->projectName}) && xdrInt_(xdrs, &sub->maxNumProcessors) &&
         xdr_var_string(xdrs, &sub->loginShell) && xdrInt_(xdrs, &sub->userPriority) &&
         strs(xdrs, {&sub->userGroup, &sub->job_group}) &&
         encodeGatedTail(xdrs, unsigned(sub->options), sub->options2, &sub->job_description,
                         &sub->app, &sub->elNotifyCmd, &sub->rerunExit, &sub->postExecCmd);
}

bool_t xdr_submitSchedReply(XDR *xdrs, submitSchedReply *reply, VNHeader *) {
  // Both buffers live as long as the process; every decode reuses them.
  static char queue[VN_SUB_QUEUE_LEN + 1];
  static char invalidJobName[VN_SUB_PATH_LEN + 1];
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) {
    reply->queue = queue;
    reply->invalidJobName = invalidJobName;
    queue[0] = invalidJobName[0] = '\0';
  }
  xdrJobId_ id(xdrs, &reply->jobId);
  return id.num() && xdrInt_(xdrs, &reply->invalidReqIndx) &&
         xdr_stringBuf_(xdrs, reply->queue, sizeof queue) &&
         xdr_stringBuf_(xdrs, reply->invalidJobName, sizeof invalidJobName) && id.idx();
}

bool_t xdr_modifyReq(XDR *xdrs, modifyReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    release({&req->jobIdStr});
    return xdr_submitReq(xdrs, &req->submitReq, hdr);
  }
  if (xdrs->x_op == XDR_DECODE) release({&req->jobIdStr});
  xdrJobId_ id(xdrs, &req->jobId);
  return id.num() && xdrInt_(xdrs, &req->delOptions) &&
         xdr_arrayElement(xdrs, &req->submitReq, hdr, xdr_submitReq) &&
         xdr_var_string(xdrs, &req->jobIdStr) && xdrInt_(xdrs, &req->delOptions2) && id.idx();
}
