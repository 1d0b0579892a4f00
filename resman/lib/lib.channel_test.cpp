// Channels against scripted loopback peers: the table, request/reply, datagrams and the
// polled, queued channels of the services.
#include "lib.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- wire and socket helpers

// A header as the peers put it on the wire: four big-endian words.
std::string header(uint16_t ref, int16_t op, uint32_t len, uint16_t version = 10260) {
  unsigned char b[16] = {};
  auto put = [&](int at, uint32_t w) {
    b[at] = w >> 24;
    b[at + 1] = w >> 16;
    b[at + 2] = w >> 8;
    b[at + 3] = w;
  };
  put(0, static_cast<uint32_t>(ref) << 16 | static_cast<uint16_t>(op));
  put(4, len);
  put(8, static_cast<uint32_t>(version) << 16);
  return std::string(reinterpret_cast<char *>(b), 16);
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
  return s;
}

void writeAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads exactly n bytes (or until the peer closes); what arrived.
std::string readExactly(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

void drainUntilEof(int fd) {
  char buf[4096];
  while (true) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
  }
}

void boundReads(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A raw loopback listener on an ephemeral port.
struct RawListener {
  int fd;
  uint16_t port;
  RawListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = vorntest::loopbackAddr(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 256);
    port = vorntest::boundPort(fd);
  }
  ~RawListener() { close(fd); }
  // Bounded, like every wait of a peer, so that a failing test cannot hang the run.
  int acceptOne() const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    int c = accept(fd, nullptr, nullptr);
    boundReads(c);
    return c;
  }
};

// A peer on its own thread that accepts one connection and plays a script on it. The
// library stays on the test's thread; the peer uses plain sockets only.
class ScriptedPeer {
public:
  explicit ScriptedPeer(std::function<void(int)> script)
      : thread_([this, script] {
          int c = listener_.acceptOne();
          if (c < 0) return;
          script(c);
          close(c);
        }) {}
  ~ScriptedPeer() { thread_.join(); }
  uint16_t port() const { return listener_.port; }

private:
  RawListener listener_;
  std::thread thread_;
};

// Writes bytes in pieces of the given sizes (cycled), pausing between them so that the
// reader sees them as separate arrivals.
void writeInPieces(int fd, const std::string &bytes, std::vector<size_t> pieces) {
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    size_t n = std::min(pieces[k++ % pieces.size()], bytes.size() - at);
    writeAll(fd, bytes.substr(at, n));
    at += n;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int connectedChannel(uint16_t port) {
  int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  if (ch < 0) return -1;
  sockaddr_in peer = vorntest::loopbackAddr(port);
  if (chanConnect(ch, &peer, 5000, 0) < 0) {
    chanClose_(ch);
    return -1;
  }
  return ch;
}

class Channels : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(chanInit_(), 0); }
  void TearDown() override {
    chanSetRecvLimit_(VN_MAX_MSG_BODY);
    chanCloseAll_();
  }
};

// ---- the table

// The table's size is fixed by the first chanInit_ of a process, so these checks run in
// a fresh copy of the test program (the death-test machinery re-executes it) and report
// through its exit status.
int fullTableChecks() {
  vorntest::ChildChecks cc;
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit small = saved;
  small.rlim_cur = 12;
  VORN_CHILD_CHECK(cc, setrlimit(RLIMIT_NOFILE, &small) == 0);
  VORN_CHILD_CHECK(cc, chanInit_() == 0);
  VORN_CHILD_CHECK(cc, setrlimit(RLIMIT_NOFILE, &saved) == 0); // descriptors are not what runs out
  VORN_CHILD_CHECK(cc, chanMaxSize == 12);
  chanData *table = channels;
  VORN_CHILD_CHECK(cc, chanInit_() == 0);
  VORN_CHILD_CHECK(cc, channels == table);
  VORN_CHILD_CHECK(cc, chanMaxSize == 12);

  for (int i = 0; i < 12; i++) VORN_CHILD_CHECK(cc, chanClientSocket_(AF_INET, SOCK_DGRAM, 0) == i);
  VORN_CHILD_CHECK(cc, chanIndex == chanMaxSize);

  vnerrno = 0;
  VORN_CHILD_CHECK(cc,
                   chanClientSocket_(AF_INET, SOCK_DGRAM, 0) == -1 && vnerrno == VNE_NO_CHANNEL);
  vnerrno = 0;
  VORN_CHILD_CHECK(cc, chanServSocket_(SOCK_DGRAM, 0, 0, 0) == -1 && vnerrno == VNE_NO_CHANNEL);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  vnerrno = 0;
  VORN_CHILD_CHECK(cc, chanOpenSock_(s, 0) == -1 && vnerrno == VNE_NO_CHANNEL);
  VORN_CHILD_CHECK(cc,
                   fcntl(s, F_GETFD) != -1); // a caller's socket stays open when no slot is free
  close(s);
  cherrno = 0;
  VORN_CHILD_CHECK(cc, chanOpen_(htonl(INADDR_LOOPBACK), htons(9), 0) == -1 &&
                           cherrno == CHANE_NO_CHANNEL);
  VORN_CHILD_CHECK(cc, chanIndex == chanMaxSize);

  VORN_CHILD_CHECK(cc, chanClose_(7) == 0);
  VORN_CHILD_CHECK(cc, chanClientSocket_(AF_INET, SOCK_DGRAM, 0) == 7);
  return cc.failures();
}

