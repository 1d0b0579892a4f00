// Reading zel-exporter.yaml, deciding whether this host exports, and the small probes of the
// environment; nothing is cached, every call looks again.
#include "config.h"
#include "confdir/confdir.h"

#include "command.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::exporter {
namespace {

// One key of the file: false when its value does not fit the field.
template <typename T> bool decodeValue(const YAML::Node &value, T &field) {
  if (value.IsNull()) return true; // "key:" alone leaves the default
  if (!value.IsScalar()) return false;
  try {
    field = value.as<T>();
    return true;
  } catch (const YAML::Exception &) {
    return false;
  }
}

} // namespace

std::optional<std::string> readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The switch must begin a line; fgets-sized pieces are compared, as a long line is read in
// pieces of 1,023 characters.
bool fileHasStreamSwitch(const std::string &path, bool &opened) {
  FILE *f = std::fopen(path.c_str(), "r");
  opened = f != nullptr;
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f))
    found = std::strncmp(line, "use_estream: y", 14) == 0;
  std::fclose(f);
  return found;
}

std::optional<std::string> configDirectory() {
  if (auto found = zel::confdir::Find()) return found->dir;
  return std::nullopt;
}

bool decodeExporterConf(const std::string &text, ExporterConf &conf, ConfKeys keys) {
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception &) {
    return false;
  }
  if (doc.IsNull()) return true;
  if (!doc.IsMap()) return false;
  // A value of the wrong kind spoils the file, but the other keys are still taken.
  bool ok = true;
  for (const auto &entry : doc) {
    std::string key;
    if (!decodeValue(entry.first, key)) continue;
    const YAML::Node &value = entry.second;
    if (key == "max_run_jobs")
      ok = decodeValue(value, conf.Max_run_jobs) && ok;
    else if (key == "cluster")
      ok = decodeValue(value, conf.Cluster) && ok;
    else if (key == "master_only")
      ok = decodeValue(value, conf.Master_only) && ok;
    else if (keys == ConfKeys::FirstThree)
      continue;
    else if (key == "daemon_status_file")
      ok = decodeValue(value, conf.Daemon_status_file) && ok;
    else if (key == "command_timeout") {
      // A key of this exporter alone: a bad value is passed over rather than spoiling a file
      // that other readers of it accept.
      double seconds = 0;
      if (decodeValue(value, seconds) && std::isfinite(seconds) && seconds >= 0)
        conf.Command_timeout = seconds;
    }
  }
  return ok;
}

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) fields.emplace_back(text.substr(start, i - start));
  }
  return fields;
}

bool masterVerdict(const std::vector<std::string> &fields, const std::optional<std::string> &host,
                   bool masterOnly) {
  if (fields.size() >= 6 && host && *host == fields[2]) return true;
  return !masterOnly;
}

std::optional<std::string> shortHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string host(name);
  return host.substr(0, host.find('.'));
}

std::chrono::milliseconds commandLimit(const ExporterConf &conf,
                                       std::chrono::milliseconds fallback) {
  if (conf.Command_timeout > 0) {
    // Whole milliseconds, at least one, and far from overflowing the clock.
    double ms = std::min(conf.Command_timeout * 1000.0, 1e12);
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(ms)));
  }
  return fallback.count() > 0 ? fallback : kDefaultCommandLimit;
}

ExporterConf config_params(std::chrono::milliseconds limit) {
  ExporterConf conf;
  bool ownMode = zel::confdir::Own().has_value();
  std::optional<std::string> dir = configDirectory();
  if (!dir) return conf;

  std::optional<std::string> text = readWholeFile(*dir + "/zel-exporter.yaml");
  if (!text || !decodeExporterConf(*text, conf)) {
    conf.Master_only = true;
    return conf;
  }

  const char *command = ownMode ? "vcluster | tail -1" : "lsclusters | tail -1";
  CommandRun run = runCommand("bash", {"-l", "-c", command}, commandLimit(conf, limit));
  std::vector<std::string> fields = splitFields(run.out);
  if (fields.size() >= 6) conf.Cluster = fields[0];
  conf.Master_only =
      masterVerdict(fields, fields.size() >= 6 ? shortHostName() : std::nullopt, conf.Master_only);
  if (conf.Daemon_status_file.empty()) conf.Daemon_status_file = kDefaultDaemonStatusFile;
  return conf;
}

std::string productString() {
  return zel::confdir::Own() ? "ZEL" : "LSF";
}

int useStream() {
  auto envdir = zel::confdir::Own();
  if (!envdir) return 0;
  bool opened = false;
  if (fileHasStreamSwitch(*envdir + "/jobwatchd.yaml", opened)) return 1;
  if (!opened) return 0;
  return fileHasStreamSwitch(*envdir + "/zel-exporter.yaml", opened) ? 1 : 0;
}

int useLSFCmd() {
  const char *bindir = std::getenv("LSF_BINDIR");
  if (!bindir) return 0;
  struct stat st;
  return ::stat((std::string(bindir) + "/lsfcmd").c_str(), &st) == 0 ? 1 : 0;
}

} // namespace zel::exporter
