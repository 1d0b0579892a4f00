// Cluster and host information from the load information daemons: cluster name and
// master, cluster records with administrators, host records, models, the resource table,
// shared resources and file systems, and the daemon's name look-ups for the resolver.
#include "lib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int CLUSTER_NAME_LEN = VN_LS_NAME_LEN;
constexpr int HOST_NAME_LEN = VN_LS_HOSTNAME_LEN;
constexpr int RESREQ_LEN = VN_LS_RESREQ_LEN;
constexpr int TYPE_NAME_LEN = VN_LS_NAME_LEN;
constexpr int MAX_RESOURCE_NAME = 1022;
constexpr int MAX_DNS_NAME = VN_LS_HOSTNAME_LEN - 1;
constexpr int UNKNOWN_INDEX = VN_LS_UNKNOWN_INDEX;
constexpr int HOSTENT_NAME_BUF = 128; // the name buffer of initHostEnt's records

// Copies into a fixed array, or points a pointer field at the text.
template <size_t N> void setText(char (&dst)[N], const char *src) {
  if (!src) src = "";
  const size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}
inline void setText(char *&dst, const char *src) {
  dst = const_cast<char *>(src);
}

char clusterName[CLUSTER_NAME_LEN];
bool clusterNameKnown = false;
char masterName[HOST_NAME_LEN];
char masterName2[HOST_NAME_LEN];

std::vector<clusterInfo> clusters;
char hostTypeBuf[TYPE_NAME_LEN];
char hostModelBuf[TYPE_NAME_LEN];
float hostFactor;
float modelFactor;

vnInfo infoRec;
char **idxNames = nullptr;

resourceInfoReq sharedReq;
resourceInfoReply sharedReply;
bool sharedReplyHeld = false;

sharedFSInfo *sharedFS = nullptr;

hostent *byNameRec = nullptr;
hostent *byAddrRec = nullptr;

clusterInfoReply clusterReply;

// The name tables a result points into. The decoder's tables go with its next decode,
// which the other query makes too; each result keeps a copy of its own instead, so
// its names live exactly as long as the result.
struct NameTables {
  std::deque<std::string> text; // grows without moving the names already kept
  std::vector<char *> resName;
  shortVnInfo view{};

  // Copies src; false (and empty) when memory runs out.
  bool keep(const shortVnInfo &src) {
    clear();
    try {
      const int nTypes = std::clamp(src.nTypes, 0, VN_LS_MAX_TYPES);
      const int nModels = std::clamp(src.nModels, 0, VN_LS_MAX_TYPES);
      const int nRes = src.resName ? std::max(src.nRes, 0) : 0;
      resName.reserve(size_t(nRes));
      auto add = [this](const char *name) {
        text.emplace_back(name ? name : "");
        return text.back().data();
      };
      for (int i = 0; i < nRes; i++) resName.push_back(add(src.resName[i]));
      for (int i = 0; i < nTypes; i++) view.hostTypes[i] = add(src.hostTypes[i]);
      for (int i = 0; i < nModels; i++) {
        view.hostModels[i] = add(src.hostModels[i]);
        view.cpuFactors[i] = src.cpuFactors[i];
      }
      view.nRes = nRes;
      view.resName = resName.data();
      view.nTypes = nTypes;
      view.nModels = nModels;
    } catch (const std::bad_alloc &) {
      clear();
      return false;
    }
    return true;
  }
  void clear() {
    text.clear();
    resName.clear();
    view = shortVnInfo{};
  }
};
NameTables clusterNames;

// A host query's result: its entries, its own copy of the reply's name tables and the
// storage its entries point into: their name lists and, for a result built while the
// reply was read, every array of its rows.
struct HostResult {
  // Not zeroed when made: expandRow writes every field of an entry. Kept for the next
  // result, as the arena is.
  std::unique_ptr<hostInfo[]> hosts;
  size_t count = 0, room = 0;
  NameTables names;
  HostArena_ arena;
  // The entries took their GPU arrays and layouts over from a reply's rows (expandSHinfo):
  // those go back one by one.
  bool tookRows = false;

