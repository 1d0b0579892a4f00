// Resolution of the batch files' name lists: hosts, users and queues with groups, "all"
// and negation; user definitions, administrator lists, first execution hosts, host name
// ranges and the batch readers' copy of the cluster configuration.
#include "lib.host.h"
#include "lib.words.bytes.h"
#include "libs.confrec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Picks the tables, the name comparison and the group type a resolution uses. Queues have no
// groups, so an unknown queue name is an error where an unknown host or user name is looked up as
// a group.
enum class Kind { Host, User, Queue };

// Records that something was ignored, without turning the caller's result into a failure.
void warn() {
  vnserrno = VNSE_CONF_WARNING;
}

// Works on a copy because the word reader moves through a writable text. A null text gives no
// words.
std::vector<std::string> words(const char *text) {
  std::vector<std::string> out;
  std::string copy(text ? text : "");
  char *sp = copy.data();
  while (const char *w = getNextWord_(&sp)) out.emplace_back(w);
  return out;
}

// Arrays whose room is the next power of two of their count grow without a capacity field.
bool roomForOne(inNames ***cells, int num) {
  // A count that is not a power of two still has a free cell. The array grows at counts 0, 1, 2,
  // 4, 8 to room for 1, 2, 4, 8, 16, so a count of 3 passes here with room for 4. An array handed
  // in from outside must start empty and null or follow the same sizes.
  if (num > 0 && (num & (num - 1)) != 0) return true;
  auto *grown =
      static_cast<inNames **>(realloc(*cells, size_t(num ? num * 2 : 1) * sizeof(inNames *)));
  // When realloc fails the old array is still valid and stays with the caller, cells included.
  if (!grown) return false;
  *cells = grown;
  return true;
}

// Count and byte sum change only once the cell exists, so after a failure both still describe the
// cells that are really there.
bool addCell(int *size, int *num, inNames ***cells, const char *name, const char *level) {
  if (!roomForOne(cells, *num)) return false;
  int s = fillCell(&(*cells)[*num], name, level);
  if (s == 0) return false;
  *size += s;
  (*num)++;
  return true;
}

void freeCell(inNames *cell) {
  if (!cell) return;
  // The level needs no free of its own, because it lies in the same block as the name.
  free(cell->name);
  free(cell);
}

bool equalNames(Kind kind, const char *a, const char *b) {
  return kind == Kind::Host ? equalHost_(a, b) != 0 : strcasecmp(a, b) == 0;
}

bool knownName(Kind kind, const char *name) {
  switch (kind) {
  case Kind::Host:
    return isHostName(name) != 0;
  case Kind::User:
    return getUserData(name) != nullptr;
  case Kind::Queue:
    return getQueueData(name) != nullptr;
  }
  return false;
}

// One resolution of a list: its cells, negated names and size sum.
class Resolver {
public:
  // Levels written as "+n" are read only for a batch resolution on behalf of a queue. Elsewhere a
  // plus sign is part of the name.
  Resolver(Kind kind, const char *fn, bool batchNeg, int queueFlag)
      : kind_(kind), fn_(fn), batchNeg_(batchNeg), levels_(batchNeg && queueFlag) {}
  ~Resolver() {
    for (int i = 0; i < num_; i++) freeCell(cells_[i]);
    free(cells_);
  }
  Resolver(const Resolver &) = delete;
  Resolver &operator=(const Resolver &) = delete;

  int run(const char *text, char **out);

private:
  // Memory trouble and an unknown queue share the value -1, so a caller can tell them apart only
  // by the log.
  static constexpr int MEMORY = -1;
  static constexpr int NOT_FOUND = -1;
  static constexpr int BAD_WORD = -2;
  static constexpr int EMPTY = -3;
  static constexpr int EMPTY_OK = 1; // an empty list that is the answer

  int negated(const std::string &word);
  int positive(const std::string &word);
  int addAll(const char *level);
  int removeNegated();
  bool matches(const inNames *cell, const std::string &neg) const;
  int memory() {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn_, "malloc");
    return MEMORY;
  }
  int notFound(const char *name) {
    vnSysLog(LOG_ERR, "%s: queue <%s> not found", fn_, name);
    return NOT_FOUND;
  }

  Kind kind_;
  const char *fn_;
  bool batchNeg_;
  bool levels_;
  inNames **cells_ = nullptr;
  int num_ = 0;
  // Sum of the byte counts from fillCell, plus 1 for each login account that gets no cell. The run
  // treats a sum of 0 as an empty list.
  int size_ = 0;
  bool sawAll_ = false;
  // Negated names are collected first and applied after the last word, so "~h1 all" and "all ~h1"
  // give the same list.
  std::vector<std::string> neg_;
};

