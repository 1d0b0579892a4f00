// vtask: host choice against a minicluster (every server host, placement, lists, files),
// several tasks against the vnexe and vntt stand-ins (starts, waits, ends in order), and
// end to end through the real vnexe as a test user (one host becomes the remote command,
// two hosts are waited for).
#include "cmdtest.h"
#include "exe.testserver.h"
#include "vnexe_helper.h"
#include "vtask.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::ScopedEnv;
using vorntest::TempDir;

const char *const usage = "Usage: vtask [-h] [-V] [-P] [-S] [-v] [-p] [-R \"res_req\"] [-u "
                          "host_file | -m hosts...|all] command [arguments ...]\n";

// ---- host choice, against a minicluster without remote execution servers ----

class Hosts : public vorntest::ClusterSuite<Hosts> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vtaskMain, std::move(args), "vtask");
  }
  static std::vector<std::string> sent(const std::string &text) {
    return cluster->requestsWith(text);
  }
};

TEST_F(Hosts, UsageForHelpUnknownOptionsAndNoCommand) {
  vorntest::expectFailure(run({"-h"}), usage);
  // Hosts without a command to run are a usage error, found before any host is looked up.
  vorntest::expectFailure(run({"-m", "hosta"}), usage);
  const ChildRun bad = run({"-x", "true"});
  EXPECT_EQ(bad.status, 255);
  // getopt prints its own complaint first, so the usage text is searched for instead of compared
  // whole.
  EXPECT_NE(bad.err.find(usage), std::string::npos) << bad.err;
  EXPECT_EQ(run({"-V"}).status, 0);
}

TEST_F(Hosts, AllSkipsServerHostsWithoutProcessors) {
  // Two hosts remain after the skip, which leads to one start per host; both fail, and the status
  // is still 0.
  const ChildRun r = run({"-m", "all", "true"});
  // The hosts kept are tried in the daemon's order; none has a remote execution server.
  EXPECT_EQ(r.status, 0);
  const std::string skipped = "Host <hostc> not available. Skipped\n";
  EXPECT_EQ(r.err.substr(0, skipped.size()), skipped) << r.err;
  const size_t a = r.err.find("vtask: vnRtaskEnv() failed on host hosta: ");
  const size_t b = r.err.find("vtask: vnRtaskEnv() failed on host hostb: ");
  // The first start failure follows the skip message directly, so nothing else was printed between
  // them.
  EXPECT_EQ(a, skipped.size()) << r.err;
  EXPECT_NE(b, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hostd"), std::string::npos) << "not a server host";
}

TEST_F(Hosts, PlacementAsksForOneHostOrAsManyAsPossible) {
  run({"-R", "cs", "true"});
  // Placement requests are the lines with code=1. Reading them here also clears them for the count
  // after the second run.
  auto one = sent(" code=1 ");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0].find("options=0 hostType=[ ] numHosts=1 resReq=[cs] prefs=[hosta]"),
            std::string::npos)
      << one[0];
  run({"-p", "true"});
  auto all = sent(" code=1 ");
  ASSERT_EQ(all.size(), 1u);
  // With -p the command passes a count of 0, which reaches the daemon as 9999; without -R the
  // requirement is empty.
  EXPECT_NE(all[0].find("numHosts=9999 resReq=[]"), std::string::npos) << all[0];
}

TEST_F(Hosts, NoHostQualifiedEndsWith255) {
  const char *msg = "No host is qualified to run the task.\n";
  // A file that cannot be opened yields no lines, so it ends like an empty file.
  vorntest::expectFailure(run({"-u", "/nonexistent/hosts", "true"}), msg);
  // A blank list expands to no host, which adds the list's own message before the general one.
  vorntest::expectFailure(run({"-m", " ", "true"}),
                          std::string("gethostsbylist: Not enough host(s) currently eligible\n") +
                              msg);
  const ChildRun none = run({"-R", "nosuchresource", "true"});
  EXPECT_EQ(none.status, 255);
  EXPECT_EQ(none.err.rfind("vnReqPlacement(): ", 0), 0u) << none.err;
  EXPECT_NE(none.err.find(msg), std::string::npos) << none.err;
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vtaskMain>("vtask");
}

// ---- several tasks, against the vnexe and vntt stand-ins ----

class Tasks : public ::testing::Test {
protected:
  void SetUp() override {
    // The expected texts hold for streams that are not terminals, so a run from a terminal is
    // skipped.
    if (isatty(0) || isatty(1)) GTEST_SKIP() << "tested with streams that are no terminals";
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n"
        << "VN_API_CONNTIMEOUT=1\nVN_API_RECVTIMEOUT=1\n";
    // Built here and not as a plain member, so the lines above are already in the configuration.
    client_.emplace(exe_);
  }
  // Each script starts with the log and wake lines, so the tests state only how their tasks end.
  void control(const std::string &lines) {
    work_.write("control", "log " + work_.path() + "/vntt.log\nwake any\n" + lines);
  }
  ChildRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "vtask");
    return vorntest::runCommand(vorntest::withinDeadline<vtaskMain>, std::move(args));
  }

  vorntest::VnexeStandIn exe_{
      {{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}, {"hostc", "127.0.0.4"}}};
  TempDir work_;
  // Uses the path of work_, so work_ must be declared before it.
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", work_.path() + "/control"};
  // Unsets the variable for the test, so a value from the caller's environment cannot alter the
  // wait.
  ScopedEnv select_{"VNTT_RWAIT_SELECT", std::nullopt};
  std::optional<vorntest::VnexeClient> client_;
};

