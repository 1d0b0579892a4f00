// The program shell: flag forms, aliases, dispatch into groups, help and version, the exit
// statuses, and the build time test.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using zel::shell::App;
using zel::shell::Command;
using zel::shell::Context;
using zel::shell::Run;

// Drives the shell in memory and compares exit status, output and error text exactly. The run
// helper passes a command line to Run with string streams and returns the result as an Outcome. By
// default it uses testApp, a group "grp" holding one command "leaf" whose action echoes what it
// received, so the parsing can be read from the output. The remaining tests call the help, build
// time and program name functions directly.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// An application whose one leaf command prints its flags and arguments, or fails on demand.
App testApp() {
  auto show = [](Context &c) -> zel::shell::Result {
    // Failing before anything is printed lets the error test require an empty output.
    if (c.Bool("fail")) return std::unexpected(std::string("it failed"));
    // The stream has no boolalpha set, so the boolean prints as 0 or 1.
    c.Out() << "name=" << c.String("name") << " mode=" << c.String("mode")
            << " fail=" << c.Bool("fail");
    for (const auto &a : c.Args()) c.Out() << " [" << a << "]";
    c.Out() << "\n";
    return {};
  };
  App app;
  app.name = "tool";
  app.description = "A tool";
  app.version = "2.0 (c0ffee)";
  // The values follow the field order of Command: name, alias, usage, argsUsage, flags, action,
  // subcommands. Only "mode" has a default, so a run without flags shows both an empty text and a
  // default.
  app.commands = {Command{"grp",
                          "g",
                          "A group",
                          "",
                          {},
                          nullptr,
                          {Command{"leaf",
                                   "l",
                                   "A leaf",
                                   "ARG",
                                   {{"name", "n", "the name"},
                                    {"mode", "m", "the mode", false, "auto"},
                                    {"fail", "f", "fail", true}},
                                   show,
                                   {}}}}};
  return app;
}

// The default argument is evaluated on each call, so such runs get a new application; tests that
// change one pass their own.
Outcome run(const std::vector<std::string> &args, const App &app = testApp()) {
  std::ostringstream out, err;
  int status = Run(app, args, out, err);
  return {status, out.str(), err.str()};
}

