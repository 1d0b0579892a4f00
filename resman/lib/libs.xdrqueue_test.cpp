// The query request and queue reply codecs: wire bytes written from the record tables at
// every version gate, the decoder's storage, the old peer without a user, and hostile
// counts refused before anything is allocated.
#include "codectest.h"
#include "lib.h"
#include "libs.xdrobj.h"
#include "testenv.h"
#include "vnsched.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace vorntest;

namespace {

constexpr unsigned gateVersions[] = {920,   921,   9220,  9221,  9229,  9230, 9231,
                                     10240, 10241, 10250, 10251, 10259, 10260};

// One queue with two load indices, two share accounts, both idle attributes, one GPU
// resource and job sizes, as the sender fills it.
struct QueueSample {
  float sched[2] = {1.5f, 2.5f};
  float stop[2] = {3.5f, 4.5f};
  share_acct a1{}, a2{};
  share_acct *accts[2] = {&a1, &a2};
  int jsizes[2] = {1, 4};
  int gsizes[2] = {2, 8};
  char gname[4] = "gpu";
  gpures gpu{gname, 8.0f, 3.0f};
  char qname[8] = "normal", spec[8] = "hostA";
  queueInfoEnt q{};
  queueInfoReply reply{};
  QueueSample() {
    a1 = {const_cast<char *>("alice"), 0, 10, 0.5, 0, 0, 1, 2, 3, 4, 5, 6, 7, 1.25};
    a2 = {const_cast<char *>("bob"), 0, 20, 0.75, 0, 0, 11, 12, 13, 14, 15, 16, 17, 2.5};
    q.queue = qname;
    q.description = const_cast<char *>("the default queue");
    q.priority = 40;
    q.nice = -5;
    q.hostSpec = spec;
    for (int i = 0; i < 11; i++) q.rLimits[i] = 100 + i, q.defLimits[i] = 200 + i;
    for (int i = 0; i < 23; i++) q.sigMap[i] = i - 11;
    q.loadSched = sched;
    q.loadStop = stop;
    q.userJobLimit = 7;
    q.procJobLimit = 2.5f;
    q.qAttrib = 0x400000 | 0x800000;
    q.qStatus = 3;
    q.maxJobs = 1000;
    q.numJobs = 9;
    q.numPEND = 4;
    q.numRUN = 5;
    q.mig = 60;
    q.acceptIntvl = 10;
    q.schedDelay = 20;
    q.procLimit = 64;
    q.admins = const_cast<char *>("root");
    q.hostJobLimit = 8;
    q.numRESERVE = 1;
    q.slotHoldTime = 30;
    q.suspendActCmd = const_cast<char *>("SIGSTOP");
    q.chkpntDir = const_cast<char *>("/ckpt");
    q.chkpntPeriod = 600;
    q.minProcLimit = 1;
    q.defProcLimit = 2;
    q.numAccts = 2;
    q.saccts = accts;
    q.numFairSlots = 4000000000u;
    q.preemption = const_cast<char *>("PREEMPTIVE");
    q.num_owned_slots = 12;
    q.loan_duration = 90;
    q.job_idle = 0.25f;
    q.detect_idle_after = 120;
    q.idle_action = const_cast<char *>("kill");
    q.availSlots = 33;
    q.availGPUs = 1.5f;
    q.maxAvailSlots = 64;
    q.maxAvailGPUs = 4;
    q.availMemGB = 12.5f;
    q.maxAvailMemGB = 64.0f;
    q.hostshare = const_cast<char *>("h1");
    q.ownership_hosts = const_cast<char *>("hostA hostB");
    q.njsize = 2;
    q.jsizes = jsizes;
    q.gsizes = gsizes;
    q.nGPURes = 1;
    q.gpures = &gpu;
    q.PJOBS = 6;
    q.weighted_ut = 0.5f;
    q.cgroup = 1;
    q.memlimitActCmd = const_cast<char *>("kill -9");
    reply = {-1, 1, 2, &q};
  }
};

// The queue element of QueueSample written from the table, field by field.
void queueBody(Wire &e, unsigned v) {
  e.s("normal").s("the default queue").s("").s("").s("").s("hostA");
  for (int i = 0; i < 11; i++) e.i(100 + i);
  e.f(1.5f).f(3.5f).f(2.5f).f(4.5f);
  e.i(40).i(-5).i(7).f(2.5f).i(0xC00000).i(3).i(1000).i(9).i(4).i(5).i(0).i(0);
  e.i(60).i(10).i(20);                 // mig, acceptIntvl, schedDelay
  e.s("").s("").i(64);                 // windowsD, defaultHostSpec, procLimit
  e.s("root").s("").s("").s("").s(""); // admins .. requeueEValues
  e.i(8).s("").i(1).i(30);             // hostJobLimit, resReq, numRESERVE, slotHoldTime
  e.s("").s("").s("").s("SIGSTOP").s("").s("");
  for (int i = 0; i < 23; i++) e.i(i - 11);
  e.s("/ckpt").i(600);
  for (int i = 0; i < 11; i++) e.i(200 + i);
  e.i(1).i(2);
  e.i(2).s("alice").i(10).d(0.5).i(1).i(2).i(7).s("bob").i(20).d(0.75).i(11).i(12).i(17);
  e.u(4000000000u).s("PREEMPTIVE").i(12);
  e.i(4).i(3).i(14).i(13); // numBORROWED, numRAN of each account
  e.i(90);
  e.i(5).i(6).i(15).i(16); // numUSUSP, numSSUSP of each account
  e.d(1.25).d(2.5);
  e.f(0.25f).i(120).s("kill").i(33);
  if (v > 920) e.f(1.5f).i(64).i(4).f(12.5f).f(64.0f).s("").s("").s("h1");
  if (v > 9220) e.s("hostA hostB").i(2).i(1).i(4);
  if (v > 9229) e.i(2).i(8);
  if (v > 9230) e.i(1).s("gpu").f(8.0f).f(3.0f);
  if (v > 10240) e.i(6);
  if (v > 10241) e.f(0.5f);
  if (v > 10250) e.i(1);
  if (v > 10259) e.s("kill -9");
}

Bytes queueReplyWire(unsigned v, int extraWords = 0) {
  Wire w;
  w.i(1).i(-1).i(2);
  w.elem([&](Wire &e) {
    queueBody(e, v);
    for (int i = 0; i < extraWords; i++) e.u(0xdeadbeef);
  });
  return w.b;
}

TEST(QueueReply, EncodesTheTableFieldByFieldAtEveryVersionGate) {
  for (unsigned v : gateVersions) {
    SCOPED_TRACE(v);
    QueueSample in;
    EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &in.reply, v), queueReplyWire(v));
  }
}

