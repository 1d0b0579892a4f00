// GPUs: gpu.yaml, the active specification, metrics through the stand-in vendor tool
// and their cache, missing GPUs, devices and container options, GPU lists, the
// management tool probe and the GPU-to-node map.
#include "lib.h"
#include "testenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace fs = std::filesystem;

namespace {

std::string stub(const char *name) {
  const char *src = getenv("VORN_SOURCE_DIR");
  return std::string(src ? src : "../..") + "/testing/stubs/" + name;
}

// Each test gets its own directory, cache path and tool paths, and a fresh module.
class Gpu : public ::testing::Test {
protected:
  TempDir dir;
  // vnGpuSettings_.cacheFile points into this string after SetUp, so the string must not be
  // reassigned or resized while a test runs.
  std::string cache;
  // Copied when the fixture is constructed, before SetUp changes anything. Putting it back also
  // drops the pointers that tests set to their own local strings.
  gpuSettings saved = vnGpuSettings_;

  void SetUp() override {
    // The module remembers its configuration and active specification between calls, so without
    // this reset a test would start with the state of the one before.
    resetGpuState_();
    cache = dir.path() + "/vnnv.out";
    vnGpuSettings_.cacheFile = cache.c_str();
    // Short limits keep the tests with a hanging tool short.
    vnGpuSettings_.metricsTimeout = 2;
    vnGpuSettings_.numaTimeout = 1;
  }
  void TearDown() override {
    resetGpuState_();
    vnGpuSettings_ = saved;
  }

  // A gpu.yaml with one specification per entry; a marker file stands for each vendor's
  // discovery file, present when `present` says so.
  std::string conf(const std::string &body) {
    // Overwrites the same gpu.yaml on each call and returns the directory, not the file, because
    // that is what vn_gpuconf takes.
    dir.write("conf/gpu.yaml", body);
    return dir.path() + "/conf";
  }
  std::string marker(const char *name) { return dir.write(std::string("dev/") + name, ""); }

