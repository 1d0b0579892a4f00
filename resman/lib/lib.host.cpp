// Host name resolution: the name and address caches, the site hosts file, the negative
// cache of unresolvable names, and the small host-name and IPv4 text helpers.
#include "lib.h"
#include "lib.words.bytes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t HOST_NAME_BUF = 128;
constexpr int MAX_HOSTS_FILE_ALIASES = 63;
constexpr time_t NEGATIVE_TTL = 300;

// ---- outside look-ups ----

// The system resolver through the re-entrant calls, so that code outside the library
// calling gethostbyname cannot overwrite an answer still being copied.
struct ResolverBuffer {
  hostent he{};
  std::vector<char> buf = std::vector<char>(8192);
};

hostent *systemByName(const char *name) {
  static ResolverBuffer r;
  for (;;) {
    hostent *result = nullptr;
    int herr = 0;
    int rc = gethostbyname_r(name, &r.he, r.buf.data(), r.buf.size(), &result, &herr);
    if (rc == ERANGE && r.buf.size() < (1u << 20)) {
      r.buf.resize(r.buf.size() * 2);
      continue;
    }
    return rc == 0 ? result : nullptr;
  }
}

hostent *systemByAddr(const void *addr, socklen_t len, int type) {
  static ResolverBuffer r;
  for (;;) {
    hostent *result = nullptr;
    int herr = 0;
    int rc = gethostbyaddr_r(addr, len, type, &r.he, r.buf.data(), r.buf.size(), &result, &herr);
    if (rc == ERANGE && r.buf.size() < (1u << 20)) {
      r.buf.resize(r.buf.size() * 2);
      continue;
    }
    return rc == 0 ? result : nullptr;
  }
}

int systemHostName(char *buf, size_t len) {
  return gethostname(buf, len);
}

vnResolverOps_ resolver = {systemByName, systemByAddr, systemHostName};
vnLsResolverOps_ lsResolver = {nullptr, nullptr, nullptr};

// ---- tables ----

bool iammaster = false;
bool tablesMade = false;

// A table record is one block: the hostent, the name it was entered under (h_name points
// there until a rename gives it a text of its own), room for at least one address, the
// address and alias lists and the aliases' texts. The readers look up a name for nearly
// every word they read, then read the record's name: in one block that is one or two cache
// lines instead of five allocations. Records never move; only the table releases them.
constexpr size_t align8(size_t n) {
  return (n + 7) & ~size_t{7};
}

const char *recordKey(const hostent *hp) {
  return reinterpret_cast<const char *>(hp + 1);
}

// The first address's storage, right after the key.
char *firstAddrRoom(hostent *hp) {
  char *key = reinterpret_cast<char *>(hp + 1);
  return key + align8(strlen(key) + 1);
}

// A record of key with copies of the aliases and of the 4-byte addresses; null when memory
// runs out.
hostent *makeRecord(std::string_view key, char **addrs, char **aliases) {
  size_t nAddrs = 0, nAliases = 0, aliasBytes = 0;
  while (addrs && addrs[nAddrs]) nAddrs++;
  for (; aliases && aliases[nAliases]; nAliases++) aliasBytes += strlen(aliases[nAliases]) + 1;
  const size_t room = std::max<size_t>(nAddrs, 1);
  const size_t keyBytes = align8(key.size() + 1), addrBytes = align8(4 * room);
  const size_t lists = (room + 1 + nAliases + 1) * sizeof(char *);
  auto *block =
      static_cast<char *>(malloc(sizeof(hostent) + keyBytes + addrBytes + lists + aliasBytes));
  if (!block) return nullptr;
  char *name = block + sizeof(hostent);
  memcpy(name, key.data(), key.size());
  name[key.size()] = '\0';
  char *addrRoom = name + keyBytes;
  auto **addrList = reinterpret_cast<char **>(addrRoom + addrBytes);
  for (size_t i = 0; i < nAddrs; i++)
    addrList[i] = static_cast<char *>(memcpy(addrRoom + 4 * i, addrs[i], 4));
  for (size_t i = nAddrs; i <= room; i++) addrList[i] = nullptr;
  char **aliasList = addrList + room + 1;
  char *text = reinterpret_cast<char *>(aliasList + nAliases + 1);
  for (size_t i = 0; i < nAliases; i++) {
    const size_t n = strlen(aliases[i]) + 1;
    aliasList[i] = static_cast<char *>(memcpy(text, aliases[i], n));
    text += n;
  }
  aliasList[nAliases] = nullptr;
  auto *hp = reinterpret_cast<hostent *>(block);
  *hp = hostent{name, aliasList, AF_INET, 4, addrList};
  return hp;
}

