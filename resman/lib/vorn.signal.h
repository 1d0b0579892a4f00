// vorn.signal.h: signal numbers on the wire and their names, and sleeping.
#pragma once

#include "lib.export.h"

// Signals travel between hosts in a portable numbering of NSIG_MAP entries; sig_map
// gives the local signal of each portable number and sigSymbol its name.
#define NSIG_MAP 31
VN_EXPORT extern const int sig_map[NSIG_MAP];
VN_EXPORT extern const char *const sigSymbol[NSIG_MAP];

// The portable number of a local signal; negative values pass unchanged, an unknown
// signal gives 0 below 31 and itself from 31 on.
VN_EXPORT int sig_encode(int sig);
// The local signal of a portable number; 31..64 and negative values pass unchanged,
// anything above 64 gives 0.
VN_EXPORT int sig_decode(int sig);
// A local signal from a name (with or without "SIG") or a number below 66; -1 otherwise.
VN_EXPORT int getSigVal(const char *sigString);
// The name of a portable number ("UNKNOWN" outside the table), valid until the next call.
VN_EXPORT char *getSigSymbol(int sig);
// The names of portable numbers 1..30, each followed by a blank, valid until the next call.
VN_EXPORT char *getSigSymbolList();
