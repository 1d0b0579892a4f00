// vnexe.h: the remote execution server's process-wide state, its client and task records,
// and the routines its files share (start-up and loop, connection acceptance, records).
#pragma once

#include "daemon.h"
#include "lib.h"
#include "lib.msg.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <vector>

// ---- sizes and limits ----

inline constexpr int EXE_CLIENT_SLOTS = 101;
inline constexpr int EXE_MAX_CLIENTS = 100;
inline constexpr int EXE_MAX_GROUPS = 65536;
// A task's output is not read again while this much waits for the relay.
inline constexpr int EXE_CHILD_BUF_HIGH = 4096;
inline constexpr int EXE_WAIT_SECONDS = 15;
// The largest connect body accepted: what the client library's connect buffer can hold.
// The length comes from a peer not yet authenticated, so nothing larger is allocated.
inline constexpr int EXE_CONNECT_MAX = 5280;
// The largest request or task message body taken from an authenticated peer: an
// environment or argument list well past the system's own limit still fits.
inline constexpr int EXE_REQUEST_MAX = 4 << 20;
inline constexpr int EXE_LISTEN_BACKLOG = 1024;
inline constexpr int EXE_CTRL_PORT_OFFSET = 5;
inline constexpr int EXE_DEBUG_PORT = 36002;
inline constexpr int EXE_PERIODIC_SECONDS = 1800;

// Job mode flags.
inline constexpr int JM_FLAG_STDIN = 1;
inline constexpr int JM_FLAG_STDOUT = 2;
inline constexpr int JM_FLAG_STDERR = 4;
inline constexpr int JM_FLAG_TERM = 8;

// ---- buffers and channels of the relay ----

struct RelayBuf {
  char buf[8208];
  char *bp;
  int bcount;
};

struct RelayLineBuf {
  char buf[4112];
  char *bp;
  int bcount;
};

struct outputChannel {
  int fd;
  RelayBuf *buffer;
  int endFlag; // end of the stream seen
  int retry;   // a flush is owed once the buffer empties
  int bytes;   // bytes taken from the stream so far
};

struct ttChannel {
  int fd;
  RelayBuf *rbuf;
  int rcount;
  RelayLineBuf *wbuf;
  int wcount;
  int opCode;
};

struct taggedConn {
  ttChannel sock;
  int rtag;
  int wtag;
  int *task_duped;
  int num_duped;
};

struct ttyStruct {
  struct termios attr;
  struct winsize ws;
};

struct sigStatusUsage {
  int ss;
  struct rusage ru;
};

// ---- the records ----

struct client {
  int client_sock;
  int ruid;
  int gid;
  char *username;
  char *clntdir;
  char *homedir;
  ttyStruct tty;
  char **env;
  int ngroups;
  gid_t groups[EXE_MAX_GROUPS];
  struct hostent hostent;
  lenData eexec;
};

struct child {
  client *backClnPtr;
  int rpid;
  int rppid;
  int pid;
  int refcnt;
  int info;
  int stdio;
  outputChannel std_out;
  outputChannel std_err;
  ttChannel remsock;
  int rexflag;
  char server;
  char c_eof;
  char running;
  char sigchild;
  int wait;
  sigStatusUsage *sigStatRu;
  int endstdin;
  RelayBuf i_buf;
  int stdin_up;
  char slavepty[64];
  char **cmdln;
  time_t dpTime;
  char *cwd;
  char username[1024];
  char fromhost[64];
  int sent_eof;
  int sent_status;
};

// ---- process-wide state ----

