// Batch configuration records (set-up, copy, release) and the batch readers' work tables:
// users, groups with their membership, hosts, queues, UNIX groups and the release rules.
#include "libs.confrec.h"
#include "lib.host.h"
#include "lib.words.bytes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <malloc.h>
#include <new>
#include <pwd.h>
#include <string>
#include <strings.h>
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

// The texts and arrays of the records one read makes: user names, and the names,
// windows and thresholds of hosts, taken from a few blocks released at once when the next
// read (or the set-up of defaults) releases that read's records. A field that the arena
// holds is never freed alone; one that a caller put in its place is (holds() tells them
// apart). The one block of a read is kept, emptied, for the next read. The blocks are not
// given back at exit: a record that some other clean-up at exit releases still finds its
// texts held here.
class RecordTexts {
public:
  RecordTexts() = default;
  RecordTexts(const RecordTexts &) = delete;
  RecordTexts &operator=(const RecordTexts &) = delete;

  // n bytes aligned for floats and pointers; null without memory.
  void *take(size_t n) {
    n = (n + ALIGN - 1) & ~(ALIGN - 1);
    if (!head_ || head_->size - head_->used < n) return grow(n);
    void *p = bytes(head_) + head_->used;
    head_->used += n;
    return p;
  }
  char *copy(const char *s) {
    const size_t n = strlen(s) + 1;
    auto *p = static_cast<char *>(take(n));
    return p ? static_cast<char *>(memcpy(p, s, n)) : nullptr;
  }
  bool holds(const void *p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (const Block *b = head_; b; b = b->next)
      if (at - reinterpret_cast<uintptr_t>(bytes(b)) < b->used) return true;
    return false;
  }
  // Frees p unless the arena holds it.
  void release(void *p) const {
    if (p && !holds(p)) free(p);
  }
  // Every text taken is gone; the room of a read that needed more than one block comes
  // back as one block at the next take.
  void releaseAll() {
    if (head_ && !head_->next) {
      head_->used = 0;
      return;
    }
    size_t total = 0;
    for (const Block *b = head_; b; b = b->next) total += b->size;
    drop();
    hint_ = total;
  }

private:
  static constexpr size_t ALIGN = alignof(std::max_align_t);
  static constexpr size_t FIRST_ROOM = size_t(64) << 10;
  struct alignas(std::max_align_t) Block {
    Block *next;
    size_t size;
    size_t used;
  };
  static char *bytes(Block *b) { return reinterpret_cast<char *>(b + 1); }
  static const char *bytes(const Block *b) { return reinterpret_cast<const char *>(b + 1); }
  void *grow(size_t n) {
    size_t room = std::max({FIRST_ROOM, hint_, head_ ? head_->size * 2 : size_t(0)});
    if (room < n) room = n;
    auto *b = static_cast<Block *>(malloc(sizeof(Block) + room));
    if (!b) return nullptr;
    hint_ = 0;
    *b = Block{head_, room, n};
    head_ = b;
    return bytes(b);
  }
  void drop() {
    for (Block *b = head_; b;) {
      Block *next = b->next;
      free(b);
      b = next;
    }
    head_ = nullptr;
  }
  Block *head_ = nullptr;
  size_t hint_ = 0;
};

RecordTexts userTexts; // the user work table's names
RecordTexts hostTexts; // the host work table's names, windows and thresholds

// A user group may be written with a trailing "/" (a UNIX group of that name).
std::string unixGroupName(const char *name) {
  std::string n(name);
  if (n.size() >= 2 && n.back() == '/') n.pop_back();
  return n;
}

} // namespace

std::string hostNameKey_(const char *name) {
  std::string key(name, strcspn(name, "."));
  for (char &c : key) c = char(lowerByte_(static_cast<unsigned char>(c)));
  return key;
}

void SlotTable_::clear() {
  used_ = 0;
  // The next slots are stored above every value written, so that no cell needs writing;
  // the cells are zeroed only when the stored values would run past 32 bits.
  if (top_ > uint32_t(INT32_MAX)) {
    std::fill(cells_.begin(), cells_.end(), Cell{});
    top_ = 0;
  }
  base_ = top_;
}

void SlotTable_::reserve(size_t n) {
  if (n <= limit_) return;
  // Up to 5/8 of the cells hold a slot: most probes end in the cache line they start in.
  size_t size = 16;
  while (size * 5 / 8 < n) size *= 2;
  std::vector<Cell> old(size);
  old.swap(cells_);
  mask_ = size - 1;
  shift_ = 32 - std::countr_zero(size);
  limit_ = size * 5 / 8;
  const uint32_t oldBase = base_;
  base_ = top_ = 0;
  used_ = 0;
  for (const Cell &c : old)
    if (c.stored > oldBase) place(c.tag, int(c.stored - oldBase - 1));
}

void SlotTable_::place(uint32_t tag, int slot) {
  size_t at = tag >> shift_;
  while (cells_[at].stored > base_) at = (at + 1) & mask_;
  const uint32_t stored = base_ + 1 + uint32_t(slot);
  cells_[at] = Cell{tag, stored};
  top_ = std::max(top_, stored);
  used_++;
}

bool SlotTable_::renumber(size_t hash, int from, int to) {
  if (cells_.empty()) return false;
  const uint32_t tag = tagOf(hash);
  const uint32_t was = base_ + 1 + uint32_t(from);
  for (size_t at = tag >> shift_; cells_[at].stored > base_; at = (at + 1) & mask_) {
    if (cells_[at].tag == tag && cells_[at].stored == was) {
      cells_[at].stored = base_ + 1 + uint32_t(to);
      top_ = std::max(top_, cells_[at].stored);
      return true;
    }
  }
  return false;
}

namespace {

// The hash of a name for the tables of this file: a byte hash over the text up to its end,
// without a length taken first, its bits mixed down so that the low ones that pick a cell
// depend on every byte.
[[gnu::always_inline]] inline size_t textHash(const char *name, size_t *length = nullptr) {
  uint64_t h = vnHashStart_;
  const char *p = name;
  for (; *p; p++) h = vnHashByte_(h, *p);
  if (length) *length = size_t(p - name);
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ull;
  return size_t(h ^ (h >> 29));
}

} // namespace

bool NameSet_::found(const char *name, size_t hash) const {
  bool found = false;
  slots_.forEach(hash, [&](int at) { found = found || strcmp(text_.data() + at, name) == 0; });
  return found;
}

bool NameSet_::has(const char *name) const {
  return found(name, textHash(name));
}

bool NameSet_::add(const char *name) {
  size_t length = 0;
  const size_t hash = textHash(name, &length);
  return addHashed(name, length, hash);
}

bool NameSet_::add(const char *name, size_t hash) {
  return addHashed(name, strlen(name), hash);
}

int NameSet_::addNew(const char *name) {
  return addNew(name, textHash(name));
}

int NameSet_::addNew(const char *name, size_t hash) {
  if (found(name, hash)) return 0;
  return addHashed(name, strlen(name), hash) ? 1 : -1;
}

int NameSet_::addNew(const char *name, size_t length, size_t hash) {
  if (found(name, hash)) return 0;
  return addHashed(name, length, hash) ? 1 : -1;
}

bool NameSet_::addHashed(const char *name, size_t length, size_t hash) {
  const size_t start = text_.size();
  // A name is found by where it starts: the text stays within what a slot holds.
  if (start > size_t(INT32_MAX)) return false;
  try {
    text_.append(name, length + 1);
    slots_.add(hash, int(start));
    count_++;
    return true;
  } catch (const std::bad_alloc &) {
    // The set stays as it was: a name half added is taken back.
    text_.resize(start);
    return false;
  }
}

bool NameSet_::reserve(size_t names, size_t bytes) {
  try {
    text_.reserve(bytes);
    slots_.reserve(names);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

namespace {

// ---- name indexes of the work tables ----------------------------------------------------
//
// Each work table has a hash index from a name to the slots whose entries carry it, in
// table order, so that lookups and adders cost the same whatever the table's size. The
// adders and release operations of this file keep the indexes in step; a table changed
// another way (other length, other array, other last entry) is indexed again at its next
// lookup, and a slot that no longer carries its name sends the lookup to a new index.

// The hash of a name's key without making the key: for host names, of its lower-case
// letters up to the first dot, so that names host-name equality takes as one agree.
size_t nameHash(const char *name, bool hostKey) {
  if (!hostKey) return textHash(name);
  uint64_t h = vnHashStart_;
  const int32_t *lower = *__ctype_tolower_loc();
  for (const char *p = name; *p && *p != '.'; p++)
    h = vnHashByte_(h, static_cast<unsigned char>(lower[static_cast<unsigned char>(*p)]));
  return size_t(h);
}

// nameHash(name, true) as the result, textHash(name) in *text and the length in *length,
// from one pass over the name.
size_t hostWordHashes(const char *name, size_t *text, size_t *length) {
  uint64_t key = vnHashStart_;
  uint64_t h = key;
  const int32_t *lower = *__ctype_tolower_loc();
  const char *p = name;
  for (; *p && *p != '.'; p++) {
    const auto c = static_cast<unsigned char>(*p);
    key = vnHashByte_(key, static_cast<unsigned char>(lower[c]));
    h = vnHashByte_(h, c);
  }
  for (; *p; p++) h = vnHashByte_(h, *p);
  *length = size_t(p - name);
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ull;
  *text = size_t(h ^ (h >> 29));
  return size_t(key);
}

class SlotIndex {
public:
  // hostKeys: names keyed as host names.
  explicit SlotIndex(bool hostKeys = false) : hostKeys_(hostKeys) {}
  struct Shape {
    const void *array = nullptr;
    int count = -1;
    const void *last = nullptr;
    size_t mark = 0; // for tables of records refilled in place: their end names
    bool operator==(const Shape &) const = default;
  };

  bool current(const Shape &s) const { return valid_ && s == shape_; }
  void clear() {
    slots_.clear();
    valid_ = false;
    generation_++;
  }
  // Clears the index of a work table being emptied: its size is kept as the room to make
  // at the next build, which the table of the next read most likely fills again.
  void restart() {
    room_ = std::max(room_, slots_.size());
    clear();
  }
  template <class NameAt> void rebuild(const Shape &s, int n, NameAt nameAt) {
    clear();
    slots_.reserve(std::max(size_t(n > 0 ? n : 0), room_));
    room_ = 0;
    for (int i = 0; i < n; i++)
      if (const char *name = nameAt(i)) slots_.add(hashOf(name), i);
    shape_ = s;
    valid_ = true;
  }
  // Calls visit(slot) for every slot indexed under a key of this hash, and maybe a few of
  // other keys (see indexedWith), in no order.
  template <class Visit> void forEach(size_t hash, Visit visit) const {
    slots_.forEach(hash, visit);
  }
  // Whether forEach(hash) visits the slots of name's key: a slot visited whose name has
  // another key and fails this no longer holds the name it was indexed with.
  bool indexedWith(const char *name, size_t hash) const {
    return SlotTable_::sameTag(hashOf(name), hash);
  }
  // Whether name has the given key, without making its key.
  bool hasKey(const char *name, const char *other) const {
    if (!hostKeys_) return strcmp(name, other) == 0;
    // Equal without case (as strncasecmp compares) up to the first dot of each.
    const int32_t *lower = *__ctype_tolower_loc();
    for (size_t n = 0;; n++) {
      const unsigned char a = static_cast<unsigned char>(name[n] == '.' ? '\0' : name[n]);
      const unsigned char b = static_cast<unsigned char>(other[n] == '.' ? '\0' : other[n]);
      if (!a || !b) return a == b;
      if (a != b && lower[a] != lower[b]) return false;
    }
  }
  // Follows the table's array moved to a larger one, with the same entries in the same
  // slots.
  void moved(const Shape &before, const Shape &after) {
    if (current(before)) shape_ = after;
  }
  // Follows a change of the table from shape before: false (and the index dropped) when
  // the index did not describe the table before it.
  bool follow(const Shape &before) {
    if (current(before)) return true;
    clear();
    return false;
  }
  // Records a new slot (entries from slot on moved one place up already, through move).
  // The generation stays: the groups' member caches count group adds themselves
  // (groupsAdded).
  void insert(const char *name, int slot, const Shape &after) {
    slots_.add(hashOf(name), slot);
    shape_ = after;
  }
  // insert of a name whose hashOf the caller took; a new generation.
  void insertHashed(size_t hash, int slot, const Shape &after) {
    slots_.add(hash, slot);
    shape_ = after;
    generation_++;
  }
  void move(const char *name, int from, int to) { slots_.renumber(hashOf(name), from, to); }
  // Changes with every change of the set of names, for caches built on it.
  unsigned long generation() const { return generation_; }
  size_t hashOf(const char *name) const { return nameHash(name, hostKeys_); }
  void prefetch(size_t hash) const { slots_.prefetch(hash); }

private:
  SlotTable_ slots_;
  size_t room_ = 0; // for the next build, from restart
  Shape shape_;
  bool valid_ = false;
  bool hostKeys_;
  unsigned long generation_ = 0;
};

SlotIndex userIndex, ugroupIndex, hgroupIndex, hostIndex{true}, clusterIndex{true};

SlotIndex::Shape userShape() {
  return {users, numofusers, numofusers > 0 ? users[numofusers - 1] : nullptr};
}

SlotIndex::Shape groupShape(groupInfoEnt **groups, int n) {
  return {groups, n, n > 0 ? groups[n - 1] : nullptr};
}

SlotIndex::Shape hostShape() {
  return {hosts, numofhosts, numofhosts > 0 ? hosts[numofhosts - 1] : nullptr};
}

// A cluster result may be refilled in place with other hosts, so its first and last names
// are part of its shape.
SlotIndex::Shape clusterShape() {
  if (!cConf || !cConf->hosts || cConf->numHosts <= 0) return {};
  // Taken at every lookup: a plain byte hash of the two names, without a call.
  uint64_t mark = vnHashStart_;
  for (const char *name : {cConf->hosts[0].hostName, cConf->hosts[cConf->numHosts - 1].hostName}) {
    for (const char *p = name; *p; p++) mark = vnHashByte_(mark, *p);
    mark = vnHashByte_(mark, static_cast<unsigned char>(0xff)); // the end of a name
  }
  return {cConf->hosts, cConf->numHosts, cConf, size_t(mark)};
}

SlotIndex *groupIndexOf(groupInfoEnt **groups) {
  if (groups == usergroups) return &ugroupIndex;
  if (groups == hostgroups) return &hgroupIndex;
  return nullptr;
}

int *groupCountOf(groupInfoEnt **groups) {
  return groups == usergroups ? &numofugroups : &numofhgroups;
}

// The indexed slot of the first (or last) entry whose name equals name (same(key), which
// holds for a key of the same bytes as name) and
// that ok(slot) accepts, re-indexing once when a slot no longer holds a name of its key;
// -1 when none. hash is index.hashOf(name), which a caller testing one name against several
// tables of the same keys takes once.
template <class Shape, class NameAt, class Same, class Ok>
int lookupSlot(SlotIndex &index, Shape shape, int n, NameAt nameAt, const char *name, size_t hash,
               Same same, Ok ok, bool last = false) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!index.current(shape())) index.rebuild(shape(), n, nameAt);
    bool stale = false;
    int found = -1;
    index.forEach(hash, [&](int slot) {
      const char *key = slot < n ? nameAt(slot) : nullptr;
      // Most names are looked up as written in the table: the same bytes have the same key
      // and are the same name.
      const bool exact = key && strcmp(key, name) == 0;
      if (!key || !(exact || index.hasKey(key, name))) {
        // A slot of another key whose hash shares the bits of this one is passed over.
        stale = stale || !key || !index.indexedWith(key, hash);
        return;
      }
      if ((found >= 0 && (last ? slot < found : slot > found)) || !(exact || same(key)) ||
          !ok(slot))
        return;
      found = slot;
    });
    if (!stale) return found;
    index.clear();
  }
  return -1;
}

