// JSON text of the commands (escaping and numbers) and the check of the configuration
// directory.
#include "cmd.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Each bad byte yields its own replacement: the three bytes of the surrogate give three. The C3 at
// the end of the bad row is refused because its second byte is missing.
TEST(JsonText, EscapesQuotesBackslashesAndControlsAndReplacesBadUtf8) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r\x01", "\"t\\tn\\nr\\r\\u0001\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}, // an encoded surrogate is not UTF-8
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // nor is an overlong form
      {nullptr, "\"\""},
  };
  for (const auto &c : cases) {
    std::string out;
    jsonString(out, c.in);
    EXPECT_EQ(out, c.out) << (c.in ? c.in : "(null)");
    // A real JSON parser has to accept the text as well, which checks the expected strings
    // themselves.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(TerminalText, ControlsAndBadBytesFromAPeerArePrintedEscaped) {
  // The C1 row splits its literal because a hex escape takes every hex digit after it: written
  // together, \x9b1m would swallow the 1.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"hosta", "hosta"},
      {"caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
      {"\x1b[2Jx\a", "\\x1b[2Jx\\x07"},
      {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"\xff\xc3", "\\xff\\xc3"},
      {"\xc2\x9b"
       "1m",
       "\\xc2\\x9b"
       "1m"}, // CSI as a C1 control
      {nullptr, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(termText(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST(JsonText, NumbersKeepTheirDecimalsAndNonFiniteValuesBecomeNull) {
  // The numbers go into one string, which also shows that jsonNumber appends instead of replacing.
  std::string out;
  jsonNumber(out, 12.345, 1);
  out += ' ';
  jsonNumber(out, 2.0, 2);
  out += ' ';
  jsonNumber(out, 0.0 / 0.0, 1);
  out += ' ';
  jsonNumber(out, 1.0 / 0.0, 1);
  EXPECT_EQ(out, "12.3 2.00 null null");
}

TEST(EnvDir, OnlyAMissingDirectoryIsToldAndOnlyOnce) {
  vorntest::TempDir dir;
  const std::string missing = dir.path() + "/nosuch";
  const struct {
    std::optional<std::string> envdir;
    std::string err;
  } cases[] = {
      {missing, "vx: VN_ENVDIR names " + missing + ", which is not a directory\n"},
      {dir.write("file", ""),
       "vx: VN_ENVDIR names " + dir.path() + "/file, which is not a directory\n"},
      {dir.path(), ""}, // no vn.conf in it: the library's own defaults, silently
      {std::nullopt, ""},
  };
  for (const auto &c : cases) {
    // An empty optional stands for the variable being unset.
    vorntest::ScopedEnv env("VN_ENVDIR", c.envdir);
    // The warning is remembered in a static flag, so each case needs a fresh process. The two
    // calls inside it must print one message between them.
    auto run = vorntest::runInChild([] {
      warnMissingEnvDir("vx");
      warnMissingEnvDir("vx");
      return 0;
    });
    EXPECT_EQ(run.err, c.err) << c.envdir.value_or("(unset)");
  }
}

// The empty argument stands for a bare -n.
TEST(NoHeader, OnlyOheaderIsTakenAndAnythingElseIsToldOnTheGivenStream) {
  const struct {
    const char *arg;
    bool taken;
    const char *told;
  } cases[] = {
      {"oheader", true, ""},
      {"oheaderx", false, "Invalid option: -noheaderx\n"},
      {"", false, "Invalid option: -n\n"},
      {"othing", false, "Invalid option: -nothing\n"},
  };
  for (const auto &c : cases) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(noHeaderOption(c.arg, out), c.taken) << c.arg;
    // The buffer and size of a memory stream are settled only by a flush or close, so the stream
    // is closed before they are read; the buffer is then the caller's to free.
    fclose(out);
    EXPECT_EQ(std::string(buf, size), c.told) << c.arg;
    free(buf);
  }
}

TEST(WholeRun, AFailedAllocationIsToldAndGives255) {
  // Without an exception the status of the body passes through unchanged.
  EXPECT_EQ(runTellingNoMemory([] { return 3; }), 3);
  testing::internal::CaptureStderr();
  // The return type is spelled out because a body that only throws would be deduced as void.
  const int status = runTellingNoMemory([]() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: malloc() failed.\n");
  EXPECT_EQ(status, 255);
}

} // namespace
