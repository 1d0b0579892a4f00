// Named intrusive circular lists: members, observers, iterators, walks, error texts,
// and the plain listEntry ring.
#include "list.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Implements circular lists whose members carry their own links and whose head is the sentinel: an
// empty list is a head linked to itself, and meeting the head again ends a walk. The four insert
// functions all end in insertBefore and every removal goes through listRemoveEntry; both relink
// first, then notify the observers, then change numEnts. Observers are themselves members of a
// second list of the same kind, hung on the observed one. Iterators and the direction-driven walks
// share step, so both treat the head as a position that shows as null. The listEntry functions at
// the end work on bare links and use none of this.
int listerrno = LIST_ERR_NOERR;

namespace {

// Indexed by the LIST_ERR_ number, so the texts must keep the order of that enum.
constexpr const char *listErrList[] = {
    "No Error",
    "Invalid arguments",
    "Memory allocation failed",
    "Permission denied for attaching observers",
    "Last Error (no error)",
};
// Five texts must equal LIST_ERR_LAST (4) + 1, which keeps each index that listStrError accepts
// inside the table.
static_assert(sizeof listErrList / sizeof listErrList[0] == LIST_ERR_LAST + 1);

// Works because LIST_T begins with the same two links as LIST_ENTRY_T; moving them would break the
// end-of-ring tests.
LIST_ENTRY_T *headOf(LIST_T *list) {
  return reinterpret_cast<LIST_ENTRY_T *>(list);
}

// Only logs and leaves listerrno as it was; badArg is the variant that also records the error.
void missing(const char *fn, const char *arg) {
  vnSysLog(LOG_ERR, "%s: expected a non-null %s but got a null one", fn, arg);
}

// The -1 lets int functions pass the result straight on; functions returning a pointer or nothing
// drop it.
int badArg(const char *fn, const char *arg) {
  missing(fn, arg);
  listerrno = LIST_ERR_BADARG;
  return -1;
}

// Links entry before succ, tells the observers, then counts: observers see the member
// linked while numEnts still holds the count before the change.
int insertBefore(LIST_T *list, LIST_ENTRY_T *succ, LIST_ENTRY_T *entry) {
  // The new entry takes its links before its neighbours are turned to it, and succ->back is used
  // before it is overwritten. Appending c to a, b: succ is the head, its back is still b when
  // b.forw becomes c, and only then does the head's back become c.
  entry->forw = succ;
  entry->back = succ->back;
  succ->back->forw = entry;
  succ->back = entry;
  LIST_EVENT_T event = {LIST_EVENT_ENTER, entry};
  listNotifyObservers(list, &event);
  list->numEnts++;
  return 0;
}

// One step of an iterator; the member reached, or null at the head.
LIST_ENTRY_T *step(LIST_ITERATOR_T *iter, bool forward) {
  // A detached iterator has no position, so a step leaves it as it is.
  if (!iter->curEnt) return nullptr;
  // The head is not skipped: it becomes the position and shows as null, and one more step goes on
  // to the first or last member.
  iter->curEnt = forward ? iter->curEnt->forw : iter->curEnt->back;
  return iter->curEnt == headOf(iter->list) ? nullptr : iter->curEnt;
}

// Calls visit for each member in the order of direction. The next position is taken
// before the visit, so a visit may unlink the member it is given.
template <class Visit> void walk(LIST_T *list, int direction, Visit visit) {
  if (direction == 0) direction = 1;
  // Lives on the stack with a literal for its name, so it must not be given to
  // listIteratorDestroy, which frees the name.
  LIST_ITERATOR_T iter = {const_cast<char *>(""), nullptr, nullptr};
  listIteratorAttach(&iter, list);
  // One bit picks the start and the other the way. With a, b, c: 1 gives a, b, c; 2 gives c, b, a;
  // 3 starts at c, moves forward onto the head and so gives c alone.
  if (direction & 2) iter.curEnt = list->back;
  const bool forward = direction & 1;
  for (int index = 0; !listIteratorIsEndOfList(&iter); ++index) {
    LIST_ENTRY_T *member = iter.curEnt;
    step(&iter, forward);
    if (!visit(index, member)) break;
  }
}

} // namespace

