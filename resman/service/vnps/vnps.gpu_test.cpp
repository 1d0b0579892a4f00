// GPU sampling: the cache text built from the tool's query and process listing, the
// sampler run against the nvidia-smi stand-in, and the scan's reading of the cache.
#include "vnps.h"
#include "testenv.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// parsePmon skips two lines by position, without looking for the leading #, so a listing needs
// these two in front or its first two processes are lost.
const char *heads = "# gpu pid type sm mem enc dec fb command\n"
                    "# Idx # C/G % % % % MB name\n";

TEST(VnpsGpuCacheText, QueryLinesNeedIndexFreeMemoryAndTemperature) {
  // Fields are split at commas with empty ones kept, so the blank temperature of GPU 2 stays in
  // third place and fails as a number instead of letting the utilisation move up into it.
  std::string query = "0, 15000, 40, 10, 75\n"
                      "1, 16000, 35, [N/A], 3\n" // utilisation not a number: 0, still a GPU
                      "2, 16000, , 1, 1\n"       // no temperature: not a GPU
                      "3, 16000, hot, 1, 1\n"
                      "4, 100, 30\n" // the utilisations may be absent
                      "garbage\n"
                      "\n";
  // A GPU without processes still ends in a comma and a blank: that fifth comma gives the line the
  // sixth field addCacheLine requires.
  EXPECT_EQ(psGpuCacheText(query, heads, VN_GPU_NVIDIA),
            "0, 15000, 40, 10, 75, \n1, 16000, 35, 0, 3, \n4, 100, 30, 0, 0, \n");
}

TEST(VnpsGpuCacheText, ProcessListingLinesAreCheckedColumnByColumn) {
  std::string query = "0, 15000, 40, 10, 75\n1, 16000, 35, 0, 0\n";
  // Only the first character of the type column counts, so C+G is stored as C. A dash in a
  // utilisation or memory column becomes 0, while a dash as process id drops the line.
  std::string pmon = std::string(heads) +
                     "    0   4242   C    50   10   0   0   300  job\n"
                     "    1   4242   G    20    5   -   -   200  job\n"
                     "    1   4343   C+G   -    -   -   -     -  other\n"
                     "    0      -   -     -    -   -   -     -  -\n" // a GPU without processes
                     "    7   4444   C     1    1   0   0     1  x\n" // no such GPU
                     "   -1   4444   C     1    1   0   0     1  x\n"
                     "    0   4545   X     1    1   0   0     1  x\n" // no such type
                     "    0   4646\n"                                 // type missing
                     "    0   abc    C     1    1   0   0     1  x\n"
                     "\n";
  // The fb column, 300 for process 4242, is written twice: after the process id and again as the
  // last value, which the reader loads as mem and maxmem.
  EXPECT_EQ(psGpuCacheText(query, pmon, VN_GPU_NVIDIA),
            "0, 15000, 40, 10, 75, C:4242:300:50:10:300 \n"
            "1, 16000, 35, 0, 0, G:4242:200:20:5:200 C:4343:0:0:0:0 \n");
  EXPECT_EQ(psGpuCacheText(query, pmon, VN_GPU_ILUVATAR),
            "0, 15000, 40, 10, 75, C:4242:0:50:10:0 \n"
            "1, 16000, 35, 0, 0, G:4242:0:20:5:0 C:4343:0:0:0:0 \n")
      << "the other kind lists no memory";
  EXPECT_EQ(psGpuCacheText(query, "    0  4242  C  1  1  0  0  1\n", VN_GPU_NVIDIA),
            "0, 15000, 40, 10, 75, \n1, 16000, 35, 0, 0, \n")
      << "the first two lines are headings";
}

// The fixture only names the cache file; a test that wants one writes it, so a load before that
// meets a missing file.
class VnpsGpuCache : public ::testing::Test {
protected:
  TempDir dir;
  std::string path = dir.path() + "/vnnv_ps.out";
};

