// User group endpoints through a real client with a token: own mode over the fake binding (the
// entries' shape, the writes with their limits and read-back, the refusals), and LSF mode over
// the bugroup and busers stand-ins.
#include "handler/seam/familytest.h"
#include "handler/ugroup/ugroup.h"

using namespace familytest;

namespace {

using vornclient::UGInfo;
using vornclient::UGSpec;

// A cluster with one group, ug1, and two job owner records. bob is its only administrator until a
// test replaces the list. Tests choose the mode first, then start the server and speak to it over
// HTTP.
struct UserGroups : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    fake->cluster.Admins = {"bob"};
    fake->cluster.ClusterName = "mini";
    UGInfo g;
    g.Group = "ug1";
    g.Cluster = "mini";
    // Picked to show what the reply keeps and drops: -1 is written, the MaxJobs of 0 is left out,
    // and Type has no key in the reply at all.
    g.Spec = UGSpec{.Group = "ug1",
                    .Members = {"u1", "u2"},
                    .Admin = "boss",
                    .Type = "system",
                    .MaxSlots = -1,
                    .UserJobLimit = 3,
                    .MaxJobs = 0};
    // NumPend is not set, so numPend must be missing from gStats.
    g.GroupStats = vornclient::UGStats{.NumAll = 5, .NumStartJobs = 2, .NumRun = 2};
    fake->userGroups = {g};
    UGInfo u;
    u.User = "u1";
    u.Group = "ug1";
    u.Queue = "normal";
    u.Cluster = "mini";
    u.UserStats = vornclient::UserStats{.NumRUN = 4, .JobRUN = 1};
    UGInfo stray = u;
    stray.Group.clear(); // a job of no user group
    fake->userEntries = {u, stray};
  }
  // Looks into the fake's own state, past the endpoints, to show what a write really stored. An
  // unknown group throws, which fails the test instead of handing out a dangling reference.
  const UGSpec &spec(const std::string &group) {
    for (const auto &g : fake->userGroups)
      if (g.Group == group) return *g.Spec;
    throw std::runtime_error("no group " + group);
  }
};

// The fake holds three records, but the total is 2, because the stray one names no group.
TEST_F(UserGroups, OwnModeListsGroupsFirstThenJobOwners) {
  ownMode();
  startWith();
  auto all = get("/ugroups");
  ASSERT_EQ(all.status, 200) << all.body;
  // Compared as text, so the order of the keys and the absence of empty ones are checked too.
  EXPECT_EQ(all.data().dump(),
            R"({"user_groups":[{"group":"ug1","cluster":"mini","ugSpec":{"group":"ug1",)"
            R"("members":["u1","u2"],"admin":"boss","max_slots":-1,"user_job_limit":3},)"
            R"("uStats":{},"gStats":{"numJobs":5,"numStartJobs":2,"numRun":2}},)"
            R"({"user":"u1","group":"ug1","cluster":"mini","queue":"normal","ugSpec":{},)"
            R"("uStats":{"numRun":4,"jobRun":1},"gStats":{}}],"total":2})");
  auto one = get("/ugroup/ug1");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.data()["user_group"]["group"], "ug1");
  EXPECT_TRUE(one.data()["user_group"].contains("gStats"));
  // The text is the binding's own and passes through unchanged, to the reply as well as to the
  // log.
  auto missing = get("/ugroup/nosuch");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.msg(), "No group found");
  EXPECT_NE(log->Text().find("Failed to get user group information: No group found"),
            std::string::npos);
  // Refused by the handler for its leading dash, hence the other message.
  EXPECT_EQ(get("/ugroup/-l").msg(), "bad parameter");
}

