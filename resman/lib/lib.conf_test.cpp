// Section files: directives, links and walk, logical lines, syntax errors, and the
// section, keyword-line and horizontal-section helpers with administrator lists.
#include "lib.conf.h"
#include "testenv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// Fixture for the tests that parse section files. Every conf that parse() returns stays owned here
// and is freed in TearDown, so a test may stop at a failed ASSERT without freeing anything itself.
class Conf : public ::testing::Test {
protected:
  TempDir dir;
  std::vector<lsConf *> confs;

  // The log is opened before each test because many of them look for the parser's messages in the
  // captured output.
  void SetUp() override { vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG"); }
  void TearDown() override {
    for (lsConf *c : confs) vnFreeConf(c);
  }

  std::string file(const std::string &text, const std::string &name = "f.conf") {
    return dir.write(name, text);
  }
  // Writes the text to f.conf in the temporary directory, replacing the file of an earlier call,
  // and parses it with the output captured. Returns null when the parse fails; only a successful
  // conf is kept for TearDown. With a null log the messages are swallowed, otherwise the caller
  // gets them to search.
  lsConf *parse(const std::string &text, std::string *log = nullptr) {
    std::string path = file(text);
    CaptureFd err;
    lsConf *c = vnGetConf(path.c_str());
    std::string out = err.take();
    if (log) *log = out;
    if (c) confs.push_back(c);
    return c;
  }
};

// Gives a condition its value after the parse, which leaves it at 0. Names are compared with case,
// and a name the conf doesn't hold changes nothing, so a table row may name a condition its text
// never uses.
void set(lsConf *c, const char *cond, int value) {
  for (int i = 0; i < c->numConds; i++)
    if (strcmp(c->conds[i], cond) == 0) c->values[i] = value;
}

// Puts the walk back at the first node and restarts the line numbers. It leaves the walk's stack
// alone, so entries from a walk that stopped inside a branch are still there for the next read to
// cope with.
void rewindConf(lsConf *c) {
  c->confhandle->curNode = c->confhandle->rootNode;
  c->confhandle->lineCount = 0;
}

// Reads the conf from its start to its end and pairs each line with the number the reader stored
// in n. Format 0 yields raw lines, comments included; format 1 yields logical lines with comments
// dropped and continuations joined. Each line is copied into a string at once, because the reader
// may reuse its buffer on the next call.
Lines readAll(lsConf *c, int confFormat) {
  rewindConf(c);
  Lines out;
  int n = 0;
  while (char *line = getNextLineC_conf(c, &n, confFormat)) out.emplace_back(n, line);
  return out;
}

// Drops the numbers, for tests that only care which lines a walk chose.
std::vector<std::string> texts(const Lines &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines) out.push_back(l.second);
  return out;
}

using V = std::vector<std::string>;

const char IF_ELSE[] = "one\n"
                       "#if A\n"
                       "two\n"
                       "#else\n"
                       "three\n"
                       "#endif\n"
                       "four\n";

TEST_F(Conf, IfElseReadsTheBranchOfTheConditionWithPhysicalLineNumbers) {
  lsConf *c = parse(IF_ELSE);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->numConds, 1);
  EXPECT_STREQ(c->conds[0], "A");
  EXPECT_EQ(c->values[0], 0);
  EXPECT_EQ(readAll(c, 0), (Lines{{1, "one"}, {5, "three"}, {7, "four"}}));
  set(c, "A", 7);
  EXPECT_EQ(readAll(c, 0), (Lines{{1, "one"}, {3, "two"}, {7, "four"}}));
}

// Each row is one text, the settings made after its parse and the lines a walk must then give.
// Conditions a row leaves out keep the value 0, as A and B do in the chain of elifs where only C
// is set.
TEST_F(Conf, DirectiveTreesChooseTheRightLinesForEachSetting) {
  const struct {
    const char *name;
    const char *text;
    std::vector<std::pair<const char *, int>> values;
    V lines;
  } cases[] = {
      {"elif taken when only it holds",
       "#if A\na\n#elif B\nb\n#else\nc\n#endif\nz\n",
       {{"A", 0}, {"B", 1}},
       {"b", "z"}},
      {"else taken when none holds",
       "#if A\na\n#elif B\nb\n#else\nc\n#endif\nz\n",
       {{"A", 0}, {"B", 0}},
       {"c", "z"}},
      {"first condition wins over a later one",
       "#if A\na\n#elif B\nb\n#else\nc\n#endif\nz\n",
       {{"A", 1}, {"B", 1}},
       {"a", "z"}},
      {"chain of elifs without else",
       "#if A\na\n#elif B\nb\n#elif C\nc\n#endif\nz\n",
       {{"C", 1}},
       {"c", "z"}},
      {"nested if inside the true branch",
       "#if A\na\n#if B\nb\n#endif\na2\n#endif\nz\n",
       {{"A", 1}, {"B", 0}},
       {"a", "a2", "z"}},
      {"nested if read through both levels",
       "#if A\na\n#if B\nb\n#endif\na2\n#endif\nz\n",
       {{"A", 1}, {"B", 1}},
       {"a", "b", "a2", "z"}},
      {"nested if skipped with its parent",
       "#if A\na\n#if B\nb\n#endif\na2\n#endif\nz\n",
       {{"A", 0}, {"B", 1}},
       {"z"}},
      {"nested if in the else branch",
       "#if A\n#else\n#if B\nb\n#else\nnb\n#endif\n#endif\n",
       {{"A", 0}, {"B", 0}},
       {"nb"}},
      {"empty true branch", "#if A\n#else\ne\n#endif\nz\n", {{"A", 1}}, {"z"}},
      {"empty false branch", "#if A\nt\n#else\n#endif\nz\n", {{"A", 0}}, {"z"}},
      {"empty if at the start", "#if A\n#endif\nz\n", {{"A", 1}}, {"z"}},
      {"condition at the end of the file", "a\n#if A\nb\n#endif\n", {{"A", 1}}, {"a", "b"}},
      {"two ifs in a row", "#if A\na\n#endif\n#if B\nb\n#endif\n", {{"B", 1}}, {"b"}},
      {"directive words in any case", "#IF A\na\n#Else\nb\n#EnDiF\n", {{"A", 0}}, {"b"}},
      {"define names an if condition", "#define X A\n#if X\nx\n#endif\n", {{"A", 1}}, {"x"}},
      {"an unknown name does not hold", "#if Q\nq\n#else\nn\n#endif\n", {{"A", 1}}, {"n"}},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    lsConf *c = parse(t.text);
    ASSERT_NE(c, nullptr);
    // In the row for the unknown name this call finds no A in the conf, so Q stays at 0 and the
    // else branch is read.
    for (const auto &[cond, value] : t.values) set(c, cond, value);
    EXPECT_EQ(texts(readAll(c, 1)), t.lines);
    // The walk read to its end leaves nothing behind for the next reader.
    EXPECT_EQ(c->confhandle->ptrStack->top, -1);
  }
}

