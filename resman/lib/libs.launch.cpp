// The parallel task launcher: one remote task per slot of a running job, their GPU and
// Slurm-compatible variables, the wait loop with usage refreshes, and the reports of each
// task's state to the job manager on the job's first host.
#include "libs.launch.h"
#include "libs.comm.h"
#include "libs.xdr.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns a job's host list into a table with one record per slot, starts a remote task for each
// record in order, and reports their states to the job manager. Unless the caller asks not to
// wait, a loop then collects ended tasks and refreshes usage until no record is active, and
// returns the first non-zero exit code of the table. The signal handlers just set two flags that
// the loop reads, so killing and reporting happen outside them. The table is process-wide: the
// loop frees it at its end, while a launch that does not wait leaves it in place.
constexpr int STATUS_REASON_LEN = 8192;
constexpr int JM_HOST_MAX = 1023;
constexpr int POLL_PAUSE_SECONDS = 5;
constexpr int TASKINFO_FIXED_LEN = 1388;

// A record whose tid is 0 has not been started, and the kill and usage loops pass over it.
taskInfo *tInfo_list = nullptr;
int num_tasks = 0;
std::string taskRecordFile;
bool recordTasks = false;

// Set by the handlers, acted on by the wait loop: a handler only records what came.
volatile sig_atomic_t pollPause = POLL_PAUSE_SECONDS;
volatile sig_atomic_t killRequested = 0;

char **allocHosts = nullptr;

// Takes a single letter: "y" and "Y" count, while "yes" and a null do not.
bool yes(const char *v) {
  return v && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
}

std::string firstWord(const char *s, size_t max) {
  while (*s == ' ' || *s == '\t') s++;
  size_t n = strcspn(s, " \t");
  return std::string(s, n < max ? n : max);
}

std::string jobText(const taskInfo &t) {
  return std::to_string(t.jobId);
}

void setReason(taskInfo &t, const std::string &text) {
  snprintf(t.statusReason, STATUS_REASON_LEN, "%s", text.c_str());
}

// TASK_UNKNOWN counts as active, so a task whose state could not be read is still waited for and
// can go back to TASK_RUNNING at a later usage refresh.
bool active(const taskInfo &t) {
  return t.status != TASK_EXITED && t.status != TASK_DONE && t.status != TASK_FAILED;
}

void childHandler(int) {
  pollPause = 0;
}

void killHandler(int sig) {
  killRequested = sig;
}

// The value "hosta 2 hostb 1" gives hosta, hosta, hostb. No words, an odd number of words, or a
// count that is not a whole number from 1 to 100000 clears ok, and the caller must then drop the
// list, which may be partly filled. The value must not be null; vnLaunch tests the variable before
// it gets here.
std::vector<std::string> expandMcpuHosts(const char *value, bool *ok) {
  std::vector<std::string> hosts;
  std::vector<std::string> words;
  for (const char *p = value; *p;) {
    p += strspn(p, " \t");
    size_t n = strcspn(p, " \t");
    if (n) words.emplace_back(p, n);
    p += n;
  }
  *ok = !words.empty() && words.size() % 2 == 0;
  for (size_t k = 0; *ok && k + 1 < words.size(); k += 2) {
    char *end;
    long count = strtol(words[k + 1].c_str(), &end, 10);
    if (*end || count <= 0 || count > 100000) {
      *ok = false;
      break;
    }
    for (long i = 0; i < count; i++) hosts.push_back(words[k]);
  }
  return hosts;
}

