// Tests of the relay: fake tasks on socket pairs and a socket pair standing in for the task
// terminal link, driven step by step as the main loop drives them.
#include "exe.relaytest.h"
#include "vnexe.h"

#include "lib.rexec.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the terminal process reads: a header and its body, with a deadline.
struct TtMsg {
  int opCode = -100;
  int tag = -1;
  std::string body;
};

TtMsg readTt(int fd) {
  TtMsg m;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return m;
  char hbuf[16];
  XDR xdrs;
  VNHeader hdr;
  xdrmem_create(&xdrs, hbuf, sizeof hbuf, XDR_DECODE);
  const int rc = readDecodeHdr_(fd, hbuf, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) return m;
  EXPECT_EQ(hdr.version, 10260);
  EXPECT_EQ(hdr.refCode, 0);
  m.opCode = hdr.opCode;
  m.tag = hdr.reserved;
  m.body.resize(hdr.length);
  if (hdr.length) {
    EXPECT_EQ(b_read_fix(fd, m.body.data(), int(hdr.length)), int(hdr.length));
  }
  return m;
}

void sendTt(int fd, int code, const std::string &body) {
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(code);
  hdr.length = uint32_t(body.size());
  char hbuf[16];
  xdr_packVNHeader(hbuf, &hdr);
  ASSERT_EQ(write(fd, hbuf, 16), 16);
  size_t off = 0;
  while (off < body.size()) {
    const ssize_t n = write(fd, body.data() + off, body.size() - off);
    ASSERT_GT(n, 0);
    off += size_t(n);
  }
}

class Relay : public exetest::RelayLink {
protected:
  // A task whose standard input and output is a socket pair; the test holds the task's end.
  child *task(int rpid, int *end) { return RelayLink::task(rpid, end, true); }
  // Moves one message of a task's output onto the link and off to the terminal process.
  TtMsg relayOnce(child *ch) {
    dochild_buffer(ch, 1);
    while (conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0) doTtSock(1);
    return readTt(vntt);
  }
};

TEST_F(Relay, OutputIsLineBufferedAndTaggedPerTask) {
  int e1, e2;
  child *a = task(3, &e1);
  child *b = task(4, &e2);
  ASSERT_EQ(write(e1, "one\ntwo", 7), 7);
  ASSERT_EQ(write(e2, "B\n", 2), 2);
  child_channel_clear(a, &a->std_out);
  child_channel_clear(b, &b->std_out);
  TtMsg m = relayOnce(a);
  EXPECT_EQ(m.opCode, EXE2TT_STDOUT);
  EXPECT_EQ(m.tag, 3);
  EXPECT_EQ(m.body, "one\n");
  m = relayOnce(b);
  EXPECT_EQ(m.tag, 4);
  EXPECT_EQ(m.body, "B\n");
  // The partial line waits until the stream ends.
  dochild_buffer(a, 1);
  EXPECT_EQ(conn2TT.sock.wbuf->bcount, 0);
  close(e1);
  ends.erase(ends.begin());
  child_channel_clear(a, &a->std_out);
  EXPECT_EQ(a->std_out.endFlag, 1);
  m = relayOnce(a);
  EXPECT_EQ(m.body, "two");
  dochild_buffer(a, 1);
  m = readTt(vntt);
  EXPECT_EQ(m.opCode, EXE2TT_EOF);
  EXPECT_EQ(m.tag, 3);
  EXPECT_TRUE(m.body.empty());
  EXPECT_EQ(a->refcnt, 1);
  EXPECT_EQ(a->stdio, -1);
}

TEST_F(Relay, AFullBufferIsSentWithoutANewline) {
  int e;
  child *a = task(5, &e);
  const std::string big(5000, 'x');
  ASSERT_EQ(write(e, big.data(), big.size()), ssize_t(big.size()));
  child_channel_clear(a, &a->std_out);
  EXPECT_EQ(a->std_out.buffer->bcount, 4096);
  child_channel_clear(a, &a->std_out);
  EXPECT_EQ(a->std_out.buffer->bcount, 4096) << "a full channel is not read";
  EXPECT_EQ(relayOnce(a).body.size(), 4096u);
}

TEST_F(Relay, APtyTaskLosesThePacketByteAndIsNotLineBuffered) {
  int e;
  child *a = task(6, &e);
  a->rexflag |= EXE_OPT_PTY;
  ASSERT_EQ(write(e, "\0abc", 4), 4);
  child_channel_clear(a, &a->std_out);
  TtMsg m = relayOnce(a);
  EXPECT_EQ(m.body, "abc");
}

