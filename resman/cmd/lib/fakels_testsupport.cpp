// Hand-built load information answers for the commands' unit tests; see fakels.h.
#include "fakels.h"

#include <cstring>
#include <memory>

namespace fakels {

namespace {

// Answers the load queries from this one cluster description, which a test fills before it runs
// the code under test. The helpers copy texts, lists and numbers into static stores, and the
// records handed out hold plain pointers into them. Repeating a query rebuilds the records of its
// earlier answer, and reset() releases the stored copies, so no answer should be kept across
// either. The shared resource and host queries also note their arguments in the cluster for the
// test to inspect.
Cluster theCluster;

// Owns the records of the last host query and the arrays they point to, apart from texts and
// lists, which the cluster keeps. Growing an outer vector moves the inner vectors or unique_ptrs
// but not the memory they own, so pointers already stored in a record stay good.
struct HostStorage {
  std::vector<hostInfo> records;
  std::vector<std::vector<gpuAttr>> gpus;
  std::vector<std::unique_ptr<cpuInfo>> cpus;
  std::vector<std::unique_ptr<nicInfo>> nics;
  std::vector<std::unique_ptr<diskIOInfo>> disks;
  std::vector<std::vector<numaStruct>> numas;
  std::vector<std::vector<short>> ids;
  std::vector<std::vector<float>> floats;
};
HostStorage hostStore;

vnInfo infoRecord;
std::vector<vnSharedResourceInfo> sharedStore;
std::vector<std::vector<lsSharedResourceInstance>> instanceStore;
std::vector<char *> idxNames;

// A deque does not move its elements when it grows at the end. In a vector, a short string holding
// its characters inside itself would move and leave the returned pointer dangling.
char *keep(const std::string &text) {
  return theCluster.texts.emplace_back(text).data();
}

// The list ends with a null pointer that the callers' counts leave out; an empty input still gives
// an array, holding just that null.
char **keepList(const std::vector<std::string> &items) {
  std::vector<char *> list;
  for (const std::string &s : items) list.push_back(keep(s));
  list.push_back(nullptr);
  return theCluster.lists.emplace_back(std::move(list)).data();
}

// No values give null rather than an empty array, so a host without thresholds has a null
// busyThreshold and a numIndx of 0.
float *keepFloats(const std::vector<float> &values) {
  if (values.empty()) return nullptr;
  return hostStore.floats.emplace_back(values).data();
}

// Serves both network and disk records, which share the names device, in and out. Their count
// fields have different names, so the caller sets the count; no devices give null.
template <typename T>
T *keepDevices(std::vector<std::unique_ptr<T>> &store, const std::vector<Host::Device> &devs) {
  if (devs.empty()) return nullptr;
  auto rec = std::make_unique<T>();
  std::vector<std::string> names;
  std::vector<float> in, out;
  for (const auto &d : devs) {
    names.push_back(d.name);
    in.push_back(d.in);
    out.push_back(d.out);
  }
  rec->device = keepList(names);
  rec->in = keepFloats(in);
  rec->out = keepFloats(out);
  T *raw = rec.get();
  store.push_back(std::move(rec));
  return raw;
}

// Clearing the record first leaves the optional parts null or 0 when the host does not describe
// them, as with cpuInfo and numa.
void fillRecord(hostInfo &rec, const Host &h) {
  memset(&rec, 0, sizeof rec);
  snprintf(rec.hostName, sizeof rec.hostName, "%s", h.name.c_str());
  rec.hostType = keep(h.type);
  rec.hostModel = keep(h.model);
  rec.cpuFactor = h.cpuFactor;
  rec.maxCpus = h.maxCpus;
  rec.maxMem = h.maxMem;
  rec.maxSwap = h.maxSwap;
  rec.maxTmp = h.maxTmp;
  rec.nDisks = h.nDisks;
  rec.nRes = (int)h.resources.size();
  rec.resources = rec.nRes ? keepList(h.resources) : nullptr;
  rec.nDRes = (int)h.dynamic.size();
  rec.DResources = rec.nDRes ? keepList(h.dynamic) : nullptr;
  rec.windows = keep(h.windows);
  // numIndx counts the thresholds; the similarly named numIndex further down counts the load
  // values. The two may differ.
  rec.numIndx = (int)h.thresholds.size();
  rec.busyThreshold = keepFloats(h.thresholds);
  rec.isServer = (char)h.isServer;
  rec.rexPriority = h.rexPriority;
  rec.maxGpus = h.maxGpus;
  rec.sockets = h.sockets;
  rec.cores_per_socket = h.coresPerSocket;
  rec.gpuInfo.nGpus = (int)h.gpus.size();
  rec.gpuInfo.gpus = h.gpus.empty() ? nullptr : hostStore.gpus.emplace_back(h.gpus).data();
  snprintf(rec.ip, sizeof rec.ip, "%s", h.ip.c_str());
  if (!h.cores.empty()) {
    auto cpu = std::make_unique<cpuInfo>();
    std::vector<short> ids;
    std::vector<float> uts;
    // Splits the pairs into two parallel arrays: cores {0, 0.5} and {1, 0.2} become ids 0, 1 and
    // utilisations 0.5, 0.2.
    for (const auto &[id, ut] : h.cores) {
      ids.push_back(id);
      uts.push_back(ut);
    }
    cpu->nCpus = (short)h.cores.size();
    cpu->id = hostStore.ids.emplace_back(ids).data();
    cpu->ut = keepFloats(uts);
    rec.cpuInfo = cpu.get();
    hostStore.cpus.push_back(std::move(cpu));
  }
  rec.nicInfo = keepDevices(hostStore.nics, h.nics);
  if (rec.nicInfo) rec.nicInfo->nNics = (int)h.nics.size();
  rec.diskIOInfo = keepDevices(hostStore.disks, h.disks);
  if (rec.diskIOInfo) rec.diskIOInfo->nDisks = (int)h.disks.size();
  if (!h.numas.empty()) {
    std::vector<numaStruct> nodes(h.numas.size());
    for (size_t i = 0; i < nodes.size(); i++) {
      nodes[i].totalPUs = h.numas[i].totalPUs;
      nodes[i].maxMemmb = h.numas[i].maxMemmb;
      nodes[i].nGpus = h.numas[i].nGpus;
    }
    rec.numa.nNumas = (int)nodes.size();
    // Moving the vector hands over its buffer, and the address is taken from the stored copy,
    // which outlives this block.
    rec.numa.numas = hostStore.numas.emplace_back(std::move(nodes)).data();
  }
  rec.hostid = h.hostid;
  rec.numIndex = (int)h.load.size();
  rec.li = keepFloats(h.load);
}

// The cluster's name in the list selects every host; otherwise the host's own name must match
// exactly.
bool wanted(const std::string &name, char **list, int n) {
  for (int i = 0; i < n; i++)
    if (theCluster.name == list[i] || name == list[i]) return true;
  return false;
}

} // namespace

Cluster &cluster() {
  return theCluster;
}

// Pointers from earlier answers dangle after this, because their texts and arrays are released.
// infoRecord is left alone, as vnGetInfo clears it on each successful call.
void reset() {
  theCluster = Cluster{};
  hostStore = HostStorage{};
  sharedStore.clear();
  instanceStore.clear();
  idxNames.clear();
}

void addLoadIndices(const std::vector<std::string> &extra) {
  const char *builtIn[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                           "up",   "it",  "tmp",  "swp", "mem"};
  // Both flag bits are needed for a row to count as a load index in the queries below; two extra
  // names thus give a numIndx of 13.
  for (const char *name : builtIn) addResource(name, 1, 0x2 | 0x4);
  for (const std::string &name : extra) addResource(name, 1, 0x2 | 0x4);
}

void addResource(const std::string &name, int valueType, int flags) {
  resItem row{};
  snprintf(row.name, sizeof row.name, "%s", name.c_str());
  row.valueType = valueType;
  row.flags = flags;
  // Adding a row can move the table, so call this before vnGetInfo, whose answer points straight
  // into it.
  theCluster.resTable.push_back(row);
}

} // namespace fakels

