// Packed submission: 1,000 jobs over one kept channel to the minicluster's scheduler, with
// and without the site's esub stand-in installed, against the reference of 1,000 single
// submissions (vnSubmit: a connection and a user child each) of the same job.
#include "benchutil.h"
#include "libs.comm.h"
#include "libs.submit.h"
#include "minicluster.h"
#include "testenv.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kJobs = 1000;

struct Cluster {
  vorntest::TempDir hookDir;
  std::unique_ptr<vorntest::MiniCluster> mc;
  std::unique_ptr<vorntest::ClusterClient> client;
  Cluster() {
    setenv("VSUB_QUIET", "1", 1);
    chmod(hookDir.path().c_str(), 0755);
    vorntest::installStub(hookDir.path(), "esub");
    setenv("STUB_HOOK_OUTPUT", "policy=ok", 1);
    mc = std::make_unique<vorntest::MiniCluster>(
        "cluster: bench\nmaster: hosta\nconf: {VN_AUTH: setuid}\nhosts:\n"
        "  - {name: hosta, addr: 127.0.0.1, server: true}\n");
    client = std::make_unique<vorntest::ClusterClient>(*mc);
    benchutil::reloadParams(1, 5);
  }
  // The server directory: the stand-in's when the esub is wanted, else none.
  void esub(bool installed) {
    free(genParams_[VN_SERVERDIR].paramValue);
    genParams_[VN_SERVERDIR].paramValue = installed ? strdup(hookDir.path().c_str()) : nullptr;
  }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

submit job(char *command) {
  submit s{};
  for (int &l : s.rLimits) l = -1;
  s.command = command;
  return s;
}

void packThousand(benchmark::State &state, bool withEsub) {
  Cluster &c = cluster();
  c.esub(withEsub);
  char command[] = "sleep 10";
  for (auto _ : state) {
    const int ch = vnSchedConnect();
    bool ok = ch >= 0;
    for (int i = 0; ok && i < kJobs; i++) {
      submit s = job(command);
      submitReply reply{};
      ok = vnPackSubmit(ch, &s, &reply) > 0;
    }
    if (ch >= 0) vnSchedClose(ch);
    if (!ok) {
      state.SkipWithError("a packed submission failed");
      break;
    }
  }
  c.esub(false);
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_Packed1000Jobs(benchmark::State &state) {
  packThousand(state, false);
}
BENCHMARK(BM_Packed1000Jobs)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Packed1000JobsWithEsub(benchmark::State &state) {
  packThousand(state, true);
}
BENCHMARK(BM_Packed1000JobsWithEsub)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the same jobs submitted one by one.
void BM_Single1000Submissions(benchmark::State &state) {
  Cluster &c = cluster();
  c.esub(false);
  char command[] = "sleep 10";
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; ok && i < kJobs; i++) {
      submit s = job(command);
      submitReply reply{};
      ok = vnSubmit(&s, &reply) > 0;
      free(reply.queue);
      free(reply.invalidJobName);
    }
    if (!ok) {
      state.SkipWithError("a submission failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_Single1000Submissions)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
