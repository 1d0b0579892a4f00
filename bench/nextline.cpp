// Logical-line reading of a large file in raw mode (getNextLineD_ through mygetc),
// beside a memchr line split of the same bytes read the same way: 64 KiB read() calls.
#include "lib.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// 64 << 20 is 64 MiB, and it is a floor: the writer adds whole chunks, each passing 1 MiB by at
// most 300 bytes, so 64 chunks leave the file slightly larger. Both rates are computed from this
// nominal size, which leaves their ratio untouched.
constexpr size_t FILE_BYTES = 64 << 20;

// Event-file-like lines of 10 to 300 characters with blanks, tabs and quotes.
const std::string &benchFile() {
  // The static initialiser writes the file on the first call; later calls return the same path, so
  // repeated runs of the benchmark function read the same bytes.
  static std::string path = [] {
    char tmpl[] = "/tmp/bench_nextline.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    std::mt19937 rng(42);
    std::string chunk;
    size_t written = 0;
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 \t\"/._-";
    while (written < FILE_BYTES) {
      chunk.clear();
      while (chunk.size() < (1 << 20)) {
        size_t len = 10 + rng() % 291;
        // sizeof counts the terminating NUL of the alphabet, so one is taken off to keep NUL bytes
        // out of the lines.
        for (size_t i = 0; i < len; i++) chunk += alphabet[rng() % (sizeof alphabet - 1)];
        chunk += '\n';
      }
      if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) abort();
      written += chunk.size();
    }
    close(fd);
    // A handler for atexit cannot capture tmpl, so the path is kept in a static. It is constructed
    // before the handler is registered, hence still alive when the handler runs.
    static std::string keep = tmpl;
    atexit([] { unlink(keep.c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Counts newlines, so a line cut by a buffer end is counted once, in the read that brings its
// newline; a tail without a newline would not count. The descriptor is shared by the iterations,
// hence the seek to the start.
size_t memchrSplit(int fd) {
  static char buf[64 * 1024];
  lseek(fd, 0, SEEK_SET);
  size_t lines = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    const char *p = buf, *end = buf + n;
    while (const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))) {
      benchmark::DoNotOptimize(p);
      lines++;
      p = nl + 1;
    }
  }
  return lines;
}

void BM_NextLineRawVsMemchr(benchmark::State &state) {
  const std::string &path = benchFile();
  FILE *fp = fopen(path.c_str(), "r");
  int fd = open(path.c_str(), O_RDONLY);
  if (!fp || fd < 0) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  double reader = 0, reference = 0;
  size_t lines = 0, refLines = 0;
  for (auto _ : state) {
    rewind(fp);
    reset_mygetc();
    int count = 0;
    auto t0 = Clock::now();
    while (char *line = getNextLineD_(fp, &count, 0)) benchmark::DoNotOptimize(line);
    auto t1 = Clock::now();
    refLines = memchrSplit(fd);
    auto t2 = Clock::now();
    lines = size_t(count);
    reader += seconds(t0, t1);
    reference += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  // Compares the counts of the last iteration; a mismatch means the two timings did not cover the
  // same work.
  if (lines != refLines) state.SkipWithError("the two splits disagree on the line count");
  const double mb = double(FILE_BYTES) * double(state.iterations()) / (1 << 20);
  state.counters["reader_MiB/s"] = mb / reader;
  state.counters["memchr_MiB/s"] = mb / reference;
  state.counters["ratio"] = reader / reference;
  state.counters["lines"] = double(lines);
  fclose(fp);
  close(fd);
}

BENCHMARK(BM_NextLineRawVsMemchr)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
