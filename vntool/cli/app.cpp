// Conversion of an application template into a submission command line, either with the
// submission command's options or as a job specification for the command-line client.
#include "app.h"
#include "cmd/runas.h"

#include "cmd/execcmd.h"
#include "jobspec.h"
#include "shellscan.h"
#include "util.h"

#include <cstring>

#include <algorithm>
#include <array>

namespace vntool {
namespace {

using Text = std::expected<std::string, std::string>;

const std::array<std::string, 4> kSubmitCommands = {"vsub", "vncjob", "dcvjob", "rdpdesk"};
const std::array<std::string, 5> kTaskJobTypes = {"mxnet", "spark", "paddle", "pytorch",
                                                  "tensorflow"};

template <class A> bool oneOf(const A &names, const std::string &s) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

Text selectQueue(const AppSpec &spec) {
  const auto &q = spec.Cluster_params.Queue;
  if (!q || q->kind == Node::Null) return "";
  if (q->kind == Node::Text) return q->text;
  if (q->kind == Node::Map) {
    for (const auto &[k, v] : q->entries)
      if (k == "value" && v.kind == Node::Text) return v.text;
  }
  return std::unexpected("Unsupported Cluster_params.Queue: " + q->plain());
}

// The "var" entries that take part, in order: at a place where several marks match ("@1"
// and "@10"), the first entry wins.
std::vector<const ParamEntry *> varEntries(const AppSpec &spec) {
  std::vector<const ParamEntry *> vars;
  for (const auto &p : spec.Params)
    if (p.App_cli == "var" && !p.App_cli_convert.empty()) vars.push_back(&p);
  return vars;
}

// One text with each "@Id" mark replaced by its entry's converted value, in one pass over the
// text as the template's author wrote it: what a value brings in is never scanned for marks
// again. With scan, the text is shell text and each value is written as literal text of the
// place where it lands.
Text fillMarks(const std::string &s, const std::vector<const ParamEntry *> &vars, ShellScan *scan) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const ParamEntry *hit = nullptr;
    size_t markSize = 0;
    if (s[i] == '@') {
      for (const auto *p : vars) {
        std::string mark = "@" + std::to_string(p->Id);
        if (s.compare(i, mark.size(), mark) == 0) {
          hit = p, markSize = mark.size();
          break;
        }
      }
    }
    if (!hit) {
      if (scan) scan->feed(s[i]);
      out += s[i++];
      continue;
    }
    i += markSize;
    if (hit->Value.empty()) continue;
    if (!scan) {
      out += convertedValue(*hit, hit->Value);
    } else if (auto r = scan->splice(hit->App_cli_convert, hit->Value, out); !r) {
      return std::unexpected(r.error());
    }
  }
  return out;
}

