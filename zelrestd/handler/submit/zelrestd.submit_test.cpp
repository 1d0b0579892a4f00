// Job submission through a real client with a token: the JSON job specification that reaches
// the zel stand-in and bsub's arguments, both run with the caller's identity and an environment
// of the caller's own, hostile values kept whole, the job number read in both forms, and the
// refusals with their statuses.
#include "handler/control/jobtest.h"

using namespace jobtest;
using zel::submit::ExtractJobID;

namespace {

using Words = std::vector<std::string>;

// The own flag is passed in each row, so these cases need neither a scheduler set-up nor a server.
// A row with nullopt expects a refusal.
TEST(SubmitReaders, JobNumberOfBothForms) {
  struct Row {
    std::string output;
    bool own;
    std::optional<int64_t> id;
  } rows[] = {
      {"Job 1234 submitted to queue normal.", true, 1234},
      {"Job 1234 submitted.\n", true, 1234},
      {"Job 77 x", true, 77},
      {"Job  1234 submitted", true, std::nullopt}, // two blanks make an empty second piece
      {"Job 1234", true, std::nullopt},            // two pieces only
      {"Job <1234> is submitted", true, std::nullopt},
      {"Job <1234> is submitted to queue <normal>.", false, 1234},
      {"Job <x> is submitted to queue <5>.", false, std::nullopt},
      {"no job number here", false, std::nullopt},
      {"Job <12 is submitted", false, std::nullopt},
      {"Job +-5 x", true, std::nullopt},
      {"Job <+7> is submitted", false, 7},
  };
  for (const auto &row : rows) {
    auto got = ExtractJobID(row.output, row.own);
    if (row.id) {
      ASSERT_TRUE(got) << row.output;
      EXPECT_EQ(*got, *row.id) << row.output;
    } else {
      ASSERT_FALSE(got) << row.output;
      // The refusal has to carry the output unchanged, since SubmitJob sends that text to the
      // client as its message.
      EXPECT_EQ(got.error(), row.output);
    }
  }
}

// The text is compared whole, so key order counts. ResourceStr, both file entries and Interactive
// are written even when nothing was given, while the other empty fields vanish.
TEST(SubmitReaders, OnlyTheCommandGivesTheFixedKeysOfTheSpecification) {
  auto s = zel::submit::BindJobSubmission(R"({"command":"sleep 10"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(zel::submit::JobSpecJson(zel::submit::ToJobSpec(*s)),
            R"({"Command":"sleep 10","ResourceStr":"","OutFile":{"Name":"","Overwrite":false},)"
            R"("ErrFile":{"Name":"","Overwrite":false},"Interactive":false})");
}

TEST(SubmitReaders, EveryFieldInTheBindingsKeyOrder) {
  // The last piece uses the delimiter j because its text holds done(1) followed by a quote, and
  // that pair of characters would end a plain raw string. The key "x" belongs to no field and must
  // be ignored without a refusal.
  auto s = zel::submit::BindJobSubmission(
      R"({"command":"a.out","jobName":"n","jobDescription":"d","minNumSlots":2,"maxNumSlots":4,)"
      R"("queue":"q","envs":["A=1","B=2"],"resReq":"mem>1","hosts":["h1","h2"],"inFile":"i",)"
      R"("outFile":"o","errFile":"e","project":"p","app":"ap","cwd":"/w","beginTime":"1:2",)"
      R"j("deadline":"3:4","maxRunTime":"30","priority":5,"dependCond":"done(1)","x":1})j");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(zel::submit::JobSpecJson(zel::submit::ToJobSpec(*s)),
            R"({"JobName":"n","Command":"a.out","ResourceStr":"mem>1","Envs":["A=1","B=2"],)"
            R"("Queue":"q","Hosts":["h1","h2"],"MinNumSlots":2,"MaxNumSlots":4,)"
            R"("BeginTime":"1:2","Deadline":"3:4","MaxRunTime":"30","InFile":"i",)"
            R"("OutFile":{"Name":"o","Overwrite":false},"ErrFile":{"Name":"e","Overwrite":false},)"
            R"("Project":"p","JobDescription":"d","Cwd":"/w","Application":"ap",)"
            R"j("Interactive":false,"Priority":5,"DependCond":"done(1)"})j");
  // With a minimum of 2 and a maximum of 4 only "-n 2" appears. The list also pins the order of
  // the options, with the command last.
  EXPECT_EQ(zel::submit::LsfJobSubmitCmd(*s),
            (Words{"-cwd",    "/w",  "-q",      "q",  "-J",    "n",  "-Jd", "d",     "-P",
                   "p",       "-sp", "5",       "-R", "mem>1", "-n", "2",   "-i",    "i",
                   "-o",      "o",   "-e",      "e",  "-W",    "30", "-m",  "h1 h2", "-env",
                   "A=1,B=2", "-w",  "done(1)", "-b", "1:2",   "-t", "3:4", "a.out"}));
  // The same record without its minimum: -n now has to fall back to the maximum.
  s->MinNumSlots = 0;
  auto onlyMax = zel::submit::LsfJobSubmitCmd(*s);
  auto n = std::find(onlyMax.begin(), onlyMax.end(), "-n");
  ASSERT_NE(n, onlyMax.end());
  EXPECT_EQ(*(n + 1), "4");
}

struct Submit : JobFixture {};

TEST_F(Submit, OwnModeRunsZelAsTheCallerWithTheExactSpecification) {
  ownBin();
  serve();
  // Set in the test's own process, so that the check on the child's environment below can show it
  // was not inherited.
  vorntest::ScopedEnv secret("ZELSUBMIT_SECRET", "s3cret");
  std::ofstream(bin + "/zel.jobid") << "4321";
  auto r = post("/job/submit", R"({"command":"sleep 10","queue":"normal"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"msg":"Success","data":{"job":{"jobId":4321}}})");
  // The specification arrives as a single argument after "j" and "r", with its quotes and blanks
  // intact. Queue now shows up between the fixed keys because the request gave one.
  EXPECT_EQ(argv("zel"),
            (Words{"j", "r",
                   R"({"Command":"sleep 10","ResourceStr":"","Queue":"normal",)"
                   R"("OutFile":{"Name":"","Overwrite":false},)"
                   R"("ErrFile":{"Name":"","Overwrite":false},"Interactive":false})"}));
  EXPECT_EQ(ids("zel"), callerIds());
  // The child's environment is the caller's, and nothing else of the daemon's reaches it.
  EXPECT_EQ(envOf("zel", "USER"), caller);
  EXPECT_EQ(envOf("zel", "LOGNAME"), caller);
  if (user) {
    EXPECT_EQ(envOf("zel", "HOME"), "/home/zeljobs");
  }
  EXPECT_EQ(envOf("zel", "ZELSUBMIT_SECRET"), "<unset>");
  // The child still needs to find the cluster's configuration, so this variable must be present
  // although the test's secret is not.
  EXPECT_EQ(envOf("zel", "VN_ENVDIR"), ownTop + "/etc");
  auto text = log->Text();
  // The three log entries follow the request's path: the bound record, the command line, and the
  // program's output.
  EXPECT_NE(text.find("submit job: {Command:sleep 10 JobName: "), std::string::npos) << text;
  EXPECT_NE(text.find("job submit command: " + ownTop + "/bin/zel j r {"), std::string::npos);
  EXPECT_NE(text.find("submit output: Job 4321 submitted."), std::string::npos);
}

// The values look like options, command separators and substitutions. Each must come out of the
// program's argument list exactly as the client meant it, in both modes.
TEST_F(Submit, HostileValuesReachTheProgramsAsSingleLiteralArguments) {
  // This is the JSON spelling, where the inner double quotes carry a backslash; literal below is
  // the same text after parsing.
  const std::string hostile = R"(a b 'c' \"d\" ; $HOME `id` -x)";
  const std::string literal = R"(a b 'c' "d" ; $HOME `id` -x)";
  const std::string body = R"({"command":")" + hostile +
                           R"(","jobName":"-q x","queue":"; rm",)"
                           R"j("envs":["A=$(id)","B=2 3"]})j";
  ownBin();
  serve();
  ASSERT_EQ(post("/job/submit", body).status, 200);
  auto own = argv("zel");
  ASSERT_EQ(own.size(), 3u);
  // Parsing the argument again compares values and not spelling, so the way quotes are escaped in
  // the JSON does not matter.
  auto spec = nlohmann::json::parse(own[2]);
  EXPECT_EQ(spec["Command"], literal);
  EXPECT_EQ(spec["JobName"], "-q x");
  EXPECT_EQ(spec["Envs"], nlohmann::json({"A=$(id)", "B=2 3"}));

  // The own-mode set-up is let go before LSF's takes its place. The server is not started again:
  // SubmitJob asks for the mode on each request, so the second post already runs bsub.
  envdir.reset();
  stubDir.reset();
  lsfBin();
  ASSERT_EQ(post("/job/submit", body).status, 200);
  // The job name "-q x" stays the value of -J and is not taken apart into a second queue option.
  // The two environment settings are joined by a comma into one argument.
  EXPECT_EQ(argv("bsub"), (Words{"-q", "; rm", "-J", "-q x", "-env", "A=$(id),B=2 3", literal}));
  EXPECT_EQ(ids("bsub"), callerIds());
}

