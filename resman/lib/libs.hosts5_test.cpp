// The work table's place hints: where a host was last given stands for its look-up only
// when the entry there has its name and no two entries of the table are one host.
#include "libs.confrec_fixture.h"

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

size_t hostKeyOf(const char *name) {
  size_t text = 0, length = 0;
  return hostNameHashes_(name, &text, &length);
}

struct Values {
  hostInfoEnt v;
  float sched[2] = {1, 2}, stop[2] = {3, 4};
  explicit Values(int jobs) {
    initHostInfo(&v);
    v.maxJobs = jobs;
    v.nIdx = 2;
    v.loadSched = sched;
    v.loadStop = stop;
  }
};

class HostPlaces : public ::testing::Test {
protected:
  void SetUp() override { clearWork(); }
  void TearDown() override { clearWork(); }
  // The table's names and job limits in order.
  static std::string table() {
    std::string out;
    for (int i = 0; i < numofhosts; i++)
      out += text(hosts[i]->host) + "=" + std::to_string(hosts[i]->maxJobs) + " ";
    return out;
  }
};

// A hint that is right, wrong, out of the table, or for another spelling gives the host as
// its look-up does, through both ways in, and tells where the host stands.
TEST_F(HostPlaces, AnyHintGivesTheHostItsLookUpFinds) {
  struct Case {
    const char *name;
    int hint, place;
    const char *table;
  } cases[] = {
      {"a2", 1, 1, "a1=1 a2=9 a3=3 "},  // right
      {"a2", 0, 1, "a1=1 a2=9 a3=3 "},  // another host's place
      {"a3", 2, 2, "a1=1 a2=2 a3=9 "},  // the last
      {"a1", 7, 0, "a1=9 a2=2 a3=3 "},  // past the table
      {"a1", -1, 0, "a1=9 a2=2 a3=3 "}, // none
      {"A2", 1, 1, "a1=1 A2=9 a3=3 "},  // another spelling: the look-up's answer
      {"a4", 1, 3, "a1=1 a2=2 a3=3 a4=9 "},
  };
  for (bool many : {false, true})
    for (const Case &c : cases) {
      clearWork();
      HostNamesKept_ kept;
      for (int jobs : {1, 2, 3}) {
        Values v(jobs);
        const std::string name = "a" + std::to_string(jobs);
        v.v.host = const_cast<char *>(name.c_str());
        ASSERT_EQ(addHost(&v.v, nullptr, 1), 1);
      }
      Values v(9);
      v.v.host = const_cast<char *>(c.name);
      int place = c.hint;
      if (many) {
        HostLineGiven_ line;
        line.place = c.hint;
        ASSERT_EQ(line.add(&v.v, nullptr, 1), 1) << c.name;
        place = line.place;
      } else {
        ASSERT_EQ(addHostOnceAt_(&v.v, nullptr, 1, hostKeyOf(c.name), &place), 1) << c.name;
      }
      EXPECT_EQ(place, c.place) << c.name << " hint " << c.hint << " many " << many;
      EXPECT_EQ(table(), c.table) << c.name << " hint " << c.hint << " many " << many;
    }
}

// A table with an entry that addHost did not add (one host twice) takes no hint: the host's
// last entry is given, as its look-up finds it, whatever the hint says.
TEST_F(HostPlaces, ATableWithAnEntryAddedOtherwiseTakesNoHint) {
  HostNamesKept_ kept;
  for (const char *name : {"b1", "b2"}) {
    Values v(1);
    v.v.host = const_cast<char *>(name);
    ASSERT_EQ(addHost(&v.v, nullptr, 1), 1);
  }
  ASSERT_GT(hostsize, numofhosts);
  // As a converter fills the table: an entry of its own, here a second b1.
  auto *own = static_cast<hostInfoEnt *>(malloc(sizeof(hostInfoEnt)));
  ASSERT_NE(own, nullptr);
  initHostInfo(own);
  own->host = strdup("b1");
  own->maxJobs = 5;
  hosts[numofhosts++] = own;
  for (bool many : {false, true}) {
    Values v(many ? 8 : 7);
    v.v.host = const_cast<char *>("b1");
    int place = 0;
    if (many) {
      HostLineGiven_ line;
      line.place = 0;
      ASSERT_EQ(line.add(&v.v, nullptr, 1), 1);
      place = line.place;
    } else {
      ASSERT_EQ(addHostOnceAt_(&v.v, nullptr, 1, hostKeyOf("b1"), &place), 1);
    }
    EXPECT_EQ(place, 2) << many;
    EXPECT_EQ(hosts[0]->maxJobs, 1) << many;
    EXPECT_EQ(hosts[2]->maxJobs, many ? 8 : 7) << many;
  }
}

