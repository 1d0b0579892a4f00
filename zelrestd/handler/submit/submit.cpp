// SubmitJob in both modes: the client zel with the JSON job specification, or bsub with options,
// run with the caller's identity, and the job number from its output.
#include "handler/submit/submit.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "common/zel/zel.h"
#include "handler/seam/backend.h"
#include "handler/submit/userrun.h"

#include "json/bind.h"

#include <charconv>
#include <limits>
#include <optional>

namespace zel::submit {
namespace {

// A number of the record, which the API gives as a 32-bit integer.
Status narrow(const char *key, int64_t wide, int32_t &out) {
  // The binder fills a 64-bit number, so a value such as 4294967296 arrives whole and is refused
  // here; a bare cast would turn it into 0. On refusal out keeps its old value.
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
    return Fail(std::string("field \"") + key + "\" is out of range");
  out = static_cast<int32_t>(wide);
  return {};
}

// Gives "[h1 h2]" for two words and "[]" for none. The words are not quoted, so this form serves
// the log line and is not meant to be read back.
std::string list(const std::vector<std::string> &words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out + "]";
}

// An empty list gives an empty string, which LsfJobSubmitCmd takes as "leave the option out".
std::string joined(const std::vector<std::string> &words, const char *sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? sep : "") + words[i];
  return out;
}

// Accepts a whole signed decimal and nothing around it: empty text, trailing characters and values
// beyond 64 bits give no number. from_chars does not take a leading plus, so it is removed by
// hand. "+7" gives 7, while "+-5" is refused because the rest, "-5", would otherwise parse.
std::optional<int64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

} // namespace

// The three numbers are bound to 64-bit locals and enter the record only through narrow, which
// keeps the range check in one place. Fields absent from the body keep the record's defaults,
// empty or 0, and the functions that build the command read those as not given.
Expected<JobSubmission> BindJobSubmission(const std::string &body) {
  JobSubmission s;
  int64_t minSlots = 0, maxSlots = 0, priority = 0;
  auto bound = json::Binder()
                   .Text("command", s.Command, true)
                   .Text("jobName", s.JobName)
                   .Text("jobDescription", s.JobDescription)
                   .Int("minNumSlots", minSlots)
                   .Int("maxNumSlots", maxSlots)
                   .Text("queue", s.Queue)
                   .Texts("envs", s.Envs)
                   .Text("resReq", s.ResReq)
                   .Texts("hosts", s.Hosts)
                   .Text("inFile", s.InFile)
                   .Text("outFile", s.OutFile)
                   .Text("errFile", s.ErrFile)
                   .Text("project", s.Project)
                   .Text("app", s.App)
                   .Text("cwd", s.Cwd)
                   .Text("beginTime", s.BeginTime)
                   .Text("deadline", s.Deadline)
                   .Text("maxRunTime", s.MaxRunTime)
                   .Int("priority", priority)
                   .Text("dependCond", s.DependCond)
                   .Bind(body);
  if (!bound) return Fail(bound.error());
  // The braced list runs all three checks before the loop starts. With several numbers out of
  // range, the first in this order supplies the message.
  for (auto st :
       {narrow("minNumSlots", minSlots, s.MinNumSlots),
        narrow("maxNumSlots", maxSlots, s.MaxNumSlots), narrow("priority", priority, s.Priority)})
    if (!st) return Fail(st.error());
  return s;
}

std::string Describe(const JobSubmission &s) {
  return "{Command:" + s.Command + " JobName:" + s.JobName + " JobDescription:" + s.JobDescription +
         " MinNumSlots:" + std::to_string(s.MinNumSlots) +
         " MaxNumSlots:" + std::to_string(s.MaxNumSlots) + " Queue:" + s.Queue +
         " Envs:" + list(s.Envs) + " ResReq:" + s.ResReq + " Hosts:" + list(s.Hosts) +
         " InFile:" + s.InFile + " OutFile:" + s.OutFile + " ErrFile:" + s.ErrFile +
         " Project:" + s.Project + " App:" + s.App + " Cwd:" + s.Cwd + " BeginTime:" + s.BeginTime +
         " Deadline:" + s.Deadline + " MaxRunTime:" + s.MaxRunTime +
         " Priority:" + std::to_string(s.Priority) + " DependCond:" + s.DependCond + "}";
}

// Copies field by field under the binding's names: ResReq becomes ResourceStr and App becomes
// Application. Three values do not come from the request: the job is never interactive, and
// neither output file is marked for overwriting.
vornclient::JobSpec ToJobSpec(const JobSubmission &s) {
  vornclient::JobSpec spec;
  spec.JobName = s.JobName;
  spec.Command = s.Command;
  spec.ResourceStr = s.ResReq;
  spec.Envs = s.Envs;
  spec.Queue = s.Queue;
  spec.Hosts = s.Hosts;
  spec.MinNumSlots = s.MinNumSlots;
  spec.MaxNumSlots = s.MaxNumSlots;
  spec.BeginTime = s.BeginTime;
  spec.Deadline = s.Deadline;
  spec.MaxRunTime = s.MaxRunTime;
  spec.InFile = s.InFile;
  spec.OutFile = vornclient::FileOp{s.OutFile, false};
  spec.ErrFile = vornclient::FileOp{s.ErrFile, false};
  spec.Project = s.Project;
  spec.JobDescription = s.JobDescription;
  spec.Cwd = s.Cwd;
  spec.Application = s.App;
  spec.Interactive = false;
  spec.Priority = s.Priority;
  spec.DependCond = s.DependCond;
  return spec;
}

