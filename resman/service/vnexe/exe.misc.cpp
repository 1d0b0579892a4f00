// The remote execution server's records: the client and task tables, the references that
// keep a task record alive, the clean-up of clients and tasks, the effective user, the
// kept processes and the debug dumps.
#include "vnexe.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <thread>
#include <vector>

listSet *exeKeptPids = nullptr;
int exeKeepPid = 0;

namespace {

template <typename T> int indexIn(T *const *table, int count, const T *rec) {
  for (int i = 0; i < count; ++i)
    if (table[i] == rec) return i;
  return -1;
}

// Removing keeps the table dense and in the order of creation.
template <typename T> void removeAt(T **table, int *count, int at) {
  for (int i = at; i + 1 < *count; ++i) table[i] = table[i + 1];
  --*count;
  table[*count] = nullptr;
}

void killGroup(int pid, int sig, const char *sigName) {
  if (kill(-pid, sig) < 0 && errno != ESRCH)
    vnSysLog(LOG_ERR, "%s: %s(%s, %d) failed, %m.", "kill_child", "kill", sigName, pid);
}

} // namespace

int clientIndex(const client *cl) {
  return indexIn(clients, clientCnt, cl);
}

int childIndex(const child *ch) {
  return children ? indexIn(children, childCnt, ch) : -1;
}

int addChild(child *ch) {
  if (!children || childCnt >= childSlots) return -1;
  children[childCnt++] = ch;
  return 0;
}

void freeblk(char **blk) {
  if (!blk) return;
  for (char **p = blk; *p; ++p) free(*p);
  free(blk);
}

char **copyArray(char **from) {
  int n = 0;
  while (from && from[n]) ++n;
  char **to = static_cast<char **>(calloc(size_t(n) + 1, sizeof(char *)));
  if (!to) return nullptr;
  for (int i = 0; i < n; ++i) {
    to[i] = strdup(from[i]);
    if (!to[i]) {
      freeblk(to);
      return nullptr;
    }
  }
  return to;
}

void freeHostCopy(struct hostent *hp) {
  free(hp->h_name);
  hp->h_name = nullptr;
  freeblk(hp->h_aliases);
  hp->h_aliases = nullptr;
}

void kill_child(child *ch) {
  if (ch->pid <= 0 || kill(-ch->pid, 0) < 0) return;
  killGroup(ch->pid, SIGTERM, "SIGTERM");
  sleep(1);
  killGroup(ch->pid, SIGKILL, "SIGKILL");
}

int unlink_child(child *ch) {
  if (ch->remsock.fd < 0 && !ch->backClnPtr) kill_child(ch);
  --ch->refcnt;
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "%s: Unlinking child=<%x> reference count decremented to=<%d>",
             "unlink_child", unsigned(uintptr_t(ch)), ch->refcnt);
  const bool buffered = (ch->std_out.buffer && ch->std_out.buffer->bcount > 0) ||
                        (ch->std_err.buffer && ch->std_err.buffer->bcount > 0);
  if (ch->refcnt > 0 || buffered) return 0;
  delete_child(ch);
  return 2;
}

void delete_child(child *ch) {
  const int at = childIndex(ch);
  if (at < 0) {
    vnSysLog(LOG_ERR, "%s: Deleting nonexistent child", "delete_child");
    return;
  }
  removeAt(children, &childCnt, at);
  exeForgetLinkTask(ch);

  if (ch->stdio >= 0) {
    // The slave was given to the user; the next task on it must find it as new.
    exeReleasePty(ch, "delete_child");
    close(ch->stdio);
    ch->stdio = -1;
    ch->std_out.fd = -1;
  }
  if (ch->std_err.fd >= 0) {
    close(ch->std_err.fd);
    ch->std_err.fd = -1;
  }
  free(ch->cwd);
  freeblk(ch->cmdln);
  free(ch->sigStatRu);
  free(ch->std_out.buffer);
  free(ch->std_err.buffer);
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG, "%s: VNEXE has destroyed the child=<%x> current number of child is=<%d>",
             "delete_child", unsigned(uintptr_t(ch)), childCnt);
  exeSweepLater(ch->pid, std::chrono::steady_clock::now());
  vnSysLog(LOG_DEBUG, "%s: good bye %d", "delete_child", ch->pid);
  free(ch);
}

