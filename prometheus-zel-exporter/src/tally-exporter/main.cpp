// tally-exporter: Prometheus exporter of the licence use that the cluster's licence servers
// report through zel.
#include "cli.h"
#include "licence.h"
#include "log/logger.h"
#include "server.h"

#include <csignal>

namespace {

const char kBuildDate[] = __DATE__ " " __TIME__;
constexpr const char *kListen = ":16011";

} // namespace

int main(int argc, char **argv) {
  using namespace zel::exporter;
  auto &log = zel::logger::Stderr();
  log.SetFormat({.timeLayout = "%Y-%m-%dT%H:%M:%S%z", .quoteAlways = true, .trimLineEnds = true});
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("tally-exporter");
  CommandLine cl = parseCommandLine(args, kListen);
  if (auto status = earlyExit(cl, kBuildDate)) return *status;
  if (auto registered = DefaultRegistry().Register(zel::tally::NewLicCollector()); !registered)
    log.Fatal("{}", registered.error());

  // A scraper that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  MetricsServer server(DefaultRegistry());
  auto bound = server.bind(cl.options.listen);
  log.Info("Starting Server: {}",
           bound ? boundAddress(cl.options.listen, *bound) : cl.options.listen);
  if (!bound) log.Fatal("{}", bound.error());
  log.Fatal("{}", server.run());
}
