// The task terminal link from the program's side: requests and replies as native-order
// bytes written by hand, waits woken by a signal or by a header, a peer that dies.
#include "lib.rexec.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

std::vector<int32_t> words(std::initializer_list<int32_t> w) {
  return w;
}

// The test plays the task terminal process on the other end of a socket pair.
class TtLink : public ::testing::Test {
protected:
  // One end goes to the library through ttAttach_, the other stays with the test as peer_. The
  // port is handed over in network byte order.
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ttAttach_(pair[0], htons(4711));
    peer_ = pair[1];
  }
  // Some tests call this by hand and then SetUp again to get a fresh link per case, so it has to
  // leave nothing behind that a second SetUp would trip over. The descriptor is skipped when peer_
  // is -1, which a test sets once another owner has closed it.
  void TearDown() override {
    ttAttach_(-1, 0);
    // Undoes the limit that SilentProcessTimesOut sets, which would otherwise carry over into
    // later tests.
    ttSetReplySeconds_(0);
    if (peer_ >= 0) close(peer_);
    tidReset_();
  }
  // Tests mostly call this before the library call that reads the reply. The socket buffer holds
  // the bytes meanwhile, so one thread can play both sides.
  void put(const std::vector<int32_t> &w) {
    ASSERT_EQ(write(peer_, w.data(), w.size() * 4), ssize_t(w.size() * 4));
  }
  // The bytes the library wrote, as native 32-bit words (none waiting: empty).
  std::vector<int32_t> taken() {
    std::vector<int32_t> out;
    pollfd p{peer_, POLLIN, 0};
    // The zero timeout drains only what has already arrived, which is enough once the library call
    // has returned. A closed link also makes poll report the descriptor, and the short read then
    // ends the loop.
    while (poll(&p, 1, 0) > 0) {
      int32_t w;
      if (read(peer_, &w, 4) != 4) break;
      out.push_back(w);
    }
    return out;
  }
  // A CHILD_OK reply: task id, status and a usage record with user time 2.25 seconds.
  void putChildOk(int tid, int status) {
    // Four 32-bit words come first, so the usage record starts at byte 16 with no padding before
    // it and the struct can be written in one piece. The empty braces zero the usage fields that
    // are not set below.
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
  // The last two words follow the call: 1 for REXW_NOBLOCK and 5 for the task. A blocking wait for
  // no particular task sends 0 and 0 there.
  EXPECT_EQ(taken(), words({1, 8, 1, 5}));
}

