// How the exporter runs the cluster's commands: by name through PATH, no shell, no standard
// input, standard output read to its end, and a time limit so that a hanging command cannot
// hold a scrape (or pile up behind overlapping scrapes) for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zel::exporter {

// Used when neither the configuration nor the scraper gives a time limit; it matches the
// scrape time-out that Prometheus uses by default.
inline constexpr std::chrono::milliseconds kDefaultCommandLimit{10000};

// The text that waiting reports for a command that was never started.
inline constexpr const char *kNotStarted = "exec: not started";

// What is kept of a command's standard output. A listing of 100,000 jobs is some tens of
// megabytes, and no field of any listing comes near a line of 64 KiB: a longer line is dropped
// (it would otherwise become a label copied into every sample of its record), and a command
// that prints more than the whole bound has failed rather than be parsed cut short.
struct OutputBounds {
  size_t maxBytes = size_t{256} << 20;
  size_t maxLine = size_t{64} << 10;
};

struct CommandRun {
  std::string out;        // its standard output, without the lines over the bound
  std::string startError; // why it could not be started; empty when it started
  std::string waitError;  // empty when it exited with status 0; kNotStarted when never started
  bool timedOut = false;  // the time limit ended it, and out may be cut anywhere
  bool started() const { return startError.empty(); }
};

// Runs program with args; limit 0 or below means no limit. Standard error is read and dropped.
CommandRun runCommand(const std::string &program, const std::vector<std::string> &args,
                      std::chrono::milliseconds limit, OutputBounds bounds = {});

// text without its lines (line end included) longer than maxLine bytes; the length of each
// dropped line is logged under program.
void dropLongLines(const std::string &program, std::string &text, size_t maxLine);

} // namespace zel::exporter
