// The parallel task launcher against the stand-ins: the remote execution servers of two
// hosts, the task terminal process they call back, and the job manager taking reports.
#include "libs.launch.h"

#include "libs.batchtest.h"
#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using vorntest::MiniCluster;
using vorntest::ScopedEnv;
using vorntest::ScopedSignals;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

std::string jobManagerFixture() {
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "managerId: " +
         std::to_string(getuid()) +
         "\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.2, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.3, server: true}\n";
}

// The text may stand anywhere in the line, so searches end in a blank where one number could begin
// another: "tid=1 " does not match tid=10.
std::vector<std::string> linesWith(const std::vector<std::string> &lines, const std::string &text) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

std::vector<std::string> fileLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Hosts a (127.0.0.2) and b (127.0.0.3): their remote execution servers, the job manager
// on both, the task terminal stand-in as the server directory's vntt with its control
// file, and a job with two slots on a and one on b. What a launch leaves in the process
// (its signal handlers, its task table, the task terminal link) goes with the fixture.
class Launch : public ::testing::Test {
protected:
  explicit Launch(const std::string &control = "")
      : mc_(jobManagerFixture()), exe_({{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}}) {
    // The cluster's keys join the servers' own, which stay where both name one.
    std::vector<std::string> own = fileLines(exe_.confDir() + "/vn.conf");
    auto keyOf = [](const std::string &l) { return l.substr(0, l.find('=')); };
    std::ofstream conf(exe_.confDir() + "/vn.conf", std::ios::app);
    for (const std::string &l : fileLines(mc_.confDir() + "/vn.conf")) {
      // A cluster line is left out when it has no '=' or when its key is already in the servers'
      // file, so what is appended does not compete with an existing setting.
      bool taken = l.find('=') == std::string::npos;
      for (const std::string &o : own) taken = taken || keyOf(o) == keyOf(l);
      if (!taken) conf << l << "\n";
    }
    conf << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    conf.close();
    ttLog_ = work_.path() + "/vntt.log";
    setControl(control);
    // The client is optional so that it can be built here, after vn.conf and the control file are
    // complete, and not along with the other members.
    client_.emplace(exe_);
    batchtest::loadBatchKeys();
    mc_.requests();
  }
  ~Launch() override {
    ttAttach_(-1, 0);
    free_tasks();
  }
  void setControl(const std::string &lines) {
    work_.write("control", "log " + ttLog_ + "\n" + lines);
  }
  std::vector<std::string> ttLog() { return fileLines(ttLog_); }
  std::vector<std::string> reports() { return linesWith(mc_.requests(), "VNJM report"); }
  // Nothing answers a task start: waits (a few seconds at most) until count have arrived,
  // which the two hosts' connections deliver in any order.
  std::vector<std::string> waitForExecs(size_t count) {
    std::vector<std::string> execs;
    // At 10 ms a round this gives up after about 5 seconds and returns what has come, so the
    // caller has to check the size. Lines are added up over the rounds, which counts right only if
    // requests() hands out each line once.
    for (int i = 0; i < 500 && execs.size() < count; i++) {
      for (std::string &l : linesWith(exe_.requests(), " EXEC ")) execs.push_back(std::move(l));
      if (execs.size() < count) usleep(10000);
    }
    return execs;
  }

  ScopedSignals signals_{SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGPIPE};
  MiniCluster mc_;
  VnexeStandIn exe_;
  TempDir work_;
  std::string ttLog_;
  // The initialiser reads work_, so this member has to stay below it.
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", work_.path() + "/control"};
  // Two slots and one slot make three tasks: records 0 and 1 on hosta, record 2 on hostb.
  ScopedEnv slots_{"LSB_MCPU_HOSTS", "hosta 2 hostb 1"};
  ScopedEnv job_{"VN_JOBID", "42"};
  ScopedEnv noSelect_{"VNTT_RWAIT_SELECT", std::nullopt};
  std::optional<VnexeClient> client_;
  char *argv_[4] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("work"),
                    nullptr};
  char *env_[2] = {const_cast<char *>("PATH=/bin"), nullptr};
};

class LaunchThree : public Launch {
protected:
  // An end line starts with the tid and the raw wait status, as the reports checked below show:
  // task 1 ends with 0, task 2 by signal 9, and task 3 with 768, which is exit code 3.
  LaunchThree() : Launch("wake any\nend 1 0 50\nend 2 9 100\nend 3 768 150\n") {}
};