// The parameter table, in the order of the EXE_* indexes below, ended by a null name.
enum exeParamIndex {
  VN_EXE_DEBUG_,
  VN_SERVERDIR_,
  VN_AUTH_,
  VN_LOGDIR_,
  VN_ROOT_REX_,
  VN_LS_PORT_,
  VN_EXE_PORT_,
  VN_ID_PORT_,
  VN_USE_HOSTEQUIV_,
  VN_EXE_ACCTDIR_,
  VN_EXE_ACCT_,
  VN_DEBUG_EXE_,
  VN_TIME_EXE_,
  VN_LOG_MASK_,
  VN_EXE_RLIMIT_UNLIM_,
  VN_CMD_SHELL_,
  VN_ENABLE_PTY_,
  VN_TMPDIR_,
  VN_BINDIR_,
  VN_LIBDIR_,
  VN_EXE_TIMEOUT_,
  VN_EXE_NO_LINEBUF_,
  VN_MLS_LOG_,
  VN_PORTS_,
  VN_AUTH_TIMEOUT_,
  VN_DOCKER_BIN_,           // the container tool; /usr/bin/docker when unset
  VN_DOCKER_ALLOW_OPTIONS_, // container options that grant privilege and that users may give
  EXE_PARAM_COUNT
};
extern config_param exeParams[EXE_PARAM_COUNT + 1];

extern client *clients[EXE_CLIENT_SLOTS];
extern int clientCnt;
extern child **children;
extern int childCnt;
extern int childSlots; // entries children can hold
extern taggedConn conn2TT;
extern LIST_T *exeNotifyList;
extern int accept_sock;
extern int ctrlSock;
extern struct sockaddr_in ctrlAddr;
extern int allow_accept;
extern int childExe;
extern int child_go;
extern volatile sig_atomic_t exeInterrupted;
extern int restart_argc;
extern char **restart_argv;
extern int jmMode;
extern int jmFlags;
extern char Myhost[256];
extern char myHostType[256];
extern int lastChildExitStatus;
extern ttyStruct defaultTty;
extern int parentExePort;
extern int childExePort;
extern const char gobuf[];
// The hand-off channel of a process that gave its listening socket to a successor; -1.
extern int exeHandoffChan;
// The sequence number that replies of this connection carry.
extern int exeSeqNo;

// The kept processes and whether usage requests asked to keep them.
extern listSet *exeKeptPids;
extern int exeKeepPid;

// ---- start-up and the loop ----

// Logs "Exiting" for a failure and ends the process.
[[noreturn]] void exeExit(int status);
void initExe();
void init_AcceptSock();
void initSignals();
void periodic();
[[noreturn]] void exeMainLoop();
// The entry of the program; main calls it.
int vnexeMain(int argc, char **argv);

// ---- connections ----

void doacceptconn();
int recvConnect(int s, exeConnect *connReq, vnIoFunc readFunc, vnAuth *auth);
void childAcceptConn(int s, struct passwd *pw, vnAuth *auth, exeConnect *connReq,
                     struct hostent *hp);
// 0; -1 when the group or the user could not be taken, so that the process keeps root's.
int setClUid(client *cl, const char *pwField);
// Whether a connection whose block proved authUser/authUid may run as targetUid (the user
// map mapUser when not empty): the block's name must be its id's, acting as another user
// is for root and the cluster's administrators, becoming root for root alone, and root is
// refused where VN_ROOT_REX forbids it. EXEE_OK, or the refusal's code after a log line.
int exeUserAllowed(const char *authUser, int authUid, const char *mapUser, uid_t targetUid);

// ---- requests and the relay (the dispatch of the tasks' issues fills these) ----

// A header-only reply carrying code and the connection's sequence number; 0 or -1.
int sendReturnCode(int s, int code);
void doclient(client *cl);
void dochild_info(child *ch);
void dochild_stdio(child *ch, int op);
void doTtSock(int op);
void handleChildExit();
void doExeParentCtrl();
void sendNotifications();
void dochild_buffer(child *ch, int which);
void child_channel_clear(child *ch, outputChannel *channel);

// ---- records ----

void delete_client(client *cl);
void delete_child(child *ch);
int unlink_child(child *ch);
void kill_child(child *ch);
void cleanUpKeptPids();
// The sweep of an ended task's control groups, a moment after its record went.
inline constexpr std::chrono::milliseconds kExeSweepDelay{10};
void exeSweepLater(int pid, std::chrono::steady_clock::time_point now);
void exeSweepDue(std::chrono::steady_clock::time_point now);
// Milliseconds until the next sweep is due, -1 when none waits.
int exeSweepWaitMs(std::chrono::steady_clock::time_point now);
size_t exeSweepsPending();
// Before the process ends: every waiting sweep, its moment waited out.
void exeSweepAll();
void freeblk(char **blk);
char **copyArray(char **from);
uid_t setEUid(uid_t uid);
int changeEUid(uid_t uid);
void dumpClient(client *cl, const char *why);
void dumpChild(child *ch, int operation, const char *why);
void dumpExeCmdBill(exeBill *bill);
void hang();
// Adds a task record to the table; -1 when the table is full.
int addChild(child *ch);
// The slot of a record in its table, or -1.
int clientIndex(const client *cl);
int childIndex(const child *ch);
// The clean-up of a record's host copy.
void freeHostCopy(struct hostent *hp);

