// The request head scanner: where a head ends, how its body is framed, and the heads refused.
#include "http/head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zel::http;
using namespace std::string_literals;

namespace {

// The size runs from the end of the skipped empty lines to the end of the head's blank line. For
// the first case that is 16 + 9 + 2 = 27 bytes; in the second, the leading CRLF counts as lead 2
// and "rest" counts in neither.
TEST(ZelHead, FramingOfSoundHeads) {
  struct Case {
    std::string bytes;
    size_t lead, size;
    bool chunked;
    std::optional<uint64_t> length;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0, 27, false, std::nullopt},
      {"\r\nGET / HTTP/1.1\r\n\r\nrest", 2, 18, false, std::nullopt},
      {"POST /a HTTP/1.1\r\ncontent-length:  12 \r\n\r\n", 0, 42, false, 12},
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\n", 0, 61, false, 3},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 0, 48, true, std::nullopt},
      {"GET /a?b=c HTTP/1.0\r\nX: a\tb\r\n\r\n", 0, 31, false, std::nullopt},
  };
  for (const auto &c : cases) {
    // A limit of 1 MiB is far above these heads, so the size bound plays no part here.
    auto h = ScanHead(c.bytes, 1 << 20);
    ASSERT_EQ(h.state, RequestHead::State::Complete) << c.bytes << " " << h.status;
    EXPECT_EQ(h.lead, c.lead) << c.bytes;
    EXPECT_EQ(h.size, c.size) << c.bytes;
    EXPECT_EQ(h.chunked, c.chunked) << c.bytes;
    EXPECT_EQ(h.contentLength, c.length) << c.bytes;
  }
  // method and target are string views, so what they point into must outlive the result; a literal
  // does. The query stays part of the target.
  auto h = ScanHead("GET /p?q HTTP/1.0\r\n\r\n", 100);
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.target, "/p?q");
  EXPECT_TRUE(h.http10);
}

// These are prefixes of a sound head, the last one short of just its final line feed. They must
// not be refused, since the next receive may complete them.
TEST(ZelHead, IncompleteHeadsWait) {
  for (const char *bytes : {"", "GET", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: x\r\n",
                            "GET / HTTP/1.1\r\nHost: x\r\n\r"}) {
    EXPECT_EQ(ScanHead(bytes, 1 << 20).state, RequestHead::State::Incomplete) << bytes;
  }
}

TEST(ZelHead, RefusedHeads) {
  struct Case {
    // A std::string rather than a C string, because one head holds a zero byte that would
    // otherwise cut it short.
    std::string bytes;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\n\n", 400},
      {"GET / HTTP/1.1\r\nHo\rst: x\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
      {"GET /\x01 HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"BREW / HTTP/1.1\r\n\r\n", 501},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), 400},
      {"GET / HTTP/1.1\r\nX : y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n X: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1, 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n", 415},
  };
  for (const auto &c : cases) {
    auto h = ScanHead(c.bytes, 1 << 20);
    // Only the first 80 bytes are printed, as some heads run past 9000.
    EXPECT_EQ(h.state, RequestHead::State::Bad) << c.bytes.substr(0, 80);
    EXPECT_EQ(h.status, c.status) << c.bytes.substr(0, 80);
  }
  // Each added line is 57 bytes, so the loop stops at 16 + 35 * 57 = 2011, about twice the limit
  // of 1000 used below.
  std::string big = "GET / HTTP/1.1\r\n";
  while (big.size() < 2000) big += "X-A: " + std::string(50, 'v') + "\r\n";
  EXPECT_EQ(ScanHead(big + "\r\n", 1000).status, 431);
  // Without its blank line the head is still unfinished, yet it is refused rather than waited for,
  // so a head that never ends cannot grow without bound.
  EXPECT_EQ(ScanHead(big, 1000).status, 431);
}

} // namespace
