// Codecs of the job queries and their reply heads, the job records of the scheduler and
// of the job information service, and the task records inside them.
#include "lib.h"
#include "libs.xdr.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr u_int WIRE_INT = 4;
constexpr u_int WIRE_STRING = 4;
constexpr u_int WIRE_JOB_ID = 8;
constexpr u_int WIRE_THRESHOLD = 8; // a loadSched and a loadStop float
// The fewest bytes of a task: eleven ints and times, five strings, the shortest usage
// and the 19 doubles of the general usage.
constexpr u_int WIRE_TASK = 11 * 4 + 5 * WIRE_STRING + 6 * 4 + 19 * 8;
constexpr u_int WIRE_RESS = 3 * 4 + 3 * WIRE_STRING;
constexpr u_int HOST_BUF = VN_SUB_HOST_LEN + 1;

// The versions from which the fields of a job record travel.
constexpr unsigned VER_AVG_RUSAGE_OLD = 20; // exactly this one, and every one above 40
constexpr unsigned VER_AVG_RUSAGE = 40;
constexpr unsigned VER_AUTH_USER_ABSENT = 33;
constexpr unsigned VER_TASKS = 79;
constexpr unsigned VER_MSG = 89;
constexpr unsigned VER_GPU = 9210;
constexpr unsigned VER_RUNLIMIT = 9211;
constexpr unsigned VER_CPU_UT = 9220;
constexpr unsigned VER_COMBINED = 9230;
constexpr unsigned VER_REQ_GPUS = 10250;
constexpr unsigned VER_PTIME = 10252;

bool_t ints(XDR *xdrs, std::initializer_list<int *> fields) {
  for (int *f : fields)
    if (!xdrInt_(xdrs, f)) return FALSE;
  return TRUE;
}

