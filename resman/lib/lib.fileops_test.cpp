// Tests of the automounter-aware file operations: the order of the paths they try, the
// prefix table from a given NIS map, and real /net and /tmp_mnt trees in a private root.
#include "lib.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netdb.h>
#include <rpcsvc/yp_prot.h>
#include <rpcsvc/ypclnt.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

// Filled through the hook that SetUp installs, in the order of the attempts. Tests compare the
// whole list, so one that makes several calls either clears it in between or expects the paths of
// all of them together.
std::vector<std::string> attempts;
void recordAttempt(const char *path) {
  attempts.push_back(path);
}

// keylen is kept apart from key so that an entry can state fewer bytes than its text has:
// "/vnq_p1junk" with 7 stands for "/vnq_p1".
struct MapEntry {
  int status;
  std::string key;
  int keylen;
};
std::vector<MapEntry> fakeMap;
// What fakeDomain returns; a value other than 0 plays a failed domain lookup, while domainCalls
// shows how often the lookup was made.
int domainResult = 0;
int domainCalls = 0;
std::string mapAsked;

// The name is static because the caller receives a pointer to it that has to outlive the call.
int fakeDomain(char **domain) {
  static char name[] = "vnq.test";
  ++domainCalls;
  *domain = name;
  return domainResult;
}

// Plays yp_all: entries go to the callback in the order of fakeMap until it returns nonzero. The
// result is 0 even after such an early stop, so a bad entry reaches the code under test through
// its status alone.
int fakeAll(const char *, const char *map, const struct ypall_callback *cb) {
  mapAsked = map;
  // The entry is copied because the callback takes writable bytes; fakeMap itself stays unchanged
  // for a later walk.
  for (MapEntry e : fakeMap) {
    char val[] = "-rw auto";
    if (cb->foreach (e.status, e.key.data(), e.keylen, val, int(strlen(val)), cb->data)) break;
  }
  return 0;
}

const vnNisOps_ fakeNis = {fakeDomain, fakeAll};

MapEntry key(const std::string &k) {
  return {YP_TRUE, k, int(k.size())};
}

// An empty string stands for a failed getcwd, and TearDown does not try to return to it.
std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Keeps the pointer to name without copying the text, so name must outlive the result; the tests
// pass literals. The address list stays null.
struct hostent host(const char *name) {
  struct hostent h {};
  h.h_name = const_cast<char *>(name);
  h.h_addrtype = AF_INET;
  return h;
}

// The scoped members are built before SetUp and destroyed after TearDown, so the option and the
// two variables are set aside for the whole of a test. A test that needs a value puts its own
// scoped object on top.
class FileOpsTest : public ::testing::Test {
protected:
  void SetUp() override {
    attempts.clear();
    fakeMap.clear();
    domainResult = 0;
    domainCalls = 0;
    mapAsked.clear();
    // The fake operations go in before any test can load the prefix table, and the reset drops a
    // table loaded earlier. As the table is loaded once, a leftover one would hide the test's
    // fakeMap.
    vnSetNisOps_(&fakeNis);
    vnResetAmMap_();
    vnSetAmAttemptHook_(recordAttempt);
    start = cwd();
  }
  void TearDown() override {
    vnSetAmAttemptHook_(nullptr);
    vnSetNisOps_(nullptr);
    vnResetAmMap_();
    // Some tests end inside a temporary directory, and later tests should not start there. start
    // is empty when PrivateRootTest skips before the base SetUp has run, as TearDown is called
    // even then.
    if (!start.empty() && chdir(start.c_str()) != 0) ADD_FAILURE() << "cannot return to " << start;
  }

  std::string start;
  ScopedParam options{VN_AM_OPTIONS, std::nullopt};
  ScopedEnv pwd{"PWD", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};
};

using Strings = std::vector<std::string>;

