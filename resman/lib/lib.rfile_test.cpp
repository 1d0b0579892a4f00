// The remote file client against the file server task of the vnexe stand-in: the cases any
// file server passes (the real server's tests run them too), with what the stand-in's request
// log shows, and a read reply longer than asked.
#include "lib.rexec.h"
#include "lib.rfile_cases.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

// Counts lines, not occurrences: find yields npos when the text is absent, so a line adds 1 or 0
// even if it holds the text twice.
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
    // The skip returns from SetUp with client_ still empty; TearDown runs all the same and must
    // cope with that.
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                      "terminals";
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before the client below is made. Append mode keeps what vn.conf held already.
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    client_.emplace(exe_);
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  }
  void TearDown() override {
    rfReset_();
    ttAttach_(-1, 0);
  }
  // Static because the initialiser of exe_ calls it while the fixture is still being built.
  static std::vector<std::pair<std::string, std::string>> sixHosts() {
    std::vector<std::pair<std::string, std::string>> h;
    for (int k = 0; k < 6; k++)
      h.push_back({std::string("host") + char('a' + k), "127.0.0." + std::to_string(k + 2)});
    return h;
  }

  rfcases::Target target() const;

  VnexeStandIn exe_{sixHosts()};
  TempDir dir_;
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", std::nullopt};
  std::optional<VnexeClient> client_;
};

// The order counts: the shared cases pick hosts by index, and the log checks below rely on
// hosts[0] being hosta and hosts[1] being hostb.
rfcases::Target RemoteFiles::target() const {
  return {{"hosta", "hostb", "hostc", "hostd", "hoste", "hostf"}, dir_.path()};
}

TEST_F(RemoteFiles, TenMebibytesGoThereAndComeBackWhole) {
  rfcases::tenMebibytesGoThereAndComeBackWhole(target());
  EXPECT_EQ(countWith(exe_.requests(), "file server rpid="), 1u) << "one server for the host";
}

TEST_F(RemoteFiles, SixthHostReplacesTheLeastRecentlyUsedIdleOneButNeverTheNewest) {
  // hosta to hoste are used at 1000, 1010, 1020, 1030 and 1040, hosta again at 1050 and hostf at
  // 1060. That leaves hostb, last used at 1010, as the oldest.
  FakeClock clock(1000);
  rfcases::sixthHostReplacesTheLeastRecentlyUsedIdleOne(target(), clock);
  // The case's own terminate gets no reply: its log line is waited for.
  auto log = exe_.waitForRequest("hosta RF op=9 terminate");
  // The case also asks to terminate hostb after it was given up; a count of one shows that this
  // refused call sent nothing.
  EXPECT_EQ(countWith(log, "hostb RF op=9 terminate"), 1u);
  EXPECT_EQ(countWith(log, "terminate"), 2u) << "the one given up and the one ended by the case";
}

TEST_F(RemoteFiles, HostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne) {
  FakeClock clock(1000);
  rfcases::hostsWithOpenFilesStayAndTheLastCloseEndsTheExtraOne(target(), clock);
}

TEST_F(RemoteFiles, The257thOpenFileGrowsTheTable) {
  // The case expects descriptors 0 to 255 in order, so no earlier test may leave a remote file
  // open in this process.
  rfcases::the257thOpenFileGrowsTheTable(target());
}

TEST_F(RemoteFiles, RemoteFailuresSetErrnoAndFileOperationFailed) {
  rfcases::remoteFailuresSetErrnoAndFileOperationFailed(target());
}

TEST_F(RemoteFiles, ListingsMountHostAndTermination) {
  std::string tree = dir_.path();
  // Asked before the shared case, which terminates hosta's server and then expects no host to be
  // left.
  const char *mnt = vnRgetMntHost("hosta", tree.c_str());
  ASSERT_NE(mnt, nullptr);
  EXPECT_STREQ(mnt, "hosta") << "the stand-in answers with its host's name";
  rfcases::listingsAndTermination(target());
}

TEST_F(RemoteFiles, ReadReplyLongerThanAskedIsRefused) {
  std::string path = dir_.write("f", "0123456789");
  int fd = vnRopen("hosta", path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  exe_.command("rfoverread hosta");
  char buf[32];
  // The zero fill makes a write past the four bytes asked for visible in buf[4] to buf[31].
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(vnRread(fd, buf, 4), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  EXPECT_EQ(std::string(buf + 4, 28), std::string(28, '\0')) << "nothing past what was asked";
  EXPECT_EQ(vnRread(fd, buf, 4), 4) << "the connection stays in step";
  // The refused read still moved the server's position by four, so the next one starts at "4" and
  // not at "0".
  EXPECT_EQ(std::string(buf, 4), "4567");
}

// A null list gives an empty vector, so a failed listing shows up as a mismatch instead of a
// crash. The names are copied and do not depend on the record afterwards.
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
  // The old directory is restored before the size is asserted: a failing ASSERT leaves the test at
  // once and would strand later tests in the temporary directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(here.size(), 1u);
  // Only the tail is compared, so a temporary directory reached through a symbolic link passes as
  // well.
  EXPECT_NE(here[0].find("/rel/x"), std::string::npos);
  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // A pattern that matches nothing still gives a record with no files, and its dir shows where the
  // search began.
  rf = fileList("no-such-name-here-*", 2, 0);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(std::string(rf->dir), std::string(pw->pw_dir)) << "home for the server's scope";
  EXPECT_EQ(rf->nfiles, 0);
}

} // namespace
