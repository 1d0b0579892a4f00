// Fuzz target: the text form of a resource usage record read back with str2vnRu; what it
// reads must write out again, and the characters it consumed must lie inside the text.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  vnRusage r{};
  int used = -1;
  int n = str2vnRu(text.c_str(), &r, &used);
  if (n < 0 || n > 19 || used < 0 || static_cast<size_t>(used) > text.size()) abort();
  FILE *sink = fopen("/dev/null", "w");
  if (sink) {
    vnRu2Str(sink, &r);
    fclose(sink);
  }
  return 0;
}
