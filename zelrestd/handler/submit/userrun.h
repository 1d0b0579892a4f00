// Programs run for the authenticated user: the account looked up, the program started directly
// with the user's uid, gid and groups and an environment of the user's own, and the command lines
// the logs show.
#pragma once

#include "cmd/execcmd.h"
#include "error/error.h"

#include <string>
#include <vector>

namespace zel::submit {

// The program and its arguments joined by blanks.
std::string CommandLine(const std::string &program, const std::vector<std::string> &args);
// The same with every word that a shell would split or expand quoted for it, so that each
// can be told apart.
std::string QuotedCommandLine(const std::string &program, const std::vector<std::string> &args);

// Runs the program as the user, waiting for its end within a time limit that ends it with what
// it started. Fails, without starting anything, when the user is unknown to the system.
Expected<cmd::ExecResult> RunForUser(const std::string &user, const std::string &program,
                                     const std::vector<std::string> &args,
                                     const std::vector<std::string> &extraEnv = {});

} // namespace zel::submit
