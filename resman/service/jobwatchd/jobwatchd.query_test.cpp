// The job query service: selection, visibility, filters, array counts and the sort on a
// table built from events; the reply stream read by the library's own client; the
// authentication of the requester.
#include "jobwatchd_querytest.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

using namespace jwtest;

// ---- selection on the table, without the wire ----

std::vector<VN_LONG_INT> ids(const jwResult_ &r) {
  std::vector<VN_LONG_INT> out;
  for (const auto &s : r) out.push_back(s.job->jobId);
  return out;
}

jobInfoReq2 request(int options = 0x1, const char *user = "all") {
  jobInfoReq2 r{};
  r.options = options;
  r.userName = S(user);
  r.projectName = S("");
  r.jobName = S("");
  r.queue = S("");
  r.host = S("");
  return r;
}

class Selection : public ::testing::Test {
protected:
  TableReset reset;
  QueryConf conf;
  void SetUp() override { buildQueryTable(); }
};

TEST_F(Selection, UserSeesOnlyOwnJobsAndNotOthersById) {
  jwResult_ r;
  jobInfoReq2 req = request();
  getJobList(&req, "carol", r);
  EXPECT_EQ(ids(r), (std::vector<VN_LONG_INT>{elem(2, 1), elem(2, 2), elem(2, 3)}));
  VN_LONG_INT asked[] = {1, elem(2, 2)};
  req.njobids = 2;
  req.jobIds = asked;
  r.clear();
  getJobList(&req, "carol", r);
  EXPECT_EQ(ids(r), (std::vector<VN_LONG_INT>{elem(2, 2)})) << "alice's job 1 stays hidden";
}

TEST_F(Selection, ManagersByConfiguration) {
  struct Case {
    const char *viewAll;
    std::vector<const char *> admins;
    const char *requester;
    bool seesAll;
  } cases[] = {
      {nullptr, {}, "root", true},         {nullptr, {}, "carol", false},
      {nullptr, {"carol"}, "carol", true}, {"yes", {}, "carol", true},
      {"no", {}, "carol", false},          {nullptr, {"dave"}, "carol", false},
  };
  for (const auto &c : cases) {
    conf.set(c.viewAll, c.admins);
    jwResult_ r;
    jobInfoReq2 req = request();
    getJobList(&req, c.requester, r);
    EXPECT_EQ(r.size() == size_t(total_jobs() - 1), c.seesAll)
        << c.requester << " " << (c.viewAll ? c.viewAll : "-") << " " << r.size();
  }
  // Without a cluster configuration nobody is a manager, root included.
  conf.unload();
  jwResult_ r;
  jobInfoReq2 req = request();
  getJobList(&req, "root", r);
  EXPECT_TRUE(r.empty());
}

TEST_F(Selection, FiltersByNameStatusQueueHostAndProject) {
  conf.set("y", {});
  struct Case {
    int options;
    const char *name, *queue, *host, *project, *user;
    std::vector<VN_LONG_INT> want;
  } cases[] = {
      // A name matches by its beginning (abc[2] too), a trailing "*" changes nothing; job 6
      // has no name, only a command that begins with abc.
      {0x1, "abc", "", "", "", "all", {3, 4, 5, elem(2, 1), elem(2, 2), elem(2, 3)}},
      {0x1, "abc*", "", "", "", "all", {3, 4, 5, elem(2, 1), elem(2, 2), elem(2, 3)}},
      {0x1, "abcd", "", "", "", "all", {4}},
      {0x1, "/", "", "", "", "ALL", {1, 3, 4, 5, 6, elem(2, 1), elem(2, 2), elem(2, 3)}},
      {0x40, "", "", "", "", "all", {1, elem(2, 2)}},
      {0x2, "", "", "", "", "all", {5, elem(2, 3)}},
      {0x4, "", "", "", "", "all", {3, 4, 6, elem(2, 1)}},
      {0x10, "", "", "", "", "all", {1, 3, 4, 6, elem(2, 1), elem(2, 2)}},
      {0x1, "", "short", "", "", "all", {4}},
      {0x1, "", "", "hostC", "", "all", {elem(2, 2)}},
      {0x1, "", "", "", "other", "all", {6}},
      {0x1, "", "", "", "", "alice", {1, 3, 4, 5, 6}},
  };
  for (const auto &c : cases) {
    jobInfoReq2 req = request(c.options, c.user);
    std::string name = c.name;
    req.jobName = name.data();
    processJobName(req.jobName);
    req.queue = S(c.queue);
    req.host = S(c.host);
    req.projectName = S(c.project);
    jwResult_ r;
    getJobList(&req, "alice", r);
    std::vector<VN_LONG_INT> got = ids(r);
    std::sort(got.begin(), got.end());
    std::vector<VN_LONG_INT> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.options << " name=" << c.name << " queue=" << c.queue
                         << " host=" << c.host << " project=" << c.project;
  }
}

