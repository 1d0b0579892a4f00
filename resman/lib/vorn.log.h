// vorn.log.h: the library's logger: opening, levels and masks, the log calls.
#pragma once

#include "lib.export.h"

#include <cstdarg>
#include <cstdio>
#include <sys/types.h>
#include <syslog.h>

// Levels beyond syslog's LOG_DEBUG.
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

// Writes one time-stamped line to fp; repeats within 600 s are counted, not written.
// level is 0..10, or -1 for a line without a level letter.
VN_EXPORT void logErrorf(int level, FILE *fp, const char *fmt, va_list ap);
VN_EXPORT void vnErrLog(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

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

VN_EXPORT extern int logclass;
VN_EXPORT extern int timinglevel;

// Where messages go: the system logger, the program's log file or standard error.
enum vnLogDest { LOGTO_SYS = 0, LOGTO_FILE = 1, LOGTO_STDERR = 2 };

// Chooses the destination and mask: standard error when use_stderr is set, else the
// file "path/ident.host.log" when path is given and usable, else the system logger.
// logMask is a level name (null: LOG_INFO); an invalid name gives LOG_WARNING.
VN_EXPORT void vnOpenLog(const char *ident, const char *path, int use_stderr, const char *logMask);

// Logs one message at a level; "%M" gives the library error text, "%m" or "%k" the
// system error text of the error number current at the call. (No printf format check:
// the compiler does not know "%M" and "%k", and every caller uses them.)
VN_EXPORT void vnSysLog(int level, const char *fmt, ...);
VN_EXPORT void vvnSysLog(int level, const char *fmt, va_list ap);

// The mask of levels written: bit n for level n. Read inline so that a message below
// the mask costs one bit test; set it only through vnOpenLog and vnSetLogMask.
VN_EXPORT extern int vnLogMask_;
inline bool vnLogEnabled_(int level) {
  return (unsigned)level < 32u && (((unsigned)vnLogMask_ >> level) & 1u);
}
// A message below the mask is dropped before the call: its arguments are not evaluated.
#define vnSysLog(level, ...) (vnLogEnabled_(level) ? vnSysLog(level, __VA_ARGS__) : (void)0)

// The mask of a level name; *msg gets null or a warning about an invalid name.
VN_EXPORT int getLogMask(char **msg, const char *logMask);
// Sets the mask of every destination; returns the system logger's previous mask.
VN_EXPORT int vnSetLogMask(int maskpri);
// Sets up a command's logging from VN_CMD_LOGDIR, VN_CMD_LOG_MASK, VN_LOG_MASK,
// VN_DEBUG_CMD and VN_TIME_CMD. Returns 0.
VN_EXPORT int vnInitDebug(const char *appName);
// Closes the connection to the system logger when that is the destination.
VN_EXPORT void vnCloseLog();
// Forgets the log file; later messages go to the system logger.
VN_EXPORT void vnCloseLog_ext();
// Gives the log file to user uid and the user's primary group. 0, or when logging to
// standard error; -1 when there is no log file or the change fails.
VN_EXPORT int vnLogChown(uid_t uid);