TEST_F(FileOpsTest, AmNeverOrNoHostMeansOneAttemptForEveryOperation) {
  struct hostent h = host("vnq-host.example");
  const char *path = "/vnq_none/dir/file";
  // Two separate reasons for a single attempt: AMNEVER although a host is given, and no host
  // although no option is set.
  for (bool never : {true, false}) {
    ScopedParam o(VN_AM_OPTIONS, never ? std::optional<std::string>("AMNEVER") : std::nullopt);
    struct hostent *hp = never ? &h : nullptr;
    struct stat st;
    std::vector<std::function<bool()>> ops = {
        [&] { return mystat_(path, &st, hp) == -1; },
        [&] { return myopen_(path, O_RDONLY, 0, hp) == -1; },
        [&] { return myfopen_(path, "r", hp) == nullptr; },
        [&] { return mychmod_(path, 0644, hp) == -1; },
        [&] { return mymkdir_(path, 0755, hp) == -1; },
        [&] { return myunlink_(path, hp, 1) == -1; },
    };
    // Changing directory has fallbacks of its own without a host: only AMNEVER stops them.
    if (never) ops.push_back([&] { return mychdir_(path, hp) == -1; });
    for (size_t i = 0; i < ops.size(); ++i) {
      SCOPED_TRACE(std::to_string(never) + " op " + std::to_string(i));
      attempts.clear();
      EXPECT_TRUE(ops[i]());
      EXPECT_EQ(attempts, Strings{path});
      EXPECT_STREQ(chosenPath, path);
    }
  }
}

TEST_F(FileOpsTest, FallbackTriesThePathTwiceWithoutAMountPointAndOnceWithAmFirst) {
  struct hostent h = host("vnq-host-without-net.example");
  struct stat st;
  EXPECT_EQ(mystat_("/vnq_none/f", &st, &h), -1);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments; a
  // list of one element needs none.
  EXPECT_EQ(attempts, (Strings{"/vnq_none/f", "/vnq_none/f"}));
  attempts.clear();
  // Stays in force to the end of the test, so the relative name below is checked under AMFIRST as
  // well.
  ScopedParam o(VN_AM_OPTIONS, "AMFIRST");
  EXPECT_EQ(mystat_("/vnq_none/f", &st, &h), -1);
  EXPECT_EQ(attempts, Strings{"/vnq_none/f"});
  // A relative name never falls back.
  attempts.clear();
  EXPECT_EQ(mystat_("vnq_none/f", &st, &h), -1);
  EXPECT_EQ(attempts, Strings{"vnq_none/f"});
}

