// Reading zelrestd.yaml with yaml-cpp: scalars are taken as written, so a port given as a
// number is its decimal text; unknown keys are ignored.
#include "config/config.h"

#include "confdir/confdir.h"

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zel::config {
namespace {

// Turns the daemon's environment and its YAML file into a Config of plain text, and that text into
// usable values. NewConfig gets the directory from GetVNENVDir, then ReadConfig walks kKeys to
// copy scalars into fields and derives the log and work directories. The defaults for timeout,
// counts and port are applied later, by the small functions at the end, which take an empty field
// as not given. This helper follows the same rule: an unset variable and an empty one both come
// back as empty text.
std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// An empty directory leaves the name relative, and a directory that ends in a slash gets no second
// one: "/" and "bin" give "/bin".
std::string joinPath(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

struct Key {
  const char *name;
  std::string Config::*field;
};

// ReadConfig looks up just these names. LogDir and WorkDir have no row, so the file cannot set
// them.
constexpr Key kKeys[] = {
    {"log_level", &Config::LogLevel},
    {"timeout", &Config::Timeout},
    {"web_url_path", &Config::WebUrlPath},
    {"ssl", &Config::Ssl},
    {"http_port", &Config::HttpPort},
    {"https_port", &Config::HttpsPort},
    {"cert", &Config::Cert},
    {"key", &Config::Key},
    {"web_root", &Config::WebRoot},
    {"web_static_root", &Config::WebStatic},
    {"jwt_key_file", &Config::JwtKeyFile},
    {"pam_service", &Config::PamService},
    {"max_body_mib", &Config::MaxBodyMiB},
    {"max_upload_mib", &Config::MaxUploadMiB},
    {"max_connections", &Config::MaxConnections},
    {"max_connections_per_address", &Config::MaxConnectionsPerAddress},
};

} // namespace

std::expected<std::pair<std::string, std::string>, std::string> FindVNENVDir() {
  auto found = confdir::Find();
  if (!found) return std::unexpected(kNoEnvDir);
  return std::make_pair(found->dir, std::string(found->KindName()));
}

std::pair<std::string, std::string> GetVNENVDir() {
  auto found = FindVNENVDir();
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().c_str());
    std::exit(1);
  }
  return *found;
}

std::string GetVNBinDir() {
  auto found = FindVNENVDir();
  if (!found) throw std::runtime_error(found.error());
  if (found->second == "zel") return joinPath(ParentDir(found->first), "bin");
  // LSF_BINDIR is returned as written, trailing slash included; LSF_SERVERDIR serves as a sibling,
  // so /lsf/x86/etc leads to /lsf/x86/bin.
  if (std::string bin = env("LSF_BINDIR"); !bin.empty()) return bin;
  if (std::string server = env("LSF_SERVERDIR"); !server.empty())
    return joinPath(ParentDir(server), "bin");
  throw std::runtime_error(kNoBinDir);
}

std::expected<Config, std::string> ReadConfig(const std::string &file, const std::string &dir) {
  std::ifstream in(file);
  if (!in) return std::unexpected("open " + file + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  Config cfg;
  try {
    YAML::Node root = YAML::Load(text.str());
    // An empty file loads as a null node and is no error: the fields stay empty and the
    // directories are still derived.
    if (root.IsDefined() && !root.IsNull()) {
      if (!root.IsMap()) return std::unexpected("yaml: the file is not a mapping of keys");
      for (const auto &key : kKeys) {
        YAML::Node value = root[key.name];
        // A key without a value counts as absent, so its default applies later.
        if (!value || value.IsNull()) continue;
        if (!value.IsScalar())
          return std::unexpected(std::string("yaml: the value of ") + key.name + " is not a text");
        // The member pointer picks the field; key.field binds before the .* operator, so no
        // parentheses are needed.
        cfg.*key.field = value.Scalar();
      }
    }
  } catch (const YAML::Exception &e) {
    return std::unexpected(std::string("yaml: ") + e.what());
  }
  std::string parent = ParentDir(dir);
  cfg.LogDir = parent + "/log";
  cfg.WorkDir = parent + "/work";
  if (cfg.WebUrlPath.empty()) cfg.WebUrlPath = "/";
  return cfg;
}

Config NewConfig() {
  auto [dir, kind] = GetVNENVDir();
  auto cfg = ReadConfig(joinPath(dir, "zelrestd.yaml"), dir);
  if (!cfg) {
    // The logger and the daemon both read the file at start: one report is enough.
    static std::atomic<bool> told{false};
    // exchange lets one caller through even when two threads fail at the same moment.
    if (!told.exchange(true)) {
      std::printf("%s\n", cfg.error().c_str());
      std::fflush(stdout);
    }
    // The derived directories are empty here too, and WebUrlPath is "" instead of "/".
    return {};
  }
  return *cfg;
}

int TimeoutMinutes(const Config &cfg) {
  int minutes = 0;
  const std::string &t = cfg.Timeout;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), minutes);
  // The whole text must be a number: "10m" stops at the m, and an overflowing value sets ec, so
  // both give 30.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return 30;
  return minutes;
}

std::optional<size_t> Count(const std::string &text, size_t fallback) {
  if (text.empty()) return fallback;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Parsing into an unsigned type refuses a minus sign, so "-3" ends as nullopt just like "0" and
  // "lots".
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
  return n;
}

bool UseSsl(const Config &cfg) {
  return cfg.Ssl == "1";
}

std::string ServePort(const Config &cfg) {
  if (UseSsl(cfg)) return cfg.HttpsPort.empty() ? "8043" : cfg.HttpsPort;
  return cfg.HttpPort.empty() ? "8088" : cfg.HttpPort;
}

} // namespace zel::config
