// Tests of the task terminal link: the connection back to a terminal process standing in on
// a loopback port, the notices and their queue, and the terminal settings read from it.
#include "vnexe.h"

#include "lib.rexec.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// The terminal process's side: a listener on a free loopback port.
class Tt : public ::testing::Test {
protected:
  // The child table is real but empty, because a failed notice walks it and TearDown deletes
  // whatever a test put there.
  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_DEBUG");
    childSlots = 8;
    children = static_cast<child **>(calloc(size_t(childSlots), sizeof(child *)));
    childCnt = 0;
    ls = socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The bind asked for port 0; reading the address back gives the tests the port the kernel
    // picked.
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    list = listCreate("exeNotifyList");
  }
  // Records go before the table that holds them, and the queue is emptied before its list is
  // destroyed. The link's descriptor is reset to -1 because it is process-wide and would otherwise
  // reach the next test.
  void TearDown() override {
    while (childCnt > 0) delete_child(children[0]);
    free(children);
    children = nullptr;
    deliverAllGone();
    listDestroy(list, nullptr);
    close(ls);
    if (peer >= 0) close(peer);
    if (conn2TT.sock.fd >= 0) close(conn2TT.sock.fd);
    conn2TT.sock.fd = -1;
  }
  // Delivery with the descriptor at -1 frees every notice without writing. The old value is put
  // back so that TearDown can still close the socket.
  void deliverAllGone() {
    const int was = conn2TT.sock.fd;
    conn2TT.sock.fd = -1;
    deliver_notifications(list);
    conn2TT.sock.fd = was;
  }
  int acceptPeer() {
    // The two-second limit turns a connection that never comes into a failed test instead of a
    // blocked accept.
    pollfd p{ls, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    return accept(ls, nullptr, nullptr);
  }
  // One message: its 16 header bytes and body.
  std::string readMsg(int fd, VNHeader *hdr) {
    // Failures come back as marker strings, which then show up in the failed comparison. On
    // success the raw header bytes precede the body, so a test can check the wire format or skip
    // 16 bytes to reach the body.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return "<nothing>";
    char hbuf[16];
    XDR xdrs;
    xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
    const int rc = readDecodeHdr_(fd, hbuf, b_read_fix, &xdrs, hdr);
    xdr_destroy(&xdrs);
    if (rc < 0) return "<broken>";
    std::string body(hdr->length, '\0');
    if (hdr->length && b_read_fix(fd, body.data(), int(hdr->length)) != int(hdr->length))
      return "<short>";
    return std::string(hbuf, 16) + body;
  }

  int ls = -1, peer = -1;
  sockaddr_in addr{};
  LIST_T *list = nullptr;
};

// The four bytes an XDR integer has on the wire: 12 becomes 00 00 00 0c.
std::string be32(uint32_t v) {
  const uint32_t n = htonl(v);
  return std::string(reinterpret_cast<const char *>(&n), 4);
}

TEST_F(Tt, TheLinkIsAnnouncedWithTheFirstTask) {
  const int s = ttCallback_(&addr, addr.sin_port, 7, 3, 0);
  ASSERT_GE(s, 0);
  peer = acceptPeer();
  ASSERT_GE(peer, 0);
  VNHeader hdr;
  const std::string msg = readMsg(peer, &hdr);
  // refCode 0, opCode 0, length 12, version 10260, tag 0, reserved 0; then the three ints.
  const std::string want = std::string("\0\0\0\0", 4) + be32(12) + std::string("\x28\x14\0\0", 4) +
                           be32(0) + be32(7) + be32(3) + be32(0);
  // Comparing raw bytes instead of decoded fields pins the wire format: 16 of header and 12 of
  // body, where 0x2814 is version 10260.
  EXPECT_EQ(msg, want);
  close(s);
}

TEST_F(Tt, TerminatedWhilePendingAnnouncesExitStatus126) {
  // The exit status passed is 0, so the 126 expected below can only come from the pending flag.
  const int s = ttCallback_(&addr, addr.sin_port, 7, 0, 1);
  ASSERT_GE(s, 0);
  peer = acceptPeer();
  VNHeader hdr;
  const std::string msg = readMsg(peer, &hdr);
  EXPECT_EQ(msg.substr(16), be32(7) + be32(126) + be32(1));
  close(s);
}

TEST_F(Tt, TaskIdZeroSendsNothingAndADeadPortFails) {
  const int s = ttCallback_(&addr, addr.sin_port, 0, 0, 0);
  ASSERT_GE(s, 0);
  peer = acceptPeer();
  // A closed connection would also poll as readable, so s stays open until the silence has been
  // checked.
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);
  close(s);
  sockaddr_in dead = addr;
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Holding the port with a bound socket keeps other programs from listening on it, so probe is
  // closed only after the attempt.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  socklen_t len = sizeof dead;
  getsockname(probe, reinterpret_cast<sockaddr *>(&dead), &len);
  // Bound but not listening: the connection is refused at once.
  EXPECT_EQ(ttCallback_(&dead, dead.sin_port, 1, 0, 0), -1);
  close(probe);
}

