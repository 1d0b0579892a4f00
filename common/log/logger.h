// The levelled key=value text logger, its value escaper, and the rotating file writer behind
// the daemon log. Shared by the REST daemon, the exporters and the front ends.
#pragma once

#include "clock/clock.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zel::logger {

enum class Level { Panic, Fatal, Error, Warning, Info, Debug };

// "debug", "info", "warn", "error" and "fatal" exactly; anything else is info.
Level ParseLevel(std::string_view text);
const char *LevelName(Level level);

// Where log lines go. Write gets one whole line, end of line included.
class Sink {
public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Writes lines to standard error (the exporters' and front ends' log), each with one write so
// that the lines of threads and of child processes sharing the stream never interleave.
class StderrSink : public Sink {
public:
  void Write(std::string_view line) override;
};

struct RotationOptions {
  std::uintmax_t maxSize = 52428800; // a new file once the current one is past this size
  int maxFiles = 10;                 // files kept, the current one included
  clock::NowFn now = clock::SystemNow;
};

// A file writer that begins a new file at each local midnight and when the current file passes
// its size. The current file is base + ".%Y%m%d%H%M" of the minute it was begun; base itself is
// a symbolic link to it, replaced atomically. A write that fails is reported on standard error
// and the writer goes on.
class RotatingFile : public Sink {
public:
  explicit RotatingFile(std::string base, RotationOptions options = {});
  ~RotatingFile() override;
  RotatingFile(const RotatingFile &) = delete;
  RotatingFile &operator=(const RotatingFile &) = delete;
  void Write(std::string_view line) override;
  std::string CurrentPath() const;

private:
  bool needsNewFile(std::time_t now, size_t adding) const;
  bool begin(std::time_t now);
  void prune() const;

  std::string base_;
  RotationOptions options_;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::string current_;
  std::uintmax_t size_ = 0;
  int day_ = -1; // the local day (days since the epoch) the current file belongs to
};

// How a program's lines look and how a fatal line ends it. The defaults are the daemon's.
struct LineFormat {
  const char *timeLayout = "%Y-%m-%d %H:%M:%S"; // strftime layout of the local time
  bool quoteAlways = false;    // quote msg even when it holds only plain characters
  bool trimLineEnds = false;   // drop the message's trailing line ends first
  void (*exit)(int) = nullptr; // ends the process after a fatal or panic line; _Exit when null
};

// One entry per line: time="YYYY-MM-DD HH:MM:SS" level=... msg=..., values quoted when they hold
// anything but letters, digits and -._/@^+. Safe for concurrent use. Fatal ends the process with
// status 1 after writing, Panic with status 2.
class Logger {
public:
  Logger(std::shared_ptr<Sink> sink, Level level, LineFormat format = {});
  // Set before other threads log.
  void SetFormat(LineFormat format) { format_ = format; }
  void SetLevel(Level level) { level_ = level; }
  Level GetLevel() const { return level_; }
  bool Enabled(Level level) const { return level <= level_; }

  void Log(Level level, std::string_view msg);
  template <typename... Args> void Debug(fmt::format_string<Args...> f, Args &&...a) {
    if (Enabled(Level::Debug)) Log(Level::Debug, fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args> void Info(fmt::format_string<Args...> f, Args &&...a) {
    if (Enabled(Level::Info)) Log(Level::Info, fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args> void Warn(fmt::format_string<Args...> f, Args &&...a) {
    if (Enabled(Level::Warning)) Log(Level::Warning, fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args> void Error(fmt::format_string<Args...> f, Args &&...a) {
    if (Enabled(Level::Error)) Log(Level::Error, fmt::format(f, std::forward<Args>(a)...));
  }
  template <typename... Args> [[noreturn]] void Fatal(fmt::format_string<Args...> f, Args &&...a) {
    Log(Level::Fatal, fmt::format(f, std::forward<Args>(a)...));
    std::abort(); // not reached: Log ends the process
  }
  template <typename... Args> [[noreturn]] void Panic(fmt::format_string<Args...> f, Args &&...a) {
    Log(Level::Panic, fmt::format(f, std::forward<Args>(a)...));
    std::abort();
  }

  // The line Log writes for a message at a moment, for tests and other writers.
  static std::string FormatLine(std::time_t when, Level level, std::string_view msg,
                                const LineFormat &format = {});

private:
  std::shared_ptr<Sink> sink_;
  std::atomic<Level> level_;
  LineFormat format_;
};

// The standard-error logger of the exporters and front ends, at Info with the default format
// until the program sets it up.
Logger &Stderr();

// Quotes a value as the line format needs it (unchanged when no quoting is needed).
std::string QuoteValue(std::string_view value);
// Always quotes: the value between double quotes, with \" \\ \n \r \t for those characters
// and \xNN for other control bytes, so one value stays on one line.
std::string Quote(std::string_view value);

// The HTTP framework's standard output (IsErr false) and error output (IsErr true): each block
// becomes one message at Info or Error level.
struct RouterLogWriter {
  zel::logger::Logger *Logger = nullptr;
  bool IsErr = false;
  size_t Write(std::string_view block) const;
};

} // namespace zel::logger
