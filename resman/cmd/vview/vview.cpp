// vview: finds one job, works out where its output and error files lie and on which host,
// and shows them with /bin/cat or /bin/tail, here when the file is visible on this host,
// else on the execution host through its remote execution server; another user's job is
// shown through vtask acting as the job's owner, which only root and administrators may.
#include "vview.h"

#include "cmd.err.h"
#include "cmd.h"
#include "cmd.jobid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Shows a job's output by turning a process into cat or tail, so the display steps return only
// when something failed. The main function resolves the job, builds the file names from the job
// record or its spool name, and hands each file to a display step that forks unless -f is given.
// That step runs the program here if the path can be seen locally; otherwise it goes to the
// execution host or its proxy, by a route that depends on who owns the job. The site configuration
// is read once per process and shared.
extern char **environ;

namespace {

// Contains the bit of QUERY_ALL as well: 0x21 is 0x20 plus 0x1. Used when no job id is given.
constexpr int QUERY_LATEST = 0x21;
constexpr int QUERY_ALL = 0x1;
constexpr int JOB_EXIT = 0x20;
constexpr int JOB_DONE = 0x40;
// Remote file server start flags of the status probes and of the display.
constexpr int RF_TASK_OPTIONS = 2;
constexpr int DISPLAY_OPTIONS = 2;

// The defaults mean whole file, no size limit and no selection; limits and start lines of zero or
// less count as not given.
struct Params {
  bool follow = false;
  long long sizeLimit = 0;
  int startLine = 0;
  const char *host = nullptr;
  const char *queue = nullptr;
  const char *jobName = nullptr;
};

void usage(const char *cmd) {
  fprintf(stderr,
          "%s: %s [-h] [-V] [-f] [-s size_limit] [-n start_line] [-m host_name |\n"
          "       -q queue_name | -J job_name | jobId",
          "Usage", cmd);
  fprintf(stderr, " | \"jobId[index]\"");
  fprintf(stderr, "]\n");
}

void replaceAll(std::string &text, const std::string &what, const std::string &with) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again and cannot loop forever.
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

std::string orUnderscore(const char *s) {
  return s && *s ? s : "_";
}

// The display command's words, the file last.
std::vector<std::string> displayCommand(const Params &p, const std::string &file) {
  std::vector<std::string> argv;
  if (p.follow)
    argv = {"/bin/tail", "-f"};
  else if (p.startLine <= 0)
    argv = {"/bin/cat"};
  else
    argv = {"/bin/tail", "-n", "+" + std::to_string(p.startLine)};
  argv.push_back(file);
  return argv;
}

// The pointers refer to the strings' own storage, so words must outlive the result and stay
// unchanged until the exec call. The closing null is what exec expects.
std::vector<char *> pointers(std::vector<std::string> &words) {
  std::vector<char *> out;
  for (std::string &w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// The directory of vn.conf, where vn.yaml lies beside it.
std::string confDir() {
  // A variable that is set but empty is passed over, and the library's own setting is asked only
  // when neither gives a directory.
  for (const char *name : {"VN_ENVDIR", "VN_CONFDIR"})
    if (const char *d = getenv(name); d && *d) return d;
  config_param params[] = {{const_cast<char *>("VN_CONFDIR"), nullptr}, {nullptr, nullptr}};
  if (vnReadConfEnv(params, nullptr) == 0 && params[0].paramValue) return params[0].paramValue;
  return "";
}

vornConf *siteConf() {
  // The attempt itself is remembered, so a missing or unreadable file is not tried again and later
  // calls get null at once.
  static bool tried = false;
  static vornConf *conf = nullptr;
  if (!tried) {
    tried = true;
    const std::string dir = confDir();
    if (!dir.empty() && access((dir + "/vn.yaml").c_str(), R_OK) == 0)
      conf = vn_conf(dir.c_str(), 1, nullptr);
  }
  return conf;
}

bool lsfCompatible() {
  vornConf *conf = siteConf();
  // Only the first letter counts, so "yes" and "Y" both enable it; no configuration means no.
  const char *v = conf ? conf->cluster.lsf_compatible : nullptr;
  return v && (v[0] == 'y' || v[0] == 'Y');
}

std::string getProxy(const std::string &hostName) {
  vornConf *conf = siteConf();
  for (int i = 0; conf && i < conf->cluster.hosts_count; i++) {
    const struct host &h = conf->cluster.hosts[i];
    // Without a matching host entry or a non-empty proxy the host name is returned unchanged.
    if (h.name && hostName == h.name && h.proxy && *h.proxy) return h.proxy;
  }
  return hostName;
}

// Whether the file must be read from the temporary copy: asks the host's remote file
// server in a child, which ends with 1 when the file is missing or unreadable there.
bool useTemporaryCopy(const std::string &host, const std::string &file) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // Failing to reach the server ends with 0, the same as a readable file, so the original path
    // is kept. _exit leaves the parent's buffered output alone.
    if (vnInitRex(1, 0) < 0) _exit(0);
    vnRfControl(2, RF_TASK_OPTIONS);
    struct stat st;
    if (vnRstat(host.c_str(), file.c_str(), &st) < 0) {
      // Just these two errors select the copy; any other is printed and the original path stays in
      // use.
      if (vnerrno == VNE_FILE && (errno == ENOENT || errno == EACCES)) _exit(1);
      vnPerror("vnRstat");
    }
    _exit(0);
  }
  int status = 0;
  // If the probe cannot be started or waited for, the original path is used.
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

std::string temporaryCopy(const std::string &file) {
  // For uid 500 and "/home/a/out" this gives "/tmp/.vntmp500//home/a/out"; the double slash does
  // no harm in a path.
  return "/tmp/.vntmp" + std::to_string(getuid()) + "/" + file;
}

// True when the job belongs to the invoking user (or the user cannot be told).
bool ownJob(const jobInfoEnt &job) {
  char me[256];
  if (getUser(me, sizeof me) != 0) return true;
  // A job without an execution user counts as someone else's.
  return job.execUsername && strcmp(me, job.execUsername) == 0;
}

// Picks the path, checks the size, then replaces this process by the remote display program.
// Coming back at all means it was not shown.
void remoteOwnJob(const Params &p, const std::string &host, std::string file) {
  if (useTemporaryCopy(host, file)) file = temporaryCopy(file);
  // The size is read from the path chosen above, so a temporary copy is measured itself. If the
  // size cannot be read, the display is still tried.
  if (p.sizeLimit > 0) {
    if (vnInitRex(1, 0) < 0) {
      vnPerror("vnInitRex");
      return;
    }
    vnRfControl(2, RF_TASK_OPTIONS);
    struct stat st;
    if (vnRstat(host.c_str(), file.c_str(), &st) == 0 && st.st_size > p.sizeLimit) {
      vnPerror("Size limit exceeds");
      return;
    }
    // The session used for the size is closed, since the display opens its own below.
    vnDoneRex();
  }
  if (vnInitRex(1, 0) < 0) {
    vnPerror("vnInitRex");
    return;
  }
  vnRfControl(2, RF_TASK_OPTIONS);
  std::vector<std::string> words = displayCommand(p, file);
  std::vector<char *> argv = pointers(words);
  vnRexecve(host.c_str(), argv.data(), DISPLAY_OPTIONS, environ);
  fprintf(stderr, "%s(%s) failed: %s.\n", "vnRexecv", words[0].c_str(), vnSysMsg());
}

void remoteOtherJob(const Params &p, const std::string &host, const jobInfoEnt &job,
                    const std::string &given) {
  // Acting as the job's owner is for root and the cluster's administrators: the remote
  // execution server trusts the mapping only from them.
  if (getuid() != 0 && amIAdmin() != 1) {
    fprintf(stderr, "Job %s: %s.\n", vnJobId2Str(job.jobId),
            "Not the job's owner: only root and cluster administrators may view it");
    return;
  }
  std::string file = given;
  // A relative name is taken from the owner's home on the execution host, unlike the main
  // function, which uses the job's working directory.
  if (file[0] != '/') file = std::string(job.execHome ? job.execHome : "") + "/" + file;
  // Passed through the environment, which execvp hands on to vtask along with the job's user name
  // in encoded form.
  setenv("VN_TOKEN2", str2hex(encrypt_password(job.execUsername ? job.execUsername : "")), 1);
  if (useTemporaryCopy(host, file)) file = temporaryCopy(given);
  std::vector<std::string> words = displayCommand(p, file);
  // Gives, for example, "vtask -m hosta /bin/tail -f file". vtask stops reading options at the
  // first plain word, so -f stays with tail.
  words.insert(words.begin(), {"vtask", "-m", host});
  std::vector<char *> argv = pointers(words);
  // vtask then starts from the root directory and not from the viewer's own.
  if (chdir("/") < 0) {
    perror("chdir");
    return;
  }
  execvp("vtask", argv.data());
  fprintf(stderr, "%s(%s) failed: %s.\n", "execvp", "vtask", strerror(errno));
}

void remoteOutput(const Params &p, const std::string &execHost, const jobInfoEnt &job,
                  const std::string &file) {
  // Only the target host is swapped for its proxy; the ownership test and the file name are
  // unaffected.
  const std::string host = getProxy(execHost);
  if (ownJob(job))
    remoteOwnJob(p, host, file);
  else
    remoteOtherJob(p, host, job, file);
}

// Shows one file in the calling process; returns only on failure.
void showFile(const Params &p, const std::string &host, const jobInfoEnt &job,
              const std::string &file) {
  struct stat st;
  // A relative name is not tried here, as it would be looked up in the viewer's current directory;
  // it goes to the execution host instead.
  if (file[0] == '/' && stat(file.c_str(), &st) == 0) {
    // A file exactly at the limit is shown: with a limit of 100, 100 bytes pass and 101 do not.
    if (p.sizeLimit > 0 && st.st_size > p.sizeLimit) {
      vnPerror("Size limit exceeds");
      return;
    }
    // Done before the exec, so that cat or tail runs under the real user id even if the command
    // started with another effective one.
    if (setuid(getuid()) < 0) {
      perror("setuid");
      return;
    }
    std::vector<std::string> words = displayCommand(p, file);
    std::vector<char *> argv = pointers(words);
    // The path is absolute, so no search through PATH is needed.
    execv(argv[0], argv.data());
    fprintf(stderr, "%s(%s) failed: %s.\n", "execvp", argv[0], strerror(errno));
    return;
  }
  remoteOutput(p, host, job, file);
}

// Shows one file: with -f in this process (for good), else in a child waited for.
void output(const Params &p, const std::string &host, const jobInfoEnt &job,
            const std::string &file) {
  // Both streams are emptied first: a forked child would print pending text a second time, and an
  // exec would lose it.
  fflush(stdout);
  fflush(stderr);
  // Following never comes back to the caller, so the error file is not reached once an output file
  // has been followed.
  if (p.follow) {
    showFile(p, host, job, file);
    exit(255);
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(255);
  }
  if (pid == 0) {
    showFile(p, host, job, file);
    fflush(stdout);
    fflush(stderr);
    // _exit skips the exit handlers inherited from the parent, which is why the streams are
    // flushed by hand.
    _exit(255);
  }
  int status;
  // An interrupted wait is repeated, so the next heading cannot print before this file is done.
  // The child's status is not passed on.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool parseNumber(const char *text, long long *out) {
  char *end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  // Rejects out of range values, text without digits and trailing characters, so "12x" fails; "-5"
  // is accepted. On failure out is left untouched.
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

// The job, queried as the service or the scheduler answers; null when none came back.
jobInfoEnt *queryJob(bool service, VN_LONG_INT jobId, const Params &p, const char *user,
                     int options) {
  // Both routes give the first matching job only. An id of 0 means none was named, and the service
  // is then sent no id list.
  if (service) {
    VN_LONG_INT ids[1] = {jobId};
    if (!vnJobInfos(jobId > 0 ? 1 : 0, jobId > 0 ? ids : nullptr, p.jobName, user, p.queue, p.host,
                    nullptr, options))
      return nullptr;
    return vnNextJob(nullptr);
  }
  if (vnOpenJobInfo(jobId, p.jobName, user, p.queue, p.host, options) < 0) return nullptr;
  return vnReadJobInfo(nullptr);
}

} // namespace

// Expands the marks in a file name: for element 3 of job 12, "%J.%I.out" becomes "12.3.out". A
// missing group falls back to the user, and a missing application or description becomes "_".
std::string expandFileNameWithJobInfo(const std::string &name, const jobInfoEnt &job) {
  int number = 0, index = 0;
  jobId64To32(job.jobId, &number, &index);
  const std::string user = job.user ? job.user : "";
  const std::string firstHost = job.numExHosts > 0 && job.exHosts ? job.exHosts[0] : "";
  std::string out = name;
  replaceAll(out, "%J", std::to_string(number));
  replaceAll(out, "%I", std::to_string(index));
  replaceAll(out, "%P", job.submit.projectName ? job.submit.projectName : "");
  replaceAll(out, "%U", user);
  replaceAll(out, "%G", job.userGroup && *job.userGroup ? job.userGroup : user);
  replaceAll(out, "%H", firstHost);
  replaceAll(out, "%A", orUnderscore(job.submit.app));
  replaceAll(out, "%D", orUnderscore(job.submit.job_description));
  return out;
}

int vviewMain(int argc, char **argv) {
  const char *cmd = argv[0];
  Params p;
  int selections = 0;
  opterr = 1;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "hVfs:n:m:q:J:")) != -1) {
    long long number = 0;
    switch (c) {
    case 'V':
      printVersion(cmd);
      return 0;
    case 'f':
      p.follow = true;
      break;
    case 's':
      if (!parseNumber(optarg, &number)) {
        usage(cmd);
        return 255;
      }
      p.sizeLimit = number;
      break;
    case 'n':
      // The upper bound keeps the conversion to int below from changing the value.
      if (!parseNumber(optarg, &number) || number > 0x7fffffff) {
        usage(cmd);
        return 255;
      }
      p.startLine = int(number);
      break;
    case 'm':
    case 'q':
    case 'J':
      // Counts each use, so giving the same selection twice is refused too.
      if (++selections > 1) {
        fprintf(stderr, "%s.\n",
                "Command syntax error: more than one of -m , -q, -J or jobId are specified");
        usage(cmd);
        return 255;
      }
      (c == 'm' ? p.host : c == 'q' ? p.queue : p.jobName) = optarg;
      break;
    default:
      usage(cmd);
      return 255;
    }
  }
  // Placed after the options, so usage and version need no configuration.
  if (saysNoConfiguration(cmd)) return 255;
  const bool service = enabledServices() & VN_ENABLED_JOBWATCHD;
  if (vnInit(cmd) < 0) {
    vnSPerror("vnInit");
    return 255;
  }
  // At most one operand, the job id; a surplus word is a usage error.
  if (argc - optind > 1) {
    usage(cmd);
    return 255;
  }
  VN_LONG_INT jobId = 0;
  int options = QUERY_LATEST;
  if (optind < argc) {
    // An id names one job by itself, so it cannot be combined with a selection.
    if (selections > 0) {
      fprintf(stderr, "%s.\n",
              "Command syntax error: more than one of -m , -q, -J or jobId are specified");
      usage(cmd);
      return 255;
    }
    if (getOneJobId(argv[optind], &jobId, 0) != 0) {
      usage(cmd);
      return 255;
    }
    options = QUERY_ALL;
  }

  jobInfoEnt *job = queryJob(service, jobId, p, nullptr, options);
  // The first query leaves the user open as null. A job asked for by id or name is looked up again
  // among all users; a host or queue selection is not widened this way.
  if (!job && (jobId != 0 || p.jobName)) job = queryJob(service, jobId, p, "all", options);
  if (!job) {
    jobInfoErr(jobId, p.jobName, nullptr, p.queue, p.host, options);
    return 255;
  }
  vnCloseJobInfo();
  // The ownership test and the remote route read execUsername, so the submitting user stands in
  // when it is empty.
  if (!job->execUsername || !*job->execUsername) job->execUsername = job->user;
  // The answer can be another id than the one asked for, which is told as a job array error
  // instead of showing some other job's files.
  if (jobId != 0 && job->jobId != jobId) {
    vnserrno = VNSE_JOB_ARRAY;
    vnSPerror(cmd);
    return 255;
  }

  std::string outFile, errFile, host;
  // A finished job's files come from its submission; an unfinished one's are asked for below.
  if (job->status & (JOB_EXIT | JOB_DONE)) {
    auto located = [&](int bit, const char *name) -> std::string {
      // The option bit must be set as well as the name, so a leftover name alone is not used. An
      // empty result means no such file.
      if (!(job->submit.options & bit) || !name || !*name) return "";
      std::string file = name;
      if (file[0] != '/') file = std::string(job->execCwd ? job->execCwd : "") + "/" + file;
      return expandFileNameWithJobInfo(file, *job);
    };
    outFile = located(SUB_OUT_FILE, job->submit.outFile);
    errFile = located(SUB_ERR_FILE, job->submit.errFile);
    if (outFile.empty() && errFile.empty()) {
      fprintf(stderr, "Job %s is finished but no job output file was specified.\n",
              vnJobId2Str(job->jobId));
      return 255;
    }
    host = job->numExHosts > 0 && job->exHosts ? job->exHosts[0] : "";
  } else {
    // The call writes the execution host into this buffer; the zero fill keeps it a valid string
    // even if nothing is written.
    std::vector<char> execHost(8192, '\0');
    int hasErrFile = 0;
    const char *spool = vnPeekJob(job->jobId, execHost.data(), &hasErrFile);
    if (!spool) {
      vnSPerror(("Job " + std::string(vnJobId2Str(job->jobId))).c_str());
      return 255;
    }
    // The spool name is a common stem: "/a/b" gives "/a/b.out", and "/a/b.err" only if the job has
    // a separate error file.
    outFile = std::string(spool) + ".out";
    if (hasErrFile) errFile = std::string(spool) + ".err";
    host = execHost.data();
  }
  // Keeps the part before an '@', so "hosta@x" becomes "hosta". Without one, find gives npos and
  // the whole name stays.
  host = host.substr(0, host.find('@'));

  if (!outFile.empty()) {
    // This heading appears only in compatible mode, while the one for stderr is always printed.
    // output() flushes it before the file's text.
    if (lsfCompatible()) puts("<< output from stdout >>");
    output(p, host, *job, outFile);
  }
  if (!errFile.empty()) {
    puts("<< output from stderr >>");
    output(p, host, *job, errFile);
  }
  return 0;
}
