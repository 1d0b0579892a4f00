// Host group and user group lists and administration; the user group list joins the group
// records, the users of the same names and a pass over every user's jobs.
#include "groups.h"
#include "jobstat.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

namespace vornclient {

namespace {

// The blank goes before each word except the first, so {"a", "b"} gives "a b" and an empty list
// gives an empty text. Words are not quoted: a member that itself holds a blank would be read back
// by memberWords as two.
std::string joined(const std::vector<std::string> &words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) out += (i ? " " : "") + words[i];
  return out;
}

// A library text that the library takes over (member lists of group changes).
char *given(const std::string &s) {
  return strdup(s.c_str());
}

// The names of a query as the library takes them: null-terminated, pointing into names.
struct NameArray {
  // A private copy of the names, because the library takes char * and the pointers need storage
  // that stays put during the call. ptrs points into these strings, so names must not change after
  // construction, and a copy of a NameArray would still point into the strings of its source.
  std::vector<std::string> names;
  std::vector<char *> ptrs;
  explicit NameArray(const std::vector<std::string> &n) : names(n) {
    for (auto &s : names) ptrs.push_back(s.data());
    // The terminator is added even for an empty list, so data() then yields a valid array whose
    // first element is null. size() leaves the terminator out.
    ptrs.push_back(nullptr);
  }
  char **data() { return ptrs.data(); }
  int size() const { return int(names.size()); }
};

// Turns a return code of the scheduler library into a Status. The message is fetched right after
// the failed call, before another library call can replace it.
Status libraryResult(int rc) {
  if (rc != 0) return fail(vnSSysMsg());
  return {};
}

} // namespace

// Runs of blanks are kept as empty names: " a  b " is trimmed to "a  b" and gives "a", "" and "b".
std::vector<std::string> memberWords(const char *memberList) {
  const std::string t = trimmed(str(memberList));
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t blank; (blank = t.find(' ', at)) != std::string::npos; at = blank + 1)
    out.push_back(t.substr(at, blank - at));
  // The last word has no blank after it, so the loop leaves it over. With no blank at all this is
  // the whole text, which is why the result holds at least one element.
  out.push_back(t.substr(at));
  return out;
}

// ---- host groups

