// The Elasticsearch job search: configuration, cluster name, the composite query, the request
// and the reading of its hits, then the post-filters.
#include "handler/jobs/essearch.h"

#include "common/logger/daemonlog.h"
#include "handler/jobs/search.h"
#include "handler/seam/backend.h"

#include "json/bind.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace zel::job {
namespace {

using json::Json;
using vornclient::JobInfo;
using vornclient::JobInfoReq;

// Thirty days in seconds (30 * 86400), used unless CLEAN_PERIOD holds a number of at least 1.
constexpr int64_t kCleanPeriod = 2592000;
constexpr int kDefaultPort = 9200;
constexpr std::chrono::seconds kRequestLimit{30};
// Sent as the size of the search. Matches beyond it are not fetched, and the post-filters see only
// the hits that came back.
constexpr size_t kMaxHits = 10000;

// An unset variable and an empty one look the same to the callers.
std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A list as "[a b]".
std::string listText(const std::vector<std::string> &list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + list[i];
  return out + "]";
}

Json object(const char *key, Json value) {
  Json o = Json::object();
  o[key] = std::move(value);
  return o;
}

// A "*" in the value switches from an exact term to a wildcard query, so "sim*" matches by pattern
// and "sim1" only as it stands.
Json termOrPattern(const char *field, const std::string &value) {
  return object(value.find('*') != std::string::npos ? "wildcard" : "term", object(field, value));
}

// minimum_should_match makes at least one clause hold.
Json anyOf(Json clauses) {
  Json b = Json::object();
  b["should"] = std::move(clauses);
  b["minimum_should_match"] = 1;
  return object("bool", std::move(b));
}

Json statusTerm(const char *word) {
  return object("term", object("status", word));
}

// The freshness clause: ended within the clean period, or not ended.
Json freshness(std::time_t now) {
  // With the default period and now = 1700000000, jobs that ended at 1697408000 or later pass. A
  // job without endTimeUTC passes through the second branch, however old it is.
  int64_t period = kCleanPeriod;
  int64_t n = 0;
  if (parseDecimal(env("CLEAN_PERIOD"), n) && n >= 1) period = n;
  Json ended = Json::array();
  ended.push_back(object("exists", object("field", "endTimeUTC")));
  ended.push_back(object("range", object("endTimeUTC", object("gte", now - period))));
  Json notEnded =
      object("bool", object("must_not", object("exists", object("field", "endTimeUTC"))));
  Json either = Json::array();
  either.push_back(object("bool", object("must", std::move(ended))));
  either.push_back(std::move(notEnded));
  return anyOf(std::move(either));
}

// Turns one entry of the status list into a clause, ignoring case. "ALL" gives none, so it adds no
// restriction; "WAIT" is looked up as PEND, and a word not listed here is passed on in upper case
// as an exact term.
std::optional<Json> statusClause(const std::string &entry) {
  std::string s = upper(entry);
  if (s == "ALL") return std::nullopt;
  if (s == "WAIT") return statusTerm("PEND");
  Json doneOrExit = Json::array({statusTerm("DONE"), statusTerm("EXIT")});
  if (s == "FINISH") return anyOf(std::move(doneOrExit));
  if (s == "UNFINISH") return object("bool", object("must_not", std::move(doneOrExit)));
  return object("term", object("status", s));
}

// a - b, saturating: the index's numbers are not ours to trust.
int64_t minus(int64_t a, int64_t b) {
  // A difference can overflow upwards only when b is negative, so the sign of b tells which limit
  // to return.
  int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return d;
}

// A number of the document cut to an integer of the field's width, saturating.
template <class T> T whole(double v) {
  // NaN has to go first: it fails both comparisons below, and converting it to an integer is
  // undefined. The limits use <= and >= because the largest 64-bit value rounds up as a double,
  // and a value equal to that no longer fits the type.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

using Source = nlohmann::json;

// The pointer leads into the document and is valid only as long as that lives unchanged; null
// means the key is absent.
const Source *member(const Source &o, const char *key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
// A missing key or a value of another type leaves out as it was, so the record keeps its default.
// The readers for reals and texts below do the same.
template <class T> void readInt(const Source &o, const char *key, T &out) {
  if (auto v = member(o, key); v && v->is_number()) out = whole<T>(v->get<double>());
}
void readReal(const Source &o, const char *key, double &out) {
  if (auto v = member(o, key); v && v->is_number()) out = v->get<double>();
}
void readText(const Source &o, const char *key, std::string &out) {
  if (auto v = member(o, key); v && v->is_string()) out = v->get<std::string>();
}

// Process ids grouped by their process group, groups in the order first met.
std::vector<vornclient::PidInfo> pidGroups(const Source &list) {
  std::vector<vornclient::PidInfo> groups;
  for (const auto &e : list) {
    if (!e.is_object()) continue;
    auto pid = member(e, "pid");
    if (!pid || !pid->is_number()) continue;
    int64_t pgid = 0;
    // An entry without a pgid keeps 0 and joins the group of that number. For the pairs (pid 10,
    // pgid 5), (11, 7), (12, 5) the result is group 5 with 10 and 12, then group 7 with 11.
    readInt(e, "pgid", pgid);
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const vornclient::PidInfo &p) { return p.Pgid == pgid; });
    // Inserting may move the vector's storage, so g is taken anew from the result of insert.
    if (g == groups.end()) g = groups.insert(groups.end(), {{}, pgid});
    g->Pid.push_back(whole<int64_t>(pid->get<double>()));
  }
  return groups;
}

JobInfo jobOf(const Source &src, std::time_t now) {
  JobInfo j;
  // Both optionals must be filled before the references below are bound to their contents.
  j.JobSpec.emplace();
  j.Resource.emplace();
  auto &spec = *j.JobSpec;
  auto &use = *j.Resource;
  readInt(src, "jobId", j.JobID.JobID);
  if (auto v = member(src, "status"); v && v->is_string())
    std::tie(j.Status, j.StatusString) = parseStatus(v->get<std::string>());
  readText(src, "userName", j.User);
  readText(src, "cluster", j.Cluster);
  readText(src, "fromHost", j.SubmitHost);
  if (auto v = member(src, "execHosts"); v && v->is_array())
    for (const auto &h : *v)
      if (h.is_string()) j.ExecHosts.push_back(h.get<std::string>());
  readInt(src, "submitTimeUTC", j.SubmitTime);
  readInt(src, "startTimeUTC", j.StartTime);
  readInt(src, "endTimeUTC", j.EndTime);
  readInt(src, "runTime", j.RunTime);
  readInt(src, "exitStatus", j.ExitCode);
  readText(src, "exitReason", j.EndReason);
  if (auto v = member(src, "pendReasons"); v && v->is_string())
    j.WaitReason = {v->get<std::string>()};
  readReal(src, "cpuUsage", j.CPUUsage);
  readReal(src, "cpuTime", j.CPUTime);
  readReal(src, "reqMemGB", j.ReqMemGB);
  // Scaled by 1024 * 1024 before the cut to an integer, so a fraction counts: 1.5 becomes 1572864.
  // A negative number becomes 0, the lower limit of the unsigned type.
  if (auto v = member(src, "mem"); v && v->is_number())
    use.Mem = whole<uint64_t>(v->get<double>() * 1048576);
  if (auto v = member(src, "pidInfo"); v && v->is_array()) use.Pids = pidGroups(*v);
  readText(src, "jobName", spec.JobName);
  readText(src, "jobDesc", spec.JobDescription);
  readText(src, "queue", spec.Queue);
  readText(src, "projectName", spec.Project);
  readText(src, "app", spec.Application);
  readText(src, "userGroup", spec.UserGroup);
  readText(src, "jobGroup", spec.JobGroup);
  readInt(src, "userPriority", spec.Priority);
  readText(src, "dependCond", spec.DependCond);
  readText(src, "command", spec.Command);
  if (auto v = member(src, "interact"); v && v->is_number())
    spec.Interactive = v->get<double>() != 0;
  readInt(src, "minReqProc", spec.MinNumSlots);
  readInt(src, "maxReqProc", spec.MaxNumSlots);
  readText(src, "resReq", spec.ResourceStr);
  readText(src, "execCwd", spec.Cwd);
  readText(src, "inFile", spec.InFile);
  if (auto v = member(src, "outFile"); v && v->is_string())
    spec.OutFile = vornclient::FileOp{v->get<std::string>(), false};
  if (auto v = member(src, "errFile"); v && v->is_string())
    spec.ErrFile = vornclient::FileOp{v->get<std::string>(), false};
  // Fills in a run time the document lacks or gives as 0, for jobs that have started: started at
  // 1000 and ended at 1600 gives 600. Without an end time it is counted up to now.
  if (j.RunTime == 0 && j.StartTime > 0)
    j.RunTime = minus(j.EndTime > 0 ? j.EndTime : static_cast<int64_t>(now), j.StartTime);
  return j;
}

// Counts the process ids over the groups, not the groups; a job without resource data has 0.
int64_t processCount(const JobInfo &j) {
  int64_t n = 0;
  if (j.Resource)
    for (const auto &g : j.Resource->Pids) n += static_cast<int64_t>(g.Pid.size());
  return n;
}

// known separates an operator that is not supported from a comparison that is simply false, since
// both return false.
bool holds(int64_t x, const std::string &op, int64_t v, bool &known) {
  known = true;
  if (op == "<") return x < v;
  if (op == ">") return x > v;
  if (op == "<=") return x <= v;
  if (op == ">=") return x >= v;
  if (op == "==") return x == v;
  if (op == "!=") return x != v;
  known = false;
  return false;
}

// A port that is not a number or lies outside 1 to 65535 falls back to the default instead of
// failing the search.
int esPort() {
  int64_t port = 0;
  if (parseDecimal(env("ES_PORT"), port) && port > 0 && port < 65536) return static_cast<int>(port);
  return kDefaultPort;
}

} // namespace

