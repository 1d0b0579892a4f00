// The head scanner: lines end in CR LF, field names are tokens followed at once by the colon,
// and the body is framed by one Content-Length or by chunked coding alone.
#include "http/head.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zel::http {
namespace {

bool tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tchar(c); });
}

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The methods the request handling knows; others are not implemented.
bool knownMethod(std::string_view m) {
  static constexpr std::array<std::string_view, 10> known = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(known.begin(), known.end(), m) != known.end();
}

RequestHead bad(int status) {
  RequestHead h;
  h.state = RequestHead::State::Bad;
  h.status = status;
  return h;
}

// The comma-separated elements of a field value, each trimmed; false when one is empty.
template <typename F> bool eachElement(std::string_view value, F f) {
  for (;;) {
    size_t comma = value.find(',');
    std::string_view item = trim(value.substr(0, comma));
    if (item.empty() || !f(item)) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool requestLine(std::string_view line, RequestHead &h) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return false;
  h.method = line.substr(0, sp1);
  h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!token(h.method) || h.target.empty()) return false;
  for (unsigned char c : h.target)
    if (c <= 0x20 || c == 0x7f) return false;
  if (version == "HTTP/1.0")
    h.http10 = true;
  else if (version != "HTTP/1.1")
    return false;
  return true;
}

} // namespace

bool MethodTakesBody(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE" || m == "PRI";
}

const char *StatusText(int status) {
  switch (status) {
  case 400:
    return "Bad Request";
  case 408:
    return "Request Timeout";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 431:
    return "Request Header Fields Too Large";
  case 501:
    return "Not Implemented";
  case 503:
    return "Service Unavailable";
  default:
    return "Error";
  }
}

RequestHead ScanHead(std::string_view bytes, size_t maxBytes) {
  RequestHead h;
  size_t lead = 0;
  while (bytes.substr(lead, 2) == "\r\n") lead += 2;
  if (lead > 64) return bad(400);
  std::string_view rest = bytes.substr(lead);
  bool sawLine = false, sawTe = false, sawLength = false;
  size_t at = 0;
  for (;;) {
    size_t lf = rest.find('\n', at);
    size_t limit = sawLine ? kMaxFieldLineBytes : kMaxTargetBytes + 32;
    if (lf == std::string_view::npos) {
      // The line so far may already be too long, or the head too large.
      if (rest.size() - at > limit + 2) return bad(sawLine ? 400 : 414);
      if (rest.size() > maxBytes) return bad(431);
      for (size_t i = at; i < rest.size(); ++i)
        if (rest[i] == '\r' && i + 1 < rest.size()) return bad(400);
      return h;
    }
    if (lf + 1 > maxBytes) return bad(431);
    // A line feed without its carriage return, or a carriage return inside a line.
    if (lf == at || rest[lf - 1] != '\r') return bad(400);
    std::string_view line = rest.substr(at, lf - 1 - at);
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
      return bad(400);
    if (line.size() > limit) return bad(sawLine ? 400 : 414);
    at = lf + 1;
    if (!sawLine) {
      if (!requestLine(line, h)) {
        if (h.target.size() > kMaxTargetBytes) return bad(414);
        return bad(400);
      }
      if (h.target.size() > kMaxTargetBytes) return bad(414);
      if (!knownMethod(h.method)) return bad(501);
      sawLine = true;
      continue;
    }
    if (line.empty()) break;
    // No folded lines, and no white space between the name and the colon.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bad(400);
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (!token(name)) return bad(400);
    if (sameText(name, "Content-Length")) {
      bool ok = eachElement(value, [&](std::string_view item) {
        if (item.size() > 18 ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return false;
        uint64_t n = 0;
        for (char c : item) n = n * 10 + static_cast<uint64_t>(c - '0');
        if (sawLength && *h.contentLength != n) return false;
        sawLength = true;
        h.contentLength = n;
        return true;
      });
      if (!ok) return bad(400);
    } else if (sameText(name, "Transfer-Encoding")) {
      // Only chunked alone is understood; it must come once and last.
      int status = 0;
      bool ok = eachElement(value, [&](std::string_view item) {
        if (h.chunked) status = 400; // something after chunked, or chunked twice
        if (sameText(item, "chunked"))
          h.chunked = true;
        else
          status = status ? status : 501;
        return status == 0;
      });
      if (!ok) return bad(status ? status : 400);
      sawTe = true;
    } else if (sameText(name, "Content-Encoding")) {
      // A coded body could grow past any bound once decoded.
      bool ok =
          eachElement(value, [](std::string_view item) { return sameText(item, "identity"); });
      if (!ok) return bad(415);
    }
  }
  if (sawTe && (!h.chunked || sawLength || h.http10)) return bad(400);
  h.state = RequestHead::State::Complete;
  h.lead = lead;
  h.size = at;
  return h;
}

} // namespace zel::http
