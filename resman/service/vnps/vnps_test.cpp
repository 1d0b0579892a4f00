// The vnps program under a test parent: options, the file it publishes measured against
// /proc for processes the test starts, refresh requests and the library's reader, GPU
// groups from the nvidia-smi stand-in, and how it stops.
#include "lib.h"
#include "lib.pim.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the real vnps program as a child process and checks what it writes, answers and logs.
// SiteEnv builds one temporary configuration for the whole run, used both by the spawned services
// and by the reader functions called in this process. The VnpsService fixture spawns a service and
// waits for its info file, whose first line is the port. Tests then send requests to that port or
// call getJInfo_, and compare the file with /proc and the messages with the service's log. The
// info file's path is shared by the tests, so they cannot run side by side in one process, and
// start() removes the previous file first.
extern char **environ;

namespace fs = std::filesystem;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to seconds for cond; its last value.
bool waitFor(const std::function<bool()> &cond, int seconds = 10) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    // One more look after the deadline, so that a condition that came true during the last 20 ms
    // sleep still counts.
    if (Clock::now() > end) return cond();
    usleep(20000);
  }
  return true;
}

std::string shortHostName() {
  // The array is zeroed and its last byte is never offered to gethostname, so a name that is cut
  // short still ends in a null.
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  std::string s = name;
  // Without a dot find gives npos and the whole name stays; "node7.lab.lan" becomes "node7".
  return s.substr(0, s.find('.'));
}

hostent *noName(const char *) {
  return nullptr;
}
const vnResolverOps_ hostsOnly = {noName, nullptr, nullptr};

// This host's own name at 127.0.0.2 in the site hosts file, so that the service and the
// reader in this process agree on the file's name and nothing asks the system resolver.
struct Site {
  // The order of these members matters: the paths are built from dir, and file from info, as the
  // members are initialized from top to bottom.
  TempDir dir;
  std::string conf = dir.path() + "/conf";
  std::string info = dir.path() + "/info";
  std::string gpuRoot = dir.path() + "/gpuroot";
  std::string cache = dir.path() + "/vnnv_ps.out";
  std::string file = info + "/vnps.info." + shortHostName();
  Site() {
    fs::create_directories(info);
    fs::create_directories(gpuRoot + "/usr/bin");
    // The GPU root has an empty usr/bin, so no nvidia-smi is found under it unless a test points
    // the service to a root of its own.
    dir.write("conf/vn.conf", "VN_PS_INFODIR=" + info +
                                  "\nVN_PS_SLEEPTIME=1\nENABLE_CONTAINER_RUSAGE=n\n"
                                  "VN_PS_GPU_ROOT=" +
                                  gpuRoot + "\nVN_PS_GPU_CACHE=" + cache + "\n");
    dir.write("conf/hosts", "127.0.0.2 " + shortHostName() + "\n");
  }
};
// Set only between SiteEnv's SetUp and TearDown, so it must not be used by static initializers.
Site *site = nullptr;

class SiteEnv : public ::testing::Environment {
public:
  // The environment has to be ready before initenv_ reads the configuration. The two variables are
  // unset because a value from the caller's shell would be inherited by each spawned service and
  // take the place of the one in vn.conf.
  void SetUp() override {
    site = new Site;
    setenv("VN_ENVDIR", site->conf.c_str(), 1);
    unsetenv("VN_PS_INFODIR");
    unsetenv("VN_PS_SLEEPTIME");
    vnSetResolver_(&hostsOnly);
    initenv_(nullptr, nullptr);
  }
  void TearDown() override {
    vnSetResolver_(nullptr);
    delete site;
  }
};
// Registered while statics are initialized, before the tests run; googletest takes ownership of
// the object and deletes it.
const auto *env = ::testing::AddGlobalTestEnvironment(new SiteEnv);

struct Outcome {
  // Stays -1 when the program could not be spawned, and is also -1 when it had to be killed after
  // the time limit.
  int status = -1;
  std::string err;
};

