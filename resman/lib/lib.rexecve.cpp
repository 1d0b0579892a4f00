// Remote execution that replaces the caller: the command starts on a host through its
// remote execution server, which calls back on a socket of ours, and the process becomes
// the task terminal process relaying the user's streams over that connection.
#include "lib.rexec.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int DEFAULT_TIMEOUT = 120;

bool yes(const char *v) {
  return v && (v[0] == 'y' || v[0] == 'Y') && v[1] == '\0';
}

int taskTimeout() {
  const char *t = genParams_[VN_EXE_TIMEOUT].paramValue;
  return t && atoi(t) > 0 ? atoi(t) : DEFAULT_TIMEOUT;
}

// The bits sent with the request; 0 or -1 after a failure to send the terminal settings.
int requestOptions(const char *host, int options, int *out) {
  options &= ~EXE_OPT_TASKPORT;
  if (options & EXE_OPT_PTY_SHELL) options |= EXE_OPT_PTY;
  if (!isatty(0) && !isatty(1)) options &= ~EXE_OPT_PTY;
  if ((options & EXE_OPT_PTY) && rstty_(host) < 0) return -1;
  if (yes(getenv("VN_INTERACTIVE_STDERR"))) options |= EXE_OPT_STDERR;
  *out = options;
  return 0;
}

// The socket the server calls back on, on the first free port of VN_PORTS or on one the
// system chooses; its port (network order) in *port. -1 with vnerrno.
int callbackSocket(u_short *port) {
  int free = free_port(genParams_[VN_PORTS].paramValue);
  int ls = TcpCreate_(1, free > 0 ? free : free == 0 ? 0 : -1);
  if (ls < 0) return -1;
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len) < 0) {
    close(ls);
    vnerrno = VNE_SOCKET;
    return -1;
  }
  *port = sin.sin_port;
  return ls;
}

const char *ttMode(int options) {
  if (!(options & EXE_OPT_PTY)) return "0";
  return options & EXE_OPT_PTY_SHELL ? "2" : "1";
}

void closeAllBut(int keep) {
  if (keep > 3) close_range(3, unsigned(keep - 1), 0);
  close_range(unsigned(keep + 1), ~0U, 0);
}

} // namespace

int vnRexecve(const char *host, char **argv, int options, char **envp) {
  if (!host || !argv || !argv[0]) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  // The connection sets authentication variables, which may move the environment's
  // array: a caller's environ would then be freed under us. The strings stay put.
  std::vector<char *> env;
  for (char **e = envp; e && *e; e++) env.push_back(*e);
  env.push_back(nullptr);
  timeval timeout{taskTimeout(), 0};
  int s = vnConnect(host);
  if (s < 0) return -1;
  if (connFirstUse_(s) < 0) return -1;
  exeBill bill{};
  if (requestOptions(host, options, &bill.options) < 0) return -1;
  if (!mygetwd_(bill.cwd)) {
    closeAndForget_(s);
    vnerrno = VNE_GETWD;
    return -1;
  }
  if (envp && vnRsetenv(host, env.data()) < 0) return -1;
  u_short port = 0;
  int task = callbackSocket(&port);
  if (task < 0) {
    int err = vnerrno;
    closeAndForget_(s);
    vnerrno = err;
    return -1;
  }
  bill.retport = port;
  bill.rpid = 0;
  bill.argv = argv;
  bill.rppid = 0;
  // On success the listening socket is replaced by the server's connection to it.
  if (sendCmdBill_(s, EXE_EXEC, &bill, &task, &timeout) < 0) {
    int err = vnerrno;
    close(task);
    closeAndForget_(s);
    vnerrno = err;
    return -1;
  }
  if (initenv_(nullptr, nullptr) < 0) {
    close(task);
    return -1;
  }
  const char *dir = genParams_[VN_SERVERDIR].paramValue;
  std::string path = std::string(dir ? dir : "") + "/vntt";
  std::string fd = std::to_string(task);
  const char *mode = ttMode(bill.options);
  closeAllBut(task);
  int flags = fcntl(task, F_GETFD);
  if (flags >= 0) fcntl(task, F_SETFD, flags & ~FD_CLOEXEC);
  char *ttArgv[] = {path.data(), const_cast<char *>("-n"), fd.data(), const_cast<char *>(mode),
                    nullptr};
  execv(path.c_str(), ttArgv);
  vnerrno = VNE_EXECV;
  close(task);
  return -1;
}

int vnRexecv(const char *host, char **argv, int options) {
  return vnRexecve(host, argv, options, environ);
}
