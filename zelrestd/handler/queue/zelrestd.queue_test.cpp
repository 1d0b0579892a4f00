// Queue queries and administration through a real client with a token: own mode over the fake
// binding (the whole write in one hold, the refusals), LSF mode over the bqueues stand-in with
// the host and user lists expanded, and the reader's edge cases.
#include "handler/queue/queue.h"
#include "handler/seam/familytest.h"

using namespace familytest;
using zel::queue::Listings;

namespace {

// Covers the queue code at two levels. The first tests call the text readers directly on short
// hand-written lines, with groups and hosts from the small listings built here. The others send
// requests to the endpoints, after a fixture has seeded one administrator and one queue, and
// choose own or LSF mode before startWith. They compare status, body and the recorded calls or
// commands. Requests within a test share that state, so their order matters.
Listings listings(bool expandUsers) {
  Listings l;
  l.hosts = {"hostA", "hostB", "hostC"};
  l.hostGroups = {{"hg1", {"hostA"}}};
  l.userGroups = {{"ug1", {"bob", "carol"}}};
  l.expandUsers = expandUsers;
  return l;
}

TEST(QueueReaders, HostAndUserListsExpand) {
  // Row holds the input line, the expander to use (hosts), whether user groups are opened (expand)
  // and the expected text. The rows show that a "+2" suffix is dropped, an unknown group adds
  // nothing, a repeated name appears once and "~" takes names out. "all" becomes the host list for
  // hosts but stays a word for users, so "all ~bob" gives "all".
  struct Row {
    std::string line;
    bool hosts, expand;
    std::string want;
  } rows[] = {
      {" all ~hostB", true, false, "hostA hostC"},
      {"hg1/ hostX+2", true, false, "hostA hostX"},
      {"all ~hg1/ nogroup/", true, false, "hostB hostC"},
      {"hostA hostA+1", true, false, "hostA"},
      {"ug1/ alice", false, true, "bob carol alice"},
      {"ug1/ alice", false, false, "ug1/ alice"},
      {"all ~bob", false, false, "all"},
      {"ug1/ ~carol", false, true, "bob"},
      {"ug1/ ~ug1/", false, false, ""},
  };
  for (const auto &row : rows) {
    auto l = listings(row.expand);
    std::string got =
        row.hosts ? zel::queue::expandHosts(row.line, l) : zel::queue::expandUsers(row.line, l);
    EXPECT_EQ(got, row.want) << row.line;
  }
}

TEST(QueueReaders, StatisticsPoliciesAndPreemption) {
  // The first queue has 13 values under 13 column names. The second has 9 values under 11 names,
  // and the whole row is then ignored: its priority reads 0, not 1, and its status is empty, not
  // "Closed". Its two PREEMPTION lines test a bracket that never closes and a "]" that comes
  // before the "[".
  auto queues = zel::queue::parseBqueues(
      "QUEUE: normal\n  -- The default queue.\n\nPARAMETERS/STATISTICS\n"
      "PRIO NICE STATUS MAX JL/U JL/P JL/H NJOBS PEND RUN SSUSP USUSP RSV\n"
      " 30 20 Open:Active - - - - 5 1 3 1 0 0\n"
      "SCHEDULING POLICIES:  FAIRSHARE  EXCLUSIVE\nPREEMPTION: PREEMPTIVE[low idle]\n"
      "QUEUE: short\nPRIO NICE STATUS MAX JL/U JL/P JL/H NJOBS PEND RUN SSUSP\n"
      " 1 0 Closed 2 - - - 1 1\nPREEMPTION: PREEMPTIVE[low\nPREEMPTION: x]y[\n",
      listings(true));
  // A fatal check, because the lines below index both queues.
  ASSERT_EQ(queues.size(), 2u);
  const auto &n = queues[0];
  EXPECT_EQ(n.Description, "The default queue.");
  EXPECT_EQ(n.Priority, 30);
  EXPECT_EQ(n.Status, "Open:Active");
  // Limits stay text, so "-" is kept as printed, while the job counts below are numbers.
  EXPECT_EQ(n.MaxAvailSlots, "-");
  EXPECT_EQ(n.UserJLimit, "-");
  EXPECT_EQ(n.ProcJLimit, "-");
  EXPECT_EQ(n.HostJLimit, "-");
  EXPECT_EQ(n.NJobs, 5);
  EXPECT_EQ(n.NPend, 1);
  EXPECT_EQ(n.NRun, 3);
  EXPECT_EQ(n.NStop, 1);
  EXPECT_EQ(n.Exclusive, "yes");
  EXPECT_EQ(n.Preemption, "low idle");
  // A short statistics row and unclosed brackets leave their values empty.
  EXPECT_EQ(queues[1].Priority, 0);
  EXPECT_EQ(queues[1].Status, "");
  EXPECT_EQ(queues[1].Preemption, "");
}

struct Queues : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    // Requests in these tests act as bob, as the call log of the create test shows, so this entry
    // lets the writes through.
    fake->cluster.Admins = {"bob"};
    vornclient::QueueInfo q;
    q.Name = "normal";
    q.Priority = 30;
    q.Status = "OK";
    // The text "only" must come out as the JSON value true, which the list test checks.
    q.Interactive = "only";
    q.Jobsizes = {1, 4};
    // 8 slots in total and 6 free, then one share entry: user, shares, priority, pending 1,
    // running 2.
    q.Fairshare = {8, 6, {{"grp/", 10, 0.5, 1, 2}}};
    fake->queues = {q};
  }
};

