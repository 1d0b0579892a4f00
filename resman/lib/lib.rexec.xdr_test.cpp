// Tests of the remote execution records: hand-written wire bytes of the connect and
// execution requests, limits, terminal settings, listings and the bounds of every decoder.
#include "lib.rexec.h"

#include "codectest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>

namespace {

using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::Wire;

// Unlimited for the current and the maximum value, each as a low word followed by its high word.
vnLimit unlimitedLimit() {
  return {0xffffffffu, 0x7fffffffu, 0xffffffffu, 0x7fffffffu};
}

TEST(RexecRecords, ConnectRequestMatchesHandWrittenBytes) {
  vnAuth auth{};
  auth.uid = 1001;
  auth.gid = 100;
  strcpy(auth.vnUserName, "alice");
  auth.kind = CLIENT_SETUID;
  exeConnect ec{};
  // The first byte has its top bit set, so a sign error in the digit lookup would show; the others
  // are 1 to 31.
  for (int i = 0; i < VN_EXE_PASSWD_LEN; i++) ec.passwd[i] = char(i == 0 ? 0xab : i);
  strcpy(ec.umap, "bob");
  std::vector<char> buf(4096);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE_CONNECT;
  hdr.refCode = 7;
  // xdr_encodeMsg puts the header and the user record in front of the connect body, so the bytes
  // below cover all three.
  ASSERT_TRUE(xdr_encodeMsg(&xdrs, &ec, &hdr, xdr_exeConnect, 0, &auth));
  std::vector<uint8_t> got(buf.begin(), buf.begin() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);

  std::string hex = "ab";
  for (int i = 1; i < 32; i++) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", i);
    hex += pair;
  }
  Wire body;
  body.i(1001).i(100).s("alice").i(CLIENT_SETUID).elem([](Wire &e) { e.i(0); }).i(2);
  body.i(0).s(hex).s("bob");
  Wire want;
  // The second word is the length of the body alone; the 16 header bytes are not counted in it.
  want.u(7u << 16 | EXE_CONNECT).u(uint32_t(body.b.size())).u(10260u << 16).u(0).append(body);
  EXPECT_EQ(got, want.b);

