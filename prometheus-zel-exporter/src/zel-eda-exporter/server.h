// The exporter's HTTP server: "/metrics" answers the text exposition of a registry, every
// other path 404.
#pragma once

#include "metrics.h"

#include <expected>
#include <memory>
#include <semaphore>
#include <string>

namespace zel::http {
class DeadlineServer;
}

namespace zel::exporter {

class MetricsServer {
public:
  explicit MetricsServer(Registry &registry);
  ~MetricsServer();
  MetricsServer(const MetricsServer &) = delete;
  MetricsServer &operator=(const MetricsServer &) = delete;

  // Binds "[address]:port" (an empty address means every interface); gives the bound port.
  std::expected<int, std::string> bind(const std::string &address);
  // Serves until stop() or a failure; gives the reason it stopped.
  std::string run();
  void stop();

private:
  Registry &registry_;
  std::unique_ptr<http::DeadlineServer> server_;
  std::unique_ptr<std::counting_semaphore<>> scrapes_;
  std::string address_;
};

struct HostPort {
  std::string host;
  int port = 0;
};

// "[address]:port" split as the listener takes it: an empty address means every interface
// ("0.0.0.0"), an IPv6 address stands in brackets, the port has at most five digits.
std::expected<HostPort, std::string> splitAddress(const std::string &address);

// The address as given with its port replaced by the one bound, so that ":0" reads as the port
// that scrapers must use.
std::string boundAddress(const std::string &address, int port);

// The scrape time-out that a request carries, zero when it carries none that is usable.
std::chrono::milliseconds scrapeTimeout(const std::string &headerValue);

} // namespace zel::exporter
