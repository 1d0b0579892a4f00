// Task eligibility lists: which commands may run on remote hosts (each with an optional
// resource requirement) and which must run locally, read once from the vn.task files.
#include "lib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// The size handed to h_initTab_ for both tables.
constexpr int TABLE_SIZE = 11;
// Size of the requirement buffers, including the terminating null. A caller's resreq buffer for
// vnIsEligible must be this large too.
constexpr size_t RESREQ_BUF = 4096;

// Commands that may run remotely, keyed by name, with the requirement text or null in hData.
hTab rtask_table;
hTab ltask_table;
bool tablesMade = false;
// Set once at least one file was read without error; from then on vnIsEligible answers from the
// tables without reading files.
bool listsLoaded = false;
std::vector<char *> listed; // the last listtask_ result, null-terminated
char resReqBuf[RESREQ_BUF];

void freeTable(hTab &t);
void freeListed();

// The tables and the last list live for the process; releasing them at exit keeps leak
// checkers quiet. Defined after them, so it runs before they are destroyed.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    freeTable(rtask_table);
    freeTable(ltask_table);
    freeListed();
  }
} releaseAtExit;

// The first character of VN_TRS, or '/' when it is unset or empty. The environment is read at each
// call, so entries are split and joined with the value then in force.
char separator() {
  const char *trs = getenv("VN_TRS");
  return trs && *trs ? trs[0] : '/';
}

// Cuts at the first separator only: with '/', "cc/a/b" gives the name "cc" and the requirement
// "a/b". Without a separator the requirement is empty.
void splitEntry(const char *entry, std::string &name, std::string &req) {
  const char *sep = strchr(entry, separator());
  name.assign(entry, sep ? size_t(sep - entry) : strlen(entry));
  req = sep ? sep + 1 : "";
}

// Zeroing the table makes slotPtr null, which the functions here take as "no table", so a second
// call does nothing.
void freeTable(hTab &t) {
  if (t.slotPtr) h_freeTab_(&t, nullptr);
  t = {};
}

void freeListed() {
  for (char *s : listed) free(s);
  listed.clear();
}

// The entry texts of a table, "name" or name, separator and requirement.
std::vector<std::string> entriesOf(hTab *table) {
  std::vector<std::string> out;
  if (!table || !table->slotPtr) return out;
  sTab walk;
  const char sep[2] = {separator(), '\0'};
  for (hEnt *e = h_firstEnt_(table, &walk); e; e = h_nextEnt_(&walk)) {
    std::string text = e->keyname;
    // hData is declared as int * but holds a character string, hence the casts wherever it is
    // used.
    if (e->hData) text.append(sep).append(reinterpret_cast<char *>(e->hData));
    out.push_back(text);
  }
  // Sorted so that the result doesn't depend on the hash order.
  std::sort(out.begin(), out.end());
  return out;
}

bool same(const char *a, const char *b) {
  return strcasecmp(a, b) == 0;
}

// ph_begin is the state between sections, where only a Begin line is accepted.
enum phase { ph_begin = 0, ph_remote = 1, ph_local = 2 };

// The first value of a task line: a word, or in the remote section a quoted text.
bool nextValue(char **cursor, bool quoted, std::string &out) {
  char *v = quoted ? getNextValueQ_(cursor, '"', '"') : getNextWord_(cursor);
  if (!v) return false;
  out = v;
  return true;
}

// One task line: 0, or -1 with vnerrno 21 when a lone sign has no task after it.
int taskLine(char *line, bool quoted, hTab *table, hTab *negative, bool useNeg) {
  char *cursor = line;
  std::string value;
  if (!nextValue(&cursor, quoted, value)) return 0;
  char sign = '+';
  std::string task;
  // The sign may stand alone, as in "- cc", or be joined to the task, as in "-cc". Without a sign
  // the task is added.
  if (value == "+" || value == "-") {
    sign = value[0];
    if (!nextValue(&cursor, quoted, task)) {
      vnerrno = VNE_BAD_RESREQ;
      return -1;
    }
  } else if (value[0] == '+' || value[0] == '-') {
    sign = value[0];
    task = value.substr(1);
  } else {
    task = value;
  }
  if (task.empty()) return 0;
  if (sign == '+') {
    // The result is not passed on, so an entry that inserttask_ refuses doesn't stop the reading
    // of the file.
    inserttask_(task.c_str(), table);
    return 0;
  }
  std::string name, req;
  splitEntry(task.c_str(), name, req);
  // A removal cancels an entry already in the table. Only a name not found there is noted in
  // negative, and only with useNeg: "+ cc" then "- cc" notes nothing, "- cc" alone notes cc.
  if (deletetask_(name.c_str(), table) < 0 && useNeg && negative) {
    int isNew;
    h_addEnt_(negative, name.c_str(), &isNew);
  }
  return 0;
}

} // namespace

