// GET /hosts of a 5,000-host cluster through the router, a token and a real client, beside what
// it is built on, both measured in each iteration: in own mode beside the binding's host query
// alone on the same minicluster, in LSF mode beside the five stand-in commands' own runs.
#include "common/logger/daemonlog.h"
#include "demohosts.h"
#include "families.h"
#include "handler/host/host.h"
#include "handler/seam/backend.h"
#include "handler/seam/seam.h"
#include "http/server.h"
#include "minicluster.h"
#include "router/router.h"
#include "testenv.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace zel;
using Clock = std::chrono::steady_clock;
// Sizes the cluster and the generated command outputs, and is also what the replies are checked
// against, so all of them must use this one constant.
constexpr int HOSTS = 5000;

// Drops every log line, so the timings contain no log output.
struct NullSink : logger::Sink {
  void Write(std::string_view) override {}
};

// The router with every family over the real binding, on loopback, and a valid token.
struct Served {
  // Declared before the store, whose file lies in it, so the directory is destroyed last.
  vorntest::TempDir dir;
  std::shared_ptr<kvdb::KVStore> store =
      std::make_shared<kvdb::KVStore>(dir.path() + "/zelrestd.db");
  std::unique_ptr<http::DeadlineServer> server = std::make_unique<http::DeadlineServer>();
  std::string token;
  int port = 0;
  std::thread task;
  // The order matters: the token is signed and stored, the routes are installed, the port is
  // bound, and only then does the listening thread start. A setup failure aborts the process,
  // since nothing could be measured.
  Served() {
    if (!store->Open() || !store->CreateTableIfNotExist("jwt")) std::abort();
    jwt::JWT signer("bench key of sixteen+ bytes");
    jwt::ZELClaims claims;
    claims.Name = "bob";
    claims.IssuedAt = std::time(nullptr);
    token = *signer.GenerateToken(claims);
    // The key is the token followed by "-" and the user name, the same name as in the claims. The
    // value is an expiry one day ahead, 86400 seconds.
    if (!store->Put("jwt", token + "-bob", std::to_string(std::time(nullptr) + 86400)))
      std::abort();
    auto log = std::make_shared<logger::Logger>(std::make_shared<NullSink>(), logger::Level::Info);
    logger::SetDefaultLogger(log);
    config::Config cfg;
    cfg.WebUrlPath = "/";
    router::RouterOptions options;
    options.logger = log;
    router::Install(router::NewEngine(cfg, signer, store, HandlerFamilies(nullptr, cfg), options),
                    *server);
    // Binding before the thread starts makes the port known here. The wait below then ensures that
    // the server is running before a client connects or the destructor calls stop.
    port = server->BindAny("127.0.0.1");
    task = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    // stop makes listen_after_bind return, which lets the join finish. A thread still joinable at
    // its destruction would terminate the process.
    server->stop();
    task.join();
  }
  // One GET /hosts; its seconds, or a negative value when it failed.
  double getHosts(httplib::Client &client) const {
    auto t0 = Clock::now();
    auto res = client.Get("/zel/v9.2/hosts", {{"Authorization", "Bearer " + token}});
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Besides the status, the body must be longer than 5000 bytes, over one per host, so an empty
    // or very short listing counts as a failure.
    return res && res->status == 200 && res->body.size() > HOSTS ? s : -1;
  }
};

