// Tests of the server-side client checks: the port rules of each authentication kind,
// clients bound to privileged ports, the credential verifier's answers and its time
// limit, the cluster's hosts and the local host.
#include "userok.h"

#include "daemon.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

using vorntest::CaptureFd;
using vorntest::ChildRun;
using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Uses the real uid, and copies the name out because getpwuid hands back a buffer that later calls
// overwrite. A uid without a password entry gives an empty name.
std::string selfName() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// The address must be dotted IPv4 text. The port goes in network byte order, as accept would
// deliver it, so a test can claim a privileged port without having to bind one.
sockaddr_in peerAt(const char *addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &sa.sin_addr);
  sa.sin_port = htons(uint16_t(port));
  return sa;
}

// Zeroing the block first leaves every field not set here at 0. The token is copied by length
// without a terminator and must fit in k.vnauth.data; the default empty token gives len 0.
vnAuth blockOf(const std::string &user, int kind, const std::string &token = "") {
  vnAuth a;
  memset(&a, 0, sizeof a);
  a.uid = int(getuid());
  a.gid = int(getgid());
  snprintf(a.vnUserName, sizeof a.vnUserName, "%s", user.c_str());
  a.kind = kind;
  a.k.vnauth.len = int(token.size());
  memcpy(a.k.vnauth.data, token.data(), token.size());
  a.options = VN_AUTH_OPTIONS;
  return a;
}

// A connected loopback pair: the server's end of it is what userok reads its addresses from.
struct Connection {
  // A descriptor of -1 is one not opened yet. The destructor skips those, so an open that fails
  // halfway still closes exactly what it had made.
  int listener = -1, client = -1, server = -1;
  sockaddr_in peer{};
  // clientPort 0 lets the system choose; false when the port cannot be bound.
  bool open(int clientPort) {
    // Port 0 lets the system choose the listener's port, which boundPort reads back below for the
    // client to connect to.
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = vorntest::loopbackAddr(0);
    if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0 ||
        listen(listener, 4) < 0)
      return false;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // Lets a fixed client port be bound again while an earlier connection from it still lingers in
    // TIME_WAIT.
    int on = 1;
    setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = vorntest::loopbackAddr(uint16_t(clientPort));
    if (clientPort && bind(client, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0)
      return false;
    sockaddr_in to = vorntest::loopbackAddr(vorntest::boundPort(listener));
    // The listen backlog completes the handshake, so connect returns before accept is called and
    // one thread can play both ends.
    if (connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) return false;
    socklen_t len = sizeof peer;
    // Fills peer with the client's address as the server sees it, which is where a test with a
    // real privileged port takes its from address.
    server = accept(listener, reinterpret_cast<sockaddr *>(&peer), &len);
    return server >= 0;
  }
  ~Connection() {
    for (int fd : {listener, client, server})
      if (fd >= 0) close(fd);
  }
};

class UserokTest : public ::testing::Test {
protected:
  // Clearing errno matters because a leftover ETIMEDOUT changes what userok does for ident, as
  // IdentAfterATimeOutPausesAndFailsAgain shows.
  void SetUp() override {
    vnOpenLog("useroktest", nullptr, 1, "LOG_DEBUG");
    errno = 0;
  }
  // userok over a real connection, with the peer address given; what it logged.
  int check(const sockaddr_in &from, vnAuth auth, int singleUser, std::string *log = nullptr) {
    // userok takes plain pointers, so it gets copies: the caller's address stays as it was and the
    // block is already a copy by value.
    sockaddr_in f = from, local{};
    CaptureFd err;
    // Cleared after the capture is set up, so nothing done before the call can leave a value that
    // sends userok into its ident retry.
    errno = 0;
    int rc = userok(conn.server, &f, "hosta", &local, &auth, singleUser);
    std::string text = err.take();
    if (log) *log = text;
    return rc;
  }

  Connection conn;
  // Both parameters start unset, whatever the environment of the run, so a test that needs one
  // declares its own ScopedParam on top.
  ScopedParam method{VN_AUTH, std::nullopt};
  ScopedParam equiv{VN_USE_HOSTEQUIV, std::nullopt};
};

