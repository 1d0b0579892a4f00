// The search language's translation: the exact query nodes of expressions, its quirks (the
// operator order, "||" binding tighter, quotes holding operators, fields outside the table),
// the arithmetic scripts and the local dates, and its error texts.
#include "handler/jobs/search.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace zel::job;

// The member is initialised before the constructor's body runs, so tzset already sees UTC. Tests
// that compare timestamps need this object in scope.
struct LocalTime {
  vorntest::ScopedEnv tz{"TZ", "UTC"};
  LocalTime() { tzset(); }
  ~LocalTime() { tzset(); }
};

// Folds result and failure into one string, so a table row can hold either. The "error: " prefix
// keeps an error text from passing as a query.
std::string translated(const std::string &search) {
  auto q = convertToESQuery(search);
  return q ? *q : "error: " + q.error();
}

// Each row compares the query text exactly, key order included. A condition on an unknown field
// doesn't fail but becomes match_all, so it restricts nothing. That holds for status and queue,
// for lower-case runlimit (Runlimit is known), and for "(user", since parentheses are not syntax.
TEST(SearchLanguage, ExpressionsGiveTheirNodes) {
  LocalTime utc;
  // run_time is given in minutes and compared in seconds: 10 becomes 600 and -2 becomes -120.
  // Dates become UTC seconds: 2024-05-01 is 1714521600, and 09:30 that day adds 34200. 30 February
  // is accepted and rolls over to 1 March, which gives 1709254923 for 1:2:3.
  struct Row {
    // "==" is looked for before "<", so "mem==1<2" compares with the text "1<2". Values become
    // numbers or booleans where they can: 0123 is 123 and 1e3 is 1000, but 1e999, inf and TRUE
    // stay text. "*" makes a wildcard only with "==". A division also requires the divisor to be
    // above 0, so documents with zero slots don't match instead of breaking the script.
    std::string search, want;
  } rows[] = {
      {"", R"({"match_all":{}})"},
      {"   ", R"({"match_all":{}})"},
      {"user == bob", R"({"term":{"userName":"bob"}})"},
      {"user == 'bob'", R"({"term":{"userName":"bob"}})"},
      {"\"user == bob\"", R"({"term":{"userName":"bob"}})"},
      {"\"\"user == bob\"", R"({"term":{"userName":"bob"}})"},
      {"job_name == test*", R"({"wildcard":{"jobName":"test*"}})"},
      {"job_name != test*", R"({"bool":{"must_not":{"term":{"jobName":"test*"}}}})"},
      {"mem > 4", R"({"range":{"mem":{"gt":4}}})"},
      {"mem <= 4.5", R"({"range":{"mem":{"lte":4.5}}})"},
      {"slots < 2", R"({"range":{"numProcessors":{"lt":2}}})"},
      {"exit_code != 0", R"({"bool":{"must_not":{"term":{"exitStatus":0}}}})"},
      {"run_time >= 10", R"({"range":{"runTime":{"gte":600}}})"},
      {"run_time == -2", R"({"term":{"runTime":-120}})"},
      {"submit_time > 2024-05-01", R"({"range":{"submitTimeUTC":{"gt":1714521600}}})"},
      {"start_time <= 2024/05/01 09:30", R"({"range":{"startTimeUTC":{"lte":1714555800}}})"},
      {"finish_time == '2024/02/30 1:2:3'", R"({"term":{"endTimeUTC":1709254923}})"},
      {"finish_time != 2024-5-1", R"({"bool":{"must_not":{"term":{"endTimeUTC":1714521600}}}})"},
      {"status == RUN", R"({"match_all":{}})"},
      {"queue == normal", R"({"match_all":{}})"},
      {"runlimit > 3", R"({"match_all":{}})"},
      {"Runlimit > 3", R"({"range":{"rLimit":{"gt":3}}})"},
      {"last_ut > 0.5", R"({"range":{"cpuUsage":{"gt":0.5}}})"},
      {"idle_factor < 0.1", R"({"range":{"cpuUsage":{"lt":0.1}}})"},
      {"user == bob || user == ann && mem > 2",
       R"({"bool":{"must":[{"bool":{"should":[{"term":{"userName":"bob"}},)"
       R"({"term":{"userName":"ann"}}]}},{"range":{"mem":{"gt":2}}}]}})"},
      {"user == bob && && mem > 2",
       R"({"bool":{"must":[{"term":{"userName":"bob"}},{"range":{"mem":{"gt":2}}}]}})"},
      {"(user == bob)", R"({"match_all":{}})"},
      {"user == bob)", R"x({"term":{"userName":"bob)"}})x"},
      {"mem==1<2", R"({"term":{"mem":"1<2"}})"},
      {"user=='a<b'", R"({"term":{"userName":"a<b"}})"},
      {"project == \"p==1\"", R"({"term":{"projectName":"p==1"}})"},
      {"description == true", R"({"term":{"jobDesc":true}})"},
      {"description == false", R"({"term":{"jobDesc":false}})"},
      {"description == TRUE", R"({"term":{"jobDesc":"TRUE"}})"},
      {"description == inf", R"({"term":{"jobDesc":"inf"}})"},
      {"jobid == 0123", R"({"term":{"jobId":123}})"},
      {"jobid == 1e3", R"({"term":{"jobId":1000}})"},
      {"jobid == 1e999", R"({"term":{"jobId":"1e999"}})"},
      {"mem / slots > 2",
       R"x({"script":{"script":{"source":"(doc['numProcessors'].value > 0) && )x"
       R"x((doc['mem'].value / doc['numProcessors'].value > 2)","lang":"painless"}}})x"},
      {"finish_time - start_time > 3600",
       R"({"script":{"script":{"source":"doc['endTimeUTC'].value - doc['startTimeUTC'].value )"
       R"(> 3600","lang":"painless"}}})"},
      {"mem*slots>=-1.5",
       R"({"script":{"script":{"source":"doc['mem'].value * doc['numProcessors'].value >= )"
       R"(-1.5","lang":"painless"}}})"},
      {"mem / bogus > 1", R"({"match_all":{}})"},
      {"user-name == x", R"({"match_all":{}})"},
  };
  for (const auto &row : rows) EXPECT_EQ(translated(row.search), row.want) << row.search;
}

