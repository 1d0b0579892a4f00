// The child program runner: output capture, input, environment, errors and the time limit.
#include "cmd/execcmd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

using zel::cmd::ExecCmd;
using zel::cmd::ExecOptions;

namespace {

// A failing program still hands back all it wrote; error and exitStatus tell the same outcome as
// text and as a number.
TEST(ExecCmd, BothStreamsAndTheExitStatusComeBackTogether) {
  auto r = ExecCmd({}, "/bin/sh", {"-c", "echo out; echo err >&2; exit 2"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.error, "exit status 2");
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_FALSE(r.Ok());
}

TEST(ExecCmd, SuccessHasNoError) {
  // A name without a slash is looked up in PATH.
  auto r = ExecCmd({}, "true", {});
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.started);
}

TEST(ExecCmd, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf repeats its format for each argument, so five arguments give five pieces, and the empty
  // last one shows as the second of the two closing bars. A shell in between would have expanded
  // $(id) and *.
  auto r = ExecCmd({}, "printf", {"%s|", "$(id)", "a;b", "'q'", "*", ""});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out, "$(id)|a;b|'q'|*||");
}

TEST(ExecCmd, InputIsWrittenAndClosedElseStdinIsEmpty) {
  // cat ends only at the end of its input, so this call returns only if the runner closes the pipe
  // after writing.
  auto withInput = ExecCmd({}, "cat", {}, std::string("line one\nline two"));
  EXPECT_EQ(withInput.out, "line one\nline two");
  // Without input cat must see the end at once rather than wait on this process's own standard
  // input.
  auto without = ExecCmd({}, "cat", {});
  EXPECT_TRUE(without.Ok());
  EXPECT_EQ(without.out, "");
}

TEST(ExecCmd, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far more than a pipe holds, on both streams at once, while a large input is still being fed.
  std::string input(1 << 20, 'x');
  // The shell writes 5,000,000 bytes before cat starts to read the 1,048,576 bytes of input. A
  // runner that first wrote all the input, or drained one stream before the other, would hang
  // here.
  auto r = ExecCmd(
      {}, "/bin/sh",
      {"-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; cat >/dev/null"}, input);
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(ExecCmd, OutputBoundsKeepTheFirstBytesAndDropTheRest) {
  ExecOptions options;
  options.maxOut = 10;
  // A bound of 0 keeps nothing, yet the stream is still read to its end and errCut is set.
  options.maxErr = 0;
  // Two megabytes on each stream: more than a pipe holds, so a bound that stopped reading would
  // leave the child blocked for ever.
  auto r = ExecCmd({}, "/bin/sh",
                   {"-c", "head -c 2097152 /dev/zero | tr '\\0' e >&2; "
                          "head -c 2097152 /dev/zero | tr '\\0' o; echo done >&2"},
                   std::nullopt, options);
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out, "oooooooooo");
  EXPECT_TRUE(r.outCut);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.errCut);
  // Exactly ten bytes meet the bound of ten: nothing is lost, so outCut stays false. It is set
  // only when bytes were dropped.
  auto whole = ExecCmd({}, "/bin/sh", {"-c", "printf 0123456789"}, std::nullopt, options);
  EXPECT_EQ(whole.out, "0123456789");
  EXPECT_FALSE(whole.outCut);
  EXPECT_FALSE(whole.errCut);
}

TEST(ExecCmd, ProgramThatIgnoresItsInputStillEnds) {
  // At 4 MiB the input can't fit in the pipe, so the runner is still writing when the child exits.
  // The broken pipe must neither kill this process nor count as the program's failure.
  std::string input(1 << 22, 'x');
  auto r = ExecCmd({}, "true", {}, input);
  EXPECT_TRUE(r.Ok()) << r.error;
}

TEST(ExecCmd, ExtraEnvironmentFollowsAndTheLaterEntryWins) {
  ::setenv("ZELCMD_TEST_BASE", "base", 1);
  // The second line of output counts the entries for ZELCMD_A: 1 means that the earlier duplicate
  // was removed, not merely shadowed. An inherited variable is replaced in the same way.
  auto r = ExecCmd({"ZELCMD_A=1", "ZELCMD_A=2", "ZELCMD_TEST_BASE=over"}, "/bin/sh",
                   {"-c", "echo \"$ZELCMD_A $ZELCMD_TEST_BASE\"; env | grep -c '^ZELCMD_A='"});
  ::unsetenv("ZELCMD_TEST_BASE");
  EXPECT_EQ(r.out, "2 over\n1\n");
}

TEST(ExecCmd, StartFailuresAreReportedWithTheirReason) {
  // A bare name fails in the PATH search, while a path with a slash fails when it is executed,
  // hence the two forms of message. In both cases started is false.
  auto missing = ExecCmd({}, "no-such-program-zelcmd", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, "exec: \"no-such-program-zelcmd\": executable file not found in $PATH");
  auto path = ExecCmd({}, "/nonexistent/prog", {});
  EXPECT_FALSE(path.started);
  EXPECT_EQ(path.error, "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(ExecCmd, TheSignalThatEndedTheProgramIsNamed) {
  // $$ is the shell itself, so the program that was started dies by the signal, and what it wrote
  // before is kept.
  auto r = ExecCmd({}, "/bin/sh", {"-c", "echo before; kill -TERM $$"});
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.error, "signal: terminated");
}

