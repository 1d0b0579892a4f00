// Queue load thresholds: immediate pairs with units, windowed thresholds with day lists and
// defaults, their application at chosen moments, the display text and refused texts.
#include "lib.base.h"
#include "lib.h"
#include "libs.confrec.h"
#include "testenv.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::ScopedEnv;

namespace {

constexpr float NS = VN_THRESHOLD_NOT_SET;
using Intervals = std::vector<std::pair<float, float>>;
// Common start of the message addThreshold logs; the tests add the refused text behind it.
constexpr char REFUSED[] = "addThreshold: Invalid thresholds of ";

// 2026-12-14 is a Monday.
time_t at(int mday, int hour, int minute) {
  // tm counts months from 0, so 11 is December. timegm reads the fields as UTC, whatever TZ says.
  tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = minute;
  return timegm(&t);
}
// Days of that month for at(), so MONDAY + 1 is Tuesday the 15th.
const int MONDAY = 14, SATURDAY = 19, SUNDAY = 20;

// Five resources, the first four of them load indices, with the entries of sched_ and stop_ at 7
// so that an unwanted write shows. The tests feed texts through add() and then look at the entries
// and the records in conf_.
class Thresholds : public ::testing::Test {
protected:
  void SetUp() override {
    // The member initializer of tz_ has run by now, so this makes the C library take up its zone.
    tzset();
    const struct {
      const char *name;
      int order;
    } rows[] = {{"r15s", INCR}, {"ut", INCR}, {"mem", DECR}, {"io", NA}, {"gpu", INCR}};
    for (const auto &r : rows) {
      resItem item{};
      snprintf(item.name, sizeof item.name, "%s", r.name);
      item.orderType = r.order;
      items_.push_back(item);
    }
    // Taken after the last push_back, since a growing vector moves its items.
    info_.resTable = items_.data();
    info_.nRes = int(items_.size());
    info_.numIndx = 4; // gpu is a resource but no load index
    for (int i = 0; i < 5; i++) sched_[i] = stop_[i] = 7;
  }
  void TearDown() override {
    freeThresholdConf(&conf_);
    // tz_ goes before tzset, so that the library rereads TZ as it stands once the override is
    // gone.
    tz_.reset();
    tzset();
  }
  // The log of one addThreshold call.
  std::string add(const char *text) {
    // An accepted text gives an empty string, which is what the tests compare with.
    CaptureFd err;
    addThreshold(sched_, stop_, text, &conf_, &info_);
    return err.take();
  }
  // The windows of record t in week slot d, in list order, as hours.
  Intervals day(int t, int d) const {
    Intervals out;
    for (windows_t *w = conf_.threshold[t].week[d]; w; w = w->nextwind)
      out.emplace_back(w->opentime, w->closetime);
    return out;
  }

  std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "UTC0");
  std::vector<resItem> items_;
  vnInfo info_{};
  thresholdConf conf_{};
  float sched_[5], stop_[5];
};

