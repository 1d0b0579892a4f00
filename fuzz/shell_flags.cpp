// Fuzz target of the front ends' program shell: the flag scanner, command and alias lookup,
// help and version, over words split from the input at NUL bytes, against a table with text,
// boolean and defaulted flags at both levels. The actions only read what they were given.
#include "fuzzwords.h"
#include "shell/shell.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

zel::shell::App fuzzApp() {
  using zel::shell::Command;
  using zel::shell::Context;
  using zel::shell::Flag;
  auto touch = [](Context &ctx) -> zel::shell::Result {
    ctx.Out() << ctx.String("file") << ctx.Bool("quiet") << ctx.Arg(0) << ctx.Args().size();
    return {};
  };
  auto fail = [](Context &ctx) -> zel::shell::Result {
    return std::unexpected("failed: " + ctx.String("name"));
  };
  zel::shell::App app;
  app.name = "fuzz";
  app.description = "fuzz shell";
  app.version = "1.0 (fuzz)";
  app.compiled = zel::shell::ParseBuildTime("Sat Dec 19 08:09:32 UTC 2026");
  app.flags = {Flag{"debug", "d", "debug", true, ""}, Flag{"conf", "", "conf", false, "/etc"}};
  Command convert{"convert",
                  "c",
                  "convert",
                  "[spec]",
                  {Flag{"file", "f", "file", false, ""}, Flag{"quiet", "q", "quiet", true, ""}},
                  touch,
                  {}};
  Command run{"run", "r", "run", "", {Flag{"name", "n", "name", false, "x"}}, fail, {}};
  app.commands = {Command{"app", "a", "group", "", {}, {}, {convert, run}}, run};
  return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const zel::shell::App app = fuzzApp();
  std::ostringstream out, err;
  zel::shell::Run(app, fuzzwords::split(data, size), out, err);
  return 0;
}
