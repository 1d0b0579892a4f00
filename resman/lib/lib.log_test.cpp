// The logger: mask names, destinations, the log file's name, mode, re-creation and
// rotation, the refusal of links, the temporary-directory fallback, the system logger
// path with its repeat rule, command logging, classes and the timing level.
#include "lib.h"
#include "testenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using vorntest::CaptureFd;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// ---- the system logger, recorded ----

struct SysMsg {
  // Holds the value that reached the system logger, which can differ from the level given to
  // vnSysLog: LOG_DEBUG2 arrives here as LOG_DEBUG.
  int priority;
  std::string text;
};
// The four recording functions write into this one object and the tests read it. The -1 values
// mean that no open has happened yet, and the starting mask 0xff admits all eight standard
// priorities. Assigning a fresh SyslogRecord clears everything at once.
struct SyslogRecord {
  std::vector<std::string> opens;
  int option = -1, facility = -1;
  std::vector<SysMsg> sent;
  int closes = 0;
  int mask = 0xff;
} syslogRec;

// The identifier is copied into a string, so the record stays valid whatever the logger later does
// with its own buffer.
void recOpen(const char *ident, int option, int facility) {
  syslogRec.opens.emplace_back(ident);
  syslogRec.option = option;
  syslogRec.facility = facility;
}
void recLog(int priority, const char *text) {
  syslogRec.sent.push_back({priority, text});
}
void recClose() {
  syslogRec.closes++;
}
// Follows the rule of the system's setlogmask: a mask of 0 only asks for the current value and
// changes nothing, and the previous mask is returned in either case.
int recSetMask(int mask) {
  int old = syslogRec.mask;
  if (mask) syslogRec.mask = mask;
  return old;
}
// The initialisers are positional, so their order must stay that of vnSyslogOps_: open, log,
// close, setMask.
const vnSyslogOps_ recordingSyslog = {recOpen, recLog, recClose, recSetMask};

// The fixed name makes log file names predictable on every machine, such as "prog.loghost.log".
int ownHostName(char *buf, size_t len) {
  snprintf(buf, len, "%s", "loghost");
  return 0;
}
hostent *noHost(const char *) {
  return nullptr;
}
hostent *noAddr(const void *, socklen_t, int) {
  return nullptr;
}
// With both lookups answering null and the host name fixed, results do not depend on the name
// service of the machine that runs the tests.
const vnResolverOps_ localOnly = {noHost, noAddr, ownHostName};