bool_t codeIntArray(XDR *xdrs, int *array, int n) {
  for (int i = 0; i < n; i++)
    if (!xdrInt_(xdrs, &array[i])) return FALSE;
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

bool avgRusageTravels(unsigned version) {
  return version == VER_AVG_RUSAGE_OLD || version > VER_AVG_RUSAGE;
}

// A count that encoding checks, and decoding checks against the message: its items, of at
// least each bytes, must fit.
bool_t codeCount(XDR *xdrs, int *n, u_int each) {
  if (xdrs->x_op == XDR_DECODE) return xdrCount_(xdrs, n, each);
  return *n >= 0 && xdrInt_(xdrs, n);
}

// Encoding host names of at most 64 characters.
bool_t encodeHostBufs(XDR *xdrs, int count, char **hosts) {
  if (count > 0 && !hosts) return FALSE;
  for (int i = 0; i < count; i++)
    if (!xdrStrEncode_(xdrs, hosts[i], VN_SUB_HOST_LEN)) return FALSE;
  return TRUE;
}

void releaseHostBufs(int *count, char ***hosts, const xdrArenaReleaser_ &drop) {
  for (int i = 0; *hosts && i < *count; i++) drop((*hosts)[i]);
  drop(*hosts);
  *count = 0;
}
void releaseHostBufs(int *count, char ***hosts, const vnRecordArena *arena = nullptr) {
  releaseHostBufs(count, hosts, xdrArenaReleaser_(arena));
}

// A usage's arrays are never the arena's; most usages of a record have none.
void releaseUsage(jRusage &jru) {
  if (jru.pidInfo || jru.pgid || jru.containers || jru.pidHostExt)
    freeJUsage(&jru);
  else
    jru.npids = jru.npgids = jru.ncontainers = jru.nHosts = 0;
}

void releaseTasks(int *count, taskInfo ***tasks, const xdrArenaReleaser_ &drop) {
  for (int i = 0; *tasks && i < *count; i++) {
    taskInfo *&t = (*tasks)[i];
    if (!t) continue;
    drop(t->tUUID, t->command, t->componentName, t->execHost, t->statusReason);
    releaseUsage(t->taskRusage);
    drop(t);
  }
  drop(*tasks);
  *count = 0;
}

void releaseRessUsages(int *count, jRessUsage ***list, const xdrArenaReleaser_ &drop) {
  for (int i = 0; *list && i < *count; i++) {
    jRessUsage *&u = (*list)[i];
    if (!u) continue;
    drop(u->host, u->device, u->resource);
    drop(u);
  }
  drop(*list);
  *count = 0;
}

bool_t encodeTasks(XDR *xdrs, int *count, taskInfo **tasks, VNHeader *hdr) {
  if (!codeCount(xdrs, count, WIRE_TASK) || (*count > 0 && !tasks)) return FALSE;
  for (int i = 0; i < *count; i++)
    if (!tasks[i] || !xdr_taskInfo(xdrs, tasks[i], hdr)) return FALSE;
  return TRUE;
}

bool_t encodeRessUsages(XDR *xdrs, int *count, jRessUsage **list) {
  if (!codeCount(xdrs, count, WIRE_RESS) || (*count > 0 && !list)) return FALSE;
  for (int i = 0; i < *count; i++) {
    jRessUsage *u = list[i];
    if (!u || !ints(xdrs, {&u->index, &u->taskno}) || !xdrFloat_(xdrs, &u->value) ||
        !strs(xdrs, {&u->host, &u->device, &u->resource}))
      return FALSE;
  }
  return TRUE;
}

// The message of a job, which follows its time only when the time is set.
bool_t encodeMsg(XDR *xdrs, time_t *msgTime, char **msg) {
  return xdr_time_t(xdrs, msgTime) && (*msgTime <= 0 || xdr_var_string(xdrs, msg));
}

// ---- decoder storage of the scheduler's job records ---------------------------------

float *loadSchedStore;
float *loadStopStore;
int loadCapacity;
int *reasonStore;
int reasonCapacity;

bool_t growReasons(int n) {
  if (n <= reasonCapacity) return TRUE;
  free(reasonStore);
  reasonCapacity = 0;
  reasonStore = static_cast<int *>(calloc(size_t(n), sizeof(int)));
  if (!reasonStore) return FALSE;
  reasonCapacity = n;
  return TRUE;
}

// The thresholds of n load indexes from their words, a loadSched and a loadStop each.
inline void readThresholds(const unsigned char *w, int n, float *loadSched, float *loadStop) {
#pragma GCC unroll 4
  for (int i = 0; i < n; i++, w += WIRE_THRESHOLD) {
    xdrFromWord_(loadSched[i], xdrWord_(w));
    xdrFromWord_(loadStop[i], xdrWord_(w + 4));
  }
}

// Encoding the thresholds, one pair per load index.
bool_t encodeThresholds(XDR *xdrs, int n, float *loadSched, float *loadStop) {
  if (n > 0 && (!loadSched || !loadStop)) return FALSE;
  for (int i = 0; i < n; i++)
    if (!xdrFloat_(xdrs, &loadSched[i]) || !xdrFloat_(xdrs, &loadStop[i])) return FALSE;
  return TRUE;
}

bool_t encodeReasons(XDR *xdrs, int n, int *reasonTb) {
  return (n == 0 || reasonTb) && codeIntArray(xdrs, reasonTb, n);
}

// ---- decoding the job records through a cursor ---------------------------------------
//
// jobwatchd and the REST job listing decode thousands of these records per query: their
// fields are read through the toolkit's cursor (in place from a memory stream). With an
// arena (the scheduler's record) the strings and small records come from it; without one
// (the job information service's record, a task alone) each is an allocation of its own.

// Where the decoders below take a record's texts and small records: a segment's cursor
// over the record's arena (null for allocations of their own).
[[gnu::always_inline]] inline void *takeFrom(xdrArenaCursor_ *arena, size_t n) {
  return arena->alloc(n);
}
// The arena as a release asks it what it holds.
inline const vnRecordArena *heldBy(xdrArenaCursor_ *arena) {
  return arena->arena();
}

// n bytes from the arena, or of their own zeroed. In line: the records' sizes are
// constants, so the zeroing is a few stores rather than a call.
template <class A> [[gnu::always_inline]] inline void *allocIn(A arena, size_t n) {
  if (!arena) return calloc(1, n);
  void *p = takeFrom(arena, n);
  if (p) memset(p, 0, n);
  return p;
}

// A count whose items, of at least each bytes, must fit in what is left.
template <class In> bool readCount(In &in, int &n, u_int each) {
  return in.word(n) && in.fits(n, each);
}

// The pointers to n zeroed records; a failure leaves those allocated.
template <class T, class In, class A>
bool allocRecordsIn(In &in, T ***list, int n, u_int each, A arena) {
  static_assert(alignof(T) <= 8);
  if (!in.fits(n, each)) return false;
  *list = nullptr;
  if (n == 0) return true;
  if (!(*list = static_cast<T **>(allocIn(arena, size_t(n) * sizeof(T *))))) return false;
  for (int i = 0; i < n; i++)
    if (!((*list)[i] = static_cast<T *>(allocIn(arena, sizeof(T))))) return false;
  return true;
}

// Host names of at most 64 characters, each in a buffer of 65 bytes; a failure releases
// them all and leaves no hosts.
template <class In, class A> bool readHostBufs(In &in, int *count, char ***hosts, A arena) {
  *hosts = nullptr;
  const int n = *count;
  char **list = nullptr;
  // Each pointer is set before anything reads it: the arena's list is not cleared first.
  if (!in.fits(n, WIRE_STRING) ||
      (n > 0 && !(list = static_cast<char **>(arena ? takeFrom(arena, size_t(n) * sizeof(char *))
                                                    : calloc(size_t(n), sizeof(char *)))))) {
    *count = 0;
    return false;
  }
  for (int i = 0; i < n; i++) {
    if (!(list[i] = static_cast<char *>(arena ? takeFrom(arena, HOST_BUF) : malloc(HOST_BUF))) ||
        !xdrInBuf_(in, list[i], HOST_BUF)) {
      int held = i + 1;
      releaseHostBufs(&held, &list, heldBy(arena));
      *count = 0;
      return false;
    }
  }
  *hosts = list;
  return true;
}

template <class In, class A> bool readRessUsages(In &in, int *count, jRessUsage ***list, A arena) {
  if (!readCount(in, *count, WIRE_RESS)) return false;
  *list = nullptr;
  if (!allocRecordsIn(in, list, *count, WIRE_RESS, arena)) return false;
  for (int i = 0; i < *count; i++) {
    jRessUsage *u = (*list)[i];
    if (!u || !xdrInWords_(in, u->index, u->taskno, u->value) || !xdrInStr_(in, &u->host, arena) ||
        !xdrInStr_(in, &u->device, arena) || !xdrInStr_(in, &u->resource, arena))
      return false;
  }
  return true;
}

// A task: its own fields, its job usage and its general usage.
template <class In, class A> bool readTask(In &in, taskInfo *task, unsigned version, A arena) {
  int jobNum = 0, arrayIdx = 0;
  if (!xdrInWords_(in, jobNum, task->tSeqNo, task->pid, task->tid) ||
      !xdrInStr_(in, &task->command, arena) || !xdrInStr_(in, &task->componentName, arena) ||
      !xdrInStr_(in, &task->tUUID, arena) || !in.word(task->status) ||
      !xdrInStr_(in, &task->execHost, arena) || !xdrReadJRusage_(in, task->taskRusage, version) ||
      !xdrInWords_(in, task->exitStatus, task->exitCode) ||
      !xdrInStr_(in, &task->statusReason, arena) || !xdrReadVnRusage_(in, task->vnRusage) ||
      !xdrInWords_(in, task->startTime, task->endTime, task->lastUpdateTime, arrayIdx))
    return false;
  jobId32To64(&task->jobId, jobNum, arrayIdx);
  return true;
}

template <class In, class A>
bool readTasks(In &in, int *count, taskInfo ***tasks, unsigned version, A arena) {
  *tasks = nullptr;
  if (!readCount(in, *count, WIRE_TASK) || !allocRecordsIn(in, tasks, *count, WIRE_TASK, arena))
    return false;
  for (int i = 0; i < *count; i++)
    if (!(*tasks)[i] || !readTask(in, (*tasks)[i], version, arena)) return false;
  return true;
}

// The job's average usage, or a cleared one when the peer is too old to send it.
template <class In> bool readAvgRusage(In &in, jRusage &avg, unsigned version) {
  if (avgRusageTravels(version)) return xdrReadJRusage_(in, avg, version);
  memset(&avg, 0, sizeof avg);
  return true;
}

// The execution fields that follow the submission, laid out alike in the scheduler's job
// record and in the job information service's; the job id is made whole from its array
// index last.
template <class In, class Job, class A>
bool readExecution(In &in, Job *job, unsigned version, int jobNum, A arena) {
  if (!xdrInWords_(in, job->exitStatus, job->execUid) || !xdrInStr_(in, &job->execHome, arena) ||
      !xdrInStr_(in, &job->execCwd, arena) || !xdrInStr_(in, &job->execUsername, arena)) {
    release({&job->execHome, &job->execCwd, &job->execUsername}, heldBy(arena));
    return false;
  }
  int arrayIdx = 0;
  if (!xdrInWords_(in, job->reserveTime, job->jobPid, job->jRusageUpdateTime) ||
      !xdrReadJRusage_(in, job->runRusage, version) ||
      !readAvgRusage(in, job->avgRusage, version) ||
      !xdrInWords_(in, job->predictedStartTime, job->port, job->jobPriority, arrayIdx))
    return false;
  jobId32To64(&job->jobId, jobNum, arrayIdx);
  return true;
}

// ---- the job query head's storage ----------------------------------------------------

VN_LONG_INT *headIds;
int headIdCapacity;
char **headHosts;
int headHostCapacity;

} // namespace

