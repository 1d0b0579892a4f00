// The load daemon's control calls: the remote execution server's announcement that it is up,
// the reboot, shutdown, lock and debug requests of an administrator, and the mount-host
// look-up of the remote file server.
#include "lib.lsctl.h"
#include "lib.eexec.h"
#include "lib.initenv.h"
#include "lib.lsclient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// 0 when the caller is a cluster administrator; -1 with the permission error otherwise, also
// when that cannot be told.
int needAdmin() {
  if (amIAdmin() == 1) return 0;
  vnerrno = VNE_LS_DENIED;
  return -1;
}

// A lock lasting this long when none is given: about 900 days.
constexpr time_t LOCK_FOREVER = 77760000;

bool_t xdrServiceId(XDR *xdrs, int *id, VNHeader *) {
  return xdr_int(xdrs, id);
}

} // namespace

int vnIsServiceAvailable(int serviceId, int options) {
  if (initenv_(nullptr, nullptr) < 0) return -1;
  if (needAdmin() < 0) return -1;
  const char *lsDebug = genParams_[VN_LS_DEBUG].paramValue;
  if (!(lsDebug && *lsDebug) && getuid() != 0) {
    vnerrno = VNE_LS_DENIED;
    return -1;
  }
  const char *host = vnGetHostName();
  if (!host) return -1;
  int id = serviceId;
  return callLim_(LS_SERV_AVAIL, &id, xdrServiceId, nullptr, nullptr, host,
                  (options & 1) ? LS_SEND_ONLY : 0, nullptr) < 0
             ? -1
             : 0;
}

int vnLsControl(const char *host, int opCode) {
  if (needAdmin() < 0) return -1;
  int code;
  switch (opCode) {
  case 1:
    code = LS_REBOOT;
    break;
  case 2:
    code = LS_SHUTDOWN;
    break;
  default:
    vnerrno = VNE_BAD_OPCODE;
    return -1;
  }
  putAuthClientEnvVar("user");
  putAuthServerEnvVar("vnls");
  vnAuth auth{};
  if (getClientAuthTokens(&auth, host) < 0) return -1;
  return callLim_(code, &auth, xdr_vnAuth, nullptr, nullptr, host, 0, nullptr) < 0 ? -1 : 0;
}

int setLockOnOff_(int on, time_t duration, const char *host) {
  if (initenv_(nullptr, nullptr) < 0) return -1;
  if (needAdmin() < 0) return -1;
  limLock lock{};
  lock.uid = int(getuid());
  lock.on = on;
  lock.time = duration == 0 ? LOCK_FOREVER : duration;
  if (getUser(lock.vnUserName, sizeof lock.vnUserName) != 0) {
    vnerrno = VNE_BAD_USER;
    return -1;
  }
  if (!host && !(host = vnGetHostName())) return -1;
  return callLim_(LS_LOCK_HOST, &lock, xdr_limLock, nullptr, nullptr, host, 0, nullptr) < 0 ? -1
                                                                                            : 0;
}

int lockHost_(time_t duration, const char *host) {
  return setLockOnOff_(1, duration, host);
}

int unlockHost_(const char *host) {
  return setLockOnOff_(0, 0, host);
}

int vnLockHost(time_t duration) {
  return lockHost_(duration, nullptr);
}

int vnUnlockHost() {
  return unlockHost_(nullptr);
}

int oneLimDebug(debugReq *req, const char *host) {
  if (!req) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (needAdmin() < 0) return -1;
  debugReq copy = *req;
  char blank[] = " ";
  copy.hostName = blank;
  return callLim_(LS_DEBUGREQ, &copy, xdr_debugReq, nullptr, nullptr, host, 0, nullptr) < 0 ? -1
                                                                                            : 0;
}

char *vnGetMntHost(const char *path) {
  // Which host serves a file system is not known here: the status is read for its error.
  struct stat st;
  if (!path || stat(path, &st) < 0) {
    if (!path) errno = EINVAL;
    vnerrno = VNE_FILE;
    return nullptr;
  }
  return nullptr;
}
