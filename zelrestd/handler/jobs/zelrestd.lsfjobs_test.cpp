// LSF's job listing: the filter options, the columns by the header's positions (repeated
// columns, commands holding "|", notices of missing jobs), the recomputed run time, bread's
// messages, and the several-ids failure of bjobs through the stand-in.
#include "handler/jobs/lsfjobs.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace zel::job;
using vornclient::JobInfoReq;

// EXEC_HOST and PEND_REASON occur twice, and COMMAND is last because a command may itself contain
// "|". Any new column must go before COMMAND and be added to the rows built below.
const std::string kHead = "JOBID|STAT|USER|USER_GROUP|QUEUE|JOB_NAME|JOB_DESCRIPTION|PROJ_NAME|"
                          "APPLICATION|JOB_GROUP|JOB_PRIORITY|DEPENDENCY|PEND_REASON|EXIT_CODE|"
                          "EXIT_REASON|INTERACTIVE|FROM_HOST|EXEC_HOST|SUBMIT_TIME|START_TIME|"
                          "FINISH_TIME|RUN_TIME|SLOTS|MEM|MAX_MEM|AVG_MEM|EXEC_HOST|PEND_REASON|"
                          "CPU_USED|SWAP|MIN_REQ_PROC|MAX_REQ_PROC|EFFECTIVE_RESREQ|EXEC_CWD|"
                          "INPUT_FILE|OUTPUT_FILE|ERROR_FILE|COMMAND\n";

// A job line: the first and second EXEC_HOST and PEND_REASON columns differ, so the later wins.
std::string line(const std::string &id, const std::string &stat, const std::string &tail) {
  // Fills the first 18 columns, up to the first EXEC_HOST with its value x. The tail must supply
  // the other 20, from SUBMIT_TIME to COMMAND, and its own line end.
  return id + "|" + stat + "|bob|ug1|normal|build|-|p1|-|/g|7|-|early|-|-|N|hosta|x|" + tail;
}

// Needs a line that holds "|N|"; without one, find returns npos and replace throws.
std::string noInteractive(std::string l) {
  return l.replace(l.find("|N|"), 3, "|-|");
}

// Status words are matched without regard to case and may be short, such as R or s. Seven words
// give five options, since unfinish and bogus add none. An empty request gives no options, not
// even a user.
TEST(LsfJobs, FilterOptionsInTheirOrder) {
  JobInfoReq req;
  req.JobName = "j";
  req.User = "all";
  req.Queue = "q";
  req.Host = "h";
  req.Project = "p";
  req.Application = "a";
  req.StatusList = {"unfinish", "wait", "R", "Finish", "s", "ALL", "bogus"};
  EXPECT_EQ(listFilters(req),
            (std::vector<std::string>{"-J", "j", "-u", "all", "-q", "q", "-m", "h", "-P", "p",
                                      "-app", "a", "-p", "-r", "-d", "-s", "-a"}));
  EXPECT_TRUE(listFilters({}).empty());
}

TEST(LsfJobs, ColumnsReadByTheHeader) {
  // The listing's dates carry no year, so parsing depends on the moment passed in. A fixed one
  // keeps the expected times stable.
  const std::time_t now = 1766100000; // Dec 18 2025 23:20 UTC
  vorntest::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  // Besides the two jobs the text holds an empty line, a line with too few columns and a notice.
  // None of them may become a job or end the parsing.
  std::string out =
      kHead +
      line("101", "RUN",
           "Dec 18 10:00|Dec 18 11:00|-|100 second(s)|-|2 Gbytes|-|-|h1:h2:h2|late|-|-|2|4|"
           "select[mem>1]|/w|in|o.txt|-|sh -c 'a|b|c'\n") +
      "\n" +
      noInteractive(
          line("102", "PEND",
               "Dec 18 10:00|-|-|30 second(s)|8|512 Mbytes|-|-|-|-|-|-|-|-|-|-|-|-|-|-\n")) +
      "short|line\n" + "Job <9> is not found\n";
  auto jobs = parseBjobs(out, now);
  tzset();
  ASSERT_EQ(jobs.size(), 2u);
  const auto &a = jobs[0];
  EXPECT_EQ(a.JobID.JobID, 101);
  EXPECT_EQ(a.Status, 4);
  EXPECT_EQ(a.User, "bob");
  EXPECT_EQ(a.ExecHosts, (std::vector<std::string>{"h1", "h2", "h2"}));
  // The first PEND_REASON column says early and the second late.
  EXPECT_EQ(a.WaitReason, std::vector<std::string>{"late"});
  // Everything from the COMMAND column on belongs to the command, including its "|".
  EXPECT_EQ(a.JobSpec->Command, "sh -c 'a|b|c'");
  EXPECT_EQ(a.JobSpec->UserGroup, "ug1");
  EXPECT_EQ(a.JobSpec->JobDescription, "");
  EXPECT_EQ(a.JobSpec->Priority, 7);
  EXPECT_EQ(a.JobSpec->Interactive, std::optional<bool>(false));
  EXPECT_EQ(a.JobSpec->MinNumSlots, 2);
  EXPECT_EQ(a.JobSpec->MaxNumSlots, 4);
  EXPECT_EQ(a.JobSpec->OutFile->Name, "o.txt");
  EXPECT_FALSE(a.JobSpec->ErrFile);
  // Memory is kept in kilobytes: 2 Gbytes are 2 * 1024 * 1024 = 2097152.
  EXPECT_EQ(a.Resource->Mem, 2097152u);
  EXPECT_EQ(a.SubmitTime, 1766052000);
  EXPECT_EQ(a.StartTime, 1766055600);
  // A started job's run time counts from its start, whatever RUN_TIME said.
  EXPECT_EQ(a.RunTime, now - 1766055600);
  const auto &b = jobs[1];
  // bjobs prints PEND, which is renamed to WAIT.
  EXPECT_EQ(b.StatusString, "WAIT");
  // This job has no start time, so the printed RUN_TIME of 30 seconds is kept.
  EXPECT_EQ(b.RunTime, 30);
  // Both processor columns are "-", so the SLOTS value 8 serves as minimum and maximum.
  EXPECT_EQ(b.JobSpec->MinNumSlots, 8);
  EXPECT_EQ(b.JobSpec->MaxNumSlots, 8);
  EXPECT_EQ(b.Resource->Mem, 524288u);
  // The second EXEC_HOST column is "-" and clears the x of the first.
  EXPECT_TRUE(b.ExecHosts.empty());
  // "-" leaves the value unset, which differs from the false that "N" gives.
  EXPECT_FALSE(b.JobSpec->Interactive.has_value());
}

