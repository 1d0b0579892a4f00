// The job specification that the command-line client's submission takes as JSON, with the
// fields this tool fills and their keys in the client's order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vntool {

struct Resource {
  std::optional<bool> Colocate;
  std::optional<long long> MaxPerHost;
  std::string Select, Need, Sort;
};

struct TaskSpec {
  std::string Component;
  long long MinNumTasks = 0;
  long long MaxNumTasks = 0;
  std::optional<vntool::Resource> Resource;
  std::string Command;
};

struct JobSpec {
  std::string JobType, JobName, Command, ResourceStr;
  std::vector<std::string> Envs;
  std::string Queue;
  long long MinNumSlots = 0;
  std::optional<vntool::Resource> Resource;
  std::string Project, JobDescription, Cwd, Application;
  std::optional<bool> Interactive;
  std::vector<TaskSpec> Tasks;
  std::string TaskLogDir;
};

// The JSON text: empty fields are left out, except Command and ResourceStr, and Interactive
// whenever it is set.
std::string jobSpecJson(const JobSpec &spec);

} // namespace vntool
