// bjobs -o and bread, run directly, and their outputs read into job records.
#include "handler/jobs/lsfjobs.h"

#include "common/logger/daemonlog.h"
#include "common/parser/parser.h"
#include "handler/jobs/essearch.h"
#include "handler/seam/backend.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace zel::job {

// Runs bjobs and bread and turns their text into the job records the binding would give.
// LsfJobInfo builds the arguments from this format and listFilters, parseBjobs finds the header
// and maps its column names to positions, and jobOf reads each line through a Row by those names.
// The format and the parser depend on each other: the first three columns must match kHeader, the
// delimiter must be "|", and the command must stay last because it may contain that character
// itself. Names listed twice, such as exec_host, are read from their later position.
const char *const kBjobsFormat =
    "jobid stat user user_group queue job_name job_description proj_name application job_group "
    "job_priority dependency pend_reason exit_code exit_reason interactive from_host exec_host "
    "submit_time start_time finish_time run_time slots mem max_mem avg_mem exec_host pend_reason "
    "cpu_used swap min_req_proc max_req_proc effective_resreq exec_cwd input_file output_file "
    "error_file command delimiter='|'";

namespace {

using vornclient::JobInfo;
using vornclient::JobInfoReq;

constexpr std::string_view kHeader = "JOBID|STAT|USER";
constexpr std::string_view kNotFound = "is not found";

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// "Job <9> is not found" and its kind: short notices, not job lines.
bool notFoundNotice(const std::string &line) {
  // The length bound keeps real jobs whose text contains the phrase: a line of the format's 38
  // columns has 37 delimiters alone, while "Job <9> is not found" has 20 characters.
  return line.find(kNotFound) != std::string::npos && line.size() < 30;
}

template <class T> bool decimal(const std::string &text, T &out) {
  // The whole text must be a number. For "12x" this returns false but has already stored 12, which
  // is why callers set the field back to 0 on failure.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string upper(std::string s) {
  // std::toupper is undefined for negative values, so a char above 0x7f has to pass through
  // unsigned char.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One line's values by the header's column names.
class Row {
public:
  // The column map is kept by reference and shared by all rows of one output, so it must outlive
  // them; the values belong to the row.
  Row(const std::map<std::string, size_t> &columns, std::vector<std::string> values)
      : columns_(columns), values_(std::move(values)) {}
  // The value, "-" for a column the header lacks.
  const std::string &operator[](const std::string &name) const {
    // Static because the operator returns a reference, which must stay valid after the call.
    static const std::string none = "-";
    auto it = columns_.find(name);
    return it == columns_.end() || it->second >= values_.size() ? none : values_[it->second];
  }
  // The value unless it is "-".
  std::optional<std::string> given(const std::string &name) const {
    const std::string &v = (*this)[name];
    if (v == "-") return std::nullopt;
    return v;
  }
  // The command, with the values past its column joined back.
  std::string command() const {
    auto it = columns_.find("COMMAND");
    if (it == columns_.end() || it->second >= values_.size()) return "-";
    std::string cmd = values_[it->second];
    // The command "ps|wc" arrives as the two values "ps" and "wc" and is put together again as
    // "ps|wc". This works only while no column follows the command.
    for (size_t i = it->second + 1; i < values_.size(); ++i) cmd += "|" + values_[i];
    return cmd;
  }

private:
  const std::map<std::string, size_t> &columns_;
  std::vector<std::string> values_;
};

int64_t slotsOf(const std::optional<std::string> &v) {
  int64_t n = 0;
  return v && decimal(*v, n) ? n : 0;
}

// Reads one line into a record. "-" is bjobs's sign for no value, so fields read through given()
// keep their defaults then, while those read with the index operator take the "-" as it stands.
// The same moment serves for every line of a listing, so the run times of unfinished jobs are
// comparable.
JobInfo jobOf(const Row &r, std::time_t now) {
  JobInfo j;
  j.JobSpec.emplace();
  j.Resource.emplace();
  auto &spec = *j.JobSpec;
  if (!decimal(r["JOBID"], j.JobID.JobID)) j.JobID.JobID = 0;
  std::tie(j.Status, j.StatusString) = parseStatus(r["STAT"]);
  j.User = r["USER"];
  if (auto v = r.given("USER_GROUP")) spec.UserGroup = *v;
  spec.Queue = r["QUEUE"];
  spec.JobName = r["JOB_NAME"];
  if (auto v = r.given("JOB_DESCRIPTION")) spec.JobDescription = *v;
  if (auto v = r.given("PROJ_NAME")) spec.Project = *v;
  if (auto v = r.given("APPLICATION")) spec.Application = *v;
  if (auto v = r.given("JOB_GROUP")) spec.JobGroup = *v;
  if (auto v = r.given("JOB_PRIORITY"); v && !decimal(*v, spec.Priority)) spec.Priority = 0;
  if (auto v = r.given("DEPENDENCY")) spec.DependCond = *v;
  if (auto v = r.given("PEND_REASON")) j.WaitReason = {*v};
  if (std::string cmd = r.command(); cmd != "-") spec.Command = cmd;
  if (auto v = r.given("EXIT_CODE"); v && !decimal(*v, j.ExitCode)) j.ExitCode = 0;
  if (auto v = r.given("EXIT_REASON")) j.EndReason = *v;
  if (auto v = r.given("INTERACTIVE")) spec.Interactive = *v != "N";
  j.SubmitHost = r["FROM_HOST"];
  if (auto v = r.given("EXEC_HOST")) j.ExecHosts = backend::Split(*v, ":");
  j.SubmitTime = parser::JobTimeToUnix(r["SUBMIT_TIME"], now);
  if (auto v = r.given("START_TIME")) j.StartTime = parser::JobTimeToUnix(*v, now);
  if (auto v = r.given("FINISH_TIME")) j.EndTime = parser::JobTimeToUnix(*v, now);
  double run = parser::ParseDuration(r["RUN_TIME"]);
  // Converting a double that does not fit the integer type is undefined, so the range is tested
  // first. 9e18 lies just below the int64_t limit, and a NaN fails both comparisons and gives 0.
  j.RunTime = run > 0 && run < 9e18 ? static_cast<int64_t>(run) : 0;
  // The parsed figure is multiplied up to bytes, which convertJobInfo divides by the same 1048576:
  // 2 is stored as 2097152 and shown as 2 again.
  double mem = parser::ParseMemory(r["MEM"]) * 1048576;
  j.Resource->Mem = mem > 0 && mem < 1.8e19 ? static_cast<uint64_t>(mem) : 0;
  // The slots a job holds stand for both bounds; only when that column is "-" are the requested
  // minimum and maximum used.
  if (auto slots = r.given("SLOTS")) {
    spec.MinNumSlots = spec.MaxNumSlots = slotsOf(slots);
  } else {
    spec.MinNumSlots = slotsOf(r.given("MIN_REQ_PROC"));
    spec.MaxNumSlots = slotsOf(r.given("MAX_REQ_PROC"));
  }
  if (auto v = r.given("EFFECTIVE_RESREQ")) spec.ResourceStr = *v;
  if (auto v = r.given("EXEC_CWD")) spec.Cwd = *v;
  if (auto v = r.given("INPUT_FILE")) spec.InFile = *v;
  if (auto v = r.given("OUTPUT_FILE")) spec.OutFile = vornclient::FileOp{*v, false};
  if (auto v = r.given("ERROR_FILE")) spec.ErrFile = vornclient::FileOp{*v, false};
  // A known start time overrides the RUN_TIME column read above: with start 1000 and end 1400 the
  // result is 400, and with no end and the present at 1600 it is 600.
  if (j.StartTime > 0) j.RunTime = (j.EndTime > 0 ? j.EndTime : now) - j.StartTime;
  return j;
}

std::string commandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string line = program;
  for (const auto &a : args) line += " " + a;
  return line;
}

} // namespace

