// The batch host query of a 10,000-host cluster: vnHostInfo through the request layer to
// the minicluster's scheduler (master lookup, connect, request, decode, copy), against a
// bare TCP connect, write of the same request bytes and read of the whole reply.
#include "benchutil.h"
#include "demohosts.h"
#include "libs.comm.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

constexpr int HOSTS = 10000;

struct Cluster {
  vorntest::MiniCluster mc{demo::clusterYaml(HOSTS)};
  vorntest::ClusterClient client{mc};
  Cluster() { benchutil::reloadParams(5, 30); }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

// The bytes vnHostInfo sends for every host.
std::vector<char> request() {
  char user[VN_AUTH_USER_LEN];
  if (getUser(user, sizeof user) != 0) return {};
  char empty[] = "";
  char *names[] = {empty, nullptr};
  infoReq req{0, 0, names, empty, user};
  return benchutil::framedRequest(BATCH_HOST_INFO, &req, xdr_infoReq, 4096);
}

void report(benchmark::State &state, double cpu) {
  state.SetItemsProcessed(state.iterations() * HOSTS);
  state.counters["client_cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / double(state.iterations()), benchmark::Counter::kDefaults);
}

void BM_HostInfo10k(benchmark::State &state) {
  cluster();
  const double cpu0 = demo::cpuNow();
  for (auto _ : state) {
    int n = 0;
    hostInfoEnt *h = vnHostInfo(nullptr, &n);
    if (!h || n != HOSTS) {
      state.SkipWithError("the host query failed");
      break;
    }
    benchmark::DoNotOptimize(h);
  }
  report(state, demo::cpuNow() - cpu0);
}
BENCHMARK(BM_HostInfo10k)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same request bytes and the whole reply over a fresh connection.
void BM_RawTcpSameBytes10k(benchmark::State &state) {
  cluster();
  const std::vector<char> req = request();
  if (!vnGetMasterName()) {
    state.SkipWithError("no master");
    return;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = getSchedPort();
  std::vector<char> body;
  const double cpu0 = demo::cpuNow();
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    char head[VN_HDR_LEN];
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0 &&
              write(fd, req.data(), req.size()) == ssize_t(req.size()) &&
              demo::readAll(fd, head, sizeof head);
    if (ok) {
      uint32_t len;
      memcpy(&len, head + 4, 4);
      body.resize(ntohl(len));
      ok = demo::readAll(fd, body.data(), body.size());
    }
    close(fd);
    if (!ok) {
      state.SkipWithError("the raw round trip failed");
      break;
    }
  }
  report(state, demo::cpuNow() - cpu0);
}
BENCHMARK(BM_RawTcpSameBytes10k)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
