// Host name resolution: the site hosts file, the name and address caches, the negative
// cache, the VNLS fallback, and the host-name and IPv4 text helpers. Every look-up stays
// on this machine: the hosts file is written here and the system resolver is replaced.
#include "lib.h"
#include "testenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// Each line stands for one rule of the reader: leading blanks before a comment, an IPv6 address,
// mixed tabs and blanks with a carriage return, an address without a name, 65 aliases on one line,
// and a second line whose short name is already known. The tests below quote these names,
// addresses and positions, so a change here has to be matched there.
const char *const hostsFile =
    "# site hosts\n"
    "\n"
    "   # indented comment\n"
    "127.0.0.1 localhost loopback\n"
    "::1 ip6-localhost\n"
    "127.0.0.2  h1.example.com\th1a  h1b\r\n"
    "127.0.0.3 h2\n"
    "127.0.0.4 localhost.localdomain\n"
    "127.0.0.5\n"
    "127.0.0.6 h3 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 "
    "a18 a19 a20 a21 a22 a23 a24 a25 a26 a27 a28 a29 a30 a31 a32 a33 a34 a35 "
    "a36 a37 a38 a39 a40 a41 a42 a43 a44 a45 a46 a47 a48 a49 a50 a51 a52 a53 "
    "a54 a55 a56 a57 a58 a59 a60 a61 a62 a63 a64 a65\n"
    "127.0.0.7 h1 duplicate-of-h1\n";

// The stand-in for the system resolver and for VNLS: what they know, and how often
// each was asked.
struct World {
  // Keys are short names, since the tests expect the resolver to be asked without a domain. A test
  // that adds an entry has to erase it, because the fixture resets the counters and ownName but
  // none of these maps.
  std::map<std::string, std::string> dns = {{"resolved", "127.0.0.20"}, {"fqdn", "127.0.0.21"}};
  // Gives "fqdn" an official name that differs from the name asked, so that a test can see the
  // domain being cut from an answer.
  std::map<std::string, std::string> dnsNames = {{"fqdn", "fqdn.example.org"}};
  std::map<std::string, std::string> reverse = {{"127.0.0.22", "rev.example.org"}};
  std::map<std::string, std::string> vnls = {{"lsonly", "127.0.0.30"}};
  std::string ownName = "h1";
  std::string cluster = "mycluster";
  // Reading a counter with [] inserts a zero entry, so checks of size() or empty() have to stand
  // before such reads in a test.
  std::map<std::string, int> dnsAsked, vnlsAsked;
  int reverseAsked = 0;
};
// Global because the resolver seams are plain function pointers and carry no context; the fakes
// and the tests meet here.
World world;

// A hostent together with the storage it points into. The pointers lead to the object's own
// members, so a copy would still refer to the original.
struct Answer {
  hostent he{};
  char name[256]{};
  char *aliases[1] = {nullptr};
  in_addr addr{};
  char *addrs[2] = {nullptr, nullptr};
  // Fills the record for one name and one address. addrs[1] is never set and stays null, which
  // ends the address list; a name over 255 characters is cut.
  hostent *fill(const std::string &n, const std::string &a) {
    snprintf(name, sizeof name, "%s", n.c_str());
    inet_pton(AF_INET, a.c_str(), &addr);
    addrs[0] = reinterpret_cast<char *>(&addr);
    he = {name, aliases, AF_INET, 4, addrs};
    return &he;
  }
};

// Counts the question before looking it up, so failures are counted too. The static answer
// outlives the return but is overwritten by the next call, as with the system's gethostbyname.
hostent *fakeByName(const char *name) {
  static Answer answer;
  world.dnsAsked[name]++;
  auto it = world.dns.find(name);
  if (it == world.dns.end()) return nullptr;
  auto n = world.dnsNames.find(name);
  // The official name wins where one is set: "fqdn" is answered as "fqdn.example.org", while
  // "resolved" is answered as itself.
  return answer.fill(n != world.dnsNames.end() ? n->second : it->first, it->second);
}

// Ignores length and type and reads the address as IPv4, the only family the tests pass.
hostent *fakeByAddr(const void *addr, socklen_t, int) {
  static Answer answer;
  world.reverseAsked++;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, addr, text, sizeof text);
  auto it = world.reverse.find(text);
  return it == world.reverse.end() ? nullptr : answer.fill(it->second, it->first);
}

// Always succeeds; a test makes the local host name fail by choosing an ownName that does not
// resolve.
int fakeHostName(char *buf, size_t len) {
  snprintf(buf, len, "%s", world.ownName.c_str());
  return 0;
}

hostent *fakeVnlsByName(const char *name) {
  static Answer answer;
  world.vnlsAsked[name]++;
  auto it = world.vnls.find(name);
  return it == world.vnls.end() ? nullptr : answer.fill(it->first, it->second);
}

