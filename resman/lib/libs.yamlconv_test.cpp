// Converters from the YAML store: the parameter rules and what later calls keep or reset,
// user limits from users and user groups, host registration and host group members, and
// the queue run limit pair.
#include "lib.h"
#include "libs.confrec_fixture.h"

#include <climits>
#include <map>

using namespace confrectest;
using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

// Registered during static initialization, before main runs the tests. The test framework takes
// ownership of the environment, so nothing here deletes it; the variable only gives the call a
// place to run.
const auto *world = ::testing::AddGlobalTestEnvironment(new World);

// A loaded store document; the cluster mapping is required, so it is always given.
struct Store {
  // The cluster text is appended inside the cluster mapping, so each of its lines needs a
  // two-space indent and a newline at the end, as in "  localdir: /var/loc\n". The body follows at
  // column zero and opens new top-level sections. A failed load is reported with the whole
  // document, and an EXPECT is used because ASSERT cannot return from a constructor.
  explicit Store(const std::string &body, const std::string &cluster = "") {
    std::string doc = "cluster:\n  name: c\n  hosts: []\n  administrators: []\n" + cluster + body;
    void *out = nullptr;
    EXPECT_EQ(vnYamlLoadData_(doc.data(), doc.size(), &vornConfSchema_, &out), CYAML_OK) << doc;
    conf = static_cast<vornConf *>(out);
  }
  // The loaded tree is released with the schema it was loaded with. The helpers below destroy
  // their Store before the test looks at the converted result, so a converter that kept a pointer
  // into the document would leave the test reading freed memory.
  ~Store() { vnYamlFree_(&vornConfSchema_, conf); }
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  vornConf *conf = nullptr;
};

// Runs a conversion step and returns what it logged; the clock moves on first so that the
// logger's repeat suppression never hides a message of an earlier test.
template <class F> std::string logged(F &&step) {
  // One clock serves the whole process and only moves forward, by 1000 for each call. A new clock
  // for each call would go back to the same start time, and a repeated message could then fall
  // within the suppression period again.
  static FakeClock clock(1700000000);
  clock.advance(1000);
  CaptureFd capture;
  // The step runs while the capture is open, so messages logged before or after it are not part of
  // the returned text. Tests can therefore demand an empty string when a conversion must be
  // silent.
  step();
  return capture.take();
}

// ---- parameters -------------------------------------------------------------------------------

// The parameter holder lives for the process; every test starts from a fresh one.
class Params : public ::testing::Test {
public:
  // Releases what the parameter record owns, then the record, then its holder; another order would
  // read freed memory. Setting pConf to null makes the next conversion start afresh. The function
  // is public and static because the queue fixture needs it too.
  static void dropHolder() {
    if (!pConf) return;
    freeParameterInfo(pConf->param);
    free(pConf->param);
    free(pConf);
    pConf = nullptr;
  }

protected:
  void SetUp() override { dropHolder(); }
  void TearDown() override { dropHolder(); }
  // The returned record belongs to pConf and must not be freed by the test. A later call without
  // dropHolder() in between works on the same record, so values that are to be compared across
  // calls have to be read before the next conversion.
  parameterInfo *convert(const std::string &body, std::string *log = nullptr,
                         const std::string &cluster = "") {
    Store s(body, cluster);
    paramConf *result = nullptr;
    std::string out = logged([&] { result = processParamConf(s.conf); });
    if (log) *log = out;
    EXPECT_NE(result, nullptr);
    return result ? result->param : nullptr;
  }
};

// The document has no general section at all, so each value checked here comes from the conversion
// call itself and not from a key.
TEST_F(Params, FirstCallSetsTheConverterDefaults) {
  parameterInfo *p = convert("");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->schedInterval, 4);
  EXPECT_EQ(p->jmInterval, 3);
  EXPECT_EQ(p->jobAcceptInterval, 0);
  EXPECT_EQ(p->maxStreamRecords, 100000);
  EXPECT_STREQ(p->defaultHostSpec, "xeon");
  EXPECT_EQ(p->estream_interval, 30);
  EXPECT_STREQ(p->estream_dir, "/tmp/.zelestream");
  EXPECT_EQ(p->max_periodic_task_interval, 600);
  EXPECT_EQ(p->max_jobclean, 2000);
  EXPECT_EQ(p->cgroup, 0);
  // What the converter leaves comes from the shared parameter defaults.
  EXPECT_EQ(p->maxUserPriority, 100);
  EXPECT_EQ(p->maxJobId, INT_MAX);
}

// The pointer to member lets one loop check a different int field for each key. The general text
// is placed under "general:" with a two-space indent; a case that needs a second key supplies its
// own newline and indent.
struct ParamCase {
  const char *general;
  int parameterInfo::*field;
  int want;
  const char *warning; // null: nothing logged
};

TEST_F(Params, ValueRulesTakeOrRefuseEachKey) {
  using P = parameterInfo;
  // Limits are tested on both sides of the boundary: an estream_interval of 5 is refused and stays
  // at 30, while 10 is taken. Several refusals are silent, such as max_jobclean 9, which leaves
  // 2000, and are recorded with a null warning so that a new message would be noticed.
  const ParamCase cases[] = {
      {"estream_interval: 5", &P::estream_interval, 30,
       "processParamConf: the minim value of estream_interval is 10; ignored"},
      {"estream_interval: 10", &P::estream_interval, 10, nullptr},
      {"max_periodic_task_interval: 29", &P::max_periodic_task_interval, 600,
       "processParamConf: the minim value of max_periodic_task_interval is 30; ignored"},
      {"max_periodic_task_interval: 30", &P::max_periodic_task_interval, 30, nullptr},
      {"max_jobid: '999998'", &P::maxJobId, INT_MAX,
       "processParamConf: max_jobid must be between 999999 and 2147483646"},
      {"max_jobid: '999999'", &P::maxJobId, 999999, nullptr},
      {"max_jobid: '2147483647'", &P::maxJobId, INT_MAX, "max_jobid must be between"},
      {"max_jobid: '2147483646'", &P::maxJobId, 2147483646, nullptr},
      {"max_jobclean: 9", &P::max_jobclean, 2000, nullptr},
      {"max_jobclean: 10", &P::max_jobclean, 10, nullptr},
      {"max_array_size: 1", &P::maxJobArraySize, INT_MAX, nullptr},
      {"max_array_size: 2", &P::maxJobArraySize, 2, nullptr},
      {"max_array_size: 2147483647", &P::maxJobArraySize, INT_MAX, nullptr},
      {"sched_interval: -3", &P::schedInterval, 4, nullptr},
      {"idle_action_trigger_duration: '0'", &P::idle_action_trigger_duration, 1,
       "processParamConf: idle_action_trigger_duration is incorrect. Ignored"},
      {"idle_action_trigger_duration: '7'", &P::idle_action_trigger_duration, 7, nullptr},
      {"mailonmaster: 'Yes'", &P::mailonmaster, 0, nullptr},
      {"mailonmaster: 'yes'", &P::mailonmaster, 1, nullptr},
      {"elastic_job: 'Y'", &P::elastic_job, 0, nullptr},
      {"user_view_alljobs: 'Y'", &P::user_view_alljobs, 1, nullptr},
      {"preemption_suspend: 'yes'", &P::preempt_slot_suspend, 1, nullptr},
      {"preemption_suspend: 'yes'\n  preemptable_resources: 'mem'", &P::preempt_slot_suspend, 0,
       "processParamConf: When preemtable resources are defined, preemption_suspend is turned off"},
      {"cgroup: 'cpu mem'", &P::cgroup, CGROUP_CTL_CPU | CGROUP_CTL_MEM, nullptr},
      {"job_accept_interval: -2", &P::jobAcceptInterval, -2, nullptr},
      {"max_vndata_num: 0", &P::maxEventFileNum, INT_MAX, nullptr},
      {"max_vndata_num: 12", &P::maxEventFileNum, 12, nullptr},
  };
  for (const ParamCase &c : cases) {
    // Each case needs a fresh holder because some values survive from one conversion to the next.
    // Without this, a value accepted by an earlier case could still be there when a later case
    // expects the default.
    SetUp();
    std::string log;
    parameterInfo *p = convert(std::string("general:\n  ") + c.general + "\n", &log);
    ASSERT_NE(p, nullptr) << c.general;
    EXPECT_EQ(p->*c.field, c.want) << c.general;
    // With no expected warning the log has to be completely empty; with one, the text is looked up
    // in the log by the shared helper.
    if (c.warning)
      expectLogged(log, c.warning, c.general);
    else
      EXPECT_EQ(log, "") << c.general;
  }
}