// ---- job mode (its issue fills this) ----

// Starts the job's command and its terminal relay to the job manager at host:port.
void vnJobStart(char **argv, int port, const char *host, bool pty);
// X11 forwarding for the job: a socket of the job's user in its private directory
// "/tmp/.qz<port>", announced on the link; the peer writes the display there. Returns with
// DISPLAY and XAUTHORITY set, or ends the server with 255.
void setup_sshx_fwd(int link, int port, uid_t user);

// A request handler: the client, the decoded header and the body's decoding stream.
using exeHandler = void (*)(client *cl, VNHeader *hdr, XDR *xdrs);
// The handler of a request code, or null for a code this server does not serve.
exeHandler exeHandlerOf(int code);

// ---- per-task requests ----

// The body of the request being served (its header's length bytes).
extern const char *exeReqBody;
void exeSetenv(client *cl, VNHeader *hdr, XDR *xdrs);
void exeStty(client *cl, VNHeader *hdr, XDR *xdrs);
void exeRKill(client *cl, VNHeader *hdr, XDR *xdrs);
void exeChdir(client *cl, VNHeader *hdr, XDR *xdrs);
void exeGetpid(client *cl, VNHeader *hdr, XDR *xdrs);
void exeRusage(client *cl, VNHeader *hdr, XDR *xdrs);
void exeFwdMsg(client *cl, VNHeader *hdr, XDR *xdrs);
// Sets name=value in the client's environment, replacing an entry of that name; 0 or -1.
int setCliEnv(client *cl, const char *name, const char *value);
// Appends name=value to the client's environment; 0 or -1.
int addCliEnv(client *cl, const char *name, const char *value);
// Copies a message to dst; the source hears EXEE_OK unless noAck. 0 or -1.
int forwardTaskMsg(int src, int dst, VNHeader *hdr, const char *body, int noAck, int pid);
// Tells the client that a task's information stream has ended.
void eof_to_client(child *ch);
// A process's real user id and start time (clock ticks since boot) from /proc; 0 or -1.
int exeProcIdentity(int pid, uid_t *ruid, unsigned long long *start);
// Signals pid only when its real user is uid (any for 0) and, when wantStart is not 0, it is
// still the process that started then; kill's result, EPERM for a refusal.
int exeSignalOwnedPid(int pid, uid_t uid, int sig, unsigned long long wantStart);
// Keeps pid for the clean-up when it is uid's (any for 0), with its start time.
void exeKeepPidOf(int pid, uid_t uid);
// SIGKILL to a kept pid if it is still the process kept; kill's result.
int exeKillKept(int pid);

// ---- the relay ----

void simu_eof(child *ch, int fd);
void declare_eof_condition(child *ch, int which);
int eofToTt(child *ch);
// What the send buffer holds, written out now within the fixed writer's time budget; 0, or -1
// when the link did not take it (the message is dropped either way).
int exeFlushTt();
// A task record that goes is no longer the owner of an end of output waiting for the link.
void exeForgetLinkTask(const child *ch);
// Reads and checks a TT2EXE_SETTTY body from the link; the settings change nothing. 0 or -1.
int exeUpdtTTY(VNHeader *hdr);
// A connected pair of loopback TCP sockets: sv[0] accepted, sv[1] connecting; 0 or -1.
int pairsocket(int family, int type, int protocol, int *sv);
// Accepts on ls until the connection from want arrives, dropping any other; -1 after
// seconds or on a failure.
int pairAccept(int ls, const sockaddr_in &want, int seconds);
void setptymode(ttyStruct *tty, int slave);
// Gives the link to the next task with output, an unreported exit or an end to declare
// (round robin), and writes what it staged.
void relayOutput();

