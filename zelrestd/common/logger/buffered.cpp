// The buffered writer and the per-second time text.
#include "common/logger/buffered.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zel::logger {
namespace {

std::mutex allMu;
// Never destroyed: a sink held by a static logger goes at the exit, after function statics.
std::vector<BufferedSink *> &all() {
  static auto *sinks = new std::vector<BufferedSink *>;
  return *sinks;
}

} // namespace

BufferedSink::BufferedSink(std::shared_ptr<Sink> out, std::chrono::milliseconds every, size_t bytes)
    : out_(std::move(out)), every_(every), bytes_(bytes) {
  pending_.reserve(bytes_ * 2);
  spare_.reserve(bytes_ * 2);
  {
    std::lock_guard lock(allMu);
    all().push_back(this);
  }
  flusher_ = std::thread([this] { run(); });
}

BufferedSink::~BufferedSink() {
  {
    std::lock_guard lock(allMu);
    auto &v = all();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  flusher_.join();
  Flush();
}

void BufferedSink::Write(std::string_view line) {
  size_t held;
  {
    std::lock_guard lock(mu_);
    pending_.append(line);
    held = pending_.size();
  }
  // The flusher writes: a request does not wait for the disk, unless the flusher falls far
  // behind.
  if (held >= 4 * bytes_)
    Flush();
  else if (held >= bytes_)
    cv_.notify_one();
}

void BufferedSink::Flush() {
  // One writer at a time keeps the lines in order; writers do not hold up those who log.
  std::lock_guard out(outMu_);
  // Two buffers take turns, each keeping its room: a swap is all the lock covers, so that no
  // allocation or first touch of fresh pages holds up those who log.
  {
    std::lock_guard lock(mu_);
    spare_.swap(pending_);
  }
  if (!spare_.empty()) out_->Write(spare_);
  if (spare_.capacity() > bytes_ * 8) {
    // A burst that outran the flusher leaves no huge buffer behind.
    std::string().swap(spare_);
    spare_.reserve(bytes_ * 2);
  }
  spare_.clear();
}

void BufferedSink::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    cv_.wait_for(lock, every_, [this] { return stop_ || pending_.size() >= bytes_; });
    lock.unlock();
    Flush();
    lock.lock();
  }
}

void FlushAll() {
  std::lock_guard lock(allMu);
  for (auto *sink : all()) sink->Flush();
}

void FlushAndExit(int status) {
  FlushAll();
  std::_Exit(status);
}

const std::string &SecondClock::Text(std::time_t t) {
  if (t != second_) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, layout_, &tm);
    text_.assign(buf, n);
    second_ = t;
  }
  return text_;
}

std::string FastLine(std::time_t when, Level level, std::string_view msg) {
  static const LineFormat format;
  thread_local SecondClock clock(format.timeLayout);
  thread_local std::time_t second = -1;
  thread_local std::string stamp;
  if (when != second) {
    stamp = "time=" + QuoteValue(clock.Text(when)) + " level=";
    second = when;
  }
  std::string line;
  std::string value = QuoteValue(msg);
  line.reserve(stamp.size() + value.size() + 16);
  line += stamp;
  line += LevelName(level);
  line += " msg=";
  line += value;
  line += '\n';
  return line;
}

} // namespace zel::logger
