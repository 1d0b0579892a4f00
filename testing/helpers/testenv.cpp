// Shared test helpers that need nothing of the library.
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vorntest {

namespace {

// Runs before any test: tells the tests where the trees are.
[[maybe_unused]] const bool treesKnown = [] {
  setenv("VORN_SOURCE_DIR", VORN_SOURCE_DIR_DEFAULT, 0);
  setenv("VORN_BINARY_DIR", VORN_BINARY_DIR_DEFAULT, 0);
  return true;
}();

} // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vorntest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return p.string();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char *v = getenv(name_.c_str())) old_ = v;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  char tmpl[] = "/tmp/vorncapture.XXXXXX";
  int out = mkstemp(tmpl);
  if (out < 0) throw std::runtime_error("mkstemp failed");
  file_ = tmpl;
  fflush(nullptr);
  saved_ = dup(fd_);
  dup2(out, fd_);
  close(out);
}

std::string CaptureFd::take() {
  if (saved_ < 0) return {};
  fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string text = readFile(file_);
  unlink(file_.c_str());
  return text;
}

CaptureFd::~CaptureFd() {
  take();
}

void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
}

ScopedSignals::ScopedSignals(std::initializer_list<int> signals) {
  for (int sig : signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0) saved_.emplace_back(sig, old);
  }
}

ScopedSignals::~ScopedSignals() {
  for (const auto &[sig, old] : saved_) sigaction(sig, &old, nullptr);
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

sockaddr_in loopbackAddr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) return 0;
  return ntohs(a.sin_port);
}

namespace {

// The ports leases choose from, [first, second): below the kernel's range where that leaves
// room, else above it, else any port a user may bind.
std::pair<int, int> leaseRange() {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low - 10000 >= 1000) return {10000, low};
  if (65535 - high >= 1000) return {high + 1, 65536};
  return {1025, 65536};
}

