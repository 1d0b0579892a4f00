// Load, placement and host records: hand-built wire fixtures, version gates, the
// decoders' storage, and refusal of counts that exceed what a decoder can hold.
#include "lib.h"
#include "codectest.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::AllocWatch;
using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::hexBytes;
using vorntest::readHexFile;
using vorntest::releaseRecord;
using vorntest::Wire;

namespace {

// Lies one above the highest gate in lib.loadrec.h, the NUMA layout's 10259. The gates are strict
// (a field travels only above its version), so at V a host row carries each gated field, while a
// reader at 10259 already stops short of the layout.
constexpr unsigned V = 10260;

std::vector<uint8_t> bytesOf(const std::vector<unsigned char> &v) {
  return {v.begin(), v.end()};
}
std::vector<uint8_t> hex(const char *text) {
  return bytesOf(hexBytes(text));
}
std::vector<uint8_t> hexFile(const char *path) {
  return bytesOf(readHexFile(path));
}

std::string dotted(uint32_t ip4) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&ip4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

uint32_t ip4(const char *text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// ---- the host reply ----------------------------------------------------------------

class HostReply : public ::testing::Test {
protected:
  shortVnInfo names{};
  hostInfoReply reply{};
  // The decoder writes the name tables through this pointer, so it has to be set before the first
  // decode. The tests then read the tables straight from names.
  void SetUp() override { reply.shortVnInfo = &names; }
  // Some tests have released the reply themselves by the time this runs, so a second release of an
  // emptied reply has to be harmless. It also covers a test that stops early at a failed ASSERT.
  void TearDown() override { releaseRecord(xdr_hostInfoReply, &reply, V); }
};

TEST_F(HostReply, FixtureWithGpusAndNumaDecodesEveryField) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_v10260.hex");
  unsigned used = 0;
  // used is compared with the size of the fixture because a decoder that stopped early or skipped
  // a trailing field could still return true with plausible values.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V, &used));
  EXPECT_EQ(used, bytes.size());
  ASSERT_EQ(reply.nHost, 1);
  EXPECT_EQ(reply.nIndex, 2);
  ASSERT_EQ(names.nRes, 2);
  EXPECT_STREQ(names.resName[1], "gpu");
  EXPECT_STREQ(names.hostTypes[0], "X86_64");
  EXPECT_EQ(names.hostTypes[1], nullptr);
  EXPECT_STREQ(names.hostModels[0], "EPYC");
  EXPECT_FLOAT_EQ(names.cpuFactors[0], 1.5f);

  const shortHInfo &h = reply.hostMatrix[0];
  EXPECT_STREQ(h.hostName, "h1");
  EXPECT_EQ(h.hTypeIndx, 0);
  EXPECT_EQ(h.hModelIndx, 0);
  // 70000 does not fit the 16 bits that a row's packed word has for memory
  // (EncoderClampsIndicesAndSendsNoDashWindows shows 4096 there as 1000 hex, next to the CPU
  // count). Only the list after the rows can deliver it, so this line fails if the list is read
  // but not applied.
  EXPECT_EQ(h.maxMem, 70000) << "the memory list after the rows carries the whole value";
  EXPECT_EQ(h.maxCpus, 16);
  EXPECT_EQ(h.resClass, 3);
  EXPECT_STREQ(h.windows, "-");
  EXPECT_FLOAT_EQ(h.busyThreshold[0], 0.5f);
  EXPECT_FLOAT_EQ(h.busyThreshold[1], 2.0f);
  EXPECT_EQ(h.flags, 1);
  EXPECT_EQ(h.nDisks, 1);
  EXPECT_EQ(h.maxSwap, 2048);
  EXPECT_EQ(h.maxTmp, 100);
  EXPECT_EQ(h.sockets, 2);
  EXPECT_EQ(h.cores_per_socket, 8);
  ASSERT_EQ(h.nRInt, 1);
  // Bit i stands for resName[i]: 3 sets bits 0 and 1, so the host has both resources of the reply,
  // and the 2 in DResBitMaps sets bit 1 alone, which is "gpu".
  EXPECT_EQ(h.resBitMaps[0], 3);
  EXPECT_EQ(h.DResBitMaps[0], 2);

  ASSERT_EQ(h.maxGpus, 2);
  ASSERT_EQ(h.gpuInfo.nGpus, 2);
  EXPECT_EQ(h.gpuInfo.gpus[0].gTotalMem, 16000);
  EXPECT_FLOAT_EQ(h.gpuInfo.gpus[0].gUt, 0.75f);
  EXPECT_STREQ(h.gpuInfo.gpus[0].gModel, "A100");
  EXPECT_STREQ(h.gpuInfo.gpus[0].uuid, "GPU-1");
  EXPECT_EQ(h.gpuInfo.gpus[0].power, 200);
  ASSERT_EQ(h.gpuInfo.gpus[1].nmigs, 1);
  EXPECT_STREQ(h.gpuInfo.gpus[1].migs[0].mig_spec, "1g.5gb");
  EXPECT_EQ(h.gpuInfo.gpus[1].migs[0].mig_freemem, 4000);
  EXPECT_EQ(h.gpuInfo.gpus[1].power, 150);

  EXPECT_EQ(dotted(h.ip4_addr), "10.1.2.3");
  EXPECT_EQ(h.ext, 1);
  ASSERT_NE(h.cpuInfo, nullptr);
  ASSERT_EQ(h.cpuInfo->nCpus, 2);
  EXPECT_FLOAT_EQ(h.cpuInfo->ut[1], 0.25f);
  ASSERT_NE(h.nicInfo, nullptr);
  ASSERT_EQ(h.nicInfo->nNics, 1);
  EXPECT_STREQ(h.nicInfo->device[0], "eth0");
  EXPECT_FLOAT_EQ(h.nicInfo->out[0], 2.0f);
  // The disk record exists although it has no entries. With ext set, an empty record is a non-null
  // pointer with a count of 0, so readers go by the count and not by the pointer.
  ASSERT_NE(h.diskIOInfo, nullptr);
  EXPECT_EQ(h.diskIOInfo->nDisks, 0);
  EXPECT_EQ(h.hostid, 0xdeadbeefu);
  ASSERT_EQ(h.numIndex, 2);
  EXPECT_FLOAT_EQ(h.li[0], 1.0f);

  ASSERT_EQ(h.numa.nNumas, 2);
  EXPECT_EQ(h.numa.numas[0].maxMemmb, 32768);
  ASSERT_EQ(h.numa.numas[0].nCores, 2);
  EXPECT_EQ(h.numa.numas[0].cores[1].nThreads, 2);
  EXPECT_EQ(h.numa.numas[0].totalPUs, 4);
  ASSERT_EQ(h.numa.numas[1].nGpus, 1);
  EXPECT_EQ(h.numa.numas[1].gpuid[0], 1);
  EXPECT_EQ(h.numa.numas[1].usedMemmb, 100);
}

TEST_F(HostReply, DecodedFixtureEncodesToTheSameBytes) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_v10260.hex");
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  // Comparing bytes catches what the field checks above can't: a size word, padding or memory list
  // that the encoder builds differently from the sender of the fixture.
  EXPECT_EQ(encodeRecord(xdr_hostInfoReply, &reply, V), bytes);
}

