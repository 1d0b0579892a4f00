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

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace zel::job {
namespace {

using json::Json;
using vornclient::JobInfo;
using vornclient::JobInfoReq;

// Answers the two job routes. A request's parameters become one JobInfoReq, which goes to the
// binding in own mode or to the LSF functions otherwise, and a search expression goes to that
// mode's search function. The records that come back are checked against the caller's rights,
// turned into the API's structs by convertJobInfo and written as JSON text. GetJobs drops records
// the caller may not see one by one, while GetJobInfo leaves the lookup and the permission rule to
// QueryJobWithPermit. Both decide rights through IsAdmin, and a failure there ends the request
// instead of counting as "no administrator".
constexpr const char *kNotFound = "Job not found";
constexpr const char *kNeedId = "job_id is required";

// A JSON text written as it goes: a job list holds up to a hundred thousand records, and a tree
// of them costs more than the query that found them. Empty values are left out.
void quote(std::string &out, const std::string &s) {
  // Printable ASCII without a quote or backslash needs no escaping and is copied directly. A byte
  // of 0x80 or more fails the test whether char is signed (it is negative) or unsigned (it is
  // above 0x7f), so UTF-8 text goes through the JSON library.
  bool plain = std::all_of(s.begin(), s.end(),
                           [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += json::Dump(Json(s));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

// Writes one JSON object into a string it does not own: the constructor opens the brace and the
// destructor closes it, so the C++ scope of the variable is the extent of the object. A nested
// object may append to the same string between two members, but its scope has to end before the
// outer object writes again. Copying is deleted because each copy would add a closing brace.
class ObjectText {
public:
  explicit ObjectText(std::string &out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  ObjectText(const ObjectText &) = delete;
  ObjectText &operator=(const ObjectText &) = delete;

  // Writes the comma before every key but the first, and leaves the value to the caller, who must
  // append exactly one. The key itself is not escaped, so it has to be a plain literal.
  void Key(const char *key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void Text(const char *key, const std::string &v, bool always = false) {
    if (v.empty() && !always) return;
    Key(key);
    quote(out_, v);
  }
  // Zero counts as empty: a job with exit code 0 has no exitCode key at all, and readers must take
  // a missing number as 0.
  template <class T> void Number(const char *key, T v) {
    if (v == 0) return;
    Key(key);
    fmt::format_to(std::back_inserter(out_), "{}", v);
  }
  void Real(const char *key, double v) {
    if (v == 0) return;
    Key(key);
    out_ += json::Dump(Json(v));
  }
  void Texts(const char *key, const std::vector<std::string> &v) {
    if (v.empty()) return;
    Key(key);
    out_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ',';
      quote(out_, v[i]);
    }
    out_ += ']';
  }

private:
  std::string &out_;
  bool first_ = true;
};

// The cast keeps the low 32 bits without a range check, so a value reaches the API unchanged only
// when it fits in int32_t.
int32_t narrow(int64_t v) {
  return static_cast<int32_t>(v);
}

std::string param(const handler::Context &c, const char *name) {
  return c.Req.has_param(name) ? c.Req.get_param_value(name) : "";
}

bool parseInt32(const std::string &text, int32_t &out) {
  int64_t v = 0;
  // The text is read as 64 bits first so that the range can be tested before the cast: 2147483648
  // is refused instead of turning negative. On failure the output stays untouched.
  if (!parseDecimal(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

} // namespace

// Gives the job number and the array index, with index 0 meaning "no array element": "12" becomes
// (12, 0) and "12.3" becomes (12, 3). Since 0 has that meaning, a written index must be positive,
// so "12.0" is refused. A bare "0" passes, but "0.3" does not.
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
  // The output and error files are optional in the binding's record. Only their names are carried
  // over, and an absent one leaves an empty string, which the JSON then omits.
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
    // The factor is 1/1048576, so bytes become mebibytes: 2097152 is shown as 2.
    if (job.Resource->Mem != 0) r.Mem = static_cast<double>(job.Resource->Mem) * 9.5367431640625e-7;
    // The process count is the sum over the process groups: groups of 3 and 2 pids give 5.
    size_t pids = 0;
    for (const auto &g : job.Resource->Pids) pids += g.Pid.size();
    if (!job.Resource->Pids.empty()) r.NumPids = static_cast<int32_t>(pids);
  }
  r.CpuUsage = job.CPUUsage;
  r.ReqMemGB = job.ReqMemGB;
  return r;
}

void AppendJobSubmissionJson(std::string &out, const JobSubmission &s) {
  ObjectText o(out);
  // The command is written even when empty, so the specification is never an object without keys.
  o.Text("command", s.Command, true);
  o.Text("jobName", s.JobName);
  o.Text("jobDescription", s.JobDescription);
  o.Number("minNumSlots", s.MinNumSlots);
  o.Number("maxNumSlots", s.MaxNumSlots);
  o.Text("queue", s.Queue);
  o.Texts("envs", s.Envs);
  o.Text("resReq", s.ResReq);
  o.Texts("hosts", s.Hosts);
  o.Text("inFile", s.InFile);
  o.Text("outFile", s.OutFile);
  o.Text("errFile", s.ErrFile);
  o.Text("project", s.Project);
  o.Text("app", s.App);
  o.Text("cwd", s.Cwd);
  o.Text("beginTime", s.BeginTime);
  o.Text("deadline", s.Deadline);
  o.Text("maxRunTime", s.MaxRunTime);
  o.Number("priority", s.Priority);
  o.Text("dependCond", s.DependCond);
}

void AppendJobInfoJson(std::string &out, const JobInfoResponse &r) {
  ObjectText o(out);
  o.Number("jobId", r.JobId);
  o.Number("jobIndex", r.JobIndex);
  // The key is written here and its value by the nested call, which appends to the same string.
  // Nothing may be written through the outer object between these two steps.
  o.Key("jobSpec");
  AppendJobSubmissionJson(out, r.JobSpec);
  o.Text("cluster", r.Cluster);
  o.Text("user", r.User);
  o.Number("status", r.Status);
  o.Text("statusString", r.StatusString);
  o.Texts("execHosts", r.ExecHosts);
  o.Text("submitHost", r.SubmitHost);
  o.Number("submitTime", r.SubmitTime);
  o.Number("startTime", r.StartTime);
  o.Number("endTime", r.EndTime);
  o.Number("exitCode", r.ExitCode);
  o.Text("exitStatusString", r.ExitStatusString);
  o.Text("endReason", r.EndReason);
  o.Text("waitReason", r.PendReason);
  o.Real("cpuTime", r.CpuTime);
  o.Number("runTime", r.RunTime);
  o.Number("actualMaxRunTime", r.ActualMaxRunTime);
  // The inner block is needed: the nested object's closing brace is written by its destructor,
  // which has to run before the "mem" key is added to the outer object. An empty message still
  // appears, as {}.
  o.Key("msg");
  {
    ObjectText msg(out);
    msg.Number("time", r.Msg.Time);
    msg.Text("msg", r.Msg.Msg);
  }
  o.Real("mem", r.Mem);
  o.Real("cpuUsage", r.CpuUsage);
  o.Real("reqMemGB", r.ReqMemGB);
  o.Number("numPids", r.NumPids);
}

Json JobSubmissionJson(const JobSubmission &s) {
  std::string text;
  AppendJobSubmissionJson(text, s);
  // The tree is parsed from the written text, so the key names and the rules for omitted values
  // exist in one place only and both forms agree.
  return Json::parse(text);
}

Json JobInfoJson(const JobInfoResponse &r) {
  std::string text;
  AppendJobInfoJson(text, r);
  return Json::parse(text);
}

// An error means that the scheduler could not be asked, which is different from false. Root is
// answered first and so needs no scheduler at all.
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
  // Without a user parameter the list is the caller's own, for administrators too; they have to
  // ask for "all" or for a name to see others.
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
  // "unfinish" is the default status. On the bjobs path listFilters has no option for this word,
  // so bjobs falls back on its own default, the unfinished jobs.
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
      // A plain list in own mode asks for messages whatever the msg parameter said; the parameter
      // counts only on the other three paths.
      req.Msg = true;
      auto got = binding_->Call(&seam::Calls::VNJobInfo, req);
      jobs = got ? Expected<std::vector<JobInfo>>(std::move(*got)) : Fail(got.error().text);
    }
  } else {
    jobs = search.empty() ? LsfJobInfo(req) : LsfSearchJob(req, search);
  }
  // A failed query is answered with 400 here, whereas the single-job lookup answers 500 for the
  // same failure.
  if (!jobs) return response::ResErr(c.Req, c.Res, 400, jobs.error());
  auto admin = IsAdmin(u);
  if (!admin) return response::ResErr(c.Req, c.Res, 500, admin.error());
  std::string body = R"({"msg":"Success","data":{"jobs":[)";
  size_t total = 0;
  for (const auto &j : *jobs) {
    // Rights are applied to the result, not to the query: a plain user who asks for "all" gets his
    // own jobs out of whatever came back, and one who asks for another user's name ends with
    // nothing, hence the 404 below.
    if (!*admin && j.User != u) continue;
    if (asked != "all" && asked != j.User) continue;
    // The old value of the counter decides on the comma: it is 0 for the first record kept, so
    // skipped records leave no stray comma.
    if (total++) body += ',';
    AppendJobInfoJson(body, convertJobInfo(j));
  }
  if (total == 0) return response::ResErr(c.Req, c.Res, 404, kNotFound);
  // The total follows the list because it is known only after the filtering. In the format string
  // each doubled brace prints as one, closing the data object and the reply.
  fmt::format_to(std::back_inserter(body), R"(],"total":{}}}}})", total);
  c.Res.status = 200;
  c.Res.set_content(std::move(body), "application/json; charset=utf-8");
}

// Several ids may be joined by a literal "%20" and are all queried, but only the first record
// returned is checked and given back. The refusals keep the causes apart: 400 for a bad id or
// flag, 500 when the scheduler or the administrator check fails, 404 for a job that is absent or
// not the caller's.
std::expected<JobInfoResponse, Refusal>
Handler::QueryJobWithPermit(const handler::Context &c) const {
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
  // An unreadable msg value is refused here, while GetJobs takes it as false.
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
  // The lambda holds its own shared pointer, so the handler lives at least as long as the
  // registration.
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/jobs", Bind(h, &Handler::GetJobs));
    r.API("GET", "/job/:job_id", Bind(h, &Handler::GetJobInfo));
    return {};
  };
}

} // namespace zel::job
