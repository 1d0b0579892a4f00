// libs.comm.h: the batch request layer: the request codes, the ports of the batch daemons,
// one exchange with a daemon, the retrying scheduler call, reply streams and snapshot files.
#pragma once

#include "lib.h"
#include "vnsched.h"

#include <cstdint>
#include <vector>

// Batch request codes; the gaps are unassigned.
enum schedReqType {
  BATCH_JOB_SUB = 1,
  BATCH_JOB_INFO = 2,
  BATCH_JOB_PEEK = 3,
  BATCH_JOB_SIG = 4,
  BATCH_HOST_INFO = 5,
  BATCH_QUE_INFO = 6,
  BATCH_GRP_INFO = 7,
  BATCH_QUE_CTRL = 8,
  BATCH_RECONFIG = 9,
  BATCH_HOST_CTRL = 10,
  BATCH_JOB_SWITCH = 11,
  BATCH_JOB_MOVE = 12,
  BATCH_JOB_MIG = 13,
  BATCH_STATUS_JOB = 15,
  BATCH_SLAVE_RESTART = 16,
  BATCH_USER_INFO = 17,
  BATCH_PARAM_INFO = 20,
  BATCH_JOB_MODIFY = 22,
  BATCH_JOB_EXECED = 25,
  BATCH_JOB_MSG = 27,
  BATCH_STATUS_MSG_ACK = 28,
  BATCH_DEBUG = 29,
  BATCH_RESOURCE_INFO = 30,
  BATCH_RUSAGE_JOB = 32,
  BATCH_JOBWATCHD_RECONFIG = 36,
  BATCH_JOB_FORCE = 37,
  BATCH_JOBWATCHD_RESTART = 38,
  BATCH_UNUSED_39 = 39,
  BATCH_STATUS_CHUNK = 40,
  BATCH_JOBMSG_INFO = 41,
  BATCH_RESLIMIT_INFO = 42,
  BATCH_SET_JOB_ATTR = 90,
  BATCH_JOBDEP_INFO = 91,
  BATCH_ADD_JGROUP = 92,
  BATCH_DEL_JGROUP = 93,
  BATCH_GET_JGROUP = 94,
  BATCH_MOD_JGROUP = 95,
  VN_UGRP_CREATE = 96,
  VN_UGRP_DELETE = 97,
  VN_UGRP_ADMIN = 98,
  VN_UGRP_GRPLIMIT = 99,
  VN_UGRP_ULIMIT = 100,
  VN_UGRP_ADDMEMBER = 101,
  VN_UGRP_DELMEMBER = 102,
  VN_USER_LIMIT = 103,
  VN_JOB_EXPAND = 104,
  VN_JOB_REDUCE = 105,
  VN_SET_PW = 106,
  VN_GET_PW = 107,
  VN_HGRP_CREATE = 108,
  VN_HGRP_DELETE = 109,
  VN_HGRP_ADDMEMBER = 110,
  VN_HGRP_DELMEMBER = 111,
  VN_UPDATE_PARAMS = 112,
  VN_UPDATE_POWER = 113,
  VN_UPDATE_SCALE = 114,
  VN_QUEUE_CREATE = 115,
  VN_QUEUE_DELETE = 116,
  VN_QUEUE_UPDATE = 117,
  VN_HOST_UMAPINFO = 118,
  VN_UGRP_INFO = 119,
  VN_USERONHOST_ALLOWED = 120,
  VN_USER_PEND_LIMIT = 121,
  VN_LIMIT_MOD = 122,
  VN_APP_INFO = 123,
  JM_VLAUNCH_TASKINFO = 500,
  READY_FOR_OP = 1023,
  PREPARE_FOR_OP = 1024
};

// Flags of call_server.
inline constexpr int CALL_SERVER_NO_WAIT_REPLY = 0x1;
inline constexpr int CALL_SERVER_USE_SOCKET = 0x2;
inline constexpr int CALL_SERVER_NO_HANDSHAKE = 0x4;
inline constexpr int CALL_SERVER_ENQUEUE_ONLY = 0x8;

