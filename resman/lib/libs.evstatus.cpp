// libs.evstatus.cpp: the job status and finish events: the scheduler's status line, the
// job manager's status line with its usage records, and the finish (accounting) line.
#include "libs.events.h"

#include "lib.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int FMT = VNSE_EVENT_FORMAT;

// The order of these pointers is the order of the numbers on the line, for putValues and getValues
// alike, so moving an entry changes the format. There must be EV_JRU_NFIELDS entries, because a
// missing one would be a null member pointer.
int jRusage::*const jruFields[EV_JRU_NFIELDS] = {
    &jRusage::mem,      &jRusage::swap, &jRusage::utime, &jRusage::stime,
    &jRusage::nthreads, &jRusage::io,   &jRusage::gmem};
// The same rule holds here: pid comes first on the line and gmem last.
int pidExt::*const pruFields[EV_PRU_NFIELDS] = {
    &pidExt::pid,      &pidExt::pgid,      &pidExt::cputime, &pidExt::utime,
    &pidExt::stime,    &pidExt::mem,       &pidExt::swap,    &pidExt::nthreads,
    &pidExt::diskread, &pidExt::diskwrite, &pidExt::gmem};

// Returns the number of characters written, or the negative result of the first fprintf that
// fails. Numbers written before the failure are already in the stream.
template <typename R, size_t N> int putValues(FILE *fp, const R *rec, int R::*const (&fields)[N]) {
  int total = 0;
  for (auto f : fields) {
    int n = fprintf(fp, " %d", rec->*f);
    if (n < 0) return n;
    total += n;
  }
  return total;
}

// Stops at the first thing that is not a number and returns how many fields were set; the others
// keep their values. For the text " 10 20 x" it returns 2 and sets consumed to 6, the offset just
// after 20. consumed may be null.
template <typename R, size_t N>
int getValues(const char *text, R *rec, int R::*const (&fields)[N], int *consumed) {
  int count = 0;
  const char *p = text;
  for (auto f : fields) {
    char *end;
    long v = strtol(p, &end, 10);
    if (end == p) break;
    rec->*f = int(v);
    p = end;
    count++;
  }
  if (consumed) *consumed = int(p - text);
  return count;
}

// Steps over one character whatever it is, but not past the end of the text.
void skipOne(char **p) {
  if (**p) ++*p;
}

// Reads a usage text that must be whole, and moves past it.
bool usage(char **p, vnRusage *ru) {
  int used = 0;
  // A short text fails before the pointer moves, so the caller still stands at its start, although
  // ru may be partly filled.
  if (str2vnRu(*p, ru, &used) != int(VN_RUSAGE_NFIELDS)) return false;
  *p += used;
  return true;
}

// Works as usage does: fewer than EV_JRU_NFIELDS numbers is a failure and leaves the text pointer
// where it was.
bool jobUsage(char **p, jRusage *jru) {
  int used = 0;
  if (str2Jru(*p, jru, &used) != EV_JRU_NFIELDS) return false;
  *p += used;
  return true;
}

// vnRu2Str writes straight to the stream, so its failure has to be carried into out.ok by hand.
// Nothing is written once out has failed.
void putUsage(evOut_ &out, const vnRusage &ru) {
  if (out.ok && vnRu2Str(out.fp, &ru) < 0) out.ok = false;
}

// A null record is written as zeros, because jobUsage needs the full number of fields when the
// line is read back.
void putJobUsage(evOut_ &out, jRusage *jru) {
  jRusage none{};
  if (out.ok && jru2Str(out.fp, jru ? jru : &none) < 0) out.ok = false;
}

bool lineEnds(const char *p) {
  return p[strspn(p, " \t")] == '\0';
}

// Task entries as a status line carries them: one character before each entry, then
// the entry; the array holds deep copies. withUsage also reads each task's job usage.
int readTasks(char **p, int *count, taskInfo ***tasks, bool withUsage) {
  // A count of 0 or less means no tasks and is not an error.
  if (*count <= 0) return 0;
  // The count is checked before it sizes the array. It goes back to 0 whenever there is no array,
  // so that the record does not claim entries it lacks.
  if (!evCountFits_(*p, *count)) {
    *count = 0;
    return FMT;
  }
  if (!(*tasks = static_cast<taskInfo **>(calloc(size_t(*count), sizeof(taskInfo *))))) {
    *count = 0;
    return VNSE_NO_MEM;
  }
  // The average text length per task, passed on as a size hint: 300 characters left for 3 tasks
  // give 100. The count is above 0 here, so the division is defined.
  const int hint = int(strlen(*p)) / *count;
  for (int i = 0; i < *count; i++) {
    skipOne(p);
    taskInfo *t = _gettaskinfo(p, hint);
    if (!t) return FMT;
    // The copy goes into the array before its usage is read, so a failure below still leaves it
    // reachable through the list.
    if (!((*tasks)[i] = evCopyTask_(t))) return VNSE_NO_MEM;
    if (withUsage) {
      skipOne(p);
      if (!jobUsage(p, &(*tasks)[i]->taskRusage)) return FMT;
    }
  }
  return 0;
}

