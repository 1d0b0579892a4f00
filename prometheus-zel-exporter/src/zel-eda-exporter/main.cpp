// zel-eda-exporter: Prometheus exporter of the cluster's metrics, with its cron child.
#include "cli.h"
#include "collector.h"
#include "config.h"
#include "cron.h"
#include "log/logger.h"
#include "server.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

const char kBuildDate[] = __DATE__ " " __TIME__;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

} // namespace

int main(int argc, char **argv) {
  using namespace zel::exporter;
  zel::logger::Stderr().SetFormat(
      {.timeLayout = "%Y-%m-%dT%H:%M:%S%z", .quoteAlways = true, .trimLineEnds = true});
  CommandLine cl = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (auto status = earlyExit(cl, kBuildDate)) return *status;

  if (auto registered = DefaultRegistry().Register(NewJobCollector()); !registered)
    zel::logger::Stderr().Fatal("{}", registered.error());

  const char *cronChild = std::getenv("CRON_CHILD");
  if (cronChild && std::strcmp(cronChild, "1") == 0) {
    runCron();
    return 0;
  }

  // A scraper that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The stop signals go to one thread that ends the cron child first; blocked before any thread
  // starts, so that no other thread takes them. The child starts with nothing blocked.
  sigset_t stops = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  auto child = startCronChild(argc > 0 ? argv[0] : "zel-eda-exporter");
  if (!child) zel::logger::Stderr().Fatal("Error starting child cron process: {}", child.error());
  std::once_flag childStopped;
  auto stopChild = [&] { std::call_once(childStopped, [&] { stopCronChild(*child); }); };
  std::thread([&stops, &stopChild] {
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    stopChild();
    // Ends as the signal would have ended it without this thread, for whoever waits for us.
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }).detach();
  if (useStream() == 1) zel::logger::Stderr().Info("Using ZEL estream");

  MetricsServer server(DefaultRegistry());
  auto bound = server.bind(cl.options.listen);
  zel::logger::Stderr().Info("Starting Server: {}",
                             bound ? boundAddress(cl.options.listen, *bound) : cl.options.listen);
  if (!bound) {
    stopChild();
    zel::logger::Stderr().Fatal("{}", bound.error());
  }
  std::string stopped = server.run();
  stopChild();
  zel::logger::Stderr().Fatal("{}", stopped);
}