TEST(ExecCmd, TimeLimitKillsTheWholeGroupAndKeepsWhatWasWritten) {
  // The grandchild sleep would hold the pipes open for a minute if only the shell were killed.
  auto r = ExecCmd({}, "/bin/sh", {"-c", "echo started; sleep 60 & sleep 60"}, std::nullopt,
                   ExecOptions{std::chrono::milliseconds(200)});
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(ExecCmd, MergedStreamsKeepTheOrderWritten) {
  // With two pipes the reader can't know which write came first; the order holds only when both
  // streams share one, which is why err is empty.
  ExecOptions merged;
  merged.mergeErr = true;
  const std::string line = "echo 1; echo 2 >&2; echo 3; echo 4 >&2";
  auto r = ExecCmd({}, "/bin/sh", {"-c", line}, std::nullopt, merged);
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  EXPECT_EQ(r.err, "");
  // Without privileges a child as the caller's own user keeps the caller's identity.
  zel::cmd::Credentials me{::getuid(), ::getgid(), {}, ""};
  auto c = zel::cmd::ExecCmdWithCredentials(me, {}, "/bin/sh", {"-c", line + "; exit 3"},
                                            std::nullopt, merged);
  EXPECT_EQ(c.error, "exit status 3");
  EXPECT_EQ(c.out, "1\n2\n3\n4\n");
}

TEST(StartWithCredentials, StreamsThroughThePipesAndWaits) {
  // The directory "/" is what pwd prints first, which shows that the child changed to it before
  // the program ran.
  zel::cmd::Credentials me{::getuid(), ::getgid(), {}, "/"};
  auto child =
      zel::cmd::StartWithCredentials(me, "sh", {"-c", "pwd; tr a-z A-Z; echo e >&2; exit 4"});
  ASSERT_TRUE(child) << child.error();
  // The pipes belong to the caller here. Closing in afterwards gives tr its end of input; without
  // that the reading below would wait for ever.
  ASSERT_EQ(::write(child->in, "abc\n", 4), 4);
  ::close(child->in);
  std::string out, err;
  char buf[256];
  // Reading out to its end before err works only because the child writes just two bytes to err.
  // Enough output to fill that pipe would block the child and this loop with it.
  for (ssize_t n; (n = ::read(child->out, buf, sizeof buf)) > 0;) out.append(buf, n);
  for (ssize_t n; (n = ::read(child->err, buf, sizeof buf)) > 0;) err.append(buf, n);
  ::close(child->out);
  ::close(child->err);
  EXPECT_EQ(out, "/\nABC\n");
  EXPECT_EQ(err, "e\n");
  EXPECT_EQ(zel::cmd::WaitChild(child->pid).error, "exit status 4");
  // A directory that can't be entered is reported by the start itself, not as an exit status, and
  // the message names the program rather than the directory.
  zel::cmd::Credentials badDir = me;
  badDir.dir = "/nonexistent/dir";
  auto failed = zel::cmd::StartWithCredentials(badDir, "true", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "fork/exec true: no such file or directory");
}

TEST(StartDetached, OwnGroupMakesTheChildLeadANewProcessGroup) {
  // Without its own group the child stays in this process's group; with it, the group id equals
  // the child's pid.
  for (bool ownGroup : {false, true}) {
    auto pid = zel::cmd::StartDetached("sleep", {"60"}, {}, ownGroup);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // The parent sets the group before the program starts, so it is already in place here.
    EXPECT_EQ(::getpgid(*pid), ownGroup ? *pid : ::getpgrp()) << ownGroup;
    ::kill(*pid, SIGKILL);
    // The runner reaps it; the pid is gone within the deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 only tests whether the pid exists, and a dead child that was not reaped still does.
    // The loop therefore ends early only once the child has been reaped.
    while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(*pid, 0), 0) << ownGroup;
  }
}

TEST(RunAttached, TheChildWritesToOurStreamsAndItsEndIsReported) {
  struct Case {
    std::vector<std::string> args;
    const char *out;   // what reached this process's standard output
    const char *error; // the result's error text
  };
  const Case cases[] = {
      {{"-c", "echo out; echo err >&2"}, "out\n", ""},
      {{"-c", "echo three; exit 3"}, "three\n", "exit status 3"},
      {{"-c", "kill -TERM $$"}, "", "signal: terminated"},
      // Standard input is the null device, so a reader ends at once.
      {{"-c", "cat; readlink /proc/self/fd/0"}, "/dev/null\n", ""},
  };
  for (const Case &c : cases) {
    // GoogleTest redirects the file descriptors themselves, so the capture also catches what the
    // child writes to the streams it inherits.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = zel::cmd::RunAttached("/bin/sh", c.args, {"RUN_ATTACHED=1"});
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // An exit status or a signal is an outcome of a program that did start, so started is true in
    // every case.
    EXPECT_TRUE(r.started) << c.args[1];
    EXPECT_EQ(out, c.out) << c.args[1];
    EXPECT_EQ(r.error, c.error) << c.args[1];
    EXPECT_EQ(r.out, "") << "nothing is captured";
    // Only the case whose script writes to standard error has text to compare there.
    if (c.args[1].find(">&2") != std::string::npos) {
      EXPECT_EQ(err, "err\n");
    }
  }
  // The test command exits with 0 only if the value is yes, so success shows that the later of the
  // two entries won.
  auto env = zel::cmd::RunAttached("/bin/sh", {"-c", "test \"$RUN_ATTACHED\" = yes"},
                                   {"RUN_ATTACHED=no", "RUN_ATTACHED=yes"});
  EXPECT_TRUE(env.Ok()) << env.error;
  auto missing = zel::cmd::RunAttached("/nonexistent/bash", {"-lc", "true"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, "fork/exec /nonexistent/bash: no such file or directory");
}

} // namespace
