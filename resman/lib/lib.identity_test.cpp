// Identity and administrators: names and ids from the password database, and the
// administrator tests over the cluster record of the minicluster.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using vorntest::ClusterClient;
using vorntest::MiniCluster;

namespace {

// The admins text is pasted in as it stands, so it must be empty or a whole line with its newline;
// otherwise it would run into the hosts key.
std::string cluster(const std::string &admins) {
  return "cluster: mini\nmanager: mgr\nmaster: hosta\nserverHosts: false\n"
         "conf: {VN_API_CONNTIMEOUT: \"1\"}\n" +
         admins + "hosts:\n  - {name: hosta, addr: 127.0.0.1, server: true}\n";
}

// A user without a password entry gives an empty string, not a null name.
std::string myName() {
  passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

TEST(Identity, UserNameOfTheRealUserAndItsBufferRule) {
  std::string me = myName();
  ASSERT_FALSE(me.empty());
  char buf[1024];
  ASSERT_EQ(getUser(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), me);
  // Exactly the name's length leaves no room for the terminator.
  std::string small(me.size(), 'x');
  // The name needs its length plus one byte. getUserByUid clears the first byte before the lookup,
  // so a refused call leaves an empty text and not the old one.
  EXPECT_EQ(getUser(small.data(), int(me.size())), VNE_BAD_ARGS);
  EXPECT_EQ(small[0], '\0');
  // Starts from a different value so that a call that stored nothing would be noticed.
  uid_t uid = 12345;
  ASSERT_EQ(getUid(me.c_str(), &uid), 0);
  EXPECT_EQ(uid, getuid());
}

TEST(Identity, UnknownUsersAndIdsAreNoSuchUser) {
  char buf[64] = "stale";
  EXPECT_EQ(getUserByUid(uid_t(4000000000u), buf, sizeof buf), VNE_BAD_USER);
  EXPECT_STREQ(buf, "");
  uid_t uid = 7;
  EXPECT_EQ(getUid(nullptr, &uid), VNE_BAD_USER);
  EXPECT_EQ(getUid("", &uid), VNE_BAD_USER);
  EXPECT_EQ(getUid("no-such-user-here", &uid), VNE_BAD_USER);
  // getUid writes the id only after a successful lookup, so the three failures leave the 7 in
  // place.
  EXPECT_EQ(uid, 7u);
}

TEST(Identity, HomeFollowsThePasswordEntry) {
  vorntest::ScopedEnv home("HOME", "/elsewhere");
  setUserHomeEnv(-1);
  EXPECT_STREQ(getenv("HOME"), "/elsewhere");
  // The mask gives 1852516352, a positive int: it passes the check for negative ids and fails only
  // at the password lookup.
  setUserHomeEnv(int(4000000000u & 0x7fffffff));
  EXPECT_STREQ(getenv("HOME"), "/elsewhere");
  setUserHomeEnv(int(getuid()));
  EXPECT_STREQ(getenv("HOME"), getpwuid(getuid())->pw_dir);
}

TEST(Administrators, ListedNamesAreAdministratorsCaseSensitively) {
  MiniCluster mc(cluster("admins: [vnadmin, alice]\n"));
  ClusterClient client(mc);
  EXPECT_EQ(isUserAdmin("alice"), 1);
  EXPECT_EQ(isUserAdmin("Alice"), 0);
  EXPECT_EQ(isUserAdmin("mgr"), 0); // the manager counts only without a list
  // Discards the requests made so far, so that the check below sees only what the question about
  // root sends. Root is answered before the cluster is asked.
  mc.requests();
  EXPECT_EQ(isUserAdmin("root"), 1);
  EXPECT_TRUE(mc.requests().empty());
  // isVNAdmin_ looks only at the list that this call fills and does not ask the daemon itself.
  getVNAdmins_();
  EXPECT_EQ(isVNAdmin_("alice"), 1);
  EXPECT_EQ(isVNAdmin_("bob"), 0);
  // A failed refresh keeps the list it had.
  mc.command("fault * * drop x*");
  // The old list is released only once new cluster information has arrived, so this failure
  // returns before touching it.
  getVNAdmins_();
  EXPECT_EQ(isVNAdmin_("vnadmin"), 1);
}

TEST(Administrators, WithoutAListTheManagerIsTheAdministrator) {
  MiniCluster mc(cluster(""));
  ClusterClient client(mc);
  EXPECT_EQ(isUserAdmin("mgr"), 1);
  EXPECT_EQ(isUserAdmin("alice"), 0);
  // The expected value depends on the account that runs the test: root passes by name, mgr as
  // manager.
  EXPECT_EQ(amIAdmin(), myName() == "root" || myName() == "mgr" ? 1 : 0);
}

TEST(Administrators, UnreachableDaemonGivesMinusOneAndLogsIt) {
  MiniCluster mc(cluster("admins: [alice]\n"));
  ClusterClient client(mc);
  mc.command("fault * * drop x*");
  // The capture is in place before the log is opened and is read before the log is closed.
  vorntest::CaptureFd err;
  vnOpenLog("test", nullptr, 1, "LOG_DEBUG");
  int rc = isUserAdmin("alice");
  std::string text = err.take();
  vnCloseLog_ext();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(text.find("isUserAdmin: vnGetClusterInfo() failed, VNLS is down. Try later."),
            std::string::npos)
      << text;
}

TEST(Administrators, ProcessWithoutPasswordEntryIsNeitherAdministratorNorNot) {
  if (getuid() != 0) GTEST_SKIP() << "changing the user id needs root";
  // Giving up root cannot be undone, so a child process does it and reports through its exit
  // status.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Status 2 tells a failed change of user apart from a failed check, which gives 1. _exit keeps
    // the child from running the exit handlers it inherited from the test program.
    if (setuid(uid_t(3999999999u)) != 0) _exit(2);
    char buf[64] = "x";
    int user = getUser(buf, sizeof buf);
    _exit(user == VNE_BAD_USER && buf[0] == '\0' && amIAdmin() == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// The verifier's administrator, found through the cluster when no other source is set.
TEST(Administrators, VerifierAdministratorIsTheFirstListedOrElseTheManager) {
  const std::string me = myName();
  ASSERT_FALSE(me.empty());
  {
    MiniCluster mc(cluster("admins: [" + me + ", alice]\n"));
    ClusterClient client(mc);
    // Without an administrator source getVNAdmin has to ask the cluster.
    vnSetAdminSource_(nullptr);
    vnResetAuth_();
    const char *admin = getVNAdmin();
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(std::string(admin), me);
    mc.command("fault * * drop x*");
    EXPECT_EQ(std::string(getVNAdmin()), me) << "a found name is kept without asking again";
  }
  {
    MiniCluster mc(cluster(""));
    ClusterClient client(mc);
    // The name found in the first block would otherwise still be returned here.
    vnResetAuth_();
    vorntest::CaptureFd err;
    vnOpenLog("test", nullptr, 1, "LOG_ERR");
    EXPECT_EQ(getVNAdmin(), nullptr) << "the manager mgr has no password entry";
    std::string text = err.take();
    vnCloseLog_ext();
    EXPECT_NE(text.find("getVNAdmin: getpwnam_(mgr) failed"), std::string::npos) << text;
  }
  // Drops the kept state so that later tests start without it.
  vnResetAuth_();
}

} // namespace