// Y is defined through X while X stands for A, so Y means A as well. The second definition of X is
// ignored, since the first one counts. Both #if lines therefore name A and share one entry in
// conds, and setting A opens both branches.
TEST_F(Conf, MacrosResolveAtDefinitionAndKeepTheFirstDefinition) {
  lsConf *c = parse("#define X A\n"
                    "#define Y X\n"
                    "#define X B\n"
                    "#if X\nx\n#endif\n"
                    "#if Y\ny\n#endif\n");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->numConds, 1);
  EXPECT_STREQ(c->conds[0], "A");
  set(c, "A", 1);
  EXPECT_EQ(texts(readAll(c, 1)), (V{"x", "y"}));
}

// Macros work only from their definition downwards. The first #if comes before the #define and
// keeps X as its condition; the second one resolves to A. With A set and X still 0, only x2 is
// read.
TEST_F(Conf, ConditionUsedBeforeItsMacroIsDefinedStaysTheName) {
  lsConf *c = parse("#if X\nx\n#endif\n#define X A\n#if X\nx2\n#endif\n");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->numConds, 2);
  EXPECT_STREQ(c->conds[0], "X");
  EXPECT_STREQ(c->conds[1], "A");
  set(c, "A", 1);
  EXPECT_EQ(texts(readAll(c, 1)), (V{"x2"}));
}

// The blank inside "big cluster" belongs to the name, while blanks around it are removed. A hash
// ends the name even with no blank before it, so "x#y" gives the condition x.
TEST_F(Conf, ConditionKeepsItsBlanksAndLosesATrailingNote) {
  lsConf *c = parse("#if big cluster   # the note\nb\n#endif\n#if  x#y\n#endif\n");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->numConds, 2);
  EXPECT_STREQ(c->conds[0], "big cluster");
  EXPECT_STREQ(c->conds[1], "x");
}

