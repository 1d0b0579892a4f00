// Resource limits reader: consumers in their fixed order with resolved lists, resource
// entries with time windows, the messages of every dropped limit and skipped section,
// rollback of a refused resource value, and re-reading.
#include "lib.base.h"
#include "libs.confrec_fixture.h"

#include <climits>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr char GOOD_SECTION[] =
    "Begin Limit\nNAME = after\nQUEUES = normal\nSLOTS = 1\nEnd Limit\n";

struct Read {
  resLimitConf *result = nullptr;
  int err = -1;
  std::string log;
};

class LimitsReader : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    vnserrno = 0;
    for (const char *h : {"h1", "h2", "h3"}) addBatchHost(h, 1);
    for (const char *name : {"normal", "night"}) {
      queueInfoEnt q;
      initQueueInfo(&q);
      q.queue = putstr_(name);
      addQueue(&q, "lsb.queues", 1);
    }
    addUser("u1", 1, 1.0f, nullptr, 0, 1);
    addUser("u2", 1, 1.0f, nullptr, 0, 1);
    makeGroup(usergroups, &numofugroups, "g1", {"u1", "u2"});
    users_.numUsers = 2; // only the count is read
    users_.users = users[0];
    uConf = &users_;
    for (const char *name : {"r15s", "mem", "licA"}) {
      resItem item{};
      snprintf(item.name, sizeof item.name, "%s", name);
      items_.push_back(item);
    }
    info_.resTable = items_.data();
    info_.nRes = int(items_.size());
    info_.numIndx = 2;
  }
  void TearDown() override {
    uConf = nullptr;
    clearWork();
  }

  Read readFile(const std::string &path) {
    Read r;
    lsConf *conf = vnGetConf(path.c_str());
    EXPECT_NE(conf, nullptr) << path;
    if (!conf) return r;
    CaptureFd err;
    r.result = vnReadRes(conf, &info_);
    r.err = vnserrno;
    r.log = err.take();
    vnFreeConf(conf);
    return r;
  }
  Read read(const std::string &body) { return readFile(dir_.write("lsb.resources", body)); }
  std::string path() const { return dir_.path() + "/lsb.resources"; }

  userConf users_{};
  std::vector<resItem> items_;
  vnInfo info_{};
  Cluster cluster_;
  TempDir dir_;
};

