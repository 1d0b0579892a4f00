// Fuzz target: the cluster definition reader (administrators, parameters, hosts, resource
// map) over arbitrary bytes, with names resolved only through a hosts file of its own.
#include "fuzzconf.h"
#include "lib.conf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int ownName(char *buf, size_t len) {
  snprintf(buf, len, "%s", "hostA");
  return 0;
}
hostent *noVnlsHost(const char *) {
  return nullptr;
}
int notCluster(const char *) {
  return 0;
}
const vnResolverOps_ offline = {vornoffline::noName, vornoffline::noAddress, ownName};
const vnLsResolverOps_ noVnls = {noVnlsHost, nullptr, notCluster};

// A directory with the site hosts file and the shared file, made once per process.
std::string setUp() {
  char tmpl[] = "/tmp/fuzz_clusterfile.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  std::string dir = tmpl;
  FILE *hosts = fopen((dir + "/hosts").c_str(), "w");
  FILE *shared = fopen((dir + "/shared").c_str(), "w");
  if (!hosts || !shared) abort();
  fputs("127.0.0.11 hostA.example.com hostA\n127.0.0.12 hostB\n127.0.0.13 hostC\n", hosts);
  fputs("Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n"
        "licA Numeric - N (licences)\nscratch Numeric 30 Y (scratch)\nEnd Resource\n",
        shared);
  fclose(hosts);
  fclose(shared);
  setenv("VN_ENVDIR", dir.c_str(), 1);
  unsetenv("VN_CONFDIR");
  unsetenv("HOSTS_FILE");
  vnSetResolver_(&offline);
  vnSetLsResolver_(&noVnls);
  vnOpenLog("fuzz", nullptr, 1, "LOG_EMERG");
  return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = setUp();
  sharedConf *shared = vnReadShared((dir + "/shared").c_str());
  if (!shared) abort();
  std::string path = dir + "/cluster";
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) abort();
  if (size) fwrite(data, 1, size, fp);
  fclose(fp);
  if (clusterConf *c = vnReadCluster(path.c_str(), shared->vnInfo)) {
    for (int i = 0; i < c->numHosts; i++)
      if (c->hosts[i].numIndx != shared->vnInfo->numIndx) abort();
  }
  vnReadCluster_ex(path.c_str(), shared->vnInfo, 0);
  return 0;
}
