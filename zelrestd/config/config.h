// The daemon's configuration (zelrestd.yaml in the configuration directory) and the
// environment that chooses the scheduler kind and the directory of its commands.
#pragma once

#include "confdir/confdir.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace zel::config {

// Every field is text, as the file gives it; LogDir and WorkDir are derived.
struct Config {
  std::string LogLevel;
  std::string Timeout;
  std::string WebUrlPath;
  std::string Ssl;
  std::string HttpPort;
  std::string HttpsPort;
  std::string Cert;
  std::string Key;
  std::string LogDir;
  std::string WorkDir;
  std::string WebRoot;
  std::string WebStatic;
  std::string PamService; // the PAM service of password checks; "system-auth" when empty
  std::string JwtKeyFile; // the token signing key's file; zelrestd.key in the directory when empty
  std::string MaxBodyMiB; // the largest request body in MiB; 4 when empty
  std::string MaxUploadMiB; // the largest upload body in MiB; 100 when empty
  std::string MaxConnections;
  std::string MaxConnectionsPerAddress;
};

inline constexpr const char *kNoEnvDir = "[REST] No VN_ENVDIR or LSF_ENVDIR env variable";
inline constexpr const char *kNoBinDir = "[REST] No LSF_BINDIR or LSF_SERVERDIR env variable";

// The configuration directory and the scheduler kind ("zel" or "lsf"), or the stop message.
std::expected<std::pair<std::string, std::string>, std::string> FindVNENVDir();
// The same, stopping the daemon (message on standard error, status 1) when neither is set.
std::pair<std::string, std::string> GetVNENVDir();
// The directory of the scheduler's commands; throws std::runtime_error with the stop message
// in LSF mode when neither LSF_BINDIR nor LSF_SERVERDIR is set, so that a request ends in 500.
std::string GetVNBinDir();

// The parent directory of a path, trailing slashes ignored ("/vorntop/etc/" -> "/vorntop").
using confdir::ParentDir;

// Reads the file of the configuration directory. When it cannot be read or decoded the error
// text goes to standard output once per process, on a line of its own, and an empty Config
// comes back.
Config NewConfig();
// The same from a given file and directory (the seam the daemon's start-up and tests share).
std::expected<Config, std::string> ReadConfig(const std::string &file, const std::string &dir);

// Values with their defaults applied.
// A count of the configuration: the default when empty, nullopt when not a positive number.
std::optional<size_t> Count(const std::string &text, size_t fallback);
int TimeoutMinutes(const Config &cfg);
bool UseSsl(const Config &cfg);
std::string ServePort(const Config &cfg);

} // namespace zel::config
