// daemon.h: what the batch daemons share: the fatal exit, their ports, the effective user,
// allocation that stops the daemon, start-up checks, the header-only error reply, detaching,
// locating sibling programs, restart, and the administrator's error report.
#pragma once

#include "lib.h"
#include "list.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/types.h>

// ---- the daemon's process-wide state, set by its main ----

// Debug level: 0 normally; any level above 0 is debug mode.
extern int debug;
// The configuration directory given on the command line, or null.
extern char *daemonEnvDir_;
// The listening socket that die shuts down on the way out; -1 when there is none.
extern int daemonListenSock_;
// The daemon's parameter table (ended by an entry with a null name), which its main reads
// from vn.conf and points this at before the start-up checks.
extern config_param *daemonParams_;
// The entry named name of the parameter table (the last one when a name is listed
// twice), or null when the table or the name is missing.
config_param *daemonParam_(const char *name);
// Its value, null when unset or not listed.
const char *daemonParamValue_(const char *name);

// ---- fatal exit ----

// Exit codes of die; 1 to 99 are signal numbers.
enum {
  DIE_JM_FATAL = 101,
  DIE_JM_NOMEM = 102,
  DIE_JM_RESTART = 103,
  DIE_JM_SHUTDOWN = 104,
  DIE_SCHED_RESIGN = 201,
  DIE_SCHED_RECONFIG = 202,
  DIE_SCHED_FATAL = 203,
  DIE_SCHED_NOMEM = 204,
  DIE_SCHED_BADCONF = 205,
  DIE_SERVICE_FATAL = 301,
  DIE_SERVICE_RESIGN = 302,
};
// Logs the exit line of the code, releases the event-log lock, shuts the listening socket
// down and exits with the code (a parent sees its low 8 bits).
[[noreturn]] void die(int code);

// ---- ports, in network byte order; 0 until get_ports sets them ----

extern uint16_t sched_port;
extern uint16_t jm_port;
extern uint16_t service_port;
// The ports in debug mode when their parameters are unset.
inline constexpr int DEBUG_SCHED_PORT = 40000;
inline constexpr int DEBUG_JM_PORT = 40001;
inline constexpr int DEBUG_SERVICE_PORT = 40002;
// 0, or -1 when a needed service name is not registered (reported to the administrator).
int get_ports();

// ---- effective user ----

// Makes uid the effective user (through root between two other users) and returns the
// effective user before the call; errno is kept. Nothing changes in debug mode. A change
// that fails ends the daemon with die(203).
uid_t chuser(uid_t uid);

// ---- allocation ----

// A copy of text (of "" for null); running out of memory ends the daemon with die(204).
char *safeSave(const char *text);
// The allocation, or null after a log line naming caller.
void *myMalloc(size_t len, const char *caller);
void *myCalloc(size_t count, size_t size, const char *caller);

// ---- start-up ----

// Ends the daemon with die(203) when VN_CONFDIR, VN_SERVERDIR or VN_SHAREDIR is unset, and
// fills the defaults of VN_MAILTO, VN_MAILPROG and VN_CRDIR.
void initDaemon();
// A reply made of the header alone, with the reply code as its operation code; failures
// are logged and the caller goes on.
void errorBack(int chan, int replyCode, struct sockaddr_in *from);
// Closes every descriptor from 3 up to the open-files limit, except fd.
void closeExceptFD(int fd);
// Detaches into the background; only the child returns.
void daemonize_();
// Remembers the directory of the running program (argv[0]) before any change of directory.
void saveDaemonDir_(const char *argv0);
// The directory saveDaemonDir_ remembered.
const char *daemonDir_();
// The daemon directory followed by name (which begins with "/") when that is executable,
// else serverDir followed by name; a path that does not fit gives "". Static storage.
char *getDaemonPath_(const char *name, const char *serverDir);
// Restarts the job manager program by re-execution: the parent ends with die(103); only a
// failed fork returns (its negative result).
int reborn();
// Moves every entry of the ring onto one module-wide head, which it returns; head is left
// empty and what the module-wide head held before is dropped.
listEntry *tmpListHeader(listEntry *head);
// Logs every 2 seconds until a debugger changes the course; for attaching one.
void hang_me();

// ---- the administrator's error report and the event-log lock ----

// The administrator's user name; no service sets it, so reports end the daemon.
extern char *vnManager;
// Reports text to the administrator; ends the daemon with die(203) when no administrator
// is known.
void vnMErr(const char *text);
// Reports msg with the text of the current system error.
void vnMpErr(const char *msg);
// The address of user on host by the VN_MAILTO pattern (^U or !U the user, ^H or !H the
// host); a user name holding "@" is the address itself. False when it does not fit in size.
bool addr_process(char *buf, size_t size, const char *user, const char *host, const char *pattern);
// Starts the mail program of VN_MAILPROG for the user on the host and returns a stream for
// the message after its header lines; standard error when the mail cannot be started.
FILE *smail(const char *to, const char *tohost);
// Finishes a message of smail.
void mclose(FILE *file);
// Mails a job report to a user.
void merr_user(const char *user, const char *host, const char *msg, const char *type);

// ---- the master lock file ----

// Exit codes that the lock routines give to die: not the master, a fatal error.
inline constexpr int LOCK_NOT_MASTER = DIE_SCHED_RESIGN;
inline constexpr int LOCK_FATAL = DIE_SCHED_FATAL;
// Takes the lock file "#vn.lock" under VN_SHAREDIR/data: 0, or the exit code. With local
// set, most failures give 0.
int getElock(int local);
// getElock, ending the daemon with its code on failure, then setLockOwnerPid.
void getElogLock(int local);
void setLockOwnerPid();
// Rewrites the file's first byte so that its time changes: 0, or 203 (0 with local).
int touchElock(int local);
void touchElogLock(int local);
// Removes the event-log lock when this process took it; no service takes it.
void releaseElogLock();
// The pause between two looks at a lock held by another daemon (2500 ms); tests set it.
extern int lockCheckPauseMs_;
