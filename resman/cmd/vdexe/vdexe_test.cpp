// vdexe: the options, the job checks against a minicluster, the choice of container by
// rank over a job's own containers or its tasks' (hand-made records), and end to end
// through the real vnexe with the docker stand-in: exec only into a running container of
// the user's own.
#include "cmdtest.h"
#include "exe.testserver.h"
#include "vdexe.h"
#include "vnexe_helper.h"
#include "vnsched.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using vorntest::ChildRun;

// Tests vdexe in three layers. The Vdexe suite runs the whole command against a minicluster and
// compares its messages. The ChooseContainer test calls the choice directly on records built by
// hand, which covers task and container layouts cheaply. EndToEnd calls runInContainer as an
// unprivileged user against a vnexe server whose docker is a stub, with sleeping processes
// standing for containers.
const std::string usage = "Usage: vdexe [-h] [-V] [-t container_rank_id(starting from 1)] jobid "
                          "command [arguments ...]\n";
const std::string badRank = "Invalid container rank ID. Container rank ID should be 1 - 10000\n";

class Vdexe : public vorntest::ClusterSuite<Vdexe> {
protected:
  static ChildRun run(std::vector<std::string> args) {
    return runMain(vorntest::withinDeadline<vdexeMain>, std::move(args), "vdexe");
  }
};

TEST_F(Vdexe, RanksOutsideOneTo10000AreRefused) {
  // The rank is refused while the options are read, before job 7 is looked up, so the usage
  // follows the message.
  vorntest::expectFailure(run({"-t", "0", "7", "sh"}), badRank + usage);
  vorntest::expectFailure(run({"-t", "10001", "7", "sh"}), badRank + usage);
  vorntest::expectFailure(run({"-t", "x", "7", "sh"}), badRank + usage);
  // The largest rank is taken; this job has no container to give.
  vorntest::expectFailure(run({"-t", "10000", "7", "sh"}), "The job does not run any container.\n");
}

