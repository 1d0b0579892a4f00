// The binding's job records with their JSON layout, the conversion of the library's job
// record into them, and the job query and job signal operations.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Gives jobs a plain value form that can be written as JSON, and declares the functions that fill,
// query and signal them. Each record meant for JSON has a fields overload whose tuple ties a key
// to a member and marks it Always or Omit. JobInfo is the outermost record and nests the
// submission, usage, task and message records. A request enters as JobInfoReq or JobKillReq, and
// convertJob turns one library record into one JobInfo with the help of a JobContext. Queries and
// signals take a VnLock, so the caller must have the lock first. The global structs are used just
// by reference or pointer, so forward declarations suffice.
struct jobInfoEnt;
struct jobInfoHead;
struct submit;
struct taskInfo;
struct jRessUsage;
struct pidInfo;
struct pidHostExt;
struct boxgauge;

namespace vornclient {

// Names a whole job or one element of a job array. With JobID 12, String gives "12" for index 0
// and "12.3" for index 3.
struct JobID {
  // C++ lets a data member share its class's name only while the class declares no constructor, so
  // adding a constructor here would stop this struct compiling.
  int32_t JobID = 0;
  int32_t JobIndex = 0;
  // The number, or the number, "." and the array index when the index is above 0.
  std::string String() const;
};
// The argument is unnamed because only its type matters, to pick the overload. The return type is
// deduced, so callers must see the body, and inline lets several source files include it.
inline auto fields(const JobID &) {
  // The key text stands apart from the member pointer: renaming the member alone leaves the JSON
  // key unchanged, and changing the text changes the key that readers see.
  return std::tuple{field("JobID", &JobID::JobID, Always),
                    field("JobIndex", &JobID::JobIndex, Omit)};
}

// The two optionals keep "not given" apart from a given false or 0, while the strings have just
// the empty value for "not given".
struct Resource {
  std::optional<bool> Colocate;
  std::optional<int64_t> MaxPerHost;
  std::string Select, Need, Sort;
};
inline auto fields(const Resource &) {
  // Both optionals are marked Always here, whereas TaskSpec and JobSpec mark their optional
  // members Omit.
  return std::tuple{field("Colocate", &Resource::Colocate, Always),
                    field("MaxPerHost", &Resource::MaxPerHost, Always),
                    field("Select", &Resource::Select, Always),
                    field("Need", &Resource::Need, Always), field("Sort", &Resource::Sort, Always)};
}

// JobSpec uses this for OutFile and ErrFile, where an existing file raises the question of
// overwriting; its InFile is a bare string.
struct FileOp {
  std::string Name;
  bool Overwrite = false;
};
inline auto fields(const FileOp &) {
  return std::tuple{field("Name", &FileOp::Name, Always),
                    field("Overwrite", &FileOp::Overwrite, Always)};
}

// One entry of JobSpec's Tasks, with its own task range, resources, environment and container
// settings beside those of the job.
struct TaskSpec {
  std::string Component;
  int64_t MinNumTasks = 0, MaxNumTasks = 0;
  // The type is qualified because the member takes the same name and hides it inside the struct; a
  // plain Resource would change meaning within the class, which C++ does not allow.
  std::optional<vornclient::Resource> Resource;
  std::string Command;
  std::vector<std::string> Envs;
  std::string ContainerImage;
  std::vector<std::string> ContainerEnvs, ContainerOptions;
  // Holds arbitrary JSON values under free names. std::map keeps the names sorted and unique, so
  // iteration follows key order and not insertion order.
  std::map<std::string, Json> CustomFields;
};
inline auto fields(const TaskSpec &) {
  // A member added to the struct joins the JSON layout only when it also gets an entry here;
  // nothing fails to compile if that entry is forgotten.
  return std::tuple{field("Component", &TaskSpec::Component, Always),
                    field("MinNumTasks", &TaskSpec::MinNumTasks, Always),
                    field("MaxNumTasks", &TaskSpec::MaxNumTasks, Always),
                    field("Resource", &TaskSpec::Resource, Omit),
                    field("Command", &TaskSpec::Command, Always),
                    field("Envs", &TaskSpec::Envs, Omit),
                    field("ContainerImage", &TaskSpec::ContainerImage, Omit),
                    field("ContainerEnvs", &TaskSpec::ContainerEnvs, Omit),
                    field("ContainerOptions", &TaskSpec::ContainerOptions, Omit),
                    field("CustomFields", &TaskSpec::CustomFields, Omit)};
}

// The submission side of a job, returned by getJobSpec from the library's submit record and nested
// in JobInfo. Numbers and flags start at 0 or false, so a default-built value has no indeterminate
// members.
struct JobSpec {
  std::string JobType, JobName, Command, ResourceStr;
  std::vector<std::string> Envs;
  std::string Queue;
  std::vector<std::string> Hosts;
  int64_t MinNumSlots = 0, MaxNumSlots = 0;
  std::optional<vornclient::Resource> Resource;
  // These times and the run limit are text, unlike the integer times in JobInfo, so the two cannot
  // be compared without parsing.
  std::string BeginTime, Deadline, MaxRunTime, InFile;
  std::optional<FileOp> OutFile, ErrFile;
  std::string Project, UserGroup, JobGroup, JobDescription, Cwd, Application;
  // Has three states, unset, false and true, whereas ShellMode below has only false and true.
  std::optional<bool> Interactive;
  bool ShellMode = false;
  std::string LoginShell;
  std::vector<TaskSpec> Tasks;
  std::string TaskLogDir;
  bool SuppressTaskOutput = false, BufferTaskOutput = false, ContainerJob = false;
  std::string ContainerImage;
  std::vector<std::string> ContainerOptions;
  int64_t Priority = 0;
  std::string DependCond;
  bool Debug = false;
  // Being a double, this can hold part of a gigabyte such as 0.5; the pending limit below counts
  // whole minutes.
  double MemLimitGB = 0;
  int64_t PendTimeLimitMinute = 0;
  std::string RequeueExitValues, PreExec, PostExec;
};
inline auto fields(const JobSpec &) {
  using S = JobSpec;
  // Command and ResourceStr are the two keys marked Always; the rest are Omit, so a reader should
  // not rely on finding them.
  return std::tuple{field("JobType", &S::JobType, Omit),
                    field("JobName", &S::JobName, Omit),
                    field("Command", &S::Command, Always),
                    field("ResourceStr", &S::ResourceStr, Always),
                    field("Envs", &S::Envs, Omit),
                    field("Queue", &S::Queue, Omit),
                    field("Hosts", &S::Hosts, Omit),
                    field("MinNumSlots", &S::MinNumSlots, Omit),
                    field("MaxNumSlots", &S::MaxNumSlots, Omit),
                    field("Resource", &S::Resource, Omit),
                    field("BeginTime", &S::BeginTime, Omit),
                    field("Deadline", &S::Deadline, Omit),
                    field("MaxRunTime", &S::MaxRunTime, Omit),
                    field("InFile", &S::InFile, Omit),
                    field("OutFile", &S::OutFile, Omit),
                    field("ErrFile", &S::ErrFile, Omit),
                    field("Project", &S::Project, Omit),
                    field("UserGroup", &S::UserGroup, Omit),
                    field("JobGroup", &S::JobGroup, Omit),
                    field("JobDescription", &S::JobDescription, Omit),
                    field("Cwd", &S::Cwd, Omit),
                    field("Application", &S::Application, Omit),
                    field("Interactive", &S::Interactive, Omit),
                    field("ShellMode", &S::ShellMode, Omit),
                    field("LoginShell", &S::LoginShell, Omit),
                    field("Tasks", &S::Tasks, Omit),
                    field("TaskLogDir", &S::TaskLogDir, Omit),
                    field("SuppressTaskOutput", &S::SuppressTaskOutput, Omit),
                    field("BufferTaskOutput", &S::BufferTaskOutput, Omit),
                    field("ContainerJob", &S::ContainerJob, Omit),
                    field("ContainerImage", &S::ContainerImage, Omit),
                    field("ContainerOptions", &S::ContainerOptions, Omit),
                    field("Priority", &S::Priority, Omit),
                    field("DependCond", &S::DependCond, Omit),
                    field("Debug", &S::Debug, Omit),
                    field("MemLimitGB", &S::MemLimitGB, Omit),
                    field("PendTimeLimitMinute", &S::PendTimeLimitMinute, Omit),
                    field("RequeueExitValues", &S::RequeueExitValues, Omit),
                    field("PreExec", &S::PreExec, Omit),
                    field("PostExec", &S::PostExec, Omit)};
}

// One named amount. ResourceUsage holds a list of these, while JobInfo's own Ress holds at most
// one.
struct RessUsage {
  std::string Resource;
  double Value = 0;
};
inline auto fields(const RessUsage &) {
  return std::tuple{field("Resource", &RessUsage::Resource, Always),
                    field("Value", &RessUsage::Value, Always)};
}

// Several process ids under one process group: processes 101 and 102 in group 101 make one entry
// with Pid holding both and Pgid 101.
struct PidInfo {
  std::vector<int64_t> Pid;
  int64_t Pgid = 0;
};
inline auto fields(const PidInfo &) {
  return std::tuple{field("Pid", &PidInfo::Pid, Always), field("Pgid", &PidInfo::Pgid, Always)};
}

// This is the binding's record; the library's boxgauge at global scope differs only in the case of
// its first letter. The same goes for PidInfo and pidInfo, and for TaskInfo and taskInfo.
struct Boxgauge {
  std::string ID;
};
inline auto fields(const Boxgauge &) {
  return std::tuple{field("ID", &Boxgauge::ID, Always)};
}

// Describes a single process, so Pid is one number here and a list in PidInfo. Units are carried
// by the names alone: memory and swap in KB, GPU memory in MB, so convert before adding them.
struct PidDetail {
  int64_t Pid = 0, PGid = 0, CpuTimeSec = 0, MemKB = 0, SwapKB = 0, Nthreads = 0;
  int64_t DiskReadBps = 0, DiskWriteBps = 0, GPUmemMB = 0;
  std::string Command;
};
inline auto fields(const PidDetail &) {
  using P = PidDetail;
  // The group key is spelled "PGid" here but "Pgid" in PidInfo, and a case-sensitive reader must
  // treat them as two different keys.
  return std::tuple{field("Pid", &P::Pid, Always),
                    field("PGid", &P::PGid, Always),
                    field("CpuTimeSec", &P::CpuTimeSec, Always),
                    field("MemKB", &P::MemKB, Always),
                    field("SwapKB", &P::SwapKB, Always),
                    field("Nthreads", &P::Nthreads, Always),
                    field("DiskReadBps", &P::DiskReadBps, Always),
                    field("DiskWriteBps", &P::DiskWriteBps, Always),
                    field("GPUmemMB", &P::GPUmemMB, Always),
                    field("Command", &P::Command, Always)};
}

struct JobGpuUsage {
  int64_t GpuId = 0, GpuUtPctg = 0, GpuMUtPctg = 0;
};
inline auto fields(const JobGpuUsage &) {
  return std::tuple{field("GpuId", &JobGpuUsage::GpuId, Always),
                    field("GpuUtPctg", &JobGpuUsage::GpuUtPctg, Always),
                    field("GpuMUtPctg", &JobGpuUsage::GpuMUtPctg, Always)};
}

// Groups process details and GPU readings by host, so a job that runs on two hosts can be
// described by two entries.
struct HostPidsInfo {
  std::string Hostname;
  std::vector<PidDetail> Pids;
  std::vector<JobGpuUsage> GpuUsage;
};
inline auto fields(const HostPidsInfo &) {
  return std::tuple{field("Hostname", &HostPidsInfo::Hostname, Always),
                    field("Pids", &HostPidsInfo::Pids, Always),
                    field("GpuUsage", &HostPidsInfo::GpuUsage, Omit)};
}

// Shared by whole jobs and single tasks: getJobRusage and getTaskRusage both return it, and
// JobInfo and TaskInfo both hold it as an optional.
struct ResourceUsage {
  int64_t Utime = 0, Stime = 0, Cpu = 0;
  // These two are unsigned while their neighbours are signed; subtracting a larger value from a
  // smaller one wraps round instead of going negative.
  uint64_t Mem = 0, Swap = 0;
  int64_t Nthreads = 0;
  std::vector<RessUsage> Ress;
  std::vector<PidInfo> Pids;
  std::vector<Boxgauge> Containers;
  int64_t DiskIO = 0, GPUMem = 0;
  std::vector<HostPidsInfo> HostPids;
};
inline auto fields(const ResourceUsage &) {
  using R = ResourceUsage;
  return std::tuple{field("Utime", &R::Utime, Omit),
                    field("Stime", &R::Stime, Omit),
                    field("Cpu", &R::Cpu, Omit),
                    field("Mem", &R::Mem, Omit),
                    field("Swap", &R::Swap, Omit),
                    field("Nthreads", &R::Nthreads, Omit),
                    field("Ress", &R::Ress, Omit),
                    field("Pids", &R::Pids, Omit),
                    field("Containers", &R::Containers, Omit),
                    field("DiskIO", &R::DiskIO, Omit),
                    field("GPUMem", &R::GPUMem, Omit),
                    field("HostPids", &R::HostPids, Omit)};
}

// One running or finished task of a job, held in JobInfo's Tasks. It carries the numeric status
// and exit values together with their texts.
struct TaskInfo {
  std::string TaskID;
  int64_t Pid = 0, Tid = 0;
  std::string Command, Component;
  int64_t Status = 0;
  std::string StatusString, StatusReason, ExecHost;
  int64_t StartTime = 0, EndTime = 0, UpdateTime = 0;
  int64_t ExitStatus = 0;
  std::string ExitStatusString;
  int64_t ExitCode = 0;
  // Empty means that no usage is attached, which differs from a ResourceUsage whose counters are
  // all 0.
  std::optional<ResourceUsage> Resource;
  double CPUTime = 0;
};
inline auto fields(const TaskInfo &) {
  using T = TaskInfo;
  // Status is marked Always, and 0 is a meaningful value for it: get_task_status turns a task
  // status of 0 into "RUN".
  return std::tuple{field("TaskID", &T::TaskID, Omit),
                    field("Pid", &T::Pid, Always),
                    field("Tid", &T::Tid, Always),
                    field("Command", &T::Command, Always),
                    field("Component", &T::Component, Always),
                    field("Status", &T::Status, Always),
                    field("StatusString", &T::StatusString, Always),
                    field("StatusReason", &T::StatusReason, Always),
                    field("ExecHost", &T::ExecHost, Always),
                    field("StartTime", &T::StartTime, Always),
                    field("EndTime", &T::EndTime, Omit),
                    field("UpdateTime", &T::UpdateTime, Always),
                    field("ExitStatus", &T::ExitStatus, Omit),
                    field("ExitStatusString", &T::ExitStatusString, Omit),
                    field("ExitCode", &T::ExitCode, Omit),
                    field("Resource", &T::Resource, Omit),
                    field("CPUTime", &T::CPUTime, Omit)};
}

// Held by value in JobInfo, so it always exists there, with zeros when nothing has been filled in.
struct GPUUsage {
  int64_t ConcurrentGpuReserved = 0, MaxConcurrentGpuUsed = 0;
  double Utilization = 0;
};
inline auto fields(const GPUUsage &) {
  return std::tuple{field("ConcurrentGpuReserved", &GPUUsage::ConcurrentGpuReserved, Omit),
                    field("MaxConcurrentGpuUsed", &GPUUsage::MaxConcurrentGpuUsed, Omit),
                    field("Utilization", &GPUUsage::Utilization, Omit)};
}

struct JobMsg {
  int64_t Time = 0;
  std::string Content;
};
inline auto fields(const JobMsg &) {
  return std::tuple{field("Time", &JobMsg::Time, Always),
                    field("Content", &JobMsg::Content, Always)};
}

// The full answer for one job, as returned by convertJob and collected in a vector by the queries.
// It owns its strings and lists through standard containers.
struct JobInfo {
  // Qualified because the member hides the type of the same name, as are JobID and GPUUsage below.
  std::optional<vornclient::JobSpec> JobSpec;
  vornclient::JobID JobID;
  std::string Cluster, User;
  int64_t Status = 0;
  std::string StatusString;
  std::vector<std::string> ExecHosts;
  int64_t SubmitTime = 0, StartTime = 0, EndTime = 0;
  int64_t ExitCode = 0;
  std::string ExitStatusString, EndReason, SubmitHost;
  double CPUTime = 0;
  // Resource is the broad usage record with its own list of RessUsage entries; Ress beside it is a
  // single optional entry, so the two are not interchangeable.
  std::optional<ResourceUsage> Resource;
  std::optional<RessUsage> Ress;
  std::vector<TaskInfo> Tasks;
  std::vector<std::string> WaitReason, StopReason;
  std::optional<JobMsg> Msg;
  std::string Allocation;
  int64_t RunTime = 0, ActualMaxRunTime = 0;
  bool Idle = false;
  double CPUUsage = 0, LastCPUUsage = 0, ReqGPUs = 0;
  vornclient::GPUUsage GPUUsage;
  std::string CombinedRes;
  int64_t NumContainers = 0;
  std::string ExecutionCwd;
  double ReqMemGB = 0;
  int64_t EffectivePendTimeLimitMinute = 0;
};
inline auto fields(const JobInfo &) {
  using J = JobInfo;
  // JobSpec is marked Always although it is optional, while the optionals Resource, Ress and Msg
  // are marked Omit.
  return std::tuple{field("JobSpec", &J::JobSpec, Always),
                    field("JobID", &J::JobID, Always),
                    field("Cluster", &J::Cluster, Always),
                    field("User", &J::User, Always),
                    field("Status", &J::Status, Always),
                    field("StatusString", &J::StatusString, Always),
                    field("ExecHosts", &J::ExecHosts, Omit),
                    field("SubmitTime", &J::SubmitTime, Always),
                    field("StartTime", &J::StartTime, Omit),
                    field("EndTime", &J::EndTime, Omit),
                    field("ExitCode", &J::ExitCode, Omit),
                    field("ExitStatusString", &J::ExitStatusString, Omit),
                    field("EndReason", &J::EndReason, Omit),
                    field("SubmitHost", &J::SubmitHost, Always),
                    field("CPUTime", &J::CPUTime, Omit),
                    field("Resource", &J::Resource, Omit),
                    field("Ress", &J::Ress, Omit),
                    field("Tasks", &J::Tasks, Omit),
                    field("WaitReason", &J::WaitReason, Omit),
                    field("StopReason", &J::StopReason, Omit),
                    field("Msg", &J::Msg, Omit),
                    field("Allocation", &J::Allocation, Omit),
                    field("RunTime", &J::RunTime, Always),
                    field("ActualMaxRunTime", &J::ActualMaxRunTime, Omit),
                    field("Idle", &J::Idle, Omit),
                    field("CPUUsage", &J::CPUUsage, Always),
                    field("LastCPUUsage", &J::LastCPUUsage, Always),
                    field("ReqGPUs", &J::ReqGPUs, Always),
                    field("GPUUsage", &J::GPUUsage, Omit),
                    field("CombinedRes", &J::CombinedRes, Omit),
                    field("NumContainers", &J::NumContainers, Omit),
                    field("ExecutionCwd", &J::ExecutionCwd, Omit),
                    field("ReqMemGB", &J::ReqMemGB, Omit),
                    field("EffectivePendTimeLimitMinute", &J::EffectivePendTimeLimitMinute, Omit)};
}

// ---- conversion helpers

// "-" for a time of 0 or less, else the local time formatted by strftime's format.
std::string GetFormattedTime(int64_t unixTime, const char *timeFormat);
// Returns a value of its own type, so callers depend on JobSpec and not on the layout of submit.
JobSpec getJobSpec(const submit &s);
ResourceUsage getJobRusage(const jobInfoEnt &cJobInfo, int64_t longLevel);
// Takes the job record besides the task, unlike getJobRusage, which takes the job record and a
// detail level.
ResourceUsage getTaskRusage(const taskInfo &task, const jobInfoEnt &cJobInfo);
// The input is an array of pointers, not an array of records, and cnum is the count that goes with
// it.
std::vector<RessUsage> getRessUsage(int cnum, jRessUsage *const *cRessUsage, int idx);
// Two arrays with separate counts: npids belongs to cPidInfos and npgids to cPgids. Both counts
// are plain ints, so swapping them would still compile.
std::vector<PidInfo> getPids(int npids, const pidInfo *cPidInfos, int npgids, const int *cPgids);
std::vector<HostPidsInfo> getHostPids(int nHosts, const pidHostExt *cPidHostExt);
std::vector<Boxgauge> getContainers(int ncontainers, const boxgauge *cContainers);

// What one conversion needs besides the record; home directories are looked up once per
// user of a query.
struct JobContext {
  std::string cluster;
  int64_t longLevel = 0;
  int64_t now = 0;
  // A plain pointer that this struct does not free; whoever sets it must keep the target alive
  // while the context is in use. getWaitReason needs a pointer of this type.
  jobInfoHead *head = nullptr;
  // Keyed by user. userHome gives an empty string for an unknown user, so look for the key, not
  // for a non-empty value, to tell whether the lookup was done.
  std::map<std::string, std::string> homes;
};
// The context is not const, so that state such as homes can carry over from one record to the
// next; use one context for the records of a query.
JobInfo convertJob(const jobInfoEnt &job, JobContext &ctx);

// ---- queries and signals

struct JobInfoReq {
  // A list, so one request can name several jobs, whereas vnJobInfo takes a single JobID.
  std::vector<vornclient::JobID> JobIDs;
  std::string JobName, User, Queue;
  std::vector<std::string> StatusList;
  std::string Host, Application, Project;
  int64_t Long = 0;
  bool Msg = false;
  std::string Class;
  int64_t Options = 0;
};

// Names one job by a single JobID, with further string selectors; the signal number is a separate
// argument of VNSignalJob.
struct JobKillReq {
  vornclient::JobID JobID;
  std::string JobName, User, Queue, Host;
};

// The jobs a request asks for. The caller holds VnMu.
Result<std::vector<JobInfo>> VNJobInfo(const VnLock &, const JobInfoReq &jobInfoReq);
// The user a query runs for: "all" for ids asked by an administrator or by root, else
// the asked user, else the daemon's own user.
Result<std::string> getQualifiedUser(const VnLock &, const std::string &specifiedUser,
                                     bool hasJobList);
// The option word of one job query pass (without the snapshot bit), logging warnings for
// words it does not know.
int jobQueryOptions(int64_t id, const std::vector<std::string> &statusList, int64_t longLevel,
                    bool msg, const std::string &classV);
// Differs from VNJobInfo only in case, and takes one id and separate values instead of a request.
// Six strings in a row share a type, so a swapped pair compiles silently: here project comes
// before app, while JobInfoReq declares Application before Project.
Result<std::vector<JobInfo>>
vnJobInfo(const VnLock &, JobID ID, const std::string &name, const std::string &user,
          const std::string &queue, const std::string &host, const std::string &project,
          const std::string &app, const std::vector<std::string> &statusList, int64_t longLevel,
          bool msg, const std::string &classV, int64_t options);
// Sends a signal to one job; a job that is gone or already busy counts as done.
Status VNSignalJob(const VnLock &, const JobKillReq &jobKillReq, int sigValue);

} // namespace vornclient
