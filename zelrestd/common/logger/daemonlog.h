// The daemon's process-wide logger: a rotating file below the log directory of zelrestd.yaml,
// made on first use and kept as the default.
#pragma once

#include "../../config/config.h"
#include "log/logger.h"

#include <memory>
#include <string>

namespace zel::logger {

// The log's base path: LogDir joined with "zelrestd.log.<host>", the host from HOSTNAME or else
// the system's host name. With no LogDir the file lies in the working directory.
std::string LogBasePath(const config::Config &cfg);
std::shared_ptr<Logger> NewLogger(const config::Config &cfg, RotationOptions options = {});
// Makes the default from a fresh read of the configuration.
void SetDefault();
// The default, made on first use.
std::shared_ptr<Logger> GetDefault();
// Replaces the default (tests, and programs that log elsewhere).
void SetDefaultLogger(std::shared_ptr<Logger> logger);

} // namespace zel::logger
