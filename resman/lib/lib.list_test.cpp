// slist, dlist, hashtable, nHtable, named trees and lsQueue: orders, removal during
// walks, sorted chains, ownership of data and the queue's error numbers.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads each element as an int. A null data pointer ends the loop early, which one of the tests
// below relies on.
std::vector<int> slistValues(slist *lh) {
  std::vector<int> out;
  slist_tr tr;
  slist_start_walk(lh, &tr);
  while (void *p = slist_walk(&tr)) out.push_back(*static_cast<int *>(p));
  return out;
}

// Shared by the tests that count callbacks; each resets it to 0 before the destroying call.
int released = 0;
// Counts without freeing or reading its argument, so it accepts stack variables and null pointers
// alike.
void countRelease(void *) {
  released++;
}

TEST(Slist, RemoveFindsTheOnlyElementAndTheLastOfALongerList) {
  int a = 1, b = 2, c = 3;
  slist *one = slist_init();
  slist_addlast(one, &a);
  EXPECT_EQ(slist_rm(one, &a), &a);
  EXPECT_EQ(one->num, 0);
  EXPECT_EQ(one->next, nullptr);
  EXPECT_EQ(slist_rm(one, &a), nullptr) << "empty list";
  slist_destroy(one);

  slist *lh = slist_init();
  slist_addlast(lh, &a);
  slist_addlast(lh, &b);
  // Added in front of 1 and 2, so the order becomes 3, 1, 2.
  slist_addfirst(lh, &c);
  EXPECT_EQ(slistValues(lh), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(slist_rm(lh, &b), &b);
  EXPECT_EQ(slistValues(lh), (std::vector<int>{3, 1}));
  int other = 1; // equal value, different pointer
  EXPECT_EQ(slist_rm(lh, &other), nullptr);
  EXPECT_EQ(lh->num, 2);
  // The list is now 3, 1: the last element holds a and the first holds c. Taking both empties it
  // for the null check that follows.
  EXPECT_EQ(slist_rmlast(lh), &a);
  EXPECT_EQ(slist_rmfirst(lh), &c);
  EXPECT_EQ(slist_rmfirst(lh), nullptr);
  EXPECT_EQ(slist_rm(nullptr, &a), nullptr);
  EXPECT_EQ(slist_addfirst(nullptr, &a), -1);
  slist_destroy(lh);
}

// Three elements with one null among them: all three nodes must go, but the callback runs twice.
TEST(Slist, DestroyFreeReleasesEveryElementButNeverPassesNullData) {
  released = 0;
  slist *lh = slist_init();
  int a = 1, b = 2;
  slist_addlast(lh, &a);
  slist_addlast(lh, nullptr);
  slist_addlast(lh, &b);
  EXPECT_EQ(lh->num, 3);
  slist_destroy_free(lh, countRelease); // ASan reports any element left behind
  EXPECT_EQ(released, 2);
  slist_destroy_free(nullptr, countRelease);
}

// Three elements are linked, yet the walk reports just the first, because null data and the end of
// the list give the same result. A null list or a null position ends at once.
TEST(Slist, WalkStopsAtAnElementHoldingNullData) {
  slist *lh = slist_init();
  int a = 1, b = 2;
  slist_addlast(lh, &a);
  slist_addlast(lh, nullptr);
  slist_addlast(lh, &b);
  EXPECT_EQ(slistValues(lh), (std::vector<int>{1}));
  slist_destroy(lh);
  slist_tr tr;
  slist_start_walk(nullptr, &tr);
  EXPECT_EQ(slist_walk(&tr), nullptr);
  EXPECT_EQ(slist_walk(nullptr), nullptr);
}

TEST(Slist, DupCopiesEntrySizeBytesIntoNewBlocksInOrder) {
  // A fixed-size record with its text inside, so copying sizeof(Rec) bytes copies everything and
  // no pointer is shared.
  struct Rec {
    int id;
    char name[8];
  };
  Rec r1{1, "one"}, r2{2, "two"};
  slist *src = slist_init();
  slist_addlast(src, &r1);
  slist_addlast(src, &r2);
  slist *copy = slist_dup(src, sizeof(Rec));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->num, 2);
  auto *c1 = static_cast<Rec *>(copy->next->data);
  auto *c2 = static_cast<Rec *>(copy->next->next->data);
  EXPECT_NE(c1, &r1);
  EXPECT_EQ(c1->id, 1);
  EXPECT_STREQ(c2->name, "two");
  // Changing the source after copying would show through if both lists pointed at the same block.
  r1.id = 99;
  EXPECT_EQ(c1->id, 1) << "the copy must not share the source's blocks";
  // The copy's blocks came from calloc and are freed with it; the source's data are stack records,
  // so just its nodes are destroyed.
  slist_destroy_free(copy, free);
  slist_destroy(src);
  EXPECT_EQ(slist_dup(nullptr, 4), nullptr);
}

