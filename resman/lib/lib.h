// lib.h: the library's internal calls and state, shared by its own source files and
// by the services; user programs use vorn.h only.
#pragma once

#include "vorn.h"

// The version every log line and banner carries.
#define VN_VERSION "10.25.0.260"
#define VN_BANNER "TrevaneZEL " VN_VERSION ", Jun 28 2026"

// ---- clock --------------------------------------------------------------------------

// Every rule with a time window (repeat suppression, negative caches, history pruning)
// reads the time from here, so tests can set it.
using vnClockFn = time_t (*)();
time_t vnTime_();
// Installs a clock; null restores the system clock. Returns the previous one.
vnClockFn vnSetClock_(vnClockFn fn);

// ---- error numbers and messages -----------------------------------------------------

// Expands the first of the library's log directives ("%M", else "%m", else "%k") of fmt
// into buf (4096 bytes); returns fmt itself when it holds none. errnum is the system
// error number saved by the caller at entry.
const char *err_str_(int errnum, const char *fmt, char *buf);

inline constexpr size_t VN_ERR_FMT_BUF = 4096;

// ---- library environment ----------------------------------------------------------

// Indexes of genParams_, the library's own parameter list (32 keys and the end entry).
enum vnGenParamIndex {
  VN_CONFDIR,
  VN_SERVERDIR,
  VN_LS_DEBUG,
  VN_EXE_DEBUG,
  VN_STRIP_DOMAIN,
  VN_LS_PORT,
  VN_EXE_PORT,
  VN_LOG_MASK,
  VN_SERVER_HOSTS,
  VN_AUTH,
  VN_USE_HOSTEQUIV,
  VN_ID_PORT,
  VN_EXE_TIMEOUT,
  VN_API_CONNTIMEOUT,
  VN_API_RECVTIMEOUT,
  VN_AM_OPTIONS,
  VN_TMPDIR,
  VN_LOGDIR,
  VN_INTERACTIVE_STDERR,
  NO_HOSTS_FILE,
  VN_SHAREDIR,
  CGROUP_ROOT,
  CGROUP_CPU,
  CGROUP_MEM,
  CGROUP_GPU,
  TT_RWAIT_SELECT,
  VN_NORESREQ_CHECK,
  VN_ENV_PREFIX,
  VN_PORTS,
  CGROUP_ACCT,
  VN_LIMIT_VIEW,
  VN_SIMULATE_NUMA,
  VN_GEN_PARAM_COUNT
};

extern config_param genParams_[VN_GEN_PARAM_COUNT + 1];
extern int errLineNum_;
extern char *vnTmpDir_;

// Loads the library environment on the first call; fills userEnv (may be null) on
// every call. pathname is the configuration directory used when neither VN_ENVDIR
// nor VN_CONFDIR is set. Returns 0 or -1 with vnerrno set.
int initenv_(config_param *userEnv, const char *pathname);

// A vn.conf logical line of this many characters or more is malformed.
inline constexpr size_t VN_CONF_MAX_LINE = 32767;

// Reads vn.conf of confPath (null: $VN_ENVDIR, else /vorntop/etc) into both lists, which
// must be fully unset (either may be null). 0, or -1 with vnerrno: 0 when the file
// cannot be opened, 3 for a list with values, 23 when memory ran out, else the error of
// the first malformed line, whose number is in errLineNum_ (the good lines still count).
int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath);

// The configuration store's part of the defaults step: overrides genParams_ from vn.yaml
// and, when list is not null, gives the caller list the store's defaults (the first load
// also passes genParams_ itself as list). Called after the built-in defaults of genParams_
// and before CGROUP_ROOT is reset and the caller list's built-in defaults are filled.
// After the first load, whatever genParams_ already held is put back afterwards, so the
// store only fills keys still unset there.
void initenvStoreOverrides_(config_param *list);

// Forgets the loaded environment: frees genParams_ values and clears the once flag,
// errLineNum_ and the temporary directory. For tests, which load it many times.
void initenvReset_();

// -- end of library environment (internal)

// ---- word, line and string utilities ------------------------------------------------

// The next logical line of fp, or null at end of input, in a heap buffer that the next
// call frees. LineCount (may be null) counts physical lines; confFormat 1 turns on
// comments and continuation lines, 0 reads through mygetc.
char *getNextLineD_(FILE *fp, int *LineCount, int confFormat);
// The same, skipping lines that are empty or hold only blanks.
char *getNextLineC_(FILE *fp, int *LineCount, int confFormat);
// The next raw line (at most 8191 characters, newline kept) that is neither blank nor a
// comment, from its first non-blank character; null at end of file.
char *nextline_(FILE *f);
void subNewLine_(char *instr);

// A logical-line reader with a buffer of its own, for readers that must not replace the
// line their caller holds from getNextLineD_. At most maxStored characters of a line are
// kept; the rest is read and dropped, and length() still tells the whole length.
class vnLineReader_ {
public:
  explicit vnLineReader_(size_t maxStored = SIZE_MAX) : maxStored_(maxStored) {}
  ~vnLineReader_();
  vnLineReader_(const vnLineReader_ &) = delete;
  vnLineReader_ &operator=(const vnLineReader_ &) = delete;
  // As getNextLineC_; the text is valid until the next call.
  const char *next(FILE *fp, int *LineCount, int confFormat);
  // Length of the last line after trailing blanks were dropped, stored or not.
  size_t length() const { return length_; }
  // Number of the physical line on which the last line began (LineCount plus one as it
  // stood before that line).
  int lineNumber() const { return lineNumber_; }

private:
  size_t maxStored_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t length_ = 0;
  int lineNumber_ = 0;
};

// Like getNextWord_, but a word also ends before ',', '[' or ']'.
char *getNextWord1_(char **line);
// The next value, which may be enclosed in ch1 ... ch2 and then span several words
// (joined by single blanks); null with vnerrno 67 when the closing ch2 never comes.
char *getNextValueQ_(char **line, char ch1, char ch2);

int isanumber_(const char *word);
void strToLower_(char *name);

// The first command word of a command text and its length (quotes excluded).
char *getCmdPathName_(const char *cmdStr, int *cmdLen);
// Writes oldCmdArgs with its first command word replaced by that of newCmdArgs into
// outCmdArgs (outLen bytes); -1 when the result does not fit.
int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen);

