// Cron expressions in both forms, the next matching moment, and the scheduler's two ways of
// running a due job, on a clock the test moves.
#include "cron/cron.h"
#include "clock/settable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zel::cron;

namespace {

// Checks parsing and Next against tables of local times, and the scheduler on a clock that moves
// only when the test sets it. local builds those times through mktime, so the expectations hold in
// the time zone the tests run in. The scheduler tests use Gate as the job: its runs block until
// release, which lets a test see how many are going at once.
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

// The rows cover a moment equal to `after`, which must give the next one, carries into a new day
// and year, the either-or rule for two restricted day fields, a leap day two years ahead and a
// date that does not exist, which gives 0.
TEST(CronSchedule, NextMomentsOfBothForms) {
  struct Case {
    const char *spec;
    bool six;
    std::time_t after, want;
  } cases[] = {
      {"0 0 4 * * *", true, local(2026, 12, 19, 3, 59, 59), local(2026, 12, 19, 4, 0, 0)},
      {"0 0 4 * * *", true, local(2026, 12, 19, 4, 0, 0), local(2026, 12, 20, 4, 0, 0)},
      {"0 0 4 * * *", true, local(2026, 12, 31, 5, 0, 0), local(2027, 1, 1, 4, 0, 0)},
      {"*/15 * * * *", false, local(2026, 3, 1, 10, 7), local(2026, 3, 1, 10, 15)},
      {"30 2 * * mon-fri", false, local(2026, 12, 19, 0, 0), local(2026, 12, 21, 2, 30)}, // Sat
      {"0 9 1,15 * *", false, local(2026, 2, 2, 0, 0), local(2026, 2, 15, 9, 0)},
      {"0 0 1 JAN,jul ?", false, local(2026, 2, 1, 0, 0), local(2026, 7, 1, 0, 0)},
      {"0 12 13 * 5", false, local(2026, 1, 1, 0, 0),
       local(2026, 1, 2, 12, 0)}, // a Friday or the 13th
      {"5-10/5 0 0 1 1 *", true, local(2026, 1, 1, 0, 0, 5), local(2026, 1, 1, 0, 0, 10)},
      {"0 0 29 2 *", false, local(2026, 1, 1, 0, 0), local(2028, 2, 29, 0, 0)},
      {"0 0 30 2 *", false, local(2026, 1, 1, 0, 0), 0},
  };
  for (const auto &c : cases) {
    auto s = c.six ? ParseSixFields(c.spec) : ParseFiveFields(c.spec);
    // The message is evaluated only on failure, the one case in which s has an error to read.
    ASSERT_TRUE(s) << c.spec << ": " << s.error();
    EXPECT_EQ(s->Next(c.after), c.want) << c.spec;
  }
}

// Besides wrong field counts, the rows hold values just outside each range, such as day 0 and
// weekday 7, a zero step, a backwards range, unknown names and an empty list part.
TEST(CronSchedule, MalformedExpressionsAreRefused) {
  const char *five[] = {"",          "* * * *",     "* * * * * *",  "60 * * * *",  "* 24 * * *",
                        "* * 0 * *", "* * * 13 *",  "* * * * 7",    "*/0 * * * *", "5-1 * * * *",
                        "a * * * *", "* * * foo *", "1,,2 * * * *", "*/x * * * *"};
  for (const char *spec : five) EXPECT_FALSE(ParseFiveFields(spec)) << spec;
  EXPECT_FALSE(ParseSixFields("0 0 4 * *"));
}

using FakeClock = zel::clock::SettableClock;

// A run that holds until the test lets it go, counting the runs started and those going.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int started = 0, going = 0, most = 0;
  void run() {
    std::unique_lock lock(mu);
    ++started;
    // most keeps the highest number of runs going together, which is what tells the two modes
    // apart.
    most = std::max(most, ++going);
    cv.notify_all();
    // The time limit lets a run end even when a failed test never calls release, so Stop cannot
    // hang on it.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    --going;
  }
  bool waitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    // The gate stays open, so later runs pass straight through.
    open = true;
    cv.notify_all();
  }
};

TEST(CronScheduler, ConcurrentRunsOverlapAndStopWaitsForThem) {
  std::time_t start = local(2026, 12, 20, 10, 0, 30);
  auto clock = std::make_shared<FakeClock>(start);
  // Declared before the scheduler and so destroyed after it: if an assertion leaves the test
  // early, the scheduler's destructor waits for runs that still use the gate.
  Gate gate;
  Scheduler sched(clock, Runs::Concurrent);
  sched.Add(*ParseFiveFields("* * * * *"), [&] { gate.run(); });
  sched.Start();
  clock->Set(local(2026, 12, 20, 10, 1));
  // The first run has to start before the clock moves on. Were the clock at 10:02 already when the
  // loop read it, one run would cover both minutes.
  ASSERT_TRUE(gate.waitStarted(1));
  // The first run still holds when the next minute comes: the second starts beside it.
  clock->Set(local(2026, 12, 20, 10, 2));
  ASSERT_TRUE(gate.waitStarted(2));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    sched.Stop();
    stopped = true;
  });
  // Stop waits while the runs hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped);
  gate.release();
  stopper.join();
  EXPECT_TRUE(stopped);
  // Once stopped, no run starts however far the clock moves.
  clock->Set(local(2026, 12, 20, 10, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.most, 2);
  EXPECT_EQ(gate.started, 2);
  EXPECT_EQ(gate.going, 0);
  EXPECT_FALSE(sched.Running());
}

TEST(CronScheduler, InLoopRunsFollowOneAnother) {
  auto clock = std::make_shared<FakeClock>(local(2026, 12, 20, 10, 0, 30));
  Gate gate;
  Scheduler sched(clock);
  sched.Add(*ParseFiveFields("* * * * *"), [&] { gate.run(); });
  sched.Add(*ParseFiveFields("* * * * *"), [&] { gate.run(); });
  EXPECT_EQ(sched.Jobs(), 2u);
  sched.Start();
  clock->Set(local(2026, 12, 20, 10, 1));
  ASSERT_TRUE(gate.waitStarted(1));
  // Gives a second run time to start wrongly; both jobs are due at 10:01.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.started, 1) << "the second job ran beside the first";
  }
  gate.release();
  ASSERT_TRUE(gate.waitStarted(2));
  // The runs have ended once Stop returns, so most can be read without the lock.
  sched.Stop();
  EXPECT_EQ(gate.most, 1);
}

} // namespace
