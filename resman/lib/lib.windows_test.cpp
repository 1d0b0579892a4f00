// Time windows: window texts into per-day interval lists, merging of intervals, the
// open/closed state of a moment and its next edge, weekday and hour in local time.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;

namespace {

using Intervals = std::vector<std::pair<float, float>>;

// Owns the lists that addWindow builds and frees them even when a check ends the test early. It
// must not be copied, since both copies would free the same nodes.
struct Week {
  windows_t *day[8] = {};
  ~Week() {
    for (auto *w : day) delWindow(w);
  }
  int add(const char *text) {
    // addWindow writes a zero byte over the dash, which a string literal does not allow.
    std::string copy = text;
    return addWindow(copy.data(), day, "test");
  }
  Intervals of(int d) const {
    Intervals out;
    // Keeps the order of the list, so comparisons also check where a node was placed. For 22-6 the
    // evening part comes first because it is inserted first.
    for (windows_t *w = day[d]; w; w = w->nextwind) out.emplace_back(w->opentime, w->closetime);
    return out;
  }
};

const Intervals closed = {{25, 25}};
const Intervals wholeDay = {{-1, 25}};

TEST(TimeWindows, WindowTextsGiveTheseDayLists) {
  const struct {
    const char *text;
    Intervals days[8]; // index 1..7
  } cases[] = {
      {"8-17", {{}, {{8, 17}}, {{8, 17}}, {{8, 17}}, {{8, 17}}, {{8, 17}}, {{8, 17}}, {{8, 17}}}},
      {"22-6",
       {{},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}},
        {{22, 25}, {-1, 6}}}},
      {"5:18:00-1:8:00", {{}, {{-1, 8}}, closed, closed, closed, {{18, 25}}, wholeDay, wholeDay}},
      {"1:8:00-1:17:00", {{}, {{8, 17}}, closed, closed, closed, closed, closed, closed}},
      {"8-8", {{}, closed, closed, closed, closed, closed, closed, closed}},
      {"1:8-9",
       {{},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}},
        {{1 + 8 / 60.0f, 9}}}},
      {"0:8:00-0:9:00", {{}, closed, closed, closed, closed, closed, closed, {{8, 9}}}},
      {"7:8:00-7:9:00", {{}, closed, closed, closed, closed, closed, closed, {{8, 9}}}},
      {"3:10:00-3:10:00", {{}, closed, closed, closed, closed, closed, closed, closed}},
      {"7:20:30-1:6:15",
       {{}, {{-1, 6.25f}}, closed, closed, closed, closed, closed, {{20.5f, 25}}}},
  };
  for (const auto &c : cases) {
    Week w;
    ASSERT_EQ(w.add(c.text), 0) << c.text;
    // Comparing floats exactly works here because the expected values are built with the same
    // arithmetic, such as 1 + 8 / 60.0f. With two parts, 1:8 is eight minutes past one and not a
    // time on Monday.
    for (int d = 1; d <= 7; d++) EXPECT_EQ(w.of(d), c.days[d]) << c.text << " day " << d;
    EXPECT_EQ(w.day[0], nullptr);
  }
}

TEST(TimeWindows, BadTextsAreRefusedWithTheirMessage) {
  const struct {
    const char *text;
    std::string message;
  } cases[] = {
      {"24-3", "Invalid time expression in "},
      {"8:60-9", "Invalid time expression in "},
      {"8", "Invalid time expression in "},
      {"8-", "Invalid time expression in "},
      {"-8", "Invalid time expression in "},
      {"8:-9", "Invalid time expression in "},
      {"8-9-10", "Invalid time expression in "},
      {"1:2:3:4-5", "Invalid time expression in "},
      {"8:a-9", "Invalid time expression in "},
      {"8-9:", "Invalid time expression in "},
      {"8:00-3000000000", "Invalid time expression in "},
      {"8:7:00-9", "Invalid time expression in "},
      {"1:17:00-1:8:00", "Ambiguous time in "},
      {"8:00-1:17:00", "Ambiguous time in "},
      {"1:8:00-17:00", "Ambiguous time in "},
  };
  for (const auto &c : cases) {
    // A plain array is enough, as a refused text must leave every day null and there is then
    // nothing to free.
    windows_t *week[8] = {};
    std::string text = c.text;
    // The context differs per case, so that repeat suppression keeps every message.
    std::string context = std::string("window ") + c.text;
    CaptureFd err;
    EXPECT_EQ(addWindow(text.data(), week, context.c_str()), -1) << c.text;
    // The trailing newline makes sure that the context ends the message.
    EXPECT_NE(err.take().find(c.message + context + "\n"), std::string::npos) << c.text;
    for (auto *w : week) EXPECT_EQ(w, nullptr) << c.text;
  }
}

TEST(TimeWindows, OverlappingAndTouchingWindowsMerge) {
  const struct {
    const char *first, *second;
    Intervals monday;
  } cases[] = {
      {"8-12", "11-14", {{8, 14}}},
      {"8-12", "12-14", {{8, 14}}},
      {"8-10", "12-14", {{8, 10}, {12, 14}}},
      {"12-14", "8-10", {{12, 14}, {8, 10}}},
      {"8-10", "9-9", {{8, 10}}}, // the closed marker adds nothing
      {"1:8:00-1:9:00", "10-11", {{8, 9}, {10, 11}}},
      {"2:8:00-2:9:00", "10-11", {{10, 11}}}, // Monday's closed marker takes the interval
      {"22-2", "1-23", wholeDay},             // [22, 25) and [-1, 23) meet
      {"0-5", "20-23", {{0, 5}, {20, 23}}},
  };
  // For 22-2 then 1-23, the nodes 22 to 25 and -1 to 2 widen to 1 to 25 and -1 to 23, and offering
  // the second again gives -1 to 25. Nodes that do not meet keep the order of insertion, so 12-14
  // stays ahead of 8-10. A first interval from 0 keeps its 0, because only merging turns it into
  // -1.
  for (const auto &c : cases) {
    Week w;
    ASSERT_EQ(w.add(c.first), 0);
    ASSERT_EQ(w.add(c.second), 0);
    EXPECT_EQ(w.of(1), c.monday) << c.first << " then " << c.second;
  }
}

