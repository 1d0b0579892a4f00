// Tests of the intrusive lists: insertion and removal with observers, iterators that wrap
// around the ring, walks in each direction, the error numbers and the plain ring.
#include "list.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using vorntest::CaptureFd;

namespace {

// Checks the lists through small text items: a test links some, acts on the list, and compares the
// visited texts joined into one string. The link must stay the first member, because textOf turns
// a link's address back into its Item. ListTest owns the items in a deque, so a list holding them
// must be destroyed with a function that does not free them. Observer callbacks write what they
// are told into a Seen record reached through the observer's extra pointer, and log messages are
// caught with CaptureFd. Error texts and the plain ring need no list and are tested without the
// fixture.
struct Item {
  LIST_ENTRY_T link;
  std::string text;
};

LIST_ENTRY_T *entryOf(Item &item) {
  return &item.link;
}

// Null becomes "-", which makes the head visible in the strings that tests compare.
std::string textOf(LIST_ENTRY_T *e) {
  return e ? reinterpret_cast<Item *>(e)->text : "-";
}

// A list of caller-owned items; the destroy function leaves them alone.
class ListTest : public ::testing::Test {
protected:
  void SetUp() override {
    vnOpenLog("listtest", nullptr, 1, "LOG_DEBUG");
    // Successful calls never reset this global, so an error from an earlier test would still be
    // there.
    listerrno = LIST_ERR_NOERR;
    list = listCreate("jobs");
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    // Runs while the items still exist, which the unlinking needs because it writes to their
    // links. Observers still attached are destroyed here as well.
    if (list) listDestroy(list, [](LIST_ENTRY_T *) {});
  }
  // An item that lives as long as the list; it is not linked.
  Item &add(const std::string &text) {
    // Null links mark the item as not linked, which listRemoveEntry recognises.
    items.push_back(Item{{nullptr, nullptr}, text});
    return items.back();
  }
  // Used first in a test, it makes items[i] the i-th text. A failed ASSERT here returns from fill
  // only, not from the test that called it.
  void fill(std::vector<std::string> texts) {
    for (auto &t : texts) ASSERT_EQ(listInsertEntryAtBack(list, entryOf(add(t))), 0);
  }
  std::string walk(int direction) {
    // One slot more than the count, all null: the array is never empty, and slots the walk did not
    // reach are skipped when the texts are joined.
    std::vector<LIST_ENTRY_T *> out(size_t(list->numEnts) + 1, nullptr);
    EXPECT_EQ(list2Vector(list, direction, out.data(), nullptr), 0);
    std::string s;
    for (LIST_ENTRY_T *e : out)
      if (e) s += textOf(e);
    return s;
  }

