// Fuzz target: jobwatchd.yaml read by the job information service; settings that load must
// lie within their bounds.
#include "jobwatchd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string envDir() {
  char tmpl[] = "/tmp/fuzz_jobwatchd.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return tmpl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = envDir();
  setenv("VN_ENVDIR", dir.c_str(), 1);
  FILE *fp = fopen((dir + "/jobwatchd.yaml").c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  if (const jobwatchdConf *c = jobwatchd_readconf(0)) {
    if (c->jobinfo_interval < JW_MIN_JOBINFO_INTERVAL ||
        c->max_requests_on_fork > JW_MAX_REQUESTS_ON_FORK)
      abort();
  }
  return 0;
}