LIST_T *listCreate(const char *name) {
  auto *list = static_cast<LIST_T *>(calloc(1, sizeof(LIST_T)));
  char *copy = list ? strdup(name ? name : "") : nullptr;
  // One test covers both allocations: without a head no name is copied, and freeing a null head
  // does nothing.
  if (!copy) {
    free(list);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "listCreate", "calloc");
    listerrno = LIST_ERR_NOMEM;
    return nullptr;
  }
  list->name = copy;
  // calloc has already zeroed the count and the observer fields; only the links need a value,
  // since an empty ring points at its own head and not at null.
  list->forw = list->back = headOf(list);
  return list;
}

void listDestroy(LIST_T *list, LIST_ENTRY_DESTROY_FUNC_T destroy) {
  if (!list) {
    missing("listDestroy", "list");
    return;
  }
  // Each member leaves through listRemoveEntry before it is released, so observers can still read
  // it during the LEAVE event. With no destroy function, the link header must stand at the start
  // of a malloc block, because its address goes to free.
  while (LIST_ENTRY_T *entry = listGetFrontEntry(list)) {
    listRemoveEntry(list, entry);
    if (destroy)
      destroy(entry);
    else
      free(entry);
  }
  if (list->allowObservers && list->observers) {
    // The observers go with the list; each is marked detached first, so that destroying
    // it does not unlink it from a list that is being taken apart.
    while (auto *observer = reinterpret_cast<LIST_OBSERVER_T *>(listPop(list->observers))) {
      observer->list = nullptr;
      listObserverDestroy(observer);
    }
    // The ring is empty by now, and it was created without observers of its own, so this call only
    // frees its name and head.
    listDestroy(list->observers, nullptr);
  }
  free(list->name);
  free(list);
}

int listAllowObservers(LIST_T *list) {
  if (!list) return badArg("listAllowObservers", "list");
  if (list->allowObservers) return 0;
  list->observers = listCreate("Observer list");
  if (!list->observers) {
    listerrno = LIST_ERR_NOMEM;
    return -1;
  }
  // Set only once the ring exists, so after a failed listCreate the list still refuses observers
  // and the call can be repeated.
  list->allowObservers = TRUE;
  return 0;
}

// Null stands for an empty list as well as for a null argument; only the latter touches listerrno.
LIST_ENTRY_T *listGetFrontEntry(LIST_T *list) {
  if (!list) {
    badArg("listGetFrontEntry", "list");
    return nullptr;
  }
  return list->forw == headOf(list) ? nullptr : list->forw;
}

LIST_ENTRY_T *listGetBackEntry(LIST_T *list) {
  if (!list) {
    badArg("listGetBackEntry", "list");
    return nullptr;
  }
  return list->back == headOf(list) ? nullptr : list->back;
}

// succ may be the head, which appends. The entry must not be linked anywhere, as its links are
// overwritten without unlinking it first. With both entry and succ null, the entry is the one
// reported.
int listInsertEntryBefore(LIST_T *list, LIST_ENTRY_T *succ, LIST_ENTRY_T *entry) {
  static const char fn[] = "listInsertEntryBefore";
  if (!list) return badArg(fn, "list");
  if (!entry) return badArg(fn, "entry");
  if (!succ) return badArg(fn, "successor");
  return insertBefore(list, succ, entry);
}

int listInsertEntryAfter(LIST_T *list, LIST_ENTRY_T *pred, LIST_ENTRY_T *entry) {
  static const char fn[] = "listInsertEntryAfter";
  if (!list) return badArg(fn, "list");
  if (!entry) return badArg(fn, "entry");
  if (!pred) return badArg(fn, "predecessor");
  // After the last member pred->forw is the head, so this becomes an append; no separate case is
  // needed.
  return insertBefore(list, pred->forw, entry);
}

int listInsertEntryAtFront(LIST_T *list, LIST_ENTRY_T *entry) {
  static const char fn[] = "listInsertEntryAtFront";
  if (!list) return badArg(fn, "list");
  if (!entry) return badArg(fn, "entry");
  // On an empty list list->forw is the head itself, so front and back insertion do the same there.
  return insertBefore(list, list->forw, entry);
}

