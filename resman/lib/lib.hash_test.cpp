// hTab: bucket counts, the signed byte hash, growth and relinking order, walk order,
// removal while walking and the data release rules.
#include "lib.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// The bucket that an entry sits in, found by scanning the buckets.
int bucketHolding(hTab *tab, hEnt *e) {
  // The scan compares link addresses and never hashes the key, so the tests check placement
  // independently of the table's own hash.
  for (int i = 0; i < tab->size; i++)
    for (hLinks *l = tab->slotPtr[i].fwPtr; l != &tab->slotPtr[i]; l = l->fwPtr)
      if (l == &e->links) return i;
  // Reached when the entry is linked in no bucket of this table.
  return -1;
}

// Copies each key into a string, so the result stays valid after the table and its key texts are
// freed.
std::vector<std::string> walk(hTab *tab) {
  std::vector<std::string> keys;
  sTab s;
  for (hEnt *e = h_firstEnt_(tab, &s); e; e = h_nextEnt_(&s)) keys.push_back(e->keyname);
  return keys;
}

// Keys that share one bucket of a table of the given size, found by the table itself.
std::vector<std::string> collidingKeys(int slots, int bucket, size_t count) {
  // The bucket must be below the bucket count that slots gives, otherwise the search never ends.
  // The keys share that bucket only until the table they are added to grows.
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < count; i++) {
    // A fresh table for each candidate holds a single entry, so it cannot grow and the bucket
    // found is that of the initial size.
    hTab probe;
    h_initTab_(&probe, slots);
    std::string key = "k" + std::to_string(i);
    hEnt *e = h_addEnt_(&probe, key.c_str(), nullptr);
    if (bucketHolding(&probe, e) == bucket) keys.push_back(key);
    h_freeRefTab_(&probe);
  }
  return keys;
}

// Doubling starts at 2 and stops at the first power not below the request: 5 slots pass 2 and 4,
// stop at 8 and give 9. Zero and negative requests count as 11, hence 16 + 1 = 17.
TEST(HashTable, BucketCountIsNextPowerOfTwoPlusOne) {
  const struct {
    int slots, size;
  } cases[] = {{-5, 17}, {0, 17},  {1, 3},   {2, 3},   {3, 5},     {4, 5},      {5, 9},
               {10, 17}, {11, 17}, {17, 33}, {64, 65}, {100, 129}, {1000, 1025}};
  for (auto c : cases) {
    hTab tab;
    h_initTab_(&tab, c.slots);
    EXPECT_EQ(tab.size, c.size) << c.slots;
    EXPECT_EQ(tab.numEnts, 0);
    EXPECT_EQ(h_TabEmpty_(&tab), 1);
    h_delTab_(&tab);
  }
}

// Worked for "ab" with 17 buckets: 97 % 17 = 12, then (12 * 128 + 98) % 17 = 1634 % 17 = 2. The
// byte 0xe9 lands in 12 of 17 whether read as -23 or as 233, so the 33-bucket case is the one that
// tells the two readings apart.
TEST(HashTable, KeysLandInTheBucketOfTheSignedByteHash) {
  const struct {
    int slots;
    const char *key;
    int bucket;
  } cases[] = {// 10 slots give 17 buckets, 17 give 33: with 33 buckets a byte above 127 lands
               // apart from where an unsigned reading would put it (2).
               {10, "ab", 2},
               {10, "host1", 1},
               {10, "\xe9", 12},
               {17, "\xe9", 14},
               {2, "a", 1}};
  for (auto c : cases) {
    hTab tab;
    h_initTab_(&tab, c.slots);
    hEnt *e = h_addEnt_(&tab, c.key, nullptr);
    EXPECT_EQ(bucketHolding(&tab, e), c.bucket) << c.key;
    h_delTab_(&tab);
  }
}