// The thread ids do not travel: every node of one shape reads the same zeroed cores, which
// outlive the reply and the next decode; a copy has ids of its own to write.
TEST_F(HostReply, DecodedCoresAreZeroedSharedByShapeAndOutliveTheReply) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_v10260.hex");
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  numaInfo taken = reply.hostMatrix[0].numa;
  // taken is a shallow copy, so the row and taken point at the same nodes until this line. Without
  // it the release below would free the layout that the rest of the test reads.
  reply.hostMatrix[0].numa = numaInfo{};
  releaseRecord(xdr_hostInfoReply, &reply, V); // the layout no longer belongs to the reply
  // Flattens a layout into one list: for each core its thread count, then a logical and an os id
  // per thread. A core with two threads gives 2, 0, 0, 0, 0. Equal lists therefore mean equal
  // content, wherever the arrays lie. Null id arrays are reported and skipped so that the test
  // fails without crashing.
  auto threadsOf = [](const numaInfo &numa) {
    std::vector<int> out;
    for (int i = 0; i < numa.nNumas; i++)
      for (int c = 0; c < numa.numas[i].nCores; c++) {
        const coreStruct &core = numa.numas[i].cores[c];
        out.push_back(core.nThreads);
        for (int t = 0; t < core.nThreads; t++) {
          EXPECT_TRUE(core.logical_id && core.os_id);
          if (!core.logical_id || !core.os_id) continue;
          out.push_back(core.logical_id[t]);
          out.push_back(core.os_id[t]);
        }
      }
    return out;
  };
  const std::vector<int> shape = threadsOf(taken);
  ASSERT_GT(shape.size(), 3u);
  EXPECT_EQ(shape[0], taken.numas[0].cores[0].nThreads);
  EXPECT_EQ(taken.numas[0].cores[1].nThreads, 2);
  EXPECT_EQ(taken.numas[0].cores[1].logical_id[1], 0);
  EXPECT_EQ(taken.numas[0].cores[1].os_id[1], 0);
  // The next reply's node of the same shape reads the same cores; the taken layout holds.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  // Compares addresses, not content: two decodes of one shape must hand out the very same core
  // array. This is also why a decoded core must not be written to, as a change would show in other
  // layouts of that shape.
  EXPECT_EQ(reply.hostMatrix[0].numa.numas[0].cores, taken.numas[0].cores);
  releaseRecord(xdr_hostInfoReply, &reply, V);
  // The second reply has been released by now, and taken still reads the same. Releasing a layout
  // must leave shared cores in place, since others may point at them.
  EXPECT_EQ(threadsOf(taken), shape);
  // A copy holds arrays per core that it may write; both forms are released by the same
  // call (the sanitizer build reports a wrong free or a leak).
  numaInfo copy{};
  copyNumaInfoStatic(&copy, &taken);
  ASSERT_EQ(copy.nNumas, taken.nNumas);
  EXPECT_EQ(threadsOf(copy), shape);
  EXPECT_NE(copy.numas[0].cores, taken.numas[0].cores);
  // Writes one logical id and one os id, in different positions, so that both arrays of the copy
  // are shown to be separate from the shared cores. The comparison below would change if either
  // were still shared.
  copy.numas[0].cores[1].logical_id[1] = 7;
  copy.numas[0].cores[1].os_id[0] = 9;
  EXPECT_EQ(threadsOf(taken), shape);
  // The original goes first, so a copy that still pointed into it would be caught when it is
  // released afterwards.
  freeNumaInfo(&taken);
  freeNumaInfo(&copy);
  EXPECT_EQ(taken.numas, nullptr);
}

// Once the shared cores are full, a node of a new shape keeps its cores in its layout's
// piece, with the same content, released with the layout.
TEST_F(HostReply, NodesBeyondTheSharedCoresKeepTheirOwn) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_v10260.hex");
  std::vector<int> threads(4096, 3);
  // Each pass offers a shape not offered before, by raising one of the 4096 thread counts: pass 0
  // sets core 0 to 4, pass 4095 sets the last core to 4, and pass 4096 sets core 0 to 5. The loop
  // ends when the shared cores turn a shape down; the limit of 100000 only keeps it from running
  // on if they never do.
  for (int i = 0; i < 100000 && numaSharedCores_(threads.data(), int(threads.size())); i++)
    threads[size_t(i) % threads.size()] = 4 + i / int(threads.size());
  // The loop leaves threads as it was at the refused call, so this asks for the same shape again
  // and must get null again.
  ASSERT_EQ(numaSharedCores_(threads.data(), int(threads.size())), nullptr) << "never full";
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  const numaInfo &numa = reply.hostMatrix[0].numa;
  ASSERT_EQ(numa.nNumas, 2);
  ASSERT_EQ(numa.numas[0].nCores, 2);
  const coreStruct &core = numa.numas[0].cores[1];
  ASSERT_EQ(core.nThreads, 2);
  EXPECT_EQ(core.logical_id[1], 0);
  EXPECT_EQ(core.os_id[1], 0);
  // Pins the order inside the piece: the os ids of core 0 end exactly where the logical ids of
  // core 1 begin. With two threads in core 0, that is os_id + 2.
  EXPECT_EQ(numa.numas[0].cores[0].os_id + numa.numas[0].cores[0].nThreads,
            numa.numas[0].cores[1].logical_id)
      << "the cores' ids follow each other in the piece";
  // Decoding into the same reply first releases the earlier layout together with the cores held in
  // its piece, then builds a new one, so a wrong free of such cores would show here.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  EXPECT_EQ(reply.hostMatrix[0].numa.numas[0].cores[1].nThreads, 2);
}

// A reply cut anywhere after its rows began (inside a row, or in the memory list that
// follows them) fails and holds no row: the count never announces rows that are gone.
TEST_F(HostReply, ReplyCutAfterItsRowsBeganFailsHoldingNoRow) {
  const std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_v10260.hex");
  ASSERT_GT(bytes.size(), 64u);
  // With one host the memory list is a single word, so cutting 4 bytes removes just that list, 8
  // bytes also take the last word of the row, and half the message ends far earlier. The size
  // check above keeps each of these cuts within the message.
  for (size_t cut : {size_t(4), size_t(8), bytes.size() / 2}) {
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - long(cut));
    EXPECT_FALSE(decodeRecord(xdr_hostInfoReply, shorter, &reply, V)) << cut;
    // The count and the pointer have to be cleared together. Callers loop up to nHost, so a count
    // left at 1 beside a null array would be dereferenced.
    EXPECT_EQ(reply.nHost, 0) << cut;
    EXPECT_EQ(reply.hostMatrix, nullptr) << cut;
  }
  // The decoder is whole again afterwards.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  EXPECT_EQ(reply.nHost, 1);
}

// A row whose ext is 0 ends there. The fields that travel after it (CPU record, host id, load
// values, layout) must read as null or 0, and the second row must start at the right place.
TEST_F(HostReply, RowEndingAtExtZeroLeavesTheRestAndTheNextRowDecodes) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_hostinfo_ext0.hex");
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V, &used));
  EXPECT_EQ(used, bytes.size());
  ASSERT_EQ(reply.nHost, 2);
  const shortHInfo &a = reply.hostMatrix[0];
  EXPECT_STREQ(a.windows, "8:00-18:00");
  // 128 is what stands for an unknown type or model: the encoder sends it for an index out of
  // range as well (see EncoderClampsIndicesAndSendsNoDashWindows). It must not be used to look up
  // a name.
  EXPECT_EQ(a.hTypeIndx, 128);
  EXPECT_EQ(a.hModelIndx, 128);
  EXPECT_EQ(a.maxMem, 512);
  EXPECT_EQ(a.maxCpus, 4);
  EXPECT_EQ(a.resClass, 5);
  // The address arrives although ext is 0, so it travels ahead of the point where such a row ends;
  // the host id checked below does not.
  EXPECT_EQ(dotted(a.ip4_addr), "127.0.0.1");
  EXPECT_EQ(a.ext, 0);
  EXPECT_EQ(a.cpuInfo, nullptr);
  EXPECT_EQ(a.hostid, 0u);
  EXPECT_EQ(a.numIndex, 0);
  EXPECT_EQ(a.li, nullptr);
  EXPECT_EQ(a.numa.nNumas, 0);
  const shortHInfo &b = reply.hostMatrix[1];
  EXPECT_STREQ(b.hostName, "h3");
  EXPECT_STREQ(b.windows, "-");
  EXPECT_EQ(b.maxMem, 1);
  EXPECT_EQ(b.hTypeIndx, 128) << "an index beyond the reply's types has no name";
}

// A host record with every part filled, for the version tables.
struct FullHost {
  shortVnInfo names{};
  char *resNames[2] = {const_cast<char *>("mg"), const_cast<char *>("gpu")};
  // Points into the other members of the same object, as reply does too. A copied or moved
  // FullHost would therefore still refer to the old one, and the object has to outlive each
  // encode. Copying just the row is fine while the FullHost it came from lives.
  shortHInfo row{};
  float busy[2] = {0.5f, 1.5f};
  int maps[2] = {3, 0};
  int dmaps[2] = {1, 0};
  gpuAttr gpus[1]{};
  short cpuIds[1] = {0};
  float cpuUt[1] = {0.5f};
  cpuInfo cpu{1, cpuIds, cpuUt};
  float li[3] = {1, 2, 3};
  numaStruct nodes[1]{};
  int gpuIds[1] = {0};
  int logical[2] = {0, 1}, os[2] = {0, 1};
  coreStruct cores[1]{};
  hostInfoReply reply{};

