// Tests of the submission and modification events: version gates and option bits of
// "JNEW", size-limit units, transfer names and the fields of "JMOD2".
#include "libs.events_testlib.h"

#include <cstring>
#include <string>

using namespace evtest;

namespace {

// A "JNEW" line of version 29 as an old scheduler wrote it: no user group, run limit,
// job group or priority; description, application and notify command behind their bits.
const char jnewV29[] =
    "\"JNEW\" \"29\" 1700000000 101 1001 0 1 1700000000 0 0 0 0 0 \"alice\" -1 -1 -1 -1 -1 -1 "
    "-1 -1 -1 -1 -1 \"\"   1.00 18 \"normal\" \"select[type==any]\" \"hostA\" \"/home/alice\" "
    "\"\" \"\" \"\" \"\" \"/home/alice\" \"1700000000.101\" 0 \"\" \"\" \"myjob\" \"sleep 10\" 0 "
    "\"\" \"\" 1 \"\" \"/bin/sh\" 2637824 0 \"\" \"\" \"\" 0 \"the desc\" \"myapp\" "
    "\"notify.sh\"\n";

TEST(JobNew, Version29LineTakesDefaultsForLaterFields) {
  eventRec *rec = readOne(jnewV29);
  ASSERT_NE(rec, nullptr) << vnserrno;
  const jobNewLog &j = rec->eventLog.jobNewLog;
  EXPECT_EQ(j.jobId, 101);
  EXPECT_STREQ(j.userName, "alice");
  EXPECT_STREQ(j.queue, "normal");
  EXPECT_STREQ(j.resReq, "select[type==any]");
  EXPECT_STREQ(j.jobFile, "1700000000.101");
  EXPECT_STREQ(j.command, "sleep 10");
  EXPECT_STREQ(j.loginShell, "/bin/sh");
  // The three texts at the end of the line are expected only through bits in this number, so it
  // has to be read before them and unchanged.
  EXPECT_EQ(j.options2, 2637824);
  // Fields that came after version 29 read as "" for texts and -1 for numbers.
  EXPECT_STREQ(j.userGroup, "");
  EXPECT_STREQ(j.job_group, "");
  EXPECT_EQ(j.abs_run_limit, -1);
  EXPECT_EQ(j.priority, -1);
  EXPECT_STREQ(j.job_description, "the desc");
  EXPECT_STREQ(j.app, "myapp");
  EXPECT_STREQ(j.elNotifyCmd, "notify.sh");
  EXPECT_STREQ(j.rerunExit, "");
  EXPECT_STREQ(j.postExecCmd, "");
}

// The version-29 line grown by what each gate adds, read at each gate's version.
TEST(JobNew, EachVersionGateTakesItsField) {
  const std::string v29 = jnewV29;
  // The search text starts with the space, so head ends right behind the last field before the
  // description, and each part added below brings its own space.
  const std::string head = v29.substr(0, v29.find(" \"the desc\""));
  const std::string rest = " \"the desc\"";
  const std::string tail = " \"myapp\" \"notify.sh\"\n";
  // One row for each version under test, with the values expected there; "" and -1 stand for
  // fields whose gate is not yet reached.
  struct Gate {
    const char *version;
    const char *userGroup;
    int absRunLimit;
    const char *jobGroup;
    int64_t priority;
  } gates[] = {{"30", "ug", -1, "", -1},
               {"32", "ug", 77, "", -1},
               {"33", "ug", 77, "/jg", -1},
               {"40", "ug", 77, "/jg", 5}};
  for (const Gate &g : gates) {
    const int v = atoi(g.version);
    // The parts are added in the order readJobNew takes them: user group, run limit, job group,
    // description, priority. The group needs no condition, since the lowest version in the table
    // already has it.
    std::string line = head + " \"ug\"";
    if (v >= 32) line += " 77";
    if (v >= 33) line += " \"/jg\"";
    line += rest;
    // The priority goes behind the description, not next to the other gated fields.
    if (v >= 40) line += " 5";
    line += tail;
    // The quotes are part of the search, so only the version field matches and not a 29 within
    // some number.
    line.replace(line.find("\"29\""), 4, std::string("\"") + g.version + "\"");
    eventRec *rec = readOne(line);
    ASSERT_NE(rec, nullptr) << g.version << " " << vnserrno;
    const jobNewLog &j = rec->eventLog.jobNewLog;
    EXPECT_STREQ(j.userGroup, g.userGroup) << g.version;
    EXPECT_EQ(j.abs_run_limit, g.absRunLimit) << g.version;
    EXPECT_STREQ(j.job_group, g.jobGroup) << g.version;
    EXPECT_EQ(j.priority, g.priority) << g.version;
    // These two stand behind gated fields. A gate that took one field too many or too few would
    // show here, even if its own value looked right.
    EXPECT_STREQ(j.job_description, "the desc") << g.version;
    EXPECT_STREQ(j.elNotifyCmd, "notify.sh") << g.version;
  }
}

// The smallest record the tests start from. Its four texts are the ones readJobNew reads with 1 as
// the third argument of copyQStr; all other texts are empty or null. The limits are -1 so that
// scaling leaves them alone.
jobNewLog minimalNew() {
  jobNewLog j{};
  j.jobId = 7;
  snprintf(j.userName, sizeof j.userName, "bob");
  snprintf(j.queue, sizeof j.queue, "q");
  snprintf(j.fromHost, sizeof j.fromHost, "h");
  snprintf(j.jobFile, sizeof j.jobFile, "f");
  for (int &l : j.rLimits) l = -1;
  return j;
}

// The same current-layout line read under each version: which gate takes which value.
TEST(JobNew, RerunAndPostExecAreReadFromVersion10253) {
  eventRec rec = blank(EVENT_JOB_NEW, "10253");
  rec.eventLog.jobNewLog = minimalNew();
  jobNewLog &j = rec.eventLog.jobNewLog;
  j.options = SUB_POST_EXEC;
  j.options2 = SUB2_RERUNEXIT;
  j.rerunExit = S("5");
  j.postExecCmd = S("post.sh");
  std::string line = writeOne(&rec);
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->eventLog.jobNewLog.rerunExit, "5");
  EXPECT_STREQ(back->eventLog.jobNewLog.postExecCmd, "post.sh");

