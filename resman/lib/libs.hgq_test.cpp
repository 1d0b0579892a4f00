// Host group members and the hosts table under them: official names found without the
// record where the name is its key, names that share a hash and a length, and members
// whose official name is not the word.
#include "lib.words.bytes.h"
#include "libs.confrec_fixture.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace confrectest;
using vorntest::CaptureFd;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

void readHostsText(const std::string &text) {
  std::string bytes = text;
  FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
  ASSERT_NE(fp, nullptr);
  readHostsFile_(fp);
  fclose(fp);
}

// The hash the hosts table files a short name under.
uint32_t tableHash(const std::string &name) {
  uint64_t h = vnHashStart_;
  for (const char c : name) h = vnHashByte_(h, c);
  return uint32_t(h ^ (h >> 32));
}

// Two different names of prefix + a number, of one length and one table hash.
std::pair<std::string, std::string> sameHashNames(const std::string &prefix) {
  std::unordered_map<uint32_t, int> seen;
  char digits[16];
  for (int i = 0; i < 2000000; i++) {
    snprintf(digits, sizeof digits, "%07d", i);
    auto [at, fresh] = seen.emplace(tableHash(prefix + digits), i);
    if (fresh) continue;
    char first[16];
    snprintf(first, sizeof first, "%07d", at->second);
    return {prefix + first, prefix + digits};
  }
  return {};
}

