// The system's command-line client zel as the daemon runs it: where the program lies and the
// arguments of its sub-commands.
#pragma once

#include <string>
#include <vector>

namespace zel::zelcli {

// bin/zel beside the configuration directory: the parent of VN_ENVDIR joined with "bin" and
// "zel". Own mode only.
std::string Program();

// Submits the job of a JSON job specification for the user the client runs as; on success the
// client prints a line whose second blank-separated piece is the new job's number.
std::vector<std::string> JobSubmitArgs(const std::string &jobSpecJson);

} // namespace zel::zelcli
