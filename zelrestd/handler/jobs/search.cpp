// The search language's translation, step by step as the language behaves: quotes stripped in
// bulk, operators found by a fixed order, times in the daemon's local zone.
#include "handler/jobs/search.h"

#include "handler/seam/backend.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <utility>

namespace zel::job {
namespace {

using json::Json;

// Translates a job search text into the JSON of an Elasticsearch query. convertToESQuery hands the
// text to parseQuery, which strips enclosing quotes and splits on "&&", then on "||", through
// parseLogicalQuery, which calls parseQuery again for each piece. A piece without either operator
// reaches parseComparison, which cuts it at a comparison operator, looks the field up in this
// table and builds a term, range, wildcard or must_not node, or a script node when the field side
// holds arithmetic. A failure comes back as an Expected error and ends the translation. The
// functions share no mutable state, but time values depend on the process's time zone.
constexpr std::array<std::pair<std::string_view, const char *>, 24> kFields = {{
    {"description", "jobDesc"},
    {"exec_cwd", "execCwd"},
    {"exit_code", "exitStatus"},
    {"finish_time", "endTimeUTC"},
    {"from_host", "fromHost"},
    {"jobid", "jobId"},
    {"job_group", "jobGroup"},
    {"job_name", "jobName"},
    {"job_priority", "userPriority"},
    {"last_ut", "cpuUsage"},
    {"mem", "mem"},
    {"project", "projectName"},
    {"reqhost", "askedHosts"},
    {"reqmem", "memReq"},
    {"Runlimit", "rLimit"},
    {"run_time", "runTime"},
    {"slots", "numProcessors"},
    {"sub_cwd", "cwd"},
    {"start_time", "startTimeUTC"},
    {"submit_time", "submitTimeUTC"},
    {"user", "userName"},
    {"user_group", "userGroup"},
    {"jobindex", "idx"},
    {"idle_factor", "cpuUsage"},
}};

// Order matters: parseComparison takes the first entry found anywhere outside quotes. With "<"
// ahead of "<=", the text "mem <= 4" would be cut at "<" and leave "= 4" as the value.
constexpr std::array<std::string_view, 6> kOperators = {"==", "!=", "<=", ">=", "<", ">"};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A lone quote character counts as enclosed, since front and back are then the same byte; trimChar
// reduces it to an empty view.
bool enclosedIn(std::string_view s, char c) {
  return !s.empty() && s.front() == c && s.back() == c;
}

// Flips the quote flags for one byte: a quote of one kind counts only outside the other kind.
struct Quotes {
  bool inDouble = false, inSingle = false;
  void See(char c) {
    // The byte is a single character, so at most one of the two flags changes per call. An
    // apostrophe within double quotes changes nothing, which keeps "it's" one quoted text.
    if (c == '"' && !inSingle) inDouble = !inDouble;
    if (c == '\'' && !inDouble) inSingle = !inSingle;
  }
  bool Inside() const { return inDouble || inSingle; }
};

// A decimal floating-point text, as a number reader accepts it: sign, digits with an optional
// point and fraction, an optional exponent. Names such as "inf" and "nan" are no numbers here.
bool decimalFloat(std::string_view s, double &out) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  // Digits on either side of the point share one count, so "5." and ".5" both pass while "." alone
  // fails the check below.
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp;
    // An exponent mark needs at least one digit after it: "1e3" is a number, "1e" and "1e+" stay
    // text.
    if (exp == 0) return false;
  }
  if (i != body.size()) return false;
  // std::from_chars does not accept a leading plus, so it is cut off here. s cannot be empty at
  // this point because at least one digit was counted.
  std::string_view number = s.front() == '+' ? s.substr(1) : s;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  // A value beyond the range of double, such as 1e999, is reported as an error by from_chars, so
  // parseValue keeps it as text.
  return ec == std::errc() && end == number.data() + number.size() && std::isfinite(out);
}

// A number as JSON: whole numbers are written without a fraction.
Json number(double v) {
  // The bound is 2 to the 53rd; below it a double holds whole numbers exactly and the cast loses
  // nothing. "4.0" is written as 4 and "1e3" as 1000, while 4.5 stays a fraction.
  if (std::nearbyint(v) == v && std::fabs(v) < 9007199254740992.0) return static_cast<int64_t>(v);
  return v;
}

// Builds the two-level object that term, range and wildcard nodes share: kind "term", field
// "userName" and value "bob" give {"term":{"userName":"bob"}}.
Json node(const char *kind, const char *field, Json value) {
  Json inner = Json::object();
  inner[field] = std::move(value);
  Json out = Json::object();
  out[kind] = std::move(inner);
  return out;
}

