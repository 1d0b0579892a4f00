// Fuzz target: the token signing key read from a file of any bytes.
#include "common/jwt/jwt.h"
#include "fuzzfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzzfile::write("zelrestd.key", data, size);
  ::chmod(file.c_str(), 0600);
  auto key = zel::jwt::ReadSigningKey(file);
  if (key && (key->empty() || key->size() > size)) abort();
  return 0;
}
