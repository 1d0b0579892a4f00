// Queues from the library's queue records, and queue creation, change and deletion.
#include "queue.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vornclient {

namespace {

// A library text where a single blank stands for nothing.
std::string text(const char *s) {
  // Null gives "" too. Only exactly one blank counts as nothing; two blanks are kept as they are.
  if (!s || strcmp(s, " ") == 0) return "";
  return s;
}

// The largest int stands for "no limit" and becomes "-". Smaller values are printed as they are,
// so 50 gives "50" and 0 gives "0".
std::string limitText(int v) {
  return v >= 2147483647 ? "-" : std::to_string(v);
}

const char *statusText(int s) {
  // Active needs both bits of 0x6. So 0x7 gives "OK", 0x3 gives "Open:Inactive" and 0x6 gives
  // "Closed:Active".
  const bool open = s & 0x1, active = (s & 0x6) == 0x6;
  if (open) return active ? "OK" : "Open:Inactive";
  return active ? "Closed:Active" : "Closed:Inactive";
}

// The part of a preemption setting between its first "[" and the "]" after it; without a
// closing bracket, the rest of the text.
std::string preemptionText(const char *s) {
  const std::string p = str(s);
  // For "PREEMPTIVE[low]" the brackets are at 10 and 14, so three characters from position 11 are
  // taken: "low". Without a "[" the result is empty.
  const size_t open = p.find('[');
  if (open == std::string::npos) return "";
  const size_t close = p.find(']', open + 1);
  return p.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Fills the fields of the long listing. When convertQueue skips this, they keep their defaults:
// Omit fields vanish from the JSON, while Users, Hosts and Fairshare are still written with empty
// or zero values.
void details(QueueInfo &q, const queueInfoEnt &e,
             const std::unordered_map<std::string, std::string> &gpuDescriptions) {
  for (int i = 0; e.jsizes && i < e.njsize; i++) q.Jobsizes.push_back(e.jsizes[i]);
  q.GPU_enforce = (e.qAttrib & 0x1000000) != 0;
  // The hold time is reported only when its attribute bit is set; otherwise 0, which leaves the
  // key out.
  q.SlotReserveTime = (e.qAttrib & 0x200000) ? e.slotHoldTime : 0;
  // Bit 0x400000 decides whether the idle settings are reported, and the action needs bit 0x800000
  // as well. A factor of 0.5 becomes "0.50". Without the first bit the factor is the text "0",
  // which is not empty, so that key is still written while JobIdleDetectAfter is left out.
  if (e.qAttrib & 0x400000) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", double(e.job_idle));
    q.JobIdleFactor = buf;
    q.JobIdleDetectAfter = e.detect_idle_after;
    if (e.qAttrib & 0x800000) q.JobIdleAction = str(e.idle_action);
  } else {
    q.JobIdleFactor = "0";
    q.JobIdleDetectAfter = 0;
  }
  // In these two lists a single blank means everyone or every host, so text() would be wrong here:
  // it would turn the blank into nothing.
  q.Users = e.userList && strcmp(e.userList, " ") == 0 ? "all users" : str(e.userList);
  q.Hosts = e.hostList && strcmp(e.hostList, " ") == 0 ? "all hosts" : str(e.hostList);
  q.Exclusive = "No";
  // Bit 0x200 counts only together with bit 0x1; alone it leaves "No".
  if (e.qAttrib & 0x1) q.Exclusive = (e.qAttrib & 0x200) ? "Enforce" : "Yes";
  q.Preemption = preemptionText(e.preemption);
  q.ResReq = str(e.resReq);
  // Bit 0x1000 is tested first, so a queue with both bits set is reported as "only".
  q.Interactive = (e.qAttrib & 0x1000) ? "only" : (e.qAttrib & 0x800) ? "no" : "yes";
  if (e.qAttrib & 0x400) q.Dedicated = "yes";
  q.Administrators = text(e.admins);
  q.Owned_hosts = str(e.ownership_hosts);
  if ((e.qAttrib & 0x80000) && e.saccts) {
    int64_t running = 0;
    for (int i = 0; i < e.numAccts; i++) {
      const share_acct *a = e.saccts[i];
      if (!a) continue;
      // An account with option bit 0x1 gets a "/" after its name, so it can be told from the
      // others.
      q.Fairshare.Shares.push_back({str(a->name) + ((a->options & 0x1) ? "/" : ""),
                                    double(a->shares), a->dshares, a->numPEND, a->numRUN});
      running += a->numRUN;
    }
    q.Fairshare.TotalSlots = e.numFairSlots;
    // With 100 slots and accounts running 30 and 20, 50 are free. The result is not held at 0, so
    // it is negative when the accounts run more than the total.
    q.Fairshare.FreeSlots = int64_t(e.numFairSlots) - running;
  }
  for (int i = 0; e.gpures && i < e.nGPURes; i++) {
    // A GPU resource without a collected description is still listed, with an empty one.
    const auto d = gpuDescriptions.find(str(e.gpures[i].resname));
    q.GPUres.push_back({str(e.gpures[i].resname), double(e.gpures[i].maxvalue),
                        double(e.gpures[i].avail), d == gpuDescriptions.end() ? "" : d->second});
  }
}

QueueInfo convertQueue(const queueInfoEnt &e, bool longf,
                       const std::unordered_map<std::string, std::string> &gpuDescriptions) {
  QueueInfo q;
  q.Name = str(e.queue);
  q.Description = str(e.description);
  q.Priority = e.priority;
  q.Status = statusText(e.qStatus);
  q.MaxJ = limitText(e.maxJobs);
  q.AvailSlots = limitText(e.availSlots);
  q.UserJLimit = limitText(e.userJobLimit);
  q.HostJLimit = limitText(e.hostJobLimit);
  q.MaxAvailSlots = limitText(e.maxAvailSlots);
  // This limit is a float, and the largest int rounds up to 2147483648 in single precision, hence
  // a different bound from limitText. A fraction is cut off: 1.5 gives "1".
  q.ProcJLimit = e.procJobLimit >= 2147483648.0f ? "-" : std::to_string(int64_t(e.procJobLimit));
  q.AvailGPUs = e.availGPUs;
  q.MaxAvailGPUs = e.maxAvailGPUs;
  q.AvailMemGB = e.availMemGB;
  q.MaxAvailMemGB = e.maxAvailMemGB;
  q.NJobs = e.numJobs, q.NPend = e.numPEND, q.NRun = e.numRUN;
  // The first count is widened before the addition, so the sum cannot overflow an int.
  q.NStop = int64_t(e.numSSUSP) + e.numUSUSP;
  q.PJobs = e.PJOBS;
  q.JobStarter = text(e.jobStarter);
  q.Pre_exec = text(e.preCmd);
  q.Post_exec = text(e.postCmd);
  q.Stop_action = text(e.suspendActCmd);
  q.Resume_action = text(e.resumeActCmd);
  q.Kill_action = text(e.terminateActCmd);
  q.Run_window = text(e.windows);
  q.Dispatch_window = text(e.windowsD);
  // Divided by 60 with the remainder dropped: 3600 gives 60 and 59 gives 0. Zero and negative
  // limits also give 0, which leaves the key out of the JSON.
  q.Runlimit = e.rLimits[VN_RLIMIT_RUN] > 0 ? e.rLimits[VN_RLIMIT_RUN] / 60 : 0;
  if (longf) details(q, e, gpuDescriptions);
  return q;
}

} // namespace

