// The process information reader: the file's lines, job usage summed over groups,
// children and containers, escaped processes, the refresh protocol against the vnps
// stand-in, and the refusal of information files that others could have written.
#include "lib.h"
#include "lib.pim.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

int fakeHostName(char *buf, size_t len) {
  snprintf(buf, len, "pimhost");
  return 0;
}
hostent *noName(const char *) {
  return nullptr;
}
// With noName finding no host at all, an address for pimhost can come only from the hosts file, so
// a test machine's own name service cannot change a result.
const vnResolverOps_ resolver = {noName, nullptr, fakeHostName};

// This host is "pimhost" at 127.0.0.2, from the site hosts file of an otherwise empty
// configuration directory; nothing asks the system resolver.
class PimConfig : public ::testing::Environment {
public:
  // The files, the variables and the resolver have to be in place before initenv_ runs, since that
  // call is what takes up the configuration.
  void SetUp() override {
    conf_.write("vn.conf", "");
    conf_.write("hosts", "127.0.0.2 pimhost\n");
    env_ = std::make_unique<ScopedEnv>("VN_ENVDIR", conf_.path());
    hosts_ = std::make_unique<ScopedEnv>("HOSTS_FILE", std::nullopt);
    vnSetResolver_(&resolver);
    initenv_(nullptr, nullptr);
  }
  void TearDown() override { vnSetResolver_(nullptr); }

private:
  // Declared before the guards and so destroyed after them: VN_ENVDIR does not outlive its guard
  // pointing at a directory already removed.
  TempDir conf_;
  // Held by pointer because the environment object is built during static initialisation, while
  // the variables should change only once SetUp runs.
  std::unique_ptr<ScopedEnv> env_, hosts_;
};
// The variable exists only so that the registration runs before main. Googletest takes ownership
// of the object and deletes it, so nothing here may free it.
const auto *pimConfig = ::testing::AddGlobalTestEnvironment(new PimConfig);

// A job of four live processes in two groups, its job script, the execution server, a
// zombie and an unrelated job. Columns: pid ppid pgid jobid utime stime cutime cstime
// proc_size resident_size stack_size status nthreads diskread diskwrite ngpus, GPU groups
// (id gmem gut gmut gmaxmem), command.
const char *const jobTable = "200 1 200 0 9 9 0 0 1000 100 0 6 1 0 0 0 (vnexe)\n"
                             "201 200 201 0 9 9 0 0 2000 200 4096 6 1 0 0 0 (1234.201)\n"
                             "202 201 201 0 10 5 0 0 3000 300 4096 0 4 1 2 1 0 500 30 40 800 "
                             "(a.out)\n"
                             "203 202 203 0 20 6 0 0 4000 400 4096 6 2 3 4 2 0 100 10 5 800 "
                             "1 700 50 60 900 (a-very-long-command-name)\n"
                             "204 203 203 0 1 1 0 0 10 10 4096 3 1 0 0 0 (zombie)\n"
                             "205 203 203 0 2 2 0 0 50 50 4096 6 1 0 0 0 (sib)\n"
                             "300 1 300 0 7 7 0 0 70 70 4096 6 1 0 0 0 (other)\n";

// The usage in one text, so that a whole table is compared at once.
std::string describe(const jRusage *r) {
  // "null" lets a test compare a missing job like any other text, without a separate pointer
  // check.
  if (!r) return "null";
  std::ostringstream o;
  o << "mem=" << r->mem << " swap=" << r->swap << " utime=" << r->utime << " stime=" << r->stime
    << " nthreads=" << r->nthreads << " io=" << r->io << " gmem=" << r->gmem << "\npids";
  for (int i = 0; i < r->npids; i++)
    o << " " << r->pidInfo[i].pid << "/" << r->pidInfo[i].ppid << "/" << r->pidInfo[i].pgid;
  o << "\npgids";
  for (int i = 0; i < r->npgids; i++) o << " " << r->pgid[i];
  // The details below read pidHostExt[0], so a result without exactly one host stops here with its
  // count, which also makes the comparison fail visibly.
  if (r->nHosts != 1) return o.str() + "\nnHosts=" + std::to_string(r->nHosts);
  const pidHostExt &h = r->pidHostExt[0];
  o << "\nhost " << h.hostname;
  for (int i = 0; i < h.nPids; i++) {
    const pidExt &x = h.pidExt[i];
    o << "\n"
      << x.pid << " pgid=" << x.pgid << " cpu=" << x.cputime << " ut=" << x.utime
      << " st=" << x.stime << " mem=" << x.mem << " swap=" << x.swap << " thr=" << x.nthreads
      << " rd=" << x.diskread << " wr=" << x.diskwrite << " gmem=" << x.gmem << " cmd=" << x.cmd;
  }
  for (int i = 0; i < h.ngpus; i++)
    o << "\ngpu " << h.gpuUsage[i].gpuid << " gut=" << h.gpuUsage[i].gut
      << " gmaccess=" << h.gpuUsage[i].gmaccess;
  for (int i = 0; i < r->ncontainers; i++) o << "\ncontainer " << r->containers[i].id;
  return o.str();
}