Json matchAll() {
  Json out = Json::object();
  out["match_all"] = Json::object();
  return out;
}

Json term(const char *field, Json value) {
  return node("term", field, std::move(value));
}

// must_not also lets through documents that lack the field, so an inequality finds jobs for which
// the value was not recorded.
Json notEqual(const char *field, Json value) {
  Json b = Json::object();
  b["must_not"] = term(field, std::move(value));
  Json out = Json::object();
  out["bool"] = std::move(b);
  return out;
}

Json range(const char *field, const char *relation, Json value) {
  Json r = Json::object();
  r[relation] = std::move(value);
  return node("range", field, std::move(r));
}

// Null stands for "==" and "!=", which compare then handles as equality and inequality.
const char *rangeRelation(std::string_view op) {
  if (op == "<") return "lt";
  if (op == ">") return "gt";
  if (op == "<=") return "lte";
  if (op == ">=") return "gte";
  return nullptr;
}

// The fields whose values parseComparison reads as local dates and compares as epoch seconds.
bool isTimeField(std::string_view f) {
  return f == "submit_time" || f == "start_time" || f == "finish_time";
}

// value in the comparison's node: a range, an inequality or an equality.
Json compare(const char *field, std::string_view op, Json value) {
  if (const char *rel = rangeRelation(op)) return range(field, rel, std::move(value));
  if (op == "!=") return notEqual(field, std::move(value));
  return term(field, std::move(value));
}

bool isArithmetic(char c) {
  return c == '+' || c == '-' || c == '*' || c == '/';
}

// A plain decimal number: optional sign, digits, optionally a point and digits.
bool plainNumber(std::string_view v) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  size_t start = i;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  if (i == start) return false;
  if (i < v.size() && v[i] == '.') {
    size_t frac = ++i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == frac) return false;
  }
  return i == v.size();
}

} // namespace

Expected<Json> parseLogicalQuery(std::string_view text, std::string_view op) {
  auto pieces = splitPreservingQuotes(text, op);
  // Fewer than two pieces means that op stood only within quotes or had nothing on one side: "mem
  // > 4 &&" gives one piece and fails here.
  if (pieces.size() < 2) return Fail(fmt::format("invalid logical expression: {}", text));
  Json list = Json::array();
  for (const auto &piece : pieces) {
    std::string_view p = trim(piece);
    // A blank piece is dropped, as in "a == 1 || || b == 2". Passed on, parseQuery would turn it
    // into match_all, and a match_all among "should" clauses matches every document.
    if (p.empty()) continue;
    auto got = parseQuery(p);
    if (!got) return got;
    list.push_back(std::move(*got));
  }
  Json b = Json::object();
  // Elasticsearch requires every "must" clause to match. In a bool node with "should" alone, at
  // least one of its clauses has to match.
  b[op == "&&" ? "must" : "should"] = std::move(list);
  Json out = Json::object();
  out["bool"] = std::move(b);
  return out;
}

Expected<Json> parseQuery(std::string_view text) {
  text = trim(text);
  if (text.empty()) return matchAll();
  // Quotes around the whole expression have to go before the split, as operators inside quotes do
  // not separate pieces. Every leading and trailing quote of that kind is removed, not just one
  // pair.
  if (enclosedIn(text, '"'))
    text = trim(trimChar(text, '"'));
  else if (enclosedIn(text, '\''))
    text = trim(trimChar(text, '\''));
  // Splitting on "&&" first makes it the outer node: "user == a && mem > 1 || mem < 9" becomes a
  // must of the user term and a should of the two ranges.
  if (text.find("&&") != std::string_view::npos) return parseLogicalQuery(text, "&&");
  if (text.find("||") != std::string_view::npos) return parseLogicalQuery(text, "||");
  return parseComparison(text);
}

// An exact, case-sensitive match: "Runlimit" is found, "runlimit" is not.
const char *fieldMapping(std::string_view searchField) {
  for (const auto &[name, doc] : kFields)
    if (name == searchField) return doc;
  return nullptr;
}

bool parseDecimal(std::string_view text, int64_t &out) {
  std::string_view digits = text;
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // With the plus removed, a second sign must not follow, or "+-5" would be read as -5.
  if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-')) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Trailing characters and 64-bit overflow both give false. out counts only on true: for "12x" it
  // already holds 12 when the call fails.
  return ec == std::errc() && end == digits.data() + digits.size();
}

