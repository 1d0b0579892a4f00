// vhosts against a scheduler that misbehaves: replies that drip, stop, end, reset or
// announce too much. Each run must end with a message and status 255 within a deadline set
// in the child itself (SIGALRM ends a run that hangs, and its status then tells so).
#include "minicluster.h"
#include "testenv.h"
#include "vhosts.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Receive time-out 2 s, connect time-out 1 s: they override the command's own 30 s.
const char *const hostileCluster = "cluster: hostile\n"
                                   "master: hosta\n"
                                   "admins: [vnadmin]\n"
                                   "conf: {VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
                                   "types: [linux]\n"
                                   "models: [{name: x86_64, cpuFactor: 60}]\n"
                                   "hosts:\n"
                                   "  - {name: hosta, addr: 127.0.0.1, server: true, type: linux,\n"
                                   "     model: x86_64, maxCpus: 4}\n";

constexpr unsigned kRunDeadlineSeconds = 20;

int vhostsWithinDeadline(int argc, char **argv) {
  alarm(kRunDeadlineSeconds);
  return vhostsMain(argc, argv);
}

TEST(Hostile, MisbehavingSchedulerEndsEachRunWithAMessageWithinTheDeadline) {
  vorntest::MiniCluster cluster(hostileCluster);
  // The batch host query is code 5 on the scheduler's TCP port.
  const char *const faults[] = {
      "fault hosta 5 drip 150 tcp x*",     "fault hosta 5 cut 20 tcp x*",
      "fault hosta 5 cut 20 close tcp x*", "fault hosta 5 announce 268435457 tcp x*",
      "fault hosta 5 reset 7 tcp x*",
  };
  for (const char *fault : faults) {
    cluster.command("clear");
    cluster.command(fault);
    auto run = vorntest::runOn(cluster, vhostsWithinDeadline, {"vhosts"});
    EXPECT_NE(run.status, 128 + SIGALRM) << fault << ": still running at the deadline";
    EXPECT_EQ(run.status, 255) << fault << "\n" << run.out << run.err;
    EXPECT_NE(run.err, "") << fault;
    EXPECT_EQ(run.out, "") << fault;
  }
}

} // namespace
