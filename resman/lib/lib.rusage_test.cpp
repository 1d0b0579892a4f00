// Usage vectors: conversions, addition, the text form, the time text and the CPU list.
#include "lib.h"
#include "testenv.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Walks the record as an array from its first member, which works only while it consists of
// nothing but doubles without padding; the first test asserts that size. Field i holds base + i,
// so counted(10) ends with 28.
vnRusage counted(double base) {
  vnRusage r;
  double *v = &r.ru_utime;
  for (size_t i = 0; i < VN_RUSAGE_NFIELDS; i++) v[i] = base + static_cast<double>(i);
  return r;
}

std::string textOf(const vnRusage &r, int *written = nullptr) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  int n = vnRu2Str(fp, &r);
  // The stream must be closed before buf and len are used: open_memstream brings them up to date
  // only on flush or close. The buffer then belongs to the caller.
  fclose(fp);
  std::string s(buf, len);
  free(buf);
  if (written) *written = n;
  return s;
}

// With base 0 each field equals its index, so a member moved within the struct shows up as a wrong
// number.
TEST(Rusage, FieldsAreNineteenDoublesInTableOrder) {
  static_assert(sizeof(vnRusage) == VN_RUSAGE_NFIELDS * sizeof(double));
  vnRusage r = counted(0);
  EXPECT_EQ(r.ru_utime, 0);
  EXPECT_EQ(r.ru_ismrss, 4);
  EXPECT_EQ(r.ru_ioch, 12);
  EXPECT_EQ(r.ru_exutime, 18);
}

// The counters all differ, so two swapped assignments in the conversion cannot cancel out.
TEST(Rusage, UnixToVnFillsEveryFieldAndMarksTheThreeWithoutCounterpart) {
  struct rusage ru {};
  ru.ru_utime = {3, 250000};
  ru.ru_stime = {1, 500000};
  ru.ru_maxrss = 1000;
  ru.ru_ixrss = 2;
  ru.ru_idrss = 3;
  ru.ru_isrss = 4;
  ru.ru_minflt = 5;
  ru.ru_majflt = 6;
  ru.ru_nswap = 7;
  ru.ru_inblock = 8;
  ru.ru_oublock = 9;
  ru.ru_msgsnd = 10;
  ru.ru_msgrcv = 11;
  ru.ru_nsignals = 12;
  ru.ru_nvcsw = 13;
  ru.ru_nivcsw = 14;
  vnRusage vr;
  vnRuUnix2Vn(&ru, &vr);
  // The -1 entries at positions 4, 12 and 18 are ru_ismrss, ru_ioch and ru_exutime.
  const double want[] = {3.25, 1.5, 1000, 2, -1, 3, 4, 5, 6, 7, 8, 9, -1, 10, 11, 12, 13, 14, -1};
  const double *got = &vr.ru_utime;
  for (size_t i = 0; i < VN_RUSAGE_NFIELDS; i++) EXPECT_DOUBLE_EQ(got[i], want[i]) << "field " << i;

  // Comparing bytes works because both records start zeroed, and the times come back exactly
  // because .25 and .5 have exact binary forms.
  struct rusage back {};
  vnRuVn2Unix(&vr, &back);
  EXPECT_EQ(0, memcmp(&ru, &back, sizeof ru)) << "a round trip must give the original";
}

TEST(Rusage, VnToUnixSplitsSecondsAndSaturatesHugeValues) {
  vnRusage vr;
  // Gives the fields not set below a defined value before they are converted.
  cleanVNRusage(&vr);
  vr.ru_utime = 1.5;
  vr.ru_stime = -1;
  vr.ru_maxrss = 9.3e18; // above 2^63
  vr.ru_minflt = 12.9;
  vr.ru_majflt = NAN;
  struct rusage ru;
  vnRuVn2Unix(&vr, &ru);
  EXPECT_EQ(ru.ru_utime.tv_sec, 1);
  EXPECT_EQ(ru.ru_utime.tv_usec, 500000);
  EXPECT_EQ(ru.ru_stime.tv_sec, -1);
  EXPECT_EQ(ru.ru_stime.tv_usec, 0);
  EXPECT_EQ(ru.ru_maxrss, LONG_MAX);
  EXPECT_EQ(ru.ru_minflt, 12);
  EXPECT_EQ(ru.ru_majflt, -1) << "a value that is not a number counts as not measured";
}

