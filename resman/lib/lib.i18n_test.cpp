// The time and message texts of the catalogue layer.
#include "lib.h"

#include "testenv.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

class I18nTime : public ::testing::Test {
protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  // _i18n_ctime converts with localtime_r, so the zone is fixed to keep the expected texts
  // independent of the machine. As a member it is set before SetUp runs, and the tzset there picks
  // it up.
  vorntest::ScopedEnv tz_{"TZ", "UTC0"};
};

TEST_F(I18nTime, EachFormatIdCutsTheCtimeTextAsDocumented) {
  const time_t t = 741476948; // Wed Jun 30 21:49:08 1993 UTC
  const struct {
    int id;
    const char *text;
  } cases[] = {
      {1, "Wed Jun 30 21:49:08 1993"},
      {2, "Jun 30 21:49:08 1993"},
      {3, "Wed Jun 30 21:49:08"},
      {4, "Jun 30 21:49"},
      {5, "06/30/1993"},
      {6, "21:49:08"},
      {0, "Wed Jun 30 21:49:08 1993\n"},
      {99, "Wed Jun 30 21:49:08 1993\n"},
  };
  // Ids 0 and 99 reach the default branch, the only one that keeps the newline of asctime.
  for (const auto &c : cases) EXPECT_STREQ(_i18n_ctime(0, c.id, &t), c.text) << c.id;
}

TEST_F(I18nTime, DayOfMonthIsPaddedWithABlankAndDatesWithZeros) {
  // 31 full days after January 1 is February 1. Format 4 takes 12 characters after the weekday,
  // including the blank that pads the day.
  const time_t t = 31 * 86400 + 5 * 3600 + 7; // Feb  1 05:00:07 1970
  EXPECT_STREQ(_i18n_ctime(0, 4, &t), "Feb  1 05:00");
  EXPECT_STREQ(_i18n_ctime(0, 5, &t), "02/01/1970");
  EXPECT_STREQ(_i18n_ctime(0, 6, &t), "05:00:07");
}

TEST_F(I18nTime, MissingTimeGivesAnEmptyText) {
  EXPECT_STREQ(_i18n_ctime(0, 1, nullptr), "");
}

TEST(I18nPrintf, FormatsIntoItsBufferAndCutsAtItsSize) {
  EXPECT_STREQ(_i18n_printf("%s: %s service not registered", "get_ports", "vnsched"),
               "get_ports: vnsched service not registered");
  // The buffer holds 1024 bytes, so 1023 characters remain before the terminator.
  const std::string longText(2000, 'x');
  EXPECT_EQ(std::string(_i18n_printf("%s", longText.c_str())), longText.substr(0, 1023));
}

} // namespace
