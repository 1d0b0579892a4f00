// User group administration against the minicluster's scheduler: the local refusals send
// nothing, accepted changes travel with the caller's credential and show in a later query.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// Users and groups of this machine's databases: root, daemon and bin are users, daemon
// and bin are also system groups.
const char *const fixture = "cluster: mini\n"
                            "manager: vnadmin\n"
                            "admins: [vnadmin]\n"
                            "master: hosta\n"
                            "conf: {VN_AUTH: setuid}\n"
                            "hosts:\n"
                            "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                            "vnsched:\n"
                            "  users:\n"
                            "    - {name: daemon, maxJobs: 5}\n"
                            "  groups:\n"
                            "    - {name: ug1, type: user, members: root daemon, admin: root}\n"
                            "    - {name: bin, type: user, members: '@system', attr: 1}\n";

// A null reply finds nothing. The entry returned lies inside the reply and is gone with the next
// query.
const ugroupInfoEnt *findGroup(const ugroupInfoReply *r, const std::string &name) {
  for (int i = 0; r && i < r->ngroups; i++)
    if (name == r->groups[i].group) return &r->groups[i];
  return nullptr;
}

// Limits start at 0 and group_slots at null. Only the pointers are stored, so the caller's arrays
// must outlive the record.
groupInfoEnt newGroup(char *name, char *members, char *admin = nullptr) {
  groupInfoEnt g{};
  g.group = name;
  g.memberList = members;
  g.admin = admin;
  return g;
}

// Each case breaks one rule of vnUGCreate and expects its code both as the return value and in
// vnserrno. "All" and "NULL" also show that reserved names are matched without regard to case.
TEST(UserGroupCreate, LocalRefusalsSendNothing) {
  BatchCluster c(fixture);
  // The two sides of the name length limit: 159 characters pass, 160 do not.
  std::string n159(159, 'g'), n160(160, 'g');
  char all[] = "All", others[] = "others", nul[] = "NULL", empty[] = "", grp1[] = "grp1",
       members[] = "root daemon", self[] = "root grp1", sys[] = "@system", blank[] = "  ",
       stranger[] = "no-such-user-here", nogroup[] = "no-such-group-here";
  struct Case {
    groupInfoEnt g;
    int limit; // a negative limit in max_gpus when not 0
    int want;
  } cases[] = {
      {newGroup(all, members), 0, VNSE_BAD_UGROUP},
      {newGroup(others, members), 0, VNSE_BAD_UGROUP},
      {newGroup(nul, members), 0, VNSE_BAD_UGROUP},
      {newGroup(empty, members), 0, VNSE_BAD_UGROUP},
      {newGroup(n160.data(), members), 0, VNSE_BAD_UGROUP},
      {newGroup(grp1, members, stranger), 0, VNSE_BAD_USER},
      {newGroup(grp1, members), -1, VNSE_BAD_LIMIT},
      {newGroup(grp1, nullptr), 0, VNSE_BAD_USER},
      {newGroup(grp1, self), 0, VNSE_BAD_USER},
      {newGroup(grp1, blank), 0, VNSE_BAD_USER},
      {newGroup(nogroup, sys), 0, VNSE_BAD_GROUP},
  };
  for (auto &k : cases) {
    // Set for every case, but only the -1 of one case trips the limit test; the others keep 0.
    k.g.max_gpus = k.limit;
    EXPECT_EQ(vnUGCreate(&k.g), k.want) << k.g.group;
    EXPECT_EQ(vnserrno, k.want);
  }
  EXPECT_EQ(vnUGCreate(nullptr), VNSE_BAD_UGROUP);
  // 96 is the code a create travels under, so an empty list means that no refused case reached the
  // scheduler.
  EXPECT_TRUE(c.sent(96).empty());
  // 159 characters are a name.
  groupInfoEnt longest = newGroup(n159.data(), members);
  EXPECT_EQ(vnUGCreate(&longest), 0) << vnserrno;
  // Also proves the empty list above meaningful: a create that is sent does show up in it.
  EXPECT_EQ(c.sent(96).size(), 1u);
}