// The same holder is used for both conversions. The second one names a plain file, and the result
// is the default directory, not the valid one taken by the first call: a refused value does not
// bring back the earlier setting.
TEST_F(Params, EstreamDirMustNameAnExistingDirectory) {
  TempDir dir;
  std::string log;
  parameterInfo *p = convert("general:\n  estream_dir: " + dir.path() + "\n", &log);
  EXPECT_EQ(p->estream_dir, dir.path());
  EXPECT_EQ(log, "");
  std::string file = dir.write("plain", "x");
  p = convert("general:\n  estream_dir: " + file + "\n", &log);
  EXPECT_STREQ(p->estream_dir, "/tmp/.zelestream");
  expectLogged(
      log, ("processParamConf: the estream_dir <" + file + "> does not exist or not a directory")
               .c_str());
}

// Two conversions run on one holder, the second with nearly everything left out. This separates
// the values that fall back to their defaults whenever the document omits them from those that
// persist until a new value arrives.
TEST_F(Params, LaterCallsKeepWhatTheyDoNotResetAndResetTheRest) {
  parameterInfo *first = convert("general:\n"
                                 "  sched_interval: 10\n"
                                 "  estream_interval: 60\n"
                                 "  max_periodic_task_interval: 90\n"
                                 "  job_accept_interval: 3\n"
                                 "  default_queue: q1\n"
                                 "  elastic_job: 'yes'\n"
                                 "  cgroup: mem\n"
                                 "  max_jobclean: 50\n"
                                 "  egroup_update_interval: 8\n"
                                 "  mailto: admin\n"
                                 "scale:\n  scale_pend_time: 5\n  scale_queues: q1\n",
                                 nullptr, "  localdir: /var/loc\n");
  ASSERT_NE(first, nullptr);
  // These have to be checked now: the second conversion returns the same record, so afterwards
  // first shows the new values as well.
  EXPECT_EQ(first->estream_interval, 60);
  EXPECT_STREQ(first->scale_queues, "q1");
  paramConf *holder = pConf;
  parameterInfo *second = convert("general:\n  default_queue: q2\n");
  // Neither the holder nor the record is reallocated, so pointers taken from an earlier conversion
  // stay valid while the contents change under them.
  EXPECT_EQ(pConf, holder);
  EXPECT_EQ(second, first);
  // Reset on every call.
  EXPECT_EQ(second->estream_interval, 30);
  EXPECT_EQ(second->max_periodic_task_interval, 600);
  EXPECT_EQ(second->jobAcceptInterval, 0);
  EXPECT_EQ(second->cgroup, 0);
  EXPECT_EQ(second->max_jobclean, 2000);
  EXPECT_EQ(second->egroup_update_interval, 0);
  // Kept from the first call, or replaced by the new value.
  EXPECT_EQ(second->schedInterval, 10);
  EXPECT_EQ(second->elastic_job, 1);
  EXPECT_STREQ(second->defaultQueues, "q2");
  EXPECT_STREQ(second->mailto, "admin");
  EXPECT_EQ(second->scale_pend_time, 5);
  EXPECT_STREQ(second->scale_queues, "q1");
  EXPECT_STREQ(second->localdir, "/var/loc");
}

// The pend time acts as the switch for the whole scale section. Without it the idle time of 9 is
// ignored and stays at 5, and the action stays null; with a pend time of 2 the same idle time and
// action are taken.
TEST_F(Params, ScaleIsTakenOnlyWithAPendTime) {
  parameterInfo *p = convert("scale:\n  scale_idle_time: 9\n  scale_max_slots: 4\n"
                             "  scale_up_action: up\n");
  EXPECT_EQ(p->scale_idle_time, 5);
  EXPECT_EQ(p->scale_max_hosts, 0);
  EXPECT_EQ(p->scale_up_action, nullptr);
  p = convert("scale:\n  scale_pend_time: 2\n  scale_idle_time: 9\n  scale_max_slots: -4\n"
              "  scale_up_action: up\n  scale_sched_interval: 0\n");
  EXPECT_EQ(p->scale_pend_time, 2);
  EXPECT_EQ(p->scale_idle_time, 9);
  // The slot count of the document is stored in the field for hosts, and a negative number passes
  // through unchanged. The scheduling interval is stricter: its 0 is refused and the value stays
  // at 5.
  EXPECT_EQ(p->scale_max_hosts, -4);
  EXPECT_STREQ(p->scale_up_action, "up");
  EXPECT_EQ(p->scale_sched_interval, 5);
}

// The text holds a rate, a duration in minutes and a type. "3 2 1" gives rate 3, 2 * 60 = 120
// seconds and type 1. A missing, zero or negative duration becomes 300, and so does 99999999,
// whose product with 60 does not fit an int. A missing type becomes 0.
TEST(HostExceptParams, RateDurationAndType) {
  struct Case {
    const char *text;
    int rate, duration, type;
  } cases[] = {
      {"3 2 1", 3, 120, 1},  {"3", 3, 300, 0}, {"3 0 2", 3, 300, 2}, {"3 -1", 3, 300, 0},
      {"0 5 1", -1, -1, -1}, {"", -1, -1, -1}, {"x 5", -1, -1, -1},  {"2 99999999", 2, 300, 0},
  };
  for (const Case &c : cases) {
    parameterInfo p{};
    // The fields start at -1 so that an untouched field can be told from one set to 0. When the
    // rate is zero, missing or not a number, all three must still be -1 afterwards.
    p.hc_job_fail_rate = p.hc_job_fail_duration = p.hc_job_fail_type = -1;
    getHostExceptParams(c.text, &p);
    EXPECT_EQ(p.hc_job_fail_rate, c.rate) << c.text;
    EXPECT_EQ(p.hc_job_fail_duration, c.duration) << c.text;
    EXPECT_EQ(p.hc_job_fail_type, c.type) << c.text;
  }
  getHostExceptParams(nullptr, nullptr); // nothing to do, nothing touched
}

// ---- users ----------------------------------------------------------------------------------

struct UserLimits {
  int maxJobs, maxPend;
  float perProc;
  // Comparing the floats exactly is sound here because the expected values are exactly
  // representable and no arithmetic is done on them.
  bool operator==(const UserLimits &o) const {
    return maxJobs == o.maxJobs && maxPend == o.maxPend && perProc == o.perProc;
  }
};
// An INT_MAX stored in a float becomes this value: 2147483647 needs 31 significant bits, a float
// has 24, and the nearest representable number is 2 to the power 31.
constexpr float NOT_SET_F = 2147483648.0f;

// The map drops the order and folds repeated names, the last entry winning. Tests that care about
// duplicates or about the number of entries therefore check numUsers as well.
std::map<std::string, UserLimits> usersOf(const userConf *r) {
  std::map<std::string, UserLimits> out;
  for (int i = 0; i < r->numUsers; i++)
    out[r->users[i].user] = {r->users[i].maxJobs, r->users[i].maxPEND, r->users[i].procJobLimit};
  return out;
}

