// Batch records and work tables: initial values, copies that own their parts, release in
// both modes, users, groups and members with their messages, nested and circular groups,
// merged UNIX groups of a group database with repeated entries.
#include "libs.confrec_fixture.h"

#include <algorithm>
#include <climits>
#include <cstdint>

using namespace confrectest;
using vorntest::CaptureFd;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

class WorkTables : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override { clearWork(); }
  Cluster cluster_;
};

std::vector<std::string> names(char **list, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.emplace_back(list[i]);
  return out;
}

std::vector<std::string> expand(const char *word, int type) {
  int n = -1;
  char **list = expandGrp(word, &n, type);
  EXPECT_NE(list, nullptr) << word;
  std::vector<std::string> out = names(list, n);
  freeSA(list, n);
  return out;
}

// Names are found exactly: not by a prefix or an extension of an added name.
TEST(NameSet, FindsEveryAddedNameAndNoOther) {
  NameSet_ set;
  EXPECT_FALSE(set.has("u1"));
  for (int i = 0; i < 5000; i += 2) ASSERT_TRUE(set.add(("u" + std::to_string(i)).c_str()));
  ASSERT_TRUE(set.add(""));
  ASSERT_TRUE(set.add(std::string(300, 'L').c_str()));
  for (int i = 0; i < 5000; i++)
    EXPECT_EQ(set.has(("u" + std::to_string(i)).c_str()), i % 2 == 0) << i;
  EXPECT_TRUE(set.has(""));
  EXPECT_TRUE(set.has(std::string(300, 'L').c_str()));
  EXPECT_FALSE(set.has(std::string(299, 'L').c_str()));
  EXPECT_FALSE(set.has("u"));
  EXPECT_FALSE(set.has("U0"));
}