int listInsertEntryAtBack(LIST_T *list, LIST_ENTRY_T *entry) {
  static const char fn[] = "listInsertEntryAtBack";
  if (!list) return badArg(fn, "list");
  if (!entry) return badArg(fn, "entry");
  return insertBefore(list, headOf(list), entry);
}

LIST_ENTRY_T *listSearchEntry(LIST_T *list, void *subject, LIST_ENTRY_EQUALITY_OP_T equal,
                              int hint) {
  static const char fn[] = "listSearchEntry";
  // Names the first missing argument only, in the order list, subject, equal-op.
  const char *arg = !list ? "list" : !subject ? "subject" : !equal ? "equal-op" : nullptr;
  if (arg) {
    badArg(fn, arg);
    return nullptr;
  }
  for (LIST_ENTRY_T *e = list->forw; e != headOf(list); e = e->forw)
    if (equal(e, subject, hint) == 1) return e;
  return nullptr;
}

void listRemoveEntry(LIST_T *list, LIST_ENTRY_T *entry) {
  if (!list || !entry) {
    missing("listRemoveEntry", !list ? "list" : "entry");
    return;
  }
  // Catches entries whose links are still null. A removed entry keeps its links and passes this
  // test, so the caller must not remove it a second time.
  if (!entry->forw || !entry->back) return;
  entry->back->forw = entry->forw;
  entry->forw->back = entry->back;
  // Observers are told when the entry is out of the ring but numEnts still counts it: removing the
  // only member reports a count of 1.
  LIST_EVENT_T event = {LIST_EVENT_LEAVE, entry};
  listNotifyObservers(list, &event);
  list->numEnts--;
}

// Hands the member over unlinked; releasing it is the caller's task.
LIST_ENTRY_T *listPop(LIST_T *list) {
  LIST_ENTRY_T *entry = listGetFrontEntry(list);
  if (entry) listRemoveEntry(list, entry);
  return entry;
}

LIST_T *listDup(LIST_T *list, int entrySize) {
  static const char fn[] = "listDup";
  if (!list) {
    vnSysLog(LOG_ERR, "%s: expect a non-NULL list but get a NULL one", fn);
    listerrno = LIST_ERR_BADARG;
    return nullptr;
  }
  LIST_T *copy = listCreate(list->name);
  if (!copy) {
    vnSysLog(LOG_ERR, "%s: %s", fn, listStrError(listerrno));
    return nullptr;
  }
  // A negative size counts as 0, since converting it directly would give a huge unsigned number.
  const size_t size = entrySize > 0 ? size_t(entrySize) : 0;
  for (LIST_ENTRY_T *e = list->forw; e != headOf(list); e = e->forw) {
    // At least a link header is allocated, even for a smaller entrySize, because the copy has to
    // be linked.
    auto *member = static_cast<LIST_ENTRY_T *>(calloc(1, size < sizeof *e ? sizeof *e : size));
    if (!member) {
      // A partial copy would pass for the whole list: give none.
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "calloc");
      listDestroy(copy, nullptr);
      listerrno = LIST_ERR_NOMEM;
      return nullptr;
    }
    // Also copies the original's links, which the insertion below then replaces. Pointers inside a
    // member are copied as they are, so both members refer to the same data. No member may be
    // smaller than entrySize, or the read would run past it.
    memcpy(member, e, size);
    listInsertEntryAtBack(copy, member);
  }
  return copy;
}

void listDump(LIST_T *list) {
  static const char fn[] = "listDump";
  vnSysLog(LOG_DEBUG, "%s: Attaching iterator to the list <%s> numEnts=%d", fn, list->name,
           list->numEnts);
  for (LIST_ENTRY_T *e = list->forw; e != headOf(list); e = e->forw)
    vnSysLog(LOG_DEBUG, "%s: Entry=<%x> is in list=<%s>", fn, unsigned(uintptr_t(e)), list->name);
}

// Nothing limits the number of stores: vector must have room for each member the walk visits.
// Without a store function it is filled as an array of LIST_ENTRY_T pointers, with slot 0 holding
// the first member visited, so direction 2 puts the last member there.
int list2Vector(LIST_T *list, int direction, void *vector, LIST_ENTRY_STORE_FUNC_T store) {
  if (!list) return badArg("list2Vector", "list");
  walk(list, direction, [&](int index, LIST_ENTRY_T *member) {
    if (store)
      store(vector, index, member);
    else
      static_cast<LIST_ENTRY_T **>(vector)[index] = member;
    return true;
  });
  return 0;
}