// Records given to the converter; their groups are the caller's, their users own names.
class Users : public ::testing::Test {
protected:
  // The table of users that the converter works on outlives a call, so users of an earlier test
  // would be appended to this test's records unless it is emptied first.
  void SetUp() override {
    clearWork();
    uConf = nullptr;
  }
  // The names and arrays belong to the records and go first. The registered group entries share
  // their texts with groups_, so only the entry itself is freed here, and the texts are released
  // once, at the end, through groups_.
  void TearDown() override {
    for (userConf *r : records_) {
      for (int i = 0; i < r->numUsers; i++) free(r->users[i].user);
      free(r->users);
      free(r);
    }
    // The registered user groups are the records' own; only the table entries go.
    for (int i = 0; i < numofugroups; i++) free(usergroups[i]);
    // The count has to drop together with the entries: groups are registered only while the table
    // is empty, so an old count would both leave dangling pointers and stop the next test from
    // registering its own.
    numofugroups = 0;
    clearWork();
    for (groupInfoEnt &g : groups_) freeGroupInfo(&g);
    uConf = nullptr;
  }
  // The record points straight into groups_, so all groups have to be added before it is made. A
  // later addGroupDef() could make the vector reallocate and leave ugroups pointing at freed
  // memory. The fixture frees the record in TearDown.
  userConf *record(bool withGroups) {
    auto *r = static_cast<userConf *>(calloc(1, sizeof(userConf)));
    if (withGroups) {
      r->numUgroups = int(groups_.size());
      r->ugroups = groups_.data();
    }
    records_.push_back(r);
    return r;
  }
  void addGroupDef(const char *name, const char *members) {
    groupInfoEnt g;
    initGroupInfo(&g);
    g.group = putstr_(name);
    g.memberList = putstr_(members);
    groups_.push_back(g);
  }
  // Passing a null record makes the converter allocate one; the test then has to put the result
  // into records_ itself, or it is not released.
  userConf *convert(const std::string &body, userConf *r, std::string *log = nullptr) {
    Store s(body);
    userConf *out = nullptr;
    std::string text = logged([&] { out = processUserConf(s.conf, r); });
    if (log) *log = text;
    return out;
  }
  std::vector<userConf *> records_;
  std::vector<groupInfoEnt> groups_;
};

TEST_F(Users, LimitsOfUsersAndOfGroupMembers) {
  // Membership comes from these definitions and not from the members text in the document: nosuch
  // lists u9 there, but it is not defined here, so the limit goes to an entry called nosuch and u9
  // does not appear at all.
  addGroupDef("g", "u1 u2");
  addGroupDef("everyone", "all");
  userConf *r = record(true);
  std::string log;
  userConf *out = convert("usergroups:\n"
                          "  - {name: g, members: u1 u2, usermaxslots: '-1', usermaxpend: '4'}\n"
                          "  - {name: everyone, members: all, usermaxslots: '3'}\n"
                          "  - {name: nosuch, members: u9, usermaxslots: ''}\n"
                          "users:\n"
                          "  - {name: u3, maxslots: '-1'}\n"
                          "  - {name: u4, maxslots: '6', maxpend: ''}\n"
                          "  - {name: u3, maxslots: '9'}\n"
                          "  - {name: u1, maxslots: '2', maxpend: '-5'}\n",
                          r, &log);
  ASSERT_EQ(out, r);
  EXPECT_EQ(uConf, r);
  std::map<std::string, UserLimits> want = {
      {"u1", {2, INT_MAX - 1, NOT_SET_F}},       // the user entry replaces the member entry
      {"u2", {INT_MAX, 4, NOT_SET_F}},           // a negative member limit means none
      {"all", {3, INT_MAX, NOT_SET_F}},          // a group of everybody
      {"nosuch", {INT_MAX, INT_MAX, NOT_SET_F}}, // an unknown group stands for itself
      {"u3", {INT_MAX - 1, INT_MAX, NOT_SET_F}}, // a negative own limit: one below none
      {"u4", {6, INT_MAX, NOT_SET_F}},
  };
  EXPECT_EQ(usersOf(r), want);
  // The map has six names as well, so this shows that no user was listed twice and hidden by the
  // folding in usersOf().
  EXPECT_EQ(r->numUsers, 6);
  expectLogged(log, "processUserConf: user <u3> redefined, using previous definition");
}

TEST_F(Users, NullRecordGivesANewOne) {
  userConf *out = convert("users:\n  - {name: u1, maxslots: '5'}\n", nullptr);
  ASSERT_NE(out, nullptr);
  // The converter allocated this record, so it is handed to the fixture, which frees it with the
  // others.
  records_.push_back(out);
  EXPECT_EQ(uConf, out);
  EXPECT_EQ(out->numUgroups, 0);
  EXPECT_EQ(usersOf(out), (std::map<std::string, UserLimits>{{"u1", {5, INT_MAX, NOT_SET_F}}}));
}

// The work table collects users over calls, and each call appends the whole table to the record it
// is given. The limits in a record are copies taken at that moment.
TEST_F(Users, SuccessiveCallsAddToTheWorkTableAndAppendItWhole) {
  userConf *a = record(false);
  convert("users:\n  - {name: u1, maxslots: '5'}\n", a);
  userConf *b = record(false);
  convert("users:\n  - {name: u1, maxslots: '7'}\n  - {name: u2}\n", b);
  // The second call replaced u1's work entry; the first record keeps its own copy.
  EXPECT_EQ(usersOf(a), (std::map<std::string, UserLimits>{{"u1", {5, INT_MAX, NOT_SET_F}}}));
  EXPECT_EQ(usersOf(b), (std::map<std::string, UserLimits>{{"u1", {7, INT_MAX, NOT_SET_F}},
                                                           {"u2", {INT_MAX, INT_MAX, NOT_SET_F}}}));
  // A third call with the same record appends the whole table again.
  convert("", b);
  // The record already held u1 and u2 and receives the unchanged table once more, 2 + 2 = 4
  // entries, so index 2 is u1 again. An empty document does not mean that nothing is added.
  EXPECT_EQ(b->numUsers, 4);
  EXPECT_STREQ(b->users[2].user, "u1");
}

// The second document gives g the member x, but the table is no longer empty, so the definition
// registered first stays in force and the limit of 1 reaches u2.
TEST_F(Users, GroupsAreRegisteredOnlyIntoAnEmptyTable) {
  addGroupDef("g", "u1 u2");
  userConf *r = record(true);
  convert("", r);
  ASSERT_EQ(numofugroups, 1);
  EXPECT_STREQ(usergroups[0]->group, "g");
  convert("usergroups:\n  - {name: g, members: x, usermaxslots: '1'}\n", r);
  EXPECT_EQ(numofugroups, 1);
  EXPECT_EQ(usersOf(r).at("u2").maxJobs, 1);
}

// ---- hosts and host groups ------------------------------------------------------------------

class Hosts : public ::testing::Test {
protected:
  void SetUp() override { clearWork(); }
  void TearDown() override {
    // The table entries share the record's texts: the entries go, the record's texts once.
    freeWorkHost(0);
    clearWork();
    releaseRecords();
    // The converter leaves hConf pointing at the record it was given, which is a member of this
    // fixture or a local of a test, so the pointer must not outlive the test.
    hConf = nullptr;
  }
  // Must run only after the work tables have dropped their entries, since those share these texts.
  // A host record gives up its name alone, while a group record is released with all it holds.
  void releaseRecords() {
    for (hostInfoEnt &h : hostRecs_) free(h.host);
    for (groupInfoEnt &g : groupRecs_) freeGroupInfo(&g);
    hostRecs_.clear();
    groupRecs_.clear();
  }
  // Releases the previous record first, so one record is live at a time and an earlier returned
  // pointer shows the new contents. The vectors are filled completely before their data pointers
  // are stored; adding to them afterwards could invalidate those pointers.
  hostConf *record(const std::vector<const char *> &hosts,
                   const std::vector<std::pair<const char *, const char *>> &groups) {
    releaseRecords();
    for (const char *h : hosts) {
      hostInfoEnt e;
      initHostInfo(&e);
      e.host = putstr_(h);
      hostRecs_.push_back(e);
    }
    for (auto [name, members] : groups) {
      groupInfoEnt g;
      initGroupInfo(&g);
      g.group = putstr_(name);
      g.memberList = putstr_(members);
      groupRecs_.push_back(g);
    }
    conf_ = {int(hostRecs_.size()), hostRecs_.data(), int(groupRecs_.size()), groupRecs_.data()};
    return &conf_;
  }
  Cluster cluster_;
  std::vector<hostInfoEnt> hostRecs_;
  std::vector<groupInfoEnt> groupRecs_;
  hostConf conf_{};
};

