// libs.confrec.h: the batch readers' shared state and helpers: record set-up and release,
// work tables with group membership, value parsers of the batch files and list resolution.
#pragma once

#include "lib.conf.h"
#include "vnsched.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <vector>

inline constexpr int MAX_GROUPS = 10240;
inline constexpr int USER_GRP = 1;
inline constexpr int HOST_GRP = 2;

// ---- results and work tables (module state of the batch readers) ----------------------

extern paramConf *pConf; // the batch parameters the readers work with, set by their caller
extern userConf *uConf;
extern hostConf *hConf;
extern queueConf *qConf;
extern clusterConf *cConf;

extern groupInfoEnt *usergroups[MAX_GROUPS];
extern int numofugroups;
extern groupInfoEnt *hostgroups[MAX_GROUPS];
extern int numofhgroups;
extern userInfoEnt **users;
extern int numofusers;
extern int usersize;
extern hostInfoEnt **hosts;
extern int numofhosts;
extern int hostsize;
extern queueInfoEnt **queues;
extern int numofqueues;
extern int queuesize;
// Names already reported as unknown users; kept for the process.
extern hTab unknownUsers;
void initUnknownUsers();

// The fastest batch host, cleared by the queue reader at the start of each read.
extern float maxFactor;
extern char *maxHName;

// ---- records --------------------------------------------------------------------------------

void initUserInfo(userInfoEnt *up);
void freeUserInfo(userInfoEnt *up);
void initGroupInfo(groupInfoEnt *gp);
void freeGroupInfo(groupInfoEnt *gp);
void initHostInfo(hostInfoEnt *hp);
void freeHostInfo(hostInfoEnt *hp);
// 0, or -1 with vnserrno 52 and nothing left allocated in the target.
int copyHostInfo(hostInfoEnt *to, const hostInfoEnt *from);
void freeQueueInfo(queueInfoEnt *qp);

// ---- work tables --------------------------------------------------------------------------

int addUser(const char *username, int maxjobs, float pJobLimit, const char *fname, int override,
            int maxPEND);
// The hash that the name sets and the user and group indexes take of a name: a reader that
// tests one name against several of them takes it once, for the calls below.
size_t nameTextHash_(const char *name);
// addUser and getUGrpData of a name of hash nameTextHash_(name).
// *slot (when given) is the entry's slot once it was added or replaced.
int addUserHashed_(const char *username, size_t hash, int maxjobs, float pJobLimit,
                   const char *fname, int override, int maxPEND, int *slot = nullptr);
groupInfoEnt *getUGrpDataHashed_(const char *gname, size_t hash);
// The slot of the user entry of a name of hash nameTextHash_(name), or -1.
int userSlot_(const char *name, size_t hash);
// addUserHashed_ of a name for which userSlot_ gave found, with no user added or removed
// since: the name is not looked up again.
int addUserFound_(const char *username, size_t hash, int found, int maxjobs, float pJobLimit,
                  const char *fname, int override, int maxPEND, int *slot = nullptr);
// Start loading what userSlot_ (prefetchUserSlot_) and isLoginNameHashed_
// (prefetchLoginName_) of a name of this hash read first, so that a reader testing names
// against both tables, or several names at once, waits for their memory once, not once per
// look-up. They change nothing.
void prefetchUserSlot_(size_t hash);
void prefetchLoginName_(size_t hash);
// What a User section noted of the entry of a slot, by section number (0: nothing): the
// section's lines wrote its name as it stands, or named it as a user of their own. A new
// entry starts with nothing noted. Null when there is no such slot.
struct UserNotes_ {
  unsigned written = 0;
  unsigned named = 0;
};
UserNotes_ *userNotes_(int slot);
// Forgets what every section noted, so that section numbers can start again.
void clearUserNotes_();
// mode 0 appends; any other mode inserts before the last group.
groupInfoEnt *addGroup(groupInfoEnt **groups, const char *gname, int *ngroups, int mode);
groupInfoEnt *addUnixGrp(group *unixGrp, const char *grpName, const char *fname, int lineNum,
                         const char *section, int mode);