// A process with a million-descriptor limit keeps a table of that size, but pays only
// for the slots it uses.
int millionSlotChecks() {
  vorntest::ChildChecks cc;
  rlimit big{1048576, 1048576};
  if (setrlimit(RLIMIT_NOFILE, &big) != 0) return 0; // not root: nothing to learn here
  auto rssKiB = [] {
    std::string status = vorntest::readFile("/proc/self/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1L : atol(status.c_str() + at + 6);
  };
  long before = rssKiB();
  VORN_CHILD_CHECK(cc, chanInit_() == 0);
  VORN_CHILD_CHECK(cc, chanMaxSize == 1048576);
  VORN_CHILD_CHECK(cc, chanServSocket_(SOCK_STREAM, 0, 5, 0) >= 0);
  chanData *chans;
  timeval tv{0, 0};
  VORN_CHILD_CHECK(cc, chanPoll(&chans, &tv) >= 0);
  long grown = rssKiB() - before;
  if (grown >= 4096) fprintf(stderr, "resident memory grew by %ld KiB\n", grown);
  VORN_CHILD_CHECK(cc, grown < 4096); // table and poll set are not committed up front
  return cc.failures();
}

TEST(FreshTable, FullTableFailsEveryCreatorAndTheNextCreatorGetsTheClosedSlot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(fullTableChecks()), ::testing::ExitedWithCode(0), "");
}

TEST(FreshTable, MillionSlotTableCostsOnlyTheSlotsInUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(millionSlotChecks()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Channels, IndexesOutsideTheTableAreRejectedWithTheirOwnNumbers) {
  for (int bad : {-1, chanMaxSize}) {
    vnerrno = 0;
    EXPECT_EQ(chanClose_(bad), -1);
    EXPECT_EQ(vnerrno, VNE_INTERNAL);
    Buffer *b = nullptr;
    cherrno = 0;
    EXPECT_EQ(chanEnqueue_(bad, b), -1);
    EXPECT_EQ(cherrno, CHANE_BAD_INDEX);
    cherrno = 0;
    EXPECT_EQ(chanDequeue_(bad, &b), -1);
    EXPECT_EQ(cherrno, CHANE_BAD_INDEX);
    vnerrno = 0;
    EXPECT_EQ(chanSock_(bad), -1);
    EXPECT_EQ(vnerrno, VNE_BAD_CHANNEL);
    vnerrno = 0;
    EXPECT_EQ(chanSetMode_(bad, CHAN_MODE_NONBLOCK), -1);
    EXPECT_EQ(vnerrno, VNE_BAD_CHANNEL);
    chanInactivate_(bad);
    chanActivate_(bad);
  }
}

// Slots above the high-water mark are zero-filled; their handle 0 must not be taken for
// standard input.
TEST_F(Channels, NeverUsedSlotIsNoSocket) {
  int unused = chanIndex + 1;
  if (unused >= chanMaxSize) GTEST_SKIP() << "no slot left above the high-water mark";
  ASSERT_NE(fcntl(0, F_GETFD), -1);
  cherrno = 0;
  EXPECT_EQ(chanClose_(unused), -1);
  EXPECT_EQ(cherrno, CHANE_NO_SOCKET);
  EXPECT_EQ(chanSock_(unused), -1);
  EXPECT_EQ(chanSetMode_(unused, CHAN_MODE_NONBLOCK), -1);
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";
}

TEST_F(Channels, ClientSocketIsBoundCloseOnExecAndAboveTheStandardDescriptors) {
  vnerrno = 0;
  EXPECT_EQ(chanClientSocket_(AF_INET6, SOCK_STREAM, 0), -1);
  EXPECT_EQ(vnerrno, VNE_INTERNAL);
  int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ch, 0);
  int s = chanSock_(ch);
  EXPECT_GT(s, 2);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  EXPECT_NE(vorntest::boundPort(s), 0);
  EXPECT_EQ(channels[ch].type, CH_TYPE_TCP);
  EXPECT_EQ(channels[ch].state, CH_DISC);
}

TEST_F(Channels, CloseAllButKeepsExactlyTheGivenChannel) {
  int a = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
  int b = chanServSocket_(SOCK_DGRAM, 0, 0, 0);
  int c = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  int keptFd = chanSock_(b);
  chanCloseAllBut_(b);
  EXPECT_EQ(channels[a].handle, -1);
  EXPECT_EQ(channels[c].handle, -1);
  EXPECT_EQ(channels[b].handle, keptFd);
  EXPECT_NE(fcntl(keptFd, F_GETFD), -1);
}

TEST_F(Channels, StashedBufferSurvivesFreeUntilUnstashed) {
  Buffer *b = nullptr;
  ASSERT_EQ(chanAllocBuf_(&b, 8), 0);
  EXPECT_EQ(b->len, 0);
  EXPECT_EQ(b->pos, 0);
  EXPECT_EQ(std::string(b->data, 8), std::string(8, '\0'));
  b->stashed = 1;
  EXPECT_EQ(chanFreeBuf_(b), 0);
  b->data[0] = 'x'; // still ours: the sanitizer would flag a freed buffer
  EXPECT_EQ(chanFreeStashedBuf_(b), 0);
  EXPECT_EQ(chanFreeStashedBuf_(nullptr), -1);
  EXPECT_EQ(chanFreeBuf_(nullptr), 0);
}

