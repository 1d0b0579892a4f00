// The load information transport against the minicluster and a bare peer: discovery,
// redirection, master changes, reply matching, retries, time-outs and reply codes.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// Three daemons (hosta is 127.0.0.1, the local daemon) and a host without one.
std::string cluster(const std::string &extra = "", const std::string &master = "hosta") {
  // `extra` lands straight after the host rows, so it must be further rows at the same indent or a
  // new key at column zero, ending in a newline. The time-outs of 1 and 2 seconds are what the
  // delay tests below are measured against.
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "admins: [vnadmin, alice]\n"
         "master: " +
         master +
         "\n"
         "conf: {VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
         "types: [linux]\n"
         "models: [{name: x86_64, cpuFactor: 60}]\n"
         "resources: [{name: cs}, {name: fs}]\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, model: x86_64}\n"
         "  - {name: hostb, addr: 127.0.0.2, server: true, type: linux, model: x86_64}\n"
         "  - {name: hostc, addr: 127.0.0.3, server: true}\n"
         "  - {name: hostd, addr: 127.0.0.4}\n" +
         extra;
}

// Counts lines, not occurrences, and matches any substring: "code=5" would also match a line with
// "code=50", and "code=9" takes UDP and TCP lines alike.
size_t count(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// A cluster query over UDP to the master (no body codec needed on the caller's side).
bool askClusterInfo() {
  // The pointer alone decides; on false the tests read the reason from vnerrno, so nothing that
  // may set it should come in between.
  return vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0) != nullptr;
}

TEST(LsTransport, DiscoveryTakesTheLocalAnswerAndDiscoversAgainNextTime) {
  MiniCluster mc(cluster({}, "hosta"));
  ClusterClient client(mc, "hostb");
  ASSERT_NE(vnGetMasterName(), nullptr);
  // Reading the log here discards what the first look-up left in it, so the count at the end
  // covers the two later look-ups, one query to hostb from each.
  mc.requests();
  // Discovery asks the local host, hostb, first again; had the first call opened the
  // master slot, the second would have gone to the master's address alone.
  ASSERT_NE(vnGetMasterName(), nullptr);
  EXPECT_STREQ(vnGetMasterName(), "hosta");
  EXPECT_GE(count(mc.requests(), "udp hostb code=5"), 2u);
}

TEST(LsTransport, NonMasterRedirectsToTheMasterItNames) {
  MiniCluster mc(cluster({}, "hostc"));
  ClusterClient client(mc, "hostd");
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
  auto log = mc.requests();
  // Reply code 2 is VNE_WRONG_MASTER: a daemon other than hostc was asked first and passed the
  // client on.
  EXPECT_GE(count(log, "reply=2"), 1u);
  EXPECT_GE(count(log, "udp hostc code=9"), 1u);
}

TEST(LsTransport, MasterMovingIsFollowedByTheNextRequest) {
  MiniCluster mc(cluster({}, "hostc"));
  ClusterClient client(mc, "hostd");
  ASSERT_TRUE(askClusterInfo());
  mc.requests();
  mc.command("master hostb");
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
  auto log = mc.requests();
  // The exact counts trace one path: the request still goes to hostc, hostc answers with the
  // redirection, and hostb gets the same request once, without a further round of tries.
  EXPECT_EQ(count(log, "udp hostc code=9"), 1u);
  EXPECT_EQ(count(log, "reply=2"), 1u);
  EXPECT_EQ(count(log, "udp hostb code=9"), 1u);
}

TEST(LsTransport, NoMasterKnownFailsWithNoMaster) {
  MiniCluster mc(cluster({}, "hostc"));
  ClusterClient client(mc, "hostd");
  // This first query has to work, so that the failure below can come from the lost master alone
  // and not from the set-up.
  ASSERT_TRUE(askClusterInfo());
  mc.command("master none");
  EXPECT_FALSE(askClusterInfo());
  EXPECT_EQ(vnerrno, VNE_NO_MASTER);
}

