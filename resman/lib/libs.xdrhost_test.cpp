// The host, user, group, user group and user mapping codecs: wire bytes written from the
// record tables at every version gate, busy bitmap sizes, the decoders' storage, and
// hostile counts refused before anything is allocated.
#include "codectest.h"
#include "lib.h"
#include "testenv.h"
#include "vnsched.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace vorntest;

namespace {

// The gates in hostBody read v > N, so the list holds both sides of each one: N, the last version
// without the fields, and N + 1, the first with them, as in 50 and 51. 9212 and 10241 serve two
// gates at once. A new gate in hostBody needs its own pair here, or neither side of it is tested.
constexpr unsigned hostVersions[] = {50,   51,    60,    61,    9211,  9212,
                                     9213, 10240, 10241, 10242, 10259, 10260};

// One host with nIdx load indices, two running jobs and a NUMA record of two nodes.
struct HostSample {
  // Three words cover nIdx up to 95, but the float arrays below hold 40 values, so 40 is the
  // largest nIdx a sample can be built with.
  int busyS[3] = {0x11, 0x22, 0x33}, busyT[3] = {0x44, 0x55, 0x66};
  float sched[40], stop[40], load[40], real[40];
  // The first id needs more than 32 bits, so both of its halves show on the wire. The second is
  // -1, which does not travel as the two plain halves of a 64-bit value; see hostBody.
  hostJob jobs[2] = {{VN_LONG_INT(3) << 32 | 1234, 4, 0x4}, {-1, 1, 0x1}};
  numaStruct nodes[2] = {};
  numaInfo numa{2, nodes, nullptr};
  char name[8] = "hostA", windows[8] = "8:00-", msg[8] = "closed";
  // The entry points into the sample's own arrays, and the reply points at the entry. A copied
  // sample would still refer to the original's storage, so build a new one instead of copying.
  hostInfoEnt h{};
  hostDataReply reply{};
  explicit HostSample(int nIdx) {
    // Four different patterns make swapped arrays visible: index 2 holds 2, 102, 1.0 and 2.25. The
    // values are exact in binary, so the float bytes can be compared directly.
    for (int i = 0; i < 40; i++)
      sched[i] = i, stop[i] = 100 + i, load[i] = 0.5f * i, real[i] = i + 0.25f;
    // The leading 0 and the two null pointers of a node are not sent. The other six values are,
    // which makes six words per node in hostBody.
    nodes[0] = {0, nullptr, 1, nullptr, 4096, 8, 2, 0.5f, 100};
    nodes[1] = {0, nullptr, 0, nullptr, 2048, 8, 0, 0, 50};
    h.host = name;
    h.windows = windows;
    h.hCtrlMsg = msg;
    h.cpuFactor = 2.5f;
    h.userJobLimit = 3;
    h.maxJobs = 16;
    h.numJobs = 2;
    h.numRUN = 2;
    h.hStatus = 0x20;
    h.attr = 1;
    h.mig = 5;
    h.affinity = 1;
    h.busySched = busyS;
    h.busyStop = busyT;
    h.loadSched = sched;
    h.loadStop = stop;
    h.load = load;
    h.realLoad = real;
    h.numRESERVE = 1;
    for (int i = 0; i < 32; i++) h.ports[i] = 6000u + i;
    for (int i = 0; i < 128; i++) h.gpuAllocation[i] = char(i % 3);
    h.njobs = 2;
    h.jobs = jobs;
    h.rq[0] = 1, h.rq[1] = 2, h.rq[2] = 3;
    h.hgroups = const_cast<char *>("grpA");
    h.queues = const_cast<char *>("normal short");
    h.numa = &numa;
    // The record has -1 before the host count, while the wire sends the count first. The index
    // count comes from the reply: h.nIdx stays 0 here and the encoder still writes nIdx loads.
    reply = {-1, 1, nIdx, 0, &h};
  }
};

// Writes the values of HostSample by hand in wire order, without using the codec, so an error made
// alike in encoding and decoding still shows. A value changed in one of the two must be changed in
// the other. The two text parameters let a test vary the lengths; msg has no effect at version 50.
void hostBody(Wire &e, unsigned v, int nIdx, const std::string &windows = "8:00-",
              const std::string &msg = "closed") {
  e.s("hostA").f(2.5f).s(windows);
  e.i(3).i(16).i(2).i(2).i(0).i(0).i(0x20).i(1).i(5);
  if (v > 50) e.i(1).s(msg);
  const int words[3][2] = {{0x11, 0x44}, {0x22, 0x55}, {0x33, 0x66}};
  // The sched and stop words alternate instead of travelling as two arrays. For nIdx 40 the loop
  // runs 40 / 32 + 1 = 2 times and writes 0x11, 0x44, 0x22, 0x55.
  for (int i = 0; i < nIdx / 32 + 1; i++) e.i(words[i][0]).i(words[i][1]);
  for (int i = 0; i < nIdx; i++) e.f(float(i)).f(float(100 + i));
  // The real load goes before the load, the reverse of the order in which the sample sets them.
  for (int i = 0; i < nIdx; i++) e.f(i + 0.25f).f(0.5f * i);
  e.i(1);
  if (v > 60) {
    for (int i = 0; i < 32; i++) e.u(6000u + i);
    // A one-byte allocation value still takes a whole word, so the ports and allocations together
    // fill 32 + 128 = 160 words. The zero-filled entries further down count on that number.
    for (int i = 0; i < 128; i++) e.i(i % 3);
  }
  // A job id is sent low word first: 1234, then 3. The id -1 is sent as -1 and 0, not as two words
  // of ones.
  if (v > 9211) e.i(2).i(1234).i(3).i(4).i(0x4).i(-1).i(0).i(1).i(0x1);
  if (v > 9212) e.f(1).f(2).f(3);
  if (v > 10240) e.s("grpA");
  if (v > 10241) e.s("normal short");
  if (v > 10259) e.i(2).i(1).i(4096).i(8).i(2).f(0.5f).i(100).i(0).i(2048).i(8).i(0).f(0).i(50);
}

// Wraps one entry in the reply: host count, the -1 of the record, index count, framed entry, then
// the flag word, which comes after the hosts.
Bytes hostReplyWire(unsigned v, int nIdx, int flag = 0) {
  Wire w;
  w.i(1).i(-1).i(nIdx);
  w.elem([&](Wire &e) { hostBody(e, v, nIdx); });
  w.i(flag);
  return w.b;
}

TEST(HostReply, EncodesTheTableFieldByFieldAtEveryVersionGate) {
  for (unsigned v : hostVersions) {
    SCOPED_TRACE(v);
    HostSample in(3);
    EXPECT_EQ(encodeRecord(xdr_hostDataReply, &in.reply, v), hostReplyWire(v, 3));
  }
}

TEST(HostReply, DecodesEveryFieldAndReencodesTheSameBytesAtEveryGate) {
  for (unsigned v : hostVersions) {
    SCOPED_TRACE(v);
    Bytes wire = hostReplyWire(v, 3);
    hostDataReply out{};
    DecodeResult r = decodeRecord(xdr_hostDataReply, wire, &out, v);
    ASSERT_TRUE(r.ok);
    // Bytes left over would mean that a gate was read with the wrong version, even if the fields
    // checked below came out right.
    EXPECT_EQ(r.consumed, wire.size());
    ASSERT_EQ(out.numHosts, 1);
    const hostInfoEnt &h = out.hosts[0];
    EXPECT_STREQ(h.host, "hostA");
    EXPECT_EQ(h.nIdx, 3);
    // Load 2 is 0.5 * 2 = 1.0 and real load 2 is 2.25. Since the wire has the real load first, a
    // decoder that mixed up the pair would fail here.
    EXPECT_EQ(h.load[2], 1.0f);
    EXPECT_EQ(h.realLoad[2], 2.25f);
    EXPECT_EQ(h.busyStop[0], 0x44);
    if (v > 50) {
      EXPECT_STREQ(h.hCtrlMsg, "closed");
    }
    if (v > 9211) {
      ASSERT_EQ(h.njobs, 2);
      EXPECT_EQ(h.jobs[0].jobId, VN_LONG_INT(3) << 32 | 1234);
      // The wire holds -1 and 0 for this id. Joining the halves without a special case would give
      // 4294967295.
      EXPECT_EQ(h.jobs[1].jobId, -1);
    }
    if (v > 10259) {
      ASSERT_NE(h.numa, nullptr);
      ASSERT_EQ(h.numa->nNumas, 2);
      EXPECT_EQ(h.numa->numas[1].maxMemmb, 2048);
    }
    // Encoding again covers the fields that have no expectation of their own above.
    EXPECT_EQ(encodeRecord(xdr_hostDataReply, &out, v), wire);
    xdr_vnfree(xdr_hostDataReply, &out, nullptr);
  }
}

TEST(HostReply, BusyBitmapsHaveOneWordPer32IndicesPlusOne) {
  // The word count is nIdx / 32 + 1, not rounded up: 0 indices still take one word, and 32 take
  // two although their bits would fit in one.
  struct {
    int nIdx, words;
  } cases[] = {{0, 1}, {31, 1}, {32, 2}, {33, 2}, {40, 2}};
  for (auto c : cases) {
    SCOPED_TRACE(c.nIdx);
    HostSample in(c.nIdx);
    Bytes wire = encodeRecord(xdr_hostDataReply, &in.reply, 10260);
    EXPECT_EQ(wire, hostReplyWire(10260, c.nIdx));
    hostDataReply out{};
    ASSERT_TRUE(decodeRecord(xdr_hostDataReply, wire, &out));
    // Looks at the last word the decoder must have room for: 0x44 is the first stop word and 0x55
    // the second.
    EXPECT_EQ(out.hosts[0].busyStop[c.words - 1], c.words == 1 ? 0x44 : 0x55);
  }
}

TEST(HostReply, FlagBitMakesSharedResourcesConfiguredForTheProcess) {
  hostDataReply out{};
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, hostReplyWire(10260, 2, 0), &out));
  // The setting is global to the process, so this holds only while nothing run earlier has decoded
  // a reply with the flag set. The other host replies in these tests send 0.
  EXPECT_EQ(schedSharedResConfigured, 0);
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, hostReplyWire(10260, 2, 0x3), &out));
  EXPECT_EQ(schedSharedResConfigured, 1);
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, hostReplyWire(10260, 2, 0), &out));
  // A later reply without the flag does not clear the setting.
  EXPECT_EQ(schedSharedResConfigured, 1);
}

