// Tests of the select-expression evaluator: select texts written by the library's
// requirement parser run on synthetic hosts, with every operator, defined(), strings,
// strict mode, the type rule, the dedicated-resource rule, and hostile values.
#include "vorntcl.h"

#include "hostsfileonly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Res {
  const char *name;
  int valueType;
  int flags;
};

// Load indices first, then built-in static resources, then the site's own.
const std::vector<Res> &table() {
  static const std::vector<Res> t = {
      {"r15s", LS_NUMERIC, 3},     {"r1m", LS_NUMERIC, 3},    {"r15m", LS_NUMERIC, 3},
      {"ut", LS_NUMERIC, 3},       {"pg", LS_NUMERIC, 3},     {"io", LS_NUMERIC, 3},
      {"ls", LS_NUMERIC, 3},       {"it", LS_NUMERIC, 3},     {"tmp", LS_NUMERIC, 3},
      {"swp", LS_NUMERIC, 3},      {"mem", LS_NUMERIC, 3},    {"ncpus", LS_NUMERIC, 1},
      {"ndisks", LS_NUMERIC, 1},   {"maxmem", LS_NUMERIC, 1}, {"maxswp", LS_NUMERIC, 1},
      {"maxtmp", LS_NUMERIC, 1},   {"cpuf", LS_NUMERIC, 1},   {"type", LS_STRING, 1},
      {"model", LS_STRING, 1},     {"status", LS_STRING, 1},  {"rexpri", LS_NUMERIC, 1},
      {"server", LS_BOOLEAN, 1},   {"ngpus", LS_NUMERIC, 1},  {"hname", LS_STRING, 1},
      {"maxslots", LS_NUMERIC, 1}, {"cs", LS_BOOLEAN, 0},     {"site", LS_STRING, 0},
      {"lic", LS_NUMERIC, 0},      {"fs", LS_BOOLEAN, 0},
  };
  return t;
}

constexpr int NUM_INDX = 11;

vnInfo *parserInfo() {
  static vnInfo v;
  static std::vector<resItem> items;
  if (items.empty()) {
    for (const Res &r : table()) {
      resItem it{};
      strcpy(it.name, r.name);
      it.valueType = r.valueType;
      it.flags = r.flags;
      items.push_back(it);
    }
    v.nRes = int(items.size());
    v.resTable = items.data();
    v.nTypes = 2;
    strcpy(v.hostTypes[0], "linux");
    strcpy(v.hostTypes[1], "aix");
    v.nModels = 1;
    strcpy(v.hostModels[0], "x86_64");
    v.numIndx = NUM_INDX;
  }
  return &v;
}

// The evaluator's description: the load indices and the site's resources cs (0), site
// (1, string), lic (2, numeric) and fs (3).
struct Names {
  std::vector<char *> index, res;
  int strMap[1] = {0x2};
  int numMap[1] = {0x4};
  tclVnInfo info{};
  Names() {
    for (int i = 0; i < NUM_INDX; i++) index.push_back(const_cast<char *>(table()[size_t(i)].name));
    for (const char *n : {"cs", "site", "lic", "fs"}) res.push_back(const_cast<char *>(n));
    info = {NUM_INDX, index.data(), int(res.size()), res.data(), strMap, numMap};
  }
};

std::string selectOf(const char *req) {
  resVal rv{};
  initResVal(&rv);
  const int rc = parseResReq(req, &rv, parserInfo(), PR_SELECT);
  std::string text = rc == 0 && rv.selectStr ? rv.selectStr : "";
  freeResVal(&rv);
  return text;
}

