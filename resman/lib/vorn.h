// vorn.h: the public records and calls of the client library.
// Results of queries live in library-owned storage valid until the next call of the
// same function; failures return -1 or a null pointer with vnerrno set.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <syslog.h>

// ---- error numbers and messages --------------------------------------------------

// Base library error numbers; the text of each is in vnErrMsg.
enum vnErrorNumber {
  VNE_NONE = 0,
  VNE_RPC = 1,
  VNE_MSG_IO = 2,
  VNE_BAD_ARGS = 3,
  VNE_NO_MASTER = 4,
  VNE_LS_DOWN = 5,
  VNE_LS_PROTOCOL = 6,
  VNE_SOCKET = 7,
  VNE_ACCEPT = 8,
  VNE_TASK_FILE = 9,
  VNE_FEW_HOSTS = 10,
  VNE_NO_HOST = 11,
  VNE_TIMEOUT = 12,
  VNE_NO_TT = 13,
  VNE_LS_DENIED = 14,
  VNE_LS_IGNORED = 15,
  VNE_LS_UNKNOWN_HOST = 16,
  VNE_LOCKED = 17,
  VNE_NOT_LOCKED = 18,
  VNE_UNKNOWN_MODEL = 19,
  VNE_SIGNAL = 20,
  VNE_BAD_RESREQ = 21,
  VNE_NO_CHILD = 22,
  VNE_NO_MEM = 23,
  VNE_NO_CONF = 24,
  VNE_BAD_ENV = 25,
  VNE_LS_NO_SERVICE = 26,
  VNE_EXE_NO_SERVICE = 27,
  VNE_EXE_BUSY = 28,
  VNE_BAD_USER = 29,
  VNE_ROOT = 30,
  VNE_USER_DENIED = 31,
  VNE_BAD_OPCODE = 32,
  VNE_EXE_PROTOCOL = 33,
  VNE_EXE_CALLBACK = 34,
  VNE_EXE_NO_MEM = 35,
  VNE_EXE_FATAL = 36,
  VNE_EXE_PTY = 37,
  VNE_EXE_SOCKETPAIR = 38,
  VNE_EXE_FORK = 39,
  VNE_NO_PRIV_PORT = 40,
  VNE_GETWD = 41,
  VNE_LOST = 42,
  VNE_NO_SUCH_CHILD = 43,
  VNE_PERM = 44,
  VNE_PTY_MODE = 45,
  VNE_BAD_HOST = 46,
  VNE_TT_PROTOCOL = 47,
  VNE_WAIT = 48,
  VNE_SETSTDIN = 49,
  VNE_RPID_LIST = 50,
  VNE_BAD_CLUSTER = 51,
  VNE_TTY_VERSION = 52,
  VNE_EXECV = 53,
  VNE_NO_DIR = 54,
  VNE_DIR_ACCESS = 55,
  VNE_BAD_SERVICE_ID = 56,
  VNE_NOT_ZEL_HOST = 57,
  VNE_UNKNOWN_RES_NAME = 58,
  VNE_UNKNOWN_RES_VALUE = 59,
  VNE_TASK_EXISTS = 60,
  VNE_TASK_MISSING = 61,
  VNE_TASK_TABLE_FULL = 62,
  VNE_RLIMIT = 63,
  VNE_BAD_INDEX_LIST = 64,
  VNE_LS_NO_MEM = 65,
  VNE_TT_INIT = 66,
  VNE_CONF_SYNTAX = 67,
  VNE_FILE = 68,
  VNE_CONNECT = 69,
  VNE_SELECT = 70,
  VNE_EOF = 71,
  VNE_ACCT_FORMAT = 72,
  VNE_BAD_TIME = 73,
  VNE_FORK = 74,
  VNE_PIPE = 75,
  VNE_ESUB = 76,
  VNE_AUTH = 77,
  VNE_OPEN = 78,
  VNE_NO_CHANNEL = 79,
  VNE_BAD_CHANNEL = 80,
  VNE_INTERNAL = 81,
  VNE_PROTOCOL = 82,
  VNE_SYSCALL = 83,
  VNE_RUSAGE = 84,
  VNE_NO_SHARED_RES = 85,
  VNE_BAD_RES_NAME = 86,
  VNE_EXE_PARENT = 87,
  VNE_SETLOCALE = 88,
  VNE_CATOPEN = 89,
  VNE_I18N_NO_MEM = 90,
  VNE_ALLOC = 91,
  VNE_NULL_FILE = 92,
  VNE_SLAVE_NOT_READY = 93,
  VNE_MASTER_DOWN = 94,
  VNE_HOST_INVALID = 95,
  VNE_HOST_NOT_ALLOWED = 96,
  VNE_HOST_REJECTED = 97,
  VNE_HOST_EXISTS = 98,
  VNE_NERR = 99
};