// -- end of word, line and string utilities (internal)

// ---- logger -------------------------------------------------------------------------

// Sets logclass from blank-separated class names (others are ignored) and timinglevel
// from a decimal text (0 when it is none). Returns the class set.
int getLogClass_(const char *lsp, const char *tsp);
// The arguments joined by single blanks, at most 127 characters, valid until the next call.
char *argvmsg_(int argc, char **argv);

// Log files grow to this many bytes before they are moved to their name with ".old".
inline constexpr long VN_LOG_ROTATE_SIZE = 10L * 1024 * 1024;

// The system logger's calls, replaceable by tests; null (or a null member) restores
// the system's own.
struct vnSyslogOps_ {
  void (*open)(const char *ident, int option, int facility);
  void (*log)(int priority, const char *text);
  void (*close)();
  int (*setMask)(int mask);
};
void vnSetSyslog_(const vnSyslogOps_ *ops);

// -- end of logger (internal)

// ---- signals and sleeping -----------------------------------------------------------

#include <csignal>

using SIGFUNCPTR = void (*)(int);

// Installs handler for sig with only sig itself blocked while it runs and no flags, so
// interrupted system calls are not restarted. Returns the previous handler or SIG_ERR.
SIGFUNCPTR Signal_(int sig, SIGFUNCPTR handler);
// Blocks every signal but SIGTRAP and SIGBUS; the previous set goes to oldMask for the
// caller to restore. Returns the result of sigprocmask.
int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask);
// Sleeps msec milliseconds, resuming after interruptions.
void millisleep_(int msec);

// -- end of signals and sleeping (internal)

// ---- host names and host lists ------------------------------------------------------

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

// Every host name goes through here: one short name per host, answers cached for the
// life of the process, the site hosts file read ahead of the system resolver, failed
// names refused for 300 s. The record is library-owned; null with vnerrno 46.
hostent *Gethostbyname_(const char *name);
// The record of an IPv4 address; an address without a name gets "ip-a-b-c-d". Never null.
hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type);
// 1 when two names name the same host: equal without case up to the shorter length,
// each ending there or continuing with a dot.
int equalHost_(const char *host1, const char *host2);
// "%s:%hu" of an IPv4 socket address, valid until the next call.
char *sockAdd2Str_(const sockaddr_in *from);

// A new record: a 128-byte name buffer, no aliases, one zeroed IPv4 address.
hostent *initHostEnt();
// Releases a record with its name, aliases and addresses (null is ignored).
void freeHostEnt(hostent *hp);
// Enters a copy of a record under its name, and under each address not yet known; a
// name already present is left as it is. Returns the table's record for the name, or
// null when memory runs out.
hostent *addHost2Tab(const char *name, char **addrs, char **aliases);
// Records that name has the address (the first address of its record); an address
// already entered for another record renames that record. 0, or -1 with vnerrno 23.
int Sethostnameaddr_(const char *name, const in_addr *addr);
// Forgets a name and its first address; records no entry refers to any more are freed.
void Rmhostnameaddr_(const char *name);
// Splits a blank-separated host list into *list (library-owned, *count names). With
// check, a name that is neither the cluster's nor resolvable gives -1 with vnerrno 46,
// *badIdx its position (the first such) and the list still filled; 0 otherwise, -1
// with vnerrno 23 when memory runs out.
int getAskedHosts_(const char *text, char ***list, int *count, int *badIdx, int check);
// The aliases, each followed by a blank, valid until the next call.
char *assemAliases(char **aliases);

// Reads hosts-file lines ("address name alias..." ) from fp into the host tables.
void readHostsFile_(FILE *fp);

// The outside look-ups of the resolver, replaceable so that tests never leave the
// machine; a null pointer (or a null member) restores the system's call.
struct vnResolverOps_ {
  hostent *(*byName)(const char *name);
  hostent *(*byAddr)(const void *addr, socklen_t len, int type);
  int (*hostName)(char *buf, size_t len);
};
void vnSetResolver_(const vnResolverOps_ *ops);

// The load information daemon's look-ups, used when the system resolver knows nothing
// and the master flag is clear, and the cluster-name test of getAskedHosts_. The load
// information client installs them; until then VNLS is never asked and no word is the
// cluster's name.
struct vnLsResolverOps_ {
  hostent *(*byName)(const char *name);
  hostent *(*byAddr)(const in_addr *addr);
  int (*clusterNameCmp)(const char *name);
};
void vnSetLsResolver_(const vnLsResolverOps_ *ops);

// Forgets every table, the negative cache and the local host name, so the next look-up
// reads the hosts file again.
void vnResetHostCache_();

// -- end of host names and host lists (internal)

// ---- containers ---------------------------------------------------------------------

// An hTab is used through h_addEnt_ or through lh_addEnt_ (one ordered list), never
// both. Allocation failures leave the table consistent and set vnerrno 23.
void h_initTab_(hTab *tabPtr, int numSlots);
// The entry of key, made with null data when absent (*newPtr 1), else 0 in *newPtr.
// Null with vnerrno 23 when a new entry cannot be made.
hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
hEnt *h_getEnt_(hTab *tabPtr, const char *key);
// Frees the entry's data with the system deallocator.
void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr);
// Leave the entry's data to the caller.
void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr);
void h_delRef_(hTab *tabPtr, hEnt *hEntPtr);
void h_freeTab_(hTab *tabPtr, HTAB_DATA_DESTROY_FUNC_T freeFunc);
void h_delTab_(hTab *tabPtr);
void h_freeRefTab_(hTab *tabPtr);
int h_TabEmpty_(hTab *tabPtr);
// A walk visits the buckets in order, each from its newest entry; the caller may
// remove the entry it was just given and go on.
hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr);
hEnt *h_nextEnt_(sTab *sPtr);
void initList_(hLinks *headPtr);
void insList_(hLinks *elemPtr, hLinks *destPtr);
void remList_(hLinks *elemPtr);

