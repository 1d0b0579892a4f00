// remrun: the options and their refusals, the check that every host is one of the job's
// (whole host names, never a part of one), the command built for the tasks (as the
// verbose log tells), and end to end through the real vnexe.
#include "cmdtest.h"
#include "exe.testserver.h"
#include "remrun.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <vector>

namespace {

using vorntest::ChildRun;
using vorntest::ScopedEnv;

const std::string usage = "Usage: remrun [-h | -V] [-n] [-u host_file | -z host_name ... | "
                          "host_name] command [argument ... ]\n";

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class Remrun : public vorntest::ClusterSuite<Remrun> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vorntest::withinDeadline<remrunMain>, std::move(args), "remrun");
  }
  // Each test starts without a host list or an image, whatever the caller's environment holds. A
  // test that needs one sets it with a local ScopedEnv, which lasts until that test ends.
  ScopedEnv mcpu_{"LSB_MCPU_HOSTS", std::nullopt};
  ScopedEnv image_{"VN_SINGULARITY_IMAGE", std::nullopt};
  ScopedEnv imageOptions_{"VN_SINGULARITY_OPTIONS", std::nullopt};
};

TEST_F(Remrun, HelpEndsWithZeroAndAnUnknownOptionEchoesTheCommandLine) {
  vorntest::expectFailure(run({"-x"}), "Command executed: \"remrun -x\"\n" + usage);
  const ChildRun help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, usage);
  const ChildRun bad = run({"-q", "hosta", "true"});
  EXPECT_EQ(bad.status, 255);
  // The echoed line joins the program name and its arguments with single spaces, and the usage
  // follows it directly.
  EXPECT_EQ(bad.err, "Command executed: \"remrun -q hosta true\"\n" + usage);
  EXPECT_EQ(run({"-V"}).status, 0);
}

TEST_F(Remrun, OutsideAJobEveryHostIsRefused) {
  const ChildRun r = run({"-v", "hosta", "true"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(has(r.err, "remrun: cannot run task on non-scheduled host")) << r.err;
  EXPECT_TRUE(has(r.err, "Command executed: \"remrun -v hosta true\"\n" + usage)) << r.err;
}

TEST_F(Remrun, AHostWhoseNameIsPartOfAnAllocatedOneIsRefused) {
  // "hosta" is the start of "hostab", so a plain text search in this value would find it and let
  // the host through.
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hostab 2");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-v", "hosta", "true"},
        std::vector<std::string>{"-v", "-z", "hostab hosta", "true"}}) {
    // In the second round hostab is allocated and hosta is not: one bad host in the list is enough
    // to refuse the whole run.
    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(has(r.err, "cannot run task on non-scheduled host")) << r.err;
  }
  // A count is no host either.
  ScopedEnv counted("LSB_MCPU_HOSTS", "hostab 2 hosta");
  // The 2 is a whole word of the variable, so comparing words is not enough; the places that hold
  // counts have to be left out.
  EXPECT_TRUE(has(run({"-v", "-z", "2", "true"}).err, "non-scheduled host"));
}

TEST_F(Remrun, HostFileAndHostListTogetherAreRefusedWhicheverComesFirst) {
  // hosta is allocated, so the refusal can't come from the host check and must come from the pair
  // of options.
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hosta 1");
  vorntest::TempDir dir;
  const std::string file = dir.write("hosts", "hosta\n");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-v", "-u", file, "-z", "hosta", "true"},
        std::vector<std::string>{"-v", "-z", "hosta", "-u", file, "true"}}) {
    const ChildRun r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(has(r.err, "remrun: -u and -z are mutually exclusive.")) << r.err;
  }
}

TEST_F(Remrun, CommandWithASemicolonRunsThroughTheShell) {
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hosta 1");
  // The semicolon sits in the first command word, yet all the words are joined with spaces into
  // one string for sh -c. The quotes around b stay, for that shell to remove.
  const ChildRun r = run({"-v", "hosta", "echo a;", "echo", "\"b\""});
  // Bars separate the words here, so this proves that the shell gets three arguments. The
  // printList line below joins them with spaces and can't show that.
  EXPECT_TRUE(has(r.err, "buildCmd:|/bin/sh|-c|echo a; echo \"b\"|")) << r.err;
  EXPECT_TRUE(has(r.err, "printList: host list: host(s): hosta ")) << r.err;
  EXPECT_TRUE(has(r.err, "printList: command list: command(s): /bin/sh -c echo a; echo \"b\" "))
      << r.err;
}

