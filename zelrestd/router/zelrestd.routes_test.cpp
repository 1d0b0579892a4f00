// The router on loopback with a real client: login, the token check's whole refusal table, the
// sliding inactivity limit on a settable clock, unknown paths, the trailing-slash redirects, the
// complete route table, and the access line.
#include "router/routes_fixture.h"

using namespace routestest;
using nlohmann::json;

namespace {

// The body is compared as text, so member order and spacing count. The callback rows reuse it
// whole between the callback name and the closing bracket.
const char *kMissing = R"({"msg":"Missing authentication token. Login required"})";

// Keeps three outcomes apart in a failure message: no reply at all, a JSON object without msg, and
// the text itself. A body that is not JSON makes json::parse throw, which fails the test.
std::string msgOf(const httplib::Result &res) {
  return res ? json::parse(res->body).value("msg", "<no msg>") : "<no reply>";
}

TEST_F(RoutesFixture, LoginThenTheTokenOpensAProtectedRouteUnderThePortalPath) {
  start();
  // Pins the joined prefix that the log expectations further down spell out in full, as in
  // /portal/zel/v9.2/jobs.
  EXPECT_EQ(base(), "/portal/zel/v9.2");
  std::string token = login();
  ASSERT_FALSE(token.empty());
  auto hello = get(base() + "/", "Bearer " + token);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "Hello World!");
  // The job list answers for itself: no job listing runs here, so it is no success, but the
  // token check let it through.
  auto jobs = get(base() + "/jobs", "Bearer " + token);
  ASSERT_TRUE(jobs);
  EXPECT_NE(jobs->status, 403);
  // On a non-const json object the [] operator adds a missing key as null, so this holds both for
  // "data": null and for a reply without data. It fails as soon as the reply carries a real value.
  EXPECT_EQ(json::parse(jobs->body)["data"], nullptr);
  // The token is never logged.
  EXPECT_EQ(log->Text().find(token), std::string::npos);
}

TEST_F(RoutesFixture, EveryRefusalOfTheTokenCheckHasItsStatusAndText) {
  start();
  std::string token = login();
  ASSERT_FALSE(token.empty());
  // A signed token that has no record: never logged in.
  jwt::ZELClaims ann;
  ann.Name = "ann";
  ann.IssuedAt = kLogin;
  // Signed with the fixture's own key, so the signature and times pass and the refusal comes from
  // the missing record.
  std::string unrecorded = *jwt::JWT(kKey).GenerateToken(ann);
  // A signed token whose record holds no time.
  jwt::ZELClaims cy = ann;
  cy.Name = "cy";
  std::string garbled = *jwt::JWT(kKey).GenerateToken(cy);
  // Records are stored in the jwt table under the token, a hyphen and the user name. The value
  // should be a decimal time; "soon" passes the lookup and fails in the number parse, which gives
  // the strconv.Atoi line checked in the log below.
  ASSERT_TRUE(store->Put("jwt", garbled + "-cy", "soon"));
  // Signed with another key; one of ours not valid before a later time.
  std::string forged = *jwt::JWT("another key of ours").GenerateToken(ann);
  jwt::ZELClaims early = ann;
  // A thousand seconds after the login time, while the clock of this test is left where the
  // fixture put it, so the token is signed correctly but not valid yet.
  early.NotBefore = kLogin + 1000;
  std::string notYet = *jwt::JWT(kKey).GenerateToken(early);
  // The texts tell which stage refused: a missing header is 403, a header of the wrong form gives
  // "Token is invalid.", a token that cannot be verified "token unvailable", one outside its
  // validity time "token invalid", and a missing or unreadable record "Request failed. Token is
  // invalid". With two spaces after Bearer the form still passes, and it is the token text that
  // fails.
  struct Row {
    std::string header;
    int status;
    std::string msg;
  } rows[] = {
      {"", 403, "Missing authentication token. Login required"},
      {"bearer " + token, 400, "Token is invalid."},
      {"Bearer", 400, "Token is invalid."},
      {"Token " + token, 400, "Token is invalid."},
      {"Bearer  " + token, 400, "Request failed. token unvailable"},
      {"Bearer abc.def.ghi", 400, "Request failed. token unvailable"},
      {"Bearer " + forged, 400, "Request failed. token unvailable"},
      {"Bearer " + notYet, 400, "Request failed. token invalid"},
      {"Bearer " + unrecorded, 400, "Request failed. Token is invalid"},
      {"Bearer " + garbled, 400, "Request failed. Token is invalid"},
  };
  for (const auto &row : rows) {
    auto res = get(base() + "/jobs", row.header);
    ASSERT_TRUE(res) << row.header;
    EXPECT_EQ(res->status, row.status) << row.header;
    EXPECT_EQ(msgOf(res), row.msg) << row.header;
    // The size of a JSON object is its number of members, so a stray data member beside msg would
    // fail here.
    EXPECT_EQ(json::parse(res->body).size(), 1u) << "only msg, no data: " << row.header;
  }
  // Read after the whole table has run, so the refusals' lines are in it. The token may appear as
  // a sha256 tag, while its own text must be absent.
  std::string text = log->Text();
  EXPECT_NE(text.find("Request denied without token"), std::string::npos);
  EXPECT_NE(text.find("Stored time is invalid: strconv.Atoi: parsing"), std::string::npos);
  EXPECT_NE(text.find("key of token sha256:"), std::string::npos);
  EXPECT_EQ(text.find(unrecorded), std::string::npos);
}

