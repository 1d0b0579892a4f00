// One full process scan of vnps (stat and io of every process, the rates, the file written
// and renamed) with 10,000 extra sleeping processes, beside a bare loop that reads the same
// stat and io files in the same iteration.
#include "vnps.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int EXTRA_PROCESSES = 10000;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Every scan sees a clock one second later, so that each one reads the io files.
time_t tick = 1000000;
time_t nextSecond() {
  return ++tick;
}

// Sleeping children that die with the benchmark; as many as the machine allows.
std::vector<pid_t> startSleepers(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; i++) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  return pids;
}

// The reference: the files a scan reads, read and nothing more.
size_t bareLoop() {
  static char buf[PS_STAT_BUF];
  size_t bytes = 0;
  DIR *dir = opendir("/proc");
  if (!dir) return 0;
  char path[64];
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    for (const char *name : {"stat", "io"}) {
      snprintf(path, sizeof path, "/proc/%s/%s", e->d_name, name);
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = read(fd, buf, sizeof buf - 1);
      if (n > 0) bytes += size_t(n);
      close(fd);
    }
  }
  closedir(dir);
  return bytes;
}

void BM_ScanVsBareReads(benchmark::State &state) {
  std::vector<pid_t> sleepers = startSleepers(EXTRA_PROCESSES);
  char dir[] = "/tmp/bench_vnps.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  psSettings.infoFile = std::string(dir) + "/vnps.info.benchhost";
  psSettings.gpuCache = std::string(dir) + "/vnnv_ps.out";
  psSettings.gpuSampling = false;
  psPort_ = 4711;
  vnSetClock_(nextSecond);
  scan_procs(); // the first sight of every process fills the counter table
  double scan = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(bareLoop());
    auto t1 = Clock::now();
    scan_procs();
    auto t2 = Clock::now();
    reference += seconds(t0, t1);
    scan += seconds(t1, t2);
    state.SetIterationTime(seconds(t1, t2));
  }
  state.counters["extra_processes"] = double(sleepers.size());
  state.counters["listed"] = double(psNumProcs_());
  state.counters["bare_ms"] = reference * 1e3 / double(state.iterations());
  state.counters["scan_ms"] = scan * 1e3 / double(state.iterations());
  state.counters["ratio"] = scan / reference;
  vnSetClock_(nullptr);
  for (pid_t pid : sleepers) kill(pid, SIGKILL);
  for (pid_t pid : sleepers) waitpid(pid, nullptr, 0);
  unlink(psSettings.infoFile.c_str());
  rmdir(dir);
}

BENCHMARK(BM_ScanVsBareReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