// Covers each mix of measured and unmeasured operands. Zero counts as measured, and of two
// negative values the larger one stays.
TEST(Rusage, AddingKeepsTheLargerWhenEitherIsUnmeasuredAndSumsOtherwise) {
  struct Case {
    double target, addend, want;
  } cases[] = {
      {-1, -1, -1}, {-1, 5, 5}, {5, -1, 5}, {2, 3, 5}, {0, 0, 0}, {-3, -1, -1},
  };
  for (const Case &c : cases) {
    vnRusage t, a;
    cleanVNRusage(&t);
    cleanVNRusage(&a);
    t.ru_nvcsw = c.target;
    a.ru_nvcsw = c.addend;
    vnRusageAdd_(&t, &a);
    EXPECT_EQ(t.ru_nvcsw, c.want) << c.target << " + " << c.addend;
  }
  vnRusage t = counted(1), a = counted(10);
  vnRusageAdd_(&t, &a);
  EXPECT_EQ(t.ru_utime, 11);
  // The last field has index 18, so it is (1 + 18) + (10 + 18) = 47.
  EXPECT_EQ(t.ru_exutime, 1 + 18 + 10 + 18);

  vnRusage clean;
  cleanVNRusage(&clean);
  vnRusage m = counted(1);
  vnRusageAdd_(&m, &clean);
  // counted(1) puts 1 + 2 = 3 into ru_maxrss, and adding -1 must not turn it into 2.
  EXPECT_EQ(m.ru_maxrss, 3) << "an unmeasured addend must leave measured values alone";
}

TEST(Rusage, CleanRusageSetsBothTimeValuesToMinusOne) {
  struct rusage ru {};
  cleanRusage(&ru);
  EXPECT_EQ(ru.ru_utime.tv_sec, -1);
  EXPECT_EQ(ru.ru_utime.tv_usec, -1);
  EXPECT_EQ(ru.ru_stime.tv_sec, -1);
  EXPECT_EQ(ru.ru_stime.tv_usec, -1);
  EXPECT_EQ(ru.ru_maxrss, -1);
  EXPECT_EQ(ru.ru_nivcsw, -1);
}

// Two times and seventeen whole values make up the nineteen fields; the returned total must match
// the length of the text, blanks included.
TEST(RusageText, CleanedRecordWritesTwoSixDecimalValuesAndSeventeenWholeOnes) {
  vnRusage r;
  cleanVNRusage(&r);
  int n = 0;
  std::string s = textOf(r, &n);
  std::string want = " -1.000000 -1.000000";
  for (int i = 0; i < 17; i++) want += " -1";
  EXPECT_EQ(s, want);
  EXPECT_EQ(n, static_cast<int>(want.size()));
}

TEST(RusageText, WholeValuesAreRoundedAndTheTextReadsBack) {
  vnRusage r = counted(0.25);
  r.ru_maxrss = 2.6;
  std::string s = textOf(r);
  // The first four values are 0.25, 1.25, 2.6 and 3.25; the last two are both rounded to 3.
  EXPECT_EQ(s.substr(0, 23), " 0.250000 1.250000 3 3 ");
  vnRusage back;
  cleanVNRusage(&back);
  int used = 0;
  EXPECT_EQ(str2vnRu((s + " tail").c_str(), &back, &used), 19);
  // Reading stops right behind the nineteenth value, so even the blank before "tail" is left for
  // the caller.
  EXPECT_EQ(used, static_cast<int>(s.size()));
  EXPECT_DOUBLE_EQ(back.ru_utime, 0.25);
  EXPECT_DOUBLE_EQ(back.ru_maxrss, 3);
}

// Eighteen values fill everything up to ru_nivcsw, and ru_exutime keeps the -1 from cleaning.
TEST(RusageText, ShortTextReportsHowManyValuesItHeld) {
  std::string text;
  for (int i = 0; i < 18; i++) text += " " + std::to_string(i);
  vnRusage r;
  cleanVNRusage(&r);
  int used = -5;
  EXPECT_EQ(str2vnRu(text.c_str(), &r, &used), 18);
  EXPECT_EQ(used, static_cast<int>(text.size()));
  EXPECT_EQ(r.ru_nivcsw, 17);
  EXPECT_EQ(r.ru_exutime, -1);
  // A word that is not a number at the very start stores nothing, and the consumed count is reset
  // to 0 instead of keeping its earlier value.
  EXPECT_EQ(str2vnRu("x 1 2", &r, &used), 0);
  EXPECT_EQ(used, 0);
}

