// Host group endpoints through a real client with a token: own mode over the fake binding (the
// writes, their read-back in the same hold, the administrator test and the status of each
// refusal), and LSF mode over the bmgroup stand-in.
#include "handler/hgroup/hgroup.h"
#include "handler/seam/familytest.h"

using namespace familytest;

namespace {

struct HostGroups : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    fake->cluster.Admins = {"bob"};
    fake->hostGroups = {{"hg1", {"hosta", "hostb"}}, {"hgempty", {""}}};
  }
  // The operations the fake saw, without the hold numbers.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto &c : fake->CallLog()) out.push_back(c.substr(c.find(' ') + 1));
    return out;
  }
};

TEST_F(HostGroups, OwnModeListsAndShowsGroupsAsTheBindingGivesThem) {
  ownMode();
  startWith();
  auto all = get("/hgroups");
  ASSERT_EQ(all.status, 200) << all.body;
  // The empty member name of hgempty is passed on as it stands, so the group is listed and counted
  // in the total of 2.
  EXPECT_EQ(all.body, R"({"msg":"Success","data":{"host_groups":[{"group":"hg1","members":)"
                      R"(["hosta","hostb"]},{"group":"hgempty","members":[""]}],"total":2}})");
  auto one = get("/hgroup/hgempty");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.data().dump(), R"({"host_group":{"group":"hgempty","members":[""]}})");
  fake->hostGroups.clear();
  auto none = get("/hgroups");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.msg(), "failed to get host groups");
  // Failures are keyed by operation; the text set here comes back unchanged as the message.
  fake->failures["VNHGInfo"] = "Failed in an LSF library call";
  auto failed = get("/hgroup/hg1");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.msg(), "Failed in an LSF library call");
}

TEST_F(HostGroups, CreateAddReadBackDeleteHoldTheLockFromWriteThroughReadBack) {
  ownMode();
  startWith();
  auto made = post("/hgroup/create", R"({"group":"hg2","members":["hosta"]})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.data().dump(), R"({"host_group":{"group":"hg2","members":["hosta"]}})");
  auto added = post("/hgroup/addmember", R"({"group":"hg2","members":["hostc"]})");
  ASSERT_EQ(added.status, 200) << added.body;
  // The reply is the whole group read back after the write, so it has hosta from the creation as
  // well as the added hostc.
  EXPECT_EQ(added.data()["host_group"]["members"], Doc({"hosta", "hostc"}));
  auto removed = post("/hgroup/delmember", R"({"group":"hg2","members":["hosta"]})");
  EXPECT_EQ(removed.data()["host_group"]["members"], Doc({"hostc"}));
  EXPECT_EQ(get("/hgroup/hg2").data()["host_group"]["members"], Doc({"hostc"}));
  auto gone = post("/hgroup/delete/hg2", "");
  ASSERT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, R"({"msg":"Success","data":{}})");
  // For a group that is gone the fake reports an error rather than an empty list, hence 503 and
  // not 500.
  EXPECT_EQ(get("/hgroup/hg2").status, 503);
  // The administrator test holds the lock alone; each write shares its hold with its read-back.
  auto log = fake->CallLog();
  // Later requests add more lines; only the first six are compared, and the length is asserted
  // first because the indexing below relies on it.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0], "1 VNIsAdmin bob");
  EXPECT_EQ(log[1], "2 VNHGCreate hg2");
  EXPECT_EQ(log[2], "2 VNHGInfo hg2");
  EXPECT_EQ(log[3], "3 VNIsAdmin bob");
  EXPECT_EQ(log[4], "4 VNHGAddMembers hg2 hostc");
  EXPECT_EQ(log[5], "4 VNHGInfo hg2");
}

TEST_F(HostGroups, EachRefusalHasItsStatusAndText) {
  ownMode();
  startWith();
  // Rows with no ops must stop before the binding. An empty member list passes the body check, so
  // its refusal comes from the write itself, after the administrator test.
  struct Row {
    std::string path, body;
    int status;
    std::string msg;
    std::vector<std::string> ops; // what reached the binding
  } rows[] = {
      {"/hgroup/create", R"({"group":"hg2"})", 400, "bad parameters", {}},
      {"/hgroup/create", R"({"group":"","members":["a"]})", 400, "bad parameters", {}},
      {"/hgroup/create", R"({"group":"hg2","members":"hosta"})", 400, "bad parameters", {}},
      {"/hgroup/addmember", "not json", 400, "bad parameters", {}},
      {"/hgroup/create",
       R"({"group":"hg2","members":[]})",
       503,
       "No group member is specified",
       {"VNIsAdmin bob", "VNHGCreate hg2"}},
      {"/hgroup/delmember",
       R"({"group":"nosuch","members":["hosta"]})",
       503,
       "Bad user/host group name",
       {"VNIsAdmin bob", "VNHGDelMembers nosuch hosta"}},
      {"/hgroup/delete/-x", "", 400, "bad host group", {}},
  };
  for (const auto &row : rows) {
    // The log grows across rows, so only the calls after this point belong to the row.
    auto before = ops().size();
    auto r = post(row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.path << " " << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.path << " " << row.body;
    EXPECT_EQ(r.doc["data"], nullptr);
    auto after = ops();
    EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()), row.ops) << row.body;
  }
  EXPECT_EQ(get("/hgroup/-x").status, 400);
  // An administrator test that cannot be made is a 503, distinct from the 403 for a negative
  // answer.
  fake->failures["VNIsAdmin"] = "Cannot connect to the master";
  auto down = post("/hgroup/create", R"({"group":"hg2","members":["hosta"]})");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.msg(), "Cannot connect to the master");
}