// Gives the status number and the word shown for it. PEND and WAIT share the word "WAIT" but keep
// different numbers, 1 and 512. The match is exact, so lower-case input ends in UNKNOWN.
std::pair<int64_t, std::string> parseStatus(std::string_view w) {
  if (w == "PEND") return {1, "WAIT"};
  if (w == "WAIT") return {512, "WAIT"};
  if (w == "RUN") return {4, "RUN"};
  if (w == "PSUSP") return {2, "WSTOP"};
  if (w == "SSUSP") return {8, "SYSSTOP"};
  if (w == "USUSP") return {16, "USRSTOP"};
  if (w == "EXIT") return {32, "EXIT"};
  if (w == "DONE") return {64, "FINISH"};
  if (w == "ZOMBI") return {256, "ZOMBI"};
  return {65536, "UNKNOWN"};
}

Expected<std::string> getClusterName() {
  backend::Run run = backend::RunCommand("lsid", {}, true);
  if (!run.Ok()) return Fail("failed to run lsid command: " + run.error);
  for (const auto &line : backend::Split(run.output, "\n")) {
    if (line.find("My cluster name is") == std::string::npos) continue;
    // In "My cluster name is c1" the fifth word, at index 4, is the name. A line with fewer words
    // is passed over and the search goes on.
    auto words = backend::Fields(line);
    if (words.size() >= 5) return words[4];
  }
  return Fail("cluster name not found in lsid output");
}