// Values read in place give what sscanf("%lf%n") gave, for plain words and for the ones
// that scanf reads its own way (a hex prefix without digits, a cut "infinity").
TEST(RusageText, ValuesReadAsScanfReadsThem) {
  const char *texts[] = {
      " 1.500000 2 3", "1e3 -1 .5", "  -0.25\t7", "1e 2",       "1.5.5 1",
      "0x 1",          "0x1p3 2",   "infinit 1",  "inf -nan 3", "+4 5",
      "12abc 1",       "2_ 1",      "7( 1",       "1e400 1",    "1e-400 1",
      "- 1",           "",          "3,5 1",      "1e+5x 2",    "9007199254740993 1",
  };
  for (const char *text : texts) {
    // The expected values, their count and the end position come from a plain sscanf loop run
    // here, so the test holds for whatever the C library makes of the odd inputs.
    vnRusage want{}, got{};
    int wantCount = 0, wantPos = 0;
    auto *wantField = &want.ru_utime;
    for (; wantCount < int(VN_RUSAGE_NFIELDS); wantCount++) {
      double v;
      int used = 0;
      if (sscanf(text + wantPos, "%lf%n", &v, &used) != 1) break;
      wantField[wantCount] = v;
      wantPos += used;
    }
    int used = -1;
    EXPECT_EQ(str2vnRu(text, &got, &used), wantCount) << text;
    EXPECT_EQ(used, wantPos) << text;
    auto *gotField = &got.ru_utime;
    for (int i = 0; i < wantCount; i++) {
      // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct result.
      if (std::isnan(wantField[i]))
        EXPECT_TRUE(std::isnan(gotField[i])) << text << " " << i;
      else
        EXPECT_EQ(gotField[i], wantField[i]) << text << " " << i;
    }
  }
}

TEST(VnTime, GivesTheFifteenCharactersAfterTheWeekdayAndOneBlank) {
  // The text is in local time; tzset makes the C library take up the changed TZ, so the expected
  // strings hold on a host in another zone.
  ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_STREQ(vnTime(0), "Jan  1 00:00:00 ");
  EXPECT_STREQ(vnTime(1700000000), "Nov 14 22:13:20 ");
  // 86400 seconds is one day later. The second call has overwritten the first text, so a and b
  // both read Jan 2.
  char *a = vnTime(0);
  char *b = vnTime(86400);
  EXPECT_EQ(a, b) << "the text lives in one static buffer";
  EXPECT_STREQ(b, "Jan  2 00:00:00 ");
}

// A negative id leaves its line out, as on hosts that report no topology. The blank line at the
// end closes the block for the parser, which ignores the vendor and flags lines.
std::string cpuBlock(int processor, int physical, int core) {
  std::string b = "processor\t: " + std::to_string(processor) + "\nvendor_id\t: Test\n";
  if (physical >= 0) b += "physical id\t: " + std::to_string(physical) + "\n";
  if (core >= 0) b += "core id\t\t: " + std::to_string(core) + "\n";
  return b + "flags\t\t: fpu\n\n";
}

// Processors 0 and 1 share core (0, 0), and 3 and 4 share (1, 0). Core 0 of the second package is
// a different core, so 0, 2 and 3 remain.
TEST(CpuList, SiblingThreadsCountOnceWithoutHyperthreads) {
  TempDir dir;
  std::string path =
      dir.write("cpuinfo", cpuBlock(0, 0, 0) + cpuBlock(1, 0, 0) + cpuBlock(2, 0, 1) +
                               cpuBlock(3, 1, 0) + cpuBlock(4, 1, 0));
  int n = 0;
  int *list = vnGetNumCPUsFrom_(path.c_str(), 0, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{0, 2, 3}));
  // This call frees the list returned by the first one, so that list had to be compared before.
  list = vnGetNumCPUsFrom_(path.c_str(), 1, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Processor 2 has a physical id but no core id: one missing id is enough to skip the sibling
// check.
TEST(CpuList, BlocksWithoutTopologyIdsAreAlwaysCounted) {
  TempDir dir;
  std::string path =
      dir.write("cpuinfo", cpuBlock(0, -1, -1) + cpuBlock(1, -1, -1) + cpuBlock(2, 0, -1));
  int n = 0;
  int *list = vnGetNumCPUsFrom_(path.c_str(), 0, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::vector<int>(list, list + n), (std::vector<int>{0, 1, 2}));
}

// Forty blocks make the list grow twice, from 16 to 32 to 64. i / 20 and i % 20 give forty
// distinct cores, so none is dropped as a sibling.
TEST(CpuList, GrowsPastItsFirstSixteenEntries) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 40; i++) text += cpuBlock(i, i / 20, i % 20);
  std::string path = dir.write("cpuinfo", text);
  int n = 0;
  int *list = vnGetNumCPUsFrom_(path.c_str(), 0, &n);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(n, 40);
  for (int i = 0; i < 40; i++) EXPECT_EQ(list[i], i);
}

// The first half of the message is fixed text and names /proc/cpuinfo whatever path was passed;
// perror adds the reason from errno.
TEST(CpuList, MissingFileGivesNullAndTheSystemMessage) {
  CaptureFd err;
  int n = 7;
  EXPECT_EQ(vnGetNumCPUsFrom_("/nonexistent/cpuinfo", 0, &n), nullptr);
  EXPECT_NE(err.take().find("Error opening /proc/cpuinfo: No such file or directory"),
            std::string::npos);
}

// Needs a readable /proc/cpuinfo on the host. The number of processors depends on the machine, so
// only a lower bound is checked.
TEST(CpuList, ThisHostListsAtLeastOneProcessor) {
  int n = 0;
  int *list = vnGetNumCPUs(1, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_GE(n, 1);
}

} // namespace