class HostTable : public ::testing::Test {
protected:
  void SetUp() override {
    vnResetHostCache_();
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override {
    clearWork();
    vnResetHostCache_();
  }
};

// The official name is what Gethostbyname_ gives as h_name, for every way a name can be
// found or missed; it is the caller's own text exactly when that text is the official
// name (then the record is not read).
TEST_F(HostTable, OfficialNameIsTheRecordsNameAndTheWordOnlyWhenTheyAreEqual) {
  readHostsText("10.9.0.1 sixteen-chars-ab\n"
                "10.9.0.2 seventeen-chars-ab\n"
                "10.9.0.3 a-long-name-of-the-hosts-file-x.example.com al1\n"
                "10.9.0.4 a-long-name-of-the-hosts-file-y\n"
                "10.9.0.5 a\n");
  struct Case {
    const char *name;
    bool own; // the caller's text comes back
  } cases[] = {
      {"h1", true},
      {"h1.example.com", false},
      {"sixteen-chars-ab", true},
      {"seventeen-chars-ab", true},
      {"a-long-name-of-the-hosts-file-x", true},
      {"a-long-name-of-the-hosts-file-y", true},
      {"a-long-name-of-the-hosts-file-z", false},
      {"a-long-name-of-the-hosts-file-x.example.com", false},
      {"a", true},
      {"sixteen-chars-aB", false},
      {"al1", false},
      {"default", false},
      {"", false},
  };
  for (const Case &c : cases) {
    hostent *hp = Gethostbyname_(c.name);
    vnerrno = 0;
    const char *official = officialHostName_(c.name);
    if (!hp) {
      EXPECT_EQ(official, nullptr) << c.name;
      EXPECT_EQ(vnerrno, VNE_BAD_HOST) << c.name;
      continue;
    }
    ASSERT_NE(official, nullptr) << c.name;
    EXPECT_STREQ(official, hp->h_name) << c.name;
    EXPECT_EQ(official == c.name, c.own) << c.name;
  }
  EXPECT_EQ(officialHostName_(nullptr), nullptr);
}

// A record renamed after its address was given to another name is read for its name.
TEST_F(HostTable, RenamedRecordGivesItsNewNameForItsOldOne) {
  const in_addr h2{inet_addr("127.0.0.12")};
  ASSERT_STREQ(officialHostName_("h2"), "h2");
  ASSERT_EQ(Sethostnameaddr_("second", &h2), 0);
  EXPECT_STREQ(Gethostbyname_("h2")->h_name, "second");
  EXPECT_STREQ(officialHostName_("h2"), "second");
  const char *other = "second";
  EXPECT_EQ(officialHostName_(other), other);
  ASSERT_EQ(Sethostnameaddr_("third", &h2), 0);
  EXPECT_STREQ(officialHostName_("h2"), "third");
}

// Names of one length and one hash are told apart by their bytes, whether those fit in
// the table's slot (short names) or differ only past it (long ones), also when one of
// them is removed.
TEST_F(HostTable, NamesOfOneHashAndLengthEachFindTheirOwnRecord) {
  for (const std::string prefix : {"c", "eightch-", "a-prefix-of-twenty-"}) {
    vnResetHostCache_();
    const auto [first, second] = sameHashNames(prefix);
    ASSERT_FALSE(first.empty()) << prefix;
    ASSERT_EQ(tableHash(first), tableHash(second));
    ASSERT_EQ(first.size(), second.size());
    std::string text = "10.8.0.1 " + first + "\n10.8.0.2 " + second + "\n";
    for (int i = 0; i < 300; i++)
      text += "10.7." + std::to_string(i / 200) + "." + std::to_string(i % 200) + " f" +
              std::to_string(i) + "\n";
    readHostsText(text);
    hostent *a = Gethostbyname_(first.c_str());
    hostent *b = Gethostbyname_(second.c_str());
    ASSERT_NE(a, nullptr) << first;
    ASSERT_NE(b, nullptr) << second;
    EXPECT_NE(a, b);
    EXPECT_EQ(a->h_name, first);
    EXPECT_EQ(b->h_name, second);
    EXPECT_EQ(officialHostName_(first.c_str()), first.c_str());
    EXPECT_EQ(officialHostName_(second.c_str()), second.c_str());
    Rmhostnameaddr_(first.c_str());
    EXPECT_EQ(Gethostbyname_(first.c_str()), nullptr) << first;
    EXPECT_EQ(Gethostbyname_(second.c_str()), b) << second;
    EXPECT_EQ(Gethostbyname_("f299"), Gethostbyname_("f299.example.com"));
  }
}

// A host group member is tested, and named in the messages, by its official name.
TEST_F(HostTable, HostMemberIsTestedUnderItsOfficialName) {
  Cluster cluster;
  const in_addr h4{inet_addr("127.0.0.14")};
  ASSERT_NE(Gethostbyname_("h4"), nullptr);  // the hosts file is read
  ASSERT_EQ(Sethostnameaddr_("h5", &h4), 0); // the record of h4 is now named h5
  struct Case {
    const char *word;
    std::vector<const char *> batch;
    int added;
    const char *msg;
  } cases[] = {
      {"h3.example.com", {"h1"}, 0, "Host <h3> is not used by the batch system; ignored"},
      {"h3.example.com", {"h3"}, 1, nullptr},
      {"H3", {"h3"}, 0, "Invalid host/group name <H3> in group <hg>; ignored"},
      {"h4", {"h4"}, 0, "Host <h5> is not used by the batch system; ignored"},
      {"h4", {"h5"}, 1, nullptr},
      {"h4", {}, 1, nullptr},
      {"nosrv.example.com", {"nosrv"}, 0, "Host <nosrv> is not a server; ignored"},
  };
  for (const Case &c : cases) {
    clearWork();
    for (const char *b : c.batch) addBatchHost(b, 1);
    groupInfoEnt *hg = addGroup(hostgroups, "hg", &numofhgroups, 0);
    CaptureFd err;
    EXPECT_EQ(addMember(hg, c.word, HOST_GRP, "lsb.hosts", 2, "", 1, 0), c.added) << c.word;
    const std::string log = err.take();
    if (c.msg) {
      EXPECT_NE(log.find(c.msg), std::string::npos) << c.word << ": " << log;
    } else {
      EXPECT_EQ(log.find("ignored"), std::string::npos) << c.word << ": " << log;
    }
    EXPECT_STREQ(hg->memberList, c.added ? c.word : nullptr) << c.word;
  }
}

} // namespace

namespace {

class Groups : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
  }
  void TearDown() override { clearWork(); }
};