  void release() {
    if (tookRows)
      for (size_t i = 0; i < count; i++) {
        hostPieceFree_(hosts[i].gpuInfo.gpus);
        freeNumaInfo(&hosts[i].numa);
      }
    tookRows = false;
    count = 0;
    names.clear();
    arena.reset();
  }
};
// The result handed out and the one being built: a reply that fails leaves the result
// handed out before as it was.
HostResult hostResults[2];
int shownResult = 0;
HostResult &nextHosts() {
  return hostResults[1 - shownResult];
}
// The result built becomes the one handed out; the one before goes.
hostInfo *showNextHosts() {
  hostResults[shownResult].release();
  shownResult = 1 - shownResult;
  return hostResults[shownResult].hosts.get();
}

bool trace() {
  return logclass & LC_TRACE;
}

void releaseAll();

// Library-owned results live for the process; released at exit only where
// VN_RELEASE_AT_EXIT says so. Defined after the storage, so it runs before that is
// destroyed.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    if (VN_RELEASE_AT_EXIT) releaseAll();
  }
} releaseAtExit;

void freeNames(char **&list) {
  free(list);
  list = nullptr;
}

void releaseClusters() {
  for (auto &c : clusters) {
    freeNames(c.resources);
    freeNames(c.hostModels);
    freeNames(c.hostTypes);
    if (c.nAdmins > 0) {
      for (int i = 0; i < c.nAdmins; i++) free(c.admins[i]);
      free(c.admins);
      free(c.adminIds);
    }
    c.admins = nullptr;
    c.adminIds = nullptr;
  }
  clusters.clear();
  clusterNames.clear();
}

void releaseHosts() {
  for (HostResult &r : hostResults) r.release();
}

// The names of the set bits among the first count of a bit map, in the result's storage;
// null when none is set. -1 when memory ran out.
int nameList(char ***list, HostArena_ &arena, const int *words, int count, char **names) {
  *list = nullptr;
  auto wordBits = [words, count](int w) {
    const unsigned bits = unsigned(words[w]);
    return count - 32 * w >= 32 ? bits : bits & ((1u << (count - 32 * w)) - 1);
  };
  int n = 0; // a host names few resources: a loop per set bit beats a population count call
  for (int w = 0; 32 * w < count; w++)
    for (unsigned bits = wordBits(w); bits; bits &= bits - 1) n++;
  if (n == 0) return 0;
  auto **out = static_cast<char **>(arena.take(size_t(n) * sizeof(char *)));
  if (!out) return -1;
  int k = 0;
  for (int w = 0; 32 * w < count; w++)
    for (unsigned bits = wordBits(w); bits; bits &= bits - 1)
      out[k++] = names[32 * w + __builtin_ctz(bits)];
  *list = out;
  return n;
}

// The dotted text of an address held in network order.
void dottedAddress(char (&out)[64], uint32_t addr) {
  // Each byte's digits, made once: a result writes one address per host.
  struct Digits {
    char text[256][4];
    unsigned char len[256];
    Digits() {
      for (int v = 0; v < 256; v++) len[v] = uint8_t(snprintf(text[v], sizeof text[v], "%d", v));
    }
  };
  static const Digits digits;
  const auto *b = reinterpret_cast<const unsigned char *>(&addr);
  char *p = out;
  for (int i = 0; i < 4; i++) {
    if (i) *p++ = '.';
    memcpy(p, digits.text[b[i]], 4);
    p += digits.len[b[i]];
  }
  *p = '\0';
}

// Hands the row's GPU array over to the entry, which then outlives the reply. Its MIG
// counts are within the record's bounds: the decoder refuses any other.
void takeGpus(gpu_info &to, gpu_info &from) {
  to.sharedUt = from.sharedUt;
  to.sharedMut = from.sharedMut;
  if (from.nGpus >= 1 && from.gpus) {
    to.gpus = from.gpus;
    to.nGpus = from.nGpus;
  } else {
    hostPieceFree_(from.gpus);
  }
  from.gpus = nullptr;
  from.nGpus = 0;
}

// The reply's name of index i of a table of count names, or null when it has none.
const char *nameAt(char *const *names, int count, int i) {
  return i >= 0 && i < count && names ? names[i] : nullptr;
}