// Puts each "var" entry's converted value where its "@Id" mark stands in the parsed texts.
// The marks are looked up in text already read, so a value cannot change the template's
// shape; the command-line copy gets the values as literal shell text, except inside the
// entries' own values, which that form quotes whole when it uses them.
std::expected<void, std::string> substituteVars(Template &t) {
  const auto source = t.spec;
  const auto vars = varEntries(source);
  if (vars.empty()) return {};
  std::string failure;
  forEachText(t.spec, [&](std::string &s, bool) { s = fillMarks(s, vars, nullptr).value(); });
  forEachText(t.shellSpec, [&](std::string &s, bool isParamValue) {
    ShellScan scan;
    auto filled = fillMarks(s, vars, isParamValue ? nullptr : &scan);
    if (filled)
      s = *filled;
    else if (failure.empty())
      failure = filled.error();
  });
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

// The export list and the command line, joined as the shell runs them.
class CommandLine {
public:
  explicit CommandLine(std::string start) : line_(std::move(start)) {}
  void add(const std::string &piece, const std::string &value) {
    if (!value.empty()) line_ += piece + value;
  }
  void addEnvValue(const std::string &v) { exports_ += (exports_.empty() ? "export " : " ") + v; }
  void addEnvEntry(const std::string &e) {
    exports_ += (exports_.empty() ? "export " : ";export ") + e;
  }
  std::string text() const { return exports_.empty() ? line_ : exports_ + ";" + line_; }

private:
  std::string line_;
  std::string exports_;
};

Text distributionError(const std::string &d) {
  return std::unexpected("Unsupported Cluster_params.Distribution: " + d);
}

Text appCliError(const std::string &c) {
  return std::unexpected("Unsupported Params.App_cli: " + c);
}

// The task groups of a distributed training or analytics job.
std::vector<TaskSpec> taskSpecs(const std::vector<TaskParams> &tasks) {
  std::vector<TaskSpec> out;
  for (const auto &t : tasks) {
    TaskSpec ts;
    ts.Component = t.Name;
    ts.MinNumTasks = wholeNumber(t.Mintasks).value_or(0);
    auto max = wholeNumber(t.Maxtasks).value_or(0);
    ts.MaxNumTasks = max > 0 ? max : ts.MinNumTasks;
    ts.Command = t.Command;
    if (wholeNumber(t.Gpu_per_task).value_or(0) > 0)
      ts.Resource = Resource{.Need = "gpu=" + t.Gpu_per_task};
    out.push_back(std::move(ts));
  }
  return out;
}

// A virtual-machine job is named after its machine: the upper-cased value of the first
// VN_VMWARE_VM entry, up to its first dot.
void nameVmwareJob(JobSpec &js) {
  for (const auto &e : js.Envs) {
    auto eq = e.find('=');
    if (eq == std::string::npos || e.compare(0, eq, "VN_VMWARE_VM") != 0) continue;
    std::string name = e.substr(eq + 1);
    name = name.substr(0, name.find('.'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    js.JobName = name;
    return;
  }
}

} // namespace

std::string shellWord(const std::string &value) {
  return zel::cmd::ShellWord(value);
}

int clusterParamCount(const AppSpec &spec, const std::string &queue) {
  const auto &c = spec.Cluster_params;
  int n = 0;
  for (const auto *s : {&queue, &c.Project, &c.Instance, &c.Output, &c.Mincpu, &c.Gpu_per_task,
                        &c.Cwd, &c.Runlimit.Value, &c.Distribution, &spec.Geometry})
    n += s->empty() ? 0 : 1;
  return n;
}

std::expected<Template, std::string> readTemplate(const std::string &input) {
  auto spec = readAppSpec(trimSet(input));
  if (!spec) return std::unexpected(spec.error());
  Template t{*spec, *spec, "", ""};
  if (auto r = substituteVars(t); !r) return std::unexpected(r.error());
  auto queue = selectQueue(t.spec);
  if (!queue) return std::unexpected(queue.error());
  t.queue = *queue;
  t.shellQueue = selectQueue(t.shellSpec).value_or("");
  return t;
}

Text convert(const zel::shell::Context &ctx) {
  std::string input = ctx.Arg(0);
  if (std::string file = ctx.String("appfile"); !file.empty()) {
    auto data = readFile(file);
    if (!data) return data;
    input = *data;
  }
  auto t = readTemplate(input);
  if (!t) return std::unexpected(t.error());
  int count = clusterParamCount(t->spec, t->queue);
  if (t->spec.Command_path == "vncjob") {
    std::string geometry = ctx.String("geometry");
    t->spec.Geometry = geometry;
    t->shellSpec.Geometry = geometry.empty() ? "" : shellWord(geometry);
  }
  return getJobSpecStr(*t, count);
}

Text getJobSpecStr(const Template &t, int clusterParams) {
  const std::string &cmd = t.spec.Command_path;
  if (cmd.empty()) return std::unexpected("Command is required");
  if (clusterParams > 0 && !oneOf(kSubmitCommands, cmd)) return getYamlSpec(t.spec, t.queue);
  return getVsubParams(t.shellSpec, t.shellQueue, clusterParams);
}

Text getVsubParams(const AppSpec &spec, const std::string &queue, int clusterParams) {
  const auto &c = spec.Cluster_params;
  CommandLine cl(spec.Command_path);
  cl.add(" -q ", queue);
  cl.add(" -P ", c.Project);
  cl.add(" -Jd ", c.Instance);
  cl.add(" -o ", c.Output);
  cl.add(" -n ", c.Mincpu);
  if (!c.Gpu_per_task.empty()) cl.add(" -R need[gpu=", c.Gpu_per_task + "]");
  cl.add(" -cwd ", c.Cwd);
  if (wholeNumber(c.Runlimit.Value).value_or(0) > 0) cl.add(" -W ", c.Runlimit.Value);
  if (c.Distribution == "smp")
    cl.add(" -R ", "span[hosts=1]");
  else if (!c.Distribution.empty() && c.Distribution != "dmp")
    return distributionError(c.Distribution);
  cl.add(" -geometry ", spec.Geometry);
  if (clusterParams > 0) cl.add(" -A ", spec.Appname);
  cl.add(" ", spec.Common_params);
  if (c.Distribution == "smp") cl.add(" ", spec.Smp_app_params);
  if (c.Distribution == "dmp") cl.add(" ", spec.Dmp_app_params);
  for (const auto &p : spec.Params) {
    if (p.App_cli_convert.empty()) continue;
    // The marks were filled in when the template was read; what is left of "@Id" in the line
    // came in with a value and stays as it is.
    if (p.App_cli == "var") continue;
    if (p.App_cli != "arg" && p.App_cli != "env") return appCliError(p.App_cli);
    std::string value;
    if (!p.Value.empty()) {
      ShellScan scan;
      if (auto r = scan.splice(p.App_cli_convert, p.Value, value); !r)
        return std::unexpected(r.error());
    }
    if (p.App_cli == "arg")
      cl.add(" ", value);
    else if (!value.empty())
      cl.addEnvValue(value);
  }
  for (const auto &e : spec.Envs) cl.addEnvEntry(e);
  return cl.text();
}

Text getYamlSpec(const AppSpec &spec, const std::string &queue) {
  const auto &c = spec.Cluster_params;
  JobSpec js;
  js.Command = spec.Command_path;
  if (!spec.Common_params.empty()) js.Command += " " + spec.Common_params;
  js.Envs = spec.Envs;
  js.Queue = queue;
  if (!c.Project.empty()) js.Project = js.JobName = c.Project;
  if (!c.Mincpu.empty()) js.MinNumSlots = wholeNumber(c.Mincpu).value_or(0);
  if (!c.Gpu_per_task.empty()) js.Resource = Resource{.Need = "gpu=" + c.Gpu_per_task};
  js.Cwd = c.Cwd;
  js.JobDescription = c.Instance;
  js.TaskLogDir = c.Task_logdir;
  js.Application = spec.Appname;
  if (c.Distribution == "dmp") {
    if (!spec.Dmp_app_params.empty()) js.Command += " " + spec.Dmp_app_params;
  } else if (c.Distribution == "smp") {
    if (!spec.Smp_app_params.empty()) js.Command += " " + spec.Smp_app_params;
    if (!js.Resource) js.Resource = Resource{};
    js.Resource->Colocate = true;
  } else if (!c.Distribution.empty()) {
    return distributionError(c.Distribution);
  }
  for (const auto &p : spec.Params) {
    if (p.App_cli_convert.empty()) continue;
    std::string value = convertedValue(p, p.Value);
    if (p.App_cli == "arg")
      js.Command += " " + value;
    else if (p.App_cli == "env")
      js.Envs.push_back(value);
    else if (p.App_cli != "var")
      return appCliError(p.App_cli);
  }
  if (!c.Jobtype.empty()) {
    js.JobType = c.Jobtype;
    if (oneOf(kTaskJobTypes, c.Jobtype))
      js.Tasks = taskSpecs(spec.Tasks);
    else if (c.Jobtype == "vmware")
      nameVmwareJob(js);
    else
      return std::unexpected("Unsupported Cluster_params.Jobtype: " + c.Jobtype);
  }
  js.Interactive = false;
  return "zel j r " + zel::cmd::ShellQuote(jobSpecJson(js));
}

zel::shell::Result aConvert(zel::shell::Context &ctx) {
  auto text = convert(ctx);
  if (!text) return std::unexpected(text.error());
  ctx.Out() << *text << "\n";
  return {};
}

zel::shell::Result execute(zel::shell::Context &ctx) {
  auto text = convert(ctx);
  if (!text) return std::unexpected(text.error());
  auto r = zel::cmd::ExecCmd({}, "/bin/bash", {"-c", *text});
  if (!r.Ok()) {
    ctx.Out() << r.err;
    return std::unexpected(r.error);
  }
  ctx.Out() << r.out;
  return {};
}

} // namespace vntool
