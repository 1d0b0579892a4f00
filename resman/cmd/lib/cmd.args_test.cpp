// Line folding, name-list arguments, column words and the snapshot switch of the listing
// commands.
#include "cmdout.h"
#include "testenv.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::runInChild;

// Runs body in a child process and gives what it wrote to standard output. The global cursor of
// the folding code moves only in the child, so each call starts at column 0 however far an earlier
// one had got.
std::string printed(const std::function<void()> &body) {
  auto r = runInChild([&] {
    body();
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Matches the 21 blanks that foldLine writes after a fold; the cursor is then set to 22.
const std::string indent(21, ' ');

TEST(LineFolding, LongTextFoldsAtColumn80AndDropsTheBlankAtTheFold) {
  const std::string a80(80, 'a'), b20(20, 'b');
  // The 80 a's bring the cursor to 80, so the fold comes before the first b and no character is
  // lost.
  EXPECT_EQ(printed([&] { prtLine((a80 + b20).c_str()); }), a80 + "\n" + indent + b20);
  // Here the blank is the character due at the fold; it is skipped after the indent, so the output
  // equals that of the text without it.
  EXPECT_EQ(printed([&] { prtLine((a80 + " " + b20).c_str()); }), a80 + "\n" + indent + b20);
  // A blank at the fold that ends the text leaves only the indent.
  EXPECT_EQ(printed([&] { prtLine((a80 + " ").c_str()); }), a80 + "\n" + indent);
  // The loop never runs for an empty text, so not even a line end is written.
  EXPECT_EQ(printed([] { prtLine(""); }), "");
}

// The leading newline sets the cursor to 0 and, once written, to 1. That leaves room for 80 - 1 =
// 79 characters, one fewer than on a line that starts with the cursor at 0.
TEST(LineFolding, TextStartingWithNewlineFoldsAfter79AndContinuationsResumeAtColumn22) {
  const std::string a79(79, 'a'), b58(58, 'b'), c5(5, 'c');
  EXPECT_EQ(printed([&] { prtLine(("\n" + a79 + "x").c_str()); }),
            "\n" + a79 + "\n" + indent + "x");
  // After a fold the column is 22: 58 more characters fill the line to 80.
  EXPECT_EQ(printed([&] { prtLine(("\n" + a79 + b58 + c5).c_str()); }),
            "\n" + a79 + "\n" + indent + b58 + "\n" + indent + c5);
  // The column carries over from one call to the next.
  EXPECT_EQ(printed([&] {
              // The first call leaves the cursor at 50, so 30 of the 40 b's fit before the fold
              // and 10 follow the indent.
              prtLine(std::string(50, 'a').c_str());
              prtLine(std::string(40, 'b').c_str());
            }),
            std::string(50, 'a') + std::string(30, 'b') + "\n" + indent + std::string(10, 'b'));
}

// One call of getNames: kind is its nameType, count its return value and flag what it stores
// through allOrDef. names holds the entries up to the first null one, so it can be shorter than
// count.
struct NamesCase {
  const char *kind;
  std::vector<std::string> args;
  int count;
  int flag;
  std::vector<std::string> names;
};

// "myhostname" and "all" end the call at once and drop the names before them, but only for the
// kinds that know the word; elsewhere they are plain names. "default" sets the flag only for kind
// "queue" and only when it is the sole name.
TEST(NameArguments, RepeatsRangesAndTheSpecialWordsOfEachKind) {
  const NamesCase cases[] = {
      {"host", {"h1", "h1", "h2"}, 2, 0, {"h1", "h2"}},
      {"host", {"myhostname"}, 1, 1, {}},
      {"host", {"h1", "myhostname", "h2"}, 1, 1, {}},
      {"hostC", {"h1", "all", "h2"}, 0, 1, {}},
      {"user", {"all"}, 0, 1, {}},
      {"queueC", {"all"}, 0, 1, {}},
      {"host", {"all"}, 1, 0, {"all"}},
      {"user", {"myhostname"}, 1, 0, {"myhostname"}},
      {"queue", {"default"}, 1, 1, {"default"}},
      {"queue", {"default", "q2"}, 2, 0, {"default", "q2"}},
      {"group", {"default"}, 1, 0, {"default"}},
      {"host", {"node[01-03]"}, 3, 0, {"node01", "node02", "node03"}},
      // Expanded names are not compared, with each other or with earlier names.
      {"host", {"node01", "node[01-02]"}, 3, 0, {"node01", "node01", "node02"}},
      {"group", {}, 0, 0, {}},
  };
  for (const auto &c : cases) {
    auto r = runInChild([&] {
      std::vector<std::string> words = {"cmd"};
      words.insert(words.end(), c.args.begin(), c.args.end());
      std::vector<char *> argv;
      // getNames keeps pointers to these characters for names without a bracket, so words must not
      // change while the list is in use.
      for (auto &w : words) argv.push_back(w.data());
      char **list = nullptr;
      // Starts at a value that getNames does not store, so a flag left unset would show in the
      // output.
      int flag = -1;
      const int n = getNames((int)argv.size(), argv.data(), 1, &list, &flag, c.kind);
      printf("%d %d", n, flag);
      // The null check matters for "myhostname", which gives a count of 1 with a null entry.
      for (int i = 0; i < n && list[i]; i++) printf(" %s", list[i]);
      return 0;
    });
    std::string want = std::to_string(c.count) + " " + std::to_string(c.flag);
    for (const auto &n : c.names) want += " " + n;
    EXPECT_EQ(r.out, want) << c.kind << " " << (c.args.empty() ? "" : c.args[0]);
  }
}

// The list starts with room for 16 and doubles to 32 and 64 for the 40 plain names. The range
// needs 30 places where 24 are free, so the room grows by 30 to 94, and 40 + 30 = 70 names come
// back.
TEST(NameArguments, ManyNamesGrowTheListAndTheNextCallStartsAfresh) {
  auto r = runInChild([] {
    std::vector<std::string> words = {"cmd"};
    for (int i = 0; i < 40; i++) words.push_back("h" + std::to_string(i));
    words.push_back("n[01-30]");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    char **list = nullptr;
    int flag = 0;
    int n = getNames((int)argv.size(), argv.data(), 1, &list, &flag, "host");
    printf("%d %s %s %s|", n, list[0], list[39], list[69]);
    // With argc 2 only "h0" is read. A count of 1 shows that the 70 names of the first call were
    // released, which also makes the old list pointer invalid.
    n = getNames(2, argv.data(), 1, &list, &flag, "host");
    printf("%d %s", n, list[0]);
    return 0;
  });
  EXPECT_EQ(r.out, "70 h0 h39 n30|1 h0") << r.err;
}

// An empty entry ends the search like a null one, so "b" behind it is not found though the count
// covers it. A count of 0 reads no entry.
TEST(NameArguments, RepeatedNameStopsAtAnEmptyEntry) {
  char a[] = "a", b[] = "b", empty[] = "";
  char *list[] = {a, empty, b};
  EXPECT_EQ(repeatedName("a", list, 3), 1);
  EXPECT_EQ(repeatedName("b", list, 3), 0);
  EXPECT_EQ(repeatedName("a", list, 0), 0);
}

TEST(ColumnWords, AlignmentsCutsAndValueCells) {
  // Centring puts (10 - 2) / 2 = 4 blanks before the word and 4 after it, then the blank that
  // separates columns.
  EXPECT_EQ(printed([] { prtWord(10, "ab", 1); }), "    ab     ");
  EXPECT_EQ(printed([] { prtWord(5, "abc", 1); }), " abc  ");
  EXPECT_EQ(printed([] { prtWord(3, "abcdef", 1); }), "abc ");
  EXPECT_EQ(printed([] { prtWord(5, "ab", 0); }), "ab    ");
  EXPECT_EQ(printed([] { prtWord(3, "abcdef", 0); }), "abc ");
  EXPECT_EQ(printed([] { prtWord(5, "ab", -1); }), "   ab ");
  EXPECT_EQ(printed([] { prtWord(3, "abcdef", -1); }), "abc ");
  // prtWordL takes the width as a minimum only, so a long word is kept whole where prtWord cuts
  // it.
  EXPECT_EQ(printed([] { prtWordL(3, "abcdef"); }), "abcdef ");
  EXPECT_EQ(printed([] { prtWordL(5, "ab"); }), "ab    ");
  EXPECT_STREQ(prtValue(5, 3), "    3 ");
  EXPECT_STREQ(prtDash(6), "     - ");
  // A value wider than its column pushes the line out rather than losing digits.
  EXPECT_STREQ(prtValue(2, 12345), "12345 ");
}

// The directory that exists is made in the parent, so it is there for each child. The last case
// has the bit set on entry, and useEstream returns it unchanged without looking at the
// configuration.
TEST(SnapshotSwitch, AddsTheBitOnlyWhenTheConfiguredDirectoryExists) {
  vorntest::TempDir conf;
  const std::string existing = conf.path() + "/estream";
  ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
  // The smallest configuration that loads, then the general section of each case.
  const std::string base = "cluster:\n  hosts: [{name: hosta}]\n  administrators: [vnadmin]\n"
                           "queues:\n  - name: normal\n    priority: 30\n";
  const struct {
    std::string yaml;
    int in, out;
  } cases[] = {
      {base + "general:\n  default_queue: normal\n  estream_dir: " + existing + "\n", 0x2,
       0x2 | VN_SNAPSHOT_BIT},
      {base + "general:\n  default_queue: normal\n  estream_dir: " + conf.path() + "/missing\n",
       0x2, 0x2},
      {base + "general:\n  default_queue: normal\n  job_spool_dir: /tmp\n", 0x2, 0x2},
      {"", 0x2, 0x2}, // no vn.yaml at all
      {base + "general:\n  default_queue: normal\n  estream_dir: /nonexistent\n",
       VN_SNAPSHOT_BIT | 1, VN_SNAPSHOT_BIT | 1},
  };
  for (const auto &c : cases) {
    auto r = runInChild([&] {
      vorntest::TempDir dir;
      // Without the file, the directory named by VN_CONFDIR does not count as a configuration
      // store.
      if (!c.yaml.empty()) dir.write("vn.yaml", c.yaml);
      vorntest::ScopedEnv env("VN_CONFDIR", dir.path());
      printf("%x", useEstream(c.in));
      return 0;
    });
    char want[32];
    snprintf(want, sizeof want, "%x", c.out);
    EXPECT_EQ(r.out, want) << c.yaml;
    EXPECT_EQ(r.err, "") << c.yaml; // a site without vn.yaml gets no error line
  }
}

} // namespace
