// Tests of the job table: storing in place, deep copies, and the finished-job clean-up.
#include "jobwatchd_testlib.h"
#include "libs.xdr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace jwtest;

// Checks the job table by storing small records through addUpdateNewJob and then looking at what
// getJobInfoEnt, total_jobs and the list report. The tests that touch the table declare a
// TableReset before their first store, and build their input with plain or finished. Clean-up gets
// the fixed NOW as its time, so its results do not depend on the clock.
constexpr time_t NOW = 1700000000;
// The retention cases are laid out around this period, so they hold only while cleanFinishedJobs
// works with the same one; a configured keep_finishjob_period of another length would move their
// edges.
constexpr time_t P = JW_DEFAULT_KEEP_FINISHJOB;

// All other fields stay zero, so a stored copy has no array list and no finished bit, and the
// clean-up leaves it alone until a test sets its status and times.
jobInfoEnt plain(VN_LONG_INT jobId, const char *user) {
  jobInfoEnt j{};
  j.jobId = jobId;
  j.user = S(user);
  return j;
}

// Walks from the sentinel round to the sentinel again, which gives the ids in insertion order;
// joblist must already exist.
std::vector<VN_LONG_INT> listed() {
  std::vector<VN_LONG_INT> ids;
  for (jobData *n = joblist->forw; n != joblist; n = n->forw) ids.push_back(n->job->jobId);
  return ids;
}

// The second store of id(2) takes the refill branch of storeJob: the held record's contents are
// freed and filled again at the same address. So heldB stays valid, the node keeps its middle
// place and the count stays at 3.
TEST(JobTable, StoringAKnownIdRefillsTheSameRecordInItsPlace) {
  TableReset reset;
  jobInfoEnt a = plain(id(1), "a"), b = plain(id(2), "b"), c = plain(id(3), "c");
  addUpdateNewJob(&a);
  jobInfoEnt *heldB = addUpdateNewJob(&b);
  addUpdateNewJob(&c);
  jobInfoEnt b2 = plain(id(2), "bee");
  EXPECT_EQ(addUpdateNewJob(&b2), heldB);
  EXPECT_STREQ(heldB->user, "bee");
  EXPECT_NE(heldB->user, b2.user) << "the table keeps a copy of its own";
  EXPECT_EQ(listed(), (std::vector<VN_LONG_INT>{id(1), id(2), id(3)}));
  EXPECT_EQ(total_jobs(), 3);
  EXPECT_EQ(getJobInfoEnt(id(2)), heldB);
  EXPECT_EQ(getJobInfoEnt(id(9)), nullptr);
}

// A record the library decoded (its texts in the decode's arena) stored in the table: the
// table's copy is an allocation of its own, which outlives the decoded record's release and
// is freed field by field (a double or arena free shows under the sanitizer build).
TEST(JobTable, ADecodedRecordIsCopiedOutOfItsArena) {
  // The source is put together from locals and is only encoded, never passed to freeJobInfoEnt,
  // which would try to release stack memory.
  jobInfoEnt src{};
  src.jobId = id(8);
  src.user = S("carol");
  src.submit.queue = S("normal");
  char h1[] = "h1";
  char *hosts[] = {h1};
  src.numExHosts = 1;
  src.exHosts = hosts;
  taskInfo task{};
  task.command = S("task");
  taskInfo *taskPtr = &task;
  src.numTaskInfo = 1;
  src.taskInfos = &taskPtr;
  XDR x;
  std::vector<char> buf(1 << 16);
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr{};
  hdr.version = VORN_XDR_VERSION;
  ASSERT_TRUE(xdr_jobInfoEnt(&x, &src, &hdr));
  xdr_destroy(&x);
  jobInfoEnt decoded{};
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_jobInfoEnt(&x, &decoded, &hdr));
  xdr_destroy(&x);
  ASSERT_NE(decoded.arena, nullptr);

  TableReset reset;
  jobInfoEnt *held = addUpdateNewJob(&decoded);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->arena, nullptr);
  EXPECT_FALSE(xdrArenaHolds_(decoded.arena, held->user));
  // Releasing the decoded record before the reads below is the point: a text still shared with its
  // arena would now be read after its release.
  freeJobInfoEnt(&decoded);
  EXPECT_STREQ(held->user, "carol");
  EXPECT_STREQ(held->submit.queue, "normal");
  ASSERT_EQ(held->numExHosts, 1);
  EXPECT_STREQ(held->exHosts[0], "h1");
  ASSERT_EQ(held->numTaskInfo, 1);
  EXPECT_STREQ(held->taskInfos[0]->command, "task");
  // A field the service replaces in its own record is freed as before, by the refill.
  free(held->user);
  held->user = strdup("dan");
  jobInfoEnt again = plain(id(8), "dave");
  EXPECT_EQ(addUpdateNewJob(&again), held);
  EXPECT_STREQ(held->user, "dave");
}

