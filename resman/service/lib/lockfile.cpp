// The event-log lock as the services hold it: none of them takes it, so its release on
// exit leaves every lock file alone.
#include "daemon.h"

#include <unistd.h>

#include <cstdio>

namespace {
char lockfile[4096];
pid_t lockOwner = 0;
bool gotLock = false;
} // namespace

void releaseElogLock() {
  if (!gotLock || lockOwner != getpid()) return;
  if (unlink(lockfile) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "releaseElogLock", "unlink", lockfile);
  else
    vnSysLog(LOG_INFO, "%s: Released lock file", "releaseElogLock");
  gotLock = false;
}
