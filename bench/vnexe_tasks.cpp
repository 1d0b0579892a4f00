// Short tasks ("true") started and reaped one after another through the real vnexe on
// loopback, with this program as client and task terminal, against posix_spawn and waitpid
// of the same program. The server runs as root: without root the vnexe figure is skipped.
// The server does not outlive the benchmark, however it ends short of SIGKILL
// (childguard.h).
#include "benchutil.h"
#include "lib.h"
#include "lib.msg.h"
#include "lib.rexec.h"
#include "minicluster.h"
#include "testenv.h"
#include "vnexestart.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Times one start-to-finish round trip per iteration, once as a plain spawn and once as a request
// to a server. Host's constructor writes a configuration, starts the server, connects to it and
// opens a listening socket. Its run method sends a request down the first connection, then reads
// framed messages from a second one, accepted on that socket, until the task's status arrives.
// Both connections stay open between runs, so each run continues the stream where the last one
// stopped.
extern char **environ;

namespace {

constexpr const char *kProgram = "/bin/true";

void BM_PosixSpawnWaitpid(benchmark::State &state) {
  char *argv[] = {const_cast<char *>(kProgram), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int st;
    // Reaping inside the loop keeps finished children from piling up as zombies; st is not looked
    // at.
    waitpid(pid, &st, 0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Reads exactly n bytes, joining short reads. The 10 seconds apply to each wait, not to the whole,
// so a slow sender can take longer in total. A timeout, an error or end of stream gives false,
// with buf possibly part filled.
bool readFull(int fd, char *buf, size_t n) {
  for (size_t have = 0; have < n;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    const ssize_t r = read(fd, buf + have, n - have);
    if (r <= 0) return false;
    have += size_t(r);
  }
  return true;
}

// The server on a minicluster of this machine, as root, and a connection to it.
class Host {
public:
  Host() {
    chmod(serverDir_.path().c_str(), 0755);
    chmod(logDir_.path().c_str(), 0755);
    vorntest::installStub(serverDir_.path(), "vnauth");
    char machine[256] = "";
    gethostname(machine, sizeof machine - 1);
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: localhost\nconf: {"
       << "VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\", VN_AUTH: vnauth, "
       << "VN_EXE_PORT: \"" << lease_.port() << "\", "
       << "VN_SERVERDIR: \"" << serverDir_.path() << "\", "
       << "VN_LOGDIR: \"" << logDir_.path() << "\", VN_EXE_TIMEOUT: \"5\"}\n"
       << "hosts:\n  - {name: localhost, addr: 127.0.0.1, server: true}\n"
       << "  - {name: " << machine << ", addr: 127.0.0.2, server: true}\n";
    cluster_ = std::make_unique<vorntest::MiniCluster>(fx.str());
    chmod(cluster_->confDir().c_str(), 0755);
    setenv("VN_ENVDIR", cluster_->confDir().c_str(), 1);
    unsetenv("VN_CONFDIR");
    // This may renew lease_ and rewrite the port in the configuration, so the client side is set
    // up only afterwards.
    daemon_ = benchutil::startGuardedVnexe(benchutil::environWith({}), logDir_.path(),
                                           cluster_->confDir(), lease_);
    if (daemon_ == 0) {
      why_ = "vnexe did not start";
      return;
    }
    if (vnInitRex(1, 0) < 0) {
      why_ = "vnInitRex failed";
      return;
    }
    sock_ = vnConnect("localhost");
    if (sock_ < 0 || lsConnWait_("localhost") < 0) {
      why_ = "no connection to vnexe, library error " + std::to_string(vnerrno);
      sock_ = -1;
    }
    ls_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in la = vorntest::loopbackAddr(0);
    bind(ls_, reinterpret_cast<sockaddr *>(&la), sizeof la);
    listen(ls_, 4);
    ttPort_ = vorntest::boundPort(ls_);
  }
  ~Host() {
    if (tt_ >= 0) close(tt_);
    if (ls_ >= 0) close(ls_);
    if (sock_ >= 0) close(sock_);
    benchutil::endGuardedVnexe(daemon_, cluster_->confDir());
  }
  // sock_ alone decides: it keeps its initial -1 when the constructor returns early, and why_ then
  // holds the reason.
  bool ok() const { return sock_ >= 0; }
  const std::string &why() const { return why_; }

  // Starts one task and waits for its status on the link; false on any failure.
  bool run(int rpid) {
    exeBill bill{};
    bill.retport = htons(ttPort_);
    bill.rpid = rpid;
    snprintf(bill.cwd, sizeof bill.cwd, "/tmp");
    char *argv[] = {const_cast<char *>(kProgram), nullptr};
    bill.argv = argv;
    getLimits(bill.vnLimits);
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = EXE_EXEC;
    char buf[8192];
    if (writeEncodeMsg_(sock_, buf, sizeof buf, &hdr, &bill, b_write_fix, xdr_exeBill, 0) < 0)
      return false;
    // Only the first run waits for a connection; later runs reuse tt_, so that cost falls on the
    // first iteration alone.
    if (tt_ < 0) {
      pollfd p{ls_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return false;
      tt_ = accept(ls_, nullptr, nullptr);
    }
    for (;;) {
      char h[16];
      if (!readFull(tt_, h, 16)) return false;
      // Header numbers are big-endian: the signed opcode in bytes 2-3, the body length in 4-7, the
      // tag in 10-11. Length bytes 00 00 01 02 give 258.
      const int op = int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
      const int tag = uint8_t(h[10]) << 8 | uint8_t(h[11]);
      const uint32_t len = uint32_t(uint8_t(h[4])) << 24 | uint32_t(uint8_t(h[5])) << 16 |
                           uint32_t(uint8_t(h[6])) << 8 | uint8_t(h[7]);
      std::vector<char> body(len);
      // Bodies of unwanted messages are read too, so that the next header starts at the right
      // byte.
      if (len && !readFull(tt_, body.data(), len)) return false;
      if (op == EXE2TT_STATUS && tag == (rpid & 0xffff)) return true;
    }
  }

private:
  vorntest::TempDir serverDir_, logDir_;
  // vnexe's port and its control port five above.
  vorntest::PortLease lease_{6};
  pid_t daemon_ = 0;
  std::unique_ptr<vorntest::MiniCluster> cluster_;
  int sock_ = -1, ls_ = -1, tt_ = -1;
  uint16_t ttPort_ = 0;
  std::string why_;
};

void BM_VnexeTrue(benchmark::State &state) {
  if (geteuid() != 0) {
    state.SkipWithError("vnexe runs as root: run the benchmark as root");
    return;
  }
  Host host;
  if (!host.ok()) {
    state.SkipWithError(host.why().c_str());
    return;
  }
  int rpid = 0;
  for (auto _ : state) {
    // The id stays within 1 to 30000 and so fits the 16-bit tag that run compares: a counter of 1
    // gives 2, 29999 gives 30000, and 30000 wraps to 1.
    if (!host.run(++rpid % 30000 + 1)) {
      state.SkipWithError("a task did not report its end");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The work happens largely in other processes, which this one's CPU time would miss, hence real
// time.
BENCHMARK(BM_PosixSpawnWaitpid)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);
BENCHMARK(BM_VnexeTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);

} // namespace
