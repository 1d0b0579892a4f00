// File copies and tree synchronisation through the vnexe stand-in's file server, the rcp
// and ssh fall-backs against their stand-ins with hostile names, and the spool helpers.
#include "lib.rexec.h"

#include "testenv.h"
#include "vnexe_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vorntest::ScopedEnv;
using vorntest::TempDir;
using vorntest::VnexeClient;
using vorntest::VnexeStandIn;

namespace {

// A file that cannot be opened reads as an empty string, which lets a test poll for a file that is
// still to appear.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same lookup that parseXferArg uses when no user is given.
std::string me() {
  passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

TEST(XferArgs, UserHostAndPathSplitWithLocalDefaults) {
  VnexeStandIn exe(std::vector<std::pair<std::string, std::string>>{{"hosta", "127.0.0.2"}});
  VnexeClient client(exe);
  struct Case {
    const char *arg;
    std::string user, host, path;
    int rc;
  } cases[] = {
      {"bob@hostb:/tmp/f", "bob", "hostb", "/tmp/f", 1},
      {"/tmp/f", me(), "hosta", "/tmp/f", 0},
      {"hostb:rel", me(), "hostb", "rel", 1},
      {"@:/x", me(), "hosta", "/x", 0},
  };
  // The cases cover a full argument, a bare path, a host with a relative path, and an empty user
  // and host. The last returns 0 in spite of its colon, because the local host is filled in.
  for (const Case &c : cases) {
    char *u = nullptr, *h = nullptr, *p = nullptr;
    EXPECT_EQ(parseXferArg(c.arg, &u, &h, &p), c.rc) << c.arg;
    // A null output is compared as "-", so it fails the check instead of crashing the test.
    EXPECT_EQ(std::string(u ? u : "-"), c.user) << c.arg;
    EXPECT_EQ(std::string(h ? h : "-"), c.host) << c.arg;
    EXPECT_EQ(std::string(p ? p : "-"), c.path) << c.arg;
    free(u);
    free(h);
    free(p);
  }
}

// This host is hosta; hostb (127.0.0.3) is reached through its file server.
class FileCopies : public ::testing::Test {
protected:
  // The skip returns before anything is set up, yet TearDown still runs, so the members must be
  // fit for cleaning up from the start.
  void SetUp() override {
    if (isatty(0) || isatty(1))
      GTEST_SKIP() << "remote tasks are tested with standard input and output that are no "
                      "terminals";
    // The setting is appended before the client is constructed; client_ is an optional so that its
    // construction can wait until here.
    std::ofstream(exe_.confDir() + "/vn.conf", std::ios::app)
        << "VN_SERVERDIR=" << vorntest::vnttStandInDir() << "\n";
    client_.emplace(exe_);
    ASSERT_EQ(vnInitRex(1, 0), 1) << vnSysMsg();
    createXfer(&x_);
  }
  void TearDown() override {
    destroyXfer(&x_);
    rfReset_();
    ttAttach_(-1, 0);
  }
  // Fills the description with allocated strings, because destroyXfer frees them. Old values are
  // not released here, so a test that copies twice destroys and creates x_ in between.
  void files(const char *from, const std::string &src, const char *to, const std::string &dst) {
    x_.szHost = strdup(from);
    x_.szDest = strdup(to);
    x_.szHostUser = strdup(me().c_str());
    x_.szDestUser = strdup(me().c_str());
    x_.ppszHostFnames[0] = strdup(src.c_str());
    x_.ppszDestFnames[0] = strdup(dst.c_str());
  }

  VnexeStandIn exe_{{{"hosta", "127.0.0.2"}, {"hostb", "127.0.0.3"}, {"hostc", "127.0.0.4"}}};
  TempDir dir_;
  ScopedEnv control_{"VNTT_STANDIN_CONTROL", std::nullopt};
  std::optional<VnexeClient> client_;
  // Zeroed from the start, so destroying it after a skipped SetUp frees only null pointers.
  rcpXfer x_{};
  // The copying functions read up to 1 << 20 bytes at a time into this buffer.
  std::vector<char> buf_ = std::vector<char>(1 << 20);
};

TEST_F(FileCopies, FileGoesToTheOtherHostAndComesBack) {
  // Ten megabytes are ten full blocks of copying. The 26-letter pattern does not divide a block
  // evenly (1048576 leaves 22), so neighbouring blocks start with different letters and a swap
  // would show.
  std::string body(10 << 20, 'a');
  for (size_t i = 0; i < body.size(); i++) body[i] = char('a' + i % 26);
  std::string src = dir_.write("src", body);
  files("hosta", src, "hostb", dir_.path() + "/there");
  // Option 1 demands that the remote file be new, which holds here. The way back uses 0.
  ASSERT_EQ(copyFile(&x_, buf_.data(), 1, 0), 0) << vnSysMsg();
  EXPECT_TRUE(slurp(dir_.path() + "/there") == body) << "the copy is whole";
  destroyXfer(&x_);
  createXfer(&x_);
  files("hostb", dir_.path() + "/there", "hosta", dir_.path() + "/back");
  ASSERT_EQ(copyFile(&x_, buf_.data(), 0, 0), 0) << vnSysMsg();
  EXPECT_TRUE(slurp(dir_.path() + "/back") == body) << "the copy is whole";
}

TEST_F(FileCopies, SelfCopyThirdPartiesAndMissingSources) {
  std::string src = dir_.write("self", "keep");
  // Source and destination are one file, so the copy must stop before opening it for writing.
  files("hosta", src, "hosta", src);
  EXPECT_EQ(copyFile(&x_, buf_.data(), 0, 0), 0);
  EXPECT_EQ(slurp(src), "keep");
  destroyXfer(&x_);
  createXfer(&x_);
  // Neither host is hosta, which makes this a third party transfer.
  files("hostb", src, "hostc", dir_.path() + "/t");
  EXPECT_EQ(copyFile(&x_, buf_.data(), 0, 0), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  destroyXfer(&x_);
  createXfer(&x_);
  files("hosta", dir_.path() + "/none", "hostb", dir_.path() + "/t");
  EXPECT_EQ(copyFile(&x_, buf_.data(), 0, 0), -1);
  destroyXfer(&x_);
  createXfer(&x_);
  files("hosta", src, "hostb", src);
  // x_ owns the string, so the old one is released before it is replaced.
  free(x_.szDestUser);
  x_.szDestUser = strdup("someoneelse");
  EXPECT_EQ(copyFile(&x_, buf_.data(), 0, 0), -1) << "no account mapping";
}

TEST_F(FileCopies, TreeSyncCreatesCopiesAndDeletesAndCutsLongerFiles) {
  dir_.write("src/a.txt", "short");
  dir_.write("src/sub/b.txt", "bee");
  // 24 bytes against the 5 of the source: the remote file must be truncated and rewritten from the
  // start.
  dir_.write("dst/a.txt", "a much longer stale text");
  dir_.write("dst/stale.txt", "x");
  // The directory can only go once the file in it has been deleted.
  dir_.write("dst/gone/c.txt", "y");
  x_.szDest = strdup("hostb");
  x_.treeMode->enabled = 1;
  x_.treeMode->srcDir = strdup((dir_.path() + "/src").c_str());
  x_.treeMode->dstDir = strdup((dir_.path() + "/dst").c_str());
  ASSERT_EQ(syncDirTree(&x_, buf_.data(), 0), 0) << vnSysMsg();
  EXPECT_EQ(slurp(dir_.path() + "/dst/a.txt"), "short") << "no stale tail";
  EXPECT_EQ(slurp(dir_.path() + "/dst/sub/b.txt"), "bee");
  EXPECT_NE(access((dir_.path() + "/dst/stale.txt").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_.path() + "/dst/gone").c_str(), F_OK), 0);
  // A second run finds equal sizes and writes nothing.
  EXPECT_EQ(syncDirTree(&x_, buf_.data(), 0), 0);
}

// The copy program and the remote shell, run from a search path that starts at their
// stand-ins, with names a shell would otherwise read.
class CopyFallbacks : public ::testing::Test {
protected:
  CopyFallbacks() {
    std::string stubs = vorntest::stubPath("rshell");
    path_.emplace("PATH", stubs + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
    createXfer(&x_);
  }
  ~CopyFallbacks() override { destroyXfer(&x_); }
  std::vector<std::string> recorded() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  TempDir dir_;
  // Uses dir_ and is used by record_, so the order of these three members matters.
  std::string log_ = dir_.path() + "/record";
  ScopedEnv record_{"RSHELL_STUB_LOG", log_};
  ScopedEnv run_{"RSHELL_STUB_RUN", std::nullopt};
  ScopedEnv exit_{"RSHELL_STUB_EXIT", std::nullopt};
  ScopedEnv say_{"RSHELL_STUB_SAY", std::nullopt};
  std::optional<ScopedEnv> path_;
  rcpXfer x_{};
};

TEST_F(CopyFallbacks, CopyProgramGetsEachArgumentAsOneWordAfterTheOptions) {
  // The leading dash, the spaces and the semicolon would matter to rcp or to a shell. Each
  // argument must come out on one line, unchanged.
  x_.szSourceArg = strdup("-rf a b;c");
  x_.szDestArg = strdup("host:$(touch pwned) 'q\"");
  EXPECT_EQ(doXferRcp(&x_, 0), 0);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"rcp", "arg=-p", "arg=--", "arg=-rf a b;c",
                                                  "arg=host:$(touch pwned) 'q\""}));
  ScopedEnv fail("RSHELL_STUB_EXIT", "1");
  EXPECT_EQ(doXferRcp(&x_, 0), -1);
}

