// Login and revocation through the handlers: the site program, the fallback to PAM, the record
// and its expiry, revoking twice, another user's token, and a log that never holds a token.
#include "handler/auth/auth.h"

#include "common/logger/daemonlog.h"
#include "testenv.h"
#include "json/bind.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zel;
using vorntest::ScopedEnv;

namespace {

// Exercises login and revocation by calling the handler's methods directly, with no server
// between, over a real store in a temporary directory. SetUp fixes the clock and puts in a PAM
// function that counts its calls, so expiries can be compared exactly and a test can tell which
// authority was asked. login and revoke build the JSON body and pass it through call; tokenOf
// takes the token out of a login's reply for store lookups and revocations. Log lines are gathered
// in one string under a mutex, for tests to search for what must or must not appear.
struct Collect : logger::Sink {
  std::mutex mu;
  std::string text;
  void Write(std::string_view l) override {
    std::lock_guard lock(mu);
    text += l;
  }
};

constexpr std::time_t kNow = 1766100000;

struct AuthTest : ::testing::Test {
  // Declared before store, whose initializer builds its file name from this path.
  vorntest::TempDir top;
  // Optional because they are filled in SetUp and not at construction.
  std::optional<ScopedEnv> vn, lsf;
  std::shared_ptr<kvdb::KVStore> store =
      std::make_shared<kvdb::KVStore>(top.path() + "/zelrestd.db");
  std::shared_ptr<Collect> log = std::make_shared<Collect>();
  std::shared_ptr<auth::Handler> handler;
  int pamCalls = 0;

  void SetUp() override {
    // Selects own mode and makes top/sbin/sched_auth the site program's place. Nothing is there
    // until a test calls siteProgram(), so PAM decides by default.
    vn.emplace("VN_ENVDIR", top.path() + "/etc");
    lsf.emplace("LSF_ENVDIR", std::nullopt);
    ASSERT_TRUE(store->Open());
    ASSERT_TRUE(store->CreateTableIfNotExist("jwt"));
    logger::SetDefaultLogger(std::make_shared<logger::Logger>(log, logger::Level::Debug));
    // The default config names no PAM service, so the handler falls back to "system-auth", the
    // name the PAM function below insists on.
    handler = auth::NewAuthHandler(jwt::JWT("0123456789abcdefghi"), store, config::Config{});
    handler->now = [] { return kNow; };
    // PAM accepts bob with "pw" only.
    handler->pam = [this](const std::string &service, const std::string &user,
                          const std::string &password) {
      ++pamCalls;
      return service == "system-auth" && user == "bob" && password == "pw" ? 1 : 0;
    };
  }
  // The default logger is shared by the whole process; left in place, it would send later tests'
  // lines to this fixture's collector.
  void TearDown() override { logger::SetDefaultLogger(nullptr); }

  // A site program that accepts ann with the password "s3cret; $(x)".
  void siteProgram(const std::string &script = "[ \"$SCHED_USER\" = ann ] && "
                                               "[ \"$SCHED_PASS\" = 's3cret; $(x)' ]\n") {
    std::string p = top.write("sbin/sched_auth", "#!/bin/sh\n" + script);
    ::chmod(p.c_str(), 0755);
  }

