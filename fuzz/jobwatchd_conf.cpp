// Fuzz target: jobwatchd.yaml read by the job information service; settings that load must
// lie within their bounds.
#include "fuzzenv.h"
#include "jobwatchd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzzenv::writeConfFile("/tmp/fuzz_jobwatchd.XXXXXX", "jobwatchd.yaml", data, size)) return 0;
  if (const jobwatchdConf *c = jobwatchd_readconf(0)) {
    if (c->jobinfo_interval < JW_MIN_JOBINFO_INTERVAL ||
        c->max_requests_on_fork > JW_MAX_REQUESTS_ON_FORK)
      abort();
  }
  return 0;
}
