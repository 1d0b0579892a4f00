// The small containers: slist, dlist, the sorted-chain tables hashtable and nHtable,
// named trees and the callback queue lsQueue.
#include "lib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// ---- slist ----------------------------------------------------------------------------

slist *slist_init() {
  // The head is itself an slist node: its next leads to the first element and its num holds the
  // count, so zeroed memory already is a valid empty list.
  auto *lh = static_cast<slist *>(calloc(1, sizeof(slist)));
  if (!lh) vnerrno = VNE_NO_MEM;
  return lh;
}

namespace {

slist *newElement(void *ptr) {
  auto *el = static_cast<slist *>(calloc(1, sizeof(slist)));
  if (!el) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  el->data = ptr;
  return el;
}

} // namespace

// Linking behind the head needs no walk, so this takes constant time. A null list gives -1 without
// touching vnerrno; a failed allocation gives -1 with VNE_NO_MEM set by newElement.
int slist_addfirst(slist *lh, void *ptr) {
  if (!lh) return -1;
  slist *el = newElement(ptr);
  if (!el) return -1;
  el->next = lh->next;
  lh->next = el;
  lh->num++;
  return 0;
}

int slist_addlast(slist *lh, void *ptr) {
  if (!lh) return -1;
  slist *el = newElement(ptr);
  if (!el) return -1;
  // No tail pointer is kept, so each append walks the whole chain. Starting at the head node makes
  // the empty list an ordinary case: last stays lh and the element becomes lh->next.
  slist *last = lh;
  while (last->next) last = last->next;
  last->next = el;
  lh->num++;
  return 0;
}

// Frees the element but hands its data back to the caller. A null result means either an empty
// list or an element that held null, so lh->num is what tells them apart.
void *slist_rmfirst(slist *lh) {
  if (!lh || !lh->next) return nullptr;
  slist *el = lh->next;
  lh->next = el->next;
  lh->num--;
  void *data = el->data;
  free(el);
  return data;
}

void *slist_rmlast(slist *lh) {
  if (!lh || !lh->next) return nullptr;
  // Stops at the node before the last one, since that node's next must be cleared. With a single
  // element prev stays on the head itself.
  slist *prev = lh;
  while (prev->next->next) prev = prev->next;
  slist *el = prev->next;
  prev->next = nullptr;
  lh->num--;
  void *data = el->data;
  free(el);
  return data;
}

// Compares pointers, not the contents behind them, and unlinks just the first match. Data stays
// with the caller, who gets ptr back as the sign of success.
void *slist_rm(slist *lh, void *ptr) {
  if (!lh || !lh->next || lh->num <= 0) return nullptr;
  for (slist *prev = lh; prev->next; prev = prev->next) {
    slist *el = prev->next;
    if (el->data != ptr) continue;
    // prev may be the head, so removing the first element takes the same path as removing a later
    // one.
    prev->next = el->next;
    lh->num--;
    free(el);
    return ptr;
  }
  return nullptr;
}

void slist_start_walk(slist *lh, slist_tr *pos) {
  pos->p = lh ? lh->next : nullptr;
}

// Moves the position on before returning, so the element just delivered may be removed during a
// walk, while the following one must stay. Null data looks the same as the end: a loop that tests
// the result stops there.
void *slist_walk(slist_tr *pos) {
  if (!pos || !pos->p) return nullptr;
  void *data = pos->p->data;
  pos->p = pos->p->next;
  return data;
}

