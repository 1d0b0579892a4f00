// Host groups and user groups: their records, the group lists and group administration.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <optional>
#include <string>
#include <vector>

namespace vornclient {

// One host group, used both as the request of VNHGCreate, which needs a name and at least one
// member, and as the record VNHGInfo returns.
struct HGInfo {
  std::string Group;
  std::vector<std::string> Members;
};
inline auto fields(const HGInfo &) {
  return std::tuple{field("Group", &HGInfo::Group, Always),
                    field("Members", &HGInfo::Members, Always)};
}

// A null spec is reported as a failure and not dereferenced, so callers may pass on an optional
// request unchecked.
Status VNHGCreate(const VnLock &, const HGInfo *spec);
Status VNHGDelete(const VnLock &, const std::string &group);
Status VNHGAddMembers(const VnLock &, const std::string &group,
                      const std::vector<std::string> &members);
Status VNHGDelMembers(const VnLock &, const std::string &group,
                      const std::vector<std::string> &members);
Result<std::vector<HGInfo>> VNHGInfo(const VnLock &, const std::vector<std::string> &groups);

// The settings of a user group, both as asked for on creation and as shown in the list. Type is
// filled for the list and is not read by VNUGCreate.
struct UGSpec {
  std::string Group;
  std::vector<std::string> Members;
  std::string Admin, Type, UserShares;
  // In the list -1 stands for no limit; on creation any negative value does. The default is zero
  // and is sent as a limit of zero, so a caller who wants no limit must set -1.
  int64_t MaxSlots = 0, UserJobLimit = 0, MaxJobs = 0, MaxGpus = 0;
};
inline auto fields(const UGSpec &) {
  return std::tuple{field("Group", &UGSpec::Group, Always),
                    field("Members", &UGSpec::Members, Always),
                    field("Admin", &UGSpec::Admin, Always),
                    field("Type", &UGSpec::Type, Always),
                    field("UserShares", &UGSpec::UserShares, Always),
                    field("MaxSlots", &UGSpec::MaxSlots, Always),
                    field("UserJobLimit", &UGSpec::UserJobLimit, Always),
                    field("MaxJobs", &UGSpec::MaxJobs, Always),
                    field("MaxGpus", &UGSpec::MaxGpus, Always)};
}

// Counts for one user in one queue: the Job fields count jobs, the Num fields count processors for
// pending jobs and execution host entries for the others.
struct UserStats {
  int64_t NumRUN = 0, NumPEND = 0, NumSUSP = 0, JobRUN = 0, JobPEND = 0, JobSUSP = 0;
};
inline auto fields(const UserStats &) {
  return std::tuple{
      field("NumRUN", &UserStats::NumRUN, Always),   field("NumPEND", &UserStats::NumPEND, Always),
      field("NumSUSP", &UserStats::NumSUSP, Always), field("JobRUN", &UserStats::JobRUN, Always),
      field("JobPEND", &UserStats::JobPEND, Always), field("JobSUSP", &UserStats::JobSUSP, Always)};
}

// Counters of one group. VNUGInfo fills them as an aggregate, so reordering the fields would
// silently mix up the numbers.
struct UGStats {
  int64_t NumAll = 0, NumStartJobs = 0, NumPend = 0, NumRun = 0, NumSSusp = 0, NumUSusp = 0,
          NumReserve = 0;
  // Like NumStartJobs, this is -1 when the group has no limit of that kind, so neither field may
  // be summed blindly.
  double NumGpus = 0;
};
inline auto fields(const UGStats &) {
  return std::tuple{field("NumAll", &UGStats::NumAll, Always),
                    field("NumStartJobs", &UGStats::NumStartJobs, Always),
                    field("NumPend", &UGStats::NumPend, Always),
                    field("NumRun", &UGStats::NumRun, Always),
                    field("NumSSusp", &UGStats::NumSSusp, Always),
                    field("NumUSusp", &UGStats::NumUSusp, Always),
                    field("NumReserve", &UGStats::NumReserve, Always),
                    field("NumGpus", &UGStats::NumGpus, Always)};
}

// One entry of the user group list: a group, or one user's jobs in one queue.
struct UGInfo {
  // A group entry leaves User and Queue empty. A user entry fills both, and its Group is the user
  // group named by the job.
  std::string User, Group, Cluster, Queue;
  std::optional<UGSpec> Spec;
  // The type is qualified because the member of the same name hides it inside the struct.
  std::optional<vornclient::UserStats> UserStats;
  std::optional<UGStats> GroupStats;
};
// The fields that just one of the two kinds of entry fills are marked Omit; Cluster is set in both
// kinds and is marked Always.
inline auto fields(const UGInfo &) {
  return std::tuple{field("User", &UGInfo::User, Omit),
                    field("Group", &UGInfo::Group, Omit),
                    field("Cluster", &UGInfo::Cluster, Always),
                    field("Queue", &UGInfo::Queue, Omit),
                    field("Spec", &UGInfo::Spec, Omit),
                    field("UserStats", &UGInfo::UserStats, Omit),
                    field("GroupStats", &UGInfo::GroupStats, Omit)};
}

Status VNUGCreate(const VnLock &, const UGSpec *spec);
Status VNUGDelete(const VnLock &, const std::string &group);
Status VNUGAdmin(const VnLock &, const std::string &group, const std::string &admin);
Status VNUGAddMembers(const VnLock &, const std::string &group,
                      const std::vector<std::string> &members);
Status VNUGDelMembers(const VnLock &, const std::string &group,
                      const std::vector<std::string> &members);
// Each limit takes -1 for none and -2 for unchanged, so one limit can be altered without knowing
// the other two.
Status VNUGGroupLimit(const VnLock &, const std::string &group, int64_t limit, int64_t max_jobs,
                      int64_t max_gpus);
Status VNUGUserLimit(const VnLock &, const std::string &group, int64_t limit);
Result<std::vector<UGInfo>> VNUGInfo(const VnLock &, const std::vector<std::string> &groups);

// Member words as the group records hold them: trimmed, then split at every single blank
// (so an empty list gives one empty name).
std::vector<std::string> memberWords(const char *memberList);

} // namespace vornclient
