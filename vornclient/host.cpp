// The host query: four library answers joined by host name into one record per batch host.
#include "host.h"
#include "cluster.h"
#include "jobstat.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vornclient {

namespace {

// What a host's static description tells, remembered for the join.
struct Described {
  // The address and tags are filled even for a host that is not usable; the fields after usable
  // then keep their zero or empty defaults.
  std::string ip;
  bool usable = false;
  int maxMem = 0, maxSwap = 0, maxTmp = 0, maxCpus = 0, maxGpus = 0;
  int sockets = 0, coresPerSocket = 0;
  std::string model, type;
  std::vector<GpuInfo> gpus;
  std::vector<CPUUt> cpuUt;
  std::vector<NetIOInfo> nics;
  std::vector<LocalDiskIOInfo> disks;
  std::vector<std::string> tags;
};

Described describe(const hostInfo &h, bool extend) {
  Described d;
  d.ip = h.ip;
  for (int i = 0; h.resources && i < h.nRes; i++) d.tags.push_back(str(h.resources[i]));
  // A host that reports no processors or no memory has no figures worth showing. The address and
  // tags were read above because the join shows them in this case too.
  if (h.maxCpus < 1 || h.maxMem < 1) return d;
  d.usable = true;
  d.maxMem = h.maxMem, d.maxSwap = h.maxSwap, d.maxTmp = h.maxTmp;
  d.maxCpus = h.maxCpus, d.maxGpus = h.maxGpus;
  d.sockets = h.sockets, d.coresPerSocket = h.cores_per_socket;
  d.model = str(h.hostModel), d.type = str(h.hostType);
  // Bounded by both counts: with maxGpus 2 and nGpus 4, two records are read.
  for (int i = 0; h.gpuInfo.gpus && i < h.maxGpus && i < h.gpuInfo.nGpus; i++) {
    const gpuAttr &g = h.gpuInfo.gpus[i];
    // The model is a fixed array that may be filled to its end without a terminator, hence
    // strnlen. The 0 holds the place of Usage, which VNHostInfo sets later from the batch record.
    d.gpus.push_back({g.id, std::string(g.gModel, strnlen(g.gModel, sizeof g.gModel)), g.gTotalMem,
                      g.gFreeMem, 0, g.gTemp, g.gUt, g.gMut});
  }
  // The device figures below are collected for the extended query alone; otherwise their lists
  // stay empty.
  if (!extend) return d;
  if (const cpuInfo *c = h.cpuInfo)
    for (int i = 0; c->id && c->ut && i < c->nCpus; i++)
      d.cpuUt.push_back({c->id[i], rounded(c->ut[i])});
  if (const nicInfo *n = h.nicInfo)
    for (int i = 0; n->device && i < n->nNics; i++)
      d.nics.push_back({str(n->device[i]), rounded(n->in[i]), rounded(n->out[i])});
  if (const diskIOInfo *k = h.diskIOInfo)
    for (int i = 0; k->device && i < k->nDisks; i++)
      d.disks.push_back({str(k->device[i]), rounded(k->in[i]), rounded(k->out[i])});
  return d;
}

// A load index of a batch host: the run queue figures for the first three, the load array
// for the rest; megabytes shown in gigabytes for swp, tmp and mem.
double loadValue(const hostInfoEnt &b, int j) {
  double raw = 0;
  if (j < 3)
    raw = b.rq[j];
  else if (b.load && j < b.nIdx)
    raw = b.load[j];
  double v = loadconv(raw);
  if (j == 8 || j == 9 || j == 10) v /= 1024;
  if (v == 2147483647.0 || std::isnan(v)) v = 0;
  return rounded(v);
}

// The raw load figure, neither converted nor scaled, for the memory sums that work in megabytes. A
// missing index reads as 0.
float loadAt(const hostInfoEnt &b, int j) {
  return b.load && j < b.nIdx ? b.load[j] : 0.0f;
}

} // namespace

