// Logical lines, words, tokens, quoted values and strings, number tests, bounded append,
// command words and the long-option parser.
#include "lib.h"
#include "testenv.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;

namespace {

// A stream over the given bytes, backed by a real descriptor so that mygetc can read it.
struct MemFile {
  FILE *fp;
  explicit MemFile(const std::string &bytes) : fp(tmpfile()) {
    fwrite(bytes.data(), 1, bytes.size(), fp);
    // The rewind flushes the written bytes down to the descriptor and moves its offset back to 0,
    // so raw mode, which calls read() on the descriptor, sees them as well as the stream modes.
    rewind(fp);
    // The raw reader's shared buffer is keyed by descriptor number. A new temporary file can get
    // the number of one just closed, and without this reset it would be served that file's
    // leftover bytes.
    reset_mygetc();
  }
  ~MemFile() { fclose(fp); }
};

// lines holds logical lines, count the physical ones as the reader tallied them: "a \", newline,
// "b", newline gives one line and a count of 2.
struct Lines {
  std::vector<std::string> lines;
  int count = 0;
};

// Each line is copied into the result before the next call, because the reader reuses or frees its
// buffer then. A null ends the loop.
Lines readAll(const std::string &input, int confFormat, bool skipBlank) {
  MemFile f(input);
  Lines out;
  char *line;
  while ((line = skipBlank ? getNextLineC_(f.fp, &out.count, confFormat)
                           : getNextLineD_(f.fp, &out.count, confFormat)))
    out.lines.push_back(line);
  return out;
}

using V = std::vector<std::string>;

// The count goes up per newline consumed, so an unterminated last line adds nothing: "x " yields
// the line "x" and a count of 0. In the first row the blank after "a" is stored, the backslash and
// newline become a second blank, and "b" follows, hence two blanks.
TEST(LogicalLines, EachModeJoinsCommentsQuotesAndBlanksAsItShould) {
  const struct {
    const char *name;
    std::string input;
    // 0 selects the raw reader and 1 the stream reader with comments and escapes; any other value,
    // such as 2, selects the stream reader without them.
    int conf;
    V lines;
    int count;
  } cases[] = {
      {"continuation keeps the blank before the backslash", "a \\\nb\n", 1, {"a  b"}, 2},
      {"hash inside quotes is kept, outside ends the line",
       "x \"#y\" #z\nk\n",
       1,
       {"x \"#y\"", "k"},
       2},
      {"a comment line is an empty line", "#c\nk=v\n", 1, {"", "k=v"}, 2},
      {"last line without newline is trimmed", "a \n", 1, {"a"}, 1},
      {"unterminated last line of one character and a blank", "x ", 1, {"x"}, 0},
      {"unterminated last line of blanks ends the input", "a\n   ", 1, {"a"}, 1},
      {"empty lines ended by a newline are returned", "a\n\n", 1, {"a", ""}, 2},
      {"backslash at end of input is dropped", "ab\\", 1, {"ab"}, 0},
      {"escaped white space is a blank without the backslash", "a\\\tb\n", 1, {"a b"}, 1},
      {"escaped ordinary character keeps its backslash", "a\\xb\n", 1, {"a\\xb"}, 1},
      {"escaped quote does not open a quoted part", "a \\\"#b\n", 1, {"a \\\""}, 1},
      {"comment running to the end of input", "k=v #c", 1, {"k=v"}, 0},
      {"quote state does not carry to the next line", "a \"b\nc #d\n", 1, {"a \"b", "c"}, 2},
      {"raw mode: hash and backslash are ordinary", "a#b \\\nc\n", 0, {"a#b \\", "c"}, 2},
      {"raw mode: white space becomes blanks, leading kept", "\ta\tb\r\n", 0, {" a b"}, 1},
      {"raw mode: unterminated last line", "x y ", 0, {"x y"}, 0},
      {"stream mode without comments", "a#b\\\n", 2, {"a#b\\"}, 1},
  };
  for (const auto &c : cases) {
    Lines got = readAll(c.input, c.conf, false);
    EXPECT_EQ(got.lines, c.lines) << c.name;
    EXPECT_EQ(got.count, c.count) << c.name;
  }
}

// The input holds five newlines, and skipped lines are still counted, so both modes end at 5
// although "b" is unterminated. "#c" is an ordinary line in raw mode but an empty one, and so
// skipped, in configuration mode.
TEST(LogicalLines, SkippingReaderDropsEmptyAndBlankLines) {
  for (int conf : {0, 1}) {
    Lines got = readAll("\n  \na\n#c\n\t\nb", conf, true);
    V want = conf ? V{"a", "b"} : V{"a", "#c", "b"};
    EXPECT_EQ(got.lines, want) << conf;
    EXPECT_EQ(got.count, 5) << conf;
  }
}

TEST(LogicalLines, LinesLongerThanTheFirstBufferComeBackWhole) {
  // 12305 characters, so the 4096-byte buffer must grow: raw mode asks for 12306 bytes at once,
  // rounded up to 16384, while stream mode grows a step at a time. The second copy has no newline
  // and covers the unterminated case too.
  const std::string big(3 * 4096 + 17, 'z');
  for (int conf : {0, 1}) {
    Lines got = readAll(big + "\n" + big, conf, false);
    ASSERT_EQ(got.lines.size(), 2u) << conf;
    EXPECT_EQ(got.lines[0], big);
    EXPECT_EQ(got.lines[1], big);
  }
}

// The line buffer is reused from line to line: a short line after a long one, or an
// empty one, holds nothing of the long one.
TEST(LogicalLines, ShortLineAfterALongOneHoldsOnlyItself) {
  const std::string big(2 * 4096 + 5, 'z');
  for (int conf : {0, 1}) {
    // The blank after the second long line must be trimmed even though it lies past the first
    // buffer step. Four newlines give the count of 4, the final "c" having none.
    Lines got = readAll(big + "\nab\n\n" + big + " \nc", conf, false);
    EXPECT_EQ(got.lines, (V{big, "ab", "", big, "c"})) << conf;
    EXPECT_EQ(got.count, 4) << conf;
  }
}

TEST(LogicalLines, RawReaderDoesNotHandLeftoverBytesOfOneFileToAnother) {
  MemFile a("a1\na2\n");
  MemFile b("b1\n");
  reset_mygetc();
  // This one read pulls all six bytes of a into the shared buffer and leaves "a2" and its newline
  // there. The switch to b's descriptor must drop them, which also means that a cannot be
  // continued afterwards.
  ASSERT_STREQ(getNextLineD_(a.fp, nullptr, 0), "a1");
  EXPECT_STREQ(getNextLineD_(b.fp, nullptr, 0), "b1");
}

TEST(LogicalLines, OwnReaderLeavesTheSharedLineAloneAndMeasuresCutLines) {
  MemFile outer("outer line\n");
  char *held = getNextLineD_(outer.fp, nullptr, 1);
  MemFile inner("short\n" + std::string(50, 'q') + "   \n");
  // With a limit of 10, the line of 50 letters and 3 blanks stores 10 characters, while the
  // running total reaches 53 and the end of the last non-blank stays at 50, which is what length()
  // gives.
  vnLineReader_ reader(10);
  EXPECT_STREQ(reader.next(inner.fp, nullptr, 1), "short");
  EXPECT_STREQ(reader.next(inner.fp, nullptr, 1), "qqqqqqqqqq");
  EXPECT_EQ(reader.length(), 50u);
  EXPECT_EQ(reader.next(inner.fp, nullptr, 1), nullptr);
  // Checked only after the other reader has gone through its whole input, so a buffer shared
  // between the two would show here.
  EXPECT_STREQ(held, "outer line");
}

TEST(LogicalLines, OwnReaderTellsTheFirstPhysicalLineOfEachLine) {
  MemFile f("\n\na \\\nb\n\nlast");
  vnLineReader_ reader;
  int count = 0;
  EXPECT_STREQ(reader.next(f.fp, &count, 1), "a  b");
  EXPECT_EQ(reader.lineNumber(), 3);
  EXPECT_STREQ(reader.next(f.fp, &count, 1), "last");
  EXPECT_EQ(reader.lineNumber(), 6) << "an unterminated last line still has a number";
  EXPECT_EQ(count, 5);
}

TEST(RawLines, NextlineSkipsCommentsAndBlankLinesAndKeepsTheNewline) {
  MemFile f("  # c\n\n   x y\n" + std::string(9000, 'w') + "\n");
  EXPECT_STREQ(nextline_(f.fp), "x y\n");
  EXPECT_EQ(strlen(nextline_(f.fp)), 8191u) << "bounded by its buffer";
  // The overlong line is not skipped to its end: the next call returns the remaining 809 letters
  // and the newline as if they were a line of their own, 810 characters.
  EXPECT_EQ(strlen(nextline_(f.fp)), 9000u - 8191u + 1);
  EXPECT_EQ(nextline_(f.fp), nullptr);
}

TEST(RawLines, MygetcReadsEveryByteThenMinusOne) {
  // The explicit length of 3 keeps the zero byte, which a plain literal would end at. Zero is data
  // to mygetc; only -1 means the end.
  MemFile f(std::string("a\0b", 3));
  EXPECT_EQ(mygetc(f.fp), 'a');
  EXPECT_EQ(mygetc(f.fp), 0);
  EXPECT_EQ(mygetc(f.fp), 'b');
  EXPECT_EQ(mygetc(f.fp), -1);
}

// The splitters move a cursor through writable text, so they get a private copy, which must
// outlive the cursor. Each word is copied out at once because the splitter returns the same static
// buffer every time.
std::vector<std::string> drain(char *(*next)(char **), const char *text) {
  std::string copy(text);
  char *p = copy.data();
  std::vector<std::string> out;
  while (char *w = next(&p)) out.push_back(w);
  return out;
}

TEST(Words, SplittersStopWhereTheirDelimitersSay) {
  EXPECT_EQ(drain(getNextWord_, "  a\tbb \n c "), (V{"a", "bb", "c"}));
  EXPECT_EQ(drain(getNextWord_, "   "), V{});
  // A token skips at most one leading delimiter. A blank counts as one there but does not end a
  // token, so "d e" stays whole.
  EXPECT_EQ(drain(getNextToken, "a:b=c,d e"), (V{"a", "b", "c", "d e"}));
  EXPECT_EQ(drain(getNextToken, " x"), V{"x"});
  // The first call skips one colon and finds an empty token before the second; the next call skips
  // that colon, reaches the end and returns null. So there is one empty token, not two.
  EXPECT_EQ(drain(getNextToken, "::"), V{""});

  char text[] = "ab,cd [e]";
  char *p = text;
  EXPECT_STREQ(getNextWord1_(&p), "ab");
  EXPECT_EQ(getNextWord1_(&p), nullptr) << "a delimiter at the cursor is left to the caller";
  EXPECT_EQ(*p, ',');
  p++;
  EXPECT_STREQ(getNextWord1_(&p), "cd");

  char set[] = "=a==b c=";
  p = set;
  // The same set serves to skip and to stop, so "==" separates like a single delimiter. The cursor
  // is left on the first delimiter after the word.
  EXPECT_STREQ(getNextWordSet(&p, "= "), "a");
  EXPECT_EQ(*p, '=');
  EXPECT_STREQ(getNextWordSet(&p, "= "), "b");
  EXPECT_STREQ(getNextWordSet(&p, "= "), "c");
  EXPECT_EQ(getNextWordSet(&p, "= "), nullptr);
  // strchr would find the set's own terminator, so the zero character needs its own test; without
  // it a splitter would take the end of the text for a delimiter and run past it.
  EXPECT_FALSE(charInSet('\0', "ab"));
  EXPECT_TRUE(charInSet('b', "ab"));
}

TEST(Words, OverlongWordsAreCutAndTheCursorMovesPastTheWholeWord) {
  std::string text = std::string(20000, 'w') + " next";
  char *p = text.data();
  // The cursor moves before the copy is cut to the buffer, so the dropped tail is never returned
  // as a further word.
  EXPECT_EQ(strlen(getNextWord_(&p)), VN_MAX_WORD);
  EXPECT_STREQ(getNextWord_(&p), "next");

  std::string tok = std::string(5000, 't') + ":next";
  p = tok.data();
  EXPECT_EQ(strlen(getNextToken(&p)), 4095u);
  EXPECT_STREQ(getNextToken(&p), "next");
}

// An opening quote standing alone makes the next word the start of the value. Further words are
// joined with one blank, and the last closing quote in the joined text ends it: in the row with
// b"c"d the value keeps the inner quote and the "d" is dropped. The cursor stays after the whole
// word, so characters stuck to the closing quote are lost, as the "c" is in the first row.
TEST(QuotedValues, ValuesRunToTheClosingQuoteWithSingleBlanks) {
  const struct {
    const char *text;
    char open, close;
    const char *value; // null: expect failure
    const char *rest;
  } cases[] = {
      {"\"a b\"c d", '"', '"', "a b", " d"},
      {"\" a   b \" x", '"', '"', "a b", " x"},
      {"plain word", '"', '"', "plain", " word"},
      {"\"a\"", '"', '"', "a", ""},
      {"\"\"", '"', '"', "", ""},
      {"(a b) c", '(', ')', "a b", " c"},
      {"\"a b\"c\"d", '"', '"', "a b\"c", ""},
      {"\"", '"', '"', nullptr, ""},
      {"\"a b", '"', '"', nullptr, ""},
  };
  for (const auto &c : cases) {
    std::string copy(c.text);
    char *p = copy.data();
    // Set to another error first, so the check for 0 below proves that the call clears it.
    vnerrno = VNE_FILE;
    char *v = getNextValueQ_(&p, c.open, c.close);
    if (c.value) {
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_STREQ(v, c.value) << c.text;
      EXPECT_STREQ(p, c.rest) << c.text;
      EXPECT_EQ(vnerrno, 0) << c.text;
    } else {
      EXPECT_EQ(v, nullptr) << c.text;
      EXPECT_EQ(vnerrno, VNE_CONF_SYNTAX) << c.text;
    }
  }
  char none[] = "   ";
  char *p = none;
  EXPECT_EQ(getNextValueQ_(&p, '"', '"'), nullptr);
  EXPECT_EQ(vnerrno, 0) << "no word is not an error";
}

TEST(QuotedValues, ValueSurvivesTheNextWordCall) {
  char text[] = "first second";
  char *p = text;
  char *v = getNextValueQ_(&p, '"', '"');
  getNextWord_(&p);
  EXPECT_STREQ(v, "first");
}

// A text such as say "hi" is written as a blank, an opening quote, the text with both inner quotes
// doubled, and a closing quote, 13 bytes. stripQStr counts from the start of its input, leading
// blank included, so it returns the full written size.
TEST(QuotedStrings, DoubledQuotesRoundTrip) {
  const char *texts[] = {"", "plain", "say \"hi\"", "\"\"", "a\"\"b"};
  for (const char *t : texts) {
    FILE *fp = tmpfile();
    ASSERT_EQ(addQStr(fp, t), 0);
    fflush(fp);
    std::string written(ftell(fp), '\0');
    rewind(fp);
    ASSERT_EQ(fread(written.data(), 1, written.size(), fp), written.size());
    fclose(fp);
    EXPECT_EQ(written.substr(0, 2), " \"") << t;
    std::vector<char> back(written.size() + 1);
    EXPECT_EQ(stripQStr(written.c_str(), back.data()), int(written.size())) << t;
    EXPECT_STREQ(back.data(), t);
  }
}

TEST(QuotedStrings, StripReportsConsumedCountAndRejectsMissingQuotes) {
  char out[32];
  EXPECT_EQ(stripQStr("x \"a\" y", out), 5);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(stripQStr("no quote", out), -1);
  EXPECT_EQ(stripQStr("\"open only", out), -1);
  // The two quotes at the end read as one escaped quote, so the string is never closed.
  EXPECT_EQ(stripQStr("\"ends in doubled\"\"", out), -1);
}

TEST(QuotedStrings, ShortWriteIsReported) {
  // Opened for reading only, so the write fails and addQStr has a short count to report.
  FILE *fp = fopen("/dev/null", "r");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(addQStr(fp, "x"), -1);
  fclose(fp);
}

// The lower bound is -2147483646, one above the negated maximum, as the second and third rows
// show. isint_ allows a sign and leading blanks, islongint_ digits only, and atoi64_ takes the
// leading number, so "12a" gives 12. A 0 from atoi64_ can mean zero, no number or out of range.
TEST(Numbers, RangeRulesOfTheLibrary) {
  const struct {
    const char *text;
    int isint, islong;
    int64_t atoi;
  } cases[] = {
      {"3000000000", 0, 0, 0},
      {"-2147483647", 0, 0, 0},
      {"-2147483646", 1, 0, -2147483646},
      {"2147483647", 1, 1, 2147483647},
      {"2147483648", 0, 0, 0},
      {" 12", 1, 0, 12},
      {"12a", 0, 0, 12},
      {"+5", 1, 0, 5},
      {"-5", 1, 0, -5},
      {"007", 1, 1, 7},
      {"", 0, 0, 0},
      {"1 2", 0, 0, 1},
      {"abc", 0, 0, 0},
      {"0x10", 0, 0, 0},
      {"99999999999999999999", 0, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(isint_(c.text), c.isint) << c.text;
    EXPECT_EQ(islongint_(c.text), c.islong) << c.text;
    EXPECT_EQ(atoi64_(c.text), c.atoi) << c.text;
  }
  EXPECT_EQ(isint_(nullptr), 0);
  EXPECT_EQ(atoi64_(nullptr), 0);
}

TEST(Numbers, EarlierRangeErrorDoesNotCountAgainstTheText) {
  // The conversions detect overflow through errno, so they must clear it first or this stale
  // ERANGE would make "5" fail; they put the old value back on return.
  errno = ERANGE;
  EXPECT_EQ(isint_("5"), 1);
  EXPECT_EQ(isanumber_("5"), 1);
  EXPECT_EQ(errno, ERANGE) << "the caller's errno is kept";
}

// The limit is accepted as a positive value but refused as a negative one. "nan" fails since it
// compares false with both bounds. "1e400" and "1e-400" may both raise ERANGE, but only the
// overflow to infinity is refused.
TEST(Numbers, FloatsWithinTheSinglePrecisionRange) {
  const struct {
    const char *text;
    int want;
  } cases[] = {
      {"1e39", 0},
      {"inf", 0},
      {"nan", 0},
      {"1e400", 0},
      {"3.4028234663852886e38", 1},
      {"-3.4028234663852886e38", 0},
      {"-3.4e38", 1},
      {"1.5", 1},
      {" 2", 1},
      {"1.5x", 0},
      {"0x1p3", 0},
      {"1e-400", 1},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(isanumber_(c.text), c.want) << c.text;
}

TEST(Strings, SmallHelpers) {
  // The empty string passes because no character in it is wrong; callers that need a digit must
  // test for emptiness themselves, as islongint_ does.
  EXPECT_EQ(isdigitstr_(""), 1);
  EXPECT_EQ(isdigitstr_("0123"), 1);
  EXPECT_EQ(isdigitstr_("12a"), 0);

  char *copy = putstr_(nullptr);
  EXPECT_STREQ(copy, "");
  free(copy);

  char mixed[] = "MiXeD1";
  strToLower_(mixed);
  EXPECT_STREQ(mixed, "mixed1");

  char ret[] = "a\nb\rc";
  EXPECT_STREQ(strReplaceReturn(ret), "a_b_c");
  char ret2[] = "\r\n";
  EXPECT_STREQ(strReplaceReturnWith(ret2, ' '), "  ");
  EXPECT_EQ(strReplaceReturn(nullptr), nullptr);

  char nl[] = "\na\nb\n";
  subNewLine_(nl);
  EXPECT_STREQ(nl, "ab");
}

TEST(BoundedAppend, NeverWritesPastTheLengthAndReportsCuts) {
  const struct {
    const char *start, *add;
    int want;
    const char *result;
  } cases[] = {
      {"abcdef", "ghi", 0, "abcdefghi"},
      {"abcdef", "ghij", -1, "abcdefghi"},
      {"", "", 0, ""},
      {"abcdefghi", "x", -1, "abcdefghi"},
  };
  for (const auto &c : cases) {
    char buf[16];
    // The array is 16 bytes but the call is told 10; the filler in the last six shows any write
    // past the stated length. Nine characters fit beside the terminator, so adding "ghij" to
    // "abcdef" loses the "j" and returns -1.
    memset(buf, '#', sizeof buf);
    strcpy(buf, c.start);
    EXPECT_EQ(vnStrcat(buf, 10, c.add), c.want) << c.add;
    EXPECT_STREQ(buf, c.result);
    for (size_t i = 10; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << "wrote past the length";
  }
  char buf[16] = "abc";
  EXPECT_EQ(vnStrcat(buf, 10, nullptr), -1);
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(vnStrcat(buf, 10, "y"), -1) << "no terminator within the length";
  EXPECT_EQ(buf[9], '\0');
  EXPECT_EQ(buf[10], 'x');
}

TEST(CommandWords, FirstWordWithQuotesAndSeparators) {
  const struct {
    const char *cmd, *word;
  } cases[] = {
      {"  \"/a b/c\" -x", "/a b/c"}, {"ls -l", "ls"}, {"cmd;x", "cmd"}, {"\t\n cat<f", "cat"},
      {"'open rest", "open rest"},   {"a|b", "a"},    {"", ""},
  };
  for (const auto &c : cases) {
    int len = -1;
    // The result points into the command text and is not terminated at the word's end, so it must
    // be read together with len.
    char *w = getCmdPathName_(c.cmd, &len);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w, len), c.word) << c.cmd;
  }
}

TEST(CommandWords, ReplaceFirstKeepsArgumentsAndRespectsTheLength) {
  const char *old = "a.out -x 1 > out 2< in";
  const std::string want = "/usr/local/bin/prog -x 1 > out 2< in";
  std::vector<char> out(want.size() + 8, '#');
  // The old text has 22 characters, of which 5 are replaced by 19, giving 36, so 37 bytes with the
  // terminator just fit. The same call with 36 bytes is refused below before anything is written.
  EXPECT_EQ(replace1stCmd_(old, "/usr/local/bin/prog arg", out.data(), int(want.size()) + 1), 0);
  EXPECT_EQ(std::string(out.data()), want);

  std::fill(out.begin(), out.end(), '#');
  EXPECT_EQ(replace1stCmd_(old, "/usr/local/bin/prog", out.data(), int(want.size())), -1);
  EXPECT_EQ(out[0], '#') << "nothing written when it does not fit";

  char quoted[64];
  // The word's length leaves out its quotes, so only the text between them is replaced and the
  // quotes stay.
  EXPECT_EQ(replace1stCmd_("  \"my cmd\" arg", "new", quoted, sizeof quoted), 0);
  EXPECT_STREQ(quoted, "  \"new\" arg");
}

// The later of the two kinds of separator decides. A separator in first place gives null, so "/x"
// has no directory part here.
TEST(CommandWords, LowestDirectory) {
  const struct {
    const char *path, *dir;
  } cases[] = {
      {"/a/b/c", "/a/b"}, {"a\\b\\c", "a\\b"}, {"a/b\\c", "a/b"}, {"a\\b/c", "a\\b"},
      {"/x", nullptr},    {"x", nullptr},      {"a/", "a"},
  };
  for (const auto &c : cases) {
    char *d = getLowestDir_(c.path);
    if (c.dir)
      EXPECT_STREQ(d, c.dir) << c.path;
    else
      EXPECT_EQ(d, nullptr) << c.path;
  }
  std::string longPath = "/" + std::string(5000, 'd') + "/f";
  EXPECT_EQ(getLowestDir_(longPath.c_str()), nullptr) << "a cut directory names another one";
}

struct GetoptRun {
  std::vector<std::string> got; // names, or ":" and the message
  int optindAfter;
};

// The words are taken by value because argv points into their characters, and they must live as
// long as the parsing does.
GetoptRun runGetopt(const char *tmpl, std::vector<std::string> words) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char> msg(VN_GETOPT_MSG_LEN, '\0');
  char *msgp = msg.data();
  GetoptRun run;
  // optind is global and my_getopt carries on from it, so each run must set it back to the first
  // word after the program name.
  optind = 1;
  while (char *name = my_getopt(int(words.size()), argv.data(), tmpl, &msgp)) {
    std::string entry = name;
    if (entry == ":")
      entry += msg.data();
    else if (optarg)
      entry += "=" + std::string(optarg);
    run.got.push_back(entry);
    // Cleared so that an error without a message, as for a malformed template, does not show the
    // previous one.
    msg.assign(msg.size(), '\0');
    // Stops the run if an error ever failed to consume its word, which would otherwise loop
    // forever.
    if (run.got.size() > 10) break;
  }
  run.optindAfter = optind;
  return run;
}

// Names are tried in template order, and a name that is only a prefix of the word already matches.
// With "n" before "name", the word "-name" is therefore taken as "n" with an unwanted argument, so
// longer names must come first. A word starting with "--" is consumed and ends the options,
// whatever follows the dashes.
TEST(LongOptions, NamesArgumentsAndErrors) {
  const struct {
    const char *tmpl;
    std::vector<std::string> words;
    V got;
    int optindAfter;
  } cases[] = {
      {"q|m:", {"cmd", "-m", "5", "file"}, {"m=5"}, 3},
      {"q|m:", {"cmd", "-m5"}, {"m=5"}, 2},
      {"q|m:", {"cmd", "-q", "-m", "1", "x"}, {"q", "m=1"}, 4},
      {"q|m:", {"cmd", "-m"}, {":cmd: option requires an argument -- m\n"}, 2},
      {"q|m:", {"cmd", "-x"}, {":cmd: illegal option -- x\n"}, 2},
      {"q|m:", {"cmd", "-qz"}, {":cmd: option cannot have an argument -- q\n"}, 2},
      {"q|m:", {"cmd", "--", "-q"}, {}, 2},
      {"q|m:", {"cmd", "--all"}, {}, 2},
      {"q|m:", {"cmd", "-"}, {":cmd: illegal option -- -\n"}, 2},
      {"n|name|", {"cmd", "-name"}, {":cmd: option cannot have an argument -- n\n"}, 2},
      {"name|n|", {"cmd", "-name", "-n"}, {"name", "n"}, 3},
      {"q|bad", {"cmd", "-z"}, {":"}, 2},
  };
  for (const auto &c : cases) {
    GetoptRun run = runGetopt(c.tmpl, c.words);
    EXPECT_EQ(run.got, c.got) << c.tmpl << " " << c.words[1];
    EXPECT_EQ(run.optindAfter, c.optindAfter) << c.tmpl << " " << c.words[1];
  }
}

TEST(LongOptions, ErrorsGoToStderrWithoutABufferAndNeverOverrunOne) {
  char prog[] = "prog", bad[] = "-y";
  char *argv[] = {prog, bad, nullptr};
  optind = 1;
  CaptureFd err;
  EXPECT_STREQ(my_getopt(2, argv, "q|", nullptr), ":");
  EXPECT_EQ(err.take(), "prog: illegal option -- y\n");

  std::string huge = "-" + std::string(5000, 'z');
  char *argv2[] = {prog, huge.data(), nullptr};
  std::vector<char> msg(VN_GETOPT_MSG_LEN);
  char *msgp = msg.data();
  optind = 1;
  EXPECT_STREQ(my_getopt(2, argv2, "q|", &msgp), ":");
  // The message is cut to the buffer with room kept for the terminator, although the option alone
  // has 5000 letters.
  EXPECT_EQ(strlen(msg.data()), VN_GETOPT_MSG_LEN - 1);
}

TEST(LongOptions, OverlongOptionTemplateIsRefusedNotCut) {
  std::string tmpl;
  while (tmpl.size() < 300) tmpl += "abc|";
  // "q" lies beyond the 255 characters that the template copy can hold. A cut copy would report
  // "-q" as an illegal option; the refusal shows in vnerrno instead.
  tmpl += "q|";
  char prog[] = "p", q[] = "-q";
  char *argv[] = {prog, q, nullptr};
  optind = 1;
  vnerrno = 0;
  EXPECT_STREQ(my_getopt(2, argv, tmpl.c_str(), nullptr), ":");
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

} // namespace
