// The submission hook's modification files: each value type applied to the record, the
// lines logged and skipped, the environment file, the owner checks, and the wrapping of
// a multi-line command.
#include "libs.esub.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::ScopedUser;

namespace {

// lstat looks at the name itself, so a link counts as existing even when its target is gone. Every
// failure of the call reads as absent.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Replaces whatever stands at the path. The unlink comes first because O_EXCL makes open fail on a
// name that exists, links included. A failed ASSERT here leaves only this helper; the calling test
// runs on.
void writeFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  // The mode passed to open is reduced by the umask: under 022 a requested 0620 would become 0600.
  // Setting the mode again gives the exact bits the ownership tests rely on.
  chmod(path.c_str(), mode);
}

// A record as the option parser leaves it, modified by the given parameter file; the
// warnings logged while applying it.
struct Modified {
  // Value-initialised, so every pointer starts null and every count and option word starts at
  // zero.
  submit s{};
  std::string log;
  Modified() {
    // Zero is a real limit, so it cannot mean unset. The limits start at -1, which differs both
    // from a given 0 and from the -2 that SUB_RESET leaves.
    for (int &l : s.rLimits) l = -1;
  }
  // Releases what the record holds, so strings read through s are good only while this object
  // lives. Do not copy a Modified: both copies would release the same pointers.
  ~Modified() { freeSubmit(&s); }
  // Runs the hook on a parameter file with the given text. The capture starts after the file is
  // written and the log is opened, so log holds just what came out during modifyJobInformation.
  // Returns a reference to avoid copying the record.
  Modified &apply(const std::string &parmFile) {
    writeFile(esubModifyFile_(), parmFile);
    vnOpenLog("esubmod", nullptr, 1, "LOG_DEBUG");
    CaptureFd err;
    modifyJobInformation(&s);
    log = err.take();
    return *this;
  }
};

TEST(EsubModify, EachValueTypeSetsOrResetsItsField) {
  Modified m;
  // Gives the resets something to undo, and a maximum of 4 that lies below the 8 processors set by
  // the file.
  m.s.options = SUB_EXCLUSIVE;
  m.s.maxNumProcessors = 4;
  m.s.jobName = strdup("old");
  // Values given twice: the second wins, the first is not leaked.
  m.apply("VN_SUB_QUEUE=\"day\"\n"
          "VN_SUB_HOSTS=\"hostC\"\n"
          "VN_SUB_QUEUE = \"night\"\n"
          "VN_SUB_RLIMIT_RUN=3600\n"
          "VN_SUB_RLIMIT_CORE=0\n"
          "VN_SUB_RLIMIT_CPU=SUB_RESET\n"
          "VN_SUB_EXCLUSIVE=SUB_RESET\n"
          "VN_SUB_OUT_NOTIFY_BEGIN=Y\n"
          "VN_SUB_HOLD=Y\n"
          "VN_SUB_NUM_PROCESSORS=8\n"
          "VN_SUB_BEGIN_TIME=SUB_RESET\n"
          "VN_SUB_CHKPNT_PERIOD=30\n"
          "VN_SUB2_JOB_PRIORITY=5\n"
          "VN_SUB2_APP=\"fluent\"\n"
          "VN_SUB_HOSTS=\"hostA  hostB\"\n"
          "VN_SUB_JOB_NAME=SUB_RESET\n");
  const submit &s = m.s;
  // The later line wins, and the blanks around its equals sign do not matter.
  EXPECT_STREQ(s.queue, "night");
  // The limit names map to fixed slots: RUN to 9, CORE to 4, CPU to 0. CORE=0 is stored as 0,
  // while the reset CPU slot becomes -2.
  EXPECT_EQ(s.rLimits[9], 3600);
  EXPECT_EQ(s.rLimits[4], 0);
  EXPECT_EQ(s.rLimits[0], -2);
  EXPECT_EQ(s.options & SUB_EXCLUSIVE, 0);
  // A reset clears the bit in options and sets the same bit in delOptions, which tells a removed
  // setting from one never mentioned.
  EXPECT_NE(s.delOptions & SUB_EXCLUSIVE, 0);
  EXPECT_NE(s.options & SUB_NOTIFY_BEGIN, 0);
  // Flags are split over two words: HOLD is a bit of options2, whereas the notify flag above is a
  // bit of options.
  EXPECT_NE(s.options2 & SUB2_HOLD, 0);
  EXPECT_EQ(s.numProcessors, 8);
  EXPECT_EQ(s.maxNumProcessors, 8) << "the maximum is raised to the minimum";
  EXPECT_EQ(s.beginTime, 0);
  EXPECT_EQ(s.chkpntPeriod, 30);
  EXPECT_NE(s.options & SUB_CHKPNT_PERIOD, 0);
  EXPECT_EQ(s.userPriority, 5);
  EXPECT_NE(s.options2 & SUB2_JOB_PRIORITY, 0);
  EXPECT_STREQ(s.app, "fluent");
  EXPECT_NE(s.options2 & SUB2_APP, 0);
  // The second host list replaces hostC instead of adding to it, and the double blank between the
  // names makes no empty entry. The assertion is fatal because the next lines index the array.
  ASSERT_EQ(s.numAskedHosts, 2);
  EXPECT_STREQ(s.askedHosts[0], "hostA");
  EXPECT_STREQ(s.askedHosts[1], "hostB");
  EXPECT_NE(s.options & SUB_HOST, 0);
  EXPECT_EQ(s.options & SUB_JOB_NAME, 0);
  EXPECT_NE(s.delOptions & SUB_JOB_NAME, 0);
  EXPECT_NE(s.options & SUB_QUEUE, 0);
  // No line of the file is complained about, not even the repeated ones.
  EXPECT_EQ(m.log, "");
  EXPECT_FALSE(exists(esubModifyFile_())) << "the file outlives its use";
}

