// Fuzz target: the token signing key read from a file of any bytes.
#include "common/jwt/jwt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/fuzz-zelkey-XXXXXX";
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
  static std::string file = scratch.path + "/zelrestd.key";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  ::chmod(file.c_str(), 0600);
  auto key = zel::jwt::ReadSigningKey(file);
  if (key && (key->empty() || key->size() > size)) abort();
  return 0;
}
