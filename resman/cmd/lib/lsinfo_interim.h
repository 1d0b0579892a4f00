// The host record and the load information queries the commands call, as the library is
// to declare them in vorn.h; this file goes when vorn.h carries them.
#pragma once

#include "vorn.h"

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
vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources,
                                              const char *hostName, int options);
hostInfo *vnGetHostInfo(const char *resReq, int *numhosts, char **hostlist, int listsize,
                        int options);
int vnClusterNameCmp(const char *name);