  // Loads a configuration with one nvidia specification whose discovery file exists, so that it
  // becomes active. The text in `extra` continues the same YAML list entry: it must be indented by
  // four spaces and end in a newline. A non-empty `metrics` replaces the stub command.
  gpuConf *nvidiaConf(const std::string &extra = "", const std::string &metrics = "") {
    std::string cmd = metrics.empty()
                          ? stub("nvidia-smi") + " --query-gpu=uuid,name --format=csv,noheader"
                          : metrics;
    std::string yaml = "gpuconf:\n"
                       "  - vendor: nvidia\n"
                       "    discovery_file: " +
                       marker("nvidiactl") +
                       "\n"
                       "    metrics_cmd: " +
                       cmd +
                       "\n"
                       "    first_device: /dev/nvidia0\n" +
                       extra;
    return vn_gpuconf(conf(yaml).c_str(), 0);
  }
};

// Copies n values so that whole lists can be compared at once. A null pointer with n of 0 gives an
// empty vector; n must not be negative, so the callee has to have set the count first.
std::vector<int> ints(const int *p, int n) {
  return std::vector<int>(p, p + n);
}

// The array comes from the malloc family, so free() is right. Emptying the record afterwards
// leaves no dangling pointer and lets it be used again.
void freeGpus(gpu_info &g) {
  free(g.gpus);
  g = gpu_info{};
}

// ---- gpu.yaml ----------------------------------------------------------------------

TEST_F(Gpu, ConfigurationLoadsEverySpecificationAndReuseKeepsIt) {
  // The key `colour` is unknown on purpose: it must not keep the rest of the entry from loading.
  // Keys that are left out, such as metrics_cmd here, stay null.
  std::string d = conf("gpuconf:\n"
                       "  - vendor: AMD\n"
                       "    discovery_file: /nonexistent/kfd\n"
                       "    device_envname: HIP_VISIBLE_DEVICES\n"
                       "    fixed_devices: [/dev/kfd, /dev/dri/card0]\n"
                       "    first_device: /dev/dri/renderD128\n"
                       "    numa_cmd: numa-of-gpus\n"
                       "    colour: red\n"
                       "  - vendor: NVIDIA\n"
                       "    discovery_file: /dev/nvidiactl\n"
                       "    first_device: /dev/nvidia0\n"
                       "    second_device: /dev/nvidia-caps0\n");
  gpuConf *c = vn_gpuconf(d.c_str(), 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->gpuspecs_count, 2u);
  const gpuspec &amd = c->gpuspecs[0];
  EXPECT_STREQ(amd.vendor, "AMD");
  EXPECT_STREQ(amd.device_envname, "HIP_VISIBLE_DEVICES");
  ASSERT_EQ(amd.fixed_devices_count, 2u);
  EXPECT_STREQ(amd.fixed_devices[1], "/dev/dri/card0");
  EXPECT_STREQ(amd.numa_cmd, "numa-of-gpus");
  EXPECT_EQ(amd.metrics_cmd, nullptr);
  EXPECT_STREQ(c->gpuspecs[1].second_device, "/dev/nvidia-caps0");
  EXPECT_EQ(c->gpuspecs[1].fixed_devices_count, 0u);
  // With reuse set to 1 the directory is not consulted, so even a path that does not exist yields
  // the same pointer.
  EXPECT_EQ(vn_gpuconf("/nonexistent", 1), c) << "reuse returns the loaded configuration";
}

TEST_F(Gpu, ConfigurationThatCannotBeUsedGivesNull) {
  struct Case {
    const char *why, *yaml;
  } cases[] = {
      {"no specification", "gpuconf: []\n"},
      {"no gpuconf", "other: 1\n"},
      {"missing first_device", "gpuconf:\n  - vendor: X\n    discovery_file: /x\n"},
      {"missing vendor", "gpuconf:\n  - discovery_file: /x\n    first_device: /dev/x0\n"},
      {"not YAML", "gpuconf: [\n"},
  };
  for (const Case &c : cases) {
    // Collects what the loader may print about the bad file, so that it does not clutter the test
    // output; the text itself is not checked.
    CaptureFd err;
    EXPECT_EQ(vn_gpuconf(conf(c.yaml).c_str(), 0), nullptr) << c.why;
    err.take();
  }
  // One character more than the 1024 that a vendor name may have.
  std::string longVendor(1025, 'v');
  EXPECT_EQ(vn_gpuconf(conf("gpuconf:\n  - vendor: " + longVendor +
                            "\n    discovery_file: /x\n    first_device: /dev/x0\n")
                           .c_str(),
                       0),
            nullptr)
      << "a vendor name over 1024 characters";
  EXPECT_EQ(vn_gpuconf((dir.path() + "/none").c_str(), 0), nullptr);
  EXPECT_EQ(vn_gpuconf(nullptr, 0), nullptr);
}

TEST_F(Gpu, FirstSpecificationWhoseDiscoveryFileExistsIsActive) {
  // A's discovery file is missing, while those of B and C exist. B comes first of the two, so the
  // expected index is 1.
  std::string d =
      conf("gpuconf:\n"
           "  - vendor: A\n    discovery_file: " +
           dir.path() + "/dev/missing\n    first_device: /dev/a0\n" +
           "  - vendor: B\n    discovery_file: " + marker("b") +
           "\n    first_device: /dev/b0\n    device_envname: B_DEVICES\n" +
           "  - vendor: C\n    discovery_file: " + marker("c") + "\n    first_device: /dev/c0\n");
  gpuConf *c = vn_gpuconf(d.c_str(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gputype_(c), 1);
  EXPECT_STREQ(gpuDeviceEnv(), "B_DEVICES");
  // Removing B's file would make C the first match, index 2, if the search were run again; the
  // answer stays 1 because a found index is remembered.
  fs::remove(dir.path() + "/dev/b");
  EXPECT_EQ(gputype_(c), 1) << "the active specification is looked for once";
}

TEST_F(Gpu, NoActiveSpecificationIsLookedForAgainOnNextUse) {
  std::string d = conf("gpuconf:\n  - vendor: A\n    discovery_file: " + dir.path() +
                       "/dev/late\n    first_device: /dev/a0\n");
  gpuConf *c = vn_gpuconf(d.c_str(), 0);
  ASSERT_NE(c, nullptr);
  // Unlike a found index, -1 is not remembered, so a device that turns up later is noticed without
  // reloading the configuration.
  EXPECT_EQ(gputype_(c), -1);
  // Without an active specification the name is an empty string, not null, so callers can use it
  // as text.
  EXPECT_STREQ(gpuDeviceEnv(), "");
  marker("late");
  EXPECT_EQ(gputype_(c), 0);
  // This specification sets no device_envname, so the default name is returned.
  EXPECT_STREQ(gpuDeviceEnv(), "CUDA_VISIBLE_DEVICES");
}

// ---- metrics -----------------------------------------------------------------------

TEST_F(Gpu, MetricsWithoutForkReadTheToolAndRewriteTheCache) {
  gpuConf *c = nvidiaConf();
  ASSERT_NE(c, nullptr);
  // Old content that must be gone afterwards: the cache is rewritten, not appended to.
  dir.write("vnnv.out", "stale\n");
  gpu_info g{};
  // A null fork function selects the direct mode, in which the tool's output is read within this
  // call and no child's cache is waited for.
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 2);
  ASSERT_EQ(g.nGpus, 2);
  const gpuAttr &a = g.gpus[0];
  EXPECT_EQ(a.id, 0);
  EXPECT_STREQ(a.uuid, "GPU-1");
  EXPECT_STREQ(a.gModel, "ModelX");
  EXPECT_EQ(a.gTotalMem, 16000);
  EXPECT_EQ(a.gFreeMem, 12000);
  EXPECT_EQ(a.gTemp, 40);
  EXPECT_FLOAT_EQ(a.gUt, 0.75f);
  // Computed as (total - free) / total: (16000 - 12000) / 16000 = 0.25.
  EXPECT_FLOAT_EQ(a.gMut, 0.25f) << "memory use comes from the memory figures";
  EXPECT_EQ(a.power, 200);
  EXPECT_EQ(g.gpus[1].id, 1);
  // The columns are uuid, model, total memory, temperature, free memory, GPU use, memory use and
  // power. Both uses are percentages here and fractions in the record.
  EXPECT_EQ(readFile(cache), "GPU-1, ModelX, 16000, 40, 12000, 75, 25, 200\n"
                             "GPU-2, ModelX, 16000, 35, 16000, 0, 0, 50\n");
  freeGpus(g);
}

TEST_F(Gpu, KnownUuidUpdatesItsGpuAndNewOnesAreAppended) {
  gpuConf *c = nvidiaConf();
  // GPU-2 reports a total of 0, which cannot be divided by, so its own 40 percent is kept. GPU-9
  // has 100 in total and 25 free, which gives 0.75 and overrides the 6 percent in its line.
  std::string lines = dir.write("lines", "GPU-2, ModelX, 0, 30, 0, 50, 40, 10\n"
                                         "GPU-9, ModelZ, 100, 1, 25, 5, 6, 7\n");
  gpu_info g{};
  ASSERT_EQ(gpuMetrics(c, &g, nullptr), 2);
  ScopedEnv e("VN_STUB_GPU_LINES", lines);
  // The result counts the two GPUs measured now, while nGpus grows to 3: GPU-1 keeps its slot, so
  // the index and id of known GPUs do not shift.
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 2);
  ASSERT_EQ(g.nGpus, 3);
  EXPECT_STREQ(g.gpus[0].gModel, "") << "a GPU the tool no longer lists keeps an empty model";
  EXPECT_FLOAT_EQ(g.gpus[1].gMut, 0.40f) << "without total memory the tool's figure stands";
  EXPECT_FLOAT_EQ(g.gpus[1].gUt, 0.5f);
  EXPECT_EQ(g.gpus[2].id, 2);
  EXPECT_STREQ(g.gpus[2].uuid, "GPU-9");
  EXPECT_FLOAT_EQ(g.gpus[2].gMut, 0.75f);
  freeGpus(g);
}

