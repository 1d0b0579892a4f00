// What the handlers of both back ends share: which scheduler a request speaks to, the runs of
// the scheduler's commands, and the refusal of names that a command would take for options.
#pragma once

#include "handler/context.h"
#include "json/bind.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::backend {

// Own mode: VN_ENVDIR is set and not empty when the request is served; otherwise LSF mode.
bool OwnMode();

// A name from a request that would become an option when appended to a command line.
inline bool OptionLike(std::string_view name) {
  return !name.empty() && name.front() == '-';
}

// One run of a command: what it printed and, when it failed, why ("exit status 2", or the
// reason it could not start).
struct Run {
  std::string output;
  std::string error;
  bool Ok() const { return error.empty(); }
};

// Runs a program directly (no shell) as the daemon's user; a name without "/" is found through
// PATH. The output is the standard output, followed by the standard error when withStderr.
// A command that does not end within the time limit is killed with what it started, so a hung
// cluster cannot hold a request for ever.
Run RunCommand(const std::string &program, const std::vector<std::string> &args, bool withStderr);

// The scheduler's command of that name in the command directory of the mode in use; throws,
// as the configuration's lookup does, when LSF mode has no command directory.
std::string BinCommand(const std::string &name);

// A query value read as a boolean: "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F",
// "FALSE", "false", "False"; nothing for any other text.
std::optional<bool> ParseBool(const std::string &value);

// Whether a request body names the key (letter case aside, as the binder matches keys) with a
// value that is not null: for lists that must be given even when empty.
bool HasKey(const json::Json &object, std::string_view key);

// Status 500 with an empty body, as for a request that failed inside the daemon.
void InternalFailure(handler::Context &c);

// Splits text at every occurrence of sep.
std::vector<std::string> Split(std::string_view text, std::string_view sep);
// The fields of a line between runs of white space.
std::vector<std::string> Fields(std::string_view line);
// Text without white space at either end.
std::string Trim(std::string_view text);

} // namespace zel::backend