void dropRecord(hostent *hp) {
  if (hp->h_name != recordKey(hp)) free(hp->h_name);
  free(hp);
}

// A name slot keeps its key's first bytes, so that a look-up of a key that fits reads no
// record, and whether the record's name is still its key, so that a caller asking for
// the official name of a name that is its key need not read the record either.
constexpr size_t SLOT_KEY = 16;
constexpr uint32_t RENAMED = 0x80000000u; // tag bit: h_name is not the key
// Two to a cache line, none across one.
struct alignas(32) NameSlot {
  uint32_t hash = 0;
  uint32_t tag = 0; // the key's length, with RENAMED
  hostent *rec = nullptr;
  uint64_t head[SLOT_KEY / 8]{}; // the key's first bytes, zero after its end
};
struct AddrSlot {
  uint32_t hash = 0;
  uint32_t tag = 0; // the address word
  hostent *rec = nullptr;
};

// Records by a 32-bit hash and a tag of their key: open addressing, probed linearly,
// erased by shifting the run back, so that a look-up reads one slot and then (at most)
// the record.
template <class Slot> class RecordIndex {
public:
  template <class Match> Slot *findSlot(uint32_t hash, Match match) {
    if (!count_) return nullptr;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (!s.rec) return nullptr;
      if (s.hash == hash && match(s)) return &s;
    }
  }
  void prefetch(uint32_t hash) const {
    if (count_) __builtin_prefetch(&slots_[hash & mask_]);
  }
  template <class Match> hostent *find(uint32_t hash, Match match) {
    const Slot *s = findSlot(hash, match);
    return s ? s->rec : nullptr;
  }
  // Enters a key that find does not know; throws std::bad_alloc.
  void insert(const Slot &s) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(slots_, mask_, s);
    count_++;
  }
  // Removes the key and returns its record, or null.
  template <class Match> hostent *erase(uint32_t hash, Match match) {
    if (!count_) return nullptr;
    size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].rec) return nullptr;
      if (slots_[i].hash == hash && match(slots_[i])) break;
    }
    hostent *rec = slots_[i].rec;
    // Moves back every later slot of the run that would not be found past the hole.
    for (size_t j = (i + 1) & mask_; slots_[j].rec; j = (j + 1) & mask_) {
      const size_t home = slots_[j].hash & mask_;
      const bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (reachable) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    count_--;
    return rec;
  }
  template <class F> void forEach(F f) const {
    for (const Slot &s : slots_)
      if (s.rec) f(s);
  }
  void clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    mask_ = 0;
  }

private:
  static void place(std::vector<Slot> &slots, size_t mask, const Slot &s) {
    size_t i = s.hash & mask;
    while (slots[i].rec) i = (i + 1) & mask;
    slots[i] = s;
  }
  void grow() {
    const size_t size = std::max<size_t>(64, slots_.size() * 2);
    std::vector<Slot> bigger(size);
    for (const Slot &s : slots_)
      if (s.rec) place(bigger, size - 1, s);
    slots_.swap(bigger);
    mask_ = size - 1;
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
};

// Keys are short host names: the readers' byte hash in line (vnHashByte_) is cheaper than
// the library's; its end folds the high half into the 32 bits an index slot keeps.
uint32_t nameHashEnd(uint64_t h) {
  return uint32_t(h ^ (h >> 32));
}

