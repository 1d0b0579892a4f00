// Fuzz target: the GPU sampler's texts. The input is the GPU tool's query output and its
// process listing (split at the first NUL, the first byte choosing the GPU kind); the cache
// text made of them is loaded back, and so is the input itself as a cache file.
#include "vnps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::string cacheFile() {
  char tmpl[] = "/tmp/fuzz_vnpsgpu.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return std::string(tmpl) + "/vnnv_ps.out";
}

void load(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) return;
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  // The loader reads only a cache with the owner's read bit.
  chmod(path.c_str(), 0644);
  hashtable *tab = psLoadGpuCache(path.c_str());
  if (!tab) abort();
  hashtable_it it;
  ht_start_iterate(tab, &it);
  char *pid = nullptr;
  while (void *u = ht_iterate(&it, &pid)) {
    const int n = static_cast<psGpuUsage *>(u)->ngpus;
    if (n < 1 || n > PS_MAX_GPUS) abort();
  }
  psFreeGpuTable(tab);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = cacheFile();
  const std::string input(reinterpret_cast<const char *>(data), size);
  load(path, input);
  if (size == 0) return 0;
  const int kind = data[0] & 1 ? VN_GPU_ILUVATAR : VN_GPU_NVIDIA;
  const std::string rest = input.substr(1);
  const size_t cut = rest.find('\0');
  const std::string query = rest.substr(0, cut);
  const std::string pmon = cut == std::string::npos ? "" : rest.substr(cut + 1);
  load(path, psGpuCacheText(query, pmon, kind));
  return 0;
}
