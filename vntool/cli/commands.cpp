// The command table of vntool: application templates, the submission wrapper and the LDAP
// connection file.
#include "commands.h"

#include "app.h"
#include "buildinfo/buildinfo.h"
#include "ldapconf.h"
#include "submit.h"

namespace vntool {
namespace {

using zel::shell::Command;
using zel::shell::Flag;

// Shared by convert and execute, so both forms accept the same input. The braces fill Flag by
// position: long name, short name, help text.
std::vector<Flag> appFlags() {
  return {
      {"appfile", "f", "Specify a path to a YAML or JSON file that contains the application spec"},
      {"geometry", "g", "For VNC application, optionally specifying VNC window geometry"}};
}

} // namespace

// Builds the whole table anew on each call; the handlers named in it are declared in app.h,
// submit.h and ldapconf.h.
zel::shell::App vntoolApp() {
  zel::shell::App app;
  app.description = "Trevane ZEL tools for application integration";
  // The commit stands in brackets after the number, so a commit abc123 gives "1.0 (abc123)".
  app.version = std::string("1.0 (") + zel::buildinfo::kCommit + ")";
  app.compiled = zel::shell::ParseBuildTime(zel::buildinfo::kTime);
  // Command is filled by position: name, short name, description, argument text, flags, handler,
  // subcommands. The three groups have a null handler and only hold subcommands, while the entries
  // inside them have a handler and an empty last list. Short names need to differ just within one
  // group: "c" stands for convert, command and config, and "a" for both app and array.
  app.commands = {
      Command{"app",
              "a",
              "Application integration",
              "",
              {},
              nullptr,
              {Command{"convert",
                       "c",
                       "Convert application file to command syntax",
                       "[JSON app spec string]",
                       appFlags(),
                       aConvert,
                       {}},
               Command{"execute",
                       "e",
                       "Convert application file to command and execute it",
                       "[JSON app spec string]",
                       appFlags(),
                       execute,
                       {}}}},
      Command{"submit",
              "s",
              "Job submission",
              "",
              {},
              nullptr,
              {Command{"command", "c", "Submit command job", "JSON_job_spec", {}, submitC, {}},
               Command{"array", "a", "Submit array command job", "JSON__job_spec", {}, submitA, {}},
               Command{"script", "s", "Submit script job", "JSON_job_spec", {}, submitS, {}}}},
      Command{"ldap",
              "l",
              "Configure LDAP (OpenLDAP for Linux; or AD for Windows)",
              "",
              {},
              nullptr,
              {Command{"config",
                       "c",
                       "Configure how to connect LDAP/AD server",
                       "",
                       ldapConfigFlags(),
                       ldapConfig,
                       {}}}},
  };
  return app;
}

} // namespace vntool
