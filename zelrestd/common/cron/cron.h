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

class Scheduler {
public:
  explicit Scheduler(std::shared_ptr<Clock> clock = SystemClock());
  ~Scheduler();
  Scheduler(const Scheduler &) = delete;
  Scheduler &operator=(const Scheduler &) = delete;

  // Jobs are added before Start.
  void Add(Schedule schedule, std::function<void()> job);
  void Start();
  void Stop();
  bool Running() const;

private:
  void loop(std::stop_token stop);
  struct Entry {
    Schedule schedule;
    std::function<void()> job;
    std::time_t next = 0;
  };
  std::shared_ptr<Clock> clock_;
  std::vector<Entry> entries_;
  mutable std::mutex mu_;
  std::jthread thread_;
};

} // namespace zel::cron