// Expected for group 201. Counted are 202, 203 and 205: mem 300+400+50=750, utime 10+20+2=32, io
// 1+2+3+4=10, gmem 500+100+700=1300. GPU 0 is used by two processes, so gut is 30+10=40 and
// gmaccess 40+5=45. The script 201 and the zombie 204 appear among the pids but add no usage and
// get no host line. The long command is cut to 19 characters.
const char *const jobUsage = "mem=750 swap=7050 utime=32 stime=13 nthreads=7 io=10 gmem=1300\n"
                             "pids 201/200/201 202/201/201 203/202/203 204/203/203 205/203/203\n"
                             "pgids 201 203\n"
                             "host pimhost\n"
                             "202 pgid=201 cpu=15 ut=10 st=5 mem=300 swap=3000 thr=4 rd=1 wr=2 "
                             "gmem=500 cmd=(a.out)\n"
                             "203 pgid=203 cpu=26 ut=20 st=6 mem=400 swap=4000 thr=2 rd=3 wr=4 "
                             "gmem=800 cmd=(a-very-long-comman\n"
                             "205 pgid=203 cpu=4 ut=2 st=2 mem=50 swap=50 thr=1 rd=0 wr=0 "
                             "gmem=0 cmd=(sib)\n"
                             "gpu 0 gut=40 gmaccess=45\n"
                             "gpu 1 gut=50 gmaccess=60";

class Pim : public ::testing::Test {
protected:
  TempDir dir;
  // The module storage outlives a fixture object, so without this a table or container list left
  // by one test would be found by the next.
  void SetUp() override { pimReset_(); }
  void TearDown() override { pimReset_(); }

  // A file of the reader's as the service leaves it: writable by its owner only.
  std::string write(const std::string &name, const std::string &text) {
    // The mode is set explicitly because the creation mode depends on the umask: with 002 the file
    // would be group writable, and openPSFile would refuse it for a reason the test did not
    // intend.
    std::string path = dir.write(name, text);
    chmod(path.c_str(), 0644);
    return path;
  }
  // Puts a port line in front, so tests give process lines only. The number is never connected to
  // here; it just has to be present for the read to succeed.
  int load(const std::string &lines) {
    std::string text = "4711\n" + lines;
    return readPSBuf(text.data(), text.size());
  }
  jRusage *usage(std::vector<int> groups, int top = 0, const char *cName = nullptr,
                 int *stale = nullptr) {
    // readPSInfo is given a real place for the stale group even when the test does not ask for it.
    int ignored;
    return readPSInfo(static_cast<int>(groups.size()), groups.data(), top, cName,
                      stale ? stale : &ignored);
  }
};

// ---- the file's lines -----------------------------------------------------------------