// Collects the values from first to last. A node is returned rather than its data, so unlike the
// slist walk this one could pass a node holding null.
std::vector<int> dlistForward(dlist *l) {
  std::vector<int> out;
  dlist_tr tr;
  dlist_start_walk(l, &tr);
  while (dlist *n = dlist_walk_fw(&tr)) out.push_back(*static_cast<int *>(n->data));
  return out;
}

std::vector<int> dlistBackward(dlist *l) {
  std::vector<int> out;
  dlist_tr tr;
  dlist_start_walk(l, &tr);
  while (dlist *n = dlist_walk_bk(&tr)) out.push_back(*static_cast<int *>(n->data));
  return out;
}

// Every add returns the new count, hence 1 to 4. The values go in as 1, 3, then 0 in front, then 2
// before the node of 3, and the backward walk checks that the prev links agree with the next
// links.
TEST(Dlist, AddsCountAndWalksInBothDirections) {
  int v[4] = {0, 1, 2, 3};
  dlist *l = dlist_init();
  EXPECT_EQ(dlistForward(l), std::vector<int>{}) << "an empty walk ends at once";
  EXPECT_EQ(dlist_addlast(l, &v[1]), 1);
  EXPECT_EQ(dlist_addlast(l, &v[3]), 2);
  EXPECT_EQ(dlist_addfirst(l, &v[0]), 3);
  EXPECT_EQ(dlist_add_ent_front(l, l->prev, &v[2]), 4); // before the last node
  EXPECT_EQ(l->num, 4);
  EXPECT_EQ(dlistForward(l), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(dlistBackward(l), (std::vector<int>{3, 2, 1, 0}));
  dlist_destroy(l);
}

// From 10, 11, 12 the two ends are taken, leaving 11. An equal int at another address must not
// match; the original pointer does, and the count drops to 0.
TEST(Dlist, RemovalsReturnTheDataAndKeepTheCount) {
  int v[3] = {10, 11, 12};
  dlist *l = dlist_init();
  for (int &x : v) dlist_addlast(l, &x);
  EXPECT_EQ(dlist_rmfirst(l), &v[0]);
  EXPECT_EQ(dlist_rmlast(l), &v[2]);
  int twin = 11;
  EXPECT_EQ(dlist_find_rm(l, &twin), -1) << "found by pointer, not by value";
  EXPECT_EQ(dlist_find_rm(l, &v[1]), 0);
  EXPECT_EQ(l->num, 0);
  // On the empty ring the first node is the head itself, which must survive for the calls after
  // this one.
  EXPECT_EQ(dlist_rmfirst(l), nullptr);
  EXPECT_EQ(dlist_find_rm(l, &v[1]), -1);
  EXPECT_EQ(dlist_rmfirst(nullptr), nullptr);
  EXPECT_EQ(dlist_find_rm(nullptr, &v[1]), -1);
  dlist_destroy(l);
  dlist_destroy(nullptr);
}

TEST(Dlist, RemovingANodeAlreadyPassedDoesNotDisturbTheWalk) {
  // The walk's contract: the node last returned stays until the next step; removing
  // nodes already passed is fine.
  int v[3] = {1, 2, 3};
  dlist *l = dlist_init();
  for (int &x : v) dlist_addlast(l, &x);
  dlist_tr tr;
  dlist_start_walk(l, &tr);
  dlist *first = dlist_walk_fw(&tr);
  dlist *second = dlist_walk_fw(&tr);
  // The position is on the second node, and the next step reads that node's links alone, so
  // freeing the first has no effect on it.
  dlist_rm_ent(l, first);
  EXPECT_EQ(*static_cast<int *>(second->data), 2);
  EXPECT_EQ(*static_cast<int *>(dlist_walk_fw(&tr)->data), 3);
  EXPECT_EQ(dlist_walk_fw(&tr), nullptr);
  EXPECT_EQ(dlistForward(l), (std::vector<int>{2, 3}));
  dlist_destroy(l);
}

// dlist_rmlast returns null for these nodes although it removed them, so the destroy loop has to
// go by emptiness and not by the returned data.
TEST(Dlist, DestroyReleasesNodesHoldingNullData) {
  dlist *l = dlist_init();
  dlist_addlast(l, nullptr);
  dlist_addlast(l, nullptr);
  dlist_destroy(l); // ASan reports any node left behind
  SUCCEED();
}

// keys[i] was found in bucket buckets[i]; both follow iteration order.
struct Iterated {
  std::vector<std::string> keys;
  std::vector<int> buckets;
};

Iterated iterate(hashtable *tab) {
  Iterated out;
  hashtable_it it;
  ht_start_iterate(tab, &it);
  char *key;
  for (;;) {
    // Read before ht_iterate, which already moves listn to the bucket of the following entry.
    // After the call the number could belong to another key.
    int bucket = it.listn;
    if (!ht_iterate(&it, &key)) break;
    out.keys.push_back(key);
    out.buckets.push_back(bucket);
  }
  EXPECT_EQ(key, nullptr) << "the end stores a null key";
  return out;
}

// "ab" gives 97 * 256 + 98 = 24930, and 24930 % 17 = 8. The two nine-byte keys differ in their
// first byte alone; it is shifted out after eight more bytes, so both land in bucket 26. The
// literal with 0xFF is split because the hex escape would otherwise take in the letters after it.
TEST(Hashtable, KeysLandInTheBucketOfTheEightByteHash) {
  const struct {
    int size;
    const char *key;
    int bucket;
  } cases[] = {{17, "ab", 8},
               {101, "123456789", 26},
               {101, "x23456789", 26},
               // The first byte 0xFF stops the hash at once with all ones.
               {101,
                "\xff"
                "abc",
                static_cast<int>(UINT64_MAX % 101)},
               {101, "\xff", static_cast<int>(UINT64_MAX % 101)}};
  int value = 1;
  for (auto c : cases) {
    hashtable *tab = ht_create(c.size);
    ht_set(tab, c.key, &value);
    Iterated got = iterate(tab);
    // One key was set, so the first recorded bucket is that key's.
    ASSERT_EQ(got.buckets.size(), 1u);
    EXPECT_EQ(got.buckets[0], c.bucket) << c.key;
    ht_free(tab);
  }
}

TEST(Hashtable, ChainsStaySortedByKey) {
  // A single bucket puts the keys into one chain, so iteration order is chain order. strcmp goes
  // by byte value: "B" (66) comes before "a" (97), and "a" before the longer "ab".
  hashtable *tab = ht_create(1);
  int v = 0;
  for (const char *k : {"b", "a", "d", "c", "ab", "B"}) ht_set(tab, k, &v);
  EXPECT_EQ(iterate(tab).keys, (std::vector<std::string>{"B", "a", "ab", "b", "c", "d"}));
  ht_free(tab);
}

TEST(Hashtable, SetReplacesTheValueOfAnExistingKeyAndIgnoresNulls) {
  hashtable *tab = ht_create(17);
  int a = 1, b = 2;
  ht_set(tab, "k", &a);
  ht_set(tab, "k", &b);
  // A null value is ignored and does not delete the key, so the value b set just before stays.
  ht_set(tab, "k", nullptr);
  ht_set(tab, nullptr, &a);
  ht_set(nullptr, "k", &a);
  EXPECT_EQ(ht_get(tab, "k"), &b);
  EXPECT_EQ(iterate(tab).keys.size(), 1u);
  // Keys are case-sensitive.
  EXPECT_EQ(ht_get(tab, "K"), nullptr);
  EXPECT_EQ(ht_get(nullptr, "k"), nullptr);
  EXPECT_EQ(ht_get(tab, nullptr), nullptr);
  EXPECT_EQ(ht_rm(tab, "absent"), nullptr);
  EXPECT_EQ(ht_rm(tab, "k"), &b);
  EXPECT_EQ(ht_get(tab, "k"), nullptr);
  ht_free(tab);
  EXPECT_EQ(ht_create(0), nullptr);
  EXPECT_EQ(ht_create(-3), nullptr);
}

TEST(Hashtable, RemovingTheEntryJustIteratedKeepsTheIterationWhole) {
  // Twenty keys in three buckets make chains of several entries, so removals happen both inside a
  // chain and at the step to the next bucket.
  hashtable *tab = ht_create(3);
  std::vector<std::string> keys;
  int v = 0;
  for (int i = 0; i < 20; i++) {
    keys.push_back("key" + std::to_string(i));
    ht_set(tab, keys.back().c_str(), &v);
  }
  // The order of an undisturbed pass, taken before anything is removed, is what the removing pass
  // must reproduce.
  std::vector<std::string> expect = iterate(tab).keys;
  ASSERT_EQ(expect.size(), 20u);
  std::vector<std::string> seen;
  hashtable_it it;
  ht_start_iterate(tab, &it);
  char *key;
  while (ht_iterate(&it, &key)) {
    // Copied first, because ht_rm frees the string that key points to.
    seen.push_back(key);
    ht_rm(tab, seen.back().c_str());
  }
  EXPECT_EQ(seen, expect);
  EXPECT_TRUE(iterate(tab).keys.empty());
  ht_free(tab);
}

// ht_walk gives its callback no context argument, so the result is collected in a global that the
// test clears.
std::vector<std::string> walked;
void recordWalk(const char *key, void *) {
  walked.push_back(key);
}

TEST(Hashtable, WalkAndIterationVisitTheSameOrder) {
  hashtable *tab = ht_create(7);
  int v = 0;
  for (const char *k : {"m", "z", "a", "q", "host1", "host2"}) ht_set(tab, k, &v);
  walked.clear();
  ht_walk(tab, recordWalk);
  EXPECT_EQ(walked, iterate(tab).keys);
  released = 0;
  ht_destroy(tab, countRelease);
  // Six keys were set, and the values are released once per entry even though they all point at
  // the same int.
  EXPECT_EQ(released, 6);
  hashtable_it it;
  // Starting on a null table leaves an iterator that is already at its end; a null key pointer is
  // accepted, and so is a null iterator at the start.
  ht_start_iterate(nullptr, &it);
  EXPECT_EQ(ht_iterate(&it, nullptr), nullptr);
  ht_start_iterate(nullptr, nullptr);
}

// 22 % 17 and 5 % 17 are both 5, so the two keys share a chain. 22 is set first, yet 5 must come
// out first. Key 39 falls into the same bucket, but its null value is ignored.
TEST(NHtable, KeysSortWithinTheirBucket) {
  nHtable *tab = nht_create(17);
  int a = 1, b = 2;
  nht_set(tab, 22, &a);
  nht_set(tab, 5, &b);
  nHtable_it it;
  nht_start_iterate(tab, &it);
  // Starting the iteration already skips the empty buckets 0 to 4.
  EXPECT_EQ(it.listn, 5);
  // A value that is neither key, so the checks below show that each call stores into it.
  uint64_t key = 99;
  EXPECT_EQ(nht_iterate(&it, &key), &b);
  EXPECT_EQ(key, 5u);
  EXPECT_EQ(nht_iterate(&it, &key), &a);
  EXPECT_EQ(key, 22u);
  EXPECT_EQ(nht_iterate(&it, &key), nullptr);
  EXPECT_EQ(key, 0u);
  nht_set(tab, 22, &b);
  nht_set(tab, 39, nullptr);
  EXPECT_EQ(nht_get(tab, 22), &b);
  EXPECT_EQ(nht_get(tab, 39), nullptr);
  EXPECT_EQ(nht_rm(tab, 5), &b);
  EXPECT_EQ(nht_rm(tab, 5), nullptr);
  // The largest key checks that the full 64 bits are used for both the bucket and the comparison.
  uint64_t big = UINT64_MAX;
  nht_set(tab, big, &a);
  EXPECT_EQ(nht_get(tab, big), &a);
  nht_destroy(tab, nullptr);
}

TEST(NHtable, IterationSurvivesRemovalOfTheEntryJustReturned) {
  nHtable *tab = nht_create(5);
  int v = 0;
  // The keys 0, 7, 14 up to 203 spread over five buckets, six to each.
  for (uint64_t k = 0; k < 30; k++) nht_set(tab, k * 7, &v);
  nHtable_it it;
  nht_start_iterate(tab, &it);
  uint64_t key;
  std::vector<uint64_t> seen;
  while (nht_iterate(&it, &key)) {
    seen.push_back(key);
    nht_rm(tab, key);
  }
  EXPECT_EQ(seen.size(), 30u);
  // Ordering holds within a bucket, so neighbours are compared only when both leave the same
  // remainder modulo 5; at a bucket change the key may drop.
  for (size_t i = 1; i < seen.size(); i++)
    if (seen[i] % 5 == seen[i - 1] % 5) {
      EXPECT_LT(seen[i - 1], seen[i]);
    }
  nht_destroy(tab, nullptr);
}

// tr_free_node frees the name and the node with free, so both are allocated to match. Zeroed links
// make the node ready for tr_add_child.
tNode *node(const char *name) {
  auto *n = static_cast<tNode *>(calloc(1, sizeof(tNode)));
  n->name = strdup(name);
  return n;
}

std::vector<std::string> visits;
// Writes "(end)" for the closing call, where node and tree are both null. "?" would reveal a
// closing call that still carried a tree. The result 42 lets a test see that the walk passes on
// what its last call returned.
int recordVisit(tNode *n, tTop *t) {
  visits.push_back(n ? n->name : (t ? "?" : "(end)"));
  return 42;
}

// A new tree holds just its root, so the callback runs for "/" and once more for the end. The
// stored name gains a leading slash, and a null callback makes the walk return 0.
TEST(Tree, FreshTreeWalksTheRootThenTheEndCall) {
  tTop *tree = tr_init("jobs");
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->name, "/jobs");
  EXPECT_STREQ(tree->root->name, "/");
  EXPECT_NE(tree->node_tab, nullptr);
  EXPECT_EQ(tree->node_tab->size, 65536);
  EXPECT_EQ(tree->leafs->num, 0);
  visits.clear();
  EXPECT_EQ(tr_walk(tree, recordVisit), 42);
  EXPECT_EQ(visits, (std::vector<std::string>{"/", "(end)"}));
  EXPECT_EQ(tr_walk(nullptr, recordVisit), -1);
  EXPECT_EQ(tr_walk(tree, nullptr), 0);
  tr_destroy(tree, nullptr);
}

