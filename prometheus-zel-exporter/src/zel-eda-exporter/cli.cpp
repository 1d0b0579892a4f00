// Parsing of the exporter's options and its usage text.
#include "cli.h"

#include "shell/shell.h"

#include <cstdio>

namespace zel::exporter {
namespace {

// Turns the program's words into a CommandLine and that into a decision to end or run.
// parseCommandLine gives ScanFlags three callbacks that fill the options as words are read; help
// and errors become a ready message with an exit status, 0 for help and 2 for an error. earlyExit
// then prints what is due and returns the status, or nothing when the exporter is to go on.
CommandLine failure(const std::string &program, const std::string &error,
                    const std::string &defaultListen) {
  CommandLine cl;
  cl.exit = true;
  cl.status = 2;
  cl.message = error + "\n" + usageText(program, defaultListen);
  return cl;
}

} // namespace

std::string usageText(const std::string &program, const std::string &defaultListen) {
  return "Usage of " + program +
         ":\n"
         "  -l string\n"
         "    \tThe address and port to listen: [address]:port. (default \"" +
         defaultListen +
         "\")\n"
         "  -v\tDisplay build date and version\n";
}

CommandLine parseCommandLine(const std::vector<std::string> &args,
                             const std::string &defaultListen) {
  const std::string program = args.empty() ? "zel-eda-exporter" : args[0];
  CommandLine cl;
  cl.options.listen = defaultListen;
  bool help = false;
  zel::shell::FlagScan scan;
  scan.written = [](const std::string &name) { return "-" + name; };
  scan.takesValue = [](const std::string &name) -> std::optional<bool> {
    if (name == "l") return true;
    if (name == "v" || name == "h" || name == "help") return false;
    return std::nullopt;
  };
  // A failed Status stops the scan, so a bad boolean such as "-v=maybe" surfaces as the scan's
  // error, while a bare -v counts as true.
  scan.put = [&](const std::string &name, std::optional<std::string> value) -> zel::Status {
    if (name == "l") {
      cl.options.listen = *value;
    } else if (name == "v") {
      auto on = value ? zel::shell::ParseBool(*value) : std::optional<bool>(true);
      if (!on)
        return zel::Fail("invalid boolean value \"" + *value + "\" for -" + name + ": parse error");
      cl.options.version = *on;
    } else {
      help = true;
      return zel::Fail("");
    }
    return {};
  };
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto scanned = zel::shell::ScanFlags(words, scan);
  // Tested before the scan's result: help ends the scan with an empty failure, which would
  // otherwise be reported as an error with status 2.
  if (help) {
    cl.exit = true;
    cl.status = 0;
    cl.message = usageText(program, defaultListen);
    return cl;
  }
  if (!scanned) return failure(program, scanned.error(), defaultListen);
  return cl;
}

std::optional<int> earlyExit(const CommandLine &cl, const char *buildDate) {
  if (cl.exit) {
    std::fputs(cl.message.c_str(), stderr);
    return cl.status;
  }
  if (cl.options.version) {
    std::printf("Build Date: %s\n", buildDate);
    return 0;
  }
  return std::nullopt;
}

} // namespace zel::exporter
