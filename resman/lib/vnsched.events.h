// vnsched.events.h: the event log records and calls, task entries and accounting
// lines.
#pragma once

#include "lib.export.h"
#include "vorn.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

inline constexpr int VN_EV_NAME_LEN = 60;   // user and queue names, terminator included
inline constexpr int VN_EV_HOST_LEN = 64;   // host names, terminator included
inline constexpr int VN_EV_PATH_LEN = 4096; // file names, commands, messages
inline constexpr int VN_EV_CLUSTER_LEN = 1024;
inline constexpr int VN_EV_NLIMITS = 11;    // resource limits of a job
inline constexpr int VN_EV_MAX_SLOTS = 512; // slots of one reduce section

// Submission option bits that the event lines depend on.
inline constexpr int SUB_JOB_NAME = 0x1;
inline constexpr int SUB_QUEUE = 0x2;
inline constexpr int SUB_HOST = 0x4;
inline constexpr int SUB_IN_FILE = 0x8;
inline constexpr int SUB_OUT_FILE = 0x10;
inline constexpr int SUB_ERR_FILE = 0x20;
inline constexpr int SUB_USER_GROUP = 0x200;
inline constexpr int SUB_CHKPNT_PERIOD = 0x400;
inline constexpr int SUB_CHKPNT_DIR = 0x800;
inline constexpr int SUB_HOST_SPEC = 0x10000;
inline constexpr int SUB_DEPEND_COND = 0x20000;
inline constexpr int SUB_RES_REQ = 0x40000;
inline constexpr int SUB_OTHER_FILES = 0x80000;
inline constexpr int SUB_PRE_EXEC = 0x100000;
inline constexpr int SUB_LOGIN_SHELL = 0x200000;
inline constexpr int SUB_MAIL_USER = 0x400000;
inline constexpr int SUB_PROJECT_NAME = 0x2000000;
inline constexpr int SUB_INTERACTIVE = 0x4000000;
inline constexpr int SUB_POST_EXEC = 0x40000000;
inline constexpr int SUB_RLIMIT_KB = int(0x80000000u);
// The other submission option bits.
inline constexpr int SUB_EXCLUSIVE = 0x40;
inline constexpr int SUB_NOTIFY_END = 0x80;
inline constexpr int SUB_NOTIFY_BEGIN = 0x100;
inline constexpr int SUB_RESTART_FORCE = 0x1000;
inline constexpr int SUB_RESTART = 0x2000;
inline constexpr int SUB_RERUNNABLE = 0x4000;
inline constexpr int SUB_WINDOW_SIG = 0x8000;
inline constexpr int SUB_MODIFY = 0x800000;
inline constexpr int SUB_MODIFY_ONCE = 0x1000000;
inline constexpr int SUB_PTY = 0x8000000;
inline constexpr int SUB_PTY_SHELL = 0x10000000;
inline constexpr int SUB_EXPAND = 0x20000000;
inline constexpr int SUB2_HOLD = 0x1;
inline constexpr int SUB2_DEFAULT_PROCS = 0x400;
inline constexpr int SUB2_RUNNING_PARAM = 0x800;
inline constexpr int SUB2_PENDING_PARAM = 0x1000;
inline constexpr int SUB2_JOB_GROUP = 0x2000;
inline constexpr int SUB2_CWD = 0x8000;
inline constexpr int SUB2_OUT_OVERWRITE = 0x10000;
inline constexpr int SUB2_ERR_OVERWRITE = 0x20000;
inline constexpr int SUB2_XF = 0x40000;
inline constexpr int SUB2_DOCKER = 0x100000;
inline constexpr int SUB2_CWDC = 0x400000;
inline constexpr int SUB2_REMOTE_DESKTOP = 0x800000;
inline constexpr int SUB2_SINGULARITY = 0x1000000;
inline constexpr int SUB2_REGISTRY_LOGIN = 0x2000000;
inline constexpr int SUB2_SLURM_SUBCLUSTER = 0x4000000;
inline constexpr int SUB2_PORT_RANGE = 0x8000000;
inline constexpr int SUB2_MSG_TEMPLATE = 0x10000000;
inline constexpr int SUB2_MODIFY_CMD = 0x2;
inline constexpr int SUB2_BLOCK = 0x4;
inline constexpr int SUB2_IN_FILE_SPOOL = 0x80;
inline constexpr int SUB2_JOB_CMD_SPOOL = 0x100;
inline constexpr int SUB2_JOB_PRIORITY = 0x200;
inline constexpr int SUB2_JOB_DESC = 0x4000;
inline constexpr int SUB2_APP = 0x80000;
inline constexpr int SUB2_EL_NOTIFY_CMD = 0x200000;
inline constexpr int SUB2_RERUNEXIT = 0x40000000;