  FullHost() {
    names.nRes = 2;
    names.resName = resNames;
    names.nTypes = 1;
    // The records take plain char pointers because the decoder fills them. Here they are only
    // encoded, which reads them, so literals can stand in. For the same reason this reply must
    // never be passed to a release.
    names.hostTypes[0] = const_cast<char *>("X86_64");
    names.nModels = 1;
    names.hostModels[0] = const_cast<char *>("EPYC");
    names.cpuFactors[0] = 2;
    strcpy(row.hostName, "full");
    row.ip4_addr = ip4("10.1.2.3");
    row.maxMem = 4096;
    row.maxCpus = 8;
    row.windows = const_cast<char *>("-");
    row.busyThreshold = busy;
    row.nRInt = 1;
    row.resBitMaps = maps;
    row.DResBitMaps = dmaps;
    row.maxGpus = 1;
    strcpy(gpus[0].gModel, "A100");
    strcpy(gpus[0].uuid, "GPU-9");
    gpus[0].power = 300;
    row.gpuInfo = {1, 0, 0, gpus};
    row.ext = 1;
    // nicInfo and diskIOInfo stay null. The encoder accepts that and sends empty records, which
    // arrive as non-null records with no entries.
    row.cpuInfo = &cpu;
    row.hostid = 77;
    row.numIndex = 3;
    row.li = li;
    cores[0] = {2, logical, os};
    nodes[0].nGpus = 1;
    nodes[0].gpuid = gpuIds;
    nodes[0].nCores = 1;
    nodes[0].cores = cores;
    nodes[0].maxMemmb = 1024;
    nodes[0].totalPUs = 2;
    row.numa.nNumas = 1;
    row.numa.numas = nodes;
    reply.nHost = 1;
    // Counts the busy thresholds, two here, while the load values have their own count in
    // numIndex, three here. The difference is deliberate: it makes the load values longer than the
    // reply's index count.
    reply.nIndex = 2;
    reply.shortVnInfo = &names;
    reply.hostMatrix = &row;
  }
};

TEST(HostVersions, EachGatedFieldTravelsOnlyAboveItsVersion) {
  // Each flag says whether the field is expected at that version. The versions come in pairs
  // around a gate, such as 920 and 921 for ext or 9230 and 9231 for li, because a comparison that
  // includes the gate itself would pass with values further away.
  struct Case {
    unsigned version;
    bool ext, hostid, ip, li, numa, power;
  } cases[] = {
      {920, false, false, false, false, false, false},
      {921, true, false, false, false, false, false},
      {9220, true, false, false, false, false, false},
      {9221, true, true, false, false, false, false},
      {9222, true, true, true, false, false, false},
      {9230, true, true, true, false, false, false},
      {9231, true, true, true, true, false, false},
      {10240, true, true, true, true, false, false},
      {10259, true, true, true, true, false, true},
      {10260, true, true, true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    FullHost full;
    std::vector<uint8_t> bytes = encodeRecord(xdr_hostInfoReply, &full.reply, c.version);
    ASSERT_FALSE(bytes.empty());
    shortVnInfo names{};
    hostInfoReply got{};
    got.shortVnInfo = &names;
    unsigned used = 0;
    ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, c.version, &used));
    // Writer and reader must apply the same gates. If only one of them had a field, the sizes
    // would disagree here or the words after it would be read as something else.
    EXPECT_EQ(used, bytes.size());
    const shortHInfo &h = got.hostMatrix[0];
    EXPECT_STREQ(h.hostName, "full");
    EXPECT_EQ(h.maxMem, 4096);
    EXPECT_EQ(h.gpuInfo.nGpus, 1);
    EXPECT_EQ(h.ext, c.ext ? 1 : 0);
    EXPECT_EQ(h.cpuInfo != nullptr, c.ext);
    // A field that did not travel has to read as 0, not as whatever the memory held before, so
    // callers can tell an older sender from a real value.
    EXPECT_EQ(h.hostid, c.hostid ? 77u : 0u);
    EXPECT_EQ(dotted(h.ip4_addr), c.ip ? "10.1.2.3" : "0.0.0.0");
    EXPECT_EQ(h.numIndex, c.li ? 3 : 0);
    EXPECT_EQ(h.numa.nNumas, c.numa ? 1 : 0);
    // The power of a GPU has a gate of its own inside the GPU record: it is absent at 10240 and
    // present at 10259, so it arrives earlier than the layout.
    EXPECT_EQ(h.gpuInfo.gpus[0].power, c.power ? 300 : 0);
    releaseRecord(xdr_hostInfoReply, &got, c.version);
  }
}

TEST(HostRows, LoadValuesWithinAndBeyondTheReplysIndexCountDecodeAndReleaseCleanly) {
  // Up to the reply's index count the values share the row's block; more take their own
  // storage. Each is decoded twice into one record, so the first row's parts are released
  // by the second decode (the sanitizer build reports a wrong free or a leak).
  for (int count : {0, 1, 2, 3}) {
    FullHost full;
    // li holds three floats, so 3 is the largest count that may be sent. The reply's nIndex stays
    // 2, which makes 0 to 2 the cases that share the row's block and 3 the one that needs separate
    // storage.
    full.row.numIndex = count;
    std::vector<uint8_t> bytes = encodeRecord(xdr_hostInfoReply, &full.reply, V);
    shortVnInfo names{};
    hostInfoReply got{};
    got.shortVnInfo = &names;
    for (int pass = 0; pass < 2; pass++) {
      ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, V)) << count;
      const shortHInfo &h = got.hostMatrix[0];
      ASSERT_EQ(h.numIndex, count);
      for (int i = 0; i < count; i++) EXPECT_FLOAT_EQ(h.li[i], full.li[i]) << count;
      ASSERT_NE(h.cpuInfo, nullptr);
      EXPECT_FLOAT_EQ(h.cpuInfo->ut[0], 0.5f);
      ASSERT_NE(h.nicInfo, nullptr);
      EXPECT_EQ(h.nicInfo->nNics, 0);
      EXPECT_FLOAT_EQ(h.busyThreshold[1], 1.5f);
      EXPECT_EQ(h.DResBitMaps[0], 1);
      EXPECT_EQ(encodeRecord(xdr_hostInfoReply, &got, V), bytes) << count;
    }
    releaseRecord(xdr_hostInfoReply, &got, V);
    EXPECT_EQ(got.hostMatrix, nullptr);
  }
}

// Nodes are known by their shape as it travels: a run of alike nodes, a different node
// between them and the alike ones after it all read their own thread counts, and a layout
// whose alike nodes together announce more threads than a layout may is refused even when
// every node after the first is known.
TEST(HostRows, NodesOfAShapeMetBeforeReadTheirOwnCountsAndStillCountTowardsTheBound) {
  // Leaves the id arrays null. Encoding is still possible because only the thread counts of the
  // cores travel.
  auto coresOf = [](std::vector<int> threads) {
    std::vector<coreStruct> cores(threads.size());
    for (size_t i = 0; i < threads.size(); i++) cores[i].nThreads = threads[i];
    return cores;
  };
  // The shapes are chosen to be easy to confuse: a and b both have four cores and six threads and
  // differ only in the order, while c has the same first two cores as a but ends there. A lookup
  // by core count, by thread total or by a common beginning would return the wrong cores.
  std::vector<coreStruct> a = coresOf({1, 2, 1, 2}), b = coresOf({2, 2, 1, 1}), c = coresOf({1, 2});
  struct Layout {
    std::vector<coreStruct> *nodes[3];
    int n;
  } layouts[] = {{{&a, &a}, 2}, {{&a, &b, &a}, 3}, {{&c, &a}, 2}, {{&a}, 1}};
  FullHost full;
  shortHInfo rows[std::size(layouts)];
  numaStruct nodes[std::size(layouts)][3]{};
  for (size_t r = 0; r < std::size(layouts); r++) {
    // Each row borrows the parts of full and gets a layout of its own, so the layouts are the only
    // difference between the rows.
    rows[r] = full.row;
    for (int i = 0; i < layouts[r].n; i++) {
      nodes[r][i].nCores = int(layouts[r].nodes[i]->size());
      nodes[r][i].cores = layouts[r].nodes[i]->data();
    }
    rows[r].numa = {layouts[r].n, nodes[r], nullptr};
  }
  full.reply.nHost = int(std::size(rows));
  full.reply.hostMatrix = rows;
  std::vector<uint8_t> bytes = encodeRecord(xdr_hostInfoReply, &full.reply, V);
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, V));
  ASSERT_EQ(got.nHost, int(std::size(rows)));
  for (size_t r = 0; r < std::size(layouts); r++) {
    const numaInfo &numa = got.hostMatrix[r].numa;
    ASSERT_EQ(numa.nNumas, layouts[r].n) << r;
    for (int i = 0; i < numa.nNumas; i++) {
      const std::vector<coreStruct> &want = *layouts[r].nodes[i];
      ASSERT_EQ(numa.numas[i].nCores, int(want.size())) << r << " " << i;
      for (size_t k = 0; k < want.size(); k++)
        EXPECT_EQ(numa.numas[i].cores[k].nThreads, want[k].nThreads) << r << " " << i << " " << k;
    }
  }
  releaseRecord(xdr_hostInfoReply, &got, V);

  // Three nodes of one core with 30,000 threads each: 90,000 threads in one layout.
  std::vector<coreStruct> big = coresOf({30000});
  numaStruct many[3]{};
  for (numaStruct &node : many) {
    node.nCores = 1;
    node.cores = big.data();
  }
  shortHInfo row = full.row;
  row.numa = {3, many, nullptr};
  full.reply.nHost = 1;
  full.reply.hostMatrix = &row;
  bytes = encodeRecord(xdr_hostInfoReply, &full.reply, V);
  // One such node has 30,000 threads and is accepted on its own, so only the sum over the layout
  // can refuse this reply. Nodes found among the known shapes must add to that sum as well, or
  // repeating one node would get around the bound.
  EXPECT_FALSE(decodeRecord(xdr_hostInfoReply, bytes, &got, V));
  row.numa.nNumas = 2; // 60,000 threads fit
  bytes = encodeRecord(xdr_hostInfoReply, &full.reply, V);
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, V));
  EXPECT_EQ(got.hostMatrix[0].numa.numas[1].cores[0].nThreads, 30000);
  releaseRecord(xdr_hostInfoReply, &got, V);
}

