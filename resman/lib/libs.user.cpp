// The batch users reader: User sections with per-user job limits and UserGroup sections,
// and the group section reader that the hosts reader uses for its HostGroup sections.
#include "lib.containers.h"
#include "lib.eexec.h"
#include "lib.words.bytes.h"
#include "libs.confrec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>
#include <vector>

sharedConf *sConf = nullptr;

namespace {

constexpr int NOT_SET = INT_MAX;
constexpr float FLOAT_NOT_SET = 2147483648.0f;
constexpr size_t MEMBER_MAX = 64;     // member words must be shorter than this
constexpr size_t USER_COPY_MAX = 159; // a User name is expanded from a copy this long
constexpr char PREMATURE_EOF[] = "%s: File %s at line %d, premature EOF";
constexpr char MEM_FAIL[] = "%s: %s(%d) failed, %m.";

clusterConf clusterCopy{};
sharedConf sharedCopy{};

void memFail(const char *fn, size_t size) {
  vnSysLog(LOG_ERR, MEM_FAIL, fn, "malloc", int(size));
  vnserrno = VNSE_NO_MEM;
}

bool hasOption(int options, int bits) {
  return (options & bits) != 0;
}

// What the lines of one User section met: its number, which the notes of the user
// entries carry (so that the names the section wrote, and those it named as users of their
// own, are told by the entries of those names), and the names written that name no entry
// as they stand.
struct UserSection {
  unsigned number;
  NameSet_ &otherWritten;
};

// *slot: userSlot_ of the name.
bool wasWritten(const UserSection &section, const char *written, size_t hash, int *slot) {
  *slot = userSlot_(written, hash);
  const UserNotes_ *notes = userNotes_(*slot);
  if (notes && notes->written == section.number) return true;
  return section.otherWritten.size() > 0 && section.otherWritten.has(written);
}

// false when memory ran out. slot: the slot of the entry of that name when the caller
// knows it, else -1.
bool noteWritten(const UserSection &section, const char *written, size_t hash, int slot) {
  if (UserNotes_ *notes = userNotes_(slot >= 0 ? slot : userSlot_(written, hash))) {
    notes->written = section.number;
    return true;
  }
  return section.otherWritten.add(written, hash);
}

bool namedBySection(const UserSection &section, const char *name, size_t hash) {
  const UserNotes_ *notes = userNotes_(userSlot_(name, hash));
  return notes && notes->named == section.number;
}

enum UserKey { U_NAME, U_MAX_JOBS, U_JLP };
constexpr confKey_ userKeys[] = {{"USER_NAME"}, {"MAX_JOBS"}, {"JL/P"}};

// The section's first line: null when the section is over (reported), else the line.
char *firstLine(lsConf *conf, const char *fname, int *LineNum, const char *fn, const char *section,
                int horizontalPriority) {
  char *linep = getNextLineC_conf(conf, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, PREMATURE_EOF, fn, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    return nullptr;
  }
  if (isSectionEnd(linep, fname, LineNum, section)) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", fn, fname, *LineNum, section);
    vnserrno = VNSE_CONF_WARNING;
    return nullptr;
  }
  if (strchr(linep, '=')) {
    vnSysLog(horizontalPriority,
             "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
             "format; section ignored",
             fn, fname, *LineNum, section);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, section);
    return nullptr;
  }
  return linep;
}

bool isExpansionAll(char **list, int num) {
  return num == 1 && list && strcmp(list[0], "all") == 0;
}

