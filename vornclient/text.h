// Texts of the library's records as the binding's records hold them.
#pragma once

#include <string>
#include <string_view>

namespace vornclient {

// A library text, the empty text for a null pointer.
inline std::string str(const char *s) {
  return s ? s : "";
}

// The text without the characters of set at either end.
inline std::string_view trim(std::string_view text, std::string_view set) {
  const size_t b = text.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(set) - b + 1);
}

// The text without surrounding white space.
inline std::string trimmed(std::string_view text) {
  return std::string(trim(text, " \t\n\r\f\v"));
}
inline std::string trimmed(const char *s) {
  return trimmed(std::string_view(s ? s : ""));
}

} // namespace vornclient