// The program with the words and extra environment, standard error into a file.
pid_t spawnVnps(const std::vector<std::string> &words, const std::vector<std::string> &extra,
                const std::string &errFile) {
  std::vector<std::string> argvS = {VNPS_PROGRAM};
  argvS.insert(argvS.end(), words.begin(), words.end());
  std::vector<char *> argv;
  // Pointers are taken only once argvS is complete: a later insertion could move the strings and
  // leave the pointers dangling. The same holds for envS below.
  for (std::string &w : argvS) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envS;
  // The comparison includes the "=", so an extra VN_PS_SLEEPTIME=3 replaces the inherited
  // VN_PS_SLEEPTIME (16 characters compared) but leaves VN_PS_SLEEPTIME_UPDATE alone.
  auto overridden = [&](const std::string &e) {
    for (const std::string &x : extra)
      if (e.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) return true;
    return false;
  };
  for (char **e = environ; *e; e++)
    if (!overridden(*e)) envS.push_back(*e);
  // Inherited entries of the same names were left out above, because with duplicates a lookup
  // would normally find the first, inherited one.
  envS.insert(envS.end(), extra.begin(), extra.end());
  std::vector<char *> envp;
  for (std::string &e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1 and may leave pid unspecified on failure,
  // so the failure value is set here.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of a child, waiting at most seconds (then it is killed: -1).
int reap(pid_t pid, int seconds = 10) {
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child runs, so polling continues until the call that
  // collects it returns its pid.
  bool done = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!done) {
    kill(pid, SIGKILL);
    // The killed child is still collected, so that no zombie is left behind.
    waitpid(pid, &status, 0);
    return -1;
  }
  // An exit code has 8 bits, so a program that ends with -1 shows as 255. Death by signal is kept
  // apart by adding 128: an unhandled SIGTERM gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome runOnce(const std::vector<std::string> &words, const std::vector<std::string> &extra) {
  TempDir d;
  std::string err = d.path() + "/err";
  Outcome r;
  pid_t pid = spawnVnps(words, extra, err);
  if (pid < 0) return r;
  r.status = reap(pid);
  // The text is read before d goes out of scope, since the directory and the log in it are
  // temporary.
  r.err = fs::exists(err) ? readFile(err) : "";
  return r;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> fileLines(const std::string &path) {
  std::vector<std::string> out;
  // A missing file reads as no lines, which lets port() and lineOf() be called without checking
  // first.
  std::istringstream in(fs::exists(path) ? readFile(path) : "");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The blank after the number keeps process 12 from matching the line of 123, and keeps the port,
// alone on the first line, from matching at all. A process that is not listed gives an empty
// vector, so callers that use at() fail with an exception instead of reading past the end.
std::vector<std::string> lineOf(const std::string &path, int pid) {
  for (const std::string &l : fileLines(path))
    if (l.rfind(std::to_string(pid) + " ", 0) == 0) return words(l);
  return {};
}

// A "kB" value of /proc/<pid>/status.
long statusKiB(int pid, const std::string &key) {
  // stol skips the blanks after the colon and stops before the unit, so "VmRSS:   1024 kB" gives
  // 1024. A key or process that is not there gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind(key + ":", 0) == 0) return std::stol(l.substr(key.size() + 1));
  return -1;
}

ino_t inode(const std::string &path) {
  // Tells whether a file was replaced: a rename into place brings another inode, while rewriting
  // the old file would keep it. A failed stat gives 0.
  struct stat sb;
  return stat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

// A sleeping child in a process group of its own, under a name with blanks and ")".
struct Sleeper {
  // The fork happens while the member is initialized, so both processes enter the constructor
  // body; the child never leaves it.
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      // Parent and child both set the group, so it exists whichever of them runs first.
      setpgid(0, 0);
      prctl(PR_SET_NAME, "odd name) x", 0, 0, 0);
      for (;;) pause();
    }
    setpgid(pid, pid);
    // The child may not have been scheduled yet; without this wait a scan could still see the name
    // inherited from the test program.
    waitFor([&] { return readFile("/proc/" + std::to_string(pid) + "/comm") == "odd name) x\n"; });
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Header words: refCode << 16 | opCode, length, version << 16 | reserved, reserved0.
std::vector<uint32_t> exchange(int port, uint32_t w0, uint32_t w2, size_t send = 16) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = vorntest::loopbackAddr(static_cast<uint16_t>(port));
  // Bounds each read to 10 s, so a service that never answers gives an empty result instead of
  // hanging the test.
  timeval limit{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<uint32_t> got;
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    uint32_t hdr[4] = {htonl(w0), htonl(0), htonl(w2), htonl(0)};
    // With send below 16 only part of the header goes out and no reply is awaited; closing the
    // socket then ends the message early for the service.
    if (write(s, hdr, send) == static_cast<ssize_t>(send) && send == 16) {
      uint32_t reply[4];
      size_t n = 0;
      // TCP may deliver the 16 bytes in pieces, so reading goes on until all are there or until
      // end of stream, error or timeout.
      for (ssize_t r; n < sizeof reply &&
                      (r = read(s, reinterpret_cast<char *>(reply) + n, sizeof reply - n)) > 0;)
        n += static_cast<size_t>(r);
      // The result holds four words or none, so a size of 4 in the tests means a complete reply.
      if (n == sizeof reply)
        for (uint32_t w : reply) got.push_back(ntohl(w));
    }
  }
  close(s);
  return got;
}

// One vnps of the test, child of the test process, logging at every level.
class VnpsService : public ::testing::Test {
protected:
  TempDir dir;
  std::string err = dir.path() + "/err";
  pid_t pid = -1;

  void SetUp() override { pimReset_(); }
  void TearDown() override {
    stop();
    pimReset_();
  }
  void start(const std::vector<std::string> &extra = {}) {
    // A stopped service leaves its file behind, so without this removal the wait below could
    // succeed on the previous test's file and port.
    fs::remove(site->file);
    pid = spawnVnps({"-2"}, extra, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(site->file); })) << log();
  }
  void stop() {
    // kill with -1 would signal every process the user may signal. Resetting pid below also makes
    // a second stop() harmless.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    reap(pid);
    pid = -1;
  }
  std::string log() const { return fs::exists(err) ? readFile(err) : ""; }
  int port() const {
    std::vector<std::string> l = fileLines(site->file);
    return l.empty() ? -1 : std::stoi(l[0]);
  }
  std::vector<uint32_t> refresh(uint16_t ref = 0x1234, int16_t op = 2, uint16_t pgid = 77) {
    // The defaults give 0x12340002 as the first word. Casting op to unsigned first keeps a
    // negative code from spreading its sign bits over ref.
    return exchange(port(), uint32_t(ref) << 16 | uint16_t(op), 10260u << 16 | pgid);
  }
  int count(const std::string &text) const {
    std::string l = log();
    int n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) n++;
    return n;
  }
};

