// Tests of scrapes over HTTP: both modes, the inactive host, other paths, and every body
// checked by promtool.
#include "cmd/execcmd.h"
#include "collector.h"
#include "exporter.testutil.h"
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using exportertest::clusterLine;
using exportertest::localShortName;

namespace {

// A server on 127.0.0.1 and a port the kernel gives, over a registry of its own.
class TestServer {
public:
  // Port 0 lets the kernel pick a free port, and bind gives back the number that port_ keeps for
  // the clients. The thread starts last, so run() finds a server that is already bound. A failed
  // bind is recorded by EXPECT and leaves port_ at 0.
  TestServer() : server_(registry_) {
    EXPECT_TRUE(registry_.Register(NewJobCollector()).has_value());
    auto port = server_.bind("127.0.0.1:0");
    EXPECT_TRUE(port.has_value());
    port_ = port.value_or(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  // The order matters: join() waits for run() to return, so without the stop() before it the test
  // would hang. Without the join, destroying a joinable std::thread would end the whole process.
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Each call builds its own client, so no connection is shared between requests. The result is
  // false when no response came back, which is why the tests assert it before they read the status
  // or the body.
  httplib::Result get(const std::string &path, const httplib::Headers &headers = {},
                      std::chrono::seconds readLimit = std::chrono::seconds(30)) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(readLimit);
    return client.Get(path.c_str(), headers);
  }

private:
  // Members are built in the order of declaration, and server_ is constructed from registry_, so
  // the registry has to stand first. It is then also destroyed after the server.
  Registry registry_;
  MetricsServer server_;
  int port_ = 0;
  std::thread thread_;
};

// promtool's verdict on an exposition body: empty when it passes.
std::string promtoolProblems(const std::string &body) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  // promtool check metrics reads the exposition from its standard input, so the body is handed
  // over as the command's input.
  auto r = zel::cmd::ExecCmd({}, "promtool", {"check", "metrics"}, body, options);
  // The ": " keeps the result non-empty for a failed run even when the command printed nothing, so
  // a failure can't be mistaken for a pass.
  return r.Ok() ? "" : r.error + ": " + r.out + r.err;
}

// A client that connects and sends the start of a header, then nothing more.
int slowClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return -1;
  // The X-Slow line has no line end and no blank line follows it, so the server can't regard the
  // header as complete.
  const char start[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  // The minus one leaves out the literal's terminating NUL. MSG_NOSIGNAL turns a peer that has
  // already closed into an error return instead of a SIGPIPE that would kill the test program.
  if (send(fd, start, sizeof start - 1, MSG_NOSIGNAL) < 0) return -1;
  return fd;
}

} // namespace

TEST(HttpServer, ScrapeIsAnsweredWhileSlowHeaderClientsWait) {
  ClusterEnv env;
  env.writeConf("cluster: c1\n");
  TestServer server;
  std::vector<int> slow;
  for (int i = 0; i < 12; ++i) slow.push_back(slowClient(server.port()));
  for (int fd : slow) ASSERT_GE(fd, 0);
  // Each slow client may hold its header open for five seconds; the scrape must not wait for
  // any of them to be cut off.
  auto res = server.get("/metrics", {}, std::chrono::seconds(3));
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("lsf_cluster_nrun{cluster=\"c1\"} 0\n"), std::string::npos);
  // The descriptors belong to the test and are closed only here, after the scrape, so that the
  // slow clients are still connected while it is answered.
  for (int fd : slow) close(fd);
}

TEST(HttpScrape, HugeClusterNameIsDroppedNotCopiedIntoEverySample) {
  ClusterEnv env;
  env.writeConf("cluster: fallback\n");
  // Too long for the environment: the stand-in prints it from a file.
  vorntest::TempDir dir;
  // The name is 1 << 20 = 1048576 bytes long, far above the longest label the registry lets
  // through.
  dir.write("listing", clusterLine(std::string(1 << 20, 'n'), localShortName()));
  env.set("STUB_CLUSTER_FILE", dir.path() + "/listing");
  TestServer server;
  auto res = server.get("/metrics");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // The limit is 65536 bytes, so even a single copy of the name in the body would break it.
  EXPECT_LT(res->body.size(), 64u * 1024) << "the name was copied into the samples";
  EXPECT_NE(res->body.find("lsf_cluster_nrun{cluster=\"fallback\"} 0\n"), std::string::npos);
  EXPECT_EQ(promtoolProblems(res->body), "");
}

