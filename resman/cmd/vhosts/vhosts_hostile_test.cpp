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

} // namespace
