// Control group containment: paths and values on a fake CGROUP_ROOT tree for both versions,
// job names, processor lists, control words, the sweep, and real groups where root has them.
#include "lib.h"
#include "lib.pim.h"
#include "testenv.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <numa.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::ScopedParam;
using vorntest::TempDir;

namespace {

// The library environment comes from an empty configuration directory, so that the
// parameters the tests set are not replaced by a later first load.
class EmptyConfig : public ::testing::Environment {
public:
  void SetUp() override {
    conf_.write("vn.conf", "");
    // Held as a member so that the setting lasts for the whole run; being declared after conf_, it
    // is destroyed before the directory it points to.
    env_ = std::make_unique<ScopedEnv>("VN_ENVDIR", conf_.path());
    initenv_(nullptr, nullptr);
  }

private:
  TempDir conf_;
  std::unique_ptr<ScopedEnv> env_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so it is not deleted here.
const auto *emptyConfig = ::testing::AddGlobalTestEnvironment(new EmptyConfig);

// A fake control group root: the tests lay out the control files the kernel would have.
class FakeTree : public ::testing::Test {
protected:
  TempDir dir;
  std::unique_ptr<ScopedParam> root;

  // A temporary directory is not a unified file system, so the tests see version 1 until they
  // force version 2. The override is a global of the library and is cleared on both sides of each
  // test.
  void SetUp() override {
    root = std::make_unique<ScopedParam>(CGROUP_ROOT, dir.path());
    cgroupForceVersion_(-1);
  }
  void TearDown() override { cgroupForceVersion_(-1); }

