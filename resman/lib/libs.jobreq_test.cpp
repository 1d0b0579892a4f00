// Job messages, dependencies and job groups: each request's bytes written by hand, then the
// calls against the minicluster's VNSCHED: the message bound, empty lists told from
// failures, scheduler refusals, a reply that breaks off half-way, and group owners that
// only newer schedulers send.
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "libs.jobreq.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using batchtest::BatchCluster;

namespace {

// Big-endian words and padded strings, for writing request bytes by hand.
struct Bytes {
  // Chained calls append to b, so a request reads left to right in the order its fields travel.
  std::string b;
  Bytes &w(uint32_t v) {
    v = htonl(v);
    b.append(reinterpret_cast<const char *>(&v), 4);
    return *this;
  }
  Bytes &s(const std::string &t) {
    // The length word counts the text without its padding: "hi" gives 2, two characters and two
    // zero bytes. The outer % 4 keeps a text whose size is already a multiple of four from getting
    // four extra bytes.
    w(uint32_t(t.size()));
    b += t;
    b.append((4 - t.size() % 4) % 4, '\0');
    return *this;
  }
};

// These values must stay in step with aliceBlock(), since the wire tests compare whole requests
// byte for byte. Fields not set here are zero.
vnAuth alice() {
  vnAuth auth{};
  auth.uid = 1000;
  auth.gid = 100;
  strcpy(auth.vnUserName, "alice");
  auth.kind = CLIENT_SETUID;
  return auth;
}

// The header of a request of code with body bytes behind it, and alice's setuid block.
std::string header(int code, size_t bodyLen) {
  // bodyLen covers only what follows these four words, so a request is 16 bytes longer than the
  // length it announces.
  return Bytes{}.w(uint32_t(code)).w(uint32_t(bodyLen)).w(0x28140000).w(0).b;
}
std::string aliceBlock() {
  // The block takes 36 bytes: two words for the ids, 12 bytes for the padded name and four more
  // words.
  return Bytes{}.w(1000).w(100).s("alice").w(0).w(8).w(0).w(2).b;
}

TEST(JobRequestWire, MessageReadAndDependencyRequestsCarryTheJobIdAsNumberThenIndex) {
  // The index sits in the upper 32 bits and the job number in the lower 32, yet the number goes
  // out first: w(7) and then w(5).
  const VN_LONG_INT id = 0x500000007LL; // job 7, element 5
  vnAuth auth = alice();
  char buf[512];
  struct Case {
    int code;
    const char *msg;
    bool withAuth;
    std::string tail;
  } cases[] = {
      {BATCH_JOB_MSG, "hi", true, Bytes{}.w(7).w(5).s("hi").b},
      {BATCH_JOBMSG_INFO, nullptr, true, Bytes{}.w(7).w(5).b},
      {BATCH_JOBDEP_INFO, nullptr, false, Bytes{}.w(7).w(5).b},
  };
  for (const Case &c : cases) {
    // The expected body lengths are 52, 44 and 8 bytes. The dependency query has just the two id
    // words, because a null auth leaves the block out.
    const std::string body = (c.withAuth ? aliceBlock() : "") + c.tail;
    const int len =
        encodeJobMsgReq_(buf, sizeof buf, c.code, id, c.msg, c.withAuth ? &auth : nullptr);
    ASSERT_GT(len, 0) << c.code;
    EXPECT_EQ(std::string(buf, size_t(len)), header(c.code, body.size()) + body) << c.code;
  }
}

TEST(JobRequestWire, GroupChangesShareOneBody) {
  vnAuth auth = alice();
  char name[] = "/proj/a";
  job_group g{name, 12};
  char buf[512];
  for (int code : {BATCH_ADD_JGROUP, BATCH_DEL_JGROUP, BATCH_MOD_JGROUP}) {
    const std::string body = aliceBlock() + Bytes{}.s("/proj/a").w(12).b;
    const int len = encodeJgrpReq_(buf, sizeof buf, code, &g, &auth);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::string(buf, size_t(len)), header(code, body.size()) + body) << code;
  }
  // The full request needs 68 bytes. Header and block alone take 52, so a 40-byte buffer must give
  // -1 rather than a shortened request.
  EXPECT_EQ(encodeJgrpReq_(buf, 40, BATCH_ADD_JGROUP, &g, &auth), -1);
}

// Two groups as a scheduler of the given version sends them.
std::string twoGroups(bool owners) {
  Bytes b;
  b.w(2);
  for (int k = 0; k < 2; k++) {
    b.s(k ? "/b" : "/a").s(k ? "b" : "a");
    // Counters are 0 to 7 for the first group and 10 to 17 for the second, so a value read from
    // the wrong group or position shows up.
    for (int c = 0; c < 8; c++) b.w(uint32_t(10 * k + c));
    b.w(k ? uint32_t(-1) : 5u);
    if (owners) b.s(k ? "bob" : "alice");
  }
  return b.b;
}