// withUsage must match the value the reader passes to readTasks: true for JM_JSTATUS, false for
// JSTATUS and JFIN. The blank before each entry is the character that skipOne steps over.
void putTasks(evOut_ &out, taskInfo **tasks, int count, bool withUsage) {
  for (int i = 0; i < count; i++) {
    out.fmt(" ");
    evPutTask_(out, tasks[i]);
    if (withUsage) putJobUsage(out, &tasks[i]->taskRusage);
  }
}

} // namespace

// Each number gets a leading blank, so the record can follow any other field directly. jru must
// not be null; putJobUsage replaces a null one with zeros.
int jru2Str(FILE *fp, jRusage *jru) {
  return putValues(fp, jru, jruFields);
}

// The text is whole only if the result equals EV_JRU_NFIELDS, which the caller has to check.
int str2Jru(const char *text, jRusage *jru, int *consumed) {
  return getValues(text, jru, jruFields, consumed);
}

int pru2Str(FILE *fp, pidExt *pru) {
  return putValues(fp, pru, pruFields);
}

// As with str2Jru, a result below EV_PRU_NFIELDS means the text broke off, and the fields after
// that point are unchanged.
int str2Pru(const char *text, pidExt *pru, int *consumed) {
  return getValues(text, pru, pruFields, consumed);
}

// ---- JSTATUS ---------------------------------------------------------------------------------

int readJobStatus(char *line, jobStatusLog *log) {
  // The line may validly end at several points: after idx on versions below EV_VER_STATUS_MEM,
  // after avgMem, after the tasks, or within the numbers that follow them. Fields beyond the end
  // are left as they were.
  char *p = line;
  if (!evGetInts_(&p, {&log->jobId, &log->jStatus, &log->reason, &log->subreasons}) ||
      !evGetFloat_(&p, &log->cpuTime) || !evGetTime_(&p, &log->endTime) || !evGetInt_(&p, &log->ru))
    return FMT;
  // ru tells whether a usage record follows. writeJobStatus leaves the record out when ru is 0, so
  // reading it unconditionally would swallow exitStatus and what comes after.
  if (log->ru && !usage(&p, &log->vnRusage)) return FMT;
  if (!evGetInts_(&p, {&log->exitStatus, &log->idx})) return FMT;
  if (eventLineVersion_ < EV_VER_STATUS_MEM) return 0;
  if (!evGetInts_(&p, {&log->maxMem, &log->avgMem})) return FMT;
  // A newer line may stop after the memory figures. If anything else is left, it has to start with
  // a task count.
  if (lineEnds(p)) {
    if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG2, "Reaching end of event %d", log->jobId);
    return 0;
  }
  if (!evGetInt_(&p, &log->numTaskInfo)) return FMT;
  if (int rc = readTasks(&p, &log->numTaskInfo, &log->taskInfos, false)) return rc;
  // Read into a local array first, so the three maxima are set together or not at all. A line with
  // only two of them leaves all three unchanged.
  int v[3];
  if (!evGetInts_(&p, {&v[0], &v[1], &v[2]})) return 0;
  log->maxNthreads = v[0];
  log->maxIo = v[1];
  log->maxGmem = v[2];
  if (!evGetInt_(&p, &log->endReason)) return 0;
  // max_ngpus can only follow gpu_reserved, and the absence of either is no error.
  if (evGetInt_(&p, &log->gpu_reserved)) evGetInt_(&p, &log->max_ngpus);
  return 0;
}