  std::string at(const std::string &rel) const { return dir.path() + "/" + rel; }
  // Control files (empty) below the root.
  void files(const std::string &group, std::initializer_list<const char *> names) const {
    // The library opens control files without creating them, so each file a call is to write must
    // be laid out beforehand. Writes append, so a test reads back everything written since.
    fs::create_directories(at(group));
    for (const char *n : names) dir.write(group + "/" + n, "");
  }
  std::string read(const std::string &rel) const { return readFile(at(rel)); }
  bool exists(const std::string &rel) const { return fs::exists(at(rel)); }
  // Makes needClean's next call the 1st of a round of 101.
  static void syncSweep() {
    // Wherever the counter stands, at most 101 calls reach the one that returns 1 and resets it to
    // 0.
    for (int i = 0; i < 101 && !needClean(); i++) {
    }
  }
};

// ---- switched off ---------------------------------------------------------------------

TEST_F(FakeTree, EveryCallIsANoOpWithoutRoot) {
  ScopedParam none(CGROUP_ROOT, std::nullopt);
  int cpus[] = {0, 1};
  EXPECT_EQ(cgroupversion(), 0);
  // 0x3f sets all six control bits, so only the missing root can be what turns these calls into
  // no-ops.
  EXPECT_EQ(vnSConstrainMem("42", 1024, 10, 0x3f), 0);
  EXPECT_EQ(vnConstrainMem(1024, 10, 0x3f), 0);
  EXPECT_EQ(vnSRemoveCgroupMem("42", 10, 0x3f), 0);
  EXPECT_EQ(vnConstrainCPU("42", 8, 4, 2, 10, 0x3f, cpus), 0);
  EXPECT_EQ(vnRmCgroupCPU("42", 10, 0x3f), 0);
  EXPECT_EQ(vnConstrainGPU("42", 1, cpus, 10, 0x3f), 0);
  EXPECT_EQ(vnRmCgroupGPU("42", 10, 0x3f), 0);
  // A non-null start value shows that the call itself sets the list to null.
  int *list = reinterpret_cast<int *>(1);
  EXPECT_EQ(findPSfromCgroup(10, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(FakeTree, UnexaminableRootSwitchesMemoryAndCpuOffButNotDevices) {
  ScopedParam missing(CGROUP_ROOT, dir.path() + "/absent");
  ScopedParam noConf(VN_CONFDIR, dir.path() + "/noconf");
  resetGpuState_();
  // statfs fails on the absent path, which gives version 0, and the memory and CPU calls stop
  // there. vnConstrainGPU only asks whether a root is set.
  EXPECT_EQ(cgroupversion(), 0);
  EXPECT_EQ(vnSConstrainMem("42", 1024, 10, CGROUP_CTL_MEM), 0);
  EXPECT_EQ(vnConstrainCPU("42", 8, 4, 2, 10, CGROUP_CTL_CPU, nullptr), 0);
  // The device call goes on to the GPU configuration, which is missing.
  EXPECT_EQ(vnConstrainGPU("42", 0, nullptr, 10, CGROUP_CTL_GPU), -1);
  EXPECT_FALSE(exists("absent"));
}

TEST_F(FakeTree, ControlBitAbsentTouchesNothing) {
  EXPECT_EQ(vnSConstrainMem("42", 1024, 10, CGROUP_CTL_CPU), 0);
  EXPECT_EQ(vnConstrainCPU("42", 8, 4, 2, 10, CGROUP_CTL_MEM, nullptr), 0);
  EXPECT_EQ(vnConstrainCPU("42", 8, 4, 2, 10, CGROUP_CTL_CPUSET, nullptr), 0)
      << "a processor set without a list is no control";
  EXPECT_EQ(vnConstrainGPU("42", 0, nullptr, 10, CGROUP_CTL_MEM), 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CgroupVersion, UnifiedFileSystemIsVersionTwoOtherwiseOne) {
  TempDir d;
  ScopedParam root(CGROUP_ROOT, d.path());
  // Any directory that is not on a unified file system counts as version 1, even a plain temporary
  // one.
  EXPECT_EQ(cgroupversion(), 1);
  for (const char *mnt : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    struct statfs st;
    // The version 2 answer can be checked only where the machine has such a mount; elsewhere the
    // loop passes without a check.
    if (statfs(mnt, &st) == 0 && st.f_type == 0x63677270) {
      ScopedParam real(CGROUP_ROOT, mnt);
      EXPECT_EQ(cgroupversion(), 2) << mnt;
    }
  }
}

// ---- version 1 -----------------------------------------------------------------------

TEST_F(FakeTree, V1MemoryGroupGetsLimitThenTask) {
  files("memory/vorn/42/777", {"memory.limit_in_bytes", "tasks"});
  files("memory/vorn/vnexe/778", {"memory.limit_in_bytes", "tasks"});
  // 4294967296 is 2 to the power 32, so a limit cut to 32 bits would show up as 0.
  ASSERT_EQ(vnSConstrainMem("42", 4294967296UL, 777, CGROUP_CTL_MEM), 0);
  EXPECT_EQ(read("memory/vorn/42/777/memory.limit_in_bytes"), "4294967296\n");
  EXPECT_EQ(read("memory/vorn/42/777/tasks"), "777\n");
  ASSERT_EQ(vnConstrainMem(1048576, 778, CGROUP_CTL_MEM), 0);
  EXPECT_EQ(read("memory/vorn/vnexe/778/memory.limit_in_bytes"), "1048576\n");
}

TEST_F(FakeTree, V1MissingControlFileFailsButKeepsDirectories) {
  fs::create_directories(at("memory"));
  // The three directories are made first, then opening memory.limit_in_bytes fails because nothing
  // created it, so the call returns -1 with the directories left in place.
  EXPECT_EQ(vnSConstrainMem("42", 1024, 777, CGROUP_CTL_MEM), -1);
  EXPECT_TRUE(fs::is_directory(at("memory/vorn/42/777")));
}

TEST_F(FakeTree, V1CpuGroupGetsSharesPeriodQuotaAndProcessorSet) {
  files("cpu,cpuacct/vorn/42/777",
        {"cpu.shares", "cpu.cfs_period_us", "cpu.cfs_quota_us", "tasks"});
  files("cpuset/zel.42.777", {"cpuset.cpus", "cpuset.mems", "tasks"});
  int cpus[] = {3, 1, 2, 7};
  // With 2 slots, 8 processors and 4 jobs the shares are 2 * 1024 / 4 = 512 and the quota is 2 *
  // 100000 * 8 / 4 = 400000. Two slots also mean that only 3 and 1 are taken from the list;
  // without the 2 between them they form no run.
  ASSERT_EQ(vnConstrainCPU("42", 8, 4, 2, 777, CGROUP_CTL_CPU | CGROUP_CTL_CPUSET, cpus), 0);
  EXPECT_EQ(read("cpu,cpuacct/vorn/42/777/cpu.shares"), "512\n");
  EXPECT_EQ(read("cpu,cpuacct/vorn/42/777/cpu.cfs_period_us"), "100000\n");
  EXPECT_EQ(read("cpu,cpuacct/vorn/42/777/cpu.cfs_quota_us"), "400000\n");
  EXPECT_EQ(read("cpu,cpuacct/vorn/42/777/tasks"), "777\n");
  EXPECT_EQ(read("cpuset/zel.42.777/cpuset.cpus"), "1,3") << "only the first slots processors";
  EXPECT_EQ(read("cpuset/zel.42.777/tasks"), "777\n");
  // numa_max_node may be asked only when numa_available succeeds, which the order of the two tests
  // ensures. With one node the answer must be "0"; with more it depends on the machine.
  if (numa_available() < 0 || numa_max_node() == 0)
    EXPECT_EQ(read("cpuset/zel.42.777/cpuset.mems"), "0");
  else
    EXPECT_FALSE(read("cpuset/zel.42.777/cpuset.mems").empty());
}

TEST_F(FakeTree, V1AccountingGroupHasNoLimits) {
  // Only tasks exists, so an attempt to write shares or a quota would fail the call.
  files("cpu,cpuacct/vorn/42/777", {"tasks"});
  ASSERT_EQ(vnConstrainCPU("42", 8, 4, 2, 777, CGROUP_CTL_ACCT, nullptr), 0);
  EXPECT_EQ(read("cpu,cpuacct/vorn/42/777/tasks"), "777\n");
  EXPECT_FALSE(exists("cpuset"));
}

TEST_F(FakeTree, CpuValuesOfAHostWithoutJobCountOrWithHugeNumbers) {
  // The third case is 128 * 100000 * 256 = 3276800000, above the largest int, 2147483647. The
  // fourth divides by 100 jobs: 100 * 1024 / 100 = 1024 shares and 100 * 100000 * 100 / 100 =
  // 10000000.
  struct Case {
    int cpus, jobs, slots;
    const char *shares, *quota;
  } cases[] = {{8, 0, 2, "2048\n", "1600000\n"},          // a count below 1 counts as 1
               {8, -3, 2, "2048\n", "1600000\n"},         // likewise
               {256, 1, 128, "131072\n", "3276800000\n"}, // past the range of an int
               {100, 100, 100, "1024\n", "10000000\n"}};  // the server's own group
  for (const Case &c : cases) {
    // A fresh tree for each case, because writes append and a second value would land behind the
    // first.
    TempDir d;
    ScopedParam r(CGROUP_ROOT, d.path());
    fs::create_directories(d.path() + "/cpu,cpuacct/vorn/7/9");
    for (const char *f : {"cpu.shares", "cpu.cfs_period_us", "cpu.cfs_quota_us", "tasks"})
      d.write(std::string("cpu,cpuacct/vorn/7/9/") + f, "");
    ASSERT_EQ(vnConstrainCPU("7", c.cpus, c.jobs, c.slots, 9, CGROUP_CTL_CPU, nullptr), 0);
    EXPECT_EQ(readFile(d.path() + "/cpu,cpuacct/vorn/7/9/cpu.shares"), c.shares) << c.jobs;
    EXPECT_EQ(readFile(d.path() + "/cpu,cpuacct/vorn/7/9/cpu.cfs_quota_us"), c.quota) << c.jobs;
  }
}

// ---- version 2 -----------------------------------------------------------------------

TEST_F(FakeTree, V2GroupsLiveAtTheRootWithMaxFiles) {
  // Forced, because the temporary directory would be taken for version 1.
  cgroupForceVersion_(2);
  dir.write("cgroup.subtree_control", "");
  files("zel.42.777", {"memory.max", "cpu.max", "cpuset.cpus", "cpuset.mems", "cgroup.procs"});
  ASSERT_EQ(vnSConstrainMem("42", 2048, 777, CGROUP_CTL_MEM), 0);
  EXPECT_EQ(read("zel.42.777/memory.max"), "2048\n");
  int cpus[] = {5, 4};
  ASSERT_EQ(vnConstrainCPU("42", 8, 4, 2, 777, CGROUP_CTL_CPU | CGROUP_CTL_CPUSET, cpus), 0);
  EXPECT_EQ(read("zel.42.777/cpu.max"), "400000 100000\n");
  EXPECT_EQ(read("zel.42.777/cpuset.cpus"), "4-5");
  EXPECT_FALSE(read("zel.42.777/cpuset.mems").empty());
  // The memory call and the CPU call each join the one shared group, and the fake file keeps both
  // lines.
  EXPECT_EQ(read("zel.42.777/cgroup.procs"), "777\n777\n");
  // The two words run together because each is appended without a newline; a kernel file would
  // take them as separate writes.
  EXPECT_EQ(read("cgroup.subtree_control"), "+cpu+cpuset");
  EXPECT_FALSE(exists("memory")) << "no per-controller hierarchy on version 2";
}

TEST_F(FakeTree, V2SubtreeControlFailureDoesNotFailTheGroup) {
  cgroupForceVersion_(2);
  // No cgroup.subtree_control is laid out, so enabling the controller fails. cpu.max is there, and
  // that is what decides the result.
  files("zel.42.777", {"cpu.max", "cgroup.procs"});
  EXPECT_EQ(vnConstrainCPU("42", 8, 4, 2, 777, CGROUP_CTL_CPU, nullptr), 0);
  EXPECT_EQ(read("zel.42.777/cgroup.procs"), "777\n");
}

TEST_F(FakeTree, V2HasNoDeviceControlSoGpuHidingFailsWithoutWriting) {
  cgroupForceVersion_(2);
  int given[] = {0};
  EXPECT_EQ(vnConstrainGPU("42", 1, given, 777, CGROUP_CTL_GPU), -1);
  // The second call checks that the failure is repeated and not only reported the first time, when
  // the warning is logged.
  EXPECT_EQ(vnConstrainGPU("42", 1, given, 777, CGROUP_CTL_GPU), -1);
  EXPECT_FALSE(exists("devices"));
}

TEST_F(FakeTree, V2RemovalTakesTheOneGroupAndMemoryRemovalIsV1Only) {
  cgroupForceVersion_(2);
  fs::create_directories(at("zel.42.777"));
  // Success without touching the group: it is shared with the CPU controls, so it goes with
  // vnRmCgroupCPU.
  EXPECT_EQ(vnSRemoveCgroupMem("42", 777, CGROUP_CTL_MEM), 0);
  EXPECT_TRUE(exists("zel.42.777"));
  EXPECT_EQ(vnRmCgroupCPU("42", 777, CGROUP_CTL_CPU), 0);
  EXPECT_FALSE(exists("zel.42.777"));
  EXPECT_EQ(vnRmCgroupCPU("42", 777, CGROUP_CTL_CPU), -1) << "already gone";
}

// ---- names, removal and the sweep -------------------------------------------------------

TEST_F(FakeTree, JobNamesThatLeaveTheHierarchyAreRefused) {
  fs::create_directories(at("memory/vorn"));
  fs::create_directories(at("cpu,cpuacct/vorn"));
  fs::create_directories(at("devices/vorn"));
  int gpus[] = {0};
  // A slash would add path components, and "." and ".." would resolve to a directory above the
  // job's own. Null and the empty string name no job at all.
  for (const char *name : {static_cast<const char *>(nullptr), "", ".", "..", "a/b", "../x", "/"}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(vnSConstrainMem(name, 1024, 777, 0x3f), -1);
    EXPECT_EQ(vnSRemoveCgroupMem(name, 777, 0x3f), -1);
    // The list has one entry for two slots; this is harmless because the name is refused before
    // the list is read.
    EXPECT_EQ(vnConstrainCPU(name, 8, 4, 2, 777, 0x3f, gpus), -1);
    EXPECT_EQ(vnRmCgroupCPU(name, 777, 0x3f), -1);
    EXPECT_EQ(vnConstrainGPU(name, 1, gpus, 777, 0x3f), -1);
    EXPECT_EQ(vnRmCgroupGPU(name, 777, 0x3f), -1);
  }
  EXPECT_TRUE(fs::is_empty(at("memory/vorn")));
  EXPECT_TRUE(fs::is_empty(at("cpu,cpuacct/vorn")));
  // The three directories made above are still the only entries, so no call made a cpuset group or
  // any other entry at the root.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST_F(FakeTree, V1RemovalTakesTaskAndJobButKeepsTheServerDirectory) {
  for (const char *d : {"memory/vorn/42/777", "memory/vorn/vnexe/778", "cpu,cpuacct/vorn/42/777",
                        "cpuset/zel.42.777", "devices/vorn/42/777", "devices/vorn/vnexe/779"})
    fs::create_directories(at(d));
  EXPECT_EQ(vnSRemoveCgroupMem("42", 777, CGROUP_CTL_MEM), 0);
  EXPECT_FALSE(exists("memory/vorn/42"));
  EXPECT_EQ(vnRemoveCgroupMem(778, CGROUP_CTL_MEM), 0);
  EXPECT_FALSE(exists("memory/vorn/vnexe/778"));
  EXPECT_TRUE(exists("memory/vorn/vnexe"));
  // The accounting bit alone is enough to remove the processor set group along with the task and
  // job directories.
  EXPECT_EQ(vnRmCgroupCPU("42", 777, CGROUP_CTL_ACCT), 0);
  EXPECT_FALSE(exists("cpu,cpuacct/vorn/42"));
  EXPECT_FALSE(exists("cpuset/zel.42.777"));
  EXPECT_EQ(vnRmCgroupGPU("42", 777, CGROUP_CTL_GPU), 0);
  EXPECT_FALSE(exists("devices/vorn/42"));
  EXPECT_EQ(vnRmCgroupGPU("vnexe", 779, CGROUP_CTL_GPU), 0);
  EXPECT_TRUE(exists("devices/vorn/vnexe"));
  EXPECT_EQ(vnSRemoveCgroupMem("42", 777, CGROUP_CTL_MEM), -1) << "a missing group fails";
}

TEST_F(FakeTree, V1RemovalOfABusyJobDirectoryFails) {
  fs::create_directories(at("memory/vorn/42/777"));
  fs::create_directories(at("memory/vorn/42/778"));
  // Task 777's own group is removed, then the job directory cannot go because 778 is still in it,
  // and that second step makes the result -1.
  EXPECT_EQ(vnSRemoveCgroupMem("42", 777, CGROUP_CTL_MEM), -1);
  EXPECT_FALSE(exists("memory/vorn/42/777"));
  EXPECT_TRUE(exists("memory/vorn/42/778"));
}

TEST_F(FakeTree, OnlyEveryHundredAndFirstSweepCallWorks) {
  syncSweep();
  // After syncSweep the counter is 0, so calls 1 to 100 return 0, the 101st returns 1 and the next
  // round begins.
  for (int i = 1; i <= 100; i++) ASSERT_FALSE(needClean()) << i;
  EXPECT_TRUE(needClean());
  EXPECT_FALSE(needClean());
}

TEST_F(FakeTree, SweepRemovesEmptyTaskGroupsOfNumberedJobsAndTheServer) {
  std::string base = "memory/vorn/";
  // Plain directories without a cgroup.procs file count as empty. Job 42 keeps its directory
  // because 101 and keep stay in it.
  for (const char *d : {"42/100", "42/101", "43/100", "vnexe/200", "notjob/300", "42/keep"})
    fs::create_directories(at(base + d));
  dir.write(base + "42/101/cgroup.procs", "55\n");
  cleanUpOldCGroups(at("memory/vorn").c_str());
  EXPECT_FALSE(exists(base + "42/100"));
  EXPECT_TRUE(exists(base + "42/101")) << "a group with a process stays";
  EXPECT_TRUE(exists(base + "42/keep")) << "only numbered task groups are swept";
  EXPECT_FALSE(exists(base + "43")) << "a job emptied by the sweep goes too";
  EXPECT_FALSE(exists(base + "vnexe/200"));
  EXPECT_TRUE(exists(base + "vnexe"));
  EXPECT_TRUE(exists(base + "notjob/300"));
}

TEST_F(FakeTree, V2SweepRemovesEmptyZelGroupsOnly) {
  for (const char *d : {"zel.1.2", "zel.1.3", "other.1.4"}) fs::create_directories(at(d));
  dir.write("zel.1.3/cgroup.procs", "9\n");
  // Passes the name test but is not a directory, so the sweep leaves it.
  dir.write("zel.1.5", "a file, not a group");
  cleanUpOldCGroupsV2(dir.path().c_str());
  EXPECT_FALSE(exists("zel.1.2"));
  EXPECT_TRUE(exists("zel.1.3"));
  EXPECT_TRUE(exists("other.1.4"));
  EXPECT_TRUE(exists("zel.1.5"));
}

TEST_F(FakeTree, TheConstraintCallSweepsOnItsHundredAndFirstCall) {
  files("memory/vorn/42/777", {"memory.limit_in_bytes", "tasks"});
  fs::create_directories(at("memory/vorn/41/5"));
  syncSweep();
  // Each version 1 memory call asks needClean once, so these hundred leave the counter one short
  // of a sweep.
  for (int i = 1; i <= 100; i++) ASSERT_EQ(vnSConstrainMem("42", 1, 777, CGROUP_CTL_MEM), 0);
  EXPECT_TRUE(exists("memory/vorn/41/5"));
  ASSERT_EQ(vnSConstrainMem("42", 1, 777, CGROUP_CTL_MEM), 0);
  EXPECT_FALSE(exists("memory/vorn/41"));
  // This group has no cgroup.procs and so counts as empty, but in a plain directory tree the two
  // control files make its rmdir fail.
  EXPECT_TRUE(exists("memory/vorn/42/777"));
}

TEST_F(FakeTree, EmptyMeansNoProcsFileOrNothingInIt) {
  fs::create_directories(at("g"));
  EXPECT_TRUE(cgroupIsEmpty(at("g").c_str()));
  dir.write("g/cgroup.procs", "");
  EXPECT_TRUE(cgroupIsEmpty(at("g").c_str()));
  dir.write("g/cgroup.procs", "1\n");
  EXPECT_FALSE(cgroupIsEmpty(at("g").c_str()));
}

// ---- GPUs ------------------------------------------------------------------------------

TEST_F(FakeTree, DevicesOfGpusNotGivenAreDenied) {
  std::string dev = at("dev");
  fs::create_directories(dev);
  // Makes three character devices with major number 195 and minors 0 to 2, to stand for three
  // GPUs.
  for (int m = 0; m < 3; m++)
    if (mknod((dev + "/gpu" + std::to_string(m)).c_str(), S_IFCHR | 0600, makedev(195, m)) != 0)
      GTEST_SKIP() << "making device files needs root: " << strerror(errno);
  dir.write("conf/gpu.yaml", "gpuconf:\n  - vendor: X\n    discovery_file: " + dev +
                                 "/gpu0\n    first_device: " + dev + "/gpu0\n");
  ScopedParam conf(VN_CONFDIR, at("conf"));
  resetGpuState_();
  files("devices/vorn/42/777", {"devices.deny", "tasks"});
  // Index 1 is given, so the devices with minors 0 and 2 are the ones denied. Each line names a
  // character device and takes away read, write and mknod.
  int given[] = {1};
  ASSERT_EQ(vnConstrainGPU("42", 1, given, 777, CGROUP_CTL_GPU), 0);
  EXPECT_EQ(read("devices/vorn/42/777/devices.deny"), "c 195:0 rwm\nc 195:2 rwm\n");
  EXPECT_EQ(read("devices/vorn/42/777/tasks"), "777\n");
  resetGpuState_();
}

TEST_F(FakeTree, GpuCallWithoutConfigurationFailsAndWithoutGpusDoesNothing) {
  ScopedParam conf(VN_CONFDIR, at("conf"));
  resetGpuState_();
  EXPECT_EQ(vnConstrainGPU("42", 0, nullptr, 777, CGROUP_CTL_GPU), -1);
  // The discovery file exists, as it is the configuration itself, but the first device does not.
  // No GPU is counted, and the call returns 0 before it makes any directory.
  dir.write("conf/gpu.yaml", "gpuconf:\n  - vendor: X\n    discovery_file: " + at("conf") +
                                 "/gpu.yaml\n    first_device: " + at("nodev") + "/gpu0\n");
  resetGpuState_();
  EXPECT_EQ(vnConstrainGPU("42", 0, nullptr, 777, CGROUP_CTL_GPU), 0);
  EXPECT_FALSE(exists("devices"));
  resetGpuState_();
}

// ---- processor lists and words --------------------------------------------------------------

TEST(CpusetText, RunsOfConsecutiveProcessorsAreJoined) {
  // In {9, 1, 2} with 2 slots the 2 is left out, so there is no run and the text is "1,9". In {6,
  // 6, 7} the first 6 is not followed by 7, so it stands alone and the second one starts the run.
  struct Case {
    std::vector<int> cpus;
    int slots;
    const char *text;
  } cases[] = {{{3, 1, 2, 7}, 4, "1-3,7"},
               {{}, 0, ""},
               {{5}, 1, "5"},
               {{0, 1, 2, 3}, 4, "0-3"},
               {{4, 2, 9, 10, 11, 0}, 6, "0,2,4,9-11"},
               {{9, 1, 2}, 2, "1,9"},
               {{6, 6, 7}, 3, "6,6-7"}};
  for (const Case &c : cases) EXPECT_STREQ(cpuset2str(c.cpus.data(), c.slots), c.text) << c.text;
  EXPECT_STREQ(cpuset2str(nullptr, 3), "");
}

TEST(CpusetText, LongListsOutgrowTheFixedBuffer) {
  std::vector<int> cpus;
  std::string want;
  // Even numbers only, so nothing is joined. The digits come to 1845 and the commas to 599, in all
  // 2444 characters, well past the 1024 bytes of the fixed buffer.
  for (int i = 0; i < 600; i++) {
    cpus.push_back(i * 2);
    want += (i ? "," : "") + std::to_string(i * 2);
  }
  EXPECT_EQ(cpuset2str(cpus.data(), 600), want);
}

TEST(CgroupWords, BitsToWordsAndBack) {
  // 0x21 is the cpu bit together with the remove bit, and only "remove" may come out.
  struct Case {
    int bits;
    const char *words;
  } toWords[] = {{0, ""},          {0x1f, "cpu mem gpu acct cpuset"},
                 {0x21, "remove"}, {0x20, "remove"},
                 {0x2, "mem"},     {0x18, "acct cpuset"}};
  for (const Case &c : toWords) EXPECT_STREQ(cgroup_int2str(c.bits), c.words) << c.bits;
  // Words are found as parts of the text, so "cpus" counts as cpu, while "cpuset" alone gives no
  // bit. In "cpuset cpu" the search must go on past the first match.
  struct Back {
    const char *text;
    int bits;
  } toBits[] = {{nullptr, 0},         {"", 0},        {"cpuset cpu", 1}, {"cpuset", 0},
                {"remove mem", 0x20}, {"mem gpu", 6}, {"acct", 8},       {"cpu mem gpu acct", 15},
                {"cpus", 1}};
  for (const Back &b : toBits) EXPECT_EQ(cgroup_str2int(b.text), b.bits) << (b.text ? b.text : "");
}

// ---- escaped processes ------------------------------------------------------------------

pid_t sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    // pause returns after a handled signal, hence the loop. The child must not leave it, or it
    // would go on running the tests as a second copy.
    for (;;) pause();
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  // Waits up to 100 times 50 ms, about five seconds, so a process that was not killed cannot hang
  // the run. It is then killed here, and the -1 returned does not pass the caller's test for
  // SIGKILL.
  for (int i = 0; i < 100; i++) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST_F(FakeTree, ProcessesOfTheTaskGroupAreFoundAndKilled) {
  // findPSfromCgroup gives no processes unless the CPU or the accounting switch is on.
  ScopedParam cpu(CGROUP_CPU, "y");
  pid_t child = sleeper();
  ASSERT_GT(child, 0);
  // Only the child's number may come back: 0 and -1 have special meanings to kill, and the last
  // line is no number.
  dir.write("cpu,cpuacct/vorn/42/777/cgroup.procs", std::to_string(child) + "\n0\n-1\nnot a pid\n");
  // A second job with the same task number but no cgroup.procs must add nothing and not fail the
  // search.
  fs::create_directories(at("cpu,cpuacct/vorn/x/777"));
  int *list = nullptr;
  ASSERT_EQ(findPSfromCgroup(777, &list), 1);
  EXPECT_EQ(list[0], child);
  free(list);
  EXPECT_EQ(vnKillAllProcsInCgroups(777, LOG_INFO), 0);
  int status = reap(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(FakeTree, V2TaskGroupIsFoundByTheTextAfterTheSecondDot) {
  cgroupForceVersion_(2);
  ScopedParam acct(CGROUP_ACCT, "y");
  // 7770 begins with 777, so a search by prefix would wrongly bring in process 11.
  dir.write("zel.42.7770/cgroup.procs", "11\n");
  dir.write("zel.42.777/cgroup.procs", "12\n13\n");
  int *list = nullptr;
  ASSERT_EQ(findPSfromCgroup(777, &list), 2);
  EXPECT_EQ(list[0], 12);
  EXPECT_EQ(list[1], 13);
  free(list);
}

TEST_F(FakeTree, NoProcessListWithoutCpuOrAccountingSwitch) {
  ScopedParam cpu(CGROUP_CPU, std::nullopt);
  ScopedParam acct(CGROUP_ACCT, std::nullopt);
  dir.write("cpu,cpuacct/vorn/42/777/cgroup.procs", "12\n");
  int *list = nullptr;
  EXPECT_EQ(findPSfromCgroup(777, &list), 0);
  // With the switch now on, the next two calls come back empty because of their arguments, a pid
  // of 0 and a null list pointer.
  ScopedParam on(CGROUP_CPU, "y");
  EXPECT_EQ(findPSfromCgroup(0, &list), 0);
  EXPECT_EQ(findPSfromCgroup(777, nullptr), 0);
}

// ---- real control groups ------------------------------------------------------------------

bool isV1Mount(const std::string &path) {
  struct statfs st;
  // The file system type of a version 1 control group mount.
  return statfs(path.c_str(), &st) == 0 && st.f_type == 0x27e0eb;
}

// A root whose memory and cpu,cpuacct entries lead to this machine's hierarchies, which
// may be mounted apart or joined.
class RealV1 : public ::testing::Test {
protected:
  TempDir dir;
  std::unique_ptr<ScopedParam> root;
  std::string memory, cpu;
  std::vector<std::string> madeVorn;
  std::string job = "7" + std::to_string(getpid()); // job directories are named by numbers

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "real control groups need root";
    memory = "/sys/fs/cgroup/memory";
    cpu = isV1Mount("/sys/fs/cgroup/cpu,cpuacct") ? "/sys/fs/cgroup/cpu,cpuacct"
                                                  : "/sys/fs/cgroup/cpu";
    if (!isV1Mount(memory) || !isV1Mount(cpu))
      GTEST_SKIP() << "no version 1 memory and cpu hierarchies mounted here";
    // The library looks for fixed names below its root, so links give the real mounts those names,
    // also where cpu is mounted without cpuacct.
    fs::create_symlink(memory, dir.path() + "/memory");
    fs::create_symlink(cpu, dir.path() + "/cpu,cpuacct");
    // Notes which vorn directories were not there before, so that TearDown removes just those and
    // leaves one that was already in use.
    for (const std::string &h : {memory, cpu})
      if (!fs::exists(h + "/vorn")) madeVorn.push_back(h + "/vorn");
    root = std::make_unique<ScopedParam>(CGROUP_ROOT, dir.path());
  }
  // Groups a failed test left behind go, and so does a vorn directory the test made.
  void TearDown() override {
    for (const std::string &h : {memory, cpu}) {
      // TearDown runs even when SetUp skipped the test. The paths may then still be empty, and an
      // empty one would lead to /vorn at the top of the file system.
      if (h.empty() || !fs::is_directory(h + "/vorn/" + job)) continue;
      // Goes from the task groups up to the job directory, since rmdir refuses a group with
      // children. The control files in a real group cannot be deleted one by one and go with it.
      for (const auto &e : fs::directory_iterator(h + "/vorn/" + job))
        if (e.is_directory()) rmdir(e.path().c_str());
      rmdir((h + "/vorn/" + job).c_str());
    }
    for (const std::string &v : madeVorn) rmdir(v.c_str());
  }
};

std::string groupOf(pid_t pid, const std::string &controller) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // A line has the form number:controllers:path. The commas put around both sides keep "cpu"
    // from matching "cpuset" or "cpuacct". An empty controller looks for ",," and so finds the
    // unified line, which starts "0::".
    size_t a = line.find(':'), b = line.find(':', a + 1);
    std::string ctl = line.substr(a + 1, b - a - 1);
    if (("," + ctl + ",").find("," + controller + ",") != std::string::npos)
      return line.substr(b + 1);
  }
  return "";
}

TEST_F(RealV1, GroupsWithMemoryAndCpuLimitsAreJoinedAndRemoved) {
  pid_t child = sleeper();
  ASSERT_GT(child, 0);
  std::string task = job + "/" + std::to_string(child);
  ScopedParam cpuSwitch(CGROUP_CPU, "y");
  // Results are stored and checked only after the child is killed and reaped, so a failed check
  // cannot leave it running.
  int memRc = vnSConstrainMem(job.c_str(), 64UL << 20, child, CGROUP_CTL_MEM);
  int cpuRc = vnConstrainCPU(job.c_str(), 8, 4, 2, child, CGROUP_CTL_CPU, nullptr);
  int *list = nullptr;
  int found = findPSfromCgroup(child, &list);
  std::vector<int> members(list, list + found);
  free(list);
  // Read while the child is alive, because its entry below /proc is gone once it has been reaped.
  std::string memGroup = groupOf(child, "memory"), cpuGroup = groupOf(child, "cpu");
  kill(child, SIGKILL);
  reap(child);
  EXPECT_EQ(memRc, 0);
  EXPECT_EQ(cpuRc, 0);
  // 64 MiB is a whole number of pages, so the kernel gives back the limit exactly as it was
  // written.
  EXPECT_EQ(readFile(memory + "/vorn/" + task + "/memory.limit_in_bytes"),
            std::to_string(64UL << 20) + "\n");
  EXPECT_EQ(readFile(cpu + "/vorn/" + task + "/cpu.shares"), "512\n");
  EXPECT_EQ(readFile(cpu + "/vorn/" + task + "/cpu.cfs_quota_us"), "400000\n");
  // Searched for and not compared whole, since the path the kernel reports may have more in front
  // of it.
  EXPECT_NE(memGroup.find("/vorn/" + task), std::string::npos) << memGroup;
  EXPECT_NE(cpuGroup.find("/vorn/" + task), std::string::npos) << cpuGroup;
  EXPECT_EQ(members, std::vector<int>{child});
  // A killed process leaves its groups a moment after it is reaped.
  int memRm = -1, cpuRm = -1;
  // Tries for up to 100 times 20 ms. A removal that has succeeded is not called again, because it
  // would then fail on the missing group.
  for (int i = 0; i < 100 && (memRm < 0 || cpuRm < 0); i++) {
    if (memRm < 0) memRm = vnSRemoveCgroupMem(job.c_str(), child, CGROUP_CTL_MEM);
    if (cpuRm < 0) cpuRm = vnRmCgroupCPU(job.c_str(), child, CGROUP_CTL_CPU);
    if (memRm < 0 || cpuRm < 0) usleep(20000);
  }
  EXPECT_EQ(memRm, 0);
  EXPECT_EQ(cpuRm, 0);
  EXPECT_FALSE(fs::exists(memory + "/vorn/" + job));
  EXPECT_FALSE(fs::exists(cpu + "/vorn/" + job));
}

TEST(RealV2, AccountingGroupIsJoinedAndRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "real control groups need root";
  std::string mnt;
  for (const char *m : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    struct statfs st;
    if (statfs(m, &st) == 0 && st.f_type == 0x63677270) mnt = m;
  }
  if (mnt.empty()) GTEST_SKIP() << "no unified control group hierarchy mounted here";
  // An empty controller name asks for the unified line. At the root the child's path must be
  // exactly the new group's, which the check below relies on.
  if (groupOf(getpid(), "") != "/")
    GTEST_SKIP() << "this process is not at the unified root; its groups are not ours to use";
  ScopedParam root(CGROUP_ROOT, mnt);
  std::string job = "vorntest" + std::to_string(getpid());
  pid_t child = sleeper();
  ASSERT_GT(child, 0);
  // Accounting alone makes the group and joins it, without writing limits or changing the
  // machine's cgroup.subtree_control.
  int rc = vnConstrainCPU(job.c_str(), 8, 4, 2, child, CGROUP_CTL_ACCT, nullptr);
  std::string group = groupOf(child, "");
  kill(child, SIGKILL);
  reap(child);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(group, "/zel." + job + "." + std::to_string(child));
  int rm = -1;
  // The group can be removed only once the killed child has left it, so a failure is tried again
  // after 20 ms, up to 100 times.
  for (int i = 0; i < 100 && rm < 0; i++)
    if ((rm = vnRmCgroupCPU(job.c_str(), child, CGROUP_CTL_ACCT)) < 0) usleep(20000);
  EXPECT_EQ(rm, 0);
  EXPECT_FALSE(fs::exists(mnt + "/zel." + job + "." + std::to_string(child)));
}

} // namespace