// The queue kind never gets this far, because both callers return for an unknown queue before they
// ask for a group.
int groupType(Kind kind) {
  return kind == Kind::Host ? HOST_GRP : USER_GRP;
}

// Owns the names returned by expandGrp, so that each early return in the callers frees them. A
// failed expansion leaves the pointer null, which freeSA accepts.
struct Expansion {
  char **names = nullptr;
  int num = 0;
  ~Expansion() { freeSA(names, num); }
};

int Resolver::negated(const std::string &word) {
  std::string x = word.substr(1);
  if (x.empty()) return BAD_WORD;
  bool known = kind_ == Kind::Host && !batchNeg_ ? getHostData(x.c_str()) != nullptr
                                                 : knownName(kind_, x.c_str());
  if (known) {
    neg_.push_back(x);
    return 0;
  }
  if (kind_ == Kind::User && isLoginName_(x.c_str())) return 0;
  if (kind_ == Kind::Queue) return notFound(x.c_str());
  Expansion e;
  if (!(e.names = expandGrp(x.c_str(), &e.num, groupType(kind_)))) return memory();
  // An expansion that gives back just the word itself means there is no such group. The negation
  // is then logged and skipped, and the rest of the list goes on. The three reserved words are let
  // through because they may stand for themselves.
  if (e.num == 1 && x == e.names[0] && x != "all" && x != "others" && x != "none") {
    vnSysLog(LOG_ERR,
             kind_ == Kind::Host ? "%s: host/group name \"%s\" is ignored."
                                 : "%s: user/group name \"%s\" is ignored.",
             fn_, word.c_str());
    warn();
    return 0;
  }
  for (int i = 0; i < e.num; i++) {
    // Negating everything ends the whole run as an empty list, whatever the other words are.
    if (strcmp(e.names[i], "all") == 0) return EMPTY;
    neg_.emplace_back(e.names[i]);
  }
  return 0;
}

int Resolver::addAll(const char *level) {
  int ok = kind_ == Kind::Host   ? expandWordAll(&size_, &num_, &cells_, level)
           : kind_ == Kind::User ? expandUserAll(&size_, &num_, &cells_, level)
                                 : expandQueueAll(&size_, &num_, &cells_, level);
  return ok ? 0 : memory();
}

int Resolver::positive(const std::string &word) {
  std::string name = word;
  std::string level;
  bool hasLevel = false;
  if (levels_) {
    // "h1+2" becomes name h1 with level 2, "h1+" is h1 without a level, and "h1+x" is a bad word.
    // Only the first character of the level has to be a digit.
    if (size_t plus = word.find('+'); plus != std::string::npos) {
      name = word.substr(0, plus);
      level = word.substr(plus + 1);
      if (!level.empty() && !isdigit(static_cast<unsigned char>(level[0]))) return BAD_WORD;
      hasLevel = !level.empty();
    }
  }
  const char *lv = hasLevel ? level.c_str() : nullptr;
  if (name == "all") {
    sawAll_ = true;
    // With no users in the work table there is nothing to list for "all". The run stops at this
    // word and answers with an empty text, which counts as success.
    if (kind_ == Kind::User && numofusers == 0) return EMPTY_OK;
    return addAll(lv);
  }
  if (knownName(kind_, name.c_str()))
    return addCell(&size_, &num_, &cells_, name.c_str(), lv) ? 0 : memory();
  if (kind_ == Kind::Queue) return notFound(name.c_str());
  if (kind_ == Kind::User && isLoginName_(name.c_str())) {
    size_ += 1; // counts towards the size so that a list of such accounts is not "empty"
    return 0;
  }
  Expansion e;
  if (!(e.names = expandGrp(name.c_str(), &e.num, groupType(kind_)))) return memory();
  // A group that stands for everyone is replaced by the full table, and the level given to the
  // group goes to each of the entries.
  if (e.num > 0 && strcmp(e.names[0], "all") == 0) return addAll(lv);
  for (int i = 0; i < e.num; i++)
    if (!addCell(&size_, &num_, &cells_, e.names[i], lv)) return memory();
  return 0;
}

