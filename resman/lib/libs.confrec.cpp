// Batch configuration records (set-up, copy, release) and the batch readers' work tables:
// users, groups with their membership, hosts, queues, UNIX groups and the release rules.
#include "libs.confrec.h"
#include "lib.host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

paramConf *pConf = nullptr;
userConf *uConf = nullptr;
hostConf *hConf = nullptr;
queueConf *qConf = nullptr;
clusterConf *cConf = nullptr;

groupInfoEnt *usergroups[MAX_GROUPS];
int numofugroups = 0;
groupInfoEnt *hostgroups[MAX_GROUPS];
int numofhgroups = 0;
userInfoEnt **users = nullptr;
int numofusers = 0;
int usersize = 0;
hostInfoEnt **hosts = nullptr;
int numofhosts = 0;
int hostsize = 0;
queueInfoEnt **queues = nullptr;
int numofqueues = 0;
int queuesize = 0;
hTab unknownUsers;

namespace {

constexpr float FLOAT_NOT_SET = 2147483648.0f;
constexpr char MEM_FAIL[] = "%s: %s(%d) failed, %m.";

bool unknownUsersReady = false;
std::string groupFile;  // empty: the system's group database
std::string passwdFile; // empty: the system's password database

group *grretentry = nullptr;

void memFail(const char *fn, const char *op, size_t size) {
  vnSysLog(LOG_ERR, MEM_FAIL, fn, op, int(size));
  vnserrno = VNSE_NO_MEM;
}

bool isUnknownUser(const char *name) {
  initUnknownUsers();
  return chekMembStr(&unknownUsers, name) != nullptr;
}

// Grows a pointer array to 5 entries, then to twice its size, when it is full.
template <class T>
bool growTable(T ***table, int count, int *capacity, const char *fn, const char *op) {
  if (count < *capacity) return true;
  int room = *capacity > 0 ? *capacity * 2 : 5;
  auto *grown = static_cast<T **>(myrealloc(*table, size_t(room) * sizeof(T *)));
  if (!grown) {
    memFail(fn, op, size_t(room) * sizeof(T *));
    return false;
  }
  *table = grown;
  *capacity = room;
  return true;
}

// A user group may be written with a trailing "/" (a UNIX group of that name).
std::string unixGroupName(const char *name) {
  std::string n(name);
  if (n.size() >= 2 && n.back() == '/') n.pop_back();
  return n;
}

} // namespace

void initUnknownUsers() {
  if (unknownUsersReady) return;
  initTab(&unknownUsers);
  unknownUsersReady = true;
}

// ---- records --------------------------------------------------------------------------------

void initUserInfo(userInfoEnt *up) {
  if (!up) return;
  *up = userInfoEnt{};
  up->procJobLimit = FLOAT_NOT_SET;
  up->maxJobs = up->numStartJobs = up->numJobs = up->numPEND = INT_MAX;
  up->numRUN = up->numSSUSP = up->numUSUSP = up->numRESERVE = INT_MAX;
}

void freeUserInfo(userInfoEnt *up) {
  if (!up) return;
  free(up->user);
  up->user = nullptr;
}

void initGroupInfo(groupInfoEnt *gp) {
  if (gp) *gp = groupInfoEnt{};
}

// Every text of the entry is its own: the slot name and shares that the readers copy in
// would otherwise be lost with the entry.
void freeGroupInfo(groupInfoEnt *gp) {
  if (!gp) return;
  free(gp->group);
  free(gp->memberList);
  free(gp->admin);
  free(gp->user_shares);
  free(gp->group_slots);
  gp->group = gp->memberList = gp->admin = gp->user_shares = gp->group_slots = nullptr;
}

void initHostInfo(hostInfoEnt *hp) {
  if (!hp) return;
  *hp = hostInfoEnt{};
  hp->hStatus = hp->userJobLimit = hp->maxJobs = INT_MAX;
  hp->numJobs = hp->numRUN = hp->numSSUSP = hp->numUSUSP = INT_MAX;
  hp->mig = hp->attr = hp->chkSig = INT_MAX;
  hp->cpuFactor = FLOAT_NOT_SET;
}

void freeHostInfo(hostInfoEnt *hp) {
  if (!hp) return;
  free(hp->host);
  free(hp->loadSched);
  free(hp->loadStop);
  free(hp->windows);
  free(hp->load);
  hp->host = hp->windows = nullptr;
  hp->loadSched = hp->loadStop = hp->load = nullptr;
}