TEST_F(LaunchThree, SlotsBecomeTasksWhoseEndsReachTheJobManager) {
  // The exit codes are 0, 137 and 3 in table order, and the first that is not zero is returned.
  EXPECT_EQ(vnLaunch(nullptr, argv_, 0, env_), 137) << vnSysMsg();

  auto log = exe_.requests();
  // Each server's requests come in order; the two servers' interleave.
  ASSERT_EQ(linesWith(log, "SETENV_ASYNC").size(), 3u);
  for (const char *env : {"hosta SETENV_ASYNC seq=1 env=PATH=/bin,SLURM_PROCID=0,SLURM_LOCALID=0",
                          "hosta SETENV_ASYNC seq=3 env=PATH=/bin,SLURM_PROCID=1,SLURM_LOCALID=1",
                          "hostb SETENV_ASYNC seq=6 env=PATH=/bin,SLURM_PROCID=2,SLURM_LOCALID=0"})
    EXPECT_EQ(linesWith(log, env).size(), 1u) << env;
  auto execs = linesWith(log, " EXEC ");
  ASSERT_EQ(execs.size(), 3u);
  // For k = 1, 2 and 3 the expected seq is 2, 4 and 7. Each EXEC comes right after the
  // SETENV_ASYNC of its task: 1 then 2 and 3 then 4 on hosta, 6 then 7 on hostb.
  for (int k = 1; k <= 3; k++) {
    std::string exec = std::string(k < 3 ? "hosta" : "hostb") +
                       " EXEC seq=" + std::to_string(k < 3 ? 2 * k : 7) +
                       " rpid=" + std::to_string(k) + " options=0 cwd=";
    auto found = linesWith(execs, exec);
    ASSERT_EQ(found.size(), 1u) << exec;
    EXPECT_NE(found[0].find("argv=sh,-c,work rppid=" + std::to_string(getpid())),
              std::string::npos);
  }

  auto tt = ttLog();
  EXPECT_EQ(linesWith(tt, "start mode=0").size(), 1u) << "one task terminal process";
  EXPECT_EQ(linesWith(tt, "rtask tid=").size(), 3u);
  EXPECT_EQ(linesWith(tt, "server connect tid=").size(), 3u) << "each server called back";
  EXPECT_EQ(linesWith(tt, "exit").size(), 0u) << "the process outlives the launch";

  auto jm = reports();
  auto started = linesWith(jm, " status=0 ");
  // Usage refreshes report running tasks with the same status, so there may be more than three
  // lines; the first is still the start of task 1.
  ASSERT_GE(started.size(), 3u);
  EXPECT_NE(started[0].find("job=42.0 seq=0 pid=" + std::to_string(getpid()) + " tid=1"),
            std::string::npos)
      << started[0];
  EXPECT_NE(started[0].find("host=hosta"), std::string::npos);
  EXPECT_NE(started[0].find("command=\"sh -c work \""), std::string::npos);
  struct Ended {
    const char *tid, *fields, *reason;
  } ends[] = {
      {"tid=1 ", "status=4 host=hosta exitStatus=0 exitCode=0",
       "reason=\"Successfully completed.\""},
      {"tid=2 ", "status=2 host=hosta exitStatus=9 exitCode=137", "reason=\"Killed.\""},
      {"tid=3 ", "status=2 host=hostb exitStatus=768 exitCode=3",
       "reason=\"Exited with exit code: 3.\""},
  };
  // exitStatus is the raw wait status and exitCode the value taken from it, so 9 goes with 137 and
  // 768 with 3. Just one line may match each ending, which shows that an ended task is not
  // reported again.
  for (const Ended &e : ends) {
    auto last = linesWith(jm, e.fields);
    ASSERT_EQ(last.size(), 1u) << e.fields;
    EXPECT_NE(last[0].find(e.tid), std::string::npos) << last[0];
    EXPECT_NE(last[0].find(e.reason), std::string::npos) << last[0];
    EXPECT_NE(last[0].find("ru_utime=1.5"), std::string::npos) << "usage of the ended task";
    EXPECT_NE(last[0].find("ended=1"), std::string::npos);
  }
}

TEST_F(LaunchThree, NoWaitReturnsTheNumberStartedAndKeepsTheTable) {
  EXPECT_EQ(vnLaunch(nullptr, argv_, VN_LAUNCH_NOWAIT, env_), 3);
  taskInfo *tasks = nullptr;
  ASSERT_EQ(launchedTasks_(&tasks), 3);
  EXPECT_EQ(tasks[2].tid, 3);
  EXPECT_STREQ(tasks[2].execHost, "hostb");
  std::vector<std::string> execs = waitForExecs(3);
  ASSERT_EQ(execs.size(), 3u);
  auto first = linesWith(execs, "rpid=1 ");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("options=128"), std::string::npos) << "terminal settings not awaited";
}

