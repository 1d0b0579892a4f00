// The binding's job query: 100,000 jobs from the minicluster's scheduler turned into JSON
// through VNJobInfo, against the library's own read loop with a plain JSON dump of the
// same fields straight from the library's records. Peak memory goes in the counters.
#include "benchutil.h"
#include "job.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vnsched.h>

namespace {

constexpr int NUM_JOBS = 100000;

std::string fixture() {
  return benchutil::jobsFixture(NUM_JOBS, "conf: {VN_SHAREDIR: /tmp}\n");
}

// Every job of every user through the library's loop; whether all of them came.
bool readEveryJob() {
  jobInfoHead *h = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0);
  int read = 0;
  while (h && vnReadJobInfo(nullptr)) read++;
  vnCloseJobInfo();
  return h && read == NUM_JOBS;
}

// The cluster, initialised and past the stand-in's first encoding of every job, so that
// no measured query pays for what only the first one costs. The stand-in reads its large
// fixture after it starts answering, so the first calls may time out.
struct Cluster {
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
  bool ready = false;
  Cluster() {
    for (int i = 0; i < 30 && !ready; i++) {
      vornclient::VnLock lock;
      ready = vornclient::VNInit(lock) && readEveryJob();
    }
  }
};
Cluster &cluster() {
  static Cluster c;
  return c;
}

double peakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void BM_VNJobInfoToJson(benchmark::State &state) {
  if (!cluster().ready) return state.SkipWithError("the cluster did not answer");
  size_t bytes = 0;
  for (auto _ : state) {
    vornclient::VnLock lock;
    vornclient::JobInfoReq req;
    req.User = "all";
    req.Long = 1;
    auto jobs = vornclient::VNJobInfo(lock, req);
    if (!jobs || jobs->size() != size_t(NUM_JOBS)) {
      state.SkipWithError(jobs ? "the job list did not come whole" : jobs.error().text.c_str());
      break;
    }
    const std::string text = vornclient::toJsonText(*jobs);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
  state.counters["json_bytes"] = double(bytes);
  state.counters["peak_MB"] = peakMb();
}
BENCHMARK(BM_VNJobInfoToJson)->UseRealTime()->Unit(benchmark::kMillisecond);

using Json = nlohmann::ordered_json;

std::string text(const char *s) {
  return s ? s : "";
}

// The reference: the same records read by the library's loop and written as JSON with the
// same keys, field by field from the library's record, with no record of the binding between.
Json plain(const jobInfoEnt &j, jobInfoHead *head, time_t now) {
  Json spec = {{"Command", text(j.submit.command)},
               {"ResourceStr", text(j.submit.resReq)},
               {"Queue", text(j.submit.queue)},
               {"JobName", text(j.submit.jobName)},
               {"MinNumSlots", j.submit.numProcessors},
               {"MaxNumSlots", j.submit.maxNumProcessors},
               {"OutFile", {{"Name", text(j.submit.outFile)}, {"Overwrite", false}}},
               {"ErrFile", {{"Name", text(j.submit.errFile)}, {"Overwrite", false}}},
               {"Cwd", text(j.cwd)}};
  Json out = {{"JobSpec", std::move(spec)},
              {"JobID", {{"JobID", int(uint32_t(j.jobId))}, {"JobIndex", int(j.jobId >> 32)}}},
              {"Cluster", "bench"},
              {"User", text(j.user)},
              {"Status", j.status},
              {"StatusString", j.status == 4 ? "RUN" : "WAIT"},
              {"SubmitTime", j.submitTime},
              {"StartTime", j.startTime},
              {"SubmitHost", text(j.fromHost)},
              {"CPUTime", j.cpuTime},
              {"Resource", Json::object()},
              {"RunTime", j.startTime > 0 ? now - j.startTime : 0},
              {"CPUUsage", 0.0},
              {"LastCPUUsage", j.last_cpu_ut},
              {"ReqGPUs", j.req_gpus},
              {"GPUUsage", Json::object()},
              {"CombinedRes", text(j.combined_resreq)}};
  Json hosts = Json::array();
  for (int i = 0; i < j.numExHosts; i++) hosts.push_back(text(j.exHosts[i]));
  out["ExecHosts"] = std::move(hosts);
  if (j.status & 3)
    out["WaitReason"] = Json::array({text(vnPendReason(j.numReasons, j.reasonTb, head, nullptr))});
  return out;
}

void BM_LibraryLoopPlainJson(benchmark::State &state) {
  if (!cluster().ready) return state.SkipWithError("the cluster did not answer");
  size_t bytes = 0;
  for (auto _ : state) {
    jobInfoHead *h = vnOpenJobInfoa(0, nullptr, "all", nullptr, nullptr, 0);
    Json all = Json::array();
    const time_t now = time(nullptr);
    int read = 0;
    while (h)
      if (const jobInfoEnt *j = vnReadJobInfo(nullptr)) {
        all.push_back(plain(*j, h, now));
        read++;
      } else {
        break;
      }
    vnCloseJobInfo();
    if (read != NUM_JOBS) {
      state.SkipWithError("the job list did not come whole");
      break;
    }
    const std::string out = all.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * NUM_JOBS);
  state.counters["json_bytes"] = double(bytes);
  state.counters["peak_MB"] = peakMb();
}
BENCHMARK(BM_LibraryLoopPlainJson)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
