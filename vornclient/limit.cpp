// Resource limits from the library's limit reply; usages are matched to limits by name.
#include "limit.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace vornclient {

namespace {

// Turns one limit reply of the library into LimitInfo records. VNLimitInfo first makes a record
// per limit, putting consumer and resource numbers into words through the two tables here, and
// notes its position by name. A second pass over the usage entries uses that index to attach what
// usageOf converts, so the limits must be read first. The tables are indexed directly by the
// library's numbers, so their order and length must follow its numbering.
const char *const consumerWords[] = {"QUEUES",   "PER_QUEUE", "PROJECTS", "PER_PROJECT", "HOSTS",
                                     "PER_HOST", "USERS",     "PER_USER", "APPS",        "PER_APP"};
const char *const resourceWords[] = {"SLOTS", "JOBS", "SLOTS_PER_PROCESSOR", "RESOURCE"};

// A usage record carries at most this many resources.
constexpr int MAX_USAGE_RESOURCES = 1024;

ResLimitUsage usageOf(const resLimitUsage &u) {
  ResLimitUsage out;
  out.Project = str(u.project), out.User = str(u.user), out.Queue = str(u.queue);
  out.Host = str(u.host), out.App = str(u.app);
  out.Slots = u.slots;
  // A maximum of 0 is reported as -1, here and for MaxJobs; other values pass unchanged.
  out.MaxSlots = u.maxSlots == 0 ? -1 : u.maxSlots;
  out.Jobs = u.jobs;
  out.MaxJobs = u.maxJobs == 0 ? -1 : u.maxJobs;
  const int n = std::min(u.nRes, MAX_USAGE_RESOURCES);
  // The three arrays run in parallel, so none is read unless all are present. Entries without a
  // name or with a limit of 0 are left out.
  for (int i = 0; u.resName && u.resLimit && u.resValue && i < n; i++)
    if (u.resName[i] && *u.resName[i] && u.resLimit[i] != 0)
      out.ResourceUsages.push_back({u.resName[i], u.resValue[i], u.resLimit[i]});
  return out;
}

} // namespace

Result<std::vector<LimitInfo>> VNLimitInfo(const VnLock &lock) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  std::unique_ptr<resLimitReply, void (*)(resLimitReply *)> reply(vnGetLimits(), freeResLimits);
  if (!reply) return fail(vnSSysMsg());
  std::vector<LimitInfo> out;
  // No limits is an empty list, not an error.
  if (reply->numLimits <= 0 || !reply->limits) return out;
  std::unordered_map<std::string_view, size_t> byName;
  for (int i = 0; i < reply->numLimits; i++) {
    const resLimit &l = reply->limits[i];
    LimitInfo info;
    info.Name = str(l.name);
    for (int c = 0; l.consumers && c < l.nConsumer; c++) {
      const limitConsumer &k = l.consumers[c];
      if (k.consumer < 0 || k.consumer >= LIMIT_CONSUMER_TYPE_NUM) continue;
      // Numbers 2, 3, 8 and 9 are the project and application words. Their Expansion stays empty,
      // which drops the key from the JSON.
      const bool named = k.consumer == 2 || k.consumer == 3 || k.consumer == 8 || k.consumer == 9;
      info.Consumers.push_back({consumerWords[k.consumer], str(k.def), named ? "" : str(k.value)});
    }
    for (int r = 0; l.res && r < l.nRes; r++) {
      const limitRes &k = l.res[r];
      if (k.res < 0 || k.res >= LIMIT_RESOURCE_TYPE_NUM) continue;
      // Only resource 3, "RESOURCE", carries a name. strnlen stops at the field's size, so a name
      // that fills it without a closing null is not read past its end.
      info.ResLimits.push_back(
          {resourceWords[k.res],
           k.res == 3 ? std::string(k.resName, strnlen(k.resName, sizeof k.resName)) : "", k.value,
           str(k.windows)});
    }
    // The position is taken before the push_back, so it is the index this record is about to get.
    // With duplicate names the first limit keeps the entry. The keys view the reply's own text,
    // which the reply pointer keeps alive until the function returns.
    byName.emplace(l.name ? l.name : "", out.size());
    out.push_back(std::move(info));
  }
  for (int i = 0; reply->usage && i < reply->numUsage; i++) {
    const resLimitUsage &u = reply->usage[i];
    if (!(u.slots > 0 || u.jobs > 0)) continue;
    const auto l = byName.find(u.limitName ? u.limitName : "");
    // A usage whose limit name is not in the reply is dropped.
    if (l != byName.end()) out[l->second].Usages.push_back(usageOf(u));
  }
  return out;
}

} // namespace vornclient
