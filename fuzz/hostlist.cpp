// Fuzz target: compact host list expansion and condensing over arbitrary text.
#include "vorn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Long inputs add nothing but time: every rule shows in a few hundred bytes.
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  int count = 0;
  char **names = expandCompactHost(text.c_str(), &count);
  if (count > 0 && count <= 100000) {
    char **copy = static_cast<char **>(malloc(sizeof(char *) * count));
    if (copy) {
      memcpy(copy, names, sizeof(char *) * count);
      condenseHostList(copy, count);
      free(copy);
    }
  }
  condenseHostListStr(expandCompactHostStr(strdup(text.c_str())));
  condenseHostListStr(text.c_str());
  return 0;
}
