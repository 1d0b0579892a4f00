// vorn.node.h: node resources: host topology, NUMA and GPUs.
#pragma once

#include "lib.export.h"
#include "vorn.usage.h"

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/types.h>

// Usage vectors (vnRusage): -1 marks a value that was not measured.
inline constexpr size_t VN_RUSAGE_NFIELDS = 19;

VN_EXPORT void vnRuUnix2Vn(const struct rusage *ru, vnRusage *vr);
// Values are cut to integers; the three fields without a counterpart are dropped.
VN_EXPORT void vnRuVn2Unix(const vnRusage *vr, struct rusage *ru);
VN_EXPORT void cleanVNRusage(vnRusage *vr);
VN_EXPORT void cleanRusage(struct rusage *ru);
// Writes the text form (19 values, each after one blank, no line end); returns the
// number of characters written, negative when the stream fails.
VN_EXPORT int vnRu2Str(FILE *fp, const vnRusage *vr);
// Reads the text form; returns how many values were read (callers want 19) and the
// number of characters consumed.
VN_EXPORT int str2vnRu(const char *text, vnRusage *vr, int *consumed);
// "Mon dd hh:mm:ss " in local time, in a buffer that the next call overwrites.
VN_EXPORT char *vnTime(time_t t);
// The processors of /proc/cpuinfo, one per physical core unless hyperthreads count;
// library storage valid until the next call, or null.
VN_EXPORT int *vnGetNumCPUs(int hyperthreads, int *count);

// GPUs: gpu.yaml and what it tells.
struct gpuspec {
  char *vendor;         // "NVIDIA" (any case) selects the vendor's own container option
  char *discovery_file; // its existence marks a host with this vendor's GPUs
  char *metrics_cmd;    // prints one metrics line per GPU; may be null
  char *device_envname; // variable listing visible GPUs; may be null
  char **fixed_devices; // device files every GPU container also needs
  unsigned fixed_devices_count;
  char *first_device;  // device file of the first GPU, ending in its number
  char *second_device; // a second device file per GPU; may be null
  char *numa_cmd;      // prints the NUMA node of each GPU; may be null
};

struct gpuConf {
  gpuspec *gpuspecs;
  unsigned gpuspecs_count;
};

// Kinds of GPU management tool (GPUtype).
enum {
  VN_GPU_NONE = 0,
  VN_GPU_NVIDIA = 1,
  VN_GPU_ROCM = 2,
  VN_GPU_ILUVATAR = 4,
  VN_GPU_EFSMI = 8,
  VN_GPU_NPU = 16
};

inline constexpr int VN_MAX_GPU_DEVICES = 128; // entries of the gpuMajorMinor arrays
inline constexpr int VN_MAX_GPU_LIST = 128;    // GPUs of gpusAllocatedOnTheHost, groups

// Loads confdir/gpu.yaml (with reuse, the one loaded before); null when it cannot be
// loaded or holds no specification. The configuration belongs to the library.
VN_EXPORT gpuConf *vn_gpuconf(const char *confdir, int reuse);
// Reads the metrics of the active specification into gpu. With forkFn the command runs
// in a child and the cache that the previous child wrote is read. Returns the number of
// GPU lines read, or the current GPU count when nothing was read.
VN_EXPORT int gpuMetrics(gpuConf *conf, gpu_info *gpu, pid_t (*forkFn)());
// Logs GPUs that disappeared from (and reappeared in) the metrics; 1 when that set
// changed, else 0.
VN_EXPORT int malfunctionGPUHandler(gpu_info *gpu, int count);
VN_EXPORT int normalfunctionGPUHandler(gpu_info *gpu);
// Major and minor numbers of the GPU device files (caller's arrays of
// VN_MAX_GPU_DEVICES entries); 0, or -1 without a device prefix or listing.
VN_EXPORT int gpuMajorMinor(gpuConf *conf, int *majors, int *minors, int *count);
// The container options exposing the listed GPUs, into buf of size bytes; 0, or -1
// without an active specification, for a list that is not GPU numbers or uuids, or
// when the options do not fit.
VN_EXPORT int gpuDeviceString(gpuConf *conf, char *buf, size_t size, const char *gpus);
// Name of the variable that lists visible GPUs; "" without an active specification.
VN_EXPORT const char *gpuDeviceEnv();
// gpuDeviceString with the configuration directory's gpu.yaml; "" without one.
VN_EXPORT void dockerGPUparams(char *buf, size_t size, const char *gpus);
// "--group-add %d " for each group of the user (at most 128), in library storage.
VN_EXPORT const char *dockerAddGroupString(const char *user, gid_t gid);
// The GPUs that a "host:n,n host:n" list gives this host; library storage.
VN_EXPORT int *gpusAllocatedOnTheHost(const char *value, int *count);
// Renumbers a GPU list from 0 in place when GPUs are contained in a device group.
VN_EXPORT void adjustGPUForCgroup(char *gpus, int controls);
// The kind of GPU management tool installed (VN_GPU_*), 0 when none.
VN_EXPORT int GPUtype();
// Fills each NUMA node's GPU list from the numa_cmd, or spreads the GPUs evenly.
VN_EXPORT void getGPUNuma(gpuConf *conf, int nGpus, numaInfo *info);

// NUMA: the host's layout, free cores, and binding.
enum { VN_NUMA_GPUS = 1, VN_NUMA_MEM = 2, VN_NUMA_PUS = 4 }; // kinds of max_numa_usable
inline constexpr int VN_NUMA_ANY = 255;                      // any node for find_free_numa_core
inline constexpr int VN_MAX_NUMA_ALLOC = 64;

struct numa_allocation {
  int nnumas;
  int numa_ids[VN_MAX_NUMA_ALLOC];
  int num_cores_requested_in_each_numa[VN_MAX_NUMA_ALLOC];
};

// The host's layout (library storage), built on the first call with CPU binding; with
// binding off it is emptied.
VN_EXPORT numaInfo *vnGetNumaInfo(int bindCpus, int hyperthreads);
// Builds the layout from hwloc; 1, or 0 when there is no NUMA node.
VN_EXPORT int init_numa_topology(int hyperthreads);
VN_EXPORT void copyNumaInfoStatic(numaInfo *dst, const numaInfo *src);
VN_EXPORT void copyNumaInfoDynamic(numaInfo *dst, const numaInfo *src);
// request free binding units, in node numa (VN_NUMA_ANY: any); a new array that the
// caller frees, or null.
VN_EXPORT int *find_free_numa_core(int request, int numa, int enforce);
// The units of an allocation, node by node; entries that a node could not fill are -1.
// A new array that the caller frees, or null.
VN_EXPORT int *fill_numa_cores(int request, const numa_allocation *alloc);
VN_EXPORT int bind_to_numa_core(pid_t pid, int count, const int *units);
VN_EXPORT void free_numa_core(int count, const int *units, int reset);
// The units that a process is bound to; a new array that the caller frees, or null.
VN_EXPORT int *find_numa_bound_core(pid_t pid, int *count);
VN_EXPORT void bind_to_numa_mem(const int *units, int localOnly);
VN_EXPORT float max_numa_usable(const numaInfo *info, int kind);
// The units written "%d" with single blanks, in library storage.
VN_EXPORT const char *covert_cores_to_str(int count, const int *units);
VN_EXPORT void print_topology();
