// The batch daemons' answers about the fixture's jobs: job lists of the scheduler VNSCHED
// (a head and one scheduler job record per job) and of the job information service
// jobwatchd (a head and one service job record per job, for the requester its
// authentication block proves), signals (delete and requeue among them) and forced runs.
// The records are written field by field from the record tables, apart from the library.
//
// A fixture job (under `jobs:` of the role's section) names: id, index, user, userId,
// status, queue, name, command, submitTime, startTime, endTime, hosts, reasons,
// subreasons, pendReasons, endReason, exitStatus, jobPid, cpuTime, numProcessors,
// maxNumProcessors, options, options2, resreq, combined, cwd, subHomeDir, fromHost,
// project, userGroup, jobGroup, app, description, msg, msgTime, runTime, priority,
// execUser, execHome, execCwd, inFile, outFile, errFile, dependCond, askedHosts, jType,
// parentGroup, jName, counter, rusage (mem, swap, utime, stime, nthreads, io, gmem),
// reqGpus, reqMemGB, pendTime, transfers, tasks; everything left out is 0 or empty.
//
// Selection: option bit 0x1 lists every job, otherwise only unfinished ones; a job id,
// user (but "all"), queue, host, job name and project narrow the list further.
#include "batchd.h"
#include "batchwire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace mc {
namespace {

constexpr int BATCH_JOB_SIG = 4;
constexpr int BATCH_JOB_FORCE = 37;
constexpr int BATCH_JOB_MSG = 27;
constexpr int BATCH_JOBMSG_INFO = 41;
constexpr int BATCH_JOBDEP_INFO = 91;
// Reply codes.
constexpr int NO_ERROR = 0;
constexpr int NO_JOB = 1;
constexpr int JOB_STARTED = 3;
constexpr int JOB_FINISH = 4;
constexpr int BAD_USER = 16;
constexpr int PERMISSION = 17;
constexpr int BAD_ARG = 35;
constexpr int XDR_ERROR = 58;
// Job states.
constexpr int STAT_PEND = 0x01;
constexpr int STAT_RUN = 0x04;
constexpr int STAT_USUSP = 0x10;
constexpr int STAT_EXIT = 0x20;
constexpr int STAT_DONE = 0x40;
constexpr int OPT_ALL = 0x1;
constexpr int OPT_FINISHED = 0x2;
constexpr int OPT_UNFINISHED = 0x10;
constexpr int NUM_LIMITS = 11;
// Kinds of proof an authentication block carries.
constexpr int AUTH_SETUID = 0, AUTH_IDENT = 1, AUTH_DCE = 2, AUTH_TOKEN = 3;

// ---- writing ----

class Out {
public:
  std::string bytes;
  void word(uint32_t v) {
    v = htonl(v);
    bytes.append(reinterpret_cast<const char *>(&v), 4);
  }
  void i(int v) { word(uint32_t(v)); }
  void f(float v) {
    uint32_t w;
    memcpy(&w, &v, 4);
    word(w);
  }
  void d(double v) {
    uint64_t w;
    memcpy(&w, &v, 8);
    word(uint32_t(w >> 32));
    word(uint32_t(w));
  }
  void s(const std::string &v) {
    word(uint32_t(v.size()));
    bytes += v;
    bytes.append((4 - v.size() % 4) % 4, '\0');
  }
  // An element: a size word counting itself and what the body adds.
  size_t open() {
    const size_t at = bytes.size();
    word(0);
    return at;
  }
  void close(size_t at) {
    uint32_t n = htonl(uint32_t(bytes.size() - at));
    memcpy(&bytes[at], &n, 4);
  }
};

// ---- reading ----

class In {
public:
  explicit In(const std::string &b) : b_(b) {}
  bool ok() const { return ok_; }
  uint32_t word() {
    if (at_ + 4 > b_.size()) {
      ok_ = false;
      return 0;
    }
    uint32_t v;
    memcpy(&v, b_.data() + at_, 4);
    at_ += 4;
    return ntohl(v);
  }
  int i() { return int(word()); }
  std::string s() {
    const uint32_t n = word();
    if (!ok_ || n > b_.size() - at_) {
      ok_ = false;
      return "";
    }
    std::string v = b_.substr(at_, n);
    at_ += (n + 3) / 4 * 4;
    if (at_ > b_.size()) ok_ = false;
    return v;
  }
  void skipTo(size_t to) {
    if (to > b_.size() || to < at_) ok_ = false;
    at_ = to;
  }
  size_t at() const { return at_; }

private:
  const std::string &b_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Auth {
  int uid = -1;
  int kind = -1;
  std::string user;
};

// The authentication block that opens a request.
Auth readAuth(In &in) {
  Auth a;
  a.uid = in.i();
  in.i(); // gid
  a.user = in.s();
  a.kind = in.i();
  if (a.kind == AUTH_SETUID || a.kind == AUTH_IDENT) {
    const size_t start = in.at();
    const uint32_t size = in.word();
    in.skipTo(start + size);
  } else if (a.kind == AUTH_DCE || a.kind == AUTH_TOKEN) {
    in.word();
    in.s();
  } else {
    in.skipTo(size_t(-1));
  }
  in.i(); // options
  return a;
}

// ---- the fixture's jobs ----

int num(const YAML::Node &j, const char *key, int dflt = 0) {
  return j[key] ? j[key].as<int>() : dflt;
}
float real(const YAML::Node &j, const char *key) {
  return j[key] ? j[key].as<float>() : 0.0f;
}
std::string text(const YAML::Node &j, const char *key) {
  return j[key] ? j[key].as<std::string>() : "";
}
std::vector<std::string> texts(const YAML::Node &j, const char *key) {
  std::vector<std::string> out;
  if (j[key])
    for (const auto &n : j[key]) out.push_back(n.as<std::string>());
  return out;
}
std::vector<int> numbers(const YAML::Node &j, const char *key) {
  std::vector<int> out;
  if (j[key])
    for (const auto &n : j[key]) out.push_back(n.as<int>());
  return out;
}

unsigned submitOptions(const YAML::Node &j) {
  if (j["options"]) return j["options"].as<unsigned>();
  return j["name"] ? 0x1u : 0u;
}

int submitOptions2(const YAML::Node &j) {
  int o = num(j, "options2");
  if (j["description"]) o |= 0x4000;
  if (j["app"]) o |= 0x80000;
  return o;
}

// The job usage record, with no processes, groups, containers or hosts.
void putRusage(Out &o, const YAML::Node &j, unsigned version) {
  const YAML::Node r = j["rusage"] ? j["rusage"] : YAML::Node();
  for (const char *k : {"mem", "swap", "utime", "stime"}) o.i(r ? num(r, k) : 0);
  o.i(0); // processes
  o.i(0); // process groups
  if (version > 50) {
    o.i(r ? num(r, "nthreads") : 0);
    o.i(0); // containers
    o.i(r ? num(r, "io") : 0);
    o.i(r ? num(r, "gmem") : 0);
  }
  if (version > 920) o.i(0); // hosts
}

// The job's file transfers (`transfers:`, each sub, exec and options), framed one by one.
void putTransfers(Out &o, const YAML::Node &j) {
  const YAML::Node xf = j["transfers"];
  o.i(xf ? int(xf.size()) : 0);
  if (!xf) return;
  for (const auto &x : xf) {
    const size_t at = o.open();
    o.s(text(x, "sub"));
    o.s(text(x, "exec"));
    o.i(num(x, "options"));
    o.close(at);
  }
}

// The job's parallel tasks (`tasks:`, each seq, pid, tid, command, status, host, utime),
// each carrying the job's id as its number first and its array index last.
void putTasks(Out &o, const YAML::Node &j, unsigned version) {
  const YAML::Node tasks = j["tasks"];
  o.i(tasks ? int(tasks.size()) : 0);
  if (!tasks) return;
  for (const auto &t : tasks) {
    o.i(num(j, "id"));
    o.i(num(t, "seq"));
    o.i(num(t, "pid"));
    o.i(num(t, "tid"));
    o.s(text(t, "command"));
    o.s(""); // component name
    o.s(""); // UUID
    o.i(num(t, "status"));
    o.s(text(t, "host"));
    putRusage(o, t, version);
    o.i(0);  // exit status
    o.i(0);  // exit code
    o.s(""); // status reason
    o.d(real(t, "utime"));
    for (int k = 1; k < 19; k++) o.d(-1);
    o.word(0); // start time
    o.word(0); // end time
    o.word(0); // last update time
    o.i(num(j, "index"));
  }
}

void putLimits(Out &o) {
  o.i(NUM_LIMITS);
  for (int k = 0; k < NUM_LIMITS; k++) o.i(-1);
}

void putStrings(Out &o, const std::vector<std::string> &v) {
  for (const auto &s : v) o.s(s);
}

// The option-gated tail of both submission records.
void putSubmitTail(Out &o, const YAML::Node &j, unsigned options, int options2) {
  if (options2 & 0x4000) o.s(text(j, "description"));
  if (options2 & 0x80000) o.s(text(j, "app"));
  if (options2 & 0x200000) o.s("");
  if (options2 & 0x40000000) o.s("");
  if (options & 0x40000000) o.s("");
}

// The submission as the scheduler's job records carry it.
void putSubmitReq(Out &o, const YAML::Node &j) {
  const unsigned options = submitOptions(j);
  const int options2 = submitOptions2(j);
  const std::vector<std::string> asked = texts(j, "askedHosts");
  o.word(options);
  o.s(text(j, "queue"));
  o.s(text(j, "resreq"));
  o.i(num(j, "numProcessors", 1));
  o.s(text(j, "fromHost"));
  o.s(text(j, "dependCond"));
  o.s(text(j, "name"));
  o.s(text(j, "command"));
  o.s(""); // job file
  o.s(text(j, "inFile"));
  o.s(text(j, "outFile"));
  o.s(text(j, "errFile"));
  o.s(""); // pre-execution command
  o.s(""); // host specification
  o.i(int(asked.size()));
  putStrings(o, asked);
  putLimits(o);
  o.word(uint32_t(num(j, "submitTime")));
  o.word(0); // begin time
  o.word(0); // termination time
  o.i(num(j, "umask", 022));
  o.i(0); // signal
  o.i(0); // restart pid
  o.word(0);
  o.s(""); // checkpoint directory
  o.s(text(j, "subHomeDir"));
  o.s(text(j, "cwd"));
  putTransfers(o, j);
  o.s(""); // mail user
  o.s(text(j, "project"));
  o.i(0); // tt port
  o.i(num(j, "maxNumProcessors", num(j, "numProcessors", 1)));
  o.s(""); // login shell
  o.s(""); // scheduling host type
  o.i(options2);
  o.s(""); // input spool
  o.s(""); // command spool
  o.i(num(j, "priority"));
  o.s(text(j, "userGroup"));
  o.s(text(j, "jobGroup"));
  putSubmitTail(o, j, options, options2);
}

// The caller's submission record, as the service's job records carry it.
void putSubmit(Out &o, const YAML::Node &j) {
  const unsigned options = submitOptions(j);
  const int options2 = submitOptions2(j);
  const std::vector<std::string> asked = texts(j, "askedHosts");
  o.word(options);
  o.i(options2);
  o.s(text(j, "queue"));
  o.s(text(j, "resreq"));
  o.i(num(j, "numProcessors", 1));
  o.s(text(j, "dependCond"));
  o.s(text(j, "name"));
  o.s(text(j, "command"));
  o.s(text(j, "inFile"));
  o.s(text(j, "outFile"));
  o.s(text(j, "errFile"));
  o.s(""); // pre-execution command
  o.s(""); // host specification
  o.i(int(asked.size()));
  putStrings(o, asked);
  putLimits(o);
  o.word(0); // begin time
  o.word(0); // termination time
  o.i(0);    // signal
  o.word(0); // checkpoint period
  o.s("");   // checkpoint directory
  o.s(text(j, "cwd"));
  putTransfers(o, j);
  o.s(""); // mail user
  o.s(text(j, "project"));
  o.i(num(j, "maxNumProcessors", num(j, "numProcessors", 1)));
  o.s(""); // login shell
  o.i(num(j, "priority"));
  o.s(text(j, "userGroup"));
  o.s(text(j, "jobGroup"));
  putSubmitTail(o, j, options, options2);
}

void putCommonPrefix(Out &o, const YAML::Node &j) {
  o.i(num(j, "jType"));
  o.s(text(j, "parentGroup"));
  o.s(text(j, "jName"));
  std::vector<int> counter = numbers(j, "counter");
  counter.resize(8);
  for (int c : counter) o.i(c);
}

// One job of the scheduler's list.
std::string encodeJobInfoReply(const YAML::Node &j, unsigned version) {
  Out o;
  const std::vector<std::string> hosts = texts(j, "hosts");
  const std::vector<int> pend = numbers(j, "pendReasons");
  putCommonPrefix(o, j);
  o.i(num(j, "id"));
  o.i(num(j, "status", STAT_PEND));
  o.i(num(j, "reasons"));
  o.i(num(j, "subreasons"));
  o.word(uint32_t(num(j, "startTime")));
  o.word(uint32_t(num(j, "endTime")));
  o.f(real(j, "cpuTime"));
  o.i(int(hosts.size()));
  o.i(0); // load indexes: no thresholds
  o.i(int(pend.size()));
  o.i(num(j, "userId"));
  o.s(text(j, "user"));
  for (int r : pend) o.i(r);
  putStrings(o, hosts);
  const size_t bill = o.open();
  putSubmitReq(o, j);
  o.close(bill);
  o.i(num(j, "exitStatus"));
  o.i(num(j, "userId"));
  o.s(text(j, "execHome"));
  o.s(text(j, "execCwd"));
  o.s(text(j, "execUser"));
  o.word(0); // reserve time
  o.i(num(j, "jobPid"));
  o.word(0); // usage update time
  putRusage(o, j, version);
  if (version == 20 || version > 40) putRusage(o, j, version);
  o.word(0); // predicted start time
  o.i(0);    // port
  o.i(num(j, "priority"));
  o.i(num(j, "index"));
  if (version > 79) {
    putTasks(o, j, version);
    o.s(""); // allocation
    o.i(0);  // resource assignments
    o.s(""); // unscheduled
  }
  if (version > 89) {
    o.word(uint32_t(num(j, "msgTime")));
    if (num(j, "msgTime") > 0) o.s(text(j, "msg"));
    o.i(num(j, "runTime"));
    o.i(0); // idle exception
    o.i(num(j, "endReason"));
  }
  if (version > 9210) {
    o.i(0);
    o.i(0);
    o.f(0);
    o.i(0);
  }
  if (version > 9211) o.i(0);
  if (version > 9220) o.f(0);
  if (version > 9230) o.s(text(j, "combined"));
  if (version > 10252) o.i(0);
  return o.bytes;
}

// One job of the service's list.
std::string encodeJobInfoEnt(const YAML::Node &j, unsigned version) {
  Out o;
  const std::vector<std::string> hosts = texts(j, "hosts");
  const std::vector<int> pend = numbers(j, "pendReasons");
  putCommonPrefix(o, j);
  o.word(uint32_t(num(j, "submitTime")));
  o.word(0); // reserve time
  o.word(0); // predicted start time
  o.i(num(j, "umask", 022));
  o.i(num(j, "id"));
  o.i(num(j, "status", STAT_PEND));
  o.i(num(j, "reasons"));
  o.i(num(j, "subreasons"));
  o.word(uint32_t(num(j, "startTime")));
  o.word(uint32_t(num(j, "endTime")));
  o.f(real(j, "cpuTime"));
  o.i(int(hosts.size()));
  o.i(0); // load indexes
  o.i(int(pend.size()));
  o.s(text(j, "user"));
  o.s(text(j, "cwd"));
  o.s(text(j, "subHomeDir"));
  for (int r : pend) o.i(r);
  o.s(text(j, "fromHost"));
  putStrings(o, hosts);
  const size_t sub = o.open();
  putSubmit(o, j);
  o.close(sub);
  o.i(num(j, "exitStatus"));
  o.i(num(j, "userId"));
  o.s(text(j, "execHome"));
  o.s(text(j, "execCwd"));
  o.s(text(j, "execUser"));
  o.word(0);
  o.i(num(j, "jobPid"));
  o.word(0);
  putRusage(o, j, version);
  if (version == 20 || version > 40) putRusage(o, j, version);
  o.word(0);
  o.i(0);
  o.i(num(j, "priority"));
  o.i(num(j, "index"));
  o.s(text(j, "jobGroup"));
  putTasks(o, j, version);
  o.s(""); // allocation
  o.i(0);  // resource assignments
  o.s(""); // unscheduled
  o.word(uint32_t(num(j, "msgTime")));
  if (num(j, "msgTime") > 0) o.s(text(j, "msg"));
  o.i(num(j, "runTime"));
  o.i(0);
  o.s(text(j, "endReasonText"));
  o.i(0);
  o.i(0);
  o.f(0);
  o.i(0);
  o.i(0);
  o.f(0);
  o.s(text(j, "combined"));
  if (version > 10250) {
    o.f(real(j, "reqGpus"));
    o.f(real(j, "reqMemGB"));
    o.i(num(j, "pendTime"));
  }
  if (version > 10252) o.i(0);
  return o.bytes;
}

// ---- selection ----

struct Query {
  std::string user, queue, host, jobName, project;
  std::vector<std::pair<int, int>> ids; // job number and array index; index 0: every element
  int options = 0;
};

bool finished(const YAML::Node &j) {
  return num(j, "status", STAT_PEND) & (STAT_EXIT | STAT_DONE);
}

bool selected(const YAML::Node &j, const Query &q) {
  // Finished jobs come with "all" or "finished"; "finished" alone leaves out the others.
  const bool finishedOnly = (q.options & OPT_FINISHED) && !(q.options & (OPT_ALL | OPT_UNFINISHED));
  if (!(q.options & (OPT_ALL | OPT_FINISHED)) && finished(j)) return false;
  if (finishedOnly && !finished(j)) return false;
  if (!q.ids.empty()) {
    bool any = false;
    for (const auto &[n, idx] : q.ids)
      any = any || (num(j, "id") == n && (idx == 0 || num(j, "index") == idx));
    if (!any) return false;
  }
  if (!q.user.empty() && q.user != "all" && text(j, "user") != q.user) return false;
  if (!q.queue.empty() && text(j, "queue") != q.queue) return false;
  if (!q.project.empty() && text(j, "project") != q.project) return false;
  if (!q.jobName.empty()) {
    const std::string name = text(j, "name");
    if (name != q.jobName && name.substr(0, name.find('[')) != q.jobName) return false;
  }
  if (!q.host.empty()) {
    bool on = false;
    for (const auto &h : texts(j, "hosts")) on = on || sameHost(h, q.host);
    if (!on) return false;
  }
  return true;
}

// The selected jobs with their places in the fixture's list.
std::vector<std::pair<size_t, YAML::Node>> selectJobs(BatchDaemon &d, const Query &q) {
  std::vector<std::pair<size_t, YAML::Node>> out;
  const YAML::Node &jobs = d.fixture().jobs;
  size_t k = 0;
  if (jobs)
    for (const auto &j : jobs) {
      if (selected(j, q)) out.push_back({k, j});
      k++;
    }
  return out;
}

// Job records once encoded, by daemon and place in the list, for the version they were
// encoded at; a change to any job forgets them all, since daemons may share job nodes
// through fixture aliases. Large fixtures are then served at the speed of the wire rather
// than of the fixture's reader.
struct EncodedJobs {
  unsigned version = 0;
  std::vector<std::string> records;
};
std::map<const BatchDaemon *, EncodedJobs> encoded;

void forgetEncoded() {
  encoded.clear();
}

void streamJobs(BatchDaemon &d, const std::vector<std::pair<size_t, YAML::Node>> &jobs,
                std::string (*encode)(const YAML::Node &, unsigned), BatchAnswer &a) {
  EncodedJobs &cache = encoded[&d];
  const unsigned version = d.cluster().replyVersion;
  if (cache.version != version) cache = EncodedJobs{version, {}};
  for (const auto &[k, j] : jobs) {
    if (cache.records.size() <= k) cache.records.resize(k + 1);
    if (cache.records[k].empty()) cache.records[k] = encode(j, version);
    a.stream.push_back(cache.records[k]);
  }
}

// The job of a job id pair, or a null node.
YAML::Node findJob(BatchDaemon &d, int number, int index) {
  const YAML::Node &jobs = d.fixture().jobs;
  if (jobs)
    for (auto j : jobs)
      if (num(j, "id") == number && num(j, "index") == index) return j;
  return YAML::Node(YAML::NodeType::Null);
}

// The job a request names, when it was read whole and the fixture has it; else a null node,
// with the answer's code set.
YAML::Node requestedJob(BatchDaemon &d, const In &in, int number, int index, BatchAnswer &a) {
  if (!in.ok()) {
    a.code = XDR_ERROR;
    return YAML::Node(YAML::NodeType::Null);
  }
  YAML::Node j = findJob(d, number, index);
  if (j.IsNull()) a.code = NO_JOB;
  return j;
}

// ---- the scheduler ----

bool schedJobInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  Query q;
  q.user = in.s();
  in.s(); // the requester's name: the scheduler relies on its own credentials
  const int number = in.i();
  q.options = in.i();
  q.queue = in.s();
  q.host = in.s();
  q.jobName = in.s();
  const int index = in.i();
  if (!in.ok()) {
    a.code = XDR_ERROR;
    return true;
  }
  if (number != 0) q.ids.push_back({number, index});
  const auto jobs = selectJobs(d, q);
  if (jobs.empty()) {
    a.code = NO_JOB;
    return true;
  }
  // The head: counts, job numbers, the hosts the jobs run on, array indexes.
  std::vector<std::string> hosts;
  for (const auto &[k, j] : jobs)
    for (const auto &h : texts(j, "hosts"))
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
  Out o;
  o.i(int(jobs.size()));
  o.i(int(hosts.size()));
  for (const auto &[k, j] : jobs) o.i(num(j, "id"));
  putStrings(o, hosts);
  for (const auto &[k, j] : jobs) o.i(num(j, "index"));
  a.code = NO_ERROR;
  a.body = o.bytes;
  streamJobs(d, jobs, encodeJobInfoReply, a);
  return true;
}

// Signals change the job the way the scheduler would report it afterwards: a kill or
// deletion ends it, a requeue makes it pending again, a stop or resume suspends or
// resumes a running job.
bool schedSignal(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  readAuth(in);
  const int sig = in.i();
  const int number = in.i();
  if (sig == -1 || sig == -3 || sig == -23) {
    in.i();
    in.i();
  }
  const int index = in.i();
  YAML::Node j = requestedJob(d, in, number, index, a);
  if (j.IsNull()) return true;
  a.code = NO_ERROR;
  forgetEncoded();
  if (sig == -20 || sig == -23) {
    j["status"] = STAT_PEND;
    return true;
  }
  const int status = num(j, "status", STAT_PEND);
  if (status & (STAT_EXIT | STAT_DONE)) {
    a.code = JOB_FINISH;
    return true;
  }
  // Signal numbers in their portable numbering.
  constexpr int KILL = 9, TERM = 15, STOP = 16, CONT = 18;
  if (sig == -3 || sig == -19 || sig == KILL || sig == TERM || sig <= -12) j["status"] = STAT_EXIT;
  if ((sig == STOP || sig == -4) && (status & STAT_RUN)) j["status"] = STAT_USUSP;
  if ((sig == CONT || sig == -8) && (status & STAT_USUSP)) j["status"] = STAT_RUN;
  return true;
}

bool schedForce(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  readAuth(in);
  const int nhosts = in.i();
  const int number = in.i();
  in.i(); // options
  std::vector<std::string> hosts;
  for (int k = 0; in.ok() && k < nhosts && k < 1024; k++) hosts.push_back(in.s());
  const int index = in.i();
  if (in.ok() && nhosts <= 0) {
    a.code = BAD_ARG;
    return true;
  }
  YAML::Node j = requestedJob(d, in, number, index, a);
  if (j.IsNull()) return true;
  if (!(num(j, "status", STAT_PEND) & STAT_PEND)) {
    a.code = JOB_STARTED;
    return true;
  }
  forgetEncoded();
  j["status"] = STAT_RUN;
  YAML::Node list(YAML::NodeType::Sequence);
  for (const auto &h : hosts) list.push_back(h);
  j["hosts"] = list;
  a.code = NO_ERROR;
  return true;
}

// ---- the job information service ----

// The connections the service has accepted: each one's own and its peer's address.
std::vector<std::pair<sockaddr_in, sockaddr_in>> acceptedConnections(uint16_t port) {
  std::vector<std::pair<sockaddr_in, sockaddr_in>> out;
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (const dirent *e = readdir(dir)) {
    const int fd = atoi(e->d_name);
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0)
      continue;
    out.push_back({local, peer});
  }
  closedir(dir);
  return out;
}