constexpr auto anySlot = [](int) { return true; };

// Applies change to an index that described the table before the caller changed it.
template <class Change>
void indexed(SlotIndex &index, const SlotIndex::Shape &before, Change change) {
  if (index.follow(before)) change();
}

// Member words of each group, kept per group so that a membership test costs the same
// whatever the group's size. A cache describes one member list (the same text, as long
// as it was) and is made again when the list was replaced behind its back; its nested
// groups are those of one state of the group index with the groups added until then
// (any group added since may be one of its words: they are looked up again). The words are where
// they stand in the list (which grows only at its end, so a word keeps its place when the list is
// moved), each with the hash of its key: a group of a few words is searched by those
// hashes in order, a larger one through a table of them.
struct MemberCache {
  static constexpr size_t SMALL = 32;
  // 16 bytes, so that the words of the largest groups take fewer lines to write and scan.
  struct Word {
    size_t start;    // in list
    uint32_t length; // the word is list[start, start + length)
    uint32_t key;    // keyOf(nameHash of the word for the cache's type)
  };
  // The key a word is found by: both halves of its hash folded. Words of one key are told
  // apart by their text, as words of one hash are.
  static uint32_t keyOf(size_t keyHash) { return uint32_t(keyHash ^ (uint64_t(keyHash) >> 32)); }
  // Whether a word of n bytes has room in a Word.
  static bool fits(size_t n) { return n <= UINT32_MAX; }
  const char *group = nullptr;
  const char *list = nullptr;
  size_t length = 0;
  int grpType = 0;
  std::vector<Word> words;
  SlotTable_ byKey;        // positions by key, once there are more than SMALL words
  std::vector<int> nested; // positions naming a group
  unsigned long nestedAt = 0;
  unsigned long nestedAdded = 0; // groupsAdded when the nested positions were taken
  bool nestedValid = false;

  bool describes(const groupInfoEnt *gp, int type) const {
    return grpType == type && group == gp->group && list == gp->memberList &&
           list[length] == '\0' && (length == 0 || list[length - 1] != '\0');
  }
  // Empties the cache for a new list, keeping its room.
  void restart(const groupInfoEnt *gp, int type) {
    group = gp->group;
    list = gp->memberList;
    length = list ? strlen(list) : 0;
    grpType = type;
    words.clear();
    byKey.clear();
    nested.clear();
    nestedAt = nestedAdded = 0;
    nestedValid = false;
  }
  [[gnu::always_inline]] void add(size_t start, size_t n, size_t keyHash) {
    const int pos = int(words.size());
    words.push_back(Word{start, uint32_t(n), keyOf(keyHash)});
    if (words.size() == SMALL + 1) {
      byKey.reserve(2 * SMALL);
      for (int i = 0; i < pos; i++) byKey.add(words[size_t(i)].key, i);
    }
    if (words.size() > SMALL) byKey.add(keyOf(keyHash), pos);
  }
  std::string_view word(size_t pos) const { return {list + words[pos].start, words[pos].length}; }
  // Calls visit(pos) for the positions of words of this key, in no particular order.
  template <class Visit> void forEachOfKey(size_t keyHash, Visit visit) const {
    if (words.size() > SMALL) return byKey.forEach(keyOf(keyHash), visit);
    const uint32_t key = keyOf(keyHash);
    for (size_t pos = 0; pos < words.size(); pos++)
      if (words[pos].key == key) visit(int(pos));
  }
};

// The caches by their groups: an open-addressing table of the groups' addresses (an
// erased cell is filled again from the cells after it, so no probe passes dead cells)
// over a pool whose caches keep their room for the groups of the next read.
class MemberCaches {
public:
  bool empty() const { return used_ == 0; }
  MemberCache *find(const groupInfoEnt *gp) {
    const size_t at = cellOf(gp);
    return at < cells_.size() && cells_[at].key ? &pool_[size_t(cells_[at].at)] : nullptr;
  }
  // The cache of gp, made empty when it had none.
  MemberCache &of(const groupInfoEnt *gp) {
    if (MemberCache *c = find(gp)) return *c;
    if ((used_ + 1) * 2 > cells_.size()) grow();
    int at;
    if (!free_.empty()) {
      at = free_.back();
      free_.pop_back();
    } else {
      pool_.emplace_back();
      at = int(pool_.size() - 1);
    }
    cells_[cellOf(gp)] = Cell{gp, at};
    used_++;
    MemberCache &c = pool_[size_t(at)];
    c.group = c.list = nullptr;
    return c;
  }
  void erase(const groupInfoEnt *gp) {
    size_t hole = cellOf(gp);
    if (hole >= cells_.size() || !cells_[hole].key) return;
    free_.push_back(cells_[hole].at);
    used_--;
    const size_t mask = cells_.size() - 1;
    // Moves back every later cell of the run whose home is not between the hole and it.
    for (size_t at = (hole + 1) & mask; cells_[at].key; at = (at + 1) & mask) {
      const size_t home = hashOf(cells_[at].key) & mask;
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        cells_[hole] = cells_[at];
        hole = at;
      }
    }
    cells_[hole] = Cell{};
  }

private:
  struct Cell {
    const groupInfoEnt *key = nullptr; // null: empty
    int at = -1;                       // in pool_
  };
  static size_t hashOf(const groupInfoEnt *gp) {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(gp));
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return size_t(h ^ (h >> 31));
  }
  // The cell holding gp, or the empty cell where it would go; cells_.size() (0) when
  // there are no cells.
  size_t cellOf(const groupInfoEnt *gp) const {
    if (cells_.empty()) return cells_.size();
    const size_t mask = cells_.size() - 1;
    size_t at = hashOf(gp) & mask;
    while (cells_[at].key && cells_[at].key != gp) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<Cell> old(cells_.empty() ? 64 : cells_.size() * 2);
    old.swap(cells_);
    const size_t mask = cells_.size() - 1;
    for (const Cell &c : old) {
      if (!c.key) continue;
      size_t at = hashOf(c.key) & mask;
      while (cells_[at].key) at = (at + 1) & mask;
      cells_[at] = c;
    }
  }
  std::deque<MemberCache> pool_; // stays in place as it grows
  std::vector<int> free_;
  std::vector<Cell> cells_;
  size_t used_ = 0;
};

MemberCaches memberCaches;
// Groups added to any group table so far: what the member caches' nested positions are
// valid for, with the state of the group index.
unsigned long groupsAdded = 0;
// The groups added, in order, as keys of their names: a cache whose nested positions
// predate a few adds looks for those keys among its words instead of looking every word
// up again. Entry i is add number base + i; the log is dropped when it grows long or an
// entry cannot be kept.
struct AddedGroups {
  struct Entry {
    size_t key; // nameHash of the name for its table's type
    bool user;  // added to usergroups
    bool host;  // added to hostgroups
  };
  static constexpr size_t MAX = 4096;
  unsigned long base = 0;
  std::vector<Entry> entries;

  // Called once for each groupsAdded++, after it.
  void note(groupInfoEnt **groups, const char *name) noexcept {
    const bool user = groups == usergroups;
    const bool host = groups == hostgroups;
    if (entries.size() < MAX) {
      try {
        entries.push_back(Entry{nameHash(name, !user), user, host});
        return;
      } catch (const std::bad_alloc &) {
      }
    }
    entries.clear();
    base = groupsAdded;
  }
  // Whether every add since from is here.
  bool covers(unsigned long from) const {
    return from >= base && groupsAdded - base == entries.size();
  }
};
AddedGroups addedGroups;
// The cache last found, as the words of a group line come one after another to the same
// group. The pool's caches stay where they are.
const groupInfoEnt *lastCacheOf = nullptr;
MemberCache *lastCache = nullptr;

MemberCache &cacheOf(const groupInfoEnt *gp) {
  if (gp != lastCacheOf || !lastCache) {
    lastCache = &memberCaches.of(gp);
    lastCacheOf = gp;
  }
  return *lastCache;
}

void eraseCache(const groupInfoEnt *gp) {
  if (gp == lastCacheOf) {
    lastCacheOf = nullptr;
    lastCache = nullptr;
  }
  memberCaches.erase(gp);
}

void forgetMembers(const groupInfoEnt *gp) {
  if (!memberCaches.empty()) eraseCache(gp);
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
  userTexts.release(up->user);
  up->user = nullptr;
}

void initGroupInfo(groupInfoEnt *gp) {
  if (gp) *gp = groupInfoEnt{};
}

