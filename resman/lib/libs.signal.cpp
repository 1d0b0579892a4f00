// Job control by signal: the batch pseudo-signals with their names and default system
// signals, and the one scheduler request behind signal, checkpoint, delete, kill and requeue.
#include "libs.signal.h"
#include "libs.comm.h"
#include "libs.xdr.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// Entry i holds the pseudo-signal of value -i. The other two tables follow the same order, because
// lookups negate a value to get its index, so a new signal goes at the same place in all three.
const int vnSignalMap[VN_NUM_PSEUDO_SIGNALS] = {
    SIG_NULL,          SIG_CHKPNT,        SIG_CHKPNT_COPY,   SIG_DELETE_JOB,        SIG_SUSP_USER,
    SIG_SUSP_LOAD,     SIG_SUSP_WINDOW,   SIG_SUSP_OTHER,    SIG_RESUME_USER,       SIG_RESUME_LOAD,
    SIG_RESUME_WINDOW, SIG_RESUME_OTHER,  SIG_TERM_USER,     SIG_TERM_LOAD,         SIG_TERM_WINDOW,
    SIG_TERM_OTHER,    SIG_TERM_RUNLIMIT, SIG_TERM_DEADLINE, SIG_TERM_PROCESSLIMIT, SIG_TERM_FORCE,
    SIG_KILL_REQUEUE,  SIG_TERM_CPULIMIT, SIG_TERM_MEMLIMIT,
};

// This table and vnSignalMap have a fixed size, so a forgotten entry still compiles and leaves a
// null name here, which the strcmp in sigNameToValue_ cannot take.
const char *const vnSignalSymbol[VN_NUM_PSEUDO_SIGNALS] = {
    "SIG_NULL",          "SIG_CHKPNT",        "SIG_CHKPNT_COPY",       "SIG_DELETE_JOB",
    "SIG_SUSP_USER",     "SIG_SUSP_LOAD",     "SIG_SUSP_WINDOW",       "SIG_SUSP_OTHER",
    "SIG_RESUME_USER",   "SIG_RESUME_LOAD",   "SIG_RESUME_WINDOW",     "SIG_RESUME_OTHER",
    "SIG_TERM_USER",     "SIG_TERM_LOAD",     "SIG_TERM_WINDOW",       "SIG_TERM_OTHER",
    "SIG_TERM_RUNLIMIT", "SIG_TERM_DEADLINE", "SIG_TERM_PROCESSLIMIT", "SIG_TERM_FORCE",
    "SIG_KILL_REQUEUE",  "SIG_TERM_CPULIMIT", "SIG_TERM_MEMLIMIT",
};

namespace {

// Linux numbers, so that the table means the same on every host.
constexpr int STOP = 19, CONT = 18, KILL = 9;
// Suspending signals become STOP, resuming ones CONT and terminating ones KILL; the first four
// stand for themselves.
const int defaultSignal[] = {
    SIG_NULL,       SIG_CHKPNT, SIG_CHKPNT_COPY,
    SIG_DELETE_JOB, STOP,       STOP,
    STOP,           STOP,       CONT,
    CONT,           CONT,       CONT,
    KILL,           KILL,       KILL,
    KILL,           KILL,       KILL,
    KILL,           KILL,       KILL,
    KILL,           KILL,
};
// Checks the count only; the order has to be kept by hand.
static_assert(std::size(defaultSignal) == VN_NUM_PSEUDO_SIGNALS,
              "one default signal per pseudo-signal");

constexpr int SIG_REQ_SIZE = 16 * 1024;
constexpr int MAX_SYSTEM_SIGNAL = 64;
constexpr int CHKPNT_OPTIONS = 0xb;
constexpr int DELETE_REQUEUE = 0x10;

} // namespace

// Returns the length with the header included, or -1 without setting vnserrno; sigJob sets it for
// its callers.
int encodeSignalReq_(signalReq *req, vnAuth *auth, char *buf, int size) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_JOB_SIG;
  XDR x;
  xdrmem_create(&x, buf, u_int(size), XDR_ENCODE);
  const bool ok = xdr_encodeMsg(&x, req, &hdr, xdr_signalReq, 0, auth);
  const int len = ok ? int(xdr_getpos(&x)) : -1;
  xdr_destroy(&x);
  return len;
}