TEST_F(CopyFallbacks, RemoteShellWritesTheQuotedPathAndFailsOnAQuietError) {
  std::string src = dir_.write("src", "payload");
  // The path holds a quote, spaces, a command substitution and a semicolon, so only correct
  // quoting yields a file of exactly this name.
  std::string dst = dir_.path() + "/it's a $(touch pwned);b";
  x_.szDest = strdup("-oProxyCommand=evil");
  x_.ppszHostFnames[0] = strdup(src.c_str());
  x_.ppszDestFnames[0] = strdup(dst.c_str());
  {
    ScopedEnv run("RSHELL_STUB_RUN", "1");
    EXPECT_EQ(doXferRcp(&x_, 1), 0);
  }
  EXPECT_EQ(slurp(dst), "payload") << "the path reached the shell as one word";
  EXPECT_NE(access((dir_.path() + "/pwned").c_str(), F_OK), 0);
  auto rec = recorded();
  // The record holds the program, "--", the host, the command and the input it received.
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_EQ(rec[1], "arg=--");
  EXPECT_EQ(rec[2], "arg=-oProxyCommand=evil") << "the host is no option";
  EXPECT_EQ(rec[4], "stdin=payload");
  {
    ScopedEnv quiet("RSHELL_STUB_EXIT", "5");
    EXPECT_EQ(doXferRcp(&x_, 1), -1) << "a non-zero exit is a failure though nothing was said";
  }
  // Standard error is captured because doXferRcp repeats there what ssh said, after the prefix
  // "ssh: ".
  vorntest::CaptureFd err(2);
  ScopedEnv said("RSHELL_STUB_SAY", "permission denied\n");
  EXPECT_EQ(doXferRcp(&x_, 1), -1);
  EXPECT_EQ(err.take(), "ssh: permission denied\n");
}

