// The hand-built cluster that vhinfo's in-process tests list, and the runner that drives
// vhinfoMain in a child process (its options, caches and static tables stay there).
#pragma once

#include "fakels.h"
#include "lib.h"
#include "testenv.h"
#include "vhinfo.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vhinfotest {

// Hosts the site hosts file names; the system resolver is replaced by one that knows
// nothing, so a name outside the file never leaves the machine.
inline const char *const hostsFile = "127.0.0.11 h1\n"
                                     "127.0.0.12 h2\n"
                                     "127.0.0.13 c1\n"
                                     "127.0.0.21 node01\n"
                                     "127.0.0.22 node02\n";

inline hostent *noDns(const char *) {
  return nullptr;
}
inline hostent *noDnsAddr(const void *, socklen_t, int) {
  return nullptr;
}
inline int ownName(char *buf, size_t len) {
  snprintf(buf, len, "%s", "h1");
  return 0;
}
inline const vnResolverOps_ closedResolver = {noDns, noDnsAddr, ownName};

class SiteConfig : public ::testing::Environment {
public:
  void SetUp() override {
    conf_.write("hosts", hostsFile);
    conf_.write("vn.conf", "VN_LOG_MASK=LOG_ERR\n");
    envdir_ = std::make_unique<vorntest::ScopedEnv>("VN_ENVDIR", conf_.path());
    confdir_ = std::make_unique<vorntest::ScopedEnv>("VN_CONFDIR", std::nullopt);
    vnSetResolver_(&closedResolver);
  }
  void TearDown() override { vnSetResolver_(nullptr); }

private:
  vorntest::TempDir conf_;
  std::unique_ptr<vorntest::ScopedEnv> envdir_, confdir_;
};

inline gpuAttr gpu(int id, const char *model, int total, int freeMem, int temp, float ut, float mut,
                   int power) {
  gpuAttr g{};
  g.id = id;
  snprintf(g.gModel, sizeof g.gModel, "%s", model);
  g.gTotalMem = total;
  g.gFreeMem = freeMem;
  g.gTemp = temp;
  g.gUt = ut;
  g.gMut = mut;
  g.power = power;
  return g;
}

// Three servers and a client: a GPU host with every extended part, a dynamic host that
// is down, a remote host with a long model name, and a client.
inline void buildCluster() {
  fakels::reset();
  auto &c = fakels::cluster();
  fakels::addLoadIndices({"gpuload", "scratchspace"});
  fakels::addResource("linux", 0, 0);
  fakels::addResource("fs", 0, 0x2);
  fakels::addResource("licA", 1, 0x8);
  fakels::addResource("os_release", 2, 0x8);
  fakels::addResource("hidden", 1, 0x8 | 0x10);
  c.shared = {{"licA", {{"10", {"h1", "h2"}}, {"4", {"node01"}}}},
              {"os_release", {{"rocky9.4-with-a-long-release-tag", {"h2"}}}},
              {"hidden", {{"1", {"h1"}}}}};

  fakels::Host h1;
  h1.name = "h1";
  h1.ip = "127.0.0.11";
  h1.type = "X86_64";
  h1.model = "XeonGold6230";
  h1.cpuFactor = 60.5f;
  h1.maxCpus = 40;
  h1.maxMem = 191000;
  h1.maxSwap = 4095;
  h1.maxTmp = 100000;
  h1.nDisks = 2;
  h1.resources = {"linux", "fs"};
  h1.dynamic = {"fs"};
  h1.thresholds = std::vector<float>(13, 2147483648.0f);
  h1.thresholds[1] = 3.5f;
  h1.thresholds[3] = 0.9f;
  h1.thresholds[10] = 512.0f;
  h1.thresholds[12] = 42.0f;
  h1.rexPriority = 10;
  h1.maxGpus = 2;
  h1.sockets = 2;
  h1.coresPerSocket = 20;
  h1.gpus = {gpu(0, "Tesla V100-SXM2-32GB", 32510, 30000, 41, 0.25f, 0.125f, 60),
             gpu(1, "Tesla V100-SXM2-32GB", 32510, 12000, 57, 0.875f, 0.5f, 250)};
  h1.cores = {{0, 0.125f}, {1, 0.5f}, {2, 1.0f}};
  h1.nics = {{"eth0", 10.5f, 20.25f}, {"ib0", 1.0f, 2.0f}};
  h1.disks = {{"sda", 100.0f, 50.5f}};
  h1.numas = {{20, 96000, 1}, {20, 95000, 1}};
  h1.hostid = 0x1f2e;
  h1.load = {0.5f, 1.25f,    2.0f,    0.375f,  3.5f, 12.0f, 2880.0f,
             0.0f, 20480.0f, 4095.0f, 9999.0f, 7.0f, 1.0f};

  fakels::Host h2;
  h2.name = "h2";
  h2.ip = "127.0.0.12";
  h2.type = "X86_64";
  h2.model = "Intel Xeon Gold 6230 CPU @ 2.1GHz";
  h2.maxCpus = 0;
  h2.maxMem = 0;
  h2.maxSwap = 0;
  h2.isServer = 0x1 | 0x8;
  h2.rexPriority = 5;
  h2.windows = "8:00-18:00";
  h2.thresholds = std::vector<float>(13, 2147483648.0f);

  fakels::Host r1;
  r1.name = "remote-host-with-a-long-name";
  r1.ip = "127.0.0.15";
  r1.type = "AARCH64";
  r1.model = "Neoverse N1";
  r1.cpuFactor = 12.0f;
  r1.maxCpus = 64;
  r1.maxMem = 256000;
  r1.maxSwap = 8000;
  r1.isServer = 0x4;
  r1.thresholds = std::vector<float>(13, 2147483648.0f);
  r1.load = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 59.0f, 0.0f, 10.0f, 20.0f, 30.0f, 0.0f, 0.0f};

  fakels::Host c1;
  c1.name = "c1";
  c1.ip = "127.0.0.13";
  c1.isServer = 0;
  c1.maxCpus = 4;
  c1.maxGpus = 0;
  c1.resources = {};

  c.hosts = {c1, h1, h2, r1};
}

// Runs vhinfo (under the given program name) with the arguments in a child process.
inline vorntest::ChildRun vhinfo(std::vector<std::string> args, std::string name = "vhinfo") {
  return vorntest::runInChild([&] {
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return vhinfoMain((int)words.size(), argv.data());
  });
}

// As vhinfo(), with a last line on standard error telling how the host query was asked:
// "QUERY <calls> <options in hex> [<names> ] <resource requirement or (null)>".
inline vorntest::ChildRun vhinfoQuery(std::vector<std::string> args) {
  return vorntest::runInChild([&] {
    std::vector<std::string> words = {"vhinfo"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = vhinfoMain((int)words.size(), argv.data());
    const auto &c = fakels::cluster();
    std::string names;
    for (const std::string &n : c.lastNames) names += n + " ";
    fflush(stdout);
    fprintf(stderr, "QUERY %d %#x [%s] %s\n", c.hostCalls, (unsigned)c.lastOptions, names.c_str(),
            c.lastResReqNull ? "(null)" : c.lastResReq.c_str());
    return status;
  });
}

} // namespace vhinfotest
