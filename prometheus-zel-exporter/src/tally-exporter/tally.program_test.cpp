// Tests of the tally-exporter program: its options, and the server answering scrapes from the
// licence tool's stand-in.
#include "cmd/execcmd.h"
#include "exporter.testutil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char **environ;

using exportertest::ClusterEnv;
using vorntest::TempDir;

namespace {

using Steady = std::chrono::steady_clock;

zel::cmd::ExecResult runTally(const std::vector<std::string> &args) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  return zel::cmd::ExecCmd({}, TALLY_BIN, args, std::nullopt, options);
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exporter serving in the background, its standard error going to a file.
class Background {
public:
  Background(const std::string &dir, const std::vector<std::string> &args)
      : errFile_(dir + "/stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<std::string> argv{TALLY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> ptrs;
    for (auto &a : argv) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, TALLY_BIN, &actions, nullptr, ptrs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string err() const { return readAll(errFile_); }
  // The port the log names once it is listening, 0 when it does not within the deadline.
  int port() const {
    const std::string prefix = "Starting Server: 127.0.0.1:";
    for (auto end = Steady::now() + std::chrono::seconds(20); Steady::now() < end;) {
      std::string log = err();
      if (size_t at = log.find(prefix); at != std::string::npos)
        return std::atoi(log.c_str() + at + prefix.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  int waitExit() {
    for (auto end = Steady::now() + std::chrono::seconds(20); Steady::now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
  std::string errFile_;
};

TEST(TallyCommandLine, OptionsAndTheirExitStatuses) {
  auto version = runTally({"-v"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("Build Date: ", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  EXPECT_EQ(version.err, "");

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
  vorntest::installStub(env.bin(), "tally/zel", "zel");
  TempDir dir;
  std::string calls = dir.path() + "/zel.log";
  env.set("STUB_LICENCE_LOG", calls);
  Background server(dir.path(), {"-l", "127.0.0.1:0"});
  int port = server.port();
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
  EXPECT_EQ(readAll(calls), "zel li i -l\nzel li i -l\n");
  auto other = client.Get("/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST(TallyServer, UnusableAddressIsFatal) {
  ClusterEnv env;
  TempDir dir;
  Background server(dir.path(), {"-l", "127.0.0.1:port"});
  EXPECT_EQ(server.waitExit(), 1);
  std::string err = server.err();
  EXPECT_NE(err.find("level=info msg=\"Starting Server: 127.0.0.1:port\""), std::string::npos)
      << err;
  EXPECT_NE(err.find("level=fatal"), std::string::npos) << err;
}

} // namespace
