// The Elasticsearch job search: the composite query of a request, the monitoring file's keys,
// the hits read into job records, the post-filters, and whole searches against the
// Elasticsearch stand-in (authentication, size, errors, the freshness clause).
#include "handler/jobs/essearch.h"

#include "esstub.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>

namespace {

using namespace zel::job;
using vornclient::JobInfo;
using vornclient::JobInfoReq;

// Checks the job search from its single steps up to whole runs. The plain tests call one function
// at a time with fixed texts and a fixed clock, so that expected JSON and durations are constants.
// The Searches tests run LsfSearchJob against a stub server and a stub lsid; there, serve has to
// come before the search, as it starts the server and points the environment at it, and conf
// writes the file that names the host. Those tests use the real clock, with ages chosen far enough
// from the limits that a few seconds do not matter.
TEST(EsSearch, StateWordsGiveBitsAndWords) {
  // PEND and WAIT differ in their bit but share one text. Matching is case-sensitive: "pend" and
  // the empty word fall to 65536 and UNKNOWN like a word that is not in the list.
  struct Row {
    const char *word;
    int64_t bits;
    const char *text;
  } rows[] = {
      {"PEND", 1, "WAIT"},         {"WAIT", 512, "WAIT"},      {"RUN", 4, "RUN"},
      {"PSUSP", 2, "WSTOP"},       {"SSUSP", 8, "SYSSTOP"},    {"USUSP", 16, "USRSTOP"},
      {"EXIT", 32, "EXIT"},        {"DONE", 64, "FINISH"},     {"ZOMBI", 256, "ZOMBI"},
      {"UNKWN", 65536, "UNKNOWN"}, {"pend", 65536, "UNKNOWN"}, {"", 65536, "UNKNOWN"},
  };
  for (const auto &r : rows) {
    auto [bits, word] = parseStatus(r.word);
    EXPECT_EQ(bits, r.bits) << r.word;
    EXPECT_EQ(word, r.text) << r.word;
  }
}

// The freshness clause for a clock of 1000000000: 30 days are 2592000 seconds, which gives the
// limit 997408000. A job passes if it ended at or after that moment or has no end time at all.
constexpr const char *kFresh =
    R"({"bool":{"should":[{"bool":{"must":[{"exists":{"field":"endTimeUTC"}},)"
    R"({"range":{"endTimeUTC":{"gte":997408000}}}]}},{"bool":{"must_not":{"exists":)"
    R"({"field":"endTimeUTC"}}}}],"minimum_should_match":1}})";

TEST(EsSearch, CompositeQueryOfTheRequest) {
  // With no value set, the 30 days in kFresh apply.
  vorntest::ScopedEnv period("CLEAN_PERIOD", std::nullopt);
  JobInfoReq req;
  req.Project = "p1";
  req.Queue = "normal";
  req.JobName = "build*";
  req.User = "bob";
  // "all" adds no clause of its own when it stands among other words, "wait" asks for PEND, and
  // "Finish" shows that case does not matter.
  req.StatusList = {"unfinish", "wait", "run", "stop", "all", "Finish"};
  auto q = buildESQueryWithJobInfoReq(req, "user == bob", "c1", 1000000000);
  ASSERT_TRUE(q) << q.error();
  // The whole text is compared, so the order of clauses is fixed too: freshness, search text,
  // project, queue, job name, user, status, cluster. The userName term appears twice, once from
  // the search text and once from req.User.
  EXPECT_EQ(*q,
            std::string(R"({"bool":{"must":[)") + kFresh +
                R"(,{"term":{"userName":"bob"}},{"term":{"projectName":"p1"}},)"
                R"({"term":{"queue":"normal"}},{"wildcard":{"jobName":"build*"}},)"
                R"({"term":{"userName":"bob"}},{"bool":{"should":[)"
                R"({"bool":{"must_not":[{"term":{"status":"DONE"}},{"term":{"status":"EXIT"}}]}},)"
                R"({"term":{"status":"PEND"}},{"term":{"status":"RUN"}},)"
                R"({"term":{"status":"STOP"}},{"bool":{"should":[{"term":{"status":"DONE"}},)"
                R"({"term":{"status":"EXIT"}}],"minimum_should_match":1}}],)"
                R"("minimum_should_match":1}},{"match":{"cluster":"c1"}}]}})");
}

TEST(EsSearch, EmptyFiltersAddNoClauseAndCleanPeriodNarrows) {
  for (const char *all : {"all", "ALL", "All"}) {
    JobInfoReq req;
    req.User = all;
    req.StatusList = {"all"};
    // A period of 0 does not empty the window: the expected clause is still the 30-day one. The
    // empty search text and cluster name add nothing either.
    vorntest::ScopedEnv period("CLEAN_PERIOD", "0");
    auto q = buildESQueryWithJobInfoReq(req, "", "", 1000000000);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, std::string(R"({"bool":{"must":[)") + kFresh + "]}}") << all;
  }
  vorntest::ScopedEnv period("CLEAN_PERIOD", "60");
  JobInfoReq req;
  req.User = "b*";
  auto q = buildESQueryWithJobInfoReq(req, "", "", 1000000000);
  ASSERT_TRUE(q);
  // The period counts in seconds: 1000000000 - 60 = 999999940.
  EXPECT_NE(q->find(R"({"gte":999999940})"), std::string::npos) << *q;
  EXPECT_NE(q->find(R"({"wildcard":{"userName":"b*"}})"), std::string::npos) << *q;
  // A single "=" is no operator of the language. The translation's error has to come through word
  // for word.
  auto bad = buildESQueryWithJobInfoReq(req, "a = b", "", 1000000000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupported comparison operator in expression: a = b");
}

TEST(EsSearch, MonitoringFileKeys) {
  vorntest::TempDir dir;
  vorntest::ScopedEnv envdir("LSF_ENVDIR", dir.path());
  // Row by row: a plain file; blanks around a line ignored and the last hostmetricss winning; a
  // password containing a colon, which leaves both user and password empty; a malformed esaccess
  // line that does not undo an earlier good one; keys that differ in case or have a blank before
  // "=", which are not recognised; and an empty host, which counts as not found.
  struct Row {
    std::string file;
    std::string host, user, password, error;
  } rows[] = {
      {"hostmetricss=es1\nesaccess=elastic:secret\n", "es1", "elastic", "secret", ""},
      {"  hostmetricss=es1,es2:9201  \nhostmetricss=es3\n", "es3", "", "", ""},
      {"hostmetricss=es1\nesaccess=u:pa:ss\n", "es1", "", "", ""},
      {"hostmetricss=es1\nesaccess=u:p\nesaccess=bad\n", "es1", "u", "p", ""},
      {"HOSTMETRICSS=es1\n hostmetricss =es2\n", "", "", "",
       "hostmetricss not found in statwatch.conf"},
      {"hostmetricss=\n", "", "", "", "hostmetricss not found in statwatch.conf"},
  };
  for (const auto &r : rows) {
    // The file is replaced for each row and the results follow it, so getHostmetrics has to read
    // it anew on every call.
    dir.write("statwatch.conf", r.file);
    auto a = getHostmetrics();
    if (!r.error.empty()) {
      ASSERT_FALSE(a) << r.file;
      EXPECT_EQ(a.error(), r.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->host, r.host) << r.file;
    EXPECT_EQ(a->user, r.user) << r.file;
    EXPECT_EQ(a->password, r.password) << r.file;
  }
  std::filesystem::remove(dir.path() + "/statwatch.conf");
  auto missing = getHostmetrics();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open " + dir.path() + "/statwatch.conf: no such file or directory");
  // An empty LSF_ENVDIR is reported as not set, rather than used as a path that starts at the
  // root.
  vorntest::ScopedEnv unset("LSF_ENVDIR", "");
  EXPECT_EQ(getHostmetrics().error(), "LSF_ENVDIR environment variable not set");
}

TEST(EsSearch, HitsBecomeJobRecords) {
  // Four hits, of which two can become jobs: the second has no _source and the last is an array,
  // not an object. The values mix types on purpose to show what a wrong type turns into.
  std::string reply = R"x({"hits":{"total":{"value":3},"hits":[
    {"_source":{"jobId":101.9,"status":"RUN","userName":"bob","cluster":"c1","fromHost":"h0",
      "execHosts":["h1",7,"h2"],"submitTimeUTC":900,"startTimeUTC":1000,"exitStatus":0,
      "pendReasons":"waiting","cpuUsage":0.5,"cpuTime":1.25,"reqMemGB":4,"mem":2,
      "pidInfo":[{"pid":11,"pgid":10},{"pid":12,"pgid":10},{"pid":21,"pgid":20},{"pgid":30},
                 {"pid":31}, 5],
      "jobName":"j","jobDesc":"d","queue":"normal","projectName":"p","app":"a","userGroup":"ug",
      "jobGroup":"/g","userPriority":7,"dependCond":"done(1)","command":"sleep 1","interact":1,
      "minReqProc":2,"maxReqProc":4,"resReq":"select[mem>1]","execCwd":"/w","inFile":"in",
      "outFile":"o.txt","errFile":"e.txt","exitReason":"none"}},
    {"_index":"jobs"},
    {"_source":{"jobId":"102","status":"DONE","submitTimeUTC":100,"startTimeUTC":200,
      "endTimeUTC":260,"runTime":"x","interact":0,"mem":"2"}},
    [1]]}})x";
  // 5000 is the clock for jobs that have not ended.
  auto jobs = parseESResponseToJobInfo(reply, 5000);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  const JobInfo &a = (*jobs)[0];
  // The fraction of 101.9 is cut off, not rounded.
  EXPECT_EQ(a.JobID.JobID, 101);
  EXPECT_EQ(a.Status, 4);
  EXPECT_EQ(a.StatusString, "RUN");
  // The number 7 among the host names is left out without failing the record.
  EXPECT_EQ(a.ExecHosts, (std::vector<std::string>{"h1", "h2"}));
  // A running job is measured up to the clock: 5000 - 1000 = 4000.
  EXPECT_EQ(a.RunTime, 4000);
  EXPECT_EQ(a.WaitReason, std::vector<std::string>{"waiting"});
  ASSERT_TRUE(a.Resource && a.JobSpec);
  // The index's value is multiplied by 1048576, so 2 becomes 2097152.
  EXPECT_EQ(a.Resource->Mem, 2097152u);
  // An entry without a process id adds nothing; one without a group goes to group 0.
  ASSERT_EQ(a.Resource->Pids.size(), 3u);
  EXPECT_EQ(a.Resource->Pids[0].Pgid, 10);
  EXPECT_EQ(a.Resource->Pids[0].Pid, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(a.Resource->Pids[1].Pid, (std::vector<int64_t>{21}));
  EXPECT_EQ(a.Resource->Pids[2].Pgid, 0);
  EXPECT_EQ(a.Resource->Pids[2].Pid, (std::vector<int64_t>{31}));
  EXPECT_EQ(a.JobSpec->Interactive, std::optional<bool>(true));
  EXPECT_EQ(a.JobSpec->OutFile->Name, "o.txt");
  EXPECT_FALSE(a.JobSpec->OutFile->Overwrite);
  EXPECT_EQ(a.JobSpec->MaxNumSlots, 4);
  EXPECT_EQ(a.JobSpec->Cwd, "/w");
  EXPECT_EQ(a.JobSpec->Priority, 7);
  const JobInfo &b = (*jobs)[1];
  // The id is the string "102" here; it is not converted, and the record is kept with id 0.
  EXPECT_EQ(b.JobID.JobID, 0);
  EXPECT_EQ(b.StatusString, "FINISH");
  // Computed from the times, 260 - 200, so the unusable runTime "x" does no harm.
  EXPECT_EQ(b.RunTime, 60);
  EXPECT_EQ(b.JobSpec->Interactive, std::optional<bool>(false));
  // A memory value given as a string counts as 0, just as the id does.
  EXPECT_EQ(b.Resource->Mem, 0u);
  // Without outFile in the document the optional stays empty, rather than holding a file with an
  // empty name.
  EXPECT_FALSE(b.JobSpec->OutFile);

  // Each level of the reply has its own message: no JSON at all, "hits" that is not an object, and
  // an inner "hits" that is not an array.
  struct Bad {
    std::string reply, error;
  } bad[] = {
      {"not json", "failed to parse ES response: the reply is no JSON object"},
      {R"({"hits":[]})", "invalid hits structure in ES response"},
      {R"({"hits":{"hits":{}}})", "invalid hits array in ES response"},
  };
  for (const auto &x : bad) {
    auto got = parseESResponseToJobInfo(x.reply, 0);
    ASSERT_FALSE(got) << x.reply;
    EXPECT_EQ(got.error(), x.error);
  }
}