namespace {

float *copyFloats(const float *from, int n) {
  auto *to = static_cast<float *>(malloc(size_t(n) * sizeof(float)));
  if (to) memcpy(to, from, size_t(n) * sizeof(float));
  return to;
}

} // namespace

int copyHostInfo(hostInfoEnt *to, const hostInfoEnt *from) {
  static const char fn[] = "copyHostInfo";
  if (!to || !from) return -1;
  *to = *from;
  // The arrays that freeHostInfo releases are either the target's own or null: a shared
  // pointer would be released twice.
  to->host = to->windows = nullptr;
  to->loadSched = to->loadStop = to->load = nullptr;
  if (from->host && !(to->host = putstr_(from->host))) {
    memFail(fn, "malloc", strlen(from->host) + 1);
    return -1;
  }
  bool ok = true;
  if (from->windows) ok = (to->windows = putstr_(from->windows)) != nullptr;
  if (ok && from->nIdx > 0) {
    if (from->loadSched) ok = (to->loadSched = copyFloats(from->loadSched, from->nIdx));
    if (ok && from->loadStop) ok = (to->loadStop = copyFloats(from->loadStop, from->nIdx));
    if (ok && from->load) ok = (to->load = copyFloats(from->load, from->nIdx));
  }
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
    vnserrno = VNSE_NO_MEM;
    freeHostInfo(to);
    return -1;
  }
  return 0;
}

void initQueueInfo(queueInfoEnt *qp) {
  if (!qp) return;
  *qp = queueInfoEnt{};
  qp->priority = qp->userJobLimit = qp->qStatus = qp->maxJobs = INT_MAX;
  qp->numJobs = qp->numPEND = qp->numRUN = qp->numSSUSP = qp->numUSUSP = INT_MAX;
  qp->mig = qp->schedDelay = qp->acceptIntvl = qp->procLimit = INT_MAX;
  qp->hostJobLimit = qp->numRESERVE = qp->slotHoldTime = INT_MAX;
  qp->minProcLimit = qp->defProcLimit = INT_MAX;
  qp->nice = 32767;
  qp->procJobLimit = FLOAT_NOT_SET;
  qp->chkpntPeriod = -1;
  for (int i = 0; i < VN_RLIM_NLIMITS; i++) qp->rLimits[i] = qp->defLimits[i] = INT_MAX;
}

void freeQueueInfo(queueInfoEnt *qp) {
  if (!qp) return;
  char **texts[] = {
      &qp->queue,          &qp->description,   &qp->userList,     &qp->hostList,
      &qp->windows,        &qp->hostSpec,      &qp->windowsD,     &qp->defaultHostSpec,
      &qp->admins,         &qp->preCmd,        &qp->postCmd,      &qp->prepostUsername,
      &qp->requeueEValues, &qp->resReq,        &qp->resumeCond,   &qp->stopCond,
      &qp->jobStarter,     &qp->suspendActCmd, &qp->resumeActCmd, &qp->terminateActCmd,
      &qp->memlimitActCmd, &qp->chkpntDir,     &qp->fairshare,    &qp->preemption,
      &qp->ownership,      &qp->hostshare,     &qp->idle_action,  &qp->ownership_hosts};
  for (char **t : texts) {
    free(*t);
    *t = nullptr;
  }
  free(qp->loadSched);
  free(qp->loadStop);
  free(qp->jsizes);
  free(qp->gsizes);
  qp->loadSched = qp->loadStop = nullptr;
  qp->jsizes = qp->gsizes = nullptr;
}

void vnFreeQueueInfoEnt(queueInfoEnt *qp) {
  freeQueueInfo(qp);
}

// ---- lookups --------------------------------------------------------------------------------

groupInfoEnt *getGrpData(groupInfoEnt **groups, const char *name, int num) {
  if (!groups || !name) return nullptr;
  for (int i = 0; i < num; i++)
    if (groups[i] && groups[i]->group && strcmp(groups[i]->group, name) == 0) return groups[i];
  return nullptr;
}

groupInfoEnt *getUGrpData(const char *gname) {
  return getGrpData(usergroups, gname, numofugroups);
}

groupInfoEnt *getHGrpData(const char *gname) {
  return getGrpData(hostgroups, gname, numofhgroups);
}

