// List resolution of the batch files: the negation algebra of hosts, users and queues with
// its -1/-2/-3 results, host lists with preference levels, user definitions,
// administrator lists, first execution hosts and host name ranges.
#include "libs.confrec_fixture.h"

using namespace confrectest;
using vorntest::CaptureFd;

namespace {

// GoogleTest takes ownership of the registered World, so nothing here frees it. The initializer at
// namespace scope runs before main, early enough for RUN_ALL_TESTS to find the environment.
const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// Builds the same small configuration for each test: hosts h1 to h3, three queues, users u1 and u2
// and a few groups. The expected texts below follow this order of adding, so a new host, queue or
// user changes the results of the "all" cases.
class Lists : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    for (const char *h : {"h1", "h2", "h3"}) addBatchHost(h, 1);
    for (const char *name : {"normal", "night", "short"}) {
      queueInfoEnt q;
      initQueueInfo(&q);
      q.queue = putstr_(name);
      addQueue(&q, "lsb.queues", 1);
    }
    addUser("u1", 1, 1.0f, nullptr, 0, 1);
    addUser("u2", 1, 1.0f, nullptr, 0, 1);
    makeGroup(usergroups, &numofugroups, "g1", {"u1", "u2"});
    makeGroup(hostgroups, &numofhgroups, "hg1", {"h1", "h2"});
    makeGroup(hostgroups, &numofhgroups, "hgall", {"all"});
    // The member is in upper case while the user is u1; the "all ~gcap" case needs that
    // difference.
    makeGroup(usergroups, &numofugroups, "gcap", {"U1"});
    conf_.numUsers = 1; // only the count is read
    conf_.users = users[0];
    uConf = &conf_;
  }
  void TearDown() override {
    // uConf points into this fixture object, so it has to be cleared before the object goes away.
    uConf = nullptr;
    clearWork();
  }
  userConf conf_{};
  Cluster cluster_;
};

// One input of a resolver with the result it must give. In the tables below a result of zero or
// more equals the number of names that negation took out: "all ~hg1" drops h1 and h2 and gives 2.
struct Resolution {
  const char *text;
  int rc;
  const char *out; // null: no list
};

void check(int (*resolve)(const char *, char **), const Resolution &r) {
  // The start value is not null, so a resolver that fails without setting its out pointer cannot
  // pass for one that returned no list.
  char *out = reinterpret_cast<char *>(1);
  CaptureFd err;
  EXPECT_EQ(resolve(r.text, &out), r.rc) << r.text;
  err.take();
  EXPECT_EQ(text(out), text(r.out)) << r.text;
  free(out);
}

TEST_F(Lists, HostNegation) {
  // A list with nothing left gives -3, whether it held just negated names or lost all its names; a
  // bare "~" gives -2. An unknown host is kept as a name, while negating an unknown one changes
  // nothing and gives 0.
  const Resolution cases[] = {
      {"all ~h2", 1, "h1 h3"},
      {"~h2", -3, nullptr},
      {"~", -2, nullptr},
      {"all ~all", -3, nullptr},
      {"hg1 h3 ~h1", 1, "h2 h3"},
      {"all ~hg1", 2, "h3"},
      {"h1 ~h9.invalid", 0, "h1"},
      {"hgall ~h3", 1, "h1 h2"},
      {"unknown.invalid", 0, "unknown.invalid"},
  };
  CaptureFd err; // first, as the log writes a repeated line only once
  char *out = nullptr;
  parseHosts("h1 ~h9.invalid", &out);
  free(out);
  expectLogged(err.take(), "parseHosts(): host/group name \"~h9.invalid\" is ignored.");
  for (const Resolution &r : cases) check(parseHosts, r);
}

TEST_F(Lists, QueueNegation) {
  // Queues are stricter than hosts: one unknown name, negated or not, fails the whole list with
  // -1. The word "all" must be in lower case, so "ALL" is looked up as a queue name and not found.
  // Negating a known queue that is not in the list gives 0.
  const Resolution cases[] = {
      {"all ~night", 1, "normal short"},
      {"normal ~night", 0, "normal"},
      {"normal bogus", -1, nullptr},
      {"all ~bogus", -1, nullptr},
      {"ALL", -1, nullptr},
  };
  for (const Resolution &r : cases) check(parseQueues, r);
  CaptureFd err;
  char *out = nullptr;
  parseQueues("normal bogus", &out);
  expectLogged(err.take(), "parseQueues(): queue <bogus> not found");
}