TEST(EsSearch, ConditionsTheIndexCannotAnswer) {
  // A condition is recognised when its number is the last thing in the text. "npids > 2 && user ==
  // bob" therefore gives none, while the same kind of condition after "&&" is found. The blanks
  // around the operator are optional, and a value that is not a number gives none.
  struct Row {
    std::string name, text;
    std::optional<std::string> op;
    int64_t value;
  } rows[] = {
      {"npids", "npids >= 2", ">=", 2},
      {"npids", "npids>2", ">", 2},
      {"npids", "npids != -3", "!=", -3},
      {"npids", "npids > 2 && user == bob", std::nullopt, 0},
      {"npids", "user == bob && npids <= 4", "<=", 4},
      {"pend_time", "pend_time > 10", ">", 10},
      {"pend_time", "pend_time == x", std::nullopt, 0},
      {"pend_time", "npids > 1", std::nullopt, 0},
  };
  for (const auto &r : rows) {
    auto c = parseFieldCondition(r.name, r.text);
    ASSERT_EQ(c.has_value(), r.op.has_value()) << r.text;
    if (!c) continue;
    EXPECT_EQ(c->op, *r.op) << r.text;
    EXPECT_EQ(c->value, r.value) << r.text;
  }
  // Quotes are looked for before blanks are trimmed: the trailing blank hides the closing quote,
  // so the text comes back unchanged. In the next line the quotes are outermost, and the blanks
  // inside them go as well.
  EXPECT_EQ(trimQuery("\"npids > 2\" "), "\"npids > 2\" ");
  EXPECT_EQ(trimQuery("' npids > 2 '"), "npids > 2");

  std::vector<JobInfo> jobs(3);
  jobs[0].SubmitTime = 100, jobs[0].StartTime = 800; // pended 700 s, then started
  jobs[1].SubmitTime = 100, jobs[1].EndTime = 300;   // ended while pending
  jobs[2].SubmitTime = 1000;                         // still pending at 2000
  // Resource is optional and has to exist before its process list can be filled. The other two
  // jobs keep it empty.
  jobs[0].Resource.emplace();
  jobs[0].Resource->Pids = {{{1, 2}, 1}, {{3}, 3}};
  // A job that has neither started nor ended is measured up to the clock: 2000 - 1000 = 1000.
  EXPECT_EQ(calculatePendTime(jobs[2], 2000), 1000);
  // The waits are 700, 200 and 1000 seconds, so two exceed 600 and one lies below.
  EXPECT_EQ(filterJobsByField(jobs, "pend_time", ">", 600, 2000).size(), 2u);
  EXPECT_EQ(filterJobsByField(jobs, "pend_time", "<", 600, 2000).size(), 1u);
  EXPECT_EQ(filterJobsByField(jobs, "npids", ">=", 2, 2000).size(), 1u);
  // Jobs without a Resource count as having 0 processes and match.
  EXPECT_EQ(filterJobsByField(jobs, "npids", "==", 0, 2000).size(), 2u);
  // An operator or field that the filter does not know keeps no job, instead of keeping them all.
  EXPECT_TRUE(filterJobsByField(jobs, "npids", "=", 0, 2000).empty());
  EXPECT_TRUE(filterJobsByField(jobs, "mem", ">", 0, 2000).empty());
}

