// Job mode: the one task the job manager starts through this server, its terminal link back
// to the job's terminal process, and the server's own streams when there is no link.
#include "vnexe.h"

#include "lib.host.h"
#include "lib.initenv.h"
#include "lib.rexec.h"
#include "lib.sock.h"
#include "vorn.process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

extern char **environ;

char exeJobAcctFile[VN_EXE_PATH_MAX] = "";

namespace {

// The job's client record: the task has no client, but its start and its whole life use
// this record's user, directories and terminal settings.
client *jobClient = nullptr;

[[noreturn]] void failed(const char *what, const char *arg) {
  vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "vnJobStart", what, arg);
  exit(255);
}

const char *prefixed(const char *name) {
  return getenv(chEnvPre(name));
}

// ---- X11 forwarding ----

// The place of the forwarding socket: a directory of the job's user alone, so that nobody
// else can put a file, a link or a socket of theirs where the peer looks.
struct SshxPath {
  std::string dir, sock;
};

SshxPath sshxPath(int port) {
  const std::string dir = "/tmp/.qz" + std::to_string(port);
  return {dir, dir + "/socket"};
}

void sshxCleanUp(const SshxPath &p, int ls, int conn) {
  if (conn >= 0) close(conn);
  if (ls >= 0) close(ls);
  unlink(p.sock.c_str());
  rmdir(p.dir.c_str());
}

[[noreturn]] void sshxFailed(const SshxPath &p, int ls, int conn, const char *format) {
  vnSysLog(LOG_ERR, format, "setup_sshx_fwd");
  sshxCleanUp(p, ls, conn);
  exit(255);
}

// Makes the directory (0700, of the effective user); one left from before is taken only
// when it is that user's own directory that nobody else may enter, and an old socket file
// there is removed. 0 or -1.
int privateDir(const SshxPath &p) {
  struct stat st;
  if (lstat(p.dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == geteuid())
    unlink(p.dir.c_str()); // a socket of an older server of this user
  if (mkdir(p.dir.c_str(), 0700) < 0 && errno != EEXIST) return -1;
  if (lstat(p.dir.c_str(), &st) < 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    vnSysLog(LOG_ERR, "%s: %s is not a private directory of uid %d", "setup_sshx_fwd",
             p.dir.c_str(), int(geteuid()));
    errno = EPERM;
    return -1;
  }
  unlink(p.sock.c_str());
  return 0;
}

} // namespace