// The owner of the TCP socket bound at src and connected to dst, asked of the kernel's
// socket table by its exact addresses.
std::optional<uid_t> socketOwner(const sockaddr_in &src, const sockaddr_in &dst) {
  const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = src.sin_port;
  msg.req.id.idiag_dport = dst.sin_port;
  msg.req.id.idiag_src[0] = src.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = dst.sin_addr.s_addr;
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<uid_t> owner;
  char buf[8192];
  pollfd p{nl, POLLIN, 0};
  if (send(nl, &msg, sizeof msg, 0) == ssize_t(sizeof msg) && poll(&p, 1, 1000) == 1) {
    const ssize_t n = recv(nl, buf, sizeof buf, 0);
    const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
    if (n >= ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) && NLMSG_OK(h, size_t(n)) &&
        h->nlmsg_type == SOCK_DIAG_BY_FAMILY)
      owner = static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_uid;
  }
  ::close(nl);
  return owner;
}

uint16_t servicePort(BatchDaemon &d) {
  std::ostringstream keys;
  d.confKeys(keys);
  const std::string s = keys.str();
  const size_t eq = s.find('=');
  return eq == std::string::npos ? 0 : uint16_t(std::stoul(s.substr(eq + 1)));
}

// The user an authentication block proves: a setuid or ident block holds when every
// connection open to the service belongs to the block's uid (the request came on one of
// them) and that uid has the block's name. Tokens are not accepted by the stand-in.
bool proves(BatchDaemon &d, const Auth &auth) {
  if (auth.kind != AUTH_SETUID && auth.kind != AUTH_IDENT) return false;
  const auto conns = acceptedConnections(servicePort(d));
  if (conns.empty()) return false;
  for (const auto &[local, peer] : conns) {
    const std::optional<uid_t> owner = socketOwner(peer, local);
    if (!owner || int(*owner) != auth.uid) return false;
  }
  const passwd *pw = getpwuid(uid_t(auth.uid));
  return pw && auth.user == pw->pw_name;
}

