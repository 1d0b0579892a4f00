// Cluster, resource table, shared resource and shared file system records: hand-built
// fixtures, bit map word counts, round trips and the failure rules of each decoder.
#include "lib.h"
#include "codectest.h"
#include "testenv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vorntest::AllocWatch;
using vorntest::decodeRecord;
using vorntest::encodeRecord;
using vorntest::readHexFile;
using vorntest::releaseRecord;
using vorntest::Wire;

namespace {

// Checks the XDR codecs of the cluster records by decoding bytes read from hex files or built with
// Wire, comparing fields, and encoding the record back to the same bytes. Failure tests change a
// count or a string and then look at what the decoder left in the record, since a later release
// relies on those counts. Decoded records own heap memory and go through releaseRecord, while
// records filled by hand point at local arrays and are only encoded. V is the protocol version
// handed to each codec call.
constexpr unsigned V = 10260;

std::vector<uint8_t> hexFile(const char *path) {
  auto v = readHexFile(path);
  return {v.begin(), v.end()};
}

// The reply only points at its name table, so SetUp must attach names before a decode can fill it.
// TearDown releases the reply after failed decodes too, and names, being a member, must not be
// freed with it.
class ClusterReply : public ::testing::Test {
protected:
  shortVnInfo names{};
  clusterInfoReply reply{};
  void SetUp() override { reply.shortVnInfo = &names; }
  void TearDown() override { releaseRecord(xdr_clusterInfoReply, &reply, V); }
};

TEST_F(ClusterReply, FixtureDecodesAdministratorsAndBitMaps) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_clusterinfo.hex");
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_clusterInfoReply, bytes, &reply, V, &used));
  // Equal sizes show that no trailing word was left unread, which field checks alone would miss.
  EXPECT_EQ(used, bytes.size());
  // 33 names is the smallest count whose highest bit, 32, falls outside the first 32-bit word.
  ASSERT_EQ(names.nRes, 33);
  EXPECT_STREQ(names.resName[32], "r32");
  ASSERT_EQ(reply.nClus, 1);
  const shortCInfo &c = reply.clusterMatrix[0];
  EXPECT_STREQ(c.clName, "clus1");
  EXPECT_STREQ(c.masterName, "m1");
  EXPECT_STREQ(c.managerName, "vnadmin");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.numServers, 2);
  EXPECT_EQ(c.numClients, 1);
  EXPECT_EQ(c.managerId, 500);
  EXPECT_EQ(c.resClass, 7);
  EXPECT_EQ(c.numIndx, 11);
  ASSERT_EQ(c.nAdmins, 2);
  EXPECT_STREQ(c.admins[1], "root");
  EXPECT_EQ(c.adminIds[0], 500);
  ASSERT_EQ(c.nRes, 33);
  // 5 is binary 101, so the row has resources 0 and 2 from this word. Together with bit 0 of the
  // next word, which stands for resource 32, that makes three.
  EXPECT_EQ(c.resBitMaps[0], 5);
  EXPECT_EQ(c.resBitMaps[1], 1) << "bit 32 lives in the second word";
  ASSERT_EQ(c.nTypes, 1);
  EXPECT_EQ(c.hostTypeBitMaps[0], 1);
  EXPECT_EQ(c.nModels, 0);
  // The word formula would give 0 / 32 + 1 = 1 for an empty map, so zero needs its own case in
  // both directions.
  EXPECT_EQ(c.hostModelBitMaps, nullptr) << "a count of 0 carries no words";
  EXPECT_EQ(encodeRecord(xdr_clusterInfoReply, &reply, V), bytes);
}

TEST_F(ClusterReply, RowWithMoreBitsThanTheReplyHasNamesIsRefused) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_clusterinfo.hex");
  // The row's nTypes (1) is the third word from the end; two types for one name.
  size_t at = bytes.size() - 3 * 4;
  // XDR words are big-endian, so the count's low byte is the fourth one. The assertion stops the
  // test if the fixture's tail ever changes and the offset no longer hits nTypes.
  ASSERT_EQ(bytes[at + 3], 1);
  // Two types still need 2 / 32 + 1 = 1 map word, so the message keeps a valid length and only the
  // comparison with the reply's single type name can refuse it.
  bytes[at + 3] = 2;
  EXPECT_FALSE(decodeRecord(xdr_clusterInfoReply, bytes, &reply, V));
}