TEST_F(Pim, LineGivesEveryFieldInFileOrder) {
  // The sixteenth number, 2, announces two groups of five before the command. In the struct the
  // command sits in the middle, after status, so the file order cannot be read off the member
  // order from there on.
  ASSERT_EQ(load("100 1 101 0 5 3 2 1 20000 1000 8192 6 2 10 20 2 3 300 30 40 900 "
                 "5 500 50 60 990 (sleep)\n"),
            0);
  ASSERT_EQ(psTableSize_(), 1);
  const lsPidInfo *p = psTableEntry_(0);
  std::vector<int> got = {p->pid,       p->ppid,          p->pgid,       p->jobid,
                          p->utime,     p->stime,         p->cutime,     p->cstime,
                          p->proc_size, p->resident_size, p->stack_size, p->status,
                          p->nthreads,  p->diskread,      p->diskwrite,  p->ngpus};
  EXPECT_EQ(got,
            (std::vector<int>{100, 1, 101, 0, 5, 3, 2, 1, 20000, 1000, 8192, 6, 2, 10, 20, 2}));
  EXPECT_EQ((std::vector<int>{p->gpuid[0], p->gmem[0], p->gut[0], p->gmut[0], p->gmaxmem[0]}),
            (std::vector<int>{3, 300, 30, 40, 900}));
  EXPECT_EQ((std::vector<int>{p->gpuid[1], p->gmem[1], p->gut[1], p->gmut[1], p->gmaxmem[1]}),
            (std::vector<int>{5, 500, 50, 60, 990}));
  EXPECT_STREQ(p->command, "(sleep)");
}

TEST_F(Pim, LinesNotInTheFormAreLeftOutAndTheRestRead) {
  const char *bad[] = {
      "1 2 3\n",                                         // too few numbers
      "1 1 1 0 0 0 0 0 0 0 0 0 1 0 0 129 (x)\n",         // more GPUs than a line holds
      "1 1 1 0 0 0 0 0 0 0 0 0 1 0 0 2 0 1 2 3 4 (x)\n", // one GPU group of two
      "1 1 1 0 0 0 0 0 0 0 0 0 1 0 0 0\n",               // no command
      "1 1 1 0 0 0 0 0 99999999999 0 0 0 1 0 0 0 (x)\n", // beyond an int
      "1 1 1 0 0 0 0 0 0 0 0 0 1 0 0 -1 (x)\n",          // negative GPU count
      "a b c d e f g h i j k l m n o p (x)\n",           // not numbers
  };
  std::string text;
  for (const char *b : bad) text += b;
  // The empty line after this entry is neither a process nor a fault: the skipped count below must
  // equal the number of bad lines exactly.
  text += "7 1 7 0 1 1 0 0 1 1 1 6 1 0 0 0 (good)\n\n";
  // The last line counts even without a newline, unlike the port line, which must have one.
  text += "8 1 8 0 1 1 0 0 1 1 1 6 1 0 0 0 (last-without-newline)";
  ASSERT_EQ(load(text), 0);
  EXPECT_EQ(psTableSkipped_(), static_cast<int>(std::size(bad)));
  ASSERT_EQ(psTableSize_(), 2);
  EXPECT_STREQ(psTableEntry_(0)->command, "(good)");
  EXPECT_STREQ(psTableEntry_(1)->command, "(last-without-newline)");
}

TEST_F(Pim, CommandLongerThanTheEntryIsCut) {
  // 5002 characters go in and 4095 are kept, leaving one byte for the terminator. An overlong
  // command is cut rather than making its line a skipped one; VN_PS_LINE_MAX does not limit
  // process lines.
  std::string cmd = "(" + std::string(5000, 'x') + ")";
  ASSERT_EQ(load("9 1 9 0 0 0 0 0 0 0 0 6 1 0 0 0 " + cmd + "\n"), 0);
  ASSERT_EQ(psTableSize_(), 1);
  EXPECT_EQ(std::string(psTableEntry_(0)->command), cmd.substr(0, VN_PS_CMD_LEN - 1));
}

TEST_F(Pim, FileWithoutPortLineFails) {
  // Cleared first, so that the value checked below can only come from this failure.
  vnerrno = 0;
  // The digits are a valid port, but no newline ends them, so the line is not complete and the
  // whole read fails.
  EXPECT_EQ(readPSBuf("4711", 4), -1);
  EXPECT_EQ(vnerrno, VNE_FILE);
  EXPECT_EQ(load(""), 0) << "a port line alone is an empty table";
  EXPECT_EQ(psTableSize_(), 0);
}

// ---- aggregation ------------------------------------------------------------------------

