// libs.events.h: the event log line format shared by its reader and writer: type words,
// version gates, value forms, and the per-type readers and writers.
#pragma once

#include "vnsched.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

// ---- type table ----------------------------------------------------------------------

inline constexpr int EVENT_JOB_NEW = 1;
inline constexpr int EVENT_JOB_START = 2;
inline constexpr int EVENT_JOB_STATUS = 3;
inline constexpr int EVENT_JOB_SWITCH = 4;
inline constexpr int EVENT_JOB_MOVE = 5;
inline constexpr int EVENT_QUEUE_CTRL = 6;
inline constexpr int EVENT_HOST_CTRL = 7;
inline constexpr int EVENT_SCHED_DIE = 8;
inline constexpr int EVENT_SCHED_UNFULFILL = 9;
inline constexpr int EVENT_JOB_FINISH = 10;
inline constexpr int EVENT_LOAD_INDEX = 11;
inline constexpr int EVENT_CHKPNT = 12;
inline constexpr int EVENT_MIG = 13;
inline constexpr int EVENT_PRE_EXEC_START = 14;
inline constexpr int EVENT_SCHED_START = 15;
inline constexpr int EVENT_JOB_MODIFY = 16;
inline constexpr int EVENT_JOB_SIGNAL = 17;
inline constexpr int EVENT_JOB_EXECUTE = 18;
inline constexpr int EVENT_JOB_MSG = 19;
inline constexpr int EVENT_JOB_MSG_ACK = 20;
inline constexpr int EVENT_JOB_REQUEUE = 21;
inline constexpr int EVENT_JOB_SIGACT = 22;
inline constexpr int EVENT_JM_JOB_STATUS = 23;
inline constexpr int EVENT_JOB_START_ACCEPT = 24;
inline constexpr int EVENT_JOB_CLEAN = 25;
inline constexpr int EVENT_JOB_FORCE = 26;
inline constexpr int EVENT_LOG_SWITCH = 27;
inline constexpr int EVENT_JOB_MODIFY2 = 28;
inline constexpr int EVENT_JOB_ATTR_SET = 29;
inline constexpr int EVENT_STREAM_END = 30;
inline constexpr int EVENT_JGRP_ADD = 31;
inline constexpr int EVENT_JGRP_DEL = 32;
inline constexpr int EVENT_JGRP_MOD = 33;
inline constexpr int EVENT_JOB_PREEMPTING = 34;
inline constexpr int EVENT_JOB_PREEMPTED = 35;
inline constexpr int EVENT_ELJOB_NEW = 36;
inline constexpr int EVENT_ELJOB_SCHED = 37;
inline constexpr int EVENT_JOB_EXPAND = 38;
inline constexpr int EVENT_JOB_REDUCE = 39;
inline constexpr int EVENT_NTYPES = 39;

// One row per event type: the words it is written and read as, and how its record is
// read from a line, written, sized within the union and freed.
struct eventType_ {
  int type;
  const char *word;                       // written
  const char *alias;                      // also accepted; null when none
  int kind;                               // 1 = job event
  int (*read)(char *line, eventRec *log); // 0 or the batch error number
  int (*write)(FILE *fp, eventRec *log);  // 0 or the batch error number
  size_t size;                            // the bytes of the union its record takes
  void (*free)(eventRec *log);            // null when its record holds nothing allocated
};
// Indexed by type number; entry 0 names no type.
extern const eventType_ eventTypes_[EVENT_NTYPES + 1];

// ---- version gates: the lowest line version that carries a value ---------------------

inline constexpr int EV_VER_USER_GROUP = 30;
inline constexpr int EV_VER_ABS_RUN_LIMIT = 32;
inline constexpr int EV_VER_JOB_GROUP = 33;
inline constexpr int EV_VER_START_ACPT_FLAGS = 33;
inline constexpr int EV_VER_PRIORITY = 40;
inline constexpr int EV_VER_MOD2_USER_GROUP = 40;
inline constexpr int EV_VER_STATUS_MEM = 41;
inline constexpr int EV_VER_EFFECT_RES = 80;
inline constexpr int EV_VER_MAPPED_USER = 9213;
inline constexpr int EV_VER_RERUN_POSTEXEC = 10253;
inline constexpr int EV_VER_NUMA_IDS = 10260;

// ---- line limits ---------------------------------------------------------------------

inline constexpr size_t EV_LINE_BUF_INITIAL = 8388608; // the line buffer never shrinks
inline constexpr size_t EV_TYPE_WORD_MAX = 59;
inline constexpr size_t EV_VERSION_MAX = 11;
inline constexpr int EV_QSTR_SCRATCH = 8192; // fixed texts beyond 8191 are outside the format
inline constexpr int EV_JMSG_MAX = 4095;
inline constexpr int EV_NUMA_NONE = 255;
inline constexpr int EV_JGRP_NO_LIMIT = 2147483647;
inline constexpr int EV_JRU_NFIELDS = 7;
inline constexpr int EV_PRU_NFIELDS = 11;

// The version of the line being read, consulted by the type readers.
extern int eventLineVersion_;

