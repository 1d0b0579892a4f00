// Spooling against the minicluster's scheduler parameters: copies into per-submission
// directories, a second copy in the same second, removal of the whole directory and
// refusal of anything outside the spool layout, and the spool host read back from a path;
// on another host through the vnexe stand-in's file server and the rcp and ssh stand-ins,
// also as the job's owner.
#include "libs.spool.h"

#include "libs.batchtest.h"
#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using batchtest::BatchCluster;
using vorntest::ClusterClient;
using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;
using vorntest::VnexeStandIn;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The backslashes are unescaped twice, by C++ and by the quoted YAML text: eight before srv become
// four and then two, so the scheduler's parameter ends in a share path of the form \\srv\spool.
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

// advanceClock is a plain function without captures, so it finds the running test's clock through
// this pointer. While the pointer is null a call does nothing.
FakeClock *theClock = nullptr;
void advanceClock(int seconds) {
  if (theClock) theClock->advance(seconds);
}

// A spool directory under a temporary directory, named by the scheduler's parameter with
// a Windows part behind the bar.
class Spool : public ::testing::Test {
protected:
  // The cluster text needs the spool path, so mc_ is built from dir_.path() before the directory
  // itself exists; the body creates it before a test runs.
  Spool() : mc_(spoolFixture(dir_.path() + "/spool")), client_(mc_) {
    mkdir((dir_.path() + "/spool").c_str(), 0755);
    batchtest::loadBatchKeys();
    spoolReset_();
  }
  ~Spool() override { spoolReset_(); }
  std::string spool() const { return dir_.path() + "/spool"; }

  // The order of these members matters: dir_ has to be built before mc_, whose initializer asks it
  // for the path, and mc_ before client_, which takes it as argument.
  TempDir dir_;
  BatchCluster mc_;
  ClusterClient client_;
};

// Only the part before the bar may come back. A null host is answered with a null pointer and
// VNSE_BAD_ARG rather than with the directory.
TEST_F(Spool, UnixPartOfTheParameterIsTheSpoolDirectory) {
  const char *d = findSpoolDir("hosta");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d), spool());
  EXPECT_EQ(findSpoolDir(nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

// Follows one input file through its life: copied, checked for place, content and modes, its host
// read back from the path, then removed by naming the file.
TEST_F(Spool, CopyLandsInItsOwnDirectoryAndRemovalTakesTheDirectoryWhole) {
  std::string src = dir_.write("job.in", "input data\n");
  vnSpoolInfo *info = chUserCopySpoolFile(src.c_str(), SPOOL_INPUT_FILE);
  ASSERT_NE(info, nullptr) << vnserrno;
  EXPECT_EQ(std::string(info->srcFile), src);
  std::string copy = info->spoolFile;
  // The directory name is built as host, host, time and process id joined by dots, so a copy made
  // here begins hosta.hosta. and ends with this process's id just before the file name.
  std::string prefix = spool() + "/vn_indir/hosta.hosta.";
  ASSERT_EQ(copy.compare(0, prefix.size(), prefix), 0) << copy;
  EXPECT_EQ(copy.substr(copy.size() - 7), "/job.in");
  EXPECT_NE(copy.find("." + std::to_string(getpid()) + "/job.in"), std::string::npos) << copy;
  EXPECT_EQ(slurp(copy), "input data\n");
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((spool() + "/vn_indir").c_str(), &st), 0);
  // The mask 07777 keeps the sticky bit in view. With 01777 any user may create a directory here,
  // but only an entry's owner, the directory's owner or root may delete or rename it.
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "users cannot remove each other's directories";
  char *host = getSpoolHostBySpoolFile(copy.c_str());
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host, "hosta");

  // The path handed over is that of the file, yet the per-submission directory around it has to go
  // too, while vn_indir, shared by other submissions, stays.
  EXPECT_EQ(chUserRemoveSpoolFile("hosta", copy.c_str()), 0);
  std::string perSubmission = copy.substr(0, copy.rfind('/'));
  EXPECT_NE(access(perSubmission.c_str(), F_OK), 0) << "the whole directory goes";
  EXPECT_EQ(access((spool() + "/vn_indir").c_str(), F_OK), 0);
}

