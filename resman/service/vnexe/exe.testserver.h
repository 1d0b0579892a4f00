// The real server for tests: a minicluster that knows this machine, and vnexe started on it
// as a daemon, as root, as on an execution host.
#pragma once

#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define NEED_ROOT()                                                                                \
  if (geteuid() != 0) GTEST_SKIP() << "vnexe runs as root and switches users: needs root"

namespace vnexetest {

using vorntest::MiniCluster;
using vorntest::TempDir;

using Clock = std::chrono::steady_clock;

inline bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

inline std::string machineName() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

// The server's ports: its own and the control port five above it, leased with those between.
constexpr int kServerPorts = 6;

inline std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The processes of the running program whose environment names the directory.
inline std::vector<pid_t> serverProcesses(const std::string &envDir) {
  std::vector<pid_t> out;
  char bin[4096];
  const std::string want = std::string(VORN_VNEXE_BIN);
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    const ssize_t len =
        readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), bin, sizeof bin - 1);
    if (len <= 0) continue;
    bin[len] = '\0';
    if (want != bin) continue;
    std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
    if (has(env, "VN_ENVDIR=" + envDir + std::string(1, '\0'))) out.push_back(pid);
  }
  closedir(d);
  return out;
}

inline pid_t parentOf(pid_t pid) {
  std::string st = slurp("/proc/" + std::to_string(pid) + "/status");
  size_t at = st.find("PPid:");
  return at == std::string::npos ? -1 : atoi(st.c_str() + at + 5);
}

// A status line of a process ("Uid:", "Gid:", "Groups:"), its fields joined by blanks.
inline std::string statusLine(pid_t pid, const std::string &key) {
  std::istringstream st(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(st, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    std::string out, f;
    while (fields >> f) out += (out.empty() ? "" : " ") + f;
    return out;
  }
  return "";
}

struct ServerOptions {
  std::map<std::string, std::string> conf;
};

// What some tests add to the cluster and the server directory.
struct ServerExtras {
  // More hosts of the cluster (name, 127.0.0.x address), all served by this one server.
  std::vector<std::pair<std::string, std::string>> hosts;
  // Programs copied into VN_SERVERDIR (the task terminal process stand-in for clients of
  // the library).
  std::vector<std::string> programs;
  // Programs linked into VN_SERVERDIR under their own names (the server itself, for restarts).
  std::vector<std::string> links;
  // More top-level lines of the cluster's fixture ("admins: [name]").
  std::string fixture;
};

// A minicluster that knows this machine and the client host, and vnexe started on it as a
// daemon; both end with the scope.
class Server {
public:
  explicit Server(const ServerOptions &opts = {}, const ServerExtras &extras = {}) {
    chmod(serverDir_.path().c_str(), 0755);
    // The per-client servers log as their users.
    chmod(logDir_.path().c_str(), 0755);
    vorntest::installStub(serverDir_.path(), "vnauth");
    for (const std::string &p : extras.programs) {
      const std::string to = serverDir_.path() + p.substr(p.rfind('/'));
      std::ifstream in(p, std::ios::binary);
      std::ofstream(to, std::ios::binary) << in.rdbuf();
      chmod(to.c_str(), 0755);
    }
    port_ = lease_.port();
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: localhost\nconf: {"
       << "VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\", VN_AUTH: vnauth, "
       << "VN_EXE_PORT: \"" << port_ << "\", VN_SERVERDIR: \"" << serverDir_.path() << "\", "
       << "VN_LOGDIR: \"" << logDir_.path() << "\", VN_EXE_TIMEOUT: \"5\"";
    for (const auto &[k, v] : opts.conf) fx << ", " << k << ": \"" << v << "\"";
    // Connections from this machine come from 127.0.0.1, which the site hosts file does
    // not name: the client host is the name the system gives that address.
    fx << "}\nhosts:\n  - {name: localhost, addr: 127.0.0.1, server: true}\n"
       << "  - {name: " << machineName() << ", addr: 127.0.0.2, server: true}\n";
    for (const auto &[name, addr] : extras.hosts)
      fx << "  - {name: " << name << ", addr: " << addr << ", server: true}\n";
    fx << extras.fixture;
    for (const std::string &p : extras.links)
      (void)!symlink(p.c_str(), (serverDir_.path() + p.substr(p.rfind('/'))).c_str());
    cluster_ = std::make_unique<MiniCluster>(fx.str());
    // As on a host, the configuration is readable by the users the servers become.
    chmod(confDir().c_str(), 0755);
    // A host the site knows by name that is not one of the cluster's.
    std::ofstream(confDir() + "/hosts", std::ios::app) << "127.0.0.9 outsider\n";
    start();
  }
  ~Server() {
    for (int round = 0; round < 2; ++round)
      for (pid_t pid : serverProcesses(cluster_->confDir())) kill(pid, round ? SIGKILL : SIGTERM);
  }

  int port() const { return port_; }
  const std::string &confDir() const { return cluster_->confDir(); }
  pid_t rootPid() const { return rootPid_; }
  const std::string &logDir() const { return logDir_.path(); }
  MiniCluster &cluster() { return *cluster_; }
  std::string log() const {
    std::string all;
    DIR *d = opendir(logDir_.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') all += slurp(logDir_.path() + "/" + e->d_name);
    if (d) closedir(d);
    return all;
  }
  // Waits (10 s at most) until the log holds text.
  bool logged(const std::string &text) const {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      if (has(log(), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

private:
  // The leased ports are no other test's, but a program outside the tests may bind one of them
  // before vnexe does: then the server says so and exits, and it starts again on other ports.
  void start() {
    for (int attempt = 0;; ++attempt) {
      startOnce();
      if (rootPid_ > 0 || attempt == 4 || !has(log(), "Address already in use")) break;
      movePort();
    }
    ASSERT_GT(rootPid_, 0) << log();
  }
  void movePort() {
    const std::string path = confDir() + "/vn.conf";
    const std::string old = "VN_EXE_PORT=" + std::to_string(port_) + "\n";
    std::string conf = slurp(path);
    lease_.renew();
    port_ = lease_.port();
    if (size_t at = conf.find(old); at != std::string::npos)
      conf.replace(at, old.size(), "VN_EXE_PORT=" + std::to_string(port_) + "\n");
    std::ofstream(path, std::ios::trunc) << conf;
    DIR *d = opendir(logDir_.path().c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') unlink((logDir_.path() + "/" + e->d_name).c_str());
    if (d) closedir(d);
  }
  void startOnce() {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("VN_ENVDIR", cluster_->confDir().c_str(), 1);
      unsetenv("VN_CONFDIR");
      execl(VORN_VNEXE_BIN, "vnexe", static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !ready())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto procs = serverProcesses(cluster_->confDir());
    if (procs.size() == 1) rootPid_ = procs[0];
    ASSERT_LE(procs.size(), 1u) << log();
  }
  bool ready() const { return has(log(), "Daemon started"); }

  TempDir serverDir_, logDir_;
  vorntest::PortLease lease_{kServerPorts};
  int port_ = 0;
  std::unique_ptr<MiniCluster> cluster_;
  pid_t rootPid_ = -1;
};

} // namespace vnexetest