int writeJobStatus(FILE *fp, jobStatusLog *log) {
  evOut_ out{fp};
  for (int v : {log->jobId, log->jStatus, log->reason, log->subreasons}) out.num(v);
  out.fmt(" %4.4f", double(log->cpuTime));
  out.num(int(log->endTime));
  out.num(log->ru);
  if (log->ru) putUsage(out, log->vnRusage);
  for (int v : {log->exitStatus, log->idx, log->maxMem, log->avgMem, log->numTaskInfo}) out.num(v);
  putTasks(out, log->taskInfos, log->numTaskInfo, false);
  // These numbers are written even when they are 0, so a line from this writer does not use the
  // early ends that readJobStatus accepts.
  out.fmt(" %d %d %d %d", log->maxNthreads, log->maxIo, log->maxGmem, log->endReason);
  out.fmt(" %d %d", log->gpu_reserved, log->max_ngpus);
  out.end();
  return out.result();
}

// ---- JM_JSTATUS ------------------------------------------------------------------------------

int readJmJobStatus(char *line, jmJobStatusLog *log) {
  // There are no version gates here, and everything up to the process count is required.
  char *p = line;
  if (!evGetInts_(&p, {&log->jobId, &log->jStatus, &log->reasons, &log->subreasons, &log->actPid,
                       &log->actValue}) ||
      !evGetTime_(&p, &log->actPeriod) ||
      !evGetInts_(
          &p, {&log->actFlags, &log->actStatus, &log->actReasons, &log->actSubReasons, &log->idx}))
    return FMT;
  // Each record is stored in log before its numbers are parsed, so freeJmJobStatus_ finds it even
  // when they are bad. The order run, max, avg must match the writer's.
  for (jRusage **r : {&log->runRusage, &log->maxRusage, &log->avgRusage}) {
    if (!(*r = static_cast<jRusage *>(calloc(1, sizeof(jRusage))))) return VNSE_NO_MEM;
    if (!jobUsage(&p, *r)) return FMT;
  }
  if (!evGetTime_(&p, &log->lastAvgRusageTime) || !evGetInt_(&p, &log->numTaskInfo)) return FMT;
  if (int rc = readTasks(&p, &log->numTaskInfo, &log->taskInfos, true)) return rc;
  if (!evGetInt_(&p, &log->numPids)) return FMT;
  if (log->numPids <= 0) return 0;
  // As in readTasks, the count is reset when no array exists, because freeJmJobStatus_ loops up to
  // numPids.
  if (!evCountFits_(p, log->numPids)) {
    log->numPids = 0;
    return FMT;
  }
  log->pRusage = static_cast<pRusage **>(calloc(size_t(log->numPids), sizeof(pRusage *)));
  if (!log->pRusage) {
    log->numPids = 0;
    return VNSE_NO_MEM;
  }
  for (int i = 0; i < log->numPids; i++) {
    // The entry is linked into the array as soon as it is allocated. After an early return the
    // remaining slots are still null from calloc.
    pRusage *pr = log->pRusage[i] = static_cast<pRusage *>(calloc(1, sizeof(pRusage)));
    if (!pr) return VNSE_NO_MEM;
    // A host name that does not fit its field makes the line unreadable, not cut.
    const char *end;
    // Only measures the text, which copyQStr then reads from the same place. A length equal to
    // VN_EV_HOST_LEN is refused too, because the terminator needs a byte.
    long len = evPeekText_(p, &end);
    if (len < 0 || len >= VN_EV_HOST_LEN) return FMT;
    copyQStr(&p, VN_EV_HOST_LEN, 0, pr->hostname);
    int used = 0;
    // pid and tid stand before the pidExt numbers, which include a pid of their own. p moves on
    // only when all EV_PRU_NFIELDS numbers were read.
    if (!evGetInts_(&p, {&pr->pid, &pr->tid}) || str2Pru(p, &pr->pidExt, &used) != EV_PRU_NFIELDS)
      return FMT;
    p += used;
  }
  return 0;
}

int writeJmJobStatus(FILE *fp, jmJobStatusLog *log) {
  evOut_ out{fp};
  for (int v : {log->jobId, log->jStatus, log->reasons, log->subreasons, log->actPid, log->actValue,
                int(log->actPeriod), log->actFlags, log->actStatus, log->actReasons,
                log->actSubReasons, log->idx})
    out.num(v);
  putJobUsage(out, log->runRusage);
  putJobUsage(out, log->maxRusage);
  putJobUsage(out, log->avgRusage);
  out.num(int(log->lastAvgRusageTime));
  out.num(log->numTaskInfo);
  putTasks(out, log->taskInfos, log->numTaskInfo, true);
  out.num(log->numPids);
  for (int i = 0; i < log->numPids; i++) {
    pRusage *pr = log->pRusage[i];
    out.text(pr->hostname);
    out.num(pr->pid);
    out.num(pr->tid);
    if (out.ok && pru2Str(fp, &pr->pidExt) < 0) out.ok = false;
  }
  // Every event, this one included, ends its line: readers need each on its own.
  out.end();
  return out.result();
}