// A name added with the hash a reader took is the name added without it: found by every
// look-up of the set, of the user table and of the group index.
TEST(NameSet, NamesAddedWithTheirHashAreFoundAsAnyOther) {
  NameSet_ set;
  for (const char *name : {"u1", "", "grp7@", "a.b"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(set.add(name, nameTextHash_(name)));
    EXPECT_TRUE(set.has(name));
    EXPECT_EQ(set.addNew(name), 0);
    EXPECT_EQ(set.addNew(name, nameTextHash_(name)), 0);
  }
  EXPECT_EQ(set.addNew("u2", nameTextHash_("u2")), 1);
  EXPECT_TRUE(set.has("u2"));
  EXPECT_FALSE(set.has("u3"));
  EXPECT_EQ(set.size(), 5u);
}

// A sized set starts with the room the last set of its kind ended with, finds what was
// added to it only, and leaves its own size behind.
TEST(NameSet, SizedSetTakesTheLastSizeAndFindsOnlyItsOwnNames) {
  SizedNameSet_::Room room;
  {
    SizedNameSet_ first{room};
    for (int i = 0; i < 700; i++) ASSERT_TRUE(first.add(("n" + std::to_string(i)).c_str()));
    EXPECT_TRUE(first.has("n699"));
  }
  EXPECT_EQ(room.names, 700u);
  EXPECT_GT(room.bytes, 700u * 3);
  SizedNameSet_ second{room};
  EXPECT_EQ(second.size(), 0u);
  EXPECT_FALSE(second.has("n1"));
  for (int i = 0; i < 1000; i += 3) ASSERT_EQ(second.addNew(("n" + std::to_string(i)).c_str()), 1);
  for (int i = 0; i < 1000; i += 6) ASSERT_EQ(second.addNew(("n" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(second.size(), 334u);
  for (int i = 0; i < 1000; i++)
    EXPECT_EQ(second.has(("n" + std::to_string(i)).c_str()), i % 3 == 0) << i;
}

// The slots visited for a hash, sorted.
std::vector<int> slotsOf(const SlotTable_ &t, size_t hash) {
  std::vector<int> out;
  t.forEach(hash, [&](int slot) { out.push_back(slot); });
  std::sort(out.begin(), out.end());
  return out;
}

// A hash other than h whose tag is h's: the table keeps 32 bits of a hash, so the two
// share their cells' tags (h times the odd constant, plus one, divided by it again).
size_t sameTagAs(size_t h) {
  constexpr uint64_t k = 0x9e3779b97f4a7c15ull;
  uint64_t inverse = k; // Newton's steps double the bits of the inverse that are right
  for (int i = 0; i < 6; i++) inverse *= 2 - k * inverse;
  const uint64_t product = uint64_t(h) * k;
  const uint64_t other = (uint32_t(product) == UINT32_MAX ? product - 1 : product + 1) * inverse;
  EXPECT_TRUE(SlotTable_::sameTag(h, size_t(other)));
  EXPECT_NE(size_t(other), h);
  return size_t(other);
}

// Emptied, a table visits none of the slots it held, whatever their numbers, through
// growths and the reuse of its cells; renumbered slots are found under their new number.
TEST(SlotTable, EmptiedTablesVisitOnlyTheSlotsAddedSince) {
  SlotTable_ t;
  EXPECT_TRUE(slotsOf(t, 7).empty());
  EXPECT_FALSE(t.renumber(7, 1, 2));
  const auto hashOf = [](int round, int i) { return size_t(round) * 1000003u + size_t(i) * 7919u; };
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    // Later rounds add more slots than the cells held, and slot numbers near the largest,
    // so that the numbering runs out and the cells are made clean again.
    const int n = 200 + 300 * round;
    const int first = round >= 3 ? INT_MAX - n : 0;
    for (int i = 0; i < n; i++) t.add(hashOf(round, i), first + i);
    EXPECT_EQ(t.size(), size_t(n));
    for (int i = 0; i < n; i += 37)
      EXPECT_EQ(slotsOf(t, hashOf(round, i)), std::vector<int>{first + i});
    if (round > 0) {
      EXPECT_TRUE(slotsOf(t, hashOf(round - 1, 5)).empty());
    }
    EXPECT_TRUE(t.renumber(hashOf(round, 3), first + 3, 5));
    EXPECT_FALSE(t.renumber(hashOf(round, 3), first + 3, 6));
    EXPECT_EQ(slotsOf(t, hashOf(round, 3)), std::vector<int>{5});
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(slotsOf(t, hashOf(round, 3)).empty());
    EXPECT_FALSE(t.renumber(hashOf(round, 3), 5, 6));
  }
  // Many slots of one hash and of hashes of one tag: every one is visited.
  const size_t other = sameTagAs(42);
  for (int i = 0; i < 100; i++) t.add(i % 2 ? other : 42, i);
  std::vector<int> all(100);
  for (int i = 0; i < 100; i++) all[size_t(i)] = i;
  EXPECT_EQ(slotsOf(t, 42), all);
}

// Sets of one room, made one after another as a reader's sections are: each finds only its
// own names, as many as the last or many more.
TEST(NameSet, SizedSetsOfOneRoomFindOnlyTheirOwnNamesRoundAfterRound) {
  SizedNameSet_::Room room;
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    SizedNameSet_ set{room};
    const int n = round % 2 ? 3000 : 400 + round * 100;
    const std::string mark = "r" + std::to_string(round) + "n";
    for (int i = 0; i < n; i++) ASSERT_EQ(set.addNew((mark + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(set.addNew((mark + "0").c_str()), 0);
    EXPECT_EQ(set.size(), size_t(n));
    for (int i = 0; i < n; i += 11) EXPECT_TRUE(set.has((mark + std::to_string(i)).c_str()));
    EXPECT_FALSE(set.has((mark + std::to_string(n)).c_str()));
    if (round > 0) {
      EXPECT_FALSE(set.has(("r" + std::to_string(round - 1) + "n1").c_str()));
    }
  }
}

// Two names whose hashes share the tag bits of the index: each found at its own entry,
// and a name of the same tag that was never added is not found.
TEST(NameIndex, NamesOfOneTagAreToldApartByTheirNames) {
  std::vector<std::pair<uint32_t, int>> tags;
  std::vector<std::string> pair;
  for (int round = 0; pair.empty() && round < 8; round++) {
    for (int i = round * 200000; i < (round + 1) * 200000; i++)
      tags.emplace_back(SlotTable_::tagOf(nameTextHash_(("t" + std::to_string(i)).c_str())), i);
    std::sort(tags.begin(), tags.end());
    for (size_t i = 1; i < tags.size() && pair.empty(); i++)
      if (tags[i].first == tags[i - 1].first)
        pair = {"t" + std::to_string(tags[i - 1].second), "t" + std::to_string(tags[i].second)};
  }
  ASSERT_EQ(pair.size(), 2u) << "no two names of one tag";
  NameSet_ set;
  ASSERT_TRUE(set.add(pair[0].c_str()));
  EXPECT_FALSE(set.has(pair[1].c_str()));
  EXPECT_EQ(set.addNew(pair[1].c_str()), 1);
  EXPECT_TRUE(set.has(pair[0].c_str()) && set.has(pair[1].c_str()));

  clearWork();
  for (int i = 0; i < 50; i++)
    ASSERT_EQ(addUser(("v" + std::to_string(i)).c_str(), i, 1.0f, nullptr, 0, 0), 1);
  ASSERT_EQ(addUser(pair[0].c_str(), 100, 1.0f, nullptr, 0, 0), 1);
  // Looked up before it is added, the other name passes over the first one's entry.
  EXPECT_EQ(getUserData(pair[1].c_str()), nullptr);
  ASSERT_EQ(addUser(pair[1].c_str(), 101, 1.0f, nullptr, 0, 0), 1);
  ASSERT_NE(getUserData(pair[0].c_str()), nullptr);
  ASSERT_NE(getUserData(pair[1].c_str()), nullptr);
  EXPECT_EQ(getUserData(pair[0].c_str())->maxJobs, 100);
  EXPECT_EQ(getUserData(pair[1].c_str())->maxJobs, 101);
  EXPECT_EQ(getUserData("v7")->maxJobs, 7);
  clearWork();
}

TEST(QueueRecord, InitialValuesMarkEveryLimitUnset) {
  queueInfoEnt q;
  memset(&q, 0x5a, sizeof q);
  initQueueInfo(&q);
  EXPECT_EQ(q.queue, nullptr);
  EXPECT_EQ(q.priority, INT_MAX);
  EXPECT_EQ(q.nice, 32767);
  EXPECT_EQ(q.procJobLimit, 2147483648.0f);
  EXPECT_EQ(q.chkpntPeriod, -1);
  EXPECT_EQ(q.qAttrib, 0);
  EXPECT_EQ(q.PJOBS, 0);
  EXPECT_EQ(q.loan_duration, 0);
  for (int i = 0; i < VN_RLIM_NLIMITS; i++) {
    EXPECT_EQ(q.rLimits[i], INT_MAX);
    EXPECT_EQ(q.defLimits[i], INT_MAX);
  }
  for (int v : q.sigMap) EXPECT_EQ(v, 0);
  for (int v : {q.minProcLimit, q.defProcLimit, q.slotHoldTime, q.numRESERVE, q.hostJobLimit})
    EXPECT_EQ(v, INT_MAX);
}

TEST(QueueRecord, ReleaseFreesEveryOwnedPartAndNullsIt) {
  queueInfoEnt q;
  initQueueInfo(&q);
  q.queue = putstr_("normal");
  q.ownership_hosts = putstr_("h1");
  q.idle_action = putstr_("kill");
  q.suspendActCmd = putstr_("SIG_CHKPNT");
  q.jsizes = static_cast<int *>(calloc(2, sizeof(int)));
  q.gsizes = static_cast<int *>(calloc(2, sizeof(int)));
  q.loadSched = static_cast<float *>(calloc(2, sizeof(float)));
  vnFreeQueueInfoEnt(&q);
  EXPECT_EQ(q.queue, nullptr);
  EXPECT_EQ(q.ownership_hosts, nullptr);
  EXPECT_EQ(q.jsizes, nullptr);
  EXPECT_EQ(q.loadSched, nullptr);
  vnFreeQueueInfoEnt(&q); // twice is harmless once the pointers are null
  vnFreeQueueInfoEnt(nullptr);
}

TEST(HostRecord, InitialValuesAndCopyOwnsItsParts) {
  hostInfoEnt h;
  initHostInfo(&h);
  EXPECT_EQ(h.hStatus, INT_MAX);
  EXPECT_EQ(h.maxJobs, INT_MAX);
  EXPECT_EQ(h.chkSig, INT_MAX);
  EXPECT_EQ(h.cpuFactor, 2147483648.0f);
  EXPECT_EQ(h.numRESERVE, 0);
  EXPECT_EQ(h.affinity, 0);
  float sched[2] = {1, 2};
  float load[2] = {3, 4};
  h.host = const_cast<char *>("h1");
  h.windows = const_cast<char *>("8:00-18:00");
  h.nIdx = 2;
  h.loadSched = sched;
  h.load = load;
  hostInfoEnt c;
  ASSERT_EQ(copyHostInfo(&c, &h), 0);
  EXPECT_NE(c.host, h.host);
  EXPECT_STREQ(c.host, "h1");
  EXPECT_NE(c.loadSched, sched);
  EXPECT_EQ(c.loadSched[1], 2);
  EXPECT_EQ(c.loadStop, nullptr);
  EXPECT_NE(c.load, load); // a shared load array would be released twice
  freeHostInfo(&c);
  EXPECT_EQ(c.host, nullptr);
}

TEST(UserRecord, InitialValues) {
  userInfoEnt u;
  initUserInfo(&u);
  EXPECT_EQ(u.user, nullptr);
  EXPECT_EQ(u.procJobLimit, 2147483648.0f);
  for (int v : {u.maxJobs, u.numStartJobs, u.numJobs, u.numPEND, u.numRUN, u.numSSUSP, u.numUSUSP,
                u.numRESERVE})
    EXPECT_EQ(v, INT_MAX);
  EXPECT_EQ(u.PJOBS, 0);
}

TEST_F(WorkTables, RepeatedUserKeepsOldLimitsUnlessOverridden) {
  for (int i = 0; i < 12; i++) // past the first two growth steps
    ASSERT_EQ(addUser(("u" + std::to_string(i)).c_str(), i, 1.0f, nullptr, 0, 5), 1);
  CaptureFd err;
  EXPECT_EQ(addUser("u3", 99, 2.0f, "lsb.users", 0, 7), 0);
  std::string log = err.take();
  EXPECT_NE(log.find("addUser: lsb.users: User <u3> is multiply defined; retaining old definition"),
            std::string::npos)
      << log;
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  EXPECT_EQ(getUserData("u3")->maxJobs, 3);
  EXPECT_EQ(addUser("u3", 99, 2.0f, nullptr, 1, 7), 1);
  EXPECT_EQ(getUserData("u3")->maxJobs, 99);
  EXPECT_EQ(getUserData("u3")->maxPEND, 7);
  EXPECT_EQ(getUserData("u3")->numJobs, INT_MAX);
  EXPECT_EQ(numofusers, 12);
  EXPECT_EQ(addUser(nullptr, 1, 1.0f, nullptr, 1, 1), 0);
}

TEST_F(WorkTables, GroupInsertedBeforeTheGroupBeingRead) {
  addGroup(usergroups, "g1", &numofugroups, 0);
  addGroup(usergroups, "reading", &numofugroups, 0);
  addGroup(usergroups, "made", &numofugroups, 1);
  ASSERT_EQ(numofugroups, 3);
  EXPECT_STREQ(usergroups[0]->group, "g1");
  EXPECT_STREQ(usergroups[1]->group, "made");
  EXPECT_STREQ(usergroups[2]->group, "reading");
  EXPECT_EQ(usergroups[1]->memberList, nullptr);
}

TEST_F(WorkTables, RepeatedGroupEntriesAreMergedInDatabaseOrder) {
  group *g = mygetgrnam("ug");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->gr_name, "ug");
  EXPECT_EQ(g->gr_gid, 2000u);
  std::vector<std::string> m;
  for (char **p = g->gr_mem; *p; p++) m.emplace_back(*p);
  EXPECT_EQ(m, (std::vector<std::string>{"u1", "u2", "u3", "u1"}));
  group *own = copyUnixGrp(g);
  EXPECT_EQ(mygetgrnam("nosuchgroup"), nullptr); // frees the previous result, not the copy
  EXPECT_STREQ(own->gr_mem[2], "u3");
  freeUnixGrp(own);
  EXPECT_EQ(mygetgrnam(nullptr), nullptr);
}

TEST_F(WorkTables, UnixGroupWithoutLoginsLeavesTheListAsItWas) {
  addGroup(usergroups, "reading", &numofugroups, 0);
  CaptureFd err;
  group *own = copyUnixGrp(mygetgrnam("nologins"));
  EXPECT_EQ(addUnixGrp(own, nullptr, "lsb.users", 4, "", 1), nullptr);
  freeUnixGrp(own);
  std::string log = err.take();
  EXPECT_NE(log.find("addUnixGrp: File lsb.users at line 4: Invalid user name <ghost1> in group "
                     "<nologins>; ignored"),
            std::string::npos)
      << log;
  ASSERT_EQ(numofugroups, 1);
  EXPECT_STREQ(usergroups[0]->group, "reading");
}

TEST_F(WorkTables, UnixGroupMemberBecomesAUserGroupOfItsOwn) {
  groupInfoEnt *g = addGroup(usergroups, "staff", &numofugroups, 0);
  EXPECT_EQ(addMember(g, "ug", USER_GRP, "lsb.users", 3, "", 2, 1), 1);
  ASSERT_EQ(numofugroups, 2);
  EXPECT_STREQ(usergroups[0]->group, "ug");
  EXPECT_STREQ(usergroups[0]->memberList, "u1 u2 u3"); // the repeated u1 is refused
  EXPECT_STREQ(g->memberList, "ug");
  CaptureFd err;
  EXPECT_EQ(addMember(g, "empty", USER_GRP, "lsb.users", 3, "", 2, 1), 0);
  EXPECT_EQ(addMember(g, "ug", USER_GRP, "lsb.users", 3, "", 2, 1), 0);
  EXPECT_EQ(addMember(g, "u2", USER_GRP, "lsb.users", 3, "", 2, 1), 0);
  std::string log = err.take();
  EXPECT_NE(log.find("addMember: File lsb.users at line 3: No valid users defined in Unix group "
                     "<empty>; ignored"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("addMember: File lsb.users at line 3: Group <ug> is multiply defined in group "
                     "<staff>; ignored"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("addMember: File lsb.users at line 3: Member <u2> is multiply defined in "
                     "group <staff>; ignored"),
            std::string::npos)
      << log;
}

// Tested members added after the member cache exists: a login, a UNIX group made a user
// group on the way, and a user group defined before, each searched as the tests took it.
TEST_F(WorkTables, TestedMembersKeepTheCacheOfNestedGroups) {
  makeGroup(usergroups, &numofugroups, "inner", {"u3"});
  groupInfoEnt *g = addGroup(usergroups, "mix", &numofugroups, 0);
  ASSERT_EQ(addMember(g, "u2", USER_GRP, "lsb.users", 3, "", 2, 1), 1);
  EXPECT_EQ(isInGrp("u3", g, USER_GRP, 1), 0); // the cache is made here
  ASSERT_EQ(addMember(g, "ug", USER_GRP, "lsb.users", 3, "", 2, 1), 1);
  EXPECT_EQ(isInGrp("u1", g, USER_GRP, 1), 1);
  ASSERT_EQ(addMember(g, "inner", USER_GRP, "lsb.users", 3, "", 2, 1), 1);
  EXPECT_STREQ(g->memberList, "u2 ug inner");
  CaptureFd err;
  EXPECT_EQ(addMember(g, "u3", USER_GRP, "lsb.users", 4, "", 2, 1), 0);
  EXPECT_EQ(addMember(g, "u1", USER_GRP, "lsb.users", 5, "", 2, 1), 0);
  std::string log = err.take();
  EXPECT_NE(log.find("at line 4: Member <u3> is multiply defined in group <mix>"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("at line 5: Member <u1> is multiply defined in group <mix>"),
            std::string::npos)
      << log;
}

// A list grown member by member holds every member once, in order, blank-separated.
TEST_F(WorkTables, MemberListGrowsToEveryMemberInOrder) {
  groupInfoEnt *g = addGroup(usergroups, "many", &numofugroups, 0);
  std::string expected;
  for (int i = 0; i < 300; i++) {
    const std::string word = "member" + std::string(size_t(i % 7), 'x') + std::to_string(i);
    ASSERT_EQ(addMember(g, word.c_str(), USER_GRP, "f", 1, "", 0, 1), 1);
    expected += (i ? " " : "") + word;
    ASSERT_STREQ(g->memberList, expected.c_str()) << i;
  }
  EXPECT_EQ(isInGrp("memberxxx3", g, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("member3", g, USER_GRP, 1), 0);
}

TEST_F(WorkTables, UnknownUserIsWarnedOnceAndThenAccepted) {
  groupInfoEnt *g = addGroup(usergroups, "g", &numofugroups, 0);
  CaptureFd err;
  EXPECT_EQ(
      addMember(g, "stranger.invalid", USER_GRP, "lsb.users", 8, " in section UserGroup", 2, 1), 1);
  groupInfoEnt *g2 = addGroup(usergroups, "g2", &numofugroups, 0);
  vnserrno = 0;
  EXPECT_EQ(addMember(g2, "stranger.invalid", USER_GRP, "lsb.users", 9, "", 2, 1), 1);
  std::string log = err.take();
  EXPECT_EQ(vnserrno, 0);
  const char *msg = "addMember: File lsb.users in section UserGroup at line 8: Unknown user "
                    "<stranger.invalid> in group <g>";
  EXPECT_NE(log.find(msg), std::string::npos) << log;
  EXPECT_EQ(log.find("line 9"), std::string::npos) << log;
  EXPECT_STREQ(g2->memberList, "stranger.invalid");
}

TEST_F(WorkTables, MemberNamingItsOwnGroupIsRefused) {
  groupInfoEnt *g = addGroup(usergroups, "g", &numofugroups, 0);
  CaptureFd err;
  EXPECT_EQ(addMember(g, "g", USER_GRP, "f", 1, "", 2, 1), 0);
  EXPECT_NE(err.take().find("Recursive member in Unix group <g>; ignored"), std::string::npos);
  EXPECT_EQ(g->memberList, nullptr);
}

TEST_F(WorkTables, HostMembersMustBeServersOfTheBatchSystem) {
  struct Case {
    const char *word;
    int added;
    const char *msg;
  } cases[] = {
      {"h1", 1, nullptr},
      {"nosrv", 0, "Host <nosrv> is not a server; ignored"},
      {"gone.invalid", 0, "Invalid host/group name <gone.invalid> in group <hg>; ignored"},
      {"h1", 0, "Member <h1> is multiply defined in group <hg>; ignored"},
      {"all", 1, nullptr},
  };
  groupInfoEnt *hg = addGroup(hostgroups, "hg", &numofhgroups, 0);
  for (const Case &c : cases) {
    CaptureFd err;
    EXPECT_EQ(addMember(hg, c.word, HOST_GRP, "lsb.hosts", 2, "", 1, 0), c.added) << c.word;
    std::string log = err.take();
    if (c.msg) {
      EXPECT_NE(log.find(c.msg), std::string::npos) << c.word << ": " << log;
    }
  }
  EXPECT_STREQ(hg->memberList, "h1 all");
  addBatchHost("h2", 1);
  CaptureFd err;
  EXPECT_EQ(addMember(hg, "h3", HOST_GRP, "lsb.hosts", 2, "", 1, 0), 0);
  EXPECT_NE(err.take().find("Host <h3> is not used by the batch system; ignored"),
            std::string::npos);
}

TEST_F(WorkTables, MembershipSeesNestedGroupsButNotNegatedWords) {
  makeGroup(usergroups, &numofugroups, "inner", {"u1", "u2"});
  groupInfoEnt *outer = makeGroup(usergroups, &numofugroups, "outer", {"inner", "u3"});
  groupInfoEnt *everyone = makeGroup(usergroups, &numofugroups, "everyone", {"all"});
  EXPECT_EQ(isInGrp("u2", outer, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("u9", outer, USER_GRP, 1), 0);
  EXPECT_EQ(isInGrp("~u2", outer, USER_GRP, 1), 0);
  EXPECT_EQ(isInGrp("U2", outer, USER_GRP, 1), 0); // user names compare exactly
  EXPECT_EQ(isInGrp("u9", everyone, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("u9", everyone, USER_GRP, 0), 0);
  EXPECT_EQ(expand("outer", USER_GRP), (std::vector<std::string>{"u1", "u2", "u3"}));
  EXPECT_EQ(expand("plain", USER_GRP), (std::vector<std::string>{"plain"}));
  makeGroup(usergroups, &numofugroups, "wide", {"u1", "everyone"});
  EXPECT_EQ(expand("wide", USER_GRP), (std::vector<std::string>{"all"}));
  EXPECT_EQ(searchAll("u1 all u2"), 1);
  EXPECT_EQ(searchAll("u1 allx"), 0);
  EXPECT_EQ(searchAll(nullptr), 0);
}

// The test of "all" walks the groups as the expansion does: it must answer as the
// expansion's first name would, for groups of all, plain lists, circles and words.
TEST_F(WorkTables, AllTestAnswersAsTheExpansionsFirstName) {
  makeGroup(hostgroups, &numofhgroups, "every", {"all"});
  makeGroup(hostgroups, &numofhgroups, "rack", {"h1", "h2"});
  makeGroup(hostgroups, &numofhgroups, "wide", {"h1", "rack", "every"});
  makeGroup(hostgroups, &numofhgroups, "allfirst", {"all", "h3"});
  makeGroup(hostgroups, &numofhgroups, "alllater", {"h3", "all"});
  makeGroup(hostgroups, &numofhgroups, "c1", {"c2", "h4"});
  makeGroup(hostgroups, &numofhgroups, "c2", {"c1", "every"});
  CaptureFd err;
  for (const char *word :
       {"every", "rack", "wide", "allfirst", "alllater", "c1", "c2", "all", "h1", "nothere"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> names = expand(word, HOST_GRP);
    const int fromExpansion = !names.empty() && names[0] == "all" ? 1 : 0;
    EXPECT_EQ(expandsToAll_(word, HOST_GRP), fromExpansion);
  }
  EXPECT_EQ(expandsToAll_("wide", HOST_GRP), 1);
  EXPECT_EQ(expandsToAll_("rack", HOST_GRP), 0);
  err.take();
}

// The all-test walks the words naming groups and the first plain word in the order of
// the words, and follows groups defined after an earlier test.
TEST_F(WorkTables, AllTestFollowsWordOrderAndGroupsDefinedLater) {
  makeGroup(hostgroups, &numofhgroups, "every", {"all"});
  makeGroup(hostgroups, &numofhgroups, "rack", {"h1", "h2"});
  makeGroup(hostgroups, &numofhgroups, "rackthenall", {"rack", "all"});
  makeGroup(hostgroups, &numofhgroups, "plainthenevery", {"h3", "rack", "every"});
  makeGroup(hostgroups, &numofhgroups, "c1", {"c2", "all"});
  makeGroup(hostgroups, &numofhgroups, "c2", {"c1", "h4"});
  makeGroup(hostgroups, &numofhgroups, "grows", {"newg", "h7"});
  CaptureFd err;
  for (const char *word : {"rackthenall", "plainthenevery", "c1", "c2", "grows"}) {
    SCOPED_TRACE(word);
    const std::vector<std::string> names = expand(word, HOST_GRP);
    const int fromExpansion = !names.empty() && names[0] == "all" ? 1 : 0;
    EXPECT_EQ(expandsToAll_(word, HOST_GRP), fromExpansion);
  }
  EXPECT_EQ(expandsToAll_("rackthenall", HOST_GRP), 0);
  EXPECT_EQ(expandsToAll_("plainthenevery", HOST_GRP), 1);
  EXPECT_EQ(expandsToAll_("grows", HOST_GRP), 0);
  makeGroup(hostgroups, &numofhgroups, "newg", {"all"});
  EXPECT_EQ(expandsToAll_("grows", HOST_GRP), 1);
  EXPECT_EQ(expand("grows", HOST_GRP), std::vector<std::string>{"all"});
  err.take();
}

TEST_F(WorkTables, HostGroupMembershipComparesHostNames) {
  groupInfoEnt *hg = makeGroup(hostgroups, &numofhgroups, "hg", {"h1.example.org"});
  EXPECT_EQ(isInGrp("H1", hg, HOST_GRP, 1), 1);
  EXPECT_EQ(isInGrp("h1x", hg, HOST_GRP, 1), 0);
}

// Groups that name each other ended in a stack overflow.
TEST_F(WorkTables, CircularGroupsEndWithAWarningInsteadOfOverflowing) {
  groupInfoEnt *a = makeGroup(usergroups, &numofugroups, "ga", {"u1", "gb"});
  makeGroup(usergroups, &numofugroups, "gb", {"u2", "gc"});
  makeGroup(usergroups, &numofugroups, "gc", {"ga", "u3"});
  CaptureFd err;
  EXPECT_EQ(expand("ga", USER_GRP), (std::vector<std::string>{"u1", "u2", "ga", "u3"}));
  EXPECT_EQ(isInGrp("u3", a, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("nobody", a, USER_GRP, 1), 0);
  std::string log = err.take();
  EXPECT_NE(log.find("Group <ga> is a member of itself through its members; taken as a name"),
            std::string::npos)
      << log;
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  makeGroup(hostgroups, &numofhgroups, "hx", {"hy"});
  makeGroup(hostgroups, &numofhgroups, "hy", {"hx"});
  EXPECT_EQ(expand("hx", HOST_GRP), (std::vector<std::string>{"hx"}));
}

// Large tables are looked up through a name index; nesting, cycles and repeated group
// names must resolve as with the plain scan.
TEST_F(WorkTables, LargeGroupTablesResolveLikeSmallOnes) {
  constexpr int N = 40;
  std::vector<std::string> expected;
  for (int i = 0; i < N; i++) {
    std::string next = "g" + std::to_string((i + 1) % N);
    std::string user = "u" + std::to_string(i);
    makeGroup(usergroups, &numofugroups, ("g" + std::to_string(i)).c_str(),
              {user.c_str(), next.c_str()});
    expected.push_back(user);
  }
  makeGroup(usergroups, &numofugroups, "g5", {"shadowed"}); // the first g5 wins
  expected.push_back("g0");
  CaptureFd err;
  EXPECT_EQ(expand("g0", USER_GRP), expected);
  EXPECT_EQ(isInGrp("u39", usergroups[0], USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("shadowed", usergroups[0], USER_GRP, 1), 0);
  err.take();
}

TEST_F(WorkTables, HostsAreAddedOnceAndReplacedOnlyWithOverride) {
  for (int i = 1; i <= 5; i++) addBatchHost(("h" + std::to_string(i)).c_str(), float(i));
  addBatchHost("fast", 9); // the sixth host grows the table past 5
  hostInfoEnt h;
  initHostInfo(&h);
  h.host = const_cast<char *>("H2");
  h.cpuFactor = 42;
  EXPECT_EQ(addHost(&h, nullptr, 0), 1);
  EXPECT_EQ(getHostData("h2")->cpuFactor, 2);
  EXPECT_EQ(addHost(&h, nullptr, 1), 1);
  EXPECT_EQ(getHostData("h2")->cpuFactor, 42);
  EXPECT_EQ(numofhosts, 6);
  hostInfo fromCluster{};
  snprintf(fromCluster.hostName, sizeof fromCluster.hostName, "h4");
  initHostInfo(&h);
  EXPECT_EQ(addHost(&h, &fromCluster, 1), 1); // an entry without a name takes the cluster's
  EXPECT_STREQ(hosts[3]->host, "h4");
  EXPECT_EQ(addHost(static_cast<hostInfoEnt *>(nullptr), nullptr, 0), 0);
  EXPECT_EQ(isHostName("h3"), 1);
  EXPECT_EQ(isHostName("nothere.invalid"), 0);
  EXPECT_EQ(isServerHost("h3"), 1);
  EXPECT_EQ(isServerHost("nosrv"), 0);
}

TEST_F(WorkTables, QueueTableOwnsTheCopiedRecords) {
  for (int i = 0; i < 7; i++) {
    queueInfoEnt q;
    initQueueInfo(&q);
    q.queue = putstr_(("q" + std::to_string(i)).c_str());
    q.description = putstr_("text");
    ASSERT_EQ(addQueue(&q, "lsb.queues", i), 1);
  }
  EXPECT_EQ(queuesize, 10);
  EXPECT_STREQ(getQueueData("q6")->description, "text");
  EXPECT_EQ(getQueueData("Q6"), nullptr);
  EXPECT_EQ(addQueue(nullptr, "lsb.queues", 1), 1);
}

// A read moves the work entries' contents into the result; both release modes together
// must free everything exactly once (the sanitizer build checks it).
TEST_F(WorkTables, ReadAndReleaseCyclesFreeEverythingOnce) {
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(handleUserMem(), 0);
    ASSERT_EQ(handleHostMem(), 0);
    addUser("u1", 1, 1.0f, nullptr, 0, 1);
    addUser("u2", 1, 1.0f, nullptr, 0, 1);
    makeGroup(usergroups, &numofugroups, "g", {"u1", "u2"});
    addBatchHost("h1", 1);
    makeGroup(hostgroups, &numofhgroups, "hg", {"h1"});
    uConf->users = static_cast<userInfoEnt *>(malloc(sizeof(userInfoEnt) * 2));
    uConf->ugroups = static_cast<groupInfoEnt *>(malloc(sizeof(groupInfoEnt)));
    for (int i = 0; i < numofusers; i++) uConf->users[i] = *users[i];
    uConf->ugroups[0] = *usergroups[0];
    uConf->numUsers = 2;
    uConf->numUgroups = 1;
    hConf->hosts = static_cast<hostInfoEnt *>(malloc(sizeof(hostInfoEnt)));
    hConf->hgroups = static_cast<groupInfoEnt *>(malloc(sizeof(groupInfoEnt)));
    hConf->hosts[0] = *hosts[0];
    hConf->hgroups[0] = *hostgroups[0];
    hConf->numHosts = hConf->numHgroups = 1;
    EXPECT_STREQ(getUGrpData("g")->memberList,
                 "u1 u2"); // the shells still name the result's strings
  }
  ASSERT_EQ(handleUserMem(), 0);
  ASSERT_EQ(handleHostMem(), 0);
  EXPECT_EQ(uConf->numUsers, 0);
  EXPECT_EQ(numofusers, 0);
  EXPECT_EQ(usergroups[0], nullptr);
  free(uConf);
  free(hConf);
  uConf = nullptr;
  hConf = nullptr;

  // After a fatal failure the work entries go with their contents, the result without.
  queueConf qc{};
  qc.queues = static_cast<queueInfoEnt *>(malloc(sizeof(queueInfoEnt)));
  initQueueInfo(&qc.queues[0]);
  qc.queues[0].queue = putstr_("q");
  qc.numQueues = 1;
  freeQConf(&qc, 1);
  EXPECT_EQ(qc.queues, nullptr);
  EXPECT_EQ(qc.numQueues, 0);
}

// ---- name indexes: the work tables are looked up through hash indexes that must follow
// every change of the tables, made here or behind their back.

TEST_F(WorkTables, UserLookupsFollowRepeatsOverridesAndRelease) {
  constexpr int N = 300;
  for (int i = 0; i < N; i++)
    ASSERT_EQ(addUser(("u" + std::to_string(i)).c_str(), i, 1.0f, nullptr, 0, 1), 1);
  EXPECT_EQ(addUser("u150", 7, 1.0f, nullptr, 0, 1), 0); // a repeat without override
  EXPECT_EQ(addUser("u151", 7, 1.0f, nullptr, 1, 1), 1);
  EXPECT_EQ(numofusers, N);
  EXPECT_EQ(getUserData("u150")->maxJobs, 150);
  EXPECT_EQ(getUserData("u151")->maxJobs, 7);
  EXPECT_EQ(getUserData("u299"), users[299]);
  EXPECT_EQ(getUserData("u300"), nullptr);
  // A table shortened behind the index's back.
  freeUserInfo(users[N - 1]);
  free(users[N - 1]);
  numofusers--;
  EXPECT_EQ(getUserData("u299"), nullptr);
  EXPECT_EQ(addUser("u299", 3, 1.0f, nullptr, 0, 1), 1);
  EXPECT_EQ(getUserData("u299")->maxJobs, 3);
  freeWorkUser(1);
  EXPECT_EQ(getUserData("u1"), nullptr);
  ASSERT_EQ(addUser("u1", 9, 1.0f, nullptr, 0, 1), 1);
  EXPECT_EQ(getUserData("u1")->maxJobs, 9);
}

TEST_F(WorkTables, GroupLookupsFindTheFirstOfANameThroughInsertionsAndRemovals) {
  for (int i = 0; i < 50; i++)
    addGroup(usergroups, ("g" + std::to_string(i)).c_str(), &numofugroups, 0);
  groupInfoEnt *reading = addGroup(usergroups, "dup", &numofugroups, 0);
  // Inserted before the group being read, a group of the same name comes first.
  groupInfoEnt *made = addGroup(usergroups, "dup", &numofugroups, 1);
  EXPECT_EQ(getUGrpData("dup"), made);
  EXPECT_EQ(usergroups[51], reading);
  EXPECT_EQ(getUGrpData("g49"), usergroups[49]);
  // A group taken out by a section reader that keeps no index.
  groupInfoEnt *last = usergroups[--numofugroups];
  usergroups[numofugroups] = nullptr;
  freeGroupInfo(last);
  free(last);
  EXPECT_EQ(getUGrpData("dup"), made);
  // Its place taken behind the index's back by a group of another name at the same count.
  auto *other = static_cast<groupInfoEnt *>(calloc(1, sizeof(groupInfoEnt)));
  other->group = strdup("other");
  usergroups[numofugroups++] = other;
  EXPECT_EQ(getUGrpData("other"), other);
  EXPECT_EQ(getUGrpData("dup"), made);
  // Released and refilled with other names at the same count.
  freeWorkUser(1);
  for (int i = 0; i < 52; i++)
    addGroup(usergroups, ("h" + std::to_string(i)).c_str(), &numofugroups, 0);
  EXPECT_EQ(getUGrpData("g3"), nullptr);
  EXPECT_EQ(getUGrpData("h3"), usergroups[3]);
  // Other lists than the two work tables are searched as given.
  groupInfoEnt *own[2] = {usergroups[5], usergroups[6]};
  EXPECT_EQ(getGrpData(own, "h6", 2), usergroups[6]);
  EXPECT_EQ(getGrpData(usergroups, "h40", 10), nullptr);
}

TEST_F(WorkTables, HostLookupsCompareHostNamesAndAddHostReplacesTheLastEqual) {
  for (const char *n : {"h1.a", "h2", "h1.b", "fast"}) addBatchHost(n, 1);
  EXPECT_EQ(getHostData("H1"), hosts[0]);
  EXPECT_EQ(getHostData("h1.b"), hosts[2]);
  EXPECT_EQ(getHostData("h1.c"), nullptr);
  EXPECT_EQ(getHostData("H2.example.org"), hosts[1]);
  hostInfoEnt h;
  initHostInfo(&h);
  h.host = const_cast<char *>("h1");
  h.cpuFactor = 5;
  EXPECT_EQ(addHost(&h, nullptr, 1), 1);
  EXPECT_EQ(numofhosts, 4);
  EXPECT_STREQ(hosts[2]->host, "h1");
  EXPECT_EQ(hosts[2]->cpuFactor, 5);
  EXPECT_STREQ(hosts[0]->host, "h1.a");
  EXPECT_EQ(isHostName("fast"), 1);
  freeWorkHost(1);
  EXPECT_EQ(getHostData("h2"), nullptr);
}

// A host given again by a later line takes that line's values whole: thresholds, window
// and limits, whether its arrays are refilled in place or made anew.
TEST_F(WorkTables, HostGivenAgainTakesEveryValueOfTheLaterLine) {
  float sched1[2] = {1, 2}, stop1[2] = {3, 4};
  float sched2[2] = {5, 6}, stop2[2] = {7, 8};
  float sched3[3] = {9, 10, 11}, stop3[3] = {12, 13, 14};
  hostInfoEnt h;
  initHostInfo(&h);
  h.host = const_cast<char *>("h1");
  h.nIdx = 2;
  h.loadSched = sched1;
  h.loadStop = stop1;
  h.windows = const_cast<char *>("8:00-18:00");
  h.maxJobs = 4;
  ASSERT_EQ(addHost(&h, nullptr, 0), 1);
  h.loadSched = sched2;
  h.loadStop = stop2;
  h.windows = nullptr;
  h.maxJobs = 8;
  ASSERT_EQ(addHost(&h, nullptr, 1), 1);
  ASSERT_EQ(numofhosts, 1);
  const hostInfoEnt *got = hosts[0];
  EXPECT_EQ(got->maxJobs, 8);
  EXPECT_EQ(got->windows, nullptr);
  EXPECT_NE(got->loadSched, sched2); // the entry's own copies
  EXPECT_EQ(std::vector<float>(got->loadSched, got->loadSched + 2), std::vector<float>({5, 6}));
  EXPECT_EQ(std::vector<float>(got->loadStop, got->loadStop + 2), std::vector<float>({7, 8}));
  h.windows = const_cast<char *>("()");
  h.host = const_cast<char *>("H1"); // another spelling of the same host
  h.nIdx = 3;
  h.loadSched = sched3;
  h.loadStop = stop3;
  ASSERT_EQ(addHost(&h, nullptr, 1), 1);
  got = hosts[0];
  EXPECT_STREQ(got->host, "H1");
  EXPECT_STREQ(got->windows, "()");
  EXPECT_EQ(got->nIdx, 3);
  EXPECT_EQ(std::vector<float>(got->loadStop, got->loadStop + 3), std::vector<float>({12, 13, 14}));
  EXPECT_EQ(numofhosts, 1);
}

// Names whose index shares places with others, past several growths of the index.
TEST_F(WorkTables, ThousandsOfUsersAreEachFoundAtTheirOwnEntry) {
  constexpr int N = 3000;
  for (int i = 0; i < N; i++)
    ASSERT_EQ(addUser(("u" + std::to_string(i)).c_str(), i, 1.0f, nullptr, 0, 0), 1);
  for (int i = 0; i < N; i += 7) {
    const userInfoEnt *u = getUserData(("u" + std::to_string(i)).c_str());
    ASSERT_NE(u, nullptr) << i;
    EXPECT_EQ(u->maxJobs, i);
  }
  EXPECT_EQ(getUserData("u3000"), nullptr);
  EXPECT_EQ(getUserData("u"), nullptr);
}

TEST_F(WorkTables, ClusterLookupsFollowTheClusterRecords) {
  EXPECT_EQ(isServerHost("H3"), 1);
  EXPECT_EQ(isServerHost("nosrv"), 0);
  hostInfo *h = getClusterHost_("h3.example.org");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->hostName, "h3");
  h->isServer = 0;
  EXPECT_EQ(isServerHost("h3"), 0);
  snprintf(h->hostName, sizeof h->hostName, "h9");
  clusterHostsChanged_();
  EXPECT_EQ(getClusterHost_("h3"), nullptr);
  EXPECT_EQ(getClusterHost_("h9"), h);
  h->isServer = 1;
  snprintf(h->hostName, sizeof h->hostName, "h3");
  clusterHostsChanged_();
}

TEST_F(WorkTables, MembershipFollowsMembersAddedReplacedAndGroupsDefinedLater) {
  groupInfoEnt *g = addGroup(usergroups, "big", &numofugroups, 0);
  for (int i = 0; i < 200; i++)
    ASSERT_EQ(addMember(g, ("m" + std::to_string(i)).c_str(), USER_GRP, "f", 1, "", 0, 1), 1);
  {
    CaptureFd err;
    EXPECT_EQ(addMember(g, "m17", USER_GRP, "f", 2, "", 0, 1), 0);
    EXPECT_EQ(addMember(g, "u1", USER_GRP, "f", 2, "", 0, 1), 1);
    EXPECT_EQ(addMember(g, "u1", USER_GRP, "f", 3, "", 0, 1), 0);
    std::string log = err.take();
    // Without tests the message still tells a login from a group name.
    expectLogged(log,
                 "addMember: File f at line 2: Group <m17> is multiply defined in group <big>");
    expectLogged(log,
                 "addMember: File f at line 3: Member <u1> is multiply defined in group <big>");
  }
  EXPECT_EQ(isInGrp("m199", g, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("sub1", g, USER_GRP, 1), 0);
  // A member that becomes a group later is searched from then on.
  ASSERT_EQ(addMember(g, "later", USER_GRP, "f", 4, "", 0, 1), 1);
  EXPECT_EQ(isInGrp("sub1", g, USER_GRP, 1), 0);
  makeGroup(usergroups, &numofugroups, "later", {"sub1"});
  EXPECT_EQ(isInGrp("sub1", g, USER_GRP, 1), 1);
  // A member list replaced behind the cache's back.
  free(g->memberList);
  g->memberList = strdup("n1 n2");
  EXPECT_EQ(isInGrp("m5", g, USER_GRP, 1), 0);
  EXPECT_EQ(isInGrp("n2", g, USER_GRP, 1), 1);
  EXPECT_EQ(expand("big", USER_GRP), (std::vector<std::string>{"n1", "n2"}));
  // Host groups compare host names.
  groupInfoEnt *hg = makeGroup(hostgroups, &numofhgroups, "hg", {"h1.example.org", "h2"});
  EXPECT_EQ(isInGrp("H1", hg, HOST_GRP, 1), 1);
  EXPECT_EQ(isInGrp("h1.other.org", hg, HOST_GRP, 1), 0);
  EXPECT_EQ(isInGrp("h2.x", hg, HOST_GRP, 1), 1);
}

// The member caches keep their nested groups while groups of other names are added, and
// search a member as a group from the time a group of its name is added: for a member
// cached when the cache was made, one added after, and one after the index was made again.
TEST_F(WorkTables, UsersAddedWithTheirHashAreFoundAndRepeatsAreTold) {
  for (int i = 0; i < 300; i++) {
    const std::string name = "u" + std::to_string(i);
    ASSERT_EQ(addUserHashed_(name.c_str(), nameTextHash_(name.c_str()), i, 1.0f, "f", 0, 0), 1);
  }
  for (int i = 0; i < 300; i++) {
    const userInfoEnt *u = getUserData(("u" + std::to_string(i)).c_str());
    ASSERT_NE(u, nullptr) << i;
    EXPECT_EQ(u->maxJobs, i);
  }
  {
    CaptureFd err;
    EXPECT_EQ(addUser("u7", 1, 1.0f, "lsb.users", 0, 0), 0);
    EXPECT_EQ(addUserHashed_("u8", nameTextHash_("u8"), 1, 1.0f, "lsb.users", 0, 0), 0);
    std::string log = err.take();
    expectLogged(log, "addUser: lsb.users: User <u7> is multiply defined");
    expectLogged(log, "addUser: lsb.users: User <u8> is multiply defined");
  }
  EXPECT_EQ(addUserHashed_("u9", nameTextHash_("u9"), 77, 1.0f, "f", 1, 0), 1);
  EXPECT_EQ(getUserData("u9")->maxJobs, 77);
  makeGroup(usergroups, &numofugroups, "g1", {"u1"});
  EXPECT_EQ(getUGrpDataHashed_("g1", nameTextHash_("g1")), getUGrpData("g1"));
  EXPECT_NE(getUGrpData("g1"), nullptr);
  EXPECT_EQ(getUGrpDataHashed_("g2", nameTextHash_("g2")), nullptr);
}

TEST_F(WorkTables, CachedMembersBecomeGroupsOnlyWhenAGroupOfTheirNameIsAdded) {
  struct Case {
    groupInfoEnt **list;
    int *count;
    int type;
  };
  for (const Case &c :
       {Case{usergroups, &numofugroups, USER_GRP}, Case{hostgroups, &numofhgroups, HOST_GRP}}) {
    SCOPED_TRACE(c.type);
    groupInfoEnt *top = makeGroup(c.list, c.count, "top", {"a1", "early", "a2"});
    groupInfoEnt *sub = makeGroup(c.list, c.count, "sub", {"s1", "s2"});
    ASSERT_EQ(addMember(top, "sub", c.type, "f", 1, "", 0, 0), 1);
    EXPECT_EQ(isInGrp("s2", top, c.type, 1), 1);
    EXPECT_EQ(isInGrp("x1", top, c.type, 1), 0);
    for (int i = 0; i < 50; i++)
      makeGroup(c.list, c.count, ("other" + std::to_string(i)).c_str(), {"o"});
    EXPECT_EQ(isInGrp("s1", top, c.type, 1), 1);
    EXPECT_EQ(isInGrp("o", top, c.type, 1), 0);
    ASSERT_EQ(addMember(top, "late", c.type, "f", 2, "", 0, 0), 1);
    EXPECT_EQ(isInGrp("x1", top, c.type, 1), 0);
    makeGroup(c.list, c.count, "early", {"x1"});
    EXPECT_EQ(isInGrp("x1", top, c.type, 1), 1);
    EXPECT_EQ(isInGrp("x2", top, c.type, 1), 0);
    makeGroup(c.list, c.count, "late", {"x2"});
    EXPECT_EQ(isInGrp("x2", top, c.type, 1), 1);
    EXPECT_EQ(expandsToAll_("top", c.type), 0);
    // The group array given again from its first entry: the index is made again.
    std::swap(c.list[0], c.list[1]);
    ASSERT_EQ(addMember(top, "last", c.type, "f", 3, "", 0, 0), 1);
    EXPECT_EQ(isInGrp("x3", top, c.type, 1), 0);
    makeGroup(c.list, c.count, "last", {"all"});
    EXPECT_EQ(isInGrp("x3", top, c.type, 1), 0);
    EXPECT_EQ(expandsToAll_("top", c.type), 1);
    EXPECT_EQ(isInGrp("s1", top, c.type, 1), 1);
    EXPECT_EQ(isInGrp("o", sub, c.type, 1), 0);
  }
}

// Login names are found exactly, whatever their length: names that share their first
// bytes, that end at or near the first bytes a table keeps of a name, and thousands of
// them.
TEST_F(WorkTables, LoginNamesOfEveryLengthAreFoundExactly) {
  vorntest::TempDir dir;
  std::string logins;
  std::vector<std::string> added;
  const std::string stem = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 1; n <= 33; n += 2) added.push_back(stem.substr(0, n));
  // Short names, and long ones that differ only after the bytes a cell keeps.
  for (int i = 0; i < 2000; i++) added.push_back("login" + std::to_string(i * 3));
  for (int i = 0; i < 2000; i++) added.push_back("a_long_login_" + std::to_string(i * 3));
  added.push_back("abcdefghijklmnopX"); // the first bytes of another name, then others
  for (const std::string &name : added) logins += name + ":x:1:1::/:/bin/sh\n";
  logins += "login0:x:2:2::/:/bin/sh\n"; // a name given twice
  vnSetPasswdFile_(dir.write("passwd", logins).c_str());
  for (const std::string &name : added) EXPECT_EQ(isLoginName_(name.c_str()), 1) << name;
  for (size_t n = 2; n <= 34; n += 2) EXPECT_EQ(isLoginName_(stem.substr(0, n).c_str()), 0) << n;
  for (const char *other : {"abcdefghijklmnopY", "abcdefghijklmnopXY", "login1", "login5999",
                            "login6000", "Login0", "login0 ", "", "a_long_login_", "a_long_login"})
    EXPECT_EQ(isLoginName_(other), 0) << other;
  for (int i = 0; i < 6000; i++) {
    if (i % 3 == 0) continue;
    ASSERT_EQ(isLoginName_(("login" + std::to_string(i)).c_str()), 0) << i;
    ASSERT_EQ(isLoginName_(("a_long_login_" + std::to_string(i)).c_str()), 0) << i;
  }
  vnSetPasswdFile_(dir.write("world", passwdFile).c_str());
  EXPECT_EQ(isLoginName_("login0"), 0);
  EXPECT_EQ(isLoginName_("u3"), 1);
}

TEST_F(WorkTables, LoginNamesAreReadAgainWhenAPasswordFileIsGiven) {
  vorntest::TempDir dir;
  std::string path = dir.write("passwd", "a1:x:1:1::/:/bin/sh\n");
  vnSetPasswdFile_(path.c_str());
  EXPECT_EQ(isLoginName_("a1"), 1);
  EXPECT_EQ(isLoginName_("a2"), 0);
  dir.write("passwd", "a2:x:2:2::/:/bin/sh\nb3:x:3:3::/:/bin/sh\n");
  vnSetPasswdFile_(path.c_str());
  EXPECT_EQ(isLoginName_("a1"), 0);
  EXPECT_EQ(isLoginName_("a2"), 1);
  vnSetPasswdFile_(dir.write("other", "a1:x:1:1::/:/bin/sh\n").c_str());
  EXPECT_EQ(isLoginName_("a1"), 1);
  unlink(path.c_str());
  vnSetPasswdFile_(path.c_str());
  EXPECT_EQ(isLoginName_("a2"), 0);
  vnSetPasswdFile_(dir.write("world", passwdFile).c_str());
  EXPECT_EQ(isLoginName_("u3"), 1);
}

} // namespace
