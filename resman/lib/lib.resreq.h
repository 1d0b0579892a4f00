// Resource requirement language, the library's inside view: section splitting, the value
// readers that the merge and check code shares with the parser, and the select text helper.
#pragma once

#include "vorn.h"

// The seven section texts of one requirement, in the order the keywords are searched.
struct sections {
  char *select;
  char *order;
  char *rusage;
  char *filter;
  char *span;
  char *affinity;
  char *same;
};

inline constexpr int NUM_SECTIONS = 7;

// The section keywords with their synonyms, searched in this order.
extern const char *const keywords[NUM_SECTIONS];

// Splits text into its sections; the texts point into one static buffer that the next
// call reuses, a missing section is "". 0, -1 or -5.
int parseSection(const char *text, sections *sect);
// Like parseSection, but in place in text and for merging: a missing section (and the
// filter section always) is null. 0 or -1.
int split_sections(char *text, sections *sect);
// The position of the first synonym of keyList found in text (its length in *keyLen),
// or -1.
int keyPos(const char *text, const char *keyList, int *keyLen);

// Reads a number with a memory unit (megabytes by default; "G" and "T" scale). 0 or -1.
int getValWithUnit(const char *token, float *value);
// Reads the next token at *cursor as a time (minutes by default; "s", "m", "h"). 0 or -1.
int getTimeVal(char **cursor, float *value);
// Reads the next token at *cursor with getValWithUnit. 0 or -1.
int getVal(char **cursor, float *value);
// A new heap text without blanks and tabs, or null when memory runs out.
char *strip_spaces(const char *text);
// Removes every white-space character of text in place.
void removeSpaces(char *text);

// One resource requirement checked against the hosts kept by checkInvalidResreq: kind 0
// boolean resource, 1 memory, 2 swap, 3 CPUs, 4 host name. 0 when some host meets it.
int checkresreq(int kind, const char *name, float value, vornConf *conf);

// The select text the evaluator runs for a requirement (library storage valid until the
// next call), or null with the parse code in *code. For stand-ins that judge requirements
// as the cluster's daemons do.
const char *vnResReqSelect_(const char *resReq, vnInfo *info, int options, int *code);
