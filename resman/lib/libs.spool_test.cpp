// Spooling against the minicluster's scheduler parameters: copies into per-submission
// directories, a second copy in the same second, removal of the whole directory and
// refusal of anything outside the spool layout, and the spool host read back from a path.
#include "libs.spool.h"

#include "libs.batchtest.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string spoolFixture(const std::string &spool) {
  return "cluster: mini\n"
         "manager: vnadmin\n"
         "admins: [vnadmin]\n"
         "master: hosta\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.2, server: true}\n"
         "vnsched:\n"
         "  parameters:\n"
         "    pjobSpoolDir: \"" +
         spool + " | \\\\\\\\srv\\\\spool\"\n";
}

FakeClock *theClock = nullptr;
void advanceClock(int seconds) {
  if (theClock) theClock->advance(seconds);
}

// A spool directory under a temporary directory, named by the scheduler's parameter with
// a Windows part behind the bar.
class Spool : public ::testing::Test {
protected:
  Spool() : mc_(spoolFixture(dir_.path() + "/spool")), client_(mc_) {
    mkdir((dir_.path() + "/spool").c_str(), 0755);
    batchtest::loadBatchKeys();
    spoolReset_();
  }
  ~Spool() override { spoolReset_(); }
  std::string spool() const { return dir_.path() + "/spool"; }

  TempDir dir_;
  BatchCluster mc_;
  ClusterClient client_;
};

