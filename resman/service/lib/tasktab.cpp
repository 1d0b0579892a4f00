// The task table and the process usage table of the batch daemon support, with the
// purge that folds quiet processes into the "all.0" summary.
#include "tasktab.h"

#include "daemon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps two hash tables of heap records, one of tasks and one of per-process usage, found by a
// text key built from the caller's struct. An update creates the table on first use, then either
// enters a fresh copy or refreshes the stored record in place, so its address stays good across
// updates. The tables own the records and hand out borrowed pointers, which must not be used once
// the entry is replaced or the table freed. The purge reads no clock: it ages processes against
// the newest update time found in the table itself.
constexpr int TASK_TAB_SLOTS = 4;
constexpr int PROC_TAB_SLOTS = 10;
constexpr char SUMMARY_KEY[] = "all.0";

// A non-empty uuid is joined with the pid and the tid is left out; otherwise pid and tid make the
// key. Pid 100 with tid 7 gives "100.7" without a uuid and "abc-uuid.100" with one, so a task
// reported both ways gets two records.
std::string taskKey(const taskInfo *task) {
  char key[512];
  if (task->tUUID && task->tUUID[0])
    snprintf(key, sizeof key, "%s.%d", task->tUUID, task->pid);
  else
    snprintf(key, sizeof key, "%d.%d", task->pid, task->tid);
  return key;
}

std::string procKey(const char *hostName, int pid) {
  // The 16 spare bytes hold the dot, a 32-bit pid of up to 11 characters and the terminator.
  char key[VN_EV_HOST_LEN + 16];
  snprintf(key, sizeof key, "%s.%d", hostName ? hostName : "", pid);
  return key;
}

// A copy of text, null for null.
char *copyOrNull(const char *text) {
  return text ? strdup(text) : nullptr;
}

hTab *newTable(int slots) {
  auto *tab = static_cast<hTab *>(calloc(1, sizeof(hTab)));
  if (tab) h_initTab_(tab, slots);
  return tab;
}

void freeTaskData(void *data) {
  freeTaskInfo(static_cast<taskInfo *>(data));
}

void freeProcData(void *data) {
  freeProcRusage(static_cast<pRusage *>(data));
}

void setReason(taskInfo *rec, const char *reason) {
  // Copied before the old text is freed, so reason may be the record's own string.
  char *copy = copyOrNull(reason);
  if (reason && !copy) return; // keep the old text rather than lose both
  free(rec->statusReason);
  rec->statusReason = copy;
}

} // namespace

// ---- tasks ------------------------------------------------------------------------------

taskInfo *addTaskInfo(hTab *taskTab, const taskInfo *task) {
  if (!taskTab || !task) return nullptr;
  auto *rec = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
  if (!rec) return nullptr;
  rec->jobId = task->jobId;
  rec->tSeqNo = task->tSeqNo;
  rec->pid = task->pid;
  rec->tid = task->tid;
  rec->status = task->status;
  rec->exitStatus = task->exitStatus;
  rec->startTime = task->startTime;
  rec->endTime = task->endTime;
  rec->lastUpdateTime = task->lastUpdateTime;
  rec->vnRusage = task->vnRusage;
  rec->command = copyOrNull(task->command);
  rec->componentName = copyOrNull(task->componentName);
  rec->tUUID = copyOrNull(task->tUUID);
  rec->execHost = copyOrNull(task->execHost);
  rec->statusReason = copyOrNull(task->statusReason);
  copyResUsage(&rec->taskRusage, &task->taskRusage);
  int isNew = 0;
  hEnt *ent = h_addEnt_(taskTab, taskKey(task).c_str(), &isNew);
  if (!ent) {
    freeTaskInfo(rec);
    return nullptr;
  }
  // The key and the copies were taken from task before this point, so task may itself be the
  // record being replaced. Pointers callers still hold to the old record end here.
  if (!isNew) freeTaskData(ent->hData);
  ent->hData = reinterpret_cast<int *>(rec);
  return rec;
}

taskInfo *getTaskInfo(hTab *taskTab, const taskInfo *task) {
  if (!taskTab || !task) return nullptr;
  hEnt *ent = h_getEnt_(taskTab, taskKey(task).c_str());
  return ent ? reinterpret_cast<taskInfo *>(ent->hData) : nullptr;
}