// A reply decodes into the row array of the reply before the last one (the last one's
// rows stay valid until then), zeroed first: a shorter reply leaves nothing of the longer
// one's rows, and a longer one takes a new array. Row blocks, GPU and CPU arrays are the
// decoder's pieces; releasing them twice or as allocations of their own is reported by the
// sanitizer build.
TEST(HostRows, RowArraysAndPiecesOfEarlierRepliesAreReused) {
  FullHost full;
  shortHInfo rows[3] = {full.row, full.row, full.row};
  strcpy(rows[2].hostName, "third");
  // Encodes the first n rows. It changes full.reply, which is why both messages are made before
  // the first decode.
  auto replyOf = [&](int n) {
    full.reply.nHost = n;
    full.reply.hostMatrix = rows;
    return encodeRecord(xdr_hostInfoReply, &full.reply, V);
  };
  const std::vector<uint8_t> three = replyOf(3), two = replyOf(2);
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, three, &got, V));
  const shortHInfo *first = got.hostMatrix;
  EXPECT_TRUE(hostPieceHolds_(first[0].busyThreshold));
  EXPECT_TRUE(hostPieceHolds_(first[0].gpuInfo.gpus));
  EXPECT_TRUE(hostPieceHolds_(first[0].cpuInfo->ut));
  // The decoder alternates between two row arrays: the first reply fills one, the second the
  // other, and the third returns to the first. first therefore stays readable during this decode
  // and is reused by the next.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, three, &got, V));
  EXPECT_NE(got.hostMatrix, first) << "the rows before stay until a newer reply decodes";
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, two, &got, V));
  EXPECT_EQ(got.hostMatrix, first);
  ASSERT_EQ(got.nHost, 2);
  EXPECT_STREQ(got.hostMatrix[1].hostName, "full");
  // Reading beyond nHost is possible here only because this array was made for three rows. It
  // shows that the whole array is zeroed before reuse, not just the two rows now in use, so no
  // stale pointer is left to be released later.
  EXPECT_EQ(got.hostMatrix[2].hostName[0], '\0') << "the longer reply's row is gone";
  EXPECT_EQ(got.hostMatrix[2].busyThreshold, nullptr);
  EXPECT_EQ(encodeRecord(xdr_hostInfoReply, &got, V), two);
  // The GPU array taken over by a caller goes back as a piece.
  gpu_info taken = got.hostMatrix[0].gpuInfo;
  // Clearing the row's field passes ownership to taken. If it were left set, the next decode would
  // release the array, and the piece would be given back twice.
  got.hostMatrix[0].gpuInfo = gpu_info{};
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, three, &got, V));
  EXPECT_STREQ(got.hostMatrix[2].hostName, "third");
  // The decode above has already released the rows this array came from, so its content must hold
  // until hostPieceFree_ below returns it.
  EXPECT_STREQ(taken.gpus[0].gModel, "A100");
  hostPieceFree_(taken.gpus);
  releaseRecord(xdr_hostInfoReply, &got, V);
}

// Rows whose network or disk records hold entries release their arrays (the leak check of
// the sanitizer build fails otherwise), and rows without any release nothing of theirs.
TEST(HostRows, NetworkAndDiskEntriesOfDecodedRowsAreReleasedWithTheRows) {
  FullHost full;
  char eth[] = "eth0", sda[] = "sda";
  char *nicNames[1] = {eth}, *diskNames[1] = {sda};
  float in[1] = {1.5f}, out[1] = {2.5f};
  nicInfo nic{1, nicNames, in, out};
  // The two float arrays are swapped against the network record, so reading one record into the
  // other's place would give different numbers.
  diskIOInfo disk{1, diskNames, out, in};
  shortHInfo rows[3] = {full.row, full.row, full.row};
  rows[1].nicInfo = &nic;
  rows[2].diskIOInfo = &disk;
  full.reply.nHost = 3;
  full.reply.hostMatrix = rows;
  const std::vector<uint8_t> bytes = encodeRecord(xdr_hostInfoReply, &full.reply, V);
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  // The records lie in the decoder's storage, which stays reachable: a leak shows as
  // growth of what the process holds from one cycle to the next.
  size_t held = 0;
  for (int pass = 0; pass < 6; pass++) {
    ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, V));
    ASSERT_EQ(got.hostMatrix[1].nicInfo->nNics, 1);
    EXPECT_STREQ(got.hostMatrix[1].nicInfo->device[0], "eth0");
    EXPECT_FLOAT_EQ(got.hostMatrix[1].nicInfo->out[0], 2.5f);
    ASSERT_EQ(got.hostMatrix[2].diskIOInfo->nDisks, 1);
    EXPECT_STREQ(got.hostMatrix[2].diskIOInfo->device[0], "sda");
    EXPECT_EQ(got.hostMatrix[0].nicInfo->nNics, 0);
    releaseRecord(xdr_hostInfoReply, &got, V);
    // The first three passes let the decoder build up the storage it keeps for reuse. From then on
    // a cycle must end with exactly the same number of bytes held, so even one leaked name would
    // show in passes 3 to 5.
    if (pass == 2) held = AllocWatch::heldBytes();
    if (pass > 2) {
      EXPECT_EQ(AllocWatch::heldBytes(), held) << pass;
    }
  }
}

// Rows with windows, GPUs, CPUs, network and disk entries, loads and a layout, and their
// memory list: the second differs from the first in each.
struct TwoHosts {
  // Must be declared before rows: the constructor copies full.row into both of them, and the
  // copies keep pointing into this member.
  FullHost full;
  char eth[5] = "eth0", sda[4] = "sda";
  char *nicNames[1] = {eth}, *diskNames[1] = {sda};
  float in[1] = {1.5f}, out[1] = {2.5f};
  nicInfo nic{1, nicNames, in, out};
  diskIOInfo disk{1, diskNames, out, in};
  float li[3] = {7, 8, 9};
  shortHInfo rows[2];
  TwoHosts() {
    rows[0] = full.row;
    rows[1] = full.row;
    strcpy(rows[1].hostName, "second");
    rows[1].windows = const_cast<char *>("8:00-18:00");
    rows[1].maxMem = 8192;
    rows[1].nicInfo = &nic;
    rows[1].diskIOInfo = &disk;
    // numIndex was copied from the first row and is still 3, so this array needs three values as
    // well.
    rows[1].li = li;
    full.reply.nHost = 2;
    full.reply.hostMatrix = rows;
  }
  std::vector<uint8_t> bytes() { return encodeRecord(xdr_hostInfoReply, &full.reply, V); }
};

