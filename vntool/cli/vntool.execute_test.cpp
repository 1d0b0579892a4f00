// The built vntool run end to end: app execute against stand-ins of the commands a template
// names, with the exact arguments and environment they receive, and the exit statuses.
#include "cmd/execcmd.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using zel::cmd::ExecCmd;
using zel::cmd::ExecOptions;

// What a stand-in saw: its name, its arguments and its environment.
struct StubRun {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // Compares whole NAME=value entries, so a value that was cut short or changed on the way does
  // not match.
  bool hasEnv(const std::string &entry) const {
    return std::find(env.begin(), env.end(), entry) != env.end();
  }
};

StubRun parseStub(const std::string &out) {
  StubRun r;
  size_t start = 0;
  for (size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
    std::string item = out.substr(start, end - start);
    // rfind with position 0 can match at the very start of the item and nowhere else, so an
    // argument that merely contains "name=" further on is not taken for the name.
    if (item.rfind("name=", 0) == 0) r.name = item.substr(5);
    if (item.rfind("arg=", 0) == 0) r.args.push_back(item.substr(4));
    if (item.rfind("env=", 0) == 0) r.env.push_back(item.substr(4));
  }
  return r;
}

// A directory of stand-ins under the names a template may use, first on the search path.
class VntoolRun : public testing::Test {
protected:
  void SetUp() override {
    for (const char *name : {"vsub", "vncjob", "zel", "myapp"})
      ASSERT_EQ(symlink(VNTOOL_STUB_DIR "/cmdstub", (dir_.path() + "/" + name).c_str()), 0);
  }

  zel::cmd::ExecResult run(const std::vector<std::string> &args,
                           std::vector<std::string> env = {}) {
    env.push_back("PATH=" + dir_.path() + ":/usr/bin:/bin");
    return ExecCmd(env, VNTOOL_BIN, args, std::nullopt, ExecOptions{std::chrono::seconds(60)});
  }

  // Uses EXPECT because the ASSERT macros need a function returning void. After a failed run the
  // output is still parsed, so the caller's own checks go on and may report further failures.
  StubRun execute(const std::string &spec) {
    auto r = run({"app", "execute", spec});
    EXPECT_TRUE(r.Ok()) << r.error << r.err;
    return parseStub(r.out);
  }

  vorntest::TempDir dir_;
};

// Builds one Params entry. Going through dump() gives quotes, backslashes and newlines in the
// value their JSON escapes, so what the test sees is how the template is handled and not a broken
// JSON text.
std::string param(int id, const char *cli, const char *pattern, const std::string &value) {
  nlohmann::json p = {{"Id", id}, {"App_cli", cli}, {"App_cli_convert", pattern}, {"Value", value}};
  return p.dump();
}

TEST_F(VntoolRun, HostileValuesReachTheCommandAsLiteralSingleArguments) {
  const std::string values[] = {"$(id)", "`id`", "a;b", "it's",  "say \"hi\"", "line1\nline2",
                                "-rf",   "a b",  "~",   "$HOME", "*",          "x'; touch y; '"};
  for (const auto &v : values) {
    // The same value travels by three routes: as an argument, as an environment entry, and through
    // the mark @3, which names the entry with Id 3. The expected arguments are therefore --mark,
    // the value from @3, then the value from entry 1.
    std::string spec = R"({"Command_path":"myapp","Common_params":"--mark @3","Params":[)" +
                       param(1, "arg", "$value", v) + "," + param(2, "env", "HOSTILE=$value", v) +
                       "," + param(3, "var", "$value", v) + "]}";
    auto got = execute(spec);
    EXPECT_EQ(got.name, "myapp") << v;
    EXPECT_EQ(got.args, (std::vector<std::string>{"--mark", v, v})) << v;
    EXPECT_TRUE(got.hasEnv("HOSTILE=" + v)) << v;
  }
}

