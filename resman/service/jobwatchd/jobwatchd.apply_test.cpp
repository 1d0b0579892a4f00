// Tests of the events' effect on the job table: submissions and arrays, the job's
// later events, and modifications by option bit.
#include "jobwatchd_testlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace jwtest;

// Submission time shared by the tests; later events are written as offsets from it, so an expected
// pend_time is simply the offset of the event: T0 + 20 gives 20.
constexpr time_t T0 = 1700000000;

// Walks the head's element list in list order, so a comparison with the result checks the order as
// well as the names. The list is circular and its own node carries no element: the walk begins at
// l->next and ends on meeting l again. A head without a list gives no names.
std::vector<std::string> elementNames(const jobInfoEnt *head) {
  std::vector<std::string> names;
  const dlist *l = jobArrayList_(head);
  for (const dlist *n = l ? l->next : nullptr; n && n != l; n = n->next)
    names.push_back(static_cast<jobInfoEnt *>(n->data)->jName);
  return names;
}

TEST(ApplyEvents, SubmissionFillsTheJobRecord) {
  TableReset reset;
  resItem res[2]{};
  // An orderType of 0 gets the positive unset threshold and any other value the negative one, so
  // these two entries reach both branches of unsetThresholds.
  res[0].orderType = 0;
  res[1].orderType = 1;
  vnInfo info{};
  info.nRes = 2;
  info.resTable = res;
  info.numIndx = 2;
  // The submission reads the cluster's load indices through this global, and info lives only in
  // this test. The pointer is therefore cleared after the event, and the checks below need only
  // what the record holds.
  jobwatchdLsInfo_ = &info;
  auto rec = newJobRec(10, "build", T0);
  ASSERT_EQ(apply(rec), 0);
  jobwatchdLsInfo_ = nullptr;

  const jobInfoEnt *j = getJobInfoEnt(id(10));
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->jType, JW_JTYPE_JOB);
  EXPECT_EQ(j->status, JOB_STAT_PEND);
  EXPECT_STREQ(j->user, "alice");
  EXPECT_STREQ(j->jName, "build");
  EXPECT_STREQ(j->submit.jobName, "build");
  EXPECT_STREQ(j->submit.queue, "normal");
  EXPECT_STREQ(j->submit.resReq, "select[mem>100]");
  EXPECT_STREQ(j->submit.command, "sleep 60");
  EXPECT_STREQ(j->submit.outFile, "out.%J");
  // An empty or null text still gets one byte in the record's block, so the field points at "" and
  // is not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(j->submit.inFile, "");
  EXPECT_STREQ(j->submit.cwd, "/home/alice");
  EXPECT_STREQ(j->cwd, "/home/alice");
  EXPECT_STREQ(j->fromHost, "hostA");
  EXPECT_STREQ(j->subHomeDir, "/home/alice");
  EXPECT_STREQ(j->submit.hostSpec, "hostA");
  EXPECT_STREQ(j->submit.mailUser, "alice@example");
  EXPECT_STREQ(j->submit.projectName, "proj");
  EXPECT_STREQ(j->submit.job_description, "a job");
  EXPECT_STREQ(j->userGroup, "ugA");
  EXPECT_STREQ(j->job_group, "/g1");
  EXPECT_STREQ(j->submit.userGroup, "ugA");
  EXPECT_EQ(j->submit.numProcessors, 2);
  EXPECT_EQ(j->submit.maxNumProcessors, 4);
  EXPECT_EQ(j->submit.userPriority, 5);
  EXPECT_EQ(j->submit.rLimits[7], 3600);
  EXPECT_EQ(j->submit.rLimits[0], -1);
  // Limit 7 is the run limit. A value above 0 is also copied to effective_ptime_limit, which is
  // why 3600 shows up twice.
  EXPECT_EQ(j->effective_ptime_limit, 3600);
  EXPECT_EQ(j->umask, 022);
  EXPECT_EQ(j->submitTime, T0);
  EXPECT_EQ(j->event_update_time, T0);
  EXPECT_EQ(j->reasons, 1);
  ASSERT_EQ(j->numReasons, 1);
  EXPECT_EQ(j->reasonTb[0], 1);
  ASSERT_EQ(j->nIdx, 2);
  // Both arrays get the same value at one index: +2147483648 at index 0 (orderType 0) and
  // -2147483648 at index 1. Each is a power of two that a float holds exactly, so comparing with
  // EXPECT_EQ is sound.
  EXPECT_EQ(j->loadSched[0], 2147483648.0f);
  EXPECT_EQ(j->loadStop[1], -2147483648.0f);
  EXPECT_EQ(j->array, nullptr);
}

