// The binding's host join: VNHostInfo over a 10,000-host cluster against the four library
// queries it joins (resource table, host descriptions, batch hosts, loads) on the same
// minicluster.
#include "demohosts.h"
#include "host.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vnsched.h>

namespace {

constexpr int HOSTS = 10000;

struct HostCluster {
  vorntest::MiniCluster mc{demo::clusterYaml(HOSTS)};
  vorntest::ClusterClient client{mc};
  HostCluster() { setenv("VN_SHAREDIR", "/tmp", 1); }
};
HostCluster &hostCluster() {
  static HostCluster c;
  return c;
}

void BM_VNHostInfo10k(benchmark::State &state) {
  hostCluster();
  for (auto _ : state) {
    vornclient::VnLock lock;
    auto q = vornclient::VNHostInfo(lock, {}, false);
    if (!q || q->hosts.size() != size_t(HOSTS)) {
      state.SkipWithError(q ? "not every host came" : q.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(q->hosts.data());
  }
  state.SetItemsProcessed(state.iterations() * HOSTS);
}
BENCHMARK(BM_VNHostInfo10k)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the four library queries alone, with nothing joined or copied.
void BM_FourLibraryQueries10k(benchmark::State &state) {
  hostCluster();
  for (auto _ : state) {
    int described = 0, batch = 0, loads = 0;
    const bool ok = vnGetInfo() && vnGetHostInfo(nullptr, &described, nullptr, 0, 0) &&
                    vnHostInfoEx(nullptr, &batch, nullptr, 0) &&
                    vnGetLoad(nullptr, &loads, 0, nullptr) && batch == HOSTS;
    if (!ok) {
      state.SkipWithError("a library query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * HOSTS);
}
BENCHMARK(BM_FourLibraryQueries10k)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
