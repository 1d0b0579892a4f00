// The logger's cost: messages per second into a log file against plain write(2) of the
// same lines to an open descriptor, and a message below the mask against an empty call.
#include "lib.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// "ip-" names resolve without any resolver, so the log file name needs no network.
int benchHostName(char *buf, size_t len) {
  snprintf(buf, len, "ip-127-0-0-1");
  return 0;
}
hostent *noHost(const char *) {
  return nullptr;
}
hostent *noAddr(const void *, socklen_t, int) {
  return nullptr;
}
const vnResolverOps_ offline = {noHost, noAddr, benchHostName};

std::string benchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/vornbench.XXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
  }();
  return dir;
}

// The line the logger writes, built the same way for the reference.
int formatLine(char *buf, size_t len, long i) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return snprintf(buf, len, "%04d/%02d/%02d %02d:%02d:%02d I %s %d request %ld served in %d ms\n",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  VN_VERSION, (int)getpid(), i, 17);
}

void BM_LogToFile(benchmark::State &state) {
  vnSetResolver_(&offline);
  vnOpenLog("bench", benchDir().c_str(), 0, "LOG_INFO");
  long i = 0;
  for (auto _ : state) vnSysLog(LOG_INFO, "request %ld served in %d ms", i++, 17);
  state.SetItemsProcessed(state.iterations());
  vnOpenLog("bench", nullptr, 1, "LOG_WARNING");
  const std::string log = benchDir() + "/bench.ip-127-0-0-1.log";
  unlink(log.c_str());
  unlink((log + ".old").c_str());
}
BENCHMARK(BM_LogToFile);

// Reference: the same lines written with one write(2) each to a descriptor kept open.
void BM_WriteToOpenFd(benchmark::State &state) {
  const std::string path = benchDir() + "/reference.log";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0644);
  char line[256];
  long i = 0;
  for (auto _ : state) {
    int n = formatLine(line, sizeof line, i++);
    benchmark::DoNotOptimize(write(fd, line, n));
  }
  close(fd);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteToOpenFd);

void BM_MaskedOutMessage(benchmark::State &state) {
  vnOpenLog("bench", nullptr, 1, "LOG_WARNING");
  long i = 0;
  for (auto _ : state) {
    vnSysLog(LOG_DEBUG, "request %ld served in %d ms", i, 17);
    benchmark::DoNotOptimize(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MaskedOutMessage);

// Reference: a call that does nothing, with the same arguments.
[[gnu::noinline]] void emptyCall(int level, const char *fmt, long a, int b) {
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(fmt);
  benchmark::DoNotOptimize(a);
  benchmark::DoNotOptimize(b);
}

void BM_EmptyCall(benchmark::State &state) {
  long i = 0;
  for (auto _ : state) {
    emptyCall(LOG_DEBUG, "request %ld served in %d ms", i, 17);
    benchmark::DoNotOptimize(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyCall);

} // namespace
