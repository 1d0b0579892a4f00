// Whole runs of "vtask -m localhost /bin/true", one after another, through the real vnexe
// on loopback with the vntt stand-in as task terminal process, against posix_spawn and
// waitpid of /bin/true itself: the cost of a remote task as a user sees it. The server
// runs as root: without root the vtask figure is skipped. The server does not outlive the
// benchmark, however it ends short of SIGKILL (childguard.h).
#include "../zelrestd/bench/childguard.h"
#include "benchutil.h"
#include "minicluster.h"
#include "testenv.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kProgram = "/bin/true";

int spawnAndWait(const char *path, char *const argv[], char *const envp[],
                 const posix_spawnattr_t *attr = nullptr) {
  pid_t pid;
  if (posix_spawn(&pid, path, nullptr, attr, argv, envp) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void BM_PosixSpawnTrue(benchmark::State &state) {
  char *argv[] = {const_cast<char *>(kProgram), nullptr};
  for (auto _ : state)
    if (spawnAndWait(kProgram, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// vnexe started as a daemon on a minicluster of this machine, the task terminal stand-in
// beside the authentication stand-in in its server directory.
class Host {
public:
  Host() {
    chmod(serverDir_.path().c_str(), 0755);
    chmod(logDir_.path().c_str(), 0755);
    vorntest::installStub(serverDir_.path(), "vnauth");
    std::filesystem::copy_file(VNTT_PROGRAM, serverDir_.path() + "/vntt");
    chmod((serverDir_.path() + "/vntt").c_str(), 0755);
    char machine[256] = "";
    gethostname(machine, sizeof machine - 1);
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: localhost\nconf: {"
       << "VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\", VN_AUTH: vnauth, "
       << "VN_EXE_PORT: \"" << lease_.port() << "\", "
       << "VN_SERVERDIR: \"" << serverDir_.path() << "\", "
       << "VN_LOGDIR: \"" << logDir_.path() << "\", VN_EXE_TIMEOUT: \"5\"}\n"
       << "hosts:\n  - {name: localhost, addr: 127.0.0.1, server: true}\n"
       << "  - {name: " << machine << ", addr: 127.0.0.2, server: true}\n";
    cluster_ = std::make_unique<vorntest::MiniCluster>(fx.str());
    chmod(cluster_->confDir().c_str(), 0755);
    env_ = {"VN_ENVDIR=" + cluster_->confDir(), "PATH=/usr/bin:/bin", "PWD=/tmp"};
    // vtask runs with the signals that the benchmark keeps for its guard's thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_init(&attr_);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK);
    // The lease keeps the ports from the machine's other tests; a program outside them that
    // takes one first sends the server to others.
    auto moveAway = [this] {
      lease_.renew();
      benchutil::setConf(cluster_->confDir() + "/vn.conf", "VN_EXE_PORT",
                         std::to_string(lease_.port()));
    };
    // The server joins what the benchmark puts away at its end; the lock holds a stop
    // signal back until it has.
    zelbench::Leftovers &l = zelbench::leftovers();
    std::lock_guard lock(l.mu);
    if (!l.ending)
      daemon_ = benchutil::startDetached(
          VNEXE_PROGRAM, "vnexe",
          benchutil::environWith({"VN_ENVDIR=" + cluster_->confDir()}, {"VN_CONFDIR"}),
          logDir_.path(), "Daemon started", moveAway);
    if (daemon_ > 0) l.groups.push_back(daemon_);
  }
  ~Host() {
    posix_spawnattr_destroy(&attr_);
    if (daemon_ > 0) zelbench::endChild(daemon_);
    // Every vnexe of this host's configuration ends with it: the per-client servers too.
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
      const std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
      if (atoi(e->d_name) > 0 &&
          env.find("VN_ENVDIR=" + cluster_->confDir()) != std::string::npos &&
          slurp("/proc/" + std::string(e->d_name) + "/comm").rfind("vnexe", 0) == 0)
        kill(atoi(e->d_name), SIGKILL);
    }
    if (d) closedir(d);
  }
  bool started() const { return daemon_ > 0; }
  // One whole vtask run: its exit status.
  int vtask() {
    char *argv[] = {const_cast<char *>("vtask"), const_cast<char *>("-m"),
                    const_cast<char *>("localhost"), const_cast<char *>(kProgram), nullptr};
    std::vector<char *> envp;
    for (std::string &e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    return spawnAndWait(VTASK_PROGRAM, argv, envp.data(), &attr_);
  }

private:
  vorntest::TempDir serverDir_, logDir_;
  // vnexe's port and its control port five above.
  vorntest::PortLease lease_{6};
  std::unique_ptr<vorntest::MiniCluster> cluster_;
  std::vector<std::string> env_;
  posix_spawnattr_t attr_;
  pid_t daemon_ = 0;
};

void BM_VtaskTrue(benchmark::State &state) {
  if (geteuid() != 0) {
    state.SkipWithError("vnexe runs as root: run the benchmark as root");
    return;
  }
  Host host;
  if (!host.started() || host.vtask() != 0) {
    state.SkipWithError("vtask through vnexe did not run");
    return;
  }
  for (auto _ : state)
    if (host.vtask() != 0) {
      state.SkipWithError("vtask failed");
      break;
    }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_PosixSpawnTrue)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtaskTrue)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
