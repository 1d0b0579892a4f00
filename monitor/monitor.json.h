// Text placed inside a JSON string by the monitor library and the web-portal tools: a quote,
// a backslash or a control character must not end or break the string; every other byte is
// kept as it is.
#pragma once

#include <cstdio>
#include <string>

inline void appendJsonText(std::string &out, const char *s) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : ""); *p; p++) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += char(*p);
    }
  }
}

inline std::string jsonText(const char *s) {
  std::string out;
  appendJsonText(out, s);
  return out;
}
