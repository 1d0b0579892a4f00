// vtask: chooses hosts (a placement for a requirement, a list, a file, or every server
// host), then with one host becomes the remote command attached to the terminal, and with
// several starts one remote task per host and waits until every one has ended.
#include "vtask.h"

#include "cmd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns the command line into a list of hosts, then into running tasks. One host makes this
// process the remote command, so control comes back only on failure. Several hosts get a slot
// each, which the start loop fills with a task id and the wait loop closes by matching that id.
// The SIGUSR1 handler must be in place before tasks start, since the wait loop sleeps between
// polls and relies on that signal to end the sleep early.
extern char **environ;

namespace {

// States of a task slot.
enum { SLOT_NEW = -1, SLOT_RUNNING = 0, SLOT_ENDED = 2, SLOT_DONE = 4, SLOT_FAILED = 8 };
// Upper bound on one sleep between polls; without a signal, a task's end is noticed after at most
// about this long.
constexpr int POLL_PAUSE_SECONDS = 5;

struct lsrunParams {
  std::vector<std::string> hlist; // -m or -u
  char **cmd = nullptr;
  const char *resReq = nullptr;
  bool hosts = false; // the hosts came from -m
  bool verbose = false;
  bool parallel = false;
  bool pty = false;
  bool shell = false;
};

// The tid stays -1 until a start succeeds, so a slot that failed to start cannot match an id
// returned by the wait.
struct lsTaskInfo {
  int tid = -1;
  std::string execHost;
  int status = SLOT_NEW;
};

void usage() {
  fprintf(stderr, "Usage: vtask [-h] [-V] [-P] [-S] [-v] [-p] [-R \"res_req\"] [-u host_file | -m "
                  "hosts...|all] command [arguments ...]\n");
}

// Empty on purpose: SIGUSR1 would kill the process by default, while a caught signal merely
// interrupts the sleep.
void wakeUp(int) {}

// A failed library start ends the whole process with 255, but a failed host query returns an empty
// list, which the caller reports as no qualified host.
std::vector<std::string> getallhosts() {
  std::vector<std::string> out;
  if (vnInitDebug("vtask") < 0) {
    vnPerror("vnInitDebug");
    exit(255);
  }
  int n = 0;
  hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  if (!hosts) {
    vnPerror("vnGetHostInfo");
    return out;
  }
  for (int i = 0; i < n; i++) {
    // Hosts that are not servers are dropped silently; a server host without processors is dropped
    // with a message.
    if (!(hosts[i].isServer & HOST_IS_SERVER)) continue;
    if (hosts[i].maxCpus <= 0) {
      fprintf(stderr, "Host <%s> not available. Skipped\n", termText(hosts[i].hostName).c_str());
      continue;
    }
    out.emplace_back(hosts[i].hostName);
  }
  return out;
}

std::vector<std::string> gethostsbylist(const char *list) {
  std::vector<std::string> out;
  int n = 0;
  char **names = expandCompactHost(list, &n);
  // The test on names keeps a null result from being indexed; it then counts as an empty list.
  for (int i = 0; names && i < n; i++) out.emplace_back(names[i]);
  if (out.empty()) fprintf(stderr, "%s: Not enough host(s) currently eligible\n", "gethostsbylist");
  return out;
}

// One host a line, in file order; blank lines name no host.
std::vector<std::string> getHostsFromFile(const char *path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> gethostsbyresreq(const lsrunParams &p) {
  std::vector<std::string> out;
  // A count of 0 asks for as many hosts as possible, 1 for a single host; the call writes back how
  // many names it returned.
  int n = p.parallel ? 0 : 1;
  char **names = vnReqPlacement(p.resReq, &n, 0, nullptr);
  if (!names) {
    vnPerror("vnReqPlacement()");
    return out;
  }
  for (int i = 0; i < n; i++) out.emplace_back(names[i]);
  return out;
}

void raiseOpenFileLimit() {
  struct rlimit rl;
  // The soft limit is raised to the hard one, which needs no privilege. A failure is ignored and
  // the old limit stays.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// The end of a task as its slot records it and as the verbose line tells it.
std::string endText(int status, int *slotStatus, bool *finished) {
  char text[256];
  *finished = WIFEXITED(status);
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) {
      *slotStatus = SLOT_DONE;
      return "Successfully completed.";
    }
    *slotStatus = SLOT_ENDED;
    // A wait status of 768 is 3 * 256, so it reads as "Exited with exit code: 3."; the slot is
    // marked ended, as it is after a signal.
    snprintf(text, sizeof text, "Exited with exit code: %d.", WEXITSTATUS(status));
    return text;
  }
  *slotStatus = SLOT_ENDED;
  // The status travels with the portable signal numbering.
  const char *what = strsignal(sig_decode(WTERMSIG(status)));
  std::string out = std::string(what ? what : "Unknown signal") + ".";
  if (WCOREDUMP(status)) out += " Core dumped.";
  return out;
}

bool anyRunning(const std::vector<lsTaskInfo> &tasks) {
  for (const lsTaskInfo &t : tasks)
    if (t.status == SLOT_RUNNING) return true;
  return false;
}

void pauseUntilWoken() {
  timespec ts{POLL_PAUSE_SECONDS, 0};
  nanosleep(&ts, nullptr); // SIGUSR1 ends it early
}

// Loops until no slot is running, so slots that failed to start are not waited for. The result is
// 0 whatever the tasks' own exit codes were.
int waitForTasks(const char *cmdName, const lsrunParams &p, std::vector<lsTaskInfo> &tasks) {
  int running = 0;
  for (const lsTaskInfo &t : tasks) running += t.status == SLOT_RUNNING;
  if (p.verbose) printf("Going to vnRwait() for %d tasks\n", running);
  while (anyRunning(tasks)) {
    fflush(stdout);
    int status = 0;
    struct rusage ru {};
    // Cleared first so that an EINTR seen after the call comes from this call and not from an
    // earlier one.
    errno = 0;
    int tid = vnRwait(&status, REXW_NOBLOCK, &ru);
    if (tid < 0) {
      const bool interrupted = errno == EINTR;
      // A timeout or an interrupted call is retried; another error gives up the wait although
      // tasks may still run.
      if (vnerrno != VNE_TIMEOUT && !interrupted) {
        vnPerror("vnRwait()");
        return 0;
      }
      if (p.verbose) puts(interrupted ? "vnRwait() interrupted by signal" : "vnRwait() time out");
      continue;
    }
    // Zero means no task has ended yet, so the loop sleeps instead of spinning on the non-blocking
    // call.
    if (tid == 0) {
      pauseUntilWoken();
      continue;
    }
    lsTaskInfo *slot = nullptr;
    for (lsTaskInfo &t : tasks)
      if (t.tid == tid) slot = &t;
    // An unknown id is reported and skipped; no slot changes, so the wait goes on.
    if (!slot) {
      fprintf(stderr, "%s: failed to locate task <%d>\n", cmdName, tid);
      continue;
    }
    bool finished = false;
    std::string text = endText(status, &slot->status, &finished);
    if (p.verbose)
      printf("Task <%d> from host <%s> has been %s: %s\n", tid,
             termText(slot->execHost.c_str()).c_str(), finished ? "finished" : "terminated",
             text.c_str());
  }
  return 0;
}

int startTasks(const char *cmdName, const lsrunParams &p, int options,
               std::vector<lsTaskInfo> &tasks) {
  // Each start may set variables, moving environ's array; its strings stay put.
  std::vector<char *> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
  // The copied array needs its own null end, as environ's was not copied by the loop.
  env.push_back(nullptr);
  for (lsTaskInfo &t : tasks) {
    int tid = vnRtaskEnv(t.execHost.c_str(), p.cmd, options, env.data());
    if (tid < 0) {
      fprintf(stderr, "%s: vnRtaskEnv() failed on host %s: %s\n", cmdName,
              termText(t.execHost.c_str()).c_str(), vnSysMsg());
      // One failed start does not stop the others, and the failed slot is left out of the wait.
      t.status = SLOT_FAILED;
      continue;
    }
    t.tid = tid;
    t.status = SLOT_RUNNING;
    if (p.verbose)
      printf("Task <%d> on host <%s> started\n", tid, termText(t.execHost.c_str()).c_str());
    // One task of load is reported for hosts chosen with -m; those from a file or a placement skip
    // this.
    if (p.hosts) {
      placeInfo place{};
      snprintf(place.hostName, sizeof place.hostName, "%s", t.execHost.c_str());
      place.numtask = 1;
      vnAdjustLoad(p.resReq, &place, 1);
    }
  }
  return waitForTasks(cmdName, p, tasks);
}

} // namespace