int addMember(groupInfoEnt *gp, const char *word, int grpType, const char *fname, int lineNum,
              const char *section, int options, int checkAll);
// A member word of a group line with the hashes that the member tests take of it.
struct MemberWord_ {
  const char *word = nullptr; // ended
  size_t length = 0;          // strlen(word)
  size_t text = 0;            // nameTextHash_(word)
  size_t key = 0;             // the hash of its key for the group's type
};
// addMember(gp, word, grpType, fname, lineNum, "", options, 1) of the words of one group
// line, one after another. While they are added nothing else changes the group's member
// list, so its length, its room and what the words so far were found to be are kept from
// one word to the next instead of being found again at each; a word of any other form,
// or one that the plain tests do not settle, is handed to addMember itself.
class MemberFill_ {
public:
  MemberFill_(groupInfoEnt *gp, int grpType, const char *fname, int lineNum, int options);
  MemberFill_(const MemberFill_ &) = delete;
  MemberFill_ &operator=(const MemberFill_ &) = delete;
  // The hashes of an ended word of length bytes.
  MemberWord_ hashed(const char *word, size_t length) const;
  // The next word of *text as the word reader cuts it (a run between white space, cut as
  // long as its buffer), ended in place, with its hashes; *text moves past it. A null word
  // at the end of the text.
  MemberWord_ next(char **text) const;
  // Starts loading what the tests of w read first, for a word added soon after.
  void prefetch(const MemberWord_ &w) const;
  // addMember of w.word: 1 when added, else 0 (vnserrno tells why).
  int add(const MemberWord_ &w);

private:
  int general(const MemberWord_ &w);
  groupInfoEnt *gp_;
  int grpType_;
  const char *fname_;
  int lineNum_;
  int options_;
  size_t groupLength_;    // strlen(gp_->group)
  const char *list_;      // gp_->memberList as this fill left it
  size_t length_ = 0;     // strlen(list_)
  size_t room_ = 0;       // bytes list_'s block holds
  void *cache_ = nullptr; // the member cache kept in step with list_, or null
  unsigned long added_;   // groups added when the fill began
  bool plain_ = true;     // no word of list_ was found to name a group
};
int isInGrp(const char *word, groupInfoEnt *gp, int grpType, int checkAll);
// Marks the gathering of a list into a group of its own (the queue lists' USERS and
// HOSTS): while it lasts, isInGrp and addMember's repeat test of that group take the groups
// its words reach once, and a test for a word that none of them holds finds nothing
// without a walk through them.
class ListMembers_ {
public:
  ListMembers_(groupInfoEnt *gp, int grpType);
  ~ListMembers_();
  ListMembers_(const ListMembers_ &) = delete;
  ListMembers_ &operator=(const ListMembers_ &) = delete;
  struct Keys;

private:
  Keys *keys_ = nullptr;
};
// A new array of new names (free with freeSA), or null.
char **expandGrp(const char *word, int *num, int grpType);
// Whether expandGrp would give "all" first for word, without making the names: the word
// "all" itself, or a group whose members lead to a group of all.
int expandsToAll_(const char *word, int grpType);
int searchAll(const char *word);
groupInfoEnt *getGrpData(groupInfoEnt **groups, const char *name, int num);
groupInfoEnt *getUGrpData(const char *gname);
groupInfoEnt *getHGrpData(const char *gname);
userInfoEnt *getUserData(const char *name);
hostInfoEnt *getHostData(const char *host);
queueInfoEnt *getQueueData(const char *name);
int addHost(hostInfoEnt *hp, hostInfo *cHostInfo, int override);
// addHost of a host that no later line of the Host section being read gives again (a line
// of its own): its entry is written at once. Any later line is still taken as addHost does.
int addHostOnce_(hostInfoEnt *hp, hostInfo *cHostInfo, int override);
// addHost of one line's values for many hosts in turn, one object per line: between its
// calls only the name and the CPU factor of the values change, so that what addHost finds of
// the rest at the first call holds for the others.
struct HostLineGiven_ {
  int add(hostInfoEnt *hp, hostInfo *cHostInfo, int override);
  int zero = -1;           // whether the values' fields from ports on are zero, once known
  int line = -1;           // the kept values of the line, once found
  unsigned long epoch = 0; // of the kept values when they were found
  // Before a call, where the host may stand in the work table (-1: not known), a hint
  // checked against the entry's name; after it, where the host stands (-1: not there).
  int place = -1;
};
// From one pass over a name: its hash as host names are keyed (lower case, up to the first
// dot) as the result, nameTextHash_(name) in *text and its length in *length.
size_t hostNameHashes_(const char *name, size_t *text, size_t *length);
// Starts loading what the look-ups of a host name read first (the hosts file, the work
// hosts, the cluster), for look-ups that follow soon: the first length bytes of name (which
// need not end there). Nothing else is done. Gives hostNameHashes_ of those bytes, the text
// hash in *text when text is not null.
size_t prefetchHostWord_(const char *name, size_t length, size_t *text = nullptr);
// addHostOnce_ of an entry named hp->host whose host-key hash (hostNameHashes_) is key.
int addHostOnceHashed_(hostInfoEnt *hp, hostInfo *cHostInfo, int override, size_t key);
// addHostOnceHashed_ with *place as HostLineGiven_::place: a hint before, the place after.
int addHostOnceAt_(hostInfoEnt *hp, hostInfo *cHostInfo, int override, size_t key, int *place);
// Marks the reading of one Host section, during which nothing but addHost writes the work
// table's entries, so that a host given again has only the fields a line sets rewritten.
struct HostSectionFill_ {
  HostSectionFill_();
  ~HostSectionFill_();
  HostSectionFill_(const HostSectionFill_ &) = delete;
  HostSectionFill_ &operator=(const HostSectionFill_ &) = delete;
};
// Marks a read of Host and HostGroup sections (and what lies between them), during which
// nothing but addHost writes the names of the work table's entries, so that look-ups may
// take them from copies kept beside the entries.
struct HostNamesKept_ {
  HostNamesKept_();
  ~HostNamesKept_();
  HostNamesKept_(const HostNamesKept_ &) = delete;
  HostNamesKept_ &operator=(const HostNamesKept_ &) = delete;
};
int isHostName(const char *name);
int addQueue(queueInfoEnt *qp, const char *fname, int lineNum);
int isServerHost(const char *host);