// Gives the line's limits to each name of an expanded User line; false on exhausted memory.
bool addExpandedUsers(const char *name, bool atForm, int options, int maxJobs, float pJobLimit,
                      const char *fname, int lineNum, const UserSection &section) {
  static const char fn[] = "do_Users";
  std::string copy(name, strnlen(name, USER_COPY_MAX));
  if (atForm && !copy.empty() && copy.back() == '@') copy.pop_back();
  int num = 0;
  char **list = expandGrp(copy.c_str(), &num, USER_GRP);
  if (!list) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fname, "expandGrp");
    return false;
  }
  bool ok = true;
  if (isExpansionAll(list, num)) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: user group <%s> with no members is ignored", fn,
             fname, lineNum, copy.c_str());
  } else if (hasOption(options, CONF_NO_EXPAND_LIMITS)) {
    std::string entry = atForm ? copy + "@" : copy;
    ok = addUser(entry.c_str(), maxJobs, pJobLimit, fname, 1, NOT_SET) || vnserrno != VNSE_NO_MEM;
  } else {
    for (int i = 0; ok && i < num; i++) {
      const size_t hash = nameTextHash_(list[i]);
      if (namedBySection(section, list[i], hash)) continue;
      ok = addUserHashed_(list[i], hash, maxJobs, pJobLimit, fname, 1, NOT_SET) ||
           vnserrno != VNSE_NO_MEM;
    }
  }
  freeSA(list, num);
  return ok;
}

// One value line of a User section whose name was not written before in the section;
// false when the section must end with failure. writtenHash: nameTextHash_ of the name
// written, which the group look-up and the user table take as long as it is the name.
// *writtenSlot: userSlot_ of the name written (as long as no user was added since), then
// the slot of its entry when the line gave it, else -1.
bool doNewUserLine(const confSection_ &s, int options, const UserSection &section,
                   size_t writtenHash, int *writtenSlot) {
  static const char fn[] = "do_Users";
  const int writtenFound = *writtenSlot;
  const int usersBefore = numofusers;
  *writtenSlot = -1;
  const char *fname = s.file;
  const int lineNum = s.line;
  const char *written = s.value(U_NAME);
  std::string name = written;
  bool hadAt = false;
  if (name.size() >= 2 && name.back() == '@') {
    name.pop_back();
    hadAt = true;
  }
  const bool unixMark = name.size() >= 2 && name.back() == '/';
  const size_t hash = hadAt ? nameTextHash_(name.c_str()) : writtenHash;
  bool isGroup = getUGrpDataHashed_(name.c_str(), hash) != nullptr;
  // The password database is read only when the answer can matter.
  if (options && !isGroup &&
      (unixMark || (name != "default" && !isLoginNameHashed_(name.c_str(), name.size(), hash)))) {
    // The name of a UNIX group is made only for the lines that ask for one.
    const std::string unixName = unixMark ? name.substr(0, name.size() - 1) : name;
    group *unixGrp = mygetgrnam(unixName.c_str());
    if (!unixGrp) {
      vnSysLog(LOG_WARNING, "%s: File %s at line %d: Unknown user <%s>", fn, fname, lineNum,
               written);
      vnserrno = VNSE_CONF_WARNING;
    } else if (hasOption(options, CONF_FASTEST_HOST | CONF_EXPAND | CONF_NO_EXPAND_LIMITS)) {
      if (!addUnixGrp(unixGrp, name.c_str(), fname, lineNum, " in User section", 0)) {
        if (vnserrno == VNSE_NO_MEM) return false;
        vnSysLog(LOG_WARNING,
                 "%s: File %s at line %d: No valid users defined in Unix group <%s>; ignored", fn,
                 fname, lineNum, unixName.c_str());
        vnserrno = VNSE_CONF_WARNING;
        return true;
      }
      isGroup = true;
    }
  }
  const bool atForm = hadAt && isGroup;
  bool asWritten = !hadAt;
  if (hadAt && !hasOption(options, CONF_EXPAND | CONF_NO_EXPAND_LIMITS)) {
    name += "@";
    asWritten = true;
  }

  int maxJobs = NOT_SET;
  if (s.given(U_MAX_JOBS)) {
    char *v = s.value(U_MAX_JOBS);
    maxJobs = my_atoi(v, INT_MAX, -1);
    if (maxJobs == NOT_SET) {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %d is assumed",
               fn, fname, lineNum, v, "MAX_JOBS", INT_MAX);
      vnserrno = VNSE_CONF_WARNING;
    }
  }
  float pJobLimit = FLOAT_NOT_SET;
  if (s.given(U_JLP)) {
    char *v = s.value(U_JLP);
    pJobLimit = my_atof(v, FLOAT_NOT_SET, -1.0f);
    if (pJobLimit == FLOAT_NOT_SET) {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key %s; %f is assumed", fn,
               fname, lineNum, v, "JL/P", double(FLOAT_NOT_SET));
      vnserrno = VNSE_CONF_WARNING;
    }
  }

  if (atForm || hasOption(options, CONF_EXPAND | CONF_NO_EXPAND_LIMITS))
    return addExpandedUsers(name.c_str(), atForm, options, maxJobs, pJobLimit, fname, lineNum,
                            section);
  const size_t nameHash = asWritten ? writtenHash : nameTextHash_(name.c_str());
  // The name written was looked up already; the tests since add groups, not users.
  const int found =
      asWritten && numofusers == usersBefore ? writtenFound : userSlot_(name.c_str(), nameHash);
  int slot = -1;
  if (!addUserFound_(name.c_str(), nameHash, found, maxJobs, pJobLimit, fname, 1, NOT_SET, &slot) &&
      vnserrno == VNSE_NO_MEM)
    return false;
  if (UserNotes_ *notes = userNotes_(slot)) notes->named = section.number;
  // asWritten: the name is the name written, as it stands.
  if (asWritten) *writtenSlot = slot;
  return true;
}

