// The binding's queue records, the queue list and queue administration.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <optional>
#include <string>
#include <vector>

namespace vornclient {

// Defines what a queue looks like to callers, both when read and when administered. VNQueueInfo
// returns QueueInfo records, which nest the fair share and GPU records and are written as JSON
// through the field tables. QueueConf goes the other way: VNQueueAdd and VNQueueUpdate turn it
// into a library record. The calls take a VnLock and report failure through their result, not by
// throwing an error of their own.
struct Share {
  std::string User;
  double Shares = 0, Priority = 0;
  int64_t NPend = 0, NRun = 0;
};
inline auto fields(const Share &) {
  return std::tuple{field("User", &Share::User, Always), field("Shares", &Share::Shares, Always),
                    field("Priority", &Share::Priority, Always),
                    field("NPend", &Share::NPend, Always), field("NRun", &Share::NRun, Always)};
}

// Filled only in the long listing and only for queues whose fair share bit is set; otherwise both
// counts are 0 and Shares is empty. FreeSlots is TotalSlots less the NRun of the listed shares.
struct Fairshare {
  int64_t TotalSlots = 0, FreeSlots = 0;
  std::vector<Share> Shares;
};
inline auto fields(const Fairshare &) {
  return std::tuple{field("TotalSlots", &Fairshare::TotalSlots, Always),
                    field("FreeSlots", &Fairshare::FreeSlots, Always),
                    field("Shares", &Fairshare::Shares, Omit)};
}

// A GPU resource of the queue. Description comes from the resource table, matched by name, and is
// written even when empty.
struct GPUres {
  std::string ResName;
  double MaxValue = 0, Avail = 0;
  std::string Description;
};
inline auto fields(const GPUres &) {
  return std::tuple{
      field("ResName", &GPUres::ResName, Always), field("MaxValue", &GPUres::MaxValue, Always),
      field("Avail", &GPUres::Avail, Always), field("Description", &GPUres::Description, Always)};
}

// One queue as listed. The members from Users to Administrators, except Description, JobStarter,
// Runlimit and the action, command and window texts, are filled only in the long listing.
struct QueueInfo {
  std::string Name;
  int64_t Priority = 0;
  // The limits are texts because "-" stands for no limit, which a number could not show.
  std::string Status, MaxJ, AvailSlots, MaxAvailSlots;
  double AvailGPUs = 0;
  int64_t MaxAvailGPUs = 0;
  double AvailMemGB = 0, MaxAvailMemGB = 0;
  std::string UserJLimit, ProcJLimit, HostJLimit;
  // NStop adds up the jobs suspended by the system and those suspended by users.
  int64_t NJobs = 0, NPend = 0, NRun = 0, NStop = 0, PJobs = 0;
  std::string Users, Hosts, Description;
  int64_t SlotReserveTime = 0;
  // JobIdleFactor is a text with two decimals, or "0" when idle detection is off.
  std::string JobStarter, JobIdleFactor;
  int64_t JobIdleDetectAfter = 0;
  std::string JobIdleAction, Preemption, Exclusive, ResReq;
  // The type is written with its namespace because the member has the same name; GPUres below
  // needs this too.
  vornclient::Fairshare Fairshare;
  // The library's run limit divided by 60, or 0 when there is none.
  int64_t Runlimit = 0;
  std::string Pre_exec, Post_exec, Stop_action, Resume_action, Kill_action, Run_window,
      Dispatch_window;
  std::vector<int64_t> Jobsizes;
  bool GPU_enforce = false;
  // Interactive is "only", "no" or "yes" in the long listing. Dedicated is "yes" or empty, never
  // "no".
  std::string Interactive, Owned_hosts, Dedicated;
  std::vector<vornclient::GPUres> GPUres;
  std::string Administrators;
};
inline auto fields(const QueueInfo &) {
  using Q = QueueInfo;
  // The order of this table sets the key order, which differs from the order of the members:
  // MaxAvailSlots, for one, comes before AvailGPUs here. A new member stays out of the JSON until
  // it is added here.
  return std::tuple{field("Name", &Q::Name, Always),
                    field("Priority", &Q::Priority, Always),
                    field("Status", &Q::Status, Always),
                    field("MaxJ", &Q::MaxJ, Always),
                    field("AvailSlots", &Q::AvailSlots, Always),
                    field("MaxAvailSlots", &Q::MaxAvailSlots, Always),
                    field("AvailGPUs", &Q::AvailGPUs, Always),
                    field("MaxAvailGPUs", &Q::MaxAvailGPUs, Always),
                    field("AvailMemGB", &Q::AvailMemGB, Always),
                    field("MaxAvailMemGB", &Q::MaxAvailMemGB, Always),
                    field("UserJLimit", &Q::UserJLimit, Always),
                    field("ProcJLimit", &Q::ProcJLimit, Always),
                    field("HostJLimit", &Q::HostJLimit, Always),
                    field("NJobs", &Q::NJobs, Always),
                    field("NPend", &Q::NPend, Always),
                    field("NRun", &Q::NRun, Always),
                    field("NStop", &Q::NStop, Always),
                    field("PJobs", &Q::PJobs, Always),
                    field("Users", &Q::Users, Always),
                    field("Hosts", &Q::Hosts, Always),
                    field("Description", &Q::Description, Omit),
                    field("SlotReserveTime", &Q::SlotReserveTime, Omit),
                    field("JobStarter", &Q::JobStarter, Omit),
                    field("JobIdleFactor", &Q::JobIdleFactor, Omit),
                    field("JobIdleDetectAfter", &Q::JobIdleDetectAfter, Omit),
                    field("JobIdleAction", &Q::JobIdleAction, Omit),
                    field("Preemption", &Q::Preemption, Omit),
                    field("Exclusive", &Q::Exclusive, Omit),
                    field("ResReq", &Q::ResReq, Omit),
                    field("Fairshare", &Q::Fairshare, Always),
                    field("Runlimit", &Q::Runlimit, Omit),
                    field("Pre_exec", &Q::Pre_exec, Omit),
                    field("Post_exec", &Q::Post_exec, Omit),
                    field("Stop_action", &Q::Stop_action, Omit),
                    field("Resume_action", &Q::Resume_action, Omit),
                    field("Kill_action", &Q::Kill_action, Omit),
                    field("Run_window", &Q::Run_window, Omit),
                    field("Dispatch_window", &Q::Dispatch_window, Omit),
                    field("Jobsizes", &Q::Jobsizes, Omit),
                    field("GPU_enforce", &Q::GPU_enforce, Omit),
                    field("Interactive", &Q::Interactive, Omit),
                    field("Owned_hosts", &Q::Owned_hosts, Omit),
                    field("Dedicated", &Q::Dedicated, Omit),
                    field("GPUres", &Q::GPUres, Omit),
                    field("Administrators", &Q::Administrators, Omit)};
}

// A queue as the caller describes it for creation or change; no JSON form.
struct QueueConf {
  // Name is required for both creation and update; an empty one is refused before the library's
  // create or update call.
  std::string Name, Description;
  // Creation demands a Priority above 0. Maxslots and Usermaxslots take effect only above 0;
  // otherwise the library's default stays in the record.
  int64_t Priority = 0, Maxslots = 0;
  std::string Fairshare, Hosts, Users, Resreq;
  int64_t Usermaxslots = 0;
  std::string Rerunonhostfail, Rerunonexitcode, Slotreservetime, Job_starter, Job_idle, Exclusive,
      Preemption, Runlimit, Pre_exec, Post_exec, Stop_action, Resume_action, Kill_action, Dedicated;
  // The queue's attribute word for an update; absent keeps the queue's current word.
  std::optional<int64_t> Attrib;
  // Required, together with Hosts and Users, when Dedicated is "y" or "yes" at creation.
  std::string Administrators;
};

// An empty asked list means all queues, and an empty host or user means no such filter. Without
// longf the detail fields keep their defaults.
Result<std::vector<QueueInfo>> VNQueueInfo(const VnLock &, const std::vector<std::string> &asked,
                                           const std::string &askedHost,
                                           const std::string &askedUser, bool longf,
                                           bool expand_hosts, bool expand_users);
// Fails with a message of its own when the name or priority is absent, or when a dedicated queue
// lacks one of its lists; otherwise with the library's.
Status VNQueueAdd(const VnLock &, const QueueConf &queue);
// Dedicated is not looked at here; to change that setting, pass the whole word in Attrib.
Status VNQueueUpdate(const VnLock &, const QueueConf &queue);
Status VNQueueDel(const VnLock &, const std::string &queue);

} // namespace vornclient