TEST_F(HostGroups, ANonAdministratorIsRefusedAndNothingChanges) {
  ownMode();
  startWith();
  // The requests still run as bob, who is now not on the list.
  fake->cluster.Admins = {"carol"};
  for (const char *path : {"/hgroup/create", "/hgroup/addmember", "/hgroup/delmember"}) {
    auto r = post(path, R"({"group":"hg1","members":["hostc"]})");
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.msg(), "permission denied");
  }
  EXPECT_EQ(post("/hgroup/delete/hg1", "").status, 403);
  // A write that got through would show up here as another operation.
  for (const auto &op : ops()) EXPECT_EQ(op, "VNIsAdmin bob");
  EXPECT_EQ(fake->hostGroups.size(), 2u);
  EXPECT_EQ(fake->hostGroups[0].Members, (std::vector<std::string>{"hosta", "hostb"}));
}

TEST_F(HostGroups, LsfModeReadsBmgroupAndDropsGroupsWithoutMembers) {
  lsfMode();
  startWith();
  // Covers the header, trailing spaces, a blank line and an indented name without members; two
  // groups remain.
  lsfOutput("bmgroup",
            "GROUP_NAME    HOSTS\nhg_linux   hosta  hostb \n\n  hg_empty\nhg_gpu hostc\n");
  auto all = get("/hgroups");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.data().dump(),
            R"({"host_groups":[{"group":"hg_linux","members":["hosta","hostb"]},)"
            R"({"group":"hg_gpu","members":["hostc"]}],"total":2})");
  auto one = get("/hgroup/hg_gpu");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.data()["host_group"]["group"], "hg_gpu");
  // One run per request: the list passes no name, the single read appends its own.
  EXPECT_EQ(lsfCalls(), "bmgroup -w -r\nbmgroup -w -r hg_gpu\n");
  // The writes go through the binding in LSF mode too.
  fake->cluster.Admins = {"bob"};
  EXPECT_EQ(post("/hgroup/create", R"({"group":"hg9","members":["hosta"]})").status, 200);
}

TEST_F(HostGroups, LsfModeFailuresAnswer503WithTheirText) {
  lsfMode();
  startWith();
  // The first output has no line after the header; the second has one, but its group has no
  // members.
  struct Row {
    std::string output;
    int status;
    std::string msg;
  } rows[] = {
      {"GROUP_NAME    HOSTS", 503, "invalid bmgroup output format"},
      {"GROUP_NAME    HOSTS\nhg_empty\n", 503, "no host groups found"},
  };
  for (const auto &row : rows) {
    lsfOutput("bmgroup", row.output);
    auto r = get("/hgroups");
    EXPECT_EQ(r.status, row.status) << row.output;
    EXPECT_EQ(r.msg(), row.msg) << row.output;
  }
  // The third argument is the exit status; the message then names that status, while the command's
  // output is looked for in the log.
  lsfOutput("bmgroup", "GROUP_NAME HOSTS\n", 3);
  auto failed = get("/hgroups");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.msg(), "exit status 3");
  EXPECT_NE(log->Text().find("exec cmd=bmgroup -w -r output=GROUP_NAME HOSTS"), std::string::npos);
}

TEST_F(HostGroups, ANameThatLooksLikeAnOptionRunsNothing) {
  lsfMode();
  startWith();
  for (const char *name : {"-h", "--help", "-"}) {
    auto r = get(std::string("/hgroup/") + name);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.msg(), "bad host group");
  }
  EXPECT_EQ(lsfCalls(), "");
  // The good name comes first, and still nothing runs, as all names are checked before the
  // command.
  EXPECT_EQ(hgroup::LsfHGroupInfo({"ok", "-x"}).error(), "bad host group name \"-x\"");
  EXPECT_EQ(lsfCalls(), "");
}

} // namespace
