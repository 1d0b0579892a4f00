// The message header, the authentication block, element framing, and reading and writing
// whole messages over a socket pair.
#include "lib.h"
#include "codectest.h"
#include "testenv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace vorntest;

namespace {

// A record of two ints, as a reader of an older version knows it.
struct pairRec {
  // Two ints are 8 bytes on the wire, the size that the element and body tests below count on.
  int a, b;
};
// The header argument is ignored, so a caller may pass null for it, as the codec with an extra
// argument does below.
bool_t xdr_pairRec(XDR *xdrs, pairRec *r, VNHeader *) {
  return xdr_int(xdrs, &r->a) && xdr_int(xdrs, &r->b);
}

// A request body: a number and a string.
struct testReq {
  int n;
  char *s;
};
// On the wire the string is a length word and its characters padded to a multiple of four: "abc"
// takes 4 + 4 bytes and "hello" 4 + 8. Decoding allocates the string, so a decoded record has to
// go through xdr_vnfree.
bool_t xdr_testReq(XDR *xdrs, testReq *r, VNHeader *) {
  return xdr_int(xdrs, &r->n) && xdr_var_string(xdrs, &r->s);
}

// A connected stream pair: the code under test mostly reads from fd[0], and fd[1] plays the peer.
// Both ends are in one thread, so whatever a test writes must fit the socket's buffer, or the
// write would block with nobody reading.
struct SocketPair {
  int fd[2];
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    close(fd[0]);
    // closePeer leaves -1 here, so that the descriptor is not closed twice; by then its number
    // could belong to another file.
    if (fd[1] >= 0) close(fd[1]);
  }
  void send(const Bytes &b) { ASSERT_EQ(write(fd[1], b.data(), b.size()), ssize_t(b.size())); }
  void closePeer() {
    close(fd[1]);
    fd[1] = -1;
  }
  // What is still waiting to be read on our side.
  Bytes pending() {
    Bytes got(65536);
    // Without MSG_DONTWAIT an empty socket would block the test. The -1 for nothing waiting and
    // the 0 at end of stream both become an empty result.
    ssize_t n = recv(fd[0], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? size_t(n) : 0);
    return got;
  }
};

// The header is taken by value, so packing it leaves the caller's copy as it was.
Bytes headerBytes(VNHeader hdr) {
  Bytes b(VN_HDR_LEN);
  EXPECT_TRUE(xdr_packVNHeader(reinterpret_cast<char *>(b.data()), &hdr));
  return b;
}

// Starts from a zeroed block, so token lengths and pointers are 0 until a test sets them. The name
// is copied without a length check and must fit vnUserName.
vnAuth userAuth(const char *name, int uid, int gid, int kind) {
  vnAuth auth{};
  auth.uid = uid;
  auth.gid = gid;
  strcpy(auth.vnUserName, name);
  auth.kind = kind;
  return auth;
}

TEST(Header, EncodesTheFixtureBytesAndDecodesANegativeOpCode) {
  Bytes wire = readHexFile("testdata/wire_header.hex");
  // The first word carries refCode in its upper half and opCode in its lower: 1001 and -3 give
  // 03E9 FFFD. A sign extended opCode that spilled into the upper half would turn 03E9 into FFFF.
  VNHeader hdr{1001, -3, 24, 10260, 0, 0};
  EXPECT_EQ(headerBytes(hdr), wire);

  VNHeader back{};
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), VN_HDR_LEN, XDR_DECODE);
  ASSERT_TRUE(xdr_VNHeader(&xdrs, &back));
  EXPECT_EQ(back.refCode, 1001);
  EXPECT_EQ(back.opCode, -3);
  EXPECT_EQ(back.length, 24u);
  EXPECT_EQ(back.version, 10260);
  EXPECT_EQ(back.reserved, 0);
  EXPECT_EQ(back.reserved0, 0u);
}

