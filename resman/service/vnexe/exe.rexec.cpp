// Task start: the start request, the connection back to the terminal process, the fork on a
// pseudo-terminal or on socket pairs with the hand-shake that gives the task its terminal,
// and the task's record.
#include "vnexe.h"

#include "lib.rexec.h"
#include "lib.sock.h"
#include "lib.xdr.h"
#include "vorn.process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Room for the name in the record; childPty copies it on into a 64-byte buffer, so 63 characters
// are what really gets through.
constexpr int PTY_NAME_LEN = 4096;
// 4100 bytes in all. The server's answers travel as whole records, the task side's reports as the
// first 4 bytes only; each reader counts on the length its peer writes.
constexpr int PTY_RECORD_LEN = 4 + PTY_NAME_LEN;
// A new master is offered this many times before the task is given up.
constexpr int PTY_MAX_TRIES = 16;

// The hand-shake record: the code in network order, then the name.
struct ptyRecord {
  char bytes[PTY_RECORD_LEN];
  // Clearing the whole record first keeps leftover stack bytes off the socket and leaves an empty
  // name when none is given.
  void set(int code, const char *name) {
    memset(bytes, 0, sizeof bytes);
    const uint32_t c = htonl(uint32_t(code));
    memcpy(bytes, &c, 4);
    if (name) snprintf(bytes + 4, PTY_NAME_LEN, "%s", name);
  }
  int code() const {
    uint32_t c;
    memcpy(&c, bytes, 4);
    return int(ntohl(c));
  }
  // Not const: the bytes may have come off a socket, so the last one is forced to zero before they
  // are used as a string.
  const char *name() {
    bytes[sizeof bytes - 1] = '\0';
    return bytes + 4;
  }
};

// A parameter that is unset, not a number, zero or negative gives 30 seconds: "5" gives 5, "abc"
// becomes 0 in atoi and so 30.
int handshakeSeconds() {
  const char *t = exeParams[VN_EXE_TIMEOUT_].paramValue;
  const int n = t ? atoi(t) : 0;
  return n > 0 ? n : 30;
}

// Reads exactly len bytes within the hand-shake's bound; false on end of file, an error
// or the bound passing.
bool readBounded(int fd, char *buf, int len) {
  // The end time is fixed once, so a peer that sends a byte now and then cannot stretch the wait;
  // each round polls only for what is left.
  const time_t deadline = time(nullptr) + handshakeSeconds();
  int done = 0;
  while (done < len) {
    const int left = int(deadline - time(nullptr));
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, left * 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ETIMEDOUT;
      return false;
    }
    const ssize_t r = read(fd, buf + done, size_t(len - done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // End of file does not set errno; without a value here the caller's %m would report some
      // older error.
      if (r == 0) errno = ECONNRESET;
      return false;
    }
    done += int(r);
  }
  return true;
}

