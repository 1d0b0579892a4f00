// listSet: sorted insertion, the set algebra that consumes its operands, selection,
// the iterator and the recycling of nodes through the free list.
#include "lib.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <set>
#include <vector>

namespace {

listSet *makeSet(std::initializer_list<int64_t> elems) {
  listSet *set = nullptr;
  // The result is reassigned each time because a smaller element becomes the new head.
  for (int64_t e : elems) set = listSetInsert(e, set);
  return set;
}

// A chain exactly as given, for operands that insertion could not build (negatives
// among them, repeats).
listSet *chain(std::initializer_list<int64_t> elems) {
  listSet *head = nullptr, **tail = &head;
  for (int64_t e : elems) {
    *tail = listSetAlloc(e);
    tail = &(*tail)->next;
  }
  return head;
}

std::vector<int64_t> elems(listSet *set) {
  std::vector<int64_t> out;
  for (; set; set = set->next) out.push_back(set->elem);
  return out;
}

using V = std::vector<int64_t>;

class ListSet : public ::testing::Test {
protected:
  // Empties the free list after each test, so no test starts with nodes left by another.
  void TearDown() override { collectFreeSet(); }
};

TEST_F(ListSet, InsertKeepsAscendingOrderWithoutRepeats) {
  // The second 3 is ignored, so four values give three nodes.
  listSet *set = makeSet({5, 3, 9, 3});
  EXPECT_EQ(elems(set), (V{3, 5, 9}));
  // The three inserts cover the front, the middle and the end of the chain.
  set = listSetInsert(1, set);
  set = listSetInsert(7, set);
  set = listSetInsert(10, set);
  EXPECT_EQ(elems(set), (V{1, 3, 5, 7, 9, 10}));
  EXPECT_EQ(listSetMember(7, set), 1);
  EXPECT_EQ(listSetMember(8, set), 0);
  EXPECT_EQ(listSetNumEle(set), 6);
  // Deletes from the middle, then the head, then a value that is absent and must change nothing.
  set = listSetDel(5, set);
  set = listSetDel(1, set);
  set = listSetDel(42, set);
  EXPECT_EQ(elems(set), (V{3, 7, 9, 10}));
  listSetFree(set);
}

TEST_F(ListSet, AlgebraTable) {
  enum Op { Union, Intersect, Sub };
  const struct {
    Op op;
    std::initializer_list<int64_t> a, b;
    V expect;
  } cases[] = {
      {Union, {1, 2}, {2, 3}, {1, 2, 2, 3}},
      {Union, {}, {4}, {4}},
      {Union, {5}, {}, {5}},
      {Union, {1, 5, 9}, {2, 3, 10, 11}, {1, 2, 3, 5, 9, 10, 11}},
      {Intersect, {1, 2, 3}, {2, 3, 4}, {2, 3}},
      {Intersect, {-1, 2}, {2}, {2}},
      {Intersect, {1, 2, 3}, {}, {}},
      {Intersect, {1, 5}, {2, 6}, {}},
      {Intersect, {2, 4, 6, 8}, {1, 4, 5, 8, 9}, {4, 8}},
      {Sub, {1, 2, 3}, {2}, {1, 3}},
      {Sub, {1, 2}, {}, {1, 2}},
      {Sub, {}, {1}, {}},
      {Sub, {1, 2, 3}, {0, 1, 2, 3, 4}, {}},
      {Sub, {-1, 4, 6}, {6}, {4}},
  };
  for (const auto &c : cases) {
    // Built with chain because some operands hold -1, and the order given is the order the
    // operation meets.
    listSet *a = chain(c.a), *b = chain(c.b);
    listSet *r = c.op == Union       ? listSetUnion(a, b)
                 : c.op == Intersect ? listSetIntersect(a, b)
                                     : listSetSub(a, b);
    // The pointer difference is the index of the failing row in the table.
    EXPECT_EQ(elems(r), c.expect) << "case " << (&c - cases);
    // Only the result is freed: the operation has already taken over or released the nodes of both
    // operands.
    listSetFree(r);
  }
}

TEST_F(ListSet, UnionPutsTheFirstSetsNodeFirstOnEqualElements) {
  listSet *a = makeSet({2}), *b = makeSet({2});
  listSet *r = listSetUnion(a, b);
  // Compares addresses, since the values alone could not show which set's 2 came first.
  EXPECT_EQ(r, a);
  EXPECT_EQ(r->next, b);
  listSetFree(r);
}

TEST_F(ListSet, SubWithAnEmptySecondSetLeavesTheFirstUntouched) {
  listSet *a = chain({-3, 1});
  EXPECT_EQ(elems(listSetSub(a, nullptr)), (V{-3, 1})) << "no stripping without a walk";
  // Still valid after the call, because subtracting an empty set hands back the same chain.
  listSetFree(a);
}

TEST_F(ListSet, SelectTable) {
  const struct {
    int64_t start, end;
    V expect;
  } cases[] = {{2, 3, {2, 3}}, {5, 6, {}},           {3, 2, {}}, {0, 1, {1}},
               {4, 9, {4}},    {1, 4, {1, 2, 3, 4}}, {2, 2, {2}}};
  for (const auto &c : cases) {
    // Each case needs a new set, since the selection frees what it leaves out. The ranges cover a
    // reversed one, one above all elements and ones reaching past either end.
    listSet *r = listSetSelect(c.start, c.end, makeSet({1, 2, 3, 4}));
    EXPECT_EQ(elems(r), c.expect) << c.start << ".." << c.end;
    listSetFree(r);
  }
}

TEST_F(ListSet, GetEleCountsFromOneAndAnswersZeroOutside) {
  listSet *set = makeSet({4, 8, 15});
  EXPECT_EQ(listSetGetEle(1, set), 4);
  EXPECT_EQ(listSetGetEle(3, set), 15);
  EXPECT_EQ(listSetGetEle(0, set), 0);
  EXPECT_EQ(listSetGetEle(4, set), 0);
  EXPECT_EQ(listSetGetEle(-1, set), 0);
  listSetFree(set);
}

TEST_F(ListSet, EqualAndDuplicate) {
  EXPECT_EQ(listSetEqual(nullptr, nullptr), 1);
  listSet *a = makeSet({1}), *b = makeSet({1, 2});
  EXPECT_EQ(listSetEqual(a, b), 0);
  EXPECT_EQ(listSetEqual(b, a), 0);
  listSet *c = listSetDuplicate(b);
  // The copy must have nodes of its own; equal contents are checked next.
  EXPECT_NE(c, b);
  EXPECT_EQ(listSetEqual(b, c), 1);
  EXPECT_EQ(listSetDuplicate(nullptr), nullptr);
  listSetFree(a);
  listSetFree(b);
  listSetFree(c);
}

TEST_F(ListSet, ToArrayCopiesTheElementsInOrder) {
  listSet *set = makeSet({30, 10, 20});
  // Starts at a value no array length can have, so the 3 checked below must have been written by
  // the call.
  int len = -1;
  int *array = listSetToArray(set, &len);
  // An ASSERT leaves the test here, before a null array could be read.
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(V(array, array + len), (V{10, 20, 30}));
  free(array);
  EXPECT_EQ(listSetToArray(nullptr, &len), nullptr);
  EXPECT_EQ(listSetToArray(set, nullptr), nullptr);
  listSetFree(set);
}

TEST_F(ListSet, IteratorHandsOutTheElementsThemselves) {
  listSet *set = makeSet({3, 1, 2});
  listSetIterator *it = listSetIteratorCreate();
  ASSERT_NE(it, nullptr);
  listSetIteratorAttach(set, it);
  V seen;
  // The end marker is null, so the loop stops when the iterator has no node left. Each value is
  // recorded before it is multiplied, which is why seen holds the old values and the set the new
  // ones.
  for (int64_t *p = listSetIteratorBegin(it); p != listSetIteratorEnd(it);
       p = listSetIteratorGetNext(it)) {
    seen.push_back(*p);
    *p *= 10;
  }
  listSetIteratorDetach(it);
  EXPECT_EQ(seen, (V{1, 2, 3}));
  EXPECT_EQ(elems(set), (V{10, 20, 30}));
  // A null set is the empty set, so the first call already gives the end marker.
  listSetIteratorAttach(nullptr, it);
  EXPECT_EQ(listSetIteratorBegin(it), listSetIteratorEnd(it)) << "empty set";
  listSetIteratorDestroy(it);
  listSetFree(set);
}

TEST_F(ListSet, FreedNodesAreReusedUntilCollected) {
  listSet *set = makeSet({1, 2, 3});
  // The addresses are noted before the set is freed, to be compared with those handed out later.
  std::vector<listSet *> nodes = {set, set->next, set->next->next};
  listSetFree(set);
  std::vector<listSet *> again;
  for (int i = 0; i < 3; i++) again.push_back(listSetAlloc(100 + i));
  // The order matches too: the freed chain keeps its order on the free list and is handed out from
  // the front.
  EXPECT_EQ(again, nodes);
  EXPECT_EQ(again[0]->elem, 100);
  EXPECT_EQ(again[0]->next, nullptr);
  // Every allocated node is a chain of one, so each is freed by itself.
  for (listSet *n : again) listSetFree(n);
  collectFreeSet();
  // After collection the free list is empty, so the next node comes from the system;
  // ASan would report a use of the collected ones.
  listSet *fresh = listSetAlloc(7);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->elem, 7);
  listSetFree(fresh);
}

TEST_F(ListSet, OperationsGiveRemovedNodesToTheFreeList) {
  // Starts from an empty free list, so the nodes found there later can only come from the
  // subtraction.
  collectFreeSet();
  listSet *a = makeSet({1, 2, 3}), *b = makeSet({2});
  // Remembers the node holding 2, which can no longer be reached from the result.
  listSet *removed = a->next;
  listSet *r = listSetSub(a, b);
  EXPECT_EQ(elems(r), (V{1, 3}));
  // The removed node of a and the whole of b are the next two nodes handed out.
  listSet *x = listSetAlloc(0), *y = listSetAlloc(0);
  // Compared as sets, so the test does not depend on which of the two nodes was freed first.
  EXPECT_EQ((std::set<listSet *>{x, y}), (std::set<listSet *>{removed, b}));
  listSetFree(x);
  listSetFree(y);
  listSetFree(r);
}

} // namespace
