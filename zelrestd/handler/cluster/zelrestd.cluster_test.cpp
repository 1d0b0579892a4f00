// The cluster summary, the shared resources and the resource definitions through a real client
// with a token: own mode over the fake binding with this system's lsid, LSF mode over the
// lsclusters, lsid and bhosts stand-ins, and the readers of their output.
#include "handler/cluster/cluster.h"
#include "handler/seam/familytest.h"

using namespace familytest;

namespace {

using zel::cluster::parseLsid;

// Requests the cluster and resource routes over HTTP and mostly compares the exact JSON, so a key
// that should have been left out fails a test as surely as a wrong value. A test chooses the mode
// with ownMode or lsfMode and starts the server with startWith. What the binding answers is set in
// fake, and what an LSF command prints is set with lsfOutput; both can be changed between
// requests. The banner test needs no server and calls parseLsid directly.
struct Cluster : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    fake->cluster = {"mini", "hosta", {"vnadmin", "bob"}, 3, 1, {{"nfs1", "/home", 100.5, 20.25}}};
  }
};

TEST_F(Cluster, OwnModeSummaryCarriesTheSharedFileSystemsAndTheVersion) {
  ownMode();
  startWith();
  auto r = get("/cluster");
  ASSERT_EQ(r.status, 200) << r.body;
  // The version and date at the end come from this mode's lsid command, everything before them
  // from the fake binding.
  EXPECT_EQ(r.body, R"({"msg":"Success","data":{"cluster":{"clusterName":"mini",)"
                    R"("clusterType":"zel","masterName":"hosta","admins":["vnadmin","bob"],)"
                    R"("nServers":3,"nSharedFS":1,"sharedFS":[{"server":"nfs1",)"
                    R"("mountPoint":"/home","totalGB":100.5,"freeGB":20.25}],)"
                    R"("version":"9.2.1","releaseDate":"Nov 20 2026"}}})");
  // Failures are keyed by the name of the call, and the text must reach the client unchanged.
  fake->failures["VNClusterInfo"] = "No cluster found";
  auto failed = get("/cluster");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "No cluster found");
}

TEST_F(Cluster, OwnModeWithoutLsidAnswers500WithTheRunError) {
  // Points the mode at a directory without an lsid. The binding still answers the summary, so the
  // 500 can come only from the version step.
  ownMode(top.path() + "/elsewhere/etc");
  startWith();
  auto r = get("/cluster");
  EXPECT_EQ(r.status, 500);
  // The command is looked for in the bin directory beside etc, and its full path is logged.
  EXPECT_NE(log->Text().find("exec cmd=" + top.path() + "/elsewhere/bin/lsid"), std::string::npos);
}

TEST_F(Cluster, LsfModeSummaryFromLsclustersAndLsid) {
  lsfMode();
  startWith();
  // The 12 stands under HOSTS, which is not read; the server count comes from the last column,
  // where x9 is no number.
  lsfOutput("lsclusters", "CLUSTER_NAME STATUS MASTER_HOST ADMIN HOSTS SERVERS\n"
                          "c1 ok master1 lsfadmin 12 x9\n");
  lsfOutput("lsid", "IBM Spectrum LSF Standard 10.1.0.13, Apr 15  2022\nMy cluster name is c1\n");
  auto r = get("/cluster");
  ASSERT_EQ(r.status, 200) << r.body;
  // No shared file systems in LSF mode, and a server count that is no number reads as 0.
  EXPECT_EQ(r.data().dump(), R"({"cluster":{"clusterName":"c1","clusterType":"lsf",)"
                             R"("masterName":"master1","admins":["lsfadmin"],)"
                             R"("version":"10.1.0.13","releaseDate":"Apr 15  2022"}})");
  // Each command runs once, the summary before the version, and neither takes arguments.
  EXPECT_EQ(lsfCalls(), "lsclusters \nlsid \n");
  // With the comma gone the banner cannot be split, so the version key disappears from the reply.
  lsfOutput("lsid", "IBM Spectrum LSF Standard 10.1.0.13 Apr 15 2022\n");
  EXPECT_FALSE(get("/cluster").data()["cluster"].contains("version"));
  // This row has five fields, one short of the six needed, so it counts as no cluster at all.
  lsfOutput("lsclusters", "CLUSTER_NAME STATUS MASTER_HOST ADMIN HOSTS SERVERS\nc1 ok m1 a 1\n");
  auto short_ = get("/cluster");
  EXPECT_EQ(short_.status, 500);
  EXPECT_EQ(short_.msg(), "no cluster found by lsclusters");
  // The command now exits with status 3. The client sees only that status, while the printed
  // "down" is found in the log.
  lsfOutput("lsclusters", "down\n", 3);
  auto failed = get("/cluster");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "exit status 3");
  EXPECT_NE(log->Text().find("/lsclusters output=down"), std::string::npos);
}

