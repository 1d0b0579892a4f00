// Set-up shared by the tests of commands run against a minicluster: a suite sharing one
// cluster started from a fixture file, golden and failure expectations, and runs bounded
// by a deadline against daemons that misbehave.
#pragma once

#include "minicluster.h"
#include "testenv.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorntest {

// A run is ended by SIGALRM when it takes longer than this (its status then tells so).
inline constexpr unsigned kRunDeadlineSeconds = 20;

// The command's main with an alarm set first: use withinDeadline<vhostsMain> as a main.
template <CommandMain Main> int withinDeadline(int argc, char **argv) {
  alarm(kRunDeadlineSeconds);
  return Main(argc, argv);
}

// A one-host cluster whose clients wait little: connect time-out 1 s, receive time-out
// 2 s, well inside the run deadline. extra is appended (a batch daemon's section, say).
inline std::string hostileClusterYaml(const std::string &extra = "") {
  return "cluster: hostile\n"
         "master: hosta\n"
         "admins: [vnadmin]\n"
         "conf: {VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\"}\n"
         "types: [linux]\n"
         "models: [{name: x86_64, cpuFactor: 60}]\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true, type: linux,\n"
         "     model: x86_64, maxCpus: 4}\n" +
         extra;
}

// The faults of a batch daemon's TCP reply to request code: replies that drip, stop, end,
// announce too much or reset.
inline std::vector<std::string> batchReplyFaults(int code) {
  const std::string c = "fault hosta " + std::to_string(code) + " ";
  return {c + "drip 150 tcp x*", c + "cut 20 tcp x*", c + "cut 20 close tcp x*",
          c + "announce 268435457 tcp x*", c + "reset 7 tcp x*"};
}

// A command run without a configuration says so at once ("NAME: no configuration: ...",
// status 255), and its -V (ending with versionStatus) and -h need none. Each run has two
// seconds: far less than any connect or receive time-out of a default configuration.
template <CommandMain Main>
void expectNoConfigurationSaidAtOnce(const std::string &name, int versionStatus = 0) {
  TempDir empty;
  ScopedEnv envDir("VN_ENVDIR", empty.path());
  ScopedEnv confDir("VN_CONFDIR", std::nullopt);
  auto quick = [](std::vector<std::string> words) {
    return runCommand(
        [](int argc, char **argv) {
          alarm(2);
          return Main(argc, argv);
        },
        std::move(words));
  };
  auto run = quick({name});
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_EQ(run.err, name + ": no configuration: " + empty.path() +
                         "/vn.conf: No such file or directory (set VN_ENVDIR to the directory of "
                         "vn.conf)\n");
  EXPECT_EQ(run.out, "");
  auto version = quick({name, "-V"});
  EXPECT_EQ(version.status, versionStatus) << version.err;
  EXPECT_NE(version.err.find("10.25"), std::string::npos) << version.err;
  auto help = quick({name, "-h"});
  EXPECT_NE(help.status, 128 + SIGALRM);
  EXPECT_NE((help.out + help.err).find("Usage"), std::string::npos) << help.out << help.err;
}

// A successful run whose output is the golden file's (VORN_UPDATE_GOLDEN=1 rewrites it).
inline void expectGolden(const ChildRun &r, const std::string &path) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, golden(path, r.out)) << "golden " << path;
}

// A run refused with status 255, that message on standard error and nothing printed.
inline void expectFailure(const ChildRun &r, const std::string &err) {
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
}

// A test suite sharing one minicluster, started from testdata/cluster.yaml, whose request
// log is read empty before each test. Suite is the deriving class (each has its cluster).
template <class Suite> class ClusterSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { cluster = new MiniCluster(readFile("testdata/cluster.yaml")); }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override { cluster->requests(); }

  // Runs main in the cluster with argv[0] name and then args.
  static ChildRun runMain(CommandMain main, std::vector<std::string> args, std::string name,
                          const std::string &localHost = "hosta") {
    args.insert(args.begin(), std::move(name));
    return runOn(*cluster, main, std::move(args), localHost);
  }
  static void expectGolden(const ChildRun &r, const std::string &file) {
    vorntest::expectGolden(r, "testdata/" + file);
  }

  static inline MiniCluster *cluster = nullptr;
};

} // namespace vorntest