TEST_F(Conf, HashWordsThatAreNotDirectivesAreOrdinaryCommentLines) {
  lsConf *c = parse("# if A\n#ifdef A\n#endifx\nkey\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numConds, 0);
  EXPECT_EQ(texts(readAll(c, 0)), (V{"# if A", "#ifdef A", "#endifx", "key"}));
  EXPECT_EQ(readAll(c, 1), (Lines{{4, "key"}}));
}

// Each text breaks one rule of the directives, and the message must name the line where the parser
// noticed it. For an #if that is never closed this is the last line of the file: five lines with
// one #endif missing report (5), not the line of the open #if. A note after #if doesn't count as a
// condition.
TEST_F(Conf, SyntaxErrorsFailWithTheirMessageAndLineAndLeaveVnerrnoZero) {
  const struct {
    const char *name;
    const char *text;
    const char *message; // after "vnGetConf: <file>"
  } cases[] = {
      {"define without a name", "a\n#define\n",
       "(2): Both macro and condition name expected after #define."},
      {"define without a condition", "#define X\n",
       "(1): Both macro and condition name expected after #define."},
      {"if without a condition", "#if   # note\n#endif\n",
       "(1): Condition name expected after #if.."},
      {"elif without a condition", "#if A\n#elif\n#endif\n",
       "(2): Condition name expected after #elif.."},
      {"elif without if", "x\n#elif A\n", "(2): If-less elif."},
      {"else without if", "#else\n", "(1): If-less else."},
      {"endif without if", "#if A\n#endif\n#endif\n", "(3): If-less endif."},
      {"if never closed", "#if A\n#if B\n#endif\nx\n\n", "(5): Missing endif."},
      {"second else", "#if A\na\n#else\nb\n#else\nc\n#endif\nd\n", "(5): Else after else."},
      {"elif after else", "#if A\n#else\n#elif B\n#endif\n", "(3): Elif after else."},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    std::string log;
    // A nonzero code is planted first, so that finding 0 afterwards proves the failed parse reset
    // it instead of leaving it as it was.
    vnerrno = VNE_NO_MEM;
    EXPECT_EQ(parse(t.text, &log), nullptr);
    EXPECT_EQ(vnerrno, 0);
    std::string want = "vnGetConf: " + dir.path() + "/f.conf" + t.message;
    EXPECT_NE(log.find(want), std::string::npos) << log;
  }
}

// The two ways a #define can be incomplete, no name at all and a name without a condition, must
// give the same words.
TEST_F(Conf, DefineMessagesBothPrintOneText) {
  std::string noName, noCond;
  // Distinct line numbers: the logger counts a repeated message instead of writing it.
  parse("\n\n\n#define\n", &noName);
  parse("\n\n\n\n#define X\n", &noCond);
  const char text[] = "Both macro and condition name expected after #define.";
  EXPECT_NE(noName.find(text), std::string::npos);
  EXPECT_NE(noCond.find(text), std::string::npos);
  // The #if and #elif messages end in two full stops, this one in a single one. Searching for the
  // text alone would not notice an extra stop, so its absence is checked too.
  EXPECT_EQ(noCond.find("#define.."), std::string::npos);
}

// A null name and a file that can't be opened share the error code VNE_OPEN, so only the logged
// text tells them apart.
TEST_F(Conf, MissingOrUnnamedFileIsRefusedWithVnerrno78) {
  CaptureFd err;
  EXPECT_EQ(vnGetConf(nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  std::string path = dir.path() + "/absent.conf";
  EXPECT_EQ(vnGetConf(path.c_str()), nullptr);
  EXPECT_EQ(vnerrno, VNE_OPEN);
  std::string log = err.take();
  EXPECT_NE(log.find("vnGetConf: Null filename."), std::string::npos);
  EXPECT_NE(log.find("vnGetConf: Can't open configuration file <" + path + ">."),
            std::string::npos);
}

// An empty file is no error: it parses to a conf with a null root node, and a read in either
// format is at the end at once. A null conf reads as ended too, and vnFreeConf must accept null.
TEST_F(Conf, EmptyFileGivesAConfWhoseFirstReadIsTheEnd) {
  lsConf *c = parse("");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->confhandle->rootNode, nullptr);
  EXPECT_EQ(getNextLine_conf(c, 0), nullptr);
  EXPECT_EQ(getNextLine_conf(c, 1), nullptr);
  EXPECT_EQ(getNextLine_conf(nullptr, 1), nullptr);
  vnFreeConf(nullptr);
}

// The path string lives only inside parse() and is gone when the conf comes back, so the handle
// can't merely point at it.
TEST_F(Conf, FileNameIsCopiedIntoTheHandle) {
  lsConf *c = parse("a\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->confhandle->fname), dir.path() + "/f.conf");
}

TEST_F(Conf, LogicalLinesJoinContinuationsAndDropComments) {
  const struct {
    const char *name;
    const char *text;
    Lines lines;
  } cases[] = {
      {"continued line keeps its blank and the next line's blanks",
       "a \\\n   b\n",
       {{2, "a    b"}}},
      {"backslash and blank disappear together", "x\\ y\n", {{1, "xy"}}},
      {"another backslash is kept", "a\\b\n", {{1, "a\\b"}}},
      {"a kept backslash does not take the next one's blank", "a\\\\ b\n", {{1, "a\\b"}}},
      {"tabs and other white space become blanks, trailing ones go",
       "k\t=\fv \t\v\n",
       {{1, "k = v"}}},
      {"a comment ending in a backslash does not continue", "a # c \\\nb\n", {{1, "a"}, {2, "b"}}},
      {"hash inside quotes is a comment too", "k = \"x#y\"\n", {{1, "k = \"x"}}},
      {"continuation at the end of the file is dropped", "a\nb \\\n", {{1, "a"}}},
      {"empty and comment lines are skipped, numbers still count", "\n# c\n\nk\n", {{4, "k"}}},
      {"continuation across an if branch follows the walk",
       "a \\\n#if A\nb\n#endif\nc\n",
       {{5, "a c"}}},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    lsConf *c = parse(t.text);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readAll(c, 1), t.lines);
  }
}

// Raw reading turns the tab into a blank and trims the end of the line, but keeps leading blanks
// and the final backslash. The empty second line isn't returned, yet the next line is still number
// 3.
TEST_F(Conf, RawLinesSkipEmptyOnesButKeepTheirNumbers) {
  lsConf *c = parse("a\t b  \n\n  c \\\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(readAll(c, 0), (Lines{{1, "a  b"}, {3, "  c \\"}}));
}

// Every block keeps its lines apart and whole, however long the block and its lines, and
// whichever directive or the end of the file closes it; a line changed in place by a
// reader leaves its neighbours alone.
TEST_F(Conf, LongBlocksBetweenDirectivesKeepEveryLineWithItsNumber) {
  std::string text;
  Lines raw;
  int n = 0;
  // Appends one physical line and records what a raw walk should return for it. An empty line
  // moves the count on but gets no entry, since raw walks skip it. The directives below are
  // appended by hand for the same reason: they take a number but are never returned.
  auto add = [&](const std::string &line) {
    text += line + "\n";
    n++;
    if (!line.empty()) raw.emplace_back(n, line);
  };
  // The lengths cycle from 0 to 96 added letters, so line ends fall at many different offsets
  // inside the block. The first lines are "h0" and "h1x", which the checks further down rely on.
  for (int i = 0; i < 3000; i++) add("h" + std::to_string(i) + std::string(size_t(i % 97), 'x'));
  // One line far longer than its neighbours, followed by an empty one, just before the directive
  // that closes the block.
  add(std::string(9000, 'L'));
  add("");
  text += "#if A\n";
  n++;
  add("inside");
  text += "#endif\n";
  n++;
  for (int i = 0; i < 5; i++) add("tail" + std::to_string(i));
  lsConf *c = parse(text);
  ASSERT_NE(c, nullptr);
  set(c, "A", 1);
  Lines got = readAll(c, 0);
  ASSERT_EQ(got.size(), raw.size());
  EXPECT_EQ(got, raw);
  rewindConf(c);
  int line = 0;
  char *first = getNextLineC_conf(c, &line, 0);
  ASSERT_STREQ(first, "h0");
  // The returned pointer leads into the stored line, so this write lasts: the next line must still
  // read "h1x", and a new walk must find "H0".
  first[0] = 'H';
  EXPECT_STREQ(getNextLineC_conf(c, &line, 0), "h1x");
  EXPECT_EQ(readAll(c, 0).front().second, "H0");
}

// The first walk stops at b1, two levels deep, with the way back to the outer levels still on the
// stack. rewindConf doesn't clear it, so the reader itself must not let those entries into the new
// walk, which has to give each line once and end with an empty stack.
TEST_F(Conf, RewindAfterAWalkStoppedInsideABranchReadsLikeAFreshWalk) {
  lsConf *c = parse("#if A\n#if B\nb1\nb2\n#endif\n#endif\nz\n");
  ASSERT_NE(c, nullptr);
  set(c, "A", 1);
  set(c, "B", 1);
  rewindConf(c);
  ASSERT_STREQ(getNextLine_conf(c, 1), "b1");
  EXPECT_EQ(texts(readAll(c, 1)), (V{"b1", "b2", "z"}));
  EXPECT_EQ(c->confhandle->ptrStack->top, -1);
}

// Nesting of 20000 levels would exhaust the call stack if the parse, the walk or the freeing in
// TearDown recursed once per level. The 20000 separate #if blocks after it do the same for a long
// chain of siblings.
TEST_F(Conf, DeepNestingAndLongChainsNeitherCrashNorLeak) {
  constexpr int depth = 20000;
  std::string text;
  for (int i = 0; i < depth; i++) text += "#if C" + std::to_string(i % 3) + "\nl\n";
  for (int i = 0; i < depth; i++) text += "#endif\n";
  for (int i = 0; i < depth; i++) text += "#if D\n#elif E\ne\n#endif\n";
  lsConf *c = parse(text);
  ASSERT_NE(c, nullptr);
  // C0, C1, C2, D and E: a condition used thousands of times still has one entry.
  EXPECT_EQ(c->numConds, 5);
  set(c, "C0", 1);
  set(c, "E", 1);
  Lines lines = readAll(c, 1);
  // The outermost block tests C0 and gives one "l". The next level tests C1, which is 0, so
  // everything nested deeper is skipped. Each of the later blocks fails D, holds E and gives one
  // "e".
  EXPECT_EQ(lines.size(), size_t(1 + depth));
  EXPECT_EQ(c->confhandle->ptrStack->top, -1);
}

// The parse fails on the first line with about 10000 bytes still to come. The next fopen is likely
// to get the same descriptor number, so anything the line reader still held for that descriptor
// would come out in front of "fresh".
TEST_F(Conf, FailedParseLeavesNoBytesForTheNextFileOnTheSameDescriptor) {
  std::string text = "#else\n";
  for (int i = 0; i < 1000; i++) text += "left over\n";
  EXPECT_EQ(parse(text), nullptr);
  std::string next = file("fresh\n", "next.conf");
  FILE *fp = fopen(next.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  EXPECT_STREQ(getNextLineD_(fp, nullptr, 0), "fresh");
  fclose(fp);
}

// The stack starts with room for 5 nodes, and the sixth push doubles it to 10. Nulls are refused
// with -1 and add nothing, so the next pop still gives the sixth node. Popping an empty stack
// gives null. The nodes are a local array, so freeStack may release only the stack itself.
TEST_F(Conf, WalkStackGrowsByDoublingAndRefusesNulls) {
  pStack *s = initStack();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 5);
  confNode nodes[6]{};
  for (auto &n : nodes) EXPECT_EQ(pushStack(s, &n), 0);
  EXPECT_EQ(s->size, 10);
  EXPECT_EQ(pushStack(s, nullptr), -1);
  EXPECT_EQ(pushStack(nullptr, &nodes[0]), -1);
  EXPECT_EQ(popStack(s), &nodes[5]);
  for (int i = 0; i < 5; i++) popStack(s);
  EXPECT_EQ(popStack(s), nullptr);
  freeStack(s);
}

// ---- sections and keywords ----------------------------------------------------------------

struct Keys {
  // The table ends with an entry whose key is null. A position of -1 means that no column has been
  // found for the key yet.
  keymap k[4] = {{"NAME", nullptr, -1}, {"TYPE", nullptr, -1}, {"MODEL", nullptr, -1}, {}};
  // Values placed in this table are released here, so it may only be filled by functions that
  // store their own heap copies.
  ~Keys() { freekeyval(k); }
  // Shows a missing value as "<null>", which keeps it apart from the empty string that a "-" in
  // the file produces.
  std::string val(int i) const { return k[i].val ? k[i].val : "<null>"; }
};

// keyMatch compares words without regard to case and gives each key its column, counted from 0:
// "MODEL name type" puts NAME at 1, TYPE at 2 and MODEL at 0. With exact set every key must
// appear, otherwise absent ones keep -1. A failed match leaves the positions found before the
// failure, so they mean nothing unless the result is 1.
TEST(KeywordLine, MatchesColumnsInAnyOrderAndRejectsUnknownOrRepeatedWords) {
  const struct {
    const char *line;
    int exact;
    int match;
    int pos[3];
  } cases[] = {
      {"MODEL name type", 1, 1, {1, 2, 0}}, {"name model", 0, 1, {0, -1, 1}},
      {"name model", 1, 0, {0, -1, 1}},     {"name colour", 0, 0, {0, -1, -1}},
      {"name NAME", 0, 0, {0, -1, -1}},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.line);
    Keys keys;
    EXPECT_EQ(keyMatch(keys.k, t.line, t.exact), t.match);
    for (int i = 0; i < 3; i++) EXPECT_EQ(keys.k[i].position, t.pos[i]) << i;
  }
}

// The keyword line must be matched first, since mapValues puts values where the positions point.
// With "type name" the first value goes to TYPE and the second, "host a" without its parentheses,
// to NAME. MODEL has no column and stays null.
TEST(ValueLine, MapsValuesToTheirColumnsOrFailsWithEveryValueNull) {
  Keys keys;
  ASSERT_EQ(keyMatch(keys.k, "type name", 0), 1);
  char line[] = "linux (host a)";
  EXPECT_EQ(mapValues(keys.k, line), 0);
  EXPECT_EQ(keys.val(0), "host a");
  EXPECT_EQ(keys.val(1), "linux");
  EXPECT_EQ(keys.val(2), "<null>");
  // A lone dash stands for an empty value, which is not the same as null. Mapping again also
  // replaces what the line before had left.
  char dash[] = "- x";
  EXPECT_EQ(mapValues(keys.k, dash), 0);
  EXPECT_EQ(keys.val(1), "");
  // Too few values, too many and a group never closed all fail. The values from the dash line must
  // be gone as well, so a caller can't mistake old values for those of the bad line.
  for (const char *bad : {"one", "one two three", "(open never closed"}) {
    SCOPED_TRACE(bad);
    std::string copy = bad;
    EXPECT_EQ(mapValues(keys.k, copy.data()), -1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(keys.k[i].val, nullptr);
  }
}

// getNextValue sets the expected result here, so the two ways of splitting a line can't drift
// apart. The lines mix odd white space, groups, dashes and a word longer than VN_MAX_WORD.
TEST(ValueLine, TakesEachValueAsTheValueReaderDoes) {
  const std::string longWord(VN_MAX_WORD + 5, 'w');
  const std::string lines[] = {
      "a\tb\r\vc",  "  -  (-)  ( x  y )", "(one)two x y",
      "p (q\tr) s", longWord + " x y",    "x (a b c d) -",
  };
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 40));
    std::vector<std::string> expected;
    std::string copy = line;
    char *cursor = copy.data();
    // The reader returns a dash as it stands, while mapValues stores it as an empty string, so the
    // expected values are converted.
    for (const char *v; (v = getNextValue(&cursor));) expected.push_back(strcmp(v, "-") ? v : "");
    ASSERT_EQ(expected.size(), 3u);
    Keys keys;
    // With the keywords in table order, column i belongs to key i and the two lists can be
    // compared index by index.
    ASSERT_EQ(keyMatch(keys.k, "name type model", 1), 1);
    copy = line;
    ASSERT_EQ(mapValues(keys.k, copy.data()), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(keys.val(i), expected[size_t(i)]) << i;
  }
}

// Groups in one word or several and the forms around them: whatever the value reader
// makes of a line, mapValues makes the same (or fails where it fails).
TEST(ValueLine, GroupsAreTakenAsTheValueReaderTakesThem) {
  const std::string longWord(VN_MAX_WORD + 5, 'w');
  // The two groups of v's lie on either side of the word limit: with both parentheses they are
  // VN_MAX_WORD and VN_MAX_WORD + 1 characters long.
  const std::string lines[] = {
      "() (a)b) (x)(y)",
      "(8:00-18:00) ( ) -",
      "(" + longWord + ") x y",
      "(" + std::string(VN_MAX_WORD - 2, 'v') + ") (a b)c) z",
      "(" + std::string(VN_MAX_WORD - 1, 'v') + ") (a\tb) z",
      "((a)) (b c",
      "x) (y) (z))",
      "(a b c) ( a  b ) x",
      "(a b)c) (d (e f) g",
      "(a (b c) d) x y",
      "( ) (\t) (a\t)",
      "(a " + longWord + ") x y",
      "(a " + longWord + " ) x y",
      "x y (a b",
      "x y (",
  };
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 40));
    std::vector<std::string> expected;
    std::string copy = line;
    char *cursor = copy.data();
    bool closed = true;
    for (;;) {
      const char *v = getNextValue(&cursor);
      if (!v) {
        // Null from the reader means either the end of the line or a group that never closes; only
        // vnerrno tells which.
        closed = vnerrno != VNE_CONF_SYNTAX;
        break;
      }
      expected.push_back(strcmp(v, "-") ? v : "");
    }
    Keys keys;
    ASSERT_EQ(keyMatch(keys.k, "name type model", 1), 1);
    copy = line;
    const int mapped = mapValues(keys.k, copy.data());
    // mapValues has to fail both for an open group and for a count other than the three columns,
    // even where the reader delivered some values first.
    if (!closed || expected.size() != 3u) {
      EXPECT_EQ(mapped, -1);
      continue;
    }
    ASSERT_EQ(mapped, 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(keys.val(i), expected[size_t(i)]) << i;
  }
}

