// The master lock: a file under the shared directory naming the host and process that
// hold the master role, touched by its holder and taken over when the holder is gone.
#include "daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Makes one process the master by creating a lock file exclusively, and lets a waiter take the
// file over once its holder shows no life. getElock builds the path, then alternates between
// trying to create the file and watching the modification time of the one in its way. touchElock
// moves that time forward, which keeps waiters off, and releaseElogLock unlinks the file. They
// share the path buffer, so getElock has to run before the other two. Release also needs the pid
// stored by setLockOwnerPid, which getElogLock calls after getElock.
int lockCheckPauseMs_ = 2500;

namespace {

char lockfile[4096];
// No process sees pid 0 as its own, so until an owner is recorded a release does nothing.
pid_t lockOwner = 0;
bool gotLock = false;

// With the pause of 2500 ms, six equal checks are at least 15 s of silence. A holder has to touch
// the file more often than that to keep it.
constexpr int UNCHANGED_CHECKS = 6;
constexpr int MASTER_RETRIES = 3;
constexpr int MASTER_RETRY_MS = 6000;

// With local set, a failure comes back as 0, the same value as success, and the caller carries on
// without the lock.
int localOr(int local, int code) {
  return local ? 0 : code;
}

// snprintf returns the length it wanted to write, so a value of the buffer size or more means a
// cut path, which is refused because it would name another file. A share of "/w" gives
// "/w/data/#vn.lock".
bool buildPath() {
  const char *share = daemonParamValue_("VN_SHAREDIR");
  const int n = snprintf(lockfile, sizeof lockfile, "%s/data/%s", share ? share : "", "#vn.lock");
  return n > 0 && size_t(n) < sizeof lockfile;
}

// A timeout alone is worth another try; with any other error null is returned at once. Three
// sleeps of 6000 ms can add 18 s to a single check of the waiting loop.
const char *masterName() {
  const char *master = vnGetMasterName();
  for (int i = 0; !master && vnerrno == VNE_TIMEOUT && i < MASTER_RETRIES; i++) {
    millisleep_(MASTER_RETRY_MS);
    master = vnGetMasterName();
  }
  return master;
}

enum class Open { Taken, Exists, Failed };

// Creates the lock file (exclusively unless taking over) with "host:pid".
Open create(const char *host, bool takeOver, const char *fn) {
  // O_EXCL makes the open fail with EEXIST when the file is there, so one of several starters
  // wins. A takeover truncates instead, since a shorter "host:pid" would otherwise keep the tail
  // of the old text.
  const int flags = O_WRONLY | O_CREAT | (takeOver ? O_TRUNC : O_EXCL);
  const int fd = open(lockfile, flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? Open::Exists : Open::Failed;
  char text[512];
  const int len = snprintf(text, sizeof text, "%s:%d", host, int(getpid()));
  const bool ok = len > 0 && write(fd, text, size_t(len)) == len;
  close(fd);
  if (!ok) return Open::Failed;
  vnSysLog(LOG_INFO, "%s: Got lock file", fn);
  gotLock = true;
  return Open::Taken;
}

// Whether the existing file names a process of this host that is gone. -1 when the file
// cannot be read.
int holderDeadHere(const char *fn) {
  FILE *fp = fopen(lockfile, "r");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: Can't open existing lock file <%s>: %m", fn, lockfile);
    return -1;
  }
  std::string host;
  int c;
  while ((c = fgetc(fp)) != EOF && c != ':') host += char(c);
  int dead = 0;
  // A pid says something only on its own host. For "hostb:1" read on hosta, or for a text without
  // a colon, the answer is 0 and the caller falls back on watching the modification time.
  if (c == ':' && equalHost_(host.c_str(), vnGetHostName())) {
    int pid = 0;
    // Signal 0 tests for existence without sending anything. Only ESRCH counts as gone, because
    // EPERM means a live process of another user. The test for pid > 0 keeps out 0 and negative
    // numbers, which address process groups.
    if (fscanf(fp, "%d", &pid) == 1 && pid > 0 && kill(pid_t(pid), 0) < 0 && errno == ESRCH) {
      vnSysLog(LOG_WARNING, "%s: Last owner of lock file was on this host with pid %d", fn, pid);
      vnSysLog(LOG_INFO, "%s: Attempting to take over lock file", fn);
      dead = 1;
    }
  }
  fclose(fp);
  return dead;
}

} // namespace