taskInfo *updateTaskInfo(hTab **taskTab, const taskInfo *task) {
  if (!taskTab || !task) return nullptr;
  // If the record cannot be entered afterwards, the new empty table still stays with the caller,
  // who releases it with freeTaskInfoTab.
  if (!*taskTab && !(*taskTab = newTable(TASK_TAB_SLOTS))) return nullptr;
  taskInfo *rec = getTaskInfo(*taskTab, task);
  // The refresh below leaves pid, tid, command, component, uuid and host as first entered; only a
  // replacement through addTaskInfo changes them.
  if (!rec) return addTaskInfo(*taskTab, task);
  rec->vnRusage = task->vnRusage;
  // A caller may pass the table's own record back; freeing its usage first would then destroy the
  // source of the copy.
  if (&rec->taskRusage != &task->taskRusage) {
    freeJUsage(&rec->taskRusage);
    // Zeroed between free and copy so that no pointer to the released arrays is left in the
    // record.
    memset(&rec->taskRusage, 0, sizeof rec->taskRusage);
    copyResUsage(&rec->taskRusage, &task->taskRusage);
  }
  rec->tSeqNo = task->tSeqNo;
  rec->status = task->status;
  rec->exitStatus = task->exitStatus;
  rec->startTime = task->startTime;
  rec->endTime = task->endTime;
  rec->lastUpdateTime = task->lastUpdateTime;
  // A missing reason on either side counts as a different text: the record follows the
  // latest report, and a report without a reason clears it.
  const char *had = rec->statusReason;
  const char *now = task->statusReason;
  bool same = had && now ? strcmp(had, now) == 0 : had == now;
  if (!same) setReason(rec, now);
  return rec;
}

void updateAllTaskStat(hTab *taskTab, int status, const char *reason) {
  if (!taskTab) return;
  sTab walk;
  for (hEnt *ent = h_firstEnt_(taskTab, &walk); ent; ent = h_nextEnt_(&walk)) {
    auto *rec = reinterpret_cast<taskInfo *>(ent->hData);
    if (!rec) continue;
    rec->status = status;
    // A null reason leaves each record's text alone, unlike updateTaskInfo, where a null reason
    // clears it.
    if (reason) setReason(rec, reason);
  }
}

void dumpTaskInfo(const taskInfo *task) {
  static const char fname[] = "dumpTaskInfo";
  if (!task || !(logclass & LC_TRACE)) return;
  vnSysLog(LOG_DEBUG, "%s: job: %s, task: %d, execHosts: %s, command: %s.", fname,
           vnJobId2Str(task->jobId), task->pid, task->execHost ? task->execHost : "",
           task->command ? task->command : "");
  const jRusage &ru = task->taskRusage;
  for (int i = 0; ru.pidInfo && i < ru.npids; i++)
    vnSysLog(LOG_DEBUG, "%s: pid %d ppid %d pgid %d jobid %d.", fname, ru.pidInfo[i].pid,
             ru.pidInfo[i].ppid, ru.pidInfo[i].pgid, ru.pidInfo[i].jobid);
  vnSysLog(LOG_DEBUG, "%s: status %d, exitcode: %d, statusReason: %s", fname, task->status,
           task->exitStatus, task->statusReason ? task->statusReason : "");
}

int validateTaskInfo(const taskInfo *task) {
  if (!task) return FALSE;
  dumpTaskInfo(task);
  // Job id 0 passes but pid 0 does not; empty strings pass, since only null is tested.
  return task->jobId >= 0 && task->pid > 0 && task->command && task->execHost ? TRUE : FALSE;
}

void freeTaskInfoTab(hTab **taskTab) {
  if (!taskTab || !*taskTab) return;
  h_freeTab_(*taskTab, freeTaskData);
  // The table header was allocated by newTable, apart from the entries, so it is released
  // separately.
  free(*taskTab);
  *taskTab = nullptr;
}

// ---- process usage ----------------------------------------------------------------------

pRusage *addProcRusage(hTab *procTab, const pRusage *usage) {
  if (!procTab || !usage) return nullptr;
  auto *rec = static_cast<pRusage *>(calloc(1, sizeof(pRusage)));
  if (!rec) return nullptr;
  copyPRusage(rec, usage);
  rec->update_time = usage->update_time;
  int isNew = 0;
  hEnt *ent = h_addEnt_(procTab, procKey(usage->hostname, usage->pid).c_str(), &isNew);
  if (!ent) {
    // A plain free is enough because the record is one flat block, the same way freeProcRusage
    // releases it.
    free(rec);
    return nullptr;
  }
  if (!isNew) freeProcData(ent->hData);
  ent->hData = reinterpret_cast<int *>(rec);
  return rec;
}