// ---- reading: each takes the reading position and moves it past what it read --------

// "%d" after optional white space, then one more character; false (position kept)
// when no number is there.
bool evGetInt_(char **line, int *n);
bool evGetInt64_(char **line, int64_t *n);
bool evGetFloat_(char **line, float *f);
// A whole text value into a new allocation: 0, 45 (absent) or 52.
int evGetText_(char **line, char **out);
// Length of the next text value without copying it, or -1 when there is none; *end is
// the position past its closing quote.
long evPeekText_(const char *line, const char **end);
// Reads a fixed-size text field: 0 or 45 (see the reading conventions).
int copyQStr(char **line, int maxLen, int nonNil, char *destStr);
// Several integers in a row; false when any is missing.
bool evGetInts_(char **line, std::initializer_list<int *> fields);
// A time written with "%d", read through a 32-bit value.
bool evGetTime_(char **line, time_t *t);
// Unsigned decimal digits; true when at least one was read.
bool getInteger(char **line, int *n);
// A count that the rest of the line can hold (each entry takes at least two
// characters); false for a negative count or one the line cannot carry.
bool evCountFits_(const char *line, int count);
// An array of count host texts into *hosts; *count becomes what was read. 0, 45 or 52.
int evGetTextList_(char **line, int *count, char ***hosts, long maxLen);
// A text that a gate or an option bit leaves out of the line reads as an empty text.
int evEmptyText_(char **out);
// A text read whole when present is true, else an empty text: 0, 45 or 52.
int evTextIf_(char **line, bool present, char **out);
// Frees an array of texts.
void evFreeTexts_(char **texts, int count);

// ---- writing: each value preceded by one blank; stops at the first failed write -----