bool Resolver::matches(const inNames *cell, const std::string &neg) const {
  if (equalNames(kind_, cell->name, neg.c_str())) return true;
  size_t n = strlen(cell->name);
  // A cell such as "h1!" also matches the negation "~h1": the mark is cut off before the second
  // comparison. This is skipped for a cell with a level, for a lone "!", and for a name that is
  // known together with its mark.
  if (n <= 1 || cell->name[n - 1] != '!' || cell->prf_level) return false;
  if (knownName(kind_, cell->name)) return false;
  std::string bare(cell->name, n - 1);
  return equalNames(kind_, bare.c_str(), neg.c_str());
}

// Packs the kept cells to the front in their old order and lowers num_ after each negated name, so
// the next pass and the destructor never see a freed cell. Duplicates count separately: "h1 h1
// ~h1" removes two.
int Resolver::removeNegated() {
  int removed = 0;
  for (const std::string &neg : neg_) {
    int kept = 0;
    for (int i = 0; i < num_; i++) {
      inNames *c = cells_[i];
      if (!matches(c, neg)) {
        cells_[kept++] = c;
        continue;
      }
      // Must mirror the count made by fillCell. A cell "hostA" with level "2" gives back 5 + 1 + 1
      // + 1 = 8 bytes. If the two differed, an emptied list would no longer come out as 0.
      size_ -= int(strlen(c->name)) + 1 + (c->prf_level ? int(strlen(c->prf_level)) + 1 : 0);
      freeCell(c);
      removed++;
    }
    num_ = kept;
  }
  return removed;
}

char *joinWords(const std::vector<std::string> &list) {
  std::string out;
  for (const std::string &w : list) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return putstr_(out.c_str());
}

// Returns the number of cells removed by negation, or a negative code. The text in *out is
// allocated and belongs to the caller. The error codes returned from the loop and for an empty
// list leave *out as it was.
int Resolver::run(const char *text, char **out) {
  std::vector<std::string> all = words(text);
  for (const std::string &w : all) {
    int rc = w[0] == '~' ? negated(w) : positive(w);
    if (rc == EMPTY_OK) return (*out = putstr_("")) ? 0 : memory();
    if (rc < 0) return rc;
  }
  int removed = removeNegated();
  if (size_ <= 0) {
    // If the users asked for were "all" and the negations took every one away, the empty text is a
    // proper answer. Any other list that ends up empty is an error.
    if (kind_ == Kind::User && sawAll_) return (*out = putstr_("")) ? removed : memory();
    return EMPTY;
  }
  std::vector<std::string> kept;
  // When a batch list lost nothing, the words are kept as written, so group names stay unexpanded
  // and only the negations are dropped. Once a cell was removed a group name would bring it back,
  // so the expanded names are written out instead.
  if (batchNeg_ && removed == 0) {
    for (const std::string &w : all)
      if (w[0] != '~') kept.push_back(w);
  } else {
    for (int i = 0; i < num_; i++)
      kept.push_back(cells_[i]->prf_level
                         ? std::string(cells_[i]->name) + "+" + cells_[i]->prf_level
                         : std::string(cells_[i]->name));
  }
  if (!(*out = joinWords(kept))) return memory();
  return removed;
}

} // namespace

// Puts name and level one after the other in a single block and returns the bytes used, each
// terminator included. Success therefore always gives at least 1, and 0 is free to mean out of
// memory, in which case *cell is not touched.
int fillCell(inNames **cell, const char *name, const char *level) {
  size_t n = strlen(name);
  size_t l = level ? strlen(level) : 0;
  auto *c = static_cast<inNames *>(malloc(sizeof(inNames)));
  char *text = c ? static_cast<char *>(malloc(n + 1 + (level ? l + 1 : 0))) : nullptr;
  if (!text) {
    free(c);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "fillCell()", "malloc");
    vnerrno = VNE_NO_MEM;
    return 0;
  }
  memcpy(text, name, n + 1);
  c->name = text;
  c->prf_level = nullptr;
  if (level) {
    c->prf_level = text + n + 1;
    memcpy(c->prf_level, level, l + 1);
  }
  *cell = c;
  return int(n + 1 + (level ? l + 1 : 0));
}

