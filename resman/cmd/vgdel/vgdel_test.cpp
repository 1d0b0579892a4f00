// vgdel against a minicluster: a deletion, the scheduler's refusals, and the first option
// alone deciding.
#include "cmdtest.h"
#include "vgdel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;

// Runs vgdelMain through runMain under the name vgdel and judges its status, output and error
// text; the cluster's request log shows what reached the scheduler.
class GroupDel : public vorntest::ClusterSuite<GroupDel> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vgdelMain, std::move(args), "vgdel");
  }
};

const char *usage = "Usage: vgdel [ -h | -V ] group_name\n";

TEST_F(GroupDel, DeletesAndThenTheGroupIsGone) {
  ChildRun r = run({"/empty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Group /empty deleted successfully.\n");
  const auto sent = cluster->requestsWith("code=93 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" user=root"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(" jgroup=/empty max_jobs=-1"), std::string::npos) << sent[0];
  // The first run already removed the group, so this one is refused and the message opens with the
  // command's name.
  r = run({"/empty"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("vgdel: ", 0), 0u) << r.err;
}

TEST_F(GroupDel, GroupWithJobsIsRefused) {
  const ChildRun r = run({"/busy"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vgdel: ", 0), 0u) << r.err;
}

TEST_F(GroupDel, OnlyTheFirstOptionCounts) {
  const ChildRun help = run({"-h", "-x"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, usage);
  // getopt stops at -x, so the -h behind it is not reached and the run ends with usage and status
  // 255.
  expectFailure(run({"-x", "-h"}), usage);
  expectFailure(run({}), usage);
  EXPECT_EQ(run({"-V", "-x"}).status, 0);
  EXPECT_TRUE(cluster->requestsWith("code=93 ").empty());
}

// Options are read before the configuration check, which is why -h and -V still answer.
TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vgdelMain>("vgdel");
}

} // namespace
