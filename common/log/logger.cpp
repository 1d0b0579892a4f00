// The levelled logger's line format and the rotating file writer.
#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace zel::logger {

// Formats levelled messages as lines of time, level and message for a sink, and appends lines to
// log files that change by local day and by size. Logger::Log filters, formats and writes, and
// ends the process after a fatal or panic message. RotatingFile::Write takes the mutex, asks
// needsNewFile, and lets begin open a file, move the link and prune old files before it appends.
// The helpers take no lock themselves, so they must run with the mutex held.
Level ParseLevel(std::string_view text) {
  if (text == "debug") return Level::Debug;
  if (text == "warn") return Level::Warning;
  if (text == "error") return Level::Error;
  if (text == "fatal") return Level::Fatal;
  return Level::Info;
}

const char *LevelName(Level level) {
  switch (level) {
  case Level::Panic:
    return "panic";
  case Level::Fatal:
    return "fatal";
  case Level::Error:
    return "error";
  case Level::Warning:
    return "warning";
  case Level::Info:
    return "info";
  case Level::Debug:
    return "debug";
  }
  return "info";
}

// Continues after partial writes and interrupts; on another failure the rest of the line is
// dropped without a report.
void StderrSink::Write(std::string_view line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

namespace {

bool plainChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
         c == '+';
}

void appendEscaped(std::string &out, unsigned char c) {
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    // Control bytes become hex, so 0x01 prints as \x01. Bytes from 0x80 up pass unchanged, which
    // keeps UTF-8 text readable.
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
}

// At UTC+2, for example, 22:00 UTC already belongs to the next day.
int localDay(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // Days counted on the local calendar, so that the period changes at local midnight.
  return static_cast<int>((t + tm.tm_gmtoff) / 86400);
}

} // namespace

std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) appendEscaped(out, static_cast<unsigned char>(c));
  out += '"';
  return out;
}

std::string QuoteValue(std::string_view value) {
  // An empty value is not plain, so it prints as "" instead of leaving nothing after the equals
  // sign.
  bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return plainChar(static_cast<unsigned char>(c));
  });
  if (plain) return std::string(value);
  return Quote(value);
}

Logger::Logger(std::shared_ptr<Sink> sink, Level level, LineFormat format)
    : sink_(std::move(sink)), level_(level), format_(format) {}

std::string Logger::FormatLine(std::time_t when, Level level, std::string_view msg,
                               const LineFormat &format) {
  // Strips all line ends at the tail, so "done\r\n" becomes "done" and no escaped newline shows in
  // the output.
  if (format.trimLineEnds)
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.remove_suffix(1);
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, format.timeLayout, &tm);
  return fmt::format("time={} level={} msg={}\n", QuoteValue(stamp), LevelName(level),
                     format.quoteAlways ? Quote(msg) : QuoteValue(msg));
}

void Logger::Log(Level level, std::string_view msg) {
  // A level that is not enabled returns here, before the exit below as well.
  if (!Enabled(level)) return;
  if (sink_) sink_->Write(FormatLine(std::time(nullptr), level, msg, format_));
  if (level != Level::Fatal && level != Level::Panic) return;
  // Fatal ends the process with status 1, Panic with 2.
  int status = level == Level::Fatal ? 1 : 2;
  if (format_.exit) format_.exit(status);
  // Reached also when the exit hook returns, so the call does not come back. _Exit runs no atexit
  // handlers or static destructors.
  std::_Exit(status);
}

// The logger is built on the first call, which C++ makes safe between threads.
Logger &Stderr() {
  static Logger logger(std::make_shared<StderrSink>(), Level::Info);
  return logger;
}

// Reports the whole block as written even when it was filtered out or there is no logger, so the
// caller sees no short write.
size_t RouterLogWriter::Write(std::string_view block) const {
  if (Logger) Logger->Log(IsErr ? Level::Error : Level::Info, block);
  return block.size();
}

RotatingFile::RotatingFile(std::string base, RotationOptions options)
    : base_(std::move(base)), options_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFile::CurrentPath() const {
  // A writing thread may be changing the path in begin at the same moment.
  std::lock_guard lock(mu_);
  return current_;
}

bool RotatingFile::needsNewFile(std::time_t now, size_t adding) const {
  if (fd_ < 0) return true;
  if (localDay(now) != day_) return true;
  // With a limit of 100 and 90 bytes in the file, 10 more still fit and 11 begin a new file. An
  // empty file takes any line, so one longer than the limit does not cause a rotation by itself.
  return size_ > 0 && size_ + adding > options_.maxSize;
}

