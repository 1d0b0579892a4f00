// User group reads in both modes, and the writes of an administrator.
#include "handler/ugroup/ugroup.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <cctype>
#include <optional>
#include <regex>

namespace zel::ugroup {
namespace {

using vornclient::UGInfo;
using vornclient::UGSpec;
using vornclient::UGStats;

constexpr const char *kBadParameter = "bad parameter";
// Sent with a 500 when the read itself worked but left no group to show.
constexpr const char *kNoInfo = "failed to get user group information";

// An empty text leaves its key out altogether, so a reply never carries an empty string written
// through here.
void putText(json::Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}
// Zero leaves the key out, so a limit of 0 and one never set look alike to the client. Negative
// values are kept: a max_slots of -1 is written as -1.
void putInt(json::Json &o, const char *key, int64_t v) {
  if (v != 0) o[key] = v;
}

// The keys go in the order written here, and the tests compare the dumped text, so moving a line
// changes the reply they expect.
json::Json specJson(const UGSpec &s) {
  json::Json o = json::Json::object();
  putText(o, "group", s.Group);
  if (!s.Members.empty()) o["members"] = s.Members;
  putText(o, "admin", s.Admin);
  putText(o, "user_shares", s.UserShares);
  putInt(o, "max_slots", s.MaxSlots);
  putInt(o, "user_job_limit", s.UserJobLimit);
  putInt(o, "max_jobs", s.MaxJobs);
  putInt(o, "max_gpus", s.MaxGpus);
  return o;
}

// The objects ugSpec, uStats and gStats are written even when the record has no such part, as {},
// so a client can index into them without testing for the key. The texts at the top level are left
// out when empty, which is how a group's entry differs from a job owner's: only the latter has
// "user".
json::Json entryJson(const UGInfo &r) {
  json::Json o = json::Json::object();
  putText(o, "user", r.User);
  putText(o, "group", r.Group);
  putText(o, "cluster", r.Cluster);
  putText(o, "queue", r.Queue);
  o["ugSpec"] = r.Spec ? specJson(*r.Spec) : json::Json::object();
  json::Json u = json::Json::object();
  if (const auto &s = r.UserStats) {
    putInt(u, "numRun", s->NumRUN);
    putInt(u, "numPend", s->NumPEND);
    putInt(u, "numSusp", s->NumSUSP);
    putInt(u, "jobRun", s->JobRUN);
    putInt(u, "jobPend", s->JobPEND);
    putInt(u, "jobSusp", s->JobSUSP);
  }
  o["uStats"] = std::move(u);
  json::Json g = json::Json::object();
  if (const auto &s = r.GroupStats) {
    putInt(g, "numJobs", s->NumAll);
    putInt(g, "numStartJobs", s->NumStartJobs);
    putInt(g, "numPend", s->NumPend);
    putInt(g, "numRun", s->NumRun);
    putInt(g, "numSSusp", s->NumSSusp);
    putInt(g, "numUSusp", s->NumUSusp);
    putInt(g, "numReserve", s->NumReserve);
  }
  o["gStats"] = std::move(g);
  return o;
}

// Chooses the source by the mode: the binding in own mode, the LSF commands otherwise. Both give
// the same record type, so the handlers need not know which one answered. An empty list of names
// asks for all groups. A failure is logged once here, and callers only turn it into a reply.
Expected<std::vector<UGInfo>> readGroups(seam::Binding &binding,
                                         const std::vector<std::string> &names) {
  Expected<std::vector<UGInfo>> got;
  if (backend::OwnMode()) {
    auto own = binding.Call(&seam::Calls::VNUGInfo, names);
    // The binding has its own error type, so only its text is carried over into the Expected of
    // this code.
    if (own)
      got = std::move(*own);
    else
      got = Fail(own.error().text);
  } else {
    got = LsfUGroupInfo(names);
  }
  if (!got) logger::GetDefault()->Error("Failed to get user group information: {}", got.error());
  return got;
}

// The group as a write left it, none when nothing names it; the caller holds the lock.
Expected<std::optional<json::Json>> getVornUserGroup(seam::Calls &b, const std::string &group) {
  // Called on the Calls handed in and not through the binding, because this runs inside the hold
  // that made the change.
  auto got = b.VNUGInfo({group});
  if (!got) {
    logger::GetDefault()->Error("Failed to get user group information: {}", got.error().text);
    return Fail(got.error().text);
  }
  // The conversion drops records without a group name, so even a reply with records can come out
  // empty here.
  json::Json entries = convertVNUGInfo2UserGroupInfoResponse(*got);
  if (entries.empty()) return std::nullopt;
  // Only the first entry is answered. Other records that name the same group, such as those of its
  // job owners, are dropped.
  return std::move(entries.front());
}

// Gives the single read and the read-back of a write the same reply shape.
json::Json oneGroup(json::Json entry) {
  json::Json data = json::Json::object();
  data["user_group"] = std::move(entry);
  return data;
}

// compare cuts the range at the end of s, so a text shorter than the prefix simply compares
// unequal and needs no length test.
bool startsWith(const std::string &s, std::string_view p) {
  return s.compare(0, p.size(), p) == 0;
}

} // namespace

// Leading space and one sign are skipped, then digits are read up to the first other character:
// "-3x" gives -3, " 5" gives 5, and "x1" gives 0. A caller can't tell a real 0 from a text without
// a number.
int64_t atoi(const std::string &text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  // The increment steps over either sign, while the comparison records only a minus.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t v = 0;
  size_t digits = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
    // Tested before the multiplication, because signed overflow is undefined. At the largest v
    // that passes, v * 10 + 9 still fits into 64 bits.
    if (v > (INT64_MAX - 9) / 10) return 0; // out of range reads as no number
    v = v * 10 + (text[at] - '0');
  }
  if (digits == 0) return 0;
  return negative ? -v : v;
}