TEST(VnpsServiceOptions, BannerAndInvalidOption) {
  // The directory does not exist, so the banner has to be printed before any configuration is
  // read.
  Outcome v = runOnce({"-V"}, {"VN_ENVDIR=/nonexistent/conf"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.err, "TrevaneZEL 10.25.0.260, Jun 28 2026\n") << "even without configuration";
  Outcome bad = runOnce({"-x"}, {});
  EXPECT_EQ(bad.status, 255);
  EXPECT_EQ(bad.err, "Invalid option.\n");
}

TEST(VnpsServiceOptions, NoConfigurationIsSaidAtOnce) {
  TempDir empty;
  Outcome r = runOnce({"-2"}, {"VN_ENVDIR=" + empty.path(), "VN_CONFDIR="});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "vnps: no configuration: " + empty.path() +
                       "/vn.conf: No such file or directory (set VN_ENVDIR to the directory of "
                       "vn.conf)\n");
}

TEST(VnpsServiceOptions, MissingConfigurationEndsWithALogLine) {
  TempDir bad;
  // Here the file exists but cannot be parsed, so the failure is reported by initenv_ and not by
  // the earlier message about no configuration.
  bad.write("vn.conf", "this line is not a setting\n");
  Outcome r = runOnce({"-2", "-d", bad.path()}, {"VN_ENVDIR=", "VN_CONFDIR="});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("main: initenv_() failed " + bad.path() + "."), std::string::npos) << r.err;
}

