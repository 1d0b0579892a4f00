// Job records from the library's job records, the job query passes and job signals.
#include "job.h"
#include "jobstat.h"
#include "text.h"

#include <vnsched.h>
#include <vorn.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>
#include <unordered_map>

namespace vornclient {

namespace {

// Go-style split: an empty text gives one empty element.
std::vector<std::string> split(std::string_view text, std::string_view sep) {
  // The separator must not be empty, since find would then match at once without shortening the
  // text and the loop would not end. "a,,b" split at "," gives "a", "" and "b".
  std::vector<std::string> out;
  for (;;) {
    const size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    out.emplace_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  out.emplace_back(text);
  return out;
}

// A reason text of the library as its lines: blanks, ";" and line ends trimmed off both
// ends, then split where a ";" ends a line.
std::vector<std::string> reasonLines(const std::string &text) {
  // Trimming first keeps the closing ";\n" from adding an empty last line: " load;\nmem;\n" gives
  // "load" and "mem". A text with nothing in it still gives one empty line.
  return split(trim(text, " ;\n"), ";\n");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
std::string replaceAll(std::string s, std::string_view what, std::string_view with) {
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size())
    s.replace(at, what.size(), with);
  return s;
}

int64_t atLeastZero(int64_t v) {
  return v < 0 ? 0 : v;
}

// The begin and termination times of a job specification: year, English month, day
// padded with a blank, hours and minutes.
const char *const specTimeFormat = "%Y %b %e %H:%M";

} // namespace

// The index is shown for array elements alone: job 12 with index 3 gives "12.3", with index 0 it
// gives "12".
std::string JobID::String() const {
  std::string s = std::to_string(JobID);
  if (JobIndex > 0) s += "." + std::to_string(JobIndex);
  return s;
}

std::string GetFormattedTime(int64_t unixTime, const char *timeFormat) {
  // Zero and negative times mean that no time is set. The others are shown in the local time zone
  // of this process.
  if (unixTime <= 0) return "-";
  const time_t t = time_t(unixTime);
  tm local{};
  if (!localtime_r(&t, &local)) return "-";
  char buf[256];
  const size_t n = strftime(buf, sizeof buf, timeFormat, &local);
  // strftime returns 0 when the text does not fit the buffer, so an overlong format gives an empty
  // text and not a cut one.
  return std::string(buf, n);
}

// Translates the library's submission record back into the binding's specification. Fields whose
// condition below is not met keep their defaults, which is how an unset limit or time is told from
// a set one.
JobSpec getJobSpec(const submit &s) {
  JobSpec spec;
  spec.JobName = str(s.jobName);
  spec.Command = str(s.command);
  spec.Queue = str(s.queue);
  spec.MinNumSlots = s.numProcessors;
  spec.MaxNumSlots = s.maxNumProcessors;
  spec.Project = str(s.projectName);
  spec.Application = str(s.app);
  spec.JobDescription = str(s.job_description);
  spec.InFile = str(s.inFile);
  spec.Cwd = str(s.cwd);
  spec.ResourceStr = str(s.resReq);
  spec.DependCond = str(s.dependCond);
  spec.JobGroup = str(s.job_group);
  spec.OutFile = FileOp{str(s.outFile), (s.options2 & 0x10000) != 0};
  spec.ErrFile = FileOp{str(s.errFile), (s.options2 & 0x20000) != 0};
  // The test keeps the "-" of GetFormattedTime out of the specification, where an unset time has
  // to stay unset.
  if (s.beginTime > 0) spec.BeginTime = GetFormattedTime(s.beginTime, specTimeFormat);
  if (s.termTime > 0) spec.Deadline = GetFormattedTime(s.termTime, specTimeFormat);
  // Limits are divided by 60 with the remainder dropped, so 150 gives "2" and 30 gives "0".
  if (s.rLimits[VN_RLIMIT_RUN] > 0) spec.MaxRunTime = std::to_string(s.rLimits[VN_RLIMIT_RUN] / 60);
  if (s.rLimits[7] > 0) spec.PendTimeLimitMinute = s.rLimits[7] / 60;
  // The record can carry these texts without their being in force, so each is taken over when its
  // option bit is set.
  if (s.options2 & 0x40000000) spec.RequeueExitValues = str(s.rerunExit);
  if (s.options & 0x100000) spec.PreExec = str(s.preExecCmd);
  if (s.options & 0x40000000) spec.PostExec = str(s.postExecCmd);
  spec.ContainerJob = (s.options2 & 0x100000) != 0;
  // Zero, negative values and the largest int all mean no limit. The divisor turns kilobytes into
  // gigabytes, so 524288 gives 0.5.
  const int mem = s.rLimits[VN_RLIMIT_RSS];
  if (mem >= 1 && mem <= 2147483646) spec.MemLimitGB = double(mem) / 1048576.0;
  return spec;
}

// A negative idx keeps the entries of the whole job; otherwise just those whose index equals idx,
// which is how one task's share is picked out. Null entries are skipped.
std::vector<RessUsage> getRessUsage(int cnum, jRessUsage *const *cRessUsage, int idx) {
  std::vector<RessUsage> out;
  if (cnum <= 0 || !cRessUsage) return out;
  for (int i = 0; i < cnum; i++) {
    const jRessUsage *r = cRessUsage[i];
    if (!r || (idx >= 0 && r->index != idx)) continue;
    out.push_back({str(r->resource), double(r->value)});
  }
  return out;
}

// Sorts the processes under their process groups. Groups 10 and 20 with processes 11 and 12 in
// group 10 give 10 with {11, 12} and 20 with an empty list. A process whose group is not in the
// list is left out.
std::vector<PidInfo> getPids(int npids, const pidInfo *cPidInfos, int npgids, const int *cPgids) {
  std::vector<PidInfo> out;
  if (npids <= 0 || npgids <= 0 || !cPidInfos || !cPgids) return out;
  out.reserve(size_t(npgids));
  for (int g = 0; g < npgids; g++) {
    PidInfo info;
    info.Pgid = cPgids[g];
    for (int p = 0; p < npids; p++)
      if (cPidInfos[p].pgid == cPgids[g]) info.Pid.push_back(cPidInfos[p].pid);
    out.push_back(std::move(info));
  }
  return out;
}

// Processes and GPU usage for each host of a job. A host with neither is still listed, so the
// result has as many entries as nHosts.
std::vector<HostPidsInfo> getHostPids(int nHosts, const pidHostExt *cPidHostExt) {
  std::vector<HostPidsInfo> out;
  if (nHosts <= 0 || !cPidHostExt) return out;
  for (int h = 0; h < nHosts; h++) {
    const pidHostExt &host = cPidHostExt[h];
    HostPidsInfo info;
    info.Hostname = str(host.hostname);
    for (int p = 0; host.pidExt && p < host.nPids; p++) {
      const pidExt &e = host.pidExt[p];
      info.Pids.push_back({e.pid, e.pgid, e.cputime, e.mem, e.swap, e.nthreads, e.diskread,
                           e.diskwrite, e.gmem, std::string(e.cmd, strnlen(e.cmd, sizeof e.cmd))});
    }
    for (int g = 0; host.gpuUsage && g < host.ngpus; g++)
      info.GpuUsage.push_back(
          {host.gpuUsage[g].gpuid, host.gpuUsage[g].gut, host.gpuUsage[g].gmaccess});
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<Boxgauge> getContainers(int ncontainers, const boxgauge *cContainers) {
  std::vector<Boxgauge> out;
  if (ncontainers <= 0 || !cContainers) return out;
  for (int i = 0; i < ncontainers; i++) out.push_back({str(cContainers[i].id)});
  return out;
}

// A memory or swap figure the library has not measured (negative) is no figure at all.
static uint64_t memoryFigure(int v) {
  // Converted directly, a negative figure would wrap round to a huge unsigned number.
  return v < 0 ? 0 : uint64_t(v);
}

ResourceUsage getJobRusage(const jobInfoEnt &cJobInfo, int64_t longLevel) {
  const jRusage &r = cJobInfo.runRusage;
  ResourceUsage u;
  u.Utime = atLeastZero(r.utime);
  u.Stime = atLeastZero(r.stime);
  // One operand is widened first, so the sum of two large ints cannot overflow.
  u.Cpu = atLeastZero(int64_t(r.utime) + r.stime);
  u.GPUMem = atLeastZero(r.gmem);
  // Two threads are taken off the library's count and the result is held at zero, so 5 is shown as
  // 3 and 1 as 0.
  u.Nthreads = atLeastZero(int64_t(r.nthreads) - 2);
  u.DiskIO = atLeastZero(r.io / 1024);
  u.Mem = memoryFigure(r.mem);
  u.Swap = memoryFigure(r.swap);
  u.Ress = getRessUsage(cJobInfo.numRessUsage, cJobInfo.ressUsages, -1);
  u.Pids = getPids(r.npids, r.pidInfo, r.npgids, r.pgid);
  u.Containers = getContainers(r.ncontainers, r.containers);
  // The per-host process lists are collected at this one level; higher levels leave them out as
  // well.
  if (longLevel == 2) u.HostPids = getHostPids(r.nHosts, r.pidHostExt);
  return u;
}

// The resource entries belong to the job record, so the task's own are found by its sequence
// number. Times and thread counts are taken as they are, without the lower bound applied to jobs.
ResourceUsage getTaskRusage(const taskInfo &task, const jobInfoEnt &cJobInfo) {
  const jRusage &r = task.taskRusage;
  ResourceUsage u;
  u.Utime = r.utime;
  u.Stime = r.stime;
  u.Cpu = int64_t(r.utime) + r.stime;
  u.Nthreads = r.nthreads;
  u.Ress = getRessUsage(cJobInfo.numRessUsage, cJobInfo.ressUsages, task.tSeqNo);
  // A finished task has no live processes, containers or memory, so those fields keep their
  // defaults. convertJob relies on this when it counts containers.
  if (isTaskFinish(task.status)) return u;
  u.Pids = getPids(r.npids, r.pidInfo, r.npgids, r.pgid);
  u.Containers = getContainers(r.ncontainers, r.containers);
  u.Mem = memoryFigure(r.mem);
  return u;
}

namespace {

TaskInfo convertTask(const taskInfo &t, const jobInfoEnt &job) {
  TaskInfo task;
  task.TaskID = str(t.tUUID);
  task.Pid = t.pid;
  task.Tid = t.tid;
  task.Command = str(t.command);
  task.Component = str(t.componentName);
  task.Status = t.status;
  task.StatusString = get_task_status(t);
  task.StatusReason = str(t.statusReason);
  task.ExecHost = str(t.execHost);
  task.StartTime = t.startTime;
  task.EndTime = t.endTime;
  task.UpdateTime = t.lastUpdateTime;
  task.ExitStatus = t.exitStatus;
  // Without an end time the exit status says nothing yet, so the text stays empty.
  if (t.endTime > 0) task.ExitStatusString = exitstring(t.endTime, t.exitStatus);
  task.ExitCode = t.exitCode;
  task.Resource = getTaskRusage(t, job);
  if (isTaskFinish(t.status)) task.CPUTime = t.vnRusage.ru_utime + t.vnRusage.ru_stime;
  return task;
}

// Looks up a home directory once per user and context, since a query can hold many jobs of the
// same user. The returned reference points into ctx.homes.
const std::string &homeOf(JobContext &ctx, const std::string &user) {
  auto it = ctx.homes.find(user);
  if (it == ctx.homes.end()) it = ctx.homes.emplace(user, userHome(user)).first;
  return it->second;
}

} // namespace

// Builds the full record of one job. The caller sets cluster, longLevel, now and head in ctx
// beforehand; the home directories in it are filled as they are needed.
JobInfo convertJob(const jobInfoEnt &job, JobContext &ctx) {
  JobInfo j;
  j.JobID = {getJobID(job.jobId), getJobIndex(job.jobId)};
  j.Cluster = ctx.cluster;
  j.Status = job.status;
  j.StatusString = getStatus(job);
  j.User = str(job.user);
  j.SubmitTime = job.submitTime;
  j.StartTime = job.startTime;
  j.EndTime = job.endTime;
  j.SubmitHost = str(job.fromHost);
  // The status is in the form of a Unix wait status, with the exit code above the low byte: 512
  // gives 2.
  j.ExitCode = job.exitStatus >> 8;
  j.EndReason = std::string(job.endReason, strnlen(job.endReason, sizeof job.endReason));
  j.CPUTime = job.cpuTime < 0 ? 0 : double(job.cpuTime);
  j.Resource = getJobRusage(job, ctx.longLevel);
  // Must come before the priority, directory and container steps below, which all write into this
  // specification.
  j.JobSpec = getJobSpec(job.submit);
  j.Allocation = str(job.allocation);
  j.LastCPUUsage = job.last_cpu_ut;
  j.CombinedRes = str(job.combined_resreq);
  j.ReqGPUs = job.req_gpus;
  j.ExecutionCwd = str(job.execCwd);
  j.ReqMemGB = job.req_memgb;

  // The library's own figure comes first. Otherwise the time is counted from the start to the end,
  // or to now for a job still running; a job that has not started keeps the default.
  if (job.runTime > 0)
    j.RunTime = job.runTime;
  else if (j.StartTime > 0)
    j.RunTime = j.EndTime >= 1 ? j.EndTime - j.StartTime : ctx.now - j.StartTime;
  if (job.jobPriority > 0) j.JobSpec->Priority = job.jobPriority;
  if (j.EndTime > 0) j.ExitStatusString = exitstring(job.endTime, job.exitStatus);
  j.Idle = job.idle_exception >= 1;

  // An empty directory means the user's home, and a relative one is taken from there: "proj" under
  // /home/u gives /home/u/proj. "%J" then becomes the job number without the array index. The
  // result replaces the one getJobSpec stored.
  std::string cwd = str(job.cwd);
  if (cwd.empty())
    cwd = homeOf(ctx, j.User);
  else if (cwd[0] != '/')
    cwd = homeOf(ctx, j.User) + "/" + cwd;
  j.JobSpec->Cwd = replaceAll(std::move(cwd), "%J", std::to_string(j.JobID.JobID));

  if (job.effective_ptime_limit > 0)
    j.EffectivePendTimeLimitMinute = job.effective_ptime_limit / 60;
  if (job.msgTime > 0) j.Msg = JobMsg{job.msgTime, str(job.msg)};

  if (isPend(job.status) != 1 && job.numExHosts > 0 && job.exHosts) {
    j.ExecHosts.reserve(size_t(job.numExHosts));
    for (int i = 0; i < job.numExHosts; i++) j.ExecHosts.push_back(str(job.exHosts[i]));
    // For an ended job with hosts, the run time is taken from its two time stamps, even if the
    // library gave a figure above.
    if (j.EndTime > 0) j.RunTime = j.EndTime - j.StartTime;
    // Usage is processor time over run time times host entries: 200 seconds on 4 entries for 100
    // seconds give 0.5. A span of zero is skipped, which avoids a division by zero.
    const int64_t span = j.RunTime * int64_t(j.ExecHosts.size());
    if (span > 0) {
      // When the job record has no processor time yet, the measured usage stands in for it.
      if (j.CPUTime == 0 && j.Resource->Cpu > 0) j.CPUTime = double(j.Resource->Cpu);
      j.CPUUsage = j.CPUTime / double(span);
    }
  }
  j.NumContainers = int64_t(j.Resource->Containers.size());
  if (isPend(job.status)) j.WaitReason = reasonLines(getWaitReason(job, ctx.head));
  if (isRunStop(job.status) == 1) j.StopReason = reasonLines(getStopReason(job));
  if (job.gpu_reserved > 0 || job.max_ngpus > 0)
    j.GPUUsage = {job.gpu_reserved, job.max_ngpus, double(job.gpu_ut)};
  if (job.actual_runlimit > 0) j.ActualMaxRunTime = job.actual_runlimit / 60;
  for (int i = 0; job.taskInfos && i < job.numTaskInfo; i++) {
    if (!job.taskInfos[i]) continue;
    TaskInfo task = convertTask(*job.taskInfos[i], job);
    // A container in a task marks the whole job as a container job. The counts are added to the
    // job's own, and finished tasks add nothing.
    if (!task.Resource->Containers.empty()) {
      j.JobSpec->ContainerJob = true;
      j.NumContainers += int64_t(task.Resource->Containers.size());
    }
    j.Tasks.push_back(std::move(task));
  }
  return j;
}

// ---- queries

Result<std::string> getQualifiedUser(const VnLock &lock, const std::string &specifiedUser,
                                     bool hasJobList) {
  auto self = getUser("");
  if (!self) return self;
  auto admin = VNIsAdmin(lock, *self);
  if (!admin) return std::unexpected(admin.error());
  // An administrator or root who names jobs by number sees them whoever owns them, so a user name
  // given along with them is ignored. In the other cases the given user counts, or the caller when
  // none is given.
  if (hasJobList && (*admin || getuid() == 0)) return std::string("all");
  return specifiedUser.empty() ? *self : specifiedUser;
}

int jobQueryOptions(int64_t id, const std::vector<std::string> &statusList, int64_t longLevel,
                    bool msg, const std::string &classV) {
  // Class words must match in case, while status words are put in upper case first. An unknown
  // word gives a warning and not a failure: no class filter, or unfinished jobs.
  int options = 0;
  if (classV.empty() || classV == "none" || classV == "N") {
  } else if (classV == "array" || classV == "A") {
    options |= 0x10000;
  } else if (classV == "regular" || classV == "R") {
    options |= 0x8000;
  } else {
    logLine(LogLevel::Warning, "Unrecognized job class " + classV + ". Default to none.");
  }
  for (const auto &word : statusList) {
    std::string w = word;
    for (auto &c : w) c = char(toupper(static_cast<unsigned char>(c)));
    if (w == "ALL" || w == "A")
      options |= 0x1;
    else if (w == "FINISH" || w == "F")
      options |= 0x2;
    else if (w == "WAIT" || w == "W")
      options |= longLevel < 1 ? 0x4 : 0x104;
    else if (w == "STOP" || w == "S")
      options |= 0x8;
    else if (w == "UNFINISH" || w == "U")
      options |= 0x10;
    else if (w == "RUN" || w == "R")
      options |= 0x40;
    else {
      logLine(LogLevel::Warning,
              "Unrecognized job status " + word + ". Default to unfinished jobs.");
      options |= 0x10;
    }
  }
  // A job asked for by number must be found whatever its status, so 0x1 is added to the status
  // words given.
  if (id != 0) options |= 0x1;
  // Added for the short form unless a bit of 0x104 is set. At level 0 "run" gives 0x40 and then
  // 0x240, while "wait" stays 0x4.
  if (longLevel == 0 && !(options & 0x104)) options |= 0x200;
  if (msg) options |= 0x400;
  return options;
}

namespace {
// Ends the library's job reply stream however the pass ends.
struct JobStreamCloser {
  ~JobStreamCloser() { vnCloseJobInfo(); }
};

// The pointer belongs to s, so s must outlive the library call. Null stands for no filter.
const char *orNull(const std::string &s) {
  return s.empty() ? nullptr : s.c_str();
}

constexpr int MAX_PENDING_PER_USER = 1000;
} // namespace

Result<std::vector<JobInfo>>
vnJobInfo(const VnLock &, JobID ID, const std::string &name, const std::string &user,
          const std::string &queue, const std::string &host, const std::string &project,
          const std::string &app, const std::vector<std::string> &statusList, int64_t longLevel,
          bool msg, const std::string &classV, int64_t options) {
  // One pass over the job stream. The caller holds the lock and has already run VNInit, which is
  // not repeated here.
  JobContext ctx;
  ctx.cluster = str(vnGetClusterName());
  ctx.longLevel = longLevel;
  const int64_t id = createJobID(ID.JobID, ID.JobIndex);
  int word = options != 0 || VNEstream() > 0 ? VN_ESTREAM_OPTION : 0;
  word |= jobQueryOptions(id, statusList, longLevel, msg, classV);

  // Declared before the open call, so the stream is closed even when opening it fails.
  JobStreamCloser closer;
  jobInfoHead *head =
      vnOpenJobInfoa(id, orNull(name), user.c_str(), orNull(queue), orNull(host), word);
  if (!head) {
    // Finding no job is an empty answer and not an error, so a list of job numbers can go on with
    // the next one.
    if (vnserrno == VNSE_NO_JOB) {
      logLine(LogLevel::Debug, "No job found");
      return std::vector<JobInfo>{};
    }
    return fail(vnSSysMsg());
  }
  ctx.head = head;
  // Taken once, so the run times of all jobs in the pass are measured against the same moment.
  ctx.now = time(nullptr);
  std::vector<JobInfo> out;
  out.reserve(size_t(std::max(0, head->numJobs)));
  std::unordered_map<std::string, int> pending;
  for (int i = 0; i < head->numJobs; i++) {
    const jobInfoEnt *job = vnReadJobInfo(nullptr);
    if (!job) {
      logLine(LogLevel::Error, "Vorn vnReadJobInfo() error");
      return fail(vnSSysMsg());
    }
    // The open call takes no project or application, so both are filtered here. This comes before
    // the count of pending jobs, so that jobs dropped here do not use up a user's allowance.
    if (!project.empty() && project != str(job->submit.projectName)) continue;
    if (!app.empty() && app != str(job->submit.app)) continue;
    // Above level 2 each user contributes at most 1000 pending jobs. The counter is raised inside
    // the condition and so moves for pending jobs alone.
    if (longLevel > 2 && isPend(job->status) && ++pending[str(job->user)] > MAX_PENDING_PER_USER)
      continue;
    out.push_back(convertJob(*job, ctx));
  }
  return out;
}

Result<std::vector<JobInfo>> VNJobInfo(const VnLock &lock, const JobInfoReq &r) {
  if (auto ok = VNInit(lock); !ok) return std::unexpected(ok.error());
  auto user = getQualifiedUser(lock, r.User, !r.JobIDs.empty());
  if (!user) return std::unexpected(user.error());
  auto pass = [&](JobID id) {
    return vnJobInfo(lock, id, r.JobName, *user, r.Queue, r.Host, r.Project, r.Application,
                     r.StatusList, r.Long, r.Msg, r.Class, r.Options);
  };
  if (r.JobIDs.empty()) return pass(JobID{});
  std::vector<JobInfo> all;
  // Each number gets its own pass, whose stream is closed before the next opens. Results keep the
  // order of the request, a number given twice appears twice, and the first failure discards what
  // was collected.
  for (const auto &id : r.JobIDs) {
    auto jobs = pass(id);
    if (!jobs) return jobs;
    std::move(jobs->begin(), jobs->end(), std::back_inserter(all));
  }
  return all;
}

Status VNSignalJob(const VnLock &lock, const JobKillReq &req, int sigValue) {
  if (auto ok = VNInit(lock); !ok) return ok;
  if (vnSignalJob(createJobID(req.JobID.JobID, req.JobID.JobIndex), sigValue) == 0) return {};
  // A job that is unknown, already finished or still being worked on counts as success, so sending
  // the same signal again does no harm. Other codes are reported with the library's message.
  switch (vnserrno) {
  case VNSE_NO_ERROR:
  case VNSE_NO_JOB:
  case VNSE_JOB_FINISH:
  case VNSE_OP_IN_PROGRESS:
    return {};
  default:
    return fail(vnSSysMsg());
  }
}

} // namespace vornclient