TEST_F(Relay, StandardInputReachesEveryTaskOnceInChunks) {
  int ends3[3];
  child *t[3];
  for (int i = 0; i < 3; ++i) t[i] = task(10 + i, &ends3[i]);
  std::string input(20000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = char('a' + i % 23);
  sendTt(vntt, TT2EXE_STDIN, input);
  sendTt(vntt, TT2EXE_EOF, "");
  std::string got[3];
  bool eof[3] = {false, false, false};
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && !(eof[0] && eof[1] && eof[2])) {
    if (conn2TT.sock.rbuf->bcount == 0) doTtSock(0);
    if (conn2TT.sock.rbuf->bcount > 0) {
      EXPECT_LE(conn2TT.sock.rbuf->bcount, 8192);
      for (child *ch : t)
        if (ch->i_buf.bcount == 0) dochild_buffer(ch, 0);
    }
    for (child *ch : t)
      if (ch->i_buf.bcount > 0 || ch->endstdin) dochild_stdio(ch, 1);
    for (int i = 0; i < 3; ++i) {
      char buf[65536];
      ssize_t n;
      while ((n = recv(ends3[i], buf, sizeof buf, MSG_DONTWAIT)) > 0) got[i].append(buf, size_t(n));
      if (n == 0) eof[i] = true;
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(eof[i]) << "task " << i << " never saw end of input";
    EXPECT_EQ(got[i].size(), input.size());
    EXPECT_TRUE(got[i] == input) << "task " << i;
  }
}

TEST_F(Relay, LosingTheLinkDropsAReferenceOfEveryTask) {
  int e1, e2;
  child *a = task(1, &e1);
  child *b = task(2, &e2);
  close(vntt);
  vntt = -1;
  doTtSock(0);
  EXPECT_EQ(conn2TT.sock.fd, -1);
  EXPECT_EQ(a->refcnt, 1);
  EXPECT_EQ(b->refcnt, 1);
  EXPECT_EQ(a->remsock.fd, -1);
  vntt = open("/dev/null", O_RDONLY);
}

TEST_F(Relay, AnOversizedSignalBodyLosesTheLink) {
  int e;
  child *a = task(1, &e);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = TT2EXE_SIGNAL;
  hdr.length = 1u << 20;
  char hbuf[16];
  xdr_packVNHeader(hbuf, &hdr);
  ASSERT_EQ(write(vntt, hbuf, 16), 16);
  const int fd = conn2TT.sock.fd;
  doTtSock(0);
  EXPECT_EQ(conn2TT.sock.fd, -1);
  EXPECT_EQ(a->refcnt, 1);
  close(fd);
}

TEST_F(Relay, SetttyIsConsumedAndHeartbeatIgnored) {
  int e;
  child *a = task(1, &e);
  struct exeStty st {};
  st.ws.ws_row = 50;
  char buf[1024];
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = TT2EXE_SETTTY;
  ASSERT_GE(writeEncodeMsg_(vntt, buf, sizeof buf, &hdr, &st, b_write_fix, xdr_exeStty, 0), 0);
  sendTt(vntt, TT2EXE_HEARTBEAT, "");
  fcntl(conn2TT.sock.fd, F_SETFL, 0);
  doTtSock(0);
  fcntl(conn2TT.sock.fd, F_SETFL, O_NONBLOCK);
  doTtSock(0);
  EXPECT_GE(conn2TT.sock.fd, 0);
  EXPECT_EQ(a->refcnt, 2);
}

TEST(PairSocket, ThePairIsConnectedToItself) {
  int sv[2];
  ASSERT_EQ(pairsocket(AF_INET, SOCK_STREAM, 0, sv), 0);
  sockaddr_in peer{}, mine{};
  socklen_t l1 = sizeof peer, l2 = sizeof mine;
  ASSERT_EQ(getpeername(sv[0], reinterpret_cast<sockaddr *>(&peer), &l1), 0);
  ASSERT_EQ(getsockname(sv[1], reinterpret_cast<sockaddr *>(&mine), &l2), 0);
  EXPECT_EQ(peer.sin_port, mine.sin_port);
  EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(sv[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(pairsocket(AF_UNIX, SOCK_STREAM, 0, sv), -1);
}

TEST(PairSocket, AStrangerConnectingFirstGetsNothing) {
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  const int stranger = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  const int own = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(own, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  sockaddr_in mine{};
  len = sizeof mine;
  ASSERT_EQ(getsockname(own, reinterpret_cast<sockaddr *>(&mine), &len), 0);
  const int as = pairAccept(ls, mine, 5);
  ASSERT_GE(as, 0);
  ASSERT_EQ(write(as, "task", 4), 4);
  char buf[8];
  EXPECT_EQ(read(own, buf, sizeof buf), 4);
  pollfd p{stranger, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_LE(read(stranger, buf, sizeof buf), 0) << "the stranger is dropped unserved";
  // With nobody else coming, the wait ends at its deadline.
  EXPECT_EQ(pairAccept(ls, mine, 1), -1);
  close(as);
  close(own);
  close(stranger);
  close(ls);
}

} // namespace

namespace {

// The loop's own round: every task's complete lines go out in one pass, each task's bytes in
// order, and a task that closed its output while still running gets its end declared.
TEST_F(Relay, OnePassRelaysEveryTaskAndDeclaresAnEndWhileRunning) {
  int e1, e2;
  child *a = task(5, &e1);
  child *b = task(6, &e2);
  ASSERT_EQ(write(e1, "a1\na2\n", 6), 6);
  ASSERT_EQ(write(e2, "b1\n", 3), 3);
  close(e2);
  child_channel_clear(a, &a->std_out);
  child_channel_clear(b, &b->std_out);
  child_channel_clear(b, &b->std_out);
  ASSERT_EQ(b->std_out.endFlag, 1);
  relayOutput();
  std::map<int, std::string> out;
  int ends = 0;
  for (int k = 0; k < 3; ++k) {
    TtMsg m = readTt(vntt);
    if (m.opCode == EXE2TT_STDOUT) out[m.tag] += m.body;
    if (m.opCode == EXE2TT_EOF) {
      EXPECT_EQ(m.tag, 6);
      ++ends;
    }
  }
  EXPECT_EQ(out[5], "a1\na2\n");
  EXPECT_EQ(out[6], "b1\n");
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(b->refcnt, 1);
}

} // namespace

namespace {

// Reads exactly n bytes of the link, waiting at most two seconds in all.
std::string readExactly(int fd, size_t n) {
  std::string got;
  const auto end = Clock::now() + std::chrono::seconds(2);
  char buf[65536];
  while (got.size() < n && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  return got;
}

// Fills the link until it takes nothing more; the count of filler bytes written.
size_t fillLink() {
  static const std::string filler(4096, 'f');
  size_t written = 0;
  for (;;) {
    const ssize_t n = write(conn2TT.sock.fd, filler.data(), filler.size());
    if (n <= 0) break;
    written += size_t(n);
  }
  EXPECT_EQ(errno, EAGAIN);
  return written;
}

// Every staged message leaves as the same bytes, on either stream, whether the link takes
// it as it is staged or only once the terminal process has read what filled it.
TEST_F(Relay, AMessageIsTheSameBytesWhetherTheLinkTakesItAtOnceOrLater) {
  // The header: reference code 0 and the code, the data length (13), the version 10260 and
  // the task's tag, a zero word.
  struct Case {
    const char *name;
    int tag;
    bool err;
    bool full;
    const char *header;
  };
  const Case cases[] = {{"output, room", 21, false, false,
                         "\x00\x00\x00\x02\x00\x00\x00\x0d\x28\x14\x00\x15\x00\x00\x00\x00"},
                        {"output, link full", 22, false, true,
                         "\x00\x00\x00\x02\x00\x00\x00\x0d\x28\x14\x00\x16\x00\x00\x00\x00"},
                        {"error, room", 23, true, false,
                         "\x00\x00\x00\x06\x00\x00\x00\x0d\x28\x14\x00\x17\x00\x00\x00\x00"},
                        {"error, link full", 24, true, true,
                         "\x00\x00\x00\x06\x00\x00\x00\x0d\x28\x14\x00\x18\x00\x00\x00\x00"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int e;
    child *a = task(c.tag, &e);
    int errEnd = -1;
    if (c.err) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      fcntl(sv[0], F_SETFL, O_NONBLOCK);
      a->std_err.fd = sv[0];
      a->std_err.buffer = static_cast<RelayBuf *>(calloc(1, sizeof(RelayBuf)));
      errEnd = sv[1];
      ends.push_back(sv[1]);
    }
    outputChannel *ch = c.err ? &a->std_err : &a->std_out;
    ASSERT_EQ(write(c.err ? errEnd : e, "first\nsecond\nrest", 17), 17);
    child_channel_clear(a, ch);
    const size_t filler = c.full ? fillLink() : 0;
    dochild_buffer(a, c.err ? 3 : 1);
    ASSERT_EQ(conn2TT.sock.wbuf->bcount, 13) << "the message holds the link";
    EXPECT_EQ(ch->buffer->bcount, 4) << "the partial line stays with the task";
    doTtSock(1);
    if (c.full) {
      EXPECT_GT(conn2TT.sock.wcount, 0) << "the message waits for the link";
      EXPECT_EQ(readExactly(vntt, filler).size(), filler);
      const auto end = Clock::now() + std::chrono::seconds(2);
      while (conn2TT.sock.wcount > 0 && Clock::now() < end) doTtSock(1);
    }
    EXPECT_EQ(conn2TT.sock.wcount, 0);
    EXPECT_EQ(conn2TT.sock.wbuf->bcount, 0);
    const std::string want = std::string(c.header, 16) + "first\nsecond\n";
    EXPECT_EQ(readExactly(vntt, want.size()), want);
    EXPECT_EQ(std::string(ch->buffer->buf + 16, 4), "rest");
  }
}

// A link that takes messages a part at a time: each task's bytes arrive whole and in order,
// every message ends a line unless it fills the buffer, and a message is never followed by
// another one before it is out.
TEST_F(Relay, ALinkTakingMessagesInPartsLosesAndReordersNothing) {
  int sndbuf = 4096;
  ASSERT_EQ(setsockopt(conn2TT.sock.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
  int e1, e2;
  child *t[2] = {task(31, &e1), task(32, &e2)};
  std::string sent[2];
  for (int k = 0; k < 3000; ++k)
    for (int i = 0; i < 2; ++i) sent[i] += std::to_string(i) + ":" + std::to_string(k * 7) + "\n";
  sent[1] += std::string(5000, 'z');
  size_t fed[2] = {0, 0};
  std::string link;
  std::map<int, std::string> got;
  bool partial = false, closed = false;
  const auto end = Clock::now() + std::chrono::seconds(20);
  auto parse = [&] {
    // Takes the whole messages off the front of what the link delivered.
    for (;;) {
      if (link.size() < 16) return;
      const auto *h = reinterpret_cast<const unsigned char *>(link.data());
      const size_t len = size_t(h[4]) << 24 | size_t(h[5]) << 16 | size_t(h[6]) << 8 | h[7];
      if (link.size() < 16 + len) return;
      const int tag = h[10] << 8 | h[11];
      const std::string body = link.substr(16, len);
      EXPECT_EQ(h[3], EXE2TT_STDOUT);
      EXPECT_LE(len, 4096u);
      EXPECT_TRUE(len == 4096 || body.back() == '\n' || (tag == 32 && closed))
          << "tag " << tag << " len " << len;
      got[tag] += body;
      link.erase(0, 16 + len);
    }
  };
  while (Clock::now() < end && (got[31].size() < sent[0].size() || fed[1] < sent[1].size())) {
    for (int i = 0; i < 2; ++i) {
      const int fd = i == 0 ? e1 : e2;
      if (fed[i] < sent[i].size()) {
        const ssize_t n = send(fd, sent[i].data() + fed[i],
                               std::min<size_t>(3000, sent[i].size() - fed[i]), MSG_DONTWAIT);
        if (n > 0) fed[i] += size_t(n);
      }
      child_channel_clear(t[i], &t[i]->std_out);
    }
    if (conn2TT.sock.wcount > 0) {
      doTtSock(1);
    } else {
      for (child *ch : t) {
        dochild_buffer(ch, 1);
        if (conn2TT.sock.wbuf->bcount == 0) continue;
        const int staged = conn2TT.sock.wbuf->bcount;
        doTtSock(1);
        partial = partial || (conn2TT.sock.wcount > 0 && conn2TT.sock.wcount < staged + 16);
        break;
      }
    }
    char buf[700];
    const ssize_t r = recv(vntt, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) link.append(buf, size_t(r));
    parse();
  }
  // The unended last line goes once the stream closes.
  close(e2);
  closed = true;
  ends.erase(std::find(ends.begin(), ends.end(), e2));
  while (Clock::now() < end && got[32].size() < sent[1].size()) {
    child_channel_clear(t[1], &t[1]->std_out);
    // (Its end is not declared here: that header waits for room on the link.)
    if (conn2TT.sock.wcount > 0 || conn2TT.sock.wbuf->bcount > 0)
      doTtSock(1);
    else if (t[1]->std_out.buffer->bcount > 0)
      dochild_buffer(t[1], 1);
    char buf[700];
    const ssize_t r = recv(vntt, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) link.append(buf, size_t(r));
    parse();
  }
  EXPECT_TRUE(got[31] == sent[0]) << got[31].size() << " of " << sent[0].size();
  EXPECT_TRUE(got[32] == sent[1]) << got[32].size() << " of " << sent[1].size();
  EXPECT_TRUE(partial) << "the link never took a message in part";
}

// A link that broke under a message being staged is lost by the link write that follows, as
// when every message was written from the send buffer: the pass still sees the link taken.
TEST_F(Relay, ALinkBrokenUnderAStagedMessageIsLostByTheLinkWrite) {
  int e1, e2;
  child *a = task(41, &e1);
  child *b = task(42, &e2);
  ASSERT_EQ(write(e1, "line\n", 5), 5);
  child_channel_clear(a, &a->std_out);
  close(vntt);
  vntt = open("/dev/null", O_RDONLY);
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  const int fd = conn2TT.sock.fd;
  testing::internal::CaptureStderr();
  dochild_buffer(a, 1);
  EXPECT_EQ(conn2TT.sock.fd, fd) << "the link is still there for the pass";
  EXPECT_EQ(conn2TT.sock.wbuf->bcount, 5);
  doTtSock(1);
  const std::string log = testing::internal::GetCapturedStderr();
  sigaction(SIGPIPE, &old, nullptr);
  close(fd);
  EXPECT_EQ(conn2TT.sock.fd, -1);
  EXPECT_EQ(conn2TT.sock.wbuf->bcount, 0);
  EXPECT_EQ(conn2TT.sock.wcount, 0);
  EXPECT_EQ(a->refcnt, 1);
  EXPECT_EQ(b->refcnt, 1);
  EXPECT_NE(log.find("doTtSock: write(conn2TT.sock) failed, Broken pipe."), std::string::npos)
      << log;
}

// In job mode the job's own copy of its output is written once, beside the message.
TEST_F(Relay, JobModeOutputIsCopiedToTheServersOwnOutputOnce) {
  int e;
  child *a = task(51, &e);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  const int saved = dup(1);
  ASSERT_GE(dup2(out[1], 1), 0);
  jmMode = 1;
  jmFlags = JM_FLAG_TERM | JM_FLAG_STDOUT;
  ASSERT_EQ(write(e, "job", 3), 3);
  child_channel_clear(a, &a->std_out);
  TtMsg m = relayOnce(a);
  jmMode = 0;
  jmFlags = 0;
  dup2(saved, 1);
  close(saved);
  close(out[1]);
  EXPECT_EQ(m.body, "job") << "no line buffering in job mode";
  char buf[64];
  const ssize_t n = read(out[0], buf, sizeof buf);
  close(out[0]);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "job");
}

} // namespace

namespace {

// Each read of a terminal master brings its control byte first: it never reaches the data,
// whether the buffer is empty or holds bytes already, and a held byte is never lost to it.
TEST_F(Relay, ThePacketByteOfEachReadIsDroppedWithoutTouchingHeldBytes) {
  int e;
  child *a = task(61, &e);
  a->rexflag |= EXE_OPT_PTY;
  const std::string reads[] = {std::string("\0ab", 3), std::string("\0c", 2),
                               std::string("\0\ndef", 5)};
  std::string want;
  for (const std::string &r : reads) {
    ASSERT_EQ(write(e, r.data(), r.size()), ssize_t(r.size()));
    child_channel_clear(a, &a->std_out);
    want += r.substr(1);
    ASSERT_EQ(a->std_out.buffer->bcount, int(want.size()));
    EXPECT_EQ(std::string(a->std_out.buffer->buf + 16, want.size()), want);
  }
  EXPECT_EQ(a->std_out.bytes, 10) << "the count is of the bytes read";
  EXPECT_EQ(relayOnce(a).body, want) << "a terminal's output is not held for a line";
}

} // namespace
