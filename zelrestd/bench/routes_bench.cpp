// Requests per second of a protected route (B/) with a valid token through the whole router,
// beside the same route with the access log and recovery but no token check, both measured in
// each iteration at 1 and 64 concurrent kept-alive connections.
#include "families.h"
#include "handler/index/handler.h"
#include "http/server.h"
#include "router/router.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zel;
using Clock = std::chrono::steady_clock;

// BM_ProtectedRoute sets up a token store, a signed token and two engines, and gives each engine a
// Served of its own, which runs a server on loopback in a thread. In each iteration
// requestsPerSecond drives first the checked server, then the unchecked one, with identical
// requests, so the ratio of the two rates shows what the full router adds. Log lines go to a sink
// that drops them, which keeps log writing out of both figures.
struct NullSink : logger::Sink {
  void Write(std::string_view) override {}
};

struct Served {
  std::unique_ptr<http::DeadlineServer> server = std::make_unique<http::DeadlineServer>();
  int port = 0;
  std::thread task;
  explicit Served(const std::shared_ptr<const router::Engine> &engine) {
    router::Install(engine, *server);
    // Binding comes before the thread starts, so the port is known to clients once the constructor
    // returns.
    port = server->BindAny("127.0.0.1");
    task = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread uses this object, so it must end before the members go; stop makes
  // listen_after_bind return, and destroying an unjoined thread would terminate the program.
  ~Served() {
    server->stop();
    task.join();
  }
};

double requestsPerSecond(int port, int clients, const std::string &token) {
  const int perClient = 200;
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      httplib::Headers h{{"Authorization", "Bearer " + token}};
      for (int i = 0; i < perClient; ++i) {
        auto res = client.Get("/zel/v9.2/", h);
        // A failed request ends the whole run, since counting it would falsify the rate; 64
        // clients must complete 64 * 200 = 12800 requests.
        if (!res || res->status != 200) std::abort();
      }
    });
  for (auto &t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return clients * perClient / seconds;
}

void BM_ProtectedRoute(benchmark::State &state) {
  const int clients = static_cast<int>(state.range(0));
  auto dir = std::filesystem::temp_directory_path() / ("zelrest-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto store = std::make_shared<kvdb::KVStore>((dir / "zelrestd.db").string());
  if (!store->Open() || !store->CreateTableIfNotExist("jwt")) std::abort();
  jwt::JWT signer("bench key of sixteen+ bytes");
  jwt::ZELClaims claims;
  claims.Name = "bob";
  claims.IssuedAt = std::time(nullptr);
  std::string token = *signer.GenerateToken(claims);
  if (!store->Put("jwt", token + "-bob", std::to_string(std::time(nullptr)))) std::abort();

  auto log = std::make_shared<logger::Logger>(std::make_shared<NullSink>(), logger::Level::Info);
  config::Config cfg;
  cfg.WebUrlPath = "/";
  router::RouterOptions options;
  options.logger = log;
  Served checked(router::NewEngine(cfg, signer, store, HandlerFamilies(nullptr, cfg), options));
  auto bare = std::make_shared<router::Engine>();
  bare->Use(router::LoggerToFile(log));
  bare->Use(router::Recovery());
  auto index = handler::NewHandler();
  bare->Handle("GET", "/zel/v9.2/", [index](router::Context &c) { index->Index(c); });
  Served unchecked(bare);

  double with = 0, without = 0;
  for (auto _ : state) {
    with += requestsPerSecond(checked.port, clients, token);
    without += requestsPerSecond(unchecked.port, clients, token);
  }
  state.counters["req_per_s_token"] = with / static_cast<double>(state.iterations());
  state.counters["req_per_s_no_check"] = without / static_cast<double>(state.iterations());
  // Rates of 8000 and 10000 give 0.8.
  state.counters["ratio"] = with / without;
  store->Close();
  std::filesystem::remove_all(dir);
}

// The requests run in client threads while the main thread waits in join, so wall time is
// measured, not the main thread's CPU time.
BENCHMARK(BM_ProtectedRoute)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