// Follows one create from the caller's record through the request line to the group that a later
// query reads back.
TEST(UserGroupCreate, AcceptedGroupTravelsWithTheCredentialAndShowsInTheQuery) {
  BatchCluster c(fixture);
  char name[] = "ug2", members[] = "root daemon", admin[] = "daemon";
  groupInfoEnt g = newGroup(name, members, admin);
  g.max_slots = 8;
  g.ujob_limit = 2;
  g.max_jobs = 20;
  g.max_gpus = 1;
  EXPECT_EQ(vnUGCreate(&g), 0) << vnserrno;
  const std::string line = c.only(96);
  // The credential carries the caller's identity, so this expects the test to run as root.
  EXPECT_NE(line.find(" uid=0 user=root "), std::string::npos) << line;
  EXPECT_NE(line.find(" group=ug2 members=root daemon admin=daemon slots=8 ujob=2 jobs=20 "
                      "gpus=1 group_slots= "),
            std::string::npos)
      << line;
  // The request showed an empty group_slots although the caller's field is null; the replacement
  // was made in a copy.
  EXPECT_EQ(g.group_slots, nullptr);
  // The same record passes the local checks again, so this refusal is the scheduler's, handed back
  // from the reply header.
  EXPECT_EQ(vnUGCreate(&g), VNSE_GROUP_EXIST);

  ugroupInfoReply *r = vnUGInfo(nullptr, 0, 0);
  ASSERT_NE(r, nullptr) << vnserrno;
  const ugroupInfoEnt *e = findGroup(r, "ug2");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->memberList, "root daemon");
  EXPECT_STREQ(e->admin, "daemon");
  EXPECT_EQ(e->max_slots, 8);
  EXPECT_EQ(e->max_gpus, 1);
  // Without names the query sets the all-groups bit 0x10 itself, although the call passed options
  // 0.
  EXPECT_NE(c.only(119).find(" options=0x10 names= "), std::string::npos);
}

// Checks the request line of each change call first, then the sum of their effects with one group
// query and one user query.
TEST(UserGroupChange, EachCallSendsItsFieldsAndTheRestAsNoChange) {
  BatchCluster c(fixture);
  char ug1[] = "ug1", daemon[] = "daemon", bin[] = "bin", root[] = "root";
  // 2147483647 is NO_CHANGE as it appears in the request, once for each of the four limits.
  const std::string keep = " slots=2147483647 ujob=2147483647 jobs=2147483647 gpus=2147483647";
  struct Case {
    std::function<int()> call;
    int code;
    std::string fields;
  } cases[] = {
      {[&] { return vnUGAdmin(ug1, daemon); }, 98, " group=ug1 members= admin=daemon" + keep},
      {[&] { return vnUGAddMembers(ug1, bin); }, 101, " group=ug1 members=bin admin=" + keep},
      {[&] { return vnUGDelMembers(ug1, root); }, 102, " group=ug1 members=root admin=" + keep},
      {[&] { return vnUGGroupLimit(ug1, -1, 7, 0); }, 99,
       " group=ug1 members= admin= slots=-1 ujob=2147483647 jobs=7 gpus=0"},
      {[&] { return vnUGUserLimit(ug1, 3); }, 100,
       " group=ug1 members= admin= slots=2147483647 ujob=3 jobs=2147483647"},
      {[&] { return vnUserLimit(daemon, 4); }, 103,
       " group= members=daemon admin= slots=2147483647 ujob=4 "},
      {[&] { return vnUserPendLimit(daemon, 9); }, 121,
       " group= members=daemon admin= slots=2147483647 ujob=9 "},
  };
  // The order of the cases matters, as they build on each other. ug1 starts as "root daemon" with
  // root as administrator; daemon takes over, bin is added and root removed, which leaves the
  // "daemon bin" expected below.
  for (const auto &k : cases) {
    EXPECT_EQ(k.call(), 0) << k.code << " " << vnserrno;
    const std::string line = c.only(k.code);
    EXPECT_NE(line.find(" uid=0 user=root "), std::string::npos) << line;
    EXPECT_NE(line.find(k.fields), std::string::npos) << line;
  }
  char *one[] = {ug1};
  ugroupInfoReply *r = vnUGInfo(one, 1, 0);
  ASSERT_NE(r, nullptr) << vnserrno;
  ASSERT_EQ(r->ngroups, 1);
  EXPECT_STREQ(r->groups[0].memberList, "daemon bin");
  EXPECT_STREQ(r->groups[0].admin, "daemon");
  // -1 is stored as a limit, unlike 2147483647, which would have left the old value.
  EXPECT_EQ(r->groups[0].max_slots, -1);
  EXPECT_EQ(r->groups[0].max_jobs, 7);
  EXPECT_EQ(r->groups[0].ujob_limit, 3);
  int n = 1;
  char *users[] = {daemon};
  userInfoEnt *u = vnUserInfo(users, &n, 0);
  ASSERT_NE(u, nullptr) << vnserrno;
  // The fixture gave daemon 5 jobs; vnUserLimit made it 4, and the pending limit sent afterwards
  // did not disturb that.
  EXPECT_EQ(u[0].maxJobs, 4);
  EXPECT_EQ(u[0].maxPEND, 9);

  EXPECT_EQ(vnUGDelete(ug1), 0);
  EXPECT_NE(c.only(97).find(" group=ug1 members= admin= "), std::string::npos);
  // vnUGDelete does not check whether the group exists, so the second delete is sent as well and
  // the scheduler's code comes back.
  EXPECT_EQ(vnUGDelete(ug1), VNSE_BAD_GROUP);
  EXPECT_EQ(vnserrno, VNSE_BAD_GROUP);
}

