// The conventions of the batch record codecs: job id pairs, bounded and unbounded
// strings, counted and framed arrays, version gates, and the load threshold arrays.
#include "codectest.h"
#include "lib.h"
#include "testenv.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace vorntest;

namespace {

// Two ints take 8 bytes on the wire, 12 once xdr_arrayElement puts its size word in front.
struct item {
  int a, b;
};
bool_t xdr_item(XDR *xdrs, item *it, VNHeader *) {
  return xdr_int(xdrs, &it->a) && xdr_int(xdrs, &it->b);
}

// A reply written the way every batch codec is written.
struct sampleReply {
  // The low 32 bits hold the job number and the bits above them the array index; the two travel as
  // separate words.
  VN_LONG_INT jobId;
  int status;
  char host[64 + 1];
  // A decode allocates this string and free mode releases it, leaving null.
  char *queue;
  int nItems;
  item *items;
  int extra; // travels above 10259
};

// One routine encodes, decodes and frees, so the order of the calls is the wire order. The job
// number goes first but the array index only after the queue, so jobId is set once both have been
// read.
bool_t xdr_sampleReply(XDR *xdrs, sampleReply *r, VNHeader *hdr) {
  xdrJobId_ jid(xdrs, &r->jobId);
  if (!jid.num() || !xdr_int(xdrs, &r->status) || !xdr_stringBuf_(xdrs, r->host, 64 + 1) ||
      !xdr_var_string(xdrs, &r->queue) || !jid.idx() || !xdr_int(xdrs, &r->nItems))
    return FALSE;
  // The count comes from the wire, so it is checked against the bytes left, at 4 per item (the
  // size word each one starts with), before memory is taken for it.
  if (xdrs->x_op == XDR_DECODE && !xdrAllocArray_(xdrs, &r->items, r->nItems, 4)) return FALSE;
  for (int i = 0; i < r->nItems; i++)
    if (!xdr_arrayElement(xdrs, &r->items[i], hdr, xdr_item)) return FALSE;
  if (hdr->version > 10259 && !xdr_int(xdrs, &r->extra)) return FALSE;
  // The array goes last, since the loop above still visits its items in free mode.
  if (xdrs->x_op == XDR_FREE) {
    free(r->items);
    r->items = nullptr;
  }
  return TRUE;
}

// The record points at the sample's own arrays, so it may be encoded but must not go through free
// mode, which would free memory that malloc never gave.
struct Sample {
  item items[2] = {{1, 2}, {3, 4}};
  char queue[7] = "normal";
  sampleReply rec{VN_LONG_INT(7) << 32 | 1234, 32, "hostA", queue, 2, items, 99};
};

TEST(BatchCodec, RecordRoundTripsEveryFieldAtTheCurrentVersion) {
  Sample in;
  Bytes wire = readHexFile("testdata/wire_batch_sample.hex");
  EXPECT_EQ(encodeRecord(xdr_sampleReply, &in.rec), wire);
  sampleReply out{};
  DecodeResult r = decodeRecord(xdr_sampleReply, wire, &out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.consumed, wire.size());
  EXPECT_EQ(out.jobId, in.rec.jobId);
  EXPECT_EQ(out.status, 32);
  EXPECT_STREQ(out.host, "hostA");
  EXPECT_STREQ(out.queue, "normal");
  ASSERT_EQ(out.nItems, 2);
  EXPECT_EQ(out.items[1].b, 4);
  EXPECT_EQ(out.extra, 99);
  xdr_vnfree(xdr_sampleReply, &out, nullptr);
  EXPECT_EQ(out.queue, nullptr);
}

TEST(BatchCodec, FieldGatedAbove10259IsAbsentAt10259AndKeepsItsValue) {
  Sample in;
  Bytes wire = readHexFile("testdata/wire_batch_sample.hex");
  // extra is the last word, so the wire form at 10259 is the same bytes less four.
  Bytes old(wire.begin(), wire.end() - 4);
  EXPECT_EQ(encodeRecord(xdr_sampleReply, &in.rec, 10259), old);
  sampleReply out{};
  // A value no decode would leave by chance: it survives only if the gated field is not touched.
  out.extra = -7;
  DecodeResult r = decodeRecord(xdr_sampleReply, old, &out, 10259);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(out.extra, -7);
  xdr_vnfree(xdr_sampleReply, &out, nullptr);
}

TEST(BatchCodec, ElementOfANewerSenderIsSkippedToItsEnd) {
  Bytes wire = readHexFile("testdata/wire_batch_sample.hex");
  // The first item grows by one trailing word that this reader does not know.
  Bytes first = hexBytes("0000000C 00000001 00000002");
  auto at = std::search(wire.begin(), wire.end(), first.begin(), first.end());
  ASSERT_NE(at, wire.end());
  size_t off = size_t(at - wire.begin());
  // The size word counts itself: 12 for two ints becomes 16 with the added word, and only its
  // lowest byte changes.
  wire[off + 3] = 0x10;
  Bytes extra = hexBytes("DEADBEEF");
  wire.insert(wire.begin() + long(off) + 12, extra.begin(), extra.end());
  sampleReply out{};
  ASSERT_TRUE(decodeRecord(xdr_sampleReply, wire, &out).ok);
  EXPECT_EQ(out.items[0].b, 2);
  // Had the added word not been skipped, it would have been taken for the second item's size.
  EXPECT_EQ(out.items[1].a, 3);
  EXPECT_EQ(out.extra, 99);
  xdr_vnfree(xdr_sampleReply, &out, nullptr);
}

TEST(BatchCodec, JobIdHalfReadNeverReachesTheRecord) {
  Bytes wire = readHexFile("testdata/wire_batch_sample.hex");
  Bytes cut(wire.begin(), wire.begin() + 20); // ends inside the queue name
  sampleReply out{};
  out.jobId = 55;
  EXPECT_FALSE(decodeRecord(xdr_sampleReply, cut, &out).ok);
  EXPECT_EQ(out.jobId, 55);
  xdr_vnfree(xdr_sampleReply, &out, nullptr);
}

TEST(JobId, PairsOfTheFixtureIds) {
  struct Case {
    VN_LONG_INT id;
    const char *hex;
    // Differs from id where the pair cannot carry it. In the last case the job number 0x80000000
    // is negative as an int, so its sign fills the upper half and hides index 3.
    VN_LONG_INT back;
  } cases[] = {
      {-1, "FFFFFFFF 00000000", -1},
      {VN_LONG_INT(7) << 32 | 1234, "000004D2 00000007", VN_LONG_INT(7) << 32 | 1234},
      {1234, "000004D2 00000000", 1234},
      // Bits above the index's 30 do not travel.
      {VN_LONG_INT(0x7fffffff) << 32 | 5, "00000005 3FFFFFFF", VN_LONG_INT(0x3fffffff) << 32 | 5},
      {VN_LONG_INT(3) << 32 | 0x80000000, "80000000 00000003",
       VN_LONG_INT(int32_t(0x80000000)) | VN_LONG_INT(3) << 32},
  };
  for (const Case &c : cases) {
    VN_LONG_INT id = c.id;
    EXPECT_EQ(encodeRecord(xdr_jobID, &id), hexBytes(c.hex)) << c.hex;
    VN_LONG_INT back = 0;
    ASSERT_TRUE(decodeRecord(xdr_jobID, hexBytes(c.hex), &back).ok) << c.hex;
    EXPECT_EQ(back, c.back) << c.hex;
  }
}

TEST(Strings, BoundedHostNameOf64PassesAnd65Fails) {
  char host[64 + 1];
  auto codec = [](XDR *xdrs, char *buf, VNHeader *) { return xdr_stringBuf_(xdrs, buf, 64 + 1); };
  std::string ok(64, 'h'), tooLong(65, 'h');
  strcpy(host, ok.c_str());
  Bytes wire = encodeRecord<char>(+codec, host);
  ASSERT_EQ(wire.size(), 4u + 64);
  // Overwrites the old terminator, so the comparison passes only if the decode writes its own.
  memset(host, 'x', sizeof host);
  ASSERT_TRUE(decodeRecord<char>(+codec, wire, host).ok);
  EXPECT_EQ(std::string(host), ok);

  Bytes longWire = hexBytes("00000041");
  longWire.insert(longWire.end(), tooLong.begin(), tooLong.end());
  // 65 characters are padded to 68, so the decode fails on the bound and not on missing bytes.
  longWire.resize(4 + 68, 0);
  EXPECT_FALSE(decodeRecord<char>(+codec, longWire, host).ok);
  EXPECT_STREQ(host, "");

  char big[70];
  strcpy(big, tooLong.c_str());
  EXPECT_TRUE(encodeRecord<char>(+codec, big).empty());
}

TEST(Strings, PointerFormAllocatesItsBoundOnlyWhenNull) {
  auto codec = [](XDR *xdrs, char **sp, VNHeader *) { return xdr_stringPtr_(xdrs, sp, 60 + 1); };
  char *name = nullptr;
  // A null pointer is sent as an empty string: a zero length word alone.
  EXPECT_EQ(encodeRecord<char *>(+codec, &name), hexBytes("00000000"));
  ASSERT_TRUE(decodeRecord<char *>(+codec, hexBytes("00000003 61626300"), &name).ok);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "abc");
  char *first = name;
  ASSERT_TRUE(decodeRecord<char *>(+codec, hexBytes("00000002 78790000"), &name).ok);
  EXPECT_EQ(name, first); // the buffer is reused
  EXPECT_STREQ(name, "xy");
  free(name);
}

