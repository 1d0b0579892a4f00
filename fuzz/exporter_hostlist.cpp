// Fuzz target: the own mode's host listing (JSON) decoded into host records and folded into a
// scrape's host and cluster records; a decoded listing must agree with the JSON parser about
// how many records the array holds.
#include "hostdata.h"
#include "log/logger.h"
#include "steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The readers log what they refuse; a line per input would only slow the search.
  static const bool quiet = (zel::logger::Stderr().SetLevel(zel::logger::Level::Warning), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto hosts = zel::exporter::decodeHostList(text);
  if (!hosts) return 0;
  auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) abort();
  if (doc.is_array() ? doc.size() != hosts->size() : !hosts->empty()) abort();
  zel::exporter::ScrapeState state;
  zel::exporter::foldHosts(state, *hosts);
  if (state.hosts.size() > hosts->size()) abort();
  return 0;
}
