// The logger: destinations (standard error, the per-program log file, the system
// logger), level masks, log classes, the timing level, and log file rotation.
#include "lib.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

int logclass = 0;
int timinglevel = 0;
// Until a program opens its log, warnings and worse go to standard error.
int vnLogMask_ = 0x1f;

namespace {

constexpr size_t LOG_FILE_BUF = 4096;
constexpr size_t LOG_IDENT_LEN = 9;
constexpr size_t SYSLOG_MSG_BUF = 16384;
constexpr int SYSLOG_REPEAT_EVERY = 10;

struct LevelName {
  const char *name;
  int mask;
};
constexpr LevelName levelNames[] = {
    {"LOG_EMERG", 0x1},    {"LOG_ALERT", 0x3},    {"LOG_CRIT", 0x7},     {"LOG_ERR", 0xf},
    {"LOG_WARNING", 0x1f}, {"LOG_NOTICE", 0x3f},  {"LOG_INFO", 0x7f},    {"LOG_DEBUG", 0xff},
    {"LOG_DEBUG1", 0x1ff}, {"LOG_DEBUG2", 0x3ff}, {"LOG_DEBUG3", 0x7ff},
};
static_assert(std::size(levelNames) == LOG_DEBUG3 + 1);

struct ClassName {
  const char *name;
  int bit;
};
constexpr ClassName classNames[] = {
    {"LC_SCHED", LC_SCHED},   {"LC_EXEC", LC_EXEC},     {"LC_TRACE", LC_TRACE},
    {"LC_COMM", LC_COMM},     {"LC_RPC", LC_RPC},       {"LC_FAIR", LC_FAIR},
    {"LC_FILE", LC_FILE},     {"LC_AUTH", LC_AUTH},     {"LC_DEP", LC_DEP},
    {"LC_SIGNAL", LC_SIGNAL}, {"LC_PS", LC_PS},         {"LC_SYS", LC_SYS},
    {"LC_JLIMIT", LC_JLIMIT}, {"LC_PEND", LC_PEND},     {"LC_LOADINDX", LC_LOADINDX},
    {"LC_JGRP", LC_JGRP},     {"LC_JARRAY", LC_JARRAY}, {"LC_MPI", LC_MPI},
    {"LC_ELS", LC_ELS},       {"LC_SWITCH", LC_SWITCH}, {"LC_PERFM", LC_PERFM},
    {"LC_SS", LC_SS},
};

void sysOpen(const char *ident, int option, int facility) {
  openlog(ident, option, facility);
}
void sysLog(int priority, const char *text) {
  syslog(priority, "%s", text);
}
void sysClose() {
  closelog();
}
int sysSetMask(int mask) {
  return setlogmask(mask);
}
vnSyslogOps_ sys = {sysOpen, sysLog, sysClose, sysSetMask};

int log_dest = LOGTO_STDERR;
char logfile[LOG_FILE_BUF];
// The file lies in the shared temporary directory, where only our own file is trusted.
bool logfileInTmp = false;
mode_t logfileMode = 0644;
char logident[LOG_IDENT_LEN + 1];
// openlog keeps the pointer it is given, so the full name lives here.
char openIdent[LOG_FILE_BUF];
char lastSysMsg[SYSLOG_MSG_BUF];
int sysRepeats = 0;

// Opens a log file for appending without following a symbolic link, and keeps it only
// when the open descriptor is a regular file with one link (in the temporary directory
// also one of our own). Checking the descriptor, not the name, leaves no moment in
// which another user could swap the file. *refused tells that the name exists in a form
// that must not be used, as opposed to one that cannot be opened.
int openLogFd(const char *path, mode_t mode, bool inTmp, bool *refused) {
  *refused = false;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // A file made here gets the log's mode, which the umask would narrow; an existing one
  // is left as it is.
  int fd = open(path, flags | O_EXCL, mode);
  if (fd >= 0)
    fchmod(fd, mode);
  else if (errno == EEXIST)
    fd = open(path, flags, mode);
  if (fd < 0) {
    *refused = errno == ELOOP || errno == EISDIR || errno == ENXIO;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (inTmp && st.st_uid != geteuid())) {
    close(fd);
    *refused = true;
    return -1;
  }
  // O_NONBLOCK only kept the open from waiting on a FIFO; on a regular file it changes
  // nothing, so it stays set.
  return fd;
}

bool debugMask(int mask) {
  return mask >= 0xff && mask <= 0x7ff;
}

void openSyslog(const char *ident) {
  sys.open(ident, LOG_PID, LOG_DAEMON);
  sys.setMask(vnLogMask_);
}

// Tries the directory's file, then the same name in the temporary directory; returns
// an open descriptor and sets the file name, or -1.
int chooseLogFile(const char *ident, const char *path, const char *host) {
  char name[LOG_FILE_BUF];
  if ((size_t)snprintf(name, sizeof name, "%s/%s.%s.log", path, ident, host) >= sizeof name)
    return -1;
  bool refused;
  bool inTmp = false;
  int fd = openLogFd(name, logfileMode, false, &refused);
  if (fd < 0 && !refused && vnTmpDir_) {
    if ((size_t)snprintf(name, sizeof name, "%s/%s.%s.log", vnTmpDir_, ident, host) >= sizeof name)
      return -1;
    inTmp = true;
    fd = openLogFd(name, logfileMode, true, &refused);
  }
  if (fd < 0) return -1;
  memcpy(logfile, name, sizeof logfile);
  logfileInTmp = inTmp;
  return fd;
}

void rotate(mode_t mode) {
  const std::string old = std::string(logfile) + ".old";
  if (rename(logfile, old.c_str()) < 0) return;
  // Only a file made here gets the log's mode (the umask narrows the creation mode):
  // whatever another process put at the name in between is left as it is.
  int fd =
      open(logfile,
           O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
           mode);
  if (fd < 0) return;
  fchmod(fd, mode);
  close(fd);
}

// Writes one line to the log file; false when the file cannot be used for it.
bool writeToFile(int level, const char *fmt, va_list ap, int savedErrno) {
  bool refused;
  int fd = openLogFd(logfile, logfileMode, logfileInTmp, &refused);
  if (fd < 0) return false;
  FILE *fp = fdopen(fd, "a");
  if (!fp) {
    close(fd);
    return false;
  }
  if (log_dest == LOGTO_SYS) {
    sys.close();
    log_dest = LOGTO_FILE;
  }
  errno = savedErrno;
  logErrorf(level, fp, fmt, ap);
  fflush(fp);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  fclose(fp);
  if (end >= VN_LOG_ROTATE_SIZE) rotate(logfileMode);
  return true;
}

void writeToSyslog(int level, const char *fmt, va_list ap, int savedErrno) {
  char format[VN_ERR_FMT_BUF];
  char msg[SYSLOG_MSG_BUF];
  errno = savedErrno;
  const char *f = err_str_(savedErrno, fmt, format);
  errno = savedErrno;
  vsnprintf(msg, sizeof msg, f, ap);
  // Of a run of identical messages the first and then every eleventh is sent.
  if (strcmp(msg, lastSysMsg) != 0) {
    memcpy(lastSysMsg, msg, sizeof msg);
    sysRepeats = 0;
  } else if (++sysRepeats > SYSLOG_REPEAT_EVERY) {
    sysRepeats = 0;
  } else {
    return;
  }
  sys.log(level > LOG_DEBUG ? LOG_DEBUG : level, msg);
  sys.close();
}

} // namespace