TEST_F(VnpsGpuCache, ProcessOnTwoGpusHasTwoEntriesInCacheOrder) {
  // GPU 1 stands before GPU 0 here, so process 42 gets gpuid 1 in slot 0 and gpuid 0 in slot 1:
  // slots follow the order of the lines, not the GPU numbers.
  dir.write("vnnv_ps.out", "1, 100, 40, 5, 7, C:42:300:50:10:301 G:43:1:2:3:4 \n"
                           "0, 100, 40, 5, 7, G:42:200:20:5:201 \n"
                           "2, 100, 40, 5, 7, \n"
                           "3, 100, 40, 5\n" // cut short: adds nothing
                           "4, 100, 40, 5, 7, C:44 C:45:9 C:bad:1 \n");
  hashtable *tab = psLoadGpuCache(path.c_str());
  ASSERT_NE(tab, nullptr);
  auto *u = static_cast<psGpuUsage *>(ht_get(tab, "42"));
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->ngpus, 2);
  EXPECT_EQ(u->gpuid[0], 1);
  EXPECT_EQ(u->mem[0], 300);
  EXPECT_EQ(u->gut[0], 50);
  EXPECT_EQ(u->mut[0], 10);
  EXPECT_EQ(u->maxmem[0], 301);
  EXPECT_EQ(u->gpuid[1], 0);
  EXPECT_EQ(u->maxmem[1], 201);
  auto *v = static_cast<psGpuUsage *>(ht_get(tab, "45"));
  ASSERT_NE(v, nullptr) << "an entry with its process id and memory counts";
  EXPECT_EQ(v->gpuid[0], 4);
  EXPECT_EQ(v->mem[0], 9);
  EXPECT_EQ(v->gut[0], 0);
  EXPECT_EQ(ht_get(tab, "44"), nullptr) << "an entry without memory does not";
  // The usage records belong to the table and are freed with it, so u and v must not be used after
  // this.
  psFreeGpuTable(tab);
}

TEST_F(VnpsGpuCache, CacheThatIsNotOursIsNotRead) {
  // The content is a valid cache line, so a refusal below comes from the kind of file and not from
  // its text.
  std::string real = dir.write("real", "0, 1, 2, 3, 4, C:42:1:1:1:1 \n");
  EXPECT_EQ(psLoadGpuCache(path.c_str()), nullptr) << "missing";
  fs::create_symlink(real, path);
  EXPECT_EQ(psLoadGpuCache(path.c_str()), nullptr) << "a link";
  fs::remove(path);
  dir.write("vnnv_ps.out", "0, 1, 2, 3, 4, C:42:1:1:1:1 \n");
  // Root can open a file whatever its mode, so openCache tests the owner's read bit itself; for
  // other users the open already fails.
  chmod(path.c_str(), 0044);
  EXPECT_EQ(psLoadGpuCache(path.c_str()), nullptr) << "no owner read bit";
  chmod(path.c_str(), 0644);
  hashtable *tab = psLoadGpuCache(path.c_str());
  ASSERT_NE(tab, nullptr);
  psFreeGpuTable(tab);
  // Giving a file away normally takes root, so this part is skipped elsewhere. The mode was
  // restored above, which leaves the owner as the only reason to refuse.
  if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(psLoadGpuCache(path.c_str()), nullptr) << "another user's file";
  }
}

// The sampler's work against the stand-in, below a GPU root of the test's own.
class VnpsSampler : public ::testing::Test {
protected:
  TempDir dir;
  std::string args = dir.path() + "/args";
  std::unique_ptr<ScopedEnv> argsEnv;

