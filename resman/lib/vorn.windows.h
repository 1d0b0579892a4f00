// vorn.windows.h: time windows and small utilities.
#pragma once

#include "lib.export.h"

#include <cstdio>
#include <ctime>

// One opening interval of a day, in hours: opentime included, closetime excluded.
// -1 is before the day's start and 25 after its end: (-1, 25) is the whole day and
// (25, 25) marks a closed day.
struct windows {
  windows *nextwind;
  float opentime;
  float closetime;
};
typedef windows windows_t;

struct dayhour {
  short day;  // 1 Monday .. 7 Sunday
  float hour; // hour plus minutes / 60
};

// A week is windows_t *week[8], indexed by day 1..7; a null list says nothing of its day.
// addWindow overwrites the "-" of wordpair. 0, or -1 after a message naming context.
VN_EXPORT int addWindow(char *wordpair, windows_t *week[], const char *context);
VN_EXPORT void insertW(windows_t **window, float ohour, float chour);
VN_EXPORT void checkWindow(struct dayhour *dayhour, int *active, time_t *wind_edge, windows_t *wp,
                           time_t now);
VN_EXPORT void getDayHour(struct dayhour *dayPtr, time_t nowtime);
VN_EXPORT void delWindow(windows_t *wp);

// Password scrambling under the installation's scrambling key. Both return the same
// 64-byte library block (valid until the next call of either): 32 scrambled bytes, or
// the password followed by zero bytes.
VN_EXPORT char *encrypt_password(const char *password);
VN_EXPORT char *decrypt_password(const char *password);
// The 64 hexadecimal digits of the first 32 bytes of str (library buffer).
VN_EXPORT char *str2hex(const char *str);
// Up to 32 bytes from pairs of hexadecimal digits, zero-filled (library buffer).
VN_EXPORT char *hex2str(const char *dbstr);
// New strings for the caller to free; null with vnerrno VNE_NO_MEM when memory is short.
VN_EXPORT char *encryptPass(const char *pass);
VN_EXPORT char *decryptPass(const char *pass);

VN_EXPORT unsigned char hostValue();
VN_EXPORT long host_uptime();
VN_EXPORT int getBootTime(time_t *bootTime);

// Null for a count of 0, and null with vnerrno VNE_NO_MEM when memory is short.
VN_EXPORT void *safe_calloc(size_t number, size_t size);
VN_EXPORT int FCLOSEUP(FILE **fp);
VN_EXPORT char *mystrncpy(char *s1, const char *s2, int n);
// Reads one word from the terminal on standard input with echo off, into buffer of
// size bytes (a longer word is cut and the rest of it discarded). The terminal
// settings are restored on every path. 0, or -1 when they cannot be read, changed or
// restored (vnerrno VNE_SYSCALL), or for a null buffer or size 0 (vnerrno VNE_BAD_ARGS).
VN_EXPORT int readPassword(char *buffer, size_t size);
// Splits args in place; the vector (null-terminated) is the caller's to free.
VN_EXPORT char **parseCommandArgs(char *comm, char *args);

VN_EXPORT extern int linux_optind;
VN_EXPORT extern int linux_opterr;
VN_EXPORT extern int linux_optopt;
VN_EXPORT extern char *linux_optarg;
VN_EXPORT int linux_getopt(int nargc, char *const *nargv, const char *ostr);

VN_EXPORT void putMaskLevel(int level, char **para);
VN_EXPORT void openChildLog(const char *defLogFileName, const char *confLogDir, int use_stderr,
                            char **confLogMaskPtr);
VN_EXPORT void cleanDynDbgEnv();

VN_EXPORT int matchName(const char *pattern, const char *name);
VN_EXPORT int withinAddrRange(const char *addrRange, const char *address);
VN_EXPORT int compareAddrValues(const char *rangeStr, const char *valueStr);
VN_EXPORT int validateAddrRange(const char *addrRange);
VN_EXPORT int validateAddrValue(const char *rangeStr);
// The resource name of a GPU model (library buffer of 64 bytes).
VN_EXPORT char *gpuModel2resname(const char *model);
