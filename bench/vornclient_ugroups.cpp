// The binding's user group join: VNUGInfo over 1,000 user groups of 100 users each against
// its three library answers (groups, users, every user's jobs) on the same minicluster.
#include "groups.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vnsched.h>

namespace {

// Builds one synthetic cluster as YAML text and times two ways of reading it: the joined query,
// and the three separate library calls behind it. Both benchmarks call groupCluster before their
// loop, so whichever runs first pays for the setup outside its timing. The constants size the
// fixture and also serve as the expected counts that end a benchmark with an error.
constexpr int GROUPS = 1000, MEMBERS = 100, JOBS = 5000;

std::string groupsYaml() {
  std::string y = "cluster: groups\nmaster: hosta\nadmins: [vnadmin]\n"
                  "hosts:\n  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "vnsched:\n  groups:\n";
  for (int g = 0; g < GROUPS; g++) {
    y += "    - {name: ug" + std::to_string(g) +
         ", type: user, max_jobs: 50, numRunJobs: 3,"
         " members: \"";
    // Names are separated by spaces and no user is in two groups: ug0 holds u0 to u99, ug999 holds
    // u99900 to u99999.
    for (int m = 0; m < MEMBERS; m++) y += (m ? " u" : "u") + std::to_string(g * MEMBERS + m);
    y += "\"}\n";
  }
  y += "  users:\n";
  for (int g = 0; g < GROUPS; g++)
    y += "    - {name: ug" + std::to_string(g) + ", numJobs: 9, numPEND: 4, numRUN: 5}\n";
  y += "  jobs:\n";
  // Jobs cycle through 2000 users, and odd ones get status 4. Job 4999 has id 5099, user u999,
  // queue q4 and group ug999, though u999 is listed as a member of ug9.
  for (int j = 0; j < JOBS; j++)
    y += "    - {id: " + std::to_string(100 + j) + ", user: u" + std::to_string(j % 2000) +
         ", status: " + (j % 2 ? "4" : "1") + ", queue: q" + std::to_string(j % 5) +
         ", hosts: [hosta], numProcessors: 4, userGroup: ug" + std::to_string(j % GROUPS) +
         ", cwd: /w}\n";
  return y;
}

struct GroupCluster {
  vorntest::MiniCluster mc{groupsYaml()};
  vorntest::ClusterClient client{mc};
  GroupCluster() { setenv("VN_SHAREDIR", "/tmp", 1); }
};
GroupCluster &groupCluster() {
  static GroupCluster c;
  return c;
}

void BM_VNUGInfo1000x100(benchmark::State &state) {
  groupCluster();
  for (auto _ : state) {
    vornclient::VnLock lock;
    auto ug = vornclient::VNUGInfo(lock, {});
    // Extra entries are accepted here; only a count below GROUPS is an error.
    if (!ug || ug->size() < size_t(GROUPS)) {
      state.SkipWithError(ug ? "not every group came" : ug.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(ug->data());
  }
  state.SetItemsProcessed(state.iterations() * GROUPS);
}
BENCHMARK(BM_VNUGInfo1000x100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ThreeLibraryQueries1000x100(benchmark::State &state) {
  groupCluster();
  char *none[] = {nullptr};
  for (auto _ : state) {
    ugroupInfoReply *groups = vnUGInfo(none, 0, 0x10);
    int users = 0;
    userInfoEnt *u = vnUserInfo(none, &users, 0);
    jobInfoHead *h = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0);
    int read = 0;
    while (h && vnReadJobInfo(nullptr)) read++;
    vnCloseJobInfo();
    // All three answers are checked after the job list is closed, so a failure leaves no list
    // open.
    if (!groups || groups->ngroups != GROUPS || !u || read != JOBS) {
      state.SkipWithError("a library query failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * GROUPS);
}
BENCHMARK(BM_ThreeLibraryQueries1000x100)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