TEST(Header, HalvesOfEachWordStayApart) {
  // Values with the top bit set show sign extension or a mix-up of halves: version 1234 must
  // survive next to a reserved of FFFF, and reserved0 must come back unsigned.
  VNHeader hdr{0xFFFF, -1, 0xFFFFFFFF, 0x1234, 0xFFFF, 0x89ABCDEF};
  Bytes b = headerBytes(hdr);
  EXPECT_EQ(b, hexBytes("FF FF FF FF  FF FF FF FF  12 34 FF FF  89 AB CD EF"));
  VNHeader back{};
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(b.data()), VN_HDR_LEN, XDR_DECODE);
  ASSERT_TRUE(xdr_VNHeader(&xdrs, &back));
  EXPECT_EQ(back.refCode, 0xFFFF);
  EXPECT_EQ(back.opCode, -1);
  EXPECT_EQ(back.version, 0x1234);
  EXPECT_EQ(back.reserved, 0xFFFF);
  EXPECT_EQ(back.reserved0, 0x89ABCDEFu);
}

TEST(Header, InitSetsTheProtocolVersionAndNothingElse) {
  VNHeader hdr;
  // The garbage fill makes a field that the initializer leaves alone show up as 5A bytes. Expected
  // are zeros but for the version, 10260, which is 2814 in hex.
  memset(&hdr, 0x5A, sizeof hdr);
  EXPECT_EQ(initVNHeader_(&hdr), &hdr);
  EXPECT_EQ(headerBytes(hdr), hexBytes("00000000 00000000 28140000 00000000"));
}

// The counter belongs to the process, so this test needs to make the first calls to getRefNum_; an
// earlier caller, or a second run in the same process, would break the first expectation. The wrap
// goes to 1000, one below the starting value.
TEST(RefNum, CountsFrom1001AndWrapsAfter32759To1000) {
  EXPECT_EQ(getRefNum_(), 1001);
  EXPECT_EQ(getRefNum_(), 1002);
  int last = 1002;
  while (last < 32759) last = getRefNum_();
  EXPECT_EQ(last, 32759);
  EXPECT_EQ(getRefNum_(), 1000);
  EXPECT_EQ(getRefNum_(), 1001);
}

TEST(EncodeMsg, LengthCountsTheBlockAndTheRecordButNotTheHeader) {
  char buf[256];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 7;
  vnAuth auth = userAuth("ann", 1000, 100, CLIENT_SETUID);
  testReq req{5, const_cast<char *>("abc")};
  ASSERT_TRUE(xdr_encodeMsg(&xdrs, &req, &hdr, xdr_testReq, 0, &auth));
  // The block is 32 bytes, the number 4, and the string 8: its length word and "abc" with one byte
  // of padding. The 16 header bytes are left out, hence the sum with VN_HDR_LEN for the stream
  // position.
  EXPECT_EQ(hdr.length, 32u + 4 + 8);
  EXPECT_EQ(xdr_getpos(&xdrs), VN_HDR_LEN + hdr.length);

  Bytes wire(buf, buf + xdr_getpos(&xdrs));
  // The expected header can be built only after the encode, because xdr_encodeMsg stores the
  // computed length in hdr.
  Bytes expected = concat({headerBytes(hdr), readHexFile("testdata/wire_auth_ann.hex"),
                           hexBytes("00000005 00000003 61626300")});
  EXPECT_EQ(wire, expected);
}

TEST(EncodeMsg, ReservedFieldForcesTheCurrentVersion) {
  char buf[64];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  VNHeader hdr{1, 2, 0, 9000, 5, 0};
  ASSERT_TRUE(xdr_encodeMsg(&xdrs, nullptr, &hdr, nullptr, 0, nullptr));
  // Bytes 8 to 11 are the third word, version and reserved. The caller's 9000 would be 2328; 2814
  // is the current 10260, put there because reserved is 5.
  EXPECT_EQ(Bytes(buf + 8, buf + 12), hexBytes("28 14 00 05"));

  // Without a reserved value the caller's version travels.
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  VNHeader old{1, 2, 0, 9000, 0, 0};
  ASSERT_TRUE(xdr_encodeMsg(&xdrs, nullptr, &old, nullptr, 0, nullptr));
  EXPECT_EQ(Bytes(buf + 8, buf + 12), hexBytes("23 28 00 00"));
}

