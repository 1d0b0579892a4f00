// vapps against a minicluster: the table and block forms over the user's file, the
// cluster's file and the scheduler's profiles, names matched in any case, and the
// messages of an empty selection and of a failing scheduler.
#include "cmdtest.h"
#include "libs.app.h"
#include "vapps.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::expectFailure;

// Runs vappsMain against profiles from three sources: a vn.apps file in a scratch home, one in the
// cluster's configuration directory, and the scheduler's own. The files are written once for the
// suite, so the tests share them and their expected lines depend on the exact text. The first
// tests compare whole blocks and table rows, the later ones the choice by name, the warnings and
// the failures.
class Apps : public vorntest::ClusterSuite<Apps> {
protected:
  static void SetUpTestSuite() {
    // The base suite comes first because the cluster's configuration directory is needed below.
    ClusterSuite::SetUpTestSuite();
    home = new vorntest::TempDir;
    // An ofstream creates a file but no directory. Each stream below is a temporary that closes at
    // the end of its statement, so both files are complete before a test reads them.
    mkdir((home->path() + "/.vorn").c_str(), 0755);
    std::ofstream(home->path() + "/.vorn/vn.apps")
        << "begin app\nname = mine\ndescription = my own settings\n"
           "vsub_options = -q night -J \"a b\"\nend app\n";
    // Fluent tests a cut description, the second "mine" must lose to the user's own, and the last
    // entry is there to draw a warning.
    std::ofstream(cluster->confDir() + "/vn.apps")
        << "# site profiles\nbegin app\nname = Fluent\n"
           "description = CFD solver with a description longer than its column\n"
           "vsub_options = -q short -n 4\nFLUENT_LIC = 1055@lic\nLM_DEBUG = 1\nend app\n"
           "begin app\nname = mine\ndescription = hidden by the user's\nend app\n"
           "begin app\nname= broken\nend app\n";
    vnSetAppHome_(home->path().c_str());
  }
  static void TearDownTestSuite() {
    // The library is turned away from the scratch home before that directory is deleted.
    vnSetAppHome_(nullptr);
    delete home;
    ClusterSuite::TearDownTestSuite();
  }
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vappsMain, std::move(args), "vapps");
  }
  static inline vorntest::TempDir *home = nullptr;
};

// The golden file holds the scratch directories' names as HOME and ENVDIR.
std::string placed(std::string out, const std::string &home, const std::string &env) {
  // Replaces every occurrence. The loop ends because neither HOME nor ENVDIR contains the path
  // being searched for.
  for (const auto &[from, to] : {std::pair{home, std::string("HOME")}, {env, "ENVDIR"}})
    for (size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, from.size(), to);
  return out;
}

TEST_F(Apps, BlocksOfEverySource) {
  ChildRun r = run({"-l"});
  r.out = placed(r.out, home->path(), cluster->confDir());
  expectGolden(r, "blocks.txt");
}

TEST_F(Apps, TableColumnsCutTheirTexts) {
  const ChildRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  // One header and five profiles; the cluster's "mine" adds no row.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "PRF_NAME       LOCATION              DESCRIPTION               "
                      "JOB_RATE(JOBS/SEC)  PEND_TIME_LIMIT(min)  BSUB_OPTIONS");
  EXPECT_EQ(lines[1].substr(0, 16), "mine            ");
  // Position 37 is where the description starts: 15 for the name, 20 for the location and a space
  // after each. The location is a scratch path that changes between runs, so it is left out.
  EXPECT_EQ(lines[1].substr(37),
            "my own settings                           -1                    -1  "
            "-q night -J a b");
  // The description is cut after 25 characters, in the middle of a word.
  EXPECT_EQ(lines[2].substr(37),
            "CFD solver with a descrip                 -1                    -1  "
            "-q short -n 4");
  // A scheduler profile has neither file nor description, hence the two dashes; its row ends in
  // the two blanks before an empty options column.
  EXPECT_EQ(lines[4], "sched_fast      -                    -                         "
                      "                 5                     2  ");
  EXPECT_EQ(lines[5].substr(0, 16), "sched_slow      ");
}

TEST_F(Apps, NamesMatchInAnyCase) {
  const ChildRun r = run({"-l", "FLUENT", "SCHED_SLOW"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PRF_NAME:         Fluent\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PRF_NAME:         sched_slow\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PEND_TIME_LIMIT(min): -1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("mine"), std::string::npos) << r.out;
  const ChildRun none = run({"nosuch"});
  // An empty selection is told apart from an error: status 1 and a message on standard output, not
  // 255.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "No matching app definition found.\n");
}

TEST_F(Apps, VerboseShowsTheFilesFaults) {
  const ChildRun r = run({"-v", "mine"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Warning: line 14 of file " + cluster->confDir() +
                       "/vn.apps syntax error. Ignored\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Apps, FailingSchedulerAndOptions) {
  cluster->command("fault hosta 123 close tcp x*");
  const ChildRun dead = run({});
  // Cleared before the checks, so that the fault doesn't reach a later test on the shared cluster.
  cluster->command("clear");
  EXPECT_EQ(dead.status, 255);
  EXPECT_EQ(dead.err.rfind("Error: ", 0), 0u) << dead.err;
  expectFailure(run({"-h"}), "Usage: vapps [-h] [-V] [-l] [-v] [profile ...]\n");
  expectFailure(run({"-x"}), "Usage: vapps [-h] [-V] [-l] [-v] [profile ...]\n");
  EXPECT_EQ(run({"-V"}).status, 0);
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vappsMain>("vapps");
}

} // namespace
