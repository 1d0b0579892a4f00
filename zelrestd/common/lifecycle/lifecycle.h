// What the daemon's service starts and stops: the purge scheduler and the token store. The
// parts below the service implement these, so that they never include the service itself.
#pragma once

#include <expected>
#include <string>

namespace zel::lifecycle {

class Scheduler {
public:
  virtual ~Scheduler() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
};

class Store {
public:
  virtual ~Store() = default;
  virtual std::expected<void, std::string> Open() = 0;
  virtual std::expected<void, std::string> CreateTableIfMissing(const std::string &table) = 0;
  virtual void Close() = 0;
};

} // namespace zel::lifecycle
