// zel-eda-exporter: Prometheus exporter of the cluster's metrics, with its cron child.
#include "cli.h"
#include "collector.h"
#include "config.h"
#include "cron.h"
#include "log/logger.h"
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
  zel::logger::Stderr().SetFormat(
      {.timeLayout = "%Y-%m-%dT%H:%M:%S%z", .quoteAlways = true, .trimLineEnds = true});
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
    zel::logger::Stderr().Fatal("{}", registered.error());

  const char *cronChild = std::getenv("CRON_CHILD");
  if (cronChild && std::strcmp(cronChild, "1") == 0) {
    runCron();
    return 0;
  }

  // A scraper that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto child = startCronChild(argc > 0 ? argv[0] : "zel-eda-exporter"); !child)
    zel::logger::Stderr().Fatal("Error starting child cron process: {}", child.error());
  if (useStream() == 1) zel::logger::Stderr().Info("Using ZEL estream");

  zel::logger::Stderr().Info("Starting Server: {}", cl.options.listen);
  MetricsServer server(DefaultRegistry());
  if (auto bound = server.bind(cl.options.listen); !bound)
    zel::logger::Stderr().Fatal("{}", bound.error());
  zel::logger::Stderr().Fatal("{}", server.run());
}