int lsQueueInit_(lsQueue **head, lsQueueCompareFn compareFunc, lsQueueDestroyFn destroyFunc);
int lsQueueEntryAppend_(lsQueueEntry *entry, lsQueue *head);
int lsQueueEntryAddFront_(lsQueueEntry *entry, lsQueue *head);
int lsQueueDataAppend_(void *data, lsQueue *head);
int lsQueueDataAddFront_(void *data, lsQueue *head);
lsQueueEntry *lsQueueDequeue_(lsQueue *head);
int lsQueueDequeueData_(lsQueue *head, void **data);
void lsQueueEntryRemove_(lsQueueEntry *entry);
void lsQueueEntryDestroy_(lsQueueEntry *entry, lsQueue *head);
void lsQueueEntryDestroyAll_(lsQueue *head);
void lsQueueDestroy_(lsQueue *head);
void *lsQueueDataGet_(int i, lsQueue *head);
lsQueueEntry *lsQueueSearch_(int hint, void *val, lsQueue *head);
void lsQueueIter_(lsQueue *head, void (*func)(void *data, void *hdata), void *hdata);
void lsQueueSetAdd_(lsQueue *head1, lsQueue *head2,
                    int (*memberFunc)(lsQueueEntry *entry, lsQueue *head));
// Ascending by the compare function, ties kept in order; 0, or -1 with vnerrno 23.
int lsQueueSort_(lsQueue *head, int hint);

// -- end of containers (internal)

// ---- time windows and small utilities -----------------------------------------------

// Keyed transforms: a new string for the caller to free, null with vnerrno 23 when
// memory is short. key holds up to 8 characters.
char *encryptByKey_(const char *key, const char *inputStr);
char *decryptByKey_(const char *key, const char *inputStr);

// The setting that holds the installation's 8-character scrambling key.
inline constexpr const char *VN_SCRAMBLE_KEY_PARAM = "VN_SCRAMBLE_KEY";

// -- end of time windows and small utilities (internal)

// ---- sockets, framing and common codecs ----------------------------------------------

#include "lib.hdr.h"

#include <cstdlib>
#include <netinet/in.h>
#include <rpc/xdr.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

// Sockets (IPv4). No socket the library creates takes descriptor 0, 1 or 2.
int Socket_(int domain, int type, int protocol);
int get_nonstd_desc_(int desc);
// Bound to any address and an ephemeral port, close-on-exec: the socket, or -1 (7 when
// no socket could be made; vnerrno unchanged when the bind failed).
int CreateSock_(int type);
int CreateAuthSock(int type);
// service 0: an unbound TCP socket; otherwise bound to port and listening. -1 with 40
// for a negative port, -1 with 7 without a socket, -2 (bind) and -3 (listen) with 7.
int TcpCreate_(int service, int port);
int io_nonblock_(int desc);
int io_block_(int desc);
// A connected, nonblocking socket to host:port (host order), or -1 with 46, 7, 83, 69,
// 70 or 12. A null timeout waits without limit.
int TcpConnect_(const char *hostName, u_short port, struct timeval *timeout);
// The first bindable TCP port of "low-high"; 0 for a missing or malformed range, -1 when
// none is free.
int free_port(const char *range);

// Fixed-length and time-limited I/O: the length moved, or -1 (see each).
int b_read_fix(int s, char *buf, int len);
int b_write_fix(int s, char *buf, int len);
int nb_write_fix(int s, char *buf, int len);
int nb_read_fix(int s, char *buf, int len);
int nb_read_timeout(int s, char *buf, int len, int seconds);
// 1 readable (errors and hang-ups count), 0 out of time, -1 on error; null: no limit.
int rd_select_(int s, struct timeval *timeout);
int detectTimeout_(int s, int seconds);
// Connect within seconds (0: no limit): 0, or -1 with errno (ETIMEDOUT when out of time).
// The socket's blocking mode and the process's signal state are left as they were.
int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int seconds);
int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen);
int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask);
int unblocksig(int sig);

// Connections to the remote execution servers, one per host (official name).
struct connectEnt {
  char *hostname;
  int csock[2];
};
inline constexpr int VN_MAX_CONNLIST = 256;
void initconntbl_();
void inithostsock_();
int connected_(const char *hostName, int sock1, int sock2, int seqno);
int hostIndex_(char *hostName, int sock);
int delhostbysock_(int sock);
// hostName holds at least 64 bytes.
int gethostbysock_(int sock, char *hostName);
int _isconnected_(const char *hostName, int *sock);
int _getcurseqno_(const char *hostName);
int _setcurseqno_(const char *hostName, int seqno);
bool vnIsConnected(const char *hostName);
int getConnectionNum_(const char *hostName);
// Both lists are library-owned and valid until the next call of the same function; they
// hold at most VN_MAX_CONNLIST connections.
int _findmyconnections_(struct connectEnt **connPtr);
char **vnFindConnections();

// A record codec as the framing code runs it: any bool_t (XDR *, T *, VNHeader *), or for
// element framing also bool_t (XDR *, T *, VNHeader *, A *) with a caller-given argument.
class vnXdrCodec {
public:
  vnXdrCodec() = default;
  vnXdrCodec(std::nullptr_t) {}
  template <class T>
  vnXdrCodec(bool_t (*fn)(XDR *, T *, VNHeader *))
      : fn_(reinterpret_cast<AnyFn>(fn)), run_(&run3<T>) {}
  template <class T, class A>
  vnXdrCodec(bool_t (*fn)(XDR *, T *, VNHeader *, A *))
      : fn_(reinterpret_cast<AnyFn>(fn)), run_(&run4<T, A>) {}
  explicit operator bool() const { return fn_ != nullptr; }
  bool_t operator()(XDR *xdrs, void *rec, VNHeader *hdr, void *extra = nullptr) const {
    return run_(fn_, xdrs, rec, hdr, extra);
  }

private:
  using AnyFn = void (*)();
  template <class T> static bool_t run3(AnyFn fn, XDR *x, void *r, VNHeader *h, void *) {
    return reinterpret_cast<bool_t (*)(XDR *, T *, VNHeader *)>(fn)(x, static_cast<T *>(r), h);
  }
  template <class T, class A> static bool_t run4(AnyFn fn, XDR *x, void *r, VNHeader *h, void *e) {
    return reinterpret_cast<bool_t (*)(XDR *, T *, VNHeader *, A *)>(fn)(x, static_cast<T *>(r), h,
                                                                         static_cast<A *>(e));
  }
  AnyFn fn_ = nullptr;
  bool_t (*run_)(AnyFn, XDR *, void *, VNHeader *, void *) = nullptr;
};

