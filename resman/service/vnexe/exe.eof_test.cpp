// Tests of the end of a task's output on a task terminal link that takes nothing for a while:
// the end waits in the send buffer in its place, after the task's output and before its exit
// report, the passes go on meanwhile, and the link gets every byte in order once it reads.
#include "exe.relaytest.h"
#include "vnexe.h"

#include "lib.rexec.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFillerTag = 99;

struct TtMsg {
  int opCode;
  int tag;
  std::string body;
};

// The terminal process's side of the link: it reads only when asked, and cuts what it read
// into whole messages.
class TtSide {
public:
  explicit TtSide(int fd) : fd_(fd) {}

  // Whatever the link holds now, without waiting; false once the link is closed.
  bool readNow() {
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) break;
      bytes_.append(buf, size_t(n));
    }
    while (bytes_.size() >= 16) {
      XDR xdrs;
      VNHeader hdr;
      xdrmem_create(&xdrs, bytes_.data(), 16, XDR_DECODE);
      const bool ok = xdr_VNHeader(&xdrs, &hdr);
      xdr_destroy(&xdrs);
      EXPECT_TRUE(ok);
      EXPECT_EQ(hdr.version, 10260);
      if (!ok || bytes_.size() < 16 + size_t(hdr.length)) break;
      msgs.push_back({hdr.opCode, hdr.reserved, bytes_.substr(16, hdr.length)});
      bytes_.erase(0, 16 + size_t(hdr.length));
    }
    return true;
  }
  size_t heldBytes() const { return bytes_.size(); }

  std::vector<TtMsg> msgs;

private:
  int fd_;
  std::string bytes_;
};

class EndOfOutput : public exetest::RelayLink {
protected:
  // Small buffers, so that a few messages fill the link.
  int linkBytes() const override { return 4096; }
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    clientCnt = 0;
    RelayLink::SetUp();
  }

  // A task on a socket pair; the test holds the task's end. Two references: its output
  // and its exit status.
  child *task(int rpid, int *end) { return RelayLink::task(rpid, end, false); }

  // Header-only messages of another tag until the link takes no more: each is one write
  // that the link takes whole or not at all, so the link is full on a message boundary.
  int fillLink() {
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = EXE2TT_STDOUT;
    hdr.reserved = kFillerTag;
    char hbuf[16];
    xdr_packVNHeader(hbuf, &hdr);
    int n = 0;
    while (write(conn2TT.sock.fd, hbuf, 16) == 16) ++n;
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    return n;
  }

  // One pass of the main loop over the relay: read the task's output, move it on, and
  // write to the link when it takes bytes.
  void pass() {
    for (int i = 0; i < childCnt; ++i) {
      child *ch = children[i];
      if (ch->std_out.fd >= 0 && ch->std_out.buffer->bcount < EXE_CHILD_BUF_HIGH)
        child_channel_clear(ch, &ch->std_out);
    }
    relayOutput();
    if (conn2TT.sock.fd < 0) return;
    pollfd p{conn2TT.sock.fd, POLLOUT, 0};
    if ((conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0) && poll(&p, 1, 0) == 1)
      doTtSock(1);
  }
};

