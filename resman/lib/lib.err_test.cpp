// Error numbers, message texts, log directives and the repeat-suppressing line writer.
#include "lib.h"
#include "testenv.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <set>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

// Checks the error texts, the log directives and the log writer against fixed expectations. The
// number tests set vnerrno and errno by hand, since vnSysMsg takes both as hidden inputs. The
// writer tests send lines through logTo into a file in a temporary directory, set a fake clock and
// read the file back. The repeat state lasts for the whole process, so each writer test starts its
// clock far later than the one before, outside the 600 second window of earlier lines.
const std::set<int> systemErrors = {2, 7, 8, 20, 48, 53, 63, 68, 69, 70, 75, 76, 83};

TEST(ErrorMessages, EveryNumberHasItsOwnText) {
  ASSERT_EQ(vnNerr, 99);
  std::set<std::string> seen;
  for (int i = 0; i < vnNerr; i++) {
    ASSERT_NE(vnErrMsg[i], nullptr) << i;
    EXPECT_GT(strlen(vnErrMsg[i]), 0u) << i;
    seen.insert(vnErrMsg[i]);
  }
  // A set drops duplicates, so fewer than 99 entries means that a text occurs twice.
  EXPECT_EQ(seen.size(), 99u) << "two numbers share a text";
  EXPECT_STREQ(vnErrMsg[0], "Error 0");
  EXPECT_STREQ(vnErrMsg[23], "Memory allocation failed");
  EXPECT_STREQ(vnErrMsg[67], "Invalid syntax in vn.conf");
  EXPECT_STREQ(vnErrMsg[96], "The hostname is not allowedper configuration");
  EXPECT_STREQ(vnErrMsg[98], "The host exists already");
}

TEST(ErrorMessages, ExactlyTheThirteenSystemErrorsCarryTheSystemText) {
  for (int i = 0; i < vnNerr; i++) {
    vnerrno = i;
    // One errno is used for the whole range, so only the class of the error number decides whether
    // its text is added.
    errno = EACCES;
    std::string msg = vnSysMsg();
    if (systemErrors.count(i))
      EXPECT_EQ(msg, std::string(vnErrMsg[i]) + ": Permission denied") << i;
    else
      EXPECT_EQ(msg, vnErrMsg[i]) << i;
    EXPECT_EQ(errno, EACCES) << "vnSysMsg must leave errno alone";
  }
}

TEST(ErrorMessages, NumbersOutsideTheTableGiveErrorAndTheNumber) {
  const struct {
    int num;
    const char *text;
  } cases[] = {{99, "Error 99"}, {-1, "Error -1"}, {10003, "Error 10003"}};
  for (const auto &c : cases) {
    vnerrno = c.num;
    EXPECT_STREQ(vnSysMsg(), c.text);
  }
}

TEST(ErrorMessages, SystemErrorWithoutSystemNumberSaysUnknown) {
  vnerrno = VNE_CONNECT;
  // Zero must not turn into the system's text for success.
  errno = 0;
  EXPECT_STREQ(vnSysMsg(), "A connect sys call failed: unknown system error 0");
  errno = ECONNREFUSED;
  EXPECT_STREQ(vnSysMsg(), "A connect sys call failed: Connection refused");
  errno = 99999;
  EXPECT_STREQ(vnSysMsg(), "A connect sys call failed: unknown system error 99999");
}

TEST(ErrorMessages, PerrorWritesOptionalPrefixAndNewline) {
  vnerrno = VNE_BAD_ARGS;
  CaptureFd cap;
  vnPerror(nullptr);
  vnPerror("vhinfo");
  EXPECT_EQ(cap.take(), "Invalid arguments\nvhinfo: Invalid arguments\n");
}

TEST(LogDirectives, OnlyTheFirstDirectiveIsExpanded) {
  char buf[VN_ERR_FMT_BUF];
  vnerrno = VNE_NO_MEM;
  EXPECT_STREQ(err_str_(ENOENT, "a %M b %m", buf), "a Memory allocation failed b %m");
  EXPECT_STREQ(err_str_(ENOENT, "open %s: %m %m", buf), "open %s: No such file or directory %m");
  EXPECT_STREQ(err_str_(ENOENT, "k %k", buf), "k No such file or directory");
  EXPECT_STREQ(err_str_(99999, "x %m", buf), "x error 99999");
}

TEST(LogDirectives, FormatWithoutDirectiveIsReturnedItself) {
  char buf[VN_ERR_FMT_BUF];
  const char *fmt = "plain %s %d";
  // EXPECT_EQ on two char pointers compares addresses, which proves that no copy was made.
  EXPECT_EQ(err_str_(0, fmt, buf), fmt);
}

TEST(LogDirectives, ExpansionThatOverflowsIsCutWithoutDanglingPercent) {
  char buf[VN_ERR_FMT_BUF];
  // The error text takes 25 bytes and the percent signs fill the rest, so the cut falls inside
  // their run. An even count at the end means that only whole "%%" pairs are left.
  std::string fmt = "%m" + std::string(VN_ERR_FMT_BUF, '%');
  const char *out = err_str_(ENOENT, fmt.c_str(), buf);
  size_t len = strlen(out);
  EXPECT_LT(len, VN_ERR_FMT_BUF);
  size_t run = 0;
  while (run < len && out[len - 1 - run] == '%') run++;
  EXPECT_EQ(run % 2, 0u);
}

