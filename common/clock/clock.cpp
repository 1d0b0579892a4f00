// The system's clock behind the seam.
#include "clock/clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zel::clock {
namespace {

class RealClock : public Clock {
public:
  std::time_t Now() override { return std::time(nullptr); }
  bool WaitUntil(std::time_t when, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (std::time(nullptr) < when) {
      // Short waits follow a clock that is set while waiting.
      cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
      if (stop.stop_requested()) return false;
    }
    return !stop.stop_requested();
  }
};

} // namespace

std::time_t SystemNow() {
  return std::time(nullptr);
}

std::shared_ptr<Clock> SystemClock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

} // namespace zel::clock
