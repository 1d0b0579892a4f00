// The fake binding's operations over its in-memory cluster.
#include "handler/seam/fakebinding.h"

#include <algorithm>

namespace zel::seam {

using namespace vornclient;

// Answers the scheduler's operations from lists in memory, so handlers can be tested without a
// cluster. FakeBinding::hold lets one piece of work run at a time, gives it a number and passes it
// a FakeCalls over the shared state. An operation notes its call under that number and returns the
// failure a test chose for it, if there is one, before it touches the lists. The two YAML
// operations belong to the binding itself and take no hold of their own.
class FakeCalls final : public seam::Calls {
public:
  explicit FakeCalls(FakeBinding &f) : f_(f) {}

  Result<ClusterInfo> VNClusterInfo() override {
    if (auto e = failed("VNClusterInfo")) return *e;
    return f_.cluster;
  }
  Result<bool> VNIsAdmin(std::string_view user) override {
    if (auto e = failed("VNIsAdmin", std::string(user))) return *e;
    const auto &a = f_.cluster.Admins;
    return std::find(a.begin(), a.end(), user) != a.end();
  }
  Result<std::vector<SharedResInfo>> VNSharedRes(bool shared) override {
    if (auto e = failed("VNSharedRes", shared ? "true" : "false")) return *e;
    // Recorded for tests to inspect. The flag does not change the list returned, and a chosen
    // failure leaves the old value.
    f_.lastShared = shared;
    return f_.sharedRes;
  }
  Result<std::vector<ResConf>> VNResConf() override {
    if (auto e = failed("VNResConf")) return *e;
    return f_.resConf;
  }
  Result<std::vector<HostInfo>> VNHostInfo(const std::vector<std::string> &asked,
                                           bool extend) override {
    // The extend flag shows only in the log: hosts a and b give "VNHostInfo a,b extended". With no
    // hosts the log text has two spaces before "extended".
    if (auto e = failed("VNHostInfo", join(asked) + (extend ? " extended" : ""))) return *e;
    return pick(f_.hosts, asked, [](const HostInfo &h) { return h.Name; });
  }
  Result<std::vector<LimitInfo>> VNLimitInfo() override {
    if (auto e = failed("VNLimitInfo")) return *e;
    return f_.limits;
  }
  Result<std::vector<QueueInfo>> VNQueueInfo(const QueueQuery &q) override {
    // Only the names are logged and applied; the rest of the query has no effect here.
    if (auto e = failed("VNQueueInfo", join(q.Names))) return *e;
    return pick(f_.queues, q.Names, [](const QueueInfo &x) { return x.Name; });
  }
  Status VNQueueAdd(const QueueConf &q) override {
    if (auto e = failed("VNQueueAdd", q.Name)) return *e;
    if (q.Name.empty()) return fail("Queue name must be provided");
    if (q.Priority < 1) return fail("Queue priority must be provided");
    // Just these three fields are kept, so a test cannot read back others such as the slot limit.
    QueueInfo info;
    info.Name = q.Name;
    info.Priority = q.Priority;
    info.Description = q.Description;
    f_.queues.push_back(info);
    return {};
  }
  Status VNQueueUpdate(const QueueConf &q) override {
    if (auto e = failed("VNQueueUpdate", q.Name)) return *e;
    if (q.Name.empty()) return fail("Queue name must be provided");
    for (auto &x : f_.queues)
      if (x.Name == q.Name) {
        // An empty description means no change. The priority is not applied, so an update that
        // carries only a priority succeeds and alters nothing.
        if (!q.Description.empty()) x.Description = q.Description;
        return {};
      }
    return fail("No such queue");
  }
  Status VNQueueDel(const std::string &queue) override {
    if (auto e = failed("VNQueueDel", queue)) return *e;
    return erase(
        f_.queues, queue, [](const QueueInfo &x) { return x.Name; }, "No such queue");
  }