TEST_F(Lists, UserNegation) {
  const Resolution cases[] = {
      {"u1 ~acct", 0, "u1"}, // an account that is no configured user is skipped
      {"acct", 0, ""},       // an account alone resolves to nothing, not to a failure
      {"all ~u1", 1, "u2"},  {"all ~g1", 2, ""}, {"all ~gcap", 1, "u2"}, // negation ignores case
      {"~u1", -3, nullptr},
  };
  for (const Resolution &r : cases) check(parseUsers, r);
  // The out text expected here is empty and not null, so even without a configuration the resolver
  // hands back a list.
  uConf = nullptr;
  check(parseUsers, {"u1 ~u2", 0, ""}); // no user configuration: nothing to resolve
}

TEST_F(Lists, QueueHostListsKeepTheirWordsUnlessNegationRemovedSome) {
  // The level after "+" passes from a group to its members: "hg1+2 ~h2" opens to h1 and h2 at
  // level 2, loses h2 and leaves "h1+2". When nothing is removed the words stay as written, groups
  // unopened. A level that is no number gives -2.
  struct Case {
    const char *text;
    int rc;
    const char *out;
  } cases[] = {
      {"hg1+2 h3", 0, "hg1+2 h3"},
      {"hg1+2 ~h2", 1, "h1+2"},
      {"all+1 ~h1", 1, "h2+1 h3+1"},
      {"h1+x", -2, nullptr},
      {"h1! ~h1", -3, nullptr}, // the first-host mark is ignored when
                                // negating: nothing left
      {"h1! h2 ~h1", 1, "h2"},
  };
  for (const Case &c : cases) {
    char *out = nullptr;
    CaptureFd err;
    int rc = resolveBatchNegHosts(c.text, &out, 1);
    err.take();
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(text(out), text(c.out)) << c.text;
    free(out);
  }
  char *out = nullptr;
  EXPECT_EQ(resolveBatchNegHosts("hg1+2 ~h2", &out, 0), 0); // without the queue flag no levels
  EXPECT_STREQ(out, "hg1+2");
  free(out);
}

TEST_F(Lists, UserDefinitionOpensGroups) {
  char *out = nullptr;
  // The results match the number of words read, not of names written: "~g1" is one word and gives
  // 1, though it opens to two negated users. The space before the first "~" belongs to the
  // expected text.
  EXPECT_EQ(expandUserDef("all ~g1", &out), 2);
  EXPECT_STREQ(out, "all ~u1 ~u2");
  free(out);
  EXPECT_EQ(expandUserDef("~g1", &out), 1);
  EXPECT_STREQ(out, " ~u1 ~u2");
  free(out);
  EXPECT_EQ(expandUserDef("", &out), 0);
  EXPECT_STREQ(out, "");
  free(out);
}

TEST_F(Lists, AdministratorsWithRepeatsAndExpansion) {
  CaptureFd err;
  // Without CONF_EXPAND the group stays a single word. Each name is followed by a space, the last
  // one too, so the expected texts end in one.
  char *list = parseAdmins("root g1 root", 0, "lsb.queues", 3);
  EXPECT_STREQ(list, "root g1 ");
  free(list);
  expectLogged(err.take(),
               "putIntoList: root is repeatedly specified in queue's administrator list; ignoring");
  list = parseAdmins("g1 ug stranger.invalid", CONF_EXPAND, "lsb.queues", 3);
  EXPECT_STREQ(list, "u1 u2 u3 stranger.invalid "); // ug's repeated u1 and u2 are dropped
  free(list);
  // With expansion, "all" takes the place of the names before and after it.
  list = parseAdmins("root all u2", CONF_EXPAND, "lsb.queues", 3);
  EXPECT_STREQ(list, "all ");
  free(list);
  EXPECT_EQ(parseAdmins(nullptr, 0, "f", 1), nullptr);
}

TEST(WordLists, GrowsPastItsCapacity) {
  // The capacity doubles as needed: "alpha " and its terminator fit in 8 bytes, adding "beta "
  // needs 12 and gives 16, adding "gamma " needs 18 and gives 32. The second "beta" is a repeat
  // and adds nothing.
  int len = 8;
  char *list = static_cast<char *>(malloc(size_t(len)));
  list[0] = '\0';
  for (const char *name : {"alpha", "beta", "gamma", "beta"})
    ASSERT_NE(putIntoList(&list, &len, name, "x"), nullptr);
  EXPECT_STREQ(list, "alpha beta gamma ");
  EXPECT_EQ(len, 32);
  // Whole words are compared, so the beginning of a listed name is no match.
  EXPECT_EQ(isInList(list, "gam"), 0);
  EXPECT_EQ(isInList(list, "gamma"), 1);
  EXPECT_EQ(isInList("", "a"), 0);
  free(list);
  int none = 0; // a list that claims no room still grows
  list = static_cast<char *>(calloc(1, 1));
  ASSERT_NE(putIntoList(&list, &none, "a", "x"), nullptr);
  EXPECT_STREQ(list, "a ");
  // "a", the space after it and the terminator take three bytes.
  EXPECT_GE(none, 3);
  free(list);
}