TEST_F(Cluster, VersionBanners) {
  // The rows cover an edition name before the version and none, a missing comma, a banner without
  // the product phrase, extra spaces around the date, an LSF banner read in own mode, and an empty
  // line.
  struct Row {
    std::string line;
    bool lsf;
    std::string version, date;
  } rows[] = {
      {"IBM Spectrum LSF Standard 10.1.0.13, Apr 15 2022", true, "10.1.0.13", "Apr 15 2022"},
      {"IBM Spectrum LSF 10.1, Apr 15 2022", true, "10.1", "Apr 15 2022"},
      {"IBM Spectrum LSF Standard 10.1.0.13 Apr 15 2022", true, "", ""},
      {"Platform LSF 9.1, Jan 1 2014", true, "", ""},
      {"TrevaneZEL Suite 9.2.1,  Nov 20 2026 ", false, "9.2.1", "Nov 20 2026"},
      {"IBM Spectrum LSF Standard 10.1, Apr 15 2022", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto &row : rows) {
    // The second line is added to show that only the first is read.
    auto [version, date] = parseLsid(row.line + "\nnext line", row.lsf);
    EXPECT_EQ(version, row.version) << row.line;
    EXPECT_EQ(date, row.date) << row.line;
  }
}

TEST_F(Cluster, SharedResourcesInBothModes) {
  ownMode();
  fake->sharedRes = {{"lic", "10", "2", {"hosta", "hostb"}, "mini"}};
  startWith();
  // "T" is one of the accepted spellings of true; lastShared shows what the binding was handed.
  auto r = get("/cluster/res?shared=T");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fake->lastShared);
  EXPECT_EQ(r.data().dump(), R"({"clusterRes":[{"name":"lic","usable":"10","reserved":"2",)"
                             R"("hosts":["hosta","hostb"],"cluster":"mini"}],"total":1})");
  // Without the parameter the binding must be handed false.
  EXPECT_EQ(get("/cluster/res").status, 200);
  EXPECT_FALSE(fake->lastShared);
  auto bad = get("/cluster/res?shared=yes");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.msg(), "parsing \"yes\": invalid syntax");
  fake->sharedRes.clear();
  // Both "0" as false and the null for an empty list are checked here.
  EXPECT_EQ(get("/cluster/res?shared=0").data().dump(), R"({"clusterRes":null,"total":0})");

  // Switched while the server is running: the handler looks up the mode on each request.
  lsfMode();
  // The blank line and the three-field "short 1 2" are dropped, leaving two of the four rows. For
  // lic_a only the fourth field, hosta, becomes a host.
  lsfOutput("bhosts-s", "RESOURCE TOTAL RESERVED LOCATION\n"
                        "lic_a 10.0 2.0 hosta hostb\n  \nshort 1 2\nscratch 500 0.0 hostc\n");
  auto lsf = get("/cluster/res?shared=true");
  ASSERT_EQ(lsf.status, 200) << lsf.body;
  EXPECT_EQ(lsf.data().dump(), R"({"clusterRes":[{"name":"lic_a","usable":"10.0",)"
                               R"("reserved":"2.0","hosts":["hosta"]},{"name":"scratch",)"
                               R"("usable":"500","reserved":"0.0","hosts":["hostc"]}],"total":2})");
  lsfOutput("bhosts-s", "No resource defined\n");
  EXPECT_EQ(get("/cluster/res").data().dump(), R"({"clusterRes":null,"total":0})");
  // Both requests ran the same command, although only the first gave shared=true.
  EXPECT_EQ(lsfCalls(), "bhosts -s\nbhosts -s\n");
}

TEST_F(Cluster, ResourceDefinitionsAlwaysComeThroughTheBinding) {
  lsfMode();
  // The two flags are false for mem and true for lic, and the reply shows them only where they are
  // true.
  fake->resConf = {{"mem", "Available memory", "Number", "Decrease", false, false},
                   {"lic", "Licences", "Number", "Increase", true, true}};
  startWith();
  auto r = get("/res");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().dump(), R"({"res":[{"name":"mem","desc":"Available memory",)"
                             R"("type":"Number","dir":"Decrease"},{"name":"lic","desc":)"
                             R"("Licences","type":"Number","dir":"Increase","slotResource":true,)"
                             R"("assigned":true}],"total":2})");
  fake->resConf.clear();
  EXPECT_EQ(get("/res").data().dump(), R"({"res":null,"total":0})");
  // Even in LSF mode a failing binding call gives a 500, which shows that no command takes its
  // place.
  fake->failures["VNResConf"] = "Cannot open configuration";
  EXPECT_EQ(get("/res").status, 500);
}

} // namespace