// Time is faked, so the wait costs nothing: the first copy takes stamp 1700000000, the second
// finds that directory taken and calls the sleep hook, which moves the clock on, and then succeeds
// with 1700000001.
TEST_F(Spool, SecondCopyInTheSameSecondWaitsForANewTimeStamp) {
  FakeClock clock(1700000000);
  theClock = &clock;
  vnSleepFn previous = vnSetSleep_(advanceClock);
  std::string src = dir_.write("cmd", "echo hi\n");
  vnSpoolInfo *first = copySpoolFile(src.c_str(), SPOOL_COMMAND);
  ASSERT_NE(first, nullptr) << vnserrno;
  // The path is saved as a string before the next call, so the comparison does not depend on what
  // that call does with the first record.
  std::string one = first->spoolFile;
  // The same process, file and second: the directory exists, so a second later is used.
  vnSpoolInfo *second = copySpoolFile(src.c_str(), SPOOL_COMMAND);
  // The hook and the pointer are put back before the assertions that follow, because a failing
  // ASSERT leaves the function at once.
  vnSetSleep_(previous);
  theClock = nullptr;
  ASSERT_NE(second, nullptr);
  std::string two = second->spoolFile;
  EXPECT_NE(one.find(".1700000000."), std::string::npos) << one;
  EXPECT_NE(two.find(".1700000001."), std::string::npos) << two;
  EXPECT_NE(one.find("/vn_cmddir/"), std::string::npos);
}

// Dropping the first character turns the absolute path into one relative to the root directory.
// Joining "/" and "tmp/x/rel.in" must give "/tmp/x/rel.in", not a path with two slashes in front.
TEST_F(Spool, RelativeSourceInTheRootDirectoryGetsOneSlash) {
  std::string src = dir_.write("rel.in", "x");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  vnSpoolInfo *info = copySpoolFile(src.c_str() + 1, SPOOL_INPUT_FILE);
  // The old working directory comes back before the result is checked, so a failed copy does not
  // leave later tests running in the root directory.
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
  // The source exists here, so the kind 7, which is no spool kind, is the only thing that can be
  // refused.
  EXPECT_EQ(copySpoolFile(src.c_str(), spoolOptions(7)), nullptr);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

// Sets up a file outside the spool, a proper per-submission directory and a link with a proper
// name that leads outside. After the refusals the outside file must still be there, and the proper
// directory must still be removable.
TEST_F(Spool, RemovalOfAnythingOutsideTheSpoolLayoutIsRefused) {
  dir_.write("elsewhere/precious", "1");
  dir_.write("spool/vn_indir/hosta.hosta.1.2/f", "2");
  ASSERT_EQ(symlink((dir_.path() + "/elsewhere").c_str(),
                    (spool() + "/vn_indir/hosta.hosta.3.4").c_str()),
            0);
  // The second path resolves to elsewhere beside the spool, since two steps up from vn_indir is
  // the temporary directory. The last one steps up three times from f, through hosta.hosta.1.2 and
  // vn_indir to the spool directory itself.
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
    // Cleared for each path, so that the code checked below was set by this call and not left by
    // the one before.
    vnserrno = 0;
    EXPECT_EQ(removeSpoolFile("hosta", p.c_str()), -1) << p;
    EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED) << p;
  }
  EXPECT_EQ(access((dir_.path() + "/elsewhere/precious").c_str(), F_OK), 0);
  // The same function accepts a well-formed directory, which shows that the refusals above came
  // from the paths.
  EXPECT_EQ(removeSpoolFile("hosta", (spool() + "/vn_indir/hosta.hosta.1.2").c_str()), 0);
  EXPECT_NE(access((spool() + "/vn_indir/hosta.hosta.1.2").c_str(), F_OK), 0);
}

TEST_F(Spool, RootRemovesWithTheRightsOfTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "removing as another user needs root";
  vorntest::ScopedUser owner;
  ASSERT_TRUE(owner.ok());
  // The removal runs with another user's rights, and that user must be able to pass through the
  // temporary directory to reach the spool.
  chmod(dir_.path().c_str(), 0755);
  const std::string kind = spool() + "/vn_indir";
  ASSERT_EQ(mkdir(kind.c_str(), 01777), 0);
  // mkdir applies the umask, so with 022 the mode asked for would come out without write
  // permission for group and others; chmod sets it exactly.
  chmod(kind.c_str(), 01777);
  // Makes a directory with one file and hands both to the owner. The file is written first because
  // chown needs it to exist, and EXPECT is used because googletest's ASSERT cannot stand in a
  // function that returns a value.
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
  // Deleting an entry needs write permission on the directory that holds it. kept belongs to root
  // with mode 0755, so the owner can look inside but cannot delete root.file.
  chmod((mixed + "/kept").c_str(), 0755);
  // Named by its file, the removal counts as done although kept holds the directory in place.
  // Named by the directory on the next line, it fails, because the tree cannot go as a whole.
  EXPECT_EQ(removeSpoolFile("hosta", (mixed + "/job.in").c_str()), 0);
  EXPECT_EQ(removeSpoolFile("hosta", mixed.c_str()), -1);
  EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED);
  EXPECT_EQ(access((mixed + "/kept/root.file").c_str(), F_OK), 0);
}