TEST_F(UserokTest, PortRulesOfEachAuthenticationKind) {
  // The connection only supplies a socket with a local address; the peer that the port rules judge
  // is made up by peerAt, so no root is needed.
  ASSERT_TRUE(conn.open(0));
  const std::string self = selfName();
  // The rows sit on both sides of the range: 512 and 1023 pass, 511 and 1024 do not. In single
  // user mode without a kind the server's own user passes from either outside port, but with ident
  // it must still be identified. An unset kind and an empty one differ: the empty one is refused
  // as unknown.
  const struct {
    std::optional<std::string> kind;
    int port;
    int singleUser;
    std::string user;
    int accepted;
    std::string logged;
  } cases[] = {
      {std::nullopt, 1023, 0, "alice", 1, ""},
      {std::nullopt, 512, 0, "alice", 1, ""},
      {std::nullopt, 511, 0, "alice", 0, "userok: Request from invalid port (511), denied"},
      {std::nullopt, 1024, 0, "alice", 0, "userok: Request from invalid port (1024), denied"},
      {std::nullopt, 1024, 1, self, 1, ""},
      {std::nullopt, 511, 1, self, 1, ""},
      {std::nullopt, 1023, 1, "someoneelse", 0, "userok: someoneelse rejected in single user mode"},
      {"ident", 1023, 0, "alice", 1, ""},
      {"ident", 1024, 0, "alice", 0, "userok: auth_user 127.0.0.1:1024 returned NULL"},
      {"ident", 40000, 1, self, 0, "userok: auth_user 127.0.0.1:40000 returned NULL"},
      {"kerberos", 1023, 0, "alice", 0,
       "userok: Unkown authentication type <0> from alice/127.0.0.1:1023; denied"},
      {"", 1023, 1, self, 0, "userok: Unkown authentication type <0> from"},
  };
  for (const auto &c : cases) {
    // Scoped to the pass, so each row sets its own kind and leaves nothing for the next.
    ScopedParam kind{VN_AUTH, c.kind};
    std::string log;
    sockaddr_in from = peerAt("127.0.0.1", c.port);
    EXPECT_EQ(check(from, blockOf(c.user, CLIENT_SETUID), c.singleUser, &log), c.accepted)
        << c.kind.value_or("unset") << " port " << c.port << "\n"
        << log;
    // An empty text is a demand, not a gap: an accepted client must leave no log line at all.
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(has(log, c.logged)) << c.logged << "\n" << log;
    }
  }
}

TEST_F(UserokTest, PeerThatIsNotIPv4IsDenied) {
  ASSERT_TRUE(conn.open(0));
  sockaddr_in from = peerAt("127.0.0.1", 1023);
  // Port 1023 would be accepted for this user, so the address family alone causes the refusal.
  from.sin_family = AF_INET6;
  std::string log;
  EXPECT_EQ(check(from, blockOf("alice", CLIENT_SETUID), 0, &log), 0);
  EXPECT_TRUE(has(log, "userok: sin_family != AF_INET")) << log;
}

TEST_F(UserokTest, IdentWithoutASocketAddressIsDenied) {
  ScopedParam kind{VN_AUTH, "ident"};
  sockaddr_in from = peerAt("127.0.0.1", 2000), local{};
  vnAuth auth = blockOf("alice", CLIENT_IDENT);
  CaptureFd err;
  // The descriptor -1 makes getsockname fail with EBADF, whose text ends the expected line. No
  // connection is opened for this test.
  EXPECT_EQ(userok(-1, &from, "hosta", &local, &auth, 0), 0);
  EXPECT_TRUE(has(err.take(), "userok: getsockname() failed, Bad file descriptor."));
}

