// The binding's core: the lock and what holds it, the snapshot switch of jobwatchd.yaml,
// the application name, initialisation, the administrator test and the cluster query.
#include "api.h"
#include "clienttest.h"
#include "cluster.h"
#include "job.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vornclient;
using clienttest::clusterHead;
using clienttest::expectGolden;
using clienttest::homeOfMe;
using clienttest::me;

namespace {

// Tests the binding's lock, its settings from the environment and its cluster queries. The first
// tests need no cluster: they set variables through ScopedEnv and write files into a TempDir. The
// ClusterQuery tests share one MiniCluster that cluster() starts on first use, so each calls it
// before taking a VnLock and asking the library.
TEST(VnMuLock, HeldOnlyByTheGuardsThreadAndOnlyWhileItLives) {
  EXPECT_FALSE(VnMu.heldHere());
  // otherSaw starts as true, so the false expected at the end can only come from the other
  // thread's own look.
  std::atomic<bool> otherHolds{false}, otherSaw{true};
  {
    VnLock lock;
    EXPECT_TRUE(VnMu.heldHere());
    std::thread t([&] {
      otherSaw = VnMu.heldHere();
      VnLock mine; // waits for the first guard
      otherHolds = true;
    });
    // Gives the other thread 50 ms to reach the lock and block there.
    usleep(50000);
    // However long the other thread had, it could not take the lock.
    EXPECT_FALSE(otherHolds.load());
    EXPECT_TRUE(VnMu.heldHere());
    // The guard ends here and lets the other thread in.
    t.detach();
  }
  EXPECT_FALSE(VnMu.heldHere());
  // The thread is detached and cannot be joined, so its flag is polled for at most 5 seconds (500
  // times 10 ms). otherSaw is stored before otherHolds and is therefore settled once the flag is
  // seen.
  for (int i = 0; i < 500 && !otherHolds; i++) usleep(10000);
  EXPECT_TRUE(otherHolds.load());
  EXPECT_FALSE(otherSaw.load());
}

TEST(Estream, OnlyAnExplicitTrueTurnsTheSnapshotOn) {
  // A file that does not parse, or one with an unusable value under another key such as
  // timing_level, counts as off even beside an explicit true. "yes" is read as true.
  const struct {
    const char *yaml; // null: no file
    int want;
  } cases[] = {
      {nullptr, 0},
      {"use_estream: true\n", VN_ESTREAM_OPTION},
      {"use_estream: false\n", 0},
      {"jobwatchd_enabled: true\n", 0},
      {"use_estream: [not, a, flag\n", 0},
      {"use_estream: sometimes\n", 0},
      {"timing_level: high\nuse_estream: true\n", 0},
      {"other_key: 1\nuse_estream: yes\n", VN_ESTREAM_OPTION},
      {"", 0},
  };
  for (const auto &c : cases) {
    vorntest::TempDir dir;
    if (c.yaml) dir.write("jobwatchd.yaml", c.yaml);
    vorntest::ScopedEnv env("VN_ENVDIR", dir.path());
    EXPECT_EQ(VNEstream(), c.want) << (c.yaml ? c.yaml : "(no file)");
  }
  // An unset and an empty variable both mean that there is no directory to look in.
  vorntest::ScopedEnv unset("VN_ENVDIR", std::nullopt);
  EXPECT_EQ(VNEstream(), 0);
  vorntest::ScopedEnv empty("VN_ENVDIR", "");
  EXPECT_EQ(VNEstream(), 0);
}

TEST(Estream, UnreadableFileCountsAsOff) {
  vorntest::TempDir dir;
  const std::string f = dir.write("jobwatchd.yaml", "use_estream: true\n");
  chmod(f.c_str(), 0);
  vorntest::ScopedEnv env("VN_ENVDIR", dir.path());
  if (getuid() != 0) {
    EXPECT_EQ(VNEstream(), 0);
    return;
  }
  // Root reads any file: the check runs in a child that is nobody.
  chmod(dir.path().c_str(), 0755);
  // Dropping root cannot be taken back, so only a child does it and the test program keeps its
  // rights.
  const pid_t pid = fork();
  if (pid == 0) {
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. Exit code 2 means the drop failed, 1 that the answer was wrong.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(VNEstream() == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(AppName, FromTheEnvironmentWhenNotEmpty) {
  {
    vorntest::ScopedEnv env("VN_APPNAME", "");
    EXPECT_EQ(getAppName(), "vorn");
  }
  {
    vorntest::ScopedEnv env("VN_APPNAME", std::nullopt);
    EXPECT_EQ(getAppName(), "vorn");
  }
  vorntest::ScopedEnv env("VN_APPNAME", "portal");
  EXPECT_EQ(getAppName(), "portal");
}

// The empty name stands for the process's own user, and the error for an unknown one has to name
// it.
TEST(Users, ProcessUserAndNamedUser) {
  EXPECT_EQ(*getUser(""), me());
  EXPECT_EQ(*getUser(me()), me());
  auto none = getUser("vorn-no-such-user");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text.find("vorn-no-such-user"), std::string::npos);
}

// The blanks around Padmin test trimming, the size 1023.4567 tests rounding, and job 101 is there
// for the nested query below.
std::string fixture() {
  return clusterHead("vnadmin, \"  Padmin \"") +
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.2, server: true}\n"
         "sharedFS:\n"
         "  - {mount: /share, server: nas1, sizeGB: 1023.4567, freeGB: 12.0}\n"
         "vnsched:\n"
         "  jobs:\n"
         "    - {id: 101, user: " +
         me() + ", status: 4, command: make, submitTime: 1000, startTime: 1600, cwd: /w}\n";
}

// Members are built in the order declared, so the cluster exists before the client that is given
// it.
struct Cluster {
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
};
Cluster &cluster() {
  // Never deleted, so no destructor runs while the program ends.
  static Cluster *c = new Cluster;
  return *c;
}

TEST(ClusterQuery, IdentityAdministratorsAndSharedFileSystems) {
  cluster();
  VnLock lock;
  auto info = VNClusterInfo(lock);
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->ClusterName, "mini");
  EXPECT_EQ(info->MasterName, "hosta");
  EXPECT_EQ(info->Admins, (std::vector<std::string>{"vnadmin", "Padmin"}));
  EXPECT_EQ(info->Nservers, 2);
  EXPECT_EQ(info->NsharedFS, 1);
  ASSERT_EQ(info->SharedFS.size(), 1u);
  // The size is rounded to three decimals, 1023.4567 to 1023.457, and a whole number keeps its
  // ".0".
  EXPECT_EQ(toJson(info->SharedFS[0]).dump(),
            R"({"Server":"nas1","MountPoint":"/share","TotalGB":1023.457,"FreeGB":12.0})");
}

// The listed names are trimmed but the name asked for is not, so " Padmin" finds no match; case
// counts as well.
TEST(ClusterQuery, AdministratorsMatchExactly) {
  cluster();
  VnLock lock;
  EXPECT_TRUE(*VNIsAdmin(lock, "Padmin"));
  EXPECT_FALSE(*VNIsAdmin(lock, "padmin"));
  EXPECT_FALSE(*VNIsAdmin(lock, " Padmin"));
  EXPECT_TRUE(*VNIsAdmin(lock, "vnadmin"));
}

TEST(ClusterQuery, ConfigurationParameterOrNothing) {
  cluster();
  VnLock lock;
  EXPECT_EQ(getConf(lock, "VN_SHAREDIR"), std::optional<std::string>("/tmp"));
  EXPECT_EQ(getConf(lock, "VN_NO_SUCH_PARAMETER"), std::nullopt);
}

// Operations such as GetVnParamConf call VNInit each time, so a repeated call has to succeed.
TEST(ClusterQuery, InitialisingTwiceIsNoError) {
  cluster();
  VnLock lock;
  EXPECT_TRUE(VNInit(lock));
  EXPECT_TRUE(VNInit(lock));
  EXPECT_TRUE(VNInitDebug(lock));
}

// A nested operation that took the lock itself would hang here: the job query asks
// whether the daemon's user is an administrator, which asks for the cluster. The child
// gets an alarm instead of hanging the run.
TEST(ClusterQuery, NestedOperationsRunUnderTheCallersOneLock) {
  cluster();
  const vorntest::ChildRun run = vorntest::runInChild([] {
    alarm(20);
    VnLock lock;
    JobInfoReq req;
    req.JobIDs = {{101, 0}};
    auto jobs = VNJobInfo(lock, req);
    auto admin = VNIsAdmin(lock, "vnadmin");
    // The child reports 0 only if both queries worked and its thread still holds the lock after
    // them.
    return jobs && admin && *admin && VnMu.heldHere() ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