// Frees what the shared resource request holds of its own.
void releaseSharedRequest() {
  free(sharedReq.resourceNames);
  sharedReq.resourceNames = nullptr;
  free(sharedReq.hostName);
  sharedReq.hostName = nullptr;
  sharedReq.numResourceNames = 0;
}

bool_t xdrFloat(XDR *xdrs, float *f, VNHeader *) {
  return xdr_float(xdrs, f);
}

void releaseAll() {
  releaseClusters();
  releaseHosts();
  free(idxNames);
  idxNames = nullptr;
  if (sharedReplyHeld) xdr_vnfree(xdr_resourceInfoReply, &sharedReply, nullptr);
  sharedReplyHeld = false;
  releaseSharedRequest();
  freeHostEnt(byNameRec);
  freeHostEnt(byAddrRec);
  byNameRec = byAddrRec = nullptr;
}

} // namespace

// ---- expansion of bit maps and replies ----

int expandList1_(char ***list, int count, int *words, char **names) {
  if (count <= 0) return 0;
  char **out = static_cast<char **>(calloc(size_t(count), sizeof(char *)));
  if (!out) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int n = 0;
  for (int i = 0; i < count; i++)
    if (words && (unsigned(words[i / 32]) >> (i % 32)) & 1u) out[n++] = names[i];
  if (n == 0) {
    free(out);
    out = nullptr;
  }
  *list = out;
  return n;
}

int expandList_(char ***list, int mask, char **names) {
  int n = 0;
  for (int i = 0; i < 32; i++)
    if ((unsigned(mask) >> i) & 1u) n++;
  if (n == 0) {
    *list = nullptr;
    return 0;
  }
  char **out = static_cast<char **>(calloc(size_t(n), sizeof(char *)));
  if (!out) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int k = 0;
  for (int i = 0; i < 32; i++)
    if ((unsigned(mask) >> i) & 1u) out[k++] = names[i];
  *list = out;
  return n;
}