TEST_F(Queues, OwnModeListAndOneQueue) {
  ownMode();
  startWith();
  // The fake selects by queue name alone, so the user and host given here do not shorten the list.
  auto all = get("/queues?user=u1&host=hosta&uextend=false");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.data().dump(),
            R"({"queues":[{"name":"normal","priority":30,"status":"OK","interactive":true,)"
            R"("fairshare":{"totalSlots":8,"freeSlots":6,"shares":[{"user":"grp/","shares":10.0,)"
            R"("priorigy":0.5,"nPend":1,"nRun":2}]},"jobSizes":[1,4]}],"total":1})");
  auto one = get("/queue/normal");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.data()["queue"]["name"], "normal");
  // The fake answers an unknown name with an empty list and no error, so the 404 is the handler's
  // own reading of that list.
  auto missing = get("/queue/nosuch");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.msg(), "Queue not found");
  EXPECT_EQ(get("/queues?uextend=maybe").status, 400);
  // A name with a leading dash is refused in own mode too, where no command line is built from it.
  EXPECT_EQ(get("/queue/-l").status, 404);
  EXPECT_EQ(get("/queues?user=-x").status, 404);
  // An error from the binding itself gives 500, unlike the empty result above.
  fake->failures["VNQueueInfo"] = "No such queue";
  EXPECT_EQ(get("/queues").status, 500);
}

