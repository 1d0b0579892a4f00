// Users reader look-ups that take a name's hash from the caller: the password names tested
// with a hash given, and the names of User lines and group members tested once against
// each table whatever their form.
#include "libs.confrec_fixture.h"

#include <climits>
#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// A password file of its own for the test, the world's names given back after it (from a
// copy that outlives every test).
class OwnPasswd {
public:
  explicit OwnPasswd(const std::string &text) {
    vnSetPasswdFile_(dir_.write("passwd", text).c_str());
  }
  ~OwnPasswd() {
    static const TempDir world;
    vnSetPasswdFile_(world.write("passwd", passwdFile).c_str());
  }

private:
  TempDir dir_;
};

std::string passwdLine(const std::string &name, int uid) {
  return name + ":x:" + std::to_string(uid) + ":100::/home/" + name + ":/bin/sh\n";
}

// Names around the 12 bytes a password cell keeps of a name: shorter, as long, longer,
// sharing those bytes with another name, and names that are a part or an extension of a
// login; among a few hundred others, so that probes pass over cells of other names.
TEST(LoginNames, HashGivenFindsWhatTheNameAloneFinds) {
  const std::vector<std::string> logins = {"a",
                                           "abcdefghijk",
                                           "abcdefghijkl",
                                           "abcdefghijklm",
                                           "abcdefghijklX",
                                           "abcdefghijklmnopqrstuvwxyz0123456789",
                                           "user.with.dots",
                                           "u-1"};
  std::string text;
  int uid = 5000;
  for (const std::string &n : logins) text += passwdLine(n, uid++);
  for (int i = 0; i < 400; i++) text += passwdLine("filler" + std::to_string(i), uid++);
  OwnPasswd own(text);

  struct Case {
    std::string name;
    bool login;
  };
  std::vector<Case> cases;
  for (const std::string &n : logins) cases.push_back({n, true});
  for (int i = 0; i < 400; i += 37) cases.push_back({"filler" + std::to_string(i), true});
  for (const char *n :
       {"b", "abcdefghij", "abcdefghijkY", "abcdefghijklY", "abcdefghijklmn",
        "abcdefghijklmnopqrstuvwxyz012345678", "abcdefghijklmnopqrstuvwxyz01234567890", "user.with",
        "u-", "u-12", "filler400", "filler", "Filler1"})
    cases.push_back({n, false});
  for (const Case &c : cases) {
    // A look-up started before the first query must change nothing.
    prefetchLoginName_(nameTextHash_(c.name.c_str()));
    EXPECT_EQ(isLoginNameHashed_(c.name.c_str(), c.name.size(), nameTextHash_(c.name.c_str())),
              c.login ? 1 : 0)
        << c.name;
    EXPECT_EQ(isLoginName_(c.name.c_str()), c.login ? 1 : 0) << c.name;
  }
  EXPECT_EQ(isLoginNameHashed_("", 0, nameTextHash_("")), 0);
  EXPECT_EQ(isLoginNameHashed_(nullptr, 0, 0), 0);
}

// The table is read again when another file is given, also when the first query of the
// new file comes with a hash.
TEST(LoginNames, AnotherFileIsReadAtTheNextHashedQuery) {
  {
    OwnPasswd first(passwdLine("early", 7001));
    EXPECT_EQ(isLoginNameHashed_("early", 5, nameTextHash_("early")), 1);
    OwnPasswd second(passwdLine("later", 7002));
    EXPECT_EQ(isLoginNameHashed_("early", 5, nameTextHash_("early")), 0);
    EXPECT_EQ(isLoginNameHashed_("later", 5, nameTextHash_("later")), 1);
  }
  EXPECT_EQ(isLoginNameHashed_("u1", 2, nameTextHash_("u1")), 1);
}

class UserLines : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override {
    if (uConf) freeUConf(uConf, 1);
    freeWorkUser(0);
    clearWork();
  }
  // The log of reading body with options 1, and the result's users by name.
  std::string read(const std::string &body, std::map<std::string, int> *users = nullptr) {
    lsConf *conf = vnGetConf(dir_.write("lsb.users", body).c_str());
    EXPECT_NE(conf, nullptr);
    if (!conf) return {};
    clusterConf cluster{};
    CaptureFd err;
    userConf *result = vnReadUser(conf, 1, &cluster);
    std::string log = err.take();
    vnFreeConf(conf);
    EXPECT_NE(result, nullptr) << log;
    for (int i = 0; result && users && i < result->numUsers; i++)
      (*users)[result->users[i].user] = result->users[i].maxJobs;
    return log;
  }
  std::string path() const { return dir_.path() + "/lsb.users"; }
  TempDir dir_;
};