// Gives 1 for the cluster's name and 0 for others, the opposite sense of strcmp.
int fakeClusterNameCmp(const char *name) {
  return world.cluster == name;
}

const vnResolverOps_ fakeResolver = {fakeByName, fakeByAddr, fakeHostName};
// No look-up by address is installed, so an address that the reverse map lacks is left to the
// "ip-" name.
const vnLsResolverOps_ fakeVnls = {fakeVnlsByName, nullptr, fakeClusterNameCmp};

// Set up once, ahead of every test: the hosts file has to exist and the environment has to name
// its directory before the first look-up reads it. The system resolver stays replaced for the
// whole run, whereas the VNLS seam is set for each test by the fixture.
class SiteConfig : public ::testing::Environment {
public:
  void SetUp() override {
    conf_.write("hosts", hostsFile);
    envdir_ = std::make_unique<ScopedEnv>("VN_ENVDIR", conf_.path());
    confdir_ = std::make_unique<ScopedEnv>("VN_CONFDIR", std::nullopt);
    hostsOff_ = std::make_unique<ScopedEnv>("HOSTS_FILE", std::nullopt);
    vnSetResolver_(&fakeResolver);
  }
  void TearDown() override { vnSetResolver_(nullptr); }

private:
  TempDir conf_;
  // Declared after conf_ and therefore destroyed before it, so the directory outlasts the guards
  // that were given its path.
  std::unique_ptr<ScopedEnv> envdir_, confdir_, hostsOff_;
};
// Registered during static initialisation, before the tests are run. GoogleTest owns the object
// from then on, so it must not be deleted here.
const auto *siteConfig = ::testing::AddGlobalTestEnvironment(new SiteConfig);

// The record and its i-th address must exist; neither is checked, which is why callers assert a
// non-null record first where a look-up may fail.
std::string dotted(const hostent *hp, int i = 0) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, hp->h_addr_list[i], text, sizeof text);
  return text;
}

// The result is in network byte order; text that inet_pton refuses leaves the address zero.
in_addr ipv4(const char *text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

// Copies the strings up to the null that ends the list, so the result does not depend on the
// record's later life.
std::vector<std::string> aliasesOf(const hostent *hp) {
  std::vector<std::string> out;
  for (char **a = hp->h_aliases; *a; a++) out.emplace_back(*a);
  return out;
}

// Starts every test with empty tables, a clear master flag and zeroed counters, so that no test
// sees what another one cached.
class Resolver : public ::testing::Test {
protected:
  void SetUp() override {
    // Must come first in a test's life: a cached positive or negative answer from an earlier test
    // would keep the fakes from being asked.
    vnResetHostCache_();
    vnSetLsResolver_(&fakeVnls);
    vnDnsSetMaster(0);
    world.dnsAsked.clear();
    world.vnlsAsked.clear();
    world.reverseAsked = 0;
    world.ownName = "h1";
  }
  void TearDown() override {
    vnSetLsResolver_(nullptr);
    vnDnsSetMaster(0);
  }
  // What a look-up that reads the hosts table logs under the communication class.
  static std::string commClassLog() {
    const int savedClass = logclass;
    logclass = LC_COMM;
    CaptureFd err;
    // The dump appears only when the tables are read, so no look-up may come before this one in
    // the test. Text entered through readHostsFile_ beforehand shows up in the same dump.
    Gethostbyname_("h2");
    std::string out = err.take();
    logclass = savedClass;
    return out;
  }
};

TEST_F(Resolver, HostsFileLineKeysTheShortNameAndTheAddressButNotTheAliases) {
  hostent *hp = Gethostbyname_("h1");
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(hp->h_name, "h1");
  EXPECT_EQ(dotted(hp), "127.0.0.2");
  EXPECT_EQ(aliasesOf(hp), (std::vector<std::string>{"h1a", "h1b"}));
  in_addr a = ipv4("127.0.0.2");
  EXPECT_STREQ(Gethostbyaddr_(&a, 4, AF_INET)->h_name, "h1");
  // Checked before the look-up of "h1a", which adds an entry to dnsAsked.
  EXPECT_EQ(world.dnsAsked.size(), 0u) << "the hosts file answers without the resolver";
  EXPECT_EQ(world.reverseAsked, 0);

  vnerrno = 0;
  EXPECT_EQ(Gethostbyname_("h1a"), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_EQ(world.dnsAsked["h1a"], 1) << "an alias is no key of the name table";
}

TEST_F(Resolver, HostsFileSkipsLoopbackLocalhostAndNamelessLines) {
  for (const char *addr : {"127.0.0.1", "127.0.0.4", "127.0.0.5"}) {
    in_addr a = ipv4(addr);
    EXPECT_EQ(strncmp(Gethostbyaddr_(&a, 4, AF_INET)->h_name, "ip-", 3), 0) << addr;
  }
  // One reverse query for each of the three addresses shows that none of them had been entered
  // from the file.
  EXPECT_EQ(world.reverseAsked, 3);
  EXPECT_EQ(Gethostbyname_("loopback"), nullptr);
}

TEST_F(Resolver, HostsFileKeepsSixtyThreeAliasesAndTheFirstLineOfAName) {
  hostent *hp = Gethostbyname_("h3");
  ASSERT_NE(hp, nullptr);
  auto aliases = aliasesOf(hp);
  // The line lists a1 to a65; a64 and a65 are dropped.
  ASSERT_EQ(aliases.size(), 63u);
  EXPECT_EQ(aliases.back(), "a63");
  EXPECT_EQ(dotted(Gethostbyname_("h1")), "127.0.0.2");
  in_addr second = ipv4("127.0.0.7");
  EXPECT_STREQ(Gethostbyaddr_(&second, 4, AF_INET)->h_name, "ip-127-0-0-7")
      << "the later line of a known name is not entered";
}

TEST_F(Resolver, ShortAndQualifiedNameGiveTheSameShortRecord) {
  hostent *a = Gethostbyname_("h2");
  hostent *b = Gethostbyname_("h2.example.com");
  ASSERT_NE(a, nullptr);
  // The same pointer, not just equal contents: both spellings are reduced to the key "h2".
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b->h_name, "h2");
  hostent *q = Gethostbyname_("fqdn.other.domain");
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->h_name, "fqdn") << "the resolver's official name loses its domain";
  EXPECT_EQ(world.dnsAsked["fqdn"], 1) << "the resolver is asked the short name";
  EXPECT_EQ(Gethostbyname_("fqdn"), q);
  EXPECT_EQ(world.dnsAsked["fqdn"], 1) << "a positive answer is cached";
}

