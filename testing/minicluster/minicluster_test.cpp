// The minicluster itself: its encoding checked against bytes written by hand (a request
// sent as raw bytes must be answered with exactly the reply bytes that the tables give),
// its ports never shared with another process, its foreground mode, and its daemons served
// however many of them sit idle.
#include "minicluster.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>
#include <vector>

using vorntest::MiniCluster;

namespace {

const char *const fixture = R"(
cluster: wire
master: ha
serverHosts: false
builtins: false
types: [linux]
models: [{name: x86, cpuFactor: 60}]
resources: [{name: ldx, valueType: 1, flags: 6}, {name: cs}]
hosts:
  - {name: ha, addr: 127.0.0.5, server: true, type: linux, model: x86, maxCpus: 4, maxMem: 100,
     maxSwap: 300, maxTmp: 400, nDisks: 2, resources: [cs], busyThreshold: [2.5], sockets: 1,
     coresPerSocket: 4, ext: false}
)";

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string &text) {
  Bytes out;
  std::string digits;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    for (char ch : line.substr(0, line.find('#')))
      if (isxdigit((unsigned char)ch)) digits += ch;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back((unsigned char)std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

Bytes exchange(int port, const Bytes &request, const char *addr = "127.0.0.5") {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &to.sin_addr);
  to.sin_port = htons(uint16_t(port));
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  unsigned char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

TEST(MiniclusterWire, ClusterNameReplyMatchesItsBytes) {
  MiniCluster mc(fixture);
  Bytes reply = exchange(mc.port(), fromHex("03e90004 00000000 28140000 00000000"));
  EXPECT_EQ(reply, fromHex("03e90001 00000008 28140000 00000000 00000004 77697265"));
}

TEST(MiniclusterWire, HostReplyMatchesTheHandWrittenRecord) {
  MiniCluster mc(fixture);
  // A host query for all hosts from "ha": ofWhat 0, options 0, host type " ", no count,
  // requirement " ", one preferred host.
  Bytes request = fromHex("03ea0006 00000028 28140000 00000000"
                          "00000000 00000000 00000001 20000000 00000000"
                          "00000001 20000000 00000001 00000002 68610000");
  Bytes reply = exchange(mc.port(), request);
  // Tests run in this directory; the record is shared with the library's own tests.
  Bytes body = fromHex(vorntest::readFile("../../resman/lib/testdata/ls_hostinfo_reply.hex"));
  ASSERT_EQ(body.size(), 136u);
  Bytes header = fromHex("03ea0001 00000088 28140000 00000000");
  header.insert(header.end(), body.begin(), body.end());
  EXPECT_EQ(reply, header);
}

TEST(MiniclusterWire, UnknownNameInARequirementGetsTheInvalidRequirementReply) {
  MiniCluster mc(fixture);
  // Placement, load and host queries with the requirement "nosuch", which names no resource:
  // the reply carries code 3 and no body.
  for (const char *code : {"0001", "0002", "0006"}) {
    Bytes request = fromHex(std::string("03ea") + code + " 0000002c 28140000 00000000" +
                            "00000000 00000000 00000001 20000000 00000000"
                            "00000006 6e6f7375 63680000 00000001 00000002 68610000");
    EXPECT_EQ(exchange(mc.port(), request), fromHex("03ea0003 00000000 28140000 00000000"))
        << "request code " << code;
  }
}

// The cluster-name request and the name in its reply.
const Bytes clusterNameRequest = fromHex("03e90004 00000000 28140000 00000000");

std::string clusterNameIn(const Bytes &reply) {
  if (reply.size() < 20) return "";
  size_t n = size_t(reply[16]) << 24 | size_t(reply[17]) << 16 | size_t(reply[18]) << 8 | reply[19];
  return std::string(reply.begin() + 20, reply.begin() + 20 + std::min(n, reply.size() - 20));
}

std::string twoHostFixture(const std::string &name, int port) {
  return "cluster: " + name + "\nmaster: ha\nport: " + std::to_string(port) +
         "\nhosts:\n  - {name: ha, addr: 127.0.0.5, server: true}\n"
         "  - {name: hb, addr: 127.0.0.6, server: true}\n";
}

// A UDP socket of this process on addr, with or without address reuse.
int holdUdp(const char *addr, bool reuse) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &sin.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(MiniclusterPorts, DaemonPortHeldElsewhereFailsTheStartInsteadOfSharingIt) {
  for (bool reuse : {false, true}) {
    int held = holdUdp("127.0.0.6", reuse);
    ASSERT_GE(held, 0);
    const int port = vorntest::boundPort(held);
    EXPECT_THROW(MiniCluster(twoHostFixture("wire", port)), std::runtime_error)
        << "reuse " << reuse << ": the stand-in would take the other socket's datagrams";
    close(held);
  }
}

TEST(MiniclusterPorts, TwoClustersOnTheSameAddressesAnswerOnlyTheirOwnRequests) {
  MiniCluster one(twoHostFixture("one", 0));
  MiniCluster two(twoHostFixture("two", 0));
  ASSERT_NE(one.port(), two.port());
  for (const char *addr : {"127.0.0.5", "127.0.0.6"}) {
    EXPECT_EQ(clusterNameIn(exchange(one.port(), clusterNameRequest, addr)), "one") << addr;
    EXPECT_EQ(clusterNameIn(exchange(two.port(), clusterNameRequest, addr)), "two") << addr;
  }
  EXPECT_EQ(one.requestsWith("code=4").size(), 2u);
  EXPECT_EQ(two.requestsWith("code=4").size(), 2u);
}

// A cluster of many client hosts: a job manager listens on each, idle but for the one
// asked, as on a large cluster.
std::string manyHostsFixture(int generated) {
  return "cluster: wide\nmaster: ha\nhosts:\n  - {name: ha, addr: 127.0.0.5, server: true}\n"
         "generate: {count: " +
         std::to_string(generated) + ", prefix: node, firstAddr: 127.3.0.1}\n";
}

int confPort(const MiniCluster &mc, const std::string &key) {
  const std::string conf = vorntest::readFile(mc.confDir() + "/vn.conf");
  const size_t at = conf.find("\n" + key + "=");
  return at == std::string::npos ? -1 : std::stoi(conf.substr(at + key.size() + 2));
}

// One request over TCP to addr:port and its reply (header and body), or a word for what
// went wrong: "refused" when nothing listens, "no answer" when no whole reply comes
// within the deadline.
std::variant<Bytes, std::string> tcpExchange(const char *addr, int port, const Bytes &request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &to.sin_addr);
  to.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
    const bool refused = errno == ECONNREFUSED;
    close(fd);
    return std::string(refused ? "refused" : "connect failed");
  }
  Bytes reply;
  size_t want = 16;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
    while (reply.size() < want) {
      unsigned char buf[4096];
      ssize_t n = recv(fd, buf, std::min(sizeof buf, want - reply.size()), 0);
      if (n <= 0) break;
      reply.insert(reply.end(), buf, buf + n);
      if (reply.size() == 16)
        want += size_t(reply[4]) << 24 | size_t(reply[5]) << 16 | size_t(reply[6]) << 8 | reply[7];
    }
  close(fd);
  if (reply.size() < want) return std::string("no answer");
  return reply;
}