TEST_F(VnpsService, FileListsTheTestsProcessesAsProcSaysThem) {
  // Created before the service so that the very first scan already lists it.
  Sleeper child;
  start();
  std::vector<std::string> lines = fileLines(site->file);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(std::to_string(port()), lines[0]);
  for (size_t i = 1; i < lines.size(); i++) {
    std::vector<std::string> w = words(lines[i]);
    ASSERT_GE(w.size(), 17u) << lines[i];
    // A line has 17 words plus five for each GPU group counted in word 15, so two groups make 27.
    // The name in parentheses comes last in either case.
    EXPECT_EQ(w.size(), 17u + 5 * std::stoul(w[15])) << lines[i];
    EXPECT_NE(w[2], "1") << "process group 1 is never listed: " << lines[i];
    EXPECT_EQ(w[3], "0") << lines[i];
    EXPECT_GE(std::stoi(w[10]), 0) << lines[i];
    EXPECT_EQ(w.back().front(), '(') << lines[i];
    EXPECT_EQ(w.back().back(), ')') << lines[i];
  }
  std::vector<std::string> c = lineOf(site->file, child.pid);
  ASSERT_EQ(c.size(), 17u) << readFile(site->file);
  EXPECT_EQ(c[1], std::to_string(getpid()));
  EXPECT_EQ(c[2], std::to_string(child.pid));
  // A virtual size beyond what the field holds (the sanitizers reserve terabytes) is
  // written as the largest value; the resident size may move by a few pages meanwhile.
  EXPECT_EQ(c[8], std::to_string(std::min<long>(statusKiB(child.pid, "VmSize"), INT_MAX)));
  EXPECT_NEAR(std::stol(c[9]), statusKiB(child.pid, "VmRSS"), 512);
  EXPECT_EQ(c[11], "6") << "sleeping";
  EXPECT_EQ(c[12], "1");
  EXPECT_EQ(c[13], "0") << "first sight";
  EXPECT_EQ(c[15], "0");
  // Blanks in the name become underscores, which keeps it a single word; the inner ")" stays as it
  // is.
  EXPECT_EQ(c[16], "(odd_name)_x)");

  kill(child.pid, SIGSTOP);
  // SIGSTOP takes effect asynchronously, so the scan is requested only after /proc shows state T.
  // The pattern starts with the ")" that closes the name.
  waitFor([&] {
    return readFile("/proc/" + std::to_string(child.pid) + "/stat").find(") T ") !=
           std::string::npos;
  });
  ASSERT_EQ(refresh().size(), 4u);
  EXPECT_EQ(lineOf(site->file, child.pid).at(11), "4") << "stopped";
  kill(child.pid, SIGCONT);
}

TEST_F(VnpsService, RefreshEchoesTheHeaderOnceTheNewFileIsInPlace) {
  start();
  ino_t before = inode(site->file);
  std::vector<uint32_t> reply = refresh(0xbeef, 2, 77);
  ASSERT_EQ(reply.size(), 4u) << log();
  EXPECT_EQ(reply[0], 0xbeefu << 16 | 2);
  EXPECT_EQ(reply[1], 0u);
  EXPECT_EQ(reply[2] & 0xffff, 77u);
  // The reply comes after the rename, so the new inode can be checked without waiting.
  EXPECT_NE(inode(site->file), before) << "a new file was renamed into place first";
  EXPECT_EQ(count("doServ: got opCode 2 PGID 77 updating now."), 1) << log();
  EXPECT_EQ(count("updateContainers"), 0) << "container usage is off";
}

TEST_F(VnpsService, ShortHeaderIsLoggedAndCausesNoScan) {
  start();
  ino_t before = inode(site->file);
  EXPECT_TRUE(exchange(port(), 1u << 16, 0, 5).empty());
  // No reply marks the moment the service handles the broken header, so the log is polled before
  // the inode is compared.
  ASSERT_TRUE(waitFor([&] { return count("doServ: lsRecvMsg_() failed, cc -2") == 1; })) << log();
  EXPECT_EQ(inode(site->file), before);
  ASSERT_EQ(refresh().size(), 4u) << "the loop goes on";
}

TEST_F(VnpsService, ReaderGetsAFreshScanOfTheGroup) {
  Sleeper child;
  start();
  // The child leads its own group, so its pid is also the group id.
  int groups[] = {child.pid};
  jRusage *r = getJInfo_(1, groups, VN_PS_FORCE_UPDATE, child.pid, nullptr);
  ASSERT_NE(r, nullptr) << log();
  ASSERT_EQ(r->npids, 1);
  EXPECT_EQ(r->pidInfo[0].pid, child.pid);
  EXPECT_EQ(r->pidInfo[0].pgid, child.pid);
  EXPECT_NEAR(r->mem, statusKiB(child.pid, "VmRSS"), 512);
  // The request carries the fourth argument of getJInfo_ in 16 bits, hence the mask: 70000 would
  // be logged as 4464.
  EXPECT_EQ(count("doServ: got opCode 2 PGID " + std::to_string(child.pid & 0xffff) + " updating"),
            1)
      << log();
}

