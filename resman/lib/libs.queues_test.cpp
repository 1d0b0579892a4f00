// Queue reader paths that a read keeps to itself: the names of the queues it added, the
// windows of a text read before, the groups a USERS or HOSTS list reaches (taken once for
// the list's repeat tests), and the requeue exit codes read in line.
#include "libs.confrec_fixture.h"

#include <climits>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

const auto *world = ::testing::AddGlobalTestEnvironment(new World);

constexpr char SECTION[] = " in section  Queue ending";

std::string queueSection(const std::string &name, const std::string &lines = "") {
  return "Begin Queue\nQUEUE_NAME = " + name + "\n" + lines + "End Queue\n";
}

class QueueRead : public ::testing::Test {
protected:
  void SetUp() override {
    reset();
    vnInitResTable(&info_);
  }
  void TearDown() override {
    reset();
    free(info_.resTable);
  }
  static void reset() {
    if (qConf) freeQConf(qConf, 1);
    freeWorkQueue(0);
    clearWork();
  }

  struct Result {
    queueConf *conf = nullptr;
    std::string log;
    int err = 0;
  };
  Result read(const std::string &body, int options = 0) {
    Result r;
    lsConf *conf = vnGetConf(dir_.write("lsb.queues", body).c_str());
    EXPECT_NE(conf, nullptr);
    if (!conf) return r;
    static int reads = 0;
    CaptureFd err;
    vnSysLog(LOG_DEBUG, "queue read %d", ++reads);
    sharedConf shared{&info_, const_cast<char *>("c1"), nullptr};
    r.conf = vnReadQueue(conf, &info_, options, &shared);
    r.err = vnserrno;
    vnSysLog(LOG_DEBUG, "queue read %d done", reads);
    r.log = err.take();
    vnFreeConf(conf);
    return r;
  }

  vnInfo info_{};
  TempDir dir_;
  Cluster cluster_;
};

TEST_F(QueueRead, RepeatedNamesFoundAmongManyQueuesAndOnlyWithinOneRead) {
  std::string body;
  for (int q = 0; q < 300; q++) body += queueSection("q" + std::to_string(q));
  body += queueSection("q17", "PRIORITY = 5\n") + queueSection("Q17", "PRIORITY = 6\n");
  Result first = read(body);
  ASSERT_NE(first.conf, nullptr) << first.log;
  ASSERT_EQ(first.conf->numQueues, 301) << first.log;
  EXPECT_EQ(loggedTimes(first.log, "Duplicate queue name <q17>; ignoring section"), 1u)
      << first.log;
  EXPECT_EQ(loggedTimes(first.log, "Duplicate queue name"), 1u) << first.log;
  EXPECT_STREQ(first.conf->queues[17].queue, "q17");
  EXPECT_EQ(first.conf->queues[17].priority, 1); // the first section's, not the repeat's
  EXPECT_STREQ(first.conf->queues[300].queue, "Q17");
  EXPECT_EQ(first.err, VNSE_CONF_WARNING);

  // A second read starts with no name: the first read's queues are gone.
  Result second = read(queueSection("q17") + queueSection("q3") + queueSection("q3"));
  ASSERT_NE(second.conf, nullptr) << second.log;
  ASSERT_EQ(second.conf->numQueues, 2);
  EXPECT_EQ(loggedTimes(second.log, "Duplicate queue name <q17>"), 0u) << second.log;
  EXPECT_EQ(loggedTimes(second.log, "Duplicate queue name <q3>"), 1u) << second.log;
}

TEST_F(QueueRead, SectionReadOutsideAReadTestsItsNameAgainstTheWorkTable) {
  queueInfoEnt kept;
  initQueueInfo(&kept);
  kept.queue = strdup("kept");
  ASSERT_EQ(addQueue(&kept, "lsb.queues", 1), 1);
  lsConf *conf =
      vnGetConf(dir_.write("lsb.queues", queueSection("kept") + queueSection("fresh")).c_str());
  ASSERT_NE(conf, nullptr);
  int line = 0;
  CaptureFd err;
  ASSERT_NE(getBeginLine_conf(conf, &line), nullptr);
  EXPECT_EQ(do_Queues(conf, conf->confhandle->fname, &line, &info_, 0), 0);
  ASSERT_NE(getBeginLine_conf(conf, &line), nullptr);
  EXPECT_EQ(do_Queues(conf, conf->confhandle->fname, &line, &info_, 0), 1);
  const std::string log = err.take();
  vnFreeConf(conf);
  EXPECT_NE(log.find("Duplicate queue name <kept>; ignoring section"), std::string::npos) << log;
  ASSERT_EQ(numofqueues, 2);
  EXPECT_STREQ(queues[1]->queue, "fresh");
  freeWorkQueue(1);
}