bool administrator(BatchDaemon &d, const std::string &user) {
  const Cluster &c = d.cluster().cluster;
  if (user == c.manager) return true;
  return std::find(c.admins.begin(), c.admins.end(), user) != c.admins.end();
}

bool serviceJobInfo(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  const Auth auth = readAuth(in);
  Query q;
  in.s(); // the requester's name in the record: nothing backs it
  q.user = in.s();
  q.project = in.s();
  q.jobName = in.s();
  q.queue = in.s();
  q.host = in.s();
  const int n = in.i();
  q.options = in.i();
  for (int k = 0; in.ok() && k < n; k++) {
    const int number = in.i();
    q.ids.push_back({number, in.i()});
  }
  if (!in.ok() || n < 0) {
    a.code = XDR_ERROR;
    return true;
  }
  if (!proves(d, auth)) {
    a.code = PERMISSION;
    return true;
  }
  // Only administrators see other users' jobs.
  if (!administrator(d, auth.user)) {
    if (q.user != auth.user && q.user != "all" && !q.user.empty()) {
      a.code = BAD_USER;
      return true;
    }
    q.user = auth.user;
  }
  const auto jobs = selectJobs(d, q);
  Out o;
  o.i(int(jobs.size()));
  o.i(0); // host names
  a.code = NO_ERROR;
  a.body = o.bytes;
  streamJobs(d, jobs, encodeJobInfoEnt, a);
  return true;
}