// One group is carried through its whole life, and each step relies on the one before: the members
// go from u3 to u3 and u4, then to u4 alone. The steps can't be reordered or run apart.
TEST_F(UserGroups, CreateAddLimitsAdminReadBackDelete) {
  ownMode();
  startWith();
  auto made = post("/ugroup/create", R"({"group":"ug9","members":["u3"],"max_slots":-1})");
  ASSERT_EQ(made.status, 200) << made.body;
  // Values come from the read-back, and the omitted limits are absent because they read back as 0.
  EXPECT_EQ(made.data()["user_group"]["ugSpec"].dump(),
            R"({"group":"ug9","members":["u3"],"max_slots":-1})");
  // An omitted limit goes as 0; -1 as unlimited.
  EXPECT_EQ(spec("ug9").MaxJobs, 0);
  EXPECT_EQ(spec("ug9").MaxSlots, -1);
  EXPECT_EQ(post("/ugroup/addmember", R"({"group":"ug9","members":["u4"]})")
                .data()["user_group"]["ugSpec"]["members"],
            Doc({"u3", "u4"}));
  EXPECT_EQ(post("/ugroup/delmember", R"({"group":"ug9","members":["u3"]})")
                .data()["user_group"]["ugSpec"]["members"],
            Doc({"u4"}));
  auto limited = post("/ugroup/grouplimit", R"({"group":"ug9","group_limit":8})");
  ASSERT_EQ(limited.status, 200) << limited.body;
  EXPECT_EQ(limited.data()["user_group"]["ugSpec"]["max_slots"], 8);
  // -2 changes nothing; -3 is refused by the binding.
  EXPECT_EQ(post("/ugroup/grouplimit", R"({"group":"ug9","group_limit":-2})")
                .data()["user_group"]["ugSpec"]["max_slots"],
            8);
  // The handler does not check the range itself, so this is a 500 with the binding's text and not
  // a 400.
  auto invalid = post("/ugroup/grouplimit", R"({"group":"ug9","group_limit":-3})");
  EXPECT_EQ(invalid.status, 500);
  EXPECT_EQ(invalid.msg(), "Limit invalid");
  // The handler sends -5 as it is; the -1 is what the binding reports afterwards.
  EXPECT_EQ(post("/ugroup/userlimit", R"({"group":"ug9","user_limit":-5})")
                .data()["user_group"]["ugSpec"]["user_job_limit"],
            -1);
  EXPECT_EQ(post("/ugroup/admin", R"({"group":"ug9","admin":"carol"})")
                .data()["user_group"]["ugSpec"]["admin"],
            "carol");
  // A deletion answers with an empty object, since there is no group left to show.
  auto gone = post("/ugroup/delete/ug9", "");
  EXPECT_EQ(gone.body, R"({"msg":"Success","data":{}})");
  EXPECT_EQ(get("/ugroup/ug9").status, 500);
  // Each write and its read-back in one hold; the read-back of the group limit leaves the
  // job and GPU limits unchanged.
  std::vector<std::string> log = fake->CallLog();
  // The read-back must be the very next entry and carry the same leading number as the change;
  // another call between the two would fail the test.
  auto at = std::find(log.begin(), log.end(), "8 VNUGGroupLimit ug9 8 -2 -2");
  ASSERT_NE(at, log.end());
  EXPECT_EQ(*(at + 1), "8 VNUGInfo ug9");
}