// ---- job queries -------------------------------------------------------------------

bool_t xdr_jobInfoReq(XDR *xdrs, jobInfoReq *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    release({&req->userName, &req->jobName, &req->queue, &req->host, &req->auth_user});
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_jobInfoReq, req, hdr);
  xdrJobId_ id(xdrs, &req->jobId);
  if (!xdr_var_string(xdrs, &req->userName)) return FALSE;
  if (xdrVersion_(hdr) == VER_AUTH_USER_ABSENT) {
    // An old peer names no authenticated user; the request gets none rather than a
    // privileged one, and whoever serves it relies on the connection's own identity.
    if (xdrs->x_op == XDR_DECODE && !(req->auth_user = strdup(""))) return FALSE;
  } else if (!xdr_var_string(xdrs, &req->auth_user)) {
    return FALSE;
  }
  return id.num() && xdrInt_(xdrs, &req->options) &&
         strs(xdrs, {&req->queue, &req->host, &req->jobName}) && id.idx();
}

bool_t xdr_jobInfoReq2(XDR *xdrs, jobInfoReq2 *req, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    release({&req->userName, &req->projectName, &req->jobName, &req->queue, &req->host,
             &req->auth_user});
    free(req->jobIds);
    req->jobIds = nullptr;
    req->njobids = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_jobInfoReq2, req, hdr);
  if (!strs(xdrs, {&req->auth_user, &req->userName, &req->projectName, &req->jobName, &req->queue,
                   &req->host}))
    return FALSE;
  int n = req->njobids;
  if (!codeCount(xdrs, &n, WIRE_JOB_ID) || !xdrInt_(xdrs, &req->options)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (!xdrAllocArray_(xdrs, &req->jobIds, n, WIRE_JOB_ID)) return FALSE;
    req->njobids = n;
  } else if (n > 0 && !req->jobIds) {
    return FALSE;
  }
  for (int i = 0; i < n; i++)
    if (!xdr_jobID(xdrs, &req->jobIds[i], hdr)) return FALSE;
  return TRUE;
}

