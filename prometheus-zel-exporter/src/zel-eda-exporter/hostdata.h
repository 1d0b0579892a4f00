// The host, GPU and daemon-issue data that a scrape gathers, and the two number readers that
// every step uses.
#pragma once

#include "state.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zel::exporter {

struct HostLoad {
  std::string Name;
  double Value = 0;
};

struct GpuInfo {
  int64_t ID = 0;
  std::string Model;
  int64_t TotalMemory = 0, FreeMemory = 0;
  double Usage = 0;
  int64_t Temperature = 0;
  double GpuUt = 0, MemUt = 0; // fractions of 1
};

// One host as the cluster lists it. The own mode's listing fills every field from the keys of
// the same names; LSF's commands fill the fields that their columns carry.
struct HostInfo {
  std::string Name, IPAddr, CloseMsg, Cluster, HostType, Status, HostModel, HGroup, Queues, CPU,
      GPU, Mem;
  int64_t MaxJobs = 0, NJobs = 0, NRun = 0, NUStop = 0, NSStop = 0, NRsv = 0;
  double UsedMem = 0, MaxMem = 0, MaxTmp = 0, MaxSwap = 0, MemUt = 0, SwapUt = 0, SlotUt = 0;
  std::vector<HostLoad> Load;
  std::vector<std::string> Tags;
  bool CPUBind = false;
  std::vector<GpuInfo> GPUInfo;
};

// The cluster's hosts: own mode ("ZEL") from `zel h i -l`, LSF mode ("LSF") from bhosts,
// lshosts and lsload (through lsfcmd when useLsfcmd is 1). Any failing command fails the whole
// list, after a log line. limit bounds each command.
std::expected<std::vector<HostInfo>, std::string>
GetHostMetrics(const std::string &product, int useLsfcmd, std::chrono::milliseconds limit);

// The own mode's listing decoded: a JSON array of host records.
std::expected<std::vector<HostInfo>, std::string> decodeHostList(std::string_view json);

// LSF's three listings folded into host records, in no particular order.
std::vector<HostInfo> foldLsfHosts(std::string_view bhosts, std::string_view lshosts,
                                   std::string_view lsload);

// A decimal number; "", "-" and text that is no number give 0.
double str2float(std::string_view text);
// A size with its unit as the last character, in GB: "M" divides by 1024, "T" multiplies by
// 1024, any other unit is taken as GB; "" and "-" give 0.
double num2gb(std::string_view text);

// Host names with "name[start-end]" ranges written out and "+digits" slot suffixes removed,
// joined by single blanks; the empty text when a range runs backwards.
std::string ExpandHostList(std::string_view text);

struct GPUUsage {
  double gut = 0, gmut = 0;
};
// The mean utilisation of the GPUs that a job's allocation record assigns (a GPU assigned
// twice counts twice); zero when none of them is known.
GPUUsage GetGPUUsage(std::string_view allocation, const std::map<std::string, HostMetrics> &hosts);

struct HostsGPUUsage {
  double count = 0, gut = 0, gmut = 0;
};
// The GPUs of the hosts of a host list (ranges allowed) and their mean utilisation.
HostsGPUUsage GetHostsGPUUsage(std::string_view hostList,
                               const std::map<std::string, HostMetrics> &hosts);

// The host and daemon of every line of the status file that reports a daemon down, in file
// order; empty when the file cannot be read or is not a regular file.
std::vector<DaemonIssue> GetDaemonIssue(const std::string &path);

} // namespace zel::exporter