// One row written by its codec on its own, as a caller decoding rows one by one reads it.
std::vector<uint8_t> rowBytes(shortHInfo &row, int nIndex) {
  std::vector<uint8_t> out(4096);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), u_int(out.size()), XDR_ENCODE);
  VNHeader hdr{};
  hdr.version = V;
  const bool ok = xdr_shortHInfo(&xdrs, &row, &hdr, &nIndex);
  // The position has to be read before the stream is destroyed. A failed encode, which includes a
  // row longer than the 4096 bytes of the buffer, gives an empty vector, and callers check for
  // that.
  out.resize(ok ? xdr_getpos(&xdrs) : 0);
  xdr_destroy(&xdrs);
  return out;
}

TEST(HostRows, RecordStreamDecodesWhatMemoryDecodesAndFailsWhereItIsCut) {
  TwoHosts two;
  int nIndex = 2;
  const std::vector<uint8_t> bytes = rowBytes(two.rows[1], nIndex);
  ASSERT_FALSE(bytes.empty());
  VNHeader hdr{};
  hdr.version = V;
  shortHInfo got{};
  {
    // The stream lives only in this block, while got is read after it. Nothing in the decoded row
    // may point into the stream's buffer.
    vorntest::RecordStream source(bytes);
    ASSERT_TRUE(xdr_shortHInfo(&source.xdrs, &got, &hdr, &nIndex));
  }
  EXPECT_STREQ(got.hostName, "second");
  EXPECT_STREQ(got.windows, "8:00-18:00");
  EXPECT_STREQ(got.nicInfo->device[0], "eth0");
  EXPECT_STREQ(got.diskIOInfo->device[0], "sda");
  EXPECT_STREQ(got.gpuInfo.gpus[0].uuid, "GPU-9");
  EXPECT_EQ(rowBytes(got, nIndex), bytes);
  // Cut inside the layout, and before the last word.
  for (size_t cut : {bytes.size() - 12, bytes.size() - 4}) {
    vorntest::RecordStream source(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
    // Decodes over the row that is already there, so each failure must also release the earlier
    // parts and leave got in a state that the next decode and the final release can handle.
    EXPECT_FALSE(xdr_shortHInfo(&source.xdrs, &got, &hdr, &nIndex)) << cut;
  }
  xdr_vnfree(xdr_shortHInfo, &got, nullptr);
}

// A row decoded again holds only what the new row carries: a host that no longer announces
// GPUs keeps none of the earlier decode's.
TEST(HostRows, RowDecodedAgainKeepsNothingOfTheEarlierRow) {
  TwoHosts two;
  int nIndex = 2;
  shortHInfo noGpus = two.rows[0];
  // Only the count is cleared; the GPU array is still attached to the row. What reaches the wire
  // follows maxGpus, so the reader must end with no GPUs at all.
  noGpus.maxGpus = 0;
  noGpus.ext = 0;
  const std::vector<uint8_t> first = rowBytes(two.rows[1], nIndex),
                             second = rowBytes(noGpus, nIndex);
  VNHeader hdr{};
  hdr.version = V;
  shortHInfo got{};
  for (const std::vector<uint8_t> *bytes : {&first, &second}) {
    std::vector<uint8_t> copy(*bytes);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(copy.data()), u_int(copy.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_shortHInfo(&xdrs, &got, &hdr, &nIndex));
    xdr_destroy(&xdrs);
  }
  EXPECT_EQ(got.gpuInfo.nGpus, 0);
  EXPECT_EQ(got.gpuInfo.gpus, nullptr);
  EXPECT_EQ(got.cpuInfo, nullptr);
  EXPECT_EQ(got.numIndex, 0);
  EXPECT_STREQ(got.windows, "-");
  EXPECT_EQ(rowBytes(got, nIndex), second);
  xdr_vnfree(xdr_shortHInfo, &got, nullptr);
}

// What a host query's result keeps of each row, the row's storage taken from an arena.
class RecordingSink final : public HostRowSink_ {
public:
  struct Row {
    std::string name, windows, gpuModel, nic, disk;
    std::vector<float> li;
    // Starting values that the decoded rows of these tests never have, so a field that the sink
    // was not given stands out from one that arrived as 0.
    int maxMem = -1, type = -2, nNumas = -1, numaGpu = -1;
    bool ownStorage = false; // every array of the row lies in the sink's storage
  };
  std::vector<Row> rows;
  int nIndex = -1;
  bool refuse = false;

  // Sizes rows even when it is going to refuse, so that a test can look at rows[0] afterwards and
  // see that nothing was written to it.
  bool begin(int nHost, int n, const shortVnInfo &) override {
    nIndex = n;
    rows.assign(size_t(nHost), Row{});
    return !refuse;
  }
  HostArena_ &storage() override { return arena; }
  // Copies what it needs, as the row is valid only until the next one is read. It looks into
  // cpuInfo, nicInfo and diskIOInfo without a null check, so it can only be used with rows whose
  // ext is set.
  bool row(int i, shortHInfo &r) override {
    Row &out = rows[size_t(i)];
    out.name = r.hostName;
    out.maxMem = r.maxMem;
    out.windows = r.windows;
    out.type = r.hTypeIndx;
    out.li.assign(r.li, r.li + r.numIndex);
    if (r.gpuInfo.nGpus > 0) out.gpuModel = r.gpuInfo.gpus[0].gModel;
    if (r.nicInfo->nNics > 0) out.nic = r.nicInfo->device[0];
    if (r.diskIOInfo->nDisks > 0) out.disk = r.diskIOInfo->device[0];
    out.nNumas = r.numa.nNumas;
    if (r.numa.nNumas > 0 && r.numa.numas[0].nGpus > 0) out.numaGpu = r.numa.numas[0].gpuid[0];
    // The network arrays are asked about only when there are entries, because an empty record has
    // no arrays to place. The device name is checked as well as the array that points to it, as
    // each could have been allocated elsewhere.
    out.ownStorage = gave(r.busyThreshold) && gave(r.gpuInfo.gpus) && gave(r.cpuInfo->ut) &&
                     gave(r.cpuInfo->id) && gave(r.li) && gave(r.numa.numas) &&
                     (r.nicInfo->nNics == 0 || (gave(r.nicInfo->device) && gave(r.nicInfo->in) &&
                                                gave(r.nicInfo->device[0])));
    return true;
  }
  void maxMem(int i, int value) override { rows[size_t(i)].maxMem = value; }

private:
  // Belongs to the sink, so the storage of the rows lives exactly as long as what was recorded
  // from them.
  HostArena_ arena;
  bool gave(const void *p) const { return arena.holds(p); }
};

TEST(HostRowSink, EachRowReachesTheSinkWholeInStorageTheSinkGave) {
  TwoHosts two;
  // The memory list ends the reply, or bytes that a newer sender appended follow it.
  std::vector<uint8_t> longer = two.bytes();
  // Four extra bytes mean that the memory list no longer ends the message, so the decoder can't
  // find the list from the end. The values then have to come through maxMem() after the rows, and
  // both ways must give the same result.
  longer.insert(longer.end(), {0, 0, 0, 9});
  for (const std::vector<uint8_t> &bytes : {two.bytes(), longer}) {
    SCOPED_TRACE(bytes.size());
    RecordingSink sink;
    ASSERT_TRUE(decodeRecord(xdrHostRowsInto_, bytes, &sink, V));
    EXPECT_EQ(sink.nIndex, 2);
    ASSERT_EQ(sink.rows.size(), 2u);
    const RecordingSink::Row &a = sink.rows[0], &b = sink.rows[1];
    EXPECT_EQ(a.name, "full");
    EXPECT_EQ(a.windows, "-");
    // Three values arrive although the reply has only two load indices: the sink has to go by
    // numIndex of the row and not by the nIndex given to begin.
    EXPECT_EQ(a.li, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(a.nic, "");
    EXPECT_EQ(b.name, "second");
    EXPECT_EQ(b.windows, "8:00-18:00");
    EXPECT_EQ(b.li, (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(b.nic, "eth0");
    EXPECT_EQ(b.disk, "sda");
    EXPECT_EQ(a.maxMem, 4096);
    EXPECT_EQ(b.maxMem, 8192);
    for (const RecordingSink::Row &r : sink.rows) {
      EXPECT_EQ(r.type, 0);
      EXPECT_EQ(r.gpuModel, "A100");
      EXPECT_EQ(r.nNumas, 1);
      EXPECT_EQ(r.numaGpu, 0);
      EXPECT_TRUE(r.ownStorage) << r.name;
    }
  }
}

TEST(HostRowSink, RefusedBeginOrACutReplyEndsTheDecode) {
  TwoHosts two;
  const std::vector<uint8_t> bytes = two.bytes();
  RecordingSink refusing;
  refusing.refuse = true;
  EXPECT_FALSE(decodeRecord(xdrHostRowsInto_, bytes, &refusing, V));
  EXPECT_EQ(refusing.rows[0].name, "") << "no row after a refused begin";
  // Cut inside the second row: the first reached the sink, the second did not.
  RecordingSink cut;
  // The memory list of two hosts takes the last 8 bytes, so cutting 40 removes 32 bytes of the
  // second row as well. The first row has been handed over by then and stays with the sink.
  EXPECT_FALSE(decodeRecord(xdrHostRowsInto_, std::vector<uint8_t>(bytes.begin(), bytes.end() - 40),
                            &cut, V));
  ASSERT_EQ(cut.rows.size(), 2u);
  EXPECT_EQ(cut.rows[0].name, "full");
  EXPECT_EQ(cut.rows[1].name, "");
}

// The one-pass result (as vnGetHostInfo builds it) of a reply in memory holds what the
// two-pass decode and expansion make of the same bytes; a cut reply gives no result.
TEST(HostRowSink, OnePassResultFromMemoryMatchesTheTwoPassExpansion) {
  // Host model and windows may be null in a result, and building a std::string from null is
  // undefined, so null is compared as empty text.
  auto text = [](const char *s) { return std::string(s ? s : ""); };
  TwoHosts two;
  std::vector<uint8_t> bytes = two.bytes();
  VNHeader hdr{};
  hdr.version = V;
  hostInfoReply reply{};
  shortVnInfo names{};
  reply.shortVnInfo = &names;
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &reply, V));
  hostInfo *twoPass = expandSHinfo(&reply);
  ASSERT_NE(twoPass, nullptr);
  struct Seen {
    std::string name, model, windows;
    int maxMem, maxCpus, nGpus;
    // Holds the busy thresholds of the host, despite its name; the results are compared by their
    // first numIndx thresholds.
    std::vector<float> li;
  };
  // The expected values are copied out before the reply is released and the one-pass call is made,
  // so the comparison does not depend on how long twoPass or the reply's storage stays valid.
  std::vector<Seen> want;
  for (int i = 0; i < reply.nHost; i++)
    want.push_back({twoPass[i].hostName, text(twoPass[i].hostModel), text(twoPass[i].windows),
                    twoPass[i].maxMem, twoPass[i].maxCpus, twoPass[i].gpuInfo.nGpus,
                    std::vector<float>(twoPass[i].busyThreshold,
                                       twoPass[i].busyThreshold + twoPass[i].numIndx)});
  const int hosts = reply.nHost;
  xdr_vnfree(xdr_hostInfoReply, &reply, nullptr);
  int n = -1;
  hostInfo *onePass =
      hostInfoFromReply_(reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), &hdr, &n);
  ASSERT_NE(onePass, nullptr);
  ASSERT_EQ(n, hosts);
  for (int i = 0; i < n; i++) {
    const Seen &w = want[size_t(i)];
    EXPECT_EQ(onePass[i].hostName, w.name);
    EXPECT_EQ(text(onePass[i].hostModel), w.model);
    EXPECT_EQ(text(onePass[i].windows), w.windows);
    EXPECT_EQ(onePass[i].maxMem, w.maxMem);
    EXPECT_EQ(onePass[i].maxCpus, w.maxCpus);
    EXPECT_EQ(onePass[i].gpuInfo.nGpus, w.nGpus);
    EXPECT_EQ(
        std::vector<float>(onePass[i].busyThreshold, onePass[i].busyThreshold + onePass[i].numIndx),
        w.li);
  }
  bytes.resize(bytes.size() - 40);
  EXPECT_EQ(
      hostInfoFromReply_(reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), &hdr, &n),
      nullptr);
}

