// Kill, stop, resume and job output through a real client with a token: own mode through the
// binding (the signal numbers, one hold each, a finished job counted as done against the stand-in
// scheduler), LSF mode through bkill, bstop and bresume with the job number alone, vview run as
// the caller, and the LSF output read from bpeek or from the job's files with the caller's rights.
#include "clienttest.h"
#include "handler/control/jobtest.h"
#include "minicluster.h"

using namespace jobtest;

namespace {

using Words = std::vector<std::string>;

// Adds nothing to JobFixture; it gives the tests with a canned lookup answer their own suite name,
// apart from OwnCluster, which runs against a scheduler.
struct Control : JobFixture {};

TEST_F(Control, OwnModeSignalsTheLookedUpJobInOneHoldEach) {
  ownBin();
  serve();
  // The lookup result the handlers are given. Id 12 and index 4 have to come back joined as 12.4
  // in each scheduler call below.
  answer = LookedUpJob{12, 4, caller, ""};
  for (const char *verb : {"kill", "stop", "resume"}) {
    auto r = post(std::string("/job/") + verb + "/12.4", "");
    ASSERT_EQ(r.status, 200) << verb << r.body;
    EXPECT_EQ(r.body, R"({"msg":"Success","data":{}})");
  }
  // The leading number is the hold a call was made under, so 1, 2, 3 shows that each request took
  // its own. On Linux 9, 19 and 18 are SIGKILL, SIGSTOP and SIGCONT, in the order of the loop.
  EXPECT_EQ(fake->CallLog(),
            (Words{"1 VNSignalJob 12.4 9", "2 VNSignalJob 12.4 19", "3 VNSignalJob 12.4 18"}));
  // The lookup is asked once per request, with the path parameter as it was sent.
  EXPECT_EQ(asked, (Words{"12.4", "12.4", "12.4"}));
  fake->failures["VNSignalJob"] = "Permission denied";
  auto refused = post("/job/kill/12.4", "");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.msg(), "Permission denied");
}

TEST_F(Control, TheLookupsRefusalIsAnsweredAsItSays) {
  ownBin();
  serve();
  struct Row {
    LookupFailure failure;
  } rows[] = {{{404, "Job not found"}}, {{400, "job_id is required"}}, {{500, "no master"}}};
  for (const auto &row : rows) {
    // The answer changes while the same server keeps running, so every row also shows that the
    // lookup is consulted per request.
    answer = std::unexpected(row.failure);
    for (const char *path : {"/job/kill/1", "/job/stop/1", "/job/resume/1"}) {
      auto r = post(path, "");
      EXPECT_EQ(r.status, row.failure.status) << path;
      EXPECT_EQ(r.msg(), row.failure.message) << path;
    }
    auto out = get("/job/output/1");
    EXPECT_EQ(out.status, row.failure.status);
    EXPECT_EQ(out.msg(), row.failure.message);
  }
  // A refusal has to end the request before anything acts on the job: after all three rows neither
  // the scheduler nor vview has been reached.
  EXPECT_TRUE(fake->CallLog().empty());
  EXPECT_EQ(argv("vview"), Words{"<not run>"});
}

TEST_F(Control, LsfModeRunsTheCommandsWithTheJobNumberAlone) {
  lsfBin();
  serve();
  // The index is 4 here too, yet the commands get just 123: in LSF mode the index is dropped for
  // kill, stop and resume.
  answer = LookedUpJob{123, 4, caller, ""};
  for (const char *verb : {"kill", "stop", "resume"}) {
    auto r = post(std::string("/job/") + verb + "/123.4", "");
    ASSERT_EQ(r.status, 200) << verb << r.body;
    EXPECT_EQ(argv(std::string("b") + verb), Words{"123"});
    // LSF's commands run as the daemon's own user.
    EXPECT_EQ(ids(std::string("b") + verb).substr(0, ids(std::string("b") + verb).find(' ')),
              std::to_string(::geteuid()));
  }
  // A failing command is answered with its own text followed by the exit status on a new line, so
  // the client sees both.
  says("bkill", "Job <123>: No matching job found\n", 255);
  auto failed = post("/job/kill/123.4", "");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "Job <123>: No matching job found\nexit status 255");
  EXPECT_TRUE(fake->CallLog().empty());
}