TEST(QueueReply, DecodesEveryFieldAndReencodesTheSameBytesAtEveryGate) {
  for (unsigned v : gateVersions) {
    SCOPED_TRACE(v);
    Bytes wire = queueReplyWire(v);
    queueInfoReply out{};
    DecodeResult r = decodeRecord(xdr_queueInfoReply, wire, &out, v);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, wire.size());
    ASSERT_EQ(out.numQueues, 1);
    const queueInfoEnt &q = out.queues[0];
    EXPECT_STREQ(q.queue, "normal");
    EXPECT_STREQ(q.hostSpec, "hostA");
    EXPECT_EQ(q.nIdx, 2);
    EXPECT_EQ(q.loadStop[1], 4.5f);
    EXPECT_EQ(q.nice, -5);
    EXPECT_EQ(q.sigMap[22], 11);
    ASSERT_EQ(q.numAccts, 2);
    EXPECT_STREQ(q.saccts[1]->name, "bob");
    EXPECT_EQ(q.saccts[1]->numBORROWED, 14);
    EXPECT_EQ(q.saccts[1]->numSSUSP, 16);
    EXPECT_EQ(q.saccts[0]->runTime, 1.25);
    EXPECT_EQ(q.numFairSlots, 4000000000u);
    EXPECT_STREQ(q.idle_action, "kill");
    EXPECT_EQ(q.fairshare != nullptr, v > 920);
    EXPECT_EQ(q.jsizes != nullptr, v > 9220);
    EXPECT_EQ(q.gsizes != nullptr, v > 9229);
    EXPECT_EQ(q.nGPURes, v > 9230 ? 1 : 0);
    EXPECT_EQ(q.memlimitActCmd != nullptr, v > 10259);
    EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &out, v), wire);
    xdr_vnfree(xdr_queueInfoReply, &out, nullptr);
  }
}