// The claim on a port that every test program sees, or -1 when another process holds it.
int claimPort(int port) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "vorntest.port." + std::to_string(port);
  memcpy(a.sun_path + 1, name.data(), name.size()); // abstract: no file, gone with the holder
  const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether nothing is bound to the port for that socket type on any address (nor, for TCP, a
// connection of an earlier holder still ending).
bool unbound(int type, int port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopbackAddr(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

} // namespace

PortLease::PortLease(int count) : count_(std::max(count, 1)) {
  renew();
}

PortLease::~PortLease() {
  release();
}

void PortLease::release() {
  for (int fd : claims_) close(fd);
  claims_.clear();
  port_ = 0;
}

void PortLease::renew() {
  // The old ports stay claimed until others are found, so that none of them comes back.
  std::vector<int> old = std::move(claims_);
  claims_.clear();
  port_ = 0;
  static std::mt19937 pick(std::random_device{}() ^ unsigned(getpid()));
  const auto [from, to] = leaseRange();
  for (int attempt = 0; attempt < 1000 && port_ == 0; attempt++) {
    const int first = from + int(pick() % unsigned(to - from - count_ + 1));
    bool ok = true;
    for (int p = first; ok && p < first + count_; p++) {
      const int fd = claimPort(p);
      if (fd >= 0) claims_.push_back(fd);
      ok = fd >= 0 && unbound(SOCK_STREAM, p) && unbound(SOCK_DGRAM, p);
    }
    if (ok)
      port_ = uint16_t(first);
    else
      release();
  }
  for (int fd : old) close(fd);
}

uint16_t leasedPort(int count) {
  static std::vector<std::unique_ptr<PortLease>> held;
  held.push_back(std::make_unique<PortLease>(count));
  return held.back()->port();
}

RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopbackAddr(0);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
    port_ = boundPort(fd_);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

void ChildChecks::check(bool ok, const char *what, int line) {
  if (ok) return;
  fprintf(stderr, "line %d: failed: %s\n", line, what);
  failures_++;
}

} // namespace vorntest

// ---- site hooks, users and parameters ---

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vorntest {

std::string stubPath(const std::string &name) {
  return std::string(VORN_STUB_DIR) + "/" + name;
}

std::string installStub(const std::string &dir, const std::string &stub, const std::string &name) {
  fs::path to = fs::path(dir) / (name.empty() ? stub : name);
  fs::copy_file(stubPath(stub), to, fs::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
  return to.string();
}

namespace {

// Runs one account tool without a shell; the tools refuse while another holds the lock
// on the password files, so a failure is tried again for a while (30 s: a parallel test
// run makes and removes many users at once).
bool accountTool(std::initializer_list<std::string> args) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::atomic<int> userCount{0};

} // namespace

ScopedUser::ScopedUser(const std::string &home) {
  if (geteuid() != 0) return;
  // Process ids come round again, and a user an earlier program of the same id left behind
  // (its removal refused while one of its processes still ran) must not stand in the way.
  static const std::string run = [] {
    char mark[16];
    snprintf(mark, sizeof mark, "r%06x", unsigned(std::random_device{}() & 0xffffff));
    return std::string(mark);
  }();
  name_ = "vnt" + std::to_string(getpid()) + run + "x" + std::to_string(userCount++);
  std::string extra = name_ + "g";
  if (!(made_[0] = accountTool({"/usr/sbin/groupadd", name_})) ||
      !(made_[1] = accountTool({"/usr/sbin/groupadd", extra})) ||
      !(made_[2] = accountTool({"/usr/sbin/useradd", "-M", "-g", name_, "-G", extra, "-s",
                                "/usr/sbin/nologin", "-d", home, name_})))
    return;
  struct passwd *pw = getpwnam(name_.c_str());
  struct group *gr = getgrnam(extra.c_str());
  if (!pw || !gr) return;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  extraGid_ = gr->gr_gid;
  ok_ = true;
}

ScopedUser::~ScopedUser() {
  // userdel may take the primary group with it; remove only what is still there.
  if (made_[2] && getpwnam(name_.c_str())) accountTool({"/usr/sbin/userdel", name_});
  if (made_[1] && getgrnam((name_ + "g").c_str())) accountTool({"/usr/sbin/groupdel", name_ + "g"});
  if (made_[0] && getgrnam(name_.c_str())) accountTool({"/usr/sbin/groupdel", name_});
}

} // namespace vorntest

// -- end of site hooks, users and parameters

// ---- wire fixtures and allocations ---

#include <atomic>
#include <cctype>
#include <fstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#define VORNTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNTEST_ASAN 1
#endif
#endif
#ifdef VORNTEST_ASAN
// The sanitizer runtime's allocator hook interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorntest {

// How long a child of runInChild may run.
constexpr auto CHILD_DEADLINE = std::chrono::seconds(60);

ChildRun runInChild(const std::function<int()> &body) {
  char outName[] = "/tmp/vornchild.out.XXXXXX";
  char errName[] = "/tmp/vornchild.err.XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    const int status = body();
    fflush(nullptr);
    _exit(status & 0xff);
  }
  close(outFd);
  close(errFd);
  int wstatus = 0;
  // A child that hangs (a peer that never answers, a loop) is killed at the deadline, so
  // the test fails with status 137 instead of waiting for the run's time-out.
  const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
  for (useconds_t pause = 100;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 10000);
  }
  ChildRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readFile(outName);
  run.err = readFile(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

ChildRun runCommand(CommandMain main, std::vector<std::string> words) {
  return runInChild([&] {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return main(int(words.size()), argv.data());
  });
}

std::string golden(const std::string &path, const std::string &actual) {
  if (getenv("VORN_UPDATE_GOLDEN"))
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
  return readFile(path);
}

std::vector<unsigned char> hexBytes(const std::string &text) {
  std::vector<unsigned char> bytes;
  std::string digits;
  bool comment = false;
  for (char c : text) {
    if (c == '\n') comment = false;
    if (comment || c == '\n' || c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '#') {
      comment = true;
      continue;
    }
    if (!isxdigit(static_cast<unsigned char>(c)))
      throw std::runtime_error(std::string("not a hex digit: ") + c);
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<unsigned char>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  if (!digits.empty()) throw std::runtime_error("odd number of hex digits");
  return bytes;
}

std::vector<unsigned char> readHexFile(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return hexBytes(readFile(path));
}

namespace {
std::atomic<bool> allocWatching{false};
std::atomic<size_t> allocLargest{0};

[[maybe_unused]] void onMalloc(const volatile void *, size_t size) {
  if (!allocWatching.load(std::memory_order_relaxed)) return;
  size_t seen = allocLargest.load(std::memory_order_relaxed);
  while (size > seen && !allocLargest.compare_exchange_weak(seen, size)) {
  }
}
[[maybe_unused]] void onFree(const volatile void *) {}

// The hooks cannot be removed again, so they are installed once and switched.
bool installAllocHooks() {
#ifdef VORNTEST_ASAN
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  return installed;
#else
  return false;
#endif
}
} // namespace

AllocWatch::AllocWatch() {
  installAllocHooks();
  allocLargest = 0;
  allocWatching = true;
}
AllocWatch::~AllocWatch() {
  allocWatching = false;
}
bool AllocWatch::available() {
  return installAllocHooks();
}
size_t AllocWatch::largest() const {
  return allocLargest;
}
size_t AllocWatch::heldBytes() {
#ifdef VORNTEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

} // namespace vorntest

// -- end of wire fixtures and allocations
