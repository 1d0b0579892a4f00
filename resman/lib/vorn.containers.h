// vorn.containers.h: the hash tables, lists, trees and list-sets.
#pragma once

#include "lib.export.h"

#include <cstdint>

// Links of an intrusive circular doubly linked list. A head is an hLinks of its own;
// an empty list's head points to itself both ways.
struct hLinks {
  hLinks *fwPtr;
  hLinks *bwPtr;
};

// One entry of an hTab. links comes first, so that an entry is its own list element.
struct hEnt {
  hLinks links;
  int *hData;    // the caller's pointer, of whatever type it likes
  char *keyname; // the table's own copy of the key
};

// The string-keyed hash table. The header belongs to the caller; the table owns the
// bucket array, the entries and the key copies.
struct hTab {
  hLinks *slotPtr; // size bucket heads, or null once released
  int numEnts;
  int size;
};

// The state of one walk over an hTab, kept by the caller.
struct sTab {
  hTab *tabPtr;
  int nIndex;    // the next bucket to open
  hEnt *hEntPtr; // the entry the walk considers next (may be the bucket head)
  hLinks *hList; // the head of the bucket being walked
};

typedef void (*HTAB_DATA_DESTROY_FUNC_T)(void *);

// Singly linked list: one record type for the head (num, next) and the elements
// (data, next).
struct slist {
  int num;
  void *data;
  slist *next;
};

struct slist_tr {
  slist *p; // the element the walk returns next
};

VN_EXPORT slist *slist_init();
VN_EXPORT int slist_addfirst(slist *lh, void *ptr);
VN_EXPORT int slist_addlast(slist *lh, void *ptr);
VN_EXPORT void *slist_rmfirst(slist *lh);
VN_EXPORT void *slist_rmlast(slist *lh);
VN_EXPORT void *slist_rm(slist *lh, void *ptr);
VN_EXPORT void slist_start_walk(slist *lh, slist_tr *pos);
// An element holding null data looks like the end of the walk.
VN_EXPORT void *slist_walk(slist_tr *pos);
// Null when src is null or memory runs out (vnerrno VNE_NO_MEM; nothing is left allocated).
VN_EXPORT slist *slist_dup(slist *src, int entry_size);
VN_EXPORT void slist_destroy(slist *lh);
VN_EXPORT void slist_destroy_free(slist *lh, void (*free_data)(void *));

// Circular doubly linked list with a head node (num counts the elements).
struct dlist {
  dlist *next;
  dlist *prev;
  int num;
  void *data;
};

struct dlist_tr {
  dlist *l; // the head of the list walked
  dlist *p; // the node last returned, the head at the start
};

VN_EXPORT dlist *dlist_init();
// The add calls return the new element count, or -1 with vnerrno VNE_NO_MEM when no node can
// be made (the list is left as it was).
VN_EXPORT int dlist_addfirst(dlist *l, void *data);
VN_EXPORT int dlist_addlast(dlist *l, void *data);
VN_EXPORT int dlist_add_ent_front(dlist *l, dlist *ent, void *data);
VN_EXPORT void *dlist_rm_ent(dlist *l, dlist *el);
VN_EXPORT void *dlist_rmfirst(dlist *l);
VN_EXPORT void *dlist_rmlast(dlist *l);
VN_EXPORT int dlist_find_rm(dlist *l, void *data);
VN_EXPORT void dlist_destroy(dlist *l);
VN_EXPORT void dlist_start_walk(dlist *l, dlist_tr *tr);
// The node last returned must stay in the list until the next step.
VN_EXPORT dlist *dlist_walk_fw(dlist_tr *tr);
VN_EXPORT dlist *dlist_walk_bk(dlist_tr *tr);

// String-keyed table with copied keys and chains kept sorted by key; it never grows.
struct hashentry {
  char *key;
  void *value;
  hashentry *next;
};

struct hashtable {
  int size;
  hashentry **table;
};

struct hashtable_it {
  hashtable *tab;
  hashentry *e; // the entry returned next
  int listn;    // the bucket of e
};

VN_EXPORT hashtable *ht_create(int size);
// A new key that cannot be stored leaves the table as it was, with vnerrno VNE_NO_MEM.
VN_EXPORT void ht_set(hashtable *tab, const char *key, void *value);
VN_EXPORT void *ht_get(hashtable *tab, const char *key);
VN_EXPORT void *ht_rm(hashtable *tab, const char *key);
VN_EXPORT void ht_destroy(hashtable *tab, void (*destroy_data)(void *));
VN_EXPORT void ht_free(hashtable *tab);
VN_EXPORT void ht_walk(hashtable *tab, void (*f)(const char *key, void *value));
VN_EXPORT void ht_start_iterate(hashtable *tab, hashtable_it *it);
// The entry just returned may be removed before the next call.
VN_EXPORT void *ht_iterate(hashtable_it *it, char **key);