TEST(TimeWindows, InsertMergesNodesThatAWidenedNodeNowReaches) {
  windows_t *list = nullptr;
  insertW(&list, 8, 10);
  insertW(&list, 12, 14);
  insertW(&list, 16, 18);
  // The three nodes first become 8 to 17, 9 to 17 and 9 to 18. Offering the last two to the first
  // again leaves the single node 8 to 18.
  insertW(&list, 9, 17); // bridges all three
  Intervals got;
  for (windows_t *w = list; w; w = w->nextwind) got.emplace_back(w->opentime, w->closetime);
  EXPECT_EQ(got, (Intervals{{8, 18}}));
  delWindow(list);
  delWindow(nullptr);
}

TEST(TimeWindows, InsertIntoAnEmptyListKeepsOnlyRealIntervals) {
  windows_t *list = nullptr;
  // A closing before the opening still creates a node, but as the closed marker. The next insert
  // then fills that node and does not append another.
  insertW(&list, 10, 9);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->opentime, 25);
  EXPECT_EQ(list->closetime, 25);
  insertW(&list, 3, 4);
  EXPECT_EQ(list->opentime, 3) << "a closed marker takes the first real interval";
  EXPECT_EQ(list->nextwind, nullptr);
  delWindow(list);
}

TEST(TimeWindows, CheckWindowTellsStateAndNextEdge) {
  const time_t now = 1000000;
  const struct {
    float open, close, hour;
    int active;
    time_t edge; // seconds after now; the start value is 24 h
  } cases[] = {
      {8, 17, 9.5f, 1, 27000},             // open: the edge is the closing, 7.5 h on
      {8, 17, 7, 0, 3600},                 // before the opening
      {25, 25, 10, 0, 14 * 3600},          // closed marker: 24:00 today
      {8, 17, 18, 0, -10 * 3600},          // closed earlier: today's opening, in the past
      {-1, 25, 3, 1, 22 * 3600},           // whole day: past midnight
      {8, 17, 8, 1, 9 * 3600},             // the opening hour is inside
      {8, 17, 17, 0, -9 * 3600},           // the closing hour is outside
      {8, 17, 7 + 10 / 60.0f, 0, 50 * 60}, // whole seconds despite float hours
  };
  for (const auto &c : cases) {
    windows_t node{nullptr, c.open, c.close};
    dayhour dh{1, c.hour};
    int active = 0;
    // The start value is the latest edge the call can leave. At 9.5 the closing at 17 is 7.5 hours
    // off, which is 27000 seconds and earlier, so it replaces the start value.
    time_t edge = now + 24 * 3600;
    checkWindow(&dh, &active, &edge, &node, now);
    EXPECT_EQ(active, c.active) << c.open << "-" << c.close << " at " << c.hour;
    EXPECT_EQ(edge - now, c.edge) << c.open << "-" << c.close << " at " << c.hour;
  }
}

TEST(TimeWindows, CheckWindowOnlyMovesTheEdgeEarlierAndNeverResetsActive) {
  windows_t node{nullptr, 8, 17};
  dayhour dh{1, 7};
  int active = 1;
  time_t edge = 1000 + 60;
  // At hour 7 the opening is an hour away, at 4600, which is later than 1060 and so changes
  // nothing. The node is closed at that hour, yet active keeps the 1 from before.
  checkWindow(&dh, &active, &edge, &node, 1000);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(edge, 1060);
}

TEST(TimeWindows, DayAndHourComeFromLocalTime) {
  ScopedEnv tz("TZ", "UTC");
  // Makes the C library read TZ again, since localtime_r need not do so by itself. Without it the
  // conversion could still use the zone from before.
  tzset();
  const struct {
    time_t t;
    short day;
    float hour;
  } cases[] = {
      {1704030359, 7, 13.75f},          // Sunday 2023-12-31 13:45:59
      {1704067200, 1, 0},               // Monday 2024-01-01 00:00:00
      {1704585599, 6, 23 + 59 / 60.0f}, // Saturday 2024-01-06 23:59:59
  };
  for (auto c : cases) {
    dayhour dh{};
    getDayHour(&dh, c.t);
    EXPECT_EQ(dh.day, c.day) << c.t;
    EXPECT_FLOAT_EQ(dh.hour, c.hour) << c.t;
  }
  // The sign in TZ is reversed, so -9 means nine hours ahead of UTC and 13:45 becomes 22:45. This
  // setting is undone before the outer one, which brings the original zone back last.
  ScopedEnv east("TZ", "JST-9");
  tzset();
  dayhour dh{};
  getDayHour(&dh, 1704030359); // 22:45:59 in Tokyo, still Sunday
  EXPECT_EQ(dh.day, 7);
  EXPECT_FLOAT_EQ(dh.hour, 22.75f);
}

} // namespace