TEST(JobGroupList, OwnersTravelOnlyAfterVersion10252) {
  for (bool owners : {true, false}) {
    std::string body = twoGroups(owners);
    VNHeader hdr{};
    hdr.length = uint32_t(body.size());
    // 10252 is the last version without owners and 10253 the first with them, so the pair pins
    // both sides of the limit.
    hdr.version = owners ? 10253 : 10252;
    int num = -1;
    jobGroupInfo *g = decode_jgroups(body.data(), &hdr, &num);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(num, 2);
    EXPECT_STREQ(g[0].path, "/a");
    EXPECT_STREQ(g[1].name, "b");
    EXPECT_EQ(g[1].counts[JGRP_COUNT_NDONE], 17);
    // The second group sent 10 to 17, so a zero here cannot be a counter from the wire: the slot
    // after the counters must exist and be cleared.
    EXPECT_EQ(g[1].counts[NUM_JGRP_COUNTERS], 0);
    EXPECT_EQ(g[0].max_jobs, 5);
    EXPECT_EQ(g[1].max_jobs, -1);
    // A missing owner is an empty string, not null, so callers can read it without a check.
    EXPECT_STREQ(g[0].owner, owners ? "alice" : "");
    EXPECT_STREQ(g[1].owner, owners ? "bob" : "");
    // The three strings of an entry are separate allocations owned by the caller, and must be
    // freed before the array that points to them.
    for (int k = 0; k < num; k++) {
      free(g[k].name);
      free(g[k].path);
      free(g[k].owner);
    }
    free(g);
  }
}