// ---- request and reply

TEST_F(Channels, RpcSendsTheExtraBlockBehindTheRequestAndTakesAnEmptyReply) {
  std::string request = header(1, 7, 4) + "ABCD";
  std::string extra = "0123456789";
  std::string seen;
  ScriptedPeer peer([&](int fd) {
    seen = readExactly(fd, request.size() + 4 + extra.size());
    writeAll(fd, header(1, 0, 0));
    drainUntilEof(fd);
  });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  Buffer second{nullptr, nullptr, extra.data(), 0, static_cast<int>(extra.size()), 0};
  Buffer req{&second, nullptr, request.data(), 0, static_cast<int>(request.size()), 0};
  Buffer reply{};
  reply.data = reinterpret_cast<char *>(&reply); // must be replaced by null
  VNHeader hdr{};
  ASSERT_EQ(chanRPC(ch, &req, &reply, &hdr, 5000), 0) << vnSysMsg();
  EXPECT_EQ(reply.len, 0);
  EXPECT_EQ(reply.data, nullptr);
  chanClose_(ch);
  EXPECT_EQ(seen, request + std::string("\x00\x00\x00\x0a", 4) + extra);
}

// The reply fixture is the header 03 E9 FF FD 00 00 00 18 28 14 00 00 00 00 00 00 with
// its 24 body bytes, delivered in pieces as peers do.
TEST_F(Channels, RpcReassemblesAReplyHoweverThePeerFragmentsIt) {
  const unsigned char fixture[] = {0x03, 0xE9, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x18,
                                   0x28, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::string body = pattern(24, 3);
  std::string wire = std::string(reinterpret_cast<const char *>(fixture), 16) + body;
  const std::vector<std::vector<size_t>> fragmentations = {{40}, {1}, {3, 7}, {15, 2, 23}};
  for (const auto &pieces : fragmentations) {
    ScriptedPeer peer([&](int fd) {
      writeInPieces(fd, wire, pieces);
      drainUntilEof(fd);
    });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer reply{};
    VNHeader hdr{};
    ASSERT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 5000), 0) << pieces[0];
    EXPECT_EQ(hdr.refCode, 1001);
    EXPECT_EQ(hdr.opCode, -3);
    EXPECT_EQ(hdr.length, 24u);
    EXPECT_EQ(hdr.version, 10260);
    ASSERT_EQ(reply.len, 24);
    EXPECT_EQ(std::string(reply.data, 24), body);
    free(reply.data);
    chanClose_(ch);
  }
}

// Bodies read into kept storage: the storage is reused while it is large enough, replaced
// by larger storage when not, and left alone by a reply that fails mid-body.
TEST_F(Channels, RpcIntoKeptStorageReusesItAndGrowsItOnlyWhenTooSmall) {
  struct Step {
    size_t len;
    bool cut; // the peer stops half-way through the body
    bool fresh;
    bool sameStorage;
  };
  const Step steps[] = {{64, false, true, false},  {16, false, false, true},
                        {64, false, false, true},  {4096, false, true, false},
                        {4096, true, false, true}, {100, false, false, true}};
  ReplyStore_ store;
  char *last = nullptr;
  int n = 0;
  for (const Step &step : steps) {
    const std::string body = pattern(step.len, n++);
    ScriptedPeer peer([&](int fd) {
      writeAll(fd,
               header(7, 0, uint32_t(step.len)) + (step.cut ? body.substr(0, step.len / 2) : body));
    });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer reply{};
    VNHeader hdr{};
    const int rc = chanRPCInto_(ch, nullptr, &reply, &hdr, 5000, &store);
    chanClose_(ch);
    ASSERT_EQ(rc, step.cut ? -1 : 0) << step.len;
    ASSERT_NE(store.data, nullptr);
    EXPECT_GE(store.size, step.len);
    EXPECT_EQ(store.data == last, step.sameStorage) << step.len;
    last = store.data;
    if (step.cut) {
      EXPECT_EQ(reply.data, nullptr);
      continue;
    }
    EXPECT_EQ(store.fresh, step.fresh) << step.len;
    EXPECT_EQ(reply.data, store.data);
    ASSERT_EQ(reply.len, int(step.len));
    EXPECT_EQ(std::string(reply.data, step.len), body);
  }
  releaseReplyStore_(&store);
  EXPECT_EQ(store.data, nullptr);
  EXPECT_EQ(store.size, 0u);
}

TEST_F(Channels, RpcRefusesAnOversizedReplyBeforeReadingItsBody) {
  ScriptedPeer peer([&](int fd) {
    writeAll(fd, header(1, 0, VN_MAX_MSG_BODY + 1) + "MARK");
    drainUntilEof(fd);
  });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  Buffer reply{};
  VNHeader hdr{};
  vnerrno = 0;
  EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 5000), -1);
  EXPECT_EQ(vnerrno, VNE_PROTOCOL);
  EXPECT_EQ(reply.data, nullptr);
  char next[4];
  ASSERT_EQ(chanRead_(ch, next, 4), 4) << "the channel stays open and nothing was consumed";
  EXPECT_EQ(std::string(next, 4), "MARK");
  chanClose_(ch);
}

