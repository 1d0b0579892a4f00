// The exporter's command line: "-l address" and "-v", in the usual single-dash flag syntax.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zel::exporter {

// The listening address of zel-eda-exporter when -l is not given.
inline constexpr const char *kDefaultListen = ":16010";

struct Options {
  std::string listen = kDefaultListen;
  bool version = false;
};

struct CommandLine {
  Options options;
  bool exit = false; // end the process now with status, after writing message to stderr
  int status = 0;
  std::string message;
};

// The usage text, naming the program as it was started.
std::string usageText(const std::string &program,
                      const std::string &defaultListen = kDefaultListen);

// args[0] is the program's name. A value follows as the next word or after "="; parsing stops
// at the first word that is not an option, or after "--". defaultListen is the address when
// "-l" is not given (the other exporter listens elsewhere).
CommandLine parseCommandLine(const std::vector<std::string> &args,
                             const std::string &defaultListen = kDefaultListen);

// What a program does first with its parsed command line: the parser's message (the usage or
// an error) on standard error, or "Build Date: <buildDate>" on standard output for -v. Gives the
// status to end with, or nothing when the program is to run.
std::optional<int> earlyExit(const CommandLine &cl, const char *buildDate);

} // namespace zel::exporter
