// Fuzz target: jobwatchd.yaml as the client binding decodes it to learn whether the event
// stream is in use.
#include "api.h"
#include "fuzzenv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzzenv::writeConfFile("/tmp/fuzz_vcestream.XXXXXX", "jobwatchd.yaml", data, size)) return 0;
  const int option = vornclient::VNEstream();
  if (option != 0 && option != vornclient::VN_ESTREAM_OPTION) abort();
  return 0;
}