TEST_F(Resolver, InvalidNamesFailAtOnce) {
  // One character over the longest name accepted, which is 127.
  const std::string longName(128, 'x');
  for (const char *name : {"", "default", longName.c_str()}) {
    vnerrno = 0;
    EXPECT_EQ(Gethostbyname_(name), nullptr) << name;
    EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  }
  EXPECT_EQ(Gethostbyname_(nullptr), nullptr);
  EXPECT_TRUE(world.dnsAsked.empty());
}

// The whole name's length counts, domain included; only the bare word "default" is refused.
TEST_F(Resolver, LongQualifiedNameFailsAndQualifiedDefaultIsAName) {
  // Three characters plus 125 make 128, which is refused although the short name is just "h1". Cut
  // to 127 characters, the same name is found.
  const std::string longName = "h1." + std::string(125, 'd');
  vnerrno = 0;
  EXPECT_EQ(Gethostbyname_(longName.c_str()), nullptr);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_NE(Gethostbyname_(longName.substr(0, 127).c_str()), nullptr);
  EXPECT_EQ(Gethostbyname_("default.example.com"), nullptr);
  EXPECT_EQ(world.dnsAsked["default"], 1);
  EXPECT_EQ(world.dnsAsked.size(), 1u);
}

TEST_F(Resolver, IpNameResolvesToItsAddressWithoutAnyQuery) {
  hostent *hp = Gethostbyname_("ip-10-1-2-3");
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(hp->h_name, "ip-10-1-2-3");
  EXPECT_EQ(dotted(hp), "10.1.2.3");
  EXPECT_TRUE(world.dnsAsked.empty());
  EXPECT_TRUE(world.vnlsAsked.empty());
  // 258 is 0x102, whose low byte is 2, and the absent fourth part becomes 0, which gives 1.2.2.0.
  EXPECT_EQ(dotted(Gethostbyname_("ip-1-2-258")), "1.2.2.0") << "low bytes, missing ones zero";
}

TEST_F(Resolver, AddressWithoutNameGetsTheIpNameAndIsCachedUnderIt) {
  in_addr a = ipv4("127.0.0.77");
  hostent *hp = Gethostbyaddr_(&a, 4, AF_INET);
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(hp->h_name, "ip-127-0-0-77");
  EXPECT_EQ(dotted(hp), "127.0.0.77");
  EXPECT_EQ(Gethostbyaddr_(&a, 4, AF_INET), hp);
  EXPECT_EQ(world.reverseAsked, 1);
  // The made-up name is entered in the name table as well, so the look-up by name gives the same
  // record.
  EXPECT_EQ(Gethostbyname_("ip-127-0-0-77"), hp);

  in_addr r = ipv4("127.0.0.22");
  EXPECT_STREQ(Gethostbyaddr_(&r, 4, AF_INET)->h_name, "rev");
}