uint32_t nameHash(std::string_view s) {
  uint64_t h = vnHashStart_;
  for (const char c : s) h = vnHashByte_(h, c);
  return nameHashEnd(h);
}

uint32_t addrHash(uint32_t word) {
  const uint64_t h = word * 0x9E3779B97F4A7C15ull;
  return uint32_t(h >> 32);
}

uint32_t addrWord(const void *addr) {
  uint32_t word;
  memcpy(&word, addr, sizeof word);
  return word;
}

// The name table (each name's record, its key the record's own) and the address table.
// They live for the process (see ReleaseAtExit), so that the exit does not walk them.
RecordIndex<NameSlot> &names = *new RecordIndex<NameSlot>;
RecordIndex<AddrSlot> &addrs = *new RecordIndex<AddrSlot>;

// A key as a slot keeps its first bytes, made once for all the slots a probe compares.
struct SlotKey {
  std::string_view text;
  uint64_t head[SLOT_KEY / 8]{};
  explicit SlotKey(std::string_view key) : text(key) {
    memcpy(head, key.data(), std::min(key.size(), SLOT_KEY));
  }
  // bytes: the key's first bytes, zero after its end, gathered by the caller.
  SlotKey(std::string_view key, const char (&bytes)[SLOT_KEY]) : text(key) {
    memcpy(head, bytes, SLOT_KEY);
  }
  bool in(const NameSlot &s) const {
    if ((s.tag & ~RENAMED) != text.size() || s.head[0] != head[0] || s.head[1] != head[1])
      return false;
    return text.size() <= SLOT_KEY ||
           memcmp(recordKey(s.rec) + SLOT_KEY, text.data() + SLOT_KEY, text.size() - SLOT_KEY) == 0;
  }
};
static_assert(SLOT_KEY == sizeof(SlotKey::head));

NameSlot *findNameSlot(const SlotKey &k, uint32_t hash) {
  return names.findSlot(hash, [&k](const NameSlot &s) { return k.in(s); });
}

NameSlot *findNameSlot(std::string_view key, uint32_t hash) {
  return findNameSlot(SlotKey(key), hash);
}

hostent *findName(std::string_view key) {
  const NameSlot *s = findNameSlot(key, nameHash(key));
  return s ? s->rec : nullptr;
}

hostent *eraseName(std::string_view key) {
  const SlotKey k(key);
  return names.erase(nameHash(key), [&k](const NameSlot &s) { return k.in(s); });
}

void addName(hostent *hp) {
  const std::string_view key = recordKey(hp);
  NameSlot s{nameHash(key), uint32_t(key.size()), hp};
  memcpy(s.head, SlotKey(key).head, sizeof s.head);
  names.insert(s);
}

// Gives a record a name other than its key; throws std::bad_alloc.
void renameRecord(hostent *hp, const char *name) {
  char *copy = strdup(name);
  if (!copy) throw std::bad_alloc();
  if (hp->h_name != recordKey(hp)) free(hp->h_name);
  hp->h_name = copy;
  if (NameSlot *s = findNameSlot(recordKey(hp), nameHash(recordKey(hp))); s && s->rec == hp)
    s->tag |= RENAMED;
}

hostent *findAddr(uint32_t word) {
  return addrs.find(addrHash(word), [word](const AddrSlot &s) { return s.tag == word; });
}

hostent *eraseAddr(uint32_t word) {
  return addrs.erase(addrHash(word), [word](const AddrSlot &s) { return s.tag == word; });
}

// The record entered for the address: hp unless another one was there first; throws
// std::bad_alloc.
hostent *enterAddr(uint32_t word, hostent *hp) {
  if (hostent *known = findAddr(word)) return known;
  addrs.insert({addrHash(word), word, hp});
  return hp;
}

std::unordered_map<std::string, time_t> negativeCache;
hostent *byNameSynthetic = nullptr;
hostent *byAddrSynthetic = nullptr;
char localHostName[HOST_NAME_BUF];