TEST_F(Control, OwnModeOutputComesFromVviewRunAsTheCaller) {
  ownBin();
  serve();
  // Only a positive start_line becomes -n. Zero, negative and non-numeric values are ignored
  // rather than refused, while the size limit is passed in every case.
  struct Row {
    std::string query;
    Words args;
  } rows[] = {
      {"", {"-s", "1024000", "12.3"}},
      {"?start_line=0", {"-s", "1024000", "12.3"}},
      {"?start_line=-3", {"-s", "1024000", "12.3"}},
      {"?start_line=abc", {"-s", "1024000", "12.3"}},
      {"?start_line=5", {"-n", "5", "-s", "1024000", "12.3"}},
  };
  for (const auto &row : rows) {
    auto r = get("/job/output/12.3" + row.query);
    ASSERT_EQ(r.status, 200) << row.query << r.body;
    EXPECT_EQ(r.body,
              R"({"msg":"Success","data":{"jobOutput":{"output":"output of job 12.3\n"}}})");
    EXPECT_EQ(argv("vview"), row.args) << row.query;
  }
  // vview runs with the caller's ids and USER, unlike the LSF commands above, which keep the
  // daemon's own user.
  EXPECT_EQ(ids("vview"), callerIds());
  EXPECT_EQ(envOf("vview", "USER"), caller);

  // The client is told only the exit status; the full command line and what vview wrote to its
  // error stream go to the log.
  says("vview", "", 1, "vview: output file is larger than 1024000 bytes\n");
  auto big = get("/job/output/12.3");
  EXPECT_EQ(big.status, 500);
  EXPECT_EQ(big.msg(), "exit status 1");
  EXPECT_NE(log->Text().find("Failed to exec command " + bin +
                             "/vview -s 1024000 12.3: vview: "
                             "output file is larger than 1024000 bytes"),
            std::string::npos)
      << log->Text();
  // An empty output is still written.
  says("vview", "");
  // The failing run above left a status of 1 for vview; without removing it this run would not
  // count as a success with empty output.
  std::filesystem::remove(bin + "/vview.status");
  EXPECT_EQ(get("/job/output/12.3").body,
            R"({"msg":"Success","data":{"jobOutput":{"output":""}}})");
}

TEST_F(Control, LsfModeOutputFromBpeekOrFromTheJobsFiles) {
  lsfBin();
  serve();
  // Returns the output on 200 and the server's message otherwise, so a failed comparison shows why
  // the request was refused.
  auto output = [&] {
    auto r = get("/job/output/12.3");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.data()["jobOutput"]["output"].get<std::string>() : r.msg();
  };
  // The marker line is kept as part of the output, while the blank line before it and the newlines
  // at the end are trimmed.
  says("bpeek", "\n<< output from stdout >>\nline 1\n\n");
  EXPECT_EQ(output(), "<< output from stdout >>\nline 1");
  EXPECT_EQ(argv("bpeek"), Words{"12.3"});

  // bpeek without the mark: the files bjobs names, relative ones in the execution directory.
  says("bpeek", "Job <12> : Not yet started.\n");
  // The three fields are output file, error file and execution directory, and "-" stands for no
  // file. With neither file named the answer is still 200, with empty output.
  says("bjobs", "- - /tmp\n");
  EXPECT_EQ(output(), "");
  EXPECT_EQ(argv("bjobs"), (Words{"-o", "output_file error_file exec_cwd", "-noheader", "12.3"}));
  // A line with fewer than three fields counts as no files, not as an error.
  says("bjobs", "onlytwo fields\n");
  EXPECT_EQ(output(), "");

  std::string cwd = openDir(top.path() + "/cwd");
  std::ofstream(cwd + "/out.txt") << "OUT\n";
  std::ofstream(cwd + "/err.txt") << "ERR\n";
  ::chmod((cwd + "/out.txt").c_str(), 0644);
  ::chmod((cwd + "/err.txt").c_str(), 0644);
  // One relative and one absolute path in a single answer. The contents are joined by one newline:
  // "OUT\n", "\n", "ERR\n".
  says("bjobs", "out.txt " + cwd + "/err.txt " + cwd + "\n");
  EXPECT_EQ(output(), "OUT\n\nERR\n");
  says("bjobs", "out.txt - " + cwd + "\n");
  EXPECT_EQ(output(), "OUT\n");
  // The joining newline belongs to the error part: it stays in front of ERR without an output
  // file, and is absent above when only OUT is read.
  says("bjobs", "- err.txt " + cwd + "\n");
  EXPECT_EQ(output(), "\nERR\n");

  // bpeek still answers without the mark, so the request gets as far as bjobs, whose failure is
  // reported by exit status alone.
  says("bjobs", "", 255, "bjobs: cannot connect\n");
  auto failed = get("/job/output/12.3");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.msg(), "exit status 255");
}

TEST_F(Control, AnOutputFileTheCallerMayNotReadIsRefused) {
  lsfBin();
  serve();
  // Text without the mark sends the handler on to the files named by bjobs.
  says("bpeek", "no output yet\n");
  std::string cwd = openDir(top.path() + "/cwd");
  std::ofstream(cwd + "/secret.txt") << "not for the caller\n";
  // Nobody but root reads it: not its owner when the tests do not run as root, not the test
  // user when they do.
  ::chmod((cwd + "/secret.txt").c_str(), 0000);
  says("bjobs", "secret.txt - " + cwd + "\n");
  auto r = get("/job/output/12.3");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.msg(), "open " + cwd + "/secret.txt: permission denied");
  // Looks through the whole body, because the message check above would not notice file contents
  // in another field.
  EXPECT_EQ(r.body.find("not for the caller"), std::string::npos);
}

