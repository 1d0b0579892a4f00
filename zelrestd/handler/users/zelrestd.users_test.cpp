// The user endpoints over the `zel lu` stand-in: the client's arguments, the password on its
// standard input alone, the read-back as the daemon's user, the output read as a JSON array
// or null, and the refusals. A stand-in su runs the line as the daemon's user everywhere; as
// root, the real su runs it as a test user.
#include "handler/users/users.h"

#include "cmd/runas.h"
#include "handler/cmd/usertest.h"
#include "handler/seam/backend.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace usertest;

namespace {

struct Users : UserFixture {
  std::string zelDir = top.path() + "/zel";
  std::optional<vorntest::ScopedEnv> zelEnv;
  bool realSu = false;

  void SetUp() override {
    UserFixture::SetUp();
    ownMode();
    vorntest::installStub(ownTop + "/bin", "zel/zel", "zel");
    std::filesystem::create_directories(zelDir);
    ::chmod(top.path().c_str(), 0755);
    ::chmod(zelDir.c_str(), 0777);
    ::chmod(ownTop.c_str(), 0755);
    ::chmod((ownTop + "/bin").c_str(), 0755);
    zelEnv.emplace("STUB_ZEL_DIR", zelDir);
  }
  void TearDown() override {
    // SetSuProgram is a free function whose setting outlasts the fixture, so the plain name is put
    // back before the next test runs.
    zel::cmd::SetSuProgram("su");
    UserFixture::TearDown();
  }
  // su that runs the command line in bash as the daemon's own user.
  void fakeSu() {
    // Only the fifth argument, the command line, is used. Handing it to a real bash means the
    // quoting of each word is put to the test, not just compared as text.
    std::string su = top.write("su", "#!/bin/sh\nexec /bin/bash -c \"$5\"\n");
    ::chmod(su.c_str(), 0755);
    zel::cmd::SetSuProgram(su);
  }
  std::string calls() {
    std::error_code ec;
    // A missing log means the client never ran. Returning empty text lets a test assert just that.
    if (!std::filesystem::exists(zelDir + "/lu.calls", ec)) return "";
    return vorntest::readFile(zelDir + "/lu.calls");
  }
};

TEST(UserArguments, FormsOfTheClientsCommandLine) {
  using namespace zel::user;
  // The user name comes last, after the options, and an empty value drops its option together with
  // the value, as the next case shows for --hd.
  EXPECT_EQ(convertReq2CreateCmd("ann", "/h/ann", "/bin/sh"),
            (std::vector<std::string>{"lu", "c", "--hd", "/h/ann", "--ls", "/bin/sh", "ann"}));
  EXPECT_EQ(convertReq2CreateCmd("ann", "", "/bin/sh"),
            (std::vector<std::string>{"lu", "c", "--ls", "/bin/sh", "ann"}));
  EXPECT_EQ(convertReq2ModifyCmd("ann", "/h"),
            (std::vector<std::string>{"lu", "m", "--hd", "/h", "ann"}));
  EXPECT_EQ(convertReq2DeleteCmd("ann"), (std::vector<std::string>{"lu", "d", "ann"}));
  EXPECT_EQ(convertReq2GetInfoCmd(""), (std::vector<std::string>{"lu", "i"}));
  EXPECT_EQ(convertReq2GetInfoCmd("ann"), (std::vector<std::string>{"lu", "i", "ann"}));
}

TEST(UserArguments, OutputIsOneArrayOrNull) {
  using zel::user::parseJSON;
  // Leading blanks and the final newline are accepted, and a user may lack fields. The second one
  // has only a Dn, so its converted form has the single key "dn".
  auto two = parseJSON(" [{\"Name\":\"a\",\"MemberOf\":[\"g1\",\"g2\"]},{\"Dn\":\"cn=b\"}]\n");
  ASSERT_TRUE(two) << two.error();
  ASSERT_TRUE(*two);
  ASSERT_EQ((*two)->size(), 2u);
  EXPECT_EQ(zel::user::convertUserInfo((**two)[0]).dump(),
            R"({"name":"a","member_of":["g1","g2"]})");
  EXPECT_EQ(zel::user::convertUserInfo((**two)[1]).dump(), R"({"dn":"cn=b"})");
  auto none = parseJSON("null");
  // Two layers are checked here: the outer value says the text was readable, the inner one that it
  // held no list. An empty array would fill the inner one.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Each text fails for its own reason: nothing at all, an object instead of an array, an element
  // that is no object, a name that is a number, a second array after the first, and groups given
  // as one string.
  for (const char *bad : {"", "{}", "[1]", "[{\"Name\":5}]", "[] []", "[{\"MemberOf\":\"g\"}]"})
    EXPECT_FALSE(parseJSON(bad)) << bad;
}

TEST_F(Users, CreateShowModifyListDelete) {
  fakeSu();
  startWith();
  // The blank, semicolon, command substitution and both kinds of quote would each change the
  // command line if one shell on the way read the name without quoting.
  const std::string odd = "a b;$(touch x)'q\"";
  auto made = post("/user/create", Doc{{"username", odd},
                                       {"password", "s3cret pw"},
                                       {"home_dir", "/h/odd"},
                                       {"login_shell", "/bin/sh"}}
                                       .dump());
  ASSERT_EQ(made.status, 200) << made.body;
  Doc want = {{"user",
               {{"name", odd},
                {"logon_name", odd},
                {"home_dir", "/h/odd"},
                {"login_shell", "/bin/sh"},
                {"member_of", {"users"}}}}};
  EXPECT_EQ(made.data().dump(), want.dump());
  auto lines = zel::backend::Split(calls(), "\n");
  // One creation makes two runs, first `lu c` and then the `lu i` that reads the user back, so the
  // lines are checked in that order.
  ASSERT_GE(lines.size(), 2u);
  // The password on standard input alone; each argument one word, unchanged.
  EXPECT_NE(
      lines[0].find(" [lu] [c] [--hd] [/h/odd] [--ls] [/bin/sh] [" + odd + "] stdin=[s3cret pw]"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" [lu] [i] [" + odd + "] stdin=[]"), std::string::npos) << lines[1];
  // This file would appear if a shell working in that directory had expanded the $(touch x) in the
  // name.
  EXPECT_FALSE(std::filesystem::exists(ownTop + "/x"));

  auto changed = post("/user/modify", Doc{{"username", odd}, {"home_dir", "/h/new"}}.dump());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.data()["user"]["home_dir"], "/h/new");
  ASSERT_EQ(post("/user/create", R"({"username":"carl","password":"pw"})").status, 200);
  auto all = get("/users");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.data()["total"], 2);
  EXPECT_EQ(all.data()["users"][1]["name"], "carl");
  auto one = get("/user/carl");
  ASSERT_EQ(one.status, 200);
  // The creation of carl named no home directory, so this value is the client's own choice, seen
  // only through the read-back.
  EXPECT_EQ(one.data()["user"]["home_dir"], "/home/carl");
  EXPECT_EQ(post("/user/delete/carl", "").body, R"({"msg":"Success","data":{}})");
  auto gone = get("/user/carl");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.msg(), "user carl not found");
  auto again = post("/user/delete/carl", "");
  // Deleting a second time makes the client itself fail. The caller gets just the exit status,
  // while the client's error text goes to the log, as checked below.
  EXPECT_EQ(again.status, 503);
  EXPECT_EQ(again.msg(), "exit status 9");
  EXPECT_NE(log->Text().find("Failed to exec command "), std::string::npos);
  EXPECT_NE(log->Text().find("zel lu d: no user carl"), std::string::npos);
  // Checked after all the runs, including a failed one, because failures log the command line and
  // output.
  EXPECT_EQ(log->Text().find("s3cret"), std::string::npos);
  EXPECT_EQ(reports->Text(), "");
}

