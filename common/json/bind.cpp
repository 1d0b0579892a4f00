// The body binder: one pass over the object's keys in document order, then the required check.
#include "json/bind.h"

#include <algorithm>
#include <cctype>

namespace zel::json {

// Fills caller-owned variables from a JSON object through a table of fields, and turns JSON into
// text with bad UTF-8 replaced. Each registering call appends a key with two closures over its
// target: one checks the type and stores, the other tells whether the target counts as empty. Bind
// parses the text and passes the result to BindJson, which runs those closures. Values stored
// before an error stay in their targets, so a failed bind can leave a record partly filled.
std::string Dump(const Json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The size check comes first because std::equal reads as many characters of b as a has. The casts
// keep negative char values out of std::tolower, where they are undefined.
bool sameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string typeError(const std::string &key, const char *want, const Json &got) {
  return "field \"" + key + "\" must be " + want + ", not " + got.type_name();
}

} // namespace

// The required check looks at the target, not at the body, so a target that already holds text
// passes without its key.
Binder &Binder::Text(std::string key, std::string &out, bool required) {
  // The closure keeps its own copy for error texts, since key itself is moved into the field.
  std::string k = key;
  fields_.push_back({std::move(key), required,
                     [&out, k](const Json &v) -> std::string {
                       if (!v.is_string()) return typeError(k, "a string", v);
                       out = v.get<std::string>();
                       return {};
                     },
                     [&out] { return out.empty(); }});
  return *this;
}

Binder &Binder::Int(std::string key, std::int64_t &out, bool required) {
  std::string k = key;
  fields_.push_back({std::move(key), required,
                     [&out, k](const Json &v) -> std::string {
                       if (v.is_number_integer()) {
                         // Without this check a value above INT64_MAX would wrap:
                         // 18446744073709551615 would be stored as -1.
                         if (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)
                           return "field \"" + k + "\" is out of range";
                         out = v.get<std::int64_t>();
                         return {};
                       }
                       // Fractions end here, and so does 1.0, which the parser also holds as a
                       // float.
                       if (v.is_number_float()) return typeError(k, "an integer", v);
                       return typeError(k, "a number", v);
                     },
                     [&out] { return out == 0; }});
  return *this;
}

Binder &Binder::Number(std::string key, double &out, bool required) {
  std::string k = key;
  fields_.push_back({std::move(key), required,
                     [&out, k](const Json &v) -> std::string {
                       // Integers pass as well as floats, so 3 is stored as 3.0.
                       if (!v.is_number()) return typeError(k, "a number", v);
                       out = v.get<double>();
                       return {};
                     },
                     [&out] { return out == 0; }});
  return *this;
}

// There is no required option, because an explicit false would look the same as a missing key.
Binder &Binder::Flag(std::string key, bool &out) {
  std::string k = key;
  fields_.push_back({std::move(key), false,
                     [&out, k](const Json &v) -> std::string {
                       if (!v.is_boolean()) return typeError(k, "a boolean", v);
                       out = v.get<bool>();
                       return {};
                     },
                     [&out] { return !out; }});
  return *this;
}

Binder &Binder::Texts(std::string key, std::vector<std::string> &out, bool required) {
  std::string k = key;
  fields_.push_back({std::move(key), required,
                     [&out, k](const Json &v) -> std::string {
                       if (!v.is_array()) return typeError(k, "a list of strings", v);
                       // Items are gathered aside, so a list such as ["a",1] fails at its second
                       // item and leaves the target untouched.
                       std::vector<std::string> texts;
                       texts.reserve(v.size());
                       for (const auto &item : v) {
                         if (!item.is_string()) return typeError(k, "a list of strings", v);
                         texts.push_back(item.get<std::string>());
                       }
                       out = std::move(texts);
                       return {};
                     },
                     [&out] { return out.empty(); }});
  return *this;
}

// Takes a value of any type. For the required check null, {} and [] are empty, while "", 0 and
// false count as given.
Binder &Binder::Value(std::string key, Json &out, bool required) {
  fields_.push_back({std::move(key), required,
                     [&out](const Json &v) -> std::string {
                       out = v;
                       return {};
                     },
                     [&out] { return out.is_null() || (out.is_structured() && out.empty()); }});
  return *this;
}

std::expected<void, std::string> Binder::Bind(std::string_view body) const {
  // With exceptions off, a syntax error, an empty body or text after the value yields a discarded
  // value instead of a throw.
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return std::unexpected("invalid JSON in the request body");
  return BindJson(parsed);
}

std::expected<void, std::string> Binder::BindJson(const Json &object) const {
  if (!object.is_object())
    return std::unexpected(std::string("the request body must be a JSON object, not ") +
                           object.type_name());
  for (const auto &[key, value] : object.items()) {
    // A null leaves the field as it is, as for a key that is absent.
    if (value.is_null()) continue;
    // An exact match is sought over all fields first. With fields "id" and "ID", a single search
    // without case would give both keys to whichever was registered first.
    auto exact =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field &f) { return f.key == key; });
    auto field = exact != fields_.end()
                     ? exact
                     : std::find_if(fields_.begin(), fields_.end(),
                                    [&](const Field &f) { return sameFolded(f.key, key); });
    if (field == fields_.end()) continue;
    if (std::string error = field->assign(value); !error.empty()) return std::unexpected(error);
  }
  // Runs after all keys are stored, so key order in the body does not matter; the first empty
  // required field in registration order is the one reported.
  for (const auto &field : fields_)
    if (field.required && field.empty())
      return std::unexpected("field \"" + field.key + "\" is required");
  return {};
}

} // namespace zel::json
