// The daemon as a process: its log file and link, the serving line, HTTP and HTTPS, the start-up
// stops, the end on SIGTERM (status 0) and on a server failure (status 1).
#include "testenv.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// POSIX leaves the declaration of this variable to the program.
extern char **environ;

namespace {

// The daemons' ports are leased: a port merely free a moment ago could meanwhile be another
// test's server, and the daemon, whose server asks to share its port (SO_REUSEPORT), would
// bind it all the same and take some of that server's connections.

// The daemon started in a fresh top directory with etc/zelrestd.yaml, standard output and error
// in files, and HOSTNAME fixed so the log's name is known.
struct Daemon {
  // Destroyed after the destructor's body has run, so the directory outlasts the process that
  // writes into it.
  vorntest::TempDir top;
  pid_t pid = -1;
  // Set once the process has been reaped. From then on the pid may belong to another process and
  // must not be waited for or signalled.
  std::optional<int> status;

  // Lays down what a normal start needs: the configuration, the work directory for the store, and
  // a signing key readable by its owner alone. Tests that need one of these different change it
  // afterwards or write their files themselves.
  void writeConfig(const std::string &yaml) {
    top.write("etc/zelrestd.yaml", yaml);
    fs::create_directories(top.path() + "/work");
    ::chmod(top.write("etc/zelrestd.key", "0123456789abcdefghi\n").c_str(), 0600);
  }

  void start(bool withEnvDir = true, std::vector<std::string> args = {}) {
    // VORN_BINARY_DIR has to be set by whoever runs the tests.
    std::string bin = std::string(std::getenv("VORN_BINARY_DIR")) + "/zelrestd/zelrestd";
    std::vector<std::string> env;
    // The test's own environment is passed on, except for the variables that choose the
    // configuration directory and the log's name. A setting on the developer's machine would
    // otherwise reach the daemon or stand there twice.
    for (char **e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("VN_ENVDIR=", 0) == 0 || entry.rfind("LSF_ENVDIR=", 0) == 0 ||
          entry.rfind("HOSTNAME=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("HOSTNAME=testhost");
    if (withEnvDir) env.push_back("VN_ENVDIR=" + top.path() + "/etc");
    std::vector<char *> envp;
    // The pointers lead into the strings of env, so they are taken once it is complete; a later
    // push_back could move the strings.
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child changes into this directory before the program starts, and the spawn fails if it
    // does not exist.
    fs::create_directories(top.path() + "/run");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (top.path() + "/stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (top.path() + "/stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A working directory of its own keeps files that the daemon writes there apart from the
    // test's; the last test looks for the log in it.
    posix_spawn_file_actions_addchdir_np(&fa, (top.path() + "/run").c_str());
    std::vector<char *> argv{bin.data()};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0) << bin;
    posix_spawn_file_actions_destroy(&fa);
  }

  // Waits up to 20 s for the end; the exit status, or 128 + the signal.
  std::optional<int> wait() {
    // Returns at once if the end was already seen. Otherwise it asks every 20 ms without blocking,
    // so a daemon that hangs gives an empty result, which differs from any status a test compares
    // it with.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !status && std::chrono::steady_clock::now() < end;) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(20ms);
    }
    return status;
  }

  std::string out() const { return vorntest::readFile(top.path() + "/stdout"); }
  std::string err() const { return vorntest::readFile(top.path() + "/stderr"); }
  std::string logBase() const { return top.path() + "/log/zelrestd.log.testhost"; }
  // Empty while there is no log, so a failure message can print it at any stage.
  std::string log() const { return fs::exists(logBase()) ? vorntest::readFile(logBase()) : ""; }

  // Waits up to 20 s until the daemon answers HTTP on the port.
  bool answers(int port, bool tls, const std::string &ca = "") {
    // The pause stands in the loop's step and so falls between attempts, while a first success
    // returns without delay.
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      // A daemon that has ended will not answer any more; this saves the rest of the 20 seconds.
      if (wait_nohang()) return false;
      httplib::Result res = tls ? [&] {
        httplib::SSLClient c("127.0.0.1", port);
        // The self-signed certificate serves as its own authority, so verification stays on and
        // the handshake proves that this very certificate is served.
        c.set_ca_cert_path(ca.c_str());
        c.enable_server_certificate_verification(true);
        c.set_read_timeout(5, 0);
        return c.Get("/");
      }()
                                : [&] {
                                    httplib::Client c("127.0.0.1", port);
                                    c.set_read_timeout(5, 0);
                                    return c.Get("/");
                                  }();
      // Any HTTP response counts, a refusal too, since the result is true once a reply has
      // arrived.
      if (res) return true;
    }
    return false;
  }