std::vector<char *> askedHosts;

// The records live for the process; sanitizer builds release them at exit, so that the
// leak checks stay meaningful. Defined after the tables, so it runs before they are
// destroyed.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    if (!VN_RELEASE_AT_EXIT) return;
    vnResetHostCache_();
    for (char *h : askedHosts) free(h);
    askedHosts.clear();
    freeHostEnt(byNameSynthetic);
    freeHostEnt(byAddrSynthetic);
    byNameSynthetic = byAddrSynthetic = nullptr;
  }
} releaseAtExit;

void cutAtDot(char *name) {
  if (char *dot = strchr(name, '.')) *dot = '\0';
}

// An answer is usable only as an IPv4 record with at least a name.
bool usableIPv4(const hostent *hp) {
  return hp && hp->h_name && hp->h_addrtype == AF_INET && hp->h_length == 4 && hp->h_addr_list;
}

void setName(hostent *hp, const char *name) {
  snprintf(hp->h_name, HOST_NAME_BUF, "%s", name);
}

void setAddr(hostent *hp, const unsigned char bytes[4]) {
  memcpy(hp->h_addr_list[0], bytes, 4);
}

bool referenced(const hostent *hp) {
  bool found = false;
  const auto test = [hp, &found](const auto &s) { found = found || s.rec == hp; };
  names.forEach(test);
  addrs.forEach(test);
  return found;
}

// In the order of the names, so that the dump is stable.
void logHostTable(const char *fname) {
  std::vector<std::pair<std::string_view, const hostent *>> byKey;
  names.forEach([&byKey](const NameSlot &s) { byKey.emplace_back(recordKey(s.rec), s.rec); });
  std::sort(byKey.begin(), byKey.end());
  for (const auto &[key, hp] : byKey) {
    const unsigned char *a = hp->h_addr_list && hp->h_addr_list[0]
                                 ? reinterpret_cast<unsigned char *>(hp->h_addr_list[0])
                                 : reinterpret_cast<const unsigned char *>("\0\0\0\0");
    vnSysLog(LOG_WARNING, "%s: %s %s: %d.%d.%d.%d", fname, hp->h_name, assemAliases(hp->h_aliases),
             a[0], a[1], a[2], a[3]);
  }
}

// Reads 0..255 as decimal digits at *p, moving past them.
bool readOctet(const char *&p, unsigned &value) {
  if (*p < '0' || *p > '9') return false;
  value = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (++digits > 3 || value > 255) return false;
  }
  return true;
}

bool readDotted(const char *&p, unsigned octets[4]) {
  for (int i = 0; i < 4; i++) {
    if (i && *p++ != '.') return false;
    if (!readOctet(p, octets[i])) return false;
  }
  return true;
}

// The address of a hosts-file line as inet_addr reads it. The usual form, four decimals
// without leading zeros (which inet_addr reads as octal), is read here; inet_addr takes
// every other.
in_addr_t hostsFileAddr(const char *text) {
  unsigned o[4];
  const char *p = text;
  bool plain = readDotted(p, o) && !*p;
  for (const char *q = text; plain && *q; q++)
    plain = !(*q == '0' && (q == text || q[-1] == '.') && q[1] >= '0' && q[1] <= '9');
  if (!plain) return inet_addr(text);
  const unsigned char bytes[4] = {(unsigned char)o[0], (unsigned char)o[1], (unsigned char)o[2],
                                  (unsigned char)o[3]};
  in_addr_t addr;
  memcpy(&addr, bytes, sizeof addr);
  return addr;
}