// Patterns and marks that put the value inside the template's own quotes: the value still
// reaches the command as literal text of that one word.
TEST_F(VntoolRun, QuotesAroundTheValueInTheTemplateLetNothingThrough) {
  const std::string values[] = {"$(touch pwned)",     "`touch pwned`", "x\"; touch pwned; \"",
                                "x'; touch pwned; '", "a\\\"b",        "it's \"both\" $HOME"};
  for (const auto &v : values) {
    std::string spec =
        R"({"Command_path":"myapp","Common_params":"--d=\"@3\" --s='@4' \"pre @3 post\"",)"
        R"("Params":[)" +
        param(1, "arg", "-J \"$value\"", v) + "," + param(2, "arg", "--name='$value'", v) + "," +
        param(3, "var", "$value", v) + "," + param(4, "var", "$value", v) + "," +
        param(5, "env", "E=\"$value\"", v) + "]}";
    auto got = execute(spec);
    // The template's quotes vanish and the text beside them stays joined: --d="@3" is one word,
    // and so is "pre @3 post" with its spaces. -J "$value" has a space outside the quotes and
    // gives two words.
    EXPECT_EQ(got.args, (std::vector<std::string>{"--d=" + v, "--s=" + v, "pre " + v + " post",
                                                  "-J", v, "--name=" + v}))
        << v;
    EXPECT_TRUE(got.hasEnv("E=" + v)) << v;
    EXPECT_NE(access((dir_.path() + "/pwned").c_str(), F_OK), 0) << v;
    EXPECT_NE(access("pwned", F_OK), 0) << v;
  }
}

// A value is put in once: a mark it brings into the text is not filled in again. (A mark the
// template itself writes inside an entry's value is the template's, and is filled in.)
TEST_F(VntoolRun, AMarkInsideAValueIsNotSubstitutedAgain) {
  std::string spec = R"({"Command_path":"myapp","Common_params":"@1 @2","Params":[)" +
                     param(1, "var", "$value", "@2") + "," + param(2, "var", "$value", "$(id)") +
                     "," + param(3, "arg", "$value", "@1") + "]}";
  auto got = execute(spec);
  // @1 becomes the text @2 and stays so, and @2 becomes $(id). Entry 3 holds @1 as its own value,
  // which is filled in once to @2 and then left alone, giving the third word.
  EXPECT_EQ(got.args, (std::vector<std::string>{"@2", "$(id)", "@2"}));
}

// Places where no literal form exists are refused with a message, and nothing runs.
TEST_F(VntoolRun, AValueInBackquotesOrAfterABackslashIsRefused) {
  struct {
    const char *pattern;
    const char *err;
  } cases[] = {
      {"`echo $value`", "Unsupported template: a value cannot stand inside backquotes\n"},
      {"\\$value", "Unsupported template: a value cannot stand after a backslash\n"},
      {"$$value", "Unsupported template: a value cannot stand after a \"$\"\n"},
  };
  for (const auto &c : cases) {
    auto r =
        run({"app", "execute",
             R"({"Command_path":"myapp","Params":[)" + param(1, "arg", c.pattern, "v") + "]}"});
    EXPECT_EQ(r.out, "") << c.pattern;
    EXPECT_EQ(r.err, c.err) << c.pattern;
  }
}

TEST_F(VntoolRun, SubmissionCommandGetsItsOptionsAndTheTemplateEnvironment) {
  // Cluster settings are given in three shapes here: a plain string, an object with "value" and
  // one with "Value". The smp distribution turns into -R span[hosts=1], Appname into -A, and the
  // common parameters come after all the cluster options.
  auto got = execute(R"({"Command_path":"vsub","Envs":["LIC=1@srv"],"Common_params":"-x",)"
                     R"("Appname":"fluent","Cluster_params":{"Queue":{"value":"normal"},)"
                     R"("Mincpu":"4","Distribution":"smp","Runlimit":{"Value":"10"}}})");
  EXPECT_EQ(got.name, "vsub");
  EXPECT_EQ(got.args, (std::vector<std::string>{"-q", "normal", "-n", "4", "-W", "10", "-R",
                                                "span[hosts=1]", "-A", "fluent", "-x"}));
  EXPECT_TRUE(got.hasEnv("LIC=1@srv"));
}

TEST_F(VntoolRun, VncjobGetsTheGeometryFlagAsOneWord) {
  // The semicolon and the space in the geometry would split the command if a shell read them bare.
  // The whole text has to arrive as the one word after -geometry.
  auto r = run({"app", "e", "-g", "1024x768; id", R"({"Command_path":"vncjob"})"});
  ASSERT_TRUE(r.Ok()) << r.error << r.err;
  EXPECT_EQ(parseStub(r.out).args, (std::vector<std::string>{"-geometry", "1024x768; id"}));
}

