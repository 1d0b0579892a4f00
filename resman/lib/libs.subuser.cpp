// The submission's user child: what must happen with the submitting user's own rights (the
// working directory, the site hook, the account map file) runs in a forked child that
// drops to the real user id and hands its results back over a socket pair, each behind a
// status block of four host-order words: failed, errno, vnerrno, vnserrno.
#include "libs.esub.h"
#include "libs.submit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Largest directory block getUserInfo accepts, NUL included; the length is checked before reading,
// as the bytes go straight into req->cwd.
constexpr int CWD_BUF = 4096;
constexpr size_t ACCT_GROWTH = 256;

// Sends the directory, the hook's data and the account map in this fixed order, because
// getUserInfo reads them back in the same order. A failure sends one failed status instead of the
// next block and ends the child. It leaves through _exit, so the exit handlers inherited from the
// parent do not run.
[[noreturn]] void child(int fd, submitReq *req, submit *s) {
  // Has to come first: the directory lookup, the hook and the map file below depend on the real
  // user id being in force.
  if (setuid(getuid()) != 0) {
    vnserrno = VNSE_BAD_USER;
    subSendStatus_(fd, true);
    _exit(255);
  }
  if (!req->cwd[0] && !mygetwd_(req->cwd)) {
    vnserrno = VNSE_SYS_CALL;
    subSendStatus_(fd, true);
    _exit(255);
  }
  // The NUL travels too, so "/tmp" is sent as 5 bytes.
  subSendBlock_(fd, req->cwd, int32_t(strlen(req->cwd) + 1));

  lenData ed{};
  if (runBatchEsub(&ed, s) < 0) {
    subSendStatus_(fd, true);
    _exit(255);
  }
  subSendBlock_(fd, ed.data, ed.len);

  char user[VN_AUTH_USER_LEN];
  int fail = 0;
  // With no user name or no usable map file, map stays null and an empty block is sent; only fail,
  // set when memory runs out, ends the child here.
  char *map = getUser(user, sizeof user) == 0 ? acctMapGet(&fail, user) : nullptr;
  if (fail) {
    subSendStatus_(fd, true);
    _exit(255);
  }
  subSendBlock_(fd, map, map ? int32_t(strlen(map) + 1) : 0);
  _exit(0);
}

} // namespace

// A stream socket may take only part of the bytes, so this loops until n reaches 0 and repeats a
// call broken by a signal.
bool subWriteAll_(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n) {
    const ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= size_t(w);
  }
  return true;
}
// End of stream before n bytes counts as failure, which is how the parent notices a child that
// died early.
bool subReadAll_(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n) {
    const ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}

// Picks up errno, vnerrno and vnserrno as they stand, so call it before anything can change them.
// A failed write ends the process, so it belongs in the child.
void subSendStatus_(int fd, bool failed) {
  const subStatus_ st{failed ? 1 : 0, errno, vnerrno, vnserrno};
  if (!subWriteAll_(fd, &st, sizeof st)) _exit(255);
}
// Sends a status, then the length, then the bytes. With length 0 nothing follows, so data may then
// be null.
void subSendBlock_(int fd, const char *data, int32_t len) {
  subSendStatus_(fd, false);
  if (!subWriteAll_(fd, &len, sizeof len)) _exit(255);
  if (len > 0 && !subWriteAll_(fd, data, size_t(len))) _exit(255);
}

// A broken transfer is reported with this side's errno, a failure in the child with the child's
// three codes. The errno goes out through savedErrno because the caller still has to close and
// wait, which may overwrite it.
bool subReceiveStatus_(int fd, int &savedErrno) {
  subStatus_ st{};
  if (!subReadAll_(fd, &st, sizeof st)) {
    vnserrno = VNSE_SYS_CALL;
    savedErrno = errno;
    return false;
  }
  if (st.failed) {
    savedErrno = st.err;
    vnerrno = st.vnerr;
    vnserrno = st.vnserr;
    return false;
  }
  return true;
}

// Leaves the stream at the first data byte: the caller must read exactly len bytes before the next
// block. A negative length is refused, since callers cast it to size_t.
bool subReceive_(int fd, int32_t &len, int &savedErrno) {
  if (!subReceiveStatus_(fd, savedErrno)) return false;
  if (!subReadAll_(fd, &len, sizeof len) || len < 0) {
    vnserrno = VNSE_SYS_CALL;
    savedErrno = errno;
    return false;
  }
  return true;
}

lenData &subEsubData_() {
  static lenData ed{};
  return ed;
}
std::string &subAcctMap_() {
  static std::string map;
  return map;
}
// Tells a missing map from an empty one: a map file without usable lines arrives as a lone NUL, so
// this is true while the text is empty.
bool &subAcctMapFound_() {
  static bool found = false;
  return found;
}

