// vjobs -j ... -S expression, run without the binding's lock, and its JSON records.
#include "handler/jobs/zelsearch.h"

#include "common/logger/daemonlog.h"
#include "handler/jobs/lsfjobs.h"
#include "handler/seam/backend.h"

namespace zel::job {
namespace {

using Zel = nlohmann::json;
using vornclient::JobInfo;

// A key's value of the wanted type; a missing key or null leaves the field as it is, a value
// of another type fails the whole listing, as a strict decoder does.
template <class T> void take(const Zel &o, const char *key, T &out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->get<T>();
}

const Zel &objectAt(const Zel &o, const char *key) {
  static const Zel empty = Zel::object();
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return empty;
  if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is no object");
  return *it;
}

vornclient::FileOp fileOf(const Zel &o) {
  vornclient::FileOp f;
  take(o, "Name", f.Name);
  take(o, "Overrite", f.Overwrite);
  return f;
}

std::string commandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string line = program;
  for (const auto &a : args) line += " " + a;
  return line;
}

} // namespace

std::vector<std::string> zelSearchArgs(const vornclient::JobInfoReq &req, const std::string &search,
                                       bool snapshot) {
  std::vector<std::string> args = {"-j"};
  if (snapshot) args.push_back("-f");
  auto filters = listFilters(req);
  args.insert(args.end(), filters.begin(), filters.end());
  args.insert(args.end(), {"-S", search});
  return args;
}

JobInfo convertZelJobToVornJob(const Zel &z) {
  JobInfo j;
  const Zel &s = objectAt(z, "JobSpec");
  auto &spec = j.JobSpec.emplace();
  take(s, "JobName", spec.JobName);
  take(s, "Command", spec.Command);
  take(s, "Queue", spec.Queue);
  take(s, "MinNumSlots", spec.MinNumSlots);
  take(s, "MaxNumSlots", spec.MaxNumSlots);
  take(s, "MaxRunTime", spec.MaxRunTime);
  take(s, "InFile", spec.InFile);
  spec.OutFile = fileOf(objectAt(s, "OutFile"));
  spec.ErrFile = fileOf(objectAt(s, "ErrFile"));
  take(s, "Project", spec.Project);
  take(s, "Cwd", spec.Cwd);
  take(s, "Priority", spec.Priority);
  int32_t number = 0;
  take(objectAt(z, "JobID"), "JobID", number);
  j.JobID = {number, 0};
  take(z, "Cluster", j.Cluster);
  take(z, "User", j.User);
  take(z, "Status", j.Status);
  take(z, "StatusString", j.StatusString);
  take(z, "ExecHosts", j.ExecHosts);
  take(z, "SubmitTime", j.SubmitTime);
  take(z, "StartTime", j.StartTime);
  take(z, "EndTime", j.EndTime);
  take(z, "SubmitHost", j.SubmitHost);
  take(z, "Allocation", j.Allocation);
  take(z, "RunTime", j.RunTime);
  take(z, "CPUUsage", j.CPUUsage);
  take(z, "LastCPUUsage", j.LastCPUUsage);
  take(z, "ReqMemGB", j.ReqMemGB);
  take(z, "ExitCode", j.ExitCode);
  const Zel &r = objectAt(z, "Resource");
  auto pids = r.find("Pids");
  if (pids != r.end() && pids->is_array() && !pids->empty()) {
    auto &use = j.Resource.emplace();
    take(r, "Mem", use.Mem);
    take(r, "Swap", use.Swap);
    for (const auto &p : *pids) {
      vornclient::PidInfo info;
      if (p.is_object()) {
        take(p, "Pid", info.Pid);
        take(p, "Pgid", info.Pgid);
      }
      use.Pids.push_back(std::move(info));
    }
  }
  return j;
}

Expected<std::vector<JobInfo>> parseZelJobs(const std::string &output) {
  try {
    Zel list = Zel::parse(output);
    if (!list.is_array()) return Fail("the job list is no JSON array");
    std::vector<JobInfo> jobs;
    jobs.reserve(list.size());
    for (const auto &z : list) {
      if (!z.is_object()) return Fail("a job of the list is no JSON object");
      jobs.push_back(convertZelJobToVornJob(z));
    }
    return jobs;
  } catch (const std::exception &e) {
    return Fail(e.what());
  }
}

Expected<std::vector<JobInfo>>
ZelSearchJob(seam::Binding &binding, const vornclient::JobInfoReq &req, const std::string &search) {
  int64_t snapshot = binding.Call(&seam::Calls::EstreamJobTime);
  auto args = zelSearchArgs(req, search, snapshot > 0);
  std::string program = backend::BinCommand("vjobs");
  auto log = logger::GetDefault();
  log->Debug("job search cmd: {}", commandLine(program, args));
  backend::Run run = backend::RunCommand(program, args, true);
  log->Debug("job search output: {}", run.output);
  if (!run.Ok()) {
    log->Error("job search cmd:{}, output: {}, err: {}", commandLine(program, args), run.output,
               run.error);
    return Fail(run.error);
  }
  if (run.output.empty()) return std::vector<JobInfo>{};
  return parseZelJobs(run.output);
}

} // namespace zel::job
