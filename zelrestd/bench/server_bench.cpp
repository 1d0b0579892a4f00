// Requests per second and p50/p99 latency of a trivial route through the daemon's server, at 1
// and 64 concurrent kept-alive connections, beside a bare cpp-httplib server of the same route.
#include "http/server.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Served {
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::thread task;
  explicit Served(bool ours) {
    if (ours) {
      auto s = std::make_unique<zel::http::DeadlineServer>();
      port = s->BindAny("127.0.0.1");
      server = std::move(s);
    } else {
      server = std::make_unique<httplib::Server>();
      server->set_tcp_nodelay(true);
      port = server->bind_to_any_port("127.0.0.1");
    }
    server->Get("/ping", [](const httplib::Request &, httplib::Response &res) {
      res.set_content(R"({"msg":"Success","data":null})", "application/json");
    });
    task = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    server->stop();
    task.join();
  }
};

void run(benchmark::State &state, bool ours) {
  const int clients = static_cast<int>(state.range(0));
  const int perClient = 200;
  Served served(ours);
  std::vector<double> latencies;
  double seconds = 0;
  long requests = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", served.port);
        client.set_keep_alive(true);
        for (int i = 0; i < perClient; ++i) {
          auto s = Clock::now();
          auto res = client.Get("/ping");
          benchmark::DoNotOptimize(res);
          lat[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - s).count());
        }
      });
    for (auto &t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    requests += static_cast<long>(clients) * perClient;
    for (auto &l : lat) latencies.insert(latencies.end(), l.begin(), l.end());
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["req_per_s"] = static_cast<double>(requests) / seconds;
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void BM_DaemonServer(benchmark::State &state) {
  run(state, true);
}
void BM_BareHttplib(benchmark::State &state) {
  run(state, false);
}

// The bare server's pool has a worker per core and a listen queue of five: at 64 connections it
// queues connections behind kept-alive ones, which is what the daemon's server avoids.
BENCHMARK(BM_DaemonServer)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareHttplib)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
