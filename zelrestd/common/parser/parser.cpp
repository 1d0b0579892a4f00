// The value parsers: every reading is all-or-nothing, so a half-read text gives 0.
#include "common/parser/parser.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace zel::parser {
namespace {

// Turns command output into numbers, with 0 for whatever does not fit. The unit-aware readers
// strip blanks or one known suffix and hand the rest to ParseFloat, which must use up the whole
// text. Job times are split by hand, checked field by field and then converted by mktime in local
// time. No state is kept between calls.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool cutSuffix(std::string_view &s, std::string_view suffix) {
  if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
  s.remove_suffix(suffix.size());
  return true;
}

// Reads digits only: a number of 1 to maxDigits digits that is the whole text.
bool readNumber(std::string_view s, size_t minDigits, size_t maxDigits, int &out) {
  // The length limit also keeps the value small: two digits cannot overflow an int.
  if (s.size() < minDigits || s.size() > maxDigits) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

double ParseFloat(std::string_view text) {
  if (text.empty()) return 0;
  // from_chars reads no leading "+", which a decimal number may have.
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  // With its plus cut off, "+-1" would otherwise read as -1.
  if (body.empty() || (text.front() == '+' && body.front() == '-')) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars accepts "inf" and "nan", so a finite value has to be asked for separately.
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return 0;
  return value;
}

std::int64_t ParseInt(std::string_view text) {
  if (text.empty()) return 0;
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  if (body.empty() || (text.front() == '+' && body.front() == '-')) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A number too large for 64 bits sets ec and ends here as 0, not as a clipped value.
  if (ec != std::errc() || end != body.data() + body.size()) return 0;
  return value;
}

double ParseUt(std::string_view text) {
  std::string_view s = trim(text);
  // One sign is cut at most: "45%%" becomes "45%", which ParseFloat refuses.
  cutSuffix(s, "%");
  return ParseFloat(s) / 100;
}

double ParseMemory(std::string_view text) {
  std::string_view s = trim(text);
  struct Unit {
    std::string_view suffix;
    double divisor;
  };
  // Divisors lead to gigabytes: "512 Mbytes" is cut to "512" and 512 / 1024 gives 0.5. Blanks
  // before a short unit are not cut, so "5 G" leaves "5 " and reads as 0.
  static constexpr std::array<Unit, 6> units{{{" Kbytes", 1024.0 * 1024.0},
                                              {" Mbytes", 1024.0},
                                              {" Gbytes", 1.0},
                                              {"K", 1024.0 * 1024.0},
                                              {"M", 1024.0},
                                              {"G", 1.0}}};
  for (const auto &unit : units)
    if (cutSuffix(s, unit.suffix)) return ParseFloat(s) / unit.divisor;
  // No unit means megabytes, so "100" gives 0.09765625; an unknown unit such as "1.5T" stays in
  // the text and gives 0.
  return ParseFloat(s) / 1024.0;
}

double ParseDuration(std::string_view text) {
  std::string_view s = text;
  cutSuffix(s, " second(s)");
  return ParseFloat(s);
}

std::int64_t JobTimeToUnix(std::string_view text, std::time_t now) {
  static constexpr std::array<std::string_view, 12> months{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() < 4) return 0;
  int month = -1;
  for (size_t i = 0; i < months.size(); ++i)
    if (text.substr(0, 3) == months[i]) month = static_cast<int>(i);
  if (month < 0 || text[3] != ' ') return 0;
  std::string_view rest = text.substr(4);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1); // a day padded to width 2
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return 0;
  // For "Dec 19 08:11" the day is "19" and the clock "08:11". Anything after the minutes stays in
  // the minute field, where the two-digit limit refuses it.
  std::string_view clock = rest.substr(blank + 1);
  size_t colon = clock.find(':');
  int day = 0, hour = 0, minute = 0;
  if (colon == std::string_view::npos || !readNumber(rest.substr(0, blank), 1, 2, day) ||
      !readNumber(clock.substr(0, colon), 1, 2, hour) ||
      !readNumber(clock.substr(colon + 1), 2, 2, minute) || hour > 23 || minute > 59 || day < 1)
    return 0;

  std::tm today{};
  localtime_r(&now, &today);
  int year = today.tm_year + 1900;
  static constexpr std::array<int, 12> days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // mktime would roll February 30 over into March instead of failing, so the day is checked first.
  if (day > days[static_cast<size_t>(month)] || (month == 1 && day == 29 && !leap)) return 0;

  std::tm tm{};
  tm.tm_year = today.tm_year;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Leaves it to mktime to find whether daylight saving holds on that date, which may differ from
  // today.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

std::int64_t JobTimeToUnix(std::string_view text) {
  return JobTimeToUnix(text, std::time(nullptr));
}

} // namespace zel::parser
