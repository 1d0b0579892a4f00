// Tests of the program itself: its options and their exit statuses, the cron child started
// with CRON_CHILD=1, reaped, and stopped with the server, and the start-up failures.
#include "cmd/execcmd.h"
#include "exporter.testutil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using exportertest::ClusterEnv;
using vorntest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

zel::cmd::ExecResult runExporter(const std::vector<std::string> &args,
                                 const std::vector<std::string> &env = {}) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  return zel::cmd::ExecCmd(env, EXPORTER_BIN, args, std::nullopt, options);
}

using exportertest::readAll;

// The exporter running in the background, its standard error going to a file.
class Background : public exportertest::Background {
public:
  Background(const std::string &dir, const std::vector<std::string> &args)
      : exportertest::Background(EXPORTER_BIN, dir, args) {}
};

// The children of pid, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  DIR *d = opendir("/proc");
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = readAll("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The process state letter of pid, 0 when the process is gone.
char stateOf(pid_t pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

std::vector<std::string> environOf(pid_t pid) {
  std::string all = readAll("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> out;
  std::stringstream s(all);
  for (std::string entry; std::getline(s, entry, '\0');) out.push_back(entry);
  return out;
}

// The process group of pid, 0 when the process is gone.
pid_t groupOf(pid_t pid) {
  std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  char state = 0;
  int ppid = 0, pgrp = 0;
  if (close == std::string::npos ||
      sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
    return 0;
  return pgrp;
}

// True once pid is gone or a zombie, within the deadline.
bool waitEnded(pid_t pid) {
  for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
    char state = stateOf(pid);
    if (state == 0 || state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Ends and reaps what came to this process, a subreaper, after a server ended.
void reapOrphans() {
  for (pid_t orphan : childrenOf(getpid())) {
    kill(orphan, SIGKILL);
    waitpid(orphan, nullptr, 0);
  }
}

} // namespace

TEST(CommandLine, VersionPrintsOnlyTheBuildDateAndStartsNothing) {
  auto r = runExporter({"-v"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.rfind("Build Date: ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, OptionsAndTheirExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err; // what standard error begins with
  };
  const std::string usage = "Usage of " + std::string(EXPORTER_BIN) +
                            ":\n"
                            "  -l string\n"
                            "    \tThe address and port to listen: [address]:port. (default "
                            "\":16010\")\n"
                            "  -v\tDisplay build date and version\n";
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"-l"}, 2, "flag needs an argument: -l\n"},
      {{"-v=maybe"}, 2, "invalid boolean value \"maybe\" for -v: parse error\n"},
      {{"---v"}, 2, "bad flag syntax: ---v\n"},
  };
  for (const Case &c : cases) {
    auto r = runExporter(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.args[0];
    EXPECT_EQ(r.err, std::string(c.err) + usage) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  // Values after "=", and words after the options, are taken as they come.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-l=:1", "-v"}, std::vector<std::string>{"--v", "extra", "-x"}}) {
    auto r = runExporter(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Build Date: ", 0), 0u);
  }
}

TEST(CommandLine, HelpAndVersionNeedNoConfigurationAndWaitForNothing) {
  struct Case {
    const char *name;
    bool configured; // a configuration whose cluster command does not answer, else none at all
  };
  for (const Case &c : {Case{"no configuration", false}, Case{"silent cluster", true}}) {
    std::optional<ClusterEnv> cluster;
    std::vector<std::unique_ptr<vorntest::ScopedEnv>> bare;
    if (c.configured) {
      cluster.emplace();
      cluster->writeConf("master_only: true\n");
      cluster->set("STUB_CLUSTER_SLEEP", "60");
      // A cron child would wait for a stop signal for ever.
      cluster->set("CRON_CHILD", "1");
    } else {
      for (const char *name : {"VN_ENVDIR", "LSF_ENVDIR", "CRON_CHILD", "LSF_BINDIR"})
        bare.push_back(std::make_unique<vorntest::ScopedEnv>(name, std::nullopt));
      bare.push_back(std::make_unique<vorntest::ScopedEnv>("PATH", "/nonexistent.invalid"));
    }
    for (const char *flag : {"-h", "--help", "-v", "--v"}) {
      zel::cmd::ExecOptions options;
      options.timeout = std::chrono::seconds(5);
      auto r = zel::cmd::ExecCmd({}, EXPORTER_BIN, {flag}, std::nullopt, options);
      EXPECT_FALSE(r.timedOut) << c.name << " " << flag;
      EXPECT_EQ(r.exitStatus, 0) << c.name << " " << flag << ": " << r.err;
      if (flag[1] == 'h' || flag[2] == 'h') {
        EXPECT_EQ(r.err.rfind("Usage of ", 0), 0u) << c.name << " " << flag << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name << " " << flag;
      } else {
        EXPECT_EQ(r.out.rfind("Build Date: ", 0), 0u) << c.name << " " << flag << ": " << r.out;
        EXPECT_EQ(r.err, "") << c.name << " " << flag;
      }
    }
  }
}

TEST(StartUp, LogNamesThePortTheKernelGaveForPortZero) {
  ClusterEnv env;
  TempDir dir;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    Background server(dir.path(), {"-l", "127.0.0.1:0"});
    const std::string prefix = "Starting Server: 127.0.0.1:";
    ASSERT_TRUE(server.waitForLog(prefix)) << server.err();
    std::string err = server.err();
    int port = std::atoi(err.c_str() + err.find(prefix) + prefix.size());
    ASSERT_GT(port, 0) << err;
    // The logged port is the one that answers.
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(10));
    auto res = client.Get("/nonexistent");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found\n");
  }
  reapOrphans();
}

TEST(StartUp, StopSignalEndsTheCronChildAndItsProcessGroup) {
  ClusterEnv env;
  // Before the fix, a surviving child comes here instead of to init, so it can be cleaned up.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    Background server(dir.path(), {"-l", "127.0.0.1:0"});
    ASSERT_TRUE(server.waitForLog("Starting Server: 127.0.0.1:")) << server.err();
    std::vector<pid_t> children = childrenOf(server.pid());
    ASSERT_EQ(children.size(), 1u) << server.err();
    pid_t child = children[0];
    // A command of the child's, left running in its group.
    pid_t member = -1;
    EXPECT_EQ(groupOf(child), child) << "the cron child leads no group of its own";
    if (groupOf(child) == child) {
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attr, child);
      char sleepName[] = "sleep", sixty[] = "60";
      char *argv[] = {sleepName, sixty, nullptr};
      EXPECT_EQ(posix_spawnp(&member, "sleep", nullptr, &attr, argv, environ), 0);
      posix_spawnattr_destroy(&attr);
    }

    kill(server.pid(), sig);
    EXPECT_EQ(server.waitExit(), 128 + sig) << strsignal(sig);
    EXPECT_TRUE(waitEnded(child)) << strsignal(sig) << ": the cron child outlived the server";
    if (member > 0) {
      EXPECT_TRUE(waitEnded(member)) << strsignal(sig) << ": its group outlived the server";
      kill(member, SIGKILL);
      waitpid(member, nullptr, 0);
    }
    reapOrphans();
  }
}

TEST(StartUp, ServerFailureEndsTheCronChild) {
  ClusterEnv env;
  TempDir dir;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    Background server(dir.path(), {"-l", "127.0.0.1:port"});
    EXPECT_EQ(server.waitExit(), 1) << server.err();
  }
  // The server reaps its child before it ends, so none is left to come here.
  std::vector<pid_t> orphans = childrenOf(getpid());
  EXPECT_TRUE(orphans.empty()) << "a cron child outlived the failed server";
  reapOrphans();
}

TEST(StartUp, CronChildStartsOnceWithCronChildSetAndIsReaped) {
  ClusterEnv env;
  env.set("CRON_CHILD", "0"); // replaced for the child, and not "1" for the server
  TempDir dir;
  Background server(dir.path(), {"-l", "127.0.0.1:0"});
  ASSERT_TRUE(server.waitForLog("Starting Server: 127.0.0.1:")) << server.err();
  std::vector<pid_t> children = childrenOf(server.pid());
  ASSERT_EQ(children.size(), 1u) << server.err();
  pid_t child = children[0];
  std::vector<std::string> env1 = environOf(child);
  EXPECT_EQ(std::count(env1.begin(), env1.end(), "CRON_CHILD=1"), 1);
  EXPECT_EQ(std::count_if(env1.begin(), env1.end(),
                          [](const std::string &e) { return e.rfind("CRON_CHILD=", 0) == 0; }),
            1);
  EXPECT_EQ(readAll("/proc/" + std::to_string(child) + "/cmdline"),
            std::string(EXPORTER_BIN) + '\0');

  kill(child, SIGTERM);
  char state = 'R';
  for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
    state = stateOf(child);
    if (state == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(state, 0) << "the ended cron child is left as state " << state;
  EXPECT_TRUE(childrenOf(server.pid()).empty());
}

TEST(StartUp, CronChildEnvironmentRunsNoServer) {
  ClusterEnv env;
  env.set("CRON_CHILD", "1");
  TempDir dir;
  // An address that cannot be bound: a server would end with status 1 at once.
  Background cron(dir.path(), {"-l", "127.0.0.1:port"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(childrenOf(cron.pid()).empty());
  EXPECT_EQ(cron.err().find("Starting Server"), std::string::npos) << cron.err();
  kill(cron.pid(), SIGTERM);
  EXPECT_EQ(cron.waitExit(), 0);
}

TEST(StartUp, UnusableAddressIsFatal) {
  ClusterEnv env;
  TempDir dir;
  // A cron child that outlived the server would come to this process, a subreaper, and be
  // ended and reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    Background server(dir.path(), {"-l", "127.0.0.1:port"});
    EXPECT_EQ(server.waitExit(), 1);
    std::string err = server.err();
    EXPECT_NE(err.find("level=fatal"), std::string::npos) << err;
    EXPECT_NE(err.find("127.0.0.1:port"), std::string::npos) << err;
  }
  for (pid_t orphan : childrenOf(getpid())) {
    kill(orphan, SIGTERM);
    waitpid(orphan, nullptr, 0);
  }
}

TEST(StartUp, ChildThatCannotStartIsFatal) {
  ClusterEnv env;
  env.set("PATH", "/nonexistent.invalid");
  TempDir dir;
  // Started by a bare name, the program is looked up through PATH, where it is not.
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  std::string link = dir.path() + "/bin";
  mkdir(link.c_str(), 0755);
  symlink(EXPORTER_BIN, (link + "/zel-eda-exporter").c_str());
  // exec -a gives the process a bare first word while it runs from the link.
  auto r = zel::cmd::ExecCmd(
      {}, "/bin/bash",
      {"-c", "exec -a zel-eda-exporter " + link + "/zel-eda-exporter -l 127.0.0.1:0"}, std::nullopt,
      options);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.err.find("Error starting child cron process: exec: \\\"zel-eda-exporter\\\": "
                       "executable file not found in $PATH"),
            std::string::npos)
      << r.err;
}
