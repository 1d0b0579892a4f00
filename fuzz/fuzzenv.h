// Set-up shared by the fuzz targets that read a file from the configuration directory:
// one temporary directory per process, named by VN_ENVDIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzenv {

// Writes the bytes to <dir>/<name>, dir made once from tmpl (ending in XXXXXX) and set as
// VN_ENVDIR; false when the file cannot be written.
inline bool writeConfFile(const char *tmpl, const char *name, const uint8_t *data, size_t size) {
  static const std::string dir = [tmpl] {
    std::string t = tmpl;
    if (!mkdtemp(t.data())) abort();
    return t;
  }();
  setenv("VN_ENVDIR", dir.c_str(), 1);
  FILE *fp = fopen((dir + "/" + name).c_str(), "w");
  if (!fp) return false;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  return true;
}

} // namespace fuzzenv