// Reply codes of the load information and remote execution services that have no
// base equivalent are reported as this offset plus the code.
inline constexpr int VNE_SERVICE_BASE = 10000;

extern int vnerrno;
extern int vnNerr;
extern const char *const vnErrMsg[];

// The message of the current vnerrno, in a buffer valid until the next call.
const char *vnSysMsg();
// Writes "usrMsg: " (when usrMsg is not null), the current message and a newline to stderr.
void vnPerror(const char *usrMsg);

// ---- logging ----------------------------------------------------------------------

// Levels beyond syslog's LOG_DEBUG.
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

// Writes one time-stamped line to fp; repeats within 600 s are counted, not written.
// level is 0..10, or -1 for a line without a level letter.
void logErrorf(int level, FILE *fp, const char *fmt, va_list ap);
void vnErrLog(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Log classes: bits that code tests before it logs a debug message.
enum vnLogClass {
  LC_SCHED = 0x1,
  LC_EXEC = 0x2,
  LC_TRACE = 0x4,
  LC_COMM = 0x8,
  LC_RPC = 0x10,
  LC_FAIR = 0x20,
  LC_FILE = 0x80,
  LC_AUTH = 0x200,
  LC_DEP = 0x400,
  LC_SIGNAL = 0x1000,
  LC_PS = 0x4000,
  LC_SYS = 0x8000,
  LC_JLIMIT = 0x10000,
  LC_PEND = 0x80000,
  LC_LOADINDX = 0x200000,
  LC_JGRP = 0x400000,
  LC_JARRAY = 0x800000,
  LC_MPI = 0x1000000,
  LC_ELS = 0x2000000,
  LC_SWITCH = 0x4000000,
  LC_PERFM = 0x8000000,
  LC_SS = 0x10000000,
};

extern int logclass;
extern int timinglevel;

// Logs one message at a level; "%M" gives the library error text, "%m" or "%k" the
// system error text of the error number current at the call.
void vnSysLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vvnSysLog(int level, const char *fmt, va_list ap);
void vnOpenLog(const char *ident, const char *path, int use_stderr, const char *logMask);

// ---- library environment ----------------------------------------------------------

// One entry of a parameter list; a list ends with an entry whose paramName is null.
struct config_param {
  const char *paramName; // the key; not owned by the list
  char *paramValue;      // heap copy owned by the list, or null when unset
};

// -- end of library environment

// ---- word, line and string utilities ------------------------------------------------

// -- end of word, line and string utilities

// ---- signals and sleeping -----------------------------------------------------------

// -- end of signals and sleeping

// ---- host names and host lists ------------------------------------------------------

// -- end of host names and host lists

// ---- containers ---------------------------------------------------------------------

// -- end of containers

// ---- time windows and small utilities -----------------------------------------------

// -- end of time windows and small utilities

// ---- common records (usage, NUMA layout) ---------------------------------------------

// -- end of common records

// ---- environment names and process helpers ---

#include <sys/socket.h>

// The name under which the library sets or reads a variable for the programs it starts:
// with VN_ENV_PREFIX set, a leading "VN" is replaced by the prefix. The result is env
// itself or a library-owned buffer valid until the next call.
const char *chEnvPre(const char *env);
// Set a variable, replacing its value: putVNEnv under chEnvPre(env), putEnv under env.
// 0, or -1 when the name or value is null or the environment cannot be changed.
int putVNEnv(const char *env, const char *val);
int putEnv(const char *env, const char *val);
// Rewrites a "DISPLAY=" setting of a local X display into one that names this host's
// address; any other setting is returned unchanged. The result may be a library-owned
// buffer valid until the next call.
char *chDisplay_(char *disp);

// Binds an IPv4 socket; for port 0, retries on ports of its own while the address is in
// use (up to 100 attempts). 0 or -1.
int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen);
// The id of the first process whose program path contains name, or 0.
int processIdbyName(const char *name);

// -- end of environment names and process helpers
