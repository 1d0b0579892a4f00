// The batch request layer's cost: round trips of a small authenticated request through
// callSched (master lookup, connect, send, reply) to the minicluster's scheduler, against
// a bare TCP connect, write and read of the same bytes to the same daemon.
#include "benchutil.h"
#include "libs.comm.h"
#include "minicluster.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const fixture = R"(
cluster: bench
master: hosta
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true}
vnsched:
  answers:
    - {code: 4, reply: 0, body: "0000000100000002"}
)";

struct Cluster {
  vorntest::MiniCluster mc{fixture};
  vorntest::ClusterClient client{mc};
  Cluster() { benchutil::reloadParams(1, 2); }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

bool_t codeInt(XDR *x, int *v, VNHeader *) {
  return xdr_int(x, v);
}

// A signal request: the authentication block and one word.
std::vector<char> request() {
  vnAuth auth{};
  auth.uid = 1000;
  auth.gid = 100;
  strcpy(auth.vnUserName, "alice");
  auth.kind = CLIENT_SETUID;
  int rec = 7;
  return benchutil::framedRequest(BATCH_JOB_SIG, &rec, codeInt, 256, &auth);
}

void BM_CallSchedAuthRequest(benchmark::State &state) {
  cluster();
  std::vector<char> req = request();
  for (auto _ : state) {
    char *reply = nullptr;
    VNHeader hdr;
    int cc =
        callSched(nullptr, req.data(), int(req.size()), &reply, &hdr, nullptr, nullptr, nullptr);
    free(reply);
    if (cc != 8) {
      state.SkipWithError("the request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallSchedAuthRequest)->UseRealTime();

// The reference: connect, write the same bytes, read the header and the body.
void BM_RawTcpSameBytes(benchmark::State &state) {
  cluster();
  std::vector<char> req = request();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = getSchedPort();
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    char head[VN_HDR_LEN], body[8];
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0 &&
              write(fd, req.data(), req.size()) == ssize_t(req.size()) &&
              benchutil::readAll(fd, head, sizeof head) &&
              benchutil::readAll(fd, body, sizeof body);
    close(fd);
    if (!ok) {
      state.SkipWithError("the raw round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawTcpSameBytes)->UseRealTime();

} // namespace