TEST(ApplyEvents, HeldSubmissionIsSuspendedAndAnEmptyNameTakesTheCommand) {
  TableReset reset;
  auto rec = newJobRec(11, "", T0);
  // Bit 0x1 of options2 alone decides between PSUSP and PEND for a new job.
  rec->eventLog.jobNewLog.options2 = 0x1;
  apply(rec);
  EXPECT_EQ(getJobInfoEnt(id(11))->status, JOB_STAT_PSUSP);
  EXPECT_STREQ(getJobInfoEnt(id(11))->jName, "sleep 60");
}

// The range 1-5 with step 2 gives the indices 1, 3 and 5. The head is stored under index 0 and
// each element under its own index, so the table ends up with four records.
TEST(ApplyEvents, ArraySpecificationCreatesTheHeadAndItsElements) {
  TableReset reset;
  apply(newJobRec(20, "sim[1-5:2]", T0));
  const jobInfoEnt *head = getJobInfoEnt(id(20));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->jType, JW_JTYPE_ARRAY);
  EXPECT_STREQ(head->jName, "sim[1-5:2]");
  EXPECT_EQ(elementNames(head), (std::vector<std::string>{"sim[1]", "sim[3]", "sim[5]"}));
  const jobInfoEnt *e3 = getJobInfoEnt(id(20, 3));
  ASSERT_NE(e3, nullptr);
  EXPECT_EQ(e3->jType, JW_JTYPE_JOB);
  EXPECT_STREQ(e3->submit.jobName, "sim[1-5:2]") << "elements carry the array's name";
  // Index 2 is skipped by the step, so no record may exist for it.
  EXPECT_EQ(getJobInfoEnt(id(20, 2)), nullptr);
  EXPECT_EQ(total_jobs(), 4);
}

// An unclosed bracket, an index of 0 and a range that runs backwards all make parseJobArrayIndex
// return null. The submission then takes the plain path and keeps the whole text, brackets
// included, as the job's name.
TEST(ApplyEvents, NamesThatAreNoArraysMakeOnePlainJob) {
  for (const char *name : {"odd[name", "x[0]", "y[5-1]"}) {
    TableReset reset;
    apply(newJobRec(21, name, T0));
    const jobInfoEnt *j = getJobInfoEnt(id(21));
    ASSERT_NE(j, nullptr) << name;
    EXPECT_EQ(j->jType, JW_JTYPE_JOB) << name;
    EXPECT_STREQ(j->jName, name);
    EXPECT_EQ(total_jobs(), 1) << name;
  }
}

TEST(ApplyEvents, AnIndexNamedTwiceIsOneElement) {
  TableReset reset;
  apply(newJobRec(22, "d[1,1-2]", T0));
  const jobInfoEnt *head = getJobInfoEnt(id(22));
  EXPECT_EQ(elementNames(head), (std::vector<std::string>{"d[1]", "d[2]"}));
  // Finishing and cleaning them must not leave the head pointing at a freed element.
  for (int i : {1, 2}) apply(statusRec(22, i, JOB_STAT_DONE, T0 + 1, T0 + 1));
  // The elements ended at T0 + 1, so ten keep periods after T0 both are due for removal.
  cleanFinishedJobs(T0 + 10 * JW_DEFAULT_KEEP_FINISHJOB);
  // The head had no finishing event. The pointer taken before the cleaning is used again here, so
  // the head has to outlive its elements and keep a list, now empty.
  EXPECT_EQ(jobArrayList_(head)->num, 0);
}

