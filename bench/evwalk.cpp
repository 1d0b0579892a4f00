// Finding one job's events among 1,000 switched event files: the job walk through the
// job-id index beside the same walk reading every file, with the files opened and the
// bytes read after the opening scan.
#include "libs.evwalk_testlib.h"

#include "lib.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int FILES = 1000;
constexpr int JOBS_PER_FILE = 40;
constexpr int TARGET = 7;

using namespace evwalktest;

// Each switched file holds the submissions, starts, switches and cleanings of its own 40
// jobs; the target job is submitted in an old file and touched in two later ones.
struct Cluster {
  std::string dir;
  std::string index;
  Cluster() {
    char tmpl[] = "/tmp/bench_evwalk.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    index = dir + "/jobid.idx";
    for (int n = FILES; n >= 1; n--) {
      const long stamp = 1700000000L - n * 3600L;
      std::string body;
      for (int j = 0; j < JOBS_PER_FILE; j++) {
        const int job = 1000 + n * JOBS_PER_FILE + j;
        body += newLine(job, stamp + j) + switchLine(job, stamp + j + 1) +
                cleanLine(job, stamp + j + 2);
      }
      if (n == 900 || n == 400 || n == 3)
        body += switchLine(TARGET, stamp + 100) + cleanLine(TARGET, stamp + 101);
      writeSwitched(dir, stamp, stamp, body);
    }
    writeCurrent(dir, "", cleanLine(TARGET, 1700000001));
    if (sortEventFiles(dir.c_str()) != 0) abort();
    if (updateJobIdIndexFile(index.data(), (dir + "/vn.data").data(), dir.data(), FILES) != 0)
      abort();
  }
  ~Cluster() { std::filesystem::remove_all(dir); }
};

// Bytes this process has read through system calls so far.
long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct WalkResult {
  long events = 0;
  int files = 0;
  long long bytes = 0;
};

WalkResult walk(const Cluster &c, bool useIndex) {
  eventLogFile f{};
  snprintf(f.eventDir, sizeof f.eventDir, "%s", c.dir.c_str());
  f.endTime = 1L << 40;
  int64_t ids[] = {TARGET};
  jobIdIndexS idx{};
  if (useIndex && vnOpenJobIdIndex(c.index.c_str(), &idx) != 0) abort();
  WalkResult r;
  int lineNum = 0;
  // Both walks open with the same scan of the switched files' first lines; what they
  // read after it is what the index saves.
  eventLogHandle *h = vnOpenELog(&f, &lineNum);
  if (!h) abort();
  const long long before = bytesRead();
  // The first event file, and the index file itself.
  int file = h->curOpenFile, opened = useIndex ? 2 : 1;
  for (;;) {
    eventRec *rec = vnGetNextJobEvent(h, &lineNum, 1, ids, useIndex ? &idx : nullptr);
    if (h->curOpenFile != file) {
      // Without the index every file between is opened; with it only those it names.
      opened += useIndex ? 1 : file - h->curOpenFile;
      file = h->curOpenFile;
    }
    if (!rec) break;
    r.events++;
  }
  vnCloseELog(h);
  vnCloseJobIdIndex(&idx);
  r.bytes = bytesRead() - before;
  r.files = opened;
  return r;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_JobWalkIndexedVsPlain(benchmark::State &state) {
  static Cluster cluster;
  double indexed = 0, plain = 0;
  WalkResult wi, wp;
  for (auto _ : state) {
    auto t0 = Clock::now();
    wi = walk(cluster, true);
    auto t1 = Clock::now();
    wp = walk(cluster, false);
    auto t2 = Clock::now();
    indexed += seconds(t0, t1);
    plain += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  const double it = double(state.iterations());
  state.counters["indexed_ms"] = 1000 * indexed / it;
  state.counters["plain_ms"] = 1000 * plain / it;
  state.counters["ratio"] = indexed / plain;
  state.counters["indexed_files"] = wi.files;
  state.counters["plain_files"] = wp.files;
  state.counters["indexed_MiB"] = double(wi.bytes) / (1 << 20);
  state.counters["plain_MiB"] = double(wp.bytes) / (1 << 20);
  // The plain walk also gives every submission; the job's own events are the same.
  state.counters["indexed_events"] = double(wi.events);
}

BENCHMARK(BM_JobWalkIndexedVsPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
