// vhinfo as a user runs it, a whole process against a minicluster of 5,000 and 10,000
// demo-shaped hosts: wall and CPU time and peak memory of the plain and the long view,
// with the reply's size that the memory is measured against; beside it, the CPU time of the
// query that the program makes (vnGetHostInfo of every host, alone in a fresh process), against
// which the plain view's whole-process CPU is measured (cpu/vnGetHostInfo).
#include "demohosts.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

struct Cluster {
  vorntest::MiniCluster mc;
  vorntest::ClusterClient client{mc};
  size_t replyBytes = 0;
  explicit Cluster(int hosts) : mc(demo::clusterYaml(hosts)) {
    std::vector<char> body;
    if (!demo::rawRoundTrip(demo::rawRequest(), body, replyBytes)) replyBytes = 0;
  }
};

Cluster &cluster(int hosts) {
  // One at a time: the client's environment points at the cluster of the current size.
  static std::unique_ptr<Cluster> c;
  static int size = 0;
  if (size != hosts) {
    c.reset();
    c = std::make_unique<Cluster>(hosts);
    size = hosts;
  }
  return *c;
}

struct Run {
  bool ok = false;
  double wall = 0, cpu = 0;
  long peakKb = 0;
};

// Runs the program with the view's option (none for the plain view), its output thrown
// away, and measures it from outside.
Run runVhinfo(const char *option) {
  Run r;
  double start = demo::wallNow();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const char *argv[] = {VHINFO_PROGRAM, option, nullptr};
    execv(VHINFO_PROGRAM, const_cast<char **>(argv));
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.wall = demo::wallNow() - start;
  r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  r.peakKb = use.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The CPU seconds of vnGetHostInfo of every host as the program makes it: the one call
// of a fresh process of the shared library (bench_hostquery_once), with what the kernel
// spent on its behalf; -1 when the query fails.
double queryCpu() {
  FILE *p = popen(HOSTQUERY_PROGRAM, "r");
  if (!p) return -1;
  double ms = -1;
  if (fscanf(p, "%lf", &ms) != 1) ms = -1;
  return pclose(p) == 0 && ms >= 0 ? ms / 1e3 : -1;
}

// Both views in each iteration, so that their ratio compares like with like.
void BM_VhinfoProcess(benchmark::State &state) {
  const int hosts = int(state.range(0));
  Cluster &c = cluster(hosts);
  if (c.replyBytes == 0) {
    state.SkipWithError("the cluster does not answer");
    return;
  }
  double wall = 0, cpu = 0, longWall = 0, longCpu = 0, query = 0;
  long peak = 0, longPeak = 0;
  for (auto _ : state) {
    const double q = queryCpu();
    if (q < 0) {
      state.SkipWithError("vnGetHostInfo failed");
      return;
    }
    query += q;
    Run plain = runVhinfo(nullptr);
    Run full = runVhinfo("-l");
    if (!plain.ok || !full.ok) {
      state.SkipWithError("vhinfo failed");
      return;
    }
    wall += plain.wall;
    cpu += plain.cpu;
    longWall += full.wall;
    longCpu += full.cpu;
    peak = std::max(peak, plain.peakKb);
    longPeak = std::max(longPeak, full.peakKb);
  }
  const double n = double(state.iterations());
  const double mb = 1024.0 * 1024.0;
  state.counters["hosts"] = hosts;
  state.counters["reply_MB"] = double(c.replyBytes) / mb;
  state.counters["wall_ms"] = wall / n * 1e3;
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["peak_MB"] = double(peak) / 1024.0;
  state.counters["peak/(3reply+8MB)"] =
      double(peak) * 1024.0 / (3.0 * double(c.replyBytes) + 8 * mb);
  state.counters["l_wall_ms"] = longWall / n * 1e3;
  state.counters["l_cpu_ms"] = longCpu / n * 1e3;
  state.counters["l_peak_MB"] = double(longPeak) / 1024.0;
  state.counters["l/plain_wall"] = longWall / wall;
  state.counters["l/plain_cpu"] = longCpu / cpu;
  state.counters["query_cpu_ms"] = query / n * 1e3;
  state.counters["cpu/vnGetHostInfo"] = cpu / query;
}
BENCHMARK(BM_VhinfoProcess)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