// One file transfer of a job: each name holds up to 4096 characters and its terminator.
struct xFile {
  char subFn[VN_EV_PATH_LEN + 1];
  char execFn[VN_EV_PATH_LEN + 1];
  int options;
};

// One task of a parallel job.
struct taskInfo {
  struct taskInfo *forw;
  struct taskInfo *back;
  VN_LONG_INT jobId;
  int tSeqNo;
  int pid;
  int tid;
  char *tUUID;
  char *command;
  char *componentName;
  int status;
  char *execHost;
  struct jRusage taskRusage;
  int exitStatus;
  int exitCode;
  char *statusReason;
  struct vnRusage vnRusage;
  time_t startTime;
  time_t endTime;
  time_t lastUpdateTime;
};

// One remote task's accounting record.
struct vnAcctRec {
  int pid;
  char *username;
  int exitStatus;
  time_t dispTime;
  time_t termTime;
  char *fromHost;
  char *execHost;
  char *cwd;
  char *cmdln;
  struct vnRusage vnRu;
};

struct jobNewLog {
  int jobId;
  int userId;
  char userName[VN_EV_NAME_LEN];
  int options;
  int options2;
  int numProcessors;
  time_t submitTime;
  time_t beginTime;
  time_t termTime;
  int sigValue;
  int chkpntPeriod;
  int restartPid;
  int rLimits[VN_EV_NLIMITS];
  char hostSpec[VN_EV_HOST_LEN];
  float hostFactor;
  int umask;
  char queue[VN_EV_NAME_LEN];
  char *resReq;
  char fromHost[VN_EV_HOST_LEN];
  char cwd[VN_EV_PATH_LEN];
  char chkpntDir[VN_EV_PATH_LEN];
  char inFile[VN_EV_PATH_LEN];
  char outFile[VN_EV_PATH_LEN];
  char errFile[VN_EV_PATH_LEN];
  char inFileSpool[VN_EV_PATH_LEN];
  char commandSpool[VN_EV_PATH_LEN];
  char jobSpoolDir[VN_EV_PATH_LEN];
  char subHomeDir[VN_EV_PATH_LEN];
  char jobFile[VN_EV_PATH_LEN];
  int numAskedHosts;
  char **askedHosts;
  char *dependCond;
  char jobName[VN_EV_PATH_LEN];
  char command[VN_EV_PATH_LEN];
  int nxf;
  struct xFile *xf;
  char *preExecCmd;
  char *mailUser;
  char *projectName;
  int ttPort;
  int maxNumProcessors;
  char *schedHostType;
  char *loginShell;
  int idx;
  int userPriority;
  char *userGroup;
  int abs_run_limit;
  char *job_group;
  char *job_description;
  int64_t priority;
  char *app;
  char *elNotifyCmd;
  char *rerunExit;
  char *postExecCmd;
};

struct jobModLog {
  char *jobIdStr;
  int options;
  int options2;
  int delOptions;
  int delOptions2;
  int userId;
  char *userName;
  int submitTime;
  int umask;
  int numProcessors;
  int beginTime;
  int termTime;
  int sigValue;
  int restartPid;
  char *jobName;
  char *queue;
  int numAskedHosts;
  char **askedHosts;
  char *resReq;
  int rLimits[VN_EV_NLIMITS];
  char *hostSpec;
  char *dependCond;
  char *subHomeDir;
  char *inFile;
  char *outFile;
  char *errFile;
  char *command;
  char *inFileSpool;
  char *commandSpool;
  int chkpntPeriod;
  char *chkpntDir;
  int nxf;
  struct xFile *xf;
  char *jobFile;
  char *fromHost;
  char *cwd;
  char *preExecCmd;
  char *mailUser;
  char *projectName;
  int ttPort;
  int maxNumProcessors;
  char *loginShell;
  char *schedHostType;
  int userPriority;
  char *job_description;
  char *app;
  char *userGroup;
  char *elNotifyCmd;
  char *rerunExit;
  char *postExecCmd;
};

