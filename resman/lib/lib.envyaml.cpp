// The configuration store's part in loading the library environment: the default server
// hosts, the floating client name, the cluster keys that replace vn.conf values, the
// control-group switches and the store's defaults of caller lists.
#include "lib.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <strings.h>
#include <unistd.h>

char *myIPHostname = nullptr;

namespace {

int systemHostName(char *buf, size_t len) {
  return gethostname(buf, len);
}

bool systemResolve(const char *name, unsigned char addr[4]) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  const auto *in = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  memcpy(addr, &in->sin_addr.s_addr, 4);
  freeaddrinfo(res);
  return true;
}

vnEnvHostFns_ hostFns = {systemHostName, systemResolve};

bool equalsNoCase(const char *text, const char *word) {
  return text && strcasecmp(text, word) == 0;
}

void setParam(config_param &entry, const char *value) {
  if (char *copy = putstr_(value)) {
    free(entry.paramValue);
    entry.paramValue = copy;
  }
}

void fillParam(config_param &entry, const char *value) {
  if (!entry.paramValue) setParam(entry, value);
}

// The first three hosts whose attr is absent or "server" and whose name is not "default",
// the third found first.
std::string serverHosts(const vornConf *conf) {
  std::string found[3];
  int n = 0;
  if (conf)
    for (int i = 0; i < conf->cluster.hosts_count && n < 3; i++) {
      const host &h = conf->cluster.hosts[i];
      if (!h.name || strcmp(h.name, "default") == 0) continue;
      if (h.attr && !equalsNoCase(h.attr, "server")) continue;
      found[n++] = h.name;
    }
  std::string hosts;
  for (int i = n - 1; i >= 0; i--) {
    if (!hosts.empty()) hosts += ' ';
    hosts += found[i];
  }
  return hosts;
}

// A client host that is not one of the cluster's hosts gets a name made of its address.
void floatingClient(const cluster &c) {
  if (myIPHostname) return;
  char name[65] = "";
  if (hostFns.hostName(name, 64) != 0) return;
  name[64] = '\0';
  if (char *dot = strchr(name, '.')) *dot = '\0';
  for (int i = 0; i < c.hosts_count; i++)
    if (c.hosts[i].name && strcmp(c.hosts[i].name, name) == 0) return;
  unsigned char a[4];
  if (!hostFns.resolve(name, a)) return;
  char ip[32];
  snprintf(ip, sizeof ip, "ip-%d-%d-%d-%d", a[0], a[1], a[2], a[3]);
  myIPHostname = putstr_(ip);
}

bool absolute(const char *dir) {
  return dir && dir[0] == '/';
}

// A site without vn.yaml simply has no store: every program loads its environment at
// start, and a missing file must not put an error line in front of each command's
// output. A file that exists but does not load is still reported by vn_conf.
vornConf *storeRecord() {
  const char *dir = genParams_[VN_CONFDIR].paramValue;
  if (!dir) return nullptr;
  std::string file = std::string(dir) + "/vn.yaml";
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) return nullptr;
  return vn_conf(dir, 1, nullptr);
}

} // namespace

void vnSetEnvHostFns_(vnEnvHostFns_ fns) {
  hostFns.hostName = fns.hostName ? fns.hostName : systemHostName;
  hostFns.resolve = fns.resolve ? fns.resolve : systemResolve;
}

void setCgroup(const char *cgroupStr) {
  static const struct {
    const char *word;
    int index;
  } switches[] = {
      {"mem", CGROUP_MEM}, {"cpu", CGROUP_CPU}, {"gpu", CGROUP_GPU}, {"acct", CGROUP_ACCT}};
  bool any = false;
  std::string text = cgroupStr ? cgroupStr : "";
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    for (const auto &s : switches)
      if (strcasecmp(word.c_str(), s.word) == 0) {
        setParam(genParams_[s.index], "y");
        any = true;
      }
    i = end;
  }
  if (!any) vnSysLog(LOG_ERR, "%s: Invalid cgroup configuration: %s", "setCgroup", text.c_str());
}

void initenvStoreOverrides_(config_param *list) {
  vornConf *conf = storeRecord();
  fillParam(genParams_[VN_SERVER_HOSTS], serverHosts(conf).c_str());
  if (conf) {
    const cluster &c = conf->cluster;
    if (equalsNoCase(c.clients, "yes")) floatingClient(c);
    if (c.ports) setParam(genParams_[VN_PORTS], c.ports);
    if (c.no_resreq_check) setParam(genParams_[VN_NORESREQ_CHECK], "y");
    if (absolute(c.logdir)) setParam(genParams_[VN_LOGDIR], c.logdir);
    if (c.env_prefix) setParam(genParams_[VN_ENV_PREFIX], c.env_prefix);
    if (conf->params.cgroup && *conf->params.cgroup) setCgroup(conf->params.cgroup);
  }
  if (!conf) return;
  // The store's defaults of a caller list, before the built-in ones fill what is left.
  for (config_param *p = list; p && p->paramName; p++) {
    if (strcmp(p->paramName, "VN_LOGDIR") == 0 && absolute(conf->cluster.logdir))
      fillParam(*p, conf->cluster.logdir);
    else if (strcmp(p->paramName, "VNLS_ACCEPT_FLOAT_CLIENT") == 0 &&
             equalsNoCase(conf->cluster.clients, "yes"))
      fillParam(*p, "yes");
    else if (strcmp(p->paramName, "VN_PORTS") == 0 && conf->cluster.ports)
      fillParam(*p, conf->cluster.ports);
  }
}

bool initenvStoreSkipsDefault_(const char *key) {
  if (!key || strcmp(key, "VN_ROOT_REX") != 0) return false;
  vornConf *conf = storeRecord();
  return conf && equalsNoCase(conf->params.rootcanrun, "no");
}
