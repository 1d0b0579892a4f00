// vnsched.conf.h: section files, batch parameters and the batch utility routines.
#pragma once

#include "lib.export.h"
#include "lib.hdr.h"
#include "vnsched.events.h"
#include "vorn.h"

#include <ctime>

// A section file parsed once: a tree of blocks of raw lines and of conditions.
struct confNode {
  confNode *leftPtr;  // condition: the branch taken when it holds
  confNode *rightPtr; // condition: the "#elif" node or the "#else" branch
  confNode *fwPtr;    // the node after this block, or after the condition's "#endif"
  char *cond;         // null for a block of lines
  int beginLineNum;   // physical number (from 1) of the block's first line
  int numLines;
  char **lines;
  char tag; // parse: 0 true branch, 1 false branch, 2 after; read: 3 while in a branch
};

// The walk stack of a section-file reader: starts with 5 places and doubles.
struct pStack {
  int top; // -1 when empty
  int size;
  confNode **nodes;
};

struct confHandle {
  confNode *rootNode;
  char *fname;
  confNode *curNode;
  int lineCount; // next line of curNode
  pStack *ptrStack;
};

// The caller sets values (0 false, anything else true) before it reads; several readers
// may read the same lsConf in turn, each rewinding curNode to rootNode and lineCount to 0.
struct lsConf {
  confHandle *confhandle;
  int numConds;
  char **conds; // in the order of their first use
  int *values;
};

// Parses a section file; null with vnerrno 78 (no name, cannot open), 23 (memory) or 0
// (a syntax error, whose reason is logged).
VN_EXPORT lsConf *vnGetConf(const char *fname);
VN_EXPORT void vnFreeConf(lsConf *conf);
// The next line of the branches whose conditions hold, null at the end. confFormat 0
// gives the next non-empty raw line (valid until vnFreeConf); otherwise the next logical
// line, in a library buffer valid until the next call. *LineCount gets the physical
// number of the last raw line used.
VN_EXPORT char *getNextLineC_conf(lsConf *conf, int *LineCount, int confFormat);
VN_EXPORT char *getNextLine_conf(lsConf *conf, int confFormat);

VN_EXPORT pStack *initStack();
VN_EXPORT int pushStack(pStack *stack, confNode *node);
VN_EXPORT confNode *popStack(pStack *stack);
VN_EXPORT void freeStack(pStack *stack);

// Reads a horizontal section from its first KEY=VALUE line to its End line into keyList;
// exact requires every key. 0 or -1.
VN_EXPORT int readHvalues_conf(keymap *keyList, char *linep, lsConf *conf, const char *cbFile,
                               int *LineNum, int exact, const char *section);
// A bounded integer with an optional size letter (K, M, G, T: kilobytes); 2147483647
// when the text is no integer or the value is not strictly between the bounds.
VN_EXPORT int my_atoi(char *arg, int upBound, int botBound);
// A number strictly between the bounds, or 2147483648.0.
VN_EXPORT float my_atof(char *arg, float upBound, float botBound);
// 0 when a job spool directory setting (a UNIX path, optionally "|" and a Windows path)
// is acceptable, else -1. May drop leading blanks of arg in place.
VN_EXPORT int checkSpoolDir(char *pSpoolDir);

// The batch scheduler parameters. 2147483647 in an integer field means not set.
struct parameterInfo {
  char *defaultQueues;
  char *defaultHostSpec;
  int schedInterval;
  int jmInterval;
  int jobAcceptInterval;
  int maxDispRetries;
  int maxJmRetries;
  int cleanPeriod;
  int maxNumJobs;
  int pgSuspendIt;
  char *defaultProject;
  int retryIntvl;
  int rusageUpdateRate;
  int rusageUpdatePercent;
  int condCheckTime;
  int maxJmConnections;
  int maxSchedStay;
  int freshPeriod;
  int maxJobArraySize;
  int jobTerminateInterval;
  int disableUAcctMap;
  int jobRunTimes;
  int jobDepLastSub;
  char *pjobSpoolDir;
  int maxUserPriority;
  int jobPriorityValue;
  int jobPriorityTime;
  int sharedResourceUpdFactor;
  int preExecDelay;
  int slotResourceReserve;
  int maxJobId;
  int maxAcctArchiveNum;
  int maxEventFileNum;
  int acctArchiveInDays;
  int acctArchiveInSize;
  int maxPreemptJobs;
  int maxStreamRecords;
  int max_num_candidates;
  int max_jobclean;
  int estream_interval;
  char *estream_dir;
  int max_periodic_task_interval;
  int enable_proxy_hosts;
  int disable_peer_jobs;
  int run_abs_limit;
  char *preemptableResources;
  int preempt_slot_suspend; // a truth value
  int hist_hours;
  double run_time_factor;
  double run_job_factor;
  int arraykill_per_cycle;
  int max_preexec_retry;
  int gpu_share_spread;
  int xq_fairshare;
  int idle_action_trigger_duration;
  int elastic_job;
  int pw_idle_time;
  int pw_pend_time;
  int pw_cycle_time;
  int pw_suspend_rate;
  int pw_resume_rate;
  char *pw_exc_hosts;
  char *pw_suspend_cmd;
  char *pw_resume_cmd;
  char *pw_restart_cmd;
  char *pw_resume_filter;
  char *pw_suspend_filter;
  int power_sched_interval;
  int scale_pend_time;
  int scale_idle_time;
  int scale_max_hosts;
  char *scale_up_action;
  char *scale_down_action;
  char *scale_queues;
  int scale_up_buffer;
  int scale_down_buffer;
  int scale_sched_interval;
  char *windows_mapping_account;
  char rootcanrun;
  int hc_job_fail_rate;
  int hc_job_fail_duration;
  int hc_job_fail_type;
  char *localdir;
  int job_rusage_override; // a truth value
  char *env_prefix;
  char *mailprog;
  char *mailto;
  char *mailserver;
  int mailsize_limit;
  int user_view_alljobs;
  int cgroup;
  int mailonmaster;
  int egroup_update_interval;
  int dedicated_queue_include_unavail;
};

