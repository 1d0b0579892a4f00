// vview against a minicluster: the output files of finished jobs (placeholders expanded,
// relative names, the error file and the headings, start line and size limit), the job
// selection and its syntax errors, and another user's job, refused for a user who is
// neither root nor an administrator and taken through vtask for root.
#include "cmdtest.h"
#include "vnsched.h"
#include "vview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::MiniCluster;
using vorntest::TempDir;

const std::string usage =
    "Usage: vview [-h] [-V] [-f] [-s size_limit] [-n start_line] [-m host_name |\n"
    "       -q queue_name | -J job_name | jobId | \"jobId[index]\"]\n";
// Two competing ways of choosing the job print this line and then the usage. The other mistakes
// tested below, such as a second job id, print the usage alone.
const std::string syntax =
    "Command syntax error: more than one of -m , -q, -J or jobId are specified.\n";

// The jobs' files lie in one directory of this host; job 9 is another user's.
std::string fixture(const std::string &dir) {
  // Job 5 has a relative output name, so it resolves against its execCwd, while the names of jobs
  // 6 and 8 are already absolute. Job 7 names no file at all, which is a case of its own.
  return "cluster: viewcluster\nmaster: hosta\nadmins: [root]\n"
         "conf: {VN_AUTH: setuid, VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.41, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.42, server: true}\n"
         "vnsched:\n  jobs:\n"
         "    - {id: 5, user: root, status: 64, options: 48, hosts: [hostb@far], outFile: "
         "\"%J.%I.%U.%G.%H.%A.%D.%P.out\", errFile: \"" +
         dir + "/5.err\", execCwd: \"" + dir +
         "\", project: proj}\n"
         "    - {id: 6, index: 3, user: root, status: 32, options: 16, hosts: [hosta], "
         "outFile: \"" +
         dir +
         "/six.%J.%I\", userGroup: grp, app: prof, description: desc}\n"
         "    - {id: 7, user: root, status: 64, hosts: [hosta]}\n"
         "    - {id: 8, user: root, status: 64, options: 16, hosts: [hosta], outFile: \"" +
         dir +
         "/big\"}\n"
         "    - {id: 9, user: someone, status: 64, options: 16, hosts: [hostb], execUser: "
         "someone, execHome: /nonexistent/home, outFile: notthere.out}\n";
}

// Each test runs vview against the cluster described by fixture() and compares its status, output
// and error text. The output files are written in SetUp, after the cluster is built, which is
// early enough because vview opens them only when a test runs it.
class View : public ::testing::Test {
protected:
  void SetUp() override {
    // The first execution host is taken whole, cluster suffix and all.
    dir_.write("5.0.root.root.hostb@far._._.proj.out", "out of five\n");
    dir_.write("5.err", "errors of five\n");
    dir_.write("six.6.3", "line 1\nline 2\nline 3\n");
    // The 200 bytes lie above the limit of 100 and exactly at the limit of 200 that the size test
    // uses.
    dir_.write("big", std::string(200, 'x'));
  }
  // Callers pass only the arguments; the program name goes in front as argv[0].
  ChildRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "vview");
    return vorntest::runOn(cluster_, vorntest::withinDeadline<vviewMain>, std::move(args));
  }
  TempDir dir_;
  // Declared after dir_ because its initializer puts the path of dir_ into the job list.
  MiniCluster cluster_{fixture(dir_.path())};
};