// Registers three records in turn and watches how each one affects the tables. Only the first
// meets empty ones.
TEST_F(Hosts, RegistrationFillsOnlyEmptyTables) {
  hostConf *h = record({"h1", "h2"}, {{"hg", "h1"}});
  clusterInfo info{};
  clusterConf cl{&info, 0, nullptr, 0, nullptr};
  EXPECT_EQ(processHostConf(nullptr, h, &cl), h);
  EXPECT_EQ(hConf, h);
  ASSERT_NE(cConf, nullptr);
  // The cluster configuration is copied into storage of its own, so the caller's local may go
  // away, but the copy is shallow: clinfo is still the caller's pointer.
  EXPECT_NE(cConf, &cl);
  EXPECT_EQ(cConf->clinfo, &info);
  ASSERT_EQ(numofhosts, 2);
  ASSERT_NE(getHostData("h2"), nullptr);
  // Comparing pointers, not texts, proves that the table shares the record's name. This is why the
  // table entries have to be dropped before releaseRecords() frees the names.
  EXPECT_EQ(getHostData("h2")->host, hostRecs_[1].host);
  ASSERT_EQ(numofhgroups, 1);
  EXPECT_EQ(getHGrpData("hg")->memberList, groupRecs_[0].memberList);
  // A second record with more hosts leaves the host table alone; the group count differs,
  // so the group table is refilled.
  hostConf second = {1, hostRecs_.data(), 0, nullptr};
  processHostConf(nullptr, &second, nullptr);
  EXPECT_EQ(numofhosts, 2);
  EXPECT_EQ(numofhgroups, 1);
  groupInfoEnt extra;
  initGroupInfo(&extra);
  // The name is a string literal and must not be freed. That holds because extra is not among
  // groupRecs_, and because the teardown drops the table entries without their texts.
  extra.group = const_cast<char *>("hg2");
  groupInfoEnt two[] = {groupRecs_[0], extra};
  // Two groups against one registered: the table is refilled and hg2 can be found. The first
  // element shares its texts with groupRecs_[0], which remains their one owner.
  hostConf third = {0, nullptr, 2, two};
  processHostConf(nullptr, &third, nullptr);
  ASSERT_EQ(numofhgroups, 2);
  EXPECT_NE(getHGrpData("hg2"), nullptr);
}

TEST_F(Hosts, GroupMembersAreRebuiltAgainstTheRegisteredHosts) {
  struct Case {
    const char *members;
    const char *want;
    bool warned;
  } cases[] = {
      {"h1 h2", "h1 h2", false},
      {"h2 all", "all", false},
      {"h1 h1 h2", "h1", false}, // the refused repeat ends the list
      {"all ~h1", "h2 h3", false},
      {"~h1", "~h1", true}, // nothing to take the negation from: the text is kept
      {"", "", true},
  };
  for (const Case &c : cases) {
    // The tables must be empty before each case, since registration does not replace the hosts
    // already there, and record() then frees the texts of the previous case.
    clearWork();
    hostConf *h = record({"h1", "h2", "h3"}, {{"hg", c.members}});
    groupInfoEnt &g = groupRecs_[0];
    // Nothing else in this loop registers the record, so the lookup of hg below also shows that
    // the check fills the tables from h by itself.
    std::string log = logged([&] { checkHGroupMembers(&g, h, nullptr); });
    EXPECT_STREQ(g.memberList, c.want) << c.members;
    // The work table's entry of the group follows the new list.
    EXPECT_EQ(getHGrpData("hg")->memberList, g.memberList) << c.members;
    if (c.warned)
      expectLogged(log, "checkHGroupMembers: hostgroup <hg> members definition error", c.members);
    // The entries must go before the next record() call releases the texts they share.
    freeWorkHost(0);
  }
}

TEST_F(Hosts, AddedGroupIsFoundThroughTheTable) {
  // The table stores this very pointer and not a copy, so the entry has to come from the heap and
  // the table becomes its owner. A null group is refused with 0 and the count does not change.
  groupInfoEnt *g = static_cast<groupInfoEnt *>(malloc(sizeof(groupInfoEnt)));
  initGroupInfo(g);
  g->group = putstr_("added");
  g->memberList = putstr_("h1");
  EXPECT_EQ(confAddHGroup(g), 1);
  EXPECT_EQ(getHGrpData("added"), g);
  EXPECT_EQ(numofhgroups, 1);
  EXPECT_EQ(confAddHGroup(nullptr), 0);
  // No record shares these texts, so the table is released with 1, where the tests with shared
  // texts use 0; otherwise the name and the member list would have no one to free them.
  freeWorkHost(1);
}

// ---- run limits --------------------------------------------------------------------------------

TEST(RunLimit2, DefaultAndMaximumPairs) {
  struct Case {
    const char *key, *value;
    int kind, def, max;
    const char *error;
    // Follows from error unless a case overrides it. The case "60 30" does so: a default above the
    // maximum is logged and lowered to 1800, but vnserrno is left at 0.
    bool warns = error != nullptr; // vnserrno 78
  } cases[] = {
      {"RUNLIMIT", "30", VN_RLIMIT_RUN, INT_MAX, 1800, nullptr},
      {"RUNLIMIT", "10 30", VN_RLIMIT_RUN, 600, 1800, nullptr},
      {"RUNLIMIT", "60 30", VN_RLIMIT_RUN, 1800, 1800,
       "parseCpuAndRunLimit2: The default RUNLIMIT 3600 should not be greater than the max "
       "RUNLIMIT 1800; ignoring the default RUNLIMIT and using max RUNLIMIT also as default "
       "RUNLIMIT",
       false},
      {"RUNLIMIT", "1:30/h1 120", VN_RLIMIT_RUN, 5400, 7200, nullptr},
      {"RUNLIMIT", "10 20 30 40", VN_RLIMIT_RUN, 600, 1200,
       "parseCpuAndRunLimit2: Configured RUNLIMIT for queue has extra parameters: 30 40, ignored"},
      {"CPULIMIT", "5", VN_RLIMIT_CPU, INT_MAX, 300, nullptr},
      {"ANYTHING", "5", VN_RLIMIT_RUN, INT_MAX, 300, nullptr},
      {"RUNLIMIT", "abc", VN_RLIMIT_RUN, INT_MAX, INT_MAX, "isn't a positive integer"},
  };
  for (const Case &c : cases) {
    queueInfoEnt q;
    initQueueInfo(&q);
    vnserrno = 0;
    int rc = 0;
    std::string log = logged([&] { rc = parseCpuAndRunLimit2(&q, c.key, c.value); });
    // The return value is 1 even for "abc", so it tells a caller nothing about a refused value;
    // the warning shows in vnserrno and in the log.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(q.defLimits[c.kind], c.def) << c.value;
    EXPECT_EQ(q.rLimits[c.kind], c.max) << c.value;
    // The host named after the slash in "1:30/h1" is accepted but not stored, and the limit is not
    // scaled by it.
    EXPECT_EQ(q.hostSpec, nullptr) << c.value;
    // Checks that the value lands in one slot only: a CPU limit must leave the run limit at
    // INT_MAX and the other way round.
    int other = c.kind == VN_RLIMIT_RUN ? VN_RLIMIT_CPU : VN_RLIMIT_RUN;
    EXPECT_EQ(q.rLimits[other], INT_MAX) << c.value;
    if (c.error)
      expectLogged(log, c.error, c.value);
    else
      EXPECT_EQ(log, "") << c.value;
    EXPECT_EQ(vnserrno, c.warns ? VNSE_CONF_WARNING : 0) << c.value;
    freeQueueInfo(&q);
  }
}

} // namespace

// ---- queues -------------------------------------------------------------------------------------

