// A command's start-up: vhinfo -V (which prints the version and asks nothing) as a whole
// process, beside a C++ hello world started the same way in the same iteration; wall and
// CPU time from outside, and the CPU ratio.
#include "demohosts.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
  bool ok = false;
  double wall = 0, cpu = 0;
};

// Runs program with one option (or none), its output thrown away.
Run runProgram(const char *program, const char *option) {
  Run r;
  const double start = demo::wallNow();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    const char *argv[] = {program, option, nullptr};
    execv(program, const_cast<char **>(argv));
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return r;
  r.wall = demo::wallNow() - start;
  r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void BM_VersionStartupVsHello(benchmark::State &state) {
  double cpu = 0, wall = 0, helloCpu = 0, helloWall = 0;
  for (auto _ : state) {
    const Run version = runProgram(VHINFO_PROGRAM, "-V");
    const Run hello = runProgram(HELLO_PROGRAM, nullptr);
    if (!version.ok || !hello.ok) {
      state.SkipWithError("a program failed");
      return;
    }
    cpu += version.cpu;
    wall += version.wall;
    helloCpu += hello.cpu;
    helloWall += hello.wall;
  }
  const double n = double(state.iterations());
  state.counters["cpu_ms"] = cpu / n * 1e3;
  state.counters["wall_ms"] = wall / n * 1e3;
  state.counters["hello_cpu_ms"] = helloCpu / n * 1e3;
  state.counters["hello_wall_ms"] = helloWall / n * 1e3;
  state.counters["cpu/hello"] = cpu / helloCpu;
  state.counters["wall/hello"] = wall / helloWall;
}
BENCHMARK(BM_VersionStartupVsHello)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
