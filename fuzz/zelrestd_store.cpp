// Fuzz target: the token store opened on a file of any bytes. A file that is not a sound
// store must be refused at the open, or its operations must fail without a fault.
#include "common/kvdb/kvstore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/fuzz-zelstore-XXXXXX";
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
  static std::string file = scratch.path + "/zelrestd.db";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  zel::kvdb::KVStore store(file, std::chrono::milliseconds(0));
  if (!store.Open()) return 0;
  (void)store.HasTable("jwt");
  (void)store.Get("jwt", "token-ann");
  (void)store.Find("jwt", "");
  return 0;
}
