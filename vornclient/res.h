// The cluster's resource definitions and the scheduler's shared resources.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <string>
#include <vector>

namespace vornclient {

struct ResConf {
  std::string Name, Desc, Type, Dir;
  bool SlotResource = false, Assigned = false;
};
inline auto fields(const ResConf &) {
  return std::tuple{field("Name", &ResConf::Name, Always),
                    field("Desc", &ResConf::Desc, Always),
                    field("Type", &ResConf::Type, Always),
                    field("Dir", &ResConf::Dir, Always),
                    field("SlotResource", &ResConf::SlotResource, Always),
                    field("Assigned", &ResConf::Assigned, Always)};
}

struct SharedResInfo {
  std::string Name, Usable, Reserved;
  std::vector<std::string> Hosts;
  std::string Cluster;
};
inline auto fields(const SharedResInfo &) {
  return std::tuple{field("Name", &SharedResInfo::Name, Always),
                    field("Usable", &SharedResInfo::Usable, Always),
                    field("Reserved", &SharedResInfo::Reserved, Always),
                    field("Hosts", &SharedResInfo::Hosts, Always),
                    field("Cluster", &SharedResInfo::Cluster, Always)};
}

// Every resource definition of the cluster's resource table, in table order.
Result<std::vector<ResConf>> VNResConf(const VnLock &);
// The numeric shared resources' instances; with shared, an instance on one host only is
// left out unless the cluster has a single server.
Result<std::vector<SharedResInfo>> VNSharedRes(const VnLock &, bool shared);

} // namespace vornclient