// Goes on after partial writes and signals. Unlike readBounded it has no time limit, and a write
// of zero bytes counts as failure so that the loop cannot spin.
bool writeAll(int fd, const char *buf, int len) {
  for (int done = 0; done < len;) {
    const ssize_t n = write(fd, buf + done, size_t(len - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

// Resetting to -1 makes a repeated call harmless: closing the old number twice could hit a
// descriptor opened since. The error paths below lean on this, and on unopened ends being
// negative.
void closeIf(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void closePair(int *sv) {
  closeIf(sv[0]);
  closeIf(sv[1]);
}

// The group a terminal belongs to while nobody uses it.
gid_t ttyGroup() {
  // Looked up on the first call and kept for the life of the process; group 0 stands in when the
  // system has no "tty" group.
  static gid_t gid = [] {
    const group *g = getgrnam("tty");
    return g ? g->gr_gid : gid_t(0);
  }();
  return gid;
}

} // namespace

// Has to run while ch->stdio is still the open master. Tasks on sockets have an empty slavepty and
// return at once. A failure is only logged, and the effective user is put back either way.
void exeReleasePty(child *ch, const char *who) {
  if (!ch->slavepty[0] || ch->stdio < 0) return;
  // Back to how the system keeps an unused terminal: nobody else may read what comes next.
  // Reached through the master, which still holds the terminal: once the master is closed
  // the name is gone, and may soon be another task's terminal.
  const uid_t was = setEUid(0);
  int slave = -1;
#ifdef TIOCGPTPEER
  // Asks the master itself for its slave, so no name is looked up. O_PATH gives a handle good for
  // changing owner and mode without opening the terminal for use.
  slave = ioctl(ch->stdio, TIOCGPTPEER, O_PATH | O_NOCTTY | O_CLOEXEC);
#endif
  if (slave < 0) {
    // Kernels without the request: while the master is open, its number names its slave.
    unsigned int n;
    char name[64];
    if (ioctl(ch->stdio, TIOCGPTN, &n) == 0) {
      snprintf(name, sizeof name, "/dev/pts/%u", n);
      slave = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  // fchmod refuses an O_PATH descriptor, so the mode is changed through the descriptor's entry in
  // /proc, which leads to the same terminal.
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", slave);
  if (slave < 0 || fchownat(slave, "", 0, ttyGroup(), AT_EMPTY_PATH) < 0 || chmod(self, 0620) < 0)
    vnSysLog(LOG_DEBUG, "%s: %s(%s) failed, %m.", who, "chown", ch->slavepty);
  if (slave >= 0) close(slave);
  setEUid(was);
}

// Returns the master and writes the slave's name into a buffer that must hold 64 bytes; on failure
// returns -1 with nothing left open. Close-on-exec keeps the master out of programs started later.
int ptymaster(char *name) {
  const int m = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "ptymaster", "open", "/dev/ptmx");
    return -1;
  }
  if (grantpt(m) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "ptymaster", "grantpt", m);
    close(m);
    return -1;
  }
  // The slave cannot be opened until its master is unlocked, so this has to be done before the
  // name is handed to anyone.
  if (unlockpt(m) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "ptymaster", "unlockpt", m);
    close(m);
    return -1;
  }
  unsigned int n;
  // The number gives the name directly: 7 becomes /dev/pts/7. ptsname is the fallback, and its
  // result is copied because it lies in a static buffer.
  if (ioctl(m, TIOCGPTN, &n) == 0) {
    snprintf(name, 64, "/dev/pts/%u", n);
    return m;
  }
  vnSysLog(LOG_DEBUG, "%s: %s failed, %m.", "ptymaster", "ioctl(TIOCGPTN)");
  const char *p = ptsname(m);
  if (!p) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "ptymaster", "ptsname");
    close(m);
    return -1;
  }
  snprintf(name, 64, "%s", p);
  return m;
}

// Without O_NOCTTY, a session leader that has no terminal gets this one as its controlling
// terminal. That is why forkPty calls setPGid before childPty.
int ptyslave(const char *name) {
  return open(name, O_RDWR);
}

// Clears only the echo flags and leaves the rest, such as line editing, as it finds them.
int set_noecho(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "set_noecho", "tcgetattr", "slave");
    return -1;
  }
  tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
  if (tcsetattr(fd, TCSANOW, &tio) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "set_noecho", "tcsetattr", "slave");
    return -1;
  }
  return 0;
}

// Runs in the new process. setsid gives it a session and a group of its own, setpgid only a group,
// which lets a later kill of the negative pid reach the task's children too. In jmMode without
// JM_FLAG_TERM the inherited group stays.
void setPGid(client *, bool newSession) {
  if (jmMode && !(jmFlags & JM_FLAG_TERM)) return;
  if (newSession) {
    if (setsid() < 0) vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "setPGid", "setsid");
  } else if (setpgid(0, 0) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "setPGid", "setpgid", 0);
  }
}

