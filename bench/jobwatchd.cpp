// Replaying a million mixed events into the job information service's job table, beside
// the library's plain walk of the same event file; the heap each kept job costs.
#include "jobwatchd_testlib.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

using namespace jwtest;

constexpr long EVENTS = 1000000;
constexpr int ARRAY_EVERY = 7000; // one job in so many is an array of ARRAY_SIZE
constexpr int ARRAY_SIZE = 1000;

// A job's life as the scheduler logs it: submission, start, accepted start, execution,
// now and then a message or a modification, the finish and the scheduler's cleaning of
// the job (a type the service reads past). An array's elements each start and finish.
struct Cluster {
  std::string root, data;
  long events = 0;
  long submissions = 0, finishes = 0;
  Cluster() {
    char tmpl[] = "/tmp/bench_jobwatchd.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    root = tmpl;
    data = root + "/work/data";
    std::filesystem::create_directories(data);
    EventWriter w(data + "/vn.data", "w");
    w.raw("#0\n"); // the header of a current event file: no switched part to skip
    time_t t = 1700000000;
    for (int job = 1; events < EVENTS; job++) {
      auto put = [&](const std::unique_ptr<eventRec> &rec) {
        if (!w.put(rec)) abort();
        events++;
      };
      submissions++;
      if (job % ARRAY_EVERY == 0) {
        put(newJobRec(job, "sweep[1-" + std::to_string(ARRAY_SIZE) + "]", t));
        for (int i = 1; i <= ARRAY_SIZE; i++) {
          put(startRec(job, i, t + 1));
          put(statusRec(job, i, JOB_STAT_DONE, t + 2, t + 2));
          finishes++;
        }
        continue;
      }
      put(newJobRec(job, "job" + std::to_string(job), t));
      put(startRec(job, 0, t + 1));
      put(acceptRec(job, 0, t + 1));
      put(executeRec(job, 0, t + 1));
      if (job % 4 == 0) put(msgRec(job, 0, "checkpoint written", t + 2));
      if (job % 4 == 1) {
        auto mod = modRec(std::to_string(job).c_str(), t + 2);
        mod->eventLog.jobModLog.options = 0x2;
        mod->eventLog.jobModLog.queue = S("long");
        put(mod);
      }
      put(statusRec(job, 0, job % 10 ? JOB_STAT_DONE : JOB_STAT_EXIT, t + 3, t + 3));
      finishes++;
      auto clean = record(EVENT_JOB_CLEAN, t + 4);
      clean->eventLog.jobCleanLog.jobId = job;
      put(clean);
      t += 1;
    }
    setenv("VN_ENVDIR", (root + "/etc").c_str(), 1);
  }
  ~Cluster() { std::filesystem::remove_all(root); }
};

long walk(const Cluster &c) {
  eventLogFile f{};
  snprintf(f.eventDir, sizeof f.eventDir, "%s", c.data.c_str());
  f.endTime = 1L << 40;
  int lineNum = 0;
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  if (!h) abort();
  long n = 0;
  while (vnGetELogRec(h, &lineNum)) n++;
  vnCloseELog(h);
  return n;
}

// What the process holds in memory: the table's heap texts and its record blocks alike.
long residentBytes() {
  long size = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ReplayVsPlainWalk(benchmark::State &state) {
  static Cluster cluster;
  double replay = 0, plain = 0;
  long walked = 0;
  double bytesPerJob = 0;
  int jobs = 0;
  for (auto _ : state) {
    destroyJobTable_();
    malloc_trim(0);
    const long before = residentBytes();
    auto t0 = Clock::now();
    if (readVnDataFile("vn.data") != 0) abort();
    auto t1 = Clock::now();
    walked = walk(cluster);
    auto t2 = Clock::now();
    jobs = total_jobs();
    bytesPerJob = double(residentBytes() - before) / jobs;
    replay += seconds(t0, t1);
    plain += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  destroyJobTable_();
  const double it = double(state.iterations());
  state.counters["replay_ms"] = 1000 * replay / it;
  state.counters["plain_ms"] = 1000 * plain / it;
  state.counters["ratio"] = replay / plain;
  state.counters["events_per_s"] = double(cluster.events) * it / replay;
  state.counters["events"] = double(walked);
  state.counters["submit_pct"] = 100.0 * double(cluster.submissions) / double(cluster.events);
  state.counters["finish_pct"] = 100.0 * double(cluster.finishes) / double(cluster.events);
  state.counters["jobs_kept"] = jobs;
  state.counters["rss_B_per_job"] = bytesPerJob;
}

BENCHMARK(BM_ReplayVsPlainWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
