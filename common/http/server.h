// The HTTP(S) server of the daemon: cpp-httplib's request handling over our own connection
// loop, which holds each request to deadlines for the whole request and its header (not per
// read), bounds the header's size, and serves TLS through OpenSSL.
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

typedef struct ssl_ctx_st SSL_CTX;

namespace zel::http {

struct ServerLimits {
  std::chrono::milliseconds readTimeout{10000};  // from the request's first byte to its end
  std::chrono::milliseconds headerTimeout{5000}; // from the first byte to the header's end
  std::chrono::milliseconds writeTimeout{30000}; // from the header's end to the reply's end
  std::chrono::milliseconds idleTimeout{120000}; // between requests of a kept-alive connection
  size_t maxHeaderBytes = 1048576;
  // Each connection holds a worker, and a handler may run a user's command for long; the pool
  // grows to this many workers so that slow handlers do not hold up other connections.
  size_t maxWorkers = 1024;
  size_t keepAliveMaxCount = 1000;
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
  // Serves TLS with the PEM certificate (chain) and key files from now on.
  Status UseTls(const std::string &certFile, const std::string &keyFile);
  const ServerLimits &Limits() const { return limits_; }
  // Binds as bind_to_port and bind_to_any_port do (the latter returns the port, 0 on failure),
  // with a listen queue long enough for many clients connecting at once.
  bool Bind(const std::string &host, int port);
  int BindAny(const std::string &host);

private:
  bool process_and_close_socket(socket_t sock) override;
  ServerLimits limits_;
  SSL_CTX *tls_ = nullptr;
};

} // namespace zel::http