TEST(EncodeMsg, KeepLengthOptionSendsTheCallersLength) {
  char buf[64];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  // With neither block nor record the computed length would be 0; the option lets 4096 (hex 1000)
  // through although only the header is encoded.
  hdr.length = 4096;
  ASSERT_TRUE(xdr_encodeMsg(&xdrs, nullptr, &hdr, nullptr, VN_ENCODE_KEEP_LENGTH, nullptr));
  EXPECT_EQ(xdr_getpos(&xdrs), u_int(VN_HDR_LEN));
  EXPECT_EQ(Bytes(buf + 4, buf + 8), hexBytes("00 00 10 00"));
}

TEST(EncodeMsg, RecordThatDoesNotFitFails) {
  // The header takes 16 of the 24 bytes. The number and the string's length word fill the other 8,
  // so the encode fails at the characters.
  char buf[24];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
  VNHeader hdr;
  initVNHeader_(&hdr);
  testReq req{5, const_cast<char *>("a string longer than the buffer")};
  EXPECT_FALSE(xdr_encodeMsg(&xdrs, &req, &hdr, xdr_testReq, 0, nullptr));
}

TEST(Element, ReaderOfAnOlderVersionSkipsWhatANewerWriterAppended) {
  Bytes wire = readHexFile("testdata/wire_element_newer.hex");
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), u_int(wire.size()), XDR_DECODE);
  VNHeader hdr = headerAt(VORN_XDR_VERSION);
  pairRec first{}, second{};
  ASSERT_TRUE(xdr_arrayElement(&xdrs, &first, &hdr, xdr_pairRec));
  // The codec stops at 12, after the size word and two ints. The element's size of 20 moves the
  // stream on over the 8 appended bytes, without which the second element would be read from the
  // wrong place.
  EXPECT_EQ(xdr_getpos(&xdrs), 20u);
  ASSERT_TRUE(xdr_arrayElement(&xdrs, &second, &hdr, xdr_pairRec));
  int after = 0;
  // The int behind the array shows that the second element's extra bytes were skipped too.
  ASSERT_TRUE(xdr_int(&xdrs, &after));
  EXPECT_EQ(first.a, 1);
  EXPECT_EQ(first.b, 2);
  EXPECT_EQ(second.a, 3);
  EXPECT_EQ(second.b, 4);
  EXPECT_EQ(after, 42);
}

TEST(Element, EncodeWritesASizeWordThatCountsItself) {
  pairRec r{3, 4};
  // The lambda captures nothing, so the plus sign below can turn it into the plain function
  // pointer that a codec is.
  auto framed = [](XDR *xdrs, pairRec *rec, VNHeader *hdr) -> bool_t {
    return xdr_arrayElement(xdrs, rec, hdr, xdr_pairRec);
  };
  EXPECT_EQ(encodeRecord<pairRec>(+framed, &r), hexBytes("0000000C 00000003 00000004"));
}

TEST(Element, DecodeRefusesSizeWordsThatCannotBeTrue) {
  // The codec reads 12 bytes with the size word, so 3, 0 and 8 are too small. 13 lies within the
  // 16 bytes given and fails only for not being a multiple of four. 256 runs past the end.
  // FFFFFFFC added to position 4 gives 0 in 32 bits, so a bound check by plain addition would let
  // it pass.
  struct Case {
    const char *what;
    const char *hex;
  } cases[] = {
      {"below its own size", "00000003 00000001 00000002"},
      {"zero", "00000000 00000001 00000002"},
      {"smaller than what the codec read", "00000008 00000001 00000002"},
      {"not a whole number of words", "0000000D 00000001 00000002 00000000"},
      {"past the end of the message", "00000100 00000001 00000002"},
      {"wrapping the position", "FFFFFFFC 00000001 00000002"},
  };
  for (const Case &c : cases) {
    pairRec r{};
    auto framed = [](XDR *xdrs, pairRec *rec, VNHeader *hdr) -> bool_t {
      return xdr_arrayElement(xdrs, rec, hdr, xdr_pairRec);
    };
    EXPECT_FALSE(decodeRecord<pairRec>(+framed, hexBytes(c.hex), &r).ok) << c.what;
  }
}

