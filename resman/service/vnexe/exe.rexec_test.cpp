// Tasks started through the real server as a test user, with this test's own task terminal
// end: output, end of output and exit status on the link, a pseudo-terminal task, its
// terminal given back without touching another task's, stop and resume, the container tool's
// argument vector, kills without the process information service, and several tasks writing
// at once. The server runs as root: these need root.
#include "exe.testclient.h"
#include "exe.testserver.h"
#include "lib.h"
#include "lib.msg.h"
#include "lib.rexec.h"
#include "minicluster.h"
#include "testenv.h"
#include "vnexe.h"
#include "vorn.signal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using vorntest::ChildRun;
using vorntest::ScopedUser;
using vorntest::TempDir;
using namespace vnexetest;

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Owner, group and mode of a terminal held by a descriptor, as "uid:gid mode".
std::string terminalState(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) < 0) return "none";
  char text[64];
  snprintf(text, sizeof text, "%u:%u %o", unsigned(st.st_uid), unsigned(st.st_gid),
           unsigned(st.st_mode & 0777));
  return text;
}

// The terminal a task's output named (the "tty" program's line), once the whole line is
// there; empty before.
std::string ttyNamed(const std::string &output) {
  const size_t at = output.find("/dev/pts/");
  const size_t end = at == std::string::npos ? at : output.find_first_of("\r\n", at);
  return end == std::string::npos ? std::string() : output.substr(at, end - at);
}

// How the system keeps a terminal nobody uses: root's, the terminal group's, 0620.
std::string givenBack() {
  const group *tty = getgrnam("tty");
  return "0:" + std::to_string(tty ? tty->gr_gid : 0) + " 620";
}

// The words the container tool stand-in printed, from a transcript.
std::vector<std::string> dockerWords(const std::string &transcript) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = transcript.find("docker[", at)) != std::string::npos;) {
    const size_t open = transcript.find("]=<", at);
    const size_t close = transcript.find(">\n", open);
    out.push_back(transcript.substr(open + 3, close - open - 3));
    at = close;
  }
  return out;
}

TEST(VnexeTask, EchoGivesOutputEndAndStatus) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = oneTask(server, user, 0, 1, {"echo", "hi"});
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_EQ(run.out.rfind("CONNECT 1\nSTDOUT 1 <hi\n>\n", 0), 0u) << run.out;
  EXPECT_TRUE(has(run.out, "EOF 1\n")) << run.out;
  EXPECT_TRUE(has(run.out, "STATUS 1 " + std::to_string(EXEE_SIGCHLD) + " 0\n")) << run.out;
  EXPECT_TRUE(has(run.out, "after=" + std::to_string(EXEE_INVCHILD))) << run.out;
}

TEST(VnexeTask, ExitEighteenIsReleasedLikeAnyEnd) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = oneTask(server, user, 0, 3, {"/bin/sh", "-c", "exit 18"});
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "STATUS 3 " + std::to_string(EXEE_SIGCHLD) + " " +
                               std::to_string(18 << 8) + "\n"))
      << run.out;
  EXPECT_TRUE(has(run.out, "after=" + std::to_string(EXEE_INVCHILD))) << run.out;
}