TEST_F(UserokTest, IdentAfterATimeOutPausesAndFailsAgain) {
  ASSERT_TRUE(conn.open(0));
  ScopedParam kind{VN_AUTH, "ident"};
  sockaddr_in from = peerAt("127.0.0.1", 2000), local{};
  vnAuth auth = blockOf("alice", CLIENT_IDENT);
  CaptureFd err;
  // Set last before the call, so that the capture cannot disturb it. The test calls userok
  // directly because check would clear errno.
  errno = ETIMEDOUT;
  EXPECT_EQ(userok(conn.server, &from, "hosta", &local, &auth, 0), 0);
  std::string log = err.take();
  EXPECT_TRUE(has(log, "userok: auth_user 127.0.0.1:2000 returned NULL, retrying")) << log;
  EXPECT_TRUE(has(log, "userok: auth_user 127.0.0.1:2000 retry failed: ")) << log;
}

TEST_F(UserokTest, HostEquivalenceIsAskedOnlyWhenRequired) {
  ASSERT_TRUE(conn.open(0));
  // Without host equivalence, a client on a privileged port is accepted at once; with it,
  // a peer host that no equivalence file lists is refused.
  EXPECT_EQ(check(peerAt("127.0.0.1", 1023), blockOf("alice", CLIENT_SETUID), 0), 1);
  // Declared only after the first check, which has to run without host equivalence; it holds from
  // here to the end of the test.
  ScopedParam required{VN_USE_HOSTEQUIV, "y"};
  sockaddr_in from = peerAt("127.0.0.1", 1023), local{};
  vnAuth auth = blockOf("nosuchuser-equiv", CLIENT_SETUID);
  CaptureFd err;
  // The null host name shows up as the empty first argument in the expected ruserok line.
  EXPECT_EQ(userok(conn.server, &from, nullptr, &local, &auth, 0), 0);
  EXPECT_TRUE(has(err.take(), "userok: ruserok(, nosuchuser-equiv) failed."));
}

TEST_F(UserokTest, ClientsBoundToPortsAroundThePrivilegedRange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to bind ports below 1024";
  const struct {
    int port;
    int accepted;
  } cases[] = {{511, 0}, {1023, 1}, {1024, 0}};
  for (const auto &c : cases) {
    // A fresh connection for each port; its destructor closes the sockets at the end of the pass.
    Connection real;
    if (!real.open(c.port)) {
      // A port already in use fails the test but not the loop, so the remaining ports are still
      // tried.
      ADD_FAILURE() << "port " << c.port << " could not be bound: " << strerror(errno);
      continue;
    }
    // Makes sure the bound port is the one the server sees; otherwise the result below would say
    // nothing about it.
    ASSERT_EQ(ntohs(real.peer.sin_port), c.port);
    sockaddr_in local{};
    vnAuth auth = blockOf("alice", CLIENT_SETUID);
    CaptureFd err;
    EXPECT_EQ(userok(real.server, &real.peer, "hosta", &local, &auth, 0), c.accepted) << c.port;
    std::string log = err.take();
    if (!c.accepted) {
      EXPECT_TRUE(has(log, "invalid port (" + std::to_string(c.port) + ")")) << log;
    }
  }
}

// The verifier is the stand-in vnauth in a scratch server directory, run as this user.
class VerifierTest : public UserokTest {
protected:
  // The string is static because the returned pointer has to outlive the call. It is a static
  // member so that it can be passed as a plain function pointer.
  static const char *adminSource() {
    static std::string name;
    name = selfName();
    return name.c_str();
  }
  // The stub is installed and the administrator source set before vnResetAuth_, so whatever is set
  // up after the reset meets both. VN_SERVERDIR already names the directory, since members are
  // built before SetUp runs.
  void SetUp() override {
    UserokTest::SetUp();
    chmod(dir.path().c_str(), 0755);
    vorntest::installStub(dir.path(), "vnauth");
    vnSetAdminSource_(adminSource);
    vnResetAuth_();
  }
  void TearDown() override {
    vnResetAuth_();
    vnSetAdminSource_(nullptr);
    // A test may have pointed this at a table on its own stack, which is gone once the test body
    // returns.
    daemonParams_ = nullptr;
  }
  // userok of a token block in a child, which an alarm ends should the exchange hang.
  ChildRun verify(const std::string &modes) {
    // Set before the child is started, so that the child and the verifier it runs inherit the
    // mode.
    ScopedEnv m{"STUB_VNAUTH_MODES", modes};
    vnResetAuth_();
    return vorntest::runInChild([&] {
      // SIGALRM ends the child by default, so a hang gives a failed status after 20 seconds
      // instead of a stuck test run.
      alarm(20);
      sockaddr_in from = peerAt("10.0.0.5", 1023), local{};
      vnAuth auth = blockOf(selfName(), CLIENT_AUTH, "tok");
      return userok(conn.server, &from, "hosta", &local, &auth, 0);
    });
  }

