// Child exit and signals: reaping the tasks, reporting their stops and ends to the terminal
// process, signalling every process of a task, the requeue values, and the handlers of the
// signals that reach the server itself.
#include "vnexe.h"

#include "vorn.cgroup.h"
#include "vorn.process.h"
#include "vorn.signal.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t is_resumed = 0;

namespace {

child *taskOfPid(int pid) {
  for (int i = 0; i < childCnt; ++i)
    if (children[i]->pid == pid) return children[i];
  return nullptr;
}

// The status word in the protocol's signal numbering.
int encodeStatus(int w) {
  if (WIFSTOPPED(w)) return (sig_encode(WSTOPSIG(w)) & 0xff) << 8 | (w & 0xff);
  if (WIFSIGNALED(w)) return (w & ~0x7f) | (sig_encode(WTERMSIG(w)) & 0x7f);
  return w;
}

int consoleSignal(const char *name, int fallback, int *out) {
  const char *v = getenv(chEnvPre(name));
  if (!v || !*v) {
    *out = fallback;
    return 0;
  }
  const int sig = getSigVal(v);
  if (sig <= 0) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeSignal", "getSigVal", name);
    return -1;
  }
  *out = sig;
  return 0;
}

// The signal a task's processes get for a requested one.
int taskSignal(const child *ch, int sig) {
  if (!(ch->rexflag & EXE_OPT_PTY)) return sig;
  const bool stopper = sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
  if (!jmMode || (jmFlags & JM_FLAG_TERM)) {
    if (!stopper) return sig;
    return jmMode && sig == SIGTSTP && exeFindPamJobStarter() ? SIGUSR2 : SIGSTOP;
  }
  return sig == SIGTTIN || sig == SIGTTOU ? SIGSTOP : sig;
}

// The job-mode handlers pass signals on to every task's process group.
void passOn(int sig) {
  const int saved = errno;
  for (int i = 0; i < childCnt; ++i) {
    const child *ch = children[i];
    if (ch->pid <= 0) continue;
    int s = sig;
    if ((ch->rexflag & EXE_OPT_PTY) && (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU))
      s = SIGSTOP;
    kill(-ch->pid, s);
  }
  errno = saved;
}

// Set while the job's first task is reported resumed: that report is not its last.
bool resumeReport = false;

} // namespace

void exeSignalTasks(int sig) {
  passOn(sig);
}

void exeJobSignal(int sig) {
  if (!jmMode || !(jmFlags & JM_FLAG_TERM)) return;
  if (sig == SIGCONT) is_resumed = 1;
  passOn(sig);
}

int matchExitVal(int val, const char *text) {
  if (logclass & LC_EXEC)
    vnSysLog(LOG_ERR, "Entering matchExitVal...,val=%d, str=%s", val, text ? text : "");
  if (!text || !*text) return 0;
  const char *p = text;
  if (*p == 'E') {
    while (*p && *p != ' ') ++p;
  }
  for (;;) {
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return 0;
    char *end;
    const long v = strtol(p, &end, 10);
    if (v == val) return 1;
    p = end;
  }
}

int killAllPs(int pid, int sig, const char *cName) {
  vnSysLog(LOG_DEBUG, "%s: killing task with pid %d with cName %s", "killAllPs", pid,
           cName ? cName : "");
  if (pid <= 1) {
    // Group 0 is this server's own and 1 is init's: a task is never either.
    errno = ESRCH;
    return -1;
  }
  if (sig == SIGTERM || sig == SIGUSR2) sig = SIGKILL;
  int group = pid;
  const jRusage *ru = getJInfo_(1, &group, VN_PS_FORCE_UPDATE, pid, cName ? cName : "");
  if (!ru || ru->npgids <= 0) {
    // Without the process information service the task is still reachable through its own
    // process group; a task must stay stoppable while the service is down.
    vnSysLog(LOG_DEBUG, "%s: no process list for pid %d; signalling its process group", "killAllPs",
             pid);
    if (kill(-pid, sig) == 0) return 0;
    if (errno != ESRCH) return -1;
    return kill(pid, sig);
  }
  int failed = 0;
  for (int i = 0; i < ru->npgids; ++i) {
    const int pg = ru->pgid[i];
    // Group 0 is this server's own and -1 would reach every process.
    if (pg <= 1) continue;
    vnSysLog(LOG_DEBUG, "%s: ==kill %d with signal %d", "killAllPs", pg, sig);
    if (kill(-pg, sig) < 0) failed = errno;
  }
  if (failed) {
    errno = failed;
    return -1;
  }
  return 0;
}

