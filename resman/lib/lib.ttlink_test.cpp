// The task terminal link from the program's side: requests and replies as native-order
// bytes written by hand, waits woken by a signal or by a header, a peer that dies.
#include "lib.rexec.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vorntest::ScopedEnv;

namespace {

std::vector<int32_t> words(std::initializer_list<int32_t> w) {
  return w;
}

// The test plays the task terminal process on the other end of a socket pair.
class TtLink : public ::testing::Test {
protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ttAttach_(pair[0], htons(4711));
    peer_ = pair[1];
  }
  void TearDown() override {
    ttAttach_(-1, 0);
    ttSetReplySeconds_(0);
    if (peer_ >= 0) close(peer_);
    tidReset_();
  }
  void put(const std::vector<int32_t> &w) {
    ASSERT_EQ(write(peer_, w.data(), w.size() * 4), ssize_t(w.size() * 4));
  }
  // The bytes the library wrote, as native 32-bit words (none waiting: empty).
  std::vector<int32_t> taken() {
    std::vector<int32_t> out;
    pollfd p{peer_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      int32_t w;
      if (read(peer_, &w, 4) != 4) break;
      out.push_back(w);
    }
    return out;
  }
  // A CHILD_OK reply: task id, status and a usage record with user time 2.25 seconds.
  void putChildOk(int tid, int status) {
    struct {
      int32_t h[2];
      int32_t tid, status;
      struct rusage ru;
    } m{};
    m.h[0] = CHILD_OK;
    m.h[1] = TT_CHILD_OK_LEN;
    m.tid = tid;
    m.status = status;
    m.ru.ru_utime = {2, 250000};
    m.ru.ru_maxrss = 777;
    ASSERT_EQ(write(peer_, &m, sizeof m), ssize_t(sizeof m));
  }
  int peer_ = -1;
};

TEST_F(TtLink, NonBlockingWaitSendsOptionsAndTaskIdAndTakesRetryAsNothingEnded) {
  put(words({NONB_RETRY, 0}));
  int status = -1;
  EXPECT_EQ(vnRwaittid(5, &status, REXW_NOBLOCK, nullptr), 0);
  EXPECT_EQ(taken(), words({1, 8, 1, 5}));
}

TEST_F(TtLink, EndedTaskGivesItsStatusAndUsageAfterSkippedNotices) {
  put(words({CHILD_EXIT, 0}));
  put(words({CHILD_EXIT, 0}));
  putChildOk(3, 9);
  int status = 0;
  struct rusage ru{};
  EXPECT_EQ(vnRwait(&status, 0, &ru), 3);
  EXPECT_EQ(status, 9);
  EXPECT_EQ(ru.ru_utime.tv_sec, 2);
  EXPECT_EQ(ru.ru_utime.tv_usec, 250000);
  EXPECT_EQ(ru.ru_maxrss, 777);
  EXPECT_EQ(taken(), words({1, 8, 0, 0}));
}

TEST_F(TtLink, RepliesThatAreNoAnswerToAWaitFail) {
  struct Case {
    std::vector<int32_t> reply;
    int vnerr;
  } cases[] = {
      {{CHILD_FAIL, 0}, VNE_NO_CHILD},
      {{TT_OK, 0}, VNE_TT_PROTOCOL},
      {{SYNC_OK, 0}, VNE_TT_PROTOCOL},
      {{CHILD_OK, TT_CHILD_OK_LEN, 1, 0}, VNE_MSG_IO}, // body cut short by the peer's end
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    put(c.reply);
    if (c.vnerr == VNE_MSG_IO) shutdown(peer_, SHUT_WR);
    vnerrno = 0;
    EXPECT_EQ(vnRwait(nullptr, REXW_NOBLOCK, nullptr), -1) << c.reply[0];
    EXPECT_EQ(vnerrno, c.vnerr) << c.reply[0];
  }
}