// Waits without a time limit as long as the holder keeps touching the file and this host stays
// master. The local flag softens failures of creating and of stat; a missing host name, an
// unreadable lock file or an unknown master is fatal either way.
int getElock(int local) {
  static const char fn[] = "getElock";
  const char *host = vnGetHostName();
  if (!host) {
    vnSysLog(LOG_ERR, "%s: vnGetHostName() failed: %m", fn);
    return LOCK_FATAL;
  }
  const std::string me = host;
  if (!buildPath()) return LOCK_FATAL;
  bool takeOver = false;
  for (;;) {
    const Open o = create(me.c_str(), takeOver, fn);
    if (o == Open::Taken) return 0;
    if (o == Open::Failed) {
      vnSysLog(LOG_ERR, "%s: Failed in opening lock file <%s>: %m", fn, lockfile);
      return localOr(local, LOCK_FATAL);
    }
    const int dead = holderDeadHere(fn);
    if (dead < 0) return LOCK_FATAL;
    if (dead) {
      takeOver = true;
      continue;
    }
    struct stat st;
    if (stat(lockfile, &st) < 0) {
      vnSysLog(LOG_ERR, "%s: stat() failed on %s: %m", fn, lockfile);
      return localOr(local, LOCK_FATAL);
    }
    // Times are compared for being different, not for being later, so clocks that disagree between
    // hosts do no harm.
    time_t seen = st.st_mtime;
    int unchanged = 0;
    bool waitingLogged = false;
    bool again = false;
    while (!again) {
      millisleep_(lockCheckPauseMs_);
      // Asked again at every check, so that a waiter gives up when the master role moves to
      // another host.
      const char *master = masterName();
      if (!master) {
        vnSysLog(LOG_ERR, "%s: Can't get master host name: %M", fn);
        return LOCK_FATAL;
      }
      if (!equalHost_(master, me.c_str())) {
        vnSysLog(LOG_ERR, "%s: Local host <%s> is not master <%s>", fn, me.c_str(), master);
        return LOCK_NOT_MASTER;
      }
      if (stat(lockfile, &st) < 0) {
        if (errno == ENOENT) {
          // The holder has removed its file, so the next try is exclusive again: another waiter
          // may create it first and must not be overwritten.
          takeOver = false;
          again = true;
          continue;
        }
        vnSysLog(LOG_ERR, "%s: stat() failed on %s: %m", fn, lockfile);
        return localOr(local, LOCK_FATAL);
      }
      if (st.st_mtime != seen) {
        if (!waitingLogged)
          vnSysLog(LOG_ERR, "%s: Another VNSCHED is accessing lock file; waiting ...", fn);
        waitingLogged = true;
        seen = st.st_mtime;
        // A touch proves the holder alive and the count starts over: after five quiet checks and
        // one touch, six more quiet ones are needed.
        unchanged = 0;
      } else if (++unchanged >= UNCHANGED_CHECKS) {
        vnSysLog(LOG_ERR, "%s: Previous VNSCHED appears dead; attempting to take over lock file",
                 fn);
        takeOver = true;
        again = true;
      }
    }
  }
}

void setLockOwnerPid() {
  lockOwner = getpid();
}

void getElogLock(int local) {
  if (const int code = getElock(local); code != 0) die(code);
  setLockOwnerPid();
}

// Reads the first byte and writes the same byte back, which leaves the contents alone but moves
// the modification time that waiters watch. An empty file counts as a failure, as there is no byte
// to read. With local set, failures up to the write are neither logged nor returned.
int touchElock(int local) {
  static const char fn[] = "touchElock";
  int fd = -1;
  for (int tries = 0; tries <= 10; tries++) {
    fd = open(lockfile, O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) {
    if (local) return 0;
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "open", lockfile);
    return LOCK_FATAL;
  }
  auto fail = [&](const char *format, const char *call, bool withFd) {
    if (!local) {
      if (withFd)
        vnSysLog(LOG_ERR, format, fn, call, lockfile, fd);
      else
        vnSysLog(LOG_ERR, format, fn, call, lockfile);
    }
    close(fd);
    return localOr(local, LOCK_FATAL);
  };
  char byte;
  if (lseek(fd, 0, SEEK_SET) < 0) return fail("%s: %s(%s, %d) failed, %m.", "lseek", true);
  const ssize_t r = read(fd, &byte, 1);
  if (r < 0) return fail("%s: %s(%s, %d) failed, %m.", "read", true);
  if (r != 1) return fail("%s: %s(%s) failed.", "read", false);
  // The read moved the offset to 1. Without this seek the byte would land on the second character
  // and "hosta" would become "hhsta".
  if (lseek(fd, 0, SEEK_SET) < 0) return fail("%s: %s(%s, %d) failed, %m.", "lseek", true);
  const ssize_t w = write(fd, &byte, 1);
  if (w < 0) return fail("%s: %s(%s) failed, %m.", "write", false);
  if (w != 1) return fail("%s: %s(%s) failed.", "write", false);
  if (close(fd) < 0) vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "close", lockfile);
  return 0;
}

void touchElogLock(int local) {
  if (const int code = touchElock(local); code != 0) die(code);
}

void releaseElogLock() {
  // A forked child inherits both variables but has another pid, so its exit leaves the parent's
  // lock in place.
  if (!gotLock || lockOwner != getpid()) return;
  if (unlink(lockfile) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "releaseElogLock", "unlink", lockfile);
  else
    vnSysLog(LOG_INFO, "%s: Released lock file", "releaseElogLock");
  gotLock = false;
}
