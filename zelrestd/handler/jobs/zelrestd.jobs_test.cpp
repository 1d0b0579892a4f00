// The job list and the job lookup through a real client with tokens of a user, an
// administrator and root: own mode over the fake binding (visibility, the query record, the
// holds, the job command's search), LSF mode over the bjobs and bread stand-ins and the
// Elasticsearch stand-in, and the API's job record.
#include "docs/docs.h"
#include "esstub.h"
#include "handler/jobs/jobs.h"
#include "handler/jobs/jobstest.h"
#include "handler/jobs/lsfjobs.h"

#include <ctime>

using namespace familytest;
using jobstest::ids;
using vornclient::JobInfo;

namespace {

// Builds the smallest running job of a user: array index 0, status 4 with its string RUN, and a
// command made from the id. JobSpec is optional, so it is emplaced before Command is written;
// callers may dereference it until they reset it.
JobInfo job(int id, const std::string &user) {
  JobInfo j;
  j.JobID = {id, 0};
  j.User = user;
  j.Status = 4;
  j.StatusString = "RUN";
  j.JobSpec.emplace();
  j.JobSpec->Command = "sleep " + std::to_string(id);
  return j;
}

struct Jobs : FamilyFixture {
  void SetUp() override {
    FamilyFixture::SetUp();
    // Only boss is listed. Root is not, yet the rows for root below expect it to see the jobs of
    // both users.
    fake->cluster.Admins = {"boss"};
    JobInfo a = job(1, "bob");
    // The index is part of the job's identity: /job/1.3 finds this job, while /job/1 asks for
    // index 0 and gets a 404.
    a.JobID.JobIndex = 3;
    a.Cluster = "mini";
    // The host is repeated because the answer keeps one entry per listed host and doesn't fold
    // duplicates.
    a.ExecHosts = {"hosta", "hosta"};
    a.SubmitHost = "hostb";
    a.SubmitTime = 100;
    a.StartTime = 200;
    a.CPUTime = 1.5;
    a.RunTime = 60;
    a.ActualMaxRunTime = 30;
    // The reasons are a list here but one string in the answer, joined by a space: "r1 r2".
    a.WaitReason = {"r1", "r2"};
    a.Msg = vornclient::JobMsg{300, "hello"};
    a.Resource.emplace();
    // The answer divides this by 1024 * 1024, so 1048576 becomes "mem":1.0.
    a.Resource->Mem = 1048576;
    // numPids counts the process ids over all groups: two in the first and one in the second give
    // 3. The group ids 1 and 3 are not counted.
    a.Resource->Pids = {{{1, 2}, 1}, {{3}, 3}};
    a.CPUUsage = 0.5;
    a.ReqMemGB = 2;
    auto &s = *a.JobSpec;
    s.JobName = "build";
    s.Queue = "normal";
    s.MinNumSlots = 1;
    s.MaxNumSlots = 2;
    s.Envs = {"A=1"};
    s.OutFile = vornclient::FileOp{"o.txt", true};
    s.Project = "p1";
    s.Application = "app1";
    s.Priority = 5;
    // The record has no key for the job group. The exact comparison below would fail if this value
    // ever appeared in an answer.
    s.JobGroup = "/not/shown";
    JobInfo b = job(2, "ann");
    // A job without a spec must still be answered: its record keeps a jobSpec object with an empty
    // command.
    b.JobSpec.reset();
    fake->jobs = {a, b};
  }
  std::string tokenFor(const std::string &user) { return jobstest::tokenFor(*this, user); }
};

// The dumped text is compared whole, so key order, number format and the omission of empty fields
// are all fixed by this test. Job 2 shows what stays when nothing is set: jobSpec with its
// command, and msg as an empty object.
TEST_F(Jobs, OwnModeRecordOfTheApi) {
  ownMode();
  startWith();
  auto r = get("/jobs");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().dump(),
            R"({"jobs":[{"jobId":1,"jobIndex":3,"jobSpec":{"command":"sleep 1","jobName":"build",)"
            R"("minNumSlots":1,"maxNumSlots":2,"queue":"normal","envs":["A=1"],"outFile":"o.txt",)"
            R"("project":"p1","app":"app1","priority":5},"cluster":"mini","user":"bob",)"
            R"("status":4,"statusString":"RUN","execHosts":["hosta","hosta"],)"
            R"("submitHost":"hostb","submitTime":100,"startTime":200,"waitReason":"r1 r2",)"
            R"("cpuTime":1.5,"runTime":60,"actualMaxRunTime":30,"msg":{"time":300,)"
            R"("msg":"hello"},"mem":1.0,"cpuUsage":0.5,"reqMemGB":2.0,"numPids":3}],"total":1})");
  // Job 2 belongs to ann, so the lookup needs a token that may see it; bob's would get a 404.
  auto two = call("GET", "/job/2", "", tokenFor("root"));
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(two.data().dump(), R"({"job":{"jobId":2,"jobSpec":{"command":""},"user":"ann",)"
                               R"("status":4,"statusString":"RUN","msg":{}}})");
}

