// The job list and lookup in own mode through the real binding against the minicluster: the
// scheduler's own jobs, seen by their owner, by another user and by an administrator.
#include "clienttest.h"
#include "handler/jobs/jobstest.h"
#include "minicluster.h"

#include <filesystem>

using namespace familytest;
using jobstest::ids;

namespace {

// Three jobs cover the cases: 101 is bob's and running, 102 is ann's and waiting, 103 is bob's and
// finished. vnadmin is the administrator.
std::string fixture() {
  return clienttest::clusterHead("vnadmin") +
         "hosts:\n"
         "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
         "  - {name: hostb, addr: 127.0.0.2}\n"
         "vnsched:\n"
         "  jobs:\n"
         "    - {id: 101, user: bob, status: 4, queue: normal, name: build, command: make,"
         " submitTime: 1000, startTime: 1600, hosts: [hosta], cwd: /w, fromHost: hosta}\n"
         "    - {id: 102, user: ann, status: 1, queue: short, command: sleep, submitTime: 2000,"
         " cwd: /w}\n"
         "    - {id: 103, user: bob, status: 64, queue: normal, command: done, submitTime: 3000,"
         " startTime: 3100, endTime: 3200, cwd: /w}\n";
}

// One stand-in cluster for the whole program: the library keeps its environment per process.
struct Cluster {
  // Must stay above client, which is built from it; members are initialised in the order of
  // declaration.
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
};
// Created on first use and never deleted, so all tests share it and no destructor runs at program
// exit.
Cluster &cluster() {
  static Cluster *c = new Cluster;
  return *c;
}

// The cluster outlives each test, so it is sent "clear" first. The parent directory must exist
// before the link to the cluster's configuration is made, and the link before the server starts on
// the real binding.
struct OwnJobs : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    cluster().mc.command("clear");
    std::filesystem::create_directories(ownTop);
    std::filesystem::create_symlink(cluster().mc.confDir(), ownTop + "/etc");
    ownMode();
    startWith(seam::Real());
  }
  std::string tokenFor(const std::string &user) { return jobstest::tokenFor(*this, user); }
};

// Finished job 103 appears only with status=all; the administrator's user=all leaves it out too.
// For bob, user=all adds nothing, whereas ann may name herself.
TEST_F(OwnJobs, ListsOfOwnerOtherUserAndAdministrator) {
  auto mine = get("/jobs");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(ids(mine), "101 total 1");
  const auto &j = mine.data()["jobs"][0];
  EXPECT_EQ(j["user"], "bob");
  EXPECT_EQ(j["jobSpec"]["command"], "make");
  EXPECT_EQ(j["jobSpec"]["queue"], "normal");
  EXPECT_EQ(j["execHosts"], Doc({"hosta"}));
  EXPECT_TRUE(j.contains("msg"));
  EXPECT_EQ(ids(get("/jobs?status=all")), "101 103 total 2");
  EXPECT_EQ(ids(get("/jobs?user=all")), "101 total 1");
  std::string admin = tokenFor("vnadmin");
  EXPECT_EQ(ids(call("GET", "/jobs?user=all", "", admin)), "101 102 total 2");
  EXPECT_EQ(ids(call("GET", "/jobs?user=ann", "", admin)), "102 total 1");
  EXPECT_EQ(ids(call("GET", "/jobs?user=ann", "", tokenFor("ann"))), "102 total 1");
}

// Ann's job 102 gives bob the same status as 999, which doesn't exist. The administrator and root
// both get it.
TEST_F(OwnJobs, LookupHidesAnotherUsersJob) {
  auto mine = get("/job/101");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(mine.data()["job"]["jobId"], 101);
  auto other = get("/job/102");
  EXPECT_EQ(other.status, 404) << other.body;
  EXPECT_EQ(other.msg(), "Job not found");
  auto asAdmin = call("GET", "/job/102", "", tokenFor("vnadmin"));
  ASSERT_EQ(asAdmin.status, 200) << asAdmin.body;
  EXPECT_EQ(asAdmin.data()["job"]["user"], "ann");
  EXPECT_EQ(call("GET", "/job/102", "", tokenFor("root")).status, 200);
  EXPECT_EQ(get("/job/999").status, 404);
}

} // namespace
