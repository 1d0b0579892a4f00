// The library's clock and sleep seams: one place that every time window reads and every
// wait between tries sleeps in.
#include "lib.h"

#include <unistd.h>

namespace {
time_t systemClock() {
  return time(nullptr);
}
vnClockFn currentClock = systemClock;

void realSleep(int seconds) {
  if (seconds > 0) sleep(unsigned(seconds));
}
vnSleepFn currentSleep = realSleep;
} // namespace

time_t vnTime_() {
  return currentClock();
}

vnClockFn vnSetClock_(vnClockFn fn) {
  vnClockFn previous = currentClock;
  currentClock = fn ? fn : systemClock;
  return previous;
}

void vnSleep_(int seconds) {
  currentSleep(seconds);
}

vnSleepFn vnSetSleep_(vnSleepFn fn) {
  vnSleepFn previous = currentSleep;
  currentSleep = fn ? fn : realSleep;
  return previous;
}
