// Section and keyword helpers shared by the readers of section files: sections, keyword
// and value lines, horizontal sections and administrator lists.
#pragma once

#include "lib.h"
#include "vnsched.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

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
// The line after a Begin line of a plain file: null at the end of the file (reported as a
// premature end of section fn) or at an End line.
char *sectionFirstLine_(FILE *fp, int *LineNum, const char *fname, const char *fn,
                        const char *section);
// A KEY=VALUE line where a vertical section's keyword line is due: reported, the section
// skipped, true.
bool horizontalSection_(FILE *fp, const char *linep, int *LineNum, const char *fname,
                        const char *fn, const char *section);
// Places the keys of a keyword line; 1 when every word names a key once (and, with
// exact, every key is named), else 0.
int keyMatch(keymap *keyList, const char *line, int exact);
// Fills val from a value line with one value per placed key; 0, or -1 (every val null).
int mapValues(keymap *keyList, char *line);
// The values of a reader's own key table, line after line, as mapValues gives them but
// held in one store of this object instead of a heap copy each: no value may be freed,
// replaced or kept past the next map() or clear() (which leave every value they gave
// null), and the table must not be given to freekeyval. The keys are placed (keyMatch)
// before the first map() and stay where they are while the object lives.
class LineValues_ {
public:
  explicit LineValues_(keymap *keys) : keys_(keys) {}
  ~LineValues_();
  LineValues_(const LineValues_ &) = delete;
  LineValues_ &operator=(const LineValues_ &) = delete;
  int map(char *line);
  void clear();

private:
  keymap *keys_;
  std::vector<char> store_;
  // The key of each column, found at the first map().
  std::vector<keymap *> byColumn_;
  int columns_ = 0;
  bool placed_ = false;
  bool dense_ = false; // every column has a key
  bool holding_ = false;
};

// A horizontal section read as readHvalues_conf reads it (the same messages, vnserrno and
// outcome), for a reader's own key table, with the values held in one store of this
// object instead of a heap copy each: no value may be freed or replaced, and each is
// valid until the next read() or clear() (which leave every val null) or the object's
// end; the table must not be given to freekeyval.
class SectionValues_ {
public:
  explicit SectionValues_(keymap *keys);
  ~SectionValues_();
  SectionValues_(const SectionValues_ &) = delete;
  SectionValues_ &operator=(const SectionValues_ &) = delete;
  int read(char *linep, lsConf *conf, const char *file, int *LineNum, int exact,
           const char *section);
  void clear();

private:
  struct Store; // what the section reader writes through
  void show();  // gives each key its value

  keymap *keys_;
  std::string text_;
  std::vector<ptrdiff_t> at_; // each key's value in text_, or -1
};
int readHvalues(keymap *keyList, char *linep, FILE *fp, const char *vnFile, int *LineNum, int exact,
                const char *section);
void freekeyval(keymap *keyList);
int putValue(keymap *keyList, const char *key, const char *value);
// The next word, or the words of a "(...)" group without the parentheses; null when
// none is left or the group is not closed (vnerrno 67).
char *getNextValue(char **line);
int putInLists(const char *word, admins *admins, int *numAds, const char *forWhat);
int isInlist(char **adminNames, const char *userName, int actAds);

// ---- shared definition file (internal) -----------------------------------------------

// One row of the built-in resource table; the table ends with a null name.
struct builtIn {
  const char *name;
  const char *des;
  int valueType;
  int orderType;
  int flags;
  int interval;
};
extern const builtIn builtInRes[];

bool addHostType(const char *type);
bool addHostModel(const char *model, const char *arch, float factor);
bool do_HostTypes(FILE *fp, int *LineNum, const char *fname);
bool do_HostModels(FILE *fp, int *LineNum, const char *fname);
bool do_Resources(FILE *fp, int *LineNum, const char *fname);
bool do_Cluster(FILE *fp, int *LineNum, const char *fname);
bool do_Index(FILE *fp, int *LineNum, const char *fname);
// Stores one Newindex entry from a filled keymap (INTERVAL, INCREASING, DESCRIPTION, NAME).
bool setIndex(keymap *keyList, const char *fname, int lineNum);
// LS_BOOLEAN, LS_STRING, LS_NUMERIC or LS_EXTERNAL for a type word, else -1.
int validType(const char *type);
// Frees the values of the keys whose column was present.
void freeKeyList(keymap *keyList);
// The module's shared-definitions table.
vnInfo *vnSharedInfo_();