// root -> a (-> a2, a1), b (-> b1); children are added in front, so a is added last.
tTop *sampleTree() {
  tTop *tree = tr_init("t");
  tNode *b = tr_add_child(tree->root, node("b"));
  tNode *a = tr_add_child(tree->root, node("a"));
  tr_add_child(a, node("a1"));
  tr_add_child(a, node("a2"));
  tr_add_child(b, node("b1"));
  return tree;
}

// Node a has children and a right sibling, so the walk must come back to b after a1. Repeated
// tr_next_node calls have to give the same order without a stack and without the closing call.
TEST(Tree, WalkAndNextNodeFollowPreorder) {
  tTop *tree = sampleTree();
  visits.clear();
  tr_walk(tree, recordVisit);
  EXPECT_EQ(visits, (std::vector<std::string>{"/", "a", "a2", "a1", "b", "b1", "(end)"}));
  std::vector<std::string> next;
  for (tNode *n = tree->root; n; n = tr_next_node(n)) next.push_back(n->name);
  EXPECT_EQ(next, (std::vector<std::string>{"/", "a", "a2", "a1", "b", "b1"}));
  // A walk from a node covers its subtree and those of its right siblings.
  visits.clear();
  // The start node is a2, the first child of a. The walk takes a2 and its sibling a1 but does not
  // climb to b.
  tr_walk_node(tree, tree->root->child->child, recordVisit);
  EXPECT_EQ(visits, (std::vector<std::string>{"a2", "a1", "(end)"}));
  tr_destroy(tree, nullptr);
}

