// Tests of the per-task requests: each request on a socket pair standing in for the client
// connection, its reply code and what it changes, and the task message channel both ways.
#include "vnexe.h"

#include "lib.rexec.h"
#include "testenv.h"
#include "vorn.signal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using vorntest::ScopedUser;

namespace {

using Clock = std::chrono::steady_clock;

// A reply header read with a deadline; opCode -100 when nothing came.
VNHeader replyOf(int fd, int ms = 2000) {
  VNHeader hdr{};
  hdr.opCode = -100;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return hdr;
  char buf[sizeof(VNHeader)];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  // A closed connection also wakes poll. The read then fails, and -101 keeps that apart from the
  // -100 of silence.
  if (readDecodeHdr_(fd, buf, b_read_fix, &xdrs, &hdr) < 0) hdr.opCode = -101;
  xdr_destroy(&xdrs);
  return hdr;
}

// A closed peer wakes poll as well, so it does not count as silence.
bool silent(int fd, int ms = 200) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// Stands in for both sides of one client connection: the client record holds sv[0], the test
// writes and reads on sv[1]. A request is written first and then served by doclient in the same
// thread, so it has to fit in the socket buffer, and its reply waits there until the test reads
// it. The global task and client tables are set up anew for each test.
class Requests : public ::testing::Test {
protected:
  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_DEBUG");
    childSlots = 16;
    children = static_cast<child **>(calloc(size_t(childSlots), sizeof(child *)));
    childCnt = 0;
    clientCnt = 0;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    cl = static_cast<client *>(calloc(1, sizeof(client)));
    cl->client_sock = sv[0];
    cl->ruid = int(getuid());
    // These strings and the environment come from the heap because exeChdir frees clntdir and
    // exeSetenv frees the old environment.
    cl->homedir = strdup("/");
    cl->clntdir = strdup("/");
    // Three slots: two entries and the null that ends the list, left by calloc.
    cl->env = static_cast<char **>(calloc(3, sizeof(char *)));
    cl->env[0] = strdup("HOME=/home/server");
    cl->env[1] = strdup("USER=someone");
    clients[clientCnt++] = cl;
  }
  void TearDown() override {
    while (childCnt > 0) {
      children[0]->backClnPtr = nullptr;
      delete_child(children[0]);
    }
    while (clientCnt > 0) delete_client(clients[0]);
    free(children);
    children = nullptr;
    if (sv[1] >= 0) close(sv[1]);
    for (pid_t pid : started) {
      // Each sleeper leads its own process group. The second kill names the process itself, in
      // case the group was never made.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Sends one request as the client library frames it and lets the server serve it.
  template <typename T>
  void request(int code, T *rec, bool_t (*codec)(XDR *, T *, VNHeader *), int reserved = 0) {
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = int16_t(code);
    // Fixed for all requests, so that code() can check that the reply carries the same number
    // back.
    hdr.refCode = 77;
    hdr.reserved = uint16_t(reserved);
    static char buf[65536];
    ASSERT_GE(writeEncodeMsg_(sv[1], buf, sizeof buf, &hdr, rec, b_write_fix, codec, 0), 0);
    doclient(cl);
  }
  // A request whose body is the given raw bytes.
  void rawRequest(int code, const std::string &body, uint32_t length = ~0u, int reserved = 0) {
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = int16_t(code);
    hdr.refCode = 77;
    hdr.reserved = uint16_t(reserved);
    // Without a length the true body size is announced. Another value lets a test announce a size
    // the body does not have, such as EXE_REQUEST_MAX + 1 with nothing behind it.
    hdr.length = length == ~0u ? uint32_t(body.size()) : length;
    char hbuf[sizeof(VNHeader)];
    xdr_packVNHeader(hbuf, &hdr);
    ASSERT_EQ(write(sv[1], hbuf, sizeof hbuf), ssize_t(sizeof hbuf));
    if (!body.empty()) {
      ASSERT_EQ(write(sv[1], body.data(), body.size()), ssize_t(body.size()));
    }
    doclient(cl);
  }
  int code() {
    VNHeader h = replyOf(sv[1]);
    // Silence has no header to check, so -100 is let through; any other result must carry 77.
    EXPECT_TRUE(h.opCode == -100 || h.refCode == 77) << "reply without the sequence number";
    return h.opCode;
  }

  // Starts a process that only waits for signals, under uid unless that is 0. It lasts until a
  // signal or TearDown ends it.
  pid_t sleeper(uid_t uid = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Parent and child both make the group. Whichever runs first, the group exists when the
      // parent goes on.
      setpgid(0, 0);
      if (uid && setuid(uid) < 0) _exit(3);
      for (;;) pause();
    }
    setpgid(pid, pid);
    started.push_back(pid);
    // The uid change must be visible before the test relies on it.
    const auto end = Clock::now() + std::chrono::seconds(5);
    uid_t owner = ~0u;
    unsigned long long start;
    // Polls every 10 ms for up to 5 seconds; without a uid change, the first readable identity is
    // enough.
    while (Clock::now() < end) {
      if (exeProcIdentity(pid, &owner, &start) == 0 && (uid == 0 || owner == uid)) break;
      usleep(10000);
    }
    return pid;
  }
  child *task(int rpid, int pid) {
    child *ch = static_cast<child *>(calloc(1, sizeof(child)));
    ch->rpid = rpid;
    ch->pid = pid;
    ch->refcnt = 1;
    ch->backClnPtr = cl;
    // calloc leaves 0 here, which is a real descriptor; -1 marks each one as not open.
    ch->info = ch->stdio = ch->std_out.fd = ch->std_err.fd = ch->remsock.fd = -1;
    ch->running = 1;
    EXPECT_EQ(addChild(ch), 0);
    return ch;
  }
  // Joins the entries in order, so a comparison also shows whether HOME was replaced in place or
  // appended.
  std::string envText() {
    std::string out;
    for (char **e = cl->env; e && *e; ++e) out += std::string(*e) + ";";
    return out;
  }

  int sv[2] = {-1, -1};
  client *cl = nullptr;
  std::vector<pid_t> started;
};

// An XDR number takes 4 bytes, so "ab" cannot hold even one, and "abcd" and "abcdefgh" hold one
// and two where the records have three fields. The two asynchronous codes differ: the environment
// is refused in silence, the terminal settings with an answer.
TEST_F(Requests, BodiesThatDoNotDecodeAreRefusedAsTheCodeAsks) {
  struct Case {
    int code;
    std::string body;
    int reply; // -100: nothing comes back
  } cases[] = {
      {EXE_SETENV, std::string("\x7f\xff\xff\xff", 4), EXEE_REQUEST},
      {EXE_SETENV_ASYNC, std::string("\x7f\xff\xff\xff", 4), -100},
      {EXE_INITTTY, "ab", EXEE_REQUEST},
      {EXE_INITTTY_ASYNC, "ab", EXEE_REQUEST},
      {EXE_RKILL, "abcd", EXEE_REQUEST},
      {EXE_CHDIR, "ab", EXEE_REQUEST},
      {EXE_GETPID, "ab", EXEE_REQUEST},
      {EXE_RUSAGE, "abcdefgh", EXEE_REQUEST},
      {EXE_CONNECT, "", EXEE_REQUEST},
      {EXE_ACCT, "", EXEE_REQUEST},
      {EXE_RMI, "", EXEE_REQUEST},
  };
  for (const Case &c : cases) {
    rawRequest(c.code, c.body);
    EXPECT_EQ(code(), c.reply) << "request " << c.code;
    // The next case uses the same connection, so it also shows that the refused body left the
    // stream in step.
    EXPECT_EQ(clientCnt, 1) << "request " << c.code << " must leave the client in service";
  }
}

TEST_F(Requests, AnOversizedBodyDropsTheConnection) {
  rawRequest(EXE_SETENV, "", uint32_t(EXE_REQUEST_MAX) + 1);
  // The header alone is enough for the refusal. The reply is sent before the client is dropped and
  // can still be read from the test's end.
  EXPECT_EQ(code(), EXEE_REQUEST);
  EXPECT_EQ(clientCnt, 0);
}

TEST_F(Requests, AShortBodyDropsTheConnection) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_SETENV;
  hdr.length = 100;
  char hbuf[sizeof(VNHeader)];
  xdr_packVNHeader(hbuf, &hdr);
  ASSERT_EQ(write(sv[1], hbuf, sizeof hbuf), ssize_t(sizeof hbuf));
  ASSERT_EQ(write(sv[1], "xx", 2), 2);
  // 100 bytes are announced and 2 sent. Closing the sending side ends the server's read, which
  // would otherwise wait for the other 98.
  shutdown(sv[1], SHUT_WR);
  doclient(cl);
  EXPECT_EQ(clientCnt, 0);
}