// One value line of a User section; false when the section must end with failure.
bool doUserLine(const confSection_ &s, int options, const UserSection &section) {
  static const char fn[] = "do_Users";
  const char *written = s.value(U_NAME);
  const size_t writtenHash = nameTextHash_(written);
  // The user table and the password database are looked up under this name next: both
  // are loaded at once.
  prefetchUserSlot_(writtenHash);
  if (options) prefetchLoginName_(writtenHash);
  int writtenSlot = -1;
  if (wasWritten(section, written, writtenHash, &writtenSlot)) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: User name <%s> multiply specified; ignoring line",
             fn, s.file, s.line, written);
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  if (!doNewUserLine(s, options, section, writtenHash, &writtenSlot)) return false;
  if (!noteWritten(section, written, writtenHash, writtenSlot)) {
    memFail(fn, strlen(written) + 1);
    return false;
  }
  return true;
}

enum GroupKey { G_NAME, G_MEMBER, G_SHARES, G_SLOT, G_MAX_SLOTS };
constexpr confKey_ groupKeys[] = {
    {"GROUP_NAME"}, {"GROUP_MEMBER"}, {"USER_SHARES"}, {"GROUP_SLOT"}, {"MAX_SLOTS"}};

// Resolves the "~" members of a host group into *members; false drops the line (or, with
// vnserrno 52, ends the section).
bool resolveNegatedMembers(const char *group, std::string *members, const char *fname,
                           int lineNum) {
  static const char fn[] = "do_Groups";
  vnSysLog(LOG_DEBUG, "resolveBatchNegHosts in do_Groups '%s':the string is '%s'", group,
           members->c_str());
  char *out = nullptr;
  int result = resolveBatchNegHosts(members->c_str(), &out, 0);
  if (result > 0) {
    vnSysLog(LOG_DEBUG, "resolveBatchNegHosts in do_Groups '%s' the string is replaced with '%s'",
             group, out ? out : "");
  } else if (result == 0) {
    vnSysLog(LOG_WARNING,
             "%s: File %s at line %d: there are no hosts found to exclude, replaced with '%s'", fn,
             fname, lineNum, out ? out : "");
  } else if (result == -1) {
    free(out);
    vnserrno = VNSE_NO_MEM;
    return false;
  } else {
    if (result == -3)
      vnSysLog(LOG_WARNING, "%s: '%s': '%s' The result is that all the hosts are to be excluded.",
               fn, group, members->c_str());
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: No valid member in group <%s>; ignoring line",
             fn, fname, lineNum, group);
    vnserrno = VNSE_CONF_WARNING;
    free(out);
    return false;
  }
  *members = out ? out : "";
  free(out);
  return true;
}

// Whether word is one of the blank- or tab-separated words of text; one pass over the
// bytes, as a member list of a thousand words is tested once per group line.
bool hasWord(const std::string &text, const char *word) {
  const size_t n = strlen(word);
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    const char *b = p;
    while (p < end && *p != ' ' && *p != '\t') p++;
    if (p > b && size_t(p - b) == n && memcmp(b, word, n) == 0) return true;
  }
  return false;
}