// The shape of b_read_fix and b_write_fix: bytes moved, or -1.
using vnIoFunc = int (*)(int, char *, int);

// The remote execution client's current request sequence number; lsSendMsg_ stamps it.
extern int currentSN;

VNHeader *initVNHeader_(VNHeader *hdr);
// 1001, 1002, ... 32759, then 1000 again.
int getRefNum_();
bool_t xdr_VNHeader(XDR *xdrs, VNHeader *hdr);
// buf holds VN_HDR_LEN bytes.
bool_t xdr_packVNHeader(char *buf, VNHeader *hdr);
// Header, block (when given) and record (when given) into a memory stream; the caller
// writes xdr_getpos bytes. Sets hdr->length unless options has VN_ENCODE_KEEP_LENGTH.
bool_t xdr_encodeMsg(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec, int options,
                     vnAuth *auth);
// 0; -1 with 1 (decode), -2 with 2 (short read), -3 ("try again", no error number).
int readDecodeHdr_(int s, char *buf, vnIoFunc readFunc, XDR *xdrs, VNHeader *hdr);
// Reads hdr->length bytes into buf (the memory stream xdrs is over buf, at 0) and decodes
// the block (when asked) and the record from exactly those bytes. 0; -1 with 1; -2 with 2
// for a short read or a body larger than the stream's buffer.
int readDecodeMsg_(int s, char *buf, VNHeader *hdr, vnIoFunc readFunc, XDR *xdrs, void *data,
                   vnXdrCodec codec, vnAuth *auth);
int writeEncodeMsg_(int s, char *buf, int len, VNHeader *hdr, void *data, vnIoFunc writeFunc,
                    vnXdrCodec codec, int options);
int writeEncodeHdr_(int s, VNHeader *hdr, vnIoFunc writeFunc);
int lsSendMsg_(int s, int opCode, int hdrLength, void *data, char *buf, int bufSize,
               vnXdrCodec codec, vnIoFunc writeFunc, vnAuth *auth);
int lsRecvMsg_(int s, char *buf, int bufSize, VNHeader *hdr, void *data, vnXdrCodec codec,
               vnIoFunc readFunc);
// One element behind a size word that counts itself; decoding always ends where the
// writer's element ended.
bool_t xdr_arrayElement(XDR *xdrs, void *data, VNHeader *hdr, vnXdrCodec codec,
                        void *extra = nullptr);
bool_t xdr_vnAuth(XDR *xdrs, vnAuth *auth, VNHeader *hdr);
// An upper bound of the block's encoded size; 0 for a null block.
int xdr_vnAuthSize(const vnAuth *auth);

// Bytes that a decode may still consume: what is left of a memory stream, unbounded for
// other streams and modes. Counts and lengths from a peer are checked against it.
u_int xdrLeft_(XDR *xdrs);
// When decoding: count is not negative and count items of at least minBytes each fit in
// what is left. Always true otherwise for a count that is not negative.
bool_t xdrFits_(XDR *xdrs, int count, u_int minBytes);
// When decoding: a zeroed array of count entries (none for 0), after xdrFits_; false for
// a negative count, a count the stream cannot hold, or no memory.
template <class T> bool_t xdrAllocArray_(XDR *xdrs, T **array, int count, u_int minBytes) {
  if (!xdrFits_(xdrs, count, minBytes)) return FALSE;
  *array = nullptr;
  if (count == 0) return TRUE;
  *array = static_cast<T *>(calloc(count, sizeof(T)));
  return *array != nullptr;
}
// A string into a buffer of size bytes, terminator included (at most size - 1 characters
// either way); decoding empties it first, free mode leaves it alone. A bounded batch
// string of bound N is the size N + 1.
bool_t xdr_stringBuf_(XDR *xdrs, char *buf, u_int size);
// The same into *sp, which decoding allocates (size bytes) when it is null.
bool_t xdr_stringPtr_(XDR *xdrs, char **sp, u_int size);

bool_t xdr_time_t(XDR *xdrs, time_t *t);
bool_t xdr_VNlong(XDR *xdrs, int64_t *v);
bool_t my_xdr_float(XDR *xdrs, float *f);
bool_t xdr_var_string(XDR *xdrs, char **sp);
bool_t xdr_array_string(XDR *xdrs, char **array, int maxLen, int count);
bool_t xdr_stringLen(XDR *xdrs, stringLen *str, VNHeader *hdr);
bool_t xdr_lenData(XDR *xdrs, lenData *ld);
bool_t xdr_vnLimit(XDR *xdrs, vnLimit *lim, VNHeader *hdr);
bool_t xdr_portno(XDR *xdrs, u_short *port);
bool_t xdr_address(XDR *xdrs, in_addr_t *addr);
// Decoding points hostName into one library-owned area that the next decode reuses.
bool_t xdr_debugReq(XDR *xdrs, debugReq *req, VNHeader *hdr);
bool_t xdr_stat(XDR *xdrs, struct stat *st, VNHeader *hdr);
bool_t xdr_vnRusage(XDR *xdrs, vnRusage *ru, VNHeader *hdr);
bool_t xdr_pidInfo(XDR *xdrs, pidInfo *pi, VNHeader *hdr);
bool_t xdr_boxgauge(XDR *xdrs, boxgauge *box, VNHeader *hdr);
// Free mode releases the process, process group and container arrays and the host
// names; the host array with its process and GPU arrays stays with the owner.
bool_t xdr_jRusage(XDR *xdrs, jRusage *jru, VNHeader *hdr);
bool_t xdr_gpuInfo(XDR *xdrs, gpu_info *gpu, VNHeader *hdr);
bool_t xdr_cpuInfo(XDR *xdrs, cpuInfo *cpu, VNHeader *hdr);
bool_t xdr_nicInfo(XDR *xdrs, nicInfo *nic, VNHeader *hdr);
bool_t xdr_diskIOInfo(XDR *xdrs, diskIOInfo *disk, VNHeader *hdr);
bool_t xdr_numaInfoStatic(XDR *xdrs, numaInfo *numa, VNHeader *hdr);
// Runs the codec in free mode, releasing what its decode allocated.
bool_t xdr_vnfree(vnXdrCodec codec, void *data, VNHeader *hdr);
// 4 plus the length rounded up to a multiple of 4; 4 for null.
int getXdrStrlen(const char *s);
// System error numbers to and from the portable numbers 0 to 71 of the wire.
int errnoEncode_(int err);
int errnoDecode_(int wire);