// Both host names may hold dots, so the host cannot be found by counting from the left. Without
// the last two parts, time and process id, a.b.c.x.y.z splits into two names of three parts, and
// the second is the host.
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
  // A directory name without dots has no host part, so the answer is null as well.
  EXPECT_EQ(getSpoolHostBySpoolFile("/s/vn_indir/nodots/f"), nullptr);
}

// The elements are added in the order a, b and the first one is then b, so adding puts an element
// at the front. A preferred element wins until it is removed; the choice then falls back to the
// first one left.
TEST(SpoolList, PreferredElementAndItsRemoval) {
  listHeader *l = createListHeader();
  listElement *a = createListElement("a"), *b = createListElement("b");
  addElementToList(a, l);
  addElementToList(b, l);
  EXPECT_EQ(getBestListElement(l), b) << "without a preferred one, the first";
  setBestListElement(a, l);
  EXPECT_EQ(getBestListElement(l), a);
  // A header that still has elements must be refused, otherwise they would be left without a list.
  // deleteList at the end takes a list that is not empty.
  EXPECT_EQ(deleteListHeader(l), -1) << "only an empty list";
  removeElementFromList(a, l);
  EXPECT_EQ(getBestListElement(l), b);
  deleteList(l);
}

// ---- on another host ----

size_t countWith(const std::vector<std::string> &lines, const std::string &text) {
  size_t n = 0;
  // The comparison adds 0 or 1, so this counts lines holding the text, and a line with two matches
  // counts once.
  for (const auto &l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// This host is hosta; hostb (127.0.0.3) is reached through the vnexe stand-in's file server,
// and its remote shell and copy program are the stand-ins first on the search path, the
// shell running its command here. The scheduler's parameter names the spool directory.
class RemoteSpool : public ::testing::Test {
protected:
  void SetUp() override {
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                      "terminals";
    // Other users (a job's owner) reach the directory, the record and the stand-ins.
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(mkdir(spool().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(kind().c_str(), 01777), 0);
    chmod(kind().c_str(), 01777);
    std::ofstream(log_).flush();
    chmod(log_.c_str(), 0666);
    mc_.emplace("cluster: mini\n"
                "manager: vnadmin\n"
                "admins: [vnadmin]\n"
                "master: hosta\n"
                "hosts:\n"
                "  - {name: hosta, addr: 127.0.0.2, server: true}\n"
                "  - {name: hostb, addr: 127.0.0.3}\n"
                "vnsched:\n"
                "  parameters:\n"
                "    pjobSpoolDir: \"" +
                spool() +
                "\"\n"
                "conf: {VN_EXE_PORT: \"" +
                std::to_string(exe_.port()) +
                "\", VN_EXE_TIMEOUT: \"5\", VN_AUTH: ident, VN_SERVERDIR: \"" +
                vorntest::vnttStandInDir() + "\"}\n");
    spoolReset_();
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
  }
  // googletest calls this after a skip in SetUp too, when mc_ is still empty, so what is called
  // here has to work without a cluster.
  void TearDown() override {
    spoolReset_();
    rfReset_();
    ttAttach_(-1, 0);
  }
  std::string spool() const { return dir_.path() + "/spool"; }
  std::string kind() const { return spool() + "/vn_indir"; }
  // Reads the record from its beginning on each call and does not empty it, so later calls in a
  // test return the earlier lines as well.
  std::vector<std::string> recorded() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  VnexeStandIn exe_{{{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}}};
  TempDir dir_;
  std::optional<BatchCluster> mc_;
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", std::nullopt};
  std::string log_ = dir_.path() + "/record";
  ScopedEnv record_{"RSHELL_STUB_LOG", log_};
  ScopedEnv run_{"RSHELL_STUB_RUN", "1"};
  ScopedEnv uid_{"RSHELL_STUB_UID", "1"};
  ScopedEnv exit_{"RSHELL_STUB_EXIT", std::nullopt};
  ScopedEnv say_{"RSHELL_STUB_SAY", std::nullopt};
  ScopedEnv path_{"PATH", vorntest::stubPath("rshell") + ":" +
                              (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
};

TEST_F(RemoteSpool, CopyLandsOnTheOtherHostThroughItsFileServerAndIsRemovedThere) {
  // hostb's files lie below a directory of their own: what lands there went through it.
  const std::string there = dir_.path() + "/hostb-root";
  // With a temporary directory /tmp/t, hostb's spool is /tmp/t/hostb-root/tmp/t/spool. Only the
  // spool directory is made here; vn_indir and the directory below it have to come from the copy.
  ASSERT_EQ(system(("mkdir -p '" + there + spool() + "'").c_str()), 0);
  exe_.command("rfroot hostb " + there);
  // The source is 100001 bytes long, so a copy cut short shows up in the comparison, which is a
  // plain true or false and does not print both texts.
  const std::string src = dir_.write("job.in", std::string(100000, 'j') + "\n");
  const std::string sub = kind() + "/hosta.hostb.1700000000.42";
  ASSERT_EQ(copyFileToHost(src.c_str(), "hostb", sub.c_str(), "job.in"), SPOOL_COPY_SUCCESS)
      << vnSysMsg();
  EXPECT_TRUE(slurp(there + sub + "/job.in") == slurp(src)) << "the copy is whole";
  EXPECT_NE(access(sub.c_str(), F_OK), 0) << "nothing was written on this host";
  EXPECT_EQ(countWith(exe_.requests(), "hostb RF op=0 open " + sub + "/job.in"), 1u);
  // A directory already taken is reported by its own result instead of being overwritten, so a
  // caller can tell it from a failure and try another name.
  EXPECT_EQ(copyFileToHost(src.c_str(), "hostb", sub.c_str(), "job.in"), SPOOL_COPY_EXISTS);

  EXPECT_EQ(removeSpoolFile("hostb", sub.c_str()), 0) << vnserrno;
  EXPECT_NE(access((there + sub).c_str(), F_OK), 0) << "the whole directory goes";
  EXPECT_EQ(access((there + kind()).c_str(), F_OK), 0);
  // One request naming the directory is enough, as the file server empties and removes it there.
  EXPECT_EQ(countWith(exe_.requests(), "hostb RF op=8 unlink " + sub + " rc=0"), 1u);
  EXPECT_TRUE(recorded().empty()) << "the file server did it: no remote shell";
}

TEST_F(RemoteSpool, CopyFallsBackToTheCopyProgramWhenNoFileServerStarts) {
  exe_.command("rfdown hostb");
  const std::string src = dir_.write("job.in", "x");
  const std::string sub = kind() + "/hosta.hostb.1700000000.43";
  EXPECT_EQ(copyFileToHost(src.c_str(), "hostb", sub.c_str(), "job.in"), SPOOL_COPY_SUCCESS);
  // The whole record is compared, so an extra argument would fail the test. The "--" ends the
  // options, so a source whose name begins with a dash is still taken as a file.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"rcp", "arg=-p", "arg=--", "arg=" + src,
                                                  "arg=hostb:" + sub + "/job.in",
                                                  "uid=" + std::to_string(getuid())}));
  // With the file server still down, the same call now gets exit code 1 from the copy program, and
  // that alone has to turn it into a failure.
  ScopedEnv fail("RSHELL_STUB_EXIT", "1");
  EXPECT_EQ(copyFileToHost(src.c_str(), "hostb", sub.c_str(), "job.in"), SPOOL_COPY_FAILURE);
  EXPECT_EQ(vnserrno, VNSE_SP_COPY_FAILED);
}

TEST_F(RemoteSpool, RemoteShellRemovesWhenTheFileServerCannotAndItsFailureIs117) {
  exe_.command("rfdown hostb");
  const std::string sub = kind() + "/hosta.hostb.1.2";
  // The file name holds a quote, a command substitution and a semicolon. None of it may reach the
  // remote shell, whose command names only the directory, in single quotes.
  dir_.write("spool/vn_indir/hosta.hostb.1.2/it's $(touch pwned);x", "1");
  EXPECT_EQ(removeSpoolFile("hostb", sub.c_str()), 0) << vnserrno;
  EXPECT_NE(access(sub.c_str(), F_OK), 0);
  const auto rec = recorded();
  ASSERT_GE(rec.size(), 4u);
  EXPECT_EQ(rec[1], "arg=--");
  EXPECT_EQ(rec[2], "arg=hostb");
  EXPECT_EQ(rec[3], "arg=rm -rf '" + sub + "'");
  EXPECT_EQ(rec[4], "stdin=") << "the remote shell reads nothing of the caller's";

  ScopedEnv quiet("RSHELL_STUB_RUN", std::nullopt);
  // 1 is what a failing rm returns, and 255 is what ssh returns for an error of its own; both must
  // end as the same removal error.
  for (const char *code : {"1", "255"}) {
    ScopedEnv exitCode("RSHELL_STUB_EXIT", code);
    dir_.write("spool/vn_indir/hosta.hostb.1.2/f", "1");
    vnserrno = 0;
    EXPECT_EQ(removeSpoolFile("hostb", sub.c_str()), -1) << code;
    EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED) << code;
  }
}

// The checks on the path have to come before any contact with the host, so both logs must stay
// empty. Each path goes through both removal functions, once with root named as the owner.
TEST_F(RemoteSpool, RemovalPathsOutsideTheSpoolNeverReachTheHost) {
  dir_.write("elsewhere/precious", "1");
  // spoolx begins with the same letters as spool, so a prefix comparison that ignores the slash
  // would accept a path below it.
  dir_.write("spoolx/vn_indir/a.b.1.2/f", "1");
  // Besides steps upwards and wrong levels, the list holds other spellings of a proper directory:
  // a closing slash, a doubled slash, a "." step and a relative path. They are refused too, not
  // tidied up first.
  const std::string refused[] = {
      dir_.path() + "/elsewhere",
      kind() + "/../../elsewhere",
      kind() + "/a.b.1.2/../../../elsewhere",
      spool(),
      kind(),
      spool() + "/other/a.b.1.2",
      dir_.path() + "/spoolx/vn_indir/a.b.1.2",
      kind() + "/a.b.1.2/f/deeper",
      kind() + "/a.b.1.2/",
      kind() + "//a.b.1.2",
      kind() + "/./a.b.1.2",
      "spool/vn_indir/a.b.1.2",
  };
  for (const std::string &p : refused) {
    for (bool asOwner : {false, true}) {
      vnserrno = 0;
      EXPECT_EQ(asOwner ? removeSpoolFileAs("hostb", p.c_str(), "root")
                        : removeSpoolFile("hostb", p.c_str()),
                -1)
          << p;
      EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED) << p;
    }
  }
  EXPECT_EQ(countWith(exe_.requests(), "hostb"), 0u) << "nothing was asked of hostb";
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(access((dir_.path() + "/elsewhere/precious").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir_.path() + "/spoolx/vn_indir/a.b.1.2/f").c_str(), F_OK), 0);
  // The path is a proper one here, so the missing owner is the reason for the refusal, and it has
  // its own error code.
  EXPECT_EQ(removeSpoolFileAs("hostb", (kind() + "/a.b.1.2").c_str(), nullptr), -1);
  EXPECT_EQ(vnserrno, VNSE_BAD_ARG);
}