// The table of the tasks; 0, or -1 with vnserrno.
int init_tasks(char **hosts, char **argv) {
  if (!argv || !argv[0]) {
    vnserrno = VNSE_BAD_ARG;
    return -1;
  }
  const char *jobIdText = getenv(chEnvPre("VN_JOBID"));
  VN_LONG_INT jobId = jobIdText ? strtoll(jobIdText, nullptr, 10) : 0;
  if (jobId <= 0) {
    vnserrno = VNSE_NO_JOB;
    return -1;
  }
  std::vector<std::string> list;
  if (hosts && hosts[0]) {
    for (char **h = hosts; *h; h++) list.emplace_back(*h);
  } else {
    bool ok;
    list = expandMcpuHosts(getenv("LSB_MCPU_HOSTS"), &ok);
    if (!ok) {
      vnserrno = VNSE_NO_JOB;
      return -1;
    }
  }
  std::string command = get_command(argv);
  const char *component = getenv("VN_TASK_COMPONENT");
  const char *jidx = getenv("VN_TASK_JIDX");
  // The zeroes from calloc matter twice: tid 0 marks a task as not started, and null pointers let
  // free_tasks run over records whose strings were not all allocated. For that cleanup num_tasks
  // has to be set before the loop.
  tInfo_list = static_cast<taskInfo *>(calloc(list.size(), sizeof(taskInfo)));
  if (!tInfo_list) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  num_tasks = int(list.size());
  for (int i = 0; i < num_tasks; i++) {
    taskInfo &t = tInfo_list[i];
    t.jobId = jobId;
    t.tSeqNo = jidx ? atoi(jidx) : 0;
    t.pid = int(getpid());
    t.tUUID = strdup("");
    t.command = strdup(command.c_str());
    t.componentName = strdup(component ? component : "");
    t.execHost = strdup(list[size_t(i)].c_str());
    t.statusReason = static_cast<char *>(calloc(STATUS_REASON_LEN, 1));
    t.status = TASK_RUNNING;
    if (!t.tUUID || !t.command || !t.componentName || !t.execHost || !t.statusReason) {
      free_tasks();
      vnserrno = VNSE_NO_MEM;
      return -1;
    }
  }
  const char *acct = getenv(chEnvPre("VN_ACCT_FILE"));
  recordTasks = acct != nullptr;
  if (acct) {
    char name[4096];
    snprintf(name, sizeof name, "%s.task.%d", acct, int(getpid()));
    taskRecordFile = name;
  }
  return 0;
}

// Reads the GPU ids that GPU_ALLOCATION gives host, or "" when it gives none.
std::string gpusOf(const char *host) {
  const char *alloc = getenv("GPU_ALLOCATION");
  if (!alloc) return "";
  for (const char *p = alloc; *p;) {
    p += strspn(p, " \t");
    size_t n = strcspn(p, " \t");
    std::string word(p, n);
    p += n;
    size_t colon = word.find(':');
    // The whole text before the colon has to match, so hosta does not take the ids of hostab:5.
    if (colon != std::string::npos && word.compare(0, colon, host) == 0 && colon == strlen(host))
      return word.substr(colon + 1);
  }
  return "";
}

// Sizes the buffer that send2jm encodes into, which cannot grow. An XDR string takes 4 bytes for
// its length and up to 3 of padding besides its text, so 8 extra bytes for each cover it. A field
// added to the record needs its share here too.
int jmReportLen(const taskInfo &t) {
  auto len = [](const char *s) { return s ? int(strlen(s)) + 8 : 8; };
  const jRusage &ru = t.taskRusage;
  return TASKINFO_FIXED_LEN + len(t.command) + len(t.componentName) + len(t.tUUID) +
         len(t.execHost) + len(t.statusReason) + ru.npids * 24 + ru.npgids * 8 +
         ru.ncontainers * 264 + ru.nHosts * 1024;
}

// The status is a raw wait status: 768 is 3 * 256, an exit with code 3, while 9 is an end by
// signal 9 and becomes 128 + 9 = 137. The record has to be complete before it is written to the
// task file and sent, since both take it as it stands.
void taskEnded(taskInfo &t, int status, const struct rusage &ru, const char *jmHost) {
  static const char fname[] = "vnLaunch";
  t.exitStatus = status;
  t.endTime = time(nullptr);
  bool finished = WIFEXITED(status);
  if (finished) {
    t.exitCode = WEXITSTATUS(status);
    t.status = t.exitCode == 0 ? TASK_DONE : TASK_EXITED;
    setReason(t, t.exitCode == 0 ? std::string("Successfully completed.")
                                 : "Exited with exit code: " + std::to_string(t.exitCode) + ".");
  } else {
    int sig = WTERMSIG(status);
    const char *desc = strsignal(sig);
    std::string reason = std::string(desc ? desc : "Unknown signal") + ".";
    if (WCOREDUMP(status)) reason += " Core dumped.";
    t.status = TASK_EXITED;
    t.exitCode = 128 + sig;
    setReason(t, reason);
  }
  vnRuUnix2Vn(&ru, &t.vnRusage);
  if (recordTasks) persistTaskRecord(&t);
  send2jm(jmHost, &t);
  vnSysLog(LOG_DEBUG,
           finished ? "%s: task <%d> from job <%s> has finished: %s"
                    : "%s: task <%d> from job <%s> has been terminated: %s",
           fname, t.tid, jobText(t).c_str(), t.statusReason);
}