// A User line's name is tested as a login without its "@" (the hash taken for the name as
// written is not the one of the login), with it as written otherwise; group members are
// tested as written.
TEST_F(UserLines, NamesAreTestedAsLoginsInTheFormTheyStandFor) {
  struct Case {
    const char *written;
    bool unknown; // "Unknown user <written>" expected
  };
  const Case cases[] = {{"u1", false},   {"u2@", false},    {"acct@", false},
                        {"ghost", true}, {"ghost@", true},  {"root", false},
                        {"u3/", true},   {"nosuch@", true}, {"default", false}};
  for (const Case &c : cases) {
    std::map<std::string, int> users;
    const std::string log = read(
        std::string("Begin User\nUSER_NAME MAX_JOBS\n") + c.written + " 3\nEnd User\n", &users);
    const std::string unknown =
        "do_Users: File " + path() + " at line 3: Unknown user <" + c.written + ">";
    EXPECT_EQ(log.find(unknown) != std::string::npos, c.unknown) << c.written << ": " << log;
  }
  // Members: logins are taken quietly, others are warned of once each, whatever the order
  // of the lines and however many members a line has.
  std::string body = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n"
                     "g1 (u1 ghost1 u2 u3 acct root)\n"
                     "g2 (ghost2 u3 u1 ghost3)\n"
                     "End UserGroup\n";
  const std::string log = read(body);
  for (const char *m : {"ghost1", "ghost2", "ghost3"})
    expectLogged(log, (std::string("Unknown user <") + m + "> in group").c_str(), m);
  for (const char *m : {"u1", "u2", "u3", "acct", "root"})
    EXPECT_EQ(log.find(std::string("Unknown user <") + m + ">"), std::string::npos) << m << log;
}

} // namespace