// Whole searches: lsid and the stand-in on the search path, statwatch.conf naming it.
struct Searches : ::testing::Test {
  // log and bodies are built from dir.path(), so dir has to be declared before them. Being first,
  // it is also destroyed last, after the server that uses its files.
  vorntest::TempDir dir;
  std::string log = dir.path() + "/es.log", bodies = dir.path() + "/bodies";
  // Optional, because the server can start only once a test has given its documents to serve.
  std::optional<vorntest::EsStub> es;
  std::optional<vorntest::ScopedEnv> envdir, port, path, period, lsfDir;

  // Writes the documents first and then starts the server with them; options adds switches such as
  // the login it demands.
  void serve(const std::string &docs, std::vector<std::string> options = {}) {
    dir.write("docs", docs);
    options.insert(options.end(), {"--docs", dir.path() + "/docs", "--bodies", bodies});
    es.emplace("es", log, options);
    envdir.emplace("LSF_ENVDIR", dir.path());
    // The port is known only from the running server, so this has to follow es.emplace.
    port.emplace("ES_PORT", std::to_string(es->port()));
    period.emplace("CLEAN_PERIOD", std::nullopt);
    lsfDir.emplace("STUB_LSF_DIR", std::nullopt);
    const char *old = std::getenv("PATH");
    // The stub directory comes first so that its lsid is found before a real one. The old path
    // stays behind it for other commands.
    path.emplace("PATH", vorntest::stubPath("lsf") + ":" + (old ? old : "/usr/bin:/bin"));
  }
  void conf(const std::string &text) { dir.write("statwatch.conf", text); }
  // The body of the latest request, or an empty text if nothing was sent.
  std::string lastBody() {
    auto lines = vorntest::logLines(bodies);
    return lines.empty() ? "" : lines.back();
  }
};