userInfoEnt *getUserData(const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < numofusers; i++)
    if (users[i]->user && strcmp(users[i]->user, name) == 0) return users[i];
  return nullptr;
}

hostInfoEnt *getHostData(const char *host) {
  if (!host) return nullptr;
  for (int i = 0; i < numofhosts; i++)
    if (hosts[i]->host && equalHost_(hosts[i]->host, host)) return hosts[i];
  return nullptr;
}

queueInfoEnt *getQueueData(const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < numofqueues; i++)
    if (queues[i]->queue && strcmp(queues[i]->queue, name) == 0) return queues[i];
  return nullptr;
}

int isHostName(const char *name) {
  if (!name) return 0;
  return Gethostbyname_(name) || getHostData(name) ? 1 : 0;
}

hostInfo *getClusterHost_(const char *name) {
  if (!name || !cConf || !cConf->hosts) return nullptr;
  for (int i = 0; i < cConf->numHosts; i++)
    if (equalHost_(cConf->hosts[i].hostName, name)) return &cConf->hosts[i];
  return nullptr;
}

int isServerHost(const char *host) {
  if (!host || !cConf) return 0;
  for (int i = 0; i < cConf->numHosts; i++)
    if (equalHost_(cConf->hosts[i].hostName, host) && cConf->hosts[i].isServer == 1) return 1;
  return 0;
}

int searchAll(const char *word) {
  if (!word) return 0;
  std::string copy(word);
  char *sp = copy.data();
  while (const char *w = getNextWord_(&sp))
    if (strcmp(w, "all") == 0) return 1;
  return 0;
}

// ---- adders ---------------------------------------------------------------------------------

namespace {

void setUser(userInfoEnt *up, char *name, int maxjobs, float pJobLimit, int maxPEND) {
  initUserInfo(up);
  up->user = name;
  up->procJobLimit = pJobLimit;
  up->maxJobs = maxjobs;
  up->maxPEND = maxPEND;
}

} // namespace

int addUser(const char *username, int maxjobs, float pJobLimit, const char *fname, int override,
            int maxPEND) {
  static const char fn[] = "addUser";
  if (!username) return 0;
  if (userInfoEnt *up = getUserData(username)) {
    if (override) {
      char *name = putstr_(username);
      if (!name) {
        memFail(fn, "malloc", strlen(username) + 1);
        return 0;
      }
      freeUserInfo(up);
      setUser(up, name, maxjobs, pJobLimit, maxPEND);
      return 1;
    }
    if (fname) {
      vnSysLog(LOG_ERR, "addUser: %s: User <%s> is multiply defined; retaining old definition",
               fname, username);
      vnserrno = VNSE_CONF_WARNING;
    }
    return 0;
  }
  if (!growTable(&users, numofusers, &usersize, fn, "myrealloc")) return 0;
  auto *up = static_cast<userInfoEnt *>(malloc(sizeof(userInfoEnt)));
  char *name = up ? putstr_(username) : nullptr;
  if (!name) {
    free(up);
    memFail(fn, "malloc", sizeof(userInfoEnt));
    return 0;
  }
  setUser(up, name, maxjobs, pJobLimit, maxPEND);
  users[numofusers++] = up;
  return 1;
}

groupInfoEnt *addGroup(groupInfoEnt **groups, const char *gname, int *ngroups, int mode) {
  if (!groups || !gname || !ngroups) return nullptr;
  auto *gp = static_cast<groupInfoEnt *>(malloc(sizeof(groupInfoEnt)));
  char *name = gp ? putstr_(gname) : nullptr;
  if (!name) {
    free(gp);
    memFail("addGroup", "malloc", sizeof(groupInfoEnt));
    return nullptr;
  }
  initGroupInfo(gp);
  gp->group = name;
  int n = *ngroups;
  if (mode == 0 || n == 0) {
    groups[n] = gp;
  } else {
    groups[n] = groups[n - 1];
    groups[n - 1] = gp;
  }
  *ngroups = n + 1;
  return gp;
}

namespace {

void removeGroup(groupInfoEnt **groups, int *ngroups, groupInfoEnt *gp) {
  for (int i = 0; i < *ngroups; i++) {
    if (groups[i] != gp) continue;
    for (int j = i; j + 1 < *ngroups; j++) groups[j] = groups[j + 1];
    groups[--*ngroups] = nullptr;
    freeGroupInfo(gp);
    free(gp);
    return;
  }
}

} // namespace

