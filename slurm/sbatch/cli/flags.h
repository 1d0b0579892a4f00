// The Slurm options the front end takes, and the parsed command line: option values up to the
// first word that is not an option, and the words from there on.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sbatch {

enum class FlagKind { Integer, Text, Bool };

struct Flag {
  const char *name;
  const char *alias; // one letter, or empty
  FlagKind kind;
  const char *usage;
};

// The options in the order help lists them.
extern const std::vector<Flag> Flags;

// Option values by name; an option that was not given reads as 0, empty text or false.
class CommandLine {
public:
  int64_t Int(const std::string &name) const;
  std::string String(const std::string &name) const;
  bool Bool(const std::string &name) const;
  const std::vector<std::string> &Args() const { return args_; }

  void set(const std::string &name, std::string value) { values_[name] = std::move(value); }
  void setArgs(std::vector<std::string> args) { args_ = std::move(args); }

private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> args_;
};

// Reads the options of table from the front of args. An option is written with one or two
// dashes, its value after "=" or as the next word; a boolean takes "=value" only. Reading stops
// at the first word that is not an option, or after "--". Integers are whole decimal numbers in
// the range of a 32-bit int, so that the counts derived from them cannot overflow.
std::expected<CommandLine, std::string> ParseFlags(std::span<const Flag> table,
                                                   const std::vector<std::string> &args);

} // namespace sbatch
