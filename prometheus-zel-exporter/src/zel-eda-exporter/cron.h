// The cron child of the exporter: started by the server process as a copy of the program with
// CRON_CHILD=1 in its environment, and stopped by it when the server ends.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <sys/types.h>

namespace zel::exporter {

// How long a stopped cron child has to end its runs before it and its group are killed.
inline constexpr std::chrono::seconds kCronStopGrace{10};

// Starts the program named by argv0 (looked up through PATH when it holds no "/") without
// arguments, with this environment plus CRON_CHILD=1 and this process's standard output and
// error, as the leader of a process group of its own. The child is reaped when it ends.
std::expected<pid_t, std::string> startCronChild(const std::string &argv0);

// Ends the cron child and its process group: SIGTERM to the group, SIGKILL when the child has
// not ended within grace, and SIGKILL to whatever its commands left in the group. Returns once
// the child is gone. A server that ends without this leaves the child to init, and the next
// server's child then runs every job a second time.
void stopCronChild(pid_t child, std::chrono::milliseconds grace = kCronStopGrace);

// The whole life of the cron child; returns after SIGINT or SIGTERM.
void runCron();

} // namespace zel::exporter
