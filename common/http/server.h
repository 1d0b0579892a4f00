// The HTTP(S) server of the daemon: cpp-httplib's request handling over our own connection
// loop. Poller threads hold the connections between requests and while their headers arrive;
// a worker gets a connection only when a whole, well-framed request head is there, unless
// the request is a quick one, which its poller serves itself.
// Each request is held to deadlines for the whole request and its header (not per read), the
// header and body are bounded, and TLS is served through OpenSSL.
#pragma once

#include "error/error.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace zel::http {

struct ServerLimits {
  std::chrono::milliseconds readTimeout{10000};  // from the request's first byte to its end
  std::chrono::milliseconds headerTimeout{5000}; // from the first byte to the header's end
  std::chrono::milliseconds writeTimeout{30000}; // from the header's end to the reply's end
  std::chrono::milliseconds idleTimeout{120000}; // between requests of a kept-alive connection
  size_t maxHeaderBytes = 1048576;
  // A handler may run a user's command for long; the pool grows to this many workers, each
  // serving one request at a time, so that slow handlers do not hold up other requests.
  size_t maxWorkers = 1024;
  size_t keepAliveMaxCount = 1000;
  // Poller threads, each holding its share of the connections; 0 is one a core (at most 16).
  size_t pollers = 0;
  // Path prefixes whose GET and HEAD requests the pollers serve themselves instead of handing
  // them to a worker: only for handlers that answer at once from memory or a local file and
  // never wait on anything else, since the poller's other connections wait meanwhile.
  std::vector<std::string> quickPaths;
  // Open connections in all and from one client address; one past either is answered 503
  // and closed. The total is lowered to what the process's descriptor limit allows.
  size_t maxConnections = 16384;
  size_t maxConnectionsPerAddress = 512;
  // The largest request body; longer ones are answered 413. Paths (without the query) listed
  // in `bodyLimits` have bounds of their own.
  size_t maxBodyBytes = size_t{4} << 20;
  struct PathBound {
    std::string path;
    size_t bytes = 0;
  };
  std::vector<PathBound> bodyLimits;
  // The bound of a request path.
  size_t BodyLimit(std::string_view path) const;
};

// A worker pool that starts a worker whenever none is free, up to a maximum, and lets workers
// that have been idle for a while end.
class ElasticPool : public httplib::TaskQueue {
public:
  explicit ElasticPool(size_t maxWorkers);
  ~ElasticPool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

private:
  void work();
  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::deque<std::function<void()>> jobs_;
  size_t max_, workers_ = 0, idle_ = 0;
  bool stopping_ = false;
};

class DeadlineServer : public httplib::Server {
public:
  explicit DeadlineServer(ServerLimits limits = {});
  ~DeadlineServer() override;
  DeadlineServer(const DeadlineServer &) = delete;
  DeadlineServer &operator=(const DeadlineServer &) = delete;
  // Serves TLS with the PEM certificate (chain) and key files from now on.
  Status UseTls(const std::string &certFile, const std::string &keyFile);
  const ServerLimits &Limits() const { return limits_; }
  // Binds as bind_to_port and bind_to_any_port do (the latter returns the port, 0 on failure),
  // with a listen queue long enough for many clients connecting at once.
  bool Bind(const std::string &host, int port);
  int BindAny(const std::string &host);
  // As the framework's, running the poller while the server accepts.
  bool listen_after_bind();
  bool listen(const std::string &host, int port, int socketFlags = 0);
  void stop();

  // Connections open now (for tests and benchmarks).
  size_t OpenConnections() const;

  struct Loop;

private:
  bool process_and_close_socket(socket_t sock) override;
  ServerLimits limits_;
  SSL_CTX *tls_ = nullptr;
  std::unique_ptr<Loop> loop_;
};

} // namespace zel::http
