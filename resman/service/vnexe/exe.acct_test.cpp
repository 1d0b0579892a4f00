// The task accounting log through the real server as a test user: the line of an ended task
// field by field, and appends the root refuses for files that are not a per-client server's
// own temporary file. The server runs as root: these need root.
#include "exe.testclient.h"
#include "exe.testserver.h"
#include "lib.h"
#include "minicluster.h"
#include "testenv.h"
#include "vnexe.h"
#include "vnsched.events.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using vorntest::ChildRun;
using vorntest::ScopedUser;
using vorntest::TempDir;
using namespace vnexetest;

namespace {

std::string machine() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

// A request on the root's control socket from this process; the answer code.
int askRoot(int port, int opCode, const std::string &path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = vorntest::loopbackAddr(uint16_t(port + 5));
  if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
    close(s);
    return -1;
  }
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  stringLen sl{name.data(), int(name.size())};
  VNHeader hdr;
  initVNHeader_(&hdr);
  hdr.opCode = int16_t(opCode);
  char buf[8192];
  writeEncodeMsg_(s, buf, sizeof buf, &hdr, &sl, b_write_fix, xdr_stringLen, 0);
  char h[16];
  const bool got = readFull(s, h, 16, 10000);
  close(s);
  return got ? int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3]))) : -1;
}

class TaskLog : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "vnexe runs as root and switches users: needs root";
    ASSERT_TRUE(user_.ok());
    server_ = std::make_unique<Server>(
        ServerOptions{{{"VN_EXE_ACCT", ""}, {"VN_EXE_ACCTDIR", dir_.path()}}});
    logFile_ = dir_.path() + "/vn.tacct." + machine();
  }
  std::string logText() const {
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ScopedUser user_;
  TempDir dir_;
  std::unique_ptr<Server> server_;
  std::string logFile_;
};

TEST_F(TaskLog, AnEndedTaskIsOneLineFieldByField) {
  ChildRun run = oneTask(*server_, user_, 0, 1, {"/bin/sh", "-c", "exit 2", "say \"hi\""});
  ASSERT_EQ(run.status, 0) << run.err << server_->log();
  ASSERT_TRUE(has(run.out, "STATUS 1 ")) << run.out;
  // The root appends after the task's status went out.
  for (int i = 0; i < 200 && logText().empty(); ++i) usleep(20000);
  const std::string text = logText();
  ASSERT_FALSE(text.empty()) << server_->log();
  EXPECT_NE(text.find("\"/bin/sh -c exit 2 say \"\"hi\"\"\""), std::string::npos) << text;
  FILE *fp = fopen(logFile_.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int line = 0;
  vnAcctRec *rec = vnReadAcctRecord(fp, &line);
  ASSERT_NE(rec, nullptr) << text;
  EXPECT_GT(rec->pid, 0);
  EXPECT_STREQ(rec->username, user_.name().c_str());
  EXPECT_EQ(rec->exitStatus, 2 << 8);
  EXPECT_LE(rec->dispTime, rec->termTime);
  EXPECT_GT(rec->dispTime, time(nullptr) - 60);
  EXPECT_STREQ(rec->fromHost, "localhost");
  EXPECT_STREQ(rec->execHost, machine().c_str());
  EXPECT_STREQ(rec->cwd, "/tmp");
  EXPECT_STREQ(rec->cmdln, "/bin/sh -c exit 2 say \"hi\"");
  EXPECT_GE(rec->vnRu.ru_utime, 0);
  EXPECT_EQ(vnReadAcctRecord(fp, &line), nullptr);
  fclose(fp);
  // The temporary file went with the request.
  const std::string tmp = "/tmp/vn.tacct." + machine() + ".";
  EXPECT_EQ(system(("ls " + tmp + "* >/dev/null 2>&1").c_str()) == 0, false);
}

// A request on the control socket from outside the server: dropped before it is read.
TEST_F(TaskLog, AnAppendAskedFromOutsideTheServerIsDropped) {
  const std::string forged = "/tmp/vn.tacct." + machine() + "." + std::to_string(getpid()) + ".1";
  std::ofstream(forged) << "1 \"forged\" 0 0 0 \"\" \"\" \"\" \"\"\n";
  EXPECT_EQ(askRoot(server_->port(), EXE_ACCT, forged), -1) << "no answer";
  unlink(forged.c_str());
  EXPECT_EQ(logText(), "");
  EXPECT_TRUE(server_->logged("without this server's token; dropped")) << server_->log();
}

// The root's own check, for a request that did come from one of its per-client servers: a
// file of the right name whose writer is not one of them, one that is a link to a file of
// root's, and a file that is not of the pattern at all.
TEST(TaskLogRoot, TheRootAppendsOnlyAPerClientServersOwnFile) {
  if (geteuid() != 0) GTEST_SKIP() << "the check reads other processes' owners: needs root";
  TempDir dir;
  snprintf(Myhost, sizeof Myhost, "%s", machine().c_str());
  snprintf(exeAcctFile, sizeof exeAcctFile, "%s/vn.tacct.%s", dir.path().c_str(), Myhost);
  const std::string forged = "/tmp/vn.tacct." + machine() + "." + std::to_string(getpid()) + ".1";
  std::ofstream(forged) << "1 \"forged\" 0 0 0 \"\" \"\" \"\" \"\"\n";
  const std::string other = "/tmp/vn.tacct." + machine() + ".1.1";
  symlink("/etc/passwd", other.c_str());
  for (const std::string &path :
       {forged, other, std::string("/etc/passwd"), "/tmp/vn.tacct." + machine() + ".x.1"}) {
    SCOPED_TRACE(path);
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    stringLen sl{name.data(), int(name.size())};
    char body[8192];
    XDR x;
    xdrmem_create(&x, body, sizeof body, XDR_ENCODE);
    ASSERT_TRUE(xdr_stringLen(&x, &sl, nullptr));
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = EXE_ACCT;
    hdr.length = xdr_getpos(&x);
    xdr_destroy(&x);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    exeParentWriteAcct(&hdr, body, sv[0]);
    char h[16];
    ASSERT_TRUE(readFull(sv[1], h, 16, 1000));
    EXPECT_EQ(int16_t(uint16_t(uint8_t(h[2]) << 8 | uint8_t(h[3]))), EXEE_DENIED);
    close(sv[0]);
    close(sv[1]);
  }
  unlink(forged.c_str());
  unlink(other.c_str());
  struct stat st;
  EXPECT_NE(stat(exeAcctFile, &st), 0) << "nothing appended";
}

TEST_F(TaskLog, ALinkedLogFileDisablesLogging) {
  server_.reset();
  unlink(logFile_.c_str());
  const std::string target = dir_.path() + "/elsewhere";
  std::ofstream(target) << "keep\n";
  ASSERT_EQ(symlink(target.c_str(), logFile_.c_str()), 0);
  server_ = std::make_unique<Server>(
      ServerOptions{{{"VN_EXE_ACCT", ""}, {"VN_EXE_ACCTDIR", dir_.path()}}});
  EXPECT_TRUE(server_->logged("is not a regular file, file untouched")) << server_->log();
  ChildRun run = oneTask(*server_, user_, 0, 1, {"true"});
  ASSERT_EQ(run.status, 0) << run.err;
  usleep(300000);
  std::ifstream in(target);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "keep\n");
}

} // namespace