TEST(QueueReply, QueueWithoutIdleAttributesSendsNeitherIdleField) {
  QueueSample in;
  in.q.qAttrib = 0;
  Bytes plain = encodeRecord(xdr_queueInfoReply, &in.reply);
  in.q.qAttrib = 0x400000;
  Bytes detect = encodeRecord(xdr_queueInfoReply, &in.reply);
  in.q.qAttrib = 0x800000;
  Bytes action = encodeRecord(xdr_queueInfoReply, &in.reply);
  EXPECT_EQ(detect.size(), plain.size() + 8);
  EXPECT_EQ(action.size(), plain.size() + 8); // "kill" behind its length word
}

TEST(QueueReply, NullFairshareIsSentAsEmptyString) {
  QueueSample in;
  in.q.fairshare = nullptr;
  queueInfoReply out{};
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, encodeRecord(xdr_queueInfoReply, &in.reply), &out));
  ASSERT_NE(out.queues[0].fairshare, nullptr);
  EXPECT_STREQ(out.queues[0].fairshare, "");
}

TEST(QueueReply, OlderReaderSkipsFieldsANewerWriterAppendedToAnEntry) {
  Wire w;
  w.i(2).i(-1).i(2);
  w.elem([](Wire &e) {
    queueBody(e, 10260);
    e.u(1).u(2).u(3);
  });
  w.elem([](Wire &e) { queueBody(e, 10260); });
  queueInfoReply out{};
  DecodeResult r = decodeRecord(xdr_queueInfoReply, w.b, &out, 10260);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.consumed, w.b.size());
  ASSERT_EQ(out.numQueues, 2);
  EXPECT_STREQ(out.queues[1].queue, "normal");
  EXPECT_STREQ(out.queues[1].memlimitActCmd, "kill -9");
  EXPECT_EQ(out.queues[1].loadSched, out.queues[0].loadSched + 2);
}

TEST(QueueReply, SecondDecodeWithFewerQueuesReusesTheEntries) {
  Wire two;
  two.i(2).i(-1).i(2);
  two.elem([](Wire &e) { queueBody(e, 10260); });
  two.elem([](Wire &e) { queueBody(e, 10260); });
  queueInfoReply first{}, second{};
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, two.b, &first));
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, queueReplyWire(10260), &second));
  EXPECT_EQ(second.queues, first.queues);
  EXPECT_EQ(second.numQueues, 1);
  EXPECT_STREQ(second.queues[0].description, "the default queue");
  // The unused second entry keeps its strings for the next decode to release.
  EXPECT_NE(first.queues[1].description, nullptr);
}

// Two queues at the version, the second's element cut to its first cut bytes (all of it
// for the default).
Bytes twoQueuesWire(unsigned v, size_t cut = SIZE_MAX) {
  Wire body;
  queueBody(body, v);
  body.b.resize(std::min(cut, body.b.size()));
  Wire w;
  w.i(2).i(-1).i(2);
  w.elem([&](Wire &e) { queueBody(e, v); });
  w.elem([&](Wire &e) { e.append(body); });
  return w.b;
}

TEST(QueueReply, FileStreamDecodesWhatMemoryDecodesAtEveryGate) {
  for (unsigned v : gateVersions) {
    SCOPED_TRACE(v);
    const Bytes wire = twoQueuesWire(v);
    queueInfoReply out{};
    ASSERT_TRUE(decodeFromFile(xdr_queueInfoReply, wire, &out, v));
    ASSERT_EQ(out.numQueues, 2);
    EXPECT_STREQ(out.queues[1].description, "the default queue");
    EXPECT_EQ(out.queues[1].saccts[1]->runTime, 2.5);
    // Every field is where the memory decode puts it: the reply encodes to the same bytes.
    EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &out, v), wire);
    xdr_vnfree(xdr_queueInfoReply, &out, nullptr);
  }
}

// An entry cut at any word fails the reply, from memory and from a file stream alike,
// and what the failed decode took goes with the next decode: the process holds no more
// after it than after a decode that succeeded.
TEST(QueueReply, EntryCutAtAnyWordFailsAndLeavesNothingBehind) {
  const Bytes whole = twoQueuesWire(10260);
  queueInfoReply out{};
  // Both paths once first, so that what the first use of a file stream keeps is not counted.
  ASSERT_TRUE(decodeFromFile(xdr_queueInfoReply, whole, &out));
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  Wire body;
  queueBody(body, 10260);
  for (size_t cut = 0; cut < body.b.size(); cut += 4) {
    SCOPED_TRACE(cut);
    const Bytes wire = twoQueuesWire(10260, cut);
    const size_t held = AllocWatch::heldBytes();
    EXPECT_FALSE(decodeRecord(xdr_queueInfoReply, wire, &out));
    EXPECT_FALSE(decodeFromFile(xdr_queueInfoReply, wire, &out));
    ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
    EXPECT_EQ(AllocWatch::heldBytes(), held);
  }
  EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &out), whole);
  xdr_vnfree(xdr_queueInfoReply, &out, nullptr);
}