namespace {

// Control groups of ended tasks that still listed processes, swept once their moment is up.
struct DueSweep {
  int pid;
  std::chrono::steady_clock::time_point due;
};
std::vector<DueSweep> dueSweeps;

int cgroupProcCount(int pid) {
  int *list = nullptr;
  const int n = findPSfromCgroup(pid, &list);
  free(list);
  return n;
}

} // namespace

// Processes that left the task's group but stayed in its control groups go too. Those of the
// group itself, just killed, take a moment to leave: the sweep waits for it, but on a timer
// of the main loop rather than in it. A group already empty stays empty (nothing joins a
// group but by a member's fork), so it needs no sweep at all.
void exeSweepLater(int pid, std::chrono::steady_clock::time_point now) {
  if (pid <= 0 || cgroupProcCount(pid) <= 0) return;
  dueSweeps.push_back({pid, now + kExeSweepDelay});
}

void exeSweepDue(std::chrono::steady_clock::time_point now) {
  // Due times only grow along the list: the due ones are its front.
  size_t done = 0;
  while (done < dueSweeps.size() && dueSweeps[done].due <= now)
    vnKillAllProcsInCgroups(dueSweeps[done++].pid, 6);
  dueSweeps.erase(dueSweeps.begin(), dueSweeps.begin() + ptrdiff_t(done));
}