TEST_F(FileOpsTest, CreatingOpenMakesTheMissingDirectoriesWith0755) {
  TempDir dir;
  // Fixes the mask so that the expected 0755 does not depend on who runs the tests; a mask of 077
  // would leave 0700.
  mode_t old = umask(022);
  std::string file = dir.path() + "/a/b/c.txt";
  int fd = myopen_(file.c_str(), O_CREAT | O_WRONLY, 0600, nullptr);
  // Restored before the first ASSERT, which leaves the test on failure and would otherwise pass
  // the changed mask on to later tests.
  umask(old);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The 0600 given to the open is for the file alone; directories with that mode could not be
  // entered by their owner.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Only a creating open makes directories.
  std::string other = dir.path() + "/x/y.txt";
  EXPECT_EQ(myopen_(other.c_str(), O_RDONLY, 0, nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
}

TEST_F(FileOpsTest, DirectoryChainCreationStopsAtAComponentThatIsAFile) {
  TempDir dir;
  dir.write("plain", "x");
  // A name without a slash has no parent directory to make, which counts as success.
  EXPECT_EQ(copyMkDirP("justaname"), 0);
  EXPECT_EQ(copyMkDirP((dir.path() + "/plain/sub/f").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  // copyMkDirP takes the last component for a file name and makes just the directories above it,
  // whereas mymkdir_p below makes the last component too.
  EXPECT_EQ(copyMkDirP((dir.path() + "/d1/d2/f").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/d1/d2"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/d1/d2/f"));

  std::string deep = dir.path() + "/m1/m2/m3";
  EXPECT_EQ(mymkdir_p(deep.c_str(), 0755), 0);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // An existing last component is an error here, as with plain mkdir; existing parents are not.
  EXPECT_EQ(mymkdir_p(deep.c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(mymkdir_p((dir.path() + "/plain/z").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(mymkdir_p(nullptr, 0755), -1);
}

TEST_F(FileOpsTest, ChdirTriesPwdFormsThenPrefixesInTableOrder) {
  TempDir homeDir;
  ScopedEnv h("HOME", homeDir.path());
  ScopedEnv p("PWD", "/vnq_a/vnq_b/vnq_c");
  // Given in the other order, with a key cut by its length and the direct-map key.
  fakeMap = {key("/vnq_p2"), key("/-"), {YP_TRUE, "/vnq_p1junk", 7}, {YP_NOMORE, "", 0}};
  std::string before = cwd();
  EXPECT_EQ(mychdir_("/vnq_x/vnq_y/vnq_z", nullptr), -1);
  EXPECT_EQ(cwd(), before); // the visit to HOME came back
  // After the repeated plain path come four joins of a leading part of PWD with a tail of the
  // target. Then the target without its first component is tried bare and behind the prefixes, and
  // without two components behind the prefixes and last bare. /vnq_p1 precedes /vnq_p2 although
  // the map gave it later, and "/-" yields no attempt.
  EXPECT_EQ(attempts, (Strings{
                          "/vnq_x/vnq_y/vnq_z",
                          "/vnq_x/vnq_y/vnq_z",
                          "/vnq_a/vnq_x/vnq_y/vnq_z",
                          "/vnq_a/vnq_y/vnq_z",
                          "/vnq_a/vnq_b/vnq_z",
                          "/vnq_a/vnq_b/vnq_y/vnq_z",
                          "/vnq_y/vnq_z",
                          "/vnq_p1/vnq_y/vnq_z",
                          "/vnq_p2/vnq_y/vnq_z",
                          "/vnq_p1/vnq_z",
                          "/vnq_p2/vnq_z",
                          "/vnq_z",
                      }));
  EXPECT_EQ(mapAsked, "auto.master");
}

TEST_F(FileOpsTest, ChdirWorksFromTheExpVnPartOfAPath) {
  fakeMap = {key("/vnq_p1")};
  EXPECT_EQ(mychdir_("/vnq_x/exp/vn/vnq_d", nullptr), -1);
  // Guards the indexing below and the range that starts at the fourth attempt.
  ASSERT_GE(attempts.size(), 4u);
  EXPECT_EQ(attempts[1], "/exp/vn/vnq_d");
  EXPECT_EQ(attempts[2], "/vnq_x/exp/vn/vnq_d");
  // No PWD: the working path is the /exp/vn part, cut by one component and then two.
  EXPECT_EQ(Strings(attempts.begin() + 3, attempts.end()),
            (Strings{"/vn/vnq_d", "/vnq_p1/vn/vnq_d", "/vnq_p1/vnq_d", "/vnq_d"}));
}

TEST_F(FileOpsTest, MapWalkStopsAtTheFirstErrorStatus) {
  // The middle entry carries a usable key with an error status: neither it nor the good entry
  // after it may become a prefix, while the one before it stays.
  fakeMap = {key("/vnq_p2"), {YP_BADDB, "/vnq_p1", 7}, key("/vnq_p3")};
  EXPECT_EQ(mychdir_("/vnq_x/vnq_y/vnq_z", nullptr), -1);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "/vnq_p2/vnq_y/vnq_z"), 1);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "/vnq_p1/vnq_y/vnq_z"), 0);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "/vnq_p3/vnq_y/vnq_z"), 0);
}

TEST_F(FileOpsTest, MapIsLoadedOnceAndAFailedLoadIsNotRetried) {
  domainResult = YPERR_NODOM;
  EXPECT_EQ(mychdir_("/vnq_x/vnq_y/vnq_z", nullptr), -1);
  EXPECT_EQ(domainCalls, 1);
  domainResult = 0;
  // A second load would now succeed and bring in /vnq_p1, so the absence of that prefix below
  // shows that none took place.
  fakeMap = {key("/vnq_p1")};
  EXPECT_EQ(mychdir_("/vnq_x/vnq_y/vnq_z", nullptr), -1);
  EXPECT_EQ(errno, ENOENT); // the table stayed empty
  EXPECT_EQ(domainCalls, 1);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), "/vnq_p1/vnq_y/vnq_z"), 0);
}