// The queue record lives for the process; every test starts with none and empty tables.
class Queues : public ::testing::Test {
protected:
  void SetUp() override {
    dropQueues();
    Params::dropHolder();
    // The position in this list is the load index that the threshold tests use: 0 for r15s, 1 for
    // ut and 2 for mem. The order type matters too, since an unset threshold of a decreasing index
    // has the opposite sign.
    const struct {
      const char *name;
      int order;
    } rows[] = {{"r15s", INCR}, {"ut", INCR}, {"mem", DECR}};
    for (const auto &r : rows) {
      resItem item{};
      snprintf(item.name, sizeof item.name, "%s", r.name);
      item.orderType = r.order;
      items_.push_back(item);
    }
    // The info record points into items_, which therefore must not grow after this. Setting nRes
    // and numIndx to the same number makes each entry a load index.
    info_.resTable = items_.data();
    info_.nRes = info_.numIndx = int(items_.size());
  }
  void TearDown() override {
    dropQueues();
    Params::dropHolder();
  }
  // The order matters: first the table's copies, whose texts belong to the record, then the window
  // lists of the thresholds, which need numQueues and so must go before the record is released,
  // and last the record itself.
  static void dropQueues() {
    freeWorkQueue(0); // the table holds copies that share the record's texts
    if (!qConf) return;
    for (int i = 0; qConf->thresholdConf && i < qConf->numQueues; i++)
      freeThresholdConf(&qConf->thresholdConf[i]);
    freeQConf(qConf, 1);
    free(qConf);
    qConf = nullptr;
  }
  // Converts general then queues, as a scheduler does.
  queueConf *convert(const std::string &body, std::string *log = nullptr) {
    Store s(body);
    queueConf *out = nullptr;
    std::string text = logged([&] {
      // The queue converter reads the parameters set by this call: the scheduling interval enters
      // the slot hold time, and the general job_accept_interval applies to a queue that gives
      // none.
      processParamConf(s.conf);
      out = processQueueConf(s.conf, &info_);
    });
    if (log) *log = text;
    return out;
  }
  // A missing queue is reported as a failure, and the caller gets a freshly initialized static
  // record, so its remaining checks run on defined values. The reference must not be kept over
  // dropQueues().
  queueInfoEnt &queueNamed(const char *name) {
    for (int i = 0; qConf && i < qConf->numQueues; i++)
      if (strcmp(qConf->queues[i].queue, name) == 0) return qConf->queues[i];
    ADD_FAILURE() << "no queue " << name;
    static queueInfoEnt none;
    initQueueInfo(&none);
    return none;
  }
  std::vector<resItem> items_;
  vnInfo info_{};
};

// The second entry is dropped as a whole: its maxslots of 9 is not merged into the first, so
// maxJobs stays INT_MAX. The number in the message counts entries from 0.
TEST_F(Queues, RedefinedNameKeepsTheFirstEntryOnly) {
  std::string log;
  vnserrno = 0;
  queueConf *q = convert("queues:\n"
                         "  - {name: normal, priority: 30, description: first}\n"
                         "  - {name: normal, priority: 40, description: second, maxslots: '9'}\n"
                         "  - {name: short, priority: 50}\n",
                         &log);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->numQueues, 2);
  EXPECT_STREQ(q->queues[0].queue, "normal");
  EXPECT_EQ(q->queues[0].priority, 30);
  EXPECT_STREQ(q->queues[0].description, "first");
  EXPECT_EQ(q->queues[0].maxJobs, INT_MAX);
  EXPECT_EQ(q->queues[0].schedDelay, 0);
  EXPECT_STREQ(q->queues[1].queue, "short");
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
  expectLogged(log, "processQueueConf: the queue #1 with name <normal> redefined, ignoring");
  // Searches again from just after the first hit; finding nothing shows that the redefinition is
  // reported exactly once.
  EXPECT_EQ(log.find("redefined", log.find("redefined") + 1), std::string::npos) << log;
  // The work table was empty, so it now lists the queues.
  ASSERT_EQ(numofqueues, 2);
  EXPECT_STREQ(getQueueData("short")->queue, "short");
}

// Gives one queue many keys at once, so that each rule is also tested for not disturbing the
// others.
TEST_F(Queues, KeyRulesOfOneQueue) {
  std::string log;
  queueConf *q = convert("general:\n  sched_interval: 4\n  cgroup: cpu mem\n"
                         "  job_accept_interval: 2\n"
                         "queues:\n"
                         "  - name: q\n"
                         "    priority: 1\n"
                         "    slotreservetime: '10'\n"
                         "    job_idle: '0.2'\n"
                         "    runlimit: '60 30'\n"
                         "    stop_action: chkpnt\n"
                         "    kill_action: kill -9\n"
                         "    memlimit: percore\n"
                         "    cgroup: remove\n"
                         "    exclusive: Enforce\n"
                         "    interactive: N\n"
                         "    users: ALL\n"
                         "    hosts: h1 h2\n"
                         "    usermaxslots: '-1'\n"
                         "    hostmaxslots: '0'\n"
                         "    preemption: 'low'\n"
                         "    jobsizes: ['4/2', '/8', '16']\n"
                         "    nice: 5\n"
                         "    ptime_limit: '3'\n"
                         "    dedicated: 'Yes'\n"
                         "    vgpu: 'yes'\n"
                         "    rerunonhostfail: 'Y'\n"
                         "    gpu_enforce: 'y'\n",
                         &log);
  ASSERT_NE(q, nullptr);
  queueInfoEnt &e = queueNamed("q");
  // The reservation time of 10 minutes is 600 seconds, and divided by the interval of 4 that makes
  // 150 scheduling rounds.
  EXPECT_EQ(e.slotHoldTime, 150);
  EXPECT_FLOAT_EQ(e.job_idle, 0.2f);
  EXPECT_EQ(e.detect_idle_after, 20);
  EXPECT_EQ(e.idle_action, nullptr);
  EXPECT_EQ(e.defLimits[VN_RLIMIT_RUN], 1800);
  EXPECT_EQ(e.rLimits[VN_RLIMIT_RUN], 1800);
  EXPECT_STREQ(e.suspendActCmd, "SIG_CHKPNT");
  EXPECT_STREQ(e.terminateActCmd, "kill -9");
  EXPECT_EQ(e.rLimits[VN_RLIMIT_RSS], INT_MAX);
  EXPECT_EQ(e.defLimits[VN_RLIMIT_RSS], INT_MAX);
  // The general section turns on cpu and mem, but the queue's own "remove" wins and leaves nothing
  // enabled.
  EXPECT_EQ(e.cgroup, 0);
  // The word ALL is stored as no list, which is different from a list with that word in it.
  EXPECT_EQ(e.userList, nullptr);
  EXPECT_STREQ(e.hostList, "h1 h2");
  // A negative user limit becomes INT_MAX, meaning no limit, whereas the host limit of 0 is kept
  // as a real zero.
  EXPECT_EQ(e.userJobLimit, INT_MAX);
  EXPECT_EQ(e.hostJobLimit, 0);
  EXPECT_STREQ(e.preemption, "PREEMPTIVE[low]");
  ASSERT_EQ(e.njsize, 3);
  // Each size entry is split at the slash into the two arrays: "4/2" gives 4 and 2, "/8" gives 0
  // and 8, and "16" gives 16 and 0. A missing half is stored as 0, so both arrays have the same
  // length.
  EXPECT_EQ((std::vector<int>(e.jsizes, e.jsizes + 3)), (std::vector<int>{4, 0, 16}));
  EXPECT_EQ((std::vector<int>(e.gsizes, e.gsizes + 3)), (std::vector<int>{2, 8, 0}));
  EXPECT_EQ(e.nice, 5);
  EXPECT_EQ(e.rLimits[7], 180);
  EXPECT_EQ(e.acceptIntvl, 2);
  // The whole word is compared, so a flag set by mistake fails the test as surely as a missing
  // one. The idle rule contributes 0x400000 alone, because this queue gives no idle action.
  const int bits = 0x400000 | 0x200000 | 0x8000000 | 0x201 | 0x800 | 0x10 | 0x10000 | 0x1000000;
  EXPECT_EQ(e.qAttrib, bits) << std::hex << e.qAttrib; // dedicated wants a lower-case y
}

// The bad key stands before runlimit and description, so checking those two proves that the
// conversion goes on after a refusal and does not give up the queue.
TEST_F(Queues, RefusedValuesWarnAndTheRestIsConverted) {
  struct Case {
    const char *keys;
    const char *warning;
  } cases[] = {
      {"job_idle: '1.5 5 kill'", "processQueueConf: In correct job idle parameter for queue <q>. "
                                 "Ignored"},
      {"job_idle: 'x'", "In correct job idle parameter for queue <q>"},
      {"maxslots: '1x'", "processQueueConf: queue <q> maxslots <1x> invalid"},
      {"job_accept_interval: '-1'", "processQueueConf: params: job_accept_interval -1 invalid. "
                                    "Ignored"},
      {"ptime_limit: '0'", "processQueueConf: queue <q> ptime_limit value <0> invalid; ignored"},
      {"filelimit: '-4'", "processQueueConf: FILELIMIT value <-4> cannot be negative"},
      {"swaplimit: 'big'", "processQueueConf: SWAPLIMIT value <big> cannot be negative"},
  };
  for (const Case &c : cases) {
    // Flags and values of a queue persist over conversions, so each case needs a new record;
    // otherwise the checks for untouched defaults could see what an earlier case left.
    dropQueues();
    vnserrno = 0;
    std::string log;
    convert(std::string("queues:\n  - name: q\n    priority: 1\n    ") + c.keys +
                "\n    runlimit: '30'\n    description: d\n",
            &log);
    queueInfoEnt &e = queueNamed("q");
    expectLogged(log, c.warning, c.keys);
    EXPECT_EQ(vnserrno, VNSE_CONF_WARNING) << c.keys;
    EXPECT_EQ(e.qAttrib & 0xc00000, 0) << c.keys;
    EXPECT_EQ(e.rLimits[VN_RLIMIT_RUN], 1800) << c.keys;
    EXPECT_STREQ(e.description, "d") << c.keys;
    // Checked for every case and not only for the key in question: a refused maxslots or
    // ptime_limit must leave its field at INT_MAX, and no other refusal may touch it.
    EXPECT_EQ(e.maxJobs, INT_MAX) << c.keys;
    EXPECT_EQ(e.rLimits[7], INT_MAX) << c.keys;
  }
}

