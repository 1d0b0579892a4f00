// The value layer of the batch readers: numbers with size letters, threshold texts kept
// from line to line, keys of horizontal sections found by name, and what a value line
// leaves in vnerrno.
#include "lib.conf.h"
#include "lib.words.h"
#include "libs.confrec.h"
#include "testenv.h"

#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::TempDir;

namespace {

constexpr int NOT_SET = INT_MAX;

struct AtoiCase {
  const char *text;
  int up, bot;
  int want;
};

// Plain forms (sign, digits, one size letter) and the forms only the general reader takes,
// around the bounds of both.
TEST(MyAtoiForms, PlainAndGeneralFormsGiveTheirValues) {
  const AtoiCase cases[] = {
      {"0", INT_MAX, -1, 0},
      {"42", INT_MAX, -1, 42},
      {"007", INT_MAX, -1, 7},
      {"-5", INT_MAX, -10, -5},
      {"-5", INT_MAX, 0, NOT_SET},
      {"-0", INT_MAX, -1, 0},
      {"42", 42, 0, NOT_SET},
      {"41", 42, 0, 41},
      {"12k", INT_MAX, 0, 12},
      {"12K", INT_MAX, 0, 12},
      {"3m", INT_MAX, 0, 3072},
      {"2G", INT_MAX, 0, 2097152},
      {"1t", INT_MAX, 0, 1073741824},
      {"2t", INT_MAX, 0, NOT_SET},
      {"2097151m", INT_MAX, 0, 2147482624},
      {"2097152m", INT_MAX, 0, NOT_SET},
      {"-3k", INT_MAX, INT_MIN, -3},
      {"12kb", INT_MAX, 0, NOT_SET},
      {"k", INT_MAX, -1, NOT_SET},
      {"-", INT_MAX, INT_MIN, NOT_SET},
      {"-k", INT_MAX, INT_MIN, NOT_SET},
      {"", INT_MAX, -1, NOT_SET},
      {"2147483646", INT_MAX, 0, 2147483646},
      {"2147483647", INT_MAX, 0, NOT_SET},
      {"2147483648", INT_MAX, 0, NOT_SET},
      {"-2147483646", INT_MAX, INT_MIN, -2147483646},
      {"-2147483647", INT_MAX, INT_MIN, NOT_SET},
      {"000000000000000042", INT_MAX, 0, 42},  // 18 digits: the plain way
      {"0000000000000000042", INT_MAX, 0, 42}, // 19: the general way
      {"999999999999999999", INT_MAX, 0, NOT_SET},
      {"99999999999999999999k", INT_MAX, 0, NOT_SET},
      {"+5", INT_MAX, 0, 5},
      {"+5k", INT_MAX, 0, 5},
      {" 5", INT_MAX, 0, 5},
      {"5 ", INT_MAX, 0, NOT_SET},
      {"1e3", INT_MAX, 0, NOT_SET},
      {"0x10", INT_MAX, 0, NOT_SET},
      {"1.5", INT_MAX, 0, NOT_SET},
      {"--5", INT_MAX, INT_MIN, NOT_SET},
  };
  for (const AtoiCase &c : cases) {
    std::string text = c.text;
    EXPECT_EQ(my_atoi(text.data(), c.up, c.bot), c.want) << '"' << c.text << '"';
    EXPECT_EQ(text, c.text) << "the text is left as it was";
  }
  EXPECT_EQ(my_atoi(nullptr, INT_MAX, 0), NOT_SET);
}

// Load indices of both directions (none in the place of the utilisation index).
struct Loads {
  std::vector<resItem> items;
  vnInfo info{};
  Loads() {
    const std::pair<const char *, int> rows[] = {{"r1m", INCR}, {"pg", INCR}, {"it", DECR}};
    for (auto [name, order] : rows) {
      resItem r{};
      snprintf(r.name, sizeof r.name, "%s", name);
      r.orderType = order;
      r.flags = RESF_LOAD_INDEX;
      items.push_back(r);
    }
    info.nRes = info.numIndx = int(items.size());
    info.resTable = items.data();
  }
  // The values of text given to index i alone.
  std::pair<float, float> read(size_t i, std::string text) {
    std::vector<keymap> keys(items.size() + 1);
    for (size_t k = 0; k < items.size(); k++) keys[k] = keymap{items[k].name, nullptr, -1};
    keys[i] = keymap{items[i].name, text.data(), int(i)};
    std::vector<float> sched(items.size()), stop(items.size());
    int line = 7;
    getThresh(&info, keys.data(), sched.data(), stop.data(), "lsb.hosts", &line, "");
    return {sched[i], stop[i]};
  }
};

struct TextCase {
  size_t index;
  std::string text;
  float sched, stop;
};

// Texts that end in the same eight bytes, at, under and over that length and over the
// length the readings are kept for, and one text under indices of both directions: each
// reading gives the text's own values, the first time and when it is found kept.
TEST(ThresholdTexts, TextsEndingAlikeKeepTheirOwnValues) {
  Loads loads;
  const std::string long48 = "1." + std::string(44, '0') + "/2"; // 48 bytes: kept
  const std::string long49 = "3." + std::string(45, '0') + "/4"; // 49: read each time
  const std::vector<TextCase> cases = {
      {0, "1/2.5000", 1, 2.5f},
      {0, "11/2.5000", 2.5f, 11},
      {0, "21/2.5000", 2.5f, 21},
      {0, "0.5/2.50", 0.5f, 2.5f},
      {0, "9/2.5", 2.5f, 9},
      {1, "1/2.5000", 1, 2.5f},
      {2, "1/2.5000", 2.5f, 1},
      {2, "5/2", 5, 2},
      {0, "5/2", 2, 5},
      {1, "5/2", 2, 5},
      {0, long48, 1, 2},
      {0, long49, 3, 4},
      {0, "7", 7, 2147483648.0f},
      {2, "7", 7, -2147483648.0f},
      {0, "/3", 3, 2147483648.0f},
  };
  for (int round = 0; round < 2; round++) {
    for (const TextCase &c : cases) {
      SCOPED_TRACE(c.text + " at " + std::to_string(c.index) + " round " + std::to_string(round));
      const auto [sched, stop] = loads.read(c.index, c.text);
      EXPECT_FLOAT_EQ(sched, c.sched);
      EXPECT_FLOAT_EQ(stop, c.stop);
    }
  }
}

// Keys of a horizontal section are found by name whatever the case, the first of two keys
// of one name in table order, in a table indexed by first letters and in one too large for
// that index.
TEST(HorizontalKeys, FoundByNameInTableOrderInSmallAndLargeTables) {
  TempDir dir;
  const std::string path = dir.write("h.conf", "ALPHA = 1\n"
                                               "zeta = 2\n"
                                               "f7 = (x y)\n"
                                               "Fa = -\n"
                                               "F = single\n"
                                               "End s\n");
  for (const size_t fillers : {size_t(8), size_t(251), size_t(252), size_t(400)}) {
    SCOPED_TRACE(fillers);
    std::vector<std::string> names = {"Alpha", "alpha"};
    for (size_t i = 0; i < fillers; i++) names.push_back("F" + std::to_string(i));
    names.insert(names.end(), {"FA", "F", "ZETA"});
    std::vector<keymap> keys;
    for (std::string &n : names) keys.push_back(keymap{n.data(), nullptr, -1});
    keys.push_back(keymap{nullptr, nullptr, -1});
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int line = 0;
    char *first = getNextLineC_(fp, &line, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readHvalues(keys.data(), first, fp, "h.conf", &line, 0, "s"), 0);
    fclose(fp);
    auto value = [&](const std::string &name) -> std::string {
      for (size_t k = 0; k < names.size(); k++)
        if (names[k] == name) return keys[k].val ? keys[k].val : "(none)";
      return "(no key)";
    };
    EXPECT_EQ(value("Alpha"), "1");
    EXPECT_EQ(value("alpha"), "(none)");
    EXPECT_EQ(value("ZETA"), "2");
    EXPECT_EQ(value("F7"), "x y");
    EXPECT_EQ(value("FA"), "");
    EXPECT_EQ(value("F"), "single");
    EXPECT_EQ(value("F1"), "(none)");
    freekeyval(keys.data());
  }
}

// A value line sets vnerrno itself, whatever it held before: no error for a line read or
// refused for its count of values, a syntax error for a group never closed; both readers.
TEST(ValueLineErrno, SetByEachLineWhateverItHeldBefore) {
  struct Case {
    const char *line;
    int outcome;
    int err;
  };
  const Case cases[] = {
      {"a b", 0, VNE_NONE}, {"a (b c)", 0, VNE_NONE},        {"a b c", -1, VNE_NONE},
      {"a", -1, VNE_NONE},  {"a (b c", -1, VNE_CONF_SYNTAX}, {"(a b", -1, VNE_CONF_SYNTAX},
      {"", -1, VNE_NONE},
  };
  keymap own[3] = {{"ONE", nullptr, 0}, {"TWO", nullptr, 1}, {}};
  keymap heap[3] = {{"ONE", nullptr, 0}, {"TWO", nullptr, 1}, {}};
  LineValues_ values{own};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    for (const int before : {int(VNE_NONE), int(VNE_NO_MEM), int(VNE_CONF_SYNTAX)}) {
      std::string text = c.line;
      vnerrno = before;
      EXPECT_EQ(values.map(text.data()), c.outcome);
      EXPECT_EQ(vnerrno, c.err);
      EXPECT_EQ(own[0].val == nullptr, c.outcome != 0);
      vnerrno = before;
      EXPECT_EQ(mapValues(heap, text.data()), c.outcome);
      EXPECT_EQ(vnerrno, c.err);
      EXPECT_EQ(heap[0].val == nullptr, c.outcome != 0);
      EXPECT_EQ(text, c.line);
      values.clear();
      freekeyval(heap);
    }
  }
}

