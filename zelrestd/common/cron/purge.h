// The daemon's purge scheduler: every day at 04:00:00 local time, the token records idle for
// more than a day are dropped.
#pragma once

#include "common/kvdb/kvstore.h"
#include "common/lifecycle/lifecycle.h"
#include "cron/cron.h"
#include "log/logger.h"

#include <memory>

namespace zel::cron {

inline constexpr const char *kPurgeSpec = "0 0 4 * * *";

// One purge run at the clock's now: records of "jwt" whose time sorts before now - 86400.
void PurgeExpired(kvdb::KVStore &store, logger::Logger &log, std::time_t now);

// The scheduler as the service starts and stops it.
class PurgeCron : public lifecycle::Scheduler {
public:
  PurgeCron(std::shared_ptr<kvdb::KVStore> store, std::shared_ptr<logger::Logger> log,
            std::shared_ptr<Clock> clock = SystemClock());
  void Start() override { sched_.Start(); }
  void Stop() override { sched_.Stop(); }
  bool Running() const override { return sched_.Running(); }

private:
  cron::Scheduler sched_;
};

std::shared_ptr<PurgeCron> NewCron(std::shared_ptr<kvdb::KVStore> store);

} // namespace zel::cron
