// jobwatchd.jobs.cpp: the job table: the list of job records in insertion order, the
// index by 64-bit job id, deep copies of job records into it and the finished-job clean-up.
#include "jobwatchd.h"
#include "libs.xdr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define JW_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define JW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define JW_POISON(p, n) ((void)(p), (void)(n))
#define JW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
#include <vector>

jobData *joblist = nullptr;
nHtable *job_tab = nullptr;
int njobs = 0;

namespace {

// Collects the outcome of the many small copies of a deep copy.
struct CopyStatus {
  bool ok = true;
  void text(char *&to, const char *from) {
    to = putstr_(from);
    if (!to) ok = false;
  }
  template <typename T> T *array(const T *from, int count) {
    if (!from || count <= 0) return nullptr;
    auto *to = static_cast<T *>(malloc(size_t(count) * sizeof(T)));
    if (to)
      memcpy(to, from, size_t(count) * sizeof(T));
    else
      ok = false;
    return to;
  }
  // An array of count texts, each copied; the count becomes what was copied.
  char **texts(char *const *from, int &count) {
    if (!from || count <= 0) {
      count = 0;
      return nullptr;
    }
    auto **to = static_cast<char **>(calloc(size_t(count), sizeof(char *)));
    if (!to) {
      ok = false;
      count = 0;
      return nullptr;
    }
    for (int i = 0; i < count; i++) text(to[i], from[i]);
    return to;
  }
};

} // namespace

void initDataStruct() {
  if (!joblist) {
    joblist = static_cast<jobData *>(calloc(1, sizeof(jobData)));
    if (!joblist) return;
    joblist->forw = joblist->back = joblist;
  }
  if (!job_tab) job_tab = nht_create(JOB_TAB_BUCKETS);
}

namespace {

// Nodes and their records come in blocks: a record is larger than the allocator's small
// sizes, and allocating one by one made every new job sweep the allocator's free lists.
struct JobSlot {
  jobData node; // first, so that a node is its slot
  jobInfoEnt job;
};
constexpr size_t SLOTS_PER_BLOCK = 2048;
constexpr size_t BLOCK_BYTES = SLOTS_PER_BLOCK * sizeof(JobSlot);

std::vector<JobSlot *> slotBlocks;
std::vector<JobSlot *> freeSlots;
size_t slotsInUse = 0;

bool growSlots() {
  // Populated at once: a replay fills every slot, and one call is far cheaper than a
  // fault per page.
  void *mem = mmap(nullptr, BLOCK_BYTES, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mem == MAP_FAILED) return false;
  auto *block = static_cast<JobSlot *>(mem);
  try {
    slotBlocks.push_back(block);
    freeSlots.reserve(slotBlocks.size() * SLOTS_PER_BLOCK);
  } catch (const std::bad_alloc &) {
    if (!slotBlocks.empty() && slotBlocks.back() == block) slotBlocks.pop_back();
    munmap(block, BLOCK_BYTES);
    return false;
  }
  for (size_t i = SLOTS_PER_BLOCK; i-- > 0;) freeSlots.push_back(block + i);
  // A record used after deleteJob must still show up under the address sanitizer.
  JW_POISON(block, BLOCK_BYTES);
  return true;
}

// A free slot is all zero: a new block comes zeroed from the system, and a slot is cleared as
// it comes back, so that taking one writes nothing but what the new record holds (a replay
// takes a hundred thousand slots that no one used before).
void releaseNode(jobData *node) {
  auto *slot = reinterpret_cast<JobSlot *>(node);
  memset(static_cast<void *>(slot), 0, sizeof *slot);
  freeSlots.push_back(slot); // never grows: every slot has its place reserved
  slotsInUse--;
  JW_POISON(slot, sizeof *slot);
}

} // namespace