TEST_F(VntoolRun, JobSpecificationReachesTheClientAsOneArgument) {
  // The template names solver, yet the program started is zel, with the arguments j and r and a
  // JSON text as the third. The solver command line travels inside that JSON.
  auto got = execute(R"({"Command_path":"solver","Cluster_params":{"Queue":"q"},"Params":[)" +
                     param(1, "arg", "-i $value", "it's $(id)") + "]}");
  EXPECT_EQ(got.name, "zel");
  // An assertion that ends the test, because the lines below index into the arguments.
  ASSERT_EQ(got.args.size(), 3u);
  EXPECT_EQ(got.args[0], "j");
  EXPECT_EQ(got.args[1], "r");
  // Inside the JSON the value stands as it was given, with no quoting added around it.
  EXPECT_EQ(nlohmann::json::parse(got.args[2]).at("Command"), "solver -i it's $(id)");
}

TEST_F(VntoolRun, AppfileIsReadWhenGiven) {
  // The YAML form spells its keys in lower case with underscores, unlike the JSON templates above.
  // The space in the value must not split --in=a b into two words.
  std::string file =
      dir_.write("app.yaml", "command_path: myapp\nparams:\n  - id: 1\n    app_cli: arg\n"
                             "    app_cli_convert: --in=$value\n    value: a b\n");
  auto r = run({"app", "execute", "--appfile", file});
  ASSERT_TRUE(r.Ok()) << r.error << r.err;
  EXPECT_EQ(parseStub(r.out).args, std::vector<std::string>{"--in=a b"});
}

TEST_F(VntoolRun, FailedCommandPrintsItsErrorOutputAndEndsWithFailure) {
  auto r = run({"app", "execute", R"({"Command_path":"myapp"})"}, {"VNTOOL_STUB_FAIL=3"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "stub failure\n");
  EXPECT_EQ(r.err, "exit status 3\n");
}

TEST_F(VntoolRun, ConvertPrintsTheTextWithANewline) {
  // Had vsub been started, its records would be in the output. The exact match on the command text
  // shows that convert just prints it.
  auto r = run({"app", "c", R"({"Command_path":"vsub","Cluster_params":{"Queue":"q"}})"});
  ASSERT_TRUE(r.Ok()) << r.error << r.err;
  EXPECT_EQ(r.out, "vsub -q q\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(VntoolRun, TemplateErrorsGoToStandardErrorWithStatusOne) {
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"app", "convert"}, "Command is required\n"},
      {{"app", "execute", "{}"}, "Command is required\n"},
      {{"app", "convert", R"({"Command_path":"a","Cluster_params":{"Queue":5}})"},
       "Unsupported Cluster_params.Queue: 5\n"},
      {{"app", "convert", "-f", "/nonexistent.invalid"},
       "open /nonexistent.invalid: no such file or directory\n"},
  };
  for (const auto &c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(VntoolRun, NameIsTheLastElementOfTheProgramPath) {
  std::string copy = dir_.path() + "/othertool";
  // A link under another name changes the path the program is called by, not the program. The help
  // text must follow the called name.
  ASSERT_EQ(symlink(VNTOOL_BIN, copy.c_str()), 0);
  auto r = ExecCmd({}, copy, {"--help"});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.out.rfind("NAME:\n  othertool - Trevane ZEL tools for application integration\n", 0),
            0u);
}

TEST_F(VntoolRun, VersionCarriesTheCommitAndHelpTheBuildTime) {
  auto v = run({"--version"});
  ASSERT_TRUE(v.Ok()) << v.error;
  // The text between the parentheses differs from build to build, so the check covers the fixed
  // start and the last two characters.
  EXPECT_EQ(v.out.rfind("vntool version 1.0 (", 0), 0u) << v.out;
  EXPECT_EQ(v.out.substr(v.out.size() - 2), ")\n");
  auto h = run({"-h"});
  auto at = h.out.find("BUILD TIME: \n  ");
  ASSERT_NE(at, std::string::npos) << h.out;
  // 15 is the length of the searched text: 12 characters up to the space after the colon, the
  // newline, and two spaces of indent. The line runs from there to the next newline.
  auto line = h.out.substr(at + 15, h.out.find('\n', at + 15) - at - 15);
  std::tm tm{};
  const char *end = strptime(line.c_str(), "%a %b %d %H:%M:%S %Z %Y", &tm);
  // strptime returns null when the text does not fit the format, and otherwise the first character
  // it did not use. Requiring the end of the string there rules out trailing text after the year.
  EXPECT_TRUE(end && *end == '\0') << line;
}

} // namespace
