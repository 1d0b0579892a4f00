// Section and keyword helpers shared by the readers of section files: sections, keyword
// and value lines, horizontal sections and administrator lists.
#pragma once

#include "lib.h"
#include "vnsched.h"

#include <cstdio>
#include <sys/types.h>

// An administrator list; the caller allocates the arrays with room for *numAds names.
struct admins {
  int nAdmins;
  uid_t *adminIds;
  gid_t *adminGIds;
  char **adminNames;
};

// The rest of the next line whose first word is "begin" (any case), in the line reader's
// buffer; null at the end of the input.
char *getBeginLine(FILE *fp, int *LineNum);
char *getBeginLine_conf(lsConf *conf, int *LineNum);
// 1 when the first word of linep is "end" (a missing or wrong section name is logged).
int isSectionEnd(char *linep, const char *vnFile, int *LineNum, const char *sectionName);
// Reads up to and including the next End line.
void doSkipSection(FILE *fp, int *LineNum, const char *vnFile, const char *sectionName);
void doSkipSection_conf(lsConf *conf, int *LineNum, const char *vnFile, const char *sectionName);
// Places the keys of a keyword line; 1 when every word names a key once (and, with
// exact, every key is named), else 0.
int keyMatch(keymap *keyList, const char *line, int exact);
// Fills val from a value line with one value per placed key; 0, or -1 (every val null).
int mapValues(keymap *keyList, char *line);
int readHvalues(keymap *keyList, char *linep, FILE *fp, const char *vnFile, int *LineNum, int exact,
                const char *section);
void freekeyval(keymap *keyList);
int putValue(keymap *keyList, const char *key, const char *value);
// The next word, or the words of a "(...)" group without the parentheses; null when
// none is left or the group is not closed (vnerrno 67).
char *getNextValue(char **line);
int putInLists(const char *word, admins *admins, int *numAds, const char *forWhat);
int isInlist(char **adminNames, const char *userName, int actAds);
