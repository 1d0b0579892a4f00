// Tests of how the replay keeps its records: a submission's texts in one block of the
// record's own, later texts in the room behind them or on the heap, releases that free each
// exactly once (the sanitizer build checks), the events' look-up of recent jobs, and the
// modification id texts read as the scan reads them.
#include "jobwatchd_testlib.h"
#include "libs.xdr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace jwtest;

constexpr time_t T0 = 1700000000;

// Every text field that a submission fills.
std::vector<char *> submissionTexts(const jobInfoEnt *j) {
  const submit &s = j->submit;
  return {s.jobName,     s.hostSpec,    s.resReq,     s.inFile,      s.outFile,
          s.errFile,     s.dependCond,  s.preExecCmd, s.postExecCmd, s.mailUser,
          s.projectName, s.loginShell,  s.userGroup,  s.job_group,   s.job_description,
          s.app,         s.elNotifyCmd, s.rerunExit,  j->subHomeDir, s.queue,
          s.cwd,         s.chkpntDir,   s.command,    j->fromHost,   j->cwd,
          j->user,       j->userGroup,  j->job_group, j->jName};
}

TEST(ReplayRecords, ASubmissionKeepsItsTextsInOneBlockOfItsOwn) {
  TableReset reset;
  resItem res[3]{};
  vnInfo info{};
  info.nRes = 3;
  info.resTable = res;
  info.numIndx = 3;
  jobwatchdLsInfo_ = &info;
  auto rec = newJobRec(7, "build", T0);
  char h1[] = "hostC", h2[] = "hostD";
  char *asked[] = {h1, h2};
  rec->eventLog.jobNewLog.numAskedHosts = 2;
  rec->eventLog.jobNewLog.askedHosts = asked;
  ASSERT_EQ(apply(rec), 0);
  jobwatchdLsInfo_ = nullptr;
  const jobInfoEnt *j = getJobInfoEnt(id(7));
  ASSERT_NE(j, nullptr);
  ASSERT_NE(j->arena, nullptr);
  EXPECT_EQ(j->arena->next, nullptr) << "one block";
  std::set<const char *> seen;
  for (const char *t : submissionTexts(j)) {
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(xdrArenaHolds_(j->arena, t)) << t;
    EXPECT_TRUE(seen.insert(t).second) << "each field has a copy of its own: " << t;
  }
  EXPECT_STREQ(j->cwd, "/home/alice");
  EXPECT_STREQ(j->submit.cwd, "/home/alice");
  EXPECT_STREQ(j->submit.inFile, "");
  EXPECT_TRUE(xdrArenaHolds_(j->arena, j->reasonTb));
  EXPECT_TRUE(xdrArenaHolds_(j->arena, j->loadSched));
  EXPECT_TRUE(xdrArenaHolds_(j->arena, j->loadStop));
  ASSERT_EQ(j->nIdx, 3);
  EXPECT_EQ(j->loadStop[2], 2147483648.0f);
  // The record's release frees a host list text by text: it must be the heap's.
  ASSERT_EQ(j->submit.numAskedHosts, 2);
  EXPECT_STREQ(j->submit.askedHosts[1], "hostD");
  EXPECT_FALSE(xdrArenaHolds_(j->arena, j->submit.askedHosts));
  EXPECT_FALSE(xdrArenaHolds_(j->arena, j->submit.askedHosts[0]));
}

TEST(ReplayRecords, LaterTextsTakeTheRoomBehindThemThenTheHeap) {
  TableReset reset;
  ASSERT_EQ(apply(newJobRec(8, "j", T0)), 0);
  jobInfoEnt *j = getJobInfoEnt(id(8));
  ASSERT_NE(j, nullptr);
  apply(startRec(8, 0, T0 + 1, "h1"));
  ASSERT_EQ(j->numExHosts, 2);
  EXPECT_STREQ(j->exHosts[0], "h1");
  EXPECT_TRUE(xdrArenaHolds_(j->arena, j->exHosts)) << "a short host list fits the room";
  EXPECT_TRUE(xdrArenaHolds_(j->arena, j->exHosts[1]));
  const std::string longPath = "/scratch/" + std::string(300, 'p');
  auto exec = executeRec(8, 0, T0 + 2);
  exec->eventLog.jobExecuteLog.execCwd = S(longPath.c_str());
  apply(exec);
  EXPECT_EQ(j->execCwd, longPath);
  EXPECT_FALSE(xdrArenaHolds_(j->arena, j->execCwd)) << "too long for the room";
  // Texts replaced again and again, from the room while it lasts and then the heap; each
  // old one is freed once or left to the block (the sanitizer build sees a wrong free).
  for (int i = 0; i < 40; i++) {
    const std::string queue = "queue" + std::to_string(i);
    apply(switchRec(8, 0, queue.c_str(), T0 + 3 + i));
    EXPECT_STREQ(j->submit.queue, queue.c_str());
    apply(msgRec(8, 0, queue.c_str(), T0 + 3 + i));
    EXPECT_STREQ(j->msg, queue.c_str());
  }
  apply(startRec(8, 0, T0 + 50, "h2"));
  EXPECT_STREQ(j->exHosts[1], "h2");
  apply(requeueRec(8, 0, T0 + 51));
  EXPECT_EQ(j->numExHosts, 0);
  EXPECT_EQ(j->exHosts, nullptr);
  EXPECT_STREQ(j->user, "bob");
  EXPECT_STREQ(j->submit.jobName, "j") << "the block's own texts are untouched";
  apply(statusRec(8, 0, JOB_STAT_DONE, T0 + 52, T0 + 52));
  cleanFinishedJobs(T0 + 10 * JW_DEFAULT_KEEP_FINISHJOB);
  EXPECT_EQ(getJobInfoEnt(id(8)), nullptr);
}