  // Must stay ahead of serverDir, whose initializer reads the path; members are built in the order
  // of declaration.
  TempDir dir;
  ScopedParam serverDir{VN_SERVERDIR, dir.path()};
  // Built after the base class has unset the same parameter, so this value is the one in force.
  ScopedParam vnauth{VN_AUTH, "vnauth"};
  ScopedParam prefix{VN_ENV_PREFIX, std::nullopt};
  ScopedEnv state{"STUB_VNAUTH_STATE", std::nullopt};
  ScopedEnv stubLog{"STUB_VNAUTH_LOG", std::nullopt};
};

TEST_F(VerifierTest, OnlyAYesFromTheVerifierAccepts) {
  ASSERT_TRUE(conn.open(0));
  // Two seconds keep the hang case short. The null name ends the table.
  config_param table[] = {{"VN_AUTH_TIMEOUT", const_cast<char *>("2")}, {nullptr, nullptr}};
  daemonParams_ = table;
  const std::string denied =
      "userok: vnauth authentication failed for " + selfName() + "/10.0.0.5:1023";
  const struct {
    const char *mode;
    int accepted;
  } cases[] = {
      {"accept", 1},               // yes
      {"reject", 0},               // no
      {"garbage", 0}, {"exit", 0}, // nothing: the verifier goes away
      {"hang", 0}, // nothing: the verifier never answers, the time limit refuses the client
  };
  for (const auto &c : cases) {
    ChildRun run = verify(c.mode);
    EXPECT_EQ(run.status, c.accepted) << c.mode << "\n" << run.err;
    // Checks both directions: a refused client leaves the denial line, an accepted one must not.
    EXPECT_EQ(has(run.err, denied), !c.accepted) << c.mode << "\n" << run.err;
  }
}

TEST_F(VerifierTest, HungVerifierIsBoundedByDefault) {
  ASSERT_TRUE(conn.open(0));
  // The library's own bound is far longer; without a setting the service's default holds,
  // well inside the child's alarm.
  setAuthTimeout_(600);
  ChildRun run = verify("hang");
  // Put back before the checks, so later tests do not inherit the 600 seconds.
  setAuthTimeout_(30);
  EXPECT_EQ(run.status, 0) << run.err;
  // Shows that the child reached the refusal by itself: the 5 second default ran out before the
  // alarm at 20.
  EXPECT_TRUE(has(run.err, "vnauth authentication failed")) << run.err;
}

TEST_F(VerifierTest, BlockOfAnotherKindIsDeniedBeforeTheVerifier) {
  ASSERT_TRUE(conn.open(0));
  std::string log;
  // Runs in this process, as the kind is refused before any exchange that could hang. Port 1023
  // does not help the client here.
  EXPECT_EQ(check(peerAt("10.0.0.5", 1023), blockOf("alice", CLIENT_SETUID), 0, &log), 0);
  EXPECT_TRUE(has(log, "userok: Client 10.0.0.5:1023 is not using <0/vnauth> authentication"))
      << log;
}

// The short timeouts keep questions that are dropped on purpose from slowing the tests. hostc is
// no server, yet hostOk has to know it.
const char *const clusterFixture = R"(
cluster: mini
manager: vnadmin
managerId: 500
master: hosta
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2"}
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true}
  - {name: hostb, addr: 127.0.0.2, server: true}
  - {name: hostc, addr: 127.0.0.3, server: false}
)";

