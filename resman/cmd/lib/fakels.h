// Hand-built load information answers for the commands' unit tests. A test fills
// fakels::cluster(); the library's queries (vnGetInfo, vnGetIdxNames,
// vnGetSharedResourceInfo, vnGetHostInfo, vnClusterNameCmp) then answer from it, and
// record how they were asked.
#pragma once

#include "vorn.h"

#include <deque>
#include <string>
#include <vector>

namespace fakels {

struct Instance {
  std::string value;
  std::vector<std::string> hosts;
};

struct SharedResource {
  std::string name;
  std::vector<Instance> instances;
};

// One host as the test describes it; toRecord() lays it out as the library would.
struct Host {
  std::string name, type = "LINUX64", model = "XeonE5", ip;
  float cpuFactor = 1.0f;
  int maxCpus = 8, maxMem = 16000, maxSwap = 2000, maxTmp = 50000, nDisks = 1;
  std::vector<std::string> resources, dynamic;
  std::string windows = "-";
  std::vector<float> thresholds; // one per load index; empty: none set
  int isServer = 0x1, rexPriority = 0, maxGpus = 0, sockets = 1, coresPerSocket = 8;
  std::vector<gpuAttr> gpus;
  std::vector<std::pair<short, float>> cores; // extended: core id and utilisation
  struct Device {
    std::string name;
    float in, out;
  };
  std::vector<Device> nics, disks; // extended
  struct Numa {
    int totalPUs, maxMemmb, nGpus;
  };
  std::vector<Numa> numas;
  unsigned int hostid = 0;
  std::vector<float> load; // extended: the load vector
};

struct Cluster {
  std::string name = "testcluster";
  std::vector<resItem> resTable;
  std::vector<SharedResource> shared;
  std::vector<Host> hosts;
  // A base error number each query fails with, 0 for none.
  int failInfo = 0, failShared = 0, failHosts = 0;
  // How vnGetHostInfo was last asked.
  int hostCalls = 0, lastOptions = -1;
  std::vector<std::string> lastNames;
  std::string lastResReq;
  bool lastResReqNull = true;
  // How vnGetSharedResourceInfo was last asked.
  std::vector<std::string> lastSharedNames;
  // Storage of the answers, kept stable for the life of the test.
  std::deque<std::string> texts;
  std::vector<std::vector<char *>> lists;
};

Cluster &cluster();
// Forgets everything: the next test starts from an empty cluster.
void reset();

// The 11 built-in load indices followed by the given extra ones, as resource rows.
void addLoadIndices(const std::vector<std::string> &extra = {});
// A resource row.
void addResource(const std::string &name, int valueType, int flags);

} // namespace fakels