// Adds one line of the hosts file: address, official name (its domain cut off), aliases.
void addHostsLine(char *line) {
  char *fields[2 + MAX_HOSTS_FILE_ALIASES + 1];
  size_t n = 0;
  char *save = nullptr;
  for (char *f = strtok_r(line, " \t\r\n", &save); f && n < 2 + MAX_HOSTS_FILE_ALIASES;
       f = strtok_r(nullptr, " \t\r\n", &save))
    fields[n++] = f;
  if (n < 2) return;
  if (strcmp(fields[0], "127.0.0.1") == 0 || strcmp(fields[0], "::1") == 0) return;
  char *name = fields[1];
  cutAtDot(name);
  if (!*name || strcmp(name, "localhost") == 0) return;
  in_addr_t addr = hostsFileAddr(fields[0]);
  char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  fields[n] = nullptr; // the aliases end
  addHost2Tab(name, addrs, fields + 2);
}

void mkHostTab() {
  if (tablesMade) return;
  tablesMade = true;
  initenv_(nullptr, nullptr);
  const char *confdir = genParams_[VN_CONFDIR].paramValue;
  if (genParams_[NO_HOSTS_FILE].paramValue || !confdir) return;
  std::string path = std::string(confdir) + "/hosts";
  FILE *fp = fopenRegular_(path.c_str());
  if (!fp) return;
  readHostsFile_(fp);
  fclose(fp);
  if (logclass & LC_COMM) logHostTable(__func__);
}

void purgeNegativeCache(time_t now) {
  std::erase_if(negativeCache, [now](const auto &e) { return now - e.second >= NEGATIVE_TTL; });
}

hostent *synthetic(hostent *&slot) {
  if (!slot) slot = initHostEnt();
  return slot;
}

// Caches an answer under its short name and returns the cached record; the answer
// itself when memory runs out.
hostent *remember(hostent *hp) {
  cutAtDot(hp->h_name);
  hostent *cached = addHost2Tab(hp->h_name, hp->h_addr_list, hp->h_aliases);
  return cached ? cached : hp;
}

hostent *lookupIpName(const char *key) {
  hostent *hp = synthetic(byNameSynthetic);
  if (!hp) return nullptr;
  int n[4] = {0, 0, 0, 0};
  sscanf(key + 3, "%d-%d-%d-%d", &n[0], &n[1], &n[2], &n[3]);
  const unsigned char bytes[4] = {(unsigned char)(n[0] & 0xff), (unsigned char)(n[1] & 0xff),
                                  (unsigned char)(n[2] & 0xff), (unsigned char)(n[3] & 0xff)};
  setName(hp, key);
  setAddr(hp, bytes);
  return remember(hp);
}

bool isLocalHostName(const char *key, bool &failed) {
  char own[HOST_NAME_BUF + 1] = "";
  failed = false;
  if (!resolver.hostName || resolver.hostName(own, HOST_NAME_BUF) < 0) {
    failed = true;
    return false;
  }
  own[HOST_NAME_BUF] = '\0';
  cutAtDot(own);
  return strcmp(own, key) == 0;
}

// *official (when given) is set to name when the record's name is name's text, so that
// the caller need not read the record for it.
hostent *lookupName(const char *name, const char **official = nullptr) {
  if (!name) return nullptr;
  // One pass over the short name for its length, hash and first bytes, as the table is
  // keyed.
  uint64_t h = vnHashStart_;
  char head[SLOT_KEY] = {};
  size_t keyLen = 0;
  for (; name[keyLen] && name[keyLen] != '.'; keyLen++) {
    h = vnHashByte_(h, name[keyLen]);
    if (keyLen < SLOT_KEY) head[keyLen] = name[keyLen];
  }
  const size_t len = name[keyLen] ? keyLen + strlen(name + keyLen) : keyLen;
  if (!len || len >= HOST_NAME_BUF || (len == 7 && memcmp(name, "default", 7) == 0)) return nullptr;
  mkHostTab();
  if (const NameSlot *s = findNameSlot(SlotKey({name, keyLen}, head), nameHashEnd(h))) {
    if (official && !(s->tag & RENAMED) && len == keyLen) *official = name;
    return s->rec;
  }
  char key[HOST_NAME_BUF];
  memcpy(key, name, keyLen);
  key[keyLen] = '\0';
  if (strncmp(key, "ip-", 3) == 0) return lookupIpName(key);

  const time_t now = vnTime_();
  purgeNegativeCache(now);
  if (negativeCache.count(key)) return nullptr;
  hostent *hp = resolver.byName ? resolver.byName(key) : nullptr;
  if (usableIPv4(hp)) return remember(hp);
  bool failed;
  if (isLocalHostName(key, failed) || failed) return nullptr;
  if (!iammaster && lsResolver.byName) {
    hp = lsResolver.byName(key);
    if (usableIPv4(hp)) return remember(hp);
  }
  try {
    negativeCache[key] = now;
  } catch (const std::bad_alloc &) {
  }
  return nullptr;
}

} // namespace