// The merged entries of a UNIX group, library-owned until the next call; null if none.
group *mygetgrnam(const char *name);
group *copyUnixGrp(const group *from);
void freeUnixGrp(group *gp);
// Test seams: the group and password databases read from files of the system formats
// instead of the system's (null restores the system's). The password file is read once
// each time it is given.
void vnSetGroupFile_(const char *path);
void vnSetPasswdFile_(const char *path);
// 1 when name is a login name of the password database.
int isLoginName_(const char *name);
// isLoginName_ of a name of strlen(name) length and hash nameTextHash_(name).
int isLoginNameHashed_(const char *name, size_t length, size_t hash);

// Release operations; contents go only when freeAll is exactly 1 (freeQConf releases the
// queues' thresholds, which nothing shares, whatever freeAll says).
void freeWorkUser(int freeAll);
void freeWorkHost(int freeAll);
void freeWorkQueue(int freeAll);
void freeUConf(userConf *conf, int freeAll);
void freeHConf(hostConf *conf, int freeAll);
void freeQConf(queueConf *conf, int freeAll);
void resetUConf(userConf *conf);
void resetHConf(hostConf *conf);
int handleUserMem();
int handleHostMem();

// ---- value parsers --------------------------------------------------------------------------

// Reader option bits.
inline constexpr int CONF_FASTEST_HOST = 0x1;
inline constexpr int CONF_EXPAND = 0x2;
inline constexpr int CONF_CHECK = 0x4;
inline constexpr int CONF_NO_EXPAND_LIMITS = 0x8;