TEST_F(Pim, JobUsageFollowsGroupChildrenAndSkipsServerScriptAndZombie) {
  ASSERT_EQ(load(jobTable), 0);
  // Only 201 is named. Its member 202 has the child 203, which lives in a group of its own, and
  // that brings in group 203 with 204 and 205. The walk goes down only: the parent 200 stays out,
  // as does the unrelated 300.
  EXPECT_EQ(describe(usage({201})), jobUsage);
}

TEST_F(Pim, AGroupGivenTwiceCountsOnce) {
  ASSERT_EQ(load(jobTable), 0);
  // The pgids line must still read "201 203" and mem stay 750; a second pass over the group would
  // double the sums.
  EXPECT_EQ(describe(usage({201, 201})), jobUsage);
}

TEST_F(Pim, GroupOfOnlyZombiesOrUnknownIsNotFound) {
  // Status 3 is a zombie and 7 an exiting process; neither makes a group count as found. Pids 0
  // and 1 are left out whatever their status, so group 60 is not found even though both are
  // sleeping.
  ASSERT_EQ(load("50 1 50 0 1 1 0 0 1 1 1 3 1 0 0 0 (z)\n"
                 "51 1 50 0 1 1 0 0 1 1 1 7 1 0 0 0 (exiting)\n"
                 "0 0 60 0 1 1 0 0 1 1 1 6 1 0 0 0 (swapper)\n"
                 "1 0 60 0 1 1 0 0 1 1 1 6 1 0 0 0 (init)\n"),
            0);
  EXPECT_EQ(usage({50}), nullptr);
  EXPECT_EQ(usage({60}), nullptr);
  EXPECT_EQ(usage({999}), nullptr);
}

TEST_F(Pim, StaleProcessStopsTheWalkAndNamesItsGroup) {
  ASSERT_EQ(load(std::string(jobTable) + "400 1 400 0 1 1 0 0 1 1 -1 6 1 0 0 0 (stale)\n"
                                         "401 400 400 0 1 1 0 0 1 1 1 6 1 0 0 0 (late)\n"),
            0);
  // Starts at -1 because 0 is a real answer, meaning that no stale process was met.
  int stale = -1;
  // Order matters: 400 is met first and ends the walk before anything was counted, so group 201 is
  // not reached and the result is null.
  EXPECT_EQ(usage({400, 201}, 0, nullptr, &stale), nullptr);
  EXPECT_EQ(stale, 400);
  // Counted before the stale process, the job is found with what was counted.
  jRusage *r = usage({201, 400}, 0, nullptr, &stale);
  EXPECT_EQ(stale, 400);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mem, 750);
  // Only 201 and 203: the stale group is reported through the pointer and not listed among the
  // job's groups.
  EXPECT_EQ(r->npgids, 2);
}

TEST_F(Pim, LongChainOfChildrenDoesNotExhaustTheStack) {
  std::string text;
  const int n = 50000;
  // Pids 2 to 49999, each the child of the one before and alone in its own group, so both the
  // parent links and the group list grow to 49998. A walk that called itself once per generation
  // would nest that deep.
  for (int pid = 2; pid < n; pid++)
    text += std::to_string(pid) + " " + std::to_string(pid - 1) + " " + std::to_string(pid) +
            " 0 1 0 0 0 1 1 1 6 1 0 0 0 (p)\n";
  ASSERT_EQ(load(text), 0);
  jRusage *r = usage({2});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->npids, n - 2);
  EXPECT_EQ(r->npgids, n - 2);
  EXPECT_EQ(r->utime, n - 2);
}

TEST_F(Pim, SumsPastTheRangeOfAnIntStayAtItsMaximum) {
  ASSERT_EQ(load("10 1 10 0 2147483647 0 0 0 0 2147483647 1 6 1 0 0 0 (a)\n"
                 "11 10 10 0 2147483647 0 0 0 0 2147483647 1 6 1 0 0 0 (b)\n"),
            0);
  // Both values are the largest int, so a plain int addition would overflow. The sums must stop at
  // the maximum instead of turning negative.
  jRusage *r = usage({10});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mem, 2147483647);
  EXPECT_EQ(r->utime, 2147483647);
}

// ---- containers -----------------------------------------------------------------------

