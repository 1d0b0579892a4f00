// GET /jobs and GET /job/:job_id in both modes, the lookup with its permission rule, and the
// conversion of the binding's job records into the API's.
#include "handler/jobs/jobs.h"

#include "common/response/response.h"
#include "handler/cluster/cluster.h"
#include "handler/jobs/essearch.h"
#include "handler/jobs/lsfjobs.h"
#include "handler/jobs/search.h"
#include "handler/jobs/zelsearch.h"
#include "handler/seam/backend.h"

#include <algorithm>
#include <limits>

namespace zel::job {
namespace {

using json::Json;
using vornclient::JobInfo;
using vornclient::JobInfoReq;

constexpr const char *kNotFound = "Job not found";
constexpr const char *kNeedId = "job_id is required";

void putText(Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}
template <class T> void putNumber(Json &o, const char *key, T v) {
  if (v != 0) o[key] = v;
}
void putList(Json &o, const char *key, const std::vector<std::string> &v) {
  if (!v.empty()) o[key] = v;
}

int32_t narrow(int64_t v) {
  return static_cast<int32_t>(v);
}

std::string param(const handler::Context &c, const char *name) {
  return c.Req.has_param(name) ? c.Req.get_param_value(name) : "";
}

bool parseInt32(const std::string &text, int32_t &out) {
  int64_t v = 0;
  if (!parseDecimal(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

} // namespace

Expected<std::pair<int32_t, int32_t>> ParseJobID(const std::string &text) {
  auto pieces = backend::Split(text, ".");
  if (pieces.size() > 2) return Fail("Not a valid job array ID");
  int32_t number = 0, index = 0;
  if (!parseInt32(pieces[0], number)) return Fail("parsing \"" + pieces[0] + "\": invalid syntax");
  if (number < 0) return Fail("Job ID is negative");
  if (pieces.size() == 1) return std::make_pair(number, 0);
  if (!parseInt32(pieces[1], index)) return Fail("parsing \"" + pieces[1] + "\": invalid syntax");
  if (index <= 0) return Fail("Job array index must be positive");
  if (number == 0) return Fail("Job array ID must be positive");
  return std::make_pair(number, index);
}

JobSubmission convertJobSpec(const vornclient::JobSpec &s) {
  JobSubmission j;
  j.Command = s.Command;
  j.JobName = s.JobName;
  j.JobDescription = s.JobDescription;
  j.MinNumSlots = narrow(s.MinNumSlots);
  j.MaxNumSlots = narrow(s.MaxNumSlots);
  j.Queue = s.Queue;
  j.Envs = s.Envs;
  j.ResReq = s.ResourceStr;
  j.Hosts = s.Hosts;
  j.InFile = s.InFile;
  if (s.OutFile) j.OutFile = s.OutFile->Name;
  if (s.ErrFile) j.ErrFile = s.ErrFile->Name;
  j.Project = s.Project;
  j.App = s.Application;
  j.Cwd = s.Cwd;
  j.BeginTime = s.BeginTime;
  j.Deadline = s.Deadline;
  j.MaxRunTime = s.MaxRunTime;
  j.Priority = narrow(s.Priority);
  j.DependCond = s.DependCond;
  return j;
}

JobInfoResponse convertJobInfo(const JobInfo &job) {
  JobInfoResponse r;
  r.JobId = job.JobID.JobID;
  r.JobIndex = job.JobID.JobIndex;
  if (job.JobSpec) r.JobSpec = convertJobSpec(*job.JobSpec);
  r.Cluster = job.Cluster;
  r.User = job.User;
  r.Status = narrow(job.Status);
  r.StatusString = job.StatusString;
  r.ExecHosts = job.ExecHosts;
  r.SubmitHost = job.SubmitHost;
  r.SubmitTime = job.SubmitTime;
  r.StartTime = job.StartTime;
  r.EndTime = job.EndTime;
  r.ExitCode = narrow(job.ExitCode);
  r.ExitStatusString = job.ExitStatusString;
  r.EndReason = job.EndReason;
  for (size_t i = 0; i < job.WaitReason.size(); ++i)
    r.PendReason += (i ? " " : "") + job.WaitReason[i];
  r.CpuTime = job.CPUTime;
  r.RunTime = narrow(job.RunTime);
  r.ActualMaxRunTime = narrow(job.ActualMaxRunTime);
  if (job.Msg) r.Msg = {job.Msg->Time, job.Msg->Content};
  if (job.Resource) {
    if (job.Resource->Mem != 0) r.Mem = static_cast<double>(job.Resource->Mem) * 9.5367431640625e-7;
    size_t pids = 0;
    for (const auto &g : job.Resource->Pids) pids += g.Pid.size();
    if (!job.Resource->Pids.empty()) r.NumPids = static_cast<int32_t>(pids);
  }
  r.CpuUsage = job.CPUUsage;
  r.ReqMemGB = job.ReqMemGB;
  return r;
}

Json JobSubmissionJson(const JobSubmission &s) {
  Json o = Json::object();
  o["command"] = s.Command;
  putText(o, "jobName", s.JobName);
  putText(o, "jobDescription", s.JobDescription);
  putNumber(o, "minNumSlots", s.MinNumSlots);
  putNumber(o, "maxNumSlots", s.MaxNumSlots);
  putText(o, "queue", s.Queue);
  putList(o, "envs", s.Envs);
  putText(o, "resReq", s.ResReq);
  putList(o, "hosts", s.Hosts);
  putText(o, "inFile", s.InFile);
  putText(o, "outFile", s.OutFile);
  putText(o, "errFile", s.ErrFile);
  putText(o, "project", s.Project);
  putText(o, "app", s.App);
  putText(o, "cwd", s.Cwd);
  putText(o, "beginTime", s.BeginTime);
  putText(o, "deadline", s.Deadline);
  putText(o, "maxRunTime", s.MaxRunTime);
  putNumber(o, "priority", s.Priority);
  putText(o, "dependCond", s.DependCond);
  return o;
}

Json JobInfoJson(const JobInfoResponse &r) {
  Json o = Json::object();
  putNumber(o, "jobId", r.JobId);
  putNumber(o, "jobIndex", r.JobIndex);
  o["jobSpec"] = JobSubmissionJson(r.JobSpec);
  putText(o, "cluster", r.Cluster);
  putText(o, "user", r.User);
  putNumber(o, "status", r.Status);
  putText(o, "statusString", r.StatusString);
  putList(o, "execHosts", r.ExecHosts);
  putText(o, "submitHost", r.SubmitHost);
  putNumber(o, "submitTime", r.SubmitTime);
  putNumber(o, "startTime", r.StartTime);
  putNumber(o, "endTime", r.EndTime);
  putNumber(o, "exitCode", r.ExitCode);
  putText(o, "exitStatusString", r.ExitStatusString);
  putText(o, "endReason", r.EndReason);
  putText(o, "waitReason", r.PendReason);
  putNumber(o, "cpuTime", r.CpuTime);
  putNumber(o, "runTime", r.RunTime);
  putNumber(o, "actualMaxRunTime", r.ActualMaxRunTime);
  Json msg = Json::object();
  putNumber(msg, "time", r.Msg.Time);
  putText(msg, "msg", r.Msg.Msg);
  o["msg"] = std::move(msg);
  putNumber(o, "mem", r.Mem);
  putNumber(o, "cpuUsage", r.CpuUsage);
  putNumber(o, "reqMemGB", r.ReqMemGB);
  putNumber(o, "numPids", r.NumPids);
  return o;
}

Expected<bool> Handler::IsAdmin(const std::string &user) const {
  if (user == "root") return true;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::VNIsAdmin, std::string_view(user));
    if (!got) return Fail(got.error().text);
    return *got;
  }
  auto info = cluster::LsfClusterInfo();
  if (!info) return Fail(info.error());
  // A listing without a cluster row names no administrator.
  if (!*info) return false;
  const auto &admins = (*info)->Admins;
  return std::find(admins.begin(), admins.end(), user) != admins.end();
}

void Handler::GetJobs(handler::Context &c) const {
  const std::string &u = c.User;
  std::string asked = param(c, "user");
  if (asked.empty()) asked = u;
  JobInfoReq req;
  if (std::string ids = param(c, "id"); !ids.empty())
    for (const auto &piece : backend::Split(ids, ",")) {
      auto id = ParseJobID(piece);
      if (!id) break;
      req.JobIDs.push_back({id->first, id->second});
    }
  req.JobName = param(c, "name");
  req.User = asked;
  req.Queue = param(c, "queue");
  std::string status = param(c, "status");
  req.StatusList = {status.empty() ? "unfinish" : status};
  req.Host = param(c, "host");
  req.Application = param(c, "app");
  req.Project = param(c, "project");
  req.Long = 1;
  req.Msg = backend::ParseBool(param(c, "msg")).value_or(false);
  std::string search = param(c, "search");
  Expected<std::vector<JobInfo>> jobs;
  if (backend::OwnMode()) {
    if (!search.empty()) {
      jobs = ZelSearchJob(*binding_, req, search);
    } else {
      req.Msg = true;
      auto got = binding_->Call(&seam::Calls::VNJobInfo, req);
      jobs = got ? Expected<std::vector<JobInfo>>(std::move(*got)) : Fail(got.error().text);
    }
  } else {
    jobs = search.empty() ? LsfJobInfo(req) : LsfSearchJob(req, search);
  }
  if (!jobs) return response::ResErr(c.Req, c.Res, 400, jobs.error());
  auto admin = IsAdmin(u);
  if (!admin) return response::ResErr(c.Req, c.Res, 500, admin.error());
  Json list = Json::array();
  for (const auto &j : *jobs) {
    if (!*admin && j.User != u) continue;
    if (asked != "all" && asked != j.User) continue;
    list.push_back(JobInfoJson(convertJobInfo(j)));
  }
  if (list.empty()) return response::ResErr(c.Req, c.Res, 404, kNotFound);
  const size_t total = list.size();
  Json data = Json::object();
  data["jobs"] = std::move(list);
  data["total"] = total;
  response::ResOK(c.Res, std::move(data));
}

std::expected<JobInfoResponse, Refusal> Handler::QueryJobWithPermit(handler::Context &c) const {
  std::string text = c.Param("job_id");
  if (text.empty()) return std::unexpected(Refusal{400, kNeedId});
  JobInfoReq req;
  for (const auto &piece : backend::Split(text, "%20")) {
    auto id = ParseJobID(piece);
    if (!id) return std::unexpected(Refusal{400, kNeedId});
    req.JobIDs.push_back({id->first, id->second});
  }
  std::string value = param(c, "msg");
  bool msg = false;
  if (!value.empty()) {
    auto flag = backend::ParseBool(value);
    if (!flag) return std::unexpected(Refusal{400, "parsing \"" + value + "\": invalid syntax"});
    msg = *flag;
  }
  req.Long = 1;
  const bool own = backend::OwnMode();
  req.Msg = own ? true : msg;
  Expected<std::vector<JobInfo>> jobs;
  if (own) {
    auto got = binding_->Call(&seam::Calls::VNJobInfo, req);
    jobs = got ? Expected<std::vector<JobInfo>>(std::move(*got)) : Fail(got.error().text);
  } else {
    jobs = LsfJobInfo(req);
  }
  if (!jobs) return std::unexpected(Refusal{500, jobs.error()});
  auto admin = IsAdmin(c.User);
  if (!admin) return std::unexpected(Refusal{500, admin.error()});
  if (jobs->empty() || (!*admin && jobs->front().User != c.User))
    return std::unexpected(Refusal{404, kNotFound});
  return convertJobInfo(jobs->front());
}

void Handler::GetJobInfo(handler::Context &c) const {
  auto job = QueryJobWithPermit(c);
  if (!job) return response::ResErr(c.Req, c.Res, job.error().status, job.error().msg);
  Json data = Json::object();
  data["job"] = JobInfoJson(*job);
  response::ResOK(c.Res, std::move(data));
}

std::shared_ptr<Handler> NewJobHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/jobs", Bind(h, &Handler::GetJobs));
    r.API("GET", "/job/:job_id", Bind(h, &Handler::GetJobInfo));
    return {};
  };
}

} // namespace zel::job
