// Value lines cut by the readers' own value store, whose plain lines take a shorter way
// than the others: every line must give what the heap copies of mapValues give (values,
// outcome, vnerrno), whichever way it takes and wherever it leaves the shorter one.
#include "lib.conf.h"
#include "lib.words.h"
#include "testenv.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int COLUMNS = 4;

// Both stores on one key table each, compared line by line.
struct BothStores {
  keymap own[COLUMNS + 1] = {
      {"A", nullptr, 0}, {"B", nullptr, 1}, {"C", nullptr, 2}, {"D", nullptr, 3}, {}};
  keymap heap[COLUMNS + 1] = {
      {"A", nullptr, 0}, {"B", nullptr, 1}, {"C", nullptr, 2}, {"D", nullptr, 3}, {}};
  LineValues_ values{own};

  ~BothStores() { freekeyval(heap); }

  // The outcome of the line; every difference between the stores is a failure.
  int compare(const std::string &line) {
    int got = 0;
    compareInto(line, got);
    return got;
  }
  void compareInto(const std::string &line, int &got) {
    std::string a = line;
    compareAt(a.data(), got);
  }
  // The same for a line where it is, which must be left whole.
  void compareAt(char *at, int &got) {
    const std::string line = at;
    std::string b = line;
    vnerrno = VNE_NO_MEM;
    got = values.map(at);
    const int gotErr = vnerrno;
    vnerrno = VNE_NO_MEM;
    const int want = mapValues(heap, b.data());
    EXPECT_EQ(got, want);
    EXPECT_EQ(gotErr, vnerrno);
    EXPECT_EQ(std::string(at), line); // the caller's line is left whole
    for (int c = 0; c < COLUMNS; c++) {
      SCOPED_TRACE(c);
      if (!heap[c].val) {
        EXPECT_EQ(own[c].val, nullptr);
      } else {
        ASSERT_NE(own[c].val, nullptr);
        EXPECT_STREQ(own[c].val, heap[c].val);
      }
    }
  }
};

struct LineCase {
  std::string line;
  int outcome;
};

// Lines of each form: plain, with groups closed in their word, with words or blanks the
// shorter way leaves to the general one at the start, in the middle and at the end, words
// across eight-byte boundaries, and counts of values other than the columns'.
TEST(PlainValueLines, EveryFormGivesTheGeneralCuttersValues) {
  const std::vector<LineCase> cases = {
      {"a b c d", 0},
      {"n00012 28 - 2/4", 0},
      {"abcdefg hijklmnop qrstuvwxyz0123 x", 0}, // words over eight bytes and across them
      {"abcdefgh ijklmnop qrstuvwx yz012345", 0},
      {"a b c ()", 0},
      {"a b c (8:00-18:00)", 0},
      {"(x) (-) - (a)b)", 0},
      {"a b c (u1 u2 u3)", 0}, // a group of several words: the general way from there
      {"a (u1 u2) c d", 0},    // ... and back
      {"a b c ( u1 )", 0},     // a lone "(" and ")"
      {"a b c (", -1},         // never closed
      {"a (b c d", -1},
      {" a b c d", 0},                // white space first
      {"a  b c d", 0},                // two blanks
      {"a b\tc d", 0},                // a tab
      {"a b c d ", 0},                // a blank at the end
      {"a b\x01x c d", 0},            // a control byte within a word
      {"a b \xc3\xa9t\xc3\xa9 d", 0}, // bytes above 127
      {"a b c", -1},
      {"a b c d e", -1},
      {"a", -1},
      {"", -1},
      {"a b c d e f g h i j", -1},
      {std::string(VN_MAX_WORD + 3, 'w') + " b c d", 0}, // a word cut to the longest kept
  };
  BothStores stores;
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    EXPECT_EQ(stores.compare(c.line), c.outcome);
    stores.values.clear();
    for (const keymap &k : stores.own) EXPECT_EQ(k.val, nullptr);
  }
}

// Lines made of every kind of word and gap, at every offset against the eight-byte loads,
// given as they are and as the line reader gives them (in its own buffer, which grows for
// the longest lines): each must give the general cutter's values.
TEST(PlainValueLines, GeneratedLinesGiveTheGeneralCuttersValues) {
  const std::vector<std::string> words = {
      "a",     "bc", "defghij", "klmnopqr", "stuvwxyz0", "-",   "()", "(x)",  "(-)",
      "(a)b)", "(",  ")",       "(u1",      "u2)",       "x)y", "é",  "\x01", "0123456789abcdef"};
  const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\t", " \t"};
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed](size_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return size_t(seed >> 33) % n;
  };
  BothStores stores;
  int mapped = 0;
  std::string file;
  constexpr int LINES = 4000;
  for (int i = 0; i < LINES; i++) {
    std::string line(next(3), ' ');
    // Now and then a line of up to a few thousand bytes, so that the line reader's buffer
    // grows under way (staying shorter than the longest word kept).
    const size_t count = i % 500 == 499 ? 50 * (1 + next(10)) : 1 + next(6);
    for (size_t w = 0; w < count; w++) {
      if (w) line += gaps[next(gaps.size())];
      line += words[next(words.size())];
    }
    if (next(8) == 0) line += " ";
    file += "x" + line + "\n"; // a first word of its own: no line of the file is blank
    SCOPED_TRACE(line.substr(0, 80));
    mapped += stores.compare(line) == 0;
    if (::testing::Test::HasFailure()) return;
  }
  // The lines are not all of one outcome.
  EXPECT_GT(mapped, 100);
  EXPECT_LT(mapped, LINES - 100);

  vorntest::TempDir dir;
  lsConf *conf = vnGetConf(dir.write("values", file).c_str());
  ASSERT_NE(conf, nullptr);
  int lineNum = 0, lines = 0;
  for (char *line; (line = getNextLineC_conf(conf, &lineNum, 1)); lines++) {
    SCOPED_TRACE(std::string(line).substr(0, 80));
    int got = 0;
    stores.compareAt(line, got);
    if (::testing::Test::HasFailure()) break;
  }
  vnFreeConf(conf);
  EXPECT_EQ(lines, LINES);
}

} // namespace
