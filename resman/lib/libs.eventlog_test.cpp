// Tests of the event log framing: line header, type table, line buffer, quoting, the
// write-read round trip of every event type and hostile lines.
#include "libs.events_testlib.h"

#include "lib.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace evtest;

namespace {

// ---- header and type table -----------------------------------------------------------------

struct HeaderCase {
  const char *name;
  // Null means the line is built in the test itself, for the case with a type word of 60
  // characters.
  const char *text;
  int type;   // expected type, or 0 when the read fails
  int errnum; // expected vnserrno
};

// Where a case fails matters as much as that it fails. In UnclosedType the first text is read as
// JCLEAN plus a blank, and the error comes only when no opening quote is found for the version.
// VersionEleven and VersionTwelve sit on either side of the length limit for the version text.
const HeaderCase headerCases[] = {
    {"ShortWord", "\"JCLEAN\" \"10260\" 1700000000 5 0\n", EVENT_JOB_CLEAN, 0},
    {"LongFormAlias", "\"JOB_CLEAN\" \"10260\" 1700000000 5 0\n", EVENT_JOB_CLEAN, 0},
    {"CommentsOnly", "# header\n#x\n", 0, VNSE_EOF},
    {"CommentThenEvent", "#h\n\"JCLEAN\" \"10260\" 1 5 0\n", EVENT_JOB_CLEAN, 0},
    {"EmptyLine", "\n", 0, VNSE_EVENT_FORMAT},
    {"NoInput", "", 0, VNSE_EOF},
    {"UnknownWord", "\"JNOPE\" \"10260\" 1 5 0\n", 0, VNSE_UNKNOWN_EVENT},
    {"WrongCase", "\"jclean\" \"10260\" 1 5 0\n", 0, VNSE_UNKNOWN_EVENT},
    {"VersionZero", "\"JCLEAN\" \"0\" 1 5 0\n", 0, VNSE_EVENT_FORMAT},
    {"VersionNotNumber", "\"JCLEAN\" \"abc\" 1 5 0\n", 0, VNSE_EVENT_FORMAT},
    {"VersionEleven", "\"JCLEAN\" \"10260000000\" 1 5 0\n", EVENT_JOB_CLEAN, 0},
    {"VersionTwelve", "\"JCLEAN\" \"102600000000\" 1 5 0\n", 0, VNSE_EVENT_FORMAT},
    {"NothingAfterType", "\"JCLEAN\"", 0, VNSE_EVENT_FORMAT},
    {"NothingAfterVersion", "\"JCLEAN\" \"10260\"", 0, VNSE_EVENT_FORMAT},
    {"TimeNotNumber", "\"JCLEAN\" \"10260\" x 5 0\n", 0, VNSE_EVENT_FORMAT},
    {"UnclosedType", "\"JCLEAN \"10260 1 5 0\n", 0, VNSE_EVENT_FORMAT},
    {"FieldsMissing", "\"JCLEAN\" \"10260\" 1 5\n", 0, VNSE_EVENT_FORMAT},
    {"TypeWordOf60", nullptr, 0, VNSE_EVENT_FORMAT},
};

class EventHeader : public testing::TestWithParam<HeaderCase> {};

// The error number is compared for good lines too, where it must be 0, so an error left over from
// an earlier case would show.
TEST_P(EventHeader, ReadsOrRefusesWithTheRightError) {
  const HeaderCase &c = GetParam();
  // Sixty letters are more than the type word buffer takes, so the header is refused for its
  // length before any lookup in the table.
  std::string text = c.text ? c.text : "\"" + std::string(60, 'J') + "\" \"10260\" 1 5 0\n";
  eventRec *rec = readOne(text);
  EXPECT_EQ(vnserrno, c.errnum);
  if (c.type) {
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, c.type);
  } else {
    EXPECT_EQ(rec, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, EventHeader, testing::ValuesIn(headerCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EventTypes, BothWordsOfEveryTypeGiveItsNumberAndKind) {
  // The numbers of the types of kind 1 are listed here independently of the table, so a changed
  // kind in a row fails this test instead of changing both sides.
  const int jobKinds[] = {1,  2,  3,  4,  5,  10, 12, 13, 14, 16, 17, 18, 19,
                          20, 21, 22, 23, 24, 25, 26, 28, 29, 36, 37, 38, 39};
  for (int t = 1; t <= EVENT_NTYPES; t++) {
    int want = std::find(std::begin(jobKinds), std::end(jobKinds), t) != std::end(jobKinds);
    for (const char *w : {eventTypes_[t].word, eventTypes_[t].alias}) {
      if (!w) continue;
      // Starting from -1, a value that is neither kind, proves that the lookup really stores one.
      int kind = -1;
      EXPECT_EQ(getEventTypeAndKind(const_cast<char *>(w), &kind), t) << w;
      EXPECT_EQ(kind, want) << w;
    }
  }
  // JFINISH lies between the two real words, JFIN and JOB_FINISH, and matches neither. The 7 shows
  // that a failed lookup resets the kind to 0.
  int kind = 7;
  EXPECT_EQ(getEventTypeAndKind(S("JFINISH"), &kind), -1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(vnserrno, VNSE_UNKNOWN_EVENT);
}

// The line is read under its alias, and the record does not remember which word that was, so the
// writer can only use the short one.
TEST(EventTypes, WriterUsesShortWordWhateverWasRead) {
  eventRec *rec =
      readOne("\"JOB_FINISH\" \"10260\" 1700000100 1 2 0 1 0 0 0 0 \"u\" \"q\" \"\" \"\" "
              "\"\" \"h\" \"\" \"\" \"\" \"\" \"f\" 0 0 0 1.0 \"\" \"\" 1 2 3 4 5 6 7 8 "
              "9 10 11 12 13 14 15 16 17 18 19 \"\" \"\" 0 1 \"\" 0 0 0 \"\" \"\" 0 0 "
              "0 \"\"\n");
  ASSERT_NE(rec, nullptr) << vnserrno;
  EXPECT_EQ(rec->type, EVENT_JOB_FINISH);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // test.
  EXPECT_EQ(writeOne(rec).rfind("\"JFIN\" \"10260\" 1700000100 ", 0), 0u);
}

TEST(EventWriter, TypeOutsideTableWritesNothing) {
  // One number below the table, one above it and a negative one. The check precedes all output, so
  // the sink must stay empty.
  for (int type : {0, 40, -1}) {
    eventRec rec = blank(type);
    TextSink out;
    EXPECT_EQ(vnPutEventRec(out.fp(), &rec), -1);
    EXPECT_EQ(vnserrno, VNSE_UNKNOWN_EVENT);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(EventWriter, FailedWriteReportsSystemCallError) {
  // On Linux each write to this device fails as if the disk were full.
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without a buffer the failure comes at the write itself; with one it could stay hidden until
  // fclose, after the result was returned.
  setvbuf(full, nullptr, _IONBF, 0);
  for (int type : {EVENT_JOB_CLEAN, EVENT_JOB_MSG_ACK, EVENT_STREAM_END}) {
    eventRec rec = blank(type);
    // Reset for each type, so the code expected below cannot be left over from the type before.
    vnserrno = 0;
    EXPECT_EQ(vnPutEventRec(full, &rec), -1) << type;
    EXPECT_EQ(vnserrno, VNSE_SYS_CALL) << type;
  }
  fclose(full);
}

TEST(EventWriter, HeaderHasQuotedWordVersionAndTime) {
  eventRec rec = blank(EVENT_JOB_REQUEUE, "10260", 1700000123);
  rec.eventLog.jobRequeueLog = {77, 3};
  EXPECT_EQ(writeOne(&rec), "\"JREQUEUE\" \"10260\" 1700000123 77 3\n");
}

TEST(EventWriter, VersionTextCannotBreakTheLine) {
  // The quote is doubled and the newline dropped on writing, so the version reads back as 10"260.
  // The header is still accepted, because atoi stops at the quote and gives 10, which is not 0.
  eventRec rec = blank(EVENT_JOB_CLEAN, "10\"2\n60");
  rec.eventLog.jobCleanLog = {5, 0};
  std::string line = writeOne(&rec);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->version, "10\"260");
  EXPECT_EQ(back->eventLog.jobCleanLog.jobId, 5);
}

// ---- reader state --------------------------------------------------------------------------

TEST(EventReader, BadLineIsConsumedAndNextLineRead) {
  // Five lines: an empty one, a whole event, an event cut off after its time, an end of stream and
  // an acknowledgement. The two bad ones stand before good ones, to show that a failure costs one
  // line and no more.
  TextStream in("\n\"JCLEAN\" \"10260\" 1 9 0\n\"JCLEAN\" \"10260\" 1\n\"STREAM_END\" \"10260\" 1 "
                "44\n\"JMSG_ACK\" \"10260\" 2 whatever\n");
  int lineNum = 0;
  EXPECT_EQ(vnGetEventRec(in.fp(), &lineNum), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  eventRec *rec = vnGetEventRec(in.fp(), &lineNum);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobCleanLog.jobId, 9);
  // The third line has a valid header but no fields, so here it is the type's reader that fails.
  EXPECT_EQ(vnGetEventRec(in.fp(), &lineNum), nullptr);
  rec = vnGetEventRec(in.fp(), &lineNum);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->type, EVENT_STREAM_END);
  // The 44 on the line is not kept: this type is read by readNothing, and the record shows the
  // zero left by clearing.
  EXPECT_EQ(rec->eventLog.eos.numRecords, 0);
  rec = vnGetEventRec(in.fp(), &lineNum);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->type, EVENT_JOB_MSG_ACK);
  // The word after the time is ignored for an acknowledgement, and the success also clears the
  // error from the third line.
  EXPECT_EQ(vnserrno, 0);
  EXPECT_EQ(vnGetEventRec(in.fp(), &lineNum), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EOF);
  // The number rises once per call: five lines plus the call that met the end of the stream.
  EXPECT_EQ(lineNum, 6);
}

TEST(EventReader, LineOfNineMebibytesIsReadWhole) {
  // Far larger than the first buffer, so getline has to grow it, and no limit on line length may
  // cut the name.
  std::string name(9 * 1024 * 1024, 'm');
  std::string text =
      "\"LINDEX\" \"10260\" 1 2 \"" + name + "\" \"r15s\"\n\"JCLEAN\" \"10260\" 1 4 0\n";
  TextStream in(text);
  int lineNum = 0;
  eventRec *rec = vnGetEventRec(in.fp(), &lineNum);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->eventLog.loadIndexLog.nIdx, 2);
  EXPECT_EQ(strlen(rec->eventLog.loadIndexLog.name[0]), name.size());
  EXPECT_STREQ(rec->eventLog.loadIndexLog.name[1], "r15s");
  // The grown buffer is used again for a short line, which must not show remains of the long one.
  rec = vnGetEventRec(in.fp(), &lineNum);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->eventLog.jobCleanLog.jobId, 4);
}

TEST(EventReader, LineFillingTheBufferExactlyIsNotJoinedWithTheNext) {
  // With its newline this line has exactly EV_LINE_BUF_INITIAL bytes, so the terminator is the one
  // byte that no longer fits and the buffer must grow.
  std::string first(EV_LINE_BUF_INITIAL - 1, 'a');
  TextStream in(first + "\nsecond\n");
  int count = 0;
  char *line = readNextLogLine(in.fp(), &count);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(strlen(line), first.size());
  line = readNextLogLine(in.fp(), &count);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "second");
  EXPECT_EQ(readNextLogLine(in.fp(), &count), nullptr);
  // The third call found no line and so did not count.
  EXPECT_EQ(count, 2);
}