// Sending the same submission again must refill the existing records in place: pointers to them
// stay valid, while what later events had set, here the start of element 2, is lost. The list has
// to hold three elements afterwards, not six.
TEST(ApplyEvents, ReplayedArraySubmissionKeepsTheElementRecords) {
  TableReset reset;
  apply(newJobRec(23, "r[1-3]", T0));
  jobInfoEnt *e2 = getJobInfoEnt(id(23, 2));
  apply(startRec(23, 2, T0 + 5));
  apply(newJobRec(23, "r[1-3]", T0));
  EXPECT_EQ(getJobInfoEnt(id(23, 2)), e2);
  EXPECT_EQ(e2->status, JOB_STAT_PEND) << "rebuilt from the submission";
  EXPECT_EQ(total_jobs(), 4);
  const dlist *l = jobArrayList_(getJobInfoEnt(id(23)));
  ASSERT_EQ(l->num, 3);
  // The first next leads from the list's own node to element 1, the second to element 2.
  EXPECT_EQ(l->next->next->data, e2);
}

TEST(ApplyEvents, StartStatusAndRequeueFollowTheJob) {
  TableReset reset;
  apply(newJobRec(30, "j", T0));
  // With startTime still 0, a status event sets pend_time itself: T0 + 5 less the submission at T0
  // is 5.
  apply(statusRec(30, 0, JOB_STAT_PSUSP, T0 + 5));
  jobInfoEnt *j = getJobInfoEnt(id(30));
  EXPECT_EQ(j->pend_time, 5) << "a status change before any start";
  apply(startRec(30, 0, T0 + 20));
  EXPECT_EQ(j->status, JOB_STAT_RUN);
  EXPECT_EQ(j->startTime, T0 + 20);
  EXPECT_EQ(j->pend_time, 20);
  EXPECT_EQ(j->jobPid, 4242);
  ASSERT_EQ(j->numExHosts, 2);
  EXPECT_STREQ(j->exHosts[0], "hostB");
  EXPECT_STREQ(j->userGroup, "ugA") << "an empty group in the start keeps the job's";

  // The event time and the end time differ on purpose: endTime comes from the log (T0 + 99),
  // event_update_time from the event (T0 + 100). As startTime is set by now, pend_time stays at 20
  // and does not become 100.
  apply(statusRec(30, 0, JOB_STAT_DONE, T0 + 100, T0 + 99));
  EXPECT_EQ(j->pend_time, 20) << "after a start the status leaves it";
  EXPECT_EQ(j->status, JOB_STAT_DONE);
  EXPECT_EQ(j->endTime, T0 + 99);
  EXPECT_EQ(j->runRusage.mem, 2048);
  EXPECT_EQ(j->avgRusage.mem, 1024);
  // This field carries the maximum memory, not an average of swap, because the printers read it
  // from here.
  EXPECT_EQ(j->avgRusage.swap, 2048);
  EXPECT_EQ(j->runRusage.utime, 12);
  EXPECT_EQ(j->runRusage.stime, 3);
  EXPECT_EQ(j->runRusage.nthreads, 8);
  EXPECT_EQ(j->runRusage.io, 77);
  EXPECT_EQ(j->runRusage.gmem, 5);
  EXPECT_EQ(j->max_ngpus, 1);
  EXPECT_EQ(j->gpu_reserved, 2);
  EXPECT_EQ(j->event_update_time, T0 + 100);

  apply(requeueRec(30, 0, T0 + 200));
  EXPECT_EQ(j->status, JOB_STAT_PEND);
  EXPECT_EQ(j->numExHosts, 0);
  EXPECT_EQ(j->exHosts, nullptr);
  // Setting startTime back to 0 also lets a later status event compute pend_time again.
  EXPECT_EQ(j->startTime, 0);
}

TEST(ApplyEvents, SwitchExecuteAcceptAndMessage) {
  TableReset reset;
  apply(newJobRec(31, "j", T0));
  jobInfoEnt *j = getJobInfoEnt(id(31));
  apply(switchRec(31, 0, "short", T0 + 1));
  EXPECT_STREQ(j->submit.queue, "short");
  // A switch replaces the job's user along with its queue, hence bob in place of alice.
  EXPECT_STREQ(j->user, "bob");
  apply(executeRec(31, 0, T0 + 2));
  EXPECT_STREQ(j->execCwd, "/scratch");
  EXPECT_STREQ(j->execHome, "/home/exec");
  EXPECT_STREQ(j->execUsername, "alice");
  // The pid is taken over because it is not 0; an execute event with pid 0 would keep the earlier
  // one.
  EXPECT_EQ(j->jobPid, 5151);
  apply(acceptRec(31, 0, T0 + 3));
  EXPECT_EQ(j->jRusageUpdateTime, T0 + 3);
  ASSERT_EQ(j->runRusage.npids, 1);
  EXPECT_EQ(j->runRusage.pidInfo[0].pid, 6161);
  EXPECT_EQ(j->runRusage.pidInfo[0].pgid, 6160);
  ASSERT_EQ(j->runRusage.npgids, 1);
  EXPECT_EQ(j->runRusage.pgid[0], 6160);
  apply(acceptRec(31, 0, T0 + 4));
  EXPECT_EQ(j->runRusage.npids, 1) << "replaced, not appended";
  EXPECT_EQ(j->event_update_time, T0 + 4);
  apply(msgRec(31, 0, "note", T0 + 9));
  EXPECT_STREQ(j->msg, "note");
  EXPECT_EQ(j->msgTime, T0 + 9);
  EXPECT_EQ(j->event_update_time, T0 + 4) << "a message is no change of the job";
}