using fakels::theCluster;

vnInfo *vnGetInfo() {
  if (theCluster.failInfo) {
    vnerrno = theCluster.failInfo;
    return nullptr;
  }
  memset(&fakels::infoRecord, 0, sizeof fakels::infoRecord);
  fakels::infoRecord.nRes = (int)theCluster.resTable.size();
  fakels::infoRecord.resTable = theCluster.resTable.data();
  int numIndx = 0;
  // One bit alone is not enough: flags 0x4 masked with 0x6 give 0x4, and the row is not counted.
  for (const resItem &r : theCluster.resTable)
    if ((r.flags & 0x6) == 0x6) numIndx++;
  fakels::infoRecord.numIndx = numIndx;
  return &fakels::infoRecord;
}

// A null info makes it fetch the table itself, and so fail as vnGetInfo does. The names point into
// the table's rows, and the array is rebuilt by the next call.
char **vnGetIdxNames(vnInfo *info) {
  if (!info && !(info = vnGetInfo())) return nullptr;
  fakels::idxNames.clear();
  for (int i = 0; i < info->nRes; i++)
    if ((info->resTable[i].flags & 0x6) == 0x6) fakels::idxNames.push_back(info->resTable[i].name);
  fakels::idxNames.push_back(nullptr);
  return fakels::idxNames.data();
}