TEST_F(View, FinishedJobShowsItsExpandedOutputThenItsErrorFile) {
  const ChildRun r = run({"5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "out of five\n<< output from stderr >>\nerrors of five\n");
}

// Lines count from 1: with -n 2 the first of the three lines is left out.
TEST_F(View, ArrayElementExpandsItsIndexAndStartLineSkipsLines) {
  const ChildRun r = run({"-n", "2", "6[3]"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "line 2\nline 3\n");
}

TEST_F(View, LsfCompatibleSiteHeadsTheStandardOutput) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before vview reads it.
  std::ofstream(cluster_.confDir() + "/vn.yaml")
      << "cluster:\n  name: viewcluster\n  lsf_compatible: y\n  administrators: [root]\n"
      << "  hosts:\n    - name: hosta\n    - name: hostb\n"
      << "queues:\n  - name: normal\n    priority: 30\ngeneral:\n  default_queue: normal\n";
  const ChildRun r = run({"5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<< output from stdout >>\nout of five\n<< output from stderr >>\n"
                   "errors of five\n")
      << r.err;
}

TEST_F(View, JobWithoutFilesAndJobNotFoundEndWith255) {
  // Job 7 exists but has no file, which gives a fixed message. For the unknown job 123 the test
  // asks only that the number appears in the error text.
  vorntest::expectFailure(run({"7"}), "Job 7 is finished but no job output file was specified.\n");
  const ChildRun none = run({"123"});
  EXPECT_EQ(none.status, 255);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("123"), std::string::npos) << none.err;
}

TEST_F(View, SizeLimitRefusesALargerFileAndShowsOneThatFits) {
  const ChildRun over = run({"-s", "100", "8"});
  // An oversized file is reported on standard error alone, and the status stays 0.
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.out, "");
  // Searching backwards from position 0 can match only at the start, so this checks a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(over.err.rfind("Size limit exceeds", 0), 0u) << over.err;
  // The limit is inclusive: 200 bytes pass a limit of 200.
  const ChildRun fits = run({"-s", "200", "8"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, std::string(200, 'x'));
}

TEST_F(View, SelectionSyntaxErrors) {
  vorntest::expectFailure(run({"-m", "hosta", "5"}), syntax + usage);
  vorntest::expectFailure(run({"-m", "hosta", "-q", "normal"}), syntax + usage);
  vorntest::expectFailure(run({"5", "6"}), usage);
  vorntest::expectFailure(run({"-h"}), usage);
  vorntest::expectFailure(run({"-s", "ten", "5"}), usage);
}

TEST_F(View, AnotherUsersJobIsRefusedForAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to an ordinary user needs root";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  const std::string confDir = cluster_.confDir();
  // As on a host, the configuration is readable by every user.
  chmod(confDir.c_str(), 0755);
  for (const auto &e : std::filesystem::directory_iterator(confDir)) chmod(e.path().c_str(), 0644);
  const uid_t uid = user.uid();
  const gid_t gid = user.gid();
  // The change of user cannot be undone, so it happens in a child and the test process stays root
  // for the cleanup.
  const ChildRun r = vorntest::runInChild([=] {
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    // The groups must go first, since after setuid the process no longer has the right to change
    // them. Status 90 tells a failed switch apart from a result of vview.
    if (setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0) return 90;
    char *argv[] = {const_cast<char *>("vview"), const_cast<char *>("9"), nullptr};
    // This call does not go through withinDeadline, so the alarm ends the child if vview hangs.
    alarm(vorntest::kRunDeadlineSeconds);
    return vviewMain(2, argv);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Job 9: Not the job's owner: only root and cluster administrators may "
                   "view it.\n");
}

TEST_F(View, AnotherUsersJobGoesThroughVtaskForRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the job's owner differs from root only when run as root";
  // The vtask of this build comes first in PATH, ahead of one installed on the host.
  vorntest::ScopedEnv path("PATH", std::string(VORN_VTASK_DIR) + ":/usr/bin:/bin");
  const ChildRun r = run({"9"});
  // No remote execution server runs here: vtask tells, on the job's host.
  EXPECT_NE(r.err.find("vtask: Remote Execution failed on host hostb: "), std::string::npos)
      << r.err;
}

TEST_F(View, HostWithAProxyIsReachedThroughTheProxy) {
  if (geteuid() != 0) GTEST_SKIP() << "the job's owner differs from root only when run as root";
  std::ofstream(cluster_.confDir() + "/vn.yaml")
      << "cluster:\n  name: viewcluster\n  administrators: [root]\n"
      << "  hosts:\n    - name: hosta\n    - name: hostb\n      proxy: hosta\n"
      << "queues:\n  - name: normal\n    priority: 30\ngeneral:\n  default_queue: normal\n";
  vorntest::ScopedEnv path("PATH", std::string(VORN_VTASK_DIR) + ":/usr/bin:/bin");
  const ChildRun r = run({"9"});
  // Job 9 ran on hostb, but the message names hosta: the proxy setting alone changes the host that
  // vtask is sent to.
  EXPECT_NE(r.err.find("vtask: Remote Execution failed on host hosta: "), std::string::npos)
      << r.err;
}

TEST(Expand, EveryPlaceholderInTurn) {
  jobInfoEnt job{};
  // A job id packs the array index into the upper 32 bits and the job number into the lower ones,
  // so this is 77[4].
  job.jobId = (VN_LONG_INT(4) << 32) | 77;
  // These are arrays because the job's fields are plain char pointers, which a string literal
  // cannot initialize. The empty group makes %G fall back to "ann".
  char user[] = "ann", group[] = "", host[] = "h1", project[] = "p";
  char *hosts[] = {host};
  job.user = user;
  job.userGroup = group;
  job.exHosts = hosts;
  job.numExHosts = 1;
  job.submit.projectName = project;
  // %J occurs twice and both are replaced, while "%%" is no placeholder and stays as it is.
  EXPECT_EQ(expandFileNameWithJobInfo("%J/%I/%P/%U/%G/%H/%A/%D/%J%%", job),
            "77/4/p/ann/ann/h1/_/_/77%%");
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vviewMain>("vview");
}

} // namespace