// Handlers return early when the id has no record, and applyEvent_ reports -1 only for a failed
// submission, so each of these events gives 0. Job 40 does exist, but it is no array, so its index
// 3 is unknown too. The text "junk" turns into id 0, which matches no job.
TEST(ApplyEvents, EventsOfUnknownJobsChangeNothing) {
  TableReset reset;
  apply(newJobRec(40, "j", T0));
  for (const auto &rec :
       {startRec(41, 0, T0), statusRec(40, 3, JOB_STAT_DONE, T0), switchRec(41, 0, "q", T0),
        executeRec(41, 0, T0), msgRec(41, 0, "m", T0), requeueRec(41, 0, T0), acceptRec(41, 0, T0),
        modRec("41", T0), modRec("junk", T0)})
    EXPECT_EQ(apply(rec), 0);
  EXPECT_EQ(total_jobs(), 1);
  EXPECT_EQ(getJobInfoEnt(id(40))->status, JOB_STAT_PEND);
}

// A modification reaches just the record its id text names: "123[4]" changes element 4 but neither
// its sibling nor the head, and "123" changes the head's own record.
TEST(ApplyEvents, ModificationIdTextNamesAnElementOrTheJob) {
  TableReset reset;
  apply(newJobRec(123, "m[1-4]", T0));
  auto mod = modRec("123[4]", T0 + 1);
  mod->eventLog.jobModLog.options = 0x2;
  mod->eventLog.jobModLog.queue = S("night");
  apply(mod);
  EXPECT_STREQ(getJobInfoEnt(id(123, 4))->submit.queue, "night");
  EXPECT_STREQ(getJobInfoEnt(id(123, 3))->submit.queue, "normal");
  EXPECT_STREQ(getJobInfoEnt(id(123))->submit.queue, "normal");
  auto headMod = modRec("123", T0 + 2);
  headMod->eventLog.jobModLog.options = 0x2;
  headMod->eventLog.jobModLog.queue = S("day");
  apply(headMod);
  EXPECT_STREQ(getJobInfoEnt(id(123))->submit.queue, "day");
  EXPECT_EQ(getJobInfoEnt(id(123))->event_update_time, T0 + 2);
}

