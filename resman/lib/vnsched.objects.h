// vnsched.objects.h: the object records of the batch protocol (parameters, queues,
// hosts, users, groups, limits, profiles, shared resources, load
// thresholds) and the queries that return them.
#pragma once

#include "lib.export.h"
#include "vnsched.confrec.h"
#include "vorn.h"

#include <rpc/xdr.h>

// The scheduler's parameters: the whole record for administrators (or for everyone when
// vn.yaml lets every user see all jobs), otherwise a copy holding only the default queues,
// host specification, clean period, default project, array size and user priority limits.
// names with *numUsers entries go into the request (numUsers null: none). The record
// belongs to the library and is refilled by the next call; null with vnserrno set, and a
// record beside vnserrno 16 when the scheduler does not know the user.
VN_EXPORT parameterInfo *vnParameterInfo(char **names, int *numUsers, int options);

// Extra names of an infoReq: each bit sends one more entry after the listed names.
inline constexpr int VN_INFO_EXTRA_HOST = 0x80;
inline constexpr int VN_INFO_EXTRA_USER = 0x100;
// Queue attributes that carry the idle job settings.
inline constexpr int VN_Q_ATTRIB_IDLE_DETECT = 0x400000;
inline constexpr int VN_Q_ATTRIB_IDLE_ACTION = 0x800000;
inline constexpr int VN_OBJ_NLIMITS = 11;    // rLimits and defLimits of a queue
inline constexpr int VN_OBJ_NSIGMAP = 23;    // sigMap of a queue
inline constexpr int VN_QUEUE_NAME_BUF = 61; // queue name and host specification
inline constexpr int VN_USER_NAME_BUF = 61;  // user name of a user record
inline constexpr int VN_OBJ_HOST_BUF = 65;   // host names
inline constexpr int VN_OBJ_PATH_BUF = 4097; // host windows and control message
inline constexpr int VN_UMAP_NAME_BUF = 33;  // user names of a user mapping

// The request of the queue, host, group, user, parameter and user group queries.
struct infoReq {
  int options;
  int numNames;
  char **names;
  char *resReq;
  char *auth_user;
};

// One fair-share account of a queue.
struct share_acct {
  char *name;
  int uid;
  int shares;
  double dshares;
  int sent;
  int avail;
  int numPEND;
  int numRUN;
  int numRAN;
  int numBORROWED;
  int numUSUSP;
  int numSSUSP;
  int options;
  double runTime;
};

// struct gpures: with the batch configuration records above.

// struct queueInfoEnt: with the batch configuration records above.

struct queueInfoReply {
  int invalidQueue;
  int numQueues;
  int nIdx;
  queueInfoEnt *queues;
};

// struct hostJob: with the batch configuration records above.

// struct hostInfoEnt: with the batch configuration records above.

struct hostDataReply {
  int invalidHost;
  int numHosts;
  int nIdx;
  int flag; // 0x1: the scheduler has shared resources configured
  hostInfoEnt *hosts;
};

// struct userInfoEnt: with the batch configuration records above.

struct userInfoReply {
  int invalidUser;
  int numUsers;
  userInfoEnt *users;
};

// struct groupInfoEnt: with the batch configuration records above.

struct groupInfoReply {
  int numGroups;
  groupInfoEnt *groups;
};

struct ugroupInfoEnt {
  char *group;
  char *memberList;
  char *admin;
  char *user_shares;
  char attr;
  int max_slots;
  int ujob_limit;
  int max_jobs;
  int max_gpus;
  int numRun;
  int numPend;
  int numRunJobs;
  float numGpus;
};

struct ugroupInfoReply {
  int ngroups;
  ugroupInfoEnt *groups;
};

struct umapReq {
  char hostname[VN_OBJ_HOST_BUF];
};

struct umap {
  char remote_user[VN_UMAP_NAME_BUF];
  char local_user[VN_UMAP_NAME_BUF];
  int numslots;
};

struct umapInfoEnt {
  int numaps;
  struct umap *umaps;
};