// The order of the records is kept. A job owner's record stays as long as it names a group; one
// without a group is left out, and so is not counted in the total of the listing.
json::Json convertVNUGInfo2UserGroupInfoResponse(const std::vector<UGInfo> &records) {
  json::Json out = json::Json::array();
  for (const auto &r : records)
    if (!r.Group.empty()) out.push_back(entryJson(r));
  return out;
}

// Cuts the output into one section per group and reads each section line by line. The separator
// takes the header with it, so only the first section still begins with "GROUP_NAME:", while a
// later one begins with the name itself, as in "  ug2". Lines with an unknown prefix are ignored.
std::vector<UGInfo> parseBugroup(const std::string &output) {
  // Matches one share, a name and a whole number in brackets: "[u1, 10] [u2,5]" becomes "u1:10
  // u2:5".
  static const std::regex share(R"(\[([^,]+),\s*(\d+)\])");
  std::vector<UGInfo> groups;
  for (const auto &section : backend::Split(output, "\nGROUP_NAME:")) {
    // Output of blank lines alone gives no group at all, which the listing answers with an error.
    if (backend::Trim(section).empty()) continue;
    auto lines = backend::Split(section, "\n");
    std::string first = lines[0];
    if (startsWith(backend::Trim(first), "GROUP_NAME:"))
      first = backend::Trim(first).substr(std::string_view("GROUP_NAME:").size());
    UGInfo g;
    g.Group = backend::Trim(first);
    // Set for every group, because the lines below and LsfUGroupInfo dereference Spec without
    // testing it.
    g.Spec = UGSpec{};
    g.Spec->Group = g.Group;
    g.GroupStats = UGStats{};
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string &line = lines[i];
      auto rest = [&](std::string_view prefix) {
        return backend::Trim(line.substr(prefix.size()));
      };
      // The prefixes are looked for in the untrimmed line, so they count only in its first column.
      if (startsWith(line, "USERS:")) {
        if (std::string r = rest("USERS:"); !r.empty()) g.Spec->Members = backend::Split(r, " ");
      } else if (startsWith(line, "GROUP_ADMIN:")) {
        // A lone "-" stands for no administrator and leaves the field empty, which keeps "admin"
        // out of the reply.
        if (std::string r = rest("GROUP_ADMIN:"); r != "-") g.Spec->Admin = r;
      } else if (startsWith(line, "SHARES:")) {
        std::string r = rest("SHARES:");
        std::string shares;
        for (std::sregex_iterator m(r.begin(), r.end(), share), end; m != end; ++m) {
          if (!shares.empty()) shares += ' ';
          shares += (*m)[1].str() + ":" + (*m)[2].str();
        }
        g.Spec->UserShares = shares;
      } else if (startsWith(line, "PRIO:")) {
        // A first value for the slot limit; LsfUGroupInfo replaces it when busers reports a
        // positive maximum.
        if (std::string r = rest("PRIO:"); !r.empty()) g.Spec->MaxSlots = atoi(r);
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// The name is taken from the first 20 characters and the rest is split into fields: 1 is MAX, 2
// NJOBS, 3 PEND, 4 RUN, 5 SSUSP, 6 USUSP and 7 RSV. Rows that don't fit are skipped without an
// error.
BusersTables parseBusersOutput(const std::string &output) {
  BusersTables t;
  for (const auto &raw : backend::Split(output, "\n")) {
    std::string line = backend::Trim(raw);
    // The length test must come before the cut below, since substr throws when it starts past the
    // end.
    if (line.empty() || startsWith(line, "USER/GROUP") || line.size() < 20) continue;
    std::string name = backend::Trim(std::string_view(line).substr(0, 20));
    if (name.empty() || name.find('/') != std::string::npos) continue;
    auto f = backend::Fields(std::string_view(line).substr(20));
    // Guards the indexes up to 7 used by num.
    if (f.size() < 8) continue;
    // Stricter than atoi alone: the whole field must be digits after an optional sign. So "-"
    // reads as 0, and "12x" as 0 where atoi would give 12.
    auto num = [&](size_t i) {
      const std::string &v = f[i];
      size_t at = v[0] == '-' || v[0] == '+' ? 1 : 0;
      bool digits = at < v.size();
      for (size_t k = at; k < v.size() && digits; ++k)
        digits = std::isdigit(static_cast<unsigned char>(v[k])) != 0;
      return digits ? atoi(v) : 0;
    };
    UGStats s;
    // Both counters come from the NJOBS column, so they are equal in LSF mode.
    s.NumAll = s.NumStartJobs = num(2);
    s.NumPend = num(3);
    s.NumRun = num(4);
    s.NumSSusp = num(5);
    s.NumUSusp = num(6);
    s.NumReserve = num(7);
    // Assignment by key lets a later row of the same name replace the earlier one. A maximum shown
    // as "-" is stored as 0.
    t.maxima[name] = num(1);
    t.counters[name] = s;
  }
  return t;
}

// Joins two commands: bugroup gives the groups and must succeed, busers adds counters and maxima
// and may fail.
Expected<std::vector<UGInfo>> LsfUGroupInfo(const std::vector<std::string> &names) {
  std::vector<std::string> args = {"-l", "-w", "-r"};
  for (const auto &n : names) {
    // The names become arguments of bugroup, where one such as "-w" would be taken as an option.
    if (backend::OptionLike(n)) return Fail("bad user group name \"" + n + "\"");
    args.push_back(n);
  }
  backend::Run run = backend::RunCommand("bugroup", args, false);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", "bugroup", run.output);
    return Fail(run.error);
  }
  auto groups = parseBugroup(run.output);
  // Run for all even when a single group was asked for; the join below picks the rows it needs.
  backend::Run users = backend::RunCommand("busers", {"all"}, false);
  if (!users.Ok()) {
    logger::GetDefault()->Error("exec cmd={} error={}", "busers all", users.error);
    // The groups are still worth answering: they keep the limit from PRIO and zero counters, which
    // show as an empty gStats.
    return groups;
  }
  auto tables = parseBusersOutput(users.output);
  // Joined by name from the side of the groups, so a busers row that matches no group is left
  // unused.
  for (auto &g : groups) {
    if (auto c = tables.counters.find(g.Group); c != tables.counters.end())
      g.GroupStats = c->second;
    // With PRIO 6 and MAX 20 the limit becomes 20. A MAX of "-" was stored as 0, fails the test
    // and leaves the 6.
    if (auto m = tables.maxima.find(g.Group); m != tables.maxima.end() && m->second > 0)
      g.Spec->MaxSlots = m->second;
  }
  return groups;
}

// No record at all is an error, but records that all lack a group name give a 200 with an empty
// list and a total of 0.
void Handler::GetUserGroups(handler::Context &c) const {
  auto got = readGroups(*binding_, {});
  if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
  if (got->empty()) return response::ResErr(c.Req, c.Res, 500, kNoInfo);
  json::Json entries = convertVNUGInfo2UserGroupInfoResponse(*got);
  // Counted before the move below, after which entries no longer holds the list.
  const size_t total = entries.size();
  json::Json data = json::Json::object();
  data["user_groups"] = std::move(entries);
  data["total"] = total;
  response::ResOK(c.Res, std::move(data));
}

// An unknown group is not a 404: either the source reports an error or no entry is left, and both
// are answered with a 500.
void Handler::GetUserGroupInfo(handler::Context &c) const {
  std::string name = c.Param("ug_name");
  if (name.empty() || backend::OptionLike(name))
    return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  auto got = readGroups(*binding_, {name});
  if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
  json::Json entries = convertVNUGInfo2UserGroupInfoResponse(*got);
  if (entries.empty()) return response::ResErr(c.Req, c.Res, 500, kNoInfo);
  response::ResOK(c.Res, oneGroup(std::move(entries.front())));
}

// An error means that the test could not be made, false that the caller is no administrator. The
// callers keep the two apart as 503 and 403.
Expected<bool> Handler::isAdmin(const handler::Context &c) const {
  auto got = binding_->Call(&seam::Calls::VNIsAdmin, std::string_view(c.User));
  if (!got) return Fail(got.error().text);
  return *got;
}

// The administrator test is a call of its own, made before the lock is taken for the change. A 500
// does not prove that nothing changed: the read-back may have failed after the change went
// through, and nothing is rolled back.
void Handler::write(handler::Context &c, const std::string &group, const Change &change) const {
  auto admin = isAdmin(c);
  if (!admin) return response::ResErr(c.Req, c.Res, 503, admin.error());
  if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
  auto done = binding_->Locked([&](seam::Calls &b) -> Expected<std::optional<json::Json>> {
    // A refused change ends the hold here, without a read-back.
    if (auto st = change(b); !st) return Fail(st.error().text);
    return getVornUserGroup(b, group);
  });
  if (!done) return response::ResErr(c.Req, c.Res, 500, done.error());
  // Nothing to read back after a write that succeeded: an internal failure of the request.
  if (!*done) return backend::InternalFailure(c);
  // The first star opens the Expected, the second the optional; both were tested above.
  response::ResOK(c.Res, oneGroup(std::move(**done)));
}

// The body is parsed apart from the binding because the test for "members" needs the raw document:
// a missing key is a 400, while an empty list goes on to the binding, which decides.
void Handler::CreateUserGroup(handler::Context &c) const {
  UGSpec spec;
  // The last argument turns a malformed body into a discarded value instead of an exception.
  json::Json raw = json::Json::parse(c.Req.body, nullptr, false);
  auto bound = json::Binder()
                   .Text("group", spec.Group, true)
                   .Texts("members", spec.Members)
                   .Text("admin", spec.Admin)
                   .Text("user_shares", spec.UserShares)
                   .Int("max_slots", spec.MaxSlots)
                   .Int("user_job_limit", spec.UserJobLimit)
                   .Int("max_jobs", spec.MaxJobs)
                   .Int("max_gpus", spec.MaxGpus)
                   .BindJson(raw);
  if (!bound || !backend::HasKey(raw, "members"))
    return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  // Capturing spec by reference works because write runs the change before it returns.
  write(c, spec.Group, [&](seam::Calls &b) {
    auto st = b.VNUGCreate(&spec);
    if (!st) logger::GetDefault()->Error("Failed to create user group: {}", st.error().text);
    return st;
  });
}

// Does not go through write, as a deleted group leaves nothing to read back, so the administrator
// test is repeated here.
void Handler::DeleteUserGroup(handler::Context &c) const {
  std::string name = c.Param("ug_name");
  if (name.empty() || backend::OptionLike(name))
    return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  auto admin = isAdmin(c);
  if (!admin) return response::ResErr(c.Req, c.Res, 503, admin.error());
  if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
  auto st = binding_->Call(&seam::Calls::VNUGDelete, name);
  if (!st) {
    logger::GetDefault()->Error("Failed to delete user group: {}", st.error().text);
    return response::ResErr(c.Req, c.Res, 500, st.error().text);
  }
  response::ResOK(c.Res, json::Json::object());
}

// Passes an empty member list on, like the creation; only a missing key is refused here.
void Handler::AddMember(handler::Context &c) const {
  std::string group;
  std::vector<std::string> members;
  json::Json raw = json::Json::parse(c.Req.body, nullptr, false);
  auto bound = json::Binder().Text("group", group, true).Texts("members", members).BindJson(raw);
  if (!bound || !backend::HasKey(raw, "members"))
    return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  write(c, group, [&](seam::Calls &b) { return b.VNUGAddMembers(group, members); });
}

void Handler::DelMember(handler::Context &c) const {
  std::string group;
  std::vector<std::string> members;
  json::Json raw = json::Json::parse(c.Req.body, nullptr, false);
  auto bound = json::Binder().Text("group", group, true).Texts("members", members).BindJson(raw);
  if (!bound || !backend::HasKey(raw, "members"))
    return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  write(c, group, [&](seam::Calls &b) { return b.VNUGDelMembers(group, members); });
}

// A required number counts as missing when it is 0, so a group_limit of 0 gets a 400. Negative
// values go to the binding unchanged.
void Handler::UpdateGroupLimit(handler::Context &c) const {
  std::string group;
  int64_t limit = 0;
  auto bound =
      json::Binder().Text("group", group, true).Int("group_limit", limit, true).Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  // The job and GPU limits stay as they are.
  write(c, group, [&](seam::Calls &b) { return b.VNUGGroupLimit(group, limit, -2, -2); });
}

void Handler::UpdateUserLimit(handler::Context &c) const {
  std::string group;
  int64_t limit = 0;
  auto bound =
      json::Binder().Text("group", group, true).Int("user_limit", limit, true).Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  write(c, group, [&](seam::Calls &b) { return b.VNUGUserLimit(group, limit); });
}

// The administrator is a required text, so an empty one is refused and this endpoint can't clear
// the field.
void Handler::UpdateAdmin(handler::Context &c) const {
  std::string group, admin;
  auto bound =
      json::Binder().Text("group", group, true).Text("admin", admin, true).Bind(c.Req.body);
  if (!bound) return response::ResErr(c.Req, c.Res, 400, kBadParameter);
  write(c, group, [&](seam::Calls &b) { return b.VNUGAdmin(group, admin); });
}

std::shared_ptr<Handler> NewUserGroupHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // The lambda holds its own share of the handler, which therefore outlives the caller's pointer.
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/ugroups", Bind(h, &Handler::GetUserGroups));
    r.API("POST", "/ugroup/create", Bind(h, &Handler::CreateUserGroup));
    r.API("POST", "/ugroup/addmember", Bind(h, &Handler::AddMember));
    r.API("POST", "/ugroup/delmember", Bind(h, &Handler::DelMember));
    r.API("POST", "/ugroup/grouplimit", Bind(h, &Handler::UpdateGroupLimit));
    r.API("POST", "/ugroup/userlimit", Bind(h, &Handler::UpdateUserLimit));
    r.API("POST", "/ugroup/admin", Bind(h, &Handler::UpdateAdmin));
    r.API("POST", "/ugroup/delete/:ug_name", Bind(h, &Handler::DeleteUserGroup));
    r.API("GET", "/ugroup/:ug_name", Bind(h, &Handler::GetUserGroupInfo));
    return {};
  };
}

} // namespace zel::ugroup