bool_t xdr_jobInfoHead(XDR *xdrs, jobInfoHead *head, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (head->numJobs < 0 || head->numHosts < 0 || (head->numJobs > 0 && !head->jobIds) ||
        (head->numHosts > 0 && !head->hostNames) || !xdrInt_(xdrs, &head->numJobs) ||
        !xdrInt_(xdrs, &head->numHosts))
      return FALSE;
    for (int i = 0; i < head->numJobs; i++) {
      int num, idx;
      jobId64To32(head->jobIds[i], &num, &idx);
      if (!xdrInt_(xdrs, &num)) return FALSE;
    }
    for (int i = 0; i < head->numHosts; i++)
      if (!xdrStrEncode_(xdrs, head->hostNames[i], VN_SUB_HOST_LEN)) return FALSE;
    for (int i = 0; i < head->numJobs; i++) {
      int num, idx;
      jobId64To32(head->jobIds[i], &num, &idx);
      if (!xdrInt_(xdrs, &idx)) return FALSE;
    }
    return TRUE;
  }
  int numJobs, numHosts;
  if (!xdrInt_(xdrs, &numJobs) || !xdrInt_(xdrs, &numHosts)) return FALSE;
  // Both lists must fit in what is left before anything is reserved for them.
  if (numJobs < 0 || numHosts < 0 ||
      uint64_t(numJobs) * WIRE_JOB_ID + uint64_t(numHosts) * WIRE_STRING > xdrLeft_(xdrs))
    return FALSE;
  // Until the arrays exist the head announces nothing.
  head->numJobs = head->numHosts = 0;
  head->jobIds = nullptr;
  head->hostNames = nullptr;
  int *nums = nullptr;
  xdrUndo_ scratch([&nums] { free(nums); });
  if (numJobs > 0) {
    // One block holds the job numbers and then the array indexes.
    nums = static_cast<int *>(calloc(size_t(numJobs) * 2, sizeof(int)));
    if (!nums) {
      vnserrno = VNSE_NO_MEM;
      return FALSE;
    }
  }
  if (numJobs > headIdCapacity) {
    free(headIds);
    headIdCapacity = 0;
    if (!(headIds = static_cast<VN_LONG_INT *>(calloc(size_t(numJobs), sizeof *headIds)))) {
      vnserrno = VNSE_NO_MEM;
      return FALSE;
    }
    headIdCapacity = numJobs;
  }
  if (numHosts > headHostCapacity) {
    freeStrings_(headHosts, headHostCapacity);
    headHostCapacity = 0;
    if (!(headHosts = static_cast<char **>(calloc(size_t(numHosts), sizeof *headHosts)))) {
      vnserrno = VNSE_NO_MEM;
      return FALSE;
    }
    for (int i = 0; i < numHosts; i++) {
      if (!(headHosts[i] = static_cast<char *>(calloc(HOST_BUF, 1)))) {
        vnserrno = VNSE_NO_MEM;
        return FALSE;
      }
      headHostCapacity = i + 1;
    }
  }
  head->numJobs = numJobs;
  head->numHosts = numHosts;
  head->jobIds = headIds;
  head->hostNames = headHosts;
  int *idxs = nums + numJobs;
  for (int i = 0; i < numJobs; i++)
    if (!xdrInt_(xdrs, &nums[i])) return FALSE;
  for (int i = 0; i < numHosts; i++)
    if (!xdr_stringBuf_(xdrs, headHosts[i], HOST_BUF)) return FALSE;
  for (int i = 0; i < numJobs; i++) {
    if (!xdrInt_(xdrs, &idxs[i])) return FALSE;
    jobId32To64(&headIds[i], nums[i], idxs[i]);
  }
  return TRUE;
}

bool_t xdr_jobInfos(XDR *xdrs, jobInfos *head, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeStrings_(head->hostNames, head->numHosts);
    head->hostNames = nullptr;
    head->numHosts = 0;
    return TRUE;
  }
  xdrReleaseHeld_(xdrs, xdr_jobInfos, head, hdr);
  if (!xdrInt_(xdrs, &head->numjobs)) return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    if (head->numHosts < 0 || (head->numHosts > 0 && !head->hostNames) ||
        !xdrInt_(xdrs, &head->numHosts))
      return FALSE;
    for (int i = 0; i < head->numHosts; i++)
      if (!xdr_var_string(xdrs, &head->hostNames[i])) return FALSE;
    return TRUE;
  }
  int n;
  if (xdrLeft_(xdrs) < WIRE_INT || !xdrInt_(xdrs, &n)) {
    // A head that ends after the job count has no host names.
    head->numHosts = 0;
    return TRUE;
  }
  char **names;
  if (!xdrAllocArray_(xdrs, &names, n, WIRE_STRING)) return FALSE;
  head->hostNames = names;
  for (int i = 0; i < n; i++) {
    if (!xdrStrCopy_(xdrs, &names[i], UINT_MAX)) {
      head->numHosts = i;
      return FALSE;
    }
  }
  head->numHosts = n;
  return TRUE;
}

// ---- tasks -----------------------------------------------------------------------------

bool_t xdr_taskInfo(XDR *xdrs, taskInfo *task, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    release(
        {&task->command, &task->componentName, &task->tUUID, &task->execHost, &task->statusReason});
    freeJUsage(&task->taskRusage);
    return TRUE;
  }
  const unsigned version = xdrVersion_(hdr);
  if (xdrs->x_op == XDR_DECODE)
    return xdrDecodeWith_(xdrs, [task, version](auto &in) {
      return readTask(in, task, version, static_cast<vnRecordArena **>(nullptr));
    });
  xdrJobId_ id(xdrs, &task->jobId);
  return id.num() && ints(xdrs, {&task->tSeqNo, &task->pid, &task->tid}) &&
         strs(xdrs, {&task->command, &task->componentName, &task->tUUID}) &&
         xdrInt_(xdrs, &task->status) && xdr_var_string(xdrs, &task->execHost) &&
         xdr_jRusage(xdrs, &task->taskRusage, hdr) &&
         ints(xdrs, {&task->exitStatus, &task->exitCode}) &&
         xdr_var_string(xdrs, &task->statusReason) && xdr_vnRusage(xdrs, &task->vnRusage, hdr) &&
         xdr_time_t(xdrs, &task->startTime) && xdr_time_t(xdrs, &task->endTime) &&
         xdr_time_t(xdrs, &task->lastUpdateTime) && id.idx();
}

// ---- the record arena -------------------------------------------------------------------

namespace {

// One block holds the strings and small records of a usual job record; with the
// allocator's own header it takes 4 KB, under what a record with hostile counts may take.
constexpr size_t ARENA_BLOCK = 4096 - 16;
constexpr size_t ARENA_ROOM = ARENA_BLOCK - sizeof(vnRecordArena);

unsigned char *arenaBytes(vnRecordArena *block) {
  return reinterpret_cast<unsigned char *>(block + 1);
}

// The last block of the usual size released on this thread, which the next record takes:
// a reader of thousands of records allocates none after the first.
thread_local vnRecordArena *spareBlock;

// The spare block goes with its thread.
struct SpareRelease {
  ~SpareRelease() {
    free(spareBlock);
    spareBlock = nullptr;
  }
};

void keepSpare(vnRecordArena *block) {
  thread_local SpareRelease release;
  (void)release;
  spareBlock = block;
}

} // namespace