TEST(SpoolHelpers, TwoMissingLevelsAreMadeStickyParentThenPrivateDirectory) {
  TempDir d;
  std::string file = d.path() + "/spool/job1/in.txt";
  EXPECT_EQ(createSpoolSubDir(file.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((d.path() + "/spool").c_str(), &st), 0);
  // The full 01777 has to arrive whatever umask the test runs under.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(stat((d.path() + "/spool/job1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(createSpoolSubDir(file.c_str()), 0) << "an existing directory is fine";
  // Here z and its parent y would be made, but x above them does not exist either, so making y
  // fails.
  std::string deep = d.path() + "/x/y/z/f";
  EXPECT_EQ(createSpoolSubDir(deep.c_str()), -1) << "at most two levels are made";
  EXPECT_EQ(createSpoolSubDir(nullptr), -1);
}

TEST(SpoolHelpers, RecursiveRemovalTakesTheTreeButNotWhatALinkPointsTo) {
  TempDir d;
  d.write("keep/precious", "1");
  d.write("tree/a/b/c", "2");
  d.write("tree/f", "3");
  // The link leads out of the tree; removal must take the link and leave its target alone.
  ASSERT_EQ(symlink((d.path() + "/keep").c_str(), (d.path() + "/tree/link").c_str()), 0);
  EXPECT_EQ(rmDirAndFilesEx((d.path() + "/tree").c_str(), 1), 0);
  EXPECT_NE(access((d.path() + "/tree").c_str(), F_OK), 0);
  EXPECT_EQ(access((d.path() + "/keep/precious").c_str(), F_OK), 0);
  d.write("flat/f", "1");
  d.write("flat/sub/g", "1");
  // The file f goes, but sub still holds g, so the final rmdir of flat fails and gives -1.
  EXPECT_EQ(rmDirAndFiles((d.path() + "/flat").c_str()), -1) << "a subdirectory with files stays";
}

TEST_F(FileCopies, ContinuousTreeSyncFollowsNewAndRemovedFiles) {
  dir_.write("live/a.txt", "one");
  dir_.write("live/sub/old.txt", "old");
  std::string there = dir_.path() + "/mirror";
  x_.szDest = strdup("hostb");
  x_.treeMode->enabled = 1;
  x_.treeMode->srcDir = strdup((dir_.path() + "/live").c_str());
  x_.treeMode->dstDir = strdup(there.c_str());
  // Polls up to 1000 times with pauses of 10 ms, about ten seconds, then gives the condition a
  // last check.
  auto waitFor = [](const std::function<bool()> &done) {
    for (int i = 0; i < 1000 && !done(); i++) usleep(10000);
    return done();
  };
  // The loop never returns: it runs in a child, which the test ends.
  pid_t pid = fork();
  if (pid == 0) {
    syncDirTreeStream(&x_, buf_.data(), 0);
    // _exit keeps the child from running the rest of the test program if the loop should ever
    // return.
    _exit(1);
  }
  ASSERT_GT(pid, 0);
  // Waiting until the old file has arrived makes its later disappearance proof of a deletion.
  EXPECT_TRUE(waitFor([&] { return slurp(there + "/sub/old.txt") == "old"; }));
  dir_.write("live/new/b.txt", "bee");
  // The file grows from 3 to 12 bytes, so the next round sees a new size and sends the 9 bytes
  // after offset 3.
  dir_.write("live/a.txt", "one and more");
  ASSERT_EQ(unlink((dir_.path() + "/live/sub/old.txt").c_str()), 0);
  ASSERT_EQ(rmdir((dir_.path() + "/live/sub").c_str()), 0);
  EXPECT_TRUE(waitFor([&] { return slurp(there + "/new/b.txt") == "bee"; }));
  EXPECT_TRUE(waitFor([&] { return slurp(there + "/a.txt") == "one and more"; }));
  EXPECT_TRUE(waitFor([&] { return access((there + "/sub").c_str(), F_OK) != 0; }));
  // The waits above use EXPECT, so a timeout still gets here and ends the child, which is then
  // reaped.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

} // namespace
