// Starting, stopping and running the cron child: a detached start of the runner, since the child
// lives as long as the server.
#include "cron.h"

#include "cmd/execcmd.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>

namespace zel::exporter {
namespace {

// True once the child has ended and been reaped, here or by the runner's own reaper.
bool waitGone(pid_t child, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

std::expected<pid_t, std::string> startCronChild(const std::string &argv0) {
  return zel::cmd::StartDetached(argv0, {}, {"CRON_CHILD=1"}, true);
}

void stopCronChild(pid_t child, std::chrono::milliseconds grace) {
  if (::kill(-child, SIGTERM) != 0) ::kill(child, SIGTERM);
  if (!waitGone(child, grace)) {
    if (::kill(-child, SIGKILL) != 0) ::kill(child, SIGKILL);
    waitGone(child, std::chrono::seconds(5));
  }
  // A command started in the background keeps the group alive after the child has ended.
  ::kill(-child, SIGKILL);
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
