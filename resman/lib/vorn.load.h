// vorn.load.h: the load and cluster records and the load information client's
// calls that fill them.
#pragma once

#include "lib.export.h"
#include "vorn.usage.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/types.h>

// Bounds of the strings of the load information records (characters; fixed buffers hold
// one more for the terminator).
inline constexpr int VN_LS_HOSTNAME_LEN = 64;
inline constexpr int VN_LS_NAME_LEN = 1024;     // type, model, resource, cluster and user names
inline constexpr int VN_LS_RESREQ_LEN = 4096;   // resource requirements and windows
inline constexpr int VN_LS_MAX_TYPES = 128;     // host types, and host models
inline constexpr int VN_LS_UNKNOWN_INDEX = 128; // a host's type or model index when unknown

struct placeInfo {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  int numtask;
};

struct hostLoad {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  int *status; // nIndex / 32 + 2 words on the wire
  float *li;   // one value per load index
};

// Resources, clusters, shared resources and shared file systems.
enum valueType { LS_BOOLEAN = 0, LS_NUMERIC = 1, LS_STRING = 2, LS_EXTERNAL = 3 };
enum orderType { INCR = 0, DECR = 1, NA = 2 };

// Bits of a resItem's flags.
inline constexpr int RESF_BUILTIN = 0x1;   // a built-in resource
inline constexpr int RESF_DYNAMIC = 0x2;   // a value sampled on the hosts
inline constexpr int RESF_GLOBAL = 0x4;    // host-based: no instances from a resource map
inline constexpr int RESF_SHARED = 0x8;    // shared, with instances from the resource map
inline constexpr int RESF_EXTENDED = 0x10; // listed only in the extended view
inline constexpr int RESF_RELEASE = 0x20;  // released (RELEASE is Y)
// A load index: both dynamic and host-based.
inline constexpr int RESF_LOAD_INDEX = RESF_DYNAMIC | RESF_GLOBAL;

struct resItem {
  char name[VN_LS_NAME_LEN];
  char des[256];
  int valueType;
  int orderType;
  int flags;
  int interval;
};

