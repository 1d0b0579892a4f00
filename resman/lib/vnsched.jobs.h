// vnsched.jobs.h: the batch job records (submission, job queries, job records) with
// the job information queries and job control.
#pragma once

#include "lib.export.h"
#include "vnsched.events.h"
#include "vorn.h"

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

// What the scheduler said of a submission: the queue the job went to (or the queue named
// in a refusal), and the job, name or list item it refused. Its texts are the caller's.
struct submitReply {
  char *queue;
  VN_LONG_INT invalidJobId;
  char *invalidJobName;
  int invalidReqIndx;
};

// Submits a job: its id (above 0), -1 with vnserrno, or 0 when the scheduler answered
// without error but with no job id (vnserrno 57). The record is changed in place. For
// interactive and blocking jobs a successful call does not return: the process becomes
// the task terminal program.
VN_EXPORT VN_LONG_INT vnSubmit(struct submit *jobSubReq, struct submitReply *submitRep);
// A time "[[month:]day:]hour:minute", the next such moment after now: 0 with *tp set, or -1.
VN_EXPORT int gettimefor(char *toptarg, time_t *tp);
// Removes every "span[hosts=-1]" from the requirement text.
VN_EXPORT void strip_invalidspan(char *resReq);

// ---- the submission option language ----
// Operation bits of a file transfer (-f): to the execution side, back from it, and the
// appending forms of each.
inline constexpr int XF_TO_EXEC = 0x1;
inline constexpr int XF_FROM_EXEC = 0x2;
inline constexpr int XF_TO_EXEC_APPEND = 0x4;
inline constexpr int XF_FROM_EXEC_APPEND = 0x8;
inline constexpr size_t VN_OPTION_FILE_LEN = 1024;

// Set by -O while the record's options word is still 0: the option file the calling
// command reads next.
VN_EXPORT extern int optionFlag;
VN_EXPORT extern char optionFileName[VN_OPTION_FILE_LEN];
// The text of -a (a heap copy), handed to the site's submission hook.
VN_EXPORT extern char *additionEsubInfo;
// -1, or the status with which the calling command should end after setOption_ returned
// -1: 255 after a usage text or a bad environment word, 0 after the version banner. The
// library never ends the process itself.
VN_EXPORT extern int optionExitStatus;

// Applies the option words of argv from optind on to req (template: names each ended by
// ':' or '|'); options whose bit is not in mask/mask2 are accepted and ignored. Messages
// go into *errMsg (VN_GETOPT_MSG_LEN bytes) when given, else to stderr. 0 or -1.
VN_EXPORT int setOption_(int argc, char **argv, const char *tmpl, struct submit *req, int mask,
                         int mask2, char **errMsg);
// Writes the usage text of the command that the options word selects to stderr and
// returns the status the command ends with (255).
VN_EXPORT int bsub_usage(int options);
// The requeue exit values normalised ("1 EXCLUDE( 3 ) "), in a buffer the next call
// overwrites; null (after "Exit values invalid" on stderr) when no value was accepted.
VN_EXPORT char *processQparam(const char *in);
// Fills the environment selection from "none", "~name", "name=value" fields; container
// image names set their bits in *options2. 0, or -1 after "ENV value invalid." on stderr.
VN_EXPORT int processEnv(const char *envStr, int *options2);
// The next field of a delimited list (quotes group, blanks around a field dropped); a
// null str continues the previous list. Null after the last field.
VN_EXPORT char *envword(char *str, char delimiter);
// "[hours:]minutes" in minutes, or -1.
VN_EXPORT int convertHourMin(const char *text);
// "min[,max]" (max 0x7fffffff when absent); always 0.
VN_EXPORT int parse_num_slots(const char *arg, int *x, int *y);
// Nonzero when factor * limit, taken in single precision, is below 2^31.
VN_EXPORT int checkLimit(int limit, int factor);
// Appends the transfer "local op [remote]" to req->xf (the record's own array): 0 or -1.
VN_EXPORT int parseXF(struct submit *req, const char *arg, char **errMsg);
// Applies one VN_SUB_OTHER_FILES line of the site hook's modification file: "SUB_RESET",
// a count of entries, or entry N as "\"sub op [exec]\"". 0 or -1 (the problem is logged).
VN_EXPORT int processXFReq(const char *key, const char *line, struct submit *jobSubReq);
// Drops the cancelled transfers (operation bits 0), keeping the order of the others.
VN_EXPORT void compactXFReq(struct submit *jobSubReq);
// Removes leading and trailing white space in place.
VN_EXPORT void trimSpaces(char *str);

// The joined directive lines of an option file: at most this many bytes, zero included.
inline constexpr size_t VN_OPTFILE_LINE_LEN = 16384;
// Applies the "#VSUB" directives of the file (read by a child with the real user id) to
// what req does not yet hold: req, also when there is no directive, or null.
VN_EXPORT struct submit *parseOptFile_(const char *filename, struct submit *req, char **errMsg);
// Appends the file's directive lines, joined, to childLine (VN_OPTFILE_LINE_LEN bytes,
// empty on entry): 0, or -1 when the file cannot be read or the directives do not fit.
VN_EXPORT int readOptFile(const char *filename, char *childLine);
// Splits a joined directive line into a process-wide vector ("vsub" first, null ended,
// reused by the next call): 0, or -1 for a line that is no directive or short memory.
VN_EXPORT int parseLine_(char *line, int *embedArgc, char ***embedArgv, char **errMsg);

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

struct vnRecordArena;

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
  // The blocks a decode took the record's strings and small records from, released at once
  // with the record; null for a record built by hand.
  struct vnRecordArena *arena;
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
  // The blocks a decode took the record's strings and small records from, released at once
  // with the record; null for a record built by hand.
  struct vnRecordArena *arena;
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

// One job group of the scheduler's list; counts are indexed by JGRP_COUNT_* (the last one
// does not travel and stays 0).
struct jobGroupInfo {
  char *name;
  char *path;
  int counts[NUM_JGRP_COUNTERS + 1];
  int max_jobs;
  char *owner;
};

// A message of at most 1024 characters posted to a job: 0, or -1 with vnserrno.
VN_EXPORT int vnPostJobMsg(VN_LONG_INT jobID, const char *msg);
// The messages of a job (*num of them) in an array of the caller's (each text, then the
// array, released by free), or null with vnserrno: 0 means the job has none.
VN_EXPORT struct vnMsg *vnReadJobMsg(VN_LONG_INT jobID, int *num);
// The dependencies of a job (*num of them), released by freeJobDep; null with vnserrno as
// for vnReadJobMsg.
VN_EXPORT struct job_dep *vnJobDep(VN_LONG_INT jobID, int *num);
VN_EXPORT void freeJobDep(int cc, struct job_dep *jobdep);
// Job group changes: 0, or -1 with vnserrno.
VN_EXPORT int vnAddJgrp(struct job_group *jgroup);
VN_EXPORT int vnDelJgrp(struct job_group *jgroup);
VN_EXPORT int vnModJgrp(struct job_group *jgroup);
// The scheduler's job groups (*num of them) in an array of the caller's (each text, then the
// array, released by free), or null with vnserrno: 0 means there is none.
VN_EXPORT struct jobGroupInfo *vnGetJgrp(int *num);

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