TEST_F(RoutesFixture, MissingTokenReplyPadsOnlyASafeCallbackName) {
  start();
  // A usable callback name changes two things together: the body is wrapped as a script call and
  // the type becomes JavaScript. A refused name must leave both as plain JSON, so body and type
  // are checked in the same row. The query alert(1)%3Bx decodes to alert(1);x, whose brackets and
  // semicolon would otherwise run as script.
  struct Row {
    std::string query;
    std::string body;
    std::string type;
  } rows[] = {
      {"", kMissing, "application/json; charset=utf-8"},
      {"?callback=cb", std::string("cb(") + kMissing + ");",
       "application/javascript; charset=utf-8"},
      {"?callback=jQuery_1.$x", std::string("jQuery_1.$x(") + kMissing + ");",
       "application/javascript; charset=utf-8"},
      {"?callback=1cb", kMissing, "application/json; charset=utf-8"},
      {"?callback=alert(1)%3Bx", kMissing, "application/json; charset=utf-8"},
      {"?callback=", kMissing, "application/json; charset=utf-8"},
  };
  for (const auto &row : rows) {
    auto res = get(base() + "/jobs" + row.query, "");
    ASSERT_TRUE(res) << row.query;
    // The wrapping does not touch the status, which stays 403 for script callers too.
    EXPECT_EQ(res->status, 403) << row.query;
    EXPECT_EQ(res->body, row.body) << row.query;
    EXPECT_EQ(res->get_header_value("Content-Type"), row.type) << row.query;
  }
}

