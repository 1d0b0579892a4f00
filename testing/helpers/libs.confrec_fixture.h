// Test world of the batch reader tests: a hosts file, password and group databases of
// their own, a cluster of server hosts, and helpers that empty the work tables.
#pragma once

#include "lib.host.h"
#include "libs.confrec.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace confrectest {

// ug occurs twice in the group database; nologins has no login among its members.
inline const char *const groupFile = "ug:x:2000:u1,u2\n"
                                     "other:x:2001:u3\n"
                                     "ug:x:2000:u3,u1\n"
                                     "nologins:x:2002:ghost1,ghost2\n"
                                     "mixed:x:2003:ghost,u2\n"
                                     "empty:x:2004:\n";
inline const char *const passwdFile = "root:x:0:0::/root:/bin/sh\n"
                                      "u1:x:1001:1001::/home/u1:/bin/sh\n"
                                      "u2:x:1002:1002::/home/u2:/bin/sh\n"
                                      "u3:x:1003:1003::/home/u3:/bin/sh\n"
                                      "acct:x:1004:1004::/home/acct:/bin/sh\n";
inline const char *const hostsFile = "127.0.0.11 h1\n127.0.0.12 h2\n127.0.0.13 h3\n"
                                     "127.0.0.14 h4\n127.0.0.15 h5\n127.0.0.16 nosrv\n"
                                     "127.0.0.17 fast\n";

// How often a line holding what was logged, counting the repeats the logger folded into
// one "The previous message has occurred N times" line.
inline size_t loggedTimes(const std::string &log, const std::string &what) {
  size_t n = 0;
  bool lastMatched = false;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (size_t at = line.find("The previous message has occurred "); at != std::string::npos) {
      if (lastMatched) n += size_t(atoi(line.c_str() + at + 34));
      continue;
    }
    lastMatched = line.find(what) != std::string::npos;
    if (lastMatched) n++;
  }
  return n;
}

inline hostent *noResolver(const char *) {
  return nullptr;
}
inline int ownName(char *buf, size_t len) {
  snprintf(buf, len, "h1");
  return 0;
}
inline hostent *noAddress(const void *, socklen_t, int) {
  return nullptr;
}
inline const vnResolverOps_ offline = {noResolver, noAddress, ownName};

class World : public ::testing::Environment {
public:
  void SetUp() override {
    dir_.write("hosts", hostsFile);
    envdir_ = std::make_unique<vorntest::ScopedEnv>("VN_ENVDIR", dir_.path());
    confdir_ = std::make_unique<vorntest::ScopedEnv>("VN_CONFDIR", std::nullopt);
    vnSetResolver_(&offline);
    vnSetLsResolver_(nullptr); // unknown names must not be asked of a load information daemon
    vnSetGroupFile_(dir_.write("group", groupFile).c_str());
    vnSetPasswdFile_(dir_.write("passwd", passwdFile).c_str());
    vnOpenLog("confrec", nullptr, 1, "LOG_DEBUG");
  }
  void TearDown() override {
    vnSetResolver_(nullptr);
    vnSetGroupFile_(nullptr);
    vnSetPasswdFile_(nullptr);
  }

private:
  vorntest::TempDir dir_;
  std::unique_ptr<vorntest::ScopedEnv> envdir_, confdir_;
};

// A cluster whose hosts h1..h5 and fast are servers and nosrv is not.
class Cluster {
public:
  Cluster() {
    const char *names[] = {"h1", "h2", "h3", "h4", "h5", "nosrv", "fast"};
    for (const char *n : names) {
      hostInfo h{};
      snprintf(h.hostName, sizeof h.hostName, "%s", n);
      h.isServer = strcmp(n, "nosrv") == 0 ? 0 : 1;
      hosts_.push_back(h);
    }
    conf_.numHosts = int(hosts_.size());
    conf_.hosts = hosts_.data();
    updateClusterConf(&conf_);
  }
  ~Cluster() {
    clusterConf none{};
    updateClusterConf(&none);
  }

private:
  std::vector<hostInfo> hosts_;
  clusterConf conf_{};
};

// Empties every work table with its contents; the result holders must not share them.
inline void clearWork() {
  freeWorkUser(1);
  freeWorkHost(1);
  freeWorkQueue(1);
  usersize = hostsize = queuesize = 0;
}

inline void addBatchHost(const char *name, float factor) {
  hostInfoEnt h;
  initHostInfo(&h);
  h.host = const_cast<char *>(name);
  h.cpuFactor = factor;
  ASSERT_EQ(addHost(&h, nullptr, 0), 1) << name;
}

inline groupInfoEnt *makeGroup(groupInfoEnt **list, int *count, const char *name,
                               const std::vector<const char *> &members) {
  groupInfoEnt *g = addGroup(list, name, count, 0);
  for (const char *m : members)
    addMember(g, m, list == usergroups ? USER_GRP : HOST_GRP, "f", 1, "", 0, 0);
  return g;
}

// Checks that the log holds msg; nothing is expected for a null msg.
inline void expectLogged(const std::string &log, const char *msg, const std::string &what = "") {
  if (!msg) return;
  EXPECT_NE(log.find(msg), std::string::npos) << what << ": " << log;
}

inline std::string text(const char *s) {
  return s ? s : "(null)";
}

// Every field of an entry, pointers as texts or values (null or not for the others), so
// that two entries compare as the readers' callers see them.
inline std::string everyField(const hostInfoEnt &h) {
  std::string out = text(h.host) + "|" + text(h.windows) + "|";
  auto add = [&](const char *name, double v) {
    out += std::string(name) + "=" + std::to_string(v) + " ";
  };
  for (auto [name, v] : {std::pair{"hStatus", h.hStatus},
                         {"nIdx", h.nIdx},
                         {"userJobLimit", h.userJobLimit},
                         {"maxJobs", h.maxJobs},
                         {"numJobs", h.numJobs},
                         {"numRUN", h.numRUN},
                         {"numSSUSP", h.numSSUSP},
                         {"numUSUSP", h.numUSUSP},
                         {"mig", h.mig},
                         {"attr", h.attr},
                         {"numRESERVE", h.numRESERVE},
                         {"chkSig", h.chkSig},
                         {"affinity", h.affinity},
                         {"njobs", h.njobs}})
    add(name, v);
  add("cpuFactor", h.cpuFactor);
  for (float f : h.rq) add("rq", f);
  for (unsigned p : h.ports) out += std::to_string(p) + ",";
  out += "|" + std::string(h.gpuAllocation, sizeof h.gpuAllocation) + "|";
  for (const void *p :
       {static_cast<const void *>(h.busySched), static_cast<const void *>(h.busyStop),
        static_cast<const void *>(h.load), static_cast<const void *>(h.realLoad),
        static_cast<const void *>(h.hCtrlMsg), static_cast<const void *>(h.jobs),
        static_cast<const void *>(h.proxy), static_cast<const void *>(h.umap),
        static_cast<const void *>(h.hgroups), static_cast<const void *>(h.queues),
        static_cast<const void *>(h.numa)})
    out += p ? "set " : "null ";
  for (const float *a : {h.loadSched, h.loadStop}) {
    out += "|";
    for (int i = 0; a && i < h.nIdx; i++) out += std::to_string(a[i]) + ",";
  }
  return out;
}

} // namespace confrectest
