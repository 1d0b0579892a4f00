// Job information queries: job lists from the scheduler (or its snapshot file) and from the
// job information service as reply streams, forcing a pending job to run, job id texts,
// end reason texts, the GPUs and memory a job asked for, and the freeing of job records.
#include "lib.numtext.h"
#include "libs.comm.h"
#include "libs.schedreq.h"
#include "libs.xdr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Room of the request's text buffers (each with its terminator).
constexpr size_t REQ_JOBNAME_BUF = 4096;
constexpr size_t REQ_QUEUE_BUF = 60;
constexpr size_t REQ_USER_BUF = 60;
constexpr size_t REQ_HOST_BUF = 64;
constexpr size_t REQ_AUTH_BUF = 64;
// The longest texts a request takes.
constexpr size_t MAX_QUEUE = 58;
constexpr size_t MAX_USER = 58;
constexpr size_t MAX_JOBNAME = 4094;
constexpr size_t MAX_UNRESOLVED_HOST = 62;

constexpr int JOB_REQ_SIZE = 16 * 1024;
constexpr int JOBS_REQ_SIZE = 64 * 1024;
constexpr int RUN_REQ_SIZE = 8 * 1024;

// Options that take the default selection when no other bit is set.
constexpr int DEFAULTED_BITS = 0x2780;
constexpr int OPT_KEPT_BIT = 0x400;
constexpr int OPT_DEFAULT = 16;

constexpr int STAT_EXIT = 0x20;
constexpr int STAT_DONE = 0x40;
constexpr unsigned SUB_JOB_NAME = 0x01;
constexpr int RUN_OPT_BITS = 0x3;

// ---- the one stream of the process

int streamFd = -1; // channel of the reply stream
snapshotReader_ snapshot;
bool streamFromFile = false;
int streamOptions = 0;
time_t streamNow = 0;

// Closes the open stream, if any; every new query does this first, so that a long-running
// caller never holds more than one.
void closeStream() {
  if (streamFromFile) snapshot.close();
  if (streamFd >= 0) closeSession(streamFd);
  streamFd = -1;
  streamFromFile = false;
}

// After a failed read: readNextPacket has already closed the channel at the end message.
void dropStreamAfterRead(int readErr) {
  if (!streamFromFile && readErr == VNSE_EOF) streamFd = -1;
  closeStream();
}