TEST_F(Requests, TheServersHomeSurvivesANewEnvironment) {
  char a[] = "PATH=/x", b[] = "HOME=/elsewhere", c[] = "home=/lower";
  char *withHome[] = {a, b, nullptr};
  char *without[] = {a, nullptr};
  char *lower[] = {c, a, nullptr};

  struct exeSetenv es {
    without
  };
  request(EXE_SETENV, &es, xdr_exeSetenv);
  EXPECT_EQ(code(), EXEE_OK);
  // The new environment has no HOME, so the old one is added at the end.
  EXPECT_EQ(envText(), "PATH=/x;HOME=/home/server;");

  es.env = withHome;
  request(EXE_SETENV_ASYNC, &es, xdr_exeSetenv);
  EXPECT_TRUE(silent(sv[1]));
  // Here the client sent its own HOME, so the value is replaced where that entry stood.
  EXPECT_EQ(envText(), "PATH=/x;HOME=/home/server;");

  // The server's entry is found without regard to case; the new one is set as HOME.
  freeblk(cl->env);
  // A heap copy, because the request frees the old environment; lower itself lives on the stack.
  cl->env = copyArray(lower);
  es.env = without;
  request(EXE_SETENV, &es, xdr_exeSetenv);
  EXPECT_EQ(code(), EXEE_OK);
  EXPECT_EQ(envText(), "PATH=/x;HOME=/lower;");
}

