// lib.rexec.h: the remote execution client's internal calls: the record codecs, the
// connection and request layer, the task table, asynchronous requests and task messages.
#pragma once

#include "lib.h"

#include <sys/resource.h>
#include <termios.h>

// ---- record codecs ----

bool_t xdr_exeConnect(XDR *xdrs, exeConnect *ec, VNHeader *hdr);
bool_t xdr_exeBill(XDR *xdrs, exeBill *eb, VNHeader *hdr);
bool_t xdr_exeSetenv(XDR *xdrs, exeSetenv *es, VNHeader *hdr);
bool_t xdr_exeRKill(XDR *xdrs, exeRKill *rk, VNHeader *hdr);
bool_t xdr_exeGetpid(XDR *xdrs, exePid *ep, VNHeader *hdr);
bool_t xdr_exeGetRusage(XDR *xdrs, exeRusage *er, VNHeader *hdr);
bool_t xdr_exeChdir(XDR *xdrs, exeChdir *ec, VNHeader *hdr);
bool_t xdr_exeControl(XDR *xdrs, exeControl *ec, VNHeader *hdr);
bool_t xdr_exeStty(XDR *xdrs, exeStty *es, VNHeader *hdr);
bool_t xdr_ropenReq(XDR *xdrs, ropenReq *req, VNHeader *hdr);
bool_t xdr_rrdwrReq(XDR *xdrs, rrdwrReq *req, VNHeader *hdr);
bool_t xdr_rlseekReq(XDR *xdrs, rlseekReq *req, VNHeader *hdr);
bool_t xdr_rmkdirReq(XDR *xdrs, rmkdirReq *req, VNHeader *hdr);
bool_t xdr_rffiles(XDR *xdrs, rfiles *rf, VNHeader *hdr);
bool_t xdr_ttConnect(XDR *xdrs, ttConnect *tc, VNHeader *hdr);
bool_t xdr_ttStatus(XDR *xdrs, ttStatus *ts, VNHeader *hdr);
bool_t xdrTtSshXinfo(XDR *xdrs, resSshX *sx, VNHeader *hdr);
bool_t xdr_resSshDisplay(XDR *xdrs, int *display, VNHeader *hdr);
bool_t xdr_exeSignal(XDR *xdrs, exeSignal *es, VNHeader *hdr);
// Moves the stream past a header and a raw block of size bytes.
bool_t xdr_noxdr(XDR *xdrs, int size, VNHeader *hdr);
void free_rfiles(rfiles *rf);

void rlimitEncode_(vnLimit *lim, const struct rlimit *rl, int limitIdx);
void rlimitDecode_(const vnLimit *lim, struct rlimit *rl, int limitIdx);
bool_t encodeTermios_(XDR *xdrs, struct termios *tio);
bool_t decodeTermios_(XDR *xdrs, struct termios *tio);
// One flag word against a table of n entries.
int encode_mode(tcflag_t flags, const tcflag_t *table, int n);
tcflag_t decode_mode(int wire, const tcflag_t *table, int n);
// Local open flags to the portable bits and back.
int openFlagsEncode_(int flags);
int openFlagsDecode_(int wire);

// ---- connections and requests ----

extern unsigned requestSN;
extern lsQueue *requestQ;
extern sockaddr_in res_addr_;
inline constexpr int VN_CONN_OK_WORDS = 1563;
extern unsigned connection_ok_[VN_CONN_OK_WORDS];

// The next request sequence number: 0 .. 65534, then 10 again.
int nextRequestSN_();
int callEXE(int s, int cmd, void *data, char *reqBuf, int reqLen, vnXdrCodec xdrFunc, int *rd,
            struct timeval *timeout, vnAuth *auth);
int expectReturnCode_(int s, int seqno, VNHeader *repHdr);
int ackReturnCode_(int s);
// ackReturnCode_ that tells a refusal of the server (refused true) apart from a broken
// connection.
int readAck_(int s, bool *refused);
int ackReturnCode2_(int s, VNHeader *hdr, char **reply);
int resRC2LSErr_(int rc);
void _lostconnection_(const char *host);
// The first-use step: reads the connect acknowledgement once. 0, or -1 after giving the
// connection up.
int connFirstUse_(int s);
int lsConnWait_(const char *host);
int sendCmdBill_(int s, int cmd, exeBill *bill, int *retsock, struct timeval *timeout);
int getLimits(vnLimit *limits);
int rstty_(const char *host);
int rstty_async_(const char *host);
int do_rstty_(int s, int fd, int redirect);
// Closes the socket and forgets its host's connection.
void closeAndForget_(int s);