namespace {

// Member words are ended in place in the reader's copy of the list: words longer than the
// word reader's buffer, words at the list's end or before any white space, are given as
// the word reader gives them, and every word after them is still read.
TEST_F(UserLines, MemberWordsAreGivenAsTheWordReaderGivesThem) {
  const std::string huge(VN_MAX_WORD + 40, 'x');
  struct Case {
    std::string members;
    std::string list;    // the group's member list
    std::string tooLong; // the start of the word refused as too long, if any
  };
  const std::vector<Case> cases = {
      {"u1 " + huge + " u2", "u1 u2", "xxxxxxxx"},
      {"u1 " + std::string(64, 'w'), "u1", std::string(64, 'w') + ">"},
      {"u1\tu2  u3 ", "u1 u2 u3", ""},
      {" u3", "u3", ""},
      {"u2 " + std::string(70, 'y') + " u1", "u2 u1", std::string(70, 'y') + ">"},
      {"u2 " + std::string(63, 'z') + " u1", "u2 " + std::string(63, 'z') + " u1", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    lsConf *conf =
        vnGetConf(dir_.write("lsb.users", "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng (" +
                                              c.members + ")\nEnd UserGroup\n")
                      .c_str());
    ASSERT_NE(conf, nullptr);
    clusterConf cluster{};
    CaptureFd err;
    userConf *result = vnReadUser(conf, 0, &cluster);
    const std::string log = err.take();
    vnFreeConf(conf);
    ASSERT_NE(result, nullptr) << log;
    ASSERT_EQ(result->numUgroups, 1) << log;
    EXPECT_STREQ(result->ugroups[0].memberList, c.list.c_str()) << c.list;
    if (c.tooLong.empty())
      EXPECT_EQ(log.find("is too long"), std::string::npos) << log;
    else
      expectLogged(log,
                   ("do_Groups: File " + path() + " at line 3: Member name <" + c.tooLong).c_str(),
                   c.list);
  }
}

} // namespace

namespace {

class GroupTables : public ::testing::Test {
protected:
  void SetUp() override { clearWork(); }
  void TearDown() override { clearWork(); }
};

// Group look-ups pass over most names of no group without probing the index: every group
// must still be found while the table grows far past the room of its first reads, after
// groups put before the last one, added or taken off behind the index's back, and in a
// second filling of the table with other names; names of no group (thousands, so that
// some share the bits of a group's) are never taken for one.
TEST_F(GroupTables, EveryGroupIsFoundAndNoOtherNameAsTheTableGrows) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    const std::string tag = round ? "second" : "grp";
    std::vector<std::pair<std::string, groupInfoEnt **>> made;
    auto check = [&](size_t upTo) {
      for (size_t i = 0; i < upTo; i++) {
        groupInfoEnt **lists[] = {usergroups, hostgroups};
        for (groupInfoEnt **list : lists) {
          groupInfoEnt *found = getGrpData(list, made[i].first.c_str(),
                                           list == usergroups ? numofugroups : numofhgroups);
          ASSERT_NE(found, nullptr) << made[i].first;
          ASSERT_STREQ(found->group, made[i].first.c_str());
        }
      }
    };
    for (int i = 0; i < 3000; i++) {
      const std::string name = tag + std::to_string(i);
      // Every seventh group goes before the last one.
      const int mode = i % 7 == 6 ? 1 : 0;
      ASSERT_NE(addGroup(usergroups, name.c_str(), &numofugroups, mode), nullptr);
      ASSERT_NE(addGroup(hostgroups, name.c_str(), &numofhgroups, mode), nullptr);
      made.emplace_back(name, usergroups);
      ASSERT_NE(getUGrpData(name.c_str()), nullptr) << name;
      ASSERT_NE(getHGrpData(name.c_str()), nullptr) << name;
      ASSERT_EQ(getUGrpData(("user" + std::to_string(i)).c_str()), nullptr);
      ASSERT_EQ(getUGrpDataHashed_(("u" + name).c_str(), nameTextHash_(("u" + name).c_str())),
                nullptr);
      if (i % 499 == 0) check(made.size());
    }
    check(made.size());
    for (int i = 0; i < 20000; i++) {
      const std::string other = "nogroup" + std::to_string(i);
      ASSERT_EQ(getUGrpData(other.c_str()), nullptr) << other;
      ASSERT_EQ(getHGrpData(other.c_str()), nullptr) << other;
    }
    // A group appended behind the index's back is found; one taken off is not.
    auto *own = static_cast<groupInfoEnt *>(calloc(1, sizeof(groupInfoEnt)));
    own->group = strdup(("own" + tag).c_str());
    usergroups[numofugroups++] = own;
    EXPECT_EQ(getUGrpData(own->group), own);
    groupInfoEnt *last = usergroups[--numofugroups];
    usergroups[numofugroups] = nullptr;
    EXPECT_EQ(getUGrpData(("own" + tag).c_str()), nullptr);
    freeGroupInfo(last);
    free(last);
    check(made.size());
    // The next round fills the tables again with other names.
    freeWorkUser(1);
    freeWorkHost(1);
    EXPECT_EQ(getUGrpData((tag + "5").c_str()), nullptr);
    EXPECT_EQ(getHGrpData((tag + "5").c_str()), nullptr);
  }
}

} // namespace

namespace {

// A User line's name is looked up once, for the repeat test and the add: a name of an
// earlier section gets its entry again (with the later limits), a new one an entry of its
// own, and no name two entries, whether the line names it as written, with "@" or as a
// UNIX group (which makes a group too), before and after other lines added users.
TEST_F(UserLines, EachNameKeepsOneEntryWithTheLimitsOfItsLastSection) {
  const std::string body = "Begin User\nUSER_NAME MAX_JOBS\n"
                           "u1 1\nacct 2\nnobody 3\n"
                           "End User\n"
                           "Begin User\nUSER_NAME MAX_JOBS\n"
                           "acct 12\nu2 14\nu1 11\nug/ 15\nnobody@ 16\nnobody 13\nu2 99\n"
                           "End User\n";
  std::map<std::string, int> users;
  const std::string log = read(body, &users);
  ASSERT_NE(uConf, nullptr);
  // Entries by name, each once, in the order they were made.
  std::vector<std::string> order;
  for (int i = 0; i < uConf->numUsers; i++) order.emplace_back(uConf->users[i].user);
  const std::vector<std::string> wantOrder = {"u1", "acct", "nobody", "u2", "ug/", "nobody@"};
  EXPECT_EQ(order, wantOrder) << log;
  const std::map<std::string, int> want = {{"u1", 11}, {"acct", 12}, {"nobody", 13},
                                           {"u2", 14}, {"ug/", 15},  {"nobody@", 16}};
  EXPECT_EQ(users, want) << log;
  expectLogged(log, ("do_Users: File " + path() +
                     " at line 15: User name <u2> multiply specified; ignoring line")
                        .c_str());
  EXPECT_EQ(uConf->numUgroups, 1) << log;
}

} // namespace