std::string JobSpecJson(const vornclient::JobSpec &spec) {
  return json::Dump(vornclient::toJson(spec));
}

// Each option and its value are separate arguments, so blanks or shell characters in a value need
// no quoting. An empty value drops its option altogether.
std::vector<std::string> LsfJobSubmitCmd(const JobSubmission &s) {
  std::vector<std::string> args;
  auto text = [&](const char *opt, const std::string &v) {
    if (!v.empty()) args.insert(args.end(), {opt, v});
  };
  text("-cwd", s.Cwd);
  text("-q", s.Queue);
  text("-J", s.JobName);
  text("-Jd", s.JobDescription);
  text("-P", s.Project);
  // 0 is the default of an absent priority, so it adds no option, and a negative one adds none
  // either.
  if (s.Priority > 0) text("-sp", std::to_string(s.Priority));
  text("-R", s.ResReq);
  // At most one -n is given, and the minimum wins: 2 and 4 give "-n 2", 0 and 4 give "-n 4", and
  // two zeros give no option.
  if (s.MinNumSlots > 0)
    text("-n", std::to_string(s.MinNumSlots));
  else if (s.MaxNumSlots > 0)
    text("-n", std::to_string(s.MaxNumSlots));
  text("-i", s.InFile);
  text("-o", s.OutFile);
  text("-e", s.ErrFile);
  text("-W", s.MaxRunTime);
  // The hosts share one argument, "h1 h2", and the environment settings below share another,
  // "A=1,B=2".
  text("-m", joined(s.Hosts, " "));
  text("-env", joined(s.Envs, ","));
  text("-w", s.DependCond);
  text("-b", s.BeginTime);
  text("-t", s.Deadline);
  // The command stays one argument, blanks included, and must come last, because bsub takes what
  // follows its options as the command.
  args.push_back(s.Command);
  return args;
}

// In "Job 1234 submitted" the blanks are at 3 and 8, so the four characters from 4 on are read. In
// "Job <1234> is" the brackets are at 4 and 9, so the four from 5 on are. Two blanks in a row make
// the second piece empty, which gives no number.
Expected<int64_t> ExtractJobID(const std::string &output, bool ownMode) {
  if (ownMode) {
    size_t first = output.find(' ');
    size_t second = first == std::string::npos ? first : output.find(' ', first + 1);
    if (second != std::string::npos)
      if (auto n = decimal(std::string_view(output).substr(first + 1, second - first - 1)))
        return *n;
  } else if (size_t open = output.find('<'); open != std::string::npos) {
    // Only the first bracket pair counts. "Job <x> is submitted to queue <5>." fails and does not
    // take the queue's 5 for the job.
    if (size_t close = output.find('>', open + 1); close != std::string::npos)
      if (auto n = decimal(std::string_view(output).substr(open + 1, close - open - 1))) return *n;
  }
  return Fail(output);
}

Expected<int64_t> ExtractJobID(const std::string &output) {
  return ExtractJobID(output, backend::OwnMode());
}

json::Json JobSubResp(int64_t jobId) {
  json::Json job = json::Json::object();
  if (jobId != 0) job["jobId"] = jobId;
  json::Json resp = json::Json::object();
  resp["job"] = std::move(job);
  return resp;
}

// Binds the body, builds the command for the scheduler in use, runs it as the caller and reads the
// number back. A refused body, a failed command and output without a number answer 400; 500 is
// kept for a command that could not be run, such as for an unknown user.
void Handler::SubmitJob(handler::Context &c) const {
  auto log = logger::GetDefault();
  auto s = BindJobSubmission(c.Req.body);
  if (!s) return response::ResErr(c.Req, c.Res, 400, s.error());
  log->Info("submit job: {}", Describe(*s));

  std::string program;
  std::vector<std::string> args;
  // The mode is asked for on each request and not kept in the handler, so a change takes effect at
  // the next submission.
  if (backend::OwnMode()) {
    program = zelcli::Program();
    args = zelcli::JobSubmitArgs(JobSpecJson(ToJobSpec(*s)));
  } else {
    program = "bsub";
    args = LsfJobSubmitCmd(*s);
  }
  // This joined line is for the log alone. The run below takes the program and its arguments
  // separately.
  std::string line = CommandLine(program, args);
  log->Info("job submit command: {}", line);

  auto run = RunForUser(c.User, program, args);
  if (!run) return response::ResErr(c.Req, c.Res, 500, run.error());
  // Standard output comes first, so its text is searched for the job number before that of
  // standard error.
  std::string output = run->out + run->err;
  log->Info("submit output: {}", output);
  // The caller gets only the run's error, such as "exit status 3"; what the program printed is
  // kept in the log.
  if (!run->Ok()) {
    log->Error("exec cmd={} output={}", line, output);
    return response::ResErr(c.Req, c.Res, 400, run->error);
  }
  auto id = ExtractJobID(output);
  if (!id) return response::ResErr(c.Req, c.Res, 400, id.error());
  response::ResOK(c.Res, JobSubResp(*id));
}

std::shared_ptr<Handler> NewSubmitHandler() {
  return std::make_shared<Handler>();
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // The lambda holds its own share of the handler, so the handler lives at least as long as the
  // registration.
  return [h](handler::Registrar &r) -> Status {
    r.API("POST", "/job/submit", handler::Bind(h, &Handler::SubmitJob));
    return {};
  };
}

} // namespace zel::submit
