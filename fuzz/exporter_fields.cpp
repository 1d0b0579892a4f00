// Fuzz target: the cluster command's last line split into fields and the active-host verdict
// drawn from them. Fields are never empty and hold no blank; the verdict follows the rule.
#include "config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  auto fields = zel::exporter::splitFields(text);
  size_t chars = 0;
  for (const auto &f : fields) {
    if (f.empty() || f.find_first_of(" \t\n\r\v\f") != std::string::npos) abort();
    chars += f.size();
  }
  if (chars > size) abort();
  // The host is the first field, so that it sometimes names the master.
  std::optional<std::string> host;
  if (!fields.empty()) host = fields[0];
  for (bool masterOnly : {false, true}) {
    bool verdict = zel::exporter::masterVerdict(fields, host, masterOnly);
    bool expected = !masterOnly || (fields.size() >= 6 && fields[2] == fields[0]);
    if (verdict != expected) abort();
  }
  return 0;
}