TEST_F(ClusterReply, SecondDecodeReleasesTheFirst) {
  std::vector<uint8_t> bytes = hexFile("testdata/node_clusterinfo.hex");
  ASSERT_TRUE(decodeRecord(xdr_clusterInfoReply, bytes, &reply, V));
  ASSERT_TRUE(decodeRecord(xdr_clusterInfoReply, bytes, &reply, V));
  EXPECT_EQ(reply.clusterMatrix[0].nAdmins, 2);
}

// Builds one row: three strings, ten zero words, no administrators, the resource count and its
// map, then empty type and model lists. The map length is a separate argument, so a caller can
// announce a count without sending its words.
std::vector<uint8_t> rowBytes(int nRes, int words) {
  Wire w;
  w.s("c").s("m").s("u");
  for (int i = 0; i < 10; i++) w.u(0);
  w.u(0).u(uint32_t(nRes));
  // All-ones words expose a wrong word count: a decoder that stopped one word early would read the
  // next one as nTypes = -1.
  for (int i = 0; i < words; i++) w.u(0xffffffff);
  w.u(0).u(0);
  return w.b;
}

TEST(ClusterRow, BitMapWordsAreTheCountOverThirtyTwoPlusOne) {
  // 31 bits give 31 / 32 + 1 = 1 word, but 32 give 2 and 64 give 3, so an exact multiple of 32
  // carries a spare word. Rounding up instead would shift every field behind the map.
  struct Case {
    int bits, words;
  } cases[] = {{0, 0}, {1, 1}, {31, 1}, {32, 2}, {33, 2}, {64, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    shortCInfo row{};
    unsigned used = 0;
    std::vector<uint8_t> bytes = rowBytes(c.bits, c.words);
    ASSERT_TRUE(decodeRecord(xdr_shortCInfo, bytes, &row, V, &used));
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(row.nRes, c.bits);
    EXPECT_EQ(encodeRecord(xdr_shortCInfo, &row, V), bytes);
    releaseRecord(xdr_shortCInfo, &row, V);
  }
}

TEST(ClusterRow, NegativeOrImpossibleCountsFailWithoutAllocating) {
  // As an int the first value is -1. The second would ask for 2147483647 / 32 + 1 = 67108864
  // words, or 256 MiB, for a message of a few dozen bytes.
  for (uint32_t bad : {0xffffffffu, 0x7fffffffu}) {
    shortCInfo row{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_shortCInfo, rowBytes(int(bad), 0), &row, V));
    if (AllocWatch::available()) {
      // The bound leaves room for small allocations such as strings, yet is far below what the
      // announced count would need.
      EXPECT_LT(watch.largest(), 4096u);
    }
    EXPECT_EQ(row.nRes, 0) << "the count concerned is set to 0";
    releaseRecord(xdr_shortCInfo, &row, V);
  }
  Wire admins;
  admins.s("c").s("m").s("u");
  for (int i = 0; i < 10; i++) admins.u(0);
  // At 4 bytes an id, 0x40000000 entries make 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
  // The message ends right after this count.
  admins.u(0x40000000);
  shortCInfo row{};
  EXPECT_FALSE(decodeRecord(xdr_shortCInfo, admins.b, &row, V));
  EXPECT_EQ(row.nAdmins, 0);
}

// ---- the resource table ------------------------------------------------------------

struct Table {
  // The constructor points info.resTable at the items member, so a copied Table would still refer
  // to the original's items. For the same reason info must not be released.
  vnInfo info{};
  resItem items[2]{};
  Table() {
    strcpy(items[0].name, "r15s");
    strcpy(items[0].des, "15-second CPU run queue length");
    items[0].valueType = LS_NUMERIC;
    items[0].flags = 0x27;
    items[0].interval = 15;
    strcpy(items[1].name, "gpu");
    items[1].valueType = LS_BOOLEAN;
    items[1].orderType = NA;
    info.nRes = 2;
    info.resTable = items;
    info.nTypes = 1;
    strcpy(info.hostTypes[0], "X86_64");
    info.nModels = 2;
    strcpy(info.hostModels[0], "EPYC");
    strcpy(info.hostModels[1], "XEON");
    // Archs, factors and refs are indexed like hostModels. Slot 0 stays empty here to show that an
    // empty arch is still sent as a string.
    strcpy(info.hostArchs[1], "x86_64");
    info.cpuFactor[0] = 1.5f;
    info.cpuFactor[1] = 3;
    info.modelRefs[1] = 4;
    info.numIndx = 11;
    info.numUsrIndx = 0;
  }
};