TEST(Tree, RemovingTheFirstChildPromotesItsRightSibling) {
  tTop *tree = sampleTree();
  tNode *a = tree->root->child;
  // a was the first child, so the root must now point at b, and b must lose its left link.
  EXPECT_EQ(tr_rm_node(a), a);
  EXPECT_STREQ(tree->root->child->name, "b");
  EXPECT_EQ(tree->root->child->left, nullptr);
  visits.clear();
  tr_walk(tree, recordVisit);
  EXPECT_EQ(visits, (std::vector<std::string>{"/", "b", "b1", "(end)"}));
  // The detached subtree is no longer reached from the root, so it is destroyed on its own. The
  // stale right pointer from a to b must not be followed, or b would be freed twice.
  tr_destroy_node(a, nullptr);
  tr_destroy(tree, nullptr);
}

TEST(Tree, DestroyReleasesEveryNodeOnceRootIncluded) {
  tTop *tree = sampleTree();
  released = 0;
  tr_destroy(tree, countRelease);
  // The root, a, b, a1, a2 and b1 make six. Their data is null, and the callback is still called
  // for each.
  EXPECT_EQ(released, 6);
  tr_destroy(nullptr, countRelease);
}

TEST(Tree, DestroyOfADeepChainDoesNotRecurse) {
  tTop *tree = tr_init("deep");
  tNode *at = tree->root;
  // tr_add_child returns the child, so each new node hangs below the previous one. With the root
  // the chain has 200001 nodes, too deep to rely on one stack frame per level.
  for (int i = 0; i < 200000; i++) at = tr_add_child(at, node("n"));
  released = 0;
  tr_destroy(tree, countRelease);
  EXPECT_EQ(released, 200001);
}

