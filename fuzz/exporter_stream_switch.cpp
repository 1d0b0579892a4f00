// Fuzz target: the estream switch looked for in a file of any content, against a plain scan
// of the pieces a 1,024-byte line buffer reads.
#include "config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool expectedSwitch(const std::string &text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    // fgets stops at a NUL for strncmp's purposes, and reads 1,023 bytes at most.
    for (size_t piece = at; piece < end; piece += 1023) {
      std::string part = text.substr(piece, std::min<size_t>(1023, end - piece));
      if (std::strncmp(part.c_str(), "use_estream: y", 14) == 0) return true;
    }
    at = end;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz_exporter_switch.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) abort();
    close(fd);
    return std::string(tmpl);
  }();
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) abort();
  if (size && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  bool opened = false;
  bool found = zel::exporter::fileHasStreamSwitch(path, opened);
  if (!opened) abort();
  if (found != expectedSwitch(std::string(reinterpret_cast<const char *>(data), size))) abort();
  return 0;
}
