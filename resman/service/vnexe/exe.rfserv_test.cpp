// The remote file server of the real vnexe: the library's remote file cases through its
// "_rf_Server_" tasks, the edge cases of the operations, and a stranger on the task port.
#include "exe.testclient.h"
#include "lib.rexec.h"
#include "lib.rfile_cases.h"
#include "minicluster.h"
#include "vnexe.h"
#include "vnexe_helper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

using vnexetest::Server;
using vnexetest::ServerExtras;
using vnexetest::ServerOptions;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

const std::vector<std::string> kHosts = {"hosta", "hostb", "hostc", "hostd", "hoste", "hostf"};

// The real server on this machine, the six hosts all reaching it, and this process as its
// client (as root) with the task terminal stand-in.
class RealFileServer : public ::testing::Test {
protected:
  void SetUp() override {
    NEED_ROOT();
    // A skip leaves SetUp before the server or client exists. TearDown still runs then, so what it
    // does must work with client_ empty.
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                      "terminals";
    ServerExtras extras;
    for (size_t k = 0; k < kHosts.size(); ++k)
      extras.hosts.push_back({kHosts[k], "127.0.0." + std::to_string(k + 3)});
    extras.programs.push_back(vorntest::vnttStandInDir() + "/vntt");
    server_ = std::make_unique<Server>(ServerOptions{}, extras);
    client_.emplace(server_->confDir(), "localhost");
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  }
  // The client side is reset while the server still runs, since server_ goes later with the
  // fixture's members.
  void TearDown() override {
    rfReset_();
    ttAttach_(-1, 0);
    client_.reset();
  }
  // All hosts share one directory because they are all this machine, so a file written through any
  // of them can be checked locally.
  rfcases::Target target() const { return {kHosts, dir_.path()}; }

  // Declared first and so destroyed last, after the server and the client that work with files in
  // it.
  TempDir dir_;
  std::unique_ptr<Server> server_;
  std::optional<vorntest::VnexeClient> client_;
};

TEST_F(RealFileServer, TenMebibytesGoThereAndComeBackWhole) {
  rfcases::tenMebibytesGoThereAndComeBackWhole(target());
}

TEST_F(RealFileServer, SixthHostReplacesTheLeastRecentlyUsedIdleOne) {
  FakeClock clock(1000);
  rfcases::sixthHostReplacesTheLeastRecentlyUsedIdleOne(target(), clock);
}

TEST_F(RealFileServer, HostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne) {
  FakeClock clock(1000);
  rfcases::hostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne(target(), clock);
}

TEST_F(RealFileServer, The257thOpenFileGrowsTheTable) {
  rfcases::the257thOpenFileGrowsTheTable(target());
}

TEST_F(RealFileServer, RemoteFailuresSetErrnoAndFileOperationFailed) {
  rfcases::remoteFailuresSetErrnoAndFileOperationFailed(target());
}

TEST_F(RealFileServer, ListingsAndTermination) {
  rfcases::listingsAndTermination(target());
}

