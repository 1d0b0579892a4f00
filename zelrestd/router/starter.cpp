// The server start hook (certificate and port checks, then serving in a task of its own) and
// the graceful stop hook.
#include "router/starter.h"

#include "common/logger/daemonlog.h"
#include "router/router.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

namespace zel::router {

// Runs the HTTP server through a pair of hooks in a Lifecycle. NewStarter applies the limits,
// creates the server and installs the routes; its start hook checks the certificate files and the
// port, then launches serve on a thread, which binds, listens and blocks until the server ends.
// Because the start hook does not wait for the bind, TLS and bind failures reach the caller
// through the ErrorChan, which keeps the first unread error and drops later ones. The Serving
// object is shared by both hooks and the thread.
void ErrorChan::Put(std::string error) {
  std::lock_guard lock(mu_);
  if (!error_ && !closed_) error_ = std::move(error);
  cv_.notify_all();
}

void ErrorChan::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// An error put before the close is still delivered first; the next call then returns nullopt.
// Taking the error out makes room for another while the channel is open.
std::optional<std::string> ErrorChan::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return error_.has_value() || closed_; });
  return std::exchange(error_, std::nullopt);
}

void Lifecycle::Append(Hook hook) {
  hooks_.push_back(std::move(hook));
}

// started_ moves on only after a hook succeeds or has no OnStart. If the second of three hooks
// fails it stays at 1, so Stop runs only the first hook's OnStop.
std::expected<void, std::string> Lifecycle::Start() {
  for (; started_ < hooks_.size(); ++started_) {
    if (!hooks_[started_].OnStart) continue;
    if (auto r = hooks_[started_].OnStart(); !r) return r;
  }
  return {};
}

void Lifecycle::Stop() {
  // Counting down before the call means that a second Stop does not run the same hooks again.
  while (started_ > 0) {
    auto &hook = hooks_[--started_];
    if (hook.OnStop) hook.OnStop();
  }
}

namespace {

struct Serving {
  std::shared_ptr<http::DeadlineServer> server;
  std::thread task;
  std::atomic<bool> stopping{false};
};

// The whole text must be one number: "80a" leaves a character over and fails, as does an empty
// text. "-1" passes here and is refused by the range check in serve.
bool decimalPort(const std::string &port, long &value) {
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc() && end == port.data() + port.size();
}

void serve(Serving &s, const config::Config &cfg, const StarterOptions &options, long port,
           ErrorChan &errors) {
  const std::string where = ":" + std::to_string(port);
  if (config::UseSsl(cfg)) {
    if (auto tls = s.server->UseTls(cfg.Cert, cfg.Key); !tls) {
      errors.Put(tls.error());
      errors.Close();
      return;
    }
  }
  if (port < 0 || port > 65535) {
    errors.Put("listen tcp: address " + std::to_string(port) + ": invalid port");
    errors.Close();
    return;
  }
  int bound = 0;
  if (port == 0) {
    bound = s.server->BindAny(options.host);
  } else if (s.server->Bind(options.host, static_cast<int>(port))) {
    bound = static_cast<int>(port);
  }
  if (bound <= 0) {
    errors.Put("listen tcp " + where + ": bind: " + std::strerror(errno));
    errors.Close();
    return;
  }
  if (port == 0) {
    // The system chose the port: the serving line names the one it chose.
    std::printf(config::UseSsl(cfg) ? "======== Serving HTTPS: %d\n"
                                    : "======== Serving HTTP: %d\n",
                bound);
    std::fflush(stdout);
  }
  if (options.onListening) options.onListening(bound);
  bool ok = s.server->listen_after_bind();
  // stopping is set before the server is stopped, so a requested stop is not reported as a
  // failure.
  if (!ok && !s.stopping) errors.Put("serve tcp " + where + ": the server stopped accepting");
  errors.Close();
}

} // namespace