void *xdrArenaGrow_(vnRecordArena **arena, size_t n) {
  vnRecordArena *head = *arena;
  const size_t size = std::max(ARENA_ROOM, n);
  vnRecordArena *block = nullptr;
  if (size == ARENA_ROOM && spareBlock)
    std::swap(block, spareBlock);
  else if (!(block = static_cast<vnRecordArena *>(malloc(sizeof(vnRecordArena) + size))))
    return nullptr;
  block->size = size;
  block->used = n;
  if (head && n > ARENA_ROOM / 2) {
    // A large string has a block of its own behind the head, which keeps its room.
    block->next = head->next;
    head->next = block;
  } else {
    block->next = head;
    *arena = block;
  }
  return arenaBytes(block);
}

void xdrArenaFree_(vnRecordArena **arena) {
  for (vnRecordArena *b = *arena; b;) {
    vnRecordArena *next = b->next;
    if (b->size == ARENA_ROOM && !spareBlock)
      keepSpare(b);
    else
      free(b);
    b = next;
  }
  *arena = nullptr;
}

// ---- the scheduler's job record ---------------------------------------------------------

void freeJobInfoReply_(jobInfoReply *job) {
  const vnRecordArena *arena = job->arena;
  const xdrArenaReleaser_ drop(arena);
  releaseHostBufs(&job->numToHosts, &job->toHosts, drop);
  releaseTasks(&job->numTaskInfo, &job->taskInfos, drop);
  releaseRessUsages(&job->numRessUsage, &job->ressUsages, drop);
  drop(job->execHome, job->execCwd, job->execUsername, job->parentGroup, job->jName,
       job->allocation, job->unscheduled, job->msg, job->combined_resreq);
  releaseUsage(job->runRusage);
  releaseUsage(job->avgRusage);
  if (job->jobBill) releaseSubmitReqIn_(job->jobBill, arena);
  xdrArenaFree_(&job->arena);
}

bool_t xdr_jgrpInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  submitReq *bill = job->jobBill;
  if (!bill || !job->userName) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    job->userName[0] = '\0';
    release({&bill->dependCond, &bill->jobName}, job->arena);
    job->toHosts = nullptr;
  }
  xdrJobId_ id(xdrs, &job->jobId);
  if (!id.num() || !ints(xdrs, {&job->status, &job->reasons, &job->subreasons}) ||
      !xdr_time_t(xdrs, &job->startTime) || !xdr_time_t(xdrs, &job->predictedStartTime) ||
      !xdr_time_t(xdrs, &job->endTime) || !xdrFloat_(xdrs, &job->cpuTime) ||
      !ints(xdrs, {&job->numToHosts, &job->userId}) ||
      !xdr_stringBuf_(xdrs, job->userName, VN_JOB_USER_LEN + 1))
    return FALSE;
  if (!xdr_var_string(xdrs, &bill->dependCond) || !xdr_time_t(xdrs, &bill->submitTime) ||
      !xdr_var_string(xdrs, &bill->jobName)) {
    if (xdrs->x_op == XDR_DECODE) release({&bill->dependCond, &bill->jobName}, job->arena);
    return FALSE;
  }
  return id.idx();
}

