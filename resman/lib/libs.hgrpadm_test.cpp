// Host group administration against the minicluster's scheduler: members expanded and
// resolved before anything is sent, administrators only, changes visible in a later query.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// Each test starts its own cluster from this text: three hosts that resolve, and a group hg1
// holding only hosta, so that adding, removing and deleting have something to act on.
const char *const fixture = "cluster: mini\n"
                            "manager: vnadmin\n"
                            "admins: [vnadmin]\n"
                            "master: hosta\n"
                            "hosts:\n"
                            "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                            "  - {name: node01, addr: 127.0.0.2}\n"
                            "  - {name: node02, addr: 127.0.0.3}\n"
                            "vnsched:\n"
                            "  groups:\n"
                            "    - {name: hg1, type: host, members: hosta}\n";

// Asks the scheduler for one group and gives its member text, or "none" when the query fails or
// does not answer exactly one group. The name is copied because the query takes writable text; n
// goes in as the number of names and comes back as the number found.
std::string members(const char *group) {
  char g[64];
  snprintf(g, sizeof g, "%s", group);
  char *one[] = {g};
  int n = 1;
  groupInfoEnt *e = vnHostGrpInfo(one, &n, 0);
  return e && n == 1 ? e->memberList : "none";
}

TEST(HostGroupChange, CompactRangesAreExpandedAndSent) {
  BatchCluster c(fixture);
  char name[] = "hgn";
  groupInfoEnt g{};
  g.group = name;
  // On the heap because the expansion takes this text over; g.memberList then points to the
  // expansion's own buffer, which the test does not free.
  g.memberList = strdup("node[01-02] hosta");
  g.admin = strdup("x");
  g.max_slots = 5;
  // The create sets g.admin to null without freeing it, so the pointer is kept here to free
  // afterwards.
  char *adminText = g.admin;
  EXPECT_EQ(vnHGCreate(&g), 0) << vnserrno;
  free(adminText);
  EXPECT_STREQ(g.memberList, "node01 node02 hosta");
  EXPECT_EQ(g.admin, nullptr);
  EXPECT_EQ(g.max_slots, 0);
  auto lines = c.sent(108);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" group=hgn members=node01 node02 hosta admin= slots=0 ujob=0 "),
            std::string::npos)
      << lines[0];
  // No credential travels: the block would show as uid and user.
  EXPECT_EQ(lines[0].find(" uid="), std::string::npos) << lines[0];
  EXPECT_EQ(members("hgn"), "node01 node02 hosta");

  char hg1[] = "hg1";
  EXPECT_EQ(vnHGAddMembers(hg1, strdup("node[01-02]")), 0) << vnserrno;
  EXPECT_NE(c.sent(110).at(0).find(" group=hg1 members=node01 node02 "), std::string::npos);
  // Added members follow those already there: hosta, then node01 and node02.
  EXPECT_EQ(members("hg1"), "hosta node01 node02");
  EXPECT_EQ(vnHGDelMembers(hg1, strdup("hosta")), 0) << vnserrno;
  EXPECT_EQ(members("hg1"), "node01 node02");
  EXPECT_EQ(vnHGDelete(hg1), 0) << vnserrno;
  EXPECT_NE(c.sent(109).at(0).find(" group=hg1 members= admin= "), std::string::npos);
  EXPECT_EQ(members("hg1"), "none");
  // Only an empty name is refused locally, so this second delete is sent and the scheduler answers
  // that the group is gone.
  EXPECT_EQ(vnHGDelete(hg1), VNSE_NO_HGROUP);
}

TEST(HostGroupChange, LocalRefusalsSendNothing) {
  BatchCluster c(fixture);
  char hg1[] = "hg1", empty[] = "";
  // One character more than the 159 a group name may have.
  std::string longName(160, 'g');
  groupInfoEnt noName{}, tooLong{}, noMembers{}, unknown{};
  tooLong.group = longName.data();
  noMembers.group = hg1;
  unknown.group = hg1;
  unknown.memberList = strdup("node01 nosuchhost");
  // Calls are wrapped so that each runs, and copies its member text, only in the loop. Three
  // blanks pass the empty-text check but expand to no host, and an empty group name gives the bad
  // host code when members change, the bad group code on delete.
  struct Case {
    std::function<int()> call;
    int want;
  } cases[] = {
      {[&] { return vnHGCreate(&noName); }, VNSE_BAD_GROUP},
      {[&] { return vnHGCreate(&tooLong); }, VNSE_BAD_GROUP},
      {[&] { return vnHGCreate(&noMembers); }, VNSE_BAD_HOST},
      {[&] { return vnHGCreate(&unknown); }, VNSE_BAD_HOST},
      {[&] { return vnHGDelete(empty); }, VNSE_BAD_GROUP},
      {[&] { return vnHGDelete(nullptr); }, VNSE_BAD_GROUP},
      {[&] { return vnHGAddMembers(hg1, strdup("node01 nosuchhost")); }, VNSE_BAD_HOST},
      {[&] { return vnHGAddMembers(hg1, strdup("   ")); }, VNSE_BAD_HOST},
      {[&] { return vnHGDelMembers(empty, strdup("node01")); }, VNSE_BAD_HOST},
      {[&] { return vnHGDelMembers(hg1, nullptr); }, VNSE_BAD_HOST},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(cases[i].call(), cases[i].want) << i;
    EXPECT_EQ(vnserrno, cases[i].want) << i;
  }
  for (int code = 108; code <= 111; code++) EXPECT_TRUE(c.sent(code).empty()) << code;
}

TEST(HostGroupChange, OnlyRootAndAdministratorsMaySend) {
  BatchCluster c(fixture);
  // Giving up root cannot be undone, so it happens in a child and the parent keeps its rights to
  // run the cluster.
  vorntest::ChildRun run = vorntest::runInChild([] {
    if (geteuid() == 0 && setuid(65534) != 0) return 2;
    char hg1[] = "hg1", name[] = "hgx";
    groupInfoEnt g{};
    g.group = name;
    g.memberList = strdup("node01");
    // All arguments are valid, so each call passes its own checks and is stopped by the
    // administrator check just before sending.
    const int results[] = {vnHGCreate(&g), vnHGDelete(hg1), vnHGAddMembers(hg1, strdup("node02")),
                           vnHGDelMembers(hg1, strdup("hosta"))};
    for (int r : results) printf("%d ", r);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "17 17 17 17 ");
  for (int code = 108; code <= 111; code++) EXPECT_TRUE(c.sent(code).empty()) << code;
}

} // namespace
