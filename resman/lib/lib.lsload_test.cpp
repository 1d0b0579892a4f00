// Load queries and load adjustment against the minicluster: what the request asks for,
// which transport it takes, and the loads that come back.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// Each test starts this cluster, makes a query through the library, and compares both the returned
// loads and the request line the minicluster logged. Log checks count matching lines, so they also
// show that a refused call sent nothing. The load values differ between hosts and positions, which
// lets a single number tell which host and index it came from: 0.75 is ut on hostb.
const char *const fixture = R"(
cluster: mini
master: hosta
serverHosts: false
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
types: [linux]
resources: [{name: cs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, load: [0.5, 1.5, 2.5, 0.25], status: [0, 7]}
  - {name: hostb, addr: 127.0.0.2, type: linux, resources: [cs], load: [1, 2, 3, 0.75]}
  - {name: hostc, addr: 127.0.0.3, load: [4, 5, 6, 1]}
)";

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t count(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// The array is shared by all calls, so a new call replaces the list made before, and its pointers
// are good only while the strings in v live unchanged.
char **list(std::vector<std::string> &v) {
  static std::vector<char *> out;
  out.clear();
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out.data();
}

// The client is built from the cluster, so mc has to be declared first; it is then also destroyed
// last.
class LsLoad : public ::testing::Test {
protected:
  MiniCluster mc{fixture};
  ClusterClient client{mc};
};

TEST_F(LsLoad, AllHostsAskFor50000WithExactBitCleared) {
  int n = 0;
  // Wanting 0 hosts turns into 50000 and drops the exact bit, hence options=0 in the log although
  // 0x1 is passed.
  hostLoad *l = vnGetLoad(nullptr, &n, 0x1, nullptr);
  ASSERT_NE(l, nullptr) << vnSysMsg();
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(l[0].hostName, "hosta");
  EXPECT_FLOAT_EQ(l[0].li[2], 2.5f);
  EXPECT_EQ(l[0].status[1], 7);
  EXPECT_FLOAT_EQ(l[2].li[0], 4.0f);
  auto log = mc.requests();
  EXPECT_EQ(count(log, "tcp hosta code=2"), 1u);
  EXPECT_EQ(count(log, "ofWhat=0 options=0 hostType=[ ] numHosts=50000 resReq=[ ] prefs=[hosta]"),
            1u);
}

TEST_F(LsLoad, HostListAsksForItsLengthOrForAllWithTheClusterName) {
  std::vector<std::string> three = {"hosta", "hostb", "hostc"};
  int n = 0;
  ASSERT_NE(vnGetLoadofhosts(nullptr, &n, 0, "hostb", list(three), 3), nullptr) << vnSysMsg();
  EXPECT_EQ(n, 3);
  // The judging host leads the list and its listed copy is kept, so hostb appears twice.
  EXPECT_EQ(count(mc.requests(), "ofWhat=1 options=0 hostType=[ ] numHosts=3 resReq=[ ] "
                                 "prefs=[hostb,hosta,hostb,hostc]"),
            1u);
  std::vector<std::string> cluster = {"mini"};
  n = 0;
  ASSERT_NE(vnGetLoadofhosts(nullptr, &n, 0x1, nullptr, list(cluster), 1), nullptr) << vnSysMsg();
  EXPECT_EQ(n, 3);
  // One listed name would ask for 1 host; being the cluster's name, it asks for 50000.
  EXPECT_EQ(count(mc.requests(), "ofWhat=1 options=0 hostType=[ ] numHosts=50000"), 1u);
}

TEST_F(LsLoad, FewerListedHostsThanWantedWithExactBitFailsBeforeAsking) {
  std::vector<std::string> two = {"hosta", "hostb"};
  // Three wanted of two listed with the exact bit set: the shortage shows without asking a daemon.
  int n = 3;
  EXPECT_EQ(vnGetLoadofhosts(nullptr, &n, 0x1, nullptr, list(two), 2), nullptr);
  EXPECT_EQ(vnerrno, VNE_FEW_HOSTS);
  std::vector<std::string> bad = {"hosta", "nosuch"};
  // Wanting 0 rules out the shortage error, leaving the unknown name as the cause; hosta has
  // already been copied by then.
  n = 0;
  EXPECT_EQ(vnGetLoadofhosts(nullptr, &n, 0, nullptr, list(bad), 2), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_EQ(count(mc.requests(), "code=2"), 0u);
}

TEST_F(LsLoad, NegativeWantedCountReleasesTheListedNameCopies) {
  std::vector<std::string> two = {"hosta", "hostb"};
  // Only 0 is replaced in vnGetLoadInfo, so -1 reaches loadinfo_ after both names were copied, and
  // the release there is what this test covers.
  int n = -1;
  EXPECT_EQ(vnGetLoadofhosts(nullptr, &n, 0, nullptr, list(two), 2), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_EQ(count(mc.requests(), "code=2"), 0u);
#ifdef __SANITIZE_ADDRESS__
  // This check reports leaks through its return value and lets the process go on, so it can be an
  // ordinary expectation.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the copies of the listed names leaked";
#endif
}

TEST_F(LsLoad, OneHostThatIsTheJudgingHostGoesToTheLocalDaemonOverUdp) {
  std::vector<std::string> one = {"hosta"};
  // One host wanted, one listed, and it equals the judge: all three are needed for the local
  // transport. The second query differs only in the listed host and goes over TCP.
  int n = 1;
  hostLoad *l = vnGetLoadofhosts(nullptr, &n, 0, "hosta", list(one), 1);
  ASSERT_NE(l, nullptr) << vnSysMsg();
  EXPECT_EQ(n, 1);
  std::vector<std::string> other = {"hostb"};
  n = 1;
  ASSERT_NE(vnGetLoadofhosts(nullptr, &n, 0, "hosta", list(other), 1), nullptr);
  auto log = mc.requests();
  EXPECT_EQ(count(log, "udp hosta code=2"), 1u);
  EXPECT_EQ(count(log, "tcp hosta code=2"), 1u);
}

TEST_F(LsLoad, IndexFilterIsAppendedWithoutSeparatorAndNamesComeBack) {
  std::vector<std::string> idx = {"ut", "r1m"};
  char **names = list(idx);
  int n = 0;
  hostLoad *l = vnGetLoadInfo("type==any", &n, 0, nullptr, nullptr, 0, &names);
  ASSERT_NE(l, nullptr) << vnSysMsg();
  EXPECT_EQ(count(mc.requests(), "resReq=[type==anyfilter[ut:r1m:]]"), 1u);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "ut");
  EXPECT_STREQ(names[1], "r1m");
  EXPECT_EQ(names[2], nullptr);
  // The loads follow the filter's order, not the cluster's: hostb has 1, 2, 3, 0.75, and asking
  // for ut and r1m gives 0.75 and then 2.
  EXPECT_FLOAT_EQ(l[1].li[0], 0.75f);
  EXPECT_FLOAT_EQ(l[1].li[1], 2.0f);

  // The first call left names pointing at the reply's table, so the filter list has to be set
  // again.
  names = list(idx);
  ASSERT_NE(vnGetLoadInfo(nullptr, &n, 0, nullptr, nullptr, 0, &names), nullptr);
  EXPECT_EQ(count(mc.requests(), "resReq=[filter[ut:r1m:]]"), 1u);
}

TEST_F(LsLoad, FilterTextRules) {
  std::vector<std::string> two = {"mem", "ut"};
  ASSERT_NE(namestofilter_(list(two)), nullptr);
  EXPECT_STREQ(namestofilter_(list(two)), "mem:ut:");
  std::vector<std::string> empty = {"", ""};
  EXPECT_EQ(namestofilter_(list(empty)), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  // 4000 + 97 is one character over the limit of 4096; the 96 used further down meets it exactly.
  // The colons are not counted.
  std::vector<std::string> big = {std::string(4000, 'a'), std::string(97, 'b')};
  EXPECT_EQ(namestofilter_(list(big)), nullptr);
  std::vector<std::string> fits = {std::string(4000, 'a'), std::string(96, 'b')};
  EXPECT_NE(namestofilter_(list(fits)), nullptr);
  // Requirement and filter together beyond 4087 characters are refused before asking.
  std::vector<std::string> idx = {std::string(87, 'i')};
  char **names = list(idx);
  // The 87-character index gains a colon, so 4001 + 88 = 4089 exceeds 4087.
  std::string req(4001, 'r');
  EXPECT_EQ(vnGetLoadInfo(req.c_str(), nullptr, 0, nullptr, nullptr, 0, &names), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  // Here the pointer to the list is itself null, which is refused; a null list behind a valid
  // pointer would mean no filter.
  EXPECT_EQ(vnGetLoadInfo(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(LsLoad, DaemonErrorsReachTheCaller) {
  std::vector<std::string> idx = {"nosuchindex"};
  char **names = list(idx);
  EXPECT_EQ(vnGetLoadInfo(nullptr, nullptr, 0, nullptr, nullptr, 0, &names), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_INDEX_LIST);
  // Only hostb has cs, so five hosts cannot be found. Without a host list the library does no
  // counting of its own, and the error comes from the daemon.
  int n = 5;
  EXPECT_EQ(vnGetLoad("cs", &n, 0x1, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_FEW_HOSTS);
}

TEST_F(LsLoad, AdjustmentSendsNonNegativeTaskCounts) {
  placeInfo places[2] = {};
  snprintf(places[0].hostName, sizeof places[0].hostName, "hosta");
  places[0].numtask = 2;
  snprintf(places[1].hostName, sizeof places[1].hostName, "hostb");
  places[1].numtask = -3;
  ASSERT_EQ(vnAdjustLoad("cs", places, 2), 0) << vnSysMsg();
  // The negative count is set to 0 in the caller's array, not just in what is sent.
  EXPECT_EQ(places[1].numtask, 0);
  EXPECT_EQ(count(mc.requests(), "tcp hosta code=3 ref="), 1u);
  // The null requirement arrives as empty brackets, not as the blank a load query sends.
  ASSERT_EQ(vnAdjustLoad(nullptr, places, 2), 0);
  EXPECT_EQ(count(mc.requests(), "resReq=[] places=[hosta:2,hostb:0]"), 1u);
  EXPECT_EQ(vnAdjustLoad(nullptr, places, 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  snprintf(places[1].hostName, sizeof places[1].hostName, "nosuch");
  EXPECT_EQ(vnAdjustLoad(nullptr, places, 2), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  std::string tooLong(4096, 'r');
  // Hosts are checked before the length, so only the first entry, still a known host, is passed.
  EXPECT_EQ(vnAdjustLoad(tooLong.c_str(), places, 1), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

} // namespace
