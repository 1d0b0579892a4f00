// Tests of the task entry and accounting line text forms.
#include "libs.events_testlib.h"

#include "lib.h"
#include "testenv.h"

#include <cstring>
#include <string>

using namespace evtest;

namespace {

// The quotes inside command and the empty componentName are the cases that quoting has to carry
// through.
taskInfo task() {
  taskInfo t{};
  t.pid = 10;
  t.tid = 2;
  t.status = 3;
  t.startTime = 1700000000;
  t.endTime = 1700000100;
  t.tUUID = S("uu");
  t.command = S("echo \"hi\"");
  t.componentName = S("");
  t.execHost = S("hostA");
  t.statusReason = S("ok");
  t.vnRusage.ru_utime = 1.5;
  return t;
}

TEST(TaskEntry, LineFlagDecidesLeadingBlankAndLineEnd) {
  taskInfo t = task();
  TextSink inLine, own;
  ASSERT_EQ(vnWriteTaskInfo(inLine.fp(), &t, 0), 0);
  ASSERT_EQ(vnWriteTaskInfo(own.fp(), &t, 1), 0);
  std::string a = inLine.text(), b = own.text();
  // One leading blank comes from lineFlag 0 and one from the first number. Quotes inside a text
  // are doubled, so echo "hi" is written as "echo ""hi""".
  EXPECT_EQ(a.rfind("  10 2 3 0 0 1700000000 1700000100 \"uu\" \"echo \"\"hi\"\"\" \"\" ", 0), 0u)
      << a;
  EXPECT_EQ(a.back(), '0');
  // Apart from the extra blank and the line end, both forms must be identical.
  EXPECT_EQ(" " + b, a + "\n");
}

TEST(TaskEntry, QuotedCommandReadsBackIntact) {
  taskInfo t = task();
  TextSink out;
  ASSERT_EQ(vnWriteTaskInfo(out.fp(), &t, 1), 0);
  std::string text = out.text();
  // The task record file is read through its descriptor, so it must be a real file.
  vorntest::TempDir dir;
  FILE *in = fopen(dir.write("tasks", text + text).c_str(), "r");
  ASSERT_NE(in, nullptr);
  reset_mygetc();
  taskInfo *back = vnReadTaskInfo(in);
  ASSERT_NE(back, nullptr) << vnerrno;
  EXPECT_STREQ(back->command, "echo \"hi\"");
  EXPECT_STREQ(back->componentName, "");
  EXPECT_EQ(back->endTime, 1700000100);
  EXPECT_DOUBLE_EQ(back->vnRusage.ru_utime, 1.5);
  // The file holds the same entry twice, so the second read succeeds and the third meets the end.
  EXPECT_NE(vnReadTaskInfo(in), nullptr);
  EXPECT_EQ(vnReadTaskInfo(in), nullptr);
  EXPECT_EQ(vnerrno, VNE_EOF);
  fclose(in);
  reset_mygetc();
}

TEST(TaskEntry, SeveralEntriesAreReadFromOneLine) {
  // Each entry has 7 numbers, 5 texts and 19 usage values; the second starts right after the first
  // one's last value.
  std::string line = "  1 0 0 0 0 0 0 \"a\" \"b\" \"c\" \"d\" \"e\" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                     "0 0 0 0  2 0 0 0 0 0 0 \"f\" \"g\" \"h\" \"i\" \"j\" 0 0 0 0 0 0 0 0 0 0 0 "
                     "0 0 0 0 0 0 0 0";
  char *p = line.data();
  taskInfo *t = _gettaskinfo(&p, int(strlen(p)));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->statusReason, "e");
  t = _gettaskinfo(&p, int(strlen(p)));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pid, 2);
  EXPECT_STREQ(t->tUUID, "f");
  // Both entries are used up, so the first number is missing. That is a format error here, not an
  // end of file.
  EXPECT_EQ(_gettaskinfo(&p, 0), nullptr);
  EXPECT_EQ(vnerrno, VNE_ACCT_FORMAT);
}

TEST(TaskEntry, EventCopyKeepsTheArrayElementOfItsJob) {
  taskInfo t = task();
  // The low 32 bits hold 1234 and the bits above them 7; a copy that went through a 32-bit int
  // would lose the 7.
  t.jobId = 1234 | (VN_LONG_INT(7) << 32);
  taskInfo *copy = evCopyTask_(&t);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->jobId, 1234 | (VN_LONG_INT(7) << 32));
  EXPECT_STREQ(copy->command, "echo \"hi\"");
  freeTaskInfo(copy);
}

// The command line holds a newline followed by text that looks like the start of another record,
// to show that one record can't turn into two lines.
vnAcctRec acct() {
  vnAcctRec a{};
  a.pid = 4321;
  a.username = S("alice");
  a.exitStatus = 256;
  a.dispTime = 1700000000;
  a.termTime = 1700000050;
  a.fromHost = S("sub1");
  a.execHost = S("hostA");
  a.cwd = S("/home/alice");
  a.cmdln = S("run \"x\"\nforged 1 \"u\"");
  a.vnRu.ru_utime = 2.0;
  return a;
}

TEST(AcctLine, WrittenLineReadsBack) {
  vnAcctRec a = acct();
  TextSink out;
  ASSERT_EQ(vnWriteAcctRecord(out.fp(), &a), 0);
  std::string text = out.text();
  EXPECT_EQ(text.rfind("4321 \"alice\" 256 1700000000 1700000050 \"sub1\" \"hostA\" ", 0), 0u);
  // The only newline left is the one that ends the record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  TextStream in(text);
  int lineNum = 0;
  vnAcctRec *back = vnReadAcctRecord(in.fp(), &lineNum);
  ASSERT_NE(back, nullptr) << vnerrno;
  EXPECT_EQ(lineNum, 1);
  // The newline inside the command is dropped on writing, so the two halves come back joined.
  EXPECT_STREQ(back->cmdln, "run \"x\"forged 1 \"u\"");
  EXPECT_EQ(back->termTime, 1700000050);
  EXPECT_DOUBLE_EQ(back->vnRu.ru_utime, 2.0);
  EXPECT_EQ(vnReadAcctRecord(in.fp(), &lineNum), nullptr);
  EXPECT_EQ(vnerrno, VNE_EOF);
  // The read that met the end was counted as well.
  EXPECT_EQ(lineNum, 2);
}

TEST(AcctLine, ShortUsageIsRejectedAndStillCounted) {
  // 18 usage values, one fewer than a full set, while the rest of the line is well formed.
  TextStream in("1 \"u\" 0 1 2 \"f\" \"e\" \"c\" \"x\" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 "
                "18\n");
  int lineNum = 5;
  EXPECT_EQ(vnReadAcctRecord(in.fp(), &lineNum), nullptr);
  EXPECT_EQ(vnerrno, VNE_ACCT_FORMAT);
  EXPECT_EQ(lineNum, 6);
}

TEST(AcctLine, FailedWriteReportsFileError) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Every write to /dev/full fails for lack of space. Without buffering the failure shows during
  // the write call instead of at fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  vnAcctRec a = acct();
  taskInfo t = task();
  EXPECT_EQ(vnWriteAcctRecord(full, &a), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  // Cleared so that the last check can't pass on the value left by the accounting write.
  vnerrno = 0;
  EXPECT_EQ(vnWriteTaskInfo(full, &t, 1), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  fclose(full);
}

} // namespace
