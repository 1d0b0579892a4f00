// lib.log.h: the logger's internal calls and its system-logger seam.
#pragma once

#include "vorn.h"

// Sets logclass from blank-separated class names (others are ignored) and timinglevel
// from a decimal text (0 when it is none). Returns the class set.
int getLogClass_(const char *lsp, const char *tsp);
// The arguments joined by single blanks, at most 127 characters, valid until the next call.
char *argvmsg_(int argc, char **argv);

// Log files grow to this many bytes before they are moved to their name with ".old".
inline constexpr long VN_LOG_ROTATE_SIZE = 10L * 1024 * 1024;

// The system logger's calls, replaceable by tests; null (or a null member) restores
// the system's own.
struct vnSyslogOps_ {
  void (*open)(const char *ident, int option, int facility);
  void (*log)(int priority, const char *text);
  void (*close)();
  int (*setMask)(int mask);
};
void vnSetSyslog_(const vnSyslogOps_ *ops);