Status VNHGCreate(const VnLock &lock, const HGInfo *spec) {
  // The argument checks come before VNInit, so a bad call gets its own message whatever state the
  // library is in. The other administration calls keep the same order.
  if (!spec) return fail("No group group spec is specified");
  if (spec->Group.empty()) return fail("No group is specified");
  if (spec->Members.empty()) return fail("No group member is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string group = spec->Group;
  groupInfoEnt g{};
  g.group = group.data();
  // The member list is a heap copy that passes to the library, so it is not freed here. The group
  // name is a local buffer and needs to live just until vnHGCreate returns.
  g.memberList = given(trimmed(joined(spec->Members)));
  return libraryResult(vnHGCreate(&g));
}

Status VNHGDelete(const VnLock &lock, const std::string &group) {
  if (group.empty()) return fail("No group is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group;
  return libraryResult(vnHGDelete(g.data()));
}

namespace {
// Shared body of adding and removing host group members; add picks the library call. The heap copy
// of the list is made after every check, so an early return has nothing to release.
Status hostMembers(const VnLock &lock, const std::string &group,
                   const std::vector<std::string> &members, bool add) {
  if (group.empty()) return fail("No group is specified");
  if (members.empty()) return fail("No member is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group;
  char *list = given(joined(members));
  return libraryResult(add ? vnHGAddMembers(g.data(), list) : vnHGDelMembers(g.data(), list));
}
} // namespace

Status VNHGAddMembers(const VnLock &lock, const std::string &group,
                      const std::vector<std::string> &members) {
  return hostMembers(lock, group, members, true);
}

Status VNHGDelMembers(const VnLock &lock, const std::string &group,
                      const std::vector<std::string> &members) {
  return hostMembers(lock, group, members, false);
}

// Lists the named host groups, or queries with the extra flag 0x10 when no name is given. The
// records are copied into HGInfo, so the result does not depend on the library's array.
Result<std::vector<HGInfo>> VNHGInfo(const VnLock &lock, const std::vector<std::string> &groups) {
  NameArray names(groups);
  int options = VNEstream();
  if (groups.empty()) options |= 0x10;
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  // Goes in as the number of names and comes back as the number of records, which then bounds the
  // loop.
  int count = names.size();
  groupInfoEnt *g = vnHostGrpInfo(names.data(), &count, options | 0x2);
  if (!g) return fail(vnSSysMsg());
  std::vector<HGInfo> out;
  for (int i = 0; i < count; i++) out.push_back({str(g[i].group), memberWords(g[i].memberList)});
  return out;
}

// ---- user groups

namespace {
// Limits as a new group takes them: a negative value becomes the largest int, the library's word
// for no limit, while zero is passed on as a real zero. shownLimit turns it back, so -1 goes out
// as 2147483647 and is shown as -1 again, and 20 stays 20 both ways.
int limitOrNone(int64_t v) {
  return v >= 0 ? int(v) : 2147483647;
}
int64_t shownLimit(int v) {
  return v == 2147483647 ? -1 : v;
}
} // namespace

Status VNUGCreate(const VnLock &lock, const UGSpec *spec) {
  if (!spec) return fail("No user group spec is specified");
  if (spec->Group.empty()) return fail("No group is specified");
  if (spec->Members.empty()) return fail("No group member is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  // These strings back the char pointers in g, so they are declared before it and live until
  // vnUGCreate returns. Unlike the host group calls, no heap copy is handed over.
  std::string group = spec->Group, members = trimmed(joined(spec->Members));
  std::string admin = spec->Admin, shares = spec->UserShares;
  groupInfoEnt g{};
  g.group = group.data();
  g.memberList = members.data();
  // g starts zeroed, so an empty administrator or share text reaches the library as a null pointer
  // and not as an empty string.
  if (!admin.empty()) g.admin = admin.data();
  if (!shares.empty()) g.user_shares = shares.data();
  g.max_slots = limitOrNone(spec->MaxSlots);
  g.ujob_limit = limitOrNone(spec->UserJobLimit);
  g.max_jobs = limitOrNone(spec->MaxJobs);
  g.max_gpus = limitOrNone(spec->MaxGpus);
  return libraryResult(vnUGCreate(&g));
}

Status VNUGDelete(const VnLock &lock, const std::string &group) {
  if (group.empty()) return fail("No group is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group;
  return libraryResult(vnUGDelete(g.data()));
}

Status VNUGAdmin(const VnLock &lock, const std::string &group, const std::string &admin) {
  if (group.empty()) return fail("No group is specified");
  if (admin.empty()) return fail("No admin is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group, a = admin;
  return libraryResult(vnUGAdmin(g.data(), a.data()));
}

namespace {
// Shared body of adding and removing user group members. The joined list is a local buffer, in
// contrast to hostMembers, where the library takes the list over.
Status userMembers(const VnLock &lock, const std::string &group,
                   const std::vector<std::string> &members, bool add) {
  if (group.empty()) return fail("No group is specified");
  if (members.empty()) return fail("No member is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group, list = joined(members);
  return libraryResult(add ? vnUGAddMembers(g.data(), list.data())
                           : vnUGDelMembers(g.data(), list.data()));
}

// -1 is no limit, -2 leaves the limit as it is.
int groupLimitWord(int64_t v) {
  // The meaning of -1 differs on the two sides: callers use it for no limit, the library for no
  // change. Each value is therefore translated exactly once. The limits 10, -1 and -2 become 10,
  // 2147483647 and -1.
  if (v == -1) return 2147483647;
  if (v == -2) return -1;
  return int(v);
}
} // namespace

Status VNUGAddMembers(const VnLock &lock, const std::string &group,
                      const std::vector<std::string> &members) {
  return userMembers(lock, group, members, true);
}

Status VNUGDelMembers(const VnLock &lock, const std::string &group,
                      const std::vector<std::string> &members) {
  return userMembers(lock, group, members, false);
}

Status VNUGGroupLimit(const VnLock &lock, const std::string &group, int64_t limit, int64_t max_jobs,
                      int64_t max_gpus) {
  if (group.empty()) return fail("No group is specified");
  // Values below -2 have no meaning and are refused here, because groupLimitWord would pass them
  // through as they are.
  if (limit < -2 || max_jobs < -2 || max_gpus < -2) return fail("Limit invalid");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group;
  return libraryResult(vnUGGroupLimit(g.data(), groupLimitWord(limit), groupLimitWord(max_jobs),
                                      groupLimitWord(max_gpus)));
}

Status VNUGUserLimit(const VnLock &lock, const std::string &group, int64_t limit) {
  if (group.empty()) return fail("No group is specified");
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string g = group;
  // Here every negative value means no limit. There is no word for leaving the limit alone, so -2
  // removes it, unlike in VNUGGroupLimit.
  return libraryResult(vnUGUserLimit(g.data(), limit < 0 ? 2147483647 : int(limit)));
}

namespace {

// Builds the list entry of one group with its Spec filled and its counters at zero. GroupStats
// must be set here, since VNUGInfo dereferences it for each group.
UGInfo groupEntry(const ugroupInfoEnt &g, const std::string &cluster) {
  UGInfo e;
  UGSpec s;
  s.Group = str(g.group);
  s.Members = memberWords(g.memberList);
  s.Type = g.attr == 1 ? "system" : g.attr == 2 ? "external" : "zel";
  s.Admin = str(g.admin);
  s.UserShares = str(g.user_shares);
  s.MaxSlots = shownLimit(g.max_slots);
  s.UserJobLimit = shownLimit(g.ujob_limit);
  s.MaxJobs = shownLimit(g.max_jobs);
  s.MaxGpus = shownLimit(g.max_gpus);
  // The name is copied out before s is moved into the entry; after the move s.Group could be
  // empty.
  e.Group = s.Group;
  e.Cluster = cluster;
  e.Spec = std::move(s);
  e.GroupStats = UGStats{};
  return e;
}

// The per-user, per-queue job counts over every user's current jobs.
Status countJobs(int estream, const std::string &cluster, std::vector<UGInfo> &out) {
  // Declared before the stream is opened, so the stream is closed on each way out, including the
  // returns for a null head and for a read that fails midway.
  struct Closer {
    ~Closer() { vnCloseJobInfo(); }
  } closer;
  jobInfoHead *head = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, estream);
  if (!head) {
    // Having no jobs is a normal answer: the list then consists of the group entries alone.
    if (vnserrno == VNSE_NO_JOB) return {};
    return fail(vnSSysMsg());
  }
  // Maps user and queue to a position in out. A position stays valid when push_back moves the
  // elements, which a pointer or reference would not.
  std::map<std::pair<std::string, std::string>, size_t> entries;
  for (int i = 0; i < head->numJobs; i++) {
    const jobInfoEnt *job = vnReadJobInfo(nullptr);
    if (!job) return fail(vnSSysMsg());
    UserStats add;
    // A pending job has no execution hosts yet, so it counts the processors it asked for; the
    // others count their execution host entries. A pending job asking for 4 and a running one on 8
    // give NumPEND 4, JobPEND 1, NumRUN 8 and JobRUN 1. What is neither pending nor suspended
    // counts as running.
    if (isJobPend(job->status))
      add.NumPEND = job->submit.numProcessors, add.JobPEND = 1;
    else if (isJobSusp(job->status))
      add.NumSUSP = job->numExHosts, add.JobSUSP = 1;
    else
      add.NumRUN = job->numExHosts, add.JobRUN = 1;
    const auto key = std::make_pair(str(job->user), str(job->submit.queue));
    // The position stored for a new key is the current size of out, which is where the entry lands
    // when it is pushed below. Nothing may be pushed in between.
    auto [it, fresh] = entries.emplace(key, out.size());
    if (fresh) {
      UGInfo e;
      e.User = key.first;
      // The scheduler's job records carry the user group in the submission only.
      e.Group = job->userGroup && *job->userGroup ? job->userGroup : str(job->submit.userGroup);
      e.Queue = key.second;
      e.Cluster = cluster;
      e.UserStats = add;
      out.push_back(std::move(e));
      continue;
    }
    // The entry exists already, so just the counters are added. Its Group remains that of the
    // first job seen for this user and queue.
    UserStats &s = *out[it->second].UserStats;
    s.NumRUN += add.NumRUN, s.NumPEND += add.NumPEND, s.NumSUSP += add.NumSUSP;
    s.JobRUN += add.JobRUN, s.JobPEND += add.JobPEND, s.JobSUSP += add.JobSUSP;
  }
  return {};
}

} // namespace

// The result holds the group entries first, in the library's order, then one entry for each user
// and queue that has jobs. If the job pass fails, the whole query fails and the group entries are
// dropped.
Result<std::vector<UGInfo>> VNUGInfo(const VnLock &lock, const std::vector<std::string> &groups) {
  NameArray names(groups);
  const int estream = VNEstream();
  const int options = estream | (groups.empty() ? 0x10 : 0);
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  const std::string cluster = str(vnGetClusterName());
  ugroupInfoReply *reply = vnUGInfo(names.data(), names.size(), options);
  if (!reply) return fail(vnSSysMsg());
  if (reply->ngroups <= 0 || !reply->groups) return fail("No group found");
  // The users of the groups' names hold the groups' counters; without them the counters
  // stay zero.
  int numUsers = names.size();
  userInfoEnt *users = vnUserInfo(names.data(), &numUsers, estream);
  // The keys are views into the library's user array, not copies, so the map must not be used once
  // that array is gone. If a name occurs twice, the first record wins.
  std::unordered_map<std::string_view, const userInfoEnt *> userByName;
  for (int i = 0; users && i < numUsers; i++)
    if (users[i].user) userByName.emplace(users[i].user, &users[i]);

  std::vector<UGInfo> out;
  for (int i = 0; i < reply->ngroups; i++) {
    const ugroupInfoEnt &g = reply->groups[i];
    UGInfo e = groupEntry(g, cluster);
    UGStats &st = *e.GroupStats;
    if (const auto u = userByName.find(str(g.group)); u != userByName.end()) {
      const userInfoEnt &r = *u->second;
      // The values are assigned by position and must follow the field order of UGStats. The GPU
      // count comes from the group record, the rest from the user record.
      st = {r.numJobs,  r.numStartJobs, r.numPEND,    r.numRUN,
            r.numSSUSP, r.numUSUSP,     r.numRESERVE, double(g.numGpus)};
    }
    // Replaces the started job count just taken from the user record, and is set even when no such
    // user was found. A group without a job limit shows -1 here, and one without a GPU limit shows
    // -1 for its GPUs below.
    st.NumStartJobs = e.Spec->MaxJobs == -1 ? -1 : g.numRunJobs;
    if (e.Spec->MaxGpus == -1) st.NumGpus = -1;
    out.push_back(std::move(e));
  }
  if (auto counted = countJobs(estream, cluster, out); !counted)
    return std::unexpected(counted.error());
  return out;
}

} // namespace vornclient