// Takes the hosts of the work table if there are any, otherwise those of the cluster
// configuration. With neither it adds nothing and still returns 1. After a failure the cells added
// so far remain in the array, and the caller has to free them.
int expandWordAll(int *size, int *num, inNames ***cells, const char *level) {
  if (numofhosts > 0) {
    for (int i = 0; i < numofhosts; i++)
      if (!addCell(size, num, cells, hosts[i]->host, level)) return 0;
  } else {
    for (int i = 0; cConf && i < cConf->numHosts; i++)
      if (!addCell(size, num, cells, cConf->hosts[i].hostName, level)) return 0;
  }
  return 1;
}

int expandUserAll(int *size, int *num, inNames ***cells, const char *level) {
  if (numofusers > 0) {
    for (int i = 0; i < numofusers; i++)
      if (!addCell(size, num, cells, users[i]->user, level)) return 0;
  } else {
    // The resolver answers a plain "all" itself when the work table has no users, so from there
    // this branch is reached only through a group that expands to "all".
    for (int i = 0; uConf && i < uConf->numUsers; i++)
      if (!addCell(size, num, cells, uConf->users[i].user, level)) return 0;
  }
  return 1;
}

int expandQueueAll(int *size, int *num, inNames ***cells, const char *level) {
  if (numofqueues > 0) {
    for (int i = 0; i < numofqueues; i++)
      if (!addCell(size, num, cells, queues[i]->queue, level)) return 0;
  } else {
    for (int i = 0; qConf && i < qConf->numQueues; i++)
      if (!addCell(size, num, cells, qConf->queues[i].queue, level)) return 0;
  }
  return 1;
}

int parseHosts(const char *text, char **out) {
  *out = nullptr;
  return Resolver(Kind::Host, "parseHosts()", false, 0).run(text, out);
}

int parseUsers(const char *text, char **out) {
  *out = nullptr;
  // Without configured users no name can be resolved, so the list is not even read and the answer
  // is an empty text.
  if (!uConf || uConf->numUsers <= 0) {
    if (!(*out = putstr_(""))) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "parseUsers()", "malloc");
      return -1;
    }
    return 0;
  }
  return Resolver(Kind::User, "parseUsers()", false, 0).run(text, out);
}

int parseQueues(const char *text, char **out) {
  *out = nullptr;
  return Resolver(Kind::Queue, "parseQueues()", false, 0).run(text, out);
}

int resolveBatchNegHosts(const char *text, char **out, int isQueue) {
  // Unlike the parse functions above, this does not clear *out first. After a negative result a
  // caller must not take *out for a new text.
  return Resolver(Kind::Host, "resolveBatchNegHosts()", true, isQueue).run(text, out);
}

// Returns the number of words read, not of names produced, and 0 on failure. *out is set to an
// allocated empty text before anything can go wrong, so the caller has something to free in either
// case.
int expandUserDef(const char *text, char **out) {
  *out = putstr_("");
  if (!*out || !text) return 0;
  std::string result;
  int count = 0;
  std::string copy(text);
  size_t start = 0;
  bool ok = true;
  // A final blank leaves start equal to the size, which yields one empty word that is skipped.
  // After the last word start is one past the size and the loop ends.
  while (ok && start <= copy.size()) {
    size_t end = copy.find(' ', start);
    if (end == std::string::npos) end = copy.size();
    std::string w = copy.substr(start, end - start);
    start = end + 1;
    if (w.empty()) continue;
    count++;
    if (strcasecmp(w.c_str(), "all") == 0) {
      result += result.empty() ? "all" : " all";
      continue;
    }
    bool neg = w[0] == '~';
    if (neg) w.erase(0, 1);
    Expansion e;
    if (!(e.names = expandGrp(w.c_str(), &e.num, USER_GRP))) ok = false;
    // Every expanded name brings its own blank, and a negated group negates each member: "~g" with
    // members u1 and u2 adds " ~u1 ~u2".
    for (int i = 0; ok && i < e.num; i++) result += (neg ? " ~" : " ") + std::string(e.names[i]);
  }
  char *made = ok ? putstr_(result.c_str()) : nullptr;
  if (!made) return 0; // *out stays the new empty text
  free(*out);
  *out = made;
  return count;
}

