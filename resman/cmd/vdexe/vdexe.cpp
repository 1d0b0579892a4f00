// vdexe: looks up one of the user's running jobs, picks one of its containers by rank, and
// becomes the command run in that container through the remote execution server of the
// container's host. The server runs it with "docker exec" as the user, after checking
// that the container belongs to a running job or task of that user; no identity but the
// user's own is ever presented.
#include "vdexe.h"

#include "cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Turns a job id and a container rank into a command running in that container. vdexeMain reads
// the options and checks the job's owner and state, chooseContainer maps the rank to a host and a
// short container id, and runInContainer hands both to vnRexecve with a filtered copy of this
// environment. On success vnRexecve doesn't come back. Each failure prints its message on standard
// error and ends with 255.
extern char **environ;

namespace {

constexpr int MAX_RANK = 10000;
constexpr size_t CONTAINER_ID_LEN = 12;
// A bit in the job's status, tested with a mask, while the task status below is compared as a
// whole value.
constexpr int JOB_RUN = 0x4;
constexpr int TASK_RUNNING_STATUS = 0;

void usage() {
  fprintf(stderr, "Usage: vdexe [-h] [-V] [-t container_rank_id(starting from 1)] jobid command "
                  "[arguments ...]\n");
}

// Takes the text only if all of it is a number: errno catches overflow, end == text catches an
// empty string, and *end catches a tail as in "7x". *out is left alone on failure.
bool decimal(const char *text, long long *out) {
  char *end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

std::string shortId(const char *id) {
  return std::string(id ? id : "").substr(0, CONTAINER_ID_LEN);
}

void raiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// The environment sent with the command: the caller's, naming the container for the
// server's container path, and without the settings that would make it start an image or
// run as root instead.
std::vector<std::string> taskEnvironment(const std::string &container) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++) {
    const char *v = *e;
    // Both prefixes are 15 characters long. The first covers every variable that starts so,
    // including a VN_TASK_DOCKER_CONTAINER of the caller's, which leaves the one added below as
    // the sole entry of that name.
    if (!strncmp(v, "VN_TASK_DOCKER_", 15) || !strncmp(v, "VN_DOCKER_ROOT=", 15)) continue;
    env.emplace_back(v);
  }
  env.push_back("VN_TASK_DOCKER_CONTAINER=" + container);
  return env;
}

} // namespace

// Expects a rank of at least 1 and, for a docker job, a non-null first execution host; vdexeMain
// checks both beforehand. *host and *id are written on success alone, *why on failure alone.
bool chooseContainer(const jobInfoEnt &job, int rank, std::string *host, std::string *id,
                     std::string *why) {
  char text[256];
  if (job.submit.options2 & SUB2_DOCKER) {
    const int n = job.runRusage.ncontainers;
    if (n <= 0 || !job.runRusage.containers) {
      *why = "The job container is not running.\n";
      return false;
    }
    if (rank > n) {
      snprintf(text, sizeof text,
               "There are only %d containers running. Invalid container rank id %d\n", n, rank);
      *why = text;
      return false;
    }
    *host = job.exHosts[0];
    *id = shortId(job.runRusage.containers[rank - 1].id);
    return true;
  }
  // Counts on across tasks instead of starting again for each. With two running tasks of two
  // containers each, rank 3 is the first container of the second task.
  int seen = 0;
  bool anyTask = false;
  for (int t = 0; t < job.numTaskInfo && job.taskInfos; t++) {
    const taskInfo *task = job.taskInfos[t];
    if (!task || task->status != TASK_RUNNING_STATUS) continue;
    anyTask = true;
    const jRusage &ru = task->taskRusage;
    for (int c = 0; c < ru.ncontainers && ru.containers; c++)
      if (++seen == rank) {
        *host = task->execHost ? task->execHost : "";
        *id = shortId(ru.containers[c].id);
        return true;
      }
  }
  // A running task without containers doesn't end here; it gets the message about the rank below.
  if (!anyTask) {
    *why = "The job does not run any container.\n";
    return false;
  }
  snprintf(text, sizeof text, "No running container found for container rank id: %d\n", rank);
  *why = text;
  return false;
}

int runInContainer(const char *cmdName, const std::string &host, const std::string &container,
                   char **command) {
  raiseOpenFileLimit();
  if (vnInitRex(1, 0) < 0) {
    vnPerror("vnInitRex()");
    return 255;
  }
  std::vector<std::string> env = taskEnvironment(container);
  // These pointers lead into the strings of env, which must stay unchanged until the call below.
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The lines after this call are reached only when it has failed.
  vnRexecve(host.c_str(), command, EXE_OPT_PTY_SHELL | EXE_OPT_CONTAINER, envp.data());
  fprintf(stderr, "%s: Remote Execution failed on host %s: %s\n", cmdName,
          termText(host.c_str()).c_str(), vnSysMsg());
  return 255;
}

int vdexeMain(int argc, char **argv) {
  // Makes getopt stop at the first word that isn't an option, so in "vdexe 7 ls -l" the -l stays
  // with ls. It has to be set before the first getopt call.
  setenv("POSIXLY_CORRECT", "y", 1);
  long long rank = 1;
  opterr = 1;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hVt:")) != -1) {
    switch (c) {
    case 'V':
      fprintf(stderr, "TrevaneZEL 10.25.0.260, Jun 28 2026\n\n");
      return 0;
    case 't':
      // The range is checked on the long long, so the later cast to int can't cut the value.
      if (!decimal(optarg, &rank) || rank < 1 || rank > MAX_RANK) {
        fprintf(stderr, "Invalid container rank ID. Container rank ID should be 1 - 10000\n");
        usage();
        return 255;
      }
      break;
    default:
      usage();
      return 255;
    }
  }
  // Comes after the options, so -h and -V work without a configuration.
  if (saysNoConfiguration(argv[0])) return 255;
  long long jobId = 0;
  if (argc - optind < 2 || !decimal(argv[optind], &jobId) || jobId <= 0) {
    usage();
    return 255;
  }
  // argv ends with a null pointer, so its tail already is a complete argument list.
  char **command = argv + optind + 1;

  char user[32];
  if (getUser(user, sizeof user) != 0) {
    fprintf(stderr, "Cannot identify the current user.\n");
    return 255;
  }
  if (vnInit(argv[0]) < 0) {
    vnSPerror("Initialization");
    return 255;
  }
  jobInfoHead *head = vnOpenJobInfoa(jobId, nullptr, nullptr, nullptr, nullptr, 0);
  if (!head || head->numJobs <= 0) {
    fprintf(stderr, "No matching job found.\n");
    return 255;
  }
  jobInfoEnt *job = vnReadJobInfo(nullptr);
  if (!job) {
    vnSPerror("GetJobInfo");
    return 255;
  }
  if (!job->user || strcmp(job->user, user) != 0) {
    fprintf(stderr, "Not job owner.\n");
    return 255;
  }
  // chooseContainer reads the first execution host without a check, so a job without one must stop
  // here.
  if (!(job->status & JOB_RUN) || job->numExHosts <= 0 || !job->exHosts || !job->exHosts[0] ||
      !*job->exHosts[0]) {
    fprintf(stderr, "The job is not running.\n");
    return 255;
  }
  std::string host, container, why;
  if (!chooseContainer(*job, int(rank), &host, &container, &why)) {
    fputs(why.c_str(), stderr);
    return 255;
  }
  // host and container are copies of their own, and the job record isn't used after this point.
  vnCloseJobInfo();

  return runInContainer(argv[0], host, container, command);
}
