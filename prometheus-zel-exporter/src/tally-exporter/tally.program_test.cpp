// Tests of the tally-exporter program: its options, and the server answering scrapes from the
// licence tool's stand-in.
#include "cmd/execcmd.h"
#include "exporter.testutil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>

using exportertest::ClusterEnv;
using vorntest::TempDir;

namespace {

// Runs the built program to its end with no input given; the 30 seconds bound an option that would
// wrongly start the server.
zel::cmd::ExecResult runTally(const std::vector<std::string> &args) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  return zel::cmd::ExecCmd({}, TALLY_BIN, args, std::nullopt, options);
}

using exportertest::readAll;

// The exporter serving in the background, its standard error going to a file.
class Background : public exportertest::Background {
public:
  Background(const std::string &dir, const std::vector<std::string> &args)
      : exportertest::Background(TALLY_BIN, dir, args) {}
};

TEST(TallyCommandLine, OptionsAndTheirExitStatuses) {
  auto version = runTally({"-v"});
  EXPECT_EQ(version.exitStatus, 0);
  // Only the prefix is compared, because the date and time change with each build; the next check
  // allows a single line.
  EXPECT_EQ(version.out.rfind("Build Date: ", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  EXPECT_EQ(version.err, "");

  // The usage names the program by the path it was started with, hence TALLY_BIN.
  const std::string usage = "Usage of " + std::string(TALLY_BIN) +
                            ":\n"
                            "  -l string\n"
                            "    \tThe address and port to listen: [address]:port. (default "
                            "\":16011\")\n"
                            "  -v\tDisplay build date and version\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *err; // what precedes the usage on standard error
  };
  // Asking for help is a success with status 0, a wrong option gives 2. In all three the usage
  // goes to standard error and standard output stays empty.
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"-l"}, 2, "flag needs an argument: -l\n"},
  };
  for (const Case &c : cases) {
    auto r = runTally(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.args[0];
    EXPECT_EQ(r.err, std::string(c.err) + usage) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(TallyServer, ScrapesAnswerFromTheLicenceListing) {
  ClusterEnv env;
  vorntest::installStub(env.bin(), "zel/zel", "zel");
  TempDir dir;
  std::string calls = dir.path() + "/zel.log";
  env.set("STUB_LICENCE_LOG", calls);
  // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
  // chosen number is then read from the server's log.
  Background server(dir.path(), {"-l", "127.0.0.1:0"});
  int port = server.loggedPort();
  ASSERT_GT(port, 0) << server.err();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(20));
  // Every scrape asks the licence servers afresh.
  for (int i = 0; i < 2; ++i) {
    auto res = client.Get("/metrics");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // The stand-in's sample: VCS on two servers, 10 and 5 licences, ann using 4 + 1.
    EXPECT_NE(res->body.find("lsf_lic_total{feature=\"VCS\",vendor=\"lmgrd\",vendor_daemon="
                             "\"snpslmd\",server=\"27000@lic1\"} 10\n"),
              std::string::npos)
        << res->body;
    EXPECT_NE(res->body.find("lsf_lic_use{feature=\"VCS\",user=\"ann\"} 5\n"), std::string::npos)
        << res->body;
  }
  // Exactly two lines for two scrapes: nothing is cached between them, and zel is not run at
  // start-up.
  EXPECT_EQ(readAll(calls), "zel li i -l\nzel li i -l\n");
  // Must come after the log check to keep that count about the scrapes alone.
  auto other = client.Get("/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST(TallyServer, UnusableAddressIsFatal) {
  ClusterEnv env;
  TempDir dir;
  // "port" is not a usable port, so binding fails. main still logs the start line first, with the
  // address as it was given, and then ends through the fatal message with status 1.
  Background server(dir.path(), {"-l", "127.0.0.1:port"});
  EXPECT_EQ(server.waitExit(), 1);
  std::string err = server.err();
  EXPECT_NE(err.find("level=info msg=\"Starting Server: 127.0.0.1:port\""), std::string::npos)
      << err;
  EXPECT_NE(err.find("level=fatal"), std::string::npos) << err;
}

} // namespace
