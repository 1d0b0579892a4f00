// Host group reads in both modes, and the writes of an administrator.
#include "handler/hgroup/hgroup.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <optional>

namespace zel::hgroup {
namespace {

using vornclient::HGInfo;

// The group as a write left it, none when the binding found none; the caller holds the lock
// through the write and this read.
Expected<std::optional<HGInfo>> getVornHostGroup(seam::Calls &b, const std::string &group) {
  // Turns host group requests into calls on the binding or runs of bmgroup, and the results into
  // JSON. Reads pass through readGroups, which picks the source by mode. Create, add and remove
  // share Handler::write, which checks the body, then the caller, then writes and reads back
  // inside one Locked call; delete makes its own two calls and returns no group. Bad input answers
  // 400, a caller who is no administrator 403, and a failing binding or command 503.
  auto got = b.VNHGInfo({group});
  if (!got) {
    logger::GetDefault()->Error("Failed to get host group information: {}", got.error().text);
    return Fail(got.error().text);
  }
  // No group is not an error here: the empty optional lets write tell it apart from a failed read.
  if (got->empty()) return std::nullopt;
  return std::move(got->front());
}

Expected<std::vector<HGInfo>> readGroups(seam::Binding &binding,
                                         const std::vector<std::string> &names) {
  if (!backend::OwnMode()) return LsfHGroupInfo(names);
  auto got = binding.Call(&seam::Calls::VNHGInfo, names);
  if (!got) return Fail(got.error().text);
  return std::move(*got);
}

} // namespace

Expected<std::vector<HGInfo>> parseBmgroup(const std::string &output) {
  auto lines = backend::Split(output, "\n");
  if (lines.size() < 2) return Fail("invalid bmgroup output format");
  std::vector<HGInfo> groups;
  // The first line is the header. A line "hg_linux hosta hostb" gives a group with two members,
  // while "hg_empty" or a blank line has fewer than two fields and is dropped.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto f = backend::Fields(lines[i]);
    if (f.size() < 2) continue;
    groups.push_back({f[0], std::vector<std::string>(f.begin() + 1, f.end())});
  }
  if (groups.empty()) return Fail("no host groups found");
  return groups;
}

Expected<std::vector<HGInfo>> LsfHGroupInfo(const std::vector<std::string> &names) {
  std::vector<std::string> args = {"-w", "-r"};
  for (const auto &n : names) {
    // The names follow the options on the command line, where one like -x would be taken for an
    // option. All names pass this check before the command starts.
    if (backend::OptionLike(n)) return Fail("bad host group name \"" + n + "\"");
    args.push_back(n);
  }
  backend::Run run = backend::RunCommand("bmgroup", args, true);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", "bmgroup -w -r", run.output);
    return Fail(run.error);
  }
  return parseBmgroup(run.output);
}

json::Json HostGroupJson(const HGInfo &g) {
  json::Json o = json::Json::object();
  o["group"] = g.Group;
  o["members"] = g.Members;
  return o;
}

void Handler::GetHostGroups(handler::Context &c) const {
  auto groups = readGroups(*binding_, {});
  if (!groups) return response::ResErr(c.Req, c.Res, 503, groups.error());
  // parseBmgroup already turns an empty result into an error, so only the binding's empty answer
  // gets this 500.
  if (groups->empty()) return response::ResErr(c.Req, c.Res, 500, "failed to get host groups");
  json::Json list = json::Json::array();
  for (const auto &g : *groups) list.push_back(HostGroupJson(g));
  json::Json data = json::Json::object();
  data["host_groups"] = std::move(list);
  data["total"] = groups->size();
  response::ResOK(c.Res, std::move(data));
}

void Handler::GetHostGroupInfo(handler::Context &c) const {
  std::string name = c.Param("hg_name");
  if (name.empty() || backend::OptionLike(name))
    return response::ResErr(c.Req, c.Res, 400, "bad host group");
  auto groups = readGroups(*binding_, {name});
  if (!groups) return response::ResErr(c.Req, c.Res, 503, groups.error());
  if (groups->empty()) return response::ResErr(c.Req, c.Res, 500, "failed to get host group");
  json::Json data = json::Json::object();
  data["host_group"] = HostGroupJson(groups->front());
  response::ResOK(c.Res, std::move(data));
}