TEST_F(TtLink, EndedTaskGivesItsStatusAndUsageAfterSkippedNotices) {
  // Two notices lie ahead of the real answer. The wait must read past both without returning and
  // without asking again, which the single request at the end confirms.
  put(words({CHILD_EXIT, 0}));
  put(words({CHILD_EXIT, 0}));
  putChildOk(3, 9);
  int status = 0;
  struct rusage ru {};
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
    // Each case gets its own socket pair, so unread bytes or a link given up in one case cannot
    // decide the next.
    TearDown();
    SetUp();
    put(c.reply);
    // Only the cut-off body needs the end of the stream, as the library would otherwise wait for
    // the rest of it. Shutting down just the writing side leaves peer_ able to receive the
    // request.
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
  // Without a link the error depends on the call: a wait reports that there is no child, while the
  // control requests below report that there is no terminal process.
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

// The steps share one link and run in order. Requests are taken out between them so that each
// comparison sees only its own bytes, and the exit request comes last because it ends the link.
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
  // Throws away the request of the failed sync. The check for emptiness below can then show that a
  // negative argument is refused before anything is sent.
  taken();
  EXPECT_EQ(lsTtSync(-1), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_TRUE(taken().empty());

  // NONB_RETRY is a proper answer to a wait but not to a suspend request, so here it counts as a
  // protocol error.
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
  // No reply is ever put on the link, so both calls run into the limit. The same silence is
  // VNE_TIMEOUT for a wait and VNE_SELECT for a control request.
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
  // The thread works on this object through the captured pointer, so a Waker must stay where it
  // was built until the thread is joined. The same goes for reading seen, which has no lock.
  Waker(int fd, How how, pthread_t program) {
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the signal mask of its creator. Blocking everything before the start
    // and restoring the old mask afterwards leaves no moment in which the new thread could take a
    // signal meant for the program.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread = std::thread([this, fd, how, program] {
      auto readReq = [&] {
        int32_t w[4];
        pollfd p{fd, POLLIN, 0};
        // The ten second bound lets the thread give up when no request comes, so that joining it
        // does not hang. A request is exactly four words, and a shorter read counts as failure.
        if (poll(&p, 1, 10000) <= 0 || read(fd, w, sizeof w) != ssize_t(sizeof w)) return false;
        seen.insert(seen.end(), w, w + 4);
        return true;
      };
      if (!readReq()) return;
      int32_t retry[2] = {NONB_RETRY, 0};
      if (write(fd, retry, sizeof retry) != sizeof retry) return;
      usleep(100000); // the program is suspended in its wait by now, or will find it
      if (how == DIE) {
        // This is the test's own peer_, so the test must set peer_ to -1 before TearDown runs.
        close(fd);
        return;
      }
      if (how == SIGNAL) {
        // Aims at the waiting thread itself; a signal sent to the whole process could be delivered
        // to another thread.
        pthread_kill(program, SIGUSR1);
      } else {
        int32_t wake[2] = {CHILD_EXIT, 0};
        if (write(fd, wake, sizeof wake) != sizeof wake) return;
      }
      // The wake-up carries no result. The ended task is handed over only after the library has
      // asked a second time.
      if (!readReq()) return;
      struct {
        int32_t h[2];
        int32_t tid, status;
        struct rusage ru;
      } m{};
      m.h[0] = CHILD_OK;
      m.h[1] = TT_CHILD_OK_LEN;
      m.tid = 2;
      // Exit code 3 in the form of a wait status, which is 768.
      m.status = 3 << 8;
      if (write(fd, &m, sizeof m) != ssize_t(sizeof m)) return;
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~Waker() {
    // Destroying a thread that is still joinable would terminate the program. Tests that read seen
    // join earlier themselves, and the one with the dying peer relies on this join.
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
    // Joining first makes seen complete. Its eight words are two equal requests, one before the
    // retry and one after the signal.
    w.thread.join();
    EXPECT_EQ(w.seen, words({1, 8, 0, 0, 1, 8, 0, 0}));
  }
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(status, 3 << 8);
  // The empty handler put in for the wait is gone again.
  struct sigaction now {};
  // The default action of SIGUSR1 ends the process, so getting this far already shows that a
  // handler was in place when the signal came. This checks that it did not stay.
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(TtLink, BlockingWaitIsWokenByHeaderOnTheLinkInSelectMode) {
  ScopedEnv select("VNTT_RWAIT_SELECT", "Y");
  int status = 0;
  int rc;
  {
    Waker w(peer_, Waker::HEADER, pthread_self());
    // Waiting for task 2 puts 2 in the last word of both requests. The header that wakes the wait
    // is the CHILD_EXIT notice, which here leads to a new request instead of a result.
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
      // Leaving this scope joins the thread, so the descriptor is closed before peer_ is cleared.
      // Otherwise TearDown could close a number that is already in use for something else.
      Waker w(peer_, Waker::DIE, pthread_self());
      rc = vnRwait(nullptr, 0, nullptr);
    }
    peer_ = -1; // closed by the waker
    EXPECT_EQ(rc, -1) << select;
    EXPECT_EQ(vnerrno, VNE_MSG_IO) << select;
  }
}

TEST(TtStopHandling, ProgramHandlersAndIgnoredSignalsStayAndDefaultsGetTheStopHandler) {
  // Signal actions belong to the whole process, so the three are saved here and put back at the
  // end for the tests that follow.
  struct sigaction keep[3]{};
  int sigs[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  for (int k = 0; k < 3; k++) sigaction(sigs[k], nullptr, &keep[k]);
  signal(SIGTSTP, SIG_IGN);
  signal(SIGTTIN, SIG_DFL);
  for (int s : sigs) initSigHandler(s);
  struct sigaction now {};
  sigaction(SIGTSTP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTTIN, nullptr, &now);
  EXPECT_EQ(now.sa_handler, default_tstp_);
  // While the stop handler runs for SIGTTIN, that signal is held back but SIGTSTP is not.
  EXPECT_TRUE(sigismember(&now.sa_mask, SIGTTIN));
  EXPECT_FALSE(sigismember(&now.sa_mask, SIGTSTP));
  for (int k = 0; k < 3; k++) sigaction(sigs[k], &keep[k], nullptr);
}

// ---- task starts against the vnexe and vntt stand-ins ----

std::vector<std::string> fileLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t countWith(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  // Counts lines, not occurrences, as each comparison adds 0 or 1. The text may match inside a
  // longer number, which is why some callers end it with a space.
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Servers on hosta (127.0.0.2) and hostb (127.0.0.3), the vntt stand-in in the server
// directory with a control file, and the remote execution client started.
class TaskStart : public ::testing::Test {
protected:
  void SetUp() override {
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "the task starts are tested with standard input and output that are no "
                      "terminals";
    // Appending keeps what the file already holds. The temporary stream is closed at the end of
    // the statement, so the setting is on disk before the client is created below.
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    ttLog_ = work_.path() + "/vntt.log";
    control("");
    client_.emplace(exe_);
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  }
  void TearDown() override { ttAttach_(-1, 0); }
  void control(const std::string &lines) { work_.write("control", "log " + ttLog_ + "\n" + lines); }
  std::vector<std::string> ttLog() { return fileLines(ttLog_); }
  // Waits (a bounded while) until the stand-in's log has a line with text.
  bool ttLogged(const std::string &text) {
    for (int i = 0; i < 500; i++) {
      if (countWith(ttLog(), text)) return true;
      usleep(10000);
    }
    return false;
  }
  int start(const char *host, int options, char **env = nullptr) {
    return vnRtaskEnv(host, argv_, options, env);
  }

  // The order of these members matters: control_ needs the path of work_, and client_ is destroyed
  // before the settings are restored and before the servers and the directory go.
  VnexeStandIn exe_{{{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}}};
  TempDir work_;
  std::string ttLog_;
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", work_.path() + "/control"};
  // These variables are removed so that the environment of whoever runs the tests cannot change
  // the results. A test that needs one sets it in a scope of its own.
  ScopedEnv select_{"VNTT_RWAIT_SELECT", std::nullopt};
  ScopedEnv stderr_{"VN_INTERACTIVE_STDERR", std::nullopt};
  ScopedEnv image_{"VN_TASK_DOCKER_IMAGE", std::nullopt};
  ScopedEnv container_{"VN_TASK_DOCKER_CONTAINER", std::nullopt};
  std::optional<VnexeClient> client_;
  char *argv_[3] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
};

TEST_F(TaskStart, FirstTaskStartsTheProcessOnceInTheModeOfItsOptions) {
  EXPECT_EQ(start("hosta", EXE_OPT_PTY | EXE_OPT_PTY_SHELL), 1) << vnSysMsg();
  EXPECT_EQ(start("hostb", EXE_OPT_TASKMSG), 2) << vnSysMsg();
  // Waiting for the later task's line first makes the one snapshot below hold the lines of both
  // tasks.
  ASSERT_TRUE(ttLogged("rtask tid=2"));
  auto tt = ttLog();
  EXPECT_EQ(countWith(tt, "start mode=0 pid=" + std::to_string(getpid())), 1u)
      << "no terminal: no pseudo-terminal, and one process for all tasks";
  EXPECT_EQ(countWith(tt, "start "), 1u);
  EXPECT_EQ(countWith(tt, "rtask tid=1 addr=127.0.0.2"), 1u);
  EXPECT_EQ(countWith(tt, "rtask tid=2 addr=127.0.0.3"), 1u);
  ASSERT_TRUE(ttLogged("server connect tid=2"));
  auto log = exe_.requests();
  EXPECT_EQ(countWith(log, "hosta EXEC seq=1 rpid=1 options=8 cwd="), 1u)
      << "the pseudo-terminal bit goes without a terminal, the shell bit stays";
  EXPECT_EQ(countWith(log, "hostb EXEC seq=3 rpid=2 options=16 cwd="), 1u);
  EXPECT_EQ(countWith(log, "INITTTY"), 0u) << "no terminal settings without a terminal";
  EXPECT_EQ(countWith(log, "argv=echo,hi rppid=" + std::to_string(getpid())), 2u);
}

TEST_F(TaskStart, SyncFlagNegatesTheFirstTaskIdAndIsNeverSent) {
  EXPECT_EQ(start("hosta", REXF_SYNCTT), 1);
  EXPECT_EQ(start("hosta", REXF_SYNCTT), 2);
  ASSERT_TRUE(ttLogged("rtask tid=2 "));
  EXPECT_EQ(countWith(ttLog(), "rtask tid=-1 "), 1u);
  EXPECT_EQ(countWith(exe_.waitForRequest("rpid=2"), "options=0 "), 2u);
}

TEST_F(TaskStart, DirectoryStandardErrorAndContainerOptionsComeFromSettings) {
  setRexWd_("/srv/work");
  ScopedEnv err("VN_INTERACTIVE_STDERR", "Y");
  ScopedEnv box("VN_TASK_DOCKER_CONTAINER", "c1");
  char *env[] = {const_cast<char *>("A=1"), nullptr};
  EXPECT_EQ(start("hosta", 0, env), 1);
  auto log = exe_.waitForRequest("rpid=1");
  EXPECT_EQ(countWith(log, "hosta SETENV_ASYNC seq=1 env=A=1"), 1u);
  // The call passes 0 as options, so the whole 768 comes from the two settings above. The
  // environment travels in a request of its own.
  EXPECT_EQ(countWith(log, "rpid=1 options=768 cwd=/srv/work argv="), 1u);
}

TEST_F(TaskStart, EndReportedByTheServerWakesABlockingWait) {
  ASSERT_EQ(start("hosta", 0), 1);
  exe_.waitForRequest("EXEC");
  ASSERT_TRUE(ttLogged("server connect tid=1"));
  exe_.command("end hosta 1 768");
  int status = 0;
  struct rusage ru {};
  EXPECT_EQ(vnRwait(&status, 0, &ru), 1) << vnSysMsg();
  EXPECT_EQ(status, 768);
  EXPECT_EQ(ru.ru_maxrss, 1001);
  EXPECT_EQ(tidFindIgnoreConn_(1), nullptr) << "the wait drops the task";
  EXPECT_EQ(vnRwait(&status, REXW_NOBLOCK, nullptr), -1) << "nothing left to wait for";
  EXPECT_EQ(vnerrno, VNE_NO_CHILD);
  EXPECT_EQ(vnDoneRex(), 0);
  EXPECT_TRUE(ttLogged("exit"));
  EXPECT_EQ(countWith(ttLog(), "server status tid=1 ack=1 ss=768"), 1u);
}

TEST_F(TaskStart, ScriptedEndWakesAWaitInSelectMode) {
  // Must be written before the start. The status begins at -1 below so that a reported 0 can be
  // told from one that was never stored.
  control("end 1 0 100\n");
  ScopedEnv select("VNTT_RWAIT_SELECT", "y");
  ASSERT_EQ(start("hosta", 0), 1);
  int status = -1;
  EXPECT_EQ(vnRwait(&status, 0, nullptr), 1) << vnSysMsg();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(countWith(ttLog(), " select"), 1u);
}

TEST_F(TaskStart, FailedStartIsLearntFromTheWait) {
  exe_.command("failexec hosta 13");
  // The start still returns a task id, since the failure is not known yet. It arrives as an
  // ordinary end with exit code 127.
  ASSERT_EQ(start("hosta", 0), 1);
  int status = 0;
  EXPECT_EQ(vnRwaittid(1, &status, 0, nullptr), 1) << vnSysMsg();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST_F(TaskStart, TaskPortIsTheReplyCodeAndPortZeroGivesTheConnectionUp) {
  ASSERT_EQ(start("hosta", EXE_OPT_TASKPORT), 1) << vnSysMsg();
  tid *t = tid_find(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->taskPort, htons(20001));
  // A reply of 0 fails this start and also takes down the connection that task 1 used. The pointer
  // t must not be used after it.
  exe_.command("reply hosta EXEC 0");
  EXPECT_EQ(start("hosta", EXE_OPT_TASKPORT), -1);
  int socks[2];
  EXPECT_FALSE(_isconnected_("hosta", socks)) << "the connection is given up";
  EXPECT_EQ(tid_find(1), nullptr) << "and its tasks with it";
}

TEST_F(TaskStart, ProcessThatCannotBeRunFailsTheHandshake) {
  TempDir empty;
  // An empty server directory leaves nothing to run. No EXEC may reach a server, so the process
  // has to be up before a task is requested.
  ScopedParam dir(VN_SERVERDIR, empty.path());
  EXPECT_EQ(start("hosta", 0), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_FALSE(ttOk_);
  EXPECT_EQ(countWith(exe_.requests(), "EXEC"), 0u);
}

TEST_F(TaskStart, ProcessThatDiesWhileTheProgramWaitsEndsTheWait) {
  control("die wait\n");
  ASSERT_EQ(start("hosta", 0), 1);
  EXPECT_EQ(vnRwait(nullptr, 0, nullptr), -1);
  // The same error as for a peer that closes the socket pair in the link tests above.
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_TRUE(ttLogged("dying"));
}

} // namespace
