// vnsched.confrec.h: the batch configuration records and the readers and converters
// that fill them (users, hosts, queues files and the YAML store).
#pragma once

#include "lib.export.h"
#include "vnsched.conf.h"
#include "vorn.h"

#include <cstdint>

// 2147483647 in an integer field and 2147483648.0 in a float field mean "not set".
struct userInfoEnt {
  char *user; // may end in "@" or "/"
  float procJobLimit;
  int maxJobs;
  int numStartJobs;
  int numJobs;
  int numPEND;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int numRESERVE;
  int PJOBS;
  char isGroup;
  int maxPEND;
};

// A user or host group; memberList holds the member words separated by single blanks,
// the single word "all" standing for everybody (or every host).
struct groupInfoEnt {
  char *group;
  char *memberList;
  char *admin;
  char *user_shares;
  char *group_slots;
  int max_slots;
  int ujob_limit;
  char attr;
  int max_jobs;
  int max_gpus;
  int maxAvailSlots;
  int usedSlots;
  float maxAvailMemGB;
  float usedMemGB;
  float weighted_ut;
};

struct userConf {
  int numUgroups;
  groupInfoEnt *ugroups;
  int numUsers;
  userInfoEnt *users;
};

struct hostJob {
  VN_LONG_INT jobId;
  short nslots;
  int jStatus;
};

struct hostInfoEnt {
  char *host;
  int hStatus;
  int *busySched;
  int *busyStop;
  float cpuFactor;
  int nIdx;
  float *load;
  float *loadSched;
  float *loadStop;
  char *windows;
  int userJobLimit;
  int maxJobs;
  int numJobs;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int mig;
  int attr;
  float *realLoad;
  int numRESERVE;
  int chkSig;
  char *hCtrlMsg;
  int affinity;
  unsigned ports[32];
  char gpuAllocation[128];
  int njobs;
  hostJob *jobs;
  char *proxy;
  char *umap;
  float rq[3];
  char *hgroups;
  char *queues;
  numaInfo *numa;
};

struct hostConf {
  int numHosts;
  hostInfoEnt *hosts;
  int numHgroups;
  groupInfoEnt *hgroups;
};

struct share_acct;
struct thresholdConf;

struct gpures {
  char *resname;
  float maxvalue;
  float avail;
};

// Limit kinds of rLimits and defLimits.
inline constexpr int VN_RLIMIT_CPU = 0;
inline constexpr int VN_RLIMIT_FSIZE = 1;
inline constexpr int VN_RLIMIT_DATA = 2;
inline constexpr int VN_RLIMIT_STACK = 3;
inline constexpr int VN_RLIMIT_CORE = 4;
inline constexpr int VN_RLIMIT_RSS = 5;
inline constexpr int VN_RLIMIT_SWAP = 8;
inline constexpr int VN_RLIMIT_RUN = 9;
inline constexpr int VN_RLIMIT_PROCESS = 10;
inline constexpr int VN_RLIM_NLIMITS = 11;
inline constexpr int VN_SIGMAP_LEN = 23;

// qAttrib bits of the queue reader.
inline constexpr int Q_ATTRIB_EXCLUSIVE = 0x1;
inline constexpr int Q_ATTRIB_ROUND_ROBIN = 0x4;
inline constexpr int Q_ATTRIB_BACKFILL = 0x80;
inline constexpr int Q_ATTRIB_NO_INTERACTIVE = 0x800;
inline constexpr int Q_ATTRIB_ONLY_INTERACTIVE = 0x1000;
inline constexpr int Q_ATTRIB_IGNORE_DEADLINE = 0x4000;
inline constexpr int Q_ATTRIB_CHKPNT = 0x8000;
inline constexpr int Q_ATTRIB_RERUNNABLE = 0x10000;
inline constexpr int Q_ATTRIB_MEM_RESERVE = 0x200000;

// One queue. Every string and array belongs to the record; a copy by value hands them on.
struct queueInfoEnt {
  char *queue;
  char *description;
  int priority;
  short nice;
  char *userList;
  char *hostList;
  int nIdx;
  float *loadSched;
  float *loadStop;
  int userJobLimit;
  float procJobLimit;
  char *windows;
  int rLimits[VN_RLIM_NLIMITS];
  char *hostSpec;
  int qAttrib;
  int qStatus;
  int maxJobs;
  int numJobs;
  int numPEND;
  int numRUN;
  int numSSUSP;
  int numUSUSP;
  int PJOBS;
  int mig;
  int schedDelay;
  int acceptIntvl;
  char *windowsD;
  char *defaultHostSpec;
  int procLimit;
  char *admins;
  char *preCmd;
  char *postCmd;
  char *prepostUsername;
  char *requeueEValues;
  int hostJobLimit;
  char *resReq;
  int numRESERVE;
  int slotHoldTime;
  char *resumeCond;
  char *stopCond;
  char *jobStarter;
  char *suspendActCmd;
  char *resumeActCmd;
  char *terminateActCmd;
  char *memlimitActCmd;
  int sigMap[VN_SIGMAP_LEN];
  char *chkpntDir;
  int chkpntPeriod;
  int defLimits[VN_RLIM_NLIMITS];
  int minProcLimit;
  int defProcLimit;
  char *fairshare;
  int numAccts;
  unsigned int numFairSlots;
  share_acct **saccts;
  char *preemption;
  char *ownership;
  int loan_duration;
  int num_owned_slots;
  char *hostshare;
  int share_enforce;
  int njsize;
  int *jsizes;
  int *gsizes;
  float job_idle;
  int detect_idle_after;
  char *idle_action;
  int availSlots;
  float availGPUs;
  int maxAvailSlots;
  int maxAvailGPUs;
  float availMemGB;
  float maxAvailMemGB;
  char *ownership_hosts;
  int nGPURes;
  struct gpures *gpures;
  float weighted_ut;
  int cgroup;
};