// The server's half of the hand-shake: waits for a code and answers each PTY_INVALID with a fresh
// master, until the slave opens or the tries run out. May replace both *master and name. Both
// hand-shake ends are closed on return; after EXEE_PTYSLAVE the master can still be open, and the
// caller closes it.
int parentPty(int *master, char *name, int *hs, int taskPid) {
  // While the server held a copy of the task's end, the death of the task would not show as end of
  // file, and the read would last until its time bound.
  closeIf(hs[1]);
  ptyRecord rec;
  int answer = 0;
  for (int tries = 0;; ++tries) {
    if (!readBounded(hs[0], rec.bytes, 4)) {
      // The task side ended or went silent: nothing is left to hand a terminal to.
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "parentPty", "read", "handshake");
      // The test matters: kill with 0 would signal the server's own group, and with -1 nearly
      // every process.
      if (taskPid > 0) kill(taskPid, SIGKILL);
      answer = EXEE_PTYSLAVE;
      break;
    }
    if (rec.code() != PTY_INVALID) break;
    // Counting the first master, 16 are offered: tries 0 to 14 open a replacement, and try 15
    // gives up.
    close(*master);
    *master = tries + 1 < PTY_MAX_TRIES ? ptymaster(name) : -1;
    if (*master < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "parentPty", "ptymaster", name);
      // childPty is waiting for a full record, so even this refusal is sent at full length; it
      // then ends by itself.
      rec.set(PTY_NOMORE, nullptr);
      writeAll(hs[0], rec.bytes, PTY_RECORD_LEN);
      closeIf(hs[0]);
      return EXEE_PTYMASTER;
    }
    rec.set(PTY_NEW, name);
    if (!writeAll(hs[0], rec.bytes, PTY_RECORD_LEN)) {
      answer = EXEE_PTYSLAVE;
      break;
    }
  }
  closeIf(hs[0]);
  if (answer != 0) return answer;
  if (io_nonblock_(*master) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "parentPty", "io_nonblock_", *master);
  // In packet mode each read from the master starts with a control byte, 0 when data follows, so
  // readers must take it off.
  int on = 1;
  if (ioctl(*master, TIOCPKT, &on) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "parentPty", "ioctl", "TIOCPKT");
  return 0;
}

// The task side's half: opens the slave, asking for another terminal when that fails, then makes
// it the user's. name is overwritten with each replacement and must hold 64 bytes.
int childPty(client *cl, char *name, int *hs, int *slave, bool noEcho) {
  closeIf(hs[0]);
  ptyRecord rec;
  for (;;) {
    vnSysLog(LOG_DEBUG, "%s: ptyslave(%s) trying", "childPty", name);
    // The terminal is given to the user only further down, so opening it takes root.
    const uid_t was = setEUid(0);
    *slave = ptyslave(name);
    setEUid(was);
    if (*slave >= 0) break;
    vnSysLog(LOG_ERR, "%s: ptyslave(%s) failed: %m", "childPty", name);
    rec.set(PTY_INVALID, nullptr);
    // Sends the bare code but reads a whole record. Anything other than PTY_NEW, PTY_NOMORE
    // included, ends the attempt.
    if (!writeAll(hs[1], rec.bytes, 4) || !readBounded(hs[1], rec.bytes, PTY_RECORD_LEN) ||
        rec.code() != PTY_NEW) {
      vnSysLog(LOG_ERR, "%s: No more pty(%s); dying", "childPty", name);
      return EXEE_PTYSLAVE;
    }
    snprintf(name, 64, "%s", rec.name());
  }
  vnSysLog(LOG_DEBUG, "%s: ptyslave(%s) handshake", "childPty", name);
  // From here the server goes on by itself, while owner, mode and settings are still being made
  // below.
  rec.set(PTY_GOOD, nullptr);
  writeAll(hs[1], rec.bytes, 4);
  vnSysLog(LOG_DEBUG, "%s: ptyslave(%s) handshake ok", "childPty", name);
  closeIf(hs[1]);
  // Owner and mode are set through the open descriptor, not the name. Mode 0600 also shuts out the
  // terminal group until exeReleasePty restores 0620.
  const uid_t was = setEUid(0);
  if (fchown(*slave, uid_t(cl->ruid), gid_t(cl->gid)) < 0)
    vnSysLog(LOG_DEBUG, "%s: fchown failed for uid <%d>/gid <%d>", "childPty", cl->ruid, cl->gid);
  if (fchmod(*slave, 0600) < 0) vnSysLog(LOG_DEBUG, "%s: fchmod failed", "childPty");
  setEUid(was);
  setptymode(&cl->tty, *slave);
  // The size is set here as well as in forkPty, because a replacement master from parentPty has
  // not been given one.
  if (ioctl(*slave, TIOCSWINSZ, &cl->tty.ws) < 0)
    vnSysLog(LOG_DEBUG, "%s: %s(%s) failed, %m.", "childPty", "ioctl", "TIOCSWINSZ");
  // set_noecho edits the settings in force at that moment, so it comes after setptymode.
  if (noEcho) set_noecho(*slave);
  return 0;
}

