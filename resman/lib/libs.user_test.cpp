// Batch users reader: which entry a user gets from explicit lines, group lines and the
// reader options, value bounds, refused groups and sections, host groups with negated
// members, and the messages of each.
#include "libs.confrec_fixture.h"

#include <climits>
#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

struct Limits {
  int maxJobs;
  float pJobLimit;
  bool operator==(const Limits &o) const {
    return maxJobs == o.maxJobs && pJobLimit == o.pJobLimit;
  }
};

struct Read {
  userConf *result = nullptr;
  int err = -1;
  std::string log;
  std::map<std::string, Limits> users;
  std::map<std::string, std::string> groups; // name -> member list
};

constexpr Limits unset{INT_MAX, 2147483648.0f};

class UsersReader : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override {
    // The result shares the work entries' strings; release them once, through the result.
    if (uConf) freeUConf(uConf, 1);
    freeWorkUser(0);
    clearWork();
  }

  Read read(const std::string &body, int options) {
    Read r;
    lsConf *conf = vnGetConf(dir_.write("lsb.users", body).c_str());
    EXPECT_NE(conf, nullptr);
    if (!conf) return r;
    clusterConf cluster{};
    CaptureFd err;
    r.result = vnReadUser(conf, options, &cluster);
    r.err = vnserrno;
    r.log = err.take();
    vnFreeConf(conf);
    if (!r.result) return r;
    for (int i = 0; i < r.result->numUsers; i++) {
      const userInfoEnt &u = r.result->users[i];
      EXPECT_EQ(r.users.count(u.user), 0u) << "two entries for " << u.user;
      r.users[u.user] = {u.maxJobs, u.procJobLimit};
      EXPECT_EQ(u.maxPEND, INT_MAX) << u.user;
    }
    for (int i = 0; i < r.result->numUgroups; i++)
      r.groups[r.result->ugroups[i].group] = text(r.result->ugroups[i].memberList);
    return r;
  }
  std::string path() const { return dir_.path() + "/lsb.users"; }

  TempDir dir_;
};

const char *const groupG = "Begin UserGroup\n"
                           "GROUP_NAME GROUP_MEMBER\n"
                           "g (u1 u2)\n"
                           "End UserGroup\n";

TEST_F(UsersReader, GroupLineGivesEntriesByOption) {
  struct Case {
    int options;
    const char *name;
    std::map<std::string, Limits> want;
  };
  const Case cases[] = {
      {2, "g", {{"u1", {3, 1.5f}}, {"u2", {3, 1.5f}}}},
      {8, "g", {{"g", {3, 1.5f}}}},
      {1, "g", {{"g", {3, 1.5f}}}},
      {1, "g@", {{"u1", {3, 1.5f}}, {"u2", {3, 1.5f}}}},
      {0, "g@", {{"u1", {3, 1.5f}}, {"u2", {3, 1.5f}}}},
      {8, "g@", {{"g@", {3, 1.5f}}}},
      // A name that is no group keeps its "@" unless the options expand.
      {1, "u1@", {{"u1@", {3, 1.5f}}}},
      {2, "u1@", {{"u1", {3, 1.5f}}}},
  };
  for (const Case &c : cases) {
    Read r = read(std::string(groupG) + "Begin User\nUSER_NAME MAX_JOBS JL/P\n" + c.name +
                      " 3 1.5\nEnd User\n",
                  c.options);
    ASSERT_NE(r.result, nullptr) << c.options << " " << c.name << r.log;
    EXPECT_EQ(r.users, c.want) << "options " << c.options << " line " << c.name << "\n" << r.log;
  }
}

TEST_F(UsersReader, ExplicitUserKeepsItsLimitsAgainstLaterGroupLine) {
  Read r = read(std::string(groupG) + "Begin User\nUSER_NAME MAX_JOBS JL/P\n"
                                      "u1 5 1\n"
                                      "g@ 7 2.5\n"
                                      "End User\n",
                1);
  ASSERT_NE(r.result, nullptr) << r.log;
  std::map<std::string, Limits> want{{"u1", {5, 1.0f}}, {"u2", {7, 2.5f}}};
  EXPECT_EQ(r.users, want) << r.log;
  EXPECT_EQ(r.groups["g"], "u1 u2");
}

TEST_F(UsersReader, WithExpansionTheLastLineNamingAUserDecides) {
  Read r = read(std::string(groupG) + "Begin User\nUSER_NAME MAX_JOBS\n"
                                      "u1 5\n"
                                      "g 7\n"
                                      "End User\n",
                2);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.users["u1"].maxJobs, 7);
  EXPECT_EQ(r.users["u2"].maxJobs, 7);
}