// Batch codec conventions.
bool_t xdr_jobID(XDR *xdrs, VN_LONG_INT *jobId, VNHeader *hdr);
// Gives the two threshold arrays room for n zeroed entries; 0, or -1 without memory.
// A decoder checks n against the message before it calls this.
int allocLoadIdx(float **loadSched, float **loadStop, int *size, int n);
// The two words of a job id where a record places them apart: num() codes the job
// number, idx() the array index; on decode idx() stores the rebuilt id.
class xdrJobId_ {
public:
  xdrJobId_(XDR *xdrs, VN_LONG_INT *jobId);
  bool_t num();
  bool_t idx();

private:
  XDR *xdrs_;
  VN_LONG_INT *jobId_;
  int jobNum_ = 0;
  int arrayIdx_ = 0;
};

// -- end of sockets, framing and common codecs (internal)

// ---- site hooks, authentication, file operations ---

#include <sys/types.h>

#include <string>
#include <vector>

#include "lib.hdr.h" // lenData, vnAuth

struct hostent;
struct sockaddr_in;
struct stat;

// Site hook programs. Each runner forks one child, runs the program as a user and reaps
// the child before it returns. Output captured into a lenData is heap-owned by the
// caller: len bytes and a terminating zero byte, or data null when nothing was printed.

// Runs the submission hook: VN_SERVERDIR's esub without arguments when path is null,
// else path's esub (./esub for an empty path) with "-r". 0 with the output in ed; -1
// with vnerrno 76 when the file cannot be examined; -2 when it could not be run or
// asked for the submission to be aborted (VN_SUB_ABORT_VALUE).
int runEsub_(lenData *ed, const char *path);
// Runs argv[0] (searched through PATH when it holds no "/") as the process's real user
// and captures its standard output. 0 or -1.
int runEClient_(lenData *ed, char **argv);
// Runs the execution hook with eexec's bytes on its standard input and waits for it;
// job numbers the log lines. The hook runs as the user named by VNUSER (prefixed), else
// USER. A caller running as root must pass the user its request was authenticated for
// as authUser: a different or missing name refuses the run (-1, vnerrno 31). 0 or -1.
int runEexec_(const char *option, int job, lenData *eexec, const char *path,
              const char *authUser = nullptr);
// The output of the group hook for a user group ("-u") or host group ("-m"), as a heap
// string owned by the caller, or null when it printed nothing or failed.
char *runEGroup_(const char *type, const char *gname);

// Time limit in seconds for the site hooks (0, the default: none). When it passes, the
// hook is killed and the runner fails with vnerrno 12. Returns the previous limit.
int setHookTimeout_(int seconds);


// The process steps that the hook runners and the verifier share.
inline constexpr size_t VN_HOOK_PATH_MAX = 4096;
// The ids and groups a child takes to run a program as a user, found before the fork so
// that the child itself only makes system calls.
struct hookUser_ {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups; // filled only for a privileged caller
};
// 0, or -1 when the name is null, empty or has no password entry.
int hookUserByName_(const char *name, hookUser_ *user);
// In the child: the groups (when privileged), the group id, then the user id. 0 or -1.
int hookTakeUser_(const hookUser_ &user);
void hookCloseFrom_(int lowfd);
// Default action for signals 1 to 64, an empty signal mask and no pending alarm.
void hookDefaultSignals_();
// Makes from the descriptor to (clearing close-on-exec when they are the same).
int hookMoveFd_(int from, int to);
// A monotonic deadline in milliseconds, seconds from now; -1 (none) for 0 or less.
long long hookDeadline_(int seconds);
// Writes or reads exactly len bytes before the deadline (-1: none). A reader that has
// gone gives -1 with EPIPE instead of SIGPIPE; the end of input gives ECONNRESET, the
// deadline ETIMEDOUT. A descriptor used with a deadline must be nonblocking.
ssize_t hookWriteAll_(int fd, const void *buf, size_t len, long long deadline);
ssize_t hookReadAll_(int fd, void *buf, size_t len, long long deadline);
// Waits for a child until the deadline: 0 with its status, or -1 (ETIMEDOUT, ECHILD).
int hookWait_(pid_t pid, int *status, long long deadline);
// Runs argv as the user with its standard output captured into ed (the common runner of
// runEsub_, runEClient_ and runEGroup_); timeoutSeconds 0 waits without limit.
int getEData_(lenData *ed, char **argv, const char *user, int timeoutSeconds);

// Request authentication. The token program and the verifier answer within this many
// seconds (default 30) or are taken for hung: killed, and the request fails.
int setAuthTimeout_(int seconds);
// Fills the block for a connection to host: 0, or -1 with vnerrno 29 or 77.
int getClientAuthTokens(vnAuth *auth, const char *host);
// 0 when the verifier accepts the block's token, else -1.
int verifyAuthTokens(vnAuth *auth, struct sockaddr_in *from);
// Where the verifier's administrator name comes from: a function that returns the
// cluster's first administrator, or its manager when it lists none, or null. Null (the
// default) asks the load information daemon. The lookup happens once per process;
// vnResetAuth_ forgets it and the running verifier.
using vnAdminSourceFn = const char *(*)();
vnAdminSourceFn vnSetAdminSource_(vnAdminSourceFn fn);
void vnResetAuth_();
// The administrator the verifier runs as (a name with a password entry), or null.
const char *getVNAdmin();

