// Records with an exact JSON layout: each record declares its fields once, in key order,
// with the rule for leaving a field out, as a table beside the record:
//   inline auto fields(const JobMsg &) {
//     return std::tuple{field("Time", &JobMsg::Time, Always), field("Content", ...)};
//   }
// toJson then writes the record's keys in that order. An "Omit" field is left out when it
// holds its zero value (0, false, empty text, list or map, absent optional); a nested
// record held by value is never empty, so it is always written.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vornclient {

using Json = nlohmann::ordered_json;

enum JsonRule { Always, Omit };

template <class R, class M> struct Field {
  const char *name;
  M R::*member;
  JsonRule rule;
};

template <class R, class M>
constexpr Field<R, M> field(const char *name, M R::*member, JsonRule r) {
  return {name, member, r};
}

template <class T>
concept JsonRecord = requires(const T &t) {
  fields(t);
};

namespace jsonrec {

template <class T> struct isVector : std::false_type {};
template <class T> struct isVector<std::vector<T>> : std::true_type {};
template <class T> struct isOptional : std::false_type {};
template <class T> struct isOptional<std::optional<T>> : std::true_type {};
template <class T> struct isMap : std::false_type {};
template <class K, class V> struct isMap<std::map<K, V>> : std::true_type {};

// A single-precision value as its shortest decimal text reads back in double precision, so
// that 0.1f is written 0.1 and not 0.10000000149011612.
double widen(float v);

template <class T> bool isEmpty(const T &v) {
  if constexpr (std::is_arithmetic_v<T>)
    return v == T{};
  else if constexpr (std::is_same_v<T, std::string> || isVector<T>::value || isMap<T>::value)
    return v.empty();
  else if constexpr (isOptional<T>::value)
    return !v.has_value();
  else
    return false;
}

// Appends a key known to be new: the ordered object's own insertion searches every key
// before it, which a record with a fixed key set does not need.
inline void append(Json &object, const char *key, Json value) {
  object.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
}

} // namespace jsonrec

template <class T> Json toJson(const T &v) {
  using namespace jsonrec;
  if constexpr (std::is_same_v<T, Json>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return Json(v);
  else if constexpr (std::is_same_v<T, float>)
    return Json(widen(v));
  else if constexpr (std::is_floating_point_v<T>)
    return Json(double(v));
  else if constexpr (std::is_unsigned_v<T>)
    return Json(uint64_t(v));
  else if constexpr (std::is_integral_v<T>)
    return Json(int64_t(v));
  else if constexpr (std::is_same_v<T, std::string>)
    return Json(v);
  else if constexpr (isOptional<T>::value)
    return v ? toJson(*v) : Json(nullptr);
  else if constexpr (isVector<T>::value) {
    Json out = Json::array();
    auto &a = out.get_ref<Json::array_t &>();
    a.reserve(v.size());
    for (const auto &e : v) a.push_back(toJson(e));
    return out;
  } else if constexpr (isMap<T>::value) {
    Json out = Json::object();
    for (const auto &[k, e] : v) append(out, k.c_str(), toJson(e));
    return out;
  } else {
    static_assert(JsonRecord<T>, "no JSON form for this type");
    Json out = Json::object();
    std::apply(
        [&](const auto &...f) {
          auto put = [&](const auto &fd) {
            const auto &value = v.*(fd.member);
            if (fd.rule == Omit && isEmpty(value)) return;
            append(out, fd.name, toJson(value));
          };
          (put(f), ...);
        },
        fields(v));
    return out;
  }
}

// The JSON text of a value; bad UTF-8 in a library text is replaced rather than thrown on.
template <class T> std::string toJsonText(const T &v) {
  return toJson(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace vornclient
