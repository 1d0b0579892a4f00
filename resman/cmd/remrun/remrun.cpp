// remrun: runs one command as a task on each of a list of hosts from inside a running
// batch job, through the batch library's parallel task launcher, and exits with the
// tasks' combined return code. Only hosts the scheduler allocated to the job are taken.
#include "remrun.h"

#include "cmd.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Run {
  const char *cmd = "remrun";
  int argc = 0;
  char **argv = nullptr;
  int verbose = 0;
  bool zGiven = false, uGiven = false;
  bool haveHosts = false;
  std::vector<std::string> hosts;
};

// The echoed command line and the usage line, for every usage error.
int usageError(const Run &r) {
  std::string line;
  for (int i = 0; i < r.argc; i++) line += (i ? " " : "") + std::string(r.argv[i]);
  fprintf(stderr, "Command executed: \"%s\"\n", line.c_str());
  fprintf(stderr,
          "Usage: %s [-h | -V] [-n] [-u host_file | -z host_name ... | host_name] command "
          "[argument ... ]\n",
          r.cmd);
  return 255;
}

void usageLine(const char *cmd) {
  fprintf(stderr,
          "Usage: %s [-h | -V] [-n] [-u host_file | -z host_name ... | host_name] command "
          "[argument ... ]\n",
          cmd);
}

// The word as the one host when it resolves as a host name.
bool getHostsFromArg(Run &r, const char *word) {
  if (!vnResolveHost(word)) {
    vnSysLog(LOG_ERR, "%s: gethostbyname(%s) failed: %s", "getHostsFromArg", word,
             hstrerror(HOST_NOT_FOUND));
    return false;
  }
  r.hosts = {word};
  r.haveHosts = true;
  return true;
}