jobData *initJob() {
  if (freeSlots.empty() && !growSlots()) return nullptr;
  JobSlot *slot = freeSlots.back();
  freeSlots.pop_back();
  slotsInUse++;
  // The slot the next record takes is fetched for writing meanwhile: during a replay the
  // events in between leave time for it, and it is seldom in any cache.
  if (!freeSlots.empty()) {
    const char *next = reinterpret_cast<const char *>(freeSlots.back());
    for (size_t at = 0; at < sizeof(JobSlot); at += 64) __builtin_prefetch(next + at, 1);
  }
  JW_UNPOISON(slot, sizeof *slot);
  slot->node.job = &slot->job;
  return &slot->node;
}

void addListBack(jobData *list, jobData *node) {
  if (!list || !node) return;
  node->forw = list;
  node->back = list->back;
  list->back->forw = node;
  list->back = node;
}

void offJobList(jobData *node) {
  node->back->forw = node->forw;
  node->forw->back = node->back;
  node->forw = node->back = node;
}

jobInfoEnt *getJobInfoEnt(VN_LONG_INT jobId) {
  return job_tab ? static_cast<jobInfoEnt *>(nht_get(job_tab, uint64_t(jobId))) : nullptr;
}

namespace {

// The records that events looked up or stored last, in front of the index. A job's events
// come close together, and the index keeps each chain sorted by id, so finding a young job
// walks past the node of an older one that has long left the processor's caches. Only the
// main thread uses it (query threads go to the index), and a record keeps its address while
// it is in the table, so an entry stays right until its job leaves.
struct RecentJob {
  VN_LONG_INT id;
  jobInfoEnt *job;
};
constexpr size_t RECENT_JOBS = 4096;
RecentJob recentJobs[RECENT_JOBS];

RecentJob &recentSlot(VN_LONG_INT jobId) {
  const auto id = uint64_t(jobId);
  return recentJobs[(id ^ (id >> 32)) & (RECENT_JOBS - 1)];
}

void forgetRecent(VN_LONG_INT jobId) {
  RecentJob &r = recentSlot(jobId);
  if (r.id == jobId) r = RecentJob{};
}

} // namespace

jobInfoEnt *eventJob_(VN_LONG_INT jobId) {
  RecentJob &r = recentSlot(jobId);
  if (r.job && r.id == jobId) return r.job;
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (job) r = RecentJob{jobId, job};
  return job;
}

int total_jobs() {
  return njobs;
}

int copySubmit(submit *to, const submit *from) {
  if (!to || !from) return 0;
  *to = *from;
  CopyStatus c;
  for (auto field :
       {&submit::jobName,     &submit::queue,       &submit::resReq,          &submit::hostSpec,
        &submit::dependCond,  &submit::inFile,      &submit::outFile,         &submit::errFile,
        &submit::command,     &submit::newCommand,  &submit::chkpntDir,       &submit::preExecCmd,
        &submit::postExecCmd, &submit::mailUser,    &submit::projectName,     &submit::loginShell,
        &submit::userGroup,   &submit::job_group,   &submit::job_description, &submit::cwd,
        &submit::app,         &submit::elNotifyCmd, &submit::rerunExit})
    c.text(to->*field, from->*field);
  to->askedHosts = c.texts(from->askedHosts, to->numAskedHosts);
  to->xf = c.array(from->xf, from->nxf);
  if (!to->xf) to->nxf = 0;
  return c.ok ? 0 : -1;
}

