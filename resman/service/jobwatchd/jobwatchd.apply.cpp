// jobwatchd.apply.cpp: what each followed job event does to the job table: new jobs and
// job arrays, starts, status changes, switches, execution, messages, requeues, accepted
// starts and modifications.
#include "jobwatchd.h"
#include "jarray.h"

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

void replaceText(char *&field, const char *text) {
  free(field);
  field = putstr_(text);
}

void replaceHosts(jobInfoEnt *job, char *const *hosts, int count) {
  for (int i = 0; job->exHosts && i < job->numExHosts; i++) free(job->exHosts[i]);
  free(job->exHosts);
  job->exHosts = nullptr;
  job->numExHosts = 0;
  if (count <= 0 || !hosts) return;
  job->exHosts = static_cast<char **>(calloc(size_t(count), sizeof(char *)));
  if (!job->exHosts) return;
  for (int i = 0; i < count; i++) job->exHosts[i] = putstr_(hosts[i]);
  job->numExHosts = count;
}

// The unset thresholds of the cluster's load indices.
void unsetThresholds(jobInfoEnt *job) {
  const vnInfo *info = jobwatchdLsInfo_;
  const int n = info && info->numIndx > 0 ? info->numIndx : 0;
  if (n == 0) return;
  job->loadSched = static_cast<float *>(malloc(size_t(n) * sizeof(float)));
  job->loadStop = static_cast<float *>(malloc(size_t(n) * sizeof(float)));
  if (!job->loadSched || !job->loadStop) {
    free(job->loadSched);
    free(job->loadStop);
    job->loadSched = job->loadStop = nullptr;
    return;
  }
  job->nIdx = n;
  for (int i = 0; i < n; i++) {
    const bool increasing = info->resTable && i < info->nRes && info->resTable[i].orderType == 0;
    job->loadSched[i] = job->loadStop[i] =
        increasing ? UNSET_LOAD_INCREASING : UNSET_LOAD_DECREASING;
  }
}

