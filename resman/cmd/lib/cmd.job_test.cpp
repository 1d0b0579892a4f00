// The job status words and the long job description, printed from records built here:
// single pieces in both modes, and whole descriptions compared with golden files under
// testdata/ (VORN_UPDATE_GOLDEN=1 rewrites them) on the resource table of a minicluster.
#include "cmd.h"
#include "cmdjob.h"
#include "cmdtest.h"
#include "minicluster.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tue Nov 14 22:13:20 2023 in UTC, the zone every run here prints in.
constexpr time_t T0 = 1700000000;

// A job record whose texts and arrays live as long as it does.
class Job {
public:
  // Value-initialised, so a field that neither the constructor nor a test sets is zero or null.
  // Many tests rely on this to have a piece left out of the output.
  jobInfoEnt e{};

  // Starts from a plain running job (status 4, shown as RUN) submitted at T0 by alice from hosta.
  // Tests change only the fields they are about, so a new default here shows up in almost all the
  // expected strings, and in the golden files too.
  Job() {
    e.jobId = 1234;
    e.user = text("alice");
    e.status = 4;
    e.submitTime = T0;
    e.fromHost = text("hosta");
    e.cwd = text("/home/alice");
    // -1 marks a limit as not set. Zero would not do: a pending time limit of 59 seconds already
    // prints as <0> minutes, so small values still count as set.
    for (int &l : e.submit.rLimits) l = -1;
    e.submit.queue = text("normal");
    e.submit.projectName = text("default");
    e.submit.command = text("sleep 60");
    // Equal bounds of one processor print nothing. Bounds of 4 and 4 give "4 Processors
    // Requested", and 1 and 3 give "1-3 Processors Requested".
    e.submit.numProcessors = e.submit.maxNumProcessors = 1;
  }
  // A copied record would keep raw pointers into the texts and arrays of the job it came from, and
  // would dangle once that job is gone.
  Job(const Job &) = delete;
  Job &operator=(const Job &) = delete;

  // Returns a writable pointer that stays valid as long as the Job. The store is a deque because
  // its push_back leaves existing strings where they are. A vector would move them when it grows,
  // and a short string keeps its characters inside the object, so earlier pointers would break. A
  // replaced text simply stays stored.
  char *text(const std::string &s) {
    texts_.push_back(s);
    return texts_.back().data();
  }
  // Replaces the whole host list. The pointer and count in the record are set again after filling,
  // because filling may move the vector's storage. An empty list gives a count of 0, which the
  // start line tests use.
  void hosts(const std::vector<std::string> &names) {
    hosts_.clear();
    for (const std::string &n : names) hosts_.push_back(text(n));
    e.exHosts = hosts_.data();
    e.numExHosts = int(hosts_.size());
  }
  void askedHosts(const std::vector<std::string> &names) {
    asked_.clear();
    for (const std::string &n : names) asked_.push_back(text(n));
    e.submit.askedHosts = asked_.data();
    e.submit.numAskedHosts = int(asked_.size());
  }
  // Adds one file to those already there. The record wants one contiguous array, so xfs_ is
  // rebuilt from files_ on every call and the record's pointer and count are renewed. snprintf
  // cuts a name that does not fit its field and always ends it with a null.
  void copyFile(const std::string &sub, const std::string &exec, int options) {
    files_.push_back(std::make_unique<xFile>());
    xFile &f = *files_.back();
    snprintf(f.subFn, sizeof f.subFn, "%s", sub.c_str());
    snprintf(f.execFn, sizeof f.execFn, "%s", exec.c_str());
    f.options = options;
    xfs_.assign(files_.size(), xFile{});
    for (size_t i = 0; i < files_.size(); i++) xfs_[i] = *files_[i];
    e.submit.xf = xfs_.data();
    e.submit.nxf = int(xfs_.size());
  }
  // A task of the job, added in record order.
  taskInfo &task(const std::string &component, int pid, int tid, int status) {
    // Each task has its own allocation, so the returned reference stays good while later tasks are
    // added. The record gets an array of pointers instead, whose address can change with each push
    // and is therefore stored again every time.
    tasks_.push_back(std::make_unique<taskInfo>());
    taskInfo &t = *tasks_.back();
    t = taskInfo{};
    t.componentName = text(component);
    t.pid = pid;
    t.tid = tid;
    t.status = status;
    t.command = text("worker");
    t.execHost = text("hosta");
    // With an empty id a task is shown by pid and tid, such as 11.1. With one set, the id stands
    // before the pid, as in u-13.13.
    t.tUUID = text("");
    taskPtrs_.push_back(&t);
    e.taskInfos = taskPtrs_.data();
    e.numTaskInfo = int(taskPtrs_.size());
    return t;
  }
  // Processes of one usage record: (pid, pgid) pairs, the groups in order of first use.
  void processes(jRusage &ru, const std::vector<std::pair<int, int>> &pids) {
    // Each call opens new arrays in deques, so one Job can serve several usage records, for
    // instance its own and those of its tasks. Growing the deque at its end leaves the vectors of
    // earlier calls in place.
    auto &p = pidStore_.emplace_back();
    auto &g = pgidStore_.emplace_back();
    for (const auto &[pid, pgid] : pids) {
      p.push_back(pidInfo{pid, 1, pgid, 0});
      // A group is listed once, at its first process. The pairs (101,100), (102,100), (201,200)
      // give three processes but only the groups 100 and 200.
      bool seen = false;
      for (int x : g) seen = seen || x == pgid;
      if (!seen) g.push_back(pgid);
    }
    // The addresses are taken only after the loop, since a push_back may move the data.
    ru.pidInfo = p.data();
    ru.npids = int(p.size());
    ru.pgid = g.data();
    ru.npgids = int(g.size());
  }
  void containers(jRusage &ru, const std::vector<std::string> &ids) {
    auto &c = boxStore_.emplace_back();
    for (const std::string &id : ids) c.push_back(boxgauge{text(id)});
    ru.containers = c.data();
    ru.ncontainers = int(c.size());
  }
  void reasons(const std::vector<int> &table) {
    reasonTb_ = table;
    e.reasonTb = reasonTb_.data();
    e.numReasons = int(reasonTb_.size());
  }
  // Gives the record scheduling and stop thresholds for nIdx load indices, all slots holding the
  // same large value. Calling it again resets slots changed through sched(). Tests that print a
  // whole description with displayLong call it with 11, the number of built-in index names.
  void thresholds(int nIdx) {
    sched_.assign(size_t(nIdx), 2147483648.0f);
    stop_.assign(size_t(nIdx), 2147483648.0f);
    e.loadSched = sched_.data();
    e.loadStop = stop_.data();
    e.nIdx = nIdx;
  }
  // For changing single slots after thresholds(). The record points straight into this vector, so
  // resizing it from outside would leave loadSched and nIdx wrong.
  std::vector<float> &sched() { return sched_; }

private:
  std::deque<std::string> texts_;
  std::vector<char *> hosts_, asked_;
  std::vector<std::unique_ptr<xFile>> files_;
  std::vector<xFile> xfs_;
  std::vector<std::unique_ptr<taskInfo>> tasks_;
  std::vector<taskInfo *> taskPtrs_;
  std::deque<std::vector<pidInfo>> pidStore_;
  std::deque<std::vector<int>> pgidStore_;
  std::deque<std::vector<boxgauge>> boxStore_;
  std::vector<int> reasonTb_;
  std::vector<float> sched_, stop_;
};

// Every description asks for the resource table: one minicluster serves the whole program.
// It is held by plain pointers that only TearDown releases: a child that ends with exit()
// destroys the environment object too, and must not stop the parent's cluster.
vorntest::MiniCluster *sharedCluster = nullptr;
vorntest::ClusterClient *sharedClient = nullptr;