TEST(HostReply, LargerSecondReplyReplacesTheStorageAndItsNumaRecords) {
  hostDataReply first{}, second{};
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, hostReplyWire(10260, 2), &first));
  Wire w;
  w.i(40).i(-1).i(2);
  for (int i = 0; i < 40; i++) w.elem([](Wire &e) { hostBody(e, 10260, 2); });
  w.i(0);
  // The NUMA records of the first reply's entries go with the old array (the leak check
  // of the sanitizer build watches this).
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, w.b, &second));
  EXPECT_EQ(second.numHosts, 40);
  EXPECT_STREQ(second.hosts[39].host, "hostA");
  EXPECT_EQ(second.hosts[39].numa->numas[0].usedPUs, 2);
}

TEST(HostReply, EntryThatEndsBeforeItsJobCountReadsAsNoJobs) {
  Wire w;
  // Ten zero words stand for the nine numbers from the job limit to mig plus the affinity. After
  // the message come one busy pair for zero indices and the reserve count, then the 160 words of
  // ports and allocations. The entry stops where the job count would start.
  w.s("hostB").f(1).s("");
  for (int i = 0; i < 10; i++) w.i(0);
  w.s("").i(0).i(0).i(0);
  for (int i = 0; i < 160; i++) w.i(0);
  char name[VN_OBJ_HOST_BUF], windows[VN_OBJ_PATH_BUF], msg[VN_OBJ_PATH_BUF];
  int busyS = 0, busyT = 0;
  hostJob old{};
  hostInfoEnt h{};
  h.host = name, h.windows = windows, h.hCtrlMsg = msg;
  h.busySched = &busyS, h.busyStop = &busyT;
  // Left-over values the decoder has to overwrite. If it merely skipped the missing count, the
  // caller would see five jobs in an array of one.
  h.njobs = 5;
  h.jobs = &old;
  // The entry codec takes the index count as a fourth argument, which the test helpers do not
  // pass, so the lambda supplies it.
  auto entry = [](XDR *x, hostInfoEnt *e, VNHeader *hdr) {
    int nIdx = 0;
    return xdr_hostInfoEnt(x, e, hdr, &nIdx);
  };
  // At 9212 the job count is the last field of an entry, so it is the one thing missing here. One
  // version later the three floats after the jobs would be missing too.
  DecodeResult r = decodeRecord(entry, w.b, &h, 9212);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.consumed, w.b.size());
  EXPECT_EQ(h.njobs, 0);
  EXPECT_STREQ(h.host, "hostB");
}

