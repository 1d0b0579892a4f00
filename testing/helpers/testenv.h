// Helpers shared by the tests: temporary directories, environment settings, files
// and captured output, each undone when it goes out of scope.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vorntest {

// A fresh directory under the temporary directory, removed with its contents.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes a file below the directory (creating parents) and returns its path.
  std::string write(const std::string &name, const std::string &content) const;

private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable; restores the old value.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Redirects a descriptor (stderr by default) into a file until take() or destruction.
class CaptureFd {
public:
  explicit CaptureFd(int fd = 2);
  ~CaptureFd();
  CaptureFd(const CaptureFd &) = delete;
  CaptureFd &operator=(const CaptureFd &) = delete;
  // Stops capturing and returns what was written.
  std::string take();

private:
  int fd_;
  int saved_ = -1;
  std::string file_;
};

// Keeps the dispositions of the given signals and puts them back at the end of the scope,
// for code under test that installs handlers or ignores signals for the whole process (a
// test program that ignores SIGINT after one test cannot be interrupted any more).
class ScopedSignals {
public:
  explicit ScopedSignals(std::initializer_list<int> signals);
  ~ScopedSignals();
  ScopedSignals(const ScopedSignals &) = delete;
  ScopedSignals &operator=(const ScopedSignals &) = delete;

private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

// For a child just forked by a test or a benchmark, before it runs a stand-in or a service:
// the kernel sends it SIGTERM when the thread that forked it ends (the program killed or
// crashed), so that it never outlives the program; one whose parent has gone already ends
// at once. parent is the parent's getpid(), taken before the fork. Fork from a thread that
// lives as long as the child should (the test's own).
void endWithParent(pid_t parent);

// A settable clock for the library's clock seam; restores the system clock.
class FakeClock {
public:
  explicit FakeClock(time_t start);
  ~FakeClock();
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;
  void set(time_t t);
  void advance(time_t seconds);
};

std::string readFile(const std::string &path);

// What a body run in a child process printed and the status it ended with: its return
// value, the code it passed to exit(), or 128 plus the signal that killed it (a child
// still running after 60 s is killed). State the body sets up (parsed options, caches,
// static buffers) dies with the child.
struct ChildRun {
  std::string out;
  std::string err;
  int status = -1;
};
ChildRun runInChild(const std::function<int()> &body);

// A command's main run in a child process with the given words (the first one is the
// name it is invoked as).
using CommandMain = int (*)(int, char **);
ChildRun runCommand(CommandMain main, std::vector<std::string> words);

// The expected text of a golden file: compare what a command printed with it, as in
// EXPECT_EQ(out, golden("testdata/short.txt", out)). With VORN_UPDATE_GOLDEN set in the
// environment the file is first rewritten with actual, so one run renews every golden.
std::string golden(const std::string &path, const std::string &actual);

// 127.0.0.1 and a port (host order), and the local port (host order) a socket is bound to.
sockaddr_in loopbackAddr(uint16_t port);
uint16_t boundPort(int fd);

// ---- ports for the tests' own servers ---
//
// A test program that starts a server on a port of its choice races every other test
// program run beside it: a port that was free when chosen can be taken before the server
// binds it, or while it restarts. PortLease chooses ports below the kernel's range for
// bind(0) and outgoing source ports (/proc/sys/net/ipv4/ip_local_port_range), which other
// tests' clients and servers of port 0 take at random, and claims them for as long as it
// lives under a name every test program on the machine sees (an abstract socket name,
// gone with the process that holds it): no two leases hold the same port at once. A port
// is leased only while nothing is bound to it for TCP or UDP on any address. A program
// outside the tests can still bind a leased port: a server that says so is started again
// on a renewed lease.
class PortLease {
public:
  // count consecutive ports, from port() up. port() is 0 when none could be leased.
  explicit PortLease(int count = 1);
  ~PortLease();
  PortLease(const PortLease &) = delete;
  PortLease &operator=(const PortLease &) = delete;
  uint16_t port() const { return port_; }
  // Gives the ports back and leases others, as many, in their place.
  void renew();

private:
  void release();
  int count_;
  uint16_t port_ = 0;
  std::vector<int> claims_;
};

// The first of count consecutive ports leased until the program ends, for a server that
// lives as long as the test (each test runs in a program of its own); 0 when none could be.
uint16_t leasedPort(int count = 1);

// A port that refuses connections for as long as this lives: a socket bound to it on every
// address that never listens. Nobody else can bind the port meanwhile, so a test of a server that
// is not there never reaches another test's server by chance, as it may on a port that
// was closed when chosen.
class RefusingPort {
public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort &) = delete;
  RefusingPort &operator=(const RefusingPort &) = delete;
  uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Checks made where gtest's assertions do not reach, such as a fresh copy of the test
// program run to see what only the first call of a process does: each failure goes to
// stderr, and failures() serves as the child's exit status.
class ChildChecks {
public:
  void check(bool ok, const char *what, int line);
  int failures() const { return failures_; }

private:
  int failures_ = 0;
};
#define VORN_CHILD_CHECK(checks, cond) (checks).check((cond), #cond, __LINE__)

} // namespace vorntest

// ---- site hooks, users and parameters ---

#include <sys/types.h>

namespace vorntest {

// Sets one entry of the library's parameter table (genParams_) for the scope; nullopt
// leaves it unset. The previous value comes back afterwards.
class ScopedParam {
public:
  ScopedParam(int index, std::optional<std::string> value);
  ~ScopedParam();
  ScopedParam(const ScopedParam &) = delete;
  ScopedParam &operator=(const ScopedParam &) = delete;

private:
  int index_;
  char *old_;
};

// The path of a stand-in program built from testing/stubs.
std::string stubPath(const std::string &name);
// Copies a stand-in into dir as name (default: its own name), executable by everyone;
// returns the new path.
std::string installStub(const std::string &dir, const std::string &stub,
                        const std::string &name = "");

// A user made for the scope, with a primary group of its own and one supplementary
// group; removed with both groups afterwards. Needs root: ok() is false without it. The
// home directory is named, not made.
class ScopedUser {
public:
  explicit ScopedUser(const std::string &home = "/nonexistent");
  ~ScopedUser();
  ScopedUser(const ScopedUser &) = delete;
  ScopedUser &operator=(const ScopedUser &) = delete;
  bool ok() const { return ok_; }
  const std::string &name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  gid_t extraGid() const { return extraGid_; }

private:
  bool ok_ = false;
  bool made_[3] = {false, false, false}; // primary group, extra group, user
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  gid_t extraGid_ = 0;
};

} // namespace vorntest

// -- end of site hooks, users and parameters

// ---- wire fixtures and allocations ---

#include <cstddef>
#include <vector>

namespace vorntest {

// Bytes written as pairs of hex digits; blanks and line ends separate them and "#" starts
// a comment that runs to the end of the line. Throws on anything else.
std::vector<unsigned char> hexBytes(const std::string &text);
// hexBytes of a file's text.
std::vector<unsigned char> readHexFile(const std::string &path);

// Records the largest single allocation made while it lives, through the allocator hooks
// of AddressSanitizer; available() is false in builds without it.
class AllocWatch {
public:
  AllocWatch();
  ~AllocWatch();
  AllocWatch(const AllocWatch &) = delete;
  AllocWatch &operator=(const AllocWatch &) = delete;
  static bool available();
  size_t largest() const;
  // The bytes the process holds allocated now (0 where available() is false): a cycle of
  // work that leaks, even into memory still reachable, shows as growth.
  static size_t heldBytes();
};

} // namespace vorntest

// -- end of wire fixtures and allocations