// One line of the docs file: index name, id and the JSON document. lsfcluster is the cluster name
// the searches are expected to ask for, so a test that wants a foreign job writes its line by
// hand.
std::string doc(int id, const std::string &fields) {
  return "jobs " + std::to_string(id) + R"( {"jobId":)" + std::to_string(id) +
         R"(,"cluster":"lsfcluster",)" + fields + "}\n";
}

TEST_F(Searches, FreshJobsOfTheClusterWithAuthentication) {
  std::time_t now = std::time(nullptr);
  auto ended = [&](int days) { return std::to_string(now - days * 86400); };
  // Only 1 and 2 may be found. Job 3 ended 31 days ago, past the 30-day window, job 4 belongs to
  // another user, and job 5 to another cluster.
  serve(doc(1, R"("userName":"bob","status":"RUN","submitTimeUTC":10,"startTimeUTC":20)") +
            doc(2, R"("userName":"bob","status":"DONE","endTimeUTC":)" + ended(29)) +
            doc(3, R"("userName":"bob","status":"DONE","endTimeUTC":)" + ended(31)) +
            doc(4, R"("userName":"ann","status":"PEND")") +
            "jobs 5 {\"jobId\":5,\"cluster\":\"other\",\"userName\":\"bob\"}\n",
        {"--auth", "elastic:s3cret"});
  conf("hostmetricss=127.0.0.1\nesaccess=elastic:s3cret\n");
  JobInfoReq req;
  // Neither "all" narrows the query, so the user condition comes from the search text alone.
  req.User = "all";
  req.StatusList = {"all"};
  auto jobs = LsfSearchJob(req, "user == bob");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].JobID.JobID, 1);
  EXPECT_EQ((*jobs)[1].JobID.JobID, 2);
  // One search sends exactly one request.
  auto lines = vorntest::logLines(log, "POST /jobs/_search");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("auth=Basic ZWxhc3RpYzpzM2NyZXQ="), std::string::npos) << lines[0];
  auto body = nlohmann::json::parse(lastBody());
  // Elasticsearch returns ten hits when no size is given, so the query has to ask for more itself.
  EXPECT_EQ(body["size"], 10000);
  EXPECT_EQ(body["query"]["bool"]["must"].back(),
            nlohmann::json::parse(R"({"match":{"cluster":"lsfcluster"}})"));

  // Without a search text, the status word alone leaves the running job 1 and the pending job 4.
  // Jobs 2 and 3 are DONE.
  req.StatusList = {"unfinish"};
  jobs = LsfSearchJob(req, "");
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[1].JobID.JobID, 4);
}

