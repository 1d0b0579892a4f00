// vorn.rexec.h: remote execution: its records and the client calls.
#pragma once

#include "lib.export.h"
#include "lib.hdr.h" // lenData
#include "vorn.log.h"
#include "vorn.usage.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

// Request codes of the remote execution server, sent as a header's operation code.
enum resCmd {
  EXE_CONNECT = 1,
  EXE_SERVER = 2,
  EXE_EXEC = 3,
  EXE_SETENV = 4,
  EXE_INITTTY = 5,
  EXE_RKILL = 6,
  EXE_CONTROL = 7,
  EXE_CHDIR = 8,
  EXE_GETPID = 9,
  EXE_RUSAGE = 10,
  EXE_NONEXE = 11,
  EXE_DEBUGREQ = 12,
  EXE_ACCT = 13,
  EXE_SETENV_ASYNC = 14,
  EXE_INITTTY_ASYNC = 15,
  EXE_RMI = 99
};

// Reply codes of the remote execution server.
enum exeAck {
  EXEE_OK = 0,
  EXEE_SIGCHLD = 1,
  EXEE_NOMORECONN = 2,
  EXEE_INVALIDUSER = 3,
  EXEE_ROOTSECURE = 4,
  EXEE_DENIED = 5,
  EXEE_REQUEST = 6,
  EXEE_CALLBACK = 7,
  EXEE_NOMEM = 8,
  EXEE_FATAL = 9,
  EXEE_PTYMASTER = 10,
  EXEE_PTYSLAVE = 11,
  EXEE_SOCKETPAIR = 12,
  EXEE_FORK = 13,
  EXEE_REUID = 14,
  EXEE_CWD = 15,
  EXEE_INVCHILD = 16,
  EXEE_KILLFAIL = 17,
  EXEE_VERSION = 18,
  EXEE_DIRW = 19,
  EXEE_NOVN_HOST = 20,
  EXEE_NOCLIENT = 21,
  EXEE_RUSAGEFAIL = 22,
  EXEE_EXE_PARENT = 23,
  EXEE_FILE = 24,
  EXEE_NOVCL = 25,
  EXEE_NOSYM = 26,
  EXEE_VCL_INIT = 27,
  EXEE_VCL_SPAWN = 28,
  EXEE_EXEC = 29,
  EXEE_ERROR_LAST = 30
};

// Codes of the link between the remote execution server and the task terminal process.
enum {
  EXE2TT_CONNECT = 0,
  EXE2TT_STATUS = 1,
  EXE2TT_STDOUT = 2,
  EXE2TT_EOF = 3,
  EXE2TT_REQUEUE = 4,
  EXE2TT_NEWTASK = 5,
  EXE2TT_STDERR = 6,
  EXE2TT_SSH = 7
};
enum {
  TT2EXE_SIGNAL = 0,
  TT2EXE_STDIN = 1,
  TT2EXE_EOF = 2,
  TT2EXE_TIMEOUT = 3,
  TT2EXE_SETTTY = 4,
  TT2EXE_HEARTBEAT = 5
};

// Options of an execution request.
inline constexpr int EXE_OPT_PTY = 0x1;
inline constexpr int EXE_OPT_CONNDIR = 0x2;
inline constexpr int EXE_OPT_TASKPORT = 0x4;
inline constexpr int EXE_OPT_PTY_SHELL = 0x8;
inline constexpr int EXE_OPT_TASKMSG = 0x10;
inline constexpr int EXE_OPT_CLIENT_ONLY = 0x40; // never sent
inline constexpr int EXE_OPT_TTY_ASYNC = 0x80;
inline constexpr int EXE_OPT_STDERR = 0x100;
inline constexpr int EXE_OPT_CONTAINER = 0x200;

inline constexpr int VN_NLIMITS = 11;        // resource limits of an execution request
inline constexpr int VN_EXE_PATH_MAX = 4096; // working directories and remote paths
inline constexpr int VN_EXE_PASSWD_LEN = 32; // bytes of the connection's token
inline constexpr int VN_EXE_UMAP_LEN = 32;   // user name the connection acts as

