// The task accounting log: one line per ended task. A per-client server writes its task's
// line into a temporary file of its own and asks the root, over the control socket, to
// append it; only the root writes the log. In job mode the line goes into the job's file.
#include "vnexe.h"

#include "lib.initenv.h"
#include "lib.sock.h"
#include "lib.xdr.h"
#include "vnsched.events.h"
#include "vorn.node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int exeLogOn = 0;
int exeLogcpuTime = -1;
char exeAcctFile[VN_EXE_PATH_MAX] = "";

namespace {

// The largest temporary file the root appends: a few lines at most are ever in one.
constexpr off_t ACCT_FILE_MAX = 1 << 20;

const char *tmpDir() {
  return vnTmpDir_ ? vnTmpDir_ : "/tmp";
}

// A log file usable for appending: created when missing, else a regular file with one link
// (not a symbolic link). 0, or -1 after the log line for a file left untouched, or -2 when it
// could not be created or opened.
int checkLogFile(const char *path, const char *fn) {
  struct stat st;
  if (lstat(path, &st) < 0) {
    if (errno != ENOENT) {
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fn, "stat", path);
      return -1;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -2;
    close(fd);
    return 0;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    vnSysLog(LOG_ERR, "%s: file <%s> is not a regular file, file untouched", fn, path);
    return -1;
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -2;
  close(fd);
  return 0;
}

// Opens the log for appending, checked again on the open descriptor; -1 when unusable.
int openLogForAppend(const char *path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    vnSysLog(LOG_ERR, "%s: file <%s> is not a regular file, file untouched", "exeParentWriteAcct",
             path);
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// A process's effective user id from /proc; -1 when unknown.
long effectiveUid(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *fp = fopen(path, "r");
  if (!fp) return -1;
  char line[256];
  long euid = -1;
  unsigned r, e;
  while (fgets(line, sizeof line, fp))
    if (sscanf(line, "Uid: %u %u", &r, &e) == 2) {
      euid = long(e);
      break;
    }
  fclose(fp);
  return euid;
}

long parentOf(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *fp = fopen(path, "r");
  if (!fp) return -1;
  char line[256];
  long ppid = -1;
  while (fgets(line, sizeof line, fp))
    if (sscanf(line, "PPid: %ld", &ppid) == 1) break;
  fclose(fp);
  return ppid;
}

// The writer's pid when path is a temporary accounting file name of one of this root's
// per-client servers ("<tmp>/vn.tacct.<host>.<pid>.<seconds>"), else -1.
int writerOf(const char *path) {
  const std::string head = std::string(tmpDir()) + "/vn.tacct." + Myhost + ".";
  if (strncmp(path, head.c_str(), head.size()) != 0) return -1;
  const char *p = path + head.size();
  char *end;
  const long pid = strtol(p, &end, 10);
  if (end == p || *end != '.' || pid <= 1) return -1;
  p = end + 1;
  strtol(p, &end, 10);
  if (end == p || *end != '\0') return -1;
  if (parentOf(int(pid)) != long(getpid())) return -1;
  return int(pid);
}

std::string joined(char **argv) {
  std::string s;
  for (char **a = argv; a && *a; ++a) s += (s.empty() ? "" : " ") + std::string(*a);
  return s;
}

} // namespace

void initExeLog() {
  if (exeLogcpuTime == -1) {
    if (const char *v = exeParams[VN_EXE_ACCT_].paramValue) {
      exeLogOn = 1;
      exeLogcpuTime = *v ? atoi(v) : 0;
      if (exeLogcpuTime < 0) {
        vnSysLog(LOG_ERR,
                 "%s: VN_EXE_ACCT cputime value <%s> must be a non-negative value; 0 msec assumed",
                 "initExeLog", v);
        exeLogcpuTime = 0;
      }
    }
  }
  if (exeLogOn != 1) return;
  const char *dir = exeParams[VN_EXE_ACCTDIR_].paramValue;
  snprintf(exeAcctFile, sizeof exeAcctFile, "%s/vn.tacct.%s", dir && *dir ? dir : "/tmp", Myhost);
  int rc = checkLogFile(exeAcctFile, "initExeLog");
  if (rc == -2) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "initExeLog", "open", exeAcctFile);
    vnSysLog(LOG_ERR, "%s: Using /tmp/vn.tacct for task logging", "initExeLog");
    snprintf(exeAcctFile, sizeof exeAcctFile, "/tmp/vn.tacct.%s", Myhost);
    rc = checkLogFile(exeAcctFile, "openExeAcctFileInTmp");
    if (rc == -2) vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "initExeLog", "open", exeAcctFile);
  }
  if (rc != 0) {
    exeLogOn = -1;
    return;
  }
  vnSysLog(LOG_INFO, "Task Log ON: Logging tasks with cpuTime > %d msec to file <%s>",
           exeLogcpuTime, exeAcctFile);
}

