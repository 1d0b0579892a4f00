// Field parsing and the search for the next matching moment, field by field from the month
// down, with mktime normalising each step in local time.
#include "cron/cron.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <sstream>
#include <system_error>

namespace zel::cron {
namespace {

// Turns cron text into bit sets, one bit per allowed value, and runs jobs at the moments those
// sets allow. parse splits the text and field fills each set through value; Next then walks local
// time forward until the fields match. Start works out each entry's first moment and starts a
// thread whose loop waits for the earliest, passes due jobs to run and asks Next again. mu_ guards
// entries_, thread_ and active_. Add has to come before Start, because loop works on its own copy
// of the entries.
constexpr std::array<const char *, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                               "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char *, 7> kDays{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Range {
  int lo, hi;
  const char *name;
  const char *const *names; // for months names[0] is 1, for days 0
  size_t nameCount;
  int nameBase;
};

// Names match whole and in any case, so "JAN" gives 1 and "fri" gives 5. Otherwise the entire text
// must be a number within lo..hi, which also keeps the bit index in field inside its set.
std::expected<int, std::string> value(std::string_view text, const Range &r) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < r.nameCount; ++i)
    if (lower == r.names[i]) return static_cast<int>(i) + r.nameBase;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected("invalid " + std::string(r.name) + " value \"" + std::string(text) +
                           "\"");
  if (v < r.lo || v > r.hi)
    return std::unexpected(std::string(r.name) + " value " + std::to_string(v) + " out of range " +
                           std::to_string(r.lo) + "-" + std::to_string(r.hi));
  return v;
}