TEST_F(RoutesFixture, RevokedTokenIsRefusedAsInvalid) {
  start();
  std::string token = login();
  auto revoked = client().Post(
      base() + "/revoke", json{{"username", "bob"}, {"password", "pw"}, {"token", token}}.dump(),
      "application/json");
  ASSERT_TRUE(revoked);
  // Checked before going on, because a failed revocation would leave the token valid and make the
  // refusal below meaningless.
  ASSERT_EQ(revoked->status, 200) << revoked->body;
  auto res = get(base() + "/jobs", "Bearer " + token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The same status and text as for a signed token without a record: the caller cannot tell a
  // revoked token from one that was never recorded.
  EXPECT_EQ(msgOf(res), "Request failed. Token is invalid");
}

TEST_F(RoutesFixture, InactivityLimitSlidesFromTheLastUseAndTheFutureRecordIsKept) {
  // The limit T is given in minutes as text, so "10" stands for 600 seconds in the sums below.
  cfg.Timeout = "10";
  start();
  std::string token = login();
  // Login records a time T ahead of the clock, here kLogin + 600, not the login time itself. A
  // token that is not used after login therefore lasts 2T: up to the recorded time and T more.
  const std::string issued = std::to_string(kLogin + 600);
  ASSERT_EQ(record(token), issued);
  // Before the recorded time has come, requests pass and the record stays.
  now = kLogin + 300;
  EXPECT_EQ(get(base() + "/", "Bearer " + token)->status, 200);
  EXPECT_EQ(record(token), issued);
  // Exactly T minutes after the record: accepted, and the record moves to now.
  now = kLogin + 600 + 600;
  EXPECT_EQ(get(base() + "/", "Bearer " + token)->status, 200);
  EXPECT_EQ(record(token), std::to_string(kLogin + 1200));
  // T minutes and one second after the last use: expired.
  now = kLogin + 1200 + 601;
  auto res = get(base() + "/", "Bearer " + token);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(msgOf(res), "Token expired. Login required");
  // A refused request leaves the record alone; otherwise an expired token would come back to life
  // with the next request.
  EXPECT_EQ(record(token), std::to_string(kLogin + 1200));
}

TEST_F(RoutesFixture, TimeoutThatIsNoNumberFallsBackToThirtyMinutesWithAWarning) {
  cfg.Timeout = "ten";
  start();
  std::string token = login();
  ASSERT_FALSE(token.empty());
  // With the fallback of 1800 seconds the login record is kLogin + 1800, and another 1800 is the
  // last second accepted. This use moves the record to kLogin + 3600, from which the next step
  // counts 1801 seconds.
  now = kLogin + 1800 + 1800;
  EXPECT_EQ(get(base() + "/", "Bearer " + token)->status, 200);
  now = kLogin + 3600 + 1801;
  EXPECT_EQ(get(base() + "/", "Bearer " + token)->status, 403);
  // The log writes msg in quotes and escapes the quotes inside it, so the searched text holds a
  // backslash before each quote around ten.
  EXPECT_NE(log->Text().find("The timeout value in zelrestd.yaml is invalid: strconv.Atoi: "
                             "parsing \\\"ten\\\": invalid syntax"),
            std::string::npos)
      << log->Text();
}

TEST_F(RoutesFixture, UnknownPathIsRefusedWithoutTokenAndNotFoundWithOne) {
  start();
  std::string token = login();
  // Without a token an unknown path gets the same 403 as a real one, so a caller who is not logged
  // in cannot find out which routes exist. This holds outside the base path as well.
  for (std::string path : {base() + "/nothing", std::string("/elsewhere"), base()}) {
    auto bare = get(path, "");
    ASSERT_TRUE(bare) << path;
    if (path == base()) continue; // redirected, below
    EXPECT_EQ(bare->status, 403) << path;
    EXPECT_EQ(bare->body, kMissing) << path;
    auto with = get(path, "Bearer " + token);
    ASSERT_TRUE(with) << path;
    EXPECT_EQ(with->status, 404) << path;
    EXPECT_EQ(with->body, "404 page not found") << path;
  }
  // A route under another method is no route.
  auto wrongMethod = get(base() + "/login", "Bearer " + token);
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 404);
  EXPECT_EQ(wrongMethod->body, "404 page not found");
}

TEST_F(RoutesFixture, TrailingSlashRedirectsNeedNoTokenAndWriteNoAccessLine) {
  start();
  auto c = client();
  // The client does not follow redirects by default, so the test sees the redirect itself. The
  // query has to survive the move to the path without the slash.
  auto slashGet = c.Get(base() + "/jobs/?state=run");
  ASSERT_TRUE(slashGet);
  EXPECT_EQ(slashGet->status, 301);
  EXPECT_EQ(slashGet->get_header_value("Location"), base() + "/jobs?state=run");
  auto missingSlash = c.Get(base());
  ASSERT_TRUE(missingSlash);
  EXPECT_EQ(missingSlash->status, 301);
  EXPECT_EQ(missingSlash->get_header_value("Location"), base() + "/");
  auto slashPost = c.Post(base() + "/job/submit/", "{}", "application/json");
  ASSERT_TRUE(slashPost);
  // A GET is redirected with 301, a POST with 307, because 307 obliges the client to repeat the
  // method and the body, while after a 301 many clients send a GET.
  EXPECT_EQ(slashPost->status, 307);
  EXPECT_EQ(slashPost->get_header_value("Location"), base() + "/job/submit");
  // Has to come before the refused request below, which writes the first access line of this test.
  EXPECT_EQ(log->Text().find("[ZELREST]"), std::string::npos) << log->Text();
  // A refused request has its line, with the refusal's status.
  c.Get(base() + "/jobs");
  EXPECT_NE(log->Text().find("| 403 |"), std::string::npos) << log->Text();
  EXPECT_NE(log->Text().find("| GET | /portal/zel/v9.2/jobs |"), std::string::npos);
}