TEST_F(Vdexe, UsageAndVersion) {
  // A job id alone is too little, as a command must follow it. A job id that isn't a number gives
  // the same usage text.
  vorntest::expectFailure(run({"7"}), usage);
  vorntest::expectFailure(run({"-h"}), usage);
  vorntest::expectFailure(run({"seven", "sh"}), usage);
  const ChildRun v = run({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.err, "TrevaneZEL 10.25.0.260, Jun 28 2026\n\n");
}

TEST_F(Vdexe, JobsThatGiveNoContainer) {
  // Job 8 is stopped by the state check in vdexeMain. Job 10 passes that check and is refused by
  // chooseContainer, because it is a container job with no container.
  vorntest::expectFailure(run({"8", "sh"}), "The job is not running.\n");
  vorntest::expectFailure(run({"10", "sh"}), "The job container is not running.\n");
  // The scheduler lists the user's own jobs only.
  vorntest::expectFailure(run({"9", "sh"}), "No matching job found.\n");
  vorntest::expectFailure(run({"404", "sh"}), "No matching job found.\n");
}

TEST(NoConfiguration, SaidAtOnceAndHelpAndVersionNeedNone) {
  vorntest::expectNoConfigurationSaidAtOnce<vdexeMain>("vdexe");
}

// ---- the choice of container ----

struct Records {
  // The records point into one another: boxes into the strings of ids, tasks into boxes and
  // hostName, job into taskPtrs and exHosts. A Records must therefore stay where it was built,
  // since a copy would still point into the first one.
  std::vector<boxgauge> boxes[3];
  std::vector<std::string> ids[3];
  taskInfo tasks[3]{};
  taskInfo *taskPtrs[3];
  char hostName[3][16];
  char *exHosts[1];
  jobInfoEnt job{};
  // Tasks on host0..host2 holding the given containers (status 0 runs); the job's own
  // containers when docker.
  Records(std::vector<std::vector<std::string>> perTask, std::vector<int> status, bool docker) {
    for (int t = 0; t < 3; t++) {
      snprintf(hostName[t], sizeof hostName[t], "host%d", t);
      // The strings must be in their final place before the next line takes their addresses.
      if (t < int(perTask.size())) ids[t] = perTask[t];
      for (std::string &id : ids[t]) boxes[t].push_back({id.data()});
      // A task without a given status gets 0 and so counts as running.
      tasks[t].status = t < int(status.size()) ? status[t] : 0;
      tasks[t].execHost = hostName[t];
      tasks[t].taskRusage.ncontainers = int(boxes[t].size());
      tasks[t].taskRusage.containers = boxes[t].data();
      taskPtrs[t] = &tasks[t];
    }
    exHosts[0] = hostName[0];
    job.exHosts = exHosts;
    job.numExHosts = 1;
    // The running bit that vdexeMain tests; chooseContainer doesn't look at it.
    job.status = 4;
    if (docker) {
      // The first list then serves as the job's own containers. The task fields stay zero, so a
      // result can't come from the tasks by mistake.
      job.submit.options2 = SUB2_DOCKER;
      job.runRusage.ncontainers = int(boxes[0].size());
      job.runRusage.containers = boxes[0].data();
    } else {
      job.numTaskInfo = int(perTask.size());
      job.taskInfos = taskPtrs;
    }
  }
};

TEST(ChooseContainer, RanksCountContainersOfRunningTasksInTurn) {
  // An empty why marks a case that must succeed. In the failing cases host and id are expected
  // empty, because chooseContainer leaves them untouched.
  const struct {
    std::vector<std::vector<std::string>> containers;
    std::vector<int> status;
    bool docker;
    int rank;
    std::string host, id, why;
  } cases[] = {
      // Rank 3 of two tasks with two containers each: the first of the second task.
      {{{"aaa", "bbb"}, {"ccc", "ddd"}}, {0, 0}, false, 3, "host1", "ccc", ""},
      // A task that no longer runs holds no rank.
      {{{"aaa"}, {"bbb"}, {"ccc"}}, {0, 2, 0}, false, 2, "host2", "ccc", ""},
      {{{"0123456789abcdef"}}, {0}, false, 1, "host0", "0123456789ab", ""},
      {{{"aaa"}}, {0}, false, 2, "", "", "No running container found for container rank id: 2\n"},
      {{{"aaa"}}, {4}, false, 1, "", "", "The job does not run any container.\n"},
      {{}, {}, false, 1, "", "", "The job does not run any container.\n"},
      // A container job: its own containers on its first host.
      {{{"x1", "x2", "x3"}}, {}, true, 2, "host0", "x2", ""},
      {{{"x1", "x2"}},
       {},
       true,
       3,
       "",
       "",
       "There are only 2 containers running. Invalid container rank id 3\n"},
      {{{}}, {}, true, 1, "", "", "The job container is not running.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rank);
    Records r(c.containers, c.status, c.docker);
    std::string host, id, why;
    // The result must be true exactly when no message is expected.
    EXPECT_EQ(chooseContainer(r.job, c.rank, &host, &id, &why), c.why.empty());
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(why, c.why);
  }
}

// ---- end to end: the real vnexe's container path, with the docker stand-in ----

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    NEED_ROOT();
    ASSERT_TRUE(user_.ok());
    // The run gives up root later, and the test user must still be able to reach the files in this
    // directory.
    chmod(dir_.path().c_str(), 0755);
    const std::string docker = vorntest::installStub(dir_.path(), "docker");
    // The stub takes docker's place through the server's settings, so it has to be installed
    // before the server is built.
    server_.emplace(vnexetest::ServerOptions{{{"VN_DOCKER_BIN", docker}}});
    std::ifstream conf(server_->confDir() + "/vn.conf");
    std::string serverDir;
    // Finds the server directory in the server's own configuration; 13 is the length of
    // "VN_SERVERDIR=".
    for (std::string line; std::getline(conf, line);)
      if (line.rfind("VN_SERVERDIR=", 0) == 0) serverDir = line.substr(13);
    ASSERT_FALSE(serverDir.empty());
    std::filesystem::copy_file(vorntest::vnttStandInDir() + "/vntt", serverDir + "/vntt",
                               std::filesystem::copy_options::overwrite_existing);
    // Lets any user execute the copy, not just root.
    chmod((serverDir + "/vntt").c_str(), 0755);
  }
  void TearDown() override {
    for (pid_t p : sleepers_) {
      kill(p, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie until the test program
      // ends.
      waitpid(p, nullptr, 0);
    }
  }
  // A process of uid standing for a container's first process.
  pid_t sleeper(uid_t uid, gid_t gid) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The gid is changed first, because after setuid the process may no longer do so. _exit
      // leaves without running the exit handlers copied from the test program.
      if (setgid(gid) < 0 || setuid(uid) < 0) _exit(127);
      execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
      _exit(127);
    }
    sleepers_.push_back(pid);
    return pid;
  }
  ChildRun run(const std::string &container) {
    const std::string confDir = server_->confDir();
    const std::string state = dir_.path() + "/state";
    const uid_t uid = user_.uid();
    const gid_t gid = user_.gid();
    return vorntest::runInChild([=] {
      setenv("VN_ENVDIR", confDir.c_str(), 1);
      unsetenv("VN_CONFDIR");
      unsetenv("VNTT_STANDIN_CONTROL");
      setenv("DOCKER_STUB_STATE", state.c_str(), 1);
      // Root is given up in the order groups, gid, uid; each step needs the rights that setuid
      // takes away. Status 90 marks a failure here, apart from the 255 of runInContainer.
      if (chdir("/") < 0 || setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0)
        return 90;
      setenv("PWD", "/", 1);
      char *command[] = {const_cast<char *>("id"), const_cast<char *>("-u"), nullptr};
      // Ends a run that hangs, so the test fails instead of waiting for ever.
      alarm(vorntest::kRunDeadlineSeconds);
      // Starts at the last step, past vdexeMain's owner check. No scheduler is needed, and a
      // refusal has to come from the server's own check of the container.
      return runInContainer("vdexe", "localhost", container, command);
    });
  }

  vorntest::ScopedUser user_;
  vorntest::TempDir dir_;
  // Set in SetUp, after the root check, because the server needs the stub's path when it is built.
  std::optional<vnexetest::Server> server_;
  std::vector<pid_t> sleepers_;
};