int parseCpuAndRunLimit(keymap *keylist, queueInfoEnt *qp, const char *fname, int lineNum,
                        const char *pname, vnInfo *info, int options);
int parseLimitAndSpec(char *word, int *limit, char **spec, const char *hostSpec, const char *param,
                      queueInfoEnt *qp, const char *fname, int lineNum);
void checkCpuLimit(char **hostSpec, float **cpuFactor, int useSysDefault, const char *fname,
                   int lineNum, const char *pname, vnInfo *info, int options);
float *getModelFactor(const char *hostModel, vnInfo *info);
float *getHostFactor(const char *host);
int parseProcLimit(const char *text, queueInfoEnt *qp, const char *fname, int lineNum,
                   const char *pname);
int parseDefAndMaxLimits(keymap key, int *defaultLimit, int *maxLimit, const char *fname,
                         int lineNum, const char *pname);
void addBinaryAttributes(const char *fname, int lineNum, queueInfoEnt *qp, keymap *key,
                         unsigned int attrib, const char *attribName);
int parseSigActCmd(queueInfoEnt *qp, const char *linep, const char *fname, int lineNum,
                   const char *section);
int terminateWhen(queueInfoEnt *qp, const char *linep, const char *fname, int lineNum,
                  const char *section);
int getReserve(const char *reserve, queueInfoEnt *qp, const char *fname, int lineNum);
int parse_ownership(queueInfoEnt *qp, const char *text);
int set_group_slots(groupInfoEnt *gp, const char *slotName);
int set_group_max_slots(groupInfoEnt *gp, const char *text);
int setDefaultHost(vnInfo *info);
int setDefaultUser();

// ---- list resolution ------------------------------------------------------------------------

// One name of a list being resolved; prf_level points into the same allocation.
struct inNames {
  char *name;
  char *prf_level;
};

int parseHosts(const char *text, char **out);
int parseUsers(const char *text, char **out);
int parseQueues(const char *text, char **out);
int resolveBatchNegHosts(const char *text, char **out, int isQueue);
int expandUserDef(const char *text, char **out);
int fillCell(inNames **cell, const char *name, const char *level);
// Each appends one cell per name of its kind to the growable table *cells (1, or 0).
int expandWordAll(int *size, int *num, inNames ***cells, const char *level);
int expandUserAll(int *size, int *num, inNames ***cells, const char *level);
int expandQueueAll(int *size, int *num, inNames ***cells, const char *level);
char *parseAdmins(const char *admins, int options, const char *fname, int lineNum);
char *putIntoList(char **list, int *len, const char *name, const char *listName);
int isInList(const char *list, const char *name);
int checkAllOthers(const char *word, int *flag);
int parseQFirstHost(char *word, int *haveFirst, const char *pname, int lineNum, const char *fname,
                    const char *section);
slist *host_base_name(const char *names);
// The names host_base_name lists, given to take one by one (the text is take's only while
// it runs): 1 when all were given, -1 when take said stop, 0 when a range is malformed
// (logged as host_base_name logs it) or memory ran out, before any name was given. names
// is read while the names are given: take must leave it as it is.
int hostBaseNames_(const char *names, const std::function<bool(const char *)> &take);
void freeSA(char **list, int num);

// ---- users reader ------------------------------------------------------------------------

// The caller's shared definitions of the last read that gave them; null before.
extern sharedConf *sConf;
// Section readers after the Begin line: 1 for a section read to its end, else 0.
int do_Users(lsConf *conf, const char *fname, int *LineNum, int options);
// Reads a UserGroup section into usergroups or a HostGroup section into hostgroups.
int do_Groups(groupInfoEnt **groups, lsConf *conf, const char *fname, int *LineNum, int *ngroups,
              int options);

