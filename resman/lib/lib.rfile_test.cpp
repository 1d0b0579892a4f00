// The remote file client against the file server task of the vnexe stand-in: a large file
// there and back, the host limit and its eviction, the descriptor table, remote errors,
// listings, and a read reply longer than asked.
#include "lib.rexec.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <random>
#include <unistd.h>

using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

size_t countWith(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Six hosts hosta .. hostf on 127.0.0.2 .. 127.0.0.7, the task terminal stand-in for the
// file server tasks' starts, and a fresh client.
class RemoteFiles : public ::testing::Test {
protected:
  void SetUp() override {
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                      "terminals";
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    client_.emplace(exe_);
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  }
  void TearDown() override {
    rfReset_();
    ttAttach_(-1, 0);
  }
  static std::vector<std::pair<std::string, std::string>> sixHosts() {
    std::vector<std::pair<std::string, std::string>> h;
    for (int k = 0; k < 6; k++)
      h.push_back({std::string("host") + char('a' + k), "127.0.0." + std::to_string(k + 2)});
    return h;
  }

  VnexeStandIn exe_{sixHosts()};
  TempDir dir_;
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", std::nullopt};
  std::optional<VnexeClient> client_;
};

TEST_F(RemoteFiles, TenMebibytesGoThereAndComeBackWhole) {
  std::string data(10 << 20, '\0');
  std::mt19937 gen(7);
  for (char &c : data) c = char(gen());
  std::string path = dir_.path() + "/big";
  int fd = vnRopen("hosta", path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << vnSysMsg();
  for (size_t off = 0; off < data.size(); off += 65536)
    ASSERT_EQ(vnRwrite(fd, data.data() + off, 65536), 65536) << off;
  struct stat st {};
  ASSERT_EQ(vnRfstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, off_t(data.size()));
  EXPECT_EQ(vnRclose(fd), 0);

  fd = vnRopen("hosta", path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  std::string back;
  std::vector<char> buf(1 << 20);
  for (int n; (n = vnRread(fd, buf.data(), int(buf.size()))) > 0;)
    back.append(buf.data(), size_t(n));
  EXPECT_TRUE(back == data) << "read " << back.size() << " bytes";
  EXPECT_EQ(vnRlseek(fd, 100, SEEK_SET), 100);
  char ten[10];
  EXPECT_EQ(vnRread(fd, ten, 10), 10);
  EXPECT_EQ(std::string(ten, 10), data.substr(100, 10));
  EXPECT_EQ(vnRclose(fd), 0);
  EXPECT_EQ(countWith(exe_.requests(), "file server rpid="), 1u) << "one server for the host";
}

TEST_F(RemoteFiles, SixthHostReplacesTheLeastRecentlyUsedIdleOneButNeverTheNewest) {
  FakeClock clock(1000);
  std::string path = dir_.path();
  struct stat st;
  for (const char *h : {"hosta", "hostb", "hostc", "hostd", "hoste"}) {
    ASSERT_EQ(vnRstat(h, path.c_str(), &st), 0) << h << ": " << vnSysMsg();
    clock.advance(10);
  }
  ASSERT_EQ(vnRstat("hosta", path.c_str(), &st), 0); // a is used again: b is the oldest now
  clock.advance(10);
  EXPECT_EQ(rfHostCount_(), 5);
  ASSERT_EQ(vnRstat("hostf", path.c_str(), &st), 0);
  EXPECT_EQ(rfHostCount_(), 5);
  auto log = exe_.requests();
  EXPECT_EQ(countWith(log, "hostb RF op=9 terminate"), 1u);
  EXPECT_EQ(countWith(log, "terminate"), 1u);
}

TEST_F(RemoteFiles, HostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne) {
  FakeClock clock(1000);
  std::string path = dir_.write("f", "x");
  std::vector<int> fds;
  for (const char *h : {"hosta", "hostb", "hostc", "hostd", "hoste", "hostf"}) {
    int fd = vnRopen(h, path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << h;
    fds.push_back(fd);
    clock.advance(1);
  }
  EXPECT_EQ(rfHostCount_(), 6);
  EXPECT_EQ(vnRclose(fds[2]), 0);
  EXPECT_EQ(rfHostCount_(), 5) << "a host without open files over the limit is ended";
  EXPECT_EQ(vnRclose(fds[2]), -1) << "the descriptor is free";
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(RemoteFiles, The257thOpenFileGrowsTheTable) {
  std::string path = dir_.write("f", "x");
  for (int k = 0; k < 256; k++) ASSERT_EQ(vnRopen("hosta", path.c_str(), O_RDONLY, 0), k);
  EXPECT_EQ(rfTableSize_(), 256);
  EXPECT_EQ(vnRopen("hosta", path.c_str(), O_RDONLY, 0), 256);
  EXPECT_EQ(rfTableSize_(), 512);
  EXPECT_EQ(vnRclose(7), 0);
  EXPECT_EQ(vnRopen("hosta", path.c_str(), O_RDONLY, 0), 7) << "the lowest free descriptor";
}

TEST_F(RemoteFiles, RemoteFailuresSetErrnoAndFileOperationFailed) {
  std::string missing = dir_.path() + "/none";
  errno = 0;
  EXPECT_EQ(vnRopen("hosta", missing.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_EQ(vnRstat("hosta", missing.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(vnRunLink("hosta", missing.c_str()), -1);
  std::string made = dir_.path() + "/made";
  EXPECT_EQ(vnRmkdir("hosta", made.c_str(), 0700), 0);
  EXPECT_EQ(vnRmkdir("hosta", made.c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(vnRfControl(0, 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
  EXPECT_EQ(vnRfControl(1, 5), -1);
  EXPECT_EQ(vnRread(3, nullptr, 0), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_ARGS);
}

TEST_F(RemoteFiles, ListingsMountHostAndTermination) {
  dir_.write("tree/a.txt", "1");
  dir_.write("tree/sub/b.txt", "2");
  std::string tree = dir_.path() + "/tree";
  rfiles *files = vnRfiles("hosta", tree.c_str());
  ASSERT_NE(files, nullptr) << vnSysMsg();
  ASSERT_EQ(files->nfiles, 2);
  EXPECT_EQ(std::string(files->files[0]), tree + "/a.txt");
  EXPECT_EQ(std::string(files->files[1]), tree + "/sub/b.txt");
  rfiles *dirs = vnRdirs("hosta", tree.c_str());
  ASSERT_NE(dirs, nullptr);
  ASSERT_EQ(dirs->nfiles, 1);
  EXPECT_EQ(std::string(dirs->files[0]), tree + "/sub");
  EXPECT_EQ(files->nfiles, 2) << "each listing keeps its own record";
  const char *mnt = vnRgetMntHost("hosta", tree.c_str());
  ASSERT_NE(mnt, nullptr);
  EXPECT_STREQ(mnt, "hosta");
  EXPECT_EQ(vnRfTerminate("hosta"), 0);
  EXPECT_EQ(rfHostCount_(), 0);
  EXPECT_EQ(vnRfTerminate("hosta"), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
}

TEST_F(RemoteFiles, ReadReplyLongerThanAskedIsRefused) {
  std::string path = dir_.write("f", "0123456789");
  int fd = vnRopen("hosta", path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  exe_.command("rfoverread hosta");
  char buf[32];
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(vnRread(fd, buf, 4), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_EQ(std::string(buf + 4, 28), std::string(28, '\0')) << "nothing past what was asked";
  EXPECT_EQ(vnRread(fd, buf, 4), 4) << "the connection stays in step";
  EXPECT_EQ(std::string(buf, 4), "4567");
}

std::vector<std::string> filesOf(const rfiles *rf) {
  std::vector<std::string> out;
  for (int i = 0; rf && i < rf->nfiles; i++) out.emplace_back(rf->files[i]);
  return out;
}

TEST(FileList, DirectoriesFilesAndPatternsAsTheServerListsThem) {
  TempDir d;
  d.write("t/a.txt", "1");
  d.write("t/b.log", "2");
  d.write("t/sub/c.txt", "3");
  d.write("t/sub/deeper/e.txt", "4");
  std::string t = d.path() + "/t";
  rfiles *rf = fileList(t.c_str(), 2, 0);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(filesOf(rf), (std::vector<std::string>{t + "/a.txt", t + "/b.log", t + "/sub/c.txt",
                                                   t + "/sub/deeper/e.txt"}));
  EXPECT_EQ(std::string(rf->dir), t);
  EXPECT_EQ(filesOf(fileList(t.c_str(), 2, 1)),
            (std::vector<std::string>{t + "/sub", t + "/sub/deeper"}))
      << "directories before their contents";
  rf = fileList((t + "/b.log").c_str(), 2, 0);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(filesOf(rf), (std::vector<std::string>{t + "/b.log"}));
  EXPECT_EQ(std::string(rf->dir), t);
  rf = fileList((t + "/*.txt").c_str(), 2, 0);
  ASSERT_NE(rf, nullptr) << "a missing path is a pattern in its parent";
  EXPECT_EQ(filesOf(rf), (std::vector<std::string>{t + "/a.txt"})) << "without descending";
  EXPECT_EQ(std::string(rf->dir), t);
  EXPECT_EQ(fileList("", 2, 0), nullptr);
  EXPECT_EQ(fileList("/dev/null", 2, 0), nullptr) << "neither directory nor regular file";
}

TEST(FileList, RelativeSpecificationsStartAtHomeForTheServerAndHereOtherwise) {
  TempDir d;
  d.write("rel/x", "1");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  rfiles *rf = fileList("rel", 0, 0);
  std::vector<std::string> here = filesOf(rf);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(here.size(), 1u);
  EXPECT_NE(here[0].find("/rel/x"), std::string::npos);
  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  rf = fileList("no-such-name-here-*", 2, 0);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(std::string(rf->dir), std::string(pw->pw_dir)) << "home for the server's scope";
  EXPECT_EQ(rf->nfiles, 0);
}

} // namespace