int exeSweepWaitMs(std::chrono::steady_clock::time_point now) {
  if (dueSweeps.empty()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(dueSweeps.front().due - now);
  return left.count() > 0 ? int(left.count()) : 0;
}

size_t exeSweepsPending() {
  return dueSweeps.size();
}

void exeSweepAll() {
  for (const DueSweep &s : dueSweeps) {
    const auto now = std::chrono::steady_clock::now();
    if (s.due > now) std::this_thread::sleep_for(s.due - now);
    vnKillAllProcsInCgroups(s.pid, 6);
  }
  dueSweeps.clear();
}

void cleanUpKeptPids() {
  if (!exeKeepPid) return;
  listSetIterator *it = listSetIteratorCreate();
  if (it) {
    listSetIteratorAttach(exeKeptPids, it);
    for (int64_t *p = listSetIteratorBegin(it); p && p != listSetIteratorEnd(it);
         p = listSetIteratorGetNext(it)) {
      if (*p <= 0) continue;
      vnSysLog(LOG_DEBUG, "%s: killing process id (%d) with SIGKILL", "cleanUpKeptPids", int(*p));
      exeKillKept(int(*p));
    }
    listSetIteratorDetach(it);
    listSetIteratorDestroy(it);
  }
  listSetFree(exeKeptPids);
  exeKeptPids = nullptr;
}

namespace {

void forgetTasksOf(client *cl) {
  for (int i = 0; i < childCnt; ++i) {
    child *ch = children[i];
    if (ch->backClnPtr != cl) continue;
    ch->backClnPtr = nullptr;
    if (ch->info >= 0) {
      close(ch->info);
      ch->info = -1;
      if (unlink_child(ch) == 2) {
        --i;
        continue;
      }
    }
    // Without the task terminal nothing can read the task's output any more.
    if (ch->remsock.fd < 0) kill_child(ch);
  }
}

// A process that handed its listening socket on may take connections again.
void resumeAccepting() {
  if (exeHandoffChan < 0) return;
  while (write(exeHandoffChan, gobuf, strlen(gobuf)) < 0 && errno == EINTR) {
  }
  char one;
  while (read(exeHandoffChan, &one, 1) < 0 && errno == EINTR) {
  }
  allow_accept = 1;
  close(exeHandoffChan);
  exeHandoffChan = -1;
}

} // namespace

void delete_client(client *cl) {
  if (!cl) return;
  const int at = clientIndex(cl);
  if (at < 0) {
    vnSysLog(LOG_ERR, "%s: Deleting nonexistent client", "delete_client");
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  cleanUpKeptPids();
  if (timinglevel > 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    vnSysLog(LOG_INFO, "L%d %s %d ms", 0, "cleanUpKeptPids()", int(ms.count()));
  }
  forgetTasksOf(cl);
  removeAt(clients, &clientCnt, at);
  if (clientCnt == 0 && !allow_accept && !child_go) resumeAccepting();

  if (cl->client_sock >= 0) close(cl->client_sock);
  free(cl->username);
  free(cl->eexec.data);
  free(cl->homedir);
  free(cl->clntdir);
  freeblk(cl->env);
  freeHostCopy(&cl->hostent);
  free(cl);
}

uid_t setEUid(uid_t uid) {
  const int saved = errno;
  const uid_t was = geteuid();
  if (debug || uid == was) {
    errno = saved;
    return was;
  }
  if (was != 0 && uid != 0) changeEUid(0);
  changeEUid(uid);
  errno = saved;
  return was;
}

int changeEUid(uid_t uid) {
  if (debug) return 0;
  if (uid == 0) {
    // Back to root for real: the real id goes with it.
    if (setreuid(0, 0) < 0) {
      vnSysLog(LOG_WARNING, "%s: setreuid(%d) failed. %m", "changeEUid", int(uid));
      return -1;
    }
    return 0;
  }
  if (seteuid(uid) < 0) {
    if (!jmMode) vnSysLog(LOG_WARNING, "%s: seteuid(%d) failed. %m", "changeEUid", int(uid));
    return -1;
  }
  return 0;
}

void dumpClient(client *cl, const char *why) {
  vnSysLog(LOG_DEBUG, "%s: %s: Client=<%x> socket=<%d> ruid=<%d> username=<%s> from=<%s>",
           "dumpClient", why, unsigned(uintptr_t(cl)), cl->client_sock, cl->ruid,
           cl->username ? cl->username : "", cl->hostent.h_name ? cl->hostent.h_name : "");
}

void dumpExeCmdBill(exeBill *bill) {
  vnSysLog(LOG_DEBUG,
           "%s: retport=<%d>, rpid=<%d>, priority=<%d>, filemask=<%d>,options=<%d>, cwd=<%s>",
           "dumpExeCmdBill", int(ntohs(bill->retport)), bill->rpid, bill->priority, bill->filemask,
           bill->options, bill->cwd);
  for (char **a = bill->argv; a && *a; ++a)
    vnSysLog(LOG_DEBUG, "%s: argv=<%s>", "dumpExeCmdBill", *a);
}

void dumpChild(child *ch, int operation, const char *why) {
  auto count = [](const outputChannel &c) { return c.buffer ? c.buffer->bcount : 0; };
  vnSysLog(LOG_DEBUG,
           "%s: %s: Operation=<%d> on child=<%x> pid=<%d> rpid=<%d> backClnPtr=<%x> refcnt=<%d> "
           "stdio=<%d> remsock.fd=<%d> remsock.rcount=<%d> remsock.wcount=<%d> rexflag=<%d> "
           "server=<%d> c_eof=<%d> running=<%d> sigchild=<%d> endstdin=<%d> i_buf.bcount=<%d> "
           "std_out.endFlag=<%d> std_out.retry=<%d> std_out.bcount=<%d> std_out.bytes=<%d> "
           "std_err.endFlag=<%d> std_err.retry=<%d> std_err.bcount=<%d> std_err.bytes=<%d> "
           "sent_eof=<%d> sent_status=<%d> username=<%s> fromhost=<%s>",
           "dumpChild", why, operation, unsigned(uintptr_t(ch)), ch->pid, ch->rpid,
           unsigned(uintptr_t(ch->backClnPtr)), ch->refcnt, ch->stdio, ch->remsock.fd,
           ch->remsock.rcount, ch->remsock.wcount, ch->rexflag, ch->server, ch->c_eof, ch->running,
           ch->sigchild, ch->endstdin, ch->i_buf.bcount, ch->std_out.endFlag, ch->std_out.retry,
           count(ch->std_out), ch->std_out.bytes, ch->std_err.endFlag, ch->std_err.retry,
           count(ch->std_err), ch->std_err.bytes, ch->sent_eof, ch->sent_status, ch->username,
           ch->fromhost);
}

void hang() {
  for (int i = 0;; ++i) {
    vnSysLog(LOG_ERR, "%s: attachme attachme... %d", "hang", i);
    sleep(2);
  }
}