void ApplyLimits(const config::Config &cfg, http::ServerLimits &limits,
                 const std::shared_ptr<logger::Logger> &log) {
  auto count = [&](const std::string &text, const char *key, size_t fallback) {
    auto n = config::Count(text, fallback);
    if (!n) log->Warn("The {} value in zelrestd.yaml is not a positive number: {}", key, text);
    return n.value_or(fallback);
  };
  constexpr size_t mib = size_t{1} << 20;
  size_t body = count(cfg.MaxBodyMiB, "max_body_mib", limits.maxBodyBytes / mib);
  size_t upload = count(cfg.MaxUploadMiB, "max_upload_mib", 100);
  // Capping the count at 2^20 MiB (1 TiB) keeps the product within a 64-bit size_t; a count of 8
  // gives 8388608 bytes.
  limits.maxBodyBytes = std::min<size_t>(body, size_t{1} << 20) * mib;
  limits.maxConnections = count(cfg.MaxConnections, "max_connections", limits.maxConnections);
  limits.maxConnectionsPerAddress = count(
      cfg.MaxConnectionsPerAddress, "max_connections_per_address", limits.maxConnectionsPerAddress);
  // Uploads have a bound of their own.
  limits.bodyLimits.push_back(
      {APIBase(cfg) + "/file/upload", std::min<size_t>(upload, size_t{1} << 20) * mib});
}

std::shared_ptr<ErrorChan> NewStarter(Lifecycle &lifecycle, RouterSetup router,
                                      const config::Config &cfg, StarterOptions options) {
  // Must precede the server's construction, which takes the limits.
  ApplyLimits(cfg, options.limits, options.logger ? options.logger : logger::GetDefault());
  auto errors = std::make_shared<ErrorChan>();
  auto serving = std::make_shared<Serving>();
  serving->server = std::make_shared<http::DeadlineServer>(options.limits);
  if (router) router(*serving->server);

  Hook hook;
  hook.OnStart = [serving, errors, cfg, options]() -> std::expected<void, std::string> {
    auto log = options.logger ? options.logger : logger::GetDefault();
    bool ssl = config::UseSsl(cfg);
    if (ssl) {
      std::error_code ec;
      if (!std::filesystem::exists(cfg.Cert, ec))
        log->Panic("Cert file {} doe not exist.", cfg.Cert);
      if (!std::filesystem::exists(cfg.Key, ec)) log->Panic("Key file {} doe not exist.", cfg.Key);
    }
    std::string port = config::ServePort(cfg);
    long value = 0;
    bool valid = decimalPort(port, value);
    // For port 0 the line is left to serve, which knows the real port only after binding.
    if (!valid || value != 0) {
      std::printf(ssl ? "======== Serving HTTPS: %s\n" : "======== Serving HTTP: %s\n",
                  port.c_str());
      std::fflush(stdout);
    }
    if (!valid) log->Panic("Port {} is invalid.", port);
    if (!ssl)
      log->Warn("Serving plain HTTP: passwords and tokens cross the network unencrypted; set ssl "
                "to \"1\" with cert and key to serve HTTPS");
    serving->task = std::thread(
        [serving, errors, cfg, options, value] { serve(*serving, cfg, options, value, *errors); });
    return {};
  };
  hook.OnStop = [serving, grace = options.stopGrace] {
    serving->stopping = true;
    serving->server->stop();
    // There is no thread to wait for if the start hook did not get as far as launching it.
    if (!serving->task.joinable()) return;
    // Gives up waiting for running requests after the grace period.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // std::thread has no timed join, so a helper thread joins and signals through the promise.
    // After the grace period the helper is detached; its shared pointers keep the server and the
    // promise alive.
    std::thread waiter([serving, done] {
      serving->task.join();
      done->set_value();
    });
    if (finished.wait_for(grace) == std::future_status::ready)
      waiter.join();
    else
      waiter.detach();
  };
  lifecycle.Append(std::move(hook));
  return errors;
}

} // namespace zel::router