TEST(VnexeTask, APtyTaskHasATerminalGivenBackAfterwards) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = asUser(server, user, {}, [](int s) {
    // Canonical input, so that the task's read waits for a line.
    if (sendTty(s) != EXEE_OK) return 97;
    uint16_t port;
    const int ls = ttListen(&port);
    // The task waits for a line, so that its terminal is still its own when the test takes
    // hold of it: by name, a terminal already given back may be another task's by then.
    if (!sendBill(s, 1, EXE_OPT_PTY, {"/bin/sh", "-c", "tty; read x"}, port)) return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    std::string seen;
    int held = -1;
    const std::string out = transcript(tt, 1, [&](const Msg &m) {
      if (m.op != EXE2TT_STDOUT || held >= 0) return;
      seen += m.body;
      const std::string tty = ttyNamed(seen);
      if (tty.empty()) return;
      held = open(tty.c_str(), O_PATH | O_CLOEXEC);
      struct stat st;
      if (held >= 0 && fstat(held, &st) == 0) printf("during=%u\n", unsigned(st.st_uid));
      sendHeader(tt, TT2EXE_STDIN, "\n");
    });
    fputs(out.c_str(), stdout);
    if (held < 0) return 96;
    // The terminal itself, not whatever has its name by now, is back with root and the
    // terminal group before the task's end of output is reported.
    printf("after=%s\n", terminalState(held).c_str());
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "STDOUT 1 </dev/pts/")) << run.out;
  EXPECT_TRUE(has(run.out, "STATUS 1 " + std::to_string(EXEE_SIGCHLD) + " 0\n")) << run.out;
  // The task's terminal was the user's while it ran, and is not left to the user afterwards.
  EXPECT_TRUE(has(run.out, "during=" + std::to_string(user.uid()) + "\n")) << run.out;
  EXPECT_TRUE(has(run.out, "after=" + givenBack() + "\n")) << run.out << server.log();
}

TEST(VnexeTask, AnEndedTasksTerminalGoesBackWithoutTakingAnotherTasks) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = asUser(server, user, {}, [](int s) {
    if (sendTty(s) != EXEE_OK) return 97;
    uint16_t port;
    const int ls = ttListen(&port);
    if (!sendBill(s, 1, EXE_OPT_PTY, {"/bin/sh", "-c", "tty; read x"}, port)) return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    const auto end = Clock::now() + std::chrono::seconds(20);
    std::map<int, std::string> seen;
    auto ttyOf = [&](int tag) { return ttyNamed(seen[tag]); };
    int ended1 = 0;
    Msg m;
    auto take = [&] {
      if (!readMsg(tt, &m)) return false;
      if (m.op == EXE2TT_STDOUT) seen[m.tag] += m.body;
      if (m.tag == 1 && (m.op == EXE2TT_EOF || m.op == EXE2TT_STATUS)) ++ended1;
      return true;
    };
    // Task 1's terminal, held while the task waits for a line and its name is its own.
    while (ttyOf(1).empty() && Clock::now() < end)
      if (!take()) return 96;
    const std::string first = ttyOf(1);
    const int held = open(first.c_str(), O_PATH | O_CLOEXEC);
    if (held < 0) return 96;
    // A task that keeps writing, and a link nobody reads: what the server has still to say of
    // task 1 waits, while its terminal's end comes at once.
    if (!sendBill(s, 2, 0, {"/bin/sh", "-c", "exec yes"}, port)) return 94;
    int queued = -1, was = -2;
    while (queued != was && Clock::now() < end) {
      was = queued;
      usleep(200000);
      if (ioctl(tt, FIONREAD, &queued) < 0) return 93;
    }
    // Task 1 ends; the server closes its terminal's master as soon as it sees the end.
    sendHeader(tt, TT2EXE_STDIN, "\n");
    struct stat st {};
    while (fstat(held, &st) == 0 && st.st_nlink > 0 && Clock::now() < end) usleep(10000);
    // Task 1's terminal is closed and its number free: task 3 is likely to get it. Its
    // output waits behind the link too: it names its terminal in a file, once the terminal
    // is set up and its user's.
    char dir[] = "/tmp/vnexe.ptyXXXXXX";
    if (!mkdtemp(dir)) return 93;
    const std::string named = std::string(dir) + "/tty";
    if (!sendBill(s, 3, EXE_OPT_PTY,
                  {"/bin/sh", "-c",
                   "tty >" + named + ".new && mv " + named + ".new " + named + "; read x"},
                  port))
      return 94;
    std::string third;
    while (third.empty() && Clock::now() < end) {
      std::ifstream in(named);
      if (!std::getline(in, third)) usleep(10000);
    }
    unlink(named.c_str());
    rmdir(dir);
    const int held3 = open(third.c_str(), O_PATH | O_CLOEXEC);
    // Now what the server had to say of task 1, up to its end.
    while (ended1 < 2 && Clock::now() < end)
      if (!take()) return 98;
    // The server did everything it does on announcing task 1's end before this reply.
    if (sendTty(s) != EXEE_OK) return 97;
    printf("task1=%s task3=%s ended1=%d\n", first.c_str(), third.c_str(), ended1);
    printf("first=%s\n", terminalState(held).c_str());
    printf("third=%s\n", terminalState(held3).c_str());
    sendHeader(tt, TT2EXE_SIGNAL, sigBody(sig_encode(SIGKILL)));
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "ended1=2\n")) << run.out;
  EXPECT_TRUE(has(run.out, "first=" + givenBack() + "\n")) << run.out << server.log();
  // The running task's terminal is still its user's, as the task start made it.
  EXPECT_TRUE(has(run.out, "third=" + std::to_string(user.uid()) + ":" +
                               std::to_string(user.gid()) + " 600\n"))
      << run.out << server.log();
}

