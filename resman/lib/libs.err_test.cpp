// The batch error number's message table and the printers built on it.
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using vorntest::CaptureFd;

namespace {

TEST(BatchErrorMessages, TableHasOneTextPerNumberThenNull) {
  for (int i = 0; i < VNSE_NERR; i++) {
    // ASSERT rather than EXPECT, because the next line hands the pointer to strlen and a null
    // entry has to end the test first.
    ASSERT_NE(vnSErrMsg[i], nullptr) << i;
    EXPECT_GT(strlen(vnSErrMsg[i]), 0u) << i;
  }
  EXPECT_EQ(vnSErrMsg[VNSE_NERR], nullptr);
}

// Entries picked where a shifted or retyped table would show: both ends, the quoted
// texts, the typos kept on purpose, and the neighbours of the number without a text.
TEST(BatchErrorMessages, TextsSitAtTheirNumbers) {
  // Number 169 is listed with its neighbours 168 and 170, so a dropped placeholder would show up
  // as a shift at 170.
  const struct {
    int num;
    const char *text;
  } cases[] = {
      {0, "No error"},
      {5, "Error 5"},
      {26, "Reserved for future use"},
      {54, "VN_SHAREDIR not defined"},
      {90, "Invalid or invalid action specification"},
      {124, "\"Others\" is specified as first execution host"},
      {132, "Job group already exits"},
      {168, "Host has active jobs"},
      {169, "Unknown batch system error number 169"},
      {170, "Cannot exceed \"default\" user limit"},
      {172, "Jobwatchd is busy serving bjobs"},
      {177, "Invalid rerun exit values"},
  };
  for (const auto &c : cases) {
    vnserrno = c.num;
    EXPECT_STREQ(vnSSysMsg(), c.text) << c.num;
  }
}

TEST(BatchErrorMessages, NumbersOutsideTheTableAreNamedUnknown) {
  // 178 is the first number past the texts and the slot of the closing null, so it catches an
  // upper bound that is off by one; -1 does the same for the lower bound.
  for (int num : {178, -1, 1000}) {
    vnserrno = num;
    EXPECT_EQ(std::string(vnSSysMsg()), "Unknown batch system error number " + std::to_string(num));
  }
}

TEST(BatchErrorMessages, LibraryCallFailureAppendsTheBaseText) {
  vnserrno = VNSE_LIB_CALL;
  // The second half of the expected text comes from this number, so both have to be set for the
  // message to be complete.
  vnerrno = VNE_BAD_ENV;
  EXPECT_STREQ(vnSSysMsg(), "Failed in an ZEL library call: Invalid configuration environment");
}

TEST(BatchErrorMessages, SystemCallFailureAppendsTheSystemText) {
  const struct {
    int err;
    const char *text;
  } cases[] = {
      {ENOENT, "Failed in a system call: No such file or directory"},
      {0, "Failed in a system call: unknown error 0"},
      {-4, "Failed in a system call: unknown error -4"},
  };
  for (const auto &c : cases) {
    vnserrno = VNSE_SYS_CALL;
    // Set directly before the call, since the assertion of the previous round may have changed
    // errno.
    errno = c.err;
    EXPECT_STREQ(vnSSysMsg(), c.text) << c.err;
  }
}

TEST(BatchErrorPrinters, PerrorPrintsPrefixTextAndNewline) {
  vnserrno = VNSE_BAD_QUEUE;
  const struct {
    const char *usrMsg;
    bool newline;
    const char *out;
  } cases[] = {
      {"vjobs", true, "vjobs: No such queue\n"},
      {nullptr, true, "No such queue\n"},
      {"vjobs", false, "vjobs: No such queue"},
      {nullptr, false, "No such queue"},
  };
  for (const auto &c : cases) {
    // Created anew for each case, so one case's output is compared without the text of the one
    // before it.
    CaptureFd err;
    if (c.newline)
      vnSPerror(c.usrMsg);
    else
      sub_perror(c.usrMsg);
    // Pushes out text still held in the stream before the captured output is compared.
    fflush(stderr);
    EXPECT_EQ(err.take(), c.out);
  }
}

TEST(BatchErrorPrinters, SperrorKeepsAMessageLongerThanItsOldBuffer) {
  vnserrno = VNSE_NO_JOB;
  // 600 characters exceed the 512 bytes of the composing buffer. The full result has 600 + 2 + 28
  // = 630 characters, so a cut at that size would fail the comparison.
  std::string usr(600, 'x');
  char *text = vnSperror(usr.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), usr + ": Cannot find the matching job");
  free(text);

  text = vnSperror(nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Cannot find the matching job");
  free(text);
}

} // namespace
