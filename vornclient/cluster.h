// The cluster's identity, administrators and shared file systems.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <string>
#include <vector>

namespace vornclient {

struct SharedFSInfo {
  std::string Server, MountPoint;
  double TotalGB = 0, FreeGB = 0;
};
inline auto fields(const SharedFSInfo &) {
  return std::tuple{field("Server", &SharedFSInfo::Server, Always),
                    field("MountPoint", &SharedFSInfo::MountPoint, Always),
                    field("TotalGB", &SharedFSInfo::TotalGB, Always),
                    field("FreeGB", &SharedFSInfo::FreeGB, Always)};
}

struct ClusterInfo {
  std::string ClusterName, MasterName;
  std::vector<std::string> Admins;
  int64_t Nservers = 0, NsharedFS = 0;
  std::vector<SharedFSInfo> SharedFS;
};
inline auto fields(const ClusterInfo &) {
  return std::tuple{field("ClusterName", &ClusterInfo::ClusterName, Always),
                    field("MasterName", &ClusterInfo::MasterName, Always),
                    field("Admins", &ClusterInfo::Admins, Always),
                    field("Nservers", &ClusterInfo::Nservers, Always),
                    field("NsharedFS", &ClusterInfo::NsharedFS, Always),
                    field("SharedFS", &ClusterInfo::SharedFS, Omit)};
}

// The first cluster the load information daemon reports. The caller holds VnMu.
Result<ClusterInfo> VNClusterInfo(const VnLock &);

// A value printed with three decimals and read back, as the records show sizes.
double rounded(double v);

} // namespace vornclient
