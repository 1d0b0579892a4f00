// Starting and running the cron child. The child is spawned here rather than through the
// command runner, which waits for its programs and captures their output.
#include "cron.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace zel::exporter {

std::expected<pid_t, std::string> startCronChild(const std::string &argv0) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, "CRON_CHILD=", 11) != 0) env.emplace_back(*e);
  env.emplace_back("CRON_CHILD=1");
  std::vector<char *> envp;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = argv0;
  char *argv[] = {name.data(), nullptr};

  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  bool viaPath = name.find('/') == std::string::npos;
  int rc = viaPath ? posix_spawnp(&pid, name.c_str(), nullptr, &attr, argv, envp.data())
                   : posix_spawn(&pid, name.c_str(), nullptr, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (viaPath && rc == ENOENT)
      return std::unexpected("exec: \"" + name + "\": executable file not found in $PATH");
    return std::unexpected("fork/exec " + name + ": " + std::strerror(rc));
  }
  // Only this pid is waited for, so the command runner still reaps its own children.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

void runCron() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
}

} // namespace zel::exporter