// Bad arguments of the change calls must be caught before any contact with the scheduler, look-ups
// included.
TEST(UserGroupChange, LocalRefusalsSendNothing) {
  BatchCluster c(fixture);
  char ug1[] = "ug1", empty[] = "", daemon[] = "daemon", stranger[] = "no-such-user-here",
       self[] = "ug1";
  struct Case {
    std::function<int()> call;
    int want;
  } cases[] = {
      {[&] { return vnUGDelete(empty); }, VNSE_BAD_UGROUP},
      {[&] { return vnUGDelete(nullptr); }, VNSE_BAD_UGROUP},
      {[&] { return vnUGAdmin(empty, daemon); }, VNSE_BAD_UGROUP},
      {[&] { return vnUGAdmin(ug1, nullptr); }, VNSE_BAD_UGROUP},
      {[&] { return vnUGAdmin(ug1, stranger); }, VNSE_BAD_USER},
      {[&] { return vnUGAdmin(ug1, self); }, VNSE_BAD_USER},
      {[&] { return vnUGAddMembers(ug1, empty); }, VNSE_BAD_USER},
      {[&] { return vnUGAddMembers(empty, daemon); }, VNSE_BAD_USER},
      {[&] { return vnUGDelMembers(ug1, self); }, VNSE_BAD_USER},
      {[&] { return vnUGGroupLimit(ug1, -2, 0, 0); }, VNSE_BAD_LIMIT},
      {[&] { return vnUGGroupLimit(empty, 1, 1, 1); }, VNSE_BAD_LIMIT},
      {[&] { return vnUGUserLimit(ug1, -1); }, VNSE_BAD_LIMIT},
      {[&] { return vnUserLimit(stranger, 1); }, VNSE_BAD_USER},
      {[&] { return vnUserLimit(daemon, -1); }, VNSE_BAD_ARG},
      {[&] { return vnUserPendLimit(stranger, 1); }, VNSE_BAD_USER},
  };
  // The index is printed on failure because the calls themselves cannot be.
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(cases[i].call(), cases[i].want) << i;
    EXPECT_EQ(vnserrno, cases[i].want) << i;
  }
  // Looks at all requests, not just changes: a member call that asked whether ug1 is a system
  // group before checking its arguments would fail here.
  for (const auto &line : c.requests()) EXPECT_EQ(line.find("VNSCHED"), std::string::npos) << line;
}

