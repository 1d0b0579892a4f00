// The server starter: serving after the start hook, the error channel on a serving failure, and
// the graceful stop that ends serving without an error.
#include "router/starter.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace zel;

namespace {

// Gathers the log lines in one string. Writes are locked because the logger can be called from the
// serving thread as well as from the test's own.
struct Collect : logger::Sink {
  std::mutex mu;
  std::string text;
  void Write(std::string_view l) override {
    std::lock_guard lock(mu);
    text += l;
  }
};

// The callback keeps a reference to the promise, so the promise must outlive the server. A promise
// takes one value and set_value throws on a second, so each start needs a fresh one.
router::StarterOptions options(std::promise<int> &listening, std::shared_ptr<Collect> sink) {
  router::StarterOptions o;
  o.host = "127.0.0.1";
  o.logger = std::make_shared<logger::Logger>(sink, logger::Level::Info);
  o.onListening = [&listening](int port) { listening.set_value(port); };
  return o;
}

TEST(ZelStarter, ServesTheRouterAndStopsGracefullyWithoutAnError) {
  auto sink = std::make_shared<Collect>();
  std::promise<int> listening;
  auto port = listening.get_future();
  config::Config cfg;
  cfg.HttpPort = "0";
  router::Lifecycle lifecycle;
  // The function passed here registers the routes on the server; the other tests pass null, as
  // they fail before a request could come.
  auto errors = router::NewStarter(
      lifecycle,
      [](httplib::Server &s) {
        s.Get("/hello", [](const httplib::Request &, httplib::Response &res) {
          res.set_content("Hello World!", "text/plain");
        });
      },
      cfg, options(listening, sink));
  vorntest::CaptureFd out(1);
  ASSERT_TRUE(lifecycle.Start());
  // Bounded, so that a server that never listens fails the test instead of hanging it.
  ASSERT_EQ(port.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The capture works on file descriptor 1, below the C library's buffer; text still in that
  // buffer would be missing from take().
  std::fflush(stdout);
  // Port 0 lets the system choose: the line names the port chosen.
  const int bound = port.get();
  EXPECT_EQ(out.take(), "======== Serving HTTP: " + std::to_string(bound) + "\n");
  httplib::Client client("127.0.0.1", bound);
  client.set_read_timeout(10, 0);
  auto res = client.Get("/hello");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "Hello World!");
  lifecycle.Stop();
  // An empty result means that the channel was closed without a value, so a requested stop is not
  // reported as a failure.
  EXPECT_EQ(errors->Receive(), std::nullopt);
  // Read without the lock, after the stop and the closed channel.
  EXPECT_NE(sink->text.find("level=warning msg=\"Serving plain HTTP"), std::string::npos);
}

TEST(ZelStarter, UnreadableCertificateIsPutOnTheErrorChannel) {
  vorntest::TempDir dir;
  auto sink = std::make_shared<Collect>();
  std::promise<int> listening;
  config::Config cfg;
  cfg.Ssl = "1";
  cfg.HttpsPort = "0";
  // Both files exist and can be opened but hold no PEM data, so the failure comes from loading
  // them and not from a missing path.
  cfg.Cert = dir.write("cert.pem", "not a certificate\n");
  cfg.Key = dir.write("key.pem", "not a key\n");
  router::Lifecycle lifecycle;
  auto errors = router::NewStarter(lifecycle, nullptr, cfg, options(listening, sink));
  vorntest::CaptureFd out(1);
  ASSERT_TRUE(lifecycle.Start()); // the hook succeeds before serving begins
  auto error = errors->Receive();
  out.take();
  ASSERT_TRUE(error);
  // The message must name the file, so that an operator knows which setting to correct.
  EXPECT_NE(error->find(cfg.Cert), std::string::npos) << *error;
  EXPECT_EQ(errors->Receive(), std::nullopt); // closed after the one error
  lifecycle.Stop();
}

// In 16 bits 70000 would become 70000 - 65536 = 4464, a valid port that nobody asked for. The
// number is refused, and the refusal arrives through the channel while Start itself still
// succeeds.
TEST(ZelStarter, PortsOutsideTheTcpRangeFailWhenServingStarts) {
  auto sink = std::make_shared<Collect>();
  std::promise<int> listening;
  config::Config cfg;
  cfg.HttpPort = "70000"; // would wrap to another port if passed on unchecked
  router::Lifecycle lifecycle;
  auto errors = router::NewStarter(lifecycle, nullptr, cfg, options(listening, sink));
  vorntest::CaptureFd out(1);
  ASSERT_TRUE(lifecycle.Start());
  auto error = errors->Receive();
  out.take();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "listen tcp: address 70000: invalid port");
  lifecycle.Stop();
}

} // namespace
