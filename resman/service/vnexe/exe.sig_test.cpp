// Tests of signals and exits: the signal a task's processes get for a requested one, the
// fall-back to the task's process group without the process information service, the exit
// report in the protocol's numbering with the references it drops, the requeue values.
#include "vnexe.h"

#include "lib.rexec.h"
#include "vorn.signal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(MatchExitVal, ListsAfterAnOptionalFirstWord) {
  const struct {
    int val;
    const char *text;
    int want;
  } cases[] = {
      {2, "EXCLUDE(1) 2 3", 1}, {3, "EXCLUDE(1) 2 3", 1}, {1, "EXCLUDE(1) 2 3", 0}, {1, "", 0},
      {1, nullptr, 0},          {7, "1 5 7", 1},          {5, "15 25", 0},          {40, "x40y", 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(matchExitVal(c.val, c.text), c.want) << c.val << " in " << (c.text ? c.text : "-");
}

// A process of its own group that waits to be signalled; stops are reported.
pid_t waiter() {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (int s = 1; s < 32; ++s) signal(s, SIG_DFL);
    for (;;) pause();
  }
  setpgid(pid, pid);
  return pid;
}

// How the process ended or stopped within 5 s: the stop signal, or minus the signal that
// ended it; 0 when nothing happened.
int stopOf(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int st;
    if (waitpid(pid, &st, WNOHANG | WUNTRACED) == pid) {
      const int s = WIFSTOPPED(st) ? WSTOPSIG(st) : -(WIFSIGNALED(st) ? WTERMSIG(st) : 1);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return s;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return 0;
}

// With no process information service, each request reaches the task's group mapped as a
// terminal, a hang-up, a termination and the console values want.
TEST(ExeSignal, RequestsAreMappedAndReachTheTaskGroup) {
  vnOpenLog("exetest", nullptr, 1, "LOG_ERR");
  unsetenv("VN_NT2UNIX_CTRLC");
  unsetenv("VN_NT2UNIX_CTRLB");
  const struct {
    const char *name;
    int rexflag;
    int sigval;
    int want; // the signal seen, as it ends or stops the process
  } cases[] = {
      {"suspend on a terminal", EXE_OPT_PTY, sig_encode(SIGTSTP), SIGSTOP},
      {"suspend without a terminal", 0, sig_encode(SIGTSTP), SIGTSTP},
      {"hang-up", 0, sig_encode(SIGHUP), SIGKILL},
      {"termination", 0, sig_encode(SIGTERM), SIGKILL},
      {"user signal 2", 0, sig_encode(SIGUSR2), SIGKILL},
      {"console interrupt", 0, 2000, SIGINT},
      {"console break", 0, 2001, SIGQUIT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    child ch{};
    ch.stdio = ch.std_out.fd = ch.std_err.fd = ch.info = -1;
    ch.pid = waiter();
    ch.rexflag = c.rexflag;
    ch.rpid = 1;
    strcpy(ch.fromhost, "hostA");
    struct exeSignal es {
      ch.pid, c.sigval
    };
    ASSERT_EQ(exeSignal(&ch, &es), 0);
    EXPECT_EQ(std::abs(stopOf(ch.pid)), c.want);
  }
}

TEST(ExeSignal, ResumeIsFollowedByAWindowChange) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    close(sv[0]);
    signal(SIGWINCH, [](int) {});
    sigset_t none;
    sigemptyset(&none);
    sigset_t w;
    sigemptyset(&w);
    sigaddset(&w, SIGWINCH);
    sigprocmask(SIG_BLOCK, &w, nullptr);
    int got;
    sigwait(&w, &got);
    (void)!write(sv[1], "W", 1);
    _exit(0);
  }
  setpgid(pid, pid);
  close(sv[1]);
  usleep(100000);
  child ch{};
  ch.pid = pid;
  strcpy(ch.fromhost, "hostA");
  struct exeSignal es {
    pid, sig_encode(SIGCONT)
  };
  ASSERT_EQ(exeSignal(&ch, &es), 0);
  pollfd p{sv[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  char c = 0;
  EXPECT_EQ(read(sv[0], &c, 1), 1);
  EXPECT_EQ(c, 'W');
  close(sv[0]);
  waitpid(pid, nullptr, 0);
}

class Report : public ::testing::Test {
protected:
  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_ERR");
    childSlots = 8;
    children = static_cast<child **>(calloc(8, sizeof(child *)));
    childCnt = 0;
    int tt[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, tt), 0);
    conn2TT.sock.fd = tt[0];
    vntt = tt[1];
  }
  void TearDown() override {
    while (childCnt > 0) delete_child(children[0]);
    free(children);
    children = nullptr;
    if (conn2TT.sock.fd >= 0) close(conn2TT.sock.fd);
    conn2TT.sock.fd = -1;
    close(vntt);
  }
  child *task(int wait) {
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->rpid = 7;
    ch->refcnt = 2;
    ch->stdio = ch->std_out.fd = ch->std_err.fd = ch->info = -1;
    ch->remsock.fd = conn2TT.sock.fd;
    ch->backClnPtr = reinterpret_cast<client *>(1);
    ch->sigStatRu = static_cast<sigStatusUsage *>(calloc(1, sizeof(sigStatusUsage)));
    ch->wait = wait;
    ch->sigchild = 1;
    EXPECT_EQ(addChild(ch), 0);
    return ch;
  }
  // The status word of the next status notice.
  int reported() {
    pollfd p{vntt, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    char buf[2048];
    const ssize_t n = read(vntt, buf, sizeof buf);
    if (n < 16 + 8) return -1;
    EXPECT_EQ(int16_t((uint8_t(buf[2]) << 8) | uint8_t(buf[3])), EXE2TT_STATUS);
    EXPECT_EQ((uint8_t(buf[10]) << 8) | uint8_t(buf[11]), 7);
    auto word = [&](int at) {
      return int(uint32_t(uint8_t(buf[at])) << 24 | uint32_t(uint8_t(buf[at + 1])) << 16 |
                 uint32_t(uint8_t(buf[at + 2])) << 8 | uint8_t(buf[at + 3]));
    };
    EXPECT_EQ(word(16), EXEE_SIGCHLD);
    return word(20);
  }
  int vntt = -1;
};

TEST_F(Report, EndsDropTheStatusReferenceAndStopsKeepIt) {
  const struct {
    const char *name;
    int wait;
    int wire;
    int refsLeft;
  } cases[] = {
      {"exit 0", 0, 0, 1},
      {"exit 18", 18 << 8, 18 << 8, 1},
      {"killed with a core", SIGSEGV | 0x80, sig_encode(SIGSEGV) | 0x80, 1},
      {"stopped", (SIGSTOP << 8) | 0x7f, (sig_encode(SIGSTOP) << 8) | 0x7f, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    child *ch = task(c.wait);
    EXPECT_EQ(notify_sigchild(ch), 0);
    EXPECT_EQ(reported(), c.wire);
    EXPECT_EQ(ch->sigchild, 0);
    EXPECT_EQ(ch->sent_status, 1);
    EXPECT_EQ(ch->refcnt, c.refsLeft);
    delete_child(ch);
  }
}

} // namespace
