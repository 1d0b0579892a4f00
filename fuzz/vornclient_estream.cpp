// Fuzz target: jobwatchd.yaml as the client binding decodes it to learn whether the event
// stream is in use.
#include "api.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string envDir() {
  char tmpl[] = "/tmp/fuzz_vcestream.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return tmpl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = envDir();
  setenv("VN_ENVDIR", dir.c_str(), 1);
  FILE *fp = fopen((dir + "/jobwatchd.yaml").c_str(), "w");
  if (!fp) return 0;
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  const int option = vornclient::VNEstream();
  if (option != 0 && option != vornclient::VN_ESTREAM_OPTION) abort();
  return 0;
}