TEST_F(Channels, RpcPeerClosingMidBodyLeavesNoHalfBody) {
  ScriptedPeer peer([&](int fd) { writeAll(fd, header(1, 0, 100) + pattern(10, 1)); });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  Buffer reply{};
  VNHeader hdr{};
  vnerrno = 0;
  EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 5000), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_EQ(reply.data, nullptr);
  EXPECT_EQ(channels[ch].state, CH_CONN) << "a failed exchange leaves the channel open";
  chanClose_(ch);
}

TEST_F(Channels, RpcToAPeerThatNeverRepliesTimesOut) {
  ScriptedPeer peer([](int fd) { drainUntilEof(fd); });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  std::string request = header(2, 1, 0);
  Buffer req{nullptr, nullptr, request.data(), 0, 16, 0};
  Buffer reply{};
  VNHeader hdr{};
  vnerrno = 0;
  EXPECT_EQ(chanRPC(ch, &req, &reply, &hdr, 200), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  chanClose_(ch);
}

// A peer that stops in the middle of its reply must not hold the caller past its time-out.
// The peer completes the reply only if the caller is still waiting much later, so a caller
// that hangs sees a whole reply where it should have given up.
TEST_F(Channels, RpcGivesUpOnAPeerThatStallsInsideTheReply) {
  const std::vector<std::pair<std::string, std::string>> stalls = {
      {header(1, 0, 8).substr(0, 5), header(1, 0, 8).substr(5) + pattern(8, 2)},
      {header(1, 0, 8) + pattern(3, 2), pattern(8, 2).substr(3)},
  };
  for (const auto &[first, rest] : stalls) {
    ScriptedPeer peer([&, first = first, rest = rest](int fd) {
      writeAll(fd, first);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20000) != 0) return; // the caller gave up and closed
      writeAll(fd, rest);
      drainUntilEof(fd);
    });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer reply{};
    VNHeader hdr{};
    EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 300), -1) << first.size();
    EXPECT_EQ(reply.data, nullptr);
    free(reply.data);
    chanClose_(ch);
  }
}

// Pieces that each arrive well within the time-out must not add up to more than it: the
// header and the body of one reply share one deadline. The peer goes on dripping for far
// longer than the time-out, so a caller that waits per piece ends with the whole reply.
TEST_F(Channels, RpcReplyDrippedByteByByteEndsAtTheTimeOutOfTheWholeReply) {
  const std::string whole = header(1, 0, 24) + pattern(24, 3);
  const std::vector<std::pair<const char *, size_t>> drips = {{"from the header", 0},
                                                              {"from the body", 16}};
  for (const auto &[what, sentAtOnce] : drips) {
    ScriptedPeer peer([&, sentAtOnce = sentAtOnce](int fd) {
      writeAll(fd, whole.substr(0, sentAtOnce));
      for (size_t at = sentAtOnce; at < whole.size(); at++) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 0) return; // the caller gave up and closed
        writeAll(fd, whole.substr(at, 1));
      }
      drainUntilEof(fd);
    });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer reply{};
    VNHeader hdr{};
    vnerrno = 0;
    EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 600), -1) << what;
    EXPECT_EQ(vnerrno, VNE_TIMEOUT) << what;
    EXPECT_EQ(reply.data, nullptr) << what;
    free(reply.data);
    chanClose_(ch);
  }
}

// A peer that closes its end in the middle of a reply ended the stream in order; telling
// the user the connection was reset points at the wrong fault.
TEST_F(Channels, RpcPeerEndingTheStreamMidReplyIsNotReportedAsAReset) {
  const std::vector<std::pair<const char *, std::string>> cuts = {
      {"inside the header", header(1, 0, 8).substr(0, 7)},
      {"inside the body", header(1, 0, 8) + pattern(3, 4)},
  };
  for (const auto &[what, sent] : cuts) {
    ScriptedPeer peer([&, sent = sent](int fd) { writeAll(fd, sent); });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer reply{};
    VNHeader hdr{};
    vnerrno = 0;
    EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 5000), -1) << what;
    EXPECT_EQ(vnerrno, VNE_MSG_IO) << what;
    EXPECT_EQ(errno, ENOTCONN) << what;
    EXPECT_EQ(std::string(vnSysMsg()).find("reset"), std::string::npos) << vnSysMsg();
    chanClose_(ch);
  }
}

// A wait cut to whole seconds would give up at 1 s, before the reply.
TEST_F(Channels, RpcWaitKeepsTheTimeOutsPartBelowOneSecond) {
  ScriptedPeer peer([](int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    writeAll(fd, header(1, 0, 0));
    drainUntilEof(fd);
  });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  Buffer reply{};
  VNHeader hdr{};
  EXPECT_EQ(chanRPC(ch, nullptr, &reply, &hdr, 1900), 0) << vnSysMsg();
  chanClose_(ch);
}

TEST_F(Channels, RpcWithoutReplyBufferReturnsOnceWritten) {
  std::string request = header(3, 4, 4) + "WXYZ";
  std::string seen;
  {
    ScriptedPeer peer([&](int fd) { seen = readExactly(fd, 20); });
    int ch = connectedChannel(peer.port());
    ASSERT_GE(ch, 0);
    Buffer req{nullptr, nullptr, request.data(), 0, 20, 0};
    EXPECT_EQ(chanRPC(ch, &req, nullptr, nullptr, 0), 0);
    chanClose_(ch);
  }
  EXPECT_EQ(seen, request);
}