struct Consumer {
  int kind;
  std::string def, value;
  bool operator==(const Consumer &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Consumer &c) {
  return o << c.kind << " def=<" << c.def << "> value=<" << c.value << ">";
}
std::vector<Consumer> consumersOf(const resLimit &l) {
  std::vector<Consumer> out;
  for (int i = 0; i < l.nConsumer; i++)
    out.push_back({l.consumers[i].consumer, text(l.consumers[i].def), text(l.consumers[i].value)});
  return out;
}

struct Entry {
  int kind;
  float value;
  std::string windows, resName;
  bool operator==(const Entry &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Entry &e) {
  return o << e.kind << " " << e.value << " <" << e.windows << "> <" << e.resName << ">";
}
std::vector<Entry> entriesOf(const resLimit &l) {
  std::vector<Entry> out;
  for (int i = 0; i < l.nRes; i++)
    out.push_back({l.res[i].res, l.res[i].value, text(l.res[i].windows), l.res[i].resName});
  return out;
}

TEST_F(LimitsReader, FixtureGivesConsumersInFixedOrderAndEntriesInKeyOrder) {
  FakeClock clock(1765000000);
  Read r = readFile("testdata/conf/limits_all.conf");
  ASSERT_NE(r.result, nullptr) << r.log;
  ASSERT_EQ(r.result->nLimit, 3);
  const resLimit &all = r.result->limits[0];
  EXPECT_STREQ(all.name, "alluser");
  EXPECT_EQ(all.admin, nullptr);
  EXPECT_EQ(all.limit_acct, nullptr);
  EXPECT_EQ(consumersOf(all), (std::vector<Consumer>{{LIMIT_CONSUMER_USERS, "all", "u1 u2"}}));
  EXPECT_EQ(entriesOf(all), (std::vector<Entry>{{LIMIT_RESOURCE_SLOTS, 10, "", ""}}));
  EXPECT_EQ(all.res[0].windEdge, 0);
  for (windows_t *w : all.res[0].week) EXPECT_EQ(w, nullptr);

  const resLimit &mixed = r.result->limits[1];
  EXPECT_STREQ(mixed.name, "mixed");
  EXPECT_EQ(consumersOf(mixed), (std::vector<Consumer>{
                                    {LIMIT_CONSUMER_PER_QUEUE, "all ~night", "normal"},
                                    {LIMIT_CONSUMER_PROJECTS, "proj1 proj2", "proj1 proj2"},
                                    {LIMIT_CONSUMER_PER_HOST, "h1 h2", "h1 h2"},
                                    {LIMIT_CONSUMER_PER_USER, " u1 u2", "u1 u2"},
                                }));
  EXPECT_EQ(entriesOf(mixed), (std::vector<Entry>{
                                  {LIMIT_RESOURCE_JOBS, 10, "8:00-18:00", ""},
                                  {LIMIT_RESOURCE_JOBS, 20, "18:00-8:00", ""},
                                  {LIMIT_RESOURCE_SLOTS_PER_PROCESSOR, 1.5f, "", ""},
                                  {LIMIT_RESOURCE_RESOURCE, 100, "", "mem"},
                                  {LIMIT_RESOURCE_RESOURCE, 2, "8:00-18:00", "licA"},
                              }));
  EXPECT_EQ(mixed.res[0].windEdge, 1765000000);
  ASSERT_NE(mixed.res[0].week[1], nullptr);
  EXPECT_EQ(mixed.res[0].week[1]->opentime, 8);
  EXPECT_EQ(mixed.res[0].week[1]->closetime, 18);
  EXPECT_EQ(mixed.res[2].windEdge, 0);

  const resLimit &nameless = r.result->limits[2];
  EXPECT_EQ(nameless.name, nullptr);
  EXPECT_EQ(consumersOf(nameless), (std::vector<Consumer>{
                                       {LIMIT_CONSUMER_PER_PROJECT, "proj3", "proj3"},
                                       {LIMIT_CONSUMER_HOSTS, "all ~h3", "h1 h2"},
                                       {LIMIT_CONSUMER_USERS, " u2", "u2"},
                                   }));
  expectLogged(r.log, "vnReadRes: File testdata/conf/limits_all.conf at line 20: Invalid section "
                      "name <Queue>; ignoring section");
  expectLogged(r.log, "do_ResLimits: File testdata/conf/limits_all.conf in section Limit ending "
                      "at line 29: Configure QUEUES and PER_QUEUE in the same Limit section; "
                      "ignoring the limit");
  EXPECT_EQ(r.err, VNSE_CONF_WARNING);
}

TEST_F(LimitsReader, DroppedLimitsAndSkippedSectionsAreReportedAndReadingGoesOn) {
  const struct {
    const char *body;
    const char *msg; // the part after "File <path>"
  } cases[] = {
      {"QUEUES = normal\nPER_QUEUE = night\nSLOTS = 1\n",
       " in section Limit ending at line 5: Configure QUEUES and PER_QUEUE in the same Limit "
       "section; ignoring the limit"},
      {"PROJECTS = p\nPER_PROJECT = p\nSLOTS = 1\n",
       " in section Limit ending at line 5: Configure PROJECTS and PER_PROJECT in the same Limit "
       "section; ignoring the limit"},
      {"HOSTS = h1\nPER_HOST = h2\nSLOTS = 1\n",
       " in section Limit ending at line 5: Configure HOSTS and PER_HOST in the same Limit "
       "section; ignoring the limit"},
      {"USERS = u1\nPER_USER = u2\nSLOTS = 1\n",
       " in section Limit ending at line 5: Configure USERS and PER_USER in the same Limit "
       "section; ignoring the limit"},
      {"NAME = x\nSLOTS = 10\n", " at line 4: no consumer or resource in limit"},
      {"NAME = x\nQUEUES = normal\nJOBS = -\n", " at line 5: no consumer or resource in limit"},
      {"PER_QUEUE = ~normal ~night\nSLOTS = 1\n",
       " in section Limit ending at line 4: No valid queues specified in QUEUES; ignoring the "
       "limit"},
      {"HOSTS = ~h1\nSLOTS = 1\n",
       " in section Limit ending at line 4: No valid hosts or host group specified in HOSTS; "
       "ignoring the limit"},
      {"PER_USER = ~u1\nSLOTS = 1\n",
       " in section Limit ending at line 4: No valid users or user group specified in USERS; "
       "ignoring the limit"},
      {"QUEUES = normal\nSLOTS = [10\n",
       " in section Limit ending at line 4: number of '[' is not match that of ']'; ignored"},
      {"QUEUES = normal\nSLOTS = [1] abc [x]\n",
       " in section Limit ending at line 4: SLOTS or JOBS value <x> isn't a non-negative "
       "integer between -1 and 2147483647; ignored"},
      {"QUEUES = normal\nJOBS = -2\n",
       " in section Limit ending at line 4: SLOTS or JOBS value <-2> isn't a non-negative "
       "integer between -1 and 2147483647; ignored"},
      {"QUEUES = normal\nJOBS = []\n",
       " in section Limit ending at line 4: SLOTS or JOBS value <> isn't a non-negative "
       "integer between -1 and 2147483647; ignored"},
      {"HOSTS = h1\nSLOTS_PER_PROCESSOR = 1.5\n",
       " in section Limit ending at line 4: SLOTS_PER_PROCESSOR is specified without PER_HOST; "
       "ignoring the limit"},
      {"PER_HOST = h1\nSLOTS_PER_PROCESSOR = many\n",
       " in section Limit ending at line 4: SLOTS_PER_PROCESSOR value <many> isn't a float "
       "number between 0 and 2147483648.0; ignored"},
      {"QUEUES = normal\nRESOURCE = [nosuch,1]\n",
       " in section Limit ending at line 4: RESOURCE value isn't valid; ignored"},
      {"QUEUES = normal\nRESOURCE = [mem]\n",
       " in section Limit ending at line 4: RESOURCE value isn't valid; ignored"},
      {"QUEUES = normal\nRESOURCE = [MEM,1]\n",
       " in section Limit ending at line 4: RESOURCE value isn't valid; ignored"},
      {"QUEUES = normal\nRESOURCE = [mem,x]\n",
       " in section Limit ending at line 4: RESOURCE value isn't valid; ignored"},
      {"QUEUES = normal\nSLOTS = [10 25:00-26:00]\n",
       " in section Limit ending at line 4: invalid time window <25:00-26:00>; ignored"},
      {"QUEUES normal\nx y\n",
       " at line 2: Vertical Limit section not implented yet; use horizontal format; ignoring "
       "section"},
      {"", " at line 2: Empty limit section"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    Read r = read(std::string("Begin Limit\n") + c.body + "End Limit\n" + GOOD_SECTION);
    ASSERT_NE(r.result, nullptr) << r.log;
    ASSERT_EQ(r.result->nLimit, 1) << r.log;
    EXPECT_STREQ(r.result->limits[0].name, "after");
    std::string prefix = strstr(c.body, "PER_QUEUE = ~") ? "    " : "";
    const bool fromEntry = strstr(c.msg, "ignored") && !strstr(c.msg, "Incorrect");
    // The resource value parser sets no error number of its own.
    EXPECT_EQ(r.err, fromEntry ? 0 : VNSE_CONF_WARNING);
    expectLogged(r.log, (prefix + (fromEntry ? "parseTimeWindowRes" : "do_ResLimits") + ": File " +
                         path() + c.msg)
                            .c_str());
  }
}

TEST_F(LimitsReader, SectionsOtherThanLimitAreSkippedWithTheirMessages) {
  Read r = read("Begin Foo\nA = 1\nEnd Foo\nBegin\nx\nEnd\n" + std::string(GOOD_SECTION));
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.result->nLimit, 1);
  expectLogged(r.log, ("vnReadRes: File " + path() +
                       " at line 1: Invalid section name <Foo>; ignoring section")
                          .c_str());
  expectLogged(r.log, ("vnReadRes: File " + path() +
                       " at line 4: Section name expected after Begin; ignoring section")
                          .c_str());
  r = read("Begin limit\n");
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.result->nLimit, 0);
  EXPECT_EQ(r.result->limits, nullptr);
  expectLogged(r.log, ("do_ResLimits: File " + path() + " at line 1, premature EOF").c_str());
  r = read("Begin Limit\nQUEUES = normal\nSLOTS = 1\n");
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.result->nLimit, 0);
  expectLogged(r.log,
               ("do_ResLimits: File " + path() + " at line 3: Incorrect section; ignored").c_str());
}