// ---- cluster definition file (internal) ----------------------------------------------

// The library's cluster result, null before the first read.
clusterConf *vnClusterConf_();
int parse_time(const char *text, float *hour, int *day);
bool validWindow(const char *word, const char *section);
bool getClusAdmins(const char *list, const char *fname, int lineNum, const char *section,
                   int lookupAdmins);
bool do_Manager(FILE *fp, const char *fname, int *LineNum, const char *section, int lookupAdmins);
bool do_Clparams(FILE *fp, const char *fname, int *LineNum);
bool do_Hosts(FILE *fp, const char *fname, int *LineNum, vnInfo *info);
// Appends a host, taking its parts; a redefined host is refused and its parts freed.
bool addHost(hostInfo *host, const char *fname, int lineNum);

// ---- resource map (internal) -----------------------------------------------------------

struct HostsArray {
  int size;
  char **hosts;
};

// Reads one ResourceMap section into the cluster result; 0 or -1.
int doResourceMap(FILE *fp, const char *fname, int *LineNum);
int addResourceMap(const char *resName, const char *location, const char *fname, int lineNum);
int parseHostList(const char *hostList, const char *fname, int lineNum, char ***hosts);
vnSharedResourceInfo *addResource(const char *resName, int nHosts, char **hosts, const char *value,
                                  const char *fname, int lineNum);
int addHostInstance(vnSharedResourceInfo *sInfo, int nHosts, char **hostNames, const char *value);
// Rewrites "[all ~a ~b]" in *value (a heap text, replaced) into the hosts of array other
// than a and b; the number of hosts kept, or -1.
int convertNegNotation_(char **value, HostsArray *array);
int resolveBaseNegHosts(const char *inHosts, char **outHosts, HostsArray *array);
void freeSA_(char **list, int num);

// ---- batch readers' section walk ---------------------------------------------------------

// What a batch reader made of one section handed to it by walkSections_conf.
enum class SectionRead {
  Done,    // read (well or not) to its end
  Unknown, // not a section of this reader: to be reported and skipped
  Fatal,   // memory ran out: the walk ends
};
// How walkSections_conf reports the names it does not read.
enum class SectionNames {
  Bracketed, // "Invalid section name <%s>", and a Begin line without a name on its own
  Plain,     // "Invalid section name %s", an empty name included
};

// Rewinds conf and hands each section, by the word after its Begin line, to read, with
// *lineNum at that line. A section read answers Unknown for, or (Bracketed) one without a
// name, is logged under fn, skipped to its End line (under the name "unknown" when it has
// none) and sets vnserrno 78. false when read answered Fatal, which ends the walk.
bool walkSections_conf(lsConf *conf, const char *fn, int *lineNum, SectionNames names,
                       const std::function<SectionRead(const char *name)> &read);

// The first line of a horizontal section after its Begin line, logged under fn; null with
// vnserrno 78 at the end of the input, at an End line (an empty section) or when the line
// is no KEY=VALUE line (the section is then skipped; title names it in that message).
char *horizontalFirstLine_conf(lsConf *conf, const char *fn, const char *fname, int *LineNum,
                               const char *section, const char *title);

// One row of a section reader's key table: the name a file writes for the key. Each reader
// lists its keys in the order of its own enum of them (a reader whose keys carry how they
// are applied extends the row), and the keymap it reads into holds them in that order, so
// a value is found by the enum and no name is compared after the keyword line.
struct confKey_ {
  const char *name;
};

// Writes the names of table into keys, with no values and no columns, then the end mark:
// keys has room for N + 1 entries.
template <class Row, size_t N> void placeKeys_(keymap *keys, const Row (&table)[N]) {
  for (size_t i = 0; i < N; i++) keys[i] = keymap{table[i].name, nullptr, -1};
  keys[N] = keymap{nullptr, nullptr, -1};
}

// What every message of a section reader names, and the values the section's keys were
// given: the file, the line (of the section's End, or of the value line being read), and
// the reader's own keys, placed by placeKeys_ (after the load indices where the reader
// reads thresholds; null where the reader needs none). Each batch reader's own section
// state extends it.
struct confSection_ {
  const char *file;
  int line;
  keymap *keys;

  // The value of the reader's key k; null when the section gave it none.
  char *value(int k) const { return keys[k].val; }
  // Whether key k has a value that is not empty (a "-" column reads as empty).
  bool given(int k) const { return keys[k].val && keys[k].val[0] != '\0'; }
};