// Returns like fork: 0 in the task, the pid in the server, or -1 with *code set and the pairs
// closed. In each pair end 0 is the server's and end 1 the task's.
int forkSV(client *cl, int options, taskEnds *ends, int *code) {
  (void)cl;
  if ((options & EXE_OPT_TASKMSG) &&
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends->info) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkSV", "socketpair");
    *code = EXEE_SOCKETPAIR;
    return -1;
  }
  if (pairsocket(AF_INET, SOCK_STREAM, 0, ends->io) < 0 ||
      ((options & EXE_OPT_STDERR) && pairsocket(AF_INET, SOCK_STREAM, 0, ends->err) < 0)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkSV", "pairsocket");
    closePair(ends->info);
    closePair(ends->io);
    closePair(ends->err);
    *code = EXEE_SOCKETPAIR;
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkSV", "fork");
    closePair(ends->info);
    closePair(ends->io);
    closePair(ends->err);
    *code = EXEE_FORK;
    return -1;
  }
  // If the task kept copies of the server's ends, it would not see end of file on its input once
  // the server closes them.
  if (pid == 0) {
    closeIf(ends->io[0]);
    closeIf(ends->err[0]);
    closeIf(ends->info[0]);
    setPGid(cl, false);
    return 0;
  }
  // Likewise, a copy of the task's end left in the server would hide the end of the task's output.
  closeIf(ends->io[1]);
  closeIf(ends->err[1]);
  closeIf(ends->info[1]);
  for (int fd : {ends->io[0], ends->err[0]})
    if (fd >= 0 && io_nonblock_(fd) < 0)
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "forkSV", "io_nonblock_", fd);
  return pid;
}

// Same results as forkSV, but one terminal carries input and output, and the server waits for the
// hand-shake before it returns. Standard error gets its own pair only with EXE_OPT_STDERR.
int forkPty(client *cl, int options, bool noEcho, taskEnds *ends, int *code) {
  const uid_t was = setEUid(0);
  ends->master = ptymaster(ends->slaveName);
  setEUid(was);
  if (ends->master < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "forkPty", "ptymaster", ends->slaveName);
    *code = EXEE_PTYMASTER;
    return -1;
  }
  if (debug >= 2) vnSysLog(LOG_DEBUG, "%s: ptymaster pty_name <%s>", "forkPty", ends->slaveName);
  if (ioctl(ends->master, TIOCSWINSZ, &cl->tty.ws) < 0)
    vnSysLog(LOG_DEBUG, "%s: %s(%s) failed, %m.", "forkPty", "ioctl", "TIOCSWINSZ");
  // Cleanup for failures before there is a second process; ends not yet opened are skipped by
  // closeIf.
  auto failed = [&](int c) {
    closeIf(ends->master);
    closePair(ends->hs);
    closePair(ends->info);
    closePair(ends->err);
    *code = c;
    return -1;
  };
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends->hs) < 0 ||
      ((options & EXE_OPT_TASKMSG) &&
       socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends->info) < 0)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkPty", "socketpair");
    return failed(EXEE_SOCKETPAIR);
  }
  if ((options & EXE_OPT_STDERR) && socketpair(AF_UNIX, SOCK_STREAM, 0, ends->err) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkPty", "pairsocket");
    return failed(EXEE_SOCKETPAIR);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "forkPty", "fork");
    return failed(EXEE_FORK);
  }
  if (pid > 0) {
    closeIf(ends->info[1]);
    closeIf(ends->err[1]);
    if (ends->err[0] >= 0 && io_nonblock_(ends->err[0]) < 0)
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "forkPty", "io_nonblock_", ends->err[0]);
    // Root is needed through the hand-shake, since parentPty may have to open further masters.
    const uid_t before = setEUid(0);
    const int rc = parentPty(&ends->master, ends->slaveName, ends->hs, pid);
    setEUid(before);
    if (rc != 0) {
      closeIf(ends->master);
      closePair(ends->info);
      closePair(ends->err);
      *code = rc;
      return -1;
    }
    return pid;
  }
  closeIf(ends->info[0]);
  closeIf(ends->err[0]);
  // A master left open here would keep the terminal alive after the server closes its own.
  closeIf(ends->master);
  setPGid(cl, true);
  if (childPty(cl, ends->slaveName, ends->hs, &ends->slave, noEcho) != 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "forkPty", "childPty");
    // Returning would let this process carry on as a second server; _exit also skips exit handlers
    // and stdio buffers copied from the parent.
    _exit(127);
  }
  return 0;
}