// ---- queue load thresholds ---------------------------------------------------------------

// A threshold value scaled by its unit letter (K divides by 1024, G and T multiply).
float calcValue(float value, char unit);
// "N" or "N-M" (digits only); 0, or -1.
int parse_number_or_range(const char *text, int *start, int *end);
// The days of a list such as "1,3-5" into days (room for 8); the count, 0 when bad.
int string2sequence(const char *text, int *days);
// "SCHED/STOP" with "%.2f" values or NA into buf; the length snprintf gives.
int sprintfThreshold(char *buf, size_t size, float sched, float stop);
// Splits fractional hours into a whole hour (0 outside 0..24) and rounded minutes.
void converthhmm(float hours, int *hour, int *minute);

// ---- resource limits reader --------------------------------------------------------------

// Reads one Limit section after its Begin line: 1 when the limit was added, else 0.
int do_ResLimits(lsConf *conf, const char *fname, int *LineNum, vnInfo *info);
// The limits reader and the YAML limits converter share one work table and one result.
// Releases a limit made for the work table, record and administrator text included.
void releaseWorkLimit(resLimit *limit);
// Makes the limits of built (taken over; built is left empty) the work table, in order,
// and the records of the shared result, after releasing the previous result's contents
// and the table's records; returns the result. When memory runs out (logged under fn) the
// limits of built are released, the previous result and table stay, and it returns null.
resLimitConf *replaceLimits(std::vector<resLimit *> &built, const char *fn);

// ---- hosts reader: load thresholds ---------------------------------------------------------

// Sets every entry of both arrays (info->numIndx each) to no threshold for its load index:
// 2147483648.0 for an increasing index, -2147483648.0 for any other.
void initThresholds(vnInfo *info, float *loadSched, float *loadStop);
// Fills both arrays from the values of the first info->numIndx keys of keylist (the load
// indices, in the order of info's resource table), as "sched[/stop]"; section is printed
// right after the file name in messages.
void getThresh(vnInfo *info, keymap *keylist, float *loadSched, float *loadStop, const char *fname,
               int *lineNum, const char *section);

// ---- hosts reader ---------------------------------------------------------------------------

// tolower of a byte in the current locale, read from the locale's table as the C library's
// own tolower does, without a call per letter.
inline unsigned char lowerByte_(unsigned char c) {
  return static_cast<unsigned char>((*__ctype_tolower_loc())[c]);
}

