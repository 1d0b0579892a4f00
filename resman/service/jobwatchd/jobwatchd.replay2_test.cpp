// Tests of an accepted start's process ids kept in the room of the record's block: found as
// before, replaced, and let go with the block whichever way the record leaves or is refilled
// (the sanitizer build sees a wrong or a missing free).
#include "jobwatchd_querytest.h"
#include "jobwatchd_testlib.h"
#include "libs.xdr.h"
#include "minicluster.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace jwtest;

constexpr time_t T0 = 1700000000;

void expectPids(const jobInfoEnt *j, int pid, int pgid) {
  const jRusage &ru = j->runRusage;
  ASSERT_EQ(ru.npids, 1);
  ASSERT_EQ(ru.npgids, 1);
  EXPECT_EQ(ru.pidInfo[0].pid, pid);
  EXPECT_EQ(ru.pidInfo[0].ppid, 0);
  EXPECT_EQ(ru.pidInfo[0].pgid, pgid);
  EXPECT_EQ(ru.pidInfo[0].jobid, 0);
  EXPECT_EQ(ru.pgid[0], pgid);
}

TEST(ReplayPids, AnAcceptedStartKeepsItsIdsInTheRoomThenOnTheHeap) {
  struct Case {
    const char *name;
    bool fillRoom; // one-letter messages take the room first, until one is on the heap
    bool inRoom;
  };
  for (const Case &c : {Case{"room left", false, true}, Case{"room taken", true, false}}) {
    SCOPED_TRACE(c.name);
    TableReset reset;
    ASSERT_EQ(applyEvent_(newJobRec(3, "j", T0).get()), 0);
    jobInfoEnt *j = getJobInfoEnt(id(3));
    ASSERT_NE(j, nullptr);
    for (int i = 0; c.fillRoom && i < 1000 && (!j->msg || xdrArenaHolds_(j->arena, j->msg)); i++)
      applyEvent_(msgRec(3, 0, "m", T0 + 1).get());
    if (c.fillRoom) {
      ASSERT_FALSE(xdrArenaHolds_(j->arena, j->msg));
    }
    auto accept = acceptRec(3, 0, T0 + 2);
    applyEvent_(accept.get());
    expectPids(j, 6161, 6160);
    EXPECT_EQ(xdrArenaHolds_(j->arena, j->runRusage.pidInfo), c.inRoom);
    EXPECT_EQ(xdrArenaHolds_(j->arena, j->runRusage.pgid), c.inRoom);
    EXPECT_EQ(j->jRusageUpdateTime, T0 + 2);
    // Accepted again (a requeued job's new start): the old ids are dropped, the new kept.
    accept->eventLog.jobStartAcceptLog.jobPid = 7171;
    accept->eventLog.jobStartAcceptLog.jobPGid = 7170;
    for (int i = 0; i < 6; i++) applyEvent_(accept.get());
    expectPids(j, 7171, 7170);
    // A query's copy owns its ids.
    jobInfoEnt copy{};
    ASSERT_EQ(copyJobInfo(&copy, j), 0);
    expectPids(&copy, 7171, 7170);
    EXPECT_FALSE(xdrArenaHolds_(j->arena, copy.runRusage.pidInfo));
    freeJobInfoEnt(&copy);
    // The job leaves with its block.
    applyEvent_(statusRec(3, 0, JOB_STAT_DONE, T0 + 3, T0 + 3).get());
    cleanFinishedJobs(T0 + 10 * JW_DEFAULT_KEEP_FINISHJOB);
    EXPECT_EQ(getJobInfoEnt(id(3)), nullptr);
  }
}

TEST(ReplayPids, ARecordRefilledOverIdsInTheRoomReleasesThemWithTheBlock) {
  TableReset reset;
  ASSERT_EQ(applyEvent_(newJobRec(4, "j", T0).get()), 0);
  jobInfoEnt *held = getJobInfoEnt(id(4));
  applyEvent_(acceptRec(4, 0, T0 + 1).get());
  ASSERT_TRUE(xdrArenaHolds_(held->arena, held->runRusage.pidInfo));
  // The scheduler's record of the job, with ids of its own, takes the record's place.
  jobInfoEnt snap{};
  snap.jobId = id(4);
  snap.user = S("carol");
  pidInfo pids[2] = {{11, 1, 10, 0}, {12, 11, 10, 0}};
  int pgids[1] = {10};
  snap.runRusage.npids = 2;
  snap.runRusage.pidInfo = pids;
  snap.runRusage.npgids = 1;
  snap.runRusage.pgid = pgids;
  EXPECT_EQ(addUpdateNewJob(&snap), held);
  EXPECT_EQ(held->arena, nullptr);
  ASSERT_EQ(held->runRusage.npids, 2);
  EXPECT_EQ(held->runRusage.pidInfo[1].pid, 12);
  EXPECT_EQ(held->runRusage.pgid[0], 10);
  // Its heap ids are freed by the release as any copy's.
  applyEvent_(acceptRec(4, 0, T0 + 2).get());
  expectPids(held, 6161, 6160);
  destroyJobTable_();
  EXPECT_EQ(getJobInfoEnt(id(4)), nullptr);
}

// A job the scheduler lists is refreshed from its record over ids that the events put in the
// room: they go with the old block, not freed alone.
TEST(ReplayPids, ASyncRefreshReleasesIdsInTheRoomWithTheBlock) {
  TableReset reset;
  QueryCluster qc{"    - {id: 1, user: alice, status: 4, queue: night, name: plain, "
                  "command: sleep, submitTime: 1700000000, startTime: 1700000010, "
                  "hosts: [hostb]}\n"};
  replayQueryEvents(qc.eventRoot());
  syncRetryPauseMs_ = 0;
  jobInfoEnt *held = getJobInfoEnt(id(1));
  ASSERT_NE(held, nullptr);
  applyEvent_(acceptRec(1, 0, QT0 + 20).get());
  ASSERT_TRUE(xdrArenaHolds_(held->arena, held->runRusage.pidInfo));
  EXPECT_EQ(syncJobInfo(QT0 + 100), JW_SYNC_OK);
  syncRetryPauseMs_ = 500;
  EXPECT_EQ(getJobInfoEnt(id(1)), held);
  EXPECT_EQ(held->arena, nullptr) << "refreshed from the scheduler's record";
  EXPECT_STREQ(held->submit.queue, "night");
}

} // namespace