TEST_F(RoutesFixture, EveryRouteOfTheTableIsReachedWithTheToken) {
  start();
  std::string token = login();
  httplib::Headers h{{"Authorization", "Bearer " + token}};
  // Parameters are filled with sample values: /job/12 stands for a route with a job id. A new
  // route belongs in one of the two lists, so that it is tried both with and without the token.
  const char *gets[] = {"/cluster",       "/cluster/res", "/hosts",      "/host/h1",
                        "/hgroups",       "/hgroup/g1",   "/jobs",       "/job/12",
                        "/job/output/12", "/limits",      "/params",     "/queues",
                        "/queue/normal",  "/res",         "/users",      "/user/bob",
                        "/ugroups",       "/ugroup/u1",   "/vis/url/12", "/file/download/a.txt"};
  const char *posts[] = {
      "/hgroup/create",    "/hgroup/delete/g1", "/hgroup/addmember",  "/hgroup/delmember",
      "/job/submit",       "/job/kill/12",      "/job/resume/12",     "/job/stop/12",
      "/param/modify",     "/queue/create",     "/queue/modify",      "/queue/delete/normal",
      "/user/create",      "/user/modify",      "/user/delete/bob",   "/ugroup/create",
      "/ugroup/addmember", "/ugroup/delmember", "/ugroup/grouplimit", "/ugroup/userlimit",
      "/ugroup/admin",     "/ugroup/delete/u1", "/vis/submit",        "/file/upload",
      "/cmd/run"};
  auto c = client();
  for (const char *p : gets) {
    auto res = c.Get(base() + p, h);
    ASSERT_TRUE(res) << p;
    // Anything but 404 proves that the route exists. The handlers run without real services behind
    // them, so their own status is left open.
    EXPECT_NE(res->status, 404) << p;
    auto bare = c.Get(base() + p);
    EXPECT_EQ(bare->status, 403) << "needs a token: " << p;
  }
  for (const char *p : posts) {
    // An empty JSON object is enough to reach the handler, which may well refuse it.
    auto res = c.Post(base() + p, h, "{}", "application/json");
    ASSERT_TRUE(res) << p;
    EXPECT_NE(res->status, 404) << p;
    auto bare = c.Post(base() + p, "{}", "application/json");
    EXPECT_EQ(bare->status, 403) << "needs a token: " << p;
  }
  // 20 GET and 25 POST paths plus 4 routes outside the lists make 49. The sum is taken from the
  // arrays, not from the router, so a new entry in a list needs the number changed as well.
  EXPECT_EQ(std::size(gets) + std::size(posts) + 4, 49u);
}