namespace {

// A segment of a job record decoded as xdrDecodeWith_ decodes it, a memory stream's with
// everything the decode calls in line: its cursor then stays in registers while the texts
// and small records are stored (a reader out of line holds it in memory, to be read back
// after every text's bytes).
template <class F> [[gnu::flatten]] bool segmentInMemory(XDR *xdrs, F &decode) {
  xdrMemIn_ in(xdrs);
  return decode(in);
}
template <class F> bool_t decodeSegment(XDR *xdrs, F &&decode) {
  if (xdrIsMem_(xdrs)) return segmentInMemory(xdrs, decode) ? TRUE : FALSE;
  return xdrDecodeWith_(xdrs, decode);
}

// The decode of xdr_jobInfoReply, its strings and small records from the record's arena.
bool_t readJobInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr) {
  vnRecordArena **arena = &job->arena;
  job->loadSched = loadSchedStore;
  job->loadStop = loadStopStore;
  job->reasonTb = reasonStore;
  if (!decodeSegment(xdrs, [job, records = arena](auto &in) {
        xdrArenaCursor_ cursor(records);
        xdrArenaCursor_ *const arena = &cursor;
        return in.word(job->jType) && xdrInStr_(in, &job->parentGroup, arena) &&
               xdrInStr_(in, &job->jName, arena) && in.words(job->counter, NUM_JGRP_COUNTERS);
      }))
    return FALSE;
  if (job->jType == JGRP_NODE_GROUP) return xdr_jgrpInfoReply(xdrs, job, hdr);

  if (!job->jobBill || !job->userName) return FALSE;
  job->userName[0] = '\0';
  int jobNum = 0;
  if (!decodeSegment(xdrs, [job, records = arena, &jobNum](auto &in) {
        xdrArenaCursor_ cursor(records);
        xdrArenaCursor_ *const arena = &cursor;
        if (!xdrInWords_(in, jobNum, job->status, job->reasons, job->subreasons, job->startTime,
                         job->endTime, job->cpuTime, job->numToHosts, job->nIdx, job->numReasons,
                         job->userId) ||
            !xdrInBuf_(in, job->userName, VN_JOB_USER_LEN + 1))
          return false;
        // Every list announced so far must fit in what is left before any of it is reserved.
        if (job->numToHosts < 0 || job->nIdx < 0 || job->numReasons < 0 ||
            uint64_t(job->nIdx) * WIRE_THRESHOLD + uint64_t(job->numReasons) * WIRE_INT +
                    uint64_t(job->numToHosts) * WIRE_STRING >
                in.left()) {
          job->numToHosts = 0;
          job->toHosts = nullptr;
          return false;
        }
        if (job->nIdx > loadCapacity &&
            allocLoadIdx(&loadSchedStore, &loadStopStore, &loadCapacity, job->nIdx) != 0)
          return false;
        if (!growReasons(job->numReasons)) return false;
        job->loadSched = loadSchedStore;
        job->loadStop = loadStopStore;
        job->reasonTb = reasonStore;
        const unsigned char *w = in.take(size_t(job->nIdx) * WIRE_THRESHOLD);
        if (!w) return false;
        readThresholds(w, job->nIdx, job->loadSched, job->loadStop);
        return in.words(job->reasonTb, u_int(job->numReasons)) &&
               readHostBufs(in, &job->numToHosts, &job->toHosts, arena);
      }))
    return FALSE;
  if (!xdrSubmitReqElementIn_(xdrs, job->jobBill, arena)) return FALSE;
  const unsigned version = xdrVersion_(hdr);
  return decodeSegment(xdrs, [job, records = arena, version, jobNum](auto &in) {
    xdrArenaCursor_ cursor(records);
    xdrArenaCursor_ *const arena = &cursor;
    if (!readExecution(in, job, version, jobNum, arena)) return false;
    if (version > VER_TASKS &&
        (!readTasks(in, &job->numTaskInfo, &job->taskInfos, version, arena) ||
         !xdrInStr_(in, &job->allocation, arena) ||
         !readRessUsages(in, &job->numRessUsage, &job->ressUsages, arena) ||
         !xdrInStr_(in, &job->unscheduled, arena)))
      return false;
    if (version > VER_MSG &&
        (!xdrInWords_(in, job->msgTime) || (job->msgTime > 0 && !xdrInStr_(in, &job->msg, arena)) ||
         !xdrInWords_(in, job->runTime, job->idle_exception, job->endReason)))
      return false;
    if (version > VER_GPU &&
        !xdrInWords_(in, job->gpu_reserved, job->max_ngpus, job->gpu_ut, job->gpu_idle_exception))
      return false;
    if (version > VER_RUNLIMIT && !xdrInWords_(in, job->actual_runlimit)) return false;
    if (version > VER_CPU_UT && !xdrInWords_(in, job->last_cpu_ut)) return false;
    if (version > VER_COMBINED && !xdrInStr_(in, &job->combined_resreq, arena)) return false;
    if (version > VER_PTIME && !xdrInWords_(in, job->effective_ptime_limit)) return false;
    return true;
  });
}

// A decode starts from a released record (one decoded before gives its arena back first);
// a failed one releases what it took, the thresholds and the reasons staying the codec's.
bool_t decodeJobInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr) {
  if (job->arena) freeJobInfoReply_(job);
  if (readJobInfoReply(xdrs, job, hdr)) return TRUE;
  freeJobInfoReply_(job);
  return FALSE;
}

} // namespace

bool_t xdr_jobInfoReply(XDR *xdrs, jobInfoReply *job, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeJobInfoReply_(job);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) return decodeJobInfoReply(xdrs, job, hdr);
  if (!xdrInt_(xdrs, &job->jType) || !strs(xdrs, {&job->parentGroup, &job->jName}) ||
      !codeIntArray(xdrs, job->counter, NUM_JGRP_COUNTERS))
    return FALSE;
  if (job->jType == JGRP_NODE_GROUP) return xdr_jgrpInfoReply(xdrs, job, hdr);

  if (!job->jobBill || !job->userName) return FALSE;
  xdrJobId_ id(xdrs, &job->jobId);
  if (job->numToHosts < 0 || job->nIdx < 0 || job->numReasons < 0 || !id.num() ||
      !ints(xdrs, {&job->status, &job->reasons, &job->subreasons}) ||
      !xdr_time_t(xdrs, &job->startTime) || !xdr_time_t(xdrs, &job->endTime) ||
      !xdrFloat_(xdrs, &job->cpuTime) ||
      !ints(xdrs, {&job->numToHosts, &job->nIdx, &job->numReasons, &job->userId}) ||
      !xdr_stringBuf_(xdrs, job->userName, VN_JOB_USER_LEN + 1))
    return FALSE;
  if (!encodeThresholds(xdrs, job->nIdx, job->loadSched, job->loadStop) ||
      !encodeReasons(xdrs, job->numReasons, job->reasonTb) ||
      !encodeHostBufs(xdrs, job->numToHosts, job->toHosts) ||
      !xdr_arrayElement(xdrs, job->jobBill, hdr, xdr_submitReq))
    return FALSE;
  if (!ints(xdrs, {&job->exitStatus, &job->execUid}) ||
      !strs(xdrs, {&job->execHome, &job->execCwd, &job->execUsername}))
    return FALSE;
  unsigned version = xdrVersion_(hdr);
  if (!xdr_time_t(xdrs, &job->reserveTime) || !xdrInt_(xdrs, &job->jobPid) ||
      !xdr_time_t(xdrs, &job->jRusageUpdateTime) || !xdr_jRusage(xdrs, &job->runRusage, hdr) ||
      (avgRusageTravels(version) && !xdr_jRusage(xdrs, &job->avgRusage, hdr)) ||
      !xdr_time_t(xdrs, &job->predictedStartTime) || !xdr_u_short(xdrs, &job->port) ||
      !xdrInt_(xdrs, &job->jobPriority) || !id.idx())
    return FALSE;
  if (version > VER_TASKS && (!encodeTasks(xdrs, &job->numTaskInfo, job->taskInfos, hdr) ||
                              !xdr_var_string(xdrs, &job->allocation) ||
                              !encodeRessUsages(xdrs, &job->numRessUsage, job->ressUsages) ||
                              !xdr_var_string(xdrs, &job->unscheduled)))
    return FALSE;
  if (version > VER_MSG && (!encodeMsg(xdrs, &job->msgTime, &job->msg) ||
                            !ints(xdrs, {&job->runTime, &job->idle_exception, &job->endReason})))
    return FALSE;
  if (version > VER_GPU &&
      (!ints(xdrs, {&job->gpu_reserved, &job->max_ngpus}) || !xdrFloat_(xdrs, &job->gpu_ut) ||
       !xdrInt_(xdrs, &job->gpu_idle_exception)))
    return FALSE;
  if (version > VER_RUNLIMIT && !xdrInt_(xdrs, &job->actual_runlimit)) return FALSE;
  if (version > VER_CPU_UT && !xdrFloat_(xdrs, &job->last_cpu_ut)) return FALSE;
  if (version > VER_COMBINED && !xdr_var_string(xdrs, &job->combined_resreq)) return FALSE;
  if (version > VER_PTIME && !xdrInt_(xdrs, &job->effective_ptime_limit)) return FALSE;
  return TRUE;
}