enum limitConsumerType {
  LIMIT_CONSUMER_QUEUES = 0,
  LIMIT_CONSUMER_PER_QUEUE = 1,
  LIMIT_CONSUMER_PROJECTS = 2,
  LIMIT_CONSUMER_PER_PROJECT = 3,
  LIMIT_CONSUMER_HOSTS = 4,
  LIMIT_CONSUMER_PER_HOST = 5,
  LIMIT_CONSUMER_USERS = 6,
  LIMIT_CONSUMER_PER_USER = 7,
  LIMIT_CONSUMER_APPS = 8,
  LIMIT_CONSUMER_PER_APP = 9,
  LIMIT_CONSUMER_TYPE_NUM = 10,
};

enum limitResType {
  LIMIT_RESOURCE_SLOTS = 0,
  LIMIT_RESOURCE_JOBS = 1,
  LIMIT_RESOURCE_SLOTS_PER_PROCESSOR = 2,
  LIMIT_RESOURCE_RESOURCE = 3,
  LIMIT_RESOURCE_TYPE_NUM = 4,
};

struct limitConsumer {
  int consumer; // a limitConsumerType
  char *def;
  char *value;
  void *ht; // kept by the scheduler side; never sent
};

struct limitRes {
  int res; // a limitResType
  float value;
  char *windows;
  windows_t *week[8]; // the opening times of windows by weekday; never sent
  time_t windEdge;    // when the window state was computed; never sent
  char resName[65];
};

struct resLimit {
  char *name;
  char *admin;
  int nConsumer;
  limitConsumer *consumers;
  int nRes;
  limitRes *res;
  void *limit_acct; // kept by the scheduler side; never sent
};

struct resLimitUsage {
  char *limitName;
  char *project;
  char *user;
  char *queue;
  char *host;
  char *app;
  float slots;
  float maxSlots;
  float jobs;
  float maxJobs;
  int nRes;
  char **resName;
  float *resLimit;
  float *resValue;
};

struct resLimitReply {
  int numLimits;
  resLimit *limits;
  int numUsage;
  resLimitUsage *usage;
};

struct resLimitMod {
  char *limitName;
  char *admin;
  float maxSlots;
  float maxJobs;
  char *resName;
  float resLimit;
};

struct appInfoEnt {
  char *app;
  char *description;
  char *confpath;
  int bsubArgc;
  char **bsubArgv;
  int nenv;
  char **env; // name and value pairs
  int job_rate;
  int ptime_limit;
};

struct appConf {
  int numApps;
  appInfoEnt *apps;
};

struct vnSchedSharedResourceInstance {
  char *totalValue;
  char *rsvValue;
  int nHosts;
  char **hostList;
  int nUnits;
  char *allocation;
};

struct vnSchedSharedResourceInfo {
  char *resourceName;
  int nInstances;
  vnSchedSharedResourceInstance *instances;
};

struct vnSchedSharedResourceInfoReply {
  int numResources;
  vnSchedSharedResourceInfo *resources;
  int invalidResource;
};

// Set to 1 by the first host reply that says the scheduler has shared resources; the host
// listings then show them. Nothing clears it.
VN_EXPORT extern int schedSharedResConfigured;

