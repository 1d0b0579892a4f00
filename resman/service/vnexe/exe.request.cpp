// The per-task requests of a connected client: its environment, terminal settings and
// directory, signals, process ids and usage of its tasks, and the messages that travel
// between a task's information socket and the client.
#include "vnexe.h"

#include "lib.eexec.h"
#include "lib.rexec.h"
#include "vorn.cgroup.h"
#include "vorn.signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Serves a connected client's requests about its tasks and carries messages between a task's info
// socket and the client. The handlers that take a record decode it from the XDR stream, act, and
// answer on the client's socket with a bare code or, through replyRecord, with a record; exeFwdMsg
// instead passes on the raw body held here. Tasks are found in the shared children table by client
// and rpid, so one client cannot name another's tasks. Process ids given by a client go through
// exeSignalOwnedPid, which checks the owner first. Pids to be killed later must be recorded with
// exeKeepPidOf before exeKillKept accepts them.
const char *exeReqBody = nullptr;

namespace {

// Start times of the kept processes: a pid is killed later only if it is still the same
// process, not a newer one that reused the number.
struct keptProc {
  // Field 22 of /proc/<pid>/stat. Together with the pid it tells a process from a later one with
  // the same number.
  unsigned long long start;
  uid_t uid;
};
// Filled by exeKeepPidOf alongside exeKeptPids and emptied by exeKillKept. A pid kept again
// overwrites its entry, so the latest start time counts.
std::map<int, keptProc> keptStart;

// Two clients may use the same rpid, so both keys must match. Ended tasks still in the table are
// returned too; a caller that needs a process behind the task checks liveTask as well.
child *taskOf(client *cl, int rpid) {
  for (int i = 0; i < childCnt; ++i)
    if (children[i]->backClnPtr == cl && children[i]->rpid == rpid) return children[i];
  return nullptr;
}

// A stopped task still has its processes, so it counts as live even with running at 0. A wait
// status of 0, a normal exit, does not.
bool liveTask(const child *ch) {
  return ch->running || WIFSTOPPED(ch->wait);
}

// Host "h1", rppid 1200 and rpid 3 give "VNTASK.h1.1200.3". Without a host name the part stays
// empty, as in "VNTASK..1200.3".
void taskBoxName(const client *cl, const child *ch, char *out, size_t size) {
  snprintf(out, size, "VNTASK.%s.%d.%d", cl->hostent.h_name ? cl->hostent.h_name : "", ch->rppid,
           ch->rpid);
}

// The reply of a record: header with code 0 and the request's sequence number.
template <typename T>
int replyRecord(int s, char *buf, int size, T *rec, bool_t (*codec)(XDR *, T *, VNHeader *)) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 0;
  // The cast keeps the low 16 bits, so a sequence number of 65537 would go out as 1.
  hdr.refCode = uint16_t(exeSeqNo);
  return writeEncodeMsg_(s, buf, size, &hdr, rec, b_write_fix, codec, 0);
}

// A task's processes are not asked politely to end: they are killed.
int taskSignal(int sig) {
  // exeRKill applies this only to a process named by its pid. For tasks the signal goes to
  // killAllPs as the client gave it.
  return sig == SIGTERM || sig == SIGUSR2 ? SIGKILL : sig;
}

} // namespace

