// Whole runs of "vtask -m localhost /bin/true", one after another, through the real vnexe
// on loopback with the vntt stand-in as task terminal process, against posix_spawn and
// waitpid of /bin/true itself: the cost of a remote task as a user sees it. The server
// runs as root: without root the vtask figure is skipped.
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

int spawnAndWait(const char *path, char *const argv[], char *const envp[]) {
  pid_t pid;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, envp) != 0) return -1;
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
    int a = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = vorntest::loopbackAddr(0);
    bind(a, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    const int port = vorntest::boundPort(a);
    close(a);
    char machine[256] = "";
    gethostname(machine, sizeof machine - 1);
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: localhost\nconf: {"
       << "VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\", VN_AUTH: vnauth, "
       << "VN_EXE_PORT: \"" << port << "\", VN_SERVERDIR: \"" << serverDir_.path() << "\", "
       << "VN_LOGDIR: \"" << logDir_.path() << "\", VN_EXE_TIMEOUT: \"5\"}\n"
       << "hosts:\n  - {name: localhost, addr: 127.0.0.1, server: true}\n"
       << "  - {name: " << machine << ", addr: 127.0.0.2, server: true}\n";
    cluster_ = std::make_unique<vorntest::MiniCluster>(fx.str());
    chmod(cluster_->confDir().c_str(), 0755);
    env_ = {"VN_ENVDIR=" + cluster_->confDir(), "PATH=/usr/bin:/bin", "PWD=/tmp"};
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("VN_ENVDIR", cluster_->confDir().c_str(), 1);
      unsetenv("VN_CONFDIR");
      execl(VNEXE_PROGRAM, "vnexe", static_cast<char *>(nullptr));
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 500 && !started(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Host() {
    // Every vnexe of this host's configuration ends with it.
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
  bool started() const {
    DIR *d = opendir(logDir_.path().c_str());
    bool found = false;
    while (dirent *e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.' &&
          slurp(logDir_.path() + "/" + e->d_name).find("Daemon started") != std::string::npos)
        found = true;
    if (d) closedir(d);
    return found;
  }
  // One whole vtask run: its exit status.
  int vtask() {
    char *argv[] = {const_cast<char *>("vtask"), const_cast<char *>("-m"),
                    const_cast<char *>("localhost"), const_cast<char *>(kProgram), nullptr};
    std::vector<char *> envp;
    for (std::string &e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    return spawnAndWait(VTASK_PROGRAM, argv, envp.data());
  }

private:
  vorntest::TempDir serverDir_, logDir_;
  std::unique_ptr<vorntest::MiniCluster> cluster_;
  std::vector<std::string> env_;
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
