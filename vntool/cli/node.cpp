// JSON and YAML read into one value tree: plain YAML scalars resolved to null, flags and
// numbers as YAML does, and the field reader over that tree.
#include "node.h"

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace vntool {
namespace {

constexpr int kMaxDepth = 256;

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

std::expected<Node, std::string> parseNode(const std::string &text, bool json) {
  // The tree is walked recursively, so a hostile text must not nest without end; YAML's
  // reader has a limit of its own.
  auto depthLimit = [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json &) {
    if (depth > kMaxDepth)
      throw std::runtime_error("json: nesting deeper than " + std::to_string(kMaxDepth) +
                               " levels");
    return true;
  };
  try {
    return json ? fromJson(nlohmann::ordered_json::parse(text, depthLimit))
                : fromYaml(YAML::Load(text));
  } catch (const std::exception &e) {
    return std::unexpected(std::string(e.what()));
  }
}

FieldReader::Result FieldReader::mismatch(const Node &n, const std::string &field,
                                          const char *type) const {
  return std::unexpected(std::string(yaml_ ? "yaml" : "json") + ": cannot unmarshal " +
                         kindName(n.kind) + " into field " + field + " of type " + type);
}

FieldReader::Result FieldReader::text(const Node &n, const std::string &field,
                                      std::string &out) const {
  if (n.kind == Node::Null) return {};
  // YAML puts any scalar into a text field as written; JSON wants a string.
  if (n.kind == Node::Text || (yaml_ && (n.kind == Node::Bool || n.kind == Node::Number))) {
    out = n.text;
    return {};
  }
  return mismatch(n, field, "string");
}

FieldReader::Result FieldReader::integer(const Node &n, const std::string &field,
                                         long long &out) const {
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

std::string FieldReader::lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

} // namespace vntool