TEST_F(Spool, UnixPartOfTheParameterIsTheSpoolDirectory) {
  const char *d = findSpoolDir("hosta");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d), spool());
  EXPECT_EQ(findSpoolDir(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

TEST_F(Spool, CopyLandsInItsOwnDirectoryAndRemovalTakesTheDirectoryWhole) {
  std::string src = dir_.write("job.in", "input data\n");
  vnSpoolInfo *info = chUserCopySpoolFile(src.c_str(), SPOOL_INPUT_FILE);
  ASSERT_NE(info, nullptr) << vnserrno;
  EXPECT_EQ(std::string(info->srcFile), src);
  std::string copy = info->spoolFile;
  std::string prefix = spool() + "/vn_indir/hosta.hosta.";
  ASSERT_EQ(copy.compare(0, prefix.size(), prefix), 0) << copy;
  EXPECT_EQ(copy.substr(copy.size() - 7), "/job.in");
  EXPECT_NE(copy.find("." + std::to_string(getpid()) + "/job.in"), std::string::npos) << copy;
  EXPECT_EQ(slurp(copy), "input data\n");
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((spool() + "/vn_indir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "users cannot remove each other's directories";
  char *host = getSpoolHostBySpoolFile(copy.c_str());
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host, "hosta");

  EXPECT_EQ(chUserRemoveSpoolFile("hosta", copy.c_str()), 0);
  std::string perSubmission = copy.substr(0, copy.rfind('/'));
  EXPECT_NE(access(perSubmission.c_str(), F_OK), 0) << "the whole directory goes";
  EXPECT_EQ(access((spool() + "/vn_indir").c_str(), F_OK), 0);
}

TEST_F(Spool, SecondCopyInTheSameSecondWaitsForANewTimeStamp) {
  FakeClock clock(1700000000);
  theClock = &clock;
  vnSleepFn previous = vnSetSleep_(advanceClock);
  std::string src = dir_.write("cmd", "echo hi\n");
  vnSpoolInfo *first = copySpoolFile(src.c_str(), SPOOL_COMMAND);
  ASSERT_NE(first, nullptr) << vnserrno;
  std::string one = first->spoolFile;
  // The same process, file and second: the directory exists, so a second later is used.
  vnSpoolInfo *second = copySpoolFile(src.c_str(), SPOOL_COMMAND);
  vnSetSleep_(previous);
  theClock = nullptr;
  ASSERT_NE(second, nullptr);
  std::string two = second->spoolFile;
  EXPECT_NE(one.find(".1700000000."), std::string::npos) << one;
  EXPECT_NE(two.find(".1700000001."), std::string::npos) << two;
  EXPECT_NE(one.find("/vn_cmddir/"), std::string::npos);
}

TEST_F(Spool, RelativeSourceInTheRootDirectoryGetsOneSlash) {
  std::string src = dir_.write("rel.in", "x");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  vnSpoolInfo *info = copySpoolFile(src.c_str() + 1, SPOOL_INPUT_FILE);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(info, nullptr) << vnserrno;
  EXPECT_EQ(std::string(info->srcFile), src);
}

TEST_F(Spool, MissingSourcesAndBadKindsAreRefused) {
  EXPECT_EQ(copySpoolFile((dir_.path() + "/none").c_str(), SPOOL_INPUT_FILE), nullptr);
  EXPECT_EQ(vnserrno, VNSE_SP_SRC_NOT_SEEN);
  EXPECT_EQ(copySpoolFile("", SPOOL_INPUT_FILE), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  std::string src = dir_.write("k", "x");
  EXPECT_EQ(copySpoolFile(src.c_str(), spoolOptions(7)), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

TEST_F(Spool, RemovalOfAnythingOutsideTheSpoolLayoutIsRefused) {
  dir_.write("elsewhere/precious", "1");
  dir_.write("spool/vn_indir/hosta.hosta.1.2/f", "2");
  ASSERT_EQ(symlink((dir_.path() + "/elsewhere").c_str(),
                    (spool() + "/vn_indir/hosta.hosta.3.4").c_str()),
            0);
  const std::string refused[] = {
      dir_.path() + "/elsewhere",
      spool() + "/vn_indir/../../elsewhere",
      spool(),
      spool() + "/vn_indir",
      spool() + "/other/hosta.hosta.1.2",
      spool() + "/vn_indir/hosta.hosta.3.4", // a link out of the spool
      spool() + "/vn_indir/hosta.hosta.1.2/f/../../..",
  };
  for (const std::string &p : refused) {
    vnserrno = 0;
    EXPECT_EQ(removeSpoolFile("hosta", p.c_str()), -1) << p;
    EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED) << p;
  }
  EXPECT_EQ(access((dir_.path() + "/elsewhere/precious").c_str(), F_OK), 0);
  EXPECT_EQ(removeSpoolFile("hosta", (spool() + "/vn_indir/hosta.hosta.1.2").c_str()), 0);
  EXPECT_NE(access((spool() + "/vn_indir/hosta.hosta.1.2").c_str(), F_OK), 0);
}

TEST_F(Spool, RootRemovesWithTheRightsOfTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "removing as another user needs root";
  vorntest::ScopedUser owner;
  ASSERT_TRUE(owner.ok());
  chmod(dir_.path().c_str(), 0755);
  const std::string kind = spool() + "/vn_indir";
  ASSERT_EQ(mkdir(kind.c_str(), 01777), 0);
  chmod(kind.c_str(), 01777);
  auto ownedDir = [&](const std::string &name) {
    const std::string d = kind + "/" + name;
    dir_.write("spool/vn_indir/" + name + "/job.in", "x");
    EXPECT_EQ(chown(d.c_str(), owner.uid(), owner.gid()), 0);
    EXPECT_EQ(chown((d + "/job.in").c_str(), owner.uid(), owner.gid()), 0);
    return d;
  };
  // The owner's own files go.
  const std::string plain = ownedDir("hosta.hosta.1.2");
  EXPECT_EQ(removeSpoolFile("hosta", plain.c_str()), 0) << vnserrno;
  EXPECT_NE(access(plain.c_str(), F_OK), 0);
  // What root keeps in a user's directory stays: the owner could not remove it.
  const std::string mixed = ownedDir("hosta.hosta.3.4");
  dir_.write("spool/vn_indir/hosta.hosta.3.4/kept/root.file", "r");
  chmod((mixed + "/kept").c_str(), 0755);
  EXPECT_EQ(removeSpoolFile("hosta", (mixed + "/job.in").c_str()), 0);
  EXPECT_EQ(removeSpoolFile("hosta", mixed.c_str()), -1);
  EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED);
  EXPECT_EQ(access((mixed + "/kept/root.file").c_str(), F_OK), 0);
}

TEST(SpoolHost, IsFoundAgainInPathsWhoseHostNamesHoldDots) {
  struct Case {
    const char *path, *host;
  } cases[] = {
      {"/s/vn_indir/a.b.c.x.y.z.1700000000.42/f", "x.y.z"},
      {"/s/vn_indir/here.there.1700000000.42/f", "there"},
  };
  for (const Case &c : cases) {
    char *h = getSpoolHostBySpoolFile(c.path);
    ASSERT_NE(h, nullptr) << c.path;
    EXPECT_STREQ(h, c.host);
  }
  EXPECT_EQ(getSpoolHostBySpoolFile("nofile"), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
  EXPECT_EQ(getSpoolHostBySpoolFile("/s/vn_indir/nodots/f"), nullptr);
}

TEST(SpoolList, PreferredElementAndItsRemoval) {
  listHeader *l = createListHeader();
  listElement *a = createListElement("a"), *b = createListElement("b");
  addElementToList(a, l);
  addElementToList(b, l);
  EXPECT_EQ(getBestListElement(l), b) << "without a preferred one, the first";
  setBestListElement(a, l);
  EXPECT_EQ(getBestListElement(l), a);
  EXPECT_EQ(deleteListHeader(l), -1) << "only an empty list";
  removeElementFromList(a, l);
  EXPECT_EQ(getBestListElement(l), b);
  deleteList(l);
}

} // namespace