Expected<bool> Handler::isAdmin(const handler::Context &c) const {
  // This is a call of its own, so the lock is not held between the test and the write that
  // follows.
  auto got = binding_->Call(&seam::Calls::VNIsAdmin, std::string_view(c.User));
  if (!got) return Fail(got.error().text);
  return *got;
}

void Handler::write(handler::Context &c, Write what) const {
  HGInfo body;
  // With false as third argument, a malformed body gives a discarded value instead of an
  // exception, and the bind then refuses it with 400.
  json::Json raw = json::Json::parse(c.Req.body, nullptr, false);
  auto bound =
      json::Binder().Text("group", body.Group, true).Texts("members", body.Members).BindJson(raw);
  // The key must be present, but its list may be empty: {"group":"hg2"} answers 400, while
  // "members":[] goes on to the binding, which decides. The body is checked before the
  // administrator test, so a bad one never reaches the binding.
  if (!bound || !backend::HasKey(raw, "members"))
    return response::ResErr(c.Req, c.Res, 400, "bad parameters");
  auto admin = isAdmin(c);
  if (!admin) return response::ResErr(c.Req, c.Res, 503, admin.error());
  if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
  // Two layers come back: a failed write or read is an error, and a write whose group cannot be
  // found afterwards is an empty optional. The lambda uses the b it is handed, so both calls fall
  // under this one hold.
  auto done = binding_->Locked([&](seam::Calls &b) -> Expected<std::optional<HGInfo>> {
    vornclient::Status st = what == Write::Create ? b.VNHGCreate(&body)
                            : what == Write::Add  ? b.VNHGAddMembers(body.Group, body.Members)
                                                  : b.VNHGDelMembers(body.Group, body.Members);
    if (!st) return Fail(st.error().text);
    return getVornHostGroup(b, body.Group);
  });
  if (!done) return response::ResErr(c.Req, c.Res, 503, done.error());
  // Nothing to read back after a write that succeeded: an internal failure of the request.
  if (!*done) return backend::InternalFailure(c);
  json::Json data = json::Json::object();
  data["host_group"] = HostGroupJson(**done);
  response::ResOK(c.Res, std::move(data));
}

void Handler::CreateHostGroup(handler::Context &c) const {
  write(c, Write::Create);
}
void Handler::HgAddMember(handler::Context &c) const {
  write(c, Write::Add);
}
void Handler::HgDelMember(handler::Context &c) const {
  write(c, Write::Remove);
}

void Handler::DeleteHostGroup(handler::Context &c) const {
  std::string name = c.Param("hg_name");
  if (name.empty() || backend::OptionLike(name))
    return response::ResErr(c.Req, c.Res, 400, "bad host group");
  auto admin = isAdmin(c);
  if (!admin) return response::ResErr(c.Req, c.Res, 503, admin.error());
  if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
  // The name comes from the path and nothing is read back, so success is an empty object.
  auto st = binding_->Call(&seam::Calls::VNHGDelete, name);
  if (!st) return response::ResErr(c.Req, c.Res, 503, st.error().text);
  response::ResOK(c.Res, json::Json::object());
}

std::shared_ptr<Handler> NewHostGroupHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // The lambda holds a copy of the shared pointer, so the handler lives as long as the
  // registration does.
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/hgroups", Bind(h, &Handler::GetHostGroups));
    r.API("POST", "/hgroup/create", Bind(h, &Handler::CreateHostGroup));
    r.API("POST", "/hgroup/delete/:hg_name", Bind(h, &Handler::DeleteHostGroup));
    r.API("POST", "/hgroup/addmember", Bind(h, &Handler::HgAddMember));
    r.API("POST", "/hgroup/delmember", Bind(h, &Handler::HgDelMember));
    r.API("GET", "/hgroup/:hg_name", Bind(h, &Handler::GetHostGroupInfo));
    return {};
  };
}

} // namespace zel::hgroup