// Gives the server the task's record, or null with *code set. In the task's process vnExecChild or
// rexecChild takes over; neither may come back, or that process would go on to build a record for
// itself.
child *doRexec(client *cl, exeBill *bill, int ttSock, int ls, bool server, int *code) {
  taskEnds ends;
  const bool pty = bill->options & EXE_OPT_PTY;
  // Only tasks numbered above 1 run with echo off: task 1 keeps the client's setting, task 2 does
  // not echo its input.
  const int pid = pty ? forkPty(cl, bill->options, bill->rpid > 1, &ends, code)
                      : forkSV(cl, bill->options, &ends, code);
  if (pid < 0) return nullptr;
  if (pid == 0) {
    if (jmMode) {
      setenv("HOSTNAME", Myhost, 1);
      setenv("HOSTTYPE", myHostType, 1);
      vnExecChild(bill, &ends, getpid());
    }
    if (setCliEnv(cl, "HOSTNAME", Myhost) < 0)
      vnSysLog(LOG_ERR, "%s: setenv HOSTNAME failed %m", "doRexec");
    if (setCliEnv(cl, "HOSTTYPE", myHostType) < 0)
      vnSysLog(LOG_ERR, "%s: setenv HOSTTYPE failed %m", "doRexec");
    rexecChild(cl, bill, server, ls, &ends, ttSock, getpid());
  }
  // Everything is allocated first and checked once. addChild comes last in the test, so a record
  // is listed only when all its parts exist, and on failure the parts can simply be freed.
  child *ch = static_cast<child *>(calloc(1, sizeof(child)));
  sigStatusUsage *ssu = static_cast<sigStatusUsage *>(calloc(1, sizeof(sigStatusUsage)));
  RelayBuf *out = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
  RelayBuf *err = ends.err[0] >= 0 ? static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf))) : nullptr;
  char *cwd = strdup(bill->cwd);
  char **cmdln = exeAcctOn() ? copyArray(bill->argv) : nullptr;
  if (!ch || !ssu || !out || (ends.err[0] >= 0 && !err) || !cwd || (exeAcctOn() && !cmdln) ||
      addChild(ch) < 0) {
    vnSysLog(LOG_ERR, "%s: calloc() failed %m", "doRexec");
    free(ch);
    free(ssu);
    free(out);
    free(err);
    free(cwd);
    freeblk(cmdln);
    closeIf(ends.master);
    closeIf(ends.io[0]);
    closeIf(ends.err[0]);
    closeIf(ends.info[0]);
    // Without a record nobody would follow the task: it does not run unwatched.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    *code = EXEE_NOMEM;
    return nullptr;
  }
  ch->backClnPtr = cl;
  ch->rpid = bill->rpid;
  ch->rppid = bill->rppid;
  ch->pid = pid;
  ch->stdio = pty ? ends.master : ends.io[0];
  ch->std_out.fd = ch->stdio;
  ch->std_out.buffer = out;
  ch->std_err.fd = ends.err[0];
  ch->std_err.buffer = err;
  ch->info = ends.info[0];
  // Two references for every task, plus one each for an info link and a separate standard error: 2
  // for a plain task, 4 with both.
  ch->refcnt = 2 + (ch->info >= 0) + (ch->std_err.fd >= 0);
  ch->remsock.fd = ttSock;
  ch->remsock.rbuf = nullptr;
  ch->remsock.wbuf = nullptr;
  ch->rexflag = bill->options;
  ch->server = server;
  ch->c_eof = char(cl->tty.attr.c_cc[VEOF]);
  ch->running = 1;
  ch->stdin_up = 1;
  // Input starts behind space kept for a VNHeader at the front of the buffer.
  ch->i_buf.bp = ch->i_buf.buf + sizeof(VNHeader);
  ch->sigStatRu = ssu;
  // Takes the name as the hand-shake left it. For socket tasks the field stays empty, which is
  // what exeReleasePty tests.
  if (pty) snprintf(ch->slavepty, sizeof ch->slavepty, "%s", ends.slaveName);
  ch->cmdln = cmdln;
  ch->dpTime = time(nullptr);
  ch->cwd = cwd;
  snprintf(ch->username, sizeof ch->username, "%s", cl->username ? cl->username : "");
  snprintf(ch->fromhost, sizeof ch->fromhost, "%s", cl->hostent.h_name ? cl->hostent.h_name : "");
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s: Child with pid=<%d> executed", "doRexec", pid);
  if (!(bill->options & EXE_OPT_CONTAINER) && !jmMode) exeTaskCgroups(cl, bill, pid);
  return ch;
}