// The arena a result takes its storage from: aligned pieces, a piece larger than any chunk,
// and the same chunks again after a reset.
TEST(HostArena, PiecesAreAlignedApartAndTheChunksServeTheNextResult) {
  HostArena_ arena;
  std::vector<char *> first;
  for (size_t bytes :
       {size_t(0), size_t(1), size_t(24), size_t(100000), size_t(3), size_t(5) << 20}) {
    auto *p = static_cast<char *>(arena.take(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << bytes;
    memset(p, 0xab, bytes); // each piece is writable whole (the sanitizer build checks)
    first.push_back(p);
  }
  // This includes the take of 0 bytes: it must return an address of its own, different from the
  // piece after it, so a caller can treat null purely as failure.
  for (size_t i = 1; i < first.size(); i++) EXPECT_NE(first[i], first[i - 1]);
  arena.reset();
  std::vector<char *> again;
  for (size_t bytes :
       {size_t(0), size_t(1), size_t(24), size_t(100000), size_t(3), size_t(5) << 20})
    again.push_back(static_cast<char *>(arena.take(bytes)));
  // Only the addresses are compared. The pieces taken before the reset may no longer be read
  // through first, since the new takes own the same memory.
  EXPECT_EQ(again, first) << "the same takes after a reset land where they did";
  EXPECT_FALSE(arena.failed());
  // Rounding this size up to a multiple of 16 would wrap around to 0 and yield a tiny piece for a
  // huge request. It has to fail instead, and failed() then stays true until the next reset.
  EXPECT_EQ(arena.take(SIZE_MAX - 3), nullptr) << "a size that cannot be rounded";
  EXPECT_TRUE(arena.failed());
  arena.reset();
  EXPECT_FALSE(arena.failed());
}

TEST(HostVersions, OlderReaderSkipsWhatANewerWriterAppended) {
  FullHost full;
  shortHInfo rows[2] = {full.row, full.row};
  strcpy(rows[1].hostName, "second");
  rows[1].maxMem = 123456;
  full.reply.nHost = 2;
  full.reply.hostMatrix = rows;
  std::vector<uint8_t> bytes = encodeRecord(xdr_hostInfoReply, &full.reply, 10260);
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  unsigned used = 0;
  // The layout is the only field appended at the end of a row since 10259; a reader of
  // 10259 takes everything before it and the size word carries it past the rest.
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, bytes, &got, 10259, &used));
  // Shows that the reader moved past the layouts it doesn't know in both rows. Otherwise the
  // second row, and the memory list after it, would be read from the middle of a layout.
  EXPECT_EQ(used, bytes.size());
  ASSERT_EQ(got.nHost, 2);
  EXPECT_EQ(got.hostMatrix[0].numa.nNumas, 0) << "the older reader does not know the layout";
  EXPECT_EQ(got.hostMatrix[0].numIndex, 3);
  EXPECT_STREQ(got.hostMatrix[1].hostName, "second");
  // 123456 is too large for the 16 bits in the row, so it comes from the memory list, which is
  // only found if both rows were skipped to their exact ends.
  EXPECT_EQ(got.hostMatrix[1].maxMem, 123456);
  releaseRecord(xdr_hostInfoReply, &got, 10260);
}

TEST(HostVersions, SecondDecodeReplacesTheFirstReplysRows) {
  std::vector<uint8_t> one = hexFile("testdata/node_hostinfo_v10260.hex");
  std::vector<uint8_t> two = hexFile("testdata/node_hostinfo_ext0.hex");
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, one, &got, V));
  ASSERT_TRUE(decodeRecord(xdr_hostInfoReply, two, &got, V));
  ASSERT_EQ(got.nHost, 2);
  EXPECT_STREQ(got.hostMatrix[0].hostName, "h2");
  // The name tables belong to the latest reply as well: the second one has no resources, so none
  // of the first may remain.
  EXPECT_EQ(names.nRes, 0);
  releaseRecord(xdr_hostInfoReply, &got, V); // leak checking covers the first reply's rows
}

// The fixture with one word replaced (word index counted from 0).
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t word, uint32_t value) {
  // Writes the value most significant byte first, as XDR does. Putting 2 in word 31 sets bytes 124
  // to 127 to 0, 0, 0, 2. The vector is taken by value, so the fixture itself is unchanged for the
  // next case.
  for (int k = 0; k < 4; k++) bytes[word * 4 + k] = uint8_t(value >> (24 - 8 * k));
  return bytes;
}

