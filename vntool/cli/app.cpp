// Conversion of an application template into a submission command line, either with the
// submission command's options or as a job specification for the command-line client.
#include "app.h"
#include "cmd/runas.h"

#include "cmd/execcmd.h"
#include "jobspec.h"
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

// Puts each "var" entry's converted value where its "@Id" mark stands in the parsed texts.
// The marks are looked up in text already read, so a value cannot change the template's
// shape; the command-line copy gets the values quoted, except inside the entries' own values,
// which that form quotes when it uses them.
void substituteVars(Template &t) {
  const auto entries = t.spec.Params;
  for (const auto &p : entries) {
    if (p.App_cli != "var" || p.App_cli_convert.empty()) continue;
    std::string mark = "@" + std::to_string(p.Id);
    std::string raw = convertedValue(p, p.Value);
    std::string word = convertedValue(p, shellWord(p.Value));
    forEachText(t.spec, [&](std::string &s, bool) { s = replaceAll(s, mark, raw); });
    forEachText(t.shellSpec, [&](std::string &s, bool isParamValue) {
      s = replaceAll(s, mark, isParamValue ? raw : word);
    });
  }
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
  void replace(const std::string &mark, const std::string &value) {
    line_ = replaceAll(line_, mark, value);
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
  substituteVars(t);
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
    std::string value = convertedValue(p, shellWord(p.Value));
    if (p.App_cli == "arg")
      cl.add(" ", value);
    else if (p.App_cli == "env") {
      if (!value.empty()) cl.addEnvValue(value);
    } else if (p.App_cli == "var")
      cl.replace("@" + std::to_string(p.Id), value);
    else
      return appCliError(p.App_cli);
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
