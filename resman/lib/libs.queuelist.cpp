// The lists a queue keeps after checking them: who may submit (USERS), where its jobs run
// with preferences and a first execution host (HOSTS), and the requeue exit values.
#include "lib.host.h"
#include "libs.confrec.h"

#include <bitset>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <utility>

namespace {

constexpr char FN[] = "parseGroups";
constexpr char MEM_FAIL[] = "%s: %s(%d) failed, %m.";
constexpr size_t HOSTS_LIST_START = 4096;
constexpr size_t HOST_WORD_MAX = 64; // host words must be shorter than this
constexpr size_t REQUEUE_TEXT_MAX = 4095;

void memFail(const char *fn, size_t size) {
  vnSysLog(LOG_ERR, MEM_FAIL, fn, "malloc", int(size));
  vnserrno = VNSE_NO_MEM;
}

void warn() {
  vnserrno = VNSE_CONF_WARNING;
}

// The temporary group that gathers the members; released with its texts.
struct GroupDeleter {
  void operator()(groupInfoEnt *gp) const {
    freeGroupInfo(gp);
    free(gp);
  }
};
using TempGroup = std::unique_ptr<groupInfoEnt, GroupDeleter>;

// A preference level after the name: 1 valid (*cut is where the name ends, npos for a
// word without a level), 0 invalid.
int preferenceLevel(const std::string &name, size_t *cut) {
  *cut = std::string::npos;
  const size_t n = name.size();
  if (n >= 3 && isdigit(static_cast<unsigned char>(name[n - 1])) && name[n - 2] == '+') {
    if (name[n - 3] == '+') return 0;
    *cut = n - 2;
    return 1;
  }
  const size_t plus = name.find('+', 1);
  if (plus == std::string::npos) return 1;
  size_t i = plus;
  while (i < n && name[i] == '+') i++;
  while (i < n && isdigit(static_cast<unsigned char>(name[i]))) i++;
  if (i != n) return 0;
  *cut = plus;
  return 1;
}

struct ListState {
  const char *fname;
  int line;
  const char *section;
  int options;
  int checkAll;
  groupInfoEnt *gp;
};

// Gives one word to the group: 1 added, 0 dropped, -1 out of memory.
int giveMember(const ListState &s, const char *word, int grpType) {
  if (addMember(s.gp, word, grpType, s.fname, s.line, s.section, s.options, s.checkAll)) return 1;
  return vnserrno == VNSE_NO_MEM ? -1 : 0;
}

// One word of USERS: 1 handled (added or dropped), -1 out of memory.
int userWord(const ListState &s, const std::string &name) {
  if (s.options == 0) {
    int r = giveMember(s, name.c_str(), USER_GRP);
    if (r < 0) memFail(FN, name.size() + 1);
    return r < 0 ? -1 : 1;
  }
  if (isLoginName_(name.c_str()) || getUGrpData(name.c_str()))
    return giveMember(s, name.c_str(), USER_GRP) < 0 ? -1 : 1;
  const bool slash = name.size() >= 2 && name.back() == '/';
  const std::string unixName = slash ? name.substr(0, name.size() - 1) : name;
  group *unixGrp = mygetgrnam(unixName.c_str());
  if (!unixGrp) {
    if (name != "all") {
      vnSysLog(LOG_WARNING, "%s: File %s%s at line %d: Unknown user or user group <%s>", FN,
               s.fname, s.section, s.line, name.c_str());
      warn();
    }
  } else if (s.options & CONF_EXPAND) {
    if (!addUnixGrp(unixGrp, slash ? unixName.c_str() : nullptr, s.fname, s.line, s.section, 0)) {
      if (vnserrno == VNSE_NO_MEM) return -1;
      vnSysLog(LOG_WARNING,
               "%s: File %s at line %d: No valid users defined in Unix group <%s>; "
               "ignoring",
               FN, s.fname, s.line, name.c_str());
      warn();
      return 1;
    }
  }
  return giveMember(s, name.c_str(), USER_GRP) < 0 ? -1 : 1;
}

// The HOSTS list under construction, with the word-list flags.
struct HostsList {
  char *text = nullptr;
  int len = 0;
  bool none = false;
  int allOthers = 0;
  int haveFirst = 0;
  ~HostsList() { free(text); }
  bool put(const char *word) {
    if (putIntoList(&text, &len, word, "in queue's HOSTS list")) return true;
    memFail(FN, strlen(word) + 1);
    return false;
  }
};

void badPreference(const ListState &s, const std::string &word) {
  vnSysLog(LOG_ERR,
           "%s: File %s%s at line %d: Host <%s> is specified with invalid host preference "
           "expression; ignored",
           FN, s.fname, s.section, s.line, word.c_str());
}

// The checks of a name that is a host: true when it may join the list. inHostsFile: what
// Gethostbyname_ said of it.
bool acceptableHost(const ListState &s, const std::string &name, const std::string &member,
                    bool inHostsFile) {
  const char *why = nullptr;
  if (!inHostsFile)
    why = "%s: File %s%s at line %d: Host name <%s> cannot be found; ignored";
  else if (numofhosts > 0 && !getHostData(name.c_str()))
    why = "%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored";
  else if (!isServerHost(name.c_str()))
    why = "%s: File %s%s at line %d: Host <%s> is not a server; ignored";
  else if (isInGrp(member.c_str(), s.gp, HOST_GRP, s.checkAll))
    why = "%s: File %s%s at line %d: Host name <%s> is multiply defined; ignored";
  if (!why) return true;
  vnSysLog(LOG_ERR, why, FN, s.fname, s.section, s.line, name.c_str());
  warn();
  return false;
}

// The tests of a host word's name; false drops the word. *member may become the name.
// Options 0 test no host names.
bool checkedHost(const ListState &s, const std::string &word, const std::string &name,
                 const std::string &second, std::string *member, HostsList &list) {
  // isHostName, with the hosts-file answer kept for the checks.
  const bool inHostsFile = s.options != 0 && Gethostbyname_(name.c_str());
  if (s.options != 0 && (inHostsFile || getHostData(name.c_str()))) {
    if (!acceptableHost(s, name, *member, inHostsFile)) return false;
    if ((s.options & CONF_NO_EXPAND_LIMITS) && second.find('+') != std::string::npos)
      *member = name;
    return true;
  }
  if (name != "all" && checkAllOthers(name.c_str(), &list.allOthers) < 0) {
    vnSysLog(LOG_ERR,
             "%s: File %s%s at line %d: More than one host group with <all> as its members or "
             "<others> specified; <%s> is ignored",
             FN, s.fname, s.section, s.line, word.c_str());
    warn();
    return false;
  }
  return true;
}

// One word of HOSTS: 1 handled (added or dropped), -1 out of memory.
int hostWord(const ListState &s, const std::string &word, std::string name, std::string second,
             HostsList &list) {
  const bool keepNeg = (s.options & CONF_NO_EXPAND_LIMITS) != 0;
  if (word.size() >= HOST_WORD_MAX) {
    vnSysLog(LOG_ERR, "%s: File %s%s at line %d: Host name <%s> is too long; ignored", FN, s.fname,
             s.section, s.line, word.c_str());
    warn();
    return 1;
  }
  size_t cut;
  if (!preferenceLevel(name, &cut)) {
    badPreference(s, word);
    return 1;
  }
  if (cut != std::string::npos) {
    name.resize(cut);
  } else if (!name.empty() && name.back() == '!') {
    // The first-host check may drop (and release) the word or strip its '!'; it leaves a
    // word without one as it is.
    char *first = putstr_(name.c_str());
    if (!first) {
      memFail(FN, name.size() + 1);
      return -1;
    }
    if (parseQFirstHost(first, &list.haveFirst, FN, s.line, s.fname, s.section)) return 1;
    name = first;
    free(first);
  }
  if (keepNeg) {
    if (!preferenceLevel(second, &cut)) return 1;
    if (cut != std::string::npos) second.resize(cut);
  }
  if (name == "none") {
    list.none = true;
    return 1;
  }
  if (name == "others") {
    if (list.allOthers) {
      vnSysLog(LOG_ERR,
               "%s: File %s%s at line %d: More than one <others> or host group with <all> as its "
               "member specified; <%s> is ignored",
               FN, s.fname, s.section, s.line, word.c_str());
      return 1;
    }
    if (!list.put(word.c_str())) return -1;
    list.allOthers = 1;
    return 1;
  }
  std::string member = keepNeg ? second : name;
  if (!checkedHost(s, word, name, second, &member, list)) return 1;
  int r = giveMember(s, member.c_str(), HOST_GRP);
  if (r <= 0) return r;
  return list.put(word.c_str()) ? 1 : -1;
}

char *finishUsers(groupInfoEnt *gp) {
  if (!gp->memberList) return nullptr;
  char *out = putstr_(gp->memberList);
  if (!out) memFail(FN, strlen(gp->memberList) + 1);
  return out;
}

char *finishHosts(const ListState &s, groupInfoEnt *gp, HostsList &list) {
  if (!list.none) {
    if (!gp->memberList) return nullptr;
    return std::exchange(list.text, nullptr);
  }
  if (list.text && *list.text) {
    vnSysLog(LOG_ERR,
             "%s: file <%s> line <%d> host names <%s> should not be specified together with "
             "\"none\", ignored",
             FN, s.fname, s.line, list.text);
    warn();
  }
  char *out = putstr_("none");
  if (!out) memFail(FN, 5);
  return out;
}

} // namespace