// The missing half of "mem /200" is -NS because mem is DECR, while r15s gets NS. The x in "1x/2"
// is an unknown unit and changes nothing, and 2048k comes out as 2.
TEST_F(Thresholds, ImmediatePairsSetTheIndexEntriesWithUnitsAndNotSetHalves) {
  const struct {
    const char *text;
    int idx;
    float sched, stop;
  } cases[] = {
      {"r15s 2.5/4", 0, 2.5f, 4},     {"r15s /3", 0, NS, 3},        {"r15s 3", 0, 3, NS},
      {"mem 2G/1G", 2, 2048, 1024},   {"mem 512/200", 2, 512, 200}, {"mem /200", 2, -NS, 200},
      {"ut 2048k/1t", 1, 2, 1048576}, {"io 1x/2", 3, 1, 2},         {"r15s  2.5/4  ", 0, 2.5f, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Several rows use the same index, so the entries are reset to keep one row's result from
    // passing for the next one's.
    sched_[c.idx] = stop_[c.idx] = 7;
    EXPECT_EQ(add(c.text), "");
    EXPECT_EQ(sched_[c.idx], c.sched);
    EXPECT_EQ(stop_[c.idx], c.stop);
  }
  // Immediate pairs go straight into the entries and make no record.
  EXPECT_EQ(conf_.numThreshold, 0);
}

TEST_F(Thresholds, RefusedTextsAreLoggedAndChangeNothing) {
  const char *cases[] = {
      "r15s -1/2",                             // a "-" makes it windowed, and it has no window
      "gpu 1/2",                               // a resource that is no load index
      "R15S 1/2",                              // names match exactly
      "nosuch 1/2",                            //
      "r15s",                                  // no specification
      "r15s abc",                              //
      "r15s 1/abc",                            //
      "r15s 1/",                               // a "/" needs its stop value
      "ut 0.1/0.2 8:00-9:00 0.3/0.4",          // the last pair lacks its window
      "ut 0.1/0.2 8:00-9:00 0.3/0.4 25-26",    // a refused window after an accepted one
      "ut 0.1/0.2 (1-5 8:00-9:00",             // a day list without ")"
      "ut 0.5/0.9 default 0.1/0.2 8:00-7:00x", // an earlier default is taken back too
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    std::string log = add(text);
    EXPECT_NE(log.find(REFUSED + std::string(text) + ", ignored"), std::string::npos) << log;
    // The last text writes 0.5 and 0.9 as defaults before its second window is refused, so 7 here
    // proves they were put back.
    for (int i = 0; i < 5; i++) EXPECT_EQ(sched_[i], 7) << i;
    for (int i = 0; i < 5; i++) EXPECT_EQ(stop_[i], 7) << i;
    EXPECT_EQ(conf_.numThreshold, 0);
  }
  // Empty and null texts are passed over without a log line.
  EXPECT_EQ(add(""), "");
  addThreshold(sched_, stop_, nullptr, &conf_, &info_);
}

TEST_F(Thresholds, WindowedTextKeepsWeekdayWindowsAndDefaults) {
  // A new record takes the current time as its windEdge, so the clock is held at a known moment.
  FakeClock clock(at(MONDAY, 7, 0));
  ASSERT_EQ(add("ut 0.2/0.5 (1-5)8:00-18:00 0.5/0.9 default"), "");
  ASSERT_EQ(conf_.numThreshold, 1);
  const threshold &t = conf_.threshold[0];
  EXPECT_EQ(t.resIdx, 1);
  EXPECT_EQ(t.loadSched, 0.2f);
  EXPECT_EQ(t.loadStop, 0.5f);
  EXPECT_EQ(t.defLoadSched, 0.5f);
  EXPECT_EQ(t.defLoadStop, 0.9f);
  EXPECT_STREQ(t.windows, "(1-5)8:00-18:00");
  EXPECT_EQ(t.windEdge, at(MONDAY, 7, 0));
  // Windows sit in slots 1 to 7, with Sunday in 7, so slot 0 stays empty.
  EXPECT_EQ(t.week[0], nullptr);
  for (int d = 1; d <= 5; d++) EXPECT_EQ(day(0, d), Intervals({{8, 18}})) << d;
  // Once a week has a window on some day, its days without one hold the single interval 25 to 25.
  for (int d = 6; d <= 7; d++) EXPECT_EQ(day(0, d), Intervals({{25, 25}})) << d;
  // The defaults reach the entries at once, before makeActiveThresholds has run.
  EXPECT_EQ(sched_[1], 0.5f);
  EXPECT_EQ(stop_[1], 0.9f);
}

TEST_F(Thresholds, DefaultsLeftOutAreNotSetByDirection) {
  ASSERT_EQ(add("ut 1/2 8:00-9:00"), "");
  ASSERT_EQ(add("mem 100/50 8:00-9:00"), "");
  ASSERT_EQ(add("io 3/4 8:00-9:00"), "");
  ASSERT_EQ(conf_.numThreshold, 3);
  // In the order of the records: ut is INCR, mem is DECR, and io is neither, which the windowed
  // form treats like DECR.
  const float want[] = {NS, -NS, -NS};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(conf_.threshold[i].defLoadSched, want[i]) << i;
    EXPECT_EQ(conf_.threshold[i].defLoadStop, want[i]) << i;
  }
  EXPECT_EQ(sched_[1], NS);
  EXPECT_EQ(sched_[2], -NS);
  EXPECT_EQ(stop_[3], -NS);
}