TEST_F(UsersReader, LimitValuesAreBoundedWithExactMessages) {
  struct Case {
    const char *maxJobs, *jlp;
    Limits want;
    const char *msg;
  };
  const Case cases[] = {
      {"0", "0", {0, 0.0f}, nullptr},
      {"-", "-", unset, nullptr},
      {"abc",
       "1",
       {INT_MAX, 1.0f},
       "Invalid value <abc> for key <MAX_JOBS>; 2147483647 is assumed"},
      {"-1", "2", {INT_MAX, 2.0f}, "Invalid value <-1> for key <MAX_JOBS>; 2147483647 is assumed"},
      {"4",
       "x",
       {4, 2147483648.0f},
       "Invalid value <x> for key JL/P; 2147483648.000000 is assumed"},
      {"4",
       "-1",
       {4, 2147483648.0f},
       "Invalid value <-1> for key JL/P; 2147483648.000000 is assumed"},
  };
  for (const Case &c : cases) {
    Read r = read(std::string("Begin User\nUSER_NAME MAX_JOBS JL/P\nu1 ") + c.maxJobs + " " +
                      c.jlp + "\nEnd User\n",
                  1);
    ASSERT_NE(r.result, nullptr) << r.log;
    EXPECT_EQ(r.users["u1"], c.want) << c.maxJobs << " " << c.jlp;
    if (c.msg) {
      expectLogged(r.log,
                   (std::string("do_Users: File ") + path() + " at line 3: " + c.msg).c_str());
      EXPECT_EQ(r.err, VNSE_CONF_WARNING);
    } else {
      EXPECT_EQ(r.err, 0) << r.log;
    }
  }
}

TEST_F(UsersReader, UnknownUserIsWarnedAndStillGetsAnEntry) {
  Read r = read("Begin User\nUSER_NAME MAX_JOBS\nnobody9 4\nEnd User\n", 1);
  ASSERT_NE(r.result, nullptr);
  expectLogged(r.log, ("do_Users: File " + path() + " at line 3: Unknown user <nobody9>").c_str());
  EXPECT_EQ(r.users["nobody9"].maxJobs, 4);
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
}

TEST_F(UsersReader, UserLineBeforeItsGroupSectionTakesTheNameAsAUser) {
  Read r = read(std::string("Begin User\nUSER_NAME MAX_JOBS\ng@ 4\nEnd User\n") + groupG, 2);
  ASSERT_NE(r.result, nullptr);
  expectLogged(r.log, ("do_Users: File " + path() + " at line 3: Unknown user <g@>").c_str());
  std::map<std::string, Limits> want{{"g", {4, 2147483648.0f}}};
  EXPECT_EQ(r.users, want);
}

TEST_F(UsersReader, UnixGroupInUserLineBecomesAUserGroup) {
  // ug is a UNIX group (u1 u2 u3 merged from two entries); nologins has no login member.
  Read r = read("Begin User\nUSER_NAME MAX_JOBS\n"
                "ug/ 4\n"
                "nologins 5\n"
                "End User\n",
                2);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.groups.count("ug/"), 1u) << r.log;
  std::map<std::string, Limits> want{
      {"u1", {4, unset.pJobLimit}}, {"u2", {4, unset.pJobLimit}}, {"u3", {4, unset.pJobLimit}}};
  EXPECT_EQ(r.users, want) << r.log;
  expectLogged(r.log, ("do_Users: File " + path() +
                       " at line 4: No valid users defined in Unix group <nologins>; ignored")
                          .c_str());
}

TEST_F(UsersReader, RepeatedUserLineIsIgnored) {
  Read r = read("Begin User\nUSER_NAME MAX_JOBS\nu1 4\nu1 9\nEnd User\n", 0);
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.users["u1"].maxJobs, 4);
  expectLogged(r.log, ("do_Users: File " + path() +
                       " at line 4: User name <u1> multiply specified; ignoring line")
                          .c_str());
}

// A name counts as written again only within its own section, whether it names an entry
// as written, an entry under another name (a group with "@", a name that expansion
// changes) or none; and a user named on a line of its own keeps its limits against later
// group lines of its section only.
TEST_F(UsersReader, RepeatsAndOwnLinesCountWithinTheirSection) {
  const std::string groups = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n"
                             "g (u1 u2)\nh (u1 u3)\nEnd UserGroup\n";
  struct Case {
    int options;
    const char *sections; // User sections after the groups
    std::map<std::string, int> maxJobs;
    std::vector<int> repeatLines; // lines told "multiply specified"
  };
  const Case cases[] = {
      // Group lines first, then the same users on lines of their own, then again.
      {1,
       "Begin User\nUSER_NAME MAX_JOBS\ng@ 7\nu1 5\nu1 6\nh@ 8\ng@ 9\nu2@ 4\nu2@ 3\nEnd User\n",
       {{"u1", 5}, {"u2", 7}, {"u3", 8}, {"u2@", 4}},
       {10, 12, 14}},
      // The same lines again in a second section: nothing is a repeat there, and the own
      // line of the first section no longer holds against group lines.
      {1,
       "Begin User\nUSER_NAME MAX_JOBS\nu1 5\ng@ 7\nu3 4\nEnd User\n"
       "Begin User\nUSER_NAME MAX_JOBS\nh@ 8\nu3 1\ng@ 2\nEnd User\n",
       {{"u1", 2}, {"u2", 2}, {"u3", 1}},
       {}},
      // Expansion: a name with "@" that is no group gives the entry of the name without
      // it; the written name and the entry's name are repeated apart.
      {2,
       "Begin User\nUSER_NAME MAX_JOBS\nu9@ 4\nu9 5\nu9@ 6\nu9 7\ng 3\nEnd User\n",
       {{"u1", 3}, {"u2", 3}, {"u9", 5}},
       {10, 11}},
  };
  for (const Case &c : cases) {
    Read r = read(groups + c.sections, c.options);
    ASSERT_NE(r.result, nullptr) << c.sections << r.log;
    std::map<std::string, int> got;
    for (const auto &[name, limits] : r.users) got[name] = limits.maxJobs;
    EXPECT_EQ(got, c.maxJobs) << c.sections << "\n" << r.log;
    size_t told = 0;
    for (size_t at = 0; (at = r.log.find("multiply specified", at)) != std::string::npos; at++)
      told++;
    EXPECT_EQ(told, c.repeatLines.size()) << c.sections << "\n" << r.log;
    for (int line : c.repeatLines)
      EXPECT_NE(r.log.find("at line " + std::to_string(line) + ": User name <"), std::string::npos)
          << line << " " << c.sections << "\n"
          << r.log;
  }
}

