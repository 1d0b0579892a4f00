// Fuzz target: the shared resource definitions (ressres.yaml) read with ressReadConf; a
// document that loads is written back with ressWriteConf and must load again.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string makeDir(const char *tag) {
  std::string tmpl = std::string("/tmp/fuzz_") + tag + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = makeDir("ress"), back = makeDir("ressback");
  FILE *fp = fopen((dir + "/ressres.yaml").c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  ressResources *conf = ressReadConf(dir.c_str());
  if (conf && ressWriteConf(back.c_str(), conf) == 0) {
    ressResources *again = ressReadConf(back.c_str());
    if (!again) abort();
    vnYamlFree_(&ressResourcesSchema_, again);
  }
  if (conf) vnYamlFree_(&ressResourcesSchema_, conf);
  return 0;
}