// The readers' own value store gives every line the values and the outcome mapValues
// gives, line after line in one store, and leaves no value behind a failed line.
TEST(ValueLine, LineStoreGivesWhatMapValuesGives) {
  const std::string longWord(VN_MAX_WORD + 5, 'w');
  // A single group of more than 3000 characters, to make the store hold a value much larger than
  // those of the lines around it.
  const std::string longGroup = "(" + std::string(3000, 'g') + " h) x y";
  const std::string lines[] = {
      "a\tb\r\vc",          "  -  (-)  ( x  y )",
      "(one)two x y",       longGroup,
      "p (q\tr) s",         "one",
      "one two three four", "(open never closed",
      longWord + " x y",    "x (a b c d) -",
      "() () ()",           "- - -",
  };
  Keys heap;
  // This table is not a Keys, because that would pass its values to freekeyval. Here they belong
  // to the LineValues_ below, which is declared after the table and so goes away before it.
  keymap own[4] = {{"NAME", nullptr, -1}, {"TYPE", nullptr, -1}, {"MODEL", nullptr, -1}, {}};
  ASSERT_EQ(keyMatch(heap.k, "model name type", 1), 1);
  ASSERT_EQ(keyMatch(own, "model name type", 1), 1);
  LineValues_ values{own};
  for (const std::string &line : lines) {
    SCOPED_TRACE(line.substr(0, 40));
    std::string a = line, b = line;
    const int expected = mapValues(heap.k, a.data());
    ASSERT_EQ(values.map(b.data()), expected);
    for (int i = 0; i < 3; i++) {
      // Whether both are null is compared first, since the text can only be compared when both
      // tables have a value.
      EXPECT_EQ(own[i].val == nullptr, heap.k[i].val == nullptr) << i;
      if (own[i].val && heap.k[i].val) {
        EXPECT_STREQ(own[i].val, heap.k[i].val) << i;
      }
    }
  }
  // A good line first, so that clear() has three values to remove.
  std::string last = "a b c";
  ASSERT_EQ(values.map(last.data()), 0);
  values.clear();
  for (int i = 0; i < 3; i++) EXPECT_EQ(own[i].val, nullptr) << i;
}