TEST_F(Queues, IdleRuleWithDetectionTimeAndAction) {
  queueConf *q = convert("queues:\n  - {name: q, priority: 1, job_idle: '0.5 7 requeue'}\n");
  ASSERT_NE(q, nullptr);
  // The reference stays usable through the second conversion below, because the queue is updated
  // in place and not reallocated.
  queueInfoEnt &e = q->queues[0];
  EXPECT_FLOAT_EQ(e.job_idle, 0.5f);
  EXPECT_EQ(e.detect_idle_after, 7);
  EXPECT_STREQ(e.idle_action, "requeue");
  EXPECT_EQ(e.qAttrib & 0xc00000, 0xc00000);
  // A later value without an action releases the earlier one; the action bit stays set.
  convert("queues:\n  - {name: q, priority: 1, job_idle: '1'}\n");
  EXPECT_EQ(e.idle_action, nullptr);
  EXPECT_EQ(e.detect_idle_after, 20);
  EXPECT_EQ(e.qAttrib & 0xc00000, 0xc00000);
}

// A threshold without a time window goes to the arrays at the index of its resource, so r15s fills
// position 0 with 0.7 for scheduling and 2.5 for stopping. One with a window goes to the list in
// thresholdConf, which explains the count of 1.
TEST_F(Queues, ThresholdsGoToTheArraysAndTheWindowedList) {
  queueConf *q = convert("queues:\n"
                         "  - name: q\n"
                         "    priority: 1\n"
                         "    thresholds: ['r15s 0.7/2.5', 'ut 0.2/0.5 8:00-18:00']\n");
  ASSERT_NE(q, nullptr);
  queueInfoEnt &e = q->queues[0];
  ASSERT_EQ(e.nIdx, 3);
  EXPECT_FLOAT_EQ(e.loadSched[0], 0.7f);
  EXPECT_FLOAT_EQ(e.loadStop[0], 2.5f);
  EXPECT_EQ(e.loadSched[2], -VN_THRESHOLD_NOT_SET); // a decreasing index left unset
  EXPECT_EQ(q->thresholdConf[0].numThreshold, 1);
  // Every later call adds its windowed thresholds to the list.
  convert("queues:\n  - {name: q, priority: 1, thresholds: ['ut 0.3/0.6 8:00-9:00']}\n");
  // Unlike the arrays, the list is not replaced: the 8:00-9:00 entry joins the 8:00-18:00 one.
  // Repeated conversions make it longer each time.
  EXPECT_EQ(q->thresholdConf[0].numThreshold, 2);
}

TEST_F(Queues, AQueueFileReadAfterTheConverterReleasesItsWindowedThresholds) {
  queueConf *q = convert("queues:\n"
                         "  - name: q\n"
                         "    priority: 1\n"
                         "    thresholds: ['ut 0.2/0.5 8:00-18:00', 'r15s 1/2 9:00-10:00']\n"
                         "  - {name: r, priority: 2, thresholds: ['mem 100/50 20:00-6:00']}\n");
  ASSERT_NE(q, nullptr);
  ASSERT_NE(q->thresholdConf, nullptr);
  ASSERT_EQ(q->thresholdConf[0].numThreshold, 2);
  ASSERT_EQ(q->thresholdConf[1].numThreshold, 1);
  // The reader starts by releasing the previous result: the leak checker of the sanitizer
  // build catches window lists left behind.
  TempDir dir;
  lsConf *conf = vnGetConf(
      dir.write("lsb.queues", "Begin Queue\nQUEUE_NAME = normal\nPRIORITY = 30\nEnd Queue\n")
          .c_str());
  ASSERT_NE(conf, nullptr);
  // The file reader returns the same holder that the converter filled, so both work on one
  // process-wide record, and whichever runs second has to release the other's data.
  std::string log = logged([&] { EXPECT_EQ(vnReadQueue(conf, &info_, 0, nullptr), q); });
  vnFreeConf(conf);
  // The section file has no windowed thresholds, so the pointer must be null; an old array would
  // describe queues that no longer exist.
  EXPECT_EQ(q->thresholdConf, nullptr) << log;
  ASSERT_EQ(q->numQueues, 1) << log;
  EXPECT_STREQ(q->queues[0].queue, "normal");
}