void writeExeAcct(child *ch) {
  char path[VN_EXE_PATH_MAX];
  if (jmMode) {
    if (!exeJobAcctFile[0]) return;
    snprintf(path, sizeof path, "%s", exeJobAcctFile);
  } else {
    snprintf(path, sizeof path, "%s/vn.tacct.%s.%d.%d", tmpDir(), Myhost, int(getpid()),
             int(time(nullptr)));
  }
  // A name that exists already is somebody else's: never written through.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    if (!jmMode || errno != EEXIST)
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "writeExeAcct", "fopen", path);
    if (fd >= 0) close(fd);
    return;
  }
  const std::string cmdln = joined(ch->cmdln);
  vnAcctRec rec{};
  rec.pid = ch->pid;
  rec.username = ch->username;
  rec.exitStatus = ch->wait;
  rec.dispTime = ch->dpTime;
  rec.termTime = time(nullptr);
  rec.fromHost = ch->fromhost;
  rec.execHost = Myhost;
  rec.cwd = ch->cwd ? ch->cwd : const_cast<char *>("");
  rec.cmdln = const_cast<char *>(cmdln.c_str());
  double *ru = &rec.vnRu.ru_utime;
  for (size_t i = 0; i < sizeof rec.vnRu / sizeof(double); ++i) ru[i] = -1;
  if (ch->sigStatRu) vnRuUnix2Vn(&ch->sigStatRu->ru, &rec.vnRu);
  if (vnWriteAcctRecord(fp, &rec) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "writeExeAcct", "vnWriteAcctRecord");
    fclose(fp);
    unlink(path);
    return;
  }
  if (logclass & LC_EXEC)
    vnSysLog(LOG_DEBUG, "%s: pid <%d> status <%d> exitcode <%d>", "writeExeAcct", ch->pid, ch->wait,
             (ch->wait >> 8) & 0xff);
  fclose(fp);
  if (jmMode) return;
  stringLen name{path, int(strlen(path)) + 1};
  const int ack = sendExeParent(EXE_ACCT, &name, xdr_stringLen);
  if (ack != 0)
    vnSysLog(LOG_DEBUG, "%s: file <%s>: parent failed to process cct info, ack=%d", "writeExeAcct",
             path, ack);
  unlink(path);
}

void exeAcctEnded(child *ch) {
  if (!(exeLogOn == 1 || (jmMode && exeJobAcct))) return;
  const rusage &ru = ch->sigStatRu ? ch->sigStatRu->ru : rusage{};
  const long ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 + ru.ru_utime.tv_usec / 1000 +
                  ru.ru_stime.tv_usec / 1000;
  const int threshold = jmMode ? 0 : exeLogcpuTime;
  if (threshold <= 0 || ms > threshold) writeExeAcct(ch);
}

void exeParentWriteAcct(VNHeader *hdr, const char *body, int s) {
  char path[VN_EXE_PATH_MAX + 1] = "";
  stringLen name{path, VN_EXE_PATH_MAX};
  XDR xdrs;
  xdrmem_create(&xdrs, const_cast<char *>(body), hdr->length, XDR_DECODE);
  const bool ok = xdr_stringLen(&xdrs, &name, hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeParentWriteAcct", "xdr_stringLen");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  path[VN_EXE_PATH_MAX] = '\0';
  // Root appends this file to the log: only a per-client server's own temporary file, owned
  // by the user that server runs as, is taken.
  const int writer = writerOf(path);
  if (writer < 0) {
    vnSysLog(LOG_ERR, "%s: <%s> is not a task accounting file of this host; refused",
             "exeParentWriteAcct", path);
    sendReturnCode(s, EXEE_DENIED);
    return;
  }
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeParentWriteAcct", "stat", path);
    if (fd >= 0) close(fd);
    sendReturnCode(s, EXEE_DENIED);
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || long(st.st_uid) != effectiveUid(writer) ||
      st.st_size > ACCT_FILE_MAX) {
    vnSysLog(LOG_ERR, "%s: <%s> is not a task accounting file of its writer; refused",
             "exeParentWriteAcct", path);
    close(fd);
    sendReturnCode(s, EXEE_DENIED);
    return;
  }
  std::string bytes(size_t(st.st_size), '\0');
  ssize_t got = 0;
  while (got < st.st_size) {
    const ssize_t n = read(fd, bytes.data() + got, size_t(st.st_size - got));
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  if (got != st.st_size) {
    vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "exeParentWriteAcct", "fread", path,
             int(st.st_size));
    sendReturnCode(s, EXEE_FILE);
    return;
  }
  const int log = openLogForAppend(exeAcctFile);
  if (log < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeParentWriteAcct", "fopen", exeAcctFile);
    sendReturnCode(s, EXEE_FILE);
    return;
  }
  const ssize_t n = write(log, bytes.data(), bytes.size());
  close(log);
  if (n != ssize_t(bytes.size())) {
    vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "exeParentWriteAcct", "fwrite", path,
             int(bytes.size()));
    sendReturnCode(s, EXEE_FILE);
    return;
  }
  sendReturnCode(s, EXEE_OK);
}
