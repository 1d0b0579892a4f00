// Mail from the daemons: addresses from the pattern, the message handed to the mail
// program as its arguments and input, the fall-back to standard error, the report that
// ends a daemon with no administrator.
#include "daemon.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

using vorntest::TempDir;

// The result points into static storage, since the caller reads the name and address after this
// function has returned.
hostent *onlyHosta(const char *name) {
  static char hname[] = "hosta";
  static char *aliases[] = {nullptr};
  static in_addr_t addr = htonl(INADDR_LOOPBACK);
  static char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  static hostent he = {hname, aliases, AF_INET, 4, addrs};
  return strcmp(name, "hosta") == 0 ? &he : nullptr;
}
hostent *noAddress(const void *, socklen_t, int) {
  return nullptr;
}
int hostaName(char *buf, size_t len) {
  snprintf(buf, len, "hosta");
  return 0;
}
const vnResolverOps_ hostaResolver = {onlyHosta, noAddress, hostaName};

// A file that does not exist yet reads as an empty string, which lets waitFor poll before the stub
// has written anything.
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (10 s at most) for the stub to have written its input.
std::string waitFor(const std::string &path, const std::string &text) {
  // The mail program runs on its own after smail returns, so the tests have to poll. On a timeout
  // the last text read is returned, and the caller's comparison then fails with it on show.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (std::chrono::steady_clock::now() < end) {
    got = slurp(path);
    if (got.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

TEST(MailAddress, PatternMarkersAndAddressesAsGiven) {
  // "bob@site" shows the pattern being skipped for a full address, and "^X^" that an unknown
  // marker and a trailing '^' stay as they are.
  struct Case {
    const char *user, *host, *pattern, *want;
  } cases[] = {
      {"alice", "hosta", "^U", "alice"},
      {"alice", "hosta", "^U@^H.example", "alice@hosta.example"},
      {"alice", "hosta", "!U+ops@mail", "alice+ops@mail"},
      {"bob@site", "hosta", "^U@^H", "bob@site"},
      {"alice", "hosta", "^X^", "^X^"},
  };
  for (const auto &c : cases) {
    char buf[256];
    ASSERT_TRUE(addr_process(buf, sizeof buf, c.user, c.host, c.pattern)) << c.pattern;
    EXPECT_STREQ(buf, c.want) << c.pattern;
  }
  // "alice@hosta" has 11 characters and needs 12 bytes, four more than there are here.
  char small[8];
  EXPECT_FALSE(addr_process(small, sizeof small, "alice", "hosta", "^U@^H"))
      << "an address that does not fit is refused, never cut";
}

class MailTest : public ::testing::Test {
protected:
  TempDir dir;
  std::string prog = dir.path() + "/sendmail";
  // The null pair at the end stops the search in daemonParam_, which goes by the name and not by a
  // count.
  config_param table[4] = {{"VN_MAILTO", nullptr},
                           {"VN_MAILPROG", nullptr},
                           {"VN_SHAREDIR", nullptr},
                           {nullptr, nullptr}};
  void SetUp() override {
    vnSetResolver_(&hostaResolver);
    vnResetHostCache_();
    vnOpenLog("mailtest", nullptr, 1, "LOG_DEBUG");
    // A mail program that keeps its arguments, one a line, and its input.
    std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << dir.path() << "/args.tmp\nmv " << dir.path() << "/args.tmp "
                        << dir.path() << "/args\ncat > " << dir.path() << "/body.tmp\nmv "
                        << dir.path() << "/body.tmp " << dir.path() << "/body\n";
    chmod(prog.c_str(), 0755);
    // Copied to the heap because TearDown frees every value of the table.
    table[0].paramValue = strdup("^U@^H.example");
    table[1].paramValue = strdup(prog.c_str());
    daemonParams_ = table;
  }
  void TearDown() override {
    daemonParams_ = nullptr;
    for (auto &p : table) free(p.paramValue);
    vnManager = nullptr;
    // Collects mail programs that have ended; WNOHANG keeps this from blocking on one still
    // running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

TEST_F(MailTest, AdministratorsReportGoesToTheMailProgram) {
  // vnMErr accepts only a name that getpwnam finds, so the test borrows the account it runs under.
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string admin = pw->pw_name;
  // Points into the local string, which must live until the report is sent; TearDown clears the
  // pointer afterwards.
  vnManager = admin.data();
  vnMErr("restart failed");
  const std::string body = waitFor(dir.path() + "/body", "Subject:");
  EXPECT_EQ(body, "To: " + admin + "@hosta.example\nFrom: ZEL <" + admin +
                      ">\nSubject: VNSCHED on hosta: restart failed\n");
  // The script lists its arguments without the program name, which leaves six lines: the fixed
  // options, the sender and the recipient.
  EXPECT_EQ(slurp(dir.path() + "/args"),
            "-oi\n-F\nZEL\n-f\n" + admin + "\n" + admin + "@hosta.example\n");
}

TEST_F(MailTest, UserReportNamesTheUserAndTheReport) {
  // merr_user looks up no account, so a name made of shell characters gets as far as the mail
  // program.
  merr_user("carol; rm -rf /", "hostb", "job 12 ended", "done");
  const std::string body = waitFor(dir.path() + "/body", "Dear");
  EXPECT_NE(body.find("To: carol; rm -rf /@hostb.example\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Subject: job done report from hosta\n\n\nDear carol; rm -rf /,\n\n"
                      "job 12 ended\n\n"),
            std::string::npos)
      << body;
  // The address is one argument of the program, never a command line.
  EXPECT_NE(slurp(dir.path() + "/args").find("\ncarol; rm -rf /@hostb.example\n"),
            std::string::npos);
}

TEST_F(MailTest, UnusableRecipientsFallBackToStandardError) {
  EXPECT_EQ(smail(nullptr, "hosta"), stderr);
  EXPECT_EQ(smail("-oQ/tmp/x", "hosta"), stderr) << "an address read as an option";
  // 300 characters exceed the 256-byte address buffer before the host is even added.
  const std::string longName(300, 'u');
  EXPECT_EQ(smail(longName.c_str(), "hosta"), stderr);
  // No waiting is needed, as smail returned before its fork in all three cases.
  EXPECT_FALSE(std::ifstream(dir.path() + "/body").good()) << "no mail was started";
}

TEST_F(MailTest, ReportWithoutAdministratorEndsTheDaemonWith203) {
  // The report ends its process, so it runs in a child. Should it return by mistake, the child
  // leaves with 0 and the check for 203 fails.
  const pid_t pid = fork();
  if (pid == 0) {
    vnManager = nullptr;
    vnMpErr("Failed to restart JOBWATCHD");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 203);
}

} // namespace
