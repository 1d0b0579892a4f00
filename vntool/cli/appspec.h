// The application template a portal fills in, and its reader from JSON (keys matched without
// regard to case) or YAML (lower-case keys).
#pragma once

#include "node.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vntool {

struct ParamEntry {
  long long Id = 0;
  std::string App_cli;
  std::string App_cli_convert;
  std::string Value;
};

struct RunLimitStruct {
  std::vector<std::string> Options;
  std::string Value;
};

struct TaskParams {
  std::string Name, Mintasks, Maxtasks, Mem, Gpu_per_task, Command;
};

struct ClusterParams {
  std::string Distribution;
  std::optional<Node> Queue; // absent, or given as null
  std::string Project, Instance, Output, Mincpu, Cwd;
  RunLimitStruct Runlimit;
  std::string Jobtype, Gpu_per_task, Task_logdir;
};

struct AppSpec {
  std::vector<ParamEntry> Params;
  std::string Command_path;
  std::string Common_params;
  std::string Smp_app_params;
  std::string Dmp_app_params;
  std::string Appname;
  std::vector<std::string> Envs;
  ClusterParams Cluster_params;
  std::vector<TaskParams> Tasks;
  std::string Geometry;
};

// Reads a template: JSON when the text begins with "{", YAML otherwise. The error is the
// parser's text or names the field whose value has the wrong shape.
std::expected<AppSpec, std::string> readAppSpec(const std::string &text);

// Calls edit on every text of the template, the parameter entries' values included, so that a
// value can be put in where the template's author placed a mark. The entries' kinds and
// patterns are the template's shape and are left out.
void forEachText(AppSpec &spec, const std::function<void(std::string &, bool isParamValue)> &edit);

// A parameter entry's converted value: its pattern with "$value" replaced by the value (given
// here, so that the caller can quote it), or empty text when the value is empty.
std::string convertedValue(const ParamEntry &p, const std::string &value);

} // namespace vntool
