// A JSON or YAML text read into one value tree, and the reader that walks such a tree into
// records, matching keys the way each format wants.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vntool {

// A parsed JSON or YAML value.
struct Node {
  enum Kind { Null, Bool, Number, Text, List, Map };
  Kind kind = Null;
  std::string text; // the scalar as written: the string itself, the digits, true or false
  std::vector<Node> items;
  // A mapping's entries in their written order; not a std::pair, which may not hold the type
  // still being declared (clang refuses it).
  struct Entry;
  std::vector<Entry> entries;
  // The value's plain default text form: a list's items between square brackets, a mapping's
  // entries as key:value in key order inside "map[...]", both separated by blanks.
  std::string plain() const;
};

struct Node::Entry {
  std::string first; // the key
  Node second;       // the value
};

// Parses JSON, or YAML when json is false; the error is the parser's text. A YAML text whose
// aliases would expand it past 100,000 values or 16 MiB (or past its own size) is refused.
std::expected<Node, std::string> parseNode(const std::string &text, bool json);

// The kind a plain (unquoted, untagged) YAML scalar reads as: null, a flag, a number or text.
Node::Kind resolvePlain(const std::string &s);

// Reads values of a tree into fields. JSON keys match field names without regard to case;
// YAML keys are the field names in lower case, or the YAML name given with the field.
class FieldReader {
public:
  using Result = std::expected<void, std::string>;
  explicit FieldReader(bool yaml) : yaml_(yaml) {}

  bool keyIs(const std::string &key, const std::string &field,
             const char *yamlKey = nullptr) const {
    if (yaml_) return key == (yamlKey ? std::string(yamlKey) : lower(field));
    return lower(key) == lower(field);
  }

  Result mismatch(const Node &n, const std::string &field, const char *type) const;
  // A null leaves a field as it is.
  Result text(const Node &n, const std::string &field, std::string &out) const;
  Result integer(const Node &n, const std::string &field, long long &out) const;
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

  static std::string lower(std::string s);

private:
  bool yaml_;
};

} // namespace vntool