// Automounter-aware file operations. hp names the host that holds the file (null: no
// host fallback); each returns what its system call returns.
extern char chosenPath[4096];
int mychdir_(const char *path, struct hostent *hp);
int myopen_(const char *filename, int flags, int mode, struct hostent *hp);
FILE *myfopen_(const char *filename, const char *type, struct hostent *hp);
int mystat_(const char *filename, struct stat *sbuf, struct hostent *hp);
int mychmod_(const char *filename, mode_t mode, struct hostent *hp);
int mymkdir_(const char *filename, mode_t mode, struct hostent *hp);
int myunlink_(const char *filename, struct hostent *hp, int doMount);
int myrename_(const char *from, const char *to, struct hostent *hp);
int myexecv_(const char *filename, char **argv, struct hostent *hp);
int copyMkDirP(const char *file);
int mymkdir_p(const char *path, mode_t mode);
char *mountNet_(struct hostent *hp);
int netHostChdir(const char *path, struct hostent *hp);
// Loads the automounter prefix table from the NIS map auto.master; 0 or an error code.
int getMap_();

// The NIS client calls behind the prefix table, so tests can give a map. Null restores
// libnsl's yp_get_default_domain and yp_all.
struct ypall_callback;
struct vnNisOps_ {
  int (*getDefaultDomain)(char **domain);
  int (*all)(const char *domain, const char *map, const struct ypall_callback *cb);
};
void vnSetNisOps_(const vnNisOps_ *ops);
// Forgets the loaded prefix table, so the next mychdir_ that needs it loads it again.
void vnResetAmMap_();
// Called with every path an operation tries (null: none); for tests that follow the order.
using vnAmAttemptFn = void (*)(const char *path);
vnAmAttemptFn vnSetAmAttemptHook_(vnAmAttemptFn fn);

// -- end of site hooks, authentication, file operations
// ---- channels ---

#include <netinet/in.h>
#include <sys/time.h>

// The kind of socket behind a channel.
enum chanType {
  CH_TYPE_UDP = 0,
  CH_TYPE_TCP = 1,
  CH_TYPE_LOCAL = 2,
  CH_TYPE_PASSIVE = 3,
  CH_TYPE_NAMEDPIPE = 4
};

enum chanState {
  CH_FREE = 0,    // slot not in use
  CH_DISC = 1,    // socket exists, not connected
  CH_PRECONN = 2, // nonblocking connect in progress
  CH_CONN = 3,    // connected (or a UDP socket bound to one peer)
  CH_WAIT = 4,    // server socket waiting for clients or datagrams
  CH_INACTIVE = 5 // left out of polling until reactivated
};

// One message of a channel queue. A queue head carries no data and links to itself when
// the queue is empty. Outside a queue, chanRPC takes the forw of its request buffer as an
// optional second block sent behind the message.
struct Buffer {
  Buffer *forw;
  Buffer *back;
  char *data;
  int pos;     // bytes already read or written
  int len;     // bytes of the whole message
  int stashed; // non-zero: chanFreeBuf_ leaves the buffer alone
};

// One slot of the channel table.
struct chanData {
  int handle; // socket descriptor; -1 marks a slot that may be handed out again
  chanType type;
  chanState state;
  chanState prestate; // the state saved by chanInactivate_
  int chanerr;        // why chanPoll last reported an exception (CHANERR_*)
  Buffer *send;       // send queue head; null for a blocking channel
  Buffer *recv;       // receive queue head; null for a blocking channel
  int revents;        // CHAN_EV_* bits set by the last chanPoll
};

// revents bits.
inline constexpr int CHAN_EV_READ = 0x01;   // complete message waiting (or readable)
inline constexpr int CHAN_EV_WRITE = 0x04;  // serviced or writable
inline constexpr int CHAN_EV_EXCEPT = 0x08; // hang-up or failed I/O; chanerr says why

// chanerr values.
inline constexpr int CHANERR_WRITE = 2;      // a write failed
inline constexpr int CHANERR_BAD_HEADER = 7; // a header could not be decoded or was refused
inline constexpr int CHANERR_READ = 11;      // the peer closed or a read failed
inline constexpr int CHANERR_NO_MEM = 23;    // no memory for a receive buffer

// cherrno values.
enum chanErrorNumber {
  CHANE_NOT_CONNECTED = 2, // no socket, still connecting, or no queues
  CHANE_CONN_FAILED = 3,   // nonblocking open failed
  CHANE_NO_CHANNEL = 5,    // no free channel
  CHANE_BAD_INDEX = 8,     // index outside the table
  CHANE_NO_SOCKET = 9,     // closing a channel without a socket
  CHANE_QUEUE_EMPTY = 10   // receive queue is empty
};

// Options of the channel creators and modes of chanSetMode_.
inline constexpr int CHAN_OP_NOQUEUE = 0x04;  // chanOpenSock_: no queues
inline constexpr int CHAN_OP_NONBLOCK = 0x10; // chanOpenSock_: nonblocking socket
inline constexpr int CHAN_OP_SOREUSE = 0x40;  // chanServSocket_: SO_REUSEADDR
inline constexpr int CHAN_MODE_BLOCK = 1;
inline constexpr int CHAN_MODE_NONBLOCK = 2;

// The table (chanMaxSize slots, of which 0 to chanIndex-1 have been handed out) and the
// channel error number of the queue operations and the nonblocking open.
extern chanData *channels;
extern int chanMaxSize;
extern int chanIndex;
extern int cherrno;

int chanInit_();
int chanServSocket_(int type, unsigned short port, int backlog, int options);
int chanClientSocket_(int domain, int type, int options);
int chanAccept_(int chfd, struct sockaddr_in *from);
int chanOpenSock_(int s, int options);
// Address and port in network byte order.
int chanOpen_(in_addr_t iaddr, in_port_t port, int options);
// Time-outs in milliseconds.
int chanConnect(int chfd, struct sockaddr_in *peer, int timeout, int options);
int chanSendData(int chfd, const char *buf, int len, struct sockaddr_in *peer);
int chanReceiveData(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);
int chanRPC(int chfd, Buffer *in, Buffer *out, VNHeader *outhdr, int timeout);
int chanClose_(int chfd);
void chanCloseAll_();
void chanCloseAllBut_(int chfd);
int chanEnqueue_(int chfd, Buffer *msg);
int chanDequeue_(int chfd, Buffer **buf);
int chanRead_(int chfd, char *buf, int len);
int chanWrite_(int chfd, char *buf, int len);
// Time-out in seconds.
int chanReadNonBlock_(int chfd, char *buf, int len, int timeout);
int chanSock_(int chfd);
int chanSetMode_(int chfd, int mode);
void chanInactivate_(int chfd);
void chanActivate_(int chfd);
int chanAllocBuf_(Buffer **buf, int size);
int chanFreeBuf_(Buffer *buf);
int chanFreeStashedBuf_(Buffer *buf);
// Services every pollable channel once, waiting at most the time-out's whole seconds;
// stores the table's address in *chans and returns the number of ready channels.
int chanPoll(chanData **chans, struct timeval *timeout);
// The largest body the polled receive path accepts from a peer (initially 256 MiB, at
// most what a buffer length can hold); a larger announcement drops the connection and
// marks the channel with an exception. Returns the previous limit.
unsigned chanSetRecvLimit_(unsigned bytes);