int vtaskMain(int argc, char **argv) {
  // Makes getopt stop at the first word that is no option, so in "vtask -m hosta ls -l" the -l
  // stays with ls.
  setenv("POSIXLY_CORRECT", "y", 1);
  lsrunParams p;
  const char *hostArg = nullptr, *fileArg = nullptr;
  opterr = 1;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hVPSvpR:m:u:")) != -1) {
    switch (c) {
    case 'V':
      printVersion(argv[0]);
      return 0;
    case 'P':
      p.pty = true;
      break;
    case 'S':
      p.shell = true;
      break;
    case 'v':
      p.verbose = true;
      break;
    case 'p':
      p.parallel = true;
      break;
    case 'R':
      p.resReq = optarg;
      break;
    case 'm':
      // Whichever of -m and -u comes first wins and the other is ignored; repeating the same
      // option keeps its last value.
      if (!fileArg) hostArg = optarg;
      break;
    case 'u':
      if (!hostArg) fileArg = optarg;
      break;
    default:
      usage();
      return 255;
    }
  }
  // Comes after the option loop, so -h and -V answer without any configuration.
  if (saysNoConfiguration(argv[0])) return 255;
  if (optind >= argc) {
    usage();
    return 255;
  }
  // Points into argv, whose closing null also ends the command's words.
  p.cmd = argv + optind;

  struct sigaction sa {};
  sa.sa_handler = wakeUp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);

  if (hostArg && strcmp(hostArg, "all") == 0) {
    p.hlist = getallhosts();
    p.hosts = true;
  } else if (hostArg) {
    p.hlist = gethostsbylist(hostArg);
    p.hosts = true;
  } else if (fileArg) {
    p.hlist = getHostsFromFile(fileArg);
  } else {
    p.hlist = gethostsbyresreq(p);
  }
  if (p.hlist.empty()) {
    fprintf(stderr, "No host is qualified to run the task.\n");
    return 255;
  }

  raiseOpenFileLimit();
  if (vnInitRex(1, 0) < 0) {
    vnPerror("vnInitRex()");
    return 255;
  }
  int options = (p.pty ? EXE_OPT_PTY : 0) | (p.shell ? EXE_OPT_PTY_SHELL : 0);
  std::vector<lsTaskInfo> tasks(p.hlist.size());
  for (size_t i = 0; i < tasks.size(); i++) tasks[i].execHost = p.hlist[i];
  if (tasks.size() == 1) {
    // Returns only when the remote command could not be started, so the lines below are the
    // failure path.
    vnRexecve(tasks[0].execHost.c_str(), p.cmd, options, environ);
    fprintf(stderr, "%s: Remote Execution failed on host %s: %s\n", argv[0],
            termText(tasks[0].execHost.c_str()).c_str(), vnSysMsg());
    return 255;
  }
  return startTasks(argv[0], p, options, tasks);
}
