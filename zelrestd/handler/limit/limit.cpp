// The limit list in both modes, and the blimits reader.
#include "handler/limit/limit.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <charconv>

namespace zel::limit {
namespace {

using vornclient::LimitInfo;

void putText(json::Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}
void putNumber(json::Json &o, const char *key, float v) {
  if (v != 0) o[key] = static_cast<double>(v);
}

json::Json limitJson(const LimitInfo &l) {
  json::Json o = json::Json::object();
  putText(o, "name", l.Name);
  json::Json consumers = json::Json::array();
  for (const auto &c : l.Consumers) {
    json::Json e = json::Json::object();
    putText(e, "consumer", c.Consumer);
    putText(e, "definition", c.Definition);
    putText(e, "expansion", c.Expansion);
    consumers.push_back(std::move(e));
  }
  if (!consumers.empty()) o["consumers"] = std::move(consumers);
  json::Json resLimits = json::Json::array();
  for (const auto &r : l.ResLimits) {
    json::Json e = json::Json::object();
    putText(e, "res", r.Res);
    putText(e, "resName", r.ResName);
    putNumber(e, "limit", r.Limit);
    putText(e, "windows", r.Windows);
    resLimits.push_back(std::move(e));
  }
  if (!resLimits.empty()) o["resLimits"] = std::move(resLimits);
  json::Json usages = json::Json::array();
  for (const auto &u : l.Usages) {
    json::Json e = json::Json::object();
    putText(e, "project", u.Project);
    putText(e, "user", u.User);
    putText(e, "queue", u.Queue);
    putText(e, "host", u.Host);
    putText(e, "app", u.App);
    putNumber(e, "slots", u.Slots);
    putNumber(e, "maxSlots", u.MaxSlots);
    putNumber(e, "jobs", u.Jobs);
    putNumber(e, "maxJobs", u.MaxJobs);
    json::Json resources = json::Json::array();
    for (const auto &r : u.ResourceUsages) {
      json::Json x = json::Json::object();
      putText(x, "resName", r.ResName);
      putNumber(x, "resValue", r.ResValue);
      putNumber(x, "resLimitValue", r.ResLimitValue);
      resources.push_back(std::move(x));
    }
    if (!resources.empty()) e["resourceUsages"] = std::move(resources);
    usages.push_back(std::move(e));
  }
  if (!usages.empty()) o["usages"] = std::move(usages);
  return o;
}

enum class Section { None, Internal, External };

bool startsWith(const std::string &s, std::string_view p) {
  return s.compare(0, p.size(), p) == 0;
}

// Field n (from 1) when the row has it and it is not "-".
const std::string *column(const std::vector<std::string> &f, size_t n) {
  if (f.size() < n || f[n - 1] == "-") return nullptr;
  return &f[n - 1];
}

} // namespace

Expected<float> parseResourceValue(const std::string &value) {
  if (value.empty() || value == "-") return 0.0f;
  std::string v = value;
  if (v.find('G') != std::string::npos && v.back() == 'G') v.pop_back();
  float out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty())
    return Fail("invalid number \"" + value + "\"");
  return out;
}

Expected<std::pair<float, float>> parseCurrentMax(const std::string &value) {
  if (value.empty() || value == "-") return std::pair{0.0f, 0.0f};
  auto parts = backend::Split(value, "/");
  if (parts.size() != 2) return Fail("invalid current/max format");
  auto current = parseResourceValue(parts[0]);
  if (!current) return Fail(current.error());
  auto max = parseResourceValue(parts[1]);
  if (!max) return Fail(max.error());
  return std::pair{*current, *max};
}

std::vector<LimitInfo> parseBlimits(const std::string &output) {
  static const char *const kConsumers[] = {"USERS", "QUEUES", "HOSTS", "PROJECTS", "APPS"};
  static const char *const kAmounts[] = {"MEM", "TMP", "SWP"};
  std::vector<LimitInfo> limits;
  Section section = Section::None;
  for (const auto &raw : backend::Split(output, "\n")) {
    std::string line = backend::Trim(raw);
    if (line.empty()) continue;
    if (startsWith(line, "INTERNAL RESOURCE LIMITS:")) {
      section = Section::Internal;
      continue;
    }
    if (startsWith(line, "EXTERNAL RESOURCE LIMITS:")) {
      section = Section::External;
      continue;
    }
    if (startsWith(line, "NAME") || startsWith(line, "----")) continue;
    auto f = backend::Fields(line);
    if (f.size() < 2) continue;
    LimitInfo limit;
    limit.Name = f[0];
    for (size_t i = 0; i < 5; ++i)
      if (const std::string *v = column(f, i + 2))
        limit.Consumers.push_back({kConsumers[i], *v, ""});
    vornclient::ResLimitUsage usage;
    auto read = [&](size_t n) -> std::optional<std::pair<float, float>> {
      const std::string *v = column(f, n);
      if (!v) return std::nullopt;
      auto got = parseCurrentMax(*v);
      if (!got) return std::nullopt;
      return *got;
    };
    if (section == Section::Internal) {
      if (auto v = read(7)) {
        limit.ResLimits.push_back({"SLOTS", "", v->second, ""});
        usage.Slots = v->first;
        usage.MaxSlots = v->second;
      }
      for (size_t i = 0; i < 3; ++i)
        if (auto v = read(8 + i)) {
          limit.ResLimits.push_back({kAmounts[i], kAmounts[i], v->second, ""});
          usage.ResourceUsages.push_back({kAmounts[i], v->first, v->second});
        }
      if (auto v = read(11)) {
        limit.ResLimits.push_back({"JOBS", "", v->second, ""});
        usage.Jobs = v->first;
        usage.MaxJobs = v->second;
      }
    } else if (section == Section::External) {
      if (auto v = read(7)) {
        limit.ResLimits.push_back({"RESOURCE", "LIC_A", v->second, ""});
        usage.ResourceUsages.push_back({"LIC_A", v->first, v->second});
      }
    }
    if (!usage.ResourceUsages.empty() || usage.Slots > 0 || usage.Jobs > 0)
      limit.Usages.push_back(std::move(usage));
    limits.push_back(std::move(limit));
  }
  return limits;
}

Expected<std::vector<LimitInfo>> LsfLimitInfo() {
  backend::Run run = backend::RunCommand("blimits", {"-l"}, true);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", "blimits -l", run.output);
    return Fail(run.error);
  }
  return parseBlimits(run.output);
}

json::Json LimitListJson(const std::vector<LimitInfo> &limits) {
  json::Json list = json::Json::array();
  for (const auto &l : limits) list.push_back(limitJson(l));
  json::Json o = json::Json::object();
  o["limits"] = list.empty() ? json::Json(nullptr) : std::move(list);
  o["total"] = limits.size();
  return o;
}

void Handler::GetLimits(handler::Context &c) const {
  Expected<std::vector<LimitInfo>> limits;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::VNLimitInfo);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
    limits = std::move(*got);
  } else {
    limits = LsfLimitInfo();
    if (!limits) return response::ResErr(c.Req, c.Res, 500, limits.error());
  }
  response::ResOK(c.Res, LimitListJson(*limits));
}

std::shared_ptr<Handler> NewLimitHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    r.API("GET", "/limits", handler::Bind(h, &Handler::GetLimits));
    return {};
  };
}

} // namespace zel::limit
