// lib.loadrec.h: the wire records of the load information protocol and their codecs.
#pragma once

#include "lib.xdr.h"
#include "vorn.h"

// The records of the daemons' requests and replies; the calls of vorn.h hand out
// records of their own made from them.

enum ofWhat { OF_ANY = 0, OF_HOSTS = 1, OF_TYPE = 2 };

// Host selection request of placement, load and host queries.
struct decisionReq {
  int ofWhat;
  int options;
  char hostType[VN_LS_NAME_LEN + 1];
  int numHosts;
  char resReq[VN_LS_RESREQ_LEN + 1];
  int numPrefs;
  char **preferredHosts; // the requesting host first, then the listed names
};

struct placeReply {
  int numHosts;
  struct placeInfo *placeInfo;
};

struct jobXfer {
  int numHosts;
  char resReq[VN_LS_RESREQ_LEN + 1];
  struct placeInfo *placeInfo;
};

struct loadReply {
  int nEntry;
  int nIndex;
  char **indicies; // nIndex names and a null
  hostLoad *loadMatrix;
  int flags;
};

// The name tables of a host or cluster reply; bit i of a resource bit map is resName[i].
struct shortVnInfo {
  int nRes;
  char **resName;
  int nTypes;
  char *hostTypes[VN_LS_MAX_TYPES];
  int nModels;
  char *hostModels[VN_LS_MAX_TYPES];
  float cpuFactors[VN_LS_MAX_TYPES];
  int *stringResBitMaps;
  int *numericResBitMaps;
};

// One host of a host information reply. A decoded row owns windows, busyThreshold, its
// bit maps, li, cpuInfo, nicInfo, diskIOInfo, the GPU array and the NUMA layout; whoever
// takes the GPU array or the layout over sets the row's field to null (and releases the
// GPU array with hostPieceFree_). The others lie in the row's block (held by
// busyThreshold) and live as long as the row.
struct shortHInfo {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  uint32_t ip4_addr; // address bytes in network order
  int hTypeIndx;     // into the reply's hostTypes; VN_LS_UNKNOWN_INDEX when unknown
  int hModelIndx;
  int maxCpus;
  int maxMem;
  int maxSwap;
  int maxTmp;
  int nDisks;
  int resClass;
  char *windows; // "-" when the host has none
  float *busyThreshold;
  int flags;
  int rexPriority;
  int nRInt;
  int *resBitMaps;
  int *DResBitMaps;
  int maxGpus;
  int sockets;
  int cores_per_socket;
  gpu_info gpuInfo;
  char ext;
  struct cpuInfo *cpuInfo;
  struct nicInfo *nicInfo;
  struct diskIOInfo *diskIOInfo;
  numaInfo numa;
  uint32_t hostid;
  int numIndex;
  float *li;
  // Bytes of the row's block when the decoder made it one of its pieces; 0 when
  // busyThreshold is an allocation of its own (or the caller's).
  size_t blockBytes;
  // A decoded row whose network or disk record holds arrays: only then does its release
  // look into them (they lie in its block, long out of the caches by then).
  bool ioArrays;
};

struct hostInfoReply {
  int nHost;
  int nIndex;
  struct shortVnInfo *shortVnInfo;
  shortHInfo *hostMatrix;
};

// Host lock request; on the wire uid travels after on and time.
struct limLock {
  int uid;
  int on; // 1 lock, 0 unlock
  time_t time;
  char vnUserName[VN_LS_NAME_LEN + 1];
};

struct masterInfo {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  in_addr_t addr;   // network byte order
  in_port_t portno; // network byte order
};

// Name and address query to the load information daemon.
struct vnDns {
  char hostName[VN_LS_HOSTNAME_LEN];
  uint32_t ip4_addr; // address bytes in network order
};

struct clusterInfoReq {
  char *resReq;
  int listsize;
  char **clusters;
  int options;
};

struct shortCInfo {
  char clName[VN_LS_NAME_LEN + 1];
  char masterName[VN_LS_HOSTNAME_LEN + 1];
  char managerName[VN_LS_NAME_LEN + 1];
  int managerId;
  int status;
  int resClass;
  int typeClass;
  int modelClass;
  int numIndx;
  int numUsrIndx;
  int usrIndxClass;
  int numServers;
  int numClients;
  int nAdmins;
  int *adminIds;
  char **admins;
  int nRes;
  int *resBitMaps;
  int nTypes;
  int *hostTypeBitMaps;
  int nModels;
  int *hostModelBitMaps;
};

struct clusterInfoReply {
  int nClus;
  struct shortVnInfo *shortVnInfo;
  shortCInfo *clusterMatrix;
};

// The daemons' full cluster record.
struct cInfo {
  char clName[VN_LS_NAME_LEN + 1];
  char masterName[VN_LS_HOSTNAME_LEN + 1];
  char managerName[VN_LS_NAME_LEN + 1];
  int managerId;
  int status;
  int resClass;
  int typeClass;
  int modelClass;
  int numIndx;
  int numUsrIndx;
  int usrIndxClass;
  int numServers;
  int numClients;
  int nAdmins;
  int *adminIds;
  char **admins;
  int nRes;
  int *resBitMaps;
  char **loadIndxNames;
  shortVnInfo shortInfo;
  int nTypes;
  int *hostTypeBitMaps;
  int nModels;
  int *hostModelBitMaps;
};

struct resourceInfoReq {
  int numResourceNames;
  char **resourceNames;
  char *hostName;
  int options;
};

