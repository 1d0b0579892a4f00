// The conversion of Slurm's options into vsub's: slots, threads per task, tasks per host,
// memory and the job's names and files.
#include "convert.h"

namespace sbatch {
namespace {

// Turns a parsed Slurm command line into the argument list of vsub. GetVsubArgs reads the options
// and settles tasks and tasks per host from the node count; ConvertToVsubArgs then computes slots
// and emits an option only for values that are positive, non-empty or set. An option and its value
// are separate list elements, so no shell quoting is involved.
std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Products of two 64-bit counts are kept exact, however large the options were.
using Wide = __int128;

std::string decimal(Wide v) {
  // The loop below would give an empty string for zero.
  if (v == 0) return "0";
  bool negative = v < 0;
  std::string digits;
  // The remainder of a negative number is negative or zero, so each digit is negated instead of v,
  // whose lowest value has no positive counterpart.
  for (; v != 0; v /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -(v % 10) : v % 10)));
  return negative ? "-" + digits : digits;
}

void add(std::vector<std::string> &args, const char *option, std::string value) {
  args.emplace_back(option);
  args.push_back(std::move(value));
}

} // namespace

std::vector<std::string> GetVsubArgs(const CommandLine &line) {
  int64_t tasks = line.Int("ntasks");
  int64_t cpus = line.Int("cpus-per-task");
  int64_t perNode = line.Int("ntasks-per-node");
  int64_t nodes = line.Int("nodes");
  // A node count together with tasks overrides ntasks-per-node, rounding up: 10 tasks on 4 nodes
  // give 3 per node.
  if (nodes > 0) {
    if (tasks != 0)
      perNode = tasks / nodes + (tasks % nodes > 0 ? 1 : 0);
    else
      tasks = perNode * nodes; // both within 32 bits, so the product fits
  }
  return ConvertToVsubArgs(
      tasks, cpus, perNode, line.Int("mem"), line.String("chdir"), line.String("job-name"),
      line.Bool("exclusive"), replaceAll(line.String("output"), "%j", "%J"),
      replaceAll(line.String("error"), "%j", "%J"), line.String("partition"), line.String("time"));
}

std::vector<std::string> ConvertToVsubArgs(int64_t tasks, int64_t cpusPerTask, int64_t tasksPerNode,
                                           int64_t mem, const std::string &cwd,
                                           const std::string &jobName, bool exclusive,
                                           const std::string &output, const std::string &error,
                                           const std::string &partition, const std::string &time) {
  std::vector<std::string> args;
  // A count that was not given acts as 1: 10 tasks with 4 cpus need 40 slots, 4 cpus alone need 4.
  Wide slots = 0;
  if (tasks > 0 && cpusPerTask > 0)
    slots = Wide(tasks) * cpusPerTask;
  else if (tasks > 0)
    slots = tasks;
  else if (cpusPerTask > 0)
    slots = cpusPerTask;
  if (slots > 0) add(args, "-n", decimal(slots));
  Wide perNode = tasksPerNode;
  if (cpusPerTask > 0) {
    add(args, "-ENV", "OMP_NUM_THREADS=" + std::to_string(cpusPerTask));
    // ptile counts slots, not tasks, so 3 tasks per host with 4 cpus each become 12. Zero stays
    // zero and no span is written.
    perNode *= cpusPerTask;
  }
  if (perNode > 0) add(args, "-R", "span[ptile=" + decimal(perNode) + "]");
  if (mem > 0) add(args, "-R", "rusage[mem=" + std::to_string(mem) + "]");
  if (!cwd.empty()) add(args, "-cwd", cwd);
  if (!jobName.empty()) add(args, "-J", jobName);
  if (!output.empty()) add(args, "-o", convertFilename(output));
  if (!error.empty()) add(args, "-e", convertFilename(error));
  if (!partition.empty()) add(args, "-q", partition);
  if (!time.empty()) add(args, "-c", time);
  if (exclusive) args.emplace_back("-x");
  return args;
}

std::string convertFilename(std::string name) {
  // No replacement text matches a later pattern, because matching is case-sensitive; names whose
  // %j was already replaced pass through unchanged.
  for (auto [from, to] :
       {std::pair{"%A", "%J"}, {"%a", "%I"}, {"%j", "%J"}, {"%N", "%H"}, {"%u", "%U"}})
    name = replaceAll(std::move(name), from, to);
  return name;
}

} // namespace sbatch