TEST_F(Submit, LsfModeRunsBsubAndReadsTheNumberInAngleBrackets) {
  lsfBin();
  serve();
  auto r = post("/job/submit", R"({"command":"sleep 1","minNumSlots":0,"maxNumSlots":4})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["job"]["jobId"], 303);
  EXPECT_EQ(argv("bsub"), (Words{"-n", "4", "sleep 1"}));
  EXPECT_EQ(ids("bsub"), callerIds());
}

TEST_F(Submit, RefusalsAndFailuresWithTheirStatusAndText) {
  ownBin();
  serve();
  struct Row {
    std::string body;
    int status;
    std::string msg;
  } rows[] = {
      {R"({"queue":"q"})", 400, "field \"command\" is required"},
      {R"({"command":""})", 400, "field \"command\" is required"},
      {"[1]", 400, "the request body must be a JSON object, not array"},
      {R"({"command":"x","minNumSlots":4294967296})", 400, "field \"minNumSlots\" is out of range"},
  };
  // These bodies are refused while being bound, so the messages come from the reader and no
  // command is built. An empty command counts as a missing one, and 4294967296 fits the 64-bit
  // number but not the record's 32 bits.
  for (const auto &row : rows) {
    auto r = post("/job/submit", row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.body;
  }
  // A failed client: its run error answers, its output goes only to the log.
  says("zel", "partial output\n", 3, "no queue q9\n");
  auto failed = post("/job/submit", R"({"command":"x"})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.msg(), "exit status 3");
  EXPECT_NE(log->Text().find("exec cmd=" + bin + "/zel j r {"), std::string::npos);
  // The search text is a raw string, so it looks for a backslash and an n: the log writes line
  // breaks in that form and the entry stays on one line. It also shows standard output placed
  // before standard error.
  EXPECT_NE(log->Text().find(R"(output=partial output\nno queue q9\n")"), std::string::npos)
      << log->Text();
  // No number in the output: the whole output answers.
  says("zel", "submitted\n");
  // The status and error files of the previous case are still there. Left in place, they would
  // make this run fail with exit status 3 before its output was searched for a number.
  std::filesystem::remove(bin + "/zel.status");
  std::filesystem::remove(bin + "/zel.err");
  auto noNumber = post("/job/submit", R"({"command":"x"})");
  EXPECT_EQ(noNumber.status, 400);
  EXPECT_EQ(noNumber.msg(), "submitted\n");
}

// The login gives this name a token, so the request passes authentication and stops only at the
// account lookup in RunForUser.
TEST_F(Submit, AnUnknownCallerIsAnswered500WithoutRunningAnything) {
  ownBin();
  serve();
  std::string ghost = login("no-such-user-zelsubmit", "any");
  ASSERT_FALSE(ghost.empty());
  auto r = post("/job/submit", R"({"command":"x"})", ghost);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.msg(), "user: unknown user no-such-user-zelsubmit");
  EXPECT_EQ(argv("zel"), Words{"<not run>"});
}

} // namespace
