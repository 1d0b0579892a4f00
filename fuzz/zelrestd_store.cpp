// Fuzz target: the token store opened on a file of any bytes. A file that is not a sound
// store must be refused at the open, or its operations must fail without a fault.
#include "common/kvdb/kvstore.h"
#include "fuzzfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzzfile::write("zelrestd.db", data, size);
  zel::kvdb::KVStore store(file, std::chrono::milliseconds(0));
  if (!store.Open()) return 0;
  (void)store.HasTable("jwt");
  (void)store.Get("jwt", "token-ann");
  (void)store.Find("jwt", "");
  return 0;
}
