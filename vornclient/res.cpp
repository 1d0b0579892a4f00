// Resource definitions and shared resource instances.
#include "res.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <string_view>
#include <unordered_map>

namespace vornclient {

// Lists the resource definitions of the library and the instances of its shared resources.
// VNResConf converts the resource table alone, without VNInit. VNSharedRes calls VNInit, then
// joins three sources: the cluster record for name and server count, the scheduler's shared
// resources, and the same table for value types. Scheduler failures are read with vnSSysMsg, the
// others with vnSysMsg.
Result<std::vector<ResConf>> VNResConf(const VnLock &) {
  vnInfo *table = vnGetInfo();
  if (!table) return fail(vnSysMsg());
  std::vector<ResConf> out;
  for (int i = 0; i < table->nRes; i++) {
    const resItem &r = table->resTable[i];
    ResConf c;
    c.Name = r.name;
    c.Desc = r.des;
    c.Type = r.valueType == 0 ? "Tag" : r.valueType == 1 ? "Number" : "Text";
    c.Dir = r.orderType == 0 ? "Increase" : r.orderType == 1 ? "Decrease" : "N/A";
    c.SlotResource = (r.flags & 0x800) != 0;
    c.Assigned = (r.flags & 0x400) != 0;
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<SharedResInfo>> VNSharedRes(const VnLock &lock, bool shared) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  int numClusters = 0;
  clusterInfo *c = vnGetClusterInfo(nullptr, &numClusters, nullptr, 0, 0);
  if (!c) return fail(vnSysMsg());
  if (numClusters == 0) return fail("No cluster found");
  // Name and server count are taken out here, so the later library calls cannot affect them.
  const std::string cluster = c->clusterName;
  const int servers = c->numServers;
  int numRes = 0;
  vnSchedSharedResourceInfo *res =
      vnGetSchedSharedResourceInfo(nullptr, &numRes, nullptr, VNEstream());
  if (!res) return fail(vnSSysMsg());
  vnInfo *table = vnGetInfo();
  if (!table) return fail(vnSysMsg());
  // The keys view names inside the resource table, so the map must not outlive it.
  std::unordered_map<std::string_view, int> types;
  for (int i = 0; i < table->nRes; i++)
    types.emplace(table->resTable[i].name, table->resTable[i].valueType);
  std::vector<SharedResInfo> out;
  for (int i = 0; i < numRes; i++) {
    const auto t = types.find(res[i].resourceName ? res[i].resourceName : "");
    // Keeps only resources of value type 1, which VNResConf calls "Number"; names not in the table
    // are skipped too.
    if (t == types.end() || t->second != 1) continue;
    for (int k = 0; res[i].instances && k < res[i].nInstances; k++) {
      const vnSchedSharedResourceInstance &in = res[i].instances[k];
      // With shared set, an instance on a single host is left out, unless the cluster has just one
      // server. With four servers an instance on one host is dropped; with one server it stays.
      if (shared && in.nHosts == 1 && servers != 1) continue;
      SharedResInfo s;
      s.Name = res[i].resourceName;
      s.Usable = in.totalValue ? in.totalValue : "";
      s.Reserved = trimmed(in.rsvValue);
      for (int h = 0; in.hostList && h < in.nHosts; h++)
        s.Hosts.push_back(in.hostList[h] ? in.hostList[h] : "");
      s.Cluster = cluster;
      out.push_back(std::move(s));
    }
  }
  return out;
}

} // namespace vornclient
