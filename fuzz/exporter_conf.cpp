// Fuzz target: zel-exporter.yaml decoded into the exporter's settings. Whatever the text, the
// decoder answers, and a time limit it takes is one the command runner can use.
#include "config.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zel::exporter::ExporterConf conf;
  zel::exporter::decodeExporterConf(std::string(reinterpret_cast<const char *>(data), size), conf);
  if (!std::isfinite(conf.Command_timeout) || conf.Command_timeout < 0) abort();
  if (zel::exporter::commandLimit(conf, std::chrono::milliseconds{0}).count() <= 0) abort();
  return 0;
}
