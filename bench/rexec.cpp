// The remote execution client's cost per request: 10,000 synchronous directory requests
// over one connection to the vnexe stand-in, against a bare TCP write and read of the
// same request and reply bytes on a connection of its own to the same stand-in.
#include "benchutil.h"
#include "lib.rexec.h"
#include "vnexe_helper.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int REQUESTS = 10000;

struct StandIn {
  vorntest::VnexeStandIn exe{{{"hosta", "127.0.0.2"}}};
  vorntest::VnexeClient client{exe};
  StandIn() { vnInitRex(1, 0); }
};

StandIn &standIn() {
  static StandIn s;
  return s;
}

// One framed message as the library encodes it.
std::vector<char> message(int op, void *rec, vnXdrCodec codec, vnAuth *auth) {
  return benchutil::framedRequest(op, rec, codec, 8192, auth);
}

void BM_SyncRequests10k(benchmark::State &state) {
  standIn();
  for (auto _ : state) {
    for (int i = 0; i < REQUESTS; i++)
      if (vnRchdir("hosta", "/tmp") != 0) {
        state.SkipWithError(vnSysMsg());
        return;
      }
    state.PauseTiming();
    standIn().exe.requests();
    state.ResumeTiming();
  }
  state.counters["requests"] = REQUESTS;
}
BENCHMARK(BM_SyncRequests10k)->Unit(benchmark::kMillisecond);

// The reference: the same connect request, then the same directory request written and
// its 16-byte reply read, 10,000 times.
void BM_RawTcpRequestReply10k(benchmark::State &state) {
  standIn();
  vnAuth auth{};
  exeConnect ec{};
  exeChdir cd{};
  strcpy(cd.dir, "/tmp");
  if (getClientAuthTokens(&auth, "hosta") < 0) {
    state.SkipWithError("no authentication block");
    return;
  }
  std::vector<char> connectMsg = message(EXE_CONNECT, &ec, xdr_exeConnect, &auth);
  std::vector<char> chdirMsg = message(EXE_CHDIR, &cd, xdr_exeChdir, nullptr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(standIn().exe.port()));
  inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  char reply[VN_HDR_LEN];
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      write(fd, connectMsg.data(), connectMsg.size()) != ssize_t(connectMsg.size()) ||
      !benchutil::readAll(fd, reply, sizeof reply)) {
    close(fd);
    state.SkipWithError("raw connect failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < REQUESTS; i++)
      if (write(fd, chdirMsg.data(), chdirMsg.size()) != ssize_t(chdirMsg.size()) ||
          !benchutil::readAll(fd, reply, sizeof reply)) {
        state.SkipWithError("raw round trip failed");
        close(fd);
        return;
      }
    state.PauseTiming();
    standIn().exe.requests();
    state.ResumeTiming();
  }
  close(fd);
  state.counters["requests"] = REQUESTS;
}
BENCHMARK(BM_RawTcpRequestReply10k)->Unit(benchmark::kMillisecond);

} // namespace