// Takes the real uid from the status file and the start time from the stat file. The outputs count
// only when 0 is returned: a process that ends between the two reads gives -1 with *ruid already
// written.
int exeProcIdentity(int pid, uid_t *ruid, unsigned long long *start) {
  if (pid <= 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *fp = fopen(path, "r");
  if (!fp) return -1;
  char line[256];
  bool found = false;
  // The Uid line lists several ids; the first, the only one scanned here, is the real uid.
  while (fgets(line, sizeof line, fp))
    if (sscanf(line, "Uid: %u", ruid) == 1) {
      found = true;
      break;
    }
  fclose(fp);
  if (!found) return -1;
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  fp = fopen(path, "r");
  if (!fp) return -1;
  char stat[1024];
  const size_t n = fread(stat, 1, sizeof stat - 1, fp);
  fclose(fp);
  stat[n] = '\0';
  // The command name may hold anything, brackets included: fields count from the last one.
  const char *p = strrchr(stat, ')');
  if (!p) return -1;
  ++p;
  // p stands on the blank before field 3. Each of the 19 rounds moves it to the next blank, so it
  // ends before field 22, the start time. A line that is too short gives -1.
  for (int field = 3; field < 22; ++field) {
    p = strchr(p + 1, ' ');
    if (!p) return -1;
  }
  *start = strtoull(p + 1, nullptr, 10);
  return 0;
}

// Sends sig only if the process belongs to uid and has the wanted start time. A uid of 0 skips the
// owner check and a wantStart of 0 the start check. Signal 0 runs the same checks but delivers
// nothing, which exeRusage uses to ask whether a process may be seen. On -1, errno is ESRCH for a
// process that cannot be read and EPERM for one that does not match.
int exeSignalOwnedPid(int pid, uid_t uid, int sig, unsigned long long wantStart) {
  // The descriptor pins the process: what is checked below is what gets the signal.
  const int pfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pfd < 0) {
    // Only a kernel without the call goes on, with pfd at -1, to the kill() branch. Other errors,
    // such as ESRCH for a process already gone, end here.
    if (errno != ENOSYS) return -1;
  }
  uid_t owner;
  unsigned long long start;
  int rc = -1;
  // The identity must be read after the descriptor is opened. If the number is reused in between,
  // the newcomer may pass the checks, but the descriptor still means the old process and the send
  // fails.
  if (exeProcIdentity(pid, &owner, &start) < 0) {
    errno = ESRCH;
  } else if ((uid != 0 && owner != uid) || (wantStart && start != wantStart)) {
    errno = EPERM;
  } else if (pfd >= 0) {
    rc = int(syscall(SYS_pidfd_send_signal, pfd, sig, nullptr, 0));
  } else {
    rc = kill(pid, sig);
  }
  // close() may change errno, and callers log the reason with %m.
  const int saved = errno;
  if (pfd >= 0) close(pfd);
  errno = saved;
  return rc;
}

void exeKeepPidOf(int pid, uid_t uid) {
  uid_t owner;
  unsigned long long start;
  if (exeProcIdentity(pid, &owner, &start) < 0) return;
  // Only the user's own processes are kept, so that the clean-up can never reach others.
  if (uid != 0 && owner != uid) return;
  exeKeptPids = listSetInsert(pid, exeKeptPids);
  // The uid is stored as well, so that exeKillKept repeats the owner check at the time of the
  // kill.
  keptStart[pid] = keptProc{start, uid};
}

int exeKillKept(int pid) {
  const auto at = keptStart.find(pid);
  if (at == keptStart.end()) {
    errno = ESRCH;
    return -1;
  }
  const keptProc kept = at->second;
  // Erased before the signal is sent, so a pid is tried once whatever the outcome. The entry was
  // copied first because erase invalidates the iterator. exeKeptPids is not changed here.
  keptStart.erase(at);
  return exeSignalOwnedPid(pid, kept.uid, SIGKILL, kept.start);
}

void exeSetenv(client *cl, VNHeader *hdr, XDR *xdrs) {
  struct exeSetenv es {};
  if (!xdr_exeSetenv(xdrs, &es, hdr)) {
    vnSysLog(LOG_ERR, "%s: xdr_exeSetenv() failed", "exeSetenv");
    // The asynchronous form gets no answer, not even for a body that does not decode.
    if (hdr->opCode == EXE_SETENV) sendReturnCode(cl->client_sock, EXEE_REQUEST);
    return;
  }
  // The scan does not stop at the first match, so the last HOME entry wins, in upper or lower
  // case.
  const char *home = nullptr;
  for (char **e = cl->env; e && *e; ++e)
    if (strncasecmp(*e, "HOME=", 5) == 0) home = *e + 5;
  // home points into cl->env, which is freed next, so the value has to be copied first.
  char *keep = home ? strdup(home) : nullptr;
  freeblk(cl->env);
  // The client record takes over the decoded array; it is released by the freeblk of the next
  // exeSetenv.
  cl->env = es.env;
  // The HOME held before replaces the one the client sent: HOME=/home/server survives a new
  // HOME=/elsewhere. Without an earlier HOME the client's own stays.
  if (keep) {
    setCliEnv(cl, "HOME", keep);
    free(keep);
  }
  if (hdr->opCode == EXE_SETENV) sendReturnCode(cl->client_sock, EXEE_OK);
}

