// The exporter's command line: "-l address" and "-v", in the usual single-dash flag syntax.
#pragma once

#include <string>
#include <vector>

namespace zel::exporter {

struct Options {
  std::string listen = ":16010";
  bool version = false;
};

struct CommandLine {
  Options options;
  bool exit = false; // end the process now with status, after writing message to stderr
  int status = 0;
  std::string message;
};

// The usage text, naming the program as it was started.
std::string usageText(const std::string &program);

// args[0] is the program's name. A value follows as the next word or after "="; parsing stops
// at the first word that is not an option, or after "--".
CommandLine parseCommandLine(const std::vector<std::string> &args);

} // namespace zel::exporter