void readHostsFile_(FILE *fp) {
  try {
    while (char *line = nextline_(fp)) addHostsLine(line);
  } catch (const std::bad_alloc &) {
  }
}

hostent *Gethostbyname_(const char *name) {
  hostent *hp = nullptr;
  try {
    hp = lookupName(name);
  } catch (const std::bad_alloc &) {
  }
  if (!hp) vnerrno = VNE_BAD_HOST;
  return hp;
}

const char *officialHostName_(const char *name) {
  const char *official = nullptr;
  hostent *hp = nullptr;
  try {
    hp = lookupName(name, &official);
  } catch (const std::bad_alloc &) {
  }
  if (!hp) {
    vnerrno = VNE_BAD_HOST;
    return nullptr;
  }
  return official ? official : hp->h_name;
}

void prefetchHostName_(uint64_t bytes) {
  if (tablesMade) names.prefetch(nameHashEnd(bytes));
}

hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  memcpy(bytes, addr, std::min<size_t>(len, sizeof bytes));
  try {
    mkHostTab();
    if (hostent *known = findAddr(addrWord(bytes))) return known;
    hostent *hp = resolver.byAddr ? resolver.byAddr(bytes, sizeof bytes, type) : nullptr;
    if (!usableIPv4(hp) && !iammaster && lsResolver.byAddr) {
      in_addr in;
      memcpy(&in, bytes, sizeof in);
      hp = lsResolver.byAddr(&in);
    }
    if (usableIPv4(hp)) return remember(hp);
  } catch (const std::bad_alloc &) {
  }
  // Unresolvable addresses are named after their numbers and never cached negatively.
  hostent *hp = synthetic(byAddrSynthetic);
  if (!hp) {
    static hostent empty{};
    return &empty;
  }
  char name[HOST_NAME_BUF];
  snprintf(name, sizeof name, "ip-%d-%d-%d-%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  setName(hp, name);
  setAddr(hp, bytes);
  try {
    return remember(hp);
  } catch (const std::bad_alloc &) {
    return hp;
  }
}

char *vnGetHostName() {
  if (localHostName[0]) return localHostName;
  char own[HOST_NAME_BUF + 1] = "";
  if (resolver.hostName && resolver.hostName(own, HOST_NAME_BUF) == 0) {
    own[HOST_NAME_BUF] = '\0';
    if (hostent *hp = Gethostbyname_(own)) {
      snprintf(localHostName, sizeof localHostName, "%s", hp->h_name);
      return localHostName;
    }
  }
  localHostName[0] = '\0';
  vnerrno = VNE_BAD_HOST;
  return nullptr;
}

void vnDnsSetMaster(int flag) {
  iammaster = flag != 0;
}

// The letters are compared as strncasecmp compares them, through the locale's table, up to
// the end of the shorter name.
int equalHost_(const char *host1, const char *host2) {
  const int32_t *lower = *__ctype_tolower_loc();
  size_t n = 0;
  for (;; n++) {
    const unsigned char a = static_cast<unsigned char>(host1[n]);
    const unsigned char b = static_cast<unsigned char>(host2[n]);
    if (!a || !b) break;
    if (a != b && lower[a] != lower[b]) return 0;
  }
  return (host1[n] == '\0' || host1[n] == '.') && (host2[n] == '\0' || host2[n] == '.');
}

void stripDomain(char *name) {
  if (name) cutAtDot(name);
}

