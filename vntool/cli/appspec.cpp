// Reading the application template: JSON and YAML are both turned into one value tree, which a
// single decoder walks, matching keys the way each format wants.
#include "appspec.h"

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace vntool {
namespace {

using Result = std::expected<void, std::string>;

Node fromJson(const nlohmann::ordered_json &j) {
  Node n;
  if (j.is_null()) return n;
  if (j.is_boolean()) {
    n.kind = Node::Bool;
    n.text = j.get<bool>() ? "true" : "false";
  } else if (j.is_number()) {
    n.kind = Node::Number;
    n.text = j.dump();
  } else if (j.is_string()) {
    n.kind = Node::Text;
    n.text = j.get<std::string>();
  } else if (j.is_array()) {
    n.kind = Node::List;
    for (const auto &e : j) n.items.push_back(fromJson(e));
  } else {
    n.kind = Node::Map;
    for (const auto &[k, v] : j.items()) n.entries.emplace_back(k, fromJson(v));
  }
  return n;
}

// A plain YAML scalar reads as null, a flag or a number when it is written as one; quoted or
// tagged scalars are texts.
Node::Kind resolvePlain(const std::string &s) {
  static const std::regex kNull("~|null|Null|NULL|");
  static const std::regex kBool("true|True|TRUE|false|False|FALSE");
  static const std::regex kNumber("[-+]?([0-9]+|0x[0-9a-fA-F]+|0o[0-7]+|"
                                  "(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|"
                                  "\\.(inf|Inf|INF)|\\.(nan|NaN|NAN))");
  if (std::regex_match(s, kNull)) return Node::Null;
  if (std::regex_match(s, kBool)) return Node::Bool;
  if (std::regex_match(s, kNumber)) return Node::Number;
  return Node::Text;
}

Node fromYaml(const YAML::Node &y) {
  Node n;
  switch (y.Type()) {
  case YAML::NodeType::Scalar:
    n.text = y.Scalar();
    n.kind = y.Tag() == "?" ? resolvePlain(n.text) : Node::Text;
    break;
  case YAML::NodeType::Sequence:
    n.kind = Node::List;
    for (const auto &e : y) n.items.push_back(fromYaml(e));
    break;
  case YAML::NodeType::Map:
    n.kind = Node::Map;
    for (const auto &e : y) n.entries.emplace_back(fromYaml(e.first).text, fromYaml(e.second));
    break;
  default:
    break;
  }
  return n;
}

const char *kindName(Node::Kind k) {
  switch (k) {
  case Node::Null:
    return "null";
  case Node::Bool:
    return "bool";
  case Node::Number:
    return "number";
  case Node::Text:
    return "string";
  case Node::List:
    return "array";
  case Node::Map:
    return "object";
  }
  return "value";
}

// Walks the value tree into the template's records. JSON keys match field names without
// regard to case; YAML keys are the field names in lower case (appName excepted).
class Decoder {
public:
  explicit Decoder(bool yaml) : yaml_(yaml) {}

  bool keyIs(const std::string &key, const std::string &field) const {
    if (yaml_) return key == (field == "Appname" ? "appName" : lower(field));
    return lower(key) == lower(field);
  }

  Result mismatch(const Node &n, const std::string &field, const char *type) const {
    return std::unexpected(std::string(yaml_ ? "yaml" : "json") + ": cannot unmarshal " +
                           kindName(n.kind) + " into field " + field + " of type " + type);
  }

  Result text(const Node &n, const std::string &field, std::string &out) const {
    if (n.kind == Node::Null) return {};
    // YAML puts any scalar into a text field as written; JSON wants a string.
    if (n.kind == Node::Text || (yaml_ && (n.kind == Node::Bool || n.kind == Node::Number))) {
      out = n.text;
      return {};
    }
    return mismatch(n, field, "string");
  }

  Result integer(const Node &n, const std::string &field, long long &out) const {
    if (n.kind == Node::Null) return {};
    if (n.kind == Node::Number) {
      errno = 0;
      char *end = nullptr;
      long long v = std::strtoll(n.text.c_str(), &end, 10);
      if (errno == 0 && end != n.text.c_str() && *end == '\0') {
        out = v;
        return {};
      }
    }
    return mismatch(n, field, "int");
  }

  Result texts(const Node &n, const std::string &field, std::vector<std::string> &out) const {
    return list(n, field, out, [&](const Node &e, std::string &s) { return text(e, field, s); });
  }

  template <class T, class F>
  Result list(const Node &n, const std::string &field, std::vector<T> &out, F each) const {
    if (n.kind == Node::Null) return {};
    if (n.kind != Node::List) return mismatch(n, field, "list");
    out.clear();
    for (const auto &e : n.items) {
      T item{};
      if (auto r = each(e, item); !r) return r;
      out.push_back(std::move(item));
    }
    return {};
  }

  // Calls each(key, value) for the entries of a mapping; null is an empty mapping.
  template <class F> Result map(const Node &n, const std::string &field, F each) const {
    if (n.kind == Node::Null) return {};
    if (n.kind != Node::Map) return mismatch(n, field, "object");
    for (const auto &[k, v] : n.entries)
      if (auto r = each(k, v); !r) return r;
    return {};
  }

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

  Result app(const Node &n, AppSpec &a) const {
    return map(n, "AppSpec", [&](const std::string &k, const Node &v) -> Result {
      if (keyIs(k, "Params"))
        return list(v, "Params", a.Params,
                    [&](const Node &e, ParamEntry &p) { return param(e, p); });
      if (keyIs(k, "Tasks"))
        return list(v, "Tasks", a.Tasks, [&](const Node &e, TaskParams &t) { return task(e, t); });
      if (keyIs(k, "Envs")) return texts(v, "Envs", a.Envs);
      if (keyIs(k, "Cluster_params")) return cluster(v, a.Cluster_params);
      for (auto [name, field] : {std::pair{"Command_path", &a.Command_path},
                                 {"Common_params", &a.Common_params},
                                 {"Smp_app_params", &a.Smp_app_params},
                                 {"Dmp_app_params", &a.Dmp_app_params},
                                 {"Appname", &a.Appname},
                                 {"Geometry", &a.Geometry}})
        if (keyIs(k, name)) return text(v, name, *field);
      return {};
    });
  }

private:
  static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }
  bool yaml_;
};

void forEachNodeText(Node &n, const std::function<void(std::string &)> &edit) {
  if (n.kind == Node::Text) edit(n.text);
  for (auto &e : n.items) forEachNodeText(e, edit);
  for (auto &e : n.entries) forEachNodeText(e.second, edit);
}

} // namespace