int exeSignal(child *ch, struct exeSignal *es) {
  static bool known = false;
  static int ctrlC = SIGINT, ctrlBreak = SIGQUIT;
  vnSysLog(LOG_DEBUG, "%s: pid=%d, sigval=%d", "exeSignal", es->pid, es->sigval);
  if (!known) {
    if (consoleSignal("VN_NT2UNIX_CTRLC", SIGINT, &ctrlC) < 0 ||
        consoleSignal("VN_NT2UNIX_CTRLB", SIGQUIT, &ctrlBreak) < 0)
      return -1;
    known = true;
  }
  int sig;
  if (es->sigval == 2000)
    sig = ctrlC;
  else if (es->sigval == 2001)
    sig = ctrlBreak;
  else
    sig = taskSignal(ch, sig_decode(es->sigval));
  if (sig == SIGHUP) sig = SIGKILL;
  char name[64];
  snprintf(name, sizeof name, "VNTASK.%s.%d.%d", ch->fromhost, ch->rppid, ch->rpid);
  if (killAllPs(ch->pid, sig, name) < 0)
    vnSysLog(LOG_DEBUG, "%s: %s(%d, %d) failed, %m.", "exeSignal", "kill", ch->pid, sig);
  // Full-screen programs redraw after a resume.
  if (sig == SIGCONT && killAllPs(ch->pid, SIGWINCH, name) < 0)
    vnSysLog(LOG_DEBUG, "%s: %s(%d, %d) failed, %m.", "exeSignal", "kill", ch->pid, SIGWINCH);
  return 0;
}

int notify_sigchild(child *ch) {
  sigStatusUsage rec{};
  if (ch->sigStatRu) rec = *ch->sigStatRu;
  rec.ss = encodeStatus(ch->wait);
  ch->sigchild = 0;
  const int rc = notify_client(conn2TT.sock.fd, ch->rpid, EXEE_SIGCHLD, &rec);
  ch->sent_status = 1;
  if (rc == -2) {
    conn2TT.sock.fd = -1;
    for (int i = 0; i < childCnt; ++i) children[i]->remsock.fd = -1;
    for (int i = 0; i < childCnt; ++i)
      if (children[i]->backClnPtr) {
        // Deleting the client makes every task forget it.
        delete_client(children[i]->backClnPtr);
        break;
      }
    for (int i = 0; i < childCnt; ++i) {
      child *t = children[i];
      if (!t->sent_eof && unlink_child(t) == 2) --i;
    }
    return childIndex(ch) < 0 ? 2 : rc;
  }
  // A stop is followed by more reports; an end is the last, and the status reference goes.
  if (!WIFSTOPPED(ch->wait) && !resumeReport && unlink_child(ch) == 2) return 2;
  return rc < 0 ? rc : 0;
}

void handleChildExit() {
  const int options = jmMode && !(jmFlags & JM_FLAG_TERM) ? WNOHANG : WNOHANG | WUNTRACED;
  int status = 0;
  rusage ru{};
  pid_t pid;
  while ((pid = wait3(&status, options, &ru)) > 0) {
    if (logclass & LC_EXEC)
      vnSysLog(LOG_DEBUG,
               "%s: pid=<%d> status=<%x> exitcode=<%d> stopped=<%d> signaled=<%d>       "
               "coredumped=<%d> exited=<%d>",
               "handleChildExit", int(pid), status, WEXITSTATUS(status), WIFSTOPPED(status),
               WIFSIGNALED(status), WCOREDUMP(status), WIFEXITED(status));
    child *ch = taskOfPid(pid);
    if (!ch) continue;
    ch->wait = status;
    if (!WIFSTOPPED(status)) {
      ch->running = 0;
      ch->stdin_up = 0;
      if (ch->std_out.fd >= 0) ch->std_out.retry = 1;
      if (ch->sigStatRu) ch->sigStatRu->ru = ru;
      exeAcctEnded(ch);
      lastChildExitStatus = (status >> 8) & 0xff;
      if (jmMode && !(jmFlags & JM_FLAG_TERM)) {
        vnSysLog(LOG_DEBUG, "%s: VNEXE in sdbMod no JM_FLAG_TERM exiting, lastChildExitStatus=<%d>",
                 "handleChildExit", lastChildExitStatus);
        exit(lastChildExitStatus);
      }
    }
    ch->sigchild = 1;
    if (ch->remsock.fd < 0 && clientCnt == 0) unlink_child(ch);
  }
  if (pid < 0 && errno == ECHILD) {
    for (int i = 0; i < childCnt; ++i)
      if (children[i]->running && children[i]->pid > 0) {
        delete_child(children[i]);
        --i;
      }
  }
  if (pid == 0 && is_resumed) {
    if (jmMode && (jmFlags & JM_FLAG_TERM) && childCnt > 0) {
      child *ch = children[0];
      ch->wait = (ch->wait & 0xff) | (SIGCONT << 8);
      resumeReport = true;
      notify_sigchild(ch);
      resumeReport = false;
    }
    is_resumed = 0;
  }
}
