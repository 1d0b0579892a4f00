// The command runner as the caller: the user's identity and no other group, the working
// directory and environment asked for, output and errors together, and the refusals.
#include "handler/cmd/cmd.h"
#include "handler/cmd/usertest.h"

#include <unistd.h>

using namespace usertest;

namespace {

// The fixture serves the routes on the loopback router before each test, and run() posts a body to
// the command route with a fresh token for the named user.
struct Cmd : UserFixture {
  void SetUp() override {
    UserFixture::SetUp();
    startWith();
  }
  Reply run(const std::string &user, const Doc &body) {
    return as(user, "POST", "/cmd/run", body.dump());
  }
};

// Both entries of ZELCMD_X and the value in this process's own environment compete here. The
// expected "asked" shows that the last entry of the request wins.
TEST_F(Cmd, RunsAsTheCallerWithHisDirectoryAndEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a command as another user";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  ::chmod(top.path().c_str(), 0755);
  vorntest::ScopedEnv hidden("ZELCMD_X", "daemon");
  auto r = run(user.name(), {{"command", "id -u; id -G; pwd; echo \"$ZELCMD_X\"; echo e >&2"},
                             {"cwd", top.path()},
                             {"envs", {"ZELCMD_X=first", "ZELCMD_X=asked"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // id -G must print the primary group alone, so a supplementary group kept from the daemon would
  // add a number to the second line. The closing "e" was written to standard error.
  EXPECT_EQ(r.data()["Output"], std::to_string(user.uid()) + "\n" + std::to_string(user.gid()) +
                                    "\n" + top.path() + "\nasked\ne\n");
}

TEST_F(Cmd, FailuresCarryTheirReasonAndTheOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a command as another user";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  std::string marker = top.path() + "/ran";
  struct Row {
    Doc body;
    int status;
    std::string msg;
  } rows[] = {
      {{{"command", "exit 3"}}, 400, "exit status 3; "},
      {{{"command", "echo partial; echo why >&2; exit 1"}}, 400, "exit status 1; partial\nwhy\n"},
      {{{"command", "touch " + marker}, {"cwd", "/nonexistent/dir"}},
       400,
       "fork/exec /bin/sh: no such file or directory; "},
      {{{"command", ""}}, 400, "field \"command\" is required"},
      {{{"cwd", "/"}}, 400, "field \"command\" is required"},
      {{{"command", "true"}, {"envs", "X=1"}}, 400, ""},
  };
  // A row without a message checks the status only, as for envs given as a string instead of a
  // list.
  for (const auto &row : rows) {
    auto r = run(user.name(), row.body);
    EXPECT_EQ(r.status, row.status) << row.body.dump();
    if (!row.msg.empty()) {
      EXPECT_EQ(r.msg(), row.msg) << row.body.dump();
    }
  }
  // The row with the missing directory would have made the marker, so its absence proves that the
  // shell never started.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The token is valid for any name, so this request gets past the token check and fails at the
  // account lookup, with 500 instead of 400.
  auto unknown = run("nosuchuser-zelcmd", {{"command", "touch " + marker}});
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.msg(), "user: unknown user nosuchuser-zelcmd");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
