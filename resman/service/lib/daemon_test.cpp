// Tests of detaching into the background, descriptor clean-up, the program directory,
// and the restart of the job manager program by re-execution.
#include "daemon.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using vorntest::ChildRun;
using vorntest::readFile;
using vorntest::runInChild;
using vorntest::TempDir;

namespace {

// Checks path lookup in the test process, and runs descriptor closing, detaching and restarting in
// a child process, since these would close the test runner's own descriptors or end it. A process
// that outlives its parent cannot hand back a status, so it leaves a text file ended by an "end"
// line, and waitForReport polls for that file. The program directory is shared state:
// saveDaemonDir_ sets it, and later getDaemonPath_ calls depend on it, so the tests save a
// directory before they look up a path.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Waits (a bounded while) until a file has a complete report, ended by "end\n".
std::string waitForReport(const std::string &path) {
  // The steady clock keeps the 20 second bound right even if the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(path);
    // The size test comes first because size() - 4 would wrap around for a shorter text and make
    // compare throw.
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After the deadline the partial text is returned, so the caller's comparison fails and shows
  // how far the report got.
  return readFile(path);
}

// Names what a descriptor refers to through its link under /proc/self/fd. readlink adds no
// terminating null, so the string is built from the returned length.
std::string fdTarget(int fd) {
  char buf[256];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n < 0 ? "closed" : std::string(buf, size_t(n));
}

// The directory is what precedes the last slash. A bare name gives the current directory, a
// relative path is put behind it, and "/jobwatchd" gives "", so that appending "/name" still forms
// a correct path.
TEST(SaveDaemonDir, KeepsTheDirectoryOfTheProgram) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const struct {
    const char *argv0;
    std::string dir;
  } cases[] = {
      {"/opt/x/bin/jobwatchd", "/opt/x/bin"},
      {"jobwatchd", cwd},
      {"sbin/jobwatchd", std::string(cwd) + "/sbin"},
      {"/jobwatchd", ""},
  };
  for (const auto &c : cases) {
    saveDaemonDir_(c.argv0);
    EXPECT_EQ(daemonDir_(), c.dir) << c.argv0;
  }
}

TEST(GetDaemonPath, PrefersTheProgramsOwnDirectory) {
  TempDir own, server;
  own.write("vnjm", "#!/bin/sh\n");
  chmod((own.path() + "/vnjm").c_str(), 0755);
  own.write("plain", "not executable\n");
  saveDaemonDir_((own.path() + "/jobwatchd").c_str());
  EXPECT_EQ(std::string(getDaemonPath_("/vnjm", server.path().c_str())), own.path() + "/vnjm");

  vnOpenLog("daemontest", nullptr, 1, "LOG_DEBUG");
  vorntest::CaptureFd err;
  // The file exists in the program's directory but cannot be executed, so the lookup warns and
  // falls back to the server directory, without needing the file to exist there.
  EXPECT_EQ(std::string(getDaemonPath_("/plain", server.path().c_str())), server.path() + "/plain");
  EXPECT_TRUE(has(err.take(), "getDaemonPath_: Can't access " + own.path() +
                                  "/plain: Permission denied. Trying VN_SERVERDIR."));
  // With no server directory to fall back on, the name comes back as it was passed.
  EXPECT_EQ(std::string(getDaemonPath_("/none", nullptr)), "/none");
}

TEST(GetDaemonPath, NeverGivesACutPath) {
  // The directory has 4091 characters, and "/vnjm" makes 4096, or 4097 bytes with the terminating
  // null. Both candidate directories are equally long, so the fallback cannot help and the result
  // must be empty.
  std::string longDir = "/" + std::string(4090, 'd');
  saveDaemonDir_((longDir + "/prog").c_str());
  EXPECT_EQ(std::string(getDaemonPath_("/vnjm", longDir.c_str())), "");
}