int copyAdmins_(clusterInfo *entry, shortCInfo *row) {
  entry->nAdmins = 0;
  entry->admins = nullptr;
  entry->adminIds = nullptr;
  if (row->nAdmins <= 0) return 0;
  entry->adminIds = static_cast<int *>(calloc(size_t(row->nAdmins), sizeof(int)));
  entry->admins = static_cast<char **>(calloc(size_t(row->nAdmins), sizeof(char *)));
  if (!entry->adminIds || !entry->admins) {
    free(entry->adminIds);
    free(entry->admins);
    entry->adminIds = nullptr;
    entry->admins = nullptr;
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  entry->nAdmins = row->nAdmins;
  for (int i = 0; i < row->nAdmins; i++) {
    entry->adminIds[i] = row->adminIds[i];
    if (!(entry->admins[i] = putstr_(row->admins[i]))) {
      vnerrno = VNE_NO_MEM;
      return -1;
    }
  }
  return 0;
}

// Names of a bit map over count names, or of the 32-bit mask over the first 32 when count
// is 0. -1 when memory ran out or the map names more than the reply's table holds.
static int namesOf(char ***list, int count, int *map, int mask, char **names, int tableSize) {
  *list = nullptr;
  if (count > 0) {
    if (count > tableSize) count = tableSize;
    return expandList1_(list, count, map, names);
  }
  if (tableSize < 32) mask &= int((1u << tableSize) - 1);
  return expandList_(list, mask, names);
}

namespace {

// Makes room for count entries of a result and its own copy of the reply's name tables
// (none in a reply without them); the copy, or null with VNE_NO_MEM.
template <class R>
shortVnInfo *startResult(std::vector<R> &result, int count, NameTables &names,
                         const shortVnInfo *replyNames) {
  static const shortVnInfo noNames{};
  try {
    result.assign(size_t(count), R{});
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (!names.keep(replyNames ? *replyNames : noNames)) {
    result.clear();
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  return &names.view;
}

} // namespace

clusterInfo *expandSCinfo(clusterInfoReply *reply) {
  releaseClusters();
  shortVnInfo *names = startResult(clusters, reply->nClus, clusterNames, reply->shortVnInfo);
  if (!names) return nullptr;
  for (int i = 0; i < reply->nClus; i++) {
    shortCInfo &row = reply->clusterMatrix[i];
    clusterInfo &c = clusters[i];
    setText(c.clusterName, row.clName);
    setText(c.masterName, row.masterName);
    setText(c.managerName, row.managerName);
    c.managerId = row.managerId;
    c.status = row.status;
    c.numServers = row.numServers;
    c.numClients = row.numClients;
    int nRes =
        namesOf(&c.resources, row.nRes, row.resBitMaps, row.resClass, names->resName, names->nRes);
    int nTypes = namesOf(&c.hostTypes, row.nTypes, row.hostTypeBitMaps, row.typeClass,
                         names->hostTypes, names->nTypes);
    int nModels = namesOf(&c.hostModels, row.nModels, row.hostModelBitMaps, row.modelClass,
                          names->hostModels, names->nModels);
    if (nRes < 0 || nTypes < 0 || nModels < 0 || copyAdmins_(&c, &row) < 0) {
      releaseClusters();
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
    c.nRes = nRes;
    c.nTypes = nTypes;
    c.nModels = nModels;
  }
  return clusters.data();
}

namespace {

// Entry h made from a decoded row of a reply whose tables are names (the result's copy);
// its name lists are taken from the result's storage. The row's GPU array and layout
// become the entry's; its load values, thresholds, windows and detail records stay where
// the row keeps them, which lives as long as the entry. False when memory ran out.
bool expandRow(shortHInfo &row, hostInfo &h, int nIndex, const shortVnInfo &names,
               HostArena_ &arena) {
  setText(h.hostName, row.hostName);
  h.ip[0] = '\0';
  h.maxCpus = row.maxCpus;
  h.maxMem = row.maxMem;
  h.maxSwap = row.maxSwap;
  h.maxTmp = row.maxTmp;
  h.nDisks = row.nDisks;
  h.maxGpus = row.maxGpus;
  h.sockets = row.sockets;
  h.cores_per_socket = row.cores_per_socket;
  h.rexPriority = row.rexPriority;
  h.hostid = row.hostid;
  h.ip4_addr = row.ip4_addr;
  h.numIndex = row.numIndex;
  h.numIndx = nIndex;
  h.isServer = char(row.flags & 0xff);
  h.windows = row.windows;
  h.busyThreshold = row.busyThreshold;
  h.li = row.li;
  h.cpuInfo = row.cpuInfo;
  h.nicInfo = row.nicInfo;
  h.diskIOInfo = row.diskIOInfo;
  h.gpuInfo = gpu_info{};
  takeGpus(h.gpuInfo, row.gpuInfo);
  // The decoded layout becomes the entry's as it is: a copy would cost as much again.
  h.numa = row.numa;
  row.numa = numaInfo{};
  const char *type = nameAt(names.hostTypes, names.nTypes, row.hTypeIndx);
  const char *model = nameAt(names.hostModels, names.nModels, row.hModelIndx);
  // An index the reply's tables do not hold names nothing, like the unknown index.
  h.hostType = const_cast<char *>(row.hTypeIndx == UNKNOWN_INDEX || !type ? "unknown" : type);
  h.hostModel = const_cast<char *>(row.hModelIndx == UNKNOWN_INDEX || !model ? "unknown" : model);
  h.cpuFactor = row.hModelIndx == UNKNOWN_INDEX || !model ? 1.0f : names.cpuFactors[row.hModelIndx];
  int nRes, nDRes = 0;
  h.DResources = nullptr;
  if (row.nRInt > 0) {
    // The bit maps name no more resources than both the reply's table and their words hold.
    const int bits = int(std::min<long long>(names.nRes, row.nRInt * 32LL));
    nRes = nameList(&h.resources, arena, row.resBitMaps, bits, names.resName);
    nDRes = nameList(&h.DResources, arena, row.DResBitMaps, bits, names.resName);
  } else {
    // A row without maps names its resources by the first 32 bits of its class.
    nRes = nameList(&h.resources, arena, &row.resClass, std::min(names.nRes, 32), names.resName);
  }
  if (nRes < 0 || nDRes < 0) return false;
  h.nRes = nRes;
  h.nDRes = nDRes;
  if (h.ip4_addr != 0) dottedAddress(h.ip, h.ip4_addr);
  return true;
}

// Room for count entries and the copy of the reply's name tables in result r.
bool startHosts(HostResult &r, int count, const shortVnInfo &names) {
  r.release();
  try {
    if (size_t(count) > r.room) {
      r.hosts.reset();
      r.room = 0;
      r.hosts.reset(new hostInfo[size_t(count)]);
      r.room = size_t(count);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  r.count = size_t(count);
  return r.names.keep(names);
}

// Builds a host query's result while the reply's rows are read: the rows' storage is the
// result's own, so no row array is made and nothing is copied or released row by row.
class HostResultSink final : public HostRowSink_ {
public:
  HostResultSink(HostResult &result, bool setCache) : result_(result), setCache_(setCache) {}
  bool begin(int nHost, int nIndex, const shortVnInfo &names) override {
    nIndex_ = nIndex;
    noMemory_ = !startHosts(result_, nHost, names);
    return !noMemory_;
  }
  HostArena_ &storage() override { return result_.arena; }
  bool row(int i, shortHInfo &row) override {
    if (setCache_) {
      in_addr a{};
      memcpy(&a, &row.ip4_addr, sizeof a);
      Sethostnameaddr_(row.hostName, &a);
    }
    if (expandRow(row, result_.hosts[size_t(i)], nIndex_, result_.names.view, result_.arena))
      return true;
    noMemory_ = true;
    return false;
  }
  void maxMem(int i, int value) override { result_.hosts[size_t(i)].maxMem = value; }
  bool noMemory() const { return noMemory_ || result_.arena.failed(); }

private:
  HostResult &result_;
  bool setCache_;
  int nIndex_ = 0;
  bool noMemory_ = false;
};

} // namespace

hostInfo *expandSHinfo(hostInfoReply *reply) {
  static const shortVnInfo noNames{};
  HostResult &next = nextHosts();
  if (!startHosts(next, reply->nHost, reply->shortVnInfo ? *reply->shortVnInfo : noNames)) {
    next.release();
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  next.tookRows = true;
  for (int i = 0; i < reply->nHost; i++)
    if (!expandRow(reply->hostMatrix[i], next.hosts[size_t(i)], reply->nIndex, next.names.view,
                   next.arena)) {
      next.count = size_t(i) + 1; // the entries that took a GPU array or a layout
      next.release();
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
  return showNextHosts();
}

hostInfo *hostInfoFromReply_(char *body, u_int len, VNHeader *hdr, int *numhosts) {
  HostResult &next = nextHosts();
  HostResultSink sink(next, false);
  XDR xdrs;
  xdrmem_create(&xdrs, body, len, XDR_DECODE);
  const bool ok = xdrHostRowsInto_(&xdrs, &sink, hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    next.release();
    vnerrno = sink.noMemory() ? VNE_NO_MEM : VNE_RPC;
    return nullptr;
  }
  if (numhosts) *numhosts = int(next.count);
  return showNextHosts();
}

// ---- cluster name and master ----

int getMyMaster(int code, char *name, int size) {
  if (trace()) vnSysLog(LOG_DEBUG, "%s: Entering...", "getMyMaster");
  if (initenv_(nullptr, nullptr) < 0) return -1;
  if (code == LS_GET_CLUSNAME) {
    stringLen reply{name, size};
    return callLim_(code, nullptr, nullptr, &reply, xdr_stringLen, nullptr, LS_LOCAL, nullptr);
  }
  if (callLim_(code, nullptr, nullptr, &masterInfo_, xdr_masterInfo, nullptr, LS_LOCAL, nullptr) <
      0)
    return -1;
  setLimMaster_(masterInfo_.addr, masterInfo_.portno, false);
  if (size > 0) snprintf(name, size_t(size), "%s", masterInfo_.hostName);
  return 0;
}

char *vnGetClusterName() {
  if (trace()) vnSysLog(LOG_DEBUG, "%s: Entering...", "vnGetClusterName");
  if (clusterNameKnown) return clusterName;
  if (getMyMaster(LS_GET_CLUSNAME, clusterName, CLUSTER_NAME_LEN) < 0) {
    clusterName[0] = '\0';
    return nullptr;
  }
  clusterNameKnown = true;
  return clusterName;
}

// A caller checks every argument against the cluster name: with no daemon answering, one
// failed query stands for the checks of the next moments instead of a time-out each.
constexpr time_t CLUSTER_NAME_RETRY = 30;
static int clusterNameFailure = 0;
static time_t clusterNameFailedAt = 0;

int vnClusterNameCmp(const char *name) {
  if (!clusterNameKnown && clusterNameFailure &&
      vnTime_() - clusterNameFailedAt < CLUSTER_NAME_RETRY) {
    vnerrno = clusterNameFailure;
    return 0;
  }
  const char *mine = vnGetClusterName();
  clusterNameFailure = mine ? 0 : vnerrno;
  clusterNameFailedAt = vnTime_();
  return mine && name && strcmp(mine, name) == 0 ? 1 : 0;
}

char *vnGetMasterName() {
  if (trace()) vnSysLog(LOG_DEBUG, "%s: Entering...", "vnGetMasterName");
  if (getMyMaster(LS_GET_MASTINFO, masterName, HOST_NAME_LEN) < 0) return nullptr;
  return masterName;
}

char *vnGetMasterName2() {
  if (getMyMaster(LS_GET_MASTINFO2, masterName2, HOST_NAME_LEN) < 0) return nullptr;
  return masterName2;
}

// ---- cluster and host records ----

clusterInfo *vnGetClusterInfo(const char *resReq, int *numclusters, char **clusterList,
                              int listsize, int options) {
  if (listsize != 0 && !clusterList) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  for (int i = 0; i < listsize; i++)
    if (!vnClusterNameCmp(clusterList[i])) {
      vnerrno = VNE_BAD_CLUSTER;
      return nullptr;
    }
  clusterInfoReq req{};
  setText(req.resReq, resReq ? resReq : "");
  req.listsize = listsize;
  req.clusters = clusterList;
  req.options = options;
  if (callLim_(LS_GET_CLUSINFO, &req, xdr_clusterInfoReq, &clusterReply, xdr_clusterInfoReply,
               nullptr, 0, nullptr) < 0)
    return nullptr;
  clusterInfo *out = expandSCinfo(&clusterReply);
  if (out && numclusters) *numclusters = clusterReply.nClus;
  return out;
}

hostInfo *vnGetHostInfo(const char *resReq, int *numhosts, char **hostlist, int listsize,
                        int options) {
  static const char fname[] = "vnGetHostInfo";
  if (trace()) vnSysLog(LOG_DEBUG1, "%s: Entering...", fname);
  const char *me = vnGetHostName();
  if (!me) return nullptr;
  std::vector<char *> names;
  auto release = [&names] {
    for (char *n : names) free(n);
  };
  if (listsize > 0) {
    if (!hostlist) {
      vnerrno = VNE_BAD_ARGS;
      return nullptr;
    }
    for (int i = 0; i < listsize; i++) {
      if (!hostlist[i]) {
        vnerrno = VNE_BAD_ARGS;
        release();
        return nullptr;
      }
      if (!vnClusterNameCmp(hostlist[i]) && !Gethostbyname_(hostlist[i])) {
        vnerrno = VNE_BAD_HOST;
        release();
        return nullptr;
      }
      char *copy = putstr_(hostlist[i]);
      if (!copy) {
        vnerrno = VNE_NO_MEM;
        release();
        return nullptr;
      }
      names.push_back(copy);
    }
  }
  std::vector<char *> prefs;
  prefs.push_back(const_cast<char *>(me));
  prefs.insert(prefs.end(), names.begin(), names.end());
  decisionReq req{};
  req.ofWhat = listsize > 0 ? OF_HOSTS : OF_ANY;
  req.options = options;
  setText(req.hostType, " ");
  req.numHosts = 0;
  char resReqBuf[RESREQ_LEN];
  snprintf(resReqBuf, sizeof resReqBuf, "%s", resReq ? resReq : " ");
  setText(req.resReq, resReqBuf);
  req.numPrefs = int(prefs.size());
  req.preferredHosts = prefs.data();
  int transport = listsize == 1 && equalHost_(names[0], me) ? LS_LOCAL : LS_TCP;
  // The result is built as the reply is read; the one handed out before stays as it was
  // until this one is whole.
  HostResult &next = nextHosts();
  HostResultSink sink(next, options & HOSTINFO_SETCACHE);
  int rc = callLim_(LS_GET_HOSTINFO, &req, xdr_decisionReq, &sink, xdrHostRowsInto_, nullptr,
                    options | transport, nullptr);
  release();
  if (rc < 0) {
    next.release();
    if (sink.noMemory()) vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (numhosts) *numhosts = int(next.count);
  return showNextHosts();
}

// The first entry of a query for one host (the local host when null).
static hostInfo *oneHost(const char *host) {
  if (!host && !(host = vnGetHostName())) return nullptr;
  char *list[] = {const_cast<char *>(host)};
  return vnGetHostInfo("-", nullptr, list, 1, 0);
}

char *vnGetHostType(const char *host) {
  hostInfo *h = oneHost(host);
  if (!h) return nullptr;
  snprintf(hostTypeBuf, sizeof hostTypeBuf, "%s", h->hostType);
  return hostTypeBuf;
}

char *vnGetHostModel(const char *host) {
  hostInfo *h = oneHost(host);
  if (!h) return nullptr;
  snprintf(hostModelBuf, sizeof hostModelBuf, "%s", h->hostModel);
  return hostModelBuf;
}

float *vnGetHostFactor(const char *host) {
  hostInfo *h = oneHost(host);
  if (!h) return nullptr;
  hostFactor = h->cpuFactor;
  return &hostFactor;
}

float *vnGetModelFactor(const char *model) {
  if (!model) return vnGetHostFactor(nullptr);
  char name[TYPE_NAME_LEN + 1];
  snprintf(name, sizeof name, "%s", model);
  stringLen req{name, TYPE_NAME_LEN + 1};
  if (callLim_(LS_GET_CPUF, &req, xdr_stringLen, &modelFactor, xdrFloat, nullptr, 0, nullptr) < 0)
    return nullptr;
  return &modelFactor;
}

// ---- resource table, shared resources and file systems ----

vnInfo *vnGetInfo() {
  if (callLim_(LS_GET_INFO, nullptr, nullptr, &infoRec, xdr_vnInfo, nullptr, LS_TCP, nullptr) < 0)
    return nullptr;
  return &infoRec;
}

vnInfo *ls_info() {
  return vnGetInfo();
}

char **vnGetIdxNames(vnInfo *info) {
  if (!info && !(info = vnGetInfo())) return nullptr;
  free(idxNames);
  idxNames = nullptr;
  int n = 0;
  for (int i = 0; i < info->nRes; i++)
    if ((info->resTable[i].flags & RESF_LOAD_INDEX) == RESF_LOAD_INDEX) n++;
  idxNames = static_cast<char **>(calloc(size_t(n) + 1, sizeof(char *)));
  if (!idxNames) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  int k = 0;
  for (int i = 0; i < info->nRes; i++)
    if ((info->resTable[i].flags & RESF_LOAD_INDEX) == RESF_LOAD_INDEX)
      idxNames[k++] = info->resTable[i].name;
  return idxNames;
}

vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources,
                                              const char *hostName, int) {
  static const char fname[] = "vnGetSharedResourceInfo";
  if (trace()) vnSysLog(LOG_DEBUG1, "%s: Entering...", fname);
  if (sharedReplyHeld) {
    xdr_vnfree(xdr_resourceInfoReply, &sharedReply, nullptr);
    sharedReplyHeld = false;
  }
  releaseSharedRequest();
  if (!numResources || *numResources < 0 || (*numResources > 0 && !resources)) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  static char emptyName[] = "";
  int count = *numResources;
  if (count > 0) {
    sharedReq.resourceNames = static_cast<char **>(calloc(size_t(count), sizeof(char *)));
    if (!sharedReq.resourceNames) {
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
    for (int i = 0; i < count; i++) {
      if (!resources[i] || strlen(resources[i]) > size_t(MAX_RESOURCE_NAME)) {
        releaseSharedRequest();
        *numResources = i;
        vnerrno = VNE_BAD_RES_NAME;
        return nullptr;
      }
      sharedReq.resourceNames[i] = resources[i];
    }
    sharedReq.numResourceNames = count;
  } else if (!resources) {
    sharedReq.resourceNames = static_cast<char **>(calloc(1, sizeof(char *)));
    if (!sharedReq.resourceNames) {
      vnerrno = VNE_NO_MEM;
      return nullptr;
    }
    sharedReq.resourceNames[0] = emptyName;
    sharedReq.numResourceNames = 1;
  }
  const char *host = " ";
  if (hostName) {
    if (strlen(hostName) > size_t(MAX_DNS_NAME) || !Gethostbyname_(hostName)) {
      releaseSharedRequest();
      vnerrno = VNE_BAD_HOST;
      return nullptr;
    }
    host = hostName;
  }
  if (!(sharedReq.hostName = putstr_(host))) {
    releaseSharedRequest();
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  sharedReq.options = 0;
  if (callLim_(LS_GET_RESOUINFO, &sharedReq, xdr_resourceInfoReq, &sharedReply,
               xdr_resourceInfoReply, nullptr, LS_TCP, nullptr) < 0) {
    // A reply that failed half-way keeps the resources it had decoded.
    if (sharedReply.resources) xdr_vnfree(xdr_resourceInfoReply, &sharedReply, nullptr);
    return nullptr;
  }
  sharedReplyHeld = sharedReply.numResources > 0;
  *numResources = sharedReply.numResources;
  return sharedReply.resources;
}

sharedFSInfo *vnGetSharedFSInfo() {
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  if (!sharedFS && !(sharedFS = static_cast<sharedFSInfo *>(calloc(1, sizeof(sharedFSInfo))))) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (callLim_(LS_GET_SFS, nullptr, nullptr, sharedFS, xdr_sharedFSReply, nullptr, LS_TCP,
               nullptr) < 0)
    return nullptr;
  return sharedFS;
}

// ---- the daemon's name look-ups ----

// A look-up made while an exchange is under way (the resolver resolving a server host for
// it) would ask the daemons inside their own request, and again for the same name: answer
// from what is known instead.
hostent *vnGetHostByName(const char *name) {
  if (!name) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  if (lsExchangeInProgress_()) {
    vnerrno = VNE_BAD_HOST;
    return nullptr;
  }
  vnDns dns{};
  setText(dns.hostName, name);
  if (strlen(name) > size_t(MAX_DNS_NAME)) {
    vnerrno = VNE_RPC;
    return nullptr;
  }
  dns.ip4_addr = 0;
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  if (callLim_(LS_GET_HOSTBYNAME, &dns, xdr_vnDns, &dns, xdr_vnDns, nullptr, LS_TCP, nullptr) < 0 ||
      dns.ip4_addr == 0)
    return nullptr;
  if (!byNameRec && !(byNameRec = initHostEnt())) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  snprintf(byNameRec->h_name, HOSTENT_NAME_BUF, "%s", dns.hostName);
  memcpy(byNameRec->h_addr_list[0], &dns.ip4_addr, 4);
  return byNameRec;
}

hostent *vnGetHostByAddr(const in_addr *addr) {
  if (!addr) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  if (lsExchangeInProgress_()) {
    vnerrno = VNE_BAD_HOST;
    return nullptr;
  }
  vnDns dns{};
  setText(dns.hostName, "");
  memcpy(&dns.ip4_addr, addr, 4);
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  if (callLim_(LS_GET_HOSTBYADDR, &dns, xdr_vnDns, &dns, xdr_vnDns, nullptr, LS_TCP, nullptr) < 0 ||
      dns.hostName[0] == '\0')
    return nullptr;
  if (!byAddrRec && !(byAddrRec = initHostEnt())) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  snprintf(byAddrRec->h_name, HOSTENT_NAME_BUF, "%s", dns.hostName);
  memcpy(byAddrRec->h_addr_list[0], addr, 4);
  return byAddrRec;
}

void lsQueryReset_() {
  clusterNameKnown = false;
  clusterNameFailure = 0;
  clusterName[0] = '\0';
  releaseClusters();
  releaseHosts();
}

namespace {

// The resolver asks the daemons when the system's own resolver knows nothing.
const vnLsResolverOps_ lsResolverOps = {vnGetHostByName, vnGetHostByAddr, vnClusterNameCmp};

struct InstallLsResolver {
  InstallLsResolver() { vnSetLsResolver_(&lsResolverOps); }
} installLsResolver;

} // namespace