// numResources carries the number of names asked for on entry and the number of resources found on
// return; 0 on entry asks for all. A failing call leaves it unchanged.
vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources, const char *,
                                              int) {
  if (!numResources || *numResources < 0 || (*numResources > 0 && !resources)) {
    vnerrno = VNE_BAD_ARGS;
    return nullptr;
  }
  if (theCluster.failShared) {
    vnerrno = theCluster.failShared;
    return nullptr;
  }
  theCluster.lastSharedNames.clear();
  for (int i = 0; i < *numResources; i++) theCluster.lastSharedNames.emplace_back(resources[i]);
  fakels::sharedStore.clear();
  fakels::instanceStore.clear();
  fakels::instanceStore.reserve(theCluster.shared.size());
  for (const fakels::SharedResource &res : theCluster.shared) {
    if (*numResources > 0) {
      bool asked = false;
      for (int i = 0; i < *numResources; i++) asked = asked || res.name == resources[i];
      if (!asked) continue;
    }
    auto &instances = fakels::instanceStore.emplace_back();
    for (const fakels::Instance &in : res.instances) {
      char **hosts = fakels::keepList(in.hosts);
      instances.push_back({fakels::keep(in.value), (int)in.hosts.size(), hosts});
    }
    // The instance array is complete before its address is stored; adding to it afterwards could
    // move it.
    fakels::sharedStore.push_back(
        {fakels::keep(res.name), (int)instances.size(), instances.data()});
  }
  *numResources = (int)fakels::sharedStore.size();
  // With nothing found this may be null although the call succeeded. vnerrno is not reset here, so
  // a caller that tells the two apart by it must clear it first.
  return fakels::sharedStore.data();
}

hostInfo *vnGetHostInfo(const char *resReq, int *numhosts, char **hostlist, int listsize,
                        int options) {
  // The request is recorded before the failure check, so a test can also inspect a query that was
  // made to fail.
  theCluster.hostCalls++;
  theCluster.lastOptions = options;
  theCluster.lastResReqNull = resReq == nullptr;
  theCluster.lastResReq = resReq ? resReq : "";
  theCluster.lastNames.assign(hostlist, hostlist + (hostlist ? listsize : 0));
  if (theCluster.failHosts) {
    vnerrno = theCluster.failHosts;
    return nullptr;
  }
  fakels::hostStore = fakels::HostStorage{};
  fakels::hostStore.records.reserve(theCluster.hosts.size());
  for (const fakels::Host &h : theCluster.hosts) {
    // With no names every host is returned. Otherwise the cluster's order holds, a host named
    // twice appears once, and an unknown name is passed over without an error.
    if (listsize > 0 && !fakels::wanted(h.name, hostlist, listsize)) continue;
    fakels::fillRecord(fakels::hostStore.records.emplace_back(), h);
  }
  if (numhosts) *numhosts = (int)fakels::hostStore.records.size();
  return fakels::hostStore.records.data();
}

// Gives 1 for a match and 0 otherwise, the reverse of strcmp; a null name does not match.
int vnClusterNameCmp(const char *name) {
  return name && theCluster.name == name;
}