TEST(VnexeTask, ASuspendedPtyTaskStopsAndResumes) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = asUser(server, user, {}, [](int s) {
    if (sendTty(s) != EXEE_OK) return 97;
    uint16_t port;
    const int ls = ttListen(&port);
    // Task 2: echo is off, so only the program's own lines come back. The link is there
    // before the task is, and the task sets up its terminal after the server has gone on:
    // the stop waits for the program's first line, so that the input after the resume
    // meets the terminal as the program has it.
    if (!sendBill(s, 2, EXE_OPT_PTY, {"/bin/sh", "-c", "echo up; read x; echo got $x"}, port))
      return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    bool sent = false, resumed = false;
    std::string seen;
    fputs(transcript(tt, 1,
                     [&](const Msg &m) {
                       if (m.op == EXE2TT_STDOUT) seen += m.body;
                       if (!sent && has(seen, "up")) {
                         sendHeader(tt, TT2EXE_SIGNAL, sigBody(sig_encode(SIGTSTP)));
                         sent = true;
                       }
                       if (m.op == EXE2TT_STATUS && (be32(m.body, 4) & 0xff) == 0x7f && !resumed) {
                         resumed = true;
                         sendHeader(tt, TT2EXE_SIGNAL, sigBody(sig_encode(SIGCONT)));
                         sendHeader(tt, TT2EXE_STDIN, "a\n");
                       }
                     })
              .c_str(),
          stdout);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  const std::string stopped = std::to_string((sig_encode(SIGSTOP) << 8) | 0x7f);
  EXPECT_TRUE(has(run.out, "STATUS 2 " + std::to_string(EXEE_SIGCHLD) + " " + stopped + "\n"))
      << run.out;
  EXPECT_TRUE(has(run.out, "got a")) << run.out;
  EXPECT_FALSE(has(run.out, "<a\r\n")) << run.out;
  EXPECT_TRUE(has(run.out, "STATUS 2 " + std::to_string(EXEE_SIGCHLD) + " 0\n")) << run.out;
}

TEST(VnexeTask, KillWithoutTheProcessInformationServiceReachesTheTaskGroup) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  ChildRun run = asUser(server, user, {}, [](int s) {
    uint16_t port;
    const int ls = ttListen(&port);
    // The shell's child stays in the task's group: both must go.
    if (!sendBill(s, 4, 0, {"/bin/sh", "-c", "sleep 60; echo late"}, port)) return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    Msg m;
    if (!readMsg(tt, &m) || m.op != EXE2TT_CONNECT) return 96;
    usleep(300000);
    printf("kill=%d\n", rkill(s, 4, 1, sig_encode(SIGTERM)));
    fputs(transcript(tt, 1).c_str(), stdout);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "kill=0\n")) << run.out;
  // SIGTERM reaches a task's processes as SIGKILL, in the protocol's numbering.
  EXPECT_TRUE(has(run.out, "STATUS 4 " + std::to_string(EXEE_SIGCHLD) + " " +
                               std::to_string(sig_encode(SIGKILL)) + "\n"))
      << run.out;
  EXPECT_FALSE(has(run.out, "late")) << run.out;
}