groupInfoEnt *addUnixGrp(group *unixGrp, const char *grpName, const char *fname, int lineNum,
                         const char *section, int mode) {
  if (!unixGrp) return nullptr;
  const char *name = grpName ? grpName : unixGrp->gr_name;
  if (numofugroups >= MAX_GROUPS) {
    vnSysLog(LOG_ERR,
             "addUnixGrp: File %s at line %d: numofugroups <%d> is equal to or greater than "
             "MAX_GROUPS <%d>; ignoring the group <%s>",
             fname, lineNum, numofugroups, MAX_GROUPS, unixGrp->gr_name);
    return nullptr;
  }
  groupInfoEnt *gp = addGroup(usergroups, name, &numofugroups, mode);
  if (!gp) return nullptr;
  for (char **m = unixGrp->gr_mem; m && *m; m++) {
    if (isLoginName_(*m)) {
      if (!addMember(gp, *m, USER_GRP, fname, lineNum, section, 2, 1) && vnserrno == VNSE_NO_MEM) {
        removeGroup(usergroups, &numofugroups, gp);
        return nullptr;
      }
      if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "addUnixGrp: addMember %s successful", *m);
    } else {
      vnSysLog(LOG_ERR,
               "addUnixGrp: File %s%s at line %d: Invalid user name <%s> in group <%s>; ignored",
               fname, section, lineNum, *m, name);
      vnserrno = VNSE_CONF_WARNING;
    }
  }
  if (!gp->memberList) {
    removeGroup(usergroups, &numofugroups, gp);
    return nullptr;
  }
  return gp;
}

namespace {

constexpr char AM[] = "addMember";

// The user-group tests of a member: 1 go on (*isGroup says how it was taken), 0 refused.
int checkUserMember(groupInfoEnt *gp, const char *lookup, const char *word, const char *fname,
                    int lineNum, const char *section, int options, bool *isGroup) {
  if (strcmp(lookup, gp->group) == 0) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", AM,
             fname, lineNum, lookup);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  if (getUGrpData(lookup) && !isUnknownUser(lookup)) {
    *isGroup = true;
    return 1;
  }
  if (isLoginName_(lookup) || isUnknownUser(lookup)) return 1;
  std::string uname = unixGroupName(lookup);
  group *unixGrp = mygetgrnam(uname.c_str());
  if (!unixGrp) {
    vnSysLog(LOG_WARNING, "%s: File %s%s at line %d: Unknown user <%s> in group <%s>", AM, fname,
             section, lineNum, lookup, gp->group);
    vnserrno = VNSE_CONF_WARNING;
    initUnknownUsers();
    if (!addMembStr(&unknownUsers, lookup) && !isUnknownUser(lookup)) return 0;
    return 1;
  }
  *isGroup = true;
  if (!(options & 2)) return 1;
  group *own = copyUnixGrp(unixGrp); // the next lookup replaces the library's record
  if (!own) {
    memFail(AM, "malloc", sizeof(group));
    return 0;
  }
  groupInfoEnt *made = addUnixGrp(own, word, fname, lineNum, section, 1);
  freeUnixGrp(own);
  if (made) return 1;
  if (vnserrno != VNSE_NO_MEM) {
    vnSysLog(LOG_WARNING,
             "%s: File %s at line %d: No valid users defined in Unix group <%s>; ignored", AM,
             fname, lineNum, lookup);
    vnserrno = VNSE_CONF_WARNING;
  }
  return 0;
}

int checkHostMember(groupInfoEnt *gp, const char *lookup, const char *fname, int lineNum,
                    const char *section, bool *isGroup) {
  if (strcmp(lookup, gp->group) == 0) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", AM,
             fname, lineNum, lookup);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  if (getHGrpData(lookup)) {
    *isGroup = true;
    return 1;
  }
  const char *why = nullptr;
  const char *shown = lookup;
  hostent *hp = Gethostbyname_(lookup);
  if (!hp) {
    why = "%s: File %s%s at line %d: Invalid host/group name <%s> in group <%s>; ignored";
  } else if (numofhosts > 0 && !getHostData(hp->h_name)) {
    why = "%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored";
    shown = hp->h_name;
  } else if (!isServerHost(hp->h_name)) {
    why = "%s: File %s%s at line %d: Host <%s> is not a server; ignored";
    shown = hp->h_name;
  }
  if (!why) return 1;
  vnSysLog(LOG_ERR, why, AM, fname, section, lineNum, shown, gp->group);
  vnserrno = VNSE_CONF_WARNING;
  return 0;
}

} // namespace

