// Fuzz target: the host name ranges of the cluster configuration (node[01-12]), one word
// expanded and a whole list of words expanded and normalised to single blanks.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  char *out = nullptr;
  int n = expandHostList(text.c_str(), &out);
  if (n < 0 || (n > 0 && !out)) abort();
  if (char *copy = strdup(text.c_str())) free(expandHostListReplace(copy));
  return 0;
}
