// slurmwrap's shell and action: options read against the Slurm table, then remrun run directly
// inside a job or inside an interactive vsub job outside one, their output passed on.
#include "slurmwrap.h"
#include "cmd/runas.h"
#include "confdir/confdir.h"

#include "buildinfo/buildinfo.h"
#include "cmd/execcmd.h"
#include "convert.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace slurmwrap {

const char kVersion[] = "10.25.0.260";

namespace {

const sbatch::Flag kHelp{"help", "h", sbatch::FlagKind::Bool, "show help"};
const sbatch::Flag kVersionFlag{"version", "v", sbatch::FlagKind::Bool, "print the version"};

std::vector<sbatch::Flag> shellFlags() {
  auto all = sbatch::Flags;
  all.push_back(kHelp);
  all.push_back(kVersionFlag);
  return all;
}

std::string optionLine(const sbatch::Flag &f) {
  auto dashed = [](const std::string &n) { return (n.size() == 1 ? "-" : "--") + n; };
  std::string value = f.kind == sbatch::FlagKind::Bool ? "" : " value";
  std::string line = dashed(f.name) + value;
  if (*f.alias) line += ", " + dashed(f.alias) + value;
  return line + "\t" + f.usage;
}

std::string getenvText(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Runs program with its standard error joined to its standard output, in the order written:
// the one runner keeps them apart, so a shell in between points both at one pipe. The program
// and its arguments reach that shell as its positional parameters, never as syntax.
zel::cmd::ExecResult runJoined(const std::string &program, const std::vector<std::string> &args) {
  if (::access(program.c_str(), X_OK) != 0) {
    zel::cmd::ExecResult r;
    std::string why = std::strerror(errno);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    r.error = "fork/exec " + program + ": " + why;
    return r;
  }
  std::vector<std::string> shellArgs{"-c", "exec \"$0\" \"$@\" 2>&1", program};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return zel::cmd::ExecCmd({}, "/bin/sh", shellArgs);
}

std::string localTimeNow() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[64];
  strftime(text, sizeof text, "%a %b %e %H:%M:%S %Z %Y", &local);
  return text;
}

} // namespace

std::string versionText(const std::string &commit) {
  return std::string(kVersion) + " (" + (commit == "undefined" ? localTimeNow() : commit) + ")";
}

std::string helpText(const std::string &name) {
  std::string s = "\nUSAGE:\n  " + name + " [options...] command [argument ... ]\n\nOPTIONS:\n";
  for (const auto &f : shellFlags()) s += "  " + optionLine(f) + "\n";
  return s;
}

std::string shellWord(const std::string &word) {
  return zel::cmd::ShellQuote(word);
}

std::string installedProgram(const char *name) {
  std::string root = zel::confdir::ParentDir(getenvText("VN_ENVDIR"));
  if (root == ".") return std::string("bin/") + name;
  if (root == "/") return std::string("/bin/") + name;
  return root + "/bin/" + name;
}

std::string jobCommandLine(const std::string &launcher, const std::vector<std::string> &words) {
  // A path goes into the job's command line as it is unless the shell would split or expand it.
  std::string line = zel::cmd::ShellWord(launcher) + " -z \"$VN_HOSTS\"";
  for (const auto &w : words) line += " " + shellWord(w);
  return line;
}

std::expected<void, std::string> cmd(const sbatch::CommandLine &line, std::ostream &out) {
  const auto &words = line.Args();
  if (words.empty())
    return std::unexpected(std::string("slurmwrap: fatal: No command given to execute."));
  std::string launcher = installedProgram("remrun");
  zel::cmd::ExecResult run;
  if (!getenvText("VN_JOBID").empty()) {
    std::vector<std::string> args{"-z", getenvText("VN_HOSTS")};
    args.insert(args.end(), words.begin(), words.end());
    run = runJoined(launcher, args);
  } else {
    auto args = sbatch::GetVsubArgs(line);
    args.emplace_back("-I");
    args.push_back(jobCommandLine(launcher, words));
    run = runJoined(installedProgram("vsub"), args);
  }
  if (!run.Ok()) return std::unexpected(run.error);
  out << run.out;
  return {};
}

int Run(const std::string &name, const std::vector<std::string> &args, std::ostream &out,
        std::ostream &err) {
  auto flags = shellFlags();
  auto line = sbatch::ParseFlags(flags, args);
  if (!line) {
    err << "Incorrect Usage: " << line.error() << "\n";
    return 255;
  }
  if (line->Bool("help")) {
    out << helpText(name);
    return 0;
  }
  if (line->Bool("version")) {
    out << name << " version " << versionText(zel::buildinfo::kCommit) << "\n";
    return 0;
  }
  // The conversion reads a count below 1 as "not given"; a negative one is a mistake to name
  // rather than drop.
  for (const char *count : {"ntasks", "nodes", "cpus-per-task", "ntasks-per-node", "mem"}) {
    if (int64_t v = line->Int(count); v < 0) {
      err << "Incorrect Usage: invalid value \"" << v << "\" for flag --" << count
          << ": must not be negative\n";
      return 255;
    }
  }
  if (auto r = cmd(*line, out); !r) {
    out.flush();
    err << r.error() << "\n";
    return 255;
  }
  return 0;
}

} // namespace slurmwrap
