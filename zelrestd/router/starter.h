// The server starter: the application lifecycle with its start and stop hooks, and the
// channel on which the serving task reports its failure.
#pragma once

#include "config/config.h"
#include "http/server.h"
#include "log/logger.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::router {

// A channel of errors with room for one; closed by the serving task when it ends.
class ErrorChan {
public:
  void Put(std::string error);
  void Close();
  // Blocks until an error arrives (returned) or the channel is closed (nullopt).
  std::optional<std::string> Receive();

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> error_;
  bool closed_ = false;
};

struct Hook {
  std::function<std::expected<void, std::string>()> OnStart;
  std::function<void()> OnStop;
};

// Start hooks run in order; Start stops at the first failure. Stop runs the stop hooks of
// started hooks in reverse order.
class Lifecycle {
public:
  void Append(Hook hook);
  std::expected<void, std::string> Start();
  void Stop();

private:
  std::vector<Hook> hooks_;
  size_t started_ = 0;
};

// Installs the routes and middleware on the server.
using RouterSetup = std::function<void(httplib::Server &)>;

// Everything the starter needs besides the configuration; the seams tests set.
struct StarterOptions {
  http::ServerLimits limits;
  std::string host = "0.0.0.0";
  std::shared_ptr<logger::Logger> logger; // the default logger when empty
  // Called with the bound port once the server listens.
  std::function<void(int)> onListening;
  std::chrono::seconds stopGrace{15};
};

// The server's bounds from the configuration (body sizes, connections); values that are not
// positive numbers are logged and the defaults kept.
void ApplyLimits(const config::Config &cfg, http::ServerLimits &limits,
                 const std::shared_ptr<logger::Logger> &log);

std::shared_ptr<ErrorChan> NewStarter(Lifecycle &lifecycle, RouterSetup router,
                                      const config::Config &cfg, StarterOptions options = {});

} // namespace zel::router