// One configuration directory with a hosts file naming this host, and a private
// temporary directory, for the whole program: the library loads its environment once.
class LogSite : public ::testing::Environment {
public:
  // The order matters: the directories, the hosts file, the environment and both sets of
  // replacement calls must be in place before initenv_, because the library reads its settings
  // once and a later change would not be seen.
  void SetUp() override {
    root_ = std::make_unique<TempDir>();
    conf_ = root_->path() + "/conf";
    tmp_ = root_->path() + "/tmp";
    fs::create_directories(conf_);
    fs::create_directories(tmp_);
    root_->write("conf/hosts", "127.0.0.9 loghost.example.com\n");
    // The ScopedEnv objects are kept in env_ because each setting has to outlive this method and
    // last until TearDown clears the vector.
    env_.emplace_back(std::make_unique<ScopedEnv>("VN_ENVDIR", conf_));
    env_.emplace_back(std::make_unique<ScopedEnv>("VN_CONFDIR", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("VN_TMPDIR", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("TMPDIR", tmp_));
    // These variables steer the logger itself, so values from the shell that starts the tests must
    // not leak in. Tests that need one set it for their own scope.
    for (const char *v :
         {"VN_CMD_LOGDIR", "VN_CMD_LOG_MASK", "VN_LOG_MASK", "VN_DEBUG_CMD", "VN_TIME_CMD"})
      env_.emplace_back(std::make_unique<ScopedEnv>(v, std::nullopt));
    vnSetResolver_(&localOnly);
    vnSetSyslog_(&recordingSyslog);
    initenv_(nullptr, nullptr);
  }
  // The environment is released before the directory tree, since VN_ENVDIR and TMPDIR name
  // directories inside it.
  void TearDown() override {
    vnSetSyslog_(nullptr);
    vnSetResolver_(nullptr);
    env_.clear();
    root_.reset();
  }
  static std::string tmp() { return tmp_; }

private:
  std::unique_ptr<TempDir> root_;
  std::string conf_;
  // Static so that tests can reach the path through LogSite::tmp() without holding the instance,
  // which belongs to the test framework.
  static inline std::string tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};
// The initialiser runs before main, which registers the environment ahead of the first test.
// GoogleTest takes ownership of the object and deletes it, so nothing here may free it.
const auto *logSite = ::testing::AddGlobalTestEnvironment(new LogSite);

// Gives each test its own log directory and a cleared syslog record. The logger's state is global
// to the process, so whatever a test changes there must be undone before the next one starts.
class Logger : public ::testing::Test {
protected:
  void SetUp() override {
    syslogRec = SyslogRecord{};
    logclass = 0;
    timinglevel = 0;
  }
  // Runs before dir_ is destroyed, and moves the logger to standard error so that it no longer
  // refers to a file in a directory about to vanish. It also brings the mask back to LOG_WARNING.
  void TearDown() override { vnOpenLog("test", nullptr, 1, "LOG_WARNING"); }

  std::string logPath(const std::string &ident) const {
    return dir_.path() + "/" + ident + ".loghost.log";
  }
  // Splits at newlines and drops them: "a\nb\n" and "a\nb" both give two entries, and an empty
  // text gives none.
  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      // Without a final newline nl is npos and nl - at is a huge count, which substr cuts down to
      // the rest of the text.
      out.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  TempDir dir_;
};

// Uses lstat so that a symbolic link counts as existing even when its target does not.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The file holds exactly one line, and it ends with text.
::testing::AssertionResult oneLineEndingWith(const std::string &path, const std::string &text) {
  const std::string content = readFile(path);
  const size_t nl = content.find('\n');
  // Position and size together prove a single complete line: "ab\n" has its newline at 2 and size
  // 3. A second line makes the size larger, and an unfinished line has no newline at all.
  if (nl == std::string::npos || nl + 1 != content.size())
    return ::testing::AssertionFailure() << path << " holds not one line: [" << content << "]";
  if (!content.substr(0, nl).ends_with(text))
    return ::testing::AssertionFailure() << "[" << content << "] does not end with " << text;
  return ::testing::AssertionSuccess();
}

// The structure starts zeroed, so a file that cannot be examined yields mode 0, which matches none
// of the expected modes. The 07777 drops the file type bits.
mode_t modeOf(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// ---- masks, classes, timing ----

TEST(LogMask, NamesSelectTheirLevelAndEveryMoreUrgentOne) {
  // Each mask has the bits from 0 up to the named level: LOG_WARNING is level 4, so bits 0 to 4
  // give 0x1f. The three extra debug levels go on at 8, 9 and 10, which ends at 0x7ff.
  const struct {
    const char *name;
    int mask;
  } cases[] = {{"LOG_EMERG", 0x1},    {"LOG_ALERT", 0x3},    {"LOG_CRIT", 0x7},
               {"LOG_ERR", 0xf},      {"LOG_WARNING", 0x1f}, {"LOG_NOTICE", 0x3f},
               {"LOG_INFO", 0x7f},    {"LOG_DEBUG", 0xff},   {"LOG_DEBUG1", 0x1ff},
               {"LOG_DEBUG2", 0x3ff}, {"LOG_DEBUG3", 0x7ff}};
  for (const auto &c : cases) {
    // A non-null marker, never dereferenced, shows that getLogMask itself stores null for a valid
    // name and does not just leave the pointer alone.
    char *msg = reinterpret_cast<char *>(1);
    EXPECT_EQ(getLogMask(&msg, c.name), c.mask) << c.name;
    EXPECT_EQ(msg, nullptr);
  }
  char *msg = reinterpret_cast<char *>(1);
  // A null name is not an error: it selects the LOG_INFO mask and gives no message, unlike the
  // empty name in the next test.
  EXPECT_EQ(getLogMask(&msg, nullptr), 0x7f);
  EXPECT_EQ(msg, nullptr);
}

TEST(LogMask, InvalidNameGivesWarningMaskAndTheWarning) {
  // Matching is exact, so lower case, a level past LOG_DEBUG3, an empty name and a trailing blank
  // are each rejected, and the bad name is quoted unchanged in the message.
  for (const char *name : {"log_debug", "LOG_DEBUG4", "", "LOG_ERR "}) {
    char *msg = nullptr;
    EXPECT_EQ(getLogMask(&msg, name), 0x1f) << name;
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg),
              "Invalid log mask " + std::string(name) + " defined, default to LOG_WARNING");
  }
}

TEST(LogClass, KnownNamesAddTheirBitsAndBadTimingIsZero) {
  // The rows cover unknown names between known ones, tabs as separators, a name that only begins
  // like a known one, and null for either argument. The timing text must be a number to its very
  // end: "7 " counts as 0, while "-3" is kept as it is.
  const struct {
    const char *classes, *timing;
    int expected, level;
  } cases[] = {
      {"LC_TRACE LC_BOGUS LC_AUTH", "x", 0x204, 0},
      {"  LC_SS\tLC_SYS  ", "2", 0x10008000, 2},
      {nullptr, "-3", 0, -3},
      {"lc_trace LC_TRACE_", nullptr, 0, 0},
      {"LC_SCHED LC_EXEC LC_COMM LC_RPC LC_FAIR LC_FILE LC_DEP LC_SIGNAL LC_PS LC_JLIMIT "
       "LC_PEND LC_LOADINDX LC_JGRP LC_JARRAY LC_MPI LC_ELS LC_SWITCH LC_PERFM",
       "7 ", 0xfe954bb, 0},
  };
  for (const auto &c : cases) {
    // Starting both globals at -1 shows that they are overwritten even when the result is 0, so
    // classes from an earlier call cannot survive.
    logclass = -1;
    timinglevel = -1;
    EXPECT_EQ(getLogClass_(c.classes, c.timing), c.expected) << (c.classes ? c.classes : "null");
    EXPECT_EQ(logclass, c.expected);
    EXPECT_EQ(timinglevel, c.level);
  }
}

TEST(LogArgs, ArgumentsJoinedAndCutAt127) {
  char a[] = "vjobs", b[] = "-u", c[] = "all";
  char *argv[] = {a, b, c};
  EXPECT_STREQ(argvmsg_(3, argv), "vjobs -u all");
  std::string longArg(200, 'x');
  char *argv2[] = {a, longArg.data()};
  // "vjobs" and its blank take 6 characters, which leaves room for 121 of the 200 x's before the
  // limit of 127.
  const std::string joined = argvmsg_(2, argv2);
  EXPECT_EQ(joined.size(), 127u);
  EXPECT_EQ(joined.substr(0, 7), "vjobs x");
  EXPECT_STREQ(argvmsg_(0, argv), "");
}

// ---- standard error ----

TEST_F(Logger, StandardErrorLinesCarryStampLetterVersionAndPid) {
  // A directory is passed as well, yet the third argument of 1 selects standard error and wins,
  // which the last check confirms.
  vnOpenLog("prog", dir_.path().c_str(), 1, "LOG_DEBUG");
  CaptureFd err;
  vnSysLog(LOG_DEBUG, "to stderr %d", 41);
  // LOG_DEBUG1 is level 8 and lies just outside the LOG_DEBUG mask 0xff. Because regex_match must
  // cover the whole output, a stray second line would fail the test.
  vnSysLog(LOG_DEBUG1, "not this one");
  std::string out = err.take();
  const std::regex line("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} D " VN_VERSION " " +
                        std::to_string(getpid()) + " to stderr 41\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  EXPECT_FALSE(exists(logPath("prog"))) << "standard error opens no file";
}

TEST_F(Logger, MessageBelowTheMaskIsDroppedBeforeItsArgumentsAreEvaluated) {
  vnOpenLog("prog", nullptr, 1, "LOG_ERR");
  int evaluated = 0;
  // Counts how often the argument is computed. An ordinary function call would compute it even for
  // a dropped message, so a final count of 1 shows that the mask is tested first.
  auto arg = [&] { return ++evaluated; };
  CaptureFd err;
  vnSysLog(LOG_WARNING, "dropped %d", arg());
  vnSysLog(LOG_ERR, "kept %d", arg());
  EXPECT_EQ(evaluated, 1);
  EXPECT_NE(err.take().find("kept 1"), std::string::npos);
}

TEST_F(Logger, InvalidMaskOnStandardErrorLogsNoWarning) {
  CaptureFd err;
  // The fallback mask 0x1f still applies although nothing reports it: the warning at level 4
  // passes and the notice at level 5 does not.
  vnOpenLog("prog", nullptr, 1, "log_debug");
  vnSysLog(LOG_WARNING, "warned once");
  vnSysLog(LOG_NOTICE, "not with the warning mask");
  std::string out = err.take();
  EXPECT_EQ(out.find("Invalid log mask"), std::string::npos) << out;
  EXPECT_NE(out.find(" W " VN_VERSION), std::string::npos) << out;
  EXPECT_EQ(out.find("not with"), std::string::npos) << out;
}

// ---- the log file ----

TEST_F(Logger, FileIsNamedAfterTheWholeProgramNameAndHostAndGetsTheLines) {
  vnOpenLog("averylongprogram", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("averylongprogram");
  ASSERT_TRUE(exists(path));
  // Opening alone creates the file, still empty, before there is any message.
  EXPECT_EQ(readFile(path), "");
  vnSysLog(LOG_INFO, "into the file %s", "now");
  vnSysLog(LOG_DEBUG, "below the mask");
  auto got = lines(readFile(path));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" I " VN_VERSION " "), std::string::npos) << got[0];
  EXPECT_TRUE(got[0].ends_with(" into the file now")) << got[0];
  EXPECT_TRUE(syslogRec.sent.empty());
}

TEST_F(Logger, InvalidMaskIsReportedInTheFileAtErrorLevel) {
  // The report goes out at error level, which the fallback mask 0x1f admits, so it reaches the
  // file even though the requested mask was unusable.
  vnOpenLog("prog", dir_.path().c_str(), 0, "log_debug");
  auto got = lines(readFile(logPath("prog")));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" E " VN_VERSION), std::string::npos) << got[0];
  EXPECT_TRUE(got[0].ends_with(" Invalid log mask log_debug defined, default to LOG_WARNING"));
}

