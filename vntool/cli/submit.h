// The submission wrapper: a small JSON job description submitted to whichever scheduler
// serves the host, answered with one JSON line holding the job id or the error.
#pragma once

#include "shell/shell.h"

#include <expected>
#include <string>
#include <vector>

namespace vntool {

struct jSpec {
  std::string Queue;
  long long Ncpus = 0;
  std::string Cwd, Output, Cmd, SchedParams, ArraySpec, Script;
};

enum class Scheduler { Own, Lsf, Slurm, None };

Scheduler checkScheduler();

std::expected<jSpec, std::string> readJobSpec(const std::string &text);

// A text split into words as a shell splits them, without expanding anything.
std::expected<std::vector<std::string>, std::string> splitWords(const std::string &text);

// The id of the job a submission command reported: the first piece of its output that is a
// whole number, with angle brackets around a piece taken away.
std::expected<long long, std::string> jobIdFromOutput(const std::string &out);

// Submits and prints the JSON line; the error is only for a description that cannot be read
// and for a host without scheduler.
zel::shell::Result submit(const std::string &text, std::ostream &out);

zel::shell::Result submitC(zel::shell::Context &ctx);
zel::shell::Result submitA(zel::shell::Context &ctx);
zel::shell::Result submitS(zel::shell::Context &ctx);

} // namespace vntool