TEST_F(EndOfOutput, WaitsForAFullLinkInItsPlaceAndArrivesInOrder) {
  int end;
  child *a = task(7, &end);
  std::string said;
  for (int i = 0; i < 40; ++i) said += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(write(end, said.data(), said.size()), ssize_t(said.size()));
  close(end);
  ends.back() = -1;
  // The output goes while the link has room; then the link fills before the end is read.
  child_channel_clear(a, &a->std_out);
  ASSERT_EQ(a->std_out.buffer->bcount, int(said.size()));
  relayOutput();
  ASSERT_EQ(conn2TT.sock.wcount, 0);
  ASSERT_EQ(a->std_out.buffer->bcount, 0);
  const int fillers = fillLink();
  ASSERT_GT(fillers, 0);

  // Passes on the full link: the end is announced to the link's send buffer and waits there.
  for (int i = 0; i < 8; ++i) pass();
  EXPECT_EQ(a->sent_eof, 1);
  EXPECT_GT(conn2TT.sock.wcount, 0) << "the end of output waits in the send buffer";
  EXPECT_GE(conn2TT.sock.fd, 0);
  EXPECT_EQ(a->refcnt, 2) << "the waiting end keeps the output stream's reference";
  // The task ends meanwhile; its exit report waits behind the end of output.
  a->wait = 3 << 8;
  a->running = 0;
  a->sigchild = 1;
  for (int i = 0; i < 8; ++i) pass();
  EXPECT_EQ(a->sent_status, 0) << "the exit report went before the end of output";
  EXPECT_EQ(childIndex(a), 0);

  // The terminal process reads: everything arrives, the end of output before the exit report.
  TtSide tt(vntt);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool status = false;
  while (!status && Clock::now() < deadline) {
    ASSERT_TRUE(tt.readNow());
    pass();
    for (const TtMsg &m : tt.msgs) status = status || m.opCode == EXE2TT_STATUS;
  }
  ASSERT_TRUE(status) << "no exit report within the deadline";
  EXPECT_EQ(childCnt, 0) << "both references were dropped";

  std::string out;
  std::vector<int> after;
  int fillersSeen = 0;
  for (const TtMsg &m : tt.msgs) {
    if (m.tag == kFillerTag) {
      ++fillersSeen;
      EXPECT_TRUE(after.empty()) << "a filler after the task's end";
      continue;
    }
    EXPECT_EQ(m.tag, 7);
    if (m.opCode == EXE2TT_STDOUT) {
      EXPECT_TRUE(after.empty()) << "output after the task's end";
      out += m.body;
    } else {
      after.push_back(m.opCode);
    }
  }
  EXPECT_EQ(fillersSeen, fillers);
  EXPECT_EQ(out, said);
  EXPECT_EQ(after, (std::vector<int>{EXE2TT_EOF, EXE2TT_STATUS}));
  EXPECT_EQ(tt.heldBytes(), 0u);
}

// The link closed by the terminal process while the end of output waits: the link is lost
// at the next write and the task's references go with it, nothing waits on it.
TEST_F(EndOfOutput, ALinkLostUnderAWaitingEndDropsTheTask) {
  int end;
  child *a = task(8, &end);
  close(end);
  ends.back() = -1;
  fillLink();
  for (int i = 0; i < 4; ++i) pass();
  ASSERT_EQ(a->sent_eof, 1);
  ASSERT_GT(conn2TT.sock.wcount, 0);
  EXPECT_EQ(a->refcnt, 2);
  close(vntt);
  vntt = -1;
  a->backClnPtr = nullptr;
  doTtSock(1);
  EXPECT_LT(conn2TT.sock.fd, 0) << "the write on a closed link loses it";
  EXPECT_EQ(childIndex(a), -1) << "the waiting end's reference and the link's went";
}

// A link with room takes the end of output at once, and the send buffer stays free.
TEST_F(EndOfOutput, ALinkWithRoomTakesTheEndAtOnce) {
  int end;
  child *a = task(9, &end);
  close(end);
  ends.back() = -1;
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(a->sent_eof, 1);
  EXPECT_EQ(conn2TT.sock.wcount, 0);
  EXPECT_EQ(conn2TT.sock.wbuf->bcount, 0);
  TtSide tt(vntt);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (tt.msgs.empty() && Clock::now() < deadline) {
    pollfd p{vntt, POLLIN, 0};
    poll(&p, 1, 100);
    ASSERT_TRUE(tt.readNow());
  }
  ASSERT_EQ(tt.msgs.size(), 1u);
  EXPECT_EQ(tt.msgs[0].opCode, EXE2TT_EOF);
  EXPECT_EQ(tt.msgs[0].tag, 9);
  EXPECT_TRUE(tt.msgs[0].body.empty());
}

} // namespace
