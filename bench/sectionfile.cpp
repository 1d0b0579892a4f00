// vnGetConf and a walk of a 50,000-line section file with conditions, against reading the
// same file line by line with the library's logical-line reader.
#include "benchutil.h"
#include "lib.h"
#include "vnsched.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int LINES = 50000;

// Parameters-like sections whose key lines sit in if/elif/else chains of four conditions,
// with comments and continuation lines among them.
std::string makeFile() {
  std::ostringstream f;
  int n = 0;
  for (int s = 0; n < LINES; s++) {
    f << "Begin Parameters\n";
    n++;
    for (int k = 0; k < 40; k++) { // whole chains only, so that every #if closes
      switch (k % 8) {
      case 0:
        f << "#if cond" << (k % 4) << "\n";
        break;
      case 3:
        f << "#elif other" << (k % 3) << "\n";
        break;
      case 5:
        f << "#else\n";
        break;
      case 7:
        f << "#endif\n";
        break;
      case 6:
        f << "# a comment about key " << k << "\n";
        break;
      default:
        f << "KEY_" << s << "_" << k << " = value " << k << " \\\n  continued " << k << "\n";
        n++;
      }
      n++;
    }
    f << "End Parameters\n";
    n++;
  }
  return f.str();
}

const benchutil::TempFile &file() {
  static benchutil::TempFile f("bench_sectionfile", makeFile());
  return f;
}

void BM_VnGetConfAndWalk(benchmark::State &state) {
  const benchutil::TempFile &f = file();
  vnOpenLog("bench", nullptr, 1, "LOG_ERR");
  int64_t lines = 0;
  for (auto _ : state) {
    lsConf *conf = vnGetConf(f.path.c_str());
    if (!conf) {
      state.SkipWithError("the file did not parse");
      break;
    }
    for (int i = 0; i < conf->numConds; i++) conf->values[i] = i % 2;
    int n = 0;
    while (getNextLineC_conf(conf, &n, 1)) lines++;
    vnFreeConf(conf);
  }
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VnGetConfAndWalk)->Unit(benchmark::kMillisecond);

// The reference: every logical line of the same file, no conditions, nothing stored.
void BM_LogicalLineReader(benchmark::State &state) {
  const benchutil::TempFile &f = file();
  int64_t lines = 0;
  for (auto _ : state) {
    FILE *fp = fopen(f.path.c_str(), "r");
    if (!fp) {
      state.SkipWithError("the file did not open");
      break;
    }
    int n = 0;
    while (getNextLineC_(fp, &n, 1)) lines++;
    fclose(fp);
  }
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogicalLineReader)->Unit(benchmark::kMillisecond);

} // namespace