// Messages posted to a job are kept with it under `messages` ({time, text} each), so that
// reading them back shows the post; its dependencies are the job's `dependencies`
// ({condition, job, status, satisfied} each). A job without either answers an empty list,
// or the code of its `noMessages`/`noDependencies` key when it has one.
bool schedPostMsg(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  readAuth(in);
  const int number = in.i(), index = in.i();
  const std::string text = in.s();
  YAML::Node j = requestedJob(d, in, number, index, a);
  if (j.IsNull()) return true;
  YAML::Node m;
  m["time"] = 1700000000;
  m["text"] = text;
  j["messages"].push_back(m);
  a.code = NO_ERROR;
  return true;
}

bool schedReadMsgs(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  readAuth(in);
  const int number = in.i(), index = in.i();
  YAML::Node j = requestedJob(d, in, number, index, a);
  if (j.IsNull()) return true;
  if (j["noMessages"]) {
    a.code = num(j, "noMessages");
    return true;
  }
  Out o;
  const YAML::Node msgs = j["messages"];
  o.i(msgs ? int(msgs.size()) : 0);
  if (msgs)
    for (const auto &m : msgs) {
      o.word(uint32_t(num(m, "time")));
      o.s(text(m, "text"));
    }
  a.code = NO_ERROR;
  a.body = o.bytes;
  return true;
}