// ids() folds an answer into one string, either the job ids with the total or the status with the
// message. A list in which the caller may see nothing is a 404, not an empty list, and the total
// counts just the visible jobs.
TEST_F(Jobs, OwnModeVisibilityOfUserAdministratorAndRoot) {
  ownMode();
  startWith();
  std::string boss = tokenFor("boss"), root = tokenFor("root");
  struct Row {
    // Without a user parameter even the administrator gets only her own jobs, and boss has none.
    // For bob, user=all shrinks to his own job and user=ann to nothing. A msg value that is no
    // boolean is ignored by the list, although the lookup below refuses it.
    std::string path, as, want;
  } rows[] = {
      {"/jobs", token, "1 total 1"},
      {"/jobs?user=all", token, "1 total 1"},
      {"/jobs?user=ann", token, "404 Job not found"},
      {"/jobs", boss, "404 Job not found"},
      {"/jobs?user=all", boss, "1 2 total 2"},
      {"/jobs?user=ann", boss, "2 total 1"},
      {"/jobs?user=all", root, "1 2 total 2"},
      {"/jobs?user=all&msg=maybe", root, "1 2 total 2"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(ids(call("GET", row.path, "", row.as)), row.want) << row.path;
  struct One {
    std::string path, as;
    int status;
    // A job hidden from the caller answers exactly like one that doesn't exist. The id must be a
    // number with an optional index: "0" parses and finds nothing, while "12.0", "-1" and "1.2.3"
    // are refused with 400 before any search. Here a bad msg value is an error too.
    std::string msg;
  } ones[] = {
      {"/job/1.3", token, 200, "Success"},
      {"/job/1", token, 404, "Job not found"},
      {"/job/2", token, 404, "Job not found"},
      {"/job/2", boss, 200, "Success"},
      {"/job/2", root, 200, "Success"},
      {"/job/0", token, 404, "Job not found"},
      {"/job/12.0", token, 400, "job_id is required"},
      {"/job/-1", token, 400, "job_id is required"},
      {"/job/1.2.3", token, 400, "job_id is required"},
      {"/job/abc", token, 400, "job_id is required"},
      {"/job/1.3?msg=maybe", token, 400, "parsing \"maybe\": invalid syntax"},
      {"/job/1.3?msg=1", token, 200, "Success"},
  };
  for (const auto &o : ones) {
    auto r = call("GET", o.path, "", o.as);
    EXPECT_EQ(r.status, o.status) << o.path;
    EXPECT_EQ(r.msg(), o.msg) << o.path;
  }
}

TEST_F(Jobs, OwnModeQueryRecordAndHolds) {
  ownMode();
  startWith();
  // The id list ends at the first entry that is no id: "12,x,14" is logged as 12 alone, so 14 is
  // never asked for.
  EXPECT_EQ(get("/jobs?id=12,x,14&status=run&msg=false").status, 404);
  EXPECT_EQ(get("/job/1.3").status, 200);
  auto log = fake->CallLog();
  // An assertion that stops the test, because the lines below index the log up to 3.
  ASSERT_EQ(log.size(), 4u);
  // The message is always asked for in own mode; the query and the test are two holds.
  EXPECT_EQ(log[0], "1 VNJobInfo 12 user=bob status=run msg=1");
  EXPECT_EQ(log[1], "2 VNIsAdmin bob");
  // The lookup sends no user, so the answer may hold anybody's job. Whether the caller may see it
  // is settled afterwards, with the help of the administrator check in the next hold.
  EXPECT_EQ(log[2], "3 VNJobInfo 1.3 user= status= msg=1");
  EXPECT_EQ(log[3], "4 VNIsAdmin bob");
  // The same failure has two statuses: a failed query is 400 for the list and 500 for the lookup.
  // Entries in failures stay in force until they are cleared.
  fake->failures["VNJobInfo"] = "Cannot connect to the master";
  auto q = get("/jobs");
  EXPECT_EQ(q.status, 400);
  EXPECT_EQ(q.msg(), "Cannot connect to the master");
  EXPECT_EQ(get("/job/1.3").status, 500);
  fake->failures.clear();
  // The query now succeeds and the administrator check fails. This is 500 for the list as well,
  // and no job may be answered without that check.
  fake->failures["VNIsAdmin"] = "Bad user";
  EXPECT_EQ(get("/jobs").status, 500);
  EXPECT_EQ(get("/job/1.3").msg(), "Bad user");
}

// With a search parameter the list comes from the vjobs command's JSON instead of the binding. The
// stub has to be in ownTop/bin before the request, and lsfOutput sets what it prints.
TEST_F(Jobs, OwnModeSearchRunsTheJobCommand) {
  ownMode();
  vorntest::installStub(ownTop + "/bin", "lsf/bjobs", "vjobs");
  startWith();
  // Unknown keys are skipped and ann's job 8 is dropped for bob. Job 7 has Mem but an empty Pids
  // list, and its expected record has neither mem nor numPids; job 9 has two pids and gets mem 2.0
  // and numPids 2.
  lsfOutput("vjobs-j", R"([{"JobSpec":{"JobName":"n","Command":"c","OutFile":{"Name":"o",)"
                       R"("Overrite":true}},"JobID":{"JobID":7},"User":"bob","Status":4,)"
                       R"("StatusString":"RUN","Resource":{"Mem":1048576,"Pids":[]},)"
                       R"("RunTime":5,"Unknown":1},{"JobID":{"JobID":8},"User":"ann"},)"
                       R"({"JobID":{"JobID":9},"User":"bob","Resource":{"Mem":2097152,)"
                       R"("Pids":[{"Pid":[4,5],"Pgid":4}]}}])");
  // With the snapshot time at 1 and status=Finish the command carries -f and -d. The later
  // request, with time 0 and no status, has neither.
  fake->snapshotTime = 1;
  auto r = get("/jobs?status=Finish&search=user%20%3D%3D%20'a%20b'%20%26%26%20x%3B");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().dump(),
            R"({"jobs":[{"jobId":7,"jobSpec":{"command":"c","jobName":"n","outFile":"o"},)"
            R"("user":"bob","status":4,"statusString":"RUN","runTime":5,"msg":{}},)"
            R"({"jobId":9,"jobSpec":{"command":""},"user":"bob","msg":{},"mem":2.0,)"
            R"("numPids":2}],"total":2})");
  // The decoded search reaches the command unchanged, with its quotes, "&&" and ";", so it is not
  // interpreted by a shell on the way.
  EXPECT_EQ(lsfCalls(), "vjobs -j -f -u bob -d -S user == 'a b' && x;\n");
  EXPECT_EQ(fake->CallLog().front(), "1 EstreamJobTime");
  fake->snapshotTime = 0;
  // No output at all counts as an empty list and not as a parse error, so the answer is the usual
  // 404.
  lsfOutput("vjobs-j", "");
  EXPECT_EQ(get("/jobs?search=x").msg(), "Job not found");
  EXPECT_NE(lsfCalls().find("vjobs -j -u bob -S x\n"), std::string::npos) << lsfCalls();
  // A value of the wrong type fails the whole list with the JSON library's own text.
  lsfOutput("vjobs-j", "[{\"User\":3}]");
  auto bad = get("/jobs?search=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.msg().find("type must be string"), std::string::npos) << bad.msg();
  // The exit status is decisive: "[]" would parse, but status 2 still makes the request fail.
  lsfOutput("vjobs-j", "[]", 2);
  auto failed = get("/jobs?search=x");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.msg(), "exit status 2");
}

// A shortened header is enough because columns are found by their names in it. The rows in the
// tests below must follow this order.
const std::string kHead = "JOBID|STAT|USER|QUEUE|JOB_NAME|FROM_HOST|SUBMIT_TIME|COMMAND\n";

TEST_F(Jobs, LsfModeListingLookupAndMessages) {
  lsfMode();
  startWith();
  lsfOutput("bjobs-o", kHead + "5|RUN|bob|normal|j5|hosta|-|sleep 5\n" +
                           "6|PEND|ann|normal|j6|hosta|-|sleep 6\n");
  lsfOutput("bread5", "MSG_ID FROM POST_TIME MESSAGE\n0 bob Mon Dec 15 10:32 half way\n");
  EXPECT_EQ(ids(get("/jobs?user=all")), "5 total 1");
  std::string admin = tokenFor("lsfadmin");
  EXPECT_EQ(ids(call("GET", "/jobs?user=all", "", admin)), "5 6 total 2");
  EXPECT_NE(lsfCalls().find(std::string("bjobs -o ") + zel::job::kBjobsFormat + " -u all\n"),
            std::string::npos)
      << lsfCalls();
  auto one = get("/job/5?msg=true");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.data()["job"]["msg"]["msg"], "half way");
  EXPECT_EQ(one.data()["job"]["jobSpec"]["command"], "sleep 5");
  EXPECT_NE(lsfCalls().find(" 5\nbread 5\nbread 6\nlsclusters \n"), std::string::npos)
      << lsfCalls();
  // The first job of the listing decides.
  lsfOutput("bjobs-o", kHead + "6|PEND|ann|normal|j6|hosta|-|sleep 6\n" +
                           "5|RUN|bob|normal|j5|hosta|-|sleep 5\n");
  // Ann's job 6 now leads the output, so bob gets a 404 even though his own job 5 follows.
  EXPECT_EQ(get("/job/5").status, 404);
  // A failing bjobs is 500 for the lookup and 400 for the list, the same split as in own mode.
  lsfOutput("bjobs-o", "Job <9> is not found\n", 255);
  auto missing = get("/job/9");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.msg(), "exit status 255");
  EXPECT_EQ(get("/jobs").status, 400);
}