  Status VNHGCreate(const HGInfo *spec) override {
    // A null spec is noted without a group, and is refused on the next line before anything reads
    // through it.
    if (auto e = failed("VNHGCreate", spec ? spec->Group : "")) return *e;
    if (!spec) return fail("No group group spec is specified");
    if (spec->Group.empty()) return fail("No group is specified");
    if (spec->Members.empty()) return fail("No group member is specified");
    if (findHG(spec->Group)) return fail(kExists);
    f_.hostGroups.push_back({spec->Group, trimmed(spec->Members)});
    return {};
  }
  Status VNHGDelete(const std::string &group) override {
    if (auto e = failed("VNHGDelete", group)) return *e;
    if (group.empty()) return fail("No group is specified");
    return erase(
        f_.hostGroups, group, [](const HGInfo &g) { return g.Group; }, kNoGroup);
  }
  Status VNHGAddMembers(const std::string &group, const std::vector<std::string> &m) override {
    if (auto e = failed("VNHGAddMembers", group + " " + join(m))) return *e;
    if (auto st = memberChecks(group, m); !st) return st;
    HGInfo *g = findHG(group);
    if (!g) return fail(kNoGroup);
    // Names already in the group are appended again; the removal below takes out every copy.
    for (const auto &x : trimmed(m)) g->Members.push_back(x);
    return {};
  }
  Status VNHGDelMembers(const std::string &group, const std::vector<std::string> &m) override {
    if (auto e = failed("VNHGDelMembers", group + " " + join(m))) return *e;
    if (auto st = memberChecks(group, m); !st) return st;
    HGInfo *g = findHG(group);
    if (!g) return fail(kNoGroup);
    for (const auto &x : trimmed(m)) std::erase(g->Members, x);
    // A group emptied by removal reads back with one empty name, not with an empty list.
    if (g->Members.empty()) g->Members = {""};
    return {};
  }
  Result<std::vector<HGInfo>> VNHGInfo(const std::vector<std::string> &groups) override {
    if (auto e = failed("VNHGInfo", join(groups))) return *e;
    // One unknown name fails the whole query, and without names every group is returned. VNUGInfo
    // differs: it leaves unknown names out.
    for (const auto &n : groups)
      if (!findHG(n)) return fail(kNoGroup);
    return pick(f_.hostGroups, groups, [](const HGInfo &g) { return g.Group; });
  }

  Status VNUGCreate(const UGSpec *spec) override {
    if (auto e = failed("VNUGCreate", spec ? spec->Group : "")) return *e;
    if (!spec) return fail("No user group spec is specified");
    if (spec->Group.empty()) return fail("No group is specified");
    if (spec->Members.empty()) return fail("No group member is specified");
    if (findUG(spec->Group)) return fail(kExists);
    UGInfo g;
    g.Group = spec->Group;
    g.Cluster = f_.cluster.ClusterName;
    // The spec is copied first, then its members and limits are normalised in the copy, so the
    // caller's spec stays as it was.
    g.Spec = *spec;
    g.Spec->Members = trimmed(spec->Members);
    // The scheduler reports a limit sent as unlimited as -1.
    for (int64_t *v :
         {&g.Spec->MaxSlots, &g.Spec->UserJobLimit, &g.Spec->MaxJobs, &g.Spec->MaxGpus})
      if (*v < 0) *v = -1;
    g.GroupStats = UGStats{};
    f_.userGroups.push_back(std::move(g));
    return {};
  }
  Status VNUGDelete(const std::string &group) override {
    if (auto e = failed("VNUGDelete", group)) return *e;
    if (group.empty()) return fail("No group is specified");
    return erase(
        f_.userGroups, group, [](const UGInfo &g) { return g.Group; }, kNoGroup);
  }
  Status VNUGAdmin(const std::string &group, const std::string &admin) override {
    if (auto e = failed("VNUGAdmin", group + " " + admin)) return *e;
    if (group.empty()) return fail("No group is specified");
    if (admin.empty()) return fail("No admin is specified");
    UGInfo *g = findUG(group);
    if (!g) return fail(kNoGroup);
    // The spec can be used without a test because findUG returns only groups that have one.
    g->Spec->Admin = admin;
    return {};
  }
  Status VNUGAddMembers(const std::string &group, const std::vector<std::string> &m) override {
    if (auto e = failed("VNUGAddMembers", group + " " + join(m))) return *e;
    if (auto st = memberChecks(group, m); !st) return st;
    UGInfo *g = findUG(group);
    if (!g) return fail(kNoGroup);
    for (const auto &x : trimmed(m)) g->Spec->Members.push_back(x);
    return {};
  }
  Status VNUGDelMembers(const std::string &group, const std::vector<std::string> &m) override {
    if (auto e = failed("VNUGDelMembers", group + " " + join(m))) return *e;
    if (auto st = memberChecks(group, m); !st) return st;
    UGInfo *g = findUG(group);
    if (!g) return fail(kNoGroup);
    for (const auto &x : trimmed(m)) std::erase(g->Spec->Members, x);
    if (g->Spec->Members.empty()) g->Spec->Members = {""};
    return {};
  }
  Status VNUGGroupLimit(const std::string &group, int64_t limit, int64_t maxJobs,
                        int64_t maxGpus) override {
    if (auto e =
            failed("VNUGGroupLimit", group + " " + std::to_string(limit) + " " +
                                         std::to_string(maxJobs) + " " + std::to_string(maxGpus)))
      return *e;
    if (group.empty()) return fail("No group is specified");
    // -2 means leave the limit alone, and anything lower is refused before any field is set. For
    // example 10, -2, -1 sets MaxSlots to 10, keeps MaxJobs and sets MaxGpus to -1.
    if (limit < -2 || maxJobs < -2 || maxGpus < -2) return fail("Limit invalid");
    UGInfo *g = findUG(group);
    if (!g) return fail(kNoGroup);
    auto set = [](int64_t &field, int64_t v) {
      if (v != -2) field = v;
    };
    set(g->Spec->MaxSlots, limit);
    set(g->Spec->MaxJobs, maxJobs);
    set(g->Spec->MaxGpus, maxGpus);
    return {};
  }
  Status VNUGUserLimit(const std::string &group, int64_t limit) override {
    if (auto e = failed("VNUGUserLimit", group + " " + std::to_string(limit))) return *e;
    if (group.empty()) return fail("No group is specified");
    UGInfo *g = findUG(group);
    if (!g) return fail(kNoGroup);
    // Here -2 has no special meaning: every negative limit is stored as -1.
    g->Spec->UserJobLimit = limit < 0 ? -1 : limit;
    return {};
  }
  Result<std::vector<UGInfo>> VNUGInfo(const std::vector<std::string> &groups) override {
    if (auto e = failed("VNUGInfo", join(groups))) return *e;
    auto found = pick(f_.userGroups, groups, [](const UGInfo &g) { return g.Group; });
    if (found.empty()) return fail("No group found");
    // The user entries are added to every successful answer, whatever names were asked for. They
    // come after the empty test, so they cannot hide that no group matched.
    found.insert(found.end(), f_.userEntries.begin(), f_.userEntries.end());
    return found;
  }

