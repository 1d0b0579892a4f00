// Tests of how the exporter runs a command: what is kept of its output, and what is not.
#include "command.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace zel::exporter;
using vorntest::CaptureFd;

namespace {

// The peak resident size of this process in KiB, as Linux reports it. It is a high-water mark that
// never falls, so a difference of two readings shows only growth beyond the earlier peak.
// RUSAGE_SELF leaves out child processes, so the memory of the commands themselves does not count.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

CommandRun shell(const std::string &script, OutputBounds bounds = {}) {
  return runCommand("/bin/sh", {"-c", script}, std::chrono::seconds(60), bounds);
}

} // namespace

TEST(CommandOutput, StandardErrorCostsNoMemoryHoweverMuchIsWritten) {
  long before = peakKiB();
  // 268435456 bytes are 256 MiB, four times the 64 MiB of growth allowed below.
  CommandRun run = shell("head -c 268435456 /dev/zero >&2; echo listed");
  EXPECT_EQ(run.waitError, "");
  EXPECT_EQ(run.out, "listed\n");
  // Kept, a quarter of a gigabyte would show here at once.
  EXPECT_LT(peakKiB() - before, 64 * 1024) << "KiB grown while the command wrote to stderr";
}

// With a bound of 16, a line of 16 bytes stays and one of 17 goes, its line end not counted. A
// last line without a line end is measured too, and empty lines survive.
TEST(CommandOutput, LinesOverTheBoundAreDroppedWithALogLine) {
  struct Case {
    std::string out, kept;
    size_t dropped;
  } cases[] = {
      {"short\n" + std::string(20, 'x') + "\nlast\n", "short\nlast\n", 1},
      {std::string(20, 'x') + "\n" + std::string(16, 'y') + "\nend", std::string(16, 'y') + "\nend",
       1},
      {"a\n" + std::string(17, 'x'), "a\n", 1},
      {std::string(17, 'x') + "\n" + std::string(17, 'x') + "\n", "", 2},
      {"a b\n\nc\n", "a b\n\nc\n", 0},
  };
  for (const Case &c : cases) {
    std::string text = c.out;
    CaptureFd err;
    dropLongLines("lister", text, 16);
    std::string log = err.take();
    EXPECT_EQ(text, c.kept) << c.out;
    size_t lines = 0;
    for (size_t at = log.find("lister: a line of "); at != std::string::npos;
         at = log.find("lister: a line of ", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.dropped) << log;
  }
}

TEST(CommandOutput, AHundredMegabyteLineNeverReachesTheParser) {
  CaptureFd err;
  CommandRun run = shell("echo head; head -c 104857600 /dev/zero | tr '\\0' c; echo; echo tail");
  std::string log = err.take();
  EXPECT_EQ(run.waitError, "");
  EXPECT_EQ(run.out, "head\ntail\n");
  EXPECT_NE(log.find("/bin/sh: a line of 104857600 bytes dropped (more than 65536)"),
            std::string::npos)
      << log;
}

TEST(CommandOutput, OutputOverTheWholeBoundFailsTheCommand) {
  OutputBounds bounds;
  bounds.maxBytes = 1000;
  // The output is nothing but line ends, so no line is too long and only the bound on the whole
  // can fail the run.
  CommandRun run = shell("head -c 100000 /dev/zero | tr '\\0' '\\n'", bounds);
  EXPECT_EQ(run.waitError, "output of more than 1000 bytes");
  EXPECT_EQ(run.out, "");
  CommandRun within = shell("printf 'a\\nb\\n'", bounds);
  EXPECT_EQ(within.waitError, "");
  EXPECT_EQ(within.out, "a\nb\n");
  // The command's own failure is the one reported.
  CommandRun failed = shell("head -c 2000 /dev/zero; exit 3", bounds);
  // The 2000 bytes exceed the bound of 1000 as well, yet the exit status wins.
  EXPECT_EQ(failed.waitError, "exit status 3");
}