TEST_F(Requests, TerminalSettingsAreKept) {
  struct exeStty st {};
  st.termattr.c_lflag = ICANON | ECHO;
  st.termattr.c_cc[VEOF] = 4;
  st.ws.ws_row = 33;
  st.ws.ws_col = 101;
  request(EXE_INITTTY, &st, xdr_exeStty);
  EXPECT_EQ(code(), EXEE_OK);
  EXPECT_EQ(cl->tty.ws.ws_row, 33);
  EXPECT_EQ(cl->tty.ws.ws_col, 101);
  EXPECT_EQ(cl->tty.attr.c_cc[VEOF], 4);
  EXPECT_TRUE(cl->tty.attr.c_lflag & ECHO);

  st.ws.ws_row = 12;
  request(EXE_INITTTY_ASYNC, &st, xdr_exeStty);
  // The asynchronous form stores the new row count just the same but sends no OK.
  EXPECT_TRUE(silent(sv[1]));
  EXPECT_EQ(cl->tty.ws.ws_row, 12);
}

TEST_F(Requests, SignalsReachTasksByIdAndAllTasks) {
  struct exeRKill rk {
    5, 1, sig_encode(SIGUSR1)
  };
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_INVCHILD);

  // A rid of 0 with signal 0 asks only whether the client has a live task.
  rk = {0, 1, 0};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_INVCHILD) << "no task runs";

  // Only the two lowest bits name an id class; 4 & 3 is 0, so the request is refused before any
  // task is looked up.
  rk = {5, 4, 0};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_REQUEST);

  const pid_t p1 = sleeper(), p2 = sleeper();
  task(5, p1);
  child *done = task(6, p2);
  rk = {0, 1, 0};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_OK);

  // SIGTERM reaches a task's processes as SIGKILL.
  rk = {5, 1, sig_encode(SIGTERM)};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_OK);
  int st = 0;
  ASSERT_EQ(waitpid(p1, &st, 0), p1);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
  // The test reaped the process itself, so it also records the end in the task. children[0] is
  // task 5, added first; its status says killed, not stopped, so it no longer counts as live.
  children[0]->running = 0;
  children[0]->wait = st;

  // Signals all tasks again; only task 6 is still live.
  rk = {0, 1, sig_encode(SIGKILL)};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_OK);
  ASSERT_EQ(waitpid(p2, &st, 0), p2);
  EXPECT_TRUE(WIFSIGNALED(st));
  done->running = 0;
  done->wait = st;
  // Both tasks are still in the table, but neither is live, so the answer is the same as with no
  // tasks.
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_INVCHILD) << "ended tasks are not signalled";
}

