// Hosts, resources, shared resources, parameters, queues, host and user groups and limits
// against the minicluster, with golden JSON of the records.
#include "clienttest.h"
#include "cluster.h"
#include "groups.h"
#include "host.h"
#include "jobstat.h"
#include "limit.h"
#include "minicluster.h"
#include "queue.h"
#include "res.h"
#include "testenv.h"
#include "vnconf.h"

#include <gtest/gtest.h>

#include <vnsched.h>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

using namespace vornclient;
using clienttest::clusterHead;
using clienttest::expectGolden;
using clienttest::homeOfMe;
using clienttest::me;

namespace {

// One YAML text feeds the whole suite, so a changed value here can break literal expectations and
// golden files in several tests at once. Odd entries are edge cases that tests rely on: 2147483647
// as the largest int, a host named only under vnsched, a group with empty members, blank strings.
std::string fixture() {
  return clusterHead("vnadmin, " + me()) +
         "types: [LINUX]\n"
         "models: [{name: XEON, cpuFactor: 2.0}]\n"
         "resources:\n"
         "  - {name: fast, des: Fast host, valueType: 0}\n"
         "  - {name: lic, des: Licences, valueType: 1, orderType: 1, flags: 0xC08}\n"
         "  - {name: note, des: A text, valueType: 2, orderType: 2, flags: 0x8}\n"
         "  - {name: gpu_a100, des: A100 slots, valueType: 1, orderType: 1}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true, type: LINUX, model: XEON, maxCpus: 8,"
         " maxMem: 8192, maxSwap: 4096, maxTmp: 10240, sockets: 2, coresPerSocket: 4,"
         " resources: [fast],"
         " load: [0.5, 0.4, 0.3, 0.25, 1.5, -1, 2, 10, 5000, 1024, 2048],"
         " gpus: [{id: 0, model: A100, totalMem: 40960, freeMem: 20480, temp: 55, ut: 0.5,"
         " mut: 0.25}, {id: 1, model: A100, totalMem: 40960, freeMem: 40960, temp: 40}],"
         " cpuUt: [0.12345, 0.5], nics: [{name: eth0, in: 12.3456, out: 1.5}],"
         " disks: [{name: sda, in: 100.0004, out: 0}]}\n"
         "  - {name: hostb, addr: 127.0.0.2, server: true, maxCpus: 4, maxMem: 4096,"
         " status: [0x10000]}\n"
         "  - {name: hostc, addr: 127.0.0.3, maxCpus: 0, maxMem: 0}\n"
         "sharedResources:\n"
         "  - {name: lic, instances: [{value: \"10\", hosts: [hosta]},"
         " {value: \"5\", hosts: [hosta, hostb]}]}\n"
         "  - {name: note, instances: [{value: hello, hosts: [hosta, hostb]}]}\n"
         "vnsched:\n"
         "  hosts:\n"
         "    - {name: hosta, numJobs: 4, numRUN: 3, numUSUSP: 1, hCtrlMsg: maint soon,"
         " gpuAllocation: [64, 128], affinity: 1}\n"
         "    - {name: hostb, hStatus: 0x440}\n"
         "    - {name: ghost, batchOnly: true, maxJobs: 2147483647}\n"
         "  parameters: {cgroup: 15, hc_job_fail_rate: 3, hc_job_fail_duration: 600,"
         " hc_job_fail_type: 2, rootcanrun: 1, defaultQueues: normal, schedInterval: 10,"
         " pw_idle_time: 30, pw_cycle_time: 5, pw_suspend_cmd: /bin/off, mailonmaster: 1,"
         " preempt_slot_suspend: 1, maxEventFileNum: 0}\n"
         "  queues:\n"
         "    - {name: normal, priority: 30, qStatus: 7, users: \" \", hosts: \" \","
         " preemption: \"PREEMPTIVE[low normal]\", qAttrib: 0x480001, job_idle: 0.5,"
         " detect_idle_after: 10, maxJobs: 2147483647, numJobs: 5, numPEND: 2, numRUN: 2,"
         " numSSUSP: 1, jobStarter: \" \", description: Default queue, admins: \" \","
         " accounts: [{name: grp, shares: 10, numPEND: 1, numRUN: 2}], numFairSlots: 8}\n"
         "    - {name: low, priority: 10, qStatus: 3, users: u1 u2, hosts: hosta,"
         " qAttrib: 0x1201, maxJobs: 20, preemption: none}\n"
         "    - {name: idle, priority: 5, qStatus: 6, qAttrib: 0x1000800}\n"
         "    - {name: off, priority: 1, qStatus: 0, qAttrib: 0x400}\n"
         "  groups:\n"
         "    - {name: hg1, type: host, members: \"hosta hostb\"}\n"
         "    - {name: hgempty, type: host, members: \"\"}\n"
         "    - {name: ug1, type: user, members: \" u1 u2 \", admin: boss, max_slots: 2147483647,"
         " ujob_limit: 3, max_jobs: 2147483647, max_gpus: 4, numRunJobs: 3, numGpus: 1.5,"
         " attr: 1}\n"
         "    - {name: ug2, type: user, members: u3, max_jobs: 7, max_gpus: 2147483647,"
         " numRunJobs: 2}\n"
         "  users:\n"
         "    - {name: ug2, numJobs: 5, numStartJobs: 2, numPEND: 1, numRUN: 2, numRESERVE: 1}\n"
         "  limits:\n"
         "    - {name: L1, consumers: [{type: 7, def: all, value: u1 u2}, {type: 2, def: p1,"
         " value: p1x}, {type: 42, def: x}], resources: [{type: 0, value: 10},"
         " {type: 3, name: lic, value: 2.5, windows: \"8:00-18:00\"}, {type: 9, value: 1}],"
         " usage: [{user: u1, slots: 2, maxSlots: 0, jobs: 1, maxJobs: 5, resources:"
         " [{name: lic, limit: 2.5, value: 1}, {name: zero, limit: 0, value: 1}]},"
         " {user: u2, slots: 0, jobs: 0}]}\n"
         "  jobs:\n"
         "    - {id: 1, user: u1, status: 1, queue: q, numProcessors: 4, userGroup: ug1, cwd: /w}\n"
         "    - {id: 2, user: u1, status: 1, queue: q, numProcessors: 2, userGroup: ug1, cwd: /w}\n"
         "    - {id: 3, user: u1, status: 4, queue: q, hosts: [hosta, hostb, hostc], cwd: /w}\n"
         "    - {id: 4, user: u1, status: 4, queue: r, hosts: [hosta], cwd: /w}\n"
         "    - {id: 5, user: u2, status: 16, queue: q, hosts: [hosta, hostb], cwd: /w}\n";
}

// Members are built in declaration order, and the order matters: TZ is set before the cluster
// starts, and the client is constructed from the cluster that already exists. Destruction would
// run the other way round.
struct Cluster {
  vorntest::ScopedEnv tz{"TZ", "UTC"};
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
};
// Built on the first call and never deleted, so no destructor runs at exit. Every Objects test
// gets this same instance, which means that queues or groups created by one test live in a cluster
// that the next one also uses.
Cluster &cluster() {
  static Cluster *c = new Cluster;
  return *c;
}

class Objects : public ::testing::Test {
protected:
  // The initializer runs when the test object is constructed, before SetUp, so the first test of
  // the fixture is the one that starts the cluster.
  vorntest::MiniCluster &mc = cluster().mc;
  // Runs before each test. The result of requests() is dropped on purpose: calling it here keeps
  // traffic from an earlier test out of the counts that sent() checks.
  void SetUp() override {
    mc.command("clear");
    mc.requests();
  }
  // Returns the logged scheduler requests with one operation code. The blank after the number ends
  // the match, so code 11 cannot also pick up 115 or 116. Tests call this repeatedly and expect
  // only the requests made since the previous call, so store the result if it is needed twice.
  std::vector<std::string> sent(int code) {
    return mc.requestsWith("VNSCHED hosta code=" + std::to_string(code) + " ");
  }
};

// ---- hosts

TEST_F(Objects, HostListJoinsFourAnswersByName) {
  VnLock lock;
  // An empty name list asks for all hosts. The fixture spreads them over two sections: hosta,
  // hostb and hostc are under hosts, while ghost appears only under vnsched, so the golden list
  // covers a record that has no counterpart to join with.
  auto q = VNHostInfo(lock, {}, false);
  ASSERT_TRUE(q) << q.error().text;
  EXPECT_NE(q->batchHosts, nullptr);
  expectGolden(toJson(q->hosts), "hosts_all.json");
}

// With the last argument true, the record of hosta also carries the cpuUt, gpus, nics and disks
// data of the fixture. Values such as 0.12345 and 100.0004 have more digits than usual, so the
// golden file also pins how they are written.
TEST_F(Objects, HostDetailAddsUtilisationAndDevices) {
  VnLock lock;
  auto q = VNHostInfo(lock, {"hosta"}, true);
  ASSERT_TRUE(q) << q.error().text;
  ASSERT_EQ(q->hosts.size(), 1u);
  expectGolden(toJson(q->hosts[0]), "host_detail.json");
}

TEST_F(Objects, AvailableHostFigures) {
  VnLock lock;
  auto q = VNHostInfo(lock, {}, false);
  ASSERT_TRUE(q);
  const auto a = std::find_if(q->hosts.begin(), q->hosts.end(),
                              [](const HostInfo &h) { return h.Name == "hosta"; });
  ASSERT_NE(a, q->hosts.end());
  // 8192 MB, 2048 available.
  EXPECT_EQ(a->MaxMem, 8);
  // The last load value of hosta is the available memory, 2048. Used is 8192 - 2048 = 6144 MB,
  // which gives 6 in units of 1024 MB, and 6144 / 8192 gives the 0.75 below.
  EXPECT_EQ(a->UsedMem, 6);
  EXPECT_EQ(a->MemUt, 0.75);
  EXPECT_EQ(a->Mem, "2048M");
  // The fixture gives hosta 4 jobs and 8 CPUs: 4 / 8 = 0.5.
  EXPECT_EQ(a->SlotUt, 0.5);
  // The load index io was not measured (-1).
  EXPECT_EQ(a->Load[5].Name, "io");
  // A negative index is turned into 0, as loadconv(-1) is in the HostStatus test, so a reader of
  // the record cannot tell an unmeasured index from a real zero.
  EXPECT_EQ(a->Load[5].Value, 0);
  EXPECT_EQ(a->Status, "Ok");
}

// Three different ways to end up without figures: hostb carries status bits 0x440, hostc has zero
// CPUs and memory and no vnsched entry, and ghost is known to vnsched alone.
TEST_F(Objects, UnavailableAndUndescribedHostsGetTheReducedForm) {
  VnLock lock;
  auto q = VNHostInfo(lock, {}, false);
  ASSERT_TRUE(q);
  for (const char *name : {"hostb", "hostc", "ghost"}) {
    const auto h = std::find_if(q->hosts.begin(), q->hosts.end(),
                                [&](const HostInfo &x) { return x.Name == name; });
    ASSERT_NE(h, q->hosts.end()) << name;
    EXPECT_EQ(h->CPU, "-") << name;
    EXPECT_EQ(h->Mem, "-") << name;
    // The load list keeps its full length of 11 with zero values instead of being empty, so code
    // that indexes it by position works for these hosts too.
    EXPECT_EQ(h->Load.size(), 11u) << name;
    for (const auto &l : h->Load) EXPECT_EQ(l.Value, 0) << name << " " << l.Name;
    EXPECT_EQ(h->NJobs, 0) << name;
  }
  // The loop above has already asserted that ghost is in the list, so the iterator is used without
  // a second check.
  const auto ghost = std::find_if(q->hosts.begin(), q->hosts.end(),
                                  [](const HostInfo &x) { return x.Name == "ghost"; });
  // The fixture sets maxJobs to 2147483647, the largest int, which stands for no limit and is
  // reported as -1.
  EXPECT_EQ(ghost->MaxJobs, -1);
  EXPECT_EQ(ghost->IPAddr, "");
}

// Status is a bit mask, and the order of the rules decides when several bits are set. 0x440
// contains 0x40 but must give OK-Power, not Unavail; 0x1020 contains 0x20 but gives Resuming, not
// Unreach; 0x104 has both 0x4 and 0x100, and Closed-Admin wins. A bit that no rule knows, such as
// 0x8000, falls through to Unknown. No cluster is needed, hence the plain TEST.
TEST(HostStatus, FirstMatchingRule) {
  const struct {
    int status;
    const char *text;
  } cases[] = {{0, "Ok"},
               {0x40, "Unavail"},
               {0x440, "OK-Power"},
               {0x20, "Unreach"},
               {0x1020, "Resuming"},
               {0x4, "Closed-Admin"},
               {0x104, "Closed-Admin"},
               {0x100, "Closed-Excl"},
               {0x8, "Closed-Lock"},
               {0x200, "Closed-LockM"},
               {0x80, "Closed-LS"},
               {0x2, "Closed-Wind"},
               {0x10, "Closed-Full"},
               {0x1, "Closed-Busy"},
               {0x2000, "Suspending"},
               {0x4000, "Restarting"},
               {0x800, "Closed-Power"},
               {0x8000, "Unknown"}};
  // On failure the status is printed in decimal, so 0x440 shows up as 1088.
  for (const auto &c : cases) EXPECT_STREQ(HostStatusToString(c.status), c.text) << c.status;
  EXPECT_EQ(loadconv(-1), 0);
  // 2147483648 is one more than the largest int. Like a negative value, it counts as no
  // measurement and becomes 0.
  EXPECT_EQ(loadconv(2147483648.0), 0);
  EXPECT_EQ(loadconv(3.5), 3.5);
}

// ---- resources

TEST_F(Objects, ResourceDefinitions) {
  VnLock lock;
  auto res = VNResConf(lock);
  ASSERT_TRUE(res) << res.error().text;
  // In the fixture lic has valueType 1 and orderType 1, which come out as Number and Decrease. The
  // tag resource fast, with valueType 0 and no orderType, gets N/A as its direction.
  const auto lic = std::find_if(res->begin(), res->end(), [](auto &r) { return r.Name == "lic"; });
  ASSERT_NE(lic, res->end());
  EXPECT_EQ(toJson(*lic).dump(), R"({"Name":"lic","Desc":"Licences","Type":"Number","Dir":)"
                                 R"("Decrease","SlotResource":true,"Assigned":true})");
  const auto fast =
      std::find_if(res->begin(), res->end(), [](auto &r) { return r.Name == "fast"; });
  ASSERT_NE(fast, res->end());
  EXPECT_EQ(fast->Type, "Tag");
  EXPECT_EQ(fast->Dir, "N/A");
  // r15s is not among the fixture's resources: the built-in load indices come ahead of the
  // configured ones.
  EXPECT_EQ(res->front().Name, "r15s");
  EXPECT_EQ(res->front().Dir, "Increase");
}

TEST_F(Objects, SharedResourcesNumericOnly) {
  VnLock lock;
  auto all = VNSharedRes(lock, false);
  ASSERT_TRUE(all) << all.error().text;
  // Each instance gives its own record, so lic appears twice, with 10 and 5, and is not summed up.
  // The text resource note is left out although it has an instance.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(toJson(*all).dump(),
            R"([{"Name":"lic","Usable":"10","Reserved":"0","Hosts":["hosta"],"Cluster":"mini"},)"
            R"({"Name":"lic","Usable":"5","Reserved":"0","Hosts":["hosta","hostb"],)"
            R"("Cluster":"mini"}])");
  auto shared = VNSharedRes(lock, true);
  ASSERT_TRUE(shared);
  // The flag keeps only instances that more than one host shares: the one with value 10 belongs to
  // hosta alone and drops out.
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0].Hosts.size(), 2u);
}

