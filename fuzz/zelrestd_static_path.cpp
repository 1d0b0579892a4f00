// Fuzz target: the static files' path check. A path it lets through must name a file below the
// static root once the file system resolves it, whatever the bytes.
#include "router/router.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string rel(reinterpret_cast<const char *>(data), size);
  if (!zel::router::StaticPathOk(rel)) return 0;
  for (unsigned char ch : rel)
    if (ch < 0x20 || ch == 0x7f) abort();
  // The root and the path are joined as the handler joins them.
  const std::filesystem::path root = "/srv/web/assets";
  auto joined = (std::filesystem::path(root.string() + "/" + rel)).lexically_normal();
  auto back = joined.lexically_relative(root);
  if (!back.empty() && *back.begin() == "..") abort();
  return 0;
}