// Each fixture brings stand-ins of its own on ports of their own; a process that runs
// fixtures in turn (a test program run with a filter) must reach the servers of the one
// it is in, with requests numbered as in a process of its own, whatever the one before
// left; and the signal handlers a launch installs go with the fixture.
TEST(LaunchFixtures, EachFixtureOfOneProcessReachesItsOwnServers) {
  struct NoWait : LaunchThree {
    // GoogleTest leaves TestBody pure virtual; an empty one makes the fixture a class that the
    // loop can create and destroy by hand.
    void TestBody() override {}
    std::vector<std::string> execsReceived() {
      EXPECT_EQ(vnLaunch(nullptr, argv_, VN_LAUNCH_NOWAIT, env_), 3) << vnSysMsg();
      return waitForExecs(3);
    }
  };
  auto handlerOf = [](int sig) {
    struct sigaction now {};
    // With a null new action sigaction just reads the current one, so looking does not change it.
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
  };
  const auto intBefore = handlerOf(SIGINT), termBefore = handlerOf(SIGTERM);
  for (int round = 1; round <= 2; round++) {
    {
      // The inner block ends the fixture's life before the handlers are compared with those saved
      // before the loop.
      NoWait fixture;
      auto execs = fixture.execsReceived();
      EXPECT_EQ(execs.size(), 3u) << "fixture " << round;
      for (const char *exec :
           {"hosta EXEC seq=2 rpid=1 ", "hosta EXEC seq=4 rpid=2 ", "hostb EXEC seq=7 rpid=3 "})
        EXPECT_EQ(linesWith(execs, exec).size(), 1u) << "fixture " << round << ": " << exec;
      EXPECT_EQ(handlerOf(SIGINT), SIG_IGN) << "the launch ignores SIGINT";
    }
    EXPECT_EQ(handlerOf(SIGINT), intBefore) << "fixture " << round;
    EXPECT_EQ(handlerOf(SIGTERM), termBefore) << "fixture " << round;
  }
}

class LaunchKilled : public Launch {
protected:
  // No end lines here, so the tasks run until a test kills them or stops their servers.
  LaunchKilled() : Launch("wake any\n") {}
};

TEST_F(LaunchKilled, StartFailureOnTheLastHostKillsAndReapsTheStartedTasks) {
  exe_.command("reject hostb");
  // The two killed tasks come before the failed start in the table, so the result is their 137 and
  // not the -2.
  EXPECT_EQ(vnLaunch(nullptr, argv_, 0, env_), 137);
  auto kills = linesWith(exe_.requests(), "RKILL");
  // Two for each task, because kill_tasks sends the requested signal and then SIGKILL, which here
  // are the same.
  EXPECT_EQ(linesWith(kills, "rid=1 whatid=1 signal=9").size(), 2u);
  EXPECT_EQ(linesWith(kills, "rid=2 whatid=1 signal=9").size(), 2u);
  auto jm = reports();
  auto failed = linesWith(jm, "status=8 host=hostb");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("tid=0 "), std::string::npos);
  EXPECT_NE(failed[0].find("exitCode=-2"), std::string::npos);
  EXPECT_NE(failed[0].find("reason=\"Failed to start task: "), std::string::npos) << failed[0];
  EXPECT_EQ(linesWith(jm, "exitStatus=9 exitCode=137").size(), 2u);
}