// The set of queues is fixed by the first conversion. Later ones look up each name and update what
// they find, so the unknown c is skipped and b, which is not mentioned, keeps its stop action.
TEST_F(Queues, LaterCallsKeepTheQueueSetAndEarlierValues) {
  queueConf *q = convert("queues:\n"
                         "  - {name: a, priority: 1, description: one, exclusive: 'y'}\n"
                         "  - {name: b, priority: 2, stop_action: SIGSTOP}\n");
  ASSERT_NE(q, nullptr);
  queueInfoEnt *a = getQueueData("a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->description, "one");
  queueConf *again = convert("queues:\n"
                             "  - {name: c, priority: 9}\n"
                             "  - {name: a, priority: 5, description: two}\n");
  EXPECT_EQ(again, q);
  ASSERT_EQ(q->numQueues, 2); // c is not added, b stays
  EXPECT_EQ(queueNamed("a").priority, 5);
  EXPECT_STREQ(queueNamed("a").description, "two");
  EXPECT_EQ(queueNamed("a").qAttrib & 0x1, 0x1); // flags once set stay set
  EXPECT_STREQ(queueNamed("b").suspendActCmd, "SIGSTOP");
  // The work table follows the record: its entry shows the new text, not a released one.
  ASSERT_EQ(numofqueues, 2);
  EXPECT_STREQ(getQueueData("a")->description, "two");
  EXPECT_EQ(getQueueData("c"), nullptr);
}

// The hold time counts scheduling rounds, the minutes times 60 divided by the interval, so a
// fraction of a round is lost in the integer division.
TEST_F(Queues, SlotHoldTimeFollowsTheSchedulerInterval) {
  convert("general:\n  sched_interval: 7\nqueues:\n  - {name: q, priority: 1, "
          "slotreservetime: '10'}\n");
  EXPECT_EQ(queueNamed("q").slotHoldTime, 85); // 600 / 7, toward zero
  dropQueues();
  // dropQueues() leaves the parameters alone, so the interval is still 7. Even after the division
  // the result would be about 18.4 billion, too large for an int, so the value is refused: the
  // hold time stays at INT_MAX and its flag is not set.
  convert("queues:\n  - {name: q, priority: 1, slotreservetime: '2147483647'}\n");
  EXPECT_EQ(queueNamed("q").slotHoldTime, INT_MAX);
  EXPECT_EQ(queueNamed("q").qAttrib & 0x200000, 0);
}

// ---- limits -------------------------------------------------------------------------------------

// Limits resolve queues, hosts and users against the registered ones: queues normal and
// short, hosts h1..h3, users u1 and u2.
class Limits : public Queues {
protected:
  // The tables are emptied before anything is registered, because hosts enter only an empty table.
  // Queues, hosts and users have to be in place before a test calls limits(), which resolves names
  // against them.
  void SetUp() override {
    Queues::SetUp();
    clearWork();
    convert("queues:\n  - {name: normal, priority: 1}\n  - {name: short, priority: 2}\n");
    for (const char *h : {"h1", "h2", "h3"}) {
      hostInfoEnt e;
      initHostInfo(&e);
      // The names are literals and are not freed: the teardown drops the table entries without
      // their texts and does not release the host records' names.
      e.host = const_cast<char *>(h);
      hostRecs_.push_back(e);
    }
    hosts_ = {int(hostRecs_.size()), hostRecs_.data(), 0, nullptr};
    processHostConf(nullptr, &hosts_, nullptr);
    // The store is needed only for this call. With a null record the converter allocates one, and
    // the fixture keeps it for the teardown to free.
    Store users("users:\n  - {name: u1}\n  - {name: u2}\n");
    users_ = processUserConf(users.conf, nullptr);
  }
  void TearDown() override {
    Queues::TearDown(); // the queue table's copies first: they share the record's texts
    for (int i = 0; i < users_->numUsers; i++) free(users_->users[i].user);
    free(users_->users);
    free(users_);
    uConf = nullptr;
    freeWorkHost(0);
    hConf = nullptr;
    clearWork();
  }
  // The returned result lives for the process and is reused by later calls, so it must not be
  // freed. Null means that the call found no valid limit, not that there are none in effect.
  resLimitConf *limits(const std::string &body, std::string *log = nullptr) {
    Store s(body);
    resLimitConf *out = nullptr;
    std::string text = logged([&] { out = processLimitConf(s.conf, &info_); });
    if (log) *log = text;
    return out;
  }
  Cluster cluster_;
  std::vector<hostInfoEnt> hostRecs_;
  hostConf hosts_{};
  userConf *users_ = nullptr;
};

// The keys are deliberately written in another order than the one expected: the converter lists
// consumers in its own fixed order, queues, projects, hosts, per user, whatever the document does.
TEST_F(Limits, ConsumersInTheirOrderAndResourcesResolved) {
  std::string log;
  resLimitConf *r = limits("limits:\n"
                           "  - name: l1\n"
                           "    per_user: all\n"
                           "    hosts: h1 h2\n"
                           "    queues: normal\n"
                           "    projects: p1\n"
                           "    slots: '10'\n"
                           "    jobs: '[5 8:00-18:00]'\n"
                           "    admin: boss\n",
                           &log);
  ASSERT_NE(r, nullptr) << log;
  ASSERT_EQ(r->nLimit, 1);
  const resLimit &l = r->limits[0];
  EXPECT_STREQ(l.name, "l1");
  EXPECT_STREQ(l.admin, "boss");
  ASSERT_EQ(l.nConsumer, 4);
  const int order[] = {LIMIT_CONSUMER_QUEUES, LIMIT_CONSUMER_PROJECTS, LIMIT_CONSUMER_HOSTS,
                       LIMIT_CONSUMER_PER_USER};
  for (int i = 0; i < 4; i++) EXPECT_EQ(l.consumers[i].consumer, order[i]) << i;
  // The def field holds the text as written and value the list after resolving; for a single plain
  // queue name the two are equal.
  EXPECT_STREQ(l.consumers[0].def, "normal");
  EXPECT_STREQ(l.consumers[0].value, "normal");
  EXPECT_STREQ(l.consumers[1].value, "p1");
  EXPECT_STREQ(l.consumers[2].value, "h1 h2");
  EXPECT_STREQ(l.consumers[3].def, "all");
  ASSERT_EQ(l.nRes, 2);
  EXPECT_EQ(l.res[0].res, LIMIT_RESOURCE_SLOTS);
  EXPECT_FLOAT_EQ(l.res[0].value, 10);
  EXPECT_EQ(l.res[1].res, LIMIT_RESOURCE_JOBS);
  // The bracket form "[5 8:00-18:00]" carries a time window after the number, and the window is
  // stored apart from the value.
  EXPECT_STREQ(l.res[1].windows, "8:00-18:00");
}

TEST_F(Limits, BadLimitsAreDroppedAndNoValidLimitKeepsThePreviousResult) {
  resLimitConf *first = limits("limits:\n  - {name: keep, per_host: h1, slots: '2'}\n");
  ASSERT_NE(first, nullptr);
  const struct {
    const char *entry;
    const char *name;
  } bad[] = {
      {"{name: noresource, per_user: u1}", "noresource"},
      {"{name: noconsumer, slots: '3'}", "noconsumer"},
      {"{name: badqueue, queues: nosuch, slots: '3'}", "badqueue"},
      {"{name: badvalue, per_host: h1, slots: '[10'}", "badvalue"},
  };
  for (const auto &b : bad) {
    std::string log;
    EXPECT_EQ(limits(std::string("limits:\n  - ") + b.entry + "\n", &log), nullptr) << b.entry;
    expectLogged(log,
                 (std::string("processLimitConf: Bad limit definition <") + b.name +
                  ">. Missing fields. Ignored")
                     .c_str(),
                 b.entry);
  }
  // The earlier result is untouched by the calls that found nothing valid.
  ASSERT_EQ(first->nLimit, 1);
  EXPECT_STREQ(first->limits[0].name, "keep");
  EXPECT_STREQ(first->limits[0].consumers[0].value, "h1");
}

TEST_F(Limits, RedefinedNamesAreBothKeptAndLaterCallsReplaceTheResult) {
  std::string log;
  resLimitConf *r = limits("limits:\n"
                           "  - {name: twice, per_host: h1, slots: '1'}\n"
                           "  - {name: gone, per_user: u1}\n"
                           "  - {name: twice, per_queue: short, jobs: '2'}\n",
                           &log);
  ASSERT_NE(r, nullptr);
  expectLogged(log,
               "processLimitConf: limit name <twice> redefined. Both limits will be in effect");
  // Of three entries two remain: "gone" names a consumer but no resource and is dropped. The
  // second "twice" therefore moves to index 1, where its per_queue consumer tells it from the
  // first.
  ASSERT_EQ(r->nLimit, 2);
  EXPECT_EQ(r->limits[1].consumers[0].consumer, LIMIT_CONSUMER_PER_QUEUE);
  resLimitConf *again = limits("limits:\n  - {name: other, per_project: p, slots: '4'}\n");
  EXPECT_EQ(again, r);
  ASSERT_EQ(again->nLimit, 1);
  EXPECT_STREQ(again->limits[0].name, "other");
}

TEST_F(Limits, TheLimitsFileReaderAndTheConverterShareOneResult) {
  resLimitConf *fromStore =
      limits("limits:\n  - {name: store, per_host: h1, slots: '2', admin: boss}\n");
  ASSERT_NE(fromStore, nullptr);
  TempDir dir;
  lsConf *conf = vnGetConf(
      dir.write("lsb.resources", "Begin Limit\nNAME = file\nPER_USER = u1\nSLOTS = 3\nEnd Limit\n")
          .c_str());
  ASSERT_NE(conf, nullptr);
  resLimitConf *fromFile = nullptr;
  std::string log = logged([&] { fromFile = vnReadRes(conf, &info_); });
  vnFreeConf(conf);
  // The read replaces the converted limits (the administrator text goes with them).
  ASSERT_EQ(fromFile, fromStore) << log;
  ASSERT_EQ(fromFile->nLimit, 1);
  EXPECT_STREQ(fromFile->limits[0].name, "file");
  // The converted limit had an administrator and the file's limit has none; a text left over from
  // the reused entry would show up here.
  EXPECT_EQ(fromFile->limits[0].admin, nullptr);
  // A conversion that finds nothing valid leaves the file's limits in place...
  EXPECT_EQ(limits("limits:\n  - {name: bad, slots: '1'}\n"), nullptr);
  ASSERT_EQ(fromFile->nLimit, 1);
  EXPECT_STREQ(fromFile->limits[0].consumers[0].value, "u1");
  // ...and one that does replaces them.
  resLimitConf *again = limits("limits:\n  - {name: next, per_queue: short, jobs: '4'}\n"
                               "  - {name: more, per_user: u2, slots: '5', admin: chief}\n");
  ASSERT_EQ(again, fromFile);
  ASSERT_EQ(again->nLimit, 2);
  EXPECT_STREQ(again->limits[0].name, "next");
  EXPECT_STREQ(again->limits[1].admin, "chief");
}

// ---- queues from both sources ---------------------------------------------------------------

// The fields that the queue reader and the queue converter both set, as text.
std::map<std::string, std::string> queueFields(const queueInfoEnt &q) {
  std::map<std::string, std::string> out;
  const std::pair<const char *, const char *> texts[] = {
      {"description", q.description},
      {"userList", q.userList},
      {"hostList", q.hostList},
      {"windows", q.windows},
      {"windowsD", q.windowsD},
      {"admins", q.admins},
      {"preCmd", q.preCmd},
      {"postCmd", q.postCmd},
      {"prepostUsername", q.prepostUsername},
      {"requeueEValues", q.requeueEValues},
      {"resReq", q.resReq},
      {"resumeCond", q.resumeCond},
      {"stopCond", q.stopCond},
      {"jobStarter", q.jobStarter},
      {"hostSpec", q.hostSpec},
  };
  for (const auto &[k, v] : texts) out[k] = text(v);
  const std::pair<const char *, int> ints[] = {
      {"priority", q.priority},         {"nice", q.nice},
      {"userJobLimit", q.userJobLimit}, {"hostJobLimit", q.hostJobLimit},
      {"maxJobs", q.maxJobs},           {"acceptIntvl", q.acceptIntvl},
      {"qAttrib", q.qAttrib},           {"schedDelay", q.schedDelay},
  };
  for (const auto &[k, v] : ints) out[k] = std::to_string(v);
  // Every limit slot gets a key with its index, such as "rLimits[9]", which is how the table of
  // expected differences addresses single slots.
  for (int i = 0; i < VN_RLIM_NLIMITS; i++) {
    out["rLimits[" + std::to_string(i) + "]"] = std::to_string(q.rLimits[i]);
    out["defLimits[" + std::to_string(i) + "]"] = std::to_string(q.defLimits[i]);
  }
  return out;
}

TEST_F(Queues, SectionFileAndStoreGiveTheSameQueue) {
  TempDir dir;
  const char *section = "Begin Queue\n"
                        "QUEUE_NAME = normal\n"
                        "PRIORITY = 30\n"
                        "DESCRIPTION = the default queue\n"
                        "QJOB_LIMIT = 40\n"
                        "UJOB_LIMIT = 4\n"
                        "HJOB_LIMIT = 2\n"
                        "RES_REQ = select[mem>100]\n"
                        "RERUNNABLE = yes\n"
                        "REQUEUE_EXIT_VALUES = 99 100\n"
                        "JOB_STARTER = /bin/starter\n"
                        "EXCLUSIVE = Y\n"
                        "RUNLIMIT = 10 30\n"
                        "PRE_EXEC = /bin/pre\n"
                        "POST_EXEC = /bin/post\n"
                        "RUN_WINDOW = 8:00-18:00\n"
                        "DISPATCH_WINDOW = 9:00-17:00\n"
                        "INTERACTIVE = NO\n"
                        "NICE = 5\n"
                        "PROCESSLIMIT = 4 8\n"
                        "FILELIMIT = 1000\n"
                        "MEMLIMIT = 100 200\n"
                        "CORELIMIT = 0\n"
                        "SWAPLIMIT = 300\n"
                        "JOB_ACCEPT_INTERVAL = 2\n"
                        "PRE_POST_EXEC_USER = root\n"
                        "RESUME_COND = ut<0.2\n"
                        "STOP_COND = ut>0.9\n"
                        "End Queue\n";
  lsConf *conf = vnGetConf(dir.write("lsb.queues", section).c_str());
  ASSERT_NE(conf, nullptr);
  // The ASSERT inside the lambda returns from the lambda and not from the test, so the result is
  // checked again below before qConf is used.
  std::string log = logged([&] { ASSERT_NE(vnReadQueue(conf, &info_, 0, nullptr), nullptr); });
  vnFreeConf(conf);
  ASSERT_NE(qConf, nullptr) << log;
  ASSERT_EQ(qConf->numQueues, 1) << log;
  std::map<std::string, std::string> fromSections = queueFields(qConf->queues[0]);
  // Both sources write to one record, and the converter keeps values that a document omits.
  // Without this call a key that the converter ignored would still match, with the value left by
  // the file reader. The fields were copied just before, as their texts are freed here.
  dropQueues();
  queueConf *q = convert("queues:\n"
                         "  - name: normal\n"
                         "    priority: 30\n"
                         "    description: the default queue\n"
                         "    maxslots: '40'\n"
                         "    usermaxslots: '4'\n"
                         "    hostmaxslots: '2'\n"
                         "    resspec: select[mem>100]\n"
                         "    rerunonhostfail: 'yes'\n"
                         "    rerunonexitcode: '99 100'\n"
                         "    job_starter: /bin/starter\n"
                         "    exclusive: 'Y'\n"
                         "    runlimit: '10 30'\n"
                         "    pre_exec: /bin/pre\n"
                         "    post_exec: /bin/post\n"
                         "    run_window: '8:00-18:00'\n"
                         "    dispatch_window: '9:00-17:00'\n"
                         "    interactive: 'NO'\n"
                         "    nice: 5\n"
                         "    processlimit: '4 8'\n"
                         "    filelimit: '1000'\n"
                         "    memlimit: '100 200'\n"
                         "    corelimit: '0'\n"
                         "    swaplimit: '300'\n"
                         "    job_accept_interval: '2'\n"
                         "    pre_post_exec_user: root\n"
                         "    resume_cond: ut<0.2\n"
                         "    stop_cond: ut>0.9\n");
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->numQueues, 1);
  std::map<std::string, std::string> fromStore = queueFields(q->queues[0]);
  // Where the two differ on purpose: the converter starts the queue without a scheduling
  // delay, and keeps the run limit as written, while the reader scales it by the CPU factor
  // of a host specification and drops it when none is known.
  const std::map<std::string, std::pair<std::string, std::string>> differences = {
      {"schedDelay", {"2147483647", "0"}},
      {"defLimits[9]", {"2147483647", "600"}},
      {"rLimits[9]", {"2147483647", "1800"}},
  };
  for (const auto &[k, v] : fromSections) {
    auto d = differences.find(k);
    // Fields without an entry must agree exactly. The listed ones are checked against both
    // expected values, so a difference that disappears fails the test just like a new one.
    if (d == differences.end()) {
      EXPECT_EQ(fromStore[k], v) << k << " (section file) against the store";
    } else {
      EXPECT_EQ(v, d->second.first) << k << " from the section file";
      EXPECT_EQ(fromStore[k], d->second.second) << k << " from the store";
    }
  }
  // The fields compared are set by either source, not left at their initial values.
  EXPECT_EQ(fromStore["qAttrib"], std::to_string(0x1 | 0x800 | 0x10000));
  EXPECT_EQ(fromStore["rLimits[5]"], "200");
  EXPECT_EQ(fromStore["requeueEValues"], fromSections["requeueEValues"]);
  EXPECT_NE(fromStore["requeueEValues"], "(null)");
}