// The same with unsigned 64-bit keys; a key's bucket is the key modulo size.
struct nHentry {
  uint64_t key;
  void *value;
  nHentry *next;
};

struct nHtable {
  int size;
  nHentry **table;
};

struct nHtable_it {
  nHtable *tab;
  nHentry *e;
  int listn;
};

VN_EXPORT nHtable *nht_create(int size);
VN_EXPORT void nht_set(nHtable *table, uint64_t key, void *value);
VN_EXPORT void *nht_get(nHtable *table, uint64_t key);
VN_EXPORT void *nht_rm(nHtable *table, uint64_t key);
VN_EXPORT void nht_destroy(nHtable *table, void (*destroy_data)(void *));
VN_EXPORT void nht_start_iterate(nHtable *table, nHtable_it *it);
VN_EXPORT void *nht_iterate(nHtable_it *it, uint64_t *key);

// Named trees: first-child and sibling links. Nodes other than the root are made by
// the owner, zero-filled, with a name of their own from the system heap.
struct tNode {
  void *data;
  char *name;
  tNode *left;  // previous sibling
  tNode *right; // next sibling
  tNode *parent;
  tNode *child; // first child
};

struct tTop {
  char *name;          // "/" followed by the name given at creation
  hashtable *node_tab; // the owner's index of nodes by name (65536 buckets)
  tNode *root;         // named "/", without data
  slist *leafs;        // the owner's list of leaves
};

VN_EXPORT tTop *tr_init(const char *name);
VN_EXPORT tNode *tr_add_child(tNode *parent, tNode *child);
VN_EXPORT tNode *tr_rm_node(tNode *node);
VN_EXPORT tNode *tr_next_node(tNode *n);
VN_EXPORT int tr_walk(tTop *tree, int (*f)(tNode *, tTop *));
VN_EXPORT int tr_walk_node(tTop *tree, tNode *n, int (*f)(tNode *, tTop *));
VN_EXPORT void tr_free_node(tNode *n, void (*f)(void *));
VN_EXPORT void tr_destroy_node(tNode *n, void (*f)(void *));
VN_EXPORT void tr_destroy(tTop *tree, void (*f)(void *));

// Callback queue: a circle of entries around a sentinel; the front is start->forw.
struct lsQueueEntry {
  lsQueueEntry *forw;
  lsQueueEntry *back;
  void *data;
};

// Answers 0 when val matches data. For lsQueueSort_ it receives two entries instead
// and answers a value above 0 when the first ranks above the second.
typedef int (*lsQueueCompareFn)(void *val, void *data, int hint);
typedef void (*lsQueueDestroyFn)(void *data);

struct lsQueue {
  lsQueueEntry *start;
  lsQueueCompareFn compare;
  lsQueueDestroyFn destroy;
};

// Sorted set of integers as a chain of nodes; the empty set is null. Nodes move between
// sets and a process-wide free list, and only collectFreeSet returns them to the system.
struct listSet {
  int64_t elem;
  listSet *next;
};

struct listSetIterator {
  listSet *pos; // the node returned next
};

VN_EXPORT listSet *listSetAlloc(int64_t elem);
VN_EXPORT void listSetFree(listSet *set);
VN_EXPORT void collectFreeSet();
VN_EXPORT listSet *listSetInsert(int64_t elem, listSet *set);
VN_EXPORT listSet *listSetDel(int64_t elem, listSet *set);
VN_EXPORT int listSetMember(int64_t elem, listSet *set);
VN_EXPORT int listSetEqual(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetDuplicate(listSet *set);
// The operations of two sets consume both and return the result.
VN_EXPORT listSet *listSetUnion(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetIntersect(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetSub(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetSelect(int64_t start, int64_t end, listSet *set);
VN_EXPORT int listSetGetEle(int k, listSet *set);
VN_EXPORT int listSetNumEle(listSet *set);
VN_EXPORT int *listSetToArray(listSet *set, int *len);
VN_EXPORT listSetIterator *listSetIteratorCreate();
VN_EXPORT void listSetIteratorAttach(listSet *set, listSetIterator *iter);
// The address of the current element (valid while its node stays in the set), and
// moves on; null at the end.
VN_EXPORT int64_t *listSetIteratorBegin(listSetIterator *iter);
VN_EXPORT int64_t *listSetIteratorGetNext(listSetIterator *iter);
VN_EXPORT int64_t *listSetIteratorEnd(listSetIterator *iter);
VN_EXPORT void listSetIteratorDetach(listSetIterator *iter);
VN_EXPORT void listSetIteratorDestroy(listSetIterator *iter);