// The refusal needs a query first, since only the scheduler knows the group's attribute; the
// change itself must then stay unsent.
TEST(UserGroupChange, MembersOfASystemGroupAreNotChangedHere) {
  BatchCluster c(fixture);
  char bin[] = "bin", daemon[] = "daemon", ug1[] = "ug1";
  EXPECT_EQ(vnUGAddMembers(bin, daemon), VNSE_SYSTEM_GROUP);
  // The look-up names its one group, hence no all-groups bit.
  EXPECT_NE(c.only(119).find(" options=0x0 names=bin "), std::string::npos);
  EXPECT_TRUE(c.sent(101).empty());
  // The fixture gives bin the attribute 1 and ug1 none.
  EXPECT_EQ(is_systemgroup(bin), 1);
  EXPECT_EQ(is_systemgroup(ug1), 0);
  char nogroup[] = "no-such-group";
  // An unknown group is reported like an ordinary one, without an error in the return value.
  EXPECT_EQ(is_systemgroup(nogroup), 0);
}

// Covers the named query with a partial answer, the bounds on the number of names, and the reply
// read from a snapshot file.
TEST(UserGroupQuery, NamesUnknownNamesBoundsAndSnapshot) {
  BatchCluster c(fixture);
  char ug1[] = "ug1", other[] = "nosuch";
  char *two[] = {ug1, other};
  // Passes the all-groups bit along with names; the request line below shows that it was dropped.
  ugroupInfoReply *r = vnUGInfo(two, 2, 0x10);
  ASSERT_NE(r, nullptr);
  // The reply is usable and the error is set at the same time: ug1 was found, nosuch was not.
  EXPECT_EQ(vnserrno, VNSE_BAD_GROUP);
  ASSERT_EQ(r->ngroups, 1);
  EXPECT_STREQ(r->groups[0].group, "ug1");
  EXPECT_NE(c.only(119).find(" options=0x0 names=ug1,nosuch "), std::string::npos);
  // One more than the 10240 names allowed.
  std::vector<char *> many(10241, ug1);
  EXPECT_EQ(vnUGInfo(many.data(), 10241, 0), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_EQ(vnUGInfo(nullptr, -1, 0), nullptr);
  // The earlier query was already taken from the log by only(119), so this covers just the two
  // refused calls.
  EXPECT_TRUE(c.sent(119).empty());
  // 10240 names travel, however long the request grows.
  std::vector<char *> most(10240, ug1);
  // In XDR "ug1" takes 8 bytes, 4 for the length and 4 for the padded text, so the names alone
  // need 81920 bytes, five times the customary 16384.
  EXPECT_NE(vnUGInfo(most.data(), 10240, 0), nullptr) << vnserrno;
  EXPECT_EQ(c.sent(119).size(), 1u);

  vorntest::TempDir dir;
  const std::string sub = dir.path() + "/estream";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // From here on the snapshot reader looks in the temporary directory, where ugroups.bin is
  // written below.
  vnSetSnapshotDefaultDir_(sub.c_str());
  char snapName[] = "snapgrp", members[] = "root", empty[] = "";
  ugroupInfoEnt one{};
  one.group = snapName;
  one.memberList = members;
  one.admin = one.user_shares = empty;
  one.numRun = 4;
  ugroupInfoReply snap{1, &one};
  std::vector<char> buf(4096);
  VNHeader hdr;
  initVNHeader_(&hdr);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  // The file gets the form of a scheduler reply, header first, as vnUGInfo decodes both sources
  // with the same code.
  ASSERT_TRUE(xdr_encodeMsg(&x, &snap, &hdr, xdr_ugroupInfoReply, 0, nullptr));
  // The bytes really used, not the 4096 of the buffer. The position must be read before the stream
  // is destroyed.
  const int len = int(xdr_getpos(&x));
  xdr_destroy(&x);
  const int fd = open((sub + "/ugroups.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, buf.data(), size_t(len)), len);
  close(fd);
  r = vnUGInfo(nullptr, 0, VN_SNAPSHOT_MODE);
  // Put back before the assertions that follow, because a failing ASSERT leaves the test at once
  // and later tests would keep the temporary directory.
  vnSetSnapshotDefaultDir_(nullptr);
  ASSERT_NE(r, nullptr) << vnserrno;
  ASSERT_EQ(r->ngroups, 1);
  EXPECT_STREQ(r->groups[0].group, "snapgrp");
  EXPECT_EQ(r->groups[0].numRun, 4);
  // The groups came from the file alone; no query went to the scheduler.
  EXPECT_TRUE(c.sent(119).empty());
}

} // namespace