// Seconds taken by a callable that returns whether it succeeded; -1 when it did not.
template <class F> double timed(F &&f) {
  auto t0 = Clock::now();
  if (!f()) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both times are sums over all iterations. For example, 3 s over 10 iterations is shown as 300 ms.
// The ratio needs no division by n, as it would cancel out.
void report(benchmark::State &state, double http, double reference, const char *name) {
  const double n = static_cast<double>(state.iterations());
  state.counters["http_ms"] = http * 1e3 / n;
  state.counters[name] = reference * 1e3 / n;
  state.counters["ratio"] = http / reference;
  state.SetItemsProcessed(state.iterations() * HOSTS);
}

void BM_GetHostsOwn5k(benchmark::State &state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count, and the cluster should be built once. The client is constructed after the
  // cluster and so is destroyed before it.
  static vorntest::MiniCluster mc{demo::clusterYaml(HOSTS)};
  static vorntest::ClusterClient client{mc};
  setenv("VN_SHAREDIR", "/tmp", 1);
  Served served;
  httplib::Client http("127.0.0.1", served.port);
  http.set_keep_alive(true);
  http.set_read_timeout(60);
  double withHttp = 0, alone = 0;
  for (auto _ : state) {
    double h = served.getHosts(http);
    // The bare query behind the listing: no names are given, and it succeeds only if exactly 5000
    // hosts come back.
    double b = timed([] {
      auto got = seam::Real()->Call(&seam::Calls::VNHostInfo, std::vector<std::string>{}, false);
      return got && got->size() == size_t(HOSTS);
    });
    if (h < 0 || b < 0) return state.SkipWithError("a host query failed");
    withHttp += h;
    alone += b;
  }
  report(state, withHttp, alone, "binding_ms");
}
// Real time, because the request is served on other threads, whose work the benchmark thread's CPU
// time would miss.
BENCHMARK(BM_GetHostsOwn5k)->UseRealTime()->Unit(benchmark::kMillisecond);

// The four host commands' and bmgroup's outputs for the cluster, as the stand-ins print them.
void writeLsfOutputs(const std::string &dir) {
  std::ofstream bh(dir + "/bhosts-l"), lh(dir + "/lshosts-l"), ll(dir + "/lsload-l"),
      lt(dir + "/lshosts-T"), bm(dir + "/bmgroup");
  ll << "HOST_NAME status r15s r1m r15m ut pg io ls it tmp swp mem\n";
  // The group is a single line: the loop appends each host name to it, and the newline comes after
  // the loop.
  bm << "GROUP_NAME HOSTS\nall_hosts";
  for (int i = 0; i < HOSTS; ++i) {
    std::string h = "host" + std::to_string(i);
    bh << "HOST  " << h << "\nSTATUS CPUF JL/U MAX NJOBS RUN SSUSP USUSP RSV DISPATCH_WINDOW\n"
       << "ok 60.00 - 64 12 10 1 1 0 -\n\n";
    lh << "\nHOST_NAME:  " << h << "\ntype model cpuf ncpus ndisks maxmem maxswp maxtmp\n"
       << "X86_64 EPYC7763 85.5 128 4 512G 8G 200000M\n";
    ll << h << " ok 2.0 2.5 3.0 80% 0.0 40 90 0 150G 8G 300G\n";
    lt << "Host[512G] " << h << "\n  Socket\n";
    // Four core lines per host, so the topology text grows to 20,000 of them.
    for (int c = 0; c < 4; ++c) lt << "    core(" << c << ")\n";
    bm << " " << h;
  }
  bm << "\n";
}

void BM_GetHostsLsf5k(benchmark::State &state) {
  vorntest::TempDir outputs;
  writeLsfOutputs(outputs.path());
  const std::string stubs = vorntest::stubPath("lsf");
  // Set before Served is built and restored after it is destroyed, so the server runs wholly under
  // these values.
  vorntest::ScopedEnv envdir("VN_ENVDIR", std::nullopt), lsfEnv("LSF_ENVDIR", outputs.path()),
      bindir("LSF_BINDIR", stubs), stubDir("STUB_LSF_DIR", outputs.path());
  const char *oldPath = std::getenv("PATH");
  vorntest::ScopedEnv path("PATH", stubs + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));
  Served served;
  httplib::Client http("127.0.0.1", served.port);
  http.set_keep_alive(true);
  http.set_read_timeout(60);
  double withHttp = 0, commands = 0;
  for (auto _ : state) {
    double h = served.getHosts(http);
    double c = timed([&] {
      // The commands run one after another, so the reference is the sum of their times. The first
      // failure ends the run and makes timed return -1.
      for (auto [name, option] :
           {std::pair{"bhosts", "-l"}, {"lshosts", "-l"}, {"lsload", "-l"}, {"lshosts", "-T"}})
        if (!backend::RunCommand(stubs + "/" + name, {option}, true).Ok()) return false;
      return backend::RunCommand("bmgroup", {"-w", "-r"}, true).Ok();
    });
    if (h < 0 || c < 0) return state.SkipWithError("a host listing failed");
    withHttp += h;
    commands += c;
  }
  report(state, withHttp, commands, "commands_ms");
}
BENCHMARK(BM_GetHostsLsf5k)->UseRealTime()->Unit(benchmark::kMillisecond);

// Where the LSF listing's time goes besides the commands: the readers and the reply's JSON.
void BM_LsfReadersAndJson5k(benchmark::State &state) {
  vorntest::TempDir outputs;
  writeLsfOutputs(outputs.path());
  // The outputs are read into memory before the loop, so file access is not part of the readers'
  // time.
  auto text = [&](const char *name) { return vorntest::readFile(outputs.path() + "/" + name); };
  const std::string bh = text("bhosts-l"), lh = text("lshosts-l"), ll = text("lsload-l"),
                    lt = text("lshosts-T");
  double readers = 0, json = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // A new map in each iteration, filled by all four readers in turn, so no pass finds hosts left
    // over from the one before.
    host::HostMap hosts;
    host::parseBhosts(bh, hosts);
    host::parseLshosts(lh, hosts);
    host::parseLsload(ll, hosts);
    host::parseLshostsT(lt, hosts);
    auto list = hosts.Take();
    // Splits the iteration: parsing and Take count as readers, conversion and serialization as
    // JSON.
    auto t1 = Clock::now();
    std::string body = json::Dump(host::convertHostInfo2Resp(list));
    // Keeps the compiler from discarding a body that nothing else uses.
    benchmark::DoNotOptimize(body.data());
    readers += std::chrono::duration<double>(t1 - t0).count();
    json += std::chrono::duration<double>(Clock::now() - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["readers_ms"] = readers * 1e3 / n;
  state.counters["json_ms"] = json * 1e3 / n;
}
BENCHMARK(BM_LsfReadersAndJson5k)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