TEST(JobTable, DeepCopyOwnsEveryTextAndArray) {
  // A record filled the way the scheduler's answers fill one; the copy must survive the
  // source being freed, and repeated copies over one record must not leak (sanitizers).
  jobInfoEnt src{};
  // Arrays and most texts come from the heap here because freeJobInfoEnt releases this source
  // further down.
  src.jobId = id(7);
  src.user = strdup("alice");
  src.numReasons = 2;
  src.reasonTb = static_cast<int *>(malloc(2 * sizeof(int)));
  src.reasonTb[0] = 4;
  src.reasonTb[1] = 5;
  src.numExHosts = 2;
  src.exHosts = static_cast<char **>(calloc(2, sizeof(char *)));
  src.exHosts[0] = strdup("h1");
  src.exHosts[1] = strdup("h2");
  src.nIdx = 3;
  src.loadSched = static_cast<float *>(calloc(3, sizeof(float)));
  src.loadStop = static_cast<float *>(calloc(3, sizeof(float)));
  src.loadStop[2] = 9.5f;
  src.submit.queue = strdup("normal");
  src.submit.numAskedHosts = 1;
  src.submit.askedHosts = static_cast<char **>(calloc(1, sizeof(char *)));
  src.submit.askedHosts[0] = strdup("h3");
  src.submit.nxf = 1;
  src.submit.xf = static_cast<xFile *>(calloc(1, sizeof(xFile)));
  snprintf(src.submit.xf[0].subFn, sizeof src.submit.xf[0].subFn, "in.dat");
  src.runRusage.npids = 1;
  src.runRusage.pidInfo = static_cast<pidInfo *>(calloc(1, sizeof(pidInfo)));
  src.runRusage.pidInfo[0].pid = 99;
  src.numTaskInfo = 1;
  src.taskInfos = static_cast<taskInfo **>(calloc(1, sizeof(taskInfo *)));
  src.taskInfos[0] = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
  src.taskInfos[0]->command = strdup("task");
  src.msg = strdup("hello");

  TableReset reset;
  jobInfoEnt *held = nullptr;
  // The first round makes the node and the other four refill it, each freeing the copy before it;
  // hence the count of 1 at the end.
  for (int i = 0; i < 5; i++) held = addUpdateNewJob(&src);
  freeJobInfoEnt(&src);

  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->user, "alice");
  ASSERT_EQ(held->numReasons, 2);
  EXPECT_EQ(held->reasonTb[1], 5);
  ASSERT_EQ(held->numExHosts, 2);
  EXPECT_STREQ(held->exHosts[1], "h2");
  ASSERT_EQ(held->nIdx, 3);
  EXPECT_EQ(held->loadStop[2], 9.5f);
  EXPECT_STREQ(held->submit.queue, "normal");
  ASSERT_EQ(held->submit.numAskedHosts, 1);
  EXPECT_STREQ(held->submit.askedHosts[0], "h3");
  ASSERT_EQ(held->submit.nxf, 1);
  // The file name lies inside the xFile itself, so the plain byte copy of the array carries it
  // along.
  EXPECT_STREQ(held->submit.xf[0].subFn, "in.dat");
  ASSERT_EQ(held->runRusage.npids, 1);
  EXPECT_EQ(held->runRusage.pidInfo[0].pid, 99);
  ASSERT_EQ(held->numTaskInfo, 1);
  EXPECT_STREQ(held->taskInfos[0]->command, "task");
  EXPECT_STREQ(held->msg, "hello");
  // An absent text becomes an empty one of the record's own.
  ASSERT_NE(held->cwd, nullptr);
  EXPECT_STREQ(held->cwd, "");
  ASSERT_NE(held->submit.rerunExit, nullptr);
  EXPECT_STREQ(held->submit.rerunExit, "");
  EXPECT_EQ(total_jobs(), 1);
}

TEST(JobTable, CopiesIgnoreNullSides) {
  jobInfoEnt j{};
  EXPECT_EQ(copyJobInfo(nullptr, &j), 0);
  EXPECT_EQ(copyJobInfo(&j, nullptr), 0);
  EXPECT_EQ(copySubmit(nullptr, &j.submit), 0);
  // Still null, because a null source returns before the byte copy and before any text is replaced
  // by an empty one.
  EXPECT_EQ(j.user, nullptr);
}

// Stores a job with the given times and returns the table's record, not the local one.
jobInfoEnt *finished(int job, time_t submitted, time_t ended, int status = JOB_STAT_DONE) {
  jobInfoEnt j = plain(id(job), "u");
  j.status = status;
  j.submitTime = submitted;
  j.endTime = ended;
  return addUpdateNewJob(&j);
}

