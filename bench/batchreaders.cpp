// The batch readers on a generated cluster of 10,000 hosts, 20,000 users, 1,000 user
// groups and 200 queues: vnGetConf with vnReadUser, vnReadHost and vnReadQueue (names tested
// against the cluster, the password file and the hosts file) against vnGetConf and a plain
// walk of the same files.
#include "../testing/helpers/hostsfileonly.h"
#include "benchutil.h"
#include "lib.host.h"
#include "libs.confrec.h"

#include <benchmark/benchmark.h>
#include <chrono>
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

constexpr int QUEUES = 200;

// Queues as sites write them: users by group and name (every fifth open to all), hosts by
// rack with preference levels and a host of a third rack, limits normalised by a host model,
// windows, load thresholds, scripts, job controls and, for every third, a fair share.
std::string queuesFile() {
  std::ostringstream f;
  for (int q = 0; q < QUEUES; q++) {
    f << "Begin Queue\nQUEUE_NAME = queue" << q << "\nPRIORITY = " << 10 + q % 90
      << "\nNICE = " << q % 20 << "\nDESCRIPTION = Jobs of project " << q << " on racks "
      << q % HOST_GROUPS << " and " << (q + 1) % HOST_GROUPS << "\nUSERS = ";
    if (q % 5 == 0)
      f << "all";
    else
      f << "grp" << q % GROUPS << " grp" << (q * 7) % GROUPS << " " << userName(q * 11);
    f << "\nHOSTS = rack" << q % HOST_GROUPS << "+2 rack" << (q + 1) % HOST_GROUPS << " "
      << hostName((q % HOST_GROUPS) * HOST_GROUPS + (q + 50) % HOST_GROUPS) << "+1"
      << (q % 4 == 0 ? " others" : "") << "\n"
      << "UJOB_LIMIT = " << 10 + q % 40 << "\nQJOB_LIMIT = " << 1000 + q << "\n"
      << "CPULIMIT = 30 600/" << models[q % MODELS] << "\nRUNLIMIT = 720\n"
      << "MEMLIMIT = 4000000 8000000\nPROCLIMIT = 1 4 64\n"
      << (q % 3 ? "" : "RUN_WINDOW = 18:00-8:00\n") << "DISPATCH_WINDOW = 0:00-23:59\n"
      << "r1m = 3.5/5\nut = 0.8/0.95\nREQUEUE_EXIT_VALUES = 99 EXCLUDE(1 2)\n"
      << "JOB_CONTROLS = SUSPEND[SIGSTOP] RESUME[SIGCONT]\nPRE_EXEC = /usr/local/bin/prolog\n"
      << (q % 3 == 0 ? "FAIRSHARE = USER_SHARES[[default,1]]\n" : "")
      << (q % 10 == 0 ? "CHKPNT = /scratch/ckpt 30\n" : "") << "End Queue\n\n";
  }
  return f.str();
}

// The section files, the hosts file that names every host, the password file of every user,
// and the cluster and resources the readers test names against.
struct Cluster {
  std::string dir;
  std::string hosts, users, queues;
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
    queues = write(dir + "/lsb.queues", queuesFile());
    std::ostringstream addresses, logins;
    for (int i = 0; i < HOSTS; i++)
      addresses << "10." << 1 + i / 65536 << "." << (i / 256) % 256 << "." << i % 256 << " "
                << hostName(i) << "\n";
    for (int u = 0; u < USERS; u++)
      logins << userName(u) << ":x:" << 2000 + u << ":100::/home/" << userName(u) << ":/bin/sh\n";
    write(dir + "/hosts", addresses.str());
    setenv("VN_ENVDIR", dir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    vnSetResolver_(&vornoffline::hostsFileOnly);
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
    for (const char *f : {"lsb.hosts", "lsb.users", "lsb.queues", "hosts", "passwd", "group"})
      unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    free(info.resTable);
  }
};

Cluster &cluster() {
  static Cluster c;
  return c;
}

void BM_ReadUsersHostsAndQueues(benchmark::State &state) {
  Cluster &c = cluster();
  vnOpenLog("bench", nullptr, 1, "LOG_ERR");
  char clusterName[] = "bench";
  sharedConf shared{&c.info, clusterName, nullptr};
  int64_t users = 0, hosts = 0, queues = 0;
  for (auto _ : state) {
    lsConf *u = vnGetConf(c.users.c_str());
    userConf *uc = u ? vnReadUser(u, 1, &c.cluster) : nullptr;
    lsConf *h = vnGetConf(c.hosts.c_str());
    hostConf *hc = h ? vnReadHost(h, &c.info, 1, &c.cluster) : nullptr;
    lsConf *q = vnGetConf(c.queues.c_str());
    queueConf *qc = q && hc ? vnReadQueue(q, &c.info, 1, &shared) : nullptr;
    if (!uc || !hc || hc->numHosts != HOSTS || !qc || qc->numQueues != QUEUES) {
      state.SkipWithError("the files were not read");
      break;
    }
    users += uc->numUsers;
    hosts += hc->numHosts;
    queues += qc->numQueues;
    vnFreeConf(u);
    vnFreeConf(h);
    vnFreeConf(q);
  }
  state.counters["users"] = benchmark::Counter(double(users), benchmark::Counter::kAvgIterations);
  state.counters["hosts"] = benchmark::Counter(double(hosts), benchmark::Counter::kAvgIterations);
  state.counters["queues"] = benchmark::Counter(double(queues), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadUsersHostsAndQueues)->Unit(benchmark::kMillisecond);

// The queues reader alone, on the users and hosts read once; the reference is the parse and
// walk of the same queues file in the same iteration (not timed), reported as walk_ms.
void BM_ReadQueues(benchmark::State &state) {
  Cluster &c = cluster();
  vnOpenLog("bench", nullptr, 1, "LOG_ERR");
  lsConf *u = vnGetConf(c.users.c_str());
  lsConf *h = vnGetConf(c.hosts.c_str());
  if (!u || !h || !vnReadUser(u, 1, &c.cluster) || !vnReadHost(h, &c.info, 1, &c.cluster)) {
    state.SkipWithError("the users and hosts were not read");
    return;
  }
  char clusterName[] = "bench";
  sharedConf shared{&c.info, clusterName, nullptr};
  double walkSeconds = 0;
  for (auto _ : state) {
    lsConf *q = vnGetConf(c.queues.c_str());
    queueConf *qc = q ? vnReadQueue(q, &c.info, 1, &shared) : nullptr;
    if (!qc || qc->numQueues != QUEUES) {
      state.SkipWithError("the queues were not read");
      break;
    }
    vnFreeConf(q);
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    lsConf *w = vnGetConf(c.queues.c_str());
    int line = 0;
    while (w && getNextLineC_conf(w, &line, 1)) {
    }
    vnFreeConf(w);
    walkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  vnFreeConf(u);
  vnFreeConf(h);
  state.counters["walk_ms"] =
      benchmark::Counter(walkSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadQueues)->Unit(benchmark::kMillisecond);

// The reference: the same parses and a walk of every logical line, without the readers.
void BM_ParseAndWalk(benchmark::State &state) {
  Cluster &c = cluster();
  int64_t lines = 0;
  for (auto _ : state) {
    for (const std::string *path : {&c.users, &c.hosts, &c.queues}) {
      const int64_t walked = benchutil::walkConfLines(path->c_str());
      if (walked < 0) {
        state.SkipWithError("a file did not parse");
        return;
      }
      lines += walked;
    }
  }
  state.counters["lines"] = benchmark::Counter(double(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParseAndWalk)->Unit(benchmark::kMillisecond);

} // namespace