// Copies entry_size bytes of each element into a block of its own, so pointers inside an entry are
// shared with the source. Elements holding null stay null. The caller owns the blocks and can
// release them with slist_destroy_free(copy, free).
slist *slist_dup(slist *src, int entry_size) {
  if (!src) return nullptr;
  slist *copy = slist_init();
  if (!copy) return nullptr;
  for (slist *el = src->next; el; el = el->next) {
    void *block = nullptr;
    if (el->data) {
      // A size of zero or less still allocates one zeroed byte, which keeps the copied element's
      // data non-null like that of its source.
      block = calloc(1, entry_size > 0 ? entry_size : 1);
      if (!block) {
        slist_destroy_free(copy, free);
        vnerrno = VNE_NO_MEM;
        return nullptr;
      }
      if (entry_size > 0) memcpy(block, el->data, entry_size);
    }
    if (slist_addlast(copy, block) < 0) {
      // The block is not linked yet, so destroying the partial copy would miss it.
      free(block);
      slist_destroy_free(copy, free);
      return nullptr;
    }
  }
  return copy;
}

void slist_destroy(slist *lh) {
  slist_destroy_free(lh, nullptr);
}

// Frees the elements and the head, passing each non-null data pointer to free_data. With a null
// free_data the data is left to its owner.
void slist_destroy_free(slist *lh, void (*free_data)(void *)) {
  if (!lh) return;
  while (lh->next) {
    void *data = slist_rmfirst(lh);
    if (data && free_data) free_data(data);
  }
  free(lh);
}

// ---- dlist ----------------------------------------------------------------------------

namespace {

// An empty-looking head that still counts elements means the list was corrupted;
// going on would walk freed nodes.
bool dlistEmpty(const dlist *l) {
  // The head is a node of the ring, so an empty list is one whose head points at itself.
  if (l->next != l) return false;
  if (l->num != 0) abort();
  return true;
}

// Inserts in front of at and returns the new element count, or -1 on failure. Because the list is
// a ring with the head in it, at->prev exists even when the list is empty, and no end needs
// special treatment.
int linkBefore(dlist *l, dlist *at, void *data) {
  auto *node = static_cast<dlist *>(calloc(1, sizeof(dlist)));
  if (!node) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  node->data = data;
  node->next = at;
  node->prev = at->prev;
  // at->prev is still the old neighbour here; overwriting it first would lose the node whose next
  // has to be redirected.
  at->prev->next = node;
  at->prev = node;
  return ++l->num;
}

} // namespace

dlist *dlist_init() {
  auto *l = static_cast<dlist *>(calloc(1, sizeof(dlist)));
  if (!l) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  // A zeroed head is not yet an empty list: both links must point back at it before any insert or
  // emptiness test.
  l->next = l->prev = l;
  return l;
}

int dlist_addfirst(dlist *l, void *data) {
  return linkBefore(l, l->next, data);
}

int dlist_addlast(dlist *l, void *data) {
  // In the ring, the place before the head is the end of the list.
  return linkBefore(l, l, data);
}

int dlist_add_ent_front(dlist *l, dlist *ent, void *data) {
  return linkBefore(l, ent, data);
}

// el must be a node of l and not the head. Returns the data, which stays with the caller, and
// frees the node.
void *dlist_rm_ent(dlist *l, dlist *el) {
  if (!l || dlistEmpty(l)) return nullptr;
  el->prev->next = el->next;
  el->next->prev = el->prev;
  l->num--;
  void *data = el->data;
  free(el);
  return data;
}

void *dlist_rmfirst(dlist *l) {
  // On an empty list l->next is the head itself; the emptiness test in dlist_rm_ent returns before
  // that head could be unlinked and freed.
  return l ? dlist_rm_ent(l, l->next) : nullptr;
}

void *dlist_rmlast(dlist *l) {
  return l ? dlist_rm_ent(l, l->prev) : nullptr;
}

int dlist_find_rm(dlist *l, void *data) {
  if (!l || dlistEmpty(l)) return -1;
  for (dlist *n = l->next; n != l; n = n->next) {
    if (n->data == data) {
      // n is freed here, so the function returns at once instead of letting the loop read n->next.
      dlist_rm_ent(l, n);
      return 0;
    }
  }
  return -1;
}