// Opens a fresh file for this minute (a second one begun in the same minute gets ".1", ".2",
// ... so that it never reopens a file already full), points the link at it and removes the
// oldest files past the count.
bool RotatingFile::begin(std::time_t now) {
  std::time_t t = now;
  std::tm tm{};
  localtime_r(&t, &tm);
  char suffix[32];
  std::strftime(suffix, sizeof suffix, ".%Y%m%d%H%M", &tm);
  fs::path basePath(base_);
  if (basePath.has_parent_path()) {
    std::error_code ec;
    fs::path dir = basePath.parent_path();
    // Only a directory made here gets its mode set; one that exists keeps its own.
    if (!fs::exists(dir, ec)) {
      fs::create_directories(dir, ec);
      ::chmod(dir.c_str(), 0755);
    }
  }
  std::string name = base_ + suffix;
  int fd = -1;
  // Tries the plain name, then ".1" up to ".999", until a file opens.
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
    // The first file of a start may continue a file of this minute left by an earlier start.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (fd_ < 0 && n == 0 ? 0 : O_EXCL);
    fd = ::open(candidate.c_str(), flags, 0644);
    if (fd >= 0) {
      name = candidate;
    } else if (errno != EEXIST) {
      // Only a name already taken leads to another try; any other error ends the attempt and
      // leaves the current file as it was.
      std::fprintf(stderr, "Failed to open log file %s: %s\n", candidate.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // The mode does not depend on the umask; only a file this writer made is changed.
    if (st.st_size == 0) ::fchmod(fd, 0644);
    // A continued file starts with the bytes it already holds, so they count towards the limit.
    size_ = static_cast<std::uintmax_t>(st.st_size);
  } else {
    size_ = 0;
  }
  // The old file is closed only once the new one is open, so a failed rotation can go on writing
  // to the old one.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_ = name;
  day_ = localDay(now);

  // The link holds just the file name, so it stays valid if the whole directory is moved.
  std::string target = fs::path(name).filename().string();
  std::string temp = base_ + ".link" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  // The link is made under a temporary name and renamed over the old one, so readers find either
  // the old or the new target. A failure here is only reported, since the log file is already
  // open.
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), base_.c_str()) != 0) {
    std::fprintf(stderr, "Failed to link log file %s: %s\n", base_.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
  }
  prune();
  return true;
}

void RotatingFile::prune() const {
  fs::path basePath(base_);
  fs::path dir = basePath.has_parent_path() ? basePath.parent_path() : fs::path(".");
  std::string prefix = basePath.filename().string() + ".";
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  files.reserve(16);
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(dir, ec)) {
    std::string fname = entry.path().filename().string();
    if (fname.size() <= prefix.size() || fname.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = fname.substr(prefix.size());
    // Twelve digits are the year to the minute. This passes over other names with the same prefix,
    // such as the temporary link.
    if (rest.size() < 12 || !std::all_of(rest.begin(), rest.begin() + 12, ::isdigit)) continue;
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    files.emplace_back(entry.last_write_time(ec), entry.path());
  }
  // At least one file is kept, even if the count is set to zero or below.
  if (files.size() <= static_cast<size_t>(std::max(options_.maxFiles, 1))) return;
  // Oldest first: the suffix sorts by time, the counter after it by the order of making.
  auto key = [&](const fs::path &p) {
    std::string rest = p.filename().string().substr(prefix.size());
    // The counter starts after the twelve digits and a dot: "202612190811.2" gives 2, and a name
    // without one gives 0. Compared as numbers, 10 comes after 2, which it would not as text.
    long counter = rest.size() > 13 ? std::strtol(rest.c_str() + 13, nullptr, 10) : 0;
    return std::make_pair(rest.substr(0, 12), counter);
  };
  std::sort(files.begin(), files.end(),
            [&](const auto &a, const auto &b) { return key(a.second) < key(b.second); });
  size_t remove = files.size() - static_cast<size_t>(std::max(options_.maxFiles, 1));
  for (size_t i = 0; i < remove; ++i) {
    // If the clock was set back, the open file can sort among the oldest. It is spared, and one
    // file more than the count remains.
    if (files[i].second.string() == current_) continue;
    fs::remove(files[i].second, ec);
  }
}

void RotatingFile::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  auto now = options_.now();
  // The line is given up only when no file is open at all. If a rotation fails while the old file
  // is open, the line goes there.
  if (needsNewFile(now, line.size()) && !begin(now) && fd_ < 0) {
    std::fprintf(stderr, "Failed to write to log: %.*s", static_cast<int>(line.size()),
                 line.data());
    return;
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "Failed to write to log: %s\n", std::strerror(errno));
      return;
    }
    done += static_cast<size_t>(n);
  }
  // Counts the bytes just appended, so that the next call can judge the size without asking the
  // file system.
  size_ += done;
}

} // namespace zel::logger