TEST_F(RemoteSpool, RootRemovesOnTheOtherHostAsTheJobsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "removing as another user needs root";
  vorntest::ScopedUser owner;
  ASSERT_TRUE(owner.ok());
  auto ownedDir = [&](const std::string &name) {
    const std::string d = kind() + "/" + name;
    dir_.write("spool/vn_indir/" + name + "/job.in", "x");
    EXPECT_EQ(chown(d.c_str(), owner.uid(), owner.gid()), 0);
    EXPECT_EQ(chown((d + "/job.in").c_str(), owner.uid(), owner.gid()), 0);
    return d;
  };
  const std::string ownerUid = "uid=" + std::to_string(owner.uid());

  // The caller's own file server on hostb is root's: the owner's removal starts another.
  struct stat st;
  ASSERT_EQ(vnRstat("hostb", spool().c_str(), &st), 0) << vnSysMsg();
  // The result is dropped on purpose: reading the requests here keeps root's own connection, made
  // by vnRstat, out of the counts below.
  exe_.requests();
  // The file server, started for the owner, removes the owner's directory.
  const std::string plain = ownedDir("hosta.hostb.1.2");
  EXPECT_EQ(removeSpoolFileAs("hostb", plain.c_str(), owner.name().c_str()), 0) << vnserrno;
  EXPECT_NE(access(plain.c_str(), F_OK), 0);
  auto log = exe_.requests();
  EXPECT_EQ(countWith(log, "hostb CONNECT seq="), 1u);
  EXPECT_EQ(countWith(log, "user=" + owner.name() + " "), 1u) << "connected as the owner";
  EXPECT_EQ(countWith(log, "hostb file server rpid="), 1u);
  for (const std::string &l : log) {
    if (l.find("file server rpid=") == std::string::npos) continue;
    // The user is the last word of the line, so the text behind the last blank is compared whole
    // and a longer name with the same beginning does not pass.
    EXPECT_EQ(l.substr(l.rfind(' ') + 1), "user=" + owner.name()) << "the owner's server";
  }
  EXPECT_EQ(countWith(log, "hostb RF op=8 unlink " + plain + " rc=0"), 1u);
  EXPECT_TRUE(recorded().empty());

  // What root keeps in the owner's directory stays: neither the file server nor the remote
  // shell, both the owner's, may remove it, and the shell's failure is the removal's.
  const std::string mixed = ownedDir("hosta.hostb.3.4");
  dir_.write("spool/vn_indir/hosta.hostb.3.4/kept/root.file", "r");
  chmod((mixed + "/kept").c_str(), 0755);
  vnserrno = 0;
  EXPECT_EQ(removeSpoolFileAs("hostb", mixed.c_str(), owner.name().c_str()), -1);
  EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED);
  EXPECT_EQ(access((mixed + "/kept/root.file").c_str(), F_OK), 0);
  auto rec = recorded();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.back(), ownerUid) << "the remote shell ran as the owner";

  // Without a file server the remote shell alone removes, as the owner.
  exe_.command("rfdown hostb");
  const std::string viaShell = ownedDir("hosta.hostb.5.6");
  EXPECT_EQ(removeSpoolFileAs("hostb", viaShell.c_str(), owner.name().c_str()), 0) << vnserrno;
  EXPECT_NE(access(viaShell.c_str(), F_OK), 0);
  rec = recorded();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.back(), ownerUid);

  // An owner who is nobody removes nothing.
  const std::string orphan = ownedDir("hosta.hostb.7.8");
  // A name that cannot be resolved must not fall back to root's rights: the call fails and the
  // directory is still there.
  EXPECT_EQ(removeSpoolFileAs("hostb", orphan.c_str(), "no-such-user-here"), -1);
  EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED);
  EXPECT_EQ(access(orphan.c_str(), F_OK), 0);
}

