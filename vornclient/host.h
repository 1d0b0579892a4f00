// The binding's host record and the host query that joins the load information daemon's
// host descriptions and loads, the resource table and the scheduler's batch hosts.
#pragma once

#include "api.h"
#include "jsonrec.h"

#include <string>
#include <vector>

// Declared here so that users of this header need not include the scheduler's header; a pointer to
// it is all that HostQuery needs.
struct hostInfoEnt;

namespace vornclient {

// One load index of a host, named after its entry in the resource table. Each host lists the
// indexes in table order.
struct HostLoad {
  std::string Name;
  double Value = 0;
};
inline auto fields(const HostLoad &) {
  return std::tuple{field("Name", &HostLoad::Name, Always),
                    field("Value", &HostLoad::Value, Always)};
}

// Utilization of one processor, rounded to three decimals and present after an extended query.
struct CPUUt {
  int64_t Id = 0;
  double Ut = 0;
};
inline auto fields(const CPUUt &) {
  return std::tuple{field("Id", &CPUUt::Id, Always), field("Ut", &CPUUt::Ut, Always)};
}

// Model repeats the HostModel of the host record. For a host without usable figures the whole
// record stays at its defaults.
struct CpuInfo {
  std::string Model;
  int64_t Sockets = 0, Cores_per_socket = 0;
  std::vector<CPUUt> Utilization;
};
inline auto fields(const CpuInfo &) {
  return std::tuple{field("Model", &CpuInfo::Model, Always),
                    field("Sockets", &CpuInfo::Sockets, Always),
                    field("Cores_per_socket", &CpuInfo::Cores_per_socket, Always),
                    field("Utilization", &CpuInfo::Utilization, Omit)};
}

// Filled by position from the daemon's GPU data, so the order of these fields must match the
// initializer in host.cpp.
struct GpuInfo {
  int64_t ID = 0;
  std::string Model;
  int64_t TotalMemory = 0, FreeMemory = 0;
  // The allocated share of the GPU as the scheduler sees it, while the other fields are
  // measurements and properties from the load daemon.
  double Usage = 0;
  int64_t Temperature = 0;
  double GpuUt = 0, MemUt = 0;
};
inline auto fields(const GpuInfo &) {
  return std::tuple{field("ID", &GpuInfo::ID, Always),
                    field("Model", &GpuInfo::Model, Always),
                    field("TotalMemory", &GpuInfo::TotalMemory, Always),
                    field("FreeMemory", &GpuInfo::FreeMemory, Always),
                    field("Usage", &GpuInfo::Usage, Always),
                    field("Temperature", &GpuInfo::Temperature, Always),
                    field("GpuUt", &GpuInfo::GpuUt, Always),
                    field("MemUt", &GpuInfo::MemUt, Always)};
}

// Traffic of one network device as seen from the host: the daemon's in figure is what was
// received, its out figure what was sent.
struct NetIOInfo {
  std::string Device;
  double RecvKBps = 0, SendKBps = 0;
};
inline auto fields(const NetIOInfo &) {
  return std::tuple{field("Device", &NetIOInfo::Device, Always),
                    field("RecvKBps", &NetIOInfo::RecvKBps, Always),
                    field("SendKBps", &NetIOInfo::SendKBps, Always)};
}

// Here the daemon's in figure is taken as reading and its out figure as writing.
struct LocalDiskIOInfo {
  std::string Device;
  double ReadKBps = 0, WriteKBps = 0;
};
inline auto fields(const LocalDiskIOInfo &) {
  return std::tuple{field("Device", &LocalDiskIOInfo::Device, Always),
                    field("ReadKBps", &LocalDiskIOInfo::ReadKBps, Always),
                    field("WriteKBps", &LocalDiskIOInfo::WriteKBps, Always)};
}

struct HostInfo {
  // CloseMsg stays empty unless the scheduler has a control message for the host. HostType and
  // HostModel are empty for hosts without usable figures.
  std::string Name, IPAddr, Status, CloseMsg, Cluster, HostType, HostModel, HGroup, Queues;
  // These are texts and not numbers because an unavailable host shows "-". Mem is the available
  // memory in whole megabytes, such as "2048M".
  std::string CPU, GPU, Mem;
  // MaxJobs is -1 when the host has no job limit. It is set for each host, while the job counters
  // stay zero for one that is unavailable.
  int64_t MaxJobs = 0, NJobs = 0, NRun = 0, NUStop = 0, NSStop = 0, NRsv = 0;
  // The memory, swap and temporary space sizes are in gigabytes. The three Ut fields are fractions
  // of the maximum, not percentages, and are 0 when that maximum is zero or unlimited.
  double UsedMem = 0, MaxMem = 0, MaxTmp = 0, MemUt = 0, MaxSwap = 0, SwapUt = 0, SlotUt = 0;
  std::vector<HostLoad> Load;
  std::vector<std::string> Tags;
  bool CPUBind = false;
  // The member and its type differ in case alone; the same holds for GPUInfo below.
  CpuInfo CPUInfo;
  std::vector<GpuInfo> GPUInfo;
  std::vector<NetIOInfo> NetIO;
  std::vector<LocalDiskIOInfo> LocalDiskIO;
};
// The fields marked Omit are those that many hosts leave empty: the close message, the tags and
// the device lists.
inline auto fields(const HostInfo &) {
  using H = HostInfo;
  return std::tuple{field("Name", &H::Name, Always),
                    field("IPAddr", &H::IPAddr, Always),
                    field("Status", &H::Status, Always),
                    field("CloseMsg", &H::CloseMsg, Omit),
                    field("Cluster", &H::Cluster, Always),
                    field("HostType", &H::HostType, Always),
                    field("HostModel", &H::HostModel, Always),
                    field("HGroup", &H::HGroup, Always),
                    field("Queues", &H::Queues, Always),
                    field("CPU", &H::CPU, Always),
                    field("GPU", &H::GPU, Always),
                    field("Mem", &H::Mem, Always),
                    field("MaxJobs", &H::MaxJobs, Always),
                    field("NJobs", &H::NJobs, Always),
                    field("NRun", &H::NRun, Always),
                    field("NUStop", &H::NUStop, Always),
                    field("NSStop", &H::NSStop, Always),
                    field("NRsv", &H::NRsv, Always),
                    field("UsedMem", &H::UsedMem, Always),
                    field("MaxMem", &H::MaxMem, Always),
                    field("MaxTmp", &H::MaxTmp, Always),
                    field("MemUt", &H::MemUt, Always),
                    field("MaxSwap", &H::MaxSwap, Always),
                    field("SwapUt", &H::SwapUt, Always),
                    field("SlotUt", &H::SlotUt, Always),
                    field("Load", &H::Load, Always),
                    field("Tags", &H::Tags, Omit),
                    field("CPUBind", &H::CPUBind, Always),
                    field("CPUInfo", &H::CPUInfo, Always),
                    field("GPUInfo", &H::GPUInfo, Omit),
                    field("NetIO", &H::NetIO, Omit),
                    field("LocalDiskIO", &H::LocalDiskIO, Omit)};
}

// The hosts asked for (all when none is named), and the library's batch host array beside
// them, valid until the next batch host query.
struct HostQuery {
  std::vector<HostInfo> hosts;
  // Borrowed from the library: it must not be freed here, and anything needed later has to be
  // copied out before another batch host query.
  hostInfoEnt *batchHosts = nullptr;
  int numBatchHosts = 0;
};
// extend asks the daemon for the processor, network and disk details as well; without it
// Utilization, NetIO and LocalDiskIO are empty.
Result<HostQuery> VNHostInfo(const VnLock &, const std::vector<std::string> &asked, bool extend);

} // namespace vornclient
