// lib.containers.h: the hash tables, linked lists and queues of the library.
#pragma once

#include "vorn.h"

// An hTab is used through h_addEnt_ or through lh_addEnt_ (one ordered list), never
// both. Allocation failures leave the table consistent and set vnerrno VNE_NO_MEM.
void h_initTab_(hTab *tabPtr, int numSlots);
// The entry of key, made with null data when absent (*newPtr 1), else 0 in *newPtr.
// Null with vnerrno VNE_NO_MEM when a new entry cannot be made.
hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
hEnt *h_getEnt_(hTab *tabPtr, const char *key);
// Frees the entry's data with the system deallocator.
void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr);
// Leave the entry's data to the caller.
void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr);
void h_delRef_(hTab *tabPtr, hEnt *hEntPtr);
void h_freeTab_(hTab *tabPtr, HTAB_DATA_DESTROY_FUNC_T freeFunc);
void h_delTab_(hTab *tabPtr);
void h_freeRefTab_(hTab *tabPtr);
int h_TabEmpty_(hTab *tabPtr);
// A walk visits the buckets in order, each from its newest entry; the caller may
// remove the entry it was just given and go on.
hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr);
hEnt *h_nextEnt_(sTab *sPtr);
// The place of key in its chain of the table: the link to its entry, or the link where a new
// entry goes. It stays right until the table changes, so that a look-up and then an insert
// walk the chain once.
nHentry **nht_place_(nHtable *table, uint64_t key);
// The value that place holds for key (from nht_place_), or null.
inline void *nht_at_(nHentry *const *place, uint64_t key) {
  return *place && (*place)->key == key ? (*place)->value : nullptr;
}
// Stores value under key at place (from nht_place_, the table unchanged since) as nht_set
// does: a new entry where key has none, else its value replaced. False, with vnerrno
// VNE_NO_MEM, when a new entry cannot be made.
bool nht_set_at_(nHentry **place, uint64_t key, void *value);
void initList_(hLinks *headPtr);
void insList_(hLinks *elemPtr, hLinks *destPtr);
void remList_(hLinks *elemPtr);

int lsQueueInit_(lsQueue **head, lsQueueCompareFn compareFunc, lsQueueDestroyFn destroyFunc);
int lsQueueEntryAppend_(lsQueueEntry *entry, lsQueue *head);
int lsQueueEntryAddFront_(lsQueueEntry *entry, lsQueue *head);
int lsQueueDataAppend_(void *data, lsQueue *head);
int lsQueueDataAddFront_(void *data, lsQueue *head);
lsQueueEntry *lsQueueDequeue_(lsQueue *head);
int lsQueueDequeueData_(lsQueue *head, void **data);
void lsQueueEntryRemove_(lsQueueEntry *entry);
void lsQueueEntryDestroy_(lsQueueEntry *entry, lsQueue *head);
void lsQueueEntryDestroyAll_(lsQueue *head);
void lsQueueDestroy_(lsQueue *head);
void *lsQueueDataGet_(int i, lsQueue *head);
lsQueueEntry *lsQueueSearch_(int hint, void *val, lsQueue *head);
void lsQueueIter_(lsQueue *head, void (*func)(void *data, void *hdata), void *hdata);
void lsQueueSetAdd_(lsQueue *head1, lsQueue *head2,
                    int (*memberFunc)(lsQueueEntry *entry, lsQueue *head));
// Ascending by the compare function, ties kept in order; 0, or -1 with vnerrno VNE_NO_MEM.
int lsQueueSort_(lsQueue *head, int hint);