TEST_F(Resolver, FailedNameIsRefusedForThreeHundredSecondsThenAskedAgain) {
  FakeClock clock(1000000);
  EXPECT_EQ(Gethostbyname_("nohost"), nullptr);
  EXPECT_EQ(world.dnsAsked["nohost"], 1);
  EXPECT_EQ(world.vnlsAsked["nohost"], 1);
  // At 299 s the refusal still holds, and it covers the qualified spelling too because the key is
  // the short name. One second later, at exactly 300 s, the name is asked again.
  clock.advance(299);
  EXPECT_EQ(Gethostbyname_("nohost.example.com"), nullptr);
  EXPECT_EQ(world.dnsAsked["nohost"], 1) << "refused from the negative cache";
  clock.advance(1);
  EXPECT_EQ(Gethostbyname_("nohost"), nullptr);
  EXPECT_EQ(world.dnsAsked["nohost"], 2) << "asked again after 300 s";
  world.dns["nohost"] = "127.0.0.40";
  // The second failure started a new period of 300 s, so the clock has to move on by that much
  // before the new entry in dns can be seen.
  clock.advance(300);
  ASSERT_NE(Gethostbyname_("nohost"), nullptr);
  world.dns.erase("nohost");
}

TEST_F(Resolver, OwnUnknownNameFailsEveryTimeWithoutNegativeCacheOrVnls) {
  world.ownName = "myself.example.com";
  EXPECT_EQ(Gethostbyname_("myself"), nullptr);
  EXPECT_EQ(Gethostbyname_("myself"), nullptr);
  // Two questions for two look-ups: a negative entry would have stopped the second one.
  EXPECT_EQ(world.dnsAsked["myself"], 2);
  EXPECT_EQ(world.vnlsAsked.count("myself"), 0u);
}

TEST_F(Resolver, VnlsIsAskedOnlyWhileTheMasterFlagIsClear) {
  hostent *hp = Gethostbyname_("lsonly");
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(dotted(hp), "127.0.0.30");
  EXPECT_EQ(Gethostbyname_("lsonly"), hp);
  EXPECT_EQ(world.vnlsAsked["lsonly"], 1);

  // Without this reset the record cached above would answer and the master flag would not be
  // tested.
  vnResetHostCache_();
  vnDnsSetMaster(1);
  EXPECT_EQ(Gethostbyname_("lsonly"), nullptr);
  EXPECT_EQ(world.vnlsAsked["lsonly"], 1);
  vnDnsSetMaster(0);
  // The flag is clear again, so VNLS would know the name; only the negative entry left by the
  // look-up before can refuse it.
  EXPECT_EQ(Gethostbyname_("lsonly"), nullptr) << "the failure was cached negatively";
}

TEST_F(Resolver, WithoutTheHostsFileSettingNothingIsReadFromIt) {
  char *saved = genParams_[NO_HOSTS_FILE].paramValue;
  char set[] = "";
  // Points the parameter at a local array, so the saved pointer has to be put back before the test
  // returns. The checks in between are EXPECTs, which do not leave the function.
  genParams_[NO_HOSTS_FILE].paramValue = set;
  vnResetHostCache_();
  EXPECT_EQ(Gethostbyname_("h2"), nullptr);
  EXPECT_EQ(world.dnsAsked["h2"], 1);
  genParams_[NO_HOSTS_FILE].paramValue = saved;
}