TEST(LsTransport, SameMasterAnnouncedTwiceEndsWithTimeOutNotALoop) {
  MiniCluster mc(cluster("serverHosts: false\n", "hostc"));
  // hosta names hostb and hostb names itself, while the configured master is hostc. Following each
  // redirection blindly would send to hostb without end.
  mc.command("believe hosta hostb");
  mc.command("believe hostb hostb");
  ClusterClient client(mc);
  EXPECT_FALSE(askClusterInfo());
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  // One request at hostb shows that being sent to the address already in use does not cause
  // another send; the wait runs out instead.
  EXPECT_EQ(count(mc.requests(), "udp hostb code=9"), 1u);
}

TEST(LsTransport, LocalOptionWithServerHostsTakesTheMasterPath) {
  MiniCluster mc(cluster("serverHosts: [hostb, hostc]\n"));
  ClusterClient client(mc, "hostd");
  ASSERT_NE(vnGetMasterName(), nullptr) << vnSysMsg();
  auto log = mc.requests();
  // The bare host name matches any transport and request code, so this rules out all contact with
  // hosta, although hosta is the master and the name comes from a listed server host.
  EXPECT_EQ(count(log, "hosta"), 0u);
  EXPECT_GE(count(log, "udp hostb code=5"), 1u);
}

TEST(LsTransport, StaleReplyIsDroppedAndTheAnswerTaken) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  mc.command("fault hosta 9 stale");
  ClusterClient client(mc);
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
  // A single logged request shows that the client went on waiting after the stale datagram; a
  // resend would have made it two.
  EXPECT_EQ(count(mc.requests(), "code=9"), 1u);
}

TEST(LsTransport, StaleReplyDuringDiscoveryGoesOnWithTheRemainingServerHosts) {
  MiniCluster mc(cluster());
  // With "only" the proper answer does not follow the stale one, so discovery can succeed only by
  // means of another server host.
  mc.command("fault hosta 5 stale only");
  ClusterClient client(mc, "hostd");
  ASSERT_NE(vnGetMasterName(), nullptr) << vnSysMsg();
  EXPECT_STREQ(vnGetMasterName(), "hosta");
  EXPECT_GE(count(mc.requests(), "udp hostb code=5"), 1u);
}

TEST(LsTransport, ReplyFromAnAddressNotAskedIsNeverTaken) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  mc.command("fault hosta 9 wrongaddr");
  ClusterClient client(mc);
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
}

TEST(LsTransport, OnlyForeignRepliesEndInRetryNotInTheirAnswer) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  // "only" withholds the proper answer and "x*" repeats the fault for each request, so the retries
  // meet foreign replies too.
  mc.command("fault hosta 9 wrongaddr only x*");
  ClusterClient client(mc);
  EXPECT_FALSE(askClusterInfo());
  // The impostor answered "denied" every time; that answer must never be reported.
  EXPECT_EQ(vnerrno, VNE_LS_DOWN);
}

TEST(LsTransport, LateReplyToAnEarlierRequestNeverAnswersALaterOne) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  // 1200 ms is just over the 1 second connect time-out: the first send expires, and its answer
  // still arrives about 200 ms later, after the retry has been answered.
  mc.command("fault hosta 9 delay 1200");
  ClusterClient client(mc);
  // The first send times out; the retry to the local slot is answered at once.
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
  // Let the late answer of the first send reach the master slot's socket.
  mc.waitForRequest("nothing");
  // The old cluster reply may now be waiting ahead of this query's answer. The factor 60 from the
  // configuration shows that it was passed over by its reference number and not decoded as a model
  // factor.
  float *factor = vnGetModelFactor("x86_64");
  ASSERT_NE(factor, nullptr) << vnSysMsg();
  EXPECT_FLOAT_EQ(*factor, 60.0f);
}

TEST(LsTransport, DroppedRequestIsSentAgainToTheLocalDaemon) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  // Without "x*" the fault is used up by one request, so the second send is answered; compare the
  // next test, where each send is lost.
  mc.command("fault hosta 9 drop");
  ClusterClient client(mc);
  ASSERT_TRUE(askClusterInfo()) << vnSysMsg();
  EXPECT_EQ(count(mc.requests(), "udp hosta code=9"), 2u);
}

