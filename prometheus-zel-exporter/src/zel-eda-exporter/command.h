// How the exporter runs the cluster's commands: by name through PATH, no shell, no standard
// input, standard output read to its end, and a time limit so that a hanging command cannot
// hold a scrape (or pile up behind overlapping scrapes) for ever.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zel::exporter {

// Used when neither the configuration nor the scraper gives a time limit; it matches the
// scrape time-out that Prometheus uses by default.
inline constexpr std::chrono::milliseconds kDefaultCommandLimit{10000};

// The text that waiting reports for a command that was never started.
inline constexpr const char *kNotStarted = "exec: not started";

struct CommandRun {
  std::string out;        // its standard output
  std::string startError; // why it could not be started; empty when it started
  std::string waitError;  // empty when it exited with status 0; kNotStarted when never started
  bool started() const { return startError.empty(); }
};

// Runs program with args; limit 0 or below means no limit. Standard error is not kept.
CommandRun runCommand(const std::string &program, const std::vector<std::string> &args,
                      std::chrono::milliseconds limit);

} // namespace zel::exporter
