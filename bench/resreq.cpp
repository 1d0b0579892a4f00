// Parsing 100,000 typical requirement texts with every section, beside a reference that
// copies each text and counts its brackets; allocations per parse are counted through a
// malloc wrapper of this program (without the sanitizers, which own malloc themselves).
#include "lib.resreq.h"
#include "testdata/resreq_info.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if !defined(__SANITIZE_ADDRESS__)
// These are glibc's own entry points. The wrappers must call them, because calling malloc from
// inside malloc would recurse without end.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
// Initialised at compile time, so allocations made before main by other static constructors are
// counted correctly. Relaxed order is enough, as only the total matters and no other data depends
// on it.
static std::atomic<long> allocations{0};
extern "C" void *malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
// Counts one per call, even when the block grows in place, so the figure is the number of requests
// and not of new blocks.
extern "C" void *realloc(void *p, size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
  __libc_free(p);
}
static long allocationCount() {
  return allocations.load(std::memory_order_relaxed);
}
#else
// With the address sanitizer the wrappers are left out, and allocs/parse then reads 0 without
// having been measured.
static long allocationCount() {
  return 0;
}
#endif

namespace {

constexpr size_t TEXTS = 100000;
constexpr int ALL = PR_ALL | PR_XOR | PR_AFFINITY | PR_SAME;

// Requirements shaped like submissions': a select with a few terms in either syntax,
// usually an order and a rusage, sometimes a span, alternatives or an affinity.
std::vector<std::string> texts() {
  // The fixed seed repeats the texts from run to run of one build. The order in which the
  // arguments below call rng() is left to the compiler, so another compiler may produce other
  // texts.
  std::mt19937 rng(11);
  const char *selects[] = {"mem>%d && ncpus>=%d",
                           "select[type==linux && mem>%d && ncpus>%d]",
                           "mem=%d:swp=%d",
                           "select[(mem>%d || cs) && !(ut>0.%d)]",
                           "select[mem>%d, ncpus>%d]",
                           "select[site=='rack%d' && ngpus>=%d]"};
  const char *tails[] = {" order[r15s:mem]",
                         " order[-ut] rusage[mem=%d:duration=10]",
                         " rusage[mem=%d:duration=1h||swp=%d] span[hosts=1]",
                         " span[ptile=%d]",
                         " affinity[cpu=force] same[site]",
                         ""};
  std::vector<std::string> out;
  char buf[256], tail[128];
  for (size_t i = 0; i < TEXTS; i++) {
    snprintf(buf, sizeof buf, selects[rng() % 6], int(rng() % 64000), int(rng() % 64));
    // Two numbers are passed whatever the tail; printf functions evaluate and ignore arguments the
    // format does not use, so tails with no or one placeholder work too. A tail with three would
    // read an argument that is not there.
    snprintf(tail, sizeof tail, tails[rng() % 6], int(1 + rng() % 4000), int(1 + rng() % 16));
    out.push_back(std::string(buf) + tail);
  }
  return out;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ParseTypicalRequirements(benchmark::State &state) {
  const std::vector<std::string> all = texts();
  vnInfo *info = resreqtest::info();
  double parsing = 0, reference = 0;
  long allocs = 0, failures = 0;
  size_t bytes = 0;
  for (const std::string &t : all) bytes += t.size();
  // Large enough for any text: at most 255 characters from buf, 127 from tail and the NUL make 383
  // bytes.
  std::vector<char> copy(512);
  for (auto _ : state) {
    // Read outside the timed span, and again right after it, so the count covers the parsing loop
    // and not the reference.
    const long before = allocationCount();
    auto t0 = Clock::now();
    for (const std::string &t : all) {
      resVal rv;
      // The comparison adds 1 for each failed parse. The loop goes on after a failure, and the
      // error is raised once after the timing. The release of each result lies inside the timed
      // span, so ns/parse is the cost of a parse together with its cleanup.
      failures += parseResReq(t.c_str(), &rv, info, ALL) != 0;
      benchmark::DoNotOptimize(rv.selectStr);
      freeResVal(&rv);
    }
    auto t1 = Clock::now();
    allocs += allocationCount() - before;
    size_t brackets = 0;
    for (const std::string &t : all) {
      memcpy(copy.data(), t.c_str(), t.size() + 1);
      // Stepping past each bracket found makes the next search start behind it; the search ends
      // with a null pointer at the NUL copied along with the text.
      for (const char *p = copy.data(); (p = strchr(p, '[')); p++) brackets++;
      benchmark::DoNotOptimize(brackets);
    }
    auto t2 = Clock::now();
    parsing += seconds(t0, t1);
    reference += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  if (failures) state.SkipWithError("a typical requirement failed to parse");
  const double n = double(TEXTS) * double(state.iterations());
  state.counters["parses/s"] = n / parsing;
  state.counters["ns/parse"] = parsing * 1e9 / n;
  state.counters["ref_ns/text"] = reference * 1e9 / n;
  state.counters["ratio"] = parsing / reference;
  state.counters["allocs/parse"] = double(allocs) / n;
  state.counters["bytes/text"] = double(bytes) / double(TEXTS);
}

BENCHMARK(BM_ParseTypicalRequirements)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

} // namespace