TEST(LsTransport, NoDaemonAnsweringEndsWithDaemonDown) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  mc.command("fault * * drop x*");
  ClusterClient client(mc);
  EXPECT_FALSE(askClusterInfo());
  EXPECT_EQ(vnerrno, VNE_LS_DOWN);
  // The master slot once, the local slot twice.
  EXPECT_EQ(count(mc.requests(), "code=9"), 3u);
}

TEST(LsTransport, NamedHostThatDoesNotAnswerTimesOut) {
  MiniCluster mc(cluster());
  mc.command("fault hostb * drop x*");
  ClusterClient client(mc);
  // A named host is asked once, and neither the master nor the local daemon stands in for it. The
  // error is therefore VNE_TIMEOUT, not the VNE_LS_DOWN of an exhausted retry.
  EXPECT_EQ(callLim_(LS_GET_CLUSNAME, nullptr, nullptr, nullptr, nullptr, "hostb", 0, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  EXPECT_EQ(count(mc.requests(), "udp hostb code=4"), 1u);
}

TEST(LsTransport, NamedHostThatCannotBeResolvedFailsBeforeSending) {
  MiniCluster mc(cluster());
  ClusterClient client(mc);
  EXPECT_EQ(callLim_(LS_GET_CLUSNAME, nullptr, nullptr, nullptr, nullptr, "nosuch", 0, nullptr),
            -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
}

TEST(LsTransport, SendOnlyReturnsAtOnceAndLeavesTheHeader) {
  MiniCluster mc(cluster());
  ClusterClient client(mc);
  VNHeader hdr{};
  // 77 is a marker: finding it unchanged afterwards shows that no reply header was written to hdr.
  hdr.refCode = 77;
  EXPECT_EQ(
      callLim_(LS_GET_CLUSNAME, nullptr, nullptr, nullptr, nullptr, "hostb", LS_SEND_ONLY, &hdr),
      0);
  EXPECT_EQ(hdr.refCode, 77);
  // The call returns without waiting for the daemon, so the log may still be empty at this point;
  // waitForRequest closes that gap where requests() could read too early.
  EXPECT_EQ(count(mc.waitForRequest("udp hostb code=4"), "udp hostb code=4"), 1u);
}

TEST(LsTransport, ReplyCodeWithoutEquivalentGivesCodePlus10000) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  // Code 20 is VNE_NO_ELCLUST, which has no base error number, so 20 + 10000 is reported.
  mc.command("fault hosta 9 code 20");
  ClusterClient client(mc);
  EXPECT_FALSE(askClusterInfo());
  EXPECT_EQ(vnerrno, 10020);
}

TEST(LsTransport, SuccessWithoutReplyRecordDecodesNothing) {
  MiniCluster mc(cluster());
  ClusterClient client(mc);
  VNHeader hdr{};
  ASSERT_EQ(callLim_(LS_GET_CLUSNAME, nullptr, nullptr, nullptr, nullptr, nullptr, LS_LOCAL, &hdr),
            0);
  // Code 1 is VNE_NO_ERR_EX. The length above zero shows that a body did arrive and was left
  // undecoded, since no codec was given.
  EXPECT_EQ(hdr.opCode, 1);
  EXPECT_GT(hdr.length, 0u);
}

TEST(LsTransport, ReplyCodesMapOntoBaseErrorNumbers) {
  const struct {
    // Pairs of reply code and expected vnerrno. The mapping is not one to one: 2 and 8 both give
    // 4, 9 and 26 both give 14. Codes 19, 27, 300 and 0 have no enumerator in lsReplyCode and take
    // the 10000 offset, as does 20.
    int code, vnerr;
  } cases[] = {{2, 4},   {3, 21},  {4, 10},  {5, 11},     {6, 3},      {7, 6},       {8, 4},
               {9, 14},  {10, 15}, {11, 16}, {12, 19},    {13, 17},    {14, 18},     {15, 56},
               {16, 57}, {17, 58}, {18, 59}, {19, 10019}, {20, 10020}, {21, 65},     {22, 64},
               {23, 86}, {24, 85}, {25, 98}, {26, 14},    {27, 10027}, {300, 10300}, {0, 10000}};
  for (const auto &c : cases) {
    err_return_(c.code);
    EXPECT_EQ(vnerrno, c.vnerr) << "reply code " << c.code;
  }
}

// ---- TCP ----

TEST(LsTransport, TcpAsksTheMasterNameFirst) {
  MiniCluster mc(cluster({}, "hostb"));
  ClusterClient client(mc);
  ASSERT_NE(vnGetInfo(), nullptr) << vnSysMsg();
  auto log = mc.requests();
  // The TCP request needs the master's address, which is learned first with a UDP query, code 5,
  // to the local daemon.
  EXPECT_GE(count(log, "udp hosta code=5"), 1u);
  EXPECT_EQ(count(log, "tcp hostb code=8"), 1u);
}

TEST(LsTransport, TcpFollowsOneRedirectionToTheNewMaster) {
  MiniCluster mc(cluster({}, "hostb"));
  ClusterClient client(mc);
  ASSERT_NE(vnGetInfo(), nullptr);
  // The first call has made hostb the known master; clearing the log leaves just the second call's
  // path: hostb, redirection, hostc.
  mc.requests();
  mc.command("master hostc");
  ASSERT_NE(vnGetInfo(), nullptr) << vnSysMsg();
  auto log = mc.requests();
  EXPECT_EQ(count(log, "tcp hostb code=8"), 1u);
  EXPECT_EQ(count(log, "reply=2"), 1u);
  EXPECT_EQ(count(log, "tcp hostc code=8"), 1u);
}

TEST(LsTransport, TcpSecondRedirectionEndsWithDaemonDown) {
  MiniCluster mc(cluster({}, "hostb"));
  ClusterClient client(mc);
  ASSERT_NE(vnGetInfo(), nullptr);
  mc.command("believe hostb hostc");
  // The chain is hostb to hostc to hosta. The first step is followed; the second ends the call,
  // which bounds the work when daemons disagree about the master.
  mc.command("believe hostc hosta");
  EXPECT_EQ(vnGetInfo(), nullptr);
  EXPECT_EQ(vnerrno, VNE_LS_DOWN);
}

TEST(LsTransport, TcpNoMasterKnownFailsWithNoMaster) {
  MiniCluster mc(cluster({}, "hostb"));
  ClusterClient client(mc);
  ASSERT_NE(vnGetInfo(), nullptr);
  mc.command("believe hostb none");
  EXPECT_EQ(vnGetInfo(), nullptr);
  EXPECT_EQ(vnerrno, VNE_NO_MASTER);
}

TEST(LsTransport, TcpRefusedTwiceEndsWithDaemonDownAndAsksTheMasterAgainNextTime) {
  MiniCluster mc(cluster("serverHosts: false\n"));
  ClusterClient client(mc);
  mc.command("refuse hosta");
  EXPECT_EQ(vnGetInfo(), nullptr);
  EXPECT_EQ(vnerrno, VNE_LS_DOWN);
  // Two connection attempts, each with its own master query before it: a refused connection makes
  // the client ask again who the master is.
  EXPECT_EQ(count(mc.requests(), "udp hosta code=5"), 2u);
  mc.command("accept hosta");
  ASSERT_NE(vnGetInfo(), nullptr) << vnSysMsg();
  auto log = mc.requests();
  // One more query shows that the failed call left no remembered master behind; with one, the
  // client would have gone straight to TCP.
  EXPECT_EQ(count(log, "udp hosta code=5"), 1u);
  EXPECT_EQ(count(log, "tcp hosta code=8"), 1u);
}

TEST(LsTransport, TcpMessageForAnotherRequestIsSkipped) {
  MiniCluster mc(cluster());
  mc.command("fault hosta 8 stale tcp");
  ClusterClient client(mc);
  ASSERT_NE(vnGetInfo(), nullptr) << vnSysMsg();
}

TEST(LsTransport, TcpReplyLaterThanTheReceiveTimeOutFails) {
  MiniCluster mc(cluster());
  // 3000 ms is beyond the 2 second receive time-out, which bounds the wait for a TCP reply.
  mc.command("fault hosta 8 delay 3000 tcp");
  ClusterClient client(mc);
  EXPECT_EQ(vnGetInfo(), nullptr);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  // The next exchange uses a fresh connection and gets its own answer.
  ASSERT_NE(vnGetInfo(), nullptr) << vnSysMsg();
}

// ---- wire bytes ----

// A bare daemon: one UDP socket on 127.0.0.1 that answers one datagram with reply(request).
class BarePeer {
public:
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back for
  // VN_LS_PORT. The socket is bound before any client runs, so a request sent before the serving
  // thread starts waits in its buffer.
  BarePeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    dir_.write("vn.conf", "VN_LS_PORT=" + std::to_string(port_) + "\nVN_API_CONNTIMEOUT=1\n");
    dir_.write("hosts", "127.0.0.1 hosta\n");
  }
  // The thread must end before the descriptor it reads from is closed, and destroying a
  // std::thread that is still joinable would terminate the program.
  ~BarePeer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // Answers count datagrams; request_ keeps the last one.
  template <class F> void serve(F reply, int count = 1) {
    // The thread works on this object, so the peer must outlive it. A second serve needs a join
    // first, because assigning to a joinable thread terminates the program.
    thread_ = std::thread([this, reply, count] {
      // Gives up after 5 seconds without a request, so that a client which sends nothing fails its
      // test rather than blocking join for good.
      timeval tv{5, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (int i = 0; i < count; i++) {
        unsigned char buf[65536];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
        if (n <= 0) return;
        request_.assign(buf, buf + n);
        std::vector<unsigned char> out = reply(request_);
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), flen);
      }
    });
  }
  void join() { thread_.join(); }
  const std::string &dir() const { return dir_.path(); }
  // Written by the serving thread without a lock, so read it only after join().
  std::vector<unsigned char> request_;

private:
  vorntest::TempDir dir_;
  int fd_;
  int port_;
  std::thread thread_;
};

