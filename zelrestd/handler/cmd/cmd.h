// The command runner: one shell command line of the caller's, run on the daemon's host under
// the caller's user and group, answered with what it wrote.
#pragma once

#include "handler/context.h"

#include "error/error.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zel::cmd {

class Handler {
public:
  void RunCommand(handler::Context &c) const;
};

std::shared_ptr<Handler> NewCmdHandler();

// A user's entry in the system's user database.
struct Account {
  std::string name, home;
  uid_t uid = 0;
  gid_t gid = 0;
};
// The entry of a name; the error says the user is unknown or why the lookup failed.
Expected<Account> LookupUser(const std::string &name);

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::cmd