int setCliEnv(client *cl, const char *name, const char *value) {
  const size_t nlen = strlen(name);
  for (int n = 0; cl->env && cl->env[n]; ++n) {
    if (strncmp(cl->env[n], name, nlen) != 0) continue;
    // An entry of the name with no value part is not an assignment to replace.
    if (!strchr(cl->env[n], '=')) return -1;
    // The prefix alone is not enough: looking for "A", the entry "AB=2" matches one character, but
    // 'B' follows where '=' should.
    if (cl->env[n][nlen] != '=') continue;
    // The two extra bytes are for '=' and the end mark: "AB" and "3" need 5 bytes. The new entry
    // is built before the old one is freed, so a failed allocation leaves the environment as it
    // was.
    char *entry = static_cast<char *>(malloc(nlen + strlen(value) + 2));
    if (!entry) return -1;
    sprintf(entry, "%s=%s", name, value);
    free(cl->env[n]);
    cl->env[n] = entry;
    return 0;
  }
  return addCliEnv(cl, name, value);
}

// Appends without looking for an entry of the same name; setCliEnv does that search and comes here
// only when it finds none.
int addCliEnv(client *cl, const char *name, const char *value) {
  char *entry = static_cast<char *>(malloc(strlen(name) + strlen(value) + 2));
  if (!entry) return -1;
  sprintf(entry, "%s=%s", name, value);
  int n = 0;
  while (cl->env && cl->env[n]) ++n;
  // With 2 entries this asks for 4 slots: the old two, the new one and the closing null. A null
  // env starts a new array, and on failure the old array stays valid.
  char **grown = static_cast<char **>(realloc(cl->env, (size_t(n) + 2) * sizeof(char *)));
  if (!grown) {
    free(entry);
    return -1;
  }
  grown[n] = entry;
  grown[n + 1] = nullptr;
  cl->env = grown;
  return 0;
}

void exeStty(client *cl, VNHeader *hdr, XDR *xdrs) {
  struct exeStty st {};
  if (!xdr_exeStty(xdrs, &st, hdr)) {
    vnSysLog(LOG_ERR, "%s: xdr_exeStty() failed", "exeStty");
    // Unlike exeSetenv, this refusal is sent for the asynchronous form too; only the OK below
    // depends on the code.
    sendReturnCode(cl->client_sock, EXEE_REQUEST);
    return;
  }
  cl->tty.attr = st.termattr;
  cl->tty.ws = st.ws;
  if (hdr->opCode == EXE_INITTTY) sendReturnCode(cl->client_sock, EXEE_OK);
}