// In LSF mode a search goes to Elasticsearch, not to bjobs. Documents, stub, port and
// configuration must all be in place before startWith, and the stub and the port variable must
// outlive the requests.
TEST_F(Jobs, LsfModeSearchAsksTheJobIndex) {
  lsfMode();
  // Job 12 is ann's and has no mem, so bob's search for mem > 1 must return 11 alone. The index's
  // mem is answered as it stands, 2 as 2.0, without the division applied in own mode, and the
  // status word RUN is turned into 4.
  top.write("docs", std::string("jobs 1 {\"jobId\":11,\"cluster\":\"lsfcluster\",\"userName\":") +
                        "\"bob\",\"status\":\"RUN\",\"mem\":2}\n" +
                        "jobs 2 {\"jobId\":12,\"cluster\":\"lsfcluster\",\"userName\":\"ann\"," +
                        "\"status\":\"RUN\"}\n");
  vorntest::EsStub es("es", top.path() + "/es.log", {"--docs", top.path() + "/docs"});
  vorntest::ScopedEnv port("ES_PORT", std::to_string(es.port()));
  top.write("statwatch.conf", "hostmetricss=127.0.0.1\n");
  startWith();
  auto r = get("/jobs?user=all&search=mem%20%3E%201");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data().dump(),
            R"({"jobs":[{"jobId":11,"jobSpec":{"command":""},"cluster":"lsfcluster",)"
            R"("user":"bob",)"
            R"("status":4,"statusString":"RUN","msg":{},"mem":2.0}],"total":1})");
  // Exactly one search may be sent, and it must carry the translated condition, so the filter is
  // not left to the server alone.
  auto lines = vorntest::logLines(top.path() + "/es.log", "POST /jobs/_search");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"({"range":{"mem":{"gt":1}}})"), std::string::npos) << lines[0];
  // The search decodes to "a = b". A single "=" is no operator, and the translator's text is
  // passed on with status 400.
  auto bad = get("/jobs?search=a%20%3D%20b");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.msg(), "unsupported comparison operator in expression: a = b");
}

} // namespace

