// The configuration turned into the daemon's parts.
#include "config/components.h"

#include "common/logger/buffered.h"
#include "common/logger/daemonlog.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zel::kvdb {

std::shared_ptr<KVStore> NewKVStore(const config::Config &cfg) {
  return std::make_shared<KVStore>(cfg.WorkDir + "/" + "zelrestd.db");
}

} // namespace zel::kvdb

namespace zel::jwt {

std::string KeyFilePath(const config::Config &cfg, const std::string &configDir) {
  if (!cfg.JwtKeyFile.empty()) return cfg.JwtKeyFile;
  return configDir + (configDir.empty() || configDir.back() == '/' ? "" : "/") + "zelrestd.key";
}

std::expected<JWT, std::string> NewJWT(const config::Config &cfg) {
  auto dir = config::FindVNENVDir();
  auto key = ReadSigningKey(KeyFilePath(cfg, dir ? dir->first : ""));
  if (!key) return std::unexpected(key.error());
  return JWT(*key);
}

} // namespace zel::jwt

namespace zel::logger {
namespace {

std::string hostName() {
  if (const char *h = std::getenv("HOSTNAME"); h && *h) return h;
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

} // namespace

std::string LogBasePath(const config::Config &cfg) {
  std::string name = "zelrestd.log." + hostName();
  if (cfg.LogDir.empty()) return name;
  return cfg.LogDir.back() == '/' ? cfg.LogDir + name : cfg.LogDir + "/" + name;
}

std::shared_ptr<Logger> NewLogger(const config::Config &cfg, RotationOptions options) {
  auto file = std::make_shared<RotatingFile>(LogBasePath(cfg), std::move(options));
  // The access lines, one a request, are gathered; the daemon's other lines are few and go
  // out at once. A fatal line ends the process: what is still gathered goes out first.
  LineFormat format;
  format.exit = FlushAndExit;
  // The logger keeps its buffered writer: the register of sinks only points at it.
  auto buffered = std::make_shared<BufferedSink>(file);
  std::shared_ptr<Logger> log(new Logger(file, ParseLevel(cfg.LogLevel), format),
                              [buffered](Logger *gone) { delete gone; });
  RegisterSink(*log, buffered);
  return log;
}

void SetDefault() {
  auto made = NewLogger(config::NewConfig());
  if (!made) throw std::runtime_error("failed to set default logger");
  SetDefaultLogger(std::move(made));
}

void UseConfiguredDefault() {
  SetDefaultMaker([]() -> std::shared_ptr<Logger> {
    try {
      return NewLogger(config::NewConfig());
    } catch (const std::exception &e) {
      std::printf("Failed to get logger: %s", e.what());
      std::fflush(stdout);
      return nullptr;
    }
  });
}

} // namespace zel::logger