// A hosts file that is a FIFO would hold the first look-up until a writer came, one that
// is a device would be read for ever: neither is read. The look-up runs in a child, so
// that one that hangs is killed and reported.
TEST_F(Resolver, HostsFileThatIsNoRegularFileIsSkippedWithoutBlocking) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
      {"link to /dev/zero", [](const std::string &p) { symlink("/dev/zero", p.c_str()); }},
  };
  for (const auto &c : cases) {
    TempDir dir;
    c.make(dir.path() + "/hosts");
    std::string confdir = dir.path();
    auto run = vorntest::runInChild([&] {
      setenv("VN_ENVDIR", confdir.c_str(), 1);
      initenvReset_();
      vnResetHostCache_();
      // Not in any file read, so the name goes to the resolver seam.
      hostent *hp = Gethostbyname_("h2");
      // The counter lives in the child, so the verdict leaves through the return value. A null
      // answer with exactly one question proves that "h2" came from no file, although the site
      // file has it.
      return hp == nullptr && world.dnsAsked["h2"] == 1 ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
  }
}

TEST_F(Resolver, LocalHostNameIsResolvedOnceAndRetriedAfterFailure) {
  world.ownName = "nowhere";
  // The failure is not kept: once ownName resolves, the next call succeeds, and from then on the
  // name stays fixed.
  EXPECT_EQ(vnGetHostName(), nullptr);
  EXPECT_EQ(myhostip(), nullptr);
  world.ownName = "h2.example.com";
  ASSERT_NE(vnGetHostName(), nullptr);
  EXPECT_STREQ(vnGetHostName(), "h2");
  world.ownName = "h1";
  EXPECT_STREQ(vnGetHostName(), "h2") << "filled once for the process";
  EXPECT_STREQ(myhostip(), "127.0.0.3");
}

TEST_F(Resolver, SetNameAddressAndRemoveKeepTablesConsistent) {
  in_addr a = ipv4("127.0.0.50");
  ASSERT_EQ(Sethostnameaddr_("newh", &a), 0);
  EXPECT_EQ(dotted(Gethostbyname_("newh")), "127.0.0.50");
  EXPECT_STREQ(Gethostbyaddr_(&a, 4, AF_INET)->h_name, "newh");

  in_addr b = ipv4("127.0.0.51");
  ASSERT_EQ(Sethostnameaddr_("newh", &b), 0);
  EXPECT_EQ(dotted(Gethostbyname_("newh")), "127.0.0.51") << "the first address is overwritten";

  // The address is already entered for another record: that record takes the new name.
  in_addr h2 = ipv4("127.0.0.3");
  ASSERT_EQ(Sethostnameaddr_("renamed", &h2), 0);
  EXPECT_STREQ(Gethostbyaddr_(&h2, 4, AF_INET)->h_name, "renamed");

  Rmhostnameaddr_("newh");
  Rmhostnameaddr_("renamed");
  Rmhostnameaddr_("never-entered");
  EXPECT_EQ(Gethostbyname_("newh"), nullptr);
  // The earlier look-ups were answered from the table, so this single question was caused by the
  // removal.
  EXPECT_EQ(world.dnsAsked["newh"], 1);
  EXPECT_NE(Gethostbyname_("h1"), nullptr);
}

TEST_F(Resolver, AddHostToTableLeavesAPresentNameAlone) {
  in_addr a = ipv4("127.0.0.60"), b = ipv4("127.0.0.61");
  char *addrs[] = {reinterpret_cast<char *>(&a), reinterpret_cast<char *>(&b), nullptr};
  char alias[] = "al";
  char *aliases[] = {alias, nullptr};
  // Both lists end with a null pointer. Each of the two addresses becomes a key to the one record.
  hostent *hp = addHost2Tab("two", addrs, aliases);
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(Gethostbyaddr_(&b, 4, AF_INET), hp);
  char *other[] = {reinterpret_cast<char *>(&b), nullptr};
  // The second call brings another address list and no aliases, yet returns the first record with
  // its alias untouched.
  EXPECT_EQ(addHost2Tab("two", other, nullptr), hp);
  EXPECT_EQ(aliasesOf(hp), std::vector<std::string>{"al"});
}

TEST_F(Resolver, AskedHostsReportTheFirstUnknownNameAndKeepTheList) {
  char **list = nullptr;
  int count = -1, bad = -1;
  vnerrno = 0;
  // Two blanks in a row separate like one, so "nosuch" is at position 2. The later unknown name
  // does not move badIdx, and all five words are still listed.
  EXPECT_EQ(getAskedHosts_("h1  mycluster nosuch h2 nosuch2", &list, &count, &bad, 1), -1);
  EXPECT_EQ(vnerrno, VNE_BAD_HOST);
  EXPECT_EQ(bad, 2);
  ASSERT_EQ(count, 5);
  EXPECT_STREQ(list[1], "mycluster");
  EXPECT_STREQ(list[4], "nosuch2");

  EXPECT_EQ(getAskedHosts_("nosuch other", &list, &count, &bad, 0), 0);
  EXPECT_EQ(count, 2);
  // The call sets badIdx back to 0 from the 2 left by the call above; unknown names do not matter
  // without check.
  EXPECT_EQ(bad, 0);
}

TEST_F(Resolver, AskedHostsGrowPastSixtyFourAndCutLongWords) {
  std::string text;
  for (int i = 0; i < 150; i++) text += "n" + std::to_string(i) + " ";
  text += std::string(300, 'w');
  char **list = nullptr;
  int count = 0, bad = 0;
  ASSERT_EQ(getAskedHosts_(text.c_str(), &list, &count, &bad, 0), 0);
  ASSERT_EQ(count, 151);
  EXPECT_STREQ(list[149], "n149");
  // The word of 300 characters is cut to 127 and still counts as one name.
  EXPECT_EQ(strlen(list[150]), 127u);
}

TEST_F(Resolver, CommunicationClassLogsTheTableAfterReading) {
  const std::string out = commClassLog();
  EXPECT_NE(out.find(" W "), std::string::npos) << out;
  EXPECT_NE(out.find("mkHostTab: h1 h1a h1b : 127.0.0.2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mkHostTab: h2 : 127.0.0.3\n"), std::string::npos) << out;
}

// Reads hosts-file text as the site file is read.
void readHostsText(const std::string &text) {
  std::string bytes = text;
  // The stream reads from the local copy, so it has to be closed before bytes goes out of scope. A
  // failed ASSERT leaves only this helper, not the test that called it.
  FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
  ASSERT_NE(fp, nullptr);
  readHostsFile_(fp);
  fclose(fp);
}

// A distinct address for each i: 4999 is 19 * 256 + 135 and gives 10.1.19.135.
std::string quad(int i) {
  return "10." + std::to_string(1 + i / 65536) + "." + std::to_string((i / 256) % 256) + "." +
         std::to_string(i % 256);
}

// Enough names that the tables grow several times over, each with its own record: name,
// address, alias, found by its short and qualified name and by its address. Keys are exact
// bytes: a name in other letters is no key.
TEST_F(Resolver, ThousandsOfHostsFileNamesEachFindTheirOwnRecord) {
  constexpr int N = 5000;
  std::string text;
  // Entered from the highest number down and looked up from the lowest up, so the result cannot
  // lean on the order of entry.
  for (int i = N - 1; i >= 0; i--)
    text += quad(i) + " big" + std::to_string(i) + ".example.com al" + std::to_string(i) + "\n";
  readHostsText(text);
  for (int i = 0; i < N; i++) {
    const std::string name = "big" + std::to_string(i);
    hostent *hp = Gethostbyname_(name.c_str());
    ASSERT_NE(hp, nullptr) << name;
    EXPECT_EQ(hp->h_name, name);
    EXPECT_EQ(dotted(hp), quad(i)) << name;
    EXPECT_EQ(hp->h_addr_list[1], nullptr) << name;
    EXPECT_EQ(aliasesOf(hp), std::vector<std::string>{"al" + std::to_string(i)});
    EXPECT_EQ(Gethostbyname_((name + ".example.com").c_str()), hp) << name;
    in_addr a = ipv4(quad(i).c_str());
    EXPECT_EQ(Gethostbyaddr_(&a, 4, AF_INET), hp) << name;
  }
  EXPECT_TRUE(world.dnsAsked.empty());
  EXPECT_EQ(world.reverseAsked, 0);
  EXPECT_EQ(Gethostbyname_("BIG7"), nullptr);
  EXPECT_EQ(world.dnsAsked["BIG7"], 1);
}

// A hosts-file address means what inet_addr makes of it, in every form it reads: octal
// and hexadecimal parts, fewer parts, and the all-ones word of what it cannot read.
TEST_F(Resolver, HostsFileAddressIsReadAsInetAddrReadsIt) {
  const char *const texts[] = {"10.1.2.3",  "0.0.0.0",    "255.255.255.255", "192.168.100.200",
                               "010.1.2.3", "1.2.3.010",  "1.02.3.4",        "0x0a.1.2.3",
                               "10.1",      "10.1.2",     "167772161",       "1.2.3.4.5",
                               "256.1.2.3", "1.2.3.1000", "1.2.3.4x",        "a.b.c.d",
                               "1..2.3",    "1.2.3.",     "00.0.0.0",        "10.0.0.09"};
  std::string text;
  for (size_t i = 0; i < std::size(texts); i++)
    text += std::string(texts[i]) + " addr" + std::to_string(i) + "\n";
  readHostsText(text);
  for (size_t i = 0; i < std::size(texts); i++) {
    hostent *hp = Gethostbyname_(("addr" + std::to_string(i)).c_str());
    ASSERT_NE(hp, nullptr) << texts[i];
    const in_addr_t expected = inet_addr(texts[i]);
    EXPECT_EQ(memcmp(hp->h_addr_list[0], &expected, 4), 0) << texts[i] << ": " << dotted(hp);
  }
}

// Names removed from the middle of a large table: every other name and address is still
// found, the removed ones are gone from both tables.
TEST_F(Resolver, RemovedNamesLeaveEveryOtherNameFound) {
  constexpr int N = 3000;
  auto name = [](int i) { return "rm" + std::to_string(i); };
  for (int i = 0; i < N; i++) {
    in_addr a = ipv4(quad(i).c_str());
    ASSERT_EQ(Sethostnameaddr_(name(i).c_str(), &a), 0);
  }
  // Removes 0, 3, 6 and so on, 1000 of the 3000 names, so the gaps are spread over the whole
  // table.
  for (int i = 0; i < N; i += 3) Rmhostnameaddr_(name(i).c_str());
  for (int i = 0; i < N; i++) {
    hostent *hp = Gethostbyname_(name(i).c_str());
    in_addr a = ipv4(quad(i).c_str());
    hostent *byAddr = Gethostbyaddr_(&a, 4, AF_INET);
    if (i % 3 == 0) {
      EXPECT_EQ(hp, nullptr) << name(i);
      // The address of a removed name is unknown to the reverse map as well, so number 3 comes
      // back as "ip-10-1-0-3".
      std::string ipName = "ip-" + quad(i);
      std::replace(ipName.begin(), ipName.end(), '.', '-');
      EXPECT_EQ(byAddr->h_name, ipName) << name(i);
    } else {
      ASSERT_NE(hp, nullptr) << name(i);
      EXPECT_EQ(hp->h_name, name(i));
      EXPECT_EQ(dotted(hp), quad(i));
      EXPECT_EQ(byAddr, hp) << name(i);
    }
  }
}

// A record entered with no address takes the first one it is given, in place.
TEST_F(Resolver, RecordWithoutAddressTakesTheFirstAddressItIsGiven) {
  hostent *hp = addHost2Tab("bare", nullptr, nullptr);
  ASSERT_NE(hp, nullptr);
  // Null arguments still give lists that can be walked: the pointers are valid and the first
  // element is null.
  EXPECT_EQ(hp->h_addr_list[0], nullptr);
  EXPECT_EQ(hp->h_aliases[0], nullptr);
  in_addr a = ipv4("127.0.0.90");
  // The qualified name is reduced to "bare" and so reaches the record entered above; the pointer
  // held in hp stays valid.
  ASSERT_EQ(Sethostnameaddr_("bare.example.com", &a), 0);
  EXPECT_EQ(Gethostbyname_("bare"), hp);
  EXPECT_EQ(dotted(hp), "127.0.0.90");
  EXPECT_EQ(hp->h_addr_list[1], nullptr);
  EXPECT_EQ(hp->h_aliases[0], nullptr);
  EXPECT_EQ(Gethostbyaddr_(&a, 4, AF_INET), hp);
}

// A record renamed through its address keeps the name it was entered under; renamed again,
// it shows the latest name.
TEST_F(Resolver, RenamedRecordIsStillFoundUnderItsFirstName) {
  in_addr h2 = ipv4("127.0.0.3");
  hostent *hp = Gethostbyname_("h2");
  ASSERT_NE(hp, nullptr);
  ASSERT_EQ(Sethostnameaddr_("first", &h2), 0);
  ASSERT_EQ(Sethostnameaddr_("second", &h2), 0);
  EXPECT_EQ(Gethostbyname_("h2"), hp);
  EXPECT_STREQ(hp->h_name, "second");
  hostent *second = Gethostbyname_("second");
  ASSERT_NE(second, nullptr);
  // The new name has a record of its own besides the renamed one. The address still leads to the
  // old record, which now shows the same name.
  EXPECT_NE(second, hp);
  EXPECT_STREQ(second->h_name, "second");
  EXPECT_EQ(Gethostbyaddr_(&h2, 4, AF_INET), hp);
  EXPECT_TRUE(world.dnsAsked.empty());
}

// The dump lists the names in byte order, whichever order they were entered in.
TEST_F(Resolver, CommunicationClassDumpIsInTheOrderOfTheNames) {
  readHostsText("127.0.0.81 zeta\n127.0.0.82 Mid\n127.0.0.83 alpha\n127.0.0.84 h0\n");
  const std::string out = commClassLog();
  size_t last = 0;
  // In byte order capitals come before small letters, so "Mid" precedes "alpha". The names come
  // from both the text above and the site file, merged into one order.
  for (const char *name : {"Mid", "alpha", "h0", "h1", "h2", "h3", "zeta"}) {
    // The blank after the name keeps "h1" from matching a longer name that starts the same way.
    const size_t at = out.find(std::string("mkHostTab: ") + name + " ");
    ASSERT_NE(at, std::string::npos) << name << "\n" << out;
    EXPECT_GT(at, last) << name << "\n" << out;
    last = at;
  }
}

TEST(HostNames, EqualHostComparesShortNamesWithoutCase) {
  const struct {
    const char *a, *b;
    // For "h1" and "h10" the longer name goes on with "0" instead of a dot, so they differ. For
    // "H1.x" and "h1.y" the shorter length is all four characters, and the last one differs.
    int equal;
  } cases[] = {{"a", "A.example.com", 1}, {"ab", "a", 0}, {"h1", "h1", 1}, {"H1.x", "h1.y", 0},
               {"h1", "h10", 0},          {"", "", 1},    {"", ".dom", 1}, {"node", "node-1", 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(equalHost_(c.a, c.b), c.equal) << c.a << " " << c.b;
    // The answer must not depend on which name is given first.
    EXPECT_EQ(equalHost_(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

// Every pair of a set of names compares as strncasecmp over the shorter name's length
// and a name end or dot after it tell.
TEST(HostNames, EqualHostAgreesWithACaseBlindCompareOfTheShorterLength) {
  // The bytes C4 and E4 differ only in the bit that separates "A" from "a", so a comparison that
  // ignored this bit for bytes other than letters would show up here.
  const char *names[] = {"a",  "A",    "a.",  "a.b",   "A.B",   "a.c", ".",     "",
                         "ab", "aB.x", "a..", "\xC4x", "\xE4x", "h-1", "H-1.d", "h_1"};
  for (const char *a : names)
    for (const char *b : names) {
      const size_t n = std::min(strlen(a), strlen(b));
      // Reading index n is within both strings, since n is at most each length and the terminator
      // can be read.
      const int expected = strncasecmp(a, b, n) == 0 && (a[n] == '\0' || a[n] == '.') &&
                           (b[n] == '\0' || b[n] == '.');
      EXPECT_EQ(equalHost_(a, b), expected) << "<" << a << "> <" << b << ">";
    }
}

TEST(HostNames, StripDomainAndSocketAddressText) {
  char name[] = "node1.example.com";
  stripDomain(name);
  EXPECT_STREQ(name, "node1");
  stripDomain(nullptr);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = ipv4("127.0.0.9");
  // The highest port shows that the number is converted from network order and printed unsigned;
  // as a signed short it would read -1.
  sa.sin_port = htons(65535);
  EXPECT_STREQ(sockAdd2Str_(&sa), "127.0.0.9:65535");
}

TEST(Ipv4Text, DottedToWordAndBack) {
  const struct {
    const char *text;
    // 0 stands for refused text, and an address whose first octet is 0 is refused too. 16777226 is
    // 0x0100000A: on a little-endian machine the first octet, 10, is the lowest byte.
    unsigned int word;
  } cases[] = {
      {"10.0.0.1", 16777226u}, {"0.1.2.3", 0},  {"1.2.3", 0}, {"10.0.0.256", 0},
      {"1.2.3.4.5", 0},        {"1.2.3.4x", 0}, {"", 0},      {"255.255.255.255", 0xffffffffu},
      {"1..2.3", 0},           {"-1.2.3.4", 0}};
  for (const auto &c : cases) EXPECT_EQ(str2addr(c.text), c.word) << c.text;
  EXPECT_STREQ(addr2str(16777226u), "10.0.0.1");
  in_addr a = ipv4("192.168.7.9");
  EXPECT_EQ(str2addr("192.168.7.9"), a.s_addr) << "the word is the address in network order";
}

TEST(Ipv4Text, CidrMatchesFromTheFirstOctetsHighBit) {
  char n16[] = "10.1.0.0/16", n20[] = "10.1.16.0/20", all[] = "0.0.0.0/0", junk[] = "10.1/8",
       wide[] = "10.0.0.0/33";
  char *l16[] = {n16}, *l20[] = {n20}, *lall[] = {all}, *lbad[] = {junk, wide, n16};
  const struct {
    char **list;
    const char *addr;
    int in;
  } cases[] = {{l16, "10.1.200.7", 1}, {l16, "10.2.0.1", 0},    {l20, "10.1.31.255", 1},
               {l20, "10.1.32.0", 0},  {l20, "10.1.15.255", 0}, {lall, "203.0.113.5", 1},
               {lbad, "10.1.0.1", 1},  {lbad, "10.0.0.1", 0}};
  for (const auto &c : cases) {
    const int count = c.list == lbad ? 3 : 1;
    EXPECT_EQ(is_in_cidr(str2addr(c.addr), c.list, count), c.in) << c.addr;
  }
  EXPECT_EQ(is_in_cidr(str2addr("10.1.0.1"), nullptr, 1), 0);
  EXPECT_EQ(is_in_cidr(str2addr("10.1.0.1"), l16, 0), 0);
}

TEST(HostRecords, NewRecordHasANameBufferNoAliasesAndOneZeroAddress) {
  hostent *hp = initHostEnt();
  ASSERT_NE(hp, nullptr);
  EXPECT_STREQ(hp->h_name, "");
  EXPECT_EQ(hp->h_aliases[0], nullptr);
  EXPECT_EQ(hp->h_addrtype, AF_INET);
  EXPECT_EQ(hp->h_length, 4);
  EXPECT_EQ(memcmp(hp->h_addr_list[0], "\0\0\0\0", 4), 0);
  EXPECT_EQ(hp->h_addr_list[1], nullptr);
  freeHostEnt(hp);
  freeHostEnt(nullptr);
  char a[] = "x", b[] = "y";
  char *aliases[] = {a, b, nullptr};
  // The last alias is followed by a blank as well.
  EXPECT_STREQ(assemAliases(aliases), "x y ");
  EXPECT_STREQ(assemAliases(nullptr), "");
}

} // namespace
