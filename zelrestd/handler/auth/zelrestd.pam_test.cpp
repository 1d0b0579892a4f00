// The PAM check for real: pam_wrapper with pam_matrix and a service file of the test, for a valid
// user, a wrong password, an unknown user, and an account that account management refuses.
#include "handler/auth/pam.h"

#include "cmd/execcmd.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

const char *kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
const char *kDeny = "/usr/lib/x86_64-linux-gnu/security/pam_deny.so";
const char *kWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";

// Runs in a copy of this program started with pam_wrapper in place, and exists only there: an
// ordinary run neither lists it nor reports it skipped.
class ChecksUnderPamWrapper : public ::testing::Test {
public:
  void TestBody() override {
    EXPECT_EQ(zel::auth::authenticate("zeltest", "ann", "good pass"), 1);
    EXPECT_EQ(zel::auth::authenticate("zeltest", "ann", "bad pass"), 0);
    EXPECT_EQ(zel::auth::authenticate("zeltest", "nobody-zelpam", "good pass"), 0);
    // carl's password is right, but his account is for another service only.
    EXPECT_EQ(zel::auth::authenticate("zeltest", "carl", "carl pass"), 0);
    EXPECT_EQ(zel::auth::authenticate("no-such-service-zelpam", "ann", "good pass"), 0);
    // The same password check passes under "zeltest-open"; only account management differs.
    EXPECT_EQ(zel::auth::authenticate("zeltest-open", "dora", "dora pass"), 1);
    EXPECT_EQ(zel::auth::authenticate("zeltest-locked", "dora", "dora pass"), 0);
  }
};
const bool underPamWrapper =
    std::getenv("ZELPAM_PASSDB") &&
    ::testing::RegisterTest("ZelPam", "ChecksUnderPamWrapper", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test * { return new ChecksUnderPamWrapper; });

TEST(ZelPam, PamWrapperChecksPasswordsAndAccounts) {
  if (std::getenv("ZELPAM_PASSDB")) GTEST_SKIP() << "already inside";
  if (::access(kMatrix, R_OK) != 0 || ::access(kWrapper, R_OK) != 0 || ::access(kDeny, R_OK) != 0)
    GTEST_SKIP() << "pam_wrapper (libpam-wrapper) is not installed";
  vorntest::TempDir tmp;
  std::string passdb = tmp.write("passdb", "ann:good pass:zeltest\ncarl:carl pass:otherservice\n"
                                           "dora:dora pass:zeltest-open\n"
                                           "dora:dora pass:zeltest-locked\n");
  std::string auth = std::string("auth required ") + kMatrix + " passdb=" + passdb + "\n";
  tmp.write("services/zeltest", auth + "account required " + kMatrix + " passdb=" + passdb + "\n");
  tmp.write("services/zeltest-open",
            auth + "account required " + kMatrix + " passdb=" + passdb + "\n");
  tmp.write("services/zeltest-locked", auth + "account required " + kDeny + "\n");
  char self[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string preload = kWrapper;
  if (const char *asan = std::getenv("ZELPAM_ASAN"); asan)
    preload = std::string(asan) + ":" + preload;
  auto r = zel::cmd::ExecCmd({"PAM_WRAPPER=1", // pam_wrapper reads its switch off RTLD_DEEPBIND,
                                               // which the sanitizers refuse, under this name.
                              "UID_WRAPPER_DISABLE_DEEPBIND=1",
                              "PAM_WRAPPER_SERVICE_DIR=" + tmp.path() + "/services",
                              "LD_PRELOAD=" + preload, "ZELPAM_PASSDB=" + passdb,
                              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                             self, {"--gtest_filter=ZelPam.ChecksUnderPamWrapper"}, std::nullopt,
                             zel::cmd::ExecOptions{std::chrono::seconds(60)});
  EXPECT_TRUE(r.Ok()) << r.error << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

} // namespace