TEST(EsubModify, ValuesOfTheWrongFormAreLoggedAndIgnored) {
  // One bad line per case, with the text its log entry must contain. The forms differ in kind:
  // text without quotes, a word other than Y, a leading zero, a number too large for an int, a
  // negative count, unknown names, a blank value, a reset where none is allowed, and a line
  // without an equals sign.
  struct Case {
    const char *line, *message;
  } cases[] = {
      {"VN_SUB_QUEUE=night",
       "Invalid value(night) read from $VN_SUB_MODIFY_FILE for parameter VN_SUB_QUEUE, the "
       "setting will be ignored."},
      {"VN_SUB_EXCLUSIVE=yes",
       "Invalid value(yes) read from $VN_SUB_MODIFY_FILE for parameter VN_SUB_EXCLUSIVE, the "
       "setting will be ignored. The value of this parameter can only be SUB_RESET or 'Y'."},
      {"VN_SUB_RLIMIT_CORE=007",
       "Invalid value(007) read from $VN_SUB_MODIFY_FILE for parameter VN_SUB_RLIMIT_CORE, the "
       "setting will be ignored. The value of this parameter can only be SUB_RESET or an "
       "integer."},
      {"VN_SUB_RLIMIT_CORE=99999999999",
       "Invalid value(99999999999) read from $VN_SUB_MODIFY_FILE for parameter "
       "VN_SUB_RLIMIT_CORE, the setting will be ignored. The value of this parameter can only "
       "be SUB_RESET or an integer."},
      {"VN_SUB_NUM_PROCESSORS=-3",
       "Invalid value(-3) read from $VN_SUB_MODIFY_FILE for parameter VN_SUB_NUM_PROCESSORS, "
       "the setting will be ignored. The value of this parameter can only be SUB_RESET or an "
       "integer."},
      {"VN_SUB_NOTIFY_BEGIN=Y",
       "Invalid parameter variable name(VN_SUB_NOTIFY_BEGIN) read from $VN_SUB_MODIFY_FILE, "
       "the setting will be ignored."},
      {"VN_SUB_COMMANDNAME=\"x\"",
       "Invalid parameter variable name(VN_SUB_COMMANDNAME) read from $VN_SUB_MODIFY_FILE, "
       "the setting will be ignored."},
      {"VN_SUB_MAIL_USER=   ",
       "The value of parameter VN_SUB_MAIL_USER is empty, the setting will be ignored."},
      {"VN_SUB_HOSTS=SUB_RESET",
       "Invalid value(SUB_RESET) read from $VN_SUB_MODIFY_FILE for parameter VN_SUB_HOSTS, the "
       "setting will be ignored."},
      {"VN_SUB_QUEUE \"night\"", "has no value; ignored"},
  };
  // A fresh record for each case keeps one line's effect from hiding another's.
  for (const Case &c : cases) {
    Modified m;
    // The fields the bad lines aim at start with known values, so an ignored setting can be told
    // from an applied one. VN_SUB_RLIMIT_CORE=007, for example, must leave slot 4 at 10, not 7.
    m.s.options = SUB_EXCLUSIVE;
    m.s.rLimits[4] = 10;
    m.s.numProcessors = m.s.maxNumProcessors = 1;
    m.apply(std::string(c.line) + "\n");
    EXPECT_NE(m.log.find(c.message), std::string::npos) << c.line << "\n" << m.log;
    EXPECT_NE(m.log.find("modifyJobInformation: "), std::string::npos) << c.line;
    EXPECT_EQ(m.s.options, SUB_EXCLUSIVE) << c.line;
    EXPECT_EQ(m.s.queue, nullptr) << c.line;
    EXPECT_EQ(m.s.rLimits[4], 10) << c.line;
    EXPECT_EQ(m.s.numProcessors, 1) << c.line;
  }
}