TEST_F(RoutesFixture, LiteralSegmentWinsOverAParameterAndParametersReachTheHandler) {
  // A bare engine is driven through Serve, with no network and no token check, so the result
  // depends on the matching alone.
  router::Engine e;
  std::string seen;
  e.Handle("GET", "/job/:job_id", [&](router::Context &c) { seen = "id " + c.Param("job_id"); });
  // The path /job/output/7 has one segment more than /job/:job_id takes, and a parameter covers
  // exactly one segment.
  e.Handle("GET", "/job/output/:job_id",
           [&](router::Context &c) { seen = "out " + c.Param("job_id"); });
  // The starred parameter takes the rest of the path with its leading slash: /web/a/b.html gives
  // /a/b.html, and /web/ gives a single slash.
  e.Handle("GET", "/web/*any", [&](router::Context &c) { seen = "any " + c.Param("any"); });
  struct Row {
    std::string path, want;
  } rows[] = {{"/job/7", "id 7"}, {"/job/output/7", "out 7"}, {"/web/a/b.html", "any /a/b.html"},
              {"/web/", "any /"}, {"/job/", "none"},          {"/job/7/x", "none"}};
  for (const auto &row : rows) {
    // Reset for each row, so that a path without a handler shows as "none" and not as the result
    // of the row before.
    seen = "none";
    httplib::Request req;
    req.method = "GET";
    req.path = row.path;
    req.target = row.path;
    httplib::Response res;
    e.Serve(req, res);
    EXPECT_EQ(seen, row.want) << row.path;
  }
}

TEST(AccessLog, LineHasTheFixedColumns) {
  vorntest::ScopedEnv tz("TZ", "UTC");
  // The C library keeps the zone it has read, so the changed TZ takes effect for local time after
  // this call.
  tzset();
  // In UTC 1766100000 is 2025/12/18 23:20:00. The elapsed time is set right in 13 columns and the
  // address in 15, the width of the longest dotted IPv4 address, so the lines stay aligned.
  EXPECT_EQ(router::AccessLine(1766100000, 403, std::chrono::microseconds(1500), "127.0.0.1", "GET",
                               "/zel/v9.2/jobs?x=1"),
            "[ZELREST] 2025/12/18 - 23:20:00 | 403 |         1.5ms |       127.0.0.1 | GET | "
            "/zel/v9.2/jobs?x=1 |");
}

TEST_F(RoutesFixture, NoTokenReachesTheAccessLogWhereverItStands) {
  start();
  std::string token = login();
  auto c = client();
  // Four places for a token: a parameter named token, a name in mixed case between two others, a
  // path segment, and a path outside the base. The requests carry the valid token in the header
  // too, so they pass the check and are logged like ordinary ones.
  for (const std::string &target :
       {base() + "/jobs?token=" + token, base() + "/jobs?state=run&Access_Token=" + token + "&x=1",
        base() + "/job/" + token, "/elsewhere?jwt=" + token})
    ASSERT_TRUE(get(target, "Bearer " + token)) << target;
  std::string text = log->Text();
  // Cuts the token at its dots and searches for the parts one by one, so a token masked only in
  // part fails as well. When no further dot is found, dot is set to the length, which makes at
  // larger than the size and ends the loop.
  for (size_t at = 0, dot; at < token.size(); at = dot + 1) {
    dot = token.find('.', at);
    if (dot == std::string::npos) dot = token.size();
    EXPECT_EQ(text.find(token.substr(at, dot - at)), std::string::npos) << text;
  }
  EXPECT_NE(text.find("| GET | /portal/zel/v9.2/jobs?token=*** |"), std::string::npos) << text;
  EXPECT_NE(text.find("/jobs?state=run&Access_Token=***&x=1 |"), std::string::npos) << text;
  EXPECT_NE(text.find("| GET | /portal/zel/v9.2/job/*** |"), std::string::npos) << text;
  // The token check's own line is for debugging only.
  EXPECT_NE(text.find("level=debug msg=\"Checking the request's token\""), std::string::npos);
}

TEST(AccessLog, TargetsKeepEverythingButTokens) {
  EXPECT_EQ(router::LoggedTarget("/a/b?state=run&user=ann"), "/a/b?state=run&user=ann");
  // The parameter's name is enough to mask its value, here the harmless abc. The value eyJ under
  // another name stays, as it lacks the dotted parts of a token.
  EXPECT_EQ(router::LoggedTarget("/a?token=abc&b=eyJ"), "/a?token=***&b=eyJ");
  EXPECT_EQ(router::LoggedTarget("/t/eyJhbGci.eyJuYW1l.c2ln/x"), "/t/***/x");
  // The marker eyJ need not begin the segment; the whole segment is replaced, including the x
  // before it.
  EXPECT_EQ(router::LoggedTarget("/t/xeyJa.b.c"), "/t/***");
  // Kept because a.b.c has three parts but no eyJ, and eyJa.b has the marker but two parts. Both
  // conditions must hold.
  EXPECT_EQ(router::LoggedTarget("/t/a.b.c/eyJa.b"), "/t/a.b.c/eyJa.b");
  // Odd but legal queries come out byte for byte: an empty query, empty pairs, and token without
  // an equals sign, which has no value to mask.
  EXPECT_EQ(router::LoggedTarget("/a?"), "/a?");
  EXPECT_EQ(router::LoggedTarget("/a?&&token"), "/a?&&token");
}