// Gives one member word to the group; false on exhausted memory. Words too long for the
// member buffers are refused with a message.
bool giveMember(MemberFill_ &fill, groupInfoEnt *gp, const MemberWord_ &w, const char *fname,
                int lineNum) {
  if (w.length >= MEMBER_MAX) {
    vnSysLog(LOG_WARNING,
             "do_Groups: File %s at line %d: Member name <%s> is too long in group <%s>; "
             "ignored",
             fname, lineNum, w.word, gp->group);
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  return fill.add(w) || vnserrno != VNSE_NO_MEM;
}

// The member words of members, given to gp one by one; members is the reader's own copy
// of the list, whose words are ended in place.
bool fillMembers(groupInfoEnt *gp, std::string &members, int grpType, const char *fname,
                 int lineNum, int options) {
  MemberFill_ fill(gp, grpType, fname, lineNum, options);
  // Words too long for a member are refused before anything is made of them.
  auto word = [&](char *text, size_t length) {
    return length < MEMBER_MAX ? fill.hashed(text, length) : MemberWord_{text, length};
  };
  // Most lists hold no "all" at all: the word scan is for those that do.
  if (members.find("all") != std::string::npos && hasWord(members, "all") &&
      members.find('~') == std::string::npos) {
    char all[] = "all";
    return giveMember(fill, gp, word(all, 3), fname, lineNum);
  }
  if (grpType == HOST_GRP) {
    int given = hostBaseNames_(members.c_str(), [&](const char *name) {
      return giveMember(fill, gp, word(const_cast<char *>(name), strlen(name)), fname, lineNum);
    });
    if (given != 0) return given == 1;
  }
  // The words as the word reader gives them (runs between white space, cut as long as its
  // buffer), each ended in place: the membership tests, which use the word reader, cannot
  // overwrite them, and no word is copied or measured again. Each word is found and hashed
  // a few words before its turn, so that its password cell (a random load of its own) is
  // on its way by then.
  char *p = members.data();
  auto next = [&] {
    const MemberWord_ w = fill.next(&p);
    if (w.word && w.length < MEMBER_MAX) fill.prefetch(w);
    return w;
  };
  constexpr size_t AHEAD = 8;
  MemberWord_ ahead[AHEAD];
  size_t first = 0, waiting = 0;
  while (waiting < AHEAD && (ahead[waiting] = next()).word) waiting++;
  while (waiting > 0) {
    // The oldest word's place takes the next one (none once the text is over).
    const MemberWord_ w = ahead[first];
    if (!(ahead[first] = next()).word) waiting--;
    first = (first + 1) % AHEAD;
    if (!giveMember(fill, gp, w, fname, lineNum)) return false;
  }
  return true;
}

void removeLastGroup(groupInfoEnt **groups, int *ngroups, groupInfoEnt *gp) {
  for (int i = *ngroups - 1; i >= 0; i--) {
    if (groups[i] != gp) continue;
    for (int j = i; j + 1 < *ngroups; j++) groups[j] = groups[j + 1];
    groups[--*ngroups] = nullptr;
    freeGroupInfo(gp);
    free(gp);
    return;
  }
}

// One value line of a group section; false when the section must end with failure.
bool doGroupLine(const confSection_ &s, int options, groupInfoEnt **groups, int *ngroups,
                 int grpType, bool *limitTold) {
  static const char fn[] = "do_Groups";
  const char *fname = s.file;
  const int lineNum = s.line;
  const char *name = s.value(G_NAME);
  if (strcmp(name, "all") == 0 || strcmp(name, "default") == 0) {
    vnSysLog(LOG_WARNING,
             "%s: File %s at line %d: Group name <%s> conflicts with reserved word "
             "<all/default>; ignoring line",
             fn, fname, lineNum, name);
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  std::string members = s.value(G_MEMBER);
  if (members == "!") {
    char *out = runEGroup_(grpType == USER_GRP ? "-u" : "-m", name);
    members = out ? out : "";
    free(out);
  }
  if (grpType == USER_GRP && options) {
    initUnknownUsers();
    if (isLoginName_(name) || chekMembStr(&unknownUsers, name)) {
      vnSysLog(LOG_WARNING,
               "%s: File %s at line %d: Group name <%s> conflicts with user login name; ignoring "
               "line",
               fn, fname, lineNum, name);
      vnserrno = VNSE_CONF_WARNING;
      return true;
    }
  }
  if (options && getGrpData(groups, name, *ngroups)) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: Group <%s> is multiply defined; ignoring line",
             fn, fname, lineNum, name);
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  if (*ngroups >= MAX_GROUPS) {
    if (!*limitTold)
      vnSysLog(LOG_WARNING,
               "%s: File %s at line %d: The number of configured groups reaches the limit <%d>; "
               "ignoring the rest of groups defined",
               fn, fname, lineNum, MAX_GROUPS);
    *limitTold = true;
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  if (grpType == HOST_GRP && members.find('~') != std::string::npos &&
      !hasOption(options, CONF_NO_EXPAND_LIMITS)) {
    if (!resolveNegatedMembers(name, &members, fname, lineNum)) return vnserrno != VNSE_NO_MEM;
  }
  groupInfoEnt *gp = addGroup(groups, name, ngroups, 0);
  if (!gp) return false;
  if (!fillMembers(gp, members, grpType, fname, lineNum, options)) return false;
  if (!gp->memberList) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: No valid member in group <%s>; ignoring line",
             fn, fname, lineNum, name);
    vnserrno = VNSE_CONF_WARNING;
    removeLastGroup(groups, ngroups, gp);
    return true;
  }
  if (char *v = s.value(G_SHARES)) {
    if (!(gp->user_shares = putstr_(v))) {
      memFail(fn, strlen(v) + 1);
      return false;
    }
  }
  if (grpType == HOST_GRP) {
    if (s.value(G_SLOT) && set_group_slots(gp, s.value(G_SLOT)) < 0 && vnserrno == VNSE_NO_MEM)
      return false;
    if (s.value(G_MAX_SLOTS)) set_group_max_slots(gp, s.value(G_MAX_SLOTS));
  }
  return true;
}

} // namespace