// ---- parameters

TEST_F(Objects, SchedulerParametersInThreeRecords) {
  VnLock lock;
  auto p = GetVnParamConf(lock);
  ASSERT_TRUE(p) << p.error().text;
  // The setting is a bit mask: 15 = 1 + 2 + 4 + 8, so all four words appear.
  EXPECT_EQ(p->param.Cgroup, "cpu mem acct gpu");
  // Three separate settings are joined with blanks into one text, in the order rate, duration,
  // type: 3, 600 and 2.
  EXPECT_EQ(p->param.Job_fail_close_host, "3 600 2");
  EXPECT_EQ(p->param.Rootcanrun, "");
  EXPECT_EQ(p->param.Default_queue, "normal");
  EXPECT_EQ(p->param.Mailonmaster, "yes");
  EXPECT_EQ(p->param.Preemption_suspend, "yes");
  EXPECT_EQ(p->param.Max_vndata_num, 0);
  EXPECT_EQ(p->power.Idle_time, 30);
  EXPECT_EQ(p->power.Cycle_time, "5");
  // Times kept as text can show that a setting is absent: the fixture gives no such value, so the
  // field is empty, while the cycle time above is the text 5.
  EXPECT_EQ(p->power.Pend_time, "");
  EXPECT_EQ(p->power.Power_down_cmd, "/bin/off");
  EXPECT_EQ(toJson(p->scale).dump(), "{}");
  const Json j = toJson(p->param);
  // Fields with an empty text are left out of the JSON altogether, and the YAML check at the end
  // of this test expects the same. The YAML keys are in lower case, unlike the JSON ones.
  EXPECT_FALSE(j.contains("Rootcanrun"));
  EXPECT_EQ(j["Sched_interval"], 10);
  const std::string yaml = toYamlText(p->param);
  EXPECT_NE(yaml.find("default_queue: normal\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("cgroup: cpu mem acct gpu\n"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("rootcanrun"), std::string::npos) << yaml;
}

// ---- queues

TEST_F(Objects, QueueListWithDetail) {
  VnLock lock;
  auto q = VNQueueInfo(lock, {}, "", "", true, false, false);
  ASSERT_TRUE(q) << q.error().text;
  expectGolden(toJson(*q), "queues_long.json");
}

TEST_F(Objects, QueueStatusLimitsAndShortForm) {
  VnLock lock;
  auto q = VNQueueInfo(lock, {"normal", "low", "idle", "off"}, "", "", false, true, true);
  ASSERT_TRUE(q) << q.error().text;
  ASSERT_EQ(q->size(), 4u);
  // Two bits of qStatus decide the text: 1 for open and 4 for active. 7 has both and gives OK, 3
  // lacks the 4, 6 lacks the 1, and 0 lacks both.
  EXPECT_EQ((*q)[0].Status, "OK");
  EXPECT_EQ((*q)[1].Status, "Open:Inactive");
  EXPECT_EQ((*q)[2].Status, "Closed:Active");
  EXPECT_EQ((*q)[3].Status, "Closed:Inactive");
  // A maxJobs of 2147483647 means unlimited and is shown as a dash, while the 20 of the queue low
  // is shown as it is.
  EXPECT_EQ((*q)[0].MaxJ, "-");
  EXPECT_EQ((*q)[1].MaxJ, "20");
  // Without detail the member lists stay empty.
  EXPECT_EQ((*q)[0].Users, "");
  EXPECT_EQ((*q)[0].JobStarter, "");
  EXPECT_EQ((*q)[0].NStop, 1);
  const auto lines = sent(6);
  // Four queue names still lead to a single request, not one for each queue.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("options=0x1801"), std::string::npos) << lines[0];
  auto one = VNQueueInfo(lock, {"low"}, "", "", false, false, false);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Name, "low");
}

// Each case breaks one rule and satisfies those checked before it. The dedicated queue names hosts
// and users but no administrators, which shows that all three are required.
TEST_F(Objects, QueueAdditionChecksBeforeSending) {
  VnLock lock;
  const struct {
    QueueConf conf;
    const char *error;
  } cases[] = {
      {{.Name = ""}, "Queue name must be provided"},
      {{.Name = "q1", .Priority = 0}, "Queue priority must be provided"},
      {{.Name = "q1", .Priority = 5, .Hosts = "hosta", .Users = "u1", .Dedicated = "yes"},
       "Dedicated queue needs to specify Hosts, Users, and Administrators"},
  };
  for (const auto &c : cases) {
    auto st = VNQueueAdd(lock, c.conf);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.error);
  }
  // The refusals must come from the client itself, so no add request may have reached the
  // scheduler by now.
  EXPECT_TRUE(sent(115).empty());
  auto st = VNQueueAdd(
      lock,
      {.Name = "fresh", .Description = "new one", .Priority = 20, .Hosts = "hosta", .Users = "u1"});
  ASSERT_TRUE(st) << st.error().text;
  const auto lines = sent(115);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" queue=fresh priority=20 users=u1 hosts=hosta description=new one"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(VNQueueDel(lock, "fresh"));
  EXPECT_EQ(sent(116).size(), 1u);
  // The first deletion really removed the queue, so repeating it fails, this time with the
  // scheduler's own message for an unknown queue.
  auto gone = VNQueueDel(lock, "fresh");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, vnSErrMsg[VNSE_BAD_QUEUE]);
}