struct vnInfo {
  int nRes;
  resItem *resTable;
  int nTypes;
  char hostTypes[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  int nModels;
  char hostModels[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  char hostArchs[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  int modelRefs[VN_LS_MAX_TYPES];
  float cpuFactor[VN_LS_MAX_TYPES];
  int numIndx;
  int numUsrIndx;
};

// One instance of a shared resource and the hosts that share it.
struct lsSharedResourceInstance {
  char *value;
  int nHosts;
  char **hostList;
};
using lsResourceInstance = lsSharedResourceInstance;

struct vnSharedResourceInfo {
  char *resourceName;
  int nInstances;
  lsSharedResourceInstance *instances;
};
using lsResourceInfo = vnSharedResourceInfo;

struct sharedFSInfo {
  int nFS;
  char **mountPoint;
  char **server;
  float *sizeGB;
  float *freeGB;
};

// One cluster of vnGetClusterInfo, valid until the next vnGetClusterInfo; its name lists
// too, which a host query leaves alone.
struct clusterInfo {
  char clusterName[1024];
  int status;
  char masterName[64];
  char managerName[1024];
  int managerId;
  int numServers;
  int numClients;
  int nRes;
  char **resources;
  int nTypes;
  char **hostTypes;
  int nModels;
  char **hostModels;
  int nAdmins;
  int *adminIds;
  char **admins;
};

// Bits of a hostInfo's isServer.
inline constexpr int HOST_IS_SERVER = 0x1;
inline constexpr int HOST_IS_REMOTE = 0x4;
inline constexpr int HOST_IS_DYNAMIC = 0x8;

// One host of vnGetHostInfo, valid until the next vnGetHostInfo: its names (type, model,
// resources) too, which a cluster query leaves alone.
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
  char **DResources; // the host's resources of its second bit map
  char *windows;
  int numIndx;
  float *busyThreshold; // one per load index
  char isServer;        // HOST_IS_* bits
  int rexPriority;
  int maxGpus;
  int sockets;
  int cores_per_socket;
  gpu_info gpuInfo;
  char ip[64]; // dotted address, "" when unknown
  unsigned int ip4_addr;
  struct cpuInfo *cpuInfo;
  struct nicInfo *nicInfo;
  struct diskIOInfo *diskIOInfo;
  numaInfo numa;
  unsigned int hostid;
  int numIndex;
  float *li; // one per load index
};

// The cluster's name, asked once and kept for the process; null when no daemon answers.
VN_EXPORT char *vnGetClusterName();
// 1 when the cluster's name is known and equals name, else 0.
VN_EXPORT int vnClusterNameCmp(const char *name);
// The master host's name, asked anew at every call (library buffer).
VN_EXPORT char *vnGetMasterName();
VN_EXPORT char *vnGetMasterName2();
// Cluster records; every listed name must be the local cluster's (else 51).
VN_EXPORT clusterInfo *vnGetClusterInfo(const char *resReq, int *numclusters, char **clusterList,
                                        int listsize, int options);
// Options of vnGetHostInfo; the whole word also travels in the request.
inline constexpr int HOSTINFO_ALLCLUSTERS = 0x80; // hosts of every cluster
inline constexpr int HOSTINFO_EXTENDED = 0x800;   // per-core, network and disk figures, loads
inline constexpr int HOSTINFO_SETCACHE = 0x1000;  // record the hosts in the host caches
// Host records of the listed hosts (all hosts when listsize is 0). HOSTINFO_SETCACHE also
// records each host's name and address in the host caches.
VN_EXPORT hostInfo *vnGetHostInfo(const char *resReq, int *numhosts, char **hostlist, int listsize,
                                  int options);
// Of host (the local host when null): its type, model, and a pointer to its CPU factor.
VN_EXPORT char *vnGetHostType(const char *host);
VN_EXPORT char *vnGetHostModel(const char *host);
VN_EXPORT float *vnGetHostFactor(const char *host);
// The CPU factor of a host model; a null model gives the local host's.
VN_EXPORT float *vnGetModelFactor(const char *model);
// The cluster's resource table with host types, models and CPU factors.
VN_EXPORT vnInfo *vnGetInfo();
VN_EXPORT vnInfo *ls_info();
// The load index names of info (of vnGetInfo() when null), null-terminated.
VN_EXPORT char **vnGetIdxNames(vnInfo *info);
// Shared resources: *numResources names (0 and a null list: all); on failure with VNE_BAD_RES_NAME,
// *numResources is the position of the first bad name.
VN_EXPORT vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources,
                                                        const char *hostName, int options);
VN_EXPORT sharedFSInfo *vnGetSharedFSInfo();
// The daemon's own name look-ups, the resolver's last resort: one name, one address.
VN_EXPORT hostent *vnGetHostByName(const char *name);
VN_EXPORT hostent *vnGetHostByAddr(const in_addr *addr);

// Option of the load queries: exactly the number of hosts wanted, or VNE_FEW_HOSTS.
inline constexpr int VN_LOAD_EXACT = 0x1;
// Loads of hosts chosen by resreq, hostlist or both. *numhosts: in, the number wanted
// (0 all, a null pointer one); out, the number returned. With *indxnamelist not null only
// those load indices are asked for; on success it receives the reply's index names.
VN_EXPORT hostLoad *vnGetLoadInfo(const char *resreq, int *numhosts, int options,
                                  const char *fromhost, char **hostlist, int listsize,
                                  char ***indxnamelist);
VN_EXPORT hostLoad *vnGetLoad(const char *resreq, int *numhosts, int options, const char *fromhost);
VN_EXPORT hostLoad *vnGetLoadofhosts(const char *resreq, int *numhosts, int options,
                                     const char *fromhost, char **hostlist, int listsize);
// Tells the daemons that tasks were placed; a negative task count is set to 0 in place.
VN_EXPORT int vnAdjustLoad(const char *resreq, placeInfo *placeinfo, int listsize);

// A host definition to add to the cluster.
struct hostEntry {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  char hostModel[VN_LS_NAME_LEN + 1];
  char hostType[VN_LS_NAME_LEN + 1];
  int rcv;
  int nDisks;
  float cpuFactor;
  int numIndx;
  float *busyThreshold;
  int nRes;
  char **resList;
  int rexPriority;
  char *window;
  uint32_t ip4_addr;
};

// Hosts for a requirement: one name per task placed, each host repeated once per task on
// it, in the daemon's order. *numhosts: in, the tasks wanted (0 as many as possible; a
// null pointer one); out, the array's length. fromhost null means the local host. The
// array lives until the next call; null with vnerrno.
VN_EXPORT char **vnReqPlacement(const char *resreq, int *numhosts, int options,
                                const char *fromhost);
// vnReqPlacement among the listsize hosts (or the local cluster's name) of hostlist.
VN_EXPORT char **vnReqPlacementFromHosts(const char *resreq, int *numhosts, int options,
                                         const char *fromhost, char **hostlist, int listsize);
// Adds or removes a host definition at the master: 0, or -1 with vnerrno.
VN_EXPORT int vnAddHost(hostEntry *he);
VN_EXPORT int vnRemoveHost(const char *host);

// Task lists: 1 when task may run remotely (mode 2: unless it is a local task; other
// modes: when it is a remote task); its requirement, or "", goes into resreq (4096 bytes).
VN_EXPORT int vnIsEligible(const char *task, char *resreq, int mode);
// The requirement of a remote task ("" when it has none), or null for any other task.
VN_EXPORT char *vnResReq(const char *task);

// Identity. These return 0 or a base error number (VNE_BAD_USER no such user, VNE_BAD_ARGS buffer
// too small) without setting vnerrno; the buffer is emptied first.
VN_EXPORT int getUser(char *userName, int size);
VN_EXPORT int getUserByUid(uid_t uid, char *userName, int size);
VN_EXPORT int getUid(const char *userName, uid_t *uid);
// 1 administrator, 0 not, -1 when the user or the cluster's administrators are unknown.
VN_EXPORT int amIAdmin();
VN_EXPORT int isUserAdmin(const char *user);
// Sets HOME to the home directory of a user id that has a password entry.
VN_EXPORT void setUserHomeEnv(int uid);

// The load daemon's control calls; each is for cluster administrators (VNE_LS_DENIED).
// Tells the local load daemon that service serviceId (1: remote execution) is up; options 1
// sends without waiting for the answer. Also needs VN_LS_DEBUG or a real user root. 0 or -1.
VN_EXPORT int vnIsServiceAvailable(int serviceId, int options);
// opCode 1 reboots, 2 shuts down the load daemon of host (VNE_BAD_OPCODE otherwise); 0 or -1.
VN_EXPORT int vnLsControl(const char *host, int opCode);
// Locks the local host for duration seconds (0: about 900 days), or unlocks it; 0 or -1.
VN_EXPORT int vnLockHost(time_t duration);
VN_EXPORT int vnUnlockHost();
// Sends a debug request to the load daemon of host; 0 or -1.
VN_EXPORT int oneLimDebug(debugReq *req, const char *host);
// The host serving the file system of path: this system knows none, so always null; a path
// without a status leaves its errno and vnerrno VNE_FILE.
VN_EXPORT char *vnGetMntHost(const char *path);
