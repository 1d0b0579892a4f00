// Fuzz target: the site hosts file reader, then look-ups of what it entered. The system
// resolver is replaced, so nothing leaves the process.
#include "fuzzconf.h"
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    vnSetResolver_(&fuzzconf::offline);
    vnDnsSetMaster(1);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  std::vector<char> bytes(data, data + size);
  FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
  if (!fp) return 0;
  readHostsFile_(fp);
  fclose(fp);
  // Look up the first word of the input and its first address, whatever they are.
  const std::string text(bytes.begin(), bytes.end());
  char word[256] = "";
  sscanf(text.c_str(), "%*s %255s", word);
  Gethostbyname_(word);
  unsigned char addr[4] = {data[0], size > 1 ? data[1] : (uint8_t)0, 0, 1};
  Gethostbyaddr_(addr, sizeof addr, AF_INET);
  vnResetHostCache_();
  return 0;
}