TEST_F(FileOpsTest, RealNisCallFailsWithoutADomainAndChdirGivesUp) {
  vnSetNisOps_(nullptr);
  char *domain = nullptr;
  if (yp_get_default_domain(&domain) == 0)
    GTEST_SKIP() << "this machine has an NIS domain; the failure path cannot be shown";
  EXPECT_NE(getMap_(), 0);
  // getMap_ has just been called directly; the reset makes the chdir below start from an unloaded
  // table and meet the failure itself.
  vnResetAmMap_();
  EXPECT_EQ(mychdir_("/vnq_x/vnq_y/vnq_z", nullptr), -1);
  // With a loaded table the prefixed forms and "/vnq_z" would follow this path, as in the PWD test
  // above.
  EXPECT_EQ(attempts.back(), "/vnq_y/vnq_z"); // nothing was tried past the failed load
}

TEST_F(FileOpsTest, RelativeChdirIsOnePlainChange) {
  TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::filesystem::create_directory(dir.path() + "/sub");
  EXPECT_EQ(mychdir_("sub", nullptr), 0);
  // The first change succeeded, so this name is looked up inside sub; it gets one attempt even
  // though it fails and AMNEVER is not set.
  EXPECT_EQ(mychdir_("missing", nullptr), -1);
  EXPECT_EQ(attempts, (Strings{"sub", "missing"}));
}

TEST_F(FileOpsTest, NameThatOnlyStartsLikeTmpMntIsNotCutToARelativePath) {
  // "/tmp_mntvnqdata" is not under /tmp_mnt: cutting 8 characters would change into
  // "vnqdata" below whatever the current directory happens to be.
  TempDir dir;
  // The directory has to exist for the test to mean anything: a wrongly cut relative name would
  // then succeed and show up in cwd().
  std::filesystem::create_directory(dir.path() + "/vnqdata");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_NE(access("/tmp_mntvnqdata", F_OK), 0);
  EXPECT_EQ(mychdir_("/tmp_mntvnqdata", nullptr), -1);
  EXPECT_NE(cwd(), dir.path() + "/vnqdata");
  for (const std::string &a : attempts) EXPECT_EQ(a.substr(0, 1), "/") << a;
}

// ---- real automounter trees -------------------------------------------------------------

// Runs fn in a child that has its own mount namespace with a fresh file system as its
// root, laid out by the paths of dirs and files; what fn returns comes back as text.
std::string inPrivateRoot(const Strings &dirs, const Strings &files,
                          const std::function<std::string()> &fn) {
  TempDir root;
  int fds[2];
  if (pipe(fds) < 0) return "pipe failed";
  // The child works on a copy of the memory. What fn adds to attempts is lost to the parent, so
  // the tests put it into the returned text.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // Mounts are made private before the tmpfs goes on; with shared propagation it would also
    // appear in the namespace the tests run in.
    if (unshare(CLONE_NEWNS) < 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("tmpfs", root.path().c_str(), "tmpfs", 0, "size=4m") < 0) {
      out = std::string("namespace: ") + strerror(errno);
    } else {
      for (const std::string &d : dirs) std::filesystem::create_directories(root.path() + d);
      for (const std::string &f : files) root.write(f.substr(1), "x");
      if (chroot(root.path().c_str()) < 0 || chdir("/") < 0)
        out = std::string("chroot: ") + strerror(errno);
      else
        out = fn();
    }
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    // Leaves without running destructors, so the child does not clean up the TempDir that the
    // parent still owns, nor run the rest of the test.
    _exit(0);
  }
  // The parent has to give up its own writing end, or the read loop would never see the end of the
  // data.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to the end before waiting: a child whose text is larger than the pipe holds would block
  // in write and never exit.
  for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(r));
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return out;
}

std::string joined() {
  std::string s;
  for (const std::string &a : attempts) s += a + ";";
  return s;
}

class PrivateRootTest : public FileOpsTest {
protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so no hook or fake is installed for a test that will
    // not run.
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace and root need root";
    FileOpsTest::SetUp();
  }
};