// A group's words are joined by single blanks whether they stood one blank apart (left in
// place) or further apart (moved down), in both value stores, and the line is left whole.
TEST(ValueLineGroups, WordsOneBlankApartAndFurtherApartJoinedAlike) {
  struct Case {
    const char *line;
    const char *group;
  };
  const Case cases[] = {
      {"g (u1 u2 u3)", "u1 u2 u3"},
      {"g (u1\tu2  u3   u4)", "u1 u2 u3 u4"},
      {"g (u1 u2\t u3 u4 u5)", "u1 u2 u3 u4 u5"},
      {"g ( u1 u2 )", "u1 u2"},
      {"g (  u1 u2)", "u1 u2"},
      {"g (u1 u2)x)", "u1 u2)x"},
      {"g (u1)x", "u1"},
      {"g (u1)x u2)", nullptr}, // the first word's ")" ends the group: three values
      {"g (-)", ""},
      {"g ()", ""},
      {"g ( )", ""},
      {"g (-", nullptr},
  };
  keymap own[3] = {{"NAME", nullptr, 0}, {"MEMBERS", nullptr, 1}, {}};
  keymap heap[3] = {{"NAME", nullptr, 0}, {"MEMBERS", nullptr, 1}, {}};
  LineValues_ values{own};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string a = c.line, b = c.line;
    const int outcome = c.group ? 0 : -1;
    ASSERT_EQ(values.map(a.data()), outcome);
    ASSERT_EQ(mapValues(heap, b.data()), outcome);
    EXPECT_EQ(a, c.line);
    EXPECT_EQ(b, c.line);
    if (c.group) {
      EXPECT_STREQ(own[0].val, "g");
      EXPECT_STREQ(own[1].val, c.group);
      EXPECT_STREQ(heap[1].val, c.group);
    }
    values.clear();
    freekeyval(heap);
  }
}