void listDisplay(LIST_T *list, int direction, LIST_ENTRY_DISPLAY_FUNC_T display, void *hint) {
  if (!list || !display) {
    missing("listDisplay", !list ? "list" : "displayFunc");
    return;
  }
  walk(list, direction, [&](int, LIST_ENTRY_T *member) {
    display(member, hint);
    return true;
  });
}

void listCat(LIST_T *list, int direction, char *buffer, int bufferSize, LIST_ENTRY_CAT_FUNC_T cat,
             void *hint) {
  static const char fn[] = "listCat";
  const char *arg = !list ? "list" : !cat ? "catFunc" : !buffer ? "buffer" : nullptr;
  if (arg) {
    missing(fn, arg);
    return;
  }
  if (bufferSize <= 0) {
    vnSysLog(LOG_ERR, "%s: the provided buffer is not big enough", fn);
    return;
  }
  // Terminated before the walk, so an empty list gives an empty string instead of the buffer's old
  // content.
  buffer[0] = '\0';
  size_t used = 0;
  // One byte is kept for the terminator. With bufferSize 6 the room is 5: "ab" and "cde" fill it
  // exactly, and the terminator lands at index 5.
  const size_t room = size_t(bufferSize) - 1;
  walk(list, direction, [&](int, LIST_ENTRY_T *member) {
    const char *text = cat(member, hint);
    if (!text) {
      vnSysLog(LOG_ERR, "%s: catFunc returned NULL string", fn);
      // A member without text is passed over; the walk goes on.
      return true;
    }
    const size_t len = strlen(text);
    if (used + len > room) {
      vnSysLog(LOG_ERR, "%s: the provided buffer is not big enough", fn);
      return false;
    }
    // The len + 1 bytes include the terminator, so the buffer is a complete string after each
    // member.
    memcpy(buffer + used, text, len + 1);
    used += len;
    return true;
  });
}

// ---- observers --------------------------------------------------------------------------

LIST_OBSERVER_T *listObserverCreate(const char *name, void *extra, LIST_ENTRY_SELECT_OP_T select,
                                    ...) {
  static const char fn[] = "listObserverCreate";
  auto *observer = static_cast<LIST_OBSERVER_T *>(calloc(1, sizeof(LIST_OBSERVER_T)));
  char *copy = observer ? strdup(name ? name : "") : nullptr;
  if (!copy) {
    free(observer);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "calloc");
    listerrno = LIST_ERR_NOMEM;
    return nullptr;
  }
  observer->name = copy;
  observer->extra = extra;
  observer->select = select;
  va_list ap;
  va_start(ap, select);
  for (;;) {
    // The arguments must follow the agreed pairs exactly, since va_arg cannot check them; without
    // the closing LIST_EVENT_NULL the loop would read past the last one. A repeated type
    // overwrites the earlier callback, and a type not given keeps the null from calloc.
    int type = va_arg(ap, int);
    if (type == LIST_EVENT_NULL) break;
    if (type != LIST_EVENT_ENTER && type != LIST_EVENT_LEAVE) {
      va_end(ap);
      vnSysLog(LOG_ERR, "%s: invalid event ID (%d) from the invoker", fn, type);
      listerrno = LIST_ERR_BADARG;
      free(observer->name);
      free(observer);
      return nullptr;
    }
    auto callback = va_arg(ap, LIST_EVENT_CALLBACK_FUNC_T);
    (type == LIST_EVENT_ENTER ? observer->enter : observer->leave_) = callback;
  }
  va_end(ap);
  return observer;
}

// The extra pointer is left alone, as it belongs to whoever created the observer.
void listObserverDestroy(LIST_OBSERVER_T *observer) {
  if (!observer) {
    missing("listObserverDestroy", "observer");
    return;
  }
  // An observer still attached would leave a freed record in its list's observer ring.
  if (observer->list) listObserverDetach(observer, observer->list);
  free(observer->name);
  free(observer);
}