TEST(EsubModify, CommandLineIsWrappedAndStoredAsACopyOfItsOwn) {
  Modified one;
  one.apply("VN_SUB_COMMAND_LINE=\"sleep 5\"\n");
  EXPECT_STREQ(one.s.command, "sleep 5");
  // This compares addresses, not text. If the record held the wrapper's own return value, a later
  // call could change the command under it.
  EXPECT_NE(one.s.command, wrapCommandLine("x")) << "the record must own its command";

  // A value of the file cannot hold a line end; a command given as two lines reaches the
  // record only through the wrapper, which is what an esub's value becomes.
  const char *wrapped = wrapCommandLine("a\nb");
  // The backslash in the opening delimiter quotes it, so the shell copies the body without
  // expanding it; the closing delimiter has no backslash. The script's exit status is saved before
  // rm runs and restored at the end, or the job would report the status of rm.
  EXPECT_STREQ(wrapped, "(cat <<_USER_\\SCRIPT_\na\nb\n\n_USER_SCRIPT_\n) > $VN_CHKFILENAME.shell\n"
                        "chmod u+x $VN_CHKFILENAME.shell\n$VN_JOBFILENAME.shell\nsaveExit=$?\n"
                        "/bin/rm -f $VN_JOBFILENAME.shell\n(exit $saveExit)\n");
  EXPECT_STREQ(wrapCommandLine("one line"), "one line");
  // The longest command accepted is 16383 characters; one more gives null.
  EXPECT_EQ(wrapCommandLine(std::string(16384, 'x').c_str()), nullptr);
  EXPECT_NE(wrapCommandLine(std::string(16383, 'x').c_str()), nullptr);

  // Under SUB_MODIFY the command lands in both command and newCommand. They must be separate
  // allocations, so that releasing one does not leave the other dangling.
  Modified modify;
  modify.s.options = SUB_MODIFY;
  modify.apply("VN_SUB_COMMAND_LINE=\"make\"\n");
  EXPECT_STREQ(modify.s.command, "make");
  EXPECT_STREQ(modify.s.newCommand, "make");
  EXPECT_NE(modify.s.command, modify.s.newCommand);
  EXPECT_NE(modify.s.options2 & SUB2_MODIFY_CMD, 0);

  // For a restart the command line is skipped without a log entry, unlike the malformed values
  // above.
  Modified restart;
  restart.s.options = SUB_RESTART;
  restart.apply("VN_SUB_COMMAND_LINE=\"make\"\n");
  EXPECT_EQ(restart.s.command, nullptr);
  EXPECT_EQ(restart.log, "");
}

TEST(EsubModify, TransfersAreReplacedAndCancelledOnesDropped) {
  Modified m;
  // Two transfers are announced but only the first is described, so the count must shrink from 2
  // to 1. The text splits at the > sign, with the blanks around it removed.
  m.apply("VN_SUB_OTHER_FILES=2\n"
          "VN_SUB_OTHER_FILES_1=\"data > remote\"\n");
  EXPECT_NE(m.s.options & SUB_OTHER_FILES, 0);
  ASSERT_EQ(m.s.nxf, 1) << "the entry never given is dropped";
  EXPECT_STREQ(m.s.xf[0].subFn, "data");
  EXPECT_STREQ(m.s.xf[0].execFn, "remote");
}

TEST(EsubModify, EnvironmentFileSetsVariablesWithBlanksInQuotes) {
  // The three variables start out set, unset and set, to cover overwriting, creating and emptying.
  // An empty value leaves ESUBMOD_C defined as "", not removed.
  ScopedEnv a("ESUBMOD_A", "old"), b("ESUBMOD_B", std::nullopt), c("ESUBMOD_C", "x");
  writeFile(esubModifyEnvFile_(), "ESUBMOD_A=\"/tmp/with blank\"\nESUBMOD_B=plain\nESUBMOD_C=\n");
  submit s{};
  modifyJobInformation(&s);
  EXPECT_STREQ(getenv("ESUBMOD_A"), "/tmp/with blank");
  EXPECT_STREQ(getenv("ESUBMOD_B"), "plain");
  EXPECT_STREQ(getenv("ESUBMOD_C"), "");
  EXPECT_FALSE(exists(esubModifyEnvFile_()));
}

