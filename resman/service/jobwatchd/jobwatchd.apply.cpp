// jobwatchd.apply.cpp: what each followed job event does to the job table: new jobs and
// job arrays, starts, status changes, switches, execution, messages, requeues, accepted
// starts and modifications.
#include "jobwatchd.h"
#include "jarray.h"
#include "libs.xdr.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

vnInfo *jobwatchdLsInfo_ = nullptr;

namespace {

constexpr float UNSET_LOAD_INCREASING = 2147483648.0f;
constexpr float UNSET_LOAD_DECREASING = -2147483648.0f;
constexpr int LIMIT_RUN = 7;
constexpr int NUM_LIMITS = VN_EV_NLIMITS;

VN_LONG_INT makeId(int jobNum, int index) {
  VN_LONG_INT id = 0;
  jobId32To64(&id, jobNum, index);
  return id;
}

// ---- the record's own block -----------------------------------------------------------
//
// A new record's texts and small arrays are measured first, then copied into one block of
// the record's arena, which the record's release frees at once: a job the table keeps for
// hours costs one allocation instead of some forty. Room is left behind them for the texts
// that the job's later events bring (its execution hosts and directories, a message); once
// that is taken they come from the heap as before. A field the block holds is never freed
// alone (the release tells them apart), so the events replace fields through dropField.

constexpr size_t LATER_ROOM = 88;

class RecordBlock {
public:
  // The field will hold a copy of from (an empty text for null).
  void text(char *&field, const char *from) {
    if (nTexts_ == MAX_TEXTS) {
      full_ = true;
      return;
    }
    // Many of a submission's texts are empty: those go without a call.
    const size_t bytes = from && from[0] ? strlen(from) + 1 : 1;
    texts_[nTexts_++] = {&field, from, bytes};
    textBytes_ += bytes;
  }
  // The field will point at room for count elements, which the caller fills.
  template <class T> void array(T *&field, int count) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (nArrays_ == MAX_ARRAYS) {
      full_ = true;
      return;
    }
    const size_t bytes = (size_t(count) * sizeof(T) + 7) & ~size_t(7);
    arrays_[nArrays_++] = {reinterpret_cast<void **>(&field), bytes};
    arrayBytes_ += bytes;
  }
  // Copies everything into one new block of job's arena; false when memory ran out.
  bool place(jobInfoEnt &job) {
    if (full_) return false;
    const size_t used = arrayBytes_ + textBytes_;
    auto *block = static_cast<vnRecordArena *>(malloc(sizeof(vnRecordArena) + used + LATER_ROOM));
    if (!block) return false;
    block->next = nullptr;
    block->size = used + LATER_ROOM;
    block->used = used;
    char *at = reinterpret_cast<char *>(block + 1);
    for (int i = 0; i < nArrays_; i++) {
      *arrays_[i].field = at;
      at += arrays_[i].bytes;
    }
    for (int i = 0; i < nTexts_; i++) {
      const Text &t = texts_[i];
      if (t.bytes == 1)
        *at = '\0';
      else
        memcpy(at, t.from, t.bytes);
      *t.field = at;
      at += t.bytes;
    }
    job.arena = block;
    return true;
  }

private:
  static constexpr int MAX_TEXTS = 32;
  static constexpr int MAX_ARRAYS = 4;
  struct Text {
    char **field;
    const char *from;
    size_t bytes;
  };
  struct Array {
    void **field;
    size_t bytes;
  };
  Text texts_[MAX_TEXTS];
  Array arrays_[MAX_ARRAYS];
  int nTexts_ = 0;
  int nArrays_ = 0;
  size_t textBytes_ = 0;
  size_t arrayBytes_ = 0;
  bool full_ = false;
};