// With LC_COMM every step of the exchange is traced, in order.
TEST_F(Channels, RpcTracesItsStepsUnderTheCommunicationClass) {
  ScriptedPeer peer([&](int fd) {
    readExactly(fd, 16);
    writeAll(fd, header(1, 0, 4) + "BODY");
    drainUntilEof(fd);
  });
  int ch = connectedChannel(peer.port());
  ASSERT_GE(ch, 0);
  std::string request = header(1, 2, 0);
  Buffer req{nullptr, nullptr, request.data(), 0, 16, 0};
  Buffer reply{};
  VNHeader hdr{};
  std::string log;
  {
    vorntest::CaptureFd err;
    vnOpenLog("chtest", nullptr, 1, "LOG_DEBUG2");
    logclass = LC_COMM;
    EXPECT_EQ(chanRPC(ch, &req, &reply, &hdr, 2500), 0);
    logclass = 0;
    vnOpenLog("chtest", nullptr, 1, "LOG_WARNING");
    fflush(stderr);
    log = err.take();
  }
  free(reply.data);
  chanClose_(ch);
  const std::string steps[] = {
      "chanRPC: Entering ... chfd=" + std::to_string(ch),
      "chanRPC: sending 16 bytes",
      "chanRPC: waiting for reply timeout=2500 ms",
      "chanRPC: reading reply header",
      "chanRPC: reading reply size=4",
      "chanRPC: Leaving...repy_size=4",
  };
  size_t at = 0;
  for (const auto &step : steps) {
    size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << log;
    at = found + step.size();
  }
}

// ---- datagrams

TEST_F(Channels, DatagramsTravelToAServerChannelAndBack) {
  int srv = chanServSocket_(SOCK_DGRAM, 0, 0, 0);
  ASSERT_GE(srv, 0);
  EXPECT_EQ(channels[srv].type, CH_TYPE_UDP);
  EXPECT_EQ(channels[srv].state, CH_WAIT);
  sockaddr_in srvAddr = vorntest::loopbackAddr(vorntest::boundPort(chanSock_(srv)));
  int cli = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(cli, 0);

  ASSERT_EQ(chanSendData(cli, "ping", 4, &srvAddr), 0);
  char buf[16] = {};
  sockaddr_in from{};
  ASSERT_EQ(chanReceiveData(srv, buf, sizeof buf, &from, 2000), 0) << vnSysMsg();
  EXPECT_STREQ(buf, "ping");
  EXPECT_EQ(ntohs(from.sin_port), vorntest::boundPort(chanSock_(cli)));

  ASSERT_EQ(chanSendData(srv, "pong", 4, &from), 0);
  memset(buf, 0, sizeof buf);
  ASSERT_EQ(chanReceiveData(cli, buf, sizeof buf, &from, 2000), 0);
  EXPECT_STREQ(buf, "pong");

  vnerrno = 0;
  EXPECT_EQ(chanReceiveData(cli, buf, sizeof buf, &from, 100), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
}

// A connected datagram channel to a port nobody serves: after a wait the refusal means
// the daemon is down; without one it is a plain receive failure.
TEST_F(Channels, ClosedUdpPortIsDaemonDownOnlyAfterAWait) {
  const struct {
    int timeout;
    int expected;
  } cases[] = {{1000, VNE_LS_DOWN}, {-1, VNE_MSG_IO}};
  for (const auto &c : cases) {
    // Leased: nothing is bound to it, and no other test binds it meanwhile.
    vorntest::PortLease unbound;
    sockaddr_in closed = vorntest::loopbackAddr(unbound.port());

    int ch = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(ch, 0);
    ASSERT_EQ(chanConnect(ch, &closed, 1000, 0), 0);
    EXPECT_EQ(channels[ch].state, CH_CONN);
    ASSERT_EQ(chanSendData(ch, "x", 1, nullptr), 0);
    // The refusal arrives as a pending socket error; make sure it is there before a
    // receive that would otherwise block.
    pollfd p{chanSock_(ch), 0, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[8];
    vnerrno = 0;
    EXPECT_EQ(chanReceiveData(ch, buf, sizeof buf, nullptr, c.timeout), -1);
    EXPECT_EQ(vnerrno, c.expected) << c.timeout;
    chanClose_(ch);
  }
}

TEST_F(Channels, DatagramCallsRefuseStreamChannelsAndConnectRefusesAConnectedOne) {
  RawListener l;
  int ch = connectedChannel(l.port);
  ASSERT_GE(ch, 0);
  char buf[4];
  vnerrno = 0;
  EXPECT_EQ(chanSendData(ch, "x", 1, nullptr), -1);
  EXPECT_EQ(vnerrno, VNE_INTERNAL);
  vnerrno = 0;
  EXPECT_EQ(chanReceiveData(ch, buf, 4, nullptr, 10), -1);
  EXPECT_EQ(vnerrno, VNE_INTERNAL);
  sockaddr_in peer = vorntest::loopbackAddr(l.port);
  vnerrno = 0;
  EXPECT_EQ(chanConnect(ch, &peer, 1000, 0), -1);
  EXPECT_EQ(vnerrno, VNE_INTERNAL);
}

TEST_F(Channels, ConnectToAClosedTcpPortFailsWithConnectError) {
  vorntest::RefusingPort refusing;
  sockaddr_in closed = vorntest::loopbackAddr(refusing.port());
  int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(ch, 0);
  vnerrno = 0;
  EXPECT_EQ(chanConnect(ch, &closed, 2500, 0), -1);
  EXPECT_EQ(vnerrno, VNE_CONNECT);
  EXPECT_EQ(channels[ch].state, CH_DISC);
}

// ---- polled channels

// A listening channel and the server side of one raw client, accepted through it.
class Polled : public Channels {
protected:
  void SetUp() override {
    Channels::SetUp();
    listenCh_ = chanServSocket_(SOCK_STREAM, 0, 1024, CHAN_OP_SOREUSE);
    ASSERT_GE(listenCh_, 0);
    port_ = vorntest::boundPort(chanSock_(listenCh_));
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    Channels::TearDown();
  }
  int rawClient() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = vorntest::loopbackAddr(port_);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) return -1;
    boundReads(fd);
    clients_.push_back(fd);
    return fd;
  }
  // Polls until the listener reports a client and accepts it.
  int acceptClient() {
    for (int round = 0; round < 100; round++) {
      chanData *t = poll(1);
      if (t[listenCh_].revents & CHAN_EV_READ) return chanAccept_(listenCh_, nullptr);
    }
    return -1;
  }
  chanData *poll(long seconds = 0) {
    chanData *t = nullptr;
    timeval tv{seconds, 0};
    lastReady_ = chanPoll(&t, &tv);
    return t;
  }
  // Polls until the channel reports one of the bits (bounded).
  int pollFor(int ch, int bits) {
    for (int round = 0; round < 200; round++) {
      chanData *t = poll(1);
      if (t[ch].revents & bits) return t[ch].revents;
    }
    return 0;
  }
  int queued(Buffer *head) {
    int n = 0;
    for (Buffer *b = head->forw; b != head; b = b->forw) n++;
    return n;
  }
  // Waits until the socket has bytes for the server side, so that one poll sees them.
  void settle(int ch) {
    pollfd p{chanSock_(ch), POLLIN, 0};
    ::poll(&p, 1, 2000);
  }

  int listenCh_ = -1;
  uint16_t port_ = 0;
  int lastReady_ = 0;
  std::vector<int> clients_;
};