// The decoder keeps a reply entry's windows and control message beside its name when they
// are short and in a buffer of the full size when they are not: every length up to the
// bound reads whole, a reply of short texts after long ones reads its own, the entry codec
// run alone on an entry of the reply (or a copy of one) has the same room, and decoding
// again takes no more memory.
TEST(HostReply, WindowsAndMessagesOfEveryLengthUpToTheBoundReadWhole) {
  // The lengths sit on both sides of 64 and run up to the bound of 4096.
  const size_t lengths[] = {0, 1, 63, 64, 65, 4095, 4096};
  auto reply = [](const std::vector<std::pair<std::string, std::string>> &texts) {
    Wire w;
    w.i(int(texts.size())).i(-1).i(2);
    for (const auto &[windows, msg] : texts)
      w.elem([&](Wire &e) { hostBody(e, 10260, 2, windows, msg); });
    return w.i(0).b;
  };
  std::vector<std::pair<std::string, std::string>> texts;
  // Windows take the lengths upwards and messages downwards, so one entry mixes sizes: an empty
  // windows text goes with a message of 4096, 63 with 65, and 64 with 64.
  for (size_t i = 0; i < std::size(lengths); i++)
    texts.emplace_back(std::string(lengths[i], 'w'),
                       std::string(lengths[std::size(lengths) - 1 - i], 'm'));
  const Bytes longWire = reply(texts);
  const Bytes shortWire = reply(std::vector(texts.size(), std::pair<std::string, std::string>()));
  hostDataReply out{};
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    const size_t held = AllocWatch::heldBytes();
    ASSERT_TRUE(decodeRecord(xdr_hostDataReply, longWire, &out));
    ASSERT_EQ(out.numHosts, int(texts.size()));
    for (size_t i = 0; i < texts.size(); i++) {
      EXPECT_EQ(out.hosts[i].windows, texts[i].first);
      EXPECT_EQ(out.hosts[i].hCtrlMsg, texts[i].second);
      EXPECT_STREQ(out.hosts[i].host, "hostA");
    }
    EXPECT_EQ(encodeRecord(xdr_hostDataReply, &out), longWire);
    ASSERT_TRUE(decodeRecord(xdr_hostDataReply, shortWire, &out));
    for (int i = 0; i < out.numHosts; i++) {
      EXPECT_STREQ(out.hosts[i].windows, "");
      EXPECT_STREQ(out.hosts[i].hCtrlMsg, "");
    }
    // The first round may allocate the full-size buffers. The second repeats the same decodes and
    // has to end with the bytes it started with.
    if (round == 1) {
      EXPECT_EQ(AllocWatch::heldBytes(), held);
    }
  }
  // The entry codec alone, on a copy of an entry whose texts were short.
  auto entry = [](XDR *x, hostInfoEnt *e, VNHeader *hdr) {
    int n = 2;
    return xdr_hostInfoEnt(x, e, hdr, &n);
  };
  Wire body;
  hostBody(body, 10260, 2, std::string(4096, 'x'), std::string(100, 'y'));
  hostInfoEnt copy = out.hosts[3];
  // The copy is shallow and still uses the name, text and load storage of out.hosts[3]. These four
  // pointers are cleared so that the decode makes its own data for them and releasing the copy
  // does not touch what out still refers to.
  copy.jobs = nullptr, copy.hgroups = copy.queues = nullptr, copy.numa = nullptr;
  ASSERT_TRUE(decodeRecord(entry, body.b, &copy));
  EXPECT_EQ(copy.windows, std::string(4096, 'x'));
  EXPECT_EQ(copy.hCtrlMsg, std::string(100, 'y'));
  EXPECT_EQ(encodeRecord(entry, &copy), body.b);
  releaseRecord(entry, &copy);
  // A text past the bound fails the reply.
  EXPECT_FALSE(decodeRecord(xdr_hostDataReply, reply({{std::string(4097, 'w'), ""}}), &out));
  xdr_vnfree(xdr_hostDataReply, &out, nullptr);
}

