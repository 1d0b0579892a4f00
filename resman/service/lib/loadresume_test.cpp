// Tests of the resume-by-load decision (thresholds, paging, locks, resume conditions, the
// carried bit), the evaluator's description of a resource table, limit scaling, and the
// copy and free routines.
#include "loadresume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Same value as THRESHOLD_UNSET in the code under test. It stands for no threshold on increasing
// indices, and its negative does so on decreasing ones.
constexpr float UNSET = 2147483648.0f;
constexpr int NIDX = 13; // the eleven built-in indices and two of the site's

struct Res {
  const char *name;
  int valueType;
  int orderType;
  int flags;
};

// Row order is part of the test data: the first eleven rows match the built-in index positions,
// followed by the site indices scr (11, increasing) and fre (12, decreasing). Of all the rows,
// only cs, site and lic are kept by getTclVnInfo.
const std::vector<Res> &table() {
  static const std::vector<Res> t = {
      {"r15s", LS_NUMERIC, INCR, 3}, {"r1m", LS_NUMERIC, INCR, 3},   {"r15m", LS_NUMERIC, INCR, 3},
      {"ut", LS_NUMERIC, INCR, 3},   {"pg", LS_NUMERIC, INCR, 3},    {"io", LS_NUMERIC, INCR, 3},
      {"ls", LS_NUMERIC, INCR, 3},   {"it", LS_NUMERIC, DECR, 3},    {"tmp", LS_NUMERIC, DECR, 3},
      {"swp", LS_NUMERIC, DECR, 3},  {"mem", LS_NUMERIC, DECR, 3},   {"scr", LS_NUMERIC, INCR, 6},
      {"fre", LS_NUMERIC, DECR, 6},  {"ncpus", LS_NUMERIC, DECR, 1}, {"type", LS_STRING, NA, 1},
      {"model", LS_STRING, NA, 1},   {"status", LS_STRING, NA, 1},   {"cs", LS_BOOLEAN, NA, 0},
      {"site", LS_STRING, NA, 8},    {"lic", LS_NUMERIC, DECR, 8},
  };
  return t;
}

// Filled on the first call and shared by every later one. resTable points into the static vector,
// so items must not grow once that pointer is taken.
vnInfo *clusterInfo() {
  static vnInfo v;
  static std::vector<resItem> items;
  if (items.empty()) {
    for (const Res &r : table()) {
      resItem it{};
      strcpy(it.name, r.name);
      it.valueType = r.valueType;
      it.orderType = r.orderType;
      it.flags = r.flags;
      items.push_back(it);
    }
    v.nRes = int(items.size());
    v.resTable = items.data();
    v.nTypes = 1;
    strcpy(v.hostTypes[0], "linux");
    v.nModels = 1;
    strcpy(v.hostModels[0], "x86_64");
    // Only the first 13 of the 20 rows are load indices, so this is not the row count.
    v.numIndx = NIDX;
  }
  return &v;
}

// Hosts with low loads and no threshold set, which a test then tightens.
struct Hosts {
  explicit Hosts(int n) : li(size_t(n)), sched(size_t(n)), stop(size_t(n)), status(size_t(n)) {
    for (int j = 0; j < n; j++) {
      // By position: idle time is 60, tmp and swp 500, mem 1000, scr 1 and fre 900. Idle time is
      // well over the 3 minutes of the paging rule.
      li[size_t(j)] = {0.1f, 0.1f, 0.1f, 0.05f, 0, 1, 1, 60, 500, 500, 1000, 1, 900};
      sched[size_t(j)].assign(NIDX, UNSET);
      // Decreasing indices fail when the load is below the threshold, so a positive UNSET here
      // would make the built-in ones fail for these loads.
      for (int i : {7, 8, 9, 10, 12}) sched[size_t(j)][size_t(i)] = -UNSET;
      stop[size_t(j)] = sched[size_t(j)];
      status[size_t(j)] = {0, 0};
    }
    // The raw pointers are taken once the rows are filled, since assigning to a row can move its
    // storage.
    for (int j = 0; j < n; j++) {
      hostLoad h{};
      snprintf(h.hostName, sizeof h.hostName, "node%d", j);
      h.status = status[size_t(j)].data();
      h.li = li[size_t(j)].data();
      loads.push_back(h);
      schedPtr.push_back(sched[size_t(j)].data());
      stopPtr.push_back(stop[size_t(j)].data());
    }
  }
  // The host count follows loads, so a test that shortens loads shortens the threshold table too.
  thresholds thr() { return {NIDX, int(loads.size()), stopPtr.data(), schedPtr.data()}; }
  int check(int *reason, int *sub, int jAttrib = 0, resVal *cond = nullptr,
            tclHostData *data = nullptr) {
    return checkResumeByLoad(1234, int(loads.size()), thr(), loads.data(), reason, sub, jAttrib,
                             cond, data);
  }
  std::vector<std::vector<float>> li, sched, stop;
  std::vector<std::vector<int>> status;
  std::vector<hostLoad> loads;
  std::vector<float *> schedPtr, stopPtr;
};