bool schedJobDeps(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  In in(body);
  const int number = in.i(), index = in.i();
  YAML::Node j = requestedJob(d, in, number, index, a);
  if (j.IsNull()) return true;
  if (j["noDependencies"]) {
    a.code = num(j, "noDependencies");
    return true;
  }
  Out o;
  const YAML::Node deps = j["dependencies"];
  o.i(deps ? int(deps.size()) : 0);
  if (deps)
    for (const auto &dep : deps) {
      o.s(text(dep, "condition"));
      o.s(text(dep, "job"));
      o.i(num(dep, "status"));
      o.i(num(dep, "satisfied"));
    }
  a.code = NO_ERROR;
  a.body = o.bytes;
  return true;
}

const BatchHandlerRegistration schedMsg("VNSCHED", BATCH_JOB_MSG, schedPostMsg);
const BatchHandlerRegistration schedMsgs("VNSCHED", BATCH_JOBMSG_INFO, schedReadMsgs);
const BatchHandlerRegistration schedDeps("VNSCHED", BATCH_JOBDEP_INFO, schedJobDeps);
// A submission gets the next job id (the fixture's `submit.nextJobId`, 1 at first) and
// becomes a pending job of its user in the queue `submit.queue` ("normal"), unless
// `submit.reply` names a refusal. With `submit.dir`, the request body and the job file are
// kept there as <id>.req and <id>.job for the tests to read.
bool schedSubmit(BatchDaemon &d, const Header &, const std::string &body, BatchAnswer &a) {
  YAML::Node &sub = d.fixture().submit;
  In in(body);
  const Auth auth = readAuth(in);
  if (!in.ok()) {
    a.code = XDR_ERROR;
    return true;
  }
  const std::string queue = sub && sub["queue"] ? sub["queue"].as<std::string>() : "normal";
  Out o;
  if (sub && sub["reply"] && sub["reply"].as<int>() != NO_ERROR) {
    a.code = sub["reply"].as<int>();
    o.i(0);
    o.i(sub["invalidReqIndx"] ? sub["invalidReqIndx"].as<int>() : 0);
    o.s(queue);
    o.s("");
    o.i(0);
    a.body = o.bytes;
    return true;
  }
  if (!sub) sub.reset(YAML::Node(YAML::NodeType::Map));
  const int id = sub["nextJobId"] ? sub["nextJobId"].as<int>() : 1;
  sub["nextJobId"] = id + 1;
  if (sub["dir"]) {
    const std::string dir = sub["dir"].as<std::string>();
    std::ofstream(dir + "/" + std::to_string(id) + ".req", std::ios::binary) << body;
    std::ofstream(dir + "/" + std::to_string(id) + ".job", std::ios::binary) << d.jobFile();
  }
  YAML::Node job;
  job["id"] = id;
  job["user"] = auth.user;
  job["status"] = STAT_PEND;
  job["queue"] = queue;
  if (!d.fixture().jobs || !d.fixture().jobs.IsSequence())
    d.fixture().jobs.reset(YAML::Node(YAML::NodeType::Sequence));
  d.fixture().jobs.push_back(job);
  forgetEncoded();
  o.i(id);
  o.i(0);
  o.s(queue);
  o.s("");
  o.i(0);
  a.code = NO_ERROR;
  a.body = o.bytes;
  return true;
}