// Two hosts of three load indices at the version, the second's element cut to its first
// cut bytes (all of it for the default).
Bytes twoHostsWire(unsigned v, size_t cut = SIZE_MAX) {
  Wire body;
  hostBody(body, v, 3);
  // Without the minimum, a cut beyond the entry would make resize pad it with zeros, and the
  // default would ask for SIZE_MAX bytes.
  body.b.resize(std::min(cut, body.b.size()));
  Wire w;
  w.i(2).i(-1).i(3);
  w.elem([&](Wire &e) { hostBody(e, v, 3); });
  // The shortened bytes are framed afresh, so the entry itself ends early while the reply around
  // it, with its closing flag, stays well formed.
  w.elem([&](Wire &e) { e.append(body); });
  return w.i(0).b;
}

TEST(HostReply, FileStreamDecodesWhatMemoryDecodesAtEveryGate) {
  for (unsigned v : hostVersions) {
    SCOPED_TRACE(v);
    const Bytes wire = twoHostsWire(v);
    hostDataReply out{};
    ASSERT_TRUE(decodeFromFile(xdr_hostDataReply, wire, &out, v));
    ASSERT_EQ(out.numHosts, 2);
    EXPECT_STREQ(out.hosts[1].host, "hostA");
    EXPECT_EQ(out.hosts[1].realLoad[2], 2.25f);
    // Every field is where the memory decode puts it: the record encodes to the same bytes.
    EXPECT_EQ(encodeRecord(xdr_hostDataReply, &out, v), wire);
    xdr_vnfree(xdr_hostDataReply, &out, nullptr);
  }
}

