// Job mode: the one task the job manager starts through this server, its terminal link back
// to the job's terminal process, and the server's own streams when there is no link.
#include "vnexe.h"

#include "lib.host.h"
#include "lib.initenv.h"
#include "lib.sock.h"
#include "vorn.process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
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

} // namespace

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
    if (getenv("VSUB_SSHXFWD"))
      vnSysLog(LOG_ERR, "%s: X11 forwarding is not available in this build", "vnJobStart");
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