  Result<std::vector<JobInfo>> VNJobInfo(const JobInfoReq &req) override {
    std::string asked;
    for (const auto &id : req.JobIDs) asked += (asked.empty() ? "" : ",") + id.String();
    // User, statuses and the message flag are logged but do not filter. A query by bob with no ids
    // and no statuses is noted as "VNJobInfo user=bob status= msg=0".
    std::string args = asked + (asked.empty() ? "" : " ") + "user=" + req.User +
                       " status=" + join(req.StatusList) + " msg=" + (req.Msg ? "1" : "0");
    if (auto e = failed("VNJobInfo", args)) return *e;
    if (req.JobIDs.empty()) return f_.jobs;
    std::vector<JobInfo> found;
    // The result follows the stored order of jobs. Job number and array index must both match, and
    // an id asked for twice returns its job twice.
    for (const auto &j : f_.jobs)
      for (const auto &id : req.JobIDs)
        if (j.JobID.JobID == id.JobID && j.JobID.JobIndex == id.JobIndex) found.push_back(j);
    return found;
  }
  Status VNSignalJob(const JobKillReq &req, int sigValue) override {
    // A signal leaves the stored jobs unchanged, so a test sees it only in the call log.
    if (auto e = failed("VNSignalJob", req.JobID.String() + " " + std::to_string(sigValue)))
      return *e;
    return {};
  }
  Result<VnParams> GetVnParamConf() override {
    if (auto e = failed("GetVnParamConf")) return *e;
    return f_.params;
  }
  int64_t EstreamJobTime() override {
    // This operation returns a plain number, so it has no way to report a chosen failure and does
    // not look for one.
    f_.note("EstreamJobTime");
    return f_.snapshotTime;
  }

private:
  static constexpr const char *kNoGroup = "Bad user/host group name";
  static constexpr const char *kExists = "The group already exists";

