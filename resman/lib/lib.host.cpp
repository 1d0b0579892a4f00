// Host name resolution: the name and address caches, the site hosts file, the negative
// cache of unresolvable names, and the small host-name and IPv4 text helpers.
#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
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
// Ordered, so that the table dump of the communication log class is stable; looked up
// by C strings without a copy. They live for the process (see ReleaseAtExit), so that
// the exit does not walk them.
using HostTab = std::map<std::string, hostent *, std::less<>>;
HostTab &nameTab = *new HostTab;
HostTab &addrTab = *new HostTab;
// The by-name look-ups of the readers go through a hash index of views of nameTab's keys
// (map nodes never move); nameTab changes only through the helpers below, which keep it.
// Keys are short host names: a byte hash inline is cheaper than the library's.
struct ShortNameHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }
};
using NameIndex = std::unordered_map<std::string_view, hostent *, ShortNameHash>;
NameIndex &nameIndex = *new NameIndex;

hostent *findName(std::string_view key) {
  auto it = nameIndex.find(key);
  return it == nameIndex.end() ? nullptr : it->second;
}

void addName(HostTab::iterator at, std::string_view key, hostent *hp) {
  auto it = nameTab.emplace_hint(at, key, hp);
  try {
    nameIndex.emplace(it->first, hp);
  } catch (...) {
    nameTab.erase(it);
    throw;
  }
}

void eraseName(HostTab::iterator it) {
  nameIndex.erase(it->first);
  nameTab.erase(it);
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

std::string addrKey(const void *addr) {
  uint32_t word;
  memcpy(&word, addr, sizeof word);
  return std::to_string(word);
}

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
  for (const auto &[key, rec] : nameTab)
    if (rec == hp) return true;
  for (const auto &[key, rec] : addrTab)
    if (rec == hp) return true;
  return false;
}

void logHostTable(const char *fname) {
  for (const auto &[key, hp] : nameTab) {
    const unsigned char *a = hp->h_addr_list && hp->h_addr_list[0]
                                 ? reinterpret_cast<unsigned char *>(hp->h_addr_list[0])
                                 : reinterpret_cast<const unsigned char *>("\0\0\0\0");
    vnSysLog(LOG_WARNING, "%s: %s %s: %d.%d.%d.%d", fname, hp->h_name, assemAliases(hp->h_aliases),
             a[0], a[1], a[2], a[3]);
  }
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
  in_addr_t addr = inet_addr(fields[0]);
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

hostent *lookupName(const char *name) {
  const size_t len = name ? strlen(name) : 0;
  if (!len || len >= HOST_NAME_BUF || strcmp(name, "default") == 0) return nullptr;
  const char *dot = static_cast<const char *>(memchr(name, '.', len));
  const size_t keyLen = dot ? size_t(dot - name) : len;
  mkHostTab();
  if (hostent *hp = findName({name, keyLen})) return hp;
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

hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  memcpy(bytes, addr, std::min<size_t>(len, sizeof bytes));
  try {
    mkHostTab();
    if (auto it = addrTab.find(addrKey(bytes)); it != addrTab.end()) return it->second;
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

namespace {

// A record holding copies of the name, aliases and 4-byte addresses.
hostent *copyHostEnt(const char *name, char **addrs, char **aliases) {
  auto *hp = static_cast<hostent *>(calloc(1, sizeof(hostent)));
  if (!hp) return nullptr;
  hp->h_addrtype = AF_INET;
  hp->h_length = 4;
  size_t nAliases = 0, nAddrs = 0;
  while (aliases && aliases[nAliases]) nAliases++;
  while (addrs && addrs[nAddrs]) nAddrs++;
  hp->h_name = strdup(name);
  hp->h_aliases = static_cast<char **>(calloc(nAliases + 1, sizeof(char *)));
  hp->h_addr_list = static_cast<char **>(calloc(nAddrs + 1, sizeof(char *)));
  bool ok = hp->h_name && hp->h_aliases && hp->h_addr_list;
  for (size_t i = 0; ok && i < nAliases; i++) ok = (hp->h_aliases[i] = strdup(aliases[i]));
  for (size_t i = 0; ok && i < nAddrs; i++) {
    ok = (hp->h_addr_list[i] = static_cast<char *>(malloc(4)));
    if (ok) memcpy(hp->h_addr_list[i], addrs[i], 4);
  }
  if (!ok) {
    freeHostEnt(hp);
    return nullptr;
  }
  return hp;
}

} // namespace

hostent *addHost2Tab(const char *name, char **addrs, char **aliases) {
  if (!name) return nullptr;
  auto at = nameTab.lower_bound(name);
  if (at != nameTab.end() && at->first == name) return at->second;
  hostent *hp = copyHostEnt(name, addrs, aliases);
  if (!hp) return nullptr;
  try {
    addName(at, name, hp);
  } catch (const std::bad_alloc &) {
    freeHostEnt(hp);
    return nullptr;
  }
  try {
    for (char **a = hp->h_addr_list; *a; a++) addrTab.emplace(addrKey(*a), hp);
  } catch (const std::bad_alloc &) {
  }
  return hp;
}

int Sethostnameaddr_(const char *name, const in_addr *addr) {
  try {
    char key[HOST_NAME_BUF];
    snprintf(key, sizeof key, "%s", name);
    cutAtDot(key);
    hostent *hp;
    if (auto it = nameTab.find(key); it != nameTab.end()) {
      hp = it->second;
      if (!hp->h_addr_list[0]) {
        char **list = static_cast<char **>(realloc(hp->h_addr_list, 2 * sizeof(char *)));
        if (!list) throw std::bad_alloc();
        hp->h_addr_list = list;
        list[1] = nullptr;
        if (!(list[0] = static_cast<char *>(calloc(4, 1)))) throw std::bad_alloc();
      }
    } else {
      if (!(hp = initHostEnt())) throw std::bad_alloc();
      setName(hp, key);
      try {
        addName(nameTab.lower_bound(key), key, hp);
      } catch (...) {
        freeHostEnt(hp);
        throw;
      }
    }
    memcpy(hp->h_addr_list[0], addr, 4);
    auto [it, added] = addrTab.emplace(addrKey(addr), hp);
    if (!added && it->second != hp) {
      char *copy = strdup(key);
      if (!copy) throw std::bad_alloc();
      free(it->second->h_name);
      it->second->h_name = copy;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
}

void Rmhostnameaddr_(const char *name) {
  auto it = nameTab.find(name);
  if (it == nameTab.end()) return;
  hostent *byName = it->second, *byAddr = nullptr;
  eraseName(it);
  if (byName->h_addr_list && byName->h_addr_list[0]) {
    if (auto a = addrTab.find(addrKey(byName->h_addr_list[0])); a != addrTab.end()) {
      byAddr = a->second;
      addrTab.erase(a);
    }
  }
  if (!referenced(byName)) freeHostEnt(byName);
  if (byAddr && byAddr != byName && !referenced(byAddr)) freeHostEnt(byAddr);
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

namespace {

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

} // namespace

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
  for (auto &[key, hp] : nameTab) records.push_back(hp);
  for (auto &[key, hp] : addrTab) records.push_back(hp);
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  for (hostent *hp : records) freeHostEnt(hp);
  nameIndex.clear();
  nameTab.clear();
  addrTab.clear();
  negativeCache.clear();
  tablesMade = false;
  localHostName[0] = '\0';
}