const BatchHandlerRegistration schedSub("VNSCHED", BATCH_JOB_SUB, schedSubmit);
const BatchHandlerRegistration schedInfo("VNSCHED", BATCH_JOB_INFO, schedJobInfo);
const BatchHandlerRegistration schedSig("VNSCHED", BATCH_JOB_SIG, schedSignal);
const BatchHandlerRegistration schedRun("VNSCHED", BATCH_JOB_FORCE, schedForce);
const BatchHandlerRegistration serviceInfo("jobwatchd", BATCH_JOB_INFO, serviceJobInfo);

} // namespace

std::vector<std::string> jobCommand(BatchDaemon &d, const std::vector<std::string> &w) {
  YAML::Node &jobs = d.fixture().jobs;
  if (w[0] == "addjob") {
    std::string text;
    for (size_t k = 2; k < w.size(); k++) text += (k > 2 ? " " : "") + w[k];
    YAML::Node job;
    try {
      job = YAML::Load(text);
    } catch (const YAML::Exception &e) {
      return {std::string("error: bad job: ") + e.what()};
    }
    if (!job.IsMap() || !job["id"]) return {"error: a job is a mapping with an id"};
    if (!jobs) jobs = YAML::Node(YAML::NodeType::Sequence);
    jobs.push_back(job);
    forgetEncoded();
    return {};
  }
  if (w.size() < 3) return {"error: usage: dropjob ROLE ID [INDEX]"};
  const int id = std::stoi(w[2]);
  const int index = w.size() > 3 ? std::stoi(w[3]) : -1;
  YAML::Node kept(YAML::NodeType::Sequence);
  if (jobs)
    for (const auto &j : jobs)
      if (num(j, "id") != id || (index >= 0 && num(j, "index") != index)) kept.push_back(j);
  // Only this role's list changes, even when the fixture shares it through an alias.
  jobs.reset(kept);
  forgetEncoded();
  return {};
}