// Runs every text bit twice, once set in the options word and once in the matching delOptions
// word. The two words are or-ed into one mask, so either way the field takes the event's value.
// inFile appears twice since a bit in either word selects it.
TEST(ApplyEvents, ModificationReplacesTheFieldsItsBitsName) {
  struct Case {
    int word, bit;
    char *jobModLog::*value;
    char *submit::*field;
  } cases[] = {
      {1, 0x1, &jobModLog::jobName, &submit::jobName},
      {1, 0x2, &jobModLog::queue, &submit::queue},
      {1, 0x8, &jobModLog::inFile, &submit::inFile},
      {2, 0x80, &jobModLog::inFile, &submit::inFile},
      {1, 0x10, &jobModLog::outFile, &submit::outFile},
      {1, 0x20, &jobModLog::errFile, &submit::errFile},
      {1, 0x20000, &jobModLog::dependCond, &submit::dependCond},
      {1, 0x40000, &jobModLog::resReq, &submit::resReq},
      {1, 0x100000, &jobModLog::preExecCmd, &submit::preExecCmd},
      {1, 0x200000, &jobModLog::loginShell, &submit::loginShell},
      {1, 0x400000, &jobModLog::mailUser, &submit::mailUser},
      {1, 0x2000000, &jobModLog::projectName, &submit::projectName},
      {1, 0x40000000, &jobModLog::postExecCmd, &submit::postExecCmd},
      {2, 0x2, &jobModLog::command, &submit::command},
      {2, 0x4000, &jobModLog::job_description, &submit::job_description},
      {2, 0x200000, &jobModLog::elNotifyCmd, &submit::elNotifyCmd},
      {2, 0x40000000, &jobModLog::rerunExit, &submit::rerunExit},
  };
  for (const Case &c : cases) {
    for (bool viaDelete : {false, true}) {
      TableReset reset;
      apply(newJobRec(50, "j", T0));
      // Copied into a string of its own, because the modification may replace the text the record
      // points at.
      const std::string before = getJobInfoEnt(id(50))->submit.outFile;
      auto mod = modRec("50", T0 + 1);
      jobModLog &l = mod->eventLog.jobModLog;
      (c.word == 1 ? (viaDelete ? l.delOptions : l.options)
                   : (viaDelete ? l.delOptions2 : l.options2)) = c.bit;
      l.*c.value = S("CHANGED");
      apply(mod);
      const submit &s = getJobInfoEnt(id(50))->submit;
      EXPECT_STREQ(s.*c.field, "CHANGED") << std::hex << c.bit << " word " << c.word;
      // outFile serves as the witness that a bit touches no other field, so it cannot be checked
      // where it is the field being changed.
      if (c.field != &submit::outFile) {
        EXPECT_EQ(std::string(s.outFile), before) << "other fields stay";
      }
    }
  }
}

// Only the asked hosts (0x4) and the priority (0x200) depend on an option bit here. Processor
// counts, times and limits are judged by their values: counts above 2147483645 and times of 0 or
// less leave the job's values alone.
TEST(ApplyEvents, ModificationNumbersHostsAndLimits) {
  TableReset reset;
  apply(newJobRec(60, "j", T0));
  auto mod = modRec("60", T0 + 1);
  jobModLog &l = mod->eventLog.jobModLog;
  l.options = 0x4;
  l.options2 = 0x200;
  char *hosts[] = {S("h1"), S("h2"), S("h3")};
  l.numAskedHosts = 3;
  l.askedHosts = hosts;
  l.userPriority = 77;
  l.numProcessors = 8;
  l.beginTime = 0;
  l.termTime = int(T0 + 500);
  l.rLimits[0] = -2;   // reset
  l.rLimits[1] = 1000; // replace
  l.rLimits[7] = 60;   // replace, and the effective run limit
  apply(mod);
  const jobInfoEnt *j = getJobInfoEnt(id(60));
  // Both option words are overwritten with the event's, not merged with those of the submission.
  EXPECT_EQ(j->submit.options, 0x4);
  EXPECT_EQ(j->submit.options2, 0x200);
  ASSERT_EQ(j->submit.numAskedHosts, 3);
  EXPECT_STREQ(j->submit.askedHosts[2], "h3");
  EXPECT_EQ(j->submit.userPriority, 77);
  EXPECT_EQ(j->submit.numProcessors, 8);
  EXPECT_EQ(j->submit.maxNumProcessors, 4) << "2147483646 means unchanged";
  EXPECT_EQ(j->submit.beginTime, 0);
  EXPECT_EQ(j->submit.termTime, T0 + 500);
  // A limit of -2 in the event is stored as -1, the unset value, since -1 in an event already
  // means "keep".
  EXPECT_EQ(j->submit.rLimits[0], -1);
  EXPECT_EQ(j->submit.rLimits[1], 1000);
  EXPECT_EQ(j->submit.rLimits[2], -1) << "-1 keeps the job's limit";
  EXPECT_EQ(j->submit.rLimits[7], 60);
  EXPECT_EQ(j->effective_ptime_limit, 60);
}

// Parses texts only, so no table is needed. Text that does not start with a number and a null
// pointer both give 0, which callers look up like any other id and find no job.
TEST(ApplyEvents, ModificationIdTexts) {
  EXPECT_EQ(jobModJobId_("123[4]"), id(123, 4));
  EXPECT_EQ(jobModJobId_("123"), id(123));
  EXPECT_EQ(jobModJobId_("x"), 0);
  EXPECT_EQ(jobModJobId_(nullptr), 0);
}

} // namespace