// "0-7,1-7" shows the limit: the first range fills the 8 places and the second adds nothing. One
// unreadable piece empties the whole list, as in "1,x".
TEST_F(Thresholds, DayListsGiveTheseDays) {
  const struct {
    const char *text;
    std::vector<int> days;
  } cases[] = {
      {"1,3-5", {1, 3, 4, 5}},
      {"9-0", {}},
      {"", {}},
      {"0-7,1-7", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a", {}},
      {"1,x", {}},
      {"1-2-3", {}},
      {"6", {6}},
      {"1,,2", {}},
      {"-2", {}},
  };
  for (const auto &c : cases) {
    int days[8];
    int n = string2sequence(c.text, days);
    EXPECT_EQ(std::vector<int>(days, days + n), c.days) << c.text;
  }
}

// "9-0" runs backwards and yields no days, so the window is added without a day prefix.
TEST_F(Thresholds, DayListWithoutDaysAppliesTheWindowToEveryDay) {
  ASSERT_EQ(add("ut 1/2 (9-0)8:00-9:00"), "");
  for (int d = 1; d <= 7; d++) EXPECT_EQ(day(0, d), Intervals({{8, 9}})) << d;
}

// The ";" joins two parts into one window text, so the first pair makes one record with windows on
// three days. Day 0 of the list turns up in slot 7.
TEST_F(Thresholds, SeveralPartsAndPairsMakeOneRecordPerPair) {
  ASSERT_EQ(add("r15s 1/2 (6,0)10:00-12:00;(1)20:00-21:00 3/4 8:00-9:00 0/9 default"), "");
  ASSERT_EQ(conf_.numThreshold, 2);
  EXPECT_EQ(day(0, 1), (Intervals{{20, 21}}));
  EXPECT_EQ(day(0, 2), (Intervals{{25, 25}}));
  EXPECT_EQ(day(0, 6), (Intervals{{10, 12}}));
  EXPECT_EQ(day(0, 7), (Intervals{{10, 12}}));
  EXPECT_EQ(day(1, 3), (Intervals{{8, 9}}));
  // The default pair comes last in the text and still reaches both records.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(conf_.threshold[i].defLoadSched, 0) << i;
    EXPECT_EQ(conf_.threshold[i].defLoadStop, 9) << i;
  }
}

TEST_F(Thresholds, OverlongWindowsAreRefused) {
  // 1020 semicolons and 9 characters make 1029, over the limit of 1024. The length alone refuses
  // it, since empty parts are skipped.
  std::string longText = "ut 1/2 " + std::string(1020, ';') + "8:00-9:00";
  EXPECT_NE(add(longText.c_str()).find(REFUSED), std::string::npos);
  // Each day-prefixed window must stay under 64 characters.
  std::string longDay = "ut 1/2 (1)" + std::string(60, '0') + "8:00-9:00";
  EXPECT_NE(add(longDay.c_str()).find(REFUSED), std::string::npos);
  EXPECT_EQ(conf_.numThreshold, 0);
}