Expected<EsAccess> getHostmetrics() {
  std::string dir = env("LSF_ENVDIR");
  if (dir.empty()) return Fail("LSF_ENVDIR environment variable not set");
  std::string path = dir + "/statwatch.conf";
  std::ifstream in(path);
  if (!in) {
    // errno is read straight after the failed open, before another call can change it.
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Fail("open " + path + ": " + reason);
  }
  EsAccess a;
  for (std::string raw; std::getline(in, raw);) {
    std::string line = backend::Trim(raw);
    // The numbers 13 and 9 are the lengths of the two prefixes, including "=", and must change
    // with them. When a key is repeated, the last line wins.
    if (startsWith(line, "hostmetricss=")) {
      a.host = line.substr(13);
    } else if (startsWith(line, "esaccess=")) {
      auto parts = backend::Split(std::string_view(line).substr(9), ":");
      if (parts.size() == 2) a.user = parts[0], a.password = parts[1];
    }
  }
  // Only the host is required; without an esaccess line the user and password stay empty and the
  // request carries no credentials.
  if (a.host.empty()) return Fail("hostmetricss not found in statwatch.conf");
  return a;
}

// Collects the conditions in one must list, so a job has to meet them all. The freshness clause is
// there even for an empty request, and empty request fields add nothing.
Expected<std::string> buildESQueryWithJobInfoReq(const JobInfoReq &req, const std::string &search,
                                                 const std::string &cluster, std::time_t now) {
  Json must = Json::array();
  must.push_back(freshness(now));
  if (!search.empty()) {
    auto text = convertToESQuery(search);
    if (!text) return Fail(text.error());
    // The converted search arrives as text and is parsed so that it becomes a nested object, not a
    // quoted string. The arguments make a parse error return a discarded value instead of
    // throwing.
    Json node = Json::parse(*text, nullptr, false);
    if (node.is_discarded()) return Fail("failed to unmarshal sValue query: no JSON text");
    must.push_back(std::move(node));
  }
  if (!req.Project.empty()) must.push_back(object("term", object("projectName", req.Project)));
  if (!req.Queue.empty()) must.push_back(object("term", object("queue", req.Queue)));
  if (!req.JobName.empty()) must.push_back(termOrPattern("jobName", req.JobName));
  if (!req.User.empty() && upper(req.User) != "ALL")
    must.push_back(termOrPattern("userName", req.User));
  // The statuses are alternatives to each other: PEND and RUN together find jobs in either. If the
  // entries yield no clause, as with "ALL" alone, the condition is left out, because an empty
  // should list with a minimum of 1 would match nothing.
  Json statuses = Json::array();
  for (const auto &entry : req.StatusList)
    if (auto c = statusClause(entry)) statuses.push_back(std::move(*c));
  if (!statuses.empty()) must.push_back(anyOf(std::move(statuses)));
  if (!cluster.empty()) must.push_back(object("match", object("cluster", cluster)));
  return json::Dump(object("bool", object("must", std::move(must))));
}

