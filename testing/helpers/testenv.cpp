// Shared test helpers.
#include "testenv.h"

#include "lib.h"

#include <cerrno>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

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
#endif

namespace fs = std::filesystem;

namespace vorntest {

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

namespace {
time_t fakeNow = 0;
time_t fakeClock() {
  return fakeNow;
}
} // namespace

FakeClock::FakeClock(time_t start) {
  fakeNow = start;
  vnSetClock_(fakeClock);
}
FakeClock::~FakeClock() {
  vnSetClock_(nullptr);
}
void FakeClock::set(time_t t) {
  fakeNow = t;
}
void FakeClock::advance(time_t seconds) {
  fakeNow += seconds;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ChildRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readFile(outName);
  run.err = readFile(errName);
  unlink(outName);
  unlink(errName);
  return run;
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

} // namespace vorntest