TEST_F(Queues, AdministratorsAndTerminationMarks) {
  vnserrno = 0;
  std::string log;
  convert("queues:\n"
          "  - {name: q, priority: 1, administrators: 'root u1', terminate_when: 'WINDOW LOAD',"
          " memlimit_action: /bin/act, ownership_hosts: h1, pre_post_exec_user: u1}\n",
          &log);
  queueInfoEnt &q = queueNamed("q");
  // The list is rebuilt name by name with a space after each one, so the trailing space belongs to
  // the expected text.
  EXPECT_STREQ(q.admins, "root u1 ");
  EXPECT_EQ(q.sigMap[6], -10); // WINDOW
  EXPECT_EQ(q.sigMap[5], -10); // LOAD
  EXPECT_EQ(q.sigMap[4], 0);
  EXPECT_STREQ(q.memlimitActCmd, "/bin/act");
  EXPECT_STREQ(q.ownership_hosts, "h1");
  EXPECT_STREQ(q.prepostUsername, "u1");
  // The first conversion must leave no warning behind; the code checked at the end then has to
  // come from the second one.
  EXPECT_EQ(vnserrno, 0) << log;
  // A list that leaves nobody, and a mark that is no condition: both are warnings and the
  // queue keeps what it had.
  convert("queues:\n  - {name: q, priority: 1, administrators: ' ', terminate_when: 'SOON'}\n",
          &log);
  expectLogged(log, "processQueueConf: Queue <q> administrators invalid < >");
  EXPECT_STREQ(q.admins, "root u1 ");
  EXPECT_EQ(vnserrno, VNSE_CONF_WARNING);
}
