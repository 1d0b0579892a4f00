// Placement requests against the minicluster: what the request asks for (count, option
// bits, preferred hosts), one name per placed task, candidate lists, and the host
// definition requests.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The tests' expected placements follow from this cluster. hosta is the master and, as the tests
// show, the requesting host; it has maxCpus 2 and no cs. hostb and hostc are the two hosts that
// offer cs.
const char *const fixture = R"(
cluster: mini
master: hosta
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
types: [linux]
resources: [{name: cs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, maxCpus: 2}
  - {name: hostb, addr: 127.0.0.2, server: true, type: linux, resources: [cs]}
  - {name: hostc, addr: 127.0.0.3, server: true, type: linux, resources: [cs]}
)";

// Copies the C strings so that a comparison goes by text and not by pointer. The list must hold at
// least n non-null entries.
std::vector<std::string> names(char **list, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.emplace_back(list[i]);
  return out;
}

// Finds the first placement request the cluster recorded. The spaces around code=1 keep codes 14
// and 15 from matching. An empty result means that no placement request arrived, which tests use
// to show that a call was refused before sending.
std::string placementLine(MiniCluster &mc) {
  for (const std::string &l : mc.requests())
    if (l.find(" code=1 ") != std::string::npos) return l;
  return "";
}

// The client is built from the cluster, so mc must stay declared before it. Each test gets its own
// cluster, so the first request found by placementLine belongs to that test.
class Placement : public ::testing::Test {
protected:
  MiniCluster mc{fixture};
  ClusterClient client{mc};
};

TEST_F(Placement, OneTaskByDefaultFromTheLocalHost) {
  // A null count pointer asks for one task, seen below as numHosts=1.
  char **hosts = vnReqPlacement(nullptr, nullptr, 0, nullptr);
  ASSERT_NE(hosts, nullptr) << vnSysMsg();
  EXPECT_STREQ(hosts[0], "hosta");
  const std::string line = placementLine(mc);
  EXPECT_NE(line.find("tcp hosta code=1 "), std::string::npos) << line;
  EXPECT_NE(line.find("ofWhat=0 options=0 hostType=[ ] numHosts=1 resReq=[] prefs=[hosta]"),
            std::string::npos)
      << line;
}

TEST_F(Placement, CountZeroAsksFor9999WithExactBitClearedAndTakesEveryPlacedTask) {
  int n = 0;
  // The option bits 0x1 and 0x4 make 5; the zero count drops 0x1, so the request carries
  // options=4. n is also an output and comes back as the number of names.
  char **hosts = vnReqPlacement("cs", &n, 0x1 | 0x4, "hostb");
  ASSERT_NE(hosts, nullptr) << vnSysMsg();
  EXPECT_EQ(names(hosts, n), (std::vector<std::string>{"hostb", "hostc"}));
  // The list is closed by a null pointer after its n names.
  EXPECT_EQ(hosts[n], nullptr);
  const std::string line = placementLine(mc);
  EXPECT_NE(line.find("options=4 hostType=[ ] numHosts=9999 resReq=[cs] prefs=[hostb]"),
            std::string::npos)
      << line;
}

TEST_F(Placement, TwoTasksOnOneHostGiveItsNameTwiceInARow) {
  // With maxCpus 2 on hosta, the first two tasks are expected there and the third on hostb.
  int n = 3;
  char **hosts = vnReqPlacement(nullptr, &n, 0, nullptr);
  ASSERT_NE(hosts, nullptr) << vnSysMsg();
  EXPECT_EQ(names(hosts, n), (std::vector<std::string>{"hosta", "hosta", "hostb"}));
}

TEST_F(Placement, ConnectedHostsFollowTheRequestingHost) {
  // A connection to a host's remote execution server makes it a preferred host.
  ASSERT_EQ(connected_("hostc", 99, -1, 0), 0);
  char **hosts = vnReqPlacement(nullptr, nullptr, 0, nullptr);
  ASSERT_NE(hosts, nullptr) << vnSysMsg();
  const std::string line = placementLine(mc);
  EXPECT_NE(line.find("prefs=[hosta,hostc]"), std::string::npos) << line;
  initconntbl_();
}

TEST_F(Placement, FailuresSetTheirErrors) {
  int n = -1;
  EXPECT_EQ(vnReqPlacement(nullptr, &n, 0, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  std::string tooLong(4097, 'r');
  EXPECT_EQ(vnReqPlacement(tooLong.c_str(), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  // The daemon's refusal arrives as the library error of its reply code.
  n = 1;
  EXPECT_EQ(vnReqPlacement("nosuchresource", &n, 0, nullptr), nullptr);
  EXPECT_NE(vnerrno, 0);
  // A recorded request shows that this failure came back from the daemon, unlike the two argument
  // errors above.
  EXPECT_FALSE(placementLine(mc).empty());
}

TEST_F(Placement, CandidateListLimitsTheHostsAndCountZeroTakesItsLength) {
  std::vector<std::string> list = {"hostc", "hostb"};
  // The pointers lead into the strings of list, so list must not change or go away before the
  // call.
  std::vector<char *> ptrs = {list[0].data(), list[1].data()};
  int n = 0;
  // Count zero becomes 2 here, the length of the candidate list, and not 9999. The candidates
  // follow hosta in the preferred hosts in the order given.
  char **hosts = vnReqPlacementFromHosts(nullptr, &n, 0, nullptr, ptrs.data(), 2);
  ASSERT_NE(hosts, nullptr) << vnSysMsg();
  EXPECT_EQ(n, 2);
  const std::string line = placementLine(mc);
  EXPECT_NE(line.find("ofWhat=1 options=0 hostType=[ ] numHosts=2 resReq=[] "
                      "prefs=[hosta,hostc,hostb]"),
            std::string::npos)
      << line;
  // The cluster's own name stands for all of its hosts.
  std::string cluster = "mini";
  char *whole[] = {cluster.data()};
  n = 1;
  ASSERT_NE(vnReqPlacementFromHosts(nullptr, &n, 0, nullptr, whole, 1), nullptr) << vnSysMsg();
}

TEST_F(Placement, CandidateListThatIsEmptyOrNamesAnUnknownHostIsRefused) {
  EXPECT_EQ(vnReqPlacementFromHosts(nullptr, nullptr, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  std::string good = "hostb", bad = "nosuchhost";
  char *list[] = {good.data(), bad.data()};
  EXPECT_EQ(vnReqPlacementFromHosts(nullptr, nullptr, 0, nullptr, list, 2), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  // One good name does not help: the whole list is refused without any request being sent.
  EXPECT_TRUE(placementLine(mc).empty());
}

TEST_F(Placement, HostDefinitionsGoToTheMasterOverTcp) {
  EXPECT_EQ(vnAddHost(nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_EQ(vnRemoveHost(nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  hostEntry he{};
  snprintf(he.hostName, sizeof he.hostName, "hostd");
  char noWindow[] = "";
  // The host entry starts zeroed, so window is pointed at an empty string to avoid passing a null
  // pointer.
  he.window = noWindow;
  EXPECT_EQ(vnAddHost(&he), 0) << vnSysMsg();
  EXPECT_EQ(vnRemoveHost("hostd"), 0) << vnSysMsg();
  int adds = 0, removes = 0;
  // Counting over the whole record also shows that the two null calls above sent nothing.
  for (const std::string &l : mc.requests()) {
    adds += l.find("tcp hosta code=14 ") != std::string::npos;
    removes += l.find("tcp hosta code=15 ") != std::string::npos;
  }
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(removes, 1);
}

} // namespace
