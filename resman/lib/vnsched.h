// vnsched.h: the batch records and calls of the client library: start-up, the batch
// error number with its messages, and (as they land) the batch requests and replies.
#pragma once

#include "lib.export.h"

#include "vorn.h"

// ---- batch library start-up and error texts ----------------------------------------

// Batch error numbers; the text of each is in vnSErrMsg.
enum vnSErrorNumber {
  VNSE_NO_ERROR = 0,
  VNSE_NO_JOB = 1,
  VNSE_NOT_STARTED = 2,
  VNSE_JOB_STARTED = 3,
  VNSE_JOB_FINISH = 4,
  VNSE_ERROR_5 = 5,
  VNSE_DEPEND_SYNTAX = 6,
  VNSE_EXCLUSIVE = 7,
  VNSE_ROOT = 8,
  VNSE_MIGRATION = 9,
  VNSE_NOT_CHKPNTABLE = 10,
  VNSE_NO_OUTPUT = 11,
  VNSE_NO_JOBID = 12,
  VNSE_ONLY_INTERACTIVE = 13,
  VNSE_NO_INTERACTIVE = 14,
  VNSE_NO_USER = 15,
  VNSE_BAD_USER = 16,
  VNSE_PERMISSION = 17,
  VNSE_BAD_QUEUE = 18,
  VNSE_QUEUE_NAME = 19,
  VNSE_QUEUE_CLOSED = 20,
  VNSE_QUEUE_WINDOW = 21,
  VNSE_QUEUE_USE = 22,
  VNSE_BAD_HOST = 23,
  VNSE_PROC_NUM = 24,
  VNSE_RESERVED_25 = 25,
  VNSE_RESERVED_26 = 26,
  VNSE_NO_GROUP = 27,
  VNSE_BAD_GROUP = 28,
  VNSE_QUEUE_HOST = 29,
  VNSE_UJOB_LIMIT = 30,
  VNSE_NO_HOST = 31,
  VNSE_BAD_CHKLOG = 32,
  VNSE_PJOB_LIMIT = 33,
  VNSE_NOT_ZEL_HOST = 34,
  VNSE_BAD_ARG = 35,
  VNSE_BAD_TIME = 36,
  VNSE_START_TIME = 37,
  VNSE_BAD_LIMIT = 38,
  VNSE_OVER_LIMIT = 39,
  VNSE_BAD_CMD = 40,
  VNSE_BAD_SIGNAL = 41,
  VNSE_BAD_JOB_NAME = 42,
  VNSE_QUEUE_JOB_LIMIT = 43,
  VNSE_UNKNOWN_EVENT = 44,
  VNSE_EVENT_FORMAT = 45,
  VNSE_EOF = 46,
  VNSE_SCHED_INTERNAL = 47,
  VNSE_JM_INTERNAL = 48,
  VNSE_LIB_INTERNAL = 49,
  VNSE_LIB_CALL = 50,
  VNSE_SYS_CALL = 51,
  VNSE_NO_MEM = 52,
  VNSE_SERVICE = 53,
  VNSE_NO_SHAREDIR = 54,
  VNSE_CHKPNT_CALL = 55,
  VNSE_FORK = 56,
  VNSE_PROTOCOL = 57,
  VNSE_XDR = 58,
  VNSE_PORT = 59,
  VNSE_TIME_OUT = 60,
  VNSE_CONN_TIMEOUT = 61,
  VNSE_CONN_REFUSED = 62,
  VNSE_CONN_EXIST = 63,
  VNSE_CONN_NONEXIST = 64,
  VNSE_EXEC_HOST = 65,
  VNSE_OP_IN_PROGRESS = 66,
  VNSE_USER_JOB_LIMIT = 67,
  VNSE_JOB_MODIFY = 68,
  VNSE_JOB_MODIFY_UNUSED = 69,
  VNSE_RUN_ONCE = 70,
  VNSE_BAD_CLUSTER = 71,
  VNSE_JOB_MODIFY_USED = 72,
  VNSE_HJOB_LIMIT = 73,
  VNSE_NO_JOBMSG = 74,
  VNSE_BAD_RESREQ = 75,
  VNSE_NO_ENOUGH_HOST = 76,
  VNSE_CONF_FATAL = 77,
  VNSE_CONF_WARNING = 78,
  VNSE_NO_RESOURCE = 79,
  VNSE_BAD_RESOURCE = 80,
  VNSE_INTERACTIVE_RERUN = 81,
  VNSE_PTY_INFILE = 82,
  VNSE_NO_SUB_HOST = 83,
  VNSE_LOCK_JOB = 84,
  VNSE_UGROUP_MEMBER = 85,
  VNSE_OVER_RUSAGE = 86,
  VNSE_BAD_HOST_SPEC = 87,
  VNSE_BAD_UGROUP = 88,
  VNSE_ESUB_ABORT = 89,
  VNSE_EXCEPT_ACTION = 90,
  VNSE_JOB_DEP = 91,
  VNSE_JGRP_NULL = 92,
  VNSE_JGRP_BAD = 93,
  VNSE_JOB_ARRAY = 94,
  VNSE_JOB_SUSP = 95,
  VNSE_JOB_FORW = 96,
  VNSE_BAD_IDX = 97,
  VNSE_BIG_IDX = 98,
  VNSE_ARRAY_NULL = 99,
  VNSE_JOB_EXIST = 100,
  VNSE_JOB_ELEMENT = 101,
  VNSE_BAD_JOBID = 102,
  VNSE_MOD_JOB_NAME = 103,
  VNSE_CHILD_DIED = 104,
  VNSE_BAD_PROJECT_GROUP = 105,
  VNSE_NO_HOST_GROUP = 106,
  VNSE_NO_USER_GROUP = 107,
  VNSE_INDEX_FORMAT = 108,
  VNSE_SP_SRC_NOT_SEEN = 109,
  VNSE_SP_FAILED_HOSTS_LIM = 110,
  VNSE_SP_COPY_FAILED = 111,
  VNSE_SP_FORK_FAILED = 112,
  VNSE_SP_CHILD_DIES = 113,
  VNSE_SP_CHILD_FAILED = 114,
  VNSE_SP_FIND_HOST_FAILED = 115,
  VNSE_SP_SPOOLDIR_FAILED = 116,
  VNSE_SP_DELETE_FAILED = 117,
  VNSE_BAD_USER_PRIORITY = 118,
  VNSE_NO_JOB_PRIORITY = 119,
  VNSE_JOB_REQUEUED = 120,
  VNSE_MULTI_FIRST_HOST = 121,
  VNSE_HG_FIRST_HOST = 122,
  VNSE_HP_FIRST_HOST = 123,
  VNSE_OTHERS_FIRST_HOST = 124,
  VNSE_PROC_LESS = 125,
  VNSE_MOD_MIX_OPTS = 126,
  VNSE_MOD_CPULIMIT = 127,
  VNSE_MOD_MEMLIMIT = 128,
  VNSE_MOD_ERRFILE = 129,
  VNSE_LOCKED_MASTER = 130,
  VNSE_DEP_ARRAY_SIZE = 131,
  VNSE_JGRP_EXIST = 132,
  VNSE_NO_DEPENDENCY = 133,
  VNSE_JGRP_HAS_JOBS = 134,
  VNSE_JGRP_BAD_LIMIT = 135,
  VNSE_MOD_RUN_SLOTS = 136,
  VNSE_QUEUE_SLOTS = 137,
  VNSE_BAD_SLOT_RANGE = 138,
  VNSE_NO_INTERACTIVE_OUTPUT = 139,
  VNSE_OUTPUT_NULL = 140,
  VNSE_GROUP_EXIST = 141,
  VNSE_NO_RESIZE_NOTIFY = 142,
  VNSE_NOT_ALL_STARTED = 143,
  VNSE_SINGLE_SLOT_REDUCE = 144,
  VNSE_BAD_REDUCE_SPEC = 145,
  VNSE_NO_POWER_POLICY = 146,
  VNSE_POWER_NOT_ALLOWED = 147,
  VNSE_POWER_TOO_OFTEN = 148,
  VNSE_SINGLE_HOST_SLOT_RANGE = 149,
  VNSE_GROUP_HAS_JOBS = 150,
  VNSE_REMOTE_HOST = 151,
  VNSE_USER_ACTIVE_IN_GROUP = 152,
  VNSE_NO_PASSWORD = 153,
  VNSE_SAVE_PASSWORD = 154,
  VNSE_GROUP_IN_QUEUE = 155,
  VNSE_NO_HGROUP = 156,
  VNSE_NO_CONF_FILE = 157,
  VNSE_GROUP_IN_LIMIT = 158,
  VNSE_QUEUE_EXIST = 159,
  VNSE_QUEUE_HAS_JOBS = 160,
  VNSE_QUEUE_IN_LIMIT = 161,
  VNSE_DEFAULT_QUEUE = 162,
  VNSE_USER_HAS_JOBS = 163,
  VNSE_NOT_SUPPORTED = 164,
  VNSE_PEND_JOB_LIMIT = 165,
  VNSE_SYSTEM_GROUP = 166,
  VNSE_DEDICATED_HOSTS = 167,
  VNSE_HOST_HAS_JOBS = 168,
  VNSE_UNDEFINED_169 = 169, // no message of its own; its text says so
  VNSE_DEFAULT_USER_LIMIT = 170,
  VNSE_RESREQ_QUEUE_CONFLICT = 171,
  VNSE_JOBWATCHD_BUSY = 172,
  VNSE_BAD_LIMIT_NAME = 173,
  VNSE_LIMIT_NOT_CONF = 174,
  VNSE_LIMIT_WINDOWS = 175,
  VNSE_LIMIT_REMOVE = 176,
  VNSE_BAD_RERUN_EXIT = 177,
  VNSE_NERR = 178
};

