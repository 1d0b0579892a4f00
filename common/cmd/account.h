// Programs run for a user of the host: the user's account from the user database, and a child
// started with that user's identity and an environment of the user's own.
#pragma once

#include "cmd/execcmd.h"
#include "error/error.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zel::cmd {

struct Account {
  std::string name, home, shell;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups; // every group of the user, the primary one among them
};

// The user's entry and groups from the user database; "user: unknown user NAME" when there is
// none.
Expected<Account> LookupAccount(const std::string &name);

// The environment of a child run for the account. Of this process's environment only PATH, the
// locale and time zone settings and the cluster's own settings (VN_*, LSF_*) pass on, so that
// nothing else the daemon was given reaches the user; then HOME, USER, LOGNAME and SHELL of the
// account, then extraEnv (a later entry for a name wins).
std::vector<std::string> AccountEnvironment(const Account &who,
                                            const std::vector<std::string> &extraEnv);

// Runs program directly (no shell) as the account: its uid, gid and groups are set in the child
// alone, with AccountEnvironment, in this process's working directory. A process that is not
// root runs programs for its own user only, and then without changing identity.
ExecResult ExecCmdAsAccount(const Account &who, const std::vector<std::string> &extraEnv,
                            const std::string &program, const std::vector<std::string> &args,
                            const std::optional<std::string> &input = std::nullopt,
                            ExecOptions options = {});

// A file's whole content, read by a child running as the account, so that only what the user
// may read comes back. The error names the file and the reason ("open /x: permission denied").
Expected<std::string> ReadFileAsAccount(const Account &who, const std::string &path,
                                        ExecOptions options = {});

} // namespace zel::cmd