// n bytes of the room left in the record's block, or null when it has too little.
void *fromRoom(jobInfoEnt *job, size_t n, size_t align) {
  vnRecordArena *block = job->arena;
  if (!block) return nullptr;
  const size_t at = (block->used + align - 1) & ~(align - 1);
  if (at > block->size || block->size - at < n) return nullptr;
  block->used = at + n;
  return reinterpret_cast<unsigned char *>(block + 1) + at;
}

// n bytes of the record's room, else of the heap.
void *roomOrHeap(jobInfoEnt *job, size_t n, size_t align) {
  if (void *room = fromRoom(job, n, align)) return room;
  return malloc(n);
}

// A copy of text (an empty one for null) in the record's room, else on the heap.
char *placeText(jobInfoEnt *job, const char *text) {
  if (!text) text = "";
  const size_t n = strlen(text) + 1;
  if (void *room = fromRoom(job, n, 1)) return static_cast<char *>(memcpy(room, text, n));
  return putstr_(text);
}

// Frees what a field points at unless the record's block holds it, and clears it.
template <class T> void dropField(jobInfoEnt *job, T *&field) {
  xdrArenaRelease_(job->arena, field);
  field = nullptr;
}

void replaceText(jobInfoEnt *job, char *&field, const char *text) {
  dropField(job, field);
  field = placeText(job, text);
}

void replaceHosts(jobInfoEnt *job, char *const *hosts, int count) {
  for (int i = 0; job->exHosts && i < job->numExHosts; i++) dropField(job, job->exHosts[i]);
  dropField(job, job->exHosts);
  job->numExHosts = 0;
  if (count <= 0 || !hosts) return;
  const size_t bytes = size_t(count) * sizeof(char *);
  void *room = fromRoom(job, bytes, alignof(char *));
  job->exHosts =
      static_cast<char **>(room ? memset(room, 0, bytes) : calloc(size_t(count), sizeof(char *)));
  if (!job->exHosts) return;
  for (int i = 0; i < count; i++) job->exHosts[i] = placeText(job, hosts[i]);
  job->numExHosts = count;
}

// The load indices of the cluster, for which a new job gets unset thresholds.
int thresholdCount() {
  const vnInfo *info = jobwatchdLsInfo_;
  return info && info->numIndx > 0 ? info->numIndx : 0;
}

// The unset thresholds of the cluster's load indices, into arrays of n.
void unsetThresholds(jobInfoEnt *job, int n) {
  const vnInfo *info = jobwatchdLsInfo_;
  if (n == 0 || !job->loadSched || !job->loadStop) return;
  job->nIdx = n;
  for (int i = 0; i < n; i++) {
    const bool increasing = info->resTable && i < info->nRes && info->resTable[i].orderType == 0;
    job->loadSched[i] = job->loadStop[i] =
        increasing ? UNSET_LOAD_INCREASING : UNSET_LOAD_DECREASING;
  }
}