int addMember(groupInfoEnt *gp, const char *word, int grpType, const char *fname, int lineNum,
              const char *section, int options, int checkAll) {
  if (!gp || !word) return 0;
  if (!section) section = "";
  const char *lookup = (options & 8) && word[0] == '~' ? word + 1 : word;
  bool isGroup = false;
  if (options && strcmp(lookup, "all") != 0) {
    int go = grpType == USER_GRP
                 ? checkUserMember(gp, lookup, word, fname, lineNum, section, options, &isGroup)
                 : checkHostMember(gp, lookup, fname, lineNum, section, &isGroup);
    if (!go) return 0;
  } else if (grpType == USER_GRP) {
    isGroup = !isLoginName_(lookup) && !isUnknownUser(lookup);
  } else {
    isGroup = getHGrpData(lookup) != nullptr;
  }
  if (isInGrp(word, gp, grpType, checkAll)) {
    vnSysLog(
        LOG_ERR,
        isGroup
            ? "%s: File %s%s at line %d: Group <%s> is multiply defined in group <%s>; ignored"
            : "%s: File %s%s at line %d: Member <%s> is multiply defined in group <%s>; ignored",
        AM, fname, section, lineNum, word, gp->group);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  size_t add = strlen(word);
  if (!gp->memberList) {
    if (!(gp->memberList = putstr_(word))) {
      memFail(AM, "malloc", add + 1);
      return 0;
    }
    return 1;
  }
  size_t had = strlen(gp->memberList);
  auto *grown = static_cast<char *>(myrealloc(gp->memberList, had + add + 2));
  if (!grown) {
    memFail(AM, "myrealloc", had + add + 2);
    return 0;
  }
  grown[had] = ' ';
  memcpy(grown + had + 1, word, add + 1);
  gp->memberList = grown;
  return 1;
}

// ---- membership and expansion -------------------------------------------------------------

namespace {

groupInfoEnt *groupOfType(const char *name, int grpType) {
  return grpType == USER_GRP ? getUGrpData(name) : getHGrpData(name);
}

// The group lookups of one walk: every member word asks whether it names a group, so a
// large table gets a name index for the walk (the first group of each name, as
// getGrpData finds it) instead of a scan per word.
class GroupIndex {
public:
  explicit GroupIndex(int grpType) : grpType_(grpType) {}
  groupInfoEnt *find(const char *name) {
    groupInfoEnt **list = grpType_ == USER_GRP ? usergroups : hostgroups;
    int n = grpType_ == USER_GRP ? numofugroups : numofhgroups;
    if (n < INDEX_FROM) return getGrpData(list, name, n);
    if (!built_) {
      for (int i = 0; i < n; i++)
        if (list[i] && list[i]->group) index_.emplace(list[i]->group, list[i]);
      built_ = true;
    }
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
  }
  int type() const { return grpType_; }

private:
  static constexpr int INDEX_FROM = 32;
  int grpType_;
  bool built_ = false;
  std::unordered_map<std::string_view, groupInfoEnt *> index_;
};

// Groups may name each other in a circle; a group met again on the current path is taken
// as a plain name so that the walk ends.
bool onPath(const std::vector<groupInfoEnt *> &path, groupInfoEnt *gp, const char *caller) {
  for (groupInfoEnt *p : path) {
    if (p != gp) continue;
    vnSysLog(LOG_WARNING,
             "%s: Group <%s> is a member of itself through its members; taken as a name", caller,
             gp->group);
    vnserrno = VNSE_CONF_WARNING;
    return true;
  }
  return false;
}

bool sameMember(const char *a, const char *b, int grpType) {
  return grpType == USER_GRP ? strcmp(a, b) == 0 : equalHost_(a, b) != 0;
}

int inGroup(const char *word, groupInfoEnt *gp, GroupIndex &groups, int checkAll,
            std::vector<groupInfoEnt *> &path) {
  const int grpType = groups.type();
  if (!gp->memberList) return 0;
  if (checkAll == 1 && strcmp(gp->memberList, "all") == 0) return 1;
  path.push_back(gp);
  std::string copy(gp->memberList);
  char *sp = copy.data();
  int found = 0;
  while (!found) {
    const char *m = getNextWord_(&sp);
    if (!m) break;
    if (sameMember(m, word, grpType)) {
      found = 1;
      break;
    }
    groupInfoEnt *sub = groups.find(m);
    if (sub && !onPath(path, sub, "isInGrp")) found = inGroup(word, sub, groups, 0, path);
  }
  path.pop_back();
  return found;
}

struct NameList {
  char **names = nullptr;
  int num = 0;
  int room = 0;
  bool failed = false;

  void add(const char *name) {
    if (failed) return;
    if (num == room) {
      int grown = room ? room * 2 : 8;
      auto *n = static_cast<char **>(realloc(names, size_t(grown) * sizeof(char *)));
      if (!n) return fail("realloc", size_t(grown) * sizeof(char *));
      names = n;
      room = grown;
    }
    if (!(names[num] = putstr_(name))) return fail("malloc", strlen(name) + 1);
    num++;
  }
  void fail(const char *op, size_t size) {
    memFail("expandGrp", op, size);
    failed = true;
  }
  void clear() {
    freeSA(names, num);
    names = nullptr;
    num = room = 0;
  }
  char **release() {
    char **out = names;
    names = nullptr;
    num = room = 0;
    return out;
  }
  NameList() = default;
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
  ~NameList() { clear(); }
};

// false once the whole expansion became "all".
bool expandInto(groupInfoEnt *gp, GroupIndex &groups, NameList &out,
                std::vector<groupInfoEnt *> &path) {
  if (gp->memberList && strcmp(gp->memberList, "all") == 0) return false;
  if (!gp->memberList) return true;
  path.push_back(gp);
  std::string copy(gp->memberList);
  char *sp = copy.data();
  bool more = true;
  while (more && !out.failed) {
    const char *m = getNextWord_(&sp);
    if (!m) break;
    groupInfoEnt *sub = groups.find(m);
    if (sub && !onPath(path, sub, "expandGrp"))
      more = expandInto(sub, groups, out, path);
    else
      out.add(m);
  }
  path.pop_back();
  return more;
}

} // namespace

int isInGrp(const char *word, groupInfoEnt *gp, int grpType, int checkAll) {
  if (!word || !gp || !gp->memberList || word[0] == '~') return 0;
  try {
    std::vector<groupInfoEnt *> path;
    GroupIndex groups(grpType);
    return inGroup(word, gp, groups, checkAll, path);
  } catch (const std::bad_alloc &) {
    memFail("isInGrp", "malloc", 0);
    return 0;
  }
}

namespace {

char **expandGroup(const char *word, int *num, int grpType) {
  if (!word || !num) return nullptr;
  NameList out;
  groupInfoEnt *gp = groupOfType(word, grpType);
  std::vector<groupInfoEnt *> path;
  if (!gp) {
    out.add(word);
  } else if (GroupIndex groups(grpType); !expandInto(gp, groups, out, path)) {
    out.clear();
    out.add("all");
  }
  if (out.failed) {
    out.clear();
    return nullptr;
  }
  if (!out.names && !(out.names = static_cast<char **>(calloc(1, sizeof(char *))))) {
    memFail("expandGrp", "malloc", sizeof(char *)); // a group without members: no names
    return nullptr;
  }
  *num = out.num;
  return out.release();
}

} // namespace

char **expandGrp(const char *word, int *num, int grpType) {
  try {
    return expandGroup(word, num, grpType);
  } catch (const std::bad_alloc &) {
    memFail("expandGrp", "malloc", 0);
    return nullptr;
  }
}

// ---- hosts and queues -------------------------------------------------------------------------

int addHost(hostInfoEnt *hp, hostInfo *cHostInfo, int override) {
  static const char fn[] = "addHost";
  if (!hp) return 0;
  if (!growTable(&hosts, numofhosts, &hostsize, fn, "realloc")) return 0;
  const char *name = hp->host ? hp->host : (cHostInfo ? cHostInfo->hostName : nullptr);
  int place = -1;
  for (int i = 0; name && i < numofhosts; i++)
    if (hosts[i]->host && equalHost_(hosts[i]->host, name)) place = i;
  hostInfoEnt *entry;
  if (place >= 0) {
    if (!override) return 1;
    entry = hosts[place];
    freeHostInfo(entry);
  } else if (!(entry = static_cast<hostInfoEnt *>(malloc(sizeof(hostInfoEnt))))) {
    memFail(fn, "malloc", sizeof(hostInfoEnt));
    return 0;
  }
  initHostInfo(entry);
  hostInfoEnt source = *hp;
  source.host = const_cast<char *>(name);
  if (copyHostInfo(entry, &source) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "copyHostInfo");
    free(entry);
    if (place >= 0) {
      for (int j = place; j + 1 < numofhosts; j++) hosts[j] = hosts[j + 1];
      numofhosts--;
    }
    return 0;
  }
  if (place < 0) hosts[numofhosts++] = entry;
  return 1;
}