// Follows the links directly, from the sentinel's forw until the sentinel comes round again.
std::vector<int> queueValues(lsQueue *q) {
  std::vector<int> out;
  for (lsQueueEntry *e = q->start->forw; e != q->start; e = e->forw)
    out.push_back(*static_cast<int *>(e->data));
  return out;
}

// Queues made without a destroy function use free, so their values have to be allocated with
// malloc.
int *heapInt(int v) {
  int *p = static_cast<int *>(malloc(sizeof(int)));
  *p = v;
  return p;
}

// Written for lsQueueSearch_, which passes the wanted value and an entry's data. It would not suit
// lsQueueSort_, which passes entries.
int compareInt(void *val, void *data, int) {
  return *static_cast<int *>(val) - *static_cast<int *>(data);
}

// 2 and 3 are appended and 1 is put in front, giving positions 0 to 2. Searching and destroying 2
// leaves 1 and 3, which then leave through the two kinds of dequeue.
TEST(LsQueue, AppendAndAddFrontKeepOrderAndPositionsCountFromZero) {
  lsQueue *q;
  ASSERT_EQ(lsQueueInit_(&q, compareInt, nullptr), 0);
  lsQueueDataAppend_(heapInt(2), q);
  lsQueueDataAppend_(heapInt(3), q);
  lsQueueDataAddFront_(heapInt(1), q);
  EXPECT_EQ(queueValues(q), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*static_cast<int *>(lsQueueDataGet_(0, q)), 1);
  EXPECT_EQ(*static_cast<int *>(lsQueueDataGet_(2, q)), 3);
  EXPECT_EQ(lsQueueDataGet_(3, q), nullptr);
  EXPECT_EQ(lsQueueDataGet_(-1, q), nullptr);
  EXPECT_EQ(lsQueueDataGet_(0, nullptr), nullptr);
  int two = 2;
  lsQueueEntry *found = lsQueueSearch_(0, &two, q);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*static_cast<int *>(found->data), 2);
  lsQueueEntryDestroy_(found, q);
  EXPECT_EQ(queueValues(q), (std::vector<int>{1, 3}));
  void *data = nullptr;
  EXPECT_EQ(lsQueueDequeueData_(q, &data), 1);
  EXPECT_EQ(*static_cast<int *>(data), 1);
  // A dequeued value belongs to the caller, so the test frees it; below, the second dequeue hands
  // over the entry as well.
  free(data);
  lsQueueEntry *e = lsQueueDequeue_(q);
  EXPECT_EQ(e->forw, nullptr);
  EXPECT_EQ(e->back, nullptr);
  free(e->data);
  free(e);
  EXPECT_EQ(lsQueueDequeue_(q), nullptr);
  // data still holds the freed pointer, but an empty queue neither reads nor writes it.
  EXPECT_EQ(lsQueueDequeueData_(q, &data), 0);
  lsQueueDestroy_(q); // the default destroy function is the system deallocator
}

