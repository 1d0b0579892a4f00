// The administrator's error report. No service names an administrator, so a report ends
// the daemon; a named administrator would get the report on standard error, where a
// mail that cannot be started is written as well.
#include "daemon.h"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

char *vnManager = nullptr;

void vnMErr(const char *text) {
  static const char fn[] = "vnMErr";
  const char *host = vnGetHostName();
  if (!host) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fn, "vnGetHostName");
    die(DIE_SCHED_FATAL);
  }
  if (vnManager && getpwnam(vnManager)) {
    fprintf(stderr, "Subject: VNSCHED on %s: %s\n", host, text ? text : "");
    fflush(stderr);
    return;
  }
  if (vnManager)
    vnSysLog(LOG_ERR, "%s: Invalid ZEL administrator name <%s>", fn, vnManager);
  else
    vnSysLog(LOG_ERR, "%s: ZEL administrator name is NULL", fn);
  die(DIE_SCHED_FATAL);
}

void vnMpErr(const char *msg) {
  static const char fn[] = "vnMpErr";
  const int err = errno;
  char text[4096];
  snprintf(text, sizeof text, "%s", msg ? msg : "");
  if (char *nl = strchr(text, '\n')) *nl = '\0';
  char unknown[64];
  const char *errText = err > 0 ? strerror(err) : nullptr;
  if (!errText) {
    snprintf(unknown, sizeof unknown, "%s: Unknown error", fn);
    errText = unknown;
  }
  char report[4096 + 512];
  snprintf(report, sizeof report, "%s: %s\n", text, errText);
  vnMErr(report);
}
