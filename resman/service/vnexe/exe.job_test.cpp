// Job mode through the real program: with a call-back port the job's terminal process gets
// the job id, the output tagged 1 and the exit status; without one the task writes to the
// server's own output and the server ends with the task's exit code.
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using vorntest::MiniCluster;
using vorntest::TempDir;

namespace {

// The fixture builds a two-host mini cluster, and the tests then run the real server binary
// against it: start forks and executes it, readAll or a listening socket takes what it produces,
// and exitOf reaps it. SetUp has to come first, because start hands the cluster's configuration
// directory to the child.
class JobMode : public ::testing::Test {
protected:
  void SetUp() override {
    std::ostringstream fx;
    fx << "cluster: mini\nmanager: root\nmanagerId: 0\nmaster: hostA\nconf: {"
       << "VN_API_CONNTIMEOUT: \"1\", VN_API_RECVTIMEOUT: \"2\", VN_SERVERDIR: \""
       << serverDir_.path() << "\", VN_LOGDIR: \"" << logDir_.path()
       << "\", VN_EXE_TIMEOUT: \"5\"}\n"
       << "hosts:\n  - {name: hostA, addr: 127.0.0.2, server: true}\n"
       << "  - {name: jm, addr: 127.0.0.3, server: true}\n";
    cluster_ = std::make_unique<MiniCluster>(fx.str());
  }
  // Starts vnexe with the words after its name; its standard output is read through out.
  pid_t start(const std::vector<std::string> &words, const std::vector<std::string> &env,
              int *out) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      setenv("VN_ENVDIR", cluster_->confDir().c_str(), 1);
      unsetenv("VN_CONFDIR");
      // Job variables inherited from the caller's shell would leak into the server; once they are
      // removed, env alone decides, which the test without a job id depends on.
      unsetenv("VN_JOBID");
      unsetenv("VN_REMOTEJID");
      // putenv keeps the pointer it is given instead of copying the text, hence the strdup.
      for (const std::string &e : env) putenv(strdup(e.c_str()));
      std::vector<char *> argv{const_cast<char *>("vnexe")};
      for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
      argv.push_back(nullptr);
      execv(VORN_VNEXE_BIN, argv.data());
      // Reached only when execv fails; _exit keeps the forked copy from running the test program's
      // exit handlers.
      _exit(127);
    }
    // While the parent held a write end, readAll would not see the end of the output.
    close(p[1]);
    *out = p[0];
    return pid;
  }
  // The exit status, waiting 20 s at most; -1 when it did not end.
  static int exitOf(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int st;
      // A server ended by a signal gives -2, which keeps it apart from the timeout's -1.
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  // Takes over fd and closes it. Reading stops at end of file, on an error or after 10 s of
  // silence, and that limit starts afresh with each chunk.
  static std::string readAll(int fd) {
    std::string all;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, size_t(n));
    }
    close(fd);
    return all;
  }
  // Members are destroyed in reverse order, so the cluster goes before the directories its
  // configuration names.
  TempDir serverDir_, logDir_;
  std::unique_ptr<MiniCluster> cluster_;
};

// A stream socket may return less than was asked for, so the reads are repeated until n bytes are
// there. On false, buf may be partly filled.
bool readFull(int fd, char *buf, size_t n) {
  for (size_t have = 0; have < n;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    const ssize_t r = read(fd, buf + have, n - have);
    if (r <= 0) return false;
    have += size_t(r);
  }
  return true;
}

// The bytes pass through uint8_t because a plain char may be signed, and 0xff would otherwise
// spread ones over the higher bytes. For example, 00 00 01 00 gives 256.
int be32(const char *p) {
  return int(uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 |
             uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]));
}

