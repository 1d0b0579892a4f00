// Fuzz target: the vn.conf reader and a first load of the library environment over
// arbitrary file contents (very long lines and words, NUL bytes, no final newline).
#include "lib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string dir;
std::string file;

void removeDir() {
  unlink(file.c_str());
  rmdir(dir.c_str());
}

void setUp() {
  if (!dir.empty()) return;
  char tmpl[] = "/tmp/fuzz_vnconf.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  dir = tmpl;
  file = dir + "/vn.conf";
  setenv("VN_ENVDIR", dir.c_str(), 1);
  unsetenv("VN_CONFDIR");
  atexit(removeDir);
}

void freeValues(config_param *list) {
  for (; list->paramName; list++) {
    free(list->paramValue);
    list->paramValue = nullptr;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setUp();
  FILE *fp = fopen(file.c_str(), "w");
  if (!fp) abort();
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);

  config_param list[] = {{"VN_LS_PORT", nullptr},
                         {"VN_SERVER_HOSTS", nullptr},
                         {"VN_SUB_COMMANDNAME", nullptr},
                         {"VN_MAILTO", nullptr},
                         {"A", nullptr},
                         {nullptr, nullptr}};
  int rc = readconfenv_(list, nullptr, dir.c_str());
  // A failed read names its first bad line; a good one names none.
  if ((rc == 0) != (errLineNum_ == 0)) abort();
  for (const config_param *e = list; e->paramName; e++)
    if (e->paramValue && strlen(e->paramValue) >= VN_CONF_MAX_LINE) abort();
  freeValues(list);

  initenvReset_();
  if (initenv_(list, nullptr) == 0) {
    const char *hosts = genParams_[VN_SERVER_HOSTS].paramValue;
    if (!genParams_[VN_CONFDIR].paramValue || !hosts || strchr(hosts, '"')) abort();
  }
  freeValues(list);
  initenvReset_();
  return 0;
}
