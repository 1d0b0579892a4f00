// The member fill of group lines (MemberFill_) against addMember given the same words one
// by one: the same member list, the same answers and messages, and membership tests that
// agree afterwards, whatever the words are; and the group readers on lines of many words.
#include "libs.confrec_fixture.h"

#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// The password names of the world and m0..m399, for lists longer than a list's first room.
std::string manyLogins() {
  std::string text = passwdFile;
  for (int i = 0; i < 400; i++)
    text += "m" + std::to_string(i) + ":x:" + std::to_string(3000 + i) + ":100::/home/m:/bin/sh\n";
  return text;
}

// What adding the words to a new group G$ left: each word's answer, the list, the log, the
// answers of isInGrp for the probes, and the number of groups of the group's table.
struct Outcome {
  std::vector<int> answers;
  std::string list;
  std::string log;
  std::vector<int> probes;
  int groups = 0;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  os << "answers";
  for (int a : o.answers) os << " " << a;
  os << "\nlist <" << o.list << ">\nprobes";
  for (int p : o.probes) os << " " << p;
  return os << "\ngroups " << o.groups << "\nlog:\n" << o.log;
}

// Words and probes may hold "$", made a different text in each run: names the library
// remembers across runs (unknown users) are then new to each, the group's name (G$) keeps
// a message from being taken for a repeat of the last run's, and the log is written back
// with "$" for comparison.
std::string tagged(const std::string &s, const std::string &tag) {
  std::string out;
  for (char c : s) out += c == '$' ? tag : std::string(1, c);
  return out;
}

std::string untagged(std::string s, const std::string &tag) {
  for (size_t at; (at = s.find(tag)) != std::string::npos;) s.replace(at, tag.size(), "$");
  return s;
}

