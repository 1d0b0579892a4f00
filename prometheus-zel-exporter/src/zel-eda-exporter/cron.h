// The cron child of the exporter: started by the server process as a copy of the program with
// CRON_CHILD=1 in its environment.
#pragma once

#include <expected>
#include <string>
#include <sys/types.h>

namespace zel::exporter {

// Starts the program named by argv0 (looked up through PATH when it holds no "/") without
// arguments, with this environment plus CRON_CHILD=1 and this process's standard output and
// error. The child is reaped when it ends but otherwise left alone.
std::expected<pid_t, std::string> startCronChild(const std::string &argv0);

// The whole life of the cron child; returns after SIGINT or SIGTERM.
void runCron();

} // namespace zel::exporter
