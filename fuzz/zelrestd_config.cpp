// Fuzz target: zelrestd.yaml read from any bytes, and the server's bounds made from it.
#include "config/config.h"
#include "log/logger.h"
#include "router/starter.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/fuzz-zelrestd-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The directory goes with the process.
  static const TempDir scratch;
  static std::string file = scratch.path + "/zelrestd.yaml";
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto cfg = zel::config::ReadConfig(file, "/vorntop/etc");
  if (!cfg) return 0;
  static auto log = std::make_shared<zel::logger::Logger>(nullptr, zel::logger::Level::Error);
  zel::http::ServerLimits limits;
  zel::router::ApplyLimits(*cfg, limits, log);
  if (limits.maxBodyBytes == 0 || limits.maxConnections == 0) abort();
  (void)zel::config::TimeoutMinutes(*cfg);
  (void)zel::config::ServePort(*cfg);
  return 0;
}
