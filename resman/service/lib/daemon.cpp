// Detaching a daemon into the background, descriptor clean-up, and locating the
// programs that sit beside the running one.
#include "daemon.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char daemonDir[4096];
char daemonPath[4096];

// The open-files limit, as the highest descriptor plus one that can be open.
long openFilesLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) return long(rl.rlim_cur);
  return sysconf(_SC_OPEN_MAX);
}

void raiseSoftLimit(int resource) {
  rlimit rl{};
  if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(resource, &rl);
  }
}

} // namespace

void closeExceptFD(int fd) {
  const long limit = openFilesLimit();
  if (limit <= 3) return;
  const unsigned last = unsigned(limit - 1);
  // One call per range instead of one close per possible descriptor: the limit is often
  // in the millions.
  if (fd > 3) close_range(3, unsigned(fd - 1) < last ? unsigned(fd - 1) : last, 0);
  if (fd < 3)
    close_range(3, last, 0);
  else if (unsigned(fd) < last)
    close_range(unsigned(fd) + 1, last, 0);
}

void daemonize_() {
  vnCloseLog();
  pid_t pid = fork();
  if (pid < 0) {
    char msg[256];
    snprintf(msg, sizeof msg, "%s: %s() failed, %s.", "daemonize_", "fork", strerror(errno));
    perror(msg);
    exit(-1);
  }
  if (pid > 0) exit(0);
  setsid();
  raiseSoftLimit(RLIMIT_NOFILE);
  raiseSoftLimit(RLIMIT_CORE);
  for (int i = 0; i < 3; ++i) close(i);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0 && null != 0) {
    dup2(null, 0);
    close(null);
  }
  dup2(0, 1);
  dup2(0, 2);
}

void saveDaemonDir_(const char *argv0) {
  daemonDir[0] = '\0';
  if (!argv0) return;
  if (argv0[0] == '/') {
    snprintf(daemonDir, sizeof daemonDir, "%s", argv0);
  } else {
    char cwd[sizeof daemonDir];
    if (getcwd(cwd, sizeof cwd))
      snprintf(daemonDir, sizeof daemonDir, "%s/%s", cwd, argv0);
    else
      snprintf(daemonDir, sizeof daemonDir, "%s", argv0);
  }
  char *slash = strrchr(daemonDir, '/');
  if (slash)
    *slash = '\0';
  else
    daemonDir[0] = '\0';
}

const char *daemonDir_() {
  return daemonDir;
}

char *getDaemonPath_(const char *name, const char *serverDir) {
  int n = snprintf(daemonPath, sizeof daemonPath, "%s%s", daemonDir, name);
  // A path cut at the buffer's end could name another program: it is never taken.
  if (n >= 0 && size_t(n) < sizeof daemonPath && access(daemonPath, X_OK) == 0) return daemonPath;
  vnSysLog(LOG_ERR, "%s: Can't access %s: %s. Trying VN_SERVERDIR.", "getDaemonPath_", daemonPath,
           strerror(n >= 0 && size_t(n) < sizeof daemonPath ? errno : ENAMETOOLONG));
  n = snprintf(daemonPath, sizeof daemonPath, "%s%s", serverDir ? serverDir : "", name);
  if (n < 0 || size_t(n) >= sizeof daemonPath) daemonPath[0] = '\0';
  return daemonPath;
}