TEST(LsWire, ClusterNameRequestAndReplyMatchTheirBytes) {
  BarePeer peer;
  vorntest::ScopedEnv env("VN_ENVDIR", peer.dir());
  vorntest::ScopedEnv conf("VN_CONFDIR", std::nullopt);
  // Must come after the environment is set and before the query: a cluster name cached by an
  // earlier test would be returned without any datagram being sent.
  vnLsReset_();
  initenvReset_();
  vnResetHostCache_();
  peer.serve([](const std::vector<unsigned char> &req) {
    // The answer carries the request's reference number back, code 1, and "mini".
    return std::vector<unsigned char>{req[0], req[1], 0x00, 0x01, 0x00, 0x00, 0x00, 0x08,
                                      0x28,   0x14,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00,   0x00,   0x00, 0x04, 'm',  'i',  'n',  'i'};
  });
  char *name = vnGetClusterName();
  peer.join();
  ASSERT_NE(name, nullptr) << vnSysMsg();
  EXPECT_STREQ(name, "mini");
  // Reference number, request code 4; no body; version 10260; the reserved word.
  ASSERT_EQ(peer.request_.size(), 16u);
  const std::vector<unsigned char> expected = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x28,
                                               0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The first two bytes are left out of the comparison because the reference number differs
  // between requests; it is checked by range below.
  EXPECT_EQ(std::vector<unsigned char>(peer.request_.begin() + 2, peer.request_.end()), expected);
  // High byte first, as on the wire: 0x03 and 0xE8 give 1000, the lowest number accepted.
  unsigned ref = unsigned(peer.request_[0]) << 8 | peer.request_[1];
  EXPECT_GE(ref, 1000u);
  EXPECT_LE(ref, 32759u);
  vnLsReset_();
  initenvReset_();
}