TEST_F(Queues, CreateModifyDeleteInOneHoldEach) {
  ownMode();
  startWith();
  auto made = post("/queue/create", R"({"name":"q2","priority":20,"exclusive":"y","maxSlots":4})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.data()["queue"]["name"], "q2");
  // The fake keeps only name, priority and description. The missing "exclusive" therefore shows
  // that the answer was read back from the scheduler and is not an echo of the request.
  EXPECT_FALSE(made.data()["queue"].contains("exclusive"));
  auto changed = post("/queue/modify", R"({"name":"q2","priority":20,"description":"second"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.data()["queue"]["description"], "second");
  EXPECT_EQ(post("/queue/delete/q2", "").body, R"({"msg":"Success","data":{}})");
  auto log = fake->CallLog();
  // Create and modify make three calls each (administrator test, write, read back) and delete
  // makes two: 3 + 3 + 2 = 8. The leading number is the hold, so equal numbers prove that one
  // request's calls shared a hold.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0], "1 VNIsAdmin bob");
  EXPECT_EQ(log[1], "1 VNQueueAdd q2");
  EXPECT_EQ(log[2], "1 VNQueueInfo q2");
  EXPECT_EQ(log[5], "2 VNQueueInfo q2");
  EXPECT_EQ(log[7], "3 VNQueueDel q2");
}

TEST_F(Queues, WritesRefusedWithTheirStatus) {
  ownMode();
  startWith();
  struct Row {
    std::string path, body;
    int status;
    std::string msg;
  } rows[] = {
      {"/queue/create", R"({"name":"q3","priority":0})", 400, "field \"priority\" is required"},
      {"/queue/create", R"({"priority":5})", 400, "field \"name\" is required"},
      {"/queue/modify", "[]", 400, "the request body must be a JSON object, not array"},
      {"/queue/create", R"({"name":"q3","priority":-5})", 400, "Queue priority must be provided"},
      {"/queue/modify", R"({"name":"nosuch","priority":5})", 400, "No such queue"},
  };
  for (const auto &row : rows) {
    auto r = post(row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.body;
  }
  // Bodies that do not bind never reach the administrator test.
  int admin = 0;
  for (const auto &c : fake->CallLog()) admin += c.find("VNIsAdmin") != std::string::npos;
  // Only the last two rows bind: priority -5 and the name "nosuch" are refused by the scheduler,
  // after the administrator test.
  EXPECT_EQ(admin, 2);
  fake->cluster.Admins = {"carol"};
  auto refused = post("/queue/modify", R"({"name":"normal","priority":1,"description":"x"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.msg(), "permission denied");
  EXPECT_EQ(post("/queue/delete/normal", "").status, 403);
  // A refused write must leave the seeded queue in place and its description unset.
  EXPECT_EQ(fake->queues.size(), 1u);
  EXPECT_EQ(fake->queues[0].Description, "");
  // When the administrator test itself fails, the answer is 500 and not 403.
  fake->failures["VNIsAdmin"] = "Cannot connect to the master";
  EXPECT_EQ(post("/queue/delete/normal", "").status, 500);
}

TEST_F(Queues, LsfModeExpandsListsThroughTheOtherListings) {
  lsfMode();
  startWith();
  auto all = get("/queues");
  ASSERT_EQ(all.status, 200) << all.body;
  const auto &qs = all.data()["queues"];
  ASSERT_EQ(qs.size(), 2u);
  EXPECT_EQ(qs[0]["hosts"], "hosta hostb");
  EXPECT_EQ(qs[0]["users"], "all");
  EXPECT_EQ(qs[0]["nStop"], 1);
  EXPECT_EQ(qs[0]["fairshare"], Doc::object());
  EXPECT_EQ(qs[1]["exclusive"], "yes");
  EXPECT_EQ(qs[1]["preemption"], "normal idle");
  EXPECT_EQ(qs[1]["hosts"], "hosta hostb hostc");
  EXPECT_EQ(qs[1]["users"], "u1 u2 alice");
  // The exact text fixes the order: bqueues first, then the listings that the user and host
  // expansion need.
  EXPECT_EQ(lsfCalls(), "bqueues -l\nbugroup -l -w -r\nbusers all\nbmgroup -w -r\nbhosts -l\n"
                        "lshosts -l\nlsload -l\nlshosts -T\nbmgroup -w -r\n");
  auto narrowed = get("/queues?user=bob&host=hosta&uextend=0");
  ASSERT_EQ(narrowed.status, 200) << narrowed.body;
  EXPECT_EQ(narrowed.data()["queues"][1]["users"], "ug1/ alice");
  // With uextend=0 bmgroup follows bqueues directly, so no user listing is run, and the group
  // stays as "ug1/" above.
  EXPECT_NE(lsfCalls().find("bqueues -l -m hosta -u bob\nbmgroup"), std::string::npos);
  auto one = get("/queue/owners");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.data()["queue"]["name"], "owners");
  // Here the failed command decides the answer, so an unknown queue gives 500 where own mode gives
  // 404.
  auto unknown = get("/queue/nosuch");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.msg(), "exit status 255");
  // A listing with a heading but no groups fails the whole request.
  lsfOutput("bmgroup", "GROUP_NAME HOSTS\n");
  EXPECT_EQ(get("/queues").msg(), "no host groups found");
}

} // namespace
