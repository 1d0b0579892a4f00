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