// A datagram is decoded from the bytes that arrived: one cut short of its header, or of the
// body its header announces, is a protocol error, never a reply padded with zeros (which
// would read as an empty cluster name).
TEST(LsWire, DatagramShorterThanItsHeaderOrItsAnnouncedBodyIsAProtocolError) {
  struct Case {
    const char *what;
    size_t keep; // bytes of the whole 24-byte reply that are sent
  };
  // The whole reply is a 16-byte header, a 4-byte string length and "mini". Keeping 20 bytes
  // leaves the length 4 with no characters behind it; keeping 10 ends inside the header.
  const Case cases[] = {
      {"header alone, body of 8 announced", 16},
      {"body cut to 4 of 8 bytes", 20},
      {"datagram shorter than a header", 10},
  };
  for (const auto &c : cases) {
    BarePeer peer;
    vorntest::ScopedEnv env("VN_ENVDIR", peer.dir());
    vorntest::ScopedEnv conf("VN_CONFDIR", std::nullopt);
    vnLsReset_();
    initenvReset_();
    vnResetHostCache_();
    peer.serve([keep = c.keep](const std::vector<unsigned char> &req) {
      std::vector<unsigned char> whole = {req[0], req[1], 0x00, 0x01, 0x00, 0x00, 0x00, 0x08,
                                          0x28,   0x14,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00,   0x00,   0x00, 0x04, 'm',  'i',  'n',  'i'};
      whole.resize(keep);
      return whole;
    });
    // Cleared for each case, as the VNE_PROTOCOL of the case before would otherwise satisfy the
    // check.
    vnerrno = 0;
    EXPECT_EQ(vnGetClusterName(), nullptr) << c.what;
    peer.join();
    EXPECT_EQ(vnerrno, VNE_PROTOCOL) << c.what << ": " << vnSysMsg();
    vnLsReset_();
    initenvReset_();
  }
}