TEST_F(Users, RefusalsAndOutputsThatAreNoList) {
  fakeSu();
  startWith();
  // The creation rows answer "bad parameters" and the modification rows "bad parameter"; callers
  // see the two texts as they are.
  struct Row {
    std::string path, body;
    int status;
    std::string msg;
  } rows[] = {
      {"/user/create", R"({"username":"ann"})", 400, "bad parameters"},
      {"/user/create", R"({"username":"ann","password":""})", 400, "bad parameters"},
      {"/user/create", R"({"username":"","password":"pw"})", 400, "bad parameters"},
      {"/user/create", "[]", 400, "bad parameters"},
      {"/user/modify", R"({"username":"ann"})", 400, "bad parameter"},
      {"/user/modify", R"({"home_dir":"/h"})", 400, "bad parameter"},
  };
  for (const auto &row : rows) {
    auto r = post(row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.body;
  }
  // The refusals come before any run of the client. This has to be checked ahead of the requests
  // below, which do run it.
  EXPECT_EQ(calls(), "");
  // The file lu-i sets what `lu i` prints. From null there is no list to answer with, so both the
  // listing and the single lookup give 500.
  top.write("zel/lu-i", "null\n");
  auto null = get("/users");
  EXPECT_EQ(null.status, 500);
  EXPECT_EQ(null.msg(), "failed to get user information");
  EXPECT_EQ(get("/user/ann").status, 500);
  top.write("zel/lu-i", "[]\n");
  auto empty = get("/users");
  ASSERT_EQ(empty.status, 200);
  // An empty array is a valid list, unlike null: the reply is 200 with a total of 0, and "users"
  // is null rather than [].
  EXPECT_EQ(empty.data().dump(), R"({"users":null,"total":0})");
  top.write("zel/lu-i", "ann: no such user\n");
  EXPECT_EQ(get("/user/ann").status, 500);
  EXPECT_NE(log->Text().find("Failed to get user information: "), std::string::npos);
  // A creation whose read-back finds no user fails inside the daemon, with no body.
  top.write("zel/lu-i", "[]\n");
  auto lost = post("/user/create", R"({"username":"ann","password":"pw"})");
  EXPECT_EQ(lost.status, 500);
  EXPECT_EQ(lost.body, "");
  // A non-zero exit gives 503, whereas unusable output after a successful exit gave 500 above. The
  // status file stays in force for later runs, so this case is last.
  top.write("zel/lu.status", "3");
  auto failed = get("/users");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.msg(), "exit status 3");
}

TEST_F(Users, TheClientRunsAsTheCallerAndReadsBackAsTheDaemon) {
  // Becoming another user through su without a password takes root; elsewhere the test is skipped
  // rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a user and run su";
  if (::access("/bin/su", X_OK) != 0 && ::access("/usr/bin/su", X_OK) != 0)
    GTEST_SKIP() << "no su on this host";
  vorntest::ScopedUser user;
  ASSERT_TRUE(user.ok());
  startWith();
  auto made = as(user.name(), "POST", "/user/create", R"({"username":"dora","password":"pw 1"})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto lines = zel::backend::Split(calls(), "\n");
  ASSERT_GE(lines.size(), 2u);
  // rfind with position 0 matches only at the start of the line, so the user name must be the
  // first thing recorded.
  EXPECT_EQ(lines[0].rfind("user=" + user.name() + " [", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("stdin=[pw 1]"), std::string::npos) << lines[0];
  // The read-back is compared whole: it runs as root, not as the caller, and nothing of the
  // password reaches its standard input.
  EXPECT_EQ(lines[1], "user=root [lu] [i] [dora] stdin=[]");
}

} // namespace