// googletest runs SetUp before the first test and TearDown after the last, both in the parent
// process. The tests' children only use the running cluster.
class ClusterEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    sharedCluster = new vorntest::MiniCluster(vorntest::hostileClusterYaml());
    sharedClient = new vorntest::ClusterClient(*sharedCluster);
  }
  // The client was built on the cluster, so it goes first. The work sits here and not in a
  // destructor, because a child's exit() would run the destructor as well.
  void TearDown() override {
    delete sharedClient;
    delete sharedCluster;
    sharedClient = nullptr;
    sharedCluster = nullptr;
  }
};
// Registration has to happen before the tests start, so it is done while this variable is
// initialised. googletest takes ownership of the environment and deletes it itself. The variable
// has no other use, hence the attribute.
[[maybe_unused]] auto *const clusterEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// What body printed in a child in UTC, folded (uf 0) or unfolded (uf 1).
vorntest::ChildRun run(int uf, const std::function<void()> &body) {
  // The body works on the child's copy of memory. Changes to uf_format, the time zone, vnParams or
  // a job record end with the child, so tests need not undo them. It can still read the parent's
  // records through references captured before the child began.
  return vorntest::runInChild([&] {
    setenv("TZ", "UTC", 1);
    tzset();
    uf_format = uf;
    body();
    // When stdout is not a terminal, stdio holds text back until its buffer fills. Flushing here
    // hands the text over without depending on how the child ends.
    fflush(stdout);
    return 0;
  });
}
// For bodies that must succeed. A non-zero status is reported along with the child's stderr, but
// the output is still returned, so the caller's comparison runs too. Tests that expect a failing
// command call run() and look at the status themselves.
std::string printed(int uf, const std::function<void()> &body) {
  const vorntest::ChildRun r = run(uf, body);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// ---- status words

TEST(JobStatusWords, EveryValueAndTheZombieReason) {
  // The words belong to whole values, not to single bits. 64 stays DONE with 128, 256 or 512
  // added, while 32 with 128 or 256 added (160, 288) is ERROR. 516, that is 512 plus 4, is WAIT,
  // but 512 alone is ERROR. An exited job becomes ZOMBI with reason 2 and not with reason 1.
  const struct {
    int status, reasons;
    const char *word;
  } cases[] = {{0, 0, "NULL"},    {1, 0, "PEND"},    {2, 0, "PSUSP"},     {4, 0, "RUN"},
               {8, 0, "SSUSP"},   {16, 0, "USUSP"},  {32, 0, "EXIT"},     {32, 2, "ZOMBI"},
               {32, 1, "EXIT"},   {64, 0, "DONE"},   {192, 0, "DONE"},    {320, 0, "DONE"},
               {576, 0, "DONE"},  {516, 0, "WAIT"},  {65536, 0, "UNKWN"}, {3, 0, "ERROR"},
               {160, 0, "ERROR"}, {288, 0, "ERROR"}, {512, 0, "ERROR"}};
  for (const auto &c : cases) EXPECT_STREQ(jobStatusWord(c.status, c.reasons), c.word);
  // get_status must take both the status and the reasons from the record. With the status alone
  // this job would read EXIT.
  jobInfoEnt job{};
  job.status = 32;
  job.reasons = 2;
  EXPECT_STREQ(get_status(&job), "ZOMBI");
}

// Tasks have their own set of values: 0 means RUN here but NULL for a job. Combined values such as
// 3 (1 plus 2) are errors, as are unknown and negative ones.
TEST(JobStatusWords, TaskStatusValues) {
  const struct {
    int status;
    const char *word;
  } cases[] = {{0, "RUN"},    {1, "SUSP"},  {2, "EXIT"},  {4, "DONE"},
               {16, "UNKWN"}, {3, "ERROR"}, {8, "ERROR"}, {-1, "ERROR"}};
  for (const auto &c : cases) {
    taskInfo t{};
    t.status = c.status;
    EXPECT_STREQ(get_task_status(&t), c.word) << c.status;
  }
}

// 0x1 and 0x4 each add one ">", 0x2 and 0x8 each add one "<", and the ">" marks come first
// whatever the mix. So 0xf gives ">><<".
TEST(JobDescription, DirectionMarksOfCopiedFiles) {
  const struct {
    int options;
    const char *marks;
  } cases[] = {{0, ""},    {0x1, ">"},        {0x4, ">"},    {0x1 | 0x4, ">>"},
               {0x2, "<"}, {0x2 | 0x8, "<<"}, {0xf, ">><<"}, {0x1 | 0x2, "><"}};
  for (const auto &c : cases) EXPECT_STREQ(strXfOptions(c.options), c.marks) << c.options;
}

// ---- head, submission and files

TEST(JobDescription, HeadShowsModesAndKindsAsSeparatePieces) {
  Job j;
  j.e.submit.options2 = 0x100000 | 0x800000;
  // The second argument, when 1, adds the status and queue pieces. The third, when 1, drops the
  // opening newline and the job number, so the text starts at ", User", as the last step here
  // shows.
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 1, 0); }),
            "\nJob <1234>, User <alice>, Project <default>, Status <RUN>, Queue <normal>,"
            " Container Job, Remote Desktop Job, Command <sleep 60>\n");

  // Sets nearly all optional pieces at once, so that one string fixes their order as well as their
  // wording. The last step then takes most of them away again from the same record.
  j.e.submit.options = 0x1 | 0x400000 | 0x4000000 | 0x8000000 | 0x10000000;
  j.e.submit.jobName = j.text("build");
  j.e.submit.mailUser = j.text("bob@example.com");
  j.e.submit.userGroup = j.text("eng");
  j.e.submit.options2 = 0x40000 | 0x4000000 | 0x100 | 0x4000 | 0x80000 | 0x2000;
  j.e.submit.job_description = j.text("nightly");
  j.e.submit.app = j.text("fluent");
  j.e.submit.job_group = j.text("/ci");
  j.e.jobPriority = 7;
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 0, 0); }),
            "\nJob <1234>, Job Name <build>, User <alice>, Project <default>, User Group <eng>,"
            " Mail <bob@example.com>, Interactive pseudo-terminal shell mode, ssh X11"
            " forwarding mode, Job Priority <7>, Slurm subcluster Job, Command(Spooled)"
            " <sleep 60>, Job Description <nightly>, Profile <fluent>, Job Group </ci>\n");

  // A shell without a pseudo-terminal is no mode of its own; empty texts show nothing.
  j.e.submit.options = 0x4000000 | 0x10000000;
  j.e.submit.options2 = 0x4000 | 0x80000;
  j.e.submit.job_description = j.text("");
  // A null text is tried here beside the empty ones. Both leave their piece out, and so does a
  // priority of 0.
  j.e.submit.app = nullptr;
  j.e.submit.userGroup = j.text("");
  j.e.jobPriority = 0;
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 0, 1); }),
            ", User <alice>, Project <default>, Interactive mode, Command <sleep 60>\n");
}

TEST(JobDescription, ArrayElementNameShowsItsOwnIndex) {
  Job j;
  j.e.submit.options = 0x1;
  j.e.submit.jobName = j.text("sweep[1-10]");
  // Packs the job number and the array index into one id. It prints as 1234[7], and the bracketed
  // list in the job name is replaced to match, from sweep[1-10] to sweep[7]. An index of 0 prints
  // as the plain number.
  jobId32To64(&j.e.jobId, 1234, 7);
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 0, 0); }),
            "\nJob <1234[7]>, Job Name <sweep[7]>, User <alice>, Project <default>,"
            " Command <sleep 60>\n");
  // The job itself, index 0, keeps the list it was submitted with.
  j.e.jobId = 1234;
  EXPECT_NE(printed(1, [&] { prtHeader(&j.e, 0, 0); }).find("Job Name <sweep[1-10]>,"),
            std::string::npos);
}

TEST(JobDescription, FoldedHeadContinuesUnderColumn22AndUnfoldedStaysOnOneLine) {
  Job j;
  j.e.submit.command = j.text("/opt/tools/bin/simulate --input /data/run/one --steps 100");
  // The break goes by column, not by word. The first line is full after 79 characters, in the
  // middle of "Command". The next has 21 spaces and 58 characters of text, again 79. The space
  // that falls on the second break is dropped, so "100>" starts right at column 22.
  const std::string folded = printed(0, [&] { prtHeader(&j.e, 1, 0); });
  // A line that a newline opened holds 79 characters, as does each continuation.
  EXPECT_EQ(folded,
            "\nJob <1234>, User <alice>, Project <default>, Status <RUN>, Queue <normal>, Comm\n"
            "                     and </opt/tools/bin/simulate --input /data/run/one --steps\n"
            "                     100>\n");
  const std::string unfolded = printed(1, [&] { prtHeader(&j.e, 1, 0); });
  EXPECT_EQ(unfolded, "\nJob <1234>, User <alice>, Project <default>, Status <RUN>, Queue <normal>,"
                      " Command </opt/tools/bin/simulate --input /data/run/one --steps 100>\n");
}

