// The default daemon logger and the log file's name.
#include "daemonlog.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace zel::logger {
namespace {

std::mutex defaultMu;
std::shared_ptr<Logger> defaultLogger;

std::string hostName() {
  if (const char *h = std::getenv("HOSTNAME"); h && *h) return h;
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

} // namespace

std::string LogBasePath(const config::Config &cfg) {
  std::string name = "zelrestd.log." + hostName();
  if (cfg.LogDir.empty()) return name;
  return cfg.LogDir.back() == '/' ? cfg.LogDir + name : cfg.LogDir + "/" + name;
}

std::shared_ptr<Logger> NewLogger(const config::Config &cfg, RotationOptions options) {
  auto file = std::make_shared<RotatingFile>(LogBasePath(cfg), std::move(options));
  return std::make_shared<Logger>(file, ParseLevel(cfg.LogLevel));
}

void SetDefault() {
  auto made = NewLogger(config::NewConfig());
  if (!made) throw std::runtime_error("failed to set default logger");
  std::lock_guard lock(defaultMu);
  defaultLogger = std::move(made);
}

std::shared_ptr<Logger> GetDefault() {
  {
    std::lock_guard lock(defaultMu);
    if (defaultLogger) return defaultLogger;
  }
  // Threads asking at once make one logger, not one file writer each.
  static std::mutex makeMu;
  std::lock_guard making(makeMu);
  {
    std::lock_guard lock(defaultMu);
    if (defaultLogger) return defaultLogger;
  }
  try {
    SetDefault();
  } catch (const std::exception &e) {
    std::printf("Failed to get logger: %s", e.what());
    std::fflush(stdout);
  }
  std::lock_guard lock(defaultMu);
  if (!defaultLogger)
    defaultLogger = std::make_shared<Logger>(std::make_shared<StderrSink>(), Level::Info);
  return defaultLogger;
}

void SetDefaultLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(defaultMu);
  defaultLogger = std::move(logger);
}

} // namespace zel::logger