// Codecs. The replies of queues, hosts and users and the query request decode into
// storage of their own (entries, buffers and arrays), valid until the next decode of the
// same record; the other records own what they decode and release it in free mode.
VN_EXPORT bool_t xdr_infoReq(XDR *xdrs, infoReq *req, VNHeader *hdr);
VN_EXPORT bool_t xdr_queueInfoReply(XDR *xdrs, queueInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_queueInfoEnt(XDR *xdrs, queueInfoEnt *q, VNHeader *hdr, int *nIdx);
VN_EXPORT bool_t xdr_numShareAccts(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *hdr);
VN_EXPORT bool_t xdr_shareAcct(XDR *xdrs, share_acct *account, VNHeader *hdr);
VN_EXPORT bool_t xdr_shareAcctOwn(XDR *xdrs, int *count, share_acct ***accounts, VNHeader *hdr);
VN_EXPORT bool_t xdr_hostDataReply(XDR *xdrs, hostDataReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_hostInfoEnt(XDR *xdrs, hostInfoEnt *h, VNHeader *hdr, int *nIdx);
VN_EXPORT bool_t xdr_numaInfo(XDR *xdrs, numaInfo *numa, VNHeader *hdr);
VN_EXPORT bool_t xdr_userInfoReply(XDR *xdrs, userInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_userInfoEnt(XDR *xdrs, userInfoEnt *u, VNHeader *hdr);
VN_EXPORT bool_t xdr_groupInfoReply(XDR *xdrs, groupInfoReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_groupInfoEnt(XDR *xdrs, groupInfoEnt *g, VNHeader *hdr);
VN_EXPORT bool_t xdr_ugroupInfoReply(XDR *xdrs, ugroupInfoReply *reply, VNHeader *hdr);
// Releases each group's strings and the array and sets the count to 0; the record stays.
VN_EXPORT void freeUgroupInfoReply(ugroupInfoReply *reply);
VN_EXPORT bool_t xdr_umapReq(XDR *xdrs, umapReq *req, VNHeader *hdr);
VN_EXPORT bool_t xdr_umapInfoReply(XDR *xdrs, umapInfoEnt *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_parameterInfo(XDR *xdrs, parameterInfo *param, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitReply(XDR *xdrs, resLimitReply *reply, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitEnt(XDR *xdrs, resLimit *limit, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitUsageEnt(XDR *xdrs, resLimitUsage *usage, VNHeader *hdr);
VN_EXPORT bool_t xdr_resLimitMod(XDR *xdrs, resLimitMod *mod, VNHeader *hdr);
VN_EXPORT bool_t xdr_apps(XDR *xdrs, appConf *conf, VNHeader *hdr);

// The application profiles of the user's ~/.vorn/vn.apps, the cluster's vn.apps and the
// scheduler, in that order, in a table of the library's that the next call rebuilds; null
// without VN_ENVDIR or when no source has one. verbose prints the files' faults on standard
// output. A failed scheduler request leaves vnserrno set and the files' profiles returned.
VN_EXPORT appConf *vnReadApp(int verbose);
// Appends the scheduler's profiles (VN_SNAPSHOT_MODE: from its snapshot file) to the table.
VN_EXPORT appConf *vnAppInfo(int options);
// Adds the profiles of one vn.apps file to the table; an unreadable file adds nothing.
VN_EXPORT void readAppConfFile(const char *file);
// Releases what one profile holds and leaves it empty.
VN_EXPORT void clearapp(appInfoEnt *app);
VN_EXPORT bool_t xdr_vnSchedSharedResourceInfoReply(XDR *xdrs,
                                                    vnSchedSharedResourceInfoReply *reply,
                                                    VNHeader *hdr);
VN_EXPORT bool_t xdr_vnSchedSharedResourceInfo(XDR *xdrs, vnSchedSharedResourceInfo *res,
                                               VNHeader *hdr);
VN_EXPORT bool_t xdr_schedShareResourceInstance(XDR *xdrs, vnSchedSharedResourceInstance *inst,
                                                VNHeader *hdr);

// A threshold value of VN_THRESHOLD_NOT_SET or -VN_THRESHOLD_NOT_SET is not set.
inline constexpr float VN_THRESHOLD_NOT_SET = 2147483648.0f;

// One time-windowed load threshold of a queue; week is indexed by weekday 1 (Monday) to 7.
struct threshold {
  int resIdx;
  float loadSched;
  float loadStop;
  char *windows;
  windows_t *week[8];
  time_t windEdge;
  float defLoadSched;
  float defLoadStop;
};

// The windowed thresholds of one queue.
struct thresholdConf {
  int numThreshold;
  struct threshold *threshold;
};

// Parses one "INDEX SPEC" threshold text: an immediate pair sets sched and stop (arrays
// indexed by load index), a windowed specification adds records to conf. A text that
// cannot be taken is logged and changes nothing.
VN_EXPORT void addThreshold(float *sched, float *stop, const char *text, thresholdConf *conf,
                            vnInfo *info);
// One "SCHED/STOP", "SCHED" or "/STOP" pair; 0, or -1 (outputs unchanged).
VN_EXPORT int assignThread(const char *spec, int direction, float *sched, float *stop);
// A windowed specification of load index index; sched and stop are that index's entries.
// 0, or -1 with conf, sched and stop as they were.
VN_EXPORT int fillThresholdConf(int index, int direction, const char *spec, thresholdConf *conf,
                                float *sched, float *stop);
// Sets the arrays from the thresholds whose window is open at now.
VN_EXPORT void makeActiveThresholds(float *sched, float *stop, thresholdConf *conf, time_t now,
                                    vnInfo *info);
// The thresholds as text, in a library buffer valid until the next call.
VN_EXPORT char *printThresholdConf(thresholdConf *conf, vnInfo *info);
VN_EXPORT void freeThresholdConf(thresholdConf *conf);

struct resLimitConf {
  int nLimit;
  resLimit *limits;
};

// Reads the Limit sections of a resource-limits file. The result belongs to the library
// until the next call; null with vnserrno 77.
VN_EXPORT resLimitConf *vnReadRes(lsConf *conf, vnInfo *info);
// Appends the entries of one resource key's value to *res; 1, or 0 with *res and *count as
// they were. A null lineNum reports line 1.
VN_EXPORT int parseTimeWindowRes(limitRes **res, const char *value, const char *fname, int *lineNum,
                                 int type, int *count, vnInfo *info);
VN_EXPORT void freeRConf(resLimitConf *conf);
// Releases everything of a limit and the record itself; null is ignored.
VN_EXPORT void freeLimitInfo(resLimit *limit);

// Host, queue, user and group queries: null with vnserrno on failure (an empty answer is
// an array with a count of 0); the arrays belong to the library and stay valid until the
// next call of the same function. *count is
// the number of names in and the number of records out (on a bad name its index).
// Bits of options: VN_SNAPSHOT_MODE reads the scheduler's snapshot file instead.
VN_EXPORT hostInfoEnt *vnHostInfoEx(char **hosts, int *numHosts, char *resReq, int options);
VN_EXPORT hostInfoEnt *vnHostInfo(char **hosts, int *numHosts);
// hosts: one host or cluster name; users: one user name (either may be null).
VN_EXPORT queueInfoEnt *vnQueueInfo(char **queues, int *numQueues, char *hosts, char *users,
                                    int options);
VN_EXPORT userInfoEnt *vnUserInfo(char **users, int *numUsers, int options);
// Group membership (user groups or host groups); vnserrno 28 beside a result when some
// named groups were not found.
VN_EXPORT groupInfoEnt *vnUserGrpInfo(char **groups, int *numGroups, int options);
VN_EXPORT groupInfoEnt *vnHostGrpInfo(char **groups, int *numGroups, int options);
VN_EXPORT groupInfoEnt *getGrpInfo(char **groups, int *numGroups, int options);
// Releases every group's texts and the array of a group reply; the record stays.
VN_EXPORT void freeGroupInfoReply(groupInfoReply *reply);
// The user account map of a host, for administrators.
VN_EXPORT umapInfoEnt *vnHostUmapInfo(char *host);
// 1 when username may use hostname for a request coming from from, else 0.
VN_EXPORT int vnUserOnHostAllowed(char *username, char *hostname, char *from);
// The scheduler's shared resources (all when the list is null and the count 0), for one
// host or from another cluster named by hostName.
VN_EXPORT vnSchedSharedResourceInfo *
vnGetSchedSharedResourceInfo(char **resources, int *numResources, char *hostName, int options);
// The path of a job's output file (library storage); the execution host goes to execHost
// and the error-file flag to *hasErrFile when these are not null.
VN_EXPORT char *vnPeekJob(VN_LONG_INT jobid, char *execHost, int *hasErrFile);
// The CPU factor of a host (name 1) or of a host model (name 0), asked again while the load
// information daemon does not answer; null with vnserrno VNSE_LIB_CALL on any other failure.
VN_EXPORT float *getCpuFactor(const char *host, int name);
