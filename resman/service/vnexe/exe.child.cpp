// The task process after the fork: its environment, limits, standard streams, home and
// working directory, signals and descriptors, then the execution of its program, directly,
// through a job starter, inside a container or as the remote file server.
#include "vnexe.h"

#include "cmd/execcmd.h"
#include "lib.eexec.h"
#include "lib.initenv.h"
#include "lib.rexec.h"
#include "vorn.hostnames.h"
#include "vorn.node.h"
#include "vorn.process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns a freshly forked process into the user's task. rexecChild completes the client's
// environment, sets limits, puts the socket or terminal on descriptors 0 to 2, finds a working
// directory, resets signals, closes other descriptors and calls execit, which comes back only when
// nothing could be executed. For a container task insDockerContainerHead first puts the container
// tool's command line in front of the task's arguments, or ends the process if a setting is
// refused. vnExecChild is a shorter route that keeps the inherited environment and directory.
// environ must point at the client's list whenever that list has grown, because getenv and the
// executed program read it.
extern char **environ;

namespace {

// The client of a file server task: only its connections are served (none while unknown).
sockaddr_in rfClient{};

// The '=' must follow the name directly, so PATH does not match PATHEXT=x. The result points into
// the entry itself and is not a copy; null means absent, while an empty value gives an empty
// string.
const char *envOf(char **env, const char *name) {
  const size_t n = strlen(name);
  for (char **e = env; e && *e; ++e)
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

// A failure is logged and the start goes on. The call can move cl->env, so a saved copy of the
// list pointer must not be used afterwards.
void setTaskEnv(client *cl, const char *name, const char *value) {
  // The prefix is applied to the system's own names only.
  std::string n = strncmp(name, "VN_", 3) == 0 ? chEnvPre(name) : name;
  if (setCliEnv(cl, n.c_str(), value) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s, %s) failed, %m.", "rexecChild", "setenv", n.c_str(), value);
}

// With linger on, a close waits up to this many seconds for output that is still unsent.
void setLinger(int fd, int seconds) {
  const linger lg{1, seconds};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "rexecChild", "setsockopt");
}

// Clears close-on-exec so that the descriptor survives the execution of the program under the same
// number; -1 stands for a channel that does not exist and is skipped.
void keepOpen(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

// Ignored signals and the blocked mask survive an exec, and the per-client server ignores SIGINT
// and SIGTERM, so without this the task would ignore them too. The range covers the real-time
// signals; the calls for SIGKILL and SIGSTOP simply fail.
void resetSignals() {
  for (int sig = 1; sig <= 64; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void endTask(bool info, int status) {
  if (info) {
    // The client waits on the information socket: a death by signal tells it at once.
    signal(SIGTERM, SIG_DFL);
    // With SIGTERM unblocked the process ends here and the status goes unused.
    kill(getpid(), SIGTERM);
  }
  // Nothing buffered in stdio is written by _exit, so callers flush before they come here.
  _exit(status);
}

// ---- containers ----

// The container settings of the task environment, by exact name.
struct dockerSettings {
  // In these pointers null means not set; they point into the environment list that was read.
  const char *image = nullptr;
  const char *container = nullptr;
  const char *options = nullptr;
  const char *envs = nullptr;
  const char *gpus = nullptr;
  bool root = false;
};

dockerSettings readDockerSettings(char **env) {
  dockerSettings d;
  d.image = envOf(env, "VN_TASK_DOCKER_IMAGE");
  d.container = envOf(env, "VN_TASK_DOCKER_CONTAINER");
  d.options = envOf(env, "VN_TASK_DOCKER_OPTIONS");
  d.envs = envOf(env, "VN_TASK_DOCKER_ENVS");
  // Presence alone counts, whatever the value. It also leaves gpus null, so no GPU options are
  // built in that case.
  d.root = envOf(env, "VN_DOCKER_ROOT") != nullptr;
  if (!d.root) d.gpus = envOf(env, "CUDA_VISIBLE_DEVICES");
  // An empty name counts as unset; otherwise an empty variable would turn an ordinary task into a
  // container task.
  if (d.image && !*d.image) d.image = nullptr;
  if (d.container && !*d.container) d.container = nullptr;
  return d;
}

// Runs of blanks, tabs and newlines separate words, so no empty word is returned, and null gives
// an empty list. Quotes have no meaning here: -e "A=b c" becomes the three words -e, "A=b and c".
std::vector<std::string> words(const char *text) {
  std::vector<std::string> out;
  std::string w;
  for (const char *p = text ? text : ""; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += *p;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

// Options of the container tool that hand the container more than the user has: privilege,
// capabilities, devices, the host's namespaces, another user, the host's files.
const char *const kPrivileged[] = {"--privileged",
                                   "--cap-add",
                                   "--device",
                                   "--device-cgroup-rule",
                                   "--security-opt",
                                   "--pid",
                                   "--ipc",
                                   "--uts",
                                   "--userns",
                                   "--cgroupns",
                                   "--cgroup-parent",
                                   "--user",
                                   "-u",
                                   "--group-add",
                                   "--volume",
                                   "-v",
                                   "--mount",
                                   "--volumes-from",
                                   "--gpus",
                                   "--runtime",
                                   "--sysctl",
                                   "--oom-kill-disable",
                                   "--network=container",
                                   "--net=container"};

// Short options of the tool that take no value: a cluster of them may be followed by one
// that does, the rest of the word being its value.
bool shortFlagAlone(char c) {
  return c == 'i' || c == 't' || c == 'd' || c == 'P' || c == 'q';
}

// The option name a word stands for: "--name" for "--name=value", "-x" for the first short
// option of a cluster that takes a value, empty for a value.
std::vector<std::string> optionNames(const std::string &w) {
  std::vector<std::string> out;
  if (w.size() < 2 || w[0] != '-') return out;
  if (w[1] == '-') {
    const size_t eq = w.find('=');
    // Without '=' the position is npos and substr takes the whole word. "--network=container:x"
    // gives "--network" here and "--network=container" below, and it is the second that the list
    // holds.
    out.push_back(w.substr(0, eq));
    // "--network=container:x" joins another container's namespaces.
    if (eq != std::string::npos && w.compare(eq + 1, 9, "container") == 0)
      out.push_back(w.substr(0, eq) + "=container");
    if (eq != std::string::npos && w.compare(eq + 1, 4, "host") == 0 &&
        w.compare(0, eq, "--network") != 0 && w.compare(0, eq, "--net") != 0)
      out.push_back(w.substr(0, eq));
    return out;
  }
  // "-itv/data:/data" gives -i, -t and -v, then stops, because what follows v is its value. "-it"
  // gives both flags and runs to the end of the word.
  for (size_t i = 1; i < w.size(); ++i) {
    out.push_back(std::string("-") + w[i]);
    if (!shortFlagAlone(w[i])) break;
  }
  return out;
}

// Names are compared whole and with case. An unset parameter splits into no words, so nothing is
// allowed beyond the default rules.
bool allowedBySite(const std::string &name) {
  for (const std::string &a : words(exeParams[VN_DOCKER_ALLOW_OPTIONS_].paramValue))
    if (a == name) return true;
  return false;
}

// The first user option that the site does not allow, or empty.
std::string refusedOption(const std::vector<std::string> &opts) {
  // Returns the word as the user wrote it and not the name found in it, so the message can be
  // matched with the setting.
  for (const std::string &w : opts)
    for (const std::string &name : optionNames(w))
      for (const char *p : kPrivileged)
        if (name == p && !allowedBySite(name)) return w;
  return "";
}

// A name the tool takes as an image or container, never as an option.
bool plainName(const char *s) {
  return s && *s && *s != '-';
}

// The text built from this list is later split at blanks and quotes, so neither may occur in it:
// "0,1" passes, "0 1" does not. The cast is needed because isalnum is undefined for negative char
// values. An empty list passes; the caller tests for that first.
bool gpuListSafe(const char *s) {
  for (; *s; ++s)
    if (!isalnum(static_cast<unsigned char>(*s)) && *s != ',' && *s != '-' && *s != ':')
      return false;
  return true;
}

// The same program serves the inspection and the task's own command, so both ask the same tool.
const char *dockerProgram() {
  const char *p = exeParams[VN_DOCKER_BIN_].paramValue;
  return p && *p ? p : "/usr/bin/docker";
}

// Whether the named container runs a task or job of the user: a running container of this
// system's naming whose first process is the user's.
bool containerOfUser(const char *name, uid_t uid) {
  auto r = zel::cmd::ExecCmd(
      {}, dockerProgram(),
      {"inspect", "--format", "{{.Name}}|{{.State.Running}}|{{.State.Pid}}", name}, std::nullopt,
      zel::cmd::ExecOptions{std::chrono::seconds(20)});
  if (!r.Ok()) return false;
  const std::string out = r.out.substr(0, r.out.find('\n'));
  // If the first bar is missing, the second search also starts at npos and fails; adding 1 would
  // wrap to 0 and search from the start.
  const size_t a = out.find('|'), b = out.find('|', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  // For "/VNTASK.h1.5.7|true|4321" the bars are at 14 and 19: the name is the first 14 characters,
  // the state is "true", and the pid is read from position 20.
  const std::string cname = out.substr(0, a), running = out.substr(a + 1, b - a - 1);
  const int pid = atoi(out.c_str() + b + 1);
  if (running != "true" || pid <= 0) return false;
  // rfind with position 0 tests for a prefix. The tool reports names with a leading slash, which
  // the name given to "run" does not have.
  if (cname.rfind("/VNTASK.", 0) != 0 && cname.rfind("/VNJOB.", 0) != 0) return false;
  uid_t owner;
  unsigned long long start;
  // The owner is taken from the container's first process on this host; if that process cannot be
  // examined, the container counts as not the user's.
  return exeProcIdentity(pid, &owner, &start) == 0 && owner == uid;
}

// By this time descriptor 2 is the task's own error stream, so the reason reaches the user. The
// flush is needed because _exit would discard the text.
[[noreturn]] void refuseContainer(const char *why, const std::string &what) {
  fprintf(stderr, "%s: %s: %s\n", Myhost, why, what.c_str());
  vnSysLog(LOG_ERR, "%s: %s: %s", "insDockerContainerHead", why, what.c_str());
  fflush(stderr);
  _exit(127);
}

} // namespace

// Callers may pass -1 for channels they do not have; descriptors below 3 are dropped from the list
// and never closed. With keep {-1, 9, 5} the ranges closed are 3 to 4, 6 to 8 and 10 upwards.
void exeCloseFrom3(std::vector<int> keep) {
  keep.erase(std::remove_if(keep.begin(), keep.end(), [](int fd) { return fd < 3; }), keep.end());
  // The gaps are taken between neighbours, so an unsorted list would close descriptors that must
  // stay.
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int k : keep) {
    // No gap, no call: for a descriptor equal to from, the range would end before it begins.
    if (unsigned(k) > from) syscall(SYS_close_range, from, unsigned(k) - 1, 0);
    from = unsigned(k) + 1;
  }
  if (syscall(SYS_close_range, from, ~0U, 0) == 0) return;
  // Kernels without the call: one by one up to the open-file limit.
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = from; fd < (max > 0 ? max : 1024); ++fd)
    if (std::find(keep.begin(), keep.end(), int(fd)) == keep.end()) close(int(fd));
}

int exeJobAcct = 0;

bool exeAcctOn() {
  return exeJobAcct || exeLogOn == 1;
}

// This is a substring test: a starter with "pam" anywhere in its path or arguments counts.
bool exeFindPamJobStarter() {
  const char *js = getenv(chEnvPre("VN_JOB_STARTER"));
  return js && strstr(js, "pam");
}

// Maps slots of the request's limits to system resources. A null third column marks a limit that
// the site parameter cannot lift.
void setlimits(vnLimit *limits) {
  static const struct {
    int index;
    int resource;
    const char *unlim;
  } table[] = {{0, RLIMIT_CPU, "cpu"},     {1, RLIMIT_FSIZE, "fsize"}, {2, RLIMIT_DATA, "data"},
               {3, RLIMIT_STACK, "stack"}, {4, RLIMIT_CORE, "core"},   {5, RLIMIT_RSS, nullptr},
               {6, RLIMIT_NOFILE, nullptr}};
  const char *unlim = exeParams[VN_EXE_RLIMIT_UNLIM_].paramValue;
  for (const auto &t : table) {
    struct rlimit rl;
    rlimitDecode_(&limits[t.index], &rl, t.index);
    // Only the hard limit is lifted; the soft one stays as the client sent it, so the task may
    // raise it itself. A parameter "cpu core" lifts those two.
    if (t.unlim && unlim && strstr(unlim, t.unlim)) rl.rlim_max = RLIM_INFINITY;
    // The system rejects a soft limit above the hard one, and then neither would be set.
    if (rl.rlim_cur > rl.rlim_max) rl.rlim_cur = rl.rlim_max;
    if (setrlimit(t.resource, &rl) < 0 && getuid() == 0)
      vnSysLog(LOG_ERR, "%s: limit %d failed: %m: soft %u hard %u", "set_rlimit", t.resource,
               unsigned(rl.rlim_cur), unsigned(rl.rlim_max));
    if (t.index == 0)
      vnSysLog(LOG_DEBUG, "CPU limit, max=%d, min=%d", int(rl.rlim_max), int(rl.rlim_cur));
  }
}

// True means that *newArgv holds a new null-terminated vector, the tool's words followed by copies
// of the task's arguments. False leaves it untouched. Refused settings do not return: they end the
// process.
bool insDockerContainerHead(client *cl, exeBill *bill, char ***newArgv) {
  const dockerSettings d = readDockerSettings(cl->env);
  if (!d.image && !d.container) {
    if (logclass & LC_TRACE)
      vnSysLog(LOG_DEBUG, "%s: This is not a container task.", "insDockerContainerHead");
    return false;
  }
  if (d.image && d.container)
    vnSysLog(LOG_WARNING, "%s: Both image and container are specified for the task. Ignore image.",
             "insDockerContainerHead");
  // Running as root inside the container is for root's own tasks.
  const bool asRoot = d.root && cl->ruid == 0;
  const bool tty = bill->options & (EXE_OPT_PTY | EXE_OPT_PTY_SHELL);
  std::vector<std::string> v{dockerProgram()};
  // These options must come before the container or image name, since the tool takes everything
  // after that name as the command to run. The added groups are split into words for the same
  // vector.
  auto userOpts = [&]() {
    v.push_back("-u");
    v.push_back(std::to_string(cl->ruid) + ":" + std::to_string(cl->gid));
    for (const std::string &w : words(dockerAddGroupString(cl->username, gid_t(cl->gid))))
      v.push_back(w);
  };
  if (d.container) {
    if (!plainName(d.container)) refuseContainer("not a container name", d.container);
    // The inspection runs as root, and the user's id is back before a refusal is reported. For uid
    // 0 the ownership question is not asked.
    const uid_t was = setEUid(0);
    const bool mine = cl->ruid == 0 || containerOfUser(d.container, uid_t(cl->ruid));
    setEUid(was);
    if (!mine) refuseContainer("not a running container of your jobs or tasks", d.container);
    v.push_back("exec");
    v.push_back("-i");
    if (tty) v.push_back("-t");
    if (!asRoot) userOpts();
    v.push_back(d.container);
  } else {
    if (!plainName(d.image)) refuseContainer("not an image name", d.image);
    const std::vector<std::string> opts = words(d.options);
    // Options are judged before the command is built, so a refused one ends the task without the
    // tool having run.
    if (std::string bad = refusedOption(opts); !bad.empty())
      refuseContainer("container option not allowed on this host", bad);
    const std::vector<std::string> envs = words(d.envs);
    // words yields no empty string, so the first character exists.
    for (const std::string &e : envs)
      if (e[0] == '-') refuseContainer("not a variable name", e);
    const char *all = d.options ? d.options : "";
    // A user who publishes ports or names a network gets that one; otherwise the container shares
    // the host's network.
    const bool ownNetwork =
        strstr(all, "-p ") || strstr(all, "--publish ") || strstr(all, "--network=");
    char name[64];
    // The prefix is the one containerOfUser looks for, so a later task can join this container.
    // Names longer than 63 characters are cut.
    snprintf(name, sizeof name, "VNTASK.%s.%d.%d", cl->hostent.h_name ? cl->hostent.h_name : "",
             bill->rppid, bill->rpid);
    // For uid 500, gid 100, client host h1, rppid 5 and rpid 7, without terminal or extras, this
    // gives: run --name=VNTASK.h1.5.7 --network=host --init -i --rm --cpu-shares=1024 -u 500:100,
    // any group options, then the host address variable and the image.
    v.push_back("run");
    v.push_back(std::string("--name=") + name);
    if (!ownNetwork) v.push_back("--network=host");
    v.push_back("--init");
    v.push_back("-i");
    v.push_back("--rm");
    if (tty) v.push_back("-t");
    v.push_back("--cpu-shares=1024");
    if (!asRoot) userOpts();
    for (const std::string &e : envs) {
      v.push_back("-e");
      v.push_back(e);
    }
    char *ip = myhostip();
    setCliEnv(cl, chEnvPre("VN_HOSTIP"), ip ? ip : "");
    if (const passwd *pw = getpwuid(uid_t(cl->ruid)); pw && pw->pw_dir)
      setCliEnv(cl, "HOME", pw->pw_dir);
    // The list may have moved as it grew.
    environ = cl->env;
    // Given a name without a value, the tool copies the variable from its own environment, which
    // is why it was set and environ renewed first.
    v.push_back("-e");
    v.push_back(chEnvPre("VN_HOSTIP"));
    if (d.gpus && *d.gpus) {
      if (!gpuListSafe(d.gpus)) refuseContainer("not a GPU list", d.gpus);
      char gpu[4096] = "";
      dockerGPUparams(gpu, sizeof gpu, d.gpus);
      // The tool wants the device list quoted inside the option's value only.
      for (int q = 0, i = 0; gpu[i] && q < 2; ++i)
        if (gpu[i] == '\'') gpu[i] = ' ', ++q;
      for (const std::string &w : words(gpu)) v.push_back(w);
    }
    for (const std::string &o : opts) v.push_back(o);
    v.push_back(d.image);
  }
  std::string line;
  for (const std::string &w : v) line += w + " ";
  vnSysLog(LOG_INFO, "%s: docker command: %s", "insDockerContainerHead", line.c_str());
  int n = 0;
  while (bill->argv && bill->argv[n]) ++n;
  // The extra slot stays zero from calloc and ends the vector.
  char **out = static_cast<char **>(calloc(v.size() + size_t(n) + 1, sizeof(char *)));
  if (!out) return false;
  size_t k = 0;
  for (const std::string &w : v) out[k++] = strdup(w.c_str());
  for (int i = 0; i < n; ++i) out[k++] = strdup(bill->argv[i]);
  if (logclass & LC_EXEC) {
    vnSysLog(LOG_DEBUG1, "%s: Complete docker command:", "insDockerContainerHead");
    for (size_t i = 0; i < k; ++i) vnSysLog(LOG_DEBUG1, "%s: %s", "insDockerContainerHead", out[i]);
  }
  *newArgv = out;
  return true;
}

// Comes back only if the program could not be started; the reason is then on standard error and
// the caller must end the process. With loseRoot the current effective user becomes the real and
// saved one as well.
void execit(char **argv, const char *jobStarter, int pid, int stdio, int ls, bool loseRoot) {
  (void)pid;
  (void)stdio;
  if (loseRoot) {
    const uid_t u = geteuid();
    // Becoming root first lets setuid replace the real, effective and saved ids together; a saved
    // id of 0 would let the task return to root. If any step fails the process ends instead of
    // running the program.
    if (!debug && u != 0 && (setreuid(0, 0) < 0 || setuid(u) < 0 || getuid() != u)) {
      perror("setuid");
      _exit(255);
    }
  }
  // This name is not a program: the file server runs inside this process on the descriptor ls, and
  // no exec follows.
  if (strcmp(argv[0], "_rf_Server_") == 0) {
    rfServ_(ls, &rfClient);
    fflush(stderr);
    _exit(127);
  }
  if (debug >= 3)
    for (int i = 0; argv[i]; ++i) printf("uargv[%d] = <%s>\n", i, argv[i]);
  if (jobStarter && *jobStarter) {
    if (debug >= 2) printf("jobStarter=<%s>\n", jobStarter);
    if (getenv("LSMAKE_SERVER_ID")) {
      int n = 0;
      while (argv[n]) ++n;
      // Two more slots than arguments: the starter in front and the null at the end.
      char **v = static_cast<char **>(calloc(size_t(n) + 2, sizeof(char *)));
      if (!v) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "execit", "malloc");
        fprintf(stderr, "Not enough memory, job not executed\n");
        return;
      }
      v[0] = const_cast<char *>(jobStarter);
      for (int i = 0; i < n; ++i) v[i + 1] = argv[i];
      execvp(jobStarter, v);
      perror(jobStarter);
      free(v);
    } else {
      // The shell parses the joined line, so the starter may carry arguments of its own. Blanks
      // inside a task argument separate words there, unlike in the branch above.
      std::string line = jobStarter;
      for (int i = 0; argv[i]; ++i) line += std::string(" ") + argv[i];
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
      perror("/bin/sh");
    }
  } else {
    execvp(argv[0], argv);
    perror(argv[0]);
  }
  // The callers leave through _exit, which would lose these messages.
  fflush(stderr);
  fflush(stdout);
}

// Expects the effective user to be the client's already, with root still reachable through setEUid
// for the limits and the container tool. Does not return.
void rexecChild(client *cl, exeBill *bill, bool server, int ls, taskEnds *ends, int ttSock,
                int pid) {
  const bool pty = bill->options & EXE_OPT_PTY;
  const bool info = ends->info[1] >= 0;
  setTaskEnv(cl, "VN_FROM_HOST", cl->hostent.h_name ? cl->hostent.h_name : "");
  // The variables carry descriptor numbers, so these descriptors must keep their numbers and stay
  // open across the exec; keepOpen and the keep list below see to that.
  if (server) setTaskEnv(cl, "VN_APP_SERVSOCK", std::to_string(cl->client_sock).c_str());
  setTaskEnv(cl, "VN_JOBPID", std::to_string(pid).c_str());
  setTaskEnv(cl, "LS_EXEC_T", "START");
  setTaskEnv(cl, "VN_PM_TASKID", std::to_string(bill->rpid).c_str());
  setTaskEnv(cl, "LSF_PM_TASKID", std::to_string(bill->rpid).c_str());
  if (info) setTaskEnv(cl, "VN_PM_SOCKFD", std::to_string(ends->info[1]).c_str());
  setTaskEnv(cl, "VN_SUBCWD", (bill->options & EXE_OPT_CONNDIR) ? cl->clntdir : bill->cwd);
  if (const char *bindir = exeParams[VN_BINDIR_].paramValue) {
    const char *path = envOf(cl->env, "PATH");
    // With bindir /opt/v/bin, a PATH of /bin becomes /opt/v/bin:/bin, while one that already
    // starts with it is left alone, so nested tasks do not lengthen it each time.
    const size_t n = strlen(bindir);
    if (!path)
      setTaskEnv(cl, "PATH", bindir);
    else if (strncmp(path, bindir, n) != 0)
      setTaskEnv(cl, "PATH", (std::string(bindir) + ":" + path).c_str());
    setTaskEnv(cl, "VN_BINDIR", bindir);
    setTaskEnv(cl, "LSF_BINDIR", bindir);
  }
  if (const char *sd = exeParams[VN_SERVERDIR_].paramValue) setTaskEnv(cl, "VN_SERVERDIR", sd);
  if (const char *lib = exeParams[VN_LIBDIR_].paramValue) {
    setTaskEnv(cl, "VN_LIBDIR", lib);
    setTaskEnv(cl, "XLSF_UIDDIR", (std::string(lib) + "/uid").c_str());
  }
  // Must follow the settings above, since each may move the list.
  environ = cl->env;

  // Raising a hard limit needs root; the client's id is back before files and directories are
  // touched.
  const uid_t was = setEUid(0);
  setlimits(bill->vnLimits);
  setEUid(was);
  umask(mode_t(bill->filemask));

  const int io = pty ? ends->slave : ends->io[1];
  if (!pty) setLinger(io, 120);
  if (ends->err[1] >= 0 && !pty) setLinger(ends->err[1], 120);
  dup2(io, 0);
  dup2(io, 1);
  // Without a separate error channel, errors share the output's.
  dup2(ends->err[1] >= 0 ? ends->err[1] : io, 2);
  // After the copies the original is surplus, unless it is itself one of the three standard
  // descriptors.
  if (io > 2) close(io);
  if (ends->err[1] > 2) close(ends->err[1]);

  const char *home = envOf(cl->env, "HOME");
  const passwd *pw = home ? nullptr : getpwuid(uid_t(cl->ruid));
  if (!home && !pw && debug != 2)
    vnSysLog(LOG_DEBUG, "%s: getpwnam failed for user %s", "rexecChild", cl->username);
  if (!home && pw) home = pw->pw_dir;
  // Copied because the pointer leads into the environment or into the password lookup's static
  // storage.
  const std::string homeDir = home ? home : "";
  if (!homeDir.empty()) {
    vnSysLog(LOG_DEBUG, "%s: Execution homedir is %s", "rexecChild", homeDir.c_str());
    if (mychdir_(homeDir.c_str(), &cl->hostent) < 0)
      vnSysLog(LOG_DEBUG, "%s: Couldn't change to %s", "rexecChild", homeDir.c_str());
  }
  std::string dir = (bill->options & EXE_OPT_CONNDIR) ? cl->clntdir : bill->cwd;
  // A directory under home is made relative to it: with home /home/a, the prefix "/home/a/" has 8
  // characters and /home/a/src becomes "src", resolved from the home just entered. The slash keeps
  // /home/ab from matching.
  if (!(bill->options & EXE_OPT_CONNDIR) && !homeDir.empty() &&
      dir.compare(0, homeDir.size() + 1, homeDir + "/") == 0 && dir.size() > homeDir.size() + 1)
    dir = dir.substr(homeDir.size() + 1);
  if (debug != 2)
    vnSysLog(LOG_DEBUG, "%s: Execution relative cwd is %s", "rexecChild", dir.c_str());
  const char *tmp = vnTmpDir_ ? vnTmpDir_ : "/tmp";
  // A per-client server falls back to home and then to the temporary directory; with windir or a
  // job starter set, the temporary directory is tried at once; otherwise the task ends with 127.
  if (mychdir_(dir.c_str(), &cl->hostent) < 0) {
    if (server) {
      if (homeDir.empty()) {
        fprintf(stderr, "$HOME not defined, trying /tmp\n");
        if (chdir(tmp) < 0) {
        }
      } else if (chdir(homeDir.c_str()) < 0) {
        fprintf(stderr, "%s: %s(%s) failed, %s. Trying to run in /tmp\n", "rexecChild", "chdir",
                homeDir.c_str(), strerror(errno));
        if (chdir(tmp) < 0) {
        }
      }
    } else if (envOf(cl->env, "windir") || getenv(chEnvPre("VN_JOB_STARTER"))) {
      if (chdir(tmp) < 0) {
      }
    } else {
      fprintf(stderr, "%s: %s: %s(%s) failed. %s\n", Myhost, "rexecChild", "chdir", dir.c_str(),
              strerror(errno));
      fflush(stderr);
      endTask(info, 127);
    }
  }
  // The peer must be read while the client's socket is still open, since exeCloseFrom3 closes it
  // when there is no per-client server.
  if (strcmp(bill->argv[0], "_rf_Server_") == 0) {
    socklen_t len = sizeof rfClient;
    if (getpeername(cl->client_sock, reinterpret_cast<sockaddr *>(&rfClient), &len) < 0)
      rfClient = {};
  }
  // The task is the user's: it holds nothing that opens the root's control socket.
  exeForgetCtrlToken();
  resetSignals();
  keepOpen(ends->info[1]);
  if (server) keepOpen(cl->client_sock);
  keepOpen(ls);
  // Absent descriptors are -1 and drop out of the list. ttSock is kept open here, but its
  // close-on-exec flag is left as it was.
  exeCloseFrom3({server ? cl->client_sock : -1, ls, ttSock, ends->info[1]});
  vnCloseLog();

  char **argv = bill->argv;
  bool keepRoot = false;
  if (bill->options & EXE_OPT_CONTAINER) {
    char **wrapped = nullptr;
    if (insDockerContainerHead(cl, bill, &wrapped)) {
      argv = wrapped;
      // The container tool itself runs as root, so execit must not drop the id; the user's rights
      // inside come from the -u option.
      setEUid(0);
      keepRoot = true;
    }
  }
  execit(argv, getenv(chEnvPre("VN_JOB_STARTER")), pid, 0, ls, !keepRoot);
  endTask(info, 127);
}

// Does not return. Unlike rexecChild it leaves limits, directory and the existing environment
// alone.
void vnExecChild(exeBill *bill, taskEnds *ends, int pid) {
  const bool pty = bill->options & EXE_OPT_PTY;
  const int io = pty ? ends->slave : ends->io[1];
  if (!pty) {
    for (int fd : {io, ends->err[1], ends->info[1]}) {
      const linger lg{1, 60};
      if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
        vnSysLog(LOG_ERR, "%s: setsockopt on socket=<%d> option SO_LINGER failed: %m",
                 "vnExecChild", fd);
    }
  }
  // Without JM_FLAG_STDIN input comes from the channel; output and errors move there only with
  // JM_FLAG_TERM, and otherwise stay as inherited.
  if (!(jmFlags & JM_FLAG_STDIN)) dup2(io, 0);
  if (jmFlags & JM_FLAG_TERM) {
    dup2(io, 1);
    dup2(ends->err[1] >= 0 ? ends->err[1] : io, 2);
  }
  resetSignals();
  // Must come after resetSignals, which would undo it. An ignored signal stays ignored across the
  // exec.
  signal(SIGHUP, SIG_IGN);
  keepOpen(ends->info[1]);
  exeCloseFrom3({ends->info[1]});
  vnCloseLog();
  if (exeJobAcctFile[0] && setenv(chEnvPre("VN_ACCT_FILE"), exeJobAcctFile, 1) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "vnExecChild", "putenv", "VN_ACCT_FILE");
  if (ends->info[1] >= 0 &&
      setenv(chEnvPre("VN_PM_SOCKFD"), std::to_string(ends->info[1]).c_str(), 1) < 0)
    vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "vnExecChild", "putenv", "VN_PM_SOCKFD");
  // No job starter and no listening descriptor are passed, and the id is dropped for good only
  // with a terminal.
  execit(bill->argv, nullptr, pid, io, -1, pty);
  _exit(127);
}