struct paramConf {
  parameterInfo *param;
};

// Zeroes the record and sets the defaults; null is ignored.
VN_EXPORT void initParameterInfo(parameterInfo *param);
// Releases and nulls the string fields except estream_dir; null is ignored.
VN_EXPORT void freeParameterInfo(parameterInfo *param);
// Reads every Parameters section of a parsed file. The library-owned holder and its
// record stay valid until the next call; vnserrno 0 for a clean read, 78 with warnings;
// null with 77.
VN_EXPORT paramConf *vnReadParam(lsConf *conf);

// Member tables: hTabs of 10891 buckets keyed by text; 64-bit members by "%lld".
VN_EXPORT void initTab(hTab *tabPtr);
VN_EXPORT hEnt *addMemb(hTab *tabPtr, VN_LONG_INT member);
VN_EXPORT hEnt *addMembStr(hTab *tabPtr, const char *memberStr);
VN_EXPORT int remvMemb(hTab *tabPtr, VN_LONG_INT member);
VN_EXPORT int remvMembStr(hTab *tabPtr, const char *memberStr);
VN_EXPORT hEnt *chekMemb(hTab *tabPtr, VN_LONG_INT member);
VN_EXPORT hEnt *chekMembStr(hTab *tabPtr, const char *memberStr);

// A circular doubly linked list of unique ints; the header's value holds the order
// (non-zero increasing, 0 decreasing).
struct sortIntList {
  int value;
  sortIntList *forw;
  sortIntList *back;
};
VN_EXPORT sortIntList *initSortIntList(int increased);
VN_EXPORT int insertSortIntList(sortIntList *header, int value);
VN_EXPORT sortIntList *getNextSortIntList(sortIntList *header, sortIntList *current, int *value);
VN_EXPORT int getMinSortIntList(sortIntList *header, int *minValue);
VN_EXPORT int getMaxSortIntList(sortIntList *header, int *maxValue);
VN_EXPORT int getTotalSortIntList(sortIntList *header);
VN_EXPORT void freeSortIntList(sortIntList *header);

// A job id holds the job number in its low 32 bits and the array index in bits 32 to 61.
VN_EXPORT void jobId64To32(VN_LONG_INT interJobId, int *jobId, int *jobArrElemId);
VN_EXPORT void jobId32To64(VN_LONG_INT *interJobId, int jobId, int jobArrElemId);

// One resource assignment of a job.
struct jRessUsage {
  int taskno;
  char *host;
  char *device;
  int index;
  char *resource;
  float value;
};

// struct taskInfo: defined with the event log records above.

// struct pRusage: defined with the event log records above.

VN_EXPORT void copyResUsage(jRusage *to, const jRusage *from);
VN_EXPORT void copyRessUsage(jRessUsage ***dest, jRessUsage **src, int *destNum, int srcNum);
VN_EXPORT void freeRessUsage(jRessUsage ***dest, int *destNum);
VN_EXPORT void copyTaskInfo(taskInfo *dest, const taskInfo *src, int deep);
// A new array of shallow copies of the tasks of a table; the count.
VN_EXPORT int fillTaskInfoList(taskInfo ***taskInfos, hTab *taskInfoTab);
VN_EXPORT void freeTaskInfo(taskInfo *task);
VN_EXPORT void freeTaskInfoList(taskInfo ***taskInfos, int *numTaskInfo, int deep);
VN_EXPORT void copyPRusage(pRusage *dest, const pRusage *src);
VN_EXPORT void freeWeek(windows_t *week[]);

// Resource limits: 11 ints, the size limits (entries 1 to 5 and 8) in KB.
VN_EXPORT void convertRLimit(int *pRLimits, int toKb);
VN_EXPORT int limitIsOk_(int *rLimits);
// A memory size in KB; the unit letter is cut off the caller's text. -1 for a bad unit
// or a size that does not fit.
VN_EXPORT int memLimitConvert(char *s);

// Names with repeat counts; the library-owned lists are replaced by the next call.
struct nameList {
  int listSize;
  char **names;
  int *counter;
};
VN_EXPORT char *vnSplitName(char *str, int *number);
VN_EXPORT nameList *vnCompressStrList(char **strList, int numStr);
VN_EXPORT char *vnPrintNameList(nameList *nameList, int format);
VN_EXPORT nameList *vnParseLongStr(char *string);
VN_EXPORT nameList *vnParseShortStr(char *string, int format);

VN_EXPORT char *getUnixSpoolDir(char *spoolDir);
// 0 when every "*" of the name is followed by the end, "/" or another "*"; else -1.
VN_EXPORT int supportJobNamePattern(const char *jobname);
// Writes a job file as a 4-byte length in network order and its bytes; 0, or -1 with
// vnserrno 51.
VN_EXPORT int sndJobFile_(int s, lenData *jf);
// option with each "VN_PORT[+N|-N]" replaced by the port plus or minus N, in a
// library-owned buffer valid until the next call.
VN_EXPORT char *changeUserOptionPort(char *option, char *port);