TEST_F(VnpsService, ReaderAsksOnceWithinTheSleepTimeUnlessForced) {
  // Set in this process for the reader and inherited by the service that start() spawns.
  vorntest::ScopedEnv sleep("VN_PS_SLEEPTIME", "3");
  Sleeper child;
  start();
  FakeClock clock(time(nullptr) + 100000);
  int groups[] = {child.pid};
  // With an interval of 3 s: the first call asks at second 0, the next at second 2 does not, and
  // the forced one at second 2 does. Second 4 is only 2 s after the forced scan, so nothing is
  // sent; second 5 is 3 s after it and asks again. That makes three scans.
  ASSERT_NE(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  clock.advance(2);
  ASSERT_NE(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  EXPECT_EQ(count("updating now."), 1) << log();
  ASSERT_NE(getJInfo_(1, groups, VN_PS_FORCE_UPDATE, 7, nullptr), nullptr);
  clock.advance(2);
  ASSERT_NE(getJInfo_(1, groups, 0, 8, nullptr), nullptr) << "the forced scan counts as asked";
  clock.advance(1);
  ASSERT_NE(getJInfo_(1, groups, 0, 8, nullptr), nullptr);
  EXPECT_EQ(count("updating now."), 3) << log();
  EXPECT_EQ(count("got opCode 0 PGID 201 "), 1);
  EXPECT_EQ(count("got opCode 2 PGID 7 "), 1);
  EXPECT_EQ(count("got opCode 0 PGID 8 "), 1);
}

TEST_F(VnpsService, AbsentGroupIsAskedForOnceMoreWithAForcedScan) {
  start();
  FakeClock clock(time(nullptr) + 200000);
  // A process group that no process of this host has: no process of group 1 is listed.
  int groups[] = {1};
  // The ordinary request (code 0) does not bring the group, so the reader sends one forced request
  // (code 2) before it gives up with null.
  EXPECT_EQ(getJInfo_(1, groups, 0, 999, nullptr), nullptr);
  EXPECT_EQ(count("got opCode 0 PGID 999 "), 1) << log();
  EXPECT_EQ(count("got opCode 2 PGID 999 "), 1) << log();
}

TEST_F(VnpsService, AbsentGroupIsNotAskedAgainWhenOnlyTheIntervalMayAsk) {
  // With this set the forced second request is not sent, so a single scan is logged.
  vorntest::ScopedEnv only("VN_PS_SLEEPTIME_UPDATE", "y");
  start();
  FakeClock clock(time(nullptr) + 300000);
  int groups[] = {1};
  EXPECT_EQ(getJInfo_(1, groups, 0, 999, nullptr), nullptr);
  EXPECT_EQ(count("updating now."), 1) << log();
}

TEST_F(VnpsService, GpuGroupsAppearOneScanLater) {
  Sleeper child;
  // A tool and a cache of this test's own: samplers of earlier services may still run.
  std::string root = dir.path() + "/root", cache = dir.path() + "/vnnv_ps.out";
  fs::create_directories(root + "/usr/bin");
  // The path is relative, so the test depends on the directory it is run from.
  fs::copy_file("../../../testing/stubs/nvidia-smi", root + "/usr/bin/nvidia-smi");
  // This local string hides the fixture's pid in the test body; start() and stop() still work on
  // the member.
  std::string pid = std::to_string(child.pid);
  std::string pmon = dir.write("pmon", "# heading\n# units\n0 " + pid + " C 50 10 0 0 300 x\n1 " +
                                           pid + " G 20 5 0 0 200 x\n");
  start({"VN_STUB_GPU_PMON=" + pmon, "VN_PS_GPU_ROOT=" + root, "VN_PS_GPU_CACHE=" + cache});
  EXPECT_EQ(lineOf(site->file, child.pid).at(15), "0") << "no cache yet at the first scan";
  // The sampled data reaches the cache some time after the first scan; only a scan requested after
  // that can include it.
  ASSERT_TRUE(waitFor([&] { return fs::exists(cache); })) << log();
  ASSERT_EQ(refresh().size(), 4u);
  std::vector<std::string> c = lineOf(site->file, child.pid);
  ASSERT_EQ(c.size(), 27u) << readFile(cache) << readFile(site->file);
  std::string groups;
  // Words 15 to 25 are the group count and two groups of five: 0 300 50 10 300 for the first pmon
  // line, 1 200 20 5 200 for the second. Word 26 is the name.
  for (size_t i = 15; i < 26; i++) groups += c[i] + " ";
  EXPECT_EQ(groups, "2 0 300 50 10 300 1 200 20 5 200 ");
}

TEST_F(VnpsService, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  start();
  std::string victim = dir.write("victim", "precious\n");
  // The service writes to the info file's name plus its own pid and then renames. Writing through
  // the link would change the victim, and renaming the link itself would publish a symlink; the
  // checks below cover both.
  fs::create_symlink(victim, site->file + "." + std::to_string(pid));
  ASSERT_EQ(refresh().size(), 4u);
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(site->file));
  EXPECT_GT(fileLines(site->file).size(), 1u);
  fs::remove(site->file + "." + std::to_string(pid));
}

TEST_F(VnpsService, SigtermStopsWithoutTheExitMessage) {
  start();
  kill(pid, SIGTERM);
  EXPECT_EQ(reap(pid), 0);
  // The child is already collected, so TearDown must not signal this number, which the system may
  // have given to another process.
  pid = -1;
  EXPECT_EQ(count("VNPS exiting"), 0) << log();
  EXPECT_TRUE(fs::exists(site->file)) << "the file stays";
}

TEST_F(VnpsService, NegativeTimesAreLoggedAndReplaced) {
  start({"VN_PS_SLEEPTIME=-5", "VN_PS_UPDATE_INTERVAL=-1"});
  // Counted without waiting, so both messages have to be logged before the info file first
  // appears.
  EXPECT_EQ(count("main: VN_PS_SLEEPTIME value -5 must be a positive integer, set to 3"), 1)
      << log();
  EXPECT_EQ(count("main: VN_PS_UPDATE_INTERVAL value -1 must be a positive integer, set to 30"), 1);
}

// vnps under a shell that the test kills: it must notice within one wait period.
TEST(VnpsServiceParent, KillingTheParentEndsVnpsWithinOneWait) {
  TempDir d;
  std::string err = d.path() + "/err";
  pid_t shell = fork();
  if (shell == 0) {
    // The program and the log path are passed as $0 and $1, so they need no quoting in the script.
    // "& wait" keeps the shell alive as vnps's parent instead of letting it replace itself with
    // the program.
    execl("/bin/sh", "sh", "-c", "\"$0\" -2 2>\"$1\" & wait", VNPS_PROGRAM, err.c_str(),
          static_cast<char *>(nullptr));
    // _exit ends the forked copy without running the test program's exit handlers.
    _exit(127);
  }
  // The log is watched rather than the info file, which an earlier test may have left in place.
  ASSERT_TRUE(waitFor([&] {
    return fs::exists(err) && readFile(err).find("Daemon VNPS started") != std::string::npos;
  }));
  // The service's process id is the fifth field of its log lines.
  std::vector<std::string> w = words(readFile(err));
  ASSERT_GT(w.size(), 5u);
  const pid_t vnps = std::stoi(w[4]);
  // vnps is a grandchild here, so waitpid cannot be used on it. A zombie counts as ended, since
  // whoever inherits it may be slow to collect it.
  auto running = [&] {
    std::ifstream in("/proc/" + std::to_string(vnps) + "/stat");
    std::string line;
    return std::getline(in, line) && line.find(") Z ") == std::string::npos;
  };
  ASSERT_TRUE(running());
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  // The wait period is 1 s; the deadline leaves room for a loaded machine.
  EXPECT_TRUE(waitFor([&] { return !running(); }, 5));
  EXPECT_NE(readFile(err).find("doServ: VNPS exiting."), std::string::npos) << readFile(err);
  // Keeps a service that missed the deadline from outliving the test.
  if (running()) kill(vnps, SIGKILL);
}

} // namespace
