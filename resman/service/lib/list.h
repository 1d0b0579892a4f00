// list.h: named intrusive circular lists with observers, iterators and walks, and the
// plain listEntry ring, shared by the services and the commands.
#pragma once

#include "lib.h"

// The link header every list member starts with; the library only links headers.
typedef struct _listEntry {
  struct _listEntry *forw;
  struct _listEntry *back;
} LIST_ENTRY_T;

// A list head. Its first two members have the layout of LIST_ENTRY_T, so the head is the
// sentinel of the ring and stands wherever an entry is expected (as the successor of an
// append, as the end position of an iterator).
typedef struct _list {
  struct _listEntry *forw;
  struct _listEntry *back;
  char *name;
  int numEnts;
  bool_t allowObservers;
  struct _list *observers; // "Observer list" of LIST_OBSERVER_T, once observers are allowed
} LIST_T;

typedef enum {
  LIST_EVENT_ENTER = 0,
  LIST_EVENT_LEAVE = 1,
  LIST_EVENT_NULL = 2, // ends the callback pairs of listObserverCreate
} LIST_EVENT_TYPE_T;

typedef struct _listEvent {
  LIST_EVENT_TYPE_T type;
  LIST_ENTRY_T *entry;
} LIST_EVENT_T;

// Whether the observer wants the event.
typedef bool_t (*LIST_ENTRY_SELECT_OP_T)(void *extra, LIST_EVENT_T *event);
// Told of an event; the result is ignored.
typedef int (*LIST_EVENT_CALLBACK_FUNC_T)(LIST_T *list, void *extra, LIST_EVENT_T *event);

typedef struct _listObserver {
  struct _listObserver *forw; // an observer is itself a member of the observer list
  struct _listObserver *back;
  char *name;
  LIST_T *list; // the observed list, null when detached
  void *extra;
  LIST_ENTRY_SELECT_OP_T select;
  LIST_EVENT_CALLBACK_FUNC_T enter;
  LIST_EVENT_CALLBACK_FUNC_T leave_;
} LIST_OBSERVER_T;

// An iterator may also live zeroed in the caller's storage (name "" for the walks).
typedef struct _listIterator {
  char *name;
  LIST_T *list;
  LIST_ENTRY_T *curEnt; // a member, or the head at the end of the list
} LIST_ITERATOR_T;

enum {
  LIST_ERR_NOERR = 0,
  LIST_ERR_BADARG = 1,
  LIST_ERR_NOMEM = 2,
  LIST_ERR_NOOBSVR = 3,
  LIST_ERR_LAST = 4,
};

// Set by failing operations, never reset by successful ones.
extern int listerrno;

// The caller's functions of the list operations.
typedef void (*LIST_ENTRY_DESTROY_FUNC_T)(LIST_ENTRY_T *entry);
typedef int (*LIST_ENTRY_EQUALITY_OP_T)(void *member, void *subject, int hint);
typedef int (*LIST_ENTRY_STORE_FUNC_T)(void *vector, int index, LIST_ENTRY_T *entry);
typedef void (*LIST_ENTRY_DISPLAY_FUNC_T)(LIST_ENTRY_T *entry, void *hint);
typedef char *(*LIST_ENTRY_CAT_FUNC_T)(LIST_ENTRY_T *entry, void *hint);

LIST_T *listCreate(const char *name);
// Removes every member (observers are told of each), hands it to destroy or frees it, then
// destroys the observers and the head.
void listDestroy(LIST_T *list, LIST_ENTRY_DESTROY_FUNC_T destroy);
int listAllowObservers(LIST_T *list);
LIST_ENTRY_T *listGetFrontEntry(LIST_T *list);
LIST_ENTRY_T *listGetBackEntry(LIST_T *list);
int listInsertEntryBefore(LIST_T *list, LIST_ENTRY_T *succ, LIST_ENTRY_T *entry);
int listInsertEntryAfter(LIST_T *list, LIST_ENTRY_T *pred, LIST_ENTRY_T *entry);
int listInsertEntryAtFront(LIST_T *list, LIST_ENTRY_T *entry);
int listInsertEntryAtBack(LIST_T *list, LIST_ENTRY_T *entry);
// The first member for which equal(member, subject, hint) is exactly 1.
LIST_ENTRY_T *listSearchEntry(LIST_T *list, void *subject, LIST_ENTRY_EQUALITY_OP_T equal,
                              int hint);
// An entry with a null link is not in a list and is left alone; the removed entry keeps
// its own links.
void listRemoveEntry(LIST_T *list, LIST_ENTRY_T *entry);
LIST_ENTRY_T *listPop(LIST_T *list);
// A copy of the list, each member copied byte for byte (entrySize bytes); no observers.
LIST_T *listDup(LIST_T *list, int entrySize);
void listDump(LIST_T *list);

// Walks. Direction 0 is 1; bit 2 starts at the last member, bit 1 moves forward, its
// absence backward; the walk ends at the head.
int list2Vector(LIST_T *list, int direction, void *vector, LIST_ENTRY_STORE_FUNC_T store);
void listDisplay(LIST_T *list, int direction, LIST_ENTRY_DISPLAY_FUNC_T display, void *hint);
// Appends each member's text while it fits in bufferSize - 1 bytes; stops at the first
// that does not.
void listCat(LIST_T *list, int direction, char *buffer, int bufferSize, LIST_ENTRY_CAT_FUNC_T cat,
             void *hint);

// Pairs (LIST_EVENT_TYPE_T, LIST_EVENT_CALLBACK_FUNC_T) follow select, ended by a lone
// LIST_EVENT_NULL.
LIST_OBSERVER_T *listObserverCreate(const char *name, void *extra, LIST_ENTRY_SELECT_OP_T select,
                                    ...);
void listObserverDestroy(LIST_OBSERVER_T *observer);
int listObserverAttach(LIST_OBSERVER_T *observer, LIST_T *list);
void listObserverDetach(LIST_OBSERVER_T *observer, LIST_T *list);
int listNotifyObservers(LIST_T *list, LIST_EVENT_T *event);

LIST_ITERATOR_T *listIteratorCreate(const char *name);
void listIteratorDestroy(LIST_ITERATOR_T *iter);
int listIteratorAttach(LIST_ITERATOR_T *iter, LIST_T *list);
void listIteratorDetach(LIST_ITERATOR_T *iter);
LIST_T *listIteratorGetSubjectList(LIST_ITERATOR_T *iter);
LIST_ENTRY_T *listIteratorGetCurEntry(LIST_ITERATOR_T *iter);
int listIteratorSetCurEntry(LIST_ITERATOR_T *iter, LIST_ENTRY_T *entry, bool_t validate);
void listIteratorNext(LIST_ITERATOR_T *iter, LIST_ENTRY_T **next);
void listIteratorPrev(LIST_ITERATOR_T *iter, LIST_ENTRY_T **prev);
bool_t listIteratorIsEndOfList(LIST_ITERATOR_T *iter);

// The text of an error number; an unknown one is formatted into a static buffer that
// the next such call overwrites.
const char *listStrError(int errnum);
void listPError(const char *usrmsg);

// The plain link: a ring without head record, count or observers.
struct listEntry {
  listEntry *forw;
  listEntry *back;
  int entryData;
};
// A head linked to itself; null when memory is short.
listEntry *mkListHeader();
// Links entry immediately before pos: on a head, appends at the back of the ring.
void inList(listEntry *pos, listEntry *entry);
// Unlinks entry; its own links keep their values.
void offList(listEntry *entry);
