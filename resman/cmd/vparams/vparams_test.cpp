// vparams against a minicluster: the short, long and assignment forms of a record that
// shows every conditional entry (golden files), the same forms of a record of defaults,
// and the options.
#include "cmdtest.h"
#include "vparams.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;
using vorntest::MiniCluster;

// The shared cluster's record fills every conditional entry; the tests for defaults build their
// own clusters through runOnRecord.
class Params : public vorntest::ClusterSuite<Params> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vparamsMain, std::move(args), "vparams");
  }
};

TEST_F(Params, EveryEntryInEachForm) {
  expectGolden(run({}), "short.txt");
  expectGolden(run({"-l"}), "long.txt");
  expectGolden(run({"-a"}), "assignments.txt");
}

// A cluster whose record holds only what is given: every other field 0 or empty.
ChildRun runOnRecord(const std::string &fields, std::vector<std::string> args) {
  MiniCluster mc("cluster: defaults\nmaster: hosta\nadmins: [root]\n"
                 "hosts:\n  - {name: hosta, addr: 127.0.0.25, server: true}\n"
                 "vnsched:\n  parameters: {" +
                 fields + "}\n");
  // vparamsMain takes its name from argv[0], so the name must come before the options.
  args.insert(args.begin(), "vparams");
  return vorntest::runOn(mc, vparamsMain, std::move(args));
}

TEST(ParamDefaults, ConditionalEntriesStayAway) {
  // These fields are given because 0 is not their silent value. A freshPeriod of 0 differs from 15
  // and a max_preexec_retry of 0 differs from -1, so both entries would appear if the fields were
  // left out.
  const std::string defaults = "defaultQueues: normal, schedInterval: 10, freshPeriod: 15, "
                               "run_time_factor: 2.0, run_job_factor: 1.0, max_preexec_retry: -1";
  const ChildRun shortForm = runOnRecord(defaults, {});
  EXPECT_EQ(shortForm.status, 0) << shortForm.err;
  // The accepting interval is 0 times 10, and the host specification has no line because it is
  // empty.
  EXPECT_EQ(shortForm.out, "Default Queues:  normal\n"
                           "Job Dispatch Interval:  10 seconds\n"
                           "Job Checking Interval:  0 seconds\n"
                           "Job Accepting Interval:  0 seconds\n");
  const ChildRun longForm = runOnRecord(defaults, {"-l"});
  EXPECT_EQ(longForm.status, 0) << longForm.err;
  // One keyword or phrase stands for each entry or section that must be missing; "SCALE_" covers
  // all of printScaling.
  for (const char *absent :
       {"DEFAULT_HOST_SPEC", "LOAD_UPDATE_INTVL", "RUN_TIME_FACTOR", "RUN_JOB_FACTOR",
        "MAX_PREEXEC_RETRY", "MAX_USER_PRIORITY", "Power saving", "SCALE_", "mailserver"})
    EXPECT_EQ(longForm.out.find(absent), std::string::npos) << absent;
  EXPECT_NE(longForm.out.find("User level account mapping for remote jobs is permitted.\n"),
            std::string::npos);
  EXPECT_NE(longForm.out.find("The job notification program is: /usr/lib/sendmail\n\n"),
            std::string::npos);
  EXPECT_NE(longForm.out.find("The job notification mail send to user: !U\n\n"), std::string::npos);
  const ChildRun list = runOnRecord(defaults, {"-a"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Searching back from size - 2 skips the final newline and finds the one before the last line.
  // That line is HIST_HOURS only if both factors stayed silent.
  EXPECT_EQ(list.out.substr(list.out.rfind('\n', list.out.size() - 2) + 1), "\tHIST_HOURS = 0\n");
}

TEST_F(Params, OptionsAndFailures) {
  const ChildRun help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "Usage: vparams [-h] [-V] [-l]\n");
  expectFailure(run({"-x"}), "Usage: vparams [-h] [-V] [-l]\n");
  EXPECT_EQ(run({"-V"}).status, 0);
  cluster->command("fault hosta 20 close tcp x*");
  const ChildRun dead = run({});
  // Lifted before the checks, so the shared cluster answers again for other tests even when one of
  // them fails.
  cluster->command("clear");
  EXPECT_EQ(dead.status, 255);
  // A failed query must not leave part of a listing on the standard output.
  EXPECT_EQ(dead.out, "");
  EXPECT_FALSE(dead.err.empty());
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vparamsMain>("vparams");
}

} // namespace
