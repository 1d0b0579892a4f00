// The daily purge driven by a settable clock.
#include "clock/settable.h"
#include "common/cron/purge.h"
#include "cron/cron.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace zel;
using namespace zel::cron;

namespace {

// Drives the purge without waiting for a real morning. Calendar times go through local, because
// the schedule follows local time; the first test moves a settable clock up to the hour and lets
// PurgeCron run the purge, while the second calls PurgeExpired directly. Collect gathers log lines
// under a lock, so a test can wait for a run to finish.
std::time_t local(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

using FakeClock = zel::clock::SettableClock;

struct Collect : logger::Sink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void Write(std::string_view l) override {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
    cv.notify_all();
  }
  // Gives false after 20 seconds without n lines; lines written before the call count too, since
  // the predicate is tested first.
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return lines.size() >= n; });
  }
};

TEST(ZelCron, PurgeAtFourDropsRecordsIdleForMoreThanADay) {
  vorntest::TempDir tmp;
  auto store = std::make_shared<kvdb::KVStore>(tmp.path() + "/zelrestd.db");
  ASSERT_TRUE(store->Open());
  ASSERT_TRUE(store->CreateTableIfNotExist("jwt"));
  std::time_t four = local(2026, 12, 19, 4, 0, 0);
  std::string edge = std::to_string(four - 86400);
  ASSERT_TRUE(store->Put("jwt", "equal-ann", edge));
  ASSERT_TRUE(store->Put("jwt", "older-ann", std::to_string(four - 86401)));
  ASSERT_TRUE(store->Put("jwt", "tenyears-ann", std::to_string(four + 315360000)));
  // Values compare as text: 999999999 is the smaller number, yet it sorts after the ten-digit
  // cutoff because '9' comes after '1', so this record stays.
  ASSERT_TRUE(store->Put("jwt", "ninenines-ann", "999999999"));
  // Schedule::Next looks strictly after the given time, so the clock starts at 03:00 to leave
  // 04:00 of the same day ahead.
  auto clock = std::make_shared<FakeClock>(four - 3600);
  auto sink = std::make_shared<Collect>();
  PurgeCron purge(store, std::make_shared<logger::Logger>(sink, logger::Level::Info), clock);
  purge.Start();
  clock->Set(four - 1); // not yet
  clock->Set(four);
  // The line is logged after the removal, so the records can be checked once it is there.
  ASSERT_TRUE(sink->waitFor(1));
  purge.Stop();
  EXPECT_FALSE(purge.Running());
  EXPECT_NE(sink->lines[0].find("level=info msg=\"Successfully removed expired token from db.\""),
            std::string::npos);
  EXPECT_TRUE(store->Get("jwt", "equal-ann"));
  EXPECT_FALSE(store->Get("jwt", "older-ann"));
  EXPECT_TRUE(store->Get("jwt", "tenyears-ann"));
  EXPECT_TRUE(store->Get("jwt", "ninenines-ann"));
  EXPECT_EQ(sink->lines.size(), 1u);
}

TEST(ZelCron, PurgeOfAMissingTableLogsTheTableError) {
  vorntest::TempDir tmp;
  kvdb::KVStore store(tmp.path() + "/zelrestd.db");
  ASSERT_TRUE(store.Open());
  auto sink = std::make_shared<Collect>();
  logger::Logger log(sink, logger::Level::Info);
  PurgeExpired(store, log, local(2026, 12, 19, 4, 0));
  ASSERT_TRUE(store.CreateTableIfNotExist("jwt"));
  PurgeExpired(store, log, local(2026, 12, 19, 4, 0)); // an empty table purges fine
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_NE(sink->lines[0].find(
                "level=error msg=\"Failed to remove expired token from db: table jwt not found\""),
            std::string::npos);
  EXPECT_NE(sink->lines[1].find("Successfully removed"), std::string::npos);
}

} // namespace