struct jobStartLog {
  int jobId;
  int jStatus;
  int jobPid;
  int jobPGid;
  float hostFactor;
  int numExHosts;
  char **execHosts;
  char *queuePreCmd;
  char *queuePostCmd;
  int jFlags;
  int idx;
  char *userGroup;
  int nEffectRes;
  char **effectRes;
  int *execHostsERIdx;
  uint16_t *ports;
  char *assignedRes;
  char *mappedUser;
  uint8_t *numa_ids;
};

struct jobStartAcceptLog {
  int jobId;
  int jobPid;
  int jobPGid;
  int idx;
  int jflags;
};

struct jobExecuteLog {
  int jobId;
  int execUid;
  char *execHome;
  char *execCwd;
  int jobPGid;
  char *execUsername;
  int jobPid;
  int idx;
};

struct elJobNewLog {
  int jobId;
  int idx;
  int numResReqs;
  int *minSlots;
  int *maxSlots;
};

struct elJobSchedLog {
  int jobId;
  int idx;
  int numExHosts;
  char **execHosts;
  int nEffectRes;
  char **effectRes;
  int *execHostsERIdx;
  uint16_t *ports;
  char *assignedRes;
  uint8_t *numa_ids;
};

struct jobExpandLog {
  int jobId;
  int idx;
  char *resReq;
  char userName[VN_EV_NAME_LEN];
};

// One section of a reduce request: slots taken from one resource requirement.
struct redSect {
  int nSlots;
  int resreqId;
  int slot[VN_EV_MAX_SLOTS];
};

struct reduceReq {
  int64_t jobId;
  int redTrail;
  int nRedSects;
  struct redSect *redSects;
};

struct jobReduceLog {
  int jobId;
  int idx;
  struct reduceReq *req;
  char userName[VN_EV_NAME_LEN];
};

struct jobStatusLog {
  int jobId;
  int jStatus;
  int reason;
  int subreasons;
  float cpuTime;
  time_t endTime;
  int ru;
  struct vnRusage vnRusage;
  int jFlags;
  int exitStatus;
  int idx;
  int maxMem;
  int avgMem;
  int numTaskInfo;
  struct taskInfo **taskInfos;
  int maxNthreads;
  int maxIo;
  int maxGmem;
  int endReason;
  int gpu_reserved;
  int max_ngpus;
};

// The usage of one process of a job; update_time is not in the event line.
struct pRusage {
  char hostname[VN_EV_HOST_LEN];
  int pid;
  int tid;
  struct pidExt pidExt;
  time_t update_time;
};

struct jmJobStatusLog {
  int jobId;
  int jStatus;
  int reasons;
  int subreasons;
  int actPid;
  int actValue;
  time_t actPeriod;
  int actFlags;
  int actStatus;
  int actReasons;
  int actSubReasons;
  int idx;
  struct jRusage *runRusage;
  struct jRusage *maxRusage;
  struct jRusage *avgRusage;
  time_t lastAvgRusageTime;
  int numTaskInfo;
  struct taskInfo **taskInfos;
  int numPids;
  struct pRusage **pRusage;
};