  exeConnect back{};
  vnAuth authBack{};
  // The decoders used here start after the header, so its bytes are cut off first. The user record
  // must be read before the connect body because it precedes it.
  std::vector<uint8_t> rest(want.b.begin() + VN_HDR_LEN, want.b.end());
  std::vector<char> rbuf(rest.begin(), rest.end());
  xdrmem_create(&xdrs, rbuf.data(), u_int(rbuf.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_vnAuth(&xdrs, &authBack, &hdr));
  ASSERT_TRUE(xdr_exeConnect(&xdrs, &back, &hdr));
  xdr_destroy(&xdrs);
  EXPECT_EQ(0, memcmp(back.passwd, ec.passwd, VN_EXE_PASSWD_LEN));
  EXPECT_STREQ("bob", back.umap);
}

TEST(RexecRecords, ConnectDecodeRefusesPasswordThatIsNotHex) {
  Wire w;
  // "zz" has an even length, so it passes the length check and is refused by the digit check.
  w.i(0).s("zz").s("");
  exeConnect ec{};
  EXPECT_FALSE(decodeRecord(xdr_exeConnect, w.b, &ec));
}

// An execution request: return port 0x1f90, task 3, mask 022, options with the client-only
// bit, which never travels.
TEST(RexecRecords, ExecutionRequestMatchesHandWrittenBytes) {
  exeBill bill{};
  // The port is held in network order, so its memory bytes are 1f 90. They travel as a length word
  // of 2, the two bytes and two bytes of padding.
  bill.retport = htons(0x1f90);
  bill.rpid = 3;
  bill.filemask = 022;
  // Without the client-only bit the other two make 0x11, the word expected below.
  bill.options = EXE_OPT_PTY | EXE_OPT_CLIENT_ONLY | EXE_OPT_TASKMSG;
  strcpy(bill.cwd, "/home/alice");
  char a0[] = "/bin/echo", a1[] = "hi";
  char *argv[] = {a0, a1, nullptr};
  bill.argv = argv;
  for (auto &l : bill.vnLimits) l = unlimitedLimit();
  // The low word 1073741824 with a high word of 1 is 5368709120, so a swap of the words would
  // show.
  bill.vnLimits[0] = {1073741824u, 1u, 0xffffffffu, 0x7fffffffu};
  bill.rppid = 4242;
  Wire want;
  want.u(2).raw({0x1f, 0x90, 0, 0}).i(3).i(022).i(0).i(0x11).s("/home/alice");
  want.i(2).s("/bin/echo").s("hi").i(11);
  want.elem([](Wire &e) { e.u(1073741824u).u(1).u(0xffffffffu).u(0x7fffffffu); });
  for (int i = 1; i < 11; i++)
    want.elem([](Wire &e) { e.u(0xffffffffu).u(0x7fffffffu).u(0xffffffffu).u(0x7fffffffu); });
  want.i(4242);
  EXPECT_EQ(want.b, encodeRecord(xdr_exeBill, &bill));

  exeBill back{};
  ASSERT_TRUE(decodeRecord(xdr_exeBill, want.b, &back));
  EXPECT_EQ(bill.retport, back.retport);
  EXPECT_EQ(0x11, back.options);
  EXPECT_STREQ("/home/alice", back.cwd);
  ASSERT_NE(nullptr, back.argv);
  EXPECT_STREQ("hi", back.argv[1]);
  EXPECT_EQ(nullptr, back.argv[2]);
  EXPECT_EQ(1u, back.vnLimits[0].rlim_curh);
  EXPECT_EQ(4242, back.rppid);
  // Only back is released: its argv was allocated by the decoder, while bill.argv points at arrays
  // on the stack.
  xdr_vnfree(xdr_exeBill, &back, nullptr);
  EXPECT_EQ(nullptr, back.argv);
}

TEST(RexecRecords, ExecutionRequestWithMoreLimitsKeepsElevenAndFindsTheProcessId) {
  Wire w;
  w.u(2).raw({0, 1, 0, 0}).i(1).i(0).i(0).i(0).s("/").i(0).i(12);
  // Each limit carries its own index in the low word. vnLimits[10] must therefore hold 10, and the
  // twelfth has to be read and dropped for rppid to come out as 77.
  for (int i = 0; i < 12; i++) w.elem([i](Wire &e) { e.u(uint32_t(i)).u(0).u(0).u(0); });
  w.i(77);
  exeBill back{};
  ASSERT_TRUE(decodeRecord(xdr_exeBill, w.b, &back));
  EXPECT_EQ(10u, back.vnLimits[10].rlim_curl);
  EXPECT_EQ(77, back.rppid);
  xdr_vnfree(xdr_exeBill, &back, nullptr);
}

TEST(RexecRecords, DecodersRefuseCountsTheBytesCannotHold) {
  // Each record breaks at a different field. The limit count fails after an empty argv has been
  // allocated, so its null argv afterwards shows that xdr_exeBill released it.
  struct Case {
    const char *what;
    Wire bytes;
  } cases[] = {
      {"argument count", Wire().u(2).raw({0, 1, 0, 0}).i(1).i(0).i(0).i(0).s("/").i(0x7fffffff)},
      {"limit count", Wire().u(2).raw({0, 1, 0, 0}).i(1).i(0).i(0).i(0).s("/").i(0).i(1000000)},
      {"argument past the end",
       Wire().u(2).raw({0, 1, 0, 0}).i(1).i(0).i(0).i(0).s("/").i(1).u(64)},
      {"port of three bytes", Wire().u(3).raw({0, 1, 2, 0})},
  };
  for (auto &c : cases) {
    exeBill eb{};
    EXPECT_FALSE(decodeRecord(xdr_exeBill, c.bytes.b, &eb)) << c.what;
    EXPECT_EQ(nullptr, eb.argv) << c.what;
  }
  exeSetenv es{};
  EXPECT_FALSE(decodeRecord(xdr_exeSetenv, Wire().i(-1).b, &es));
  // At four bytes each, 1 << 28 strings would need 1 << 30 bytes of input, so the count is refused
  // before any string is read.
  EXPECT_FALSE(decodeRecord(xdr_exeSetenv, Wire().i(1 << 28).b, &es));
  rfiles rf{};
  EXPECT_FALSE(decodeRecord(xdr_rffiles, Wire().i(1 << 28).b, &rf));
  // Both names decode before the directory turns out to be missing, so nfiles 0 afterwards shows
  // that the whole listing was given up.
  EXPECT_FALSE(decodeRecord(xdr_rffiles, Wire().i(2).s("a").s("b").b, &rf)) << "no directory";
  EXPECT_EQ(0, rf.nfiles);
  ropenReq ro{};
  // The flags and mode that follow are well formed, so the length of the path is the reason for
  // the refusal; a null fn shows that nothing is left to free.
  std::string longPath(4097, 'p');
  EXPECT_FALSE(decodeRecord(xdr_ropenReq, Wire().s(longPath).i(0).i(0).b, &ro));
  EXPECT_EQ(nullptr, ro.fn);
}

TEST(RexecRecords, LimitsTravelAsFourWordsWithTheirOwnUnlimited) {
  // 5 << 30 is 4294967296 + 1073741824, hence a high word of 1. Index 1 is not subject to the
  // lowering done for index 6.
  struct rlimit rl = {5ull << 30, RLIM_INFINITY};
  vnLimit lim;
  rlimitEncode_(&lim, &rl, 1);
  EXPECT_EQ(1073741824u, lim.rlim_curl);
  EXPECT_EQ(1u, lim.rlim_curh);
  EXPECT_EQ(4294967295u, lim.rlim_maxl);
  EXPECT_EQ(2147483647u, lim.rlim_maxh);
  struct rlimit back;
  rlimitDecode_(&lim, &back, 1);
  EXPECT_EQ(5ull << 30, back.rlim_cur);
  EXPECT_EQ(RLIM_INFINITY, back.rlim_max);
  // A low word of all ones is unlimited only beside the high word 2147483647.
  vnLimit ones = {0xffffffffu, 1u, 0xffffffffu, 0x7ffffffeu};
  rlimitDecode_(&ones, &back, 1);
  EXPECT_EQ(0x1ffffffffull, back.rlim_cur);
  EXPECT_EQ(0x7ffffffeffffffffull, back.rlim_max);
}

TEST(RexecRecords, ReceivedOpenFileLimitIsLoweredToTheLocalOne) {
  struct rlimit own;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  vnLimit lim = unlimitedLimit();
  struct rlimit back;
  rlimitDecode_(&lim, &back, 6);
  // Current and maximum value are both compared with the local soft limit. Index 5 below gets the
  // same input and stays unlimited.
  EXPECT_EQ(own.rlim_cur, back.rlim_cur);
  EXPECT_EQ(own.rlim_cur, back.rlim_max);
  rlimitDecode_(&lim, &back, 5);
  EXPECT_EQ(RLIM_INFINITY, back.rlim_cur);
}

TEST(RexecRecords, TerminalSettingsRoundTripAndUnknownSpeedTravelsAsZero) {
  exeStty st{};
  st.termattr.c_iflag = ICRNL | IXON;
  st.termattr.c_oflag = OPOST | ONLCR;
  st.termattr.c_cflag = CS8 | CREAD;
  st.termattr.c_lflag = ICANON | ECHO | ISIG;
  st.termattr.c_cc[VINTR] = 3;
  st.termattr.c_cc[VEOF] = 4;
  st.termattr.c_cc[VEOL2] = 9;
  st.termattr.c_cc[31] = 99; // not one of the eighteen
  cfsetospeed(&st.termattr, B9600);
  st.ws = {50, 132, 0, 0};
  std::vector<uint8_t> bytes = encodeRecord(xdr_exeStty, &st);
  // Four flag words, the speed code, 18 control characters and four window sizes, each in four
  // bytes, make 108.
  ASSERT_EQ(size_t(4 * (4 + 1 + 18 + 4)), bytes.size());
  // The speed is the fifth word and XDR puts the low byte last, so it is byte 19.
  EXPECT_EQ(13, bytes[4 * 4 + 3]) << "speed code of 9600";
  exeStty back{};
  ASSERT_TRUE(decodeRecord(xdr_exeStty, bytes, &back));
  EXPECT_EQ(st.termattr.c_iflag, back.termattr.c_iflag);
  EXPECT_EQ(st.termattr.c_oflag, back.termattr.c_oflag);
  EXPECT_EQ(st.termattr.c_cflag, back.termattr.c_cflag);
  EXPECT_EQ(st.termattr.c_lflag, back.termattr.c_lflag);
  EXPECT_EQ(3, back.termattr.c_cc[VINTR]);
  EXPECT_EQ(9, back.termattr.c_cc[VEOL2]);
  EXPECT_EQ(0, back.termattr.c_cc[31]);
  EXPECT_EQ(B9600, cfgetospeed(&back.termattr));
  EXPECT_EQ(132, back.ws.ws_col);

  // B115200 is not in the speed table and travels as code 0. The table ends at code 15, so 16 is
  // the first that decoding refuses.
  cfsetospeed(&st.termattr, B115200);
  bytes = encodeRecord(xdr_exeStty, &st);
  EXPECT_EQ(0, bytes[4 * 4 + 3]);
  bytes[4 * 4 + 3] = 16;
  EXPECT_FALSE(decodeRecord(xdr_exeStty, bytes, &back)) << "a speed code past the table";
}

TEST(RexecRecords, OutputFlagTableEntriesOfSeveralBitsNeedAllOfThem) {
  constexpr tcflag_t table[] = {0x100, 0x600, 0};
  // 0x300 has 0x100 but only one of the two bits of 0x600, so bit 0 alone is set. The zero entry
  // sets no bit here and adds no flag in decoding.
  EXPECT_EQ(0x1, encode_mode(0x300, table, 3));
  EXPECT_EQ(0x3, encode_mode(0x700, table, 3));
  EXPECT_EQ(tcflag_t(0x700), decode_mode(0x7, table, 3));
}

TEST(RexecRecords, OpenFlagsMapToPortableBits) {
  struct Case {
    int local;
    int wire;
  } cases[] = {{O_RDONLY, 0},
               {O_WRONLY | O_CREAT | O_TRUNC, 0x1 | 0x20 | 0x40},
               {O_RDWR | O_APPEND | O_EXCL | O_NOCTTY, 0x2 | 0x10 | 0x80 | 0x100},
               {O_NONBLOCK, 0x4 | 0x8 | 0x800}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.wire, openFlagsEncode_(c.local)) << c.local;
    EXPECT_EQ(c.local, openFlagsDecode_(c.wire)) << c.wire;
  }
  for (int bit : {0x4, 0x8, 0x800}) EXPECT_EQ(O_NONBLOCK, openFlagsDecode_(bit));