// The batch daemons' PREPARE_FOR_OP (1024): "ready" for their READY_FOR_OP (1023) under
// the request's reference, else what tcpExchange says.
std::string prepareForOp(const char *addr, int port) {
  auto reply = tcpExchange(addr, port, fromHex("002a0400 00000000 28140000 00000000"));
  if (auto *why = std::get_if<std::string>(&reply)) return *why;
  const Bytes &r = std::get<Bytes>(reply);
  return Bytes(r.begin(), r.begin() + 4) == fromHex("002a03ff") ? "ready" : "wrong answer";
}

// The TCP port of the master's load information daemon, as its master information reply
// announces it; -1 without a whole reply.
int lsTcpPort(MiniCluster &mc) {
  const Bytes info = exchange(mc.port(), fromHex("03e90005 00000000 28140000 00000000"));
  if (info.size() < 20) return -1;
  const size_t name = (size_t(info[19]) + 3) & ~size_t(3);
  if (info.size() < 34 + name) return -1;
  return info[32 + name] << 8 | info[33 + name];
}

// The cluster's name as the master's load information daemon tells it over TCP, at the
// port that its master information reply announces; what tcpExchange says otherwise.
std::string clusterNameOverTcp(MiniCluster &mc) {
  const int port = lsTcpPort(mc);
  if (port < 0) return "no master information";
  auto reply = tcpExchange("127.0.0.5", port, clusterNameRequest);
  if (auto *why = std::get_if<std::string>(&reply)) return *why;
  return clusterNameIn(std::get<Bytes>(reply));
}

