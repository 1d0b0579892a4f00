// One select expression, written by the requirement parser, evaluated by the service's
// Tcl evaluator on 10,000 hosts, beside the same condition compiled as C++ over the same
// host records.
#include "vorntcl.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

constexpr int HOSTS = 10000;
constexpr int NUM_INDX = 11;
const char *const INDEX_NAMES[NUM_INDX] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                                           "ls",   "it",  "tmp",  "swp", "mem"};
constexpr const char *REQUIREMENT = "type==linux && mem>4000 && ncpus>=32 && r1m<8 && gpu";

// Built on the first call and shared afterwards: v and items are static, so the resTable pointer
// that the parser follows stays valid after the return.
vnInfo *parserInfo() {
  static vnInfo v;
  static std::vector<resItem> items;
  if (items.empty()) {
    auto add = [](const char *name, int type, int flags) {
      resItem it{};
      strcpy(it.name, name);
      it.valueType = type;
      it.flags = flags;
      items.push_back(it);
    };
    // The load indices go in first, in the order of INDEX_NAMES, the same order in which Cluster
    // fills a host's loads.
    for (const char *n : INDEX_NAMES) add(n, LS_NUMERIC, RESF_BUILTIN | RESF_DYNAMIC);
    add("ncpus", LS_NUMERIC, RESF_BUILTIN);
    add("type", LS_STRING, RESF_BUILTIN);
    add("model", LS_STRING, RESF_BUILTIN);
    add("gpu", LS_BOOLEAN, 0);
    add("site", LS_STRING, 0);
    v.nRes = int(items.size());
    // Taken only after the last add, since a push_back that grows the vector would move the items
    // and leave this pointer dangling.
    v.resTable = items.data();
    v.nTypes = 2;
    strcpy(v.hostTypes[0], "linux");
    strcpy(v.hostTypes[1], "aix");
    v.numIndx = NUM_INDX;
  }
  return &v;
}

// Owns the arrays that the host records point into. The vectors get their full size before an
// address is taken, and must not be resized while hosts is in use.
struct Cluster {
  std::vector<std::vector<float>> loads;
  std::vector<int> status, resMaps;
  std::vector<tclHostData> hosts;
  Cluster() {
    loads.resize(HOSTS);
    status.assign(HOSTS, 0);
    resMaps.resize(HOSTS);
    hosts.resize(HOSTS);
    for (int i = 0; i < HOSTS; i++) {
      // One value per name in INDEX_NAMES: r1m is i % 12 at position 1, mem is i % 9000 at
      // position 10. Host 4001 is the first to match: linux, mem 4001, 64 CPUs, r1m 5 and the gpu
      // bit set.
      loads[size_t(i)] = {0.5f, float(i % 12), 2, 0.3f, 0, 10, 1, 30, 100, 200, float(i % 9000)};
      resMaps[size_t(i)] = i % 3 ? 0x1 : 0;
      tclHostData &h = hosts[size_t(i)];
      h.hostName = const_cast<char *>("node");
      h.maxCpus = 16 << (i % 3);
      h.hostInactivityCount = 0;
      h.status = &status[size_t(i)];
      h.loadIndex = loads[size_t(i)].data();
      h.hostType = const_cast<char *>(i % 5 ? "linux" : "aix");
      h.hostModel = h.fromHostModel = const_cast<char *>("x86_64");
      h.fromHostType = const_cast<char *>("linux");
      h.cpuFactor = 1;
      h.resBitMaps = &resMaps[size_t(i)];
    }
  }
};

// The same condition written out: r1m with its CPU factor, gpu by the host's bit.
bool direct(const tclHostData &h) {
  // With a factor of 1 an index of 8 becomes 7 and passes, while 9 becomes 8 and fails.
  const double r1m = h.loadIndex[1] * h.cpuFactor - 1;
  return strcmp(h.hostType, "linux") == 0 && h.loadIndex[10] > 4000 && h.maxCpus >= 32 && r1m < 8 &&
         (h.resBitMaps[0] & 1);
}

void BM_SelectOnTenThousandHosts(benchmark::State &state) {
  resVal rv{};
  initResVal(&rv);
  if (parseResReq(REQUIREMENT, &rv, parserInfo(), PR_SELECT) != PARSE_OK) {
    state.SkipWithError("requirement does not parse");
    return;
  }
  // The position in this list is the bit number: gpu is bit 0, which direct() tests in resBitMaps,
  // and site is bit 1, hence the string map 0x2.
  char *res[] = {const_cast<char *>("gpu"), const_cast<char *>("site")};
  int strMap = 0x2, numMap = 0;
  tclVnInfo info{NUM_INDX, const_cast<char **>(INDEX_NAMES), 2, res, &strMap, &numMap};
  if (initTcl(&info) != 0) {
    state.SkipWithError("no interpreter");
    return;
  }
  Cluster cluster;
  double mine = 0, reference = 0;
  for (auto _ : state) {
    int matched = 0, expected = 0;
    auto t0 = Clock::now();
    for (tclHostData &h : cluster.hosts) matched += evalResReq(rv.selectStr, &h, 1) == 1;
    auto t1 = Clock::now();
    for (const tclHostData &h : cluster.hosts) expected += direct(h);
    benchmark::DoNotOptimize(expected);
    auto t2 = Clock::now();
    // The two counts must agree, and a count of zero is refused too, because evaluators that both
    // reject every host would prove nothing.
    if (matched != expected || matched == 0) state.SkipWithError("evaluations differ");
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
    // Only the evaluator's pass is reported as the iteration's time; the reference pass shows up
    // in the ratio alone.
    state.SetIterationTime(seconds(t0, t1));
  }
  state.counters["hosts"] = HOSTS;
  state.counters["ratio"] = mine / reference;
  freeResVal(&rv);
  freeTclInterp();
}

} // namespace

BENCHMARK(BM_SelectOnTenThousandHosts)->UseManualTime()->Unit(benchmark::kMillisecond);
