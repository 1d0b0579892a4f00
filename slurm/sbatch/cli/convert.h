// Slurm's task, host and file options turned into the options of the submission command vsub.
#pragma once

#include "flags.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sbatch {

// The vsub options of a parsed command line.
std::vector<std::string> GetVsubArgs(const CommandLine &line);

std::vector<std::string> ConvertToVsubArgs(int64_t tasks, int64_t cpusPerTask, int64_t tasksPerNode,
                                           int64_t mem, const std::string &cwd,
                                           const std::string &jobName, bool exclusive,
                                           const std::string &output, const std::string &error,
                                           const std::string &partition, const std::string &time);

// Slurm's file-name patterns (%A, %a, %j, %N, %u) as vsub writes them.
std::string convertFilename(std::string name);

} // namespace sbatch