TEST_F(EndToEnd, ExecGoesIntoTheUsersOwnContainerAsTheUser) {
  const pid_t mine = sleeper(user_.uid(), user_.gid());
  // Tells the stub the container's name and the pid of its first process, here a real process of
  // the test user.
  dir_.write("state", "VNJOB.7.0|true|" + std::to_string(mine) + "\n");
  chmod((dir_.path() + "/state").c_str(), 0644);
  const ChildRun r = run("VNJOB.7.0");
  EXPECT_EQ(r.status, 0) << r.err << server_->log();
  const std::string ids = std::to_string(user_.uid()) + ":" + std::to_string(user_.gid());
  // The stub prints each of its arguments in angle brackets, so a match such as "<-u>" is a whole
  // argument. The uid:gid pair shows which identity docker was asked to use.
  for (const std::string &w :
       std::vector<std::string>{"<exec>", "<-i>", "<-u>", "<" + ids + ">", "<VNJOB.7.0>", "<id>"})
    EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
}

TEST_F(EndToEnd, ContainerOfAnotherUsersJobIsRefused) {
  // A process of root stands for another user's container; nothing else differs from the test
  // above.
  const pid_t theirs = sleeper(0, 0);
  dir_.write("state", "VNJOB.9.0|true|" + std::to_string(theirs) + "\n");
  chmod((dir_.path() + "/state").c_str(), 0644);
  const ChildRun r = run("VNJOB.9.0");
  // 127 and not 255: the command was handed over, and the refusal came back as its exit status.
  EXPECT_EQ(r.status, 127) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("not a running container of your jobs or tasks"),
            std::string::npos)
      << r.out << r.err;
  // The message alone isn't enough; this shows no trace of the stub having been asked to exec.
  EXPECT_EQ(r.out.find("<exec>"), std::string::npos) << r.out;
}

} // namespace
