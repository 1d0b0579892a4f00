// lib.base.h: the library's version and banner, its clock and sleep seams and the
// error-text expander.
#pragma once

#include "vorn.h"

#include <cstddef>
#include <ctime>

// The version every log line and banner carries.
#define VN_VERSION "10.25.0.260"
#define VN_BANNER "TrevaneZEL " VN_VERSION ", Jun 28 2026"

// Every rule with a time window (repeat suppression, negative caches, history pruning)
// reads the time from here, so tests can set it.
using vnClockFn = time_t (*)();
time_t vnTime_();
// Installs a clock; null restores the system clock. Returns the previous one.
vnClockFn vnSetClock_(vnClockFn fn);

// Every wait between tries (retry loops, a file looked for again) sleeps here, so tests
// can count the sleeps instead of waiting; test programs start with one that returns at
// once.
using vnSleepFn = void (*)(int seconds);
void vnSleep_(int seconds);
// Installs a sleep; null restores the real one. Returns the previous one.
vnSleepFn vnSetSleep_(vnSleepFn fn);

// Expands the first of the library's log directives ("%M", else "%m", else "%k") of fmt
// into buf (4096 bytes); returns fmt itself when it holds none. errnum is the system
// error number saved by the caller at entry.
const char *err_str_(int errnum, const char *fmt, char *buf);

inline constexpr size_t VN_ERR_FMT_BUF = 4096;