TEST_F(LimitsReader, KeysMatchInAnyCaseAndValuesInParentheses) {
  Read r = read("begin LIMIT\nname = n\nqueues = (normal night)\nslots = (4)\nend LIMIT\n");
  ASSERT_NE(r.result, nullptr) << r.log;
  ASSERT_EQ(r.result->nLimit, 1) << r.log;
  EXPECT_EQ(consumersOf(r.result->limits[0]),
            (std::vector<Consumer>{{LIMIT_CONSUMER_QUEUES, "normal night", "normal night"}}));
  EXPECT_EQ(entriesOf(r.result->limits[0]),
            (std::vector<Entry>{{LIMIT_RESOURCE_SLOTS, 4, "", ""}}));
}

TEST_F(LimitsReader, WithoutConfiguredUsersAnyUserValueResolvesToNothing) {
  uConf = nullptr;
  Read r = read("Begin Limit\nPER_USER = ~u1\nSLOTS = 1\nEnd Limit\n");
  ASSERT_NE(r.result, nullptr);
  ASSERT_EQ(r.result->nLimit, 1) << r.log;
  EXPECT_EQ(consumersOf(r.result->limits[0]),
            (std::vector<Consumer>{{LIMIT_CONSUMER_PER_USER, " ~u1", ""}}));
}