// A linux host with loads chosen so that each test reads well.
struct Host {
  int status[2] = {0, 0};
  float load[NUM_INDX] = {0.5f, 1.0f, 2.0f, 0.3f, 1.5f, 10, 2, 30, 100, 200, 512};
  int resMap[1] = {0x1}; // cs
  std::vector<resPair> pairs;
  std::vector<std::string> texts;
  tclHostData h{};
  Host() {
    h.hostName = const_cast<char *>("node1");
    h.maxCpus = 8;
    h.maxMem = 4096;
    h.maxSwap = 2048;
    h.maxTmp = 1000;
    h.nDisks = 2;
    h.hostInactivityCount = 0;
    h.status = status;
    h.loadIndex = load;
    h.rexPriority = 5;
    h.hostType = const_cast<char *>("linux");
    h.hostModel = const_cast<char *>("x86_64");
    h.fromHostType = const_cast<char *>("linux");
    h.fromHostModel = const_cast<char *>("x86_64");
    h.cpuFactor = 2.0f;
    h.resBitMaps = resMap;
    h.maxGpus = 4;
    h.maxslots = 16;
    value("site", "blue");
    value("lic", "7");
  }
  void value(const char *name, const char *text) {
    texts.emplace_back(name);
    texts.emplace_back(text);
    pairs.clear();
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
      pairs.push_back({texts[i].data(), texts[i + 1].data()});
    h.numResPairs = int(pairs.size());
    h.resPairs = pairs.data();
  }
};

class SelectEval : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(initTcl(&names.info), 0); }
  void TearDown() override { freeTclInterp(); }
  int eval(const char *req, char useFromType = 0) {
    const std::string text = selectOf(req);
    EXPECT_FALSE(text.empty()) << req;
    return evalResReq(text.c_str(), &host.h, useFromType);
  }
  Names names;
  Host host;
};

