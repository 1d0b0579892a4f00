// Tests of the status and finish events: usage presence, the version-41 memory figures,
// optional tails, tasks inside lines, and the job manager's process lines.
#include "libs.events_testlib.h"

#include <cstring>
#include <string>

using namespace evtest;

namespace {

// The two times are followed by the counters 1 to 17, each equal to its own position, so a figure
// that lands in the wrong field is seen at once.
const std::string usage19 = " 1.5 0.5 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17";
// One figure short of usage19: the last counter is missing.
const std::string usage18 = " 1.5 0.5 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";

// Builds a line up to the field before the usage flag. The tail must bring its own leading space,
// and its first number is the flag that ends up in ru.
std::string statusLine(const char *version, const std::string &tail) {
  return std::string("\"JSTATUS\" \"") + version + "\" 1700000000 101 64 0 0 2.0000 1700000050" +
         tail + "\n";
}

TEST(JobStatus, UsagePresenceFollowsRu) {
  eventRec *rec = readOne(statusLine("10260", " 0 0 3 100 50"));
  ASSERT_NE(rec, nullptr) << vnserrno;
  EXPECT_EQ(rec->eventLog.jobStatusLog.ru, 0);
  EXPECT_EQ(rec->eventLog.jobStatusLog.idx, 3);
  // With the flag at 1 the 19 usage figures stand between it and the rest, so idx, maxMem and
  // avgMem move back by 19 places. The expected 16 is the next to last counter.
  rec = readOne(statusLine("10260", " 1" + usage19 + " 0 3 100 50"));
  ASSERT_NE(rec, nullptr) << vnserrno;
  EXPECT_EQ(rec->eventLog.jobStatusLog.vnRusage.ru_nivcsw, 16);
  EXPECT_EQ(rec->eventLog.jobStatusLog.maxMem, 100);
  // The usage breaks off after 18 figures. Once the flag announces usage, it must be complete.
  EXPECT_EQ(readOne(statusLine("10260", " 1" + usage18)), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(JobStatus, Version40EndsAfterIndexAndVersion41AfterAverageMemory) {
  // The line stops after idx, which is a whole line for version 40, so the memory figure keeps its
  // 0.
  eventRec *rec = readOne(statusLine("40", " 0 0 3"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobStatusLog.maxMem, 0);
  EXPECT_EQ(rec->eventLog.jobStatusLog.numTaskInfo, 0);
  // The same tail under version 41 is refused, because from there on the two memory figures belong
  // to the required part.
  EXPECT_EQ(readOne(statusLine("41", " 0 0 3")), nullptr);
  rec = readOne(statusLine("41", " 0 0 3 900 450"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobStatusLog.avgMem, 450);
}

TEST(JobStatus, OptionalTailStopsAfterMaxGmem) {
  eventRec *rec = readOne(statusLine("10260", " 0 0 3 900 450 0 8 1000 2000"));
  ASSERT_NE(rec, nullptr);
  const jobStatusLog &s = rec->eventLog.jobStatusLog;
  EXPECT_EQ(s.maxNthreads, 8);
  EXPECT_EQ(s.maxGmem, 2000);
  EXPECT_EQ(s.endReason, 0);
  EXPECT_EQ(s.gpu_reserved, 0);
  EXPECT_EQ(s.max_ngpus, 0);
  // The last figure of the group is gone. The line is still accepted, but the 8 is not taken over:
  // an incomplete group counts as absent, and maxNthreads stays 0.
  rec = readOne(statusLine("10260", " 0 0 3 900 450 0 8 1000"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobStatusLog.maxNthreads, 0);
}

TEST(JobStatus, TasksReadBackWithTheirTexts) {
  taskInfo t{};
  t.pid = 55;
  t.tUUID = S("u-1");
  t.command = S("say \"hi\"");
  t.componentName = S("c");
  t.execHost = S("hostB");
  t.statusReason = S("done");
  // The same task stands in the list twice. The reader has to make a record for each entry, which
  // the comparison of the two pointers checks below.
  taskInfo *tasks[] = {&t, &t};
  eventRec rec = blank(EVENT_JOB_STATUS);
  rec.eventLog.jobStatusLog.numTaskInfo = 2;
  rec.eventLog.jobStatusLog.taskInfos = tasks;
  // An absent tail leaves 0 here, so a 4 read back shows that the reader really reached this
  // field.
  rec.eventLog.jobStatusLog.endReason = 4;
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr) << vnserrno;
  const jobStatusLog &s = back->eventLog.jobStatusLog;
  ASSERT_EQ(s.numTaskInfo, 2);
  EXPECT_NE(s.taskInfos[0], s.taskInfos[1]);
  // The second task is the one to check, since a field too many or too few in the first would
  // shift it.
  EXPECT_STREQ(s.taskInfos[1]->command, "say \"hi\"");
  EXPECT_STREQ(s.taskInfos[1]->execHost, "hostB");
  EXPECT_EQ(s.endReason, 4);
}

// ---- JFIN ------------------------------------------------------------------------------------

const std::string finHead =
    "\"JFIN\" \"10260\" 1700000999 101 1001 0 1 1700000000 0 0 1700000010 \"alice\" \"normal\" "
    "\"\" \"\" \"\" \"hostA\" \"/w\" \"\" \"\" \"\" \"jf\" 0 1 \"hostA\" 32 1.0 \"job\" \"cmd\"" +
    usage19 + " \"\" \"\" 0 1 \"\" 0 10 20 \"\" \"\" 30 40 -1 \"desc\"";

TEST(JobFinish, LineEndingAfterDescriptionIsAccepted) {
  eventRec *rec = readOne(finHead + "\n");
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jobFinishLog &f = rec->eventLog.jobFinishLog;
  EXPECT_STREQ(f.jobDescription, "desc");
  EXPECT_EQ(f.numTaskInfo, 0);
  // A text the line never reaches stays null, unlike one that is written empty.
  EXPECT_EQ(f.app, nullptr);
  // The body of the line holds no such value: the end time is the event time from the head of the
  // line.
  EXPECT_EQ(f.endTime, 1700000999);
  // Derived from the usage as 1.5 + 0.5.
  EXPECT_FLOAT_EQ(f.cpuTime, 2.0f);
  EXPECT_EQ(f.runLimit, -1);
}

TEST(JobFinish, LineEndingAfterUserGroupHasNoGpuFigures) {
  eventRec *rec = readOne(finHead + " 0 \"app\" \"alloc\" \"ug\"\n");
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jobFinishLog &f = rec->eventLog.jobFinishLog;
  EXPECT_STREQ(f.app, "app");
  EXPECT_STREQ(f.allocation, "alloc");
  EXPECT_STREQ(f.ugroup, "ug");
  EXPECT_EQ(f.gpu_reserved, 0);
  EXPECT_EQ(f.combined_resreq, nullptr);
  // Once the figures after the user group have begun they must be complete. Three of them are an
  // error, whereas the incomplete group in a JSTATUS line is passed over.
  EXPECT_EQ(readOne(finHead + " 0 \"app\" \"alloc\" \"ug\" 1 2 3\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(JobFinish, UnmeasuredUsageGivesZeroCpuTime) {
  std::string line = finHead + "\n";
  line.replace(line.find(usage19), 9, " -1 -1 1 ");
  eventRec *rec = readOne(line);
  ASSERT_NE(rec, nullptr) << vnserrno;
  // Adding the two -1 values as they stand would give -2, so an unmeasured time must not enter the
  // sum.
  EXPECT_EQ(rec->eventLog.jobFinishLog.cpuTime, 0.0f);
}

TEST(JobFinish, TwoTasksAndTrailingTextsKeepTheirPlaces) {
  taskInfo t{};
  t.pid = 9;
  t.command = S("x");
  taskInfo *tasks[] = {&t, &t};
  eventRec rec = blank(EVENT_JOB_FINISH, "10260", 1700000777);
  jobFinishLog &f = rec.eventLog.jobFinishLog;
  f.numTaskInfo = 2;
  f.taskInfos = tasks;
  f.app = S("myapp");
  f.ugroup = S("ug1");
  f.postExecCmd = S("post");
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr) << vnserrno;
  const jobFinishLog &b = back->eventLog.jobFinishLog;
  EXPECT_EQ(b.numTaskInfo, 2);
  EXPECT_EQ(b.taskInfos[1]->pid, 9);
  EXPECT_STREQ(b.app, "myapp");
  // The test never sets allocation. It is written as an empty text to hold its place before
  // ugroup, and so it comes back as "" and not as null.
  EXPECT_STREQ(b.allocation, "");
  EXPECT_STREQ(b.ugroup, "ug1");
  EXPECT_STREQ(b.postExecCmd, "post");
  // Only the head of the record was given this time, through blank, and endTime is filled from it
  // on reading.
  EXPECT_EQ(b.endTime, 1700000777);
}

// ---- JM_JSTATUS ------------------------------------------------------------------------------

const char jmHead[] = "\"JM_JSTATUS\" \"10260\" 1 101 4 0 0 4000 0 60 0 1 0 0 3 1 2 3 4 5 6 7 "
                      "1 2 3 4 5 6 7 1 2 3 4 5 6 7 1700000040 0";

TEST(JmJobStatus, ProcessesAreReadAndLineEnds) {
  std::string line = std::string(jmHead) + " 1 \"hostA\" 321 2 1 2 3 4 5 6 7 8 9 10 11\n";
  eventRec *rec = readOne(line);
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jmJobStatusLog &j = rec->eventLog.jmJobStatusLog;
  EXPECT_EQ(j.runRusage->gmem, 7);
  ASSERT_EQ(j.numPids, 1);
  EXPECT_STREQ(j.pRusage[0]->hostname, "hostA");
  // The last of the eleven process figures, so all of them were taken in order.
  EXPECT_EQ(j.pRusage[0]->pidExt.gmem, 11);
  // Writing the record again must give the same bytes, which also proves that no field was added
  // after the processes.
  EXPECT_EQ(writeOne(rec), line);
}

TEST(JmJobStatus, HostNameLongerThanItsFieldOrShortProcessFails) {
  // Three ways to break the process part: a host name of 64 letters, ten figures where eleven are
  // needed, and a count of 2 with only one process behind it.
  for (std::string tail : {" 1 \"" + std::string(64, 'h') + "\" 321 2 1 2 3 4 5 6 7 8 9 10 11",
                           std::string(" 1 \"h\" 321 2 1 2 3 4 5 6 7 8 9 10"),
                           std::string(" 2 \"h\" 321 2 1 2 3 4 5 6 7 8 9 10 11")}) {
    EXPECT_EQ(readOne(jmHead + tail + "\n"), nullptr) << tail;
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  }
}

TEST(UsageText, JobAndProcessFormsCarryTheirValues) {
  TextSink out;
  jRusage jru{};
  jru.mem = 1;
  jru.gmem = 7;
  pidExt pru{};
  pru.pid = 5;
  pru.gmem = 11;
  // Both forms put a space before each figure, so they can be written one after the other: seven
  // figures for the job, then eleven for the process.
  EXPECT_GT(jru2Str(out.fp(), &jru), 0);
  EXPECT_GT(pru2Str(out.fp(), &pru), 0);
  EXPECT_EQ(out.text(), " 1 0 0 0 0 0 7 5 0 0 0 0 0 0 0 0 0 11");
  jRusage back{};
  int used = 0;
  // The result is the number of figures found, here fewer than the seven of the full form, and
  // used is the length of the text consumed: " 1 2 3" has six characters.
  EXPECT_EQ(str2Jru(" 1 2 3", &back, &used), 3);
  EXPECT_EQ(used, 6);
  pidExt pback{};
  // Twelve figures are offered and eleven taken; the twelfth is left for whoever reads on.
  EXPECT_EQ(str2Pru(" 1 2 3 4 5 6 7 8 9 10 11 12", &pback, &used), 11);
  EXPECT_EQ(pback.gmem, 11);
}

} // namespace
