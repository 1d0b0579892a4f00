// Shared by the exporter's tests: a configuration directory, a login shell that finds the
// stand-in cluster commands, and the stand-ins installed under the names the exporter runs.
#pragma once

#include "testenv.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace exportertest {

// A configuration directory named by VN_ENVDIR (own mode) or LSF_ENVDIR (LSF mode), and a
// HOME whose login profile puts a directory of stand-ins first on PATH, as a site profile
// would put the cluster's commands there. The cluster command prints clusterOutput.
class ClusterEnv {
public:
  explicit ClusterEnv(bool ownMode = true)
      : envdir_(ownMode ? "VN_ENVDIR" : "LSF_ENVDIR", dir_.path()),
        other_(ownMode ? "LSF_ENVDIR" : "VN_ENVDIR", std::nullopt), home_("HOME", home_dir_.path()),
        path_("PATH", bin() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")) {
    home_dir_.write(".bash_profile", "PATH=\"" + bin() + ":$PATH\"\n");
    vorntest::installStub(bin(), "exporter/vcluster", "vcluster");
    vorntest::installStub(bin(), "exporter/lsclusters", "lsclusters");
    // Every listing a scrape runs comes from a stand-in; an empty cluster until a test says
    // otherwise (the own mode's host listing is then an empty JSON array).
    for (const char *name : {"zel", "bhosts", "lshosts", "lsload", "vmgroup", "vhosts", "df",
                             "lsfcmd", "vqueues", "bqueues", "vugroup", "vjobs", "bjobs"})
      vorntest::installStub(bin(), std::string("exporter/") + name, name);
    set("STUB_LISTINGS", listings_.path());
    listing("zel", "[]\n");
    // A cron child started here finds no periodic commands, and waits for its stop signal.
    writeCron("# no periodic commands\n");
  }
  // What the stand-in of name prints; key is name, or name-<first argument without its dash>.
  void listing(const std::string &key, const std::string &text) const {
    listings_.write(key + ".out", text);
  }
  void listingStatus(const std::string &key, int status) const {
    listings_.write(key + ".status", std::to_string(status) + "\n");
  }
  const std::string &listingDir() const { return listings_.path(); }
  const std::string &dir() const { return dir_.path(); }
  std::string bin() const { return bin_.path(); }
  void writeConf(const std::string &yaml) const { dir_.write("zel-exporter.yaml", yaml); }
  void writeCron(const std::string &text) const { dir_.write("cron.conf", text); }
  // Installs the step stand-in under name.
  void installStep(const std::string &name) const {
    vorntest::installStub(bin(), "exporter/stepcmd", name);
  }
  void clusterOutput(const std::string &text) { set("STUB_CLUSTER_OUTPUT", text); }
  void set(const std::string &name, const std::optional<std::string> &value) {
    extra_.push_back(std::make_unique<vorntest::ScopedEnv>(name, value));
  }

private:
  vorntest::TempDir dir_, home_dir_, bin_, listings_;
  vorntest::ScopedEnv envdir_, other_, home_, path_;
  std::vector<std::unique_ptr<vorntest::ScopedEnv>> extra_;
};

// The last line of a cluster listing naming master as the master host.
inline std::string clusterLine(const std::string &cluster, const std::string &master) {
  return "CLUSTER_NAME STATUS MASTER_HOST ADMIN HOSTS SERVERS\n" + cluster + " ok " + master +
         " admin 4 4\n";
}

inline std::string localShortName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string host(name);
  return host.substr(0, host.find('.'));
}

inline std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An exporter program running in the background, its standard error going to a file in dir;
// killed when the scope ends.
class Background {
public:
  Background(const std::string &program, const std::string &dir,
             const std::vector<std::string> &args)
      : errFile_(dir + "/stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> ptrs;
    for (auto &a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, ptrs.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  pid_t pid() const { return pid_; }
  std::string err() const { return readAll(errFile_); }
  // Waits (within a deadline) until the log holds text.
  bool waitForLog(const std::string &text) const {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The port the log names after "Starting Server: 127.0.0.1:", 0 when none within the deadline.
  int loggedPort() const {
    const std::string prefix = "Starting Server: 127.0.0.1:";
    if (!waitForLog(prefix)) return 0;
    std::string log = err();
    return std::atoi(log.c_str() + log.find(prefix) + prefix.size());
  }
  // Waits (within a deadline) for the process to end; its status, or -1 when it did not.
  int waitExit() {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  using Clock = std::chrono::steady_clock;
  pid_t pid_ = -1;
  std::string errFile_;
};

} // namespace exportertest
