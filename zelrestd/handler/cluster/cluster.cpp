// The cluster summary and the shared resources in both modes.
#include "handler/cluster/cluster.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <charconv>
#include <cstring>

namespace zel::cluster {
namespace {

using vornclient::ClusterInfo;
using vornclient::SharedResInfo;

// A scheduler command from the command directory, output and errors together.
Expected<std::string> runBin(const std::string &name, const std::vector<std::string> &args) {
  std::string program = backend::BinCommand(name);
  backend::Run run = backend::RunCommand(program, args, true);
  // The caller gets just the run's error, such as "exit status 3"; what the command printed goes
  // to the log.
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", program, run.output);
    return Fail(run.error);
  }
  // A member of a local is not moved by a plain return, so without std::move the output would be
  // copied.
  return std::move(run.output);
}

int32_t decimal(const std::string &text) {
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number that fits: "12" gives 12, while "x9", "12a" and an overflowing
  // value all give 0.
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

// Leaves the key out when the text is empty, so clients see a missing key and not "".
void putText(json::Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}

} // namespace

std::optional<ClusterInfo> parseLsclusters(const std::string &output) {
  auto lines = backend::Split(output, "\n");
  // The first line is the heading, so a usable output has at least two.
  if (lines.size() < 2) return std::nullopt;
  auto f = backend::Fields(lines[1]);
  // f[5] is read below, so six fields are the least a row may have.
  if (f.size() <= 5) return std::nullopt;
  ClusterInfo info;
  // The columns are name, status, master, admin, hosts and servers; status and hosts are not used.
  // "c1 ok master1 lsfadmin 12 9" gives c1, master1, lsfadmin and 9.
  info.ClusterName = f[0];
  info.MasterName = f[2];
  info.Admins = {f[3]};
  info.Nservers = decimal(f[5]);
  return info;
}

std::vector<SharedResInfo> parseSharedRes(const std::string &output) {
  std::vector<SharedResInfo> res;
  if (output.find("No resource defined") != std::string::npos) return res;
  auto lines = backend::Split(output, "\n");
  // Starts at 1 to pass over the heading.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto f = backend::Fields(lines[i]);
    // Blank and short lines are skipped without failing the rest; f[3] below needs four fields.
    if (f.size() <= 3) continue;
    // The cluster stays empty, so ClusterResJson leaves that key out.
    res.push_back({f[0], f[1], f[2], {f[3]}, ""});
  }
  return res;
}

std::pair<std::string, std::string> parseLsid(const std::string &output, bool lsf) {
  std::string first = backend::Split(output, "\n")[0];
  auto parts = backend::Split(first, ",");
  // The comma parts the banner from the date. Without one neither value can be told, and both come
  // back empty.
  if (parts.size() < 2) return {};
  const char *marker = lsf ? "IBM Spectrum LSF" : "TrevaneZEL";
  size_t at = parts[0].find(marker);
  if (at == std::string::npos) return {};
  std::string head =
      lsf ? backend::Trim(std::string_view(parts[0]).substr(at + std::strlen(marker))) : parts[0];
  return {backend::Split(head, " ").back(), backend::Trim(parts[1])};
}

Expected<std::optional<ClusterInfo>> LsfClusterInfo() {
  auto out = runBin("lsclusters", {});
  if (!out) return Fail(out.error());
  // Two kinds of failure stay apart: a failed run is an error, while output without a usable row
  // is a success holding no value.
  return parseLsclusters(*out);
}

Expected<std::vector<SharedResInfo>> LsfSharedRes() {
  auto out = runBin("bhosts", {"-s"});
  if (!out) return Fail(out.error());
  return parseSharedRes(*out);
}

Expected<std::pair<std::string, std::string>> LsfLsid() {
  auto out = runBin("lsid", {});
  if (!out) return Fail(out.error());
  return parseLsid(*out, true);
}

Expected<std::pair<std::string, std::string>> VnLsid() {
  auto out = runBin("lsid", {});
  if (!out) return Fail(out.error());
  return parseLsid(*out, false);
}