// ---- administrators and word lists ---------------------------------------------------------

int isInList(const char *list, const char *name) {
  if (!list || !name || !*list || !*name) return 0;
  // The words where they stand, as the word reader cuts them.
  const size_t want = strlen(name);
  // Compares whole words with case, so "bob" is not found in "bobby ". A name longer than
  // VN_MAX_WORD can never match, because the words of the list are cut to that length.
  for (const char *p = list;;) {
    while (vnIsWhite_(*p)) p++;
    const char *start = p;
    while (!vnEndsWord_(*p)) p++;
    if (p == start) return 0;
    const size_t n = std::min(size_t(p - start), VN_MAX_WORD);
    if (n == want && memcmp(start, name, n) == 0) return 1;
  }
}

// The list must come from malloc, with *len as its capacity. A duplicate is logged and the list
// returned unchanged. If growing fails the list is freed and *list set to null, so the caller must
// not use an older pointer to it.
char *putIntoList(char **list, int *len, const char *name, const char *listName) {
  static const char fn[] = "putIntoList";
  if (!list) return nullptr;
  if (!name) return *list;
  if (!*list) return nullptr;
  if (isInList(*list, name)) {
    vnSysLog(LOG_ERR, "%s: %s is repeatedly specified %s; ignoring", fn, name, listName);
    return *list;
  }
  // The 2 covers the blank after the name and the terminator. With "bob " in the list and "eve" to
  // add, 4 + 3 + 2 = 9 bytes are needed, so a capacity of 8 doubles to 16.
  size_t need = strlen(*list) + strlen(name) + 2;
  size_t room = *len > 0 ? size_t(*len) : 1; // doubling a capacity of 0 would never fit
  while (need >= room) room *= 2;
  if (room != size_t(*len)) {
    auto *grown = static_cast<char *>(myrealloc(*list, room));
    if (!grown || room > size_t(INT_MAX)) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "myrealloc", int(room));
      // If the block was moved but its size no longer fits the int in *len, the old pointer is
      // already gone and the new one is freed. If realloc itself failed, the old block is the one
      // to free.
      free(grown ? grown : *list);
      *list = nullptr;
      vnserrno = VNSE_NO_MEM;
      return nullptr;
    }
    *list = grown;
    *len = int(room);
  }
  strcat(*list, name);
  strcat(*list, " ");
  return *list;
}

char *parseAdmins(const char *admins, int options, const char *fname, int lineNum) {
  static const char fn[] = "parseAdmins";
  static const char listName[] = "in queue's administrator list";
  constexpr int START = 4096;
  if (!admins) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "admins");
    return nullptr;
  }
  int len = START;
  auto *list = static_cast<char *>(malloc(START));
  if (!list) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", START);
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  list[0] = '\0';
  auto failed = [&]() -> char * {
    // putIntoList nulls this same pointer when it frees the list, so a second free here does
    // nothing.
    free(list);
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "expandGrp");
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  };
  bool expand = options & CONF_EXPAND;
  for (const std::string &w : words(admins)) {
    const char *name = w.c_str();
    if (w == "all" && expand) {
      // With expansion, "all" swallows everything: names already collected are thrown away and
      // later words are not read, so "u1 all u2" gives "all ".
      list[0] = '\0';
      return putIntoList(&list, &len, "all", listName) ? list : failed();
    }
    if (w == "all" || isLoginName_(name)) {
      if (!putIntoList(&list, &len, name, listName)) return failed();
    } else if (getUGrpData(name)) {
      Expansion e;
      if (!expand) {
        if (!putIntoList(&list, &len, name, listName)) return failed();
        continue;
      }
      if (!(e.names = expandGrp(name, &e.num, USER_GRP))) return failed();
      for (int i = 0; i < e.num; i++)
        if (!putIntoList(&list, &len, e.names[i], listName)) return failed();
    } else if (group *g = mygetgrnam(name)) {
      if (!expand) {
        if (!putIntoList(&list, &len, name, listName)) return failed();
        continue;
      }
      for (char **m = g->gr_mem; m && *m; m++)
        if (!putIntoList(&list, &len, *m, listName)) return failed();
    } else {
      vnSysLog(LOG_WARNING,
               "%s: File %s at line %d: Unknown user or user group name <%s>; Maybe a windows user "
               "or of another domain.",
               fn, fname, lineNum, name);
      // An unknown name is kept in the list after the warning, since it may belong to an account
      // this host cannot see.
      if (!putIntoList(&list, &len, name, listName)) return failed();
    }
  }
  return list;
}

