// lib.lsctl.h: the load daemon's host lock calls for a named host.
#pragma once

#include <ctime>

// Locks (on 1) or unlocks (on 0) host, the local host when null, for duration seconds (0:
// about 900 days); the caller must be a cluster administrator. 0, or -1 with vnerrno.
int setLockOnOff_(int on, time_t duration, const char *host);
int lockHost_(time_t duration, const char *host);
int unlockHost_(const char *host);