int copyJobInfo(jobInfoEnt *to, const jobInfoEnt *from) {
  if (!to || !from) return 0;
  *to = *from;
  CopyStatus c;
  c.text(to->user, from->user);
  // A pointer the byte copy left shared would be freed twice; whatever is not copied
  // afresh is cleared.
  to->reasonTb = from->numReasons > 0 ? c.array(from->reasonTb, from->numReasons) : nullptr;
  if (!to->reasonTb) to->numReasons = 0;
  c.text(to->cwd, from->cwd);
  c.text(to->subHomeDir, from->subHomeDir);
  c.text(to->fromHost, from->fromHost);
  to->exHosts = c.texts(from->exHosts, to->numExHosts);
  to->loadSched = from->nIdx > 0 ? c.array(from->loadSched, from->nIdx) : nullptr;
  to->loadStop = from->nIdx > 0 ? c.array(from->loadStop, from->nIdx) : nullptr;
  to->submit = submit{};
  if (copySubmit(&to->submit, &from->submit) != 0) c.ok = false;
  c.text(to->execHome, from->execHome);
  c.text(to->execCwd, from->execCwd);
  c.text(to->execUsername, from->execUsername);
  to->runRusage = jRusage{};
  copyResUsage(&to->runRusage, &from->runRusage);
  to->avgRusage = jRusage{};
  copyResUsage(&to->avgRusage, &from->avgRusage);
  c.text(to->parentGroup, from->parentGroup);
  c.text(to->jName, from->jName);
  c.text(to->userGroup, from->userGroup);
  c.text(to->job_group, from->job_group);
  to->taskInfos = nullptr;
  to->numTaskInfo = 0;
  if (from->numTaskInfo > 0 && from->taskInfos) {
    to->taskInfos = static_cast<taskInfo **>(calloc(size_t(from->numTaskInfo), sizeof(taskInfo *)));
    if (!to->taskInfos) c.ok = false;
    for (int i = 0; to->taskInfos && i < from->numTaskInfo; i++) {
      auto *task = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
      if (!task) {
        c.ok = false;
        break;
      }
      if (from->taskInfos[i]) copyTaskInfo(task, from->taskInfos[i], 1);
      to->taskInfos[i] = task;
      to->numTaskInfo = i + 1;
    }
  }
  to->ressUsages = nullptr;
  to->numRessUsage = 0;
  copyRessUsage(&to->ressUsages, from->ressUsages, &to->numRessUsage, from->numRessUsage);
  c.text(to->allocation, from->allocation);
  c.text(to->unscheduled, from->unscheduled);
  c.text(to->msg, from->msg);
  c.text(to->combined_resreq, from->combined_resreq);
  // An element list belongs to one head; a copy sharing it would free it twice.
  to->array = nullptr;
  // Every field of the copy is an allocation of its own, whatever the source's came from.
  to->arena = nullptr;
  return c.ok ? 0 : -1;
}

void freeJobContents_(jobInfoEnt *job) {
  if (!job) return;
  // The process ids of an accepted start may lie in the record's block, which the usage's
  // release would free alone.
  jRusage &ru = job->runRusage;
  if (ru.pidInfo && xdrArenaHolds_(job->arena, ru.pidInfo)) {
    ru.pidInfo = nullptr;
    ru.npids = 0;
  }
  if (ru.pgid && xdrArenaHolds_(job->arena, ru.pgid)) {
    ru.pgid = nullptr;
    ru.npgids = 0;
  }
  // The record freer releases the list head only; its nodes go first.
  if (dlist *l = jobArrayList_(job)) {
    dlist_destroy(l);
    job->array = nullptr;
  }
  freeJobInfoEnt(job);
}

namespace {

// Submissions come in id order: the chain of the index that the next job number joins is
// fetched while that submission's line is read. Its first node is most often an older job's,
// long out of the caches, and storing the new job walks it twice (the look-up, the insert).
void fetchNextChain(VN_LONG_INT jobId) {
  const auto id = uint64_t(jobId);
  if (id >> 32) return; // elements are stored one right after the other
  nHentry *const *bucket = &job_tab->table[(id + 1) % uint64_t(job_tab->size)];
  if (const nHentry *first = *bucket) __builtin_prefetch(first);
}

// Puts a filled record into the table: refills the record of an id already held or
// indexes a new node. fill copies or moves into the table's record.
template <typename Fill> jobInfoEnt *storeJob(VN_LONG_INT jobId, Fill fill) {
  initDataStruct();
  if (!joblist || !job_tab) return nullptr;
  // One walk of the chain finds the id or the place a new one takes: nothing changes the
  // index while the record is filled.
  nHentry **place = nht_place_(job_tab, uint64_t(jobId));
  if (auto *held = static_cast<jobInfoEnt *>(nht_at_(place, uint64_t(jobId)))) {
    freeJobContents_(held);
    return fill(held) ? held : nullptr;
  }
  jobData *node = initJob();
  if (!node) return nullptr;
  const bool filled = fill(node->job);
  vnerrno = 0;
  if (!filled || !nht_set_at_(place, uint64_t(jobId), node->job)) {
    freeJobContents_(node->job);
    releaseNode(node);
    return nullptr;
  }
  addListBack(joblist, node);
  njobs++;
  recentSlot(jobId) = RecentJob{jobId, node->job};
  fetchNextChain(jobId);
  return node->job;
}

} // namespace