TEST_F(Logger, FileModeIsWideOnlyForVnexeAndDebugMasks) {
  // For vnexe the mask does not matter, for other programs a debug mask widens the mode, and
  // "vnexe2" shows that the whole name is compared, not its beginning.
  const struct {
    const char *ident, *mask;
    mode_t mode;
  } cases[] = {{"vnexe", "LOG_WARNING", 0666},
               {"prog", "LOG_DEBUG", 0666},
               {"prog", "LOG_DEBUG3", 0666},
               {"prog", "LOG_INFO", 0644},
               {"vnexe2", "LOG_ERR", 0644}};
  for (const auto &c : cases) {
    // "prog" appears three times with different modes, so the earlier file has to go for the new
    // one to show the mode chosen at creation.
    unlink(logPath(c.ident).c_str());
    vnOpenLog(c.ident, dir_.path().c_str(), 0, c.mask);
    EXPECT_EQ(modeOf(logPath(c.ident)), c.mode) << c.ident << " " << c.mask;
  }
}

TEST_F(Logger, RemovedFileIsCreatedAgainByTheNextMessage) {
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  vnSysLog(LOG_INFO, "first line");
  ASSERT_EQ(unlink(logPath("prog").c_str()), 0);
  vnSysLog(LOG_INFO, "after removal");
  EXPECT_TRUE(oneLineEndingWith(logPath("prog"), "after removal"));
}

