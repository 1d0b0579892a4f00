// The daemon's parts made from its configuration: the layer above common/ that turns a Config
// into the plain values the parts take.
#pragma once

#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "config/config.h"
#include "log/logger.h"

#include <expected>
#include <memory>
#include <string>

namespace zel::kvdb {

// The store of the configuration's work directory: WorkDir "/" "zelrestd.db".
std::shared_ptr<KVStore> NewKVStore(const config::Config &cfg);

} // namespace zel::kvdb

namespace zel::jwt {

// The key file: `jwt_key_file` of zelrestd.yaml, else zelrestd.key in the configuration
// directory.
std::string KeyFilePath(const config::Config &cfg, const std::string &configDir);
// The signer with the installation's key, or why the daemon cannot start.
std::expected<JWT, std::string> NewJWT(const config::Config &cfg);

} // namespace zel::jwt

namespace zel::logger {

// The log's base path: LogDir joined with "zelrestd.log.<host>", the host from HOSTNAME or else
// the system's host name. With no LogDir the file lies in the working directory.
std::string LogBasePath(const config::Config &cfg);
std::shared_ptr<Logger> NewLogger(const config::Config &cfg, RotationOptions options = {});
// Makes the default from a fresh read of the configuration.
void SetDefault();
// Makes GetDefault build the default through SetDefault on first use, as the daemon wants it.
void UseConfiguredDefault();

} // namespace zel::logger
