// Administrative control and debug requests of the real server: who may ask, the control
// socket that hears only the root's own per-client servers, a restart onto the same ports,
// a shutdown, the task accounting switch and a debug request that moves the log.
#include "exe.testclient.h"
#include "minicluster.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

using vnexetest::Clock;
using vnexetest::has;
using vnexetest::Server;
using vnexetest::ServerExtras;
using vnexetest::ServerOptions;
using vorntest::ChildRun;
using vorntest::ScopedUser;

namespace {

// One request on a client connection as uid (root for 0); the run prints the reply's code.
ChildRun request(const Server &server, uid_t uid, gid_t gid, int op, void *data, vnXdrCodec codec) {
  // The path is taken out first because naming server inside the [=] lambda would copy the whole
  // Server into it.
  const std::string confDir = server.confDir();
  return vorntest::runInChild([=]() {
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    // Groups and gid go before uid: once setuid has given up root, the process may no longer
    // change them. Each failing step returns its own number, 90 to 94, so a nonzero status tells
    // how far the child came.
    if (uid != 0 && (setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0)) return 90;
    if (vnInitRex(1, 0) < 0) return 91;
    const int s = vnConnect("localhost");
    if (s < 0 || lsConnWait_("localhost") < 0) return 92;
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = int16_t(op);
    char buf[8192];
    if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, data, b_write_fix, codec, 0) < 0) return 93;
    char h[16];
    if (!vnexetest::readFull(s, h, 16, 20000)) return 94;
    // Bytes 2 and 3 of the header hold the code, high byte first: 1 and 4 give 260. The uint8_t
    // casts stop a byte of 0x80 or more from spreading its sign over the other one, and int16_t
    // brings back a negative code.
    printf("%d", int(int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])))));
    return 0;
  });
}

// request() captures the pointer to c, not the struct, so c must live until the child has run. It
// does, because request() comes back with the child's finished result.
ChildRun control(const Server &server, uid_t uid, gid_t gid, int opCode, int data = 0) {
  struct exeControl c {
    opCode, data
  };
  return request(server, uid, gid, EXE_CONTROL, &c, xdr_exeControl);
}

ChildRun debugRequest(const Server &server, uid_t uid, gid_t gid, debugReq req) {
  return request(server, uid, gid, EXE_DEBUGREQ, &req, xdr_debugReq);
}

// Whether a client can still be served: a connection as root is accepted.
bool serving(const Server &server) {
  // 99 is an operation the server does not know, so asking changes nothing. An administrator gets
  // EXEE_REQUEST for it, which proves that the connection, the decoding and the permission check
  // all worked.
  const ChildRun r = control(server, 0, 0, 99);
  return r.status == 0 && r.out == std::to_string(EXEE_REQUEST);
}

// Looks every 50 ms, about 200 times in the default ten seconds. The last look after the deadline
// counts a condition that came true during the final sleep.
bool waitFor(const std::function<bool()> &cond, int seconds = 10) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// Signal 0 only asks whether the pid exists, and it also succeeds for a zombie that nobody has
// reaped. The state in /proc tells such an ended process from a running one.
bool rootAlive(pid_t pid) {
  return kill(pid, 0) == 0 &&
         !has(vnexetest::slurp("/proc/" + std::to_string(pid) + "/status"), "State:\tZ");
}

TEST(VnexeControl, ANonAdministratorIsRefusedAndTheRootNeverHearsOfIt) {
  NEED_ROOT();
  ScopedUser user;
  // The root logs every request its control socket serves.
  Server server(ServerOptions{{{"VN_DEBUG_EXE", "LC_EXEC"}, {"VN_LOG_MASK", "LOG_DEBUG"}}});
  // Operation 2 is the shutdown, so a refusal that failed to hold would end the root and show in
  // the checks below.
  const ChildRun r = control(server, user.uid(), user.gid(), 2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(EXEE_DENIED));
  EXPECT_TRUE(
      server.logged("Ctrl opCode 2 permission denied, uid = <" + std::to_string(user.uid()) + ">"));
  // This has to come before serving(): the request made there is root's own, does reach the
  // control socket and logs this same text.
  EXPECT_FALSE(has(server.log(), "of a per-client server")) << "nothing reached the root";
  EXPECT_FALSE(has(server.log(), "shutdown received"));
  EXPECT_TRUE(serving(server)) << "the root still accepts";
  EXPECT_TRUE(server.logged("request 7 of a per-client server")) << "root's request reaches it";
  EXPECT_TRUE(rootAlive(server.rootPid()));
}

