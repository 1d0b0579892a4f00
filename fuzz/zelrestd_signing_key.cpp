// Fuzz target: the token signing key read from a file of any bytes.
#include "common/jwt/jwt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string file = [] {
    char dir[] = "/tmp/fuzz-zelkey-XXXXXX";
    if (!mkdtemp(dir)) abort();
    return std::string(dir) + "/zelrestd.key";
  }();
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ::chmod(file.c_str(), 0600);
  auto key = zel::jwt::ReadSigningKey(file);
  if (key && (key->empty() || key->size() > size)) abort();
  return 0;
}