TEST(ResourceTable, WireOrderIsTheTableThenTypesModelsCountsFactorsArchsAndRefs) {
  Table t;
  Wire w;
  w.u(2);
  w.elem([](Wire &e) { e.s("r15s").s("15-second CPU run queue length").u(1).u(0).u(0x27).u(15); });
  w.elem([](Wire &e) { e.s("gpu").s("").u(0).u(2).u(0).u(0); });
  // Factors, archs and refs carry no count of their own: each runs for nModels entries, here 1.5
  // and 3, then "" and "x86_64", then 0 and 4. Of the two counts before them, numIndx is the
  // second.
  w.u(1).s("X86_64").u(2).s("EPYC").s("XEON").u(0).u(11).f(1.5f).f(3).s("").s("x86_64").u(0).u(4);
  EXPECT_EQ(encodeRecord(xdr_vnInfo, &t.info, V), w.b);
  vnInfo back{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_vnInfo, w.b, &back, V, &used));
  EXPECT_EQ(used, w.b.size());
  ASSERT_EQ(back.nRes, 2);
  EXPECT_EQ(back.resTable[0].flags, 0x27);
  EXPECT_STREQ(back.resTable[0].des, "15-second CPU run queue length");
  EXPECT_EQ(back.resTable[1].orderType, NA);
  EXPECT_STREQ(back.hostModels[1], "XEON");
  EXPECT_STREQ(back.hostArchs[1], "x86_64");
  EXPECT_EQ(back.modelRefs[1], 4);
  EXPECT_EQ(back.numIndx, 11);
  releaseRecord(xdr_vnInfo, &back, V);
}

TEST(ResourceTable, MoreThan128TypesOrModelsAreRefused) {
  Table t;
  for (int which = 0; which < 2; which++) {
    Wire w;
    w.u(0);
    // An empty type list moves the 129 into the place of the model count.
    if (which == 1) w.u(0);
    w.u(129);
    for (int i = 0; i < 129; i++) w.s("t");
    if (which == 0) w.u(0);
    w.u(0).u(0);
    vnInfo back{};
    EXPECT_FALSE(decodeRecord(xdr_vnInfo, w.b, &back, V)) << (which ? "models" : "types");
  }
  // The encoder has to refuse the count as well; encodeRecord reports a failure as an empty
  // result.
  t.info.nTypes = 129;
  EXPECT_TRUE(encodeRecord(xdr_vnInfo, &t.info, V).empty());
}

TEST(ResourceTable, FailedElementReleasesTheTable) {
  Wire w;
  w.u(2);
  w.elem([](Wire &e) { e.s("a").s("").u(0).u(0).u(0).u(0); });
  // The first element is already decoded when this overlong name fails. The table is then dropped
  // whole, unlike the shared resource reply, which keeps its complete elements.
  w.elem([](Wire &e) { e.s(std::string(1024, 'n')).s("").u(0).u(0).u(0).u(0); });
  vnInfo back{};
  EXPECT_FALSE(decodeRecord(xdr_vnInfo, w.b, &back, V));
  EXPECT_EQ(back.resTable, nullptr);
  EXPECT_EQ(back.nRes, 0);
}

// ---- requests ----------------------------------------------------------------------

TEST(ClusterRequests, ClusterQueryRoundTrips) {
  char *names[] = {const_cast<char *>("c1"), const_cast<char *>("c2")};
  clusterInfoReq req{const_cast<char *>(""), 2, names, 5};
  Wire w;
  // The options word, 5, travels before the names although it is the last member of the struct.
  w.s("").u(2).u(5).s("c1").s("c2");
  EXPECT_EQ(encodeRecord(xdr_clusterInfoReq, &req, V), w.b);
  clusterInfoReq back{};
  ASSERT_TRUE(decodeRecord(xdr_clusterInfoReq, w.b, &back, V));
  EXPECT_STREQ(back.resReq, "");
  ASSERT_EQ(back.listsize, 2);
  EXPECT_STREQ(back.clusters[1], "c2");
  EXPECT_EQ(back.options, 5);
  releaseRecord(xdr_clusterInfoReq, &back, V);
}