// Pauses up to pollPause seconds; SIGUSR1 (a task has ended) or a kill request ends the
// pause early. The mask is set so that a signal that came before the pause is not lost.
void pauseForTasks() {
  sigset_t all, old;
  // Signals stay blocked from the test of the flags until ppoll, which puts the old mask back and
  // sleeps in one step. With a plain sleep, a signal landing between test and sleep would cost the
  // full 5 seconds.
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  if (pollPause > 0 && !killRequested) {
    timespec ts{pollPause, 0};
    ppoll(nullptr, 0, &ts, &old);
  }
  pollPause = POLL_PAUSE_SECONDS;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void takeKillRequest() {
  int sig = killRequested;
  if (!sig) return;
  // Cleared before kill_tasks, which can sleep for a second, so that a request arriving during the
  // kill is kept for the next pass of the loop.
  killRequested = 0;
  kill_tasks(sig);
}

// The log line needs num_tasks before free_tasks sets it to 0. The caller's rc is worked out
// before this call, while the exit codes are still in the table.
int allGone(const char *fname, int rc) {
  vnSysLog(LOG_INFO, "%s: all %d tasks gone", fname, num_tasks);
  free_tasks();
  return rc;
}

int waitLoop(const char *jmHost) {
  static const char fname[] = "vnLaunch";
  for (;;) {
    takeKillRequest();
    int status = 0;
    struct rusage ru {};
    // Cleared so that the EINTR test below sees the errno of this call and not an older one.
    errno = 0;
    int tid = vnRwait(&status, REXW_NOBLOCK, &ru);
    if (tid < 0) {
      if (errno == EINTR) {
        vnSysLog(LOG_DEBUG, "%s: Waiting remote task was interrupted by signal.", fname);
        continue;
      }
      // A timeout is not final: the tasks are reported as TASK_UNKNOWN, which is still active, and
      // the loop goes on waiting.
      if (vnerrno == VNE_TIMEOUT) {
        for (int i = 0; i < num_tasks; i++) {
          taskInfo &t = tInfo_list[i];
          if (!active(t)) continue;
          setReason(t, std::string("Failed to wait for task status change: ") + vnSysMsg() + ".");
          t.status = TASK_UNKNOWN;
          send2jm(jmHost, &t);
        }
        continue;
      }
      std::string reason =
          std::string("Failed to wait for task status change: ") + vnSysMsg() + ".";
      for (int i = 0; i < num_tasks; i++) {
        taskInfo &t = tInfo_list[i];
        setReason(t, reason);
        t.status = TASK_FAILED;
        t.exitCode = -3;
        send2jm(jmHost, &t);
      }
      return allGone(fname, -3);
    }
    // A positive result is the tid of an ended task and 0 means that none has ended. After an end
    // the loop goes round again without a pause, so several ends announced by one signal are
    // collected before it sleeps.
    if (tid > 0) {
      if (taskInfo *t = find_task(tid))
        taskEnded(*t, status, ru, jmHost);
      else
        vnSysLog(LOG_WARNING, "%s: Failed to locate task %d.", fname, tid);
    }
    if (!has_active_tasks()) return allGone(fname, get_rc());
    sendTaskResourceUsage(jmHost);
    // A refresh that failed the last active task leaves nothing to pause for.
    if (tid == 0 && has_active_tasks()) pauseForTasks();
  }
}

} // namespace

// ---- the task table ----

void free_tasks() {
  for (int i = 0; i < num_tasks; i++) {
    taskInfo &t = tInfo_list[i];
    free(t.tUUID);
    free(t.command);
    free(t.componentName);
    free(t.execHost);
    free(t.statusReason);
    freeJUsage(&t.taskRusage);
  }
  free(tInfo_list);
  // With the pointer and the count reset, a second call finds nothing to free.
  tInfo_list = nullptr;
  num_tasks = 0;
}