int listObserverAttach(LIST_OBSERVER_T *observer, LIST_T *list) {
  static const char fn[] = "listObserverAttach";
  if (!list) return badArg(fn, "list");
  if (!observer) return badArg(fn, "observer");
  // Tested before any detaching, so a refused observer stays attached where it was.
  if (!list->allowObservers) {
    vnSysLog(LOG_ERR, "%s: list does not accept observers: \"%s\"", fn, list->name);
    listerrno = LIST_ERR_NOOBSVR;
    return -1;
  }
  // Linked into two observer rings at once, the observer would corrupt both.
  if (observer->list) listObserverDetach(observer, observer->list);
  // Appending fixes the order of notification: observers are told in the order of their
  // attachment. Attaching again to the same list moves the observer to the end.
  listInsertEntryAtBack(list->observers, reinterpret_cast<LIST_ENTRY_T *>(observer));
  observer->list = list;
  return 0;
}

void listObserverDetach(LIST_OBSERVER_T *observer, LIST_T *list) {
  if (!observer || !list) {
    missing("listObserverDetach", !observer ? "observer" : "list");
    return;
  }
  if (!observer->list) return;
  // The ring to leave is taken from observer->list; the list argument is only tested for null.
  listRemoveEntry(observer->list->observers, reinterpret_cast<LIST_ENTRY_T *>(observer));
  observer->list = nullptr;
}

int listNotifyObservers(LIST_T *list, LIST_EVENT_T *event) {
  static const char fn[] = "listNotifyObservers";
  if (!list) return badArg(fn, "list");
  if (!event) return badArg(fn, "event");
  // Returns before the type is looked at, so even an invalid event gives 0 while nobody observes.
  if (!list->allowObservers || !list->observers || !listGetFrontEntry(list->observers)) return 0;
  LIST_T *ring = list->observers;
  // The next observer is read after the callback has run. A callback may detach its own observer,
  // whose links keep their values, but must not destroy it.
  for (LIST_ENTRY_T *e = ring->forw; e != headOf(ring); e = e->forw) {
    auto *observer = reinterpret_cast<LIST_OBSERVER_T *>(e);
    vnSysLog(LOG_DEBUG3, "%s: Notifying observer \"%s\" of the event <%d>", fn, observer->name,
             int(event->type));
    // Without a select function the observer gets each event.
    if (observer->select && !observer->select(observer->extra, event)) continue;
    LIST_EVENT_CALLBACK_FUNC_T callback;
    switch (event->type) {
    case LIST_EVENT_ENTER:
      callback = observer->enter;
      break;
    case LIST_EVENT_LEAVE:
      callback = observer->leave_;
      break;
    default:
      vnSysLog(LOG_ERR, "%s: invalide event type (%d)", fn, int(event->type));
      listerrno = LIST_ERR_BADARG;
      return -1;
    }
    if (callback) callback(list, observer->extra, event);
  }
  return 0;
}

// ---- iterators --------------------------------------------------------------------------

LIST_ITERATOR_T *listIteratorCreate(const char *name) {
  auto *iter = static_cast<LIST_ITERATOR_T *>(calloc(1, sizeof(LIST_ITERATOR_T)));
  char *copy = iter ? strdup(name ? name : "") : nullptr;
  if (!copy) {
    free(iter);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "listIteratorCreate", "calloc");
    listerrno = LIST_ERR_NOMEM;
    return nullptr;
  }
  iter->name = copy;
  return iter;
}

// Frees the record and its name, so it is meant for iterators made by listIteratorCreate only.
void listIteratorDestroy(LIST_ITERATOR_T *iter) {
  if (!iter) {
    missing("listIteratorDestroy", "iterator");
    return;
  }
  free(iter->name);
  free(iter);
}

int listIteratorAttach(LIST_ITERATOR_T *iter, LIST_T *list) {
  static const char fn[] = "listIteratorAttach";
  if (!iter) return badArg(fn, "iterator");
  if (!list) return badArg(fn, "list");
  iter->list = list;
  // The list does not know its iterators: freeing the member an iterator stands on leaves curEnt
  // pointing at released memory. On an empty list the position is the head, which is the end at
  // once.
  iter->curEnt = list->forw;
  return 0;
}