// Frees the nodes and the head but leaves the data alone, so owned data has to be released
// beforehand.
void dlist_destroy(dlist *l) {
  if (!l) return;
  while (!dlistEmpty(l)) dlist_rmlast(l);
  free(l);
}

// The position starts on the head, so one step forward reaches the first node and one step back
// the last.
void dlist_start_walk(dlist *l, dlist_tr *tr) {
  tr->l = l;
  tr->p = l;
}

// Steps from the node returned last, which therefore has to be still linked. At the end the
// position rests on the head, and a further call would start a new round, so callers stop at the
// first null.
dlist *dlist_walk_fw(dlist_tr *tr) {
  if (!tr || !tr->p) return nullptr;
  tr->p = tr->p->next;
  return tr->p == tr->l ? nullptr : tr->p;
}

dlist *dlist_walk_bk(dlist_tr *tr) {
  if (!tr || !tr->p) return nullptr;
  tr->p = tr->p->prev;
  return tr->p == tr->l ? nullptr : tr->p;
}

// ---- hashtable and nHtable -------------------------------------------------------------

namespace {

// Reads the key as a base-256 number and takes it modulo size. For "ab" and size 17: 97 * 256 + 98
// = 24930, which leaves 8. Bytes from 0x80 up are sign-extended, so they count as negative;
// treating them as unsigned would move such keys to other buckets. size must be positive.
unsigned htBucket(const char *key, int size) {
  uint64_t v = 0;
  // Only the last eight bytes survive the shifts; the all-ones value stops the loop.
  for (const char *p = key; *p && v != UINT64_MAX; p++)
    v = v * 256 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
  return static_cast<unsigned>(v % static_cast<uint64_t>(size));
}

// The link that points at the first entry whose key is not below key: the entry
// itself when keys are equal, otherwise the place where key belongs.
template <class Entry, class Before> Entry **sortedPlace(Entry **link, Before before) {
  while (*link && before(*link)) link = &(*link)->next;
  // Returning the link rather than the entry lets callers insert or unlink with one assignment,
  // even at the chain's start. In a chain a, b, d the key c gives the next field of b, which
  // points at d: a new entry takes d as its next and is stored in that link.
  return link;
}

// The chain order is strcmp order. Lookups stop at the first key not below the wanted one, so an
// entry linked out of order could become unreachable.
hashentry **htPlace(hashtable *tab, const char *key) {
  return sortedPlace(&tab->table[htBucket(key, tab->size)],
                     [key](hashentry *e) { return strcmp(key, e->key) > 0; });
}

nHentry **nhtPlace(nHtable *tab, uint64_t key) {
  return sortedPlace(&tab->table[key % static_cast<uint64_t>(tab->size)],
                     [key](nHentry *e) { return key > e->key; });
}

// Both allocations are tested at once: if the table fails, heads is null too, and free accepts the
// null tab. A size of zero or less returns null without setting vnerrno, and so keeps the bucket
// calculation from dividing by zero.
template <class Table, class Entry> Table *createTable(int size) {
  if (size <= 0) return nullptr;
  auto *tab = static_cast<Table *>(malloc(sizeof(Table)));
  auto **heads = tab ? static_cast<Entry **>(calloc(size, sizeof(Entry *))) : nullptr;
  if (!heads) {
    free(tab);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  tab->size = size;
  tab->table = heads;
  return tab;
}

template <class It, class Table> void startIterate(Table *tab, It *it) {
  if (!it) return;
  it->tab = tab;
  // These defaults describe a finished iteration, so a null table yields nothing at the first
  // call.
  it->e = nullptr;
  it->listn = 0;
  if (!tab || !tab->table) return;
  while (it->listn < tab->size && !tab->table[it->listn]) it->listn++;
  if (it->listn < tab->size) it->e = tab->table[it->listn];
}

// The iterator holds the entry to be returned next. It is advanced before cur is handed out, so
// the caller may remove cur; removing the entry after it would leave the iterator pointing at
// freed memory.
template <class It> auto *iterateNext(It *it) {
  auto *cur = it->e;
  if (!cur) return cur;
  it->e = cur->next;
  while (!it->e) {
    // listn stops at size with e null, so every later call returns null without reading the table.
    if (++it->listn >= it->tab->size) break;
    it->e = it->tab->table[it->listn];
  }
  return cur;
}

} // namespace

hashtable *ht_create(int size) {
  return createTable<hashtable, hashentry>(size);
}

// Stores a copy of the key but the value pointer itself. An existing key has its value replaced,
// and the old value is not released. Null values are ignored, which lets a null from ht_get or
// ht_iterate mean that nothing is there. Failure shows in vnerrno alone.
void ht_set(hashtable *tab, const char *key, void *value) {
  if (!tab || !key || !value) return;
  hashentry **link = htPlace(tab, key);
  if (*link && strcmp((*link)->key, key) == 0) {
    (*link)->value = value;
    return;
  }
  auto *e = static_cast<hashentry *>(malloc(sizeof(hashentry)));
  char *copy = e ? strdup(key) : nullptr;
  if (!copy) {
    free(e);
    vnerrno = VNE_NO_MEM;
    return;
  }
  e->key = copy;
  e->value = value;
  e->next = *link;
  *link = e;
}

void *ht_get(hashtable *tab, const char *key) {
  if (!tab || !key) return nullptr;
  // htPlace stops at an equal or a greater key, or at the chain's end, so both the null and the
  // equality test are needed.
  hashentry *e = *htPlace(tab, key);
  return e && strcmp(e->key, key) == 0 ? e->value : nullptr;
}

// Frees the entry and its key copy and returns the value to the caller. Any pointer to that key
// obtained from ht_iterate is invalid afterwards.
void *ht_rm(hashtable *tab, const char *key) {
  if (!tab || !key) return nullptr;
  hashentry **link = htPlace(tab, key);
  hashentry *e = *link;
  if (!e || strcmp(e->key, key) != 0) return nullptr;
  *link = e->next;
  void *value = e->value;
  free(e->key);
  free(e);
  return value;
}

void ht_destroy(hashtable *tab, void (*destroy_data)(void *)) {
  if (!tab) return;
  for (int i = 0; tab->table && i < tab->size; i++) {
    for (hashentry *e = tab->table[i], *next; e; e = next) {
      // The link has to be read before the entry holding it is freed.
      next = e->next;
      if (destroy_data) destroy_data(e->value);
      free(e->key);
      free(e);
    }
  }
  free(tab->table);
  free(tab);
}

void ht_free(hashtable *tab) {
  ht_destroy(tab, nullptr);
}

// The loop reads e->next after f returns, so f must not remove the entry it is given; ht_iterate
// is the way to remove while visiting.
void ht_walk(hashtable *tab, void (*f)(const char *key, void *value)) {
  if (!tab || !tab->table) return;
  for (int i = 0; i < tab->size; i++)
    for (hashentry *e = tab->table[i]; e; e = e->next) f(e->key, e->value);
}

void ht_start_iterate(hashtable *tab, hashtable_it *it) {
  startIterate(tab, it);
}

// The key handed out is the table's own string, valid until its entry is removed. key may be null
// when the caller needs just the values.
void *ht_iterate(hashtable_it *it, char **key) {
  hashentry *e = iterateNext(it);
  if (key) *key = e ? e->key : nullptr;
  return e ? e->value : nullptr;
}

nHtable *nht_create(int size) {
  return createTable<nHtable, nHentry>(size);
}

// Keys are held by value, so unlike ht_set a single allocation is enough. Replacing a value does
// not release the old one, and null values are ignored.
void nht_set(nHtable *table, uint64_t key, void *value) {
  if (!table || !value) return;
  nHentry **link = nhtPlace(table, key);
  if (*link && (*link)->key == key) {
    (*link)->value = value;
    return;
  }
  auto *e = static_cast<nHentry *>(malloc(sizeof(nHentry)));
  if (!e) {
    vnerrno = VNE_NO_MEM;
    return;
  }
  e->key = key;
  e->value = value;
  e->next = *link;
  *link = e;
}

// Exposes the link so a caller can look at the place and then fill it through nht_set_at_ without
// a second search. The link sits in a bucket head or in an entry, so removing that entry makes it
// invalid. table must not be null.
nHentry **nht_place_(nHtable *table, uint64_t key) {
  return nhtPlace(table, key);
}

// place must come from nht_place_ for the same key, with no change to that chain in between, or
// the sorted order breaks. value should not be null: nht_get would report such an entry as absent.
// Returns false when memory runs out, leaving the chain as it was.
bool nht_set_at_(nHentry **place, uint64_t key, void *value) {
  if (*place && (*place)->key == key) {
    (*place)->value = value;
    return true;
  }
  auto *e = static_cast<nHentry *>(malloc(sizeof(nHentry)));
  if (!e) {
    vnerrno = VNE_NO_MEM;
    return false;
  }
  e->key = key;
  e->value = value;
  e->next = *place;
  *place = e;
  return true;
}

void *nht_get(nHtable *table, uint64_t key) {
  if (!table) return nullptr;
  nHentry *e = *nhtPlace(table, key);
  return e && e->key == key ? e->value : nullptr;
}

void *nht_rm(nHtable *table, uint64_t key) {
  if (!table) return nullptr;
  nHentry **link = nhtPlace(table, key);
  nHentry *e = *link;
  if (!e || e->key != key) return nullptr;
  *link = e->next;
  void *value = e->value;
  free(e);
  return value;
}

void nht_destroy(nHtable *table, void (*destroy_data)(void *)) {
  if (!table) return;
  for (int i = 0; table->table && i < table->size; i++) {
    for (nHentry *e = table->table[i], *next; e; e = next) {
      next = e->next;
      if (destroy_data) destroy_data(e->value);
      free(e);
    }
  }
  free(table->table);
  free(table);
}

void nht_start_iterate(nHtable *table, nHtable_it *it) {
  startIterate(table, it);
}

// key must not be null here, unlike in ht_iterate. Key 0 is a legal key, so the end is told by the
// null result and not by the stored 0.
void *nht_iterate(nHtable_it *it, uint64_t *key) {
  nHentry *e = iterateNext(it);
  *key = e ? e->key : 0;
  return e ? e->value : nullptr;
}

// ---- named trees ------------------------------------------------------------------------

tTop *tr_init(const char *name) {
  auto *tree = static_cast<tTop *>(calloc(1, sizeof(tTop)));
  if (!tree) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  size_t len = strlen(name ? name : "");
  // Room for the slash, the name and the terminating zero. For "jobs" len is 4: six bytes are
  // allocated, and five of them, zero included, are copied behind the slash. A null name gives
  // "/".
  tree->name = static_cast<char *>(malloc(len + 2));
  tree->root = static_cast<tNode *>(calloc(1, sizeof(tNode)));
  if (tree->root) tree->root->name = strdup("/");
  if (tree->name) {
    tree->name[0] = '/';
    memcpy(tree->name + 1, name ? name : "", len + 1);
  }
  if (tree->name && tree->root && tree->root->name) {
    // Created only once the earlier allocations have succeeded, so a null node_tab or leafs stands
    // for any failure above and one cleanup branch covers them.
    tree->node_tab = ht_create(65536);
    tree->leafs = slist_init();
  }
  // A tree without its index or leaf list would fail its owner later; fail it now.
  if (!tree->node_tab || !tree->leafs) {
    ht_free(tree->node_tab);
    slist_destroy(tree->leafs);
    if (tree->root) free(tree->root->name);
    free(tree->root);
    free(tree->name);
    free(tree);
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  return tree;
}

// Puts the child in front of its siblings, so children appear in the reverse of the order they
// were added. The child's sibling links are overwritten, so it must not still hang in another
// place; its own children come along.
tNode *tr_add_child(tNode *parent, tNode *child) {
  if (!parent || !child) return nullptr;
  child->right = parent->child;
  child->left = nullptr;
  if (parent->child) parent->child->left = child;
  parent->child = child;
  child->parent = parent;
  return child;
}

// Detaches the node with its whole subtree and frees nothing. The node keeps its old parent and
// sibling pointers, so it should be relinked or destroyed, not used to continue a walk.
tNode *tr_rm_node(tNode *node) {
  if (!node) return nullptr;
  if (node->left) node->left->right = node->right;
  if (node->right) node->right->left = node->left;
  if (node->parent && node->parent->child == node) node->parent->child = node->right;
  return node;
}

tNode *tr_next_node(tNode *n) {
  if (!n) return nullptr;
  if (n->child) return n->child;
  // Without children, the next node is the right sibling of the nearest ancestor, or of the node
  // itself, that has one. The climb goes up to the root, so stepping from an inner node runs on
  // beyond its subtree.
  for (; n; n = n->parent)
    if (n->right) return n->right;
  return nullptr;
}

int tr_walk(tTop *tree, int (*f)(tNode *, tTop *)) {
  if (!tree) return -1;
  return tr_walk_node(tree, tree->root, f);
}

// Visits in preorder: a node, its children, then its right siblings, so starting below the root
// also covers the start node's right siblings. Results of f for nodes are ignored; the final
// f(nullptr, nullptr) supplies the return value. f must leave the visited node allocated, since
// its links are read afterwards.
int tr_walk_node(tTop *tree, tNode *n, int (*f)(tNode *, tTop *)) {
  if (!tree || !n) return -1;
  slist *stack = slist_init();
  if (!stack) return -1;
  tNode *pos = n;
  for (;;) {
    if (!pos) {
      auto *popped = static_cast<tNode *>(slist_rmfirst(stack));
      if (!popped) break;
      pos = popped->right;
      continue;
    }
    if (f) f(pos, tree);
    // A node goes on the stack only if it has both children and a right sibling, because the
    // sibling is what must be returned to. In other cases one link is enough to go on.
    if (pos->child && pos->right && slist_addfirst(stack, pos) < 0) {
      slist_destroy(stack);
      return -1;
    }
    pos = pos->child ? pos->child : pos->right;
  }
  slist_destroy(stack);
  return f ? f(nullptr, nullptr) : 0;
}

// Unlike slist_destroy_free, this calls f even when data is null, so f has to cope with that.
void tr_free_node(tNode *n, void (*f)(void *)) {
  if (!n) return;
  free(n->name);
  if (f) f(n->data);
  free(n);
}

// Frees n and what is below it without unlinking n from its parent; a node still in a tree must go
// through tr_rm_node first.
void tr_destroy_node(tNode *n, void (*f)(void *)) {
  if (!n) return;
  // Post-order without recursion, so a deep tree cannot exhaust the stack: each
  // subtree is freed first child first, then its root.
  tNode *cur = n;
  for (;;) {
    while (cur->child) cur = cur->child;
    // Tested before the sibling links are read, so the right siblings of n are left alone even if
    // n->right is set.
    if (cur == n) break;
    tNode *parent = cur->parent;
    // Making the right sibling the first child removes cur from the tree before it is freed. When
    // the last child is gone, child is null and the parent becomes a leaf to be freed in turn.
    parent->child = cur->right;
    tNode *next = cur->right ? cur->right : parent;
    tr_free_node(cur, f);
    cur = next;
  }
  tr_free_node(n, f);
}

void tr_destroy(tTop *tree, void (*f)(void *)) {
  if (!tree || !tree->root) return;
  tr_destroy_node(tree->root, f);
  slist_destroy(tree->leafs);
  ht_free(tree->node_tab);
  free(tree->name);
  free(tree);
}

// ---- lsQueue ----------------------------------------------------------------------------

int lsQueueInit_(lsQueue **head, lsQueueCompareFn compareFunc, lsQueueDestroyFn destroyFunc) {
  auto *q = static_cast<lsQueue *>(calloc(1, sizeof(lsQueue)));
  auto *start = q ? static_cast<lsQueueEntry *>(calloc(1, sizeof(lsQueueEntry))) : nullptr;
  if (!start) {
    free(q);
    *head = nullptr;
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  // The sentinel carries no data; linked to itself it forms the empty ring that the loops compare
  // against.
  start->forw = start->back = start;
  q->start = start;
  q->compare = compareFunc;
  // Without a destroy function queued data must come from malloc or a relative, since free will
  // receive it.
  q->destroy = destroyFunc ? destroyFunc : free;
  *head = q;
  return 0;
}

namespace {

// The old successor is reached through at->forw, so at->forw is overwritten last.
void linkAfter(lsQueueEntry *entry, lsQueueEntry *at) {
  entry->back = at;
  entry->forw = at->forw;
  at->forw->back = entry;
  at->forw = entry;
}

int addData(void *data, lsQueue *head, int (*link)(lsQueueEntry *, lsQueue *)) {
  auto *entry = static_cast<lsQueueEntry *>(calloc(1, sizeof(lsQueueEntry)));
  if (!entry) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  entry->data = data;
  // When linking fails the new entry is freed but data is not: it still belongs to the caller.
  if (link(entry, head) < 0) {
    free(entry);
    return -1;
  }
  return 0;
}

bool queueHolds(lsQueue *head, void *data) {
  for (lsQueueEntry *e = head->start->forw; e != head->start; e = e->forw)
    if (e->data == data) return true;
  return false;
}

} // namespace

int lsQueueEntryAppend_(lsQueueEntry *entry, lsQueue *head) {
  if (!head || !head->start) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  // The sentinel's back is the last entry, or the sentinel itself when the queue is empty, so this
  // links at the end in both cases.
  linkAfter(entry, head->start->back);
  return 0;
}

int lsQueueEntryAddFront_(lsQueueEntry *entry, lsQueue *head) {
  if (!head || !head->start) {
    vnerrno = VNE_MSG_IO;
    return -1;
  }
  linkAfter(entry, head->start);
  return 0;
}

int lsQueueDataAppend_(void *data, lsQueue *head) {
  return addData(data, head, lsQueueEntryAppend_);
}

int lsQueueDataAddFront_(void *data, lsQueue *head) {
  return addData(data, head, lsQueueEntryAddFront_);
}

// The entry leaves the queue with both links cleared, and the caller becomes responsible for it
// and its data.
lsQueueEntry *lsQueueDequeue_(lsQueue *head) {
  if (!head || !head->start || head->start->forw == head->start) return nullptr;
  lsQueueEntry *entry = head->start->forw;
  lsQueueEntryRemove_(entry);
  return entry;
}

// Returns 1 with *data set, or 0 with *data untouched. The wrapper entry is freed, the data is
// passed on.
int lsQueueDequeueData_(lsQueue *head, void **data) {
  lsQueueEntry *entry = lsQueueDequeue_(head);
  if (!entry) return 0;
  *data = entry->data;
  free(entry);
  return 1;
}

void lsQueueEntryRemove_(lsQueueEntry *entry) {
  if (entry->forw && entry->back) {
    entry->back->forw = entry->forw;
    entry->forw->back = entry->back;
  }
  // Null links mark an entry as belonging to no queue. Removing it again changes nothing, and
  // lsQueueEntryDestroy_ uses the mark to skip unlinking.
  entry->forw = entry->back = nullptr;
}

void lsQueueEntryDestroy_(lsQueueEntry *entry, lsQueue *head) {
  if (!entry) return;
  if (entry->forw || entry->back) lsQueueEntryRemove_(entry);
  if (entry->data && head && head->destroy) head->destroy(entry->data);
  free(entry);
}

void lsQueueEntryDestroyAll_(lsQueue *head) {
  // Each destroy unlinks the first entry, so the loop moves forward by itself until the sentinel
  // stands alone. The queue can be filled again afterwards.
  if (!head || !head->start) return;
  while (head->start->forw != head->start) lsQueueEntryDestroy_(head->start->forw, head);
}

void lsQueueDestroy_(lsQueue *head) {
  if (!head) return;
  lsQueueEntryDestroyAll_(head);
  free(head->start);
  free(head);
}

// Positions count from 0 at the front. For three entries, i = 2 takes two steps to the last one,
// and i = 3 reaches the sentinel and gives null.
void *lsQueueDataGet_(int i, lsQueue *head) {
  if (!head || !head->start || i < 0) return nullptr;
  lsQueueEntry *e = head->start->forw;
  for (; e != head->start && i > 0; i--) e = e->forw;
  return e == head->start ? nullptr : e->data;
}

// The compare function receives val and an entry's data here, while lsQueueSort_ gives it two
// entries. One function can serve both calls only if it allows for that.
lsQueueEntry *lsQueueSearch_(int hint, void *val, lsQueue *head) {
  if (!head || !head->start || !head->compare) return nullptr;
  for (lsQueueEntry *e = head->start->forw; e != head->start; e = e->forw)
    if (head->compare(val, e->data, hint) == 0) return e;
  return nullptr;
}

void lsQueueIter_(lsQueue *head, void (*func)(void *data, void *hdata), void *hdata) {
  if (!head || !head->start) return;
  for (lsQueueEntry *e = head->start->forw, *next; e != head->start; e = next) {
    // Read before the call, so func may cause the current entry to be removed, but not the one
    // after it.
    next = e->forw;
    func(e->data, hdata);
  }
}

void lsQueueSetAdd_(lsQueue *head1, lsQueue *head2,
                    int (*memberFunc)(lsQueueEntry *entry, lsQueue *head)) {
  if (!head1 || !head2 || !head2->start) return;
  for (lsQueueEntry *e = head2->start->forw, *next; e != head2->start; e = next) {
    next = e->forw;
    // Asked while e is still linked in the second queue; 0 means the entry moves to the end of the
    // first. Entries moved earlier in this loop are already visible to memberFunc in head1.
    bool moves = memberFunc(e, head1) == 0;
    lsQueueEntryRemove_(e);
    if (moves) {
      lsQueueEntryAppend_(e, head1);
      continue;
    }
    // A dropped entry would otherwise be lost: its data goes to the second queue's
    // destroy function, unless the first queue holds that very pointer, which it
    // must keep.
    if (queueHolds(head1, e->data))
      free(e);
    else
      lsQueueEntryDestroy_(e, head2);
  }
}

int lsQueueSort_(lsQueue *head, int hint) {
  if (!head || !head->start || !head->compare) return 0;
  // Ascending: the lowest-ranked entry first; entries that rank alike keep their order.
  try {
    std::vector<lsQueueEntry *> entries;
    for (lsQueueEntry *e = head->start->forw; e != head->start; e = e->forw) entries.push_back(e);
    // a goes before b when compare ranks b above a. Equal entries give false both ways, as a
    // strict ordering requires, and the stable sort then keeps their order.
    std::stable_sort(entries.begin(), entries.end(), [&](lsQueueEntry *a, lsQueueEntry *b) {
      return head->compare(b, a, hint) > 0;
    });
    // The ring is rebuilt only after sorting is done. If collecting the entries runs out of
    // memory, the links have not been touched and the queue keeps its old order.
    head->start->forw = head->start->back = head->start;
    for (lsQueueEntry *e : entries) linkAfter(e, head->start->back);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  return 0;
}