char *parseGroups(const char *linep, const char *fname, int *LineNum, const char *section,
                  int groupType, int options) {
  const int line = LineNum ? *LineNum : 0;
  if (!section) section = "";
  if (groupType == USER_GRP && numofugroups >= MAX_GROUPS) {
    vnSysLog(LOG_ERR,
             "%s: File %s%s at line %d: number of %s group <%d> is equal to or greater than "
             "MAX_GROUPS <%d>; ignored the group <%s>",
             FN, fname, section, line, "user", numofugroups, MAX_GROUPS, linep ? linep : "");
    return nullptr;
  }
  TempGroup gp(static_cast<groupInfoEnt *>(malloc(sizeof(groupInfoEnt))));
  if (!gp) {
    memFail(FN, sizeof(groupInfoEnt));
    return nullptr;
  }
  initGroupInfo(gp.get());
  const bool hosts = groupType == HOST_GRP;
  const char *groupName = hosts ? "Host/Host" : "User/User";
  if (!(gp->group = putstr_(groupName))) {
    memFail(FN, strlen(groupName) + 1);
    return nullptr;
  }
  HostsList list;
  if (hosts) {
    if (!(list.text = static_cast<char *>(malloc(HOSTS_LIST_START)))) {
      memFail(FN, HOSTS_LIST_START);
      return nullptr;
    }
    list.text[0] = '\0';
    list.len = int(HOSTS_LIST_START);
  }
  // The repeat tests of the words against the list so far mostly find nothing, which the
  // groups it reaches tell without a walk through them.
  const ListMembers_ members(gp.get(), groupType);
  const ListState s{fname ? fname : "", line, section, options, hosts ? 0 : 1, gp.get()};
  const bool keepNeg = (options & CONF_NO_EXPAND_LIMITS) != 0;

  std::string text = linep ? linep : "";
  char *cursor = text.data();
  while (const char *w = getNextWord_(&cursor)) {
    // The membership tests below reuse the word reader's buffer.
    const std::string word(w);
    std::string name = word, second;
    if (keepNeg) {
      second = word;
      if (!name.empty() && name[0] == '~') name.erase(0, 1);
    }
    const std::string &repeat = hosts && !keepNeg ? name : second;
    if (!repeat.empty() && isInGrp(repeat.c_str(), gp.get(), groupType, s.checkAll)) {
      vnSysLog(LOG_ERR, "%s: File %s%s at line %d: %s group <%s> is multiply defined; ignored", FN,
               s.fname, section, line, groupName, name.c_str());
      warn();
      continue;
    }
    int r = hosts ? hostWord(s, word, name, second, list) : userWord(s, name);
    if (r < 0) {
      vnserrno = VNSE_NO_MEM;
      return nullptr;
    }
  }
  return hosts ? finishHosts(s, gp.get(), list) : finishUsers(gp.get());
}