  httplib::Response call(void (auth::Handler::*fn)(const httplib::Request &, httplib::Response &),
                         const json::Json &body) {
    httplib::Request req;
    req.body = json::Dump(body);
    httplib::Response res;
    ((*handler).*fn)(req, res);
    return res;
  }
  httplib::Response login(const std::string &user, const std::string &pass, int notExpire = 0) {
    return call(&auth::Handler::LoginUser,
                {{"username", user}, {"password", pass}, {"notExpire", notExpire}});
  }
  httplib::Response revoke(const std::string &user, const std::string &pass,
                           const std::string &tok) {
    return call(&auth::Handler::RevokeToken,
                {{"username", user}, {"password", pass}, {"token", tok}});
  }
  // The outer "token" is an object holding the token and the user name, the inner one is the
  // string itself.
  static std::string tokenOf(const httplib::Response &res) {
    return json::Json::parse(res.body)["data"]["token"]["token"].get<std::string>();
  }
};

TEST_F(AuthTest, SiteProgramAcceptsItsUserAndTheRecordSlidesFromNow) {
  siteProgram();
  // The password is full of shell characters. It arrives intact because it travels in an
  // environment variable and not on a command line.
  auto res = login("ann", "s3cret; $(x)");
  ASSERT_EQ(res.status, 200) << res.body;
  std::string token = tokenOf(res);
  EXPECT_EQ(res.body,
            R"({"msg":"Success","data":{"token":{"token":")" + token + R"(","userName":"ann"}}})");
  // The default config gives 30 minutes: 1766100000 + 1800 = 1766101800.
  EXPECT_EQ(store->Get("jwt", token + "-ann").value(), std::to_string(kNow + 30 * 60));
  EXPECT_EQ(jwt::JWT("0123456789abcdefghi").ParseToken(token, kNow)->Name, "ann");
  EXPECT_EQ(pamCalls, 0);
  EXPECT_NE(log->text.find("msg=\"Authenticating user <ann> by using sched_auth\""),
            std::string::npos);
  // The password must not leak into this process's own environment.
  EXPECT_EQ(std::getenv("SCHED_PASS"), nullptr);
}

TEST_F(AuthTest, SiteProgramRefusalIsFinalAndPamIsNotTried) {
  siteProgram("exit 1\n");
  // PAM would accept this very pair, so a 400 with no PAM call shows that the program's refusal
  // was not followed by a second try.
  auto res = login("bob", "pw");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"msg":"Invalid username/password supplied","data":null})");
  EXPECT_EQ(pamCalls, 0);
  EXPECT_NE(log->text.find("level=error msg=\"Authentication failed\""), std::string::npos);
}

TEST_F(AuthTest, SiteProgramThatCannotStartRefuses) {
  // The file exists, so its path is found, but its interpreter does not, so the start fails. That
  // must refuse the login too.
  std::string p = top.write("sbin/sched_auth", "#!/nonexistent/interpreter\n");
  ::chmod(p.c_str(), 0755);
  EXPECT_EQ(login("ann", "s3cret; $(x)").status, 400);
}

TEST_F(AuthTest, WithoutSiteProgramPamDecidesAndLifetimesFollowTheFlag) {
  EXPECT_EQ(login("bob", "wrong").status, 400);
  auto res = login("bob", "pw", 1);
  ASSERT_EQ(res.status, 200);
  // The flag 1 selects the long lifetime: 5256000 minutes * 60 = 315360000 seconds.
  EXPECT_EQ(store->Get("jwt", tokenOf(res) + "-bob").value(), std::to_string(kNow + 315360000));
  // One call for the wrong password and one for the right one.
  EXPECT_EQ(pamCalls, 2);
}

TEST_F(AuthTest, TwoLoginsInOneSecondShareTheTokenAndTheRecord) {
  // With the clock fixed, both logins sign the same claims and get the same token. The second Put
  // therefore writes to the first one's key, and one record remains.
  auto a = login("bob", "pw"), b = login("bob", "pw");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(tokenOf(a), tokenOf(b));
  EXPECT_EQ(store->Find("jwt", "").value().size(), 1u);
}