// Fills a new (zeroed) record from a submission event; false when memory ran out.
bool fillNewJob(jobInfoEnt &j, VN_LONG_INT jobId, const jobNewLog *log, const char *jobName,
                time_t eventTime) {
  j.jobId = jobId;
  submit &s = j.submit;
  s.options = log->options;
  s.options2 = log->options2;
  s.numProcessors = log->numProcessors;
  s.maxNumProcessors = log->maxNumProcessors;
  s.beginTime = log->beginTime;
  s.termTime = log->termTime;
  s.chkpntPeriod = log->chkpntPeriod;
  s.userPriority = log->userPriority;
  RecordBlock block;
  // Every element carries the array's whole name in its submission.
  block.text(s.jobName, strchr(log->jobName, '[') ? log->jobName : jobName);
  memcpy(s.rLimits, log->rLimits, sizeof s.rLimits);
  if (log->rLimits[LIMIT_RUN] > 0) j.effective_ptime_limit = log->rLimits[LIMIT_RUN];
  j.umask = log->umask;
  block.text(s.hostSpec, log->hostSpec);
  block.text(s.resReq, log->resReq);
  block.text(s.inFile, log->inFile);
  block.text(s.outFile, log->outFile);
  block.text(s.errFile, log->errFile);
  block.text(s.dependCond, log->dependCond);
  block.text(s.preExecCmd, log->preExecCmd);
  block.text(s.postExecCmd, log->postExecCmd);
  block.text(s.mailUser, log->mailUser);
  block.text(s.projectName, log->projectName);
  block.text(s.loginShell, log->loginShell);
  block.text(s.userGroup, log->userGroup);
  block.text(s.job_group, log->job_group);
  block.text(s.job_description, log->job_description);
  block.text(s.app, log->app);
  block.text(s.elNotifyCmd, log->elNotifyCmd);
  block.text(s.rerunExit, log->rerunExit);
  block.text(j.subHomeDir, log->subHomeDir);
  block.text(s.queue, log->queue);
  block.text(s.cwd, log->cwd);
  block.text(s.chkpntDir, log->chkpntDir);
  block.text(s.command, log->command);
  block.text(j.fromHost, log->fromHost);
  block.text(j.cwd, log->cwd);
  block.text(j.user, log->userName);
  block.text(j.userGroup, log->userGroup);
  block.text(j.job_group, log->job_group);
  block.text(j.jName, jobName);
  const int thresholds = thresholdCount();
  if (thresholds > 0) {
    block.array(j.loadSched, thresholds);
    block.array(j.loadStop, thresholds);
  }
  block.array(j.reasonTb, 1);
  if (!block.place(j)) return false;
  if (log->numAskedHosts > 0 && log->askedHosts) {
    // The submission's host list is released text by text: it stays on the heap.
    s.askedHosts = static_cast<char **>(calloc(size_t(log->numAskedHosts), sizeof(char *)));
    if (s.askedHosts) {
      s.numAskedHosts = log->numAskedHosts;
      for (int i = 0; i < log->numAskedHosts; i++) s.askedHosts[i] = putstr_(log->askedHosts[i]);
    }
  }
  if (log->nxf > 0 && log->xf) {
    s.xf = static_cast<xFile *>(malloc(size_t(log->nxf) * sizeof(xFile)));
    if (s.xf) {
      memcpy(s.xf, log->xf, size_t(log->nxf) * sizeof(xFile));
      s.nxf = log->nxf;
    }
  }
  unsetThresholds(&j, thresholds);
  j.status = (s.options2 & 0x1) ? JOB_STAT_PSUSP : JOB_STAT_PEND;
  j.submitTime = log->submitTime;
  j.reasons = 1;
  j.reasonTb[0] = 1;
  j.numReasons = 1;
  j.event_update_time = eventTime;
  return true;
}

