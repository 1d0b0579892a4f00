// The daemon's background service: the purge scheduler, the token store and the logger, started
// by Initial and closed when the service context ends.
#pragma once

#include "log/logger.h"

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace zel::service {

// The purge scheduler as the service drives it.
class Scheduler {
public:
  virtual ~Scheduler() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
};

// The token store as the service drives it.
class Store {
public:
  virtual ~Store() = default;
  virtual std::expected<void, std::string> Open() = 0;
  virtual std::expected<void, std::string> CreateTableIfMissing(const std::string &table) = 0;
  virtual void Close() = 0;
};

struct Service {
  std::shared_ptr<Scheduler> Cron;
  std::shared_ptr<Store> Db;
  std::shared_ptr<logger::Logger> Logger;

  // Starts the scheduler, opens the store with its "jwt" table and starts the closer task,
  // which closes both once `context` is asked to stop.
  std::expected<void, std::string> Initial(std::stop_token context);

  ~Service();

private:
  std::jthread closer_;
};

// With the default logger.
std::shared_ptr<Service> NewService(std::shared_ptr<Scheduler> cron, std::shared_ptr<Store> db);

} // namespace zel::service
