// The scheduler's resource limits with their consumers, limited resources and usage.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <string>
#include <vector>

namespace vornclient {

// Holds resource limits as plain records that toJson can write. LimitInfo is the outer record, and
// its lists of consumers, limited resources and usages are written through the field tables of
// their own types. VNLimitInfo fills them from the library's reply. Reordering a table reorders
// the keys that readers of the JSON see.
struct Consumer {
  std::string Consumer, Definition, Expansion;
};
inline auto fields(const Consumer &) {
  return std::tuple{field("Consumer", &Consumer::Consumer, Always),
                    field("Definition", &Consumer::Definition, Always),
                    field("Expansion", &Consumer::Expansion, Omit)};
}

// ResName is filled only when Res is "RESOURCE"; for the other words it is empty and its key is
// left out.
struct ResLimit {
  std::string Res, ResName;
  float Limit = 0;
  std::string Windows;
};
inline auto fields(const ResLimit &) {
  return std::tuple{field("Res", &ResLimit::Res, Omit), field("ResName", &ResLimit::ResName, Omit),
                    field("Limit", &ResLimit::Limit, Always),
                    field("Windows", &ResLimit::Windows, Omit)};
}

// One resource within a usage: the amount in use and its limit. VNLimitInfo leaves out resources
// with a limit of 0, so ResLimitValue is nonzero in its results.
struct ResourceLimitUsage {
  std::string ResName;
  float ResValue = 0, ResLimitValue = 0;
};
inline auto fields(const ResourceLimitUsage &) {
  return std::tuple{field("ResName", &ResourceLimitUsage::ResName, Always),
                    field("ResValue", &ResourceLimitUsage::ResValue, Always),
                    field("ResLimitValue", &ResourceLimitUsage::ResLimitValue, Always)};
}

struct ResLimitUsage {
  std::string Project, User, Queue, Host, App;
  // MaxSlots and MaxJobs are -1 where the library gives 0. The four numbers are single precision,
  // so toJson passes them through widen.
  float Slots = 0, MaxSlots = 0, Jobs = 0, MaxJobs = 0;
  std::vector<ResourceLimitUsage> ResourceUsages;
};
inline auto fields(const ResLimitUsage &) {
  using U = ResLimitUsage;
  return std::tuple{field("Project", &U::Project, Omit),
                    field("User", &U::User, Omit),
                    field("Queue", &U::Queue, Omit),
                    field("Host", &U::Host, Omit),
                    field("App", &U::App, Omit),
                    field("Slots", &U::Slots, Always),
                    field("MaxSlots", &U::MaxSlots, Always),
                    field("Jobs", &U::Jobs, Always),
                    field("MaxJobs", &U::MaxJobs, Always),
                    field("ResourceUsages", &U::ResourceUsages, Omit)};
}

struct LimitInfo {
  std::string Name;
  std::vector<Consumer> Consumers;
  std::vector<ResLimit> ResLimits;
  std::vector<ResLimitUsage> Usages;
};
inline auto fields(const LimitInfo &) {
  // The lists are written even when empty, so a limit nobody uses still has "Usages": [].
  return std::tuple{field("Name", &LimitInfo::Name, Always),
                    field("Consumers", &LimitInfo::Consumers, Always),
                    field("ResLimits", &LimitInfo::ResLimits, Always),
                    field("Usages", &LimitInfo::Usages, Always)};
}

// Lists the limits in the order of the library's reply, or gives the library's error text when the
// reply cannot be had.
Result<std::vector<LimitInfo>> VNLimitInfo(const VnLock &);

} // namespace vornclient
