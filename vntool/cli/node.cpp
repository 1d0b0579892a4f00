// JSON and YAML read into one value tree: plain YAML scalars resolved to null, flags and
// numbers as YAML does, and the field reader over that tree.
#include "node.h"

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace vntool {
namespace {

constexpr int kMaxDepth = 256;
constexpr size_t kMaxYamlNodes = 100'000;
constexpr size_t kMaxYamlBytes = 16u << 20;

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

bool allOf(std::string_view s, const char *set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

constexpr const char *kDigits = "0123456789";

// A number as YAML writes one: an optional sign, then decimal digits with an optional
// fraction and exponent, 0x hexadecimal, 0o octal, .inf or .nan. Scanned by hand: a
// backtracking matcher recurses once per character and a long scalar exhausts the stack.
bool isYamlNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.starts_with("0x") && allOf(s.substr(2), "0123456789abcdefABCDEF")) return true;
  if (s.starts_with("0o") && allOf(s.substr(2), "01234567")) return true;
  for (const char *word : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})
    if (s == word) return true;
  size_t whole = std::min(s.find_first_not_of(kDigits), s.size());
  size_t i = whole;
  if (i < s.size() && s[i] == '.') {
    size_t fraction = std::min(s.find_first_not_of(kDigits, i + 1), s.size()) - (i + 1);
    if (whole == 0 && fraction == 0) return false;
    i += 1 + fraction;
  } else if (whole == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    return allOf(s.substr(i), kDigits);
  }
  return i == s.size();
}

} // namespace

// A plain YAML scalar reads as null, a flag or a number when it is written as one; quoted or
// tagged scalars are texts.
Node::Kind resolvePlain(const std::string &s) {
  for (const char *word : {"~", "null", "Null", "NULL", ""})
    if (s == word) return Node::Null;
  for (const char *word : {"true", "True", "TRUE", "false", "False", "FALSE"})
    if (s == word) return Node::Bool;
  return isYamlNumber(s) ? Node::Number : Node::Text;
}

namespace {

// What one YAML text may grow to once its aliases are expanded: a few hundred bytes of
// anchors and aliases can stand for gigabytes of tree. An alias-free text never reaches it.
struct YamlBudget {
  size_t nodes;
  size_t bytes;
  void take(size_t n) {
    if (nodes == 0 || bytes < n)
      throw std::runtime_error("yaml: the document expands past " + std::to_string(kMaxYamlNodes) +
                               " values or " + std::to_string(kMaxYamlBytes) + " bytes");
    --nodes;
    bytes -= n;
  }
};

Node fromYaml(const YAML::Node &y, YamlBudget &budget, int depth) {
  if (depth > kMaxDepth)
    throw std::runtime_error("yaml: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  Node n;
  switch (y.Type()) {
  case YAML::NodeType::Scalar:
    n.text = y.Scalar();
    budget.take(n.text.size());
    n.kind = y.Tag() == "?" ? resolvePlain(n.text) : Node::Text;
    break;
  case YAML::NodeType::Sequence:
    budget.take(0);
    n.kind = Node::List;
    for (const auto &e : y) n.items.push_back(fromYaml(e, budget, depth + 1));
    break;
  case YAML::NodeType::Map:
    budget.take(0);
    n.kind = Node::Map;
    for (const auto &e : y) {
      auto key = fromYaml(e.first, budget, depth + 1).text;
      n.entries.emplace_back(std::move(key), fromYaml(e.second, budget, depth + 1));
    }
    break;
  default:
    budget.take(0);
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
    return json ? fromJson(nlohmann::ordered_json::parse(text, depthLimit)) : [&] {
      YamlBudget budget{std::max(kMaxYamlNodes, text.size()), std::max(kMaxYamlBytes, text.size())};
      return fromYaml(YAML::Load(text), budget, 0);
    }();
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
