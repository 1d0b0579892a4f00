// Job id expansions: the largest job array's index list expanded by the commands and by the
// job information service, and 10,000 job operands, each beside the same std::vector built
// directly from the numbers.
#include "cmd.jobid.h"
#include "jarray.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Must match the upper bound in the text that arrayBench() expands.
constexpr int ARRAY = 65534;
constexpr int OPERANDS = 10000;

// Packs the array index into the upper 32 bits and the job number into the lower: element 2 of job
// 1 is 2 * 2^32 + 1 = 8589934593. The cast comes before the shift because shifting a 32-bit int by
// 32 is undefined.
std::vector<VN_LONG_INT> directArray(int jobNum) {
  std::vector<VN_LONG_INT> ids;
  for (int i = 1; i <= ARRAY; i++) ids.push_back((VN_LONG_INT(i) << 32) | jobNum);
  return ids;
}

// Expands "1[1-65534]" with expand, beside the direct vector.
template <class Expand> void arrayBench(benchmark::State &state, Expand expand) {
  double mine = 0, reference = 0;
  for (auto _ : state) {
    // Made afresh outside the timed part, as one of the expanders receives a writable pointer to
    // it.
    std::string text = "1[1-65534]";
    auto t0 = Clock::now();
    VN_LONG_INT *ids = nullptr;
    const int n = expand(text, &ids);
    benchmark::DoNotOptimize(ids);
    auto t1 = Clock::now();
    std::vector<VN_LONG_INT> direct = directArray(1);
    benchmark::DoNotOptimize(direct.data());
    auto t2 = Clock::now();
    // The count is tested first, so a failed expansion reported as -1 never indexes ids. Beyond
    // the count, only the last id is compared.
    if (n != ARRAY || ids[ARRAY - 1] != direct.back()) state.SkipWithError("expansions differ");
    free(ids);
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  state.counters["ids"] = ARRAY;
  state.counters["ratio"] = mine / reference;
}

void BM_CommandExpandsLargestArray(benchmark::State &state) {
  arrayBench(state,
             [](std::string &text, VN_LONG_INT **ids) { return getJobIdList(text.data(), ids); });
}

void BM_ServiceExpandsLargestArray(benchmark::State &state) {
  arrayBench(state, [](std::string &text, VN_LONG_INT **ids) {
    int n = 0;
    // Turns a status plus a separate count into the single count arrayBench() expects; -1 fails
    // its check.
    return getJobIdList(text.c_str(), &n, ids) == 0 ? n : -1;
  });
}

// 10,000 operands "1" to "10000": getSpecJobIds beside strtoll and push_back of each.
void BM_TenThousandOperands(benchmark::State &state) {
  std::vector<std::string> words{"cmd"};
  for (int i = 1; i <= OPERANDS; i++) words.push_back(std::to_string(i));
  std::vector<char *> argv;
  // Pointers are taken only once words is complete, since a later push_back could move the
  // strings.
  for (std::string &w : words) argv.push_back(w.data());
  double mine = 0, reference = 0;
  for (auto _ : state) {
    // optind is getopt's global position, so each round sets it back to the first operand after
    // "cmd".
    optind = 1;
    VN_LONG_INT *ids = nullptr;
    auto t0 = Clock::now();
    const int n = getSpecJobIds(int(argv.size()), argv.data(), &ids, nullptr);
    benchmark::DoNotOptimize(ids);
    auto t1 = Clock::now();
    std::vector<VN_LONG_INT> direct;
    for (size_t k = 1; k < argv.size(); k++) direct.push_back(strtoll(argv[k], nullptr, 10));
    benchmark::DoNotOptimize(direct.data());
    auto t2 = Clock::now();
    if (n != OPERANDS || ids[n - 1] != direct.back()) state.SkipWithError("expansions differ");
    mine += seconds(t0, t1);
    reference += seconds(t1, t2);
    // Only the library call is reported as the iteration's time; the direct loop shows up solely
    // in the ratio.
    state.SetIterationTime(seconds(t0, t1));
  }
  state.counters["ids"] = OPERANDS;
  state.counters["ratio"] = mine / reference;
}

BENCHMARK(BM_CommandExpandsLargestArray)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceExpandsLargestArray)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenThousandOperands)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
