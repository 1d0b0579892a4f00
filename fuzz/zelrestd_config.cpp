// Fuzz target: zelrestd.yaml read from any bytes, and the server's bounds made from it.
#include "config/config.h"
#include "fuzzfile.h"
#include "log/logger.h"
#include "router/starter.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Turns an input that parses into server limits, and aborts if the body size or the connection
// count comes out as zero, whatever the file asked for; the timeout and port readers only have to
// return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzzfile::write("zelrestd.yaml", data, size);
  auto cfg = zel::config::ReadConfig(file, "/vorntop/etc");
  if (!cfg) return 0;
  // Static, so one logger serves every run.
  static auto log = std::make_shared<zel::logger::Logger>(nullptr, zel::logger::Level::Error);
  zel::http::ServerLimits limits;
  zel::router::ApplyLimits(*cfg, limits, log);
  if (limits.maxBodyBytes == 0 || limits.maxConnections == 0) abort();
  (void)zel::config::TimeoutMinutes(*cfg);
  (void)zel::config::ServePort(*cfg);
  return 0;
}
