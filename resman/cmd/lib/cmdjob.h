// The long job description of the job listings: a human-readable account of one job
// record, piece by piece, folded at 80 columns or on one line per section. Everything
// writes to standard output, and texts of the record are escaped for the terminal.
#pragma once

#include "cmdout.h"

// 0: pieces go through prtLine and fold at column 80; 1: each piece is written as it is.
// displayUF sets it and nothing clears it.
extern int uf_format;

// The word of a task's status value (static text).
const char *get_task_status(const taskInfo *tInfo);

// The head line: id, name, user, project, status and queue (with prt_q), modes, command.
// tFormat not 0 leaves out the id and name for a bare ",".
void prtHeader(const jobInfoEnt *job, int prt_q, int tFormat);
// The submission line, with the queue when prt_q is set, then the specified times.
void prtJobSubmit(const jobInfoEnt *job, int prt_q, int tFormat);
// The specified start, termination and pending limits and the requeue exit values.
void prtBTTime(const jobInfoEnt *job);
// The working directory (prtCwd 1), the files, the copied files and the notification
// command.
void prtFileNames(const jobInfoEnt *job, int prtCwd);
// The direction marks of one copied file entry (static text).
const char *strXfOptions(int options);
// The submission details, ended by ";\n", then the job's limit block.
void prtSubDetails(const jobInfoEnt *job, const char *hostPtr, float hostFactor);
// The dispatch or start line with the execution hosts; nothing before the job started.
// With the pre-execution option, prtFlag 2 tells of the pre-exec command and any other
// value but 1 of the batch job command.
void prtJobStart(const jobInfoEnt *job, int prtFlag, int jobPid, int tFormat);
// The slot reservation, left open for the caller to close.
void prtJobReserv(const jobInfoEnt *job);
// One completion line: end time and how the job ended.
void prtAcctFinish(const jobInfoEnt *job);

// The load index names: the cluster's resource names, or the 11 built-in ones when the
// resource table cannot be had; null when memory runs out (told on standard error). The
// names are the module's own copies, valid until the next call.
loadIndexLog *initLoadIndex();

// A component's tasks, as the task section groups them: the records belong to the job.
struct taskList {
  char *name;
  dlist *tasks;
};
// Empties the list without releasing its tasks, then frees the name and the record.
void freeTaskList(taskList *list);

// The section that depends on the job's state (reasons, tasks and usage, how it ended),
// then the memory summary.
void prtJobFinish(const jobInfoEnt *job, jobInfoHead *jInfoH);
// The tasks grouped by component; nothing for a job without task records.
void prtJobTaskInfo(const jobInfoEnt *job);
// A running task's resource usage.
void prtTaskRusage(const taskInfo *tInfo, const jobInfoEnt *job);
// The resource usage of a job that is not finished.
void prtJobRusage(const jobInfoEnt *job);

// The whole description of a job, folded. bjobs 1 leaves out the allocation, pending
// part, GPU and message sections; a cpuFactor above 0 normalises the job's CPU time in
// the record. Ends the process with 255 when the resource table or the execution host's
// CPU factor cannot be had.
void displayLong(jobInfoEnt *job, jobInfoHead *jInfoH, int bjobs, float cpuFactor);
// The shorter description with one line per section; switches the unfolded mode on.
void displayUF(jobInfoEnt *job, jobInfoHead *jInfoH, int bjobs, float cpuFactor);