TEST_F(Requests, AProcessOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ScopedUser owner, other;
  ASSERT_TRUE(owner.ok() && other.ok());
  const pid_t theirs = sleeper(other.uid());
  const pid_t mine = sleeper(owner.uid());
  // The owner check compares with this uid. The server itself runs as root here and could signal
  // either process.
  cl->ruid = int(owner.uid());

  struct exeRKill rk {
    theirs, 2, sig_encode(SIGKILL)
  };
  request(EXE_RKILL, &rk, xdr_exeRKill);
  // The owner does not match, so exeSignalOwnedPid fails with EPERM and the client hears
  // EXEE_KILLFAIL.
  EXPECT_EQ(code(), EXEE_KILLFAIL);
  EXPECT_EQ(kill(theirs, 0), 0) << "the other user's process must live";

  struct exeRusage ru {
    theirs, 2, 1
  };
  request(EXE_RUSAGE, &ru, xdr_exeGetRusage);
  // The same process under a usage request is reported as not there, and the keep option has no
  // effect because the check comes first.
  EXPECT_EQ(code(), EXEE_INVCHILD);
  EXPECT_FALSE(listSetMember(theirs, exeKeptPids));

  rk = {mine, 2, sig_encode(SIGKILL)};
  request(EXE_RKILL, &rk, xdr_exeRKill);
  EXPECT_EQ(code(), EXEE_OK);
  int st = 0;
  ASSERT_EQ(waitpid(mine, &st, 0), mine);
  EXPECT_TRUE(WIFSIGNALED(st));
  // Already reaped, so TearDown must not signal a number that may by now belong to another
  // process.
  std::erase(started, mine);
  // The other user's process ends before the users go: the system refuses to remove a user
  // who still runs one, and the user would be left behind.
  kill(theirs, SIGKILL);
  waitpid(theirs, nullptr, 0);
  std::erase(started, theirs);
}

TEST_F(Requests, AKeptPidIsKilledOnlyWhileItIsTheSameProcess) {
  const pid_t pid = sleeper();
  uid_t owner;
  unsigned long long start;
  ASSERT_EQ(exeProcIdentity(pid, &owner, &start), 0);
  EXPECT_EQ(owner, getuid());
  errno = 0;
  // A start time one tick off stands for a newer process that took over the pid; the owner is
  // right, so only the start check can refuse it.
  EXPECT_EQ(exeSignalOwnedPid(pid, getuid(), SIGKILL, start + 1), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(kill(pid, 0), 0);

  exeKeepPidOf(pid, getuid());
  EXPECT_TRUE(listSetMember(pid, exeKeptPids));
  EXPECT_EQ(exeKillKept(pid), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st));
  // The first call removed the entry with the recorded start time, so the second finds nothing to
  // kill.
  EXPECT_EQ(exeKillKept(pid), -1) << "a pid is killed once";
  // exeKillKept leaves the pid in this list, and as a global it would carry over into later tests.
  listSetFree(exeKeptPids);
  exeKeptPids = nullptr;
}

TEST_F(Requests, TheClientDirectoryFollowsTheAnswer) {
  char was[4096];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  vorntest::TempDir tmp;
  const std::string dir = tmp.path();
  const std::string file = dir + "/plain";
  ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  // clntdir is the value expected after the case. The cases run in order, so the three refusals
  // must leave the directory set by the first.
  struct Case {
    std::string path;
    int reply;
    std::string clntdir;
  } cases[] = {
      {dir, EXEE_OK, dir},
      {"/no/such/dir/at/all", EXEE_CWD, dir},
      {"relative/missing", EXEE_CWD, dir},
      {file, EXEE_CWD, dir},
      {"/", EXEE_OK, "/"},
  };
  for (const Case &c : cases) {
    struct exeChdir cd {};
    snprintf(cd.dir, sizeof cd.dir, "%s", c.path.c_str());
    request(EXE_CHDIR, &cd, xdr_exeChdir);
    EXPECT_EQ(code(), c.reply) << c.path;
    EXPECT_EQ(std::string(cl->clntdir), c.clntdir) << c.path;
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, was) << "the server's own directory must not move";
  }
}