Expected<std::string> convertToESQuery(std::string_view search) {
  auto q = parseQuery(search);
  if (!q) return Fail(q.error());
  return json::Dump(*q);
}

std::vector<std::string> splitPreservingQuotes(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  std::string current;
  Quotes q;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Quote characters stay in the piece, because parseComparison strips them from the value
    // later. An unclosed quote keeps the rest of the text in one piece.
    if ((c == '"' && !q.inSingle) || (c == '\'' && !q.inDouble)) {
      q.See(c);
      current += c;
    } else if (!q.Inside() && !sep.empty() && text.substr(i, sep.size()) == sep) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      current.clear();
      // The loop's own increment steps over the last byte of sep.
      i += sep.size() - 1;
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

long findOperatorPosition(std::string_view text, std::string_view op) {
  if (op.size() > text.size()) return -1;
  Quotes q;
  for (size_t i = 0; i + op.size() <= text.size(); ++i) {
    // The flags are updated before the test, so an opening quote already counts as inside and a
    // closing one as outside.
    q.See(text[i]);
    if (q.Inside()) continue;
    if (text.substr(i, op.size()) == op) return static_cast<long>(i);
  }
  return -1;
}

Expected<Json> parseComparison(std::string_view text) {
  text = trim(text);
  std::string_view op;
  long at = -1;
  for (std::string_view candidate : kOperators)
    if ((at = findOperatorPosition(text, candidate)) >= 0) {
      op = candidate;
      break;
    }
  if (at < 0) return Fail(fmt::format("unsupported comparison operator in expression: {}", text));
  std::string_view field = trim(text.substr(0, static_cast<size_t>(at)));
  std::string_view value = trim(text.substr(static_cast<size_t>(at) + op.size()));
  // Names in the table contain underscores but none of these four characters, so an arithmetic
  // sign marks an expression of several fields.
  if (field.find_first_of("/*+-") != std::string_view::npos)
    return parseArithmeticComparison(field, op, value);
  const char *doc = fieldMapping(field);
  // The value of an unknown field is not examined: "foo > bar" gives match_all, not an error.
  if (!doc) return matchAll();
  // Quotes are removed before the value is typed, so jobid == "101" still compares with the number
  // 101.
  if (enclosedIn(value, '\''))
    value = trimChar(value, '\'');
  else if (enclosedIn(value, '"'))
    value = trimChar(value, '"');
  // Dates leave the function here, before the wildcard and number handling below.
  if (isTimeField(field)) {
    auto t = convertTimeFormat(value);
    if (!t)
      return Fail(fmt::format("failed to convert time format for field {}: {}", field, t.error()));
    return compare(doc, op, *t);
  }
  // value is a view, so the string it refers to after the conversion has to live until the end of
  // the function and not just inside the if.
  std::string minutes;
  if (field == "run_time") {
    int64_t n = 0;
    // The two bounds keep n * 60 within 64 bits. "run_time > 5" becomes a range on runTime with gt
    // 300.
    if (!parseDecimal(value, n) || n > INT64_MAX / 60 || n < INT64_MIN / 60)
      return Fail(fmt::format("invalid int value for run_time: {}", value));
    minutes = std::to_string(n * 60);
    value = minutes;
  }
  // An asterisk is a pattern for "==" only; with the other operators it is compared as a literal
  // character.
  if (op == "==" && value.find('*') != std::string_view::npos)
    return node("wildcard", doc, std::string(value));
  return compare(doc, op, parseValue(value));
}

// Builds a painless script from an expression of fields. "mem / slots" with ">" and "4" gives
// "(doc['numProcessors'].value > 0) && (doc['mem'].value / doc['numProcessors'].value > 4)". The
// caller passes value with its quotes still on, so a quoted number is refused here.
Expected<Json> parseArithmeticComparison(std::string_view fieldExpr, std::string_view op,
                                         std::string_view value) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at <= fieldExpr.size();) {
    size_t next = at;
    while (next < fieldExpr.size() && !isArithmetic(fieldExpr[next])) ++next;
    if (next > at) pieces.push_back(fieldExpr.substr(at, next - at));
    at = next + 1;
  }
  // Every operand must be a field of the table. A constant is none, so "mem/1024 > 2" ends as
  // match_all. Past this loop the lookups of these pieces below cannot return null.
  for (auto p : pieces)
    if (!fieldMapping(trim(p))) return matchAll();
  std::string expr(fieldExpr);
  for (auto p : pieces) {
    // A piece still carries its surrounding blanks, so replacing it whole removes them too;
    // otherwise doc['mem '] would name another field.
    size_t found = expr.find(p);
    if (found != std::string::npos) expr.replace(found, p.size(), fieldMapping(trim(p)));
  }
  std::string script;
  // Each arithmetic sign closes one doc access and opens the next. The outermost "doc['" and
  // "'].value" come from the format strings below.
  for (char c : expr) {
    if (isArithmetic(c))
      script += fmt::format("'].value {} doc['", c);
    else
      script += c;
  }
  if (!plainNumber(value))
    return Fail(fmt::format("invalid number in arithmetic comparison: {}", value));
  std::string source;
  size_t slash = fieldExpr.rfind('/');
  std::string divisor;
  if (slash != std::string_view::npos) {
    divisor = std::string(trim(fieldExpr.substr(slash + 1)));
    if (const char *doc = fieldMapping(divisor)) divisor = doc;
  }
  // The test of the divisor comes first since && stops at a false left side, so for "mem/slots" a
  // document with zero slots is passed over before the division is evaluated.
  if (!divisor.empty())
    source =
        fmt::format("(doc['{}'].value > 0) && (doc['{}'].value {} {})", divisor, script, op, value);
  else
    source = fmt::format("doc['{}'].value {} {}", script, op, value);
  Json inner = Json::object();
  inner["source"] = std::move(source);
  inner["lang"] = "painless";
  Json s = Json::object();
  s["script"] = std::move(inner);
  Json out = Json::object();
  out["script"] = std::move(s);
  return out;
}