// Returns "host account " pairs in one malloc'ed string that the caller frees. Null with *fail 0
// means there is no usable map; null with *fail 1 means memory ran out.
char *acctMapGet(int *fail, const char *user) {
  *fail = 0;
  passwd pw, *found = nullptr;
  char pwbuf[4096];
  if (!user || getpwnam_r(user, &pw, pwbuf, sizeof pwbuf, &found) != 0 || !found) return nullptr;
  const std::string path = std::string(pw.pw_dir ? pw.pw_dir : "") + "/.vnhost";
  // O_NONBLOCK keeps the open from waiting if the path is a FIFO. The checks below use the
  // descriptor, so they cover the very file that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The file must be regular, owned by root or the user, and without read or write bits for group
  // and others: 0600 passes, 0644 does not.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != pw.pw_uid) ||
      (st.st_mode & 066)) {
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return nullptr;
  }
  size_t cap = ACCT_GROWTH, used = 0;
  char *text = static_cast<char *>(malloc(cap));
  if (!text) {
    fclose(f);
    vnserrno = VNSE_NO_MEM;
    *fail = 1;
    return nullptr;
  }
  text[0] = '\0';
  while (char *line = getNextLine_(f, 1)) {
    char host[60] = "", account[60] = "", direction[40] = "";
    const int n = sscanf(line, "%59s %59s %39s", host, account, direction);
    if (n < 2 || strcmp(direction, "recv") == 0 || strcmp(account, "+") == 0) continue;
    // The 2 is for the two blanks; "hostA" and "user1" need 12 bytes, and the loop below adds one
    // for the NUL.
    const size_t add = strlen(host) + strlen(account) + 2;
    while (used + add + 1 > cap) {
      cap += ACCT_GROWTH;
      char *grown = static_cast<char *>(realloc(text, cap));
      if (!grown) {
        free(text);
        fclose(f);
        vnserrno = VNSE_NO_MEM;
        *fail = 1;
        return nullptr;
      }
      text = grown;
    }
    used += size_t(snprintf(text + used, cap - used, "%s %s ", host, account));
  }
  fclose(f);
  return text;
}

// Reads the child's three blocks into req->cwd, subEsubData_ and subAcctMap_. The first failure
// skips the remaining blocks but still closes the socket and waits for the child; what was stored
// before it stays.
int getUserInfo(submitReq *req, submit *s) {
  char user[VN_AUTH_USER_LEN];
  if (getUser(user, sizeof user) != 0) return -1;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  // Buffered output would otherwise be copied into the child and could be written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  if (pid == 0) {
    close(sv[0]);
    child(sv[1], req, s);
  }
  // While the parent held this end too, a dead child would not show as end of stream and the reads
  // would hang.
  close(sv[1]);
  const int fd = sv[0];
  int savedErrno = 0;
  bool ok = true;
  int32_t len = 0;

  // The working directory.
  if ((ok = subReceive_(fd, len, savedErrno))) {
    if (len > CWD_BUF || !subReadAll_(fd, req->cwd, size_t(len))) {
      vnserrno = VNSE_SYS_CALL;
      ok = false;
    } else if (len > 0) {
      req->cwd[len - 1] = '\0';
    }
  }
  // The site hook's data.
  if (ok && (ok = subReceive_(fd, len, savedErrno))) {
    lenData &ed = subEsubData_();
    free(ed.data);
    ed = lenData{};
    if (len > 0) {
      ed.data = static_cast<char *>(malloc(size_t(len)));
      if (!ed.data) {
        vnserrno = VNSE_NO_MEM;
        ok = false;
      } else if (!subReadAll_(fd, ed.data, size_t(len))) {
        free(ed.data);
        ed.data = nullptr;
        vnserrno = VNSE_SYS_CALL;
        ok = false;
      } else {
        ed.len = len;
      }
    }
  }
  // The account map.
  if (ok && (ok = subReceive_(fd, len, savedErrno))) {
    subAcctMap_().clear();
    subAcctMapFound_() = len > 0;
    if (len > 0) {
      std::string map(size_t(len), '\0');
      if (!subReadAll_(fd, map.data(), size_t(len))) {
        vnserrno = VNSE_SYS_CALL;
        ok = false;
      } else {
        map.resize(strnlen(map.data(), map.size()));
        subAcctMap_() = map;
      }
    }
  }
  // Closed before the wait, so that a child still writing after a failure here gets an error and
  // does not block for good.
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      if (ok) vnserrno = VNSE_SYS_CALL;
      ok = false;
      break;
    }
  if (!ok) {
    errno = savedErrno;
    return -1;
  }
  return 0;
}

// Forks only if the effective and real user ids differ; otherwise the hook runs in this process.
// The child sends a single block, and ed->data belongs to the caller.
int runEsubAsUser_(lenData *ed, submit *s) {
  *ed = lenData{};
  if (geteuid() == getuid()) return runBatchEsub(ed, s);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    vnserrno = VNSE_SYS_CALL;
    return -1;
  }
  if (pid == 0) {
    close(sv[0]);
    if (setuid(getuid()) != 0) {
      vnserrno = VNSE_BAD_USER;
      subSendStatus_(sv[1], true);
      _exit(255);
    }
    lenData data{};
    if (runBatchEsub(&data, s) < 0) {
      subSendStatus_(sv[1], true);
      _exit(255);
    }
    subSendBlock_(sv[1], data.data, data.len);
    _exit(0);
  }
  close(sv[1]);
  int savedErrno = 0;
  int32_t len = 0;
  bool ok = subReceive_(sv[0], len, savedErrno);
  if (ok && len > 0) {
    // The extra byte holds a NUL that ed->len does not count.
    ed->data = static_cast<char *>(malloc(size_t(len) + 1));
    if (!ed->data) {
      vnserrno = VNSE_NO_MEM;
      ok = false;
    } else if (!subReadAll_(sv[0], ed->data, size_t(len))) {
      vnserrno = VNSE_SYS_CALL;
      ok = false;
    } else {
      ed->data[len] = '\0';
      ed->len = len;
    }
    if (!ok) {
      free(ed->data);
      *ed = lenData{};
    }
  }
  close(sv[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok) {
    errno = savedErrno;
    return -1;
  }
  return 0;
}