// The less obvious cases: "-m=" replaces the default "auto" with empty text, a repeated flag keeps
// its last value even when written under its alias, and "-n" after a plain argument or after "--"
// is itself an argument.
TEST(Flags, EveryWrittenFormReachesTheAction) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"grp", "leaf"}, "name= mode=auto fail=0\n"},
      {{"g", "l", "-n", "x", "a"}, "name=x mode=auto fail=0 [a]\n"},
      {{"g", "l", "--name", "x"}, "name=x mode=auto fail=0\n"},
      {{"g", "l", "--name=x=y", "-m="}, "name=x=y mode= fail=0\n"},
      {{"g", "l", "-name", "x", "-n", "z"}, "name=z mode=auto fail=0\n"},
      {{"g", "l", "a", "-n", "x"}, "name= mode=auto fail=0 [a] [-n] [x]\n"},
      {{"g", "l", "--", "-n", "x"}, "name= mode=auto fail=0 [-n] [x]\n"},
      {{"g", "l", "-", "b"}, "name= mode=auto fail=0 [-] [b]\n"},
      {{"g", "l", "-f=false", "{\"a\":1}"}, "name= mode=auto fail=0 [{\"a\":1}]\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Messages name a flag as it was typed, so "-n" is not reported as "--name". The last case has no
// "Incorrect Usage" prefix because it comes from helpTopic, not from usageError. Output must stay
// empty: a wrong command line does not print the help.
TEST(Flags, WrongCommandLinesEndWithStatusOneAndAReason) {
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"g", "l", "--bogus"}, "Incorrect Usage: flag provided but not defined: --bogus\n"},
      {{"g", "l", "-n"}, "Incorrect Usage: flag needs an argument: -n\n"},
      {{"g", "l", "---n", "x"}, "Incorrect Usage: bad flag syntax: ---n\n"},
      {{"g", "l", "-f=maybe"}, "Incorrect Usage: invalid boolean value \"maybe\" for -f\n"},
      {{"nope"}, "Incorrect Usage: command not found: nope\n"},
      {{"g", "nope"}, "Incorrect Usage: command not found: nope\n"},
      {{"help", "nope"}, "No help topic for 'nope'\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Errors, ACommandsErrorIsPrintedWithANewlineAndFailsTheRun) {
  auto r = run({"g", "l", "-f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "it failed\n");
  EXPECT_EQ(r.out, "");
}

// The expected texts come from the help functions themselves, so this checks which help is chosen,
// not its wording. Asking through the aliases "g" and "l" must still give the text built from the
// full names.
TEST(Help, EveryWayOfAskingGivesTheSameText) {
  auto app = testApp();
  std::string appHelp = zel::shell::AppHelp(app);
  std::string leafHelp =
      zel::shell::CommandHelp(app, {"grp", "leaf"}, app.commands[0].subcommands[0]);
  std::string groupHelp = zel::shell::CommandHelp(app, {"grp"}, app.commands[0]);
  struct {
    std::vector<std::string> args;
    // A reference is enough because the three texts are locals that outlive the table.
    const std::string &want;
  } cases[] = {
      {{}, appHelp},
      {{"-h"}, appHelp},
      {{"help"}, appHelp},
      {{"h"}, appHelp},
      {{"g"}, groupHelp},
      {{"help", "grp"}, groupHelp},
      {{"g", "-h"}, groupHelp},
      {{"g", "help"}, groupHelp},
      {{"g", "help", "l"}, leafHelp},
      {{"g", "l", "--help"}, leafHelp},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want);
  }
}

// Pins the whole text, including section order and the help and version entries that the shell
// adds to the application's own tables. testApp leaves compiled unset, so no "BUILD TIME" section
// may appear, nor a second empty line in its place.
TEST(Help, AppWithoutBuildTimeLeavesTheSectionOut) {
  EXPECT_EQ(zel::shell::AppHelp(testApp()), "NAME:\n"
                                            "  tool - A tool\n"
                                            "\n"
                                            "USAGE:\n"
                                            "  tool [global options] command [command options] "
                                            "[arguments...]\n"
                                            "\n"
                                            "VERSION:\n"
                                            "  2.0 (c0ffee)\n"
                                            "\n"
                                            "COMMANDS:\n"
                                            "    grp, g\tA group\n"
                                            "    help, h\tShows a list of commands or help for "
                                            "one command\n"
                                            "\n"
                                            "GLOBAL OPTIONS:\n"
                                            "  --help, -h\tshow help\n"
                                            "  --version, -v\tprint the version\n");
}

// Text flags show "value" after both name and alias, booleans after neither. The default of "mode"
// is not shown, and of the built-in flags only help is listed, since version is read only at the
// top level.
TEST(Help, LeafHelpListsFlagsWithValues) {
  auto app = testApp();
  EXPECT_EQ(zel::shell::CommandHelp(app, {"grp", "leaf"}, app.commands[0].subcommands[0]),
            "NAME:\n"
            "  tool grp leaf - A leaf\n"
            "\n"
            "USAGE:\n"
            "  tool grp leaf [command options] ARG\n"
            "\n"
            "OPTIONS:\n"
            "  --name value, -n value\tthe name\n"
            "  --mode value, -m value\tthe mode\n"
            "  --fail, -f\tfail\n"
            "  --help, -h\tshow help\n");
}

TEST(Version, FlagPrintsTheNameAndVersion) {
  for (const char *flag : {"-v", "--version"}) {
    auto r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tool version 2.0 (c0ffee)\n");
  }
}

TEST(Before, RunsBeforeTheCommandAndItsErrorStopsTheRun) {
  auto app = testApp();
  app.before = [](Context &c) -> zel::shell::Result {
    c.Out() << "before\n";
    return {};
  };
  // Both write to the same stream, so the order of the lines proves that before ran first.
  EXPECT_EQ(run({"g", "l"}, app).out, "before\nname= mode=auto fail=0\n");
  app.before = [](Context &) -> zel::shell::Result {
    return std::unexpected(std::string("no logger"));
  };
  auto r = run({"g", "l"}, app);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no logger\n");
  // leaf prints a line whenever it succeeds, so empty output shows that it was not reached.
  EXPECT_EQ(r.out, "");
}

// The January case has a day padded with a space, as date prints it. A trailing " x" fails because
// the whole text must be consumed, and day 32 because it is out of range.
TEST(BuildTime, OnlyTheDateCommandsDefaultFormParses) {
  struct {
    const char *text;
    bool parses;
  } cases[] = {
      {"Sat Dec 19 08:09:32 UTC 2026", true},
      {"Mon Jan  5 23:59:59 CET 2026", true},
      {"2026-12-19 08:09:32", false},
      {"", false},
      {"Sat Dec 19 08:09:32 UTC 2026 x", false},
      {"Sat Dec 32 08:09:32 UTC 2026", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zel::shell::ParseBuildTime(c.text).has_value(), c.parses) << c.text;
}

TEST(ProgramName, IsTheLastElementOfThePath) {
  EXPECT_EQ(zel::shell::ProgramName("/opt/zel/bin/vntool"), "vntool");
  // Without a slash the name comes back whole.
  EXPECT_EQ(zel::shell::ProgramName("vntool"), "vntool");
}

} // namespace