TEST_F(RealFileServer, TheMountHostIsNeverAnswered) {
  // Cleared so that the EINVAL below must come from this call and not from an earlier one.
  errno = 0;
  EXPECT_EQ(vnRgetMntHost("hosta", dir_.path().c_str()), nullptr);
  EXPECT_EQ(errno, EINVAL) << "an existing path gets a failure, never an empty success";
  EXPECT_EQ(vnRgetMntHost("hosta", (dir_.path() + "/none").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(vnerrno, VNE_FILE);
}

TEST_F(RealFileServer, ASeekPastWhatTheReplyCarriesIsRefusedAndTheOffsetKept) {
  const std::string path = dir_.path() + "/sparse";
  const int fd = vnRopen("hosta", path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0) << vnSysMsg();
  // Going beyond the end of the empty file is allowed and writes nothing, which is why SEEK_END
  // below still gives 0.
  EXPECT_EQ(vnRlseek(fd, 10, SEEK_SET), 10);
  errno = 0;
  // 5 << 30 is 5368709120, more than 32 bits can hold. The cast comes before the shift because the
  // shift would overflow an int.
  EXPECT_EQ(vnRlseek(fd, off_t(5) << 30, SEEK_SET), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_EQ(vnRlseek(fd, 0, SEEK_CUR), 10) << "the offset is where it was";
  EXPECT_EQ(vnRlseek(fd, 0, SEEK_END), 0);
  char byte;
  EXPECT_EQ(vnRread(fd, &byte, 1), 0) << "a read at the end gives nothing";
  EXPECT_EQ(vnRclose(fd), 0);
}

TEST_F(RealFileServer, NoDelayMakesTheFilesDirectoryFirst) {
  const std::string path = dir_.path() + "/spool/job/out";
  // Neither spool nor spool/job exists yet, so the open can succeed only if the server creates
  // both on account of O_NONBLOCK.
  const int fd = vnRopen("hosta", path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0600);
  ASSERT_GE(fd, 0) << vnSysMsg();
  EXPECT_EQ(vnRwrite(fd, "abc", 3), 3);
  EXPECT_EQ(vnRclose(fd), 0);
  EXPECT_EQ(vnexetest::slurp(path), "abc");
}

TEST_F(RealFileServer, UnlinkOfATreeRemovesLinksButNeverWhatTheyName) {
  const std::string outside = dir_.write("outside/keep", "kept");
  const std::string tree = dir_.path() + "/tree";
  dir_.write("tree/a", "1");
  dir_.write("tree/sub/b", "2");
  // The link sits inside the tree and names a directory outside it, so a removal that followed
  // links would delete outside/keep.
  ASSERT_EQ(symlink((dir_.path() + "/outside").c_str(), (tree + "/sub/link").c_str()), 0);
  EXPECT_EQ(vnRunLink("hosta", tree.c_str()), 0) << vnSysMsg();
  struct stat st;
  EXPECT_EQ(lstat(tree.c_str(), &st), -1) << "the tree is gone";
  EXPECT_EQ(vnexetest::slurp(outside), "kept") << "the link's target is left alone";
  errno = 0;
  EXPECT_EQ(vnRunLink("hosta", tree.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(RealFileServer, DirectoriesMatchingNothingAreAnEmptyList) {
  // A pattern without matches must be told apart from a failure: the list is there with a count of
  // 0, where a null pointer would mean an error.
  rfiles *dirs = vnRdirs("hosta", (dir_.path() + "/nothing-here-*").c_str());
  ASSERT_NE(dirs, nullptr) << vnSysMsg();
  EXPECT_EQ(dirs->nfiles, 0);
}

// ---- the protocol itself ----

// A file server task of hosta and its port's address; the task id or -1.
int startFileServer(sockaddr_in *at) {
  char server[] = "_rf_Server_";
  char *argv[] = {server, nullptr};
  const int rtid = vnRtask("hosta", argv, EXE_OPT_TASKPORT);
  if (rtid < 0) return -1;
  tid *t = tid_find(rtid);
  socklen_t len = sizeof *at;
  // The address comes from the peer of the task's existing connection, and only the port is
  // replaced below. The port is stored without htons, so taskPort has to be in network byte order
  // already.
  if (!t || getpeername(t->sock, reinterpret_cast<sockaddr *>(at), &len) < 0) return -1;
  at->sin_port = t->taskPort;
  return rtid;
}

// The length counts the body alone, not the VN_HDR_LEN bytes of the header itself.
std::string header(int op, uint32_t length) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(op);
  hdr.length = length;
  char h[VN_HDR_LEN];
  xdr_packVNHeader(h, &hdr);
  return std::string(h, VN_HDR_LEN);
}

std::string word(uint32_t v) {
  const uint32_t n = htonl(v);
  return std::string(reinterpret_cast<const char *>(&n), 4);
}

// An XDR string: a length word, the bytes, then zeros up to a multiple of four. Five bytes get
// three zeros; eight get none, thanks to the outer remainder.
std::string pathBody(const std::string &p) {
  std::string b = word(uint32_t(p.size())) + p;
  b.append((4 - p.size() % 4) % 4, '\0');
  return b;
}

// The reply's code and body length; code -1000 when none came in time.
std::pair<int, uint32_t> readReply(int s, std::string *body = nullptr) {
  vnexetest::Msg m;
  // A connection closed early or a message cut short gives -1000 too, not just a timeout.
  if (!vnexetest::readMsg(s, &m, 10000)) return {-1000, 0};
  if (body) *body = m.body;
  return {m.op, uint32_t(m.body.size())};
}

TEST_F(RealFileServer, AnUnknownCodeIsPassedOverAndServingGoesOn) {
  sockaddr_in at{};
  ASSERT_GE(startFileServer(&at), 0) << vnSysMsg();
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  // Both requests go out in one write, so the server must skip exactly the 8 body bytes of code
  // 77. Otherwise it would take the RF_STAT header from the wrong place.
  std::string req = header(77, 8) + word(1) + word(2);
  const std::string body = pathBody(dir_.path());
  req += header(RF_STAT, uint32_t(body.size())) + body;
  ASSERT_EQ(write(s, req.data(), req.size()), ssize_t(req.size()));
  std::string stat;
  const auto [code, length] = readReply(s, &stat);
  EXPECT_EQ(code, 0) << "the stat after the unknown request is answered";
  // Ten fields of 4 bytes and a size of 8 make 48.
  EXPECT_EQ(length, 48u) << "eleven fields, the size in two words";
  const std::string term = header(RF_TERMINATE, 0);
  ASSERT_EQ(write(s, term.data(), term.size()), ssize_t(term.size()));
  char c;
  pollfd p{s, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_LE(read(s, &c, 1), 0) << "terminate ends the server without a reply";
  close(s);
}

TEST_F(RealFileServer, AStrangerOnTheTaskPortIsRefusedAndTheClientStillServed) {
  sockaddr_in at{};
  ASSERT_GE(startFileServer(&at), 0) << vnSysMsg();
  // Another address of this machine than the client's.
  const int stranger = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = vorntest::loopbackAddr(0);
  from.sin_addr.s_addr = inet_addr("127.0.0.99");
  // Binding before connecting fixes the source address the server sees; port 0 lets the system
  // choose the port.
  ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
  ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  const std::string body = pathBody(dir_.path());
  const std::string req = header(RF_STAT, uint32_t(body.size())) + body;
  (void)!write(stranger, req.data(), req.size());
  pollfd p{stranger, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c;
  // Either an end of file or a reset is accepted, since closing a socket with the request still
  // unread can reset the connection.
  EXPECT_LE(read(stranger, &c, 1), 0) << "the stranger's connection is closed unanswered";
  close(stranger);

  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  // The same bytes as the stranger sent, so the different outcome is due to the connection and not
  // to the request.
  ASSERT_EQ(write(s, req.data(), req.size()), ssize_t(req.size()));
  EXPECT_EQ(readReply(s).first, 0) << "the client's own connection is served";
  close(s);
}

} // namespace

// ---- the routines on a socket pair, without a server ----

namespace {

TEST(FileServerRoutines, AWriteTooLargeToHoldIsRefusedAndItsDataDrained) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // One byte over 64 MiB, 67108865 in all.
  const int count = (64 << 20) + 1;
  // The body (descriptor, count), then the data, then a marker that must come through whole.
  std::thread peer([&] {
    const std::string body = word(1) + word(uint32_t(count));
    (void)!write(sv[1], body.data(), body.size());
    std::string chunk(1 << 20, 'd');
    for (int left = count; left > 0;) {
      const int n = left < int(chunk.size()) ? left : int(chunk.size());
      // A failed or short write ends the thread without the marker, and the check for MARK then
      // fails.
      if (write(sv[1], chunk.data(), size_t(n)) != n) return;
      left -= n;
    }
    (void)!write(sv[1], "MARK", 4);
  });
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = RF_WRITE;
  // Covers just the descriptor and the count; the data follows the body uncounted.
  hdr.length = 8;
  std::string reply;
  // Writing and reading need their own threads because rwrite blocks this one while it drains far
  // more than a socket buffer holds.
  std::thread reader([&] {
    vnexetest::Msg m;
    if (vnexetest::readMsg(sv[1], &m, 20000)) reply = std::to_string(m.op);
  });
  // 0 means the connection stays usable after the refusal, unlike the -1 of the next test.
  EXPECT_EQ(rwrite(sv[0], &hdr), 0);
  peer.join();
  // The join must come before reply is read, as the thread writes it without a lock.
  reader.join();
  EXPECT_EQ(reply, std::to_string(-errnoEncode_(ENOMEM)));
  char mark[4];
  // Draining too little would leave a 'd' here, and draining too much would swallow part of the
  // marker.
  ASSERT_TRUE(vnexetest::readFull(sv[0], mark, 4, 5000));
  EXPECT_EQ(std::string(mark, 4), "MARK") << "the stream is in step after the drain";
  close(sv[0]);
  close(sv[1]);
}

TEST(FileServerRoutines, ABodyLargerThanTheBufferClosesTheConnectionUnread) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = RF_STAT;
  // Four bytes over 1 MiB. No body is ever sent, so a routine that tried to read it would hang
  // here.
  hdr.length = (1 << 20) + 4;
  EXPECT_EQ(rstat(sv[0], &hdr), -1);
  char c;
  pollfd p{sv[1], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(read(sv[1], &c, 1), 0) << "closed without a reply";
  // Only this end is closed, because rstat has already closed sv[0].
  close(sv[1]);
}

} // namespace
