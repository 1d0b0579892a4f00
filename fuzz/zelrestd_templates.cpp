// Fuzz target: a page template of web_root loaded and rendered from any bytes, and the API
// description read under a base path taken from the input's first line.
#include "docs/docs.h"
#include "handler/index/handler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/fuzz-zelpages-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The directory goes with the process.
  static const TempDir scratch;
  static std::string dir = scratch.path;
  std::string text(reinterpret_cast<const char *>(data), size);
  FILE *f = std::fopen((dir + "/page.html").c_str(), "wb");
  if (!f) abort();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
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