struct queueConf {
  int numQueues;
  queueInfoEnt *queues;
  struct thresholdConf *thresholdConf;
};

// Sets every field of a queue to its initial value; the record holds nothing afterwards.
VN_EXPORT void initQueueInfo(queueInfoEnt *qp);
// Releases the strings and arrays of a queue (not saccts or gpures) and nulls them; the
// record stays the caller's. Null is ignored.
VN_EXPORT void vnFreeQueueInfoEnt(queueInfoEnt *qp);
// Copies the cluster configuration's five fields into the batch readers' copy; the
// pointers are shared, not copied.
VN_EXPORT void updateClusterConf(clusterConf *conf);
// A host word of a queue's list ending in '!' that is no batch host by itself: the '!'
// is removed, *needCheck cleared when the rest is a batch host, 1. Else 0.
VN_EXPORT int chkFirstHost(char *host, int *needCheck);
// 1 when the path (one trailing separator removed in place) is a usable directory.
VN_EXPORT int checkJobAttaDir(char *path);

// Reads the User and UserGroup sections of a parsed users file into the library-owned
// result, which the next read releases. options: 0 takes names as written; non-zero tests
// them; 1, 2 or 8 make a UNIX group named in a User line a user group; 2 expands groups
// into their members; 8 keeps a group as one entry. Null with vnserrno 77; vnserrno 78
// after a read with warnings.
VN_EXPORT userConf *vnReadUserEx(lsConf *conf, int options, clusterConf *clusterConf,
                                 sharedConf *sConf);
VN_EXPORT userConf *vnReadUser(lsConf *conf, int options, clusterConf *clusterConf);

// The scheduler parameters of a loaded store (general, scale and three cluster keys). The
// holder is library-owned and the same on every call: later calls change only what the
// store sets, and reset the event stream interval and directory, the periodic task
// interval, the job accept interval, cgroup, egroup_update_interval and max_jobclean.
VN_EXPORT paramConf *processParamConf(struct vornConf *conf);
// The job-failure host-closing rule "rate [minutes [type]]" into param; null does nothing.
VN_EXPORT void getHostExceptParams(const char *text, parameterInfo *param);
// Adds the store's user and user group member limits to record (a new caller-owned one when
// null), which becomes the module's users record, and returns it. The users appended own
// their names.
VN_EXPORT userConf *processUserConf(struct vornConf *conf, userConf *record);
// Registers the caller's hosts record (kept alive by the caller) and a copy of the cluster
// record as the module's; the store is not read. Returns hconf.
VN_EXPORT hostConf *processHostConf(struct vornConf *conf, hostConf *hconf, clusterConf *cluster);
// Rebuilds one host group's member list against the registered hosts.
VN_EXPORT void checkHGroupMembers(groupInfoEnt *gp, hostConf *hconf, clusterConf *cluster);
// Appends a heap group to the host group work table, which owns it from then on; 1, or 0
// when the table is full.
VN_EXPORT int confAddHGroup(groupInfoEnt *gp);
// A queue's CPULIMIT or run limit "[default] maximum" with optional host specifications;
// returns 1.
VN_EXPORT int parseCpuAndRunLimit2(queueInfoEnt *qp, const char *key, const char *value);
// The queues of a loaded store, after processParamConf and the registration of hosts and
// users. The first call fixes the queue set (one queue per distinct name); later calls update
// those queues only and add to their windowed thresholds. Library-owned, the same record on
// every call; vnserrno 78 for each value ignored.
VN_EXPORT queueConf *processQueueConf(struct vornConf *conf, vnInfo *info);
// The resource limits of a loaded store: a new library-owned result replacing the previous
// one, or null (the previous one stays) when no limit is valid.
VN_EXPORT struct resLimitConf *processLimitConf(struct vornConf *conf, vnInfo *info);

// Reads the Host and HostGroup sections of a batch hosts file parsed into conf, with the
// resources, types and models of info and the hosts of clusterConf. options 0 takes host
// names as written; any other value tests them against the cluster (8 keeps negated host
// group members as written). The library-owned result is valid until the next call; null
// with vnserrno 77, vnserrno 78 when lines were ignored.
VN_EXPORT hostConf *vnReadHost(lsConf *conf, vnInfo *info, int options, clusterConf *clusterConf);

// Reads the Queue sections of a parsed queues file with the resource table info (its load
// indices give the threshold keys). options 0 tests no names and allows a null sConf;
// otherwise sConf is required, missing user and host configurations are replaced by
// defaults, and names are tested. The library-owned result stays valid until the next
// call; vnserrno 0 for a clean read, 78 with warnings; null with 77.
VN_EXPORT queueConf *vnReadQueue(lsConf *conf, vnInfo *info, int options, sharedConf *sConf);