// Whether addr:port is bound to nothing, so that another program could take it.
bool unbound(const char *addr, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &at.sin_addr);
  at.sin_port = htons(uint16_t(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
  close(fd);
  return ok;
}

TEST(MiniclusterIdle, EveryDaemonOfALargeClusterAnswersAndPortsReopenWatched) {
  MiniCluster mc(manyHostsFixture(1500));
  const int jm = confPort(mc, "VN_JM_PORT");
  ASSERT_GT(jm, 0);
  // The first and the last of the idle listeners, and the master's datagram socket.
  EXPECT_EQ(prepareForOp("127.3.0.1", jm), "ready");
  EXPECT_EQ(prepareForOp("127.3.5.220", jm), "ready"); // node1500
  EXPECT_EQ(clusterNameIn(exchange(mc.port(), clusterNameRequest)), "wide");

  // Closed and reopened in turn, each listener takes the descriptor number that the
  // other one had: each must still be served, and a refused one stay refused.
  mc.command("refuse node1 VNJM");
  mc.command("refuse node2 VNJM");
  EXPECT_EQ(prepareForOp("127.3.0.1", jm), "refused");
  // A refused port stays bound, so that no other test's server can answer there in its place.
  EXPECT_FALSE(unbound("127.3.0.1", jm));
  mc.command("accept node2 VNJM");
  EXPECT_EQ(prepareForOp("127.3.0.2", jm), "ready");
  EXPECT_EQ(prepareForOp("127.3.0.1", jm), "refused");
  mc.command("accept node1 VNJM");
  EXPECT_EQ(prepareForOp("127.3.0.1", jm), "ready");
  EXPECT_EQ(prepareForOp("127.3.0.2", jm), "ready");

  // A blackholed listener is not served (its queue stays full) until it is accepted again.
  mc.command("blackhole node3 VNJM");
  mc.command("accept node3 VNJM");
  EXPECT_EQ(prepareForOp("127.3.0.3", jm), "ready");

  // The load information daemon's port goes and comes back the same way.
  EXPECT_EQ(clusterNameOverTcp(mc), "wide");
  mc.command("refuse ha");
  EXPECT_EQ(clusterNameOverTcp(mc), "refused");
  EXPECT_FALSE(unbound("127.0.0.5", lsTcpPort(mc)));
  mc.command("accept ha");
  EXPECT_EQ(clusterNameOverTcp(mc), "wide");
  EXPECT_EQ(mc.requestsWith("code=1024").size(), 6u) << "each ready answer is logged once";
}

// A minicluster started by hand: --foreground, stopped by a signal (and with the test
// program, which its closed standard input does not tell it).
class Foreground : public ::testing::Test {
protected:
  void SetUp() override {
    fixture_ = dir_.write("fixture.yaml", twoHostFixture("byhand", 0));
    conf_ = dir_.path() + "/conf";
    mkdir(conf_.c_str(), 0755);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> words = {VORN_MINICLUSTER_PATH, "--fixture", fixture_,
                                      "--confdir",           conf_,       "--foreground"};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(none, 0);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(none, 0);
      dup2(out[1], 1);
      vorntest::endWithParent(parent);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(none);
    close(out[1]);
    ASSERT_GT(pid_, 0);
    std::string text;
    for (int i = 0; i < 300 && text.find('\n') == std::string::npos; i++) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    close(out[0]);
    ASSERT_EQ(text.rfind("ready port=", 0), 0u) << text;
    port_ = std::stoi(text.substr(11));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  vorntest::ChildRun send(const std::string &line) {
    return vorntest::runInChild([&] {
      execl(VORN_MINICLUSTER_PATH, VORN_MINICLUSTER_PATH, "--confdir", conf_.c_str(), "--send",
            line.c_str(), (char *)nullptr);
      return 127;
    });
  }
  // The exit status after SIGTERM, or -1 when it does not end within the deadline.
  int terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1000; i++) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  vorntest::TempDir dir_;
  std::string fixture_, conf_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(Foreground, ServesWithoutStandardInputAndTakesCommandsOnItsSocket) {
  EXPECT_NE(vorntest::readFile(conf_ + "/vn.conf").find("VN_LS_PORT=" + std::to_string(port_)),
            std::string::npos);
  EXPECT_EQ(clusterNameIn(exchange(port_, clusterNameRequest)), "byhand")
      << "the closed standard input must not stop it";
  auto log = send("log");
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.out.find("udp ha code=4"), std::string::npos) << log.out;
  EXPECT_EQ(log.out.find("\n.\n"), std::string::npos) << "the end mark is not printed";
  auto refused = send("master nosuch");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.rfind("error: no daemon on nosuch", 0), 0u) << refused.out;
}

TEST_F(Foreground, SecondOneOnTheSameDirectoryIsRefusedAndTheFirstKeepsItsSocket) {
  auto second = vorntest::runInChild([&] {
    execl(VORN_MINICLUSTER_PATH, VORN_MINICLUSTER_PATH, "--fixture", fixture_.c_str(), "--confdir",
          conf_.c_str(), "--foreground", (char *)nullptr);
    return 127;
  });
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("a minicluster already serves"), std::string::npos) << second.err;
  EXPECT_EQ(send("log").status, 0) << "the first one still answers";
}

TEST_F(Foreground, TermSignalStopsItAndRemovesItsControlSocket) {
  struct stat st;
  ASSERT_EQ(stat((conf_ + "/control").c_str(), &st), 0);
  EXPECT_EQ(terminate(), 0);
  EXPECT_NE(stat((conf_ + "/control").c_str(), &st), 0);
  auto gone = send("log");
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no minicluster answers"), std::string::npos) << gone.err;
}

} // namespace