// ---- task table, asynchronous requests, task messages ----

enum lsTMsgType { LSTMSG_DATA = 0, LSTMSG_IOERR = 1, LSTMSG_EOF = 2 };

struct lsTMsgHdr {
  lsTMsgType type;
  char *msgPtr;
  int len;
};

struct tid {
  int rtid;
  int sock;
  char *host;
  lsQueue *tMsgQ;
  bool isEOF;
  int refCount;
  int pid;
  u_short taskPort;
  tid *link;
};

inline constexpr int VN_TID_BUCKETS = 23;

int tid_register(int taskid, int socknum, u_short taskPort, const char *host, bool taskMsgs);
tid *tid_find(int taskid);
tid *tidFindIgnoreConn_(int taskid);
int tid_remove(int taskid);
void tid_lostconnection(int socknum);
int tidSameConnection_(int socknum, int *ntids, int **tidArray);
// Forgets every task; for tests.
void tidReset_();

LS_REQUEST_T *lsReqHandCreate_(int tid, int seqno, int connfd, void *extra,
                               lsReqHandlerFn replyHandler, appCompletionHandler appHandler,
                               void *appExtra);
int lsReqCmp_(void *key, void *req, int hint);
int lsReqTest_(LS_REQUEST_T *req);
int lsReqWait_(LS_REQUEST_T *req, int options);
void lsReqFree_(LS_REQUEST_T *req);
int ackAsyncReturnCode_(int s, VNHeader *repHdr);

LS_REQUEST_T *lsIRGetRusage_(int rtid, jRusage *ru, appCompletionHandler appHandler, void *appExtra,
                             int options);
LS_REQUEST_T *lsGetIRProcRusage_(const char *host, int tid, int pid, jRusage *ru,
                                 appCompletionHandler appHandler, void *appExtra);
int lsRGetpid_(int rtid, int options);
int lsRGetpgrp_(int sock, int rtid, int pid);
int lsRSig_(const char *host, int rid, int sig, int options);
int sendSig_(const char *host, int rid, int sig, int options);

int enqueueTaskMsg_(int s, int taskID, VNHeader *msgHdr);
int lsMsgRdy_(int taskid, int *msgLen);
int lsMsgRcv_(int taskid, char *buffer, int len, int options);
int lsMsgSnd_(int taskid, const char *buffer, int len, int options);
int lsMsgSnd2_(int *sock, int opcode, const char *buffer, int len, int options);
int lsMsgWait_(int inTidCnt, int *tidArray, int *rdyTidCnt, int inFdCnt, int *fdArray,
               int *rdyFdCnt, int *outFdArray, struct timeval *timeout, int options);
void tMsgDestroy_(void *msg);

// ---- remote tasks and the task terminal link ----

// The messages of the task terminal link: a header of two native-order 32-bit integers,
// then the body, as the machine lays them out.
struct lslibTtHdr {
  int opCode;
  int len;
};
enum {
  LIB_TT_RTASK = 0,
  LIB_TT_RWAIT = 1,
  LIB_TT_REM_ON = 2,
  LIB_TT_REM_OFF = 3,
  LIB_TT_SETSTDIN = 4,
  LIB_TT_GETSTDIN = 5,
  LIB_TT_EXIT = 6,
  LIB_TT_SUSPEND = 7,
  LIB_TT_SETSTDOUT = 8,
  LIB_TT_SYNC = 9
};
enum {
  CHILD_OK = 0,
  NONB_RETRY = 1,
  CHILD_FAIL = 2,
  REM_ONOFF = 3,
  STDIN_FAIL = 4,
  STDIN_OK = 5,
  TT_OK = 6,
  STDOUT_FAIL = 7,
  STDOUT_OK = 8,
  SYNC_FAIL = 9,
  SYNC_OK = 10,
  CHILD_EXIT = 11
};
// Body of a CHILD_OK reply: task id, wait status, the system's usage record.
inline constexpr int TT_CHILD_OK_LEN = 8 + int(sizeof(struct rusage));
static_assert(sizeof(struct rusage) == 144);

extern int cliTtfd[2];
extern bool ttOk_;