struct exeConnect {
  lenData eexec;
  char passwd[VN_EXE_PASSWD_LEN + 1];
  char umap[VN_EXE_UMAP_LEN];
};

struct exeBill {
  u_short retport; // network byte order
  int rpid;
  int filemask;
  int priority;
  int options;
  char cwd[VN_EXE_PATH_MAX];
  char **argv; // null-terminated
  vnLimit vnLimits[VN_NLIMITS];
  int rppid;
};

struct exeSetenv {
  char **env; // null-terminated
};

struct exeRKill {
  int rid;
  int whatid; // 1 a task id, 2 a process id
  int signal; // portable numbering
};

struct exePid {
  int rpid;
  int pid;
};

struct exeRusage {
  int rid;
  int whatid;
  int options;
};

struct exeChdir {
  char dir[VN_EXE_PATH_MAX];
};

struct exeControl {
  int opCode;
  int data;
};

struct exeStty {
  struct termios termattr;
  struct winsize ws;
};

struct ropenReq {
  char *fn;
  int flags; // local open flags
  int mode;
};

struct rrdwrReq {
  int fd;
  int len;
};

struct rlseekReq {
  int fd;
  int whence; // SEEK_SET, SEEK_CUR or SEEK_END
  off_t offset;
};

struct rmkdirReq {
  char *fn;
  int mode;
};

struct rfiles {
  int nfiles;
  char **files;
  char *dir;
};

struct ttConnect {
  int rpid;
  int exitStatus;
  int terWhiPendStatus;
};

struct ttStatus {
  int ack;
  int ss;
  struct rusage ru;
};

struct resSshX {
  char execHost[64];
  int exePid;
  int exePort;
};

struct exeSignal {
  int pid;
  int sigval;
};

// Prepares the process for remote execution: num, or -1 with vnerrno.
VN_EXPORT int vnInitRex(int num, int options);
// The socket of the connection to the host's remote execution server, opened when
// there is none yet; -1 with vnerrno.
VN_EXPORT int vnConnect(const char *host);
VN_EXPORT int vnRsetenv(const char *host, char **env);
VN_EXPORT int vnRsetenvAsync(const char *host, char **env);
// 0, -1, or -2 when the server finds the directory not accessible.
VN_EXPORT int vnRchdir(const char *host, const char *dir);
VN_EXPORT int vnRstty(const char *host);
// Runs the program file cmd (no shell, no arguments) for reading ("r") or writing ("w")
// and hands back the stream once it is ready within timeout seconds; null with vnerrno.
VN_EXPORT FILE *vnPopen(const char *cmd, const char *mode, int timeout);
VN_EXPORT int vnPclose(FILE *fp);

// One asynchronous request; the caller owns it and frees it with lsReqFree_.
struct lsRequest;
typedef lsRequest LS_REQUEST_T;
typedef int (*lsReqHandlerFn)(LS_REQUEST_T *req);
typedef int (*appCompletionHandler)(LS_REQUEST_T *req, void *arg);
struct lsRequest {
  int tid;
  int seqno;
  int connfd;
  int rc;
  int completed;
  void *extra;
  void *replyBuf;
  int replyBufLen;
  lsReqHandlerFn replyHandler;
  appCompletionHandler appHandler;
  void *appExtra;
};

// The usage of a remote task in a new record for the caller to free; null with vnerrno.
VN_EXPORT jRusage *vnGetResourceUsage(int rtid);
VN_EXPORT int lsRGetRusage(int rtid, jRusage *ru, int options);
VN_EXPORT int lsGetRProcRusage(const char *host, int pid, jRusage *ru, int options);
VN_EXPORT int vnRgetpid(int rtid, int *pid);
// Signals one remote task, or with rtid 0 every task on every connection.
VN_EXPORT int vnRkill(int rtid, int sig);

// ---- remote tasks and the task terminal link ----

// Options of vnRtaskEnv beyond those of an execution request: the first task start waits
// for the task terminal process to synchronise.
inline constexpr int REXF_SYNCTT = 0x40;
// Option of vnRwait and vnRwaittid: return 0 at once when no task has ended.
inline constexpr int REXW_NOBLOCK = 0x1;