TEST(HostRefusal, CountsBeyondTheDecodersStorageRefuseTheReply) {
  std::vector<uint8_t> good = hexFile("testdata/node_hostinfo_v10260.hex");
  // Word positions in the fixture: 0 nHost, 1 nIndex, 3 nTypes, 4 nModels, 15 the row's
  // size word and 31 its nRInt.
  struct Case {
    const char *why;
    size_t word;
    // Negative counts are written as their 32-bit patterns: 0xffffffff is -1 and 0xfffffffe is -2.
    // The count of 2 bit map words is refused because the fixture has two resources, for which one
    // word is enough.
    uint32_t value;
  } cases[] = {
      {"more hosts than the message holds", 0, 0x7fffffff},
      {"a negative host count", 0, 0xffffffff},
      {"more load indices than the message holds", 1, 0x40000000},
      {"129 host types", 3, 129},
      {"129 host models", 4, 129},
      {"more bit map words than the resource count sized", 31, 2},
      {"a negative bit map word count", 31, 0xfffffffe},
      {"an element size word past the message", 15, 0x00100000},
  };
  // The word positions are tied to this one fixture. Byte 127 is the low byte of nRInt, which is
  // 1, so a changed fixture is noticed here and not as a case that fails for another reason.
  ASSERT_EQ(good[31 * 4 + 3], 1) << "the fixture moved: nRInt is no longer word 31";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    shortVnInfo names{};
    hostInfoReply got{};
    got.shortVnInfo = &names;
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_hostInfoReply, patched(good, c.word, c.value), &got, V));
    if (AllocWatch::available()) {
      // Refusing is not enough: the count must be checked against the message before memory is
      // asked for. 0x40000000 floats alone would be 4 GiB, while the largest request allowed here
      // is below 1 MiB.
      EXPECT_LT(watch.largest(), 1u << 20);
    }
    EXPECT_EQ(got.nHost, 0);
    releaseRecord(xdr_hostInfoReply, &got, V);
  }
}

TEST(HostRefusal, WindowsLongerThanTheirBoundFailTheRow) {
  Wire w;
  w.u(1).u(0).u(0).u(0).u(0);
  w.elem([](Wire &e) {
    // The top bit of the word after the name announces a windows string, here of 4097 characters.
    // The nine zero words that follow complete the row, so its length is the only reason left to
    // refuse it.
    e.s("h").u(0x80000000u).u(0).u(0).s(std::string(4097, 'w'));
    for (int i = 0; i < 9; i++) e.u(0);
  });
  w.u(0);
  shortVnInfo names{};
  hostInfoReply got{};
  got.shortVnInfo = &names;
  // Version 100 is below the gates of the host record, so the row needs none of the later fields
  // and can be written by hand this briefly.
  EXPECT_FALSE(decodeRecord(xdr_hostInfoReply, w.b, &got, 100));
  releaseRecord(xdr_hostInfoReply, &got, V);
}

TEST(HostRows, EncoderClampsIndicesAndSendsNoDashWindows) {
  FullHost full;
  // One index is below the range and one above it; both have to go out as 128.
  full.row.hTypeIndx = -3;
  full.row.hModelIndx = 500;
  int nIndex = 2;
  std::vector<uint8_t> bytes = encodeRecord(
      [&](XDR *x, shortHInfo *h, VNHeader *hd) { return xdr_shortHInfo(x, h, hd, &nIndex); },
      &full.row, 100);
  ASSERT_GE(bytes.size(), 16u);
  // Bytes 0 to 7 are the length word and the name "full". No size word comes first, because the
  // row codec is called directly and not through the reply.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 16), hex("00800080 10000008"))
      << "type 128, model 128, no windows bit; memory 4096, 8 CPUs";
  logclass = LC_TRACE;
  vnOpenLog("loadtest", nullptr, 1, "LOG_DEBUG2");
  {
    vorntest::CaptureFd err;
    encodeRecord(
        [&](XDR *x, shortHInfo *h, VNHeader *hd) { return xdr_shortHInfo(x, h, hd, &nIndex); },
        &full.row, 100);
    EXPECT_NE(err.take().find("xdr_shortHInfo: host <full>  type = 128, model = 128"),
              std::string::npos);
  }
  // The trace class is global, so it is turned off before the next encode, which would otherwise
  // log as well.
  logclass = 0;
  full.row.windows = const_cast<char *>("any");
  bytes = encodeRecord(
      [&](XDR *x, shortHInfo *h, VNHeader *hd) { return xdr_shortHInfo(x, h, hd, &nIndex); },
      &full.row, 100);
  // The same byte was 0 for "-". Now that there is a windows text to send, the top bit is set and
  // tells the reader that a string follows.
  EXPECT_EQ(bytes[8], 0x80);
}

// ---- small records -----------------------------------------------------------------

TEST(SmallRecords, MasterAddressTravelsAsCountedBytesInNetworkOrder) {
  // The host name, then the address as 4 counted bytes and the port as 2, padded to a full word.
  // The port bytes 3f c2 are 63 * 256 + 194 = 16322.
  std::vector<uint8_t> bytes = hex("00000002 6d310000 00000004 0a010203 00000002 3fc20000");
  masterInfo mi{};
  ASSERT_TRUE(decodeRecord(xdr_masterInfo, bytes, &mi, V));
  EXPECT_STREQ(mi.hostName, "m1");
  EXPECT_EQ(mi.addr, ip4("10.1.2.3"));
  EXPECT_EQ(ntohs(mi.portno), 16322);
  EXPECT_EQ(encodeRecord(xdr_masterInfo, &mi, V), bytes);
}

TEST(SmallRecords, DnsAddressTravelsLastOctetFirst) {
  vnDns dns{};
  strcpy(dns.hostName, "h");
  dns.ip4_addr = ip4("10.1.2.3");
  std::vector<uint8_t> bytes = hex("00000001 68000000 0302010a");
  EXPECT_EQ(encodeRecord(xdr_vnDns, &dns, V), bytes);
  vnDns back{};
  ASSERT_TRUE(decodeRecord(xdr_vnDns, bytes, &back, V));
  EXPECT_EQ(dotted(back.ip4_addr), "10.1.2.3");
  // hostName has VN_LS_HOSTNAME_LEN bytes here, one fewer than in the other records, so 63
  // characters and the null fill it completely.
  strcpy(dns.hostName, std::string(63, 'n').c_str());
  EXPECT_FALSE(encodeRecord(xdr_vnDns, &dns, V).empty()) << "63 characters fit";
}

TEST(SmallRecords, LockRequestSendsUidAfterTheTime) {
  limLock lock{};
  lock.uid = 500;
  lock.on = 1;
  lock.time = 3600;
  strcpy(lock.vnUserName, "ann");
  // In order: on is 1, the time 0xe10 is 3600, the uid 0x1f4 is 500, and then the name of three
  // characters padded to a word. The uid comes first in the struct but third on the wire.
  std::vector<uint8_t> bytes = hex("00000001 00000e10 000001f4 00000003 616e6e00");
  EXPECT_EQ(encodeRecord(xdr_limLock, &lock, V), bytes);
  limLock back{};
  ASSERT_TRUE(decodeRecord(xdr_limLock, bytes, &back, V));
  EXPECT_EQ(back.uid, 500);
  EXPECT_EQ(back.time, 3600);
  lock.time = -1;
  EXPECT_TRUE(encodeRecord(xdr_limLock, &lock, V).empty()) << "a time outside 32 bits";
}

TEST(SmallRecords, HostNameOfSixtyFourCharactersFitsAndSixtyFiveFails) {
  char name[VN_LS_HOSTNAME_LEN + 1];
  Wire ok, bad;
  ok.s(std::string(64, 'a'));
  bad.s(std::string(65, 'a'));
  EXPECT_TRUE(decodeRecord(xdr_hostName, ok.b, name, V));
  EXPECT_EQ(strlen(name), 64u);
  EXPECT_FALSE(decodeRecord(xdr_hostName, bad.b, name, V));
  // A refused name leaves an empty string, not the 64 characters decoded just before or a part of
  // the new one.
  EXPECT_STREQ(name, "");
}

