// vmgroup against a scheduler that misbehaves on the group query: replies that drip, stop,
// end, reset or announce too much. Each run must end with a message and status 255 within
// a deadline set in the child itself (SIGALRM ends a run that hangs).
#include "cmdtest.h"
#include "vmgroup.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

TEST(HostileScheduler, GroupQueryThatFailsEndsInTimeWithStatus255) {
  vorntest::MiniCluster cluster(
      vorntest::hostileClusterYaml("vnsched:\n"
                                   "  groups:\n"
                                   "    - {name: hg, type: host, members: hosta}\n"));
  // The group query is code 7 on the scheduler's TCP port.
  for (const std::string &fault : vorntest::batchReplyFaults(7)) {
    cluster.command("clear");
    cluster.command(fault);
    auto run = vorntest::runOn(cluster, vorntest::withinDeadline<vmgroupMain>, {"vmgroup"});
    EXPECT_NE(run.status, 128 + SIGALRM) << fault << ": still running at the deadline";
    EXPECT_EQ(run.status, 255) << fault << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "No matching group found\n") << fault;
    EXPECT_EQ(run.out, "") << fault;
  }
  cluster.command("clear");
  auto run = vorntest::runOn(cluster, vorntest::withinDeadline<vmgroupMain>, {"vmgroup"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Without a configuration the command says so at once, and help and version need none.
TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  // vmgroup's version ends with 255.
  vorntest::expectNoConfigurationSaidAtOnce<vmgroupMain>("vmgroup", 255);
}

} // namespace
