// slurmwrap run as a program against stand-ins of vsub and remrun: the exact argument vectors
// inside and outside a job, the quoting of the job's command line, output and exit status.
#include "slurmwrap.h"
#include "cmd/execcmd.h"
#include "stubcalls.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Args = std::vector<std::string>;
using vorntest::ScopedEnv;

// Builds a small installation in a temporary directory: bin holds vsub and remrun as links to one
// stub, and VN_ENVDIR points at etc beside it, so installedProgram resolves to these links. Tests
// steer the stub through files in stubs and read back what it was called with.
class Slurmwrap : public testing::Test {
protected:
  // The directories have to exist before the links are made in bin and before a test writes a stub
  // file. ASSERT ends the setup at the first failure.
  void SetUp() override {
    ASSERT_EQ(mkdir(root("etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(root("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(stubs().c_str(), 0755), 0);
    for (const char *name : {"vsub", "remrun"})
      ASSERT_EQ(symlink(SLURMWIN_STUB, root(std::string("bin/") + name).c_str()), 0);
  }

  std::string root(const std::string &below = "") const {
    return below.empty() ? dir_.path() : dir_.path() + "/" + below;
  }
  std::string stubs() const { return dir_.path() + "/stubs"; }
  // The name joins the program and the kind of file: remrun.out for text to print, remrun.status
  // for an exit status, remrun.sh for a script.
  void stubFile(const std::string &name, const std::string &content) const {
    dir_.write("stubs/" + name, content);
  }

  // Starts the built program itself, so parsing, quoting and exit status are tested together. The
  // job variables are not passed here; they come from the environment set by the ScopedEnv
  // members.
  zel::cmd::ExecResult run(const Args &args) {
    return zel::cmd::ExecCmd({"SLURMWIN_DIR=" + stubs(), "VN_ENVDIR=" + root("etc")}, SLURMWRAP_BIN,
                             args);
  }

  std::vector<slurmwintest::StubCall> calls() const { return slurmwintest::stubCalls(stubs()); }

  vorntest::TempDir dir_;
  // Unset by default, so the tests take the path outside a job even when they are themselves
  // started inside one; a test that needs a job sets its own value.
  ScopedEnv noJob_{"VN_JOBID", std::nullopt};
  // Two hosts with a blank between them show whether the list stays one argument.
  ScopedEnv hosts_{"VN_HOSTS", "hostA hostB"};
};

TEST_F(Slurmwrap, OutsideJobSubmitsInteractiveJobThatRunsLauncherOnJobHosts) {
  stubFile("remrun.out", "task output\n");
  auto r = run({"-N", "2", "-n", "5", "-c", "4", "cmd"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "task output\n");
  EXPECT_EQ(r.err, "");
  auto c = calls();
  // Two calls are expected although slurmwrap starts just vsub: the second comes from the job's
  // command line being run in turn.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].name, "vsub");
  // The converted options come first, then -I, then the job's command line as one single argument.
  // $VN_HOSTS is still unexpanded in it, and 20 and 12 are 5 * 4 and 3 * 4.
  EXPECT_EQ(c[0].args, (Args{"-n", "20", "-ENV", "OMP_NUM_THREADS=4", "-R", "span[ptile=12]", "-I",
                             root("bin/remrun") + " -z \"$VN_HOSTS\" 'cmd'"}));
  EXPECT_EQ(c[1].name, "remrun");
  // By now the shell has expanded $VN_HOSTS, and the double quotes around it kept both hosts in
  // one argument.
  EXPECT_EQ(c[1].args, (Args{"-z", "hostA hostB", "cmd"}));
}

TEST_F(Slurmwrap, CommandWordsWithBlanksQuotesAndShellSyntaxReachLauncherUnchanged) {
  // These words pass through two shells, the one that joins the output streams and the one that
  // runs the job's command line. An empty word would vanish and the dollar sign and backquotes
  // would be expanded if either treated them as syntax.
  Args words{"printf", "a b", "it's", "$HOME `id` \\", "", "x'\"'y"};
  Args args{"--exclusive"};
  args.insert(args.end(), words.begin(), words.end());
  auto r = run(args);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].args.front(), "-x");
  Args expected{"-z", "hostA hostB"};
  expected.insert(expected.end(), words.begin(), words.end());
  EXPECT_EQ(c[1].args, expected);
}

TEST_F(Slurmwrap, InsideJobRunsLauncherDirectlyAndSubmitsNothing) {
  ScopedEnv job("VN_JOBID", "812");
  // Inside a job the options are still parsed but not converted, so -n 4 leaves no trace in the
  // call; -s comes after the command's first word and belongs to it.
  auto r = run({"-n", "4", "hostname", "-s"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "remrun");
  EXPECT_EQ(c[0].args, (Args{"-z", "hostA hostB", "hostname", "-s"}));
}

TEST_F(Slurmwrap, EmptyJobIdCountsAsOutsideJob) {
  // getenvText turns an unset variable into an empty text, so both cases take the vsub branch.
  ScopedEnv job("VN_JOBID", "");
  auto r = run({"hostname"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  auto c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].name, "vsub");
}

TEST_F(Slurmwrap, OutputAndErrorOfRunArePrintedTogetherInOrderWritten) {
  ScopedEnv job("VN_JOBID", "5");
  // The script alternates between the two streams. The order survives because runJoined points
  // both at one pipe; with a pipe for each, "two" could not be placed between the others.
  stubFile("remrun.sh", "echo one; echo two >&2; echo three\n");
  auto r = run({"cmd"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Slurmwrap, FailingRunPrintsOnlyItsFailureAndEndsWith255) {
  ScopedEnv job("VN_JOBID", "5");
  stubFile("remrun.out", "partial output\n");
  // The 3 shows up in the message alone: cmd returns the error before it writes the collected
  // output, and Run answers any error with 255.
  stubFile("remrun.status", "3");
  auto r = run({"cmd"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "exit status 3\n");
}

TEST_F(Slurmwrap, FailingJobOutsideJobEndsWith255) {
  // The status is set for remrun, not vsub, so it has to travel back through the job to reach
  // slurmwrap.
  stubFile("remrun.status", "1");
  auto r = run({"cmd"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.err, "exit status 1\n");
}

TEST_F(Slurmwrap, MissingLauncherIsReportedAsNotStarted) {
  ScopedEnv job("VN_JOBID", "5");
  // Without the check runJoined makes first, /bin/sh would start and fail in its own words; the
  // check gives the system's reason, with its first letter in lower case.
  ASSERT_EQ(unlink(root("bin/remrun").c_str()), 0);
  auto r = run({"cmd"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fork/exec " + root("bin/remrun") + ": no such file or directory\n");
}

TEST_F(Slurmwrap, NoCommandAndBadOptionsEndWith255BeforeAnythingRuns) {
  // A value that cannot be parsed is reported under the option as typed, such as -N, while a
  // negative count is found later by Run and reported under the long name, so -n -2 names
  // --ntasks.
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{}, "slurmwrap: fatal: No command given to execute.\n"},
      {{"-n", "2"}, "slurmwrap: fatal: No command given to execute.\n"},
      {{"--gres", "gpu:1", "cmd"}, "Incorrect Usage: flag provided but not defined: --gres\n"},
      {{"-N", "two", "cmd"}, "Incorrect Usage: invalid value \"two\" for flag -N: parse error\n"},
      {{"-n", "-2", "cmd"},
       "Incorrect Usage: invalid value \"-2\" for flag --ntasks: must not be negative\n"},
      {{"-c", "-1", "cmd"},
       "Incorrect Usage: invalid value \"-1\" for flag --cpus-per-task: must not be negative\n"},
      {{"--mem=-512", "cmd"},
       "Incorrect Usage: invalid value \"-512\" for flag --mem: must not be negative\n"},
      {{"-N", "-3", "-n", "2", "cmd"},
       "Incorrect Usage: invalid value \"-3\" for flag --nodes: must not be negative\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitStatus, 255) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once after the loop, as the record of calls gathers over all cases.
  EXPECT_TRUE(calls().empty());
}

TEST_F(Slurmwrap, HelpListsUsageAndEveryOption) {
  auto r = run({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  // Help is answered before the check for a command, so none is needed here. A tab separates the
  // option from its usage text.
  const std::string head = "\nUSAGE:\n  slurmwrap [options...] command [argument ... ]\n\n"
                           "OPTIONS:\n  --ntasks value, -n value\tnumber of tasks to run\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  for (const char *line : {"  --no-requeue\tSLURM compatible only\n",
                           "  --error value, -e value\t file for batch script's standard error\n",
                           "  --ntasks-per-node value\tnumber of tasks to invoke on each node\n",
                           "  --time value, -t value\ttime limites in minute\n",
                           "  --exclusive\tcannot share node with other running jobs\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  EXPECT_TRUE(calls().empty());
}

TEST_F(Slurmwrap, VersionNamesReleaseAndCommit) {
  auto r = run({"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  // rfind with position 0 tests for a prefix. What follows the parenthesis depends on the build,
  // so just the frame around it is compared.
  EXPECT_EQ(r.out.rfind("slurmwrap version 10.25.0.260 (", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n");
}

TEST(SlurmwrapVersion, UndefinedCommitIsReplacedByTheTime) {
  EXPECT_EQ(slurmwrap::versionText("abc123"), "10.25.0.260 (abc123)");
  std::string t = slurmwrap::versionText("undefined");
  EXPECT_EQ(t.find("undefined"), std::string::npos) << t;
}

TEST(SlurmwrapPaths, ProgramsLieInBinBelowParentOfEnvDir) {
  // An unset and an empty VN_ENVDIR both give a path relative to the working directory. A trailing
  // slash does not count as a further level, and a parent of "/" must not produce two slashes.
  struct Case {
    std::optional<std::string> envdir;
    const char *path;
  } cases[] = {
      {std::nullopt, "bin/remrun"},
      {"", "bin/remrun"},
      {"etc", "bin/remrun"},
      {"/opt/vorn/etc", "/opt/vorn/bin/remrun"},
      {"/opt/vorn/etc/", "/opt/vorn/bin/remrun"},
      {"/etc", "/bin/remrun"},
      {"inst/etc", "inst/bin/remrun"},
  };
  for (const auto &c : cases) {
    ScopedEnv env("VN_ENVDIR", c.envdir);
    EXPECT_EQ(slurmwrap::installedProgram("remrun"), c.path) << c.envdir.value_or("(unset)");
  }
}

TEST(SlurmwrapPaths, LauncherPathWithBlanksStaysOneShellWord) {
  // The launcher is quoted only when the shell would split or expand it, while the command's words
  // are quoted in any case, as the plain 'a' shows.
  EXPECT_EQ(slurmwrap::jobCommandLine("/opt/my vorn/bin/remrun", {"a"}),
            "'/opt/my vorn/bin/remrun' -z \"$VN_HOSTS\" 'a'");
  EXPECT_EQ(slurmwrap::jobCommandLine("bin/remrun", {"it's"}),
            "bin/remrun -z \"$VN_HOSTS\" 'it'\\''s'");
}

} // namespace
