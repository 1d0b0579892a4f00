// The pages of the web root, the static files, the recovery's empty 500, and the API
// description with its viewer, all reached without a token.
#include "docs/docs.h"
#include "router/routes_fixture.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace routestest;
using nlohmann::json;

namespace {

// Checks over real HTTP what a client gets from the root pages, the static files and the API
// description, and what the logs and reports then hold. Tests on the fixture set cfg and write
// their first files before start(), because the router registers its routes from them at that
// point. Set-up failures are run against registerAPI directly, since they end the process. The
// description is compared with the route table of a second engine, so that a route added without
// its description fails.
TEST_F(RoutesFixture, PagesRenderTheirTemplatesAndAMissingOneIsAnEmpty500) {
  cfg.WebRoot = top.path() + "/web";
  top.write("web/index.html", "<p>home{{/* a comment */}}</p>");
  top.write("web/about.html", "<p>about</p>");
  start();
  auto c = client();
  // Each row is a path with its expected status and body. "/" and "/web" both give index.html,
  // while "/web/", with no page name after the slash, fails like a missing template.
  struct Row {
    std::string path;
    int status;
    std::string body;
  } rows[] = {{"/", 200, "<p>home</p>"},
              {"/web", 200, "<p>home</p>"},
              {"/web/about.html", 200, "<p>about</p>"},
              {"/web/missing.html", 500, ""},
              {"/web/", 500, ""}};
  for (const auto &row : rows) {
    auto res = c.Get(row.path);
    ASSERT_TRUE(res) << row.path;
    EXPECT_EQ(res->status, row.status) << row.path;
    EXPECT_EQ(res->body, row.body) << row.path;
  }
  EXPECT_NE(reports->Text().find("missing.html"), std::string::npos) << reports->Text();
  // The server goes on serving after a failed handler.
  EXPECT_EQ(c.Get("/web/about.html")->status, 200);
}

// cfg.WebRoot stays empty here. The access log must still record the request with the status the
// client got.
TEST_F(RoutesFixture, WebWithoutWebRootIsAnEmpty500) {
  start();
  auto res = client().Get("/web");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "");
  EXPECT_NE(log->Text().find("| 500 |"), std::string::npos);
}