int addQueue(queueInfoEnt *qp, const char *, int) {
  static const char fn[] = "addQueue";
  if (!qp) return 1;
  if (!growTable(&queues, numofqueues, &queuesize, fn, "myrealloc")) {
    freeQueueInfo(qp);
    return 0;
  }
  auto *entry = static_cast<queueInfoEnt *>(malloc(sizeof(queueInfoEnt)));
  if (!entry) {
    memFail(fn, "malloc", sizeof(queueInfoEnt));
    freeQueueInfo(qp);
    return 0;
  }
  initQueueInfo(entry);
  *entry = *qp;
  queues[numofqueues++] = entry;
  return 1;
}

// ---- UNIX groups and logins --------------------------------------------------------------------

void vnSetGroupFile_(const char *path) {
  groupFile = path ? path : "";
}

void vnSetPasswdFile_(const char *path) {
  passwdFile = path ? path : "";
}

int isLoginName_(const char *name) {
  if (!name || !*name) return 0;
  if (passwdFile.empty()) return getpwnam(name) ? 1 : 0;
  FILE *fp = fopen(passwdFile.c_str(), "r");
  if (!fp) return 0;
  int found = 0;
  while (passwd *pw = fgetpwent(fp))
    if (strcmp(pw->pw_name, name) == 0) found = 1;
  fclose(fp);
  return found;
}