TEST_F(Searches, WithoutPasswordNoAuthenticationAndTheServersRefusal) {
  serve(doc(1, R"("userName":"bob")"), {"--auth", "elastic:s3cret"});
  // The second colon makes the esaccess line unusable. The search still goes out, but without a
  // login, and the server's 401 becomes the error.
  conf("hostmetricss=127.0.0.1\nesaccess=elastic:s3:cret\n");
  auto jobs = LsfSearchJob({}, "");
  ASSERT_FALSE(jobs);
  // rfind with position 0 tests for a prefix; the rest of the message is the server's own reply.
  EXPECT_EQ(jobs.error().rfind("ES query failed with status: 401 Unauthorized, response: {", 0), 0u)
      << jobs.error();
  EXPECT_NE(jobs.error().find("security_exception"), std::string::npos);
  auto lines = vorntest::logLines(log, "POST /jobs/_search");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("auth=-"), std::string::npos) << lines[0];
}

TEST_F(Searches, PostFiltersNarrowWhatTheIndexFound) {
  std::time_t now = std::time(nullptr);
  auto t = [&](int ago) { return std::to_string(now - ago); };
  // Job 1 waited 2000 - 1000 = 1000 seconds and has two processes in one group, job 2 has waited
  // 300 and has one process, and job 3 has waited 5000 and has none.
  serve(doc(1, R"("userName":"bob","submitTimeUTC":)" + t(2000) + R"(,"startTimeUTC":)" + t(1000) +
                   R"(,"pidInfo":[{"pid":1,"pgid":1},{"pid":2,"pgid":1}])") +
        doc(2, R"("userName":"bob","submitTimeUTC":)" + t(300) + R"(,"pidInfo":[{"pid":3}])") +
        doc(3, R"("userName":"bob","submitTimeUTC":)" + t(5000)));
  conf("hostmetricss=127.0.0.1\n");
  auto ids = [](const zel::Expected<std::vector<JobInfo>> &jobs) {
    std::string out;
    if (!jobs) return "error: " + jobs.error();
    for (const auto &j : *jobs) out += std::to_string(j.JobID.JobID) + " ";
    return out;
  };
  // The search's pend_time is taken times 60: 10 becomes 600 seconds, which jobs 1 and 3 exceed
  // and job 2 does not.
  EXPECT_EQ(ids(LsfSearchJob({}, "pend_time > 10")), "1 3 ");
  // Job 1 matches with a single process group, so processes are counted and not groups.
  EXPECT_EQ(ids(LsfSearchJob({}, "npids >= 2")), "1 ");
  // The npids condition is not last, so no filter is applied afterwards, and in the query the
  // unknown field matches every document. All three jobs stay.
  EXPECT_EQ(ids(LsfSearchJob({}, "npids >= 2 && user == bob")), "1 2 3 ");
  // The trailing condition filters the result even after "||". The query finds all three jobs, and
  // only job 3 has fewer than one process.
  EXPECT_EQ(ids(LsfSearchJob({}, "user == bob || npids < 1")), "3 ");
}