Result<HostQuery> VNHostInfo(const VnLock &lock, const std::vector<std::string> &asked,
                             bool extend) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  const std::string cluster = str(vnGetClusterName());
  vnInfo *resources = vnGetInfo();
  std::vector<std::string> copies(asked.begin(), asked.end());
  std::vector<char *> names;
  for (auto &c : copies) names.push_back(c.data());
  names.push_back(nullptr);
  // With no host asked for, the library gets a null list instead of an array that holds just the
  // terminator.
  char **list = asked.empty() ? nullptr : names.data();
  int numDescribed = int(asked.size()), numBatch = int(asked.size()), numLoads = 0;
  if (!resources) return fail(vnSysMsg());

  hostInfo *described = vnGetHostInfo(nullptr, &numDescribed, list, 0, extend ? 2048 : 0);
  if (!described) return fail(vnSysMsg());
  hostInfoEnt *batch = vnHostInfoEx(list, &numBatch, nullptr, VNEstream());
  if (!batch) return fail(vnSSysMsg());
  hostLoad *loads = vnGetLoad(nullptr, &numLoads, 0, nullptr);
  if (!loads) return fail(vnSysMsg());

  // Hosts the load daemon calls unavailable. Their static description may still look complete, so
  // the join tests this set separately.
  std::unordered_set<std::string> unavailable;
  for (int i = 0; i < numLoads; i++)
    if (isUnavail(loads[i].status)) unavailable.insert(loads[i].hostName);
  std::unordered_map<std::string, Described> byName;
  byName.reserve(size_t(std::max(numDescribed, 0)));
  for (int i = 0; i < numDescribed; i++)
    byName.emplace(described[i].hostName, describe(described[i], extend));
  // The batch answer is filtered again by exact name, so a host is kept when its name is spelled
  // as it was asked. An empty set keeps every host.
  std::unordered_set<std::string> wanted(asked.begin(), asked.end());

  // The load loops index resTable, so the number of indexes is capped by the table's size.
  const int numIndx = std::min(resources->numIndx, resources->nRes);
  HostQuery out;
  // The library's own array is passed along unfiltered, so numBatchHosts can be larger than the
  // number of records in hosts.
  out.batchHosts = batch;
  out.numBatchHosts = numBatch;
  for (int i = 0; i < numBatch; i++) {
    const hostInfoEnt &b = batch[i];
    const std::string name = str(b.host);
    if (!wanted.empty() && !wanted.count(name)) continue;
    HostInfo h;
    h.Status = HostStatusToString(b.hStatus);
    h.Name = name;
    h.Cluster = cluster;
    h.HGroup = str(b.hgroups);
    h.Queues = str(b.queues);
    h.MaxJobs = b.maxJobs >= 2147483647 ? -1 : b.maxJobs;
    h.CPUBind = b.affinity != 0;
    // Batch host names are unique, so each description is used once and can be moved.
    const auto d = byName.find(name);
    if (d != byName.end()) {
      h.IPAddr = std::move(d->second.ip);
      h.Tags = std::move(d->second.tags);
    }
    // Without usable figures the host is still listed: dashes for the resources, job counters at
    // zero, and each load index present with value 0, so the Load lists of all hosts have the same
    // names in the same order.
    if (d == byName.end() || !d->second.usable || unavailable.count(name)) {
      h.CPU = h.GPU = h.Mem = "-";
      for (int j = 0; j < numIndx; j++) h.Load.push_back({resources->resTable[j].name, 0});
      out.hosts.push_back(std::move(h));
      continue;
    }
    Described &s = d->second;
    const double avail = loadAt(b, 10), swapAvail = loadAt(b, 9);
    h.CPU = std::to_string(s.maxCpus);
    h.GPU = std::to_string(s.maxGpus);
    // From 2 to the power of 31 upwards the figure is not a real size and is shown as a dash. This
    // also keeps the conversion to an integer in range.
    h.Mem = avail < 2147483648.0 ? std::to_string(int64_t(avail)) + "M" : "-";
    h.NJobs = b.numJobs, h.NRun = b.numRUN, h.NUStop = b.numUSUSP, h.NSStop = b.numSSUSP;
    h.NRsv = b.numRESERVE;
    h.MaxMem = rounded(s.maxMem / 1024.0);
    // With 8192 megabytes in total and 2048 available, MaxMem is 8, UsedMem is 6 and MemUt is
    // 0.75.
    h.UsedMem = rounded((s.maxMem - avail) / 1024.0);
    h.MemUt = s.maxMem > 0 ? rounded(1 - avail / s.maxMem) : 0;
    h.MaxSwap = rounded(s.maxSwap / 1024.0);
    h.SwapUt = s.maxSwap > 0 ? rounded(1 - swapAvail / s.maxSwap) : 0;
    h.MaxTmp = rounded(s.maxTmp / 1024.0);
    // The test also covers MaxJobs of -1, no limit, where a share has no meaning. With 2 jobs and
    // a limit of 8 the result is 0.25.
    h.SlotUt = h.MaxJobs > 0 ? rounded(double(h.NJobs) / double(h.MaxJobs)) : 0;
    h.HostType = s.type;
    h.HostModel = h.CPUInfo.Model = s.model;
    h.CPUInfo.Sockets = s.sockets;
    h.CPUInfo.Cores_per_socket = s.coresPerSocket;
    h.CPUInfo.Utilization = std::move(s.cpuUt);
    h.GPUInfo = std::move(s.gpus);
    h.NetIO = std::move(s.nics);
    h.LocalDiskIO = std::move(s.disks);
    if (b.hCtrlMsg && *b.hCtrlMsg) h.CloseMsg = b.hCtrlMsg;
    // Usage comes from one byte per GPU in units of 1/128, so 64 gives 0.5. The cast keeps bytes
    // above 127 from turning negative where char is signed, and the bound of 128 keeps the index
    // inside the entries read here.
    for (size_t j = 0; j < h.GPUInfo.size() && j < 128; j++)
      h.GPUInfo[j].Usage = double(static_cast<unsigned char>(b.gpuAllocation[j])) / 128;
    for (int j = 0; j < numIndx; j++)
      h.Load.push_back({resources->resTable[j].name, loadValue(b, j)});
    out.hosts.push_back(std::move(h));
  }
  return out;
}

} // namespace vornclient