TEST_F(Remrun, WordsLoseTheirQuotesAndTheShellWordIsSkipped) {
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hosta 1");
  // Four words go in and two come out: -no-shell is dropped, the leading blanks and the quotes are
  // stripped from echo and hi, and the quoted blank leaves no word at all.
  const ChildRun r = run({"-v", "-z", "hosta", "-no-shell", "  \"echo", "hi\"", "\" \""});
  EXPECT_TRUE(has(r.err, "buildCmd:|echo|hi|\n")) << r.err;
}

TEST_F(Remrun, SingularityImageWrapsTheCommand) {
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hosta 1");
  ScopedEnv image("VN_SINGULARITY_IMAGE", "/img/c.sif");
  const ChildRun r = run({"-v", "hosta", "echo", "hi"});
  // The user's command becomes one single-quoted argument of the shell inside the image, itself
  // within the string given to the outer shell.
  EXPECT_TRUE(has(r.err, "buildCmd:|/bin/sh|-c|singularity exec /img/c.sif /bin/sh -c 'echo hi'|"))
      << r.err;
  // The image set above is still in force, so the second run differs by the options alone, which
  // must land between exec and the image path.
  ScopedEnv options("VN_SINGULARITY_OPTIONS", "-B /data");
  const ChildRun o = run({"-v", "hosta", "echo", "hi"});
  EXPECT_TRUE(has(o.err, "|singularity exec -B /data /img/c.sif /bin/sh -c 'echo hi'|")) << o.err;
}

TEST_F(Remrun, NoCommandIsAUsageError) {
  ScopedEnv mcpu("LSB_MCPU_HOSTS", "hosta 1");
  // The host is valid, so the run gets past the host check and fails for want of a command.
  const ChildRun r = run({"-v", "hosta"});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(has(r.err, "main: Failed to build command to run.")) << r.err;
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<remrunMain>("remrun");
}

// ---- end to end through the real vnexe, as a test user inside a job ----

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    NEED_ROOT();
    ASSERT_TRUE(user_.ok());
    server_.emplace();
    std::ifstream conf(server_->confDir() + "/vn.conf");
    // The server directory is known from the server's own configuration file; 13 is the length of
    // "VN_SERVERDIR=".
    for (std::string line; std::getline(conf, line);)
      if (line.rfind("VN_SERVERDIR=", 0) == 0) serverDir_ = line.substr(13);
    ASSERT_FALSE(serverDir_.empty());
    std::filesystem::copy_file(vorntest::vnttStandInDir() + "/vntt", serverDir_ + "/vntt",
                               std::filesystem::copy_options::overwrite_existing);
    chmod((serverDir_ + "/vntt").c_str(), 0755);
  }
  ChildRun run(std::vector<std::string> args) {
    const std::string confDir = server_->confDir();
    // Task ends wake the waiting launcher at once rather than after its pause.
    chmod(work_.path().c_str(), 0755);
    const std::string control = work_.write("control", "wake any\n");
    chmod(control.c_str(), 0644);
    const uid_t uid = user_.uid();
    const gid_t gid = user_.gid();
    args.insert(args.begin(), "remrun");
    return vorntest::runInChild([=]() mutable {
      setenv("VN_ENVDIR", confDir.c_str(), 1);
      unsetenv("VN_CONFDIR");
      setenv("VNTT_STANDIN_CONTROL", control.c_str(), 1);
      setenv("LSB_MCPU_HOSTS", "localhost 1", 1);
      setenv("VN_JOBID", "77", 1);
      // The groups and the gid go before the uid, since after setuid the process may no longer
      // change them. Status 90 tells a failed preparation from remrun's own 255.
      if (chdir("/") < 0 || setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0)
        return 90;
      setenv("PWD", "/", 1);
      // The pointers lead into the lambda's own copy of args, which stays alive during the call.
      // The closing null is not counted in argc.
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      alarm(vorntest::kRunDeadlineSeconds);
      return remrunMain(int(args.size()), argv.data());
    });
  }

  vorntest::ScopedUser user_;
  vorntest::TempDir work_;
  // Built in SetUp rather than with the fixture, so a run without root doesn't start a server.
  std::optional<vnexetest::Server> server_;
  std::string serverDir_;
};

TEST_F(EndToEnd, TaskRunsOnTheAllocatedHostAndItsExitCodeIsTheStatus) {
  const ChildRun r = run({"localhost", "echo", "hi"});
  EXPECT_EQ(r.status, 0) << r.err << server_->log();
  EXPECT_EQ(r.out, "hi\n");
  // A status other than 0 and 255 shows that the task's own exit code came back.
  const ChildRun code = run({"localhost", "/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(code.status, 3) << code.err;
}

} // namespace
