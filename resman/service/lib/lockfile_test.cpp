// The master lock file: taken when free, taken over from a dead holder of this host at
// once and from another host's holder once it stops touching it, touched, released only
// by the process that took it.
#include "daemon.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using vorntest::ClusterClient;
using vorntest::MiniCluster;
using vorntest::TempDir;

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LockTest : public ::testing::Test {
protected:
  MiniCluster mc{"cluster: mini\nmanager: root\nmanagerId: 0\nmaster: hosta\n"
                 "hosts:\n  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                 "  - {name: hostb, addr: 127.0.0.2, server: true}\n"};
  ClusterClient client{mc};
  TempDir share;
  std::string path = share.path() + "/data/#vn.lock";
  config_param table[2] = {{"VN_SHAREDIR", nullptr}, {nullptr, nullptr}};
  void SetUp() override {
    vnOpenLog("locktest", nullptr, 1, "LOG_DEBUG");
    share.write("data/.keep", "");
    table[0].paramValue = strdup(share.path().c_str());
    daemonParams_ = table;
    lockCheckPauseMs_ = 1;
  }
  void TearDown() override {
    daemonParams_ = nullptr;
    free(table[0].paramValue);
    lockCheckPauseMs_ = 2500;
  }
  // A pid that is surely not running: a child that has been reaped.
  static pid_t deadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }
};

TEST_F(LockTest, FreeLockIsTakenAndReleasedByItsOwnerOnly) {
  ASSERT_EQ(getElock(0), 0);
  EXPECT_EQ(slurp(path), "hosta:" + std::to_string(getpid()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(touchElock(0), 0);
  EXPECT_EQ(slurp(path), "hosta:" + std::to_string(getpid())) << "a touch keeps the contents";
  // Not the owner yet: nothing is released.
  releaseElogLock();
  EXPECT_TRUE(std::ifstream(path).good());
  setLockOwnerPid();
  // A child of the owner leaves it alone.
  const pid_t pid = fork();
  if (pid == 0) {
    releaseElogLock();
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(std::ifstream(path).good());
  releaseElogLock();
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(LockTest, DeadHolderOfThisHostIsTakenOverAtOnce) {
  share.write("data/#vn.lock", "hosta:" + std::to_string(deadPid()));
  ASSERT_EQ(getElock(0), 0);
  EXPECT_EQ(slurp(path), "hosta:" + std::to_string(getpid()));
}

TEST_F(LockTest, OtherHostsHolderIsTakenOverAfterSixUnchangedChecks) {
  share.write("data/#vn.lock", "hostb:1");
  ASSERT_EQ(getElock(0), 0);
  EXPECT_EQ(slurp(path), "hosta:" + std::to_string(getpid()));
}

TEST_F(LockTest, NotTheMasterGives201) {
  share.write("data/#vn.lock", "hostb:1");
  mc.command("master hostb");
  EXPECT_EQ(getElock(0), LOCK_NOT_MASTER);
  EXPECT_EQ(slurp(path), "hostb:1");
}

TEST_F(LockTest, TouchWithoutAFileFailsUnlessLocal) {
  ASSERT_EQ(getElock(0), 0);
  unlink(path.c_str());
  EXPECT_EQ(touchElock(1), 0);
  EXPECT_EQ(touchElock(0), LOCK_FATAL);
}

} // namespace