TEST(LsQueue, SearchWithoutACompareFunctionFindsNothing) {
  lsQueue *q;
  lsQueueInit_(&q, nullptr, nullptr);
  int one = 1;
  lsQueueDataAppend_(heapInt(1), q);
  EXPECT_EQ(lsQueueSearch_(0, &one, q), nullptr);
  lsQueueDestroy_(q);
}

TEST(LsQueue, LinkingIntoAQueueWithoutSentinelFailsWithErrorTwo) {
  // Built on the stack with a null start, so the linking functions have no ring to link into.
  lsQueue broken{nullptr, nullptr, free};
  lsQueueEntry e{};
  vnerrno = 0;
  EXPECT_EQ(lsQueueEntryAppend_(&e, &broken), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  vnerrno = 0;
  EXPECT_EQ(lsQueueEntryAddFront_(&e, &broken), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
  vnerrno = 0;
  // This path allocates an entry before linking fails. The entry must be freed, and the data, here
  // a stack object, left alone.
  EXPECT_EQ(lsQueueDataAppend_(&e, &broken), -1);
  EXPECT_EQ(vnerrno, VNE_MSG_IO);
}

// 0 tells lsQueueSetAdd_ to move the entry; neverMember's nonzero result makes it drop the entry.
int alwaysMember(lsQueueEntry *, lsQueue *) {
  return 0;
}
int neverMember(lsQueueEntry *, lsQueue *) {
  return 1;
}

// The entries themselves are moved, so q1 ends with 1, 2, 3, 4 and later frees the values that
// began in q2, while q2 is left empty but usable.
TEST(LsQueue, SetAddWithEveryEntryAcceptedMovesTheSecondQueueInOrder) {
  lsQueue *q1, *q2;
  lsQueueInit_(&q1, nullptr, nullptr);
  lsQueueInit_(&q2, nullptr, nullptr);
  lsQueueDataAppend_(heapInt(1), q1);
  for (int v : {2, 3, 4}) lsQueueDataAppend_(heapInt(v), q2);
  lsQueueSetAdd_(q1, q2, alwaysMember);
  EXPECT_EQ(queueValues(q1), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(queueValues(q2).empty());
  lsQueueDestroy_(q1);
  lsQueueDestroy_(q2);
}

std::vector<int> destroyed;
// Records the value without freeing it, because the test queues stack variables.
void recordDestroy(void *p) {
  destroyed.push_back(*static_cast<int *>(p));
}

// Both entries of q2 are dropped. The pointer to 7 is also in q1, so just its entry is freed; 8 is
// held nowhere else and goes to q2's destroy function. Destroying q1 then adds 7, once.
TEST(LsQueue, SetAddReleasesDroppedDataUnlessTheFirstQueueHoldsIt) {
  destroyed.clear();
  lsQueue *q1, *q2;
  lsQueueInit_(&q1, nullptr, recordDestroy);
  lsQueueInit_(&q2, nullptr, recordDestroy);
  int shared = 7, own = 8;
  lsQueueDataAppend_(&shared, q1);
  lsQueueDataAppend_(&shared, q2);
  lsQueueDataAppend_(&own, q2);
  lsQueueSetAdd_(q1, q2, neverMember);
  EXPECT_EQ(destroyed, std::vector<int>{8});
  EXPECT_EQ(queueValues(q1), std::vector<int>{7});
  EXPECT_TRUE(queueValues(q2).empty());
  lsQueueDestroy_(q1);
  lsQueueDestroy_(q2);
  EXPECT_EQ(destroyed, (std::vector<int>{8, 7}));
}

// order is the position at insertion, which makes entries of equal rank distinguishable after
// sorting.
struct Ranked {
  int rank;
  int order;
};

// lsQueueSort_ passes entries, so the data pointer has to be fetched from each before ranks can be
// compared.
int compareRank(void *a, void *b, int) {
  auto *x = static_cast<Ranked *>(static_cast<lsQueueEntry *>(a)->data);
  auto *y = static_cast<Ranked *>(static_cast<lsQueueEntry *>(b)->data);
  return x->rank - y->rank;
}

// The ranks go in as 3, 1, 2, 1, 3. Rank 1 comes out first with orders 1 and 3, then 2, then rank
// 3 with orders 0 and 4.
TEST(LsQueue, SortPutsTheLowestRankFirstAndKeepsTiesInOrder) {
  lsQueue *q;
  lsQueueInit_(&q, compareRank, nullptr);
  Ranked items[] = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}};
  for (auto &r : items) lsQueueDataAppend_(&r, q);
  EXPECT_EQ(lsQueueSort_(q, 0), 0);
  std::vector<std::pair<int, int>> got;
  for (lsQueueEntry *e = q->start->forw; e != q->start; e = e->forw) {
    auto *r = static_cast<Ranked *>(e->data);
    got.emplace_back(r->rank, r->order);
    // The sort relinks the whole ring, so the back links are checked along with the order.
    EXPECT_EQ(e->forw->back, e);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 4}}));
  // The default destroy function is free, which must not receive stack items. The entries are
  // taken out and freed singly, so the final destroy finds an empty queue.
  q->destroy = nullptr; // the items live on the stack
  while (lsQueueEntry *e = lsQueueDequeue_(q)) free(e);
  lsQueueDestroy_(q);
}

// hdata carries the running total, the way lsQueueIter_ lets a callback keep state without a
// global.
void sumInto(void *data, void *hdata) {
  *static_cast<int *>(hdata) += *static_cast<int *>(data);
}

TEST(LsQueue, IterVisitsFrontToBackAndDestroyAllLeavesAUsableQueue) {
  lsQueue *q;
  lsQueueInit_(&q, nullptr, nullptr);
  for (int v : {1, 2, 3}) lsQueueDataAppend_(heapInt(v), q);
  int sum = 0;
  lsQueueIter_(q, sumInto, &sum);
  EXPECT_EQ(sum, 6);
  // Removes the entries but keeps the sentinel, so the append of 5 works on the same queue.
  lsQueueEntryDestroyAll_(q);
  EXPECT_TRUE(queueValues(q).empty());
  lsQueueDataAppend_(heapInt(5), q);
  EXPECT_EQ(queueValues(q), std::vector<int>{5});
  lsQueueDestroy_(q);
}

} // namespace