// ---- the job information service's job record ---------------------------------------

namespace {

// The decode of xdr_jobInfoEnt, its strings and small records from the record's arena.
bool_t readJobInfoEnt(XDR *xdrs, jobInfoEnt *job, VNHeader *hdr) {
  vnRecordArena **arena = &job->arena;
  int jobNum = 0;
  if (!decodeSegment(xdrs, [job, records = arena, &jobNum](auto &in) {
        xdrArenaCursor_ cursor(records);
        xdrArenaCursor_ *const arena = &cursor;
        if (!in.word(job->jType) || !xdrInStr_(in, &job->parentGroup, arena) ||
            !xdrInStr_(in, &job->jName, arena) || !in.words(job->counter, NUM_JGRP_COUNTERS))
          return false;
        if (!xdrInWords_(in, job->submitTime, job->reserveTime, job->predictedStartTime, job->umask,
                         jobNum, job->status, job->reasons, job->subreasons, job->startTime,
                         job->endTime, job->cpuTime))
          return false;
        job->loadSched = job->loadStop = nullptr;
        job->reasonTb = nullptr;
        job->exHosts = nullptr;
        int numExHosts, nIdx, numReasons;
        if (!xdrInWords_(in, numExHosts, nIdx, numReasons)) return false;
        job->numExHosts = job->nIdx = job->numReasons = 0;
        if (numExHosts < 0 || nIdx < 0 || numReasons < 0 ||
            uint64_t(nIdx) * WIRE_THRESHOLD + uint64_t(numReasons) * WIRE_INT +
                    uint64_t(numExHosts) * WIRE_STRING >
                in.left())
          return false;
        if (!xdrInStr_(in, &job->user, arena) || !xdrInStr_(in, &job->cwd, arena) ||
            !xdrInStr_(in, &job->subHomeDir, arena))
          return false;
        // The thresholds and the reasons are read whole into their arrays right after, so
        // these are not cleared first (a failed read releases them unread).
        if (nIdx > 0) {
          job->loadSched = static_cast<float *>(takeFrom(arena, size_t(nIdx) * sizeof(float)));
          job->loadStop = static_cast<float *>(takeFrom(arena, size_t(nIdx) * sizeof(float)));
          if (!job->loadSched || !job->loadStop) return false;
        }
        job->nIdx = nIdx;
        if (numReasons > 0 && !(job->reasonTb = static_cast<int *>(
                                    takeFrom(arena, size_t(numReasons) * sizeof(int)))))
          return false;
        job->numReasons = numReasons;
        job->numExHosts = numExHosts;
        const unsigned char *w = in.take(size_t(nIdx) * WIRE_THRESHOLD);
        if (!w) return false;
        readThresholds(w, nIdx, job->loadSched, job->loadStop);
        return in.words(job->reasonTb, u_int(numReasons)) && xdrInStr_(in, &job->fromHost, arena) &&
               readHostBufs(in, &job->numExHosts, &job->exHosts, arena);
      }))
    return FALSE;
  if (!xdrSubmitElementIn_(xdrs, &job->submit, arena)) return FALSE;
  const unsigned version = xdrVersion_(hdr);
  return decodeSegment(xdrs, [job, records = arena, version, jobNum](auto &in) {
    xdrArenaCursor_ cursor(records);
    xdrArenaCursor_ *const arena = &cursor;
    if (!readExecution(in, job, version, jobNum, arena) || !xdrInStr_(in, &job->job_group, arena) ||
        !readTasks(in, &job->numTaskInfo, &job->taskInfos, version, arena) ||
        !xdrInStr_(in, &job->allocation, arena) ||
        !readRessUsages(in, &job->numRessUsage, &job->ressUsages, arena) ||
        !xdrInStr_(in, &job->unscheduled, arena) || !xdrInWords_(in, job->msgTime) ||
        (job->msgTime > 0 && !xdrInStr_(in, &job->msg, arena)) ||
        !xdrInWords_(in, job->runTime, job->idle_exception) ||
        !xdrInBuf_(in, job->endReason, sizeof job->endReason) ||
        !xdrInWords_(in, job->gpu_reserved, job->max_ngpus, job->gpu_ut, job->gpu_idle_exception,
                     job->actual_runlimit, job->last_cpu_ut) ||
        !xdrInStr_(in, &job->combined_resreq, arena))
      return false;
    if (version > VER_REQ_GPUS && !xdrInWords_(in, job->req_gpus, job->req_memgb, job->pend_time))
      return false;
    return version <= VER_PTIME || xdrInWords_(in, job->effective_ptime_limit);
  });
}

// A decode starts from a released record (one decoded before gives its arena back first);
// a failed one releases what it took.
bool_t decodeJobInfoEnt(XDR *xdrs, jobInfoEnt *job, VNHeader *hdr) {
  if (job->arena) freeJobInfoEntIn_(job);
  if (readJobInfoEnt(xdrs, job, hdr)) return TRUE;
  freeJobInfoEntIn_(job);
  return FALSE;
}

} // namespace