// The first word that expands to all hosts sets the flag, and a second one gives -1. The caller
// keeps the flag across the words of one list and starts it at a value other than 1.
int checkAllOthers(const char *word, int *flag) {
  if (!expandsToAll_(word, HOST_GRP)) return 0;
  if (*flag == 1) return -1;
  *flag = 1;
  return 0;
}

// ---- first execution hosts ------------------------------------------------------------------

int chkFirstHost(char *host, int *needCheck) {
  if (!host) return 0;
  size_t n = strlen(host);
  // A host whose real name ends in "!" is left alone, because there the mark is part of the name.
  if (n == 0 || host[n - 1] != '!' || getHostData(host)) return 0;
  host[n - 1] = '\0';
  // *needCheck is only ever cleared here, when the name without its mark is a known host. The
  // caller has to set it beforehand, otherwise an unknown host would pass as checked.
  if (getHostData(host)) *needCheck = 0;
  return 1;
}

// Returns 0 if the word stays in the list, by then without its mark, and 1 if it was refused. A
// refused word is freed here, so it must be allocated and must not be used afterwards.
int parseQFirstHost(char *word, int *haveFirst, const char *pname, int lineNum, const char *fname,
                    const char *section) {
  int needCheck = 1;
  if (!chkFirstHost(word, &needCheck)) return 0;
  if (!section) section = "";
  std::string head = "%s: File %s%s ending at line %d : ";
  const char *why;
  // Tested first, so a second marked host is refused even when it is valid.
  if (*haveFirst) {
    why = "Multiple first execution hosts specified:<%s>; ignored.";
  } else if (!needCheck) {
    *haveFirst = 1;
    return 0;
  } else if (strcmp(word, "others") == 0) {
    why = "\"others\" specified as first execution host; ignored.";
  } else if (strcmp(word, "all") == 0) {
    why = "\"all\" specified as first execution host; ignored.";
  } else if (getHGrpData(word)) {
    why = "host group <%s> specified as first execution host; ignored.";
  } else {
    why = "Invalid first execution host <%s>, not a valid host name; ignored.";
  }
  // Two of the messages have no place for the word. printf formats ignore surplus arguments, so
  // one call serves all of them. The word is printed here and can be freed only afterwards.
  vnSysLog(LOG_ERR, (head + why).c_str(), pname, fname, section, lineNum, word);
  warn();
  free(word);
  return 1;
}

// ---- host name ranges, cluster copy, string arrays ----------------------------------------------