// ---- requeue exit values ----------------------------------------------------------------------

char *a_getNextWord_(char **line) {
  if (!line || !*line) return nullptr;
  char *start = *line;
  while (*start && isspace(static_cast<unsigned char>(*start))) start++;
  char *word = getNextWord_(line);
  if (!word) return nullptr;
  if (char *open = strchr(word, '(')) {
    const size_t keep = size_t(open - word) + 1;
    word[keep] = '\0';
    *line = start + keep;
  } else if (char *close = strchr(word + 1, ')')) {
    const size_t keep = size_t(close - word);
    word[keep] = '\0';
    *line = start + keep;
  }
  return word;
}

namespace {

// The exit code of a word of digits alone as written by hand (no sign, no leading zero,
// at most 255), read in line; -1 for any other word, which the general readers take.
int plainExitCode(const char *word) {
  int code = 0;
  size_t n = 0;
  for (; n < 4 && word[n] >= '0' && word[n] <= '9'; n++) code = code * 10 + (word[n] - '0');
  if (n == 0 || n > 3 || word[n] != '\0' || (word[0] == '0' && n > 1) || code > 255) return -1;
  return code;
}

} // namespace

int checkRequeEValues(queueInfoEnt *qp, const char *value, const char *fname, int *LineNum) {
  static const char fn[] = "checkRequeEValues";
  const int line = LineNum ? *LineNum : 0;
  const char *queue = qp && qp->queue ? qp->queue : "";
  // what carries the word (or value) and then the queue name.
  auto warnOf = [&](const char *what, const char *shown) {
    if (fname)
      vnSysLog(LOG_ERR,
               (std::string("%s: File %s in section Queue ending at line %d: ") + what).c_str(), fn,
               fname, line, shown, queue);
    warn();
  };
  std::string out;
  // The codes taken so far, -1 (for "!0") to 255, by code + 1.
  std::bitset<257> codes;
  bool excluding = false;
  bool tooLong = false;
  std::string copy = value ? value : "";
  out.reserve(copy.size() + 8);
  char *cursor = copy.data();
  auto append = [&](const char *word) {
    const size_t n = strlen(word);
    if (out.size() + n + 1 > REQUEUE_TEXT_MAX) {
      tooLong = true;
      return false;
    }
    out.append(word, n);
    out += ' ';
    return true;
  };
  while (char *word = a_getNextWord_(&cursor)) {
    const bool notZero = strcmp(word, "!0") == 0;
    int code = notZero ? -1 : plainExitCode(word);
    if (code < 0 && !notZero) code = isint_(word) ? my_atoi(word, 256, -2) : INT_MAX;
    if (code != INT_MAX) {
      if (codes.test(size_t(code + 1))) {
        warnOf("requeue exit value <%s> for queue <%s> is repeated; ignoring", word);
        continue;
      }
      if (!append(notZero ? "-1" : word)) break;
      codes.set(size_t(code + 1));
    } else if (strncasecmp(word, "EXCLUDE(", 8) == 0) {
      if (!append(word)) break;
      excluding = true;
    } else if (word[0] == ')' && excluding) {
      if (!append(word)) break;
      excluding = false;
    } else {
      warnOf("requeue exit values <%s> for queue <%s> is not an interger between 0-255; ignored",
             word);
    }
  }
  // A text that no longer fits its bound is refused whole: a cut would drop codes silently.
  if (tooLong) {
    warnOf("requeue exit values <%s> for queue <%s> are too long; ignoring", value ? value : "");
    return 0;
  }
  if (codes.none()) {
    warnOf("No valid requeue exit values <%s> for queue <%s>; ignoring", value ? value : "");
    return 0;
  }
  char *text = putstr_(out.c_str());
  if (!text) {
    if (fname) vnSysLog(LOG_ERR, MEM_FAIL, fn, "malloc", int(out.size() + 1));
    vnserrno = VNSE_NO_MEM;
    return 0;
  }
  free(qp->requeueEValues);
  qp->requeueEValues = text;
  return 1;
}