// The table is a global, so it is set before each test, whatever ran earlier.
class Resume : public ::testing::Test {
protected:
  void SetUp() override { clusterVnInfo_ = clusterInfo(); }
};

TEST_F(Resume, ThresholdsDecideInTheirOrder) {
  // An index of -1 tightens nothing. For the others, one threshold and one load are replaced on a
  // single host; wantSub is compared only when the job is refused.
  struct Case {
    const char *what;
    int index;
    float threshold, value;
    int wantResume, wantSub;
  } cases[] = {
      {"nothing set", -1, 0, 0, TRUE, 0},
      {"r1m over", 1, 0.5f, 0.9f, FALSE, 1},
      {"r1m under", 1, 0.5f, 0.2f, TRUE, 0},
      {"ut over", 3, 0.5f, 0.9f, FALSE, 3},
      {"ls over", 6, 0.5f, 2, FALSE, 6},
      {"it under", 7, 10, 5, FALSE, 7},
      {"mem under", 10, 2000, 1000, FALSE, 10},
      {"swp under", 9, 600, 500, FALSE, 9},
      {"site increasing over", 11, 0.5f, 1, FALSE, 11},
      {"site decreasing under", 12, 1000, 900, FALSE, 12},
      {"site unknown value skipped", 12, 1000, UNSET, TRUE, 0},
  };
  for (const auto &c : cases) {
    Hosts hosts(1);
    if (c.index >= 0) {
      hosts.sched[0][size_t(c.index)] = c.threshold;
      hosts.li[0][size_t(c.index)] = c.value;
    }
    // Subreason 0 is not pg, so the paging rule stays out of these cases.
    int reason = 0x40, sub = 0;
    EXPECT_EQ(hosts.check(&reason, &sub), c.wantResume) << c.what;
    if (!c.wantResume) {
      EXPECT_EQ(reason, 0x40) << c.what;
      EXPECT_EQ(sub, c.wantSub) << c.what;
    }
  }
}

TEST_F(Resume, FirstFailingIndexAndLaterHostsOverwrite) {
  Hosts hosts(3);
  hosts.sched[0][2] = 0.5f; // r15m
  hosts.sched[0][3] = 0.5f; // ut
  hosts.li[0][2] = 1;
  hosts.li[0][3] = 0.9f;
  int reason = 0, sub = 0;
  // The copied pointers still refer to the rows of hosts, which outlives the copy. Host 0 fails on
  // both r15m and ut, and r15m is reported because it is compared first.
  Hosts one = hosts;
  one.loads.resize(1);
  EXPECT_EQ(one.check(&reason, &sub), FALSE);
  EXPECT_EQ(sub, 2);

  hosts.loads[1].li = nullptr; // no load data: skipped
  // The mem load of 1000 is below 5000, so host 2 replaces the r15m failure of host 0 with
  // subreason 10.
  hosts.sched[2][10] = 5000;   // mem
  reason = sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(reason, 0x40);
  EXPECT_EQ(sub, 10);
  // A site index is compared only while nothing has failed.
  hosts.sched[2][10] = -UNSET;
  // The scr load of 1 is over 0.5, but host 0 has already failed, so subreason 2 stays.
  hosts.sched[2][11] = 0.5f;
  reason = sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(sub, 2);
}