TEST_F(UsersReader, RefusedSectionsAreReportedAndSkipped) {
  struct Case {
    const char *text;
    const char *msg;
  };
  const Case cases[] = {
      {"Begin User\nEnd User\n", "do_Users: File %s at line 2: Empty user section"},
      {"Begin User\nUSER_NAME=u1\nEnd User\n",
       "do_Users: File %s at line 2: Horizontal user section not implemented yet; use vertical "
       "format; section ignored"},
      {"Begin User\nUSER_NAME BOGUS\nu1 2\nEnd User\n",
       "do_Users: File %s at line 2: Keyword line format error for User section; ignoring "
       "section"},
      {"Begin User\nMAX_JOBS\n2\nEnd User\n",
       "do_Users: File %s at line 2: User name required for User section; ignoring section"},
      {"Begin User\nUSER_NAME MAX_JOBS\nu1 2 3\nEnd User\n",
       "do_Users: File %s at line 3: Values do not match keys in User section; ignoring line"},
      {"Begin Users\nUSER_NAME\nu1\nEnd Users\n",
       "vnReadUserEx: File %s at line 1: Invalid section name Users; ignoring section"},
      {"Begin UserGroup\nEnd UserGroup\n", "do_Groups: File %s at line 2: Empty usergroup section"},
      {"Begin UserGroup\nGROUP_NAME=g\nEnd UserGroup\n",
       "do_Groups: File %s at line 2: Horizontal usergroup section not implemented yet; use "
       "vertical format; section ignored"},
      {"Begin UserGroup\nGROUP_NAME GROUP_SLOT\ng x\nEnd UserGroup\n",
       "do_Groups: File %s at line 2: Keyword line format error for section <usergroup>; "
       "ignoring section"},
      {"Begin UserGroup\n# no member column\nGROUP_NAME USER_SHARES\ng x\nEnd UserGroup\n",
       "do_Groups: File %s at line 3: Keyword line format error for section <usergroup>; "
       "ignoring section"},
      {"Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng (u1) x\nEnd UserGroup\n",
       "do_Groups: File %s at line 3: Values do not match keys in usergroup section; ignoring "
       "line"},
      {"Begin UserGroup\nGROUP_NAME GROUP_MEMBER\nall (u1)\nEnd UserGroup\n",
       "do_Groups: File %s at line 3: Group name <all> conflicts with reserved word "
       "<all/default>; ignoring line"},
      {"Begin UserGroup\nGROUP_NAME GROUP_MEMBER\nu1 (u2)\nEnd UserGroup\n",
       "do_Groups: File %s at line 3: Group name <u1> conflicts with user login name; ignoring "
       "line"},
      {"Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng (u1)\ng (u2)\nEnd UserGroup\n",
       "do_Groups: File %s at line 4: Group <g> is multiply defined; ignoring line"},
  };
  for (const Case &c : cases) {
    Read r = read(std::string(c.text) + "Begin User\nUSER_NAME\nacct\nEnd User\n", 1);
    ASSERT_NE(r.result, nullptr) << c.text;
    char msg[512];
    snprintf(msg, sizeof msg, c.msg, path().c_str());
    expectLogged(r.log, msg, c.text);
    EXPECT_EQ(r.err, VNSE_CONF_WARNING) << c.text;
    // The section after a refused one is still read.
    EXPECT_EQ(r.users.count("acct"), 1u) << c.text << r.log;
    EXPECT_EQ(r.groups.count("all") + r.groups.count("u1"), 0u) << c.text;
  }
}

TEST_F(UsersReader, SectionCutShortIsReported) {
  Read users = read("Begin User\nUSER_NAME MAX_JOBS\nu1 2\n", 0);
  ASSERT_NE(users.result, nullptr);
  expectLogged(users.log, ("do_Users: File " + path() + " at line 3, premature EOF").c_str());
  // A group section cut short still counts as read.
  Read groups = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng (u1)\n", 0);
  ASSERT_NE(groups.result, nullptr);
  expectLogged(groups.log, ("do_Groups: File " + path() + " at line 3, premature EOF").c_str());
  EXPECT_EQ(groups.groups["g"], "u1");
}