TEST_F(Requests, ADirectoryTheUserCannotSearchIsAnsweredDirw) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a test user";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  vorntest::TempDir tmp;
  const std::string dir = tmp.path();
  // The user must be able to pass through the parent, so that only the inner directory, open to
  // root alone, stops them.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string closed = dir + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  cl->ruid = int(user.uid());
  // The handler's chdir and eaccess go by the effective uid, so root has to step down for the
  // request and back right after it.
  const uid_t was = setEUid(user.uid());
  struct exeChdir cd {};
  snprintf(cd.dir, sizeof cd.dir, "%s", closed.c_str());
  request(EXE_CHDIR, &cd, xdr_exeChdir);
  setEUid(was);
  EXPECT_EQ(code(), EXEE_DIRW);
  // EXEE_DIRW still stores the directory, unlike EXEE_CWD.
  EXPECT_EQ(std::string(cl->clntdir), closed);
}

TEST_F(Requests, GetpidAnswersTheTasksProcess) {
  exePid ep{9, 0};
  request(EXE_GETPID, &ep, xdr_exeGetpid);
  EXPECT_EQ(code(), EXEE_INVCHILD);

  const pid_t pid = sleeper();
  task(9, pid);
  request(EXE_GETPID, &ep, xdr_exeGetpid);
  char buf[256];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  // The header and the record are read in two steps with the same buffer and decoder, since
  // replyOf would leave the record unread.
  ASSERT_EQ(readDecodeHdr_(sv[1], buf, b_read_fix, &xdrs, &hdr), 0);
  EXPECT_EQ(hdr.opCode, 0);
  EXPECT_EQ(hdr.refCode, 77);
  exePid got{};
  ASSERT_EQ(readDecodeMsg_(sv[1], buf, &hdr, b_read_fix, &xdrs, &got, xdr_exeGetpid, nullptr), 0);
  xdr_destroy(&xdrs);
  EXPECT_EQ(got.rpid, 9);
  EXPECT_EQ(got.pid, pid);

  // wait is still 0 from calloc, which is not a stopped status, so clearing running is enough to
  // end the task.
  children[0]->running = 0;
  request(EXE_GETPID, &ep, xdr_exeGetpid);
  EXPECT_EQ(code(), EXEE_INVCHILD) << "an ended task has no process";
}

TEST_F(Requests, UsageRefusalsAndKeptPids) {
  struct exeRusage ru {
    // A whatid of 0 names neither a task nor a process.
    3, 0, 0
  };
  request(EXE_RUSAGE, &ru, xdr_exeGetRusage);
  EXPECT_EQ(code(), EXEE_REQUEST);
  ru = {3, 1, 0};
  request(EXE_RUSAGE, &ru, xdr_exeGetRusage);
  EXPECT_EQ(code(), EXEE_INVCHILD);

  // With no process information service the answer is a failure, but the pid is kept.
  const pid_t pid = sleeper();
  ru = {pid, 2, 1};
  request(EXE_RUSAGE, &ru, xdr_exeGetRusage);
  const int c = code();
  // Either answer is accepted, so the test does not depend on what runs on the machine; the checks
  // below hold in both cases.
  EXPECT_TRUE(c == EXEE_RUSAGEFAIL || c == 0) << c;
  EXPECT_TRUE(listSetMember(pid, exeKeptPids));
  EXPECT_EQ(exeKeepPid, 1);
  cleanUpKeptPids();
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st)) << "the client's end kills its kept processes";
  // The handler sets this global and does not clear it, so later tests would keep pids unasked.
  exeKeepPid = 0;
}