TEST_F(TtLink, WaitsWithoutTheProcessOrForANegativeTaskFail) {
  vnerrno = 0;
  EXPECT_EQ(vnRwaittid(-1, nullptr, 0, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  ttAttach_(-1, 0);
  EXPECT_EQ(vnRwait(nullptr, 0, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_NO_CHILD);
  for (int (*call)() : {vnDoneRex, vnStopRex}) {
    vnerrno = 0;
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(vnerrno, VNE_NO_TT);
  }
  EXPECT_EQ(lsTtSync(1), -1);
  EXPECT_EQ(vnerrno, VNE_NO_TT);
}

TEST_F(TtLink, ControlRequestsAndTheirReplies) {
  put(words({TT_OK, 0}));
  EXPECT_EQ(vnStopRex(), 0);
  EXPECT_EQ(taken(), words({LIB_TT_SUSPEND, 0}));

  put(words({SYNC_OK, 0}));
  EXPECT_EQ(lsTtSync(3), 0);
  EXPECT_EQ(taken(), words({LIB_TT_SYNC, 3}));
  put(words({SYNC_FAIL, 0}));
  EXPECT_EQ(lsTtSync(2), -1);
  EXPECT_EQ(vnerrno, VNE_SETSTDIN);
  taken();
  EXPECT_EQ(lsTtSync(-1), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_TRUE(taken().empty());

  put(words({NONB_RETRY, 0}));
  EXPECT_EQ(vnStopRex(), -1);
  EXPECT_EQ(vnerrno, VNE_TT_PROTOCOL);
  taken();

  put(words({TT_OK, 0}));
  EXPECT_EQ(vnDoneRex(), 0);
  EXPECT_EQ(taken(), words({LIB_TT_EXIT, 0}));
  EXPECT_FALSE(ttOk_);
}

TEST_F(TtLink, SilentProcessTimesOut) {
  ttSetReplySeconds_(1);
  EXPECT_EQ(vnRwait(nullptr, REXW_NOBLOCK, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  EXPECT_EQ(vnStopRex(), -1);
  EXPECT_EQ(vnerrno, VNE_SELECT);
}

// The process's side of one blocking wait, in a thread that takes no signals: a retry,
// then the wake-up, then the ended task. Returns the requests it read.
struct Waker {
  enum How { SIGNAL, HEADER, DIE };
  std::vector<int32_t> seen;
  std::thread thread;
  Waker(int fd, How how, pthread_t program) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread = std::thread([this, fd, how, program] {
      auto readReq = [&] {
        int32_t w[4];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, w, sizeof w) != ssize_t(sizeof w)) return false;
        seen.insert(seen.end(), w, w + 4);
        return true;
      };
      if (!readReq()) return;
      int32_t retry[2] = {NONB_RETRY, 0};
      if (write(fd, retry, sizeof retry) != sizeof retry) return;
      usleep(100000); // the program is suspended in its wait by now, or will find it
      if (how == DIE) {
        close(fd);
        return;
      }
      if (how == SIGNAL) {
        pthread_kill(program, SIGUSR1);
      } else {
        int32_t wake[2] = {CHILD_EXIT, 0};
        if (write(fd, wake, sizeof wake) != sizeof wake) return;
      }
      if (!readReq()) return;
      struct {
        int32_t h[2];
        int32_t tid, status;
        struct rusage ru;
      } m{};
      m.h[0] = CHILD_OK;
      m.h[1] = TT_CHILD_OK_LEN;
      m.tid = 2;
      m.status = 3 << 8;
      if (write(fd, &m, sizeof m) != ssize_t(sizeof m)) return;
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~Waker() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(TtLink, BlockingWaitIsWokenBySignalAndAsksAgain) {
  ScopedEnv select("VNTT_RWAIT_SELECT", std::nullopt);
  int status = 0;
  int rc;
  {
    Waker w(peer_, Waker::SIGNAL, pthread_self());
    rc = vnRwait(&status, 0, nullptr);
    w.thread.join();
    EXPECT_EQ(w.seen, words({1, 8, 0, 0, 1, 8, 0, 0}));
  }
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(status, 3 << 8);
  // The empty handler put in for the wait is gone again.
  struct sigaction now{};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(TtLink, BlockingWaitIsWokenByHeaderOnTheLinkInSelectMode) {
  ScopedEnv select("VNTT_RWAIT_SELECT", "Y");
  int status = 0;
  int rc;
  {
    Waker w(peer_, Waker::HEADER, pthread_self());
    rc = vnRwaittid(2, &status, 0, nullptr);
    w.thread.join();
    EXPECT_EQ(w.seen, words({1, 8, 0, 2, 1, 8, 0, 2}));
  }
  EXPECT_EQ(rc, 2);
}

TEST_F(TtLink, ProcessThatDiesDuringABlockingWaitEndsTheWait) {
  for (const char *select : {"n", "y"}) {
    TearDown();
    SetUp();
    ScopedEnv mode("VNTT_RWAIT_SELECT", select);
    int rc;
    {
      Waker w(peer_, Waker::DIE, pthread_self());
      rc = vnRwait(nullptr, 0, nullptr);
    }
    peer_ = -1; // closed by the waker
    EXPECT_EQ(rc, -1) << select;
    EXPECT_EQ(vnerrno, VNE_MSG_IO) << select;
  }
}

TEST(TtStopHandling, ProgramHandlersAndIgnoredSignalsStayAndDefaultsGetTheStopHandler) {
  struct sigaction keep[3]{};
  int sigs[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  for (int k = 0; k < 3; k++) sigaction(sigs[k], nullptr, &keep[k]);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGTTIN, SIG_DFL);
  for (int s : sigs) initSigHandler(s);
  struct sigaction now{};
  sigaction(SIGTSTP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTTIN, nullptr, &now);
  EXPECT_EQ(now.sa_handler, default_tstp_);
  EXPECT_TRUE(sigismember(&now.sa_mask, SIGTTIN));
  EXPECT_FALSE(sigismember(&now.sa_mask, SIGTSTP));
  for (int k = 0; k < 3; k++) sigaction(sigs[k], &keep[k], nullptr);
}

} // namespace
