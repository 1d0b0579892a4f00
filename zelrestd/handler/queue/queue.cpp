// Queue queries in both modes and queue administration through the binding.
#include "handler/queue/queue.h"

#include "common/logger/daemonlog.h"
#include "common/parser/parser.h"
#include "common/response/response.h"
#include "handler/hgroup/hgroup.h"
#include "handler/host/host.h"
#include "handler/seam/backend.h"
#include "handler/ugroup/ugroup.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

namespace zel::queue {
namespace {

using vornclient::QueueInfo;

// Serves queue queries and queue changes as JSON. A query checks its options and takes the records
// either from the binding in own mode or from the text of bqueues, where host and user groups are
// replaced by their members using separate listings; both ways end in convertQueueInfo. Changes go
// through the binding alone and hold its lock for the whole request: the administrator test
// precedes the change, and create and modify then read the queue back for the answer.
constexpr const char *kNotFound = "Queue not found";

bool startsWith(const std::string &s, std::string_view p) {
  // compare cuts the length to what the string has, so a line shorter than the prefix is simply
  // unequal.
  return s.compare(0, p.size(), p) == 0;
}
bool endsWith(const std::string &s, char c) {
  // back() on an empty string is undefined, hence the test before it.
  return !s.empty() && s.back() == c;
}

void putText(json::Json &o, const char *key, const std::string &v) {
  // An empty text leaves the key out altogether, so a client sees no difference between empty and
  // unknown.
  if (!v.empty()) o[key] = v;
}
void putInt(json::Json &o, const char *key, int64_t v) {
  // The value is narrowed before it is tested: 4294967301 is shown as 5, and 4294967296 becomes 0
  // and is left out.
  if (auto n = static_cast<int32_t>(v)) o[key] = n;
}
void putReal(json::Json &o, const char *key, double v) {
  if (v != 0) o[key] = v;
}

// Names included and excluded, each once, in the order first named.
class NameSet {
public:
  void Include(const std::string &n) {
    // insert reports whether the name is new, so a repeated name keeps its first place.
    if (seen_.insert(n).second) order_.push_back(n);
  }
  // Exclusions are only collected here and applied in Joined, so they win wherever they stand:
  // with the hosts h1 and h2, both "all ~h1" and "~h1 all" give "h2".
  void Exclude(const std::string &n) { excluded_.insert(n); }
  std::string Joined() const {
    std::string out;
    for (const auto &n : order_)
      if (!excluded_.count(n)) out += (out.empty() ? "" : " ") + n;
    return out;
  }

private:
  std::vector<std::string> order_;
  std::set<std::string> seen_, excluded_;
};

// The pointer leads into the map and holds only as long as that entry does. Null means that the
// group is unknown, which the callers treat as a group without members.
const std::vector<std::string> *members(const std::map<std::string, std::vector<std::string>> &m,
                                        const std::string &group) {
  auto it = m.find(group);
  return it == m.end() ? nullptr : &it->second;
}

// The whole text must be a number: "30" gives 30, while "30x", "-", an empty text and a value
// beyond 64 bits give 0.
int64_t decimal(const std::string &text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

} // namespace

std::string expandHosts(const std::string &line, const Listings &l) {
  NameSet names;
  for (std::string token : backend::Split(backend::Trim(line), " ")) {
    // Whatever follows a plus sign is cut off, so "h1+2" counts as "h1". A token without one stays
    // whole, because substr accepts npos as its length.
    token = token.substr(0, token.find('+'));
    if (token.empty()) continue;
    if (token[0] == '~') {
      std::string rest = token.substr(1);
      if (endsWith(rest, '/')) {
        // The slash marks a group: "~g1/" excludes each member of g1, "~h1" only that host.
        if (auto m = members(l.hostGroups, rest.substr(0, rest.size() - 1)))
          for (const auto &h : *m) names.Exclude(h);
      } else {
        names.Exclude(rest);
      }
    } else if (token == "all") {
      // The word is replaced by the listed hosts, so that exclusions can take single hosts out of
      // it.
      for (const auto &h : l.hosts) names.Include(h);
    } else if (endsWith(token, '/')) {
      // An unknown group adds nothing and its name does not appear in the result.
      if (auto m = members(l.hostGroups, token.substr(0, token.size() - 1)))
        for (const auto &h : *m) names.Include(h);
    } else {
      names.Include(token);
    }
  }
  return names.Joined();
}

// Works like expandHosts, but without a meaning for "all" or the plus sign. With ops holding u2
// and u3, "u1 ops/ ~u2" gives "u1 u3" when groups are expanded.
std::string expandUsers(const std::string &line, const Listings &l) {
  NameSet names;
  for (const std::string &token : backend::Split(backend::Trim(line), " ")) {
    if (token.empty()) continue;
    const bool exclude = token[0] == '~';
    std::string name = exclude ? token.substr(1) : token;
    // Without expansion a group stays in the list under its name with the slash, and "~ops/" then
    // removes only the entry "ops/", not the members.
    if (l.expandUsers && endsWith(name, '/')) {
      if (auto m = members(l.userGroups, name.substr(0, name.size() - 1)))
        for (const auto &u : *m) exclude ? names.Exclude(u) : names.Include(u);
      continue;
    }
    exclude ? names.Exclude(name) : names.Include(name);
  }
  return names.Joined();
}

// Reads the output in one pass. current is the queue being filled and is empty until the first
// QUEUE: line; statsNext says that the next line is the row of numbers below its header.
std::vector<QueueInfo> parseBqueues(const std::string &output, const Listings &l) {
  std::vector<QueueInfo> queues;
  std::optional<QueueInfo> current;
  bool statsNext = false;
  for (const auto &raw : backend::Split(output, "\n")) {
    std::string line = backend::Trim(raw);
    if (startsWith(line, "QUEUE:")) {
      // A queue is complete only when the next one begins, so it is stored here. emplace then
      // starts with a fresh record, and no value of the previous queue carries over.
      if (current) queues.push_back(std::move(*current));
      current.emplace();
      current->Name = backend::Trim(std::string_view(line).substr(line.find(':') + 1));
      statsNext = false;
    } else if (!current) {
      // Text before the first queue has no record to go to; this branch also keeps the ones below
      // from using an empty current.
      continue;
    } else if (startsWith(line, "-- ")) {
      current->Description = backend::Trim(std::string_view(line).substr(3));
    } else if (startsWith(line, "PRIO NICE STATUS")) {
      statsNext = true;
    } else if (startsWith(line, "SCHEDULING POLICIES:")) {
      if (line.find(" EXCLUSIVE") != std::string::npos) current->Exclusive = "yes";
    } else if (statsNext) {
      // Cleared before the row is checked, so a row that is too short is used up and the following
      // line is read as an ordinary one.
      statsNext = false;
      auto f = backend::Fields(line);
      // Rows too short for the columns read are skipped.
      if (f.size() < 12) continue;
      current->Priority = decimal(f[0]);
      current->Status = f[2];
      current->MaxAvailSlots = f[3];
      current->UserJLimit = f[4];
      current->ProcJLimit = f[5];
      current->HostJLimit = f[6];
      current->NJobs = parser::ParseInt(f[7]);
      current->NPend = parser::ParseInt(f[8]);
      current->NRun = parser::ParseInt(f[9]);
      // Two columns of stopped jobs are added up: 2 and 1 give 3.
      current->NStop = parser::ParseInt(f[10]) + parser::ParseInt(f[11]);
    } else if (startsWith(line, "HOSTS:")) {
      current->Hosts = expandHosts(line.substr(6), l);
    } else if (startsWith(line, "USERS:")) {
      current->Users = expandUsers(line.substr(6), l);
    } else if (startsWith(line, "PREEMPTION:")) {
      // Only the first pair of brackets is taken: "PREEMPTION: PREEMPTIVE[low] PREEMPTABLE[high]"
      // gives "low".
      size_t open = line.find('[');
      size_t close = open == std::string::npos ? open : line.find(']', open);
      // Without a closing bracket after the opening one there is no preemption text.
      if (close != std::string::npos) current->Preemption = line.substr(open + 1, close - open - 1);
    }
  }
  // No QUEUE: line follows the last queue, so it is stored here. Output without any queue gives an
  // empty list.
  if (current) queues.push_back(std::move(*current));
  return queues;
}

// Runs bqueues first and gathers the listings only when that succeeded. If a listing fails the
// whole query fails, so that a caller never gets lists from which groups are missing for that
// reason.
Expected<std::vector<QueueInfo>> LsfQueueInfo(const std::vector<std::string> &names,
                                              const std::string &host, const std::string &user,
                                              bool expand) {
  std::vector<std::string> args = {"-l"};
  for (const auto &n : names) {
    // A name that looks like an option would be read as one by bqueues, so it is refused before
    // the command is built. The handler tests this too, but this function can be called without
    // it.
    if (backend::OptionLike(n)) return Fail("bad queue name \"" + n + "\"");
    args.push_back(n);
  }
  if (backend::OptionLike(host) || backend::OptionLike(user)) return Fail("bad host or user name");
  if (!host.empty()) args.insert(args.end(), {"-m", host});
  if (!user.empty()) args.insert(args.end(), {"-u", user});
  backend::Run run = backend::RunCommand("bqueues", args, true);
  if (!run.Ok()) {
    // The output goes to the log; the caller gets only the error of the run.
    logger::GetDefault()->Error("exec cmd={} output={}", "bqueues", run.output);
    return Fail(run.error);
  }
  Listings l;
  l.expandUsers = expand;
  // User groups are needed only for expansion, so their listing is skipped otherwise. Host groups
  // and hosts are always needed, since expandHosts has no such switch.
  if (expand) {
    auto groups = ugroup::LsfUGroupInfo({});
    if (!groups) return Fail(groups.error());
    for (const auto &g : *groups)
      if (g.Spec) l.userGroups[g.Group] = g.Spec->Members;
  }
  auto hostGroups = hgroup::LsfHGroupInfo({});
  if (!hostGroups) return Fail(hostGroups.error());
  for (const auto &g : *hostGroups) l.hostGroups[g.Group] = g.Members;
  auto hosts = host::LsfHostInfo({});
  if (!hosts) return Fail(hosts.error());
  // The order of this listing is the order in which "all" is spelt out.
  for (const auto &h : *hosts) l.hosts.push_back(h.Name);
  return parseBqueues(run.output, l);
}

json::Json convertQueueInfo(const QueueInfo &q) {
  json::Json o = json::Json::object();
  putText(o, "name", q.Name);
  putText(o, "description", q.Description);
  putInt(o, "priority", q.Priority);
  putText(o, "status", q.Status);
  putText(o, "maxJobs", q.MaxJ);
  putText(o, "availSlots", q.AvailSlots);
  putText(o, "maxAvailSlots", q.MaxAvailSlots);
  putReal(o, "availGPUs", q.AvailGPUs);
  putInt(o, "maxAvailGPUs", q.MaxAvailGPUs);
  putReal(o, "availMemGB", q.AvailMemGB);
  putReal(o, "maxAvailMemGB", q.MaxAvailMemGB);
  putText(o, "userJLimit", q.UserJLimit);
  putText(o, "procJLimit", q.ProcJLimit);
  putText(o, "hostJLimit", q.HostJLimit);
  putInt(o, "nJobs", q.NJobs);
  putInt(o, "nPend", q.NPend);
  putInt(o, "nRun", q.NRun);
  putInt(o, "nStop", q.NStop);
  putText(o, "users", q.Users);
  putText(o, "hosts", q.Hosts);
  putInt(o, "slotReserveTime", q.SlotReserveTime);
  putText(o, "jobStarter", q.JobStarter);
  putText(o, "jobIdleFactor", q.JobIdleFactor);
  putInt(o, "jobIdleDetectAfter", q.JobIdleDetectAfter);
  putText(o, "jobIdleAction", q.JobIdleAction);
  putText(o, "preemption", q.Preemption);
  putText(o, "exclusive", q.Exclusive);
  putText(o, "resReq", q.ResReq);
  putInt(o, "runlimit", q.Runlimit);
  putText(o, "preExec", q.Pre_exec);
  putText(o, "postExec", q.Post_exec);
  putText(o, "stopAction", q.Stop_action);
  putText(o, "resumeAction", q.Resume_action);
  putText(o, "killAction", q.Kill_action);
  putText(o, "runWindow", q.Run_window);
  putText(o, "dispatchWindow", q.Dispatch_window);
  // False is not shown, in line with the other empty values.
  if (q.GPU_enforce) o["gpuEnforce"] = true;
  // The queue takes interactive jobs ("yes") or only those ("only").
  if (q.Interactive == "yes" || q.Interactive == "only") o["interactive"] = true;
  // The fairshare object is part of every answer, if need be as {}, while its shares list appears
  // only when it has entries.
  json::Json fs = json::Json::object();
  putInt(fs, "totalSlots", q.Fairshare.TotalSlots);
  putInt(fs, "freeSlots", q.Fairshare.FreeSlots);
  if (!q.Fairshare.Shares.empty()) {
    json::Json shares = json::Json::array();
    for (const auto &s : q.Fairshare.Shares) {
      json::Json e = json::Json::object();
      putText(e, "user", s.User);
      putReal(e, "shares", s.Shares);
      putReal(e, "priorigy", s.Priority);
      putInt(e, "nPend", s.NPend);
      putInt(e, "nRun", s.NRun);
      shares.push_back(std::move(e));
    }
    fs["shares"] = std::move(shares);
  }
  o["fairshare"] = std::move(fs);
  if (!q.Jobsizes.empty()) {
    json::Json sizes = json::Json::array();
    // Sizes are narrowed to 32 bits as well, but a 0 stays in the list, unlike in putInt.
    for (int64_t s : q.Jobsizes) sizes.push_back(static_cast<int32_t>(s));
    o["jobSizes"] = std::move(sizes);
  }
  return o;
}

void Handler::query(handler::Context &c, const std::vector<std::string> &names,
                    const std::string &host, const std::string &user, bool single) const {
  // A missing parameter means true. One that is present is parsed as given, and its text is quoted
  // in the 400 reply when it is no boolean.
  std::string value = c.Req.has_param("uextend") ? c.Req.get_param_value("uextend") : "true";
  auto uextend = backend::ParseBool(value);
  if (!uextend)
    return response::ResErr(c.Req, c.Res, 400, "parsing \"" + value + "\": invalid syntax");
  // No queue, host or user is named like an option; such a name must not reach a command line.
  bool optionLike = backend::OptionLike(host) || backend::OptionLike(user);
  for (const auto &n : names) optionLike = optionLike || backend::OptionLike(n);
  // The answer is the same as for a queue that does not exist.
  if (optionLike) return response::ResErr(c.Req, c.Res, 404, kNotFound);
  std::vector<QueueInfo> queues;
  if (backend::OwnMode()) {
    seam::QueueQuery q{names, host, user, true, true, *uextend};
    auto got = binding_->Call(&seam::Calls::VNQueueInfo, q);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
    queues = std::move(*got);
  } else {
    auto got = LsfQueueInfo(names, host, user, *uextend);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
    queues = std::move(*got);
  }
  // This holds for the list as well: a host or user filter that matches no queue is answered with
  // 404, not with a total of 0. It also guarantees that front() below has an element.
  if (queues.empty()) return response::ResErr(c.Req, c.Res, 404, kNotFound);
  json::Json data = json::Json::object();
  if (single) {
    data["queue"] = convertQueueInfo(queues.front());
  } else {
    json::Json list = json::Json::array();
    for (const auto &q : queues) list.push_back(convertQueueInfo(q));
    data["queues"] = std::move(list);
    data["total"] = queues.size();
  }
  response::ResOK(c.Res, std::move(data));
}

void Handler::GetQueues(handler::Context &c) const {
  // A missing host or user arrives as an empty text, which means no filter.
  query(c, {}, c.Req.get_param_value("host"), c.Req.get_param_value("user"), false);
}

void Handler::GetQueueInfo(handler::Context &c) const {
  query(c, {c.Param("queue_name")}, "", "", true);
}

void Handler::write(handler::Context &c, bool create) const {
  // The whole request is one piece of work on the binding: the answer shows the queue as this
  // request left it.
  binding_->Locked([&](seam::Calls &b) {
    vornclient::QueueConf q;
    // These two are read as 64-bit values and copied into the record after narrowing.
    std::int64_t maxSlots = 0, userMaxSlots = 0;
    auto bound = json::Binder()
                     .Text("name", q.Name, true)
                     .Text("description", q.Description)
                     .Int("priority", q.Priority, true)
                     .Int("maxSlots", maxSlots)
                     .Text("fairshare", q.Fairshare)
                     .Text("hosts", q.Hosts)
                     .Text("users", q.Users)
                     .Text("resReq", q.Resreq)
                     .Int("userMaxSlots", userMaxSlots)
                     .Text("rerunOnHostFail", q.Rerunonhostfail)
                     .Text("rerunOnExitCode", q.Rerunonexitcode)
                     .Text("slotReserveTime", q.Slotreservetime)
                     .Text("jobStarter", q.Job_starter)
                     .Text("jobIdle", q.Job_idle)
                     .Text("exclusive", q.Exclusive)
                     .Text("preemption", q.Preemption)
                     .Text("runLimit", q.Runlimit)
                     .Text("preExec", q.Pre_exec)
                     .Text("postExec", q.Post_exec)
                     .Text("stopAction", q.Stop_action)
                     .Text("resumeAction", q.Resume_action)
                     .Text("killAction", q.Kill_action)
                     .Bind(c.Req.body);
    // The body is checked before the administrator test, so a malformed one gets 400 whoever sent
    // it. The return leaves only the lambda, which ends the work under the lock.
    if (!bound) return response::ResErr(c.Req, c.Res, 400, bound.error());
    // The request's integers are 32-bit.
    q.Priority = static_cast<int32_t>(q.Priority);
    // Narrowing keeps the low 32 bits: 4294967304 becomes 8.
    q.Maxslots = static_cast<int32_t>(maxSlots);
    q.Usermaxslots = static_cast<int32_t>(userMaxSlots);
    auto admin = b.VNIsAdmin(c.User);
    if (!admin) return response::ResErr(c.Req, c.Res, 500, admin.error().text);
    if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
    // Attrib stays unset, so that a change keeps the queue's attribute word.
    auto st = create ? b.VNQueueAdd(q) : b.VNQueueUpdate(q);
    // A change that the scheduler turns down counts as the request's error, 400, whereas a failed
    // administrator test above gives 500.
    if (!st) return response::ResErr(c.Req, c.Res, 400, st.error().text);
    // Read back by name under the same lock, so the answer holds the scheduler's values and not an
    // echo of the request.
    auto back = b.VNQueueInfo({{q.Name}, "", "", true, false, false});
    if (!back) return response::ResErr(c.Req, c.Res, 500, back.error().text);
    if (back->empty()) return response::ResErr(c.Req, c.Res, 404, kNotFound);
    json::Json data = json::Json::object();
    data["queue"] = convertQueueInfo(back->front());
    response::ResOK(c.Res, std::move(data));
  });
}

void Handler::CreateQueue(handler::Context &c) const {
  write(c, true);
}
void Handler::ModifyQueue(handler::Context &c) const {
  write(c, false);
}

void Handler::DeleteQueue(handler::Context &c) const {
  binding_->Locked([&](seam::Calls &b) {
    std::string name = c.Param("queue_name");
    // Refused before the scheduler is asked anything, so that no deletion is attempted without a
    // name.
    if (name.empty()) return response::ResErr(c.Req, c.Res, 400, "queue_name is required");
    auto admin = b.VNIsAdmin(c.User);
    if (!admin) return response::ResErr(c.Req, c.Res, 500, admin.error().text);
    if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
    // Unlike in write, a failure of the call itself is answered with 500. Success carries an empty
    // object, as there is no queue left to show.
    if (auto st = b.VNQueueDel(name); !st)
      return response::ResErr(c.Req, c.Res, 500, st.error().text);
    response::ResOK(c.Res, json::Json::object());
  });
}

std::shared_ptr<Handler> NewQueueHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // The handler is captured by value, so the returned function shares ownership and keeps it alive
  // until the routes are registered.
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/queues", Bind(h, &Handler::GetQueues));
    r.API("GET", "/queue/:queue_name", Bind(h, &Handler::GetQueueInfo));
    r.API("POST", "/queue/create", Bind(h, &Handler::CreateQueue));
    r.API("POST", "/queue/modify", Bind(h, &Handler::ModifyQueue));
    r.API("POST", "/queue/delete/:queue_name", Bind(h, &Handler::DeleteQueue));
    return {};
  };
}

} // namespace zel::queue
