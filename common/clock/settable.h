// A clock that stands still until its owner moves it, for the tests of code that waits on a Clock.
#pragma once

#include "clock/clock.h"

#include <condition_variable>
#include <mutex>

namespace zel::clock {

class SettableClock : public Clock {
public:
  explicit SettableClock(std::time_t start) : now_(start) {}
  std::time_t Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool WaitUntil(std::time_t when, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    return cv_.wait(lock, stop, [&] { return now_ >= when; });
  }
  // Moves the time, waking the waits whose moment has come.
  void Set(std::time_t t) {
    {
      std::lock_guard lock(mu_);
      now_ = t;
    }
    cv_.notify_all();
  }

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::time_t now_;
};

} // namespace zel::clock