  // Notes the call; the failure chosen for the operation, if any.
  std::optional<std::unexpected<vornclient::Error>> failed(const std::string &op,
                                                           const std::string &arg = "") {
    // Noted before the failure is looked up, so failed calls appear in the log too. A chosen
    // failure applies to each later call until the test removes it.
    f_.note(arg.empty() ? op : op + " " + arg);
    auto it = f_.failures.find(op);
    if (it == f_.failures.end()) return std::nullopt;
    return fail(it->second);
  }
  static std::string join(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : ",") + w;
    return out;
  }
  static std::vector<std::string> trimmed(const std::vector<std::string> &m) {
    std::vector<std::string> out;
    for (const auto &x : m) {
      // Only spaces are cut, not tabs: " a b " has a = 1 and b = 3 and gives "a b". A name of
      // spaces alone is dropped.
      size_t a = x.find_first_not_of(' '), b = x.find_last_not_of(' ');
      if (a != std::string::npos) out.push_back(x.substr(a, b - a + 1));
    }
    return out;
  }
  template <class T, class N>
  static std::vector<T> pick(const std::vector<T> &all, const std::vector<std::string> &names,
                             N name) {
    // No names means everything. Otherwise the result keeps the order of the stored list, not of
    // the names, and a name without a match is left out silently.
    if (names.empty()) return all;
    std::vector<T> out;
    for (const auto &x : all)
      if (std::find(names.begin(), names.end(), name(x)) != names.end()) out.push_back(x);
    return out;
  }
  template <class T, class N>
  static Status erase(std::vector<T> &all, const std::string &n, N name, const char *missing) {
    // The size before and after tells whether anything matched; all entries with the name are
    // removed.
    auto before = all.size();
    std::erase_if(all, [&](const T &x) { return name(x) == n; });
    if (all.size() == before) return fail(missing);
    return {};
  }
  static Status memberChecks(const std::string &group, const std::vector<std::string> &m) {
    if (group.empty()) return fail("No group is specified");
    if (m.empty()) return fail("No member is specified");
    return {};
  }
  // The pointer leads into the vector, so it must not be used after a group is added or removed.
  HGInfo *findHG(const std::string &n) {
    for (auto &g : f_.hostGroups)
      if (g.Group == n) return &g;
    return nullptr;
  }
  // A group without a spec counts as missing, which lets callers write through Spec directly.
  UGInfo *findUG(const std::string &n) {
    for (auto &g : f_.userGroups)
      if (g.Group == n && g.Spec) return &g;
    return nullptr;
  }

  // Borrowed, not owned: hold() creates this object on its stack, so work must not keep it after
  // it returns.
  FakeBinding &f_;
};

std::vector<std::string> FakeBinding::CallLog() const {
  // The log is copied under the lock, so a test can read its copy while other threads add calls.
  std::lock_guard lock(mu_);
  return calls_;
}

int FakeBinding::Holds() const {
  std::lock_guard lock(mu_);
  return holds_;
}

void FakeBinding::note(const std::string &call) {
  std::lock_guard lock(mu_);
  // The hold's number comes first, as in "3 VNQueueDel q2". After a hold has ended the number is
  // 0, which marks calls made outside one.
  calls_.push_back(std::to_string(current_) + " " + call);
}

Status FakeBinding::SetVnYamlConf(const std::string &document, const std::string &fileName) {
  // note takes mu_ itself, so it must run before the lock below is taken.
  note("SetVnYamlConf " + fileName);
  if (auto it = failures.find("SetVnYamlConf"); it != failures.end()) return fail(it->second);
  if (realFiles) return vornclient::SetVnYamlConf(document, fileName);
  std::lock_guard lock(mu_);
  yamlFiles[fileName] = document;
  return {};
}

Result<std::string> FakeBinding::ReadVnYamlConf(const std::string &fileName) {
  note("ReadVnYamlConf " + fileName);
  if (auto it = failures.find("ReadVnYamlConf"); it != failures.end()) return fail(it->second);
  // The qualified name calls the base class's reader; a plain call would come back to this
  // function.
  if (realFiles) return Binding::ReadVnYamlConf(fileName);
  std::lock_guard lock(mu_);
  auto it = yamlFiles.find(fileName);
  // A file that was never stored reads as empty text, not as an error.
  return it == yamlFiles.end() ? std::string() : it->second;
}

void FakeBinding::hold(const std::function<void(seam::Calls &)> &work) {
  // holdMu_ stays locked for the whole work, so holds never overlap. mu_ is taken only briefly,
  // since work itself needs it to note calls and a test may read the log meanwhile.
  std::lock_guard held(holdMu_);
  {
    std::lock_guard lock(mu_);
    current_ = ++holds_;
  }
  FakeCalls calls(*this);
  work(calls);
  // Declared last, this lock is released before holdMu_, so the number is back at 0 before the
  // next hold can begin.
  std::lock_guard lock(mu_);
  current_ = 0;
}

} // namespace zel::seam