// The cluster configuration's record of a host (host-name equality), or null.
hostInfo *getClusterHost_(const char *name);
// getClusterHost_'s place in cConf->hosts (-1 when none), comparing with names[i] in place
// of the i-th record's name: copies a caller took, in the records' order, while the records
// do not change, so that the look-up reads no record.
int clusterSlotNamed_(const char *name, const char *const *names);
// clusterSlotNamed_ of a name whose host-key hash (hostNameHashes_) the caller took.
int clusterSlotNamedHashed_(const char *name, const char *const *names, size_t key);
// To be called when the hosts of cConf were changed in place.
void clusterHostsChanged_();
// While the records of cConf do not change: copies of their names and whether each is a
// server (isServer 1), in the records' order, that the cluster look-ups read in place of
// the records; null, null when they may change again.
void clusterNamesKept_(const char *const *names, const unsigned char *servers);
// A host name as host-name equality compares it: lower case, up to the first dot.
std::string hostNameKey_(const char *name);
// Slot numbers by the hash of their names' keys, with open addressing: the names live in
// the caller's table or word list, so an entry costs no allocation of its own. A cell is 8
// bytes, a slot and 32 bits mixed from its hash (the tag): the tag's high bits pick the
// cell a probe starts at, so that the table grows without the names, and its other bits
// tell most slots of another key apart without their names; callers confirm a slot by its
// name. Emptying the table keeps its cells and touches none of them (their slots are
// numbered from a base that moves past every slot written), so a table emptied and filled
// again at every read costs no more than the names it is given.
class SlotTable_ {
public:
  void clear();
  void add(size_t hash, int slot) {
    if (used_ + 1 > limit_) reserve(used_ + 1);
    place(tagOf(hash), slot);
  }
  // Room for n slots without growing.
  void reserve(size_t n);
  // Calls visit(slot) for every slot added with a hash of the same tag bits as this one
  // (every slot of this hash, maybe a few of others), in no particular order.
  template <class Visit> void forEach(size_t hash, Visit visit) const {
    if (cells_.empty()) return;
    const uint32_t tag = tagOf(hash);
    for (size_t at = tag >> shift_; cells_[at].stored > base_; at = (at + 1) & mask_)
      if (cells_[at].tag == tag) visit(int(cells_[at].stored - base_ - 1));
  }
  // The tag of a hash: the high half of a multiple by an odd constant, which every bit of
  // the hash moves, even of hashes whose own bits are not mixed.
  static uint32_t tagOf(size_t hash) {
    return uint32_t((uint64_t(hash) * 0x9e3779b97f4a7c15ull) >> 32);
  }
  // Whether two hashes have the same tag bits (forEach of one visits the slots of both).
  static bool sameTag(size_t a, size_t b) { return tagOf(a) == tagOf(b); }
  // Renumbers one slot of this hash; false when it is not there.
  bool renumber(size_t hash, int from, int to);
  // Starts loading the cell where forEach(hash) starts, for a look-up that follows soon.
  void prefetch(size_t hash) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[tagOf(hash) >> shift_]);
  }
  size_t size() const { return used_; }

private:
  struct Cell {
    uint32_t tag = 0;
    uint32_t stored = 0; // base_ + 1 + slot; not above base_: empty
  };
  void place(uint32_t tag, int slot);
  std::vector<Cell> cells_;
  size_t mask_ = 0;
  int shift_ = 32; // tag >> shift_: where a probe starts
  size_t used_ = 0;
  size_t limit_ = 0;  // slots the cells take before the table grows
  uint32_t base_ = 0; // cells of a stored value above it hold a slot
  uint32_t top_ = 0;  // the largest stored value written since the cells were made
};

// A set of names compared exactly, on the slot table: the names end to end in one text,
// each found from its cell by where it starts, no string or node per name.
class NameSet_ {
public:
  bool has(const char *name) const;
  // false when memory ran out.
  bool add(const char *name);
  // Adds a name not yet there: 1 when added, 0 when it was there, -1 when memory ran out.
  int addNew(const char *name);
  // add and addNew of a name of hash nameTextHash_(name).
  bool add(const char *name, size_t hash);
  int addNew(const char *name, size_t hash);
  // addNew of a name of this length and hash whose length the caller knows.
  int addNew(const char *name, size_t length, size_t hash);
  // Starts loading where a name of this hash is looked for, for a look-up that follows soon.
  void prefetch(size_t hash) const { slots_.prefetch(hash); }
  size_t size() const { return count_; }
  size_t bytes() const { return text_.size(); }
  // Room for names names of bytes bytes in all (their end bytes included), so that a set
  // of a known size is not made again as it grows; false when memory ran out.
  bool reserve(size_t names, size_t bytes);
  // No name left; the room stays.
  void clear() {
    text_.clear();
    slots_.clear();
    count_ = 0;
  }
  void swap(NameSet_ &other) noexcept {
    text_.swap(other.text_);
    std::swap(slots_, other.slots_);
    std::swap(count_, other.count_);
  }

private:
  bool addHashed(const char *name, size_t length, size_t hash);
  bool found(const char *name, size_t hash) const;
  std::string text_; // each name followed by its end byte
  size_t count_ = 0;
  SlotTable_ slots_; // where each name begins in text_
};

