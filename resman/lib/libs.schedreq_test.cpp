// The scheduler request helpers on their own: the bytes of an encoded request, a buffer too
// small, which reply codes are accepted, and bodies that are missing or cut.
#include "codectest.h"
#include "libs.schedreq.h"
#include "libs.xdr.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using vorntest::Bytes;
using vorntest::Wire;

namespace {

constexpr VN_LONG_INT PEEK_ID = 12 | (VN_LONG_INT(3) << 32);

VNHeader headerOf(const std::vector<char> &buf) {
  VNHeader h{};
  XDR x;
  xdrmem_create(&x, const_cast<char *>(buf.data()), VN_HDR_LEN, XDR_DECODE);
  EXPECT_TRUE(xdr_VNHeader(&x, &h));
  xdr_destroy(&x);
  return h;
}

// A reply body the library owns, as the request layer hands it over.
char *body(const Bytes &b) {
  char *p = static_cast<char *>(malloc(b.size() + 1));
  memcpy(p, b.data(), b.size());
  return p;
}

TEST(SchedRequest, HeaderCarriesCodeAndBodyLengthBeforeTheRecord) {
  jobPeekReq peek{PEEK_ID};
  std::vector<char> buf;
  const int len = encodeSchedReq_(buf, 64, BATCH_JOB_PEEK, &peek, xdr_jobPeekReq, nullptr);
  ASSERT_EQ(len, VN_HDR_LEN + 8);
  EXPECT_EQ(buf.size(), 64u);
  const VNHeader h = headerOf(buf);
  EXPECT_EQ(h.opCode, BATCH_JOB_PEEK);
  EXPECT_EQ(h.length, 8u);
  EXPECT_EQ(Bytes(buf.begin() + VN_HDR_LEN, buf.begin() + len), Wire().i(12).i(3).b);
}

TEST(SchedRequest, RecordThatDoesNotFitIsAnEncodingError) {
  jobPeekReq peek{PEEK_ID};
  for (size_t size : {size_t(0), size_t(VN_HDR_LEN), size_t(VN_HDR_LEN + 4)}) {
    std::vector<char> buf;
    vnserrno = VNSE_NO_ERROR;
    EXPECT_EQ(encodeSchedReq_(buf, size, BATCH_JOB_PEEK, &peek, xdr_jobPeekReq, nullptr), -1)
        << size;
    EXPECT_EQ(vnserrno, VNSE_XDR) << size;
    char *reply = nullptr;
    VNHeader hdr{};
    vnserrno = VNSE_NO_ERROR;
    EXPECT_EQ(
        sendSchedReq_(nullptr, size, BATCH_JOB_PEEK, &peek, xdr_jobPeekReq, nullptr, &reply, &hdr),
        -1)
        << size;
    EXPECT_EQ(vnserrno, VNSE_XDR) << size;
    EXPECT_EQ(reply, nullptr);
  }
}

TEST(SchedRequest, ReplyCodesAcceptedAndTheCallsFailureKept) {
  struct Case {
    int cc;
    int code;
    int also;
    bool ok;
    int err;
  } cases[] = {
      {0, VNSE_NO_ERROR, VNSE_NO_ERROR, true, VNSE_NO_ERROR},
      {8, VNSE_BAD_USER, VNSE_BAD_USER, true, VNSE_BAD_USER},
      {8, VNSE_BAD_USER, VNSE_NO_ERROR, false, VNSE_BAD_USER},
      {8, VNSE_BAD_HOST, VNSE_BAD_USER, false, VNSE_BAD_HOST},
      // A failed call leaves the request layer's error as it stands.
      {-1, VNSE_NO_ERROR, VNSE_NO_ERROR, false, VNSE_LIB_CALL},
  };
  for (const auto &c : cases) {
    VNHeader hdr{};
    hdr.opCode = int16_t(c.code);
    vnserrno = VNSE_LIB_CALL;
    // What is refused is freed (the leak checker of the sanitizer build sees any left).
    char *reply = c.cc > 0 ? body(Wire().i(1).i(2).b) : nullptr;
    const bool ok = schedReplyOk_(c.cc, reply, hdr, c.also);
    EXPECT_EQ(ok, c.ok) << c.cc << " " << c.code;
    EXPECT_EQ(vnserrno, c.err) << c.cc << " " << c.code;
    if (ok) free(reply);
  }
}

TEST(SchedRequest, BodyDecodesWhetherWholeMissingOrCut) {
  VNHeader hdr{};
  initVNHeader_(&hdr);
  jobPeekReq out{};
  EXPECT_TRUE(decodeSchedReply_(body(Wire().i(12).i(3).b), 8, &out, xdr_jobPeekReq, &hdr));
  EXPECT_EQ(out.jobId, PEEK_ID);
  struct Case {
    bool present;
    int len;
  } cases[] = {{false, 8}, {true, 4}, {true, -8}};
  for (const auto &c : cases) {
    char *reply = c.present ? body(Wire().i(12).i(3).b) : nullptr;
    EXPECT_FALSE(decodeSchedReply_(reply, c.len, &out, xdr_jobPeekReq, &hdr))
        << c.present << " " << c.len;
  }
}

} // namespace
