// vorn.usage.h: the common records: resource usage and NUMA layout.
#pragma once

#include "lib.export.h"
#include "vorn.containers.h"

#include <cstdint>

// The general usage vector; a negative value was not measured.
struct vnRusage {
  double ru_utime;
  double ru_stime;
  double ru_maxrss;
  double ru_ixrss;
  double ru_ismrss;
  double ru_idrss;
  double ru_isrss;
  double ru_minflt;
  double ru_majflt;
  double ru_nswap;
  double ru_inblock;
  double ru_oublock;
  double ru_ioch;
  double ru_msgsnd;
  double ru_msgrcv;
  double ru_nsignals;
  double ru_nvcsw;
  double ru_nivcsw;
  double ru_exutime;
};

// One process of a job.
struct pidInfo {
  int pid;
  int ppid;
  int pgid;
  int jobid;
};

// One container of a job.
struct boxgauge {
  char *id;
};

inline constexpr int VN_PID_CMD_LEN = 20; // command name, terminator included

// One process of a job on one of its hosts.
struct pidExt {
  int pid;
  int pgid;
  int cputime;
  int utime;
  int stime;
  int mem;
  int swap;
  int nthreads;
  int diskread;
  int diskwrite;
  int gmem;
  char cmd[VN_PID_CMD_LEN];
};

// One GPU's use by a job on one host.
struct gpuUsage {
  int gpuid;
  int gut;
  int gmaccess;
};

// A job's processes and GPUs on one host.
struct pidHostExt {
  char *hostname;
  int nPids;
  struct pidExt *pidExt;
  int ngpus;
  struct gpuUsage *gpuUsage;
};

// A job's resource usage. The arrays belong to the record's owner.
struct jRusage {
  int mem;
  int swap;
  int utime;
  int stime;
  int npids;
  struct pidInfo *pidInfo;
  int npgids;
  int *pgid;
  int nthreads;
  int ncontainers;
  struct boxgauge *containers;
  int io;
  int gmem;
  int nHosts;
  struct pidHostExt *pidHostExt;
};

inline constexpr int VN_MAX_MIGS = 7; // MIG instances of one GPU

struct migData {
  char mig_spec[10];
  char mig_uuid[42];
  int mig_maxmem;
  int mig_freemem;
};

// A GPU of a host. Only the first nmigs MIG instances hold anything: the records of a
// host query's result leave the others as they find them.
struct gpuAttr {
  int id;
  char gModel[64];
  int gTotalMem;
  int gFreeMem;
  int gTemp;
  float gUt;
  float gMut;
  int power;
  char uuid[42];
  int nmigs;
  migData migs[VN_MAX_MIGS];
};

// A host's GPUs.
struct gpu_info {
  int nGpus;
  float sharedUt;
  float sharedMut;
  gpuAttr *gpus;
};

// Per-CPU utilisation of a host.
struct cpuInfo {
  short nCpus;
  short *id;
  float *ut;
};

// Per-interface traffic of a host.
struct nicInfo {
  int nNics;
  char **device;
  float *in;
  float *out;
};

// Per-disk traffic of a host.
struct diskIOInfo {
  int nDisks;
  char **device;
  float *in;
  float *out;
};

// One core of a NUMA node: one id pair per hardware thread, or one for the core itself.
// The layouts of decoded hosts (a host query's result) carry only the thread counts: their
// ids are zeros, and nodes of the same shape read one shared array of cores. Such a layout
// is read-only, its GPU lists too (they lie in the layout's own storage); copyNumaInfoStatic
// gives a layout of its own to change.
struct coreStruct {
  int nThreads;
  int *logical_id;
  int *os_id;
};

// One NUMA node.
struct numaStruct {
  int nCores;
  coreStruct *cores;
  int nGpus;
  int *gpuid;
  int maxMemmb;
  int totalPUs;
  int usedPUs;
  float usedGPUs;
  int usedMemmb;
};

// A host's NUMA layout, indexed by node number.
struct numaInfo {
  int nNumas;
  numaStruct *numas;
  nHtable *gpuNumaTab; // GPU-to-node table, kept by the NUMA code; never sent
};

// Releases every array of the layout and its GPU-to-node table, then zeroes the record
// so that it can be filled again. A null record is ignored.
VN_EXPORT void freeNumaInfo(numaInfo *info);

// A resource limit as two 32-bit halves of the soft and the hard value.
struct vnLimit {
  uint32_t rlim_curl;
  uint32_t rlim_curh;
  uint32_t rlim_maxl;
  uint32_t rlim_maxh;
};

// The debug control request.
struct debugReq {
  int opCode;
  int level;
  int logClass;
  int options;
  char *hostName; // at most 63 characters
  char logFileName[4096];
};

// A caller's string buffer of len bytes, terminator included.
struct stringLen {
  char *name;
  int len;
};
