// Fuzz target: route matching. The first line is the method, the rest the path; a route that
// is found must be of that method, and its parameters must come from the path.
#include "router/engine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static zel::router::Engine *engine = [] {
    auto *e = new zel::router::Engine;
    auto none = [](zel::router::Context &) {};
    for (const char *path :
         {"/zel/v9.2/login", "/zel/v9.2/jobs", "/zel/v9.2/job/:id", "/zel/v9.2/job/:id/output",
          "/zel/v9.2/file/*name", "/assets/*filepath", "/", "/web/:page", "/zel/v9.2/job/all"})
      for (const char *method : {"GET", "POST"}) e->Handle(method, path, none);
    return e;
  }();
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t nl = text.find('\n');
  std::string method = text.substr(0, nl);
  std::string path = nl == std::string::npos ? "" : text.substr(nl + 1);
  auto found = engine->Find(method, path);
  if (found.route && found.route->Method != method) abort();
  for (const auto &[name, value] : found.params)
    if (value.size() > path.size() + 1) abort();
  (void)engine->TrailingSlashRoute(method, path);
  return 0;
}