TEST(VnexeTask, TasksWritingAtOnceKeepEveryByteInOrder) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  Server server;
  constexpr int kTasks = 8;
  ChildRun run = asUser(server, user, {}, [](int s) {
    uint16_t port;
    const int ls = ttListen(&port);
    for (int t = 1; t <= kTasks; ++t) {
      const std::string script =
          "i=0; while [ $i -lt 3000 ]; do echo " + std::to_string(t) + ":$i; i=$((i+1)); done";
      if (!sendBill(s, t, 0, {"/bin/sh", "-c", script}, port)) return 94;
    }
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    std::map<int, std::string> got;
    int ends = 0, statuses = 0, connects = 0, announced = 0;
    Msg m;
    while ((ends < kTasks || statuses < kTasks) && readMsg(tt, &m)) {
      if (m.op == EXE2TT_STDOUT) got[m.tag] += m.body;
      ends += m.op == EXE2TT_EOF;
      statuses += m.op == EXE2TT_STATUS;
      connects += m.op == EXE2TT_CONNECT;
      announced += m.op == EXE2TT_NEWTASK;
    }
    // The first task opens the link; the others are announced on it.
    printf("connects=%d announced=%d\n", connects, announced);
    int bad = 0;
    for (int t = 1; t <= kTasks; ++t) {
      std::string want;
      for (int i = 0; i < 3000; ++i) want += std::to_string(t) + ":" + std::to_string(i) + "\n";
      if (got[t] != want) {
        ++bad;
        printf("task %d: %zu bytes, %zu wanted\n", t, got[t].size(), want.size());
      }
    }
    printf("ends=%d statuses=%d bad=%d\n", ends, statuses, bad);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "ends=8 statuses=8 bad=0\n")) << run.out;
  EXPECT_TRUE(has(run.out, "connects=1 announced=7\n")) << run.out;
}

// The task's environment, directory and job starter as the client set them up.
TEST(VnexeTask, EnvironmentDirectoryAndJobStarter) {
  NEED_ROOT();
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  TempDir home;
  chown(home.path().c_str(), user.uid(), user.gid());
  mkdir((home.path() + "/work").c_str(), 0755);
  chown((home.path() + "/work").c_str(), user.uid(), user.gid());
  Server server({{{"VN_BINDIR", "/opt/vorn/bin"}, {"VN_ENABLE_PTY", "N"}}});
  const std::string h = home.path();
  const std::vector<std::string> env = {"HOME=" + h, "PATH=/usr/bin:/bin"};
  ChildRun run = asUser(server, user, env, [h](int s) {
    uint16_t port;
    const int ls = ttListen(&port);
    exeBill bill{};
    bill.retport = htons(port);
    bill.rpid = 5;
    // Asked for a terminal, which this host does not give.
    bill.options = EXE_OPT_PTY;
    snprintf(bill.cwd, sizeof bill.cwd, "%s/work", h.c_str());
    const char *args[] = {"/bin/sh", "-c",
                          "echo \"P=$PATH T=$VN_PM_TASKID C=$VN_SUBCWD\"; pwd; tty", nullptr};
    bill.argv = const_cast<char **>(args);
    getLimits(bill.vnLimits);
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = EXE_EXEC;
    std::vector<char> buf(65536);
    if (writeEncodeMsg_(s, buf.data(), int(buf.size()), &hdr, &bill, b_write_fix, xdr_exeBill, 0) <
        0)
      return 94;
    const int tt = ttAccept(ls);
    if (tt < 0) return 95;
    fputs(transcript(tt, 1).c_str(), stdout);
    return 0;
  });
  ASSERT_EQ(run.status, 0) << run.err << server.log();
  EXPECT_TRUE(has(run.out, "P=/opt/vorn/bin:/usr/bin:/bin T=5 C=" + h + "/work\n")) << run.out;
  EXPECT_TRUE(has(run.out, h + "/work\n")) << run.out;
  EXPECT_TRUE(has(run.out, "not a tty")) << run.out;

  // A job starter without LSMAKE_SERVER_ID gets the task as one shell line.
  std::vector<std::string> withStarter = env;
  withStarter.push_back("VN_JOB_STARTER=echo STARTED");
  ChildRun started = oneTask(server, user, 0, 6, {"a", "b c"}, withStarter);
  ASSERT_EQ(started.status, 0) << started.err << server.log();
  EXPECT_TRUE(has(started.out, "STDOUT 6 <STARTED a b c\n>")) << started.out;
}