// Lines of words, groups, dashes, parentheses and white space in any order: both value
// stores give what the value reader gives, line after line, and leave the line as it was.
TEST(ValueLine, GeneratedLinesGiveWhatTheValueReaderGives) {
  // Single pieces that are harmless alone but join into awkward words, such as "(" beside "y)" or
  // "z)w". Control characters and bytes above 0x7f are among them, the latter negative where char
  // is signed.
  const std::string pieces[] = {"a",
                                "bc",
                                "(",
                                ")",
                                "-",
                                " ",
                                "  ",
                                "\t",
                                "(x",
                                "y)",
                                "z)w",
                                "((",
                                "))",
                                "()",
                                "(-)",
                                "\x01q\x1f",
                                "\xc3\xa9",
                                "\r\v\f",
                                "abcdefghijklmnopq",
                                std::string(VN_MAX_WORD + 3, 'L')};
  // A fixed seed, with plain remainders instead of a library distribution, gives the same lines on
  // every run and platform, so a failure can be repeated.
  std::mt19937 rng(7);
  keymap own[4] = {{"NAME", nullptr, -1}, {"TYPE", nullptr, -1}, {"MODEL", nullptr, -1}, {}};
  ASSERT_EQ(keyMatch(own, "model name type", 1), 1);
  LineValues_ values{own};
  int mapped = 0;
  for (int i = 0; i < 4000; i++) {
    std::string line;
    // From 1 to 12 pieces are joined with nothing between them, so blanks appear only where a
    // piece brings them.
    for (int n = 1 + int(rng() % 12); n > 0; n--) line += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(line.substr(0, 60));
    std::vector<std::string> expected;
    std::string copy = line;
    char *cursor = copy.data();
    for (const char *v; (v = getNextValue(&cursor));) expected.push_back(strcmp(v, "-") ? v : "");
    const int outcome = expected.size() == 3 ? 0 : -1;
    Keys heap;
    ASSERT_EQ(keyMatch(heap.k, "model name type", 1), 1);
    std::string a = line, b = line;
    ASSERT_EQ(mapValues(heap.k, a.data()), outcome);
    ASSERT_EQ(values.map(b.data()), outcome);
    // Both functions take a writable line, so these checks hold them to leaving it unchanged.
    EXPECT_EQ(a, line);
    EXPECT_EQ(b, line);
    for (int k = 0; k < 3; k++) {
      // The key of column c is the one placed there: model, name, type.
      const size_t column = size_t(own[k].position);
      // After a failure both tables must be empty. The loop also has to go on here, because
      // expected may hold fewer than three values and can't be indexed by column.
      if (outcome < 0) {
        EXPECT_EQ(heap.k[k].val, nullptr);
        EXPECT_EQ(own[k].val, nullptr);
        continue;
      }
      EXPECT_EQ(heap.val(k), expected[column]) << k;
      ASSERT_NE(own[k].val, nullptr);
      EXPECT_EQ(std::string(own[k].val), expected[column]) << k;
    }
    mapped += outcome == 0;
  }
  // Without a lower bound the test could pass on lines that nearly all fail, and compare hardly
  // any values.
  EXPECT_GT(mapped, 200) << "the lines reach the mapped path often";
}