// Words of every length up to well past the short copies, and one past the longest word
// kept, come back whole (or cut to that length) between their neighbours.
TEST(WordCopies, EveryLengthComesBackWhole) {
  std::string line;
  std::vector<std::string> words;
  for (size_t n = 1; n <= 40; n++) {
    std::string w;
    for (size_t i = 0; i < n; i++) w += char('a' + (n + i) % 26);
    words.push_back(w);
    line += w + (n % 3 ? " " : "\t  ");
  }
  words.push_back(std::string(VN_MAX_WORD + 5, 'Q'));
  line += words.back() + " end";
  char *cursor = line.data();
  for (const std::string &w : words) {
    const char *got = getNextWord_(&cursor);
    ASSERT_NE(got, nullptr) << w.size();
    EXPECT_EQ(std::string(got), w.substr(0, VN_MAX_WORD)) << w.size();
  }
  EXPECT_STREQ(getNextWord_(&cursor), "end");
  EXPECT_EQ(getNextWord_(&cursor), nullptr);
}

// Keys placed with a column between them that no key holds: a line of values for every
// column is refused at that column, one of fewer values for its count, and each leaves every
// value null; a table without such a gap maps and clears as usual.
TEST(ValueLineColumns, ColumnWithoutAKeyRefusesTheLineAndLeavesNoValue) {
  keymap gap[3] = {{"ONE", nullptr, 0}, {"THREE", nullptr, 2}, {}};
  LineValues_ values{gap};
  for (const char *line : {"a b c", "a b", "a", "a b c d"}) {
    SCOPED_TRACE(line);
    std::string text = line;
    EXPECT_EQ(values.map(text.data()), -1);
    EXPECT_EQ(gap[0].val, nullptr);
    EXPECT_EQ(gap[1].val, nullptr);
  }
  keymap dense[3] = {{"ONE", nullptr, 1}, {"TWO", nullptr, 0}, {}};
  LineValues_ both{dense};
  std::string text = "x y";
  ASSERT_EQ(both.map(text.data()), 0);
  EXPECT_STREQ(dense[0].val, "y");
  EXPECT_STREQ(dense[1].val, "x");
  both.clear();
  EXPECT_EQ(dense[0].val, nullptr);
  EXPECT_EQ(dense[1].val, nullptr);
}

} // namespace
