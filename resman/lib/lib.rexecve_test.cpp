// Remote execution replacing the caller, against the vnexe stand-in with the vntt
// stand-in in the server directory: the request's option bits and directory, the
// environment sent first, the callback port, the task terminal process's command line,
// and the failures that leave the caller running.
#include "lib.rexec.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <pty.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using vorntest::ChildRun;
using vorntest::ScopedEnv;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

size_t countWith(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

class Rexecve : public ::testing::Test {
protected:
  void SetUp() override {
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "tested with standard input and output that are no terminals";
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
  }
  // Runs vnRexecve in a child; once the server has been asked to start the task, it ends
  // it with wait status ss. The child's status is the task terminal process's, or 99
  // after a failure that the child reports as "vnerrno=N".
  ChildRun run(int options, char **env, int ss = 3 << 8) {
    std::atomic<bool> done = false;
    std::thread ender([&] {
      try {
        bool ended = false;
        while (!done) {
          for (std::string &l : exe_.requests()) {
            if (!ended && l.find(" EXEC ") != std::string::npos) {
              exe_.command("end hosta 0 " + std::to_string(ss));
              ended = true;
            }
            seen_.push_back(std::move(l));
          }
          usleep(10000);
        }
      } catch (const std::exception &) {
      }
    });
    ChildRun r = vorntest::runInChild([&] {
      VnexeClient client(exe_);
      if (vnInitRex(1, 0) < 0) return 90;
      char *argv[] = {const_cast<char *>("echo"), const_cast<char *>("hi"), nullptr};
      vnRexecve("hosta", argv, options, env);
      printf("vnerrno=%d\n", vnerrno);
      return 99;
    });
    done = true;
    ender.join();
    for (std::string &l : exe_.requests()) seen_.push_back(std::move(l));
    return r;
  }
  // The server's request lines of the last run.
  const std::vector<std::string> &requests() const { return seen_; }
  std::vector<std::string> ttLog() {
    std::ifstream in(ttLog_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  VnexeStandIn exe_{{{"hosta", "127.0.0.2"}}};
  TempDir work_;
  std::string ttLog_ = work_.path() + "/vntt.log";
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", work_.write("control", "log " + ttLog_ + "\n")};
  ScopedEnv stderr_{"VN_INTERACTIVE_STDERR", std::nullopt};
  std::vector<std::string> seen_;
};

TEST_F(Rexecve, WithoutATerminalTheProcessBecomesTheTaskTerminalInModeZero) {
  char *env[] = {const_cast<char *>("A=1"), nullptr};
  ChildRun r = run(EXE_OPT_PTY | EXE_OPT_TASKPORT, env);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  auto log = requests();
  EXPECT_EQ(countWith(log, "hosta SETENV seq="), 1u);
  EXPECT_EQ(countWith(log, "env=A=1"), 1u);
  // The terminal bit goes without a terminal, the task port bit always.
  EXPECT_EQ(countWith(log, "EXEC seq="), 1u);
  EXPECT_EQ(countWith(log, "rpid=0 options=0 cwd="), 1u);
  EXPECT_EQ(countWith(log, "argv=echo,hi rppid=0"), 1u);
  EXPECT_EQ(countWith(log, "INITTTY"), 0u);
  auto tt = ttLog();
  ASSERT_FALSE(tt.empty());
  EXPECT_EQ(tt[0].rfind("rexec mode=0 fd=", 0), 0u) << tt[0];
  EXPECT_EQ(countWith(tt, "rexec status ack=1 ss=768"), 1u);
}

TEST_F(Rexecve, ShellModeAndStandardErrorBitsReachTheServer) {
  ScopedEnv err("VN_INTERACTIVE_STDERR", "y");
  ChildRun r = run(EXE_OPT_PTY_SHELL, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto log = requests();
  // Shell mode stays; the terminal it implies goes, as there is none.
  EXPECT_EQ(countWith(log, "rpid=0 options=264 cwd="), 1u);
  EXPECT_EQ(countWith(log, "SETENV"), 0u) << "no environment list, nothing sent";
}

TEST_F(Rexecve, ShellModeAloneOnATerminalSendsItsSettingsAndGivesModeTwo) {
  // The child's standard streams are a pseudo-terminal's; it forks before any thread.
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    VnexeClient client(exe_);
    if (vnInitRex(1, 0) < 0) _exit(90);
    char *argv[] = {const_cast<char *>("true"), nullptr};
    vnRexecve("hosta", argv, EXE_OPT_PTY_SHELL, nullptr);
    _exit(99);
  }
  ASSERT_GT(pid, 0);
  std::atomic<bool> done = false;
  std::thread ender([&] {
    try {
      bool ended = false;
      while (!done) {
        for (std::string &l : exe_.requests()) {
          if (!ended && l.find(" EXEC ") != std::string::npos) {
            exe_.command("end hosta 0 0");
            ended = true;
          }
          seen_.push_back(std::move(l));
        }
        usleep(10000);
      }
    } catch (const std::exception &) {
    }
  });
  // The terminal's output is read so that the child never blocks on it.
  std::thread drain([master] {
    char buf[256];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  int status = -1;
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; i++) {
    gone = waitpid(pid, &status, WNOHANG) == pid;
    if (!gone) usleep(10000);
  }
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  done = true;
  ender.join();
  // The terminal's other side has closed with the child: the reader sees its end.
  drain.join();
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(countWith(seen_, "hosta INITTTY seq="), 1u);
  EXPECT_EQ(countWith(seen_, "rpid=0 options=9 cwd="), 1u) << "shell mode implies a terminal";
  auto tt = ttLog();
  ASSERT_FALSE(tt.empty());
  EXPECT_EQ(tt[0].rfind("rexec mode=2 fd=", 0), 0u) << tt[0];
}

TEST_F(Rexecve, CallbackComesOnAPortOfVnPorts) {
  // The range is one port, leased so that no other test takes it before the library binds it.
  vorntest::PortLease lease;
  ASSERT_NE(lease.port(), 0);
  const int port = lease.port();
  ScopedEnv ports("VN_PORTS", std::to_string(port) + "-" + std::to_string(port));
  ChildRun r = run(0, nullptr);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(countWith(ttLog(), " port=" + std::to_string(port)), 1u);
  EXPECT_EQ(countWith(ttLog(), "rexec status ack=1 ss=768"), 1u);
}

TEST_F(Rexecve, AllPortsOfVnPortsTakenFailsBeforeTheRequest) {
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(held, 1), 0);
  const int port = vorntest::boundPort(held);
  ScopedEnv ports("VN_PORTS", std::to_string(port) + "-" + std::to_string(port));
  ChildRun r = run(0, nullptr);
  close(held);
  EXPECT_EQ(r.status, 99);
  EXPECT_NE(r.out.find("vnerrno="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vnerrno=0\n"), std::string::npos) << r.out;
  EXPECT_EQ(countWith(requests(), "EXEC"), 0u);
}

TEST_F(Rexecve, MissingTaskTerminalProgramIsAFailedExec) {
  TempDir empty;
  ScopedEnv dir("VN_SERVERDIR", empty.path());
  ChildRun r = run(0, nullptr);
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(r.out, "vnerrno=" + std::to_string(VNE_EXECV) + "\n");
}

TEST_F(Rexecve, RefusedConnectionLeavesTheCallerRunning) {
  exe_.command("reject hosta");
  ChildRun r = run(0, nullptr);
  EXPECT_EQ(r.status, 99);
  EXPECT_NE(r.out, "vnerrno=0\n");
  EXPECT_EQ(countWith(requests(), "EXEC"), 0u);
}

TEST_F(Rexecve, ServerThatNeverCallsBackTimesOut) {
  exe_.command("reply hosta EXEC 0");
  ScopedEnv timeout("VN_EXE_TIMEOUT", "1");
  ChildRun r = run(0, nullptr);
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(r.out, "vnerrno=" + std::to_string(VNE_TIMEOUT) + "\n");
}

} // namespace