  char path[] = "/tmp/x";
  ropenReq req{path, O_WRONLY | O_APPEND, 0644};
  Wire want;
  want.s("/tmp/x").i(0x11).i(0644);
  EXPECT_EQ(want.b, encodeRecord(xdr_ropenReq, &req));
  ropenReq back{};
  ASSERT_TRUE(decodeRecord(xdr_ropenReq, want.b, &back));
  EXPECT_EQ(O_WRONLY | O_APPEND, back.flags);
  xdr_vnfree(xdr_ropenReq, &back, nullptr);
}

TEST(RexecRecords, SeekOffsetTravelsHighWordFirstWithPortableWhence) {
  struct Case {
    int whence;
    int wire;
  } cases[] = {{SEEK_SET, 0}, {SEEK_CUR, 2}, {SEEK_END, 4}};
  for (const Case &c : cases) {
    // The offset needs more than 32 bits, which makes the high word 1 and tells it apart from the
    // low word.
    rlseekReq req{5, c.whence, off_t(0x123456789ll)};
    Wire want;
    want.i(5).i(c.wire).u(0x1).u(0x23456789);
    EXPECT_EQ(want.b, encodeRecord(xdr_rlseekReq, &req));
    rlseekReq back{};
    ASSERT_TRUE(decodeRecord(xdr_rlseekReq, want.b, &back));
    EXPECT_EQ(c.whence, back.whence);
    EXPECT_EQ(off_t(0x123456789ll), back.offset);
  }
  rlseekReq back{};
  // 1 is SEEK_CUR on Linux, so a local value sent without translation is refused.
  EXPECT_FALSE(decodeRecord(xdr_rlseekReq, Wire().i(5).i(1).u(0).u(0).b, &back));
}