// Reads the lines a test wrote through logErrorf to a file.
std::vector<std::string> lines(const std::string &path) {
  std::vector<std::string> out;
  std::string text = readFile(path), line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last piece without a newline is not returned, so an unfinished line does not count.
  return out;
}

void logTo(FILE *fp, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  logErrorf(level, fp, fmt, ap);
  va_end(ap);
}

class LogWriter : public ::testing::Test {
protected:
  // Members are built in this order: the path needs the directory and the open needs the path.
  TempDir dir;
  std::string path = dir.path() + "/log";
  FILE *fp = fopen(path.c_str(), "w");
  void TearDown() override { fclose(fp); }
};

TEST(LogDirectives, ConversionCutByTheBufferNeverReachesTheFormatter) {
  char buf[VN_ERR_FMT_BUF];
  // The expansion puts "%ld" across the buffer's end, so only "%l" would be left of it.
  std::string text = "No such file or directory";
  // The text, the filler and "%l" add up to VN_ERR_FMT_BUF - 1, all the room there is before the
  // terminator. The cut must then take "%l" away as well.
  std::string fmt = "%m" + std::string(VN_ERR_FMT_BUF - 1 - text.size() - 2, 'x') + "%ld tail";
  std::string out = err_str_(ENOENT, fmt.c_str(), buf);
  EXPECT_EQ(out.find('%'), std::string::npos) << out.substr(out.size() - 8);
  EXPECT_EQ(out.substr(0, text.size()), text);
}

TEST_F(LogWriter, LineCarriesTimeLevelVersionAndPid) {
  FakeClock clock(1700000000);
  logTo(fp, LOG_ERR, "first %d", 1);
  // Level -1 has no letter, so the version follows the time directly.
  logTo(fp, -1, "second");
  auto got = lines(path);
  ASSERT_EQ(got.size(), 2u);
  std::string pid = std::to_string(getpid());
  EXPECT_TRUE(std::regex_match(
      got[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d E 10\.25\.0\.260 )" + pid + " first 1")))
      << got[0];
  EXPECT_TRUE(std::regex_match(
      got[1], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 10\.25\.0\.260 )" + pid + " second")))
      << got[1];
}

TEST_F(LogWriter, RepeatsWithinTheWindowAreCountedAndReportedBeforeTheNextMessage) {
  FakeClock clock(1800000000);
  logTo(fp, LOG_WARNING, "same");
  clock.advance(10);
  logTo(fp, LOG_WARNING, "same");
  clock.advance(10);
  logTo(fp, LOG_WARNING, "same");
  // Keeps the time of the second repeat, 20 seconds in, which the summary line must show instead
  // of the time of "other".
  const time_t third = vnTime_();
  clock.advance(5);
  logTo(fp, LOG_WARNING, "other");
  auto got = lines(path);
  ASSERT_EQ(got.size(), 3u);
  struct tm tm;
  localtime_r(&third, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  EXPECT_EQ(got[1], std::string(stamp) + "The previous message has occurred 2 times");
  EXPECT_NE(got[2].find(" other"), std::string::npos);
}

TEST_F(LogWriter, WindowRunsFromTheLastWrittenCopyNotTheLastRepeat) {
  FakeClock clock(1900000000);
  logTo(fp, LOG_INFO, "tick");
  // 599 is below 600, so this copy is held back; one more second reaches the limit even though the
  // last repeat is only one second old.
  clock.advance(599);
  logTo(fp, LOG_INFO, "tick"); // suppressed
  clock.advance(1);
  logTo(fp, LOG_INFO, "tick"); // 600 s after the written copy: written again
  auto got = lines(path);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[1].find("The previous message has occurred 1 times"), std::string::npos);
  EXPECT_NE(got[2].find(" I 10.25.0.260 "), std::string::npos);
}

TEST_F(LogWriter, SuppressionIsSharedAcrossStreams) {
  FakeClock clock(2000000000);
  TempDir other;
  std::string otherPath = other.path() + "/log2";
  FILE *fp2 = fopen(otherPath.c_str(), "w");
  logTo(fp, LOG_ERR, "shared");
  // Same text, other stream: it counts as a repeat, so the second file stays empty.
  logTo(fp2, LOG_ERR, "shared");
  fclose(fp2);
  EXPECT_TRUE(lines(otherPath).empty());
  logTo(fp, LOG_ERR, "reset"); // leave no pending repeat behind for other tests
}

TEST_F(LogWriter, DirectiveAndSystemTextReachTheLine) {
  FakeClock clock(2100000000);
  vnerrno = VNE_OPEN;
  errno = ENOENT;
  // VNE_OPEN is not a system error, so %M gives the table's text alone, while %m below gives
  // errno's text. The two lines differ, so the second is not taken for a repeat.
  logTo(fp, LOG_ERR, "%s: %M", "reader");
  errno = ENOENT;
  logTo(fp, LOG_ERR, "%s: %m", "reader");
  auto got = lines(path);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("reader: Cannot open file"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("reader: No such file or directory"), std::string::npos) << got[1];
}

} // namespace
