// The document's template and the viewer's files, built into the program from the files the
// build verified (ZEL_DOCS_DIR: this directory; ZEL_SWAGGER_UI_DIR: the installed viewer).
#include "docs/docs.h"

#include <array>

// Places the API document template and the viewer's files in the program's read-only data and
// hands them out as views, so serving them reads no file at run time. For each file the macro has
// the assembler include the bytes between a begin and an end symbol; span turns such a pair into a
// view, and Template and ViewerFile return those views. The paths must be string literals, because
// they are pasted into the assembler text. The zero byte comes after the end symbol and is not
// part of the data.
#define ZEL_EMBED(sym, path)                                                                       \
  asm(".section .rodata\n"                                                                         \
      ".balign 16\n"                                                                               \
      ".hidden " #sym "_begin\n"                                                                   \
      ".hidden " #sym "_end\n" #sym "_begin:\n"                                                    \
      ".incbin \"" path "\"\n" #sym "_end:\n"                                                      \
      ".byte 0\n"                                                                                  \
      ".previous\n");                                                                              \
  extern "C" const char sym##_begin[], sym##_end[];

ZEL_EMBED(zel_doc_tpl, ZEL_DOCS_DIR "/doc.json.tpl")
ZEL_EMBED(zel_viewer_html, ZEL_DOCS_DIR "/index.html")
ZEL_EMBED(zel_viewer_css, ZEL_SWAGGER_UI_DIR "/swagger-ui.css")
ZEL_EMBED(zel_viewer_bundle, ZEL_SWAGGER_UI_DIR "/swagger-ui-bundle.js")
ZEL_EMBED(zel_viewer_preset, ZEL_SWAGGER_UI_DIR "/swagger-ui-standalone-preset.js")
ZEL_EMBED(zel_viewer_icon32, ZEL_SWAGGER_UI_DIR "/favicon-32x32.png")
ZEL_EMBED(zel_viewer_icon16, ZEL_SWAGGER_UI_DIR "/favicon-16x16.png")

namespace zel::docs {
namespace {

// The length comes from the two addresses and not from a terminator, so the zero bytes inside a
// PNG do not cut it short.
std::string_view span(const char *begin, const char *end) {
  return {begin, static_cast<size_t>(end - begin)};
}

struct Named {
  const char *name;
  std::string_view data;
  const char *type;
};

} // namespace

std::string_view Template() {
  return span(zel_doc_tpl_begin, zel_doc_tpl_end);
}

// The name must match a row exactly, so "index.html" is found and "/index.html" gives nullopt. The
// returned data points into the program itself and stays valid as long as it runs.
std::optional<Asset> ViewerFile(const std::string &name) {
  // A further file needs its own embed line, a row here and a higher count. A count above the
  // number of rows would leave an entry with a null name, which the comparison below cannot take.
  static const std::array<Named, 6> files{{
      {"index.html", span(zel_viewer_html_begin, zel_viewer_html_end), "text/html; charset=utf-8"},
      {"swagger-ui.css", span(zel_viewer_css_begin, zel_viewer_css_end), "text/css; charset=utf-8"},
      {"swagger-ui-bundle.js", span(zel_viewer_bundle_begin, zel_viewer_bundle_end),
       "application/javascript"},
      {"swagger-ui-standalone-preset.js", span(zel_viewer_preset_begin, zel_viewer_preset_end),
       "application/javascript"},
      {"favicon-32x32.png", span(zel_viewer_icon32_begin, zel_viewer_icon32_end), "image/png"},
      {"favicon-16x16.png", span(zel_viewer_icon16_begin, zel_viewer_icon16_end), "image/png"},
  }};
  for (const auto &f : files)
    if (name == f.name) return Asset{f.data, f.type};
  return std::nullopt;
}

} // namespace zel::docs