// A name set that takes, when made, the room (and the storage) that the same set of the
// last section of its kind ended with, and leaves its own for the next one: a site's files
// keep their size from one read to the next, and the set is then not made again as it
// grows.
class SizedNameSet_ : public NameSet_ {
public:
  struct Room {
    size_t names = 0, bytes = 0;
    NameSet_ kept; // the last set's storage, emptied when taken
  };
  explicit SizedNameSet_(Room &room) : room_(room) {
    swap(room.kept);
    clear();
    reserve(room.names, room.bytes);
  }
  ~SizedNameSet_() {
    room_.names = size();
    room_.bytes = bytes();
    swap(room_.kept);
  }
  SizedNameSet_(const SizedNameSet_ &) = delete;
  SizedNameSet_ &operator=(const SizedNameSet_ &) = delete;

private:
  Room &room_;
};

// Reads one Host section after its Begin line with info's load indices first in its
// resource table; 1 for a section read to its end, else 0.
int do_Hosts(lsConf *conf, const char *fname, int *LineNum, vnInfo *info, int options);

// ---- queues reader -------------------------------------------------------------------------

// Reads one Queue section after its Begin line into the queue work table, with info's
// load indices as threshold keys; 1 when the queue was added, else 0 (vnserrno 52 when
// memory ran out).
int do_Queues(lsConf *conf, const char *fname, int *LineNum, vnInfo *info, int options);
// The checked USERS (groupType 1) or HOSTS (2) list of a queue as a new text the caller
// frees; null when nothing valid is left (vnserrno 52 when memory ran out). section is
// printed right after the file name in messages.
char *parseGroups(const char *linep, const char *fname, int *LineNum, const char *section,
                  int groupType, int options);
// Stores the valid exit codes of value, normalised, in qp->requeueEValues: 1, or 0 with
// vnserrno 78 (none valid) or 52. A null fname logs nothing.
int checkRequeEValues(queueInfoEnt *qp, const char *value, const char *fname, int *LineNum);
// The next word of *line, cut after a '(' or before a ')' that does not start it; the
// word reader's buffer, valid until the next word is read.
char *a_getNextWord_(char **line);

// ---- readers' own copies ---------------------------------------------------------------

// A copy of a caller's vnInfo whose resource table, on storage of its own, lists the
// dynamic resources (the load indices) first and the others after, each in the caller's
// order, so that the first numIndx keys of a section line up with the threshold arrays.
// Of the type and model arrays only the entries the counts cover are copied: nothing
// past them is to be read.
class LoadFirstInfo {
public:
  vnInfo info;
  LoadFirstInfo() = default;
  LoadFirstInfo(const LoadFirstInfo &) = delete;
  LoadFirstInfo &operator=(const LoadFirstInfo &) = delete;
  ~LoadFirstInfo() { free(table_); }
  // false when memory ran out, logged under fn (vnserrno is left to the caller).
  bool make(const vnInfo *from, const char *fn);

private:
  resItem *table_ = nullptr;
};

// copyOutWork of the host work table into conf: when the entries are the work table's own
// array in order, conf gets that array, whose entries stay the work table's too.
bool copyOutHosts_(hostConf *conf, const char *fn);

// Moves the n work entries of from into a new result array *to of *count entries, which
// owns their strings from then on; false when memory ran out (logged under fn). Nothing
// is touched when n is 0 or less.
template <class T> bool copyOutWork(T **from, int n, T **to, int *count, const char *fn) {
  if (n <= 0) return true;
  auto *out = static_cast<T *>(malloc(size_t(n) * sizeof(T)));
  if (!out) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(size_t(n) * sizeof(T)));
    return false;
  }
  for (int i = 0; i < n; i++) out[i] = *from[i];
  *to = out;
  *count = n;
  return true;
}