// An entry cut at any word fails the reply, from memory and from a file stream alike,
// and what the failed decode took goes with the next decode: the process holds no more
// after it than after a decode that succeeded.
TEST(HostReply, EntryCutAtAnyWordFailsAndLeavesNothingBehind) {
  const Bytes whole = twoHostsWire(10260);
  hostDataReply out{};
  // Both paths once first, so that what the first use of a file stream keeps is not counted.
  ASSERT_TRUE(decodeFromFile(xdr_hostDataReply, whole, &out));
  ASSERT_TRUE(decodeRecord(xdr_hostDataReply, whole, &out));
  Wire body;
  hostBody(body, 10260, 3);
  // XDR items take multiples of four bytes, so steps of 4 reach each word boundary, from an empty
  // entry to one lacking its last word. A cut just before the job count must fail here, whereas at
  // 9212 it reads as no jobs.
  for (size_t cut = 0; cut < body.b.size(); cut += 4) {
    SCOPED_TRACE(cut);
    const Bytes wire = twoHostsWire(10260, cut);
    // Taken while out holds a good decode, as it does again at the comparison below. Measuring
    // straight after a failure would count what that failure still holds.
    const size_t held = AllocWatch::heldBytes();
    EXPECT_FALSE(decodeRecord(xdr_hostDataReply, wire, &out));
    EXPECT_FALSE(decodeFromFile(xdr_hostDataReply, wire, &out));
    ASSERT_TRUE(decodeRecord(xdr_hostDataReply, whole, &out));
    EXPECT_EQ(AllocWatch::heldBytes(), held);
  }
  EXPECT_EQ(encodeRecord(xdr_hostDataReply, &out), whole);
  xdr_vnfree(xdr_hostDataReply, &out, nullptr);
}