TEST_F(Tasks, TwoHostsAreWaitedForAndAnExitCodeDoesNotChangeTheStatus) {
  // Task 1 ends with status 0 and task 2 with 768, which is 3 * 256 and so exit code 3.
  control("end 1 0 50\nend 2 768 150\n");
  const ChildRun r = run({"-v", "-m", "hosta hostb", "echo", "hi"});
  vorntest::expectGolden(r, "testdata/two_hosts.txt");
  auto log = exe_.requests();
  size_t execs = 0;
  // Each comparison adds 1 or 0, so the sum is the number of logged EXEC requests.
  for (const auto &l : log) execs += l.find(" EXEC ") != std::string::npos;
  EXPECT_EQ(execs, 2u);
}

TEST_F(Tasks, HostFileLinesGiveTasksInFileOrderAndSignalsAreTold) {
  // Status 9 is death by signal 9. The third, 0x80 | 11 = 139, is signal 11 with the core dump bit
  // set.
  control("end 1 0 50\nend 2 9 100\nend 3 " + std::to_string(0x80 | 11) + " 150\n");
  const std::string file = work_.write("hosts", "hostc\nhosta\nhostb\n");
  const ChildRun r = run({"-v", "-u", file, "true"});
  vorntest::expectGolden(r, "testdata/host_file.txt");
}

TEST_F(Tasks, HostThatCannotStartIsReportedAndTheOthersRunOn) {
  control("end * 0 50\n");
  exe_.command("reject hostb");
  const ChildRun r = run({"-m", "hosta hostb", "true"});
  // A start failure is reported on stderr and leaves the status 0, and without -v nothing goes to
  // stdout.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vtask: vnRtaskEnv() failed on host hostb: ", 0), 0u) << r.err;
}

// ---- end to end through the real vnexe ----

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // The run switches to another user, which only root can do.
    NEED_ROOT();
    ASSERT_TRUE(user_.ok());
    server_.emplace();
    // The task terminal stand-in goes beside the authentication stand-in.
    std::ifstream conf(server_->confDir() + "/vn.conf");
    // The cut at 13 is the length of "VN_SERVERDIR="; if the key appears twice, the last one
    // counts.
    for (std::string line; std::getline(conf, line);)
      if (line.rfind("VN_SERVERDIR=", 0) == 0) serverDir_ = line.substr(13);
    ASSERT_FALSE(serverDir_.empty());
    std::filesystem::copy_file(vorntest::vnttStandInDir() + "/vntt", serverDir_ + "/vntt",
                               std::filesystem::copy_options::overwrite_existing);
    // The copied program must be executable by the test user, not just by root.
    chmod((serverDir_ + "/vntt").c_str(), 0755);
  }
  // vtask as the test user, from a directory the user may enter.
  ChildRun run(std::vector<std::string> args) {
    // Paths and ids are read here and captured by copy, so the child needs nothing from the
    // fixture.
    const std::string confDir = server_->confDir();
    // Task ends wake the waiting command at once rather than after its pause.
    chmod(work_.path().c_str(), 0755);
    const std::string control = work_.write("control", "wake any\n");
    chmod(control.c_str(), 0644);
    const uid_t uid = user_.uid();
    const gid_t gid = user_.gid();
    args.insert(args.begin(), "vtask");
    return vorntest::runInChild([=]() mutable {
      setenv("VN_ENVDIR", confDir.c_str(), 1);
      unsetenv("VN_CONFDIR");
      setenv("VNTT_STANDIN_CONTROL", control.c_str(), 1);
      // Groups and gid are dropped before the uid, since after setuid the process could no longer
      // change them. A failure ends with 90, a status apart from the command's own 255.
      if (chdir("/") < 0 || setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0)
        return 90;
      setenv("PWD", "/", 1);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // A run that hangs is ended by SIGALRM instead of blocking the suite.
      alarm(vorntest::kRunDeadlineSeconds);
      return vtaskMain(int(args.size()), argv.data());
    });
  }

  vorntest::ScopedUser user_;
  TempDir work_;
  std::optional<vnexetest::Server> server_;
  std::string serverDir_;
};

TEST_F(EndToEnd, OneHostBecomesTheRemoteCommand) {
  const ChildRun r = run({"-m", "localhost", "echo", "hi"});
  EXPECT_EQ(r.status, 0) << r.err << server_->log();
  EXPECT_EQ(r.out, "hi\n");
  const ChildRun code = run({"-m", "localhost", "/bin/sh", "-c", "echo bye >&2; exit 3"});
  // With one host the remote exit code becomes the command's own status.
  EXPECT_EQ(code.status, 3) << code.err;
  // The two streams are joined, so the test does not depend on which one carries the remote
  // stderr.
  EXPECT_EQ(code.out + code.err, "bye\n");
}

TEST_F(EndToEnd, TwoHostsBothRunAndAreWaitedFor) {
  // The second name is another name of the same machine, giving two tasks and so the waiting path.
  const ChildRun r = run({"-v", "-m", "localhost " + vnexetest::machineName(), "/bin/sh", "-c",
                          "sleep 0.3; echo ran"});
  EXPECT_EQ(r.status, 0) << r.err << server_->log();
  EXPECT_NE(r.out.find("Going to vnRwait() for 2 tasks\n"), std::string::npos) << r.out;
  size_t ran = 0, finished = 0;
  // Moving on by one after each hit makes find look for the next one; at ends as npos.
  for (size_t at = 0; (at = r.out.find("ran\n", at)) != std::string::npos; at++) ran++;
  for (size_t at = 0; (at = r.out.find("Successfully completed.", at)) != std::string::npos; at++)
    finished++;
  EXPECT_EQ(ran, 2u) << r.out;
  EXPECT_EQ(finished, 2u) << r.out;
}

} // namespace