TEST_F(Requests, MessagesTravelBetweenTaskAndClient) {
  // The reserved field names task 4, which does not exist yet.
  rawRequest(EXE_NONEXE, "hello", ~0u, 4);
  EXPECT_EQ(code(), EXEE_INVCHILD);

  // The sleeper comes first so that it holds no end of the info socket.
  child *ch = task(4, sleeper());
  int info[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, info), 0);
  ch->info = info[0];
  // One reference more than task() gives, so that ch outlives the unlink at the end and can be
  // examined.
  ch->refcnt = 2;
  rawRequest(EXE_NONEXE, "hello", ~0u, 4);
  EXPECT_EQ(code(), EXEE_OK);
  // The task gets the header and body unchanged.
  char got[16 + 5];
  // 16 bytes of header and 5 of body; the OK for the client was sent on the other socket.
  ASSERT_EQ(b_read_fix(info[1], got, sizeof got), int(sizeof got));
  VNHeader want;
  initVNHeader_(&want);
  want.opCode = EXE_NONEXE;
  want.refCode = 77;
  want.reserved = 4;
  want.length = 5;
  char wantHdr[16];
  xdr_packVNHeader(wantHdr, &want);
  EXPECT_EQ(std::string(got, 16), std::string(wantHdr, 16));
  EXPECT_EQ(std::string(got + 16, 5), "hello");

  // The other way: the task's message reaches the client unchanged and unacknowledged.
  VNHeader up;
  initVNHeader_(&up);
  up.opCode = 123;
  up.refCode = 9;
  up.length = 3;
  char upBuf[19];
  xdr_packVNHeader(upBuf, &up);
  memcpy(upBuf + 16, "abc", 3);
  ASSERT_EQ(write(info[1], upBuf, sizeof upBuf), ssize_t(sizeof upBuf));
  // Called directly, in place of the server's loop noticing input on the info socket.
  dochild_info(ch);
  char atClient[19];
  ASSERT_EQ(b_read_fix(sv[1], atClient, sizeof atClient), int(sizeof atClient));
  EXPECT_EQ(std::string(atClient, 19), std::string(upBuf, 19));
  EXPECT_TRUE(silent(info[1]));

  // The task closes its socket: the client hears EXE_NONEXE for it and a reference goes.
  close(info[1]);
  dochild_info(ch);
  VNHeader eof = replyOf(sv[1]);
  EXPECT_EQ(eof.opCode, EXE_NONEXE);
  // refCode holds the task's rpid here, not the 77 of a request.
  EXPECT_EQ(eof.refCode, 4);
  EXPECT_EQ(eof.length, 0u);
  EXPECT_EQ(ch->info, -1);
  EXPECT_EQ(ch->refcnt, 1);
}

TEST_F(Requests, ATaskWithoutClientHearsNoclient) {
  child *ch = task(4, sleeper());
  int info[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, info), 0);
  ch->info = info[0];
  // The task has lost its client, so its message has nowhere to go.
  ch->backClnPtr = nullptr;
  VNHeader up;
  initVNHeader_(&up);
  up.opCode = 1;
  char upBuf[16];
  xdr_packVNHeader(upBuf, &up);
  ASSERT_EQ(write(info[1], upBuf, sizeof upBuf), ssize_t(sizeof upBuf));
  dochild_info(ch);
  // The server has closed its end by now, but the reply was written before that and is still
  // waiting here.
  EXPECT_EQ(replyOf(info[1]).opCode, EXEE_NOCLIENT);
  EXPECT_EQ(ch->info, -1);
  close(info[1]);
}

// "A" and "AB" share a prefix, so setting "AB" must pass over "A=1", while "C" matches nothing and
// is appended with a new closing null.
TEST(ClientEnvironment, ANameIsReplacedInPlaceOrAppended) {
  client cl{};
  cl.env = static_cast<char **>(calloc(4, sizeof(char *)));
  cl.env[0] = strdup("A=1");
  cl.env[1] = strdup("AB=2");
  ASSERT_EQ(setCliEnv(&cl, "AB", "3"), 0);
  EXPECT_STREQ(cl.env[0], "A=1");
  EXPECT_STREQ(cl.env[1], "AB=3");
  EXPECT_EQ(cl.env[2], nullptr);
  ASSERT_EQ(setCliEnv(&cl, "C", "4"), 0);
  EXPECT_STREQ(cl.env[2], "C=4");
  EXPECT_EQ(cl.env[3], nullptr);
  // An entry of the name without a value part makes the call fail.
  free(cl.env[0]);
  cl.env[0] = strdup("A");
  EXPECT_EQ(setCliEnv(&cl, "A", "5"), -1);
  freeblk(cl.env);
}

} // namespace
