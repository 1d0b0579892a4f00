// vrequeue against a minicluster: the requeue options and status each option sends (and the
// library's widening of combinations), jobs named or queried, one failure among several,
// and the command line's refusals.
#include "cmdtest.h"
#include "vrequeue.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;

// Runs the command's main function against the suite's minicluster and judges it by exit status,
// printed text and the request lines the cluster recorded. Reading the requests also uses them up,
// so a case that sends some should read them before the next case counts its own.
class Requeue : public vorntest::ClusterSuite<Requeue> {
protected:
  static ChildRun run(std::vector<std::string> args, std::string name = "vrequeue") {
    return runMain(vrequeueMain, std::move(args), std::move(name));
  }
  // " period=STATUS flags=OPTIONS" of each requeue sent since the last call.
  static std::vector<std::string> requeues() {
    std::vector<std::string> out;
    // Other requests share code 4, so the sig=-23 mark picks out the requeues. The cut at + 1
    // drops the leading space, and each entry begins with "sig=-23".
    for (const std::string &line : cluster->requestsWith("VNSCHED hosta code=4 ")) {
      const size_t at = line.find(" sig=-23 ");
      if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
  }
};

// The text ends in a newline and a space, and both count because stderr is compared whole.
const std::string usage = "Usage: vrequeue [-deraH] [-h] [-V] [-u user_name | -u all]\n"
                          "                [-J name_spec] [jobId | \"jobId[idxList]\" ...]\n ";

// The first kind replaces the default 4 rather than joining it, so -d alone sends 1, not 5; -r
// with -d makes 5, which goes out as 7.
TEST_F(Requeue, EachOptionSendsItsKindAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {{"6"}, "sig=-23 job=6 period=1 flags=4 index=0"},
      {{"-e", "6"}, "sig=-23 job=6 period=1 flags=2 index=0"},
      {{"-d", "6"}, "sig=-23 job=6 period=1 flags=1 index=0"},
      // Two kinds make 3, which the library widens to every kind.
      {{"-d", "-e", "6"}, "sig=-23 job=6 period=1 flags=7 index=0"},
      {{"-r", "-d", "6"}, "sig=-23 job=6 period=1 flags=7 index=0"},
      {{"-a", "6"}, "sig=-23 job=6 period=1 flags=7 index=0"},
      {{"-H", "6"}, "sig=-23 job=6 period=2 flags=4 index=0"},
  };
  for (const Case &c : cases) {
    const ChildRun r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Job <6> is being requeued \n");
    const auto sent = requeues();
    ASSERT_EQ(sent.size(), 1u) << c.args[0];
    // Only the leading part is compared, which leaves whatever follows the index free to vary.
    EXPECT_EQ(sent[0].substr(0, c.sent.size()), c.sent) << c.args[0];
  }
}

TEST_F(Requeue, OneFailureIsToldAndTheOthersStillGo) {
  const ChildRun r = run({"5", "6"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Job <6> is being requeued \n");
  EXPECT_EQ(r.err.rfind("Job <5> : ", 0), 0u) << r.err;
  // The first newline is also the last character, so the failure took exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // Two requests arrived, so job 5 was refused by the answer and not before sending.
  EXPECT_EQ(requeues().size(), 2u);
}

TEST_F(Requeue, WithoutOperandsTheCallersJobsAreQueried) {
  const ChildRun r = run({"-d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Job <7> is being requeued \n"), std::string::npos) << r.out;
  EXPECT_FALSE(requeues().empty());
}

TEST_F(Requeue, CommandLineRefusals) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-u", "a", "-u", "b"}, {"-h"}, {"-x"}}) {
    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 255) << args[0];
    EXPECT_EQ(r.err, usage) << args[0];
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(requeues().empty());
  // The usage text takes its name from argv[0], so an alias is told under its own name.
  const ChildRun brequeue = run({"-x"}, "brequeue");
  EXPECT_EQ(brequeue.err.rfind("Usage: brequeue [-deraH]", 0), 0u) << brequeue.err;
}

TEST_F(Requeue, VersionNeedsNoJob) {
  const ChildRun r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.err.empty() && r.out.empty());
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vrequeueMain>("vrequeue");
}

} // namespace
