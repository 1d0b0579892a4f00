// The cluster query: name, master, administrators, server count and shared file systems.
#include "cluster.h"
#include "text.h"

#include <vorn.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vornclient {

// Rounds to three decimals by printing and reading back: 12.34567 becomes "12.346" and then the
// double nearest to 12.346.
double rounded(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.3f", v);
  return strtod(buf, nullptr);
}

Result<ClusterInfo> VNClusterInfo(const VnLock &lock) {
  logLine(LogLevel::Debug, "Calling VN_clusterinfo...");
  if (auto ok = VNInitDebug(lock); !ok) return std::unexpected(ok.error());
  char *name = vnGetClusterName();
  char *list[] = {name, nullptr};
  int count = 0;
  // Without a cluster name the query is made with no name list and a length of 0.
  clusterInfo *c = vnGetClusterInfo(nullptr, &count, name ? list : nullptr, name ? 1 : 0, 0);
  if (!c) return fail(vnSysMsg());
  // A record with a count of 0 is a failure too, reported with the binding's own text.
  if (count == 0) return fail("No cluster found");
  ClusterInfo info;
  info.ClusterName = c->clusterName;
  info.MasterName = c->masterName;
  info.Nservers = c->numServers;
  // A null administrator list gives an empty result, whatever nAdmins says.
  for (int i = 0; c->admins && i < c->nAdmins; i++) info.Admins.push_back(trimmed(c->admins[i]));
  // Missing shared file system data is no error; the fields keep their defaults.
  if (const sharedFSInfo *fs = vnGetSharedFSInfo()) {
    info.NsharedFS = fs->nFS;
    for (int i = 0; i < fs->nFS; i++)
      info.SharedFS.push_back({fs->server && fs->server[i] ? fs->server[i] : "",
                               fs->mountPoint && fs->mountPoint[i] ? fs->mountPoint[i] : "",
                               fs->sizeGB ? rounded(fs->sizeGB[i]) : 0,
                               fs->freeGB ? rounded(fs->freeGB[i]) : 0});
  }
  return info;
}

} // namespace vornclient
