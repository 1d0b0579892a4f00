// lib.eexec.h: site hook programs, request authentication and the automounter-aware
// file operations.
#pragma once

#include "lib.hdr.h" // lenData, vnAuth
#include "vorn.h"

#include <cstdio>
#include <sys/types.h>

#include <string>
#include <vector>

struct hostent;
struct sockaddr_in;
struct stat;

// Site hook programs. Each runner forks one child, runs the program as a user and reaps
// the child before it returns. Output captured into a lenData is heap-owned by the
// caller: len bytes and a terminating zero byte, or data null when nothing was printed.

// Runs the submission hook: VN_SERVERDIR's esub without arguments when path is null,
// else path's esub (./esub for an empty path) with "-r". 0 with the output in ed; -1
// with vnerrno VNE_ESUB when the file cannot be examined; -2 when it could not be run or
// asked for the submission to be aborted (VN_SUB_ABORT_VALUE).
int runEsub_(lenData *ed, const char *path);
// Runs argv[0] (searched through PATH when it holds no "/") as the process's real user
// and captures its standard output. 0 or -1.
int runEClient_(lenData *ed, char **argv);
// Runs the execution hook with eexec's bytes on its standard input and waits for it;
// job numbers the log lines. The hook runs as the user named by VNUSER (prefixed), else
// USER. A caller running as root must pass the user its request was authenticated for
// as authUser: a different or missing name refuses the run (-1, vnerrno VNE_USER_DENIED). 0 or -1.
int runEexec_(const char *option, int job, lenData *eexec, const char *path,
              const char *authUser = nullptr);
// The output of the group hook for a user group ("-u") or host group ("-m"), as a heap
// string owned by the caller, or null when it printed nothing or failed.
char *runEGroup_(const char *type, const char *gname);

// Time limit in seconds for the site hooks (0, the default: none). When it passes, the
// hook is killed and the runner fails with vnerrno VNE_TIMEOUT. Returns the previous limit.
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
// Runs argv as the user with its standard output captured into ed (the common runner of
// runEsub_, runEClient_ and runEGroup_); timeoutSeconds 0 waits without limit.
int getEData_(lenData *ed, char **argv, const char *user, int timeoutSeconds);

// Request authentication. The token program and the verifier answer within this many
// seconds (default 30) or are taken for hung: killed, and the request fails.
int setAuthTimeout_(int seconds);
// Fills the block for a connection to host: 0, or -1 with vnerrno VNE_BAD_USER or VNE_AUTH.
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