TEST_F(Lists, FirstExecutionHostMarks) {
  // Result 0 keeps the word with its "!" removed; result 1 means the word was refused with a
  // message. haveFirst tells the parser that an earlier word already took the mark, which is why
  // "h2!" is refused in the third case.
  struct Case {
    const char *word;
    int haveFirst;
    int rc;
    const char *kept;
    const char *msg;
  } cases[] = {
      {"h1!", 0, 0, "h1", nullptr},
      {"h2", 0, 0, "h2", nullptr},
      {"h2!", 1, 1, nullptr, "Multiple first execution hosts specified:<h2>; ignored."},
      {"others!", 0, 1, nullptr, "\"others\" specified as first execution host; ignored."},
      {"all!", 0, 1, nullptr, "\"all\" specified as first execution host; ignored."},
      {"hg1!", 0, 1, nullptr, "host group <hg1> specified as first execution host; ignored."},
      {"zz!", 0, 1, nullptr, "Invalid first execution host <zz>, not a valid host name; ignored."},
  };
  for (const Case &c : cases) {
    char *word = putstr_(c.word);
    int have = c.haveFirst;
    CaptureFd err;
    int rc = parseQFirstHost(word, &have, "parseGroups", 6, "lsb.queues", " in section Queue");
    std::string log = err.take();
    EXPECT_EQ(rc, c.rc) << c.word;
    // The word is read and freed here only when it was kept; after a refusal the test leaves the
    // pointer alone.
    if (rc == 0) {
      EXPECT_STREQ(word, c.kept);
      free(word);
    }
    expectLogged(log, c.msg, c.word);
    if (c.msg)
      expectLogged(log,
                   "parseGroups: File lsb.queues in section Queue ending at line 6 : ", c.word);
  }
}

