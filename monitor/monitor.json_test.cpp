// Text inside JSON strings: what must be escaped, and that everything else is kept.
#include "monitor.json.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, QuotesBackslashesAndControlCharactersAreEscapedOtherBytesKept) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"alice", "alice"},
      {"o\"b\\c", "o\\\"b\\\\c"},
      {"tab\there\n", "tab\\u0009here\\u000a"},
      {"caf\xc3\xa9/x y", "caf\xc3\xa9/x y"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(jsonText(c.in), c.out) << c.in;
  EXPECT_EQ(jsonText(nullptr), "");
}

} // namespace
