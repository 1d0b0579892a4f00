// Printing and argument routines of the host, group and job listings: line folding,
// name-list arguments, column words and values, the snapshot switch, the load-threshold
// table and the resource-limit printers. Everything writes to standard output and keeps
// its working buffers in static storage: one caller at a time.
#pragma once

#include "vnsched.h"
#include "vorn.h"

// The column the next character printed through prtLine will occupy.
extern int cursor;

// Prints text folded at column 80, continuation lines indented to column 22; flushes
// standard output and returns the flush result.
int prtLine(const char *text);
// The same folding without the flush, for a writer of many pieces that flushes once.
void foldLine(const char *text);

// 1 when name equals one of the first count entries of list (an empty entry ends the
// search), else 0.
int repeatedName(const char *name, char **list, int count);

// Collects the name arguments argv[first..argc) of the kind ("host", "hostC", "queue",
// "queueC", "user", "group"): repeats dropped, compact ranges expanded. Stores the list
// (valid until the next call) and the all-or-default flag and returns the number of names.
int getNames(int argc, char **argv, int first, char ***nameList, int *allOrDef,
             const char *nameType);

// The word in a column of width followed by a blank: alignment 0 left and cut, negative
// right and cut, positive centred.
void prtWord(int width, const char *word, int alignment);
// The word left-aligned in width, never cut, and a blank.
void prtWordL(int width, const char *word);
// The integer (or a dash) right-aligned in width and a blank, in a static text that the
// next call of the same routine overwrites.
char *prtValue(int width, int value);
char *prtDash(int width);

// The query option bit of snapshot mode.
inline constexpr int VN_SNAPSHOT_BIT = 0x10000000;
// The options with the snapshot bit added when the configured event-stream directory
// exists; unchanged on any failure.
int useEstream(int options);

// Prints the load-threshold table of a host for nIdx indices (at least the 11 built-in
// ones); loadStop and the busy vectors may be null. 0, or -1 when its cells cannot be
// allocated.
int printThresholds(float *loadSched, float *loadStop, int *busySched, int *busyStop, int nIdx,
                    vnInfo *info);
// Formats each of the nIdx values into its 1024-byte cell; busy may be null.
void fill_load(const float *values, char **cells, const int *busy, int nIdx);
// One value with the format, or the dash text of the index when the value is unset.
void fillDefal(char *cell, const char *format, int index, float value);
// The end of the group of extra indices from first on (before end) that fits one line.
int getDispEnd(const vnInfo *info, int first, int end);
// The column format of an extra load index (static text).
char *getPrtFmt(const char *name);

// A size limit in KB as " %6d K ", " %6d M " or " %6d G ".
void printLimit(int limitKB);
// A time limit in minutes in a 25-character field; nothing when hostFactor is 0.
void prtLimit(int seconds, const char *hostSpec, float hostFactor);
// The limit block of a job: time and slot limits, then size limits, each only when set.
void prtResourceLimit(const int *rLimits, const char *hostSpec, const int *procLimits,
                      const jobInfoEnt *job, float hostFactor);

// The word of a job status value as every job listing shows it; reasons tells a zombie
// from an exited job.
const char *jobStatusWord(int status, int reasons);
// The status word of a job (static text).
const char *get_status(const jobInfoEnt *job);
