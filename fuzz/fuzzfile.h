// Set-up shared by the fuzz targets that read a file: the fuzzer's bytes written to a file
// of the given name in a scratch directory that lives as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzfile {

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/fuzz-file-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Writes the bytes to <scratch>/name afresh and returns that path.
inline std::string write(const char *name, const uint8_t *data, size_t size) {
  static const ScratchDir scratch;
  const std::string file = scratch.path + "/" + name;
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return file;
}

} // namespace fuzzfile