std::vector<std::string> blankSeparated(const char *text) {
  std::vector<std::string> out;
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// One host a line, in file order; blank lines name no host.
std::vector<std::string> hostsOfFile(const char *path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool isShellWord(const char *w) {
  return strcmp(w, "-no-shell") == 0 || strcmp(w, "-use-login-shell") == 0;
}

// Reads the options from argv[first]; the index of the first word after them, or -1 when
// the run ends here with *status.
int readOptions(Run &r, int first, int *status) {
  opterr = 0;
  optind = first;
  for (;;) {
    // The Slurm-style words end the options and are left for the command's builder.
    if (optind < r.argc && isShellWord(r.argv[optind])) return optind;
    int c = getopt(r.argc, r.argv, "+hVvnz:u:x:l:");
    if (c == -1) return optind;
    switch (c) {
    case 'h':
      usageLine(r.cmd);
      *status = 0;
      return -1;
    case 'V':
      printVersion(r.cmd);
      *status = 0;
      return -1;
    case 'v':
      r.verbose++;
      break;
    case 'n':
    case 'x':
    case 'l':
      break;
    case 'z':
      if (!r.uGiven) {
        r.hosts = blankSeparated(optarg);
        r.haveHosts = true;
      }
      r.zGiven = true;
      break;
    case 'u':
      if (!r.zGiven) {
        r.hosts = hostsOfFile(optarg);
        r.haveHosts = true;
      }
      r.uGiven = true;
      break;
    default:
      *status = usageError(r);
      return -1;
    }
  }
}

// A name written as an IPv4 address becomes the host's official name, when one is found.
void officialNames(std::vector<std::string> &hosts) {
  for (std::string &h : hosts) {
    in_addr a{};
    if (h.empty() || !isdigit(static_cast<unsigned char>(h[0])) ||
        inet_pton(AF_INET, h.c_str(), &a) != 1)
      continue;
    const uint32_t word = ntohl(a.s_addr);
    if ((word >> 24) == 0 || (word & 0xff) == 0) continue;
    if (hostent *hp = vnResolveHost(h.c_str()); hp && hp->h_name) h = hp->h_name;
  }
}

// Every host must be one of the job's: a host word of LSB_MCPU_HOSTS ("host count ...")
// naming the same host, never a name that merely contains it.
bool hostListOk(std::vector<std::string> &hosts) {
  officialNames(hosts);
  const char *mcpu = getenv("LSB_MCPU_HOSTS");
  if (!mcpu) return false;
  std::vector<std::string> words = blankSeparated(mcpu);
  for (const std::string &h : hosts) {
    bool allocated = false;
    for (size_t i = 0; i < words.size() && !allocated; i += 2)
      allocated = vnEqualHost(h.c_str(), words[i].c_str());
    if (!allocated) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) out += (i ? " " : "") + words[i];
  return out;
}

// A word without its leading blanks and double quotes and one trailing double quote.
std::string unquoted(const char *word) {
  std::string w = word;
  size_t start = w.find_first_not_of(" \"");
  w = start == std::string::npos ? "" : w.substr(start);
  if (!w.empty() && w.back() == '"') w.pop_back();
  return w;
}

void printList(const char *what, const std::vector<std::string> &items) {
  std::string text = std::string(what) + "(s): ";
  for (const std::string &i : items) text += i + " ";
  vnSysLog(LOG_DEBUG, "%s: %s list: %s", "printList", what, text.c_str());
}

std::vector<std::string> buildCmd(const Run &r, int first) {
  std::vector<std::string> words;
  for (int i = first; i < r.argc; i++) words.emplace_back(r.argv[i]);
  if (!words.empty() && isShellWord(words[0].c_str())) words.erase(words.begin());
  if (words.empty()) return {};
  std::vector<std::string> cmd;
  if (const char *image = getenv("VN_SINGULARITY_IMAGE")) {
    std::string text = "singularity exec ";
    if (const char *opts = getenv("VN_SINGULARITY_OPTIONS")) text += std::string(opts) + " ";
    text += std::string(image) + " /bin/sh -c '" + joined(words) + "'";
    cmd = {"/bin/sh", "-c", text};
  } else if (words[0].find(';') != std::string::npos) {
    cmd = {"/bin/sh", "-c", joined(words)};
  } else {
    // A word made only of blanks and quotes is no word of the command.
    for (const std::string &w : words)
      if (std::string u = unquoted(w.c_str()); !u.empty()) cmd.push_back(u);
  }
  if (r.verbose && !cmd.empty()) {
    std::string text;
    for (const std::string &w : cmd) text += w + "|";
    vnSysLog(LOG_DEBUG, "%s:|%s", "buildCmd", text.c_str());
    printList("host", r.hosts);
    printList("command", cmd);
  }
  return cmd;
}

void openLog(const Run &r) {
  if (r.verbose) {
    vnOpenLog(r.cmd, nullptr, 1, "LOG_DEBUG");
    return;
  }
  config_param params[] = {{const_cast<char *>("VN_LOGDIR"), nullptr},
                           {const_cast<char *>("VN_LOG_MASK"), nullptr},
                           {nullptr, nullptr}};
  vnReadConfEnv(params, nullptr);
  vnOpenLog(r.cmd, params[0].paramValue, 0, params[1].paramValue);
}

std::vector<char *> pointers(std::vector<std::string> &words) {
  std::vector<char *> out;
  for (std::string &w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

} // namespace

int remrunMain(int argc, char **argv) {
  setenv("POSIXLY_CORRECT", "Y", 1);
  Run r;
  r.cmd = argv[0];
  r.argc = argc;
  r.argv = argv;
  // Help and version need no configuration; resolving a host does.
  bool checked = false;
  auto noConfiguration = [&] {
    if (checked) return false;
    checked = true;
    return saysNoConfiguration(argv[0]);
  };
  int first = 1;
  if (argc > 1 && argv[1][0] != '-') {
    if (noConfiguration()) return 255;
    if (getHostsFromArg(r, argv[1])) first = 2;
  }
  int status = 0;
  int next = readOptions(r, first, &status);
  if (next < 0) return status;
  if (noConfiguration()) return 255;

  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    dup2(devnull, 0);
    if (devnull != 0) close(devnull);
  }
  if (vnInitRex(1, 0) < 0) {
    vnPerror(r.cmd);
    return 255;
  }
  if (vnInit(r.cmd) < 0) {
    vnSPerror(r.cmd);
    return 255;
  }
  openLog(r);
  if (r.uGiven && r.zGiven) {
    vnSysLog(LOG_ERR, "%s: -u and -z are mutually exclusive.", r.cmd);
    return usageError(r);
  }
  if (!r.haveHosts && next < argc && getHostsFromArg(r, argv[next])) next++;
  if (!r.haveHosts || r.hosts.empty()) return usageError(r);
  if (!hostListOk(r.hosts)) {
    vnSysLog(LOG_ERR, "%s: cannot run task on non-scheduled host", r.cmd);
    return usageError(r);
  }
  std::vector<std::string> cmd = buildCmd(r, next);
  if (cmd.empty()) {
    vnSysLog(LOG_ERR, "%s: Failed to build command to run.", "main");
    return usageError(r);
  }
  std::vector<char *> hostPtrs = pointers(r.hosts);
  std::vector<char *> cmdPtrs = pointers(cmd);
  // The launcher connects as it goes, which may move environ's array; its strings stay.
  std::vector<char *> env;
  for (char **e = environ; *e; e++) env.push_back(*e);
  env.push_back(nullptr);
  int rc = vnLaunch(hostPtrs.data(), cmdPtrs.data(), 0, env.data());
  if (rc < 0) vnSysLog(LOG_ERR, "%s: vnLaunch() failed: %s, %s.", "main", vnSSysMsg(), vnSysMsg());
  if (r.verbose) vnSysLog(LOG_DEBUG, "%s: %s exits with %d.", "main", r.cmd, rc);
  return rc & 0xff;
}