// ---- containers ----

struct ContainerCase {
  std::string name;
  std::vector<std::string> env;
  std::map<std::string, std::string> conf;
};

class VnexeContainer : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vnexe runs as root and switches users: needs root";
    ASSERT_TRUE(user_.ok());
    chmod(dir_.path().c_str(), 0755);
    docker_ = vorntest::installStub(dir_.path(), "docker");
  }
  ChildRun run(std::vector<std::string> env, std::map<std::string, std::string> conf,
               const std::vector<std::string> &args) {
    conf["VN_DOCKER_BIN"] = docker_;
    Server server({conf});
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("DOCKER_STUB_STATE=" + dir_.path() + "/state");
    ChildRun r = oneTask(server, user_, EXE_OPT_CONTAINER, 1, args, env);
    log_ = server.log();
    return r;
  }
  ScopedUser user_;
  TempDir dir_;
  std::string docker_, log_;
};

TEST_F(VnexeContainer, ANewContainerRunsAsTheUserWithTheArgumentsWhole) {
  ChildRun r = run({"VN_TASK_DOCKER_IMAGE=img:1", "VN_TASK_DOCKER_OPTIONS=--memory=1g -w /work",
                    "VN_TASK_DOCKER_ENVS=A B", "VN_DOCKER_ROOT=y"},
                   {}, {"echo", "x y", "$HOME;id"});
  ASSERT_EQ(r.status, 0) << r.err << log_;
  const std::vector<std::string> w = dockerWords(r.out);
  ASSERT_GE(w.size(), 12u) << r.out;
  EXPECT_EQ(w[1], "run");
  EXPECT_EQ(w[2], "--name=VNTASK.localhost.0.1");
  EXPECT_EQ(w[3], "--network=host");
  const std::vector<std::string> head = {
      "--init", "-i",
      "--rm",   "--cpu-shares=1024",
      "-u",     std::to_string(user_.uid()) + ":" + std::to_string(user_.gid())};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.begin() + 4)) << r.out;
  const std::vector<std::string> tail = {"-e",        "A",           "-e",      "B",     "-e",
                                         "VN_HOSTIP", "--memory=1g", "-w",      "/work", "img:1",
                                         "echo",      "x y",         "$HOME;id"};
  ASSERT_GE(w.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), w.end() - long(tail.size()))) << r.out;
  EXPECT_TRUE(has(r.out, "STATUS 1 " + std::to_string(EXEE_SIGCHLD) + " 0\n")) << r.out;
}