int getLogMask(char **msg, const char *logMask) {
  static char warning[256];
  if (msg) *msg = nullptr;
  if (!logMask) return 0x7f;
  for (const LevelName &l : levelNames)
    if (strcmp(logMask, l.name) == 0) return l.mask;
  snprintf(warning, sizeof warning, "Invalid log mask %s defined, default to %s", logMask,
           "LOG_WARNING");
  if (msg) *msg = warning;
  return 0x1f;
}

void vnOpenLog(const char *ident, const char *path, int use_stderr, const char *logMask) {
  if (!ident) ident = "";
  snprintf(logident, sizeof logident, "%s", ident);
  char *warning;
  vnLogMask_ = getLogMask(&warning, logMask);
  logfile[0] = '\0';
  logfileInTmp = false;
  if (use_stderr) {
    log_dest = LOGTO_STDERR;
    return;
  }
  logfileMode = strcmp(ident, "vnexe") == 0 || debugMask(vnLogMask_) ? 0666 : 0644;
  const char *host = path && *path ? vnGetHostName() : nullptr;
  int fd = host ? chooseLogFile(ident, path, host) : -1;
  if (fd >= 0) {
    fchmod(fd, logfileMode);
    close(fd);
    log_dest = LOGTO_FILE;
  } else {
    logfile[0] = '\0';
    log_dest = LOGTO_SYS;
    snprintf(openIdent, sizeof openIdent, "%s", ident);
    openSyslog(openIdent);
  }
  if (warning) vnSysLog(LOG_ERR, "%s", warning);
}