TEST_F(AuthTest, BadBodiesAreAnswered400WithTheBindersText) {
  // In turn: no JSON at all, both fields missing, no password, an empty username, a notExpire of
  // the wrong type, and one that is 2^32 and so beyond 32 bits.
  for (const char *body : {"", "{}", R"({"username":"bob"})", R"({"username":"","password":"x"})",
                           R"({"username":"bob","password":"pw","notExpire":"yes"})",
                           R"({"username":"bob","password":"pw","notExpire":4294967296})"}) {
    httplib::Request req;
    req.body = body;
    httplib::Response res;
    handler->LoginUser(req, res);
    EXPECT_EQ(res.status, 400) << body;
    auto msg = json::Json::parse(res.body)["msg"].get<std::string>();
    EXPECT_FALSE(msg.empty());
    EXPECT_NE(log->text.find("level=error msg=" + logger::QuoteValue(msg)), std::string::npos)
        << "logged at Error too";
  }
  // Binding and the range check come before the password check, so no bad body reaches PAM.
  EXPECT_EQ(pamCalls, 0);
}

TEST_F(AuthTest, RevokingTwiceFailsTheSecondTimeAndNoLogLineHoldsTheToken) {
  std::string token = tokenOf(login("bob", "pw"));
  auto first = revoke("bob", "pw", token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"msg":"Success","data":{}})");
  // The password and the token's signature still hold; only the record is gone, hence 500 and not
  // 400.
  auto second = revoke("bob", "pw", token);
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, R"({"msg":"key )" + token + R"(-bob not found","data":null})");
  EXPECT_EQ(revoke("bob", "wrong", token).status, 400);
  // The added letter spoils the token itself, so parsing refuses it before any lookup.
  EXPECT_EQ(revoke("bob", "pw", token + "x").status, 400);
  // Every part of the token stays out of the log; its tag names it instead.
  for (size_t at = 0, dot; at < token.size(); at = dot + 1) {
    dot = token.find('.', at);
    // The last part has no dot after it. Ending it at token.size() checks that part too and lets
    // the step to dot + 1 finish the loop.
    if (dot == std::string::npos) dot = token.size();
    EXPECT_EQ(log->text.find(token.substr(at, dot - at)), std::string::npos) << log->text;
  }
  EXPECT_NE(log->text.find(auth::TokenTag(token) + " of user bob not found"), std::string::npos);
}

TEST_F(AuthTest, AnotherUsersTokenIsNotRevoked) {
  // This program accepts any user with "pw", so ann can log in although PAM knows only bob. Bob's
  // revocation then passes through PAM, and only the owner check can stop it.
  siteProgram("[ \"$SCHED_PASS\" = pw ]\n");
  std::string annToken = tokenOf(login("ann", "pw"));
  auto res = revoke("bob", "pw", annToken);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"msg":"Token does not belong to the user","data":null})");
  // Ann's record must survive the refused attempt.
  EXPECT_TRUE(store->Get("jwt", annToken + "-ann"));
}

TEST_F(AuthTest, RevocationAnswersTheTokensVerdict) {
  jwt::ZELClaims expired;
  expired.Name = "bob";
  expired.ExpiresAt = kNow - 10;
  // Signed with the handler's own key, so the expiry ten seconds before kNow is the only thing
  // wrong. No record is stored: the verdict on the token comes before the lookup.
  auto token = jwt::JWT("0123456789abcdefghi").GenerateToken(expired).value();
  auto res = revoke("bob", "pw", token);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, R"({"msg":"token expired","data":null})");
}

TEST(ZelAuthPath, SiteProgramPathFollowsTheMode) {
  vorntest::TempDir top;
  {
    ScopedEnv vn("VN_ENVDIR", top.path() + "/etc");
    EXPECT_EQ(auth::get_sched_auth_path(), "");
    // An empty file will do, as only its existence is checked.
    top.write("sbin/sched_auth", "");
    EXPECT_EQ(auth::get_sched_auth_path(), top.path() + "/sbin/sched_auth");
  }
  // In LSF mode the path comes from LSF_SERVERDIR, with no step up to a parent directory; it
  // points at the same file here, so the expected path is unchanged.
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", "/lsf/conf"),
      server("LSF_SERVERDIR", top.path() + "/sbin");
  EXPECT_EQ(auth::get_sched_auth_path(), top.path() + "/sbin/sched_auth");
}

} // namespace
