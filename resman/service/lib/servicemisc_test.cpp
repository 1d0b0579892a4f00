// Tests of the daemons' shared services: exit codes and lines of die seen from a child,
// the ports from a scratch vn.conf, the effective user, the start-up checks, the
// header-only error reply on the wire, and the ring hand-over.
#include "daemon.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using vorntest::ChildRun;
using vorntest::runInChild;
using vorntest::ScopedUser;
using vorntest::TempDir;

// The allocation failures under test must come back as null, not stop the program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// die asks the kernel for the host name and not the replaced resolver, so the expected lines must
// use this name instead of "hosta".
std::string kernelHostName() {
  char host[64] = "";
  gethostname(host, sizeof host);
  host[sizeof host - 1] = '\0';
  return host;
}

// The local host is "hosta" and nothing else resolves: no test asks the system resolver.
hostent *onlyHosta(const char *name) {
  // These are static because the returned entry points at them after the call.
  static char hname[] = "hosta";
  static char *aliases[] = {nullptr};
  static in_addr_t addr = htonl(INADDR_LOOPBACK);
  static char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  static hostent he = {hname, aliases, AF_INET, 4, addrs};
  return strcmp(name, "hosta") == 0 ? &he : nullptr;
}
// Makes every lookup from address to name fail without leaving the process.
hostent *noAddress(const void *, socklen_t, int) {
  return nullptr;
}
int hostaName(char *buf, size_t len) {
  snprintf(buf, len, "hosta");
  return 0;
}
const vnResolverOps_ hostaResolver = {onlyHosta, noAddress, hostaName};

// A daemon parameter table of the keys these helpers read, filled from a scratch vn.conf.
class DaemonParams {
public:
  // The global is pointed at this object's own table, so the object has to stay in scope for as
  // long as the code under test reads parameters.
  explicit DaemonParams(const std::string &conf) {
    dir.write("vn.conf", conf);
    // The file alone: no defaults, so an absent key stays unset.
    readconfenv_(nullptr, table, dir.path().c_str());
    daemonParams_ = table;
  }
  ~DaemonParams() {
    // Cleared before the values are freed, so that no later lookup can reach them.
    daemonParams_ = nullptr;
    for (config_param *p = table; p->paramName; ++p) free(p->paramValue);
  }
  const char *value(const char *name) { return daemonParamValue_(name); }

  TempDir dir;
  config_param table[11] = {
      {"VN_CONFDIR", nullptr}, {"VN_SERVERDIR", nullptr},  {"VN_SHAREDIR", nullptr},
      {"VN_MAILTO", nullptr},  {"VN_MAILPROG", nullptr},   {"VN_CRDIR", nullptr},
      {"VN_JM_PORT", nullptr}, {"VN_SCHED_PORT", nullptr}, {"VN_SERVICE_PORT", nullptr},
      {"VN_CONFDIR", nullptr}, {nullptr, nullptr}};
};

// The helpers keep their state in globals that all tests of the process share, so debug, the ports
// and the resolver are set afresh for each test. The log is opened so that its lines reach
// standard error, where the tests capture them.
class ServiceMiscTest : public ::testing::Test {
protected:
  void SetUp() override {
    vnSetResolver_(&hostaResolver);
    vnResetHostCache_();
    vnOpenLog("svctest", nullptr, 1, "LOG_DEBUG");
    debug = 0;
    sched_port = jm_port = service_port = 0;
  }
  void TearDown() override {
    debug = 0;
    vnResetHostCache_();
    vnSetResolver_(nullptr);
  }
};

TEST_F(ServiceMiscTest, DieExitsWithItsCodeAndLogsItsLine) {
  const std::string host = kernelHostName();
  // The code and the status are separate columns because an exit status has eight bits: 301
  // arrives as 45 and 302 as 46. The codes 0 and 150 lie outside both the signal range of 1 to 99
  // and the message table.
  const struct {
    int code;
    int status; // what the parent sees
    std::string line;
  } cases[] = {
      {15, 15, "Daemon on host " + host + " received signal [" + strsignal(15) + "]. Exiting."},
      {0, 0, "Daemon on host " + host + " exiting due to unknown signal 0"},
      {150, 150, "Daemon on host " + host + " exiting due to unknown signal 150"},
      {201, 201, "VNSCHED on host " + host + " resigned. Exiting."},
      {203, 203, "VNSCHED on host " + host + " exiting due to fatal error. See above reason."},
      {205, 205, "VNSCHED on host " + host + " exiting due to invalid configuration file."},
      {104, 104, "VNJM on host " + host + " is shutting down."},
      {301, 45, "JOBWATCHD on host " + host + " existing due to fatal error. See above reason."},
      {302, 46, "JOBWATCHD on host " + host + " resigned. Exiting."},
  };
  for (const auto &c : cases) {
    // Each call ends its process, hence a child for every row. The lambda states its int result
    // because its body returns nothing to deduce it from.
    ChildRun run = runInChild([&]() -> int { die(c.code); });
    EXPECT_EQ(run.status, c.status) << c.code;
    EXPECT_TRUE(has(run.err, c.line)) << c.code << ": " << run.err;
    EXPECT_FALSE(has(run.err, "die: signal")) << "printed below debug level 2";
  }
}

