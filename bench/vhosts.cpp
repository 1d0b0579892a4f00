// vhosts as a user runs it, a whole process against a minicluster of 5,000 demo-shaped
// hosts, beside vhinfo on the same cluster in the same iteration: wall and CPU time and
// peak memory of the short and the long listing, and their ratios to vhinfo's listing.
#include "benchutil.h"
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

using benchutil::runProgram;

void BM_VhostsProcess(benchmark::State &state) {
  const int hosts = int(state.range(0));
  static std::unique_ptr<Cluster> c = std::make_unique<Cluster>(hosts);
  const std::string vhosts = VHOSTS_PROGRAM, vhinfo = VHINFO_PROGRAM;
  double wall = 0, cpu = 0, longWall = 0, longCpu = 0, refWall = 0, refCpu = 0;
  long peak = 0, refPeak = 0;
  for (auto _ : state) {
    benchutil::ProcessRun plain = runProgram(vhosts, nullptr);
    benchutil::ProcessRun full = runProgram(vhosts, "-l");
    benchutil::ProcessRun ref = runProgram(vhinfo, nullptr);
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