  // Only the label changes, so the two texts are still on the line. Version 10252 does not ask for
  // them, and what is left unread at the end does not make the line fail.
  line.replace(line.find("\"10253\""), 7, "\"10252\"");
  back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->eventLog.jobNewLog.rerunExit, "");
  EXPECT_STREQ(back->eventLog.jobNewLog.postExecCmd, "");
}

TEST(JobNew, LineWithoutPriorityAtVersion40Fails) {
  // A version-40 line must carry the priority: the version-39 layout is too short.
  eventRec rec = blank(EVENT_JOB_NEW, "39");
  // No option bit is set, so no optional text follows and the priority is the last field of the
  // line.
  rec.eventLog.jobNewLog = minimalNew();
  std::string line = writeOne(&rec);
  // The writer always writes the current layout; cut the priority out for a true v39 line.
  size_t cut = line.rfind(' ');
  // Cutting at the last space removes the priority together with the newline, which is then put
  // back.
  std::string v39 = line.substr(0, cut) + "\n";
  eventRec *back = readOne(v39);
  ASSERT_NE(back, nullptr) << vnserrno;
  // The record was written with priority 0, so -1 can only be the default for older versions.
  EXPECT_EQ(back->eventLog.jobNewLog.priority, -1);
  v39.replace(v39.find("\"39\""), 4, "\"40\"");
  EXPECT_EQ(readOne(v39), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(JobNew, InteractiveAndBlockingCarryTtPortTwiceAndSecondWins) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  jobNewLog &j = rec.eventLog.jobNewLog;
  j.options = SUB_INTERACTIVE;
  j.options2 = SUB2_BLOCK;
  j.ttPort = 4242;
  std::string line = writeOne(&rec);
  // The spaces on both sides keep the search from matching inside a longer number.
  size_t first = line.find(" 4242 ");
  ASSERT_NE(first, std::string::npos);
  size_t second = line.find(" 4242 ", first + 1);
  ASSERT_NE(second, std::string::npos) << line;
  // Only the second copy is changed. A reader that kept the first would return 4242.
  line.replace(second, 6, " 4343 ");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventLog.jobNewLog.ttPort, 4343);
}

TEST(JobNew, SizeLimitsWrittenInBytesReadInKbAndCallerKeepsKb) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  jobNewLog &j = rec.eventLog.jobNewLog;
  j.rLimits[0] = 100;  // CPU time: not a size
  j.rLimits[3] = 2048; // memory
  j.rLimits[8] = 3;    // a size limit below 1 MB
  // Written twice from one record: if the writer scaled the record itself, the second line would
  // hold 2048 * 1024 * 1024 for the memory limit.
  std::string first = writeOne(&rec);
  std::string second = writeOne(&rec);
  EXPECT_EQ(first, second) << "writing must not scale the caller's limits";
  EXPECT_EQ(j.rLimits[3], 2048);
  // 2048 * 1024 is 2097152 and 3 * 1024 is 3072. The 100 at index 0 is not a size, and the -1
  // values are not scaled even at size indexes.
  EXPECT_NE(first.find("\"bob\" 100 -1 -1 2097152 -1 -1 -1 -1 3072 -1 -1 "), std::string::npos)
      << first;
  eventRec *back = readOne(first);
  ASSERT_NE(back, nullptr);
  const int *l = back->eventLog.jobNewLog.rLimits;
  EXPECT_EQ(l[0], 100);
  EXPECT_EQ(l[3], 2048);
  EXPECT_EQ(l[8], 3);
  EXPECT_EQ(l[1], -1);
}