// The load pointer is valid here, so the refusal comes from the zero count alone.
TEST_F(Resume, NoHostsNeverResume) {
  Hosts hosts(1);
  int reason = 0, sub = 0;
  EXPECT_EQ(
      checkResumeByLoad(1, 0, hosts.thr(), hosts.loads.data(), &reason, &sub, 0, nullptr, nullptr),
      FALSE);
}

// The default of 180 seconds gives a limit of 3 minutes. The pg load is 0 against a threshold of
// 10, so an ordinary threshold failure cannot explain a refusal.
TEST_F(Resume, PagingSuspensionWaitsForIdleTime) {
  Hosts hosts(1);
  hosts.li[0][7] = 2; // idle for 2 minutes
  hosts.sched[0][4] = 10;
  int reason = 0x800, sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(reason, 0x800);
  // The second way into the paging rule: a load reason whose subreason is pg. It is turned into
  // SUSP_PG_IT and the subreason is reset to 0.
  reason = 0x40, sub = 4;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(reason, 0x800);
  EXPECT_EQ(sub, 0);
  // Another load reason does not wait for idle time.
  reason = 0x40, sub = 3;
  EXPECT_EQ(hosts.check(&reason, &sub), TRUE);
  // Idle long enough.
  hosts.li[0][7] = 3;
  // Exactly at the limit the job may resume, as the comparison is strict.
  reason = 0x800, sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), TRUE);
  // No pg threshold: the rule does not apply.
  hosts.li[0][7] = 0;
  hosts.sched[0][4] = UNSET;
  reason = 0x800, sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), TRUE);
  // A longer idle time setting.
  hosts.sched[0][4] = 10;
  hosts.li[0][7] = 4;
  // 300 seconds gives 5 minutes, so an idle time of 4, enough under the default, now blocks.
  pgSuspIdleT_ = 300;
  reason = 0x800, sub = 0;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  // The setting is a global and must be put back for the tests that follow.
  pgSuspIdleT_ = 180;
}

TEST_F(Resume, LocksAndUnavailableHosts) {
  // jAttrib 3 shows that only its lowest bit is looked at. The last row has two status bits set
  // and expects the unavailable reason, because that one is tested before the lock.
  struct Case {
    int status, jAttrib, want, wantReason;
  } cases[] = {
      {0x20000, 0, FALSE, 0x20},   {0x20000, 1, TRUE, 0},
      {0x20000, 3, TRUE, 0},       {0x200000, 1, FALSE, 0x80000},
      {0x10000, 0, FALSE, 0x2000}, {0x10000 | 0x20000, 0, FALSE, 0x2000},
  };
  for (const auto &c : cases) {
    Hosts hosts(2);
    // The state is set on the second host, so the check has to get past a first host with nothing
    // wrong.
    hosts.status[1][0] = c.status;
    int reason = 0, sub = 0;
    EXPECT_EQ(hosts.check(&reason, &sub, c.jAttrib), c.want) << std::hex << c.status;
    if (c.want == FALSE) {
      EXPECT_EQ(reason, c.wantReason) << std::hex << c.status;
    }
  }
}

TEST_F(Resume, CarriedBitSurvivesEveryOutcome) {
  Hosts hosts(1);
  int reason = 0x10000 | 0x40, sub = 1;
  EXPECT_EQ(hosts.check(&reason, &sub), TRUE);
  EXPECT_EQ(reason & 0x10000, 0x10000);
  // The r15s load of 0.1 is now over its threshold, which gives the threshold refusal.
  hosts.sched[0][0] = 0.01f;
  reason = 0x10000;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(reason, 0x10000 | 0x40);
  // The same number has two meanings: in the status word it marks an unavailable host, in the
  // reason it is the carried bit.
  hosts.status[0][0] = 0x10000;
  reason = 0x10000;
  EXPECT_EQ(hosts.check(&reason, &sub), FALSE);
  EXPECT_EQ(reason, 0x10000 | 0x2000);
}