TEST(CountedArrays, ZeroAllocatesNothingAndNegativeFails) {
  XDR xdrs;
  xdrmem_create(&xdrs, nullptr, 0, XDR_DECODE);
  // A non-null pointer that is never followed, to show that a count of 0 sets the field to null.
  item *items = reinterpret_cast<item *>(8);
  EXPECT_TRUE(xdrAllocArray_(&xdrs, &items, 0, 4));
  EXPECT_EQ(items, nullptr);
  EXPECT_FALSE(xdrAllocArray_(&xdrs, &items, -1, 4));
  EXPECT_FALSE(xdrAllocArray_(&xdrs, &items, 1, 4)); // nothing left to hold it

  char bytes[8] = {};
  xdrmem_create(&xdrs, bytes, sizeof bytes, XDR_DECODE);
  ASSERT_TRUE(xdrAllocArray_(&xdrs, &items, 2, 4));
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items[1].b, 0);
  free(items);
  // Three items of at least 4 bytes need 12, and the stream holds 8.
  EXPECT_FALSE(xdrAllocArray_(&xdrs, &items, 3, 4));
}

TEST(LoadIdx, GrowsToTheAskedCountZeroed) {
  float *sched = nullptr, *stop = nullptr;
  int size = 0;
  ASSERT_EQ(allocLoadIdx(&sched, &stop, &size, 4), 0);
  EXPECT_EQ(size, 4);
  // Marks the first array: the next call allocates afresh and does not carry old values over.
  sched[3] = 1.5f;
  ASSERT_EQ(allocLoadIdx(&sched, &stop, &size, 12), 0);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(sched[3], 0.0f);
  EXPECT_EQ(stop[11], 0.0f);
  // A negative count still frees both arrays first, so nothing is left to release here.
  EXPECT_EQ(allocLoadIdx(&sched, &stop, &size, -1), -1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(sched, nullptr);
  EXPECT_EQ(stop, nullptr);
}

} // namespace