char *sockAdd2Str_(const sockaddr_in *from) {
  static char text[INET_ADDRSTRLEN + 8];
  char addr[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &from->sin_addr, addr, sizeof addr);
  snprintf(text, sizeof text, "%s:%hu", addr, ntohs(from->sin_port));
  return text;
}

hostent *initHostEnt() {
  auto *hp = static_cast<hostent *>(calloc(1, sizeof(hostent)));
  if (!hp) return nullptr;
  hp->h_name = static_cast<char *>(calloc(HOST_NAME_BUF, 1));
  hp->h_aliases = static_cast<char **>(calloc(1, sizeof(char *)));
  hp->h_addrtype = AF_INET;
  hp->h_length = 4;
  hp->h_addr_list = static_cast<char **>(calloc(2, sizeof(char *)));
  if (hp->h_addr_list) hp->h_addr_list[0] = static_cast<char *>(calloc(4, 1));
  if (!hp->h_name || !hp->h_aliases || !hp->h_addr_list || !hp->h_addr_list[0]) {
    freeHostEnt(hp);
    return nullptr;
  }
  return hp;
}

void freeHostEnt(hostent *hp) {
  if (!hp) return;
  free(hp->h_name);
  if (hp->h_aliases)
    for (char **a = hp->h_aliases; *a; a++) free(*a);
  free(hp->h_aliases);
  if (hp->h_addr_list)
    for (char **a = hp->h_addr_list; *a; a++) free(*a);
  free(hp->h_addr_list);
  free(hp);
}

hostent *addHost2Tab(const char *name, char **addrs, char **aliases) {
  if (!name) return nullptr;
  if (hostent *known = findName(name)) return known;
  hostent *hp = makeRecord(name, addrs, aliases);
  if (!hp) return nullptr;
  try {
    addName(hp);
  } catch (const std::bad_alloc &) {
    dropRecord(hp);
    return nullptr;
  }
  try {
    for (char **a = hp->h_addr_list; *a; a++) enterAddr(addrWord(*a), hp);
  } catch (const std::bad_alloc &) {
  }
  return hp;
}

