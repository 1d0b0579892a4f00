// Service start-up order, its failures, and the closer that runs once the context ends.
#include "service/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zel;

namespace {

// One list shared by the fake scheduler, the fake store and the log sink, so the order of events
// can be checked across them. The closer adds to it from its own thread while the test polls,
// hence the lock, and get returns a copy that can be read without it.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return events;
  }
};

struct FakeCron : service::Scheduler {
  Journal &j;
  // The closer asks Running before it calls Stop, so "cron stop" appears in the journal only if
  // Start has set this.
  bool running = false;
  explicit FakeCron(Journal &journal) : j(journal) {}
  void Start() override {
    running = true;
    j.add("cron start");
  }
  void Stop() override {
    running = false;
    j.add("cron stop");
  }
  bool Running() const override { return running; }
};

struct FakeStore : service::Store {
  Journal &j;
  // Empty means success; any other text is returned as the error of that step. The step is
  // journalled before it fails, so a failed call is visible too.
  std::string failOpen, failTable;
  explicit FakeStore(Journal &journal) : j(journal) {}
  std::expected<void, std::string> Open() override {
    j.add("open");
    if (!failOpen.empty()) return std::unexpected(failOpen);
    return {};
  }
  std::expected<void, std::string> CreateTableIfMissing(const std::string &t) override {
    j.add("table " + t);
    if (!failTable.empty()) return std::unexpected(failTable);
    return {};
  }
  void Close() override { j.add("close"); }
};

struct Collect : logger::Sink {
  Journal &j;
  explicit Collect(Journal &journal) : j(journal) {}
  void Write(std::string_view l) override {
    // Drops what stands before level=, such as the time, and the last character, the line end, so
    // lines can be compared whole. A line without level= would make substr throw.
    auto at = l.find("level=");
    j.add(std::string(l.substr(at, l.size() - at - 1)));
  }
};

// Fills the service by hand instead of calling NewService, which would install the default logger
// and keep the log lines out of the journal.
std::shared_ptr<service::Service> make(Journal &j, std::shared_ptr<FakeStore> store) {
  auto s = std::make_shared<service::Service>();
  s->Cron = std::make_shared<FakeCron>(j);
  s->Db = std::move(store);
  s->Logger = std::make_shared<logger::Logger>(std::make_shared<Collect>(j), logger::Level::Info);
  return s;
}

// Polls for up to 1000 times 10 ms, about ten seconds, because the closer works in its own thread
// and gives no signal when it has finished.
bool waitFor(Journal &j, size_t count) {
  for (int i = 0; i < 1000 && j.get().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return j.get().size() >= count;
}

TEST(ZelService, StartsInOrderAndClosesOnlyWhenTheContextEnds) {
  Journal j;
  auto s = make(j, std::make_shared<FakeStore>(j));
  std::stop_source context;
  ASSERT_TRUE(s->Initial(context.get_token()));
  std::vector<std::string> started = {"cron start", "level=info msg=\"Cron service is started.\"",
                                      "open", "level=info msg=\"KV db is opened.\"", "table jwt"};
  EXPECT_EQ(j.get(), started);
  context.request_stop();
  // Besides the check itself, this wait keeps the journal alive long enough: the service's
  // destructor detaches the closer, whose fakes still refer to j.
  ASSERT_TRUE(waitFor(j, started.size() + 2));
  auto all = j.get();
  // The first five events are the start-up; after them the store is closed before the scheduler is
  // stopped.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
            (std::vector<std::string>{"close", "cron stop"}));
}

TEST(ZelService, StoreFailuresAreLoggedAndReturned) {
  // Both failures return before the closer is created, so no thread outlives the journal of its
  // round.
  for (bool atOpen : {true, false}) {
    Journal j;
    auto store = std::make_shared<FakeStore>(j);
    (atOpen ? store->failOpen : store->failTable) = "Failed to open x due to y";
    auto s = make(j, store);
    std::stop_source context;
    auto r = s->Initial(context.get_token());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to open x due to y");
    auto events = j.get();
    EXPECT_EQ(events.back(), "level=error msg=\"Failed to open x due to y\"");
    // Tells the two steps apart: the line is missing when opening fails and appears once when
    // creating the table fails.
    EXPECT_EQ(std::count(events.begin(), events.end(), "level=info msg=\"KV db is opened.\""),
              atOpen ? 0 : 1);
  }
}

} // namespace