struct jobFinishLog {
  int jobId;
  int userId;
  char userName[VN_EV_NAME_LEN];
  int options;
  int numProcessors;
  int jStatus;
  time_t submitTime;
  time_t beginTime;
  time_t termTime;
  time_t startTime;
  time_t endTime;
  char queue[VN_EV_NAME_LEN];
  char *resReq;
  char fromHost[VN_EV_HOST_LEN];
  char cwd[VN_EV_PATH_LEN];
  char inFile[VN_EV_PATH_LEN];
  char outFile[VN_EV_PATH_LEN];
  char errFile[VN_EV_PATH_LEN];
  char inFileSpool[VN_EV_PATH_LEN];
  char commandSpool[VN_EV_PATH_LEN];
  char jobFile[VN_EV_PATH_LEN];
  int numAskedHosts;
  char **askedHosts;
  float hostFactor;
  int numExHosts;
  char **execHosts;
  float cpuTime;
  char jobName[VN_EV_PATH_LEN];
  char command[VN_EV_PATH_LEN];
  struct vnRusage vnRusage;
  char *dependCond;
  char *preExecCmd;
  char *mailUser;
  char *projectName;
  int exitStatus;
  int maxNumProcessors;
  char *loginShell;
  int idx;
  int maxRMem;
  int maxRSwap;
  int runTime;
  int avgMem;
  char *jobDescription;
  char *app;
  int runLimit;
  int numTaskInfo;
  struct taskInfo **taskInfos;
  char *allocation;
  char *ugroup;
  int gpu_reserved;
  int max_ngpus;
  int req_memmb;
  char *combined_resreq;
  char *rerunExit;
  char *postExecCmd;
};

struct jobSwitchLog {
  int userId;
  int jobId;
  char queue[VN_EV_NAME_LEN];
  int idx;
  char userName[VN_EV_NAME_LEN];
};

struct jobMoveLog {
  int userId;
  int jobId;
  int position;
  int base;
  int idx;
  char userName[VN_EV_NAME_LEN];
};

struct queueCtrlLog {
  int opCode;
  char queue[VN_EV_NAME_LEN];
  int userId;
  char userName[VN_EV_NAME_LEN];
};

struct hostCtrlLog {
  int opCode;
  char host[VN_EV_HOST_LEN];
  int userId;
  char userName[VN_EV_NAME_LEN];
  char message[VN_EV_PATH_LEN];
};

struct schedExitLog {
  char master[VN_EV_HOST_LEN];
  int numRemoveJobs;
  int exitCode;
};

struct unfulfillLog {
  int jobId;
  int notSwitched;
  int sig;
  int sig1;
  int sig1Flags;
  time_t chkPeriod;
  int notModified;
  int idx;
};

struct loadIndexLog {
  int nIdx;
  char **name;
};

struct chkpntLog {
  int jobId;
  time_t period;
  int pid;
  int ok;
  int flags;
  int idx;
};

struct migLog {
  int jobId;
  int numAskedHosts;
  char **askedHosts;
  int userId;
  int idx;
  char userName[VN_EV_NAME_LEN];
};

struct schedStartLog {
  char master[VN_EV_HOST_LEN];
  char cluster[VN_EV_CLUSTER_LEN];
  int numHosts;
  int numQueues;
};

struct signalLog {
  int userId;
  int jobId;
  char *signalSymbol;
  int runCount;
  int idx;
  char userName[VN_EV_NAME_LEN];
};

struct jobMsgLog {
  int jobId;
  int idx;
  char *msg;
};

// A message acknowledgement; its line carries no fields.
struct jobMsgAckLog {
  int usrId;
  int jobId;
  int msgId;
  int type;
  int src;
  int dest;
  char *msg;
  int idx;
};

struct jobRequeueLog {
  int jobId;
  int idx;
};

struct sigactLog {
  int jobId;
  time_t period;
  int pid;
  int jStatus;
  int reasons;
  int flags;
  char *signalSymbol;
  int actStatus;
  int idx;
};

struct jobCleanLog {
  int jobId;
  int idx;
};

struct jobForceRequestLog {
  int userId;
  int numExecHosts;
  char **execHosts;
  int jobId;
  int idx;
  int options;
  char userName[VN_EV_NAME_LEN];
};

struct logSwitchLog {
  int lastJobId;
};

// hostname is not carried by the line.
struct jobAttrSetLog {
  int jobId;
  int idx;
  int uid;
  int port;
  char *hostname;
};

struct endStream {
  int numRecords;
};