TEST(JobNew, SizeLimitAboveTwoGigabytesDoesNotOverflow) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  // In bytes this is 3072000000, above the int maximum of 2147483647, so both the product and the
  // value read back must be held in 64 bits until it is divided again.
  rec.eventLog.jobNewLog.rLimits[3] = 3000000;
  std::string line = writeOne(&rec);
  EXPECT_NE(line.find(" 3072000000 "), std::string::npos) << line;
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventLog.jobNewLog.rLimits[3], 3000000);
}

TEST(JobNew, LimitsAlreadyInKbAreLeftAlone) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  // The option goes along on the line, so the reader leaves the value alone just as the writer
  // did. Without it the line would show 2097152.
  rec.eventLog.jobNewLog.options = SUB_RLIMIT_KB;
  rec.eventLog.jobNewLog.rLimits[3] = 2048;
  std::string line = writeOne(&rec);
  EXPECT_NE(line.find(" -1 -1 2048 -1 "), std::string::npos) << line;
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->eventLog.jobNewLog.rLimits[3], 2048);
}

TEST(JobNew, EmptyUserNameIsAccepted) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  // The empty name is written as a pair of quotes and keeps its place, so the limits and later
  // fields do not move.
  rec.eventLog.jobNewLog.userName[0] = '\0';
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->eventLog.jobNewLog.userName, "");
  EXPECT_EQ(back->eventLog.jobNewLog.jobId, 7);
}

TEST(JobNew, TransferNameWithQuoteReadsBackAndKeepsLaterFields) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  jobNewLog &j = rec.eventLog.jobNewLog;
  // The second name contains a quote, a number and another quote, which would pass for the end of
  // one field and the start of others if the quotes were not doubled.
  xFile xf{"/data/my \"file\"", "/scratch/x\" 9 \"y", 3};
  j.options = SUB_OTHER_FILES;
  j.nxf = 1;
  j.xf = &xf;
  j.mailUser = S("m@example.invalid");
  // Stands well behind the transfer names, so a 5 read back shows that nothing shifted.
  j.maxNumProcessors = 5;
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr);
  const jobNewLog &b = back->eventLog.jobNewLog;
  ASSERT_EQ(b.nxf, 1);
  EXPECT_STREQ(b.xf[0].subFn, xf.subFn);
  EXPECT_STREQ(b.xf[0].execFn, xf.execFn);
  EXPECT_EQ(b.xf[0].options, 3);
  EXPECT_STREQ(b.mailUser, "m@example.invalid");
  EXPECT_EQ(b.maxNumProcessors, 5);
}

TEST(JobNew, TransferNamesOf4096CharactersReadBack) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  jobNewLog &j = rec.eventLog.jobNewLog;
  const std::string sub(4096, 's'), exec(4096, 'e');
  // The arrays start zeroed, which supplies the terminator that memcpy does not copy.
  xFile xf[2]{};
  memcpy(xf[0].subFn, sub.data(), sub.size());
  memcpy(xf[0].execFn, exec.data(), exec.size());
  xf[0].options = 1;
  // A short name in the second entry shows whether reading went on at the right place after the
  // two long ones.
  strcpy(xf[1].subFn, "next");
  xf[1].options = 2;
  j.options = SUB_OTHER_FILES;
  j.nxf = 2;
  j.xf = xf;
  j.maxNumProcessors = 5;
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr);
  const jobNewLog &b = back->eventLog.jobNewLog;
  ASSERT_EQ(b.nxf, 2);
  EXPECT_EQ(std::string(b.xf[0].subFn), sub);
  EXPECT_EQ(std::string(b.xf[0].execFn), exec);
  EXPECT_STREQ(b.xf[1].subFn, "next");
  EXPECT_EQ(b.xf[1].options, 2);
  EXPECT_EQ(b.maxNumProcessors, 5);
}