TEST_F(QueueRead, WindowsOfATextGivenAgainAreEqualCopiesAndBadOnesWarnEveryTime) {
  const std::string good =
      "RUN_WINDOW = 18:00-8:00  1:8:00-5:18:00\nDISPATCH_WINDOW = 0:00-23:59\n";
  const std::string bad = "RUN_WINDOW = 18:00-8:00 25:00-1:00\nDISPATCH_WINDOW = 0:00-23:59\n";
  Result r = read(queueSection("a", good) + queueSection("b", good) + queueSection("c", bad) +
                  queueSection("d", bad) + queueSection("e", good) +
                  queueSection("f", "DISPATCH_WINDOW = 1:00-2:00\n") +
                  queueSection("g", "DISPATCH_WINDOW = 0:00-23:59\n"));
  ASSERT_NE(r.conf, nullptr) << r.log;
  ASSERT_EQ(r.conf->numQueues, 7);
  const queueInfoEnt *q = r.conf->queues;
  for (int i : {0, 1, 4}) {
    EXPECT_STREQ(q[i].windows, "18:00-8:00 1:8:00-5:18:00") << q[i].queue;
    EXPECT_STREQ(q[i].windowsD, "0:00-23:59") << q[i].queue;
  }
  for (int i : {2, 3}) EXPECT_STREQ(q[i].windows, "18:00-8:00") << q[i].queue;
  EXPECT_EQ(q[5].windows, nullptr);
  EXPECT_STREQ(q[5].windowsD, "1:00-2:00");
  EXPECT_STREQ(q[6].windowsD, "0:00-23:59");
  // Each queue owns its texts: the result releases them one by one.
  EXPECT_NE(q[0].windows, q[1].windows);
  EXPECT_NE(q[0].windowsD, q[6].windowsD);
  EXPECT_EQ(loggedTimes(r.log, "Invalid time expression <25:00-1:00>; ignored."), 2u) << r.log;
  EXPECT_EQ(r.err, VNSE_CONF_WARNING) << r.log; // the windows ignored warn
}

// Lists against host groups that name each other, with a host under two spellings.
class QueueListGroups : public ::testing::Test {
protected:
  void SetUp() override {
    clearWork();
    for (const char *h : {"h1", "h2", "h3", "h4", "h5", "nosrv"}) addBatchHost(h, 1.0f);
    makeGroup(hostgroups, &numofhgroups, "rackA", {"h1", "h2"});
    makeGroup(hostgroups, &numofhgroups, "rackB", {"h3"});
    makeGroup(hostgroups, &numofhgroups, "nested", {"h4", "rackB"});
    makeGroup(hostgroups, &numofhgroups, "outer", {"nested"});
    makeGroup(usergroups, &numofugroups, "ga", {"u1", "u2"});
    makeGroup(usergroups, &numofugroups, "gb", {"ga", "acct"});
    vnserrno = 0;
  }
  void TearDown() override { clearWork(); }

  std::string run(const char *text, int groupType, std::string *log, int options = 1) {
    int line = 7;
    CaptureFd err;
    static int runs = 0;
    vnSysLog(LOG_DEBUG, "list run %d %s", ++runs, text);
    char *out = parseGroups(text, "lsb.queues", &line, SECTION, groupType, options);
    vnSysLog(LOG_DEBUG, "list run %d done", runs);
    *log = err.take();
    std::string got = out ? out : "(null)";
    free(out);
    return got;
  }

  Cluster cluster_;
};

