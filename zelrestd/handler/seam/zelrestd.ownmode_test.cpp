// Own mode through the real binding against the minicluster: every family of the seam answered
// from the stand-in scheduler, and the group writes changing it and read back.
#include "clienttest.h"
#include "handler/seam/familytest.h"
#include "minicluster.h"

#include <filesystem>

using namespace familytest;

namespace {

// The tests below rely on these numbers. Two spellings of "no limit" are planted on purpose: ug1
// has max_slots 2147483647 and the usage of L1 has maxSlots 0, and both must come back as -1. The
// ujob_limit of 3 is an ordinary value and must come back unchanged.
std::string fixture() {
  return clienttest::clusterHead("vnadmin, bob") +
         "types: [LINUX]\n"
         "models: [{name: XEON, cpuFactor: 2.0}]\n"
         "resources:\n"
         "  - {name: lic, des: Licences, valueType: 1, orderType: 1, flags: 0xC08}\n"
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true, type: LINUX, model: XEON, maxCpus: 8,"
         " maxMem: 8192}\n"
         "  - {name: hostb, addr: 127.0.0.2, server: true, maxCpus: 4, maxMem: 4096}\n"
         "sharedResources:\n"
         "  - {name: lic, instances: [{value: \"10\", hosts: [hosta]},"
         " {value: \"5\", hosts: [hosta, hostb]}]}\n"
         "vnsched:\n"
         "  hosts:\n"
         "    - {name: hosta}\n"
         "    - {name: hostb}\n"
         "  groups:\n"
         "    - {name: hg1, type: host, members: \"hosta hostb\"}\n"
         "    - {name: ug1, type: user, members: \"u1 u2\", admin: boss, max_slots: 2147483647,"
         " ujob_limit: 3, max_jobs: 2147483647, max_gpus: 4}\n"
         "  limits:\n"
         "    - {name: L1, consumers: [{type: 7, def: all, value: u1 u2}],"
         " resources: [{type: 0, value: 10}], usage: [{user: u1, slots: 2, maxSlots: 0, jobs: 1,"
         " maxJobs: 5}]}\n";
}

// One stand-in cluster for the whole program: the library keeps its environment per process.
struct Cluster {
  // Members are built in the order they are declared, so the cluster has to stand before the
  // client that is made from it.
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
};
// Built on first use and never deleted, so the tests all share one instance and no destructor runs
// at program exit.
Cluster &cluster() {
  static Cluster *c = new Cluster;
  return *c;
}

// The base set-up comes first, then the configuration is put in place and own mode chosen, and the
// server starts last, over the real binding.
struct OwnMode : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    // The cluster outlives each test, so it is told to clear before the next one starts, and no
    // test should count on what another one wrote.
    cluster().mc.command("clear");
    // The configuration directory below a top whose bin/ holds this system's lsid.
    std::filesystem::create_directories(ownTop);
    std::filesystem::create_symlink(cluster().mc.confDir(), ownTop + "/etc");
    ownMode();
    startWith(seam::Real());
  }
};

TEST_F(OwnMode, ClusterResourcesAndLimits) {
  auto c = get("/cluster");
  ASSERT_EQ(c.status, 200) << c.body;
  const auto &info = c.data()["cluster"];
  EXPECT_EQ(info["clusterName"], "mini");
  EXPECT_EQ(info["clusterType"], "zel");
  EXPECT_EQ(info["masterName"], "hosta");
  // These are the names handed to clusterHead in the fixture, split into a list.
  EXPECT_EQ(info["admins"], Doc({"vnadmin", "bob"}));
  EXPECT_EQ(info["version"], "9.2.1");
  auto shared = get("/cluster/res?shared=true");
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_EQ(shared.data()["total"], 1);
  // The fixture gives lic two instances, one on hosta and one on hosta and hostb. The reply has a
  // single entry whose host list is the union, with hosta named once.
  EXPECT_EQ(shared.data()["clusterRes"][0]["hosts"], Doc({"hosta", "hostb"}));
  EXPECT_EQ(get("/cluster/res").data()["total"], 2);
  auto res = get("/res");
  ASSERT_EQ(res.status, 200) << res.body;
  // Without this flag the loop would pass silently if lic were absent from the reply.
  bool found = false;
  for (const auto &r : res.data()["res"])
    if (r["name"] == "lic") {
      found = true;
      // Comparing the dumped text checks the order of the keys and the absence of extra ones as
      // well as the values. The fixture's valueType 1 reads as Number and its orderType 1 as
      // Decrease.
      EXPECT_EQ(r.dump(), R"({"name":"lic","desc":"Licences","type":"Number","dir":"Decrease",)"
                          R"("slotResource":true,"assigned":true})");
    }
  EXPECT_TRUE(found) << res.body;
  auto limits = get("/limits");
  ASSERT_EQ(limits.status, 200) << limits.body;
  EXPECT_EQ(limits.data()["limits"][0]["name"], "L1");
  // The fixture's maxSlots of 0 means no limit and is reported as -1.
  EXPECT_EQ(limits.data()["limits"][0]["usages"][0]["maxSlots"], -1.0);
}

