// The daemon's background service: the purge scheduler, the token store and the logger, started
// by Initial and closed when the service context ends.
#pragma once

#include "common/lifecycle/lifecycle.h"
#include "log/logger.h"

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace zel::service {

// The purge scheduler and the token store as the service drives them.
using lifecycle::Scheduler;
using lifecycle::Store;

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
