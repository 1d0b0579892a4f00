// Tests of the site hook runners against the stand-in hooks of testing/stubs.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

using vorntest::installStub;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::ScopedUser;
using vorntest::TempDir;

namespace {

// The key=value fields of the stand-in's last report line.
std::map<std::string, std::string> lastReport(const std::string &file) {
  std::string text = readFile(file);
  std::map<std::string, std::string> out;
  // pop_back on an empty string is undefined, so a report that nothing wrote to ends here as an
  // empty map.
  if (text.empty()) return out;
  // With the final newline gone, the last newline left is the one before the last line:
  // "a=1\nb=2\n" becomes "a=1\nb=2", and the text after its newline is "b=2". A report of one line
  // has no newline left and is taken from 0.
  text.pop_back();
  std::istringstream line(
      text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
  std::string field;
  while (line >> field) {
    size_t eq = field.find('=');
    // Split at the first "=", so a value may hold more of them. Fields end at white space, and a
    // word without "=" is dropped.
    if (eq != std::string::npos) out[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return out;
}

// The letters repeat every 26 bytes, so a lost, doubled or moved block shows up as a mismatch
// unless its size is a multiple of 26; 16384 is not (26 * 630 = 16380).
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

std::string selfName() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// Gives each test a server directory of its own and holds the hook variables at a known start. A
// test overrides one with a local scoped object, which goes before the fixture's own does.
class HookTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A hook run as another user must be able to search this directory to reach its program.
    chmod(dir.path().c_str(), 0755);
    report = dir.path() + "/report";
    int fd = open(report.c_str(), O_CREAT | O_WRONLY, 0666);
    close(fd);
    // The mode given to open is cut by the umask (0666 under 022 gives 0644), so it is set again
    // for a hook that reports as another user.
    chmod(report.c_str(), 0666);
  }
  // The limit is a static of the library, so one set by a test would also hold for the tests after
  // it.
  void TearDown() override { setHookTimeout_(0); }

  // Members are built in the order declared: dir must stay ahead of serverDir, which takes its
  // path.
  TempDir dir;
  ScopedParam serverDir{VN_SERVERDIR, dir.path()};
  ScopedParam prefix{VN_ENV_PREFIX, std::nullopt};
  ScopedEnv reportEnv{"STUB_HOOK_REPORT", std::nullopt};
  ScopedEnv outputSize{"STUB_HOOK_OUTPUT_SIZE", std::nullopt};
  ScopedEnv output{"STUB_HOOK_OUTPUT", std::nullopt};
  ScopedEnv exitStatus{"STUB_HOOK_EXIT", std::nullopt};
  ScopedEnv signal{"STUB_HOOK_SIGNAL", std::nullopt};
  ScopedEnv hang{"STUB_HOOK_HANG", std::nullopt};
  ScopedEnv stdinMode{"STUB_HOOK_STDIN", std::nullopt};
  ScopedEnv stdinCopy{"STUB_HOOK_STDIN_COPY", std::nullopt};
  ScopedEnv abortValue{"VN_SUB_ABORT_VALUE", std::nullopt};
  ScopedEnv vnUser{"VNUSER", std::nullopt};
  ScopedEnv managerId{"VN_MANAGERID", std::nullopt};
  std::string report;
};

TEST_F(HookTest, CapturedOutputKeepsEveryByteAcrossBufferGrowth) {
  installStub(dir.path(), "esub");
  // The sizes sit just below, at and just above 16 KiB, then span several blocks of it: 40000 is
  // two blocks and 7232 bytes.
  for (size_t n :
       {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(40000), size_t(100000)}) {
    SCOPED_TRACE(n);
    ScopedEnv size("STUB_HOOK_OUTPUT_SIZE", std::to_string(n));
    lenData ed{-1, nullptr};
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    ASSERT_EQ(ed.len, int(n));
    ASSERT_NE(ed.data, nullptr);
    // The closing zero byte lies past len and is not counted in it.
    EXPECT_EQ(ed.data[n], '\0');
    EXPECT_EQ(std::string(ed.data, n), pattern(n));
    free(ed.data);
  }
}

TEST_F(HookTest, HookThatPrintsNothingLeavesNoData) {
  installStub(dir.path(), "esub");
  // The runner must overwrite both fields without reading or freeing what they held; address 1
  // would crash it if it did.
  lenData ed{5, reinterpret_cast<char *>(1)};
  ASSERT_EQ(runEsub_(&ed, nullptr), 0);
  EXPECT_EQ(ed.len, 0);
  EXPECT_EQ(ed.data, nullptr);
}

TEST_F(HookTest, AbortValueRejectsOnlyMatchingExitOrSignal) {
  installStub(dir.path(), "esub");
  // An empty optional leaves its variable unset. With abort value 3, exit 3 gives -2 and exit 4
  // gives 0. A text that is no number becomes INT_MIN, which no exit status equals, yet a death by
  // signal still aborts.
  struct Case {
    std::optional<std::string> abortAt;
    std::optional<std::string> exitWith, signalWith;
    int result;
  } cases[] = {
      {"3", "3", {}, -2},         {"3", "0", {}, 0},
      {"3", "4", {}, 0},          {{}, "3", {}, 0},
      {"3", {}, "9", -2},         {{}, {}, "9", 0},
      {"notanumber", "0", {}, 0}, {"notanumber", {}, "15", -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.abortAt.value_or("(unset)") + " exit " + c.exitWith.value_or("-") + " signal " +
                 c.signalWith.value_or("-"));
    ScopedEnv a("VN_SUB_ABORT_VALUE", c.abortAt);
    ScopedEnv e("STUB_HOOK_EXIT", c.exitWith);
    ScopedEnv s("STUB_HOOK_SIGNAL", c.signalWith);
    ScopedEnv o("STUB_HOOK_OUTPUT", "data");
    // An abort leaves vnerrno alone, so the reset lets the check below tell it from a failure such
    // as a time-out, which also gives -2.
    vnerrno = VNE_NONE;
    lenData ed;
    EXPECT_EQ(runEsub_(&ed, nullptr), c.result);
    if (c.result == 0) {
      EXPECT_EQ(ed.len, 4);
      EXPECT_STREQ(ed.data, "data");
    } else {
      EXPECT_EQ(ed.len, 0);
      EXPECT_EQ(ed.data, nullptr);
      EXPECT_EQ(vnerrno, VNE_NONE);
    }
    // Null after an abort, which free accepts.
    free(ed.data);
  }
}

TEST_F(HookTest, AbortValueIsReadUnderTheEnvironmentPrefix) {
  installStub(dir.path(), "esub");
  ScopedParam xy(VN_ENV_PREFIX, "XY");
  ScopedEnv e("STUB_HOOK_EXIT", "3");
  lenData ed;
  {
    // With the prefix XY the runner looks up XY_SUB_ABORT_VALUE, so this name has no effect and
    // exit status 3 passes as success.
    ScopedEnv plain("VN_SUB_ABORT_VALUE", "3");
    EXPECT_EQ(runEsub_(&ed, nullptr), 0);
    free(ed.data);
  }
  ScopedEnv prefixed("XY_SUB_ABORT_VALUE", "3");
  EXPECT_EQ(runEsub_(&ed, nullptr), -2);
}

TEST_F(HookTest, MissingEsubFailsWith76AndRunsNothing) {
  lenData ed;
  vnerrno = VNE_NONE;
  EXPECT_EQ(runEsub_(&ed, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_ESUB);
  // Without a server directory the hook is not looked for at the file system's root.
  ScopedParam none(VN_SERVERDIR, std::nullopt);
  // The first call left VNE_ESUB here; without the reset the second check would prove nothing.
  vnerrno = VNE_NONE;
  EXPECT_EQ(runEsub_(&ed, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_ESUB);
}

TEST_F(HookTest, EsubOfAGivenDirectoryGetsMinusR) {
  TempDir other;
  installStub(other.path(), "esub");
  // Both directories hold an esub, so the arguments reported tell which way the runner went: "-r"
  // for a given directory, none for the server's.
  installStub(dir.path(), "esub");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  lenData ed;
  ASSERT_EQ(runEsub_(&ed, other.path().c_str()), 0);
  EXPECT_EQ(lastReport(report)["args"], "-r");
  ASSERT_EQ(runEsub_(&ed, nullptr), 0);
  EXPECT_EQ(lastReport(report)["args"], "");
}

TEST_F(HookTest, EmptyDirectoryRunsTheEsubThatWasExamined) {
  // An esub on the search path must not stand in for the one in the current directory.
  TempDir here, onPath;
  installStub(here.path(), "esub");
  // execvp searches PATH only for a name without a slash. The runner turns the empty directory
  // into "./esub", so this one, which prints "wrong", is passed over.
  onPath.write("esub", "#!/bin/sh\necho wrong\n");
  chmod((onPath.path() + "/esub").c_str(), 0755);
  ScopedEnv path("PATH", onPath.path() + ":/usr/bin:/bin");
  ScopedEnv o("STUB_HOOK_OUTPUT", "right");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(here.path().c_str()), 0);
  lenData ed;
  int rc = runEsub_(&ed, "");
  // Go back before any check of rc: a failed ASSERT returns at once and would leave later tests in
  // a directory that is about to go.
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(ed.data, "right");
  free(ed.data);
}

TEST_F(HookTest, CapturingRunnerPassesNoDescriptorOfTheCaller) {
  installStub(dir.path(), "esub");
  int leaked = open("/dev/null", O_RDONLY); // no close-on-exec
  // The hook keeps descriptors 0 to 2 and the runner closes those from 3 up, so a lower number
  // would test nothing.
  ASSERT_GE(leaked, 3);
  ScopedEnv r("STUB_HOOK_REPORT", report);
  lenData ed;
  int rc = runEsub_(&ed, nullptr);
  close(leaked);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(lastReport(report)["fds"], "none");
}

TEST_F(HookTest, ClientRunnerSearchesThePathForABareName) {
  installStub(dir.path(), "esub", "vn-test-client");
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  ScopedEnv o("STUB_HOOK_OUTPUT", "found");
  // argv takes pointers to writable characters, hence arrays and not literals; the null entry ends
  // the list for execvp.
  char name[] = "vn-test-client", arg[] = "x";
  char *argv[] = {name, arg, nullptr};
  lenData ed;
  ASSERT_EQ(runEClient_(&ed, argv), 0);
  EXPECT_STREQ(ed.data, "found");
  free(ed.data);
}

TEST_F(HookTest, UnknownUserRunsNothing) {
  installStub(dir.path(), "esub");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  std::string prog = dir.path() + "/esub";
  char *argv[] = {prog.data(), nullptr};
  lenData ed;
  // The user is looked up before the fork, so the failure comes back as -1 with vnerrno set and no
  // child is started.
  EXPECT_EQ(getEData_(&ed, argv, "vn-no-such-user-here", 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_USER);
  EXPECT_EQ(readFile(report), "");
}

TEST_F(HookTest, HungHookIsKilledAtTheTimeLimit) {
  installStub(dir.path(), "esub");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv h("STUB_HOOK_HANG", "1");
  ScopedEnv o("STUB_HOOK_OUTPUT", "partial");
  setHookTimeout_(1);
  lenData ed;
  vnerrno = VNE_NONE;
  // runEsub_ turns each failure of the capturing runner into -2; vnerrno tells the time-out apart,
  // and the partial output is dropped.
  EXPECT_EQ(runEsub_(&ed, nullptr), -2);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  EXPECT_EQ(ed.data, nullptr);
  pid_t pid = std::atoi(lastReport(report)["pid"].c_str());
  // A missing pid field reads as 0, and kill(0, 0) would probe the test's own process group
  // instead of the hook.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), -1); // killed and reaped: not even a zombie is left
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HookTest, CapturingRunnerTakesTheUsersGroupsNotRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  installStub(dir.path(), "esub");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  std::string prog = dir.path() + "/esub";
  char *argv[] = {prog.data(), nullptr};
  lenData ed;
  ASSERT_EQ(getEData_(&ed, argv, user.name().c_str(), 0), 0);
  auto rep = lastReport(report);
  EXPECT_EQ(rep["uid"], std::to_string(user.uid()));
  EXPECT_EQ(rep["euid"], std::to_string(user.uid()));
  EXPECT_EQ(rep["gid"], std::to_string(user.gid()));
  EXPECT_EQ(rep["egid"], std::to_string(user.gid()));
  std::string g = rep["groups"];
  EXPECT_NE(g.find(std::to_string(user.extraGid())), std::string::npos) << g;
  // The added commas make 0 match only as a whole entry: "10,100" becomes ",10,100,", which holds
  // no ",0,".
  EXPECT_EQ(("," + g + ",").find(",0,"), std::string::npos) << g;
}

// ---- eexec ----------------------------------------------------------------------------

class EexecTest : public HookTest {
protected:
  void SetUp() override {
    // The base step comes first: it opens up the directory and makes the report file.
    HookTest::SetUp();
    installStub(dir.path(), "eexec");
  }
  // The authenticated user a root caller passes: the one the hook runs as.
  const char *authUser() {
    // Kept in the fixture because the pointer returned must outlive this call; the next call
    // replaces the text.
    self = selfName();
    return self.c_str();
  }
  std::string self;
};

TEST_F(EexecTest, MissingEexecFailsWith76AndRunsNothing) {
  TempDir empty;
  // Hides the eexec that SetUp installed. The file is examined before the user is checked, so the
  // result is VNE_ESUB whoever runs the test.
  ScopedParam d(VN_SERVERDIR, empty.path());
  vnerrno = VNE_NONE;
  EXPECT_EQ(runEexec_(nullptr, 7, nullptr, nullptr, authUser()), -1);
  EXPECT_EQ(vnerrno, VNE_ESUB);
}

TEST_F(EexecTest, DataReachesTheHooksInputExactly) {
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv in("STUB_HOOK_STDIN", "read");
  std::string copy = dir.path() + "/stdin";
  ScopedEnv c("STUB_HOOK_STDIN_COPY", copy);
  ScopedEnv u("VNUSER", selfName());
  // The explicit length 5 keeps the zero byte inside the string. The second block, 1 MiB, is
  // larger than a pipe holds by default, so the runner has to go on writing while the hook reads.
  for (std::string data : {std::string("a\0b\nc", 5), pattern(1 << 20)}) {
    lenData block{int(data.size()), data.data()};
    ASSERT_EQ(runEexec_(nullptr, 7, &block, nullptr, authUser()), 0);
    // The runner has waited for the hook by now, so the copy is complete.
    EXPECT_EQ(readFile(copy), data);
  }
}

TEST_F(EexecTest, HookRunsInItsOwnGroupWithDefaultSignalsAndNoDescriptors) {
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv u("VNUSER", selfName());
  struct sigaction ign {
  }, oldUsr1, oldTerm;
  ign.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask pass through fork and exec, so the hook would inherit
  // both if the child did not reset them.
  sigaction(SIGUSR1, &ign, &oldUsr1);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  int leaked = open("/dev/null", O_RDONLY);
  int rc = runEexec_(nullptr, 7, nullptr, nullptr, authUser());
  close(leaked);
  // The mask and the action belong to the whole test process and are put back before the first
  // ASSERT, which could leave early.
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  (void)oldTerm;
  ASSERT_EQ(rc, 0);
  auto rep = lastReport(report);
  // A process that leads its group has the group's id as its own pid; this is what lets the runner
  // kill an overstaying hook along with what it started.
  EXPECT_EQ(rep["pgid"], rep["pid"]);
  EXPECT_NE(rep["pgid"], std::to_string(getpgrp()));
  EXPECT_EQ(rep["fds"], "none");
  EXPECT_EQ(rep["ignored"], "none");
  EXPECT_EQ(rep["blocked"], "none");
  EXPECT_EQ(rep["stdin"], "unread");
  EXPECT_EQ(rep["args"], "");
}

TEST_F(EexecTest, HookThatDoesNotReadSurvivesTheCallerAndIsLoggedUnlessMinusP) {
  // Without care the write to a hook that has gone raises SIGPIPE and ends the caller.
  ScopedEnv u("VNUSER", selfName());
  // Too much for the pipe to take in, so the write is still under way when the hook exits and must
  // fail.
  std::string data = pattern(1 << 20);
  lenData block{int(data.size()), data.data()};
  {
    vorntest::CaptureFd err;
    // A failed write is only logged: the runner still returns 0, and "-p" silences the log line as
    // well.
    ASSERT_EQ(runEexec_(nullptr, 7, &block, nullptr, authUser()), 0);
    EXPECT_NE(err.take().find("b_write_fix"), std::string::npos);
  }
  {
    vorntest::CaptureFd err;
    ASSERT_EQ(runEexec_("-p", 7, &block, nullptr, authUser()), 0);
    EXPECT_EQ(err.take().find("b_write_fix"), std::string::npos);
  }
}

TEST_F(EexecTest, MinusRRunsTheGivenDirectorysEexec) {
  TempDir other;
  chmod(other.path().c_str(), 0755);
  installStub(other.path(), "eexec");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv u("VNUSER", selfName());
  ASSERT_EQ(runEexec_("-r", 7, nullptr, other.path().c_str(), authUser()), 0);
  EXPECT_EQ(lastReport(report)["args"], "-r");
  TempDir empty;
  vnerrno = VNE_NONE;
  // The server directory still holds an eexec, but "-r" does not fall back to it.
  EXPECT_EQ(runEexec_("-r", 7, nullptr, empty.path().c_str(), authUser()), -1);
  EXPECT_EQ(vnerrno, VNE_ESUB);
}

TEST_F(EexecTest, UserComesFromThePrefixedVnuserVariable) {
  if (geteuid() != 0) GTEST_SKIP() << "running the hook as another user needs root";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  ScopedParam xy(VN_ENV_PREFIX, "XY");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  // A decoy: if the plain name were read, "root" would differ from the authenticated user and the
  // run would be refused.
  ScopedEnv plain("VNUSER", "root");
  ScopedEnv prefixed("XYUSER", user.name());
  ASSERT_EQ(runEexec_(nullptr, 7, nullptr, nullptr, user.name().c_str()), 0);
  auto rep = lastReport(report);
  EXPECT_EQ(rep["uid"], std::to_string(user.uid()));
  EXPECT_EQ(rep["gid"], std::to_string(user.gid()));
  EXPECT_EQ(("," + rep["groups"] + ",").find(",0,"), std::string::npos) << rep["groups"];
}

TEST_F(EexecTest, PrivilegedCallerRefusesAUserOtherThanTheAuthenticatedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "the check applies to a root caller";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv u("VNUSER", "root");
  vnerrno = VNE_NONE;
  EXPECT_EQ(runEexec_(nullptr, 7, nullptr, nullptr, user.name().c_str()), -1);
  EXPECT_EQ(vnerrno, VNE_USER_DENIED);
  // A root caller that passes no authenticated user is refused as well, whatever VNUSER says.
  EXPECT_EQ(runEexec_(nullptr, 7, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(readFile(report), "");
}

TEST_F(EexecTest, UnknownUserEndsTheChildWithoutRunningTheHook) {
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv u("VNUSER", "vn-no-such-user-here");
  vorntest::CaptureFd err;
  // Both names agree, so a root caller gets past the check and the look-up fails in the child. The
  // child's exit status 255 is not passed on, hence 0 and only a log line.
  EXPECT_EQ(runEexec_(nullptr, 7, nullptr, nullptr, "vn-no-such-user-here"), 0);
  EXPECT_NE(err.take().find("getUid(vn-no-such-user-here) failed"), std::string::npos);
  EXPECT_EQ(readFile(report), "");
}

// ---- egroup ---------------------------------------------------------------------------

TEST_F(HookTest, GroupHookOutputIsReturnedWithTypeAndName) {
  installStub(dir.path(), "egroup");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  {
    ScopedEnv o("STUB_HOOK_OUTPUT", "ann bob");
    char *members = runEGroup_("-u", "staff");
    ASSERT_NE(members, nullptr);
    EXPECT_STREQ(members, "ann bob");
    free(members);
    EXPECT_EQ(lastReport(report)["args"], "-u|staff");
  }
  // The output variable is unset again after the block. Null alone could also mean a failure, so
  // the next line checks that the hook did run.
  EXPECT_EQ(runEGroup_("-m", "hosts"), nullptr); // no output
  EXPECT_EQ(lastReport(report)["args"], "-m|hosts");
}

TEST_F(HookTest, MissingGroupHookGivesNull) {
  vorntest::CaptureFd err;
  EXPECT_EQ(runEGroup_("-u", "staff"), nullptr);
  EXPECT_NE(err.take().find("runEGroup_: stat("), std::string::npos);
}

TEST_F(HookTest, RootRunsTheGroupHookAsTheManagerId) {
  // The runner heeds VN_MANAGERID only when the real user is root, while taking on another user's
  // ids and groups needs effective root.
  if (geteuid() != 0 || getuid() != 0) GTEST_SKIP() << "VN_MANAGERID applies to root only";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  installStub(dir.path(), "egroup");
  ScopedEnv r("STUB_HOOK_REPORT", report);
  ScopedEnv o("STUB_HOOK_OUTPUT", "x");
  ScopedEnv m("VN_MANAGERID", std::to_string(user.uid()));
  char *members = runEGroup_("-u", "g");
  free(members);
  auto rep = lastReport(report);
  EXPECT_EQ(rep["uid"], std::to_string(user.uid()));
  EXPECT_EQ(("," + rep["groups"] + ",").find(",0,"), std::string::npos) << rep["groups"];
}

} // namespace