TEST_F(LimitsReader, SecondReadGivesTheSecondFileOnly) {
  Read first = read("Begin Limit\nNAME = one\nQUEUES = normal\nSLOTS = [1 8:00-9:00]\nEnd Limit\n"
                    "Begin Limit\nNAME = two\nHOSTS = h1\nJOBS = 2\nEnd Limit\n");
  ASSERT_NE(first.result, nullptr);
  ASSERT_EQ(first.result->nLimit, 2);
  Read second = read(GOOD_SECTION);
  ASSERT_EQ(second.result, first.result); // the library's record, refilled
  ASSERT_EQ(second.result->nLimit, 1);
  EXPECT_STREQ(second.result->limits[0].name, "after");
}

TEST_F(LimitsReader, MoreThanTwoHundredFiftySixLimitsAreAllKept) {
  std::string body;
  for (int i = 0; i < 300; i++) body += GOOD_SECTION;
  Read r = read(body);
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.result->nLimit, 300);
  EXPECT_EQ(r.err, 0);
}

TEST_F(LimitsReader, MissingConfigurationIsFatal) {
  CaptureFd err;
  EXPECT_EQ(vnReadRes(nullptr, &info_), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  lsConf empty{};
  EXPECT_EQ(vnReadRes(&empty, &info_), nullptr);
  EXPECT_EQ(vnserrno, VNSE_CONF_FATAL);
  std::string log = err.take();
  expectLogged(log, "vnReadRes: conf is Null");
  expectLogged(log, "vnReadRes: confhandle is Null");
}

TEST_F(LimitsReader, RefusedValueLeavesTheEntriesAsTheyWere) {
  limitRes *res = nullptr;
  int count = 0;
  int line = 7;
  ASSERT_EQ(
      parseTimeWindowRes(&res, "[5 8:00-9:00]", "f", &line, LIMIT_RESOURCE_SLOTS, &count, &info_),
      1);
  ASSERT_EQ(count, 1);
  const struct {
    const char *value;
    int type;
  } refused[] = {
      {"[6] [7 8:00-9:00] [x]", LIMIT_RESOURCE_JOBS},
      {"[mem,1 8:00-9:00] [mem,2 bad]", LIMIT_RESOURCE_RESOURCE},
      {"[1] [2", LIMIT_RESOURCE_SLOTS},
  };
  for (const auto &c : refused) {
    CaptureFd err;
    EXPECT_EQ(parseTimeWindowRes(&res, c.value, "f", &line, c.type, &count, &info_), 0) << c.value;
    err.take();
    ASSERT_EQ(count, 1) << c.value;
    EXPECT_EQ(res[0].value, 5);
    EXPECT_STREQ(res[0].windows, "8:00-9:00");
    ASSERT_NE(res[0].week[3], nullptr);
  }
  resLimit *limit = static_cast<resLimit *>(calloc(1, sizeof(resLimit)));
  limit->res = res;
  limit->nRes = count;
  freeLimitInfo(limit);
  freeLimitInfo(nullptr);

  // A first value that is refused leaves no array behind; a null line number reports line 1.
  res = nullptr;
  count = 0;
  CaptureFd err;
  EXPECT_EQ(parseTimeWindowRes(&res, "[1] [x]", "f", nullptr, LIMIT_RESOURCE_SLOTS, &count, &info_),
            0);
  expectLogged(err.take(), "parseTimeWindowRes: File f in section Limit ending at line 1: SLOTS "
                           "or JOBS value <x>");
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(LimitsReader, ResourceNamesAndAmountsInBothForms) {
  const struct {
    const char *value;
    int ok;
    const char *name;
    float amount;
  } cases[] = {
      {"[mem,100]", 1, "mem", 100},  {"[mem 100]", 1, "mem", 100},
      {"licA,2.5", 1, "licA", 2.5f}, {"[licA 0 8:00-9:00]", 1, "licA", 0},
      {"[licA]", 0, "", 0},          {"[,3]", 0, "", 0},
      {"[mem,-1]", 0, "", 0},        {"[mem,2147483648]", 0, "", 0},
  };
  for (const auto &c : cases) {
    limitRes *res = nullptr;
    int count = 0;
    CaptureFd err;
    ASSERT_EQ(
        parseTimeWindowRes(&res, c.value, "f", nullptr, LIMIT_RESOURCE_RESOURCE, &count, &info_),
        c.ok)
        << c.value;
    err.take();
    if (!c.ok) continue;
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(res[0].resName, c.name) << c.value;
    EXPECT_EQ(res[0].value, c.amount) << c.value;
    EXPECT_EQ(res[0].res, LIMIT_RESOURCE_RESOURCE);
    resLimitConf one{};
    resLimit *limit = static_cast<resLimit *>(calloc(1, sizeof(resLimit)));
    limit->res = res;
    limit->nRes = count;
    one.nLimit = 1;
    one.limits = limit;
    freeRConf(&one);
    EXPECT_EQ(one.nLimit, 0);
    EXPECT_EQ(one.limits, nullptr);
  }
}

TEST_F(LimitsReader, OverlongResourceNameIsRefused) {
  std::string name(64, 'r');
  items_.push_back({});
  snprintf(items_.back().name, sizeof items_.back().name, "%s", name.c_str());
  info_.resTable = items_.data();
  info_.nRes = int(items_.size());
  limitRes *res = nullptr;
  int count = 0;
  CaptureFd err;
  EXPECT_EQ(parseTimeWindowRes(&res, (name + ",1").c_str(), "f", nullptr, LIMIT_RESOURCE_RESOURCE,
                               &count, &info_),
            0);
  err.take();
  EXPECT_EQ(count, 0);
}

} // namespace