int do_Users(lsConf *conf, const char *fname, int *LineNum, int options) {
  static const char fn[] = "do_Users";
  keymap keys[std::size(userKeys) + 1];
  placeKeys_(keys, userKeys);
  char *linep = firstLine(conf, fname, LineNum, fn, "user", LOG_ERR);
  if (!linep) return 0;
  if (!keyMatch(keys, linep, 0)) {
    vnSysLog(LOG_ERR,
             "%s: File %s at line %d: Keyword line format error for User section; ignoring "
             "section",
             fn, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, "user");
    return 0;
  }
  if (keys[U_NAME].position < 0) {
    vnSysLog(LOG_ERR,
             "%s: File %s at line %d: User name required for User section; ignoring section", fn,
             fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, "user");
    return 0;
  }
  static unsigned lastSection = 0;
  if (++lastSection == 0) {
    clearUserNotes_();
    lastSection = 1;
  }
  static SizedNameSet_::Room otherRoom;
  SizedNameSet_ otherWritten{otherRoom};
  const UserSection section{lastSection, otherWritten};
  LineValues_ values{keys};
  while (true) {
    values.clear();
    if (!(linep = getNextLineC_conf(conf, LineNum, 1))) {
      vnSysLog(LOG_ERR, PREMATURE_EOF, fn, fname, *LineNum);
      vnserrno = VNSE_CONF_WARNING;
      return 0;
    }
    if (isSectionEnd(linep, fname, LineNum, "user")) return 1;
    if (values.map(linep) < 0) {
      vnSysLog(LOG_ERR,
               "%s: File %s at line %d: Values do not match keys in User section; ignoring line",
               fn, fname, *LineNum);
      vnserrno = VNSE_CONF_WARNING;
      continue;
    }
    if (!doUserLine(confSection_{fname, *LineNum, keys}, options, section)) return 0;
  }
}