// Takes pointers to the array elements, as qsort passes them, so each argument is a pointer to a
// char *.
int tcomp_(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Adds the name or, if the table has it already, replaces its requirement; an entry without one
// clears the old text.
int inserttask_(const char *entry, hTab *table) {
  std::string name, req;
  splitEntry(entry, name, req);
  // Entries that cannot pass through the 4096-byte requirement buffers are refused whole.
  if (name.empty() || strlen(entry) >= RESREQ_BUF) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  char *data = nullptr;
  // Copied before the table is touched, so running out of memory here leaves an existing entry as
  // it was.
  if (!req.empty() && !(data = putstr_(req.c_str()))) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int isNew;
  hEnt *e = h_addEnt_(table, name.c_str(), &isNew);
  if (!e) {
    free(data);
    return -1;
  }
  // From here the table entry holds the text; the previous one is freed first.
  free(e->hData);
  e->hData = reinterpret_cast<int *>(data);
  return 0;
}

// Only the name counts: a requirement given with the entry is split off and ignored.
int deletetask_(const char *entry, hTab *table) {
  std::string name, req;
  splitEntry(entry, name, req);
  hEnt *e = table && table->slotPtr ? h_getEnt_(table, name.c_str()) : nullptr;
  if (!e) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  h_delEnt_(table, e);
  return 0;
}

// Returns the number of entries. The array and its strings belong to this file and last until the
// next call that builds a list, or a reset. For an empty table the result is 0 and *list is left
// unset.
int listtask_(char ***list, hTab *table, int sortflag) {
  if (!table || !table->slotPtr || h_TabEmpty_(table)) return 0;
  std::vector<std::string> entries = entriesOf(table);
  if (!sortflag) {
    // Table order, as the walk gives it.
    entries.clear();
    sTab walk;
    const char sep[2] = {separator(), '\0'};
    for (hEnt *e = h_firstEnt_(table, &walk); e; e = h_nextEnt_(&walk)) {
      std::string &entry = entries.emplace_back(e->keyname);
      if (e->hData) entry.append(sep).append(reinterpret_cast<char *>(e->hData));
    }
  }
  // The earlier list is given up only now, once the new entries have been gathered.
  freeListed();
  for (const auto &s : entries) {
    char *copy = putstr_(s.c_str());
    if (!copy) {
      freeListed();
      vnerrno = VNE_NO_MEM;
      return -1;
    }
    listed.push_back(copy);
  }
  // The closing null is not part of the returned count.
  listed.push_back(nullptr);
  *list = listed.data();
  return int(entries.size());
}

// Returns 0, or -1 with vnerrno set at the first bad line. Entries go into the tables as their
// lines are read, so those ahead of the bad line stay there.
int readtaskfile_(const char *file, hTab *negLocal, hTab *negRemote, hTab *localTab,
                  hTab *remoteTab, int useNeg) {
  FILE *fp = fopen(file, "re");
  if (!fp) {
    vnerrno = VNE_FILE;
    return -1;
  }
  phase state = ph_begin;
  int rc = 0;
  for (char *line; rc == 0 && (line = getNextLine_(fp, 1));) {
    // The words are taken from a copy, which leaves the line itself whole for taskLine below.
    std::string copy = line;
    char *cursor = copy.data();
    char *w = getNextWord_(&cursor);
    std::string first = w ? w : "";
    std::string second;
    if (char *w2 = getNextWord_(&cursor)) second = w2;
    switch (state) {
    case ph_begin:
      if (same(first.c_str(), "Begin") && same(second.c_str(), "RemoteTasks")) {
        state = ph_remote;
      } else if (same(first.c_str(), "Begin") && same(second.c_str(), "LocalTasks")) {
        state = ph_local;
      } else {
        vnerrno = VNE_TASK_FILE;
        rc = -1;
      }
      break;
    case ph_remote:
    case ph_local: {
      const char *section = state == ph_remote ? "RemoteTasks" : "LocalTasks";
      // The End line must name the section that is open; the keywords are compared without regard
      // to case.
      if (same(first.c_str(), "End")) {
        if (same(second.c_str(), section)) {
          state = ph_begin;
        } else {
          vnerrno = VNE_BAD_RESREQ;
          rc = -1;
        }
        break;
      }
      std::string entryLine = line;
      // Remote tasks are read as quoted texts, since a requirement may contain blanks; local tasks
      // are plain words.
      rc = state == ph_remote ? taskLine(entryLine.data(), true, remoteTab, negRemote, useNeg)
                              : taskLine(entryLine.data(), false, localTab, negLocal, useNeg);
      break;
    }
    }
  }
  fclose(fp);
  // The file ended inside a section. Testing rc first keeps the vnerrno of an earlier error.
  if (rc == 0 && state != ph_begin) {
    vnerrno = VNE_TASK_FILE;
    rc = -1;
  }
  return rc;
}

// Replaces the file with both sections, local first, each listing its additions and then its
// removals in sorted order.
int writetaskfile_(const char *file, hTab *negLocal, hTab *negRemote, hTab *localTab,
                   hTab *remoteTab) {
  FILE *fp = fopen(file, "we");
  if (!fp) {
    vnerrno = VNE_FILE;
    return -1;
  }
  bool ok = true;
  // After the first failed write the rest are skipped, and ok stays false to the end.
  auto put = [&](const char *fmt, const std::string &s) {
    ok = ok && fprintf(fp, fmt, s.c_str()) >= 0;
  };
  auto names = [](hTab *t) {
    std::vector<std::string> out;
    if (!t || !t->slotPtr) return out;
    sTab walk;
    for (hEnt *e = h_firstEnt_(t, &walk); e; e = h_nextEnt_(&walk)) out.push_back(e->keyname);
    std::sort(out.begin(), out.end());
    return out;
  };
  ok = fputs("Begin LocalTasks\n", fp) >= 0;
  for (const auto &e : entriesOf(localTab)) put("+ %s\n", e);
  for (const auto &n : names(negLocal)) put("- %s\n", n);
  ok = ok && fputs("End LocalTasks\n\n", fp) >= 0 && fputs("Begin RemoteTasks\n", fp) >= 0;
  for (const auto &e : entriesOf(remoteTab)) put("+ \"%s\"\n", e);
  for (const auto &n : names(negRemote)) put("- %s\n", n);
  ok = ok && fputs("End RemoteTasks\n\n", fp) >= 0;
  // fclose stands first so that it runs even after a failed write; its own failure counts too,
  // because buffered text may reach the file only then.
  ok = fclose(fp) == 0 && ok;
  if (!ok) {
    vnerrno = VNE_FILE;
    return -1;
  }
  return 0;
}

int inittasklists_() {
  freeTable(rtask_table);
  freeTable(ltask_table);
  h_initTab_(&rtask_table, TABLE_SIZE);
  h_initTab_(&ltask_table, TABLE_SIZE);
  tablesMade = true;
  if (initenv_(nullptr, nullptr) < 0) return -1;
  std::vector<std::string> files;
  // All files fill the same two tables in this order, so the cluster's file and then the user's
  // can add to, replace or remove what came before.
  const char *confdir = genParams_[VN_CONFDIR].paramValue;
  if (confdir) {
    files.push_back(std::string(confdir) + "/vn.task");
    if (const char *cluster = vnGetClusterName())
      files.push_back(std::string(confdir) + "/vn.task." + cluster);
  }
  if (const char *home = getenv("HOME")) files.push_back(std::string(home) + "/.vntask");
  for (const auto &f : files) {
    // A file that is absent or unreadable is passed over; a single file read without error is
    // enough for success.
    if (access(f.c_str(), R_OK) != 0) continue;
    if (readtaskfile_(f.c_str(), nullptr, nullptr, &ltask_table, &rtask_table, 0) == 0)
      listsLoaded = true;
  }
  if (!listsLoaded) {
    vnerrno = VNE_TASK_FILE;
    return -1;
  }
  return 0;
}

// Mode 2 accepts every task except those in the local list; other modes accept only tasks in the
// remote list. An unlisted "foo" thus gives 0 in mode 1 and 1 in mode 2. After a plain refusal
// vnerrno is VNE_NONE, while a failed load leaves its error there.
int vnIsEligible(const char *task, char *resreq, int mode) {
  if (resreq) resreq[0] = '\0';
  if (!listsLoaded && inittasklists_() < 0) return 0;
  vnerrno = VNE_NONE;
  if (!task) return 0;
  // While VN_TRS is unset the directory part is dropped, so "/usr/bin/cc" is looked up as "cc".
  if (!getenv("VN_TRS"))
    if (const char *slash = strrchr(task, '/')) task = slash + 1;
  if (mode == 2 && h_getEnt_(&ltask_table, task)) return 0;
  hEnt *remote = h_getEnt_(&rtask_table, task);
  if (remote && remote->hData && resreq)
    snprintf(resreq, RESREQ_BUF, "%s", reinterpret_cast<char *>(remote->hData));
  return mode == 2 || remote ? 1 : 0;
}

// Null when the task isn't in the remote list, and an empty string when it is listed without a
// requirement. The buffer is shared, so the next call overwrites the result.
char *vnResReq(const char *task) {
  if (!vnIsEligible(task, resReqBuf, 1)) return nullptr;
  return resReqBuf;
}

// The next vnIsEligible call reads the files again. Arrays handed out by listtask_ are no longer
// valid after this.
void vnTaskListReset_() {
  freeTable(rtask_table);
  freeTable(ltask_table);
  freeListed();
  tablesMade = false;
  listsLoaded = false;
}
