// The VNLS role's requirement judge over a small fixture: which hosts meet a requirement
// and in what order, the parser's codes for bad ones, and an interpreter that cannot act.
#include "resreq_eval.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace {

const char *const fixture = R"(
cluster: judged
master: h1
types: [linux, aix]
models:
  - {name: m1, cpuFactor: 10}
  - {name: m2, cpuFactor: 20}
resources:
  - {name: cs, valueType: 0}
  - {name: site, valueType: 2, flags: 0x8}
  - {name: lic, valueType: 1, orderType: 1, flags: 0x8}
hosts:
  - {name: h1, addr: 127.0.0.61, server: true, type: linux, model: m1, maxCpus: 8,
     maxMem: 1000, resources: [cs], load: [0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 500]}
  - {name: h2, addr: 127.0.0.62, server: true, type: aix, model: m2, maxCpus: 64,
     maxMem: 4000, load: [2.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3000]}
  - {name: h3, addr: 127.0.0.63, server: false, type: linux, model: m2, maxCpus: 16,
     maxMem: 2000, load: [0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100]}
sharedResources:
  - name: site
    instances:
      - {value: "[exec id]", hosts: [h2]}
      - {value: "plain", hosts: [h1]}
  - name: lic
    instances:
      - {value: "5", hosts: [h1, h2]}
)";

class Judge : public ::testing::Test {
protected:
  mc::Cluster cluster = mc::readFixture(YAML::Load(fixture), "inline");
  mc::ReqJudge judge{cluster};

  std::vector<const mc::Host *> pool() const {
    std::vector<const mc::Host *> all;
    for (const auto &h : cluster.hosts) all.push_back(&h);
    return all;
  }
  // The names of the hosts chosen, blank-separated, or "code N".
  std::string chosen(const std::string &req) {
    std::vector<const mc::Host *> out;
    const int code = judge.select(req, pool(), out);
    if (code) return "code " + std::to_string(code);
    std::string names;
    for (const mc::Host *h : out) names += (names.empty() ? "" : " ") + h->name;
    return names;
  }
};

TEST_F(Judge, RequirementsChooseTheHostsWhoseFiguresMeetThem) {
  const struct {
    const char *req;
    const char *want;
  } cases[] = {
      {"", "h1 h2 h3"},
      {" ", "h1 h2 h3"},
      {"-", "h1 h2 h3"},
      {"type==any", "h1 h2 h3"},
      {"ncpus>50", "h2"},
      {"ncpus>=8 && type==linux", "h1 h3"},
      {"select[maxmem>1500 && model!=m1]", "h2 h3"},
      {"cs", "h1"},
      {"!cs", "h2 h3"},
      {"cpuf>15", "h2 h3"},
      {"server", "h1 h2"},
      {"mem=200", "h1 h2"},
      {"r15s=1", "h1 h3"},
      {"lic>3", "h1 h2"},
      {"ncpus==16 || lic>3", "h1 h2 h3"}, // h3 has no lic value, but needs none
      {"lic>3 || ncpus==16", "h1 h2"},    // a value a host lacks fails that host
      {"defined(lic)", "h1 h2"},
      {"site==plain", "h1"},
      {"site=='[exec id]'", "h2"},
      {"site!=plain", "h2"},
      {"hname==h3", "h3"},
      {"status==ok", "h1 h2 h3"},
      {"select[ncpus>50, ncpus==8]", "h1 h2"},
      {"ncpus>100", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(chosen(c.req), c.want) << c.req;
}

TEST_F(Judge, OrderSectionSortsBestFirstAndMinusReverses) {
  const struct {
    const char *req;
    const char *want;
  } cases[] = {
      {"order[r15s]", "h3 h1 h2"},          // increasing: the lowest load first
      {"order[mem]", "h2 h1 h3"},           // decreasing: the most memory first
      {"order[-mem]", "h3 h1 h2"},          // reversed
      {"order[cpuf:-ncpus]", "h3 h2 h1"},   // the tie on cpuf broken by the second key
      {"type==linux sort[ncpus]", "h3 h1"}, // the synonym, after selection
      {"order[lic]", "h1 h2 h3"},           // a host without the value comes last
      {"select[cs || lic>1] order[r15s]", "h1 h2"},
  };
  for (const auto &c : cases) EXPECT_EQ(chosen(c.req), c.want) << c.req;
}

TEST_F(Judge, BadRequirementsGiveTheParsersCode) {
  const struct {
    const char *req;
    const char *want;
  } cases[] = {
      {"nosuch>1", "code -2"},    // unknown names no longer pass every host
      {"type==sparc", "code -3"}, // not a host type of the cluster
      {"ncpus>50 )(", "code -1"}, // brackets that make no expression
      {"(ncpus>50", "code -1"},     {"ncpus>1 $", "code -1"}, // a character of no expression
      {"order[nosuch]", "code -2"},                           // unknown order key
      {"order[type]", "code -2"},                             // a resource without order
      {"order[r15s", "code -1"},                              // unclosed section
  };
  for (const auto &c : cases) EXPECT_EQ(chosen(c.req), c.want) << c.req;
}

TEST_F(Judge, InterpreterOffersNoCommandThatActs) {
  const mc::Host &h = cluster.hosts[0];
  for (const char *text : {"expr [exec id]", "expr [open /etc/passwd]", "expr [source /etc/passwd]",
                           "expr [file delete x]", "expr [socket 127.0.0.1 1]", "expr [cd /]",
                           "expr [load libc.so.6]"}) {
    std::string error;
    EXPECT_FALSE(judge.holds(text, h, &error)) << text;
    EXPECT_NE(error.find("invalid command name"), std::string::npos) << text << ": " << error;
  }
  std::string error;
  EXPECT_TRUE(judge.holds("expr ncpus()==8", h, &error)) << error;
}

TEST_F(Judge, HostileValuesReachTheStringCommandAsPlainText) {
  const mc::Host &h2 = cluster.hosts[1];
  for (const char *req :
       {"site=='[exec id]'", "site=='$env(HOME)'", "site=='x]; exec id; ['", "site=='a\\b\"c'"}) {
    int code = 0;
    const std::string text = judge.selectText(req, code);
    ASSERT_EQ(code, 0) << req;
    std::string error;
    const bool match = judge.holds(text, h2, &error);
    EXPECT_EQ(error, "") << req << " -> " << text;
    EXPECT_EQ(match, std::string(req) == "site=='[exec id]'") << req << " -> " << text;
  }
}

TEST_F(Judge, UndefinedNumericValueFailsOnlyThatHost) {
  std::string error;
  EXPECT_FALSE(judge.holds("expr lic()>0", cluster.hosts[2], &error));
  EXPECT_NE(error, "");
  EXPECT_TRUE(judge.holds("expr lic()>0", cluster.hosts[0]));
}

TEST(JudgeLifetime, SecondJudgeAfterTheFirstIsGoneStillEvaluates) {
  mc::Cluster cluster = mc::readFixture(YAML::Load(fixture), "inline");
  { mc::ReqJudge first(cluster); }
  mc::ReqJudge second(cluster);
  std::vector<const mc::Host *> out;
  ASSERT_EQ(second.select("ncpus>50", {&cluster.hosts[0], &cluster.hosts[1]}, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->name, "h2");
}

} // namespace