void vvnSysLog(int level, const char *fmt, va_list ap) {
  const int saved = errno;
  if (!vnLogEnabled_(level)) return;
  if (log_dest == LOGTO_STDERR) {
    errno = saved;
    logErrorf(level, stderr, fmt, ap);
    errno = saved;
    return;
  }
  if (logfile[0]) {
    va_list copy;
    va_copy(copy, ap);
    const bool written = writeToFile(level, fmt, copy, saved);
    va_end(copy);
    if (written) {
      errno = saved;
      return;
    }
    // The file name is kept: each later message tries the file again.
    if (log_dest == LOGTO_FILE) {
      log_dest = LOGTO_SYS;
      openSyslog(logident);
    }
  }
  writeToSyslog(level, fmt, ap, saved);
  errno = saved;
}

void(vnSysLog)(int level, const char *fmt, ...) {
  if (!vnLogEnabled_(level)) return;
  va_list ap;
  va_start(ap, fmt);
  vvnSysLog(level, fmt, ap);
  va_end(ap);
}

int vnSetLogMask(int maskpri) {
  vnLogMask_ = maskpri;
  return sys.setMask(maskpri);
}

int getLogClass_(const char *lsp, const char *tsp) {
  timinglevel = 0;
  logclass = 0;
  if (tsp && isint_(tsp)) timinglevel = atoi(tsp);
  int classes = 0;
  std::string_view words = lsp ? lsp : "";
  constexpr std::string_view blanks = " \t\n\r";
  for (size_t at = words.find_first_not_of(blanks); at != words.npos;
       at = words.find_first_not_of(blanks, at)) {
    size_t end = words.find_first_of(blanks, at);
    const std::string_view word = words.substr(at, end == words.npos ? words.npos : end - at);
    for (const ClassName &c : classNames)
      if (word == c.name) classes |= c.bit;
    at = end == words.npos ? words.size() : end;
  }
  logclass = classes;
  return classes;
}

int vnInitDebug(const char *appName) {
  config_param list[] = {{"VN_DEBUG_CMD", nullptr},  {"VN_TIME_CMD", nullptr},
                         {"VN_CMD_LOGDIR", nullptr}, {"VN_CMD_LOG_MASK", nullptr},
                         {"VN_LOG_MASK", nullptr},   {nullptr, nullptr}};
  enum { DEBUG_CMD, TIME_CMD, CMD_LOGDIR, CMD_LOG_MASK, LOG_MASK };
  initenv_(list, nullptr);
  const char *mask = list[CMD_LOG_MASK].paramValue ? list[CMD_LOG_MASK].paramValue
                     : list[LOG_MASK].paramValue   ? list[LOG_MASK].paramValue
                                                   : "LOG_WARNING";
  const char *name = "vorn";
  if (appName) {
    const char *slash = strrchr(appName, '/');
    name = slash ? slash + 1 : appName;
  }
  vnOpenLog(name, list[CMD_LOGDIR].paramValue, list[CMD_LOGDIR].paramValue == nullptr, mask);
  getLogClass_(list[DEBUG_CMD].paramValue, list[TIME_CMD].paramValue);
  for (config_param *p = list; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  return 0;
}

void vnCloseLog() {
  if (log_dest == LOGTO_SYS) sys.close();
}

void vnCloseLog_ext() {
  logfile[0] = '\0';
  logfileInTmp = false;
  if (log_dest == LOGTO_FILE) {
    log_dest = LOGTO_SYS;
    openSyslog(logident);
  }
}

int vnLogChown(uid_t uid) {
  if (log_dest == LOGTO_STDERR) return 0;
  if (!logfile[0]) return -1;
  const passwd *pw = getpwuid(uid);
  const gid_t gid = pw ? pw->pw_gid : (gid_t)-1;
  // The same checks as for writing: never hand over a file reached through a link.
  int fd = open(logfile, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int rc = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      (!logfileInTmp || st.st_uid == geteuid()))
    rc = fchownat(fd, "", uid, gid, AT_EMPTY_PATH) == 0 ? 0 : -1;
  close(fd);
  return rc;
}

char *argvmsg_(int argc, char **argv) {
  static char line[128];
  size_t len = 0;
  line[0] = '\0';
  for (int i = 0; i < argc && argv && argv[i] && len < sizeof line - 1; i++) {
    if (i) line[len++] = ' ';
    const size_t n = std::min(strlen(argv[i]), sizeof line - 1 - len);
    memcpy(line + len, argv[i], n);
    len += n;
    line[len] = '\0';
  }
  line[len] = '\0';
  return line;
}

void vnSetSyslog_(const vnSyslogOps_ *ops) {
  sys.open = ops && ops->open ? ops->open : sysOpen;
  sys.log = ops && ops->log ? ops->log : sysLog;
  sys.close = ops && ops->close ? ops->close : sysClose;
  sys.setMask = ops && ops->setMask ? ops->setMask : sysSetMask;
}