  LIST_T *list = nullptr;
  std::deque<Item> items; // members keep their addresses as more are added
};

// Three members are used so that each direction gives a different string; a single one would look
// the same for all of them.
TEST_F(ListTest, WalksVisitMembersInTheOrderOfTheirDirection) {
  fill({"a", "b", "c"});
  const struct {
    int direction;
    const char *order;
  } cases[] = {
      {0, "abc"}, // taken as 1
      {1, "abc"},
      {2, "cba"},
      {3, "c"}, // starts at the last member and moves forward onto the head
  };
  for (const auto &c : cases) EXPECT_EQ(walk(c.direction), c.order) << "direction " << c.direction;
}

TEST_F(ListTest, EmptyListYieldsNothingAndTheIteratorIsAtItsEnd) {
  EXPECT_EQ(listGetFrontEntry(list), nullptr);
  EXPECT_EQ(listGetBackEntry(list), nullptr);
  EXPECT_EQ(listPop(list), nullptr);
  for (int d : {0, 1, 2, 3}) EXPECT_EQ(walk(d), "");
  LIST_ITERATOR_T *iter = listIteratorCreate("it");
  ASSERT_EQ(listIteratorAttach(iter, list), 0);
  EXPECT_TRUE(listIteratorIsEndOfList(iter));
  EXPECT_EQ(listIteratorGetCurEntry(iter), nullptr);
  // Never linked, so the validating search runs through the empty ring without meeting it.
  Item stranger{{nullptr, nullptr}, "x"};
  CaptureFd err;
  EXPECT_EQ(listIteratorSetCurEntry(iter, entryOf(stranger), TRUE), -1);
  EXPECT_NE(err.take().find("listIteratorSetCurEntry: failed to find the entry in list: jobs"),
            std::string::npos);
  EXPECT_EQ(listerrno, LIST_ERR_BADARG);
  EXPECT_TRUE(listIteratorIsEndOfList(iter)); // the old position is kept
  listIteratorDestroy(iter);
}

TEST_F(ListTest, IteratorWrapsAroundTheRing) {
  fill({"a", "b"});
  LIST_ITERATOR_T *iter = listIteratorCreate("it");
  ASSERT_EQ(listIteratorAttach(iter, list), 0);
  std::string seen;
  LIST_ENTRY_T *e = listIteratorGetCurEntry(iter);
  seen += textOf(e);
  // The ring has three positions, a, b and the head, so five steps from a pass the head twice and
  // stop on it.
  for (int i = 0; i < 5; ++i) {
    listIteratorNext(iter, &e);
    seen += textOf(e);
  }
  EXPECT_EQ(seen, "ab-ab-"); // the head shows as null, then the first member again
  // Going back from the head reaches b, a and then the head again, which adds "ba-".
  for (int i = 0; i < 3; ++i) {
    listIteratorPrev(iter, &e);
    seen += textOf(e);
  }
  EXPECT_EQ(seen, "ab-ab-ba-");
  // The iterator stands on the head at this point, so reading b afterwards shows that the position
  // was really set.
  ASSERT_EQ(listIteratorSetCurEntry(iter, entryOf(items[1]), TRUE), 0);
  EXPECT_EQ(textOf(listIteratorGetCurEntry(iter)), "b");
  EXPECT_EQ(listIteratorGetSubjectList(iter), list);
  listIteratorDetach(iter);
  EXPECT_EQ(listIteratorGetSubjectList(iter), nullptr);
  listIteratorDestroy(iter);
}

// Starts from b alone: a goes to the front (ab), d after b (abd), c before d (abcd). The
// neighbours are named by entry, so both the forward and the backward links are exercised.
TEST_F(ListTest, InsertionsPlaceMembersWhereAsked) {
  fill({"b"});
  Item &a = add("a"), &c = add("c"), &d = add("d");
  ASSERT_EQ(listInsertEntryAtFront(list, entryOf(a)), 0);
  ASSERT_EQ(listInsertEntryAfter(list, entryOf(items[0]), entryOf(d)), 0);
  ASSERT_EQ(listInsertEntryBefore(list, entryOf(d), entryOf(c)), 0);
  EXPECT_EQ(walk(1), "abcd");
  EXPECT_EQ(list->numEnts, 4);
  EXPECT_EQ(textOf(listPop(list)), "a");
  EXPECT_EQ(list->numEnts, 3);
  // Walking backward reads the back links, which the forward walk above does not touch.
  EXPECT_EQ(walk(2), "dcb");
}

// Each row wraps one call in a lambda of the same shape, which puts null in place of an argument.
// The row with both entry and successor null expects "entry", fixing the order of the checks.
TEST_F(ListTest, NullArgumentsAreRefusedWithTheirNames) {
  Item a{{nullptr, nullptr}, "a"};
  const struct {
    const char *name;
    int (*call)(LIST_T *, LIST_ENTRY_T *);
    bool nullList;
    const char *arg;
  } cases[] = {
      {"listInsertEntryAtBack",
       [](LIST_T *, LIST_ENTRY_T *e) { return listInsertEntryAtBack(nullptr, e); }, true, "list"},
      {"listInsertEntryAtBack",
       [](LIST_T *l, LIST_ENTRY_T *) { return listInsertEntryAtBack(l, nullptr); }, false, "entry"},
      {"listInsertEntryBefore",
       [](LIST_T *l, LIST_ENTRY_T *e) { return listInsertEntryBefore(l, nullptr, e); }, false,
       "successor"},
      {"listInsertEntryBefore",
       [](LIST_T *l, LIST_ENTRY_T *) { return listInsertEntryBefore(l, nullptr, nullptr); }, false,
       "entry"},
      {"listAllowObservers", [](LIST_T *, LIST_ENTRY_T *) { return listAllowObservers(nullptr); },
       true, "list"},
      {"list2Vector",
       [](LIST_T *, LIST_ENTRY_T *) { return list2Vector(nullptr, 1, nullptr, nullptr); }, true,
       "list"},
  };
  for (const auto &c : cases) {
    // Cleared for each row, or the error left by the row before would satisfy the check.
    listerrno = LIST_ERR_NOERR;
    CaptureFd err;
    EXPECT_EQ(c.call(list, entryOf(a)), -1) << c.name;
    EXPECT_EQ(listerrno, LIST_ERR_BADARG) << c.name;
    std::string want =
        std::string(c.name) + ": expected a non-null " + c.arg + " but got a null one";
    EXPECT_NE(err.take().find(want), std::string::npos) << want;
  }
  // None of the refused calls may have linked anything or changed the count.
  EXPECT_EQ(list->numEnts, 0);
}

// Returns the hint on a match, so the test chooses what a match reports: 1 is accepted, while 2 is
// non-zero and still counts as no match.
int equalText(void *member, void *subject, int hint) {
  if (textOf(static_cast<LIST_ENTRY_T *>(member)) != static_cast<const char *>(subject)) return 0;
  return hint;
}

TEST_F(ListTest, SearchMatchesOnlyWhenTheEqualFunctionSaysOne) {
  // Two equal members show that the first one is returned.
  fill({"a", "b", "b"});
  EXPECT_EQ(listSearchEntry(list, const_cast<char *>("b"), equalText, 1), entryOf(items[1]));
  EXPECT_EQ(listSearchEntry(list, const_cast<char *>("b"), equalText, 2), nullptr);
  EXPECT_EQ(listSearchEntry(list, const_cast<char *>("z"), equalText, 1), nullptr);
  EXPECT_EQ(listSearchEntry(list, nullptr, equalText, 1), nullptr);
  EXPECT_EQ(listerrno, LIST_ERR_BADARG);
}

// Points into the item's own string, so nothing is allocated and the text lives as long as the
// item. An item with the text "null" plays the member that has none.
char *catText(LIST_ENTRY_T *e, void *) {
  auto *item = reinterpret_cast<Item *>(e);
  return item->text == "null" ? nullptr : item->text.data();
}

TEST_F(ListTest, CatStopsAtTheFirstTextThatDoesNotFit) {
  fill({"abc", "def", "gh"});
  char buf[8];
  CaptureFd err;
  // Eight bytes leave room for 7 characters: abc and def use 6, and gh would make 8, so the walk
  // stops there.
  listCat(list, 1, buf, sizeof buf, catText, nullptr);
  EXPECT_STREQ(buf, "abcdef");
  EXPECT_NE(err.take().find("listCat: the provided buffer is not big enough"), std::string::npos);
  listCat(list, 2, buf, sizeof buf, catText, nullptr);
  EXPECT_STREQ(buf, "ghdef"); // backward: gh, def; abc would need 9 bytes
}

TEST_F(ListTest, CatSkipsANullTextAndGoesOn) {
  fill({"a", "null", "b"});
  // The old content shows that listCat starts afresh and does not append to what the buffer held.
  char buf[16] = "old";
  CaptureFd err;
  listCat(list, 1, buf, sizeof buf, catText, nullptr);
  EXPECT_STREQ(buf, "ab");
  EXPECT_NE(err.take().find("listCat: catFunc returned NULL string"), std::string::npos);
}

TEST_F(ListTest, RemovingAnUnlinkedEntryChangesNothing) {
  fill({"a"});
  ASSERT_EQ(listAllowObservers(list), 0);
  // Static, because a lambda that captures nothing is needed to become a function pointer, and it
  // can still use a static variable.
  static int calls;
  // The static outlives one run of the test, so the count is set anew each time.
  calls = 0;
  // The cast turns the lambda into a function pointer before it passes through the variable
  // arguments, where no conversion to the expected type takes place.
  LIST_OBSERVER_T *o = listObserverCreate(
      "count", nullptr, nullptr, LIST_EVENT_LEAVE,
      LIST_EVENT_CALLBACK_FUNC_T([](LIST_T *, void *, LIST_EVENT_T *) { return ++calls; }),
      LIST_EVENT_NULL);
  ASSERT_EQ(listObserverAttach(o, list), 0);
  Item loose{{nullptr, nullptr}, "x"};
  // Null links end the call before any observer is told, so neither the count nor calls moves.
  listRemoveEntry(list, entryOf(loose));
  EXPECT_EQ(list->numEnts, 1);
  EXPECT_EQ(calls, 0);
  listRemoveEntry(list, entryOf(items[0]));
  EXPECT_EQ(list->numEnts, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(items[0].link.forw, nullptr); // a removed entry keeps its links
}

// Records what the observers are told, and what the list looked like then.
struct Seen {
  std::vector<std::string> events;
  // Answer of selectOp; a test clears it to make the observer refuse events.
  bool selectAll = true;
};

bool_t selectOp(void *extra, LIST_EVENT_T *) {
  return static_cast<Seen *>(extra)->selectAll ? TRUE : FALSE;
}

// Records the count and whether the member is already the last one, which is a fair sign of being
// linked only because these tests append.
int onEnter(LIST_T *list, void *extra, LIST_EVENT_T *ev) {
  static_cast<Seen *>(extra)->events.push_back(
      "enter " + textOf(ev->entry) + " n=" + std::to_string(list->numEnts) +
      " linked=" + (listGetBackEntry(list) == ev->entry ? "1" : "0"));
  return 0;
}

// The count recorded still includes the member that has just been unlinked.
int onLeave(LIST_T *list, void *extra, LIST_EVENT_T *ev) {
  static_cast<Seen *>(extra)->events.push_back("leave " + textOf(ev->entry) +
                                               " n=" + std::to_string(list->numEnts));
  return 0;
}

TEST_F(ListTest, ObserversSeeTheMemberLinkedBeforeTheCountChanges) {
  Seen first, second;
  ASSERT_EQ(listAllowObservers(list), 0);
  ASSERT_EQ(listAllowObservers(list), 0); // again: nothing new
  LIST_OBSERVER_T *o1 = listObserverCreate("first", &first, selectOp, LIST_EVENT_ENTER, onEnter,
                                           LIST_EVENT_LEAVE, onLeave, LIST_EVENT_NULL);
  // Given no ENTER callback, so the insertion passes it by and only the removal is recorded.
  LIST_OBSERVER_T *o2 =
      listObserverCreate("second", &second, selectOp, LIST_EVENT_LEAVE, onLeave, LIST_EVENT_NULL);
  ASSERT_EQ(listObserverAttach(o1, list), 0);
  ASSERT_EQ(listObserverAttach(o2, list), 0);
  EXPECT_EQ(o1->list, list);
  fill({"a"});
  listRemoveEntry(list, entryOf(items[0]));
  EXPECT_EQ(first.events, (std::vector<std::string>{"enter a n=0 linked=1", "leave a n=1"}));
  EXPECT_EQ(second.events, (std::vector<std::string>{"leave a n=1"}));

  second.selectAll = false; // a refused event reaches neither callback
  // From here neither observer records anything: o1 is detached and o2 refuses. The repeated
  // insertion and removal must therefore leave both event lists at their size.
  listObserverDetach(o1, list);
  EXPECT_EQ(o1->list, nullptr);
  ASSERT_EQ(listInsertEntryAtBack(list, entryOf(items[0])), 0);
  // Leaves the list empty, so TearDown sends no LEAVE event to o2, whose Seen record is gone by
  // then.
  listRemoveEntry(list, entryOf(items[0]));
  EXPECT_EQ(first.events.size(), 2u);
  EXPECT_EQ(second.events.size(), 1u);
  // Detached, so it no longer goes with the list and the test has to destroy it.
  listObserverDestroy(o1);
  // o2 goes with the list.
}

TEST_F(ListTest, ObserverRefusedByAListThatNeverAllowedThem) {
  // A lone LIST_EVENT_NULL is a complete argument list and gives an observer without callbacks.
  LIST_OBSERVER_T *o = listObserverCreate("o", nullptr, nullptr, LIST_EVENT_NULL);
  ASSERT_NE(o, nullptr);
  CaptureFd err;
  EXPECT_EQ(listObserverAttach(o, list), -1);
  EXPECT_EQ(listerrno, LIST_ERR_NOOBSVR);
  EXPECT_STREQ(listStrError(listerrno), "Permission denied for attaching observers");
  EXPECT_NE(err.take().find("listObserverAttach: list does not accept observers: \"jobs\""),
            std::string::npos);
  // The refused observer was never attached and so still belongs to the test.
  listObserverDestroy(o);
}

TEST_F(ListTest, ObserverWithAnUnknownEventTypeIsNotMade) {
  CaptureFd err;
  // 7 is neither a callback type nor the end mark. The call frees its partial record itself, so
  // there is nothing to destroy here.
  EXPECT_EQ(listObserverCreate("o", nullptr, nullptr, 7, onEnter, LIST_EVENT_NULL), nullptr);
  EXPECT_EQ(listerrno, LIST_ERR_BADARG);
  EXPECT_NE(err.take().find("listObserverCreate: invalid event ID (7) from the invoker"),
            std::string::npos);
}

TEST_F(ListTest, NotifyRefusesAnEventOfAnotherType) {
  Seen seen;
  ASSERT_EQ(listAllowObservers(list), 0);
  LIST_OBSERVER_T *o =
      listObserverCreate("o", &seen, nullptr, LIST_EVENT_ENTER, onEnter, LIST_EVENT_NULL);
  // Needed for the check below: without an attached observer, listNotifyObservers returns 0 before
  // it looks at the type.
  ASSERT_EQ(listObserverAttach(o, list), 0);
  LIST_EVENT_T ev = {LIST_EVENT_NULL, nullptr};
  CaptureFd err;
  EXPECT_EQ(listNotifyObservers(list, &ev), -1);
  EXPECT_EQ(listerrno, LIST_ERR_BADARG);
  EXPECT_NE(err.take().find("listNotifyObservers: invalide event type (2)"), std::string::npos);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(ListTest, AttachingAnAttachedObserverMovesIt) {
  LIST_T *other = listCreate("other");
  ASSERT_EQ(listAllowObservers(list), 0);
  ASSERT_EQ(listAllowObservers(other), 0);
  Seen seen;
  LIST_OBSERVER_T *o =
      listObserverCreate("o", &seen, nullptr, LIST_EVENT_ENTER, onEnter, LIST_EVENT_NULL);
  ASSERT_EQ(listObserverAttach(o, list), 0);
  ASSERT_EQ(listObserverAttach(o, other), 0);
  // The second attach took the observer out of the first ring, so inserting into list afterwards
  // tells nobody.
  EXPECT_EQ(listGetFrontEntry(list->observers), nullptr);
  fill({"a"});
  EXPECT_TRUE(seen.events.empty());
  listDestroy(other, nullptr); // destroys o with it
}

TEST_F(ListTest, DupCopiesEveryMemberInOrder) {
  fill({"a", "b"});
  // A struct of plain fields, because listDup copies raw bytes and a std::string inside an Item
  // cannot be copied that way.
  struct Plain {
    LIST_ENTRY_T link;
    int value;
  } p1{{nullptr, nullptr}, 1}, p2{{nullptr, nullptr}, 2};
  LIST_T *plain = listCreate(nullptr);
  EXPECT_STREQ(plain->name, "");
  listInsertEntryAtBack(plain, &p1.link);
  listInsertEntryAtBack(plain, &p2.link);
  LIST_T *copy = listDup(plain, sizeof(Plain));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->numEnts, 2);
  auto *c1 = reinterpret_cast<Plain *>(listGetFrontEntry(copy));
  auto *c2 = reinterpret_cast<Plain *>(listGetBackEntry(copy));
  EXPECT_NE(c1, &p1);
  EXPECT_EQ(c1->value, 1);
  EXPECT_EQ(c2->value, 2);
  // The copies came from calloc, so the default free suits them; p1 and p2 are local variables and
  // need the destroy function that does nothing.
  listDestroy(copy, nullptr); // frees the copies
  listDestroy(plain, [](LIST_ENTRY_T *) {});
  EXPECT_EQ(listDup(nullptr, 8), nullptr);
  EXPECT_EQ(listerrno, LIST_ERR_BADARG);
}

// The numbers 5 and -1 lie just outside the table at either end and take the formatted text.
TEST(ListErrors, TextsOfKnownAndUnknownNumbers) {
  const struct {
    int n;
    const char *text;
  } cases[] = {
      {LIST_ERR_NOERR, "No Error"},
      {LIST_ERR_BADARG, "Invalid arguments"},
      {LIST_ERR_NOMEM, "Memory allocation failed"},
      {LIST_ERR_NOOBSVR, "Permission denied for attaching observers"},
      {LIST_ERR_LAST, "Last Error (no error)"},
      {5, "Unknown error number 5"},
      {-1, "Unknown error number -1"},
  };
  for (const auto &c : cases) EXPECT_STREQ(listStrError(c.n), c.text);
  listerrno = LIST_ERR_NOMEM;
  CaptureFd err;
  listPError("walk");
  // Without a message the prefix and its colon are left out.
  listPError(nullptr);
  EXPECT_EQ(err.take(), "walk: Memory allocation failed\nMemory allocation failed\n");
}

TEST(PlainRing, LinksAppendAndUnlink) {
  listEntry *head = mkListHeader();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->forw, head);
  EXPECT_EQ(head->entryData, 0);
  listEntry a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3};
  // Inserting before the head appends, which gives a, c; placing b before c then makes the order
  // 1, 2, 3.
  inList(head, &a);
  inList(head, &c);
  inList(&c, &b); // before c
  std::vector<int> order;
  // The ring has no null end, so the loop stops when it is back at the head.
  for (listEntry *e = head->forw; e != head; e = e->forw) order.push_back(e->entryData);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  offList(&b);
  EXPECT_EQ(a.forw, &c);
  EXPECT_EQ(c.back, &a);
  EXPECT_EQ(b.forw, &c); // keeps its links
  // Only the head came from malloc; the entries are local variables.
  free(head);
}

} // namespace