TEST_F(LaunchKilled, TermSignalDuringTheWaitKillsTheTasksFromTheLoop) {
  // A thread that takes no signals sends SIGTERM once all three tasks have started.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits the mask of its creator, so the signals are blocked before the thread is
  // made and released in this thread afterwards. The launcher's own thread is then the one that
  // SIGTERM interrupts.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t self = pthread_self();
  std::thread term([this, self] {
    for (int i = 0; i < 1000 && linesWith(ttLog(), "server connect").size() < 3; i++) usleep(10000);
    usleep(50000);
    pthread_kill(self, SIGTERM);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  int rc = vnLaunch(nullptr, argv_, 0, env_);
  term.join();
  EXPECT_EQ(rc, 128 + SIGTERM);
  auto kills = linesWith(exe_.requests(), "RKILL");
  // The handler only notes SIGTERM; the wait loop then runs kill_tasks, whose two passes send 15
  // and, a second later, 9 to each of the three tasks. They end by the first, hence 128 + 15 =
  // 143.
  EXPECT_EQ(linesWith(kills, "signal=15").size(), 3u);
  EXPECT_EQ(linesWith(kills, "signal=9").size(), 3u);
  EXPECT_EQ(linesWith(reports(), "exitStatus=15 exitCode=143").size(), 3u);
}

TEST_F(LaunchKilled, ServerThatDiesFailsItsTasksInsteadOfWaitingForThem) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_t self = pthread_self();
  std::thread killer([this, self] {
    for (int i = 0; i < 1000 && linesWith(ttLog(), "server connect").size() < 3; i++) usleep(10000);
    exe_.stop();
    pthread_kill(self, SIGUSR1); // cuts the launcher's pause short
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  int rc = vnLaunch(nullptr, argv_, 0, env_);
  killer.join();
  // The -3 comes from the usage refresh, which finds the connection gone and fails the task. The
  // reason text checked below tells this path from a failed wait, whose reason begins differently.
  // A failed task is not active, so each is reported once.
  EXPECT_EQ(rc, -3);
  auto failed = linesWith(reports(), "status=8 ");
  EXPECT_EQ(failed.size(), 3u);
  for (const auto &l : failed) {
    EXPECT_NE(l.find("exitCode=-3"), std::string::npos) << l;
    EXPECT_NE(l.find("reason=\"Connection is lost.\""), std::string::npos) << l;
  }
}

TEST_F(Launch, JobContextFaultsFailTheCall) {
  struct Case {
    const char *mcpu, *jobId;
    bool emptyCommand;
    int serr;
  } cases[] = {
      {nullptr, "42", false, VNSE_NO_JOBID}, {"hosta 0", "42", false, VNSE_NO_JOB},
      {"hosta", "42", false, VNSE_NO_JOB},   {"hosta 2", nullptr, false, VNSE_NO_JOB},
      {"hosta 2", "0", false, VNSE_NO_JOB},  {"hosta 2", "42", true, VNSE_BAD_ARG},
  };
  // The cases stop at different checks: a missing host variable in vnLaunch itself, then in
  // init_tasks an empty command, a job id that is missing or 0, a count of 0 and a host without a
  // count. vnserrno is reset each time so that a value from the case before cannot pass.
  for (const Case &c : cases) {
    ScopedEnv mcpu("LSB_MCPU_HOSTS", c.mcpu ? std::optional<std::string>(c.mcpu) : std::nullopt);
    ScopedEnv job("VN_JOBID", c.jobId ? std::optional<std::string>(c.jobId) : std::nullopt);
    char *none[] = {nullptr};
    vnserrno = 0;
    EXPECT_EQ(vnLaunch(nullptr, c.emptyCommand ? none : argv_, 0, env_), -1)
        << (c.mcpu ? c.mcpu : "-");
    EXPECT_EQ(vnserrno, c.serr) << (c.mcpu ? c.mcpu : "-");
  }
  EXPECT_TRUE(linesWith(exe_.requests(), "EXEC").empty());
}

TEST(LaunchEnv, SlurmIdsCountRunsOfTheSameHost) {
  std::vector<std::string> hosts = {"a", "a", "b", "a", "a"};
  int want[] = {0, 1, 0, 0, 1};
  for (int i = 0; i < 5; i++) {
    // The old SLURM_LOCALID is replaced where it stands and SLURM_PROCID is appended, which fixes
    // the order of the expected entries.
    std::vector<std::string> env = {"SLURM_LOCALID=9", "X=1"};
    setSLURMEnv(hosts, env, i);
    EXPECT_EQ(env, (std::vector<std::string>{"SLURM_LOCALID=" + std::to_string(want[i]), "X=1",
                                             "SLURM_PROCID=" + std::to_string(i)}));
  }
}

TEST(LaunchEnv, GpuIdsOfTheTasksHostGoToTheDeviceVariables) {
  ScopedEnv alloc("GPU_ALLOCATION", "hosta:0,1 hostab:5 hostb:2");
  ScopedEnv cgroup("VN_CGROUP", std::nullopt);
  std::vector<std::string> env = {"CUDA_VISIBLE_DEVICES=7"};
  setGPUEnv("hostb", env, false);
  // The old CUDA entry is replaced and the ROCR one appended. The exact match also needs
  // gpuDeviceEnv to name no third variable.
  EXPECT_EQ(env, (std::vector<std::string>{"CUDA_VISIBLE_DEVICES=2", "ROCR_VISIBLE_DEVICES=2"}));
  std::vector<std::string> none;
  setGPUEnv("hostc", none, false);
  EXPECT_TRUE(none.empty());
}

TEST(LaunchAlloc, HostListIsTheFirstWordsOfTheJobsHosts) {
  ScopedEnv hosts("VN_HOSTS", "hosta hosta hostb");
  ScopedEnv num("VN_DJOB_NUMPROC", "2");
  char **list = nullptr;
  ASSERT_EQ(lsb_getalloc(&list), 2);
  EXPECT_STREQ(list[0], "hosta");
  EXPECT_STREQ(list[1], "hosta");
  EXPECT_EQ(list[2], nullptr);
  // Without the count the call fails, and the list from the first call must still be the one that
  // the pointer holds.
  ScopedEnv none("VN_DJOB_NUMPROC", std::nullopt);
  char **before = list;
  EXPECT_EQ(lsb_getalloc(&list), -1);
  EXPECT_EQ(list, before);
}

} // namespace
