// Helpers shared by the tests: temporary directories, environment settings, files
// and captured output, each undone when it goes out of scope.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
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
// value, the code it passed to exit(), or 128 plus the signal that killed it. State the
// body sets up (parsed options, caches, static buffers) dies with the child.
struct ChildRun {
  std::string out;
  std::string err;
  int status = -1;
};
ChildRun runInChild(const std::function<int()> &body);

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
};

} // namespace vorntest
