// Sockets, fixed-length and time-limited I/O, and the connection table, against peers on
// 127.0.0.1 and socket pairs made by the tests themselves.
#include "lib.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vorntest::boundPort;
using vorntest::loopbackAddr;

// A listening socket on 127.0.0.1 and an ephemeral port.
int listenOn(int backlog) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopbackAddr(0);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, backlog), 0);
  return s;
}

// A port on 127.0.0.1 where nothing listens, nor starts to while the program runs (a port
// merely closed when chosen could meanwhile become another test's server).
int closedPort() {
  // Static, so one port serves all tests and stays held until the program ends.
  static vorntest::RefusingPort closed;
  return closed.port();
}

// A UDP port on 127.0.0.1 where nothing is bound: datagrams sent there are refused at once.
// It is leased, so that no other test binds it meanwhile.
int closedUdpPort() {
  static vorntest::PortLease closed;
  return closed.port();
}

// Two connected sockets, closed when the test leaves its scope, even through a failed ASSERT.
struct Pair {
  int fd[2] = {-1, -1};
  explicit Pair(int type = SOCK_STREAM) { EXPECT_EQ(socketpair(AF_UNIX, type, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void closeEnd(int i) {
    close(fd[i]);
    // Marks the end as closed, so the destructor does not close a number that may have been given
    // out again.
    fd[i] = -1;
  }
};

TEST(Sockets, CreateSockIsBoundEphemeralCloseOnExecAndAboveStderr) {
  int s = CreateSock_(SOCK_STREAM);
  ASSERT_GT(s, 2);
  // A port above 0 shows that the bind took place, as an unbound socket reports 0.
  EXPECT_GT(boundPort(s), 0);
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  close(s);
  int a = CreateAuthSock(SOCK_DGRAM);
  ASSERT_GT(a, 2);
  EXPECT_GT(boundPort(a), 0);
  close(a);
}

TEST(Sockets, LowDescriptorIsMovedAboveTwoAndTheOriginalClosed) {
  // Standard input is borrowed for this test, so a copy is kept to put it back.
  int saved = dup(0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(dup2(p[0], 0), 0);
  close(p[0]);
  int moved = get_nonstd_desc_(0);
  // Has to be looked at before the next line makes descriptor 0 valid again.
  bool stdinClosed = fcntl(0, F_GETFD) < 0 && errno == EBADF;
  dup2(saved, 0);
  close(saved);
  EXPECT_GT(moved, 2);
  EXPECT_TRUE(stdinClosed);
  // The copy is the pipe: what is written comes out of it.
  ASSERT_EQ(write(p[1], "z", 1), 1);
  char c = 0;
  EXPECT_EQ(read(moved, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  close(moved);
  close(p[1]);
  EXPECT_EQ(get_nonstd_desc_(-1), -1);
  EXPECT_EQ(get_nonstd_desc_(17), 17);
}

TEST(Sockets, TcpCreateFlagsAndErrors) {
  int unbound = TcpCreate_(0, 0);
  ASSERT_GT(unbound, 2);
  EXPECT_EQ(boundPort(unbound), 0);
  close(unbound);

  int server = TcpCreate_(1, 0);
  ASSERT_GT(server, 2);
  int port = boundPort(server);
  EXPECT_GT(port, 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopbackAddr(uint16_t(port));
  // Succeeds without an accept, because the system completes connections into the listener's
  // queue. This proves that TcpCreate_ has called listen.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  close(client);

  vnerrno = 0;
  // The server above still holds the port, so the bind fails and gives -2.
  EXPECT_EQ(TcpCreate_(1, port), -2); // taken
  EXPECT_EQ(vnerrno, VNE_SOCKET);
  close(server);

  vnerrno = 0;
  EXPECT_EQ(TcpCreate_(1, -1), -1);
  EXPECT_EQ(vnerrno, VNE_NO_PRIV_PORT);
}

TEST(Sockets, FreePortSkipsATakenPortAndRefusesMalformedRanges) {
  // Find a port whose successor is free too, and hold the first one.
  int held = -1, port = 0;
  for (int tries = 0; tries < 50 && held < 0; tries++) {
    int s = listenOn(1);
    port = boundPort(s);
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in next{};
    next.sin_family = AF_INET;
    next.sin_addr.s_addr = htonl(INADDR_ANY);
    next.sin_port = htons(u_short(port + 1));
    bool nextFree =
        port < 65534 && bind(probe, reinterpret_cast<sockaddr *>(&next), sizeof next) == 0;
    close(probe);
    if (nextFree)
      held = s;
    else
      close(s);
  }
  ASSERT_GE(held, 0);
  std::string range = std::to_string(port) + "-" + std::to_string(port + 2);
  EXPECT_EQ(free_port(range.c_str()), port + 1);
  close(held);

  EXPECT_EQ(free_port(nullptr), 0);
  EXPECT_EQ(free_port("7000"), 0);
  EXPECT_EQ(free_port("0-10"), 0);
  EXPECT_EQ(free_port("7000-0"), 0);
  EXPECT_EQ(free_port("x-y"), 0);
  EXPECT_EQ(free_port("10-5"), -1); // an empty range has no free port
}

TEST(Sockets, BlockingModeFlags) {
  Pair p;
  // O_APPEND serves as a marker that shows which of the two calls keeps the other flags.
  int other = fcntl(p.fd[0], F_GETFL) | O_APPEND;
  ASSERT_EQ(fcntl(p.fd[0], F_SETFL, other), 0);
  ASSERT_EQ(io_nonblock_(p.fd[0]), 0);
  int flags = fcntl(p.fd[0], F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_FALSE(flags & O_APPEND); // nonblocking only
  ASSERT_EQ(fcntl(p.fd[0], F_SETFL, flags | O_APPEND), 0);
  ASSERT_EQ(io_block_(p.fd[0]), 0);
  flags = fcntl(p.fd[0], F_GETFL);
  EXPECT_FALSE(flags & O_NONBLOCK);
  EXPECT_TRUE(flags & O_APPEND); // the others are kept
}

TEST(FixedIo, PeerClosingHalfWayGivesConnectionReset) {
  Pair p;
  // Half of the ten bytes wanted: the first read succeeds, and the next one meets the end of the
  // stream.
  ASSERT_EQ(write(p.fd[1], "12345", 5), 5);
  p.closeEnd(1);
  char buf[10];
  errno = 0;
  EXPECT_EQ(b_read_fix(p.fd[0], buf, 10), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// Sends len bytes as datagrams of piece bytes, so that every read returns one piece.
std::thread sendInPieces(int fd, int len, int piece) {
  return std::thread([fd, len, piece] {
    std::vector<char> chunk(size_t(piece), 'p');
    for (int sent = 0; sent < len; sent += piece)
      if (send(fd, chunk.data(), size_t(std::min(piece, len - sent)), MSG_NOSIGNAL) < 0) return;
  });
}

TEST(FixedIo, ReadGivesUpAfter3000PiecesButLargeMessagesMayTake300000) {
  {
    Pair p(SOCK_DGRAM);
    // One byte per datagram would need 4000 reads, and b_read_fix stops at 3000 with data still to
    // come.
    std::thread peer = sendInPieces(p.fd[1], 4000, 1);
    std::vector<char> buf(4000);
    EXPECT_EQ(b_read_fix(p.fd[0], buf.data(), 4000), -1);
    // The sender may be blocked on a full queue. Shutting down and closing the reading end makes
    // its send fail, so that join returns.
    shutdown(p.fd[0], SHUT_RDWR);
    p.closeEnd(0);
    peer.join();
  }
  {
    Pair p(SOCK_DGRAM);
    // Just above FIX_LARGE_LEN, so the limit of 300000 calls applies. The 31000 reads needed would
    // exceed the smaller one.
    const int len = 3100000;
    std::thread peer = sendInPieces(p.fd[1], len, 100); // 31000 reads
    std::vector<char> buf(len);
    EXPECT_EQ(b_read_fix(p.fd[0], buf.data(), len), len);
    peer.join();
  }
}

TEST(FixedIo, WriteToAClosedPeerFailsWith7InsteadOfRaisingSigpipe) {
  Pair p;
  p.closeEnd(1);
  char buf[8] = {};
  vnerrno = 0;
  EXPECT_EQ(b_write_fix(p.fd[0], buf, 8), -1);
  EXPECT_EQ(vnerrno, VNE_SOCKET);
  // errno keeps the cause although the function reports through vnerrno.
  EXPECT_EQ(errno, EPIPE);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // send refuses a pipe with ENOTSOCK, and writeSome then falls back to write.
  EXPECT_EQ(b_write_fix(pipeFds[1], buf, 8), 8); // not a socket: written as it is
  EXPECT_EQ(b_read_fix(pipeFds[0], buf, 8), 8);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Both reads use up the whole budget of two seconds. The difference lies in what had arrived: with
// nothing the caller may retry, while after 3 of 8 bytes the message is broken.
TEST(NonblockingIo, ReadOfNothingIsTryAgainAndOfAPieceIsTimedOut) {
  Pair p;
  ASSERT_EQ(io_nonblock_(p.fd[0]), 0);
  char buf[8];
  errno = 0;
  EXPECT_EQ(nb_read_fix(p.fd[0], buf, 8), -1);
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_EQ(write(p.fd[1], "abc", 3), 3);
  errno = 0;
  EXPECT_EQ(nb_read_fix(p.fd[0], buf, 8), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(NonblockingIo, ReadCollectsPiecesAndSeesTheEnd) {
  Pair p;
  ASSERT_EQ(io_nonblock_(p.fd[0]), 0);
  std::thread peer([fd = p.fd[1]] {
    for (const char *piece : {"ab", "cd", "ef", "gh"}) {
      // Four pauses of 20 ms stay far below the budget, so the read has to gather the pieces over
      // several passes.
      usleep(20000);
      EXPECT_EQ(write(fd, piece, 2), 2);
    }
  });
  char buf[9] = {};
  EXPECT_EQ(nb_read_fix(p.fd[0], buf, 8), 8);
  // Joined before the end is closed below, since the thread writes to that descriptor.
  peer.join();
  EXPECT_STREQ(buf, "abcdefgh");
  p.closeEnd(1);
  errno = 0;
  EXPECT_EQ(nb_read_fix(p.fd[0], buf, 8), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST(NonblockingIo, WriteToAClosedPeerIs42AndToAFullOneTimesOut) {
  {
    Pair p;
    ASSERT_EQ(io_nonblock_(p.fd[0]), 0);
    // Closed before the first write, so the loss shows in the first pass and no budget is spent.
    p.closeEnd(1);
    char buf[8] = {};
    vnerrno = 0;
    EXPECT_EQ(nb_write_fix(p.fd[0], buf, 8), -1);
    EXPECT_EQ(vnerrno, VNE_LOST);
  }
  {
    Pair p;
    ASSERT_EQ(io_nonblock_(p.fd[0]), 0);
    // 8388608 bytes: the first writes fill the buffer, then each pass finds no room until the two
    // seconds are over.
    std::vector<char> big(8 << 20); // more than the pair can buffer; nobody reads
    errno = 0;
    EXPECT_EQ(nb_write_fix(p.fd[0], big.data(), int(big.size())), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
}

TEST(Waits, ReadinessTimeOutAndErrors) {
  Pair p;
  // 20 ms. It can be used for several calls because rd_select_ does not change it.
  timeval brief{0, 20000};
  EXPECT_EQ(rd_select_(p.fd[0], &brief), 0);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  // No time limit is given, yet the call returns at once because a byte is waiting; it is not
  // read.
  EXPECT_EQ(rd_select_(p.fd[0], nullptr), 1);
  EXPECT_EQ(rd_select_(-1, &brief), -1);

  Pair hung;
  hung.closeEnd(1);
  EXPECT_EQ(rd_select_(hung.fd[0], &brief), 1); // a hang-up counts as readable

  vnerrno = 0;
  Pair quiet;
  EXPECT_EQ(detectTimeout_(quiet.fd[0], 1), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  // That unread byte makes even a wait without limit end immediately.
  EXPECT_EQ(detectTimeout_(p.fd[0], 0), 0);
}

TEST(Waits, ReadWithTimeoutCollectsPiecesAndReportsTheEnd) {
  Pair p;
  std::thread peer([fd = p.fd[1]] {
    EXPECT_EQ(write(fd, "12", 2), 2);
    // The pause makes it likely that the two halves arrive in separate reads.
    usleep(20000);
    EXPECT_EQ(write(fd, "34", 2), 2);
  });
  char buf[5] = {};
  EXPECT_EQ(nb_read_timeout(p.fd[0], buf, 4, 5), 4);
  peer.join();
  EXPECT_STREQ(buf, "1234");

  vnerrno = 0;
  // Everything sent so far has been read and the peer is still open, so the one-second wait runs
  // out.
  EXPECT_EQ(nb_read_timeout(p.fd[0], buf, 4, 1), -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);

  // The byte is read first; the following pass is woken by the hang-up, reads 0 and reports the
  // reset.
  ASSERT_EQ(write(p.fd[1], "5", 1), 1);
  p.closeEnd(1);
  errno = 0;
  EXPECT_EQ(nb_read_timeout(p.fd[0], buf, 4, 5), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// Has to stay 0: a count would mean that an alarm went off during the connects.
int alarmsSeen = 0;
void countAlarm(int) {
  alarmsSeen++;
}

TEST(Connect, ClosedPortIsRefused) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopbackAddr(uint16_t(closedPort()));
  errno = 0;
  EXPECT_EQ(b_connect_(s, reinterpret_cast<sockaddr *>(&a), sizeof a, 5), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(s);
}

TEST(Connect, SucceedsAndLeavesTheSocketBlocking) {
  int server = listenOn(4);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopbackAddr(boundPort(server));
  EXPECT_EQ(b_connect_(s, reinterpret_cast<sockaddr *>(&a), sizeof a, 5), 0);
  // With a limit, b_connect_ makes the socket nonblocking for a while; this checks that the mode
  // was put back.
  EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // The connection was already waiting in the queue when the client's connect returned.
  int accepted = b_accept_(server, reinterpret_cast<sockaddr *>(&peer), &len);
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  close(accepted);
  close(s);
  close(server);
}

TEST(Connect, ListenerThatNeverAcceptsTimesOutAndTheCallersAlarmSurvives) {
  struct sigaction mine {
  }, before{}, after{};
  mine.sa_handler = countAlarm;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &mine, &before), 0);
  // Long enough not to go off during the test. If b_connect_ used the process's alarm for its own
  // limit, this one would be replaced.
  alarm(300);

  // Once the listener's queue is full, further connection requests go unanswered.
  int server = listenOn(0);
  sockaddr_in a = loopbackAddr(boundPort(server));
  std::vector<int> clients;
  int rc = 0, err = 0;
  // How many connections the queue takes is up to the system, so the loop goes on until one fails,
  // at most 16 times.
  for (int i = 0; i < 16 && rc == 0; i++) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    clients.push_back(s);
    rc = b_connect_(s, reinterpret_cast<sockaddr *>(&a), sizeof a, 1);
    // Kept at once, as later calls may overwrite errno.
    err = errno;
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, ETIMEDOUT);
  for (int s : clients) close(s);
  close(server);

  // Cancels the alarm and returns the seconds it had left. The tries last about 16 seconds at
  // most, so over 250 must remain.
  unsigned left = alarm(0);
  EXPECT_GT(left, 250u);
  // Puts the original handler back and fetches the one in force, which must still be the test's
  // own.
  ASSERT_EQ(sigaction(SIGALRM, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, countAlarm);
  EXPECT_EQ(alarmsSeen, 0);
}

TEST(Signals, BlockSigsKeepsTheFatalOnesAndRestoresTheMask) {
  sigset_t start, blockMask, oldMask, now;
  pthread_sigmask(SIG_SETMASK, nullptr, &start);
  // SIGUSR2 is not among the kept signals, so it stays deliverable only because it is passed here.
  ASSERT_EQ(blockSigs_(SIGUSR2, &blockMask, &oldMask), 0);
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGUSR1));
  EXPECT_TRUE(sigismember(&now, SIGCHLD));
  for (int kept : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGSEGV, SIGUSR2})
    EXPECT_FALSE(sigismember(&now, kept)) << kept;
  ASSERT_EQ(unblocksig(SIGUSR1), 0);
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR1));
  // The mask belongs to the thread running all tests, so it must be restored for those that
  // follow.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGUSR1), sigismember(&start, SIGUSR1));
}

TEST(Signals, AcceptRestoresTheCallersMask) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  int server = listenOn(4);
  // Makes accept fail at once instead of waiting, which exercises the failure path on which the
  // mask must be restored too.
  ASSERT_EQ(io_nonblock_(server), 0);
  EXPECT_EQ(b_accept_(server, nullptr, nullptr), -1); // nobody is waiting
  EXPECT_EQ(errno, EAGAIN);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig = 1; sig < 32; sig++) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig));
  close(server);
}

// ---- names: a resolver of the tests' own, so that no look-up leaves the machine ----

struct Answer {
  // Its pointers lead to the members below, so an answer must stay where it is while the result is
  // in use.
  hostent he{};
  char name[64]{};
  char *aliases[1] = {nullptr};
  in_addr addr{};
  char *addrs[2] = {nullptr, nullptr};
};

// Each name a test may use, with the official name and the address it stands for.
const std::map<std::string, std::pair<std::string, std::string>> knownHosts = {
    {"hosta", {"hosta", "127.0.0.1"}},
    {"alias-of-a", {"hosta", "127.0.0.1"}},
    {"hostb", {"hostb", "127.0.0.1"}},
};

hostent *testByName(const char *name) {
  // Static because the caller receives a pointer into it; the next look-up overwrites it.
  static Answer answer;
  auto it = knownHosts.find(name);
  // Null stands for an unknown host, as with gethostbyname.
  if (it == knownHosts.end()) return nullptr;
  snprintf(answer.name, sizeof answer.name, "%s", it->second.first.c_str());
  inet_pton(AF_INET, it->second.second.c_str(), &answer.addr);
  answer.addrs[0] = reinterpret_cast<char *>(&answer.addr);
  // The type is IPv4, whose addresses are 4 bytes long.
  answer.he = {answer.name, answer.aliases, AF_INET, 4, answer.addrs};
  return &answer.he;
}
hostent *testByAddr(const void *, socklen_t, int) {
  return nullptr;
}
// Makes this machine "hosta" for the code under test, whatever its real name is.
int testHostName(char *buf, size_t len) {
  snprintf(buf, len, "hosta");
  return 0;
}
const vnResolverOps_ testResolver = {testByName, testByAddr, testHostName};

// Gives each test its own configuration directory, the resolver above and an empty connection
// table.
class Names : public ::testing::Test {
protected:
  void SetUp() override {
    conf_.write("hosts", "# no site hosts\n");
    // A name the resolver does not know is asked of the load information daemon: let that
    // question go to a port where nothing answers, never to the daemon's default port.
    conf_.write("vn.conf", "VN_LS_PORT=" + std::to_string(closedUdpPort()) +
                               "\nVN_API_CONNTIMEOUT=1\nVN_API_RECVTIMEOUT=1\n");
    vnSetResolver_(&testResolver);
    // Reset after the resolver has been exchanged, so that no answer of an earlier resolver is
    // used; TearDown does the same in reverse.
    vnResetHostCache_();
    initconntbl_();
    inithostsock_();
  }
  void TearDown() override {
    vnSetResolver_(nullptr);
    vnResetHostCache_();
  }
  vorntest::TempDir conf_;
  // Declared after conf_, whose path it needs. Members are destroyed in reverse order, so the
  // variable is released before the directory.
  vorntest::ScopedEnv envdir_{"VN_ENVDIR", conf_.path()};
};

TEST_F(Names, TcpConnectGivesAConnectedNonblockingSocket) {
  int server = listenOn(4);
  timeval tv{5, 0};
  int s = TcpConnect_("hostb", boundPort(server), &tv);
  ASSERT_GT(s, 2);
  EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
  int accepted = accept(server, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  ASSERT_EQ(write(accepted, "hi", 2), 2);
  char buf[2];
  // b_read_fix does not retry EAGAIN, so on this nonblocking socket the bytes must be there
  // already; the write above precedes it.
  EXPECT_EQ(b_read_fix(s, buf, 2), 2);
  close(accepted);
  close(s);
  close(server);
}

TEST_F(Names, TcpConnectErrors) {
  timeval tv{5, 0};
  vnerrno = 0;
  EXPECT_EQ(TcpConnect_("nowhere", 1, &tv), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);

  vnerrno = 0;
  EXPECT_EQ(TcpConnect_("hosta", u_short(closedPort()), &tv), -1);
  EXPECT_EQ(vnerrno, VNE_CONNECT);

  // A listener whose queue is full leaves further connects waiting.
  int server = listenOn(0);
  std::vector<int> clients;
  // 300 ms per try keeps the loop short.
  timeval brief{0, 300000};
  int rc = 0;
  for (int i = 0; i < 16 && rc >= 0; i++) {
    // Cleared for each try, so the value checked afterwards comes from the one that failed.
    vnerrno = 0;
    rc = TcpConnect_("hosta", boundPort(server), &brief);
    if (rc >= 0) clients.push_back(rc);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(vnerrno, VNE_TIMEOUT);
  for (int c : clients) close(c);
  close(server);
}

TEST_F(Names, LookupsUnderAnAliasFindTheConnectionOfTheOfficialName) {
  // The socket numbers are mere table data and are not opened. The entry is made under the
  // official name and then sought by its alias.
  ASSERT_EQ(connected_("hosta", 21, -1, 4), 0);
  int socks[2] = {0, 0};
  EXPECT_EQ(_isconnected_("alias-of-a", socks), 1);
  EXPECT_EQ(socks[0], 21);
  EXPECT_EQ(socks[1], -1);
  EXPECT_TRUE(vnIsConnected("alias-of-a"));
  EXPECT_EQ(_getcurseqno_("alias-of-a"), 4);
  EXPECT_EQ(_setcurseqno_("alias-of-a", 9), 0);
  EXPECT_EQ(_getcurseqno_("hosta"), 9);

  EXPECT_EQ(_isconnected_("hostb", socks), 0);
  EXPECT_FALSE(vnIsConnected("nowhere"));
  EXPECT_EQ(_getcurseqno_("hostb"), -1);
  // Setting a number for a host without a connection must fail, not create an entry.
  EXPECT_EQ(_setcurseqno_("hostb", 1), -1);
  EXPECT_EQ(getConnectionNum_("nowhere"), -1);
}

TEST_F(Names, ForgettingAHostForgetsEveryMappingOfItsName) {
  ASSERT_EQ(connected_("hosta", 21, -1, 1), 0);
  ASSERT_EQ(connected_("hosta", 22, -1, 2), 0); // a newer connection to the same host
  ASSERT_EQ(connected_("hostb", 23, -1, 3), 0);
  // Expected to return the newest socket and to drop the host as well, which the checks below rely
  // on.
  EXPECT_EQ(getConnectionNum_("alias-of-a"), 22);
  char name[64];
  // Both mappings of hosta shared the key of one entry. If either stayed behind, it would point at
  // freed memory.
  EXPECT_EQ(gethostbysock_(21, name), -1); // the name it pointed at is gone
  EXPECT_EQ(gethostbysock_(22, name), -1);
  ASSERT_EQ(gethostbysock_(23, name), 0);
  EXPECT_STREQ(name, "hostb");
  EXPECT_FALSE(vnIsConnected("hosta"));
  EXPECT_EQ(getConnectionNum_("hosta"), -1);
}

// ---- connection table ----

class ConnTable : public ::testing::Test {
protected:
  void SetUp() override {
    // The table and the index are static and outlive a test, so each test starts by emptying them.
    initconntbl_();
    inithostsock_();
  }
};

TEST_F(ConnTable, SecondRecordKeepsTheSocketAndStoresTheSequenceNumber) {
  ASSERT_EQ(connected_("hostA", 5, -1, 3), 0);
  // Negative sockets mean unchanged, so this call alters only the sequence number and adds no
  // second mapping.
  ASSERT_EQ(connected_("hostA", -1, -1, 12), 0);
  connectEnt *list = nullptr;
  ASSERT_EQ(_findmyconnections_(&list), 1);
  EXPECT_STREQ(list[0].hostname, "hostA");
  EXPECT_EQ(list[0].csock[0], 5);
  EXPECT_EQ(list[0].csock[1], -1);
  char name[64];
  EXPECT_EQ(gethostbysock_(5, name), 0);
  EXPECT_STREQ(name, "hostA");
}

TEST_F(ConnTable, UnknownSocketGivesTheNullHostName) {
  char name[64] = "x";
  EXPECT_EQ(gethostbysock_(9, name), -1);
  // The buffer is filled even on failure, so a caller that prints it gets a defined text and not
  // the old contents.
  EXPECT_STREQ(name, "VN_HOST_NULL");
  EXPECT_EQ(gethostbysock_(9, nullptr), -1);
  EXPECT_EQ(delhostbysock_(9), -1);
}

TEST_F(ConnTable, NewestMappingOfASocketWinsAndIsRemovedFirst) {
  ASSERT_EQ(connected_("hostA", 7, -1, -1), 0);
  ASSERT_EQ(connected_("hostB", 7, -1, -1), 0);
  char name[64];
  ASSERT_EQ(gethostbysock_(7, name), 0);
  EXPECT_STREQ(name, "hostB");
  // Only hostB's mapping is taken away, so the older one for the same socket shows up again.
  EXPECT_EQ(delhostbysock_(7), 0);
  ASSERT_EQ(gethostbysock_(7, name), 0);
  EXPECT_STREQ(name, "hostA");
}

TEST_F(ConnTable, ListsNameEveryHostAndStopAt256) {
  std::set<std::string> want;
  // 300 hosts, 44 more than the lists can hold.
  for (int i = 0; i < 300; i++) {
    std::string host = "host" + std::to_string(i);
    ASSERT_EQ(connected_(host.c_str(), 100 + i, -1, i), 0);
    want.insert(host);
  }
  connectEnt *list = nullptr;
  int n = _findmyconnections_(&list);
  EXPECT_EQ(n, VN_MAX_CONNLIST);
  char **names = vnFindConnections();
  std::set<std::string> seen;
  int count = 0;
  for (; names[count]; count++) seen.insert(names[count]);
  EXPECT_EQ(count, VN_MAX_CONNLIST);
  // Which 256 hosts are listed depends on the walk through the table, so only their membership is
  // checked.
  for (const std::string &s : seen) EXPECT_TRUE(want.count(s)) << s;
  // The two functions fill separate arrays, so the first list is still valid after the second
  // call.
  for (int i = 0; i < n; i++) EXPECT_STREQ(list[i].hostname, names[i]); // one walk order
}

TEST_F(ConnTable, EmptyTableListsNothing) {
  connectEnt *list = nullptr;
  EXPECT_EQ(_findmyconnections_(&list), 0);
  // An empty list is still an array with its closing null, not a null pointer.
  EXPECT_EQ(vnFindConnections()[0], nullptr);
}

} // namespace
