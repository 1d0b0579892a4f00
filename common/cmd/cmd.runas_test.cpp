// Running as another user: shell quoting, su's arguments, the refused user names, and the
// runner with explicit credentials; and a stand-in writing megabytes to both streams.
#include "cmd/execcmd.h"
#include "cmd/runas.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zel::cmd;

namespace {

// The last repeat is cut off at n bytes: pattern("abcdef", 8) gives "abcdefab". The cycle must not
// be empty, since its size is the divisor.
std::string pattern(const std::string &cycle, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) s += cycle[i % cycle.size()];
  return s;
}

TEST(ZelRunAs, MegabytesOnBothStreamsComeBackWholeWithTheChosenStatus) {
  // Both sizes are far beyond what a pipe normally buffers, so a runner that drained one stream to
  // its end before the other could leave the child blocked on a full pipe.
  auto r = ExecCmd({}, vorntest::stubPath("zelrestd-noisy"), {"3000000", "2500000", "3"});
  EXPECT_EQ(r.error, "exit status 3");
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2500000u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text, as EXPECT_EQ
  // would.
  EXPECT_TRUE(r.out == pattern("0123456789", 3000000)) << "output bytes lost or reordered";
  EXPECT_TRUE(r.err == pattern("abcdef", 2500000)) << "error bytes lost or reordered";
}

TEST(ZelRunAs, QuotedWordsComeBackFromBashUnchanged) {
  std::vector<std::string> words = {"a b", "it's", "x;y", "$HOME", "`id`", "\"q\"", "-n", "", "*"};
  // printf reuses its format for each further argument, so every word gets its own brackets: a
  // split word would add a pair, and a lost empty word would drop the [].
  auto r = ExecCmd({}, "/bin/bash", {"-c", "printf '[%s]' " + ShellJoin(words)});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out, "[a b][it's][x;y][$HOME][`id`][\"q\"][-n][][*]");
  // A single quote can't be escaped inside single quotes, so the quoting is closed, \' is added
  // and the quoting is opened again.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

TEST(ZelRunAs, OnlyWordsTheShellWouldChangeAreQuoted) {
  std::vector<std::string> words = {
      "/opt/app-1.2/bin/run", "a=b,c:d@e%f+g", "a b", "", "x*", "it's"};
  std::string line = "printf '[%s]'";
  for (const auto &w : words) line += " " + ShellWord(w);
  auto r = ExecCmd({}, "/bin/bash", {"-c", line});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out, "[/opt/app-1.2/bin/run][a=b,c:d@e%f+g][a b][][x*][it's]");
  EXPECT_EQ(ShellWord("/opt/app-1.2/bin/run"), "/opt/app-1.2/bin/run");
  EXPECT_EQ(ShellWord("a b"), "'a b'");
  EXPECT_EQ(ShellWord(""), "''");
  // The explicit lengths keep the zero byte in both strings; built from the bare literals, they
  // would end at it.
  EXPECT_EQ(ShellWord(std::string("a\0b", 3)), std::string("'a\0b'", 5));
}

// A stand-in for su that prints its arguments one per line, to see what su would be given.
struct FakeSu {
  vorntest::TempDir dir;
  // The path must stay declared after dir, because members are initialised in that order and dir
  // writes the script.
  std::string path = dir.write("su", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                                     "printf 'env=%s\\n' \"$ZELRUNAS_X\"\n");
  FakeSu() {
    ::chmod(path.c_str(), 0755);
    SetSuProgram(path);
  }
  // Restores the plain name so that tests running later don't start the script, whose directory
  // goes away with this object.
  ~FakeSu() { SetSuProgram("su"); }
};

TEST(ZelRunAs, SuGetsUserShellAndTheCommandLineAsSeparateArguments) {
  FakeSu su;
  auto r = ExecCmdAsUserWithEnv("echo 'a b'; echo $X", "ann", {"ZELRUNAS_X=1"});
  ASSERT_TRUE(r.Ok()) << r.error;
  // The command line arrives as one argument with $X unexpanded, so no shell has touched it before
  // su; the last line shows the extra variable in su's environment.
  EXPECT_EQ(r.out, "ann\n-s\n/bin/bash\n-c\necho 'a b'; echo $X\nenv=1\n");
}

TEST(ZelRunAs, UserNamesThatSuWouldReadAsOptionsAreRefused) {
  FakeSu su;
  for (const char *user : {"-", "-c", "--login", ""}) {
    auto r = ExecCmdAsUser("id", user);
    EXPECT_FALSE(r.started) << user;
    EXPECT_EQ(r.error, std::string("invalid user name \"") + user + "\"");
    EXPECT_EQ(r.out, "");
  }
}

TEST(ZelRunAs, CommandLineRunsInTheUsersBashAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user and run su";
  if (::access("/bin/su", X_OK) != 0 && ::access("/usr/bin/su", X_OK) != 0)
    GTEST_SKIP() << "no su on this host";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  vorntest::TempDir tmp;
  std::string marker = tmp.path() + "/owned";
  ::chmod(tmp.path().c_str(), 0777);
  // Quotes, a semicolon and a $ reach the user's bash as written; the file it makes is theirs.
  std::string line = "printf '%s|' 'it'\\''s' \"a;b\" '$HOME'; id -un; touch " + ShellQuote(marker);
  auto r = ExecCmdAsUser(line, user.name());
  ASSERT_TRUE(r.Ok()) << r.error << r.err;
  EXPECT_EQ(r.out, "it's|a;b|$HOME|" + user.name() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(marker.c_str(), &st), 0);
  // The owner of a file made by touch shows the identity the command really had, independently of
  // what id printed.
  EXPECT_EQ(st.st_uid, user.uid());

  auto failed = ExecCmdAsUser("echo partial; exit 4", user.name());
  EXPECT_EQ(failed.error, "exit status 4");
  EXPECT_EQ(failed.out, "partial\n");
}

TEST(ZelRunAs, ExplicitCredentialsChangeOnlyTheChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change identity";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  Credentials who{user.uid(), user.gid(), {user.gid(), user.extraGid()}, "/"};
  // The script never reads its input, so the write may meet a closed pipe; the runner absorbs
  // that, and status 5 is still what gets reported.
  auto r = ExecCmdWithCredentials(who, {"ZELRUNAS_Y=2"}, "sh",
                                  {"-c", "id -u; id -g; id -G; pwd; echo $ZELRUNAS_Y; exit 5"},
                                  std::string("ignored"));
  EXPECT_EQ(r.error, "exit status 5");
  EXPECT_EQ(r.out, std::to_string(user.uid()) + "\n" + std::to_string(user.gid()) + "\n" +
                       std::to_string(user.gid()) + " " + std::to_string(user.extraGid()) +
                       "\n/\n2\n");
  EXPECT_EQ(::geteuid(), 0u);

  // chdir fails in the child after the fork, and its errno comes back over the report pipe, so the
  // error names the program although the directory is what is missing.
  Credentials badDir = who;
  badDir.dir = "/nonexistent/dir";
  auto failed = ExecCmdWithCredentials(badDir, {}, "true", {});
  EXPECT_FALSE(failed.started);
  EXPECT_EQ(failed.error, "fork/exec true: no such file or directory");
}

TEST(ZelRunAs, ExplicitCredentialsReportAMissingProgram) {
  // The PATH lookup fails before any fork, so these credentials are never applied and the test
  // needs no root.
  Credentials me{::getuid(), ::getgid(), {}, ""};
  auto r = ExecCmdWithCredentials(me, {}, "no-such-program-zelrunas", {});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, "exec: \"no-such-program-zelrunas\": executable file not found in $PATH");
}

} // namespace