// -- end of channels
// ---- YAML configuration store -------------------------------------------------------

#include <cyaml/cyaml.h>
#include <string>

// The libcyaml log function of every YAML file of the system: "YAML: " and the message,
// without its line end, through vvnSysLog. A warning sets the store's warning flag to -2,
// an error to -1.
void sysLogYaml(cyaml_log_t level, void *ctx, const char *fmt, va_list args);

// The libcyaml configuration of the store: sysLogYaml, the default allocator, warnings
// and errors, unknown keys skipped.
extern const cyaml_config_t vnYamlConfig_;

// Schemas of the store's documents (top-level pointers to the record).
extern const cyaml_schema_value_t vornConfSchema_;
extern const cyaml_schema_value_t qConfSchema_;
extern const cyaml_schema_value_t ugConfSchema_;
extern const cyaml_schema_value_t uConfSchema_;
extern const cyaml_schema_value_t hgConfSchema_;
extern const cyaml_schema_value_t limitConfSchema_;
extern const cyaml_schema_value_t paramsConfSchema_;
extern const cyaml_schema_value_t powerConfSchema_;
extern const cyaml_schema_value_t scaleConfSchema_;
extern const cyaml_schema_value_t ressResourcesSchema_;
extern const cyaml_schema_value_t sharedResSchema_;

// List entries and field tables of the sections, for the schemas above.
extern const cyaml_schema_value_t vnHostEntry_;
extern const cyaml_schema_value_t vnQueueEntry_;
extern const cyaml_schema_value_t vnUgroupEntry_;
extern const cyaml_schema_value_t vnUserEntry_;
extern const cyaml_schema_value_t vnHgroupEntry_;
extern const cyaml_schema_value_t vnLimitEntry_;
extern const cyaml_schema_value_t vnAppProfileEntry_;
extern const cyaml_schema_field_t vnParamsFields_[];
extern const cyaml_schema_field_t vnPowerFields_[];
extern const cyaml_schema_field_t vnScaleFields_[];

// Loads one YAML document of the store from bytes: the format rules that libcyaml does
// not check itself (strict numbers, enumerations given as numbers, repeated unknown keys,
// the warning for an unknown key) are checked first, then libcyaml loads it. Returns
// CYAML_OK with *out set (null for an empty document) or libcyaml's error.
cyaml_err_t vnYamlLoadData_(const char *data, size_t len, const cyaml_schema_value_t *schema,
                            void **out);
// The same for a file; *missing is set when the file does not exist (nothing logged).
cyaml_err_t vnYamlLoadFile_(const char *path, const cyaml_schema_value_t *schema, void **out,
                            bool *missing);
// Releases a document loaded or built for a schema; null does nothing.
cyaml_err_t vnYamlFree_(const cyaml_schema_value_t *schema, void *doc);
// Releases the texts and lists inside one record of a mapping, leaving its numbers.
void vnYamlFreeFields_(const cyaml_schema_field_t *fields, void *record);
// Releases a list of count entries of the entry schema; *array becomes null, *count 0.
void vnYamlFreeList_(const cyaml_schema_value_t *entry, void **array, int *count);