// The shared path of the calls below: get the credentials, encode, send, then turn the reply code
// into 0 or -1. It does not check its arguments, so each caller does that first. period and
// options travel as plain numbers whose meaning depends on the signal.
int sigJob(int sigValue, VN_LONG_INT jobId, time_t period, int options) {
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) return -1;
  signalReq req{};
  req.sigValue = sig_encode(sigValue);
  req.jobId = jobId;
  req.chkPeriod = period;
  req.actFlags = options;
  char *buf = static_cast<char *>(malloc(SIG_REQ_SIZE));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  const int len = encodeSignalReq_(&req, &auth, buf, SIG_REQ_SIZE);
  if (len < 0) {
    free(buf);
    vnserrno = VNSE_XDR;
    return -1;
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = callSched(nullptr, buf, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  // Freed before the result is tested, so that both outcomes release it.
  free(buf);
  if (cc < 0) return -1;
  // The answer is the code in the reply header; the body is not used.
  free(reply);
  vnserrno = replyHdr.opCode;
  // VNSE_JOB_DEP counts as success too, but stays in vnserrno, so a caller can tell it from a
  // plain success.
  return vnserrno == VNSE_NO_ERROR || vnserrno == VNSE_JOB_DEP ? 0 : -1;
}

int vnSignalJob(VN_LONG_INT jobId, int sigValue) {
  // Pseudo-signals are negative, so this range keeps them out; they are sent only through the
  // calls made for them. 0 is let through.
  if (sigValue < 0 || sigValue > MAX_SYSTEM_SIGNAL) {
    vnserrno = VNSE_BAD_SIGNAL;
    return -1;
  }
  return sigJob(sigValue, jobId, 0, 0);
}

int vnChkpntJob(VN_LONG_INT jobId, time_t period, int options) {
  // -1 is accepted as a period, -2 is not.
  if (period < -1) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  // The mask drops other bits without an error: options 0xf is sent as 0xb.
  return sigJob(SIG_CHKPNT, jobId, period, options & CHKPNT_OPTIONS);
}

int vnDeleteJob(VN_LONG_INT jobId, int times, int options) {
  if (times < 0) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  // With this bit set, times and the remaining options are not sent: options 0x11 gives
  // SIG_KILL_REQUEUE with two zeros. Otherwise times takes the place of the period in the request.
  if (options & DELETE_REQUEUE) return sigJob(SIG_KILL_REQUEUE, jobId, 0, 0);
  return sigJob(SIG_DELETE_JOB, jobId, times, options);
}

int vnForceKillJob(VN_LONG_INT jobId) {
  return sigJob(SIG_TERM_FORCE, jobId, 0, 0);
}

int vnRequeueJob(jobrequeue *request) {
  if (!request || request->jobId <= 0) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  // The defaults are written into the caller's record, which therefore may come back changed. A
  // status other than 1 or 2 becomes 1. Options that are not exactly 1, 2 or 4 gain all three
  // bits, so 0 and 3 both become 7.
  if (request->status != 1 && request->status != 2) request->status = 1;
  if (request->options != 1 && request->options != 2 && request->options != 4)
    request->options |= 7;
  return sigJob(SIG_ARRAY_REQUEUE, request->jobId, request->status, request->options);
}

// System signal names are tried before the pseudo-signals. INT_MAX means no match, as -1 would be
// mistaken for a pseudo-signal.
int sigNameToValue_(const char *sigString) {
  if (!sigString || !*sigString) return INT_MAX;
  const int sig = getSigVal(sigString);
  if (sig > 0) return sig;
  for (int i = 0; i < VN_NUM_PSEUDO_SIGNALS; i++)
    if (strcmp(vnSignalSymbol[i], sigString) == 0) return vnSignalMap[i];
  return INT_MAX;
}

// The result lies in a static buffer that the next call overwrites, so copy it to keep it. With 23
// table entries, -22 is the last value with a name and -23 gives UNKNOWN.
char *getVnSigSymbol(int sigValue) {
  static char symbol[30];
  if (sigValue >= 0)
    snprintf(symbol, sizeof symbol, "%s", getSigSymbol(sigValue));
  else if (sigValue >= -(VN_NUM_PSEUDO_SIGNALS - 1))
    snprintf(symbol, sizeof symbol, "%s", vnSignalSymbol[-sigValue]);
  else
    snprintf(symbol, sizeof symbol, "%s", "UNKNOWN");
  return symbol;
}

int getDefSigValue_(int sigValue, const char *actCmd) {
  // The values are negative, so the range runs downwards from SIG_SUSP_USER to SIG_TERM_FORCE.
  // SIG_KILL_REQUEUE lies just outside it and is returned unchanged.
  const bool mapped = (sigValue <= SIG_SUSP_USER && sigValue >= SIG_TERM_FORCE) ||
                      sigValue == SIG_TERM_CPULIMIT || sigValue == SIG_TERM_MEMLIMIT;
  if (!mapped) return sigValue;
  // Without an action the table decides: SIG_SUSP_LOAD gives 19.
  if (!actCmd || !*actCmd) return defaultSignal[-sigValue];
  const int sig = sigNameToValue_(actCmd);
  // An action that is no signal name, such as a command line, or that asks for a checkpoint cannot
  // be replaced by a signal number, so the pseudo-signal itself is returned.
  if (sig == INT_MAX || sig == SIG_CHKPNT || sig == SIG_CHKPNT_COPY) return sigValue;
  return sig;
}

// The range also takes in SIG_KILL_REQUEUE, which lies between the SIG_TERM values; SIG_DELETE_JOB
// lies outside it and is tested separately.
int isSigTerm(int sigValue) {
  return (sigValue <= SIG_TERM_USER && sigValue >= SIG_TERM_MEMLIMIT) || sigValue == SIG_DELETE_JOB;
}

int isSigSusp(int sigValue) {
  return sigValue <= SIG_SUSP_USER && sigValue >= SIG_SUSP_OTHER;
}

// sigMap is indexed by the negated suspend signal, WINDOW being entry 6, so it needs at least
// seven entries. An unknown name leaves entry at -1 and gives 0 without touching the map.
int terminateWhen_(int *sigMap, const char *name) {
  if (!sigMap || !name) return 0;
  int entry = -1;
  if (strcmp(name, "WINDOW") == 0) entry = -SIG_SUSP_WINDOW;
  if (strcmp(name, "USER") == 0) entry = -SIG_SUSP_USER;
  if (strcmp(name, "LOAD") == 0) entry = -SIG_SUSP_LOAD;
  return entry >= 0 && sigMap[entry] != 0;
}