// Logs one step's milliseconds when the timing level asks for steps of its rank.
// The clock is read only then: a job list times a step per record.
class StepTimer {
public:
  StepTimer(const char *step, int rank) : step_(step), rank_(rank), on_(timinglevel >= rank + 1) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~StepTimer() {
    if (!on_ || timinglevel < rank_ + 1) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    vnSysLog(LOG_INFO, "L%d %s %d ms", rank_, step_, int(ms.count()));
  }

private:
  const char *step_;
  int rank_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

int defaultOptions(int options) {
  if (options & ~DEFAULTED_BITS) return options;
  return options & OPT_KEPT_BIT ? OPT_DEFAULT | OPT_KEPT_BIT : OPT_DEFAULT;
}

// Encodes one request behind its header into a new buffer of size bytes; the length, or
// -1 with vnserrno 58 (52 without memory).
template <class T>
int encodeRequest(int code, T *record, bool_t (*codec)(XDR *, T *, VNHeader *), vnAuth *auth,
                  int size, char **out) {
  *out = static_cast<char *>(malloc(size_t(size)));
  if (!*out) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  StepTimer t("xdr_encodeMsg", 1);
  const int len = encodeSchedReq_(*out, size_t(size), code, record, codec, auth);
  if (len < 0) {
    free(*out);
    *out = nullptr;
  }
  return len;
}

// The reply of a call that returned cc, decoded into record when it reports success; false
// with vnserrno otherwise (VNSE_XDR for a body that does not decode). Frees the reply.
template <class T>
bool takeReply(int cc, char *reply, VNHeader *hdr, T *record,
               bool_t (*codec)(XDR *, T *, VNHeader *)) {
  if (!schedReplyOk_(cc, reply, *hdr)) return false;
  if (decodeSchedReply_(reply, cc, record, codec, hdr)) return true;
  vnserrno = VNSE_XDR;
  return false;
}

// ---- the scheduler query's storage

jobInfoReq request;
bool requestBufs = false;
jobInfoHead head;

bool allocRequestBufs() {
  if (requestBufs) return true;
  request.jobName = static_cast<char *>(calloc(REQ_JOBNAME_BUF, 1));
  request.queue = static_cast<char *>(calloc(REQ_QUEUE_BUF, 1));
  request.userName = static_cast<char *>(calloc(REQ_USER_BUF, 1));
  request.host = static_cast<char *>(calloc(REQ_HOST_BUF, 1));
  request.auth_user = static_cast<char *>(calloc(REQ_AUTH_BUF, 1));
  if (request.jobName && request.queue && request.userName && request.host && request.auth_user)
    return requestBufs = true;
  for (char **p :
       {&request.jobName, &request.queue, &request.userName, &request.host, &request.auth_user}) {
    free(*p);
    *p = nullptr;
  }
  return false;
}

// As much of from as fits in room bytes with its terminator.
void copyText(char *to, size_t room, const char *from) {
  if (room == 0) return;
  const size_t n = from ? strnlen(from, room - 1) : 0;
  if (n) memcpy(to, from, n);
  to[n] = '\0';
}

// Decodes a record in place from len bytes of body, which stay the caller's.
template <class T>
bool decodeInPlace(const char *body, u_int len, T *record, bool_t (*codec)(XDR *, T *, VNHeader *),
                   VNHeader *hdr) {
  char empty[1] = "";
  XDR x;
  xdrmem_create(&x, body ? const_cast<char *>(body) : empty, body ? len : 0, XDR_DECODE);
  const bool ok = codec(&x, record, hdr);
  xdr_destroy(&x);
  return ok;
}

// The host of the request (step 4): empty for the cluster's own name, which then names
// the cluster to ask. False with vnserrno 23 when the name fits no request.
bool fillRequestHost(const char *hostName, const char **clusterName) {
  *clusterName = nullptr;
  request.host[0] = '\0';
  if (!hostName) return true;
  if (vnClusterNameCmp(hostName)) {
    *clusterName = hostName;
    return true;
  }
  const char *name = hostName;
  hostent *hp;
  {
    StepTimer t("getHostOfficialByName_", 0);
    hp = Gethostbyname_(hostName);
  }
  if (hp) {
    char *official = hp->h_name;
    int n = 0;
    if (official && vnGetHostInfo(nullptr, &n, &official, 1, 0)) name = hp->h_name;
  } else if (strlen(hostName) > MAX_UNRESOLVED_HOST) {
    vnserrno = VNSE_BAD_HOST;
    return false;
  }
  // A resolved name is as bounded as an unresolved one: it must fit the request's buffer.
  if (strlen(name) >= REQ_HOST_BUF) {
    vnserrno = VNSE_BAD_HOST;
    return false;
  }
  copyText(request.host, REQ_HOST_BUF, name);
  return true;
}

// ---- the job reader's storage

jobInfoEnt readJob;
jobInfoReply readReply;
submitReq readBill;
char *readUser = nullptr;
bool readBufs = false;

bool allocReadBufs() {
  if (readBufs) return true;
  if (!allocSubmitReqBufs_(&readBill)) return false;
  if (!(readUser = static_cast<char *>(calloc(VN_JOB_USER_LEN + 1, 1)))) {
    freeSubmitReqBufs_(&readBill);
    return false;
  }
  return readBufs = true;
}

// Releases what the previous job left and readies the reply for the next decode; the
// process arrays of the usage copies stay with the record for reuse.
void clearPreviousJob() {
  freeJobInfoReply_(&readReply);
  readReply = jobInfoReply{};
  readReply.jobBill = &readBill;
  readReply.userName = readUser;
  readJob.exHosts = nullptr;
  readJob.numExHosts = 0;
  readJob.taskInfos = nullptr;
  readJob.numTaskInfo = 0;
  readJob.ressUsages = nullptr;
  readJob.numRessUsage = 0;
  readJob.submit.xf = nullptr;
  readJob.submit.nxf = 0;
  readJob.msgTime = 0;
}

// The end reason text of a job into room bytes (the texts below).
void endReasonInto(char *out, size_t room, int reason, int status, int subreasons);

// As copyResUsage copies it; a record whose usage has no arrays, into a copy that has none
// either (most records), needs none of its allocations and frees.
void copyUsage(jRusage &to, const jRusage &from) {
  const bool none = (from.npids <= 0 || !from.pidInfo) && (from.npgids <= 0 || !from.pgid) &&
                    (from.ncontainers <= 0 || !from.containers) &&
                    (from.nHosts <= 0 || !from.pidHostExt);
  if (!none || to.pidInfo || to.pgid || to.containers || to.pidHostExt) {
    copyResUsage(&to, &from);
    return;
  }
  to.mem = from.mem;
  to.swap = from.swap;
  to.utime = from.utime;
  to.stime = from.stime;
  to.nthreads = from.nthreads;
  to.io = from.io;
  to.gmem = from.gmem;
  to.npids = to.npgids = to.ncontainers = to.nHosts = 0;
}

// The GPUs and memory that the last requirement text read asked for: the records of an
// array or of one workflow carry the same text, which is then read once. Forgotten at every
// query (a locale changed between queries reads anew).
struct RequestedMemo {
  char *text = nullptr;
  size_t room = 0;
  bool valid = false;
  float gpus = 0, memgb = 0;
} requested;

void fillRequested(jobInfoEnt &j) {
  const char *req = j.combined_resreq;
  if (!req || !*req) {
    j.req_gpus = calcReqGPUs(req);
    j.req_memgb = jobReqMemGB(req);
    return;
  }
  if (requested.valid && strcmp(requested.text, req) == 0) {
    j.req_gpus = requested.gpus;
    j.req_memgb = requested.memgb;
    return;
  }
  j.req_gpus = calcReqGPUs(req);
  j.req_memgb = jobReqMemGB(req);
  const size_t n = strlen(req) + 1;
  requested.valid = false;
  if (n > requested.room) {
    char *grown = static_cast<char *>(realloc(requested.text, n));
    if (!grown) return;
    requested.text = grown;
    requested.room = n;
  }
  memcpy(requested.text, req, n);
  requested.gpus = j.req_gpus;
  requested.memgb = j.req_memgb;
  requested.valid = true;
}

void fillSubmit(submit &s, const submitReq &b) {
  s.options = int(b.options);
  s.options2 = b.options2;
  s.numProcessors = b.numProcessors;
  s.maxNumProcessors = b.maxNumProcessors;
  s.jobName = b.jobName;
  s.command = b.command;
  s.resReq = b.resReq;
  s.queue = b.queue;
  s.inFile = b.inFile;
  s.outFile = b.outFile;
  s.errFile = b.errFile;
  s.beginTime = b.beginTime;
  s.termTime = b.termTime;
  s.userPriority = b.userPriority;
  memcpy(s.rLimits, b.rLimits, sizeof s.rLimits);
  s.hostSpec = b.hostSpec;
  s.sigValue = b.sigValue;
  s.chkpntDir = b.chkpntDir;
  s.dependCond = b.dependCond;
  s.preExecCmd = b.preExecCmd;
  s.postExecCmd = b.postExecCmd;
  s.chkpntPeriod = b.chkpntPeriod;
  s.numAskedHosts = b.numAskedHosts;
  s.askedHosts = b.askedHosts;
  s.projectName = b.projectName;
  s.mailUser = b.mailUser;
  s.loginShell = b.loginShell;
  s.nxf = b.nxf;
  s.xf = b.xf;
  s.userGroup = b.userGroup;
  s.job_group = b.job_group;
  s.job_description = b.job_description;
  s.app = b.app;
  s.elNotifyCmd = b.elNotifyCmd;
  s.rerunExit = b.rerunExit;
}

void fillJob(jobInfoEnt &j, const jobInfoReply &r) {
  j.jobId = r.jobId;
  j.status = r.status;
  j.numReasons = r.numReasons;
  j.reasonTb = r.reasonTb;
  j.reasons = r.reasons;
  j.subreasons = r.subreasons;
  j.startTime = r.startTime;
  j.predictedStartTime = r.predictedStartTime;
  j.endTime = r.endTime;
  j.cpuTime = r.cpuTime < 0 ? 0 : r.cpuTime;
  j.numExHosts = r.numToHosts;
  j.exHosts = r.toHosts;
  j.nIdx = r.nIdx;
  j.loadSched = r.loadSched;
  j.loadStop = r.loadStop;
  j.exitStatus = r.exitStatus;
  j.reserveTime = r.reserveTime;
  j.jobPid = r.jobPid;
  j.port = r.port;
  j.jobPriority = r.jobPriority;
  j.user = r.userName;
  j.execUid = r.execUid;
  j.execHome = r.execHome;
  j.execCwd = r.execCwd;
  j.execUsername = r.execUsername;
  j.runTime = r.runTime;
  j.idle_exception = r.idle_exception;
  endReasonInto(j.endReason, sizeof j.endReason, r.endReason, r.status, r.subreasons);
  j.gpu_reserved = r.gpu_reserved;
  j.max_ngpus = r.max_ngpus;
  j.gpu_ut = r.gpu_ut;
  j.gpu_idle_exception = r.gpu_idle_exception;
  j.actual_runlimit = r.actual_runlimit;
  j.last_cpu_ut = r.last_cpu_ut;
  j.jType = r.jType;
  j.parentGroup = r.parentGroup;
  j.jName = r.jName;
  memcpy(j.counter, r.counter, sizeof j.counter);
  const submitReq &b = *r.jobBill;
  j.submitTime = b.submitTime;
  j.umask = b.umask;
  j.cwd = b.cwd;
  j.subHomeDir = b.subHomeDir;
  j.fromHost = b.fromHost;
  fillSubmit(j.submit, b);
  j.jRusageUpdateTime = r.jRusageUpdateTime;
  copyUsage(j.runRusage, r.runRusage);
  copyUsage(j.avgRusage, r.avgRusage);
  j.numTaskInfo = r.numTaskInfo;
  j.taskInfos = r.taskInfos;
  j.allocation = r.allocation;
  j.numRessUsage = r.numRessUsage;
  j.ressUsages = r.ressUsages;
  j.unscheduled = r.unscheduled;
  j.msgTime = r.msgTime;
  j.msg = r.msg;
  j.combined_resreq = r.combined_resreq;
  j.effective_ptime_limit = r.effective_ptime_limit;
}

// An array element shows its own index in place of the array's range: sim[1-100] reads
// sim[7] for element 7. The new name comes from the record's arena, released with it.
bool nameArrayElement(submitReq &bill, VN_LONG_INT jobId, vnRecordArena **arena) {
  int num, idx;
  jobId64To32(jobId, &num, &idx);
  if (!(bill.options & SUB_JOB_NAME) || idx == 0 || !bill.jobName) return true;
  const char *bracket = strchr(bill.jobName, '[');
  if (!bracket) return true;
  const size_t stem = size_t(bracket - bill.jobName);
  char index[16];
  const size_t digits = size_t(std::to_chars(index, index + sizeof index, idx).ptr - index);
  char *name = static_cast<char *>(xdrArenaAlloc_(arena, stem + digits + 3));
  if (!name) return false;
  memcpy(name, bill.jobName, stem + 1);
  memcpy(name + stem + 1, index, digits);
  memcpy(name + stem + 1 + digits, "]", 2);
  xdrArenaRelease_(*arena, bill.jobName);
  bill.jobName = name;
  return true;
}

// ---- the service query's storage

jobInfos infos;
jobInfoReq2 request2;
char *request2User = nullptr;
jobInfoEnt nextJob;

void freeInfos() {
  for (int i = 0; infos.jobs && i < infos.numjobs; i++) {
    freeJobInfoEnt(infos.jobs[i]);
    free(infos.jobs[i]);
  }
  free(infos.jobs);
  infos.jobs = nullptr;
  xdr_vnfree(xdr_jobInfos, &infos, nullptr);
  infos = jobInfos{};
}

// ---- texts

// The load index names of a load-exceeded end reason, by the value of the subreasons.
const char *const loadIndexName[] = {"R15S", "R1M", "R15M", "UT",  "PG",  "IO",   "LS",
                                     "IT",   "TMP", "SWP",  "MEM", "GPU", "UNKWN"};
constexpr int UNKNOWN_INDEX = 12;

const char *endReasonText(int low) {
  switch (low) {
  case 1:
    return "Signaled";
  case 2:
    return "Requeued";
  case 3:
    return "Rerun on configured exit code";
  case 4:
    return "Rerun on host failure";
  case 5:
    return "Requeued on checkpoint";
  case 6:
    return "Job pending time limit reached";
  default:
    return "";
  }
}

const char *endReasonActor(int high) {
  switch (high) {
  case 0x10000:
    return " by the job owner";
  case 0x20000:
    return " by the system administrator";
  case 0x30000:
    return " by the queue administrator";
  case 0x40000:
    return " by the group administrator";
  case 0x50000:
    return " by the scheduling policy";
  default:
    return "";
  }
}

// Subreason bits of an exited job, in the order they are tested.
const struct {
  int bit;
  const char *text;
} limitReasons[] = {
    {0x100, "RUNLIMIT was reached"},     {0x200, "DEADLINE was reached"},
    {0x400, "PROCESSLIMIT was reached"}, {0x800, "CPULIMIT was reached"},
    {0x1000, "MEMLIMIT was reached"},    {0x2000, "Used unallocated GPU"},
};

// The end reason text of a job, as much of it as fits in room bytes with its terminator.
void endReasonInto(char *out, size_t room, int reason, int status, int subreasons) {
  const char *parts[2] = {"", ""};
  if (reason > 0 && (status & (STAT_EXIT | STAT_DONE))) {
    parts[0] = endReasonText(reason & 0xffff);
    parts[1] = endReasonActor(reason & 0xffff0000);
  }
  if (!*parts[0] && !*parts[1] && (status & STAT_EXIT) && subreasons > 0) {
    for (const auto &l : limitReasons)
      if (subreasons & l.bit) {
        parts[0] = l.text;
        break;
      }
    if (!*parts[0] && (subreasons & 0xff)) {
      parts[0] = "Host load exceeded threshold: ";
      parts[1] = loadIndexName[std::min(subreasons, UNKNOWN_INDEX)];
    }
  }
  if (room == 0) return;
  size_t n = 0;
  for (const char *part : parts)
    for (const char *c = part; *c && n + 1 < room; c++) out[n++] = *c;
  out[n] = '\0';
}

// The non-empty tokens of a text split at "{" and "}", walked in place.
class braceTokens {
public:
  explicit braceTokens(const char *text) : p_(text) {}
  // The next token, or false at the end of the text.
  bool next(std::string_view &tok) {
    while (*p_ == '{' || *p_ == '}') p_++;
    if (!*p_) return false;
    const char *start = p_;
    p_ += strcspn(p_, "{}");
    tok = std::string_view(start, size_t(p_ - start));
    return true;
  }

private:
  const char *p_;
};

// The number that sscanf("%f") reads from the text [s, s + n), which a token's bounds
// end (or the stops of a field): strtof in place where it reads the same, a bounded copy
// for scanf otherwise. A plain decimal inside the bounds is read without the C library.
bool scanFloat(const char *s, size_t n, float *out) {
  const char *plainEnd;
  if (float plain; plainReal_(s, &plain, &plainEnd) && plainEnd <= s + n) {
    *out = plain;
    return true;
  }
  char *end;
  const float v = strtof(s, &end);
  if (end != s && end <= s + n && (end == s + n || !continuesNumber_(*end))) {
    *out = v;
    return true;
  }
  char small[64];
  std::string big;
  char *copy = small;
  if (n >= sizeof small) {
    big.assign(s, n);
    copy = big.data();
  } else {
    memcpy(small, s, n);
    small[n] = '\0';
  }
  return sscanf(copy, "%f", out) == 1;
}

// The number that atoi reads at s.
int leadingInt(const char *s) {
  long v;
  const char *end;
  if (plainLong_(s, &v, &end)) return int(v);
  return int(strtol(s, nullptr, 10));
}

} // namespace