std::string describeJobRequest(const std::string &role, int code, const std::string &body) {
  In in(body);
  std::ostringstream line;
  if (code == BATCH_JOB_INFO && role == "VNSCHED") {
    const std::string user = in.s(), authUser = in.s();
    const int number = in.i(), options = in.i();
    const std::string queue = in.s(), host = in.s(), name = in.s();
    const int index = in.i();
    line << " job=" << number << "." << index << " options=" << options << " for=" << user
         << " auth_user=" << authUser << " queue=" << queue << " host=" << host << " name=" << name;
  } else if (code == BATCH_JOB_INFO) {
    readAuth(in);
    const std::string authUser = in.s(), user = in.s(), project = in.s(), name = in.s(),
                      queue = in.s(), host = in.s();
    const int n = in.i(), options = in.i();
    line << " ids=" << n << " options=" << options << " for=" << user << " auth_user=" << authUser
         << " project=" << project << " queue=" << queue << " host=" << host << " name=" << name;
  } else if (code == BATCH_JOB_SIG) {
    readAuth(in);
    const int sig = in.i(), number = in.i();
    line << " sig=" << sig << " job=" << number;
    if (sig == -1 || sig == -3 || sig == -23) {
      const int period = in.i(), flags = in.i();
      line << " period=" << period << " flags=" << flags;
    }
    line << " index=" << in.i();
  } else if (code == BATCH_JOB_MSG || code == BATCH_JOBMSG_INFO) {
    readAuth(in);
    const int number = in.i(), index = in.i();
    line << " job=" << number << "." << index;
    if (code == BATCH_JOB_MSG) line << " msg=" << in.s();
  } else if (code == BATCH_JOBDEP_INFO) {
    const int number = in.i(), index = in.i();
    line << " job=" << number << "." << index;
  } else if (code == BATCH_JOB_FORCE) {
    readAuth(in);
    const int n = in.i(), number = in.i(), options = in.i();
    line << " job=" << number << " hosts=" << n << " options=" << options;
  } else {
    return "";
  }
  if (!in.ok()) return " request=bad";
  return line.str();
}

} // namespace mc
