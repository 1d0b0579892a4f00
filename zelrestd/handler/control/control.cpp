// KillJob, StopJob, ResumeJob and GetJobOutput in both modes.
#include "handler/control/control.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"
#include "handler/submit/userrun.h"

#include "cmd/account.h"
#include "json/bind.h"

#include <charconv>
#include <chrono>

namespace zel::control {
namespace {

// The signals of kill, stop and resume in the Linux numbering.
constexpr int kSigKill = 9, kSigStop = 19, kSigCont = 18;
constexpr const char *kSizeLimit = "1024000";
// The text that bpeek's output must contain before LsfJobOutput accepts it as the job's output.
constexpr const char *kStdoutMark = "<< output from stdout >>";
// A job's file may be anything its owner made it, a pipe that never ends among them.
constexpr std::chrono::seconds kReadLimit{60};

Status lsfJobCommand(const char *program, const std::string &jobId) {
  backend::Run run = backend::RunCommand(program, {jobId}, true);
  if (!run.Ok()) return Fail(run.output + run.error);
  return {};
}

// Reads the start_line query parameter and falls back to 0, which ViewArgs takes as no start line.
// "20" and "+20" give 20; a missing value, "abc", "12x" and a number too large for 64 bits give 0.
int64_t startLine(const handler::Context &c) {
  std::string text = c.Req.get_param_value("start_line");
  std::string_view digits = text;
  // from_chars accepts a minus sign but no plus, so the plus is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? v : 0;
}

// Makes a job's file name absolute against its directory: "out.log" in "/home/u" gives
// "/home/u/out.log", and "/tmp/o" stays as it is. With an empty directory the name stays relative.
std::string inDir(const std::string &file, const std::string &dir) {
  if (file.empty() || file.front() == '/') return file;
  return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

} // namespace

std::shared_ptr<Handler> NewControlHandler(std::shared_ptr<seam::Binding> binding,
                                           JobLookup lookup) {
  return std::make_shared<Handler>(std::move(binding), std::move(lookup));
}

// The array index goes along with the number, so the request names one element of a job array. The
// LSF commands below get the number alone.
Status jSignal(seam::Binding &binding, const LookedUpJob &job, int sigValue) {
  vornclient::JobKillReq req;
  req.JobID.JobID = static_cast<int32_t>(job.JobId);
  req.JobID.JobIndex = static_cast<int32_t>(job.JobIndex);
  auto st = binding.Call(&seam::Calls::VNSignalJob, req, sigValue);
  if (!st) return Fail(st.error().text);
  return {};
}

Status LsfJobKill(const std::string &jobId) {
  return lsfJobCommand("bkill", jobId);
}
Status LsfJobStop(const std::string &jobId) {
  return lsfJobCommand("bstop", jobId);
}
Status LsfJobResume(const std::string &jobId) {
  return lsfJobCommand("bresume", jobId);
}

std::vector<std::string> ViewArgs(const std::string &jobId, int64_t startLine) {
  std::vector<std::string> args;
  if (startLine > 0) args.insert(args.end(), {"-n", std::to_string(startLine)});
  args.insert(args.end(), {"-s", kSizeLimit, jobId});
  return args;
}

Expected<std::string> jView(const std::string &jobId, const std::string &user, int64_t startLine) {
  std::string program = backend::BinCommand("vview");
  std::vector<std::string> args = ViewArgs(jobId, startLine);
  auto run = submit::RunForUser(user, program, args);
  if (!run) return Fail(run.error());
  if (!run->Ok()) {
    // The program's standard error goes to the daemon log only; the caller gets the short text of
    // the run error.
    logger::GetDefault()->Error("Failed to exec command {}: {}",
                                submit::QuotedCommandLine(program, args), run->err);
    return Fail(run->error);
  }
  return std::move(run->out);
}

// Tries bpeek first and turns to the job's files when that yields nothing usable. A failure of
// bpeek is therefore not an error by itself, while a failure of bjobs or of reading a file is.
Expected<std::string> LsfJobOutput(const std::string &jobId, const std::string &user) {
  backend::Run peek = backend::RunCommand("bpeek", {jobId}, false);
  // Success alone is not enough: bpeek's text without the mark is dropped, and the files are read
  // instead.
  if (peek.Ok() && peek.output.find(kStdoutMark) != std::string::npos)
    return backend::Trim(peek.output);
  backend::Run files = backend::RunCommand(
      "bjobs", {"-o", "output_file error_file exec_cwd", "-noheader", jobId}, false);
  if (!files.Ok()) return Fail(files.error);
  auto f = backend::Fields(files.output);
  // Too few fields, or "-" for both files, is answered as empty output and not as an error.
  if (f.size() < 3) return std::string();
  const std::string &out = f[0], &err = f[1], &cwd = f[2];
  if (out == "-" && err == "-") return std::string();
  // The files are the user's: a child running as the user reads them.
  auto account = cmd::LookupAccount(user);
  if (!account) return Fail(account.error());
  // The limit applies to each read by itself, so a job with two files may take twice as long.
  cmd::ExecOptions limit;
  limit.timeout = kReadLimit;
  std::string content;
  if (out != "-") {
    auto got = cmd::ReadFileAsAccount(*account, inDir(out, cwd), limit);
    if (!got) return Fail(got.error());
    content = std::move(*got);
  }
  if (err == "-") return content;
  auto got = cmd::ReadFileAsAccount(*account, inDir(err, cwd), limit);
  if (!got) return Fail(got.error());
  // Output comes first, then a newline, then the errors: "a" and "b" give "a\nb". Without an
  // output file the text starts with that newline.
  return content + "\n" + *got;
}

json::Json JobOutputResp(const std::string &output) {
  json::Json inner = json::Json::object();
  inner["output"] = output;
  json::Json resp = json::Json::object();
  resp["jobOutput"] = std::move(inner);
  return resp;
}

// The common path of kill, stop and resume. The lookup comes first because it applies the
// permission rule; when it refuses, its own status and message are answered and no signal is sent.
// Own mode uses only sigValue and LSF mode only the function, so each caller must pass a pair that
// means the same.
void Handler::signal(handler::Context &c, int sigValue, Status (*lsf)(const std::string &)) const {
  auto job = lookup_(c);
  if (!job) return response::ResErr(c.Req, c.Res, job.error().status, job.error().message);
  Status st =
      backend::OwnMode() ? jSignal(*binding_, *job, sigValue) : lsf(std::to_string(job->JobId));
  if (!st) return response::ResErr(c.Req, c.Res, 500, st.error());
  response::ResOK(c.Res, json::Json::object());
}

void Handler::KillJob(handler::Context &c) const {
  signal(c, kSigKill, LsfJobKill);
}
void Handler::StopJob(handler::Context &c) const {
  signal(c, kSigStop, LsfJobStop);
}
void Handler::ResumeJob(handler::Context &c) const {
  signal(c, kSigCont, LsfJobResume);
}

void Handler::GetJobOutput(handler::Context &c) const {
  auto job = lookup_(c);
  if (!job) return response::ResErr(c.Req, c.Res, job.error().status, job.error().message);
  // The lookup serves only as a gate here. The job id is passed on as the text of the route, not
  // as the number that was looked up.
  std::string jobId = c.Param("job_id");
  auto output =
      backend::OwnMode() ? jView(jobId, c.User, startLine(c)) : LsfJobOutput(jobId, c.User);
  if (!output) return response::ResErr(c.Req, c.Res, 500, output.error());
  response::ResOK(c.Res, JobOutputResp(*output));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    // The name after the colon must stay job_id, since GetJobOutput asks for the parameter by that
    // name and Param answers an unknown name with an empty string.
    r.API("POST", "/job/kill/:job_id", Bind(h, &Handler::KillJob));
    r.API("POST", "/job/resume/:job_id", Bind(h, &Handler::ResumeJob));
    r.API("POST", "/job/stop/:job_id", Bind(h, &Handler::StopJob));
    r.API("GET", "/job/output/:job_id", Bind(h, &Handler::GetJobOutput));
    return {};
  };
}

} // namespace zel::control
