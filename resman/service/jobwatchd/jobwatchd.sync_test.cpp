// Synchronisation with the scheduler: a table built from events compared with the
// minicluster's scheduler as it adds and drops jobs, a reply cut short, the snapshot mode
// without a snapshot, and an unreachable load information service.
#include "jobwatchd_querytest.h"
#include "libs.batchtest.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace jwtest;

// The scheduler's list: job 1 (now in queue night), 3, the running element 2[2] and the
// pending 2[1], and job 7 that the events never told of. Jobs 4 and 6 (pending in the
// table) and 2[3] and 5 (finished) are not listed.
std::string schedJobs(const std::string &owner) {
  const std::string u = "user: " + owner + ", ";
  return "    - {id: 1, " + u + "status: 4, queue: night, name: plain, command: sleep, " +
         "submitTime: 1700000000, startTime: 1700000010, hosts: [hostb]}\n" + "    - {id: 3, " + u +
         "status: 1, queue: normal, name: abc, command: sleep, " + "submitTime: 1700000002}\n" +
         "    - {id: 2, index: 1, user: carol, status: 1, queue: normal, name: \"abc[1]\", " +
         "command: sleep, submitTime: 1700000001}\n" +
         "    - {id: 2, index: 2, user: carol, status: 4, queue: normal, name: \"abc[2]\", " +
         "command: sleep, submitTime: 1700000001, hosts: [hostc]}\n" + "    - {id: 7, " + u +
         "status: 4, queue: normal, name: late, command: sleep, " +
         "submitTime: 1700000050, hosts: [hosta]}\n";
}

class SyncTest : public ::testing::Test {
protected:
  TableReset reset;
  QueryCluster qc{schedJobs("alice")};
  const time_t now = QT0 + 100;
  void SetUp() override {
    replayQueryEvents(qc.eventRoot());
    missed_times = 0;
    syncRetryPauseMs_ = 0;
    qc.cluster().requests();
  }
  void TearDown() override { syncRetryPauseMs_ = 500; }
  int status(VN_LONG_INT id) {
    const jobInfoEnt *j = getJobInfoEnt(id);
    return j ? j->status : -1;
  }
};

TEST_F(SyncTest, AddsMissingMarksVanishedAndRefreshesKnownJobs) {
  const int before = total_jobs();
  ASSERT_EQ(syncJobInfo(now), JW_SYNC_OK);
  EXPECT_EQ(lastSyncStats_.reported, 5);
  EXPECT_TRUE(lastSyncStats_.marked);
  ASSERT_NE(getJobInfoEnt(7), nullptr);
  EXPECT_EQ(total_jobs(), before + 1);
  EXPECT_EQ(lastSyncStats_.added, 1);
  EXPECT_EQ(missed_times, 1);
  // Unfinished jobs the scheduler no longer lists end now; finished ones stay as they were.
  for (VN_LONG_INT id : {VN_LONG_INT(4), VN_LONG_INT(6)}) {
    EXPECT_EQ(status(id), JOB_STAT_DONE) << id;
    EXPECT_EQ(getJobInfoEnt(id)->endTime, now) << id;
  }
  EXPECT_EQ(getJobInfoEnt(5)->endTime, QT0 + 13);
  EXPECT_EQ(status(elem(2, 3)), JOB_STAT_EXIT);
  EXPECT_EQ(status(elem(2, 2)), JOB_STAT_RUN);
  EXPECT_EQ(status(elem(2, 1)), JOB_STAT_PEND);
  EXPECT_STREQ(getJobInfoEnt(1)->submit.queue, "night") << "refreshed from the scheduler";
  ASSERT_NE(jobArrayList_(getJobInfoEnt(2)), nullptr) << "a head keeps its elements";
  // The host list of the reply is kept for the query replies.
  char **hosts = nullptr;
  const int n = jobwatchdSyncHosts_(&hosts);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(hosts[0], "hostb");

  // A second pass in a row that finds a job missing reaches the default threshold of two:
  // the stream is read again and the count starts afresh.
  qc.cluster().command("addjob VNSCHED {id: 8, user: alice, status: 1, queue: normal, "
                       "command: sleep, submitTime: 1700000060}");
  ASSERT_EQ(syncJobInfo(now + 30), JW_SYNC_OK);
  EXPECT_EQ(lastSyncStats_.added, 1);
  EXPECT_NE(getJobInfoEnt(8), nullptr);
  EXPECT_EQ(missed_times, 0);

  // A job the scheduler dropped ends; a pass without news keeps the count at zero.
  qc.cluster().command("dropjob VNSCHED 1");
  ASSERT_EQ(syncJobInfo(now + 60), JW_SYNC_OK);
  EXPECT_EQ(status(1), JOB_STAT_DONE);
  EXPECT_EQ(getJobInfoEnt(1)->endTime, now + 60);
  EXPECT_EQ(lastSyncStats_.added, 0);
  EXPECT_EQ(missed_times, 0);
  EXPECT_EQ(status(7), JOB_STAT_RUN);
}

TEST_F(SyncTest, ReplyCutShortMarksNothing) {
  qc.cluster().command("fault hosta 2 cutstream 2 tcp");
  ASSERT_EQ(syncJobInfo(now), JW_SYNC_OK);
  EXPECT_EQ(lastSyncStats_.reported, 5);
  EXPECT_EQ(lastSyncStats_.read, 2);
  EXPECT_FALSE(lastSyncStats_.marked);
  EXPECT_EQ(lastSyncStats_.corrected, 0);
  for (VN_LONG_INT id : {VN_LONG_INT(4), VN_LONG_INT(6), elem(2, 1), elem(2, 2)})
    EXPECT_NE(status(id) & JOB_STAT_FINISHED, JOB_STAT_DONE) << id << " was marked done";
  EXPECT_EQ(status(4), JOB_STAT_PEND);
  // The next whole reply marks as usual.
  ASSERT_EQ(syncJobInfo(now + 30), JW_SYNC_OK);
  EXPECT_TRUE(lastSyncStats_.marked);
  EXPECT_EQ(status(4), JOB_STAT_DONE);
}

TEST_F(SyncTest, SnapshotModeWithoutASnapshotDoesNothing) {
  std::ofstream(qc.cluster().confDir() + "/jobwatchd.yaml") << "use_estream: y\n";
  ASSERT_NE(jobwatchd_readconf(0), nullptr);
  ASSERT_NE(jobwatchdSettings_()->use_estream, nullptr);
  batchtest::SnapshotDir empty;
  const int before = total_jobs();
  ASSERT_EQ(syncJobInfo(now), JW_SYNC_OK);
  EXPECT_EQ(total_jobs(), before);
  EXPECT_EQ(status(4), JOB_STAT_PEND);
  EXPECT_TRUE(qc.cluster().requestsWith("VNSCHED").empty()) << "the scheduler is not asked";
  std::ofstream(qc.cluster().confDir() + "/jobwatchd.yaml") << "";
  jobwatchd_readconf(0);
}

TEST_F(SyncTest, UnreachableLoadInformationServiceEndsTheService) {
  qc.cluster().command("refuse hosta");
  EXPECT_EQ(syncJobInfo(now), JW_EXIT_NO_VNLS);
  EXPECT_EQ(status(4), JOB_STAT_PEND);
}

} // namespace
