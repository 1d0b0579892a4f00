// listSet: sorted sets of integers as chains of nodes, recycled through one
// process-wide free list so that sets rebuilt at every sampling cost no allocation.
#include "lib.h"

#include <cstdlib>

namespace {

// Nodes are taken from and given back at the front, so the last one freed is the first one reused.
listSet *FreeSet = nullptr;

// Gives one node back to the front of the free list.
void freeNode(listSet *node) {
  // This overwrites the node's own link, so a caller still walking a chain must read next before
  // giving the node up.
  node->next = FreeSet;
  FreeSet = node;
}

// Unlinks every negative element; these are the nodes the set operations marked.
listSet *dropNegatives(listSet *set) {
  // Holding the address of the link, not of a node, lets a marked first element be unlinked like
  // any other.
  listSet **link = &set;
  while (*link) {
    listSet *node = *link;
    if (node->elem < 0) {
      *link = node->next;
      freeNode(node);
    } else {
      link = &node->next;
    }
  }
  return set;
}

} // namespace

// A recycled node still carries its old element and link, so both are set whichever way the node
// was obtained.
listSet *listSetAlloc(int64_t elem) {
  listSet *node = FreeSet;
  if (node) {
    FreeSet = node->next;
  } else {
    node = static_cast<listSet *>(safe_calloc(1, sizeof(listSet)));
    if (!node) return nullptr;
  }
  node->elem = elem;
  node->next = nullptr;
  return node;
}

// Splices the whole chain onto the free list in its own order, so its first node is the next one
// handed out. Only the last link changes, but finding it takes a walk over the set.
void listSetFree(listSet *set) {
  if (!set) return;
  listSet *last = set;
  while (last->next) last = last->next;
  last->next = FreeSet;
  FreeSet = set;
}

// Releases only the nodes waiting on the free list; those still linked in a set stay valid.
void collectFreeSet() {
  while (FreeSet) {
    listSet *next = FreeSet->next;
    free(FreeSet);
    FreeSet = next;
  }
}

// The head changes when elem is smaller than every element: inserting 1 into {3, 5} returns the
// new node. Callers must therefore go on with the returned pointer.
listSet *listSetInsert(int64_t elem, listSet *set) {
  listSet **link = &set;
  while (*link && (*link)->elem < elem) link = &(*link)->next;
  if (*link && (*link)->elem == elem) return set;
  listSet *node = listSetAlloc(elem);
  if (!node) return nullptr;
  node->next = *link;
  *link = node;
  return set;
}

listSet *listSetDel(int64_t elem, listSet *set) {
  for (listSet **link = &set; *link; link = &(*link)->next) {
    if ((*link)->elem == elem) {
      listSet *node = *link;
      *link = node->next;
      freeNode(node);
      // One occurrence goes per call: deleting 2 from the union {1, 2, 2, 3} leaves {1, 2, 3}.
      break;
    }
  }
  return set;
}

int listSetMember(int64_t elem, listSet *set) {
  for (; set; set = set->next)
    if (set->elem == elem) return 1;
  return 0;
}

int listSetEqual(listSet *set1, listSet *set2) {
  for (; set1 && set2; set1 = set1->next, set2 = set2->next)
    if (set1->elem != set2->elem) return 0;
  // Both chains must have run out together, or {1} would equal {1, 2}.
  return !set1 && !set2 ? 1 : 0;
}

// Null comes back for an empty set as well as for a failed allocation.
listSet *listSetDuplicate(listSet *set) {
  listSet *copy = nullptr;
  // tail is the link to fill next, at first copy itself, so the first node needs no special case.
  listSet **tail = &copy;
  for (; set; set = set->next) {
    listSet *node = listSetAlloc(set->elem);
    if (!node) {
      listSetFree(copy);
      return nullptr;
    }
    *tail = node;
    tail = &node->next;
  }
  return copy;
}

// Relinks the nodes of both operands, which the caller must not use afterwards. Repeats across the
// sets stay: {1, 2} and {2, 3} give {1, 2, 2, 3}.
listSet *listSetUnion(listSet *set1, listSet *set2) {
  // The merge runs behind a head on the stack, so a union cannot fail and lose both
  // operands for want of a temporary node.
  listSet head{-1, nullptr};
  listSet *tail = &head;
  while (set1 && set2) {
    // On a tie the node of set1 goes first.
    listSet **from = set2->elem < set1->elem ? &set2 : &set1;
    tail->next = *from;
    tail = *from;
    *from = (*from)->next;
  }
  tail->next = set1 ? set1 : set2;
  return head.next;
}

