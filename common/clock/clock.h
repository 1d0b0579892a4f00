// The one seam for time: what reads the time takes a NowFn, what waits for a moment takes a
// Clock, so tests can set both.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <stop_token>

namespace zel::clock {

// The current time in Unix seconds.
using NowFn = std::function<std::time_t()>;
std::time_t SystemNow();

// Now, and a wait that ends at a moment or when asked to stop.
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::time_t Now() = 0;
  // Returns false when stopped before the moment came.
  virtual bool WaitUntil(std::time_t when, std::stop_token stop) = 0;
};

// The system's clock; its waits follow a clock that is set while waiting.
std::shared_ptr<Clock> SystemClock();

} // namespace zel::clock