// Fills a new record from a submission event.
void fillNewJob(jobInfoEnt &j, VN_LONG_INT jobId, const jobNewLog *log, const char *jobName,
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
  // Every element carries the array's whole name in its submission.
  s.jobName = putstr_(strchr(log->jobName, '[') ? log->jobName : jobName);
  memcpy(s.rLimits, log->rLimits, sizeof s.rLimits);
  if (log->rLimits[LIMIT_RUN] > 0) j.effective_ptime_limit = log->rLimits[LIMIT_RUN];
  j.umask = log->umask;
  s.hostSpec = putstr_(log->hostSpec);
  s.resReq = putstr_(log->resReq);
  s.inFile = putstr_(log->inFile);
  s.outFile = putstr_(log->outFile);
  s.errFile = putstr_(log->errFile);
  s.dependCond = putstr_(log->dependCond);
  s.preExecCmd = putstr_(log->preExecCmd);
  s.postExecCmd = putstr_(log->postExecCmd);
  s.mailUser = putstr_(log->mailUser);
  s.projectName = putstr_(log->projectName);
  s.loginShell = putstr_(log->loginShell);
  s.userGroup = putstr_(log->userGroup);
  s.job_group = putstr_(log->job_group);
  s.job_description = putstr_(log->job_description);
  s.app = putstr_(log->app);
  s.elNotifyCmd = putstr_(log->elNotifyCmd);
  s.rerunExit = putstr_(log->rerunExit);
  j.subHomeDir = putstr_(log->subHomeDir);
  s.queue = putstr_(log->queue);
  s.cwd = putstr_(log->cwd);
  s.chkpntDir = putstr_(log->chkpntDir);
  s.command = putstr_(log->command);
  j.fromHost = putstr_(log->fromHost);
  j.cwd = putstr_(log->cwd);
  if (log->numAskedHosts > 0 && log->askedHosts) {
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
  unsetThresholds(&j);
  j.user = putstr_(log->userName);
  j.status = (s.options2 & 0x1) ? JOB_STAT_PSUSP : JOB_STAT_PEND;
  j.userGroup = putstr_(log->userGroup);
  j.job_group = putstr_(log->job_group);
  j.submitTime = log->submitTime;
  j.jName = putstr_(jobName);
  j.reasons = 1;
  j.reasonTb = static_cast<int *>(malloc(sizeof(int)));
  if (j.reasonTb) {
    j.reasonTb[0] = 1;
    j.numReasons = 1;
  }
  j.event_update_time = eventTime;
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
  jobInfoEnt j{};
  fillNewJob(j, jobId, log, jobName, eventTime);
  jobInfoEnt *held = addUpdateNewJobMove_(&j);
  if (!held) freeJobContents_(&j); // a record that was taken over is left empty
  return held;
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
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  job->status = JOB_STAT_RUN;
  replaceHosts(job, log->execHosts, log->numExHosts);
  if (log->userGroup && log->userGroup[0]) replaceText(job->userGroup, log->userGroup);
  job->jobPid = log->jobPid;
  job->startTime = eventTime;
  job->event_update_time = eventTime;
  job->pend_time = int(eventTime - job->submitTime);
}

void changeJobStatus(VN_LONG_INT jobId, jobStatusLog *log, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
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
  const char *why = vnJobEndReason(log->endReason, log->jStatus);
  snprintf(job->endReason, sizeof job->endReason, "%s", why ? why : "");
  if (job->startTime == 0) job->pend_time = int(eventTime - job->submitTime);
  job->event_update_time = eventTime;
}

void changeJobSwitch(VN_LONG_INT jobId, jobSwitchLog *log, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  replaceText(job->submit.queue, log->queue);
  replaceText(job->user, log->userName);
  job->event_update_time = eventTime;
}

void changeJobExecute(VN_LONG_INT jobId, jobExecuteLog *log, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  replaceText(job->execCwd, log->execCwd);
  replaceText(job->execHome, log->execHome);
  replaceText(job->execUsername, log->execUsername);
  if (log->jobPid != 0) job->jobPid = log->jobPid;
  job->event_update_time = eventTime;
}

void jobMsg(VN_LONG_INT jobId, jobMsgLog *log, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  // A message is no change of the job itself: the update time stays.
  job->msgTime = eventTime;
  replaceText(job->msg, log->msg);
}

void changeJobRequeue(VN_LONG_INT jobId, jobRequeueLog *, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  job->status = JOB_STAT_PEND;
  replaceHosts(job, nullptr, 0);
  job->startTime = 0;
  job->event_update_time = eventTime;
}

void changeJobAccept(VN_LONG_INT jobId, jobStartAcceptLog *log, time_t eventTime) {
  jobInfoEnt *job = getJobInfoEnt(jobId);
  if (!job) return;
  job->jRusageUpdateTime = eventTime;
  jRusage &ru = job->runRusage;
  free(ru.pidInfo);
  ru.npids = 0;
  if ((ru.pidInfo = static_cast<pidInfo *>(malloc(sizeof(pidInfo))))) {
    ru.pidInfo[0] = pidInfo{log->jobPid, 0, log->jobPGid, 0};
    ru.npids = 1;
  }
  free(ru.pgid);
  ru.npgids = 0;
  if ((ru.pgid = static_cast<int *>(malloc(sizeof(int))))) {
    ru.pgid[0] = log->jobPGid;
    ru.npgids = 1;
  }
  job->event_update_time = eventTime;
}

VN_LONG_INT jobModJobId_(const char *jobIdStr) {
  if (!jobIdStr) return 0;
  int jobNum = 0, index = 0;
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
  jobInfoEnt *job = getJobInfoEnt(jobId);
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
    if ((m.word == 1 ? mask1 : mask2) & m.bit) replaceText(s.*m.field, log->*m.value);
  if (mask1 & 0x4) replaceAskedHosts(s, log);
  if ((mask1 & 0x8) || (mask2 & 0x80)) replaceText(s.inFile, log->inFile);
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