// Keys are found without regard to case. The second call replaces "m1", and its dash is stored as
// an empty string, as in a value line. A key that isn't in the table gives -1.
TEST(PutValue, StoresCopiesCaseBlindAndRefusesUnknownKeys) {
  Keys keys;
  EXPECT_EQ(putValue(keys.k, "model", "m1"), 0);
  EXPECT_EQ(putValue(keys.k, "MODEL", "-"), 0);
  EXPECT_EQ(keys.val(2), "");
  EXPECT_EQ(putValue(keys.k, "colour", "red"), -1);
}

class Sections : public ::testing::Test {
protected:
  TempDir dir;
  void SetUp() override { vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG"); }
  // Writes the text to s.conf and opens it for reading; the test closes the stream. The file stays
  // in the directory, so a test can also parse it by name.
  FILE *open(const std::string &text) {
    FILE *fp = fopen(dir.write("s.conf", text).c_str(), "r");
    EXPECT_NE(fp, nullptr);
    return fp;
  }
};

// A horizontal section holds one "key = value" per line. Bad lines are reported and skipped, and
// the section still succeeds, since exact is 0 and TYPE may be missing. A wrong name after End is
// reported too but still ends the section.
TEST_F(Sections, HorizontalSectionKeepsLastValuesAndReportsBadLines) {
  FILE *fp = open("Name=first\n"
                  "name = second\n"
                  "TYPE=\n"
                  "MODEL (a b) c)\n"
                  "colour = red\n"
                  "model=(x y) z) w\n"
                  "End Other\n"
                  "after\n");
  Keys keys;
  int line = 0;
  // readHvalues expects its caller to have read the first line of the section already and goes on
  // from the stream after it.
  char *first = getNextLineC_(fp, &line, 1);
  CaptureFd err;
  EXPECT_EQ(readHvalues(keys.k, first, fp, "s.conf", &line, 0, "host"), 0);
  std::string log = err.take();
  EXPECT_EQ(keys.val(0), "second");
  EXPECT_EQ(keys.val(1), "<null>");
  // Of the two MODEL lines the first lacks its '=' and is ignored. In the other the group runs to
  // the last closing parenthesis, so "(x y) z) w" gives "x y) z" and the w is dropped.
  EXPECT_EQ(keys.val(2), "x y) z");
  EXPECT_EQ(line, 7);
  for (const char *msg :
       {"readHvalues: s.conf(3): null value after keyword TYPE, section host ignoring the line",
        "readHvalues: s.conf(4): missing '=' after keyword MODEL, section host ignoring the line",
        "readHvalues: s.conf(5): invalid keyword colour in section host, ignoring the line",
        "s.conf(7): section host ended with wrong section name Other,ignored"})
    EXPECT_NE(log.find(msg), std::string::npos) << msg << "\n" << log;
  // The reader stopped right after the End line, number 7, and took nothing of what follows.
  EXPECT_STREQ(getNextLineC_(fp, &line, 1), "after");
  fclose(fp);
}

// With exact set every key needs a value. "TYPE=" has none and counts as missing, like MODEL,
// which never appears. Both are reported with the number of the End line, and even the good value
// of NAME is dropped.
TEST_F(Sections, ExactHorizontalSectionFailsNamingTheMissingKey) {
  FILE *fp = open("NAME=a\nTYPE=\nEnd host\n");
  Keys keys;
  int line = 0;
  char *first = getNextLineC_(fp, &line, 1);
  CaptureFd err;
  EXPECT_EQ(readHvalues(keys.k, first, fp, "s.conf", &line, 1, "host"), -1);
  std::string log = err.take();
  for (int i = 0; i < 3; i++) EXPECT_EQ(keys.k[i].val, nullptr);
  EXPECT_NE(log.find("readHvalues: s.conf(3): required keyword TYPE is missing in section host, "
                     "ignoring the section"),
            std::string::npos);
  EXPECT_NE(log.find("required keyword MODEL"), std::string::npos);
  fclose(fp);
}

// A section has to be closed by an End line even when exact is 0. The message carries the number
// of the last line read.
TEST_F(Sections, HorizontalSectionWithoutEndIsPrematureEof) {
  FILE *fp = open("NAME=a\n");
  Keys keys;
  int line = 0;
  char *first = getNextLineC_(fp, &line, 1);
  CaptureFd err;
  EXPECT_EQ(readHvalues(keys.k, first, fp, "s.conf", &line, 0, "host"), -1);
  EXPECT_NE(err.take().find("readHvalues: s.conf(1): Premature EOF in section host"),
            std::string::npos);
  fclose(fp);
}

// The reader's own store reads every horizontal section as readHvalues_conf does: the same
// values (last one kept, "-" empty, "(...)" opened), messages, vnserrno and outcome, also
// for an exact section that lacks a key and one cut off by the end of the file.
TEST_F(Sections, OwnStoreReadsHorizontalSectionsAsTheHeapReaderDoes) {
  // Four sections: a complete one with bad lines in it, two that lack keys, and one without an End
  // line. Each makes the reader write at least one message.
  const std::string text = "Begin Queue\n"
                           "NAME = first\n"
                           "name=second\n"
                           "TYPE = -\n"
                           "model = (a b) c)\n"
                           "colour = red\n"
                           "MODEL\n"
                           "TYPE=\n"
                           "End Queue\n"
                           "Begin Queue\n"
                           "NAMES = x\n"
                           "MODEL = m\n"
                           "End Queue\n"
                           "Begin Queue\n"
                           "Name = " +
                           std::string(300, 'v') +
                           "\n"
                           "End Queue\n"
                           "Begin Queue\n"
                           "TYPE = t\n";
  const std::string path = dir.write("q.conf", text);
  // The file is parsed twice because a conf holds the position of its walk, and each reader must
  // go through the sections on its own.
  lsConf *heapConf = vnGetConf(path.c_str());
  lsConf *ownConf = vnGetConf(path.c_str());
  ASSERT_NE(heapConf, nullptr);
  ASSERT_NE(ownConf, nullptr);
  keymap own[4] = {{"NAME", nullptr, -1}, {"TYPE", nullptr, -1}, {"MODEL", nullptr, -1}, {}};
  SectionValues_ values{own};
  int heapLine = 0, ownLine = 0, sections = 0;
  // The messages of a log without their time, the file named by the reader's own name (so
  // that the second reader's messages are no repeats for the log to hold back).
  auto messages = [](const std::string &log, const std::string &file) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = log.find("readHvalues_conf: ", at)) != std::string::npos;) {
      const size_t end = log.find('\n', at);
      std::string m = log.substr(at, end - at);
      m.replace(m.find(file), file.size(), "FILE");
      out.push_back(m);
      at = end;
    }
    return out;
  };
  // Both walks share the logical-line buffer: each section is read whole before the other's.
  auto first = [](lsConf *conf, int *line) {
    return getBeginLine_conf(conf, line) ? getNextLineC_conf(conf, line, 1) : nullptr;
  };
  // The exact flag for each section in turn: the first is read loosely, the two incomplete ones
  // must fail for their missing keys, and the last fails only because the file ends.
  for (const int exact : {0, 1, 1, 0}) {
    SCOPED_TRACE(sections);
    // The heap table is new for each section while the other store is carried along, so a value
    // left over from an earlier section would show up as a difference.
    Keys heap;
    char *line = first(heapConf, &heapLine);
    ASSERT_NE(line, nullptr);
    // Cleared before each reader, so that the codes compared are those of this section and not of
    // an earlier one.
    vnserrno = 0;
    CaptureFd heapErr;
    const int heapOutcome =
        readHvalues_conf(heap.k, line, heapConf, "heap.conf", &heapLine, exact, "Queue");
    const std::string heapLog = heapErr.take();
    const int heapErrno = vnserrno;
    line = first(ownConf, &ownLine);
    ASSERT_NE(line, nullptr);
    vnserrno = 0;
    CaptureFd ownErr;
    const int ownOutcome = values.read(line, ownConf, "own.conf", &ownLine, exact, "Queue");
    const std::string ownLog = ownErr.take();
    EXPECT_EQ(ownOutcome, heapOutcome);
    EXPECT_EQ(vnserrno, heapErrno);
    EXPECT_EQ(ownLine, heapLine);
    EXPECT_EQ(messages(ownLog, "own.conf"), messages(heapLog, "heap.conf"));
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(own[k].val == nullptr, heap.k[k].val == nullptr) << k;
      if (own[k].val && heap.k[k].val) {
        EXPECT_STREQ(own[k].val, heap.k[k].val) << k;
      }
    }
    EXPECT_EQ(heapOutcome, sections == 0 ? 0 : -1);
    // Guards the comparison of messages, which would also succeed if both lists were empty.
    EXPECT_FALSE(messages(heapLog, "heap.conf").empty());
    if (sections == 3) {
      EXPECT_NE(heapLog.find("Premature EOF in section Queue"), std::string::npos) << heapLog;
      EXPECT_STREQ(own[1].val, "t") << "what was read before the end stays";
    }
    if (sections == 0) {
      EXPECT_EQ(heap.val(0), "second");
      EXPECT_EQ(heap.val(1), "");
      EXPECT_EQ(heap.val(2), "a b) c");
      EXPECT_NE(heapLog.find("invalid keyword colour"), std::string::npos) << heapLog;
    }
    sections++;
  }
  values.clear();
  for (int k = 0; k < 3; k++) EXPECT_EQ(own[k].val, nullptr) << k;
  vnFreeConf(heapConf);
  vnFreeConf(ownConf);
}

