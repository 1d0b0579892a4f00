// Request bodies read into fixed records: unknown keys ignored, keys matched to fields without
// regard to letter case, required fields present and not empty or zero. Also the one JSON dump
// that never throws on bad UTF-8.
#pragma once

#include "error/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::json {

using Json = nlohmann::ordered_json;

// Text of a JSON value; invalid UTF-8 is replaced instead of failing.
std::string Dump(const Json &value);

// Describes a record's fields, then reads a body into them:
//   std::string user, pass;
//   auto ok = Binder().Text("username", user, true).Text("password", pass, true).Bind(body);
// The targets must outlive Bind. A key given twice counts with its last value; a key that
// matches a field name exactly wins over one that matches only without case.
class Binder {
public:
  Binder &Text(std::string key, std::string &out, bool required = false);
  Binder &Int(std::string key, std::int64_t &out, bool required = false);
  Binder &Number(std::string key, double &out, bool required = false);
  Binder &Flag(std::string key, bool &out);
  Binder &Texts(std::string key, std::vector<std::string> &out, bool required = false);
  // Any JSON value, for nested records that a caller binds itself.
  Binder &Value(std::string key, Json &out, bool required = false);

  // Fails with a text fit for the caller: the body is no JSON object, a value has the wrong
  // type, or a required field is missing or empty.
  Status Bind(std::string_view body) const;
  Status BindJson(const Json &object) const;

private:
  struct Field {
    std::string key;
    bool required;
    // Stores a value; returns the error text, empty on success.
    std::function<std::string(const Json &)> assign;
    std::function<bool()> empty;
  };
  std::vector<Field> fields_;
};

} // namespace zel::json
