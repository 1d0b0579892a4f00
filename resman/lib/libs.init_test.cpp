// Start-up of the batch library. What a first call does is process-wide and happens once,
// so each case runs in a fresh copy of the test program and reports through its exit
// status.
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using vorntest::ChildChecks;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// A configuration directory of its own; the environment supplies the keys.
struct BatchEnv {
  TempDir dir;
  ScopedEnv envdir{"VN_ENVDIR", dir.path()};
  ScopedEnv share{"VN_SHAREDIR", std::nullopt};
  BatchEnv() { dir.write("vn.conf", "VN_LOG_MASK=LOG_WARNING\n"); }
};

const char *param(int index) {
  return vnParams[index].paramValue;
}

// The library environment gives VN_SHAREDIR a default below the installation's top (the
// parent of the configuration directory), so a command starts without one of its own.
int firstCallChecks() {
  ChildChecks cc;
  BatchEnv env;
  ScopedEnv conn("VN_API_CONNTIMEOUT", "-5");
  ScopedEnv recv("VN_API_RECVTIMEOUT", "-5");
  ScopedEnv classes("VN_DEBUG_CMD", "LC_COMM LC_TRACE");
  ScopedEnv timing("VN_TIME_CMD", "2");
  std::string top = env.dir.path().substr(0, env.dir.path().rfind('/'));

  vnserrno = -1;
  VORN_CHILD_CHECK(cc, vnInit("vtest") == 0);
  VORN_CHILD_CHECK(cc, param(VNB_SHAREDIR) && std::string(param(VNB_SHAREDIR)) == top + "/work");
  VORN_CHILD_CHECK(cc, _vnConnTimeout == 10); // negative: the default
  VORN_CHILD_CHECK(cc, _vnRecvTimeout == 0);  // negative: no limit
  VORN_CHILD_CHECK(cc, logclass == (LC_COMM | LC_TRACE));
  VORN_CHILD_CHECK(cc, timinglevel == 2);

  // once done, nothing is read again
  ScopedEnv conn2("VN_API_CONNTIMEOUT", "3");
  ScopedEnv share("VN_SHAREDIR", "/elsewhere");
  VORN_CHILD_CHECK(cc, lsb_init("vtest") == 0);
  VORN_CHILD_CHECK(cc, _vnConnTimeout == 10);
  VORN_CHILD_CHECK(cc, std::string(param(VNB_SHAREDIR)) == top + "/work");
  return cc.failures();
}

TEST(BatchInit, FirstCallReadsKeysTimeOutsAndLogClassesAndLaterCallsReadNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(firstCallChecks()), ::testing::ExitedWithCode(0), "");
}

int serviceChecks() {
  ChildChecks cc;
  BatchEnv env;
  ScopedEnv share("VN_SHAREDIR", "/srv/share");
  ScopedEnv conn("VN_API_CONNTIMEOUT", "abc");
  ScopedEnv recv("VN_API_RECVTIMEOUT", "30");
  ScopedEnv classes("VN_DEBUG_CMD", "LC_COMM");
  VORN_CHILD_CHECK(cc, vnInitService("jobwatchd") == 0);
  VORN_CHILD_CHECK(cc, _vnConnTimeout == 0); // not a number: atoi's 0
  VORN_CHILD_CHECK(cc, _vnRecvTimeout == 30);
  VORN_CHILD_CHECK(cc, logclass == 0); // a service keeps its own log settings
  // the command start-up has its own once-flag and reads the keys again
  ScopedEnv conn2("VN_API_CONNTIMEOUT", "4");
  VORN_CHILD_CHECK(cc, vnInit(nullptr) == 0);
  VORN_CHILD_CHECK(cc, _vnConnTimeout == 4);
  VORN_CHILD_CHECK(cc, logclass == LC_COMM);
  return cc.failures();
}

TEST(BatchInit, ServiceStartUpReadsTheKeysButLeavesTheLogAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(serviceChecks()), ::testing::ExitedWithCode(0), "");
}

} // namespace