TEST(LsfJobs, NoticesBeforeTheHeaderAndLoneMessages) {
  // Text without a header line is an empty list, not an error.
  EXPECT_TRUE(parseBjobs("No unfinished job found\n", 0).empty());
  EXPECT_TRUE(parseBjobs("", 0).empty());
  auto jobs = parseBjobs("Job <7> is not found\n" + kHead +
                             line("8", "DONE", "-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|echo\n"),
                         0);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].JobID.JobID, 8);
  EXPECT_EQ(jobs[0].JobSpec->Command, "echo");
  // INTERACTIVE other than N is true.
  std::string y = kHead + line("9", "RUN", "-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-\n");
  y.replace(y.find("|N|"), 3, "|Y|");
  EXPECT_EQ(parseBjobs(y, 0)[0].JobSpec->Interactive, std::optional<bool>(true));
}

TEST(LsfJobs, BreadMessages) {
  vorntest::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  // The first line is skipped as a header. After id, sender and four date words the rest is the
  // message, with inner spaces kept. Further lines are trimmed and appended with no separator,
  // hence "Nsecondthird".
  auto msg = parseBread("MSG_ID FROM POST_TIME MESSAGE ATTACHMENT\n"
                        "0 bob Mon Dec 15 10:32 checkpoint done  N\n  second  \nthird\n");
  tzset();
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->Content, "checkpoint done  Nsecondthird");
  EXPECT_GT(msg->Time, 0);
  // The time of day is missing, so there is no message. A complete date without text, as in the
  // last case, does give one, with empty content.
  EXPECT_FALSE(parseBread("MSG_ID FROM\n0 bob Mon Dec 15\n"));
  EXPECT_FALSE(parseBread("head\nNo message available\n"));
  auto bare = parseBread("head\n0 bob Mon Dec 15 10:32");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Content, "");
}

struct Listing : ::testing::Test {
  vorntest::TempDir dir;
  vorntest::ScopedEnv stubDir{"STUB_LSF_DIR", dir.path()};
  std::optional<vorntest::ScopedEnv> path;
  void SetUp() override {
    const char *old = std::getenv("PATH");
    path.emplace("PATH", vorntest::stubPath("lsf") + ":" + (old ? old : "/usr/bin:/bin"));
  }
};

// bjobs exits with 255 as soon as one id is unknown. With several ids the jobs it did list are
// still returned, and bread runs for those only; with a single id the same status is an error.
TEST_F(Listing, OneMissingIdAmongSeveralStillListsTheOthers) {
  dir.write("bjobs-o", kHead + line("5", "RUN", "-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|x\n") +
                           "Job <6> is not found\n");
  dir.write("bjobs.status", "255");
  dir.write("bread5", "MSG_ID FROM POST_TIME MESSAGE\n0 bob Mon Dec 15 10:32 hello\n");
  JobInfoReq req;
  req.JobIDs = {{5, 0}, {6, 0}};
  req.Msg = true;
  auto jobs = LsfJobInfo(req);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 1u);
  ASSERT_TRUE((*jobs)[0].Msg);
  EXPECT_EQ((*jobs)[0].Msg->Content, "hello");
  EXPECT_NE(vorntest::readFile(dir.path() + "/calls")
                .find(std::string("bjobs -o ") + kBjobsFormat + " 5 6\nbread 5\n"),
            std::string::npos);
  req.JobIDs = {{6, 0}};
  dir.write("bjobs-o", "Job <6> is not found\n");
  auto alone = LsfJobInfo(req);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "exit status 255");
  // Without ids no message is read.
  dir.write("bjobs.status", "0");
  dir.write("bjobs-o", kHead + line("5", "RUN", "-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|x\n"));
  // req.Msg is still true here, so it is the empty id list that keeps bread from running.
  req.JobIDs.clear();
  auto listed = LsfJobInfo(req);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].Msg);
}

} // namespace