jobInfoEnt *addUpdateNewJob(jobInfoEnt *job) {
  if (!job) return nullptr;
  return storeJob(job->jobId, [job](jobInfoEnt *to) { return copyJobInfo(to, job) == 0; });
}

jobInfoEnt *addUpdateNewJobFill_(VN_LONG_INT jobId, bool (*fill)(jobInfoEnt *to, void *arg),
                                 void *arg) {
  return storeJob(jobId, [fill, arg](jobInfoEnt *to) { return fill(to, arg); });
}

namespace {

bool isFinished(const jobInfoEnt *job) {
  return (job->status & JOB_STAT_FINISHED) != 0;
}

bool pastRetention(const jobInfoEnt *job, time_t now, time_t period) {
  if (!isFinished(job)) return false;
  if (now - job->submitTime < period) return false;
  return job->endTime > 0 && now - job->endTime >= period;
}

// Takes an element that leaves the table out of its head's list.
void leaveHead(const jobInfoEnt *job) {
  const uint64_t id = uint64_t(job->jobId);
  if (job->jobId == -1 || ((id >> 32) & 0x3fffffff) == 0) return;
  const jobInfoEnt *head = getJobInfoEnt(VN_LONG_INT(id & 0xffffffffu));
  if (dlist *l = head ? jobArrayList_(head) : nullptr)
    dlist_find_rm(l, const_cast<jobInfoEnt *>(job));
}

} // namespace

void deleteJob(jobData *node) {
  if (!node || !node->job) return;
  // An element's head must not keep pointing at a freed record.
  leaveHead(node->job);
  offJobList(node);
  forgetRecent(node->job->jobId);
  if (job_tab) nht_rm(job_tab, uint64_t(node->job->jobId));
  njobs--;
  freeJobContents_(node->job);
  releaseNode(node);
}

void cleanFinishedJobs(time_t now) {
  if (!joblist) return;
  const jobwatchdConf *conf = jobwatchdSettings_();
  const time_t period = conf ? conf->keep_finishjob_period : JW_DEFAULT_KEEP_FINISHJOB;
  for (jobData *node = joblist->forw, *next; node != joblist; node = next) {
    next = node->forw;
    const jobInfoEnt *job = node->job;
    if (const dlist *l = jobArrayList_(job)) {
      // A head goes with its last element, one pass later.
      if (l->num == 0) deleteJob(node);
      continue;
    }
    if (pastRetention(job, now, period)) deleteJob(node);
  }
}

void destroyJobTable_() {
  if (joblist) {
    while (joblist->forw != joblist) deleteJob(joblist->forw);
    free(joblist);
    joblist = nullptr;
  }
  nht_destroy(job_tab, nullptr);
  job_tab = nullptr;
  njobs = 0;
  for (RecentJob &r : recentJobs) r = RecentJob{};
  if (slotsInUse == 0) {
    for (JobSlot *block : slotBlocks) {
      JW_UNPOISON(block, BLOCK_BYTES);
      munmap(block, BLOCK_BYTES);
    }
    slotBlocks.clear();
    freeSlots.clear();
    freeSlots.shrink_to_fit();
  }
}
