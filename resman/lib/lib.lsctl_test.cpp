// The load daemon's control calls against the minicluster: the bodies an administrator's
// calls carry, the refusal of everybody else before anything is sent, and the mount host
// that is never known.
#include "lib.h"
#include "lib.lsctl.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The first test sends each control call as root and reads its body back from the minicluster's
// request log; the second makes the calls in an unprivileged child and checks that the log gained
// none of them; the third needs no cluster. The client stands on hosta, so a call without a host
// goes there. Root is not among the listed admins, yet it is accepted as one.
const char *const fixture = R"(
cluster: mini
manager: vnadmin
managerId: 500
admins: [vnadmin]
master: hosta
conf: {VN_API_CONNTIMEOUT: "1", VN_API_RECVTIMEOUT: "2", VN_AUTH: "setuid"}
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true}
  - {name: hostb, addr: 127.0.0.2, server: true}
)";

// Gives the first matching line, or an empty string, on which a later has() is simply false.
std::string one(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &l : lines)
    if (l.find(text) != std::string::npos) return l;
  return "";
}

bool has(const std::string &line, const std::string &part) {
  return line.find(part) != std::string::npos;
}

TEST(LoadDaemonControl, AnAdministratorsCallsCarryTheirBodies) {
  if (getuid() != 0) GTEST_SKIP() << "root is the administrator every cluster has: needs root";
  MiniCluster mc(fixture);
  ClusterClient client(mc);
  mc.requests();

  // Option bit 1 selects LS_SEND_ONLY, so the return value cannot vouch for the body; the log
  // does.
  ASSERT_EQ(vnIsServiceAvailable(1, 1), 0) << vnSysMsg();
  EXPECT_TRUE(has(one(mc.waitForRequest("code=52"), "code=52"), "service=1"));

  // A duration of 0 becomes 77760000 seconds, 900 days of 86400, and the null host becomes the
  // client's own.
  ASSERT_EQ(vnLockHost(0), 0) << vnSysMsg();
  std::string l = one(mc.waitForRequest("code=51"), "code=51");
  EXPECT_TRUE(has(l, "hosta") && has(l, "on=1 time=77760000 uid=0 user=[root]")) << l;
  ASSERT_EQ(unlockHost_("hostb"), 0) << vnSysMsg();
  // The line must be the unlock's own: the lock just before it has the same code but names hosta.
  l = one(mc.waitForRequest("code=51"), "code=51");
  EXPECT_TRUE(has(l, "hostb") && has(l, "on=0")) << l;
  ASSERT_EQ(lockHost_(60, "hostb"), 0);
  EXPECT_TRUE(has(one(mc.waitForRequest("code=51"), "code=51"), "on=1 time=60 ")) << l;

  // Operation 1 travels as LS_REBOOT, code 50, and 2 as LS_SHUTDOWN, code 53.
  for (const auto &[op, code] : {std::pair{1, 50}, std::pair{2, 53}}) {
    ASSERT_EQ(vnLsControl("hostb", op), 0) << op << ": " << vnSysMsg();
    l = one(mc.waitForRequest("code=" + std::to_string(code)), "code=" + std::to_string(code));
    EXPECT_TRUE(has(l, "hostb") && has(l, "uid=0 user=[root]")) << l;
  }
  // Root passes the administrator check, which comes first, so the unknown operation itself is
  // what gets reported.
  EXPECT_EQ(vnLsControl("hostb", 3), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_OPCODE);

  char host[] = "ignored";
  debugReq req{7, 2, 4, 0, host, "newlog"};
  ASSERT_EQ(oneLimDebug(&req, "hostb"), 0) << vnSysMsg();
  l = one(mc.waitForRequest("code=12"), "code=12");
  EXPECT_TRUE(has(l, "op=7 level=2 host=[ ] file=[newlog]")) << l;
  EXPECT_STREQ(req.hostName, "ignored") << "the caller's request is left as it was";
}

TEST(LoadDaemonControl, OthersAreRefusedBeforeAnythingIsSent) {
  MiniCluster mc(fixture);
  ClusterClient client(mc);
  mc.requests();
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A user the cluster cannot call an administrator: none at all when this runs as root.
    if (getuid() == 0 && setuid(uid_t(3999999999u)) != 0) _exit(2);
    char host[] = "x";
    debugReq req{7, 2, 4, 0, host, ""};
    int bad = 0, bit = 1;
    for (int rc : {vnIsServiceAvailable(1, 1), vnLockHost(0), vnUnlockHost(),
                   vnLsControl("hostb", 1), vnLsControl("hostb", 9), oneLimDebug(&req, "hostb")}) {
      if (rc != -1 || vnerrno != VNE_LS_DENIED) bad |= bit;
      bit <<= 1;
    }
    // _exit skips the exit handlers and static destructors the child inherited from the test
    // process.
    _exit(bad);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit k: call k was not refused";
  for (const std::string &l : mc.requests())
    for (const char *code : {"code=12 ", "code=50 ", "code=51 ", "code=52 ", "code=53 "})
      EXPECT_FALSE(has(l, code)) << l;
}

TEST(LoadDaemonControl, TheMountHostIsNeverKnown) {
  vorntest::TempDir dir;
  errno = 0;
  EXPECT_EQ(vnGetMntHost((dir.path() + "/none").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(vnerrno, VNE_FILE);
  // A successful stat leaves errno alone, so the ENOENT from above has to be cleared first.
  errno = 0;
  EXPECT_EQ(vnGetMntHost(dir.path().c_str()), nullptr);
  EXPECT_EQ(errno, 0) << "an existing path sets no error";
}

} // namespace
