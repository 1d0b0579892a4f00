// Batch hosts reader: load thresholds by index direction (exchange, percentages, bad
// values), and the Host section rules of which line wins for each host.
#include "libs.confrec_fixture.h"

#include <climits>
#include <cmath>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr float HIGH = 2147483648.0f;
constexpr float LOW = -2147483648.0f;

// Load indices of the given directions, in table order; ut is the fourth.
struct Indices {
  std::vector<resItem> items;
  vnInfo info{};
  Indices() {
    const std::pair<const char *, int> rows[] = {{"r15s", INCR}, {"r1m", INCR}, {"r15m", INCR},
                                                 {"ut", INCR},   {"it", DECR},  {"na", NA}};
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
};

struct ThreshCase {
  const char *index;
  const char *value;
  float sched, stop;
  const char *msg; // null: nothing is logged
};

class Thresholds : public ::testing::TestWithParam<ThreshCase> {};

TEST_P(Thresholds, StoredByDirectionWithMessage) {
  const ThreshCase &c = GetParam();
  Indices ix;
  std::vector<keymap> keys(ix.items.size() + 1);
  std::vector<std::string> values(ix.items.size());
  int target = -1;
  for (size_t i = 0; i < ix.items.size(); i++) {
    keys[i].key = ix.items[i].name;
    keys[i].position = -1;
    if (strcmp(ix.items[i].name, c.index) == 0) {
      target = int(i);
      values[i] = c.value;
      keys[i].val = values[i].data();
      keys[i].position = int(i) + 1;
    }
  }
  ASSERT_GE(target, 0);
  std::vector<float> sched(ix.items.size(), 7.0f), stop(ix.items.size(), 7.0f);
  int line = 12;
  vnserrno = 0;
  CaptureFd err;
  getThresh(&ix.info, keys.data(), sched.data(), stop.data(), "lsb.hosts", &line,
            " in section Host ending");
  std::string log = err.take();
  EXPECT_FLOAT_EQ(sched[target], c.sched) << c.value;
  EXPECT_FLOAT_EQ(stop[target], c.stop) << c.value;
  if (c.msg) {
    expectLogged(log, c.msg, c.value);
    EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  } else {
    EXPECT_EQ(log.find("getThresh"), std::string::npos) << log;
    EXPECT_EQ(vnserrno, 0);
  }
  // Indices without a value keep no threshold for their direction.
  for (size_t i = 0; i < ix.items.size(); i++) {
    if (int(i) == target) continue;
    float none = ix.items[i].orderType == INCR ? HIGH : LOW;
    EXPECT_EQ(sched[i], none) << ix.items[i].name;
    EXPECT_EQ(stop[i], none) << ix.items[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ByIndex, Thresholds,
    ::testing::Values(
        ThreshCase{"r1m", "0.8/0.9", 0.8f, 0.9f, nullptr},
        ThreshCase{"r1m", "0.9/0.8", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<r1m>, loadStop <0.80> is lower than loadSched <0.90>; swapped"},
        ThreshCase{"r1m", "0.7", 0.7f, HIGH, nullptr},
        ThreshCase{"r1m", "0.7/", 0.7f, HIGH, nullptr},
        ThreshCase{"ut", "80/90", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts  in section Host ending at line 12: For load "
                   "index <ut>, loadSched <80.00> is greater than 1; assumming < 80.0%>"},
        ThreshCase{"ut", "80/90", 0.8f, 0.9f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>"},
        ThreshCase{"ut", "/90", 0.9f, HIGH, "loadStop <0.90> is lower than loadSched"},
        ThreshCase{"ut", "0.5", 0.5f, HIGH, nullptr},
        ThreshCase{"r15s", "2", 2.0f, HIGH, nullptr}, // only ut is a percentage
        ThreshCase{"it", "10/5", 10.0f, 5.0f, nullptr},
        ThreshCase{"it", "5/10", 10.0f, 5.0f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: For load index "
                   "<it>, loadStop <10.00> is higher than loadSched <5.00>; swapped"},
        ThreshCase{"it", "abc", LOW, LOW,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Value <abc> of "
                   "loadSched <it> isn't a float number between -2147483648.0 and "
                   "2147483648.0; ignored"},
        // A bad scheduling part leaves it off, so a suspending value alone is exchanged into it.
        ThreshCase{"r1m", "x/2", 2.0f, HIGH, "Value <x> of loadSched <r1m> isn't a float"},
        ThreshCase{"r1m", "1/y", 1.0f, HIGH,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Value <y> of "
                   "loadStop <r1m> isn't a float number between -2147483648.0 and "
                   "2147483648.0; ignored"},
        ThreshCase{"r1m", "-1/2", -1.0f, 2.0f,
                   "getThresh: File lsb.hosts in section Host ending at line 12: Warning: Value "
                   "<-1> of loadSched <r1m> is not a non-negative number"},
        ThreshCase{"r1m", "1/-2", -2.0f, 1.0f,
                   "Warning: Value <-2> of loadStop <r1m> is not a non-negative number"},
        // An index without a direction is never exchanged; a bad value turns it off.
        ThreshCase{"na", "5/1", 5.0f, 1.0f, nullptr},
        ThreshCase{"na", "bad", HIGH, LOW, "Value <bad> of loadSched <na>"}),
    [](const ::testing::TestParamInfo<ThreshCase> &p) {
      return std::string(p.param.index) + "_" + std::to_string(p.index);
    });

TEST(ThresholdsInit, EveryIndexGetsNoThresholdForItsDirection) {
  Indices ix;
  std::vector<float> sched(ix.items.size(), 1.0f), stop(ix.items.size(), 1.0f);
  initThresholds(&ix.info, sched.data(), stop.data());
  const float want[] = {HIGH, HIGH, HIGH, HIGH, LOW, LOW};
  for (size_t i = 0; i < ix.items.size(); i++) {
    EXPECT_EQ(sched[i], want[i]) << ix.items[i].name;
    EXPECT_EQ(stop[i], want[i]) << ix.items[i].name;
  }
}

} // namespace