// A change that does not name the attribute word keeps the queue's own: the scheduler
// would otherwise clear every attribute of the queue.
TEST_F(Objects, QueueUpdateKeepsTheAttributeWordUnlessGiven) {
  VnLock lock;
  // Priority 0 is accepted and sent for an update, while VNQueueAdd treats 0 as not provided. The
  // 0x1201 expected below is the qAttrib of low in the fixture.
  ASSERT_TRUE(VNQueueUpdate(lock, {.Name = "low", .Priority = 0}));
  auto lines = sent(117);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" priority=0 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" attrib=0x1201 "), std::string::npos) << lines[0];
  ASSERT_TRUE(VNQueueUpdate(lock, {.Name = "low", .Priority = 10, .Attrib = 0x1}));
  lines = sent(117);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" attrib=0x1 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(" attrib=0x1201 "), std::string::npos) << lines[0];
  auto missing = VNQueueUpdate(lock, {.Name = "nosuchqueue"});
  ASSERT_FALSE(missing);
  // An unknown queue is noticed before the change request goes out, so the failed call leaves no
  // trace under this code.
  EXPECT_TRUE(sent(117).empty());
}

// ---- host groups

TEST_F(Objects, HostGroupChecksAndMembers) {
  VnLock lock;
  EXPECT_EQ(VNHGCreate(lock, nullptr).error().text, "No group group spec is specified");
  HGInfo spec{"", {"hosta"}};
  EXPECT_EQ(VNHGCreate(lock, &spec).error().text, "No group is specified");
  spec = {"hg2", {}};
  EXPECT_EQ(VNHGCreate(lock, &spec).error().text, "No group member is specified");
  EXPECT_EQ(VNHGDelete(lock, "").error().text, "No group is specified");
  EXPECT_EQ(VNHGAddMembers(lock, "", {"hosta"}).error().text, "No group is specified");
  EXPECT_EQ(VNHGDelMembers(lock, "hg1", {}).error().text, "No member is specified");
  // Code 108 is the one a successful creation sends below, so its absence shows that the refused
  // specs went no further than the client.
  EXPECT_TRUE(sent(108).empty());
  spec = {"hg2", {" hosta", "hostb "}};
  auto st = VNHGCreate(lock, &spec);
  ASSERT_TRUE(st) << st.error().text;
  const auto lines = sent(108);
  ASSERT_EQ(lines.size(), 1u);
  // The blank before hosta in the spec is gone: the joined member text is trimmed at its ends.
  EXPECT_NE(lines[0].find(" group=hg2 members=hosta hostb "), std::string::npos) << lines[0];
  EXPECT_TRUE(VNHGAddMembers(lock, "hg2", {"hostc"}));
  EXPECT_TRUE(VNHGDelMembers(lock, "hg2", {"hosta"}));
  auto hg = VNHGInfo(lock, {"hg2"});
  ASSERT_TRUE(hg) << hg.error().text;
  ASSERT_EQ(hg->size(), 1u);
  // Created with hosta and hostb, then hostc added and hosta removed. The remaining members keep
  // their order.
  EXPECT_EQ((*hg)[0].Members, (std::vector<std::string>{"hostb", "hostc"}));
  EXPECT_TRUE(VNHGDelete(lock, "hg2"));
}

