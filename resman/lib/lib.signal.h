// lib.signal.h: signal handlers, signal masks and sleeping.
#pragma once

#include "vorn.h"

#include <csignal>

using SIGFUNCPTR = void (*)(int);

// Installs handler for sig with only sig itself blocked while it runs and no flags, so
// interrupted system calls are not restarted. Returns the previous handler or SIG_ERR.
SIGFUNCPTR Signal_(int sig, SIGFUNCPTR handler);
// Blocks every signal but SIGTRAP and SIGBUS; the previous set goes to oldMask for the
// caller to restore. Returns the result of sigprocmask.
int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask);
// Sleeps msec milliseconds, resuming after interruptions.
void millisleep_(int msec);
