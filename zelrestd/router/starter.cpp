// The server start hook (certificate and port checks, then serving in a task of its own) and
// the graceful stop hook.
#include "router/starter.h"

#include "common/logger/daemonlog.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>

namespace zel::router {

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

std::optional<std::string> ErrorChan::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return error_.has_value() || closed_; });
  return std::exchange(error_, std::nullopt);
}

void Lifecycle::Append(Hook hook) {
  hooks_.push_back(std::move(hook));
}

std::expected<void, std::string> Lifecycle::Start() {
  for (; started_ < hooks_.size(); ++started_) {
    if (!hooks_[started_].OnStart) continue;
    if (auto r = hooks_[started_].OnStart(); !r) return r;
  }
  return {};
}

void Lifecycle::Stop() {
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
  if (options.onListening) options.onListening(bound);
  bool ok = s.server->listen_after_bind();
  if (!ok && !s.stopping) errors.Put("serve tcp " + where + ": the server stopped accepting");
  errors.Close();
}

} // namespace

std::shared_ptr<ErrorChan> NewStarter(Lifecycle &lifecycle, RouterSetup router,
                                      const config::Config &cfg, StarterOptions options) {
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
    std::printf(ssl ? "======== Serving HTTPS: %s\n" : "======== Serving HTTP: %s\n", port.c_str());
    std::fflush(stdout);
    long value = 0;
    if (!decimalPort(port, value)) log->Panic("Port {} is invalid.", port);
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
    if (!serving->task.joinable()) return;
    // Gives up waiting for running requests after the grace period.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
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