void listIteratorDetach(LIST_ITERATOR_T *iter) {
  if (!iter) {
    missing("listIteratorDetach", "iterator");
    return;
  }
  iter->list = nullptr;
  iter->curEnt = nullptr;
}

LIST_T *listIteratorGetSubjectList(LIST_ITERATOR_T *iter) {
  if (!iter) {
    badArg("listIteratorGetSubjectList", "iterator");
    return nullptr;
  }
  return iter->list;
}

LIST_ENTRY_T *listIteratorGetCurEntry(LIST_ITERATOR_T *iter) {
  if (!iter) {
    badArg("listIteratorGetCurEntry", "iterator");
    return nullptr;
  }
  // After a detach both sides are null and compare equal, so the result is null here too.
  return iter->curEnt == headOf(iter->list) ? nullptr : iter->curEnt;
}

int listIteratorSetCurEntry(LIST_ITERATOR_T *iter, LIST_ENTRY_T *entry, bool_t validate) {
  static const char fn[] = "listIteratorSetCurEntry";
  if (!iter) return badArg(fn, "iterator");
  if (!entry) return badArg(fn, "entry");
  // Without validate the entry is taken on the caller's word. With it the ring is searched; an
  // unattached iterator or the head itself counts as not found.
  if (validate) {
    LIST_T *list = iter->list;
    bool found = false;
    for (LIST_ENTRY_T *e = list ? list->forw : nullptr; e && e != headOf(list); e = e->forw)
      if (e == entry) {
        found = true;
        break;
      }
    if (!found) {
      vnSysLog(LOG_ERR, "%s: failed to find the entry in list: %s", fn, list ? list->name : "");
      listerrno = LIST_ERR_BADARG;
      return -1;
    }
  }
  iter->curEnt = entry;
  return 0;
}

void listIteratorNext(LIST_ITERATOR_T *iter, LIST_ENTRY_T **next) {
  if (!iter) {
    badArg("listIteratorNext", "iterator");
    if (next) *next = nullptr;
    return;
  }
  // Moves first and then reports, so the member an iterator starts on has to be read with
  // listIteratorGetCurEntry.
  LIST_ENTRY_T *e = step(iter, true);
  if (next) *next = e;
}

void listIteratorPrev(LIST_ITERATOR_T *iter, LIST_ENTRY_T **prev) {
  if (!iter) {
    badArg("listIteratorPrev", "iterator");
    if (prev) *prev = nullptr;
    return;
  }
  LIST_ENTRY_T *e = step(iter, false);
  if (prev) *prev = e;
}

bool_t listIteratorIsEndOfList(LIST_ITERATOR_T *iter) {
  if (!iter) {
    badArg("listIteratorIsEndOfList", "iterator");
    // A null iterator counts as finished, so a loop on this condition ends.
    return TRUE;
  }
  return iter->curEnt == headOf(iter->list);
}

// ---- error texts ------------------------------------------------------------------------

const char *listStrError(int errnum) {
  static char unknown[216];
  if (errnum >= 0 && errnum <= LIST_ERR_LAST) return listErrList[errnum];
  snprintf(unknown, sizeof unknown, "Unknown error number %d", errnum);
  return unknown;
}

// Prints whatever failure was recorded last, so call it before another operation can fail.
void listPError(const char *usrmsg) {
  if (usrmsg) fprintf(stderr, "%s: ", usrmsg);
  fprintf(stderr, "%s\n", listStrError(listerrno));
}

// ---- plain links ------------------------------------------------------------------------

listEntry *mkListHeader() {
  auto *head = static_cast<listEntry *>(malloc(sizeof(listEntry)));
  if (!head) return nullptr;
  head->forw = head->back = head;
  // malloc leaves the memory unset, so each field is given a value here.
  head->entryData = 0;
  return head;
}

void inList(listEntry *pos, listEntry *entry) {
  entry->forw = pos;
  entry->back = pos->back;
  pos->back->forw = entry;
  pos->back = entry;
}

// Unlike listRemoveEntry this tests no links for null: the entry must be in a ring.
void offList(listEntry *entry) {
  entry->back->forw = entry->forw;
  entry->forw->back = entry->back;
}