TEST(HostOk, KnowsTheClustersHostsAndAsksAgainOnlyAfterAWhile) {
  MiniCluster mc{clusterFixture};
  ClusterClient client{mc};
  // The refresh period is passed by moving this clock, not by sleeping.
  vorntest::FakeClock clock(1700000000);
  // The cached list belongs to the process, so one left by another test would hide the first
  // question.
  hostOkReset_();
  EXPECT_EQ(hostOk("hosta", 32), 1);
  // The match ignores letter case and the domain: this name stands for hostb.
  EXPECT_EQ(hostOk("HOSTB.example.org", 0), 1);
  EXPECT_EQ(hostOk("hostc", 512), 1);
  EXPECT_EQ(hostOk("stranger", 0), -1);
  EXPECT_EQ(hostOk("", 0), -1);
  EXPECT_EQ(hostOk(nullptr, 0), -1);
  // From now on a question would go unanswered and be logged: the list is kept, and a
  // stranger asks again only once the refresh period has passed.
  mc.command("fault * * drop x*");
  vnOpenLog("useroktest", nullptr, 1, "LOG_DEBUG");
  CaptureFd err;
  // The cluster is silent now, so an empty log proves that neither call asked it.
  EXPECT_EQ(hostOk("stranger", 0), -1);
  EXPECT_EQ(hostOk("hosta", 0), 1);
  EXPECT_EQ(err.take(), "");
  // Advancing by exactly the period is enough: at 60 seconds the question is asked again.
  clock.advance(USEROK_HOSTLIST_REFRESH);
  CaptureFd again;
  EXPECT_EQ(hostOk("stranger", 0), -1);
  EXPECT_TRUE(has(again.take(), "hostOk: vnGetHostInfo() failed"));
  EXPECT_EQ(hostOk("hostb", 0), 1) << "the old list stays when the question fails";
  hostOkReset_();
}

TEST(HostOk, SilentClusterIsAskedOncePerRefreshPeriod) {
  MiniCluster mc{clusterFixture};
  ClusterClient client{mc};
  vorntest::FakeClock clock(1700000000);
  hostOkReset_();
  mc.command("fault * * drop x*");
  vnOpenLog("useroktest", nullptr, 1, "LOG_DEBUG");
  // Each question that goes unanswered is logged once: the log counts the questions.
  CaptureFd err;
  EXPECT_EQ(hostOk("hosta", 0), -1);
  EXPECT_EQ(hostOk("hosta", 0), -1);
  // At 59 seconds the failed question still counts as recent, and this holds for a different name
  // too.
  clock.advance(USEROK_HOSTLIST_REFRESH - 1);
  EXPECT_EQ(hostOk("hostb", 0), -1);
  std::string log = err.take();
  size_t failures = 0;
  for (size_t at = log.find("hostOk: vnGetHostInfo() failed"); at != std::string::npos;
       at = log.find("hostOk: vnGetHostInfo() failed", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << "no question per connection while it is silent\n" << log;
  mc.command("clear");
  // Brings the total to 60 seconds. The fault is cleared first, so this next question gets its
  // answer.
  clock.advance(1);
  EXPECT_EQ(hostOk("hosta", 0), 1);
  hostOkReset_();
}

TEST(HostIsLocal, OnlyTheLocalHostsNamesAndAddresses) {
  MiniCluster mc{clusterFixture};
  // The second argument makes hosta the local host for this test.
  ClusterClient client{mc, "hosta"};
  // hostab begins with the local name but is another host, so a prefix comparison would fail here.
  const struct {
    const char *name;
    bool_t local;
  } cases[] = {
      {"hosta", TRUE},  {"HOSTA", TRUE},     {"hosta.example.org", TRUE}, {"hostb", FALSE},
      {"hostc", FALSE}, {"stranger", FALSE}, {"hostab", FALSE},           {"", FALSE},
  };
  for (const auto &c : cases) EXPECT_EQ(hostIsLocal(c.name), c.local) << c.name;
  EXPECT_EQ(hostIsLocal(nullptr), FALSE);
}

} // namespace
