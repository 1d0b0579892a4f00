// Fuzz target: the configuration store's overrides of the library environment: the input
// is vn.yaml of a configuration directory that a first load of the environment reads,
// after an empty vn.conf, into the library's table and a caller's list.
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_envstore.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string d = tmpl;
    if (FILE *fp = fopen((d + "/vn.conf").c_str(), "w")) fclose(fp);
    setenv("VN_ENVDIR", d.c_str(), 1);
    unsetenv("VN_CONFDIR");
    return d;
  }();
  FILE *fp = fopen((dir + "/vn.yaml").c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  config_param list[] = {{"VN_SCHED_PORT", nullptr},
                         {"VN_SHAREDIR", nullptr},
                         {"VN_MAILTO", nullptr},
                         {nullptr, nullptr}};
  initenvReset_();
  initenv_(list, nullptr);
  for (auto &p : list) free(p.paramValue);
  initenvReset_();
  return 0;
}
