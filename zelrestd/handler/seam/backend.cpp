// Mode, command runs and the small text helpers of the LSF readers.
#include "handler/seam/backend.h"

#include "cmd/execcmd.h"
#include "confdir/confdir.h"
#include "config/config.h"

#include "api.h"

#include <cctype>
#include <chrono>

namespace zel::backend {

namespace {
// Tells which scheduler is in use, runs its commands under a time limit and cuts text into parts.
// BinCommand builds the path of a program, RunCommand turns its outcome into a Run, and Split,
// Fields and Trim work on text without keeping any state.
constexpr std::chrono::seconds kCommandLimit{60};
constexpr std::string_view kBlank = " \t\r\n\v\f";
} // namespace

bool OwnMode() {
  return confdir::Own().has_value();
}

Run RunCommand(const std::string &program, const std::vector<std::string> &args, bool withStderr) {
  // No library caller may wait for a child process.
  if (vornclient::VnMu.heldHere()) return {"", "a command cannot run while the binding is held"};
  cmd::ExecOptions options;
  options.timeout = kCommandLimit;
  cmd::ExecResult r = cmd::ExecCmd({}, program, args, std::nullopt, options);
  Run run;
  // Standard error is appended after all of the standard output, so the order in which the two
  // were printed is lost.
  run.output = withStderr ? r.out + r.err : r.out;
  run.error = r.error;
  return run;
}

std::string BinCommand(const std::string &name) {
  std::string dir = config::GetVNBinDir();
  // An empty directory leaves the bare name, which is then looked up through PATH.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name;
}

std::optional<bool> ParseBool(const std::string &value) {
  for (const char *t : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == t) return true;
  for (const char *f : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == f) return false;
  return std::nullopt;
}

bool HasKey(const json::Json &object, std::string_view key) {
  if (!object.is_object()) return false;
  for (const auto &[k, v] : object.items()) {
    // A null value does not end the search: {"A":null,"a":[]} still has the key "a".
    if (v.is_null() || k.size() != key.size()) continue;
    bool same = true;
    // The casts matter because tolower is undefined for negative char values.
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return true;
  }
  return false;
}

void InternalFailure(handler::Context &c) {
  c.Res.status = 500;
  c.Res.body.clear();
}

std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  // Empty parts are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty part. sep
  // must not be empty, or the position would never advance.
  for (size_t at = 0;;) {
    size_t next = text.find(sep, at);
    if (next == std::string_view::npos) {
      parts.emplace_back(text.substr(at));
      return parts;
    }
    parts.emplace_back(text.substr(at, next - at));
    at = next + sep.size();
  }
}

// Unlike Split this yields no empty parts, and a blank line gives an empty list.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t at = line.find_first_not_of(kBlank);
  while (at != std::string_view::npos) {
    size_t end = line.find_first_of(kBlank, at);
    fields.emplace_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) break;
    at = line.find_first_not_of(kBlank, end);
  }
  return fields;
}

std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

} // namespace zel::backend