TEST_F(Polled, MessageIsReportedOnlyWhenItsLastByteHasArrived) {
  const struct {
    const char *name;
    std::vector<size_t> pieces;
  } cases[] = {
      {"header then body", {16, 100}},
      {"one byte at a time", {1}},
      {"header split, body split", {7, 9, 50, 50}},
  };
  std::string body = pattern(100, 9);
  std::string msg = header(42, 5, 100) + body;
  for (const auto &c : cases) {
    int fd = rawClient();
    ASSERT_GE(fd, 0);
    int ch = acceptClient();
    ASSERT_GE(ch, 0) << c.name;
    size_t at = 0, k = 0;
    bool reported = false;
    while (at < msg.size()) {
      size_t n = std::min(c.pieces[k++ % c.pieces.size()], msg.size() - at);
      writeAll(fd, msg.substr(at, n));
      at += n;
      // one read per poll: poll until this piece has been taken from the socket
      settle(ch);
      for (int round = 0; round < 4; round++) {
        chanData *t = poll();
        if (t[ch].revents & CHAN_EV_READ) {
          ASSERT_EQ(at, msg.size()) << c.name << ": reported before the last byte";
          reported = true;
        }
        pollfd p{chanSock_(ch), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) break;
      }
    }
    ASSERT_TRUE(reported) << c.name;
    Buffer *b = nullptr;
    ASSERT_EQ(chanDequeue_(ch, &b), 0);
    EXPECT_EQ(b->len, 116);
    EXPECT_EQ(std::string(b->data, 116), msg) << c.name;
    EXPECT_EQ(b->forw, nullptr);
    chanFreeBuf_(b);
    chanClose_(ch);
  }
}

TEST_F(Polled, SecondMessageStaysInTheSocketUntilTheFirstIsDequeued) {
  int fd = rawClient();
  int ch = acceptClient();
  ASSERT_GE(ch, 0);
  std::string first = header(1, 1, 4) + "AAAA", second = header(2, 1, 0);
  writeAll(fd, first + second);
  ASSERT_TRUE(pollFor(ch, CHAN_EV_READ));
  for (int round = 0; round < 3; round++) {
    chanData *t = poll();
    EXPECT_EQ(t[ch].revents & CHAN_EV_READ, CHAN_EV_READ) << "still waiting to be taken";
    EXPECT_EQ(queued(t[ch].recv), 1);
  }
  Buffer *b = nullptr;
  ASSERT_EQ(chanDequeue_(ch, &b), 0);
  EXPECT_EQ(std::string(b->data, b->len), first);
  chanFreeBuf_(b);
  ASSERT_TRUE(pollFor(ch, CHAN_EV_READ));
  ASSERT_EQ(chanDequeue_(ch, &b), 0);
  EXPECT_EQ(std::string(b->data, b->len), second);
  chanFreeBuf_(b);
  cherrno = 0;
  EXPECT_EQ(chanDequeue_(ch, &b), -1);
  EXPECT_EQ(cherrno, CHANE_QUEUE_EMPTY);
}

