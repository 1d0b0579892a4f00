// Visualization jobs through a real client with a token: each kind's command line (the options
// of the job properties in both modes, the words of the command text), the submission run as the
// caller, and the address read from vread's lines or from the address commands.
#include "handler/control/jobtest.h"

using namespace jobtest;
using namespace zel::vis;

namespace {

using Words = std::vector<std::string>;

// A failed binding is recorded as a test failure, and an empty submission is returned so that the
// caller never dereferences a missing value.
VisSubmission request(const std::string &body) {
  auto v = BindVisSubmission(body);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : VisSubmission{};
}

TEST(VisCommands, WordsSplitAtBlanksWithQuotedStretchesWhole) {
  // The rows cover quotes in the middle of a word, where x"y z"w stays one word, shell characters
  // that must come through untouched, and the difference between '' (one empty word) and empty
  // text (no word).
  struct Row {
    std::string text;
    Words words;
  } rows[] = {
      {"desktop", {"desktop"}},
      {"  a\tb\nc  ", {"a", "b", "c"}},
      {R"("C:\Program Files\app.exe" -f 'my file.txt')",
       {R"(C:\Program Files\app.exe)", "-f", "my file.txt"}},
      {R"(x"y z"w 'it"s')", {"xy zw", "it\"s"}},
      {"$HOME `id` a;b *", {"$HOME", "`id`", "a;b", "*"}},
      {"''", {""}},
      {"", {}},
  };
  for (const auto &row : rows) EXPECT_EQ(SplitWords(row.text), row.words) << row.text;
}

TEST(VisCommands, EachKindsCommandLine) {
  auto only = request(R"({"type":"vnc","command":"desktop"})");
  // Without job properties no common option appears at all: only the kind and the command's words
  // are left.
  EXPECT_EQ(convertReq2VncjobCmd(only, true).args, (Words{"-Jd", "vnc", "desktop"}));
  EXPECT_EQ(convertReq2VncjobCmd(only, true).program, "vncjob");

  auto full = request(R"({"type":"dcv","command":"/opt/app/bin/run -x",)"
                      R"("jobProperties":{"jobName":"j","minNumSlots":2,"maxNumSlots":4,)"
                      R"("queue":"q","envs":["X=1","Y=2"],"resReq":"gpu","hosts":["h1","h2"],)"
                      R"("inFile":"i","outFile":"o","errFile":"e","project":"p","app":"a",)"
                      R"("cwd":"/w","beginTime":"1:0","deadline":"2:0","maxRunTime":"60",)"
                      R"("priority":7,"otherParams":"-x 'y z'"}})");
  // The whole list is compared, so the order of the options counts as well. Slots 2 and 4 become
  // "2,4", the two hosts share one argument, and 'y z' from otherParams stays one word.
  Words common = {"-J",  "j",  "-q",  "q",    "-P",      "p",  "-A",  "a",   "-cwd",
                  "/w",  "-n", "2,4", "-ENV", "X=1,Y=2", "-R", "gpu", "-m",  "h1 h2",
                  "-i",  "i",  "-o",  "o",    "-e",      "e",  "-b",  "1:0", "-t",
                  "2:0", "-W", "60",  "-sp",  "7",       "-x", "y z"};
  EXPECT_EQ(commonOptions(full, true), common);
  Words dcv = common;
  // The kind's own part is appended after the common options, and the command "/opt/app/bin/run
  // -x" is split into two words.
  dcv.insert(dcv.end(), {"-Jd", "dcv", "/opt/app/bin/run", "-x"});
  EXPECT_EQ(convertReq2DcvjobCmd(full, true).args, dcv);
  // LSF mode drops the application profile and spells the environment option in lower case.
  auto lsf = commonOptions(full, false);
  EXPECT_EQ(std::find(lsf.begin(), lsf.end(), "-A"), lsf.end());
  EXPECT_EQ(*(std::find(lsf.begin(), lsf.end(), "-env") + 1), "X=1,Y=2");
  EXPECT_EQ(std::find(lsf.begin(), lsf.end(), "-ENV"), lsf.end());

  // With the minimum at 0 the maximum stands alone, so the value after -n changes from "2,4" to
  // "4".
  full.JobProps.MinNumSlots = 0;
  auto onlyMax = commonOptions(full, true);
  EXPECT_EQ(*(std::find(onlyMax.begin(), onlyMax.end(), "-n") + 1), "4");

  auto web =
      request(R"({"type":"rdp_web","command":"\"C:\\Program Files\\x.exe\"",)"
              R"("rdpWebProperties":{"geometry":"1920X1080"},"jobProperties":{"queue":"win"}})");
  // The geometry precedes even the common options, and the quotes around the path are gone while
  // its blank is kept.
  EXPECT_EQ(convertReq2RdpdeskCmd(web, true).args,
            (Words{"-geometry", "1920X1080", "-q", "win", "-Jd", "rdp_web",
                   R"(C:\Program Files\x.exe)"}));

  auto rdp = request(R"({"type":"rdp","command":"C:\\app\\start.bat"})");
  auto vsub = convertReq2VsubCmd(rdp, true);
  EXPECT_EQ(vsub.program, "vsub");
  // The application must not show up among the arguments; it is found in the environment, checked
  // next.
  EXPECT_EQ(vsub.args, (Words{"-Jd", "rdp", "-R", "type=x86_64Windows", "rdpjob"}));
  EXPECT_EQ(vsub.env, (Words{R"(APP_PATH=C:\app\start.bat)", R"(APP_CMD=C:\app\start.bat)"}));
  // Before this line both variables held the command, as no runCmd was given. Now only APP_CMD
  // changes.
  rdp.RunCmd = R"(C:\app\real.exe)";
  EXPECT_EQ(convertReq2VsubCmd(rdp, true).env[1], R"(APP_CMD=C:\app\real.exe)");
}

TEST(VisCommands, TheAddressInVreadsLines) {
  // The lengths sit on both sides of the 32-character rule: 31 and 33 characters are returned as
  // addresses, 32 are passed over. h32 is 4 + 28 = 32 characters long but begins with "http", so
  // it counts as an address.
  const std::string k32(32, 'a'), k31(31, 'a'), k33(33, 'a');
  const std::string h32 = "http" + std::string(28, 'x');
  struct Row {
    std::string output, url;
  } rows[] = {
      {"MESSAGE: " + k32 + "\nMESSAGE: https://host:8443/vnc\n", "https://host:8443/vnc"},
      {"MESSAGE: " + k31 + "\n", k31},
      {"MESSAGE: " + k33 + "\n", k33},
      {"MESSAGE: " + h32 + "\n", h32},
      {"x rdp_plugin:full address:s:h1\nMESSAGE: https://later\n", "full address:s:h1"},
      {"JOB 12 MESSAGE: https://a\r\nMESSAGE: https://b\r\n", "https://a"},
      {"no messages\n", ""},
      {"", ""},
  };
  // Other rows show that the first match wins even if a later line has an address too, and that
  // the carriage return of a CRLF ending does not end up in the result.
  for (const auto &row : rows) EXPECT_EQ(UrlFromVreadOutput(row.output), row.url) << row.output;
}

struct Vis : JobFixture {};

TEST_F(Vis, VncSubmissionRunsVncjobAsTheCallerWithTheExpectedArguments) {
  ownBin();
  serve();
  // Set in the test's own environment, which stands for the daemon's. The check below proves that
  // the caller's command does not inherit it.
  vorntest::ScopedEnv secret("ZELVIS_SECRET", "s3cret");
  auto r =
      post("/vis/submit", R"({"type":"vnc","command":"desktop","jobProperties":{"minNumSlots":2,)"
                          R"("project":"p; rm -rf /","otherParams":"-x '$HOME'"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"msg":"Success","data":{"vis":{"jobId":202}}})");
  // The semicolon and $HOME arrive as plain text, each value one argument, so no shell has
  // interpreted them on the way. A minimum without a maximum gives "-n 2".
  EXPECT_EQ(argv("vncjob"),
            (Words{"-P", "p; rm -rf /", "-n", "2", "-x", "$HOME", "-Jd", "vnc", "desktop"}));
  // The identity is taken from the command as it ran, not from the arguments of the call that
  // started it.
  EXPECT_EQ(ids("vncjob"), callerIds());
  EXPECT_EQ(envOf("vncjob", "LOGNAME"), caller);
  EXPECT_EQ(envOf("vncjob", "ZELVIS_SECRET"), "<unset>");
  // This log line shows the words without quotes, so a project with blanks runs into its
  // neighbours there although it was passed as one argument.
  EXPECT_NE(log->Text().find("vis submit command: " + bin + "/vncjob -P p; rm -rf / -n 2"),
            std::string::npos)
      << log->Text();
}

TEST_F(Vis, RdpSubmissionPassesTheApplicationThroughTheEnvironment) {
  // In LSF mode the environment option is -env and the "app" property is dropped, which the exact
  // argument list below confirms.
  lsfBin();
  serve();
  auto r = post("/vis/submit", R"({"type":"rdp","command":"\"C:\\My Apps\\cad.exe\"",)"
                               R"("rdpProperties":{"runCmd":"C:\\cad\\main.exe"},)"
                               R"("jobProperties":{"app":"dropped","envs":["A=1"]}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["vis"]["jobId"], 202);
  EXPECT_EQ(argv("vsub"),
            (Words{"-env", "A=1", "-Jd", "rdp", "-R", "type=x86_64Windows", "rdpjob"}));
  // The quotes are still there because the command text is not split for this kind, unlike for the
  // other three.
  EXPECT_EQ(envOf("vsub", "APP_PATH"), R"("C:\My Apps\cad.exe")");
  EXPECT_EQ(envOf("vsub", "APP_CMD"), R"(C:\cad\main.exe)");
  EXPECT_EQ(ids("vsub"), callerIds());
}

TEST_F(Vis, SubmissionRefusalsAndFailures) {
  ownBin();
  serve();
  struct Row {
    std::string body;
    int status;
    std::string msg;
  } rows[] = {
      {R"({"type":"x11","command":"desktop"})", 400, "Invalid type"},
      {R"({"command":"desktop"})", 400, "field \"type\" is required"},
      {R"({"type":"vnc"})", 400, "field \"command\" is required"},
      {R"({"type":"vnc","command":"d","jobProperties":{"priority":"high"}})", 400,
       "field \"priority\" must be a number, not string"},
  };
  for (const auto &row : rows) {
    auto r = post("/vis/submit", row.body);
    EXPECT_EQ(r.status, row.status) << row.body;
    EXPECT_EQ(r.msg(), row.msg) << row.body;
  }
  // The arguments are the program, its standard output, its exit status and its standard error.
  says("dcvjob", "", 2, "dcvjob: no DCV server\n");
  auto failed = post("/vis/submit", R"({"type":"dcv","command":"desktop"})");
  EXPECT_EQ(failed.status, 503);
  // Standard error without its final newline, one blank, then the exit status: the two parts the
  // handler joins for a failed submission.
  EXPECT_EQ(failed.msg(), "dcvjob: no DCV server exit status 2");
  // The command succeeds, but this wording carries no job number that is accepted in this mode, so
  // the reply is 400 and repeats the output with its newline.
  says("rdpdesk", "Job <9> is submitted\n");
  auto noNumber = post("/vis/submit", R"({"type":"rdp_web","command":"desktop"})");
  EXPECT_EQ(noNumber.status, 400);
  EXPECT_EQ(noNumber.msg(), "Job <9> is submitted\n");
}

TEST_F(Vis, TheAddressOfEachKind) {
  ownBin();
  serve();
  // Sets what the job lookup will answer. The last value is the job's description, which selects
  // the branch in GetVisUrl.
  answer = LookedUpJob{12, 0, caller, "vnc"};
  says("vread", "JOB 12 MESSAGE: https://vnc.example:6080/12\n");
  auto vnc = get("/vis/url/12");
  ASSERT_EQ(vnc.status, 200) << vnc.body;
  EXPECT_EQ(vnc.body,
            R"({"msg":"Success","data":{"visurl":{"url":"https://vnc.example:6080/12"}}})");
  EXPECT_EQ(argv("vread"), Words{"12"});
  EXPECT_EQ(ids("vread"), callerIds());
  // An address in the messages is enough, so vnclink must not have run. This holds only while the
  // vnc case stays ahead of the dcv one, which does run it.
  EXPECT_EQ(argv("vnclink"), Words{"<not run>"});

  // No address among the messages: vnclink's answer.
  answer = LookedUpJob{12, 0, caller, "dcv"};
  says("vread", "");
  says("vnclink", R"({"Code":0,"Message":"starting","Url":"https://dcv/12"})");
  auto dcv = get("/vis/url/12");
  ASSERT_EQ(dcv.status, 200) << dcv.body;
  // A reason is passed on with a successful answer too, beside the address.
  EXPECT_EQ(dcv.data()["visurl"], Doc::parse(R"({"url":"https://dcv/12","reason":"starting"})"));
  EXPECT_EQ(ids("vnclink"), callerIds());

  // This kind goes straight to rdplink, so what vread prints has no influence on it.
  answer = LookedUpJob{12, 0, caller, "rdp_web"};
  auto web = get("/vis/url/12");
  ASSERT_EQ(web.status, 200) << web.body;
  EXPECT_EQ(web.data()["visurl"]["url"], "https://vis.example/12");
  EXPECT_EQ(argv("rdplink"), Words{"12"});

  answer = LookedUpJob{12, 0, caller, "rdp"};
  // The first message is 32 characters without "http" and is skipped, so the scan goes on to the
  // rdp_plugin line.
  says("vread", "MESSAGE: " + std::string(32, 'k') + "\nrdp_plugin:full address:s:w1:3389\n");
  auto rdp = get("/vis/url/12");
  ASSERT_EQ(rdp.status, 200) << rdp.body;
  // The whole object is compared, which also shows that no "url" key is present for this kind.
  EXPECT_EQ(rdp.data()["visurl"], Doc::parse(R"({"postMsg":"full address:s:w1:3389"})"));

  answer = LookedUpJob{12, 0, caller, "batch"};
  auto other = get("/vis/url/12");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.msg(), "Invalid type");
}

TEST_F(Vis, AddressFailuresAnswer503WithTheReasonWhenOneWasGiven) {
  ownBin();
  serve();
  answer = LookedUpJob{12, 0, caller, "vnc"};
  // The command fails but still prints JSON. Its message has to win over the text on standard
  // error.
  says("vnclink", R"({"Code":3,"Message":"the session has not started","Url":""})", 1,
       "vnclink: no session\n");
  auto reason = get("/vis/url/12");
  EXPECT_EQ(reason.status, 503);
  EXPECT_EQ(reason.msg(), "the session has not started");
  // Output that cannot be decoded gives no reason, so the reply falls back to standard error and
  // the exit status.
  says("vnclink", "garbage", 1, "vnclink: no session\n");
  auto noReason = get("/vis/url/12");
  EXPECT_EQ(noReason.status, 503);
  EXPECT_EQ(noReason.msg(), "vnclink: no session exit status 1");
  // The earlier status and error text are stored in files of their own. They are removed so that
  // the next run exits with success and the decoding itself is what fails.
  std::filesystem::remove(bin + "/vnclink.status");
  std::filesystem::remove(bin + "/vnclink.err");
  says("vnclink", "not json\n");
  auto undecoded = get("/vis/url/12");
  EXPECT_EQ(undecoded.status, 503);
  EXPECT_EQ(undecoded.msg(), "the address command printed no JSON object");
  // vnclink still prints unreadable text here, so getting vread's status instead shows that the
  // lookup stopped at vread.
  says("vread", "", 4);
  auto vread = get("/vis/url/12");
  EXPECT_EQ(vread.status, 503);
  EXPECT_EQ(vread.msg(), "exit status 4");
  // The lookup's own status and message reach the caller unchanged, and no address command is
  // needed for that.
  answer = std::unexpected(LookupFailure{404, "Job not found"});
  auto missing = get("/vis/url/12");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.msg(), "Job not found");
}

} // namespace

#include "docs/docs.h"

namespace {

// Every key of a reply is a documented property of its record, with the documented type, and
// every documented property is one the reply can carry.
void expectDocumented(const Doc &defs, const std::string &name, const Doc &value) {
  ASSERT_TRUE(defs.contains(name)) << name;
  const Doc &props = defs[name]["properties"];
  // Equal sizes here, together with each key being found in the loop, prove that the two sets of
  // names are the same in both directions.
  EXPECT_EQ(props.size(), value.size()) << name << ": " << props.dump();
  for (const auto &[k, v] : value.items()) {
    ASSERT_TRUE(props.contains(k)) << name << "." << k;
    const Doc &p = props[k];
    // A reference such as "#/definitions/vis.X" loses its first 14 characters, the length of
    // "#/definitions/", and the rest names the record to check the nested value against.
    if (p.contains("$ref"))
      expectDocumented(defs, p["$ref"].get<std::string>().substr(14), v);
    else if (p["type"] == "integer")
      EXPECT_TRUE(v.is_number_integer()) << name << "." << k;
    else
      EXPECT_TRUE(v.is_string()) << name << "." << k;
  }
}

TEST(VisDocs, RepliesOfSubmissionAndAddressAreDescribed) {
  auto text = zel::docs::ReadDoc();
  ASSERT_TRUE(text) << text.error();
  Doc defs = Doc::parse(*text)["definitions"];
  // The sample values are all non-zero and non-empty, since the replies leave out empty ones and
  // the size comparison would then fail.
  expectDocumented(defs, "job.JobSubResp", Doc::parse(zel::json::Dump(zel::submit::JobSubResp(7))));
  expectDocumented(defs, "vis.VisSubResp", Doc::parse(zel::json::Dump(VisSubResp(7))));
  expectDocumented(defs, "vis.VisUrlResp",
                   Doc::parse(zel::json::Dump(VisUrlResp({"u", "r"}, "p"))));
  for (const char *field :
       {"type", "command", "rdpProperties", "rdpWebProperties", "jobProperties"})
    EXPECT_TRUE(defs["vis.VisSubmission"]["properties"].contains(field)) << field;
  // One property for each key that BindVisSubmission reads from jobProperties; adding a key there
  // means documenting it and raising this number.
  EXPECT_EQ(defs["vis.JobProperties"]["properties"].size(), 18u);
}

} // namespace
