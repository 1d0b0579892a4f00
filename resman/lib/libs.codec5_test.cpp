// Job usages read in one step when they list nothing, beside the field-by-field read they
// must agree with: hand-written bytes of every list a usage may carry.
#include "codectest.h"
#include "lib.h"
#include "libs.xdr.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <utility>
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

namespace {

// Where p lies in the arena: the index of its block (0 the head) and its offset there; -1
// for no block.
std::pair<int, long> placeOf(const vnRecordArena *arena, const void *p) {
  int i = 0;
  for (const vnRecordArena *b = arena; b; b = b->next, i++) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(b + 1);
    const auto *at = static_cast<const unsigned char *>(p);
    if (at >= bytes && at < bytes + b->size) return {i, long(at - bytes)};
  }
  return {-1, -1};
}

// A decoder's cursor takes the same bytes of the same blocks as the arena's own taking, for
// small texts, records, a text too long for the head block's rest and one long enough for
// a block of its own; what it took is the arena's whenever a release asks.
TEST(ArenaCursor, TakesWhatTheArenaWouldAndTellsItOnRelease) {
  const size_t sizes[] = {1, 9, 65, 72, 300, 17, 3000, 2500, 5000, 8, 1, 2040, 4000, 24};
  vnRecordArena *mine = nullptr, *theirs = nullptr;
  std::vector<void *> taken, expected;
  {
    xdrArenaCursor_ cursor(&mine);
    for (size_t i = 0; i < std::size(sizes); i++) {
      void *p = cursor.alloc(sizes[i]);
      ASSERT_NE(p, nullptr);
      memset(p, 0xA5, sizes[i]); // the bytes are the caller's to write
      taken.push_back(p);
      expected.push_back(xdrArenaAlloc_(&theirs, sizes[i]));
      // A release in between sees every piece taken so far as the arena's; the last few
      // pieces the arena learns of only when the cursor goes.
      if (i % 3 != 0) continue;
      const vnRecordArena *now = cursor.arena();
      for (void *q : taken) EXPECT_TRUE(xdrArenaHolds_(now, q));
    }
  }
  for (size_t i = 0; i < taken.size(); i++) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(placeOf(mine, taken[i]), placeOf(theirs, expected[i]));
    EXPECT_NE(placeOf(mine, taken[i]).first, -1);
  }
  int blocks = 0;
  for (const vnRecordArena *a = mine, *b = theirs; a || b; a = a->next, b = b->next, blocks++) {
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size, b->size);
    EXPECT_EQ(a->used, b->used);
  }
  EXPECT_GT(blocks, 2);
  // More taken after the cursor went lands behind what it took.
  const auto after = placeOf(mine, xdrArenaAlloc_(&mine, 16));
  for (size_t i = 0; i < taken.size(); i++) {
    const auto at = placeOf(mine, taken[i]);
    if (at.first == after.first) {
      EXPECT_GE(after.second, at.second + long(sizes[i])) << sizes[i];
    }
  }
  xdrArenaFree_(&mine);
  xdrArenaFree_(&theirs);
}

} // namespace