TEST_F(UsersReader, UnknownMemberBlocksALaterGroupOfThatName) {
  Read r = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n"
                "g (u1 stranger7)\n"
                "stranger7 (u2)\n"
                "empty1 (ghost8/)\n"
                "h (u3)\n"
                "End UserGroup\n",
                1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.groups["g"], "u1 stranger7");
  EXPECT_EQ(r.groups.count("stranger7"), 0u);
  expectLogged(r.log, ("do_Groups: File " + path() +
                       " at line 4: Group name <stranger7> conflicts with user login name; "
                       "ignoring line")
                          .c_str());
  EXPECT_EQ(r.groups["h"], "u3") << "the groups after a refused one are still read";
}

TEST_F(UsersReader, EgroupMarkTakesMembersFromTheSiteProgram) {
  // Without an egroup program the members stay empty and the group is dropped.
  Read r = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\neg !\nh (u3)\nEnd UserGroup\n", 0);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.groups.count("eg"), 0u) << r.log;
  expectLogged(r.log, ("do_Groups: File " + path() +
                       " at line 3: No valid member in group <eg>; ignoring line")
                          .c_str());
  EXPECT_EQ(r.groups["h"], "u3");
}

TEST_F(UsersReader, EgroupOutputReplacesTheMembers) {
  vorntest::installStub(dir_.path(), "egroup");
  vorntest::ScopedParam serverDir{VN_SERVERDIR, dir_.path()};
  vorntest::ScopedEnv output{"STUB_HOOK_OUTPUT", "u1 u3"};
  Read r = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\neg !\nEnd UserGroup\n", 1);
  ASSERT_NE(r.result, nullptr) << r.log;
  EXPECT_EQ(r.groups["eg"], "u1 u3") << r.log;
}