TEST_F(Selection, HeadsGiveElementsAndSummariesCountPerRequest) {
  conf.set("y", {});
  jobInfoReq2 req = request();
  VN_LONG_INT head[] = {2, 2};
  req.njobids = 2;
  req.jobIds = head;
  jwResult_ r;
  getJobList(&req, "alice", r);
  EXPECT_EQ(ids(r), (std::vector<VN_LONG_INT>{elem(2, 1), elem(2, 2), elem(2, 3)}))
      << "the head passes its elements, once however often it is named";

  req = request(JW_OPT_SUMMARY | 0x40);
  int before[NUM_JGRP_COUNTERS];
  memcpy(before, getJobInfoEnt(2)->counter, sizeof before);
  for (int round = 0; round < 2; round++) {
    r.clear();
    getJobList(&req, "alice", r);
    ASSERT_EQ(ids(r), (std::vector<VN_LONG_INT>{2})) << "only heads, no status filter";
    ASSERT_TRUE(r[0].counted);
    const int *n = r[0].counter;
    EXPECT_EQ(n[JGRP_COUNT_NJOBS], 3);
    EXPECT_EQ(n[JGRP_COUNT_PEND], 1);
    EXPECT_EQ(n[JGRP_COUNT_NRUN], 1);
    EXPECT_EQ(n[JGRP_COUNT_NEXIT], 1);
    EXPECT_EQ(n[JGRP_COUNT_NDONE], 0);
  }
  EXPECT_EQ(memcmp(before, getJobInfoEnt(2)->counter, sizeof before), 0)
      << "the table's record is shared by concurrent queries and never written";
}

TEST(Sort, RunningFirstThenHeldThenPendingThenTheRestByNumber) {
  jobInfoEnt j[6]{};
  const std::pair<VN_LONG_INT, int> shape[] = {{9, 0x40},  {8, 0x1}, {7, 0x10},
                                               {6, 0x400}, {5, 0x4}, {-1, 0x8}};
  jwResult_ r;
  for (int i = 0; i < 6; i++) {
    j[i].jobId = shape[i].first;
    j[i].status = shape[i].second;
    r.push_back({&j[i], {}, false});
  }
  std::stable_sort(r.begin(), r.end(), sortjob);
  EXPECT_EQ(ids(r), (std::vector<VN_LONG_INT>{-1, 5, 7, 6, 8, 9}));
}

TEST(Buflen, FollowsTheRecordsSizes) {
  jobInfoEnt empty{};
  // Fixed part, nine absent texts, an empty usage record, the submission's fixed and
  // absent parts, an absent unscheduled text.
  EXPECT_EQ(jobInfoReplyXDRBuflen(&empty), 30592u + 72 + 4 + 4616 + 12);
  jobInfoEnt j{};
  j.user = S("alice"); // 4 + ((5 + 5) & ~3) = 12, 4 more than absent
  j.nIdx = 2;
  j.numExHosts = 3;
  j.msgTime = 1;
  j.msg = S("hello"); // ((5 + 1) & ~3) + 8 = 12
  EXPECT_EQ(jobInfoReplyXDRBuflen(&j), jobInfoReplyXDRBuflen(&empty) + 4 + 16 + 204 + 12);
  pidHostExt hosts[2]{};
  hosts[0].hostname = S("hostA");
  hosts[0].nPids = 2;
  hosts[1].ngpus = 1;
  jRusage u{};
  u.nHosts = 2;
  u.pidHostExt = hosts;
  // (40 + 5 + 128) + (40 + 12) = 225, plus 1 with the low bits cleared, plus 4.
  EXPECT_EQ(jobPidsBuflen(&u), 228u);
}

// ---- the reply stream, over a socket pair ----

TEST_F(Selection, ReplyCountsDownInReservedAndSortsSmallResults) {
  conf.set("y", {});
  ReplyRead reply = queryOverPair(request(0x4), "alice");
  ASSERT_EQ(reply.headCode, 0);
  ASSERT_EQ(reply.jobs.size(), 4u);
  EXPECT_EQ(reply.reserved, (std::vector<int>{3, 2, 1, 0}));
  std::vector<VN_LONG_INT> got;
  for (const auto &j : reply.jobs) got.push_back(j.id);
  EXPECT_EQ(got, (std::vector<VN_LONG_INT>{elem(2, 1), 3, 4, 6})) << "job number order";
  EXPECT_TRUE(reply.closed) << "the sending side ends after the last job";
}

TEST(ReplyStream, UndecodableRequestGetsAHeadWith58AndNoJobs) {
  TableReset reset;
  ReplyRead reply = queryOverPair(std::string("\x00\x00\x00\x09xx", 6), "alice");
  EXPECT_EQ(reply.headCode, 58);
  EXPECT_EQ(reply.numjobs, 0);
  EXPECT_TRUE(reply.jobs.empty());
}

