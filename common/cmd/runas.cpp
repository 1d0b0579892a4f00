// Run-as-user through su: the command line goes to su as one argument, never through a shell
// with the daemon's rights.
#include "cmd/runas.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace zel::cmd {
namespace {

// Builds bash-ready command lines and runs them as another user through su. ShellWord leaves plain
// words alone and hands the rest to ShellQuote, which ShellJoin applies to each word.
// ExecCmdAsUser adds no environment and goes through ExecCmdAsUserWithEnv, which checks the user
// name and calls ExecCmd. suMu guards the program name that SetSuProgram may change meanwhile.
std::mutex suMu;
std::string &suProgram() {
  static std::string program = "su";
  return program;
}

} // namespace

void SetSuProgram(std::string program) {
  std::lock_guard lock(suMu);
  suProgram() = std::move(program);
}

std::string ShellWord(std::string_view word) {
  // An empty word is not plain: it has to become '' or the argument would vanish. strchr also
  // finds the terminating NUL, hence the separate test for it.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || (c != '\0' && std::strchr("@%+=:,./-_", c));
  });
  return plain ? std::string(word) : ShellQuote(word);
}

std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string ShellJoin(const std::vector<std::string> &words) {
  std::string line;
  for (const auto &w : words) {
    // A quoted word is at least '', so line is empty only before the first word.
    if (!line.empty()) line += ' ';
    line += ShellQuote(w);
  }
  return line;
}

ExecResult ExecCmdAsUserWithEnv(const std::string &commandLine, const std::string &user,
                                const std::vector<std::string> &extraEnv,
                                const std::optional<std::string> &input) {
  if (user.empty() || user.front() == '-') {
    ExecResult refused;
    refused.error = "invalid user name \"" + user + "\"";
    return refused;
  }
  std::string su;
  {
    // Copied under the lock, so that the lock is not held while the command runs.
    std::lock_guard lock(suMu);
    su = suProgram();
  }
  return ExecCmd(extraEnv, su, {user, "-s", "/bin/bash", "-c", commandLine}, input);
}

ExecResult ExecCmdAsUser(const std::string &commandLine, const std::string &user,
                         const std::optional<std::string> &input) {
  return ExecCmdAsUserWithEnv(commandLine, user, {}, input);
}

} // namespace zel::cmd