// Also handles a record whose reading failed halfway, provided that pointers not yet reached are
// null.
void freeJmJobStatus_(jmJobStatusLog *log) {
  for (jRusage *r : {log->runRusage, log->maxRusage, log->avgRusage}) {
    if (r) freeJUsage(r);
    free(r);
  }
  freeTaskInfoList(&log->taskInfos, &log->numTaskInfo, 1);
  // Entries that were not read are null, which free accepts.
  if (log->pRusage)
    for (int i = 0; i < log->numPids; i++) free(log->pRusage[i]);
  free(log->pRusage);
}

// ---- JFIN ------------------------------------------------------------------------------------

int readJobFinish(char *line, jobFinishLog *log, time_t eventTime) {
  char *p = line;
  // The numbers and texts up to jobDescription are required; from the task count on the line may
  // end early. The order must match writeJobFinish field by field.
  if (!evGetInts_(&p, {&log->jobId, &log->userId, &log->options, &log->numProcessors})) return FMT;
  for (time_t *t : {&log->submitTime, &log->beginTime, &log->termTime, &log->startTime})
    if (!evGetTime_(&p, t)) return FMT;
  copyQStr(&p, VN_EV_NAME_LEN, 1, log->userName);
  copyQStr(&p, VN_EV_NAME_LEN, 1, log->queue);
  // These texts are allocated and belong to log, unlike the names above, which copyQStr puts into
  // fields of limited length.
  for (char **t : {&log->resReq, &log->dependCond, &log->preExecCmd})
    if (int rc = evGetText_(&p, t)) return rc;
  copyQStr(&p, VN_EV_HOST_LEN, 1, log->fromHost);
  for (char *f : {log->cwd, log->inFile, log->outFile, log->errFile})
    copyQStr(&p, VN_EV_PATH_LEN, 0, f);
  copyQStr(&p, VN_EV_PATH_LEN, 1, log->jobFile);
  if (!evGetInt_(&p, &log->numAskedHosts)) return FMT;
  if (int rc = evGetTextList_(&p, &log->numAskedHosts, &log->askedHosts, VN_EV_PATH_LEN - 1))
    return rc;
  if (!evGetInt_(&p, &log->numExHosts)) return FMT;
  if (int rc = evGetTextList_(&p, &log->numExHosts, &log->execHosts, VN_EV_PATH_LEN - 1)) return rc;
  if (!evGetInt_(&p, &log->jStatus) || !evGetFloat_(&p, &log->hostFactor)) return FMT;
  // The line has no end time of its own, so the time of the event is used.
  log->endTime = eventTime;
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->jobName);
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->command);
  if (!usage(&p, &log->vnRusage)) return FMT;
  // cpuTime is not on the line either: it is user plus system time, so 1.5 and 0.5 give 2. A
  // negative sum becomes 0, and a sum above FLT_MAX is capped, because converting a double beyond
  // float's range is undefined.
  double cpu = log->vnRusage.ru_utime + log->vnRusage.ru_stime;
  log->cpuTime = cpu < 0 ? 0.0f : float(std::min(cpu, double(FLT_MAX)));
  for (char **t : {&log->mailUser, &log->projectName})
    if (int rc = evGetText_(&p, t)) return rc;
  if (!evGetInts_(&p, {&log->exitStatus, &log->maxNumProcessors})) return FMT;
  if (int rc = evGetText_(&p, &log->loginShell)) return rc;
  if (!evGetInts_(&p, {&log->idx, &log->maxRMem, &log->maxRSwap})) return FMT;
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->inFileSpool);
  copyQStr(&p, VN_EV_PATH_LEN, 0, log->commandSpool);
  if (!evGetInts_(&p, {&log->runTime, &log->avgMem, &log->runLimit})) return FMT;
  if (int rc = evGetText_(&p, &log->jobDescription)) return rc;

  // Kept apart from log->numTaskInfo, which counts only the tasks actually stored.
  int numTasks;
  if (!evGetInt_(&p, &numTasks)) return 0;
  if (numTasks != 0) {
    // A negative count is an error here, whereas readTasks takes it as no tasks.
    if (numTasks < 0 || !evCountFits_(p, numTasks)) return FMT;
    log->taskInfos = static_cast<taskInfo **>(calloc(size_t(numTasks), sizeof(taskInfo *)));
    if (!log->taskInfos) return VNSE_NO_MEM;
    const int hint = int(strlen(p)) / numTasks;
    for (int i = 0; i < numTasks; i++) {
      skipOne(&p);
      taskInfo *t = _gettaskinfo(&p, hint);
      if (!t) return 0; // an older line ends its task list early: keep what was read
      if (!(log->taskInfos[i] = evCopyTask_(t))) return VNSE_NO_MEM;
      // Raised after each stored copy: if the list breaks off after 2 of 5 tasks, numTaskInfo is 2
      // and the empty slots are not counted.
      log->numTaskInfo = i + 1;
    }
  }
  for (char **t : {&log->app, &log->allocation, &log->ugroup})
    if (int rc = evGetText_(&p, t)) return rc;
  int gpu[3];
  // The three numbers are set together or not at all. Without them the line counts as complete,
  // and the last three texts are not looked for.
  if (!evGetInts_(&p, {&gpu[0], &gpu[1], &gpu[2]})) return 0;
  log->gpu_reserved = gpu[0];
  log->max_ngpus = gpu[1];
  log->req_memmb = gpu[2];
  for (char **t : {&log->combined_resreq, &log->rerunExit, &log->postExecCmd})
    if (int rc = evGetText_(&p, t)) return rc;
  return 0;
}