json::Json ClusterInfoJson(const ClusterInfo &info, const std::string &clusterType,
                           const std::string &version, const std::string &releaseDate) {
  json::Json o = json::Json::object();
  putText(o, "clusterName", info.ClusterName);
  putText(o, "clusterType", clusterType);
  putText(o, "masterName", info.MasterName);
  if (!info.Admins.empty()) o["admins"] = info.Admins;
  // A count of 0 is left out of the reply, like an empty text.
  if (int32_t n = static_cast<int32_t>(info.Nservers)) o["nServers"] = n;
  if (int32_t n = static_cast<int32_t>(info.NsharedFS)) o["nSharedFS"] = n;
  // As many entries as the count says, and no more than the record holds.
  json::Json fs = json::Json::array();
  for (int64_t i = 0; i < info.NsharedFS && i < static_cast<int64_t>(info.SharedFS.size()); ++i) {
    const auto &s = info.SharedFS[static_cast<size_t>(i)];
    json::Json e = json::Json::object();
    putText(e, "server", s.Server);
    putText(e, "mountPoint", s.MountPoint);
    // Sizes of 0 are left out too, so a missing freeGB stands for 0.
    if (s.TotalGB != 0) e["totalGB"] = s.TotalGB;
    if (s.FreeGB != 0) e["freeGB"] = s.FreeGB;
    fs.push_back(std::move(e));
  }
  if (!fs.empty()) o["sharedFS"] = std::move(fs);
  putText(o, "version", version);
  putText(o, "releaseDate", releaseDate);
  return o;
}

json::Json ClusterResJson(const std::vector<SharedResInfo> &res) {
  json::Json list = json::Json::array();
  for (const auto &r : res) {
    json::Json e = json::Json::object();
    putText(e, "name", r.Name);
    putText(e, "usable", r.Usable);
    putText(e, "reserved", r.Reserved);
    if (!r.Hosts.empty()) e["hosts"] = r.Hosts;
    putText(e, "cluster", r.Cluster);
    list.push_back(std::move(e));
  }
  json::Json o = json::Json::object();
  // An empty list is sent as null, not as []. The total is taken from res, so moving list away
  // here does not affect it.
  o["clusterRes"] = list.empty() ? json::Json(nullptr) : std::move(list);
  o["total"] = res.size();
  return o;
}

void Handler::GetClusterInfo(handler::Context &c) const {
  // Read once, so that the summary, the type and the version all come from the same mode.
  const bool own = backend::OwnMode();
  ClusterInfo info;
  if (own) {
    auto got = binding_->Call(&seam::Calls::VNClusterInfo);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
    info = std::move(*got);
  } else {
    auto got = LsfClusterInfo();
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
    // lsclusters ran well but printed no usable row; the check also guards the double dereference
    // below.
    if (!*got) return response::ResErr(c.Req, c.Res, 500, "no cluster found by lsclusters");
    info = std::move(**got);
  }
  // A failed lsid fails the whole reply, whereas a banner that parseLsid cannot read merely leaves
  // out the version and the date.
  auto version = own ? VnLsid() : LsfLsid();
  if (!version) return response::ResErr(c.Req, c.Res, 500, version.error());
  json::Json data = json::Json::object();
  data["cluster"] = ClusterInfoJson(info, own ? "zel" : "lsf", version->first, version->second);
  response::ResOK(c.Res, std::move(data));
}

void Handler::GetClusterRes(handler::Context &c) const {
  // A missing parameter counts as "false".
  std::string value = c.Req.has_param("shared") ? c.Req.get_param_value("shared") : "false";
  auto shared = backend::ParseBool(value);
  // Checked before the mode is looked at, so a bad value is a 400 in LSF mode as well, where the
  // flag is not passed on to bhosts.
  if (!shared)
    return response::ResErr(c.Req, c.Res, 400, "parsing \"" + value + "\": invalid syntax");
  std::vector<SharedResInfo> res;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::VNSharedRes, *shared);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
    res = std::move(*got);
  } else {
    auto got = LsfSharedRes();
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
    res = std::move(*got);
  }
  response::ResOK(c.Res, ClusterResJson(res));
}

std::shared_ptr<Handler> NewClusterHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  // Captures h by value, so the handler stays alive for as long as the registration does.
  return [h](handler::Registrar &r) -> Status {
    r.API("GET", "/cluster", handler::Bind(h, &Handler::GetClusterInfo));
    r.API("GET", "/cluster/res", handler::Bind(h, &Handler::GetClusterRes));
    return {};
  };
}

} // namespace zel::cluster
