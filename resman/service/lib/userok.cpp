// Server-side client authentication: the claimed user of a connection checked against
// the required authentication kind and host equivalence, the cluster's hosts, the local host.
#include "userok.h"

#include "daemon.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char fn[] = "userok";

bool privileged(int port) {
  return port >= PRIV_PORT_LOW && port <= PRIV_PORT_HIGH;
}

// The bound of one verifier exchange: a hung verifier must not stall the accept path.
int authTimeout() {
  const char *value = daemonParamValue_("VN_AUTH_TIMEOUT");
  if (value && isint_(value) && atoi(value) > 0) return atoi(value);
  return USEROK_AUTH_TIMEOUT_DEFAULT;
}

// The ident kind never queries the peer's identity service, so no user is learnt.
int identDenied(int s, const sockaddr_in *from) {
  sockaddr_in local{}, peer{};
  socklen_t len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr *>(&local), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "getsockname");
    return 0;
  }
  len = sizeof peer;
  if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &len) < 0) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "getpeername");
    return 0;
  }
  // A time-out left by the last system call is answered with a pause and a retry.
  const bool timedOut = errno == ETIMEDOUT;
  std::string addr = sockAdd2Str_(from);
  if (timedOut) {
    vnSysLog(LOG_INFO, "%s: auth_user %s returned NULL, retrying", fn, addr.c_str());
    millisleep_(int(hostValue()) * 5000 / 255 + 500);
    vnSysLog(LOG_ERR, "%s: auth_user %s retry failed: %m", fn, addr.c_str());
  } else {
    vnSysLog(LOG_INFO, "%s: auth_user %s returned NULL", fn, addr.c_str());
  }
  return 0;
}

int vnauthChecked(vnAuth *auth, sockaddr_in *from, const std::string &user) {
  std::string addr = sockAdd2Str_(from);
  if (auth->kind != CLIENT_AUTH) {
    vnSysLog(LOG_ERR, "%s: Client %s is not using <%d/vnauth> authentication", fn, addr.c_str(),
             auth->kind);
    return 0;
  }
  const int previous = setAuthTimeout_(authTimeout());
  const int rc = verifyAuthTokens(auth, from);
  setAuthTimeout_(previous);
  if (rc == -1) {
    vnSysLog(LOG_ERR, "%s: %s authentication failed for %s/%s", fn, "vnauth", user.c_str(),
             addr.c_str());
    return 0;
  }
  return 1;
}

} // namespace

int userok(int s, struct sockaddr_in *from, const char *hostname, struct sockaddr_in *localAddr,
           vnAuth *auth, int singleUser) {
  (void)localAddr;
  // The block came from the peer: its name need not be terminated.
  const std::string user(auth->vnUserName, strnlen(auth->vnUserName, sizeof auth->vnUserName));

  if (singleUser) {
    char self[VN_AUTH_USER_LEN];
    if (int rc = getUser(self, sizeof self); rc != 0) {
      vnerrno = rc;
      vnSysLog(LOG_ERR, "%s: %s() failed, %M.", fn, "getUser");
      return 0;
    }
    if (user != self) {
      vnSysLog(LOG_ERR, "%s: %s rejected in single user mode", fn, user.c_str());
      return 0;
    }
  }

  if (!from || from->sin_family != AF_INET) {
    vnSysLog(LOG_ERR, "%s: sin_family != AF_INET", fn);
    return 0;
  }

  const int port = ntohs(from->sin_port);
  const char *method = genParams_[VN_AUTH].paramValue;
  if (!method) {
    if (!singleUser && !privileged(port)) {
      vnSysLog(LOG_ERR, "%s: Request from invalid port (%d), denied", fn, port);
      return 0;
    }
  } else if (strcmp(method, "ident") == 0) {
    if (!privileged(port)) return identDenied(s, from);
  } else if (strcmp(method, "vnauth") == 0) {
    if (!vnauthChecked(auth, from, user)) return 0;
  } else {
    vnSysLog(LOG_ERR, "%s: Unkown authentication type <%d> from %s/%s; denied", fn, auth->kind,
             user.c_str(), sockAdd2Str_(from));
    return 0;
  }

  if (!genParams_[VN_USE_HOSTEQUIV].paramValue) return 1;
  if (!hostname || ruserok(hostname, 0, user.c_str(), user.c_str()) != 0) {
    vnSysLog(LOG_INFO, "%s: %s(%s, %s) failed.", fn, "ruserok", hostname ? hostname : "",
             user.c_str());
    return 0;
  }
  return 1;
}

// ---- the cluster's hosts ----------------------------------------------------------------

namespace {

struct HostList {
  bool asked = false;
  time_t loadedAt = 0; // when it was last asked for, answered or not
  std::vector<std::string> names;
} clusterHosts;

// Asks the load information service for every host; the old list stays when it fails.
void loadHosts() {
  clusterHosts.asked = true;
  int n = 0;
  hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, 0);
  clusterHosts.loadedAt = vnTime_();
  if (!hosts) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", "hostOk", "vnGetHostInfo");
    return;
  }
  clusterHosts.names.clear();
  for (int i = 0; i < n; ++i) clusterHosts.names.emplace_back(hosts[i].hostName);
}

bool inList(const char *hostname) {
  for (const std::string &name : clusterHosts.names)
    if (equalHost_(name.c_str(), hostname)) return true;
  return false;
}

} // namespace

int hostOk(const char *hostname, int options) {
  (void)options;
  if (!hostname || !*hostname) return -1;
  if (!clusterHosts.asked) loadHosts();
  if (inList(hostname)) return 1;
  // A host added to the cluster since the list was taken is learnt here. Strangers, or a
  // load information service that does not answer, cost one question a refresh period,
  // not one per connection.
  if (vnTime_() - clusterHosts.loadedAt >= USEROK_HOSTLIST_REFRESH) {
    loadHosts();
    if (inList(hostname)) return 1;
  }
  return -1;
}

void hostOkReset_() {
  clusterHosts = HostList{};
}

// ---- the local host ---------------------------------------------------------------------

namespace {

bool localAddress(in_addr_t addr) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) < 0) return false;
  bool found = false;
  for (ifaddrs *i = list; i && !found; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == addr;
  freeifaddrs(list);
  return found;
}

std::vector<in_addr_t> addresses(const hostent *hp) {
  std::vector<in_addr_t> out;
  if (!hp || hp->h_addrtype != AF_INET || hp->h_length != 4) return out;
  for (char **a = hp->h_addr_list; a && *a; ++a) {
    in_addr_t addr;
    memcpy(&addr, *a, 4);
    out.push_back(addr);
  }
  return out;
}

} // namespace

bool_t hostIsLocal(const char *hostname) {
  if (!hostname || !*hostname) return FALSE;
  const char *self = vnGetHostName();
  if (self && equalHost_(self, hostname)) return TRUE;

  // The records are library-owned and the next look-up may replace them: keep copies.
  std::vector<std::string> localNames;
  std::vector<in_addr_t> localAddrs;
  if (self) {
    if (const hostent *hp = Gethostbyname_(self)) {
      localNames.emplace_back(hp->h_name);
      for (char **a = hp->h_aliases; a && *a; ++a) localNames.emplace_back(*a);
      localAddrs = addresses(hp);
    }
  }
  for (const std::string &name : localNames)
    if (equalHost_(name.c_str(), hostname)) return TRUE;

  for (in_addr_t addr : addresses(Gethostbyname_(hostname))) {
    for (in_addr_t mine : localAddrs)
      if (addr == mine) return TRUE;
    if (localAddress(addr)) return TRUE;
  }
  return FALSE;
}
