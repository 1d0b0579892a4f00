// The cron child of the exporter: started by the server process as a copy of the program with
// CRON_CHILD=1 in its environment, and stopped by it when the server ends. It runs the site's
// periodic commands of cron.conf while this host is the active exporter host.
#pragma once

#include "clock/clock.h"
#include "cron/cron.h"
#include "error/error.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel::exporter {

// The longest line of cron.conf, line end not counted.
inline constexpr size_t kCronLineMax = 64 * 1024;

// One line of cron.conf: skipped without a word (empty, blank or a comment), skipped with a
// warning (five fields or fewer), or a job whose schedule is its first five fields and whose
// command is the rest, each joined with single blanks.
struct CronLine {
  enum Kind { Skipped, TooFewFields, Job } kind = Skipped;
  std::string spec;
  std::string command;
};
CronLine parseCronLine(std::string_view line);

// Reads file and adds to scheduler one job per valid line, warning of the lines skipped. Fails
// when the file cannot be opened or read, or holds a line longer than kCronLineMax.
zel::Status loadJobs(zel::cron::Scheduler &scheduler, const std::string &file);

// One run of a job: nothing unless this host is the active exporter host; else the command in
// a login shell on the cron child's own output streams, its failure logged.
void cronJob(const std::string &command);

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

// The whole life of the cron child, its schedules on clock; returns after SIGINT or SIGTERM, once
// the runs in progress have ended. Ends the process with status 1 when there is no
// configuration directory or cron.conf cannot be read.
void runCron(std::shared_ptr<zel::clock::Clock> clock);
void runCron();

} // namespace zel::exporter
