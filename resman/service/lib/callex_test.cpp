// The scanner: longest match and rule order, reserved words, skipped text, push-back and
// the length bound of a token.
#include "callex.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Tok {
  int code;
  std::string text;
  bool isChar = false;
  bool operator==(const Tok &o) const {
    return code == o.code && text == o.text && isChar == o.isChar;
  }
};

std::ostream &operator<<(std::ostream &os, const Tok &t) {
  return os << "{" << t.code << " \"" << t.text << "\"" << (t.isChar ? " char" : "") << "}";
}

std::vector<Tok> scanAll(const std::string &text) {
  callexReset();
  yybuff = text.c_str();
  std::vector<Tok> out;
  for (int k = 0; k < 100; k++) {
    int code = callex();
    if (code == CT_END) break;
    out.push_back({code, callexText(), lastTokenIsChar_()});
  }
  return out;
}

TEST(Callex, LongestMatchThenRuleOrder) {
  struct Case {
    const char *text;
    std::vector<Tok> want;
  } cases[] = {
      {"[1-10:2,15]",
       {{'[', "[", true},
        {CT_INTEGER, "1"},
        {'-', "-", true},
        {CT_INTEGER, "10"},
        {':', ":", true},
        {CT_INTEGER, "2"},
        {',', ",", true},
        {CT_INTEGER, "15"},
        {']', "]", true}}},
      // "1." is longer as a real than "1" as an integer; ".." only after it.
      {"1..5", {{CT_REAL, "1."}, {'.', ".", true}, {CT_INTEGER, "5"}}},
      {"1.5 2.", {{CT_REAL, "1.5"}, {CT_REAL, "2."}}},
      {"|| && <= >= == ..",
       {{CT_OR, "||"},
        {CT_AND, "&&"},
        {CT_LE, "<="},
        {CT_GE, ">="},
        {CT_EQ, "=="},
        {CT_DOTDOT, ".."}}},
      {"1abc", {{CT_INTEGER, "1"}, {CT_NAME, "abc"}}},
      {"a_1b x", {{CT_NAME, "a_1b"}, {CT_NAME, "x"}}},
      // Reserved words are found whatever their case; the text stays as written.
      {"MONday Jan zzzz range h m mayday",
       {{4, "MONday"},
        {11, "Jan"},
        {CT_ZZZZ, "zzzz"},
        {CT_RANGE, "range"},
        {CT_H, "h"},
        {CT_M, "m"},
        {CT_NAME, "mayday"}}},
      {"sunday december yy fy week month quarter day dates",
       {{10, "sunday"},
        {22, "december"},
        {CT_YY, "yy"},
        {CT_FY, "fy"},
        {CT_WEEK, "week"},
        {CT_MONTH, "month"},
        {CT_QUARTER, "quarter"},
        {CT_DAY, "day"},
        {CT_DATES, "dates"}}},
      // A quoted text runs to the last matching quote of its line.
      {"'a'b' \"c\"", {{CT_STRING, "'a'b'"}, {CT_STRING, "\"c\""}}},
      {"'open\n'", {{'\'', "'", true}, {CT_NAME, "open"}, {'\'', "'", true}}},
      // Comments run to the last "*/" of the line; "#" alone is skipped.
      {"1 /* a */ 2 */ 3", {{CT_INTEGER, "1"}, {CT_INTEGER, "3"}}},
      {"/* no end\n4",
       {{'/', "/", true}, {'*', "*", true}, {CT_NAME, "no"}, {CT_NAME, "end"}, {CT_INTEGER, "4"}}},
      {"#5\t\n 6", {{CT_INTEGER, "5"}, {CT_INTEGER, "6"}}},
      // A character whose code a token also has is still told apart from it.
      {"% &", {{'%', "%", true}, {'&', "&", true}}},
  };
  for (const Case &c : cases) EXPECT_EQ(scanAll(c.text), c.want) << c.text;
}

TEST(Callex, TokensUpTo199CharactersAndNoLonger) {
  const std::string name199(199, 'n'), name200(200, 'n'), digits200(200, '7');
  EXPECT_EQ(scanAll(name199), (std::vector<Tok>{{CT_NAME, name199}}));
  std::vector<Tok> got = scanAll(name200 + " x");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, CT_TOO_LONG);
  EXPECT_EQ(got[1], (Tok{CT_NAME, "x"})) << "scanning goes on after the long token";
  EXPECT_EQ(scanAll(digits200)[0].code, CT_TOO_LONG);
}

TEST(Callex, PushedBackCharactersAreReadFirstAndTheBufferIsBounded) {
  callexReset();
  yybuff = "9]";
  // A stack: the last one pushed is read first.
  ASSERT_TRUE(callexUnput('2'));
  ASSERT_TRUE(callexUnput('['));
  EXPECT_EQ(callex(), '[');
  EXPECT_EQ(callex(), CT_INTEGER);
  EXPECT_STREQ(callexText(), "29") << "a token runs on from the pushed-back text into the input";
  EXPECT_EQ(callex(), ']');
  EXPECT_EQ(callex(), CT_END);
  for (int k = 0; k < CALLEX_PUSHBACK; k++) ASSERT_TRUE(callexUnput('a'));
  EXPECT_FALSE(callexUnput('a'));
  callexReset();
  yybuff = "";
  EXPECT_EQ(callex(), CT_END) << "a reset empties the push-back buffer";
}

TEST(Callex, LinesAreCountedAndTheLastTokenTextKept) {
  callexReset();
  yybuff = "a\n\n'q' ;";
  EXPECT_EQ(callex(), CT_NAME);
  EXPECT_EQ(callexLine(), 1);
  EXPECT_EQ(callex(), CT_STRING);
  EXPECT_EQ(callexLine(), 3);
  EXPECT_STREQ(token, "'q'");
  EXPECT_EQ(callex(), ';');
  EXPECT_STREQ(token, "'q'") << "a plain character is no number, name or string";
}

} // namespace