// The strings and arrays of a decoded reply's entries are the reply's: a second decode
// into the same storage takes no more memory than the first, a field a caller points at
// memory of its own is freed with the reply (never the reply's memory it replaced), and
// the free mode leaves the reply's memory to the next decode.
TEST(QueueReply, SecondDecodeReusesTheEntriesMemoryAndFreesWhatACallerPutInAField) {
  const Bytes whole = twoQueuesWire(10260);
  queueInfoReply out{};
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  const size_t held = AllocWatch::heldBytes();
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  EXPECT_EQ(AllocWatch::heldBytes(), held);
  ASSERT_EQ(out.numQueues, 2);
  EXPECT_STREQ(out.queues[1].saccts[1]->name, "bob");
  EXPECT_TRUE(xdrQueueReplyHolds_(out.queues[1].description));
  EXPECT_TRUE(xdrQueueReplyHolds_(out.queues[0].saccts[0]->name));

  queueInfoEnt &q = out.queues[1];
  q.description = strdup("a longer description of the caller's own");
  q.saccts[0]->name = strdup("carol");
  q.gpures[0].resname = strdup("gpu_a100");
  q.jsizes = static_cast<int *>(calloc(2, sizeof(int)));
  q.chkpntDir = strdup("/own/ckpt");
  EXPECT_FALSE(xdrQueueReplyHolds_(q.description));
  EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &out).size(), whole.size() + 28);
  // The free mode frees the caller's checkpoint directory alone; the reply's own strings
  // stay for the next decode, which frees the caller's other fields.
  xdr_vnfree(xdr_queueInfoReply, &out, nullptr);
  EXPECT_EQ(q.chkpntDir, nullptr);
  EXPECT_EQ(out.queues[0].chkpntDir, nullptr);
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  EXPECT_EQ(AllocWatch::heldBytes(), held);
  EXPECT_STREQ(out.queues[1].description, "the default queue");
  EXPECT_STREQ(out.queues[1].saccts[0]->name, "alice");
  EXPECT_EQ(encodeRecord(xdr_queueInfoReply, &out), whole);

  // A failed decode after a caller's change frees it as well.
  out.queues[0].hostList = strdup("hostA hostB");
  EXPECT_FALSE(decodeRecord(xdr_queueInfoReply, twoQueuesWire(10260, 200), &out));
  ASSERT_TRUE(decodeRecord(xdr_queueInfoReply, whole, &out));
  EXPECT_EQ(AllocWatch::heldBytes(), held);
  xdr_vnfree(xdr_queueInfoReply, &out, nullptr);
}

// An entry decoded alone is its caller's, field by field, as before the reply's arena.
TEST(QueueReply, EntryDecodedAloneOwnsEachFieldAndTheFreeModeFreesItsCheckpointDirectory) {
  Wire e;
  queueBody(e, 10260);
  queueInfoEnt q{};
  q.queue = static_cast<char *>(calloc(VN_QUEUE_NAME_BUF, 1));
  q.hostSpec = static_cast<char *>(calloc(VN_QUEUE_NAME_BUF, 1));
  q.loadSched = static_cast<float *>(calloc(2, sizeof(float)));
  q.loadStop = static_cast<float *>(calloc(2, sizeof(float)));
  int n = 2;
  XDR xdrs;
  VNHeader hdr = headerAt(10260);
  xdrmem_create(&xdrs, reinterpret_cast<char *>(e.b.data()), u_int(e.b.size()), XDR_DECODE);
  ASSERT_TRUE(xdr_queueInfoEnt(&xdrs, &q, &hdr, &n));
  EXPECT_FALSE(xdrQueueReplyHolds_(q.description));
  EXPECT_STREQ(q.chkpntDir, "/ckpt");
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  ASSERT_TRUE(xdr_queueInfoEnt(&freeing, &q, &hdr, &n));
  EXPECT_EQ(q.chkpntDir, nullptr);
  vnFreeQueueInfoEnt(&q);
  for (int i = 0; i < q.numAccts; i++) {
    free(q.saccts[i]->name);
    free(q.saccts[i]);
  }
  free(q.saccts);
  for (int i = 0; i < q.nGPURes; i++) free(q.gpures[i].resname);
  free(q.gpures);
}