TEST_F(UsersReader, NullArgumentsAreFatal) {
  CaptureFd err;
  clusterConf cluster{};
  EXPECT_EQ(vnReadUser(nullptr, 0, &cluster), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  lsConf empty{};
  EXPECT_EQ(vnReadUserEx(&empty, 0, &cluster, nullptr), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  std::string log = err.take();
  expectLogged(log, "vnReadUserEx: conf is Null");
  expectLogged(log, "vnReadUserEx: confhandle is Null");
}

TEST_F(UsersReader, SecondReadReplacesTheFirst) {
  Read first = read(std::string(groupG) + "Begin User\nUSER_NAME\nu1\nEnd User\n", 0);
  ASSERT_NE(first.result, nullptr);
  Read second = read("Begin User\nUSER_NAME MAX_JOBS\nu3 2\nEnd User\n", 0);
  ASSERT_NE(second.result, nullptr);
  std::map<std::string, Limits> want{{"u3", {2, unset.pJobLimit}}};
  EXPECT_EQ(second.users, want);
  EXPECT_TRUE(second.groups.empty());
}

// "all" counts only as a word of its own among the members.
TEST_F(UsersReader, AllAmongTheMembersMakesAGroupOfAll) {
  Read r = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n"
                "g1 (u1 tall)\ng2 (u1 all u2)\ng3 (ball alls)\ng4 (all)\ng5 (u2  all)\n"
                "End UserGroup\n",
                0);
  ASSERT_NE(r.result, nullptr) << r.log;
  std::map<std::string, std::string> want{
      {"g1", "u1 tall"}, {"g2", "all"}, {"g3", "ball alls"}, {"g4", "all"}, {"g5", "all"}};
  EXPECT_EQ(r.groups, want) << r.log;
}

// Many users, more than the first block of the result's names holds, read again with
// other names: each read names every user as its file does.
TEST_F(UsersReader, LargeReadsGiveEachUserItsOwnName) {
  for (int round = 0; round < 3; round++) {
    const int n = round == 1 ? 100 : 6000;
    std::string body = "Begin User\nUSER_NAME MAX_JOBS\n";
    for (int i = 0; i < n; i++)
      body += "someone" + std::to_string(i) + "x" + std::to_string(round) + " " +
              std::to_string(i % 41) + "\n";
    Read r = read(body + "End User\n", 0);
    ASSERT_NE(r.result, nullptr) << r.log;
    ASSERT_EQ(r.users.size(), size_t(n));
    for (int i = 0; i < n; i++) {
      const std::string name = "someone" + std::to_string(i) + "x" + std::to_string(round);
      ASSERT_STREQ(r.result->users[i].user, name.c_str());
      ASSERT_EQ(r.users[name].maxJobs, i % 41);
    }
  }
}

// Reads of ever other sizes, larger and smaller than the last: each gives every user of
// its file, in the file's order.
TEST_F(UsersReader, ReadsOfOtherSizesGiveEveryUserInOrder) {
  for (int n : {50, 7, 130, 2000, 4100, 6, 4100}) {
    std::string body = "Begin User\nUSER_NAME MAX_JOBS\n";
    for (int i = 0; i < n; i++)
      body +=
          "r" + std::to_string(n) + "u" + std::to_string(i) + " " + std::to_string(i % 13) + "\n";
    Read r = read(body + "End User\n", 0);
    ASSERT_NE(r.result, nullptr) << n << r.log;
    ASSERT_EQ(r.result->numUsers, n);
    for (int i = 0; i < n; i++) {
      const std::string name = "r" + std::to_string(n) + "u" + std::to_string(i);
      ASSERT_STREQ(r.result->users[i].user, name.c_str()) << n;
      ASSERT_EQ(r.result->users[i].maxJobs, i % 13) << n << " " << name;
    }
  }
}

// Member lists whose first word is short, just under, at and over the room a new list
// starts with, and that then grow past it, keep every word in order, and are found word
// by word.
TEST_F(UsersReader, MemberListsKeepEveryWordWhateverTheFirstWordsLength) {
  for (size_t first : {size_t(1), size_t(60), size_t(126), size_t(127), size_t(128), size_t(300)}) {
    const std::string name = "g" + std::to_string(first);
    groupInfoEnt *gp = addGroup(usergroups, name.c_str(), &numofugroups, 0);
    ASSERT_NE(gp, nullptr);
    const std::string lead = "f" + std::string(first - 1, 'a');
    ASSERT_EQ(addMember(gp, lead.c_str(), USER_GRP, "f", 1, "", 0, 0), 1);
    std::string want = lead;
    for (int i = 0; i < 40; i++) {
      const std::string w = "w" + std::to_string(i);
      ASSERT_EQ(addMember(gp, w.c_str(), USER_GRP, "f", 1, "", 0, 0), 1) << first << " " << w;
      want += " " + w;
      ASSERT_STREQ(gp->memberList, want.c_str()) << first;
    }
    EXPECT_EQ(addMember(gp, lead.c_str(), USER_GRP, "f", 1, "", 0, 0), 0) << first;
    EXPECT_EQ(isInGrp(lead.c_str(), gp, USER_GRP, 0), 1) << first;
    EXPECT_EQ(isInGrp("w39", gp, USER_GRP, 0), 1) << first;
    EXPECT_STREQ(gp->memberList, want.c_str()) << first;
  }
  freeWorkUser(1); // the groups are the work table's alone
}

// A name the caller puts in place of a result's own is released with the result, once.
TEST_F(UsersReader, NamesACallerPutsInAResultAreReleasedWithIt) {
  Read r = read("Begin User\nUSER_NAME\nu1\nu2\nEnd User\n", 0);
  ASSERT_NE(r.result, nullptr) << r.log;
  ASSERT_EQ(r.result->numUsers, 2);
  r.result->users[1].user = strdup("caller");
  freeUConf(uConf, 1);
  EXPECT_EQ(uConf->numUsers, 0);
  Read again = read("Begin User\nUSER_NAME\nu3\nEnd User\n", 0);
  ASSERT_NE(again.result, nullptr) << again.log;
  EXPECT_EQ(again.users.size(), 1u);
  EXPECT_EQ(again.users.count("u3"), 1u);
}

// Repeated members are found at every group size, the first member, the last and those
// after the 32nd alike, and only words equal to a member count (not its prefixes or
// longer names).
TEST_F(UsersReader, RepeatedMembersAreRefusedInGroupsOfEverySize) {
  for (int n : {1, 2, 31, 32, 33, 34, 65, 300}) {
    std::string members, want;
    for (int i = 0; i < n; i++) {
      members += (i ? " m" : "m") + std::to_string(i);
      want += (i ? " m" : "m") + std::to_string(i);
    }
    for (int i : {0, n - 1, n / 2, 32})
      if (i < n) members += " m" + std::to_string(i);
    members += " m m" + std::to_string(n) + " m" + std::to_string(n - 1) + "0";
    want += " m m" + std::to_string(n) + " m" + std::to_string(n - 1) + "0";
    // A group name of its own for each size: a message repeated word for word is
    // folded into the next one.
    const std::string name = "g" + std::to_string(n);
    Read r = read("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n" + name + " (" + members +
                      ")\nEnd UserGroup\n",
                  0);
    ASSERT_NE(r.result, nullptr) << n << r.log;
    EXPECT_EQ(r.groups[name], want) << n;
    for (int i : {0, n - 1, n / 2, 32}) {
      if (i >= n) continue;
      // Not a login name: told as a group.
      const std::string msg =
          "Group <m" + std::to_string(i) + "> is multiply defined in group <" + name + ">; ignored";
      EXPECT_NE(r.log.find(msg), std::string::npos) << n << " " << i << "\n" << r.log;
    }
    groupInfoEnt *g = getUGrpData(name.c_str());
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < n; i++)
      ASSERT_EQ(isInGrp(("m" + std::to_string(i)).c_str(), g, USER_GRP, 0), 1) << n << " " << i;
    for (const std::string &w :
         {std::string("m"), "m" + std::to_string(n) + "1", std::string("m0 "), std::string("M0")})
      EXPECT_EQ(isInGrp(w.c_str(), g, USER_GRP, 0), w == "m" ? 1 : 0) << n << " <" << w << ">";
  }
}