TEST(EsubModify, FilesOthersCouldHaveWrittenAreIgnored) {
  ScopedEnv a("ESUBMOD_PLANTED", std::nullopt);
  // The first two cases differ from an accepted file by one write bit. In the link case the target
  // has mode 0600 and belongs to the user, so only the link itself can be the reason for refusal.
  struct Case {
    const char *what;
    mode_t mode;
    bool link;
  } cases[] = {{"group-writable", 0620, false},
               {"writable by others", 0602, false},
               {"a link to a file of the user", 0600, true}};
  vorntest::TempDir dir;
  for (const Case &c : cases) {
    const std::string parm = esubModifyFile_(), env = esubModifyEnvFile_();
    if (c.link) {
      const std::string p = dir.write("p", "VN_SUB_QUEUE=\"planted\"\n");
      const std::string e = dir.write("e", "ESUBMOD_PLANTED=1\n");
      // symlink fails if the name already exists, so both names are cleared first.
      unlink(parm.c_str());
      unlink(env.c_str());
      ASSERT_EQ(symlink(p.c_str(), parm.c_str()), 0);
      ASSERT_EQ(symlink(e.c_str(), env.c_str()), 0);
    } else {
      writeFile(parm, "VN_SUB_QUEUE=\"planted\"\n", c.mode);
      writeFile(env, "ESUBMOD_PLANTED=1\n", c.mode);
    }
    vnOpenLog("esubmod", nullptr, 1, "LOG_DEBUG");
    CaptureFd err;
    submit s{};
    modifyJobInformation(&s);
    const std::string log = err.take();
    EXPECT_EQ(s.queue, nullptr) << c.what;
    EXPECT_EQ(getenv("ESUBMOD_PLANTED"), nullptr) << c.what;
    // The message is required only for the mode cases; for a link the test checks just that
    // nothing was applied.
    if (!c.link) {
      EXPECT_NE(log.find("only its owner can write; ignored"), std::string::npos) << log;
    }
    // Clears both names for the next case, whether or not the hook removed them. For a link this
    // deletes the link, not its target.
    unlink(parm.c_str());
    unlink(env.c_str());
  }
}

TEST(EsubModify, FilesOfAnotherUserAreIgnored) {
  // Giving a file away with chown needs privilege. Root can also read any file, so a failed open
  // cannot be what keeps the values out.
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  ScopedUser other;
  ASSERT_TRUE(other.ok());
  ScopedEnv a("ESUBMOD_PLANTED", std::nullopt);
  const std::string parm = esubModifyFile_(), env = esubModifyEnvFile_();
  writeFile(parm, "VN_SUB_QUEUE=\"planted\"\n");
  writeFile(env, "ESUBMOD_PLANTED=1\n");
  // The mode stays 0600, which leaves the owner as the only difference from files that are
  // accepted.
  ASSERT_EQ(chown(parm.c_str(), other.uid(), other.gid()), 0);
  ASSERT_EQ(chown(env.c_str(), other.uid(), other.gid()), 0);
  submit s{};
  modifyJobInformation(&s);
  EXPECT_EQ(s.queue, nullptr);
  EXPECT_EQ(getenv("ESUBMOD_PLANTED"), nullptr);
  unlink(parm.c_str());
  unlink(env.c_str());
}

TEST(EsubModify, ValueFormsOfTheSmallTests) {
  EXPECT_EQ(checkEmptyString("   "), 1);
  EXPECT_EQ(checkEmptyString(" x "), 0);
  EXPECT_EQ(stringIsToken("  Y  ", "Y"), 1);
  EXPECT_EQ(stringIsToken("Yes", "Y"), 0);
  // Blanks may follow a number, but a sign, a leading zero or a trailing letter makes it no
  // number.
  EXPECT_EQ(stringIsDigitNumber("0"), 1);
  EXPECT_EQ(stringIsDigitNumber("10  "), 1);
  EXPECT_EQ(stringIsDigitNumber("01"), 0);
  EXPECT_EQ(stringIsDigitNumber("+1"), 0);
  EXPECT_EQ(stringIsDigitNumber("1x"), 0);
  // The result is the text between the quotes. Only blanks may follow the closing quote, and a
  // missing one gives null.
  EXPECT_STREQ(extractStringValue("\"a b\"  "), "a b");
  EXPECT_EQ(extractStringValue("\"a\" b"), nullptr);
  EXPECT_EQ(extractStringValue("\"open"), nullptr);
  // The limit counts the characters inside the quotes: 4095 pass and 4096 do not.
  EXPECT_NE(extractStringValue(("\"" + std::string(4095, 'v') + "\"").c_str()), nullptr);
  EXPECT_EQ(extractStringValue(("\"" + std::string(4096, 'v') + "\"").c_str()), nullptr);
}

} // namespace