TEST_F(JobMode, WithACallBackPortTheLinkCarriesTheJob) {
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  // Listening starts before the fork, so the server's connection can wait in the backlog until
  // accept.
  listen(ls, 2);
  const int port = vorntest::boundPort(ls);
  int out;
  const pid_t pid =
      start({"-m", "jm", "-p", std::to_string(port), "/bin/sh", "-c", "echo hi; exit 4"},
            {"VN_JOBID=42", "USER=nobody"}, &out);
  pollfd p{ls, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 15000), 1);
  const int tt = accept(ls, nullptr, nullptr);
  std::string seen;
  // Each message is a 16-byte header, with the code in bytes 2-3, the body length in 4-7 and the
  // tag in 10-11, followed by the body. The loop ends at the first status or when the link breaks.
  for (int statuses = 0; statuses == 0;) {
    char h[16];
    if (!readFull(tt, h, 16)) break;
    const int op = int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
    const int tag = uint8_t(h[10]) << 8 | uint8_t(h[11]);
    std::string body(size_t(be32(h + 4)), '\0');
    // The body is read even for codes not recorded below; otherwise the next header would be taken
    // from the middle of it.
    if (!body.empty() && !readFull(tt, body.data(), body.size())) break;
    if (op == EXE2TT_CONNECT) seen += "CONNECT " + std::to_string(be32(body.data())) + "\n";
    if (op == EXE2TT_STDOUT) seen += "STDOUT " + std::to_string(tag) + " <" + body + ">\n";
    if (op == EXE2TT_EOF) seen += "EOF " + std::to_string(tag) + "\n";
    if (op == EXE2TT_STATUS) {
      seen += "STATUS " + std::to_string(tag) + " " + std::to_string(be32(body.data() + 4)) + "\n";
      ++statuses;
    }
  }
  EXPECT_EQ(seen.rfind("CONNECT 42\nSTDOUT 1 <hi\n>\n", 0), 0u) << seen;
  // The status travels in wait form: exit code 4 becomes 4 << 8, so the text looked for is "STATUS
  // 1 1024".
  EXPECT_NE(seen.find("STATUS 1 " + std::to_string(4 << 8) + "\n"), std::string::npos) << seen;
  close(tt);
  close(ls);
  EXPECT_EQ(exitOf(pid), 4);
  close(out);
}

TEST_F(JobMode, WithoutAPortTheTaskWritesToTheServersOutputAndItsCodeIsTheServers) {
  int out;
  const pid_t pid =
      start({"-m", "jm", "/bin/sh", "-c", "echo out; exit 3"}, {"VN_JOBID=7", "USER=nobody"}, &out);
  EXPECT_EQ(readAll(out), "out\n");
  EXPECT_EQ(exitOf(pid), 3);
}

// The job file names the accounting file; the job's line goes there once, and the task is
// told the file's name.
TEST_F(JobMode, TheJobsLineGoesIntoItsAccountingFile) {
  // The expected name is derived from the job file: /spool/job.N gives .job.N.acct in TMPDIR, or
  // in /tmp when TMPDIR is unset or empty.
  const std::string acct =
      std::string(getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/.job." +
      std::to_string(getpid()) + ".acct";
  unlink(acct.c_str());
  int out;
  const pid_t pid = start(
      {"-m", "jm", "/bin/sh", "-c", "echo $VN_ACCT_FILE; exit 5"},
      {"VN_JOBID=9", "USER=nobody", "VN_JOBFILENAME=/spool/job." + std::to_string(getpid())}, &out);
  // execv expands nothing, so it is the task's own shell that replaces $VN_ACCT_FILE, which proves
  // that the task's environment holds the name.
  EXPECT_EQ(readAll(out), acct + "\n");
  EXPECT_EQ(exitOf(pid), 5);
  std::ifstream in(acct);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find(" \"nobody\" " + std::to_string(5 << 8) + " "), std::string::npos) << line;
  EXPECT_NE(line.find("\"/bin/sh -c echo $VN_ACCT_FILE; exit 5\""), std::string::npos) << line;
  unlink(acct.c_str());
}

TEST_F(JobMode, WithoutAJobIdTheServerGivesUp) {
  int out;
  const pid_t pid = start({"-m", "jm", "-p", "1", "/bin/true"}, {"USER=nobody"}, &out);
  EXPECT_EQ(exitOf(pid), 255);
  close(out);
  std::string log;
  DIR *d = opendir(logDir_.path().c_str());
  // When opendir failed, the loop is skipped and the check below fails with an empty log.
  while (dirent *e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(logDir_.path() + "/" + e->d_name);
    std::stringstream ss;
    ss << in.rdbuf();
    log += ss.str();
  }
  if (d) closedir(d);
  EXPECT_NE(log.find("vnJobStart: getenv(VN_JOBID) failed."), std::string::npos) << log;
}

