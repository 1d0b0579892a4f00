// Parsing of the exporter's options and its usage text.
#include "cli.h"

namespace zel::exporter {
namespace {

bool parseBool(const std::string &text, bool &value) {
  for (const char *t : {"1", "t", "T", "TRUE", "true", "True"})
    if (text == t) return value = true, true;
  for (const char *f : {"0", "f", "F", "FALSE", "false", "False"})
    if (text == f) return value = false, true;
  return false;
}

CommandLine failure(const std::string &program, const std::string &error) {
  CommandLine cl;
  cl.exit = true;
  cl.status = 2;
  cl.message = error + "\n" + usageText(program);
  return cl;
}

} // namespace

std::string usageText(const std::string &program) {
  return "Usage of " + program +
         ":\n"
         "  -l string\n"
         "    \tThe address and port to listen: [address]:port. (default \":16010\")\n"
         "  -v\tDisplay build date and version\n";
}

CommandLine parseCommandLine(const std::vector<std::string> &args) {
  const std::string program = args.empty() ? "zel-eda-exporter" : args[0];
  CommandLine cl;
  for (size_t i = 1; i < args.size();) {
    const std::string &word = args[i];
    if (word.size() < 2 || word[0] != '-') break;
    size_t dashes = word[1] == '-' ? 2 : 1;
    if (dashes == 2 && word.size() == 2) break; // "--" ends the options
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failure(program, "bad flag syntax: " + word);
    ++i;
    std::string value;
    size_t eq = name.find('=');
    bool hasValue = eq != std::string::npos;
    if (hasValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "v") {
      bool on = true;
      if (hasValue && !parseBool(value, on))
        return failure(program,
                       "invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      cl.options.version = on;
    } else if (name == "l") {
      if (!hasValue) {
        if (i >= args.size()) return failure(program, "flag needs an argument: -" + name);
        value = args[i++];
      }
      cl.options.listen = value;
    } else if (name == "h" || name == "help") {
      cl.exit = true;
      cl.status = 0;
      cl.message = usageText(program);
      return cl;
    } else {
      return failure(program, "flag provided but not defined: -" + name);
    }
  }
  return cl;
}

} // namespace zel::exporter