// Consumes both sets; the result is made of set1's nodes. With {2, 4, 6, 8} and {1, 4, 5, 8, 9}, 2
// and 6 are marked -1 and dropped, leaving {4, 8}. Negative elements of set1 go too, even where
// set2 has them.
listSet *listSetIntersect(listSet *set1, listSet *set2) {
  listSet *a = set1, *b = set2;
  while (a && b) {
    if (a->elem == b->elem) {
      a = a->next;
      b = b->next;
    } else if (a->elem > b->elem) {
      b = b->next;
    } else {
      a->elem = -1;
      a = a->next;
    }
  }
  // Once set2 has run out, nothing left in set1 can have a partner.
  for (; a; a = a->next) a->elem = -1;
  listSetFree(set2);
  return dropNegatives(set1);
}

listSet *listSetSub(listSet *set1, listSet *set2) {
  if (!set1) {
    listSetFree(set2);
    return nullptr;
  }
  // No walk is made here, so negative elements of set1 survive, unlike on the path through
  // dropNegatives.
  if (!set2) return set1;
  listSet *a = set1, *b = set2;
  while (a && b) {
    if (a->elem == b->elem) {
      a->elem = -1;
      a = a->next;
      b = b->next;
    } else if (b->elem < a->elem) {
      b = b->next;
    } else {
      a = a->next;
    }
  }
  listSetFree(set2);
  return dropNegatives(set1);
}

// Keeps the elements from start to end, both included, and frees the others. The cuts rely on
// ascending order.
listSet *listSetSelect(int64_t start, int64_t end, listSet *set) {
  if (end < start) {
    listSetFree(set);
    return nullptr;
  }
  listSet *lastBelow = nullptr; // the last node below start
  listSet *lastIn = nullptr;    // the last node not above end
  for (listSet *n = set; n && n->elem <= end; n = n->next) {
    lastIn = n;
    if (n->elem < start) lastBelow = n;
  }
  // Either no element is at or below end, or the last such one is still below start: 5..6 on {1,
  // 2, 3, 4} stops with both pointers on 4.
  if (!lastIn || lastIn == lastBelow) {
    listSetFree(set);
    return nullptr;
  }
  listSet *after = lastIn->next;
  lastIn->next = nullptr;
  listSetFree(after);
  listSet *first = set;
  if (lastBelow) {
    // Taken before the cut, which would otherwise lose the way to the selected part.
    first = lastBelow->next;
    lastBelow->next = nullptr;
    listSetFree(set);
  }
  return first;
}

int listSetGetEle(int k, listSet *set) {
  if (k < 1) return 0;
  for (; set; set = set->next)
    if (--k == 0) return static_cast<int>(set->elem);
  return 0;
}

int listSetNumEle(listSet *set) {
  int n = 0;
  for (; set; set = set->next) n++;
  return n;
}

// The caller releases the array with free. len is written only on success, so an empty set leaves
// it as it was.
int *listSetToArray(listSet *set, int *len) {
  if (!set || !len) return nullptr;
  auto *array = static_cast<int *>(malloc(sizeof(int) * listSetNumEle(set)));
  if (!array) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  int n = 0;
  for (; set; set = set->next) array[n++] = static_cast<int>(set->elem);
  *len = n;
  return array;
}

listSetIterator *listSetIteratorCreate() {
  auto *iter = static_cast<listSetIterator *>(calloc(1, sizeof(listSetIterator)));
  if (!iter) vnerrno = VNE_NO_MEM;
  return iter;
}

void listSetIteratorAttach(listSet *set, listSetIterator *iter) {
  iter->pos = set;
}

// Steps past the element before handing out its address, so it does not rewind: a second call goes
// on with the next element. The pointer leads into the set, and writing through it changes the
// set.
int64_t *listSetIteratorBegin(listSetIterator *iter) {
  if (!iter->pos) return nullptr;
  int64_t *elem = &iter->pos->elem;
  iter->pos = iter->pos->next;
  return elem;
}

int64_t *listSetIteratorGetNext(listSetIterator *iter) {
  return listSetIteratorBegin(iter);
}

int64_t *listSetIteratorEnd(listSetIterator *) {
  return nullptr;
}

void listSetIteratorDetach(listSetIterator *iter) {
  iter->pos = nullptr;
}

// Frees the iterator alone; the set it was attached to still belongs to its owner.
void listSetIteratorDestroy(listSetIterator *iter) {
  if (!iter) return;
  listSetIteratorDetach(iter);
  free(iter);
}
