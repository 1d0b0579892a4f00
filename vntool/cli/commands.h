// The command table of vntool.
#pragma once

#include "shell/shell.h"

namespace vntool {

// The application with its commands, version and build time; the name is left for Run to
// take from the program path.
zel::shell::App vntoolApp();

} // namespace vntool