Expected<int64_t> convertTimeFormat(std::string_view text) {
  text = trim(text);
  if (text.empty()) return Fail("empty time string");
  std::string_view datePart = text, timePart = "00:00:00";
  if (size_t blank = text.find(' '); blank != std::string_view::npos) {
    datePart = text.substr(0, blank);
    timePart = text.substr(blank + 1);
  }
  std::string date(datePart);
  // Both separators become one, so 2024-05-01 and 2024/05/01 take the same path.
  for (char &c : date)
    if (c == '-') c = '/';
  auto parts = backend::Split(date, "/");
  if (parts.size() != 3)
    return Fail(fmt::format("invalid date format, expected yyyy/mm/dd: {}", date));
  int64_t year = 0, month = 0, day = 0;
  if (!parseDecimal(trim(parts[0]), year)) return Fail(fmt::format("invalid year: {}", parts[0]));
  if (!parseDecimal(trim(parts[1]), month)) return Fail(fmt::format("invalid month: {}", parts[1]));
  if (!parseDecimal(trim(parts[2]), day)) return Fail(fmt::format("invalid day: {}", parts[2]));
  if (month < 1 || month > 12) return Fail(fmt::format("month out of range: {}", month));
  if (day < 1 || day > 31) return Fail(fmt::format("day out of range: {}", day));
  auto clock = backend::Split(timePart, ":");
  // The bound also keeps the loop below inside the three-element arrays.
  if (clock.size() > 3) return Fail(fmt::format("invalid time format: {}", timePart));
  int64_t hms[3] = {0, 0, 0};
  const char *names[3] = {"hour", "minute", "second"};
  const int64_t limits[3] = {23, 59, 59};
  // Parts that are not given stay zero, so "9" means 09:00:00. Unlike the date's parts these are
  // not trimmed, and a blank inside the time is an error.
  for (size_t i = 0; i < clock.size(); ++i) {
    if (!parseDecimal(clock[i], hms[i]))
      return Fail(fmt::format("invalid {}: {}", names[i], clock[i]));
    if (hms[i] < 0 || hms[i] > limits[i])
      return Fail(fmt::format("{} out of range: {}", names[i], hms[i]));
  }
  // The calendar's own arithmetic rolls a day past the month's end into the next month; a
  // year that the calendar cannot hold is refused instead of wrapping.
  if (year - 1900 > INT_MAX || year - 1900 < INT_MIN + 1)
    return Fail(fmt::format("year out of range: {}", year));
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0. Day 31 of February 2024 is accepted and
  // normalised by mktime to March 2.
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hms[0]);
  tm.tm_min = static_cast<int>(hms[1]);
  tm.tm_sec = static_cast<int>(hms[2]);
  // A negative value makes mktime work out whether daylight saving applies; zero would put summer
  // dates an hour off in zones that have it.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

Json parseValue(std::string_view text) {
  double v = 0;
  // Numbers are tried first, and the words true and false must be lower case; "True" or "inf"
  // stays a string.
  if (decimalFloat(text, v)) return number(v);
  if (text == "true") return true;
  if (text == "false") return false;
  return std::string(text);
}

} // namespace zel::job
