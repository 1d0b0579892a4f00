// Fuzz target: job search expressions translated into Elasticsearch queries. A translation
// either fails with a text or gives one JSON object that reads back as it was written.
#include "handler/jobs/search.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  auto q = zel::job::convertToESQuery(text);
  if (q) {
    auto back = nlohmann::json::parse(*q, nullptr, false);
    if (back.is_discarded() || !back.is_object() || back.size() != 1) abort();
  } else if (q.error().empty()) {
    abort();
  }
  (void)zel::job::convertTimeFormat(text);
  return 0;
}
