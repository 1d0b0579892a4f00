// The runs as the user, over the shared runner's account runs.
#include "handler/submit/userrun.h"

#include "cmd/account.h"
#include "cmd/runas.h"

#include "api.h"

#include <chrono>

namespace zel::submit {
namespace {
// Long enough for a submission command that waits on a busy scheduler; a hung one still ends.
constexpr std::chrono::minutes kUserCommandLimit{2};
} // namespace

std::string CommandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string line = program;
  for (const auto &a : args) line += " " + a;
  return line;
}

std::string QuotedCommandLine(const std::string &program, const std::vector<std::string> &args) {
  std::string line = cmd::ShellWord(program);
  for (const auto &a : args) line += " " + cmd::ShellWord(a);
  return line;
}

Expected<cmd::ExecResult> RunForUser(const std::string &user, const std::string &program,
                                     const std::vector<std::string> &args,
                                     const std::vector<std::string> &extraEnv) {
  // No caller of the binding may wait for a child process.
  if (vornclient::VnMu.heldHere()) return Fail("a command cannot run while the binding is held");
  auto account = cmd::LookupAccount(user);
  if (!account) return Fail(account.error());
  cmd::ExecOptions options;
  options.timeout = kUserCommandLimit;
  return cmd::ExecCmdAsAccount(*account, extraEnv, program, args, std::nullopt, options);
}

} // namespace zel::submit