TEST(JobGroupList, CutOrEmptyListsAreToldApart) {
  VNHeader hdr{};
  hdr.version = 10260;
  std::string cut = twoGroups(true);
  // The last owner, "bob", takes eight bytes, so cutting six ends the body inside its length word.
  // The first group is still whole, but the call must return no partial list.
  cut.resize(cut.size() - 6);
  hdr.length = uint32_t(cut.size());
  int num = -1;
  EXPECT_EQ(decode_jgroups(cut.data(), &hdr, &num), nullptr);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(vnserrno, VNSE_XDR);
  std::string empty = Bytes{}.w(0).b;
  // A count of zero is a valid answer: the result is null as on failure, and only vnserrno tells
  // them apart. With length 0 even the count is missing, which is a protocol error.
  hdr.length = 4;
  EXPECT_EQ(decode_jgroups(empty.data(), &hdr, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_ERROR);
  hdr.length = 0;
  EXPECT_EQ(decode_jgroups(empty.data(), &hdr, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_PROTOCOL);
  // A count that the body cannot hold allocates nothing and fails.
  std::string huge = Bytes{}.w(0x7fffffff).b;
  hdr.length = 4;
  EXPECT_EQ(decode_jgroups(huge.data(), &hdr, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_PROTOCOL);
}

// Job 7 has messages and dependencies, job 8 has neither, and job 9 makes the dependency query
// fail. The text ends inside the vnsched mapping, so a test can append further keys indented by
// two spaces.
const char *fixture = R"(cluster: mini
master: hosta
conf: {VN_AUTH: setuid}
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true}
vnsched:
  jobs:
    - id: 7
      user: root
      status: 4
      messages: [{time: 1700000000, text: first}, {time: 1700000060, text: second}]
      dependencies:
        - {condition: done(5), job: "5", status: 64, satisfied: 1}
        - {condition: ended(6), job: "6", status: 4, satisfied: 0}
    - {id: 8, user: root, status: 1}
    - {id: 9, user: root, status: 1, noDependencies: 133}
  jobgroups:
    - {path: /proj, name: proj, counts: [3, 1, 0, 2, 0, 0, 0, 0], maxJobs: 10, owner: alice}
)";

TEST(JobMessages, PostedTextIsReadBackAndTheBoundHolds) {
  BatchCluster mc(fixture);
  const std::string longest(1024, 'm');
  ASSERT_EQ(vnPostJobMsg(7, longest.c_str()), 0) << vnserrno;
  EXPECT_NE(mc.only(BATCH_JOB_MSG).find(" job=7.0 msg=mmm"), std::string::npos);
  // 1024 characters pass and 1025 are refused before anything is sent, as the empty record below
  // confirms.
  EXPECT_EQ(vnPostJobMsg(7, (longest + "m").c_str()), -1);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_TRUE(mc.sent(BATCH_JOB_MSG).empty());

  int num = -1;
  vnMsg *msgs = vnReadJobMsg(7, &num);
  ASSERT_NE(msgs, nullptr) << vnserrno;
  // Two messages come from the fixture and one from the accepted post, which is last.
  ASSERT_EQ(num, 3);
  EXPECT_EQ(msgs[0].t, 1700000000);
  EXPECT_STREQ(msgs[1].msg, "second");
  EXPECT_EQ(std::string(msgs[2].msg), longest);
  for (int i = 0; i < num; i++) free(msgs[i].msg);
  free(msgs);

  EXPECT_EQ(vnReadJobMsg(8, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_ERROR);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(vnReadJobMsg(99, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
  EXPECT_EQ(vnPostJobMsg(99, "x"), -1);
  EXPECT_EQ(vnserrno, VNSE_NO_JOB);
}

TEST(JobMessages, ReplyBrokenOffHalfWayGivesNothing) {
  // Two messages announced, the second one's text cut short.
  const std::string body = Bytes{}.w(2).w(5).s("one").w(6).w(40).b;
  std::string hex;
  // Going through unsigned char keeps bytes above 0x7f from being sign-extended, which would print
  // more than two digits.
  for (unsigned char c : body) {
    char two[3];
    snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  BatchCluster mc(std::string(fixture) + "  answers: [{code: 41, body: " + hex + "}]\n");
  int num = -1;
  EXPECT_EQ(vnReadJobMsg(7, &num), nullptr);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(vnserrno, VNSE_XDR);
}

TEST(JobDependencies, ListEmptyListAndRefusal) {
  BatchCluster mc(fixture);
  int num = -1;
  job_dep *deps = vnJobDep(7, &num);
  ASSERT_NE(deps, nullptr) << vnserrno;
  ASSERT_EQ(num, 2);
  EXPECT_STREQ(deps[0].dependency, "done(5)");
  EXPECT_STREQ(deps[1].jobid, "6");
  EXPECT_EQ(deps[0].jstatus, 64);
  EXPECT_EQ(deps[0].depstatus, 1);
  freeJobDep(num, deps);
  // The dependency query carries no authentication block.
  EXPECT_EQ(mc.only(BATCH_JOBDEP_INFO).find(" user="), std::string::npos);

  // Job 8 has an empty list and no error, while job 9 is refused with a code of its own. Both
  // return null, so callers must look at vnserrno.
  EXPECT_EQ(vnJobDep(8, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_ERROR);
  EXPECT_EQ(vnJobDep(9, &num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_NO_DEPENDENCY);
  EXPECT_EQ(num, 0);
}

TEST(JobGroups, CreateChangeListAndDelete) {
  BatchCluster mc(fixture);
  char fresh[] = "/proj/new", proj[] = "/proj", none[] = "/none";
  job_group g{fresh, 4};
  ASSERT_EQ(vnAddJgrp(&g), 0) << vnserrno;
  EXPECT_NE(mc.only(BATCH_ADD_JGROUP).find(" jgroup=/proj/new max_jobs=4"), std::string::npos);
  EXPECT_EQ(vnAddJgrp(&g), -1);
  EXPECT_EQ(vnserrno, VNSE_JGRP_EXIST);
  g.max_jobs = 8;
  EXPECT_EQ(vnModJgrp(&g), 0);

  int num = 0;
  jobGroupInfo *groups = vnGetJgrp(&num);
  ASSERT_NE(groups, nullptr) << vnserrno;
  ASSERT_EQ(num, 2);
  EXPECT_STREQ(groups[0].owner, "alice");
  EXPECT_EQ(groups[0].counts[JGRP_COUNT_NRUN], 2);
  // The request carried only the path, so the name "new" is its last component.
  EXPECT_STREQ(groups[1].name, "new");
  EXPECT_EQ(groups[1].max_jobs, 8);
  for (int k = 0; k < num; k++) {
    free(groups[k].name);
    free(groups[k].path);
    free(groups[k].owner);
  }
  free(groups);
  // Unlike the group changes, the list request has no body and so no authentication block.
  EXPECT_NE(mc.only(BATCH_GET_JGROUP).find(" len=0 "), std::string::npos);

  job_group busy{proj, 0}, missing{none, 0};
  EXPECT_EQ(vnDelJgrp(&busy), -1);
  EXPECT_EQ(vnserrno, VNSE_JGRP_HAS_JOBS);
  EXPECT_EQ(vnDelJgrp(&missing), -1);
  EXPECT_EQ(vnserrno, VNSE_JGRP_BAD);
  EXPECT_EQ(vnDelJgrp(&g), 0);

  // With the older version the owner "alice" no longer arrives, and the list must still decode,
  // with an empty owner.
  mc.command("version 10252");
  groups = vnGetJgrp(&num);
  ASSERT_NE(groups, nullptr) << vnserrno;
  ASSERT_EQ(num, 1);
  EXPECT_STREQ(groups[0].owner, "");
  free(groups[0].name);
  free(groups[0].path);
  free(groups[0].owner);
  free(groups);
}

TEST(JobGroups, DeadSchedulerFailsWithTheSendingCodes) {
  BatchCluster mc(fixture);
  mc.command("fault hosta 94 close tcp x*");
  int num = -1;
  EXPECT_EQ(vnGetJgrp(&num), nullptr);
  EXPECT_EQ(vnserrno, VNSE_PROTOCOL);
  // The first fault is cleared so that the second part meets only its own. A lost connection gives
  // VNSE_PROTOCOL from the list call but VNSE_LIB_INTERNAL from a change.
  mc.command("clear");
  mc.command("fault hosta 92 close tcp x*");
  char name[] = "/x";
  job_group g{name, 1};
  EXPECT_EQ(vnAddJgrp(&g), -1);
  EXPECT_EQ(vnserrno, VNSE_LIB_INTERNAL);
}

} // namespace
