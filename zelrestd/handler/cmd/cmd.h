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

handler::Registration Routes(std::shared_ptr<Handler> h);

} // namespace zel::cmd
