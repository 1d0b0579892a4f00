// The host query as vhinfo makes it, alone in a fresh process of the shared library: the
// CPU milliseconds of its one vnGetHostInfo of every host (what the kernel spent on its
// behalf included) on stdout, or nothing when it fails.
#include "vorn.h"

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main() {
  int n = 0;
  const double start = cpuSeconds();
  hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  const double took = cpuSeconds() - start;
  if (!hosts) return 1;
  printf("%.6f\n", took * 1e3);
  return 0;
}