TEST(CloseExceptFD, ClosesEveryDescriptorAboveTwoButOne) {
  ChildRun run = runInChild([] {
    int keep = open("/dev/null", O_RDONLY);
    int other = open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 200 up, which leaves a gap and shows that closing
    // does not stop at the first unused descriptor.
    int high = fcntl(other, F_DUPFD, 200);
    closeExceptFD(keep);
    vorntest::ChildChecks checks;
    VORN_CHILD_CHECK(checks, fcntl(keep, F_GETFD) >= 0);
    VORN_CHILD_CHECK(checks, fcntl(other, F_GETFD) < 0);
    VORN_CHILD_CHECK(checks, fcntl(high, F_GETFD) < 0);
    VORN_CHILD_CHECK(checks, fcntl(2, F_GETFD) >= 0);
    return checks.failures();
  });
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Daemonize, DetachesWithDevNullForTheStandardDescriptors) {
  TempDir dir;
  const std::string report = dir.path() + "/report";
  ChildRun run = runInChild([&] {
    // Taken before detaching, so that the report can show that the code goes on in another
    // process.
    const pid_t before = getpid();
    daemonize_();
    // Only the detached child comes here.
    rlimit files{}, core{};
    getrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_CORE, &core);
    // The text is complete before the report file is opened. Otherwise open could take a free
    // number from 0 to 2 and change what fdTarget finds.
    std::string text = "moved=" + std::to_string(getpid() != before) +
                       " leader=" + std::to_string(getsid(0) == getpid()) + " fd0=" + fdTarget(0) +
                       " fd1=" + fdTarget(1) + " fd2=" + fdTarget(2) +
                       " files=" + std::to_string(files.rlim_cur == files.rlim_max) +
                       " core=" + std::to_string(core.rlim_cur == core.rlim_max) + "\nend\n";
    int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(fd, text.data(), text.size()) < 0) _exit(2);
    close(fd);
    // Leaves at once, so the detached copy never returns into the test runner or runs its exit
    // handlers.
    _exit(0);
    // Not reached, but it gives the lambda its int return type.
    return 1;
  });
  EXPECT_EQ(run.status, 0) << "the parent leaves with 0";
  EXPECT_EQ(waitForReport(report), "moved=1 leader=1 fd0=/dev/null fd1=/dev/null fd2=/dev/null "
                                   "files=1 core=1\nend\n");
}

TEST(Reborn, ParentEndsAndTheChildRunsTheJobManagerProgram) {
  TempDir server, own;
  const std::string out = server.path() + "/args";
  // The script writes its own path and arguments one per line to a temporary name, then renames
  // it, so the awaited file appears with its whole content.
  server.write("vnjm", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > " + out +
                           ".tmp\necho end >> " + out + ".tmp\nmv " + out + ".tmp " + out + "\n");
  chmod((server.path() + "/vnjm").c_str(), 0755);
  // The blank shows that the directory arrives as one argument and is not split.
  std::string envDir = "/etc/vorn test";
  config_param table[] = {{"VN_SERVERDIR", const_cast<char *>(server.path().c_str())},
                          {nullptr, nullptr}};
  ChildRun run = runInChild([&] {
    vnOpenLog("daemontest", nullptr, 1, "LOG_DEBUG");
    saveDaemonDir_((own.path() + "/jobwatchd").c_str());
    daemonParams_ = table;
    daemonEnvDir_ = envDir.data();
    debug = 2;
    // Reached only if reborn returns, that is, when this process did not end itself for the
    // restart.
    return reborn() < 0 ? 1 : 2;
  });
  EXPECT_EQ(run.status, DIE_JM_RESTART);
  EXPECT_TRUE(has(run.err, "exiting to restart.")) << run.err;
  // The program's own directory has no vnjm, so the path shows the one from VN_SERVERDIR. The
  // level 2 in debug arrives as "-2".
  EXPECT_EQ(waitForReport(out), server.path() + "/vnjm\n-2\n-d\n/etc/vorn test\nend\n");
}

} // namespace