// A group naming more groups than are kept in place: every one of them is searched in
// the order of the words, circles are cut where they close, and "all" in the last one
// still makes the group all.
TEST_F(Groups, GroupOfManyNestedGroupsIsSearchedThroughEachOfThem) {
  std::vector<std::string> subNames, members;
  for (int k = 0; k < 12; k++) subNames.push_back("g" + std::to_string(k));
  for (int k = 0; k < 12; k++) {
    members = {k == 9 ? "outer" : "x", "m" + std::to_string(k)};
    std::vector<const char *> words;
    for (const std::string &m : members) words.push_back(m.c_str());
    makeGroup(usergroups, &numofugroups, subNames[size_t(k)].c_str(), words);
  }
  std::vector<const char *> outerWords;
  for (const std::string &n : subNames) outerWords.push_back(n.c_str());
  outerWords.push_back("tail");
  groupInfoEnt *outer = makeGroup(usergroups, &numofugroups, "outer", outerWords);
  struct Case {
    const char *word;
    int found;
    bool circle; // the search passes g9, which names outer again: a warning
  } cases[] = {
      {"m0", 1, false}, {"m7", 1, false},  {"m8", 1, false}, {"m9", 1, true},
      {"m11", 1, true}, {"tail", 1, true}, {"zz", 0, true},  {"g10", 1, true},
  };
  // The circle's warning is logged once (the log folds repeats): vnserrno tells each.
  for (const Case &c : cases) {
    vnserrno = 0;
    EXPECT_EQ(isInGrp(c.word, outer, USER_GRP, 0), c.found) << c.word;
    EXPECT_EQ(vnserrno, c.circle ? VNSE_CONF_WARNING : 0) << c.word;
  }
  EXPECT_EQ(expandsToAll_("outer", USER_GRP), 0);
  makeGroup(usergroups, &numofugroups, "g11b", {"all"});
  groupInfoEnt *wide =
      makeGroup(usergroups, &numofugroups, "wide",
                {"g0", "g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "g10", "g11b"});
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(expandsToAll_("wide", USER_GRP), 1);
  EXPECT_EQ(isInGrp("anyone", wide, USER_GRP, 0), 0); // "all" is a name to the membership test
}

// Only a member list that is "all" alone takes in every word when all counts; lists that
// start like it, or hold it among other words, hold only their words.
TEST_F(Groups, OnlyAListOfAllAloneTakesInEveryWord) {
  struct Case {
    std::vector<const char *> members;
    int anyone; // isInGrp("anyone", ..., checkAll 1)
  } cases[] = {
      {{"all"}, 1}, {{"alll"}, 0}, {{"al"}, 0}, {{"All"}, 0}, {{"all", "x"}, 0}, {{"x", "all"}, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "ag" + std::to_string(n++);
    groupInfoEnt *g = makeGroup(usergroups, &numofugroups, name.c_str(), c.members);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(isInGrp("anyone", g, USER_GRP, 1), c.anyone) << g->memberList;
    EXPECT_EQ(isInGrp(c.members.back(), g, USER_GRP, 1), 1) << g->memberList;
    EXPECT_EQ(expandsToAll_(name.c_str(), USER_GRP),
              c.anyone || c.members.front() == std::string("all"))
        << g->memberList;
  }
}

// Host words without a range are given as the word reader cuts them, whatever the white
// space, long ones cut to the name buffer; a stop ends the giving.
TEST(HostWords, TextWithoutARangeIsGivenWordByWord) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {" \ta\t\tb-1\n c]2 \r\v\fd", {"a", "b-1", "c]2", "d"}},
      {std::string(70, 'h') + " e", {std::string(63, 'h'), "e"}},
      {"single", {"single"}},
      {"\n\t ", {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> given;
    EXPECT_EQ(hostBaseNames_(c.text.c_str(),
                             [&](const char *name) {
                               given.emplace_back(name);
                               return true;
                             }),
              1)
        << c.text;
    EXPECT_EQ(given, c.names) << c.text;
  }
  std::vector<std::string> given;
  EXPECT_EQ(hostBaseNames_("p q r",
                           [&](const char *name) {
                             given.emplace_back(name);
                             return given.size() < 2;
                           }),
            -1);
  EXPECT_EQ(given, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(hostBaseNames_(nullptr, [](const char *) { return false; }), 1);
}

} // namespace

namespace {

// The readers' copy of a vnInfo holds what the counts cover as the caller has it, and the
// resource table with the load indices first; counts out of range copy no more than
// the arrays hold.
TEST(LoadFirstCopy, CopyHoldsTheCountedEntriesAndTheLoadIndicesFirst) {
  struct Case {
    int types, models;
  } cases[] = {{2, 4}, {0, 0}, {VN_LS_MAX_TYPES, VN_LS_MAX_TYPES}, {-1, 300}};
  resItem res[4] = {};
  const int dynamicAt[] = {1, 3};
  for (int i = 0; i < 4; i++) {
    snprintf(res[i].name, sizeof res[i].name, "r%d", i);
    res[i].flags = i % 2 ? RESF_DYNAMIC : RESF_BUILTIN;
  }
  for (const Case &c : cases) {
    auto from = std::make_unique<vnInfo>();
    from->nRes = 4;
    from->resTable = res;
    from->nTypes = c.types;
    from->nModels = c.models;
    from->numIndx = 2;
    from->numUsrIndx = 7;
    for (int i = 0; i < VN_LS_MAX_TYPES; i++) {
      snprintf(from->hostTypes[i], VN_LS_NAME_LEN, "type%d", i);
      snprintf(from->hostModels[i], VN_LS_NAME_LEN, "model%d", i);
      snprintf(from->hostArchs[i], VN_LS_NAME_LEN, "arch%d", i);
      from->hostModels[i][VN_LS_NAME_LEN - 1] = char('a' + i % 26); // a byte past the text
      from->modelRefs[i] = 100 + i;
      from->cpuFactor[i] = float(i) / 4;
    }
    auto own = std::make_unique<LoadFirstInfo>();
    ASSERT_TRUE(own->make(from.get(), "test"));
    const vnInfo &info = own->info;
    EXPECT_EQ(info.nRes, 4);
    EXPECT_EQ(info.nTypes, c.types);
    EXPECT_EQ(info.nModels, c.models);
    EXPECT_EQ(info.numIndx, 2);
    EXPECT_EQ(info.numUsrIndx, 7);
    const int types = std::clamp(c.types, 0, VN_LS_MAX_TYPES);
    const int models = std::clamp(c.models, 0, VN_LS_MAX_TYPES);
    for (int i = 0; i < types; i++)
      EXPECT_EQ(memcmp(info.hostTypes[i], from->hostTypes[i], VN_LS_NAME_LEN), 0) << i;
    for (int i = 0; i < models; i++) {
      EXPECT_EQ(memcmp(info.hostModels[i], from->hostModels[i], VN_LS_NAME_LEN), 0) << i;
      EXPECT_EQ(memcmp(info.hostArchs[i], from->hostArchs[i], VN_LS_NAME_LEN), 0) << i;
      EXPECT_EQ(info.modelRefs[i], 100 + i);
      EXPECT_EQ(info.cpuFactor[i], float(i) / 4);
    }
    ASSERT_NE(info.resTable, nullptr);
    EXPECT_NE(info.resTable, res);
    std::vector<std::string> order;
    for (int i = 0; i < 4; i++) order.emplace_back(info.resTable[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"r1", "r3", "r0", "r2"}));
    EXPECT_EQ(info.resTable[0].flags, res[dynamicAt[0]].flags);
  }
}

} // namespace

namespace {

// A range bound past what the numbers hold made a range without end (every number up to
// the largest, then past it): such a range is malformed, as any unreadable one; the
// largest number itself still ends its range.
TEST(HostWords, RangeBoundPastTheNumbersIsMalformed) {
  struct Case {
    std::string text;
    int result;
    std::vector<std::string> names;
  } cases[] = {
      {"h[2-4" + std::string(46, '0') + "]", 0, {}},
      {"a h[99999999999999999999-1]", 0, {}},
      {"h[9223372036854775806-9223372036854775807]",
       1,
       {"h9223372036854775806", "h9223372036854775807"}},
      {"h[-9223372036854775808--9223372036854775807]", 0, {}},
      {"n[8-10]", 1, {"n8", "n9", "n10"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> given;
    CaptureFd err;
    EXPECT_EQ(hostBaseNames_(c.text.c_str(),
                             [&](const char *name) {
                               given.emplace_back(name);
                               return given.size() < 10;
                             }),
              c.result)
        << c.text;
    EXPECT_EQ(given, c.names) << c.text;
    const std::string log = err.take();
    EXPECT_EQ(log.find("unrecognized format") != std::string::npos, c.result == 0) << log;
  }
}

} // namespace
