// SubmitVis and GetVisUrl: the kinds' command lines, the runs as the caller, and the address
// lookups through vread, vnclink and rdplink.
#include "handler/vis/vis.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"
#include "handler/submit/submit.h"
#include "handler/submit/userrun.h"

#include <cctype>
#include <limits>

namespace zel::vis {
namespace {

// Shared by the submission, for an unknown "type", and by the address lookup, for a job whose
// description is none of the four kinds.
constexpr const char *kInvalidType = "Invalid type";

// The binder reads 64-bit numbers, so the range is checked before the cast, which would otherwise
// change the value silently: 2147483648 is refused instead of turning negative. On failure `out`
// keeps its earlier value.
Status narrow(const char *key, int64_t wide, int32_t &out) {
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
    return Fail(std::string("field \"") + key + "\" is out of range");
  out = static_cast<int32_t>(wide);
  return {};
}

// A default-constructed Json is null, so a nested object that was left out, or given as null, is
// no error and its fields keep their defaults.
Status bindNested(const json::Json &value, const json::Binder &binder) {
  if (value.is_null()) return {};
  return binder.BindJson(value);
}

// An empty list gives empty text, which commonOptions then takes as "leave the option out".
std::string joined(const std::vector<std::string> &words, const char *sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? sep : "") + words[i];
  return out;
}

std::string withoutFinalNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void append(std::vector<std::string> &to, const std::vector<std::string> &words) {
  to.insert(to.end(), words.begin(), words.end());
}

// Fixes the order of a command line: the kind's leading arguments, the common options, -Jd with
// the kind, and last the words of the application's command. The kind after -Jd is what GetVisUrl
// later compares with the job's description to pick a lookup.
VisCommand submission(const char *program, const VisSubmission &v, bool ownMode, const char *kind,
                      std::vector<std::string> first = {}) {
  VisCommand c{program, std::move(first), {}};
  append(c.args, commonOptions(v, ownMode));
  append(c.args, {"-Jd", kind});
  append(c.args, SplitWords(v.Command));
  return c;
}

// What an address command printed: {"Code", "Message", "Url"}, keys matched without case. Fields
// of the wrong type stay empty and make the decoding fail.
struct VornUrlResp {
  std::string Message, Url;
};
Status decodeUrlResp(const std::string &text, VornUrlResp &out) {
  // With exceptions turned off, bad text yields a discarded value, which the next test turns into
  // an error.
  json::Json doc = json::Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Fail("the address command printed no JSON object");
  // A bad field is noted without leaving the loop, so the other fields are still filled in.
  // GetUrlFromVorn relies on that when it wants the message of a failed command whatever the
  // result of the decoding.
  Status st;
  for (const auto &[key, value] : doc.items()) {
    std::string k = key;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (auto &ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string *field = k == "message" ? &out.Message : k == "url" ? &out.Url : nullptr;
    if (k == "code" && !value.is_null() && !value.is_number_integer())
      st = Fail("field \"Code\" of the address command's answer is no integer");
    // Unknown keys are skipped, and null counts as absent. "Code" has no field either: its type is
    // checked above, but its value is not kept.
    if (!field || value.is_null()) continue;
    if (value.is_string())
      *field = value.get<std::string>();
    else
      st = Fail("field \"" + key + "\" of the address command's answer is no text");
  }
  return st;
}

void logFailure(const std::string &line, const cmd::ExecResult &r) {
  logger::GetDefault()->Error("Failed to exec command: {}, stdout: {}, stderr: {}, error: {}", line,
                              r.out, r.err, r.error);
}

} // namespace

Expected<VisSubmission> BindVisSubmission(const std::string &body) {
  VisSubmission v;
  // The three nested objects are taken as raw values first and bound in a second step, so each can
  // be missing without its fields being reported.
  json::Json rdp, rdpWeb, props;
  auto bound = json::Binder()
                   .Text("type", v.Type, true)
                   .Text("command", v.Command, true)
                   .Value("rdpProperties", rdp)
                   .Value("rdpWebProperties", rdpWeb)
                   .Value("jobProperties", props)
                   .Bind(body);
  if (!bound) return Fail(bound.error());
  JobProperties &p = v.JobProps;
  // Starting at 0 makes an absent number the same as 0, for which commonOptions writes no option.
  int64_t minSlots = 0, maxSlots = 0, priority = 0;
  // The elements of a braced list are evaluated from left to right, so the binders have filled the
  // three wide numbers before narrow reads them. All the steps run before the loop starts, and the
  // first failure in list order becomes the reply.
  for (auto st :
       {bindNested(rdp, json::Binder().Text("runCmd", v.RunCmd)),
        bindNested(rdpWeb, json::Binder().Text("geometry", v.Geometry)),
        bindNested(props, json::Binder()
                              .Text("jobName", p.JobName)
                              .Int("minNumSlots", minSlots)
                              .Int("maxNumSlots", maxSlots)
                              .Text("queue", p.Queue)
                              .Texts("envs", p.Envs)
                              .Text("resReq", p.ResReq)
                              .Texts("hosts", p.Hosts)
                              .Text("inFile", p.InFile)
                              .Text("outFile", p.OutFile)
                              .Text("errFile", p.ErrFile)
                              .Text("project", p.Project)
                              .Text("app", p.App)
                              .Text("cwd", p.Cwd)
                              .Text("beginTime", p.BeginTime)
                              .Text("deadline", p.Deadline)
                              .Text("maxRunTime", p.MaxRunTime)
                              .Int("priority", priority)
                              .Text("otherParams", p.OtherParams)),
        narrow("minNumSlots", minSlots, p.MinNumSlots),
        narrow("maxNumSlots", maxSlots, p.MaxNumSlots), narrow("priority", priority, p.Priority)})
    if (!st) return Fail(st.error());
  return v;
}

std::vector<std::string> SplitWords(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  // Holds the quote character that opened the stretch, or 0 outside one. Only the same character
  // closes it, so in 'it"s' the double quote is ordinary text.
  char quote = 0;
  for (char ch : text) {
    if (quote) {
      if (ch == quote)
        quote = 0;
      else
        word += ch;
    } else if (ch == ' ' || ch == '\t' || ch == '\n') {
      // The flag decides, not whether the word has text: '' sets inWord without adding a character
      // and so yields one empty word, while a run of blanks yields none.
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
      inWord = false;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
      inWord = true;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> commonOptions(const VisSubmission &v, bool ownMode) {
  const JobProperties &p = v.JobProps;
  std::vector<std::string> o;
  // Adds an option and its value as two arguments, or nothing for an empty value, so no option is
  // ever left without its value.
  auto text = [&](const char *opt, const std::string &value) {
    if (!value.empty()) o.insert(o.end(), {opt, value});
  };
  text("-J", p.JobName);
  text("-q", p.Queue);
  text("-P", p.Project);
  if (ownMode) text("-A", p.App);
  text("-cwd", p.Cwd);
  // With 2 and 4 the option is "-n 2,4"; with only one of them above 0 it is that number alone.
  // Zero or negative counts are treated as not given.
  if (p.MinNumSlots > 0 && p.MaxNumSlots > 0)
    text("-n", std::to_string(p.MinNumSlots) + "," + std::to_string(p.MaxNumSlots));
  else if (p.MinNumSlots > 0)
    text("-n", std::to_string(p.MinNumSlots));
  else if (p.MaxNumSlots > 0)
    text("-n", std::to_string(p.MaxNumSlots));
  text(ownMode ? "-ENV" : "-env", joined(p.Envs, ","));
  text("-R", p.ResReq);
  // The hosts form one argument with blanks between the names, so h1 and h2 become the single word
  // "h1 h2".
  text("-m", joined(p.Hosts, " "));
  text("-i", p.InFile);
  text("-o", p.OutFile);
  text("-e", p.ErrFile);
  text("-b", p.BeginTime);
  text("-t", p.Deadline);
  text("-W", p.MaxRunTime);
  if (p.Priority > 0) text("-sp", std::to_string(p.Priority));
  // The caller's free options are split by the same quote rules and go last among the common ones,
  // still ahead of -Jd and the application's command.
  append(o, SplitWords(p.OtherParams));
  return o;
}

VisCommand convertReq2VncjobCmd(const VisSubmission &v, bool ownMode) {
  return submission("vncjob", v, ownMode, "vnc");
}

VisCommand convertReq2DcvjobCmd(const VisSubmission &v, bool ownMode) {
  return submission("dcvjob", v, ownMode, "dcv");
}

VisCommand convertReq2RdpdeskCmd(const VisSubmission &v, bool ownMode) {
  std::vector<std::string> first;
  if (!v.Geometry.empty()) first = {"-geometry", v.Geometry};
  return submission("rdpdesk", v, ownMode, "rdp_web", std::move(first));
}

VisCommand convertReq2VsubCmd(const VisSubmission &v, bool ownMode) {
  // The application stays off the command line: the Windows agent takes it from the
  // environment.
  VisCommand c{"vsub", commonOptions(v, ownMode), {}};
  // "rdpjob" stands where the other kinds have the application's words. The resource request here
  // is added besides any -R from the job properties.
  append(c.args, {"-Jd", "rdp", "-R", "type=x86_64Windows", "rdpjob"});
  // The command text goes in whole, not split, so quotes in it are kept. Without a runCmd both
  // variables carry the same text.
  c.env = {"APP_PATH=" + v.Command, "APP_CMD=" + (v.RunCmd.empty() ? v.Command : v.RunCmd)};
  return c;
}

std::string UrlFromVreadOutput(const std::string &output) {
  std::string text;
  for (size_t i = 0; i < output.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; one elsewhere stays in the
    // text.
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
    text += output[i];
  }
  // The first line that gives an address wins. Within a line rdp_plugin is tried before MESSAGE,
  // and whatever stands before the marker, such as "JOB 12 ", is ignored.
  for (const auto &line : backend::Split(text, "\n")) {
    if (size_t at = line.find("rdp_plugin:"); at != std::string::npos)
      return line.substr(at + std::string_view("rdp_plugin:").size());
    if (size_t at = line.find("MESSAGE: "); at != std::string::npos) {
      std::string msg = line.substr(at + std::string_view("MESSAGE: ").size());
      // A bare 32-character token is some other message of the job, not an address.
      if (msg.size() == 32 && msg.compare(0, 4, "http") != 0) continue;
      return msg;
    }
  }
  return {};
}

// Keeps two outcomes apart: an error when vread could not be run or failed, and empty text when it
// ran but no line gave an address. Only the second lets GetUrlFromVnclink go on to the next
// command.
Expected<std::string> GetUrlFromVread(const std::string &jobId, const std::string &user) {
  std::string program = backend::BinCommand("vread");
  auto run = submit::RunForUser(user, program, {jobId});
  if (!run) return Fail(run.error());
  if (!run->Ok()) {
    logFailure(submit::QuotedCommandLine(program, {jobId}), *run);
    return Fail(run->error);
  }
  return UrlFromVreadOutput(run->out);
}

UrlLookup GetUrlFromVorn(const std::string &command, const std::string &jobId,
                         const std::string &user) {
  std::string program = backend::BinCommand(command);
  auto run = submit::RunForUser(user, program, {jobId});
  if (!run) return {{}, run.error()};
  VornUrlResp resp;
  if (!run->Ok()) {
    logFailure(submit::QuotedCommandLine(program, {jobId}), *run);
    (void)decodeUrlResp(run->out, resp);
    // The blank between the two parts keeps the error from being empty, and a non-empty error is
    // how GetVisUrl recognizes a failure.
    return {{resp.Url, resp.Message}, withoutFinalNewline(run->err) + " " + run->error};
  }
  // After a successful exit the output must decode. If it does not, the fields already read are
  // discarded and only the error is returned.
  if (auto st = decodeUrlResp(run->out, resp); !st) return {{}, st.error()};
  return {{resp.Url, resp.Message}, ""};
}

// The job's messages come first; vnclink runs only if they hold no address. A failing vread ends
// the lookup without trying vnclink.
UrlLookup GetUrlFromVnclink(const std::string &jobId, const std::string &user) {
  auto text = GetUrlFromVread(jobId, user);
  if (!text) return {{}, text.error()};
  if (!text->empty()) return {{*text, ""}, ""};
  return GetUrlFromVorn("vnclink", jobId, user);
}

UrlLookup GetUrlFromRdplink(const std::string &jobId, const std::string &user) {
  return GetUrlFromVorn("rdplink", jobId, user);
}

json::Json VisSubResp(int64_t jobId) {
  json::Json vis = json::Json::object();
  // A job number of 0 is left out, giving {"vis":{}}.
  if (jobId != 0) vis["jobId"] = jobId;
  json::Json data = json::Json::object();
  data["vis"] = std::move(vis);
  return data;
}

json::Json VisUrlResp(const UrlResult &found, const std::string &postMsg) {
  json::Json url = json::Json::object();
  if (!found.url.empty()) url["url"] = found.url;
  if (!found.reason.empty()) url["reason"] = found.reason;
  if (!postMsg.empty()) url["postMsg"] = postMsg;
  json::Json data = json::Json::object();
  data["visurl"] = std::move(url);
  return data;
}

void Handler::SubmitVis(handler::Context &c) const {
  auto v = BindVisSubmission(c.Req.body);
  if (!v) return response::ResErr(c.Req, c.Res, 400, v.error());
  // Read once, so that the options are built and the job number extracted for the same scheduler.
  const bool own = backend::OwnMode();
  VisCommand cmd;
  if (v->Type == "vnc")
    cmd = convertReq2VncjobCmd(*v, own);
  else if (v->Type == "dcv")
    cmd = convertReq2DcvjobCmd(*v, own);
  else if (v->Type == "rdp_web")
    cmd = convertReq2RdpdeskCmd(*v, own);
  else if (v->Type == "rdp")
    cmd = convertReq2VsubCmd(*v, own);
  else
    return response::ResErr(c.Req, c.Res, 400, kInvalidType);
  std::string program = backend::BinCommand(cmd.program);
  auto log = logger::GetDefault();
  // Logged before the run, so the attempt is on record even if it fails. Only the arguments
  // appear, which for an rdp job means the application, passed in the environment, is not in this
  // line.
  log->Info("vis submit command: {}", submit::CommandLine(program, cmd.args));

  auto run = submit::RunForUser(c.User, program, cmd.args, cmd.env);
  // Failing to start the command and a non-zero exit both answer 503, but only the second has
  // output to log and an error text to pass on.
  if (!run) return response::ResErr(c.Req, c.Res, 503, run.error());
  if (!run->Ok()) {
    log->Error("Failed to exec command: {}, user: {}, stdout: {}, stderr: {}, error: {}",
               submit::QuotedCommandLine(program, cmd.args), c.User, run->out, run->err,
               run->error);
    return response::ResErr(c.Req, c.Res, 503, withoutFinalNewline(run->err) + " " + run->error);
  }
  // The command succeeded at this point; output from which no job number can be read answers 400
  // with the extraction's own message.
  auto id = submit::ExtractJobID(run->out, own);
  if (!id) return response::ResErr(c.Req, c.Res, 400, id.error());
  response::ResOK(c.Res, VisSubResp(*id));
}

void Handler::GetVisUrl(handler::Context &c) const {
  // The lookup comes first because the job's description selects the commands below. Its failure
  // decides both the status and the text of the reply.
  auto job = lookup_(c);
  if (!job) return response::ResErr(c.Req, c.Res, job.error().status, job.error().message);
  const std::string jobId = c.Param("job_id");
  const std::string &kind = job->JobDescription;
  UrlLookup got;
  std::string postMsg;
  if (kind == "vnc" || kind == "dcv") {
    got = GetUrlFromVnclink(jobId, c.User);
  } else if (kind == "rdp_web") {
    got = GetUrlFromRdplink(jobId, c.User);
  } else if (kind == "rdp") {
    // For this kind vread's text goes into postMsg and not url. Finding none is no error: the
    // reply is then 200 with an empty visurl.
    auto text = GetUrlFromVread(jobId, c.User);
    if (text)
      postMsg = *text;
    else
      got.error = text.error();
  } else {
    return response::ResErr(c.Req, c.Res, 400, kInvalidType);
  }
  // A reason the address command gave in its JSON is preferred to the general error text, which is
  // built from its standard error and exit status.
  if (!got.error.empty())
    return response::ResErr(c.Req, c.Res, 503,
                            got.found.reason.empty() ? got.error : got.found.reason);
  response::ResOK(c.Res, VisUrlResp(got.found, postMsg));
}

std::shared_ptr<Handler> NewVisHandler(control::JobLookup lookup) {
  return std::make_shared<Handler>(std::move(lookup));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // The lambda holds its own shared pointer, so the handler lives at least as long as the
  // registration does.
  return [h](handler::Registrar &r) -> Status {
    r.API("GET", "/vis/url/:job_id", handler::Bind(h, &Handler::GetVisUrl));
    r.API("POST", "/vis/submit", handler::Bind(h, &Handler::SubmitVis));
    return {};
  };
}

} // namespace zel::vis