// The rows build on each other: Monday 18:00 falls back to 0.5/0.9 because the row before left
// 0.2/0.5 in the entries. The window is open at 8:00 sharp and closed at 18:00 sharp. On days
// without a window the edge is the next midnight.
TEST_F(Thresholds, ActiveWindowSetsValuesAndItsEdge) {
  ASSERT_EQ(add("ut 0.2/0.5 (1-5)8:00-18:00 0.5/0.9 default"), "");
  const struct {
    time_t now;
    float sched, stop;
    time_t edge;
  } cases[] = {
      {at(MONDAY, 10, 0), 0.2f, 0.5f, at(MONDAY, 18, 0)},
      {at(MONDAY, 18, 0), 0.5f, 0.9f, 0}, // the edge of a passed window is not looked at
      {at(MONDAY + 1, 7, 30), 0.5f, 0.9f, at(MONDAY + 1, 8, 0)},
      {at(MONDAY + 1, 8, 0), 0.2f, 0.5f, at(MONDAY + 1, 18, 0)},
      {at(SATURDAY, 10, 0), 0.5f, 0.9f, at(SATURDAY + 1, 0, 0)},
      {at(SUNDAY, 12, 0), 0.5f, 0.9f, at(SUNDAY + 1, 0, 0)},
  };
  for (const auto &c : cases) {
    makeActiveThresholds(sched_, stop_, &conf_, c.now, &info_);
    EXPECT_EQ(sched_[1], c.sched) << c.now;
    EXPECT_EQ(stop_[1], c.stop) << c.now;
    // An edge of 0 in a row means it is not compared.
    if (c.edge) {
      EXPECT_EQ(conf_.threshold[0].windEdge, c.edge) << c.now;
    }
  }
}

TEST_F(Thresholds, ActiveWindowFollowsTheTimeZone) {
  ASSERT_EQ(add("ut 0.2/0.5 (1-5)8:00-18:00 0.5/0.9 default"), "");
  // The old override has to end before the new one starts; assigning directly would build the new
  // object first and destroy the old one after it.
  tz_.reset();
  tz_ = std::make_unique<ScopedEnv>("TZ", "EST5");
  tzset();
  // 12:00 UTC is 7:00 in the zone: before the window opens.
  makeActiveThresholds(sched_, stop_, &conf_, at(MONDAY, 12, 0), &info_);
  EXPECT_EQ(sched_[1], 0.5f);
  // The window opens at 8:00 in the zone, which is 13:00 UTC.
  EXPECT_EQ(conf_.threshold[0].windEdge, at(MONDAY, 13, 0));
  // 14:00 UTC is 9:00 in the zone, inside the window.
  makeActiveThresholds(sched_, stop_, &conf_, at(MONDAY, 14, 0), &info_);
  EXPECT_EQ(sched_[1], 0.2f);
}

TEST_F(Thresholds, ClosingWindowKeepsValuesAnotherThresholdSet) {
  ASSERT_EQ(add("ut 0.2/0.5 (1)8:00-18:00 0.5/0.9 default"), "");
  makeActiveThresholds(sched_, stop_, &conf_, at(MONDAY, 10, 0), &info_);
  ASSERT_EQ(sched_[1], 0.2f);
  sched_[1] = 0.3f; // as if another threshold had set it meanwhile
  makeActiveThresholds(sched_, stop_, &conf_, at(MONDAY, 19, 0), &info_);
  EXPECT_EQ(sched_[1], 0.3f);
  // The stop entry stays at the closed window's 0.5 as well: both halves must match the record's
  // pair before the defaults come back.
  EXPECT_EQ(stop_[1], 0.5f);
  // A record set without thresholds leaves the entries alone.
  thresholdConf none{};
  makeActiveThresholds(sched_, stop_, &none, at(MONDAY, 10, 0), &info_);
  EXPECT_EQ(sched_[1], 0.3f);
}