void setRexWd_(const char *dir);
// The port (network byte order) in the reply to a task start that asked for one; 0 when
// the reply cannot be read.
u_short getTaskPort(int s);
void initSigHandler(int sig);
void default_tstp_(int sig);
int rwait_(int tid, int *status, int options, struct rusage *ru);
// For tests: takes fd as the library's end of a task terminal link whose process
// announced port, or with fd -1 closes the link and forgets every task terminal state.
void ttAttach_(int fd, u_short port);
// For tests: the seconds a reply of the task terminal process may take (120 unless set).
void ttSetReplySeconds_(int seconds);

// ---- remote files ----

// Requests of the remote file server, the header's operation code.
enum {
  RF_OPEN = 0,
  RF_READ = 1,
  RF_WRITE = 2,
  RF_CLOSE = 3,
  RF_STAT = 4,
  RF_GETMNTHOST = 5,
  RF_LSEEK = 6,
  RF_FSTAT = 7,
  RF_UNLINK = 8,
  RF_TERMINATE = 9,
  RF_FILES = 10,
  RF_DIRS = 11,
  RF_MKDIR = 12
};

// For tests: the number of connected hosts, the descriptor table's size, and a client
// that forgets every host and descriptor.
int rfHostCount_();
int rfTableSize_();
void rfReset_();

// Size and mode of one listed entry.
struct fileStat_ {
  off_t size;
  mode_t mode;
};
// The listing rule of the file server: the entries that spec names, for scope 2 relative
// to the user's home directory, else to the current directory; directories only when
// dirs is set, everything else when not. Null for an empty specification, an unknown
// user or a path that is neither directory nor regular file. The record is replaced by
// the next call.
rfiles *fileList(const char *spec, int scope, int dirs);
// Appends to *paths (count in *count; sizes and modes to *stats when given, which the
// caller frees with free()) the glob matches of pattern in dir, or without one every
// entry below dir, depth first with a directory before its contents. 0, or -1 with
// vnerrno on a failure of memory.
int scanfiles(const char *dir, const char *pattern, char ***paths, int *count, fileStat_ **stats,
              int dirs);

// ---- file and tree copies ----

struct streaming {
  int enabled;
  int overwrite; // the first pass starts at offset 0
  int interval;  // seconds between passes
};

struct syncDir {
  int enabled;
  char *srcDir; // the local tree
  char *dstDir; // its copy on szDest
};

// One copy: arguments of an optional user and "@", an optional host and ":", a path.
struct rcpXfer {
  char *szSourceArg;
  char *szDestArg;
  char *szHostUser;
  char *szDestUser;
  char *szHost;
  char *szDest;
  int iNumFiles;
  char **ppszHostFnames;
  char **ppszDestFnames;
  hostent *pheHost;
  hostent *pheDest;
  int iOptions;
  streaming *streamMode;
  syncDir *treeMode;
};
typedef rcpXfer lsRcpXfer;

// iOptions: append, through the remote shell.
inline constexpr int RCP_APPEND = 0x400;

int createXfer(rcpXfer *x);
int destroyXfer(rcpXfer *x);
// 1 with a host given, 0 for the local host, -1; the three strings are the caller's.
int parseXferArg(const char *arg, char **user, char **host, char **path);
// Copies file idx of x through the 1 MiB buffer buf; option 1: the remote destination
// must not exist yet. 0, or -1 with vnerrno (68 unless a call set another).
int copyFile(rcpXfer *x, char *buf, int option, int idx);
int doXferRcp(rcpXfer *x, int options);
int equivalentXferFile(rcpXfer *x, const char *lpath, const char *rpath, struct stat *lstat,
                       struct stat *rstat, const char *rhost);
int syncFile(rcpXfer *x, const char *localPath, char *buf);
int syncDirTree(rcpXfer *x, char *buf, int options);
// syncDirTree, then for ever every interval seconds what changed; never returns.
int syncDirTreeStream(rcpXfer *x, char *buf, int options);
// Creates the directory of the file path (and its parent, sticky and open to all, when
// missing): 0 or -1.
int createSpoolSubDir(const char *path);
int rmDirAndFiles(const char *dir);
int rmDirAndFilesEx(const char *dir, int recursive);
void free_fstats(fileStat_ *stats, int count);
// Orders paths longest first, for qsort over char *.
int lencmp(const void *a, const void *b);
