// The load information client's cost: vnGetHostInfo of 10,000 hosts from a minicluster,
// against a bare TCP round trip of the same request and reply bytes to the same daemon.
#include "lib.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The minicluster sits beside the benchmark in the build tree, unless named.
static std::string miniclusterPath() {
  if (const char *p = getenv("VORN_MINICLUSTER")) return p;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string self = n > 0 ? std::string(exe, size_t(n)) : std::string();
  return self.substr(0, self.rfind('/')) + "/../testing/minicluster/minicluster";
}
#define VORN_MINICLUSTER_PATH miniclusterPath()
#include "../testing/helpers/minicluster.cpp"
#include "../testing/helpers/testenv.cpp"

namespace {

constexpr int HOSTS = 10000;

const char *const fixture = R"(
cluster: bench
master: hosta
serverHosts: false
types: [linux]
models: [{name: x86_64, cpuFactor: 60}]
resources: [{name: cs}, {name: fs}]
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: linux, model: x86_64}
generate:
  count: 9999
  prefix: node
  template: {type: linux, model: x86_64, maxCpus: 16, maxMem: 64000, resources: [cs],
             load: [0.1, 0.2, 0.3, 0.4, 1, 0, 2, 30, 900, 2000, 60000], cpuUt: [0.5, 0.5]}
)";

struct Cluster {
  vorntest::MiniCluster mc{fixture};
  vorntest::ClusterClient client{mc};
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

// The request bytes vnGetHostInfo sends for all hosts, and the master's TCP address.
struct RawRequest {
  std::vector<char> bytes;
  sockaddr_in master{};
};

RawRequest rawRequest() {
  RawRequest r;
  if (!vnGetMasterName()) return r;
  r.master.sin_family = AF_INET;
  r.master.sin_addr.s_addr = masterInfo_.addr;
  r.master.sin_port = masterInfo_.portno;
  char *prefs[] = {vnGetHostName()};
  decisionReq req{};
  req.ofWhat = OF_ANY;
  snprintf(req.hostType, sizeof req.hostType, " ");
  snprintf(req.resReq, sizeof req.resReq, " ");
  req.numPrefs = 1;
  req.preferredHosts = prefs;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = LS_GET_HOSTINFO;
  hdr.refCode = uint16_t(getRefNum_());
  std::vector<char> buf(65536);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_ENCODE);
  if (xdr_encodeMsg(&xdrs, &req, &hdr, xdr_decisionReq, 0, nullptr))
    r.bytes.assign(buf.data(), buf.data() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return r;
}

bool readAll(int fd, char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = read(fd, buf, len);
    if (n <= 0) return false;
    buf += n;
    len -= size_t(n);
  }
  return true;
}

void BM_GetHostInfo10k(benchmark::State &state) {
  cluster();
  int n = 0;
  for (auto _ : state) {
    hostInfo *h = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
    if (!h || n != HOSTS) {
      state.SkipWithError(vnSysMsg());
      break;
    }
    benchmark::DoNotOptimize(h);
  }
  state.counters["hosts"] = n;
}
BENCHMARK(BM_GetHostInfo10k)->Unit(benchmark::kMillisecond);

// The reference: connect, write the same request, read the header and the whole body.
void BM_RawTcpRoundTrip10k(benchmark::State &state) {
  cluster();
  RawRequest req = rawRequest();
  if (req.bytes.empty()) {
    state.SkipWithError("cannot build the request");
    return;
  }
  std::vector<char> body;
  size_t replyBytes = 0;
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    char head[VN_HDR_LEN];
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&req.master), sizeof req.master) == 0 &&
              write(fd, req.bytes.data(), req.bytes.size()) == ssize_t(req.bytes.size()) &&
              readAll(fd, head, sizeof head);
    uint32_t length = 0;
    if (ok) {
      memcpy(&length, head + 4, 4);
      length = ntohl(length);
      body.resize(length);
      ok = readAll(fd, body.data(), length);
    }
    close(fd);
    if (!ok) {
      state.SkipWithError("raw round trip failed");
      break;
    }
    replyBytes = VN_HDR_LEN + length;
  }
  state.counters["replyBytes"] = double(replyBytes);
}
BENCHMARK(BM_RawTcpRoundTrip10k)->Unit(benchmark::kMillisecond);

} // namespace