void freeUnixGrp(group *gp) {
  if (!gp) return;
  free(gp->gr_name);
  free(gp->gr_passwd);
  for (char **m = gp->gr_mem; m && *m; m++) free(*m);
  free(gp->gr_mem);
  free(gp);
}

namespace {

// A new group record with the name, password and id of first and the members of all.
group *mergeGroups(const std::vector<group *> &all) {
  size_t n = 0;
  for (group *g : all)
    for (char **m = g->gr_mem; m && *m; m++) n++;
  auto *out = static_cast<group *>(calloc(1, sizeof(group)));
  if (!out) return nullptr;
  out->gr_gid = all[0]->gr_gid;
  out->gr_name = putstr_(all[0]->gr_name);
  out->gr_passwd = putstr_(all[0]->gr_passwd ? all[0]->gr_passwd : "");
  out->gr_mem = static_cast<char **>(calloc(n + 1, sizeof(char *)));
  bool ok = out->gr_name && out->gr_passwd && out->gr_mem;
  size_t k = 0;
  for (group *g : all)
    for (char **m = g->gr_mem; ok && m && *m; m++) ok = (out->gr_mem[k++] = putstr_(*m));
  if (!ok) {
    freeUnixGrp(out);
    return nullptr;
  }
  return out;
}

} // namespace

group *copyUnixGrp(const group *from) {
  if (!from) return nullptr;
  std::vector<group *> one{const_cast<group *>(from)};
  return mergeGroups(one);
}

group *mygetgrnam(const char *name) {
  freeUnixGrp(grretentry);
  grretentry = nullptr;
  if (!name) return nullptr;
  std::vector<group *> chain;
  bool ok = true;
  auto take = [&](group *g) {
    if (ok && strcmp(g->gr_name, name) == 0) {
      group *c = copyUnixGrp(g);
      if (c) chain.push_back(c);
      ok = c != nullptr;
    }
  };
  if (groupFile.empty()) {
    setgrent();
    while (group *g = getgrent()) take(g);
    endgrent();
  } else if (FILE *fp = fopen(groupFile.c_str(), "r")) {
    while (group *g = fgetgrent(fp)) take(g);
    fclose(fp);
  }
  if (ok && !chain.empty()) grretentry = mergeGroups(chain);
  for (group *g : chain) freeUnixGrp(g);
  return grretentry;
}