TEST_F(Polled, AnnouncementAboveTheLimitDropsThePeerAndNeverYieldsAMessage) {
  chanSetRecvLimit_(1000);
  const struct {
    uint32_t length;
    bool refused;
  } cases[] = {{1000, false}, {1001, true}, {0xffffffffu, true}};
  for (const auto &c : cases) {
    int fd = rawClient();
    int ch = acceptClient();
    ASSERT_GE(ch, 0);
    writeAll(fd, header(9, 9, c.length));
    settle(ch);
    chanData *t = poll();
    if (!c.refused) {
      EXPECT_FALSE(t[ch].revents & CHAN_EV_EXCEPT) << c.length;
      EXPECT_EQ(t[ch].recv->forw->len, static_cast<int>(16 + c.length));
      chanClose_(ch);
      continue;
    }
    EXPECT_TRUE(t[ch].revents & CHAN_EV_EXCEPT) << c.length;
    EXPECT_EQ(t[ch].chanerr, CHANERR_BAD_HEADER);
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0) << "the peer is cut off";
    for (int round = 0; round < 3; round++) {
      t = poll();
      EXPECT_FALSE(t[ch].revents & CHAN_EV_READ) << "a refused header is no message";
    }
    chanClose_(ch);
  }
}

TEST_F(Polled, PeerClosingMidMessageIsAnException) {
  int fd = rawClient();
  int ch = acceptClient();
  ASSERT_GE(ch, 0);
  writeAll(fd, header(1, 1, 100) + pattern(10, 2));
  shutdown(fd, SHUT_WR);
  int ev = pollFor(ch, CHAN_EV_EXCEPT);
  ASSERT_TRUE(ev & CHAN_EV_EXCEPT);
  EXPECT_FALSE(ev & CHAN_EV_READ);
  if (ev != CHAN_EV_EXCEPT) { // not a bare hang-up: the failed read says why
    EXPECT_EQ(channels[ch].chanerr, CHANERR_READ);
  }
}

TEST_F(Polled, PartlyAcceptedSendKeepsTheRestQueuedInOrder) {
  int fd = rawClient();
  int ch = acceptClient();
  ASSERT_GE(ch, 0);
  const size_t size = 8 << 20; // far beyond what the socket buffers take at once
  std::string payload = pattern(size, 5);
  Buffer *b = nullptr;
  ASSERT_EQ(chanAllocBuf_(&b, static_cast<int>(size)), 0);
  memcpy(b->data, payload.data(), size);
  b->len = static_cast<int>(size);
  ASSERT_EQ(chanEnqueue_(ch, b), 0);
  chanData *t = poll();
  EXPECT_TRUE(t[ch].revents & CHAN_EV_WRITE);
  ASSERT_EQ(queued(t[ch].send), 1) << "the socket cannot have taken 8 MiB at once";
  EXPECT_GT(t[ch].send->forw->pos, 0);
  EXPECT_LT(t[ch].send->forw->pos, static_cast<int>(size));

  std::string got;
  std::thread reader([&] { got = readExactly(fd, size); });
  for (int round = 0; round < 100000 && queued(channels[ch].send) > 0; round++) poll(1);
  reader.join();
  EXPECT_EQ(queued(channels[ch].send), 0);
  EXPECT_TRUE(got == payload);
}

TEST_F(Polled, InactiveChannelIsLeftOutUntilReactivated) {
  int fd = rawClient();
  int ch = acceptClient();
  ASSERT_GE(ch, 0);
  chanInactivate_(ch);
  EXPECT_EQ(channels[ch].state, CH_INACTIVE);
  chanInactivate_(ch);
  EXPECT_EQ(channels[ch].prestate, CH_CONN) << "inactivating twice keeps the saved state";
  writeAll(fd, header(1, 1, 0));
  settle(ch);
  chanData *t = poll();
  EXPECT_EQ(t[ch].revents, 0);
  chanActivate_(ch);
  EXPECT_EQ(channels[ch].state, CH_CONN);
  EXPECT_TRUE(pollFor(ch, CHAN_EV_READ));
}

TEST_F(Polled, QueueOperationsRefuseChannelsWithoutQueues) {
  RawListener l;
  int blocking = connectedChannel(l.port);
  ASSERT_GE(blocking, 0);
  Buffer *b = nullptr;
  cherrno = 0;
  EXPECT_EQ(chanEnqueue_(blocking, b), -1);
  EXPECT_EQ(cherrno, CHANE_NOT_CONNECTED);
  cherrno = 0;
  EXPECT_EQ(chanDequeue_(blocking, &b), -1);
  EXPECT_EQ(cherrno, CHANE_NOT_CONNECTED);
  ASSERT_EQ(chanSetMode_(blocking, CHAN_MODE_NONBLOCK), 0);
  EXPECT_TRUE(fcntl(chanSock_(blocking), F_GETFL) & O_NONBLOCK);
  EXPECT_NE(channels[blocking].send, nullptr);
  EXPECT_NE(channels[blocking].recv, nullptr);
  ASSERT_EQ(chanSetMode_(blocking, CHAN_MODE_BLOCK), 0);
  EXPECT_FALSE(fcntl(chanSock_(blocking), F_GETFL) & O_NONBLOCK);
  EXPECT_NE(channels[blocking].send, nullptr) << "queues are kept";
}

