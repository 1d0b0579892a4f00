// Tests of the short event types: job positions, message escaping, job groups, forced
// runs, attribute setting and the stream end.
#include "libs.events_testlib.h"

#include <climits>
#include <cstring>
#include <string>

using namespace evtest;

namespace {

// The numbers after the header are chosen to differ, so swapped ids would show: 1001 is the user
// and 101 the job. In the move line, 2, 1 and 0 are position, base and idx.
TEST(JobControl, SwitchAndMoveCarryTheUserIdFirst) {
  eventRec *rec = readOne("\"JSWITCH\" \"10260\" 1 1001 101 \"short\" 0 \"alice\"\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobSwitchLog.userId, 1001);
  EXPECT_EQ(rec->eventLog.jobSwitchLog.jobId, 101);
  rec = readOne("\"JMOVE\" \"10260\" 1 1001 101 2 1 0 \"alice\"\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobMoveLog.jobId, 101);
  EXPECT_EQ(rec->eventLog.jobMoveLog.base, 1);
}

TEST(JobMessage, EscapesRoundTrip) {
  // Each case gives the message, the quoted text expected on the line, and what reading restores.
  // A carriage return comes back as a newline, and so does a backslash followed by n in the
  // original. A backslash before another letter is kept, and quotes inside the text are doubled on
  // the line.
  struct Case {
    const char *written;
    const char *onLine;
    const char *readBack;
  } cases[] = {
      {"two\nlines", "\"two\\nlines\"", "two\nlines"},
      {"cr\rhere", "\"cr\\nhere\"", "cr\nhere"},
      {"lit\\nx", "\"lit\\nx\"", "lit\nx"},
      {"back\\slash \"q\"", "\"back\\slash \"\"q\"\"\"", "back\\slash \"q\""},
  };
  for (const Case &c : cases) {
    eventRec rec = blank(EVENT_JOB_MSG);
    rec.eventLog.jobMsgLog = {101, 0, S(c.written)};
    std::string line = writeOne(&rec);
    EXPECT_NE(line.find(c.onLine), std::string::npos) << line;
    eventRec *back = readOne(line);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->eventLog.jobMsgLog.msg, c.readBack);
  }
}

// 5000 characters are cut to 4095. In the second message the newline needs two places after 4094
// characters, where only one is left, so conversion stops there and the b is dropped too.
TEST(JobMessage, LongMessageIsCutTo4095WithoutSplittingAnEscape) {
  std::string msg(5000, 'm');
  EXPECT_EQ(strlen(convertWJMsg(msg.c_str())), 4095u);
  std::string nl(4094, 'a');
  nl += "\nb";
  EXPECT_EQ(strlen(convertWJMsg(nl.c_str())), 4094u);
  // The cut message must also survive a full write and read, not just the conversion.
  eventRec rec = blank(EVENT_JOB_MSG);
  rec.eventLog.jobMsgLog = {101, 0, S(msg.c_str())};
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(strlen(back->eventLog.jobMsgLog.msg), 4095u);
}

TEST(JobGroup, NewWithoutMaxJobsHasNoLimitAndWordFails) {
  eventRec *rec = readOne("\"JGRP_NEW\" \"10260\" 1 \"g\" \"/g\" \"alice\" 1001 0 1700000000\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jgrpLog.max_jobs, INT_MAX);
  // Trailing blanks after the time must count as no limit given, the same as a line that ends
  // right there.
  rec = readOne("\"JGRP_NEW\" \"10260\" 1 \"g\" \"/g\" \"alice\" 1001 0 1700000000   \n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jgrpLog.max_jobs, INT_MAX);
  // A word in the place of the limit is an error, not a missing limit.
  EXPECT_EQ(readOne("\"JGRP_NEW\" \"10260\" 1 \"g\" \"/g\" \"alice\" 1001 0 1700000000 ten\n"),
            nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(JobGroup, DeleteAlwaysReads) {
  // Nothing follows the header, yet the event reads, with an empty path.
  eventRec *rec = readOne("\"JGRP_DEL\" \"10260\" 1\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->eventLog.jgrpLog.path, "");
}

TEST(JobForce, NoHostsReadsEmptyListAndUser) {
  eventRec rec = blank(EVENT_JOB_FORCE);
  // The braces follow the structure's declaration order, not the order on the line: 101 stands
  // fourth here but first after the event time in the output.
  rec.eventLog.jobForceRequestLog = {0, 0, nullptr, 101, 0, 0, "admin"};
  std::string line = writeOne(&rec);
  // The two blanks before the name are where the empty host list sits.
  EXPECT_EQ(line, "\"JFORCE\" \"10260\" 1700000000 101 0 0 0 0  \"admin\"\n");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventLog.jobForceRequestLog.numExecHosts, 0);
  EXPECT_EQ(back->eventLog.jobForceRequestLog.execHosts, nullptr);
  EXPECT_STREQ(back->eventLog.jobForceRequestLog.userName, "admin");
}

TEST(Markers, AttrSetDropsHostNameAndStreamEndReadsZero) {
  eventRec rec = blank(EVENT_JOB_ATTR_SET);
  // hostA is set on purpose: it must not appear on the line, and the record read back must have a
  // null host name.
  rec.eventLog.jobAttrSetLog = {101, 0, 1001, 7000, S("hostA")};
  std::string line = writeOne(&rec);
  EXPECT_EQ(line, "\"JATTR_SET\" \"10260\" 1700000000 101 0 1001 7000 \n");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventLog.jobAttrSetLog.hostname, nullptr);
  EXPECT_EQ(back->eventLog.jobAttrSetLog.port, 7000);

  eventRec end = blank(EVENT_STREAM_END);
  end.eventLog.eos.numRecords = 42;
  line = writeOne(&end);
  EXPECT_EQ(line, "\"STREAM_END\" \"10260\" 1700000000 42 \n");
  back = readOne(line);
  ASSERT_NE(back, nullptr);
  // The count of 42 is written but not taken in again, so the record read back holds 0.
  EXPECT_EQ(back->eventLog.eos.numRecords, 0);

  eventRec sw = blank(EVENT_LOG_SWITCH);
  sw.eventLog.logSwitchLog.lastJobId = 9;
  EXPECT_EQ(writeOne(&sw), "\"LOGSWITCH\" \"10260\" 1700000000 9 \n");
}

TEST(Markers, MessageAckWritesHeaderAndLineEnd) {
  eventRec rec = blank(EVENT_JOB_MSG_ACK);
  vnserrno = VNSE_NO_MEM; // a stale error must not leak into the result
  // This event has no fields, so the line end follows the time directly, without the blank seen in
  // the markers above.
  EXPECT_EQ(writeOne(&rec), "\"JMSG_ACK\" \"10260\" 1700000000\n");
}

TEST(Scheduler, ExitAndStartNeedTheirTrailingNumbers) {
  eventRec *rec = readOne("\"SCHED_START\" \"10260\" 1 \"m1\" \"c1\" 10 3\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->eventLog.schedStartLog.cluster, "c1");
  // Each refused line lacks its last number: numQueues here, exitCode in the SCHED_DIE line.
  EXPECT_EQ(readOne("\"SCHED_START\" \"10260\" 1 \"m1\" \"c1\" 10\n"), nullptr);
  EXPECT_EQ(readOne("\"SCHED_DIE\" \"10260\" 1 \"m1\" 3\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(Signals, SymbolIsRequired) {
  // The line stops after the run count, so there is no text for the symbol and the read fails
  // before idx is tried.
  EXPECT_EQ(readOne("\"JSIG\" \"10260\" 1 101 1001 0\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  // The numbers are, in order, job 101, period 60, pid 4000, status 4, reasons 0, flags 0 and
  // action status 1. The 2 after the symbol is idx.
  eventRec *rec = readOne("\"JSIGACT\" \"10260\" 1 101 60 4000 4 0 0 1 \"SIGTERM\" 2\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_STREQ(rec->eventLog.sigactLog.signalSymbol, "SIGTERM");
  EXPECT_EQ(rec->eventLog.sigactLog.actStatus, 1);
}

TEST(Signals, SymbolLongerThanItsBufferIsRefused) {
  const std::string head = "\"JSIG\" \"10260\" 1 101 1001 0 \"";
  // 4095 characters are the longest symbol accepted; one more is refused as a format error instead
  // of being shortened.
  eventRec *rec = readOne(head + std::string(4095, 'S') + "\" 0 \"u\"\n");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(strlen(rec->eventLog.signalLog.signalSymbol), 4095u);
  EXPECT_EQ(readOne(head + std::string(4096, 'S') + "\" 0 \"u\"\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

} // namespace
