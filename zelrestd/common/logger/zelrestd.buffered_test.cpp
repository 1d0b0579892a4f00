// The buffered daemon log: lines keep their order and all reach the file by a flush, and the
// access line's fast format is the logger's own.
#include "common/logger/buffered.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zel::logger;

namespace {

// Checks the buffered writer against a sink that gathers text in memory and counts its writes, and
// the fast line against the logger's own formatter. The sink locks because the flusher thread and
// the test's thread may both write to it.
struct Collect : Sink {
  std::mutex mu;
  std::string text;
  int writes = 0;
  void Write(std::string_view l) override {
    std::lock_guard lock(mu);
    text += l;
    ++writes;
  }
};

TEST(BufferedLog, LinesOfManyThreadsAllArriveInTheirOrderInFewWrites) {
  auto out = std::make_shared<Collect>();
  {
    BufferedSink sink(out, std::chrono::milliseconds(50), 4096);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i)
          sink.Write("t" + std::to_string(t) + " " + std::to_string(i) + "\n");
      });
    for (auto &t : threads) t.join();
    FlushAll();
    // Declared after the sink, so it is released before the sink's destructor, whose last flush
    // may need this mutex.
    std::lock_guard lock(out->mu);
    // Four threads log 500 lines each: 2000 lines must arrive in fewer than 500 writes.
    EXPECT_LT(out->writes, 2000 / 4);
  }
  for (int t = 0; t < 4; ++t) {
    size_t at = 0;
    for (int i = 0; i < 500; ++i) {
      size_t found = out->text.find("t" + std::to_string(t) + " " + std::to_string(i) + "\n", at);
      ASSERT_NE(found, std::string::npos) << t << " " << i;
      // The next search starts here, so a line that arrived too early is not found.
      at = found;
    }
  }
}

TEST(BufferedLog, FastLineIsTheLoggersLine) {
  for (std::time_t t : {std::time_t{1766100000}, std::time_t{1766100001}, std::time_t{0}})
    for (std::string msg : {"plain", "[ZELREST] 2026/12/19 - 00:00:00 | 200 | 1ms | x |", "",
                            "quote \" and \\ and \n"}) {
      EXPECT_EQ(FastLine(t, Level::Info, msg), Logger::FormatLine(t, Level::Info, msg)) << msg;
      EXPECT_EQ(FastLine(t, Level::Warning, msg), Logger::FormatLine(t, Level::Warning, msg));
    }
}

} // namespace