TEST_F(Polled, NonblockingOpenEndsConnectedWithQueues) {
  int ch = chanOpen_(htonl(INADDR_LOOPBACK), htons(port_), 0);
  ASSERT_GE(ch, 0);
  int s = chanSock_(ch);
  EXPECT_GT(s, 2);
  EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  if (channels[ch].state == CH_PRECONN) {
    Buffer *b = nullptr;
    cherrno = 0;
    EXPECT_EQ(chanEnqueue_(ch, b), -1);
    EXPECT_EQ(cherrno, CHANE_NOT_CONNECTED);
    EXPECT_TRUE(pollFor(ch, CHAN_EV_WRITE) & CHAN_EV_WRITE);
  }
  EXPECT_EQ(channels[ch].state, CH_CONN);
  ASSERT_NE(channels[ch].send, nullptr);
  ASSERT_NE(channels[ch].recv, nullptr);

  int server = acceptClient();
  ASSERT_GE(server, 0);
  std::string msg = header(5, 5, 3) + "abc";
  Buffer *b = nullptr;
  ASSERT_EQ(chanAllocBuf_(&b, static_cast<int>(msg.size())), 0);
  memcpy(b->data, msg.data(), msg.size());
  b->len = static_cast<int>(msg.size());
  ASSERT_EQ(chanEnqueue_(ch, b), 0);
  ASSERT_TRUE(pollFor(server, CHAN_EV_READ));
  Buffer *in = nullptr;
  ASSERT_EQ(chanDequeue_(server, &in), 0);
  EXPECT_EQ(std::string(in->data, in->len), msg);
  chanFreeBuf_(in);
}

TEST_F(Polled, NonblockingOpenToAClosedPortNeverReportsConnected) {
  vorntest::RefusingPort refusing;
  const uint16_t closed = refusing.port();
  cherrno = 0;
  int ch = chanOpen_(htonl(INADDR_LOOPBACK), htons(closed), 0);
  if (ch < 0) {
    EXPECT_EQ(cherrno, CHANE_CONN_FAILED);
    return;
  }
  ASSERT_EQ(channels[ch].state, CH_PRECONN);
  EXPECT_TRUE(pollFor(ch, CHAN_EV_EXCEPT) & CHAN_EV_EXCEPT);
  EXPECT_NE(channels[ch].state, CH_CONN);
}

// Many clients at once, each writing its message in pieces interleaved with everyone
// else's; the server echoes each complete message back through its send queue.
TEST_F(Polled, ServesManyClientsWithInterleavedPartialMessages) {
  const int kClients = 200;
  std::mt19937 rng(12345);
  struct Client {
    int fd;
    std::string msg;
    size_t sent = 0;
  };
  std::vector<Client> clients;
  for (int i = 0; i < kClients; i++) {
    int fd = rawClient();
    ASSERT_GE(fd, 0);
    size_t bodyLen = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    clients.push_back({fd, header(static_cast<uint16_t>(i), 1, static_cast<uint32_t>(bodyLen)) +
                               pattern(bodyLen, i)});
  }
  std::map<int, int> serverCh; // channel -> client index, learned from the refCode
  int accepted = 0, echoed = 0;
  for (int round = 0; round < 20000 && echoed < kClients; round++) {
    // a few clients write their next piece, in random order
    for (int k = 0; k < 20; k++) {
      Client &c = clients[std::uniform_int_distribution<int>(0, kClients - 1)(rng)];
      if (c.sent == c.msg.size()) continue;
      size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 700)(rng),
                                  c.msg.size() - c.sent);
      writeAll(c.fd, c.msg.substr(c.sent, n));
      c.sent += n;
    }
    chanData *t = poll(0);
    if (t[listenCh_].revents & CHAN_EV_READ) {
      ASSERT_GE(chanAccept_(listenCh_, nullptr), 0);
      accepted++;
    }
    for (int ch = 0; ch < chanIndex; ch++) {
      if (ch == listenCh_ || t[ch].handle < 0) continue;
      ASSERT_FALSE(t[ch].revents & CHAN_EV_EXCEPT) << "channel " << ch << " " << t[ch].chanerr;
      if (!(t[ch].revents & CHAN_EV_READ)) continue;
      Buffer *b = nullptr;
      ASSERT_EQ(chanDequeue_(ch, &b), 0);
      int who =
          (static_cast<unsigned char>(b->data[0]) << 8) | static_cast<unsigned char>(b->data[1]);
      ASSERT_LT(who, kClients);
      EXPECT_TRUE(std::string(b->data, b->len) == clients[who].msg) << "client " << who;
      serverCh[ch] = who;
      b->pos = 0;                        // written from its start
      ASSERT_EQ(chanEnqueue_(ch, b), 0); // echo: the buffer now belongs to the channel
      echoed++;
    }
  }
  EXPECT_EQ(accepted, kClients);
  ASSERT_EQ(echoed, kClients);
  // flush the echoes and check every client got its own message back
  for (int round = 0; round < 1000; round++) {
    bool pending = false;
    for (auto [ch, who] : serverCh) pending |= queued(channels[ch].send) > 0;
    if (!pending) break;
    poll(1);
  }
  for (auto [ch, who] : serverCh)
    EXPECT_TRUE(readExactly(clients[who].fd, clients[who].msg.size()) == clients[who].msg)
        << "echo to client " << who;
}

} // namespace
