// Starting and running the cron child: a detached start of the runner, since the child lives
// as long as the server.
#include "cron.h"

#include "cmd/execcmd.h"

#include <csignal>
#include <pthread.h>

namespace zel::exporter {

std::expected<pid_t, std::string> startCronChild(const std::string &argv0) {
  return zel::cmd::StartDetached(argv0, {}, {"CRON_CHILD=1"});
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