TEST_F(Gpu, UnexpectedColumnsAreIgnoredAndShortLinesSkipped) {
  gpuConf *c = nvidiaConf();
  ScopedEnv e("VN_STUB_GPU_MODE", "columns");
  gpu_info g{};
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 2);
  ASSERT_EQ(g.nGpus, 2);
  EXPECT_STREQ(g.gpus[0].uuid, "GPU-1");
  EXPECT_EQ(g.gpus[0].power, 200);
  EXPECT_STREQ(g.gpus[1].uuid, "GPU-3");
  EXPECT_EQ(g.gpus[1].power, 300);
  freeGpus(g);
}

TEST_F(Gpu, LongTextsAreCutToTheirFields) {
  gpuConf *c = nvidiaConf();
  // Both texts are longer than their fields, so each must end up one character short of the field
  // size, leaving room for the terminating zero.
  std::string uuid(60, 'u'), model(100, 'm');
  std::string lines = dir.write("lines", uuid + ", " + model + ", 1, 2, 1, 3, 4, 5\n");
  ScopedEnv e("VN_STUB_GPU_LINES", lines);
  gpu_info g{};
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 1);
  ASSERT_EQ(g.nGpus, 1);
  EXPECT_EQ(strlen(g.gpus[0].uuid), sizeof(g.gpus[0].uuid) - 1);
  EXPECT_EQ(strlen(g.gpus[0].gModel), sizeof(g.gpus[0].gModel) - 1);
  // The second reading brings the full 60 characters again. The search must match them with the
  // cut form that is stored, or the same GPU would be appended a second time.
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 1);
  EXPECT_EQ(g.nGpus, 1) << "a cut uuid still finds its GPU";
  freeGpus(g);
}

TEST_F(Gpu, FailingToolLeavesTheCountAndEmptiesTheModels) {
  gpuConf *c = nvidiaConf();
  gpu_info g{};
  ASSERT_EQ(gpuMetrics(c, &g, nullptr), 2);
  ScopedEnv e("VN_STUB_GPU_MODE", "fail");
  CaptureFd err;
  // The result is still 2, the number of records already held. The loss shows only in the emptied
  // models, which is what malfunctionGPUHandler looks at.
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 2);
  err.take();
  EXPECT_STREQ(g.gpus[0].gModel, "");
  EXPECT_EQ(readFile(cache), "") << "nothing measured, nothing cached";
  freeGpus(g);
}

TEST_F(Gpu, HangingToolIsStoppedAtItsTimeLimit) {
  gpuConf *c = nvidiaConf();
  ScopedEnv e("VN_STUB_GPU_MODE", "hang");
  // Lowers the limit that SetUp chose, to end the wait for the hanging tool sooner.
  vnGpuSettings_.metricsTimeout = 1;
  gpu_info g{};
  vnOpenLog("gputest", nullptr, 1, "LOG_INFO");
  CaptureFd err;
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 0);
  EXPECT_NE(err.take().find("gpuMetrics: GPU metrics_cmd execution timeout"), std::string::npos);
  EXPECT_EQ(g.nGpus, 0);
}

TEST_F(Gpu, NothingHappensWithoutRecordConfigurationOrActiveSpecification) {
  gpu_info g{};
  EXPECT_EQ(gpuMetrics(nullptr, &g, nullptr), 0);
  // The specification has a metrics command but its discovery file does not exist, so it is never
  // active and the command must not count.
  gpuConf *c = vn_gpuconf(conf("gpuconf:\n  - vendor: X\n    discovery_file: /nonexistent\n"
                               "    metrics_cmd: " +
                               stub("nvidia-smi") + "\n    first_device: /dev/x0\n")
                              .c_str(),
                          0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gpuMetrics(c, nullptr, nullptr), 0);
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 0);
  EXPECT_EQ(g.nGpus, 0);
}

