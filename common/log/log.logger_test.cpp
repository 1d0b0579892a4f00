// The log line format and the rotating writer: names, link, size and day rotation, two files
// in one minute, the file count and the modes.
#include "log/logger.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace zel::logger;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Tests the text of log lines, the level filter and the rotation of log files on disk. localMoment
// builds times from local calendar fields, so the expected stamps and file names hold in any time
// zone; mktime itself works out daylight saving. The rotation tests share a temporary directory
// and a clock they can set. They write lines at chosen moments, then compare file names, the link
// and the contents.
Clock::time_point localMoment(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

// Leaves out the symbolic link, so the sets compared below hold only the real log files.
std::set<std::string> logFiles(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    if (!e.is_symlink()) names.insert(e.path().filename().string());
  return names;
}

// Gives the text stored in the link without resolving it, which shows that the target is a bare
// file name.
std::string linkTarget(const std::string &path) {
  return fs::read_symlink(path).string();
}

// Any other word falls back to Info, even "warning", the name the logger itself prints for that
// level.
TEST(ZelLogger, LevelsParseOnlyFromTheExactLowerCaseWords) {
  struct {
    const char *text;
    Level want;
  } cases[] = {{"debug", Level::Debug},  {"info", Level::Info},   {"warn", Level::Warning},
               {"error", Level::Error},  {"fatal", Level::Fatal}, {"WARN", Level::Info},
               {"warning", Level::Info}, {"", Level::Info},       {"Debug", Level::Info}};
  for (const auto &c : cases) EXPECT_EQ(ParseLevel(c.text), c.want) << c.text;
}

TEST(ZelLogger, LineHoldsTimeLevelAndAQuotedMessageOnlyWhenNeeded) {
  auto t = Clock::to_time_t(localMoment(2026, 3, 4, 5, 6, 7));
  EXPECT_EQ(Logger::FormatLine(t, Level::Info, "KV db is opened."),
            "time=\"2026-03-04 05:06:07\" level=info msg=\"KV db is opened.\"\n");
  EXPECT_EQ(Logger::FormatLine(t, Level::Warning, "plain-word_1.2/x@y^z+"),
            "time=\"2026-03-04 05:06:07\" level=warning msg=plain-word_1.2/x@y^z+\n");
  // The message holds quotes, a backslash, a newline and a control byte, so several kinds of
  // escape are checked in one line.
  EXPECT_EQ(Logger::FormatLine(t, Level::Error, "a \"b\"\\\nc\x01"),
            "time=\"2026-03-04 05:06:07\" level=error msg=\"a \\\"b\\\"\\\\\\nc\\x01\"\n");
  EXPECT_EQ(QuoteValue(""), "\"\"");
}

TEST(ZelLogger, MessagesBelowTheLevelAreDropped) {
  struct Collect : Sink {
    std::vector<std::string> lines;
    void Write(std::string_view l) override { lines.emplace_back(l); }
  };
  auto sink = std::make_shared<Collect>();
  Logger log(sink, Level::Warning);
  log.Debug("d");
  log.Info("i");
  log.Warn("w {}", 1);
  log.Error("e");
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_NE(sink->lines[0].find("level=warning msg=\"w 1\""), std::string::npos);
  EXPECT_NE(sink->lines[1].find("level=error msg=e"), std::string::npos);
  // The first writer logs at Info and the second at Error, so only the second gets past the
  // Warning threshold. Both still report the full block length, 10 and 11 bytes.
  RouterLogWriter out{&log, false}, err{&log, true};
  EXPECT_EQ(out.Write("info block"), 10u);
  EXPECT_EQ(err.Write("error block"), 11u);
  ASSERT_EQ(sink->lines.size(), 3u); // the Info block is below the level
  EXPECT_NE(sink->lines[2].find("level=error msg=\"error block\""), std::string::npos);
}

struct RotationTest : ::testing::Test {
  vorntest::TempDir tmp;
  // The options' clock reads this member at each call, so changing it moves the time for a writer
  // that is already built.
  Clock::time_point now = localMoment(2026, 12, 19, 8, 11, 5);
  // The log directory does not exist yet; the writer has to make it.
  std::string base = tmp.path() + "/log/zelrestd.log.h1";
  RotationOptions options(std::uintmax_t maxSize = 100, int maxFiles = 3) {
    RotationOptions o;
    o.maxSize = maxSize;
    o.maxFiles = maxFiles;
    o.now = [this] { return Clock::to_time_t(now); };
    return o;
  }
};

TEST_F(RotationTest, FirstWriteMakesTheDirectoryTheSuffixedFileAndTheLink) {
  ::umask(077);
  // Under umask 077 plain creation would give modes 0700 and 0600, so the 0755 and 0644 expected
  // below come only from the writer setting them itself.
  RotatingFile f(base, options());
  f.Write("one\n");
  ::umask(022);
  EXPECT_EQ(f.CurrentPath(), base + ".202612190811");
  EXPECT_EQ(linkTarget(base), "zelrestd.log.h1.202612190811");
  EXPECT_EQ(vorntest::readFile(base), "one\n");
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(f.CurrentPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RotationTest, TwoRotationsInOneMinuteDoNotReuseAFile) {
  RotatingFile f(base, options(10));
  // These 11 bytes exceed the limit of 10 but go into the first file, since an empty file takes a
  // line of any length. Each later write then finds a file over the limit and begins the next one.
  f.Write("0123456789\n"); // past the size once written
  f.Write("second file\n");
  f.Write("third file!\n");
  EXPECT_EQ(logFiles(tmp.path() + "/log"),
            (std::set<std::string>{"zelrestd.log.h1.202612190811", "zelrestd.log.h1.202612190811.1",
                                   "zelrestd.log.h1.202612190811.2"}));
  EXPECT_EQ(vorntest::readFile(base + ".202612190811.1"), "second file\n");
  EXPECT_EQ(linkTarget(base), "zelrestd.log.h1.202612190811.2");
}

TEST_F(RotationTest, NewDayBeginsANewFileAndOnlyTheNewestFilesAreKept) {
  // The limit of 1 MiB is never reached, so only the change of day starts a file. Days 19 to 23
  // make five files, and the last three stay.
  RotatingFile f(base, options(1 << 20, 3));
  for (int day = 0; day < 5; ++day) {
    now = localMoment(2026, 12, 19 + day, 0, 30);
    f.Write("day " + std::to_string(day) + "\n");
    now = localMoment(2026, 12, 19 + day, 23, 59);
    f.Write("late\n"); // same day: same file
  }
  EXPECT_EQ(logFiles(tmp.path() + "/log"),
            (std::set<std::string>{"zelrestd.log.h1.202612210030", "zelrestd.log.h1.202612220030",
                                   "zelrestd.log.h1.202612230030"}));
  EXPECT_EQ(vorntest::readFile(base), "day 4\nlate\n");
}

TEST_F(RotationTest, UnwritableLogIsReportedOnStderrAndLoggingGoesOn) {
  // A plain file where the directory should be: no file can be made there, not even by root.
  std::string blocker = tmp.write("blocker", "");
  vorntest::CaptureFd err;
  RotatingFile f(blocker + "/x.log", options());
  f.Write("lost\n");
  // No file was opened by the first write, so this one tries again and its text goes to stderr
  // too.
  f.Write("lost again\n");
  std::string text = err.take();
  EXPECT_NE(text.find("lost again"), std::string::npos) << text;
}

} // namespace