struct evOut_ {
  FILE *fp;
  bool ok = true;
  void num(int v);
  void num64(int64_t v);
  void fmt(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // A text value: double quotes doubled, carriage returns and newlines left out.
  void text(const char *s);
  void texts(char *const *s, int count);
  void end() { fmt("\n"); }
  int result() const { return ok ? 0 : VNSE_SYS_CALL; }
};

// ---- per-type readers (0, 45 or 52) and writers (0 or 51) ----------------------------

int readJobNew(char *line, jobNewLog *log);
int writeJobNew(FILE *fp, jobNewLog *log);
int readJobMod(char *line, jobModLog *log);
int writeJobMod(FILE *fp, jobModLog *log);
void freeJobNew_(jobNewLog *log);
void freeJobMod_(jobModLog *log);

int readJobStart(char *line, jobStartLog *log);
int writeJobStart(FILE *fp, jobStartLog *log);
int readJobStartAccept(char *line, jobStartAcceptLog *log);
int writeJobStartAccept(FILE *fp, jobStartAcceptLog *log);
int readJobExecute(char *line, jobExecuteLog *log);
int writeJobExecute(FILE *fp, jobExecuteLog *log);
int readElJobNew(char *line, elJobNewLog *log);
int writeElJobNew(FILE *fp, elJobNewLog *log);
int readElJobSched(char *line, elJobSchedLog *log);
int writeElJobSched(FILE *fp, elJobSchedLog *log);
int readJobExpand(char *line, jobExpandLog *log);
int writeJobExpand(FILE *fp, jobExpandLog *log);
int readJobReduce(char *line, jobReduceLog *log);
int writeJobReduce(FILE *fp, jobReduceLog *log);
void freeJobStart_(jobStartLog *log);
void freeElJobSched_(elJobSchedLog *log);

int readJobStatus(char *line, jobStatusLog *log);
int writeJobStatus(FILE *fp, jobStatusLog *log);
int readJmJobStatus(char *line, jmJobStatusLog *log);
int writeJmJobStatus(FILE *fp, jmJobStatusLog *log);
int readJobFinish(char *line, jobFinishLog *log, time_t eventTime);
int writeJobFinish(FILE *fp, jobFinishLog *log);
void freeJobFinish_(jobFinishLog *log);
void freeJmJobStatus_(jmJobStatusLog *log);

// Usage text forms: jRusage (7 values) and pidExt (11 values). The writers return the
// characters written, negative on error; the readers the values read.
int jru2Str(FILE *fp, jRusage *jru);
int str2Jru(const char *text, jRusage *jru, int *consumed);
int pru2Str(FILE *fp, pidExt *pru);
int str2Pru(const char *text, pidExt *pru, int *consumed);

int readJobSwitch(char *line, jobSwitchLog *log);
int writeJobSwitch(FILE *fp, jobSwitchLog *log);
int readJobMove(char *line, jobMoveLog *log);
int writeJobMove(FILE *fp, jobMoveLog *log);
int readQueueCtrl(char *line, queueCtrlLog *log);
int writeQueueCtrl(FILE *fp, queueCtrlLog *log);
int readHostCtrl(char *line, hostCtrlLog *log);
int writeHostCtrl(FILE *fp, hostCtrlLog *log);
int readSchedExit(char *line, schedExitLog *log);
int writeSchedExit(FILE *fp, schedExitLog *log);
int readUnfulfill(char *line, unfulfillLog *log);
int writeUnfulfill(FILE *fp, unfulfillLog *log);
int readLoadIndex(char *line, loadIndexLog *log);
int writeLoadIndex(FILE *fp, loadIndexLog *log);
int readChkpnt(char *line, chkpntLog *log);
int writeChkpnt(FILE *fp, chkpntLog *log);
int readMig(char *line, migLog *log);
int writeMig(FILE *fp, migLog *log);
int readSchedStart(char *line, schedStartLog *log);
int writeSchedStart(FILE *fp, schedStartLog *log);
int readJobSignal(char *line, signalLog *log);
int writeJobSignal(FILE *fp, signalLog *log);
int readJobMsg(char *line, jobMsgLog *log);
int writeJobMsg(FILE *fp, jobMsgLog *log);
int writeJobMsgAck(FILE *fp, jobMsgAckLog *log);
int readJobRequeue(char *line, jobRequeueLog *log);
int writeJobRqueue(FILE *fp, jobRequeueLog *log);
int readJobSigAct(char *line, sigactLog *log);
int writeJobSigAct(FILE *fp, sigactLog *log);
int readJobClean(char *line, jobCleanLog *log);
int writeJobClean(FILE *fp, jobCleanLog *log);
int readJobForce(char *line, jobForceRequestLog *log);
int writeJobForce(FILE *fp, jobForceRequestLog *log);
int readLogSwitch(char *line, logSwitchLog *log);
int writeLogSwitch(FILE *fp, logSwitchLog *log);
int readJobAttrSet(char *line, jobAttrSetLog *log);
int writeJobAttrSet(FILE *fp, jobAttrSetLog *log);
int writeStreamEnd(FILE *fp, endStream *log);
int readNewJgrp(char *line, jgrpLog *log);
int writeNewJgrp(FILE *fp, jgrpLog *log);
int readDelJgrp(char *line, jgrpLog *log);
int writeDelJgrp(FILE *fp, jgrpLog *log);
int readModJgrp(char *line, jgrpModLog *log);
int writeModJgrp(FILE *fp, jgrpModLog *log);
int readJobPreempting(char *line, jobPreemptingLog *log);
int writeJobPreempting(FILE *fp, jobPreemptingLog *log);
int readJobPreempted(char *line, jobPreemptedLog *log);
int writeJobPreempted(FILE *fp, jobPreemptedLog *log);
// JMSG escaping, in library storage of 4096 bytes shared by both directions.
char *convertWJMsg(const char *msg);
char *convertRJMsg(const char *msg);

// ---- framing --------------------------------------------------------------------------

// Parses the fields of log->type from line into log->eventLog; vnserrno gets the result.
void readEventRecord(char *line, eventRec *log);
// Releases what a reader put into the record (not the record itself).
void freeLogRec(eventRec *log);
// The next physical line without its newline, in the library's line buffer; null at end
// of file, or with vnerrno 23 when the buffer cannot grow. Adds one to *lineCount.
char *readNextLogLine(FILE *log_fp, int *lineCount);

// A task entry at *pos (moved past it), in storage that the next call replaces; null
// when it does not parse. hint is the length of the text left.
taskInfo *_gettaskinfo(char **pos, int hint);
// Writes a task entry's text form (no leading extra blank, no line end).
void evPutTask_(evOut_ &out, const taskInfo *task);
// A deep copy of a task entry into a new zeroed record; null without memory.
taskInfo *evCopyTask_(const taskInfo *src);

// ---- event file walk and job-id index -------------------------------------------------

// Reads the head of a plain event line (type word, version, event time) and moves *line
// past it: 0; 45 for a missing or overlong type word, version or time; 44 for a word that
// is not a type or a type that is not a job event. The version's value is not judged.
int evJobLineHead_(char **line, int *type, char *version, time_t *eventTime);
// The job number that a line of the type names: 1 with it in *jobNum, 0 when the type
// names one but it cannot be read, -1 for a type that names none.
int evLineJobNumber_(const char *rest, int type, int *jobNum);
// 1 when the line (its text after the event time) is one of the listed jobs' or is to be
// read anyway, 0 when the job filter skips it.
int checkJobEventAndJobId(char *line, int eventType, int numJobIds, int64_t *jobIds);
// Adds one to *lineNum for each newline from the stream's position up to offset.
void countLineNum(FILE *fp, long offset, int *lineNum);

// The job number of an event line (its text after the event time), or 0 for none.
int getJobIdFromEvent(char *line, int eventType);
// The distinct job numbers of one event file into the sorted list jobNums, and the time on
// its first line (0 when it has no "#" header): 0, or -1 with vnserrno 51 or 52.
int getJobIdIndexFromEventFile(const char *eventFile, sortIntList *jobNums, time_t *timeStamp);
// Appends one row holding the numbers of jobNums in the list's order: 0, or -1 with vnserrno 51.
int writeJobIdIndexToIndexFile(FILE *fp, sortIntList *jobNums, time_t timeStamp);