// Separates what the handler refuses with a 400 from what the binding refuses with a 500. An empty
// member list belongs to the second kind, as the key is there.
TEST_F(UserGroups, RequiredValuesAndTheAdministratorTest) {
  ownMode();
  startWith();
  struct Row {
    std::string path, body;
    int status;
    std::string msg;
  } rows[] = {
      {"/ugroup/grouplimit", R"({"group":"ug1","group_limit":0})", 400, "bad parameter"},
      {"/ugroup/userlimit", R"({"group":"ug1","user_limit":0})", 400, "bad parameter"},
      {"/ugroup/userlimit", R"({"group":"ug1"})", 400, "bad parameter"},
      {"/ugroup/admin", R"({"group":"ug1","admin":""})", 400, "bad parameter"},
      {"/ugroup/create", R"({"group":"ug3"})", 400, "bad parameter"},
      {"/ugroup/addmember", R"({"members":["u1"]})", 400, "bad parameter"},
      {"/ugroup/create", R"({"group":"ug3","members":[]})", 500, "No group member is specified"},
      {"/ugroup/addmember", R"({"group":"ug1","members":[]})", 500, "No member is specified"},
  };
  for (const auto &row : rows) {
    auto r = post(row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.body;
  }
  // Bad input is answered before the administrator test.
  int admin = 0;
  // Only the last two rows passed the input checks and reached the administrator test, hence 2.
  for (const auto &c : fake->CallLog()) admin += c.find("VNIsAdmin") != std::string::npos;
  EXPECT_EQ(admin, 2);
  // The caller is no longer on the list, so the same kind of request now ends in a 403.
  fake->cluster.Admins = {"carol"};
  auto refused = post("/ugroup/admin", R"({"group":"ug1","admin":"eve"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.msg(), "permission denied");
  EXPECT_EQ(post("/ugroup/delete/ug1", "").status, 403);
  // The refused change must not have reached the stored group.
  EXPECT_EQ(spec("ug1").Admin, "boss");
  // Now the test itself fails, which is a 503 and not a refusal.
  fake->failures["VNIsAdmin"] = "Cannot connect to the master";
  EXPECT_EQ(post("/ugroup/delete/ug1", "").status, 503);
  // Still a 400 although the administrator test would fail, because the name is checked first.
  EXPECT_EQ(post("/ugroup/delete/-f", "").status, 400);
}

// ug1 has no row in busers and keeps the 4 from PRIO with empty counters; ug2 has one, so its MAX
// of 20 replaces the 6. The row of u1 matches no group, and the short line is skipped.
TEST_F(UserGroups, LsfModeReadsBugroupWithTheCountersOfBusers) {
  lsfMode();
  startWith();
  lsfOutput("bugroup", "GROUP_NAME:  ug1\nUSERS: u1 u2\nGROUP_ADMIN: -\n"
                       "SHARES: [u1, 10] [u2,5]\nPRIO: 4\n\nGROUP_NAME:  ug2\nUSERS: u3\n"
                       "GROUP_ADMIN: boss\nPRIO: 6\n\n");
  lsfOutput("busers", "USER/GROUP          JL/P    MAX  NJOBS   PEND    RUN  SSUSP  USUSP    RSV\n"
                      "ug2                    -     20      3      1      2      0      0      0\n"
                      "u1                     -      -      2      1      1      0      0      0\n"
                      "short line\n");
  auto all = get("/ugroups");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.data().dump(),
            R"({"user_groups":[{"group":"ug1","ugSpec":{"group":"ug1","members":["u1","u2"],)"
            R"("user_shares":"u1:10 u2:5","max_slots":4},"uStats":{},"gStats":{}},)"
            R"({"group":"ug2","ugSpec":{"group":"ug2","members":["u3"],"admin":"boss",)"
            R"("max_slots":20},"uStats":{},"gStats":{"numJobs":3,"numStartJobs":3,"numPend":1,)"
            R"("numRun":2}}],"total":2})");
  // One run of each command serves the whole listing, however many groups there are.
  EXPECT_EQ(lsfCalls(), "bugroup -l -w -r\nbusers all\n");
  // A failing busers costs only the counters.
  lsfOutput("busers", "", 1);
  // Without busers the limit falls back to the 6 from PRIO and the counters are empty, yet the
  // status stays 200.
  auto without = get("/ugroup/ug2");
  ASSERT_EQ(without.status, 200) << without.body;
  EXPECT_EQ(without.data()["user_group"]["ugSpec"]["max_slots"], 6);
  EXPECT_EQ(without.data()["user_group"]["gStats"], Doc::object());
  EXPECT_NE(log->Text().find("exec cmd=busers all error=exit status 1"), std::string::npos);
}

// Output without a group and a failing command are both a 500, but with different texts: the
// handler's own for the first, the exit status for the second.
TEST_F(UserGroups, LsfModeWithoutGroupsOrWithAFailingBugroup) {
  lsfMode();
  startWith();
  lsfOutput("bugroup", "\n");
  auto none = get("/ugroups");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.msg(), "failed to get user group information");
  lsfOutput("bugroup", "", 2);
  auto failed = get("/ugroups");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "exit status 2");
  EXPECT_EQ(get("/ugroup/-w").status, 400);
  // The refused name must never have reached the command line, where it would have followed the
  // fixed options.
  EXPECT_EQ(lsfCalls().find("-w -r -w"), std::string::npos);
}

// Calls the readers directly for input that is awkward to bring through a server.
TEST(UserGroupReaders, AtoiAndBusersRows) {
  struct Row {
    std::string text;
    int64_t want;
  } rows[] = {{"12", 12}, {"-3x", -3}, {"+7", 7}, {"x1", 0}, {"", 0}, {" 5", 5}};
  for (const auto &row : rows) EXPECT_EQ(zel::ugroup::atoi(row.text), row.want) << row.text;
  // Four rows leave one entry: the name with a slash and the row with too few fields are skipped,
  // and the two rows of ug1 share a key.
  auto t = zel::ugroup::parseBusersOutput(
      "ug1                    -      -      4      -      2      1      1      0\n"
      "a/b                    -      9      4      0      2      1      1      0\n"
      "ug1                    -      7      1      0      1      0      0      0\n"
      "ug3                    -      7      1\n");
  ASSERT_EQ(t.counters.size(), 1u);
  EXPECT_EQ(t.maxima["ug1"], 7); // the later line replaces the earlier
  EXPECT_EQ(t.counters["ug1"].NumAll, 1);
  // busers has no column for GPUs here, so the counter stays at its default.
  EXPECT_EQ(t.counters["ug1"].NumGpus, 0);
}

} // namespace
