// Fuzz target: gpu.yaml as the input, loaded into the GPU configuration, its active
// specification chosen and its device names derived.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string confDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_gpuyaml.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    return std::string(tmpl);
  }();
  return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string dir = confDir();
  FILE *fp = fopen((dir + "/gpu.yaml").c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  resetGpuState_();
  if (gpuConf *conf = vn_gpuconf(dir.c_str(), 0)) {
    gputype_(conf);
    for (unsigned i = 0; i < conf->gpuspecs_count; i++) {
      const char *dev = conf->gpuspecs[i].first_device;
      if (!dev) continue;
      gpuDevicePrefix(dev);
      gpuDeviceName(dev, 3);
    }
  }
  resetGpuState_();
  return 0;
}