// Starts argv on host as a remote task with env (or none) sent first: the task id, or -1
// with vnerrno. The first call starts the task terminal process.
VN_EXPORT int vnRtaskEnv(const char *host, char **argv, int options, char **env);
// vnRtaskEnv with a copy of the whole current environment.
VN_EXPORT int vnRtask(const char *host, char **argv, int options);
// The id of an ended task (its wait status and usage stored), 0 when none has ended and
// the wait does not block, or -1 with vnerrno.
VN_EXPORT int vnRwait(int *status, int options, struct rusage *ru);
VN_EXPORT int vnRwaittid(int tid, int *status, int options, struct rusage *ru);
// Control requests to the task terminal process: 0, or -1 with vnerrno.
VN_EXPORT int vnDoneRex();
VN_EXPORT int vnStopRex();
VN_EXPORT int lsTtSync(int ntasks);

// ---- remote execution replacing the caller ----

// Starts argv on host through its remote execution server, with envp (or none) sent
// first, and replaces the process by the task terminal process relaying to the task; the
// option bits are those of an execution request. Returns only on failure: -1 with vnerrno.
VN_EXPORT int vnRexecve(const char *host, char **argv, int options, char **envp);
// vnRexecve with the process's whole environment.
VN_EXPORT int vnRexecv(const char *host, char **argv, int options);

// ---- the parallel task launcher ----

struct taskInfo;

// States of a launched task.
enum { TASK_RUNNING = 0, TASK_EXITED = 2, TASK_DONE = 4, TASK_FAILED = 8, TASK_UNKNOWN = 16 };
// Option of vnLaunch: return once the tasks are started.
inline constexpr int VN_LAUNCH_NOWAIT = 0x4;

// Starts argv on every host of hosts (null-terminated, one entry per task; null or empty:
// the job's slots) with env for the tasks, waits for them and reports each to the job
// manager. The first non-zero task exit code (0 when all succeeded), the number of tasks
// started with VN_LAUNCH_NOWAIT, or -1 with vnserrno.
VN_EXPORT int vnLaunch(char **hosts, char **argv, int options, char **env);
VN_EXPORT int lsb_launch(char **hosts, char **argv, int options, char **env);
// The job's host list in *hostlist (library-owned, replaced on every call): its length, or
// -1 leaving *hostlist as it was.
VN_EXPORT int lsb_getalloc(char ***hostlist);
// Reports one task to the job manager on jmHost; failures are only logged.
VN_EXPORT void send2jm(const char *jmHost, taskInfo *task);

// ---- remote files ----

// Calls shaped like the system's file calls, on files of another host: -1 with vnerrno
// (68 with errno set for a failure on the remote host).
VN_EXPORT int vnRopen(const char *host, const char *fn, int flags, int mode);
VN_EXPORT int vnRclose(int fd);
VN_EXPORT int vnRread(int fd, char *buf, int len);
VN_EXPORT int vnRwrite(int fd, const char *buf, int len);
VN_EXPORT off_t vnRlseek(int fd, off_t offset, int whence);
VN_EXPORT int vnRfstat(int fd, struct stat *st);
VN_EXPORT int vnRstat(const char *host, const char *fn, struct stat *st);
VN_EXPORT int vnRunLink(const char *host, const char *fn);
VN_EXPORT int vnRmkdir(const char *host, const char *dir, int mode);
// The host holding the file system of fn on host, in a buffer the next call replaces.
VN_EXPORT char *vnRgetMntHost(const char *host, const char *fn);
// Listings of a file specification on host, each in a record the next call of the same
// function replaces.
VN_EXPORT rfiles *vnRfiles(const char *host, const char *spec);
VN_EXPORT rfiles *vnRdirs(const char *host, const char *spec);
// Command 0: the number of hosts kept connected (above 0); command 2: the task options of
// a file server start.
VN_EXPORT int vnRfControl(int command, int arg);
VN_EXPORT int vnRfTerminate(const char *host);
// A socket connected to the task's own listening port, or -1 with vnerrno.
VN_EXPORT int vnConnTaskPort(int rtid);