// Asks the library for the queues by host and user, then filters by name here and converts what is
// left. The host and user are copied first because the library call takes writable text.
Result<std::vector<QueueInfo>>
VNQueueInfo(const VnLock &lock, const std::vector<std::string> &asked, const std::string &askedHost,
            const std::string &askedUser, bool longf, bool expand_hosts, bool expand_users) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  std::string host = askedHost, user = askedUser;
  int options = VNEstream();
  vnInfo *table = vnGetInfo();
  if (!table) return fail(vnSysMsg());
  std::unordered_map<std::string, std::string> gpuDescriptions;
  for (int i = 0; i < table->nRes; i++) {
    const resItem &r = table->resTable[i];
    // The name must go on after "gpu", so a resource called just "gpu" is not collected.
    if (strlen(r.name) > 3 && strncmp(r.name, "gpu", 3) == 0)
      gpuDescriptions.emplace(r.name, r.des);
  }
  if (expand_hosts) options |= 2048;
  if (expand_users) options |= 4096;
  int count = 0;
  // No names are passed, so selecting the asked queues is left to the loop below. An empty host or
  // user is passed as null.
  queueInfoEnt *queues = vnQueueInfo(nullptr, &count, host.empty() ? nullptr : host.data(),
                                     user.empty() ? nullptr : user.data(), options);
  if (!queues) return fail(vnSSysMsg());
  const std::unordered_set<std::string> wanted(asked.begin(), asked.end());
  std::vector<QueueInfo> out;
  for (int i = 0; i < count; i++) {
    // An empty list keeps all queues. An asked name that does not exist is simply absent from the
    // result, not an error.
    if (!wanted.empty() && !wanted.count(str(queues[i].queue))) continue;
    out.push_back(convertQueue(queues[i], longf, gpuDescriptions));
  }
  return out;
}

