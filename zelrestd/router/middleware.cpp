// The access log, the token check with its refusals, and the recovery step.
#include "router/middleware.h"

#include "common/logger/buffered.h"
#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/auth/auth.h"
#include "json/bind.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>

namespace zel::router {
namespace {

// Digits of a fraction without trailing zeros: 1500000 of 9 digits -> "0015"; 0 -> "".
std::string fraction(long long value, int digits) {
  std::string s = std::to_string(value);
  // The count is unsigned, so the value must have no more than `digits` digits; scaled() ensures
  // this by passing a remainder of a unit that is ten to the power of `digits`.
  s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

// `unit` must be ten to the power of `digits`: 1500 ns with unit 1000 and 3 digits gives the whole
// part 1 and the remainder 500, cut to "5", so "1.5µs". A zero remainder drops the point as well.
std::string scaled(long long ns, long long unit, int digits, const char *suffix) {
  std::string frac = fraction(ns % unit, digits);
  return std::to_string(ns / unit) + (frac.empty() ? "" : "." + frac) + suffix;
}

void answer(Context &c, int status, const std::string &msg) {
  response::WriteJson(c.Res, status, json::Json{{"msg", msg}});
}

// Falls back to the default logger when no access log step has set one on the context.
std::shared_ptr<logger::Logger> logOf(const Context &c) {
  return c.ZelLogger ? c.ZelLogger : logger::GetDefault();
}

// The missing-token refusal, as JSON with padding when the query names a usable callback.
void missingToken(Context &c) {
  const std::string msg = "Missing authentication token. Login required";
  std::string body = json::Dump(json::Json{{"msg", msg}});
  std::string callback = c.Req.get_param_value("callback");
  c.Res.status = 403;
  // The name is copied unescaped into a script body, so one that fails the check gets the plain
  // JSON reply instead.
  if (c.Req.has_param("callback") && SafeCallbackName(callback))
    c.Res.set_content(callback + "(" + body + ");", "application/javascript; charset=utf-8");
  else
    c.Res.set_content(body, "application/json; charset=utf-8");
}

} // namespace

// Below one second a single unit is used; from there on hours and minutes are split off first and
// the rest is printed as seconds. 3661.5 s has 61 minutes, so 1 hour, and a rest of 1.5 s:
// "1h1m1.5s". Minutes are printed even when zero once there are hours, as in "1h0m0s".
std::string FormatElapsed(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns < 0) return "-" + FormatElapsed(-d);
  if (ns == 0) return "0s";
  if (ns < 1000) return std::to_string(ns) + "ns";
  if (ns < 1000000) return scaled(ns, 1000, 3, "µs");
  if (ns < 1000000000) return scaled(ns, 1000000, 6, "ms");
  long long minutes = ns / 60000000000LL;
  long long hours = minutes / 60;
  std::string out;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (minutes > 0) out += std::to_string(minutes % 60) + "m";
  return out + scaled(ns % 60000000000LL, 1000000000, 9, "s");
}

std::string AccessLine(std::time_t end, int status, std::chrono::nanoseconds elapsed,
                       const std::string &ip, const std::string &method,
                       const std::string &target) {
  // One clock per thread, so threads that log at the same time share no clock state and need no
  // lock here.
  thread_local logger::SecondClock clock("%Y/%m/%d - %H:%M:%S");
  return fmt::format("[ZELREST] {} | {:>3} | {:>13} | {:>15} | {} | {} |", clock.Text(end), status,
                     FormatElapsed(elapsed), ip, method, LoggedTarget(target));
}

namespace {

bool tokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Replaces runs shaped as a signed token: base64url text with two dots, holding "eyJ" (the
// start of an encoded JSON object) in its first part.
void hideSignedTokens(std::string &text) {
  for (size_t at = text.find("eyJ"); at != std::string::npos; at = text.find("eyJ", at + 1)) {
    size_t begin = at;
    while (begin > 0 && tokenChar(text[begin - 1])) --begin;
    size_t end = at, dots = 0;
    while (end < text.size() && (tokenChar(text[end]) || (text[end] == '.' && dots < 2))) {
      if (text[end] == '.') ++dots;
      ++end;
    }
    // Fewer than two dots is not a signed token; the text stays and the search moves on to the
    // next "eyJ".
    if (dots < 2) continue;
    text.replace(begin, end - begin, "***");
    // The text has changed length, so the search resumes from the replacement; the old position
    // could skip a later token or lie past the end.
    at = begin;
  }
}

// A query key that names a token: "token", "access_token", "jwt", without case.
bool tokenKey(std::string_view key) {
  std::string lower;
  for (char c : key) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "token" may stand anywhere in the key, while the other two names must match whole.
  return lower.find("token") != std::string::npos || lower == "jwt" || lower == "authorization";
}

} // namespace

// Masks in two passes, first by key and then by shape: "/a?x=1&token=abc" becomes
// "/a?x=1&token=***". Separators, keys and order are kept, so the line still shows what was
// requested.
std::string LoggedTarget(std::string_view target) {
  std::string out(target.substr(0, target.find('?')));
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    out += '?';
    for (bool firstParam = true;; firstParam = false) {
      size_t amp = query.find('&');
      std::string_view param = query.substr(0, amp);
      if (!firstParam) out += '&';
      size_t eq = param.find('=');
      // A parameter without "=" has no value to mask and is copied as it is.
      if (eq != std::string_view::npos && tokenKey(param.substr(0, eq))) {
        out.append(param.substr(0, eq + 1));
        out += "***";
      } else {
        out.append(param);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // Runs last and over the whole target, to catch tokens in the path or under keys that tokenKey()
  // does not know.
  hideSignedTokens(out);
  return out;
}

Middleware LoggerToFile(std::shared_ptr<logger::Logger> log) {
  // The daemon's own log takes the line at once, its time text made once a second.
  auto sink = logger::SinkOf(*log);
  return [log, sink](Context &c, const std::function<void()> &next) {
    // Set before next(), since the later steps log through the context.
    c.ZelLogger = log;
    auto start = std::chrono::steady_clock::now();
    next();
    // The line is built after next(), when the status is final. An exception leaving next() would
    // skip it, so the step that catches exceptions has to run inside this one.
    if (!log->Enabled(logger::Level::Info)) return;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The framework's -1 means that no status was set, which is logged as 200.
    int status = c.Res.status == -1 ? 200 : c.Res.status;
    std::time_t now = std::time(nullptr);
    std::string line =
        AccessLine(now, status, elapsed, c.Req.remote_addr, c.Req.method, c.Req.target);
    if (sink)
      sink->Write(logger::FastLine(now, logger::Level::Info, line));
    else
      log->Info("{}", line);
  };
}

std::expected<long long, std::string> Atoi(const std::string &text) {
  const char *first = text.data(), *last = text.data() + text.size();
  // from_chars takes a minus but no plus, so a leading plus is skipped here; the check below then
  // refuses "+-5", which would otherwise parse.
  if (first != last && *first == '+') ++first;
  long long value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  std::string quoted = "strconv.Atoi: parsing \"" + text + "\": ";
  // Trailing text is tested before the range, so a number too long that ends in a letter counts as
  // invalid syntax.
  if (text.empty() || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (first != text.data() && first < last && *first == '-'))
    return std::unexpected(quoted + "invalid syntax");
  if (ec == std::errc::result_out_of_range) return std::unexpected(quoted + "value out of range");
  return value;
}

bool SafeCallbackName(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char ch : name)
    if (!std::isalnum(ch) && ch != '_' && ch != '$' && ch != '.') return false;
  return true;
}

Middleware JWTAuth(jwt::JWT signer, config::Config cfg, std::shared_ptr<kvdb::KVStore> store,
                   UnixClock now) {
  return [signer = std::move(signer), cfg = std::move(cfg), store = std::move(store),
          now = std::move(now)](RoutedContext &c, const std::function<void()> &next) {
    // A path without a route is checked too: without a token it gets 403, and its 404 only after
    // passing.
    if (c.Matched && c.Matched->Exempt) return next();
    auto log = logOf(c);
    std::string header = c.Req.get_header_value("Authorization");
    if (header.empty()) {
      missingToken(c);
      log->Info("Request denied without token");
      return;
    }
    log->Debug("Checking the request's token");
    size_t blank = header.find(' ');
    // The scheme is compared with case and ends at the first blank; everything after that blank is
    // the token.
    if (blank == std::string::npos || header.substr(0, blank) != "Bearer")
      return answer(c, 400, "Token is invalid.");
    const std::string token = header.substr(blank + 1);
    std::time_t t = now();
    auto claims = signer.ParseToken(token, t);
    // A token of ours with an expiry claim that has passed is refused like any other verdict:
    // its claims are not given back, so there is no user to go on with.
    if (!claims) return answer(c, 400, "Request failed. " + claims.error());
    c.User = claims->Name;

    // Stays at 30 when the setting is empty or does not parse.
    long long minutes = 30;
    if (!cfg.Timeout.empty()) {
      if (auto parsed = Atoi(cfg.Timeout); parsed)
        minutes = *parsed;
      else
        log->Warn("The timeout value in zelrestd.yaml is invalid: {}", parsed.error());
    }
    // A valid signature is not enough: the store must also hold a record under this key, whose
    // value is the Unix time of last use.
    const std::string key = token + "-" + c.User;
    auto record = store->Get("jwt", key);
    if (!record) {
      // The store's text names the key, which holds the token: the log names it by its tag.
      std::string why = record.error().text;
      if (record.error().kind == kvdb::StoreError::Kind::Key)
        why = "key of token " + auth::TokenTag(token) + " of user " + c.User + " not found";
      log->Warn("Could not read the current token record from the token store: {}", why);
      return answer(c, 400, "Request failed. Token is invalid");
    }
    auto stored = Atoi(*record);
    if (!stored) {
      log->Warn("Stored time is invalid: {}", stored.error());
      return answer(c, 400, "Request failed. Token is invalid");
    }
    // The limit counts from last use, not from issue. With 30 minutes and a stored 1000, a request
    // at 2800 passes and one at 2801 is refused.
    if (static_cast<long long>(t) - *stored > minutes * 60)
      return answer(c, 403, "Token expired. Login required");
    // Moves the last use forward, never back, and writes nothing for further requests within the
    // same second. The result is dropped, so a failed write does not refuse the request.
    if (*stored < static_cast<long long>(t)) (void)store->Put("jwt", key, std::to_string(t));
    next();
  };
}

Middleware Recovery(ReportSink report) {
  if (!report)
    report = [](const std::string &text) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    };
  // The exception ends here, so the steps outside this one carry on as after a normal return and
  // see status 500.
  return [report](Context &c, const std::function<void()> &next) {
    std::string what;
    try {
      next();
      return;
    } catch (const std::exception &e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    report(fmt::format("[Recovery] panic recovered: {} {} {}", c.Req.method, c.Req.path, what));
    c.Res.status = 500;
    // The handler may have filled part of a reply before throwing; its body and the headers
    // describing it are dropped, while other headers stay.
    c.Res.body.clear();
    c.Res.headers.erase("Content-Type");
    c.Res.headers.erase("Content-Length");
  };
}

} // namespace zel::router