struct resourceInfoReply {
  int numResources;
  vnSharedResourceInfo *resources;
  int invalidResource;
};

// Header versions above which fields of the host records travel.
inline constexpr unsigned VN_VER_HOST_EXT = 920;    // ext and the CPU, network and disk records
inline constexpr unsigned VN_VER_HOST_ID = 9220;    // hostid
inline constexpr unsigned VN_VER_HOST_IP = 9221;    // ip4_addr
inline constexpr unsigned VN_VER_HOST_LI = 9230;    // numIndex and li
inline constexpr unsigned VN_VER_HOST_NUMA = 10259; // the NUMA layout

// Codecs of the load information records: each encodes, decodes or releases according to
// the stream. Decoded arrays of placeReply, jobXfer, loadReply, shortVnInfo, the host array
// of hostInfoReply, vnInfo's resource table and the cluster array of clusterInfoReply are
// the decoder's, valid until its next decode of the same record.
bool_t xdr_decisionReq(XDR *xdrs, decisionReq *req, VNHeader *hdr);
bool_t xdr_placeInfo(XDR *xdrs, placeInfo *pi, VNHeader *hdr);
bool_t xdr_placeReply(XDR *xdrs, placeReply *reply, VNHeader *hdr);
bool_t xdr_jobXfer(XDR *xdrs, jobXfer *jx, VNHeader *hdr);
// The load values of one host; nIndex is the reply's. Decoding needs the row's status
// (nIndex / 32 + 2 words) and li (nIndex floats) in place.
bool_t xdr_hostLoad(XDR *xdrs, hostLoad *hl, VNHeader *hdr, int *nIndex);
bool_t xdr_loadReply(XDR *xdrs, loadReply *reply, VNHeader *hdr);
bool_t xdr_shortVnInfo(XDR *xdrs, shortVnInfo *info, VNHeader *hdr);
// One host row; nIndex is the reply's. The bit maps are sized from the resource count of
// the last decoded shortVnInfo, and a row that claims more words is refused.
bool_t xdr_shortHInfo(XDR *xdrs, shortHInfo *h, VNHeader *hdr, int *nIndex);
bool_t xdr_hostInfoReply(XDR *xdrs, hostInfoReply *reply, VNHeader *hdr);
class HostArena_;

// A host reply decoded straight into a caller's own records (the host query's result),
// with no row array: each row is decoded into one scratch row, whose arrays and block lie
// in storage the sink gives, and handed to the sink before the next is read.
class HostRowSink_ {
public:
  // The reply's counts and name tables, before any row; false refuses the reply.
  virtual bool begin(int nHost, int nIndex, const shortVnInfo &names) = 0;
  // The storage of the rows being decoded (what their pointers reach), living as long as
  // what the sink makes of them.
  virtual HostArena_ &storage() = 0;
  // Row i, valid until the next is read; what its pointers reach stays the sink's. False
  // ends the decode.
  virtual bool row(int i, shortHInfo &row) = 0;
  // The memory of host i, from the list that travels after every row: a row read from
  // memory holds it already when the reply ends with the list; this follows the rows
  // otherwise, and has the last word.
  virtual void maxMem(int i, int value) = 0;

protected:
  ~HostRowSink_() = default;
};
// Decoding only, with the checks of xdr_hostInfoReply; a failed decode leaves whatever the
// sink began to the sink.
bool_t xdrHostRowsInto_(XDR *xdrs, HostRowSink_ *sink, VNHeader *hdr);
bool_t xdr_hostEntry(XDR *xdrs, hostEntry *he, VNHeader *hdr);
// name holds VN_LS_HOSTNAME_LEN + 1 bytes.
bool_t xdr_hostName(XDR *xdrs, char *name, VNHeader *hdr);
bool_t xdr_limLock(XDR *xdrs, limLock *lock, VNHeader *hdr);
bool_t xdr_masterInfo(XDR *xdrs, masterInfo *mi, VNHeader *hdr);
bool_t xdr_vnDns(XDR *xdrs, vnDns *dns, VNHeader *hdr);
// Releases what each row owns, then the array, and sets the pointer to null.
void freeupShortHInfo(shortHInfo **hosts, int count);

bool_t xdr_resItem(XDR *xdrs, resItem *item, VNHeader *hdr);
bool_t xdr_vnInfo(XDR *xdrs, vnInfo *info, VNHeader *hdr);
bool_t xdr_clusterInfoReq(XDR *xdrs, clusterInfoReq *req, VNHeader *hdr);
bool_t xdr_shortCInfo(XDR *xdrs, shortCInfo *ci, VNHeader *hdr);
bool_t xdr_clusterInfoReply(XDR *xdrs, clusterInfoReply *reply, VNHeader *hdr);
bool_t xdr_cInfo(XDR *xdrs, cInfo *ci, VNHeader *hdr);
bool_t xdr_resourceInfoReq(XDR *xdrs, resourceInfoReq *req, VNHeader *hdr);
bool_t xdr_resourceInfoReply(XDR *xdrs, resourceInfoReply *reply, VNHeader *hdr);
bool_t xdr_lsResourceInfo(XDR *xdrs, vnSharedResourceInfo *info, VNHeader *hdr);
bool_t xdr_lsResourceInstance(XDR *xdrs, lsSharedResourceInstance *inst, VNHeader *hdr);
bool_t xdr_sharedFSReply(XDR *xdrs, sharedFSInfo *fs, VNHeader *hdr);
// Releases each entry's administrators and bit maps, then the array.
void freeUpMemp(shortCInfo *entries, int count);