TEST(HttpScrape, BothModesAnswerTheGatheredFamiliesAndPassPromtool) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    env.writeConf("master_only: true\n");
    // The configuration names no cluster, so the label must come from this listing, and the name
    // differs per mode to show that. The listing also gives the local host as the one master_only
    // asks for.
    env.clusterOutput(clusterLine(own ? "zelc" : "lsfc", localShortName()));
    TestServer server;
    auto res = server.get("/metrics");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string cluster = own ? "zelc" : "lsfc";
    // HELP, TYPE and sample are searched as one string, which also checks their order and that
    // nothing stands between them.
    EXPECT_NE(res->body.find("# HELP lsf_cluster_maxslots Cluster Max Slots\n"
                             "# TYPE lsf_cluster_maxslots gauge\n"
                             "lsf_cluster_maxslots{cluster=\"" +
                             cluster + "\"} 0\n"),
              std::string::npos)
        << res->body;
    EXPECT_NE(res->body.find("lsf_job_runjobs{cluster=\"" + cluster + "\"} 0\n"),
              std::string::npos);
    EXPECT_NE(res->body.find("lsf_job_pjobs{preason=\"none\",cluster=\"" + cluster + "\"} 0\n"),
              std::string::npos);
    // Families without samples are not announced.
    EXPECT_EQ(res->body.find("lsf_host_"), std::string::npos);
    EXPECT_EQ(promtoolProblems(res->body), "");
  }
}

TEST(HttpScrape, InactiveHostAnswersAnEmptyExposition) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  // The suffix makes the listed host differ from the local one, so with master_only set this host
  // is inactive. The answer is still a 200, with no metric in it.
  env.clusterOutput(clusterLine("c1", localShortName() + "-not"));
  TestServer server;
  auto res = server.get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.find("lsf_"), std::string::npos) << res->body;
  EXPECT_EQ(promtoolProblems(res->body), "");
}

TEST(HttpScrape, OtherPathsAnswer404) {
  ClusterEnv env;
  TestServer server;
  // The list holds a shortened path, a trailing slash and a longer name, so the match on /metrics
  // has to be exact and not by prefix.
  for (const char *path : {"/", "/metric", "/metrics/", "/metricsx", "/zel/v9.2"}) {
    auto res = server.get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "404 page not found\n") << path;
  }
}

TEST(HttpScrape, ScrapeTimeoutHeaderBecomesTheCommandLimit) {
  // The header value is in seconds and may have a fraction: 2.5 becomes 2500 ms. Text that is not
  // a positive finite number, including one with a unit such as 1s, gives 0.
  EXPECT_EQ(scrapeTimeout("2.5"), std::chrono::milliseconds{2500});
  for (const char *bad : {"", "x", "0", "-1", "1s", "nan", "inf"})
    EXPECT_EQ(scrapeTimeout(bad), std::chrono::milliseconds{0}) << bad;
}

TEST(HttpScrape, ClusterLabelKeepsQuotesEscaped) {
  ClusterEnv env;
  // Single quotes in YAML keep the backslash as it is, so the name is a"b\c. In the exposition the
  // quote gets a backslash before it and the backslash is doubled.
  env.writeConf("cluster: 'a\"b\\c'\n");
  TestServer server;
  auto res = server.get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("lsf_cluster_nrun{cluster=\"a\\\"b\\\\c\"} 0\n"), std::string::npos)
      << res->body;
  EXPECT_EQ(promtoolProblems(res->body), "");
}

TEST(HttpServer, AddressInUseIsReported) {
  Registry registry;
  MetricsServer first(registry), second(registry);
  auto port = first.bind("127.0.0.1:0");
  ASSERT_TRUE(port.has_value());
  auto again = second.bind("127.0.0.1:" + std::to_string(*port));
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().find("address already in use"), std::string::npos) << again.error();
  // These fail on their form: no colon, a port that is not a number, a port above 65535, and one
  // colon too many.
  for (const char *bad : {"16010", "127.0.0.1:port", "127.0.0.1:99999", "a:b:1"})
    EXPECT_FALSE(second.bind(bad).has_value()) << bad;
}
