// Tests of the server's start-up: its options, the parameters that change how it starts,
// and the refusals to start with their messages and exit statuses.
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using vorntest::ScopedUser;
using vorntest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  std::string err;
  int status = -1; // exit status, 128 + signal, or -1 while still running at the deadline
};

// Runs the program with a configuration directory holding vn.conf, as uid/gid when given
// (0: as this process); stops it after the deadline.
Outcome runVnexe(const std::vector<std::string> &args, const std::string &confDir, uid_t uid = 0,
                 gid_t gid = 0, int seconds = 10) {
  TempDir out;
  const std::string errFile = out.path() + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    unsetenv("VN_CONFDIR");
    unsetenv("VN_LOGDIR");
    if (uid != 0 && (setgroups(0, nullptr) < 0 || setgid(gid) < 0 || setuid(uid) < 0)) _exit(90);
    std::vector<char *> argv{const_cast<char *>("vnexe")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(VORN_VNEXE_BIN, argv.data());
    _exit(127);
  }
  Outcome run;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.err = vorntest::readFile(errFile);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = vorntest::readFile(errFile);
  return run;
}

// A configuration directory with the given vn.conf lines and a server directory.
struct Conf {
  TempDir dir;
  explicit Conf(const std::string &lines) {
    chmod(dir.path().c_str(), 0755);
    // The log directory takes the log of a daemon run by any user.
    mkdir(logDir().c_str(), 0777);
    chmod(logDir().c_str(), 01777);
    dir.write("vn.conf", "VN_SERVERDIR=" + dir.path() + "\nVN_LOGDIR=" + logDir() + "\n" + lines);
    dir.write("hosts", "127.0.0.2 " + machine() + "\n");
  }
  std::string logDir() const { return dir.path() + "/log"; }
  static std::string machine() {
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
  }
};

TEST(VnexeStart, VersionGoesToStandardErrorAndEndsWithZero) {
  Conf conf("");
  Outcome run = runVnexe({"-V"}, conf.dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "TrevaneZEL 10.25.0.260, Jun 28 2026\n");
}

TEST(VnexeStart, NoConfigurationIsSaidAtOnce) {
  TempDir empty;
  Outcome run = runVnexe({"-2"}, empty.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "vnexe: no configuration: " + empty.path() +
                         "/vn.conf: No such file or directory (set VN_ENVDIR to the directory of "
                         "vn.conf)\n");
}

TEST(VnexeStart, JobModeWithoutHostOrCommandPrintsUsage) {
  Conf conf("");
  const std::string usage = ": vnexe  [-V] [-h] [-debug_level] [-d env_dir] [[-p cl_port [-P] [-i] "
                            "[-o] [-e]] -m cl_host command [args]]\n";
  for (const auto &args : {std::vector<std::string>{"-2", "-m", "hosta"},
                           std::vector<std::string>{"-2", "/bin/true"}}) {
    Outcome run = runVnexe(args, conf.dir.path());
    EXPECT_EQ(run.status, 255) << args.back();
    EXPECT_EQ(run.err, usage) << args.back();
  }
}

TEST(VnexeStart, BadPortsEndTheDaemonWithStatusOne) {
  // A port that reads as 0, and a control port (the port plus 5) that is taken.
  Conf zero("VN_EXE_PORT=zero\n");
  Outcome run = runVnexe({"-2"}, zero.dir.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("init_AcceptSock: VN_EXE_PORT in vn.conf (zero) must be positive integer; "
                         "exiting"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Exiting"), std::string::npos) << run.err;

  // The ports are leased, so no other test takes the main port before the daemon binds it; a
  // program outside the tests still may, and then the daemon stops at that port instead: the
  // clash is tried again on other ports.
  vorntest::PortLease ports(6);
  for (int attempt = 0; attempt < 5; attempt++, ports.renew()) {
    ASSERT_NE(ports.port(), 0);
    const int port = ports.port();
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = vorntest::loopbackAddr(uint16_t(port + 5));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(taken, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
      close(taken);
      continue;
    }
    ASSERT_EQ(listen(taken, 1), 0);
    Conf clash("VN_EXE_PORT=" + std::to_string(port) + "\n");
    run = runVnexe({"-2"}, clash.dir.path());
    close(taken);
    EXPECT_EQ(run.status, 1) << run.err;
    if (run.err.find("accept_sock(" + std::to_string(port) + ") failed") != std::string::npos)
      continue;
    EXPECT_NE(run.err.find("init_AcceptSock: TcpCreate_() failed"), std::string::npos) << run.err;
    return;
  }
  ADD_FAILURE() << "no attempt reached the taken control port";
}

TEST(VnexeStart, OnlyRootStartsItUnlessInDebugMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  ScopedUser user;
  ASSERT_TRUE(user.ok());
  {
    Conf conf("VN_EXE_PORT=1\n");
    Outcome run = runVnexe({}, conf.dir.path(), user.uid(), user.gid());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "VNEXE should be run as root.\n");
  }
  {
    // VN_EXE_DEBUG set to 0 still means debug mode, where the root check is skipped: it
    // gets as far as the port (which a user cannot bind below 1024) and says so in its log.
    Conf conf("VN_EXE_DEBUG=0\nVN_EXE_PORT=1\n");
    Outcome run = runVnexe({}, conf.dir.path(), user.uid(), user.gid());
    EXPECT_EQ(run.status, 0) << run.err; // the foreground process of the daemon
    EXPECT_EQ(run.err.find("VNEXE should be run as root."), std::string::npos) << run.err;
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::string log;
    while (Clock::now() < end && log.find("accept_sock(1) failed") == std::string::npos) {
      log = vorntest::readFile(conf.logDir() + "/vnexe." + Conf::machine() + ".log");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(log.find("init_AcceptSock: accept_sock(1) failed"), std::string::npos) << log;
  }
}

TEST(VnexeStart, UnknownOptionsAndHelpDoNotStopIt) {
  // -h is taken without a word and without a complaint; start-up goes on to the port.
  Conf conf("VN_EXE_PORT=zero\n");
  Outcome run = runVnexe({"-2", "-h"}, conf.dir.path());
  EXPECT_EQ(run.status, 1) << run.err; // it went on to the port check
  EXPECT_EQ(run.err.find("invalid option"), std::string::npos) << run.err;
}

} // namespace