int hostBaseNames_(const char *names, const std::function<bool(const char *)> &take) {
  static const char fn[] = "host_base_name";
  constexpr size_t NAME_MAX_LEN = 63;
  // Every range is read before the first name is given: a malformed one gives none. The
  // words are taken where they stand in the text (as the word reader cuts them), with no
  // copy of the text or of a plain name.
  struct Piece {
    const char *word; // a plain name, or a range's prefix
    size_t length;
    bool range = false;
    long long from = 0, to = 0;
  };
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  // One buffer serves every name, so take must copy whatever it wants to keep beyond the call.
  char name[NAME_MAX_LEN + 1];
  auto give = [&](const char *text, size_t n) {
    n = std::min(n, NAME_MAX_LEN);
    memcpy(name, text, n);
    name[n] = '\0';
    return take(name);
  };
  const char *text = names ? names : "";
  // A range needs a '[': a text without one is given word by word as it is read. The
  // look-ups of the next word start loading while this one is taken: host words are looked
  // up in tables far larger than the caches.
  if (!strchr(text, '[')) {
    const char *word = text;
    while (*word && white(*word)) word++;
    const char *end = word;
    while (*end && !white(*end)) end++;
    while (end > word) {
      const char *next = end;
      while (*next && white(*next)) next++;
      const char *nextEnd = next;
      while (*nextEnd && !white(*nextEnd)) nextEnd++;
      if (nextEnd > next) prefetchHostWord_(next, std::min(size_t(nextEnd - next), NAME_MAX_LEN));
      if (!give(word, size_t(end - word))) return -1;
      word = next;
      end = nextEnd;
    }
    return 1;
  }
  std::vector<Piece> pieces;
  try {
    for (const char *p = text; *p;) {
      while (*p && white(*p)) p++;
      if (!*p) break;
      const char *start = p;
      while (*p && !white(*p)) p++;
      const std::string_view w(start, std::min(size_t(p - start), VN_MAX_WORD));
      size_t open = w.find('[');
      // A word counts as a range only with all three signs, so "n[3]" is given as a plain name.
      if (open == std::string_view::npos || w.find(']') == std::string_view::npos ||
          w.find('-') == std::string_view::npos) {
        pieces.push_back({w.data(), w.size()});
        continue;
      }
      // "n[1-3]" leaves "1-3]", which becomes "1 3 " and reads as the bounds 1 and 3. Since they
      // are read as numbers, leading zeros are lost: "n[01-03]" gives n1, n2 and n3.
      std::string rest(w.substr(open + 1));
      for (char &c : rest)
        if (c == ']' || c == '-') c = ' ';
      Piece piece{w.data(), std::min(open, NAME_MAX_LEN), true};
      // A bound past the numbers' range (read as their largest) would make a range
      // without end: malformed.
      errno = 0;
      if (sscanf(rest.c_str(), "%lld %lld", &piece.from, &piece.to) != 2 || errno == ERANGE) {
        vnSysLog(LOG_ERR, "%s: unrecognized format %s of host base name", fn, names);
        return 0;
      }
      pieces.push_back(piece);
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  for (const Piece &p : pieces) {
    if (!p.range) {
      if (!give(p.word, p.length)) return -1;
      continue;
    }
    // Room for a prefix of 63 characters and the 19 digits of the largest long long. to_chars
    // writes no terminator; give adds it in its own buffer after cutting the name.
    char text[NAME_MAX_LEN + 24];
    memcpy(text, p.word, p.length);
    // A range whose first number is above its last gives no names and is not an error.
    for (long long i = p.from; i <= p.to; i++) {
      char *end = std::to_chars(text + p.length, text + sizeof text, i).ptr;
      if (!give(text, size_t(end - text))) return -1;
      if (i == p.to) break; // the last number has no next one
    }
  }
  return 1;
}

// Returns a list that owns copies of the names, or null on failure with nothing left allocated. A
// null or empty text gives an empty list, not null.
slist *host_base_name(const char *names) {
  slist *list = slist_init();
  if (!list) return nullptr;
  // The names are put in front of the list from the last one back: adding at its end walks
  // the whole list each time, and a range can give a great many names.
  std::vector<char *> copies;
  int given = hostBaseNames_(names, [&](const char *name) {
    char *copy = putstr_(name);
    if (!copy) return false;
    try {
      copies.push_back(copy);
    } catch (const std::bad_alloc &) {
      free(copy);
      return false;
    }
    return true;
  });
  size_t unlisted = copies.size(); // the copies before this one are not in the list yet
  while (given == 1 && unlisted > 0) {
    // For the copies h1, h2, h3 this adds h3, then h2, then h1 in front, so the list reads in the
    // written order.
    if (slist_addfirst(list, copies[unlisted - 1]) != 0) {
      given = -1;
      break;
    }
    unlisted--;
  }
  if (given == 1) return list;
  // At this point each copy has exactly one owner: those below unlisted are still only in the
  // vector, and the others are freed together with the list.
  for (size_t i = 0; i < unlisted; i++) free(copies[i]);
  slist_destroy_free(list, free);
  return nullptr;
}

// cConf points to one static object, so it outlives the caller's argument, and the next call
// overwrites what every user of cConf sees. A null argument keeps the current configuration.
void updateClusterConf(clusterConf *conf) {
  static clusterConf copy;
  if (!conf) return;
  copy = *conf;
  cConf = &copy;
}

void freeSA(char **list, int num) {
  if (!list) return;
  for (int i = 0; i < num; i++) free(list[i]);
  // An array of no names is still an allocation of its own.
  free(list);
}
