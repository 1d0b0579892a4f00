// The load information records and queries the commands read, as the library is to
// declare them in vorn.h; this file goes when vorn.h carries them.
#pragma once

#include "vorn.h"

// One row of the cluster's resource table.
struct resItem {
  char name[1024];
  char des[256];
  int valueType; // 0 boolean, 1 numeric, 2 string, 3 external
  int orderType;
  int flags; // 0x2 dynamic, 0x4 host-based, 0x8 shared, 0x10 extended view only
  int interval;
};

struct vnInfo {
  int nRes;
  resItem *resTable;
  int nTypes;
  char hostTypes[128][1024];
  int nModels;
  char hostModels[128][1024];
  char hostArchs[128][1024];
  int modelRefs[128];
  float cpuFactor[128];
  int numIndx;
  int numUsrIndx;
};

struct lsSharedResourceInstance {
  char *value;
  int nHosts;
  char **hostList;
};

struct vnSharedResourceInfo {
  char *resourceName;
  int nInstances;
  lsSharedResourceInstance *instances;
};

struct hostInfo {
  char hostName[64];
  char *hostType;
  char *hostModel;
  float cpuFactor;
  int maxCpus;
  int maxMem;
  int maxSwap;
  int maxTmp;
  int nDisks;
  int nRes;
  char **resources;
  int nDRes;
  char **DResources;
  char *windows;
  int numIndx;
  float *busyThreshold;
  char isServer;
  int rexPriority;
  int maxGpus;
  int sockets;
  int cores_per_socket;
  gpu_info gpuInfo;
  char ip[64];
  unsigned int ip4_addr;
  struct cpuInfo *cpuInfo;
  struct nicInfo *nicInfo;
  struct diskIOInfo *diskIOInfo;
  numaInfo numa;
  unsigned int hostid;
  int numIndex;
  float *li;
};

vnInfo *vnGetInfo();
char **vnGetIdxNames(vnInfo *info);
vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources, char *hostName,
                                              int options);
hostInfo *vnGetHostInfo(char *resReq, int *numhosts, char **hostlist, int listsize, int options);
int vnClusterNameCmp(const char *name);

// 1 when the last vnGetHostInfo reply said that hosts report shared resources.
int vnSharedResConfigured();
