// The logger: destinations, masks, classes and the timing level.
// (Interim form: every message at or above the mask goes to standard error.)
#include "lib.h"

#include <cerrno>

int logclass = 0;
int timinglevel = 0;

namespace {
int logmask = 0x1f; // LOG_WARNING and more urgent
}

void vnOpenLog(const char *, const char *, int, const char *) {}

void vvnSysLog(int level, const char *fmt, va_list ap) {
  if (level < 0 || level > LOG_DEBUG3 || !(logmask & (1 << level))) return;
  logErrorf(level, stderr, fmt, ap);
}

void vnSysLog(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vvnSysLog(level, fmt, ap);
  va_end(ap);
}