TEST(ClusterRequests, SharedResourceQueryCutsTheCountAtAFailedName) {
  char *names[] = {const_cast<char *>("lic1"), const_cast<char *>("")};
  resourceInfoReq req{2, names, const_cast<char *>("h1"), 0};
  Wire w;
  w.u(2).u(0).s("lic1").s("").s("h1");
  EXPECT_EQ(encodeRecord(xdr_resourceInfoReq, &req, V), w.b);
  resourceInfoReq back{};
  ASSERT_TRUE(decodeRecord(xdr_resourceInfoReq, w.b, &back, V));
  EXPECT_STREQ(back.hostName, "h1");
  releaseRecord(xdr_resourceInfoReq, &back, V);
  Wire cut;
  // Three names are announced, but the third is only a length of 100 with no bytes behind it. The
  // count must fall to 2 so that the release frees exactly the names that were read.
  cut.u(3).u(0).s("a").s("b").u(100);
  EXPECT_FALSE(decodeRecord(xdr_resourceInfoReq, cut.b, &back, V));
  EXPECT_EQ(back.numResourceNames, 2);
  releaseRecord(xdr_resourceInfoReq, &back, V);
}

TEST(ClusterRequests, FullClusterRecordRoundTrips) {
  cInfo ci{};
  strcpy(ci.clName, "c");
  strcpy(ci.masterName, "m");
  int ids[] = {7};
  char *admins[] = {const_cast<char *>("adm")};
  ci.nAdmins = 1;
  ci.adminIds = ids;
  ci.admins = admins;
  ci.numIndx = 2;
  char *idx[] = {const_cast<char *>("r15s"), const_cast<char *>("mem")};
  ci.loadIndxNames = idx;
  // 3 sets bits 0 and 1, one for each of the two types, and 2 / 32 + 1 = 1 word holds them.
  int map[] = {3};
  ci.nTypes = 2;
  ci.hostTypeBitMaps = map;
  ci.shortInfo.nTypes = 1;
  ci.shortInfo.hostTypes[0] = const_cast<char *>("X86_64");
  std::vector<uint8_t> bytes = encodeRecord(xdr_cInfo, &ci, V);
  ASSERT_FALSE(bytes.empty());
  cInfo back{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_cInfo, bytes, &back, V, &used));
  EXPECT_EQ(used, bytes.size());
  EXPECT_STREQ(back.loadIndxNames[1], "mem");
  EXPECT_STREQ(back.shortInfo.hostTypes[0], "X86_64");
  EXPECT_EQ(back.hostTypeBitMaps[0], 3);
  EXPECT_EQ(back.adminIds[0], 7);
  // Encoding the decoded copy again also covers the fields not compared one by one.
  EXPECT_EQ(encodeRecord(xdr_cInfo, &back, V), bytes);
  releaseRecord(xdr_cInfo, &back, V);
}

// ---- shared resources and file systems ---------------------------------------------

Wire resourceBytes(int n, int failAt = -1) {
  Wire w;
  w.u(uint32_t(n)).u(9);
  for (int i = 0; i < n; i++)
    w.elem([&](Wire &e) {
      e.s("lic" + std::to_string(i)).u(1);
      e.elem([&](Wire &inst) {
        inst.s(std::to_string(10 * i)).u(2).s("h1");
        // The default failAt of -1 matches no index. Otherwise the chosen element breaks at its
        // very last string, after its name, value and first host have been read.
        inst.s(i == failAt ? std::string(65, 'x') : "h2");
      });
    });
  return w;
}

TEST(SharedResources, ReplyDecodesInstancesAndTheirHosts) {
  Wire w = resourceBytes(2);
  resourceInfoReply r{};
  unsigned used = 0;
  ASSERT_TRUE(decodeRecord(xdr_resourceInfoReply, w.b, &r, V, &used));
  EXPECT_EQ(used, w.b.size());
  ASSERT_EQ(r.numResources, 2);
  EXPECT_EQ(r.invalidResource, 9);
  EXPECT_STREQ(r.resources[1].resourceName, "lic1");
  ASSERT_EQ(r.resources[1].nInstances, 1);
  EXPECT_STREQ(r.resources[1].instances[0].value, "10");
  ASSERT_EQ(r.resources[1].instances[0].nHosts, 2);
  EXPECT_STREQ(r.resources[1].instances[0].hostList[1], "h2");
  EXPECT_EQ(encodeRecord(xdr_resourceInfoReply, &r, V), w.b);
  releaseRecord(xdr_resourceInfoReply, &r, V);
  // Release must also clear the pointer and the count, so that the record can be reused or
  // released again.
  EXPECT_EQ(r.resources, nullptr);
  EXPECT_EQ(r.numResources, 0);
}

