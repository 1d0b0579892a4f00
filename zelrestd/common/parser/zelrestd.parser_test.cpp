// The value parsers over tables of LSF output texts, unreadable ones included.
#include "common/parser/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zel::parser;

namespace {

// Runs each parser over tables of texts with the values wanted, refused forms among them, where 0
// is the answer. The job time tests pass a fixed present moment, so their results do not depend on
// the day they run. Expected times come from mktime in the same local zone, which lets the tests
// pass in different zones.
struct NumberCase {
  const char *text;
  double want;
};

TEST(ZelParser, UtilisationWithOrWithoutPercentAndBlanksBecomesAFraction) {
  // A lone "%" is cut to an empty text, and "45%%" keeps one sign after the cut; both end as 0.
  const NumberCase cases[] = {{"45%", 0.45}, {"45", 0.45}, {"  7.5%  ", 0.075}, {"-", 0},
                              {"", 0},       {"%", 0},     {"45%%", 0},         {"abc", 0},
                              {"100%", 1.0}, {"0%", 0}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ParseUt(c.text), c.want) << c.text;
}

TEST(ZelParser, FloatIsTakenAsItIsAndRejectsAnythingAround) {
  // Blanks are refused here, though ParseUt and ParseMemory trim them before they call this
  // parser.
  const NumberCase cases[] = {{"1.5", 1.5}, {"-2.25", -2.25}, {"+3", 3},     {"", 0},
                              {"-", 0},     {" 1.5", 0},      {"1.5 ", 0},   {"1.5x", 0},
                              {"inf", 0},   {"nan", 0},       {"1e3", 1000}, {"+-1", 0}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ParseFloat(c.text), c.want) << c.text;
}

TEST(ZelParser, IntAcceptsOnlyAWholeSignedDecimal) {
  // The twenty-digit number does not fit 64 bits and gives 0, while the lowest 64-bit value must
  // still be read exactly.
  struct {
    const char *text;
    std::int64_t want;
  } cases[] = {{"42", 42},
               {"-7", -7},
               {"+7", 7},
               {"", 0},
               {"-", 0},
               {"4.2", 0},
               {" 42", 0},
               {"42 ", 0},
               {"0x10", 0},
               {"99999999999999999999", 0},
               {"-9223372036854775808", INT64_MIN}};
  for (const auto &c : cases) EXPECT_EQ(ParseInt(c.text), c.want) << c.text;
}

TEST(ZelParser, MemoryUnitsAreReadInGigabytesAndUnknownUnitsGiveZero) {
  // "3Mbytes" lacks the blank that belongs to the suffix and ends in none of the short units, so
  // the letters remain and it gives 0.
  const NumberCase cases[] = {{"512 Mbytes", 0.5},
                              {"2G", 2},
                              {"100", 0.09765625},
                              {"1.5T", 0},
                              {"1048576K", 1},
                              {"1 Gbytes", 1},
                              {"  3 Gbytes ", 3},
                              {"2048 Kbytes", 2048.0 / 1048576},
                              {"1024M", 1},
                              {"-", 0},
                              {"", 0},
                              {"M", 0},
                              {"5 G", 0},
                              {"3Mbytes", 0}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ParseMemory(c.text), c.want) << c.text;
}

TEST(ZelParser, DurationTakesSecondsWithTheOptionalWord) {
  // "second(s)" without its leading blank is not cut and fails as a number; with the blank it is
  // cut to an empty text. Both give 0.
  const NumberCase cases[] = {
      {"120 second(s)", 120}, {"120", 120},      {"1.5 second(s)", 1.5}, {"", 0}, {"-", 0},
      {"second(s)", 0},       {" second(s)", 0}, {"12 seconds", 0}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ParseDuration(c.text), c.want) << c.text;
}

// Unix time of a local moment, computed the independent way.
std::int64_t localTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

TEST(ZelParser, JobTimeAlwaysUsesTheCurrentYear) {
  // A December time read in January lies in the coming December.
  std::time_t january = static_cast<std::time_t>(localTime(2026, 1, 3, 10, 0));
  EXPECT_EQ(JobTimeToUnix("Dec 19 08:11", january), localTime(2026, 12, 19, 8, 11));
  // A day below ten is padded with a second blank, which the parser has to skip.
  EXPECT_EQ(JobTimeToUnix("Jan  3 09:05", january), localTime(2026, 1, 3, 9, 5));
  EXPECT_EQ(JobTimeToUnix("Feb 28 23:59", january), localTime(2026, 2, 28, 23, 59));
  // 2028 is a leap year, so February 29 is accepted; the next test expects 0 for that day in 2026.
  EXPECT_EQ(JobTimeToUnix("Feb 29 00:00", static_cast<std::time_t>(localTime(2028, 5, 1, 0, 0))),
            localTime(2028, 2, 29, 0, 0));
}

TEST(ZelParser, JobTimeOfAnotherFormGivesZero) {
  std::time_t now = static_cast<std::time_t>(localTime(2026, 6, 1, 12, 0));
  // Each text breaks one rule: "Dec 19 8:1" fails on its one-digit minute, since a one-digit hour
  // is allowed, and "Dec19 08:11" lacks the blank after the month.
  const char *bad[] = {"-",
                       "",
                       "Dec 19",
                       "Dec 19 8:1",
                       "dec 19 08:11",
                       "Dec 32 08:11",
                       "Feb 29 10:00",
                       "Dec 19 24:00",
                       "Dec 19 08:60",
                       "Dez 19 08:11",
                       "Dec 19 08:11:05",
                       "Dec 0 08:11",
                       "Dec19 08:11",
                       "Dec 19 08:11 2026"};
  for (const char *text : bad) EXPECT_EQ(JobTimeToUnix(text, now), 0) << text;
}

} // namespace