// Each read's groups are tested against their own members, though the groups of the next
// read take the same names (and mostly the same places in memory) with other members.
TEST_F(UsersReader, MembersOfAnEarlierReadAreNotTakenForTheNextOnes) {
  for (int round = 0; round < 4; round++) {
    const std::string tag = "r" + std::to_string(round) + "x";
    std::string body = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < 60; g++) {
      const int n = g % 3 == 0 ? 40 : 5;
      body += "g" + std::to_string(g) + " (";
      for (int i = 0; i < n; i++) body += (i ? " " : "") + tag + std::to_string(g * 100 + i);
      // A repeat of this read's first member of the group.
      body += " " + tag + std::to_string(g * 100) + ")\n";
    }
    Read r = read(body + "End UserGroup\n", 0);
    ASSERT_NE(r.result, nullptr) << r.log;
    ASSERT_EQ(r.groups.size(), 60u);
    for (int g = 0; g < 60; g++) {
      groupInfoEnt *gp = getUGrpData(("g" + std::to_string(g)).c_str());
      ASSERT_NE(gp, nullptr);
      const std::string first = tag + std::to_string(g * 100);
      EXPECT_NE(r.log.find("Group <" + first + "> is multiply defined in group <g" +
                           std::to_string(g) + ">"),
                std::string::npos)
          << round << " " << g;
      EXPECT_EQ(isInGrp(first.c_str(), gp, USER_GRP, 0), 1) << round << " " << g;
      for (int before = 0; before < round; before++) {
        const std::string old = "r" + std::to_string(before) + "x" + std::to_string(g * 100);
        ASSERT_EQ(isInGrp(old.c_str(), gp, USER_GRP, 0), 0) << round << " " << g << " " << old;
      }
    }
  }
}

// A member list that a caller puts in place is taken word by word as the word reader
// takes it: any white space between words, none of it part of a word.
TEST_F(UsersReader, ReplacedMemberListsAreSplitAtAnyWhiteSpace) {
  groupInfoEnt *g = addGroup(usergroups, "g", &numofugroups, 0);
  ASSERT_NE(g, nullptr);
  for (const char *w : {"u1", "u2"}) ASSERT_EQ(addMember(g, w, USER_GRP, "f", 1, "", 0, 1), 1);
  EXPECT_EQ(isInGrp("u2", g, USER_GRP, 0), 1);
  free(g->memberList);
  g->memberList = strdup("  a1\tb2 \n c3\r\vd4  ");
  for (const char *w : {"a1", "b2", "c3", "d4"}) EXPECT_EQ(isInGrp(w, g, USER_GRP, 0), 1) << w;
  for (const char *w : {"u2", "a1\t", "b2 ", "c", "d4 "})
    EXPECT_EQ(isInGrp(w, g, USER_GRP, 0), 0) << w;
  EXPECT_EQ(addMember(g, "b2", USER_GRP, "f", 1, "", 0, 1), 0);
  EXPECT_EQ(addMember(g, "e5", USER_GRP, "f", 1, "", 0, 1), 1);
  EXPECT_EQ(isInGrp("e5", g, USER_GRP, 0), 1);
  EXPECT_EQ(isInGrp("d4", g, USER_GRP, 0), 1);
  freeWorkUser(1); // the group is the work table's alone
}

// Host groups through the same section reader, against a cluster of server hosts.
class HostGroups : public UsersReader {
protected:
  struct Result {
    int ok;
    std::string log;
    std::map<std::string, std::string> groups;
  };
  Result readGroups(const std::string &body, int options) {
    Result r;
    lsConf *conf = vnGetConf(dir_.write("lsb.hosts", "Begin HostGroup\n" + body).c_str());
    EXPECT_NE(conf, nullptr);
    int lineNum = 0;
    EXPECT_NE(getBeginLine_conf(conf, &lineNum), nullptr);
    CaptureFd err;
    r.ok = do_Groups(hostgroups, conf, conf->confhandle->fname, &lineNum, &numofhgroups, options);
    r.log = err.take();
    vnFreeConf(conf);
    for (int i = 0; i < numofhgroups; i++)
      r.groups[hostgroups[i]->group] = text(hostgroups[i]->memberList);
    return r;
  }
  void SetUp() override {
    UsersReader::SetUp();
    saved_ = cConf;
    cConf = vnClusterConfForTest();
  }
  void TearDown() override {
    cConf = saved_;
    UsersReader::TearDown();
  }
  static clusterConf *vnClusterConfForTest() {
    static std::vector<hostInfo> hosts;
    static clusterConf conf{};
    if (hosts.empty()) {
      for (const char *n : {"h1", "h2", "h3", "h4", "h5", "nosrv", "fast"}) {
        hostInfo h{};
        snprintf(h.hostName, sizeof h.hostName, "%s", n);
        h.isServer = strcmp(n, "nosrv") == 0 ? 0 : 1;
        hosts.push_back(h);
      }
      conf.numHosts = int(hosts.size());
      conf.hosts = hosts.data();
    }
    return &conf;
  }
  clusterConf *saved_ = nullptr;
};

