// The daemon log's writer: lines gathered in memory and written out a few times a second or
// when much has gathered, so that a request does not wait for a write of its own, and the
// access line with its time texts made once a second.
#pragma once

#include "log/logger.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zel::logger {

class BufferedSink : public Sink {
public:
  explicit BufferedSink(std::shared_ptr<Sink> out,
                        std::chrono::milliseconds every = std::chrono::milliseconds(100),
                        size_t bytes = size_t{1} << 20);
  ~BufferedSink() override;
  BufferedSink(const BufferedSink &) = delete;
  BufferedSink &operator=(const BufferedSink &) = delete;
  void Write(std::string_view line) override;
  // Writes out what has gathered.
  void Flush();

private:
  void run();
  std::shared_ptr<Sink> out_;
  std::chrono::milliseconds every_;
  size_t bytes_;
  std::mutex mu_, outMu_;
  std::condition_variable cv_;
  std::string pending_;
  std::string spare_; // outMu_'s: the buffer being written out, then the next to fill
  bool stop_ = false;
  std::thread flusher_;
};

// Writes out every buffered sink made so far; for the ends of the process.
void FlushAll();
// Flushes, then ends the process with the status: the exit of the daemon's fatal lines.
[[noreturn]] void FlushAndExit(int status);

// The local time text of one second in a layout, made again only when the second changes.
// One per thread (thread_local), so that no lock is taken.
class SecondClock {
public:
  explicit SecondClock(const char *layout) : layout_(layout) {}
  const std::string &Text(std::time_t t);

private:
  const char *layout_;
  std::time_t second_ = -1;
  std::string text_;
};

// Logger::FormatLine's line in the daemon's format, its time text made once a second.
std::string FastLine(std::time_t when, Level level, std::string_view msg);

} // namespace zel::logger