TEST_F(Pim, ContainerFileGivesContainersWithTheirSums) {
  // A name:id line opens a container and the lines under it are its processes: pid, utime, stime,
  // mem, swap. The sums are 1+10, 2+20, 3+30 and 4+40. The next name:id line ends the container,
  // and one without process lines is still kept.
  std::string path = write("c", "web-1:abc123\n300 1 2 3 4\n301 10 20 30 40\nother:def\n");
  ASSERT_EQ(readCInfoFile(path.c_str()), 2);
  const crusage *c = psContainer_(0);
  EXPECT_STREQ(c->name, "web-1");
  EXPECT_STREQ(c->id, "abc123");
  EXPECT_EQ((std::vector<int>{c->n_pids, c->utime, c->stime, c->mem, c->swap}),
            (std::vector<int>{2, 11, 22, 33, 44}));
  EXPECT_STREQ(psContainer_(1)->id, "def");
  EXPECT_EQ(psContainer_(1)->n_pids, 0);
}

TEST_F(Pim, ContainerProcessesBringTheirGroupsIn) {
  ASSERT_EQ(load(jobTable), 0);
  std::string path = write("c", "job-web:abc123\n300 1 2 3 4\n");
  ASSERT_EQ(readCInfoFile(path.c_str()), 1);
  // No groups are given, so the job is found only through the container: "web" is part of
  // "job-web", its pid 300 is looked up in the table, and that entry's resident size 70 is the
  // result, not the 3 of the container file.
  jRusage *r = usage({}, 0, "web");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mem, 70);
  ASSERT_EQ(r->ncontainers, 1);
  EXPECT_STREQ(r->containers[0].id, "abc123");
  EXPECT_EQ(usage({}, 0, "db"), nullptr);
}

TEST_F(Pim, OldOrBadContainerFilesAreIgnored) {
  std::string path = write("c", "first:1\n");
  ASSERT_EQ(readCInfoFile(path.c_str()), 1);
  write("c", "second:2\n");
  // An hour in the past makes the file too old. It is given new content, so the id "1" seen below
  // proves that the old list was kept and the file not read.
  utimbuf old{time(nullptr) - 3600, time(nullptr) - 3600};
  utime(path.c_str(), &old);
  EXPECT_EQ(readCInfoFile(path.c_str()), 0);
  ASSERT_EQ(psContainerCount_(), 1) << "the previous list stays";
  EXPECT_STREQ(psContainer_(0)->id, "1");
  // Rewriting also renews the modification time, so this time it is emptiness and not age that
  // gets the file ignored.
  write("c", "");
  EXPECT_EQ(readCInfoFile(path.c_str()), 0);
  EXPECT_EQ(psContainerCount_(), 1);
  // This file is recent and not empty, so reading begins and the old list is dropped before the
  // bad line is met. That is why the count falls to 0 here but stayed 1 above; the good line after
  // the bad one is not taken either.
  write("c", "no colon here\nname:3\n");
  EXPECT_EQ(readCInfoFile(path.c_str()), 0);
  EXPECT_EQ(psContainerCount_(), 0);
}

// ---- escaped processes ------------------------------------------------------------------