// Day 0 prints once, as Sun from slot 7. 1000K is 1000 / 1024, shown as 0.98. The window over
// midnight is kept as two intervals on each day, 22:00 to 0:00 and 0:00 to 6:00.
TEST_F(Thresholds, PrintShowsPairsWindowsAndSundayLast) {
  EXPECT_STREQ(printThresholdConf(&conf_, &info_), "");
  ASSERT_EQ(add("ut /0.5 (0)8:00-18:00"), "");
  ASSERT_EQ(add("mem 100/50 (1-2)8:30-17:20 200/1000K default"), "");
  ASSERT_EQ(add("r15s 1/2 22:00-6:00"), "");
  EXPECT_STREQ(printThresholdConf(&conf_, &info_),
               " ***ut: default=NA/NA value=NA/0.50 spec \"(0)8:00-18:00\" Sun 08:00-18:00"
               " ***mem: default=200.00/0.98 value=100.00/50.00 spec \"(1-2)8:30-17:20\""
               " Mon 08:30-17:20; Tue 08:30-17:20"
               " ***r15s: default=NA/NA value=1.00/2.00 spec \"22:00-6:00\""
               " Mon 22:00-00:00 00:00-06:00; Tue 22:00-00:00 00:00-06:00;"
               " Wed 22:00-00:00 00:00-06:00; Thu 22:00-00:00 00:00-06:00;"
               " Fri 22:00-00:00 00:00-06:00; Sat 22:00-00:00 00:00-06:00;"
               " Sun 22:00-00:00 00:00-06:00");
}

// One record prints as 366 characters, so 200 would need 73200. The 44th starts at 15738, below
// the mark of 15872, and ends at 16104; after it no further one is begun.
TEST_F(Thresholds, PrintStopsStartingThresholdsNearTheBufferEnd) {
  for (int i = 0; i < 200; i++) ASSERT_EQ(add("r15s 1/2 8:00-9:00;10:00-11:00;12:00-13:00"), "");
  std::string out = printThresholdConf(&conf_, &info_);
  ASSERT_LT(out.size(), 16384u);
  EXPECT_GE(out.size(), 15872u);
  size_t last = out.rfind(" ***");
  // The last record must have started before the mark, even though its text runs past it.
  EXPECT_LT(last, 15872u);
  size_t count = 0;
  for (size_t p = 0; (p = out.find(" ***", p)) != std::string::npos; p++) count++;
  EXPECT_LT(count, 200u);
}

TEST_F(Thresholds, FreeEmptiesTheRecord) {
  ASSERT_EQ(add("ut 1/2 8:00-9:00 3/4 10:00-11:00"), "");
  ASSERT_EQ(conf_.numThreshold, 2);
  freeThresholdConf(&conf_);
  EXPECT_EQ(conf_.numThreshold, 0);
  EXPECT_EQ(conf_.threshold, nullptr);
  // Freeing an emptied record again and passing null must both do nothing.
  freeThresholdConf(&conf_);
  freeThresholdConf(nullptr);
}

TEST(ThresholdParts, UnitsAndHoursSplit) {
  EXPECT_EQ(calcValue(2, 'T'), 2097152);
  EXPECT_EQ(calcValue(2, '/'), 2);
  int h, m;
  // 17:20 is 17 and a third, which a float holds only nearly, so the minutes must be rounded and
  // not cut. -1 and 25 lie outside the day and give hour 0, while 24 is kept.
  const struct {
    float hours;
    int h, m;
  } hm[] = {{8.5f, 8, 30}, {17 + 20 / 60.0f, 17, 20}, {-1, 0, 0}, {25, 0, 0}, {24, 24, 0}};
  for (const auto &c : hm) {
    converthhmm(c.hours, &h, &m);
    EXPECT_EQ(h, c.h) << c.hours;
    EXPECT_EQ(m, c.m) << c.hours;
  }
  int a, b;
  EXPECT_EQ(parse_number_or_range("3-5", &a, &b), 0);
  // Packs both ends into one number: 3 and 5 give 35, and a single 3 gives 33 because it is its
  // own end.
  EXPECT_EQ(a * 10 + b, 35);
  EXPECT_EQ(parse_number_or_range("3", &a, &b), 0);
  EXPECT_EQ(a * 10 + b, 33);
  EXPECT_EQ(parse_number_or_range("3-", &a, &b), -1);
}

} // namespace