TEST(JobDescription, SubmissionLineWithHoldQueueAndSpecifiedTimes) {
  Job j;
  j.e.submit.options2 = 0x1;
  // One hour after T0 is 23:13:20 on the same day. Two hours after it passes midnight, so the
  // termination time also checks the change of weekday and date.
  j.e.submit.beginTime = T0 + 3600;
  j.e.submit.termTime = T0 + 7200;
  j.e.submit.rerunExit = j.text("3 7");
  // Held in seconds and shown in whole minutes, rounded down: 150 / 60 gives 2.
  j.e.submit.rLimits[7] = 150;
  // No line end is expected: the file names and the submission details carry on the same line, and
  // prtSubDetails closes it with ";". The second argument picks the long form with the queue. The
  // second step shows the short form, with the job number in the sentence.
  EXPECT_EQ(printed(1, [&] { prtJobSubmit(&j.e, 1, 0); }),
            "Tue Nov 14 22:13:20: Submitted from host <hosta> on hold to Queue <normal>,"
            " Specified Start Time <Tue Nov 14 23:13:20>, Specified Termination Time"
            " <Wed Nov 15 00:13:20>, Requeue Exit Values <3 7>, Specified pending time limit"
            " <2> minutes");
  j.e.submit.options2 = 0;
  j.e.submit.beginTime = j.e.submit.termTime = 0;
  j.e.submit.rerunExit = nullptr;
  j.e.submit.rLimits[7] = 59; // set, though less than a whole minute
  jobId32To64(&j.e.jobId, 1234, 3);
  EXPECT_EQ(printed(1, [&] { prtJobSubmit(&j.e, 0, 1); }),
            "Tue Nov 14 22:13:20: Job <1234[3]> submitted from host <hosta>,"
            " Specified pending time limit <0> minutes");
}

// A path counts as absolute when it starts with a slash, with a drive letter and colon, or with
// two backslashes. Others are shown below $HOME, and an empty or null one is $HOME itself. The
// one-letter "w" covers a path too short to have a second character to test. Bit 0x400000 adds the
// (CREATE) mark.
TEST(JobDescription, WorkingDirectoryForms) {
  const struct {
    const char *cwd;
    int options2;
    const char *out;
  } cases[] = {
      {"/scratch/a", 0, ", CWD </scratch/a>"},
      {"C:\\Users\\a", 0, ", CWD <C:\\Users\\a>"},
      {"\\\\share\\a", 0, ", CWD <\\\\share\\a>"},
      {"", 0, ", CWD <$HOME>"},
      {nullptr, 0, ", CWD <$HOME>"},
      {"work/x", 0, ", CWD <$HOME/work/x>"},
      {"w", 0, ", CWD <$HOME/w>"},
      {"/new", 0x400000, ", CWD(CREATE) </new>"},
  };
  for (const auto &c : cases) {
    Job j;
    j.e.cwd = c.cwd ? j.text(c.cwd) : nullptr;
    j.e.submit.options2 = c.options2;
    EXPECT_EQ(printed(1, [&] { prtFileNames(&j.e, 1); }), c.out) << (c.cwd ? c.cwd : "null");
    // With the second argument 0 the directory is left out whatever its form, and with no files
    // set nothing remains to print.
    EXPECT_EQ(printed(1, [&] { prtFileNames(&j.e, 0); }), "");
  }
}

TEST(JobDescription, FilesCopiedFilesAndNotification) {
  Job j;
  j.e.submit.options = 0x8 | 0x10 | 0x20;
  // The flag bits decide which pieces appear, not the texts alone. The single inFile gives two
  // pieces here, one spooled and one plain.
  j.e.submit.options2 = 0x80 | 0x10000 | 0x200000;
  j.e.submit.inFile = j.text("in.txt");
  j.e.submit.outFile = j.text("out.%J");
  j.e.submit.errFile = j.text("err.%J");
  j.e.submit.elNotifyCmd = j.text("notify.sh");
  j.copyFile("a.dat", "/tmp/a.dat", 0x1);
  j.copyFile("b.log", "b.log", 0x2 | 0x8);
  EXPECT_EQ(printed(1, [&] { prtFileNames(&j.e, 0); }),
            ", Input File(Spooled) <in.txt>, Input File <in.txt>, Output File (overwrite)"
            " <out.%J>, Error File <err.%J>, Copy Files \"a.dat > /tmp/a.dat\""
            " \"b.log << b.log\", Notification command <notify.sh>");
  // The input file, output file and notification command are still in the record, but their bits
  // are gone and so are their pieces. The copied files depend on no bit and stay.
  j.e.submit.options2 = 0x20000;
  j.e.submit.options = 0x20;
  EXPECT_EQ(printed(1, [&] { prtFileNames(&j.e, 0); }),
            ", Error File (overwrite) <err.%J>, Copy Files \"a.dat > /tmp/a.dat\""
            " \"b.log << b.log\"");
}

// ---- details, start and reservation

TEST(JobDescription, SubmissionDetailsThenTheLimitBlock) {
  Job j;
  submit &s = j.e.submit;
  // The two notification bits together read "begins/ends"; the table below sets each alone.
  s.options = 0x80 | 0x100 | 0x40 | 0x4000 | 0x2000 | 0x1000 | 0x800 | 0x8000;
  s.options2 = 0x200;
  // Seconds, printed as whole minutes: 600 gives 10 min.
  s.chkpntPeriod = 600;
  s.chkpntDir = j.text("/ckpt");
  s.numProcessors = 2;
  s.maxNumProcessors = 8;
  s.resReq = j.text("rusage[mem=100]");
  s.dependCond = j.text("done(12)");
  s.loginShell = j.text("/bin/bash");
  s.preExecCmd = j.text("pre.sh");
  s.postExecCmd = j.text("post.sh");
  s.sigValue = 15;
  s.userPriority = 5;
  // The only limit that is set, so the block after the ";" has a single column: 120 seconds show
  // as 2.0 min. The cases below leave all limits at -1 and expect no block.
  s.rLimits[0] = 120;
  j.askedHosts({"hosta", "hostb"});
  EXPECT_EQ(printed(1, [&] { prtSubDetails(&j.e, nullptr, 1); }),
            ", Notify when job begins/ends, Exclusive Execution, Re-runnable, Restart force,"
            " Checkpoint period 10 min., Checkpoint directory </ckpt>, 2-8 Processors"
            " Requested, Requested Resources <rusage[mem=100]>, Dependency Condition"
            " <done(12)>, Login Shell </bin/bash>, Pre-execute Command <pre.sh>,"
            " Post-execute Command <post.sh>, Specified Hosts <hosta>, <hostb>, Signal Value"
            " <15>, User Priority <5>;\n"
            "\n CPULIMIT                \n 2.0 min                 \n");

  // Pieces that depend on a flag or a range. A checkpoint directory flag without a directory
  // prints empty brackets, and a period of 0 adds nothing. A user priority with no option set is
  // not shown, so the last case is just the closing ";".
  const struct {
    int options, options2, min, max, userPriority;
    const char *out;
  } cases[] = {
      {0x100, 0, 1, 1, 0, ", Notify when job begins;\n"},
      {0x80, 0, 4, 4, 0, ", Notify when job ends, 4 Processors Requested;\n"},
      {0x2000, 0x200, 1, 3, 0, ", Restart, 1-3 Processors Requested;\n"},
      {0x800, 0, 1, 1, 0, ", Checkpoint directory <>;\n"},
      {0, 0, 1, 1, 9, ";\n"},
  };
  for (const auto &c : cases) {
    Job k;
    k.e.submit.options = c.options;
    k.e.submit.options2 = c.options2;
    k.e.submit.numProcessors = c.min;
    k.e.submit.maxNumProcessors = c.max;
    k.e.submit.userPriority = c.userPriority;
    EXPECT_EQ(printed(1, [&] { prtSubDetails(&k.e, nullptr, 1); }), c.out) << c.out;
  }
}