TEST_F(Resume, ResumeConditionTestsOnlyTheFirstHostWithLoads) {
  // The evaluator needs the resource description before a condition can be evaluated;
  // freeTclInterp at the end is its counterpart.
  ASSERT_EQ(initTcl(getTclVnInfo()), 0);
  resVal *cond = checkThresholdCond("mem>800");
  ASSERT_NE(cond, nullptr);
  Hosts hosts(3);
  hosts.loads[0].li = nullptr;
  hosts.status[2][0] = 0x10000; // never reached
  hosts.sched[1][1] = 0.01f;    // thresholds do not count with a condition
  // The condition reads these values through tclHostData, not the loads in hosts. All three
  // records share the array, so changing load[10] changes mem for each of them.
  float load[NIDX] = {0, 0, 0, 0, 0, 0, 0, 60, 500, 500, 1000, 0, 0};
  tclHostData data[3] = {};
  for (auto &d : data) {
    d.hostName = const_cast<char *>("n");
    d.hostType = d.fromHostType = const_cast<char *>("linux");
    d.hostModel = d.fromHostModel = const_cast<char *>("x86_64");
    d.cpuFactor = 1;
    d.loadIndex = load;
    d.status = hosts.status[1].data();
  }
  int reason = 0x10000 | 0x40, sub = 3;
  // Host 0 is skipped for lack of load data, and host 1 satisfies mem>800 with 1000. That ends the
  // walk before host 2, with the reason left as it came in.
  EXPECT_EQ(hosts.check(&reason, &sub, 0, cond, data), TRUE);
  EXPECT_EQ(reason, 0x10000 | 0x40);
  // 700 no longer satisfies mem>800, so the same host now refuses with SUSP_QUE_RESUME_COND.
  load[10] = 700;
  reason = 0x40;
  EXPECT_EQ(hosts.check(&reason, &sub, 0, cond, data), FALSE);
  EXPECT_EQ(reason, 0x400);
  vnFreeResVal(&cond);
  EXPECT_EQ(cond, nullptr);
  freeTclInterp();
}

TEST_F(Resume, ThresholdConditionParse) {
  resVal *ok = checkThresholdCond("r15s<0.5 && cs");
  ASSERT_NE(ok, nullptr);
  // The parsed select section is held as a Tcl expr command, not as the text passed in.
  EXPECT_EQ(strncmp(ok->selectStr, "expr ", 5), 0);
  vnFreeResVal(&ok);
  // Three ways to get null: a bracket left open, a name the table does not have, and no text at
  // all.
  EXPECT_EQ(checkThresholdCond("select[mem>1"), nullptr);
  EXPECT_EQ(checkThresholdCond("nosuch>1"), nullptr);
  EXPECT_EQ(checkThresholdCond(nullptr), nullptr);
}

TEST_F(Resume, EvaluatorDescriptionOfTheTable) {
  tclVnInfo *t = getTclVnInfo();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->numIndx, NIDX);
  EXPECT_STREQ(t->indexNames[12], "fre");
  EXPECT_EQ(t->indexNames[0], clusterInfo()->resTable[0].name); // shared, not copied
  // Built-ins and the site's load indices are left out.
  ASSERT_EQ(t->nRes, 3);
  EXPECT_STREQ(t->resName[0], "cs");
  EXPECT_STREQ(t->resName[1], "site");
  EXPECT_STREQ(t->resName[2], "lic");
  // Bits follow the renumbered positions: site is at 1, giving 0x2, and lic at 2, giving 0x4. The
  // boolean cs has a bit in neither map.
  EXPECT_EQ(t->stringResBitMaps[0], 0x2);
  EXPECT_EQ(t->numericResBitMaps[0], 0x4);
  // Built again from the table on each call, replacing the previous one.
  t = getTclVnInfo();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nRes, 3);

  char *names[] = {const_cast<char *>("lic"), const_cast<char *>("nosuch"),
                   const_cast<char *>("cs")};
  int *map = getResMaps(3, names);
  ASSERT_NE(map, nullptr);
  // lic at position 2 gives 0x4 and cs at position 0 gives 0x1; the unknown name adds nothing.
  EXPECT_EQ(map[0], 0x5);
  free(map);
  EXPECT_EQ(getResMaps(-1, names), nullptr);
}