// ---- release
// -------------------------------------------------------------------------------------

void freeWorkUser(int freeAll) {
  for (int i = 0; i < numofugroups; i++) {
    if (freeAll == 1) freeGroupInfo(usergroups[i]);
    free(usergroups[i]);
    usergroups[i] = nullptr;
  }
  for (int i = 0; i < numofusers; i++) {
    if (freeAll == 1) freeUserInfo(users[i]);
    free(users[i]);
  }
  free(users);
  users = nullptr;
  usersize = 0; // the next user must not be written into the released array
  numofugroups = numofusers = 0;
}

void freeWorkHost(int freeAll) {
  for (int i = 0; i < numofhosts; i++) {
    if (freeAll == 1) freeHostInfo(hosts[i]);
    free(hosts[i]);
  }
  free(hosts);
  hosts = nullptr;
  hostsize = 0;
  for (int i = 0; i < numofhgroups; i++) {
    if (freeAll == 1) freeGroupInfo(hostgroups[i]);
    free(hostgroups[i]);
    hostgroups[i] = nullptr;
  }
  numofhosts = numofhgroups = 0;
}

void freeWorkQueue(int freeAll) {
  for (int i = 0; i < numofqueues; i++) {
    if (freeAll == 1) freeQueueInfo(queues[i]);
    free(queues[i]);
  }
  free(queues);
  queues = nullptr;
  queuesize = 0;
  numofqueues = 0;
}

void freeUConf(userConf *conf, int freeAll) {
  if (!conf) return;
  for (int i = 0; freeAll == 1 && i < conf->numUgroups; i++) freeGroupInfo(&conf->ugroups[i]);
  for (int i = 0; freeAll == 1 && i < conf->numUsers; i++) freeUserInfo(&conf->users[i]);
  free(conf->ugroups);
  free(conf->users);
  resetUConf(conf);
}

void freeHConf(hostConf *conf, int freeAll) {
  if (!conf) return;
  for (int i = 0; freeAll == 1 && i < conf->numHosts; i++) freeHostInfo(&conf->hosts[i]);
  for (int i = 0; freeAll == 1 && i < conf->numHgroups; i++) freeGroupInfo(&conf->hgroups[i]);
  free(conf->hosts);
  free(conf->hgroups);
  resetHConf(conf);
}

void freeQConf(queueConf *conf, int freeAll) {
  if (!conf) return;
  for (int i = 0; freeAll == 1 && i < conf->numQueues; i++) freeQueueInfo(&conf->queues[i]);
  free(conf->queues);
  free(conf->thresholdConf);
  conf->queues = nullptr;
  conf->thresholdConf = nullptr;
  conf->numQueues = 0;
}

void resetUConf(userConf *conf) {
  if (!conf) return;
  conf->numUgroups = conf->numUsers = 0;
  conf->ugroups = nullptr;
  conf->users = nullptr;
}

void resetHConf(hostConf *conf) {
  if (!conf) return;
  conf->numHosts = conf->numHgroups = 0;
  conf->hosts = nullptr;
  conf->hgroups = nullptr;
}

namespace {

template <class Conf>
int prepareConf(const char *fn, Conf **conf, void (*release)(Conf *, int), void (*reset)(Conf *)) {
  if (*conf) {
    release(*conf, 1);
    return 0;
  }
  if (!(*conf = static_cast<Conf *>(malloc(sizeof(Conf))))) {
    vnSysLog(LOG_ERR, MEM_FAIL, fn, "malloc", int(sizeof(Conf)));
    vnserrno = VNSE_CONF_FATAL;
    return -1;
  }
  reset(*conf);
  return 0;
}

} // namespace

int handleUserMem() {
  if (prepareConf("handleUserMem", &uConf, freeUConf, resetUConf) < 0) return -1;
  freeWorkUser(0);
  for (auto &g : usergroups) g = nullptr;
  usersize = 0;
  return 0;
}

int handleHostMem() {
  if (prepareConf("handleHostMem", &hConf, freeHConf, resetHConf) < 0) return -1;
  freeWorkHost(0);
  for (auto &g : hostgroups) g = nullptr;
  hostsize = 0;
  return 0;
}