// Reads whose later lines find their hosts at the places the earlier lines left: default
// and model lines in two sections, own lines after them and between, a host of two records.
TEST_F(HostPlaces, ReadsGiveEveryHostTheLastLineThatGivesIt) {
  std::vector<hostInfo> records;
  for (const char *n : {"h1", "h2", "h3", "h4", "H2"}) {
    hostInfo h{};
    snprintf(h.hostName, sizeof h.hostName, "%s", n);
    h.hostType = const_cast<char *>("T1");
    h.hostModel = const_cast<char *>(n[1] == '3' ? "M2" : "M1");
    h.isServer = 1;
    records.push_back(h);
  }
  clusterConf cluster{};
  cluster.numHosts = int(records.size());
  cluster.hosts = records.data();
  std::vector<resItem> items(1);
  snprintf(items[0].name, sizeof items[0].name, "%s", "r1m");
  items[0].orderType = INCR;
  items[0].flags = RESF_LOAD_INDEX;
  vnInfo info{};
  info.nRes = info.numIndx = 1;
  info.resTable = items.data();
  for (const char *m : {"M1", "M2"}) {
    snprintf(info.hostModels[info.nModels], VN_LS_NAME_LEN, "%s", m);
    info.cpuFactor[info.nModels++] = 1.0f;
  }
  snprintf(info.hostTypes[info.nTypes++], VN_LS_NAME_LEN, "%s", "T1");
  struct Case {
    const char *file, *want;
  } cases[] = {
      {"Begin Host\nHOST_NAME MXJ\ndefault 1\nM1 2\nh2 3\nEnd Host\n"
       "Begin Host\nHOST_NAME MXJ\ndefault 4\nM2 5\nh1 6\nM1 7\nEnd Host\n",
       "h1=6 H2=7 h3=5 h4=7 "},
      {"Begin Host\nHOST_NAME MXJ\nh4 1\ndefault 2\nT1 3\nEnd Host\n"
       "Begin Host\nHOST_NAME MXJ\nh3 4\ndefault 5\nh2 6\nEnd Host\n",
       "h4=1 h1=3 h2=6 h3=4 "},
      {"Begin Host\nHOST_NAME MXJ\ndefault 1\nEnd Host\n"
       "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\ng (h1 h2)\nEnd HostGroup\n"
       "Begin Host\nHOST_NAME MXJ\nM1 2\nh3 3\nh2 4\nEnd Host\n",
       "h1=2 h2=4 h3=3 h4=2 "},
  };
  TempDir dir;
  for (int round = 0; round < 2; round++)
    for (const Case &c : cases) {
      const std::string path = dir.write("lsb.hosts", c.file);
      lsConf *conf = vnGetConf(path.c_str());
      ASSERT_NE(conf, nullptr);
      CaptureFd err;
      hostConf *hc = vnReadHost(conf, &info, 1, &cluster);
      err.take();
      vnFreeConf(conf);
      ASSERT_NE(hc, nullptr) << c.file;
      std::string got;
      for (int i = 0; i < hc->numHosts; i++)
        got += text(hc->hosts[i].host) + "=" + std::to_string(hc->hosts[i].maxJobs) + " ";
      EXPECT_EQ(got, c.want) << c.file << " round " << round;
    }
  freeHConf(hConf, 1);
  freeWorkHost(0);
  clusterConf none{};
  updateClusterConf(&none);
}

// A default line gives every server its model's factor, whichever copy of the model's
// text its record holds: more copies than a view keeps factors for, models the resource
// table does not know, and none.
TEST(HostViewFactors, EveryServerHasItsModelsFactor) {
  clearWork();
  const char *models[] = {"M1", "M2", "M3", "MX"};
  const float factors[] = {1.5f, 2.5f, 3.5f};
  std::vector<std::string> texts;
  for (int i = 0; i < 13; i++) texts.emplace_back(models[i % 4]);
  std::vector<hostInfo> records(40);
  std::vector<std::string> names;
  for (size_t i = 0; i < records.size(); i++) names.push_back("v" + std::to_string(i));
  for (size_t i = 0; i < records.size(); i++) {
    hostInfo &h = records[i];
    snprintf(h.hostName, sizeof h.hostName, "%s", names[i].c_str());
    // A text's copies come back after others, in another order than the first time.
    h.hostModel = i % 17 == 5 ? nullptr : const_cast<char *>(texts[(i * 7) % texts.size()].c_str());
    h.hostType = const_cast<char *>("T1");
    h.isServer = 1;
  }
  clusterConf cluster{};
  cluster.numHosts = int(records.size());
  cluster.hosts = records.data();
  std::vector<resItem> items(1);
  snprintf(items[0].name, sizeof items[0].name, "%s", "r1m");
  items[0].orderType = INCR;
  items[0].flags = RESF_LOAD_INDEX;
  vnInfo info{};
  info.nRes = info.numIndx = 1;
  info.resTable = items.data();
  for (int m = 0; m < 3; m++) {
    snprintf(info.hostModels[m], VN_LS_NAME_LEN, "%s", models[m]);
    info.cpuFactor[m] = factors[m];
  }
  info.nModels = 3;
  snprintf(info.hostTypes[info.nTypes++], VN_LS_NAME_LEN, "%s", "T1");
  TempDir dir;
  const std::string path =
      dir.write("lsb.hosts", "Begin Host\nHOST_NAME MXJ\ndefault 1\nEnd Host\n");
  lsConf *conf = vnGetConf(path.c_str());
  ASSERT_NE(conf, nullptr);
  CaptureFd err;
  hostConf *hc = vnReadHost(conf, &info, 1, &cluster);
  err.take();
  vnFreeConf(conf);
  ASSERT_NE(hc, nullptr);
  ASSERT_EQ(hc->numHosts, int(records.size()));
  for (size_t i = 0; i < records.size(); i++) {
    float want = 2147483648.0f; // not set: an unknown model or none
    for (int m = 0; m < 3; m++)
      if (records[i].hostModel && strcmp(records[i].hostModel, models[m]) == 0) want = factors[m];
    EXPECT_EQ(text(hc->hosts[i].host), names[i]);
    EXPECT_EQ(hc->hosts[i].cpuFactor, want) << names[i] << " " << text(records[i].hostModel);
  }
  freeHConf(hConf, 1);
  freeWorkHost(0);
  clusterConf none{};
  updateClusterConf(&none);
}

} // namespace