TEST_F(ServiceMiscTest, DieOnMemoryOfTheJobManagerAlsoReportsToTheAdministrator) {
  // No administrator is named, so the report itself ends the daemon with 203.
  ChildRun run = runInChild([]() -> int { die(DIE_JM_NOMEM); });
  // die runs twice here: first for the memory code, then from within vnMErr, whose code decides
  // the status. That is why lines of both appear in the output.
  EXPECT_EQ(run.status, 203);
  EXPECT_TRUE(has(run.err, "failed to allocate memory. Exiting.")) << run.err;
  EXPECT_TRUE(has(run.err, "vnMErr: ZEL administrator name is NULL")) << run.err;
  EXPECT_TRUE(has(run.err, "exiting due to fatal error. See above reason.")) << run.err;
}

TEST_F(ServiceMiscTest, DieShutsTheListeningSocketDown) {
  // A connected pair stands in for the listening socket, as its other end can observe the
  // shutdown.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ChildRun run = runInChild([&]() -> int {
    // die prints its own code to standard error only above debug level 1.
    debug = 2;
    daemonListenSock_ = sv[0];
    die(15);
  });
  EXPECT_EQ(run.status, 15);
  EXPECT_TRUE(has(run.err, "die: signal 15\n")) << run.err;
  // This process still holds the child's end: only a shutdown gives the end of input.
  char c;
  // 0 is the end of input. Without waiting, a missing shutdown shows up as -1 instead of hanging
  // the test.
  EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(ServiceMiscTest, PortsFromVnConf) {
  // Every row expects a return of 0, even those with bad values, since get_ports logs such a value
  // and goes on. 70000 and -5 lie just outside the two ends of what portNumber accepts in kind:
  // too large and below 1.
  const struct {
    const char *conf;
    int debugLevel;
    uint16_t sched, jm, service;
    std::vector<std::string> logged;
  } cases[] = {
      {"VN_SCHED_PORT=7000\nVN_JM_PORT=7001\nVN_SERVICE_PORT=7002\n", 0, 7000, 7001, 7002, {}},
      {"VN_SCHED_PORT=0\nVN_JM_PORT=word\nVN_SERVICE_PORT=7002\n",
       0,
       0,
       0,
       7002,
       {"get_ports: VN_SCHED_PORT 0 in vn.conf must be a positive number",
        "get_ports: VN_JM_PORT word in vn.conf must be a positive number"}},
      {"VN_SCHED_PORT=7000\nVN_JM_PORT=70000\nVN_SERVICE_PORT=-5\n",
       0,
       7000,
       0,
       0,
       {"get_ports: VN_JM_PORT 70000 in vn.conf must be a positive number",
        "get_ports: VN_SERVICE_PORT -5 in vn.conf must be a positive number"}},
      // In debug mode the fixed ports stand in; the services database, which knows none of
      // these names, is not asked.
      {"", 1, 40000, 40001, 40002, {}},
      {"VN_JM_PORT=7001\n", 2, 40000, 7001, 40002, {}},
  };
  for (const auto &c : cases) {
    DaemonParams params(c.conf);
    debug = c.debugLevel;
    // Cleared for every row, because a refused value leaves the port untouched and the one from
    // the row before would show through.
    sched_port = jm_port = service_port = 0;
    vorntest::CaptureFd err;
    EXPECT_EQ(get_ports(), 0) << c.conf;
    std::string log = err.take();
    EXPECT_EQ(ntohs(sched_port), c.sched) << c.conf;
    EXPECT_EQ(ntohs(jm_port), c.jm) << c.conf;
    EXPECT_EQ(ntohs(service_port), c.service) << c.conf;
    for (const std::string &line : c.logged) EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    if (c.logged.empty()) {
      // A row that expects no message demands a silent log, so an unforeseen complaint fails the
      // test as well.
      EXPECT_EQ(log, "") << c.conf;
    }
  }
}