// The same text is read through a stream and through a parsed conf, and both must stop at the same
// lines. getBeginLine passes over "junk" and returns what follows the word Begin, with its leading
// blank.
TEST_F(Sections, BeginLinesAndSkippedSectionsAreFoundInFilesAndParsedConfs) {
  const std::string text = "junk\n"
                           "BEGIN host extra\n"
                           "a b\n"
                           "end\n"
                           "Begin queue\n"
                           "End other\n"
                           "Begin tail\n"
                           "x\n";
  FILE *fp = open(text);
  lsConf *conf = vnGetConf((dir.path() + "/s.conf").c_str());
  ASSERT_NE(conf, nullptr);
  int line = 0, cline = 0;
  CaptureFd err;
  EXPECT_STREQ(getBeginLine(fp, &line), " host extra");
  EXPECT_STREQ(getBeginLine_conf(conf, &cline), " host extra");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(cline, 2);
  // Skipping starts behind the Begin line and stops at the first End line, whatever name it
  // carries: a missing or wrong name is only reported. The tail section has no End line, so
  // skipping it uses up the file and no further Begin line is found.
  doSkipSection(fp, &line, "s.conf", "host");
  doSkipSection_conf(conf, &cline, "s.conf", "host");
  EXPECT_EQ(line, 4);
  EXPECT_EQ(cline, 4);
  ASSERT_NE(getBeginLine(fp, &line), nullptr);
  ASSERT_NE(getBeginLine_conf(conf, &cline), nullptr);
  doSkipSection(fp, &line, "s.conf", "queue");
  doSkipSection_conf(conf, &cline, "s.conf", "queue");
  ASSERT_NE(getBeginLine(fp, &line), nullptr);
  ASSERT_NE(getBeginLine_conf(conf, &cline), nullptr);
  doSkipSection(fp, &line, "s.conf", "tail");
  doSkipSection_conf(conf, &cline, "s.conf", "tail");
  EXPECT_EQ(getBeginLine(fp, &line), nullptr);
  EXPECT_EQ(getBeginLine_conf(conf, &cline), nullptr);
  EXPECT_EQ(getBeginLine_conf(nullptr, &cline), nullptr);
  std::string log = err.take();
  for (const char *msg : {"s.conf(4): Section ended without section name, ignored",
                          "s.conf(6): Section queue ended with wrong section name: other, ignored",
                          "doSkipSection: s.conf(8): Premature EOF in section tail",
                          "doSkipSection_conf: s.conf(8): Premature EOF in section tail"})
    EXPECT_NE(log.find(msg), std::string::npos) << msg << "\n" << log;
  vnFreeConf(conf);
  fclose(fp);
}

