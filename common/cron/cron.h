// Cron expressions and a scheduler that runs jobs at their times on a clock tests can drive.
// Two forms: six fields (seconds first) and the classic five (minute first, seconds 0); fields
// take "*", "?", numbers, month and weekday names, ranges, lists and steps.
#pragma once

#include "clock/clock.h"

#include <bitset>
#include <condition_variable>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zel::cron {

struct Schedule {
  std::bitset<60> second, minute;
  std::bitset<24> hour;
  std::bitset<32> dom;   // 1..31
  std::bitset<13> month; // 1..12
  std::bitset<7> dow;    // 0 (Sunday)..6
  bool domStar = false, dowStar = false;
  // The first moment strictly after `after` (local time) that matches; 0 when none within
  // five years (as for "0 0 0 30 2 *").
  std::time_t Next(std::time_t after) const;
};

// "sec min hour dom month dow"
std::expected<Schedule, std::string> ParseSixFields(const std::string &spec);
// "min hour dom month dow"
std::expected<Schedule, std::string> ParseFiveFields(const std::string &spec);

using clock::Clock;
using clock::SystemClock;

// How the scheduler runs a due job: on its own thread, one run after another (a run that lasts
// past the next moment delays it), or each run on a thread of its own, so that runs of one job
// may overlap and runs of different jobs go side by side.
enum class Runs { InLoop, Concurrent };

class Scheduler {
public:
  explicit Scheduler(std::shared_ptr<Clock> clock = SystemClock(), Runs runs = Runs::InLoop);
  ~Scheduler();
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;

  // Jobs are added before Start.
  void Add(Schedule schedule, std::function<void()> job);
  void Start();
  // No run starts after it; returns once the runs in progress have ended.
  void Stop();
  bool Running() const;
  size_t Jobs() const;

private:
  void loop(std::stop_token stop);
  void run(const std::function<void()> &job);
  struct Entry {
    Schedule schedule;
    std::function<void()> job;
    std::time_t next = 0;
  };
  std::shared_ptr<Clock> clock_;
  Runs runs_;
  std::vector<Entry> entries_;
  mutable std::mutex mu_;
  std::jthread thread_;
  // The concurrent runs still going, and the signal of the last one ending.
  size_t active_ = 0;
  std::condition_variable idle_;
};

} // namespace zel::cron