TEST_F(Lists, AllOrOthersOnlyOncePerList) {
  int flag = 0;
  EXPECT_EQ(checkAllOthers("h1", &flag), 0);
  EXPECT_EQ(flag, 0);
  // The group hgall contains "all", so it sets the flag just as the word itself would, and the
  // plain "all" after it is the second one and fails.
  EXPECT_EQ(checkAllOthers("hgall", &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(checkAllOthers("all", &flag), -1);
}

TEST(HostRanges, Forms) {
  // Leading zeros are not kept: "01-3" gives node1, not node01. A range that runs backwards is
  // valid but empty, and a "-" outside brackets is part of a plain name.
  struct Case {
    const char *text;
    std::vector<std::string> names;
    bool ok;
  } cases[] = {
      {"node[1-3]", {"node1", "node2", "node3"}, true},
      {"node[01-3] x", {"node1", "node2", "node3", "x"}, true},
      {"node[3-1]", {}, true},
      {"a-b plain", {"a-b", "plain"}, true},
      {"node[a-b]", {}, false},
  };
  for (const Case &c : cases) {
    CaptureFd err;
    slist *list = host_base_name(c.text);
    std::string log = err.take();
    // Null stands for a malformed text; the backward range must still return a list, one without
    // names.
    ASSERT_EQ(list != nullptr, c.ok) << c.text;
    if (!list) {
      expectLogged(log, "host_base_name: unrecognized format node[a-b] of host base name");
      continue;
    }
    std::vector<std::string> got;
    slist_tr pos;
    slist_start_walk(list, &pos);
    while (void *d = slist_walk(&pos)) got.emplace_back(static_cast<char *>(d));
    EXPECT_EQ(got, c.names) << c.text;
    // The names were copied into strings above, because this call frees them together with the
    // list.
    slist_destroy_free(list, free);
  }
}

// A long range and the words around it come out of the list whole and in order.
TEST(HostRanges, LongRangeListedInOrder) {
  slist *list = host_base_name("first n[1-5000] last");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  slist_tr pos;
  slist_start_walk(list, &pos);
  while (void *d = slist_walk(&pos)) got.emplace_back(static_cast<char *>(d));
  // The 5000 names of the range and the two words around it.
  EXPECT_EQ(list->num, 5002);
  slist_destroy_free(list, free);
  ASSERT_EQ(got.size(), 5002u);
  EXPECT_EQ(got.front(), "first");
  EXPECT_EQ(got.back(), "last");
  // Slot 0 holds "first", so slot i holds the name with number i.
  for (size_t i = 1; i <= 5000; i++) ASSERT_EQ(got[i], "n" + std::to_string(i)) << i;
}

// The names given one by one are those of the list, long names cut as the list cuts
// them; a malformed range anywhere gives none, and a stop ends the giving.
TEST(HostRanges, NamesGivenOneByOneMatchTheList) {
  const std::string longName(70, 'h');
  // With 62 letters, the number 9 just fits into 63 characters, while 10 and 11 are cut to their
  // first digit and come out as the same name.
  const std::string longPrefix(62, 'p');
  for (const std::string &text :
       {std::string("a node[1-3] b"), longName + " " + longPrefix + "[9-11]", std::string(""),
        std::string("n[2-2] m[05-06]")}) {
    SCOPED_TRACE(text);
    std::vector<std::string> listed;
    slist *list = host_base_name(text.c_str());
    ASSERT_NE(list, nullptr);
    slist_tr pos;
    slist_start_walk(list, &pos);
    while (void *d = slist_walk(&pos)) listed.emplace_back(static_cast<char *>(d));
    slist_destroy_free(list, free);
    std::vector<std::string> given;
    EXPECT_EQ(hostBaseNames_(text.c_str(),
                             [&](const char *name) {
                               given.emplace_back(name);
                               return true;
                             }),
              1);
    EXPECT_EQ(given, listed);
    for (const std::string &n : given) EXPECT_LE(n.size(), 63u);
  }
  std::vector<std::string> given;
  // Returning false stops the walk, but the name passed in that call is already recorded; hence
  // "a" and "b1" below, with result -1.
  auto take = [&](const char *name) {
    given.emplace_back(name);
    return given.size() < 2;
  };
  EXPECT_EQ(hostBaseNames_("a b[1-5] c", take), -1);
  EXPECT_EQ(given, (std::vector<std::string>{"a", "b1"}));
  given.clear();
  CaptureFd err;
  // The bad word stands last, yet neither "a" nor "b" is given: the whole text is checked before
  // the first name goes out.
  EXPECT_EQ(hostBaseNames_("a b c[x-y]", take), 0);
  EXPECT_TRUE(given.empty());
  expectLogged(err.take(), "host_base_name: unrecognized format a b c[x-y] of host base name");
}

// The words are cut at every white space the word reader knows and at its longest word;
// a word is a range only with "[", "]" and "-" in it, and then one that reads as two numbers.
TEST(HostRanges, WordsAndRangesAreTakenWhereTheyStandInTheText) {
  struct Case {
    std::string text;
    int result;
    std::vector<std::string> names;
  };
  const std::string cut(63, 'w');
  // "q[1]" lacks a "-" and stays a plain name, while "[8-9]" is a range with an empty prefix.
  // "a-b[1]" and "r]1-2[" hold all three characters but do not read as two numbers, so they fail
  // the whole text. Blank text succeeds without names.
  const Case cases[] = {
      {" \ta\t\tnode[1-3]\n b \r\v\fc", 1, {"a", "node1", "node2", "node3", "b", "c"}},
      {"x[3-1] pre-fix [8-9] q[1]", 1, {"pre-fix", "8", "9", "q[1]"}},
      {std::string(80, 'w') + " " + std::string(70, 'p') + "[1-1]", 1, {cut, std::string(63, 'p')}},
      // The range of a word past the longest word is cut away: a plain name.
      {std::string(VN_MAX_WORD, 'w') + "[1-2] z", 1, {cut, "z"}},
      {"a a-b[1]", 0, {}},
      {"r]1-2[", 0, {}},
      {"   ", 1, {}},
  };
  for (const Case &c : cases) {
    // Some texts are very long, so the trace shows just their first 40 characters.
    SCOPED_TRACE(c.text.substr(0, 40));
    std::vector<std::string> given;
    CaptureFd err;
    EXPECT_EQ(hostBaseNames_(c.text.c_str(),
                             [&](const char *name) {
                               given.emplace_back(name);
                               return true;
                             }),
              c.result);
    EXPECT_EQ(given, c.names);
    std::string log = err.take();
    // The message must appear exactly when the result is 0.
    EXPECT_EQ(log.find("unrecognized format") != std::string::npos, c.result == 0) << log;
  }
}

} // namespace