// Handles one start request. Result codes go back only for EXE_SERVER; otherwise failures reach
// the client through the log or the terminal link. Each return after a good decode must free
// bill.argv and close ls once it is open.
void exeRexec(client *cl, VNHeader *hdr, XDR *xdrs) {
  const bool server = hdr->opCode == EXE_SERVER;
  const int s = cl->client_sock;
  exeBill bill{};
  if (!xdr_exeBill(xdrs, &bill, hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeRexec", "xdr_exeBill");
    if (server) sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  if (!bill.argv || !bill.argv[0]) {
    // Nothing to run: the task would only end with 127 after a fork.
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeRexec", "xdr_exeBill");
    if (server) sendReturnCode(s, EXEE_REQUEST);
    freeblk(bill.argv);
    return;
  }
  // With "n" or "N" the task still runs, but on socket pairs through forkSV.
  if (const char *pty = exeParams[VN_ENABLE_PTY_].paramValue; pty && strcasecmp(pty, "n") == 0)
    bill.options &= ~EXE_OPT_PTY;
  int ls = -1;
  if (bill.options & EXE_OPT_TASKPORT) {
    const int port = free_port(exeParams[VN_PORTS_].paramValue);
    ls = port >= 0 ? TcpCreate_(1, port) : -1;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    // Stays 0 unless a port is found. The client gets this reply in each case, before any result
    // code, and the start goes on even without a port.
    int reply = 0;
    if (ls < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "exeRexec", "TcpCreate");
      ls = -1;
    } else if (getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "exeRexec", "getsockname", ls);
    } else {
      reply = ntohs(sin.sin_port);
    }
    sendReturnCode(s, reply);
  }
  sockaddr_in peer{};
  socklen_t plen = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &plen) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "exeRexec", "getpeername", s);
    if (server) sendReturnCode(s, EXEE_CALLBACK);
    closeIf(ls);
    freeblk(bill.argv);
    return;
  }
  if (logclass & LC_TRACE) {
    dumpExeCmdBill(&bill);
    vnSysLog(LOG_DEBUG, "%s: Calling back VNTT retport=<%d> rpid=<%d>", "exeRexec",
             int(ntohs(bill.retport)), bill.rpid);
  }
  // One link serves all tasks: of eight started together, the first opens it and the other seven
  // are announced on it as EXE2TT_NEWTASK.
  if (childCnt > 0 || conn2TT.sock.fd >= 0) {
    addExeNotifyList(exeNotifyList, bill.rpid, EXE2TT_NEWTASK, 0, nullptr);
  } else {
    const int tt = ttCallback_(&peer, bill.retport, bill.rpid, 0, 0);
    if (tt < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed.", "exeRexec", "ttCallback_", int(ntohs(bill.retport)));
      if (server) sendReturnCode(s, EXEE_CALLBACK);
      closeIf(ls);
      freeblk(bill.argv);
      return;
    }
    io_nonblock_(tt);
    // Closing the link may wait up to 5 seconds for data not yet sent.
    const linger lg{1, 5};
    if (setsockopt(tt, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
      vnSysLog(LOG_ERR, "setsockopt failed on %d", tt);
    conn2TT.sock.fd = tt;
  }
  int code = EXEE_OK;
  child *ch = doRexec(cl, &bill, conn2TT.sock.fd, ls, server, &code);
  if (!ch) {
    // The terminal process already knows of this task from the callback or the notice, so it is
    // sent a final status with zeroed usage.
    sigStatusUsage none{};
    addExeNotifyList(exeNotifyList, bill.rpid, EXE2TT_STATUS, code, &none);
    // Other tasks may still be using the link; it is closed only when none is left.
    if (childCnt == 0 && conn2TT.sock.fd >= 0) {
      // What is queued for the terminal process goes out before the link closes, after what
      // the send buffer still holds.
      exeFlushTt();
      sendNotifications();
      close(conn2TT.sock.fd);
      conn2TT.sock.fd = -1;
    }
    if (server) sendReturnCode(s, code);
    closeIf(ls);
    freeblk(bill.argv);
    return;
  }
  // The task got its own copies of the socket and the arguments at the fork, and doRexec copied
  // what the record keeps.
  closeIf(ls);
  freeblk(bill.argv);
  if (server) {
    sendReturnCode(s, EXEE_OK);
    // The connection is the task's now: this server closes its copy and forgets the client.
    delete_client(cl);
  }
}
