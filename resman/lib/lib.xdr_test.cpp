// Codecs of the common records: wire bytes from hand-built fixtures, every version
// threshold, and decoders fed counts and lengths that the message cannot hold.
#include "lib.h"
#include "codectest.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vorntest;

namespace {

// Two-argument codecs in the shape the test helpers run.
template <class T, bool_t (*codec)(XDR *, T *)> bool_t plain(XDR *xdrs, T *v, VNHeader *) {
  // The header parameter is dropped here, so a codec wrapped this way cannot depend on the peer's
  // version. Passing the codec as a template argument, not as a captured value, keeps plain<T,
  // codec> an ordinary function pointer of the three-argument shape.
  return codec(xdrs, v);
}

TEST(Scalars, EncodeToTheirWireBytesAndBack) {
  // The two values exercise both words of a 64-bit integer, the high word first: -2 fills the high
  // word with its sign, and 4294967296 is 2^32, so it leaves the low word 0 and would come out as
  // 0 if the value were cut to 32 bits.
  int64_t minusTwo = -2, big = 4294967296;
  EXPECT_EQ(encodeRecord(plain<int64_t, xdr_VNlong>, &minusTwo), hexBytes("FFFFFFFF FFFFFFFE"));
  EXPECT_EQ(encodeRecord(plain<int64_t, xdr_VNlong>, &big), hexBytes("00000001 00000000"));
  int64_t back = 0;
  ASSERT_TRUE(decodeRecord(plain<int64_t, xdr_VNlong>, hexBytes("FFFFFFFF FFFFFFFE"), &back).ok);
  EXPECT_EQ(back, -2);
  // Only the high word carries the sign: 80000000 alone is -2^63, and the low word adds 1 to it.
  ASSERT_TRUE(decodeRecord(plain<int64_t, xdr_VNlong>, hexBytes("80000000 00000001"), &back).ok);
  EXPECT_EQ(back, INT64_MIN + 1);

  // The port is held in network order, so its bytes in memory are 1F 90 (8080 is 0x1F90). They
  // travel as a counted block: the length 2, the two bytes, then two bytes of padding.
  u_short port = htons(8080);
  EXPECT_EQ(encodeRecord(plain<u_short, xdr_portno>, &port), hexBytes("00000002 1F900000"));
  u_short gotPort = 1;
  ASSERT_TRUE(decodeRecord(plain<u_short, xdr_portno>, hexBytes("00000002 1F900000"), &gotPort).ok);
  EXPECT_EQ(gotPort, htons(8080));
  // All three bytes and their padding are present, so the refusal can come only from the length: a
  // u_short has room for two bytes, and a third would be written past it.
  EXPECT_FALSE(
      decodeRecord(plain<u_short, xdr_portno>, hexBytes("00000003 1F900100"), &gotPort).ok);

  in_addr_t addr = htonl(0x7F000001);
  EXPECT_EQ(encodeRecord(plain<in_addr_t, xdr_address>, &addr), hexBytes("00000004 7F000001"));
  in_addr_t gotAddr = 0;
  ASSERT_TRUE(
      decodeRecord(plain<in_addr_t, xdr_address>, hexBytes("00000004 7F000001"), &gotAddr).ok);
  EXPECT_EQ(gotAddr, htonl(0x7F000001));
  // The same rule for an address: length 5 against the four bytes of in_addr_t, again with the
  // message itself complete.
  EXPECT_FALSE(
      decodeRecord(plain<in_addr_t, xdr_address>, hexBytes("00000005 7F000001 01000000"), &gotAddr)
          .ok);

  float f = 0.5f;
  EXPECT_EQ(encodeRecord(plain<float, my_xdr_float>, &f), hexBytes("3F000000"));

  vnLimit lim{1, 2, 3, 4};
  EXPECT_EQ(encodeRecord(xdr_vnLimit, &lim), hexBytes("00000001 00000002 00000003 00000004"));
}

// The in-line readers read what libtirpc's own codecs read, from an aligned and an unaligned
// memory buffer and from a record stream (which takes the stream's operations), and a
// word cut short fails in each.
TEST(Scalars, InlineReadersAgreeOnEveryKindOfStream) {
  // Five words and one stray byte. The third and fourth words hold more than their types do, to
  // show that only the low bits count: 0001FFFF read as a short is FFFF, or -1, and 00000141 read
  // as a char is 41, or 'A'. The lone AB is too little for a sixth word.
  const std::vector<uint8_t> words = hexBytes("FFFFFFFE 3F000000 0001FFFF 00000141 80000000 AB");
  struct Source {
    std::vector<char> bytes;
    size_t at = 0;
    // A record stream reads a fragment header first: here one last fragment of every byte.
    static int read(void *self, void *buf, int len) {
      auto *s = static_cast<Source *>(self);
      const int n = int(std::min<size_t>(size_t(len), s->bytes.size() - s->at));
      memcpy(buf, s->bytes.data() + s->at, size_t(n));
      s->at += size_t(n);
      // A record stream takes -1 as a failed read. Returning 0 at the end of the bytes would not
      // be a failure to it, so the end has to be reported as -1.
      return n > 0 ? n : -1;
    }
  };
  // Kinds 0 and 1 are memory streams at offsets 0 and 1 of an 8-byte aligned buffer; kind 2 is the
  // record stream.
  for (int kind = 0; kind < 3; kind++) {
    SCOPED_TRACE(kind);
    alignas(8) char buffer[64];
    XDR xdrs;
    Source source;
    if (kind < 2) {
      // xdrmem_create chooses its operation table by the address of the buffer, so offset 1 yields
      // the unaligned table. xdrIsMem_ has to recognise both tables; with one of them unknown,
      // xdrLeft_ would report UINT_MAX and the check after the reads would fail.
      memcpy(buffer + kind, words.data(), words.size());
      xdrmem_create(&xdrs, buffer + kind, u_int(words.size()), XDR_DECODE);
    } else {
      // The top bit of a fragment header marks the last fragment and the other 31 bits give its
      // length: 21 bytes make 0x80000015, stored in network order.
      const uint32_t mark = htonl(0x80000000u | uint32_t(words.size()));
      source.bytes.resize(4);
      memcpy(source.bytes.data(), &mark, 4);
      source.bytes.insert(source.bytes.end(), words.begin(), words.end());
      xdrrec_create(&xdrs, 0, 0, &source, Source::read, nullptr);
      // xdrrec_create leaves the operation to its caller, so it must be set before the first use.
      // The skip that follows is needed as well, because a new record stream stands at the end of
      // a record and yields nothing until it moves to the next.
      xdrs.x_op = XDR_DECODE;
      ASSERT_TRUE(xdrrec_skiprecord(&xdrs)); // to the first record
    }
    int i = 0;
    float f = 0;
    short sh = 0;
    char c = 0;
    u_int u = 0;
    ASSERT_TRUE(xdrInt_(&xdrs, &i));
    EXPECT_EQ(i, -2);
    ASSERT_TRUE(xdrFloat_(&xdrs, &f));
    EXPECT_EQ(f, 0.5f);
    ASSERT_TRUE(xdrShort_(&xdrs, &sh));
    EXPECT_EQ(sh, -1);
    ASSERT_TRUE(xdrChar_(&xdrs, &c));
    EXPECT_EQ(c, 'A');
    ASSERT_TRUE(xdrUInt_(&xdrs, &u));
    EXPECT_EQ(u, 0x80000000u);
    EXPECT_FALSE(xdrInt_(&xdrs, &i)) << "one byte is left";
    // Only a memory stream can tell what is left; for the record stream xdrLeft_ answers UINT_MAX.
    // The value 1 also shows that the failed read consumed nothing.
    if (kind < 2) {
      EXPECT_EQ(xdrLeft_(&xdrs), 1u);
    }
    xdr_destroy(&xdrs);
  }
}

TEST(Scalars, TimeTravelsAsAnUnsignedWordAndRefusesWhatDoesNotFit) {
  // 2^32 - 1 is the largest time one unsigned word can carry. Reading it back as 4294967295 and
  // not -1 shows that the word is widened without a sign.
  time_t t = 4294967295;
  EXPECT_EQ(encodeRecord(plain<time_t, xdr_time_t>, &t), hexBytes("FFFFFFFF"));
  time_t back = 0;
  ASSERT_TRUE(decodeRecord(plain<time_t, xdr_time_t>, hexBytes("FFFFFFFF"), &back).ok);
  EXPECT_EQ(back, 4294967295);
  // The nearest values outside the range on either side, -1 and 2^32. An empty result from
  // encodeRecord is how these tests see a refused encode.
  for (time_t bad : {time_t(-1), time_t(4294967296)})
    EXPECT_TRUE(encodeRecord(plain<time_t, xdr_time_t>, &bad).empty()) << bad;
}

TEST(Strings, VarStringNullEmptyAndText) {
  // A null string travels as length 0, exactly as "" does, so the receiver cannot tell the two
  // apart and gets an allocated empty string for both.
  char *none = nullptr;
  EXPECT_EQ(encodeRecord(plain<char *, xdr_var_string>, &none), hexBytes("00000000"));
  char *abc = const_cast<char *>("abc");
  EXPECT_EQ(encodeRecord(plain<char *, xdr_var_string>, &abc), hexBytes("00000003 61626300"));

  char *got = nullptr;
  ASSERT_TRUE(decodeRecord(plain<char *, xdr_var_string>, hexBytes("00000000"), &got).ok);
  ASSERT_NE(got, nullptr); // an allocated empty string
  EXPECT_STREQ(got, "");
  free(got);
  got = nullptr;
  ASSERT_TRUE(decodeRecord(plain<char *, xdr_var_string>, hexBytes("00000003 61626300"), &got).ok);
  EXPECT_STREQ(got, "abc");

  XDR xdrs;
  // Free mode neither reads nor writes the stream, so it needs no buffer. It must also set the
  // pointer to null, which makes a second release harmless.
  xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
  ASSERT_TRUE(xdr_var_string(&xdrs, &got));
  EXPECT_EQ(got, nullptr);

  // The value 1 is no heap address, so a decoder that released or followed the old pointer would
  // crash. The codec has to overwrite it with null even when it fails, so that the caller can pass
  // the result to free. Here length 5 needs 8 bytes with padding and only 3 are there.
  got = reinterpret_cast<char *>(1);
  EXPECT_FALSE(decodeRecord(plain<char *, xdr_var_string>, hexBytes("00000005 616263"), &got).ok);
  EXPECT_EQ(got, nullptr);

  EXPECT_EQ(getXdrStrlen(nullptr), 4);
  EXPECT_EQ(getXdrStrlen("abcd"), 8);
  EXPECT_EQ(getXdrStrlen("abcde"), 12);
}

TEST(Strings, BoundedStringsKeepRoomForTheTerminator) {
  char cmd[VN_PID_CMD_LEN];
  // The size in a stringLen includes the terminator, so a buffer of VN_PID_CMD_LEN bytes takes 19
  // characters and refuses 20.
  stringLen sl{cmd, VN_PID_CMD_LEN};
  std::string nineteen(19, 'x'), twenty(20, 'x');
  // Builds the wire form by hand. Only the last byte of the length word is set, which is enough
  // for lengths up to 255, and the whole is rounded up to words: 4 + 19 bytes grow to 24, while 4
  // + 20 are 24 already and get no padding.
  auto wire = [](const std::string &s) {
    Bytes b = hexBytes("00000000");
    b[3] = uint8_t(s.size());
    b.insert(b.end(), s.begin(), s.end());
    b.resize((b.size() + 3) / 4 * 4, 0);
    return b;
  };
  ASSERT_TRUE(decodeRecord(xdr_stringLen, wire(nineteen), &sl).ok);
  EXPECT_EQ(std::string(cmd), nineteen);
  EXPECT_FALSE(decodeRecord(xdr_stringLen, wire(twenty), &sl).ok);
  EXPECT_STREQ(cmd, ""); // emptied first
  strcpy(cmd, nineteen.c_str());
  EXPECT_EQ(encodeRecord(xdr_stringLen, &sl), wire(nineteen));
}

TEST(Strings, ArrayOfStringsReleasesItsCopiesWhenOneFails) {
  char *names[3] = {const_cast<char *>("h1"), const_cast<char *>("host-two"), nullptr};
  // The lambda captures nothing, so the unary plus used below can turn it into the function
  // pointer the helpers take. The 8 is the most characters a name may have, not counting a
  // terminator: "host-two" just passes.
  auto codec = [](XDR *xdrs, char **arr, VNHeader *) { return xdr_array_string(xdrs, arr, 8, 3); };
  Bytes wire = encodeRecord<char *>(+codec, names);
  EXPECT_EQ(wire, hexBytes("00000002 68310000  00000008 686F7374 2D74776F  00000000"));

  char *got[3] = {};
  ASSERT_TRUE(decodeRecord<char *>(+codec, wire, got).ok);
  EXPECT_STREQ(got[0], "h1");
  EXPECT_STREQ(got[1], "host-two");
  EXPECT_STREQ(got[2], "");
  // Free mode runs through the same lambda, so it gets the same count of 3 and releases each copy
  // the decode made.
  xdr_vnfree(+codec, got, nullptr);
  EXPECT_EQ(got[1], nullptr);

  // The third name is over the bound of 8: the two before it are released again.
  Bytes bad = hexBytes("00000002 68310000  00000001 61000000  00000009 616263646566676869000000");
  // The third name has length 9 with all its bytes and padding present, so only the bound can
  // refuse it. By then two copies have been allocated, and the codec must release them and clear
  // their slots, since the caller gets no count of how many were filled.
  char *partial[3] = {};
  EXPECT_FALSE(decodeRecord<char *>(+codec, bad, partial).ok);
  EXPECT_EQ(partial[0], nullptr);
  EXPECT_EQ(partial[1], nullptr);

  // Encoding holds to the same bound: nine characters fail the whole array rather than travel
  // shortened.
  char *tooLong[3] = {const_cast<char *>("a"), const_cast<char *>("123456789"), nullptr};
  EXPECT_TRUE(encodeRecord<char *>(+codec, tooLong).empty());
}

TEST(LenData, BlockCarriesItsLengthTwiceAndZeroMeansNoData) {
  // The first word is the record's own length and the second the length of the counted block after
  // it. With length 0 the block is left out altogether, so the message is a single word.
  char bytes[] = {1, 2, 3};
  lenData ld{3, bytes};
  auto codec = plain<lenData, xdr_lenData>;
  EXPECT_EQ(encodeRecord(codec, &ld), hexBytes("00000003 00000003 01020300"));
  lenData none{0, nullptr};
  EXPECT_EQ(encodeRecord(codec, &none), hexBytes("00000000"));

  lenData got{};
  ASSERT_TRUE(decodeRecord(codec, hexBytes("00000003 00000003 01020300"), &got).ok);
  ASSERT_EQ(got.len, 3);
  EXPECT_EQ(memcmp(got.data, bytes, 3), 0);
  xdr_vnfree(codec, &got, nullptr);
  EXPECT_EQ(got.data, nullptr);

  // The pointer now leads to a local array, which must never reach free. A decoded length of 0
  // therefore has to replace the pointer with null without releasing what it pointed to.
  got.data = bytes;
  ASSERT_TRUE(decodeRecord(codec, hexBytes("00000000"), &got).ok);
  EXPECT_EQ(got.data, nullptr);

  // Two refusals: the lengths disagree (3, then 2), and the length is negative, FFFFFFFF being -1
  // as an int.
  EXPECT_FALSE(decodeRecord(codec, hexBytes("00000003 00000002 01020000"), &got).ok);
  EXPECT_FALSE(decodeRecord(codec, hexBytes("FFFFFFFF 00000000"), &got).ok);
}

TEST(Stat, FixtureFieldsAndSignWidening) {
  struct stat st {};
  st.st_dev = 0x801;
  st.st_ino = 1234;
  st.st_mode = 0100644;
  st.st_nlink = 1;
  st.st_uid = 1000;
  st.st_gid = 100;
  // Every upper bit of this value is set. If it passes through a 32-bit word, decoding must widen
  // it with its sign to give dev_t(-2) again; widened as unsigned it would be 4294967294.
  st.st_rdev = dev_t(-2);
  // This is 2^32 + 5, so a size cut to 32 bits would come back as 5.
  st.st_size = 4294967301;
  st.st_atim.tv_sec = 1700000000;
  st.st_mtim.tv_sec = 1700000001;
  st.st_ctim.tv_sec = 1700000002;
  Bytes wire = readHexFile("testdata/wire_stat.hex");
  EXPECT_EQ(encodeRecord(xdr_stat, &st), wire);

  struct stat back;
  memset(&back, 0, sizeof back);
  back.st_blksize = 77; // not sent: left alone
  ASSERT_TRUE(decodeRecord(xdr_stat, wire, &back).ok);
  EXPECT_EQ(back.st_dev, 0x801u);
  EXPECT_EQ(back.st_ino, 1234u);
  EXPECT_EQ(back.st_mode, 0100644u);
  EXPECT_EQ(back.st_rdev, dev_t(-2));
  EXPECT_EQ(back.st_size, 4294967301);
  EXPECT_EQ(back.st_mtim.tv_sec, 1700000001);
  EXPECT_EQ(back.st_blksize, 77);
}

TEST(Rusage, NineteenDoublesInFieldOrder) {
  vnRusage ru;
  // The record is walked as an array of 19 doubles that starts at ru_utime. This holds only while
  // ru_utime comes first and the fields are doubles without gaps; the memcmp at the end rests on
  // the same layout. A field added to the record has to be added to this test too.
  double *f = &ru.ru_utime;
  for (int i = 0; i < 19; i++) f[i] = -1;
  ru.ru_utime = 1.5;
  ru.ru_stime = 0.25;
  ru.ru_maxrss = 2048;
  Bytes wire = readHexFile("testdata/wire_vnrusage.hex");
  EXPECT_EQ(encodeRecord(xdr_vnRusage, &ru), wire);
  vnRusage back{};
  ASSERT_TRUE(decodeRecord(xdr_vnRusage, wire, &back).ok);
  EXPECT_EQ(memcmp(&back, &ru, sizeof ru), 0);
}

TEST(DebugReq, FixtureAndTheReusedHostArea) {
  char host[] = "hostA";
  debugReq req{1, 2, 4, 0, host, "/tmp/x.log"};
  Bytes wire = readHexFile("testdata/wire_debugreq.hex");
  EXPECT_EQ(encodeRecord(xdr_debugReq, &req), wire);

  // Both records end up pointing at the one area the library keeps for the host name, so the
  // second decode also replaces the name seen through the first. Code that needs the name longer
  // must copy it, and must not free it.
  debugReq a{}, b{};
  ASSERT_TRUE(decodeRecord(xdr_debugReq, wire, &a).ok);
  EXPECT_STREQ(a.hostName, "hostA");
  EXPECT_STREQ(a.logFileName, "/tmp/x.log");
  EXPECT_EQ(a.logClass, 4);
  ASSERT_TRUE(decodeRecord(xdr_debugReq, wire, &b).ok);
  EXPECT_EQ(a.hostName, b.hostName);

  // A name of 64 characters is already too long to be sent: the encode fails instead of cutting
  // it.
  std::string longHost(64, 'h');
  req.hostName = longHost.data();
  EXPECT_TRUE(encodeRecord(xdr_debugReq, &req).empty());
}

// ---- job usage at each version ----

struct Jru {
  // One process, one group, one container and one host, each with a count of 1 in rec. The record
  // points into its sibling members, which must be declared before it so that they are initialised
  // first. A copy of this struct would still point into the original.
  pidInfo pid{11, 1, 11, 7};
  int pgid = 11;
  char boxId[3] = "c1";
  boxgauge box{boxId};
  pidExt proc{11, 11, 9, 3, 4, 100, 200, 2, 1, 2, 6, "sleep"};
  gpuUsage gpu{0, 50, 25};
  char hostName[3] = "h1";
  pidHostExt host{hostName, 1, &proc, 1, &gpu};
  jRusage rec{100, 200, 3, 4, 1, &pid, 1, &pgid, 2, 1, &box, 5, 6, 1, &host};
};

TEST(JobUsage, EachVersionWritesAndReadsItsFixture) {
  // The versions come in pairs around each threshold. 9222 writes what 10260 does and 9221 the
  // next older layout, and the same step lies between 9211 and 9210, 921 and 920, and 51 and 50.
  // Moving a comparison in the codec by one breaks exactly one of these rows.
  struct Case {
    unsigned version;
    const char *file;
  } cases[] = {
      {10260, "testdata/wire_jrusage_10260.hex"}, {9222, "testdata/wire_jrusage_10260.hex"},
      {9221, "testdata/wire_jrusage_9221.hex"},   {9211, "testdata/wire_jrusage_9221.hex"},
      {9210, "testdata/wire_jrusage_9210.hex"},   {921, "testdata/wire_jrusage_9210.hex"},
      {920, "testdata/wire_jrusage_920.hex"},     {51, "testdata/wire_jrusage_920.hex"},
      {50, "testdata/wire_jrusage_50.hex"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    Jru in;
    Bytes wire = readHexFile(c.file);
    EXPECT_EQ(encodeRecord(xdr_jRusage, &in.rec, c.version), wire);

    jRusage out{};
    out.nthreads = out.io = out.gmem = -9; // gated fields keep what they held
    DecodeResult r = decodeRecord(xdr_jRusage, wire, &out, c.version);
    ASSERT_TRUE(r.ok);
    // Reading the whole message matters as much as the values: a field skipped at some version
    // would leave bytes behind, and in a larger message the next record would start in the wrong
    // place.
    EXPECT_EQ(r.consumed, wire.size());
    EXPECT_EQ(out.mem, 100);
    ASSERT_EQ(out.npids, 1);
    EXPECT_EQ(out.pidInfo[0].jobid, 7);
    ASSERT_EQ(out.npgids, 1);
    EXPECT_EQ(out.pgid[0], 11);
    if (c.version > 50) {
      ASSERT_EQ(out.ncontainers, 1);
      EXPECT_STREQ(out.containers[0].id, "c1");
      EXPECT_EQ(out.gmem, 6);
    } else {
      EXPECT_EQ(out.ncontainers, 0);
      EXPECT_EQ(out.gmem, -9);
    }
    if (c.version > 920) {
      ASSERT_EQ(out.nHosts, 1);
      pidHostExt &h = out.pidHostExt[0];
      EXPECT_STREQ(h.hostname, "h1");
      ASSERT_EQ(h.nPids, 1);
      EXPECT_EQ(h.pidExt[0].pid, 11);
      EXPECT_STREQ(h.pidExt[0].cmd, "sleep");
      // A process from an older peer has no such field on the wire, and the entry reads 0 because
      // its array was zeroed when allocated.
      EXPECT_EQ(h.pidExt[0].utime, c.version > 9221 ? 3 : 0);
      EXPECT_EQ(h.ngpus, c.version > 9210 ? 1 : 0);
      if (c.version > 9210) {
        EXPECT_EQ(h.gpuUsage[0].gut, 50);
      }
    } else {
      EXPECT_EQ(out.nHosts, 0);
      EXPECT_EQ(out.pidHostExt, nullptr);
    }
    freeJUsage(&out);
  }
}

TEST(JobUsage, StreamEndingBeforeTheHostCountMeansNoHosts) {
  Bytes wire = readHexFile("testdata/wire_jrusage_920.hex");
  jRusage out{};
  // The bytes were written at version 920, which has no host part, but are read as 921, which
  // expects a host count. The message ends just where the count would be, and the codec takes that
  // as no hosts instead of failing.
  ASSERT_TRUE(decodeRecord(xdr_jRusage, wire, &out, 921).ok);
  EXPECT_EQ(out.nHosts, 0);
  EXPECT_EQ(out.pidHostExt, nullptr);
  freeJUsage(&out);
}

TEST(JobUsage, HostWithoutProcessesCarriesNoGpuList) {
  Jru in;
  // The host still claims one GPU, but without processes the list is not written. After the common
  // prefix come the host count 1, the name "h1" and the process count 0, with no GPU count behind
  // it.
  in.host.nPids = 0;
  Bytes full = encodeRecord(xdr_jRusage, &in.rec);
  Bytes prefix = readHexFile("testdata/wire_jrusage_920.hex");
  EXPECT_EQ(full, concat({prefix, hexBytes("00000001 00000002 68310000 00000000")}));
  jRusage out{};
  ASSERT_TRUE(decodeRecord(xdr_jRusage, full, &out).ok);
  EXPECT_EQ(out.pidHostExt[0].ngpus, 0);
  freeJUsage(&out);
}

TEST(JobUsage, OlderReaderSkipsFieldsANewerWriterAppendedToAProcess) {
  // The pidInfo element carries a fifth word that this reader does not know.
  Bytes wire = hexBytes("00000001 00000002 00000003 00000004  00000001"
                        "00000018 0000000B 00000001 0000000B 00000007 000000FF"
                        "00000000");
  // The size word 18 is 24 in decimal: itself and five words. The reader takes the four it knows
  // and moves on by the size, past 000000FF. Without that step FF would be read as the group
  // count, and the decode would fail.
  jRusage out{};
  ASSERT_TRUE(decodeRecord(xdr_jRusage, wire, &out, 50).ok);
  EXPECT_EQ(out.pidInfo[0].jobid, 7);
  EXPECT_EQ(out.npgids, 0);
  freeJUsage(&out);
}

TEST(JobUsage, CommandOfTwentyCharactersFailsNineteenPass) {
  Jru in;
  strcpy(in.proc.cmd, std::string(19, 'c').c_str());
  Bytes ok = encodeRecord(xdr_jRusage, &in.rec);
  ASSERT_FALSE(ok.empty());
  jRusage out{};
  EXPECT_TRUE(decodeRecord(xdr_jRusage, ok, &out).ok);
  freeJUsage(&out);

  // The same bytes with a 20-character command in place of the 19-character one.
  std::string wire(ok.begin(), ok.end());
  // Both forms take 24 bytes, 4 + 19 + 1 of padding against 4 + 20, so the exchange leaves the
  // size word of the enclosing element correct and only the command's length can be refused. The
  // explicit length 4 is needed because the literals start with zero bytes.
  std::string nineteen = std::string("\0\0\0\x13", 4) + std::string(19, 'c') + '\0';
  std::string twenty = std::string("\0\0\0\x14", 4) + std::string(20, 'c');
  size_t at = wire.find(nineteen);
  ASSERT_NE(at, std::string::npos);
  wire.replace(at, nineteen.size(), twenty);
  jRusage bad{};
  EXPECT_FALSE(decodeRecord(xdr_jRusage, Bytes(wire.begin(), wire.end()), &bad).ok);
  freeJUsage(&bad);
}

TEST(JobUsage, FreeModeReleasesTheRecordArraysButLeavesTheHostArrays) {
  Bytes wire = readHexFile("testdata/wire_jrusage_10260.hex");
  jRusage out{};
  ASSERT_TRUE(decodeRecord(xdr_jRusage, wire, &out).ok);
  pidHostExt *hosts = out.pidHostExt;
  // The host array belongs to its owner: free mode releases the host names but leaves the array
  // and its process lists in place. Only freeJUsage at the end releases those, so a caller that
  // stops after free mode leaks them.
  ASSERT_TRUE(xdr_vnfree(xdr_jRusage, &out, nullptr));
  EXPECT_EQ(out.pidInfo, nullptr);
  EXPECT_EQ(out.npids, 0);
  EXPECT_EQ(out.containers, nullptr);
  EXPECT_EQ(out.ncontainers, 0);
  EXPECT_EQ(out.pidHostExt, hosts);
  EXPECT_EQ(hosts[0].hostname, nullptr);
  EXPECT_NE(hosts[0].pidExt, nullptr);
  freeJUsage(&out);
}

// The bytes as one record of a record stream, which reads through the stream's own
// operations and tells no position: each version's usage, and one whose framed process
// carries a word this reader does not know, decode as from memory.
TEST(JobUsage, FromARecordStreamReadsAsFromMemory) {
  auto fromStream = [](const Bytes &wire, jRusage *out, unsigned version) {
    return vorntest::decodeFromRecordStream(xdr_jRusage, wire, out, version);
  };
  struct Case {
    unsigned version;
    Bytes wire;
  } cases[] = {
      {10260, readHexFile("testdata/wire_jrusage_10260.hex")},
      {9221, readHexFile("testdata/wire_jrusage_9221.hex")},
      {50, readHexFile("testdata/wire_jrusage_50.hex")},
      {50, hexBytes("00000001 00000002 00000003 00000004  00000001"
                    "00000018 0000000B 00000001 0000000B 00000007 000000FF"
                    "00000000")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    jRusage mem{}, rec{};
    ASSERT_TRUE(decodeRecord(xdr_jRusage, c.wire, &mem, c.version).ok);
    ASSERT_TRUE(fromStream(c.wire, &rec, c.version));
    // The two records hold different pointers and cannot be compared directly; encoding both again
    // compares everything that travels.
    EXPECT_EQ(encodeRecord(xdr_jRusage, &rec, c.version),
              encodeRecord(xdr_jRusage, &mem, c.version));
    EXPECT_EQ(rec.npids, 1);
    EXPECT_EQ(rec.pidInfo[0].jobid, 7);
    freeJUsage(&mem);
    freeJUsage(&rec);
  }
  // A container's frame of 4 bytes cannot hold its name, on either reader.
  const Bytes shortFrame = hexBytes("00000001 00000002 00000003 00000004 00000000 00000000"
                                    "00000000 00000001 00000008 00000004 63310000"
                                    "00000005 00000006");
  // The frame's size word 8 covers itself and the name's length word. The name claims four bytes,
  // and the message does hold them, but they lie behind the end of the frame. A check against the
  // end of the message alone would accept them, so the reader must stop at the frame.
  jRusage bad{};
  EXPECT_FALSE(fromStream(shortFrame, &bad, 51));
  EXPECT_EQ(bad.containers, nullptr);
  EXPECT_EQ(bad.ncontainers, 0);
  EXPECT_FALSE(decodeRecord(xdr_jRusage, shortFrame, &bad, 51).ok);
  EXPECT_EQ(bad.containers, nullptr);
}

// ---- host details ----

struct Gpu {
  gpu_info rec{};
  gpuAttr attr{};
  Gpu() {
    attr.id = 0;
    strcpy(attr.gModel, "A100");
    attr.gTotalMem = 16384;
    attr.gFreeMem = 4096;
    attr.gTemp = 65;
    attr.gUt = 0.75f;
    attr.gMut = 0.125f;
    attr.power = 300;
    strcpy(attr.uuid, "GPU-11111111-2222-3333-4444-555555555555");
    attr.nmigs = 1;
    strcpy(attr.migs[0].mig_spec, "1g.5gb");
    strcpy(attr.migs[0].mig_uuid, "MIG-11111111-2222-3333-4444-666666666666");
    attr.migs[0].mig_maxmem = 4864;
    attr.migs[0].mig_freemem = 4000;
    // The record points at the attr member beside it, so a copy of this struct would refer to the
    // GPU of the original.
    rec = {1, 0.5f, 0.25f, &attr};
  }
};

TEST(Gpus, EachVersionWritesAndReadsItsFixture) {
  // Again pairs around the thresholds: above 9229 the uuid and the MIG instances travel, and above
  // 10240 the power reading does too. What a version does not send must read as empty or 0.
  struct Case {
    unsigned version;
    const char *file;
  } cases[] = {
      {10260, "testdata/wire_gpuinfo_10260.hex"}, {10241, "testdata/wire_gpuinfo_10260.hex"},
      {10240, "testdata/wire_gpuinfo_10240.hex"}, {9230, "testdata/wire_gpuinfo_10240.hex"},
      {9229, "testdata/wire_gpuinfo_9229.hex"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    Gpu in;
    Bytes wire = readHexFile(c.file);
    EXPECT_EQ(encodeRecord(xdr_gpuInfo, &in.rec, c.version), wire);
    gpu_info out{};
    DecodeResult r = decodeRecord(xdr_gpuInfo, wire, &out, c.version);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, wire.size());
    ASSERT_EQ(out.nGpus, 1);
    gpuAttr &g = out.gpus[0];
    EXPECT_STREQ(g.gModel, "A100");
    EXPECT_EQ(g.gMut, 0.125f);
    EXPECT_STREQ(g.uuid, c.version > 9229 ? in.attr.uuid : "");
    EXPECT_EQ(g.nmigs, c.version > 9229 ? 1 : 0);
    EXPECT_EQ(g.power, c.version > 10240 ? 300 : 0);
    if (c.version > 9229) {
      EXPECT_STREQ(g.migs[0].mig_spec, "1g.5gb");
    }
    xdr_vnfree(xdr_gpuInfo, &out, nullptr);
  }
}

TEST(Gpus, MissingPowerOfTheLastGpuIsIgnored) {
  Bytes wire = readHexFile("testdata/wire_gpuinfo_10240.hex");
  gpu_info out{};
  // The bytes stop before the power word that version 10260 expects. xdrReadGpu_ turns that failed
  // read into a power of 0, which can work only for the last GPU of a message: for an earlier one,
  // the word that follows would be taken as the power.
  EXPECT_TRUE(decodeRecord(xdr_gpuInfo, wire, &out, 10260).ok);
  xdr_vnfree(xdr_gpuInfo, &out, nullptr);
}

TEST(Gpus, MoreThanSevenMigInstancesAreRefused) {
  Bytes wire = readHexFile("testdata/wire_gpuinfo_10240.hex");
  // nmigs sits behind the uuid; make it 8.
  Bytes one = hexBytes("00000001 00000006 31672E35");
  auto at = std::search(wire.begin(), wire.end(), one.begin(), one.end());
  ASSERT_NE(at, wire.end());
  at[3] = 8;
  gpu_info out{};
  EXPECT_FALSE(decodeRecord(xdr_gpuInfo, wire, &out, 10240).ok);
  xdr_vnfree(xdr_gpuInfo, &out, nullptr);

  // Encoding has to refuse 8 as well, since the record has room for only VN_MAX_MIGS instances and
  // an eighth would be read from beyond them.
  Gpu in;
  in.attr.nmigs = 8;
  EXPECT_TRUE(encodeRecord(xdr_gpuInfo, &in.rec).empty());
}

TEST(Cpus, FixtureAndTheMissingRecord) {
  short ids[] = {0, 1};
  float ut[] = {0.5f, 0.25f};
  cpuInfo in{2, ids, ut};
  Bytes wire = readHexFile("testdata/wire_cpuinfo.hex");
  EXPECT_EQ(encodeRecord(xdr_cpuInfo, &in), wire);
  cpuInfo out{};
  ASSERT_TRUE(decodeRecord(xdr_cpuInfo, wire, &out).ok);
  ASSERT_EQ(out.nCpus, 2);
  EXPECT_EQ(out.id[1], 1);
  EXPECT_EQ(out.ut[1], 0.25f);
  xdr_vnfree(xdr_cpuInfo, &out, nullptr);
  EXPECT_EQ(out.id, nullptr);

  // A null record is sent as a count of 0, so a reader needs no special case for it. The type is
  // spelled out because it cannot be deduced from nullptr.
  Bytes none = encodeRecord<cpuInfo>(xdr_cpuInfo, nullptr);
  EXPECT_EQ(none, hexBytes("00000000"));
  cpuInfo zero{};
  ASSERT_TRUE(decodeRecord(xdr_cpuInfo, none, &zero).ok);
  EXPECT_EQ(zero.nCpus, 0);
}

TEST(NicsAndDisks, FixtureAndTheNamesOfTheLastDecodeAreReleased) {
  char eth0[] = "eth0";
  char *dev[] = {eth0};
  float in[] = {1.5f}, out[] = {2.0f};
  nicInfo nic{1, dev, in, out};
  // Both codecs write the same form, a count followed by names and two readings each, so one
  // fixture serves for both.
  diskIOInfo disk{1, dev, in, out};
  Bytes wire = readHexFile("testdata/wire_nicinfo.hex");
  EXPECT_EQ(encodeRecord(xdr_nicInfo, &nic), wire);
  EXPECT_EQ(encodeRecord(xdr_diskIOInfo, &disk), wire);
  EXPECT_EQ(encodeRecord<nicInfo>(xdr_nicInfo, nullptr), hexBytes("00000000"));

  nicInfo got{};
  ASSERT_TRUE(decodeRecord(xdr_nicInfo, wire, &got).ok);
  ASSERT_EQ(got.nNics, 1);
  EXPECT_STREQ(got.device[0], "eth0");
  EXPECT_EQ(got.out[0], 2.0f);
  // A second decode into the same record releases the first name (the leak checker
  // would report it otherwise) and a failing one leaves no stale name behind.
  ASSERT_TRUE(decodeRecord(xdr_nicInfo, wire, &got).ok);
  EXPECT_FALSE(decodeRecord(xdr_nicInfo, hexBytes("00000001 00000001 61000000 3F800000"), &got).ok);
  // The message holds one of the two readings, so the decode fails after it has taken the name.
  // The record then has the new name and a count that matches it, which is what lets free mode
  // release it.
  ASSERT_EQ(got.nNics, 1);
  EXPECT_STREQ(got.device[0], "a");
  xdr_vnfree(xdr_nicInfo, &got, nullptr);
  EXPECT_EQ(got.nNics, 0);

  diskIOInfo d{};
  ASSERT_TRUE(decodeRecord(xdr_diskIOInfo, wire, &d).ok);
  EXPECT_STREQ(d.device[0], "eth0");
  xdr_vnfree(xdr_diskIOInfo, &d, nullptr);
}

TEST(Numa, FixtureWithTheThreadArraysThatDoNotTravel) {
  int gpus0[] = {0, 1};
  // One array stands in for both thread lists of every core. This is harmless because only the
  // number of threads is sent.
  int ids[] = {0, 1};
  coreStruct cores0[] = {{2, ids, ids}};
  coreStruct cores1[] = {{1, ids, ids}, {1, ids, ids}};
  numaStruct nodes[] = {{1, cores0, 2, gpus0, 1024, 2, 1, 0.5f, 10},
                        {2, cores1, 0, nullptr, 2048, 2, 0, 0.0f, 0}};
  numaInfo in{2, nodes, nullptr};
  Bytes wire = readHexFile("testdata/wire_numa.hex");
  EXPECT_EQ(encodeRecord(xdr_numaInfoStatic, &in), wire);

  numaInfo out{};
  ASSERT_TRUE(decodeRecord(xdr_numaInfoStatic, wire, &out).ok);
  ASSERT_EQ(out.nNumas, 2);
  EXPECT_EQ(out.numas[0].maxMemmb, 1024);
  EXPECT_EQ(out.numas[0].gpuid[1], 1);
  EXPECT_EQ(out.numas[0].usedPUs, 0); // does not travel
  ASSERT_EQ(out.numas[0].cores[0].nThreads, 2);
  // The sender had 1 here. The reader gets just the thread count, allocates arrays of that size
  // and leaves them zeroed.
  EXPECT_EQ(out.numas[0].cores[0].os_id[1], 0);
  EXPECT_EQ(out.numas[1].gpuid, nullptr);
  ASSERT_EQ(out.numas[1].nCores, 2);
  // A later decode releases the earlier layout first (the leak checker would see it).
  ASSERT_TRUE(decodeRecord(xdr_numaInfoStatic, wire, &out).ok);
  freeNumaInfo(&out);
  EXPECT_EQ(out.nNumas, 0);
  EXPECT_EQ(out.numas, nullptr);
  freeNumaInfo(nullptr);
}

// ---- hostile counts ----

// Each case claims far more than its message holds; the decoder must refuse it without
// allocating for the claim. The claims are large enough to show and small enough that an
// allocation for them would succeed and be seen.
TEST(HostileInput, DecodersRefuseCountsTheMessageCannotHold) {
  const char *usagePrefix = "00000001 00000002 00000003 00000004";
  struct Case {
    const char *what;
    std::function<bool(const Bytes &)> decode;
    std::string hex;
    // The largest single allocation a case may make. A claim of 00100000 is 1048576 entries, which
    // at even one byte each is far above 4096, so an array allocated for it cannot go unnoticed.
    size_t mayAllocate = 4096;
  };
  auto jru = [](const Bytes &b) {
    jRusage r{};
    // The record is released after the refused decode too, here and in the lambdas below, which
    // checks that a failure leaves it in a state that can be freed.
    bool ok = decodeRecord(xdr_jRusage, b, &r).ok;
    freeJUsage(&r);
    return ok;
  };
  auto gpu = [](const Bytes &b) {
    gpu_info g{};
    bool ok = decodeRecord(xdr_gpuInfo, b, &g).ok;
    xdr_vnfree(xdr_gpuInfo, &g, nullptr);
    return ok;
  };
  auto cpu = [](const Bytes &b) {
    cpuInfo c{};
    bool ok = decodeRecord(xdr_cpuInfo, b, &c).ok;
    xdr_vnfree(xdr_cpuInfo, &c, nullptr);
    return ok;
  };
  auto nic = [](const Bytes &b) {
    nicInfo n{};
    bool ok = decodeRecord(xdr_nicInfo, b, &n).ok;
    xdr_vnfree(xdr_nicInfo, &n, nullptr);
    return ok;
  };
  auto numa = [](const Bytes &b) {
    numaInfo n{};
    bool ok = decodeRecord(xdr_numaInfoStatic, b, &n).ok;
    freeNumaInfo(&n);
    return ok;
  };
  // For the length FFFFFFFF the rounding matters: adding 3 in 32 bits would wrap to 2 and round
  // down to 0, which fits into any message. xdrStrLen_ computes in 64 bits and gets 4294967296.
  auto str = [](const Bytes &b) {
    char *s = nullptr;
    bool ok = decodeRecord(plain<char *, xdr_var_string>, b, &s).ok;
    free(s);
    return ok;
  };
  auto block = [](const Bytes &b) {
    lenData ld{};
    bool ok = decodeRecord(plain<lenData, xdr_lenData>, b, &ld).ok;
    free(ld.data);
    return ok;
  };
  std::string p = usagePrefix;
  std::string noLists = p + " 00000000 00000000";
  // Everything up to a host's process count: no processes or groups, four zero words with the
  // container count among them, one host and its name "h1". The next word in a case is the claimed
  // count.
  std::string hostOf = noLists + " 00000000 00000000 00000000 00000000 00000001 00000002 68310000";
  // In the case of many cores, each claims 0x8000 threads, or 32768. Two of them reach
  // XDR_MAX_NUMA_THREADS exactly and are allowed; the third makes 98304 and is refused. Arrays of
  // 32768 ints may exist by then, so this case has a higher allowance. No other check stops it,
  // because thread ids take no bytes in the message.
  Case cases[] = {
      {"processes", jru, p + " 00100000 00000014"},
      {"negative processes", jru, p + " FFFFFFFF"},
      {"process groups", jru, p + " 00000000 00100000 00000008"},
      {"containers", jru, noLists + " 00000000 00100000 00000008"},
      {"hosts", jru, noLists + " 00000000 00000000 00000000 00000000 00100000 00000000"},
      {"processes of a host", jru, hostOf + " 00100000 00000000"},
      {"GPUs of a host", jru,
       hostOf + " 00000001" + " 00000001 00000001 00000001 00000001 00000001 00000001" +
           " 00000001 00000001 00000001 00000001 00000000 00000001 00000001 00100000 00000000"},
      {"GPUs", gpu, "00100000 00000000 00000000"},
      {"CPUs", cpu, "00007FFF 00000000 00000000"},
      {"negative CPUs", cpu, "FFFFFFFF"},
      {"network devices", nic, "00100000 00000000"},
      {"NUMA nodes", numa, "00100000 00000000"},
      {"GPUs of a node", numa, "00000001 00100000 00000000 00000000 00000000 00000000"},
      {"cores of a node", numa, "00000001 00000000 00000000 00100000 00000000 00000000"},
      {"threads of a core", numa, "00000001 00000000 00000000 00000001 00000000 00000000 7FFFFFFF"},
      {"threads of many cores", numa,
       "00000001 00000000 00000000 00000003 00000000 00000000 00008000 00008000 00008000",
       0x8000 * sizeof(int)},
      {"a string", str, "00100000 41424344"},
      {"a string of the largest length", str, "FFFFFFFF 41424344"},
      {"a byte block", block, "00100000 00100000 41424344"},
  };
  for (const Case &c : cases) {
    Bytes wire = hexBytes(c.hex);
    // The watch starts after the wire bytes are built, so their own allocation is not counted.
    // Where no watch is available, the refusal alone is tested.
    AllocWatch watch;
    EXPECT_FALSE(c.decode(wire)) << c.what;
    if (AllocWatch::available()) {
      EXPECT_LE(watch.largest(), c.mayAllocate) << c.what;
    }
  }
}

TEST(ErrnoTable, PortableNumbersBothWays) {
  EXPECT_EQ(errnoEncode_(ETIMEDOUT), 60);
  EXPECT_EQ(errnoDecode_(60), ETIMEDOUT);
  EXPECT_EQ(errnoEncode_(EAGAIN), 11);
  // Both 11 and 35 on the wire mean EAGAIN, but encoding picks 11. That is why the loop at the end
  // leaves out 35: it would come back as 11.
  EXPECT_EQ(errnoDecode_(35), EAGAIN);
  EXPECT_EQ(errnoEncode_(ENOSYS), 71);
  EXPECT_EQ(errnoEncode_(ECONNREFUSED), 61);
  // EDEADLK is 35 on Linux, a number the wire already uses for EAGAIN, so it travels as 69.
  EXPECT_EQ(errnoEncode_(EDEADLK), 69);
  EXPECT_EQ(errnoEncode_(ENOMEDIUM), ENOMEDIUM); // above 71 and not in the table
  // ENOSTR is 60 on Linux. Sent unchanged it would be read as ETIMEDOUT, so a low number without a
  // portable counterpart becomes 0, while numbers above 71 cannot be confused and pass as they
  // are.
  EXPECT_EQ(errnoEncode_(ENOSTR), 0);            // 71 or less and not in the table
  EXPECT_EQ(errnoEncode_(-5), -5);
  EXPECT_EQ(errnoDecode_(-5), -5);
  EXPECT_EQ(errnoDecode_(72), 72);
  for (int wire = 0; wire <= 71; wire++) {
    if (wire != 35) {
      EXPECT_EQ(errnoEncode_(errnoDecode_(wire)), wire) << wire;
    }
  }
}

// Every string decoder takes its length through one check: a length above the bound, or
// one whose bytes (with padding) the message does not hold, is refused before anything
// is allocated or copied, and the same bytes get the same verdict from each decoder.
TEST(StringDecoders, AgreeOnLengthsBeyondTheBoundOrTheBytesLeft) {
  struct Case {
    const char *hex;
    bool ok;
    const char *what;
  } cases[] = {
      {"00000003 61626300", true, "three characters, padded"},
      {"00000004 61626364", true, "four characters at the bound"},
      {"00000005 61626364 65000000", false, "one over the bound"},
      {"00000003 6162", false, "bytes cut short"},
      {"00000003 616263", false, "padding missing"},
      {"FFFFFFFF 61626364", false, "a length no message holds"},
  };
  // Being constexpr, the bound can be used inside the lambdas without a capture, which keeps them
  // convertible to plain function pointers.
  constexpr u_int bound = 4;
  for (const Case &c : cases) {
    const Bytes wire = hexBytes(c.hex);
    char *copy = nullptr;
    auto copyCodec = [](XDR *x, char **sp, VNHeader *) { return xdrStrCopy_(x, sp, bound); };
    EXPECT_EQ(decodeRecord(copyCodec, wire, &copy).ok, c.ok) << "copy: " << c.what;
    // The pointer is set exactly when the decode succeeds, so a refused string leaves nothing to
    // release.
    EXPECT_EQ(copy != nullptr, c.ok) << "copy: " << c.what;
    free(copy);

    // The buffer decoder takes a size and not a bound, so the bound of 4 becomes 5 bytes; the
    // four-character case fills them completely, terminator included.
    char buf[bound + 1];
    auto bufCodec = [](XDR *x, char *b, VNHeader *) { return xdr_stringBuf_(x, b, bound + 1); };
    EXPECT_EQ(decodeRecord(bufCodec, wire, buf).ok, c.ok) << "buffer: " << c.what;

    std::string text;
    auto intoCodec = [](XDR *x, std::string *t, VNHeader *) { return xdrStrInto_(x, *t, bound); };
    EXPECT_EQ(decodeRecord(intoCodec, wire, &text).ok, c.ok) << "into: " << c.what;
    if (c.ok) {
      EXPECT_EQ(text, std::string(buf));
    }
  }
}

} // namespace
