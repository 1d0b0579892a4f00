// The portable signal numbering, name look-ups, handler installation and blocking.
#include "lib.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(SignalTable, EncodeDecodeRoundTripsEveryLocalSignalOfTheTable) {
  for (int portable = 0; portable < NSIG_MAP; portable++) {
    const int local = sig_decode(portable);
    // Rows 10 and 28 share their local signal with rows 7 and 22.
    const int expected = portable == 10 ? 7 : portable == 28 ? 22 : portable;
    EXPECT_EQ(sig_encode(local), expected) << portable;
  }
}

// The expected numbers are rows of the portable table, not local values, so SIGSTOP is 16 and
// SIGSYS is 12 here.
TEST(SignalTable, SharedRowsEncodeToTheLowerNumber) {
  EXPECT_EQ(sig_encode(SIGBUS), 7);
  EXPECT_EQ(sig_decode(10), SIGBUS);
  EXPECT_EQ(sig_decode(7), SIGBUS);
  EXPECT_EQ(sig_encode(SIGIO), 22);
  EXPECT_EQ(sig_decode(28), SIGIO);
  EXPECT_EQ(sig_encode(SIGSTOP), 16);
  EXPECT_EQ(sig_decode(16), SIGSTOP);
  EXPECT_EQ(sig_encode(SIGSYS), 12);
}

TEST(SignalTable, UnknownAndOutOfTableNumbers) {
  const struct {
    int sig, encoded;
  } enc[] = {{SIGURG, 0}, {SIGSTKFLT, 0}, {34, 34}, {31, 12}, {-3, -3}, {0, 0}, {64, 64}};
  // SIGURG and SIGSTKFLT lie below NSIG_MAP but have no row, so they encode to 0. 31 is found as
  // SIGSYS in row 12, while 34 and 64 lie past the table and pass through.
  for (const auto &c : enc) EXPECT_EQ(sig_encode(c.sig), c.encoded) << c.sig;
  const struct {
    int sig, decoded;
  } dec[] = {{31, 31}, {64, 64}, {65, 0}, {-4, -4}, {0, 0}, {30, SIGUSR2}};
  // Decoding accepts numbers past the table up to 64, so 65 becomes 0.
  for (const auto &c : dec) EXPECT_EQ(sig_decode(c.sig), c.decoded) << c.sig;
}

TEST(SignalNames, NamesWithAndWithoutPrefixAndNumbers) {
  const struct {
    const char *text;
    int value;
  } cases[] = {{"TERM", 15},       {"SIGTERM", 15},   {"15", 15},           {"term", -1},
               {"70", -1},         {"65", 65},        {"66", -1},           {"", -1},
               {"SIG", 0},         {"STOP", SIGSTOP}, {"SIGUSR2", SIGUSR2}, {"EMT", SIGBUS},
               {"SIGSIGTERM", -1}, {"TERM ", -1},     {"LOST", SIGIO}};
  // "SIG" gives 0 because nothing is left after the prefix and that matches the empty name of row
  // 0. Only one prefix is skipped, so "SIGSIGTERM" fails, and "TERM " fails on its trailing blank.
  for (const auto &c : cases) EXPECT_EQ(getSigVal(c.text), c.value) << c.text;
  EXPECT_EQ(getSigVal(nullptr), -1);
}

TEST(SignalNames, SymbolsAndTheirList) {
  EXPECT_STREQ(getSigSymbol(15), "TERM");
  EXPECT_STREQ(getSigSymbol(0), "");
  EXPECT_STREQ(getSigSymbol(31), "UNKNOWN");
  EXPECT_STREQ(getSigSymbol(-1), "UNKNOWN");
  const std::string list = getSigSymbolList();
  EXPECT_EQ(list.rfind("HUP INT QUIT ", 0), 0u);
  EXPECT_TRUE(list.ends_with("USR1 USR2 ")) << list;
  // Each of the 30 names after row 0 is followed by one blank, the last one included.
  EXPECT_EQ(std::count(list.begin(), list.end(), ' '), 30);
}

volatile sig_atomic_t seen = 0;
volatile sig_atomic_t blockedInside = 0;
// Runs as the handler and records the mask in force there. A null set makes sigprocmask only
// report, and the free SIGUSR2 shows that nothing beyond the signal itself was added.
void recordSignal(int sig) {
  seen = sig;
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  blockedInside = sigismember(&now, sig) && !sigismember(&now, SIGUSR2);
}

TEST(SignalHandler, InstallsWithOnlyTheSignalBlockedAndNoRestart) {
  SIGFUNCPTR old = Signal_(SIGUSR1, recordSignal);
  ASSERT_NE(old, SIG_ERR);
  struct sigaction now {};
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
  // raise returns only after the handler has run, so seen and blockedInside can be checked at
  // once.
  raise(SIGUSR1);
  EXPECT_EQ(seen, SIGUSR1);
  EXPECT_TRUE(blockedInside);
  // Putting the old handler back also proves that recordSignal was the one installed. SIGKILL
  // cannot be caught, which gives the error case below.
  EXPECT_EQ(Signal_(SIGUSR1, old), recordSignal);
  EXPECT_EQ(Signal_(SIGKILL, recordSignal), SIG_ERR);
}

TEST(SignalHandler, BlockAllLeavesTrapAndBusAndReturnsTheOldSet) {
  sigset_t before, added, old, now;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  ASSERT_EQ(blockALL_SIGS_(&added, &old), 0);
  sigprocmask(SIG_BLOCK, nullptr, &now);
  EXPECT_TRUE(sigismember(&now, SIGTERM));
  EXPECT_TRUE(sigismember(&now, SIGCHLD));
  EXPECT_FALSE(sigismember(&now, SIGTRAP));
  EXPECT_FALSE(sigismember(&now, SIGBUS));
  EXPECT_FALSE(sigismember(&added, SIGBUS));
  EXPECT_EQ(sigismember(&old, SIGTERM), sigismember(&before, SIGTERM));
  // Without this the remaining tests of the process would run with nearly all signals blocked.
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST(MilliSleep, ZeroAndNegativeReturnAndErrnoIsKept) {
  // The value has to survive both the early returns and a real sleep of 1 ms.
  errno = EACCES;
  millisleep_(0);
  millisleep_(-5);
  millisleep_(1);
  EXPECT_EQ(errno, EACCES);
}

} // namespace