void freeJobInfoEntIn_(jobInfoEnt *job) {
  const vnRecordArena *arena = job->arena;
  const xdrArenaReleaser_ drop(arena);
  drop(job->user, job->cwd, job->subHomeDir, job->fromHost, job->execHome, job->execCwd,
       job->execUsername, job->parentGroup, job->jName, job->job_group, job->allocation,
       job->unscheduled, job->msg, job->combined_resreq, job->loadSched, job->loadStop,
       job->reasonTb);
  job->nIdx = job->numReasons = 0;
  releaseHostBufs(&job->numExHosts, &job->exHosts, drop);
  releaseSubmitIn_(&job->submit, arena);
  releaseUsage(job->runRusage);
  releaseUsage(job->avgRusage);
  releaseTasks(&job->numTaskInfo, &job->taskInfos, drop);
  releaseRessUsages(&job->numRessUsage, &job->ressUsages, drop);
  xdrArenaFree_(&job->arena);
}

bool_t xdr_jobInfoEnt(XDR *xdrs, jobInfoEnt *job, VNHeader *hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeJobInfoEntIn_(job);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) return decodeJobInfoEnt(xdrs, job, hdr);
  if (!xdrInt_(xdrs, &job->jType) || !strs(xdrs, {&job->parentGroup, &job->jName}) ||
      !codeIntArray(xdrs, job->counter, NUM_JGRP_COUNTERS))
    return FALSE;
  xdrJobId_ id(xdrs, &job->jobId);
  if (job->numExHosts < 0 || job->nIdx < 0 || job->numReasons < 0 ||
      !xdr_time_t(xdrs, &job->submitTime) || !xdr_time_t(xdrs, &job->reserveTime) ||
      !xdr_time_t(xdrs, &job->predictedStartTime) || !xdrInt_(xdrs, &job->umask) || !id.num() ||
      !ints(xdrs, {&job->status, &job->reasons, &job->subreasons}) ||
      !xdr_time_t(xdrs, &job->startTime) || !xdr_time_t(xdrs, &job->endTime) ||
      !xdrFloat_(xdrs, &job->cpuTime) ||
      !ints(xdrs, {&job->numExHosts, &job->nIdx, &job->numReasons}) ||
      !strs(xdrs, {&job->user, &job->cwd, &job->subHomeDir}) ||
      !encodeThresholds(xdrs, job->nIdx, job->loadSched, job->loadStop) ||
      !encodeReasons(xdrs, job->numReasons, job->reasonTb) ||
      !xdr_var_string(xdrs, &job->fromHost) ||
      !encodeHostBufs(xdrs, job->numExHosts, job->exHosts) ||
      !xdr_arrayElement(xdrs, &job->submit, hdr, xdr_submit) ||
      !ints(xdrs, {&job->exitStatus, &job->execUid}) ||
      !strs(xdrs, {&job->execHome, &job->execCwd, &job->execUsername}))
    return FALSE;
  unsigned version = xdrVersion_(hdr);
  if (!xdr_time_t(xdrs, &job->reserveTime) || !xdrInt_(xdrs, &job->jobPid) ||
      !xdr_time_t(xdrs, &job->jRusageUpdateTime) || !xdr_jRusage(xdrs, &job->runRusage, hdr) ||
      (avgRusageTravels(version) && !xdr_jRusage(xdrs, &job->avgRusage, hdr)) ||
      !xdr_time_t(xdrs, &job->predictedStartTime) || !xdr_u_short(xdrs, &job->port) ||
      !xdrInt_(xdrs, &job->jobPriority) || !id.idx() || !xdr_var_string(xdrs, &job->job_group) ||
      !encodeTasks(xdrs, &job->numTaskInfo, job->taskInfos, hdr) ||
      !xdr_var_string(xdrs, &job->allocation) ||
      !encodeRessUsages(xdrs, &job->numRessUsage, job->ressUsages) ||
      !xdr_var_string(xdrs, &job->unscheduled) || !encodeMsg(xdrs, &job->msgTime, &job->msg) ||
      !ints(xdrs, {&job->runTime, &job->idle_exception}) ||
      !xdr_stringBuf_(xdrs, job->endReason, sizeof job->endReason) ||
      !ints(xdrs, {&job->gpu_reserved, &job->max_ngpus}) || !xdrFloat_(xdrs, &job->gpu_ut) ||
      !ints(xdrs, {&job->gpu_idle_exception, &job->actual_runlimit}) ||
      !xdrFloat_(xdrs, &job->last_cpu_ut) || !xdr_var_string(xdrs, &job->combined_resreq))
    return FALSE;
  if (version > VER_REQ_GPUS &&
      (!xdrFloat_(xdrs, &job->req_gpus) || !xdrFloat_(xdrs, &job->req_memgb) ||
       !xdrInt_(xdrs, &job->pend_time)))
    return FALSE;
  if (version > VER_PTIME && !xdrInt_(xdrs, &job->effective_ptime_limit)) return FALSE;
  return TRUE;
}