// The batch library's process-wide error number; 0 is no error.
VN_EXPORT extern int vnserrno;
// VNSE_NERR texts indexed by batch error number, then a null entry.
VN_EXPORT extern const char *const vnSErrMsg[];

// Indexes of vnParams, the batch library's keys (filled by vnInit and vnInitService).
enum vnBatchParamIndex {
  VNB_DEBUG,
  VNB_SHAREDIR,
  VNB_JM_PORT,
  VNB_SCHED_PORT,
  VNB_DEBUG_CMD,
  VNB_TIME_CMD,
  VNB_CMD_LOGDIR,
  VNB_CMD_LOG_MASK,
  VNB_LOG_MASK,
  VNB_API_CONNTIMEOUT,
  VNB_API_RECVTIMEOUT,
  VNB_SERVERDIR,
  VNB_MODE,
  VNB_SHORT_HOSTLIST,
  VNB_INTERACTIVE_STDERR,
  VNB_32_PAREN_ESC,
  VNB_API_QUOTE_CMD,
  VNB_DEFAULT_USER_GROUP,
  VNB_PORTS,
  VNB_SERVICE_PORT,
  VNB_NTRIES,
  VNB_AUTH_NTRIES,
  VNB_PARAM_COUNT
};

// The batch keys with their values from vn.conf and the environment (null when unset);
// the values are owned by the library and live until the next initialisation attempt.
VN_EXPORT extern config_param vnParams[VNB_PARAM_COUNT + 1];
// Request time-outs in seconds: connect (initially 10) and receive (initially 0, no limit).
VN_EXPORT extern int _vnConnTimeout;
VN_EXPORT extern int _vnRecvTimeout;

// Initialises the batch library for a command: reads the batch keys, sets the time-outs,
// requires VN_SHAREDIR and opens the command log. 0 (at once when already done) or -1
// with vnserrno set. lsb_init is the same call under its second name.
VN_EXPORT int vnInit(const char *appName);
VN_EXPORT int lsb_init(const char *appName);
// The same for a service, which keeps its own log; the name is not used.
VN_EXPORT int vnInitService(const char *serviceName);

// The text of the current vnserrno: a table entry, or a composed text in a library-owned
// buffer valid until the next call.
VN_EXPORT const char *vnSSysMsg();
// Writes "usrMsg: " (when usrMsg is not null), the current text and a newline to stderr;
// sub_perror leaves out the newline.
VN_EXPORT void vnSPerror(const char *usrMsg);
VN_EXPORT void sub_perror(const char *usrMsg);
// The same text, newly allocated; the caller frees it. Null with vnerrno VNE_NO_MEM when memory
// is short.
VN_EXPORT char *vnSperror(const char *usrMsg);

// -- end of batch library start-up and error texts

// ---- event log records and calls, task entries and accounting lines ------------------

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
inline constexpr int SUB2_MODIFY_CMD = 0x2;
inline constexpr int SUB2_BLOCK = 0x4;
inline constexpr int SUB2_IN_FILE_SPOOL = 0x80;
inline constexpr int SUB2_JOB_CMD_SPOOL = 0x100;
inline constexpr int SUB2_JOB_PRIORITY = 0x200;
inline constexpr int SUB2_JOB_DESC = 0x4000;
inline constexpr int SUB2_APP = 0x80000;
inline constexpr int SUB2_EL_NOTIFY_CMD = 0x200000;
inline constexpr int SUB2_RERUNEXIT = 0x40000000;

// One file transfer of a job.
struct xFile {
  char subFn[VN_EV_PATH_LEN];
  char execFn[VN_EV_PATH_LEN];
  int options;
};

