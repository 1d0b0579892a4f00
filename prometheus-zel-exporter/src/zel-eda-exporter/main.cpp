// zel-eda-exporter: Prometheus exporter of the cluster's metrics, with its cron child.
#include "cli.h"
#include "collector.h"
#include "config.h"
#include "cron.h"
#include "log.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char kBuildDate[] = __DATE__ " " __TIME__;
}

int main(int argc, char **argv) {
  using namespace zel::exporter;
  CommandLine cl = parseCommandLine(std::vector<std::string>(argv, argv + argc));
  if (cl.exit) {
    std::fputs(cl.message.c_str(), stderr);
    return cl.status;
  }
  if (cl.options.version) {
    std::printf("Build Date: %s\n", kBuildDate);
    return 0;
  }

  if (auto registered = DefaultRegistry().Register(NewJobCollector()); !registered)
    logFatal("{}", registered.error());

  const char *cronChild = std::getenv("CRON_CHILD");
  if (cronChild && std::strcmp(cronChild, "1") == 0) {
    runCron();
    return 0;
  }

  // A scraper that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto child = startCronChild(argc > 0 ? argv[0] : "zel-eda-exporter"); !child)
    logFatal("Error starting child cron process: {}", child.error());
  if (useStream() == 1) logInfo("Using ZEL estream");

  logInfo("Starting Server: {}", cl.options.listen);
  MetricsServer server(DefaultRegistry());
  if (auto bound = server.bind(cl.options.listen); !bound) logFatal("{}", bound.error());
  logFatal("{}", server.run());
}