TEST(QueueReply, HostileCountsAreRefusedWithoutAllocation) {
  struct Case {
    const char *what;
    Bytes wire;
  };
  auto withAccounts = [](int32_t count) {
    Wire w;
    w.i(1).i(-1).i(0);
    w.elem([&](Wire &e) {
      e.s("q").s("").s("").s("").s("").s("");
      for (int i = 0; i < 11; i++) e.i(0);
      for (int i = 0; i < 15; i++) e.i(0);
      e.i(count);
    });
    return w.b;
  };
  Case cases[] = {
      {"queues beyond the message", Wire().i(0x7fffffff).i(0).i(0).b},
      {"negative queue count", Wire().i(-1).i(0).i(0).b},
      {"load indices beyond the message", Wire().i(1).i(0).i(0x10000000).b},
      {"negative load index count", Wire().i(1).i(0).i(-3).b},
      {"queues times indices overflow an int", Wire().i(0x10000).i(0).i(0x10000).b},
      {"accounts beyond the entry", withAccounts(0x10000000)},
      {"negative account count", withAccounts(-2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    queueInfoReply out{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_queueInfoReply, c.wire, &out));
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16);
    }
  }
}

char *names3[3] = {const_cast<char *>("normal"), const_cast<char *>("alice"),
                   const_cast<char *>("hostA")};

TEST(InfoRequest, ExtraNamesFollowTheListInArrayOrder) {
  infoReq in{0x80 | 0x100, 1, names3, const_cast<char *>("select[mem>10]"),
             const_cast<char *>("alice")};
  Bytes want =
      Wire().i(0x180).i(1).s("alice").s("normal").s("alice").s("hostA").s("select[mem>10]").b;
  EXPECT_EQ(encodeRecord(xdr_infoReq, &in), want);
  infoReq out{};
  ASSERT_TRUE(decodeRecord(xdr_infoReq, want, &out));
  EXPECT_EQ(out.numNames, 1);
  EXPECT_STREQ(out.names[0], "normal");
  EXPECT_STREQ(out.names[1], "alice");
  EXPECT_STREQ(out.names[2], "hostA");
  EXPECT_STREQ(out.auth_user, "alice");
  EXPECT_STREQ(out.resReq, "select[mem>10]");
}

TEST(InfoRequest, OneExtraBitSendsOneExtraName) {
  for (int bit : {0x80, 0x100}) {
    infoReq in{bit, 1, names3, nullptr, nullptr};
    EXPECT_EQ(encodeRecord(xdr_infoReq, &in),
              Wire().i(bit).i(1).s("").s("normal").s("alice").s("").b);
  }
}

TEST(InfoRequest, OldPeerWithoutUserIsDecodedAsEmptyUnprivilegedUser) {
  Bytes v33 = Wire().i(0).i(1).s("normal").s("").b;
  infoReq out{};
  ASSERT_TRUE(decodeRecord(xdr_infoReq, v33, &out, 33));
  ASSERT_NE(out.auth_user, nullptr);
  EXPECT_STREQ(out.auth_user, "");
  EXPECT_STREQ(out.names[0], "normal");
  infoReq in{0, 1, names3, nullptr, const_cast<char *>("root")};
  EXPECT_EQ(encodeRecord(xdr_infoReq, &in, 33), v33);
  // 32 and 34 carry the user.
  for (unsigned v : {32u, 34u}) EXPECT_EQ(encodeRecord(xdr_infoReq, &in, v).size(), v33.size() + 8);
}

TEST(InfoRequest, HostileNameCountsAreRefusedWithoutAllocation) {
  for (int32_t count : {0x7fffffff, 0x7ffffffe, -1, 100000}) {
    SCOPED_TRACE(count);
    infoReq out{};
    AllocWatch watch;
    EXPECT_FALSE(decodeRecord(xdr_infoReq, Wire().i(0x180).i(count).s("u").s("n").b, &out));
    if (AllocWatch::available()) {
      EXPECT_LT(watch.largest(), 1u << 16);
    }
  }
}

} // namespace
