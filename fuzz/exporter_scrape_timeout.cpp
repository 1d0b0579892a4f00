// Fuzz target: the scraper's time-out header turned into a command limit: zero or a positive
// number of milliseconds, never one that overflows the clock it is added to.
#include "server.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string value(reinterpret_cast<const char *>(data), size);
  auto limit = zel::exporter::scrapeTimeout(value);
  if (limit.count() < 0 || limit > std::chrono::milliseconds{1000000000000LL}) abort();
  if (value.empty() && limit.count() != 0) abort();
  // The runner adds the limit to the steady clock.
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (deadline < std::chrono::steady_clock::time_point{}) abort();
  return 0;
}