TEST_F(ServiceMiscTest, PortOfAnUnregisteredServiceIsReportedAndEndsTheDaemon) {
  // With the service registered, the lookup would succeed and there would be no failure to
  // observe.
  if (getservbyname("vnjm", "tcp")) GTEST_SKIP() << "this machine registers vnjm";
  DaemonParams params("VN_SCHED_PORT=7000\n");
  // Scheduling has its port from the file, so vnjm is the first name looked up. Both results of
  // this lambda differ from 203 and would reveal that get_ports returned.
  ChildRun run = runInChild([] { return get_ports() == -1 ? 0 : 1; });
  // The report to the administrator ends the daemon before get_ports returns.
  EXPECT_EQ(run.status, 203);
  EXPECT_TRUE(has(run.err, "get_ports: vnjm service not registered")) << run.err;
  EXPECT_FALSE(has(run.err, "jobwatchd service not registered")) << "stops at the first";
  EXPECT_TRUE(has(run.err, "ZEL administrator name is NULL")) << run.err;
}

TEST_F(ServiceMiscTest, ChuserToTheEffectiveUserChangesNothing) {
  // Any recognizable value would do: it shows that chuser leaves the caller's errno alone.
  errno = EAGAIN;
  EXPECT_EQ(chuser(geteuid()), geteuid());
  EXPECT_EQ(errno, EAGAIN);
  debug = 1;
  // The uid differs from the effective one, so only the debug test can make chuser return early
  // here.
  EXPECT_EQ(chuser(geteuid() + 1), geteuid()); // debug mode never changes users
}

TEST_F(ServiceMiscTest, ChuserThatCannotChangeEndsTheDaemon) {
  // A user without the way back to root: this one, or as root a test user for good.
  ScopedUser user;
  if (geteuid() == 0 && !user.ok()) GTEST_SKIP() << "cannot make a test user";
  // Run as root, the child first becomes the test user; otherwise the present user already serves.
  const uid_t who = geteuid() == 0 ? user.uid() : geteuid();
  ChildRun run = runInChild([&] {
    // Setting the real, effective and saved uid together closes the way back to root. The results
    // 99 for a failed preparation and 98 for a chuser that returned stay apart from the expected
    // 203.
    if (geteuid() == 0 && setresuid(who, who, who) != 0) return 99;
    chuser(who + 1);
    return 98;
  });
  EXPECT_EQ(run.status, 203);
  // The message names uid 0 and not who + 1, because the step through root is the one that fails.
  EXPECT_TRUE(has(run.err, "chuserId: Failed to change to uid 0: ")) << run.err;
}