// A job goes only if it is finished, was submitted at least one period ago and has an end time at
// least one period old. An age of P - 1 is below P and keeps the job; an age of exactly P is not,
// and removes it.
TEST(JobTable, CleanUpKeepsWhatTheRetentionRulesKeep) {
  struct Case {
    const char *what;
    int status;
    time_t submitted, ended;
    bool kept;
  } cases[] = {
      {"running", JOB_STAT_RUN, NOW - 2 * P, NOW - 2 * P, true},
      {"finished without an end time", JOB_STAT_DONE, NOW - 2 * P, 0, true},
      {"ended just inside the period", JOB_STAT_DONE, NOW - 2 * P, NOW - (P - 1), true},
      {"ended exactly one period ago", JOB_STAT_DONE, NOW - P, NOW - P, false},
      {"exited long ago", JOB_STAT_EXIT, NOW - 2 * P, NOW - 2 * P, false},
      {"submitted inside the period", JOB_STAT_EXIT, NOW - (P - 1), NOW - 2 * P, true},
      {"the other finished bit", 0x80, NOW - 2 * P, NOW - 2 * P, false},
  };
  TableReset reset;
  int n = 1;
  // Ids run from 1 in the order of the cases, and the check below counts through them the same
  // way.
  for (const Case &c : cases) finished(n++, c.submitted, c.ended, c.status);
  cleanFinishedJobs(NOW);
  n = 1;
  for (const Case &c : cases) EXPECT_EQ(getJobInfoEnt(id(n++)) != nullptr, c.kept) << c.what;
  // Kept are the running job, the one without an end time, the one just ended and the one
  // submitted inside the period.
  EXPECT_EQ(total_jobs(), 4);
  EXPECT_EQ(int(listed().size()), 4);
}

// The head is stored first, so each pass meets it before its elements. Pass one sees 4 elements
// and then removes 3; pass two sees 1 and then removes it; only pass three finds the list empty
// and deletes the head.
TEST(JobTable, AnArrayLeavesElementsFirstAndItsHeadOnTheNextPass) {
  TableReset reset;
  jobInfoEnt h = plain(id(50), "u");
  jobInfoEnt *head = addUpdateNewJob(&h);
  head->array = dlist_init();
  head->jType = JW_JTYPE_ARRAY;
  for (int i = 1; i <= 3; i++) {
    jobInfoEnt e = plain(id(50, i), "u");
    e.status = JOB_STAT_DONE;
    e.submitTime = 1;
    e.endTime = 2;
    // The list must hold the table's own record, not the local e: deleteJob looks for that very
    // pointer when it takes an element out of its head's list.
    dlist_addlast(jobArrayList_(head), addUpdateNewJob(&e));
  }
  jobInfoEnt running = plain(id(50, 4), "u");
  running.status = JOB_STAT_RUN;
  dlist_addlast(jobArrayList_(head), addUpdateNewJob(&running));

  cleanFinishedJobs(NOW);
  EXPECT_EQ(total_jobs(), 2);
  EXPECT_EQ(jobArrayList_(head)->num, 1) << "the finished elements left the head's list";
  EXPECT_EQ(jobArrayList_(head)->next->data, getJobInfoEnt(id(50, 4)));

  getJobInfoEnt(id(50, 4))->status = JOB_STAT_DONE;
  // submitTime was left at 0, which already counts as long ago, so status and end time are enough
  // to make the element removable.
  getJobInfoEnt(id(50, 4))->endTime = 2;
  cleanFinishedJobs(NOW);
  EXPECT_EQ(total_jobs(), 1) << "the head stays for one more pass";
  EXPECT_EQ(jobArrayList_(head)->num, 0);
  cleanFinishedJobs(NOW);
  EXPECT_EQ(total_jobs(), 0);
  EXPECT_EQ(joblist->forw, joblist);
}

// No head was ever stored for this element, so there is no list to take it out of; it must still
// leave the job list and the index.
TEST(JobTable, AnElementWithoutItsHeadIsStillRemoved) {
  TableReset reset;
  jobInfoEnt e = plain(id(60, 2), "u");
  e.status = JOB_STAT_EXIT;
  e.submitTime = 1;
  e.endTime = 2;
  addUpdateNewJob(&e);
  cleanFinishedJobs(NOW);
  EXPECT_EQ(total_jobs(), 0);
}

// A second call must find both the list and the index in place: a new sentinel would cut off the
// nodes already linked.
TEST(JobTable, InitialisingTwiceKeepsTheTable) {
  TableReset reset;
  initDataStruct();
  jobInfoEnt a = plain(id(1), "a");
  addUpdateNewJob(&a);
  jobData *sentinel = joblist;
  initDataStruct();
  EXPECT_EQ(joblist, sentinel);
  EXPECT_EQ(total_jobs(), 1);
}

} // namespace