// The stream ends without a newline, so there is nothing to cut off and the text must come back
// whole, counted as one line.
TEST(EventReader, LastLineWithoutNewlineIsReturned) {
  TextStream in("tail");
  int count = 0;
  char *line = readNextLogLine(in.fp(), &count);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "tail");
  EXPECT_EQ(count, 1);
}

// ---- value forms ---------------------------------------------------------------------------

TEST(EventValues, CopyQStrRefusesTooLongAndEmptyRequiredValues) {
  struct Case {
    const char *text;
    // maxLen includes the terminator: 4 admits abc and refuses abcd. The doubled quote in the
    // fifth case counts as one character, so a"b fits as well.
    int maxLen, nonNil, rc;
    const char *field; // what the field holds afterwards
    const char *rest;  // where the position is afterwards
  } cases[] = {
      {" \"abc\" 5", 4, 1, 0, "abc", "5"},
      {" \"abcd\" 5", 4, 0, VNSE_EVENT_FORMAT, "old", "5"},
      {" \"\" 5", 4, 1, VNSE_EVENT_FORMAT, "old", "5"},
      {" \"\" 5", 4, 0, 0, "", "5"},
      {" \"a\"\"b\" 5", 4, 0, 0, "a\"b", "5"},
      {" no quote", 4, 0, VNSE_EVENT_FORMAT, "old", " no quote"},
      {" \"open", 4, 0, VNSE_EVENT_FORMAT, "old", " \"open"},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    char *p = text.data();
    // The preset text tells an untouched field from one that was set to empty. The refused cases
    // must leave it, even where the position has already moved on.
    char field[8] = "old";
    EXPECT_EQ(copyQStr(&p, c.maxLen, c.nonNil, field), c.rc) << c.text;
    EXPECT_STREQ(field, c.field) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST(EventValues, GetIntegerReadsDigitsOnly) {
  struct Case {
    const char *text;
    bool ok;
    int n;
    const char *rest;
  } cases[] = {
      {"12 3", true, 12, "3"}, {"-1 3", false, 0, "1 3"}, {"", false, 0, ""}, {"7", true, 7, ""}};
  for (const Case &c : cases) {
    std::string text = c.text;
    char *p = text.data();
    // Starts at a value no case expects, to show that 0 is stored even when the result is false.
    int n = -5;
    EXPECT_EQ(getInteger(&p, &n), c.ok) << c.text;
    EXPECT_EQ(n, c.n) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST(EventValues, QuotesAreDoubledAndLineEndsDropped) {
  eventRec rec = blank(EVENT_JOB_SWITCH);
  jobSwitchLog &s = rec.eventLog.jobSwitchLog;
  // Both texts need treatment: the queue has an inner quote, and the user name has a carriage
  // return, a newline and a quote in a row.
  s = {1001, 42, "q\"1", 0, "bob\r\n\"x"};
  std::string line = writeOne(&rec);
  // Of bob, CR, LF, quote, x only the line ends vanish and the quote is doubled. What is read back
  // therefore differs from the original in the dropped characters.
  EXPECT_EQ(line, "\"JSWITCH\" \"10260\" 1700000000 1001 42 \"q\"\"1\" 0 \"bob\"\"x\"\n");
  eventRec *back = readOne(line);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->eventLog.jobSwitchLog.queue, "q\"1");
  EXPECT_STREQ(back->eventLog.jobSwitchLog.userName, "bob\"x");
}

// Numbers read in place give what strtol, strtoll and strtof give on the same words,
// plain or not, and leave the line where they would have left it.
TEST(EventValues, NumbersReadAsTheCLibraryReadsThem) {
  // The same word can end at different places for the three readers. With "0x1A" strtol stops at x
  // with 0, while strtof reads the hexadecimal value 26; with "1.5" the integer readers take 1 and
  // stop at the point. Other words probe signs, leading blanks, overflow, incomplete exponents and
  // input without a number.
  const char *words[] = {
      "0",
      "-0",
      "42 7",
      "-17,x",
      "+5",
      " 9",
      "-",
      "x",
      "",
      "007",
      "123456789012345678",
      "1234567890123456789",
      "99999999999999999999 1",
      "-9223372036854775809",
      "2147483648",
      "-2147483649",
      "12abc",
      "1.5",
      "-.25",
      ".5",
      ".",
      "1e3",
      "1e",
      "1e+",
      "1.5.5",
      "0x1A",
      "0x",
      "inf",
      "-infinity",
      "nan",
      "3.4e39",
      "1e-50",
      "2_",
      "7(",
      "1.25 ",
  };
  for (const char *w : words) {
    // Each word gets a heap block of exactly its own size, terminator included, so a memory
    // checker can catch a read past its end.
    std::vector<char> buf(w, w + strlen(w) + 1);
    char *end;
    const long l = strtol(w, &end, 10);
    char *line = buf.data();
    int n = -99;
    // The C library call sets the expectation: it succeeded if it moved its end pointer, and the
    // reader must agree.
    ASSERT_EQ(evGetInt_(&line, &n), end != w) << w;
    if (end != w) {
      EXPECT_EQ(n, int(l)) << w;
      // The reader also passes one separator. For "42 7" strtol ends at offset 2 and the position
      // is 3; for "007" both are 3, as the text ends there.
      EXPECT_EQ(line - buf.data(), (end - w) + (*end ? 1 : 0)) << w;
    }
    const long long ll = strtoll(w, &end, 10);
    line = buf.data();
    int64_t n64 = -99;
    ASSERT_EQ(evGetInt64_(&line, &n64), end != w) << w;
    if (end != w) {
      EXPECT_EQ(n64, int64_t(ll)) << w;
      EXPECT_EQ(line - buf.data(), (end - w) + (*end ? 1 : 0)) << w;
    }
    const float f = strtof(w, &end);
    line = buf.data();
    float got = -99;
    ASSERT_EQ(evGetFloat_(&line, &got), end != w) << w;
    if (end != w) {
      // A nan is not equal to itself, so the two results cannot be compared directly.
      if (std::isnan(f))
        EXPECT_TRUE(std::isnan(got)) << w;
      else
        EXPECT_EQ(got, f) << w;
      EXPECT_EQ(line - buf.data(), (end - w) + (*end ? 1 : 0)) << w;
    }
  }
}

// A text is read the same with or without doubled quotes, at the start of the line or
// after blanks, and a text without its closing quote is refused.
TEST(EventValues, TextsWithAndWithoutDoubledQuotes) {
  const struct {
    // A run of four quotes is an opening quote, a doubled one and a closing one, thus a single
    // quote. Six give two. These are the cases where a wrong pairing would end the text too early
    // or too late.
    const char *line, *text, *rest;
  } cases[] = {
      {"\"plain\" 1", "plain", "1"},
      {"  \"after blanks\" 2", "after blanks", "2"},
      {"\"\" 3", "", "3"},
      {"\"a\"\"b\" 4", "a\"b", "4"},
      {"\"\"\"\" 5", "\"", "5"},
      {"\"x\"\"\"\"y\"", "x\"\"y", ""},
      {"\"\"\"\"\"\" 6", "\"\"", "6"},
      {"\"end\"", "end", ""},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(c.line, c.line + strlen(c.line) + 1);
    char *line = buf.data();
    // Null to begin with, so that the refused lines below can be seen to leave the pointer alone
    // in the same setup.
    char *text = nullptr;
    ASSERT_EQ(evGetText_(&line, &text), 0) << c.line;
    EXPECT_STREQ(text, c.text) << c.line;
    EXPECT_STREQ(line, c.rest) << c.line;
    free(text);
    line = buf.data();
    // The same line goes through the fixed-field reader too, since both use the same unquoting and
    // must agree on text and position. The buffer is as large as copyQStr's own limit.
    char fixed[EV_QSTR_SCRATCH];
    ASSERT_EQ(copyQStr(&line, int(sizeof fixed), 0, fixed), 0) << c.line;
    EXPECT_STREQ(fixed, c.text) << c.line;
    EXPECT_STREQ(line, c.rest) << c.line;
  }
  // In the third case the last two quotes form a pair, so the text is still open when the line
  // ends.
  for (const char *bad : {"\"open", "none", "\"a\"\"", ""}) {
    std::vector<char> buf(bad, bad + strlen(bad) + 1);
    char *line = buf.data();
    char *text = nullptr;
    EXPECT_EQ(evGetText_(&line, &text), VNSE_EVENT_FORMAT) << bad;
    EXPECT_EQ(text, nullptr) << bad;
  }
}

TEST(EventValues, NewlineInTextCannotForgeASecondEvent) {
  eventRec rec = blank(EVENT_JOB_SIGNAL);
  signalLog &s = rec.eventLog.signalLog;
  s.jobId = 1;
  // The symbol tries to close its own text, end the line and start a complete job clean event.
  // Written unescaped, it would be read as a second record.
  s.signalSymbol = S("KILL\"\n\"JCLEAN\" \"10260\" 1 666 0\n");
  snprintf(s.userName, sizeof(s.userName), "root");
  std::string line = writeOne(&rec);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  TextStream in(line);
  int n = 0;
  eventRec *back = vnGetEventRec(in.fp(), &n);
  ASSERT_NE(back, nullptr);
  // The newlines are gone and the quotes are back to single ones, so the would-be event is only
  // part of the symbol.
  EXPECT_STREQ(back->eventLog.signalLog.signalSymbol, "KILL\"\"JCLEAN\" \"10260\" 1 666 0");
  // A second record here would mean that the text had broken out of its line.
  EXPECT_EQ(vnGetEventRec(in.fp(), &n), nullptr);
  EXPECT_EQ(vnserrno, VNSE_EOF);
}

// ---- round trip of every type --------------------------------------------------------------

char *hosts3[] = {S("hostA"), S("host\"B"), S("hostC")};
// Sample records point straight at these arrays. They have namespace scope so that they outlive
// the function that builds a record, and records share them instead of owning them.
char *names2[] = {S("r15s"), S("mem")};
char *effect2[] = {S("select[mem>1]"), S("span[hosts=1]")};
int erIdx3[] = {0, 1, 1};
// 65535 is the largest value of the element type, so a reader or writer that treats it as signed
// or narrower would show. The 255 in the next array does the same for one byte.
uint16_t ports3[] = {6001, 6002, 65535};
uint8_t numa3[] = {0, 1, 255};
int minSlots2[] = {1, 4};
int maxSlots2[] = {2, 8};
xFile xfers[2] = {{"/in/a\"b", "/exec/a", 1}, {"in2", "exec2", 3}};

// The argument keeps the tasks apart: pid 100 and tid 0 for the first, 101 and 1 for the second,
// so swapped or repeated entries change the line. The command has inner quotes and the status
// reason is empty, two forms that text fields must carry.
taskInfo sampleTask(int n) {
  taskInfo t{};
  t.pid = 100 + n;
  t.tid = n;
  t.status = 2;
  t.exitStatus = 0;
  t.exitCode = 1;
  t.startTime = 1700000001;
  t.endTime = 1700000009;
  t.tUUID = S("uuid-1");
  t.command = S("run \"this\" now");
  t.componentName = S("comp");
  t.execHost = S("hostA");
  t.statusReason = S("");
  // These values are positional: a field added in the middle of the struct shifts the ones after
  // it without necessarily failing to compile.
  t.vnRusage = {1.5, 0.25, 2048, 0, 0, 0, 0, 7, 1, 0, 3, 4, 0, 0, 0, 0, 5, 6, -1};
  t.taskRusage = {1, 2, 3, 4, 0, nullptr, 0, nullptr, 5, 0, nullptr, 6, 7, 0, nullptr};
  return t;
}

taskInfo task0 = sampleTask(0), task1 = sampleTask(1);
taskInfo *tasks2[] = {&task0, &task1};
jRusage jru1 = {10, 20, 30, 40, 0, nullptr, 0, nullptr, 50, 0, nullptr, 60, 70, 0, nullptr};
pRusage proc1 = {"hostA", 321, 2, {321, 320, 9, 5, 4, 1024, 0, 3, 11, 12, 0, ""}, 0};
pRusage *procs1[] = {&proc1};
// The section pointer is null here because the array is defined only on the next line; sample
// fills it in.
reduceReq reduce2 = {0, 0, 2, nullptr};
redSect sects2[2] = {{2, 0, {1, 2}}, {1, 0, {4}}};
vnRusage ru19 = {3.5, 1.25, 4096, 0, 0, 0, 0, 10, 2, 0, 8, 9, 0, 0, 0, 0, 11, 12, -1};

// Fills a new-job record with nearly every kind of content: lists, texts with quotes or blanks,
// and option bits together with the texts they name, such as SUB2_APP with app and SUB2_RERUNEXIT
// with rerunExit. The job modify type uses the same union member and so the same sample.
void fillNew(jobNewLog &j) {
  j.jobId = 101;
  j.userId = 1001;
  snprintf(j.userName, sizeof j.userName, "alice");
  j.options = SUB_INTERACTIVE | SUB_POST_EXEC | SUB_OTHER_FILES;
  j.options2 = SUB2_BLOCK | SUB2_JOB_DESC | SUB2_APP | SUB2_EL_NOTIFY_CMD | SUB2_RERUNEXIT;
  j.numProcessors = 4;
  j.submitTime = 1700000000;
  j.beginTime = 1700000500;
  j.termTime = 1700009000;
  j.sigValue = 9;
  j.chkpntPeriod = 60;
  j.restartPid = 0;
  // One limit differs from the rest, so a value that slips to a neighbouring position can be
  // noticed.
  for (int i = 0; i < VN_EV_NLIMITS; i++) j.rLimits[i] = i == 3 ? 2048 : -1;
  snprintf(j.hostSpec, sizeof j.hostSpec, "hostA");
  j.hostFactor = 1.5f;
  j.umask = 18;
  snprintf(j.queue, sizeof j.queue, "normal");
  j.resReq = S("select[mem>100] rusage[mem=100]");
  snprintf(j.fromHost, sizeof j.fromHost, "sub1");
  snprintf(j.cwd, sizeof j.cwd, "/home/alice/work dir");
  snprintf(j.jobFile, sizeof j.jobFile, "1700000000.101");
  j.numAskedHosts = 3;
  j.askedHosts = hosts3;
  j.dependCond = S("done(100)");
  j.preExecCmd = S("echo pre");
  snprintf(j.jobName, sizeof j.jobName, "job[1-10]");
  snprintf(j.command, sizeof j.command, "sleep \"10\"");
  j.nxf = 2;
  j.xf = xfers;
  j.mailUser = S("alice@example.invalid");
  j.projectName = S("proj");
  j.ttPort = 7000;
  j.maxNumProcessors = 8;
  j.schedHostType = S("X86_64");
  j.loginShell = S("/bin/bash");
  j.idx = 3;
  j.userPriority = 50;
  j.userGroup = S("ug1");
  j.abs_run_limit = 3600;
  j.job_group = S("/g1");
  j.job_description = S("a description");
  // 2 to the power of 40 is 1099511627776 and needs more than 32 bits, so passing it through an
  // int on the way out or in would change it.
  j.priority = 1LL << 40;
  j.app = S("app1");
  j.elNotifyCmd = S("notify.sh");
  j.rerunExit = S("3 4");
  j.postExecCmd = S("echo post");
}

void fillMod(jobModLog &m) {
  m.jobIdStr = S("101[3]");
  m.options = SUB_JOB_NAME | SUB_QUEUE | SUB_HOST | SUB_RES_REQ | SUB_HOST_SPEC | SUB_DEPEND_COND |
              SUB_IN_FILE | SUB_OUT_FILE | SUB_ERR_FILE | SUB_CHKPNT_PERIOD | SUB_CHKPNT_DIR |
              SUB_OTHER_FILES | SUB_PRE_EXEC | SUB_MAIL_USER | SUB_PROJECT_NAME | SUB_LOGIN_SHELL |
              SUB_USER_GROUP | SUB_POST_EXEC;
  m.options2 = SUB2_MODIFY_CMD | SUB2_IN_FILE_SPOOL | SUB2_JOB_CMD_SPOOL | SUB2_JOB_PRIORITY |
               SUB2_JOB_DESC | SUB2_APP | SUB2_EL_NOTIFY_CMD | SUB2_RERUNEXIT;
  m.delOptions = 0x10;
  m.delOptions2 = 0x20;
  m.userId = 1001;
  m.userName = S("alice");
  m.submitTime = 1700000000;
  m.numProcessors = 2;
  m.jobName = S("renamed");
  m.queue = S("short");
  m.numAskedHosts = 2;
  // The array has three hosts but the count says 2, so the third must not appear on the line.
  m.askedHosts = hosts3;
  m.resReq = S("mem>10");
  // Each limit has a value of its own, from 2048 upwards, which makes a swapped or skipped one
  // visible.
  for (int i = 0; i < VN_EV_NLIMITS; i++) m.rLimits[i] = 2048 + i;
  // Goes through the addresses of the fields, so one text with inner quotes lands in each. A new
  // text field of this record belongs in the list, or it stays null in the sample.
  for (char **t :
       {&m.hostSpec,    &m.dependCond,  &m.subHomeDir,    &m.inFile,          &m.outFile,
        &m.errFile,     &m.command,     &m.inFileSpool,   &m.commandSpool,    &m.chkpntDir,
        &m.jobFile,     &m.fromHost,    &m.cwd,           &m.preExecCmd,      &m.mailUser,
        &m.projectName, &m.loginShell,  &m.schedHostType, &m.job_description, &m.app,
        &m.userGroup,   &m.elNotifyCmd, &m.rerunExit,     &m.postExecCmd})
    *t = S("v \"x\"");
  m.chkpntPeriod = 30;
  m.nxf = 1;
  m.xf = xfers;
  m.ttPort = 1234;
  m.maxNumProcessors = 4;
  m.userPriority = 7;
}

void fillFinish(jobFinishLog &f) {
  f.jobId = 101;
  f.userId = 1001;
  snprintf(f.userName, sizeof f.userName, "alice");
  f.options = 0;
  f.numProcessors = 2;
  f.jStatus = 64;
  f.submitTime = 1700000000;
  f.beginTime = 0;
  f.termTime = 0;
  f.startTime = 1700000010;
  f.endTime = 1700000100;
  snprintf(f.queue, sizeof f.queue, "normal");
  f.resReq = S("mem>1");
  snprintf(f.fromHost, sizeof f.fromHost, "sub1");
  snprintf(f.cwd, sizeof f.cwd, "/tmp");
  snprintf(f.jobFile, sizeof f.jobFile, "1700000000.101");
  f.numAskedHosts = 1;
  f.askedHosts = hosts3;
  f.hostFactor = 2.0f;
  f.numExHosts = 3;
  f.execHosts = hosts3;
  snprintf(f.jobName, sizeof f.jobName, "job");
  snprintf(f.command, sizeof f.command, "a.out");
  f.vnRusage = ru19;
  f.cpuTime = 4.75f;
  // Gives the texts a short common value first; app and ugroup are overwritten right after the
  // loop, so their assignments must stay below it.
  for (char **t :
       {&f.dependCond, &f.preExecCmd, &f.mailUser, &f.projectName, &f.loginShell, &f.jobDescription,
        &f.app, &f.allocation, &f.ugroup, &f.combined_resreq, &f.rerunExit, &f.postExecCmd})
    *t = S("t");
  f.app = S("app1");
  f.ugroup = S("ug1");
  f.exitStatus = 256;
  f.maxNumProcessors = 2;
  f.idx = 0;
  f.maxRMem = 1000;
  f.maxRSwap = 2000;
  f.runTime = 90;
  f.avgMem = 500;
  f.runLimit = -1;
  // The count and the list of pointers go together: two entries in tasks2, and three in hosts3 for
  // the executing hosts above.
  f.numTaskInfo = 2;
  f.taskInfos = tasks2;
  f.gpu_reserved = 1;
  f.max_ngpus = 2;
  f.req_memmb = 4096;
}

// Builds a filled record for a type by setting the union member that the type's table row names.
// The record is returned by value, but its pointers lead to the shared arrays and literals above,
// so it must not be handed to freeLogRec.
eventRec sample(int type) {
  eventRec rec = blank(type);
  eventLog &e = rec.eventLog;
  switch (type) {
  case EVENT_JOB_NEW:
  case EVENT_JOB_MODIFY:
    fillNew(e.jobNewLog);
    break;
  case EVENT_JOB_MODIFY2:
    fillMod(e.jobModLog);
    break;
  case EVENT_JOB_START:
  case EVENT_PRE_EXEC_START:
    // The values follow the declaration order of the struct, and three parallel lists of three
    // entries hang on the host count of 3.
    e.jobStartLog = {101,      2,         4000,      4000,        1.5f,    3, hosts3,
                     S("pre"), S("post"), 0x10,      3,           S("ug"), 2, effect2,
                     erIdx3,   ports3,    S("gpu0"), S("mapped"), numa3};
    break;
  case EVENT_JOB_STATUS:
    e.jobStatusLog = {101, 4,   1, 2,      1.25f, 1700000050, 1,    ru19, 0, 0, 3,
                      900, 450, 2, tasks2, 8,     1000,       2000, 7,    1, 2};
    break;
  case EVENT_JOB_SWITCH:
    e.jobSwitchLog = {1001, 101, "short", 3, "alice"};
    break;
  case EVENT_JOB_MOVE:
    e.jobMoveLog = {1001, 101, 2, 1, 3, "alice"};
    break;
  case EVENT_QUEUE_CTRL:
    e.queueCtrlLog = {1, "normal", 0, "root"};
    break;
  case EVENT_HOST_CTRL:
    e.hostCtrlLog = {2, "hostA", 0, "root", "closed for \"repair\""};
    break;
  case EVENT_SCHED_DIE:
    e.schedExitLog = {"master1", 3, 1};
    break;
  case EVENT_SCHED_UNFULFILL:
    e.unfulfillLog = {101, 1, 9, 15, 2, 600, 1, 3};
    break;
  case EVENT_JOB_FINISH:
    fillFinish(e.jobFinishLog);
    break;
  case EVENT_LOAD_INDEX:
    e.loadIndexLog = {2, names2};
    break;
  case EVENT_CHKPNT:
    e.chkpntLog = {101, 300, 4000, 1, 2, 3};
    break;
  case EVENT_MIG:
    e.migLog = {101, 3, hosts3, 1001, 3, "alice"};
    break;
  case EVENT_SCHED_START:
    e.schedStartLog = {"master1", "cluster one", 12, 4};
    break;
  case EVENT_JOB_SIGNAL:
    e.signalLog = {1001, 101, S("SIGKILL"), 2, 3, "alice"};
    break;
  case EVENT_JOB_EXECUTE:
    e.jobExecuteLog = {101, 1001, S("/home/alice"), S("/tmp/w d"), 4000, S("alice"), 4001, 3};
    break;
  case EVENT_JOB_MSG:
    // The newline is already dropped in the first writing, so the second writing can match the
    // first even though the message read back differs from this one.
    e.jobMsgLog = {101, 3, S("two\nlines")};
    break;
  case EVENT_JOB_MSG_ACK:
    break;
  case EVENT_JOB_REQUEUE:
    e.jobRequeueLog = {101, 3};
    break;
  case EVENT_JOB_SIGACT:
    e.sigactLog = {101, 60, 4000, 4, 5, 6, S("SIGSTOP"), 1, 3};
    break;
  case EVENT_JM_JOB_STATUS:
    e.jmJobStatusLog = {101, 4, 1,     2,     4000,  9,          60, 1,      2, 3,
                        4,   3, &jru1, &jru1, &jru1, 1700000040, 2,  tasks2, 1, procs1};
    break;
  case EVENT_JOB_START_ACCEPT:
    e.jobStartAcceptLog = {101, 4000, 4000, 3, 0x20};
    break;
  case EVENT_JOB_CLEAN:
    e.jobCleanLog = {101, 3};
    break;
  case EVENT_JOB_FORCE:
    e.jobForceRequestLog = {1001, 3, hosts3, 101, 3, 1, "admin"};
    break;
  case EVENT_LOG_SWITCH:
    e.logSwitchLog = {555};
    break;
  case EVENT_JOB_ATTR_SET:
    e.jobAttrSetLog = {101, 3, 1001, 7000, nullptr};
    break;
  case EVENT_STREAM_END:
    // The count must be 0 here: reading does not keep it, so any other number would be written the
    // first time and come back as 0 the second.
    e.eos = {0};
    break;
  case EVENT_JGRP_ADD:
    e.jgrpLog = {"g1", "/a/g1", 1001, "alice", 1, 1700000000, 10};
    break;
  case EVENT_JGRP_DEL:
    e.jgrpLog = {"", "/a/g1", 0, "", 0, 0, 0};
    break;
  case EVENT_JGRP_MOD:
    e.jgrpMod = {"/a/g1", 20};
    break;
  case EVENT_JOB_PREEMPTING:
    e.jobPreempting = {101, 3, 3, hosts3};
    break;
  case EVENT_JOB_PREEMPTED:
    e.jobPreempted = {102, 0, 101, 3};
    break;
  case EVENT_ELJOB_NEW:
    e.elJobNewLog = {101, 3, 2, minSlots2, maxSlots2};
    break;
  case EVENT_ELJOB_SCHED:
    e.elJobSchedLog = {101, 3, 3, hosts3, 2, effect2, erIdx3, ports3, S("gpu"), numa3};
    break;
  case EVENT_JOB_EXPAND:
    e.jobExpandLog = {101, 3, S("1*{select[mem>1]}"), "alice"};
    break;
  case EVENT_JOB_REDUCE:
    // Joins the request with its two sections, matching the count of 2 given where reduce2 is
    // defined.
    reduce2.redSects = sects2;
    e.jobReduceLog = {101, 3, &reduce2, "alice"};
    break;
  default:
    // A type without a case keeps the blank record, so a new event type is still tested, but with
    // empty fields until it gets a sample.
    break;
  }
  return rec;
}

class EveryType : public testing::TestWithParam<int> {};

// The comparison is between lines, not records, so texts may lose characters in the first writing
// as long as the result is stable afterwards.
TEST_P(EveryType, WrittenLineReadsBackToTheSameLine) {
  eventRec rec = sample(GetParam());
  std::string line = expectRoundTrip(&rec);
  // Counts line ends for every type, including those whose sample text contains one.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

// The upper bound of the range is exclusive, hence the added 1 to include the last type.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, testing::Range(1, EVENT_NTYPES + 1),
                         [](const auto &info) {
                           return std::string(eventTypes_[info.param].word);
                         });

TEST(EventRoundTrip, WriterDoesNotChangeTheCallersRecord) {
  for (int type = 1; type <= EVENT_NTYPES; type++) {
    eventRec rec = sample(type);
    eventRec copy = rec;
    writeOne(&rec);
    // Compares the bytes of the record, which covers its numbers, fixed texts and pointers, but
    // not the texts behind the pointers.
    EXPECT_EQ(memcmp(&rec, &copy, sizeof rec), 0) << type;
  }
}

TEST(EventRoundTrip, WriteFailingAnywhereInTheLineIsReported) {
  for (int type = 1; type <= EVENT_NTYPES; type++) {
    eventRec rec = sample(type);
    // A full writing gives the length from which the points of failure are derived.
    const size_t len = writeOne(&rec).size();
    // A stream with room for only part of the line: the failure may come at any field,
    // the last ones and the line end included.
    for (size_t room : {len / 3, len / 2, len - 2, len - 1}) {
      std::string buf(room + 1, '\0');
      FILE *fp = fmemopen(buf.data(), room, "w");
      ASSERT_NE(fp, nullptr);
      // Unbuffered, so the lack of room is reported to the writer and not first at fclose.
      setvbuf(fp, nullptr, _IONBF, 0);
      vnserrno = 0;
      EXPECT_EQ(vnPutEventRec(fp, &rec), -1) << type << " room " << room;
      EXPECT_EQ(vnserrno, VNSE_SYS_CALL) << type << " room " << room;
      fclose(fp);
    }
  }
}

TEST(EventReader, NextRecordStartsZeroedAfterALargeOne) {
  // The first two types are cleared field by field through clearRecord, and the third as one
  // block, so both ways are covered.
  for (int type : {EVENT_JOB_NEW, EVENT_JOB_FINISH, EVENT_HOST_CTRL}) {
    eventRec big = sample(type);
    std::string first = writeOne(&big);
    // The second line has the same type but empty fields, so anything still in them must come from
    // the first.
    eventRec small = blank(type);
    std::string second = writeOne(&small);
    TextStream in(first + second);
    int n = 0;
    ASSERT_NE(vnGetEventRec(in.fp(), &n), nullptr) << type;
    eventRec *rec = vnGetEventRec(in.fp(), &n);
    ASSERT_NE(rec, nullptr) << type;
    // Fields left empty on the second line must be empty to their last byte.
    static const char zeros[sizeof(eventLog)] = {};
    const eventLog &e = rec->eventLog;
    if (type == EVENT_JOB_NEW) {
      // The whole field is compared instead of its text, since a string comparison would stop at
      // the first terminator and miss bytes left behind it.
      EXPECT_EQ(memcmp(e.jobNewLog.cwd, zeros, VN_EV_PATH_LEN), 0);
      EXPECT_EQ(memcmp(e.jobNewLog.command, zeros, VN_EV_PATH_LEN), 0);
      // The pointer must be null again, because a leftover one would be freed a second time with
      // this record.
      EXPECT_EQ(e.jobNewLog.askedHosts, nullptr);
    } else if (type == EVENT_JOB_FINISH) {
      EXPECT_EQ(memcmp(e.jobFinishLog.jobName, zeros, VN_EV_PATH_LEN), 0);
      EXPECT_EQ(e.jobFinishLog.numTaskInfo, 0);
    } else {
      EXPECT_EQ(memcmp(e.hostCtrlLog.message, zeros, VN_EV_PATH_LEN), 0);
    }
  }
}

// ---- hostile lines -------------------------------------------------------------------------

TEST(EventHostile, CountsLargerThanTheLineAreFormatErrors) {
  // Each line announces more entries than its remaining characters could hold. The right outcome
  // is a format error, not a memory error, which shows that the count is refused before an array
  // of that size is requested.
  const char *lines[] = {
      "\"MIG\" \"10260\" 1 101 2147483647 \"h\"",
      "\"LINDEX\" \"10260\" 1 1000000000",
      "\"JFORCE\" \"10260\" 1 101 1 0 0 999999999 \"h\"",
      "\"JPREEMPTING\" \"10260\" 1 101 0 2000000000 \"h\"",
      "\"ELJOB_NEW\" \"10260\" 1 101 0 2000000000 1 2",
      "\"ELJOB_SCHED\" \"10260\" 1 101 0 2000000000 \"h\"",
      "\"JSTART\" \"10260\" 1 101 2 3 3 1.0 2000000000 \"h\"",
      "\"JOB_REDUCE\" \"10260\" 1 101 0 0 2000000000 1 1 \"u\"",
      "\"JOB_REDUCE\" \"10260\" 1 101 0 0 1 513 1 \"u\"",
      "\"JSTATUS\" \"10260\" 1 101 4 0 0 1.0 0 0 0 0 1 1 2000000000",
      "\"JM_JSTATUS\" \"10260\" 1 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 5 6 7 1 2 3 4 5 6 7 1 2 3 4 "
      "5 6 7 0 0 2000000000",
  };
  for (const char *l : lines) {
    EXPECT_EQ(readOne(l), nullptr) << l;
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT) << l;
  }
}

TEST(EventHostile, HostNamesLongerThanTheirFieldAreRefused) {
  // One character too many for a field of 64 bytes with its terminator; the 63 used further down
  // are the longest accepted name.
  std::string longHost(64, 'h');
  for (std::string l : {"\"MIG\" \"10260\" 1 101 1 \"" + longHost + "\" 0 0 \"u\"",
                        "\"JPREEMPTING\" \"10260\" 1 101 0 1 \"" + longHost + "\""}) {
    EXPECT_EQ(readOne(l), nullptr) << l;
    EXPECT_EQ(vnserrno, VNSE_EVENT_FORMAT);
  }
  // The counterpart at the limit guards against a check that is one too strict.
  eventRec *ok = readOne("\"MIG\" \"10260\" 1 101 1 \"" + std::string(63, 'h') + "\" 0 0 \"u\"");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(strlen(ok->eventLog.migLog.askedHosts[0]), 63u);
}

TEST(EventHostile, TruncatedLinesOfEveryTypeFailWithoutCrashing) {
  for (int type = 1; type <= EVENT_NTYPES; type++) {
    eventRec rec = sample(type);
    std::string line = writeOne(&rec);
    // Removes the newline, so that each cut below ends the line in the middle of its content.
    line.pop_back();
    // Every cut must either read (a tail the layout calls optional) or fail cleanly.
    for (size_t cut = 0; cut < line.size(); cut += 1 + line.size() / 97) {
      eventRec *back = readOne(line.substr(0, cut));
      if (!back) {
        // A null result without an error number would leave the caller unable to tell why reading
        // stopped.
        EXPECT_NE(vnserrno, 0) << type << " cut " << cut;
      }
    }
  }
}

TEST(EventHostile, VeryLongFixedTextLeavesFieldEmptyAndReadsOn) {
  // Far beyond the size of the field. The text is refused but passed over, and the event as a
  // whole is still accepted.
  std::string longName(10000, 'q');
  eventRec *rec = readOne("\"JSWITCH\" \"10260\" 1 1001 101 \"" + longName + "\" 3 \"alice\"");
  ASSERT_NE(rec, nullptr);
  // The field is empty because the record was cleared beforehand and nothing of the long text was
  // copied, not even its beginning.
  EXPECT_STREQ(rec->eventLog.jobSwitchLog.queue, "");
  // The values after the long text prove that the position moved behind its closing quote.
  EXPECT_EQ(rec->eventLog.jobSwitchLog.idx, 3);
  EXPECT_STREQ(rec->eventLog.jobSwitchLog.userName, "alice");
}

} // namespace