// The entry codec on a record of the caller's, as from memory, and its NUMA codec.
TEST(HostReply, EntryAndNumaCodecsReadAFileStreamAsMemory) {
  constexpr int nIdx = 3;
  auto entry = [](XDR *x, hostInfoEnt *e, VNHeader *hdr) {
    int n = nIdx;
    return xdr_hostInfoEnt(x, e, hdr, &n);
  };
  Wire body;
  hostBody(body, 10260, nIdx);
  HostSample in(nIdx);
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    HostSample room(nIdx);
    char name[VN_OBJ_HOST_BUF], windows[VN_OBJ_PATH_BUF], msg[VN_OBJ_PATH_BUF];
    // The copied entry borrows the busy and load arrays of room as its decode buffers. The name
    // and texts get buffers of full size, since those in the sample hold 8 bytes.
    hostInfoEnt h = room.h;
    h.host = name, h.windows = windows, h.hCtrlMsg = msg;
    // These would otherwise point at arrays and string literals in room, which the decoder and
    // releaseRecord must not treat as their own.
    h.jobs = nullptr, h.hgroups = h.queues = nullptr, h.numa = nullptr;
    ASSERT_TRUE(stream ? decodeFromFile(entry, body.b, &h) : bool(decodeRecord(entry, body.b, &h)));
    EXPECT_EQ(encodeRecord(entry, &h), body.b);
    EXPECT_EQ(h.gpuAllocation[127], char(127 % 3));
    releaseRecord(entry, &h);
    EXPECT_EQ(h.numa, nullptr);
  }
  const Bytes numaWire = encodeRecord(xdr_numaInfo, &in.numa);
  numaInfo numa{};
  ASSERT_TRUE(decodeFromFile(xdr_numaInfo, numaWire, &numa));
  ASSERT_EQ(numa.nNumas, 2);
  EXPECT_EQ(numa.numas[0].usedGPUs, 0.5f);
  EXPECT_EQ(encodeRecord(xdr_numaInfo, &numa), numaWire);
  // Dropping four bytes removes the last word of the second node, so the count is right but its
  // data ends early. The record, already filled once, must still be fit for xdr_vnfree.
  EXPECT_FALSE(decodeFromFile(xdr_numaInfo, Bytes(numaWire.begin(), numaWire.end() - 4), &numa));
  xdr_vnfree(xdr_numaInfo, &numa, nullptr);
}

TEST(HostReply, HostileCountsAreRefusedWithoutAllocation) {
  // Builds an entry that is valid up to its job count and has no job data after it, so the count
  // is the sole cause of the refusal.
  auto withJobs = [](int32_t njobs) {
    Wire w;
    w.i(1).i(0).i(0);
    w.elem([&](Wire &e) {
      e.s("h").f(1).s("");
      for (int i = 0; i < 10; i++) e.i(0);
      e.s("").i(0).i(0).i(0);
      for (int i = 0; i < 160; i++) e.i(0);
      e.i(njobs);
    });
    return w.i(0).b;
  };
  auto withNumas = [](int32_t n) {
    Wire w;
    w.i(1).i(0).i(0);
    w.elem([&](Wire &e) {
      e.s("h").f(1).s("");
      for (int i = 0; i < 10; i++) e.i(0);
      e.s("").i(0).i(0).i(0);
      for (int i = 0; i < 160; i++) e.i(0);
      // Zero jobs, the three floats and two empty strings lead up to the node count, which again
      // has no data behind it.
      e.i(0).f(0).f(0).f(0).s("").s("").i(n);
    });
    return w.i(0).b;
  };
  // The overflow case multiplies 0x8000 by 0x10000, giving 0x80000000, one more than a signed
  // 32-bit int can hold. Either count passes for a plausible positive number by itself.
  struct {
    const char *what;
    Bytes wire;
  } cases[] = {
      {"hosts beyond the message", Wire().i(0x7fffffff).i(0).i(0).i(0).b},
      {"negative host count", Wire().i(-1).i(0).i(0).i(0).b},
      {"indices beyond the message", Wire().i(1).i(0).i(0x7fffffff).b},
      {"hosts times indices overflow", Wire().i(0x8000).i(0).i(0x10000).b},
      {"jobs beyond the entry", withJobs(0x1000000)},
      {"negative job count", withJobs(-1)},
      {"NUMA nodes beyond the entry", withNumas(0x1000000)},
      {"negative NUMA node count", withNumas(-7)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    hostDataReply out{};
    // Started after the wire bytes are built, so that it sees the allocations of the decode alone.
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_hostDataReply, c.wire, &out));
    if (AllocWatch::available()) {
      // No single allocation may reach 65536 bytes, far less than the claimed counts would need.
      // Where allocations cannot be watched, the refusal is still checked.
      EXPECT_LT(watch.largest(), 1u << 16);
    }
  }
}