TEST_F(SelectEval, OperatorsAndFunctionsOnParsedSelects) {
  struct Case {
    const char *req;
    int want;
  } cases[] = {
      {"mem>500", 1},
      {"mem>512", 0},
      {"mem>=512", 1},
      {"mem<512", 0},
      {"mem<=512", 1},
      {"mem==512", 1},
      {"mem!=512", 0},
      {"mem>100 && ncpus>=8", 1},
      {"mem>1000 || ncpus>4", 1},
      {"!(ncpus>4)", 0},
      {"r1m>0.9", 1}, // 1.0 * cpuf 2 - 1 = 1.0
      {"r1m>1.1", 0},
      {"r15s<0.1", 1}, // 0.5 * 2 - 1 = 0
      {"r15m==3", 1},  // 2.0 * 2 - 1
      {"ut>0.2", 1},   // no factor beyond the run queues
      {"it>=30 && tmp==100 && swp==200", 1},
      {"ls==2 && pg>1", 1},
      {"cpuf==2 && ndisks==2 && rexpri==5", 1},
      {"maxmem==4096 && maxswp==2048 && maxtmp==1000", 1},
      {"ngpus==4 && maxslots==16 && server", 1},
      {"lic==7", 1},
      {"lic>7", 0},
      {"cs", 1},
      {"fs", 1}, // no bit, no value, not strict
      {"type==linux", 1},
      {"type==aix", 0},
      {"type!=aix && model==x86_64", 1},
      {"type!=aix && type==linux", 1},
      {"model<x86_64", 0},
      {"site==blue", 1},
      {"site!=blue", 0},
      {"site>=blu && site<bluf", 1},
      {"status==ok", 1},
      {"status==busy", 0},
      {"defined(cs) && defined(site)", 1},
      {"type==any", 1},
      {"site>blue || site<blue", 0},
      {"site>=blue && site<=blue", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(eval(c.req), c.want) << c.req << " -> " << selectOf(c.req);
}

TEST_F(SelectEval, NullScriptAndResultText) {
  EXPECT_EQ(evalResReq(nullptr, &host.h, 1), 1);
  // Only the exact text "0" is no match.
  EXPECT_EQ(evalResReq("expr 0.0", &host.h, 0), 1);
  EXPECT_EQ(evalResReq("expr 0", &host.h, 0), 0);
  EXPECT_EQ(evalResReq("expr 1 +", &host.h, 0), -1);
  EXPECT_EQ(evalResReq("expr [type \"eq\"]", &host.h, 0), -1);
  EXPECT_EQ(evalResReq("expr [type \"xx\" \"linux\"]", &host.h, 0), -1);
  EXPECT_EQ(evalResReq("expr [defined \"nosuch\" ]", &host.h, 0), -1);
  EXPECT_EQ(evalResReq("expr nosuch()", &host.h, 0), -1);
}

TEST_F(SelectEval, TypeRuleAndOverride) {
  host.h.hostType = const_cast<char *>("aix");
  EXPECT_EQ(eval("type==local"), 0);
  EXPECT_EQ(host.h.overRideFromType, 0);
  EXPECT_EQ(eval("mem>100", 1), 0);
  EXPECT_EQ(eval("mem>100", 0), 1);
  EXPECT_EQ(host.h.overRideFromType, 0);
  // Choosing by a resource or another string lifts the rule.
  EXPECT_EQ(eval("mem>100 && cs", 1), 1);
  EXPECT_EQ(host.h.overRideFromType, 1);
  EXPECT_EQ(eval("type==aix", 1), 1);
  EXPECT_EQ(eval("model==local", 1), 1);
  EXPECT_EQ(eval("defined(lic) && mem>1", 1), 1);
}

TEST_F(SelectEval, StatusTexts) {
  struct Case {
    int status;
    const char *req;
    int want;
  } cases[] = {
      {0x20000 | 0x200000, "status==lockUM", 1},
      {0x20000 | 0x40000 | 0x200000, "status==lockUWM", 1},
      {0x40000, "status==lockW", 1},
      {0x80000, "status==busy", 1},
      {0x80000 | 0x20000, "status==lockU", 1},
      {0x10000 | 0x20000, "status==unavail", 1},
      {0, "status==ok", 1},
      {0x80000, "status==ok", 0},
  };
  for (const auto &c : cases) {
    host.status[0] = c.status;
    EXPECT_EQ(eval(c.req), c.want) << c.req << " " << std::hex << c.status;
  }
}

TEST_F(SelectEval, UnavailableHostFailsOnlyOnRunTimeFigures) {
  host.status[0] = 0x10000;
  EXPECT_EQ(eval("mem>100"), 0);
  EXPECT_EQ(eval("ncpus>1"), 0);
  // The last figure read is a static one of the four that are not run-time data.
  EXPECT_EQ(eval("mem>100 && cpuf>1"), 1);
  EXPECT_EQ(eval("type==linux"), 1);
}

TEST_F(SelectEval, MissingValuesAndStrictMode) {
  Host bare;
  bare.pairs.clear();
  bare.h.resPairs = nullptr;
  bare.h.numResPairs = 0;
  bare.resMap[0] = 0;
  struct Case {
    const char *req;
    int loose, strict;
  } cases[] = {
      {"lic==0", 1, 1},      // a missing number reads as 0
      {"site==blue", 1, -1}, // a missing string satisfies unless strict
      {"fs", 1, 0},          // a boolean without bit or value
      {"defined(site)", 1, 0},
      {"defined(cs)", 1, 0},
  };
  for (const auto &c : cases) {
    const std::string text = selectOf(c.req);
    bare.h.flag = 0;
    EXPECT_EQ(evalResReq(text.c_str(), &bare.h, 0), c.loose) << c.req;
    bare.h.flag = 1;
    EXPECT_EQ(evalResReq(text.c_str(), &bare.h, 0), c.strict) << c.req;
  }
  // A value beginning with "-" is none; a boolean takes a plain value as its figure.
  host.value("site", "-");
  host.value("fs", "3");
  host.resMap[0] = 0;
  host.h.flag = 1;
  EXPECT_EQ(eval("site==blue"), 1); // the first pair still holds "blue"
  EXPECT_EQ(eval("fs==3"), 1);
  Host dash;
  dash.texts.clear();
  dash.value("site", "-");
  dash.value("lic", "-");
  dash.h.flag = 1;
  EXPECT_EQ(evalResReq(selectOf("site==blue").c_str(), &dash.h, 0), -1);
  EXPECT_EQ(evalResReq(selectOf("lic==0").c_str(), &dash.h, 0), 1);
  // An unknown load fails in strict mode only.
  host.load[10] = 2147483648.0f;
  EXPECT_EQ(eval("mem>0"), -1);
  host.h.flag = 0;
  EXPECT_EQ(eval("mem>0"), 1);
  // No boolean map at all: every boolean reads 0.
  host.h.resBitMaps = nullptr;
  EXPECT_EQ(eval("cs"), 0);
}

TEST_F(SelectEval, DedicatedResources) {
  int dedicated[1] = {0x8}; // fs
  host.h.DResBitMaps = dedicated;
  EXPECT_EQ(eval("mem>1"), 0);
  host.h.ignDedicatedResource = 1;
  EXPECT_EQ(eval("mem>1"), 1);
  host.h.ignDedicatedResource = 0;
  host.resMap[0] = 0x9; // the host holds fs
  EXPECT_EQ(eval("mem>1"), 1);
  dedicated[0] = 0;
  host.resMap[0] = 0x1;
  EXPECT_EQ(eval("mem>1"), 1);
}

TEST_F(SelectEval, HostileValuesAreOnlyCompared) {
  const char *hostile[] = {"[exec id]", "$env(HOME)", "x]; exec id; [", "{*}[open /etc/passwd]",
                           "a\\b\"c",   "\\"};
  int evaluated = 0;
  for (const char *value : hostile) {
    Host h;
    h.texts.clear();
    h.value("site", value);
    std::string req = std::string("site=='") + value + "'";
    const std::string text = selectOf(req.c_str());
    if (text.empty()) continue; // the parser refused it
    evaluated++;
    EXPECT_EQ(evalResReq(text.c_str(), &h.h, 0), 1) << value << " " << text;
    EXPECT_EQ(evalResReq(selectOf("site==blue").c_str(), &h.h, 0), 0) << value;
  }
  EXPECT_GE(evaluated, 5);
}

TEST_F(SelectEval, InterpreterOffersOnlyExpr) {
  for (const char *script : {"exec id", "open /etc/passwd", "source /etc/passwd", "file exists /",
                             "interp create x", "load libc.so", "set a 1", "proc p {} {}",
                             "expr [exec id]", "expr [set x 1]", "info commands"})
    EXPECT_EQ(evalResReq(script, &host.h, 0), -1) << script;
}

TEST_F(SelectEval, RebuildFollowsTheDescription) {
  EXPECT_EQ(eval("lic==7"), 1);
  // lic becomes a string resource: its function is gone, its command compares text.
  names.strMap[0] = 0x6;
  names.numMap[0] = 0;
  ASSERT_EQ(initTcl(&names.info), 0);
  EXPECT_EQ(evalResReq("expr lic()==7", &host.h, 0), -1);
  EXPECT_EQ(evalResReq("expr [lic \"eq\" \"7\"]", &host.h, 0), 1);
  // The evaluator keeps its own copy: the caller's names may change afterwards.
  names.res[1] = const_cast<char *>("changed");
  EXPECT_EQ(evalResReq("expr [site \"eq\" \"blue\"]", &host.h, 0), 1);
}

TEST_F(SelectEval, HostNameByItsOfficialName) {
  vnSetResolver_(&vornoffline::hostsFileOnly);
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  fputs("127.0.0.5 node5.example n5\n", fp);
  rewind(fp);
  readHostsFile_(fp);
  fclose(fp);
  host.h.hostName = const_cast<char *>("node5");
  EXPECT_EQ(eval("hname=='node5.example'"), 1); // the official name is the short one
  EXPECT_EQ(host.h.overRideFromType, 1);
  EXPECT_EQ(eval("hname==node5"), 1);
  EXPECT_EQ(eval("hname!='node5.example'"), 0);
  EXPECT_EQ(eval("hname==unknown9"), 0); // not resolved: compared as written
  EXPECT_EQ(eval("hname==any"), 1);
  vnSetResolver_(nullptr);
}

TEST(SelectEvalCopy, CopyIsDeep) {
  Names names;
  tclVnInfo *copy = copyTclVnInfo(&names.info);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nRes, 4);
  EXPECT_NE(copy->resName[1], names.res[1]);
  EXPECT_STREQ(copy->resName[1], "site");
  EXPECT_STREQ(copy->indexNames[10], "mem");
  EXPECT_EQ(copy->stringResBitMaps[0], 0x2);
  EXPECT_EQ(copy->numericResBitMaps[0], 0x4);
  freeTclVnInfo(copy, 1);
  EXPECT_EQ(evalResReq("expr 1", nullptr, 0), -1);
}

} // namespace