TEST(ScaleByFactor, Table) {
  // Halves of the limit as input and expected output. 1 / 4 would round to 0 and is raised to 1.
  // For the pair (3, 0) divided by 2, the result is 1.5 times 4294967296, so the low half is
  // 2147483648 and needs its top bit.
  struct Case {
    int h, l;
    float f;
    int wantH, wantL;
  } cases[] = {
      {0, 100, 3, 0, 33},
      {0, 1, 4, 0, 1},
      {0, 0, 2, 0, 1},
      {0, 101, 2, 0, 51}, // 50.5 rounds up
      {2147483647, -1, 2, 2147483647, -1},
      {1, 0, 1, 1, 0},
      {0, -1, 1, 0, -1}, // the low half is read as unsigned
      {3, 0, 2, 1, int(0x80000000u)},
      {0, 100, 0, 0, 100}, // no factor: unchanged
  };
  for (const auto &c : cases) {
    int h = c.h, l = c.l;
    scaleByFactor(&h, &l, c.f);
    EXPECT_EQ(h, c.wantH) << c.h << " " << c.l << " / " << c.f;
    EXPECT_EQ(l, c.wantL) << c.h << " " << c.l << " / " << c.f;
  }
}

TEST(HostRecords, CopyAndFree) {
  char *res[] = {const_cast<char *>("cs"), const_cast<char *>("fs")};
  hostInfo from{};
  strcpy(from.hostName, "node1");
  from.hostType = const_cast<char *>("linux");
  from.hostModel = const_cast<char *>("x86_64");
  from.cpuFactor = 2.5f;
  from.maxCpus = 8;
  from.maxGpus = 2;
  from.maxMem = 100;
  from.maxSwap = 200;
  from.maxTmp = 300;
  from.nDisks = 1;
  from.nRes = 2;
  from.resources = res;
  from.isServer = 1;
  from.rexPriority = -3;
  // Set to a value the copy must not carry over, to show that this field is left alone.
  from.numIndx = 77;
  hostInfo to[2] = {};
  copyVNHostInfo(&to[0], &from);
  EXPECT_STREQ(to[0].hostName, "node1");
  EXPECT_NE(to[0].hostType, from.hostType);
  EXPECT_STREQ(to[0].hostModel, "x86_64");
  EXPECT_EQ(to[0].maxGpus, 2);
  EXPECT_EQ(to[0].rexPriority, -3);
  EXPECT_EQ(to[0].numIndx, 0); // not touched
  ASSERT_EQ(to[0].nRes, 2);
  EXPECT_NE(to[0].resources, res);
  EXPECT_STREQ(to[0].resources[1], "fs");
  // With a zero count the copy gets no array, even though the source pointer is still set.
  from.nRes = 0;
  copyVNHostInfo(&to[1], &from);
  EXPECT_EQ(to[1].resources, nullptr);
  freeVNHostInfo(to, 2);
  EXPECT_EQ(to[0].resources, nullptr);
  EXPECT_EQ(to[0].hostType, nullptr);
  // A null array and a negative count both return before any record is touched.
  freeVNHostInfo(nullptr, 2);
  freeVNHostInfo(to, -1);

  tclHostData data{};
  // Allocated with calloc because freeTclHostData releases these members with free.
  data.resPairs = static_cast<resPair *>(calloc(2, sizeof(resPair)));
  data.loadIndex = static_cast<float *>(calloc(4, sizeof(float)));
  freeTclHostData(&data);
  EXPECT_EQ(data.resPairs, nullptr);
  EXPECT_EQ(data.loadIndex, nullptr);
}

// Every member is allocated separately and each resVal holds real parser output, so a release step
// left out would show as a leak.
TEST_F(Resume, FreeCompoundRequirement) {
  auto *m = static_cast<resReqMulti *>(calloc(1, sizeof(resReqMulti)));
  m->nresVal = 2;
  m->min_slots = static_cast<int *>(calloc(2, sizeof(int)));
  m->max_slots = static_cast<int *>(calloc(2, sizeof(int)));
  m->resVal = static_cast<resVal *>(calloc(2, sizeof(resVal)));
  m->resSpec = static_cast<char **>(calloc(2, sizeof(char *)));
  for (int i = 0; i < 2; i++) {
    initResVal(&m->resVal[i]);
    ASSERT_EQ(parseResReq("mem>1", &m->resVal[i], clusterInfo(), PR_SELECT), PARSE_OK);
    m->resSpec[i] = strdup("mem>1");
  }
  vnFreeResReqMulti(&m); // the leak check sees anything left
  EXPECT_EQ(m, nullptr);
  // The pointer is null by now, so this call checks the early return.
  vnFreeResReqMulti(&m);
}

} // namespace
