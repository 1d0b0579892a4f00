// Fuzz target: an address range list (first line) validated and matched against an
// address (second line).
#include "lib.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t nl = text.find('\n');
  std::string ranges = text.substr(0, nl);
  std::string address = nl == std::string::npos ? "" : text.substr(nl + 1);
  if (ranges.find('\0') != std::string::npos || address.find('\0') != std::string::npos) return 0;
  validateAddrRange(ranges.c_str());
  withinAddrRange(ranges.c_str(), address.c_str());
  validateAddrValue(address.c_str());
  compareAddrValues(ranges.c_str(), address.c_str());
  return 0;
}