// Every single blank separates two words, so consecutive blanks yield an empty word and an empty
// text yields one empty member, not an empty list. Skipping empty words would change the record of
// hgempty.
TEST_F(Objects, HostGroupListSplitsAtSingleBlanks) {
  VnLock lock;
  auto hg = VNHGInfo(lock, {});
  ASSERT_TRUE(hg) << hg.error().text;
  EXPECT_EQ(toJson(*hg).dump(), R"([{"Group":"hg1","Members":["hosta","hostb"]},)"
                                R"({"Group":"hgempty","Members":[""]}])");
  const auto lines = sent(7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("options=0x12"), std::string::npos) << lines[0];
  EXPECT_EQ(memberWords("a  b"), (std::vector<std::string>{"a", "", "b"}));
}

// ---- user groups

TEST_F(Objects, UserGroupChecksAndLimitWords) {
  VnLock lock;
  EXPECT_EQ(VNUGCreate(lock, nullptr).error().text, "No user group spec is specified");
  EXPECT_EQ(VNUGAdmin(lock, "", "").error().text, "No group is specified");
  EXPECT_EQ(VNUGAdmin(lock, "ug1", "").error().text, "No admin is specified");
  EXPECT_EQ(VNUGAddMembers(lock, "ug1", {}).error().text, "No member is specified");
  // The arguments are slots, jobs and GPUs. A job limit of -3 is refused, while -2 is still
  // accepted further down.
  EXPECT_EQ(VNUGGroupLimit(lock, "ug1", 1, -3, 1).error().text, "Limit invalid");
  EXPECT_EQ(VNUGUserLimit(lock, "", 1).error().text, "No group is specified");
  EXPECT_TRUE(sent(99).empty());
  UGSpec spec{.Group = "ug9",
              .Members = {"u1 ", " u2"},
              .MaxSlots = -1,
              .UserJobLimit = 0,
              .MaxJobs = 5,
              .MaxGpus = -4};
  ASSERT_TRUE(VNUGCreate(lock, &spec));
  auto lines = sent(96);
  ASSERT_EQ(lines.size(), 1u);
  // Negative slot and GPU limits, -1 and -4, are sent as 2147483647, meaning unlimited, while 0
  // stays a real limit of 0. The three blanks between u1 and u2 are one from each name plus the
  // joining blank, since names are not trimmed one by one.
  EXPECT_NE(lines[0].find(" group=ug9 members=u1   u2 admin= slots=2147483647 ujob=0 jobs=5"
                          " gpus=2147483647"),
            std::string::npos)
      << lines[0];
  // The negative values differ in meaning by position: -1 for slots becomes 2147483647, whereas -2
  // for jobs is sent as -1.
  ASSERT_TRUE(VNUGGroupLimit(lock, "ug9", -1, -2, 5));
  lines = sent(99);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" slots=2147483647 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" jobs=-1 gpus=5"), std::string::npos) << lines[0];
  // Unlike the group limit, the user limit has no invalid negative: -5 simply becomes unlimited.
  ASSERT_TRUE(VNUGUserLimit(lock, "ug9", -5));
  lines = sent(100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" ujob=2147483647 "), std::string::npos) << lines[0];
  EXPECT_TRUE(VNUGDelete(lock, "ug9"));
}

TEST_F(Objects, UserGroupListJoinsGroupsUsersAndJobs) {
  VnLock lock;
  // The fixture supplies each source of the join: ug2 is both a group and an entry under users,
  // and jobs 1 and 2, with 4 and 2 processors, name ug1 as their user group.
  auto ug = VNUGInfo(lock, {});
  ASSERT_TRUE(ug) << ug.error().text;
  expectGolden(toJson(*ug), "ugroups.json");
  auto none = VNUGInfo(lock, {"nosuchgroup"});
  // Asking for a group that does not exist is an error, not an empty list.
  ASSERT_FALSE(none);
}

// ---- limits

TEST_F(Objects, LimitsWithConsumersResourcesAndUsage) {
  VnLock lock;
  // The one limit in the fixture mixes ordinary entries with edge cases: consumer type 42,
  // resource type 9, a usage resource with limit 0, and a user without maximums. The golden file
  // fixes how each of them is written.
  auto limits = VNLimitInfo(lock);
  ASSERT_TRUE(limits) << limits.error().text;
  expectGolden(toJson(*limits), "limits.json");
}

} // namespace
