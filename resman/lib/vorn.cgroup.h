// vorn.cgroup.h: job containment in control groups and job usage from the process
// information file.
#pragma once

#include "lib.export.h"
#include "vorn.usage.h"

// Control bits of a control group setting.
inline constexpr int CGROUP_CTL_CPU = 0x1;     // CPU weight and quota
inline constexpr int CGROUP_CTL_MEM = 0x2;     // memory limit
inline constexpr int CGROUP_CTL_GPU = 0x4;     // device access to GPUs
inline constexpr int CGROUP_CTL_ACCT = 0x8;    // CPU accounting: a CPU group without limits
inline constexpr int CGROUP_CTL_CPUSET = 0x10; // processor set
inline constexpr int CGROUP_CTL_REMOVE = 0x20; // remove the groups

// Each returns 0 on success or when the control is off (no CGROUP_ROOT, or the control's
// bit absent), -1 on failure. Job names are single path components.
VN_EXPORT int vnSConstrainMem(const char *jobName, unsigned long limit, int pid, int cgroupVal);
VN_EXPORT int vnConstrainMem(unsigned long limit, int pid, int cgroupVal);
VN_EXPORT int vnSRemoveCgroupMem(const char *jobName, int pid, int cgroupVal);
VN_EXPORT int vnRemoveCgroupMem(int pid, int cgroupVal);
// cpuList (may be null) holds the slots processors of the processor set.
VN_EXPORT int vnConstrainCPU(const char *jobName, int ncpus, int maxJobs, int slots, int pid,
                             int cgroupVal, const int *cpuList);
VN_EXPORT int vnRmCgroupCPU(const char *jobName, int pid, int cgroupVal);
VN_EXPORT int vnConstrainGPU(const char *jobName, int ngpus, const int *gpuIndices, int pid,
                             int cgroupVal);
VN_EXPORT int vnRmCgroupGPU(const char *jobName, int pid, int cgroupVal);
// Kills every process of the CPU group that holds the task, logging each at logLevel.
VN_EXPORT int vnKillAllProcsInCgroups(int pid, int logLevel);
// The words of control bits ("cpu mem gpu acct cpuset", or "remove"), module storage.
VN_EXPORT char *cgroup_int2str(int cgroupVal);
VN_EXPORT int cgroup_str2int(const char *text);

// Option bit of getJInfo_ that forces a rescan by the process information service.
inline constexpr int VN_PS_FORCE_UPDATE = 0x2;
// The usage on this host of the given process groups, of the top process's control group
// and of the named container; null when nothing was found (vnerrno 69 when the service
// could not be reached, 68 when its file could not be read). Valid until the next call.
VN_EXPORT jRusage *getJInfo_(int npgid, int *pgid, int options, int topPid, const char *cName);
// The processes of the control group that holds pid, into a list the caller frees;
// returns their number (0 and a null list when there are none).
VN_EXPORT int findPSfromCgroup(int pid, int **pidList);