// X11 forwarding: the server announces itself on the link and waits in a directory of its
// own for the peer that writes the display; the job sees DISPLAY and XAUTHORITY.
class JobX11 : public JobMode {
protected:
  // The port has to be known before dir_ can be built, since the directory is named after it: port
  // 40001 gives /tmp/.qz40001.
  void SetUp() override {
    JobMode::SetUp();
    ls_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &sa.sin_addr);
    ASSERT_EQ(bind(ls_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    listen(ls_, 2);
    port_ = vorntest::boundPort(ls_);
    dir_ = "/tmp/.qz" + std::to_string(port_);
  }
  void TearDown() override {
    close(ls_);
    // The socket goes first because rmdir removes only an empty directory; both calls simply fail
    // when nothing is there.
    unlink((dir_ + "/socket").c_str());
    rmdir(dir_.c_str());
  }
  pid_t startJob(int *out) {
    return start(
        {"-m", "jm", "-p", std::to_string(port_), "/bin/sh", "-c", "echo \"$DISPLAY $XAUTHORITY\""},
        {"VN_JOBID=42", "USER=nobody", "VSUB_SSHXFWD=1"}, out);
  }
  // The next message of the link: its code, tag and body; code -1 when none came.
  static int next(int tt, int *tag, std::string *body) {
    char h[16];
    if (!readFull(tt, h, 16)) return -1;
    *tag = uint8_t(h[10]) << 8 | uint8_t(h[11]);
    body->assign(size_t(be32(h + 4)), '\0');
    if (!body->empty() && !readFull(tt, body->data(), body->size())) return -1;
    return int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3])));
  }
  int ls_ = -1, port_ = 0;
  std::string dir_;
};

TEST_F(JobX11, TheDisplayComesThroughASocketInAPrivateDirectory) {
  int out;
  const pid_t pid = startJob(&out);
  pollfd p{ls_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 15000), 1);
  const int tt = accept(ls_, nullptr, nullptr);
  int tag, op;
  std::string body;
  while ((op = next(tt, &tag, &body)) == EXE2TT_CONNECT) {
  }
  ASSERT_EQ(op, EXE2TT_SSH);
  // The host's name, the server's pid and the port.
  ASSERT_GE(body.size(), 12u);
  // Counted from the end, because the host name in front varies in length.
  EXPECT_EQ(be32(body.data() + body.size() - 8), pid);
  EXPECT_EQ(be32(body.data() + body.size() - 4), port_);
  struct stat st;
  // The directory has to be examined before the display is sent, as it is gone afterwards.
  ASSERT_EQ(lstat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "nobody else may enter";
  EXPECT_EQ(st.st_uid, getuid()) << "the job's user's own";
  const int x = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  snprintf(ua.sun_path, sizeof ua.sun_path, "%s/socket", dir_.c_str());
  ASSERT_EQ(connect(x, reinterpret_cast<sockaddr *>(&ua), sizeof ua), 0);
  ASSERT_EQ(write(x, ":12.0", 5), 5);
  close(x);
  std::string output;
  // Output may be split over several messages, so the pieces are joined until the status comes or
  // the link ends.
  while ((op = next(tt, &tag, &body)) >= 0 && op != EXE2TT_STATUS)
    if (op == EXE2TT_STDOUT) output += body;
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(output, ":12.0 " + std::string(pw->pw_dir) + "/.Xauthority\n");
  EXPECT_NE(lstat(dir_.c_str(), &st), 0) << "the directory is gone once the display came";
  close(tt);
  EXPECT_EQ(exitOf(pid), 0);
  close(out);
}

TEST_F(JobX11, ADirectoryOthersCanEnterIsNeverUsed) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  // The mode given to mkdir is cut by the umask, while chmod sets 0777 exactly.
  chmod(dir_.c_str(), 0777);
  int out;
  const pid_t pid = startJob(&out);
  pollfd p{ls_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 15000), 1);
  const int tt = accept(ls_, nullptr, nullptr);
  EXPECT_EQ(exitOf(pid), 255);
  struct stat st;
  EXPECT_NE(lstat((dir_ + "/socket").c_str(), &st), 0) << "no socket was made there";
  close(tt);
  close(out);
}

} // namespace