// Passed to gpuMetrics as its fork function. As with fork itself, the child sees 0 and the parent
// the child's id.
pid_t plainFork() {
  return fork();
}

// A fork whose child waits at a gate until the test opens it, so that "the previous
// child still runs" is a state of the test rather than a race.
int gate[2] = {-1, -1};
// Set only in the parent, since the child returns from gatedFork earlier. The tests compare it to
// see whether another child was started, and wait on it.
pid_t lastChild = -1;
pid_t gatedFork() {
  pid_t pid = fork();
  if (pid == 0) {
    // The child must drop its own copy of the write end. While any copy is open, read() cannot
    // report end of file, and the child would wait for itself forever.
    close(gate[1]);
    char c;
    // Nothing is ever written to the gate: the read ends with 0 when the test closes the write
    // end. Only an interrupted read is repeated.
    while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
    }
    return 0;
  }
  lastChild = pid;
  return pid;
}

TEST_F(Gpu, ForkingModeReadsWhatThePreviousChildCached) {
  gpuConf *c = nvidiaConf();
  gpu_info g{};
  ASSERT_EQ(pipe(gate), 0);
  // The first call finds no cache and starts a child, which then stays at the gate.
  EXPECT_EQ(gpuMetrics(c, &g, gatedFork), 0) << "no cache yet";
  pid_t first = lastChild;
  // A valid line placed in the cache while the child is held back. If the next call read it, GPU-7
  // would appear in the record.
  dir.write("vnnv.out", "GPU-7, ModelQ, 10, 1, 5, 1, 1, 1\n");
  EXPECT_EQ(gpuMetrics(c, &g, gatedFork), 0) << "while the child runs nothing is read";
  EXPECT_EQ(g.nGpus, 0);
  EXPECT_EQ(lastChild, first) << "and no second child is started";

  close(gate[1]); // the child may go on: it runs the tool into the cache
  // The child's exit means that the cache is complete, so the next call has a finished file to
  // read. The test collects the child itself, and gpuMetrics has to cope with that.
  ASSERT_EQ(waitpid(first, nullptr, 0), first);
  close(gate[0]);
  ASSERT_EQ(pipe(gate), 0);
  // Closing the write end at once leaves this gate open from the start, so the next child goes
  // straight through.
  close(gate[1]);
  // The two GPUs come from the first child's output, which has replaced the GPU-7 line. The same
  // call starts a new child for the reading after it.
  EXPECT_EQ(gpuMetrics(c, &g, gatedFork), 2);
  ASSERT_EQ(g.nGpus, 2);
  EXPECT_STREQ(g.gpus[0].uuid, "GPU-1");
  EXPECT_FLOAT_EQ(g.gpus[0].gMut, 0.25f);
  EXPECT_FLOAT_EQ(g.gpus[0].gUt, 0.75f);
  EXPECT_NE(lastChild, first);
  waitpid(lastChild, nullptr, 0);
  close(gate[0]);
  freeGpus(g);
}

TEST_F(Gpu, ForkingModeClearsGpusThatTheCacheNoLongerHolds) {
  // /bin/true prints nothing, so the children add no GPUs and the lines read are the ones the test
  // writes.
  gpuConf *c = nvidiaConf("", "/bin/true");
  gpu_info g{};
  dir.write("vnnv.out", "GPU-1, ModelX, 10, 1, 5, 1, 1, 1\nGPU-2, ModelX, 10, 1, 5, 1, 1, 1\n");
  EXPECT_EQ(gpuMetrics(c, &g, plainFork), 2);
  // Waits until no child is left, since waitpid then fails. A child still running could disturb
  // the cache written next.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  dir.write("vnnv.out", "GPU-2, ModelX, 10, 1, 5, 1, 1, 1\n");
  // One GPU is read, but nGpus stays 2: the missing GPU keeps its slot and uuid, with model and
  // figures cleared.
  EXPECT_EQ(gpuMetrics(c, &g, plainFork), 1);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  ASSERT_EQ(g.nGpus, 2);
  EXPECT_STREQ(g.gpus[0].gModel, "");
  EXPECT_EQ(g.gpus[0].gTotalMem, 0);
  EXPECT_STREQ(g.gpus[1].gModel, "ModelX");
  freeGpus(g);
}

TEST_F(Gpu, CacheOfAnotherUserOrALinkIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the cache another owner";
  gpuConf *c = nvidiaConf("", "/bin/true");
  ASSERT_NE(c, nullptr);
  std::string line = "GPU-7, ModelQ, 10, 1, 5, 1, 1, 1\n";
  dir.write("vnnv.out", line);
  // The line is valid and only the owner is wrong: 65534 differs from the effective user 0 that
  // the test runs under.
  ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0);
  gpu_info g{};
  EXPECT_EQ(gpuMetrics(c, &g, plainFork), 0);
  EXPECT_EQ(g.nGpus, 0);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  std::string real = dir.write("real", line);
  fs::remove(cache);
  // The target belongs to the test's user and holds the same valid line, so being a link is the
  // only reason left for refusing it.
  fs::create_symlink(real, cache);
  EXPECT_EQ(gpuMetrics(c, &g, plainFork), 0);
  EXPECT_EQ(g.nGpus, 0);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