void setup_sshx_fwd(int link, int port, uid_t user) {
  const SshxPath p = sshxPath(port);
  const uid_t was = setEUid(user);
  const int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) sshxFailed(p, -1, -1, "%s: running out of socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.sock.c_str());
  if (privateDir(p) < 0 || bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
    sshxFailed(p, ls, -1, "%s: socket bind error");
  setEUid(was);
  // Listening before the peer hears of the socket: a peer quicker than us is not refused.
  if (listen(ls, 2) < 0) sshxFailed(p, ls, -1, "%s: socket listen error");

  resSshX sx{};
  snprintf(sx.execHost, sizeof sx.execHost, "%s", Myhost);
  sx.exePid = int(getpid());
  sx.exePort = port;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = EXE2TT_SSH;
  char buf[264];
  if (writeEncodeMsg_(link, buf, sizeof buf, &hdr, &sx, nb_write_fix, xdrTtSshXinfo, 0) < 0 &&
      (logclass & LC_EXEC))
    vnSysLog(LOG_ERR, "%s: EXE2TT_SSH failed", "setup_sshx_fwd");

  pollfd pf{ls, POLLIN, 0};
  int n;
  while ((n = poll(&pf, 1, 60000)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    const char *job = getenv("VN_JOBID");
    vnSysLog(LOG_ERR, "%s: ssh connection timesout for job <%s>", "setup_sshx_fwd", job ? job : "");
    sshxCleanUp(p, ls, -1);
    exit(255);
  }
  const int conn = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) sshxFailed(p, ls, -1, "%s: socket accept error");
  char display[17] = "";
  pollfd pc{conn, POLLIN, 0};
  const ssize_t got = poll(&pc, 1, 60000) == 1 ? read(conn, display, 16) : -1;
  if (got <= 0) sshxFailed(p, ls, conn, "%s: fails to get display value");
  display[got] = '\0';
  setenv("DISPLAY", display, 1);
  sshxCleanUp(p, ls, conn);
  if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
    setenv("XAUTHORITY", (std::string(pw->pw_dir) + "/.Xauthority").c_str(), 1);
}

void vnJobStart(char **argv, int port, const char *host, bool ptyWanted) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGCHLD, SIGINT, SIGHUP, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP, SIGTERM, SIGXCPU,
                  SIGXFSZ, SIGPROF, SIGUSR1, SIGUSR2, SIGABRT})
    sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);

  if (const char *v = getenv("VN_LD_LIBRARY_PATH")) setenv("LD_LIBRARY_PATH", v, 1);
  if (const char *v = getenv("VN_LD_PRELOAD")) setenv("LD_PRELOAD", v, 1);
  if (const char *jf = prefixed("VN_JOBFILENAME")) {
    exeJobAcct = 1;
    if (const char *slash = strrchr(jf, '/'))
      snprintf(exeJobAcctFile, sizeof exeJobAcctFile, "%s/.%s.acct", vnTmpDir_ ? vnTmpDir_ : "/tmp",
               slash + 1);
  } else {
    vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "vnJobStart", "getenv", "VN_JOBFILENAME");
  }
  const char *noPty = exeParams[VN_ENABLE_PTY_].paramValue;
  const bool pty = ptyWanted && !(noPty && strcasecmp(noPty, "n") == 0);
  const bool term = jmFlags & JM_FLAG_TERM;

  exeBill bill{};
  bill.options = pty ? EXE_OPT_PTY : 0;
  bill.retport = htons(u_short(port));
  bill.rpid = 0;
  if (term) {
    bill.rpid = 1;
    if (prefixed("VN_SHMODE")) bill.options |= EXE_OPT_PTY_SHELL;
  }
  const char *pwd = getenv("PWD");
  snprintf(bill.cwd, sizeof bill.cwd, "%s", pwd ? pwd : "");
  bill.argv = argv;
  const char *jobId = prefixed("VN_REMOTEJID");
  if (!jobId) jobId = prefixed("VN_JOBID");
  if (!jobId) failed("getenv", "VN_JOBID");
  if (const char *e = prefixed("VN_INTERACTIVE_STDERR"); e && strcasecmp(e, "y") == 0)
    bill.options |= EXE_OPT_STDERR;

  client *cl = jobClient = static_cast<client *>(calloc(1, sizeof(client)));
  if (!cl) failed("calloc", "client");
  const char *user = prefixed("VNUSER");
  if (!user) user = getenv("USER");
  if (!user) failed("getenv", "USER");
  cl->username = strdup(user);
  if (pty) {
    const passwd *pw = getpwnam(user);
    if (!pw) {
      vnSysLog(LOG_ERR, "%s: %s(%s) failed, %M.", "vnJobStart", "getUid", user);
      exit(255);
    }
    cl->ruid = int(pw->pw_uid);
  } else {
    cl->ruid = int(getuid());
  }
  cl->gid = int(getgid());
  cl->clntdir = strdup(pwd ? pwd : "");
  cl->homedir = strdup(getenv("HOME") ? getenv("HOME") : "");
  cl->tty = defaultTty;
  cl->tty.ws.ws_row = 24;
  cl->tty.ws.ws_col = 80;
  cl->env = copyArray(environ);
  cl->hostent.h_name = strdup(host);
  cl->client_sock = -1;

  int tt = -1;
  if (term) {
    const hostent *hp = Gethostbyname_(host);
    if (!hp || !hp->h_addr_list || !hp->h_addr_list[0]) {
      vnSysLog(LOG_ERR, "%s: gethostbyname() failed for host %s", "vnJobStart", host);
      exit(255);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    memcpy(&peer.sin_addr, hp->h_addr_list[0], sizeof peer.sin_addr);
    vnSysLog(LOG_DEBUG, "%s: Calling back to VNTT retport=<%d> rpid=<%d>", "vnJobStart", port,
             bill.rpid);
    tt = ttCallback_(&peer, bill.retport, atoi(jobId), 0, 0);
    if (tt < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d) failed.", "vnJobStart", "ttCallback_", port);
      exit(255);
    }
    if (pty) {
      setEUid(uid_t(cl->ruid));
      if (ttyCallback(tt, &cl->tty) < 0) {
        vnSysLog(LOG_ERR, "%s: %s() failed.", "vnJobStart", "ttyCallback");
        exit(255);
      }
    }
    io_nonblock_(tt);
    conn2TT.sock.fd = tt;
    if (getenv("VSUB_SSHXFWD")) setup_sshx_fwd(tt, port, uid_t(cl->ruid));
  } else {
    vnSysLog(LOG_DEBUG, "%s: VNEXE no ttCallback_() since no tty suport requested", "vnJobStart");
  }
  int code = EXEE_OK;
  child *ch = doRexec(cl, &bill, tt, -1, false, &code);
  if (!ch) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed.", "vnJobStart", "doRexec", code);
    exit(255);
  }
  ch->backClnPtr = nullptr;
  allow_accept = 0;
  childExe = 1;
  child_go = 1;
  if (!term) {
    // The task writes to this server's own streams: nothing is relayed.
    exeCloseFrom3({ch->info});
    ch->stdio = ch->std_out.fd = ch->std_err.fd = -1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}