TEST_F(HostGroups, GroupWithoutValidHostIsDroppedAndLaterGroupsAreRead) {
  Result r = readGroups("GROUP_NAME GROUP_MEMBER MAX_SLOTS\n"
                        "bad (nosrv gone.invalid) 1\n"
                        "good (h1 h[2-3]) 8\n"
                        "End HostGroup\n",
                        1);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.groups.count("bad"), 0u);
  expectLogged(r.log, "No valid member in group <bad>; ignoring line");
  EXPECT_EQ(r.groups["good"], "h1 h2 h3") << r.log;
  ASSERT_NE(getHGrpData("good"), nullptr);
  EXPECT_EQ(getHGrpData("good")->max_slots, 8);
}

// A member naming an earlier group is taken as that group, and a repeat of it is reported
// as a group.
TEST_F(HostGroups, MemberNamingAGroupIsTakenAsTheGroup) {
  Result r = readGroups("GROUP_NAME GROUP_MEMBER\n"
                        "rackA (h1 h2)\n"
                        "wide (rackA h3 rackA)\n"
                        "End HostGroup\n",
                        1);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.groups["wide"], "rackA h3") << r.log;
  EXPECT_EQ(r.log.find("Invalid host/group name"), std::string::npos) << r.log;
  expectLogged(r.log, "Group <rackA> is multiply defined in group <wide>; ignored");
}

TEST_F(HostGroups, AllAloneIsKeptButAllWithNegationIsResolved) {
  Result r = readGroups("GROUP_NAME GROUP_MEMBER\n"
                        "every (all)\n"
                        "most (all ~h1)\n"
                        "End HostGroup\n",
                        1);
  EXPECT_EQ(r.groups["every"], "all") << r.log;
  ASSERT_EQ(r.groups.count("most"), 1u) << r.log;
  EXPECT_EQ(r.groups["most"].find("all"), std::string::npos) << r.groups["most"];
  EXPECT_EQ(r.groups["most"].find("h1"), std::string::npos) << r.groups["most"];
  EXPECT_NE(r.groups["most"].find("h2"), std::string::npos) << r.groups["most"];
}

TEST_F(HostGroups, NoExpansionKeepsNegatedMembersAsWritten) {
  Result r = readGroups("GROUP_NAME GROUP_MEMBER\nmost (all ~h1)\nEnd HostGroup\n", 8);
  EXPECT_EQ(r.groups["most"], "all ~h1") << r.log;
}

// Host members are compared as host names (case aside, a name without its domain equal
// to the name with it) in small and large groups alike, each word apart from the words
// after it.
TEST_F(HostGroups, HostMembersAreComparedAsHostNamesAtEverySize) {
  for (int n : {3, 40}) {
    std::string members;
    for (int i = 0; i < n; i++) members += " node" + std::to_string(i) + ".a.org";
    const std::string name = "hg" + std::to_string(n); // no message folded into another
    Result r = readGroups("GROUP_NAME GROUP_MEMBER\n" + name + " (" + members +
                              " NODE1 node2 node1x node2.b.org)\nEnd HostGroup\n",
                          0);
    EXPECT_EQ(r.ok, 1) << r.log;
    for (const char *w : {"NODE1", "node2"})
      EXPECT_NE(r.log.find(std::string("<") + w + "> is multiply defined in group <" + name +
                           ">; ignored"),
                std::string::npos)
          << n << " " << w << "\n"
          << r.log;
    groupInfoEnt *hg = getHGrpData(name.c_str());
    ASSERT_NE(hg, nullptr);
    EXPECT_EQ(r.groups[name], members.substr(1) + " node1x node2.b.org") << n;
    for (const char *w : {"node0", "Node2.A.org", "NODE1X", "node1x.a.org", "node2.b.org"})
      EXPECT_EQ(isInGrp(w, hg, HOST_GRP, 0), 1) << n << " " << w;
    for (const char *w : {"node", "node0x", "node1.b.org", "node99", "node2.c.org"})
      EXPECT_EQ(isInGrp(w, hg, HOST_GRP, 0), 0) << n << " " << w;
    freeWorkHost(1);
  }
}

TEST_F(HostGroups, GroupLimitIsReportedOncePerSection) {
  std::string body = "GROUP_NAME GROUP_MEMBER\n";
  for (int i = 0; i <= MAX_GROUPS + 1; i++) body += "g" + std::to_string(i) + " (h1)\n";
  body += "End HostGroup\n";
  Result r = readGroups(body, 0);
  EXPECT_EQ(numofhgroups, MAX_GROUPS);
  const std::string msg = "The number of configured groups reaches the limit <10240>";
  size_t first = r.log.find(msg);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(r.log.find(msg, first + 1), std::string::npos) << "reported more than once";
  EXPECT_EQ(r.groups.count("g10240"), 0u);
}