TEST(AccessLog, ElapsedTimeIsWrittenWithItsUnit) {
  using namespace std::chrono;
  // Below a second the largest unit with a whole part is used, so 999ns stays and 1500ns becomes
  // 1.5µs; trailing zeros are dropped. From a second on the parts are joined: 3723 s = 3600 + 120
  // + 3 gives 1h2m3s.
  struct Row {
    nanoseconds d;
    const char *text;
  } rows[] = {{0ns, "0s"},       {999ns, "999ns"},  {1500ns, "1.5µs"},
              {1500us, "1.5ms"}, {2ms, "2ms"},      {1000001us, "1.000001s"},
              {61s, "1m1s"},     {3723s, "1h2m3s"}, {123456789ns, "123.456789ms"}};
  for (const auto &row : rows) EXPECT_EQ(router::FormatElapsed(row.d), row.text);
}

TEST(Callback, OnlyScriptNamesAreSafe) {
  // Letters, digits, underscore, dollar and dot are accepted, with no digit in first place. The
  // name goes into the script reply unescaped, which is why the set is so narrow.
  for (const char *ok : {"cb", "_x", "$", "a.b.c", "jQuery123_456"})
    EXPECT_TRUE(router::SafeCallbackName(ok)) << ok;
  // The last one is a letter outside ASCII and is refused like the punctuation.
  for (const char *bad : {"", "1a", "a b", "a(b)", "a;b", "a</script>", "é"})
    EXPECT_FALSE(router::SafeCallbackName(bad)) << bad;
}

TEST(Atoi, AcceptsSignedDecimalsOnly) {
  EXPECT_EQ(router::Atoi("42").value(), 42);
  EXPECT_EQ(router::Atoi("+7").value(), 7);
  EXPECT_EQ(router::Atoi("-3").value(), -3);
  // The refused text is quoted unchanged in the error, also when it is empty. Spaces are not
  // skipped and a prefix such as the 4 of 4x is not accepted, unlike with the C function atoi.
  for (const char *bad : {"", "4x", " 4", "+-4", "0x10"})
    EXPECT_EQ(router::Atoi(bad).error(),
              std::string("strconv.Atoi: parsing \"") + bad + "\": invalid syntax")
        << bad;
  // Twenty nines are well-formed digits but exceed 64 bits, so the error speaks of the range, not
  // of the syntax.
  EXPECT_EQ(router::Atoi("99999999999999999999").error(),
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

TEST(RouterSetup, WebUrlPathWithoutLeadingSlashStopsTheDaemon) {
  config::Config cfg;
  cfg.WebUrlPath = "portal";
  // The death test below matches its text against standard error, so the log has to go there.
  auto log =
      std::make_shared<logger::Logger>(std::make_shared<logger::StderrSink>(), logger::Level::Info);
  router::Engine e;
  // EXPECT_EXIT runs the call in a child process and expects it to exit with status 2. The engine
  // and the configuration of this process stay as they were and can be used again for the empty
  // path.
  EXPECT_EXIT(router::registerAPI(e, cfg, log, HandlerFamilies(nullptr, cfg)),
              ::testing::ExitedWithCode(2), "The web url path is wrong: portal");
  cfg.WebUrlPath = "";
  EXPECT_EXIT(router::registerAPI(e, cfg, log, HandlerFamilies(nullptr, cfg)),
              ::testing::ExitedWithCode(2), "The web url path is wrong");
}

} // namespace
