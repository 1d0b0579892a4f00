// The program shell of the front ends: a command table with aliases and flags, the help and
// version texts, and one place where a command's error becomes a message and an exit status.
#pragma once

#include "error/error.h"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zel::shell {

// A flag of a command or of the application; every flag takes a text unless isBool.
struct Flag {
  std::string name;
  std::string alias; // one letter, or empty
  std::string usage;
  bool isBool = false;
  std::string defaultValue; // what the action sees when the flag is not given
};

// What an action sees: its flags, its arguments and the two output streams.
class Context {
public:
  Context(std::ostream &out, std::ostream &err) : out_(out), err_(err) {}
  // The text of a flag, its default when it was not given.
  std::string String(const std::string &name) const;
  bool Bool(const std::string &name) const;
  bool IsSet(const std::string &name) const { return values_.count(name) != 0; }
  const std::vector<std::string> &Args() const { return args_; }
  // The argument at index i, empty text when there are fewer.
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  std::ostream &Out() const { return out_; }
  std::ostream &Err() const { return err_; }

  void Set(const std::string &name, const std::string &value) { values_[name] = value; }
  void SetDefault(const std::string &name, const std::string &value) { defaults_[name] = value; }
  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); }

private:
  std::ostream &out_;
  std::ostream &err_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> defaults_;
  std::vector<std::string> args_;
};

using Result = Status;
using Action = std::function<Result(Context &)>;

// A command, or a group of commands when it has subcommands and no action.
struct Command {
  std::string name;
  std::string alias;
  std::string usage;
  std::string argsUsage;
  std::vector<Flag> flags;
  Action action;
  std::vector<Command> subcommands;
};

struct App {
  std::string name;
  std::string description;
  std::string version;
  std::optional<std::string> compiled; // the build time, unset when it did not parse
  std::vector<Flag> flags;             // global flags besides help and version
  std::vector<Command> commands;
  Action before; // runs after the global flags are read, before any command
};

// The leading flags of a command line, read the way both the program shell and option tables
// of their own want: a flag is written with one or two dashes, its value after "=" or as the
// next argument; the first argument that is no flag, or "--", ends the flags.
struct FlagScan {
  // Whether a flag of this name (as written, without dashes) exists, and whether it takes a
  // value (a boolean takes one only after "=").
  std::function<std::optional<bool>(const std::string &name)> takesValue;
  // Stores a flag: its name as written and its value, none for a boolean written bare.
  std::function<Result(const std::string &name, std::optional<std::string> value)> put;
  // How messages write a flag's name; Go-style programs write one dash for every name.
  std::function<std::string(const std::string &name)> written;
};
// Gives the index of the first argument after the flags, or the error of the command line
// (a failing put ends the scan with its error).
Expected<size_t> ScanFlags(const std::vector<std::string> &args, const FlagScan &scan);

// A flag's name with the dashes it is written with in messages: "-n", "--name".
std::string Dashed(const std::string &name);
// The words a boolean flag takes: 1 t T true TRUE True, 0 f F false FALSE False.
std::optional<bool> ParseBool(const std::string &text);

// The build time as the date command prints it by default ("Sat Dec 19 08:09:32 UTC 2026"),
// or nothing when the text is not of that form.
std::optional<std::string> ParseBuildTime(const std::string &text);

// The last element of a program path.
std::string ProgramName(const std::string &argv0);

// The help texts: of the application, and of a command reached through the names in path.
std::string AppHelp(const App &app);
std::string CommandHelp(const App &app, const std::vector<std::string> &path, const Command &cmd);

// Runs the application on args (without the program name) and gives the exit status: 0 on
// success and for help and version, 1 when a command returns an error (printed on err with a
// newline) or the command line is wrong.
int Run(const App &app, const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// Run on the process's arguments and streams; the name comes from argv[0] when app has none.
int Run(App app, int argc, char **argv);

} // namespace zel::shell