// Field shorthands of the store's schemas: a text with an upper length (CYAML_UNLIMITED
// for none), an integer, and a list of texts with its X_count member.
#define VN_YAML_TEXT(key, type, member, max)                                                  \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER, type, member, 0, max)
#define VN_YAML_OTEXT(key, type, member, max)                                                 \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member, 0, max)
#define VN_YAML_OINT(key, type, member) CYAML_FIELD_INT(key, CYAML_FLAG_OPTIONAL, type, member)
#define VN_YAML_OLIST(key, type, member, entry, max)                                          \
  CYAML_FIELD_SEQUENCE_COUNT(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member,      \
                             member##_count, entry, 0, max)
// A list entry that is a text without bound.
extern const cyaml_schema_value_t vnYamlTextEntry_;
// The "%s/%s" path of a store file; false when it would not fit the 4096-byte bound.
bool vnYamlPath_(const char *dir, const char *file, std::string &path);

// Host name ranges: node[01-12] stands for node01 ... node12.
// Expands one word into a library buffer (valid until the next call) of names joined by
// single blanks; returns the number of names (1 for a word that is no range).
int expandHostList(const char *inname, char **outname);
// Expands every blank-separated word of str, which it releases; returns a new text, or
// null when str is null or holds no word.
char *expandHostListReplace(char *str);
// Expands the names of the cluster's host entries in place: one entry per name.
void expandHostStruct(struct cluster *cluster);
char *dup_name(const char *name);
char **dup_namelist(char **names, int count);

// Writer steps.
// Keeps a copy of confPath/confFile as confPath/history/confFile.<stamp>.<ms> and prunes
// copies of the same file older than 31 days; 0 when saved or nothing to save.
int confSaveHistory(const char *confPath, const char *confFile);
// Saves a sub-file document through its schema (history copy, then an atomic replace).
int writeConfFile(const char *confPath, const char *filename, const void *conf,
                  const cyaml_schema_value_t *schema);

// Configuration-store overrides of the library environment.
// The floating client host name ("ip-a-b-c-d"), or null.
extern char *myIPHostname;
// Sets the CGROUP_* switches named by the words of cgroupStr.
void setCgroup(const char *cgroupStr);
// True when the store says that a caller list's built-in default of key must not be
// filled: VN_ROOT_REX when general.rootcanrun is "no". The defaults step asks it for each
// key before it fills the built-in default.
bool initenvStoreSkipsDefault_(const char *key);
// The local host name and the IPv4 resolver of the floating-client rule; tests replace
// them. A null member restores the system's.
struct vnEnvHostFns_ {
  int (*hostName)(char *buf, size_t len);
  bool (*resolve)(const char *name, unsigned char addr[4]);
};
void vnSetEnvHostFns_(vnEnvHostFns_ fns);

// -- end of YAML configuration store
// ---- node resources ---

// Adds addend into target field by field; an unmeasured value never lowers a measured one.
void vnRusageAdd_(vnRusage *target, const vnRusage *addend);
// vnGetNumCPUs over another file than /proc/cpuinfo.
int *vnGetNumCPUsFrom_(const char *path, int hyperthreads, int *count);

// Paths and limits of the GPU code; the defaults are the vendors' paths, tests move them.
struct gpuSettings {
  const char *rocmSmi = "/usr/bin/rocm-smi";
  const char *iluvatarDevice = "/dev/iluvatar0";
  const char *efsmi = "/usr/sbin/efsmi";
  const char *npuSmi = "/usr/local/sbin/npu-smi";
  const char *nvidiaSmi = "/usr/bin/nvidia-smi";
  const char *cacheFile = "/tmp/vnnv.out"; // metrics cache
  int numaTimeout = 5;                     // seconds a numa_cmd may run
  int metricsTimeout = 30;                 // seconds a metrics_cmd may run
};
extern gpuSettings vnGpuSettings_;

// Index of the active specification (the first whose discovery file exists), or -1.
int gputype_(gpuConf *conf);
// Runs cmd and writes its output over path without following a link there.
int cmd_output_to_file(const char *cmd, const char *path);
// first_device without its trailing digits; the name of GPU n's device; both in
// library storage valid until the next call.
const char *gpuDevicePrefix(const char *device);
const char *gpuDeviceName(const char *device, int gpu);
// Runs the numa_cmd; its output (a new string the caller frees) or -1.
int run_numa_command(const char *cmd, char **output);
void handle_timeout(const char *who, pid_t pid);
void evenly_distribute_gpus(int nGpus, numaInfo *info);
// gpusAllocatedOnTheHost for a given host name.
int *gpusAllocatedOnHost_(const char *value, const char *host, int *count);
// Forgets the loaded gpu.yaml, the active specification and the missing GPUs.
void resetGpuState_();

// The topology tree: host, sockets, nodes, cores and (when threads are bound) threads.
enum numaObjType { NUMA_HOST = 0, NUMA_SOCKET = 1, NUMA_NODE = 2, NUMA_CORE = 3, NUMA_THREAD = 4 };

struct numa_obj {
  numa_obj *forw, *back; // circular sibling list
  numa_obj *parent;
  numa_obj *child; // head of the children's list: an object that only anchors it
  int type;
  int total; // binding units below
  int used;  // binding units below in use
  int index; // logical index
  int bound; // bindings holding this unit (a flag in the simulated layout)
  int os_index;
  void *hw; // the hwloc object; null in the simulated layout
};

extern numa_obj *numaTopology;
extern numa_obj **numaCores; // binding units by logical index
extern int num_numa_cores;

int is_bind_thread();
numa_obj *alloc_numa_obj(int type, int index, int os_index);
numa_obj *newChild(numa_obj *parent, int type, int index, int os_index);
void link_sibling(numa_obj *head, numa_obj *o);
numa_obj *create_obj(numa_obj *parent, int type, int index, int total);
int create_test_topology(int threads);
int init_numa_cores();
int fill_numa_cpu_info(numaInfo *info);
numa_obj *find_numa_obj(int type, int index);
int collect_cores(numa_obj *o, int request, int *out, int *found);
// Drops the layout, the tree and the hwloc topology.
void resetNumaTopology_();

// -- end of node resources

// ---- load and cluster records ---

// Header versions above which fields of the host records travel.
inline constexpr unsigned VN_VER_HOST_EXT = 920;    // ext and the CPU, network and disk records
inline constexpr unsigned VN_VER_HOST_ID = 9220;    // hostid
inline constexpr unsigned VN_VER_HOST_IP = 9221;    // ip4_addr
inline constexpr unsigned VN_VER_HOST_LI = 9230;    // numIndex and li
inline constexpr unsigned VN_VER_HOST_NUMA = 10259; // the NUMA layout

// Helpers of the load and cluster codecs. A count that decoding checks: not negative,
// and `each` bytes of every item fit in what is left of the message.
bool_t xdrCount_(XDR *xdrs, int *n, u_int each);
// A string of at most bound characters in memory of its own: decoding allocates exactly
// what it holds, free mode releases it, encoding sends null as "".
bool_t xdrStrCopy_(XDR *xdrs, char **sp, u_int bound);
// Releases n strings and their array.
void freeStrings_(char **list, int n);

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

// -- end of load and cluster records

// ---- load information client ---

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
// sender. 0, or -1 with 12, 70 or 2.
int rcvreply_(int chan, char *buf, sockaddr_in *from);
void err_return_(int replyCode);
// Makes addr (network order) the master's address of the UDP master and TCP slots and
// port the TCP port; closeChannels makes both reconnect.
void setLimMaster_(in_addr_t addr, u_short port, bool closeChannels = true);

// The cluster name (LS_GET_CLUSNAME) or the master (LS_GET_MASTINFO, LS_GET_MASTINFO2)
// into name, of size bytes. 0 or -1.
int getMyMaster(int code, char *name, int size);
clusterInfo *expandSCinfo(clusterInfoReply *reply);
hostInfo *expandSHinfo(hostInfoReply *reply);
// Names of the bits set in count bits of words / in a 32-bit mask; the count taken, or
// -1 with vnerrno 23.
int expandList1_(char ***list, int count, int *words, char **names);
int expandList_(char ***list, int mask, char **names);
int copyAdmins_(clusterInfo *entry, shortCInfo *row);

// Each load index name followed by ":", in a buffer replaced at every call; null with 3
// (no name, or 4097 bytes or more) or 23.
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

// -- end of load information client

#include "libs.events.h"

#include "lib.rexec.h" // remote execution client