int do_Groups(groupInfoEnt **groups, lsConf *conf, const char *fname, int *LineNum, int *ngroups,
              int options) {
  static const char fn[] = "do_Groups";
  const bool userGroups = groups == usergroups;
  const char *section = userGroups ? "usergroup" : "hostgroup";
  const int grpType = userGroups ? USER_GRP : HOST_GRP;
  keymap keys[std::size(groupKeys) + 1];
  placeKeys_(keys, groupKeys);
  // User groups have no slot columns.
  if (userGroups) keys[G_SLOT].key = nullptr;
  char *linep = firstLine(conf, fname, LineNum, fn, section, LOG_WARNING);
  if (!linep) return 0;
  // Every line needs a name and members, so a header without them is refused like a
  // malformed one.
  if (!keyMatch(keys, linep, 0) || keys[G_NAME].position < 0 || keys[G_MEMBER].position < 0) {
    vnSysLog(LOG_ERR,
             "%s: File %s at line %d: Keyword line format error for section <%s>; ignoring "
             "section",
             fn, fname, *LineNum, section);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, section);
    return 0;
  }
  LineValues_ values{keys};
  bool limitTold = false;
  while (true) {
    values.clear();
    if (!(linep = getNextLineC_conf(conf, LineNum, 1))) {
      vnSysLog(LOG_WARNING, PREMATURE_EOF, fn, fname, *LineNum);
      vnserrno = VNSE_CONF_WARNING;
      return 1;
    }
    if (isSectionEnd(linep, fname, LineNum, section)) return 1;
    if (values.map(linep) < 0) {
      vnSysLog(LOG_ERR,
               "%s: File %s at line %d: Values do not match keys in %s section; ignoring line", fn,
               fname, *LineNum, section);
      vnserrno = VNSE_CONF_WARNING;
      continue;
    }
    if (!doGroupLine(confSection_{fname, *LineNum, keys}, options, groups, ngroups, grpType,
                     &limitTold))
      return 0;
  }
}

userConf *vnReadUserEx(lsConf *conf, int options, clusterConf *clusterConf, sharedConf *shared) {
  static const char fn[] = "vnReadUserEx";
  vnserrno = VNSE_NO_ERROR;
  if (!conf) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "conf");
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  if (shared) {
    sharedCopy.vnInfo = shared->vnInfo;
    sharedCopy.clusterName = shared->clusterName;
    sharedCopy.servers = shared->servers;
    sConf = &sharedCopy;
  }
  if (!conf->confhandle) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "confhandle");
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  if (!clusterConf) {
    vnSysLog(LOG_ERR, "%s: %s is Null", fn, "clusterConf");
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  if (handleUserMem() < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "handleUserMem");
    return nullptr;
  }
  clusterCopy = *clusterConf;
  cConf = &clusterCopy;

  const char *fname = conf->confhandle->fname;
  int lineNum = 0;
  bool fatal = !walkSections_conf(conf, fn, &lineNum, SectionNames::Plain, [&](const char *name) {
    int ok;
    if (strcasecmp(name, "user") == 0) {
      ok = do_Users(conf, fname, &lineNum, options);
    } else if (strcasecmp(name, "usergroup") == 0) {
      ok = do_Groups(usergroups, conf, fname, &lineNum, &numofugroups, options);
    } else {
      return SectionRead::Unknown;
    }
    return !ok && vnserrno == VNSE_NO_MEM ? SectionRead::Fatal : SectionRead::Done;
  });
  if (!fatal) {
    fatal = !copyOutWork(usergroups, numofugroups, &uConf->ugroups, &uConf->numUgroups, fn) ||
            !copyOutWork(users, numofusers, &uConf->users, &uConf->numUsers, fn);
  }
  if (fatal) {
    vnserrno = VNSE_CONF_FATAL;
    freeWorkUser(1);
    freeUConf(uConf, 0);
    return nullptr;
  }
  return uConf;
}

userConf *vnReadUser(lsConf *conf, int options, clusterConf *clusterConf) {
  return vnReadUserEx(conf, options, clusterConf, nullptr);
}