int writeJobFinish(FILE *fp, jobFinishLog *log) {
  // endTime and cpuTime are not written, since readJobFinish derives them from the event time and
  // the usage record.
  evOut_ out{fp};
  for (int v : {log->jobId, log->userId, log->options, log->numProcessors, int(log->submitTime),
                int(log->beginTime), int(log->termTime), int(log->startTime)})
    out.num(v);
  out.text(log->userName);
  out.text(log->queue);
  out.text(log->resReq);
  out.text(log->dependCond);
  out.text(log->preExecCmd);
  out.text(log->fromHost);
  for (const char *f : {log->cwd, log->inFile, log->outFile, log->errFile, log->jobFile})
    out.text(f);
  out.num(log->numAskedHosts);
  out.texts(log->askedHosts, log->numAskedHosts);
  out.num(log->numExHosts);
  out.texts(log->execHosts, log->numExHosts);
  out.num(log->jStatus);
  out.fmt(" %3.1f", double(log->hostFactor));
  out.text(log->jobName);
  out.text(log->command);
  putUsage(out, log->vnRusage);
  out.text(log->mailUser);
  out.text(log->projectName);
  out.num(log->exitStatus);
  out.num(log->maxNumProcessors);
  out.text(log->loginShell);
  for (int v : {log->idx, log->maxRMem, log->maxRSwap}) out.num(v);
  out.text(log->inFileSpool);
  out.text(log->commandSpool);
  for (int v : {log->runTime, log->avgMem, log->runLimit}) out.num(v);
  out.text(log->jobDescription);
  // Here the stored count is written, so a list that broke off when it was read comes out with a
  // count that matches its entries.
  out.num(log->numTaskInfo);
  putTasks(out, log->taskInfos, log->numTaskInfo, false);
  out.text(log->app);
  out.text(log->allocation);
  out.text(log->ugroup);
  for (int v : {log->gpu_reserved, log->max_ngpus, log->req_memmb}) out.num(v);
  out.text(log->combined_resreq);
  out.text(log->rerunExit);
  out.text(log->postExecCmd);
  out.end();
  return out.result();
}

// Releases the lists and the texts that came from evGetText_; fields filled by copyQStr are not
// freed. Texts that an early return did not reach must be null.
void freeJobFinish_(jobFinishLog *log) {
  evFreeTexts_(log->askedHosts, log->numAskedHosts);
  evFreeTexts_(log->execHosts, log->numExHosts);
  freeTaskInfoList(&log->taskInfos, &log->numTaskInfo, 1);
  for (char *t : {log->resReq, log->dependCond, log->preExecCmd, log->mailUser, log->projectName,
                  log->loginShell, log->jobDescription, log->app, log->allocation, log->ugroup,
                  log->combined_resreq, log->rerunExit, log->postExecCmd})
    free(t);
}
