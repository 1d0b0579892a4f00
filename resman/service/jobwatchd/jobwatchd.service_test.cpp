// jobwatchd as a process (-2: foreground, log on standard error) against the minicluster
// and event files: the ready line, a library client served, batches of the configured
// size, control requests, restart, SIGTERM, resigning when not the master, mail.
#include "daemon.h"
#include "jobwatchd_querytest.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace jwtest;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string machineName() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

struct Options {
  std::string master;   // the master host; this machine when empty
  std::string settings; // more lines of jobwatchd.yaml
  bool removeBinary = false;
};

// A minicluster whose master is this machine (127.0.0.1), event files of the query tests'
// table under root/work/data, jobwatchd.yaml, a vn.yaml naming the test's user an
// administrator, and jobwatchd started from a copy of the program.
class Daemon {
public:
  explicit Daemon(const Options &o = {}) {
    chmod(serverDir_.path().c_str(), 0755);
    vorntest::installStub(serverDir_.path(), "vnauth");
    me_ = QueryCluster::me();
    // A leased port: while the service restarts, the port is free for a moment, and no other
    // test can take it meanwhile.
    port_ = lease_.port();
    portEnv_ = std::make_unique<vorntest::ScopedEnv>("VN_SERVICE_PORT", std::to_string(port_));
    const std::string host = machineName();
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: "
       << (o.master.empty() ? host : o.master) << "\n"
       << "conf: {VN_AUTH: vnauth, VN_API_CONNTIMEOUT: \"2\", VN_API_RECVTIMEOUT: \"10\", "
       << "VN_SERVERDIR: \"" << serverDir_.path() << "\", VN_LOGDIR: \"" << root_.path()
       << "\", VN_SHAREDIR: \"" << root_.path() << "/share\", VN_CONFDIR: \"" << root_.path()
       << "/etc\", VN_MAILPROG: \"" << root_.path() << "/sendmail\"}\n"
       << "hosts:\n  - {name: " << host << ", addr: 127.0.0.1, server: true}\n"
       << "  - {name: hostb, addr: 127.0.0.2, server: true}\n"
       << "vnsched:\n  jobs:\n"
       << "    - {id: 1, user: " << me_ << ", status: 4, queue: normal, name: plain, "
       << "command: sleep, submitTime: 1700000000, startTime: 1700000010}\n";
    mc_ = std::make_unique<vorntest::MiniCluster>(fx.str());
    std::filesystem::create_symlink(mc_->confDir(), root_.path() + "/etc");
    root_.write("etc/jobwatchd.yaml", "jobwatchd_enabled: y\n" + o.settings);
    root_.write("etc/vn.yaml", "cluster:\n  name: mini\n  administrators: [" + me_ +
                                   "]\n  hosts:\n    - name: " + host +
                                   "\ngeneral:\n  default_queue: normal\n");
    root_.write("etc/queue.yaml",
                "queues:\n  - {name: normal, priority: 30}\n  - {name: short, priority: 40}\n");
    root_.write("share/data/.keep", "");
    root_.write("work/data/stream/vn.stream.0", "");
    {
      EventWriter w(root_.path() + "/work/data/vn.data", "w");
      w.raw("#0\n");
      for (auto &r : queryEvents(me_)) w.put(r);
    }
    // The mail program keeps what it was given.
    root_.write("sendmail", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                root_.path() + "/mail.args\ncat > " + root_.path() +
                                "/mail.tmp\nmv " + root_.path() + "/mail.tmp " + root_.path() +
                                "/mail\n");
    chmod((root_.path() + "/sendmail").c_str(), 0755);
    binary_ = root_.path() + "/bin/jobwatchd";
    std::filesystem::create_directories(root_.path() + "/bin");
    std::filesystem::copy_file(VORN_JOBWATCHD_BIN, binary_);
    chmod(binary_.c_str(), 0755);
  }
  ~Daemon() {
    stop(SIGKILL);
    for (pid_t p : extra_) kill(p, SIGKILL);
  }

