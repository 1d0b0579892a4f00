// The load-threshold table and the limit printers.
#include "cmdout.h"
#include "testenv.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A power of two, which float holds exactly, so it equals the bound in cmd.prt.cpp and counts as
// not set.
constexpr float UNSET = 2147483648.0f;

// The body runs in a child of its own, so the cell arrays kept between calls start empty for each
// printout.
std::string printed(const std::function<void()> &body) {
  auto r = vorntest::runInChild([&] {
    body();
    // Output to a pipe or file is buffered, so it is flushed before the child ends.
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A resource table whose first rows are the given load index names.
struct Table {
  // info.resTable points into this vector, so rows must not be resized after construction, and a
  // copied Table would still point at the rows of the original.
  std::vector<resItem> rows;
  vnInfo info{};
  explicit Table(const std::vector<std::string> &names) : rows(names.size()) {
    for (size_t i = 0; i < names.size(); i++)
      snprintf(rows[i].name, sizeof rows[i].name, "%s", names[i].c_str());
    info.nRes = (int)rows.size();
    info.resTable = rows.data();
    info.numIndx = (int)rows.size();
  }
};

const std::vector<std::string> builtin = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                          "up",   "it",  "tmp",  "swp", "mem"};
// Spelled out again instead of taken from the code, so a change of the titles shows up as a
// failure.
const char *header =
    "           r15s   r1m  r15m   ut      pg    io   up    it    tmp    swp    mem\n";

TEST(Thresholds, BusyCellsShowTheStarBeforeTheNumberAndUnsetOnesTheirDash) {
  Table t(builtin);
  std::vector<float> sched = {0.5, 1.5, UNSET, 0.9, 12.5, 40, 2, 3, 100, 200, 300};
  std::vector<float> stop(11, UNSET);
  stop[0] = 4.0;
  // The shift binds tighter than the or, so bits 1 and 10 are set. 300 is formatted as "* 300M ",
  // and moving the star gives " *300M ".
  int busySched[1] = {0x2 | 0x1 << 10}; // r1m and mem
  const std::string out =
      printed([&] { printThresholds(sched.data(), stop.data(), busySched, nullptr, 11, &t.info); });
  EXPECT_EQ(out, std::string(header) +
                     " loadSched  0.5  *1.5    -   0.9    12.5    40    2     3   100M   200M  "
                     "*300M \n"
                     " loadStop   4.0    -     -     -       -     -    -     -     -      -   "
                     "   -  \n");
}

TEST(Thresholds, WithoutStopThresholdsOnlyTheSchedulingLine) {
  Table t(builtin);
  std::vector<float> sched(11, UNSET);
  int busy[1] = {0x3}; // r1m is busy but unset: it keeps its dash
  // 0.25 lies exactly between two decimals and prints as 0.2, since printf rounds such a tie to
  // the even digit.
  sched[0] = 0.25f;
  const std::string out =
      printed([&] { printThresholds(sched.data(), nullptr, busy, nullptr, 11, &t.info); });
  EXPECT_EQ(out, std::string(header) +
                     " loadSched *0.2    -     -     -       -     -    -     -     -      -   "
                     "   -  \n");
}

TEST(Thresholds, ExtraIndicesComeInGroupsThatFitAnEightyColumnLine) {
  std::vector<std::string> names = builtin;
  // Eight short names take 8 columns each; a long one its length + 1.
  for (int i = 0; i < 8; i++) names.push_back("x" + std::to_string(i));
  names.push_back("a_rather_long_index_name");
  Table t(names);
  // Everything is unset but three cells, so each number in the output can be traced to its index:
  // 11 is x0, 12 is x1 and 19 is the long name.
  std::vector<float> sched(names.size(), UNSET), stop(names.size(), UNSET);
  sched[11] = 1.25f;
  sched[19] = 7.0f;
  stop[12] = 2.0f;
  // x0 and x1 are both marked busy, but x1 has no scheduling value, so only x0 shows a star.
  int busy[1] = {1 << 12 | 1 << 11};
  const std::string out = printed([&] {
    printThresholds(sched.data(), stop.data(), busy, nullptr, (int)names.size(), &t.info);
  });
  // The built-in table ends with a newline and the first group starts with one, so the first empty
  // line separates the two.
  const size_t end = std::string(out).find("\n\n");
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_EQ(out.substr(end + 1),
            "\n               x0      x1      x2      x3      x4      x5      x6      x7 \n"
            " loadSched   *1.2      -       -       -       -       -       -       -  \n"
            " loadStop      -      2.0      -       -       -       -       -       -  \n"
            "\n          a_rather_long_index_name \n"
            " loadSched                     7.0 \n"
            " loadStop                       -  \n");
  // The margin of 10 and eight columns of 8 make 74; the long name would add 25, so the first
  // group ends at 19 and the name stands alone in the second.
  EXPECT_EQ(getDispEnd(&t.info, 11, (int)names.size()), 19);
  EXPECT_EQ(getDispEnd(&t.info, 19, (int)names.size()), 20);
  // Without info there are no names to measure, and the start comes back as the end.
  EXPECT_EQ(getDispEnd(nullptr, 11, 20), 11);
}

TEST(Thresholds, ColumnFormatOfExtraIndices) {
  EXPECT_STREQ(getPrtFmt("gpu"), "%7s ");
  EXPECT_STREQ(getPrtFmt("licenses_of_x"), "%13s ");
  EXPECT_STREQ(getPrtFmt(""), "%s ");
  EXPECT_STREQ(getPrtFmt(nullptr), "%s ");
}

// Each limit is tried at its last value in one unit and its first in the next: 65537 >> 10 is 64,
// and 67108865 >> 20 is 64 as well.
TEST(Limits, SizeUnitsSwitchAtTheirThresholds) {
  const struct {
    int kb;
    const char *out;
  } cases[] = {
      {65536, "  65536 K "},    {65537, "     64 M "}, {67108864, "  65536 M "},
      {67108865, "     64 G "}, {0, "      0 K "},
  };
  for (const auto &c : cases) EXPECT_EQ(printed([&] { printLimit(c.kb); }), c.out) << c.kb;
}

// 90 seconds are 1.5 minutes, padded to 25 columns. The long host name is cut at the same width, a
// factor of 2 leaves 600 seconds at 10.0 minutes, and a factor of 0 prints nothing.
TEST(Limits, TimeLimitIsAFieldOf25InMinutes) {
  EXPECT_EQ(printed([] { prtLimit(90, nullptr, 1); }), " 1.5 min                 ");
  EXPECT_EQ(printed([] { prtLimit(600, "hostA", 2); }), " 10.0 min of hostA       ");
  EXPECT_EQ(printed([] { prtLimit(60, "a_host_spec_name_that_is_long", 1); }),
            " 1.0 min of a_host_spec_n");
  EXPECT_EQ(printed([] { prtLimit(90, nullptr, 0); }), "");
}

TEST(Limits, JobLimitBlockShowsOnlyTheLimitsThatAreSet) {
  int none[11];
  // -1 hides each limit, including the ones for which 0 would count.
  for (int &v : none) v = -1;
  none[4] = -1;
  EXPECT_EQ(printed([&] { prtResourceLimit(none, nullptr, nullptr, nullptr, 1); }), "");

  int some[11];
  for (int &v : some) v = -1;
  some[0] = 120;    // CPU
  some[5] = 131072; // memory
  some[4] = 0;      // core 0 counts
  some[10] = 7;
  jobInfoEnt job{};
  job.actual_runlimit = 3600;
  // Both lower values are 1, so only the 16 is printed.
  const int procs[3] = {1, 1, 16};
  // 131072 K appears as 128 M, the core limit of 0 keeps its column, and the process count has no
  // unit. RUNLIMIT is missing because entry 9 is still -1, while the job supplies the actual limit
  // of 3600 seconds.
  EXPECT_EQ(printed([&] { prtResourceLimit(some, nullptr, procs, &job, 1); }),
            "\n CPULIMIT                 ACTUAL_RUN_LIMIT         PROCLIMIT               \n"
            " 2.0 min                  60.0 min                 16\n"
            "\n CORELIMIT MEMLIMIT PROCESSLIMIT\n"
            "      0 K     128 M       7      \n");
  const int ranged[3] = {2, 4, 8};
  // With the CPU limit off and a run limit of 60 seconds, RUNLIMIT moves into the first column.
  // The null job leaves out the actual limit.
  some[0] = -1;
  some[9] = 60;
  EXPECT_EQ(printed([&] { prtResourceLimit(some, nullptr, ranged, nullptr, 1); }).substr(0, 70),
            std::string("\n RUNLIMIT                 PROCLIMIT               \n"
                        " 1.0 min                  2 4 8\n")
                .substr(0, 70));
}

} // namespace