TEST(SmallRecords, DecisionRequestNamesTheRequesterFirst) {
  decisionReq req{};
  req.ofWhat = OF_HOSTS;
  req.options = 0x2;
  strcpy(req.hostType, " ");
  strcpy(req.resReq, " ");
  char *prefs[] = {const_cast<char *>("h0"), const_cast<char *>("h1")};
  req.numPrefs = 2;
  req.preferredHosts = prefs;
  // A blank string still travels as one character, 20 hex. numHosts (0) stands between the host
  // type and the resource text, and the count of names comes before the names.
  std::vector<uint8_t> bytes = hex("00000001 00000002 00000001 20000000 00000000 00000001 20000000"
                                   "00000002 00000002 68300000 00000002 68310000");
  EXPECT_EQ(encodeRecord(xdr_decisionReq, &req, V), bytes);
  decisionReq back{};
  ASSERT_TRUE(decodeRecord(xdr_decisionReq, bytes, &back, V));
  ASSERT_EQ(back.numPrefs, 2);
  EXPECT_STREQ(back.preferredHosts[1], "h1");
  EXPECT_STREQ(back.hostType, " ");
  releaseRecord(xdr_decisionReq, &back, V);
  EXPECT_EQ(back.preferredHosts, nullptr);

  std::string longName(65, 'x');
  prefs[1] = longName.data();
  EXPECT_TRUE(encodeRecord(xdr_decisionReq, &req, V).empty());
  Wire w;
  // The first name is good, so the array and one string exist when the second name, 65 characters
  // long, fails. Both have to be released and the count set back to 0.
  w.u(0).u(0).s(" ").u(0).s(" ").u(2).s("ok").s(longName);
  EXPECT_FALSE(decodeRecord(xdr_decisionReq, w.b, &back, V));
  EXPECT_EQ(back.preferredHosts, nullptr) << "a failed name releases the array";
  EXPECT_EQ(back.numPrefs, 0);
}

TEST(SmallRecords, PlacementElementsFromANewerSenderAreSkippedToTheirEnd) {
  Wire w;
  w.u(2);
  w.elem([](Wire &e) { e.s("h1").u(3).u(0xabcdef01); }); // a field the reader does not know
  w.elem([](Wire &e) { e.s("h2").u(1); });
  placeReply r{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_placeReply, w.b, &r, V, &used));
  EXPECT_EQ(used, w.b.size());
  ASSERT_EQ(r.numHosts, 2);
  EXPECT_EQ(r.placeInfo[0].numtask, 3);
  EXPECT_STREQ(r.placeInfo[1].hostName, "h2");

  Wire bad;
  bad.u(2);
  bad.elem([](Wire &e) { e.s("h1").u(3); });
  bad.elem([](Wire &e) { e.s(std::string(70, 'h')).u(1); });
  // The first element is complete and the second has a name that is too long. The array must not
  // survive with one valid entry, because numHosts would no longer describe it.
  EXPECT_FALSE(decodeRecord(xdr_placeReply, bad.b, &r, V));
  EXPECT_EQ(r.placeInfo, nullptr) << "a failed element releases the array";
  EXPECT_EQ(r.numHosts, 0);
}

TEST(SmallRecords, LoadAdjustmentRoundTripsAndRefusesAnImpossibleCount) {
  jobXfer jx{};
  strcpy(jx.resReq, "rusage[mem=100]");
  placeInfo places[2] = {{"a", 1}, {"b", 2}};
  jx.numHosts = 2;
  jx.placeInfo = places;
  std::vector<uint8_t> bytes = encodeRecord(xdr_jobXfer, &jx, V);
  Wire w;
  w.u(2).s("rusage[mem=100]");
  w.elem([](Wire &e) { e.s("a").u(1); });
  w.elem([](Wire &e) { e.s("b").u(2); });
  EXPECT_EQ(bytes, w.b);
  jobXfer back{};
  ASSERT_TRUE(decodeRecord(xdr_jobXfer, bytes, &back, V));
  ASSERT_EQ(back.numHosts, 2);
  EXPECT_EQ(back.placeInfo[1].numtask, 2);
  EXPECT_STREQ(back.resReq, "rusage[mem=100]");
  Wire huge;
  // Announces 268,435,456 hosts in a message that holds none. The allocation limit below proves
  // that the count was compared with the remaining bytes before the array was made.
  huge.u(0x10000000).s("");
  AllocWatch watch;
  EXPECT_FALSE(decodeRecord(xdr_jobXfer, huge.b, &back, V));
  if (AllocWatch::available()) {
    EXPECT_LT(watch.largest(), 4096u);
  }
}

TEST(LoadReply, NoIndicesMeansTwoStatusWordsPerHost) {
  Wire w;
  w.u(1).u(0);
  w.elem([](Wire &e) { e.s("h1").u(0x1).u(0x2); });
  w.u(7);
  loadReply r{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_loadReply, w.b, &r, V, &used));
  EXPECT_EQ(used, w.b.size());
  ASSERT_EQ(r.nEntry, 1);
  // Even without indices the name list is an array holding just the closing null, so a caller may
  // walk it without checking nIndex first.
  EXPECT_EQ(r.indicies[0], nullptr);
  EXPECT_EQ(r.loadMatrix[0].status[0], 1);
  EXPECT_EQ(r.loadMatrix[0].status[1], 2);
  EXPECT_EQ(r.flags, 7);
  EXPECT_EQ(encodeRecord(xdr_loadReply, &r, V), w.b);
}

TEST(LoadReply, ValuesFollowTheIndexNamesAndRoundTrip) {
  Wire w;
  // 33 is just past a multiple of 32, so the status needs three words (33 / 32 + 2) and not the
  // two of the test above. A reader that used a fixed number would take a status word for a load
  // value.
  w.u(2).u(33);
  for (int i = 0; i < 33; i++) w.s("i" + std::to_string(i));
  for (int h = 0; h < 2; h++)
    w.elem([h](Wire &e) {
      e.s("h" + std::to_string(h)).u(h).u(0).u(9); // 33 / 32 + 2 status words
      for (int i = 0; i < 33; i++) e.f(float(h * 100 + i));
    });
  w.u(0);
  loadReply r{};
  ASSERT_TRUE(decodeRecord(xdr_loadReply, w.b, &r, V));
  ASSERT_EQ(r.nIndex, 33);
  EXPECT_STREQ(r.indicies[32], "i32");
  EXPECT_EQ(r.indicies[33], nullptr);
  EXPECT_EQ(r.loadMatrix[1].status[2], 9);
  // Host 1 and index 32 give 1 * 100 + 32. The factor of 100 keeps the values of the two hosts
  // apart, so rows that share or overwrite storage would show.
  EXPECT_FLOAT_EQ(r.loadMatrix[1].li[32], 132.0f);
  EXPECT_EQ(encodeRecord(xdr_loadReply, &r, V), w.b);
  releaseRecord(xdr_loadReply, &r, V);
}

TEST(LoadReply, RowsThatCannotFitAreRefusedBeforeAllocation) {
  Wire w;
  // 16,777,216 hosts with 1000 floats each come to about 67 GB, a product that also overflows 32
  // bits, so the size check has to be made in wider arithmetic. The whole message is only 12 bytes
  // long.
  w.u(0x01000000).u(1000).u(0);
  loadReply r{};
  AllocWatch watch;
  EXPECT_FALSE(decodeRecord(xdr_loadReply, w.b, &r, V));
  if (AllocWatch::available()) {
    EXPECT_LT(watch.largest(), 1u << 16);
  }
  EXPECT_EQ(r.loadMatrix, nullptr);
}

TEST(SmallRecords, HostAdditionCarriesItsAddressOnlyAbove9221) {
  hostEntry he{};
  strcpy(he.hostName, "new1");
  strcpy(he.hostModel, "EPYC");
  strcpy(he.hostType, "X86_64");
  he.cpuFactor = 2.5f;
  float busy[2] = {1, 2};
  he.numIndx = 2;
  he.busyThreshold = busy;
  char *res[] = {const_cast<char *>("gpu")};
  he.nRes = 1;
  he.resList = res;
  he.window = const_cast<char *>("");
  he.ip4_addr = ip4("192.168.0.9");
  std::vector<uint8_t> old = encodeRecord(xdr_hostEntry, &he, 9221);
  std::vector<uint8_t> now = encodeRecord(xdr_hostEntry, &he, 9222);
  ASSERT_EQ(now.size(), old.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(now.end() - 4, now.end()), hex("0900a8c0"));
  hostEntry back{};
  ASSERT_TRUE(decodeRecord(xdr_hostEntry, now, &back, 9222));
  EXPECT_STREQ(back.resList[0], "gpu");
  EXPECT_FLOAT_EQ(back.busyThreshold[1], 2.0f);
  EXPECT_EQ(dotted(back.ip4_addr), "192.168.0.9");
  releaseRecord(xdr_hostEntry, &back, V);
}

} // namespace