TEST(VnexeControl, ANamedAdministratorMayControlAndAnUnknownOperationIsARequestError) {
  NEED_ROOT();
  ScopedUser admin;
  ServerExtras extras;
  extras.fixture = "admins: [" + admin.name() + "]\n";
  Server server(ServerOptions{}, extras);
  // Operation 4 switches the task log off. It leaves the server running for the second request and
  // has a log line of its own to look for.
  ChildRun r = control(server, admin.uid(), admin.gid(), 4);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  EXPECT_TRUE(server.logged("Task Log OFF"));
  r = control(server, admin.uid(), admin.gid(), 42);
  EXPECT_EQ(r.out, std::to_string(EXEE_REQUEST));
  EXPECT_TRUE(server.logged("Unknown request code: 42 Ignored."));
}

TEST(VnexeControl, ADirectConnectionToTheControlPortIsDropped) {
  NEED_ROOT();
  Server server;
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The control socket listens five ports above the server's main port.
  sockaddr_in at = vorntest::loopbackAddr(uint16_t(server.port() + 5));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  // A well-formed shutdown, twice over so that the root has a token's worth to judge.
  struct exeControl c {
    2, 0
  };
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_CONTROL;
  char buf[256];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_encodeMsg(&x, &c, &hdr, xdr_exeControl, 0, nullptr));
  // The position after encoding is the length of the message, and it must be read before
  // xdr_destroy ends the stream.
  const std::string one(buf, xdr_getpos(&x));
  xdr_destroy(&x);
  const std::string twice = one + one;
  ASSERT_EQ(write(s, twice.data(), twice.size()), ssize_t(twice.size()));
  pollfd p{s, POLLIN, 0};
  // A close by the peer also makes the socket readable, so the poll ends either way and the read
  // below cannot hang.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char byte;
  // Both 0 and -1 count as closed: a peer that closes with our bytes still unread may send a reset
  // instead of a plain end of file.
  EXPECT_LE(read(s, &byte, 1), 0) << "closed unanswered";
  close(s);
  EXPECT_TRUE(server.logged("without this server's token; dropped"));
  EXPECT_FALSE(has(server.log(), "shutdown received"));
  EXPECT_TRUE(serving(server));
}

