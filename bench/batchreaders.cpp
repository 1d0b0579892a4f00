// The batch readers on a generated cluster of 10,000 hosts, 20,000 users and 1,000 user
// groups: vnGetConf with vnReadUser and vnReadHost (names tested against the cluster, the
// password file and the hosts file) against vnGetConf and a plain walk of the same files.
#include "lib.host.h"
#include "libs.confrec.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int HOSTS = 10000;
constexpr int USERS = 20000;
constexpr int GROUPS = 1000;
constexpr int MEMBERS = 20;
constexpr int HOST_GROUPS = 100; // every host in one of them
constexpr int MODELS = 4;
const char *const models[MODELS] = {"xeon6", "epyc9", "grace", "old4"};
const float factors[MODELS] = {12.0f, 16.0f, 14.0f, 3.0f};
const char *const types[2] = {"X86_64", "AARCH64"};

std::string hostName(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "n%05d", i);
  return buf;
}

std::string userName(int i) {
  return "user" + std::to_string(i);
}

// Every host on a line of its own, as large sites keep them, after the default and model
// lines; thresholds on a few load indices; host groups of 100 hosts.
std::string hostsFile() {
  std::ostringstream f;
  f << "Begin Host\nHOST_NAME MXJ JL/U r1m ut pg it mem MIG AFFINITY DISPATCH_WINDOW\n";
  f << "default 8 - 3.5/5 0.9/0.98 - - - - - ()\n";
  for (const char *m : models) f << m << " 32 4 4/6 - 20/40 - - 10 - ()\n";
  for (int i = 0; i < HOSTS; i++)
    f << hostName(i) << " " << 16 + i % 112 << " - " << (i % 3) + 2 << "/" << (i % 3) + 4
      << " 80/95 - 2/1 " << 100 + i % 50 << "/50 " << (i % 5 ? "-" : "30") << " "
      << (i % 2 ? "Y" : "N") << " " << (i % 7 ? "()" : "(8:00-18:00)") << "\n";
  f << "End Host\n\nBegin HostGroup\nGROUP_NAME GROUP_MEMBER\n";
  for (int g = 0; g < HOST_GROUPS; g++) {
    f << "rack" << g << " (";
    for (int i = g; i < HOSTS; i += HOST_GROUPS) f << (i == g ? "" : " ") << hostName(i);
    f << ")\n";
  }
  f << "End HostGroup\n";
  return f.str();
}

std::string usersFile() {
  std::ostringstream f;
  f << "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
  for (int g = 0; g < GROUPS; g++) {
    f << "grp" << g << " (";
    for (int m = 0; m < MEMBERS; m++) f << (m ? " " : "") << userName((g * MEMBERS + m) % USERS);
    f << ")\n";
  }
  f << "End UserGroup\n\nBegin User\nUSER_NAME MAX_JOBS JL/P\n";
  for (int u = 0; u < USERS; u++) f << userName(u) << " " << u % 50 << " " << u % 7 << "\n";
  for (int g = 0; g < GROUPS; g += 10) f << "grp" << g << "@ 9 1\n";
  f << "End User\n";
  return f.str();
}

hostent *noName(const char *) {
  return nullptr;
}
hostent *noAddress(const void *, socklen_t, int) {
  return nullptr;
}
int noHostName(char *, size_t) {
  return -1;
}
const vnResolverOps_ offline = {noName, noAddress, noHostName};

// The section files, the hosts file that names every host, the password file of every user,
// and the cluster and resources the readers test names against.
struct Cluster {
  std::string dir;
  std::string hosts, users;
  std::vector<hostInfo> records;
  clusterConf cluster{};
  vnInfo info{};

  static std::string write(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    return path;
  }
  Cluster() {
    char tmpl[] = "/tmp/bench_batchreaders.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    hosts = write(dir + "/lsb.hosts", hostsFile());
    users = write(dir + "/lsb.users", usersFile());
    std::ostringstream addresses, logins;
    for (int i = 0; i < HOSTS; i++)
      addresses << "10." << 1 + i / 65536 << "." << (i / 256) % 256 << "." << i % 256 << " "
                << hostName(i) << "\n";
    for (int u = 0; u < USERS; u++)
      logins << userName(u) << ":x:" << 2000 + u << ":100::/home/" << userName(u) << ":/bin/sh\n";
    write(dir + "/hosts", addresses.str());
    setenv("VN_ENVDIR", dir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    vnSetResolver_(&offline);
    vnSetPasswdFile_(write(dir + "/passwd", logins.str()).c_str());
    vnSetGroupFile_(write(dir + "/group", "").c_str());

    records.resize(HOSTS);
    for (int i = 0; i < HOSTS; i++) {
      hostInfo &h = records[size_t(i)];
      snprintf(h.hostName, sizeof h.hostName, "%s", hostName(i).c_str());
      h.hostModel = const_cast<char *>(models[i % MODELS]);
      h.hostType = const_cast<char *>(types[i % MODELS == 2 ? 1 : 0]);
      h.isServer = 1;
    }
    cluster.numHosts = HOSTS;
    cluster.hosts = records.data();
    if (vnInitResTable(&info) < 0) abort();
    for (int m = 0; m < MODELS; m++) {
      snprintf(info.hostModels[m], VN_LS_NAME_LEN, "%s", models[m]);
      info.cpuFactor[m] = factors[m];
    }
    info.nModels = MODELS;
    for (int t = 0; t < 2; t++) snprintf(info.hostTypes[t], VN_LS_NAME_LEN, "%s", types[t]);
    info.nTypes = 2;
  }
  ~Cluster() {
    for (const char *f : {"lsb.hosts", "lsb.users", "hosts", "passwd", "group"})
      unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    free(info.resTable);
  }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

void BM_ReadUsersAndHosts(benchmark::State &state) {
  Cluster &c = cluster();
  vnOpenLog("bench", nullptr, 1, "LOG_ERR");
  int64_t users = 0, hosts = 0;
  for (auto _ : state) {
    lsConf *u = vnGetConf(c.users.c_str());
    userConf *uc = u ? vnReadUser(u, 1, &c.cluster) : nullptr;
    lsConf *h = vnGetConf(c.hosts.c_str());
    hostConf *hc = h ? vnReadHost(h, &c.info, 1, &c.cluster) : nullptr;
    // The queue reader (200 queues on these hosts and users) joins here once it lands.
    if (!uc || !hc || hc->numHosts != HOSTS) {
      state.SkipWithError("the files were not read");
      break;
    }
    users += uc->numUsers;
    hosts += hc->numHosts;
    vnFreeConf(u);
    vnFreeConf(h);
  }
  state.counters["users"] = benchmark::Counter(double(users), benchmark::Counter::kAvgIterations);
  state.counters["hosts"] = benchmark::Counter(double(hosts), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadUsersAndHosts)->Unit(benchmark::kMillisecond);

// The reference: the same parses and a walk of every logical line, without the readers.
void BM_ParseAndWalk(benchmark::State &state) {
  Cluster &c = cluster();
  int64_t lines = 0;
  for (auto _ : state) {
    for (const std::string *path : {&c.users, &c.hosts}) {
      lsConf *conf = vnGetConf(path->c_str());
      if (!conf) {
        state.SkipWithError("a file did not parse");
        return;
      }
      int line = 0;
      while (getNextLineC_conf(conf, &line, 1)) lines++;
      vnFreeConf(conf);
    }
  }
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParseAndWalk)->Unit(benchmark::kMillisecond);

} // namespace
