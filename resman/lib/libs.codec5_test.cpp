// Job usages read in one step when they list nothing, beside the field-by-field read they
// must agree with: hand-written bytes of every list a usage may carry.
#include "codectest.h"
#include "lib.h"
#include "libs.xdr.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using vorntest::Bytes;
using vorntest::decodeRecord;
using vorntest::DecodeResult;
using vorntest::encodeRecord;
using vorntest::Wire;

namespace {

// mem, swap, utime, stime, then the process count.
Wire usageHead(int npids) {
  Wire w;
  w.i(101).i(102).i(103).i(104).i(npids);
  return w;
}

// A usage whose counts are given, each listed item the fewest bytes its kind takes; the
// words between them carry values of their own (nthreads 7, io 8, gmem 9).
Bytes usage(int npids, int npgids, int ncontainers, int nHosts, bool hostCount = true) {
  Wire w = usageHead(npids);
  for (int i = 0; i < npids; i++) w.elem([i](Wire &e) { e.i(500 + i).i(1).i(2).i(3); });
  w.i(npgids);
  for (int i = 0; i < npgids; i++) w.elem([i](Wire &e) { e.i(600 + i); });
  w.i(7).i(ncontainers);
  for (int i = 0; i < ncontainers; i++) w.elem([](Wire &e) { e.s("box"); });
  w.i(8).i(9);
  if (hostCount) {
    w.i(nHosts);
    for (int i = 0; i < nHosts; i++) w.s("h1").i(0); // a name and no process
  }
  return w.b;
}

// The record a decode starts from: every byte set, as a reused record may hold anything
// in the fields the decode must write.
jRusage dirty() {
  jRusage r;
  memset(&r, 0x5A, sizeof r);
  return r;
}

// A peer at or below the host lists' version sends none, so the decode leaves the host
// fields as they were (the dirty bytes): they are not the record's to release.
void forgetUntouchedHosts(jRusage &r, unsigned version) {
  if (version > 920) return;
  r.nHosts = 0;
  r.pidHostExt = nullptr;
}

// Two usages alike byte for byte, their list pointers aside (each decode has lists of its
// own): set in both or in neither.
void expectSameUsage(jRusage a, jRusage b) {
  EXPECT_EQ(a.pidInfo == nullptr, b.pidInfo == nullptr);
  EXPECT_EQ(a.pgid == nullptr, b.pgid == nullptr);
  EXPECT_EQ(a.containers == nullptr, b.containers == nullptr);
  EXPECT_EQ(a.pidHostExt == nullptr, b.pidHostExt == nullptr);
  a.pidInfo = b.pidInfo = nullptr;
  a.pgid = b.pgid = nullptr;
  a.containers = b.containers = nullptr;
  a.pidHostExt = b.pidHostExt = nullptr;
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

// The decode in place from memory and the one through a stream's own operations (which
// reads field by field) give the same record, and the memory decode ends where the bytes
// do. A usage that ends before its host count is one only a memory stream's end tells.
TEST(JobUsage, BareUsagesReadAtOnceAsEveryOther) {
  struct Case {
    const char *what;
    unsigned version;
    Bytes wire;
    bool whole; // as the encoder writes it
  } cases[] = {
      {"nothing listed", 10260, usage(0, 0, 0, 0), true},
      {"nothing listed, before GPUs", 921, usage(0, 0, 0, 0), true},
      {"one process", 10260, usage(1, 0, 0, 0), true},
      {"one group", 10260, usage(0, 1, 0, 0), true},
      {"one container", 10260, usage(0, 0, 1, 0), true},
      {"one host", 10260, usage(0, 0, 0, 1), true},
      {"processes and a host", 10260, usage(2, 0, 0, 1), true},
      {"no host lists at this version", 920, usage(0, 0, 0, 0, false), true},
      {"ends before the host count", 10260, usage(0, 0, 0, 0, false), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    jRusage mem = dirty();
    const DecodeResult r = decodeRecord(xdr_jRusage, c.wire, &mem, c.version);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.consumed, c.wire.size());
    EXPECT_EQ(mem.mem, 101);
    EXPECT_EQ(mem.stime, 104);
    EXPECT_EQ(mem.nthreads, 7);
    EXPECT_EQ(mem.io, 8);
    EXPECT_EQ(mem.gmem, 9);
    if (c.whole) {
      jRusage stream = dirty();
      ASSERT_TRUE(vorntest::decodeFromRecordStream(xdr_jRusage, c.wire, &stream, c.version));
      expectSameUsage(mem, stream);
      EXPECT_EQ(encodeRecord(xdr_jRusage, &mem, c.version), c.wire);
      forgetUntouchedHosts(stream, c.version);
      freeJUsage(&stream);
    } else {
      EXPECT_EQ(mem.nHosts, 0);
      EXPECT_EQ(mem.pidHostExt, nullptr);
    }
    EXPECT_EQ(mem.pidInfo == nullptr, mem.npids == 0);
    forgetUntouchedHosts(mem, c.version);
    freeJUsage(&mem);
  }
}

// A usage with nothing listed inside a longer message ends where it does: the next
// record's words, zeros among them, are not taken for its counts.
TEST(JobUsage, BareUsageStopsAtItsOwnEnd) {
  Bytes wire = usage(0, 0, 0, 0);
  const size_t own = wire.size();
  const Bytes next = Wire().i(0).i(0).i(0).i(0).b;
  wire.insert(wire.end(), next.begin(), next.end());
  jRusage out = dirty();
  const DecodeResult r = decodeRecord(xdr_jRusage, wire, &out, 10260);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.consumed, own);
  EXPECT_EQ(out.nHosts, 0);
  EXPECT_EQ(out.pidHostExt, nullptr);
  EXPECT_EQ(out.pidInfo, nullptr);
  EXPECT_EQ(out.pgid, nullptr);
  EXPECT_EQ(out.containers, nullptr);
}

} // namespace