// One failing condition fails the whole search, and the text names the field as the user wrote it,
// not its index name.
TEST(SearchLanguage, FailuresCarryTheirTexts) {
  LocalTime utc;
  // The day is checked against 1 to 31 without looking at the month, so 32 is refused here while
  // 30 February passes above. Hours end at 23 and minutes at 59. Date and time are split at a
  // single space, so with two spaces the hour is read as " 9" and refused.
  struct Row {
    // "&&" or "||" in the text must yield at least two pieces. A trailing "&&" leaves one, and so
    // does an operator inside quotes, so both are errors. Arithmetic comparisons take plain
    // decimals only: 1e3 is refused there though "jobid == 1e3" accepts it.
    std::string search, want;
  } rows[] = {
      {"a = b", "unsupported comparison operator in expression: a = b"},
      {"\"\"", "unsupported comparison operator in expression: "},
      {"user == bob &&", "invalid logical expression: user == bob &&"},
      {"user == \"a&&b\"", "invalid logical expression: user == \"a&&b\""},
      {"user == 'a||b'", "invalid logical expression: user == 'a||b'"},
      {"submit_time > 2024/13/01",
       "failed to convert time format for field submit_time: month out of range: 13"},
      {"start_time > 2024/1/32",
       "failed to convert time format for field start_time: day out of range: 32"},
      {"start_time > 2024/1",
       "failed to convert time format for field start_time: invalid date format, expected "
       "yyyy/mm/dd: 2024/1"},
      {"start_time > ''", "failed to convert time format for field start_time: empty time string"},
      {"start_time > 2024/x/1", "failed to convert time format for field start_time: invalid "
                                "month: x"},
      {"start_time > '2024/1/1 24'",
       "failed to convert time format for field start_time: hour out of range: 24"},
      {"start_time > '2024/1/1 1:60'",
       "failed to convert time format for field start_time: minute out of range: 60"},
      {"start_time > '2024/1/1 1:1:1:1'",
       "failed to convert time format for field start_time: invalid time format: 1:1:1:1"},
      {"start_time > '2024/1/1  9'",
       "failed to convert time format for field start_time: invalid hour:  9"},
      {"run_time > 1.5", "invalid int value for run_time: 1.5"},
      {"mem / slots > 'x'", "invalid number in arithmetic comparison: 'x'"},
      {"mem / slots > 1e3", "invalid number in arithmetic comparison: 1e3"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(translated(row.search), "error: " + row.want) << row.search;
}

TEST(SearchLanguage, QuotesGuardOperatorsFromSplittingAndSearching) {
  // Inside one kind of quote the other kind is an ordinary character, so the single quote in the
  // last piece opens nothing. The quotes stay in the pieces.
  EXPECT_EQ(splitPreservingQuotes("a&&'b&&c'&&\"d'&&\"", "&&"),
            (std::vector<std::string>{"a", "'b&&c'", "\"d'&&\""}));
  // Empty pieces are dropped, which is why a doubled "&&" does no harm in the middle of a search.
  EXPECT_EQ(splitPreservingQuotes("&&&&a&&", "&&"), (std::vector<std::string>{"a"}));
  // A backslash doesn't escape a quote. The quote opens, is never closed, and guards the rest of
  // the text from being split.
  EXPECT_EQ(splitPreservingQuotes("a\\'&&b", "&&"), (std::vector<std::string>{"a\\'&&b"}));
  // The "==" at position 2 lies inside quotes and is passed over; the one at 7 is the first
  // outside them.
  EXPECT_EQ(findOperatorPosition("'a==b' == c", "=="), 7);
  EXPECT_EQ(findOperatorPosition("\"a'\"<=b", "<="), 4);
  // The text ends within the operator, so the search must report -1 without comparing past the
  // end.
  EXPECT_EQ(findOperatorPosition("a<", "<="), -1);
  EXPECT_EQ(findOperatorPosition("", "=="), -1);
}

TEST(SearchLanguage, QuotesOfTheOtherKindNestTheTranslation) {
  // A quoted piece holding "&&" is split again once its own quotes are stripped.
  EXPECT_EQ(translated("'user == a && \"user == b && mem > 1\"'"),
            R"({"bool":{"must":[{"term":{"userName":"a"}},{"bool":{"must":[)"
            R"({"term":{"userName":"b"}},{"range":{"mem":{"gt":1}}}]}}]}})");
}

TEST(SearchLanguage, LocalDatesFollowTheZone) {
  // POSIX zone strings count westwards, so JST-9 is nine hours ahead of UTC. Local midnight
  // therefore comes 32400 seconds earlier: 1714521600 - 32400 = 1714489200.
  vorntest::ScopedEnv tz{"TZ", "JST-9"};
  tzset();
  auto t = convertTimeFormat("2024-05-01");
  tzset();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1714521600 - 9 * 3600);
}

} // namespace