// Bit 1 of whatid makes rid a task id, bit 2 a plain process id; with both set the task id wins. A
// rid of 0 means all live tasks of this client.
void exeRKill(client *cl, VNHeader *hdr, XDR *xdrs) {
  const int s = cl->client_sock;
  struct exeRKill rk {};
  if (!xdr_exeRKill(xdrs, &rk, hdr)) {
    vnSysLog(LOG_ERR, "%s: xdr_exeRKill() failed", "exeRKill");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  const int sig = sig_decode(rk.signal);
  if (!(rk.whatid & 3)) {
    vnSysLog(LOG_ERR, "%s: unexpeced id class for rkill: %x", "exeRKill", rk.whatid);
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  char box[64];
  if (rk.rid != 0) {
    int pid = rk.rid;
    child *ch = nullptr;
    box[0] = '\0';
    if (rk.whatid & 1) {
      ch = taskOf(cl, rk.rid);
      if (!ch) {
        vnSysLog(LOG_DEBUG, "%s: no task with tid %d", "exeRKill", rk.rid);
        sendReturnCode(s, EXEE_INVCHILD);
        return;
      }
      pid = ch->pid;
      taskBoxName(cl, ch, box, sizeof box);
    }
    // For a task id, signal 0 only asks whether the client has such a task; the lookup above has
    // already answered that.
    if (sig == 0) {
      sendReturnCode(s, EXEE_OK);
      return;
    }
    // A task is signalled through killAllPs with its box name. A plain pid is checked against the
    // client's real uid; the start time is passed as 0 because the client names only a number.
    const int rc =
        ch ? killAllPs(pid, sig, box) : exeSignalOwnedPid(pid, uid_t(cl->ruid), taskSignal(sig), 0);
    if (rc < 0) {
      if (logclass & LC_EXEC)
        vnSysLog(LOG_ERR, "%s: unable to send signal <%d> to process %d rid %d: %m", "exeRKill",
                 sig, pid, rk.rid);
      sendReturnCode(s, EXEE_KILLFAIL);
      return;
    }
    vnSysLog(LOG_DEBUG, "%s: send signal <%d> to process <%d> tid <%d> ok", "exeRKill", sig, pid,
             rk.rid);
    sendReturnCode(s, EXEE_OK);
    return;
  }
  bool any = false;
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    if (ch->backClnPtr != cl || !liveTask(ch)) continue;
    any = true;
    // One live task is enough to answer signal 0.
    if (sig == 0) break;
    taskBoxName(cl, ch, box, sizeof box);
    // The first failure ends the round, so tasks earlier in the table have already had the signal
    // when EXEE_KILLFAIL is sent.
    if (killAllPs(ch->pid, sig, box) < 0) {
      if (logclass & LC_EXEC)
        vnSysLog(LOG_ERR, "%s: unable to send signal <%d> to process %d rid %d: %m", "exeRKill",
                 sig, ch->pid, ch->rpid);
      sendReturnCode(s, EXEE_KILLFAIL);
      return;
    }
  }
  if (!any) {
    vnSysLog(LOG_DEBUG, "%s: no valid task to be killed", "exeRKill");
    sendReturnCode(s, EXEE_INVCHILD);
    return;
  }
  sendReturnCode(s, EXEE_OK);
}

// Tries the directory by really changing into it. The working directory belongs to the whole
// server process, so the paths that leave it changed go back to the one saved in was.
void exeChdir(client *cl, VNHeader *hdr, XDR *xdrs) {
  const int s = cl->client_sock;
  char was[VN_EXE_PATH_MAX];
  if (!getcwd(was, sizeof was)) strcpy(was, "/");
  struct exeChdir cd {};
  if (!xdr_exeChdir(xdrs, &cd, hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeChdir", "xdr_exeChdir");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  // A relative directory is taken from the client's home, not from where the server happens to
  // stand.
  if (cl->homedir) mychdir_(cl->homedir, &cl->hostent);
  int answer = EXEE_OK;
  if (mychdir_(cd.dir, &cl->hostent) < 0) {
    struct stat st;
    const bool statRefused = stat(cd.dir, &st) < 0;
    const int statErr = errno;
    // A relative path, a missing one or a plain file is refused with EXEE_CWD and clntdir stays.
    // An absolute directory that exists, or that stat may not look at, goes on to the access check
    // and is stored even when the answer is EXEE_DIRW.
    if (cd.dir[0] != '/' || (statRefused && statErr != EACCES) ||
        (!statRefused && !S_ISDIR(st.st_mode))) {
      if (chdir(was) < 0) vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeChdir", "chdir", was);
      sendReturnCode(s, EXEE_CWD);
      return;
    }
    // The server checks with the user's effective identity, as the task will run.
    answer = eaccess(cd.dir, X_OK) < 0 ? EXEE_DIRW : EXEE_OK;
  }
  // Copied before the old value is freed, so clntdir keeps a valid string if memory runs out.
  char *dir = strdup(cd.dir);
  if (dir) {
    free(cl->clntdir);
    cl->clntdir = dir;
  }
  sendReturnCode(s, answer);
  if (chdir(was) < 0) vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "exeChdir", "chdir", was);
}

void exeGetpid(client *cl, VNHeader *hdr, XDR *xdrs) {
  const int s = cl->client_sock;
  exePid ep{};
  if (!xdr_exeGetpid(xdrs, &ep, hdr)) {
    vnSysLog(LOG_ERR, "%s: xdr_exeGetpid() failed", "exeGetpid");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  child *ch = taskOf(cl, ep.rpid);
  if (!ch || !liveTask(ch)) {
    sendReturnCode(s, EXEE_INVCHILD);
    return;
  }
  // The request record doubles as the answer: rpid stays as asked and pid is filled in.
  ep.pid = ch->pid;
  char buf[256];
  if (replyRecord(s, buf, sizeof buf, &ep, xdr_exeGetpid) < 0)
    vnSysLog(LOG_ERR, "%s: failed to reply to a getpid req for uid = <%d> rpid = <%d>", "exeGetpid",
             cl->ruid, ep.rpid);
}

void exeRusage(client *cl, VNHeader *hdr, XDR *xdrs) {
  const int s = cl->client_sock;
  struct exeRusage er {};
  if (!xdr_exeGetRusage(xdrs, &er, hdr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "exeRusage", "xdr_exeGetRusage");
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  if (!(er.whatid & 3)) {
    vnSysLog(LOG_ERR, "%s: unexpected id class for rusage: %x", "exeRusage", er.whatid);
    sendReturnCode(s, EXEE_REQUEST);
    return;
  }
  int pid = er.rid;
  char box[64] = "";
  child *ch = nullptr;
  if (er.whatid & 1) {
    ch = taskOf(cl, er.rid);
    if (!ch) {
      sendReturnCode(s, EXEE_INVCHILD);
      return;
    }
    pid = ch->pid;
    taskBoxName(cl, ch, box, sizeof box);
  } else if (exeSignalOwnedPid(pid, uid_t(cl->ruid), 0, 0) < 0) {
    // Another user's process is as invisible as one that does not exist.
    sendReturnCode(s, EXEE_INVCHILD);
    return;
  }
  // Kept before usage is gathered, so the pid stays recorded even if getJInfo_ fails. exeKeepPid
  // is not reset here, so later usage requests without the option also keep the processes they
  // find.
  if (er.options & 1) {
    exeKeepPid = 1;
    exeKeepPidOf(pid, uid_t(cl->ruid));
    if (logclass & LC_TRACE)
      vnSysLog(LOG_DEBUG, "%s: client %x is asking EXE_RPID_KEEPPID, pid saved", "exeRusage",
               unsigned(uintptr_t(cl)));
  }
  int pgid = pid;
  jRusage *ru = getJInfo_(1, &pgid, VN_PS_FORCE_UPDATE, pid, box);
  if (!ru) {
    if (vnerrno == VNE_CONNECT)
      vnSysLog(LOG_DEBUG, "%s: failed to getrusage for process <%d> tid <%d>", "exeRusage", pid,
               er.rid);
    else
      vnSysLog(LOG_DEBUG, "%s: failed to getrusage for process <%d> tid <%d> (not updated)",
               "exeRusage", pid, er.rid);
    sendReturnCode(s, EXEE_RUSAGEFAIL);
    return;
  }
  if (logclass & LC_TRACE) {
    vnSysLog(LOG_DEBUG,
             "%s: VNEXE child=<%x> whatId=<%x> rpid=<%d> mem(%d) swap(%d) utime(%d) stime(%d) "
             "npids(%d)",
             "exeRusage", unsigned(uintptr_t(ch)), er.whatid, er.rid, ru->mem, ru->swap, ru->utime,
             ru->stime, ru->npids);
    for (int i = 0; i < ru->npids; ++i)
      vnSysLog(LOG_DEBUG, "%s: pid(%d) ppid(%d) pgid(%d) jobid(%d)", "exeRusage",
               ru->pidInfo[i].pid, ru->pidInfo[i].ppid, ru->pidInfo[i].pgid, ru->pidInfo[i].jobid);
  }
  // exeKeepPidOf checks each owner again, so a process of another user in the list is left out.
  if (exeKeepPid)
    for (int i = 0; i < ru->npids; ++i) exeKeepPidOf(ru->pidInfo[i].pid, uid_t(cl->ruid));
  constexpr int size = 1 << 20;
  char *buf = static_cast<char *>(malloc(size));
  if (!buf || replyRecord(s, buf, size, ru, xdr_jRusage) < 0)
    vnSysLog(LOG_ERR,
             "%s: failed to reply to a getrusage request for uid = <%d> %s = <%d>, error=%s\n",
             "exeRusage", cl->ruid, (er.whatid & 1) ? "rpid" : "pid", er.rid, vnSysMsg());
  free(buf);
}

int forwardTaskMsg(int src, int dst, VNHeader *hdr, const char *body, int noAck, int pid) {
  // A task without an info socket has -1 here, which the sender hears as EXEE_INVCHILD.
  if (dst < 0 || dst >= int(sysconf(_SC_OPEN_MAX))) {
    sendReturnCode(src, EXEE_INVCHILD);
    return -1;
  }
  char hbuf[sizeof(VNHeader)];
  xdr_packVNHeader(hbuf, hdr);
  if (b_write_fix(dst, hbuf, int(sizeof hbuf)) != int(sizeof hbuf)) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "forwardTaskMsg", "SOCK_WRITE_FIX",
             int(sizeof hbuf));
    // Signal 0 to the group tells whether the task still has processes. If none are left src hears
    // EXEE_INVCHILD even with noAck set; otherwise noAck silences the answer.
    if (kill(-pid, 0) == 0) {
      if (!noAck) sendReturnCode(src, EXEE_FATAL);
    } else {
      sendReturnCode(src, EXEE_INVCHILD);
    }
    return -1;
  }
  if (hdr->length > 0 &&
      b_write_fix(dst, const_cast<char *>(body), int(hdr->length)) != int(hdr->length)) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "forwardTaskMsg", "SOCK_WRITE_FIX",
             int(hdr->length));
    if (kill(-pid, 0) < 0)
      sendReturnCode(src, EXEE_INVCHILD);
    else if (!noAck)
      sendReturnCode(src, EXEE_FATAL);
    return -1;
  }
  if (!noAck) sendReturnCode(src, EXEE_OK);
  return 0;
}