// ---- task start ----

// The descriptors of a task being started: the pseudo-terminal master and slave with the
// slave's path, and the pairs (server's end [0], task's end [1]) of the hand-shake, standard
// input and output, standard error and the information socket; -1 where there is none.
struct taskEnds {
  int master = -1;
  int slave = -1;
  char slaveName[64] = "";
  int hs[2] = {-1, -1};
  int io[2] = {-1, -1};
  int err[2] = {-1, -1};
  int info[2] = {-1, -1};
};

// Hand-shake codes of a pseudo-terminal start.
inline constexpr int PTY_INVALID = 0;
inline constexpr int PTY_GOOD = 1;
inline constexpr int PTY_NEW = 2;
inline constexpr int PTY_NOMORE = 3;

void exeRexec(client *cl, VNHeader *hdr, XDR *xdrs);
child *doRexec(client *cl, exeBill *bill, int ttSock, int ls, bool server, int *code);
// In the server: the task's pid; in the task: 0; -1 with code set.
int forkSV(client *cl, int options, taskEnds *ends, int *code);
int forkPty(client *cl, int options, bool noEcho, taskEnds *ends, int *code);
// The server's side of the hand-shake: 0, or the code that fails the start. Bounded: a task
// side that ends or stays silent fails it.
int parentPty(int *master, char *name, int *hs, int taskPid);
// The task's side: 0 with the slave open and set up, or EXEE_PTYSLAVE.
int childPty(client *cl, char *name, int *hs, int *slave, bool noEcho);
void setPGid(client *cl, bool newSession);
// A new master, its slave's path into name (64 bytes); -1 on failure.
int ptymaster(char *name);
int ptyslave(const char *name);
int set_noecho(int fd);
// Gives a pseudo-terminal task's terminal back to root and the terminal group, readable by
// nobody else, through its master: call it before the master is closed (nothing happens once
// it is, or for a socket task).
void exeReleasePty(child *ch, const char *who);
// Places a started task into the control groups its client's environment selects.
void exeTaskCgroups(client *cl, exeBill *bill, int pid);
// The control-group selector bits of an environment ("VN_CGROUP=..."); 0 without one.
int getcgroup(char **env);
int setup_mem_cgroup(vnLimit *limits, int pid, int bits);
int setup_gpu_cgroup(char **env, int pid, int bits);

// ---- the task process ----

[[noreturn]] void rexecChild(client *cl, exeBill *bill, bool server, int ls, taskEnds *ends,
                             int ttSock, int pid);
[[noreturn]] void vnExecChild(exeBill *bill, taskEnds *ends, int pid);
// Returns only when the program could not be executed.
void execit(char **argv, const char *jobStarter, int pid, int stdio, int ls, bool loseRoot);
// Puts the container command in front of the task's arguments (newArgv, which the caller
// frees); true when it did. A refusal ends the task process with status 127.
bool insDockerContainerHead(client *cl, exeBill *bill, char ***newArgv);
bool exeFindPamJobStarter();
// Closes every descriptor from 3 up except those kept.
void exeCloseFrom3(std::vector<int> keep);
void setlimits(vnLimit *limits);
// Whether the task accounting log is kept.
bool exeAcctOn();
// Job mode: the job's task is accounted (the job manager named a job file), into this file.
extern int exeJobAcct;
extern char exeJobAcctFile[VN_EXE_PATH_MAX];

// ---- the remote file server ----

// Serves one connection of the client (only one from client's address, when given) on the
// task's listening socket until it ends.
void rfServ_(int ls, const sockaddr_in *client);
// Reads and drops count bytes of the connection; 0, or -1 after closing it.
int clearSock(int s, int count);
// Removes a directory tree, links as themselves; 0 or -1.
int removedir(const char *path);
// One routine per file request, given the connection and the request's header: 0, or -1
// after closing the connection.
int ropen(int s, VNHeader *hdr);
int rread(int s, VNHeader *hdr);
int rwrite(int s, VNHeader *hdr);
int rclose(int s, VNHeader *hdr);
int rstat(int s, VNHeader *hdr);
int rfstat(int s, VNHeader *hdr);
int rgetmnthost(int s, VNHeader *hdr);
int rlseek(int s, VNHeader *hdr);
int runlink(int s, VNHeader *hdr);
// dirs 0 lists files, 1 directories.
int rfilelist(int s, VNHeader *hdr, int dirs);
int rmkdir(int s, VNHeader *hdr);

