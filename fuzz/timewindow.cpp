// Fuzz target: time window texts, one per line, added to one week, then every node
// checked against a moment of the input's choosing.
#include "lib.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  windows_t *week[8] = {};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    addWindow(line.data(), week, "fuzz");
    start = end + 1;
  }
  dayhour dh{static_cast<short>(1 + size % 7), static_cast<float>(size % 24)};
  for (int d = 1; d <= 7; d++) {
    int active = 0;
    time_t edge = 86400;
    for (windows_t *w = week[d]; w; w = w->nextwind) checkWindow(&dh, &active, &edge, w, 0);
    delWindow(week[d]);
  }
  return 0;
}