// Both passes run for every signal, so a SIGKILL request reaches each started task twice. The
// second's sleep gives tasks that handle SIGTERM or SIGUSR2 time to finish on their own.
void kill_tasks(int sig) {
  for (int i = 0; i < num_tasks; i++)
    if (tInfo_list[i].tid > 0) vnRkill(tInfo_list[i].tid, sig);
  if (sig == SIGTERM || sig == SIGUSR2) vnSleep_(1);
  for (int i = 0; i < num_tasks; i++)
    if (tInfo_list[i].tid > 0) vnRkill(tInfo_list[i].tid, SIGKILL);
}

taskInfo *find_task(int tid) {
  for (int i = 0; i < num_tasks; i++)
    if (tInfo_list[i].tid == tid) return &tInfo_list[i];
  return nullptr;
}

bool has_active_tasks() {
  for (int i = 0; i < num_tasks; i++)
    if (active(tInfo_list[i])) return true;
  return false;
}

// Exit codes 0, 137 and 3 give 137. Table order decides, not the order in which the tasks ended,
// so a killed task early in the table hides a failed start's -2 after it.
int get_rc() {
  for (int i = 0; i < num_tasks; i++)
    if (tInfo_list[i].exitCode != 0) return tInfo_list[i].exitCode;
  return 0;
}

std::string get_command(char **argv) {
  std::string out;
  for (char **p = argv; p && *p; p++) out.append(*p).push_back(' ');
  return out;
}

void setEnvStr(const char *name, const char *value, std::vector<std::string> &env) {
  std::string entry = std::string(name) + "=" + value;
  size_t n = strlen(name);
  // The test for '=' right after the name keeps PATH from matching an entry such as PATHX=1. The
  // replacement stays at the old entry's place in the vector.
  for (std::string &e : env)
    if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') {
      e = entry;
      return;
    }
  env.push_back(entry);
}

void setGPUEnv(const char *host, std::vector<std::string> &env, bool container) {
  std::string gpus = gpusOf(host);
  if (gpus.empty()) return;
  // The cgroup adjustment takes a writable, NUL-ended buffer, and what it leaves there goes into
  // each of the variables. For a container the ids stay as allocated.
  std::vector<char> ids(gpus.begin(), gpus.end());
  ids.push_back('\0');
  if (!container) adjustGPUForCgroup(ids.data(), cgroup_str2int(getenv("VN_CGROUP")));
  setEnvStr("CUDA_VISIBLE_DEVICES", ids.data(), env);
  setEnvStr("ROCR_VISIBLE_DEVICES", ids.data(), env);
  const char *site = gpuDeviceEnv();
  if (site && *site) setEnvStr(site, ids.data(), env);
}

// The local id counts the neighbours just before index that have the same host, and stops at the
// first other one. Over a, a, b, a, a the ids are 0, 1, 0, 0, 1: a host that comes back later
// starts from 0 again.
void setSLURMEnv(const std::vector<std::string> &hosts, std::vector<std::string> &env, int index) {
  int local = 0;
  for (int k = index; k > 0 && hosts[size_t(k - 1)] == hosts[size_t(index)]; k--) local++;
  setEnvStr("SLURM_PROCID", std::to_string(index).c_str(), env);
  setEnvStr("SLURM_LOCALID", std::to_string(local).c_str(), env);
}

void persistTaskRecord(taskInfo *task) {
  static const char fname[] = "persistTaskRecord";
  FILE *fp = fopen(taskRecordFile.c_str(), "a");
  if (!fp) {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", fname, "fopen", taskRecordFile.c_str());
    return;
  }
  int rc = vnWriteTaskInfo(fp, task, 1);
  // stdio may write its last bytes only in fclose, so a failure there counts as a failed write.
  // The whole file is then removed, with the records of tasks that ended earlier.
  if (fclose(fp) != 0) rc = -1;
  if (rc < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnWriteTaskInfo");
    unlink(taskRecordFile.c_str());
  }
}