// Groups added after a group's members were first searched: a word naming one of them is
// followed into it, whether few or many groups came between, of either type.
class GroupsAddedLater : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override { clearWork(); }
};

TEST_F(GroupsAddedLater, WordsNamingThemAreFollowed) {
  struct Case {
    int type;
    int words;  // plain words of the outer group besides "later"
    int before; // unrelated groups added before "later"
    int after;  // and after it
  } cases[] = {{USER_GRP, 3, 0, 0},  {USER_GRP, 3, 1, 1},   {USER_GRP, 3, 6, 0},
               {USER_GRP, 40, 5, 5}, {USER_GRP, 40, 0, 60}, {HOST_GRP, 3, 0, 0},
               {HOST_GRP, 3, 2, 0},  {HOST_GRP, 40, 10, 3}, {HOST_GRP, 40, 50, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.type << " " << c.words << " " << c.before << " " << c.after);
    clearWork();
    const bool user = c.type == USER_GRP;
    groupInfoEnt **own = user ? usergroups : hostgroups;
    int *ownCount = user ? &numofugroups : &numofhgroups;
    groupInfoEnt **other = user ? hostgroups : usergroups;
    int *otherCount = user ? &numofhgroups : &numofugroups;
    std::vector<std::string> words;
    for (int i = 0; i < c.words; i++) words.push_back("w" + std::to_string(i));
    words.insert(words.begin() + c.words / 2, "later");
    std::vector<const char *> members;
    for (const std::string &w : words) members.push_back(w.c_str());
    groupInfoEnt *outer = makeGroup(own, ownCount, "outer", members);
    ASSERT_EQ(isInGrp("inner1", outer, c.type, 1), 0); // the member cache is taken here
    // A group of that name in the other table is no group of this type.
    makeGroup(other, otherCount, "later", {"inner0"});
    for (int i = 0; i < c.before; i++)
      makeGroup(own, ownCount, ("b" + std::to_string(i)).c_str(), {"x"});
    makeGroup(own, ownCount, "later", {"inner1", "all"});
    for (int i = 0; i < c.after; i++)
      makeGroup(own, ownCount, ("a" + std::to_string(i)).c_str(), {"y"});
    EXPECT_EQ(isInGrp("inner1", outer, c.type, 1), 1);
    EXPECT_EQ(isInGrp("inner0", outer, c.type, 1), 0);
    EXPECT_EQ(isInGrp("x", outer, c.type, 1), 0);
    EXPECT_EQ(isInGrp("w0", outer, c.type, 1), 1);
  }
}

// Unrelated adds leave the words naming groups as they were: nested groups named before
// the adds are still followed, and a word that names none is still a plain word.
TEST_F(GroupsAddedLater, EarlierNestedGroupsStayFollowed) {
  makeGroup(hostgroups, &numofhgroups, "rack", {"h5", "h6"});
  groupInfoEnt *outer = makeGroup(hostgroups, &numofhgroups, "outer", {"rack", "h1", "h2"});
  makeGroup(hostgroups, &numofhgroups, "spread", {"wide", "h1"});
  ASSERT_EQ(isInGrp("h5", outer, HOST_GRP, 1), 1);
  ASSERT_EQ(expandsToAll_("spread", HOST_GRP), 0);
  makeGroup(hostgroups, &numofhgroups, "other", {"h9"});
  EXPECT_EQ(isInGrp("h5", outer, HOST_GRP, 1), 1);
  EXPECT_EQ(isInGrp("h9", outer, HOST_GRP, 1), 0);
  EXPECT_EQ(expandsToAll_("spread", HOST_GRP), 0);
  // A group named after a plain word joins from then on.
  makeGroup(hostgroups, &numofhgroups, "h2", {"h9"});
  EXPECT_EQ(isInGrp("h9", outer, HOST_GRP, 1), 1);
  EXPECT_EQ(isInGrp("h5", outer, HOST_GRP, 1), 1);
  makeGroup(hostgroups, &numofhgroups, "wide", {"all"});
  EXPECT_EQ(expandsToAll_("spread", HOST_GRP), 1);
}

// More adds than the log of adds keeps, after the words were searched: the log is dropped
// at least once after the add of the group a word names.
TEST_F(GroupsAddedLater, ManyAddsAreFollowedToo) {
  constexpr int ADDS = 4200;
  std::vector<std::string> words;
  for (int i = 0; i < ADDS + 100; i++) words.push_back("u" + std::to_string(i));
  words.push_back("g5");
  std::vector<const char *> members;
  for (const std::string &w : words) members.push_back(w.c_str());
  groupInfoEnt *outer = makeGroup(usergroups, &numofugroups, "outer", members);
  ASSERT_EQ(isInGrp("deep", outer, USER_GRP, 1), 0);
  for (int i = 0; i < ADDS; i++)
    makeGroup(usergroups, &numofugroups, ("g" + std::to_string(i)).c_str(),
              {i == 5 ? "deep" : "x"});
  EXPECT_EQ(isInGrp("deep", outer, USER_GRP, 1), 1);
  EXPECT_EQ(isInGrp("x", outer, USER_GRP, 1), 0);
}

} // namespace
