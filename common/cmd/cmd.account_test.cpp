// Runs for a user: the account's lookup, the environment the child gets (the user's own names,
// nothing else of the daemon's), the identity set in the child alone, and files read with the
// user's rights.
#include "cmd/account.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

using namespace zel::cmd;

namespace {

// Empty when the user database has no entry for the effective uid; LookupAccount then fails and
// ownUserRun returns its message.
std::string selfName() {
  const passwd *pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "";
}

// Compares whole entries, name and value, so "USER=ann" does not match "USER=anna".
bool has(const std::vector<std::string> &env, const std::string &entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST(ZelAccount, UnknownUserIsNamedInTheError) {
  auto a = LookupAccount("no-such-user-zelacct");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "user: unknown user no-such-user-zelacct");
  // An empty name is refused as well, without a crash or a match.
  EXPECT_FALSE(LookupAccount(""));
}

TEST(ZelAccount, ChildEnvironmentNamesTheUserAndDropsTheDaemonsOwnSettings) {
  vorntest::ScopedEnv secret("ZELACCT_SECRET", "s3cret");
  vorntest::ScopedEnv home("HOME", "/daemon/home");
  vorntest::ScopedEnv user("USER", "daemon");
  vorntest::ScopedEnv envdir("VN_ENVDIR", "/vorn/etc");
  vorntest::ScopedEnv lsf("LSF_BINDIR", "/lsf/bin");
  vorntest::ScopedEnv lang("LC_ALL", "C");
  // This account need not exist on the host, since AccountEnvironment reads only the struct and
  // never the user database.
  Account a{"ann", "/home/ann", "/bin/sh", 1234, 1234, {1234}};
  // The value with a space must stay one entry. USER is in the result twice, first as ann and then
  // as override.
  auto env = AccountEnvironment(a, {"APP_PATH=/x y", "USER=override"});
  EXPECT_TRUE(has(env, "HOME=/home/ann"));
  EXPECT_TRUE(has(env, "LOGNAME=ann"));
  EXPECT_TRUE(has(env, "SHELL=/bin/sh"));
  EXPECT_TRUE(has(env, "VN_ENVDIR=/vorn/etc"));
  EXPECT_TRUE(has(env, "LSF_BINDIR=/lsf/bin"));
  EXPECT_TRUE(has(env, "LC_ALL=C"));
  EXPECT_TRUE(has(env, "APP_PATH=/x y"));
  for (const auto &e : env) {
    // Searched as a substring, so the secret's name may not turn up anywhere in an entry, not just
    // as a whole one.
    EXPECT_EQ(e.find("ZELACCT_SECRET"), std::string::npos) << e;
    EXPECT_NE(e, "HOME=/daemon/home");
  }
  // The extra entries come last, so that they win.
  EXPECT_EQ(env.back(), "USER=override");
}

// What a process that is not root gets when it runs a program for its own user; empty when
// that is right, else what went wrong.
std::string ownUserRun() {
  auto a = LookupAccount(selfName());
  if (!a) return a.error();
  vorntest::ScopedEnv secret("ZELACCT_SECRET", "s3cret");
  auto r = ExecCmdAsAccount(*a, {"EXTRA=1"}, "sh",
                            {"-c", "echo \"$USER $LOGNAME $EXTRA [$ZELACCT_SECRET]\"; id -u"});
  if (!r.Ok()) return r.error + r.err;
  // For a user ann with uid 1234 this is "ann ann 1 []" and then "1234". The empty brackets show
  // that the secret did not get through.
  const std::string want = a->name + " " + a->name + " 1 []\n" + std::to_string(::geteuid()) + "\n";
  return r.out == want ? "" : "got \"" + r.out + "\", want \"" + want + "\"";
}

TEST(ZelAccount, OwnUserRunsWithoutAnIdentityChange) {
  if (::geteuid() != 0) {
    EXPECT_EQ(ownUserRun(), "");
    return;
  }
  // As root every run changes identity: the daemon that is not root is a child that is nobody.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Groups and gid go first, since after setuid the process no longer has the right to change
    // them. Status 2 tells a failed identity change from a failed run, which exits with 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    const std::string said = ownUserRun();
    (void)!::write(out[1], said.data(), said.size());
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(said.empty() ? 0 : 1);
  }
  ::close(out[1]);
  // The parent has closed its own write end, so read returns 0 once the child is gone; with that
  // end open the loop would never finish.
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(out[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << said;
}

TEST(ZelAccount, RootRunsAsTheUserWithAllTheirGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  vorntest::ScopedUser user("/home/zelacct");
  ASSERT_TRUE(user.ok());
  auto a = LookupAccount(user.name());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->uid, user.uid());
  EXPECT_EQ(a->gid, user.gid());
  vorntest::ScopedEnv secret("ZELACCT_SECRET", "s3cret");
  // The order of id -G is not fixed, so the groups are sorted by number and joined with spaces,
  // which leaves a space after the last one.
  auto r = ExecCmdAsAccount(*a, {}, "sh",
                            {"-c", "id -u; id -g; id -G | tr ' ' '\\n' | sort -n | tr '\\n' ' ';"
                                   " echo; echo \"$HOME $USER $LOGNAME [$ZELACCT_SECRET]\""});
  ASSERT_TRUE(r.Ok()) << r.error << r.err;
  // Put in the same order as the script's output: gids 1005 and 1002 are expected as "1002 1005 ".
  gid_t lo = std::min(user.gid(), user.extraGid()), hi = std::max(user.gid(), user.extraGid());
  EXPECT_EQ(r.out, std::to_string(user.uid()) + "\n" + std::to_string(user.gid()) + "\n" +
                       std::to_string(lo) + " " + std::to_string(hi) + " \n/home/zelacct " +
                       user.name() + " " + user.name() + " []\n");
  // The identity was changed in the child alone; this process is still root.
  EXPECT_EQ(::geteuid(), 0u);
}

TEST(ZelAccount, FilesAreReadWithTheUsersRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  auto a = LookupAccount(user.name());
  ASSERT_TRUE(a) << a.error();
  // The directory is opened to everyone to pass through, so that the files' own modes alone decide
  // what the user can read.
  vorntest::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string open = dir.write("open.txt", "line 1\nline 2\n");
  std::string closed = dir.write("closed.txt", "root only\n");
  ::chmod(open.c_str(), 0644);
  ::chmod(closed.c_str(), 0600);
  auto got = ReadFileAsAccount(*a, open);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "line 1\nline 2\n");
  // Root itself could read this file, so the refusal shows that the reading was done with the
  // user's identity.
  auto refused = ReadFileAsAccount(*a, closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "open " + closed + ": permission denied");
  // A missing file gives its own reason, so callers can tell it from a refusal.
  auto missing = ReadFileAsAccount(*a, dir.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + dir.path() + "/none: no such file or directory");
}

} // namespace