TEST_F(Gpu, CacheWriteReplacesALinkInsteadOfFollowingIt) {
  gpuConf *c = nvidiaConf();
  std::string victim = dir.write("victim", "keep\n");
  // The cache path is a link to another file. Opening it for writing in the usual way would follow
  // the link and empty that file; instead the link gives way to a regular file.
  fs::create_symlink(victim, cache);
  gpu_info g{};
  ASSERT_EQ(gpuMetrics(c, &g, nullptr), 2);
  EXPECT_EQ(readFile(victim), "keep\n");
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_NE(readFile(cache).find("GPU-2"), std::string::npos);
  freeGpus(g);
}

TEST_F(Gpu, VanishedGpuIsReportedOnceAndItsReturnOnce) {
  gpu_info g{};
  g.nGpus = 2;
  // calloc matches the free() in freeGpus and leaves GPU-B's model empty. A uuid with an empty
  // model is what counts as a vanished GPU.
  g.gpus = static_cast<gpuAttr *>(calloc(2, sizeof(gpuAttr)));
  strcpy(g.gpus[0].uuid, "GPU-A");
  strcpy(g.gpus[0].gModel, "M");
  strcpy(g.gpus[1].uuid, "GPU-B");
  g.gpus[1].id = 1;
  {
    CaptureFd err;
    EXPECT_EQ(malfunctionGPUHandler(&g, 2), 1);
    EXPECT_NE(err.take().find("malfunctionGPUHandler: GPU <1> GPU-B disappears"),
              std::string::npos);
  }
  EXPECT_EQ(malfunctionGPUHandler(&g, 2), 0) << "the same loss is not reported twice";
  // The model is still empty, so there is no return to report yet.
  EXPECT_EQ(normalfunctionGPUHandler(&g), 0);
  strcpy(g.gpus[1].gModel, "M");
  // The message about a return is looked for with the log at LOG_INFO; the one about the loss was
  // found above without opening the log here.
  vnOpenLog("gputest", nullptr, 1, "LOG_INFO");
  {
    CaptureFd err;
    EXPECT_EQ(normalfunctionGPUHandler(&g), 1);
    EXPECT_NE(err.take().find("malfunctionGPUHandler: GPI <1> GPU-B appears"), std::string::npos);
  }
  EXPECT_EQ(normalfunctionGPUHandler(&g), 0);
  // A GPU that was reported as back can be lost again, and that counts as a new loss. With a count
  // of 1 the handler does not reach index 1, so the loss stays unreported until the next call.
  g.gpus[1].gModel[0] = '\0';
  EXPECT_EQ(malfunctionGPUHandler(&g, 1), 0) << "only the first count GPUs are looked at";
  EXPECT_EQ(malfunctionGPUHandler(&g, 2), 1);
  strcpy(g.gpus[1].gModel, "M");
  // The model is filled again, and this handler returns 1 for the return as well, so its result is
  // not a count of losses alone.
  EXPECT_EQ(malfunctionGPUHandler(&g, 2), 1);
  freeGpus(g);
}

// ---- devices -----------------------------------------------------------------------

TEST_F(Gpu, DeviceNamesCountUpFromTheFirstDevice) {
  // The trailing digits are the starting number: 128 + 3 = 131.
  EXPECT_STREQ(gpuDeviceName("/dev/dri/renderD128", 3), "/dev/dri/renderD131");
  EXPECT_STREQ(gpuDeviceName("/dev/nvidia0", 12), "/dev/nvidia12");
  // Leading zeros are not kept: 007 counts as 7, and the next device is 8.
  EXPECT_STREQ(gpuDeviceName("/dev/nvidia007", 1), "/dev/nvidia8");
  // A name without trailing digits counts from 0, so the index is simply appended.
  EXPECT_STREQ(gpuDeviceName("/dev/nvidia", 2), "/dev/nvidia2");
  // Twenty nines do not fit in 64 bits, so the sum has to be carried digit by digit, even into a
  // new leading digit.
  EXPECT_STREQ(gpuDeviceName("/dev/dri/card99999999999999999999", 2),
               "/dev/dri/card100000000000000000001");
  // The largest signed 64-bit value plus 2147483647: the sum would overflow a signed 64-bit
  // integer.
  EXPECT_STREQ(gpuDeviceName("/dev/dri/card9223372036854775807", INT_MAX),
               "/dev/dri/card9223372039002259454");
  EXPECT_STREQ(gpuDevicePrefix("/dev/dri/renderD128"), "/dev/dri/renderD");
  EXPECT_STREQ(gpuDevicePrefix("128"), "");
}

