// hTab: the string-keyed hash table on intrusive circular lists, with its walk.
// Bucket counts, growth and relinking order are fixed because callers print walks.
#include "lib.h"

#include <cstdlib>
#include <cstring>

namespace {

hLinks *asLinks(hEnt *e) {
  return &e->links;
}
hEnt *asEnt(hLinks *l) {
  return reinterpret_cast<hEnt *>(l);
}

bool listEmpty(const hLinks *head) {
  return head->fwPtr == head;
}

// A power of two plus one, so that the byte-wise hash spreads over every bucket.
int bucketCount(int numSlots) {
  if (numSlots <= 0) numSlots = 11;
  int size = 2;
  while (size < numSlots) size *= 2;
  return size + 1;
}

unsigned bucketOf(const char *key, int size) {
  uint32_t ha = 0;
  for (const char *p = key; *p; p++) {
    // The byte counts as signed, as the peers that share these tables compute it.
    int32_t c = static_cast<signed char>(*p);
    ha = (ha * 128u + static_cast<uint32_t>(c)) % static_cast<uint32_t>(size);
  }
  return ha;
}

hLinks *newBuckets(int size) {
  auto *slots = static_cast<hLinks *>(malloc(sizeof(hLinks) * size));
  if (!slots) return nullptr;
  for (int i = 0; i < size; i++) initList_(&slots[i]);
  return slots;
}

hEnt *findIn(hLinks *head, const char *key) {
  for (hLinks *l = head->bwPtr; l != head; l = l->bwPtr)
    if (strcmp(asEnt(l)->keyname, key) == 0) return asEnt(l);
  return nullptr;
}

// Relinks every entry into a table about four times as large. When the new array
// cannot be had the table keeps its size: only the load factor suffers.
void growTable(hTab *tab) {
  int newSize = bucketCount(2 * tab->size);
  hLinks *slots = newBuckets(newSize);
  if (!slots) return;
  hLinks *old = tab->slotPtr;
  int oldSize = tab->size;
  tab->slotPtr = slots;
  tab->size = newSize;
  tab->numEnts = 0;
  for (int i = 0; i < oldSize; i++) {
    while (!listEmpty(&old[i])) {
      hLinks *l = old[i].bwPtr;
      remList_(l);
      insList_(l, &tab->slotPtr[bucketOf(asEnt(l)->keyname, tab->size)]);
      tab->numEnts++;
    }
  }
  free(old);
}

hEnt *addEnt(hTab *tab, const char *key, int *newPtr, bool grows) {
  if (!tab->slotPtr) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  hLinks *bucket = &tab->slotPtr[bucketOf(key, tab->size)];
  if (hEnt *e = findIn(bucket, key)) {
    if (newPtr) *newPtr = 0;
    return e;
  }
  auto *e = static_cast<hEnt *>(malloc(sizeof(hEnt)));
  char *copy = e ? putstr_(key) : nullptr;
  if (!copy) {
    free(e);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  if (grows && tab->numEnts >= 1.5 * tab->size) {
    growTable(tab);
    bucket = &tab->slotPtr[bucketOf(key, tab->size)];
  }
  tab->numEnts++;
  e->hData = nullptr;
  e->keyname = copy;
  insList_(asLinks(e), bucket);
  if (newPtr) *newPtr = 1;
  return e;
}

void unlinkEnt(hTab *tab, hEnt *e) {
  remList_(asLinks(e));
  free(e->keyname);
  free(e);
  tab->numEnts--;
}

enum class DataRule { Free, Func, Keep };

void releaseTab(hTab *tab, DataRule rule, HTAB_DATA_DESTROY_FUNC_T freeFunc) {
  if (tab->slotPtr) {
    for (int i = 0; i < tab->size; i++) {
      hLinks *head = &tab->slotPtr[i];
      while (!listEmpty(head)) {
        hEnt *e = asEnt(head->bwPtr);
        remList_(asLinks(e));
        free(e->keyname);
        if (e->hData && rule == DataRule::Func) freeFunc(e->hData);
        if (e->hData && rule == DataRule::Free) free(e->hData);
        free(e);
      }
    }
    free(tab->slotPtr);
  }
  tab->slotPtr = nullptr;
  tab->numEnts = 0;
}

} // namespace

void initList_(hLinks *headPtr) {
  if (!headPtr) return;
  headPtr->fwPtr = headPtr;
  headPtr->bwPtr = headPtr;
}

void insList_(hLinks *elemPtr, hLinks *destPtr) {
  if (!elemPtr || !destPtr || elemPtr == destPtr) return;
  elemPtr->bwPtr = destPtr->bwPtr;
  elemPtr->fwPtr = destPtr;
  destPtr->bwPtr->fwPtr = elemPtr;
  destPtr->bwPtr = elemPtr;
}

void remList_(hLinks *elemPtr) {
  if (!elemPtr || elemPtr->fwPtr == elemPtr) return;
  elemPtr->bwPtr->fwPtr = elemPtr->fwPtr;
  elemPtr->fwPtr->bwPtr = elemPtr->bwPtr;
}

void h_initTab_(hTab *tabPtr, int numSlots) {
  tabPtr->size = bucketCount(numSlots);
  tabPtr->numEnts = 0;
  tabPtr->slotPtr = newBuckets(tabPtr->size);
  if (!tabPtr->slotPtr) vnerrno = VNE_NO_MEM;
}

hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newPtr) {
  return addEnt(tabPtr, key, newPtr, true);
}

hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newPtr) {
  // One bucket of the array as allocated serves as the ordered list.
  if (tabPtr->size > 1) tabPtr->size = 1;
  return addEnt(tabPtr, key, newPtr, false);
}

hEnt *h_getEnt_(hTab *tabPtr, const char *key) {
  if (tabPtr->numEnts == 0 || !tabPtr->slotPtr) return nullptr;
  return findIn(&tabPtr->slotPtr[bucketOf(key, tabPtr->size)], key);
}

void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr) {
  if (!hEntPtr) return;
  free(hEntPtr->hData);
  unlinkEnt(tabPtr, hEntPtr);
}

void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr) {
  if (!hEntPtr) return;
  unlinkEnt(tabPtr, hEntPtr);
}

void h_delRef_(hTab *tabPtr, hEnt *hEntPtr) {
  h_rmEnt_(tabPtr, hEntPtr);
}

void h_freeTab_(hTab *tabPtr, HTAB_DATA_DESTROY_FUNC_T freeFunc) {
  releaseTab(tabPtr, freeFunc ? DataRule::Func : DataRule::Free, freeFunc);
}

void h_delTab_(hTab *tabPtr) {
  h_freeTab_(tabPtr, nullptr);
}

void h_freeRefTab_(hTab *tabPtr) {
  releaseTab(tabPtr, DataRule::Keep, nullptr);
}

int h_TabEmpty_(hTab *tabPtr) {
  return tabPtr->numEnts == 0 ? 1 : 0;
}

hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr) {
  sPtr->tabPtr = tabPtr;
  sPtr->nIndex = 0;
  sPtr->hEntPtr = nullptr;
  sPtr->hList = nullptr;
  if (!tabPtr->slotPtr) return nullptr;
  return h_nextEnt_(sPtr);
}

hEnt *h_nextEnt_(sTab *sPtr) {
  hTab *tab = sPtr->tabPtr;
  // The older neighbour is taken before an entry is handed out, so the caller may
  // remove the entry it holds.
  while (!sPtr->hEntPtr || asLinks(sPtr->hEntPtr) == sPtr->hList) {
    if (sPtr->nIndex >= tab->size) return nullptr;
    hLinks *head = &tab->slotPtr[sPtr->nIndex++];
    if (!listEmpty(head)) {
      sPtr->hList = head;
      sPtr->hEntPtr = asEnt(head->bwPtr);
    }
  }
  hEnt *e = sPtr->hEntPtr;
  sPtr->hEntPtr = asEnt(e->links.bwPtr);
  return e;
}