pRusage *getProcRusage(hTab *procTab, const char *hostName, int pid) {
  if (!procTab) return nullptr;
  hEnt *ent = h_getEnt_(procTab, procKey(hostName, pid).c_str());
  return ent ? reinterpret_cast<pRusage *>(ent->hData) : nullptr;
}

pRusage *updateProcRusage(hTab **procTab, const pRusage *usage, time_t updateTime) {
  if (!procTab || !usage) return nullptr;
  if (!*procTab && !(*procTab = newTable(PROC_TAB_SLOTS))) return nullptr;
  pRusage *rec = getProcRusage(*procTab, usage->hostname, usage->pid);
  if (!rec) {
    if (!(rec = addProcRusage(*procTab, usage))) return nullptr;
  } else {
    // Only the figures follow a later report; the command name and the other fields stay as first
    // entered.
    pidExt &to = rec->pidExt;
    const pidExt &from = usage->pidExt;
    to.cputime = from.cputime;
    to.utime = from.utime;
    to.stime = from.stime;
    to.mem = from.mem;
    to.swap = from.swap;
    to.nthreads = from.nthreads;
    to.diskread = from.diskread;
    to.diskwrite = from.diskwrite;
    to.gmem = from.gmem;
  }
  // The caller's time wins over usage->update_time, for a new record as well as a refreshed one.
  rec->update_time = updateTime;
  return rec;
}

void purgeProcRusage(hTab *procTab) {
  static const char fname[] = "purgeProcRusage";
  if (!procTab || procTab->numEnts <= 0) return;

  // With host "all" and pid 0 left from the zeroing, procKey turns this struct into "all.0", which
  // must match SUMMARY_KEY for the next purge to find the record.
  pRusage summary{};
  snprintf(summary.hostname, sizeof summary.hostname, "%s", "all");
  snprintf(summary.pidExt.cmd, sizeof summary.pidExt.cmd, "%s", "finished_processes");

  time_t latest = 0;
  pRusage *summaryRec = nullptr;
  sTab walk;
  // The first walk finds the newest update time, which must be known before any record can be
  // judged old, and picks up the totals of an earlier purge so that new ones add to them.
  for (hEnt *ent = h_firstEnt_(procTab, &walk); ent; ent = h_nextEnt_(&walk)) {
    auto *rec = reinterpret_cast<pRusage *>(ent->hData);
    if (!rec) continue;
    if (rec->update_time > latest) latest = rec->update_time;
    if (strcmp(ent->keyname, SUMMARY_KEY) == 0) {
      summaryRec = rec;
      summary = *rec;
    }
  }
  vnSysLog(LOG_DEBUG, "%s: last_update_time: %ld", fname, static_cast<long>(latest));

  // Entries are removed after the walk: deleting the walk's current entry would leave
  // it pointing into freed memory.
  std::vector<hEnt *> stale;
  for (hEnt *ent = h_firstEnt_(procTab, &walk); ent; ent = h_nextEnt_(&walk)) {
    auto *rec = reinterpret_cast<pRusage *>(ent->hData);
    if (!rec || strcmp(ent->keyname, SUMMARY_KEY) == 0) continue;
    // An age equal to the limit is already folded: with the newest update at 1300, a record from
    // 1000 goes and one from 1001 stays. Because age is relative to other records, a table in
    // which nothing reports any more keeps its contents.
    if (latest - rec->update_time < PROC_RUSAGE_PURGE_AGE) continue;
    // Only CPU times are added up; memory, swap, thread and disk figures of a folded process are
    // not carried over.
    summary.pidExt.cputime += rec->pidExt.cputime;
    summary.pidExt.utime += rec->pidExt.utime;
    summary.pidExt.stime += rec->pidExt.stime;
    vnSysLog(LOG_DEBUG, "%s: purge process record: %d", fname, rec->pid);
    stale.push_back(ent);
  }
  for (hEnt *ent : stale) h_delEnt_(procTab, ent);

  // A first summary is made only when there is CPU time to report, so idle processes vanish
  // without leaving a zero entry.
  if (!summaryRec && summary.pidExt.cputime > 0) summaryRec = addProcRusage(procTab, &summary);
  // The whole struct is assigned, so an existing summary keeps its address while its totals
  // change. This flat copy relies on pRusage owning no separately allocated memory.
  if (summaryRec) *summaryRec = summary;
}

void freeProcRusage(pRusage *usage) {
  free(usage);
}

void freeProcRusageTab(hTab **procTab) {
  if (!procTab || !*procTab) return;
  h_freeTab_(*procTab, freeProcData);
  free(*procTab);
  *procTab = nullptr;
}