// The elements of an array head from its checked ranges, each index once in the order
// written. False when memory ran out.
bool newElements(jobInfoEnt *head, const jobNewLog *log, const idxList *ranges, time_t eventTime) {
  dlist *elements = dlist_init();
  if (!elements) return false;
  head->array = elements;
  head->jType = JW_JTYPE_ARRAY;
  const std::string prefix(log->jobName, strchr(log->jobName, '['));
  try {
    // A specification may name one index twice ("[1,1]"); listing the element twice
    // would leave the head pointing at it after the clean-up freed it.
    JobIdExpansion ids;
    ids.addList(ranges, log->jobId);
    std::string name;
    for (const VN_LONG_INT id : ids.ids()) {
      name = prefix;
      name += '[';
      name += std::to_string(int(uint64_t(id) >> 32));
      name += ']';
      jobInfoEnt *element = newJob(id, const_cast<jobNewLog *>(log), name.c_str(), eventTime);
      if (!element) return false;
      element->jType = JW_JTYPE_JOB;
      if (dlist_addlast(elements, element) < 0) return false;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

} // namespace

jobInfoEnt *newJob(VN_LONG_INT jobId, jobNewLog *log, const char *jobName, time_t eventTime) {
  struct Args {
    VN_LONG_INT jobId;
    const jobNewLog *log;
    const char *jobName;
    time_t eventTime;
  } args{jobId, log, jobName, eventTime};
  return addUpdateNewJobFill_(
      jobId,
      [](jobInfoEnt *to, void *arg) {
        const Args &a = *static_cast<const Args *>(arg);
        return fillNewJob(*to, a.jobId, a.log, a.jobName, a.eventTime);
      },
      &args);
}

jobInfoEnt *processJobNewEvent(jobNewLog *log, time_t eventTime) {
  int error = 0, limit = 0;
  if (idxList *ranges = parseJobArrayIndex(log->jobName, &error, &limit)) {
    jobInfoEnt *head = newJob(makeId(log->jobId, 0), log, log->jobName, eventTime);
    const bool ok = head && newElements(head, log, ranges, eventTime);
    freeIdxList(ranges);
    return ok ? head : nullptr;
  }
  const char *name = log->jobName[0] ? log->jobName : log->command;
  jobInfoEnt *job = newJob(makeId(log->jobId, 0), log, name, eventTime);
  if (job) job->jType = JW_JTYPE_JOB;
  return job;
}

void changeJobStart(VN_LONG_INT jobId, jobStartLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  job->status = JOB_STAT_RUN;
  replaceHosts(job, log->execHosts, log->numExHosts);
  if (log->userGroup && log->userGroup[0]) replaceText(job, job->userGroup, log->userGroup);
  job->jobPid = log->jobPid;
  job->startTime = eventTime;
  job->event_update_time = eventTime;
  job->pend_time = int(eventTime - job->submitTime);
}

void changeJobStatus(VN_LONG_INT jobId, jobStatusLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  job->status = log->jStatus;
  job->reasons = log->reason;
  job->subreasons = log->subreasons;
  job->endTime = log->endTime;
  job->exitStatus = log->exitStatus;
  job->max_ngpus = log->max_ngpus;
  job->gpu_reserved = log->gpu_reserved;
  job->runRusage.mem = log->maxMem;
  job->avgRusage.mem = log->avgMem;
  // The printers read the job's maximum memory from here.
  job->avgRusage.swap = log->maxMem;
  job->runRusage.utime = int(log->vnRusage.ru_utime);
  job->runRusage.stime = int(log->vnRusage.ru_stime);
  job->runRusage.nthreads = log->maxNthreads;
  job->runRusage.io = log->maxIo;
  job->runRusage.gmem = log->maxGmem;
  // Cut to the field as a "%s" print would, with no print.
  const char *why = vnJobEndReason(log->endReason, log->jStatus);
  if (!why) why = "";
  const size_t n = strnlen(why, sizeof job->endReason - 1);
  memcpy(job->endReason, why, n);
  job->endReason[n] = '\0';
  if (job->startTime == 0) job->pend_time = int(eventTime - job->submitTime);
  job->event_update_time = eventTime;
}

void changeJobSwitch(VN_LONG_INT jobId, jobSwitchLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  replaceText(job, job->submit.queue, log->queue);
  replaceText(job, job->user, log->userName);
  job->event_update_time = eventTime;
}

void changeJobExecute(VN_LONG_INT jobId, jobExecuteLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  replaceText(job, job->execCwd, log->execCwd);
  replaceText(job, job->execHome, log->execHome);
  replaceText(job, job->execUsername, log->execUsername);
  if (log->jobPid != 0) job->jobPid = log->jobPid;
  job->event_update_time = eventTime;
}

void jobMsg(VN_LONG_INT jobId, jobMsgLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  // A message is no change of the job itself: the update time stays.
  job->msgTime = eventTime;
  replaceText(job, job->msg, log->msg);
}

void changeJobRequeue(VN_LONG_INT jobId, jobRequeueLog *, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  job->status = JOB_STAT_PEND;
  replaceHosts(job, nullptr, 0);
  job->startTime = 0;
  job->event_update_time = eventTime;
}

void changeJobAccept(VN_LONG_INT jobId, jobStartAcceptLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  job->jRusageUpdateTime = eventTime;
  jRusage &ru = job->runRusage;
  // Both small arrays in the record's room while it lasts: the table's release lets go of
  // them with the block.
  dropField(job, ru.pidInfo);
  ru.npids = 0;
  if ((ru.pidInfo = static_cast<pidInfo *>(roomOrHeap(job, sizeof(pidInfo), alignof(pidInfo))))) {
    ru.pidInfo[0] = pidInfo{log->jobPid, 0, log->jobPGid, 0};
    ru.npids = 1;
  }
  dropField(job, ru.pgid);
  ru.npgids = 0;
  if ((ru.pgid = static_cast<int *>(roomOrHeap(job, sizeof(int), alignof(int))))) {
    ru.pgid[0] = log->jobPGid;
    ru.npgids = 1;
  }
  job->event_update_time = eventTime;
}

namespace {

// A number of one to nine digits at the start of s, as "%d" reads it (none can overflow), and
// the text after it; false for any other start, which "%d" itself is left to read.
bool shortNumber(const char *s, int &value, const char *&end) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  int v = 0, n = 0;
  for (; n < 9 && digit(s[n]); n++) v = v * 10 + (s[n] - '0');
  if (n == 0 || digit(s[n])) return false;
  value = v;
  end = s + n;
  return true;
}

} // namespace

VN_LONG_INT jobModJobId_(const char *jobIdStr) {
  if (!jobIdStr) return 0;
  int jobNum = 0, index = 0;
  // The usual "N" and "N[I]" without a scan.
  const char *rest;
  if (shortNumber(jobIdStr, jobNum, rest)) {
    if (*rest != '[') {
      if (!strchr(rest, '[')) return makeId(jobNum, 0);
    } else if (shortNumber(rest + 1, index, rest)) {
      return makeId(jobNum, index);
    }
  }
  if (strchr(jobIdStr, '[')) {
    if (sscanf(jobIdStr, "%d[%d]", &jobNum, &index) != 2) return 0;
  } else if (sscanf(jobIdStr, "%d", &jobNum) != 1) {
    return 0;
  }
  return makeId(jobNum, index);
}

namespace {

// The submission texts a modification replaces, by option bit.
struct ModText {
  int word; // 1: options/delOptions, 2: options2/delOptions2
  int bit;
  char *submit::*field;
  char *jobModLog::*value;
};

constexpr ModText modTexts[] = {
    {1, 0x1, &submit::jobName, &jobModLog::jobName},
    {1, 0x2, &submit::queue, &jobModLog::queue},
    {1, 0x10, &submit::outFile, &jobModLog::outFile},
    {1, 0x20, &submit::errFile, &jobModLog::errFile},
    {1, 0x20000, &submit::dependCond, &jobModLog::dependCond},
    {1, 0x40000, &submit::resReq, &jobModLog::resReq},
    {1, 0x100000, &submit::preExecCmd, &jobModLog::preExecCmd},
    {1, 0x200000, &submit::loginShell, &jobModLog::loginShell},
    {1, 0x400000, &submit::mailUser, &jobModLog::mailUser},
    {1, 0x2000000, &submit::projectName, &jobModLog::projectName},
    {1, 0x40000000, &submit::postExecCmd, &jobModLog::postExecCmd},
    {2, 0x2, &submit::command, &jobModLog::command},
    {2, 0x4000, &submit::job_description, &jobModLog::job_description},
    {2, 0x200000, &submit::elNotifyCmd, &jobModLog::elNotifyCmd},
    {2, 0x40000000, &submit::rerunExit, &jobModLog::rerunExit},
};

void replaceAskedHosts(submit &s, const jobModLog *log) {
  for (int i = 0; s.askedHosts && i < s.numAskedHosts; i++) free(s.askedHosts[i]);
  free(s.askedHosts);
  s.askedHosts = nullptr;
  s.numAskedHosts = 0;
  if (log->numAskedHosts <= 0 || !log->askedHosts) return;
  s.askedHosts = static_cast<char **>(calloc(size_t(log->numAskedHosts), sizeof(char *)));
  if (!s.askedHosts) return;
  for (int i = 0; i < log->numAskedHosts; i++) s.askedHosts[i] = putstr_(log->askedHosts[i]);
  s.numAskedHosts = log->numAskedHosts;
}

} // namespace

void changeJobMod(VN_LONG_INT jobId, jobModLog *log, time_t eventTime) {
  jobInfoEnt *job = eventJob_(jobId);
  if (!job) return;
  submit &s = job->submit;
  s.options = log->options;
  s.options2 = log->options2;
  if (log->numProcessors <= 2147483645) s.numProcessors = log->numProcessors;
  if (log->maxNumProcessors <= 2147483645) s.maxNumProcessors = log->maxNumProcessors;
  if (log->beginTime > 0) s.beginTime = log->beginTime;
  if (log->termTime > 0) s.termTime = log->termTime;
  const int mask1 = log->options | log->delOptions;
  const int mask2 = log->options2 | log->delOptions2;
  for (const ModText &m : modTexts)
    if ((m.word == 1 ? mask1 : mask2) & m.bit) replaceText(job, s.*m.field, log->*m.value);
  if (mask1 & 0x4) replaceAskedHosts(s, log);
  if ((mask1 & 0x8) || (mask2 & 0x80)) replaceText(job, s.inFile, log->inFile);
  if (mask2 & 0x200) s.userPriority = log->userPriority;
  for (int i = 0; i < NUM_LIMITS; i++) {
    if (log->rLimits[i] == -2)
      s.rLimits[i] = -1;
    else if (log->rLimits[i] != -1)
      s.rLimits[i] = log->rLimits[i];
  }
  if (log->rLimits[LIMIT_RUN] > 0) job->effective_ptime_limit = log->rLimits[LIMIT_RUN];
  job->event_update_time = eventTime;
}

int applyEvent_(eventRec *rec) {
  eventLog &e = rec->eventLog;
  const time_t t = rec->eventTime;
  switch (rec->type) {
  case EVENT_JOB_NEW:
    return processJobNewEvent(&e.jobNewLog, t) ? 0 : -1;
  case EVENT_JOB_START:
    changeJobStart(makeId(e.jobStartLog.jobId, e.jobStartLog.idx), &e.jobStartLog, t);
    break;
  case EVENT_JOB_STATUS:
    changeJobStatus(makeId(e.jobStatusLog.jobId, e.jobStatusLog.idx), &e.jobStatusLog, t);
    break;
  case EVENT_JOB_SWITCH:
    changeJobSwitch(makeId(e.jobSwitchLog.jobId, e.jobSwitchLog.idx), &e.jobSwitchLog, t);
    break;
  case EVENT_JOB_EXECUTE:
    changeJobExecute(makeId(e.jobExecuteLog.jobId, e.jobExecuteLog.idx), &e.jobExecuteLog, t);
    break;
  case EVENT_JOB_MSG:
    jobMsg(makeId(e.jobMsgLog.jobId, e.jobMsgLog.idx), &e.jobMsgLog, t);
    break;
  case EVENT_JOB_REQUEUE:
    changeJobRequeue(makeId(e.jobRequeueLog.jobId, e.jobRequeueLog.idx), &e.jobRequeueLog, t);
    break;
  case EVENT_JOB_START_ACCEPT:
    changeJobAccept(makeId(e.jobStartAcceptLog.jobId, e.jobStartAcceptLog.idx),
                    &e.jobStartAcceptLog, t);
    break;
  case EVENT_JOB_MODIFY2:
    changeJobMod(jobModJobId_(e.jobModLog.jobIdStr), &e.jobModLog, t);
    break;
  default:
    break;
  }
  return 0;
}