// The time stamps and process ids of the log lines are not compared: only what follows the
// first ": " of each line's message (the function and its text).
std::string messages(const std::string &log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    for (const char *fn : {"addMember:", "addUnixGrp:", "isInGrp:", "do_Groups:"}) {
      const size_t at = line.find(fn);
      if (at != std::string::npos) {
        out += line.substr(at) + "\n";
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

struct Case {
  const char *what;
  int grpType;
  int options;
  std::vector<std::string> words;
  std::vector<std::string> probes;
};

class MemberFill : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
    vnSetPasswdFile_(dir_.write("passwd", manyLogins()).c_str());
  }
  void TearDown() override {
    clearWork();
    static const TempDir worldCopy;
    vnSetPasswdFile_(worldCopy.write("passwd", passwdFile).c_str());
  }
  // Groups and hosts the words may name: user group ug2 (u2 u3), host group hg2 (h2 h3),
  // batch hosts h1..h5 and nosrv.
  static void world() {
    makeGroup(usergroups, &numofugroups, "ug2", {"u2", "u3"});
    for (const char *h : {"h1", "h2", "h3", "h4", "h5", "nosrv"}) addBatchHost(h, 1.0f);
    makeGroup(hostgroups, &numofhgroups, "hg2", {"h2", "h3"});
  }
  // The words given to a new group G (after the words of before, given by addMember), by
  // the fill or one by one through addMember.
  Outcome run(const Case &c, bool fill, const std::string &tag,
              const std::vector<std::string> &before = {}) {
    clearWork();
    vnserrno = 0;
    world();
    groupInfoEnt **list = c.grpType == USER_GRP ? usergroups : hostgroups;
    int *count = c.grpType == USER_GRP ? &numofugroups : &numofhgroups;
    const std::string name = tagged("G$", tag);
    groupInfoEnt *gp = addGroup(list, name.c_str(), count, 0);
    EXPECT_NE(gp, nullptr);
    Outcome o;
    if (!gp) return o;
    std::vector<std::string> words;
    for (const std::string &w : c.words) words.push_back(tagged(w, tag));
    CaptureFd err;
    for (const std::string &w : before)
      addMember(gp, w.c_str(), c.grpType, "f", 7, "", c.options, 1);
    if (fill) {
      MemberFill_ f(gp, c.grpType, "f", 7, c.options);
      for (const std::string &w : words) {
        const MemberWord_ mw = f.hashed(w.c_str(), w.size());
        f.prefetch(mw);
        o.answers.push_back(f.add(mw));
      }
    } else {
      for (const std::string &w : words)
        o.answers.push_back(addMember(gp, w.c_str(), c.grpType, "f", 7, "", c.options, 1));
    }
    for (const std::string &p : c.probes)
      o.probes.push_back(isInGrp(tagged(p, tag).c_str(), gp, c.grpType, 1));
    o.log = untagged(messages(err.take()), tag);
    o.list = untagged(text(gp->memberList), tag);
    o.groups = *count;
    return o;
  }
  TempDir dir_;
  Cluster cluster_;
};

std::vector<std::string> manyWords(int n, int step) {
  std::vector<std::string> w;
  for (int i = 0; i < n; i++) w.push_back("m" + std::to_string((i * step) % 400));
  return w;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> c = {
        {"plain users and repeats",
         USER_GRP,
         1,
         {"u1", "u2", "u1", "u3", "u2", "u3"},
         {"u1", "u2", "u3", "acct", "u"}},
        {"unknown users",
         USER_GRP,
         1,
         {"u1", "nobody$", "u2", "nobody$", "u1"},
         {"nobody$", "u1", "u2"}},
        {"a group named before its member",
         USER_GRP,
         1,
         {"u1", "ug2", "u2", "ug2", "acct"},
         {"u1", "u2", "u3", "ug2", "acct"}},
        {"a member before its group", USER_GRP, 1, {"u3", "ug2", "u2", "u3"}, {"u2", "u3"}},
        {"UNIX groups, not made",
         USER_GRP,
         1,
         {"u1", "ug", "u3", "ug", "other"},
         {"u1", "u3", "ug", "other"}},
        {"UNIX groups made as groups",
         USER_GRP,
         3,
         {"u1", "ug", "u3", "u2", "mixed", "acct"},
         {"u1", "u2", "u3", "ug", "acct", "ghost"}},
        {"the group itself, all and the negated forms",
         USER_GRP,
         1,
         {"u1", "G$", "all", "u2", "~u1$", "~u1$", "u1"},
         {"u1", "u2", "all", "~u1$"}},
        {"negated forms with option 8",
         USER_GRP,
         9,
         {"u1", "~u2", "~u1", "u2", "~nobody$"},
         {"u1", "u2"}},
        {"all first", USER_GRP, 1, {"all", "u1", "all"}, {"u1", "anyone"}},
        {"untested words",
         USER_GRP,
         0,
         {"u1", "ug2", "u2", "ug2", "zz$", "zz$", "u1"},
         {"u1", "u2", "u3", "zz$", "ug2"}},
        {"words of list growing past its room",
         USER_GRP,
         1,
         manyWords(300, 7),
         {"m0", "m7", "m399", "m1", "u1"}},
        {"untested words past the room", USER_GRP, 0, manyWords(300, 3), {"m0", "m3", "m2"}},
        {"hosts and repeats",
         HOST_GRP,
         1,
         {"h1", "h2", "H1", "h1", "h3", "h2"},
         {"h1", "H2", "h3", "h4"}},
        {"hosts refused",
         HOST_GRP,
         1,
         {"h1", "nosrv", "fast", "nowhere$", "G$", "h4"},
         {"h1", "h4", "fast", "nosrv"}},
        {"a host group and its members",
         HOST_GRP,
         1,
         {"h1", "hg2", "h3", "hg2", "h4"},
         {"h1", "h2", "h3", "h4", "hg2"}},
        {"untested hosts",
         HOST_GRP,
         0,
         {"h1", "hg2", "h2", "nowhere$", "nowhere$", "H1"},
         {"h1", "h2", "nowhere$"}},
    };
    return c;
  }();
  return all;
}

TEST_F(MemberFill, GivesWhatAddMemberGivesWordByWord) {
  for (const Case &c : cases()) {
    const Outcome one = run(c, false, "_a1_");
    const Outcome fill = run(c, true, "_b2_");
    EXPECT_EQ(fill, one) << c.what;
    // Not a comparison of two empty runs.
    EXPECT_FALSE(one.list.empty() || one.list == "(null)") << c.what;
  }
}

