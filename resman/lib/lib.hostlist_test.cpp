// Expansion of bracketed host ranges and condensing of host lists into ranges.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> expand(const char *text) {
  int count = -1;
  char **names = expandCompactHost(text, &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) out.emplace_back(names[i]);
  return out;
}

using Names = std::vector<std::string>;

TEST(ExpandCompactHost, RangesExpandPaddedAndOtherWordsStandForThemselves) {
  const struct {
    const char *text;
    Names names;
  } cases[] = {
      {"node[01-03] login", {"node01", "node02", "node03", "login"}},
      {"rack1-node[1-3]-ib", {"rack1-node1-ib", "rack1-node2-ib", "rack1-node3-ib"}},
      {"n[7-7]", {"n7"}},
      {"[1-2]", {"1", "2"}},
      {"  a   b  ", {"a", "b"}},
      // Malformed ranges are kept whole, not cut at their brackets.
      {"gpu[8-10]", {"gpu[8-10]"}},
      {"n[05-03]", {"n[05-03]"}},
      {"n[a-b]", {"n[a-b]"}},
      {"n[1-]", {"n[1-]"}},
      {"n[-1]", {"n[-1]"}},
      {"n-1[2]", {"n-1[2]"}},
      {"n[1-2", {"n[1-2"}},
      {"n[+1-+2]", {"n[+1-+2]"}},
      // A range too wide to expand stands for itself instead of exhausting memory.
      {"n[0000000-9999999]", {"n[0000000-9999999]"}},
  };
  for (const auto &c : cases) EXPECT_EQ(expand(c.text), c.names) << c.text;
}

TEST(ExpandCompactHost, OneTextNeverExpandsBeyondItsNameBudget) {
  int count = 0;
  char **names = expandCompactHost("a[000000-599999] b[000000-599999] c", &count);
  ASSERT_EQ(count, 600002);
  EXPECT_STREQ(names[599999], "a599999");
  EXPECT_STREQ(names[600000], "b[000000-599999]") << "the range past the budget stands whole";
  EXPECT_STREQ(names[600001], "c");
}

TEST(ExpandCompactHost, LongNamesCannotMultiplyTheTextBeyondItsBudget) {
  // Few enough names, but each long: together they would take far more memory than any
  // host list needs, so the range stands for itself.
  const std::string word = std::string(200, 'p') + "[000000-599999]";
  int count = 0;
  char **names = expandCompactHost(word.c_str(), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(names[0], word);
}

TEST(ExpandCompactHost, NullTextGivesNullAndNoWordsGiveZero) {
  int count = -1;
  EXPECT_EQ(expandCompactHost(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  count = -1;
  expandCompactHost("   ", &count);
  EXPECT_EQ(count, 0);
}

TEST(ExpandCompactHost, PercentInAPrefixIsPlainText) {
  EXPECT_EQ(expand("a%s%n[1-2]%d"), (Names{"a%s%n1%d", "a%s%n2%d"}));
}

TEST(ExpandCompactHost, ResultStaysValidUntilTheNextCall) {
  int count = 0;
  char **names = expandCompactHost("h[1-2]", &count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[1], "h2");
}

TEST(ExpandCompactHostStr, JoinsTheNamesAndTakesTheTextOver) {
  EXPECT_STREQ(expandCompactHostStr(strdup("node[08-10] x")), "node08 node09 node10 x");
  EXPECT_STREQ(expandCompactHostStr(nullptr), "");
  EXPECT_STREQ(expandCompactHostStr(strdup("")), "");
  // The first name holds a conversion: it must come back as written.
  EXPECT_STREQ(expandCompactHostStr(strdup("h%s%n%d h[1-1]")), "h%s%n%d h1");
}

TEST(ExpandCompactHostStr, AnOverlongResultEndsAtTheLastWholeName) {
  std::string result = expandCompactHostStr(strdup("longhostname[000000-099999]"));
  ASSERT_LT(result.size(), 262144u);
  EXPECT_GT(result.size(), 262000u);
  const size_t last = result.rfind(' ');
  EXPECT_EQ(result.size() - last - 1, strlen("longhostname000000")) << "a name was cut";
}

TEST(CondenseHostList, RunsOfConsecutiveNumbersBecomeRanges) {
  const struct {
    const char *text;
    const char *condensed;
  } cases[] = {
      {"login node01 node02 node03 node05", "login node[01-03] node05"},
      {"node03 node01 node02", "node[01-03]"},
      // A run needs the same head text, not only the same length.
      {"ab01 cd02", "ab01 cd02"},
      // Different digit counts never join.
      {"node9 node10", "node10 node9"},
      // A one-letter head does not match and stays as written.
      {"x01 x02", "x01 x02"},
      {"a-1 a-2 a_3 a~1 a~2", "a-[1-2] a_3 a~[1-2]"},
      {"n1.2 n1.3", "n1.2 n1.3"},
      {"rack1n1 rack1n2", "rack1n[1-2]"},
      {"h01 h01", "h01 h01"},
      {"  ", ""},
      {"", ""},
      {"a5 b", "a5 b"},
      {"node0000000001 node0000000002", "node0000000001 node0000000002"},
  };
  for (const auto &c : cases) EXPECT_STREQ(condenseHostListStr(c.text), c.condensed) << c.text;
  EXPECT_STREQ(condenseHostListStr(nullptr), "");
}

TEST(CondenseHostList, SortsTheCallersArrayInPlace) {
  char a[] = "nd2", b[] = "nd1", c[] = "m";
  char *names[] = {a, b, c};
  EXPECT_STREQ(condenseHostList(names, 3), "m nd[1-2]");
  EXPECT_STREQ(names[0], "m");
  EXPECT_STREQ(names[1], "nd1");
  EXPECT_STREQ(condenseHostList(names, 0), "");
}

TEST(CondenseHostList, ExpandThenCondenseGivesTheRangeBack) {
  EXPECT_STREQ(condenseHostListStr(expandCompactHostStr(strdup("gpu[0098-0102] cpu[1-3]"))),
               "cpu[1-3] gpu[0098-0102]");
}

TEST(SprintCond, WritesOneItemWithOptionalBlank) {
  char buf[128];
  EXPECT_EQ(sprintCond(buf, "node", 1, 3, 2, 0), 11);
  EXPECT_STREQ(buf, "node[01-03]");
  EXPECT_EQ(sprintCond(buf, "n%s", 7, 7, 3, 1), 7);
  EXPECT_STREQ(buf, " n%s007");
}

TEST(Hcomp, ComparesBytesUnsigned) {
  const char *a = "a", *b = "\xe9";
  EXPECT_LT(hcomp(&a, &b), 0);
  EXPECT_EQ(hcomp(&a, &a), 0);
}

} // namespace