namespace {

// Every key of a fully filled record is a documented property of its type, and every
// documented property is one the record can carry.
void expectDocumented(const Doc &defs, const std::string &where, const Doc &schema,
                      const Doc &value) {
  if (schema.contains("$ref")) {
    // Cuts off "#/definitions/", which is 14 characters long, leaving a name such as job.JobResp.
    std::string name = schema["$ref"].get<std::string>().substr(14);
    ASSERT_TRUE(defs.contains(name)) << where << ": no definition " << name;
    return expectDocumented(defs, where + "<" + name + ">", defs[name], value);
  }
  // A schema without a type yields the empty string and ends in the last branch as a failure.
  std::string type = schema.value("type", "");
  if (type == "object") {
    ASSERT_TRUE(value.is_object()) << where;
    for (const auto &[k, v] : value.items()) {
      // This must stop before the next line, which looks the key up in a const document where it
      // has to exist. It leaves only the current call; the callers carry on with their other keys.
      ASSERT_TRUE(schema["properties"].contains(k)) << where << "." << k << ": not documented";
      expectDocumented(defs, where + "." + k, schema["properties"][k], v);
    }
    // The reverse direction: a documented property missing from the value is reported, so callers
    // must pass a record with every field filled.
    for (const auto &[k, v] : schema["properties"].items())
      EXPECT_TRUE(value.contains(k)) << where << "." << k << ": documented, never answered";
  } else if (type == "array") {
    ASSERT_TRUE(value.is_array()) << where;
    // An empty array would pass without its item type being checked, so the test below puts an
    // element in each.
    for (const auto &item : value) expectDocumented(defs, where + "[]", schema["items"], item);
  } else if (type == "integer") {
    EXPECT_TRUE(value.is_number_integer()) << where;
  } else if (type == "number") {
    // Wider than the integer case: whole numbers are accepted here as well.
    EXPECT_TRUE(value.is_number()) << where;
  } else if (type == "string") {
    EXPECT_TRUE(value.is_string()) << where;
  } else {
    ADD_FAILURE() << where << ": type " << type;
  }
}

// Zero and empty fields are left out of the record, so each field gets a value here. A field newly
// added to the response must be set too, or its documentation is reported as never answered.
TEST(JobDocs, TheJobRecordIsDocumentedWithItsTypes) {
  auto text = zel::docs::ReadDoc();
  ASSERT_TRUE(text) << text.error();
  Doc defs = Doc::parse(*text)["definitions"];
  zel::job::JobInfoResponse r;
  r.JobId = r.JobIndex = r.SubmitTime = r.StartTime = r.EndTime = 1;
  r.Status = r.ExitCode = r.RunTime = r.ActualMaxRunTime = r.NumPids = 1;
  r.Cluster = r.User = r.StatusString = r.SubmitHost = r.ExitStatusString = r.EndReason =
      r.PendReason = "x";
  r.ExecHosts = {"h"};
  r.CpuTime = r.Mem = r.CpuUsage = r.ReqMemGB = 0.5;
  r.Msg = {1, "m"};
  auto &s = r.JobSpec;
  s.Command = s.JobName = s.JobDescription = s.Queue = s.ResReq = s.InFile = s.OutFile = s.ErrFile =
      s.Project = s.App = s.Cwd = s.BeginTime = s.Deadline = s.MaxRunTime = s.DependCond = "x";
  s.MinNumSlots = s.MaxNumSlots = s.Priority = 1;
  s.Envs = s.Hosts = {"e"};
  Doc list = Doc::object();
  // The record is dumped and parsed again so that the types checked are those of the JSON text a
  // client receives.
  list["jobs"] = Doc::array({Doc::parse(zel::json::Dump(zel::job::JobInfoJson(r)))});
  list["total"] = 1;
  expectDocumented(defs, "jobs", defs["job.JobListResp"], list);
  Doc one = Doc::object();
  one["job"] = list["jobs"][0];
  expectDocumented(defs, "job", defs["job.JobResp"], one);
}

} // namespace