Bytes userWire(unsigned v, const std::string &name) {
  Wire w;
  w.i(1).i(-1);
  w.elem([&](Wire &e) {
    // Eight numbers are sent at the oldest version, and each gate adds one, which makes eleven at
    // the newest.
    e.s(name).f(1.5f).i(10).i(1).i(2).i(3).i(4).i(5).i(6).i(7);
    if (v > 9210) e.i(1);
    if (v > 9221) e.i(8);
    if (v > 10240) e.i(9);
  });
  return w.b;
}

TEST(UserReply, RoundTripsAtEveryVersionGate) {
  for (unsigned v : {9210u, 9211u, 9221u, 9222u, 10240u, 10241u}) {
    SCOPED_TRACE(v);
    char name[8] = "alice";
    // The last three values are in record order, 9, 1, 8, while the wire sends them in the order
    // of their gates: 1, 8, 9.
    userInfoEnt u{name, 1.5f, 10, 1, 2, 3, 4, 5, 6, 7, 9, 1, 8};
    userInfoReply in{-1, 1, &u};
    Bytes wire = userWire(v, "alice");
    EXPECT_EQ(encodeRecord(xdr_userInfoReply, &in, v), wire);
    userInfoReply out{};
    ASSERT_TRUE(decodeRecord(xdr_userInfoReply, wire, &out, v));
    EXPECT_STREQ(out.users[0].user, "alice");
    EXPECT_EQ(encodeRecord(xdr_userInfoReply, &out, v), wire);
  }
}

TEST(UserReply, LongUserNameIsSentWithItsFirst59Characters) {
  // The writer cuts at 59 characters although the reader accepts 60, so a name cut by the writer
  // can be read back.
  std::string name(70, 'u');
  userInfoEnt u{};
  u.user = name.data();
  userInfoReply in{0, 1, &u};
  Wire w;
  w.i(1).i(0);
  w.elem([](Wire &e) {
    e.s(std::string(59, 'u')).f(0);
    for (int i = 0; i < 11; i++) e.i(0);
  });
  EXPECT_EQ(encodeRecord(xdr_userInfoReply, &in), w.b);
  // 61 characters do not fit the reader's buffer.
  userInfoReply out{};
  EXPECT_TRUE(decodeRecord(xdr_userInfoReply, userWire(10260, std::string(60, 'x')), &out));
  EXPECT_FALSE(decodeRecord(xdr_userInfoReply, userWire(10260, std::string(61, 'x')), &out));
}

TEST(UserReply, HostileUserCountIsRefusedWithoutAllocation) {
  // As an unsigned number -1 would be 4294967295, so the negative count needs refusing just as the
  // huge one does.
  for (int32_t n : {0x7fffffff, -1}) {
    userInfoReply out{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_userInfoReply, Wire().i(n).i(0).i(0).b, &out));
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16);
    }
  }
}

Bytes groupWire(unsigned v) {
  Wire w;
  w.i(1);
  w.elem([&](Wire &e) {
    e.s("grp").s("alice bob");
    // The empty string stands for a field that the test's record leaves unset. It still takes its
    // place on the wire.
    if (v > 19) e.s("").i(10).s("carol").i(4);
    // The single character travels as a full word.
    if (v > 9229) e.i('y');
    if (v > 9230) e.i(20).i(2);
    if (v > 10241) e.i(30).i(5).f(1.5f).f(0.5f).f(0.25f);
  });
  return w.b;
}