// One field: comma-separated parts, each "*", "?", "a", "a-b", with an optional "/step".
template <size_t N>
std::expected<void, std::string> field(std::string_view text, const Range &r, std::bitset<N> &bits,
                                       bool *star) {
  if (star) *star = text == "*" || text == "?";
  size_t start = 0;
  // The test is <= so that a trailing comma, as in "1,", still yields an empty last part, which
  // value refuses.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    int step = 1;
    if (size_t slash = part.find('/'); slash != std::string_view::npos) {
      std::string_view s = part.substr(slash + 1);
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
      if (s.empty() || ec != std::errc() || end != s.data() + s.size() || step <= 0)
        return std::unexpected("invalid step in \"" + std::string(part) + "\"");
      part = part.substr(0, slash);
    }
    int lo = 0, hi = 0;
    if (part == "*" || part == "?") {
      lo = r.lo;
      hi = r.hi;
    } else if (size_t dash = part.find('-'); dash != std::string_view::npos) {
      auto a = value(part.substr(0, dash), r), b = value(part.substr(dash + 1), r);
      if (!a) return std::unexpected(a.error());
      if (!b) return std::unexpected(b.error());
      lo = *a;
      hi = *b;
      if (lo > hi) return std::unexpected("range " + std::string(part) + " runs backwards");
    } else {
      auto a = value(part, r);
      if (!a) return std::unexpected(a.error());
      lo = *a;
      hi = step > 1 ? r.hi : *a; // "a/n" runs from a to the end
    }
    // "5-10/5" sets 5 and 10; "10/20" in the minute field sets 10, 30 and 50. Parts of a list add
    // to the same set, so duplicates and overlaps do no harm.
    for (int v = lo; v <= hi; v += step) bits.set(static_cast<size_t>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

std::expected<Schedule, std::string> parse(const std::string &spec, bool seconds) {
  std::istringstream in(spec);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  size_t want = seconds ? 6 : 5;
  if (f.size() != want)
    return std::unexpected("expected " + std::to_string(want) + " fields, found " +
                           std::to_string(f.size()) + ": \"" + spec + "\"");
  // Five fields become six with second 0, so the indices below hold for both forms.
  if (!seconds) f.insert(f.begin(), "0");
  Schedule s;
  static const Range sec{0, 59, "second", nullptr, 0, 0}, min{0, 59, "minute", nullptr, 0, 0},
      hour{0, 23, "hour", nullptr, 0, 0}, dom{1, 31, "day of month", nullptr, 0, 0},
      mon{1, 12, "month", kMonths.data(), kMonths.size(), 1},
      dow{0, 6, "day of week", kDays.data(), kDays.size(), 0};
  std::expected<void, std::string> r;
  // The chain stops at the first field that fails, and r then holds that field's error.
  if (!(r = field(f[0], sec, s.second, nullptr)) || !(r = field(f[1], min, s.minute, nullptr)) ||
      !(r = field(f[2], hour, s.hour, nullptr)) || !(r = field(f[3], dom, s.dom, &s.domStar)) ||
      !(r = field(f[4], mon, s.month, nullptr)) || !(r = field(f[5], dow, s.dow, &s.dowStar)))
    return std::unexpected(r.error());
  return s;
}

// mktime carries overflowing fields, such as day 32 into the next month, and recomputes tm_wday,
// which the weekday test reads. With tm_isdst at -1 it works out daylight saving anew for each
// moment.
std::time_t normal(std::tm &tm) {
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

} // namespace

std::expected<Schedule, std::string> ParseSixFields(const std::string &spec) {
  return parse(spec, true);
}
std::expected<Schedule, std::string> ParseFiveFields(const std::string &spec) {
  return parse(spec, false);
}

// Moves the largest field that does not match one step on, sets the smaller ones to their start
// and tests again from the month, since a step may carry upwards. For "0 0 4 * * *" after 31
// December 05:00:00, the hour climbs from 5 to 24, which becomes 1 January 00:00:00, and then
// climbs to 4.
std::time_t Schedule::Next(std::time_t after) const {
  std::tm tm{};
  std::time_t t = after + 1;
  localtime_r(&t, &tm);
  const int lastYear = tm.tm_year + 5;
  auto dayMatches = [&] {
    bool d = dom.test(static_cast<size_t>(tm.tm_mday)),
         w = dow.test(static_cast<size_t>(tm.tm_wday));
    // Both restricted: either may match, as classic cron has it.
    if (!domStar && !dowStar) return d || w;
    // A starred field matches every day, so the other one alone decides.
    return d && w;
  };
  while (tm.tm_year <= lastYear) {
    if (!month.test(static_cast<size_t>(tm.tm_mon + 1))) {
      tm.tm_mon += 1;
      // Without day 1, a step from 31 January would ask for 31 February and land in March,
      // skipping February.
      tm.tm_mday = 1;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      t = normal(tm);
      continue;
    }
    if (!dayMatches()) {
      tm.tm_mday += 1;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      t = normal(tm);
      continue;
    }
    if (!hour.test(static_cast<size_t>(tm.tm_hour))) {
      tm.tm_hour += 1;
      tm.tm_min = tm.tm_sec = 0;
      t = normal(tm);
      continue;
    }
    if (!minute.test(static_cast<size_t>(tm.tm_min))) {
      tm.tm_min += 1;
      tm.tm_sec = 0;
      t = normal(tm);
      continue;
    }
    if (!second.test(static_cast<size_t>(tm.tm_sec))) {
      tm.tm_sec += 1;
      t = normal(tm);
      continue;
    }
    return t;
  }
  return 0;
}

Scheduler::Scheduler(std::shared_ptr<Clock> clock, Runs runs)
    : clock_(std::move(clock)), runs_(runs) {}

Scheduler::~Scheduler() {
  Stop();
}

void Scheduler::Add(Schedule schedule, std::function<void()> job) {
  std::lock_guard lock(mu_);
  entries_.push_back({std::move(schedule), std::move(job), 0});
}

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  // A second Start while the thread is held changes nothing; after Stop, Start works again and
  // takes new first times.
  if (thread_.joinable()) return;
  // The first times are taken at the call, not when the thread gets going.
  std::time_t now = clock_->Now();
  for (auto &e : entries_) e.next = e.schedule.Next(now);
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

void Scheduler::Stop() {
  std::jthread t;
  {
    std::lock_guard lock(mu_);
    // The thread is moved out under the lock but joined outside it, because loop and run lock mu_
    // themselves and could not finish otherwise. A repeated Stop finds no thread and only waits
    // for active_.
    t = std::move(thread_);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

bool Scheduler::Running() const {
  std::lock_guard lock(mu_);
  return thread_.joinable();
}

size_t Scheduler::Jobs() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Scheduler::run(const std::function<void()> &job) {
  if (runs_ == Runs::InLoop) {
    job();
    return;
  }
  {
    std::lock_guard lock(mu_);
    // Counted before the thread exists, so that once Stop has joined the loop, active_ covers
    // every concurrent run still going.
    ++active_;
  }
  auto done = [this] {
    // Notified under the lock: Stop may destroy the scheduler as soon as it sees zero.
    std::lock_guard lock(mu_);
    if (--active_ == 0) idle_.notify_all();
  };
  try {
    // The detached thread takes its own copy of job, as the entry it comes from belongs to loop
    // and may be gone before the run ends.
    std::thread([job, done] {
      job();
      done();
    }).detach();
  } catch (const std::system_error &) {
    // No thread to be had: the run goes on here rather than not at all.
    job();
    done();
  }
}

void Scheduler::loop(std::stop_token stop) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mu_);
    entries = entries_;
  }
  std::time_t now = 0;
  while (!stop.stop_requested()) {
    std::time_t soonest = 0;
    for (const auto &e : entries)
      if (e.next != 0 && (soonest == 0 || e.next < soonest)) soonest = e.next;
    // No entry has a next moment left, so the thread ends by itself.
    if (soonest == 0) return;
    if (!clock_->WaitUntil(soonest, stop)) return;
    // Read once per pass, before the runs. If an in-loop run due at 10:01 lasts until 10:03:30,
    // next becomes 10:02 and one late run follows; that pass reads 10:03:30 and goes on to 10:04,
    // so 10:03 gets no run of its own.
    now = clock_->Now();
    for (auto &e : entries) {
      if (e.next == 0 || e.next > now) continue;
      run(e.job);
      e.next = e.schedule.Next(now);
    }
  }
}

} // namespace zel::cron