TEST(HashTable, SecondAddReturnsTheSameEntryAndKeepsItsData) {
  hTab tab;
  h_initTab_(&tab, 0);
  // Starts at neither 0 nor 1, so the checks prove that the add wrote the flag.
  int isNew = -1;
  hEnt *first = h_addEnt_(&tab, "host1", &isNew);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(first->hData, nullptr);
  int datum = 7;
  first->hData = &datum;
  hEnt *again = h_addEnt_(&tab, "host1", &isNew);
  EXPECT_EQ(again, first);
  EXPECT_EQ(isNew, 0);
  EXPECT_EQ(again->hData, &datum);
  EXPECT_EQ(tab.numEnts, 1);
  EXPECT_EQ(h_getEnt_(&tab, "host1"), first);
  // The data is a stack variable; h_delTab_ would pass it to free.
  h_freeRefTab_(&tab);
}

TEST(HashTable, KeysDifferingOnlyInCaseAreDistinct) {
  hTab tab;
  h_initTab_(&tab, 0);
  hEnt *upper = h_addEnt_(&tab, "Host", nullptr);
  hEnt *lower = h_addEnt_(&tab, "host", nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(h_getEnt_(&tab, "Host"), upper);
  EXPECT_EQ(h_getEnt_(&tab, "host"), lower);
  EXPECT_EQ(h_getEnt_(&tab, "HOST"), nullptr);
  h_freeRefTab_(&tab);
}

// The load is tested before the new entry is counted, against 1.5 * 17 = 25.5. The 26th key meets
// 25 entries and fits; the 27th meets 26 and triggers growth to bucketCount(34) = 64 + 1. The
// look-ups afterwards show that old keys were relinked by the new size, and that the 27th went to
// a bucket computed after the growth.
TEST(HashTable, TwentySeventhKeyGrowsSeventeenBucketsToSixtyFive) {
  hTab tab;
  h_initTab_(&tab, 0);
  for (int i = 0; i < 26; i++) h_addEnt_(&tab, ("key" + std::to_string(i)).c_str(), nullptr);
  EXPECT_EQ(tab.size, 17);
  h_addEnt_(&tab, "key26", nullptr);
  EXPECT_EQ(tab.size, 65);
  EXPECT_EQ(tab.numEnts, 27);
  for (int i = 0; i < 27; i++) {
    std::string key = "key" + std::to_string(i);
    hEnt *e = h_getEnt_(&tab, key.c_str());
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->keyname, key);
  }
  h_freeRefTab_(&tab);
}

TEST(HashTable, GrowthSizesFollowDoublingRule) {
  const struct {
    int slots, before, after;
  } cases[] = {{1, 3, 9}, {3, 5, 17}, {5, 9, 33}, {17, 33, 129}, {64, 65, 257}, {100, 129, 513}};
  for (auto c : cases) {
    hTab tab;
    h_initTab_(&tab, c.slots);
    ASSERT_EQ(tab.size, c.before);
    // Ends up counting the key whose add caused the growth too, so i - 1 is the number of entries
    // held just before. With 3 buckets the limit is 4.5, so five entries are held and the sixth
    // add grows the table.
    int i = 0;
    while (tab.size == c.before) h_addEnt_(&tab, ("g" + std::to_string(i++)).c_str(), nullptr);
    EXPECT_EQ(tab.size, c.after) << c.slots;
    // The growth happens when a new key meets a table holding 1.5 entries a bucket.
    EXPECT_EQ(i - 1, static_cast<int>((c.before * 3 + 1) / 2)) << c.slots;
    h_freeRefTab_(&tab);
  }
}

TEST(HashTable, GrowthReversesEntriesThatStayTogether) {
  // "H" (72) and "Q" (81) share bucket 0 of 3 buckets and bucket 0 of 9. Growth empties
  // each old bucket from its newest entry, so the pair comes out in reverse.
  hTab tab;
  h_initTab_(&tab, 2);
  h_addEnt_(&tab, "H", nullptr);
  h_addEnt_(&tab, "Q", nullptr);
  EXPECT_EQ(walk(&tab), (std::vector<std::string>{"Q", "H"}));
  // Fillers f0 to f2 bring the table to five entries, and f3 triggers the growth.
  for (int i = 0; tab.size == 3; i++) h_addEnt_(&tab, ("f" + std::to_string(i)).c_str(), nullptr);
  ASSERT_EQ(tab.size, 9);
  std::vector<std::string> order = walk(&tab);
  // Positions are compared instead of the whole walk, because fillers may land in bucket 0 as
  // well.
  auto h = std::find(order.begin(), order.end(), "H");
  auto q = std::find(order.begin(), order.end(), "Q");
  EXPECT_LT(h, q);
  EXPECT_EQ(bucketHolding(&tab, h_getEnt_(&tab, "H")), 0);
  EXPECT_EQ(bucketHolding(&tab, h_getEnt_(&tab, "Q")), 0);
  h_freeRefTab_(&tab);
}

