// Process-level helpers: variable names under the environment prefix, the X display
// rewrite, binding with retries, finding a process by name, releasing a usage record.
#include "lib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

int putEnv(const char *env, const char *val) {
  if (!env || !val) return -1;
  return setenv(env, val, 1);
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
  free(jru->pidInfo);
  jru->pidInfo = nullptr;
  jru->npids = 0;
  free(jru->pgid);
  jru->pgid = nullptr;
  jru->npgids = 0;
  for (int i = 0; jru->containers && i < jru->ncontainers; i++) free(jru->containers[i].id);
  free(jru->containers);
  jru->containers = nullptr;
  jru->ncontainers = 0;
  for (int i = 0; jru->pidHostExt && i < jru->nHosts; i++) {
    pidHostExt &host = jru->pidHostExt[i];
    free(host.hostname);
    free(host.pidExt);
    free(host.gpuUsage);
  }
  free(jru->pidHostExt);
  jru->pidHostExt = nullptr;
  jru->nHosts = 0;
}
