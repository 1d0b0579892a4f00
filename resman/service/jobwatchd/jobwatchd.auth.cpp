// jobwatchd.auth.cpp: the authentication step of a client request: which requests carry
// a block, the check of the block against the connection, and who may control the service.
#include "jobwatchd.h"
#include "daemon.h"
#include "libs.comm.h"
#include "userok.h"

#include <cstring>
#include <pwd.h>
#include <string>

namespace {

const char fn[] = "authRequest";

// The job query is listed here too: the service answers for the user the block proves,
// never for the name the query itself carries.
bool authenticatedCode(int code) {
  static const int codes[] = {BATCH_JOB_INFO,
                              1,
                              3,
                              4,
                              8,
                              9,
                              10,
                              11,
                              12,
                              13,
                              22,
                              27,
                              29,
                              36,
                              37,
                              38,
                              41,
                              90,
                              92,
                              93,
                              95,
                              104,
                              105};
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// The block's name must be the name of the block's user id here: a verifier vouches for
// the id, and the name is what the reply is chosen by.
bool nameIsUid(const vnAuth *auth) {
  const std::string user(auth->vnUserName, strnlen(auth->vnUserName, sizeof auth->vnUserName));
  passwd pw{}, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid_t(auth->uid), &pw, buf, sizeof buf, &found) != 0 || !found) return false;
  return user == found->pw_name;
}

} // namespace

char **vnManagers = nullptr;
int nManagers = 0;

int isManager(const char *user) {
  for (int i = 0; user && i < nManagers && vnManagers; i++)
    if (vnManagers[i] && strcmp(vnManagers[i], user) == 0) return 1;
  return 0;
}

int authRequest(vnAuth *auth, XDR *xdrs, VNHeader *hdr, sockaddr_in *from, sockaddr_in *local,
                const char *hostName, int sock) {
  if (!authenticatedCode(hdr->opCode)) return 0;
  if (!xdr_vnAuth(xdrs, auth, hdr)) {
    vnSysLog(LOG_ERR, "%s: Failed to decode auth data from %s", fn, sockAdd2Str_(from));
    return VNSE_XDR;
  }
  putAuthClientEnvVar("user");
  const char *cluster = vnGetClusterName();
  const std::string server = std::string("vnsched@") + (cluster ? cluster : "");
  putAuthServerEnvVar(server.c_str());
  if (!userok(sock, from, hostName, local, auth, debug > 0)) return VNSE_PERMISSION;
  switch (hdr->opCode) {
  case BATCH_JOB_INFO:
    if (!nameIsUid(auth)) {
      vnSysLog(LOG_ERR, "%s: user name <%.*s> is not that of uid %d from %s; denied", fn,
               int(strnlen(auth->vnUserName, sizeof auth->vnUserName)), auth->vnUserName, auth->uid,
               sockAdd2Str_(from));
      return VNSE_PERMISSION;
    }
    break;
  case 1:
    if (auth->uid == 0 && !daemonParamValue_("VN_ROOT_REX")) {
      vnSysLog(LOG_CRIT, "%s: Root user's job submission rejected", fn);
      return VNSE_PERMISSION;
    }
    break;
  case 9:
  case 10:
  case BATCH_JOBWATCHD_RECONFIG:
  case BATCH_JOBWATCHD_RESTART:
    if (!isManager(auth->vnUserName) && auth->uid != 0) {
      vnSysLog(LOG_CRIT, "%s: uid %d not allowed to perform control operation", fn, auth->uid);
      return VNSE_PERMISSION;
    }
    break;
  default:
    break;
  }
  return 0;
}