  void SetUp() override {
    psSettings = vnpsSettings{};
    // toolPath puts the root directly before absolute paths such as /usr/bin/nvidia-smi, so it
    // carries no slash at its end.
    psSettings.gpuRoot = dir.path() + "/root";
    psSettings.gpuCache = dir.path() + "/vnnv_ps.out";
    fs::create_directories(psSettings.gpuRoot + "/usr/bin");
    fs::create_directories(psSettings.gpuRoot + "/dev");
    argsEnv = std::make_unique<ScopedEnv>("VN_STUB_GPU_ARGS", args);
  }
  void TearDown() override {
    psSettings = vnpsSettings{};
    // pointProbes has left pointers to paths below this test's root in the global settings; the
    // reset keeps them from reaching a later test.
    vnGpuSettings_ = gpuSettings{};
  }
  void installTool() {
    const char *src = getenv("VORN_SOURCE_DIR");
    std::string stub = std::string(src ? src : "../../..") + "/testing/stubs/nvidia-smi";
    fs::copy_file(stub, psSettings.gpuRoot + "/usr/bin/nvidia-smi");
  }
};

TEST_F(VnpsSampler, NoToolWritesNoCache) {
  // Called directly, not through psStartGpuSampler, so there is no fork or delay and the outcome
  // can be checked on return.
  gpu_dynamic_info_nvidia_smi();
  EXPECT_FALSE(fs::exists(psSettings.gpuCache));
}

TEST_F(VnpsSampler, NvidiaKindAsksForMemoryColumns) {
  installTool();
  std::string pmon = dir.write("pmon", std::string(heads) + "0 77 C 5 6 0 0 123 x\n");
  ScopedEnv listing("VN_STUB_GPU_PMON", pmon);
  gpu_dynamic_info_nvidia_smi();
  EXPECT_EQ(readFile(psSettings.gpuCache),
            "0, 15000, 40, 10, 75, C:77:123:5:6:123 \n1, 16000, 35, 0, 0, \n");
  // One line per run, in order: the query goes out before the GPU kind is determined, the process
  // listing after it.
  EXPECT_EQ(readFile(args), "--query-gpu=index,memory.free,temperature.gpu,utilization.memory,"
                            "utilization.gpu --format=csv,nounits,noheader\n"
                            "pmon -c 1 -s um\n");
  struct stat sb;
  ASSERT_EQ(stat(psSettings.gpuCache.c_str(), &sb), 0);
  // mkstemp creates the temporary file with mode 0600; psReplaceFile widens it before the rename.
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST_F(VnpsSampler, IluvatarKindListsWithoutMemory) {
  installTool();
  dir.write("root/dev/iluvatar0", "");
  std::string pmon = dir.write("pmon", std::string(heads) + "0 77 C 5 6 0 0 123 x\n");
  ScopedEnv listing("VN_STUB_GPU_PMON", pmon);
  gpu_dynamic_info_nvidia_smi();
  EXPECT_EQ(readFile(psSettings.gpuCache),
            "0, 15000, 40, 10, 75, C:77:0:5:6:0 \n1, 16000, 35, 0, 0, \n");
  // The newlines on both sides pin the whole line, so added words such as -s um would fail the
  // test.
  EXPECT_NE(readFile(args).find("\npmon -c 1\n"), std::string::npos) << readFile(args);
}

TEST_F(VnpsSampler, OtherKindLeavesThePreviousCache) {
  installTool();
  dir.write("root/usr/bin/rocm-smi", ""); // probed before nvidia-smi
  dir.write("vnnv_ps.out", "old\n");
  gpu_dynamic_info_nvidia_smi();
  // The sampler returns after the query but before psReplaceFile, so the old text survives.
  EXPECT_EQ(readFile(psSettings.gpuCache), "old\n");
  EXPECT_EQ(readFile(args).find("pmon"), std::string::npos);
}

TEST_F(VnpsSampler, PlantedLinkAtTheCacheIsReplacedNotFollowed) {
  installTool();
  std::string victim = dir.write("victim", "precious\n");
  // psReplaceFile writes a temporary file beside the cache and renames it over the path; rename
  // replaces the link itself, so the file it points to keeps its text.
  fs::create_symlink(victim, psSettings.gpuCache);
  gpu_dynamic_info_nvidia_smi();
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(psSettings.gpuCache));
  EXPECT_EQ(readFile(psSettings.gpuCache), "0, 15000, 40, 10, 75, \n1, 16000, 35, 0, 0, \n");
}

} // namespace