TEST(Element, ExtraArgumentReachesTheCodec) {
  auto codec = [](XDR *xdrs, pairRec *r, VNHeader *, int *scale) -> bool_t {
    if (!xdr_pairRec(xdrs, r, nullptr)) return FALSE;
    r->a *= *scale;
    return TRUE;
  };
  Bytes wire = hexBytes("0000000C 00000003 00000004");
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(wire.data()), u_int(wire.size()), XDR_DECODE);
  VNHeader hdr = headerAt(VORN_XDR_VERSION);
  pairRec r{};
  int scale = 10;
  ASSERT_TRUE(xdr_arrayElement(&xdrs, &r, &hdr, +codec, &scale));
  EXPECT_EQ(r.a, 30);
}

TEST(Auth, BlockOfAnnMatchesTheFixtureAndItsSizeBound) {
  vnAuth auth = userAuth("ann", 1000, 100, CLIENT_SETUID);
  auth.options = 77; // the encoder always writes 2
  Bytes wire = encodeRecord(xdr_vnAuth, &auth);
  EXPECT_EQ(wire, readHexFile("testdata/wire_auth_ann.hex"));
  EXPECT_EQ(wire.size(), 32u);
  // xdr_vnAuthSize gives an upper bound for sizing buffers, not the exact size: 44 for a block
  // that encodes to 32 bytes. A null block counts as 0.
  EXPECT_EQ(xdr_vnAuthSize(&auth), 44);
  EXPECT_EQ(xdr_vnAuthSize(nullptr), 0);

  vnAuth back{};
  ASSERT_TRUE(decodeRecord(xdr_vnAuth, wire, &back).ok);
  EXPECT_EQ(back.uid, 1000);
  EXPECT_EQ(back.gid, 100);
  EXPECT_STREQ(back.vnUserName, "ann");
  EXPECT_EQ(back.kind, CLIENT_SETUID);
  EXPECT_EQ(back.options, 2);
}

TEST(Auth, TokenKindsMatchTheirFixtures) {
  vnAuth token = userAuth("bob", 1001, 100, CLIENT_AUTH);
  token.k.vnauth.len = 5;
  memcpy(token.k.vnauth.data, "token", 5);
  Bytes wire = encodeRecord(xdr_vnAuth, &token);
  EXPECT_EQ(wire, readHexFile("testdata/wire_auth_token.hex"));
  EXPECT_LE(int(wire.size()), xdr_vnAuthSize(&token));
  vnAuth back{};
  // Filling the array first proves that the decoder writes the terminator itself; in a zeroed
  // block the string would end correctly by luck.
  memset(back.k.vnauth.data, 'x', sizeof back.k.vnauth.data);
  ASSERT_TRUE(decodeRecord(xdr_vnAuth, wire, &back).ok);
  EXPECT_EQ(back.k.vnauth.len, 5);
  EXPECT_STREQ(back.k.vnauth.data, "token"); // terminated behind the shorter token

  char bytes[] = {1, 2, 3};
  vnAuth dce = userAuth("ann", 1000, 100, CLIENT_DCE);
  // This token is a pointer to the test's own array, unlike the CLIENT_AUTH token, which is stored
  // inside the block. So dce is not passed to xdr_vnfree, while the decoded copy, which owns its
  // bytes, is.
  dce.k.authToken = {3, bytes};
  wire = encodeRecord(xdr_vnAuth, &dce);
  EXPECT_EQ(wire, readHexFile("testdata/wire_auth_dce.hex"));
  EXPECT_LE(int(wire.size()), xdr_vnAuthSize(&dce));
  vnAuth got{};
  ASSERT_TRUE(decodeRecord(xdr_vnAuth, wire, &got).ok);
  ASSERT_EQ(got.k.authToken.len, 3);
  EXPECT_EQ(Bytes(got.k.authToken.data, got.k.authToken.data + 3), Bytes({1, 2, 3}));
  xdr_vnfree(xdr_vnAuth, &got, nullptr);
  EXPECT_EQ(got.k.authToken.data, nullptr);
}

