// Process-level helpers: variable names under the environment prefix, the X display
// rewrite, binding with retries, finding a process by name, releasing a usage record.
#include "lib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {
char envNameBuf[4096];
char displayBuf[74];
} // namespace

const char *chEnvPre(const char *env) {
  const char *prefix = genParams_[VN_ENV_PREFIX].paramValue;
  if (!env || !prefix || strncmp(env, "VN", 2) != 0) return env;
  snprintf(envNameBuf, sizeof envNameBuf, "%s%s", prefix, env + 2);
  return envNameBuf;
}

int putVNEnv(const char *env, const char *val) {
  if (!env) return -1;
  return putEnv(chEnvPre(env), val);
}

int putEnv(const char *env, const char *val) {
  if (!env || !val) return -1;
  return setenv(env, val, 1);
}

// A display on this host (":N", "unix:N", "localhost:N") becomes one on this host's
// address, which a remote host can reach; a result that does not fit its buffer is
// refused rather than cut, leaving the setting as it was.
char *chDisplay_(char *disp) {
  static const char kPrefix[] = "DISPLAY=";
  if (!disp || strncmp(disp, kPrefix, sizeof kPrefix - 1) != 0) return disp;
  const char *value = disp + sizeof kPrefix - 1;
  if (strncmp(value, "unix:", 5) == 0)
    value += 4;
  else if (strncmp(value, "localhost:", 10) == 0)
    value += 9;
  if (*value != ':') return disp;

  const char *host = vnGetHostName();
  if (!host) return disp;
  char addr[INET_ADDRSTRLEN];
  const char *where = host;
  if (hostent *hp = Gethostbyname_(host); hp && hp->h_addr_list && hp->h_addr_list[0]) {
    if (inet_ntop(AF_INET, hp->h_addr_list[0], addr, sizeof addr)) where = addr;
  }
  int n = snprintf(displayBuf, sizeof displayBuf, "%s=%s%s", "DISPLAY", where, value);
  if (n < 0 || static_cast<size_t>(n) >= sizeof displayBuf) return disp;
  return displayBuf;
}

namespace {
constexpr int kBindAttempts = 100;

// The port tried after a failed attempt: the first retry starts from the time and the
// process id, later ones count up; privileged ports are never tried.
int nextBindPort(int attempt, int previous) {
  int port;
  if (attempt == 1)
    port = static_cast<int>(
        ((static_cast<unsigned long>(vnTime_()) & 0xffff) | static_cast<unsigned long>(getpid())) &
        0xffff);
  else
    port = previous + 1;
  if (port > 0xffff) port = 1024;
  if (port < 1024) port += 1024;
  return port;
}
} // namespace

int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen) {
  if (!myaddr || myaddr->sa_family != AF_INET || addrlen < sizeof(sockaddr_in))
    return bind(sockfd, myaddr, addrlen);
  sockaddr_in addr;
  memcpy(&addr, myaddr, sizeof addr);
  if (addr.sin_port != 0) return bind(sockfd, myaddr, addrlen);

  int port = 0;
  for (int attempt = 0; attempt < kBindAttempts; attempt++) {
    if (attempt > 0) {
      port = nextBindPort(attempt, port);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      vnSysLog(LOG_ERR, "%s: retry <%d> times, port <%d> will be bound", "Bind_", attempt, port);
    }
    if (bind(sockfd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return 0;
    if (errno != EADDRINUSE) return -1;
  }
  vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "Bind_", "bind", kBindAttempts);
  return -1;
}

int processIdbyName(const char *name) {
  if (!name) return 0;
  DIR *dir = opendir("/proc");
  if (!dir) return 0;
  int found = 0;
  while (dirent *ent = readdir(dir)) {
    const char *p = ent->d_name;
    if (!*p || strspn(p, "0123456789") != strlen(p)) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/cmdline", p);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char cmd[4096];
    ssize_t n = read(fd, cmd, sizeof cmd - 1);
    close(fd);
    if (n <= 0) continue;
    cmd[n] = '\0'; // the first argument ends at its own zero
    if (strstr(cmd, name)) {
      found = atoi(p);
      break;
    }
  }
  closedir(dir);
  return found;
}

void freeJUsage(struct jRusage *jru) {
  if (!jru) return;
  if (!jru->pidInfo && !jru->pgid && !jru->containers && !jru->pidHostExt) {
    // Nothing to release, as for most of a job record's usages: only the counts go.
    jru->npids = jru->npgids = jru->ncontainers = jru->nHosts = 0;
    return;
  }
  // The codec's free mode takes the process, group and container arrays and the host
  // names; the host array with its process and GPU arrays is the owner's, released here.
  xdr_vnfree(xdr_jRusage, jru, nullptr);
  for (int i = 0; jru->pidHostExt && i < jru->nHosts; i++) {
    free(jru->pidHostExt[i].pidExt);
    free(jru->pidHostExt[i].gpuUsage);
  }
  free(jru->pidHostExt);
  jru->pidHostExt = nullptr;
  jru->nHosts = 0;
}
