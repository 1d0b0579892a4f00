// Tests of the remote execution client against the vnexe stand-in: connecting and its
// refusal, sequence numbers, replies and what is filed meanwhile, directory, environment
// and signal requests, usage and process ids, task messages, and the pipe with a time-out.
#include "lib.rexec.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

bool anyContains(const std::vector<std::string> &lines, const std::string &text) {
  for (const auto &l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class RexecTest : public ::testing::Test {
protected:
  // exe_ is declared before client_, so the server exists when the client is set up from it and is
  // destroyed after it.
  RexecTest() : exe_({{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}}), client_(exe_) {}
  void SetUp() override {
    ASSERT_EQ(5, vnInitRex(5, 0));
    // requestSN is a global that outlives a test. Starting from 0 gives the first request sequence
    // number 1, which the log checks rely on.
    requestSN = 0;
  }

  // A connection to host with its acknowledgement read, and a task registered on it.
  int connectWithTask(const char *host, int taskid, bool taskMsgs) {
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns int. A second call for the same host gets the existing connection.
    int s = vnConnect(host);
    EXPECT_GE(s, 0) << vnSysMsg();
    EXPECT_EQ(0, lsConnWait_(host));
    EXPECT_EQ(0, tid_register(taskid, s, 0, host, taskMsgs));
    return s;
  }

  VnexeStandIn exe_;
  VnexeClient client_;
};

TEST_F(RexecTest, ConnectSendsUserAndLeavesTheAcknowledgementForFirstUse) {
  int s = vnConnect("hosta");
  ASSERT_GE(s, 0) << vnSysMsg();
  EXPECT_EQ(s, vnConnect("hosta")) << "one connection per host";
  // vnConnect does not wait for an answer, so the log is polled until the request turns up. After
  // vnRchdir has its reply the plain log is enough.
  auto log = exe_.waitForRequest("CONNECT");
  ASSERT_TRUE(anyContains(log, "hosta CONNECT")) << "connect never arrived";
  EXPECT_EQ(0, vnRchdir("hosta", "/tmp"));
  EXPECT_TRUE(anyContains(exe_.requests(), "hosta CHDIR"));
}

TEST_F(RexecTest, RejectedUserFailsTheFirstRequestAndDropsTheConnection) {
  exe_.command("reject hosta");
  // The connection is made although the user will be refused; the refusal is read with the
  // acknowledgement, when vnRchdir first uses the connection.
  ASSERT_GE(vnConnect("hosta"), 0);
  EXPECT_EQ(-1, vnRchdir("hosta", "/tmp"));
  EXPECT_EQ(VNE_BAD_USER, vnerrno);
  EXPECT_FALSE(vnIsConnected("hosta"));
  // The next operation opens a new connection that is accepted.
  EXPECT_EQ(0, vnRchdir("hosta", "/tmp"));
}

TEST_F(RexecTest, ConnectCarriesTheTokenAsHexDigits) {
  std::string token;
  // The token is 64 digits, 32 bytes of c3. The log line checked below shows eight of them.
  for (int i = 0; i < 32; i++) token += "c3";
  vorntest::ScopedEnv env("VN_TOKEN", token);
  ASSERT_GE(vnConnect("hosta"), 0);
  EXPECT_TRUE(anyContains(exe_.waitForRequest("CONNECT"), "kind=1 passwd=c3c3c3c3 umap="));
}

TEST_F(RexecTest, ExecutionRequestCarriesArgumentsAndDropsClientOnlyOptions) {
  int s = vnConnect("hosta");
  ASSERT_EQ(0, lsConnWait_("hosta"));
  exeBill bill{};
  bill.rpid = 3;
  // Only EXE_OPT_TASKMSG is left after encoding, which is the options=16 in the log.
  bill.options = EXE_OPT_TASKMSG | EXE_OPT_CLIENT_ONLY;
  strcpy(bill.cwd, "/tmp");
  char a0[] = "/bin/true", a1[] = "x";
  char *argv[] = {a0, a1, nullptr};
  bill.argv = argv;
  bill.rppid = int(getpid());
  ASSERT_EQ(0, sendCmdBill_(s, EXE_EXEC, &bill, nullptr, nullptr));
  // A task start is not answered: the request is awaited in the server's log.
  EXPECT_TRUE(anyContains(exe_.waitForRequest("EXEC"),
                          "EXEC seq=1 rpid=3 options=16 cwd=/tmp argv=/bin/true,x rppid=" +
                              std::to_string(getpid())));
}

TEST_F(RexecTest, TerminalSettingsComeFromTheTerminalOnceAndNotWithoutOne) {
  ASSERT_GE(vnConnect("hosta"), 0);
  ASSERT_EQ(0, lsConnWait_("hosta"));
  // A child process is used so that replacing descriptors 0 and 1 does not affect the test
  // process. With no terminal there, rstty_ is expected to return 0.
  auto noTerminal = vorntest::runInChild([] {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    return rstty_("hosta");
  });
  EXPECT_EQ(0, noTerminal.status);
  auto withTerminal = vorntest::runInChild([] {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) return 90;
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("LINES", "50", 1);
    setenv("COLUMNS", "132", 1);
    if (rstty_("hosta") != 0) return 91;
    // The changed LINES must have no effect: the settings were built by rstty_, so the
    // asynchronous request still says 50 rows. The exit codes 90 to 92 tell which step failed.
    setenv("LINES", "10", 1);
    return rstty_async_("hosta") == 0 ? 0 : 92;
  });
  EXPECT_EQ(0, withTerminal.status);
  auto log = exe_.waitForRequest("INITTTY_ASYNC");
  EXPECT_TRUE(anyContains(log, "hosta INITTTY seq=1 rows=50 cols=132"))
      << ::testing::PrintToString(log);
  EXPECT_TRUE(anyContains(log, "hosta INITTTY_ASYNC seq=2 rows=50 cols=132")) << "built once";
  EXPECT_EQ(0, vnRstty("hosta"));
}

TEST_F(RexecTest, UnknownHostFailsWithoutTraffic) {
  EXPECT_EQ(-1, vnConnect("nohost.invalid"));
  EXPECT_EQ(VNE_BAD_HOST, vnerrno);
  EXPECT_TRUE(exe_.requests().empty());
}

TEST_F(RexecTest, DirectoryFormsAndRefusals) {
  // sent tells whether the request may reach the server: a relative path and a single leading
  // backslash are refused locally, while the reply codes 19 and 15 come back as different results,
  // -2 and -1.
  struct Case {
    const char *dir;
    const char *script; // a reply the stand-in gives, or null
    int rc;
    int err;
    bool sent;
  } cases[] = {
      {"/tmp", nullptr, 0, 0, true},
      {"c:\\work", nullptr, 0, 0, true},
      {"\\\\server\\share", nullptr, 0, 0, true},
      {"tmp", nullptr, -1, VNE_BAD_ARGS, false},
      {"\\one", nullptr, -1, VNE_BAD_ARGS, false},
      {"/private", "reply hosta CHDIR 19", -2, VNE_DIR_ACCESS, true},
      {"/missing", "reply hosta CHDIR 15", -1, VNE_NO_DIR, true},
  };
  for (const Case &c : cases) {
    if (c.script) exe_.command(c.script);
    vnerrno = 0;
    EXPECT_EQ(c.rc, vnRchdir("hosta", c.dir)) << c.dir;
    if (c.rc != 0) {
      EXPECT_EQ(c.err, vnerrno) << c.dir;
    }
    EXPECT_TRUE(vnIsConnected("hosta")) << "connection kept after " << c.dir;
    // The log grows over the cases. The "dir=" prefix keeps the unsent "tmp" from matching the
    // earlier "dir=/tmp".
    EXPECT_EQ(c.sent, anyContains(exe_.requests(), std::string("dir=") + c.dir)) << c.dir;
  }
}

TEST_F(RexecTest, SequenceNumbersWrapToTenNeverZero) {
  ASSERT_GE(vnConnect("hosta"), 0);
  ASSERT_EQ(0, lsConnWait_("hosta"));
  // Four requests cross the upper end: 65533 and 65534 are used, then counting goes on from 10.
  requestSN = 65533;
  for (int i = 0; i < 4; i++) ASSERT_EQ(0, vnRchdir("hosta", "/tmp"));
  auto log = exe_.requests();
  std::vector<std::string> seqs;
  for (const auto &l : log)
    if (l.find("CHDIR") != std::string::npos) seqs.push_back(l.substr(l.find("seq=")));
  ASSERT_EQ(4u, seqs.size());
  EXPECT_EQ("seq=65533 dir=/tmp", seqs[0]);
  EXPECT_EQ("seq=65534 dir=/tmp", seqs[1]);
  EXPECT_EQ("seq=10 dir=/tmp", seqs[2]);
  EXPECT_EQ("seq=11 dir=/tmp", seqs[3]);
}

TEST_F(RexecTest, AsynchronousUsageReplyArrivingFirstIsFiledForItsRequest) {
  connectWithTask("hosta", 7, false);
  // lsReqTest_ finds nothing while the usage reply is held back; vnRchdir then meets a reply that
  // is not its own and has to file it for req instead of failing.
  exe_.command("defer hosta RUSAGE");
  jRusage ru{};
  LS_REQUEST_T *req = lsIRGetRusage_(7, &ru, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, req);
  EXPECT_FALSE(lsReqTest_(req));
  // The stand-in answers the usage request just before the directory reply.
  EXPECT_EQ(0, vnRchdir("hosta", "/tmp"));
  EXPECT_TRUE(lsReqTest_(req));
  EXPECT_EQ(0, lsReqWait_(req, 0));
  EXPECT_EQ(1007, ru.mem);
  EXPECT_EQ(6, ru.gmem);
  lsReqFree_(req);
  EXPECT_TRUE(anyContains(exe_.requests(), "RUSAGE seq="));
}

TEST_F(RexecTest, SequenceNumberAboveTwoHundredFiftyFiveMatchesItsRequest) {
  connectWithTask("hosta", 7, false);
  // 300 does not fit in one byte; cut to eight bits it would be 44, and the reply would not find
  // its request.
  requestSN = 300;
  exe_.command("defer hosta RUSAGE");
  jRusage ru{};
  LS_REQUEST_T *req = lsIRGetRusage_(7, &ru, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, req);
  EXPECT_EQ(300, req->seqno);
  EXPECT_EQ(0, vnRchdir("hosta", "/tmp"));
  EXPECT_TRUE(lsReqTest_(req));
  lsReqFree_(req);
}

TEST_F(RexecTest, ReplyThatMatchesNothingIsAProtocolError) {
  ASSERT_GE(vnConnect("hosta"), 0);
  ASSERT_EQ(0, lsConnWait_("hosta"));
  exe_.command("unmatched hosta");
  EXPECT_EQ(-1, vnRchdir("hosta", "/tmp"));
  EXPECT_EQ(VNE_EXE_PROTOCOL, vnerrno);
}

TEST_F(RexecTest, DroppedConnectionFailsTheRequestAndIsForgotten) {
  connectWithTask("hosta", 3, false);
  exe_.command("drop hosta");
  char a[] = "A=1";
  char *env[] = {a, nullptr};
  EXPECT_EQ(-1, vnRsetenv("hosta", env));
  EXPECT_EQ(VNE_MSG_IO, vnerrno);
  EXPECT_FALSE(vnIsConnected("hosta"));
  // tid_find refuses a task whose connection is lost, while tidFindIgnoreConn_ still finds the
  // entry, which stays registered.
  EXPECT_EQ(nullptr, tid_find(3));
  EXPECT_EQ(VNE_LOST, vnerrno);
  EXPECT_NE(nullptr, tidFindIgnoreConn_(3));
}

TEST_F(RexecTest, EnvironmentRequestsAndDisplayRewrite) {
  EXPECT_EQ(0, vnRsetenv("hosta", nullptr));
  EXPECT_FALSE(vnIsConnected("hosta")) << "no list, no connection";
  char a[] = "A=1", d[] = "DISPLAY=:0.0", o[] = "DISPLAY=far:1";
  char *env[] = {a, d, nullptr};
  ASSERT_EQ(0, vnRsetenv("hosta", env));
  // A display without a host gets an address in front of the colon; far:1 names its host and
  // travels as it is.
  EXPECT_TRUE(anyContains(exe_.requests(), "SETENV seq=1 env=A=1,DISPLAY=127.0.0.2:0.0"));
  char *other[] = {o, nullptr};
  ASSERT_EQ(0, vnRsetenvAsync("hosta", other));
  EXPECT_TRUE(anyContains(exe_.waitForRequest("SETENV_ASYNC"), "env=DISPLAY=far:1"));
  // No reply came for the asynchronous form, so the next reply read is the directory's.
  EXPECT_EQ(0, vnRchdir("hosta", "/tmp"));
}

TEST_F(RexecTest, UsageAndProcessIdsOfATask) {
  connectWithTask("hosta", 7, false);
  jRusage ru{};
  ASSERT_EQ(0, lsRGetRusage(7, &ru, 0));
  EXPECT_EQ(1007, ru.mem);
  jRusage *fresh = vnGetResourceUsage(7);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(1007, fresh->mem);
  freeJUsage(fresh);
  free(fresh);
  ASSERT_EQ(0, lsGetRProcRusage("hosta", 55, &ru, 1));
  EXPECT_EQ(1055, ru.mem);
  EXPECT_EQ(4007, lsRGetpid_(7, 0));
  int pid = 0;
  ASSERT_EQ(0, vnRgetpid(7, &pid));
  EXPECT_EQ(4007, pid);
  EXPECT_EQ(901, lsRGetpgrp_(vnConnect("hosta"), 7, 900));
  auto log = exe_.requests();
  // whatid is 1 for a task id and 2 for a process id. The numbers follow the calls above: the
  // second usage request is 2 and vnRgetpid, the fifth request, is 5.
  EXPECT_TRUE(anyContains(log, "RUSAGE seq=2 rid=7 whatid=1 options=0"));
  EXPECT_TRUE(anyContains(log, "rid=55 whatid=2 options=1"));
  EXPECT_TRUE(anyContains(log, "GETPID seq=5 rpid=7 pid=-1"));
  EXPECT_EQ(-1, vnRgetpid(99, &pid));
  EXPECT_EQ(VNE_TASK_FILE, vnerrno);
  // No connection to hostb was made, and this call does not open one.
  EXPECT_EQ(-1, lsGetRProcRusage("hostb", 1, &ru, 0));
  EXPECT_EQ(VNE_LOST, vnerrno);
}

TEST_F(RexecTest, KillToAllTasksReachesEveryConnectedHost) {
  EXPECT_EQ(0, vnRkill(0, SIGTERM)) << "no connection at all";
  ASSERT_GE(vnConnect("hosta"), 0);
  ASSERT_GE(vnConnect("hostb"), 0);
  ASSERT_EQ(0, vnRkill(0, SIGTERM));
  auto log = exe_.requests();
  // The signal travels as its sig_encode number, so the expected text is built with the same
  // function instead of a local signal number.
  std::string want = "rid=0 whatid=1 signal=" + std::to_string(sig_encode(SIGTERM));
  EXPECT_TRUE(anyContains(log, want));
  int hits = 0;
  for (const auto &l : log) hits += l.find("RKILL") != std::string::npos;
  EXPECT_EQ(2, hits);
  EXPECT_TRUE(anyContains(log, "hosta RKILL")) << "hosta";
  EXPECT_TRUE(anyContains(log, "hostb RKILL")) << "hostb";
}

TEST_F(RexecTest, KillRefusalsAndBadSignals) {
  connectWithTask("hosta", 4, false);
  for (int sig : {65, -1}) {
    EXPECT_EQ(-1, vnRkill(4, sig));
    EXPECT_EQ(VNE_BAD_ARGS, vnerrno);
  }
  EXPECT_EQ(-1, vnRkill(-2, SIGTERM));
  EXPECT_EQ(VNE_BAD_ARGS, vnerrno);
  EXPECT_FALSE(anyContains(exe_.requests(), "RKILL"));
  // With bit 4 a refusal keeps the connection; without it the connection is given up.
  exe_.command("reply hosta RKILL 16");
  EXPECT_EQ(-1, lsRSig_("hosta", 0, SIGTERM, 1 | 4));
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
  EXPECT_TRUE(vnIsConnected("hosta"));
  exe_.command("reply hosta RKILL 16");
  EXPECT_EQ(-1, vnRkill(0, SIGTERM));
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
  EXPECT_FALSE(vnIsConnected("hosta"));
  EXPECT_EQ(-1, lsRSig_("hosta", 1, SIGTERM, 8));
  EXPECT_EQ(VNE_BAD_ARGS, vnerrno);
}

TEST_F(RexecTest, TaskMessagesEndWithEndOfFile) {
  connectWithTask("hosta", 5, true);
  exe_.command("msg hosta 5 hello");
  char buf[64];
  ASSERT_EQ(5, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ("hello", std::string(buf, 5));
  exe_.command("msg hosta 5 far too long for it");
  // Four bytes of room cannot take the message. It is consumed all the same, which the 0 for end
  // of file in the next receive shows.
  EXPECT_EQ(-1, lsMsgRcv_(5, buf, 4, 0));
  EXPECT_EQ(VNE_MSG_IO, vnerrno);
  exe_.command("eof hosta 5");
  EXPECT_EQ(0, lsMsgRcv_(5, buf, sizeof buf, 0)) << "the long message is gone";
  // End of file is reported once as 0; after it the task counts as gone.
  EXPECT_EQ(-1, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ(VNE_NO_SUCH_CHILD, vnerrno);
}

TEST_F(RexecTest, TaskMessageArrivingBeforeAReplyIsFiled) {
  connectWithTask("hosta", 5, true);
  exe_.command("msg hosta 5 early");
  // Give the message time to be on the wire before the request goes out.
  exe_.command("log");
  ASSERT_EQ(0, vnRchdir("hosta", "/tmp"));
  int len = 0;
  // vnRchdir had to read past the message to reach its reply, so lsMsgRdy_ finds it queued with
  // length 5. Task 6 was not registered and gives -1.
  ASSERT_EQ(1, lsMsgRdy_(5, &len));
  EXPECT_EQ(5, len);
  EXPECT_EQ(-1, lsMsgRdy_(6, &len));
}

TEST_F(RexecTest, SentTaskMessageIsAcknowledgedAndEchoed) {
  connectWithTask("hosta", 5, true);
  exe_.command("echo hosta");
  ASSERT_EQ(4, lsMsgSnd_(5, "ping", 4, 0));
  EXPECT_TRUE(anyContains(exe_.requests(), "NONEXE seq=1 tid=5 data=ping"));
  char buf[16];
  ASSERT_EQ(4, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ("ping", std::string(buf, 4));
}

TEST_F(RexecTest, BrokenConnectionGivesEveryTaskOfTheHostAnIoError) {
  connectWithTask("hosta", 5, true);
  // vnConnect returns the connection hosta already has, so both tasks depend on one socket and one
  // break must give each an error.
  ASSERT_EQ(0, tid_register(6, vnConnect("hosta"), 0, "hosta", true));
  exe_.command("close hosta");
  int tids[] = {5, 6};
  int ready = -1;
  timeval deadline = {10, 0};
  ASSERT_EQ(0, lsMsgWait_(2, tids, &ready, 0, nullptr, nullptr, nullptr, &deadline, 0));
  EXPECT_EQ(2, ready);
  EXPECT_FALSE(vnIsConnected("hosta"));
  char buf[8];
  for (int t : tids) {
    EXPECT_EQ(-1, lsMsgRcv_(t, buf, sizeof buf, 0));
    EXPECT_EQ(VNE_LOST, vnerrno);
  }
  // Nothing queued and the connection lost: the reference of the messages is dropped.
  EXPECT_EQ(-1, lsMsgRcv_(5, buf, sizeof buf, 0));
  EXPECT_EQ(VNE_LOST, vnerrno);
  EXPECT_NE(nullptr, tidFindIgnoreConn_(5));
  EXPECT_EQ(0, tid_remove(5));
  EXPECT_EQ(nullptr, tidFindIgnoreConn_(5));
}

TEST_F(RexecTest, WaitReadsOneHeaderPerSocketAndReportsDescriptors) {
  connectWithTask("hosta", 5, true);
  ASSERT_EQ(0, tid_register(6, vnConnect("hosta"), 0, "hosta", true));
  // Both messages wait on the same socket. One call reads one header from it, so a single task
  // becomes ready even if both messages have arrived.
  exe_.command("msg hosta 5 one");
  exe_.command("msg hosta 6 two");
  int tids[] = {5, 6};
  int ready = 0;
  timeval deadline = {10, 0};
  ASSERT_EQ(0, lsMsgWait_(2, tids, &ready, 0, nullptr, nullptr, nullptr, &deadline, 0));
  EXPECT_EQ(1, ready) << "one header per ready socket";
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  ASSERT_EQ(1, write(pipeFds[1], "x", 1));
  // 1 << 30 is not an open descriptor and makes the call with two fail; the call with count 1
  // looks at the pipe alone. Its byte is not read, so the pipe stays readable.
  int fds[] = {pipeFds[0], 1 << 30};
  int out[2] = {0, 0};
  int fdReady = 0;
  EXPECT_EQ(-1, lsMsgWait_(0, nullptr, nullptr, 2, fds, &fdReady, out, &deadline, 0));
  EXPECT_EQ(VNE_BAD_ARGS, vnerrno);
  EXPECT_EQ(0, lsMsgWait_(0, nullptr, nullptr, 1, fds, &fdReady, out, &deadline, 0));
  EXPECT_EQ(1, fdReady);
  EXPECT_EQ(pipeFds[0], out[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
  // With nothing to wait for and no deadline, the call must return instead of blocking.
  EXPECT_EQ(0, lsMsgWait_(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
}

TEST_F(RexecTest, WaitForDescriptorsOnlyDoesNotSpinOnATaskSocketWithData) {
  connectWithTask("hosta", 5, true);
  exe_.command("msg hosta 5 unread");
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  int tids[] = {5};
  int fds[] = {pipeFds[0]};
  int out[1] = {0};
  int fdReady = -1;
  timeval deadline = {0, 200000};
  // No ready count is asked for the tasks, so hosta's unread message must not end the wait: it
  // runs to the 200 ms deadline and out[0] is -1.
  EXPECT_EQ(0, lsMsgWait_(1, tids, nullptr, 1, fds, &fdReady, out, &deadline, 0));
  EXPECT_EQ(0, fdReady);
  EXPECT_EQ(-1, out[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
  char buf[16];
  EXPECT_EQ(6, lsMsgRcv_(5, buf, sizeof buf, 0)) << "the message is still there";
}

TEST(RexecStartup, PortReadingAsZeroIsNotARegisteredService) {
  vorntest::TempDir dir;
  dir.write("vn.conf", "VN_EXE_PORT=0\n");
  vorntest::ScopedEnv envdir("VN_ENVDIR", dir.path());
  vorntest::ScopedEnv confdir("VN_CONFDIR", std::nullopt);
  // Resetting on both sides keeps settings of other tests out of this one and VN_EXE_PORT=0 out of
  // later ones.
  initenvReset_();
  EXPECT_EQ(-1, vnInitRex(1, 0));
  EXPECT_EQ(VNE_EXE_NO_SERVICE, vnerrno);
  initenvReset_();
}

TEST(RexecPopen, PathIsRunAsOneProgramWithoutAShell) {
  vorntest::TempDir dir;
  std::string script = dir.write("say hi;touch pwned", "#!/bin/sh\necho hi\n");
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  // A shell given this path would run touch pwned in the current directory, so the test moves into
  // dir, where the stat below looks for the file.
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  FILE *fp = vnPopen(script.c_str(), "r", 10);
  ASSERT_NE(nullptr, fp);
  char line[16] = {};
  ASSERT_NE(nullptr, fgets(line, sizeof line, fp));
  EXPECT_STREQ("hi\n", line);
  EXPECT_EQ(0, vnPclose(fp));
  struct stat st;
  EXPECT_NE(0, stat((dir.path() + "/pwned").c_str(), &st)) << "the shell read the path";
  EXPECT_EQ(nullptr, vnPopen("/bin/echo hi", "r", 10)) << "arguments fail the status check";
  EXPECT_EQ(-1, vnPclose(nullptr));
  ASSERT_EQ(0, chdir("/"));
}

TEST(RexecPopen, CommandThatStaysSilentTimesOut) {
  vorntest::TempDir dir;
  // exec makes the sleep take over the shell's process, so no child of the script is left behind
  // when the command is stopped. 30 seconds is well past the limit of 1.
  std::string script = dir.write("quiet", "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  EXPECT_EQ(nullptr, vnPopen(script.c_str(), "r", 1));
  EXPECT_EQ(VNE_TIMEOUT, vnerrno);
}

} // namespace