// Posts the query to the search endpoint of the index and returns the raw reply. The query text is
// wrapped as the "query" member next to the size, so it must be valid JSON by itself.
Expected<std::string> queryElasticsearch(const std::string &host, const std::string &user,
                                         const std::string &password, const std::string &index,
                                         const std::string &query) {
  Json q = Json::parse(query, nullptr, false);
  if (q.is_discarded()) return Fail("failed to marshal query wrapper: the query is no JSON text");
  Json wrapper = Json::object();
  wrapper["query"] = std::move(q);
  wrapper["size"] = kMaxHits;
  httplib::Client client(host, esPort());
  client.set_connection_timeout(kRequestLimit);
  client.set_read_timeout(kRequestLimit);
  client.set_write_timeout(kRequestLimit);
  httplib::Request r;
  r.method = "POST";
  r.path = "/" + index + "/_search";
  r.body = json::Dump(wrapper);
  r.headers.emplace("Content-Type", "application/json");
  if (!password.empty())
    r.headers.insert(httplib::make_basic_authentication_header(user, password));
  // The time limits above are per step; this one holds for the whole exchange.
  auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
  // httplib calls this while the reply comes in; returning false cancels the transfer, and send
  // then reports a failure.
  r.progress = [deadline](uint64_t, uint64_t) {
    return std::chrono::steady_clock::now() < deadline;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  // send fails only when the exchange itself breaks down. An answer with an error status still
  // counts as sent, so the status is checked separately.
  if (!client.send(r, res, err))
    return Fail("failed to execute request: " + httplib::to_string(err));
  if (res.status != 200)
    return Fail(fmt::format("ES query failed with status: {} {}, response: {}", res.status,
                            res.reason, res.body));
  return std::move(res.body);
}

// The records are expected under hits.hits[]._source. A reply without that outer structure is an
// error, a single hit without a usable _source is skipped, and an empty hits array gives an empty
// list.
Expected<std::vector<JobInfo>> parseESResponseToJobInfo(const std::string &reply, std::time_t now) {
  Source doc = Source::parse(reply, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Fail("failed to parse ES response: the reply is no JSON object");
  auto outer = member(doc, "hits");
  if (!outer || !outer->is_object()) return Fail("invalid hits structure in ES response");
  auto hits = member(*outer, "hits");
  if (!hits || !hits->is_array()) return Fail("invalid hits array in ES response");
  std::vector<JobInfo> jobs;
  jobs.reserve(hits->size());
  for (const auto &h : *hits) {
    if (!h.is_object()) continue;
    auto src = member(h, "_source");
    if (src && src->is_object()) jobs.push_back(jobOf(*src, now));
  }
  return jobs;
}

// Removes the quotes around a search, and the blanks inside them, only when both ends carry the
// same kind. Text without such a pair is returned unchanged, blanks included.
std::string trimQuery(std::string_view text) {
  auto strip = [](std::string_view s, char q) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
    return backend::Trim(s);
  };
  if (!text.empty() && text.front() == '"' && text.back() == '"') return strip(text, '"');
  if (!text.empty() && text.front() == '\'' && text.back() == '\'') return strip(text, '\'');
  return std::string(text);
}

// Finds a comparison of the named field in the search. For "npids >= 5" the blanks go first, then
// splitting at "npids>=" leaves "5", which gives {">=", 5}. If what follows is no number, the next
// operator is tried; with none left there is no condition and the caller does not filter.
std::optional<FieldCondition> parseFieldCondition(const std::string &name, std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ') s += c;
  for (const char *op : {">=", ">", "<=", "<", "==", "!="}) {
    std::string key = name + op;
    if (s.find(key) == std::string::npos) continue;
    auto pieces = backend::Split(s, key);
    int64_t n = 0;
    if (pieces.size() > 1 && parseDecimal(backend::Trim(pieces[1]), n))
      return FieldCondition{op, n};
  }
  return std::nullopt;
}

// Keeps the jobs whose computed value meets the condition, in their order. A field or operator it
// does not know empties the result instead of letting the jobs through.
std::vector<JobInfo> filterJobsByField(std::vector<JobInfo> jobs, const std::string &field,
                                       const std::string &op, int64_t value, std::time_t now) {
  std::vector<JobInfo> kept;
  for (auto &j : jobs) {
    int64_t x = 0;
    if (field == "npids")
      x = processCount(j);
    else if (field == "pend_time")
      x = calculatePendTime(j, now);
    else
      return {};
    bool known = false;
    bool keep = holds(x, op, value, known);
    if (!known) return {};
    if (keep) kept.push_back(std::move(j));
  }
  return kept;
}

// A started job waited from submission to start: 1000 to 1300 gives 300 seconds. One that ended
// without starting waited until its end, and any other is still waiting, so it is measured to now.
int64_t calculatePendTime(const JobInfo &job, std::time_t now) {
  if (job.StartTime > 0) return minus(job.StartTime, job.SubmitTime);
  if (job.EndTime > 0) return minus(job.EndTime, job.SubmitTime);
  return minus(static_cast<int64_t>(now), job.SubmitTime);
}

// Runs the steps in sequence, each needing the result of an earlier one: cluster name, access
// data, query, request, records, filters. The first failure is logged and returned, and nothing
// after it runs.
Expected<std::vector<JobInfo>> LsfSearchJob(const JobInfoReq &req, const std::string &search) {
  auto log = logger::GetDefault();
  log->Debug("job search query: {}, jobInfoReq: Project={}, Queue={}, JobName={}, User={}, "
             "StatusList={}",
             search, req.Project, req.Queue, req.JobName, req.User, listText(req.StatusList));
  auto cluster = getClusterName();
  if (!cluster) {
    log->Error("Failed to get cluster name: {}", cluster.error());
    return Fail(cluster.error());
  }
  log->Debug("Cluster name: {}", *cluster);
  auto access = getHostmetrics();
  if (!access) {
    log->Error("Failed to get ES hosts: {}", access.error());
    return Fail(access.error());
  }
  log->Debug("ES hosts={}, user={}", access->host, access->user);
  // Taken once, so that the freshness limit, the filled-in run times and the pending times refer
  // to the same moment.
  std::time_t now = std::time(nullptr);
  auto query = buildESQueryWithJobInfoReq(req, search, *cluster, now);
  log->Debug("convert to ES query: {}", query ? *query : query.error());
  if (!query) {
    log->Error("Failed to build composite ES query: {}", query.error());
    return Fail(query.error());
  }
  auto reply = queryElasticsearch(access->host, access->user, access->password, "jobs", *query);
  if (!reply) {
    log->Error("Failed to execute ES query: {}", reply.error());
    return Fail(reply.error());
  }
  auto jobs = parseESResponseToJobInfo(*reply, now);
  if (!jobs) {
    log->Error("Failed to convert ES response: {}", jobs.error());
    return Fail(jobs.error());
  }
  log->Debug("Converted result: {} jobs found", jobs->size());
  // The conversion to a query got the search as it came; only the filters below work on the
  // unquoted text.
  std::string t = trimQuery(search);
  // The process count and the pending time are worked out from the records here, so these
  // conditions are applied after the search. When both are present, the second filter works on
  // what the first left.
  if (t.find("npids") != std::string::npos)
    if (auto c = parseFieldCondition("npids", t)) {
      log->Debug("npids filtering: op={} val={}", c->op, c->value);
      *jobs = filterJobsByField(std::move(*jobs), "npids", c->op, c->value, now);
      log->Debug("After npids filtering: {} jobs found ", jobs->size());
    }
  if (t.find("pend_time") != std::string::npos)
    if (auto c = parseFieldCondition("pend_time", t)) {
      // The condition is given in minutes while pending times are in seconds, so "pend_time>5"
      // compares with 300. A product that overflows becomes the limit of the same sign, which
      // keeps the direction of the comparison.
      int64_t seconds = 0;
      if (__builtin_mul_overflow(c->value, 60, &seconds))
        seconds = c->value < 0 ? std::numeric_limits<int64_t>::min()
                               : std::numeric_limits<int64_t>::max();
      log->Debug("pend_time filtering: pendTimeOperator={} pendTimeValue={}", c->op, seconds);
      *jobs = filterJobsByField(std::move(*jobs), "pend_time", c->op, seconds, now);
      log->Debug("After pend_time filtering: {} jobs found", jobs->size());
    }
  return std::move(*jobs);
}

} // namespace zel::job
