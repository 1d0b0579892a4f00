// The daily purge of idle token records.
#include "common/cron/purge.h"

#include "common/logger/daemonlog.h"

#include <string>

namespace zel::cron {

// PurgeCron registers one job that runs PurgeExpired with its clock's time at the moment the job
// fires, and PurgeExpired logs either outcome instead of passing an error on.
void PurgeExpired(kvdb::KVStore &store, logger::Logger &log, std::time_t now) {
  auto removed = store.RemoveSmallValues("jwt", std::to_string(now - 86400));
  if (removed)
    log.Info("Successfully removed expired token from db.");
  else
    log.Error("Failed to remove expired token from db: {}", removed.error().text);
}

PurgeCron::PurgeCron(std::shared_ptr<kvdb::KVStore> store, std::shared_ptr<logger::Logger> log,
                     std::shared_ptr<Clock> clock)
    : sched_(clock) {
  // The job holds its own shared pointers, so store and log live as long as it does.
  sched_.Add(*ParseSixFields(kPurgeSpec),
             [store, log, clock] { PurgeExpired(*store, *log, clock->Now()); });
}

std::shared_ptr<PurgeCron> NewCron(std::shared_ptr<kvdb::KVStore> store) {
  return std::make_shared<PurgeCron>(std::move(store), logger::GetDefault());
}

} // namespace zel::cron
