// Job submission: vnSubmit of a job whose script is 4 KiB (checks, the user child, the job
// script, the request and its reply) to the minicluster's scheduler, against a bare TCP
// exchange of the very bytes one such submission sends and receives.
#include "benchutil.h"
#include "libs.comm.h"
#include "minicluster.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string fixture(const std::string &dir) {
  return "cluster: bench\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "vnsched:\n  submit: {" +
         (dir.empty() ? std::string() : "dir: " + dir) + "}\n";
}

// A command of about 4 KiB: the job script carries it whole.
const std::string &command() {
  static const std::string cmd = [] {
    std::string c = "#!/bin/sh\n";
    while (c.size() < 4096) c += "echo step $((i=i+1)) of the pipeline >> log.txt\n";
    return c;
  }();
  return cmd;
}

VN_LONG_INT submitOnce() {
  submit s{};
  for (int &l : s.rLimits) l = -1;
  std::string cmd = command();
  s.command = cmd.data();
  submitReply reply{};
  const VN_LONG_INT id = vnSubmit(&s, &reply);
  free(reply.queue);
  free(reply.invalidJobName);
  return id;
}

struct Cluster {
  vorntest::TempDir kept;
  std::string request, jobFile; // the bytes of one submission, from a first cluster
  std::unique_ptr<vorntest::MiniCluster> mc;
  std::unique_ptr<vorntest::ClusterClient> client;
  Cluster() {
    setenv("VSUB_QUIET", "1", 1);
    {
      vorntest::MiniCluster first(fixture(kept.path()));
      vorntest::ClusterClient c(first);
      benchutil::reloadParams(1, 5);
      submitOnce();
      auto read = [&](const char *name) {
        std::ifstream in(kept.path() + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      };
      request = read("1.req");
      jobFile = read("1.job");
    }
    mc = std::make_unique<vorntest::MiniCluster>(fixture(""));
    client = std::make_unique<vorntest::ClusterClient>(*mc);
    benchutil::reloadParams(1, 5);
  }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

void BM_VnSubmit4KiBScript(benchmark::State &state) {
  cluster();
  for (auto _ : state) {
    if (submitOnce() <= 0) {
      state.SkipWithError("the submission failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VnSubmit4KiBScript)->UseRealTime()->Iterations(10000);

bool unpack(char *buf, VNHeader &hdr) {
  XDR x;
  xdrmem_create(&x, buf, VN_HDR_LEN, XDR_DECODE);
  const bool ok = xdr_VNHeader(&x, &hdr);
  xdr_destroy(&x);
  return ok;
}

// The reference: connect, write the header, the request and the job file as one
// submission does, read the reply header and body.
void BM_RawSubmissionBytes(benchmark::State &state) {
  Cluster &c = cluster();
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = BATCH_JOB_SUB;
  hdr.length = uint32_t(c.request.size());
  char head[VN_HDR_LEN];
  xdr_packVNHeader(head, &hdr);
  std::string bytes(head, sizeof head);
  bytes += c.request;
  const uint32_t jfLen = htonl(uint32_t(c.jobFile.size()));
  bytes.append(reinterpret_cast<const char *>(&jfLen), 4);
  bytes += c.jobFile;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer.sin_port = getSchedPort();
  std::vector<char> body(4096);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    char reply[VN_HDR_LEN];
    VNHeader rh{};
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0 &&
              write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
              benchutil::readAll(fd, reply, sizeof reply) && unpack(reply, rh) &&
              rh.length <= body.size() && benchutil::readAll(fd, body.data(), rh.length);
    close(fd);
    if (!ok) {
      state.SkipWithError("the raw exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSubmissionBytes)->UseRealTime()->Iterations(10000);

} // namespace
