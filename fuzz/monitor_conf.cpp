// Fuzz target: statwatch.conf read line by line into the monitor library's settings, then
// forgotten again so that every input starts from the defaults.
#include "fuzzconf.h"
#include "monitor.h"
#include "monitor.program.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void noSleep(unsigned) {}

std::string emptyDir(const char *tag) {
  std::string tmpl = std::string("/tmp/fuzz_") + tag + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}

// LOGFILES indexes its files at once on the servers of an earlier HOSTMETRICSS line. The
// servers a line names are swapped for file URLs into an empty directory, so that such a
// request fails inside the process instead of reaching a name server or a port.
void keepRequestsLocal(const std::string &nowhere) {
  for (int i = 0; i < esurl->num; i++) {
    free(esurl->url[i]);
    esurl->url[i] = strdup(nowhere.c_str());
    if (!esurl->url[i]) abort();
  }
}

void readLine(const uint8_t *data, size_t size) {
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!fp) return;
  readStatwatchConf_(fp);
  fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string logs = emptyDir("monconf_logs"), envdir = emptyDir("monconf_env"),
                           nowhere = "file://" + emptyDir("monconf_es");
  static const bool once = [] {
    vnSetResolver_(&fuzzconf::offline);
    setenv("VN_ENVDIR", envdir.c_str(), 1);
    unsetenv("VN_LOGDIR");
    monSetSleep_(noSleep);
    return true;
  }();
  (void)once;
  monReset_();
  log_mode = 1;
  tool_tries = 1;
  tool_timeout = 1;
  snprintf(log_dir, sizeof log_dir, "%s", logs.c_str());
  esurl = static_cast<esURL *>(calloc(1, sizeof(esURL)));
  if (!esurl) return 0;
  monParam defaults[MON_PARAM_COUNT + 1];
  memcpy(defaults, parameter, sizeof parameter);

  // Pieces as the reader's own fgets cuts them (a line, or its first 4094 bytes), so that
  // the swap comes between any two pieces.
  for (size_t start = 0; start < size;) {
    size_t end = std::min(size, start + 4094);
    if (const void *nl = memchr(data + start, '\n', end - start))
      end = size_t(static_cast<const uint8_t *>(nl) - data) + 1;
    readLine(data + start, end - start);
    keepRequestsLocal(nowhere);
    start = end;
  }

  memcpy(parameter, defaults, sizeof parameter);
  monReset_();
  return 0;
}