TEST(GroupReply, RoundTripsAtEveryVersionGateAndFreesItsStrings) {
  for (unsigned v : {19u, 20u, 9229u, 9230u, 9231u, 10241u, 10242u}) {
    SCOPED_TRACE(v);
    groupInfoEnt g{};
    g.group = const_cast<char *>("grp");
    g.memberList = const_cast<char *>("alice bob");
    g.admin = const_cast<char *>("carol");
    g.max_slots = 10;
    g.ujob_limit = 4;
    g.attr = 'y';
    g.max_jobs = 20;
    g.max_gpus = 2;
    g.maxAvailSlots = 30;
    g.usedSlots = 5;
    g.maxAvailMemGB = 1.5f;
    g.usedMemGB = 0.5f;
    g.weighted_ut = 0.25f;
    groupInfoReply in{1, &g};
    Bytes wire = groupWire(v);
    EXPECT_EQ(encodeRecord(xdr_groupInfoReply, &in, v), wire);
    groupInfoReply out{};
    ASSERT_TRUE(decodeRecord(xdr_groupInfoReply, wire, &out, v));
    EXPECT_STREQ(out.groups[0].memberList, "alice bob");
    // At version 19 the administrator is not on the wire and the pointer must stay null.
    EXPECT_EQ(out.groups[0].admin != nullptr, v > 19);
    EXPECT_EQ(encodeRecord(xdr_groupInfoReply, &out, v), wire);
    // A second decode into the same record releases the first one's strings.
    ASSERT_TRUE(decodeRecord(xdr_groupInfoReply, wire, &out, v));
    xdr_vnfree(xdr_groupInfoReply, &out, nullptr);
    EXPECT_EQ(out.numGroups, 0);
    EXPECT_EQ(out.groups, nullptr);
  }
}

TEST(UserGroupReply, EntriesTravelUnframedAndReplaceThePreviousDecode) {
  // The fields follow the count directly, with no elem call around them. Bytes added to an entry
  // would therefore be read as the start of the next.
  Bytes wire = Wire()
                   .i(1)
                   .s("ug")
                   .s("a b")
                   .s("adm")
                   .s("[a,1]")
                   .i('n')
                   .i(1)
                   .i(2)
                   .i(3)
                   .i(4)
                   .i(5)
                   .i(6)
                   .i(7)
                   .f(2.5f)
                   .b;
  ugroupInfoReply out{};
  ASSERT_TRUE(decodeRecord(xdr_ugroupInfoReply, wire, &out));
  ASSERT_TRUE(decodeRecord(xdr_ugroupInfoReply, wire, &out));
  ASSERT_EQ(out.ngroups, 1);
  EXPECT_STREQ(out.groups[0].user_shares, "[a,1]");
  // The seven numbers are 1 to 7 in order, so a shifted field shows at once; this is the last of
  // them.
  EXPECT_EQ(out.groups[0].numRunJobs, 7);
  EXPECT_EQ(encodeRecord(xdr_ugroupInfoReply, &out), wire);
  freeUgroupInfoReply(&out);
  EXPECT_EQ(out.groups, nullptr);
}

TEST(UserMapping, RequestAndRepliesFollowTheirBounds) {
  umapReq req{};
  strcpy(req.hostname, "hostA");
  EXPECT_EQ(encodeRecord(xdr_umapReq, &req), Wire().s("hostA").b);
  umapReq back{};
  EXPECT_FALSE(decodeRecord(xdr_umapReq, Wire().s(std::string(65, 'h')).b, &back));
  // An empty record is just its count, and the null array pointer is not followed.
  umapInfoEnt none{};
  EXPECT_EQ(encodeRecord(xdr_umapInfoReply, &none), Wire().i(0).b);
  // 32 characters is the longest remote name accepted; the 33 used further down must fail.
  Bytes one = Wire().i(1).s(std::string(32, 'r')).s("local").i(4).b;
  umapInfoEnt out{};
  ASSERT_TRUE(decodeRecord(xdr_umapInfoReply, one, &out));
  EXPECT_EQ(out.umaps[0].numslots, 4);
  EXPECT_EQ(encodeRecord(xdr_umapInfoReply, &out), one);
  xdr_vnfree(xdr_umapInfoReply, &out, nullptr);
  umapInfoEnt bad{};
  EXPECT_FALSE(
      decodeRecord(xdr_umapInfoReply, Wire().i(1).s(std::string(33, 'r')).s("l").i(4).b, &bad));
  // Releases whatever the failed decode had already taken, and leaves the record fit for the next
  // attempt.
  xdr_vnfree(xdr_umapInfoReply, &bad, nullptr);
  // The count is 2 to the power 30: multiplied by an entry size divisible by 4 it would wrap to 0
  // in 32 bits and look harmless.
  EXPECT_FALSE(decodeRecord(xdr_umapInfoReply, Wire().i(0x40000000).b, &bad));
}

} // namespace