TEST(SharedResources, ThirdElementFailingLeavesTwo) {
  Wire w = resourceBytes(4, 2);
  resourceInfoReply r{};
  EXPECT_FALSE(decodeRecord(xdr_resourceInfoReply, w.b, &r, V));
  // Elements 0 and 1 are complete and stay. The count excludes the broken third, so the decoder
  // itself has to free what that one had taken.
  EXPECT_EQ(r.numResources, 2);
  EXPECT_STREQ(r.resources[1].resourceName, "lic1");
  releaseRecord(xdr_resourceInfoReply, &r, V);
}

TEST(SharedResources, ImpossibleCountsAreRefusedBeforeAllocation) {
  Wire w;
  // Even at 8 bytes an element this count would need 4 GiB, and that product wraps to 0 in 32
  // bits.
  w.u(0x20000000).u(0);
  resourceInfoReply r{};
  AllocWatch watch;
  EXPECT_FALSE(decodeRecord(xdr_resourceInfoReply, w.b, &r, V));
  if (AllocWatch::available()) {
    EXPECT_LT(watch.largest(), 4096u);
  }
  EXPECT_EQ(r.numResources, 0);
}

TEST(SharedFileSystems, SecondDecodeHoldsOnlyTheSecondReply) {
  Wire one, two;
  one.u(2).s("/home").s("nfs1").f(100).f(40).s("/scratch").s("nfs2").f(500).f(10);
  two.u(1).s("/data").s("nfs3").f(8).f(2);
  sharedFSInfo fs{};
  ASSERT_TRUE(decodeRecord(xdr_sharedFSReply, one.b, &fs, V));
  ASSERT_EQ(fs.nFS, 2);
  EXPECT_STREQ(fs.server[1], "nfs2");
  EXPECT_EQ(encodeRecord(xdr_sharedFSReply, &fs, V), one.b);
  ASSERT_TRUE(decodeRecord(xdr_sharedFSReply, two.b, &fs, V));
  ASSERT_EQ(fs.nFS, 1);
  EXPECT_STREQ(fs.mountPoint[0], "/data");
  EXPECT_FLOAT_EQ(fs.freeGB[0], 2);
  Wire neg;
  // The count reads as -1. The refused decode must still leave nFS at 0, not at the 1 of the reply
  // before.
  neg.u(0xffffffff);
  EXPECT_FALSE(decodeRecord(xdr_sharedFSReply, neg.b, &fs, V));
  EXPECT_EQ(fs.nFS, 0);
  releaseRecord(xdr_sharedFSReply, &fs, V);
}

// A request decoded twice into one record releases what the first decode took (the
// sanitizers' leak check fails the program otherwise) and holds the second one's values.
template <class T> void decodeTwiceIntoOne(bool_t (*codec)(XDR *, T *, VNHeader *), T *sample) {
  const vorntest::Bytes wire = encodeRecord(codec, sample, V);
  ASSERT_FALSE(wire.empty());
  // The record must start zeroed, because a decode releases whatever the record already holds.
  T rec{};
  ASSERT_TRUE(decodeRecord(codec, wire, &rec, V));
  ASSERT_TRUE(decodeRecord(codec, wire, &rec, V));
  EXPECT_EQ(encodeRecord(codec, &rec, V), wire);
  releaseRecord(codec, &rec, V);
}

TEST(DecodeInto, RequestsDecodedTwiceIntoOneRecordLeakNothing) {
  // Writable arrays suit the char * members. The samples stay on the stack and share these
  // strings, which works because only the decoded copy is released.
  char host1[] = "ha", host2[] = "hb", res[] = "select[mem>1]", lic[] = "lic";
  char *hosts[] = {host1, host2};
  char *names[] = {lic};

  decisionReq place{};
  place.numPrefs = 2;
  place.preferredHosts = hosts;
  decodeTwiceIntoOne(xdr_decisionReq, &place);

  float busy[] = {1.5f};
  hostEntry entry{};
  entry.numIndx = 1;
  entry.busyThreshold = busy;
  entry.nRes = 1;
  entry.resList = names;
  decodeTwiceIntoOne(xdr_hostEntry, &entry);

  clusterInfoReq cluster{res, 2, hosts, 0};
  decodeTwiceIntoOne(xdr_clusterInfoReq, &cluster);

  resourceInfoReq shared{1, names, host1, 0};
  decodeTwiceIntoOne(xdr_resourceInfoReq, &shared);

  lsSharedResourceInstance instance{lic, 2, hosts};
  decodeTwiceIntoOne(xdr_lsResourceInstance, &instance);
}

} // namespace