// Three things choose the words. A pid of 0 means dispatched and not yet started. With option
// 0x100000, flag 2 names the pre-exec command and flags 3 and 0 the batch command, while flag 1
// keeps the plain line. An array index or tFormat 1 inserts the job before the verb, which then
// loses its capital. The double spaces before some inserts are part of the expected text.
TEST(JobDescription, StartLineWordsByFlagPidAndInsert) {
  const struct {
    int options, prtFlag, jobPid, tFormat, index;
    const char *out;
  } cases[] = {
      {0, 1, 4321, 0, 0, "Tue Nov 14 22:14:00: Started on <hosta>;\n"},
      {0, 1, 4321, 0, 5, "Tue Nov 14 22:14:00: [5] started on <hosta>;\n"},
      {0, 1, 4321, 1, 0, "Tue Nov 14 22:14:00: Job <1234> started on <hosta>;\n"},
      {0, 1, 0, 0, 0, "Tue Nov 14 22:14:00: Dispatched to <hosta>;\n"},
      {0, 1, 0, 1, 0, "Tue Nov 14 22:14:00:  Job <1234> dispatched to <hosta>;\n"},
      {0x100000, 2, 4321, 0, 0,
       "Tue Nov 14 22:14:00: The pre-exec command is started on <hosta>;\n"},
      {0x100000, 2, 4321, 0, 2,
       "Tue Nov 14 22:14:00:  [2] the pre-exec command is started on <hosta>;\n"},
      {0x100000, 3, 4321, 0, 0,
       "Tue Nov 14 22:14:00: The batch job command is started on <hosta>;\n"},
      {0x100000, 0, 0, 1, 0,
       "Tue Nov 14 22:14:00:  Job <1234> the batch job command is started on <hosta>;\n"},
      {0x100000, 1, 4321, 0, 0, "Tue Nov 14 22:14:00: Started on <hosta>;\n"},
  };
  for (const auto &c : cases) {
    Job j;
    j.e.submit.options = c.options;
    j.e.startTime = T0 + 40;
    jobId32To64(&j.e.jobId, 1234, c.index);
    j.hosts({"hosta"});
    EXPECT_EQ(printed(1, [&] { prtJobStart(&j.e, c.prtFlag, c.jobPid, c.tFormat); }), c.out)
        << c.out;
  }
}

// The start time is never shown earlier than the submission: 30 seconds before T0 is printed as T0
// itself.
TEST(JobDescription, StartBeforeSubmissionShowsTheSubmissionTime) {
  Job j;
  j.e.startTime = T0 - 30;
  j.hosts({"hosta"});
  EXPECT_EQ(printed(1, [&] { prtJobStart(&j.e, 1, 1, 0); }),
            "Tue Nov 14 22:13:20: Started on <hosta>;\n");
}

// Both parts are needed. The first call has a host but no start time, the second a start time but
// an empty host list.
TEST(JobDescription, NoStartLineWithoutStartTimeOrHosts) {
  Job j;
  j.hosts({"hosta"});
  EXPECT_EQ(printed(1, [&] { prtJobStart(&j.e, 1, 1, 0); }), "");
  j.e.startTime = T0;
  j.hosts({});
  EXPECT_EQ(printed(1, [&] { prtJobStart(&j.e, 1, 1, 0); }), "");
}

TEST(JobDescription, ExecutionPlaceAndUserOnTheStartLine) {
  Job j;
  j.e.startTime = T0;
  j.hosts({"hosta"});
  j.e.execHome = j.text("/home/alice");
  j.e.execCwd = j.text("/scratch");
  j.e.execUsername = j.text("alice");
  EXPECT_EQ(printed(1, [&] { prtJobStart(&j.e, 1, 1, 0); }),
            "Tue Nov 14 22:13:20: Started on <hosta>, Execution Home </home/alice>,"
            " Execution CWD </scratch>;\n");
  // The execution user is printed only when it differs from the submitting user, so "alice" above
  // added nothing and "svc" does.
  j.e.execUsername = j.text("svc");
  EXPECT_NE(printed(1, [&] { prtJobStart(&j.e, 1, 1, 0); }).find(", Execution user name <svc>;"),
            std::string::npos);
}

// With the parameter at 1, neighbouring equal names are folded into one count, so a, a, b becomes
// <2*a> <1*b>. A lone host keeps the plain form without a count. At 0 or unset, each slot's name
// is printed in record order.
TEST(JobDescription, ShortHostListCountsRunsOfEqualNames) {
  const struct {
    const char *param;
    std::vector<std::string> hosts;
    const char *out;
  } cases[] = {
      {"1", {"a", "a", "b"}, "Tue Nov 14 22:13:20: Started on 3 Hosts/Processors <2*a> <1*b>;\n"},
      {"1", {"a"}, "Tue Nov 14 22:13:20: Started on <a>;\n"},
      {"0", {"a", "a", "b"}, "Tue Nov 14 22:13:20: Started on 3 Hosts/Processors <a> <a> <b>;\n"},
      {nullptr,
       {"a", "b", "a"},
       "Tue Nov 14 22:13:20: Started on 3 Hosts/Processors <a> <b> <a>;\n"},
  };
  for (const auto &c : cases) {
    Job j;
    j.e.startTime = T0;
    j.hosts(c.hosts);
    EXPECT_EQ(printed(1,
                      [&] {
                        // Set inside the body, so it changes only the child's parameter table and
                        // the next case starts from the parent's again.
                        vnParams[VNB_SHORT_HOSTLIST].paramValue =
                            c.param ? strdup(c.param) : nullptr;
                        prtJobStart(&j.e, 1, 1, 0);
                      }),
              c.out)
        << c.out;
  }
}

// The wording changes with the number of hosts, and a reservation time of 0 prints nothing even
// though hosts are set. Like the submission line, this text ends without a newline.
TEST(JobDescription, ReservationOfOneAndOfSeveralHosts) {
  Job j;
  j.e.reserveTime = T0 + 5;
  j.hosts({"hosta"});
  EXPECT_EQ(printed(1, [&] { prtJobReserv(&j.e); }),
            "Tue Nov 14 22:13:25: Reserved <1> job slot on host <hosta>");
  j.hosts({"hosta", "hostb"});
  EXPECT_EQ(printed(1, [&] { prtJobReserv(&j.e); }),
            "Tue Nov 14 22:13:25: Reserved <2> job slots on host(s) <hosta> <hostb>");
  j.e.reserveTime = 0;
  EXPECT_EQ(printed(1, [&] { prtJobReserv(&j.e); }), "");
}

// This record has its own wording for 192, which is DONE as a status word but "jm unavail <zombi>"
// here.
TEST(JobDescription, CompletionRecordByStatus) {
  const struct {
    int status;
    const char *out;
  } cases[] = {{64, "Tue Nov 14 22:13:20: Completed <done>.\n"},
               {32, "Tue Nov 14 22:13:20: Completed <exit>.\n"},
               {192, "Tue Nov 14 22:13:20: jm unavail <zombi>.\n"}};
  for (const auto &c : cases) {
    Job j;
    j.e.status = c.status;
    j.e.endTime = T0;
    EXPECT_EQ(printed(0, [&] { prtAcctFinish(&j.e); }), c.out);
  }
}

// ---- terminal safety and long texts

TEST(JobDescription, RecordTextsCannotSendTerminalEscapes) {
  Job j;
  j.e.user = j.text("eve\x1b]0;owned\x07");
  // The literal is split because a hex escape takes in all hex digits that follow: "\x9b2" would
  // be read as one character. 0x9b is the single-byte form of the escape sequence opener, so bytes
  // above 0x7f have to be shown as text too.
  j.e.submit.command = j.text("ls\r\n\x9b"
                              "2J");
  j.e.endReason[0] = '\0';
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 0, 1); }),
            ", User <eve\\x1b]0;owned\\x07>, Project <default>, Command <ls\\x0d\\x0a\\x9b2J>\n");
  j.copyFile("a\x1b", "b", 1);
  EXPECT_EQ(printed(1, [&] { prtFileNames(&j.e, 0); }), ", Copy Files \"a\\x1b > b\"");
}