TEST(JobNew, NewlinesInTextsAreDroppedOnTheLineNotInTheRecord) {
  eventRec rec = blank(EVENT_JOB_NEW);
  rec.eventLog.jobNewLog = minimalNew();
  // A local array, so the test can check afterwards that the writer did not edit the caller's
  // text.
  char cmd[] = "echo a\necho b";
  rec.eventLog.jobNewLog.preExecCmd = cmd;
  snprintf(rec.eventLog.jobNewLog.command, VN_EV_PATH_LEN, "x\r\ny");
  std::string line = writeOne(&rec);
  // The one newline left is the end of the line itself; one from a text would split the event in
  // two.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_STREQ(cmd, "echo a\necho b");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  // The newline is dropped and not replaced by a space, so the two words close up. In the command
  // below both the carriage return and the newline go.
  EXPECT_STREQ(back->eventLog.jobNewLog.preExecCmd, "echo aecho b");
  EXPECT_STREQ(back->eventLog.jobNewLog.command, "xy");
}

TEST(JobNew, MissingRequiredTextOrNumberFails) {
  std::string line = jnewV29;
  // Cut the line before the description: the bit says it must be there.
  std::string cut = line.substr(0, line.find(" \"the desc\"")) + "\n";
  EXPECT_EQ(readOne(cut), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  // The line ends after chkpntPeriod, so the number for restartPid is missing.
  EXPECT_EQ(readOne("\"JNEW\" \"10260\" 1 101 1001 0 1 1 0 0 0 0\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

// ---- JMOD2 -----------------------------------------------------------------------------------

TEST(JobMod2, NoOptionBitsCarryOnlyTheAlwaysPresentFields) {
  eventRec rec = blank(EVENT_JOB_MODIFY2);
  jobModLog &m = rec.eventLog.jobModLog;
  m.jobIdStr = S("101");
  m.userName = S("alice");
  m.userId = 1001;
  m.subHomeDir = S("/home/alice");
  m.jobFile = S("jf");
  m.fromHost = S("h");
  m.cwd = S("/w");
  m.schedHostType = S("X86");
  m.ttPort = 9;
  // Set without its option bit, so it must neither appear on the line nor come back.
  m.jobName = S("not written");
  std::string line = writeOne(&rec);
  // The 18 zeros in a row are the seven numbers after the user name and the eleven limits, which
  // are on the line even when nothing changed.
  EXPECT_EQ(line, "\"JMOD2\" \"10260\" 1700000000 \"101\" 0 0 0 1001 \"alice\" 0 0 0 0 0 0 0 0 0 "
                  "0 0 0 0 0 0 0 0 0 \"/home/alice\" \"jf\" \"h\" \"/w\" 9 0 \"X86\" 0\n");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  const jobModLog &b = back->eventLog.jobModLog;
  EXPECT_EQ(b.jobName, nullptr);
  EXPECT_STREQ(b.cwd, "/w");
  EXPECT_EQ(b.ttPort, 9);
}

TEST(JobMod2, UserGroupIsReadOnlyFromVersion40) {
  // The options field, 512 here, is the same in all three lines; only the version and the text at
  // the end differ.
  const char *tail = " 1700000000 \"101\" 512 0 0 1001 \"alice\" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                     "0 0 0 \"/h\" \"jf\" \"h\" \"/w\" 9 0 \"X86\" 0";
  eventRec *v40 = readOne(std::string("\"JMOD2\" \"40\"") + tail + " \"ug1\"\n");
  ASSERT_NE(v40, nullptr);
  EXPECT_STREQ(v40->eventLog.jobModLog.userGroup, "ug1");
  // The bit is set but version 39 does not expect the group, so the shorter line is whole and the
  // pointer stays null.
  eventRec *v39 = readOne(std::string("\"JMOD2\" \"39\"") + tail + "\n");
  ASSERT_NE(v39, nullptr);
  EXPECT_EQ(v39->eventLog.jobModLog.userGroup, nullptr);
  // The same short line under version 40 lacks a text it must have.
  EXPECT_EQ(readOne(std::string("\"JMOD2\" \"40\"") + tail + "\n"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
}

TEST(JobMod2, LimitsAreWrittenAndReadUnchanged) {
  eventRec rec = blank(EVENT_JOB_MODIFY2);
  jobModLog &m = rec.eventLog.jobModLog;
  // Every index gets the same value, sizes included. Scaling on one side only would give 2097152
  // or 2 at the size indexes.
  for (int i = 0; i < VN_EV_NLIMITS; i++) m.rLimits[i] = 2048;
  eventRec *back = readOne(writeOne(&rec));
  ASSERT_NE(back, nullptr);
  for (int l : back->eventLog.jobModLog.rLimits) EXPECT_EQ(l, 2048);
}

} // namespace