int Sethostnameaddr_(const char *name, const in_addr *addr) {
  try {
    char key[HOST_NAME_BUF];
    snprintf(key, sizeof key, "%s", name);
    cutAtDot(key);
    hostent *hp = findName(key);
    if (!hp) {
      char *list[] = {const_cast<char *>(reinterpret_cast<const char *>(addr)), nullptr};
      if (!(hp = makeRecord(key, list, nullptr))) throw std::bad_alloc();
      try {
        addName(hp);
      } catch (...) {
        dropRecord(hp);
        throw;
      }
    } else if (!hp->h_addr_list[0]) {
      hp->h_addr_list[0] = firstAddrRoom(hp);
    }
    memcpy(hp->h_addr_list[0], addr, 4);
    if (hostent *entered = enterAddr(addrWord(addr), hp); entered != hp) renameRecord(entered, key);
    return 0;
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

void Rmhostnameaddr_(const char *name) {
  hostent *byName = eraseName(name);
  if (!byName) return;
  hostent *byAddr = nullptr;
  if (byName->h_addr_list[0]) byAddr = eraseAddr(addrWord(byName->h_addr_list[0]));
  if (!referenced(byName)) dropRecord(byName);
  if (byAddr && byAddr != byName && !referenced(byAddr)) dropRecord(byAddr);
}

namespace {

void releaseAskedHosts() {
  for (char *h : askedHosts) free(h);
  askedHosts.clear();
  askedHosts.shrink_to_fit();
}

} // namespace

int getAskedHosts_(const char *text, char ***list, int *count, int *badIdx, int check) {
  releaseAskedHosts();
  *list = nullptr;
  *count = 0;
  *badIdx = 0;
  bool bad = false;
  try {
    askedHosts.reserve(64);
    const char *p = text ? text : "";
    for (int pos = 0;; pos++) {
      p += strspn(p, " \t\n");
      if (!*p) break;
      const size_t len = strcspn(p, " \t\n");
      char word[HOST_NAME_BUF];
      snprintf(word, sizeof word, "%.*s", (int)std::min(len, HOST_NAME_BUF - 1), p);
      p += len;
      if (check) {
        const bool cluster = lsResolver.clusterNameCmp && lsResolver.clusterNameCmp(word);
        if (!cluster && !Gethostbyname_(word) && !bad) {
          bad = true;
          *badIdx = pos;
        }
      }
      if (askedHosts.size() == askedHosts.capacity()) askedHosts.reserve(askedHosts.size() * 2);
      char *copy = strdup(word);
      if (!copy) throw std::bad_alloc();
      askedHosts.push_back(copy);
    }
  } catch (const std::bad_alloc &) {
    releaseAskedHosts();
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  *list = askedHosts.data();
  *count = (int)askedHosts.size();
  if (bad) {
    vnerrno = VNE_BAD_HOST;
    return -1;
  }
  return 0;
}

unsigned int str2addr(const char *text) {
  unsigned o[4];
  const char *p = text;
  if (!p || !readDotted(p, o) || *p || o[0] == 0) return 0;
  return o[0] + o[1] * 256u + o[2] * 65536u + o[3] * 16777216u;
}

char *addr2str(unsigned int word) {
  static char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff,
           word >> 24);
  return text;
}

int is_in_cidr(unsigned int word, char **list, int count) {
  if (!list) return 0;
  // The first octet is the lowest byte of the word; comparing from its high bit means
  // comparing in network order.
  const uint32_t addr =
      (word & 0xff) << 24 | ((word >> 8) & 0xff) << 16 | ((word >> 16) & 0xff) << 8 | (word >> 24);
  for (int i = 0; i < count; i++) {
    const char *p = list[i];
    unsigned o[4];
    if (!p || !readDotted(p, o) || *p++ != '/' || *p < '0' || *p > '9') continue;
    unsigned long bits = strtoul(p, nullptr, 10);
    // A prefix longer than an address names no network: the entry matches nothing.
    if (bits > 32) continue;
    const uint32_t net = o[0] << 24 | o[1] << 16 | o[2] << 8 | o[3];
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    if ((addr & mask) == (net & mask)) return 1;
  }
  return 0;
}

char *myhostip() {
  const char *name = vnGetHostName();
  hostent *hp = name ? Gethostbyname_(name) : nullptr;
  if (!hp || !hp->h_addr_list || !hp->h_addr_list[0]) return nullptr;
  unsigned int word;
  memcpy(&word, hp->h_addr_list[0], sizeof word);
  return addr2str(word);
}

char *assemAliases(char **aliases) {
  static char text[4096];
  size_t len = 0;
  text[0] = '\0';
  for (char **a = aliases; a && *a; a++) {
    const size_t n = strlen(*a);
    if (len + n + 2 > sizeof text) break;
    memcpy(text + len, *a, n);
    len += n;
    text[len++] = ' ';
    text[len] = '\0';
  }
  return text;
}

void vnSetResolver_(const vnResolverOps_ *ops) {
  resolver.byName = ops && ops->byName ? ops->byName : systemByName;
  resolver.byAddr = ops && ops->byAddr ? ops->byAddr : systemByAddr;
  resolver.hostName = ops && ops->hostName ? ops->hostName : systemHostName;
}

void vnSetLsResolver_(const vnLsResolverOps_ *ops) {
  lsResolver = ops ? *ops : vnLsResolverOps_{nullptr, nullptr, nullptr};
}

void vnResetHostCache_() {
  std::vector<hostent *> records;
  const auto take = [&records](const auto &s) { records.push_back(s.rec); };
  names.forEach(take);
  addrs.forEach(take);
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  for (hostent *hp : records) dropRecord(hp);
  names.clear();
  addrs.clear();
  negativeCache.clear();
  tablesMade = false;
  localHostName[0] = '\0';
}