void sendTaskResourceUsage(const char *jmHost) {
  static const char fname[] = "sendTaskResourceUsage";
  for (int i = 0; i < num_tasks; i++) {
    taskInfo &t = tInfo_list[i];
    if (!active(t) || t.tid <= 0) continue;
    errno = 0;
    jRusage *ru = vnGetResourceUsage(t.tid);
    if (ru) {
      vnSysLog(LOG_DEBUG, "%s: got rusage for task <%d> of job <%s> from host <%s>", fname, t.tid,
               jobText(t).c_str(), t.execHost);
      // An answer shows that the task is alive, so a record that was TASK_UNKNOWN returns to
      // TASK_RUNNING and loses its old reason.
      t.status = TASK_RUNNING;
      t.statusReason[0] = '\0';
      copyResUsage(&t.taskRusage, ru);
      t.lastUpdateTime = time(nullptr);
      freeJUsage(ru);
      free(ru);
      send2jm(jmHost, &t);
    } else if (errno == EINTR) {
      vnSysLog(LOG_DEBUG, "%s: Getting remote task resource usage was interrupted by signal.",
               fname);
    } else {
      vnSysLog(LOG_WARNING, "%s: failed to get rusage of task <%d> from job <%s>: %s.", fname,
               t.tid, jobText(t).c_str(), vnSysMsg());
      // A task whose server connection is gone will never be heard of again: it fails,
      // so that a dead server does not keep the launcher waiting for ever.
      const tid *entry = tidFindIgnoreConn_(t.tid);
      if (entry && entry->sock < 0) {
        // Set before the reason is built, so that vnSysMsg gives the text for a lost connection.
        // TASK_FAILED is not active, so the wait loop no longer counts this task.
        vnerrno = VNE_LOST;
        t.status = TASK_FAILED;
        t.exitCode = -3;
      } else {
        t.status = TASK_UNKNOWN;
      }
      setReason(t, std::string(vnSysMsg()) + ".");
      send2jm(jmHost, &t);
    }
  }
}

// ---- the calls ----

void send2jm(const char *jmHost, taskInfo *task) {
  // Failures are logged and not returned, so a job manager that cannot be reached does not stop
  // the launch.
  static const char fname[] = "send2jm";
  int size = jmReportLen(*task);
  char *buf = static_cast<char *>(calloc(size_t(size), 1));
  if (!buf) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "calloc");
    return;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, buf, u_int(size), XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = JM_VLAUNCH_TASKINFO;
  if (!xdr_encodeMsg(&xdrs, task, &hdr, xdr_taskInfo, 0, nullptr)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "xdr_taskInfo");
    xdr_destroy(&xdrs);
    free(buf);
    return;
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  if (cmdCallJM_(jmHost, buf, int(xdr_getpos(&xdrs)), &reply, &replyHdr, nullptr) < 0)
    vnSysLog(LOG_ERR, "%s: failed calling JM on %s: %s", fname, jmHost, vnSSysMsg());
  free(reply);
  xdr_destroy(&xdrs);
  free(buf);
}