void exeFwdMsg(client *cl, VNHeader *hdr, XDR *) {
  // The reserved header field carries the rpid, since refCode is taken by the sequence number.
  child *ch = taskOf(cl, hdr->reserved);
  if (!ch) {
    sendReturnCode(cl->client_sock, EXEE_INVCHILD);
    return;
  }
  forwardTaskMsg(cl->client_sock, ch->info, hdr, exeReqBody, 0, ch->pid);
}

void eof_to_client(child *ch) {
  if (!ch->backClnPtr || (jmMode && !(jmFlags & JM_FLAG_TERM))) return;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_NONEXE;
  // This message answers no request, so refCode carries the rpid to say which task closed its
  // socket.
  hdr.refCode = uint16_t(ch->rpid);
  if (writeEncodeHdr_(ch->backClnPtr->client_sock, &hdr, b_write_fix) < 0)
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "eof_to_client", "writeEncodeHdr_");
}

void dochild_info(child *ch) {
  char hbuf[sizeof(VNHeader)];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int rc = readDecodeHdr_(ch->info, hbuf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  // Only -1 is answered with the socket left open; lower values are treated as the task having
  // closed it.
  if (rc == -1) {
    sendReturnCode(ch->info, EXEE_REQUEST);
    return;
  }
  if (rc < 0) {
    vnSysLog(LOG_DEBUG, "%s: task <%d> closed info <%d>:%M", "dochild_info", ch->rpid, ch->info);
    close(ch->info);
    ch->info = -1;
    // The client is told before unlink_child, which gives up a reference to ch; ch is not used
    // after that.
    eof_to_client(ch);
    unlink_child(ch);
    return;
  }
  if (hdr.length > uint32_t(EXE_REQUEST_MAX)) {
    // Nothing this large is ever sent; reading on would only chase a broken stream.
    vnSysLog(LOG_ERR, "%s: task <%d> announced %u bytes, closing its info socket", "dochild_info",
             ch->rpid, unsigned(hdr.length));
    close(ch->info);
    ch->info = -1;
    eof_to_client(ch);
    unlink_child(ch);
    return;
  }
  // malloc(0) may return null, which would look like lack of memory for a message without a body.
  char *body = static_cast<char *>(malloc(hdr.length ? hdr.length : 1));
  if (!body) {
    sendReturnCode(ch->info, EXEE_NOMEM);
    return;
  }
  if (hdr.length > 0 && b_read_fix(ch->info, body, int(hdr.length)) != int(hdr.length)) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "dochild_info", "b_read_fix", int(hdr.length));
    sendReturnCode(ch->info, EXEE_REQUEST);
    free(body);
    return;
  }
  if (ch->backClnPtr) {
    // Both sockets are the client's and noAck is 1: a delivered message brings no extra reply, and
    // a failure is not reported to the task.
    forwardTaskMsg(ch->backClnPtr->client_sock, ch->backClnPtr->client_sock, &hdr, body, 1,
                   ch->pid);
  } else {
    sendReturnCode(ch->info, EXEE_NOCLIENT);
    close(ch->info);
    ch->info = -1;
  }
  free(body);
}