TEST_F(Pim, ProcessesThatLeftTheGroupsAreFoundThroughTheControlGroup) {
  ScopedParam root(CGROUP_ROOT, dir.path());
  ScopedParam cpu(CGROUP_CPU, "y");
  // Fixes the version 1 layout whatever the test machine has mounted; the file written below must
  // match VN_CG_V1_CPU_FMT.
  cgroupForceVersion_(1);
  pid_t child = fork();
  if (child == 0) {
    // A group of its own is what makes the child an escaped process: neither the table nor the
    // group list given to the reader mentions it.
    setpgid(0, 0);
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  // The child may not have run setpgid yet and would still be in the test's group. Waits at most
  // 200 times 5 ms, one second.
  for (int i = 0; i < 200 && getpgid(child) != child; i++) usleep(5000);
  // 201 is the top process passed to usage. The directory 42 above it is not passed, so the reader
  // has to find that level by itself.
  dir.write("cpu,cpuacct/vorn/42/201/cgroup.procs", std::to_string(child) + "\n");
  ASSERT_EQ(load(jobTable), 0);
  jRusage *r = usage({201}, 201);
  std::string got = describe(r);
  // With an empty table only the control group can supply the job.
  ASSERT_EQ(load(""), 0);
  std::string alone = describe(usage({201}, 201));
  kill(child, SIGKILL);
  // Reaping matters: until then the killed child remains as a zombie whose pid still exists. Its
  // number stays in cgroup.procs, so the next call shows that a listed pid is checked and not just
  // believed.
  waitpid(child, nullptr, 0);
  std::string gone = describe(usage({201}, 201));
  cgroupForceVersion_(-1);
  std::string c = std::to_string(child);
  EXPECT_NE(got.find("mem=750 "), std::string::npos) << "an escaped process adds no usage";
  // The parent is reported as 1, although the child's real parent is this test process.
  EXPECT_NE(got.find(" " + c + "/1/" + c + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("pgids 201 203 " + c + "\n"), std::string::npos) << got;
  EXPECT_NE(alone.find("pids " + c + "/1/" + c + "\npgids " + c + "\n"), std::string::npos)
      << "the control group alone finds the job: " << alone;
  EXPECT_EQ(gone, "null") << "a process that ended is not added";
}

// ---- the refresh protocol, against the vnps stand-in ---------------------------------------
// The stand-in serves a scripted table and the faults the real service never shows; when
// the reader asks, and how often, is tested against the real vnps beside its sources.

class Vnps : public Pim {
protected:
  std::string infoDir, infoFile, table, log;
  std::unique_ptr<ScopedEnv> dirEnv;
  pid_t stub = -1;

  void SetUp() override {
    Pim::SetUp();
    infoDir = dir.path() + "/info";
    fs::create_directories(infoDir);
    infoFile = infoDir + "/vnps.info.pimhost";
    table = dir.write("table", jobTable);
    log = dir.path() + "/requests";
    dirEnv = std::make_unique<ScopedEnv>("VN_PS_INFODIR", infoDir);
  }
  void TearDown() override {
    stop();
    Pim::TearDown();
  }

  void start(const char *mode = "echo") {
    std::vector<std::string> env = {"VNPS_STUB_INFO=" + infoFile, "VNPS_STUB_TABLE=" + table,
                                    "VNPS_STUB_LOG=" + log, std::string("VNPS_STUB_MODE=") + mode,
                                    "VNPS_STUB_ADDR=127.0.0.2"};
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = vorntest::stubPath("vnps");
    char *argv[] = {path.data(), nullptr};
    ASSERT_EQ(posix_spawn(&stub, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The port is known only from this file, so no request can be made before it exists. Polls
    // 1000 times 10 ms.
    for (int i = 0; i < 1000 && !fs::exists(infoFile); i++) usleep(10000);
    ASSERT_TRUE(fs::exists(infoFile)) << "the stand-in wrote no file within 10 s";
  }
  void stop() {
    // Also guards kill, for which -1 would mean every process the user may signal. Since stub goes
    // back to -1 below, a test may stop early and TearDown may call this again.
    if (stub <= 0) return;
    kill(stub, SIGTERM);
    waitpid(stub, nullptr, 0);
    stub = -1;
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    // No log means that no request was made and gives an empty list. From each line the part from
    // " refCode" up to " reserved" is cut out, because tests compare only the operation and the
    // reserved value. A line without " reserved" would make substr throw.
    std::istringstream in(fs::exists(log) ? readFile(log) : "");
    for (std::string l; std::getline(in, l);)
      lines.push_back(l.substr(0, l.find(" refCode")) + l.substr(l.find(" reserved")));
    return lines;
  }
};

TEST_F(Vnps, UsageComesFromAFreshScan) {
  start();
  FakeClock clock(1000000);
  int groups[] = {201};
  EXPECT_EQ(describe(getJInfo_(1, groups, 0, 201, nullptr)), jobUsage);
  // A single request, whose reserved value is the fourth argument of getJInfo_.
  EXPECT_EQ(requests(), std::vector<std::string>{"opCode=0 reserved=201"});
}

TEST_F(Vnps, ForcedScanReadsTheRewrittenTable) {
  start();
  int groups[] = {300};
  jRusage *r = getJInfo_(1, groups, 0, 300, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mem, 70);
  // Only the resident size changes, from 70 to 99, so a result of 99 proves that the table was
  // scanned and read again.
  dir.write("table", "300 1 300 0 7 7 0 0 70 99 4096 6 1 0 0 0 (other)\n");
  r = getJInfo_(1, groups, VN_PS_FORCE_UPDATE, 300, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mem, 99);
}

TEST_F(Vnps, ReplyWithAnotherReferenceIsRefusedAndNoFileRead) {
  start("badref");
  int groups[] = {201};
  EXPECT_EQ(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  // The information file does exist, since start waited for it. An empty table therefore shows
  // that the reader gave up before reading it.
  EXPECT_EQ(psTableSize_(), 0);
}

TEST_F(Vnps, NoReplyGivesNothing) {
  start("noreply");
  int groups[] = {201};
  EXPECT_EQ(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  EXPECT_EQ(psTableSize_(), 0);
}

TEST_F(Vnps, StaleProcessMakesTheRetryNameItsGroup) {
  table = dir.write("table", "400 1 400 0 1 1 0 0 1 1 -1 6 1 0 0 0 (stale)\n");
  start();
  int groups[] = {400};
  EXPECT_EQ(getJInfo_(1, groups, 0, 999, nullptr), nullptr);
  // The first request carries the caller's 999. The scan then shows 400 as stale, so the retry
  // uses another operation and names that group. It is still stale afterwards, and the call gives
  // up without a third request.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"opCode=0 reserved=999", "opCode=2 reserved=400"}));
}

TEST_F(Vnps, ServiceThatIsNotListeningIsAConnectFailure) {
  // Held, so that no other test's server starts on it meanwhile.
  vorntest::RefusingPort notListening;
  // Written by hand in place of a running service: the file passes the checks on its owner and
  // mode, so the call gets as far as connecting and fails there.
  std::ofstream(infoFile) << notListening.port() << "\n";
  chmod(infoFile.c_str(), 0644);
  int groups[] = {201};
  vnerrno = 0;
  EXPECT_EQ(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_CONNECT);
}

TEST_F(Vnps, InformationFilesOthersCouldHaveWrittenAreRefused) {
  // The control case: the same content with an acceptable mode is read, so the refusals below are
  // due to how each file is set up and not to its text.
  std::string good = write("good", "4711\n");
  EXPECT_EQ(psPort(good.c_str()), 4711);
  struct Case {
    const char *what;
    std::function<std::string()> make;
  } cases[] = {{"writable by the group",
                [&] {
                  std::string p = dir.write("gw", "4711\n");
                  chmod(p.c_str(), 0664);
                  return p;
                }},
               {"writable by others",
                [&] {
                  std::string p = dir.write("ow", "4711\n");
                  chmod(p.c_str(), 0646);
                  return p;
                }},
               {"a link",
                [&] {
                  std::string p = dir.path() + "/link";
                  // The target is the file accepted above, so only the link itself can be the
                  // reason for refusal.
                  fs::create_symlink(good, p);
                  return p;
                }},
               {"a directory",
                [&] {
                  std::string p = dir.path() + "/adir";
                  fs::create_directories(p);
                  return p;
                }},
               {"owned by another user", [&]() -> std::string {
                  std::string p = dir.write("foreign", "4711\n");
                  // Neither root nor the reader's user, which are the two owners accepted. An
                  // empty path tells the loop that the case could not be set up.
                  if (geteuid() != 0 || chown(p.c_str(), 65534, 65534) != 0) return "";
                  return p;
                }}};
  for (const Case &c : cases) {
    std::string path = c.make();
    if (path.empty()) continue; // changing a file's owner needs root
    vnerrno = 0;
    // Both ways into the file are tried, the port and the whole table, as each has to refuse it on
    // its own.
    EXPECT_EQ(psPort(path.c_str()), -1) << c.what;
    EXPECT_EQ(vnerrno, VNE_FILE) << c.what;
    EXPECT_EQ(readPSFile(path.c_str()), -1) << c.what;
  }
}

TEST_F(Vnps, PlantedInformationFileStopsTheCall) {
  start();
  stop();
  chmod(infoFile.c_str(), 0666);
  int groups[] = {201};
  EXPECT_EQ(getJInfo_(1, groups, 0, 201, nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_FILE);
  EXPECT_TRUE(requests().empty());
}

} // namespace
