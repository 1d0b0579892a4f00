// GET /jobs of one user's 100,000 running jobs through the router, a token and a real client in
// own mode, beside the binding's job query alone on the same minicluster, both measured in each
// iteration; and the latency of 64 clients asking at once for another user's 1,000 jobs,
// beside one client asking alone.
#include "common/logger/daemonlog.h"
#include "demohosts.h"
#include "families.h"
#include "handler/jobs/jobs.h"
#include "handler/seam/seam.h"
#include "http/server.h"
#include "minicluster.h"
#include "router/router.h"
#include "testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zel;
using Clock = std::chrono::steady_clock;
// The server closes a kept-alive connection after five requests, so no client asks more.
constexpr int kBobJobs = 100000, kCarolJobs = 1000, kClients = 64, kPerClient = 4;

struct NullSink : logger::Sink {
  void Write(std::string_view) override {}
};

std::string fixture() {
  // A listing this long takes the stand-in scheduler longer than the tests' receive limit.
  std::string y =
      demo::clusterYaml(8) + "conf: {VN_API_RECVTIMEOUT: \"120\"}\n" + "vnsched:\n  jobs:\n";
  auto add = [&y](int id, const char *user) {
    y += "    - {id: " + std::to_string(id) + ", user: " + user +
         ", status: 4, queue: normal, name: sim, command: ./run.sh, submitTime: 1000,"
         " startTime: 1600, hosts: [hosta, hostb], cwd: /w, fromHost: hosta, project: p1}\n";
  };
  for (int i = 0; i < kBobJobs; ++i) add(1000 + i, "bob");
  for (int i = 0; i < kCarolJobs; ++i) add(200000 + i, "carol");
  return y;
}

vorntest::MiniCluster &cluster() {
  setenv("VN_SHAREDIR", "/tmp", 1);
  static auto *mc = new vorntest::MiniCluster(fixture());
  static auto *client = new vorntest::ClusterClient(*mc);
  (void)client;
  return *mc;
}

// Every family over the real binding, on loopback, with tokens of bob and carol.
struct Served {
  vorntest::TempDir dir;
  std::shared_ptr<kvdb::KVStore> store =
      std::make_shared<kvdb::KVStore>(dir.path() + "/zelrestd.db");
  std::unique_ptr<http::DeadlineServer> server = std::make_unique<http::DeadlineServer>();
  jwt::JWT signer{"bench key of sixteen+ bytes"};
  int port = 0;
  std::thread task;
  Served() {
    if (!store->Open() || !store->CreateTableIfNotExist("jwt")) std::abort();
    auto log = std::make_shared<logger::Logger>(std::make_shared<NullSink>(), logger::Level::Info);
    logger::SetDefaultLogger(log);
    config::Config cfg;
    cfg.WebUrlPath = "/";
    router::RouterOptions options;
    options.logger = log;
    router::Install(router::NewEngine(cfg, signer, store, HandlerFamilies(nullptr, cfg), options),
                    *server);
    port = server->BindAny("127.0.0.1");
    task = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    server->stop();
    task.join();
  }
  std::string token(const std::string &user) {
    jwt::ZELClaims claims;
    claims.Name = user;
    claims.IssuedAt = std::time(nullptr);
    std::string t = *signer.GenerateToken(claims);
    if (!store->Put("jwt", t + "-" + user, std::to_string(std::time(nullptr) + 86400)))
      std::abort();
    return t;
  }
  // One GET /jobs; its seconds, or a negative value when it failed.
  static double getJobs(httplib::Client &client, const std::string &token, size_t least) {
    auto t0 = Clock::now();
    auto res = client.Get("/zel/v9.2/jobs", {{"Authorization", "Bearer " + token}});
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return res && res->status == 200 && res->body.size() > least ? s : -1;
  }
};

httplib::Client connect(int port) {
  httplib::Client http("127.0.0.1", port);
  http.set_keep_alive(true);
  http.set_read_timeout(120);
  return http;
}

void BM_GetJobsOwn100k(benchmark::State &state) {
  cluster();
  Served served;
  std::string token = served.token("bob");
  auto http = connect(served.port);
  vornclient::JobInfoReq req;
  req.User = "bob";
  req.StatusList = {"unfinish"};
  req.Long = 1;
  req.Msg = true;
  // The stand-in's first listing of the jobs is slower than the later ones; it is left out.
  if (Served::getJobs(http, token, kBobJobs) < 0) return state.SkipWithError("no job list");
  double withHttp = 0, alone = 0, text = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    double h = Served::getJobs(http, token, kBobJobs);
    // The query alone, its result freed as the handler frees it; the reply's text apart.
    auto t0 = Clock::now();
    auto got = std::make_unique<seam::Result<std::vector<vornclient::JobInfo>>>(
        seam::Real()->Call(&seam::Calls::VNJobInfo, req));
    auto t1 = Clock::now();
    if (h < 0 || !*got || (*got)->size() != size_t(kBobJobs))
      return state.SkipWithError("a job query failed");
    std::string body;
    for (const auto &j : **got) job::AppendJobInfoJson(body, job::convertJobInfo(j));
    benchmark::DoNotOptimize(body);
    auto t2 = Clock::now();
    got.reset();
    auto t3 = Clock::now();
    text += std::chrono::duration<double>(t2 - t1).count();
    bytes = body.size();
    withHttp += h;
    alone += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["http_ms"] = withHttp * 1e3 / n;
  state.counters["binding_ms"] = alone * 1e3 / n;
  state.counters["ratio"] = withHttp / alone;
  state.counters["json_ms"] = text * 1e3 / n;
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * kBobJobs);
}
BENCHMARK(BM_GetJobsOwn100k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetJobs64Clients(benchmark::State &state) {
  cluster();
  Served served;
  std::string token = served.token("carol");
  double p50 = 0, p99 = 0, single = 0;
  for (auto _ : state) {
    auto one = connect(served.port);
    double s = Served::getJobs(one, token, kCarolJobs);
    std::vector<std::vector<double>> seen(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        auto http = connect(served.port);
        for (int i = 0; i < kPerClient; ++i)
          seen[size_t(c)].push_back(Served::getJobs(http, token, kCarolJobs));
      });
    for (auto &t : clients) t.join();
    std::vector<double> all;
    for (const auto &v : seen) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    if (s < 0 || all.front() < 0) return state.SkipWithError("a job query failed");
    single += s;
    p50 += all[all.size() / 2];
    p99 += all[all.size() * 99 / 100];
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["alone_ms"] = single * 1e3 / n;
  state.counters["p50_ms"] = p50 * 1e3 / n;
  state.counters["p99_ms"] = p99 * 1e3 / n;
}
BENCHMARK(BM_GetJobs64Clients)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
