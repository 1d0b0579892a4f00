// tasktab.h: the keyed tables a daemon that follows tasks and processes keeps: a job's
// parallel tasks by "uuid.pid" or "pid.tid", and per-process usage by "host.pid" with a
// purge that folds long-quiet processes into one "all.0" summary.
#pragma once

#include "lib.h"
#include "vnsched.h"

// ---- tasks ----

// The table's record of task, made (with the table when *taskTab is null) or refreshed
// from task; null when taskTab or task is null or memory runs out.
taskInfo *updateTaskInfo(hTab **taskTab, const taskInfo *task);
// Enters a new copy of task under its key, replacing any record there; null when the
// table or the task is null or memory runs out.
taskInfo *addTaskInfo(hTab *taskTab, const taskInfo *task);
// The record under the task's key, or null.
taskInfo *getTaskInfo(hTab *taskTab, const taskInfo *task);
// Sets every task's status and, when reason is given, its status reason.
void updateAllTaskStat(hTab *taskTab, int status, const char *reason);
// TRUE when the task has a job id, a process id, a command and an execution host.
int validateTaskInfo(const taskInfo *task);
// Logs the task with the trace log class on.
void dumpTaskInfo(const taskInfo *task);
// Frees every record and the table; *taskTab becomes null.
void freeTaskInfoTab(hTab **taskTab);

// ---- process usage ----

// Seconds without an update after which the purge folds a process into "all.0".
inline constexpr time_t PROC_RUSAGE_PURGE_AGE = 300;

// The table's record of usage (made, with the table when *procTab is null, or its
// figures refreshed), its update_time set to updateTime; null when procTab or usage is
// null or memory runs out.
pRusage *updateProcRusage(hTab **procTab, const pRusage *usage, time_t updateTime);
pRusage *getProcRusage(hTab *procTab, const char *hostName, int pid);
// Enters a new copy of usage under its key; null when memory runs out.
pRusage *addProcRusage(hTab *procTab, const pRusage *usage);
// Removes every process not updated within PROC_RUSAGE_PURGE_AGE seconds of the latest
// update, adding its CPU times to the "all.0" record.
void purgeProcRusage(hTab *procTab);
void freeProcRusage(pRusage *usage);
// Frees every record and the table; *procTab becomes null.
void freeProcRusageTab(hTab **procTab);
