// The limit list through a real client with a token: own mode over the fake binding, LSF mode
// over the blimits stand-in, and the readers of its columns.
#include "handler/limit/limit.h"
#include "handler/seam/familytest.h"

using namespace familytest;
using zel::limit::parseBlimits;
using zel::limit::parseCurrentMax;

namespace {

TEST(LimitColumns, CurrentAndMaximum) {
  struct Row {
    std::string value;
    bool ok;
    float current, max;
  } rows[] = {
      {"3/10", true, 3, 10}, {"2G/8G", true, 2, 8},    {"-", true, 0, 0},
      {"", true, 0, 0},      {"0.5/-", true, 0.5f, 0}, {"10M/20M", false, 0, 0},
      {"3", false, 0, 0},    {"1/2/3", false, 0, 0},   {"G2/4", false, 0, 0},
  };
  for (const auto &row : rows) {
    auto got = parseCurrentMax(row.value);
    ASSERT_EQ(got.has_value(), row.ok) << row.value;
    if (!row.ok) continue;
    EXPECT_EQ(got->first, row.current) << row.value;
    EXPECT_EQ(got->second, row.max) << row.value;
  }
  EXPECT_EQ(parseCurrentMax("3").error(), "invalid current/max format");
}

TEST(LimitColumns, RowsOfBothSections) {
  auto limits = parseBlimits("outside u1\n"
                             "INTERNAL RESOURCE LIMITS:\n\n"
                             "NAME USERS QUEUES HOSTS PROJECTS APPS SLOTS MEM TMP SWP JOBS\n"
                             "----\n"
                             "  lim1 u1 normal - - - 3/10 2G/8G 10M/20M - 1/5\n"
                             "lim2 - - - - - - - - - -\n"
                             "lim3 - - - - - 0/4 - - - -\n"
                             "EXTERNAL RESOURCE LIMITS:\n"
                             "NAME USERS QUEUES HOSTS PROJECTS APPS LIC_A\n"
                             "lic1 all - - p1 - 1/4\n");
  auto doc = Doc::parse(zel::json::Dump(zel::limit::LimitListJson(limits)));
  EXPECT_EQ(doc.dump(),
            R"({"limits":[{"name":"outside","consumers":[{"consumer":"USERS","definition":"u1"}]},)"
            R"({"name":"lim1","consumers":[{"consumer":"USERS","definition":"u1"},)"
            R"({"consumer":"QUEUES","definition":"normal"}],"resLimits":[{"res":"SLOTS",)"
            R"("limit":10.0},{"res":"MEM","resName":"MEM","limit":8.0},{"res":"JOBS",)"
            R"("limit":5.0}],"usages":[{"slots":3.0,"maxSlots":10.0,"jobs":1.0,"maxJobs":5.0,)"
            R"("resourceUsages":[{"resName":"MEM","resValue":2.0,"resLimitValue":8.0}]}]},)"
            R"({"name":"lim2"},{"name":"lim3","resLimits":[{"res":"SLOTS","limit":4.0}]},)"
            R"({"name":"lic1","consumers":[{"consumer":"USERS","definition":"all"},)"
            R"({"consumer":"PROJECTS","definition":"p1"}],"resLimits":[{"res":"RESOURCE",)"
            R"("resName":"LIC_A","limit":4.0}],"usages":[{"resourceUsages":[{"resName":"LIC_A",)"
            R"("resValue":1.0,"resLimitValue":4.0}]}]}],"total":5})");
}

struct Limits : FamilyFixture {};

TEST_F(Limits, OwnModeNumbersTravelInSinglePrecision) {
  ownMode();
  vornclient::LimitInfo l;
  l.Name = "L1";
  l.Consumers = {{"PER_USER", "all", "u1 u2"}};
  l.ResLimits = {{"RESOURCE", "lic", 0.1f, "8:00-18:00"}};
  l.Usages = {{"", "u1", "", "", "", 2, -1, 1, 5, {{"lic", 1, 0.1f}}}};
  fake->limits = {l};
  startWith();
  auto r = get("/limits");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["limits"][0]["resLimits"][0]["limit"].get<double>(),
            static_cast<double>(0.1f));
  EXPECT_NE(r.body.find(R"("limit":0.10000000149011612)"), std::string::npos) << r.body;
  EXPECT_EQ(r.data()["limits"][0]["usages"][0]["maxSlots"], -1.0);
  EXPECT_EQ(r.data()["limits"][0]["consumers"][0]["expansion"], "u1 u2");
  fake->limits.clear();
  EXPECT_EQ(get("/limits").data().dump(), R"({"limits":null,"total":0})");
  fake->failures["VNLimitInfo"] = "Failed in sending/receiving a message";
  auto failed = get("/limits");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "Failed in sending/receiving a message");
}

TEST_F(Limits, LsfModeRunsBlimits) {
  lsfMode();
  startWith();
  lsfOutput("blimits-l", "INTERNAL RESOURCE LIMITS:\n"
                         "NAME USERS QUEUES HOSTS PROJECTS APPS SLOTS MEM TMP SWP JOBS\n"
                         "lim1 u1 - - - - 3/10 - - - -\n");
  auto r = get("/limits");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["total"], 1);
  EXPECT_EQ(r.data()["limits"][0]["usages"][0]["slots"], 3.0);
  EXPECT_EQ(lsfCalls(), "blimits -l\n");
  lsfOutput("blimits-l", "\n");
  EXPECT_EQ(get("/limits").data().dump(), R"({"limits":null,"total":0})");
  lsfOutput("blimits-l", "no limits", 255);
  auto failed = get("/limits");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "exit status 255");
  EXPECT_NE(log->Text().find("exec cmd=blimits -l output=no limits"), std::string::npos);
}

} // namespace