// Turns the request into bjobs options, each option and its value as separate arguments, with
// empty fields left out. Status words are compared without regard to case, several of them add up,
// and an unknown word adds nothing.
std::vector<std::string> listFilters(const JobInfoReq &req) {
  std::vector<std::string> args;
  auto pair = [&](const char *option, const std::string &value) {
    if (!value.empty()) args.insert(args.end(), {option, value});
  };
  pair("-J", req.JobName);
  pair("-u", req.User);
  pair("-q", req.Queue);
  pair("-m", req.Host);
  pair("-P", req.Project);
  pair("-app", req.Application);
  for (const auto &entry : req.StatusList) {
    std::string s = upper(entry);
    if (s == "A" || s == "ALL") args.push_back("-a");
    if (s == "F" || s == "FINISH") args.push_back("-d");
    if (s == "W" || s == "WAIT") args.push_back("-p");
    if (s == "S" || s == "STOP") args.push_back("-s");
    if (s == "R" || s == "RUN") args.push_back("-r");
  }
  return args;
}

std::vector<JobInfo> parseBjobs(const std::string &output, std::time_t now) {
  std::vector<JobInfo> jobs;
  auto lines = backend::Split(output, "\n");
  if (lines.size() < 2) return jobs;
  size_t first = 0;
  // With several ids the notices about missing jobs may come before the header. They are skipped,
  // and the first other line is taken as the header.
  if (!startsWith(lines[0], kHeader))
    while (first < lines.size() && notFoundNotice(lines[first])) ++first;
  if (first >= lines.size()) return jobs;
  std::map<std::string, size_t> columns;
  auto header = backend::Split(lines[first], "|");
  for (size_t i = 0; i < header.size(); ++i) columns[header[i]] = i;
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.empty() || notFoundNotice(line)) continue;
    auto values = backend::Split(line, "|");
    // Fewer values than columns means the line is no job record. More are accepted, since each "|"
    // in a command adds one.
    if (values.size() < header.size()) continue;
    jobs.push_back(jobOf(Row(columns, std::move(values)), now));
  }
  return jobs;
}