TEST(VnexeControl, ARestartBringsANewRootOnTheSamePorts) {
  NEED_ROOT();
  ServerExtras extras;
  extras.links.push_back(VORN_VNEXE_BIN);
  Server server(ServerOptions{}, extras);
  // Kept from before the restart, as the later checks tell the new root from the old one by its
  // pid.
  const pid_t old = server.rootPid();
  const ChildRun r = control(server, 0, 0, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  EXPECT_TRUE(server.logged("VNEXE restart received, restarting."));
  EXPECT_TRUE(waitFor([&] { return !rootAlive(old); })) << "the old root ends";
  pid_t fresh = -1;
  EXPECT_TRUE(waitFor([&] {
    for (pid_t pid : vnexetest::serverProcesses(server.confDir()))
      if (pid != old && rootAlive(pid)) fresh = pid;
    const std::string log = server.log();
    // The first start logged "Daemon started" too, so the search for it begins at the restart
    // message. Without that the wait could end before the new root is ready.
    const size_t at = log.find("restart received");
    return fresh > 0 && at != std::string::npos && has(log.substr(at), "Daemon started");
  })) << server.log();
  EXPECT_TRUE(serving(server)) << "the new root serves the same port";
  const ChildRun again = control(server, 0, 0, 4);
  EXPECT_EQ(again.out, std::to_string(EXEE_OK)) << "and its control socket too";
}

TEST(VnexeControl, AShutdownKeepsTheServedClientsAndRefusesNewOnes) {
  NEED_ROOT();
  Server server;
  const std::string confDir = server.confDir();
  // ready tells the test that the child is connected; go holds the child back until the root has
  // ended.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // A client already served when the shutdown comes.
  const pid_t kept = fork();
  // The child leaves by _exit on every path, so it never returns into the test framework or
  // flushes the parent's buffered output a second time.
  if (kept == 0) {
    close(ready[0]);
    // With its own copy of this end closed, the child's read on go sees end of file if the test
    // process dies, instead of blocking forever.
    close(go[1]);
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    if (vnInitRex(1, 0) < 0 || vnConnect("localhost") < 0 || lsConnWait_("localhost") < 0)
      _exit(91);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(go[0], &c, 1);
    struct exeControl unknown {
      99, 0
    };
    // The socket of the connection made before the shutdown is used again; a new one would be
    // refused by now.
    const int s = getConnectionNum_("localhost");
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = EXE_CONTROL;
    char buf[256], h[16];
    if (writeEncodeMsg_(s, buf, sizeof buf, &hdr, &unknown, b_write_fix, xdr_exeControl, 0) < 0 ||
        !vnexetest::readFull(s, h, 16, 20000))
      _exit(92);
    // Its server answers still, though the root it would ask has gone.
    _exit(int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3]))) == EXEE_EXE_PARENT ? 0 : 93);
  }
  // Closed here so that a child which fails before writing gives the read below an end of file,
  // not a hang.
  close(ready[1]);
  close(go[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const ChildRun r = control(server, 0, 0, 2);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  EXPECT_TRUE(server.logged("VNEXE shutdown received, keep current service and then exit"));
  // The connect below proves something only once the root is gone, since its listening socket may
  // stay open until then.
  EXPECT_TRUE(waitFor([&] { return !rootAlive(server.rootPid()); })) << "the root ends";
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = vorntest::loopbackAddr(uint16_t(server.port()));
  EXPECT_LT(connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << "nobody listens";
  close(s);
  (void)!write(go[1], "g", 1);
  // If waitpid fails, status stays -1. Its low seven bits are all set, which WIFEXITED does not
  // take for a normal exit, so the check fails as it must.
  int status = -1;
  waitpid(kept, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the served client is still answered: " << status;
}

TEST(VnexeControl, TheTaskLogSwitchedOnWithThresholdZeroLogsEveryTask) {
  NEED_ROOT();
  ScopedUser user;
  vorntest::TempDir acct;
  Server server(ServerOptions{{{"VN_EXE_ACCTDIR", acct.path()}}});
  const std::string file = acct.path() + "/vn.tacct." + vnexetest::machineName();
  ChildRun run = vnexetest::oneTask(server, user, 0, 1, {"true"});
  ASSERT_EQ(run.status, 0) << run.err;
  // A record that came late would otherwise be missed; the pause gives an unwanted one time to
  // show up.
  usleep(300000);
  EXPECT_EQ(vnexetest::slurp(file), "") << "off until switched on";
  // Operation 3 switches the log on, and its data is the CPU time threshold in milliseconds.
  ChildRun r = control(server, 0, 0, 3, 0);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  EXPECT_TRUE(server.logged("Task Log ON: Logging tasks with cpuTime > 0 msec"));
  run = vnexetest::oneTask(server, user, 0, 1, {"true"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(waitFor([&] { return has(vnexetest::slurp(file), "\"true\""); }))
      << "a task of no CPU time is logged: " << server.log();
  r = control(server, 0, 0, 4);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  // Taken after the second task's record has arrived, or that record could come later and pass for
  // one of the third task.
  const std::string before = vnexetest::slurp(file);
  run = vnexetest::oneTask(server, user, 0, 1, {"true"});
  usleep(300000);
  EXPECT_EQ(vnexetest::slurp(file), before) << "off again";
}

TEST(VnexeControl, TheServerTellsTheLoadDaemonItIsUp) {
  NEED_ROOT();
  Server server;
  const std::vector<std::string> seen = server.cluster().waitForRequest("code=52");
  // Both marks must stand in the same line, and the blank after 52 keeps a code such as 520 from
  // matching.
  bool announced = false;
  for (const std::string &l : seen)
    announced = announced || (has(l, "code=52 ") && has(l, "service=1"));
  EXPECT_TRUE(announced) << "the remote execution service, announced at start";
}

// ---- debug requests ----

debugReq logTo(const std::string &file) {
  debugReq req{};
  req.opCode = 7;
  req.level = -1;
  req.logClass = -1;
  req.options = 0;
  char blank[] = "";
  req.hostName = blank;
  // A path longer than the field is cut to fit and still ends in a null byte.
  snprintf(req.logFileName, sizeof req.logFileName, "%s", file.c_str());
  return req;
}

// A directory that cannot be opened gives an empty list. Names that start with a dot are left out,
// and the order is that of readdir, not sorted.
std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  if (d) closedir(d);
  return out;
}

TEST(VnexeDebug, ADebugRequestMovesTheRootsLogAndAResetBringsItBack) {
  NEED_ROOT();
  Server server;
  const std::string dir = server.logDir();
  ChildRun r = debugRequest(server, 0, 0, logTo(dir + "/moved"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  std::string moved;
  // The server adds a suffix to the name it was given, so the file is found by its prefix. The
  // lambda also leaves the full path in moved for the steps below.
  EXPECT_TRUE(waitFor([&] {
    for (const std::string &f : filesIn(dir))
      if (f.rfind("moved.", 0) == 0) moved = dir + "/" + f;
    return !moved.empty() && has(vnexetest::slurp(moved), "Open a new log file!");
  })) << "files: "
      << filesIn(dir).size();
  // What the root logs from now on lands there.
  r = control(server, 0, 0, 4);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  EXPECT_TRUE(waitFor([&] { return has(vnexetest::slurp(moved), "Task Log OFF"); }));

  debugReq reset = logTo("");
  // Option 1 turns the request into a reset, which takes the log back to the configured file.
  reset.options = 1;
  r = debugRequest(server, 0, 0, reset);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  const size_t before = vnexetest::slurp(moved).size();
  // The threshold 25 gives a message that no earlier step has logged, so finding it means this
  // very request was written.
  r = control(server, 0, 0, 3, 25);
  EXPECT_EQ(r.out, std::to_string(EXEE_OK));
  // The line must be seen in the configured log before the sizes are compared; an unchanged size
  // alone could just mean that nothing was written yet.
  EXPECT_TRUE(waitFor([&] { return server.logged("cpuTime > 25 msec"); }));
  EXPECT_EQ(vnexetest::slurp(moved).size(), before) << "the reset log is the configured one";
}

TEST(VnexeDebug, OnlyAdministratorsAskAndOnlyRootNamesALogOutsideTheLogDirectory) {
  NEED_ROOT();
  ScopedUser admin, other;
  ASSERT_TRUE(admin.ok() && other.ok()) << "the test users could not be made";
  ServerExtras extras;
  extras.fixture = "admins: [" + admin.name() + "]\n";
  Server server(ServerOptions{}, extras);
  vorntest::TempDir elsewhere;
  // Anyone may write here, so a denial in the table comes from the server's own rule and not from
  // file permissions.
  chmod(elsewhere.path().c_str(), 0777);
  // A null who stands for root. The third path starts with the log directory but leaves it through
  // "..", so a plain prefix comparison would let it pass; a bare name is accepted.
  const struct {
    const ScopedUser *who;
    std::string file;
    int code;
  } cases[] = {
      {&other, server.logDir() + "/mine", EXEE_DENIED},
      {&admin, elsewhere.path() + "/evil", EXEE_DENIED},
      {&admin, server.logDir() + "/../evil", EXEE_DENIED},
      {&admin, server.logDir() + "/fine", EXEE_OK},
      {&admin, "bare", EXEE_OK},
      {nullptr, elsewhere.path() + "/roots", EXEE_OK},
  };
  for (const auto &c : cases) {
    const ChildRun r =
        debugRequest(server, c.who ? c.who->uid() : 0, c.who ? c.who->gid() : 0, logTo(c.file));
    EXPECT_EQ(r.out, std::to_string(c.code)) << c.file << " " << r.err;
  }
  // Root's file must be the sole one: an "evil" from the administrator's refused request would
  // make it two. The ".." case would land elsewhere, so its reply code is what covers it.
  EXPECT_TRUE(filesIn(elsewhere.path()).size() == 1 &&
              filesIn(elsewhere.path())[0].rfind("roots.", 0) == 0)
      << "only root's request wrote outside the log directory";
}

} // namespace
