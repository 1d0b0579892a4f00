// Fuzz target: the output of the GPU vendor's metrics tool, as the library reads it into
// its GPU list and cache. The tool is `cat` of the input, under a fixed specification.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Setup {
  std::string dir, output, cache;
  gpuConf *conf = nullptr;
};

Setup &setup() {
  static Setup s = [] {
    Setup s;
    char tmpl[] = "/tmp/fuzz_gpumetrics.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    s.dir = tmpl;
    s.output = s.dir + "/tool.out";
    s.cache = s.dir + "/vnnv.out";
    FILE *fp = fopen((s.dir + "/gpu.yaml").c_str(), "w");
    if (!fp) abort();
    fprintf(fp,
            "gpuconf:\n"
            "  - vendor: nvidia\n"
            "    discovery_file: /dev/null\n"
            "    metrics_cmd: cat %s\n"
            "    first_device: /dev/nvidia0\n",
            s.output.c_str());
    fclose(fp);
    vnGpuSettings_.cacheFile = s.cache.c_str();
    vnGpuSettings_.metricsTimeout = 5;
    s.conf = vn_gpuconf(s.dir.c_str(), 0);
    if (!s.conf) abort();
    return s;
  }();
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup &s = setup();
  FILE *fp = fopen(s.output.c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  gpu_info gpu{};
  gpuMetrics(s.conf, &gpu, nullptr);
  // A second read updates the GPUs of the first by their identifiers.
  gpuMetrics(s.conf, &gpu, nullptr);
  free(gpu.gpus);
  return 0;
}
