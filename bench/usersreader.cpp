// vnReadUser on a users file of 1,000 groups of 20 members and 20,000 user lines (names
// as written), against vnGetConf and a plain walk of the same file's lines.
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

constexpr int GROUPS = 1000;
constexpr int MEMBERS = 20;
constexpr int USERS = 20000;

std::string makeFile() {
  std::ostringstream f;
  f << "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
  for (int g = 0; g < GROUPS; g++) {
    f << "grp" << g << " (";
    for (int m = 0; m < MEMBERS; m++) f << (m ? " " : "") << "user" << (g * MEMBERS + m) % USERS;
    f << ")\n";
  }
  f << "End UserGroup\n\nBegin User\nUSER_NAME MAX_JOBS JL/P\n";
  for (int u = 0; u < USERS; u++) f << "user" << u << " " << u % 50 << " " << u % 7 << "\n";
  for (int g = 0; g < GROUPS; g += 10) f << "grp" << g << "@ 9 1\n";
  f << "End User\n";
  return f.str();
}

const benchutil::TempFile &file() {
  static benchutil::TempFile f("bench_usersreader", makeFile());
  return f;
}

void BM_VnGetConfAndReadUser(benchmark::State &state) {
  const benchutil::TempFile &f = file();
  vnOpenLog("bench", nullptr, 1, "LOG_ERR");
  clusterConf cluster{};
  int64_t users = 0;
  for (auto _ : state) {
    lsConf *conf = vnGetConf(f.path.c_str());
    userConf *result = conf ? vnReadUser(conf, 0, &cluster) : nullptr;
    if (!result) {
      state.SkipWithError("the file was not read");
      break;
    }
    users += result->numUsers;
    vnFreeConf(conf);
  }
  state.counters["users"] = benchmark::Counter(double(users), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VnGetConfAndReadUser)->Unit(benchmark::kMillisecond);

// The reference: the same parse and a walk of every logical line, without the reader.
void BM_VnGetConfAndWalk(benchmark::State &state) {
  const benchutil::TempFile &f = file();
  int64_t lines = 0;
  for (auto _ : state) {
    const int64_t walked = benchutil::walkConfLines(f.path.c_str());
    if (walked < 0) {
      state.SkipWithError("the file did not parse");
      break;
    }
    lines += walked;
  }
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VnGetConfAndWalk)->Unit(benchmark::kMillisecond);

} // namespace
