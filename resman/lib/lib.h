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

private:
  size_t maxStored_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t length_ = 0;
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

// -- end of logger (internal)

// ---- signals and sleeping -----------------------------------------------------------

// -- end of signals and sleeping (internal)

// ---- host names and host lists ------------------------------------------------------

// -- end of host names and host lists (internal)

// ---- containers ---------------------------------------------------------------------

// -- end of containers (internal)

// ---- time windows and small utilities -----------------------------------------------

// -- end of time windows and small utilities (internal)

// ---- sockets, framing and common codecs ----------------------------------------------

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
// The name under which a variable is set or read for the programs the library starts:
// a leading VN replaced by VN_ENV_PREFIX. Valid until the next call.
const char *hookEnvName_(const char *name);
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
// cluster's first administrator, or its manager when it lists none, or null. The
// lookup happens once per process; vnResetAuth_ forgets it and the running verifier.
using vnAdminSourceFn = const char *(*)();
vnAdminSourceFn vnSetAdminSource_(vnAdminSourceFn fn);
void vnResetAuth_();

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
