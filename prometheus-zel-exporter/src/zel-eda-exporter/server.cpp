// HTTP side of the exporter on cpp-httplib.
#include "server.h"

#include "http/server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::exporter {
namespace {

// Each scrape runs its commands one at a time, so this bounds the commands running at once
// however many scrapers call; further scrapes wait their turn inside their own request.
constexpr std::ptrdiff_t kConcurrentScrapes = 8;

// Why binding failed, for the log: the library only says that it did.
std::string bindFailure(const HostPort &hp) {
  sockaddr_in6 a6{};
  sockaddr_in a4{};
  int family = AF_INET;
  if (inet_pton(AF_INET, hp.host.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(hp.port));
  } else if (inet_pton(AF_INET6, hp.host.c_str(), &a6.sin6_addr) == 1) {
    family = AF_INET6;
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(hp.port));
  } else {
    return "bind: cannot listen on " + hp.host; // a name: the library resolved it, not us
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc = family == AF_INET ? ::bind(fd, reinterpret_cast<sockaddr *>(&a4), sizeof a4)
                             : ::bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6);
  int err = errno;
  ::close(fd);
  if (rc == 0) return "bind: cannot listen";
  std::string reason = std::strerror(err);
  reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return "bind: " + reason;
}

// A scraper gets the library's usual keep-alive (five requests, five idle seconds), and the
// header and whole-request deadlines of the shared server; a slow scrape is bounded by its
// commands' limits, so its reply has long to be written.
http::ServerLimits scrapeLimits() {
  http::ServerLimits limits;
  limits.headerTimeout = std::chrono::seconds(5);
  limits.readTimeout = std::chrono::seconds(10);
  limits.writeTimeout = std::chrono::minutes(10);
  limits.idleTimeout = std::chrono::seconds(5);
  limits.keepAliveMaxCount = 5;
  return limits;
}

} // namespace

std::expected<HostPort, std::string> splitAddress(const std::string &address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos)
    return std::unexpected("address " + address + ": missing port in address");
  HostPort hp;
  hp.host = address.substr(0, colon);
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']')
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  else if (hp.host.find(':') != std::string::npos)
    return std::unexpected("address " + address + ": too many colons in address");
  std::string port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    return std::unexpected("address " + address + ": invalid port");
  hp.port = std::stoi(port);
  if (hp.host.empty()) hp.host = "0.0.0.0";
  return hp;
}

std::string boundAddress(const std::string &address, int port) {
  return address.substr(0, address.rfind(':') + 1) + std::to_string(port);
}

std::chrono::milliseconds scrapeTimeout(const std::string &headerValue) {
  if (headerValue.empty()) return std::chrono::milliseconds{0};
  char *end = nullptr;
  double seconds = std::strtod(headerValue.c_str(), &end);
  if (end == headerValue.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
    return std::chrono::milliseconds{0};
  seconds = std::min(seconds, 1e9);
  return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(seconds * 1000)));
}

MetricsServer::MetricsServer(Registry &registry)
    : registry_(registry), server_(std::make_unique<http::DeadlineServer>(scrapeLimits())),
      scrapes_(std::make_unique<std::counting_semaphore<>>(kConcurrentScrapes)) {
  // The server's own workers serve connections, so that clients that are slow to send their
  // header hold none that a scrape needs; only the scrapes themselves are bounded, here.
  // Without the library's SO_REUSEPORT, so a second exporter on a taken port fails to start
  // instead of silently sharing the port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto metrics = [this](const httplib::Request &req, httplib::Response &res) {
    ScrapeContext context;
    context.timeout = scrapeTimeout(req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds"));
    std::string body;
    {
      scrapes_->acquire();
      std::unique_ptr<std::counting_semaphore<>, void (*)(std::counting_semaphore<> *)> turn(
          scrapes_.get(), [](std::counting_semaphore<> *s) { s->release(); });
      body = exposeText(registry_.Gather(context));
    }
    res.set_content(std::move(body), "text/plain; version=0.0.4; charset=utf-8");
  };
  server_->Get("/metrics", metrics);
  server_->Post("/metrics", metrics);
  server_->set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.status == 404) res.set_content("404 page not found\n", "text/plain; charset=utf-8");
  });
}

MetricsServer::~MetricsServer() = default;

std::expected<int, std::string> MetricsServer::bind(const std::string &address) {
  address_ = address;
  auto hp = splitAddress(address);
  if (!hp) return std::unexpected("listen tcp: " + hp.error());
  int port = hp->port;
  bool ok = port == 0 ? (port = server_->BindAny(hp->host)) > 0 : server_->Bind(hp->host, port);
  if (!ok) return std::unexpected("listen tcp " + address + ": " + bindFailure(*hp));
  return port;
}

std::string MetricsServer::run() {
  if (!server_->listen_after_bind()) return "accept tcp " + address_ + ": server stopped";
  return "http: Server closed";
}

void MetricsServer::stop() {
  server_->stop();
}

} // namespace zel::exporter