// The words the fill reads from a text: the word reader's runs, ended in place, each with
// the hashes the member tests take of it, for either kind of group.
TEST_F(MemberFill, ReadsTheWordsOfATextWithTheirHashes) {
  world();
  groupInfoEnt *ug = addGroup(usergroups, "GU", &numofugroups, 0);
  groupInfoEnt *hg = addGroup(hostgroups, "GH", &numofhgroups, 0);
  const std::string longWord(VN_MAX_WORD + 5, 'x');
  const std::vector<std::string> texts = {"",
                                          "   ",
                                          "a",
                                          " \t a\tbb  ccc\n",
                                          "H1.Dom h2",
                                          "u1\vu2\fu3\r",
                                          longWord + " z",
                                          "z " + longWord};
  for (int type : {USER_GRP, HOST_GRP}) {
    MemberFill_ fill(type == USER_GRP ? ug : hg, type, "f", 1, 1);
    for (const std::string &t : texts) {
      std::string copy = t;
      std::vector<std::string> want;
      for (const char *p = t.c_str();;) {
        while (*p && strchr(" \t\n\v\f\r", *p)) p++;
        const char *b = p;
        while (*p && !strchr(" \t\n\v\f\r", *p)) p++;
        if (p == b) break;
        want.emplace_back(b, std::min(size_t(p - b), VN_MAX_WORD));
      }
      char *at = copy.data();
      std::vector<std::string> got;
      for (MemberWord_ w = fill.next(&at); w.word; w = fill.next(&at)) {
        got.emplace_back(w.word);
        EXPECT_EQ(w.length, strlen(w.word));
        EXPECT_EQ(w.text, nameTextHash_(w.word)) << w.word;
        const MemberWord_ h = fill.hashed(w.word, w.length);
        EXPECT_EQ(w.key, h.key) << w.word;
        EXPECT_EQ(w.text, h.text) << w.word;
      }
      EXPECT_EQ(got, want) << type << " <" << t << ">";
      // At the end the text gives no more words.
      EXPECT_EQ(fill.next(&at).word, nullptr);
    }
  }
  // Keys by host name: a host's key is that of its name in small letters up to the dot.
  MemberFill_ hosts(hg, HOST_GRP, "f", 1, 1);
  EXPECT_EQ(hosts.hashed("H1.Dom", 6).key, hosts.hashed("h1", 2).key);
  EXPECT_NE(hosts.hashed("H1.Dom", 6).text, hosts.hashed("h1", 2).text);
}

// A fill of a group that has members already (a second line of the same group, a fill
// after words given another way) knows nothing of them but what the group says.
TEST_F(MemberFill, OfAGroupWithMembersGivesWhatAddMemberGives) {
  for (const Case &c : cases()) {
    const std::vector<std::string> before = c.grpType == USER_GRP
                                                ? std::vector<std::string>{"u2", "ug2", "acct"}
                                                : std::vector<std::string>{"h2", "h5"};
    const Outcome one = run(c, false, "_a1_", before);
    const Outcome fill = run(c, true, "_b2_", before);
    EXPECT_EQ(fill, one) << c.what;
  }
}

// The readers' group sections on lines of many words: every word in order once, repeats
// told, the lines' words looked up ahead of their turn included the last ones.
class GroupLines : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
    vnSetPasswdFile_(dir_.write("passwd", manyLogins()).c_str());
  }
  void TearDown() override {
    if (uConf) freeUConf(uConf, 1);
    freeWorkUser(0);
    clearWork();
    static const TempDir worldCopy;
    vnSetPasswdFile_(worldCopy.write("passwd", passwdFile).c_str());
  }
  TempDir dir_;
};

TEST_F(GroupLines, EveryWordOfLinesOfAnyLengthInOrder) {
  for (int n : {1, 2, 7, 8, 9, 16, 17, 40, 250}) {
    std::string line, want;
    std::vector<std::string> repeats;
    for (int i = 0; i < n; i++) {
      const std::string w = "m" + std::to_string(i);
      line += (i ? "\t " : "") + w;
      want += (i ? " " : "") + w;
      // Every ninth word is given again at once.
      if (i % 9 == 4) {
        line += " " + w;
        repeats.push_back(w);
      }
    }
    const std::string body = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng1 (" + line + ")\ng2 (" +
                             line + " m399)\nEnd UserGroup\n";
    lsConf *conf = vnGetConf(dir_.write("lsb.users", body).c_str());
    ASSERT_NE(conf, nullptr);
    clusterConf cluster{};
    CaptureFd err;
    userConf *result = vnReadUser(conf, 1, &cluster);
    const std::string log = err.take();
    vnFreeConf(conf);
    ASSERT_NE(result, nullptr) << log;
    std::map<std::string, std::string> groups;
    for (int i = 0; i < result->numUgroups; i++)
      groups[result->ugroups[i].group] = text(result->ugroups[i].memberList);
    EXPECT_EQ(groups["g1"], want) << n;
    EXPECT_EQ(groups["g2"], want + " m399") << n;
    for (const std::string &w : repeats)
      for (const char *g : {"g1", "g2"})
        expectLogged(log, ("Member <" + w + "> is multiply defined in group <" + g + ">").c_str(),
                     std::to_string(n));
    EXPECT_EQ(log.find("multiply defined") == std::string::npos, repeats.empty()) << log;
  }
}

} // namespace
