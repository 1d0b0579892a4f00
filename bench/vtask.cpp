// Whole runs of "vtask -m localhost /bin/true", one after another, through the real vnexe
// on loopback with the vntt stand-in as task terminal process, against posix_spawn and
// waitpid of /bin/true itself: the cost of a remote task as a user sees it. The server
// runs as root: without root the vtask figure is skipped. The server does not outlive the
// benchmark, however it ends short of SIGKILL (childguard.h).
#include "benchutil.h"
#include "minicluster.h"
#include "testenv.h"
#include "vnexestart.h"

#include <benchmark/benchmark.h>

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
    daemon_ = benchutil::startGuardedVnexe(
        benchutil::environWith({"VN_ENVDIR=" + cluster_->confDir()}, {"VN_CONFDIR"}),
        logDir_.path(), cluster_->confDir(), lease_);
  }
  ~Host() {
    posix_spawnattr_destroy(&attr_);
    benchutil::endGuardedVnexe(daemon_, cluster_->confDir());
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
