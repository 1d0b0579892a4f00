// A router with every middleware step on a loopback server, a login handler whose password
// check accepts bob with "pw", a settable clock and a collected daemon log.
#pragma once

#include "common/logger/daemonlog.h"
#include "families.h"
#include "handler/seam/fakebinding.h"
#include "http/server.h"
#include "router/router.h"
#include "testenv.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace routestest {

using namespace zel;

constexpr std::time_t kLogin = 1766100000;
constexpr const char *kKey = "0123456789abcdefghi";

// Gathers log text in memory. The mutex is needed because the server's threads write while the
// test reads.
struct Collect : logger::Sink {
  std::mutex mu;
  std::string text;
  void Write(std::string_view l) override {
    std::lock_guard lock(mu);
    text += l;
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
};

struct RoutesFixture : ::testing::Test {
  // Declared first and so destroyed last: the store's database file lies in this directory.
  vorntest::TempDir top;
  std::shared_ptr<kvdb::KVStore> store =
      std::make_shared<kvdb::KVStore>(top.path() + "/zelrestd.db");
  std::shared_ptr<Collect> log = std::make_shared<Collect>();
  std::shared_ptr<logger::Logger> logger =
      std::make_shared<logger::Logger>(log, logger::Level::Debug);
  // Atomic because handlers read it on server threads while a test may move the time.
  std::atomic<std::time_t> now{kLogin};
  std::shared_ptr<Collect> reports = std::make_shared<Collect>();
  config::Config cfg;
  // The handlers reach this binding, so that no test reaches a cluster at a default port.
  std::shared_ptr<seam::Binding> binding = std::make_shared<seam::FakeBinding>();
  std::unique_ptr<http::DeadlineServer> server;
  std::thread task;
  int port = 0;

  void SetUp() override {
    ASSERT_TRUE(store->Open());
    ASSERT_TRUE(store->CreateTableIfNotExist("jwt"));
    logger::SetDefaultLogger(logger);
    // APIBase drops the trailing slash, so base() is "/portal/zel/v9.2".
    cfg.WebUrlPath = "/portal/";
  }
  // A test that never called start() has neither server nor thread, hence both checks. The join
  // must come before the members are destroyed, since destroying a joinable std::thread ends the
  // process.
  void TearDown() override {
    if (server) server->stop();
    if (task.joinable()) task.join();
    logger::SetDefaultLogger(nullptr);
  }

  // Builds the router from cfg and serves it.
  void start() {
    auto authHandler = auth::NewAuthHandler(jwt::JWT(kKey), store, cfg);
    authHandler->now = [this] { return now.load(); };
    authHandler->pam = [](const std::string &, const std::string &user, const std::string &pw) {
      return user == "bob" && pw == "pw" ? 1 : 0;
    };
    router::RouterOptions options;
    options.logger = logger;
    options.now = [this] { return now.load(); };
    options.report = [this](const std::string &text) { reports->Write(text + "\n"); };
    auto setup = router::NewRouter(cfg, jwt::JWT(kKey), store,
                                   HandlerFamilies(authHandler, cfg, binding), options);
    server = std::make_unique<http::DeadlineServer>();
    setup(*server);
    port = server->BindAny("127.0.0.1");
    ASSERT_GT(port, 0);
    task = std::thread([this] { server->listen_after_bind(); });
    // Waits at most 1000 times 5 ms, about 5 seconds, for the server to run.
    for (int i = 0; i < 1000 && !server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(10);
    c.set_read_timeout(10);
    c.set_follow_location(false);
    return c;
  }
  std::string base() const { return router::APIBase(cfg); }

  std::string login(const std::string &user = "bob", const std::string &pw = "pw") {
    auto res = client().Post(base() + "/login",
                             nlohmann::json{{"username", user}, {"password", pw}}.dump(),
                             "application/json");
    if (!res || res->status != 200) return {};
    return nlohmann::json::parse(res->body)["data"]["token"]["token"].get<std::string>();
  }
  httplib::Result get(const std::string &path, const std::string &authorization) {
    httplib::Headers h;
    if (!authorization.empty()) h.emplace("Authorization", authorization);
    return client().Get(path, h);
  }
  // The table key is the token, a hyphen and the user; a failed lookup gives a marker text
  // instead.
  std::string record(const std::string &token, const std::string &user = "bob") {
    auto got = store->Get("jwt", token + "-" + user);
    return got ? *got : "<none>";
  }
};

} // namespace routestest
