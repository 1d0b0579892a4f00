// Fuzz target: a page template of web_root loaded and rendered from any bytes, and the API
// description read under a base path taken from the input's first line.
#include "docs/docs.h"
#include "handler/index/handler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-zelpages-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    return std::string(tmpl);
  }();
  std::string text(reinterpret_cast<const char *>(data), size);
  FILE *f = std::fopen((dir + "/page.html").c_str(), "wb");
  if (!f) abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (auto pages = zel::handler::Templates::Load(dir)) {
    auto page = pages->Render("page.html");
    if (page && page->size() > text.size()) abort(); // actions render nothing
    (void)pages->Render("missing.html");
  }
  std::string base = "/" + text.substr(0, std::min<size_t>(text.find('\n'), 64));
  zel::docs::SetBasePath("swagger", base);
  (void)zel::docs::ReadDoc("swagger");
  (void)zel::docs::ReadDoc("other");
  return 0;
}