TEST(HashTable, WalkVisitsBucketsInOrderEachNewestFirst) {
  hTab tab;
  h_initTab_(&tab, 0);
  std::vector<std::string> zero = collidingKeys(0, 0, 2);
  std::vector<std::string> five = collidingKeys(0, 5, 2);
  // Adding alternates between the buckets, so the expected walk can come neither from plain
  // insertion order nor from its reverse. Four entries stay far below the growth limit, which
  // keeps the probed buckets valid.
  for (const auto &k : {five[0], zero[0], five[1], zero[1]}) h_addEnt_(&tab, k.c_str(), nullptr);
  EXPECT_EQ(walk(&tab), (std::vector<std::string>{zero[1], zero[0], five[1], five[0]}));
  h_freeRefTab_(&tab);
}

// lh_addEnt_ cuts size to 1, and any hash modulo 1 is 0, so every key joins one list and h_getEnt_
// still finds it there. Forty entries are well past the load limit that h_addEnt_ would apply.
TEST(HashTable, OrderedListUseWalksNewestFirstAndNeverGrows) {
  hTab tab;
  h_initTab_(&tab, 0);
  std::vector<std::string> added;
  for (int i = 0; i < 40; i++) {
    added.push_back("n" + std::to_string(i));
    lh_addEnt_(&tab, added.back().c_str(), nullptr);
  }
  EXPECT_EQ(tab.size, 1);
  EXPECT_EQ(tab.numEnts, 40);
  std::vector<std::string> expect(added.rbegin(), added.rend());
  EXPECT_EQ(walk(&tab), expect);
  EXPECT_NE(h_getEnt_(&tab, "n17"), nullptr);
  h_freeRefTab_(&tab);
}

TEST(HashTable, RemovingEachEntryAsTheWalkReturnsItEmptiesTheTable) {
  for (auto remove : {h_delEnt_, h_rmEnt_, h_delRef_}) {
    hTab tab;
    h_initTab_(&tab, 4);
    for (int i = 0; i < 30; i++) {
      hEnt *e = h_addEnt_(&tab, ("r" + std::to_string(i)).c_str(), nullptr);
      // h_delEnt_ frees the data, so it needs a heap block; the other two leave data alone, and a
      // block given to them would leak.
      if (remove == h_delEnt_) e->hData = static_cast<int *>(malloc(sizeof(int)));
    }
    int seen = 0;
    sTab s;
    // The walk already holds the neighbour of the entry it returned, so freeing that entry is
    // harmless. Removing a different entry here could free the saved neighbour and break the next
    // step.
    for (hEnt *e = h_firstEnt_(&tab, &s); e; e = h_nextEnt_(&s)) {
      remove(&tab, e);
      seen++;
    }
    EXPECT_EQ(seen, 30);
    EXPECT_EQ(tab.numEnts, 0);
    EXPECT_EQ(h_TabEmpty_(&tab), 1);
    EXPECT_EQ(h_firstEnt_(&tab, &s), nullptr);
    h_delTab_(&tab);
  }
}