TEST(Auth, FullLengthTokenFitsWithoutATerminator) {
  vnAuth token = userAuth("bob", 1001, 100, CLIENT_AUTH);
  token.k.vnauth.len = VN_AUTH_TOKEN_MAX;
  memset(token.k.vnauth.data, 'k', VN_AUTH_TOKEN_MAX);
  Bytes wire = encodeRecord(xdr_vnAuth, &token);
  ASSERT_FALSE(wire.empty());
  vnAuth back{};
  ASSERT_TRUE(decodeRecord(xdr_vnAuth, wire, &back).ok);
  // Compared by length, since a token that uses the full VN_AUTH_TOKEN_MAX has no terminator to
  // rely on.
  EXPECT_EQ(memcmp(back.k.vnauth.data, token.k.vnauth.data, VN_AUTH_TOKEN_MAX), 0);
}

TEST(Auth, DecodeRefusesBlocksAPeerCannotHaveBuiltHonestly) {
  Bytes ann = readHexFile("testdata/wire_auth_ann.hex");
  Bytes name1024 = hexBytes("00000400");
  name1024.insert(name1024.end(), 1024, 'a');
  Bytes name1023 = hexBytes("000003FF");
  name1023.insert(name1023.end(), 1023, 'a');
  // 1023 characters need one byte of padding to end on a word; the 1024 of the other name need
  // none.
  name1023.push_back(0);
  auto block = [&](const Bytes &name, const char *rest) {
    return concat({hexBytes("000003E8 00000064"), name, hexBytes(rest)});
  };
  struct Case {
    const char *what;
    Bytes wire;
    bool ok;
  } cases[] = {
      {"the fixture itself", ann, true},
      {"a user name of 1023 characters", block(name1023, "00000000 00000008 00000000 00000002"),
       true},
      {"a user name of 1024 characters", block(name1024, "00000000 00000008 00000000 00000002"),
       false},
      {"an unknown kind", block(hexBytes("00000000"), "00000004 00000008 00000000 00000002"),
       false},
      {"a token longer than 4096 bytes", block(hexBytes("00000000"), "00000003 00001001 00001001"),
       false},
      {"a token whose block repeats another length",
       block(hexBytes("00000000"), "00000003 00000004 00000003 41424300 00000002"), false},
      {"a DCE token longer than the message",
       block(hexBytes("00000000"), "00000002 7FFFFFFF 7FFFFFFF 01020304"), false},
      {"a block cut before its options", Bytes(ann.begin(), ann.end() - 4), false},
  };
  for (Case &c : cases) {
    vnAuth back{};
    // Watches the decode for large allocations: a length claimed by the peer, such as 7FFFFFFF for
    // the DCE token, must be refused before memory of that size is requested, not after.
    AllocWatch watch;
    EXPECT_EQ(decodeRecord(xdr_vnAuth, c.wire, &back).ok, c.ok) << c.what;
    if (AllocWatch::available()) {
      EXPECT_LE(watch.largest(), 4096u) << c.what;
    }
    // Only the DCE kind keeps its token behind a pointer, and a refused decode may already have
    // set it.
    if (back.kind == CLIENT_DCE) xdr_vnfree(xdr_vnAuth, &back, nullptr);
  }
}