// The option bit of a query that reads the scheduler's snapshot file instead of asking it.
inline constexpr int VN_SNAPSHOT_MODE = 0x10000000;
// Where snapshot files lie when vn.yaml names no directory.
inline constexpr const char *VN_SNAPSHOT_DEFAULT_DIR = "/tmp/.zelestream";
// The largest reply body getServerMsg accepts.
inline constexpr int VN_SERVER_MSG_MAX = 0x1000000;

// The shape of the trailing-block writer a caller names (sndJobFile_); the layer writes
// the same bytes itself.
using vnPostSndFunc = int (*)(int, lenData *);

// The version field of the last reply header getServerMsg read.
extern int vnSchedVersion;

// Ports in network byte order; 0 with vnserrno 53.
unsigned short getSchedPort();
unsigned short getJmPort();
unsigned short getServicePort();

int serv_connect(const char *host, unsigned short port, int timeout);
int handShake_(int s, bool client, int timeout);
int call_server(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
                VNHeader *replyHdr, int conn_timeout, int recv_timeout, int *connectedSock,
                vnPostSndFunc postSndFunc, void *postSndFuncArg, int flags);
int callSched(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
              VNHeader *replyHdr, int *serverSock, vnPostSndFunc postSndFunc, void *postSndFuncArg);
int callService(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
                VNHeader *replyHdr, int *serverSock, vnPostSndFunc postSndFunc,
                void *postSndFuncArg);
int cmdCallJM_(const char *jmHost, char *request_buf, int requestlen, char **reply_buf,
               VNHeader *replyHdr, int *serverSock);
int schedTries();
// Library buffer, valid until the next master lookup.
char *getMasterName();

int readNextPacket(char **msgBuf, int timeout, VNHeader *hdr, int serverSock);
void closeSession(int serverSock);
int vnSchedConnect();
void vnSchedClose(int chfd);
int callSchedChan(int chfd, char *req_buf, int req_size, char **reply_buf, VNHeader *reply_hdr,
                  lenData *jf);

// Where snapshot files lie without estream_dir (null: the built-in one), for tests.
void vnSetSnapshotDefaultDir_(const char *dir);
// The snapshot directory in use (vn.yaml's estream_dir or the default).
std::string snapshotDir_();
// A read-only descriptor of a snapshot file, or -1; a file of the shared default directory
// is opened only when it and its directory belong to root or the cluster manager and
// nobody else may write them.
int openSnapshot_(const char *filename);
int readEstream(const char *filename, char **reply_buf, VNHeader *replyHdr, int *fd);
int readEstreamNext(char **reply_buf, VNHeader *replyHdr, int *fd);

// A snapshot file read as readEstream and readEstreamNext read it, but in large blocks
// through one buffer that the reader keeps: each record's body is handed out in place,
// with no allocation or system call per record.
class snapshotReader_ {
public:
  snapshotReader_() = default;
  ~snapshotReader_() { close(); }
  snapshotReader_(const snapshotReader_ &) = delete;
  snapshotReader_ &operator=(const snapshotReader_ &) = delete;

  // Opens the file as openSnapshot_ does; false with vnserrno VNSE_CONN_NONEXIST.
  bool open(const char *filename);
  // Closes the file; the buffer stays for the next file.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The next record: its header into hdr and its body (length bytes, not terminated) into
  // body, valid until the next call or close. The body's length, or -1 with vnserrno
  // VNSE_XDR when the file ends or holds no whole record.
  int next(const char **body, VNHeader *hdr);

private:
  // Makes need bytes from at_ lie in the buffer; false when the file ends first.
  bool fill(size_t need);

  int fd_ = -1;
  uint64_t fileSize_ = 0, readSoFar_ = 0;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;
};

int getAuthTokens(vnAuth *auth, const char *toHost);
float *getCpuFactor(const char *host, int name);
int ackJMReturnCode(VNHeader *hdr);
int pingDaemon(const char *hostname, int daemon);
int getServerMsg(int serverSock, VNHeader *replyHdr, char **rep_buf);

// Forgets the cached scheduler port and try count, for tests that change the settings.
void commResetCaches_();

// Sends one user or host group change record as opCode, with the caller's credential when
// asked; 0 or the scheduler's error number (also in vnserrno), -1 when the request cannot
// be encoded or the scheduler cannot be reached.
int sendGroupChange_(int opCode, groupInfoEnt *g, bool credential);