// Every text of the entry is its own: the slot name and shares that the readers copy in
// would otherwise be lost with the entry.
void freeGroupInfo(groupInfoEnt *gp) {
  if (!gp) return;
  forgetMembers(gp);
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
  for (void *p : {static_cast<void *>(hp->host), static_cast<void *>(hp->loadSched),
                  static_cast<void *>(hp->loadStop), static_cast<void *>(hp->windows),
                  static_cast<void *>(hp->load)})
    hostTexts.release(p);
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

namespace {

// Most names looked up in a group table are no group (user and host members, the names
// of User lines): a bit per hash of a few bits for each group name tells most of them
// apart without a probe of the index. The bits are those of one state of the index (its
// generation, made again when the index is), and every group added since sets its own;
// bits of names gone only make a probe more likely.
class GroupFilter {
public:
  // Whether a name of this hash may be in the table that index describes.
  bool mayHold(const SlotIndex &index, size_t hash) const {
    if (!valid_ || generation_ != index.generation()) return true;
    const size_t bit = hash & mask_;
    return (bits_[bit / 64] >> (bit % 64)) & 1;
  }
  // Made again for the current index of the n groups, when it is not for it.
  void follow(const SlotIndex &index, groupInfoEnt **groups, int n) {
    if (valid_ && generation_ == index.generation()) return;
    valid_ = false;
    const size_t want = std::max<size_t>(64, std::max(names_, size_t(std::max(n, 0))));
    size_t size = 1024;
    while (size < PER_NAME * want) size *= 2;
    try {
      bits_.assign(size / 64, 0);
    } catch (const std::bad_alloc &) {
      return;
    }
    mask_ = size - 1;
    room_ = size / PER_NAME;
    names_ = 0;
    for (int i = 0; i < n; i++)
      if (groups[i] && groups[i]->group) set(textHash(groups[i]->group));
    generation_ = index.generation();
    valid_ = names_ <= room_;
  }
  // A name of this hash was added to the table.
  void added(size_t hash) {
    if (!valid_) return;
    set(hash);
    // Past its room the filter lets too many names through: it is made larger next time.
    if (names_ > room_) valid_ = false;
  }

private:
  static constexpr size_t PER_NAME = 16; // bits for each name: a name of no group passes
                                         // for about one in sixteen
  void set(size_t hash) {
    const size_t bit = hash & mask_;
    bits_[bit / 64] |= uint64_t(1) << (bit % 64);
    names_++;
  }
  std::vector<uint64_t> bits_;
  size_t mask_ = 0;
  size_t room_ = 0;
  size_t names_ = 0; // set since the filter was made: the size of the next one
  unsigned long generation_ = 0;
  bool valid_ = false;
};

GroupFilter ugroupFilter, hgroupFilter;

GroupFilter *groupFilterOf(groupInfoEnt **groups) {
  if (groups == usergroups) return &ugroupFilter;
  if (groups == hostgroups) return &hgroupFilter;
  return nullptr;
}

// getGrpData of a name whose textHash the caller took.
groupInfoEnt *groupData(groupInfoEnt **groups, const char *name, int num, size_t hash) {
  SlotIndex *index = groupIndexOf(groups);
  if (!index || num != *groupCountOf(groups)) {
    for (int i = 0; i < num; i++)
      if (groups[i] && groups[i]->group && strcmp(groups[i]->group, name) == 0) return groups[i];
    return nullptr;
  }
  GroupFilter &filter = *groupFilterOf(groups);
  const bool current = index->current(groupShape(groups, num));
  if (current && !filter.mayHold(*index, hash)) return nullptr;
  int slot = lookupSlot(
      *index, [&] { return groupShape(groups, num); }, num,
      [&](int i) { return groups[i] ? groups[i]->group : nullptr; }, name, hash,
      [&](const char *key) { return strcmp(key, name) == 0; }, anySlot);
  // The index is made again when the table changed behind its back; the bits follow it.
  if (index->current(groupShape(groups, num))) filter.follow(*index, groups, num);
  return slot < 0 ? nullptr : groups[slot];
}

} // namespace

groupInfoEnt *getGrpData(groupInfoEnt **groups, const char *name, int num) {
  if (!groups || !name) return nullptr;
  return groupData(groups, name, num, textHash(name));
}

groupInfoEnt *getUGrpData(const char *gname) {
  return getGrpData(usergroups, gname, numofugroups);
}

size_t nameTextHash_(const char *name) {
  return textHash(name);
}

groupInfoEnt *getUGrpDataHashed_(const char *gname, size_t hash) {
  return gname ? groupData(usergroups, gname, numofugroups, hash) : nullptr;
}

groupInfoEnt *getHGrpData(const char *gname) {
  return getGrpData(hostgroups, gname, numofhgroups);
}

userInfoEnt *getUserData(const char *name) {
  if (!name) return nullptr;
  int slot = lookupSlot(
      userIndex, userShape, numofusers, [](int i) { return users[i]->user; }, name,
      userIndex.hashOf(name), [&](const char *key) { return strcmp(key, name) == 0; }, anySlot);
  return slot < 0 ? nullptr : users[slot];
}

namespace {

// The name of a work entry, which may be one whose writing waits for the end of a Host
// section (see HostEntries).
const char *workHostName(const hostInfoEnt *e);
// Writes a work entry whose writing waits, before anything reads it.
void writeWorkHost(hostInfoEnt *e);

// The slot of the first (or, for last, the last) batch host equal to name.
int hostSlot(const char *name, bool last, size_t hash) {
  return lookupSlot(
      hostIndex, hostShape, numofhosts, [](int i) { return workHostName(hosts[i]); }, name, hash,
      [&](const char *key) { return equalHost_(key, name) != 0; }, anySlot, last);
}

} // namespace

hostInfoEnt *getHostData(const char *host) {
  if (!host) return nullptr;
  int slot = hostSlot(host, false, hostIndex.hashOf(host));
  if (slot < 0) return nullptr;
  writeWorkHost(hosts[slot]);
  return hosts[slot];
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

namespace {

// See clusterNamesKept_. While the names are kept the records do not change, so that their
// shape, taken when the names were given, holds for every look-up until then.
const char *const *keptClusterNames = nullptr;
const unsigned char *keptClusterServers = nullptr;
SlotIndex::Shape keptClusterShape;

SlotIndex::Shape keptShape() {
  return keptClusterShape;
}

int clusterSlot(const char *name, bool serverOnly, size_t hash) {
  if (keptClusterNames)
    return lookupSlot(
        clusterIndex, keptShape, cConf->numHosts, [](int i) { return keptClusterNames[i]; }, name,
        hash, [&](const char *key) { return equalHost_(key, name) != 0; },
        [&](int i) { return !serverOnly || keptClusterServers[i]; });
  return lookupSlot(
      clusterIndex, clusterShape, cConf->numHosts,
      [](int i) { return static_cast<const char *>(cConf->hosts[i].hostName); }, name, hash,
      [&](const char *key) { return equalHost_(key, name) != 0; },
      [&](int i) { return !serverOnly || cConf->hosts[i].isServer == 1; });
}

} // namespace

hostInfo *getClusterHost_(const char *name) {
  if (!name || !cConf || !cConf->hosts) return nullptr;
  int slot = clusterSlot(name, false, clusterIndex.hashOf(name));
  return slot < 0 ? nullptr : &cConf->hosts[slot];
}

int clusterSlotNamed_(const char *name, const char *const *names) {
  if (!name || !cConf || !cConf->hosts || !names) return -1;
  return clusterSlotNamedHashed_(name, names, clusterIndex.hashOf(name));
}

int clusterSlotNamedHashed_(const char *name, const char *const *names, size_t key) {
  if (!name || !cConf || !cConf->hosts || !names) return -1;
  const auto nameAt = [names](int i) { return names[i]; };
  const auto same = [&](const char *k) { return equalHost_(k, name) != 0; };
  if (names == keptClusterNames)
    return lookupSlot(clusterIndex, keptShape, cConf->numHosts, nameAt, name, key, same, anySlot);
  return lookupSlot(clusterIndex, clusterShape, cConf->numHosts, nameAt, name, key, same, anySlot);
}

void clusterHostsChanged_() {
  clusterIndex.clear();
}

void clusterNamesKept_(const char *const *names, const unsigned char *servers) {
  keptClusterNames = names && servers ? names : nullptr;
  keptClusterServers = keptClusterNames ? servers : nullptr;
  keptClusterShape = keptClusterNames ? clusterShape() : SlotIndex::Shape{};
}

int isServerHost(const char *host) {
  if (!host || !cConf || !cConf->hosts) return 0;
  return clusterSlot(host, true, clusterIndex.hashOf(host)) >= 0 ? 1 : 0;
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
  if (!username) return 0;
  return addUserHashed_(username, textHash(username), maxjobs, pJobLimit, fname, override, maxPEND);
}

namespace {

// The notes of the user work table's slots, beside it.
std::vector<UserNotes_> userNotes;

// The entries of released user work tables, each still a block of its own, taken again in
// their order for the users of the next read: a read of as many users as the last one
// allocates no entry, and frees none when it is released.
class SpareUsers {
public:
  SpareUsers() = default;
  SpareUsers(const SpareUsers &) = delete;
  SpareUsers &operator=(const SpareUsers &) = delete;
  // Entries that no table holds are given back at exit.
  ~SpareUsers() {
    for (size_t i = taken_; i < spare_.size(); i++) free(spare_[i]);
    spare_.clear();
    taken_ = 0;
  }
  // How many entries the last released table held (the next read is mostly as large).
  size_t kept() const { return spare_.size() - taken_; }
  userInfoEnt *take() {
    if (taken_ == spare_.size()) return nullptr;
    userInfoEnt *up = spare_[taken_++];
    if (taken_ == spare_.size()) {
      spare_.clear();
      taken_ = 0;
    }
    return up;
  }
  // Keeps the n entries of table (or frees them when memory ran out).
  void keep(userInfoEnt **table, int n) {
    spare_.erase(spare_.begin(), spare_.begin() + std::ptrdiff_t(taken_));
    taken_ = 0;
    try {
      spare_.insert(spare_.end(), table, table + n);
    } catch (const std::bad_alloc &) {
      for (int i = 0; i < n; i++) free(table[i]);
    }
  }

private:
  std::vector<userInfoEnt *> spare_;
  size_t taken_ = 0;
};

SpareUsers spareUsers;

// Room for one more user: a fresh table starts as large as the last one released, so that
// a read of as many users does not grow it from 5 entries again.
bool userRoom(const char *fn) {
  if (usersize == 0 && numofusers == 0 && spareUsers.kept() > 5 &&
      spareUsers.kept() < size_t(INT_MAX / 2)) {
    const int room = int(spareUsers.kept());
    if (auto *made =
            static_cast<userInfoEnt **>(myrealloc(users, size_t(room) * sizeof(userInfoEnt *)))) {
      users = made;
      usersize = room;
      return true;
    }
  }
  return growTable(&users, numofusers, &usersize, fn, "myrealloc");
}

} // namespace

int userSlot_(const char *name, size_t hash) {
  if (!name) return -1;
  return lookupSlot(
      userIndex, userShape, numofusers, [](int i) { return users[i]->user; }, name, hash,
      [&](const char *key) { return strcmp(key, name) == 0; }, anySlot);
}

UserNotes_ *userNotes_(int slot) {
  // Entries are made (with their notes) by the adders alone.
  if (slot < 0 || slot >= numofusers || size_t(slot) >= userNotes.size()) return nullptr;
  return &userNotes[size_t(slot)];
}

void clearUserNotes_() {
  std::fill(userNotes.begin(), userNotes.end(), UserNotes_{});
}

// The name is hashed once, for the look-up and for the index of a new entry.
int addUserHashed_(const char *username, size_t hash, int maxjobs, float pJobLimit,
                   const char *fname, int override, int maxPEND, int *slotOut) {
  if (!username) return 0;
  return addUserFound_(username, hash, userSlot_(username, hash), maxjobs, pJobLimit, fname,
                       override, maxPEND, slotOut);
}

int addUserFound_(const char *username, size_t hash, int slot, int maxjobs, float pJobLimit,
                  const char *fname, int override, int maxPEND, int *slotOut) {
  static const char fn[] = "addUser";
  if (!username) return 0;
  if (userInfoEnt *up = slot < 0 ? nullptr : users[slot]) {
    if (override) {
      char *name = userTexts.copy(username);
      if (!name) {
        memFail(fn, "malloc", strlen(username) + 1);
        return 0;
      }
      freeUserInfo(up);
      setUser(up, name, maxjobs, pJobLimit, maxPEND);
      if (slotOut) *slotOut = slot;
      return 1;
    }
    if (fname) {
      vnSysLog(LOG_ERR, "addUser: %s: User <%s> is multiply defined; retaining old definition",
               fname, username);
      vnserrno = VNSE_CONF_WARNING;
    }
    return 0;
  }
  const SlotIndex::Shape before = userShape();
  if (!userRoom(fn)) return 0;
  userInfoEnt *up = spareUsers.take();
  if (!up) up = static_cast<userInfoEnt *>(malloc(sizeof(userInfoEnt)));
  char *name = up ? userTexts.copy(username) : nullptr;
  if (!name) {
    free(up);
    memFail(fn, "malloc", sizeof(userInfoEnt));
    return 0;
  }
  try {
    if (userNotes.size() < size_t(numofusers) + 1) userNotes.resize(size_t(usersize));
  } catch (const std::bad_alloc &) {
    free(up);
    memFail(fn, "malloc", size_t(usersize) * sizeof(UserNotes_));
    return 0;
  }
  setUser(up, name, maxjobs, pJobLimit, maxPEND);
  userNotes[size_t(numofusers)] = UserNotes_{};
  users[numofusers++] = up;
  indexed(userIndex, before, [&] { userIndex.insertHashed(hash, numofusers - 1, userShape()); });
  if (slotOut) *slotOut = numofusers - 1;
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
  groupsAdded++;
  addedGroups.note(groups, name);
  int n = *ngroups;
  SlotIndex *index = ngroups == groupCountOf(groups) ? groupIndexOf(groups) : nullptr;
  const SlotIndex::Shape before = groupShape(groups, n);
  if (mode == 0 || n == 0) {
    groups[n] = gp;
  } else {
    groups[n] = groups[n - 1];
    groups[n - 1] = gp;
  }
  *ngroups = n + 1;
  if (GroupFilter *filter = groupFilterOf(groups)) filter->added(textHash(name));
  if (index)
    indexed(*index, before, [&] {
      if (groups[n] != gp && groups[n]->group) index->move(groups[n]->group, n - 1, n);
      index->insert(name, groups[n] == gp ? n : n - 1, groupShape(groups, n + 1));
    });
  return gp;
}

namespace {

void removeGroup(groupInfoEnt **groups, int *ngroups, groupInfoEnt *gp) {
  for (int i = 0; i < *ngroups; i++) {
    if (groups[i] != gp) continue;
    for (int j = i; j + 1 < *ngroups; j++) groups[j] = groups[j + 1];
    groups[--*ngroups] = nullptr;
    if (SlotIndex *index = groupIndexOf(groups)) index->clear();
    forgetMembers(gp);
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
constexpr size_t FIRST_MEMBERS_ROOM = 128;

void noteMember(groupInfoEnt *gp, int grpType, const char *oldList, size_t oldLength,
                const char *word, size_t n, bool notGroup, size_t wordKey);
int inMembers(const char *word, groupInfoEnt *gp, int grpType, int checkAll, size_t wordKey);
MemberCache &membersOf(groupInfoEnt *gp, int grpType);
bool listIsAll(const char *list);
bool sameMember(std::string_view a, const char *b, int grpType);

// The user-group tests of a member: 1 go on (*isGroup says how it was taken, *notGroup
// that no group of that name is known), 0 refused. hash: textHash(lookup); length: its
// strlen.
int checkUserMember(groupInfoEnt *gp, const char *lookup, const char *word, const char *fname,
                    int lineNum, const char *section, int options, bool *isGroup, bool *notGroup,
                    size_t hash, size_t length) {
  if (strcmp(lookup, gp->group) == 0) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", AM,
             fname, lineNum, lookup);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  const groupInfoEnt *known = groupData(usergroups, lookup, numofugroups, hash);
  if (known && !isUnknownUser(lookup)) {
    *isGroup = true;
    return 1;
  }
  *notGroup = !known;
  if (isLoginNameHashed_(lookup, length, hash) || isUnknownUser(lookup)) return 1;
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
  *notGroup = false; // a group of this name may be made here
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

// hash: textHash(lookup); key: nameHash(lookup) as a host key.
int checkHostMember(groupInfoEnt *gp, const char *lookup, const char *fname, int lineNum,
                    const char *section, bool *isGroup, bool *notGroup, size_t hash, size_t key) {
  if (strcmp(lookup, gp->group) == 0) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: Recursive member in Unix group <%s>; ignored", AM,
             fname, lineNum, lookup);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  if (groupData(hostgroups, lookup, numofhgroups, hash)) {
    *isGroup = true;
    return 1;
  }
  *notGroup = true;
  const char *why = nullptr;
  const char *shown = lookup;
  // The official name is mostly the word itself (then the hosts table gives the word, not
  // its record), whose key was hashed already.
  const char *official = officialHostName_(lookup);
  const size_t officialKey = official && official != lookup && strcmp(official, lookup) != 0
                                 ? nameHash(official, true)
                                 : key;
  if (!official) {
    why = "%s: File %s%s at line %d: Invalid host/group name <%s> in group <%s>; ignored";
  } else if (numofhosts > 0 && hostSlot(official, false, officialKey) < 0) {
    why = "%s: File %s%s at line %d: Host <%s> is not used by the batch system; ignored";
    shown = official;
  } else if (!cConf || !cConf->hosts || clusterSlot(official, true, officialKey) < 0) {
    why = "%s: File %s%s at line %d: Host <%s> is not a server; ignored";
    shown = official;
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
  bool notGroup = false; // word names no group: the tests looked it up
  const bool tested =
      options && !(lookup[0] == 'a' && lookup[1] == 'l' && lookup[2] == 'l' && !lookup[3]);
  // Each name is hashed once for all the tables it is looked up in: exactly (groups, user
  // members) and by host key (batch and cluster hosts, host members).
  const bool hostKeys = grpType != USER_GRP;
  // One pass over the word gives its length and its hashes.
  size_t add = 0;
  size_t wordText = 0;
  const size_t wordKey = hostKeys ? hostWordHashes(word, &wordText, &add) : textHash(word, &add);
  if (tested) {
    const size_t lookupKey = lookup == word ? wordKey : nameHash(lookup, hostKeys);
    int go = 0;
    if (!hostKeys) {
      go = checkUserMember(gp, lookup, word, fname, lineNum, section, options, &isGroup, &notGroup,
                           lookupKey, lookup == word ? add : add - 1);
    } else {
      go = checkHostMember(gp, lookup, fname, lineNum, section, &isGroup, &notGroup,
                           lookup == word ? wordText : textHash(lookup), lookupKey);
    }
    if (!go) return 0;
    notGroup = notGroup && lookup == word;
  }
  if (word[0] != '~' && gp->memberList && inMembers(word, gp, grpType, checkAll, wordKey)) {
    // Untested words are told apart only for the message: the password database is read
    // just for a repeated word.
    if (!tested)
      isGroup = grpType == USER_GRP ? !isLoginName_(lookup) && !isUnknownUser(lookup)
                                    : getHGrpData(lookup) != nullptr;
    vnSysLog(
        LOG_ERR,
        isGroup
            ? "%s: File %s%s at line %d: Group <%s> is multiply defined in group <%s>; ignored"
            : "%s: File %s%s at line %d: Member <%s> is multiply defined in group <%s>; ignored",
        AM, fname, section, lineNum, word, gp->group);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  const char *oldList = gp->memberList;
  const size_t oldLength = oldList ? strlen(oldList) : 0;
  if (!gp->memberList) {
    // Room for a few more members at once: most groups get them, and each step of growth
    // would move the list.
    auto *list = static_cast<char *>(malloc(std::max(add + 1, FIRST_MEMBERS_ROOM)));
    if (!list) {
      memFail(AM, "malloc", add + 1);
      return 0;
    }
    gp->memberList = static_cast<char *>(memcpy(list, word, add + 1));
    return 1;
  }
  // The list grows by doubling its room, so that a group of many members is not copied
  // once per member.
  const size_t need = oldLength + add + 2;
  char *grown = gp->memberList;
  if (malloc_usable_size(grown) < need) {
    grown = static_cast<char *>(myrealloc(gp->memberList, std::max(need, 2 * oldLength + 2)));
    if (!grown) grown = static_cast<char *>(myrealloc(gp->memberList, need));
    if (!grown) {
      memFail(AM, "myrealloc", need);
      return 0;
    }
  }
  grown[oldLength] = ' ';
  memcpy(grown + oldLength + 1, word, add + 1);
  gp->memberList = grown;
  noteMember(gp, grpType, oldList, oldLength, word, add, notGroup, wordKey);
  return 1;
}

MemberFill_::MemberFill_(groupInfoEnt *gp, int grpType, const char *fname, int lineNum, int options)
    : gp_(gp), grpType_(grpType), fname_(fname), lineNum_(lineNum), options_(options),
      groupLength_(gp && gp->group ? strlen(gp->group) : 0), list_(gp ? gp->memberList : nullptr),
      added_(groupsAdded) {
  if (list_) {
    length_ = strlen(list_);
    room_ = malloc_usable_size(const_cast<char *>(list_));
    // Words there before the fill are not known to be plain names.
    plain_ = false;
  }
}

MemberWord_ MemberFill_::next(char **text) const {
  char *p = *text;
  while (vnIsWhite_(*p)) p++;
  char *start = p;
  if (grpType_ != USER_GRP) {
    while (!vnEndsWord_(*p)) p++;
  } else {
    // The word is hashed as it is read, as textHash hashes it once ended.
    uint64_t h = vnHashStart_;
    for (; !vnEndsWord_(*p); p++)
      if (size_t(p - start) < VN_MAX_WORD) h = vnHashByte_(h, *p);
    h ^= h >> 32;
    h *= 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    const size_t length = std::min(size_t(p - start), VN_MAX_WORD);
    if (!length) return {};
    *text = *p ? p + 1 : p;
    start[length] = '\0';
    return MemberWord_{start, length, size_t(h), size_t(h)};
  }
  const size_t length = std::min(size_t(p - start), VN_MAX_WORD);
  if (!length) return {};
  *text = *p ? p + 1 : p;
  start[length] = '\0';
  return hashed(start, length);
}

MemberWord_ MemberFill_::hashed(const char *word, size_t length) const {
  MemberWord_ w{word, length, 0, 0};
  if (grpType_ == USER_GRP) {
    w.key = w.text = textHash(word);
  } else {
    size_t n = 0;
    w.key = hostWordHashes(word, &w.text, &n);
  }
  return w;
}

// The word through addMember; what the fill kept is found again from the group after it.
int MemberFill_::general(const MemberWord_ &w) {
  const int added = addMember(gp_, w.word, grpType_, fname_, lineNum_, "", options_, 1);
  // A word added this way may name a group, and the list may have grown or moved.
  if (added) plain_ = false;
  list_ = gp_->memberList;
  length_ = list_ ? strlen(list_) : 0;
  room_ = list_ ? malloc_usable_size(const_cast<char *>(list_)) : 0;
  cache_ = nullptr;
  return added;
}

int MemberFill_::add(const MemberWord_ &w) {
  const char *word = w.word;
  const size_t n = w.length;
  // Words of the "~" forms, "all", and a list changed behind the fill's back go the
  // general way.
  if (!gp_ || !word || word[0] == '~' || gp_->memberList != list_ ||
      (word[0] == 'a' && word[1] == 'l' && word[2] == 'l' && !word[3]))
    return general(w);
  bool isGroup = false;
  bool notGroup = false; // the word names no group: the tests looked it up
  const bool tested = options_ != 0;
  if (!tested) {
    // Whether the word names a group, which the member cache would ask after it is added.
    groupInfoEnt **groups = grpType_ == USER_GRP ? usergroups : hostgroups;
    notGroup = !groupData(groups, word, *groupCountOf(groups), w.text);
  } else if (grpType_ == USER_GRP) {
    // A plain user: not the group itself, no group, a login name. Anything else (and
    // every message) is addMember's.
    if ((n == groupLength_ && memcmp(word, gp_->group, n) == 0) ||
        groupData(usergroups, word, numofugroups, w.text) || !isLoginNameHashed_(word, n, w.text))
      return general(w);
    notGroup = true;
  } else if (!checkHostMember(gp_, word, fname_, lineNum_, "", &isGroup, &notGroup, w.text,
                              w.key)) {
    return 0;
  }
  if (list_) {
    bool repeated = false;
    if (plain_ && notGroup && groupsAdded == added_ && !listIsAll(list_)) {
      // No word so far names a group, and no group was made since they were tested: a
      // word is there again only as one of them.
      if (!cache_) {
        MemberCache &c = membersOf(gp_, grpType_);
        if (!c.nested.empty()) plain_ = false;
        cache_ = &c;
      }
      const MemberCache &c = *static_cast<MemberCache *>(cache_);
      c.forEachOfKey(w.key, [&](int pos) {
        repeated = repeated || sameMember(c.word(size_t(pos)), word, grpType_);
      });
      if (!plain_) repeated = inMembers(word, gp_, grpType_, 1, w.key);
    } else {
      repeated = inMembers(word, gp_, grpType_, 1, w.key);
    }
    if (repeated) {
      // The message of an untested word tells a group from a member by look-ups of its own.
      if (!tested) return general(w);
      vnSysLog(LOG_ERR,
               isGroup ? "%s: File %s%s at line %d: Group <%s> is multiply defined in group "
                         "<%s>; ignored"
                       : "%s: File %s%s at line %d: Member <%s> is multiply defined in group "
                         "<%s>; ignored",
               AM, fname_, "", lineNum_, word, gp_->group);
      vnserrno = VNSE_CONF_WARNING;
      return 0;
    }
  }
  if (!list_) {
    auto *list = static_cast<char *>(malloc(std::max(n + 1, FIRST_MEMBERS_ROOM)));
    if (!list) {
      memFail(AM, "malloc", n + 1);
      return 0;
    }
    gp_->memberList = static_cast<char *>(memcpy(list, word, n + 1));
    list_ = list;
    length_ = n;
    room_ = malloc_usable_size(list);
    if (!notGroup) plain_ = false;
    return 1;
  }
  const char *oldList = list_;
  const size_t oldLength = length_;
  const size_t need = oldLength + n + 2;
  char *grown = gp_->memberList;
  if (room_ < need) {
    grown = static_cast<char *>(myrealloc(gp_->memberList, std::max(need, 2 * oldLength + 2)));
    if (!grown) grown = static_cast<char *>(myrealloc(gp_->memberList, need));
    if (!grown) {
      memFail(AM, "myrealloc", need);
      return 0;
    }
    room_ = malloc_usable_size(grown);
  }
  grown[oldLength] = ' ';
  memcpy(grown + oldLength + 1, word, n + 1);
  gp_->memberList = grown;
  list_ = grown;
  length_ = oldLength + 1 + n;
  auto *c = static_cast<MemberCache *>(cache_);
  if (c && notGroup && c->list == oldList && c->length == oldLength && MemberCache::fits(n)) {
    c->list = grown;
    c->add(oldLength + 1, n, w.key);
    c->length = length_;
  } else {
    noteMember(gp_, grpType_, oldList, oldLength, word, n, notGroup, w.key);
    cache_ = nullptr;
  }
  if (!notGroup) plain_ = false;
  return 1;
}

// ---- membership and expansion -------------------------------------------------------------

namespace {

groupInfoEnt *groupOfType(const char *name, int grpType) {
  return grpType == USER_GRP ? getUGrpData(name) : getHGrpData(name);
}

SlotIndex &groupIndexOfType(int grpType) {
  return grpType == USER_GRP ? ugroupIndex : hgroupIndex;
}

// The state of the group index of a type, brought up to date first.
unsigned long groupsGeneration(int grpType) {
  groupInfoEnt **list = grpType == USER_GRP ? usergroups : hostgroups;
  SlotIndex &index = groupIndexOfType(grpType);
  const int n = *groupCountOf(list);
  if (!index.current(groupShape(list, n)))
    index.rebuild(groupShape(list, n), n,
                  [&](int i) { return list[i] ? list[i]->group : nullptr; });
  return index.generation();
}

// Whether a word of a cache whose nested positions hold for the present group index
// with the adds until c.nestedAdded may name a group added since: true when the adds are
// not all known, or are more than the words (looking every word up costs less then).
bool namesAddedGroup(const MemberCache &c, int grpType) {
  if (!addedGroups.covers(c.nestedAdded) || groupsAdded - c.nestedAdded > c.words.size())
    return true;
  const bool user = grpType == USER_GRP;
  for (size_t i = c.nestedAdded - addedGroups.base; i < addedGroups.entries.size(); i++) {
    const AddedGroups::Entry &e = addedGroups.entries[i];
    if (!(user ? e.user : e.host)) continue;
    bool named = false;
    c.forEachOfKey(e.key, [&](int) { named = true; });
    if (named) return true;
  }
  return false;
}

// The member cache of a group with members, made or made again as needed.
MemberCache &membersOf(groupInfoEnt *gp, int grpType) {
  MemberCache &c = cacheOf(gp);
  if (!c.list || !c.describes(gp, grpType)) {
    c.restart(gp, grpType);
    // The words as the word reader gives them: runs between white space, cut as long as
    // its buffer.
    std::string word;
    for (const char *p = c.list;;) {
      while (vnIsWhite_(*p)) p++;
      const char *start = p;
      while (!vnEndsWord_(*p)) p++;
      if (p == start) break;
      word.assign(start, std::min(size_t(p - start), VN_MAX_WORD));
      c.add(size_t(start - c.list), word.size(), nameHash(word.c_str(), grpType != USER_GRP));
    }
  }
  if (unsigned long now = groupsGeneration(grpType);
      !c.nestedValid || c.nestedAt != now || c.nestedAdded != groupsAdded) {
    if (c.nestedValid && c.nestedAt == now && !namesAddedGroup(c, grpType)) {
      c.nestedAdded = groupsAdded;
      return c;
    }
    c.nested.clear();
    c.nestedValid = false;
    std::string word;
    for (int pos = 0; pos < int(c.words.size()); pos++) {
      word = c.word(size_t(pos));
      if (groupOfType(word.c_str(), grpType)) c.nested.push_back(pos);
    }
    // The look-ups may have brought the index up to date (a new generation).
    c.nestedAt = groupsGeneration(grpType);
    c.nestedAdded = groupsAdded;
    c.nestedValid = c.nestedAt == now;
  }
  return c;
}

// Brings the cache of a group up to its member list after word was appended to it.
void noteMember(groupInfoEnt *gp, int grpType, const char *oldList, size_t oldLength,
                const char *word, size_t n, bool notGroup, size_t wordKey) {
  MemberCache *found = gp == lastCacheOf ? lastCache : memberCaches.find(gp);
  if (!found) return;
  MemberCache &c = *found;
  if (c.grpType != grpType || c.group != gp->group || c.list != oldList || c.length != oldLength) {
    eraseCache(gp);
    return;
  }
  const int pos = int(c.words.size());
  if (!MemberCache::fits(n)) {
    eraseCache(gp);
    return;
  }
  c.list = gp->memberList;
  c.add(oldLength + 1, n, wordKey);
  c.length = oldLength + 1 + n;
  if (c.nestedValid && !notGroup && groupOfType(word, grpType)) {
    if (c.nestedAt == groupsGeneration(grpType) && c.nestedAdded == groupsAdded)
      c.nested.push_back(pos);
    else
      c.nestedValid = false;
  }
}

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

// Whether a member list is "all" alone, tested in line: the membership tests ask it of
// every group they enter.
bool listIsAll(const char *list) {
  return list[0] == 'a' && list[1] == 'l' && list[2] == 'l' && list[3] == '\0';
}

// Whether a cached word (not ended in the list) is the member b.
bool sameMember(std::string_view a, const char *b, int grpType) {
  if (grpType == USER_GRP) return strncmp(a.data(), b, a.size()) == 0 && b[a.size()] == '\0';
  return equalHost_(std::string(a).c_str(), b) != 0;
}

// The groups a member cache names before position end, in the order of the words, found
// before any of them is searched: searching one may make its cache, not this one. Room
// for a few in place, as most groups name none or one or two.
class NestedGroups {
public:
  struct Entry {
    groupInfoEnt *group; // null for a word that names no group (any more)
    int pos;
    bool isAll; // the word is "all"
  };
  NestedGroups(const MemberCache &c, int grpType, int end) {
    std::string name;
    for (int pos : c.nested) {
      if (pos >= end) break;
      name = c.word(size_t(pos));
      push({groupOfType(name.c_str(), grpType), pos, name == "all"});
    }
  }
  size_t size() const { return count_; }
  const Entry &operator[](size_t k) const {
    return k < IN_PLACE ? inPlace_[k] : more_[k - IN_PLACE];
  }

private:
  static constexpr size_t IN_PLACE = 8;
  void push(const Entry &e) {
    if (count_ < IN_PLACE)
      inPlace_[count_] = e;
    else
      more_.push_back(e);
    count_++;
  }
  Entry inPlace_[IN_PLACE];
  std::vector<Entry> more_;
  size_t count_ = 0;
};

} // namespace

// What the membership tests of a list being gathered (see ListMembers_) find its groups to
// reach: the groups its words name, through their groups, each with its member cache, taken
// once for the whole list instead of at every test. A test for a word of a key that none
// of their words has (what most tests find) is answered without a walk, and only while the
// groups and their member lists are as they were when they were taken, and only when no
// walk met a group again on its own path (a test of such a list says so in the log, so it
// is walked every time).
struct ListMembers_::Keys {
  // Starts a list, keeping the room of the last one's.
  void start(groupInfoEnt *gp, int grpType) {
    gp_ = gp;
    grpType_ = grpType;
    generation_ = groupsGeneration(grpType);
    added_ = groupsAdded;
    usable_ = true;
    positions_.clear();
    reached_.clear();
    list_ = nullptr;
  }

  // Whether a test of gp for a word of this key is sure to find nothing.
  bool answersNo(groupInfoEnt *gp, int grpType, size_t wordKey) {
    if (!usable_ || gp != gp_ || grpType != grpType_ || groupsAdded != added_ ||
        groupsGeneration(grpType) != generation_)
      return false;
    try {
      const MemberCache &c = listCache();
      if (!c.nestedValid || !reached(c)) return usable_ = false;
      bool any = false;
      c.forEachOfKey(wordKey, [&](int) { any = true; });
      for (size_t k = 0; k < reached_.size() && !any; k++) {
        if (!reached_[k].cache->describes(reached_[k].group, grpType)) return usable_ = false;
        reached_[k].cache->forEachOfKey(wordKey, [&](int) { any = true; });
      }
      return !any;
    } catch (const std::bad_alloc &) {
      return usable_ = false;
    }
  }

private:
  struct Reached {
    groupInfoEnt *group;
    const MemberCache *cache;
  };
  // The list's member cache: the one of the last test while it describes the list as
  // membersOf would give it (the words added since noted, its nested positions those of
  // the present group tables), else membersOf's.
  const MemberCache &listCache() {
    const MemberCache *c = list_;
    if (!c || !c->describes(gp_, grpType_) || !c->nestedValid || c->nestedAt != generation_ ||
        c->nestedAdded != groupsAdded)
      c = list_ = &membersOf(gp_, grpType_);
    return *c;
  }
  // Takes the groups named at the list's nested positions not taken yet (the list grows
  // at its end, so the positions taken stay its first), with the groups they reach.
  bool reached(const MemberCache &c) {
    if (c.nested.size() < positions_.size()) return false;
    for (size_t k = 0; k < positions_.size(); k++)
      if (c.nested[k] != positions_[k]) return false;
    std::string name;
    for (size_t k = positions_.size(); k < c.nested.size(); k++) {
      positions_.push_back(c.nested[k]);
      name = c.word(size_t(c.nested[k]));
      path_.assign(1, gp_);
      if (groupInfoEnt *sub = groupOfType(name.c_str(), grpType_); sub && !walk(sub, path_))
        return false;
    }
    return true;
  }
  bool walk(groupInfoEnt *gp, std::vector<groupInfoEnt *> &path) {
    for (groupInfoEnt *p : path)
      if (p == gp) return false;
    if (!gp->memberList) return true;
    const MemberCache &c = membersOf(gp, grpType_);
    if (!c.nestedValid) return false;
    reached_.push_back(Reached{gp, &c});
    const NestedGroups subs(c, grpType_, INT_MAX);
    path.push_back(gp);
    for (size_t k = 0; k < subs.size(); k++)
      if (subs[k].group && !walk(subs[k].group, path)) return false;
    path.pop_back();
    return true;
  }

  groupInfoEnt *gp_ = nullptr;
  int grpType_ = 0;
  unsigned long generation_ = 0;
  unsigned long added_ = 0;
  bool usable_ = false;
  std::vector<int> positions_; // of the list's words naming groups, taken so far
  std::vector<Reached> reached_;
  std::vector<groupInfoEnt *> path_;
  const MemberCache *list_ = nullptr;
};

namespace {

ListMembers_::Keys *listBeingGathered = nullptr;

// The words of gp are taken in order: a nested group before the first word equal to
// word is searched first, so the walk meets the same groups as a word-by-word scan.
// wordKey: nameHash of word for the type.
int inGroup(const char *word, groupInfoEnt *gp, int grpType, int checkAll,
            std::vector<groupInfoEnt *> &path, size_t wordKey) {
  if (!gp->memberList) return 0;
  if (checkAll == 1 && listIsAll(gp->memberList)) return 1;
  if (listBeingGathered && listBeingGathered->answersNo(gp, grpType, wordKey)) return 0;
  MemberCache &c = membersOf(gp, grpType);
  int match = INT_MAX;
  // Words of one key may differ (hosts of other domains): the first equal one counts.
  c.forEachOfKey(wordKey, [&](int pos) {
    if (pos < match && sameMember(c.word(size_t(pos)), word, grpType)) match = pos;
  });
  // Most groups name no group before the word: nothing to search.
  if (c.nested.empty() || c.nested.front() >= match) return match != INT_MAX ? 1 : 0;
  const NestedGroups subs(c, grpType, match);
  path.push_back(gp);
  int found = 0;
  for (size_t k = 0; k < subs.size(); k++) {
    groupInfoEnt *sub = subs[k].group;
    if (sub && !onPath(path, sub, "isInGrp") && inGroup(word, sub, grpType, 0, path, wordKey)) {
      found = 1;
      break;
    }
  }
  path.pop_back();
  return found || match != INT_MAX ? 1 : 0;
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
bool expandInto(groupInfoEnt *gp, int grpType, NameList &out, std::vector<groupInfoEnt *> &path) {
  if (gp->memberList && strcmp(gp->memberList, "all") == 0) return false;
  if (!gp->memberList) return true;
  path.push_back(gp);
  std::string copy(gp->memberList);
  char *sp = copy.data();
  bool more = true;
  while (more && !out.failed) {
    const char *m = getNextWord_(&sp);
    if (!m) break;
    groupInfoEnt *sub = groupOfType(m, grpType);
    if (sub && !onPath(path, sub, "expandGrp"))
      more = expandInto(sub, grpType, out, path);
    else
      out.add(m);
  }
  path.pop_back();
  return more;
}

} // namespace

namespace {

// isInGrp of a word whose key hash the caller took.
int inMembers(const char *word, groupInfoEnt *gp, int grpType, int checkAll, size_t wordKey) {
  try {
    std::vector<groupInfoEnt *> path;
    return inGroup(word, gp, grpType, checkAll, path, wordKey);
  } catch (const std::bad_alloc &) {
    memFail("isInGrp", "malloc", 0);
    return 0;
  }
}

} // namespace

ListMembers_::ListMembers_(groupInfoEnt *gp, int grpType) {
  if (listBeingGathered) return; // one list at a time: an inner one is tested the long way
  // One record serves every list in turn, with the room of the last.
  static Keys kept;
  keys_ = &kept;
  keys_->start(gp, grpType);
  listBeingGathered = keys_;
}

ListMembers_::~ListMembers_() {
  if (keys_) listBeingGathered = nullptr;
}

int isInGrp(const char *word, groupInfoEnt *gp, int grpType, int checkAll) {
  if (!word || !gp || !gp->memberList || word[0] == '~') return 0;
  return inMembers(word, gp, grpType, checkAll, nameHash(word, grpType != USER_GRP));
}

namespace {

char **expandGroup(const char *word, int *num, int grpType) {
  if (!word || !num) return nullptr;
  NameList out;
  groupInfoEnt *gp = groupOfType(word, grpType);
  std::vector<groupInfoEnt *> path;
  if (!gp) {
    out.add(word);
  } else if (!expandInto(gp, grpType, out, path)) {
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

namespace {

// The walk of expandInto without the names: true once it met a group of "all"; *first
// tells whether the first name it would have given is "all".
bool reachesAll(groupInfoEnt *gp, int grpType, std::vector<groupInfoEnt *> &path, int *first) {
  if (gp->memberList && listIsAll(gp->memberList)) return true;
  if (!gp->memberList) return false;
  // Only the words naming groups and the first plain word can change the answer: they
  // are taken from the member cache, in the order of the words.
  const MemberCache &c = membersOf(gp, grpType);
  int plain = -1;
  for (size_t pos = 0, k = 0; pos < c.words.size(); pos++) {
    if (k < c.nested.size() && c.nested[k] == int(pos)) {
      k++;
      continue;
    }
    plain = int(pos);
    break;
  }
  const bool plainIsAll = plain >= 0 && c.word(size_t(plain)) == "all";
  const NestedGroups subs(c, grpType, INT_MAX);
  path.push_back(gp);
  bool all = false;
  for (size_t k = 0; k < subs.size() && !all; k++) {
    if (*first < 0 && plain >= 0 && plain < subs[k].pos) *first = plainIsAll ? 1 : 0;
    groupInfoEnt *sub = subs[k].group;
    if (sub && !onPath(path, sub, "expandGrp"))
      all = reachesAll(sub, grpType, path, first);
    else if (*first < 0)
      *first = subs[k].isAll ? 1 : 0;
  }
  if (!all && *first < 0 && plain >= 0) *first = plainIsAll ? 1 : 0;
  path.pop_back();
  return all;
}

} // namespace

int expandsToAll_(const char *word, int grpType) {
  if (!word) return 0;
  try {
    groupInfoEnt *gp = groupOfType(word, grpType);
    if (!gp) return strcmp(word, "all") == 0 ? 1 : 0;
    std::vector<groupInfoEnt *> path;
    int first = -1;
    return reachesAll(gp, grpType, path, &first) || first == 1 ? 1 : 0;
  } catch (const std::bad_alloc &) {
    memFail("expandGrp", "malloc", 0);
    return 0;
  }
}

char **expandGrp(const char *word, int *num, int grpType) {
  try {
    return expandGroup(word, num, grpType);
  } catch (const std::bad_alloc &) {
    memFail("expandGrp", "malloc", 0);
    return nullptr;
  }
}

// ---- hosts and queues -------------------------------------------------------------------------

namespace {

// The fields from ports on: no Host line sets them, so the entries of a read have them all
// zero, and a host given again by a later line needs only the fields before them rewritten.
constexpr size_t HOST_TAIL = offsetof(hostInfoEnt, ports);
static_assert(offsetof(hostInfoEnt, numa) + sizeof(numaInfo *) == sizeof(hostInfoEnt),
              "zeroTail tests every field of the tail");

bool zeroTail(const hostInfoEnt *e) {
  // Compared as bytes: a negative zero is no zero here.
  static constexpr char zeros[sizeof e->gpuAllocation] = {};
  static_assert(sizeof e->ports <= sizeof zeros && sizeof e->rq <= sizeof zeros);
  return memcmp(e->ports, zeros, sizeof e->ports) == 0 &&
         memcmp(e->gpuAllocation, zeros, sizeof e->gpuAllocation) == 0 && e->njobs == 0 &&
         !e->jobs && !e->proxy && !e->umap && memcmp(e->rq, zeros, sizeof e->rq) == 0 &&
         !e->hgroups && !e->queues && !e->numa;
}

// The work table's entries, taken in table order from one array made at the size of the
// last read (or of the cluster), so that the result of a read is that array itself, not a
// copy of separately allocated entries. Entries beyond its room, and the shells other
// readers put in the table, are allocated one by one as before. Once a result has the
// array, the work table's entries are the result's: releasing the result gives the array
// back to the work table, which frees it with its other entries. Nothing here has a
// destructor: a clean-up at exit may still release the work table after static objects go.
//
// While a section is read, an entry of the array that only such lines gave (every field
// from ports on zero, no windows) is not written at each line: its mark keeps its name,
// its threshold arrays (taken from the arena at its first line), its CPU factor and which
// line's values it has, kept once per line for all the hosts a line gives. The entry is
// written once, when the section ends or when something is about to read it. A line that
// gave only a few hosts is not kept past the next line: its hosts are written then.
class HostEntries {
public:
  // A new entry (uninitialised), or null when the array has no room left.
  hostInfoEnt *take() {
    if (given_) return nullptr;
    if (!array_ && !make()) return nullptr;
    if (used_ >= room_) return nullptr;
    if (marks_) marks_[used_] = Mark{};
    return &array_[used_++];
  }
  bool holds(const hostInfoEnt *e) const {
    return array_ && reinterpret_cast<uintptr_t>(e) - reinterpret_cast<uintptr_t>(array_) <
                         size_t(used_) * sizeof(hostInfoEnt);
  }
  // Gives back the last entry taken.
  void untake(const hostInfoEnt *e) {
    if (used_ > 0 && e == &array_[used_ - 1]) used_--;
  }
  // Whether the n entries of the table are the array's, in order.
  bool isTable(hostInfoEnt *const *table, int n) const {
    if (!array_ || given_ || n != used_) return false;
    for (int i = 0; i < n; i++)
      if (table[i] != &array_[i]) return false;
    return true;
  }
  hostInfoEnt *give() {
    writeAll();
    given_ = true;
    return array_;
  }
  bool given(const hostInfoEnt *array) const { return given_ && array && array == array_; }
  void takeBack() { given_ = false; }
  // The work table of count entries is emptied: the array goes unless a result has it.
  // An entry still waiting is not written: the caller released nothing it holds.
  void release(int count) {
    if (!given_) free(array_);
    free(marks_);
    free(lines_);
    array_ = nullptr;
    marks_ = nullptr;
    lines_ = nullptr;
    used_ = room_ = 0;
    lineCount_ = lineRoom_ = 0;
    linesChanged_++;
    indices_ = -1;
    waiting_ = 0;
    given_ = false;
    if (count > 0) nextRoom_ = count;
    filling_ = false;
    keepNames_ = false;
    added_ = 0;
    unique_ = true;
  }
  // A place hint may stand for a look-up while names are kept (nothing but addHost writes
  // them) and every entry of the table of count entries was added by addHost since the
  // table was last emptied: no two of them are one host then.
  bool placesUnique(int count) {
    if (count != added_) unique_ = false;
    return unique_ && keepNames_;
  }
  // addHost leaves the table with count entries.
  void counted(int count) { added_ = count; }

  // While a section is read nothing but addHost writes the entries: an entry it gave a zero
  // tail keeps it, and is marked so.
  void startFill() {
    // A fill within a fill: what waits is written first.
    writeAll();
    filling_ = true;
    if (marks_) memset(static_cast<void *>(marks_), 0, size_t(used_) * sizeof(Mark));
  }
  void endFill() {
    if (lineCount_ > 0) writeFew(lineAt(lineCount_ - 1));
    writeAll();
    // The next section's lines may have another size.
    lineCount_ = lineRoom_ = 0;
    linesChanged_++;
    indices_ = -1;
    filling_ = false;
  }
  bool tailKnownZero(const hostInfoEnt *e) const {
    if (!filling_ || !holds(e)) return false;
    return marks_ && marks_[e - array_].zero;
  }
  void noteTail(const hostInfoEnt *e, bool zero) {
    if (!holds(e)) return;
    if (marks_) marks_[e - array_].zero = filling_ && zero;
  }

  // Whether the values of from (with a zero tail) may wait in place of being written into
  // entry e of the array, a new one or one waiting already.
  bool canWait(const hostInfoEnt *e, const hostInfoEnt *from) const {
    return filling_ && marks_ && holds(e) && !from->windows && !from->load && from->loadSched &&
           from->loadStop && from->nIdx > 0 && (indices_ < 0 || from->nIdx == indices_);
  }
  bool waiting(const hostInfoEnt *e) const { return holds(e) && marks_ && marks_[e - array_].line; }
  // A waiting entry's name, and while names are kept that of any entry whose mark has it:
  // from the mark when short. Any other's own.
  const char *nameOf(const hostInfoEnt *e) const {
    if (!holds(e) || !marks_) return e->host;
    const Mark &m = marks_[e - array_];
    if (m.headed && (m.line || keepNames_)) return m.head;
    return m.line ? m.name : e->host;
  }
  // Follows an entry of the array written by a copy.
  void noteName(const hostInfoEnt *e) {
    if (!holds(e) || !marks_) return;
    Mark &m = marks_[e - array_];
    m.headed = false;
    if (!(filling_ || keepNames_) || !e->host) return;
    if (const size_t n = strlen(e->host); n < sizeof m.head) {
      memcpy(m.head, e->host, n + 1);
      m.headed = true;
    }
  }
  // While a read of Host and HostGroup sections keeps names, nothing but addHost writes the
  // entries' names, so that the marks' copies stay theirs.
  void keepNames(bool keep) { keepNames_ = keep; }
  // Lets a waiting entry take the values of from (canWait) in place of its own: false when
  // it does not wait under this name or the line's values could not be kept.
  // named: name was found to be nameOf(e) already.
  bool refill(hostInfoEnt *e, const hostInfoEnt *from, const char *name, HostLineGiven_ *given,
              bool named = false) {
    if (!waiting(e)) return false;
    Mark &m = marks_[e - array_];
    if (!named && strcmp(m.headed ? m.head : m.name, name) != 0) return false;
    const int line = lineOf(from, given);
    if (line < 0) return false;
    wait(e, m, line, from->cpuFactor);
    return true;
  }
  // The kept line of from's values (canWait) for a new entry to wait with; -1 when there
  // is no room to keep it.
  int lineFor(const hostInfoEnt *from, HostLineGiven_ *given) { return lineOf(from, given); }
  // Makes new entry e wait with line (lineFor(from)), the name's room and the threshold
  // arrays of room. A short name is written into its room with the entry, a long one now.
  void start(hostInfoEnt *e, const hostInfoEnt *from, const hostInfoEnt &room, int line) {
    Mark &m = marks_[e - array_];
    m = Mark{};
    m.name = room.host;
    if (m.name) {
      const size_t n = strlen(from->host);
      if (n < sizeof m.head) {
        memcpy(m.head, from->host, n + 1);
        m.headed = true;
      } else {
        memcpy(m.name, from->host, n + 1);
      }
    }
    m.sched = room.loadSched;
    m.stop = room.loadStop;
    m.zero = true;
    wait(e, m, line, from->cpuFactor);
  }
  // Writes waiting entry e with the values of from (canWait) under the name it waits with,
  // as the last values it takes in the section: false when it does not wait so.
  // named: as for refill.
  bool writeFrom(hostInfoEnt *e, const hostInfoEnt *from, const char *name, bool named = false) {
    if (!waiting(e)) return false;
    const Mark &m = marks_[e - array_];
    if (!named && strcmp(m.headed ? m.head : m.name, name) != 0) return false;
    writeEntry(size_t(e - array_), *from, from->loadSched, from->loadStop, from->cpuFactor);
    return true;
  }
  // Writes e if it waits.
  void write(hostInfoEnt *e) {
    if (waiting(e)) writeAt(size_t(e - array_));
  }
  void writeAll() {
    for (size_t i = 0; waiting_ > 0 && i < size_t(used_); i++)
      if (marks_[i].line) writeAt(i);
  }

private:
  // What a section knows of an entry of the array. A look-up of a waiting entry's short
  // name reads only its mark.
  struct Mark {
    char head[16] = {};                      // a copy of the name when shorter
    char *name = nullptr;                    // of a waiting entry
    float *sched = nullptr, *stop = nullptr; // its threshold arrays
    float factor = 0;                        // its CPU factor
    uint32_t line : 30 = 0;                  // 1 + the line whose values it waits with
    uint32_t headed : 1 = 0;                 // head holds the name
    uint32_t zero : 1 = 0;                   // its tail is known to be zero
  };
  // One line's values, as given for every host of it (name and factor apart; the fields
  // before the tail), followed by its two threshold arrays; a line's first few hosts are
  // listed so that they can be written when the line is not kept.
  static constexpr uint32_t FEW = 8;
  struct Line {
    hostInfoEnt values;
    uint32_t hosts;
    uint32_t host[FEW];
  };
  size_t lineStride() const {
    const size_t n = sizeof(Line) + 2 * size_t(indices_) * sizeof(float);
    return (n + alignof(Line) - 1) & ~(alignof(Line) - 1);
  }
  Line &lineAt(int i) const { return *reinterpret_cast<Line *>(lines_ + size_t(i) * lineStride()); }
  static float *schedOf(Line &l) { return reinterpret_cast<float *>(&l + 1); }
  float *stopOf(Line &l) const { return schedOf(l) + indices_; }
  // The values of from as a line keeps them: the fields before the tail (which is zero),
  // without name, factor and arrays.
  static void lineValues(hostInfoEnt *to, const hostInfoEnt *from) {
    memcpy(static_cast<void *>(to), from, HOST_TAIL);
    to->host = nullptr;
    to->cpuFactor = 0;
    to->loadSched = to->loadStop = nullptr;
  }
  // Whether from has the values of line l, compared as bytes.
  bool sameValues(Line &l, const hostInfoEnt *from) const {
    constexpr size_t factor = offsetof(hostInfoEnt, cpuFactor);
    constexpr size_t afterFactor = factor + sizeof(float);
    constexpr size_t sched = offsetof(hostInfoEnt, loadSched);
    constexpr size_t afterStop = offsetof(hostInfoEnt, loadStop) + sizeof(float *);
    static_assert(sched + sizeof(float *) == offsetof(hostInfoEnt, loadStop));
    const auto *a = reinterpret_cast<const char *>(&l.values);
    const auto *b = reinterpret_cast<const char *>(from);
    const size_t n = size_t(indices_) * sizeof(float);
    return memcmp(a + sizeof(char *), b + sizeof(char *), factor - sizeof(char *)) == 0 &&
           memcmp(a + afterFactor, b + afterFactor, sched - afterFactor) == 0 &&
           memcmp(a + afterStop, b + afterStop, HOST_TAIL - afterStop) == 0 &&
           memcmp(schedOf(l), from->loadSched, n) == 0 && memcmp(stopOf(l), from->loadStop, n) == 0;
  }
  // lineOf of the values of a line given to many hosts (given): found once while the kept
  // lines stay as they were then.
  int lineOf(const hostInfoEnt *from, HostLineGiven_ *given) {
    if (given && given->line >= 0 && given->epoch == linesChanged_) return given->line;
    const int line = lineOf(from);
    if (given && line >= 0) {
      given->line = line;
      given->epoch = linesChanged_;
    }
    return line;
  }
  // The kept line with the values of from: the last one when it has them, else a new one;
  // -1 when there is no room for it.
  int lineOf(const hostInfoEnt *from) {
    if (indices_ < 0) indices_ = from->nIdx;
    const size_t n = size_t(indices_) * sizeof(float);
    if (lineCount_ > 0) {
      Line &last = lineAt(lineCount_ - 1);
      if (sameValues(last, from)) return lineCount_ - 1;
      // A line of a few hosts is not kept: they are written now.
      if (writeFew(last)) lineCount_--;
    }
    if (lineCount_ == lineRoom_) {
      const int room = lineRoom_ ? 2 * lineRoom_ : 16;
      auto *grown = static_cast<char *>(realloc(lines_, size_t(room) * lineStride()));
      if (!grown) return -1;
      lines_ = grown;
      lineRoom_ = room;
    }
    Line &l = lineAt(lineCount_);
    linesChanged_++;
    lineValues(&l.values, from);
    l.hosts = 0;
    memcpy(schedOf(l), from->loadSched, n);
    memcpy(stopOf(l), from->loadStop, n);
    return lineCount_++;
  }
  // Writes the hosts waiting with the last line when it has only a few: true then.
  bool writeFew(const Line &last) {
    if (last.hosts > FEW) return false;
    for (uint32_t i = 0; i < last.hosts; i++)
      if (marks_[last.host[i]].line == uint32_t(lineCount_)) writeAt(last.host[i]);
    return true;
  }
  void wait(const hostInfoEnt *e, Mark &m, int line, float factor) {
    m.factor = factor;
    if (m.line == uint32_t(line + 1)) return;
    if (!m.line) waiting_++;
    m.line = uint32_t(line + 1) & 0x3fffffffu;
    Line &l = lineAt(line);
    if (l.hosts < FEW) l.host[l.hosts] = uint32_t(e - array_);
    if (l.hosts <= FEW) l.hosts++;
  }
  void writeAt(size_t i) {
    Line &l = lineAt(int(marks_[i].line) - 1);
    writeEntry(i, l.values, schedOf(l), stopOf(l), marks_[i].factor);
  }
  // Writes waiting entry i with the fields before the tail of values (whose windows and
  // load are null), a zero tail, its name and arrays, and these thresholds and factor.
  void writeEntry(size_t i, const hostInfoEnt &values, const float *sched, const float *stop,
                  float factor) {
    Mark &m = marks_[i];
    const size_t n = size_t(indices_) * sizeof(float);
    hostInfoEnt &e = array_[i];
    memcpy(static_cast<void *>(&e), &values, HOST_TAIL);
    memset(reinterpret_cast<char *>(&e) + HOST_TAIL, 0, sizeof e - HOST_TAIL);
    if (m.headed) memcpy(m.name, m.head, strlen(m.head) + 1);
    e.host = m.name;
    e.cpuFactor = factor;
    e.loadSched = static_cast<float *>(memcpy(m.sched, sched, n));
    e.loadStop = static_cast<float *>(memcpy(m.stop, stop, n));
    m.line = 0;
    waiting_--;
  }
  bool make() {
    const int room = std::max(nextRoom_, cConf && cConf->hosts ? cConf->numHosts : 0);
    if (room <= 0) return false;
    array_ = static_cast<hostInfoEnt *>(malloc(size_t(room) * sizeof(hostInfoEnt)));
    if (!array_) return false;
    // Without room for the marks every refill copies the whole record. A mark is set when
    // its entry is taken.
    free(marks_);
    marks_ = static_cast<Mark *>(malloc(size_t(room) * sizeof(Mark)));
    room_ = room;
    used_ = 0;
    return true;
  }
  hostInfoEnt *array_ = nullptr;
  int room_ = 0, used_ = 0;
  bool given_ = false;
  int nextRoom_ = 0;
  bool filling_ = false;
  bool keepNames_ = false;
  Mark *marks_ = nullptr; // room_ marks by array place
  char *lines_ = nullptr; // the kept lines of the section, lineStride() bytes each
  int lineCount_ = 0, lineRoom_ = 0;
  unsigned long linesChanged_ = 0; // at each line kept and each emptying of the kept lines
  int indices_ = -1;               // the load indices of every kept line and waiting entry
  size_t waiting_ = 0;             // entries waiting
  int added_ = 0;                  // the table's entries as addHost left them
  bool unique_ = true;             // every one of them added by addHost
};

HostEntries hostEntries;

const char *workHostName(const hostInfoEnt *e) {
  return hostEntries.nameOf(e);
}

void writeWorkHost(hostInfoEnt *e) {
  hostEntries.write(e);
}

// Gives an entry the values of from in place, keeping its name and threshold arrays when
// they have the right size, as the lines of a section give a host one after another; false
// (the entry untouched) when the arrays do not fit or memory ran out. With headOnly (both
// tails zero) the fields from ports on are left as they are.
bool refillHostInfo(hostInfoEnt *entry, const hostInfoEnt *from, const char *name, bool headOnly) {
  const int n = from->nIdx;
  if (!entry->host || strcmp(entry->host, name) != 0 || n <= 0 || entry->nIdx != n ||
      !from->loadSched || !from->loadStop || from->load || !entry->loadSched || !entry->loadStop ||
      entry->load)
    return false;
  char *windows = nullptr;
  if (from->windows && !(windows = hostTexts.copy(from->windows))) return false;
  char *host = entry->host;
  float *sched = entry->loadSched;
  float *stop = entry->loadStop;
  hostTexts.release(entry->windows);
  if (headOnly)
    memcpy(static_cast<void *>(entry), from, HOST_TAIL);
  else
    *entry = *from;
  entry->host = host;
  entry->windows = windows;
  entry->loadSched =
      static_cast<float *>(memcpy(sched, from->loadSched, size_t(n) * sizeof(float)));
  entry->loadStop = static_cast<float *>(memcpy(stop, from->loadStop, size_t(n) * sizeof(float)));
  return true;
}

// n floats of the host arena, with those of from when copy is set.
float *arenaFloats(const float *from, int n, bool copy) {
  auto *to = static_cast<float *>(hostTexts.take(size_t(n) * sizeof(float)));
  if (to && copy) memcpy(to, from, size_t(n) * sizeof(float));
  return to;
}

// copyHostInfo with the texts and arrays taken from the host arena; without fill the name's
// room and the arrays are only taken, their bytes left to the caller.
int copyHostEntry(hostInfoEnt *to, const hostInfoEnt *from, bool fill = true) {
  // Without fill only the room is wanted: the fields it takes are all that is set.
  if (fill) *to = *from;
  to->host = to->windows = nullptr;
  to->loadSched = to->loadStop = to->load = nullptr;
  if (from->host) {
    const size_t n = strlen(from->host) + 1;
    if (!(to->host = static_cast<char *>(hostTexts.take(n)))) {
      memFail("copyHostInfo", "malloc", n);
      return -1;
    }
    if (fill) memcpy(to->host, from->host, n);
  }
  bool ok = true;
  if (from->windows) ok = (to->windows = hostTexts.copy(from->windows)) != nullptr;
  if (ok && from->nIdx > 0) {
    const int n = from->nIdx;
    if (from->loadSched) ok = (to->loadSched = arenaFloats(from->loadSched, n, fill));
    if (ok && from->loadStop) ok = (to->loadStop = arenaFloats(from->loadStop, n, fill));
    if (ok && from->load) ok = (to->load = arenaFloats(from->load, n, fill));
  }
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "copyHostInfo", "malloc");
    vnserrno = VNSE_NO_MEM;
    freeHostInfo(to);
    return -1;
  }
  return 0;
}

} // namespace

namespace {

// The place of the entry named name that a hint (HostLineGiven_::place) gives: -1 when it
// may not stand for a look-up.
int hintedPlace(const char *name, int hint) {
  if (hint < 0 || hint >= numofhosts || !name || !hostEntries.placesUnique(numofhosts)) return -1;
  const char *at = hosts[hint] ? workHostName(hosts[hint]) : nullptr;
  return at && strcmp(at, name) == 0 ? hint : -1;
}

// addHost; once: no later line of the section gives the host again. knownKey, when given,
// is the host-key hash of the name the entry is given (hp->host). *at, when given, is a
// place hint (HostLineGiven_::place) before, the entry's place after.
int addHostEntry(hostInfoEnt *hp, hostInfo *cHostInfo, int override, bool once,
                 const size_t *knownKey = nullptr, HostLineGiven_ *given = nullptr,
                 int *at = nullptr) {
  int none = -1;
  if (!at) at = &none;
  static const char fn[] = "addHost";
  const int hint = *at;
  *at = -1;
  if (!hp) return 0;
  // The index follows the array when it grows, instead of being made again.
  const SlotIndex::Shape unGrown = hostShape();
  if (!growTable(&hosts, numofhosts, &hostsize, fn, "realloc")) return 0;
  hostIndex.moved(unGrown, hostShape());
  const char *name = hp->host ? hp->host : (cHostInfo ? cHostInfo->hostName : nullptr);
  // A host found where the hint says needs neither hash nor look-up; otherwise the name is
  // hashed once, for the look-up and for the index of a new entry (a copy of name).
  int place = hintedPlace(name, hint);
  const bool hinted = place >= 0;
  size_t key = 0;
  if (place < 0) {
    key = !name ? 0 : knownKey && hp->host ? *knownKey : hostIndex.hashOf(name);
    place = name ? hostSlot(name, true, key) : -1;
  }
  if (place >= 0) *at = place;
  bool zero;
  if (given && given->zero >= 0) {
    zero = given->zero != 0;
  } else {
    zero = zeroTail(hp);
    if (given) given->zero = zero;
  }
  hostInfoEnt *entry;
  if (place >= 0) {
    if (!override) return 1;
    entry = hosts[place];
    // A waiting entry's name is its mark's, which a hint's check compared already.
    if (zero && hostEntries.canWait(entry, hp) &&
        (once ? hostEntries.writeFrom(entry, hp, name, hinted)
              : hostEntries.refill(entry, hp, name, given, hinted)))
      return 1;
    hostEntries.write(entry);
    if (refillHostInfo(entry, hp, name, zero && hostEntries.tailKnownZero(entry))) {
      hostEntries.noteTail(entry, zero);
      return 1;
    }
    freeHostInfo(entry);
  } else if (!(entry = hostEntries.take()) &&
             !(entry = static_cast<hostInfoEnt *>(malloc(sizeof(hostInfoEnt))))) {
    memFail(fn, "malloc", sizeof(hostInfoEnt));
    return 0;
  }
  // The copy takes every field of the line's values: the entry needs no set-up first.
  const hostInfoEnt *source = hp;
  hostInfoEnt named;
  if (hp->host != name) {
    named = *hp;
    named.host = const_cast<char *>(name);
    source = &named;
  }
  // A new entry of a section's line waits with its name and arrays taken, as a copy takes
  // them, and nothing written.
  const int line = !once && place < 0 && zero && hostEntries.canWait(entry, source)
                       ? hostEntries.lineFor(source, given)
                       : -1;
  const bool waits = line >= 0;
  hostInfoEnt room;
  if (copyHostEntry(waits ? &room : entry, source, !waits) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "copyHostInfo");
    // An entry of the array stays in it, out of the table.
    hostEntries.noteTail(entry, false);
    hostEntries.noteName(entry);
    if (!hostEntries.holds(entry))
      free(entry);
    else if (place < 0)
      hostEntries.untake(entry);
    if (place >= 0) {
      for (int j = place; j + 1 < numofhosts; j++) hosts[j] = hosts[j + 1];
      const bool unique = hostEntries.placesUnique(numofhosts);
      numofhosts--;
      if (unique) hostEntries.counted(numofhosts);
      hostIndex.clear();
      *at = -1;
    }
    return 0;
  }
  if (waits)
    hostEntries.start(entry, source, room, line);
  else
    hostEntries.noteName(entry);
  hostEntries.noteTail(entry, zero);
  if (place < 0) {
    const SlotIndex::Shape before = hostShape();
    const bool unique = hostEntries.placesUnique(numofhosts);
    hosts[numofhosts++] = entry;
    if (unique) hostEntries.counted(numofhosts);
    *at = numofhosts - 1;
    if (name)
      indexed(hostIndex, before, [&] { hostIndex.insertHashed(key, numofhosts - 1, hostShape()); });
  }
  return 1;
}

} // namespace

int addHost(hostInfoEnt *hp, hostInfo *cHostInfo, int override) {
  return addHostEntry(hp, cHostInfo, override, false);
}

int addHostOnce_(hostInfoEnt *hp, hostInfo *cHostInfo, int override) {
  return addHostEntry(hp, cHostInfo, override, true);
}

int HostLineGiven_::add(hostInfoEnt *hp, hostInfo *cHostInfo, int override) {
  return addHostEntry(hp, cHostInfo, override, false, nullptr, this, &place);
}

int addHostOnceHashed_(hostInfoEnt *hp, hostInfo *cHostInfo, int override, size_t key) {
  return addHostEntry(hp, cHostInfo, override, true, &key);
}

int addHostOnceAt_(hostInfoEnt *hp, hostInfo *cHostInfo, int override, size_t key, int *place) {
  return addHostEntry(hp, cHostInfo, override, true, &key, nullptr, place);
}

size_t hostNameHashes_(const char *name, size_t *text, size_t *length) {
  return hostWordHashes(name, text, length);
}

size_t prefetchHostWord_(const char *name, size_t length, size_t *text) {
  // The hosts file is keyed by the bytes up to the dot as written, the host indexes by
  // their lower case.
  uint64_t key = vnHashStart_;
  uint64_t h = key;
  const int32_t *lower = *__ctype_tolower_loc();
  size_t i = 0;
  for (; i < length && name[i] != '.'; i++) {
    const auto c = static_cast<unsigned char>(name[i]);
    key = vnHashByte_(key, static_cast<unsigned char>(lower[c]));
    h = vnHashByte_(h, c);
  }
  prefetchHostName_(h);
  hostIndex.prefetch(key);
  clusterIndex.prefetch(key);
  if (!text) return size_t(key);
  for (; i < length; i++) h = vnHashByte_(h, name[i]);
  h ^= h >> 32;
  h *= 0x9e3779b97f4a7c15ull;
  *text = size_t(h ^ (h >> 29));
  return size_t(key);
}

bool copyOutHosts_(hostConf *conf, const char *fn) {
  if (numofhosts <= 0) return true;
  hostEntries.writeAll();
  if (!hostEntries.isTable(hosts, numofhosts))
    return copyOutWork(hosts, numofhosts, &conf->hosts, &conf->numHosts, fn);
  conf->hosts = hostEntries.give();
  conf->numHosts = numofhosts;
  return true;
}

HostSectionFill_::HostSectionFill_() {
  hostEntries.startFill();
}

HostSectionFill_::~HostSectionFill_() {
  hostEntries.endFill();
}

HostNamesKept_::HostNamesKept_() {
  hostEntries.keepNames(true);
}

HostNamesKept_::~HostNamesKept_() {
  hostEntries.keepNames(false);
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
  *entry = *qp;
  queues[numofqueues++] = entry;
  return 1;
}

// ---- UNIX groups and logins --------------------------------------------------------------------

namespace {

// The login names of the password file given for tests, read once each time it is given:
// the names end to end in one text, found through cells of 16 bytes that keep where a
// name starts and its first bytes, so that a look-up of a name shorter than that (most
// login names) reads its cell and nothing else.
struct PasswdNames {
  static constexpr size_t HEAD = 12;
  struct Cell {
    uint32_t start = 0;   // 1 + where the name starts in text; 0: empty
    char head[HEAD] = {}; // the name's first bytes, zero after its end
  };
  std::string text;
  std::vector<Cell> cells;
  size_t mask = 0;
  int shift = 32;
  bool loaded = false;

  // The head of name; true when the name is as long as the head or longer.
  static bool headOf(const char *name, char *head) {
    for (size_t i = 0; i < HEAD; i++) {
      if (!name[i]) return false;
      head[i] = name[i];
    }
    return true;
  }
  void load() {
    text.clear();
    cells.clear();
    FILE *fp = fopen(passwdFile.c_str(), "r");
    if (!fp) return;
    std::vector<uint32_t> starts;
    try {
      while (passwd *pw = fgetpwent(fp)) {
        if (text.size() >= size_t(INT32_MAX)) break;
        starts.push_back(uint32_t(text.size()));
        text.append(pw->pw_name, strlen(pw->pw_name) + 1);
      }
    } catch (...) {
      fclose(fp);
      throw;
    }
    fclose(fp);
    // Up to 5/8 of the cells used, as in the slot tables.
    size_t size = 16;
    while (size * 5 / 8 < starts.size()) size *= 2;
    cells.assign(size, Cell{});
    mask = size - 1;
    shift = 32 - std::countr_zero(size);
    for (uint32_t start : starts) {
      const char *name = text.data() + start;
      size_t at = SlotTable_::tagOf(textHash(name)) >> shift;
      while (cells[at].start) at = (at + 1) & mask;
      cells[at].start = start + 1;
      headOf(name, cells[at].head);
    }
    loaded = true;
  }
  bool has(const char *name) {
    if (!loaded) load();
    if (!loaded) return false;
    size_t length = 0;
    const size_t hash = textHash(name, &length);
    return hasHashed(name, length, hash);
  }
  // has of a name of this length and textHash.
  bool hasHashed(const char *name, size_t length, size_t hash) const {
    Cell probe;
    const bool longer = length >= HEAD;
    memcpy(probe.head, name, std::min(length, HEAD));
    for (size_t at = SlotTable_::tagOf(hash) >> shift; cells[at].start; at = (at + 1) & mask) {
      const Cell &c = cells[at];
      if (memcmp(c.head, probe.head, HEAD) != 0) continue;
      if (!longer || strcmp(text.data() + (c.start - 1) + HEAD, name + HEAD) == 0) return true;
    }
    return false;
  }
  // Always in line: a part of it split off as a function of its own would change nothing
  // the compiler sees, and its calls would be dropped.
  [[gnu::always_inline]] void prefetch(size_t hash) const {
    if (loaded) __builtin_prefetch(&cells[SlotTable_::tagOf(hash) >> shift]);
  }
};

PasswdNames passwdNames;

} // namespace

void vnSetGroupFile_(const char *path) {
  groupFile = path ? path : "";
}

void vnSetPasswdFile_(const char *path) {
  passwdFile = path ? path : "";
  passwdNames.loaded = false;
}

int isLoginName_(const char *name) {
  if (!name || !*name) return 0;
  if (passwdFile.empty()) return getpwnam(name) ? 1 : 0;
  try {
    return passwdNames.has(name) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int isLoginNameHashed_(const char *name, size_t length, size_t hash) {
  if (!name || !*name) return 0;
  if (passwdFile.empty()) return getpwnam(name) ? 1 : 0;
  try {
    if (!passwdNames.loaded) passwdNames.load();
    return passwdNames.loaded && passwdNames.hasHashed(name, length, hash) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

void prefetchUserSlot_(size_t hash) {
  userIndex.prefetch(hash);
}

void prefetchLoginName_(size_t hash) {
  if (!passwdFile.empty()) passwdNames.prefetch(hash);
}

void MemberFill_::prefetch(const MemberWord_ &w) const {
  if (grpType_ == USER_GRP && options_ && !passwdFile.empty()) passwdNames.prefetch(w.text);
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
  userIndex.restart();
  ugroupIndex.restart();
  for (int i = 0; i < numofugroups; i++) forgetMembers(usergroups[i]);
  for (int i = 0; i < numofugroups; i++) {
    if (freeAll == 1) freeGroupInfo(usergroups[i]);
    free(usergroups[i]);
    usergroups[i] = nullptr;
  }
  for (int i = 0; freeAll == 1 && i < numofusers; i++) freeUserInfo(users[i]);
  spareUsers.keep(users, numofusers);
  free(users);
  users = nullptr;
  usersize = 0; // the next user must not be written into the released array
  numofugroups = numofusers = 0;
}

void freeWorkHost(int freeAll) {
  // An entry whose writing waits is written first: freeHostInfo reads it.
  hostEntries.writeAll();
  hostIndex.restart();
  hgroupIndex.restart();
  for (int i = 0; i < numofhgroups; i++) forgetMembers(hostgroups[i]);
  for (int i = 0; i < numofhosts; i++) {
    if (freeAll == 1) freeHostInfo(hosts[i]);
    if (!hostEntries.holds(hosts[i])) free(hosts[i]);
  }
  hostEntries.release(numofhosts);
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
  // The work table's own array goes back to it: its entries are still the table's.
  if (hostEntries.given(conf->hosts))
    hostEntries.takeBack();
  else
    free(conf->hosts);
  free(conf->hgroups);
  resetHConf(conf);
}

void freeQConf(queueConf *conf, int freeAll) {
  if (!conf) return;
  for (int i = 0; freeAll == 1 && i < conf->numQueues; i++) freeQueueInfo(&conf->queues[i]);
  free(conf->queues);
  // The windowed thresholds belong to the result alone, whatever freeAll says.
  for (int i = 0; conf->thresholdConf && i < conf->numQueues; i++)
    freeThresholdConf(&conf->thresholdConf[i]);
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

// The previous read's records are gone here, result and work table alike, and with them
// every text of the arena.
int handleUserMem() {
  if (prepareConf("handleUserMem", &uConf, freeUConf, resetUConf) < 0) return -1;
  freeWorkUser(0);
  userTexts.releaseAll();
  for (auto &g : usergroups) g = nullptr;
  usersize = 0;
  return 0;
}

int handleHostMem() {
  if (prepareConf("handleHostMem", &hConf, freeHConf, resetHConf) < 0) return -1;
  freeWorkHost(0);
  hostTexts.releaseAll();
  for (auto &g : hostgroups) g = nullptr;
  hostsize = 0;
  return 0;
}

namespace {

// The entries of a type or model array a count makes meaningful.
size_t entriesOf(int count) {
  return count <= 0 ? 0 : size_t(std::min(count, VN_LS_MAX_TYPES));
}

// Every field of vnInfo (and the hole after nRes), so that one added is added to the copy
// below too.
constexpr size_t VN_INFO_FIELDS = 5 * sizeof(int) + sizeof(resItem *) + sizeof(vnInfo::hostTypes) +
                                  sizeof(vnInfo::hostModels) + sizeof(vnInfo::hostArchs) +
                                  sizeof(vnInfo::modelRefs) + sizeof(vnInfo::cpuFactor);
static_assert(sizeof(vnInfo) == VN_INFO_FIELDS + offsetof(vnInfo, resTable) - sizeof(int));

} // namespace

bool LoadFirstInfo::make(const vnInfo *from, const char *fn) {
  // The readers read the counts, the resource table, the first nTypes types and the
  // first nModels models with what goes with them: only those are copied, not the whole
  // 400 KB record (a pass over memory read and one written per read).
  info.nRes = from->nRes;
  info.resTable = nullptr;
  info.nTypes = from->nTypes;
  info.nModels = from->nModels;
  info.numIndx = from->numIndx;
  info.numUsrIndx = from->numUsrIndx;
  const size_t types = entriesOf(from->nTypes), models = entriesOf(from->nModels);
  memcpy(info.hostTypes, from->hostTypes, types * sizeof info.hostTypes[0]);
  memcpy(info.hostModels, from->hostModels, models * sizeof info.hostModels[0]);
  memcpy(info.hostArchs, from->hostArchs, models * sizeof info.hostArchs[0]);
  memcpy(info.modelRefs, from->modelRefs, models * sizeof info.modelRefs[0]);
  memcpy(info.cpuFactor, from->cpuFactor, models * sizeof info.cpuFactor[0]);
  if (from->nRes <= 0) return true;
  const size_t n = size_t(from->nRes);
  if (!(table_ = static_cast<resItem *>(malloc(n * sizeof(resItem))))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(n * sizeof(resItem)));
    return false;
  }
  size_t k = 0;
  for (size_t i = 0; i < n; i++)
    if (from->resTable[i].flags & RESF_DYNAMIC) table_[k++] = from->resTable[i];
  for (size_t i = 0; i < n; i++)
    if (!(from->resTable[i].flags & RESF_DYNAMIC)) table_[k++] = from->resTable[i];
  info.resTable = table_;
  return true;
}
