// vorntcl.h: the select-expression evaluator. The requirement parser turns a select
// section into an "expr" script of load and resource functions and string commands; one
// safe Tcl interpreter per process runs it against one host at a time.
#pragma once

#include "lib.h"

// The resource description the interpreter is built from. Bit n of a map is bit n % 32
// of word n / 32, n the position in resName; a resource with neither bit is boolean.
struct tclVnInfo {
  int numIndx;
  char **indexNames;
  int nRes;
  char **resName;
  int *stringResBitMaps;  // nRes / 32 + 1 words
  int *numericResBitMaps; // nRes / 32 + 1 words
};

// One resource value of a host.
struct resPair {
  char *name;
  char *value;
};

// Host status bits the evaluator reads (first status word).
inline constexpr int TCL_HOST_UNAVAIL = 0x10000;
inline constexpr int TCL_HOST_LOCKU = 0x20000;
inline constexpr int TCL_HOST_LOCKW = 0x40000;
inline constexpr int TCL_HOST_LOCKM = 0x200000;
inline constexpr int TCL_HOST_BUSY = 0x80000;

// The host under test, filled by the caller.
struct tclHostData {
  char *hostName;
  int maxCpus;
  int maxMem;
  int maxSwap;
  int maxTmp;
  int nDisks;
  short hostInactivityCount; // -1 when the host is not a server
  int *status;
  float *loadIndex; // numIndx values
  int rexPriority;
  char *hostType;
  char *hostModel;
  char *fromHostType;
  char *fromHostModel;
  float cpuFactor;
  int ignDedicatedResource;
  int *resBitMaps;  // the host's boolean resources; null when none are known
  int *DResBitMaps; // the host's dedicated resources; may be null
  int numResPairs;
  resPair *resPairs;
  int flag;             // strict: an unknown value fails or does not match
  int overRideFromType; // out: the script chose by more than the submission host's type
  int maxGpus;
  int maxslots;
};

// Builds or rebuilds the interpreter for the description: 0, or -1 when the copy fails.
int initTcl(tclVnInfo *info);
// 1 when the host matches the script, 0 when not, -1 when the script fails in the
// interpreter (or no interpreter was built). A null script matches.
int evalResReq(const char *resReq, tclHostData *host, char useFromType);
// Frees the arrays, both bit maps and the record; with mode 1 every name too.
void freeTclVnInfo(tclVnInfo *info, int mode);
// Deletes the interpreter, if any.
void freeTclInterp();
// A deep copy of the description, or null (logged) when memory runs out.
tclVnInfo *copyTclVnInfo(const tclVnInfo *info);