TEST(HashTable, EmptyAndReleasedTablesAnswerNull) {
  hTab tab;
  h_initTab_(&tab, 0);
  sTab s;
  EXPECT_EQ(h_firstEnt_(&tab, &s), nullptr);
  EXPECT_EQ(h_getEnt_(&tab, "x"), nullptr);
  h_addEnt_(&tab, "x", nullptr);
  // The release must come before the second h_initTab_ below, which overwrites slotPtr without
  // freeing the old array. Since size stays 17, walks and look-ups rely on the null slotPtr or the
  // zero count to stop.
  h_freeRefTab_(&tab);
  EXPECT_EQ(tab.slotPtr, nullptr);
  EXPECT_EQ(tab.numEnts, 0);
  EXPECT_EQ(tab.size, 17) << "size keeps its value";
  EXPECT_EQ(h_firstEnt_(&tab, &s), nullptr);
  EXPECT_EQ(h_getEnt_(&tab, "x"), nullptr);
  // A released header can be initialised again.
  h_initTab_(&tab, 3);
  EXPECT_NE(h_addEnt_(&tab, "y", nullptr), nullptr);
  h_freeRefTab_(&tab);
}

TEST(HashTable, AddToAReleasedHeaderFailsWithoutTouchingMemory) {
  hTab tab;
  h_initTab_(&tab, 0);
  h_delTab_(&tab);
  // Cleared so that the code checked below can come only from this add, which reports VNE_NO_MEM
  // for a null bucket array before it hashes the key.
  vnerrno = 0;
  EXPECT_EQ(h_addEnt_(&tab, "x", nullptr), nullptr);
  EXPECT_EQ(vnerrno, VNE_NO_MEM);
}

// A multiset, so that a pointer released twice shows up as a mismatch. The tests share it and must
// clear it first.
std::multiset<void *> released;
// Records without freeing, since the tests hand over addresses of stack variables.
void recordRelease(void *p) {
  released.insert(p);
}

TEST(HashTable, FreeTabPassesOnlyNonNullDataToTheReleaseFunction) {
  released.clear();
  hTab tab;
  h_initTab_(&tab, 0);
  int a = 1, b = 2;
  h_addEnt_(&tab, "a", nullptr)->hData = &a;
  h_addEnt_(&tab, "b", nullptr)->hData = &b;
  h_addEnt_(&tab, "none", nullptr);
  h_freeTab_(&tab, recordRelease);
  EXPECT_EQ(released, (std::multiset<void *>{&a, &b}));
  EXPECT_EQ(tab.slotPtr, nullptr);
}

TEST(HashTable, RefReleaseAndRemovalLeaveTheDataAlone) {
  released.clear();
  hTab tab;
  h_initTab_(&tab, 0);
  int a = 1, b = 2;
  h_addEnt_(&tab, "a", nullptr)->hData = &a;
  h_addEnt_(&tab, "b", nullptr)->hData = &b;
  h_rmEnt_(&tab, h_getEnt_(&tab, "a"));
  // Null entries return before the count is lowered, so one entry remains after the single real
  // removal.
  h_rmEnt_(&tab, nullptr);
  h_delEnt_(&tab, nullptr);
  EXPECT_EQ(tab.numEnts, 1);
  h_freeRefTab_(&tab); // ASan reports a free of the stack value if the data were touched
  EXPECT_TRUE(released.empty());
}

TEST(HashTable, ListPrimitivesAppendAtTailAndIgnoreNulls) {
  hLinks head, a, b;
  initList_(&head);
  initList_(nullptr);
  EXPECT_EQ(head.fwPtr, &head);
  // insList_ links an element in front of its destination, which for the head means at the tail.
  // It writes both links, so a and b need no initialising.
  insList_(&a, &head);
  insList_(&b, &head);
  insList_(nullptr, &head);
  insList_(&a, nullptr);
  // Without the guard for equal arguments, the head would be linked to itself and the list would
  // look empty.
  insList_(&head, &head);
  EXPECT_EQ(head.fwPtr, &a);
  EXPECT_EQ(a.fwPtr, &b);
  EXPECT_EQ(b.fwPtr, &head);
  EXPECT_EQ(head.bwPtr, &b);
  remList_(&a);
  EXPECT_EQ(head.fwPtr, &b);
  EXPECT_EQ(b.bwPtr, &head);
  EXPECT_EQ(a.fwPtr, &b) << "a removed element keeps its old links";
  remList_(nullptr);
  hLinks lone;
  initList_(&lone);
  // A self-linked element counts as being in no list, so removal leaves it unchanged.
  remList_(&lone);
  EXPECT_EQ(lone.fwPtr, &lone);
}

} // namespace