TEST(JobDescription, NamesLongerThanTheWorkingBufferAreNotCut) {
  Job j;
  // Printed unfolded, so that no line breaks come between the 6000 characters and the comparison
  // is on one unbroken run.
  const std::string longCommand(6000, 'x');
  j.e.submit.command = j.text(longCommand);
  EXPECT_EQ(printed(1, [&] { prtHeader(&j.e, 0, 1); }),
            ", User <alice>, Project <default>, Command <" + longCommand + ">\n");
}

// ---- state section

// A finished job's line: status, exit status and end reason.
std::string ending(int status, int exitStatus, const char *reason, int uf = 1) {
  Job j;
  j.e.status = status;
  j.e.exitStatus = exitStatus;
  j.e.endTime = T0 + 100;
  // After the submission time, so the recorded end, T0 + 100 or 22:15:00, is printed unchanged.
  // With no hosts and no CPU time set, the line holds only the outcome and the reason.
  j.e.startTime = T0 + 10;
  snprintf(j.e.endReason, sizeof j.e.endReason, "%s", reason);
  return printed(uf, [&] { prtJobFinish(&j.e, nullptr); });
}

// The low byte holds a signal, with 0x80 as a mark beside it: 0x0089 is signal 9. Otherwise the
// high byte is the exit code, where values from 129 to 192 stand for 128 plus a signal: 0x8a00 is
// 138, signal 10, and 0xc000 is 192, signal 64. 193 and 200 are ordinary codes again. A done job
// shows no reason, even if one is recorded.
TEST(JobFinish, ExitStatusGivesCodeOrSignal) {
  const struct {
    int status, exitStatus;
    const char *reason, *outcome;
  } cases[] = {
      {32, 0x0900, "", "Exited with exit code 9. "},
      {32, 0x8a00, "", "Exited by signal 10. "},
      {32, 0x000f, "", "Exited by signal 15. "},
      {32, 0x0089, "", "Exited by signal 9. "},
      {32, 0xc800, "", "Exited with exit code 200. "},
      {32, 0xc000, "", "Exited by signal 64. "},
      {32, 0xc100, "", "Exited with exit code 193. "},
      {32, 0, "", "Exited. "},
      {32, 0x0900, "Killed by owner", "Exited with exit code 9. Killed by owner."},
      {32, 0, "Run limit reached", "Exited. Run limit reached."},
      {160, 0x0100, "", "Exited with exit code 1. "},
      {288, 0x0100, "", "Exited with exit code 1. "},
      {64, 0, "ignored", "Done successfully."},
      {192, 0, "", "Done successfully."},
      {320, 0, "", "Done successfully."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ending(c.status, c.exitStatus, c.reason),
              std::string("Tue Nov 14 22:15:00: ") + c.outcome + "\n")
        << c.status << " " << c.exitStatus;
}

TEST(JobFinish, EndReasonFillingItsWholeFieldGetsItsFullStop) {
  // snprintf in ending() keeps one byte for the final null, so the reason only arrives whole if
  // the field holds this many characters and the null. The full stop has to be printed separately,
  // as the field has no room for it.
  const std::string reason(VN_END_REASON_LEN, 'r');
  EXPECT_EQ(ending(32, 0, reason.c_str()), "Tue Nov 14 22:15:00: Exited. " + reason + ".\n");
}

TEST(JobFinish, TerminationRequestOfAZombie) {
  Job j;
  j.e.status = 32;
  j.e.reasons = 0x2;
  j.e.endTime = T0 + 100;
  // The CPU time sentence appears only for a job with an execution host. The test below sets CPU
  // times without hosts and expects no such sentence.
  j.hosts({"hosta"});
  // A negative CPU time means it is unknown and is said so.
  j.e.cpuTime = -1;
  EXPECT_EQ(printed(0, [&] { prtJobFinish(&j.e, nullptr); }),
            "Tue Nov 14 22:15:00: Termination request issued; the job will be killed once the"
            "\n                     host is ok; The CPU time used is unknown.\n");
}

// The end is moved only when the job started before its submission and the recorded end is not
// later than submission plus CPU time. The CPU time counts in whole seconds: T0 + 30.7 becomes T0
// + 30, or 22:13:50.
TEST(JobFinish, DoneJobWithSkewedClocksIsDoneAtSubmissionPlusCpuTime) {
  const struct {
    time_t start, end;
    float cpu;
    const char *when;
  } cases[] = {
      {T0 - 50, T0 + 10, 30.7f, "Tue Nov 14 22:13:50"},    // adjusted: submission + 30 s
      {T0 - 50, T0 + 40, 30.7f, "Tue Nov 14 22:14:00"},    // ends after that: as recorded
      {T0 + 5, T0 + 10, 30.7f, "Tue Nov 14 22:13:30"},     // started after submission
      {T0 - 50, T0 - 10, 0.00005f, "Tue Nov 14 22:13:20"}, // no CPU time: submission
  };
  for (const auto &c : cases) {
    Job j;
    j.e.status = 64;
    j.e.startTime = c.start;
    j.e.endTime = c.end;
    j.e.cpuTime = c.cpu;
    EXPECT_EQ(printed(1, [&] { prtJobFinish(&j.e, nullptr); }),
              std::string(c.when) + ": Done successfully.\n")
        << c.when;
  }
  // An exited job keeps its end time.
  Job j;
  j.e.status = 32;
  j.e.startTime = T0 - 50;
  j.e.endTime = T0 + 10;
  j.e.cpuTime = 30;
  EXPECT_EQ(printed(1, [&] { prtJobFinish(&j.e, nullptr); }), "Tue Nov 14 22:13:30: Exited. \n");
}

TEST(JobFinish, CpuMemoryDiskAndGpuPeaksOfAFinishedJob) {
  Job j;
  j.e.status = 64;
  j.e.endTime = T0 + 100;
  j.e.cpuTime = 12.34f;
  j.hosts({"hosta"});
  // Memory is in Kbytes and moves to Mbytes when large enough: 4096 prints as 4 Mbytes, while the
  // average of 1000 stays in Kbytes. The disk rate is divided by 1024, 10240 to 10, and GPU memory
  // is printed as it stands.
  j.e.runRusage.mem = 4096;
  j.e.avgRusage.mem = 1000;
  j.e.runRusage.io = 10240;
  j.e.runRusage.gmem = 300;
  // The summary block below the line takes its maximum from avgRusage.swap, which is 0 here, and
  // not from runRusage.mem. That is why it shows 0.0 beside a maximum of 4 Mbytes in the sentence
  // above.
  EXPECT_EQ(printed(1, [&] { prtJobFinish(&j.e, nullptr); }),
            "Tue Nov 14 22:15:00: Done successfully. The CPU time used is 12.3 seconds. The"
            " maximum memory used is 4 Mbytes. The average memory used is 1000 Kbytes. The"
            " maximum disk IO is 10 KB/s. The maximum GPU memory used is 300 MB.\n"
            "\n MEMORY USAGE:\n MAX MEM: 0.0 Kbytes;  AVG MEM: 1000.0 Kbytes\n");
  // Without a maximum there is no average either.
  j.e.runRusage = jRusage{};
  EXPECT_EQ(printed(1, [&] { prtJobFinish(&j.e, nullptr); }),
            "Tue Nov 14 22:15:00: Done successfully. The CPU time used is 12.3 seconds.\n"
            "\n MEMORY USAGE:\n MAX MEM: 0.0 Kbytes;  AVG MEM: 1000.0 Kbytes\n");
}

// The unit changes only above 1024, not at it. 1024 stays 1024.0 Kbytes, 1025 becomes 1.0 Mbytes,
// and 1048576 stops at 1024.0 Mbytes. 3145728 is divided twice and gives 3.0 Gbytes.
TEST(JobFinish, MemorySummaryUnits) {
  const struct {
    int swap, mem;
    const char *out;
  } cases[] = {
      {512, 2048, " MAX MEM: 512.0 Kbytes;  AVG MEM: 2.0 Mbytes\n"},
      {3145728, 1024, " MAX MEM: 3.0 Gbytes;  AVG MEM: 1024.0 Kbytes\n"},
      {1048576, 1025, " MAX MEM: 1024.0 Mbytes;  AVG MEM: 1.0 Mbytes\n"},
  };
  for (const auto &c : cases) {
    Job j;
    // Status 0 has no finish line, so the summary block is all that is printed. When both of its
    // values are 0, as in the last job here, the block is left out too.
    j.e.status = 0;
    j.e.avgRusage.swap = c.swap;
    j.e.avgRusage.mem = c.mem;
    EXPECT_EQ(printed(0, [&] { prtJobFinish(&j.e, nullptr); }),
              std::string("\n MEMORY USAGE:\n") + c.out);
  }
  Job none;
  none.e.status = 0;
  EXPECT_EQ(printed(0, [&] { prtJobFinish(&none.e, nullptr); }), "");
}

// ---- tasks and usage

TEST(JobUsage, TaskWithOnlyThreadsShowsNoUsageAndWithoutGroupsNoContainer) {
  Job j;
  taskInfo &t = j.task("", 10, 1, 0);
  t.taskRusage.nthreads = 4;
  // Container ids are shown cut to 12 characters. For a task they are printed only along with
  // process groups, so this one never appears here; the same id in the job's own usage does.
  j.containers(t.taskRusage, {"abcdef0123456789"});
  const std::string onlyThreads = printed(1, [&] { prtTaskRusage(&t, &j.e); });
  EXPECT_EQ(onlyThreads, "");
  t.taskRusage.mem = 2048;
  EXPECT_EQ(printed(1, [&] { prtTaskRusage(&t, &j.e); }), " MEM: 2 Mbytes; NTHREAD: 4;");
  EXPECT_EQ(printed(0, [&] { prtTaskRusage(&t, &j.e); }),
            "                         MEM: 2 Mbytes;  NTHREAD: 4\n");
  // The job's own usage shows its containers without process groups.
  j.e.runRusage.mem = 2048;
  j.containers(j.e.runRusage, {"abcdef0123456789"});
  j.e.jRusageUpdateTime = T0 + 60;
  EXPECT_EQ(printed(1, [&] { prtJobRusage(&j.e); }),
            "Tue Nov 14 22:14:20: Total resource usage collected. MEM: 2 Mbytes;"
            " CONTAINERID: abcdef012345;\n");
}

TEST(JobUsage, RunningTaskUsageInBothModes) {
  Job j;
  taskInfo &t = j.task("", 10, 1, 0);
  jRusage &ru = t.taskRusage;
  // User and system time are printed as one sum, 5 + 2 = 7 seconds. Sizes are divided in whole
  // numbers, so a swap of 3000 Kbytes shows as 2 Mbytes.
  ru.utime = 5;
  ru.stime = 2;
  ru.mem = 500;
  ru.swap = 3000;
  ru.io = 4096;
  ru.gmem = 64;
  ru.nthreads = 3;
  j.processes(ru, {{101, 100}, {102, 100}, {201, 200}});
  j.containers(ru, {"0123456789abcdef"});
  // The doubled ";" and the line break before DISKIO belong to the expected text even in unfolded
  // mode.
  EXPECT_EQ(printed(1, [&] { prtTaskRusage(&t, &j.e); }),
            " The CPU time used is 7 seconds. MEM: 500 Kbytes; SWAP: 2 Mbytes;;\n"
            "                     DISKIO: 4 KB/s;  GPUMem: 64 MB NTHREAD: 3; PGID: 100; PIDs:"
            " 101 102 ; PGID: 200; PIDs: 201; CONTAINERID: 0123456789ab;");
  EXPECT_EQ(printed(0, [&] { prtTaskRusage(&t, &j.e); }),
            "                         CPU time: 7 seconds.\n"
            "                         MEM: 500 Kbytes;  SWAP: 2 Mbytes;\n"
            "                     DISKIO: 4 KB/s;  GPUMem: 64 MB\n"
            "                     NTHREAD: 3\n"
            "                         PGID: 100;  PIDs: 101 102 \n"
            "                         PGID: 200;  PIDs: 201 \n"
            "                         CONTAINERID: 0123456789ab\n");
}

TEST(JobUsage, FoldedProcessListWrapsPastColumn79) {
  Job j;
  j.e.jRusageUpdateTime = T0;
  std::vector<std::pair<int, int>> pids;
  // Each pid takes 7 columns with its space. The indent of 21 and "PGID: 7;  PIDs: " use 37, so
  // six pids reach column 79 and the seventh opens a new line. There the remaining six fit easily.
  for (int i = 0; i < 12; i++) pids.push_back({100000 + i, 7});
  j.processes(j.e.runRusage, pids);
  EXPECT_EQ(printed(0, [&] { prtJobRusage(&j.e); }),
            "Tue Nov 14 22:13:20: Total resource usage collected.\n"
            "                     PGID: 7;  PIDs: 100000 100001 100002 100003 100004 100005 \n"
            "                     100006 100007 100008 100009 100010 100011 \n"
            "\n");
}

TEST(JobUsage, JobUsageByState) {
  Job j;
  j.e.jRusageUpdateTime = T0;
  j.e.runRusage.utime = 3;
  j.e.runRusage.stime = 1;
  j.e.runRusage.mem = 100;
  j.e.runRusage.io = 2048;
  // A pending job shows only its CPU time. The memory and disk values are already in the record
  // but are printed only once the status is 4.
  j.e.status = 1;
  EXPECT_EQ(printed(1, [&] { prtJobRusage(&j.e); }),
            "Tue Nov 14 22:13:20: Total resource usage collected. The CPU time used is 4 seconds.");
  EXPECT_EQ(printed(0, [&] { prtJobRusage(&j.e); }),
            "Tue Nov 14 22:13:20: Total resource usage collected.\n"
            "                     The CPU time used is 4 seconds.\n");
  j.e.status = 4;
  EXPECT_EQ(printed(0, [&] { prtJobRusage(&j.e); }),
            "Tue Nov 14 22:13:20: Total resource usage collected.\n"
            "                     The CPU time used is 4 seconds.\n"
            "                     MEM: 100 Kbytes;\n"
            "                     DISKIO: 2 KB/s;\n"
            "                     \n\n");
  // A finished job has no running usage. 96 is 32 and 64 together, so either bit is enough.
  for (int finishedStatus : {32, 64, 96}) {
    j.e.status = finishedStatus;
    EXPECT_EQ(printed(0, [&] { prtJobRusage(&j.e); }), "") << finishedStatus;
  }
  // A job with just a thread count and no update time prints nothing, not even the heading.
  Job idle;
  idle.e.status = 4;
  idle.e.runRusage.nthreads = 9;
  EXPECT_EQ(printed(0, [&] { prtJobRusage(&idle.e); }), "");
}

// The two solver tasks stand together although another task lies between them in the record, and
// they keep their record order. An empty component name is shown as "default".
TEST(JobTasks, GroupedByComponentInRecordOrder) {
  Job j;
  j.e.status = 64;
  j.e.endTime = T0 + 100;
  taskInfo &a = j.task("solver", 11, 1, 4);
  // User and system time are added before rounding: 1.25 + 0.5 = 1.75, shown as 1.8. Only the
  // finished tasks, DONE and EXIT, have a CPU time piece; the suspended one has none.
  a.vnRusage.ru_utime = 1.25;
  a.vnRusage.ru_stime = 0.5;
  a.startTime = T0 + 1;
  a.endTime = T0 + 90;
  taskInfo &b = j.task("", 12, 2, 1);
  b.statusReason = j.text("stopped by owner");
  taskInfo &c = j.task("solver", 13, 3, 2);
  c.tUUID = j.text("u-13");
  c.statusReason = j.text("");
  const std::string uf = printed(1, [&] { prtJobTaskInfo(&j.e); });
  const std::string solver =
      " Component: solver. Task: 11.1. Command: worker. Host: hosta. Status: DONE. Start time:"
      " Tue Nov 14 22:13:21 End time: Tue Nov 14 22:14:50 CPU time used: 1.8 seconds Task:"
      " u-13.13. Command: worker. Host: hosta. Status: EXIT. CPU time used: 0.0 seconds";
  const std::string def = " Component: default. Task: 12.2. Command: worker. Host: hosta."
                          " Status: SUSP. Status reason: stopped by owner";
  const std::string head = "Tue Nov 14 22:15:00: Task information.";
  // The order of the components is left open, so both are accepted. Only the order of tasks within
  // a component is fixed.
  EXPECT_TRUE(uf == head + solver + def + "\n" || uf == head + def + solver + "\n") << uf;

  const std::string folded = printed(0, [&] { prtJobTaskInfo(&j.e); });
  EXPECT_NE(folded.find("Tue Nov 14 22:15:00: Task information.\n"), std::string::npos);
  EXPECT_NE(folded.find("                     Component: solver\n"
                        "                       Task: 11.1\n"
                        "                         Command: worker\n"
                        "                         Host: hosta\n"
                        "                         Status: DONE\n"
                        "                         Start time: Tue Nov 14 22:13:21\n"
                        "                         End time: Tue Nov 14 22:14:50\n"
                        "                         CPU time used: 1.8 seconds\n"
                        "                       Task: u-13.13\n"),
            std::string::npos)
      << folded;
  EXPECT_NE(folded.find("                     Component: default\n"
                        "                       Task: 12.2\n"),
            std::string::npos);
  Job none;
  EXPECT_EQ(printed(0, [&] { prtJobTaskInfo(&none.e); }), "");
}

TEST(JobTasks, FreeingAListLeavesItsTasks) {
  taskInfo t{};
  // The list and its name come from the C allocator because freeTaskList releases them. Only the
  // task itself belongs to the caller.
  auto *list = static_cast<taskList *>(calloc(1, sizeof(taskList)));
  list->name = strdup("c");
  list->tasks = dlist_init();
  dlist_addlast(list->tasks, &t);
  // The task lives on the stack: freeing it would be a bad free that the sanitizer stops.
  freeTaskList(list);
  freeTaskList(nullptr);
  EXPECT_EQ(t.pid, 0);
}

// ---- whole descriptions on a cluster's resource table

// The five jobs of the golden files: pending, running with tasks, finished, an array
// summary with one of its elements, and a job spread over several hosts.
struct GoldenJobs {
  Job pend, run, done, array, element, multi;

  GoldenJobs() {
    pend.e.jobId = 101;
    pend.e.status = 1;
    // One entry in the reason table, so the pending job has a reason to print.
    pend.reasons({1});
    pend.e.predictedStartTime = T0 + 600;
    pend.e.submit.resReq = pend.text("select[type==any]");
    pend.e.combined_resreq = pend.text("select[type==any] order[r15s]");
    pend.e.effective_ptime_limit = 1800;
    pend.thresholds(11);
    pend.sched()[0] = 2.5f;

    run.e.jobId = 102;
    run.e.status = 4;
    run.e.jobPid = 5000;
    run.e.startTime = T0 + 20;
    run.e.jRusageUpdateTime = T0 + 80;
    run.hosts({"hosta"});
    run.e.execHome = run.text("/home/alice");
    run.e.execCwd = run.text("/home/alice");
    run.e.runRusage.utime = 40;
    run.e.runRusage.stime = 2;
    run.e.runRusage.mem = 204800;
    run.e.runRusage.swap = 409600;
    run.e.runRusage.nthreads = 6;
    run.processes(run.e.runRusage, {{5000, 5000}, {5001, 5000}});
    run.e.avgRusage.mem = 102400;
    run.e.avgRusage.swap = 204800;
    // The task's process 5001 is also one of the job's two processes, but the task record has its
    // own group, 5001 and not 5000, so the two process lists can be told apart in the output.
    taskInfo &t = run.task("mpi", 5001, 1, 0);
    t.startTime = T0 + 21;
    t.taskRusage.utime = 30;
    t.taskRusage.mem = 1024;
    run.processes(t.taskRusage, {{5001, 5001}});
    run.e.combined_resreq = run.text("select[type==any]");
    run.e.allocation = run.text("hosta:1");
    run.e.gpu_reserved = 1;
    run.e.max_ngpus = 1;
    run.e.gpu_ut = 0.42f;
    run.e.msgTime = T0 + 70;
    run.e.msg = run.text("checkpoint written");
    run.e.idle_exception = 1;
    run.thresholds(11);

    done.e.jobId = 103;
    done.e.status = 32;
    // Exit code 2 in the high byte, by the rule JobFinish checks. The end reason set next follows
    // it in the finish line.
    done.e.exitStatus = 0x0200;
    snprintf(done.e.endReason, sizeof done.e.endReason, "%s", "Exited with a failure");
    done.e.submit.options = 0x10 | 0x20;
    done.e.submit.outFile = done.text("out.log");
    done.e.submit.errFile = done.text("err.log");
    done.e.submit.rLimits[9] = 3600;
    done.e.startTime = T0 + 5;
    done.e.endTime = T0 + 65;
    done.e.cpuTime = 59.5f;
    done.hosts({"hosta"});
    done.e.runRusage.mem = 3000;
    done.e.avgRusage.mem = 2000;
    done.e.avgRusage.swap = 3000;
    done.e.unscheduled = done.text("none");
    done.thresholds(11);

    array.e.jobId = 104;
    // Marks the record as the array itself and not as one job. Unlike the others it gets no hosts
    // and no thresholds.
    array.e.jType = 3;
    array.e.status = 1;
    array.e.submit.options = 0x1;
    array.e.submit.jobName = array.text("sweep[1-10]");
    // The first counter equals the sum of the other seven, 4 + 1 + 2 + 0 + 0 + 1 + 2 = 10, and
    // matches the ten elements of sweep[1-10]. More values than NUM_JGRP_COUNTERS would not
    // compile; fewer would leave zeros.
    const int counters[NUM_JGRP_COUNTERS] = {10, 4, 1, 2, 0, 0, 1, 2};
    memcpy(array.e.counter, counters, sizeof counters);

    // Shares number 104 with the array above and has index 7, so its name is printed as sweep[7]
    // while the array keeps its list.
    jobId32To64(&element.e.jobId, 104, 7);
    element.e.status = 64;
    element.e.submit.options = 0x1;
    element.e.submit.jobName = element.text("sweep[1-10]");
    element.e.startTime = T0 + 30;
    element.e.endTime = T0 + 90;
    element.e.cpuTime = 1.0f;
    element.hosts({"hosta"});
    element.thresholds(11);

    multi.e.jobId = 105;
    multi.e.status = 4;
    multi.e.jobPid = 7000;
    multi.e.startTime = T0 + 50;
    multi.e.reserveTime = T0 + 40;
    multi.e.submit.numProcessors = multi.e.submit.maxNumProcessors = 4;
    // hosta appears twice in a row, so the short host list set by expectGoldenJobs has a run to
    // count.
    multi.hosts({"hosta", "hosta", "hostb", "hostc"});
    multi.thresholds(11);
  }

  // Prints the jobs one after another into the same output. The golden files hold them in this
  // order, so adding or moving a job changes both files.
  void print(void (*display)(jobInfoEnt *, jobInfoHead *, int, float)) {
    for (Job *j : {&pend, &run, &done, &array, &element, &multi}) display(&j->e, nullptr, 0, 0);
  }
};

// The golden jobs through one entry point, with the short host list.
void expectGoldenJobs(void (*display)(jobInfoEnt *, jobInfoHead *, int, float),
                      const std::string &path) {
  GoldenJobs jobs;
  // Starts in folded mode for both entry points, so unfolded output has to come from displayUF
  // itself and not from this setting.
  const vorntest::ChildRun r = run(0, [&] {
    vnParams[VNB_SHORT_HOSTLIST].paramValue = strdup("1");
    jobs.print(display);
  });
  vorntest::expectGolden(r, path);
}

TEST(LongDescription, FoldedGolden) {
  expectGoldenJobs(displayLong, "testdata/long_folded.txt");
}

TEST(LongDescription, UnfoldedGolden) {
  expectGoldenJobs(displayUF, "testdata/long_unfolded.txt");
}

// The third argument, 1 here and 0 for the golden files, is what leaves these sections out: the
// running job has an allocation, GPU values and a message set. The requirement details must still
// be there, which shows that the description was not merely cut short.
TEST(LongDescription, ListingCommandsLeaveOutAllocationGpuAndMessage) {
  GoldenJobs jobs;
  for (auto display : {displayLong, displayUF}) {
    const std::string out = printed(0, [&] { display(&jobs.run.e, nullptr, 1, 0); });
    EXPECT_NE(out.find("RESOURCE REQUIREMENT DETAILS:"), std::string::npos) << out;
    for (const char *absent : {"RESOURCE ALLOCATION", "GPU USAGE", "MOST RECENT MESSAGE"})
      EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
  }
}

TEST(LongDescription, CpuTimeNormalisedByTheExecutionHostsFactor) {
  Job j;
  j.e.status = 64;
  j.e.startTime = T0 + 1;
  j.e.endTime = T0 + 100;
  j.e.cpuTime = 10;
  // Has to name the execution host for its factor to be used. The host itself is recorded with its
  // cluster, as hosta@hostile, and still has to match.
  j.e.submit.hostSpec = j.text("hosta");
  j.hosts({"hosta@hostile"});
  j.thresholds(11);
  // The fixture's model has the factor 60: 10 s there are 20 s at a factor of 30.
  const std::string out = printed(0, [&] { displayLong(&j.e, nullptr, 1, 30); });
  EXPECT_NE(out.find("Done successfully. The CPU time used is 20.0 seconds."), std::string::npos)
      << out;
  // Another host specification leaves the factor at 1.
  j.e.cpuTime = 10;
  // The time is now 10 * 1 / 20 = 0.5 seconds, where the step above gave 10 * 60 / 30 = 20.
  j.e.submit.hostSpec = j.text("other");
  const std::string plainFactor = printed(0, [&] { displayLong(&j.e, nullptr, 1, 20); });
  EXPECT_NE(plainFactor.find("The CPU time used is 0.5 seconds."), std::string::npos)
      << plainFactor;
}

TEST(LongDescription, UnknownExecutionHostEndsTheCommand) {
  Job j;
  j.e.status = 4;
  j.e.submit.hostSpec = j.text("nosuchhost");
  j.hosts({"nosuchhost@hostile"});
  for (int uf : {0, 1}) {
    // Uses run() and not printed(), since a failing status is what is expected. Both entry points
    // have to stop in the same way.
    const vorntest::ChildRun r = run(uf, [&] {
      if (uf)
        displayUF(&j.e, nullptr, 0, 0);
      else
        displayLong(&j.e, nullptr, 0, 0);
    });
    EXPECT_EQ(r.status, 255) << r.err;
    // rfind with position 0 can only match at the very start, so this asks whether the message
    // opens stderr.
    EXPECT_EQ(r.err.rfind("Cannot obtain execution host information: ", 0), 0u) << r.err;
    // The description so far, then the line end before the message.
    EXPECT_EQ(r.out.rfind("\nJob <1234>, User <alice>,", 0), 0u) << r.out;
    // The compared ending is 14 characters long with its newline. The text stops after the working
    // directory, before any submission details.
    EXPECT_EQ(r.out.substr(r.out.size() - 14), "</home/alice>\n") << r.out;
  }
}

// For a suspended job prtJobFinish prints no finish line but the usage so far and then the
// reasons. Reason 2 reads as suspension by the user here, while the same value makes an exited job
// a zombie. With no reasons the heading still appears, with nothing under it.
TEST(LongDescription, SuspendedJobShowsUsageThenItsReasons) {
  Job j;
  j.e.status = 16;
  j.e.reasons = 0x2;
  j.e.jRusageUpdateTime = T0;
  j.e.runRusage.utime = 8;
  EXPECT_EQ(printed(1, [&] { prtJobFinish(&j.e, nullptr); }),
            "Tue Nov 14 22:13:20: Total resource usage collected. The CPU time used is 8 seconds."
            "\n SUSPENDING REASONS:\n The job was suspended by user;\n");
  j.e.reasons = 0;
  j.e.status = 8;
  EXPECT_EQ(printed(0, [&] { prtJobFinish(&j.e, nullptr); }),
            "Tue Nov 14 22:13:20: Total resource usage collected.\n"
            "                     The CPU time used is 8 seconds.\n"
            "\n SUSPENDING REASONS:\n");
}

// The two texts are treated differently. The allocation may span lines, so its newline is kept and
// only the escape character is spelled out. The message has to stay on its one line, so its
// newline becomes \x0a as well.
TEST(LongDescription, SchedulerTextsKeepTheirLinesButNoEscapes) {
  Job j;
  j.e.status = 4;
  j.e.allocation = j.text("hosta:1\nhostb:\x1b[2J");
  j.e.msgTime = T0;
  j.e.msg = j.text("two\nlines");
  j.thresholds(11);
  const std::string out = printed(0, [&] { displayLong(&j.e, nullptr, 0, 0); });
  EXPECT_NE(out.find("\n RESOURCE ALLOCATION:\nhosta:1\nhostb:\\x1b[2J\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" Content: two\\x0alines\n"), std::string::npos) << out;
}

TEST(LongDescription, TimingLevelsLogEachStep) {
  Job j;
  j.e.status = 64;
  j.e.startTime = T0 + 1;
  j.e.endTime = T0 + 2;
  j.hosts({"hosta"});
  j.thresholds(11);
  // Level n logs the steps marked L0 up to L(n-1), so level 3 is the first to show L2 lines.
  // prtJobReserv stays silent because this job has no reservation time.
  const struct {
    int level;
    std::vector<const char *> logged, silent;
  } cases[] = {
      {1, {"L0 vnGetInfo "}, {"L1 ", "L2 "}},
      {2,
       {"L0 vnGetInfo ", "L1 vnGetInfo ", "L1 initLoadIndex ", "L1 prtJobTaskInfo ",
        "L1 prtFileNames ", "L1 prtSubDetails ", "L1 prtJobStart ", "L1 prtJobFinish "},
       {"L2 ", "L1 prtJobReserv "}},
      {3, {"L2 prtBTTime "}, {}},
  };
  for (const auto &c : cases) {
    const vorntest::ChildRun r = run(0, [&] {
      // Opened in the child, so that the log lines arrive in its stderr and neither the log nor
      // the timing level carries over to the next case.
      vnOpenLog("cmd.job_test", nullptr, 1, "LOG_INFO");
      timinglevel = c.level;
      displayLong(&j.e, nullptr, 1, 0);
    });
    for (const char *text : c.logged) EXPECT_NE(r.err.find(text), std::string::npos) << text;
    for (const char *text : c.silent) EXPECT_EQ(r.err.find(text), std::string::npos) << text;
  }
}

TEST(LongDescription, LoadIndexNamesFromTheResourceTableOrBuiltIn) {
  // The checks run inside the child and report through its exit status, because a failed EXPECT
  // there would not reach the parent. Each number from 1 to 4 names the check that failed.
  const vorntest::ChildRun r = vorntest::runInChild([] {
    const loadIndexLog *ld = initLoadIndex();
    vnInfo *info = vnGetInfo();
    if (!ld || !info || ld->nIdx != info->nRes) return 1;
    for (int i = 0; i < ld->nIdx; i++)
      if (strcmp(ld->name[i], info->resTable[i].name) != 0) return 2;
    sharedCluster->command("fault * 8 code 1 tcp");
    // Asked again in the same process after the fault is set. The names must now come from the
    // built-in list of 11, in this fixed order.
    ld = initLoadIndex();
    const char *builtin[] = {"r15s", "r1m", "r15m", "ut",  "pg", "io",
                             "up",   "it",  "swp",  "mem", "tmp"};
    if (!ld || ld->nIdx != 11) return 3;
    for (int i = 0; i < 11; i++)
      if (strcmp(ld->name[i], builtin[i]) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(LongDescription, MissingResourceTableEndsTheCommand) {
  sharedCluster->command("fault * 8 code 1 tcp");
  Job j;
  const vorntest::ChildRun r = run(0, [&] { displayLong(&j.e, nullptr, 0, 0); });
  // Cleared before the results are checked, so the cluster shared by all the tests answers
  // normally again.
  sharedCluster->command("clear");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("vnGetInfo: ", 0), 0u) << r.err;
  // The resource table is fetched before anything is printed, so a failure there leaves stdout
  // empty. With an unknown execution host, the command ends only after part of the description is
  // out.
  EXPECT_EQ(r.out, "");
}

} // namespace