  // Reaps the process if it has ended and keeps the status, so a later wait() still returns it.
  bool wait_nohang() {
    int st = 0;
    if (!status && ::waitpid(pid, &st, WNOHANG) == pid)
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status.has_value();
  }

  ~Daemon() {
    // Covers tests that leave early through a failed ASSERT: the daemon is killed and reaped, so
    // that neither a process nor a zombie stays behind.
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(ZelDaemon, ServesHttpLogsToTheLinkedFileAndEndsWithStatusZeroOnSigterm) {
  Daemon d;
  int port = vorntest::leasedPort();
  d.writeConfig("http_port: " + std::to_string(port) + "\nweb_url_path: /api\n");
  d.start();
  ASSERT_TRUE(d.answers(port, false)) << d.out() << d.err();
  EXPECT_EQ(d.out(), "======== Serving HTTP: " + std::to_string(port) + "\n");
  // The fixed name is a link to the real file beside it. The link holds a bare file name, so it
  // stays valid if the directory is moved.
  std::string target = fs::read_symlink(d.logBase()).string();
  EXPECT_EQ(target.rfind("zelrestd.log.testhost.", 0), 0u) << target;
  EXPECT_EQ(target.size(), std::string("zelrestd.log.testhost.").size() + 12);
  EXPECT_NE(d.log().find("level=warning msg=\"Serving plain HTTP"), std::string::npos) << d.log();
  ::kill(d.pid, SIGTERM);
  // An empty optional is unequal to 0, so a daemon that ignores the signal fails here as well.
  ASSERT_EQ(d.wait(), 0);
  EXPECT_NE(d.log().find("level=info msg=\"Server stopped with signal terminated\""),
            std::string::npos)
      << d.log();
}

TEST(ZelDaemon, FullSessionLeavesNoTokenInTheLog) {
  Daemon d;
  int port = vorntest::leasedPort();
  // The trailing slash is deliberate: the requests below use /api/zel/v9.2, so the join must not
  // double it.
  d.writeConfig("http_port: " + std::to_string(port) + "\nweb_url_path: /api/\n");
  // The site program accepts ann with "pw" only.
  std::string site = d.top.write(
      "sbin/sched_auth", "#!/bin/sh\n[ \"$SCHED_USER\" = ann ] && [ \"$SCHED_PASS\" = pw ]\n");
  ::chmod(site.c_str(), 0755);
  d.start();
  ASSERT_TRUE(d.answers(port, false)) << d.log();
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  auto bad =
      c.Post("/api/zel/v9.2/login", R"({"username":"ann","password":"no"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // The member is spelled UserName here and username above; both are understood, so the names are
  // matched without regard to case.
  auto ok =
      c.Post("/api/zel/v9.2/login", R"({"UserName":"ann","password":"pw"})", "application/json");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  std::string token = nlohmann::json::parse(ok->body)["data"]["token"]["token"];
  // Revocation checks the password with PAM, which knows no ann here: refused, token logged by tag.
  std::string body = R"({"username":"ann","password":"pw","token":")" + token + "\"}";
  auto revoked = c.Post("/api/zel/v9.2/revoke", body, "application/json");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 400);
  ::kill(d.pid, SIGTERM);
  // The log is read after the process has ended, so lines written during the stop are searched
  // too.
  ASSERT_EQ(d.wait(), 0);
  std::string log = d.log();
  EXPECT_NE(log.find("Authenticating user <ann> by using sched_auth"), std::string::npos) << log;
  // Looks for each dotted part by itself, as a log that shows the signature or the claims alone
  // would also be a leak.
  for (size_t at = 0, dot; at < token.size(); at = dot + 1) {
    dot = token.find('.', at);
    if (dot == std::string::npos) dot = token.size();
    EXPECT_EQ(log.find(token.substr(at, dot - at)), std::string::npos) << log;
  }
}

TEST(ZelDaemon, ServesHttpsToARealTlsClient) {
  Daemon d;
  std::string cert = d.top.path() + "/cert.pem", key = d.top.path() + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
      " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  int port = vorntest::leasedPort();
  // An HTTP port is configured as well, yet the output below must name the HTTPS port and nothing
  // else.
  d.writeConfig("ssl: \"1\"\nhttps_port: " + std::to_string(port) +
                "\nhttp_port: 1\ncert: " + cert + "\nkey: " + key + "\n");
  d.start();
  ASSERT_TRUE(d.answers(port, true, cert)) << d.out() << d.log();
  EXPECT_EQ(d.out(), "======== Serving HTTPS: " + std::to_string(port) + "\n");
  EXPECT_EQ(d.log().find("plain HTTP"), std::string::npos);
  ::kill(d.pid, SIGINT);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_NE(d.log().find("Server stopped with signal interrupt"), std::string::npos);
}

TEST(ZelDaemon, PortInUseIsAServerFailureWithStatusOne) {
  // The port is held by a listening socket that does not ask for sharing. The kernel then refuses
  // the daemon's bind even though the daemon asks for SO_REUSEPORT.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the address is the wildcard and the port 0, which lets the system pick a free one.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ::bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any);
  ::listen(holder, 1);
  int port = vorntest::boundPort(holder);
  Daemon d;
  d.writeConfig("http_port: " + std::to_string(port) + "\n");
  d.start();
  EXPECT_EQ(d.wait(), 1);
  ::close(holder);
  EXPECT_NE(d.log().find("level=fatal msg=\"server stopped with error listen tcp :" +
                         std::to_string(port) + ": bind: Address already in use\""),
            std::string::npos)
      << d.log();
}

TEST(ZelDaemon, SecondDaemonOnTheSameStoreFailsAfterTheBoundedWait) {
  Daemon first;
  int port = vorntest::leasedPort();
  first.writeConfig("http_port: " + std::to_string(port) + "\n");
  first.start();
  // Once the first daemon answers it has opened the store, so the second is sure to find it held.
  ASSERT_TRUE(first.answers(port, false)) << first.log();
  Daemon second;
  // Written by hand because writeConfig would create work as a real directory, where the link has
  // to go. The port differs from the first one's, so the store is the only thing the two contend
  // for.
  second.top.write("etc/zelrestd.yaml",
                   "http_port: " + std::to_string(vorntest::leasedPort()) + "\n");
  ::chmod(second.top.write("etc/zelrestd.key", "0123456789abcdefghi").c_str(), 0600);
  // The second daemon's work directory is the first one's, through a link.
  fs::create_directory_symlink(first.top.path() + "/work", second.top.path() + "/work");
  second.start();
  EXPECT_EQ(second.wait(), 1);
  // The message names the path as this daemon was given it, through the link.
  std::string db = second.top.path() + "/work/zelrestd.db";
  EXPECT_NE(second.log().find("level=error msg=\"Failed to open " + db + " due to timeout\""),
            std::string::npos)
      << second.log();
  EXPECT_NE(
      second.log().find("level=fatal msg=\"Failed to initialize the services: Failed to open"),
      std::string::npos);
  EXPECT_NE(first.log().find("KV db is opened."), std::string::npos);
  ::kill(first.pid, SIGTERM);
  // The failed rival has not disturbed the first daemon, which still ends normally.
  EXPECT_EQ(first.wait(), 0);
}

TEST(ZelDaemon, StartUpStopsWithTheirMessages) {
  // In the second case neither file exists, and the certificate is the one reported, so it is
  // checked first.
  struct Case {
    const char *yaml;
    const char *logged;
  } cases[] = {
      {"http_port: 80x\n", "level=panic msg=\"Port 80x is invalid.\""},
      {"ssl: \"1\"\ncert: /nonexistent/c.pem\nkey: /nonexistent/k.pem\n",
       "level=panic msg=\"Cert file /nonexistent/c.pem doe not exist.\""},
      {"web_url_path: api\n", "level=panic msg=\"The web url path is wrong: api\""},
  };
  for (const auto &c : cases) {
    Daemon d;
    d.writeConfig(c.yaml);
    d.start();
    auto status = d.wait();
    ASSERT_TRUE(status) << c.yaml;
    EXPECT_NE(*status, 0) << c.yaml;
    EXPECT_NE(d.log().find(c.logged), std::string::npos) << c.yaml << d.log();
  }
}

TEST(ZelDaemon, MissingKeyFileStopsAfterTheCertificateCheck) {
  Daemon d;
  // The file exists but is no certificate. The stop still names the key file, so at this stage the
  // contents have not been judged yet.
  std::string cert = d.top.write("cert.pem", "x");
  d.writeConfig("ssl: \"1\"\ncert: " + cert + "\nkey: /nonexistent/k.pem\n");
  d.start();
  auto status = d.wait();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(d.log().find("Key file /nonexistent/k.pem doe not exist."), std::string::npos);
}

TEST(ZelDaemon, SigningKeyFileMissingOrTooOpenStopsTheStart) {
  for (bool missing : {true, false}) {
    Daemon d;
    d.writeConfig("http_port: " + std::to_string(vorntest::leasedPort()) + "\n");
    std::string key = d.top.path() + "/etc/zelrestd.key";
    // writeConfig has just made a good key file with mode 0600; one round removes it, the other
    // opens it to group and others with 0644.
    if (missing)
      fs::remove(key);
    else
      ::chmod(key.c_str(), 0644);
    d.start();
    auto status = d.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    // The reason goes to standard error and to the log, so it is seen by whoever starts the daemon
    // by hand and kept for later.
    EXPECT_NE(d.err().find("The token signing key file " + key), std::string::npos) << d.err();
    EXPECT_NE(d.log().find("level=fatal msg=\"The token signing key file"), std::string::npos);
    EXPECT_EQ(d.out(), ""); // stopped before serving
  }
}

TEST(ZelDaemon, WithoutAConfigurationDirectoryItStopsOnStandardError) {
  Daemon d;
  // start() has also removed an inherited LSF_ENVDIR, so neither variable reaches the daemon.
  d.start(false);
  auto status = d.wait();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_EQ(d.err(), "[REST] No VN_ENVDIR or LSF_ENVDIR env variable\n");
}

TEST(ZelDaemon, HelpAndVersionNeedNoConfiguration) {
  for (const char *arg : {"-h", "--help", "-V", "--version"}) {
    Daemon d;
    d.start(false, {arg});
    ASSERT_EQ(d.wait(), 0) << arg << d.err();
    // The second character finds -h and the third --help. For -V the third is the terminating
    // null, so the access stays within the string.
    bool help = arg[1] == 'h' || arg[2] == 'h';
    EXPECT_EQ(d.out().rfind(help ? "Usage: zelrestd" : "zelrestd 9.2 (", 0), 0u) << d.out();
    EXPECT_EQ(d.err(), "") << arg;
  }
  Daemon d;
  d.start(false, {"--bogus"});
  // A wrong option prints the same usage text, but on standard error and with status 2.
  EXPECT_EQ(d.wait(), 2);
  EXPECT_NE(d.err().find("Usage: zelrestd"), std::string::npos) << d.err();
}

TEST(ZelDaemon, PortZeroNamesThePortTheSystemChose) {
  Daemon d;
  d.writeConfig("http_port: 0\n");
  d.start();
  std::string out;
  // Waits for the line end and not just for some output, since a line read halfway could give a
  // port with digits missing.
  for (auto end = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < end && out.find('\n') == std::string::npos;
       std::this_thread::sleep_for(20ms))
    out = d.out();
  const std::string prefix = "======== Serving HTTP: ";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out << d.log();
  // The number starts right after the prefix and atoi stops at the line end: "======== Serving
  // HTTP: 41234" gives 41234.
  int port = std::atoi(out.c_str() + prefix.size());
  ASSERT_GT(port, 0) << out;
  EXPECT_TRUE(d.answers(port, false)) << d.log();
  EXPECT_EQ(d.out(), prefix + std::to_string(port) + "\n");
}

TEST(ZelDaemon, DamagedStoreStopsTheStartWithTheOpenError) {
  Daemon d;
  d.writeConfig("http_port: " + std::to_string(vorntest::leasedPort()) + "\n");
  // 20000 bytes that are no LMDB data, placed before the start, so opening finds a file it has to
  // reject instead of creating a new one.
  std::string db = d.top.write("work/zelrestd.db", std::string(20000, 'x'));
  d.start();
  EXPECT_EQ(d.wait(), 1);
  EXPECT_NE(d.log().find("level=error msg=\"Failed to open " + db + " due to MDB_INVALID"),
            std::string::npos)
      << d.log();
  EXPECT_NE(d.log().find("level=fatal msg=\"Failed to initialize the services: Failed to open"),
            std::string::npos);
}

TEST(ZelDaemon, StoreCutWhileServingIsLoggedAndTheRestIsStillAnswered) {
  Daemon d;
  int port = vorntest::leasedPort();
  d.writeConfig("http_port: " + std::to_string(port) + "\n");
  // Accepts every user and password, so the test can log in under sixty names.
  std::string site = d.top.write("sbin/sched_auth", "#!/bin/sh\nexit 0\n");
  ::chmod(site.c_str(), 0755);
  d.start();
  ASSERT_TRUE(d.answers(port, false)) << d.log();
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(10, 0);
  // Records enough to fill pages past the first ones; a long name among them.
  std::string token;
  for (int i = 0; i < 60; ++i) {
    std::string name = i == 0 ? std::string(157, 'u') : "user" + std::to_string(i);
    auto ok = c.Post("/zel/v9.2/login", R"({"username":")" + name + R"(","password":"pw"})",
                     "application/json");
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200) << ok->body;
    // Keeps the token of the first login, the one with the name of 157 characters.
    if (i == 0) token = nlohmann::json::parse(ok->body)["data"]["token"]["token"];
  }
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // An unknown path shows the result of the token check alone: 404 if the token passed, 400 if it
  // did not, with no handler involved.
  auto before = c.Get("/zel/v9.2/nothing", auth);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 404); // the long name's token passed the check
  // Leaves 4096 bytes while the daemon has the store open. LMDB reads through a memory map, and
  // touching a mapped page beyond the end of the file raises SIGBUS, which by default ends the
  // process. The next request makes the daemon do just that.
  ASSERT_EQ(::truncate((d.top.path() + "/work/zelrestd.db").c_str(), 4096), 0);
  auto after = c.Get("/zel/v9.2/nothing", auth);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 400);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  // Asked after two further replies: the daemon must outlive the damaged store and not merely
  // answer once more.
  EXPECT_FALSE(d.wait_nohang()) << "the daemon ended with " << d.status.value_or(-1);
  EXPECT_NE(d.log().find("level=error msg=\"The token store " + d.top.path() +
                         "/work/zelrestd.db is damaged"),
            std::string::npos)
      << d.log();
  ::kill(d.pid, SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(ZelDaemon, MissingFileIsReportedOnceAndTheLogGoesToTheWorkingDirectory) {
  Daemon d;
  ::chmod(d.top.write("etc/zelrestd.key", "0123456789abcdefghi").c_str(), 0600);
  d.start();
  auto status = d.wait();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  // The whole output is compared, so a second report of the same file would fail the test.
  EXPECT_EQ(d.out(), "open " + d.top.path() + "/etc/zelrestd.yaml: No such file or directory\n");
  // Without a configuration no log directory is known, so the file lies under the working
  // directory that start() has set.
  std::string log = vorntest::readFile(d.top.path() + "/run/zelrestd.log.testhost");
  // No path was read from a file, so nothing follows the colon, and this empty path is what stops
  // the start.
  EXPECT_NE(log.find("The web url path is wrong: "), std::string::npos) << log;
}

} // namespace
