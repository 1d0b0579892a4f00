// vjdep against a minicluster: the dependency table (every status word, the columns), the
// job taken from the last argument, the empty list and a refusal, and the usage.
#include "cmdtest.h"
#include "vjdep.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;

class Deps : public vorntest::ClusterSuite<Deps> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vjdepMain, std::move(args), "vjdep");
  }
};

// Must equal the text of usage() in vjdep.cpp byte for byte.
const char *usage = "Usage: vjdep [ -h ] [ -V ] jobId\n";

TEST_F(Deps, TableOfEveryStatusWord) {
  expectGolden(run({"2"}), "deps.txt");
}

TEST_F(Deps, TheLastArgumentNamesTheJob) {
  const ChildRun r = run({"1", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Dependencies of job 2\n", 0), 0u) << r.out;
  // The heading alone could be right with the wrong job asked for, so the request itself is
  // checked too: one query, for job 2.
  const auto sent = cluster->requestsWith("code=91 ");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" job=2.0"), std::string::npos) << sent[0];
}

TEST_F(Deps, EmptyListAndRefusalEachEndWith255) {
  expectFailure(run({"3"}), "vjdep: No job dependencies for job 3.\n");
  const ChildRun refused = run({"4"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.out, "");
  // The wording of a refusal comes from the library, so only its frame is checked, and that it is
  // not the message for an empty list.
  EXPECT_EQ(refused.err.rfind("vjdep: ", 0), 0u);
  EXPECT_EQ(refused.err.substr(refused.err.size() - 2), ".\n");
  EXPECT_NE(refused.err, "vjdep: No job dependencies for job 4.\n");
}

TEST_F(Deps, UsageAndBadJobIds) {
  expectFailure(run({}), usage);
  expectFailure(run({"-h"}), usage);
  const ChildRun bad = run({"x1"});
  EXPECT_EQ(bad.status, 255);
  EXPECT_EQ(bad.out, "");
  // A message about the bad id comes before the usage, so the output must be longer than the usage
  // alone. Being fatal, the check also keeps the unsigned subtraction below from wrapping around.
  ASSERT_GT(bad.err.size(), std::string(usage).size());
  EXPECT_EQ(bad.err.substr(bad.err.size() - std::string(usage).size()), usage);
  // Neither a missing nor a malformed job id may lead to a query.
  EXPECT_TRUE(cluster->requestsWith("code=91 ").empty());
  EXPECT_EQ(run({"-V"}).status, 0);
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vjdepMain>("vjdep");
}

} // namespace
