// Parameter queries in both modes and parameter changes through the binding's files.
#include "handler/params/params.h"

#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/seam/backend.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>
#include <vector>

namespace zel::param {
namespace {

using vornclient::ParamConf;
using vornclient::PowerConf;
using vornclient::ScaleConf;
using vornclient::VnParams;

// One field of a REST record: its key, and the binding's field with its key in the file.
template <class R> struct Field {
  const char *rest;
  std::variant<int64_t R::*, std::string R::*> member;
  const char *file;
};

// The idle action trigger duration is a text in the REST record; it is handled apart.
const std::vector<Field<ParamConf>> &paramFields() {
  using P = ParamConf;
  static const std::vector<Field<P>> f = {
      {"memPeriod", &P::Memperiod, "memperiod"},
      {"defaultQueue", &P::Default_queue, "default_queue"},
      {"cGroup", &P::Cgroup, "cgroup"},
      {"rootCanRun", &P::Rootcanrun, "rootcanrun"},
      {"idleActionTriggerDuration", &P::Idle_action_trigger_duration,
       "idle_action_trigger_duration"},
      {"elasticJob", &P::Elastic_job, "elastic_job"},
      {"gpuShareSpread", &P::Gpu_share_spread, "gpu_share_spread"},
      {"windowsMappingAccount", &P::Windows_mapping_account, "windows_mapping_account"},
      {"schedInteral", &P::Sched_interval, "sched_interval"},
      {"jmInterval", &P::Jm_interval, "jm_interval"},
      {"maxArraySize", &P::Max_array_size, "max_array_size"},
      {"jobFailCloseHost", &P::Job_fail_close_host, "job_fail_close_host"},
      {"preemptableResources", &P::Preemptable_resources, "preemptable_resources"},
      {"preemptionSuspend", &P::Preemption_suspend, "preemption_suspend"},
      {"jobAcceptInterval", &P::Job_accept_interval, "job_accept_interval"},
      {"jobTerminateInterval", &P::Job_terminate_interval, "job_terminate_interval"},
      {"mailProg", &P::Mailprog, "mailprog"},
      {"mailServer", &P::Mailserver, "mailserver"},
      {"mailSizeLimit", &P::Mailsize_limit, "mailsize_limit"},
      {"mailTo", &P::Mailto, "mailto"},
      {"mailOnMaster", &P::Mailonmaster, "mailonmaster"},
      {"maxVndataNum", &P::Max_vndata_num, "max_vndata_num"},
      {"maxVnacctNum", &P::Max_vnacct_num, "max_vnacct_num"},
      {"maxStreamRecords", &P::Max_stream_records, "max_stream_records"},
      {"maxVndataJobNum", &P::Max_vndata_job_num, "max_vndata_job_num"},
      {"egroupUpdateInterval", &P::Egroup_update_interval, "egroup_update_interval"},
  };
  return f;
}
constexpr const char *kIdleKey = "idleActionTriggerDuration";

const std::vector<Field<PowerConf>> &powerFields() {
  using P = PowerConf;
  static const std::vector<Field<P>> f = {
      {"idleTime", &P::Idle_time, "idle_time"},
      {"cycleTime", &P::Cycle_time, "cycle_time"},
      {"pendTime", &P::Pend_time, "pend_time"},
      {"suspendRate", &P::Suspend_rate, "suspend_rate"},
      {"resumeRate", &P::Resume_rate, "resume_rate"},
      {"excludeHosts", &P::Exclude_hosts, "exclude_hosts"},
      {"powerDownCmd", &P::Power_down_cmd, "power_down_cmd"},
      {"powerUpCmd", &P::Power_up_cmd, "power_up_cmd"},
      {"powerRestartCmd", &P::Power_restart_cmd, "power_restart_cmd"},
      {"powerUpFilter", &P::Power_up_filter, "power_up_filter"},
      {"powerDownFilter", &P::Power_down_filter, "power_down_filter"},
  };
  return f;
}

const std::vector<Field<ScaleConf>> &scaleFields() {
  using S = ScaleConf;
  static const std::vector<Field<S>> f = {
      {"scalePendTime", &S::Scale_pend_time, "scale_pend_time"},
      {"scaleIdleTime", &S::Scale_idle_time, "scale_idle_time"},
      {"scaleMaxSlots", &S::Scale_max_slots, "scale_max_slots"},
      {"scaleUpActiom", &S::Scale_up_action, "scale_up_action"},
      {"scaleDownAction", &S::Scale_down_action, "scale_down_action"},
      {"scaleQueues", &S::Scale_queues, "scale_queues"},
      {"scalUpBuffer", &S::Scale_up_buffer, "scale_up_buffer"},
      {"scaleDownBuffer", &S::Scale_down_buffer, "scale_down_buffer"},
      {"scaleSchedInterval", &S::Scale_sched_interval, "scale_sched_interval"},
  };
  return f;
}

bool isIdle(const char *rest) {
  return std::string_view(rest) == kIdleKey;
}

template <class R>
json::Json toRest(const R &record, const std::vector<Field<R>> &fields, bool idleAsText = false) {
  json::Json o = json::Json::object();
  for (const auto &f : fields) {
    if (auto *m = std::get_if<int64_t R::*>(&f.member); m && isIdle(f.rest)) {
      // A text, even when 0.
      if (idleAsText) o[f.rest] = std::to_string(static_cast<int32_t>(record.**m));
    } else if (m) {
      // The REST record's integers are 32-bit.
      if (auto n = static_cast<int32_t>(record.**m)) o[f.rest] = n;
    } else if (const auto &s = record.*std::get<std::string R::*>(f.member); !s.empty()) {
      o[f.rest] = s;
    }
  }
  return o;
}

// Binds one part of a change into a record of what the request gave (0 and empty elsewhere).
template <class R>
Status bindPart(const json::Json &part, const std::vector<Field<R>> &fields, R &out) {
  json::Binder b;
  for (const auto &f : fields) {
    if (isIdle(f.rest)) continue;
    if (auto *m = std::get_if<int64_t R::*>(&f.member))
      b.Int(f.rest, out.**m);
    else
      b.Text(f.rest, out.*std::get<std::string R::*>(f.member));
  }
  return b.BindJson(part);
}

template <class R> void mergePart(const R &asked, const std::vector<Field<R>> &fields, R &into) {
  for (const auto &f : fields) {
    if (isIdle(f.rest)) continue;
    if (auto *m = std::get_if<int64_t R::*>(&f.member)) {
      // The request's integers are 32-bit; 0 and below keep the scheduler's value.
      auto n = static_cast<int32_t>(asked.**m);
      if (n > 0) into.**m = n;
    } else if (const auto &s = asked.*std::get<std::string R::*>(f.member); !s.empty()) {
      into.*std::get<std::string R::*>(f.member) = s;
    }
  }
}

// A text that a YAML reader would resolve to a number, a boolean or null.
bool readsAsOther(const std::string &s) {
  if (s.empty()) return true;
  std::string lower;
  for (unsigned char ch : s) lower += char(std::tolower(ch));
  for (const char *w : {"y", "n", "yes", "no", "true", "false", "on", "off", "null", "~", ".inf",
                        "-.inf", "+.inf", ".nan"})
    if (lower == w) return true;
  size_t at = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  bool digit = false, other = false;
  for (size_t i = at; i < s.size(); ++i) {
    unsigned char ch = s[i];
    if (std::isdigit(ch))
      digit = true;
    else if (ch != '.' && ch != '_' && ch != 'e' && ch != 'E' && ch != 'x' && ch != 'o' &&
             !std::isxdigit(ch) && ch != ':' && ch != '-' && ch != '+')
      other = true;
  }
  return digit && !other;
}

// A node written back as read: quoted scalars stay quoted and explicit tags stay, so that no
// value changes its type; in the section, quoteKey says which values the record wants quoted.
using QuoteKey = std::function<bool(const std::string &, const YAML::Node &)>;
void emitNode(YAML::Emitter &out, const YAML::Node &n, const QuoteKey &quoteKey,
              const char *section, const char *parentKey = nullptr, int depth = 0) {
  const bool flow =
      n.Style() == YAML::EmitterStyle::Flow || ((n.IsMap() || n.IsSequence()) && n.size() == 0);
  if (n.IsMap()) {
    if (flow) out << YAML::Flow;
    out << YAML::BeginMap;
    for (const auto &kv : n) {
      out << YAML::Key;
      emitNode(out, kv.first, quoteKey, section);
      out << YAML::Value;
      const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : std::string();
      bool inSection = depth == 1 && parentKey && std::string_view(parentKey) == section;
      if (inSection && kv.second.IsScalar() && quoteKey(key, kv.second))
        out << YAML::DoubleQuoted << kv.second.Scalar();
      else
        emitNode(out, kv.second, quoteKey, section, key.c_str(), depth + 1);
    }
    out << YAML::EndMap;
  } else if (n.IsSequence()) {
    if (flow) out << YAML::Flow;
    out << YAML::BeginSeq;
    for (const auto &e : n) emitNode(out, e, quoteKey, section, nullptr, depth + 1);
    out << YAML::EndSeq;
  } else if (n.IsScalar()) {
    const std::string &tag = n.Tag();
    if (!tag.empty() && tag != "?" && tag != "!") out << YAML::VerbatimTag(tag);
    if (tag == "!")
      out << YAML::DoubleQuoted << n.Scalar();
    else
      out << n.Scalar();
  } else {
    out << YAML::Null;
  }
}

// The file's document with the record's set keys under section; the old file's other keys,
// and its other sections, as they were.
template <class R>
Expected<std::string> merged(const std::string &old, const char *section, const R &record,
                             const std::vector<Field<R>> &fields, bool idleGiven) {
  YAML::Node root;
  try {
    root = old.empty() ? YAML::Node(YAML::NodeType::Map) : YAML::Load(old);
  } catch (const YAML::Exception &e) {
    return Fail(std::string("the present file cannot be read: ") + e.what());
  }
  if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
  if (!root.IsMap()) return Fail("the present file holds no mapping");
  YAML::Node sec = root[section];
  if (!sec.IsDefined() || sec.IsNull()) {
    sec = YAML::Node(YAML::NodeType::Map);
    root[section] = sec;
  }
  if (!sec.IsMap()) return Fail(std::string("the section ") + section + " holds no mapping");
  for (const auto &f : fields) {
    if (auto *m = std::get_if<int64_t R::*>(&f.member)) {
      int64_t v = record.**m;
      if (v != 0 || (isIdle(f.rest) && idleGiven)) sec[f.file] = v;
    } else if (const auto &s = record.*std::get<std::string R::*>(f.member); !s.empty()) {
      sec[f.file] = s;
    }
  }
  YAML::Emitter out;
  emitNode(
      out, root,
      [&](const std::string &key, const YAML::Node &value) {
        // The record's texts that would read back as numbers or booleans are quoted, so the
        // file says what the record holds.
        auto f = std::find_if(fields.begin(), fields.end(),
                              [&](const Field<R> &x) { return key == x.file; });
        return f != fields.end() && std::holds_alternative<std::string R::*>(f->member) &&
               readsAsOther(value.Scalar());
      },
      section);
  if (!out.good()) return Fail("cannot encode " + std::string(section) + ": " + out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

// The first run of decimal digits in the text, 0 without one.
int64_t firstNumber(const std::string &v) {
  auto at = std::find_if(v.begin(), v.end(), [](unsigned char ch) { return std::isdigit(ch); });
  int64_t n = 0;
  for (; at != v.end() && std::isdigit(static_cast<unsigned char>(*at)); ++at) {
    if (n > (INT64_MAX - 9) / 10) break;
    n = n * 10 + (*at - '0');
  }
  return n;
}

bool decimalInteger(const std::string &text, int64_t &out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

json::Json convertVornParams(const VnParams &p, bool idleAsText) {
  json::Json info = json::Json::object();
  info["paramConf"] = toRest(p.param, paramFields(), idleAsText);
  info["powerConf"] = toRest(p.power, powerFields());
  info["scaleConf"] = toRest(p.scale, scaleFields());
  return info;
}

Expected<Change> bindChange(const std::string &body) {
  Change c;
  json::Json param, power, scale;
  auto bound = json::Binder()
                   .Value("paramConf", param)
                   .Value("powerConf", power)
                   .Value("scaleConf", scale)
                   .Bind(body);
  if (!bound) return Fail(bound.error());
  auto part = [](json::Json &v, const char *key) -> Status {
    if (v.is_null()) v = json::Json::object();
    if (!v.is_object()) return Fail(std::string("field \"") + key + "\" must be an object");
    return {};
  };
  for (auto [v, key] :
       {std::pair{&param, "paramConf"}, {&power, "powerConf"}, {&scale, "scaleConf"}})
    if (auto st = part(*v, key); !st) return Fail(st.error());
  ParamConf p;
  PowerConf w;
  ScaleConf s;
  if (auto st = bindPart(param, paramFields(), p); !st) return Fail(st.error());
  if (auto st = bindPart(power, powerFields(), w); !st) return Fail(st.error());
  if (auto st = bindPart(scale, scaleFields(), s); !st) return Fail(st.error());
  // The duration is a text holding a decimal integer; a number is taken as well. Absent or
  // empty, the scheduler's value stays.
  for (const auto &[k, v] : param.items()) {
    if (k.size() != std::string_view(kIdleKey).size() ||
        !std::equal(k.begin(), k.end(), kIdleKey, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    if (v.is_null()) continue;
    if (v.is_number_integer()) {
      c.idle = v.get<int64_t>();
      c.idleGiven = true;
    } else if (v.is_string()) {
      std::string text = backend::Trim(v.get<std::string>());
      if (text.empty()) {
        c.idleGiven = false;
        continue;
      }
      if (!decimalInteger(text, c.idle))
        return Fail("field \"" + std::string(kIdleKey) + "\" is no decimal integer: \"" +
                    v.get<std::string>() + "\"");
      c.idleGiven = true;
    } else {
      return Fail("field \"" + std::string(kIdleKey) + "\" must be a text");
    }
  }
  c.paramConf = std::move(param);
  c.powerConf = std::move(power);
  c.scaleConf = std::move(scale);
  return c;
}

void mergeChange(const Change &change, VnParams &p) {
  ParamConf asked;
  PowerConf askedPower;
  ScaleConf askedScale;
  // Bound once already; binding again cannot fail.
  (void)bindPart(change.paramConf, paramFields(), asked);
  (void)bindPart(change.powerConf, powerFields(), askedPower);
  (void)bindPart(change.scaleConf, scaleFields(), askedScale);
  mergePart(asked, paramFields(), p.param);
  mergePart(askedPower, powerFields(), p.power);
  mergePart(askedScale, scaleFields(), p.scale);
  if (change.idleGiven) p.param.Idle_action_trigger_duration = change.idle;
}

Expected<std::string> mergedParams(const std::string &old, const ParamConf &p, bool idleGiven) {
  return merged(old, "general", p, paramFields(), idleGiven);
}
Expected<std::string> mergedPower(const std::string &old, const PowerConf &p) {
  return merged(old, "power", p, powerFields(), false);
}
Expected<std::string> mergedScale(const std::string &old, const ScaleConf &p) {
  return merged(old, "scale", p, scaleFields(), false);
}

VnParams parseBparams(const std::string &output) {
  VnParams p;
  auto &g = p.param;
  for (const auto &raw : backend::Split(output, "\n")) {
    std::string line = backend::Trim(raw);
    size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    std::string name = backend::Trim(std::string_view(line).substr(0, eq));
    std::string value = backend::Trim(std::string_view(line).substr(eq + 1));
    int64_t n = firstNumber(value);
    if (name == "MAX_JOBID")
      g.Max_vndata_job_num = n;
    else if (name == "MAX_JOB_NUM")
      g.Max_stream_records = n;
    else if (name == "JOB_ATTA_DIR")
      g.Cgroup = value;
    else if (name == "DEFAULT_QUEUE")
      g.Default_queue = backend::Trim(value.substr(0, value.find('(')));
    else if (name == "MAX_SBD_CONNS")
      g.Max_vndata_num = n;
    else if (name == "USE_SUSP_SLOTS")
      g.Preemptable_resources = value;
    else if (name == "DEFAULT_PROJECT")
      g.Rootcanrun = value;
    else if (name == "POWER_RESET_CMD")
      p.power.Power_restart_cmd = value;
    else if (name == "POWER_RESUME_CMD")
      p.power.Power_up_cmd = value;
    else if (name == "POWER_SUSPEND_CMD")
      p.power.Power_down_cmd = value;
    else if (name == "ENABLE_USER_RESUME")
      g.Preemption_suspend = value;
    else if (name == "MAX_JOB_ARRAY_SIZE")
      g.Max_array_size = n;
    else if (name == "JOB_ACCEPT_INTERVAL")
      g.Job_accept_interval = n;
    else if (name == "PREEMPTION_WAIT_TIME")
      p.scale.Scale_pend_time = n;
    else if (name == "POWER_SUSPEND_TIMEOUT")
      p.power.Idle_time = n;
    else if (name == "JOB_TERMINATE_INTERVAL")
      g.Job_terminate_interval = n;
    else if (name == "PARALLEL_SCHED_BY_SLOT")
      g.Elastic_job = value;
    else if (name == "JOB_SCHEDULING_INTERVAL")
      g.Sched_interval = n;
    else if (name == "EGO_SLOTBASED_VELOCITY_SLA")
      g.Gpu_share_spread = value;
  }
  return p;
}

Expected<VnParams> LsfGetParamConf() {
  backend::Run run = backend::RunCommand("bparams", {"-l"}, true);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", "bparams -l", run.output);
    return Fail(run.error);
  }
  return parseBparams(run.output);
}

void Handler::GetParams(handler::Context &c) const {
  json::Json info;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::GetVnParamConf);
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error().text);
    info = convertVornParams(*got);
  } else {
    auto got = LsfGetParamConf();
    if (!got) return response::ResErr(c.Req, c.Res, 500, got.error());
    info = convertVornParams(*got, false);
  }
  json::Json data = json::Json::object();
  data["param"] = std::move(info);
  response::ResOK(c.Res, std::move(data));
}

void Handler::ModifyParam(handler::Context &c) const {
  auto admin = binding_->Call(&seam::Calls::VNIsAdmin, std::string_view(c.User));
  if (!admin) return response::ResErr(c.Req, c.Res, 500, admin.error().text);
  if (!*admin) return response::ResErr(c.Req, c.Res, 403, "permission denied");
  auto change = bindChange(c.Req.body);
  if (!change) return response::ResErr(c.Req, c.Res, 400, change.error());
  auto read = binding_->Call(&seam::Calls::GetVnParamConf);
  if (!read) return response::ResErr(c.Req, c.Res, 500, read.error().text);
  VnParams p = std::move(*read);
  mergeChange(*change, p);
  struct File {
    const char *name;
    std::function<Expected<std::string>(const std::string &)> merge;
  } files[] = {
      {"params.yaml",
       [&](const std::string &old) { return mergedParams(old, p.param, change->idleGiven); }},
      {"power.yaml", [&](const std::string &old) { return mergedPower(old, p.power); }},
      {"scale.yaml", [&](const std::string &old) { return mergedScale(old, p.scale); }},
  };
  for (const auto &f : files) {
    auto old = binding_->ReadVnYamlConf(f.name);
    if (!old) return response::ResErr(c.Req, c.Res, 500, old.error().text);
    auto doc = f.merge(*old);
    if (!doc) {
      // A present file that holds no mapping is the daemon's trouble, not the request's.
      int status = doc.error().rfind("cannot encode", 0) == 0 ? 400 : 500;
      return response::ResErr(c.Req, c.Res, status, std::string(f.name) + ": " + doc.error());
    }
    if (auto st = binding_->SetVnYamlConf(*doc, f.name); !st)
      return response::ResErr(c.Req, c.Res, 500, st.error().text);
  }
  auto back = binding_->Call(&seam::Calls::GetVnParamConf);
  if (!back) return response::ResErr(c.Req, c.Res, 500, back.error().text);
  json::Json data = json::Json::object();
  data["param"] = convertVornParams(*back);
  response::ResOK(c.Res, std::move(data));
}

std::shared_ptr<Handler> NewParamHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/params", Bind(h, &Handler::GetParams));
    r.API("POST", "/param/modify", Bind(h, &Handler::ModifyParam));
    return {};
  };
}

} // namespace zel::param
