// vorn.resreq.h: resource requirements: parse, merge, check.
#pragma once

#include "lib.export.h"
#include "vorn.load.h"

// One rusage alternative: per resource, whether it is reserved (bit map words), the
// amount (0 where not named), and how long and with what decay.
struct _rusage_ {
  int *bitmap;
  float *val;
  int *duration; // seconds, 2147483647 when not given
  float *decay;  // 2147483648.0 when not given
};

// A parsed resource requirement. The caller owns the record; the parser owns the buffers
// it hangs on it, released by freeResVal.
struct resVal {
  char *selectStr; // the select expression for the evaluator, always beginning "expr "
  int nphase;      // entries used in order
  int order[11];   // index + 1, or ~index for a name written with a leading "-"
  int genClass;    // bit i: resource i (below 32) carries a reservation
  float *val;      // per resource: reservation or threshold value
  int nindex;
  int *indicies; // the filter section's load indices
  int *rusgBitMaps;
  int duration;
  float decay;
  int numHosts; // span values; 2147483647 when not given
  int maxNumHosts;
  int pTile;
  int options; // sections parsed: 1 select, 2 order, 4 rusage, 8 filter, 0x40 span
  int selectStrSize;
  char **xorExprs; // null-terminated translated alternatives of a comma-separated select
  slist *rl;       // of _rusage_, one per rusage alternative
  int same;        // resource index of the same section, -1 when none
  int numacpu;     // affinity: 0 none, 1 prefer, 2 force
  int numamem;
  int numagpu;
};

// A compound requirement: several parts, each with its slot range and its text.
struct resReqMulti {
  int nresVal;
  int *min_slots;
  int *max_slots;
  struct resVal *resVal;
  char **resSpec;
};

// Option bits of parseResReq.
enum {
  PR_SELECT = 0x01,
  PR_ORDER = 0x02,
  PR_RUSAGE = 0x04,
  PR_FILTER = 0x08,
  PR_DEFTYPE = 0x10, // the default select is the local host type
  PR_NOLOAD = 0x20,  // no default load reservation
  PR_SPAN = 0x40,
  PR_XOR = 0x80, // the select section may hold comma-separated alternatives
  PR_AFFINITY = 0x100,
  PR_SAME = 0x200,
  PR_ALL = PR_SELECT | PR_ORDER | PR_RUSAGE | PR_FILTER | PR_SPAN
};

// Result codes of the requirement parsers.
enum {
  PARSE_OK = 0,
  PARSE_BAD_EXP = -1,
  PARSE_BAD_NAME = -2,
  PARSE_BAD_VAL = -3,
  PARSE_BAD_FILTER = -4,
  PARSE_BAD_MEM = -5
};

// Builds the resource name tables from info; called again, it drops the previous ones.
// parseResReq calls it itself when the table it is handed is not the one last built from.
VN_EXPORT void initParse(vnInfo *info);
// A resource's index (the aliases "login", "swap", "idle" included), or -1.
VN_EXPORT int getResEntry(const char *name);
// The number of a section key ("duration", "hosts", "ptile", "perhost", "decay"), or -1.
VN_EXPORT int getKeyEntry(const char *key);
VN_EXPORT int parseResReq(const char *resReq, resVal *rv, vnInfo *info, int options);
VN_EXPORT void initResVal(resVal *rv);
VN_EXPORT void freeResVal(resVal *rv);

// Merges second into *first (a heap text that is regrown); 0 or -1.
VN_EXPORT int mergeResreq(char **first, const char *second);
// 1 when no host of the cluster can meet the requirement, the reason on standard error.
VN_EXPORT int checkInvalidResreqMulti(const char *resReq);
VN_EXPORT int checkInvalidResreq(const char *resReq);
// 0, -1, or the first failing part's parse code. The record's arrays belong to this call
// and to the next one on the same record; start from a zeroed record.
VN_EXPORT int parseMultiResReq(const char *resReq, resReqMulti *multi, vnInfo *info, int options);
// True when rv is null or still has the default order (r15s, then mem).
VN_EXPORT bool defaultSort(const resVal *rv);