// ---- the scheduler's job list

jobInfoHead *vnOpenJobInfoa(VN_LONG_INT jobId, const char *jobName, const char *userName,
                            const char *queueName, const char *hostName, int options) {
  if (!allocRequestBufs()) {
    vnserrno = VNSE_SYS_CALL;
    return nullptr;
  }
  closeStream();
  streamNow = vnTime_();
  streamOptions = options;
  requested.valid = false;

  if (queueName && strlen(queueName) > MAX_QUEUE) {
    vnserrno = VNSE_BAD_QUEUE;
    return nullptr;
  }
  copyText(request.queue, REQ_QUEUE_BUF, queueName);
  const char *clusterName = nullptr;
  if (!fillRequestHost(hostName, &clusterName)) return nullptr;
  if (jobName && strlen(jobName) > MAX_JOBNAME) {
    vnserrno = VNSE_BAD_JOB_NAME;
    return nullptr;
  }
  copyText(request.jobName, REQ_JOBNAME_BUF, jobName);
  if (getUser(request.auth_user, int(REQ_AUTH_BUF)) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  if (userName && strlen(userName) > MAX_USER) {
    vnserrno = VNSE_BAD_USER;
    return nullptr;
  }
  copyText(request.userName, REQ_USER_BUF, userName ? userName : request.auth_user);
  request.options = defaultOptions(options);
  if (jobId < 0) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  request.jobId = jobId;

  char *buf;
  const int len =
      encodeRequest(BATCH_JOB_INFO, &request, xdr_jobInfoReq, nullptr, JOB_REQ_SIZE, &buf);
  if (len < 0) return nullptr;
  char *reply = nullptr;
  VNHeader hdr{};
  if (options & VN_SNAPSHOT_MODE) {
    free(buf);
    streamFromFile = true;
    const char *body = nullptr;
    // The head is decoded where the reader holds it, as a reply is.
    const int cc = snapshot.open("jobs.bin") ? snapshot.next(&body, &hdr) : -1;
    if (cc < 0) {
      closeStream();
      return nullptr;
    }
    if (!schedReplyOk_(cc, nullptr, hdr)) return nullptr;
    if (decodeInPlace(body, hdr.length, &head, xdr_jobInfoHead, &hdr)) return &head;
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  int cc;
  {
    StepTimer t("callSched", 0);
    cc = callSched(clusterName, buf, len, &reply, &hdr, &streamFd, nullptr, nullptr);
  }
  free(buf);
  return takeReply(cc, reply, &hdr, &head, xdr_jobInfoHead) ? &head : nullptr;
}

int vnOpenJobInfo(VN_LONG_INT jobId, const char *jobName, const char *userName,
                  const char *queueName, const char *hostName, int options) {
  jobInfoHead *h = vnOpenJobInfoa(jobId, jobName, userName, queueName, hostName, options);
  return h ? h->numJobs : -1;
}

jobInfoEnt *vnReadJobInfo(int *more) {
  char *msg = nullptr;
  const char *body = nullptr;
  VNHeader hdr{};
  int cc;
  if (streamFromFile && snapshot.isOpen()) {
    cc = snapshot.next(&body, &hdr);
    // A record without a body ends the file's stream as the end message ends a channel's.
    if (cc == 0) cc = -1;
  } else if (streamFromFile || streamFd < 0) {
    cc = -1;
  } else {
    StepTimer t("readNextPacket", 0);
    cc = readNextPacket(&msg, _vnRecvTimeout, &hdr, streamFd);
    body = msg;
  }
  if (cc < 0) {
    free(msg);
    dropStreamAfterRead(vnserrno);
    vnserrno = VNSE_EOF;
    return nullptr;
  }
  if (!allocReadBufs()) {
    free(msg);
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  clearPreviousJob();
  bool ok;
  {
    StepTimer t("xdr_jobInfoReply", 1);
    ok = decodeInPlace(body, hdr.length, &readReply, xdr_jobInfoReply, &hdr);
  }
  free(msg);
  if (!ok) {
    // What the failed decode left (hosts among it) is released now rather than forgotten.
    clearPreviousJob();
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (!nameArrayElement(readBill, readReply.jobId, &readReply.arena)) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  fillJob(readJob, readReply);
  fillRequested(readJob);
  const time_t from = readJob.startTime > 0 ? readJob.startTime
                      : readJob.endTime > 0 ? readJob.endTime
                                            : streamNow;
  readJob.pend_time = int(from - readJob.submitTime);
  if (more) *more = hdr.reserved;
  return &readJob;
}

void vnCloseJobInfo() {
  closeStream();
}

// ---- the job information service's job list

jobInfos *vnJobInfos(int njobids, VN_LONG_INT *jobIds, const char *jobName, const char *userName,
                     const char *queueName, const char *hostName, const char *projectName,
                     int options) {
  freeInfos();
  closeStream();
  free(request2User);
  request2User = nullptr;
  char me[REQ_AUTH_BUF];
  if (getUser(me, sizeof me) != 0 || !(request2User = strdup(me))) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  static char empty[] = "";
  auto text = [](const char *s) { return s ? const_cast<char *>(s) : empty; };
  request2 = jobInfoReq2{};
  request2.jobName = text(jobName);
  request2.queue = text(queueName);
  request2.host = text(hostName);
  request2.projectName = text(projectName);
  request2.auth_user = request2User;
  request2.userName = userName ? const_cast<char *>(userName) : request2User;
  if (njobids > 0 && jobIds) {
    request2.njobids = njobids;
    request2.jobIds = jobIds;
  }
  request2.options = defaultOptions(options);
  for (int i = 0; i < request2.njobids; i++)
    if (request2.jobIds[i] < 0) {
      vnserrno = VNSE_BAD_ARG;
      return nullptr;
    }
  // The service takes the requester from the credential, never from the record's names.
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) return nullptr;
  char *buf;
  const int len =
      encodeRequest(BATCH_JOB_INFO, &request2, xdr_jobInfoReq2, &auth, JOBS_REQ_SIZE, &buf);
  if (len < 0) return nullptr;
  char *reply = nullptr;
  VNHeader hdr{};
  int cc;
  {
    StepTimer t("callService", 0);
    cc = callService(nullptr, buf, len, &reply, &hdr, &streamFd, nullptr, nullptr);
  }
  free(buf);
  if (!takeReply(cc, reply, &hdr, &infos, xdr_jobInfos)) {
    // Only a decode that failed halfway leaves anything here (the list was cleared above).
    xdr_vnfree(xdr_jobInfos, &infos, nullptr);
    infos = jobInfos{};
    return nullptr;
  }
  if (infos.numjobs <= 0) {
    vnserrno = VNSE_NO_JOB;
    return nullptr;
  }
  return &infos;
}

jobInfoEnt *vnNextJob(int *more) {
  vnserrno = VNSE_NO_ERROR;
  freeJobInfoEnt(&nextJob);
  char *msg = nullptr;
  VNHeader hdr{};
  int cc;
  const char *body = nullptr;
  if (streamFromFile) {
    // A snapshot stream is a file, never a channel of the request layer.
    cc = snapshot.next(&body, &hdr);
    if (cc == 0) {
      cc = -1;
      vnserrno = VNSE_EOF;
    }
  } else {
    StepTimer t("readNextPacket", 0);
    cc = readNextPacket(&msg, _vnRecvTimeout, &hdr, streamFd);
    body = msg;
  }
  if (cc < 0) {
    free(msg);
    const int err = vnserrno;
    dropStreamAfterRead(err);
    vnserrno = err;
    return nullptr;
  }
  const bool ok = decodeInPlace(body, hdr.length, &nextJob, xdr_jobInfoEnt, &hdr);
  free(msg);
  if (!ok) {
    // The failed decode released what it took.
    nextJob = jobInfoEnt{};
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (more) *more = hdr.reserved;
  return &nextJob;
}

// ---- forcing a job to run

int vnRunJob(runJobRequest *req) {
  if (!req || req->numHosts == 0 || !req->hostname || req->jobId < 0 ||
      (req->options != 0 && !(req->options & RUN_OPT_BITS))) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  if (req->options == 0) req->options = 1;
  vnAuth auth;
  if (getAuthTokens(&auth, nullptr) == -1) {
    vnserrno = VNSE_LIB_INTERNAL;
    return -1;
  }
  char *buf;
  const int len = encodeRequest(BATCH_JOB_FORCE, req, xdr_runJobReq, &auth, RUN_REQ_SIZE, &buf);
  if (len < 0) return -1;
  char *reply = nullptr;
  VNHeader hdr{};
  const int cc = callSched(nullptr, buf, len, &reply, &hdr, nullptr, nullptr, nullptr);
  free(buf);
  free(reply);
  if (cc < 0) return -1;
  vnserrno = hdr.opCode;
  return vnserrno == VNSE_NO_ERROR ? 0 : -1;
}

// ---- job id texts

namespace {

// The job number alone, or with its array index in brackets or behind a dot, into text.
char *jobIdText(char (&text)[32], VN_LONG_INT jobId, bool brackets) {
  int num, idx;
  jobId64To32(jobId, &num, &idx);
  if (idx == 0)
    snprintf(text, sizeof text, "%d", num);
  else if (brackets)
    snprintf(text, sizeof text, "%d[%d]", num, idx);
  else
    snprintf(text, sizeof text, "%d.%d", num, idx);
  return text;
}

} // namespace

char *vnJobId2Str(VN_LONG_INT jobId) {
  static char text[32];
  return jobIdText(text, jobId, true);
}

char *vnJobId2Str2(VN_LONG_INT jobId) {
  static char text[32];
  return jobIdText(text, jobId, false);
}

char *vnJobIdInStr(VN_LONG_INT jobId) {
  static char text[32];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(jobId));
  return text;
}

char *vnJobId2CName(VN_LONG_INT jobId) {
  static char text[48];
  snprintf(text, sizeof text, "VNJOB.%s", vnJobId2Str2(jobId));
  return text;
}

// ---- end reasons

char *vnJobEndReason(int reason, int status) {
  return jobEndReason(reason, status, 0);
}

char *jobEndReason(int reason, int status, int subreasons) {
  static char text[VN_END_REASON_LEN + 1];
  endReasonInto(text, sizeof text, reason, status, subreasons);
  return text;
}

// ---- requested GPUs and memory

float calcReqGPUs(const char *req) {
  if (!req || !*req) return 0;
  float sum = 0;
  int count = 1;
  braceTokens toks(req);
  for (std::string_view tok; toks.next(tok);) {
    if (isdigit(static_cast<unsigned char>(tok[0]))) {
      // "2,4" counts 4 (as sscanf "%d,%d" reads it), anything else the leading number.
      count = leadingInt(tok.data());
      if (tok.find(',') != std::string_view::npos) {
        char *end;
        strtol(tok.data(), &end, 10);
        char *second;
        const long n = *end == ',' ? strtol(end + 1, &second, 10) : 0;
        if (*end == ',' && second != end + 1) count = int(n);
      }
      continue;
    }
    const size_t gpu = tok.find("gpu");
    if (gpu == std::string_view::npos) continue;
    const size_t eq = tok.find('=', gpu);
    if (eq == std::string_view::npos) continue;
    const std::string_view value = tok.substr(eq + 1);
    float n = 0;
    if (scanFloat(value.data(), std::min(value.size(), value.find_first_of(":,]")), &n))
      sum += float(count) * n;
  }
  return std::round(sum * 16.0f) / 16.0f;
}

float jobReqMemGB(const char *resreq) {
  if (!resreq || !strstr(resreq, "mem=")) return 0;
  float gb = 0;
  braceTokens toks(resreq);
  // Tokens pair up: a count, then the requirement it multiplies.
  for (std::string_view countTok, req; toks.next(countTok) && toks.next(req);) {
    const int count = leadingInt(countTok.data());
    const size_t rusage = req.find("rusage[");
    const size_t mem = rusage == std::string_view::npos ? rusage : req.find("mem=", rusage);
    float mb = 0;
    if (mem != std::string_view::npos && scanFloat(req.data() + mem + 4, req.size() - mem - 4, &mb))
      gb += float(count) * mb / 1024.0f;
  }
  return gb;
}

// ---- the snapshot file's age

time_t estreamJobTime() {
  // The same trust as reading it: a planted file in the shared directory has no age.
  const int fd = openSnapshot_("jobs.bin");
  if (fd < 0) return 0;
  struct stat st;
  const int cc = fstat(fd, &st);
  close(fd);
  return cc == 0 ? st.st_mtime : 0;
}

// ---- releasing job records

void freeSubmit(submit *s) {
  if (!s) return;
  for (char **p :
       {&s->jobName,     &s->queue,      &s->resReq,          &s->hostSpec,    &s->dependCond,
        &s->inFile,      &s->outFile,    &s->errFile,         &s->command,     &s->newCommand,
        &s->chkpntDir,   &s->preExecCmd, &s->mailUser,        &s->projectName, &s->loginShell,
        &s->userGroup,   &s->job_group,  &s->job_description, &s->cwd,         &s->app,
        &s->elNotifyCmd, &s->rerunExit,  &s->postExecCmd}) {
    free(*p);
    *p = nullptr;
  }
  for (int i = 0; s->askedHosts && i < s->numAskedHosts; i++) free(s->askedHosts[i]);
  free(s->askedHosts);
  s->askedHosts = nullptr;
  s->numAskedHosts = 0;
  free(s->xf);
  s->xf = nullptr;
  s->nxf = 0;
}

void freeJobInfoEnt(jobInfoEnt *j) {
  if (!j) return;
  // A reason table is the record's only while it has reasons.
  if (j->numReasons <= 0) j->reasonTb = nullptr;
  // Not on the wire, so never the arena's unless a caller took it from there.
  xdrArenaRelease_(j->arena, j->userGroup);
  free(j->array);
  freeJobInfoEntIn_(j);
  *j = jobInfoEnt{};
}
