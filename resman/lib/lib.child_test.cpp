// Tests of the child runner: what it captures, and that a deadline ends the child and
// everything it started.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The child runs sh -c script with its output (and error) on the runner's pipe.
bool startShell(vnChild_ &child, const char *script, bool ownGroup) {
  return child.start(vnChild_::PIPE_OUT, ownGroup, [&](vnChild_::Ends ends) {
    dup2(ends.out, 1);
    dup2(ends.out, 2);
    execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
    return 127;
  });
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

// Waits up to two seconds for a process (not our child) to be gone.
bool goneSoon(pid_t pid) {
  for (int i = 0; i < 200; i++) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildRunner, CaptureReadsEveryByteToTheEndAndWaitGivesTheStatus) {
  vnChild_ child;
  // Far more than one read's worth, so the capture has to loop.
  ASSERT_TRUE(startShell(child, "head -c 100000 /dev/zero | tr '\\0' x; exit 3", false));
  std::string out;
  EXPECT_EQ(child.capture(out, childDeadline_(30)), 1);
  EXPECT_EQ(out, std::string(100000, 'x'));
  int status = 0;
  EXPECT_EQ(child.wait(&status, childDeadline_(30)), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(child.pid(), -1) << "a reaped child is no longer owned";
}

TEST(ChildRunner, CaptureStopsAtTheLimit) {
  vnChild_ child;
  ASSERT_TRUE(startShell(child, "head -c 100000 /dev/zero", false));
  std::string out;
  EXPECT_EQ(child.capture(out, childDeadline_(30), 10), 0);
  EXPECT_GE(out.size(), 10u);
  EXPECT_LT(out.size(), 100000u);
}

TEST(ChildRunner, InputPipeReachesTheChild) {
  vnChild_ child;
  ASSERT_TRUE(child.start(vnChild_::PIPE_IN | vnChild_::PIPE_OUT, false, [](vnChild_::Ends e) {
    dup2(e.in, 0);
    dup2(e.out, 1);
    execl("/bin/cat", "cat", static_cast<char *>(nullptr));
    return 127;
  }));
  const char text[] = "to the child\n";
  ASSERT_EQ(childWriteAll_(child.in(), text, sizeof text - 1, -1), ssize_t(sizeof text - 1));
  child.closeIn();
  std::string out;
  EXPECT_EQ(child.capture(out, childDeadline_(30)), 1);
  EXPECT_EQ(out, text);
}

TEST(ChildRunner, SilentChildTimesOutAndGoesWithItsWholeGroup) {
  // The shell prints the process id of a grandchild that would outlive it, then waits.
  pid_t grandchild = -1;
  {
    vnChild_ child;
    ASSERT_TRUE(startShell(child, "sleep 60 & echo $!; wait", true));
    std::string out;
    // The first line comes at once; after it nothing comes before the deadline.
    while (out.find('\n') == std::string::npos)
      ASSERT_EQ(child.capture(out, childDeadline_(30), out.size() + 1), 0);
    grandchild = pid_t(std::stol(out));
    ASSERT_TRUE(alive(grandchild));
    EXPECT_EQ(child.capture(out, childDeadline_(1)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    int status;
    EXPECT_EQ(child.wait(&status, childDeadline_(1)), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GT(child.pid(), 0) << "a child that did not end is still owned";
  } // the runner goes: the child and its group are killed
  EXPECT_TRUE(goneSoon(grandchild));
}

TEST(ChildRunner, KillReapsTheChildItself) {
  vnChild_ child;
  ASSERT_TRUE(startShell(child, "exec sleep 60", false));
  pid_t pid = child.pid();
  child.kill();
  EXPECT_EQ(child.pid(), -1);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "killed and already reaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildRunner, ReleasedChildAndEndsBelongToTheCaller) {
  pid_t pid;
  int out;
  {
    vnChild_ child;
    ASSERT_TRUE(startShell(child, "echo kept", false));
    pid = child.pid();
    out = child.out();
    child.release();
  }
  char buf[16] = {};
  EXPECT_EQ(read(out, buf, sizeof buf), 5) << "our end stays open";
  EXPECT_STREQ(buf, "kept\n");
  close(out);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid) << "nobody else reaped it";
}

TEST(ChildRunner, FailedStartSaysWhichStep) {
  // With no descriptor left the first pipe cannot be made.
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  int highest = dup(0);
  ASSERT_GE(highest, 0);
  close(highest);
  struct rlimit tight = old;
  tight.rlim_cur = rlim_t(highest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  vnChild_ child;
  bool started = child.start(vnChild_::PIPE_IN, false, [](vnChild_::Ends) { return 0; });
  int saved = errno;
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(started);
  EXPECT_EQ(child.failure(), vnChild_::PIPE_IN_FAILED);
  EXPECT_EQ(saved, EMFILE);
  EXPECT_EQ(child.pid(), -1);
}

} // namespace
