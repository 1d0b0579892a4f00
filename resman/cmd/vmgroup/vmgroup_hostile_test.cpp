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
  vorntest::TempDir empty;
  vorntest::ScopedEnv envDir("VN_ENVDIR", empty.path());
  vorntest::ScopedEnv confDir("VN_CONFDIR", std::nullopt);
  // Two seconds: far less than any connect or receive time-out of a default configuration.
  auto quick = [](std::vector<std::string> words) {
    return vorntest::runCommand(
        [](int argc, char **argv) {
          alarm(2);
          return vmgroupMain(argc, argv);
        },
        std::move(words));
  };
  auto run = quick({"vmgroup"});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.err, "vmgroup: no configuration: " + empty.path() +
                         "/vn.conf: No such file or directory (set VN_ENVDIR to the directory of "
                         "vn.conf)\n");
  EXPECT_EQ(run.out, "");
  auto version = quick({"vmgroup", "-V"});
  EXPECT_EQ(version.status, 255) << version.err; // vmgroup's version ends with 255
  EXPECT_NE(version.err.find("10.25"), std::string::npos) << version.err;
  auto help = quick({"vmgroup", "-h"});
  EXPECT_NE(help.status, 128 + SIGALRM);
  EXPECT_NE((help.out + help.err).find("Usage"), std::string::npos) << help.out << help.err;
}

} // namespace
