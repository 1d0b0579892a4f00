// vhinfo against a load information daemon that misbehaves: replies that drip, stop, end,
// reset, announce too much, or never come for this request. Each run must end with a clear
// message and status, within a deadline set in the child itself (SIGALRM ends a run that
// hangs, and its status then tells so).
#include "cmdtest.h"
#include "vhinfo.h"
#include "vorn.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Receive time-out 2 s, connect time-out 1 s: every case below ends well inside the
// deadline when each reply keeps to its time-out, and far outside it when it does not.
const std::string hostileCluster = vorntest::hostileClusterYaml();

class Hostile : public ::testing::Test {
protected:
  static void SetUpTestSuite() { cluster = new vorntest::MiniCluster(hostileCluster); }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override { cluster->command("clear"); }
  static vorntest::ChildRun vhinfo(std::vector<std::string> args) {
    args.insert(args.begin(), "vhinfo");
    return vorntest::runOn(*cluster, vorntest::withinDeadline<vhinfoMain>, args);
  }
  static vorntest::MiniCluster *cluster;
};
vorntest::MiniCluster *Hostile::cluster = nullptr;

TEST_F(Hostile, MisbehavingDaemonEndsEachRunWithItsMessageWithinTheDeadline) {
  struct Case {
    const char *fault;
    const char *message; // what standard error must hold
  };
  // vhinfo asks the master's name over UDP (code 5), then the hosts over TCP (code 6).
  const Case cases[] = {
      {"fault hosta 6 drip 150 tcp x*", "Communication time out"},
      {"fault hosta 6 cut 20 tcp x*", "Communication time out"},
      {"fault hosta 6 cut 20 close tcp x*",
       "Failed in sending or receiving a message: Transport endpoint is not connected"},
      {"fault hosta 6 announce 268435457 tcp x*", "Protocol error with server"},
      {"fault hosta 6 reset 7 tcp x*", "Failed in sending or receiving a message"},
      {"fault hosta 6 stalestream 400 tcp x*", "Communication time out"},
      {"fault hosta 5 cut 16 udp x*", "Protocol error with server"},
      {"fault hosta 5 cut 20 udp x*", "Protocol error with server"},
  };
  for (const auto &c : cases) {
    cluster->command("clear");
    cluster->command(c.fault);
    auto run = vhinfo({});
    EXPECT_NE(run.status, 128 + SIGALRM) << c.fault << ": still running at the deadline";
    EXPECT_EQ(run.status, 255) << c.fault << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.fault << "\n" << run.err;
  }
}

TEST_F(Hostile, ControlCharactersOfTheDaemonsTextsArePrintedEscaped) {
  std::string fixture = hostileCluster;
  const std::string models = "models: [{name: x86_64, cpuFactor: 60}]";
  fixture.replace(fixture.find(models), models.size(),
                  "models: [{name: x86_64, cpuFactor: 60}, {name: \"x\\e[2J\\a\", cpuFactor: 9}]");
  fixture += "  - {name: hostb, addr: 127.0.0.2, type: linux, model: \"x\\e[2J\\a\"}\n";
  delete cluster;
  cluster = new vorntest::MiniCluster(fixture);
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-l", "hostb"}}) {
    auto run = vhinfo(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\a'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x\\x1b[2J"), std::string::npos) << run.out; // cut to its column
  }
}

// Without a configuration the command says so at once, and help and version need none.
// A host named with 250 characters is that host's problem: no load information daemon can
// carry its name, and the listing shows the others.
TEST(LongName, AHostWithAVeryLongNameDoesNotFailTheListing) {
  const std::string longName = "h" + std::string(249, 'x');
  vorntest::MiniCluster cluster(
      vorntest::hostileClusterYaml("  - {name: " + longName +
                                   ", addr: 127.0.0.2, server: true, type: linux,\n"
                                   "     model: x86_64, maxCpus: 4}\n"));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"vhinfo"}, {"vhinfo", "-w"}}) {
    auto run = vorntest::runOn(cluster, vorntest::withinDeadline<vhinfoMain>, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("hosta"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vhinfoMain>("vhinfo");
}

} // namespace