TEST(ReadHeader, ShortReadGives2AndTryAgainGivesMinus3) {
  char buf[VN_HDR_LEN];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  VNHeader hdr{};
  {
    SocketPair sp;
    sp.send(Bytes(10, 0));
    // Ends the stream after 10 of the 16 header bytes. With the peer still open, the blocking read
    // would wait for the other 6.
    sp.closePeer();
    vnerrno = 0;
    EXPECT_EQ(readDecodeHdr_(sp.fd[0], buf, b_read_fix, &xdrs, &hdr), -2);
    EXPECT_EQ(vnerrno, VNE_MSG_IO);
  }
  {
    SocketPair sp;
    // Nothing was sent, so a non-blocking read has no data yet. That is reported as -3 with
    // vnerrno untouched, which lets a caller tell it from a broken connection.
    ASSERT_EQ(io_nonblock_(sp.fd[0]), 0);
    vnerrno = 0;
    EXPECT_EQ(readDecodeHdr_(sp.fd[0], buf, b_read_fix, &xdrs, &hdr), -3);
    EXPECT_EQ(vnerrno, 0);
  }
}

TEST(RecvMsg, WithoutARecordReadsOnlyTheHeader) {
  SocketPair sp;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.length = 8;
  Bytes body = hexBytes("00000001 00000002");
  sp.send(concat({headerBytes(hdr), body}));
  char buf[64];
  VNHeader got{};
  // With no record and no codec the body stays in the socket, and the caller learns its size from
  // got.length.
  EXPECT_EQ(lsRecvMsg_(sp.fd[0], buf, sizeof buf, &got, nullptr, nullptr, b_read_fix), 0);
  EXPECT_EQ(got.length, 8u);
  EXPECT_EQ(sp.pending(), body);
}

TEST(RecvMsg, BodyLargerThanTheBufferIsRefusedUnread) {
  SocketPair sp;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.length = 64;
  Bytes body(64, 0x11);
  sp.send(concat({headerBytes(hdr), body}));
  // Room for the header but not for the 64 byte body. The size is checked before reading, so the
  // whole body is still waiting afterwards and the stream is no longer at a message boundary.
  char buf[48];
  VNHeader got{};
  pairRec r{};
  vnerrno = 0;
  EXPECT_EQ(lsRecvMsg_(sp.fd[0], buf, sizeof buf, &got, &r, xdr_pairRec, b_read_fix), -2);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_EQ(sp.pending(), body);
}

TEST(RecvMsg, DecodeSeesOnlyTheAnnouncedBody) {
  // The buffer is larger than the body; a record that needs 8 bytes must not be completed
  // from what else the buffer holds behind a body of 4.
  SocketPair sp;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.length = 4;
  sp.send(concat({headerBytes(hdr), hexBytes("00000007")}));
  char buf[64];
  memset(buf, 0, sizeof buf);
  VNHeader got{};
  pairRec r{};
  vnerrno = 0;
  // The 4 announced bytes did arrive, so this is a decoding failure, -1, and not the -2 of a short
  // read.
  EXPECT_EQ(lsRecvMsg_(sp.fd[0], buf, sizeof buf, &got, &r, xdr_pairRec, b_read_fix), -1);
  EXPECT_EQ(vnerrno, VNE_RPC);
}

TEST(SendRecv, RequestWithBlockAndRecordCrossesTheSocket) {
  SocketPair sp;
  currentSN = 4711;
  vnAuth auth = userAuth("ann", 1000, 100, CLIENT_SETUID);
  testReq req{99, const_cast<char *>("hello")};
  char out[512];
  // The length argument of 0 has no effect here: a record is given, so the length is computed from
  // block and record.
  ASSERT_EQ(lsSendMsg_(sp.fd[1], 12, 0, &req, out, sizeof out, xdr_testReq, b_write_fix, &auth), 0);

  char in[512];
  XDR xdrs;
  xdrmem_create(&xdrs, in, sizeof in, XDR_DECODE);
  VNHeader hdr{};
  ASSERT_EQ(readDecodeHdr_(sp.fd[0], in, b_read_fix, &xdrs, &hdr), 0);
  EXPECT_EQ(hdr.refCode, 4711);
  EXPECT_EQ(hdr.opCode, 12);
  EXPECT_EQ(hdr.version, VORN_XDR_VERSION);
  EXPECT_EQ(hdr.length, 32u + 4 + 12);
  // The stream stands at 16 after the header, but readDecodeMsg_ reads the body to the start of
  // the same buffer, over the header bytes, and expects the stream at 0.
  xdr_setpos(&xdrs, 0);
  vnAuth gotAuth{};
  testReq got{};
  ASSERT_EQ(readDecodeMsg_(sp.fd[0], in, &hdr, b_read_fix, &xdrs, &got, xdr_testReq, &gotAuth), 0);
  EXPECT_STREQ(gotAuth.vnUserName, "ann");
  EXPECT_EQ(got.n, 99);
  EXPECT_STREQ(got.s, "hello");
  xdr_vnfree(xdr_testReq, &got, &hdr);
  // An empty socket shows that the announced length was exactly what was sent.
  EXPECT_EQ(sp.pending(), Bytes());
}