TEST(ReplayRecords, ARecordFromTheSchedulerReplacesAnEventRecordInItsPlace) {
  TableReset reset;
  ASSERT_EQ(apply(newJobRec(9, "from-events", T0)), 0);
  jobInfoEnt *held = getJobInfoEnt(id(9));
  apply(executeRec(9, 0, T0 + 1));
  jobInfoEnt snap{};
  snap.jobId = id(9);
  snap.user = S("carol");
  snap.jName = S("from-scheduler");
  snap.submit.queue = S("night");
  EXPECT_EQ(addUpdateNewJob(&snap), held);
  EXPECT_EQ(held->arena, nullptr) << "the copy's fields are allocations of their own";
  EXPECT_STREQ(held->user, "carol");
  EXPECT_STREQ(held->jName, "from-scheduler");
  EXPECT_STREQ(held->submit.queue, "night");
  EXPECT_STREQ(held->execCwd, "");
  // Later events on the copied record replace heap texts.
  apply(switchRec(9, 0, "short", T0 + 2));
  EXPECT_STREQ(held->submit.queue, "short");
  // And a copy of an event record owns every text.
  ASSERT_EQ(apply(newJobRec(10, "second", T0)), 0);
  jobInfoEnt *second = getJobInfoEnt(id(10));
  jobInfoEnt copy{};
  ASSERT_EQ(copyJobInfo(&copy, second), 0);
  EXPECT_EQ(copy.arena, nullptr);
  EXPECT_FALSE(xdrArenaHolds_(second->arena, copy.submit.command));
  EXPECT_STREQ(copy.submit.command, "sleep 60");
  freeJobInfoEnt(&copy);
}

TEST(ReplayRecords, EventsFindJobsThatShareACacheSlotAndMissJobsThatLeft) {
  TableReset reset;
  // Ids 4096 apart fall on the same entry, and so does element 1 of job 4.
  for (int job : {5, 5 + 4096, 5 + 2 * 4096}) ASSERT_EQ(apply(newJobRec(job, "j", T0)), 0);
  ASSERT_EQ(apply(newJobRec(4, "a[1-2]", T0)), 0);
  for (int round = 0; round < 2; round++)
    for (int job : {5, 5 + 4096, 5 + 2 * 4096}) {
      apply(switchRec(job, 0, ("q" + std::to_string(job)).c_str(), T0 + 1));
      EXPECT_STREQ(getJobInfoEnt(id(job))->submit.queue, ("q" + std::to_string(job)).c_str());
    }
  apply(startRec(4, 1, T0 + 1));
  apply(startRec(5, 0, T0 + 1));
  EXPECT_EQ(getJobInfoEnt(id(4, 1))->status, JOB_STAT_RUN);
  EXPECT_EQ(getJobInfoEnt(id(4, 2))->status, JOB_STAT_PEND);
  EXPECT_EQ(getJobInfoEnt(id(4))->status, JOB_STAT_PEND);
  EXPECT_EQ(getJobInfoEnt(id(5))->status, JOB_STAT_RUN);
  EXPECT_EQ(getJobInfoEnt(id(5 + 4096))->status, JOB_STAT_PEND);
  // A job that left is not found through a stale entry (the sanitizer build sees a use).
  apply(statusRec(5, 0, JOB_STAT_DONE, T0 + 2, T0 + 2));
  cleanFinishedJobs(T0 + 10 * JW_DEFAULT_KEEP_FINISHJOB);
  EXPECT_EQ(getJobInfoEnt(id(5)), nullptr);
  EXPECT_EQ(eventJob_(id(5)), nullptr);
  apply(startRec(5, 0, T0 + 3));
  EXPECT_EQ(getJobInfoEnt(id(5)), nullptr);
  EXPECT_EQ(eventJob_(id(5 + 4096)), getJobInfoEnt(id(5 + 4096)));
  // Nor after the table is emptied and a new record takes the old one's slot.
  apply(switchRec(5 + 4096, 0, "x", T0 + 4));
  destroyJobTable_();
  EXPECT_EQ(eventJob_(id(5 + 4096)), nullptr);
  ASSERT_EQ(apply(newJobRec(5 + 2 * 4096, "k", T0)), 0);
  EXPECT_EQ(eventJob_(id(5 + 4096)), nullptr);
  EXPECT_STREQ(eventJob_(id(5 + 2 * 4096))->jName, "k");
}

TEST(ReplayRecords, ModificationIdTextsReadAsTheScanReadsThem) {
  // What "%d[%d]" (with a "[") or "%d" (without) makes of each text: the fast path and the
  // scan must agree on every form.
  auto scanned = [](const char *text) -> VN_LONG_INT {
    int jobNum = 0, index = 0;
    if (strchr(text, '[')) {
      if (sscanf(text, "%d[%d]", &jobNum, &index) != 2) return 0;
    } else if (sscanf(text, "%d", &jobNum) != 1) {
      return 0;
    }
    return id(jobNum, index);
  };
  for (const char *text : {"1",          "123",           "123[4]",
                           "123[4",      "123[4]x",       "00123",
                           "123456789",  "1234567890",    "12x",
                           "12x[3]",     "12[x]",         "12[ 3]",
                           "12[-3]",     " 12",           "+12",
                           "-12",        "12[]",          "[3]",
                           "",           "12 [3]",        "999999999[999999999]",
                           "9999999999", "9999999999[1]", "1[9999999999]",
                           "12[3][4]",   "7[0012]"}) {
    EXPECT_EQ(jobModJobId_(text), scanned(text)) << '"' << text << '"';
  }
}

} // namespace
