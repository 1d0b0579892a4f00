// Environment names, the display rewrite, binding with retries and process lookup.
#include "lib.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using vorntest::CaptureFd;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(Bind, PortInUseFailsAtOnceWithoutRetrying) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = loopback(0);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  sockaddr_in taken = loopback(boundPort(holder));

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  CaptureFd err;
  EXPECT_EQ(Bind_(fd, reinterpret_cast<sockaddr *>(&taken), sizeof taken), -1);
  int savedErrno = errno;
  fflush(stderr);
  EXPECT_EQ(savedErrno, EADDRINUSE);
  EXPECT_EQ(err.take().find("retry"), std::string::npos);
  close(fd);
  close(holder);
}

TEST(Bind, PortZeroBindsAnEphemeralPort) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = loopback(0);
  ASSERT_EQ(Bind_(fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  EXPECT_NE(boundPort(fd), 0);
  close(fd);
}

// A child whose first argument (its program path as exec gave it) holds one marker and
// whose later arguments hold another.
class ProbeProcess {
public:
  ProbeProcess(const std::string &argv0, const std::string &laterArg) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0); // its own group, so that the sleep it starts goes with it
      std::string script = "sleep 60; : " + laterArg;
      execl("/bin/sh", argv0.c_str(), "-c", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~ProbeProcess() {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_;
};

TEST(ProcessIdByName, MatchesTheProgramPathOnlyNotLaterArguments) {
  std::string tag = std::to_string(getpid());
  std::string pathMarker = "vn-probe-path-" + tag;
  std::string argMarker = "vn-probe-arg-" + tag;
  ProbeProcess probe("/opt/" + pathMarker + "/sh", argMarker);
  // The child's cmdline is in place once exec has run; wait for that, boundedly.
  int found = 0;
  for (int i = 0; i < 500 && found == 0; i++) {
    found = processIdbyName(pathMarker.c_str());
    if (!found) usleep(10000);
  }
  EXPECT_EQ(found, probe.pid());
  EXPECT_EQ(processIdbyName(argMarker.c_str()), 0);
}

TEST(ProcessIdByName, UnknownNameGivesZero) {
  EXPECT_EQ(processIdbyName(("no-such-program-" + std::to_string(getpid())).c_str()), 0);
}

TEST(PutEnv, ReplacesAnExistingValue) {
  ScopedEnv guard("VN_TEST_PUTENV", "old");
  ASSERT_EQ(putEnv("VN_TEST_PUTENV", "new"), 0);
  EXPECT_STREQ(getenv("VN_TEST_PUTENV"), "new");
  EXPECT_EQ(putEnv("VN_TEST_PUTENV", nullptr), -1);
}

// A record as a decode leaves it: every array and string allocated by the codec. The
// leak checker of the sanitizer build fails the test for anything left behind.
TEST(FreeJUsage, ReleasesEveryArrayOfADecodedRecordAndZeroesTheCounts) {
  pidInfo pids[2] = {{10, 1, 10, 7}, {11, 10, 10, 7}};
  int pgids[1] = {10};
  char box[] = "box-1";
  boxgauge boxes[1] = {{box}};
  pidExt ext[1] = {{10, 10, 5, 3, 2, 100, 0, 1, 0, 0, 0, "sleep"}};
  gpuUsage gpus[1] = {{0, 50, 20}};
  char host[] = "h1";
  pidHostExt hosts[1] = {{host, 1, ext, 1, gpus}};
  jRusage in{100, 0, 3, 2, 2, pids, 1, pgids, 4, 1, boxes, 9, 0, 1, hosts};

  VNHeader hdr{};
  initVNHeader_(&hdr);
  char buf[4096];
  XDR enc;
  xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
  ASSERT_TRUE(xdr_jRusage(&enc, &in, &hdr));
  XDR dec;
  xdrmem_create(&dec, buf, xdr_getpos(&enc), XDR_DECODE);
  jRusage out{};
  ASSERT_TRUE(xdr_jRusage(&dec, &out, &hdr));
  ASSERT_EQ(out.nHosts, 1);
  ASSERT_EQ(out.pidHostExt[0].ngpus, 1);

  freeJUsage(&out);
  EXPECT_EQ(out.npids, 0);
  EXPECT_EQ(out.pidInfo, nullptr);
  EXPECT_EQ(out.npgids, 0);
  EXPECT_EQ(out.pgid, nullptr);
  EXPECT_EQ(out.ncontainers, 0);
  EXPECT_EQ(out.containers, nullptr);
  EXPECT_EQ(out.nHosts, 0);
  EXPECT_EQ(out.pidHostExt, nullptr);
  EXPECT_EQ(out.mem, 100) << "the scalar values are not counts";
  freeJUsage(&out); // a released record can be released again
  freeJUsage(nullptr);
}

} // namespace
