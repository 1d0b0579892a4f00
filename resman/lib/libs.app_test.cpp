// Application profiles: the vn.apps reader's blocks, words and warnings, the order of the
// three sources, and the scheduler's profiles with and without files.
#include "libs.app.h"
#include "libs.batchtest.h"
#include "libs.comm.h"
#include "testenv.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using batchtest::BatchCluster;

namespace {

void writeFile(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

// Each word is copied out before the next call overwrites the reader's buffer.
std::vector<std::string> words(const char *line) {
  std::string copy = line;
  char *p = copy.data();
  std::vector<std::string> out;
  while (const char *w = nextwordinstring(&p)) out.emplace_back(w);
  return out;
}

TEST(AppWords, QuotesGroupAndAreDropped) {
  using W = std::vector<std::string>;
  EXPECT_EQ(words("-q short -n 4"), (W{"-q", "short", "-n", "4"}));
  EXPECT_EQ(words("-J 'my job'"), (W{"-J", "my job"}));
  // The reader sees "a \"b\" c": the escaped quotes stay in the word and the outer ones go.
  EXPECT_EQ(words("-J \"a \\\"b\\\" c\" x"), (W{"-J", "a \"b\" c", "x"}));
  EXPECT_EQ(words("  \t "), W{});
  // A backslash is ordinary text outside quotes, and inside them too unless the enclosing quote
  // character follows.
  EXPECT_EQ(words("a\\b 'it\\x'"), (W{"a\\b", "it\\x"}));
  char value[] = "== some value # comment";
  EXPECT_STREQ(valuestring(value), "some value ");
}

// A scratch VN_ENVDIR and home, with the table released before and after.
struct Profiles : ::testing::Test {
  vorntest::TempDir dir;
  std::string env = dir.path() + "/conf", home = dir.path() + "/home";
  void SetUp() override {
    mkdir(env.c_str(), 0755);
    mkdir(home.c_str(), 0755);
    mkdir((home + "/.vorn").c_str(), 0755);
    vnSetAppHome_(home.c_str());
  }
  // The home override is process-wide, so it is undone before another test can see it.
  void TearDown() override { vnSetAppHome_(nullptr); }
  std::string captured(int verbose, appConf **conf) {
    // Empties stdout's buffer first, so that earlier output does not land in the captured text.
    fflush(stdout);
    testing::internal::CaptureStdout();
    *conf = vnReadApp(verbose);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

const char *clusterApps = R"(# the cluster's profiles
Begin App
NAME = fluent
description = CFD solver  # its licence is counted
VSUB_OPTIONS = -q short -n 4 -J 'my job'
FLUENT_LIC = 1055@lic \
host
End App
begin app
description = nameless
end app
begin app
name= broken
end app
stray line
begin app
name = shared
end
begin app
name = shared
description = the cluster's
end app
)";

// Expects the user's profile first, then the cluster's two, then the scheduler's, and each faulty
// block to cost only itself.
TEST_F(Profiles, FilesAndSchedulerInOrderWithTheFaultsWarned) {
  writeFile(env + "/vn.apps", clusterApps);
  writeFile(home + "/.vorn/vn.apps", "begin app\nname = shared\ndescription = mine\nend app\n");
  BatchCluster mc("cluster: mini\nmaster: hosta\nhosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n  profiles: [{name: sched, jobRate: 3, pendTimeLimit: 120}]\n");
  vorntest::ScopedEnv envdir("VN_ENVDIR", env);
  appConf *conf = nullptr;
  const std::string out = captured(1, &conf);
  ASSERT_NE(conf, nullptr);
  const std::string file = env + "/vn.apps";
  EXPECT_EQ(out, "Error: missing app name. Skip the app\n"
                 "Warning: line 13 of file " +
                     file +
                     " syntax error. Ignored\n"
                     "Warning: line 14 of file " +
                     file +
                     " syntax error. Ignored\n"
                     "Warning: line 15 of file " +
                     file +
                     " syntax error. Ignored\n"
                     "Warning: line 18 of file " +
                     file + " syntax error. Ignored\n");
  ASSERT_EQ(conf->numApps, 4);
  const appInfoEnt &mine = conf->apps[0], &fluent = conf->apps[1], &shared = conf->apps[2],
                   &sched = conf->apps[3];
  EXPECT_STREQ(mine.app, "shared");
  EXPECT_STREQ(mine.description, "mine");
  EXPECT_EQ(std::string(mine.confpath), home + "/.vorn");
  EXPECT_STREQ(fluent.app, "fluent");
  // The comment is cut off, but the two blanks before the "#" remain.
  EXPECT_STREQ(fluent.description, "CFD solver  ");
  EXPECT_EQ(std::string(fluent.confpath), env);
  // -q, short, -n, 4, -J and the quoted pair make six words.
  ASSERT_EQ(fluent.bsubArgc, 6);
  EXPECT_STREQ(fluent.bsubArgv[5], "my job");
  ASSERT_EQ(fluent.nenv, 1);
  EXPECT_STREQ(fluent.env[0], "FLUENT_LIC");
  // The backslash goes and the blank before it stays, which separates the two joined parts.
  EXPECT_STREQ(fluent.env[1], "1055@lic host");
  EXPECT_STREQ(shared.description, "the cluster's");
  EXPECT_STREQ(sched.app, "sched");
  // A scheduler profile comes from no directory, so its confpath stays null.
  EXPECT_EQ(sched.confpath, nullptr);
  EXPECT_EQ(sched.job_rate, 3);
  EXPECT_EQ(sched.ptime_limit, 120);
  EXPECT_EQ(sched.bsubArgc, 0);
  EXPECT_EQ(vnserrno, VNSE_NO_ERROR);

  // Without messages the same table, silently.
  EXPECT_EQ(captured(0, &conf), "");
  // The second read released the first table, so mine, fluent, shared and sched are dangling from
  // here on; only conf may be used.
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(conf->numApps, 4);
}

// First there are no files and the scheduler's profile is the whole table; then its request fails
// and the profile from the file must survive.
TEST_F(Profiles, SchedulerAloneFormsTheTableAndItsFailureKeepsTheFiles) {
  BatchCluster mc("cluster: mini\nmaster: hosta\nhosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n  profiles: [{name: only}]\n");
  vorntest::ScopedEnv envdir("VN_ENVDIR", env);
  appConf *conf = vnReadApp(0);
  ASSERT_NE(conf, nullptr);
  ASSERT_EQ(conf->numApps, 1);
  EXPECT_STREQ(conf->apps[0].app, "only");

  writeFile(env + "/vn.apps", "begin app\nname = filed\nend app\n");
  mc.command("fault hosta 123 close tcp x*");
  conf = vnReadApp(0);
  // The failure shows in vnserrno alone, since the returned table is not null.
  EXPECT_NE(vnserrno, VNSE_NO_ERROR);
  ASSERT_NE(conf, nullptr);
  ASSERT_EQ(conf->numApps, 1);
  EXPECT_STREQ(conf->apps[0].app, "filed");
}

// The cluster has a profile to offer, so a null table together with an empty request list shows
// that vnReadApp gave up before asking.
TEST_F(Profiles, NoEnvironmentDirectoryAsksNobody) {
  BatchCluster mc("cluster: mini\nmaster: hosta\nhosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n  profiles: [{name: only}]\n");
  vorntest::ScopedEnv envdir("VN_ENVDIR", std::nullopt);
  EXPECT_EQ(vnReadApp(0), nullptr);
  EXPECT_TRUE(batchtest::schedRequests(mc, VN_APP_INFO).empty());
}

} // namespace
