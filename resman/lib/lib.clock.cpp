// The library's clock seam: one place that every time window reads.
#include "lib.h"

namespace {
time_t systemClock() {
  return time(nullptr);
}
vnClockFn currentClock = systemClock;
} // namespace

time_t vnTime_() {
  return currentClock();
}

vnClockFn vnSetClock_(vnClockFn fn) {
  vnClockFn previous = currentClock;
  currentClock = fn ? fn : systemClock;
  return previous;
}
