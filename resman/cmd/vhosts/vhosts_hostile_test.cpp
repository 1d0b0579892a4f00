// vhosts against a scheduler that misbehaves: replies that drip, stop, end, reset or
// announce too much. Each run must end with a message and status 255 within a deadline set
// in the child itself (SIGALRM ends a run that hangs, and its status then tells so).
#include "cmdtest.h"
#include "vhosts.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(Hostile, MisbehavingSchedulerEndsEachRunWithAMessageWithinTheDeadline) {
  vorntest::MiniCluster cluster(vorntest::hostileClusterYaml());
  // The batch host query is code 5 on the scheduler's TCP port.
  for (const std::string &fault : vorntest::batchReplyFaults(5)) {
    cluster.command("clear");
    cluster.command(fault);
    auto run = vorntest::runOn(cluster, vorntest::withinDeadline<vhostsMain>, {"vhosts"});
    EXPECT_NE(run.status, 128 + SIGALRM) << fault << ": still running at the deadline";
    EXPECT_EQ(run.status, 255) << fault << "\n" << run.out << run.err;
    EXPECT_NE(run.err, "") << fault;
    EXPECT_EQ(run.out, "") << fault;
  }
}

// Without a configuration the command says so at once, and help and version need none.
TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vhostsMain>("vhosts");
}

// A host named with 250 characters is that host's problem: the listing shows it and the
// others.
TEST(LongName, AHostWithAVeryLongNameDoesNotFailTheListing) {
  const std::string longName = "h" + std::string(249, 'x');
  vorntest::MiniCluster cluster(
      vorntest::hostileClusterYaml("  - {name: " + longName +
                                   ", addr: 127.0.0.2, server: true, type: linux,\n"
                                   "     model: x86_64, maxCpus: 4}\n"));
  auto run = vorntest::runOn(cluster, vorntest::withinDeadline<vhostsMain>, {"vhosts", "-w"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("hosta"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(longName), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

} // namespace