// The message is expected on the second line: three words, three more that form the time, then the
// text. Fewer than six words, or the notice that there is no message, gives no result.
std::optional<vornclient::JobMsg> parseBread(const std::string &output) {
  auto lines = backend::Split(output, "\n");
  if (lines.size() < 2 || lines[1].find("No message available") != std::string::npos)
    return std::nullopt;
  const std::string &line = lines[1];
  auto words = backend::Fields(line);
  if (words.size() < 6) return std::nullopt;
  vornclient::JobMsg msg;
  msg.Time = parser::JobTimeToUnix(words[3] + " " + words[4] + " " + words[5]);
  size_t after = line.find(words[5]) + words[5].size();
  // The text is cut from the raw line, not from the words, so its inner spacing survives. When the
  // line ends with the time there is nothing to cut, and the test keeps substr from throwing on a
  // position past the end.
  msg.Content = after + 1 <= line.size() ? backend::Trim(line.substr(after + 1)) : "";
  for (size_t i = 2; i < lines.size(); ++i) msg.Content += backend::Trim(lines[i]);
  return msg;
}

Expected<std::vector<JobInfo>> LsfJobInfo(const JobInfoReq &req) {
  std::vector<std::string> args = {"-o", kBjobsFormat};
  auto filters = listFilters(req);
  args.insert(args.end(), filters.begin(), filters.end());
  for (const auto &id : req.JobIDs) args.push_back(id.String());
  backend::Run run = backend::RunCommand("bjobs", args, true);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={} err={}", commandLine("bjobs", args),
                                run.output, run.error);
    // With several ids LSF fails the whole command for one missing job and still lists the
    // others.
    bool listed =
        run.output.find(kNotFound) != std::string::npos || startsWith(run.output, kHeader);
    // A failed run is still parsed if two or more ids were asked and the output holds a notice or
    // a header; with one id, or for a plain list, the failure is returned.
    if (req.JobIDs.size() < 2 || !listed) return Fail(run.error);
  }
  auto jobs = parseBjobs(run.output, std::time(nullptr));
  // Each message costs a bread process of its own, so they are fetched only when jobs were named,
  // not for a whole list. A failed bread leaves the job without a message and does not fail the
  // request.
  if (req.Msg && !req.JobIDs.empty())
    for (auto &j : jobs) {
      backend::Run read = backend::RunCommand("bread", {std::to_string(j.JobID.JobID)}, false);
      if (!read.Ok()) continue;
      if (auto msg = parseBread(read.output)) j.Msg = std::move(*msg);
    }
  return jobs;
}

} // namespace zel::job