// One task of a parallel job.
struct taskInfo {
  struct taskInfo *forw;
  struct taskInfo *back;
  int jobId;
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

// -- end of event log records and calls

// ---- section files, batch parameters and batch utility routines --------------------

#include "lib.hdr.h"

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

// -- end of section files, batch parameters and batch utility routines

// ---- event file walk and job-id index --------------------------------------------------

// The switched event files of a directory are "vn.data.<time stamp>"; file number 0 is the
// current file "vn.data", file number i (1 = newest) the i-th newest switched file.
inline constexpr int VN_MAX_EVENT_FILES = 10240;

// The period a walk is asked for.
struct eventLogFile {
  char eventDir[VN_EV_PATH_LEN];
  time_t beginTime;
  time_t endTime;
};

// A walk in progress; library-owned, see vnOpenELog.
struct eventLogHandle {
  FILE *fp;                           // the open file, or null
  char openEventFile[VN_EV_PATH_LEN]; // its path
  int curOpenFile;                    // its file number
  int lastOpenFile;                   // the last file the walk needs; -1 when none is set
};

// A reader's handle on a job-id index file (see vnOpenJobIdIndex).
struct jobIdIndexS {
  char fileName[VN_EV_PATH_LEN];
  FILE *fp; // positioned at the next row; null once the rows are exhausted
  float version;
  int totalRows; // the header's row count
  time_t lastUpdate;
  int curRow; // rows consumed, 0 before the first
  // The row read last.
  time_t timeStamp;
  int64_t minJobId;
  int64_t maxJobId;
  int totalJobIds;
  int *jobIds; // decreasing
};

// Opens the walk of the files that hold the period, positioned at the oldest of them (the
// current file at its header offset); *lineNum counts the lines read. The handle belongs
// to the library and stays valid for the life of the process; null on failure.
VN_EXPORT struct eventLogHandle *vnOpenELog(struct eventLogFile *ePtr, int *lineNum);
// The next event of the period walk, or null at its end or on a failure (vnserrno set by
// the reader). Library storage valid until the next read, as vnGetEventRec.
VN_EXPORT struct eventRec *vnGetELogRec(struct eventLogHandle *ePtr, int *lineNum);
// Closes the handle's file; the handle itself stays with the library.
VN_EXPORT void vnCloseELog(struct eventLogHandle *ePtr);
// The next event of the listed jobs (all job events when numJobIds is 0; every "JNEW"
// line whatever its job) across the files from the handle's towards the current one,
// or null. With an index handle, switched files that hold none of the jobs are skipped.
VN_EXPORT struct eventRec *vnGetNextJobEvent(struct eventLogHandle *ePtr, int *lineNum,
                                             int numJobIds, int64_t *jobIds,
                                             struct jobIdIndexS *indexS);
// The next event of the listed jobs in one open file, or null with vnserrno 46 at its end
// (45 for a bad line, 52 without memory). Its own record, released by the next call.
VN_EXPORT struct eventRec *vnGetNextJobRecFromFile(FILE *fp, int *lineNum, int numJobIds,
                                                   int64_t *jobIds);
// The event time of the file's first event, the modification time of an empty file, or -1.
VN_EXPORT time_t vnGetAcctFileTime(char *fileName);
// The time stamp of switched file number fileIndex (1 to 10240) of the directory, 0 when
// the directory has fewer switched files, -1 for a null directory, a number out of range
// or a directory that cannot be read. The list of a directory is read once per process
// (at the first call that finds a switched file); sortEventFiles reads it again.
VN_EXPORT time_t getEventFileByIndex(const char *eventDir, int fileIndex);
// Reads the directory's switched files into its list: 0, or -1 when it cannot be opened.
VN_EXPORT int sortEventFiles(const char *eventDir);

// Creates the index file of the totalEventFile switched files of eventDir (whose paths
// are eventFile "." time stamp), or appends the row of the newest one when the index holds
// all the others. 0, or -1 with vnserrno set (108: the file was not an index and is
// removed).
VN_EXPORT int updateJobIdIndexFile(char *indexFile, char *eventFile, char *eventDir,
                                   int totalEventFile);
// Opens an index file and reads its header into a fresh handle (curRow 0): 0, or -1 with
// vnserrno 51 (cannot open) or 108 (not an index file).
VN_EXPORT int vnOpenJobIdIndex(const char *indexFile, struct jobIdIndexS *indexS);
// Closes the handle's file and releases its row.
VN_EXPORT void vnCloseJobIdIndex(struct jobIdIndexS *indexS);
// The file number of the next row that holds one of the jobs; 0 when no further row holds
// one (the index file is then closed), -1 with vnserrno 51 or 52.
VN_EXPORT int getNextFileNumFromIndexS(struct jobIdIndexS *indexS, int numJobIds, int64_t *jobIds);

// -- end of event file walk and job-id index

// ---- batch configuration records ---------------------------------------------------

#include <cstdint>

// 2147483647 in an integer field and 2147483648.0 in a float field mean "not set".
struct userInfoEnt {
  char *user; // may end in "@" or "/"
  float procJobLimit;
  int maxJobs;
  int numStartJobs;
  int numJobs;
  int numPEND;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int numRESERVE;
  int PJOBS;
  char isGroup;
  int maxPEND;
};

// A user or host group; memberList holds the member words separated by single blanks,
// the single word "all" standing for everybody (or every host).
struct groupInfoEnt {
  char *group;
  char *memberList;
  char *admin;
  char *user_shares;
  char *group_slots;
  int max_slots;
  int ujob_limit;
  char attr;
  int max_jobs;
  int max_gpus;
  int maxAvailSlots;
  int usedSlots;
  float maxAvailMemGB;
  float usedMemGB;
  float weighted_ut;
};

struct userConf {
  int numUgroups;
  groupInfoEnt *ugroups;
  int numUsers;
  userInfoEnt *users;
};

struct hostJob {
  VN_LONG_INT jobId;
  short nslots;
  int jStatus;
};

struct hostInfoEnt {
  char *host;
  int hStatus;
  int *busySched;
  int *busyStop;
  float cpuFactor;
  int nIdx;
  float *load;
  float *loadSched;
  float *loadStop;
  char *windows;
  int userJobLimit;
  int maxJobs;
  int numJobs;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int mig;
  int attr;
  float *realLoad;
  int numRESERVE;
  int chkSig;
  char *hCtrlMsg;
  int affinity;
  unsigned ports[32];
  char gpuAllocation[128];
  int njobs;
  hostJob *jobs;
  char *proxy;
  char *umap;
  float rq[3];
  char *hgroups;
  char *queues;
  numaInfo *numa;
};

struct hostConf {
  int numHosts;
  hostInfoEnt *hosts;
  int numHgroups;
  groupInfoEnt *hgroups;
};

struct share_acct;
struct thresholdConf;

struct gpures {
  char *resname;
  float maxvalue;
  float avail;
};

// Limit kinds of rLimits and defLimits.
inline constexpr int VN_RLIMIT_CPU = 0;
inline constexpr int VN_RLIMIT_FSIZE = 1;
inline constexpr int VN_RLIMIT_DATA = 2;
inline constexpr int VN_RLIMIT_STACK = 3;
inline constexpr int VN_RLIMIT_CORE = 4;
inline constexpr int VN_RLIMIT_RSS = 5;
inline constexpr int VN_RLIMIT_SWAP = 8;
inline constexpr int VN_RLIMIT_RUN = 9;
inline constexpr int VN_RLIMIT_PROCESS = 10;
inline constexpr int VN_RLIM_NLIMITS = 11;
inline constexpr int VN_SIGMAP_LEN = 23;

// qAttrib bits of the queue reader.
inline constexpr int Q_ATTRIB_EXCLUSIVE = 0x1;
inline constexpr int Q_ATTRIB_ROUND_ROBIN = 0x4;
inline constexpr int Q_ATTRIB_BACKFILL = 0x80;
inline constexpr int Q_ATTRIB_NO_INTERACTIVE = 0x800;
inline constexpr int Q_ATTRIB_ONLY_INTERACTIVE = 0x1000;
inline constexpr int Q_ATTRIB_IGNORE_DEADLINE = 0x4000;
inline constexpr int Q_ATTRIB_CHKPNT = 0x8000;
inline constexpr int Q_ATTRIB_RERUNNABLE = 0x10000;
inline constexpr int Q_ATTRIB_MEM_RESERVE = 0x200000;

// One queue. Every string and array belongs to the record; a copy by value hands them on.
struct queueInfoEnt {
  char *queue;
  char *description;
  int priority;
  short nice;
  char *userList;
  char *hostList;
  int nIdx;
  float *loadSched;
  float *loadStop;
  int userJobLimit;
  float procJobLimit;
  char *windows;
  int rLimits[VN_RLIM_NLIMITS];
  char *hostSpec;
  int qAttrib;
  int qStatus;
  int maxJobs;
  int numJobs;
  int numPEND;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int PJOBS;
  int mig;
  int schedDelay;
  int acceptIntvl;
  char *windowsD;
  char *defaultHostSpec;
  int procLimit;
  char *admins;
  char *preCmd;
  char *postCmd;
  char *prepostUsername;
  char *requeueEValues;
  int hostJobLimit;
  char *resReq;
  int numRESERVE;
  int slotHoldTime;
  char *resumeCond;
  char *stopCond;
  char *jobStarter;
  char *suspendActCmd;
  char *resumeActCmd;
  char *terminateActCmd;
  char *memlimitActCmd;
  int sigMap[VN_SIGMAP_LEN];
  char *chkpntDir;
  int chkpntPeriod;
  int defLimits[VN_RLIM_NLIMITS];
  int minProcLimit;
  int defProcLimit;
  char *fairshare;
  int numAccts;
  unsigned int numFairSlots;
  share_acct **saccts;
  char *preemption;
  char *ownership;
  int loan_duration;
  int num_owned_slots;
  char *hostshare;
  int share_enforce;
  int njsize;
  int *jsizes;
  int *gsizes;
  float job_idle;
  int detect_idle_after;
  char *idle_action;
  int availSlots;
  float availGPUs;
  int maxAvailSlots;
  int maxAvailGPUs;
  float availMemGB;
  float maxAvailMemGB;
  char *ownership_hosts;
  int nGPURes;
  struct gpures *gpures;
  float weighted_ut;
  int cgroup;
};

struct queueConf {
  int numQueues;
  queueInfoEnt *queues;
  struct thresholdConf *thresholdConf;
};

// Sets every field of a queue to its initial value; the record holds nothing afterwards.
VN_EXPORT void initQueueInfo(queueInfoEnt *qp);
// Releases the strings and arrays of a queue (not saccts or gpures) and nulls them; the
// record stays the caller's. Null is ignored.
VN_EXPORT void vnFreeQueueInfoEnt(queueInfoEnt *qp);
// Copies the cluster configuration's five fields into the batch readers' copy; the
// pointers are shared, not copied.
VN_EXPORT void updateClusterConf(clusterConf *conf);
// A host word of a queue's list ending in '!' that is no batch host by itself: the '!'
// is removed, *needCheck cleared when the rest is a batch host, 1. Else 0.
VN_EXPORT int chkFirstHost(char *host, int *needCheck);
// 1 when the path (one trailing separator removed in place) is a usable directory.
VN_EXPORT int checkJobAttaDir(char *path);

// -- end of batch configuration records

// ---- batch job records: submission, job queries, job records and job control --------

#include <pwd.h>

inline constexpr int VN_SUB_HOST_LEN = 64;    // bounded host names of the batch records
inline constexpr int VN_SUB_PATH_LEN = 4096;  // bounded file names of the batch records
inline constexpr int VN_SUB_QUEUE_LEN = 60;   // queue names
inline constexpr int VN_JOB_USER_LEN = 1024;  // user name of a scheduler job record
inline constexpr int VN_END_REASON_LEN = 128; // end reason text of a job information record
inline constexpr int VN_PASSWD_BLOCK = 32;    // bytes of a password block

inline constexpr int JGRP_COUNT_NJOBS = 0;
inline constexpr int JGRP_COUNT_PEND = 1;
inline constexpr int JGRP_COUNT_NPSUSP = 2;
inline constexpr int JGRP_COUNT_NRUN = 3;
inline constexpr int JGRP_COUNT_NSSUSP = 4;
inline constexpr int JGRP_COUNT_NUSUSP = 5;
inline constexpr int JGRP_COUNT_NEXIT = 6;
inline constexpr int JGRP_COUNT_NDONE = 7;
inline constexpr int NUM_JGRP_COUNTERS = 8;

// A job group entry of a scheduler job reply.
inline constexpr int JGRP_NODE_GROUP = 2;

// The submission as it travels to the scheduler. fromHost, hostSpec (65 bytes) and the
// nine file names (4097 bytes) point at buffers that the record's owner provides.
struct submitReq {
  unsigned options;
  int options2;
  char *jobName;
  char *queue;
  int numAskedHosts;
  char **askedHosts;
  char *resReq;
  int rLimits[VN_EV_NLIMITS];
  char *hostSpec;
  int numProcessors;
  char *dependCond;
  time_t beginTime;
  time_t termTime;
  int sigValue;
  char *subHomeDir;
  char *inFile;
  char *outFile;
  char *errFile;
  char *command;
  char *inFileSpool;
  char *commandSpool;
  time_t chkpntPeriod;
  char *chkpntDir;
  int restartPid;
  int nxf;
  struct xFile *xf;
  char *jobFile;
  char *fromHost;
  time_t submitTime;
  int umask;
  char *cwd;
  char *preExecCmd;
  char *mailUser;
  char *projectName;
  int ttPort;
  int maxNumProcessors;
  char *loginShell;
  char *schedHostType;
  char *userGroup;
  int userPriority;
  char *job_group;
  char *job_description;
  char *app;
  char *elNotifyCmd;
  char *rerunExit;
  char *postExecCmd;
};

// The caller's submission record.
struct submit {
  int options;
  int options2;
  char *jobName;
  char *queue;
  int numAskedHosts;
  char **askedHosts;
  char *resReq;
  int rLimits[VN_EV_NLIMITS];
  char *hostSpec;
  int numProcessors;
  char *dependCond;
  time_t beginTime;
  time_t termTime;
  int sigValue;
  char *inFile;
  char *outFile;
  char *errFile;
  char *command;
  char *newCommand;
  time_t chkpntPeriod;
  char *chkpntDir;
  int nxf;
  struct xFile *xf;
  char *preExecCmd;
  char *mailUser;
  int delOptions;
  int delOptions2;
  char *projectName;
  int maxNumProcessors;
  char *loginShell;
  int userPriority;
  char *userGroup;
  char *job_group;
  char *job_description;
  char *cwd;
  char *app;
  char *elNotifyCmd;
  char *rerunExit;
  char *postExecCmd;
};

struct submitSchedReply {
  VN_LONG_INT jobId;
  char *queue;
  int invalidReqIndx;
  char *invalidJobName;
};

struct modifyReq {
  VN_LONG_INT jobId;
  char *jobIdStr;
  int delOptions;
  int delOptions2;
  struct submitReq submitReq;
};

// A job query to the scheduler.
struct jobInfoReq {
  int options;
  char *userName;
  VN_LONG_INT jobId;
  char *jobName;
  char *queue;
  char *host;
  char *auth_user;
};

// A query for many jobs at once to the job information service.
struct jobInfoReq2 {
  int options;
  char *userName;
  char *projectName;
  char *jobName;
  char *queue;
  char *host;
  char *auth_user;
  int njobids;
  VN_LONG_INT *jobIds;
};

// The head of a scheduler job reply.
struct jobInfoHead {
  int numJobs;
  VN_LONG_INT *jobIds;
  int numHosts;
  char **hostNames;
};

struct jobInfoEnt;

// The head of a job information service reply; jobs is filled from the job messages.
struct jobInfos {
  int numjobs;
  struct jobInfoEnt **jobs;
  int numHosts;
  char **hostNames;
};

// One job of a scheduler job reply.
struct jobInfoReply {
  VN_LONG_INT jobId;
  int status;
  int *reasonTb;
  int numReasons;
  int reasons;
  int subreasons;
  time_t startTime;
  time_t predictedStartTime;
  time_t endTime;
  float cpuTime;
  int numToHosts;
  char **toHosts;
  int nIdx;
  float *loadSched;
  float *loadStop;
  int userId;
  char *userName;
  int execUid;
  int exitStatus;
  char *execHome;
  char *execCwd;
  char *execUsername;
  struct submitReq *jobBill;
  time_t reserveTime;
  int jobPid;
  time_t jRusageUpdateTime;
  struct jRusage runRusage;
  struct jRusage avgRusage;
  int jType;
  char *parentGroup;
  char *jName;
  int counter[NUM_JGRP_COUNTERS];
  unsigned short port;
  int jobPriority;
  int numTaskInfo;
  struct taskInfo **taskInfos;
  char *allocation;
  int numRessUsage;
  struct jRessUsage **ressUsages;
  char *unscheduled;
  time_t msgTime;
  char *msg;
  int runTime;
  int idle_exception;
  int endReason;
  int gpu_reserved;
  int max_ngpus;
  float gpu_ut;
  int gpu_idle_exception;
  int actual_runlimit;
  float last_cpu_ut;
  char *combined_resreq;
  int effective_ptime_limit;
};

// One job of a job information service reply.
struct jobInfoEnt {
  VN_LONG_INT jobId;
  char *user;
  int status;
  int *reasonTb;
  int numReasons;
  int reasons;
  int subreasons;
  int jobPid;
  time_t submitTime;
  time_t reserveTime;
  time_t startTime;
  time_t predictedStartTime;
  time_t endTime;
  float cpuTime;
  int umask;
  char *cwd;
  char *subHomeDir;
  char *fromHost;
  char **exHosts;
  int numExHosts;
  float cpuFactor;
  int nIdx;
  float *loadSched;
  float *loadStop;
  struct submit submit;
  int exitStatus;
  int execUid;
  char *execHome;
  char *execCwd;
  char *execUsername;
  time_t jRusageUpdateTime;
  struct jRusage runRusage;
  struct jRusage avgRusage;
  int jType;
  char *parentGroup;
  char *jName;
  int counter[NUM_JGRP_COUNTERS];
  unsigned short port;
  int jobPriority;
  char *userGroup;
  char *job_group;
  int numTaskInfo;
  struct taskInfo **taskInfos;
  char *allocation;
  int numRessUsage;
  struct jRessUsage **ressUsages;
  char *unscheduled;
  time_t msgTime;
  char *msg;
  int runTime;
  int idle_exception;
  char endReason[VN_END_REASON_LEN + 1];
  int gpu_reserved;
  int max_ngpus;
  float gpu_ut;
  int gpu_idle_exception;
  int actual_runlimit;
  float last_cpu_ut;
  char *combined_resreq;
  float req_gpus;
  float req_memgb;
  int pend_time;
  int effective_ptime_limit;
  time_t event_update_time;
  void *array; // the job information service's own list of the job's elements
};

// A job signal, checkpoint, deletion, forced kill or requeue.
struct signalReq {
  int sigValue;
  VN_LONG_INT jobId;
  time_t chkPeriod;
  int actFlags;
};

struct jobPeekReq {
  VN_LONG_INT jobId;
};

struct jobPeekReply {
  char *jobFile;
  char *pSpoolDir;
  char *execHost;
  int hasErrFile;
};

struct jobSwitchReq {
  VN_LONG_INT jobId;
  char queue[VN_SUB_QUEUE_LEN + 1];
};

struct jobMoveReq {
  int opCode;
  VN_LONG_INT jobId;
  int position;
};

struct migReq {
  VN_LONG_INT jobId;
  int options;
  int numAskedHosts;
  char **askedHosts;
};

struct runJobRequest {
  VN_LONG_INT jobId;
  int numHosts;
  char **hostname;
  int options;
};

struct jobAttrInfoEnt {
  VN_LONG_INT jobId;
  unsigned short port;
  char hostname[VN_SUB_HOST_LEN + 1];
};

// A queue or host control request.
struct controlReq {
  int opCode;
  char *name;
  char *message;
};

// A message posted to a job.
struct vnMsg {
  time_t t;
  char *msg;
};

struct job_dep {
  char *dependency;
  char *jobid;
  int jstatus;
  int depstatus;
};

struct job_group {
  char *group_name;
  int max_jobs;
};

// -- end of batch job records

// ---- batch parameter query ------------------------------------------------------------

// The scheduler's parameters: the whole record for administrators (or for everyone when
// vn.yaml lets every user see all jobs), otherwise a copy holding only the default queues,
// host specification, clean period, default project, array size and user priority limits.
// names with *numUsers entries go into the request (numUsers null: none). The record
// belongs to the library and is refilled by the next call; null with vnserrno set, and a
// record beside vnserrno 16 when the scheduler does not know the user.
VN_EXPORT parameterInfo *vnParameterInfo(char **names, int *numUsers, int options);

// ---- object records of the batch protocol: queries, queues, hosts, users, groups -----
// ---- limits, application profiles and the scheduler's shared resources ---------------

#include <rpc/xdr.h>

// Extra names of an infoReq: each bit sends one more entry after the listed names.
inline constexpr int VN_INFO_EXTRA_HOST = 0x80;
inline constexpr int VN_INFO_EXTRA_USER = 0x100;
// Queue attributes that carry the idle job settings.
inline constexpr int VN_Q_ATTRIB_IDLE_DETECT = 0x400000;
inline constexpr int VN_Q_ATTRIB_IDLE_ACTION = 0x800000;
inline constexpr int VN_OBJ_NLIMITS = 11;    // rLimits and defLimits of a queue
inline constexpr int VN_OBJ_NSIGMAP = 23;    // sigMap of a queue
inline constexpr int VN_QUEUE_NAME_BUF = 61; // queue name and host specification
inline constexpr int VN_USER_NAME_BUF = 61;  // user name of a user record
inline constexpr int VN_OBJ_HOST_BUF = 65;   // host names
inline constexpr int VN_OBJ_PATH_BUF = 4097; // host windows and control message
inline constexpr int VN_UMAP_NAME_BUF = 33;  // user names of a user mapping

// The request of the queue, host, group, user, parameter and user group queries.
struct infoReq {
  int options;
  int numNames;
  char **names;
  char *resReq;
  char *auth_user;
};

// One fair-share account of a queue.
struct share_acct {
  char *name;
  int uid;
  int shares;
  double dshares;
  int sent;
  int avail;
  int numPEND;
  int numRUN;
  int numRAN;
  int numBORROWED;
  int numUSUSP;
  int numSSUSP;
  int options;
  double runTime;
};

// struct gpures: with the batch configuration records above.

// struct queueInfoEnt: with the batch configuration records above.

struct queueInfoReply {
  int invalidQueue;
  int numQueues;
  int nIdx;
  queueInfoEnt *queues;
};

// struct hostJob: with the batch configuration records above.

// struct hostInfoEnt: with the batch configuration records above.

struct hostDataReply {
  int invalidHost;
  int numHosts;
  int nIdx;
  int flag; // 0x1: the scheduler has shared resources configured
  hostInfoEnt *hosts;
};

// struct userInfoEnt: with the batch configuration records above.

struct userInfoReply {
  int invalidUser;
  int numUsers;
  userInfoEnt *users;
};

// struct groupInfoEnt: with the batch configuration records above.

struct groupInfoReply {
  int numGroups;
  groupInfoEnt *groups;
};

struct ugroupInfoEnt {
  char *group;
  char *memberList;
  char *admin;
  char *user_shares;
  char attr;
  int max_slots;
  int ujob_limit;
  int max_jobs;
  int max_gpus;
  int numRun;
  int numPend;
  int numRunJobs;
  float numGpus;
};

struct ugroupInfoReply {
  int ngroups;
  ugroupInfoEnt *groups;
};

struct umapReq {
  char hostname[VN_OBJ_HOST_BUF];
};

struct umap {
  char remote_user[VN_UMAP_NAME_BUF];
  char local_user[VN_UMAP_NAME_BUF];
  int numslots;
};

struct umapInfoEnt {
  int numaps;
  struct umap *umaps;
};

enum limitConsumerType {
  LIMIT_CONSUMER_QUEUES = 0,
  LIMIT_CONSUMER_PER_QUEUE = 1,
  LIMIT_CONSUMER_PROJECTS = 2,
  LIMIT_CONSUMER_PER_PROJECT = 3,
  LIMIT_CONSUMER_HOSTS = 4,
  LIMIT_CONSUMER_PER_HOST = 5,
  LIMIT_CONSUMER_USERS = 6,
  LIMIT_CONSUMER_PER_USER = 7,
  LIMIT_CONSUMER_APPS = 8,
  LIMIT_CONSUMER_PER_APP = 9,
  LIMIT_CONSUMER_TYPE_NUM = 10,
};

enum limitResType {
  LIMIT_RESOURCE_SLOTS = 0,
  LIMIT_RESOURCE_JOBS = 1,
  LIMIT_RESOURCE_SLOTS_PER_PROCESSOR = 2,
  LIMIT_RESOURCE_RESOURCE = 3,
  LIMIT_RESOURCE_TYPE_NUM = 4,
};

struct limitConsumer {
  int consumer; // a limitConsumerType
  char *def;
  char *value;
  void *ht; // kept by the scheduler side; never sent
};

struct limitRes {
  int res; // a limitResType
  float value;
  char *windows;
  windows_t *week[8]; // the opening times of windows by weekday; never sent
  time_t windEdge;    // when the window state was computed; never sent
  char resName[65];
};

struct resLimit {
  char *name;
  char *admin;
  int nConsumer;
  limitConsumer *consumers;
  int nRes;
  limitRes *res;
  void *limit_acct; // kept by the scheduler side; never sent
};

struct resLimitUsage {
  char *limitName;
  char *project;
  char *user;
  char *queue;
  char *host;
  char *app;
  float slots;
  float maxSlots;
  float jobs;
  float maxJobs;
  int nRes;
  char **resName;
  float *resLimit;
  float *resValue;
};

struct resLimitReply {
  int numLimits;
  resLimit *limits;
  int numUsage;
  resLimitUsage *usage;
};

struct resLimitMod {
  char *limitName;
  char *admin;
  float maxSlots;
  float maxJobs;
  char *resName;
  float resLimit;
};

struct appInfoEnt {
  char *app;
  char *description;
  char *confpath;
  int bsubArgc;
  char **bsubArgv;
  int nenv;
  char **env; // name and value pairs
  int job_rate;
  int ptime_limit;
};

struct appConf {
  int numApps;
  appInfoEnt *apps;
};

struct vnSchedSharedResourceInstance {
  char *totalValue;
  char *rsvValue;
  int nHosts;
  char **hostList;
  int nUnits;
  char *allocation;
};

struct vnSchedSharedResourceInfo {
  char *resourceName;
  int nInstances;
  vnSchedSharedResourceInstance *instances;
};

struct vnSchedSharedResourceInfoReply {
  int numResources;
  vnSchedSharedResourceInfo *resources;
  int invalidResource;
};

// Set to 1 by the first host reply that says the scheduler has shared resources; the host
// listings then show them. Nothing clears it.
VN_EXPORT extern int schedSharedResConfigured;

// Codecs. The replies of queues, hosts and users and the query request decode into
// storage of their own (entries, buffers and arrays), valid until the next decode of the
// same record; the other records own what they decode and release it in free mode.
VN_EXPORT bool_t xdr_infoReq(XDR *xdrs, infoReq *req, VNHeader *hdr);
VN_EXPORT bool_t xdr_queueInfoReply(XDR *xdrs, queueInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_queueInfoEnt(XDR *xdrs, queueInfoEnt *q, VNHeader *hdr, int *nIdx);
VN_EXPORT bool_t xdr_numShareAccts(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *hdr);
VN_EXPORT bool_t xdr_shareAcct(XDR *xdrs, share_acct *account, VNHeader *hdr);
VN_EXPORT bool_t xdr_shareAcctOwn(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *hdr);
VN_EXPORT bool_t xdr_hostDataReply(XDR *xdrs, hostDataReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_hostInfoEnt(XDR *xdrs, hostInfoEnt *h, VNHeader *hdr, int *nIdx);
VN_EXPORT bool_t xdr_numaInfo(XDR *xdrs, numaInfo *numa, VNHeader *hdr);
VN_EXPORT bool_t xdr_userInfoReply(XDR *xdrs, userInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_userInfoEnt(XDR *xdrs, userInfoEnt *u, VNHeader *hdr);
VN_EXPORT bool_t xdr_groupInfoReply(XDR *xdrs, groupInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_groupInfoEnt(XDR *xdrs, groupInfoEnt *g, VNHeader *hdr);
VN_EXPORT bool_t xdr_ugroupInfoReply(XDR *xdrs, ugroupInfoReply *reply, VNHeader *hdr);
// Releases each group's strings and the array and sets the count to 0; the record stays.
VN_EXPORT void freeUgroupInfoReply(ugroupInfoReply *reply);
VN_EXPORT bool_t xdr_umapReq(XDR *xdrs, umapReq *req, VNHeader *hdr);
VN_EXPORT bool_t xdr_umapInfoReply(XDR *xdrs, umapInfoEnt *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_parameterInfo(XDR *xdrs, parameterInfo *param, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitReply(XDR *xdrs, resLimitReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitEnt(XDR *xdrs, resLimit *limit, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitUsageEnt(XDR *xdrs, resLimitUsage *usage, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitMod(XDR *xdrs, resLimitMod *mod, VNHeader *hdr);
VN_EXPORT bool_t xdr_apps(XDR *xdrs, appConf *conf, VNHeader *hdr);
VN_EXPORT bool_t xdr_vnSchedSharedResourceInfoReply(XDR *xdrs,
                                                    vnSchedSharedResourceInfoReply *reply,
                                                    VNHeader *hdr);
VN_EXPORT bool_t xdr_vnSchedSharedResourceInfo(XDR *xdrs, vnSchedSharedResourceInfo *res,
                                               VNHeader *hdr);
VN_EXPORT bool_t xdr_schedShareResourceInstance(XDR *xdrs, vnSchedSharedResourceInstance *inst,
                                                VNHeader *hdr);

// -- end of object records of the batch protocol

// -- batch users reader
// Reads the User and UserGroup sections of a parsed users file into the library-owned
// result, which the next read releases. options: 0 takes names as written; non-zero tests
// them; 1, 2 or 8 make a UNIX group named in a User line a user group; 2 expands groups
// into their members; 8 keeps a group as one entry. Null with vnserrno 77; vnserrno 78
// after a read with warnings.
VN_EXPORT userConf *vnReadUserEx(lsConf *conf, int options, clusterConf *clusterConf,
                                 sharedConf *sConf);
VN_EXPORT userConf *vnReadUser(lsConf *conf, int options, clusterConf *clusterConf);
// -- end of batch users reader

// ---- pending and suspending reason texts ------------------------------------------------

// A row of a message table: a reason number and its text; a table ends with a null text.
struct msgMap {
  int number;
  const char *message;
};

// The pending reason messages, in table order, ended by a row with a null text.
VN_EXPORT extern const struct msgMap pendMsg[];

// One line per pending reason of a job, merged over its hosts: with jInfoH's host names
// the hosts are listed by name, without them counted. rsTb is not changed; jInfoH and ld
// may be null. Valid until the next call. numReasons 0 or a null rsTb gives a fixed
// text with vnserrno VNSE_BAD_ARG; no memory gives an empty text with VNSE_NO_MEM.
VN_EXPORT char *vnPendReason(int numReasons, int *rsTb, struct jobInfoHead *jInfoH,
                             struct loadIndexLog *ld);
// Why a job is suspended, from its reason bits and detail; valid until the next call.
VN_EXPORT char *vnSuspReason(int reasons, int subreasons, struct loadIndexLog *ld);
// The table's text for number, or an empty text.
VN_EXPORT const char *getMsg(const struct msgMap *msgmap, int number);
// Sets *sp2 to the load-threshold text of load index resource in the host (2001), queue
// (2301) or job (2601) form; valid until the next call.
VN_EXPORT void getMsgByRes(int resource, int reason, char **sp2, struct loadIndexLog *ld);
// Writes the text of external load index resource in the form of reason into msgline
// (room for VN_LOADTEXT_SIZE bytes).
VN_EXPORT void userIndexReasons(char *msgline, int resource, int reason, struct loadIndexLog *ld);
// 1 when the pending reason concerns the job as a whole rather than a host.
VN_EXPORT int isGlobalReason(int reason);

inline constexpr int VN_LOADTEXT_SIZE = 4096;

// -- end of pending and suspending reason texts

// ---- job control by signal --------------------------------------------------------------

// Batch pseudo-signals: negative, so that they never collide with a system signal.
#define SIG_NULL -65535
#define SIG_CHKPNT -1
#define SIG_CHKPNT_COPY -2
#define SIG_DELETE_JOB -3
#define SIG_SUSP_USER -4
#define SIG_SUSP_LOAD -5
#define SIG_SUSP_WINDOW -6
#define SIG_SUSP_OTHER -7
#define SIG_RESUME_USER -8
#define SIG_RESUME_LOAD -9
#define SIG_RESUME_WINDOW -10
#define SIG_RESUME_OTHER -11
#define SIG_TERM_USER -12
#define SIG_TERM_LOAD -13
#define SIG_TERM_WINDOW -14
#define SIG_TERM_OTHER -15
#define SIG_TERM_RUNLIMIT -16
#define SIG_TERM_DEADLINE -17
#define SIG_TERM_PROCESSLIMIT -18
#define SIG_TERM_FORCE -19
#define SIG_KILL_REQUEUE -20
#define SIG_TERM_CPULIMIT -21
#define SIG_TERM_MEMLIMIT -22
#define SIG_ARRAY_REQUEUE -23

inline constexpr int VN_NUM_PSEUDO_SIGNALS = 23;

// Indexed by the negated pseudo-signal (SIG_NULL at 0): its value and its name.
VN_EXPORT extern const int vnSignalMap[VN_NUM_PSEUDO_SIGNALS];
VN_EXPORT extern const char *const vnSignalSymbol[VN_NUM_PSEUDO_SIGNALS];

// A requeue request: status 1 or 2 and options 1, 2 or 4 (others are corrected in place).
struct jobrequeue {
  VN_LONG_INT jobId;
  int status;
  int options;
};

// Each returns 0, or -1 with vnserrno; a scheduler's "has dependent jobs" (91) is success
// with vnserrno left at 91.
VN_EXPORT int vnSignalJob(VN_LONG_INT jobId, int sigValue);
VN_EXPORT int vnChkpntJob(VN_LONG_INT jobId, time_t period, int options);
VN_EXPORT int vnDeleteJob(VN_LONG_INT jobId, int times, int options);
VN_EXPORT int vnForceKillJob(VN_LONG_INT jobId);
VN_EXPORT int vnRequeueJob(struct jobrequeue *request);
VN_EXPORT int sigJob(int sigValue, VN_LONG_INT jobId, time_t period, int options);

// The system signal of a name or number, else the pseudo-signal of that exact name, else
// INT_MAX.
VN_EXPORT int sigNameToValue_(const char *sigString);
// The name of a system signal or pseudo-signal; valid until the next call.
VN_EXPORT char *getVnSigSymbol(int sigValue);
// The system signal that carries out a pseudo-signal under a queue's action actCmd.
VN_EXPORT int getDefSigValue_(int sigValue, const char *actCmd);
VN_EXPORT int isSigTerm(int sigValue);
VN_EXPORT int isSigSusp(int sigValue);
// Whether a queue's signal map terminates rather than suspends for "WINDOW", "USER" or "LOAD".
VN_EXPORT int terminateWhen_(int *sigMap, const char *name);

// -- end of job control by signal

// ---- converters from the YAML store to batch records ---

// The scheduler parameters of a loaded store (general, scale and three cluster keys). The
// holder is library-owned and the same on every call: later calls change only what the
// store sets, and reset the event stream interval and directory, the periodic task
// interval, the job accept interval, cgroup, egroup_update_interval and max_jobclean.
VN_EXPORT paramConf *processParamConf(struct vornConf *conf);
// The job-failure host-closing rule "rate [minutes [type]]" into param; null does nothing.
VN_EXPORT void getHostExceptParams(const char *text, parameterInfo *param);
// Adds the store's user and user group member limits to record (a new caller-owned one when
// null), which becomes the module's users record, and returns it. The users appended own
// their names.
VN_EXPORT userConf *processUserConf(struct vornConf *conf, userConf *record);
// Registers the caller's hosts record (kept alive by the caller) and a copy of the cluster
// record as the module's; the store is not read. Returns hconf.
VN_EXPORT hostConf *processHostConf(struct vornConf *conf, hostConf *hconf, clusterConf *cluster);
// Rebuilds one host group's member list against the registered hosts.
VN_EXPORT void checkHGroupMembers(groupInfoEnt *gp, hostConf *hconf, clusterConf *cluster);
// Appends a heap group to the host group work table, which owns it from then on; 1, or 0
// when the table is full.
VN_EXPORT int confAddHGroup(groupInfoEnt *gp);
// A queue's CPULIMIT or run limit "[default] maximum" with optional host specifications;
// returns 1.
VN_EXPORT int parseCpuAndRunLimit2(queueInfoEnt *qp, const char *key, const char *value);
// The queues of a loaded store, after processParamConf and the registration of hosts and
// users. The first call fixes the queue set (one queue per distinct name); later calls update
// those queues only and add to their windowed thresholds. Library-owned, the same record on
// every call; vnserrno 78 for each value ignored.
VN_EXPORT queueConf *processQueueConf(struct vornConf *conf, vnInfo *info);
// The resource limits of a loaded store: a new library-owned result replacing the previous
// one, or null (the previous one stays) when no limit is valid.
VN_EXPORT struct resLimitConf *processLimitConf(struct vornConf *conf, vnInfo *info);

// -- end of converters from the YAML store

// ---- queue load thresholds and resource limits --------------------------------------

// A threshold value of VN_THRESHOLD_NOT_SET or -VN_THRESHOLD_NOT_SET is not set.
inline constexpr float VN_THRESHOLD_NOT_SET = 2147483648.0f;

// One time-windowed load threshold of a queue; week is indexed by weekday 1 (Monday) to 7.
struct threshold {
  int resIdx;
  float loadSched;
  float loadStop;
  char *windows;
  windows_t *week[8];
  time_t windEdge;
  float defLoadSched;
  float defLoadStop;
};

// The windowed thresholds of one queue.
struct thresholdConf {
  int numThreshold;
  struct threshold *threshold;
};

// Parses one "INDEX SPEC" threshold text: an immediate pair sets sched and stop (arrays
// indexed by load index), a windowed specification adds records to conf. A text that
// cannot be taken is logged and changes nothing.
VN_EXPORT void addThreshold(float *sched, float *stop, const char *text, thresholdConf *conf,
                            vnInfo *info);
// One "SCHED/STOP", "SCHED" or "/STOP" pair; 0, or -1 (outputs unchanged).
VN_EXPORT int assignThread(const char *spec, int direction, float *sched, float *stop);
// A windowed specification of load index index; sched and stop are that index's entries.
// 0, or -1 with conf, sched and stop as they were.
VN_EXPORT int fillThresholdConf(int index, int direction, const char *spec, thresholdConf *conf,
                                float *sched, float *stop);
// Sets the arrays from the thresholds whose window is open at now.
VN_EXPORT void makeActiveThresholds(float *sched, float *stop, thresholdConf *conf, time_t now,
                                    vnInfo *info);
// The thresholds as text, in a library buffer valid until the next call.
VN_EXPORT char *printThresholdConf(thresholdConf *conf, vnInfo *info);
VN_EXPORT void freeThresholdConf(thresholdConf *conf);

struct resLimitConf {
  int nLimit;
  resLimit *limits;
};

// Reads the Limit sections of a resource-limits file. The result belongs to the library
// until the next call; null with vnserrno 77.
VN_EXPORT resLimitConf *vnReadRes(lsConf *conf, vnInfo *info);
// Appends the entries of one resource key's value to *res; 1, or 0 with *res and *count as
// they were. A null lineNum reports line 1.
VN_EXPORT int parseTimeWindowRes(limitRes **res, const char *value, const char *fname, int *lineNum,
                                 int type, int *count, vnInfo *info);
VN_EXPORT void freeRConf(resLimitConf *conf);
// Releases everything of a limit and the record itself; null is ignored.
VN_EXPORT void freeLimitInfo(resLimit *limit);

// -- end of queue load thresholds and resource limits
// ---- job information queries -------------------------------------------------------------

// One reply stream is open per process at a time; every query closes the one before it.
// The scheduler's job list (or, with VN_SNAPSHOT_MODE in options, its snapshot file): the
// head, valid until the next call; null with vnserrno.
VN_EXPORT struct jobInfoHead *vnOpenJobInfoa(VN_LONG_INT jobId, const char *jobName,
                                             const char *userName, const char *queueName,
                                             const char *hostName, int options);
// The same, giving the number of jobs or -1.
VN_EXPORT int vnOpenJobInfo(VN_LONG_INT jobId, const char *jobName, const char *userName,
                            const char *queueName, const char *hostName, int options);
// The next job of the list, valid until the next call; *more (when more is not null) gets
// the number still to come. Null with vnserrno 46 at the end, which closes the stream.
VN_EXPORT struct jobInfoEnt *vnReadJobInfo(int *more);
VN_EXPORT void vnCloseJobInfo();
// The job information service's list of jobs (njobids ids, or selected by the names); the
// head, valid until the next call; its jobs are read with vnNextJob. Null with vnserrno
// (1 when no job matches).
VN_EXPORT struct jobInfos *vnJobInfos(int njobids, VN_LONG_INT *jobIds, const char *jobName,
                                      const char *userName, const char *queueName,
                                      const char *hostName, const char *projectName, int options);
// The next job of that list, valid until the next call; *more as for vnReadJobInfo.
VN_EXPORT struct jobInfoEnt *vnNextJob(int *more);
// Forces a pending job to run on the request's hosts: 0, or -1 with vnserrno.
VN_EXPORT int vnRunJob(struct runJobRequest *req);

// Texts of a job id, each in a buffer of its own valid until the next call: "N" or "N[I]",
// "N" or "N.I", the whole id as a number, and "VNJOB.N.I".
VN_EXPORT char *vnJobId2Str(VN_LONG_INT jobId);
VN_EXPORT char *vnJobId2Str2(VN_LONG_INT jobId);
VN_EXPORT char *vnJobIdInStr(VN_LONG_INT jobId);
VN_EXPORT char *vnJobId2CName(VN_LONG_INT jobId);
// Why a finished job ended, from its end reason, status and subreasons; empty when nothing
// applies. Valid until the next call.
VN_EXPORT char *vnJobEndReason(int reason, int status);
VN_EXPORT char *jobEndReason(int reason, int status, int subreasons);
// GPUs and memory (GB) that a combined resource requirement asks for.
VN_EXPORT float calcReqGPUs(const char *req);
VN_EXPORT float jobReqMemGB(const char *resreq);
// The modification time of the jobs snapshot file, 0 when it cannot be trusted or read.
VN_EXPORT time_t estreamJobTime();
// Free every string and list of the record and clear them; a null record is ignored.
VN_EXPORT void freeSubmit(struct submit *s);
VN_EXPORT void freeJobInfoEnt(struct jobInfoEnt *j);

// -- end of job information queries
// ---- batch host, queue, user, group, user map, shared resource and job output queries ----

// Host, queue, user and group queries: null with vnserrno on failure (an empty answer is
// an array with a count of 0); the arrays belong to the library and stay valid until the
// next call of the same function. *count is
// the number of names in and the number of records out (on a bad name its index).
// Bits of options: VN_SNAPSHOT_MODE reads the scheduler's snapshot file instead.
VN_EXPORT hostInfoEnt *vnHostInfoEx(char **hosts, int *numHosts, char *resReq, int options);
VN_EXPORT hostInfoEnt *vnHostInfo(char **hosts, int *numHosts);
// hosts: one host or cluster name; users: one user name (either may be null).
VN_EXPORT queueInfoEnt *vnQueueInfo(char **queues, int *numQueues, char *hosts, char *users,
                                    int options);
VN_EXPORT userInfoEnt *vnUserInfo(char **users, int *numUsers, int options);
// Group membership (user groups or host groups); vnserrno 28 beside a result when some
// named groups were not found.
VN_EXPORT groupInfoEnt *vnUserGrpInfo(char **groups, int *numGroups, int options);
VN_EXPORT groupInfoEnt *vnHostGrpInfo(char **groups, int *numGroups, int options);
VN_EXPORT groupInfoEnt *getGrpInfo(char **groups, int *numGroups, int options);
// Releases every group's texts and the array of a group reply; the record stays.
VN_EXPORT void freeGroupInfoReply(groupInfoReply *reply);
// The user account map of a host, for administrators.
VN_EXPORT umapInfoEnt *vnHostUmapInfo(char *host);
// 1 when username may use hostname for a request coming from from, else 0.
VN_EXPORT int vnUserOnHostAllowed(char *username, char *hostname, char *from);
// The scheduler's shared resources (all when the list is null and the count 0), for one
// host or from another cluster named by hostName.
VN_EXPORT vnSchedSharedResourceInfo *
vnGetSchedSharedResourceInfo(char **resources, int *numResources, char *hostName, int options);
// The path of a job's output file (library storage); the execution host goes to execHost
// and the error-file flag to *hasErrFile when these are not null.
VN_EXPORT char *vnPeekJob(VN_LONG_INT jobid, char *execHost, int *hasErrFile);

// -- end of batch object queries

// ---- queue administration ----------------------------------------------------------------

// Defaults for a queue to create or update: the configuration defaults, an empty text in
// every text field and no run limit; the caller names the queue.
VN_EXPORT void vnInitQueueInfoEnt(queueInfoEnt *qp);
// Each returns 0 or the batch error number (also in vnserrno): 35 for a record without a
// name (or, to create, a name of 60 characters or more or a priority below 1), 17 for a
// caller who is no administrator, else the scheduler's answer; -1 when the request could
// not be encoded. A host list is replaced in the caller's record by its expansion.
VN_EXPORT int vnQueueCreate(queueInfoEnt *qp);
VN_EXPORT int vnQueueUpdate(queueInfoEnt *qp);
VN_EXPORT int vnQueueDelete(char *queue);
// Sends one queue request (VN_QUEUE_CREATE, VN_QUEUE_UPDATE or VN_QUEUE_DELETE).
VN_EXPORT int configQueue(queueInfoEnt *qp, int opCode);

// -- end of queue administration

// ---- resource limits, user group and host group administration ---------------------------

// Every configured limit with its usage; the caller releases it with freeResLimits. Null
// with vnserrno (57 when the scheduler cannot be reached).
VN_EXPORT resLimitReply *vnGetLimits();
VN_EXPORT void freeResLimits(resLimitReply *limits);
// 0, or the batch error number (also in vnserrno) of a refusal here or by the scheduler;
// -1 when the scheduler cannot be reached.
VN_EXPORT int vnModLimit(resLimitMod *limit);

// User group changes: 0, the batch error number of a refusal (also in vnserrno), or -1
// when the request cannot be encoded or the scheduler cannot be reached. A limit of
// 0x7fffffff or an empty text in a change record leaves that field as it is.
VN_EXPORT int vnUGCreate(groupInfoEnt *g);
VN_EXPORT int vnUGDelete(char *group);
VN_EXPORT int vnUGAdmin(char *group, char *admin);
VN_EXPORT int vnUGAddMembers(char *group, char *members);
VN_EXPORT int vnUGDelMembers(char *group, char *members);
VN_EXPORT int vnUGGroupLimit(char *group, int slotLimit, int jobLimit, int gpuLimit);
VN_EXPORT int vnUGUserLimit(char *group, int jobLimit);
VN_EXPORT int vnUserLimit(char *user, int jobLimit);
VN_EXPORT int vnUserPendLimit(char *user, int pendLimit);
// The user groups with their limits and counters (all when no names are given), in a
// library record valid until the next call; vnserrno 28 beside it when some names were
// unknown. VN_SNAPSHOT_MODE reads the snapshot file instead.
VN_EXPORT ugroupInfoReply *vnUGInfo(char **groups, int ngroups, int options);
// Non-zero when the named user group takes its members from the system.
VN_EXPORT int is_systemgroup(char *group);

// Host group changes, for root and the cluster's administrators; the same returns. The
// member texts must come from malloc: they are expanded, taken over and released, and
// vnHGCreate leaves the record's memberList pointing at the expansion.
VN_EXPORT int vnHGCreate(groupInfoEnt *g);
VN_EXPORT int vnHGDelete(char *group);
VN_EXPORT int vnHGAddMembers(char *group, char *members);
VN_EXPORT int vnHGDelMembers(char *group, char *members);

// -- end of resource limits and group administration
// ---- batch hosts reader ---

// Reads the Host and HostGroup sections of a batch hosts file parsed into conf, with the
// resources, types and models of info and the hosts of clusterConf. options 0 takes host
// names as written; any other value tests them against the cluster (8 keeps negated host
// group members as written). The library-owned result is valid until the next call; null
// with vnserrno 77, vnserrno 78 when lines were ignored.
VN_EXPORT hostConf *vnReadHost(lsConf *conf, vnInfo *info, int options, clusterConf *clusterConf);

// -- end of batch hosts reader

// ---- batch queues reader -----------------------------------------------------------------

// Reads the Queue sections of a parsed queues file with the resource table info (its load
// indices give the threshold keys). options 0 tests no names and allows a null sConf;
// otherwise sConf is required, missing user and host configurations are replaced by
// defaults, and names are tested. The library-owned result stays valid until the next
// call; vnserrno 0 for a clean read, 78 with warnings; null with 77.
VN_EXPORT queueConf *vnReadQueue(lsConf *conf, vnInfo *info, int options, sharedConf *sConf);
// -- end of batch queues reader
