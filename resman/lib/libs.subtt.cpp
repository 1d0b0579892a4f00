// Interactive and blocking jobs: the listening socket the execution side connects back to,
// and the submitting process turned into the task terminal program once the job exists.
#include "libs.submit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

int createTtSock(submitReq *req) {
  int port = 0;
  if (req->options2 & SUB2_PORT_RANGE) {
    port = free_port(vnParams[VNB_PORTS].paramValue);
    if (port < 0) port = 0;
  }
  const int s = TcpCreate_(1, port);
  if (s < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
    close(s);
    vnerrno = VNE_SOCKET;
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  req->ttPort = ntohs(addr.sin_port);
  return s;
}

void startTt(submitReq *req, int listenFd, VN_LONG_INT jobId) {
  // The task terminal program runs with the user's own rights, never with raised ones.
  if (setuid(getuid()) != 0 || geteuid() != getuid()) {
    perror("setuid");
    _exit(255);
  }
  static config_param serverDir[] = {{"VN_SERVERDIR", nullptr}, {nullptr, nullptr}};
  if (initenv_(serverDir, nullptr) < 0 || !serverDir[0].paramValue) {
    vnPerror("initenv VNTT");
    _exit(255);
  }
  const std::string id = std::to_string(jobId);
  if (req->options2 & SUB2_BLOCK) setenv("VSUB_BLOCK", vnJobIdInStr(jobId), 1);
  if ((req->options & unsigned(SUB_INTERACTIVE)) || (req->options2 & SUB2_XF))
    setenv("VSUB_INTERACTIVE", "y", 1);
  setenv(chEnvPre("VN_JOBID"), id.c_str(), 1);
  char die[64];
  snprintf(die, sizeof die, "vkill %s", id.c_str());
  setenv("VN_TT_DIE_CMD", die, 1);
  if (const char *edit = getenv("VN_JOBSPEC_EDITFILE")) unlink(edit);

  const char *mode = "0";
  if (req->options & unsigned(SUB_PTY)) mode = (req->options & unsigned(SUB_PTY_SHELL)) ? "2" : "1";
  const std::string path = std::string(serverDir[0].paramValue) + "/vntt";
  const std::string fd = std::to_string(listenFd);
  // The listening socket must survive the exec.
  const int flags = fcntl(listenFd, F_GETFD);
  if (flags >= 0) fcntl(listenFd, F_SETFD, flags & ~FD_CLOEXEC);
  execl(path.c_str(), path.c_str(), "-N", fd.c_str(), mode, static_cast<char *>(nullptr));
  perror(path.c_str());
  _exit(255);
}