TEST(ReplyStream, LargeResultsKeepTableOrderAndReservedWrapsModulo65536) {
  TableReset reset;
  QueryConf conf;
  conf.set("y", {});
  // Descending numbers, so that a sort would show.
  const int n = 70000;
  for (int k = n; k >= 1; k--) {
    jobInfoEnt j{};
    j.jobId = k;
    j.user = S("alice");
    j.status = JOB_STAT_PEND;
    ASSERT_NE(addUpdateNewJob(&j), nullptr);
  }
  ReplyRead reply = queryOverPair(request(0x1), "alice");
  ASSERT_EQ(reply.jobs.size(), size_t(n));
  EXPECT_EQ(reply.jobs.front().id, n);
  EXPECT_EQ(reply.jobs.back().id, 1);
  EXPECT_EQ(reply.reserved.front(), (n - 1) % 65536);
  EXPECT_EQ(reply.reserved[size_t(n - 1 - 65536)], 0) << "65536 still to come";
  EXPECT_EQ(reply.reserved[size_t(n - 65536)], 65535);
  EXPECT_EQ(reply.reserved.back(), 0);
}

TEST(ReplyStream, RecordsLongerThanTheirSizeAreSentWhole) {
  TableReset reset;
  QueryConf conf;
  conf.set("y", {});
  jobInfoEnt j{};
  j.jobId = 1;
  j.user = S("alice");
  j.status = JOB_STAT_RUN;
  // A text the size rule does not count, far past its slack.
  std::string big(200000, 'r');
  j.combined_resreq = big.data();
  ASSERT_NE(addUpdateNewJob(&j), nullptr);
  ReplyRead reply = queryOverPair(request(0x1), "alice");
  ASSERT_EQ(reply.jobs.size(), 1u);
  EXPECT_EQ(reply.jobs[0].combined.size(), big.size());
}

// ---- the library's own client against the service, through the authentication step ----

class LibraryClient : public ::testing::Test {
protected:
  TableReset reset;
  QueryConf conf;
};

TEST_F(LibraryClient, ReplyDecodedByTheLibraryMatchesTheTable) {
  QueryCluster qc;
  replayQueryEvents(qc.eventRoot());
  conf.set("y", {});
  QueryServer server(qc, 1);
  jobInfos *head = vnJobInfos(0, nullptr, nullptr, "all", nullptr, nullptr, nullptr, 0x1);
  ASSERT_NE(head, nullptr) << vnserrno;
  std::vector<std::string> got;
  int more = -1;
  for (int k = 0; k < head->numjobs; k++) {
    jobInfoEnt *j = vnNextJob(&more);
    ASSERT_NE(j, nullptr) << k << " " << vnserrno;
    got.push_back(describeJob(j));
    EXPECT_EQ(more, head->numjobs - k - 1);
  }
  std::vector<std::string> want;
  for (const jobData *n = joblist->forw; n != joblist; n = n->forw)
    if (!jobArrayList_(n->job)) want.push_back(describeJob(n->job));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(server.finish(), 0);
}

TEST_F(LibraryClient, ProvedUserSeesOwnJobsAdministratorAllForgedBlockNothing) {
  QueryCluster qc;
  // The plain user: this test's own, or one made for it when the test runs as root (who
  // is a manager).
  std::unique_ptr<vorntest::ScopedUser> made;
  std::string owner = QueryCluster::me();
  int ownerUid = int(getuid());
  if (getuid() == 0) {
    made = std::make_unique<vorntest::ScopedUser>();
    if (!made->ok()) GTEST_SKIP() << "no test user could be made";
    owner = made->name();
    ownerUid = int(made->uid());
  }
  replayQueryEvents(qc.eventRoot(), owner);
  // The user's own block, the same user as an administrator, and two forgeries: root's
  // name over the user's own id and token, and root's id with the user's token.
  struct Case {
    const char *what;
    std::vector<const char *> admins;
    std::string user;
    int uid;
    bool refused;
    size_t jobs;
  } cases[] = {
      {"user", {}, owner, ownerUid, false, 5u},
      {"administrator", {owner.c_str()}, owner, ownerUid, false, 8u},
      {"forged name", {}, "root", ownerUid, true, 0},
      {"forged id", {}, "root", 0, true, 0},
  };
  for (const auto &c : cases) {
    conf.set(nullptr, c.admins);
    QueryServer server(qc, 1);
    // Every job asked for, with the record claiming to come from root: the block decides.
    RawAnswer a = rawQuery(qc, c.user, c.uid, ownerUid, "root", 0x1);
    EXPECT_EQ(a.refused, c.refused) << c.what << " code " << a.code;
    if (c.refused) {
      EXPECT_EQ(a.code, VNSE_PERMISSION) << c.what;
    }
    EXPECT_EQ(a.jobs, c.jobs) << c.what;
    EXPECT_EQ(server.finish(), 0) << c.what;
  }
}

} // namespace
