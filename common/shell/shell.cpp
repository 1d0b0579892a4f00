// The program shell of the front ends: flag reading, command dispatch and the help texts.
#include "shell/shell.h"

#include <ctime>
#include <iostream>
#include <sstream>

namespace zel::shell {
namespace {

// Turns a command line into at most one action call and an exit status. Run reads the global
// flags, answers help and version, calls before, and hands over to dispatch, which walks down the
// command tree until it reaches a command without subcommands. Both read flags through parseFlags,
// which gives ScanFlags the callbacks that look up and store them in a Context. The help texts are
// built from the same Flag and Command tables that drive the parsing.
const Flag kHelpFlag{"help", "h", "show help", true};
const Flag kVersionFlag{"version", "v", "print the version", true};
const char *const kHelpUsage = "Shows a list of commands or help for one command";

// A text flag "name" with alias "n" becomes "--name value, -n value", a tab and the usage; a
// boolean leaves out the word "value".
std::string flagLine(const Flag &f) {
  std::string value = f.isBool ? "" : " value";
  std::string line = Dashed(f.name) + value;
  if (!f.alias.empty()) line += ", " + Dashed(f.alias) + value;
  return line + "\t" + f.usage;
}

std::string commandLine(const std::string &name, const std::string &alias,
                        const std::string &usage) {
  return "    " + name + (alias.empty() ? "" : ", " + alias) + "\t" + usage + "\n";
}

std::string commandsSection(const std::vector<Command> &commands) {
  std::string s = "COMMANDS:\n";
  for (const auto &c : commands) s += commandLine(c.name, c.alias, c.usage);
  return s + commandLine("help", "h", kHelpUsage);
}

std::string flagsSection(const char *title, std::vector<Flag> flags,
                         const std::vector<Flag> &extra) {
  // The table was taken by value, so appending the built-in flags leaves the caller's own table
  // unchanged.
  flags.insert(flags.end(), extra.begin(), extra.end());
  std::string s = std::string(title) + "\n";
  for (const auto &f : flags) s += "  " + flagLine(f) + "\n";
  return s;
}

// Sections joined by one empty line; empty sections are left out.
std::string joinSections(const std::vector<std::string> &sections) {
  std::string out;
  for (const auto &s : sections) {
    if (s.empty()) continue;
    // Each section already ends with a line end, so one more makes the empty line between two
    // sections.
    if (!out.empty()) out += "\n";
    out += s;
  }
  return out;
}

std::string joinPath(const App &app, const std::vector<std::string> &path) {
  std::string s = app.name;
  for (const auto &p : path) s += " " + p;
  return s;
}

const Command *findCommand(const std::vector<Command> &commands, const std::string &name) {
  for (const auto &c : commands)
    if (c.name == name || (!c.alias.empty() && c.alias == name)) return &c;
  return nullptr;
}

bool isHelpName(const std::string &s) {
  return s == "help" || s == "h";
}

// Reads leading flags of args into ctx; the rest become the arguments.
Result parseFlags(const std::vector<Flag> &flags, const std::vector<std::string> &args,
                  Context &ctx) {
  // Defaults are kept apart from given values, so IsSet stays false for them and a flag given as
  // empty text ("-m=") still overrides its default.
  for (const auto &f : flags)
    if (!f.defaultValue.empty()) ctx.SetDefault(f.name, f.defaultValue);
  // The last match wins. Callers append the help and version flags at the end, so these take
  // precedence over a table flag with the same name or alias.
  auto find = [&flags](const std::string &name) -> const Flag * {
    const Flag *flag = nullptr;
    for (const auto &f : flags)
      if (f.name == name || (!f.alias.empty() && f.alias == name)) flag = &f;
    return flag;
  };
  FlagScan scan;
  scan.takesValue = [&](const std::string &name) -> std::optional<bool> {
    const Flag *flag = find(name);
    if (!flag) return std::nullopt;
    return !flag->isBool;
  };
  scan.put = [&](const std::string &name, std::optional<std::string> value) -> Result {
    // ScanFlags calls put only after takesValue has accepted the name, so the lookup succeeds
    // here. For a text flag it has also found a value or already failed.
    const Flag *flag = find(name);
    if (!flag->isBool) {
      ctx.Set(flag->name, *value);
      return {};
    }
    auto b = value ? ParseBool(*value) : std::optional<bool>(true);
    if (!b) return std::unexpected("invalid boolean value \"" + *value + "\" for " + Dashed(name));
    // Values are stored under the full name, so "-f" and "--fail" share one entry and the later
    // one wins. Every accepted word is reduced to "true" or "false" because Context::Bool compares
    // with exactly "true".
    ctx.Set(flag->name, *b ? "true" : "false");
    return {};
  };
  auto end = ScanFlags(args, scan);
  if (!end) return std::unexpected(end.error());
  ctx.SetArgs(std::vector<std::string>(args.begin() + static_cast<ptrdiff_t>(*end), args.end()));
  return {};
}

int usageError(const std::string &msg, std::ostream &err) {
  err << "Incorrect Usage: " << msg << "\n";
  return 1;
}

// "help [name]" inside a list of commands: the help of the named command, else of the level.
int helpTopic(const App &app, const std::vector<std::string> &path, const Command *level,
              const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  // A null level stands for the application itself. Only the first argument picks a topic; later
  // ones are ignored.
  const auto &commands = level ? level->subcommands : app.commands;
  if (args.empty()) {
    out << (level ? CommandHelp(app, path, *level) : AppHelp(app));
    return 0;
  }
  const Command *c = findCommand(commands, args[0]);
  if (!c) {
    err << "No help topic for '" << args[0] << "'\n";
    return 1;
  }
  auto sub = path;
  sub.push_back(c->name);
  out << CommandHelp(app, sub, *c);
  return 0;
}

// Each level reads its flags into a new Context, so an action sees the flags of its own command,
// not those of the groups above it or the global ones. The path collects full names even when an
// alias was typed: "g l" gives the help title "tool grp leaf".
int dispatch(const App &app, std::vector<std::string> path, const Command &cmd,
             const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  Context ctx(out, err);
  auto flags = cmd.flags;
  flags.push_back(kHelpFlag);
  if (auto r = parseFlags(flags, args, ctx); !r) return usageError(r.error(), err);
  // Help is answered only after all leading flags have been read, so a wrong flag beside "--help"
  // is still a usage error.
  if (ctx.Bool("help")) {
    out << CommandHelp(app, path, cmd);
    return 0;
  }
  // Having subcommands decides the case: an action set on such a command is not called.
  if (!cmd.subcommands.empty()) {
    const auto &rest = ctx.Args();
    if (rest.empty()) {
      out << CommandHelp(app, path, cmd);
      return 0;
    }
    std::vector<std::string> tail(rest.begin() + 1, rest.end());
    if (isHelpName(rest[0])) return helpTopic(app, path, &cmd, tail, out, err);
    const Command *sub = findCommand(cmd.subcommands, rest[0]);
    if (!sub) return usageError("command not found: " + rest[0], err);
    path.push_back(sub->name);
    return dispatch(app, path, *sub, tail, out, err);
  }
  // Calling an empty std::function would throw, so a command with nothing to run ends with
  // success.
  if (!cmd.action) return 0;
  if (auto r = cmd.action(ctx); !r) {
    // Flushing first keeps the action's output ahead of the error message when both streams end in
    // the same place.
    out.flush();
    err << r.error() << "\n";
    return 1;
  }
  return 0;
}

} // namespace

std::string Context::String(const std::string &name) const {
  if (auto it = values_.find(name); it != values_.end()) return it->second;
  auto it = defaults_.find(name);
  return it == defaults_.end() ? std::string() : it->second;
}

bool Context::Bool(const std::string &name) const {
  // A flag neither given nor defaulted reads as empty text and so as false. Defaults are not
  // normalized, so a boolean's default must be spelled "true" to count.
  return String(name) == "true";
}

std::optional<std::string> ParseBuildTime(const std::string &text) {
  std::tm tm{};
  const char *end = strptime(text.c_str(), "%a %b %d %H:%M:%S %Z %Y", &tm);
  // strptime stops where the format ends, so text left over has to be rejected separately. The
  // parsed fields serve only as a check; the text itself is returned unchanged.
  if (!end || *end != '\0') return std::nullopt;
  return text;
}

std::string ProgramName(const std::string &argv0) {
  auto slash = argv0.find_last_of('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::string AppHelp(const App &app) {
  std::string usage = "USAGE:\n  " + app.name + " [global options]" +
                      (app.commands.empty() ? "" : " command [command options]") +
                      " [arguments...]\n";
  std::string version = app.version.empty() ? "" : "VERSION:\n  " + app.version + "\n";
  std::string built = app.compiled ? "BUILD TIME: \n  " + *app.compiled + "\n" : "";
  std::string name =
      "NAME:\n  " + app.name + (app.description.empty() ? "" : " - " + app.description) + "\n";
  return joinSections({name, usage, version, built, commandsSection(app.commands),
                       flagsSection("GLOBAL OPTIONS:", app.flags, {kHelpFlag, kVersionFlag})});
}

std::string CommandHelp(const App &app, const std::vector<std::string> &path, const Command &cmd) {
  std::string full = joinPath(app, path);
  std::string name = "NAME:\n  " + full + (cmd.usage.empty() ? "" : " - " + cmd.usage) + "\n";
  bool group = !cmd.subcommands.empty();
  std::string args = cmd.argsUsage.empty() ? "[arguments...]" : cmd.argsUsage;
  std::string usage =
      "USAGE:\n  " + full + (group ? " command" : "") + " [command options] " + args + "\n";
  return joinSections({name, usage, group ? commandsSection(cmd.subcommands) : "",
                       flagsSection("OPTIONS:", cmd.flags, {kHelpFlag})});
}

int Run(const App &app, const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err) {
  Context ctx(out, err);
  auto flags = app.flags;
  flags.push_back(kHelpFlag);
  flags.push_back(kVersionFlag);
  if (auto r = parseFlags(flags, args, ctx); !r) return usageError(r.error(), err);
  if (ctx.Bool("help")) {
    out << AppHelp(app);
    return 0;
  }
  if (ctx.Bool("version")) {
    out << app.name << " version " << app.version << "\n";
    return 0;
  }
  // This comes after the help and version flags but before the command is looked up, so it also
  // runs for a bare program name, for the help command and for an unknown command.
  if (app.before) {
    if (auto r = app.before(ctx); !r) {
      err << r.error() << "\n";
      return 1;
    }
  }
  const auto &rest = ctx.Args();
  if (rest.empty()) {
    out << AppHelp(app);
    return 0;
  }
  std::vector<std::string> tail(rest.begin() + 1, rest.end());
  // The built-in names are tested before the table, here and in dispatch, so a command named or
  // aliased "help" or "h" would not be reached.
  if (isHelpName(rest[0])) return helpTopic(app, {}, nullptr, tail, out, err);
  const Command *cmd = findCommand(app.commands, rest[0]);
  if (!cmd) return usageError("command not found: " + rest[0], err);
  return dispatch(app, {cmd->name}, *cmd, tail, out, err);
}

int Run(App app, int argc, char **argv) {
  if (app.name.empty() && argc > 0) app.name = ProgramName(argv[0]);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int status = Run(app, args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

std::string Dashed(const std::string &name) {
  return (name.size() == 1 ? "-" : "--") + name;
}

std::optional<bool> ParseBool(const std::string &v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return std::nullopt;
}

std::expected<size_t, std::string> ScanFlags(const std::vector<std::string> &args,
                                             const FlagScan &scan) {
  // The callback is optional; without it, messages show names as Dashed writes them.
  auto written = [&scan](const std::string &name) {
    return scan.written ? scan.written(name) : Dashed(name);
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string &a = args[i];
    // The "--" itself is consumed, so the arguments begin after it.
    if (a == "--") return i + 1;
    // An empty argument or a lone "-" is too short to be a flag and ends the scan as the first
    // plain argument.
    if (a.size() < 2 || a[0] != '-') break;
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    // "---n" leaves the body "-n" and "--=x" leaves "=x"; neither has a usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return std::unexpected("bad flag syntax: " + a);
    std::optional<std::string> value;
    // The split is at the first "=", so "--name=x=y" gives "name" and "x=y". "-m=" gives a value
    // that is present but empty, which is not the same as no value.
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body.resize(eq);
    }
    auto takesValue = scan.takesValue(body);
    if (!takesValue) return std::unexpected("flag provided but not defined: " + written(body));
    // A text flag takes the next argument whatever it looks like: "-n -f" sets n to "-f". A bare
    // boolean takes nothing, so in "-f false" the word "false" becomes the first argument.
    if (!value && *takesValue) {
      if (i + 1 >= args.size()) return std::unexpected("flag needs an argument: " + written(body));
      value = args[++i];
    }
    if (auto r = scan.put(body, std::move(value)); !r) return std::unexpected(r.error());
  }
  return i;
}

} // namespace zel::shell