int vnLaunch(char **hosts, char **argv, int options, char **env) {
  static const char fname[] = "vnLaunch";
  const char *mcpu = getenv("LSB_MCPU_HOSTS");
  if (!mcpu) {
    vnserrno = VNSE_NO_JOBID;
    return -1;
  }
  std::string jmHost = firstWord(mcpu, JM_HOST_MAX);
  if (init_tasks(hosts, argv) < 0) return -1;
  // A caller that has not started the remote execution client gets it started, as it
  // has to be for any task to start; one that has keeps its connections.
  if (res_addr_.sin_port == 0 && vnInitRex(num_tasks, 0) < 0)
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fname, "vnInitRex");
  std::vector<std::string> hostList;
  for (int i = 0; i < num_tasks; i++) hostList.emplace_back(tInfo_list[i].execHost);

  // The handlers go in before the first start because the default action of SIGUSR1 ends the
  // process, and a short task could end while others are still being started. They stay installed
  // after the launch returns.
  Signal_(SIGUSR1, childHandler);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  Signal_(SIGTERM, killHandler);
  Signal_(SIGUSR2, killHandler);
  killRequested = 0;
  pollPause = POLL_PAUSE_SECONDS;

  int rtaskOptions = 0;
  bool container = false;
  if (const char *image = getenv("VN_TASK_DOCKER_IMAGE")) {
    rtaskOptions |= EXE_OPT_CONTAINER;
    container = true;
    vnSysLog(LOG_DEBUG, "This is a container task: %s.", image);
  }
  if (yes(getenv(chEnvPre("VN_USEPTY")))) {
    rtaskOptions |= EXE_OPT_PTY;
    vnSysLog(LOG_DEBUG, "This task creates a pseudo terminal.");
  }
  if (yes(getenv(chEnvPre("VN_SHMODE")))) {
    rtaskOptions |= EXE_OPT_PTY_SHELL;
    vnSysLog(LOG_DEBUG, "This task is a shell task.");
  }
  if (options & VN_LAUNCH_NOWAIT) rtaskOptions |= EXE_OPT_TTY_ASYNC;

  std::vector<std::string> taskEnv;
  for (char **p = env; p && *p; p++) taskEnv.emplace_back(*p);
  int started = 0;
  for (int i = 0; i < num_tasks; i++) {
    taskInfo &t = tInfo_list[i];
    setGPUEnv(t.execHost, taskEnv, container);
    setSLURMEnv(hostList, taskEnv, i);
    std::vector<char *> envp;
    for (std::string &e : taskEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    int tid = vnRtaskEnv(t.execHost, argv, rtaskOptions, envp.data());
    if (tid < 0) {
      vnSysLog(LOG_ERR,
               "%s: Failed to start task <%s> in component <%s> from job <%s> on host <%s>: %s.",
               fname, t.command, t.componentName, jobText(t).c_str(), t.execHost, vnSysMsg());
      t.status = TASK_FAILED;
      setReason(t, std::string("Failed to start task: ") + vnSysMsg() + ".");
      t.exitCode = -2;
      send2jm(jmHost.c_str(), &t);
      // One failed start brings the launch down: the tasks started before it are killed, and the
      // -2 stays in this record for get_rc.
      kill_tasks(SIGKILL);
      break;
    }
    vnSysLog(LOG_DEBUG, "%s: task <%d> in component <%s> from job <%s> started on host <%s>.",
             fname, tid, t.componentName, jobText(t).c_str(), t.execHost);
    t.tid = tid;
    t.startTime = time(nullptr);
    t.status = TASK_RUNNING;
    send2jm(jmHost.c_str(), &t);
    started++;
  }
  // Here the result is a number of tasks, whereas waitLoop returns an exit code; the table stays
  // for launchedTasks_.
  if (options & VN_LAUNCH_NOWAIT) return started;
  return waitLoop(jmHost.c_str());
}

// Hands out the table itself and not a copy, so the pointer is good until free_tasks runs.
int launchedTasks_(taskInfo **tasks) {
  *tasks = tInfo_list;
  return num_tasks;
}

int lsb_launch(char **hosts, char **argv, int options, char **env) {
  return vnLaunch(hosts, argv, options, env);
}

// The list stays the library's: the caller must not free it, and it lasts until the next
// successful call, which replaces it. A failed call leaves *hostlist and the earlier list as they
// were. VN_HOSTS "hosta hosta hostb" with a count of 2 gives hosta, hosta.
int lsb_getalloc(char ***hostlist) {
  const char *hostsVar = getenv(chEnvPre("VN_HOSTS"));
  const char *numVar = getenv(chEnvPre("VN_DJOB_NUMPROC"));
  int n = numVar ? atoi(numVar) : 0;
  if (!hostsVar || n <= 0) {
    vnserrno = VNSE_NO_JOBID;
    return -1;
  }
  std::vector<std::string> words;
  for (const char *p = hostsVar; *p && int(words.size()) < n;) {
    p += strspn(p, " \t");
    size_t len = strcspn(p, " \t");
    if (len) words.emplace_back(p, len);
    p += len;
  }
  // A host list shorter than its announced length gives what it has, not empty slots.
  if (words.empty()) {
    vnserrno = VNSE_NO_JOBID;
    return -1;
  }
  // The extra zeroed slot is the null end of the list, which the loop that frees the earlier list
  // depends on.
  auto **list = static_cast<char **>(calloc(words.size() + 1, sizeof(char *)));
  if (!list) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  for (size_t k = 0; k < words.size(); k++)
    if (!(list[k] = strdup(words[k].c_str()))) {
      for (size_t j = 0; j < k; j++) free(list[j]);
      free(list);
      vnserrno = VNSE_NO_MEM;
      return -1;
    }
  if (allocHosts) {
    for (char **p = allocHosts; *p; p++) free(*p);
    free(allocHosts);
  }
  allocHosts = list;
  *hostlist = list;
  return int(words.size());
}