std::string Node::plain() const {
  auto join = [](const std::vector<std::string> &parts) {
    std::string s;
    for (const auto &p : parts) s += (s.empty() ? "" : " ") + p;
    return s;
  };
  std::vector<std::string> parts;
  switch (kind) {
  case Null:
    return "<nil>";
  case List:
    for (const auto &e : items) parts.push_back(e.plain());
    return "[" + join(parts) + "]";
  case Map: {
    auto sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[k, v] : sorted) parts.push_back(k + ":" + v.plain());
    return "map[" + join(parts) + "]";
  }
  default:
    return text;
  }
}

std::expected<AppSpec, std::string> readAppSpec(const std::string &text) {
  bool json = !text.empty() && text[0] == '{';
  Node root;
  try {
    root = json ? fromJson(nlohmann::ordered_json::parse(text)) : fromYaml(YAML::Load(text));
  } catch (const std::exception &e) {
    return std::unexpected(std::string(e.what()));
  }
  AppSpec spec;
  if (auto r = Decoder(!json).app(root, spec); !r) return std::unexpected(r.error());
  return spec;
}

void forEachText(AppSpec &spec, const std::function<void(std::string &, bool)> &edit) {
  auto plain = [&](std::string &s) { edit(s, false); };
  for (auto &p : spec.Params) {
    edit(p.App_cli, true);
    edit(p.App_cli_convert, false);
    edit(p.Value, true);
  }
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
  if (p.Value.empty()) return "";
  return replaceAll(p.App_cli_convert, "$value", value);
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  if (from.empty()) return s;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

} // namespace vntool