TEST_F(Gpu, DeviceNumbersOfCharacterDevicesInNameOrder) {
  std::string d = dir.path() + "/dev";
  fs::create_directories(d);
  struct Node {
    const char *name;
    int minor;
  } nodes[] = {{"gpu0", 0}, {"gpu10", 10}, {"gpu1", 1}, {"gpuctl", 255}};
  // Making device nodes needs a privilege that the test may lack, so a refusal skips the test
  // instead of failing it.
  for (const Node &n : nodes)
    if (mknod((d + "/" + n.name).c_str(), S_IFCHR | 0600, makedev(195, n.minor)) != 0)
      GTEST_SKIP() << "cannot make device files here: " << strerror(errno);
  // Matches the prefix and has a number, but is no character device, so it must not be listed. The
  // node gpuctl is one but has no number after the prefix, which leaves gpu0, gpu1 and gpu10.
  dir.write("dev/gpu2", "a plain file");
  gpuConf *c = vn_gpuconf(conf("gpuconf:\n  - vendor: X\n    discovery_file: " + d +
                               "/gpu0\n    first_device: " + d + "/gpu0\n")
                              .c_str(),
                          0);
  ASSERT_NE(c, nullptr);
  int majors[VN_MAX_GPU_DEVICES], minors[VN_MAX_GPU_DEVICES], n = -1;
  ASSERT_EQ(gpuMajorMinor(c, majors, minors, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(ints(majors, n), (std::vector<int>{195, 195, 195}));
  EXPECT_EQ(ints(minors, n), (std::vector<int>{0, 1, 10}));
}

TEST_F(Gpu, DeviceNumbersNeedAPrefixAndAListing) {
  int majors[VN_MAX_GPU_DEVICES], minors[VN_MAX_GPU_DEVICES], n = -1;
  std::string m = marker("x");
  // The quotes make '0' a YAML string. It consists of digits only, so its prefix is empty and
  // there is nothing to match device names against.
  gpuConf *c = vn_gpuconf(
      conf("gpuconf:\n  - vendor: X\n    discovery_file: " + m + "\n    first_device: '0'\n")
          .c_str(),
      0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gpuMajorMinor(c, majors, minors, &n), -1);
  c = vn_gpuconf(conf("gpuconf:\n  - vendor: X\n    discovery_file: " + m +
                      "\n    first_device: /nonexistent/dir/gpu0\n")
                     .c_str(),
                 0);
  EXPECT_EQ(gpuMajorMinor(c, majors, minors, &n), -1);
  c = vn_gpuconf(conf("gpuconf:\n  - vendor: X\n    discovery_file: /nonexistent\n"
                      "    first_device: /dev/x0\n")
                     .c_str(),
                 0);
  // Not an error but an empty result: 0 is returned and the count set to 0. It also shows that
  // loading a configuration forgets the active index, since the one before had an active
  // specification.
  EXPECT_EQ(gpuMajorMinor(c, majors, minors, &n), 0);
  EXPECT_EQ(n, 0) << "without an active specification there is nothing";
}

TEST_F(Gpu, NvidiaContainersGetTheVendorOption) {
  gpuConf *c = nvidiaConf();
  char buf[256];
  ASSERT_EQ(gpuDeviceString(c, buf, sizeof buf, "0,1"), 0);
  // Docker splits the value at commas, so the double quotes keep 0,1 together as one device list.
  // The single quotes bring those double quotes through the shell.
  EXPECT_STREQ(buf, " --gpus '\"device=0,1\"'");
  ASSERT_EQ(gpuDeviceString(c, buf, sizeof buf, "GPU-3fa2-11"), 0);
  EXPECT_STREQ(buf, " --gpus '\"device=GPU-3fa2-11\"'");
}

TEST_F(Gpu, OtherVendorsGetEachDeviceAndTheFixedOnes) {
  std::string m = marker("kfd");
  gpuConf *c = vn_gpuconf(conf("gpuconf:\n  - vendor: AMD\n    discovery_file: " + m +
                               "\n    first_device: /dev/dri/renderD128\n"
                               "    second_device: /dev/dri/card0\n"
                               "    fixed_devices: [/dev/kfd]\n")
                              .c_str(),
                          0);
  ASSERT_NE(c, nullptr);
  char buf[512];
  ASSERT_EQ(gpuDeviceString(c, buf, sizeof buf, "0,2"), 0);
  // Each index is added to both starting names: 2 gives renderD130 (128 + 2) and card2 (0 + 2).
  // The fixed device follows once at the end, whatever the list.
  EXPECT_STREQ(buf, " --device /dev/dri/renderD128:/dev/dri/renderD128"
                    " --device /dev/dri/card0:/dev/dri/card0"
                    " --device /dev/dri/renderD130:/dev/dri/renderD130"
                    " --device /dev/dri/card2:/dev/dri/card2"
                    " --device /dev/kfd");
}

TEST_F(Gpu, ContainerOptionsRefuseWhatCouldChangeTheCommandLine) {
  gpuConf *c = nvidiaConf();
  char buf[256];
  // A quote, a space, an empty list and a command substitution: the options become part of a shell
  // command line, so a list with such characters is refused as a whole.
  const char *bad[] = {"0'\"; rm -rf /", "0 1", "", "$(id)"};
  for (const char *list : bad) {
    // Gives the buffer some content, so that the check for an empty string shows that a refusal
    // clears it.
    strcpy(buf, "x");
    EXPECT_EQ(gpuDeviceString(c, buf, sizeof buf, list), -1) << list;
    EXPECT_STREQ(buf, "");
  }
  EXPECT_EQ(gpuDeviceString(c, buf, 10, "0,1"), -1) << "options that do not fit";
  EXPECT_EQ(gpuDeviceString(nullptr, buf, sizeof buf, "0"), -1);
}

TEST_F(Gpu, ContainerOptionsFollowTheConfigurationDirectory) {
  std::string d = conf("gpuconf:\n  - vendor: NVIDIA\n    discovery_file: " + marker("n") +
                       "\n    first_device: /dev/nvidia0\n");
  // dockerGPUparams takes no configuration but finds gpu.yaml through VN_ENVDIR, so vn.conf has to
  // lie in the same directory.
  dir.write("conf/vn.conf", "VN_SERVERDIR=" + dir.path() + "\n");
  ScopedEnv envdir("VN_ENVDIR", d);
  // Drops settings read earlier, so that the new VN_ENVDIR is used. The second reset keeps this
  // temporary directory from staying in force for later tests.
  initenvReset_();
  char buf[128];
  dockerGPUparams(buf, sizeof buf, "3");
  initenvReset_();
  EXPECT_STREQ(buf, " --gpus '\"device=3\"'");
}

TEST_F(Gpu, GroupOptionsStartWithTheGivenGroup) {
  std::string text = dockerAddGroupString("root", 0);
  // rfind with position 0 can only match at the start, so this checks the prefix. The final space
  // lets further options follow directly.
  EXPECT_EQ(text.rfind("--group-add 0 ", 0), 0u) << text;
  EXPECT_EQ(text.back(), ' ');
  EXPECT_STREQ(dockerAddGroupString(nullptr, 0), "");
}

// ---- GPU lists ---------------------------------------------------------------------

TEST_F(Gpu, ThisHostsGpusAreTakenFromItsEntry) {
  struct Case {
    const char *value, *host;
    std::vector<int> want;
  } cases[] = {
      {"h1:0,1 myhost:2,3", "myhost.domain", {2, 3}},
      {"h1:0,1 myhost.domain:4", "myhost", {4}},
      {"myhostx:1 h1:0", "myhost", {}},
      {"myhost:5 myhost:6", "myhost", {5}},
      {"", "myhost", {}},
      {nullptr, "myhost", {}},
      {"myhost", "myhost", {}},
  };
  for (const Case &c : cases) {
    int n = -1;
    int *list = gpusAllocatedOnHost_(c.value, c.host, &n);
    EXPECT_EQ(ints(list, n), c.want) << (c.value ? c.value : "(null)");
  }
  std::string many = "me:";
  // 200 numbers are more than the list holds; the rest is dropped and the count stops at
  // VN_MAX_GPU_LIST.
  for (int i = 0; i < 200; i++) many += std::to_string(i) + ",";
  int n = 0;
  int *list = gpusAllocatedOnHost_(many.c_str(), "me", &n);
  EXPECT_EQ(n, VN_MAX_GPU_LIST);
  EXPECT_EQ(list[127], 127);
}

TEST_F(Gpu, ListsAreRenumberedOnlyInsideAGpuDeviceGroup) {
  TempDir conf;
  conf.write("vn.conf", "VN_SERVERDIR=" + conf.path() + "\n");
  ScopedEnv envdir("VN_ENVDIR", conf.path());
  initenvReset_();
  struct Case {
    const char *list;
    int controls;
    // Lists are renumbered with 4 and with 7, which contains 4, but not with 3. Uuids have no
    // numbers to replace and stay. Eleven entries would become 0 to 10, 22 characters instead of
    // 21, so that list is left as it is.
    const char *want;
  } cases[] = {
      {"5,7", 4, "0,1"},
      {"12,13,14", 7, "0,1,2"},
      {"5,7", 3, "5,7"},
      {"GPU-1,GPU-2", 4, "GPU-1,GPU-2"},
      {"0,0,0,0,0,0,0,0,0,0,0", 4, "0,0,0,0,0,0,0,0,0,0,0"},
  };
  for (const Case &c : cases) {
    char buf[64];
    // The list is rewritten in place and no buffer size is passed, so it needs writable memory,
    // and the text must not grow.
    strcpy(buf, c.list);
    adjustGPUForCgroup(buf, c.controls);
    EXPECT_STREQ(buf, c.want) << c.list << " with " << c.controls;
  }
  initenvReset_();
}

TEST_F(Gpu, ManagementToolIsTheFirstThatExists) {
  std::string nv = stub("nvidia-smi");
  std::string rocm = dir.path() + "/rocm-smi";
  std::string none = dir.path() + "/none";
  // Every path is first pointed at a file that does not exist, so that tools installed on the
  // machine cannot decide the result.
  vnGpuSettings_.rocmSmi = none.c_str();
  vnGpuSettings_.iluvatarDevice = none.c_str();
  vnGpuSettings_.efsmi = none.c_str();
  vnGpuSettings_.npuSmi = none.c_str();
  vnGpuSettings_.nvidiaSmi = none.c_str();
  EXPECT_EQ(GPUtype(), VN_GPU_NONE);
  vnGpuSettings_.nvidiaSmi = nv.c_str();
  EXPECT_EQ(GPUtype(), VN_GPU_NVIDIA);
  // An empty file is enough: the probe only asks whether the path exists and does not run the
  // tool.
  dir.write("rocm-smi", "");
  vnGpuSettings_.rocmSmi = rocm.c_str();
  EXPECT_EQ(GPUtype(), VN_GPU_ROCM) << "rocm-smi is looked for before nvidia-smi";
  vnGpuSettings_.rocmSmi = none.c_str();
  // The same existing file now plays another tool. nvidiaSmi still exists as well, so this shows
  // that npuSmi is looked for before it.
  vnGpuSettings_.npuSmi = rocm.c_str();
  EXPECT_EQ(GPUtype(), VN_GPU_NPU);
}

// ---- the GPU-to-node map -----------------------------------------------------------

struct TwoNodes {
  // Freed by the destructor, so a TwoNodes must not be copied: both copies would free the same
  // arrays.
  numaInfo info{};
  // Node 0 may start with GPUs numbered from 40, so that entries left over from before are easy to
  // tell from the low numbers assigned by the tests.
  TwoNodes(int firstGpus = 0) {
    info.nNumas = 2;
    info.numas = static_cast<numaStruct *>(calloc(2, sizeof(numaStruct)));
    for (int i = 0; i < firstGpus; i++) {
      // The first round passes a null pointer, which realloc treats as a plain allocation.
      info.numas[0].gpuid = static_cast<int *>(realloc(info.numas[0].gpuid, (i + 1) * sizeof(int)));
      info.numas[0].gpuid[i] = 40 + i;
      info.numas[0].nGpus = i + 1;
    }
  }
  ~TwoNodes() { freeNumaInfo(&info); }
  std::vector<int> gpus(int n) const { return ints(info.numas[n].gpuid, info.numas[n].nGpus); }
};

TEST_F(Gpu, NumaCommandAssignsGpusAndSkipsUnknownNodes) {
  gpuConf *c = nvidiaConf("    numa_cmd: " + stub("gpu-numa") + "\n");
  ASSERT_NE(c, nullptr);
  TwoNodes t(1);
  getGPUNuma(c, 5, &t.info);
  // The 40 that node 0 started with is gone: the command's answer replaces the map and does not
  // add to it.
  EXPECT_EQ(t.gpus(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.gpus(1), (std::vector<int>{2, 3}));
}

TEST_F(Gpu, NumaCommandOutputOnStandardErrorCountsToo) {
  gpuConf *c = nvidiaConf("    numa_cmd: " + stub("gpu-numa") + "\n");
  ScopedEnv mode("VN_STUB_NUMA_MODE", "stderr");
  // Only 1:7 can be used: x is no number, -1 is no node and 0: names no GPU. Node 0 still loses 40
  // and 41, because the command did give an answer.
  ScopedEnv text("VN_STUB_NUMA_TEXT", "1:7 x:3 -1:2 0:");
  TwoNodes t(2);
  getGPUNuma(c, 4, &t.info);
  EXPECT_EQ(t.gpus(0), std::vector<int>{});
  EXPECT_EQ(t.gpus(1), std::vector<int>{7});
}

TEST_F(Gpu, SilentOrHangingNumaCommandLeavesTheNodesAlone) {
  gpuConf *c = nvidiaConf("    numa_cmd: " + stub("gpu-numa") + "\n");
  {
    ScopedEnv mode("VN_STUB_NUMA_MODE", "fail");
    TwoNodes t(1);
    getGPUNuma(c, 4, &t.info);
    // Without any output the old map stays, so nodes must not be cleared before there is something
    // to put in its place.
    EXPECT_EQ(t.gpus(0), std::vector<int>{40});
    EXPECT_EQ(t.gpus(1), std::vector<int>{});
  }
  {
    ScopedEnv mode("VN_STUB_NUMA_MODE", "hang");
    TwoNodes t(1);
    vnOpenLog("gputest", nullptr, 1, "LOG_INFO");
    CaptureFd err;
    getGPUNuma(c, 4, &t.info);
    EXPECT_NE(err.take().find("run_numa_command: GPU numa_cmd execution timeout"),
              std::string::npos);
    EXPECT_EQ(t.gpus(0), std::vector<int>{40});
  }
}

TEST_F(Gpu, WithoutNumaCommandGpusAreSpreadEvenly) {
  TwoNodes t;
  getGPUNuma(nullptr, 5, &t.info);
  // 5 GPUs on 2 nodes give 5 / 2 = 2 each, handed out in order; GPU 4 goes to no node.
  EXPECT_EQ(t.gpus(0), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.gpus(1), (std::vector<int>{2, 3})) << "the remainder is not assigned";
  TwoNodes given(1);
  getGPUNuma(nvidiaConf(), 4, &given.info);
  EXPECT_EQ(given.gpus(0), std::vector<int>{40}) << "a first node with GPUs keeps its map";
  TwoNodes few;
  getGPUNuma(nullptr, 1, &few.info);
  // One GPU on two nodes gives 1 / 2 = 0 each, so none is assigned.
  EXPECT_EQ(few.gpus(0), std::vector<int>{});
  // No GPUs and no node record: there is nothing to check but that both calls return.
  getGPUNuma(nullptr, 0, &few.info);
  getGPUNuma(nullptr, 3, nullptr);
}

} // namespace

TEST_F(Gpu, MemoryUseOfFiguresBeyondIntRangeDoesNotOverflow) {
  gpuConf *c = nvidiaConf();
  // Total minus free is 2147483647 + 2147483648 = 4294967295, too large for an int, so it must be
  // computed in a wider type. Divided by the total this is 2.0 in float precision.
  std::string lines = dir.write("lines", "GPU-1, ModelX, 2147483647, 1, -2147483648, 3, 4, 5\n");
  ScopedEnv e("VN_STUB_GPU_LINES", lines);
  gpu_info g{};
  EXPECT_EQ(gpuMetrics(c, &g, nullptr), 1);
  ASSERT_EQ(g.nGpus, 1);
  EXPECT_FLOAT_EQ(g.gpus[0].gMut, 2.0f);
  freeGpus(g);
}