TEST_F(PrivateRootTest, TmpMntPathWhoseRemainderExistsNeedsNoOtherAttempt) {
  // "/tmp_mnt" is cut off and "/data/x" exists, so the list holds that one path and not the name
  // as it was given.
  std::string out = inPrivateRoot({"/data/x"}, {}, [] {
    int rc = mychdir_("/tmp_mnt/data/x", nullptr);
    std::string r = std::to_string(rc) + " " + cwd() + " ";
    return r + joined();
  });
  EXPECT_EQ(out, "0 /data/x /data/x;");
}

TEST_F(PrivateRootTest, HostsNetTreeIsTriedAfterThePlainPathOrFirstWithAmFirst) {
  Strings dirs = {"/net/vnqhost/home/u"};
  Strings files = {"/net/vnqhost/home/u/f"};
  struct hostent h = host("vnqhost.example.org");
  std::string out = inPrivateRoot(dirs, files, [&] {
    std::string r;
    const char *mp = mountNet_(&h);
    r += std::string(mp ? mp : "null") + "|";
    struct stat st;
    // Drops whatever the direct call of mountNet_ may have recorded, leaving the attempts of
    // mystat_ alone.
    attempts.clear();
    int rc = mystat_("/home/u/f", &st, &h);
    r += std::to_string(rc) + " " + joined() + "|";
    ScopedParam o(VN_AM_OPTIONS, "AMFIRST");
    attempts.clear();
    rc = mystat_("/home/u/f", &st, &h);
    r += std::to_string(rc) + " " + joined();
    return r;
  });
  // The host's name is cut at its first dot for the mount point: vnqhost.example.org gives
  // /net/vnqhost.
  EXPECT_EQ(out, "/net/vnqhost|0 /home/u/f;/net/vnqhost/home/u/f;|0 /net/vnqhost/home/u/f;");
}

TEST_F(PrivateRootTest, NameUnderNetGetsNoMountPointAttempt) {
  struct hostent h = host("vnqhost");
  std::string out = inPrivateRoot({"/net/vnqhost"}, {}, [&] {
    int fd = myopen_("/net/vnqhost/missing", O_RDONLY, 0, &h);
    std::string r = std::to_string(fd) + " ";
    return r + joined();
  });
  // The fallback repeats the name as it stands; putting the mount point before it would give
  // /net/vnqhost/net/vnqhost/missing.
  EXPECT_EQ(out, "-1 /net/vnqhost/missing;/net/vnqhost/missing;");
}

TEST_F(PrivateRootTest, ChdirAndRenameReachTheFileThroughTheHostsMountPoint) {
  struct hostent h = host("vnqhost");
  std::string out = inPrivateRoot({"/net/vnqhost/home/u"}, {"/net/vnqhost/home/u/f"}, [&] {
    int rc = mychdir_("/home/u", &h);
    std::string r = std::to_string(rc) + " " + cwd() + " " + joined() + "|";
    attempts.clear();
    // Both names are absolute, so the working directory reached above does not help: the old and
    // the new name each have to go through the mount point.
    rc = myrename_("/home/u/f", "/home/u/g", &h);
    r += std::to_string(rc) + " ";
    r += std::filesystem::exists("/net/vnqhost/home/u/g") ? "moved" : "not moved";
    return r;
  });
  EXPECT_EQ(out, "0 /net/vnqhost/home/u /home/u;/net/vnqhost/home/u;|0 moved");
}

TEST_F(PrivateRootTest, TmpMntPathFallsBackToDroppingItsThirdComponent) {
  fakeMap = {key("/vnq_p1")};
  std::string out = inPrivateRoot({"/r1/r2/r4"}, {}, [] {
    // Without /tmp_mnt the path is /r1/r2/r3/r4, which does not exist; dropping r3 gives
    // /r1/r2/r4, which does. Just the last attempt is compared.
    int rc = mychdir_("/tmp_mnt/r1/r2/r3/r4", nullptr);
    std::string r = std::to_string(rc) + " " + cwd() + " ";
    return r + attempts.back();
  });
  EXPECT_EQ(out, "0 /r1/r2/r4 /r1/r2/r4");
}

} // namespace
