// Commands run as another user through su and that user's bash, and the quoting that keeps
// request values from becoming shell syntax there.
#pragma once

#include "cmd/execcmd.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::cmd {

// One word for bash: single-quoted, with each ' written as '\''.
std::string ShellQuote(std::string_view word);
// The word as it is when it holds only letters, digits and @%+=:,./-_ (nothing a shell splits
// or expands), else ShellQuote of it.
std::string ShellWord(std::string_view word);
// The words quoted and joined by blanks, a command line that bash splits back into them.
std::string ShellJoin(const std::vector<std::string> &words);

// Runs `commandLine` with `su <user> -s /bin/bash -c <commandLine>`: only the user's bash reads
// it. A user name that is empty or begins with "-" (which su would take as an option) is refused
// without starting anything.
ExecResult ExecCmdAsUser(const std::string &commandLine, const std::string &user,
                         const std::optional<std::string> &input = std::nullopt);
// The same with extra NAME=value entries in the environment that su passes on.
ExecResult ExecCmdAsUserWithEnv(const std::string &commandLine, const std::string &user,
                                const std::vector<std::string> &extraEnv,
                                const std::optional<std::string> &input = std::nullopt);

// The program su is started as; a setting for tests and sites with su elsewhere.
void SetSuProgram(std::string program);

} // namespace zel::cmd
