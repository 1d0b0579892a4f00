// zel-exporter.yaml, the active-host rule and the probes that choose the exporter's commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::exporter {

struct ExporterConf {
  long long Max_run_jobs = 0;
  std::string Cluster;
  // As read from the file: export only on the master host. As returned by config_params: the
  // verdict, true when this host exports.
  bool Master_only = false;
  std::string Daemon_status_file;
  // Time limit of each command the exporter runs, in seconds; 0 leaves it to the caller
  // (the scrape's own time-out).
  double Command_timeout = 0;
};

inline constexpr const char *kDefaultDaemonStatusFile = "/tmp/zel_daemon_status";

// VN_ENVDIR when set and not empty, else LSF_ENVDIR when set and not empty.
std::optional<std::string> configDirectory();

// Which keys of zel-exporter.yaml a reader takes: all of this exporter's, or the first three
// (max_run_jobs, cluster, master_only) alone, as the licence exporter reads the file.
enum class ConfKeys { All, FirstThree };

// Decodes the text of zel-exporter.yaml into conf: keys are the field names in lower case,
// other keys are ignored. Returns false when the text is not a YAML mapping of such values;
// conf then holds the fields decoded before the fault.
bool decodeExporterConf(const std::string &text, ExporterConf &conf, ConfKeys keys = ConfKeys::All);

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string &path);

// The verdict of the active-host rule from the fields of the cluster command's last line.
bool masterVerdict(const std::vector<std::string> &fields, const std::optional<std::string> &host,
                   bool masterOnly);

// The system's host name cut at its first ".", or nothing when it cannot be obtained.
std::optional<std::string> shortHostName();

// The configuration with the active verdict in Master_only. Reads the file and runs the
// cluster command anew on every call; never fails. limit bounds the cluster command when the
// file sets no time limit of its own.
ExporterConf config_params(std::chrono::milliseconds limit = std::chrono::milliseconds{0});

// The time limit for the commands of a caller whose own default is fallback.
std::chrono::milliseconds commandLimit(const ExporterConf &conf,
                                       std::chrono::milliseconds fallback);

// "ZEL" when VN_ENVDIR is set and not empty, else "LSF".
std::string productString();

// Whether a line of the file begins with "use_estream: y"; opened tells whether the file could
// be opened at all. Lines are compared in the pieces of 1,023 bytes that a line buffer of that
// size reads them in, so the text may also begin such a piece of a longer line.
bool fileHasStreamSwitch(const std::string &path, bool &opened);

// 1 when the scheduler's event-stream snapshots are to be used, else 0.
int useStream();

// 1 when LSF's command wrapper "$LSF_BINDIR/lsfcmd" exists, else 0.
int useLSFCmd();

// Splits at runs of blanks, tabs and line ends; no empty fields.
std::vector<std::string> splitFields(std::string_view text);

} // namespace zel::exporter