TEST_F(OwnMode, HostGroupCreateAddReadBackDelete) {
  auto made = post("/hgroup/create", R"({"group":"hg2","members":["hosta"]})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.data()["host_group"]["members"], Doc({"hosta"}));
  auto added = post("/hgroup/addmember", R"({"group":"hg2","members":["hostb"]})");
  ASSERT_EQ(added.status, 200) << added.body;
  // Adding keeps the earlier member: hosta from the creation, then hostb.
  EXPECT_EQ(added.data()["host_group"]["members"], Doc({"hosta", "hostb"}));
  auto all = get("/hgroups");
  // The fixture's hg1 and the new hg2. The user group ug1 lives in the same groups section but is
  // not counted here.
  EXPECT_EQ(all.data()["total"], 2);
  EXPECT_EQ(post("/hgroup/delete/hg2", "").status, 200);
  EXPECT_EQ(get("/hgroups").data()["total"], 1);
  auto empty = post("/hgroup/create", R"({"group":"hg3","members":[]})");
  // The empty list is refused with the status 503, not 400, and the reply carries the reason as
  // its message.
  EXPECT_EQ(empty.status, 503);
  EXPECT_EQ(empty.msg(), "No group member is specified");
}

TEST_F(OwnMode, UserGroupCreateAddLimitReadBackDelete) {
  auto made = post("/ugroup/create", R"({"group":"ug9","members":["u3"],"max_jobs":-1})");
  ASSERT_EQ(made.status, 200) << made.body;
  // -1 stands for no limit on the way in as well as on the way out.
  EXPECT_EQ(made.data()["user_group"]["ugSpec"]["max_jobs"], -1);
  auto added = post("/ugroup/addmember", R"({"group":"ug9","members":["u4"]})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.data()["user_group"]["ugSpec"]["members"], Doc({"u3", "u4"}));
  auto limited = post("/ugroup/grouplimit", R"({"group":"ug9","group_limit":6})");
  ASSERT_EQ(limited.status, 200) << limited.body;
  // The group_limit of the request is the value that reads back as max_slots.
  EXPECT_EQ(limited.data()["user_group"]["ugSpec"]["max_slots"], 6);
  auto one = get("/ugroup/ug1");
  ASSERT_EQ(one.status, 200) << one.body;
  // Stored as 2147483647 in the fixture, shown as -1; the user job limit of 3 on the next line
  // passes through as it is.
  EXPECT_EQ(one.data()["user_group"]["ugSpec"]["max_slots"], -1);
  EXPECT_EQ(one.data()["user_group"]["ugSpec"]["user_job_limit"], 3);
  EXPECT_EQ(post("/ugroup/delete/ug9", "").status, 200);
  // A missing user group answers 500, whereas a missing queue answers 404 and an unknown host 503.
  // Clients can see these statuses, so they are pinned here.
  EXPECT_EQ(get("/ugroup/ug9").status, 500);
}

TEST_F(OwnMode, HostsAndQueues) {
  auto hosts = get("/hosts");
  ASSERT_EQ(hosts.status, 200) << hosts.body;
  EXPECT_EQ(hosts.data()["total"], 2);
  EXPECT_EQ(hosts.data()["hosts"][0]["name"], "hosta");
  auto one = get("/host/hostb");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.data()["host"]["name"], "hostb");
  // The library refuses a host it does not know.
  EXPECT_EQ(get("/host/nohost").status, 503);
  auto made = post("/queue/create", R"({"name":"q9","priority":20,"description":"ninth"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.data()["queue"]["name"], "q9");
  EXPECT_EQ(made.data()["queue"]["description"], "ninth");
  auto back = get("/queue/q9");
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.data()["queue"]["priority"], 20);
  EXPECT_EQ(post("/queue/delete/q9", "").status, 200);
  // The 404 after the deletion shows that the earlier reads came from the created queue, as the
  // fixture defines no q9.
  EXPECT_EQ(get("/queue/q9").status, 404);
}

} // namespace
