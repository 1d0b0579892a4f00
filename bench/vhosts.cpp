// vhosts as a user runs it, a whole process against a minicluster of 5,000 demo-shaped
// hosts, beside vhinfo on the same cluster in the same iteration: wall and CPU time and
// peak memory of the short and the long listing, and their ratios to vhinfo's listing.
#include "demohosts.h"
#include "minicluster.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Cluster {
  vorntest::MiniCluster mc;
  vorntest::ClusterClient client{mc};
  explicit Cluster(int hosts) : mc(demo::clusterYaml(hosts)) {}
};

struct Run {
  bool ok = false;
  double wall = 0, cpu = 0;
  long peakKb = 0;
};

// Runs the program with one option (or none), its output thrown away, measured from outside.
Run runProgram(const std::string &program, const char *option) {
  Run r;
  const double start = demo::wallNow();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const char *argv[] = {program.c_str(), option, nullptr};
    execv(program.c_str(), const_cast<char **>(argv));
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

void BM_VhostsProcess(benchmark::State &state) {
  const int hosts = int(state.range(0));
  static std::unique_ptr<Cluster> c = std::make_unique<Cluster>(hosts);
  const std::string vhosts = VHOSTS_PROGRAM, vhinfo = VHINFO_PROGRAM;
  double wall = 0, cpu = 0, longWall = 0, longCpu = 0, refWall = 0, refCpu = 0;
  long peak = 0, refPeak = 0;
  for (auto _ : state) {
    Run plain = runProgram(vhosts, nullptr);
    Run full = runProgram(vhosts, "-l");
    Run ref = runProgram(vhinfo, nullptr);
    if (!plain.ok || !full.ok || !ref.ok) {
      state.SkipWithError("a command failed");
      return;
    }
    wall += plain.wall;
    cpu += plain.cpu;
    longWall += full.wall;
    longCpu += full.cpu;
    refWall += ref.wall;
    refCpu += ref.cpu;
    peak = std::max(peak, plain.peakKb);
    refPeak = std::max(refPeak, ref.peakKb);
  }
  const double n = double(state.iterations());
  state.counters["hosts"] = hosts;
  state.counters["wall_ms"] = wall / n * 1e3;
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["peak_MB"] = double(peak) / 1024.0;
  state.counters["l_wall_ms"] = longWall / n * 1e3;
  state.counters["l_cpu_ms"] = longCpu / n * 1e3;
  state.counters["vhinfo_wall_ms"] = refWall / n * 1e3;
  state.counters["vhinfo_cpu_ms"] = refCpu / n * 1e3;
  state.counters["vhinfo_peak_MB"] = double(refPeak) / 1024.0;
  state.counters["wall/vhinfo"] = wall / refWall;
  state.counters["l_wall/vhinfo"] = longWall / refWall;
}
BENCHMARK(BM_VhostsProcess)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