TEST_F(Tt, NoticesAreQueuedAndDeliveredInOrder) {
  errno = 0;
  EXPECT_EQ(addExeNotifyList(nullptr, 1, EXE2TT_NEWTASK, -1, nullptr), -1);
  EXPECT_EQ(vnerrno, 3);
  EXPECT_EQ(addExeNotifyList(list, -1, EXE2TT_NEWTASK, -1, nullptr), -1);
  // The highest code accepted is 5, so 6 is the first one refused.
  EXPECT_EQ(addExeNotifyList(list, 1, 6, -1, nullptr), -1);

  // Id 0 opens the link without an announcement, which makes the first bytes the peer reads those
  // of the first notice.
  conn2TT.sock.fd = ttCallback_(&addr, addr.sin_port, 0, 0, 0);
  ASSERT_GE(conn2TT.sock.fd, 0);
  peer = acceptPeer();
  ASSERT_EQ(addExeNotifyList(list, 8, EXE2TT_NEWTASK, -1, nullptr), 0);
  ASSERT_EQ(addExeNotifyList(list, 9, EXE2TT_STATUS, EXEE_FORK, nullptr), 0);
  // Both notices were queued with the link up and are written by this one call; the reads below
  // check that they arrive in queue order.
  EXPECT_EQ(deliver_notifications(list), 2);
  EXPECT_EQ(list->numEnts, 0);
  VNHeader hdr;
  std::string msg = readMsg(peer, &hdr);
  EXPECT_EQ(hdr.opCode, EXE2TT_NEWTASK);
  EXPECT_EQ(hdr.reserved, 8);
  EXPECT_EQ(hdr.length, 0u);
  msg = readMsg(peer, &hdr);
  EXPECT_EQ(hdr.opCode, EXE2TT_STATUS);
  EXPECT_EQ(hdr.reserved, 9);
  // After the 16 header bytes only ack follows, since a code other than EXEE_SIGCHLD takes the
  // short form.
  EXPECT_EQ(msg.substr(16), be32(EXEE_FORK)) << "a failure code travels alone";
}

TEST_F(Tt, ANoticeForALostLinkIsDiscardedUnsent) {
  conn2TT.sock.fd = ttCallback_(&addr, addr.sin_port, 0, 0, 0);
  peer = acceptPeer();
  ASSERT_EQ(addExeNotifyList(list, 8, EXE2TT_NEWTASK, -1, nullptr), 0);
  // The socket stays open and the peer connected; only the process-wide descriptor says the link
  // is lost. The silence checked below therefore shows that nothing was written, not that a write
  // failed.
  const int fd = conn2TT.sock.fd;
  conn2TT.sock.fd = -1;
  EXPECT_EQ(deliver_notifications(list), 1);
  EXPECT_EQ(list->numEnts, 0);
  pollfd p{peer, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);
  close(fd);
}

TEST_F(Tt, AnExitIsReportedWithItsUsage) {
  conn2TT.sock.fd = ttCallback_(&addr, addr.sin_port, 0, 0, 0);
  peer = acceptPeer();
  sigStatusUsage ssu{};
  // A wait status for exit code 3, which is 768.
  ssu.ss = 3 << 8;
  ssu.ru.ru_utime.tv_sec = 2;
  // EXEE_SIGCHLD selects the full form, so status and usage must both survive encoding and
  // decoding.
  ASSERT_EQ(notify_client(conn2TT.sock.fd, 5, EXEE_SIGCHLD, &ssu), 0);
  VNHeader hdr;
  const std::string msg = readMsg(peer, &hdr);
  ASSERT_GE(msg.size(), 16u);
  EXPECT_EQ(hdr.opCode, EXE2TT_STATUS);
  ttStatus got{};
  XDR xdrs;
  std::string body = msg.substr(16);
  xdrmem_create(&xdrs, body.data(), u_int(body.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_ttStatus(&xdrs, &got, &hdr));
  xdr_destroy(&xdrs);
  EXPECT_EQ(got.ack, EXEE_SIGCHLD);
  EXPECT_EQ(got.ss, 3 << 8);
  EXPECT_EQ(got.ru.ru_utime.tv_sec, 2);
}

TEST_F(Tt, JobTerminalSettingsAreRead) {
  int sv[2];
  // A socket pair stands in for the link. The message is small enough for the socket's buffer, so
  // one thread can write it and then read it.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct exeStty st {};
  // The receiving record starts zeroed, so a width of 132 there must have come from the message.
  st.ws.ws_col = 132;
  char buf[1024];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_INITTTY;
  ASSERT_GE(writeEncodeMsg_(sv[1], buf, sizeof buf, &hdr, &st, b_write_fix, xdr_exeStty, 0), 0);
  ttyStruct tty{};
  EXPECT_EQ(ttyCallback(sv[0], &tty), 0);
  EXPECT_EQ(tty.ws.ws_col, 132);
  // The same body under another request code is refused after the header alone. Its body stays
  // unread in the socket, so no further message could be read from this pair.
  hdr.opCode = EXE_RKILL;
  ASSERT_GE(writeEncodeMsg_(sv[1], buf, sizeof buf, &hdr, &st, b_write_fix, xdr_exeStty, 0), 0);
  EXPECT_EQ(ttyCallback(sv[0], &tty), -1);
  close(sv[0]);
  close(sv[1]);
}

} // namespace