// The stand-in scheduler for the whole program: the library keeps its environment per process.
struct Cluster {
  vorntest::MiniCluster mc{clienttest::clusterHead("vnadmin") +
                           "hosts:\n"
                           "  - {name: hosta, addr: 127.0.0.1, server: true, maxCpus: 4}\n"
                           "vnsched:\n  hosts:\n    - {name: hosta}\n"};
  vorntest::ClusterClient client{mc};
};
// Built on first use and never deleted, so its destructors do not run at exit. All OwnCluster
// tests share it.
Cluster &cluster() {
  static Cluster *c = new Cluster;
  return *c;
}

// Runs the handlers on the real seam with the job read side's own lookup, so ownership and job_id
// checks are exercised here instead of a canned answer.
struct OwnCluster : JobFixture {
  void SetUp() override {
    JobFixture::SetUp();
    // The cluster outlives each test, so jobs and state from an earlier one have to be cleared
    // first.
    cluster().mc.command("clear");
    std::filesystem::create_directories(ownTop);
    std::filesystem::create_symlink(cluster().mc.confDir(), ownTop + "/etc");
    ownBin();
    serve(seam::Real(), control::PermittedJobLookup(job::NewJobHandler(seam::Real())));
  }
  // The text in more is spliced in before the closing brace, so it has to begin with a comma, as
  // in ", description: vnc".
  void addJob(int id, const std::string &owner, int status, const std::string &more = "") {
    auto said =
        cluster().mc.command("addjob VNSCHED {id: " + std::to_string(id) + ", user: " + owner +
                             ", status: " + std::to_string(status) +
                             ", queue: normal, command: sleep, submitTime: 1000" + more + "}");
    // An empty reply means the job was added. A failed ASSERT leaves only this helper; the calling
    // test carries on.
    ASSERT_TRUE(said.empty()) << said.front();
  }
};

TEST_F(OwnCluster, KillingAFinishedJobAnswers200AndOthersJobsAreNotFound) {
  addJob(31, caller, 0x40); // done
  addJob(32, caller, 0x04); // running
  addJob(33, "somebodyelse", 0x04);
  auto done = post("/job/kill/31", "");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(post("/job/stop/32", "").status, 200);
  EXPECT_EQ(post("/job/resume/32", "").status, 200);
  // Job 33 exists but belongs to another user; the answer is the one for a missing job, so its
  // existence is not disclosed.
  auto other = post("/job/kill/33", "");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.msg(), "Job not found");
  // An index of 0, a non-number and a negative id are all refused with the text used for a missing
  // id.
  for (const char *bad : {"/job/kill/12.0", "/job/kill/x", "/job/kill/-1"}) {
    auto r = post(bad, "");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.msg(), "job_id is required") << bad;
  }
  // msg is parsed as a boolean, and a bad value is refused even though job 31 is the caller's own.
  auto badMsg = post("/job/kill/31?msg=maybe", "");
  EXPECT_EQ(badMsg.status, 400);
  EXPECT_EQ(badMsg.msg(), "parsing \"maybe\": invalid syntax");
  std::string signals;
  for (const auto &line : cluster().mc.requests())
    if (line.find(" sig=") != std::string::npos) signals += line.substr(line.find(" sig=")) + "\n";
  // The signal for the finished job did reach the scheduler, so its 200 does not come from
  // skipping the call.
  EXPECT_NE(signals.find("sig=9 job=31"), std::string::npos) << signals;
  EXPECT_NE(signals.find("job=32"), std::string::npos) << signals;
}

TEST_F(OwnCluster, TheKindOfAVisualizationJobIsItsDescription) {
  // The description travels through PermittedJobLookup into JobDescription, which decides the
  // kind: vnc is served through vread, batch is refused with 400.
  addJob(41, caller, 0x04, ", description: vnc");
  addJob(42, caller, 0x04, ", description: batch");
  // The URL is what follows "MESSAGE: " in the line vread prints.
  says("vread", "JOB 41 MESSAGE: https://vnc.example/41\n");
  auto vnc = get("/vis/url/41");
  ASSERT_EQ(vnc.status, 200) << vnc.body;
  EXPECT_EQ(vnc.data()["visurl"]["url"], "https://vnc.example/41");
  EXPECT_EQ(argv("vread"), Words{"41"});
  auto batch = get("/vis/url/42");
  EXPECT_EQ(batch.status, 400);
  EXPECT_EQ(batch.msg(), "Invalid type");
}

} // namespace
