// The option table of the Slurm front end and the reader of a command line against it.
#include "flags.h"

#include "shell/shell.h"

#include <charconv>
#include <climits>
#include <optional>

namespace sbatch {

// Checks command-line words against this table and stores each value as text under the option's
// long name. ParseFlags hands the walk over the words to ScanFlags and supplies two callbacks: one
// tells whether an option takes a value, the other validates and stores it. Values are normalized
// before they are stored, which is what lets CommandLine's Int and Bool convert them later without
// reporting errors.
const std::vector<Flag> Flags = {
    {"ntasks", "n", FlagKind::Integer, "number of tasks to run"},
    {"nodes", "N", FlagKind::Integer, "number of nodes to run"},
    {"no-requeue", "", FlagKind::Bool, "SLURM compatible only"},
    {"cpus-per-task", "c", FlagKind::Integer, "number of cpus required per task"},
    {"ntasks-per-node", "", FlagKind::Integer, "number of tasks to invoke on each node"},
    {"mem", "", FlagKind::Integer, "minimum amount of real memory"},
    {"chdir", "D", FlagKind::Text, "set working directory for batch script"},
    {"job-name", "J", FlagKind::Text, "name of job"},
    {"output", "o", FlagKind::Text, "file for batch script's standard output"},
    {"error", "e", FlagKind::Text, " file for batch script's standard error"},
    {"partition", "p", FlagKind::Text, "partition requested"},
    {"time", "t", FlagKind::Text, "time limites in minute"},
    {"wait", "W", FlagKind::Bool, "Not exit until the submitted job terminates"},
    {"wrap", "", FlagKind::Text, "Wrap the specified command string in a shell script"},
    {"exclusive", "", FlagKind::Bool, "cannot share node with other running jobs"},
};

namespace {

const Flag *findFlag(std::span<const Flag> table, const std::string &name) {
  // The alias is compared only if it is not empty, so an empty name cannot match an option without
  // one.
  for (const auto &f : table)
    if (name == f.name || (*f.alias && name == f.alias)) return &f;
  return nullptr;
}

// A whole decimal number with an optional sign, as its canonical text.
std::expected<std::string, std::string> parseInteger(const std::string &v) {
  // from_chars accepts a minus but not a plus, so a leading plus is dropped; "+007" is stored as
  // "7".
  std::string digits = !v.empty() && v[0] == '+' ? v.substr(1) : v;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(std::string("value out of range"));
  // The whole word must be consumed: "12k" stops at the k and is a parse error.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::unexpected(std::string("parse error"));
  return std::to_string(value);
}

std::expected<std::string, std::string> flagValue(const Flag &flag, const std::string &written,
                                                  const std::string &value) {
  // Text is kept as written, even when empty.
  if (flag.kind == FlagKind::Text) return value;
  if (flag.kind == FlagKind::Bool) {
    // All accepted spellings are reduced to "true" or "false", since Bool() compares with "true"
    // exactly.
    if (auto b = zel::shell::ParseBool(value)) return std::string(*b ? "true" : "false");
    return std::unexpected("invalid boolean value \"" + value + "\" for " +
                           zel::shell::Dashed(written) + ": parse error");
  }
  auto n = parseInteger(value);
  if (!n)
    return std::unexpected("invalid value \"" + value + "\" for flag " +
                           zel::shell::Dashed(written) + ": " + n.error());
  return *n;
}

} // namespace

int64_t CommandLine::Int(const std::string &name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return 0;
  // Remains 0 if the stored text does not start with a number.
  int64_t v = 0;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return v;
}

std::string CommandLine::String(const std::string &name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

bool CommandLine::Bool(const std::string &name) const {
  return String(name) == "true";
}

std::expected<CommandLine, std::string> ParseFlags(std::span<const Flag> table,
                                                   const std::vector<std::string> &args) {
  CommandLine line;
  zel::shell::FlagScan scan;
  scan.takesValue = [&](const std::string &name) -> std::optional<bool> {
    const Flag *flag = findFlag(table, name);
    // No answer means the name is not in the table; false means a boolean, which does not take the
    // next word as its value.
    if (!flag) return std::nullopt;
    return flag->kind != FlagKind::Bool;
  };
  scan.put = [&](const std::string &name,
                 std::optional<std::string> value) -> std::expected<void, std::string> {
    const Flag *flag = findFlag(table, name);
    // The pointer is used unchecked, so put must only be called with names that takesValue
    // recognized. A missing value stands for a bare boolean and reads as "true".
    auto v = flagValue(*flag, name, value.value_or("true"));
    if (!v) return std::unexpected(v.error());
    // "-n 4" and "--ntasks=4" both land under "ntasks", and the last one given wins.
    line.set(flag->name, std::move(*v));
    return {};
  };
  auto end = zel::shell::ScanFlags(args, scan);
  if (!end) return std::unexpected(end.error());
  // *end is the index of the first word left over: for "-n 4 run.sh x" it is 2, and Args() holds
  // run.sh and x.
  line.setArgs(std::vector<std::string>(args.begin() + static_cast<ptrdiff_t>(*end), args.end()));
  return line;
}

} // namespace sbatch