struct jgrpLog {
  char name[VN_EV_CLUSTER_LEN];
  char path[VN_EV_PATH_LEN];
  int uid;
  char user[VN_EV_CLUSTER_LEN];
  int status;
  time_t submit_time;
  int max_jobs;
};

struct jgrpModLog {
  char path[VN_EV_PATH_LEN];
  int max_jobs;
};

struct jobPreemptingLog {
  int jobid;
  int idx;
  int numHosts;
  char **hosts;
};

struct jobPreemptedLog {
  int jobid;
  int idx;
  int preempted_by;
  int preempted_by_idx;
};

union eventLog {
  struct jobNewLog jobNewLog;
  struct jobStartLog jobStartLog;
  struct jobStatusLog jobStatusLog;
  struct jobSwitchLog jobSwitchLog;
  struct jobMoveLog jobMoveLog;
  struct queueCtrlLog queueCtrlLog;
  struct hostCtrlLog hostCtrlLog;
  struct schedExitLog schedExitLog;
  struct unfulfillLog unfulfillLog;
  struct jobFinishLog jobFinishLog;
  struct loadIndexLog loadIndexLog;
  struct chkpntLog chkpntLog;
  struct migLog migLog;
  struct schedStartLog schedStartLog;
  struct signalLog signalLog;
  struct jobExecuteLog jobExecuteLog;
  struct jobMsgLog jobMsgLog;
  struct jobMsgAckLog jobMsgAckLog;
  struct jobRequeueLog jobRequeueLog;
  struct sigactLog sigactLog;
  struct jmJobStatusLog jmJobStatusLog;
  struct jobStartAcceptLog jobStartAcceptLog;
  struct jobCleanLog jobCleanLog;
  struct jobForceRequestLog jobForceRequestLog;
  struct logSwitchLog logSwitchLog;
  struct jobModLog jobModLog;
  struct jobAttrSetLog jobAttrSetLog;
  struct endStream eos;
  struct jgrpLog jgrpLog;
  struct jgrpModLog jgrpMod;
  struct jobPreemptingLog jobPreempting;
  struct jobPreemptedLog jobPreempted;
  struct elJobNewLog elJobNewLog;
  struct elJobSchedLog elJobSchedLog;
  struct jobExpandLog jobExpandLog;
  struct jobReduceLog jobReduceLog;
};

// One event of the event log. version is the line's version text.
struct eventRec {
  char version[12];
  int type;
  time_t eventTime;
  union eventLog eventLog;
};

// The next event of log_fp, or null with vnserrno set (46 at end of file; after any
// other error the next call goes on with the next line). Adds one to *LineNum. The
// record and all it holds are library storage, valid until the next call.
VN_EXPORT struct eventRec *vnGetEventRec(FILE *log_fp, int *LineNum);
// Writes one event line, ending in a newline; the stream is not flushed. 0, or -1 with
// vnserrno set. The caller's record is not changed.
VN_EXPORT int vnPutEventRec(FILE *log_fp, struct eventRec *log);
// The type number of a type word (short or long form) and its kind (1 = job event) in
// *eventKind; -1 with vnserrno 44 for an unknown word.
VN_EXPORT int getEventTypeAndKind(char *typeStr, int *eventKind);
// A reduce request as text, in library storage that the next call replaces.
VN_EXPORT char *reduceReq2Str(struct reduceReq *req);

// Writes a task entry: lineFlag 1 as a line of its own, 0 as part of a longer line.
// 0, or -1 with vnerrno 68.
VN_EXPORT int vnWriteTaskInfo(FILE *fp, struct taskInfo *task, int lineFlag);
// The task entry on the next line of fp, or null with vnerrno 71, 72 or 23; library
// storage valid until the next call.
VN_EXPORT struct taskInfo *vnReadTaskInfo(FILE *fp);
// Writes an accounting line; 0, or -1 with vnerrno 68.
VN_EXPORT int vnWriteAcctRecord(FILE *fp, struct vnAcctRec *acctRec);
// The accounting record on the next line of fp (adds one to *lineNum), or null with
// vnerrno 71, 72 or 23; library storage valid until the next call.
VN_EXPORT struct vnAcctRec *vnReadAcctRecord(FILE *fp, int *lineNum);