TEST_F(Searches, FailuresOfTheStepsEndTheSearch) {
  serve("");
  conf("esaccess=a:b\n");
  EXPECT_EQ(LsfSearchJob({}, "").error(), "hostmetricss not found in statwatch.conf");
  conf("hostmetricss=127.0.0.1\n");
  // The server holds no index and would answer 404, so this message shows that a bad search text
  // ends the run before the server's answer matters.
  EXPECT_EQ(LsfSearchJob({}, "a = b").error(),
            "unsupported comparison operator in expression: a = b");
  // In this mode no HTTP answer arrives, which gives a different message from an answer with an
  // error status.
  es->mode("refuse");
  auto refused = LsfSearchJob({}, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("failed to execute request: ", 0), 0u) << refused.error();
  // A server without the job index.
  es->mode("answer");
  auto none = LsfSearchJob({}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("ES query failed with status: 404 Not Found, response: {", 0), 0u);
  EXPECT_NE(none.error().find("no such index [jobs]"), std::string::npos) << none.error();
  // From here the stub lsid takes its output and exit status from files in dir. The configuration
  // is still valid and the server would still answer 404, so both errors below show that a failing
  // lsid is what gets reported.
  lsfDir.emplace("STUB_LSF_DIR", dir.path());
  dir.write("lsid", "IBM Spectrum LSF\n");
  EXPECT_EQ(LsfSearchJob({}, "").error(), "cluster name not found in lsid output");
  // The output file is still there without a cluster name, yet the exit status is what is
  // reported: it is checked before the output is read for the name.
  dir.write("lsid.status", "3");
  EXPECT_EQ(LsfSearchJob({}, "").error(), "failed to run lsid command: exit status 3");
}

} // namespace
