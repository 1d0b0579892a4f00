// Fuzz target: the exporter's command line, one word per line of the input. Parsing always
// ends in options to run with or in a message and a status the process can end with.
#include "cli.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args{"zel-eda-exporter"};
  std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at || nl < text.size()) args.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  auto cl = zel::exporter::parseCommandLine(args);
  if (cl.exit) {
    if (cl.status != 0 && cl.status != 2) abort();
    if (cl.message.find("Usage of zel-eda-exporter:\n") == std::string::npos) abort();
  } else if (!cl.message.empty()) {
    abort();
  }
  return 0;
}