TEST(RexecRecords, ListingWithoutFilesCarriesNoDirectory) {
  rfiles none{};
  EXPECT_EQ(Wire().i(0).b, encodeRecord(xdr_rffiles, &none));
  rfiles back{};
  unsigned used = 0;
  Wire w;
  // The string after a count of 0 must stay unread: used is 4, the size of the count word alone.
  w.i(0).s("ignored");
  ASSERT_TRUE(decodeRecord(xdr_rffiles, w.b, &back, VORN_XDR_VERSION, &used));
  EXPECT_EQ(4u, used);
  EXPECT_EQ(nullptr, back.dir);

  char f1[] = "a.txt", f2[] = "b.txt", dir[] = "/d";
  char *files[] = {f1, f2};
  rfiles two{2, files, dir};
  Wire want;
  want.i(2).s("a.txt").s("b.txt").s("/d");
  EXPECT_EQ(want.b, encodeRecord(xdr_rffiles, &two));
  ASSERT_TRUE(decodeRecord(xdr_rffiles, want.b, &back));
  EXPECT_STREQ("b.txt", back.files[1]);
  EXPECT_STREQ("/d", back.dir);
  free_rfiles(&back);
  EXPECT_EQ(0, back.nfiles);
  EXPECT_EQ(nullptr, back.files);
}

