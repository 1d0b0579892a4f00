// winrun run as a program against stand-ins of vsub, vjobs, vread, vkill and rdesktop: the
// exact arguments, the password on rdesktop's standard input only, the token in no output,
// the job killed or left as each failure demands, and the exit statuses.
#include "cmd/execcmd.h"
#include "stubcalls.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Args = std::vector<std::string>;
using slurmwintest::StubCall;

// Sixteen bytes, two DES blocks. The tests both feed it to winrun through vread's answer and
// search winrun's output for it.
const char kToken[] = "f31f8c17cb1cbeb993ee0b61458fa59a"; // "Secr3t!pw" under the key below
const char kPassword[] = "Secr3t!pw";
// The id 3121 here is the one the tests expect in the later calls and messages; change them
// together.
const char kSubmitted[] = "Job 3121 has been submitted to queue <normal>.\n";

// One stub program is linked under five names and records each call. Files in stubs/ steer it:
// NAME.out and NAME.err are what it prints, NAME.status its exit status, NAME.sh a script to run,
// and NAME.out.N replaces NAME.out for the Nth call. GoogleTest makes a new fixture for each test,
// so every test has its own directory and call record.
class Winrun : public testing::Test {
protected:
  // Prepares answers with which a run succeeds: a job id, a host at the first question and a
  // token. A test then overwrites just the files its failure needs. A failed ASSERT here keeps the
  // test's body from running.
  void SetUp() override {
    ASSERT_EQ(mkdir(bin().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(etc().c_str(), 0755), 0);
    for (const char *name : {"vsub", "vjobs", "vread", "vkill", "rdesktop"})
      ASSERT_EQ(symlink(SLURMWIN_STUB, (bin() + "/" + name).c_str()), 0);
    // Only the stand-ins and the tools they use are on the search path, so that a real
    // rdesktop or vsub of this machine is never found.
    ASSERT_EQ(mkdir(tools().c_str(), 0755), 0);
    for (const char *tool : {"cat", "grep", "ls", "mkdir", "mktemp", "mv", "wc", "sleep"}) {
      std::string found = findTool(tool);
      ASSERT_FALSE(found.empty()) << tool;
      ASSERT_EQ(symlink(found.c_str(), (tools() + "/" + tool).c_str()), 0);
    }
    dir_.write("etc/ldap.json", R"({"Type": "ad", "BaseDN": "dc=alpha, dc=beta"})");
    dir_.write("etc/winrun.key", "133457799bbcdff1\n");
    stub("vsub.out", kSubmitted);
    stub("vjobs.out", "hostA\n");
    // The token stands between two other messages and the lines end in CRLF, so it has to be
    // picked by key and freed of its carriage return.
    stub("vread.out",
         std::string("MESSAGE: other=1\r\nMESSAGE: vn_token=") + kToken + "\r\nMESSAGE: sid=2\r\n");
    // Looked up by user id; the tests expect this name after rdesktop's -u.
    passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    user_ = pw->pw_name;
  }

  std::string bin() const { return dir_.path() + "/bin"; }
  std::string etc() const { return dir_.path() + "/etc"; }
  std::string tools() const { return dir_.path() + "/tools"; }
  // Searches two fixed directories and not PATH; an empty result makes SetUp fail with the tool's
  // name.
  static std::string findTool(const char *name) {
    for (const char *dir : {"/usr/bin/", "/bin/"})
      if (access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
    return "";
  }
  std::string stubs() const { return dir_.path() + "/stubs"; }
  void stub(const std::string &name, const std::string &content) const {
    dir_.write("stubs/" + name, content);
  }

  // The entries in env come after the fixture's own. Polling every 10 ms instead of the default 2
  // s keeps tests with several polls short, and the 60 s limit ends a run whose wait would not
  // stop.
  zel::cmd::ExecResult run(const Args &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> all{"PATH=" + bin() + ":" + tools(), "SLURMWIN_DIR=" + stubs(),
                                 "VN_ENVDIR=" + etc(), "VN_WINRUN_POLL_INTERVAL=0.01"};
    all.insert(all.end(), env.begin(), env.end());
    zel::cmd::ExecOptions limit;
    limit.timeout = std::chrono::seconds(60);
    return zel::cmd::ExecCmd(all, WINRUN_BIN, args, std::nullopt, limit);
  }

  std::vector<StubCall> calls() const { return slurmwintest::stubCalls(stubs()); }
  // Keeps the order of the calls, so an index counts the calls of that one program.
  std::vector<StubCall> callsOf(const std::string &name) const {
    std::vector<StubCall> found;
    for (auto &c : calls())
      if (c.name == name) found.push_back(c);
    return found;
  }

  vorntest::TempDir dir_;
  std::string user_;
};

TEST_F(Winrun, DesktopRunGivesPasswordOnStandardInputAndKillsJobAfterwards) {
  // A "-" means that no host is assigned yet, with or without blanks around it. Calls 1 and 2 get
  // it and call 3 falls back to vjobs.out with hostA, which makes the three vjobs calls checked
  // below.
  stub("vjobs.out.1", "-\n");
  stub("vjobs.out.2", " - \n");
  // Echoes VN_REMOTE_DESKTOP in place of the queue name, so that vsub's logged output shows what
  // winrun put in its environment: <1>.
  stub("vsub.sh", "echo \"Job 3121 has been submitted to queue <$VN_REMOTE_DESKTOP>.\"\n");
  auto r = run({"run", "-q", "normal", "--debug", "Desktop"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "Job 3121 is submitted\nJob 3121 is killed\n");

  auto c = calls();
  // One vsub, three vjobs, one vread, one rdesktop and one vkill. The kill comes last because a
  // desktop run waits for rdesktop to end.
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[0].name, "vsub");
  EXPECT_EQ(c[0].args,
            (Args{"-J", "winrun", "-R", "select[type=any]", "-q", "normal", "explorer.exe"}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(c[i].name, "vjobs");
    // The option and its value are a single argument with a blank inside, not two.
    EXPECT_EQ(c[i].args, (Args{"-noheader", "-o exec_host", "3121"}));
  }
  EXPECT_EQ(c[4].name, "vread");
  EXPECT_EQ(c[4].args, Args{"3121"});
  EXPECT_EQ(c[5].name, "rdesktop");
  EXPECT_EQ(c[5].args, (Args{"-u", user_, "-p", "-", "-d", "alpha.beta", "-f", "hostA"}));
  EXPECT_EQ(c[5].input, kPassword);
  EXPECT_EQ(c[6].name, "vkill");
  EXPECT_EQ(c[6].args, Args{"3121"});

  // The environment entry reached vsub, debug logging was on, and yet no secret was written.
  EXPECT_NE(r.err.find("vsub output: Job 3121 has been submitted to queue <1>."), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("level=debug msg=\"exechost=hostA\""), std::string::npos) << r.err;
  // Searched with --debug on, when winrun logs the most, vsub's output included.
  for (const std::string &secret : {std::string(kToken), std::string(kPassword)}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
  }
}

// The text after -p goes to vsub as one argument, and the program and its own arguments are joined
// into one: "notepad.exe a.txt". Unlike a desktop run, no vkill may follow.
TEST_F(Winrun, ApplicationRunLeavesRdesktopRunningWithDeskhostAndKeepsJob) {
  auto r = run({"run", "-q", "normal", "-g", "1024x768", "-c", "C:\\work", "-p", "-n 2",
                "notepad.exe", "a.txt"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "Job 3121 is submitted\n");
  EXPECT_EQ(r.err, "");
  // winrun may end before the rdesktop it started has recorded its call, so the test waits for
  // that record. The result holds all calls, with vsub's first.
  auto c = slurmwintest::awaitStubCall(stubs(), "rdesktop", std::chrono::seconds(30));
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].args, (Args{"-J", "winrun", "-R", "select[type=any]", "-q", "normal", "-cwd",
                             "C:\\work", "-n 2", "notepad.exe a.txt"}));
  auto desk = callsOf("rdesktop");
  ASSERT_EQ(desk.size(), 1u);
  EXPECT_EQ(desk[0].args, (Args{"-u", user_, "-p", "-", "-d", "alpha.beta", "-g", "1024x768", "-s",
                                "C:\\vorntop\\bin\\deskhost.exe -j 3121", "hostA"}));
  EXPECT_EQ(desk[0].input, kPassword);
  EXPECT_TRUE(callsOf("vkill").empty());
}

TEST_F(Winrun, TokenIsAwaitedUntilPosted) {
  // Just the first vread lacks the token; the second gets the fixture's answer, hence two calls.
  stub("vread.out.1", "MESSAGE: sid=2\n");
  auto r = run({"run", "-q", "normal"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(callsOf("vread").size(), 2u);
  auto desk = callsOf("rdesktop");
  ASSERT_EQ(desk.size(), 1u);
  EXPECT_EQ(desk[0].input, kPassword);
}

// The case without a key must stay last: it deletes winrun.key, and nothing puts the file back for
// a case after it. "zz" is a single byte and no full block either, yet the hexadecimal error is
// the one reported.
TEST_F(Winrun, FailuresAfterHostIsKnownKillJobAndEndWithStatus1) {
  struct Case {
    const char *what;
    std::string tokenMessage;
    bool keepKey;
    const char *error;
  } cases[] = {
      {"token not made of full blocks", "MESSAGE: vn_token=f31f8c17cb1cbeb993ee0b61458fa5\n", true,
       "input not full blocks: the length is not a multiple of 8 bytes"},
      {"token not hexadecimal", "MESSAGE: vn_token=zz\n", true,
       "invalid hexadecimal byte at offset 0"},
      {"no installation key", std::string("MESSAGE: vn_token=") + kToken + "\n", false, "open "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture; without this the vkill count would include earlier cases.
    std::filesystem::remove_all(stubs() + "/calls");
    stub("vread.out", c.tokenMessage);
    if (!c.keepKey) {
      ASSERT_EQ(unlink((etc() + "/winrun.key").c_str()), 0);
    }
    auto r = run({"run", "-q", "normal"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Job 3121 is submitted\nJob 3121 is killed\n");
    EXPECT_NE(r.err.find("level=error msg=\"Decrypt token error\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(callsOf("vkill").size(), 1u);
    EXPECT_TRUE(callsOf("rdesktop").empty());
  }
}

TEST_F(Winrun, MissingDomainFileKillsJob) {
  ASSERT_EQ(unlink((etc() + "/ldap.json").c_str()), 0);
  auto r = run({"run", "-q", "normal"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Job 3121 is submitted\nJob 3121 is killed\n");
  EXPECT_NE(r.err.find("ldap.json"), std::string::npos) << r.err;
  // The domain is read before the token is asked for, so this failure costs no vread.
  EXPECT_TRUE(callsOf("vread").empty());
}

TEST_F(Winrun, FailingKillEndsAtOnceWithStatus1) {
  // Three digits give an "odd length" error, which leads to the kill. As vkill then fails, winrun
  // ends with the fatal message and the decryption error is not printed, as the last check shows.
  stub("vread.out", "MESSAGE: vn_token=abc\n");
  stub("vkill.status", "2");
  auto r = run({"run", "-q", "normal"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Job 3121 is submitted\n");
  EXPECT_NE(r.err.find("level=fatal msg=\"kill job 3121 error: exit status 2\""), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("odd length"), std::string::npos) << "the error came after the kill";
}

// While the host is still unknown a failure leaves the job alone: no vkill and no "is killed"
// line. Once the host is known, failures kill it.
TEST_F(Winrun, HostFailuresReturnWithoutKillingJob) {
  stub("vjobs.status", "4");
  stub("vjobs.err", "vjobs: cannot reach the scheduler\n");
  auto r = run({"run", "-q", "normal"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "Job 3121 is submitted\n");
  // The log quotes its message, so the newline of vjobs's error appears as a backslash and an n.
  EXPECT_NE(r.err.find("level=error msg=\"stderr: vjobs: cannot reach the scheduler\\n\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("exit status 4\n"), std::string::npos) << r.err;
  EXPECT_TRUE(callsOf("vkill").empty());
}

TEST_F(Winrun, PollingBoundEndsWaitForHost) {
  stub("vjobs.out", "-\n");
  auto r = run({"run", "-q", "normal"}, {"VN_WINRUN_POLL_TRIES=3"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("job 3121 has no execution host after 3 tries\n"), std::string::npos)
      << r.err;
  // The bound counts questions asked: 3 tries are exactly three vjobs calls.
  EXPECT_EQ(callsOf("vjobs").size(), 3u);
  EXPECT_TRUE(callsOf("vkill").empty());
}

// Same bound as for the host, but the host is known by now, so giving up also kills the job.
TEST_F(Winrun, PollingBoundEndsWaitForTokenAndKillsJob) {
  stub("vread.out", "MESSAGE: sid=2\n");
  auto r = run({"run", "-q", "normal"}, {"VN_WINRUN_POLL_TRIES=2"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("job 3121 has posted no vn_token message after 2 tries\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(callsOf("vread").size(), 2u);
  EXPECT_EQ(callsOf("vkill").size(), 1u);
}

TEST_F(Winrun, SubmissionErrorsEndBeforeAnyWait) {
  struct Case {
    const char *what, *vsubOut, *vsubStatus, *err;
  } cases[] = {
      {"answer without a job", "Queue <normal> is closed.\n", "0",
       "Submit job error: Queue <normal> is closed.\n\n"},
      {"failing vsub", "", "255", "exit status 255\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(stubs() + "/calls");
    stub("vsub.out", c.vsubOut);
    stub("vsub.status", c.vsubStatus);
    stub("vsub.err", "vsub: queue closed\n");
    auto r = run({"run", "-q", "normal"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    // Compares just the end, since other output may come before it. In the first case one newline
    // belongs to vsub's answer and the second ends winrun's message.
    EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.err).size()), c.err) << r.err;
    EXPECT_EQ(calls().size(), 1u);
  }
}

TEST_F(Winrun, ArgumentErrorsRunNothing) {
  struct Case {
    Args args;
    const char *err;
  } cases[] = {
      {{"run"}, "queue is required\n"},
      {{"run", "-q", "normal", "-g", "x768"}, "invalid geometry width\n"},
      {{"run", "-q", "normal", "-g", "1024x"}, "invalid geometry height\n"},
      {{"connect"}, "jobid is required\n"},
      {{"connect", "-g", "1024", "7"}, "invalid geometry\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Calls add up over the cases, so one check after the loop covers them all: arguments are judged
  // before any program is started.
  EXPECT_TRUE(calls().empty());
}

// connect reads the job's messages twice, once for the token and once for sid; sid=2 becomes the
// command "tscon 2". It submits nothing and leaves the job running.
TEST_F(Winrun, ConnectOpensSessionOfRunningJob) {
  auto r = run({"connect", "-d", "3121"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto c = slurmwintest::awaitStubCall(stubs(), "rdesktop", std::chrono::seconds(30));
  auto desk = callsOf("rdesktop");
  ASSERT_EQ(desk.size(), 1u);
  EXPECT_EQ(desk[0].args,
            (Args{"-u", user_, "-p", "-", "-d", "alpha.beta", "-f", "-s", "tscon 2", "hostA"}));
  EXPECT_EQ(desk[0].input, kPassword);
  EXPECT_EQ(callsOf("vread").size(), 2u);
  EXPECT_TRUE(callsOf("vsub").empty());
  EXPECT_TRUE(callsOf("vkill").empty());
  // The session's read logs vread's output, in which the token stands hidden.
  EXPECT_NE(r.err.find("vread jobid: 3121, key: sid, output: MESSAGE: other=1\\nMESSAGE: "
                       "vn_token=(hidden)\\nMESSAGE: sid=2\\n\""),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("sid=2"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
}

// connect does not wait for messages as run does: it goes on with nothing after "tscon " and no
// password, and still ends with status 0.
TEST_F(Winrun, ConnectWithoutMessagesUsesEmptySessionAndPassword) {
  stub("vread.out", "no messages yet\n");
  auto r = run({"connect", "-g", "800x600", "3121"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  slurmwintest::awaitStubCall(stubs(), "rdesktop", std::chrono::seconds(30));
  auto desk = callsOf("rdesktop");
  ASSERT_EQ(desk.size(), 1u);
  EXPECT_EQ(desk[0].args, (Args{"-u", user_, "-p", "-", "-d", "alpha.beta", "-g", "800x600", "-s",
                                "tscon ", "hostA"}));
  EXPECT_EQ(desk[0].input, "");
}

TEST_F(Winrun, ConnectReportsMissingRdesktop) {
  // Works because the search path holds just the fixture's directories, so an rdesktop installed
  // on the machine cannot take the stub's place.
  ASSERT_EQ(unlink((bin() + "/rdesktop").c_str()), 0);
  auto r = run({"connect", "3121"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "exec: \"rdesktop\": executable file not found in $PATH\n");
}

// The user's own arguments follow the fixed "-u all -J winrun". When vjobs fails, its error text
// goes to standard output and the status stays 0.
TEST_F(Winrun, ListPrintsVjobsOutputOrItsErrorWithStatus0) {
  stub("vjobs.out", "JOBID USER\n3121 ann\n");
  auto r = run({"list", "-l", "3121"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "JOBID USER\n3121 ann\n");
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].args, (Args{"-u", "all", "-J", "winrun", "-l", "3121"}));

  stub("vjobs.status", "1");
  stub("vjobs.err", "No job found\n");
  r = run({"list"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "No job found\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Winrun, VersionAndHelpNameTheProgram) {
  auto r = run({"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  // rfind from position 0 tests for a prefix, so what follows the bracket is left open.
  EXPECT_EQ(r.out.rfind("winrun version 10.25.0 (", 0), 0u) << r.out;
  r = run({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.rfind("NAME:\n  winrun - Trevane ZEL remote desktop/application connection\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("    run, r\tStart remote desktop\n"), std::string::npos) << r.out;
}

} // namespace
