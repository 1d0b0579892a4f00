// slurmwrap: a command given with Slurm's launch options, run through remrun on the job's hosts,
// inside a job directly and outside one through an interactive vsub job.
#pragma once

#include "flags.h"

#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace slurmwrap {

extern const char kVersion[];

// The version, " (", the commit and ")"; a commit of "undefined" is replaced by the time now.
std::string versionText(const std::string &commit);

std::string helpText(const std::string &name);

// One word for the shell: in single quotes, each single quote inside closing the quotes,
// escaped by a backslash, and opening them again.
std::string shellWord(const std::string &word);

// The paths of remrun and vsub: bin below the parent directory of VN_ENVDIR.
std::string installedProgram(const char *name);

// The job's command line that vsub hands to the shell of the execution host: remrun on the
// job's hosts (expanded there) with every word of the command quoted.
std::string jobCommandLine(const std::string &launcher, const std::vector<std::string> &words);

// Runs the command of a parsed command line; the collected output goes to out on success.
std::expected<void, std::string> cmd(const sbatch::CommandLine &line, std::ostream &out);

// The program shell on args (without the program name): 0 on success and for help and
// version, 255 for any error, whose text goes to err with a newline.
int Run(const std::string &name, const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err);

} // namespace slurmwrap