namespace {

// A queue record filled with the library's defaults, its texts released however the
// operation ends.
struct QueueRecord {
  queueInfoEnt q{};
  QueueRecord() { vnInitQueueInfoEnt(&q); }
  ~QueueRecord() { vnFreeQueueInfoEnt(&q); }
  // Two copies would hold the same text pointers and free them twice.
  QueueRecord(const QueueRecord &) = delete;
  QueueRecord &operator=(const QueueRecord &) = delete;
  // An empty value leaves the library's default in place, so an empty text cannot be sent this
  // way. The old text is freed before the new one takes its place, and the record owns the
  // duplicate.
  void set(char **field, const std::string &value) {
    if (value.empty()) return;
    freeUp(field);
    *field = strdup(value.c_str());
  }
};

// The part shared by creation and update. Limits of 0 or less leave the default in place; name,
// priority and attribute word are set by the callers.
void fill(QueueRecord &r, const QueueConf &c) {
  queueInfoEnt &q = r.q;
  if (c.Maxslots > 0) q.maxJobs = int(c.Maxslots);
  if (c.Usermaxslots > 0) q.userJobLimit = int(c.Usermaxslots);
  r.set(&q.hostList, c.Hosts);
  r.set(&q.userList, c.Users);
  r.set(&q.description, c.Description);
  r.set(&q.fairshare, c.Fairshare);
  r.set(&q.resReq, c.Resreq);
  r.set(&q.jobStarter, c.Job_starter);
  r.set(&q.preCmd, c.Pre_exec);
  r.set(&q.postCmd, c.Post_exec);
  r.set(&q.admins, c.Administrators);
}

// The attribute word the queue has now, so that a change that does not name one keeps it.
Result<int> currentAttrib(const std::string &name) {
  // The library takes an array of writable names ended by null, so the name is copied first.
  std::string copy = name;
  char *names[] = {copy.data(), nullptr};
  int count = 1;
  queueInfoEnt *q = vnQueueInfo(names, &count, nullptr, nullptr, 0);
  if (!q) return fail(vnSSysMsg());
  for (int i = 0; i < count; i++)
    if (q[i].queue && name == q[i].queue) return q[i].qAttrib;
  // Reached when the reply holds no queue of exactly this name.
  return fail(vnSErrMsg[VNSE_BAD_QUEUE]);
}

} // namespace

// Checks the name, priority and dedicated settings before the library is asked to create anything.
// The early returns need no cleanup because QueueRecord frees its texts.
Status VNQueueAdd(const VnLock &lock, const QueueConf &c) {
  if (auto ok = VNInit(lock); !ok) return ok;
  QueueRecord r;
  if (c.Name.empty()) return fail("Queue name must be provided");
  freeUp(&r.q.queue);
  r.q.queue = strdup(c.Name.c_str());
  if (c.Priority <= 0) return fail("Queue priority must be provided");
  r.q.priority = int(c.Priority);
  fill(r, c);
  // Only "y" and "yes" in lower case ask for a dedicated queue; other text is taken as no.
  if (c.Dedicated == "y" || c.Dedicated == "yes") {
    if (c.Hosts.empty() || c.Users.empty() || c.Administrators.empty())
      return fail("Dedicated queue needs to specify Hosts, Users, and Administrators");
    // The same bit that details reports as Dedicated "yes".
    r.q.qAttrib |= 0x400;
  }
  if (vnQueueCreate(&r.q) != 0) return fail(vnSSysMsg());
  return {};
}

// Sends a record that starts from the library's defaults, not from the queue's present settings;
// only the attribute word is looked up. The priority goes through as given, so a caller who leaves
// it at 0 sends 0.
Status VNQueueUpdate(const VnLock &lock, const QueueConf &c) {
  if (auto ok = VNInit(lock); !ok) return ok;
  QueueRecord r;
  if (c.Name.empty()) return fail("Queue name must be provided");
  freeUp(&r.q.queue);
  r.q.queue = strdup(c.Name.c_str());
  r.q.priority = int(c.Priority);
  fill(r, c);
  // A given word replaces the whole attribute word and is not merged with the present one. Without
  // it the queue is queried first, and a failed query ends the update before anything is changed.
  if (c.Attrib) {
    r.q.qAttrib = int(*c.Attrib);
  } else {
    auto attrib = currentAttrib(c.Name);
    if (!attrib) return std::unexpected(attrib.error());
    r.q.qAttrib = *attrib;
  }
  if (vnQueueUpdate(&r.q) != 0) return fail(vnSSysMsg());
  return {};
}

Status VNQueueDel(const VnLock &lock, const std::string &queue) {
  if (auto ok = VNInit(lock); !ok) return ok;
  std::string name = queue;
  if (vnQueueDelete(name.data()) != 0) return fail(vnSSysMsg());
  return {};
}

} // namespace vornclient