// ---- child exit and signals ----

int notify_sigchild(child *ch);
int exeSignal(child *ch, struct exeSignal *sig);
int killAllPs(int pid, int sig, const char *cName);
int matchExitVal(int val, const char *text);
// Signal context: every task's process group gets sig (a pseudo-terminal task SIGSTOP for
// the terminal stop signals).
void exeSignalTasks(int sig);
// The handler of the job-control and hang-up signals: passed on in job mode with a terminal.
void exeJobSignal(int sig);
// Job mode: the server was continued and the first task is to be reported resumed.
extern volatile sig_atomic_t is_resumed;

// ---- the task accounting log ----

// 0 off, 1 on, -1 disabled (the file is unusable); the CPU threshold in ms, -1 until set.
extern int exeLogOn;
extern int exeLogcpuTime;
extern char exeAcctFile[VN_EXE_PATH_MAX];
void initExeLog();
// Logs an ended task when the log is on and its CPU time passes the threshold.
void exeAcctEnded(child *ch);
void writeExeAcct(child *ch);
// The root: appends a per-client server's temporary file named in the request; answers s.
void exeParentWriteAcct(VNHeader *hdr, const char *body, int s);

// ---- administrative control and debug settings ----

// The random token that opens every control-socket connection: drawn by the root at start,
// inherited by its per-client servers, wiped in the tasks.
inline constexpr size_t EXE_CTRL_TOKEN_LEN = 32;
extern unsigned char exeCtrlToken[EXE_CTRL_TOKEN_LEN];
void exeNewCtrlToken();
void exeForgetCtrlToken();
// One request to the root's control socket; the root's answer code, or EXEE_NOMORECONN and
// EXEE_EXE_PARENT when the exchange could not be had.
int sendExeParent(int opCode, void *data, vnXdrCodec codec);
// 0 when the client may control the server, else EXEE_DENIED.
int checkPermExeCtrl(client *cl);
// With a client (a per-client server): checks and forwards, answering s. Without one (the
// root, on the control connection s): carries the request out.
void exeControl(client *cl, VNHeader *hdr, XDR *xdrs, int s);
void exeDebugReq(client *cl, VNHeader *hdr, XDR *xdrs, int s);
// 0 when the client may make the debug request: an administrator, and a log file inside
// VN_LOGDIR unless root asks. Else EXEE_DENIED.
int exeDebugAllowed(client *cl, const debugReq &req);
// The request handlers of a client connection.
void exeControlReq(client *cl, VNHeader *hdr, XDR *xdrs);
void exeDebugReqHandler(client *cl, VNHeader *hdr, XDR *xdrs);
// Reads the configuration again and reopens the log as configured.
void doReopen();

// ---- the task terminal link ----

// Connects back to the terminal process at peer's address and retPort (network order) and,
// for a task id not 0, announces it with EXE2TT_CONNECT: the socket, or -1.
int ttCallback_(const struct sockaddr_in *peer, u_short retPort, int rpid, int exitStatus,
                int terWhiPend);
// Queues a notice for the terminal process; 0, or -1 with vnerrno.
int addExeNotifyList(LIST_T *list, int rpid, int opCode, int ack, const sigStatusUsage *ssu);
// Sends what can be sent; the number of notices taken off the list, or -1.
int deliver_notifications(LIST_T *list);
int notifyTt(int s, int rpid, int opCode);
// The status notice of a task (to the terminal process); 0 or the write's negative result.
int notify_client(int s, int rpid, int ack, sigStatusUsage *ssu);
// Reads the job's terminal settings from the link into tty; 0 or -1.
int ttyCallback(int s, ttyStruct *tty);
