// lib.lsclient.h: the load information client: request codes, the exchange with the daemons and
// the expansion of their replies.
#pragma once

#include "lib.loadrec.h"
#include "lib.xdr.h"
#include "vorn.h"

#include <netinet/in.h>

// Request codes of the load information protocol.
enum limReqCode {
  LS_PLACEMENT = 1,
  LS_LOAD_REQ = 2,
  LS_LOAD_ADJ = 3,
  LS_GET_CLUSNAME = 4,
  LS_GET_MASTINFO = 5,
  LS_GET_HOSTINFO = 6,
  LS_GET_CPUF = 7,
  LS_GET_INFO = 8,
  LS_GET_CLUSINFO = 9,
  LS_PING = 10,
  LS_CHK_RESREQ = 11,
  LS_DEBUGREQ = 12,
  LS_GET_RESOUINFO = 13,
  LS_ADD_HOST = 14,
  LS_RM_HOST = 15,
  LS_GET_MASTINFO2 = 16,
  LS_GET_SFS = 18,
  LS_GET_HOSTBYNAME = 19,
  LS_GET_HOSTBYADDR = 20,
  LS_REBOOT = 50,
  LS_LOCK_HOST = 51,
  LS_SERV_AVAIL = 52,
  LS_SHUTDOWN = 53,
};

// Reply codes of the daemons, in a scope of their own: several share their names with
// base error numbers of other values.
struct lsReplyCode {
  enum : int {
    VNE_NO_ERR_EX = 1,
    VNE_WRONG_MASTER = 2,
    VNE_INVALID_RESREQ = 3,
    VNE_NO_OKHOST = 4,
    VNE_NO_ELHOST_EX = 5,
    VNE_INVALID_DATA = 6,
    VNE_INVALID_REQ_CODE = 7,
    VNE_MASTER_UNKNW = 8,
    VNE_DENIED = 9,
    VNE_IGNORED = 10,
    VNE_UNKWN_HOST = 11,
    VNE_UNKWN_MODEL = 12,
    VNE_LOCKED_AL = 13,
    VNE_NOT_LOCKED = 14,
    VNE_INVALID_SERVID_EX = 15,
    VNE_NAUTH_HOST = 16,
    VNE_UNKWN_RNAME = 17,
    VNE_UNKWN_RVAL = 18,
    VNE_NO_ELCLUST = 20,
    VNE_NO_MEM_EX = 21,
    VNE_INVALID_FILTER = 22,
    VNE_INVALID_RESOURCE_EX = 23,
    VNE_NO_RESOURCE_EX = 24,
    VNE_KWN_MIGRANT = 25,
    VNE_MIGRANT_DENIED = 26,
  };
};

// Options of callLim_.
inline constexpr int LS_SEND_ONLY = 0x1;  // send the UDP request and return
inline constexpr int LS_LOCAL = 0x2;      // the local daemon, while VN_SERVER_HOSTS is empty
inline constexpr int LS_TCP = 0x4;        // TCP to the master
inline constexpr int LS_KEEP_CONN = 0x8;  // keep the TCP connection after the reply
inline constexpr int LS_NOT_LOCAL = 0x40; // discovery does not ask the local host first

// The last master information received.
extern masterInfo masterInfo_;

// Sends one request to the daemons and decodes the reply with xdr_rfunc into drecv (the
// codec sees the reply's header). host names a daemon to ask over UDP. 0, or -1 with
// vnerrno set; a reply code without a base equivalent gives the code plus 10000.
int callLim_(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc,
             const char *host, int options, VNHeader *hdr);
int initLimSock_();
// True while callLim_ is exchanging messages; the daemons' name look-ups then answer null
// rather than start a request inside the request.
bool lsExchangeInProgress_();
// A UDP client channel, connected to peer when given; the channel or -1.
int createLimSock_(sockaddr_in *peer);
// One datagram of at most 16384 bytes within the connect time-out; from receives the
// sender, got the datagram's length. 0, or -1 with VNE_TIMEOUT, VNE_SELECT or VNE_MSG_IO.
int rcvreply_(int chan, char *buf, sockaddr_in *from, int *got = nullptr);
void err_return_(int replyCode);
// Makes addr (network order) the master's address of the UDP master and TCP slots and
// port the TCP port; closeChannels makes both reconnect.
void setLimMaster_(in_addr_t addr, u_short port, bool closeChannels = true);

// The cluster name (LS_GET_CLUSNAME) or the master (LS_GET_MASTINFO, LS_GET_MASTINFO2)
// into name, of size bytes. 0 or -1.
int getMyMaster(int code, char *name, int size);
// A decoder of a large reply calls this as it goes: when xdrs reads the body of a reply that
// callLim_ received over TCP, the pages of the body already read go back to the system, so a
// reply and what is decoded from it are not held whole at once. Other streams are left alone.
void lsBodyConsumed_(XDR *xdrs);
clusterInfo *expandSCinfo(clusterInfoReply *reply);
hostInfo *expandSHinfo(hostInfoReply *reply);
// The host query's result built from a reply body in memory (len bytes) as vnGetHostInfo
// builds it while the reply is read: each row straight into the result; null with vnerrno
// on failure. For benchmarks and tests of that path.
hostInfo *hostInfoFromReply_(char *body, u_int len, VNHeader *hdr, int *numhosts);
// Names of the bits set in count bits of words / in a 32-bit mask; the count taken, or
// -1 with vnerrno VNE_NO_MEM.
int expandList1_(char ***list, int count, int *words, char **names);
int expandList_(char ***list, int mask, char **names);
int copyAdmins_(clusterInfo *entry, shortCInfo *row);

// Each load index name followed by ":", in a buffer replaced at every call; null with VNE_BAD_ARGS
// (no name, or 4097 bytes or more) or VNE_NO_MEM.
char *namestofilter_(char **names);
hostLoad *loadinfo_(const char *resReq, decisionReq *req, const char *fromhost, int *numhosts,
                    char ***outnlist);

// Task list tables (hTab of requirement texts) and their files.
int inittasklists_();
int readtaskfile_(const char *file, hTab *negLocal, hTab *negRemote, hTab *localTab,
                  hTab *remoteTab, int useNeg);
int writetaskfile_(const char *file, hTab *negLocal, hTab *negRemote, hTab *localTab,
                   hTab *remoteTab);
int inserttask_(const char *entry, hTab *table);
int deletetask_(const char *entry, hTab *table);
// The entry texts of a table, null-terminated, in storage replaced by the next call.
int listtask_(char ***list, hTab *table, int sortflag);
int tcomp_(const void *a, const void *b);

// The administrator list of getVNAdmins_, kept until the next one.
struct vnAdminList {
  int numAdmins;
  char **names;
};
extern vnAdminList VNAdmins;
void getVNAdmins_();
int isVNAdmin_(const char *name);

// For tests: the transport, the cached cluster name and the query results start anew;
// the task lists are read again.
void vnLsReset_();
void lsQueryReset_();
void vnTaskListReset_();
