// The cluster that a minicluster plays, as its YAML fixture describes it: the cluster's
// name, master and administrators, the resource table, host types and models, the hosts
// with their static records and loads, shared resources and shared file systems.
#pragma once

#include <map>
#include <netinet/in.h>
#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace mc {

// Index that the host records use for a type or model the cluster does not know.
inline constexpr int UNKNOWN_INDEX = 128;
// A load threshold of this magnitude or more is not set.
inline constexpr float UNSET_THRESHOLD = 2147483648.0f;

struct ResItem {
  std::string name;
  std::string des;
  int valueType = 1; // boolean 0, numeric 1, string 2, external 3
  int orderType = 0; // increasing 0, decreasing 1, none 2
  int flags = 0;     // 0x2 | 0x4 marks a load index
  int interval = 0;
};

struct Model {
  std::string name;
  float cpuFactor = 1.0f;
  std::string arch;
  int ref = 0;
};

struct Gpu {
  int id = 0;
  std::string model;
  int totalMem = 0;
  int freeMem = 0;
  int temp = 0;
  float ut = 0;
  float mut = 0;
  int power = 0;
  std::string uuid;
};

struct NumaNode {
  int cores = 0;
  int threads = 1; // per core
  int maxMemmb = 0;
  std::vector<int> gpus;
};

// A network interface or disk of the extended host record, with its rates in KB/s.
struct Device {
  std::string name;
  float in = 0;
  float out = 0;
};

struct Host {
  std::string name;
  in_addr_t addr = 0; // network order
  bool server = false;
  bool hostsFile = true; // false: neither the hosts file nor the daemon's look-ups know it
  std::string type;
  std::string model;
  int typeIndex = UNKNOWN_INDEX;
  int modelIndex = UNKNOWN_INDEX;
  int maxCpus = 1;
  int maxMem = 0;
  int maxSwap = 0;
  int maxTmp = 0;
  int nDisks = 0;
  std::vector<std::string> resources;  // names of the reply's resource table
  std::vector<std::string> dresources; // the second bit map
  bool bitmaps = true;                 // false: resources travel as the 32-bit resClass
  std::string windows = "-";
  std::vector<float> busyThreshold; // one per load index (missing or null ones: not set)
  int flags = 1;                    // low 8 bits: server bits
  int rexPriority = 0;
  int sockets = 1;
  int coresPerSocket = 1;
  unsigned hostid = 0;
  bool ext = true;
  std::vector<float> load;  // one per load index (missing ones are 0)
  std::vector<int> status;  // the host's load status words
  std::vector<Gpu> gpus;    // maxGpus is their count
  std::vector<float> cpuUt; // per-CPU utilisation of the extended record
  std::vector<Device> nics, disks;
  std::vector<NumaNode> numa;
};

struct SharedInstance {
  std::string value;
  std::vector<std::string> hosts;
};

struct SharedRes {
  std::string name;
  std::vector<SharedInstance> instances;
};

struct SharedFS {
  std::string mount;
  std::string server;
  float sizeGB = 0;
  float freeGB = 0;
};

struct Cluster {
  std::string name = "mini";
  std::string manager = "vnadmin";
  int managerId = 0;
  int status = 1;
  std::vector<std::string> admins;
  std::vector<int> adminIds;
  std::string master;               // empty: no master is known
  std::vector<ResItem> resTable;    // the whole resource table, built-ins first
  std::vector<std::string> userRes; // the resource names that host bit maps index
  std::vector<std::string> indices; // load index names, in the order of every load array
  int numUsrIndx = 0;
  std::vector<std::string> types;
  std::vector<Model> models;
  std::vector<Host> hosts;
  std::map<std::string, size_t> byName;               // lower-case short name -> host
  std::vector<std::pair<std::string, in_addr_t>> dns; // names only the daemon knows
  std::vector<SharedRes> shared;
  std::vector<SharedFS> sharedFS;
  bool writeServerHosts = true;
  std::vector<std::string> serverHostList; // VN_SERVER_HOSTS when given, else every daemon
  std::map<std::string, std::string> conf; // further vn.conf keys
  unsigned version = 10260;                // version of every reply header
  int port = 0;                            // 0: choose a free one
  std::vector<std::string> faults;         // control lines run at start
};

// The fixture's document, and the cluster it describes; both throw std::runtime_error
// with the reason when the fixture cannot be used.
YAML::Node loadFixtureFile(const std::string &path);
Cluster readFixture(const YAML::Node &root, const std::string &path);

// The host of a name (any case, domain ignored), or null.
const Host *findHost(const Cluster &c, const std::string &name);

std::string addrText(in_addr_t addr);

} // namespace mc
