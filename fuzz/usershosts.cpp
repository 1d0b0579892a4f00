// Fuzz target: the batch users and hosts readers over the same bytes, each twice in a row
// (the readers keep tables and entries from one read to the next), with the reader options
// picked by the first byte. Names are tested against a small cluster, a hosts file and a
// password file of the target's own; the system resolver is replaced, so nothing leaves the
// process. Every user, group and host read must have a name, and no two hosts one name.
#include "fuzzconf.h"
#include "lib.h"
#include "libs.confrec.h"
#include "vnsched.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int HOSTS = 6;
const char *const models[2] = {"fast", "slow"};
const char *const types[2] = {"X86_64", "ARM"};

void writeFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
}

// The cluster the names are tested against: hosts h0 .. h5 (h5 not a server), two models,
// two types, users u0 .. u5 in the password file, in a directory kept for the run.
struct World {
  hostInfo records[HOSTS]{};
  clusterConf cluster{};
  vnInfo info{};
  bool ready = false;

  World() {
    char tmpl[] = "/tmp/fuzz_usershosts.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    const std::string dir = tmpl;
    std::string hosts, passwd;
    for (int i = 0; i < HOSTS; i++) {
      hosts += "10.0.0." + std::to_string(i + 1) + " h" + std::to_string(i) + ".site h" +
               std::to_string(i) + "\n";
      passwd += "u" + std::to_string(i) + ":x:" + std::to_string(3000 + i) + ":100::/:/bin/sh\n";
    }
    writeFile(dir + "/hosts", hosts);
    writeFile(dir + "/passwd", passwd);
    writeFile(dir + "/group", "staff:x:100:u0,u1\n");
    setenv("VN_ENVDIR", dir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    vnSetPasswdFile_((dir + "/passwd").c_str());
    vnSetGroupFile_((dir + "/group").c_str());
    for (int i = 0; i < HOSTS; i++) {
      hostInfo &h = records[i];
      snprintf(h.hostName, sizeof h.hostName, "h%d.site", i);
      h.hostModel = const_cast<char *>(models[i % 2]);
      h.hostType = const_cast<char *>(types[i % 3 == 2 ? 1 : 0]);
      h.isServer = i == HOSTS - 1 ? 0 : 1;
    }
    cluster.numHosts = HOSTS;
    cluster.hosts = records;
    if (vnInitResTable(&info) < 0) return;
    for (int m = 0; m < 2; m++) {
      snprintf(info.hostModels[m], VN_LS_NAME_LEN, "%s", models[m]);
      info.cpuFactor[m] = float(m + 1);
      snprintf(info.hostTypes[m], VN_LS_NAME_LEN, "%s", types[m]);
    }
    info.nModels = info.nTypes = 2;
    ready = true;
  }
};

void checkGroups(const groupInfoEnt *groups, int n) {
  if (n < 0 || (n > 0 && !groups)) abort();
  for (int i = 0; i < n; i++)
    if (!groups[i].group) abort();
}

void checkUsers(const userConf *u) {
  if (!u) return;
  if (u->numUsers < 0 || (u->numUsers > 0 && !u->users)) abort();
  for (int i = 0; i < u->numUsers; i++)
    if (!u->users[i].user) abort();
  checkGroups(u->ugroups, u->numUgroups);
}

void checkHosts(const hostConf *h) {
  if (!h) return;
  if (h->numHosts < 0 || (h->numHosts > 0 && !h->hosts)) abort();
  for (int i = 0; i < h->numHosts; i++) {
    if (!h->hosts[i].host) abort();
    for (int j = 0; j < i; j++)
      if (strcmp(h->hosts[i].host, h->hosts[j].host) == 0) abort();
  }
  checkGroups(h->hgroups, h->numHgroups);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG");
    vnSetResolver_(&fuzzconf::offline);
    vnSetLsResolver_(nullptr);
    return true;
  }();
  (void)once;
  static World world;
  if (!world.ready || size == 0) return 0;
  static const int optionSets[] = {0, 1, 2, 4 | 1, 8, 8 | 1};
  const int options = optionSets[data[0] % (sizeof optionSets / sizeof optionSets[0])];
  for (int round = 0; round < 2; round++) {
    if (lsConf *conf = fuzzconf::confOf(data + 1, size - 1, "/tmp/fuzz_usershosts.XXXXXX")) {
      checkUsers(vnReadUser(conf, options, &world.cluster));
      vnFreeConf(conf);
    }
    if (lsConf *conf = fuzzconf::confOf(data + 1, size - 1, "/tmp/fuzz_usershosts.XXXXXX")) {
      checkHosts(vnReadHost(conf, &world.info, options, &world.cluster));
      vnFreeConf(conf);
    }
  }
  return 0;
}