// The system resolver of the bare peer's world: hosta is this host, on 127.0.0.1.
int bareHostName(char *buf, size_t len) {
  snprintf(buf, len, "hosta");
  return 0;
}
hostent *bareByName(const char *name) {
  // Static, like everything below it, because the returned hostent holds pointers to these objects
  // and is read after the function has returned.
  static in_addr_t addr = htonl(INADDR_LOOPBACK);
  static char hostName[] = "hosta";
  static char *aliases[] = {nullptr};
  static char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  static hostent he = {hostName, aliases, AF_INET, 4, addrs};
  return strcmp(name, "hosta") == 0 ? &he : nullptr;
}
// Address look-ups find nothing, so the name hosta can come from the two other functions alone.
hostent *bareByAddr(const void *, socklen_t, int) {
  return nullptr;
}
const vnResolverOps_ bareResolver = {bareByName, bareByAddr, bareHostName};

TEST(LsWire, HostQueryOfTheLocalHostMatchesItsBytes) {
  BarePeer peer;
  vorntest::ScopedEnv env("VN_ENVDIR", peer.dir());
  vorntest::ScopedEnv conf("VN_CONFDIR", std::nullopt);
  vnLsReset_();
  initenvReset_();
  vnResetHostCache_();
  vnSetResolver_(&bareResolver);
  // The cluster name is asked first (is "hosta" the cluster?); both answers are "denied".
  peer.serve(
      [](const std::vector<unsigned char> &req) {
        // Code 9, VNE_DENIED, with a body length of 0: the header is the complete reply, and the
        // code surfaces as VNE_LS_DENIED.
        return std::vector<unsigned char>{req[0], req[1], 0x00, 0x09, 0x00, 0x00, 0x00, 0x00,
                                          0x28,   0x14,   0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      },
      2);
  char *list[] = {const_cast<char *>("hosta")};
  EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, list, 1, 0), nullptr);
  peer.join();
  EXPECT_EQ(vnerrno, VNE_LS_DENIED);
  // Code 6, 56 bytes: ofWhat 1, options 0, host type " ", numHosts 0, requirement " ",
  // two preferred hosts: the local host, then the listed one.
  const std::vector<unsigned char> expected = {
      0x00, 0x06, 0x00, 0x00, 0x00, 0x38, 0x28, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 'h',  'o',  's',  't',  'a',  0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 'h',  'o',  's',  't',  'a',  0x00, 0x00, 0x00};
  // 16 header bytes plus the 56 (0x38) announced. XDR pads strings to four bytes, so each "hosta"
  // takes 4 + 5 + 3 = 12. request_ holds the later of the two datagrams, the host query and not
  // the cluster name query.
  ASSERT_EQ(peer.request_.size(), 72u);
  EXPECT_EQ(std::vector<unsigned char>(peer.request_.begin() + 2, peer.request_.end()), expected);
  // The resolver is process-wide, so it is taken out again, and the host cache emptied, before
  // other tests look up names.
  vnSetResolver_(nullptr);
  vnLsReset_();
  initenvReset_();
  vnResetHostCache_();
}

} // namespace