// "ending here" merely starts with the letters and ends nothing. A bare "end" and one with the
// wrong name do end the section, with a message that takes its number from line.
TEST(SectionEnd, OnlyAnEndWordEndsAndMissingOrWrongNamesAreReported) {
  vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG");
  int line = 9;
  CaptureFd err;
  char notEnd[] = "ending here";
  char end[] = "END HOST";
  char bare[] = "end";
  char wrong[] = "end queue";
  EXPECT_EQ(isSectionEnd(notEnd, "f", &line, "host"), 0);
  EXPECT_EQ(isSectionEnd(end, "f", &line, "host"), 1);
  EXPECT_EQ(isSectionEnd(bare, "f", &line, "host"), 1);
  EXPECT_EQ(isSectionEnd(wrong, "f", &line, "host"), 1);
  std::string log = err.take();
  EXPECT_NE(log.find("f(9): section host ended without section name, ignored"), std::string::npos);
  EXPECT_NE(log.find("f(9): section host ended with wrong section name queue,ignored"),
            std::string::npos);
  // "END HOST" matches host without regard to case, so it must leave no message.
  EXPECT_EQ(log.find("HOST"), std::string::npos);
}

// ---- administrator lists -------------------------------------------------------------------

struct AdminList {
  // The number of entries the three arrays have room for. It must agree with the callocs below,
  // because putInLists decides by it when to grow them.
  int room = 2;
  // The arrays come from calloc and not from new, since putInLists may replace them when it grows
  // the list and the destructor releases whatever is there with free.
  admins a{0, static_cast<uid_t *>(calloc(2, sizeof(uid_t))),
           static_cast<gid_t *>(calloc(2, sizeof(gid_t))),
           static_cast<char **>(calloc(2, sizeof(char *)))};
  ~AdminList() {
    // Only the first nAdmins names have been set.
    for (int i = 0; i < a.nAdmins; i++) free(a.adminNames[i]);
    free(a.adminIds);
    free(a.adminGIds);
    free(a.adminNames);
  }
};

// The test counts on a user root with uid 0 and on no user with the second name. That name is
// still listed, with -1 as both ids. A duplicate is reported and dropped but gives 0 like the
// others.
TEST(AdminLists, DuplicatesAreDroppedNonUsersGetMinusOneAndTheListGrows) {
  vnOpenLog("conftest", nullptr, 1, "LOG_DEBUG");
  AdminList list;
  CaptureFd err;
  EXPECT_EQ(putInLists("root", &list.a, &list.room, "for cluster"), 0);
  EXPECT_EQ(list.room, 2);
  EXPECT_EQ(putInLists("nobody-here.invalid", &list.a, &list.room, "for cluster"), 0);
  // The second name filled the two places, and the list grew to 4 at once, so there is room again
  // before the next name comes.
  EXPECT_EQ(list.room, 4);
  EXPECT_EQ(putInLists("root", &list.a, &list.room, "for cluster"), 0);
  std::string log = err.take();
  ASSERT_EQ(list.a.nAdmins, 2);
  EXPECT_STREQ(list.a.adminNames[0], "root");
  EXPECT_EQ(list.a.adminIds[0], 0u);
  EXPECT_EQ(list.a.adminIds[1], uid_t(-1));
  EXPECT_EQ(list.a.adminGIds[1], gid_t(-1));
  EXPECT_NE(log.find("putInLists: Duplicate user name <root> for cluster; ignored"),
            std::string::npos);
  // Names are compared with case here, unlike keywords. The last argument limits the search: with
  // 1 only "root" is looked at, and the name in the second place isn't found.
  EXPECT_EQ(isInlist(list.a.adminNames, "ROOT", 2), 0);
  EXPECT_EQ(isInlist(list.a.adminNames, "nobody-here.invalid", 2), 1);
  EXPECT_EQ(isInlist(list.a.adminNames, "nobody-here.invalid", 1), 0);
}

} // namespace