TEST_F(RemoteSpool, RootRemovesOnThisHostAsTheNamedOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "removing as another user needs root";
  vorntest::ScopedUser owner;
  ASSERT_TRUE(owner.ok());
  // A directory root made: the owner named for the job may not remove it.
  dir_.write("spool/vn_indir/hosta.hosta.1.2/job.in", "x");
  const std::string sub = kind() + "/hosta.hosta.1.2";
  // Root is calling, but the rights of the named owner count, and that user can neither empty
  // root's directory nor delete it from the sticky vn_indir.
  EXPECT_EQ(removeSpoolFileAs("hosta", sub.c_str(), owner.name().c_str()), -1);
  EXPECT_EQ(vnserrno, VNSE_SP_DELETE_FAILED);
  EXPECT_EQ(access((sub + "/job.in").c_str(), F_OK), 0);
  // Owning the directory gives the user both rights that were missing: to empty it and, under the
  // sticky bit of vn_indir, to delete its entry.
  EXPECT_EQ(chown(sub.c_str(), owner.uid(), owner.gid()), 0);
  EXPECT_EQ(chown((sub + "/job.in").c_str(), owner.uid(), owner.gid()), 0);
  EXPECT_EQ(removeSpoolFileAs("hosta", sub.c_str(), owner.name().c_str()), 0) << vnserrno;
  EXPECT_NE(access(sub.c_str(), F_OK), 0);
  EXPECT_TRUE(recorded().empty()) << "on this host no remote shell";
}

} // namespace