TEST_F(RoutesFixture, StaticFilesAreServedWithoutListingOrLeavingTheRoot) {
  cfg.WebStatic = top.path() + "/static";
  // The directory must exist before start(): registerAPI adds the /assets routes only when
  // cfg.WebStatic is found on disk.
  top.write("static/css/site.css", "body{}");
  // Lies beside the static root, so a path that climbs out of the root would reach this file.
  top.write("secret.txt", "no");
  start();
  auto c = client();
  auto css = c.Get("/assets/css/site.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body{}");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  auto head = c.Head("/assets/css/site.css");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // In turn: a directory without and with the final slash, which is no regular file; a missing
  // file; and two climbs, plain and percent-encoded. The last decodes to css/../../secret.txt,
  // which StaticPathOk refuses for its ".." component.
  for (const char *path : {"/assets/css", "/assets/css/", "/assets/nope.css",
                           "/assets/../secret.txt", "/assets/css/%2e%2e/%2e%2e/secret.txt"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_NE(res->body, "no") << path;
  }
}

TEST_F(RoutesFixture, ControlBytesInAPathAreNotFound) {
  cfg.WebStatic = top.path() + "/static";
  top.write("static/a.txt", "plain text");
  start();
  auto c = client();
  auto plain = c.Get("/assets/a.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  // Taken up to the NUL, the name is a text file; taken whole, it would be served as a page.
  std::string token = login();
  // NUL, newline, 0x01 and 0x7f are tried in static paths, where StaticPathOk refuses them, and
  // NUL in one API path as well.
  for (const char *path : {"/assets/a.txt%00.html", "/assets/a.txt%0a", "/assets/%01a.txt",
                           "/portal/zel/v9.2/jobs%00", "/assets/a.txt%7f"}) {
    // Without a token the API path must also give 404, not a token error.
    for (const std::string &auth : {std::string(), "Bearer " + token}) {
      auto res = get(path, auth);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 404) << path;
      EXPECT_NE(res->body, "plain text") << path;
      EXPECT_NE(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    }
  }
  EXPECT_NE(log->Text().find("| 404 |"), std::string::npos) << log->Text();
}

// registerAPI ends the process through Panic, so each case runs in the child process of
// EXPECT_EXIT, and e stays empty in the parent for the second case. The logger writes to standard
// error because that is the text EXPECT_EXIT matches.
TEST(RouterSetup, TemplateDirectoryWithASubdirectoryStopsTheStartUp) {
  vorntest::TempDir top;
  top.write("web/index.html", "ok");
  top.write("web/sub/x.html", "x");
  config::Config cfg;
  cfg.WebUrlPath = "/";
  cfg.WebRoot = top.path() + "/web/";
  auto log =
      std::make_shared<logger::Logger>(std::make_shared<logger::StderrSink>(), logger::Level::Info);
  router::Engine e;
  EXPECT_EXIT(router::registerAPI(e, cfg, log, HandlerFamilies(nullptr, cfg)),
              ::testing::ExitedWithCode(2), "is a directory");
  vorntest::TempDir unclosed;
  unclosed.write("index.html", "<p>{{ .Title </p>");
  cfg.WebRoot = unclosed.path();
  EXPECT_EXIT(router::registerAPI(e, cfg, log, HandlerFamilies(nullptr, cfg)),
              ::testing::ExitedWithCode(2), "unclosed action");
}

// The operations of a document: one per path and method.
size_t operations(const json &doc) {
  size_t n = 0;
  for (const auto &[path, methods] : doc["paths"].items()) n += methods.size();
  return n;
}

TEST_F(RoutesFixture, DescriptionIsServedWithoutTokenAndHoldsEveryOperationAndRecord) {
  start();
  auto res = client().Get(base() + "/swagger/doc.json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // ordered_json keeps the keys as they stand in the body; plain json would sort them, and the
  // order could not be checked.
  auto doc = nlohmann::ordered_json::parse(res->body);
  std::vector<std::string> keys;
  for (const auto &[k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemes", "swagger", "info", "host", "basePath",
                                            "paths", "definitions", "securityDefinitions"}));
  EXPECT_EQ(doc["schemes"], json::array());
  EXPECT_EQ(doc["host"], "");
  // The base path leaves web_url_path out.
  EXPECT_EQ(doc["basePath"], "/zel/v9.2");
  EXPECT_EQ(doc["info"]["title"], "Trevane ZEL Rest API");
  EXPECT_EQ(doc["info"]["description"], "REST API to access Trevane ZEL");
  EXPECT_EQ(doc["info"]["version"], "v9.2");
  EXPECT_EQ(operations(doc), 47u);
  EXPECT_EQ(doc["definitions"].size(), 75u);
  EXPECT_EQ(
      doc["securityDefinitions"]["BearerAuth"],
      nlohmann::ordered_json({{"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}));
  // Every route below the base but B/ and the viewer's is described, under its method.
  std::set<std::string> routed;
  // Built only to list its routes and never served, so the null auth handler gets no request.
  auto engine =
      router::NewEngine(cfg, jwt::JWT(kKey), store, HandlerFamilies(nullptr, cfg), {logger});
  for (const auto &route : engine->Routes()) {
    if (route.Path.rfind(base() + "/", 0) != 0) continue;
    std::string p = route.Path.substr(base().size());
    if (p == "/" || p == "/swagger/*any") continue;
    std::string braced;
    // Turns the engine's ":name" into the description's "{name}". For "/job/:job_id" the colon is
    // at 5 and end is 12, so six characters are taken and i moves to 11, the parameter's last
    // character, before the loop's own step.
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] != ':') {
        braced += p[i];
        continue;
      }
      size_t end = p.find('/', i);
      if (end == std::string::npos) end = p.size();
      braced += "{" + p.substr(i + 1, end - i - 1) + "}";
      i = end - 1;
    }
    std::string method = route.Method == "GET" ? "get" : "post";
    EXPECT_TRUE(doc["paths"].contains(braced) && doc["paths"][braced].contains(method))
        << route.Method << " " << braced;
    routed.insert(braced);
  }
  // With 47 operations and 47 distinct routed paths, each found in the document, no operation is
  // left without a route.
  EXPECT_EQ(routed.size(), 47u);
  // Every reference names a definition.
  std::string text = res->body;
  for (size_t at = text.find("#/definitions/"); at != std::string::npos;
       at = text.find("#/definitions/", at + 1)) {
    size_t end = text.find('"', at);
    std::string name = text.substr(at + 14, end - at - 14);
    EXPECT_TRUE(doc["definitions"].contains(name)) << name;
  }
  const auto &jobs = doc["paths"]["/job/{job_id}"]["get"];
  EXPECT_EQ(jobs["tags"], json::array({"job"}));
  EXPECT_EQ(jobs["parameters"][0]["default"], "Bearer <Add token here>");
  // Looked for in the raw body, because parsing turns the escapes back into angle brackets.
  EXPECT_NE(text.find(R"("Bearer \u003cAdd token here\u003e")"), std::string::npos);
  EXPECT_EQ(jobs["responses"]["500"]["description"], "Interal server error");
  EXPECT_EQ(doc["paths"]["/login"]["post"]["responses"]["400"]["description"],
            "Invalid username/password supplied");
  EXPECT_FALSE(doc["paths"]["/login"]["post"].contains("produces"));
}

TEST_F(RoutesFixture, ViewerFilesAreServedByNameAndOthersAreNotFound) {
  start();
  auto c = client();
  struct Row {
    std::string name;
    int status;
    std::string type;
  } rows[] = {{"index.html", 200, "text/html; charset=utf-8"},
              {"swagger-ui.css", 200, "text/css; charset=utf-8"},
              {"swagger-ui-bundle.js", 200, "application/javascript"},
              {"swagger-ui-standalone-preset.js", 200, "application/javascript"},
              {"favicon-32x32.png", 200, "image/png"},
              {"favicon-16x16.png", 200, "image/png"},
              {"swagger-initializer.js", 404, "text/plain"},
              {"", 404, "text/plain"}};
  // The empty name asks for "/swagger/", whose parameter is empty once Swagger strips the slash,
  // and no viewer file goes by that name.
  for (const auto &row : rows) {
    auto res = c.Get(base() + "/swagger/" + row.name);
    ASSERT_TRUE(res) << row.name;
    EXPECT_EQ(res->status, row.status) << row.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), row.type) << row.name;
    if (row.status == 404) {
      EXPECT_EQ(res->body, "404 page not found");
    }
  }
  auto page = c.Get(base() + "/swagger/index.html");
  // A relative address lets the page find the description below whatever web_url_path is set.
  EXPECT_NE(page->body.find("url: \"doc.json\""), std::string::npos);
  auto icon = c.Get(base() + "/swagger/favicon-16x16.png");
  EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(Docs, UnknownInstanceCannotBeRead) {
  EXPECT_FALSE(zel::docs::ReadDoc("no such instance"));
  // Valid JSON, but with nothing to fill in: reading it must fail, a case that Swagger answers
  // with 500.
  zel::docs::Register("broken", {}, "{\"no\": \"placeholders\"}");
  EXPECT_FALSE(zel::docs::ReadDoc("broken"));
}

TEST_F(RoutesFixture, AStaticFileChangedOrRemovedShowsWithinASecond) {
  cfg.WebStatic = top.path() + "/static";
  top.write("static/a.css", "old{}");
  start();
  auto c = client();
  // Fills the cache, so that the later requests test its recheck and not a first read.
  auto first = c.Get("/assets/a.css");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "old{}");
  // What a request sees until the file's new state shows, and how long that took.
  auto until = [&](auto shown) {
    auto t0 = std::chrono::steady_clock::now();
    // Gives up after 10 seconds; the returned time then exceeds the bound and the test fails.
    for (auto end = t0 + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      auto res = c.Get("/assets/a.css");
      if (res && shown(*res)) break;
    }
    return std::chrono::steady_clock::now() - t0;
  };
  // Same size, so that only the time and content tell.
  top.write("static/a.css", "new{}");
  auto changed = until([](const httplib::Response &r) { return r.body == "new{}"; });
  // The cache may serve the old bytes for up to 500 ms before it looks again; the rest of the
  // bound is room for a slow machine.
  EXPECT_LT(changed, std::chrono::milliseconds(1500));
  std::filesystem::remove(top.path() + "/static/a.css");
  auto removed = until([](const httplib::Response &r) { return r.status == 404; });
  EXPECT_LT(removed, std::chrono::milliseconds(1500));
}

} // namespace
