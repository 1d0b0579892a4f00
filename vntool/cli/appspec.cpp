// Reading the application template: the format's value tree walked into the template's
// records.
#include "appspec.h"

#include "util.h"

#include <algorithm>

namespace vntool {
namespace {

using Result = FieldReader::Result;

// The template's records over the field reader.
class Decoder : public FieldReader {
public:
  using FieldReader::FieldReader;

  // Fills one parameter entry: the lambda gets a key with its value, and the first keyIs match
  // reads the value into its member. The dotted name passed along is the one an error can report.
  // An unmatched key returns an empty, successful Result, so extra keys in a template are ignored.
  Result param(const Node &n, ParamEntry &p) const {
    return map(n, "Params", [&](const std::string &k, const Node &v) -> Result {
      if (keyIs(k, "Id")) return integer(v, "Params.Id", p.Id);
      if (keyIs(k, "App_cli")) return text(v, "Params.App_cli", p.App_cli);
      if (keyIs(k, "App_cli_convert")) return text(v, "Params.App_cli_convert", p.App_cli_convert);
      if (keyIs(k, "Value")) return text(v, "Params.Value", p.Value);
      return {};
    });
  }

  Result task(const Node &n, TaskParams &t) const {
    return map(n, "Tasks", [&](const std::string &k, const Node &v) -> Result {
      // Each key is paired with a pointer to its member, so a new text field needs one more pair
      // here and a place in forEachText. Mintasks, Mem and the like stay text at this stage, which
      // lets a mark stand in them until a value replaces it.
      for (auto [name, field] : {std::pair{"Name", &t.Name},
                                 {"Mintasks", &t.Mintasks},
                                 {"Maxtasks", &t.Maxtasks},
                                 {"Mem", &t.Mem},
                                 {"Gpu_per_task", &t.Gpu_per_task},
                                 {"Command", &t.Command}})
        if (keyIs(k, name)) return text(v, std::string("Tasks.") + name, *field);
      return {};
    });
  }

  // Options is a list of texts and Value a single one; nothing here checks that Value is among the
  // Options.
  Result runlimit(const Node &n, RunLimitStruct &r) const {
    return map(n, "Cluster_params.Runlimit", [&](const std::string &k, const Node &v) -> Result {
      if (keyIs(k, "Options")) return texts(v, "Cluster_params.Runlimit.Options", r.Options);
      if (keyIs(k, "Value")) return text(v, "Cluster_params.Runlimit.Value", r.Value);
      return {};
    });
  }

  Result cluster(const Node &n, ClusterParams &c) const {
    return map(n, "Cluster_params", [&](const std::string &k, const Node &v) -> Result {
      if (keyIs(k, "Queue")) {
        // The queue's node is copied whole with no check of its shape, so it may be one text or a
        // nested tree; forEachText walks whatever it holds.
        c.Queue = v;
        return {};
      }
      if (keyIs(k, "Runlimit")) return runlimit(v, c.Runlimit);
      for (auto [name, field] : {std::pair{"Distribution", &c.Distribution},
                                 {"Project", &c.Project},
                                 {"Instance", &c.Instance},
                                 {"Output", &c.Output},
                                 {"Mincpu", &c.Mincpu},
                                 {"Cwd", &c.Cwd},
                                 {"Jobtype", &c.Jobtype},
                                 {"Gpu_per_task", &c.Gpu_per_task},
                                 {"Task_logdir", &c.Task_logdir}})
        if (keyIs(k, name)) return text(v, std::string("Cluster_params.") + name, *field);
      return {};
    });
  }

  // Root of the walk, called by readAppSpec: entries of the two lists go to param and task, the
  // cluster block to cluster.
  Result app(const Node &n, AppSpec &a) const {
    return map(n, "AppSpec", [&](const std::string &k, const Node &v) -> Result {
      if (keyIs(k, "Params"))
        return list(v, "Params", a.Params,
                    [&](const Node &e, ParamEntry &p) { return param(e, p); });
      if (keyIs(k, "Tasks"))
        return list(v, "Tasks", a.Tasks, [&](const Node &e, TaskParams &t) { return task(e, t); });
      if (keyIs(k, "Envs")) return texts(v, "Envs", a.Envs);
      if (keyIs(k, "Cluster_params")) return cluster(v, a.Cluster_params);
      // Appname alone gives keyIs a second spelling, "appName"; the other names pass a null
      // pointer.
      for (auto [name, field] : {std::pair{"Command_path", &a.Command_path},
                                 {"Common_params", &a.Common_params},
                                 {"Smp_app_params", &a.Smp_app_params},
                                 {"Dmp_app_params", &a.Dmp_app_params},
                                 {"Appname", &a.Appname},
                                 {"Geometry", &a.Geometry}})
        if (keyIs(k, name, name == std::string("Appname") ? "appName" : nullptr))
          return text(v, name, *field);
      return {};
    });
  }
};

// Descends through list items and map entries and edits the nodes of kind Text in place. Entry
// keys are not passed to edit, so a mark in a key stays as written.
void forEachNodeText(Node &n, const std::function<void(std::string &)> &edit) {
  if (n.kind == Node::Text) edit(n.text);
  for (auto &e : n.items) forEachNodeText(e, edit);
  for (auto &e : n.entries) forEachNodeText(e.second, edit);
}

} // namespace

std::expected<AppSpec, std::string> readAppSpec(const std::string &text) {
  // The very first character decides: a text with a space before "{" goes to the YAML parser, and
  // so does an empty one. The Decoder gets the opposite flag, so that key matching follows the
  // same choice.
  bool json = !text.empty() && text[0] == '{';
  auto root = parseNode(text, json);
  if (!root) return std::unexpected(root.error());
  AppSpec spec;
  if (auto r = Decoder(!json).app(*root, spec); !r) return std::unexpected(r.error());
  return spec;
}

void forEachText(AppSpec &spec, const std::function<void(std::string &, bool)> &edit) {
  auto plain = [&](std::string &s) { edit(s, false); };
  // Only these values are passed with true, which lets the callback treat them apart from the
  // template's plain texts. A text member added to AppSpec must be listed in this function too, or
  // marks in it stay unfilled.
  for (auto &p : spec.Params) edit(p.Value, true);
  for (auto *s : {&spec.Command_path, &spec.Common_params, &spec.Smp_app_params,
                  &spec.Dmp_app_params, &spec.Appname, &spec.Geometry})
    plain(*s);
  std::for_each(spec.Envs.begin(), spec.Envs.end(), plain);
  auto &c = spec.Cluster_params;
  if (c.Queue) forEachNodeText(*c.Queue, plain);
  for (auto *s : {&c.Distribution, &c.Project, &c.Instance, &c.Output, &c.Mincpu, &c.Cwd,
                  &c.Runlimit.Value, &c.Jobtype, &c.Gpu_per_task, &c.Task_logdir})
    plain(*s);
  std::for_each(c.Runlimit.Options.begin(), c.Runlimit.Options.end(), plain);
  for (auto &t : spec.Tasks)
    for (auto *s : {&t.Name, &t.Mintasks, &t.Maxtasks, &t.Mem, &t.Gpu_per_task, &t.Command})
      plain(*s);
}

std::string convertedValue(const ParamEntry &p, const std::string &value) {
  // The test is on the entry's own value, not on the argument, because a quoted form of empty text
  // need not be empty. With the pattern "-i $value" and the argument 'a b' in quotes, the result
  // is -i 'a b', quotes kept.
  if (p.Value.empty()) return "";
  return replaceAll(p.App_cli_convert, "$value", value);
}

} // namespace vntool