TEST_F(VnexeContainer, PrivilegeGrantingOptionsNeedTheSitesAllowList) {
  const struct {
    std::string options;
    std::map<std::string, std::string> conf;
    bool refused;
  } cases[] = {
      {"--privileged", {}, true},
      {"--cap-add=SYS_ADMIN", {}, true},
      {"-v /:/host", {}, true},
      {"-itv/etc:/x", {}, true},
      {"--pid=host", {}, true},
      {"--user 0", {}, true},
      {"--device /dev/sda", {}, true},
      {"-w /usr/src", {}, false},
      {"--privileged", {{"VN_DOCKER_ALLOW_OPTIONS", "--privileged"}}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    ChildRun r =
        run({"VN_TASK_DOCKER_IMAGE=img", "VN_TASK_DOCKER_OPTIONS=" + c.options}, c.conf, {"true"});
    ASSERT_EQ(r.status, 0) << r.err << log_;
    EXPECT_EQ(has(r.out, "container option not allowed on this host"), c.refused) << r.out;
    EXPECT_EQ(dockerWords(r.out).empty(), c.refused) << r.out;
    EXPECT_TRUE(has(r.out, "STATUS 1 " + std::to_string(EXEE_SIGCHLD) + " " +
                               std::to_string(c.refused ? 127 << 8 : 0) + "\n"))
        << r.out;
  }
}

TEST_F(VnexeContainer, ExecOnlyIntoARunningContainerOfTheUser) {
  // The user's own process plays the container's first process.
  const pid_t mine = fork();
  if (mine == 0) {
    setgid(user_.gid());
    setuid(user_.uid());
    execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::ofstream(dir_.path() + "/state")
      << "VNTASK.h.0.9|true|" << mine << "\nVNJOB.77|true|1\nVNTASK.h.0.8|false|" << mine << "\n";
  usleep(200000);
  const struct {
    std::string container;
    bool refused;
  } cases[] = {{"VNTASK.h.0.9", false},
               {"VNJOB.77", true},
               {"VNTASK.h.0.8", true},
               {"nosuch", true},
               {"-privileged", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.container);
    ChildRun r = run({"VN_TASK_DOCKER_CONTAINER=" + c.container}, {}, {"echo", "hi"});
    ASSERT_EQ(r.status, 0) << r.err << log_;
    const std::vector<std::string> w = dockerWords(r.out);
    EXPECT_EQ(w.empty(), c.refused) << r.out;
    if (!c.refused) {
      ASSERT_GE(w.size(), 7u) << r.out;
      EXPECT_EQ(w[1], "exec");
      EXPECT_EQ(w[2], "-i");
      EXPECT_EQ(w[3], "-u");
      EXPECT_EQ(w[4], std::to_string(user_.uid()) + ":" + std::to_string(user_.gid()));
      EXPECT_EQ(w[w.size() - 3], c.container);
      EXPECT_EQ(w[w.size() - 1], "hi");
    }
  }
  kill(mine, SIGKILL);
  waitpid(mine, nullptr, 0);
}

// ---- the pseudo-terminal hand-shake, in this process ----

class Handshake : public ::testing::Test {
protected:
  void SetUp() override {
    vnOpenLog("exetest", nullptr, 1, "LOG_ERR");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, hs_), 0);
    master_ = ptymaster(name_);
    ASSERT_GE(master_, 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    free(exeParams[VN_EXE_TIMEOUT_].paramValue);
    exeParams[VN_EXE_TIMEOUT_].paramValue = nullptr;
  }
  int hs_[2] = {-1, -1};
  int master_ = -1;
  char name_[64] = "";
};

TEST_F(Handshake, ATaskSideThatDiesFailsTheStartAtOnce) {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(parentPty(&master_, name_, hs_, pid), EXEE_PTYSLAVE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  waitpid(pid, nullptr, 0);
}

TEST_F(Handshake, ASilentTaskSideIsBoundedAndKilled) {
  exeParams[VN_EXE_TIMEOUT_].paramValue = strdup("1");
  const pid_t pid = fork();
  if (pid == 0) {
    sleep(30);
    _exit(0);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(parentPty(&master_, name_, hs_, pid), EXEE_PTYSLAVE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
}

// A slave that does not open gets a new master; the task side ends up on it, in packet mode.
TEST_F(Handshake, AFailedSlaveGetsANewMaster) {
  const pid_t pid = fork();
  if (pid == 0) {
    client cl{};
    cl.ruid = int(getuid());
    cl.gid = int(getgid());
    cl.tty.ws.ws_row = 24;
    cl.tty.ws.ws_col = 80;
    tcgetattr(master_, &cl.tty.attr);
    char bogus[64] = "/dev/pts/no-such-terminal";
    int slave = -1;
    if (childPty(&cl, bogus, hs_, &slave, false) != 0) _exit(3);
    (void)!write(slave, "ok\n", 3);
    usleep(200000);
    _exit(0);
  }
  char before[64];
  strcpy(before, name_);
  ASSERT_EQ(parentPty(&master_, name_, hs_, pid), 0);
  pollfd p{master_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[64];
  const ssize_t n = read(master_, buf, sizeof buf);
  ASSERT_GE(n, 3);
  // Packet mode: a control byte, then the data.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(std::string(buf + 1, size_t(n - 1)).substr(0, 2), "ok");
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

} // namespace