  void start(const std::vector<std::string> &extraArgs = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(errPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("VN_ENVDIR", (root_.path() + "/etc").c_str(), 1);
      unsetenv("VN_CONFDIR");
      // The service keeps its table to the end of the process; the exit codes under test
      // must not be replaced by the leak checker's.
      const char *asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
      std::vector<std::string> words{binary_, "-2"};
      words.insert(words.end(), extraArgs.begin(), extraArgs.end());
      std::vector<char *> argv;
      for (auto &w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(binary_.c_str(), argv.data());
      _exit(127);
    }
  }
  // Starts the service and waits (20 s at most) for its ready line. A program outside the
  // tests may take the leased port before the service binds it: the service then ends at
  // once, and it is started again on another port.
  bool startReady(const std::vector<std::string> &extraArgs = {}) {
    for (int attempt = 0; attempt < 5; attempt++) {
      start(extraArgs);
      const auto end = Clock::now() + std::chrono::seconds(20);
      bool taken = false;
      while (Clock::now() < end) {
        const std::string out = output();
        if (out.find("The service is ready.") != std::string::npos) return true;
        if (out.find("Address already in use") != std::string::npos) {
          taken = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!taken) return false;
      stop(SIGKILL);
      lease_.renew();
      port_ = lease_.port();
      // The old setting goes first: its end puts back what was there before the test.
      portEnv_.reset();
      portEnv_ = std::make_unique<vorntest::ScopedEnv>("VN_SERVICE_PORT", std::to_string(port_));
      std::ofstream(errPath(), std::ios::trunc);
    }
    return false;
  }
  // Waits (20 s at most) until the output holds text times times.
  bool waitFor(const std::string &text, size_t times = 1) const {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      if (count(output(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits (20 s at most) for the started process to end; its exit code, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    const auto end = Clock::now() + std::chrono::seconds(20);
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    if (WIFSIGNALED(st)) return 1000 + WTERMSIG(st);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  void stop(int sig) {
    if (pid_ > 0) {
      kill(pid_, sig);
      wait();
    }
  }
  void adopt(pid_t p) { extra_.push_back(p); }
  std::string output() const { return slurp(errPath()); }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string &me() const { return me_; }
  std::string path(const std::string &name) const { return root_.path() + "/" + name; }
  const std::string &binary() const { return binary_; }
  vorntest::MiniCluster &cluster() { return *mc_; }

private:
  std::string errPath() const { return root_.path() + "/stderr"; }
  vorntest::TempDir root_, serverDir_;
  std::string me_, binary_;
  vorntest::PortLease lease_;
  int port_ = 0;
  std::unique_ptr<vorntest::ScopedEnv> portEnv_;
  std::unique_ptr<vorntest::MiniCluster> mc_;
  pid_t pid_ = -1;
  std::vector<pid_t> extra_;
};

// A connection to the service with a request of code sent under the test user's block
// (a stand-in token); -1 when it cannot be made.
int sendRequest(int port, int code, const jobInfoReq2 *query = nullptr) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = vorntest::loopbackAddr(uint16_t(port));
  timeval tv{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  vnAuth auth{};
  snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", QueryCluster::me().c_str());
  auth.uid = int(getuid());
  const std::string token = stubToken(int(getuid()));
  auth.k.vnauth.len = int(token.size());
  memcpy(auth.k.vnauth.data, token.data(), token.size());
  auth.kind = CLIENT_AUTH;
  auth.options = VN_AUTH_OPTIONS;
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(code);
  std::vector<char> buf(8192);
  XDR x;
  xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
  const bool ok =
      query ? xdr_encodeMsg(&x, const_cast<jobInfoReq2 *>(query), &hdr, xdr_jobInfoReq2, 0, &auth)
            : xdr_encodeMsg(&x, nullptr, &hdr, nullptr, 0, &auth);
  const size_t len = xdr_getpos(&x);
  xdr_destroy(&x);
  if (!ok || write(s, buf.data(), len) != ssize_t(len)) {
    close(s);
    return -1;
  }
  return s;
}

jobInfoReq2 allJobs() {
  jobInfoReq2 r{};
  r.options = 0x1;
  r.userName = S("all");
  r.projectName = r.jobName = r.queue = r.host = r.auth_user = S("");
  return r;
}

TEST(JobwatchdProcess, ReadyLineThenTheLibrarysClientGetsJobs) {
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  EXPECT_NE(d.output().find("Total 9 jobs in the system. The service is ready."), std::string::npos)
      << d.output();
  // The library in this process, pointed at the same cluster and service port.
  vorntest::ScopedEnv envdir("VN_ENVDIR", d.path("etc"));
  vorntest::ClusterClient client(d.cluster(), machineName());
  for (config_param *p = vnParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
  initenv_(vnParams, nullptr);
  commResetCaches_();
  jobInfos *head = vnJobInfos(0, nullptr, nullptr, "all", nullptr, nullptr, nullptr, 0x1);
  ASSERT_NE(head, nullptr) << vnserrno << "\n" << d.output();
  // Every job but the array head, less the two that finished in 2023: the first clean-up
  // of the loop removed them.
  EXPECT_EQ(head->numjobs, 6) << d.output();
  int n = 0;
  while (n < head->numjobs && vnNextJob(nullptr)) n++;
  EXPECT_EQ(n, 6);
  vnCloseJobInfo();
  commResetCaches_();
}

TEST(JobwatchdProcess, TwentyFiveReadyConnectionsAreServedInBatchesOfTen) {
  Daemon d;
  ASSERT_TRUE(d.startReady({"-t", "1"})) << d.output();
  const jobInfoReq2 q = allJobs();
  // Held still while the connections queue up, so that one pass sees all 25.
  kill(d.pid(), SIGSTOP);
  std::vector<int> socks;
  for (int k = 0; k < 25; k++) socks.push_back(sendRequest(d.port(), BATCH_JOB_INFO, &q));
  kill(d.pid(), SIGCONT);
  for (int s : socks) {
    ASSERT_GE(s, 0);
    ReplyRead r = readReply(s);
    EXPECT_EQ(r.headCode, 0);
    EXPECT_EQ(r.jobs.size(), 6u);
    close(s);
  }
  // Every connection is served in a batch of at most ten; how the 25 split depends on how
  // many the daemon finds ready at each pass (10/10/5 on an idle machine).
  const auto batches = [&d] {
    std::vector<int> sizes;
    const std::string out = d.output();
    static const std::regex batch("processed ([0-9]+) threads");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), batch);
         it != std::sregex_iterator(); ++it)
      sizes.push_back(std::stoi((*it)[1].str()));
    return sizes;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int served = 0;
  while (std::chrono::steady_clock::now() < end) {
    served = 0;
    for (int n : batches()) served += n;
    if (served >= 25) break;
    usleep(20000);
  }
  EXPECT_EQ(served, 25) << d.output();
  int largest = 0;
  for (int n : batches()) largest = std::max(largest, n);
  EXPECT_EQ(largest, 10) << d.output();
}

TEST(JobwatchdProcess, ControlRequestsAndUnknownCodesAreAnswered) {
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  struct Case {
    int code;
    int reply;
  } cases[] = {{BATCH_JOBWATCHD_RECONFIG, 0}, {PREPARE_FOR_OP, READY_FOR_OP}, {77, 57}};
  for (const auto &c : cases) {
    const int s = sendRequest(d.port(), c.code);
    ASSERT_GE(s, 0);
    VNHeader hdr{};
    std::vector<char> body;
    ASSERT_TRUE(readMessage(s, hdr, body)) << c.code << "\n" << d.output();
    EXPECT_EQ(hdr.opCode, c.reply) << c.code;
    close(s);
  }
  // The log line may follow the reply.
  EXPECT_TRUE(d.waitFor("Unknown request type 77")) << d.output();
}

TEST(JobwatchdProcess, RestartIsAnsweredThenANewProcessServes) {
  if (getuid() != 0 && QueryCluster::me().empty()) GTEST_SKIP();
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  const int s = sendRequest(d.port(), BATCH_JOBWATCHD_RESTART);
  ASSERT_GE(s, 0);
  VNHeader hdr{};
  std::vector<char> body;
  ASSERT_TRUE(readMessage(s, hdr, body)) << d.output();
  EXPECT_EQ(hdr.opCode, 0);
  close(s);
  EXPECT_EQ(d.wait(), DIE_SERVICE_RESIGN & 0xff) << "the old process hands over";
  ASSERT_TRUE(d.waitFor("The service is ready.", 2)) << d.output();
  // The new process, whose id its ready line carries.
  const std::string out = d.output();
  std::smatch m;
  const std::string last = out.substr(out.rfind("\n", out.rfind("The service is ready.")) + 1);
  ASSERT_TRUE(std::regex_search(last, m, std::regex(R"( (\d+) main: Total)"))) << last;
  const pid_t fresh = pid_t(std::stoi(m[1]));
  d.adopt(fresh);
  const jobInfoReq2 q = allJobs();
  const int again = sendRequest(d.port(), BATCH_JOB_INFO, &q);
  ASSERT_GE(again, 0);
  EXPECT_EQ(readReply(again).jobs.size(), 6u);
  close(again);
  kill(fresh, SIGTERM);
}

TEST(JobwatchdProcess, SigtermEndsWithItsNumber) {
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  kill(d.pid(), SIGTERM);
  EXPECT_EQ(d.wait(), SIGTERM);
  EXPECT_NE(d.output().find("Got signal SIGTERM; existing..."), std::string::npos) << d.output();
}

TEST(JobwatchdProcess, NotTheMasterResignsWith302) {
  Daemon d({"hostb", "", false});
  d.start();
  EXPECT_EQ(d.wait(), DIE_SERVICE_RESIGN & 0xff) << d.output();
  EXPECT_NE(d.output().find("Local host is not master hostb"), std::string::npos) << d.output();
}

TEST(JobwatchdProcess, MasterMovingElsewhereEndsTheServiceWith302) {
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  d.cluster().command("master hostb");
  // The master is checked every 5 seconds.
  EXPECT_EQ(d.wait(), DIE_SERVICE_RESIGN & 0xff) << d.output();
  EXPECT_NE(d.output().find("resigned. Exiting."), std::string::npos) << d.output();
}

TEST(JobwatchdProcess, DisabledByItsSettingsResignsWith302) {
  Daemon d({"", "", false});
  std::ofstream(d.path("etc/jobwatchd.yaml")) << "jobwatchd_enabled: n\n";
  d.start();
  EXPECT_EQ(d.wait(), DIE_SERVICE_RESIGN & 0xff) << d.output();
  EXPECT_NE(d.output().find("jobwatchd is disabled according to jobwatchd.yaml"),
            std::string::npos);
}

TEST(JobwatchdProcess, FailedRestartIsMailedToTheAdministrator) {
  Daemon d;
  ASSERT_TRUE(d.startReady()) << d.output();
  // The program it would run again is gone.
  unlink(d.binary().c_str());
  const int s = sendRequest(d.port(), BATCH_JOBWATCHD_RESTART);
  ASSERT_GE(s, 0);
  VNHeader hdr{};
  std::vector<char> body;
  ASSERT_TRUE(readMessage(s, hdr, body));
  close(s);
  ASSERT_TRUE(d.waitFor("Failed to restart JOBWATCHD")) << d.output();
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end && slurp(d.path("mail")).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string mail = slurp(d.path("mail"));
  EXPECT_NE(mail.find("To: " + d.me() + "\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: VNSCHED on "), std::string::npos) << mail;
  EXPECT_NE(mail.find("Failed to restart JOBWATCHD: "), std::string::npos) << mail;
}

} // namespace
