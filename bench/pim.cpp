// Parsing and aggregating a 100,000-process information file (readPSFile + readPSInfo for two
// job process groups), beside a plain sequential read() of the same file in the same iteration.
#include "lib.h"
#include "lib.pim.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PROCESSES = 100000;

int benchHostName(char *buf, size_t len) {
  snprintf(buf, len, "benchhost");
  return 0;
}
hostent *noHost(const char *) {
  return nullptr;
}

// Process groups of 50 chained processes, one in 64 with two GPUs, commands of a few words.
std::string infoFile() {
  std::string text = "4711\n";
  char line[512];
  for (int i = 0; i < PROCESSES; i++) {
    // For i = 120 the pid is 1120, the group 1000 + 2 * 50 = 1100 and the parent 1119. The first
    // process of a group, such as i = 100, has its pid as the group id and 1 as its parent.
    int pid = 1000 + i, pgid = 1000 + (i / 50) * 50, ppid = (i % 50) ? pid - 1 : 1;
    int n = snprintf(line, sizeof line, "%d %d %d 0 %d %d 0 0 %d %d 8192 6 %d %d %d %d", pid, ppid,
                     pgid, i % 1000, i % 300, 200000 + i, 10000 + i, 1 + i % 8, i % 4096, i % 2048,
                     i % 64 == 0 ? 2 : 0);
    text.append(line, size_t(n));
    // The line's last number was 2 under this same condition, and two groups of five numbers
    // follow it here; both conditions have to change together.
    if (i % 64 == 0) text += " 0 1024 50 20 40960 1 2048 70 30 40960";
    text += " (/usr/bin/proc" + std::to_string(i % 97) + " --input data.in)\n";
  }
  return text;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_ProcessInfoParseAndAggregateVsRead(benchmark::State &state) {
  // Static, so that the address handed over stays valid after this function returns.
  static const vnResolverOps_ ops = {noHost, nullptr, benchHostName};
  vnSetResolver_(&ops);
  char path[] = "/tmp/bench_pim.XXXXXX";
  int fd = mkstemp(path);
  const std::string text = infoFile();
  if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    state.SkipWithError("cannot write the information file");
    return;
  }
  close(fd);
  std::vector<char> buf(text.size());
  // The groups 51000 and 76000 begin at i = 50000 and i = 75000, both inside the file, with 50
  // processes each. That is where the 100 in the check below comes from.
  int groups[] = {1000 + 50 * 1000, 1000 + 50 * 1500};
  double parse = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int in = open(path, O_RDONLY);
    // Short reads are gathered until the buffer, sized exactly to the text, is full; the next call
    // then asks for zero bytes, gets 0 and ends the loop.
    size_t got = 0;
    ssize_t k;
    while ((k = read(in, buf.data() + got, buf.size() - got)) > 0) got += size_t(k);
    close(in);
    auto t1 = Clock::now();
    int stale = 0;
    // The aggregation runs only after the file was read successfully, and the timed span covers
    // both steps. A failed read becomes a null result, which the check below catches before
    // touching npids.
    jRusage *usage = readPSFile(path) < 0 ? nullptr : readPSInfo(2, groups, 0, nullptr, &stale);
    auto t2 = Clock::now();
    if (!usage || usage->npids != 100) {
      state.SkipWithError("the aggregate does not hold the two groups' 100 processes");
      break;
    }
    benchmark::DoNotOptimize(usage);
    reference += seconds(t0, t1);
    parse += seconds(t1, t2);
    state.SetIterationTime(seconds(t1, t2));
  }
  unlink(path);
  state.counters["bytes"] = double(text.size());
  state.counters["read_ms"] = reference * 1e3 / double(state.iterations());
  state.counters["parse_ms"] = parse * 1e3 / double(state.iterations());
  // Totals over the same iterations are divided, so 5.0 would mean that parsing and aggregating
  // cost five times the plain read.
  state.counters["ratio"] = parse / reference;
}

BENCHMARK(BM_ProcessInfoParseAndAggregateVsRead)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