TEST_F(Logger, RemovedFileCreatedAgainKeepsTheModeOfTheLog) {
  // Under umask 022 a plain creation with 0666 would end as 0644, so finding 0666 proves that the
  // logger sets the mode independently of the umask.
  const mode_t savedMask = umask(022);
  vnOpenLog("vnexe", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("vnexe");
  ASSERT_EQ(modeOf(path), 0666u);
  ASSERT_EQ(unlink(path.c_str()), 0);
  vnSysLog(LOG_INFO, "vnexe line after removal");
  umask(savedMask);
  ASSERT_TRUE(oneLineEndingWith(path, "vnexe line after removal"));
  EXPECT_EQ(modeOf(path), 0666u);
}

TEST_F(Logger, FileReachingTenMebibytesIsMovedToOldAndStartedAfresh) {
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("prog");
  // An earlier ".old" file serves as a marker: it must stay untouched until the size is reached,
  // and is then replaced by the rotated log.
  dir_.write("prog.loghost.log.old", "an older rotation\n");
  // truncate enlarges the file without writing ten mebibytes. With 300 bytes to spare, the stamped
  // line "still below" does not reach the limit.
  ASSERT_EQ(truncate(path.c_str(), VN_LOG_ROTATE_SIZE - 300), 0);
  vnSysLog(LOG_INFO, "still below");
  ASSERT_EQ(readFile(path + ".old"), "an older rotation\n") << "rotated below the size";
  // The file now has 10485759 bytes, so any line at all reaches the limit of 10485760.
  ASSERT_EQ(truncate(path.c_str(), VN_LOG_ROTATE_SIZE - 1), 0);
  vnSysLog(LOG_INFO, "crosses the size");
  struct stat old {};
  ASSERT_EQ(stat((path + ".old").c_str(), &old), 0);
  // The crossing line is written first and the file moved afterwards: the old file therefore
  // includes that line and the new one starts empty.
  EXPECT_GE(old.st_size, VN_LOG_ROTATE_SIZE);
  EXPECT_EQ(readFile(path), "") << "a new empty file takes the place";
  vnSysLog(LOG_INFO, "in the new file");
  EXPECT_TRUE(oneLineEndingWith(path, "in the new file"));
}

TEST_F(Logger, FileStartedAfreshByRotationKeepsTheModeOfTheLog) {
  // Under a narrow umask the new file must still be writable by the users that vnexe's
  // children run as, like the file it replaces.
  const mode_t savedMask = umask(022);
  vnOpenLog("vnexe", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("vnexe");
  ASSERT_EQ(modeOf(path), 0666u);
  ASSERT_EQ(truncate(path.c_str(), VN_LOG_ROTATE_SIZE - 1), 0);
  vnSysLog(LOG_INFO, "crosses the size");
  umask(savedMask);
  ASSERT_TRUE(exists(path + ".old"));
  EXPECT_EQ(modeOf(path), 0666u);
}

TEST_F(Logger, PlantedSymbolicLinkIsRefusedAtOpen) {
  const std::string target = dir_.write("target", "untouched\n");
  // The link stands at the exact path the logger will open, so following it would append the
  // message to the target.
  ASSERT_EQ(symlink(target.c_str(), logPath("prog").c_str()), 0);
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  vnSysLog(LOG_ERR, "must not reach the target");
  EXPECT_EQ(readFile(target), "untouched\n");
  EXPECT_FALSE(exists(LogSite::tmp() + "/prog.loghost.log")) << "a link is no reason to fall back";
  ASSERT_EQ(syslogRec.opens.size(), 1u);
  EXPECT_EQ(syslogRec.opens[0], "prog");
  EXPECT_EQ(syslogRec.option, LOG_PID);
  EXPECT_EQ(syslogRec.facility, LOG_DAEMON);
  ASSERT_EQ(syslogRec.sent.size(), 1u);
  EXPECT_EQ(syslogRec.sent[0].text, "must not reach the target");
}

TEST_F(Logger, FileSwappedForALinkGoesToSyslogUntilTheFileIsBack) {
  vnOpenLog("longprogramname", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("longprogramname");
  const std::string target = dir_.write("target", "");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  vnSysLog(LOG_INFO, "while swapped");
  EXPECT_EQ(readFile(target), "");
  ASSERT_EQ(syslogRec.opens.size(), 1u);
  // The identifier is cut only on this path, where a message finds its file unusable. The file
  // name kept all 15 characters, and a refusal at open passes the name on as given.
  EXPECT_EQ(syslogRec.opens[0], "longprogr") << "reopened with the first 9 characters";
  ASSERT_EQ(syslogRec.sent.size(), 1u);

  ASSERT_EQ(unlink(path.c_str()), 0);
  // The count is taken before the next message, so the increase shows that the system logger is
  // closed once the file can be used again.
  const int closes = syslogRec.closes;
  vnSysLog(LOG_INFO, "file again");
  EXPECT_EQ(syslogRec.sent.size(), 1u);
  EXPECT_GT(syslogRec.closes, closes);
  EXPECT_TRUE(oneLineEndingWith(path, "file again"));
}

TEST_F(Logger, FileWithASecondLinkIsRefused) {
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string path = logPath("prog");
  // A hard link is an ordinary file to open and cannot be spotted as a symbolic link can. What
  // gives it away is the link count, which is now 2.
  ASSERT_EQ(link(path.c_str(), (dir_.path() + "/second").c_str()), 0);
  vnSysLog(LOG_INFO, "not into a linked file");
  EXPECT_EQ(readFile(path), "");
  ASSERT_EQ(syslogRec.sent.size(), 1u);

  // Removing the name lowers the link count to 1 and linking it back raises it to 2, so this time
  // the open itself meets the file with two names. The first of the two recorded opens came from
  // the refused message.
  unlink(path.c_str());
  ASSERT_EQ(link((dir_.path() + "/second").c_str(), path.c_str()), 0);
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  EXPECT_EQ(syslogRec.opens.size(), 2u) << "open refuses a file with two links too";
}

TEST_F(Logger, DirectoryOrFifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
  fs::create_directories(logPath("dirprog"));
  vnOpenLog("dirprog", dir_.path().c_str(), 0, "LOG_INFO");
  // Opening a FIFO for writing normally waits until a reader appears. None exists here, so a
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(logPath("fifoprog").c_str(), 0600), 0);
  vnOpenLog("fifoprog", dir_.path().c_str(), 0, "LOG_INFO");
  EXPECT_EQ(syslogRec.opens.size(), 2u);
  EXPECT_FALSE(exists(LogSite::tmp() + "/dirprog.loghost.log"));
}

TEST_F(Logger, UnusableDirectoryFallsBackToTheTemporaryDirectory) {
  const std::string missing = dir_.path() + "/no/such/dir";
  vnOpenLog("fallback", missing.c_str(), 0, "LOG_INFO");
  const std::string tmpLog = LogSite::tmp() + "/fallback.loghost.log";
  vnSysLog(LOG_INFO, "in the temporary directory");
  EXPECT_TRUE(oneLineEndingWith(tmpLog, "in the temporary directory"));
  EXPECT_TRUE(syslogRec.sent.empty());
  // The temporary directory is shared by all tests of the program, so a file created there is
  // removed by the test that made it.
  unlink(tmpLog.c_str());
}

TEST_F(Logger, TemporaryFallbackRefusesALinkPlantedThere) {
  const std::string target = dir_.write("target", "");
  const std::string tmpLog = LogSite::tmp() + "/planted.loghost.log";
  // The refusal of links must hold in the fallback directory as well, and with no place left the
  // message goes to the system logger.
  ASSERT_EQ(symlink(target.c_str(), tmpLog.c_str()), 0);
  vnOpenLog("planted", (dir_.path() + "/missing").c_str(), 0, "LOG_INFO");
  vnSysLog(LOG_INFO, "not through the planted link");
  EXPECT_EQ(readFile(target), "");
  EXPECT_EQ(syslogRec.sent.size(), 1u);
  unlink(tmpLog.c_str());
}

TEST_F(Logger, TemporaryFallbackRefusesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string tmpLog = LogSite::tmp() + "/foreign.loghost.log";
  TempDir scratch;
  const std::string made = scratch.write("x", "");
  // The file is made elsewhere and moved into place under the log's name. rename works only within
  // one file system, hence the assertion.
  ASSERT_EQ(rename(made.c_str(), tmpLog.c_str()), 0);
  ASSERT_EQ(chown(tmpLog.c_str(), 12345, 12345), 0);
  vnOpenLog("foreign", (dir_.path() + "/missing").c_str(), 0, "LOG_INFO");
  vnSysLog(LOG_INFO, "not into a file someone else owns");
  EXPECT_EQ(readFile(tmpLog), "");
  EXPECT_EQ(syslogRec.sent.size(), 1u);
  unlink(tmpLog.c_str());
}

TEST_F(Logger, WithoutAHostNameOrDirectoryTheSystemLoggerIsUsed) {
  vnOpenLog("prog", "", 0, "LOG_DEBUG3");
  ASSERT_EQ(syslogRec.opens.size(), 1u);
  // The full mask with the extra debug levels is handed to the system logger's setMask, without
  // being cut to eight bits.
  EXPECT_EQ(syslogRec.mask, 0x7ff);
  vnSysLog(LOG_DEBUG2, "fine debug");
  vnSysLog(LOG_ERR, "an error");
  ASSERT_EQ(syslogRec.sent.size(), 2u);
  EXPECT_EQ(syslogRec.sent[0].priority, LOG_DEBUG) << "levels above 7 arrive as 7";
  EXPECT_EQ(syslogRec.sent[1].priority, LOG_ERR);
  EXPECT_EQ(syslogRec.closes, 2) << "closed after each message";
}

TEST_F(Logger, SyslogSendsTheFirstAndEveryEleventhOfARepeatedMessage) {
  vnOpenLog("prog", nullptr, 0, "LOG_WARNING");
  std::vector<int> sentAt;
  for (int i = 1; i <= 25; i++) {
    const size_t before = syslogRec.sent.size();
    vnSysLog(LOG_WARNING, "same warning");
    if (syslogRec.sent.size() > before) sentAt.push_back(i);
  }
  // After a message is sent, the next ten equal ones are held back and the eleventh goes out: 1,
  // then 1 + 11 = 12, then 23. The next would be 34, past the end of the loop.
  EXPECT_EQ(sentAt, (std::vector<int>{1, 12, 23}));
  vnSysLog(LOG_WARNING, "different");
  vnSysLog(LOG_WARNING, "same warning");
  // Three from the loop, one for the different text and one for the old text, which is sent at
  // once because its run was interrupted.
  EXPECT_EQ(syslogRec.sent.size(), 5u) << "another text starts a new run";
}

TEST_F(Logger, SyslogExpandsTheErrorOfTheCallNotOfTheLoggerItself) {
  vnOpenLog("prog", nullptr, 0, "LOG_INFO");
  // Both error numbers are set before the first message, since %m expands errno and %M expands
  // vnerrno. The second message still has to find vnerrno unchanged after the first has been
  // logged.
  vnerrno = VNE_BAD_HOST;
  errno = ENOENT;
  vnSysLog(LOG_ERR, "open %s: %m", "x");
  EXPECT_EQ(errno, ENOENT);
  // The compiler's printf check knows no "%M": such formats are passed as variables.
  const char *withLibraryText = "lookup %s: %M";
  vnSysLog(LOG_ERR, withLibraryText, "h9");
  ASSERT_EQ(syslogRec.sent.size(), 2u);
  EXPECT_EQ(syslogRec.sent[0].text, "open x: No such file or directory");
  EXPECT_EQ(syslogRec.sent[1].text, "lookup h9: Invalid host name");
}

TEST_F(Logger, SetLogMaskChangesEveryDestinationAndReturnsTheSyslogMask) {
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  // A value set by hand makes the returned mask recognisable: it must come from the system
  // logger's setMask and not from the LOG_INFO mask, 0x7f.
  syslogRec.mask = 0x3f;
  EXPECT_EQ(vnSetLogMask(0x7), 0x3f);
  // The mask 0x7 covers levels 0 to 2, so LOG_ERR at 3 is dropped and LOG_CRIT at 2 is the only
  // line in the file.
  vnSysLog(LOG_ERR, "masked out now");
  vnSysLog(LOG_CRIT, "still written");
  EXPECT_TRUE(oneLineEndingWith(logPath("prog"), "still written"));
}

TEST_F(Logger, ForgettingTheFileSendsLaterMessagesToSyslog) {
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  // The file stays on disk, but the logger no longer knows it: later messages do not reopen it,
  // and vnLogChown reports -1 because there is nothing to change.
  vnCloseLog_ext();
  vnSysLog(LOG_INFO, "after forgetting");
  EXPECT_EQ(readFile(logPath("prog")), "");
  ASSERT_EQ(syslogRec.sent.size(), 1u);
  const int closes = syslogRec.closes;
  vnCloseLog();
  EXPECT_EQ(syslogRec.closes, closes + 1);
  EXPECT_EQ(vnLogChown(0), -1) << "no file to give away";
}

TEST_F(Logger, ChownGivesTheFileToTheUserAndTheUsersPrimaryGroup) {
  vnOpenLog("prog", nullptr, 1, "LOG_INFO");
  EXPECT_EQ(vnLogChown(12345), 0) << "nothing to do on standard error";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  // A user whose primary group number differs from the user number shows which is used.
  const passwd *pw = nullptr;
  setpwent();
  // The body is empty because the condition does the work: it stops at the first account whose
  // user and group numbers differ, or with null at the end of the list.
  while ((pw = getpwent()) && pw->pw_uid == pw->pw_gid) {
  }
  if (!pw) GTEST_SKIP() << "no user with a primary group other than its user id";
  // The entry lies in storage owned by the C library, which later account lookups may overwrite,
  // so the two numbers are copied out before the logger is called.
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  endpwent();
  vnOpenLog("prog", dir_.path().c_str(), 0, "LOG_INFO");
  ASSERT_EQ(vnLogChown(uid), 0);
  struct stat st {};
  ASSERT_EQ(stat(logPath("prog").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);

  const std::string target = dir_.write("target", "");
  unlink(logPath("prog").c_str());
  ASSERT_EQ(symlink(target.c_str(), logPath("prog").c_str()), 0);
  EXPECT_EQ(vnLogChown(uid), -1);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // This part runs as root, so the target began with owner 0, and any other owner would mean that
  // the change went through the link.
  EXPECT_EQ(st.st_uid, 0u) << "a link is never followed";
}

// ---- command logging ----

TEST_F(Logger, CommandLogsDebugToStandardErrorWithoutLogDirectory) {
  ScopedEnv mask("VN_CMD_LOG_MASK", "LOG_DEBUG");
  // Only the two known classes add bits, giving 0x204, and the non-numeric timing text below gives
  // level 0, as with getLogClass_.
  ScopedEnv classes("VN_DEBUG_CMD", "LC_TRACE LC_NONE LC_AUTH");
  ScopedEnv timing("VN_TIME_CMD", "fast");
  EXPECT_EQ(vnInitDebug("/usr/bin/vjobs"), 0);
  CaptureFd err;
  vnSysLog(LOG_DEBUG, "command debug line");
  std::string out = err.take();
  EXPECT_TRUE(std::regex_search(out, std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                                "[0-9]{2} D " VN_VERSION)))
      << out;
  EXPECT_EQ(logclass, 0x204);
  EXPECT_EQ(timinglevel, 0);
}

TEST_F(Logger, CommandLogsWarningsByDefaultAndUsesItsLogDirectory) {
  ScopedEnv dir("VN_CMD_LOGDIR", dir_.path());
  ScopedEnv timing("VN_TIME_CMD", "3");
  // The file is named after the last component of the path, "vhosts". No mask is set yet, so
  // LOG_WARNING applies and the notice leaves no line.
  EXPECT_EQ(vnInitDebug("/opt/vorn/bin/vhosts"), 0);
  EXPECT_EQ(timinglevel, 3);
  vnSysLog(LOG_NOTICE, "below warning");
  vnSysLog(LOG_WARNING, "a warning");
  EXPECT_TRUE(oneLineEndingWith(logPath("vhosts"), "a warning"));

  ScopedEnv general("VN_LOG_MASK", "LOG_NOTICE");
  // A null name stands for "vorn", which opens a second file in the same directory. VN_LOG_MASK
  // now takes effect because no command mask is set.
  vnInitDebug(nullptr);
  vnSysLog(LOG_NOTICE, "notice of vorn");
  EXPECT_TRUE(oneLineEndingWith(logPath("vorn"), "notice of vorn"));
}

TEST_F(Logger, CommandMaskPrefersTheCommandSetting) {
  // The general mask alone would let the warning through, so the empty output shows that LOG_ERR
  // from the command setting was the one used.
  ScopedEnv general("VN_LOG_MASK", "LOG_DEBUG");
  ScopedEnv command("VN_CMD_LOG_MASK", "LOG_ERR");
  vnInitDebug("cmd");
  CaptureFd err;
  vnSysLog(LOG_WARNING, "not at LOG_ERR");
  EXPECT_EQ(err.take(), "");
}

} // namespace
