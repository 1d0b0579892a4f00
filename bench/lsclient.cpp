// The load information client's cost: vnGetHostInfo of 10,000 demo-shaped hosts from a
// minicluster, against a bare TCP round trip of the same request and reply bytes to the
// same daemon in the same iteration; the client's CPU time is reported beside the wall
// time, since the daemon's encoding lies in the wall time of both.
#include "demohosts.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

constexpr int HOSTS = 10000;

// The kernel's share of this process's CPU time (page faults, reads).
double sysNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
}

// This process's minor page faults so far: fresh pages touched.
double faultsNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_minflt);
}

struct Cluster {
  vorntest::MiniCluster mc{demo::clusterYaml(HOSTS)};
  vorntest::ClusterClient client{mc};
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

void BM_GetHostInfoDemo10k(benchmark::State &state) {
  cluster();
  demo::RawRequest req = demo::rawRequest();
  if (req.bytes.empty()) {
    state.SkipWithError((std::string("cannot build the request: ") + vnSysMsg()).c_str());
    return;
  }
  std::vector<char> body;
  size_t replyBytes = 0;
  int n = 0;
  double rawWall = 0, rawCpu = 0, wall = 0, cpu = 0, sys = 0, faults = 0;
  // Both are measured warm, as a process asking again and again runs them: the first call of
  // each pays once for the storage that later calls reuse.
  if (!demo::rawRoundTrip(req, body, replyBytes) || !vnGetHostInfo(nullptr, &n, nullptr, 0, 0)) {
    state.SkipWithError("the cluster does not answer");
    return;
  }
  for (auto _ : state) {
    double w0 = demo::wallNow(), c0 = demo::cpuNow();
    if (!demo::rawRoundTrip(req, body, replyBytes)) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    double w1 = demo::wallNow(), c1 = demo::cpuNow(), s1 = sysNow(), f1 = faultsNow();
    hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
    double w2 = demo::wallNow(), c2 = demo::cpuNow(), s2 = sysNow(), f2 = faultsNow();
    if (!h || n != HOSTS) {
      state.SkipWithError(vnSysMsg());
      break;
    }
    benchmark::DoNotOptimize(h);
    rawWall += w1 - w0;
    rawCpu += c1 - c0;
    wall += w2 - w1;
    cpu += c2 - c1;
    sys += s2 - s1;
    faults += f2 - f1;
  }
  const double k = double(state.iterations());
  state.counters["hosts"] = n;
  state.counters["replyBytes"] = double(replyBytes);
  state.counters["raw_wall_ms"] = rawWall / k * 1e3;
  state.counters["raw_cpu_ms"] = rawCpu / k * 1e3;
  state.counters["client_wall_ms"] = wall / k * 1e3;
  state.counters["client_cpu_ms"] = cpu / k * 1e3;
  state.counters["client_sys_ms"] = sys / k * 1e3;
  state.counters["client_faults"] = faults / k;
  state.counters["cpu/raw_cpu"] = cpu / rawCpu;
  state.counters["wall/raw_wall"] = wall / rawWall;
}
BENCHMARK(BM_GetHostInfoDemo10k)->Unit(benchmark::kMillisecond);

} // namespace