TEST_F(ServiceMiscTest, ChuserBetweenTwoUsersPassesThroughRoot) {
  ScopedUser a, b;
  if (!a.ok() || !b.ok()) GTEST_SKIP() << "needs root to make test users";
  // The switches happen in a child, so the test process keeps its own user. The number of failed
  // checks becomes the child's status, and 0 means that all passed.
  ChildRun run = runInChild([&] {
    vorntest::ChildChecks checks;
    errno = EINTR;
    VORN_CHILD_CHECK(checks, chuser(a.uid()) == 0);
    VORN_CHILD_CHECK(checks, geteuid() == a.uid());
    VORN_CHILD_CHECK(checks, errno == EINTR);
    VORN_CHILD_CHECK(checks, chuser(b.uid()) == a.uid());
    VORN_CHILD_CHECK(checks, geteuid() == b.uid());
    // The real uid stays 0 while the effective one changes, which is what lets the next call pass
    // through root.
    VORN_CHILD_CHECK(checks, getuid() == 0);
    VORN_CHILD_CHECK(checks, chuser(0) == b.uid());
    VORN_CHILD_CHECK(checks, geteuid() == 0 && getuid() == 0);
    return checks.failures();
  });
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(ServiceMiscTest, InitDaemonFillsDefaultsAndKeepsWhatIsSet) {
  DaemonParams params("VN_CONFDIR=/c\nVN_SERVERDIR=/s\nVN_SHAREDIR=/w\nVN_MAILTO=ops\n");
  // Can run in the test process, since all three required parameters are set and die is not
  // reached. The defaults it adds are heap copies, which the destructor of params frees.
  initDaemon();
  EXPECT_STREQ(params.value("VN_MAILTO"), "ops");
  EXPECT_STREQ(params.value("VN_MAILPROG"), "/usr/lib/sendmail");
  EXPECT_STREQ(params.value("VN_CRDIR"), "/bin");
}

TEST_F(ServiceMiscTest, InitDaemonWithoutARequiredParameterEndsTheDaemon) {
  // Each text leaves out a different one of the three required names. The message lists all three
  // whichever is missing, so one expected line fits every round.
  for (const char *conf : {"VN_SERVERDIR=/s\nVN_SHAREDIR=/w\n", "VN_CONFDIR=/c\nVN_SHAREDIR=/w\n",
                           "VN_CONFDIR=/c\nVN_SERVERDIR=/s\n"}) {
    DaemonParams params(conf);
    ChildRun run = runInChild([] {
      initDaemon();
      return 0;
    });
    EXPECT_EQ(run.status, 203) << conf;
    EXPECT_TRUE(has(run.err, "initDaemon: One or more of the following parameters are ndefined: "
                             "VN_CONFDIR VN_SERVERDIR VN_SHAREDIR"))
        << run.err;
  }
}

TEST_F(ServiceMiscTest, AllocationFailureIsLoggedWithTheCaller) {
  vorntest::CaptureFd err;
  // More than any address space holds: the allocation fails at once.
  EXPECT_EQ(myMalloc(SIZE_MAX / 2, "readJobs"), nullptr);
  // The product is SIZE_MAX - 3, which does not overflow, so calloc fails for the size itself. The
  // null caller must appear in the log as "unknown".
  EXPECT_EQ(myCalloc(SIZE_MAX / 4, 4, nullptr), nullptr);
  std::string log = err.take();
  EXPECT_TRUE(has(log, "myMalloc: failed ")) << log;
  EXPECT_TRUE(has(log, " readJobs")) << log;
  EXPECT_TRUE(has(log, " unknown")) << log;
  // A null text gives an empty string of its own, which the caller frees like any other copy.
  char *copy = safeSave(nullptr);
  EXPECT_STREQ(copy, "");
  free(copy);
}

TEST_F(ServiceMiscTest, ErrorBackSendsTheHeaderAlone) {
  ASSERT_EQ(chanInit_(), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int chan = chanOpenSock_(sv[0], CHAN_OP_NONBLOCK);
  ASSERT_GE(chan, 0);
  sockaddr_in from = vorntest::loopbackAddr(1023);
  errorBack(chan, 17, &from);
  // Twice the size expected, so that any byte sent after the header would raise the count above
  // 16.
  unsigned char got[32];
  ssize_t n = recv(sv[1], got, sizeof got, MSG_DONTWAIT);
  // refCode 0 and opCode 17; no body; version 10260 and reserved 0; reserved word 0.
  const unsigned char want[16] = {0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00,
                                  0x28, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The numbers are sent with the high byte first: 0x28 0x14 is 40 * 256 + 20 = 10260, and 0x11 is
  // 17.
  ASSERT_EQ(n, 16);
  EXPECT_EQ(memcmp(got, want, 16), 0);
  chanClose_(chan);
  close(sv[1]);
}

TEST_F(ServiceMiscTest, ErrorBackOnAClosedPeerLogsAndGoesOn) {
  ASSERT_EQ(chanInit_(), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int chan = chanOpenSock_(sv[0], 0);
  ASSERT_GE(chan, 0);
  // With the other end gone, the write in errorBack has to fail.
  close(sv[1]);
  sockaddr_in from = vorntest::loopbackAddr(1023);
  // By default the failed write would raise SIGPIPE and end the test process before errorBack
  // could log the error.
  signal(SIGPIPE, SIG_IGN);
  vorntest::CaptureFd err;
  errorBack(chan, 5, &from);
  // The address in the line comes from the from argument; the socket itself is a local pair and
  // has none.
  EXPECT_TRUE(has(err.take(), "errorBack: chanWrite_(127.0.0.1:1023) failed, "));
  chanClose_(chan);
}

TEST(RingHandOver, MovesEveryEntryOntoTheModuleHead) {
  listEntry *head = mkListHeader();
  // The entries live on the stack, so they must be out of the kept ring before the test returns;
  // the second hand-over below sees to that.
  listEntry a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2};
  inList(head, &a);
  inList(head, &b);
  listEntry *tmp = tmpListHeader(head);
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(head->forw, head);
  EXPECT_EQ(head->back, head);
  std::vector<int> order;
  // The walk stops on returning to the head, which is part of the ring but carries no entry.
  for (listEntry *e = tmp->forw; e != tmp; e = e->forw) order.push_back(e->entryData);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The next hand-over of an empty ring drops what the module head held.
  EXPECT_EQ(tmpListHeader(head), tmp);
  EXPECT_EQ(tmp->forw, tmp);
  // Only the test's own head is freed; the other belongs to tmpListHeader, which will use it
  // again.
  free(head);
}

} // namespace