TEST(RexecRecords, TerminalStatusCarriesUsageOnlyForAStatusChange) {
  ttStatus plain{EXEE_OK, 0, {}};
  EXPECT_EQ(Wire().i(0).b, encodeRecord(xdr_ttStatus, &plain));
  ttStatus change{EXEE_SIGCHLD, 0x100, {}};
  change.ru.ru_utime = {2, 500000};
  change.ru.ru_maxrss = 1234;
  std::vector<uint8_t> bytes = encodeRecord(xdr_ttStatus, &change);
  ASSERT_EQ(size_t(4 + 4 + 4 + 19 * 8), bytes.size());
  // The element's length word counts itself: 4 plus 19 values of 8 bytes, 156 in all. It stands at
  // byte 8, after ack and ss.
  EXPECT_EQ(4u + 19 * 8, uint32_t(bytes[8]) << 24 | bytes[9] << 16 | bytes[10] << 8 | bytes[11]);
  ttStatus back{};
  ASSERT_TRUE(decodeRecord(xdr_ttStatus, bytes, &back));
  EXPECT_EQ(0x100, back.ss);
  EXPECT_EQ(2, back.ru.ru_utime.tv_sec);
  EXPECT_EQ(1234, back.ru.ru_maxrss);
}

TEST(RexecRecords, SmallRecordsRoundTripWordForWord) {
  exeRKill rk{9, 2, 15};
  EXPECT_EQ(Wire().i(9).i(2).i(15).b, encodeRecord(xdr_exeRKill, &rk));
  exePid ep{4, -1};
  EXPECT_EQ(Wire().i(4).i(-1).b, encodeRecord(xdr_exeGetpid, &ep));
  exeRusage er{4, 1, 1};
  EXPECT_EQ(Wire().i(4).i(1).i(1).b, encodeRecord(xdr_exeGetRusage, &er));
  exeControl ctl{3, 8};
  EXPECT_EQ(Wire().i(3).i(8).b, encodeRecord(xdr_exeControl, &ctl));
  ttConnect tc{1, 2, 3};
  EXPECT_EQ(Wire().i(1).i(2).i(3).b, encodeRecord(xdr_ttConnect, &tc));
  resSshX sx{"hostb", 77, 6000};
  EXPECT_EQ(Wire().s("hostb").i(77).i(6000).b, encodeRecord(xdrTtSshXinfo, &sx));
  exeSignal sig{12, 2};
  EXPECT_EQ(Wire().i(12).i(2).b, encodeRecord(xdr_exeSignal, &sig));
  int display = 10;
  EXPECT_EQ(Wire().i(10).b, encodeRecord(xdr_resSshDisplay, &display));
  exeChdir cd{};
  strcpy(cd.dir, "/tmp");
  EXPECT_EQ(Wire().s("/tmp").b, encodeRecord(xdr_exeChdir, &cd));
  char fn[] = "/d";
  rmkdirReq mk{fn, 0755};
  EXPECT_EQ(Wire().s("/d").i(0755).b, encodeRecord(xdr_rmkdirReq, &mk));
  rrdwrReq rw{3, 100};
  EXPECT_EQ(Wire().i(3).i(100).b, encodeRecord(xdr_rrdwrReq, &rw));
  resSshX longHost{};
  Wire tooLong;
  // A host name of 64 characters does not fit execHost with its terminator.
  tooLong.s(std::string(64, 'h')).i(0).i(0);
  EXPECT_FALSE(decodeRecord(xdrTtSshXinfo, tooLong.b, &longHost));
}

TEST(RexecRecords, RawBlockIsPassedOverWithItsHeader) {
  std::vector<char> buf(64);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_DECODE);
  EXPECT_TRUE(xdr_noxdr(&xdrs, 20, nullptr));
  // 16 header bytes and 20 of data. The second call would lead to 116, past the 64 bytes of the
  // buffer.
  EXPECT_EQ(36u, xdr_getpos(&xdrs));
  EXPECT_FALSE(xdr_noxdr(&xdrs, 100, nullptr));
  xdr_destroy(&xdrs);
}

} // namespace