TEST_F(QueueListGroups, WordsReachedThroughGroupsAreRepeatsWhateverTheSpelling) {
  struct Case {
    const char *text;
    const char *want;
    std::vector<const char *> repeats; // what the messages of the words given twice say
  };
  // The list's own repeat test names a word as written; a word with a level passes it and
  // is caught by the host test, which names the host.
  const Case cases[] = {
      {"rackA h3 h4", "rackA h3 h4 ", {}},
      {"rackA h2", "rackA ", {"group <h2> is multiply"}},
      {"rackA H2", "rackA ", {"group <H2> is multiply"}},
      {"rackA h2.example.org", "rackA ", {"group <h2.example.org> is multiply"}},
      {"outer h3+1 h4", "outer ", {"Host name <h3> is multiply", "group <h4> is multiply"}},
      {"outer rackB", "outer ", {"group <rackB> is multiply"}},
      {"rackB outer", "rackB outer ", {}},
      {"h5 rackA h5 h1", "h5 rackA ", {"group <h5> is multiply", "group <h1> is multiply"}},
      {"nested h1 rackA", "nested h1 rackA ", {}},
      {"nested h1 rackB h3", "nested h1 ", {"group <rackB> is multiply", "group <h3> is multiply"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    EXPECT_EQ(run(c.text, HOST_GRP, &log), c.want) << log;
    EXPECT_EQ(loggedTimes(log, "multiply defined"), c.repeats.size()) << log;
    for (const char *m : c.repeats) EXPECT_EQ(loggedTimes(log, m), 1u) << m << ": " << log;
  }
}

TEST_F(QueueListGroups, GroupsNamingEachOtherAreWalkedAndSayItAtEveryTest) {
  groupInfoEnt *a = makeGroup(hostgroups, &numofhgroups, "ringA", {"h1"});
  groupInfoEnt *b = makeGroup(hostgroups, &numofhgroups, "ringB", {"h2", "ringA"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  free(a->memberList);
  a->memberList = strdup("h1 ringB"); // only a caller can close the ring
  std::string log;
  EXPECT_EQ(run("ringA h3 h4 h2", HOST_GRP, &log), "ringA h3 h4 ") << log;
  // Each test of the list walks the ring and meets ringA again (the "all" test of ringA
  // once, then the repeat and host tests of h3 and h4, addMember's, and the repeat test
  // that finds h2).
  EXPECT_EQ(loggedTimes(log, "Group <ringA> is a member of itself through its members"), 7u) << log;
  EXPECT_EQ(loggedTimes(log, "isInGrp: Group <ringA> is a member of itself"), 6u) << log;
  EXPECT_EQ(loggedTimes(log, "group <h2> is multiply defined"), 1u) << log;
}

TEST_F(QueueListGroups, ListsTestedAfterTheirGroupsChangeSeeTheChange) {
  std::string log;
  EXPECT_EQ(run("rackA h3", HOST_GRP, &log), "rackA h3 ") << log;
  groupInfoEnt *rackA = getHGrpData("rackA");
  ASSERT_NE(rackA, nullptr);
  ASSERT_EQ(addMember(rackA, "h3", HOST_GRP, "f", 1, "", 0, 0), 1);
  EXPECT_EQ(run("rackA h3", HOST_GRP, &log), "rackA ") << log;
  EXPECT_EQ(loggedTimes(log, "group <h3> is multiply defined"), 1u) << log;
  // A group added with a name the list already gave turns that word into a group.
  makeGroup(hostgroups, &numofhgroups, "late", {"h5"});
  EXPECT_EQ(run("late h5", HOST_GRP, &log), "late ") << log;
}

TEST_F(QueueListGroups, UserListsFindMembersOfNestedGroups) {
  struct Case {
    const char *text;
    int options;
    const char *want;
    size_t repeats;
  };
  const Case cases[] = {
      {"gb u1", 1, "gb", 1},
      {"gb u3 acct", 1, "gb u3", 1},
      {"ga gb", 1, "ga gb", 0},
      {"u1 ga u2", 1, "u1 ga", 1},
      {"gb u1", 0, "gb", 1},
      // The UNIX group becomes a user group while the list is read (u1 twice in it), which
      // then holds u1.
      {"ug u1 ug", 2, "ug", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    EXPECT_EQ(run(c.text, USER_GRP, &log, c.options), c.want) << log;
    EXPECT_EQ(loggedTimes(log, "multiply defined"), c.repeats) << log;
  }
}

TEST(RequeueCodes, DigitsReadInLineAgreeWithTheGeneralReader) {
  struct Case {
    const char *value;
    int result;
    const char *want;
    size_t repeats, refused;
  };
  const Case cases[] = {
      {"0 9 10 99 100 255", 1, "0 9 10 99 100 255 ", 0, 0},
      {"256 1000 9999", 0, nullptr, 0, 3},
      {"007 7", 1, "007 ", 1, 0},
      {"+5 5 -1 !0", 1, "+5 -1 ", 2, 0},
      {"00 0", 1, "00 ", 1, 0},
      {"3x 3 EXCLUDE(255 256) 255", 1, "3 EXCLUDE( 255 ) ", 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    queueInfoEnt q;
    initQueueInfo(&q);
    q.queue = strdup("q");
    int line = 3;
    CaptureFd err;
    vnSysLog(LOG_DEBUG, "requeue codes %s", c.value);
    EXPECT_EQ(checkRequeEValues(&q, c.value, "lsb.queues", &line), c.result);
    const std::string log = err.take();
    EXPECT_EQ(text(q.requeueEValues), text(c.want)) << log;
    EXPECT_EQ(loggedTimes(log, "is repeated; ignoring"), c.repeats) << log;
    EXPECT_EQ(loggedTimes(log, "is not an interger between 0-255"), c.refused) << log;
    freeQueueInfo(&q);
  }
}

} // namespace
