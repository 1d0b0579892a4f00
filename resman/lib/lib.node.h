// lib.node.h: node resources: usage sums, the GPU settings and the topology tree.
#pragma once

#include "vorn.h"

#include <cstddef>

#include <sys/types.h>

// Adds addend into target field by field; an unmeasured value never lowers a measured one.
void vnRusageAdd_(vnRusage *target, const vnRusage *addend);
// vnGetNumCPUs over another file than /proc/cpuinfo.
int *vnGetNumCPUsFrom_(const char *path, int hyperthreads, int *count);

// Paths and limits of the GPU code; the defaults are the vendors' paths, tests move them.
struct gpuSettings {
  const char *rocmSmi = "/usr/bin/rocm-smi";
  const char *iluvatarDevice = "/dev/iluvatar0";
  const char *efsmi = "/usr/sbin/efsmi";
  const char *npuSmi = "/usr/local/sbin/npu-smi";
  const char *nvidiaSmi = "/usr/bin/nvidia-smi";
  const char *cacheFile = "/tmp/vnnv.out"; // metrics cache
  int numaTimeout = 5;                     // seconds a numa_cmd may run
  int metricsTimeout = 30;                 // seconds a metrics_cmd may run
};
extern gpuSettings vnGpuSettings_;

// Index of the active specification (the first whose discovery file exists), or -1.
int gputype_(gpuConf *conf);
// Runs cmd and writes its output over path without following a link there.
int cmd_output_to_file(const char *cmd, const char *path);
// first_device without its trailing digits; the name of GPU n's device; both in
// library storage valid until the next call.
const char *gpuDevicePrefix(const char *device);
const char *gpuDeviceName(const char *device, int gpu);
// Runs the numa_cmd; its output (a new string the caller frees) or -1.
int run_numa_command(const char *cmd, char **output);
void handle_timeout(const char *who, pid_t pid);
void evenly_distribute_gpus(int nGpus, numaInfo *info);
// gpusAllocatedOnTheHost for a given host name.
int *gpusAllocatedOnHost_(const char *value, const char *host, int *count);
// Forgets the loaded gpu.yaml, the active specification and the missing GPUs.
void resetGpuState_();

// The topology tree: host, sockets, nodes, cores and (when threads are bound) threads.
enum numaObjType { NUMA_HOST = 0, NUMA_SOCKET = 1, NUMA_NODE = 2, NUMA_CORE = 3, NUMA_THREAD = 4 };

struct numa_obj {
  numa_obj *forw, *back; // circular sibling list
  numa_obj *parent;
  numa_obj *child; // head of the children's list: an object that only anchors it
  int type;
  int total; // binding units below
  int used;  // binding units below in use
  int index; // logical index
  int bound; // bindings holding this unit (a flag in the simulated layout)
  int os_index;
  void *hw; // the hwloc object; null in the simulated layout
};

extern numa_obj *numaTopology;
extern numa_obj **numaCores; // binding units by logical index
extern int num_numa_cores;

int is_bind_thread();
numa_obj *alloc_numa_obj(int type, int index, int os_index);
numa_obj *newChild(numa_obj *parent, int type, int index, int os_index);
void link_sibling(numa_obj *head, numa_obj *o);
numa_obj *create_obj(numa_obj *parent, int type, int index, int total);
int create_test_topology(int threads);
int init_numa_cores();
int fill_numa_cpu_info(numaInfo *info);
numa_obj *find_numa_obj(int type, int index);
int collect_cores(numa_obj *o, int request, int *out, int *found);
// A zeroed piece of the host reply decoder's storage, or null: a decoded row's block, its
// GPU, CPU, network and disk arrays, a load list longer than the reply's, and its layout,
// one piece holding the nodes and the cores and thread ids of nodes without shared cores.
void *hostPieceAlloc_(size_t bytes);
// Gives a piece back; false (nothing done) when the pointer is no piece.
bool hostPieceRelease_(void *piece);
// Whether p lies in a piece (null does not).
bool hostPieceHolds_(const void *p);
// Releases an array that is either a piece or an allocation of its own; null is ignored.
inline void hostPieceFree_(void *p) {
  if (p && !hostPieceRelease_(p)) free(p);
}
// The storage of one host query result: everything its entries point to is taken from it
// in turn and given back at once, so that a result of thousands of hosts costs a few
// chunks rather than thousands of allocations, and its release reads none of it. The
// chunks stay for the next result (up to a bound), so a process asking again and again
// allocates nothing and touches no fresh pages.
class HostArena_ {
public:
  HostArena_() = default;
  HostArena_(const HostArena_ &) = delete;
  HostArena_ &operator=(const HostArena_ &) = delete;
  ~HostArena_();
  // bytes of storage aligned for any record, not zeroed (room of its own for 0 bytes too);
  // null when memory ran out.
  void *take(size_t bytes) {
    const size_t room = roomFor(bytes);
    if (room < bytes || size_t(end_ - next_) < room) return grow(bytes);
    char *p = next_;
    next_ += room;
    return p;
  }
  // Gives everything taken back.
  void reset();
  // Whether a take since the last reset found no memory.
  bool failed() const { return failed_; }
  // Whether p lies in one of the arena's chunks.
  bool holds(const void *p) const;

private:
  static constexpr size_t ALIGN = 16;
  // What a take of bytes uses: a whole number of ALIGN, and room of its own for 0; less than
  // bytes when they cannot be rounded.
  static size_t roomFor(size_t bytes) { return bytes ? (bytes + ALIGN - 1) & ~(ALIGN - 1) : ALIGN; }
  void *grow(size_t bytes); // a new chunk for a take that the current one cannot hold
  struct Chunk {
    char *base;
    size_t size;
  };
  Chunk *chunks_ = nullptr; // in the order they are filled
  size_t count_ = 0, room_ = 0;
  size_t current_ = 0; // the chunk being filled, when count_ > 0
  char *next_ = nullptr, *end_ = nullptr;
  bool failed_ = false;
};
// The shared read-only cores of a decoded node with these thread counts (zeroed ids), or
// null when there are none or the shared store is full.
const coreStruct *numaSharedCores_(const int *threads, int nCores);
// Releases a layout's nodes and everything they hold, in either form (one piece with its
// GPU lists, or arrays of their own as built layouts keep them), and leaves the GPU table
// alone.
void freeNumaNodes_(numaInfo *info);
// Drops the layout, the tree and the hwloc topology.
void resetNumaTopology_();
