// The index specification grammar: the ranges it builds, its syntax and boundary errors,
// the stack bound on the number of ranges, and what a failure leaves.
#include "jidx.h"

#include "callex.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Ranges = std::vector<std::tuple<int, int, int>>;

// Feeds texts to the index grammar and compares the ranges, the limit and the diagnostic left in
// yyerr. The parse helper points the scanner at the text, runs idxparse, copies the ranges out and
// frees the list, so the tests handle plain values. The scanner position, yyerr and idxerrno are
// globals that the next parse overwrites, so they are checked right after the parse they belong
// to.
struct Parsed {
  int rc;
  Ranges ranges;
  int limit;
};

Parsed parse(const std::string &text) {
  yybuff = text.c_str();
  idxList *list = reinterpret_cast<idxList *>(1); // untouched on failure
  // The limit starts at -7, which no specification can give, so a text without "%" shows it
  // unchanged while "%0" shows 0.
  Parsed p{0, {}, -7};
  p.rc = idxparse(&list, &p.limit);
  if (p.rc == 0) {
    for (idxList *r = list; r; r = r->next) p.ranges.emplace_back(r->start, r->end, r->step);
    freeIdxList(list);
  } else {
    // A failed parse must leave the caller's pointer alone, so nothing is freed on this path.
    EXPECT_EQ(list, reinterpret_cast<idxList *>(1)) << text;
  }
  return p;
}

TEST(Idxparse, AcceptedSpecificationsKeepTheirRangesInWrittenOrder) {
  // A missing start becomes 1, but a missing end stays IDX_OPEN_END, because the grammar does not
  // know the array size limit.
  struct Case {
    const char *text;
    Ranges ranges;
    int limit;
  } cases[] = {
      {"[1-10:2,15]", {{1, 10, 2}, {15, 15, 1}}, -7},
      {"[-5]", {{1, 5, 1}}, -7},
      {"[5-]", {{5, IDX_OPEN_END, 1}}, -7},
      {"[1:2]", {{1, 1, 2}}, -7},
      {"[ 1 - 3 ]%4", {{1, 3, 1}}, 4},
      {"[1-5]%0", {{1, 5, 1}}, 0},
      {"[3,1-3]", {{3, 3, 1}, {1, 3, 1}}, -7},
      {"[\t1,\n2 # /* c */ ]", {{1, 1, 1}, {2, 2, 1}}, -7},
      {"[1-5:3]  ", {{1, 5, 3}}, -7},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    ASSERT_EQ(p.rc, 0) << c.text << ": " << yyerr;
    EXPECT_EQ(p.ranges, c.ranges) << c.text;
    EXPECT_EQ(p.limit, c.limit) << c.text;
  }
}

TEST(Idxparse, SyntaxAndBoundaryErrorsFailWithTheirKind) {
  struct Case {
    const char *text;
    int idxerrno;
    const char *message;
  } cases[] = {
      {"[]", 0, "syntax error"},        {"[1.5]", 0, "syntax error"},
      {"[1--5]", 0, "syntax error"},    {"[1-5", 0, "syntax error"},
      {"[1-5]x", 0, "syntax error"},    {"[1-5]%", 0, "syntax error"},
      {"1-5]", 0, "syntax error"},      {"[1-5]'%'4", 0, "syntax error"},
      {"[0]", 1, "boundary error"},     {"[3-1]", 1, "boundary error"},
      {"[1-5:0]", 1, "boundary error"}, {"[99999999999]", 1, "boundary error"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.rc, 1) << c.text;
    // The plain name is the parser's global; the field of the same name holds the expected value.
    // Syntax errors leave it 0, boundary errors set 1.
    EXPECT_EQ(idxerrno, c.idxerrno) << c.text;
    const std::string diag = yyerr;
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(diag.rfind("[error 1] ", 0), 0u) << diag;
    EXPECT_EQ(diag.substr(diag.size() - strlen(c.message)), c.message) << c.text << ": " << diag;
  }
}

// "[" and count ranges of "1", the last one replaced by last.
std::string ranges(int count, const std::string &last = "1", const std::string &others = "1") {
  std::string s = "[";
  // One range fewer than count is written here, as last supplies the final one: ranges(3, "1-2")
  // gives "[1,1,1-2]".
  for (int k = 1; k < count; k++) s += others + ",";
  return s + last + "]";
}

// The initial state and "[" take 2 stack states, and each finished range with its comma takes 2
// more. Before the 74th range that makes 2 + 73 * 2 = 148. "1" needs one more and "5-" two,
// reaching 150, which fits; "1-2" and "1:2" need a 151st and fail. Earlier ranges shrink to one
// state when complete, so their form matters less.
TEST(Idxparse, StackHoldsSeventyFourRangesUnlessTheLastHasTwoNumbers) {
  struct Case {
    int count;
    const char *last;
    const char *others;
    bool ok;
  } cases[] = {
      {73, "1-2", "1", true}, {74, "1", "1", true},    {74, "5-", "1", true},
      {74, "-5", "1", true},  {74, "1-2", "1", false}, {74, "1:2", "1", false},
      {74, "1", "1-2", true}, {75, "1", "1", false},   {200, "1", "1", false},
  };
  for (const Case &c : cases) {
    Parsed p = parse(ranges(c.count, c.last, c.others));
    EXPECT_EQ(p.rc == 0, c.ok) << c.count << " ranges, the last " << c.last;
    if (c.ok) {
      EXPECT_EQ(p.ranges.size(), size_t(c.count));
    } else {
      EXPECT_NE(std::string(yyerr).find("yacc stack overflow"), std::string::npos) << yyerr;
    }
  }
}

TEST(Idxparse, FailureResetsTheLineCounterAndTheNextParseStartsAfresh) {
  EXPECT_EQ(parse("[1,\n\n,").rc, 1);
  EXPECT_NE(std::string(yyerr).find(" line 3"), std::string::npos) << yyerr;
  // Without this reset the next parse would count its lines on from the failed text.
  EXPECT_EQ(callexLine(), 1);
  Parsed p = parse("[2]");
  ASSERT_EQ(p.rc, 0) << yyerr;
  EXPECT_EQ(p.ranges, (Ranges{{2, 2, 1}}));
  EXPECT_EQ(idxerrno, 0);
}

} // namespace