TEST(SendRecv, WithoutARecordTheGivenLengthTravels) {
  SocketPair sp;
  currentSN = 3;
  char out[64];
  // Only the 16 header bytes are written, although they announce 100 more.
  ASSERT_EQ(lsSendMsg_(sp.fd[1], -2, 100, nullptr, out, sizeof out, nullptr, b_write_fix, nullptr),
            0);
  VNHeader want{3, -2, 100, VORN_XDR_VERSION, 0, 0};
  EXPECT_EQ(sp.pending(), headerBytes(want));
}

TEST(SendRecv, RecordRoundTripsThroughRecvMsg) {
  SocketPair sp;
  pairRec r{-5, 6};
  VNHeader hdr;
  initVNHeader_(&hdr);
  char out[64];
  ASSERT_EQ(writeEncodeMsg_(sp.fd[1], out, sizeof out, &hdr, &r, b_write_fix, xdr_pairRec, 0), 0);
  EXPECT_EQ(hdr.length, 8u);
  char in[64];
  VNHeader got{};
  pairRec back{};
  ASSERT_EQ(lsRecvMsg_(sp.fd[0], in, sizeof in, &got, &back, xdr_pairRec, b_read_fix), 0);
  EXPECT_EQ(back.a, -5);
  EXPECT_EQ(back.b, 6);
}

TEST(SendRecv, BareHeaderAlwaysAnnouncesNoBody) {
  SocketPair sp;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = 1;
  // A leftover length must not travel: the receiver would wait for 999 bytes that do not follow.
  // The caller's header is reset as well.
  hdr.length = 999;
  ASSERT_EQ(writeEncodeHdr_(sp.fd[1], &hdr, b_write_fix), 0);
  EXPECT_EQ(hdr.length, 0u);
  Bytes sent = sp.pending();
  ASSERT_EQ(sent.size(), size_t(VN_HDR_LEN));
  EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 8), hexBytes("00000000"));
}

TEST(SendRecv, EncodingFailureWritesNothingAndSets1) {
  SocketPair sp;
  testReq req{1, const_cast<char *>("far too long for this buffer")};
  char out[24];
  vnerrno = 0;
  // The message is encoded completely into the buffer before anything is written, so a failure
  // leaves the peer's stream at a message boundary instead of inside a partial message.
  EXPECT_EQ(lsSendMsg_(sp.fd[1], 1, 0, &req, out, sizeof out, xdr_testReq, b_write_fix, nullptr),
            -1);
  EXPECT_EQ(vnerrno, VNE_RPC);
  EXPECT_EQ(sp.pending(), Bytes());
}

TEST(SendRecv, ShortWriteGives2) {
  // Reports 15 of the 16 bytes as written. A count that is merely short must fail like -1 would;
  // the descriptor is ignored, so the 0 passed below is not written to.
  auto refuse = [](int, char *, int len) { return len - 1; };
  VNHeader hdr;
  initVNHeader_(&hdr);
  vnerrno = 0;
  EXPECT_EQ(writeEncodeHdr_(0, &hdr, +refuse), -2);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
}

} // namespace
