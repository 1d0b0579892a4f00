// The default daemon logger.
#include "common/logger/daemonlog.h"

#include <map>
#include <mutex>

namespace zel::logger {
namespace {

// Holds one process-wide logger, built on the first request for it, and a table from a logger's
// address to its sink. One mutex guards all of this state. It is not held while the maker runs, so
// a maker may itself call RegisterSink without deadlock.
std::mutex defaultMu;
std::shared_ptr<Logger> defaultLogger;
std::function<std::shared_ptr<Logger>()> defaultMaker;
std::map<const Logger *, std::weak_ptr<Sink>> sinks;

} // namespace

void SetDefaultMaker(std::function<std::shared_ptr<Logger>()> maker) {
  std::lock_guard lock(defaultMu);
  defaultMaker = std::move(maker);
}

std::shared_ptr<Logger> GetDefault() {
  std::function<std::shared_ptr<Logger>()> maker;
  {
    std::lock_guard lock(defaultMu);
    if (defaultLogger) return defaultLogger;
    maker = defaultMaker;
  }
  // Threads asking at once make one logger, not one file writer each.
  static std::mutex makeMu;
  std::lock_guard making(makeMu);
  {
    std::lock_guard lock(defaultMu);
    if (defaultLogger) return defaultLogger;
  }
  std::shared_ptr<Logger> made = maker ? maker() : nullptr;
  std::lock_guard lock(defaultMu);
  // A logger set through SetDefaultLogger while the maker ran wins, and the one just made is
  // dropped.
  if (!defaultLogger) defaultLogger = std::move(made);
  if (!defaultLogger)
    defaultLogger = std::make_shared<Logger>(std::make_shared<StderrSink>(), Level::Info);
  return defaultLogger;
}

void SetDefaultLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(defaultMu);
  defaultLogger = std::move(logger);
}

void RegisterSink(const Logger &log, std::shared_ptr<Sink> sink) {
  std::lock_guard lock(defaultMu);
  // Only a weak reference is kept, so the table does not prolong a sink's life.
  sinks[&log] = sink;
}

std::shared_ptr<Sink> SinkOf(const Logger &log) {
  std::lock_guard lock(defaultMu);
  auto it = sinks.find(&log);
  return it == sinks.end() ? nullptr : it->second.lock();
}

} // namespace zel::logger
