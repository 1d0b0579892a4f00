// Job records from library job records built here (golden JSON of pending, running,
// finished, array and GPU jobs and the rules behind their fields), and job queries and
// signals against the minicluster's scheduler.
#include "clienttest.h"
#include "job.h"
#include "jobstat.h"
#include "minicluster.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <vnsched.h>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vornclient;
using clienttest::clusterHead;
using clienttest::expectGolden;
using clienttest::homeOfMe;
using clienttest::me;

namespace {

// Tests how library job records become the binding's records, and how job queries and signals
// reach the scheduler. JobRecords tests fill a LibJob by hand, pass it through convert with a
// fixed clock and compare the JSON with golden files or single fields. JobQueries tests call
// VNJobInfo or VNSignalJob and then read the cluster's request log to see what was sent. Both
// groups share the one cluster that cluster() starts, which also sets the time zone to UTC.
const char *const NOBODY = "vorn-no-such-user";

// Jobs 101 (running) and 102 (pending) belong to the user running the tests, 300 (finished) and
// 301 (running) to another. The user heavy gets jobs 5000 to 6004, five more than the 1000 that a
// detailed query returns.
std::string fixture() {
  std::string f = clusterHead("vnadmin, \" Padmin \"") +
                  "hosts:\n"
                  "  - {name: hosta, addr: 127.0.0.1, server: true}\n"
                  "  - {name: hostb, addr: 127.0.0.2}\n"
                  "vnsched:\n"
                  "  jobs:\n"
                  "    - {id: 101, user: " +
                  me() +
                  ", status: 4, queue: normal, name: build, command: make, submitTime: 1000,"
                  " startTime: 1600, hosts: [hosta, hostb], cwd: /w, fromHost: hosta,"
                  " project: p1, app: a1}\n"
                  "    - {id: 102, user: " +
                  me() +
                  ", status: 1, queue: short, command: sleep, submitTime: 2000, cwd: /w,"
                  " pendReasons: [1301], project: p2}\n"
                  "    - {id: 300, user: other, status: 64, queue: normal, command: done,"
                  " submitTime: 4000, startTime: 4100, endTime: 5000, cwd: /w}\n"
                  "    - {id: 301, user: other, status: 4, queue: normal, command: run,"
                  " submitTime: 4500, startTime: 4600, hosts: [hostb], cwd: /w}\n";
  // One user with more pending jobs than a detailed query keeps.
  for (int k = 0; k < 1005; k++)
    f += "    - {id: " + std::to_string(5000 + k) +
         ", user: heavy, status: 1, queue: normal, command: x, submitTime: 1, cwd: /w}\n";
  return f;
}

// One cluster for the whole program: the library initialises itself once per process.
struct Cluster {
  // Declared first so that TZ is set before the cluster starts; members are built in this order.
  vorntest::ScopedEnv tz{"TZ", "UTC"};
  vorntest::MiniCluster mc{fixture()};
  vorntest::ClusterClient client{mc};
  // ScopedEnv only sets the variable; tzset makes this process's C library take it up.
  Cluster() { tzset(); }
};
Cluster &cluster() {
  static Cluster *c = new Cluster;
  return *c;
}

// Log lines the binding writes while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    // The sink keeps a pointer to this object, so the destructor has to take it out again before
    // the object is gone.
    SetLogSink([this](LogLevel, std::string_view l) { lines.emplace_back(l); });
  }
  ~LogCapture() { SetLogSink(nullptr); }
  // Compares whole lines, so a longer line that merely contains the text does not count.
  bool has(const std::string &text) const {
    for (const auto &l : lines)
      if (l == text) return true;
    return false;
  }
};

// A library job record with every text empty and every limit unset.
struct LibJob {
  jobInfoEnt j{};
  // A writable empty text for the record's char pointers. resReq points into this object, so a
  // copied LibJob would still point at the first one.
  char empty[1] = {0};
  LibJob(int number, int status, const char *user) {
    j.jobId = number;
    j.status = status;
    j.user = const_cast<char *>(user);
    // Zero would be a real limit, so the zeroed array has to be set to -1.
    for (int &l : j.submit.rLimits) l = -1;
    j.submit.numProcessors = j.submit.maxNumProcessors = 1;
    j.submit.command = const_cast<char *>("sleep 60");
    j.submit.queue = const_cast<char *>("normal");
    j.submit.resReq = empty;
    j.fromHost = const_cast<char *>("login1");
    j.submitTime = 1700000000;
  }
};

// A fixed present, 1000 seconds after LibJob's submit time, so that durations do not depend on
// when the test runs.
constexpr int64_t NOW = 1700001000;

// Puts a record through the same two steps as a real query's result, conversion and then JSON,
// with cluster name and clock fixed.
Json convert(const jobInfoEnt &job, int64_t longLevel = 1) {
  JobContext ctx;
  ctx.cluster = "mini";
  ctx.longLevel = longLevel;
  ctx.now = NOW;
  return toJson(convertJob(job, ctx));
}

class JobRecords : public ::testing::Test {
protected:
  // The conversion sends nothing to the scheduler here, but starting the cluster first puts the
  // process in UTC before any time is turned into text.
  void SetUp() override { cluster(); }
};

TEST_F(JobRecords, PendingJobWithSpecification) {
  LibJob p(2001, JOB_STAT_PEND, NOBODY);
  int reasons[] = {1301};
  p.j.reasonTb = reasons;
  p.j.numReasons = 1;
  // A relative directory with the job number's placeholder; the rules are tested singly in
  // WorkingDirectoryFromHomeAndJobNumber.
  p.j.cwd = const_cast<char *>("work/%J");
  char name[] = "train", out[] = "out.%J", err[] = "err.%J", dep[] = "done(2000)";
  char desc[] = "nightly", proj[] = "proj1", app[] = "gpuapp", pre[] = "/bin/pre";
  char post[] = "/bin/post", rerun[] = "1 2", group[] = "/g1", rr[] = "select[mem>100]";
  submit &s = p.j.submit;
  s.jobName = name, s.outFile = out, s.errFile = err, s.dependCond = dep;
  s.job_description = desc, s.projectName = proj, s.app = app, s.preExecCmd = pre;
  s.postExecCmd = post, s.rerunExit = rerun, s.job_group = group, s.resReq = rr;
  s.numProcessors = 2, s.maxNumProcessors = 4;
  s.options = 0x100000 | 0x40000000;
  s.options2 = 0x10000 | 0x40000000 | 0x100000;
  s.beginTime = 1709647389; // 2024-03-05 14:03:09 UTC
  // Three days after the begin time: 2024-03-08 14:03:09 UTC.
  s.termTime = 1709647389 + 86400 * 3;
  s.rLimits[VN_RLIMIT_RUN] = 3599;
  s.rLimits[7] = 600;
  s.rLimits[VN_RLIMIT_RSS] = 3 * 1048576;
  p.j.effective_ptime_limit = 1200;
  p.j.jobPriority = 40;
  p.j.req_gpus = 1.5f;
  // 0.1f has no exact binary form and becomes about 0.1000000015 as a double, so the golden file
  // also fixes how such a float is shown.
  p.j.req_memgb = 0.1f;
  expectGolden(convert(p.j), "job_pending.json");
}

TEST_F(JobRecords, RunningJobWithUsage) {
  LibJob r(2002, JOB_STAT_RUN, NOBODY);
  r.j.cwd = const_cast<char *>("/scratch/run");
  r.j.startTime = 1700000400;
  char h1[] = "hosta", h2[] = "hostb";
  char *hosts[] = {h1, h2};
  r.j.exHosts = hosts;
  r.j.numExHosts = 2;
  jRusage &u = r.j.runRusage;
  u.utime = 100, u.stime = 20, u.nthreads = 5, u.mem = 1024, u.swap = 2048, u.io = 4097;
  // A negative figure stands for one that was not measured.
  u.gmem = -1;
  // Processes 11 and 12 belong to group 10 and process 21 to group 20, the two groups listed in
  // pgids.
  pidInfo pids[] = {{11, 1, 10, 2002}, {12, 11, 10, 2002}, {21, 1, 20, 2002}};
  int pgids[] = {10, 20};
  u.npids = 3, u.pidInfo = pids, u.npgids = 2, u.pgid = pgids;
  char res[] = "gpu", host[] = "hosta";
  jRessUsage ress{0, host, nullptr, 0, res, 2.0f};
  jRessUsage *ressList[] = {&ress};
  // The record only points at these local arrays, so it has to be converted before the test's
  // scope ends.
  r.j.ressUsages = ressList;
  r.j.numRessUsage = 1;
  r.j.msgTime = 1700000500;
  r.j.msg = const_cast<char *>("checkpoint written");
  r.j.last_cpu_ut = 0.25f;
  r.j.allocation = const_cast<char *>("hosta:1 hostb:1");
  r.j.actual_runlimit = 7200;
  r.j.idle_exception = 1;
  expectGolden(convert(r.j), "job_running.json");
}

TEST_F(JobRecords, FinishedJobKilledBySignal) {
  LibJob f(2003, JOB_STAT_EXIT, NOBODY);
  f.j.cwd = const_cast<char *>("/w");
  f.j.startTime = 1700000100;
  f.j.endTime = 1700000700;
  // The run time is left at 0 although start and end lie 600 seconds apart.
  f.j.runTime = 0;
  // The high byte 0x89 is 137, which is 128 + 9: ended by signal 9.
  f.j.exitStatus = 0x8900;
  f.j.cpuTime = 90.5f;
  // endReason is an array inside the record and not a pointer like the other texts, so the text is
  // copied in.
  strcpy(f.j.endReason, "killed by owner");
  char h1[] = "hosta";
  char *hosts[] = {h1};
  f.j.exHosts = hosts;
  f.j.numExHosts = 1;
  expectGolden(convert(f.j), "job_finished.json");
}

TEST_F(JobRecords, ArrayElementAndZombie) {
  LibJob a(1234, 0x20, NOBODY);
  // The constructor takes an int, which cannot hold a packed id: element 7 of job 1234 is
  // 30064772306. It is therefore set afterwards.
  a.j.jobId = createJobID(1234, 7);
  // With status 0x20 this reason turns the word EXIT into ZOMBIE.
  a.j.reasons = 0x2;
  a.j.cwd = const_cast<char *>("/w");
  expectGolden(convert(a.j), "job_array.json");
}

TEST_F(JobRecords, GpuJobWithTasksAndHostProcesses) {
  LibJob g(2005, JOB_STAT_RUN, NOBODY);
  g.j.cwd = const_cast<char *>("/w");
  g.j.startTime = 1700000000;
  g.j.runTime = 500;
  char h1[] = "gpu1";
  char *hosts[] = {h1};
  g.j.exHosts = hosts;
  g.j.numExHosts = 1;
  g.j.gpu_reserved = 2, g.j.max_ngpus = 2, g.j.gpu_ut = 0.5f;
  pidExt ext[] = {{31, 30, 12, 10, 2, 4096, 0, 3, 100, 200, 512, "python"}};
  gpuUsage gu[] = {{0, 80, 40}, {1, 60, 20}};
  pidHostExt ph[] = {{h1, 1, ext, 2, gu}};
  g.j.runRusage.nHosts = 1;
  g.j.runRusage.pidHostExt = ph;
  char res[] = "gpu";
  // Two records on the same host that differ in their index figures, one for each of the two
  // reserved GPUs.
  jRessUsage r0{0, h1, nullptr, 0, res, 1.0f}, r1{1, h1, nullptr, 1, res, 1.0f};
  jRessUsage *ressList[] = {&r0, &r1};
  g.j.ressUsages = ressList;
  g.j.numRessUsage = 2;
  char uuid[] = "t-1", cmd[] = "train.py", comp[] = "worker", why[] = "", ex[] = "gpu1";
  char box[] = "c0ffee";
  boxgauge boxes[] = {{box}};
  pidInfo tp[] = {{41, 1, 40, 2005}};
  int tpg[] = {40};
  taskInfo running{};
  running.tSeqNo = 0, running.pid = 41, running.tid = 1, running.tUUID = uuid;
  running.command = cmd, running.componentName = comp, running.statusReason = why;
  running.execHost = ex, running.status = 0, running.startTime = 1700000010;
  running.lastUpdateTime = 1700000900;
  // Filled by position, so the values have to follow the order of the library's fields.
  running.taskRusage = {2048, 0, 30, 5, 1, tp, 1, tpg, 2, 1, boxes, 0, 0, 0, nullptr};
  // A shallow copy: both tasks point at the same texts and process lists, and only what differs is
  // set below.
  taskInfo finished = running;
  finished.tSeqNo = 1, finished.tid = 2, finished.status = 4, finished.endTime = 1700000800;
  // The wait status carries the exit code in its high byte, so 0x100 and the code 1 say the same.
  finished.exitStatus = 0x100, finished.exitCode = 1;
  finished.vnRusage.ru_utime = 12.5, finished.vnRusage.ru_stime = 0.5;
  taskInfo *tasks[] = {&running, &finished};
  g.j.taskInfos = tasks;
  g.j.numTaskInfo = 2;
  // The only golden record made at detail level 2; the others use level 1.
  expectGolden(convert(g.j, 2), "job_gpu.json");
}

TEST(JobIDs, TextAndPacking) {
  EXPECT_EQ((JobID{1234, 0}).String(), "1234");
  EXPECT_EQ((JobID{1234, 7}).String(), "1234.7");
  // -1 has all its upper bits set, yet its index has to read as 0.
  EXPECT_EQ(getJobIndex(-1), 0);
  const int64_t id = createJobID(1234, 7);
  // The index fills the upper 32 bits and the job number the lower ones. The cast comes before the
  // shift because an int cannot be shifted by 32.
  EXPECT_EQ(id, (int64_t(7) << 32) | 1234);
  EXPECT_EQ(getJobID(id), 1234);
  EXPECT_EQ(getJobIndex(id), 7);
  // An index of 0 means no array element and is left out of the JSON, as it is out of the text.
  EXPECT_EQ(toJson(JobID{5, 0}).dump(), R"({"JobID":5})");
}

TEST(JobTexts, ExitTexts) {
  // 0x8900 shifted right by 8 is 137, above 128, so it names signal 137 - 128 = 9; 0x0100 gives 1,
  // a plain exit code. A first argument of 0 gives "-" whatever the status, and a negative status
  // is shown as a signal unchanged.
  EXPECT_EQ(exitstring(10, 0x8900), "By Signal 9");
  EXPECT_EQ(exitstring(10, 0x0100), "Exit Code 1");
  EXPECT_EQ(exitstring(0, 0x0100), "-");
  EXPECT_EQ(exitstring(10, -3), "By Signal -3");
  EXPECT_EQ(exitstring(10, 0), "Exit Code 0");
}

TEST(JobTexts, StatusWords) {
  // Some words cover combined bits: 0x40 with 0x80, 0x100 or 0x200 is still FINISH, and 0x204 is
  // WAIT although it contains the bit of RUN. A mix without a word, such as 0x5 (0x4 and 0x1),
  // gives ERROR.
  const struct {
    int status, reasons;
    const char *text;
  } cases[] = {{0, 0, "NULL"},       {0x1, 0, "WAIT"},        {0x204, 0, "WAIT"},
               {0x2, 0, "WSTOP"},    {0x4, 0, "RUN"},         {0x8, 0, "SYSSTOP"},
               {0x10, 0, "USRSTOP"}, {0x20, 0, "EXIT"},       {0x20, 0x2, "ZOMBIE"},
               {0x40, 0, "FINISH"},  {0xC0, 0, "FINISH"},     {0x140, 0, "FINISH"},
               {0x240, 0, "FINISH"}, {0x10000, 0, "UNKNOWN"}, {0x5, 0, "ERROR"}};
  for (const auto &c : cases) {
    jobInfoEnt j{};
    j.status = c.status;
    j.reasons = c.reasons;
    EXPECT_STREQ(getStatus(j), c.text) << c.status;
  }
  // Here too the value has to match as a whole: 3 is STOP and EXIT together and gives ERROR.
  const struct {
    int status;
    const char *text;
  } tasks[] = {{0, "RUN"}, {1, "STOP"}, {2, "EXIT"}, {4, "FINISH"}, {16, "UNKNOWN"}, {3, "ERROR"}};
  for (const auto &t : tasks) {
    taskInfo ti{};
    ti.status = t.status;
    EXPECT_STREQ(get_task_status(ti), t.text) << t.status;
  }
  // The word and the test differ here: 0x204 reads WAIT, but isPend does not count it as pending.
  EXPECT_EQ(isPend(0x204), 0);
  EXPECT_EQ(isPend(0x2), 1);
  EXPECT_EQ(isRunStop(0x10), 1);
  EXPECT_EQ(isJobSusp(0x2), 1);
  // Compared with 0 and not with 1, since any nonzero answer means finished. EXIT (2) counts as
  // finished, STOP (1) does not.
  EXPECT_NE(isTaskFinish(2), 0);
  EXPECT_EQ(isTaskFinish(1), 0);
}

TEST_F(JobRecords, ThreadsLessTwoAndNegativeFiguresClamped) {
  // Two is taken off the thread count: 5 gives 3, while 1 and 2 leave nothing above zero and the
  // field is omitted. The -1 in this list is the test's own mark for an absent field.
  for (const auto &[threads, shown] : {std::pair{1, -1}, {2, -1}, {5, 3}}) {
    LibJob r(7, JOB_STAT_RUN, NOBODY);
    r.j.cwd = const_cast<char *>("/w");
    r.j.runRusage.nthreads = threads;
    r.j.runRusage.mem = -1;
    r.j.runRusage.utime = -1;
    const Json res = convert(r.j)["Resource"];
    if (shown < 0)
      EXPECT_FALSE(res.contains("Nthreads")) << threads;
    else
      EXPECT_EQ(res["Nthreads"], shown);
    EXPECT_FALSE(res.contains("Mem"));
    EXPECT_FALSE(res.contains("Utime"));
  }
}

TEST_F(JobRecords, WorkingDirectoryFromHomeAndJobNumber) {
  const std::string home = homeOfMe();
  const std::string user = me();
  // A relative path is put below the user's home, and an empty one is the home itself. NOBODY has
  // no account and so no home, which leaves "/x". An absolute path stays as it is, with every %J
  // replaced by 55.
  const struct {
    const char *cwd;
    const char *user;
    std::string want;
  } cases[] = {{"work/%J", user.c_str(), home + "/work/55"},
               {"", user.c_str(), home},
               {"x", NOBODY, "/x"},
               {"/abs/%J/%J", NOBODY, "/abs/55/55"}};
  for (const auto &c : cases) {
    LibJob j(55, JOB_STAT_PEND, c.user);
    j.j.cwd = const_cast<char *>(c.cwd);
    EXPECT_EQ(convert(j.j)["JobSpec"]["Cwd"], c.want) << c.cwd;
  }
}

TEST_F(JobRecords, RunTimeOfRunningJobCountsToNow) {
  LibJob r(8, JOB_STAT_RUN, NOBODY);
  r.j.cwd = const_cast<char *>("/w");
  // runTime stays 0, so the 300 seconds can only come from the fixed present less the start time.
  r.j.startTime = NOW - 300;
  const Json j = convert(r.j);
  EXPECT_EQ(j["RunTime"], 300);
  // No execution hosts: no usage share.
  EXPECT_EQ(j["CPUUsage"], 0.0);
  EXPECT_EQ(j["GPUUsage"], Json::object());
}

// ---- queries against the scheduler

class JobQueries : public ::testing::Test {
protected:
  vorntest::MiniCluster &mc = cluster().mc;
  void SetUp() override {
    mc.command("clear");
    // The result is thrown away: reading the log here keeps earlier tests' requests out of what
    // queries returns later.
    mc.requests();
  }
  // The options of the scheduler's job queries since the last look.
  std::vector<std::string> queries() { return mc.requestsWith("VNSCHED hosta code=2 "); }
  static std::string field(const std::string &line, const std::string &key) {
    // The leading blank keeps a key from matching the end of a longer one. It and the equals sign
    // are the 2 added below: in " job=102.0 for=all" the value of job starts at 5 and ends before
    // the next blank.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t b = at + key.size() + 2;
    // For the last value in a line find returns npos; the length is then huge and substr stops at
    // the end of the line.
    return line.substr(b, line.find(' ', b) - b);
  }
};

// The word the binding builds, and what reaches the scheduler: the library puts its
// default (unfinished jobs) in place of a word that names no job status.
TEST_F(JobQueries, OptionWordsOfStatusWordsDetailAndClass) {
  // want is the word jobQueryOptions builds, wire the one the scheduler receives. The first two
  // rows differ only in the detail level, which adds 0x100. Status letters count in either case
  // shown, but the class "Array" adds nothing where "array" does.
  const struct {
    std::vector<std::string> words;
    int64_t longLevel;
    std::string cls;
    bool msg;
    int want, wire;
  } cases[] = {
      {{"w"}, 1, "", false, 0x104, 0x104},
      {{"w"}, 0, "", false, 0x4, 0x4},
      {{}, 0, "", false, 0x200, 0x10},
      {{"running"}, 1, "", false, 0x10, 0x10},
      {{"ALL", "f"}, 1, "array", true, 0x1 | 0x2 | 0x10000 | 0x400, 0x1 | 0x2 | 0x10000 | 0x400},
      {{"R", "s", "U"}, 1, "R", false, 0x40 | 0x8 | 0x10 | 0x8000, 0x40 | 0x8 | 0x10 | 0x8000},
      {{}, 1, "Array", false, 0, 0x10},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(jobQueryOptions(0, c.words, c.longLevel, c.msg, c.cls), c.want);
    VnLock lock;
    JobInfoReq req;
    req.StatusList = c.words;
    req.Long = c.longLevel;
    req.Class = c.cls;
    req.Msg = c.msg;
    ASSERT_TRUE(VNJobInfo(lock, req));
    const auto lines = queries();
    // Without job ids a query is a single request, and reading the log in each round keeps the
    // rows apart.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "options"), std::to_string(c.wire)) << lines[0];
  }
}

// A request's own snapshot switch sends the query to the scheduler's snapshot file, which
// this cluster has none of: nothing reaches the scheduler.
TEST_F(JobQueries, OptionsForceTheSnapshotFile) {
  VnLock lock;
  JobInfoReq req;
  req.User = me();
  req.Options = 1;
  (void)VNJobInfo(lock, req);
  EXPECT_TRUE(queries().empty());
  req.Options = 0;
  ASSERT_TRUE(VNJobInfo(lock, req));
  EXPECT_EQ(queries().size(), 1u);
}

TEST_F(JobQueries, UnknownWordsAreWarnedAbout) {
  LogCapture log;
  VnLock lock;
  JobInfoReq req;
  req.StatusList = {"running"};
  req.Class = "Array";
  ASSERT_TRUE(VNJobInfo(lock, req));
  // An unknown word does not make the query fail; it is logged and replaced by the default.
  EXPECT_TRUE(log.has("Unrecognized job status running. Default to unfinished jobs."));
  EXPECT_TRUE(log.has("Unrecognized job class Array. Default to none."));
}

TEST_F(JobQueries, IdsAskedOnePassEachForTheQualifiedUser) {
  VnLock lock;
  JobInfoReq req;
  // The higher number comes first on purpose: requests and results have to follow the caller's
  // order, not the numbers.
  req.JobIDs = {{102, 0}, {101, 0}};
  req.User = "someone";
  req.StatusList = {"a"};
  auto jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs) << jobs.error().text;
  const auto lines = queries();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(lines[0], "job"), "102.0");
  EXPECT_EQ(field(lines[1], "job"), "101.0");
  // An id adds "all jobs", and no detail the short form; root asks for every user's.
  EXPECT_EQ(field(lines[0], "options"), std::to_string(0x1 | 0x200));
  EXPECT_EQ(field(lines[0], "for"), getuid() == 0 ? "all" : "someone");
  // Only root's query covers all users and so finds these jobs; "someone" owns none of them.
  if (getuid() == 0) {
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[0].JobID.JobID, 102);
    EXPECT_EQ((*jobs)[1].JobID.JobID, 101);
    EXPECT_EQ((*jobs)[0].Cluster, "mini");
  }
}

TEST_F(JobQueries, WithoutIdsTheDaemonUserOrTheAskedOne) {
  VnLock lock;
  auto self = getQualifiedUser(lock, "", false);
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, me());
  EXPECT_EQ(*getQualifiedUser(lock, "bob", false), "bob");
  // The last argument widens the query to all users, but only for root; anyone else keeps the name
  // asked for.
  EXPECT_EQ(*getQualifiedUser(lock, "bob", true), getuid() == 0 ? "all" : "bob");
}

TEST_F(JobQueries, ProjectAndApplicationFilters) {
  VnLock lock;
  JobInfoReq req;
  req.User = me();
  // Job 102 belongs to the same user but to project p2, so getting 101 alone shows that the filter
  // works.
  req.Project = "p1";
  auto jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs) << jobs.error().text;
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ((*jobs)[0].JobID.JobID, 101);
  EXPECT_EQ((*jobs)[0].ExecHosts, (std::vector<std::string>{"hosta", "hostb"}));
  // Cleared so that only the application decides about the next result.
  req.Project = "";
  req.Application = "nothing-like-it";
  jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs);
  EXPECT_TRUE(jobs->empty());
}

TEST_F(JobQueries, PendingJobsCappedPerUserWithHighDetail) {
  VnLock lock;
  JobInfoReq req;
  req.User = "heavy";
  // At level 3 the 1005 pending jobs are cut to 1000; at level 1 below, all of them come back.
  req.Long = 3;
  auto jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs) << jobs.error().text;
  EXPECT_EQ(jobs->size(), 1000u);
  req.Long = 1;
  jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->size(), 1005u);
  // The fixture gives these jobs no pending reason, yet the record still carries a text for it.
  EXPECT_FALSE(jobs->front().WaitReason.empty());
}

// An answer without jobs is a success with an empty list, so callers can tell it from a refused
// query.
TEST_F(JobQueries, NoMatchingJobIsAnEmptyList) {
  VnLock lock;
  JobInfoReq req;
  req.User = "nobody-has-jobs";
  auto jobs = VNJobInfo(lock, req);
  ASSERT_TRUE(jobs) << jobs.error().text;
  EXPECT_TRUE(jobs->empty());
}

TEST_F(JobQueries, RefusedQueryCarriesTheBatchText) {
  // The 2 is the request code that queries looks for, so the next job query is answered with error
  // 17.
  mc.command("fault hosta 2 code 17");
  VnLock lock;
  JobInfoReq req;
  req.User = me();
  auto jobs = VNJobInfo(lock, req);
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error().text, vnSErrMsg[17]);
}

TEST_F(JobQueries, SignalsCountGoneAndBusyJobsAsDone) {
  VnLock lock;
  JobKillReq kill;
  kill.JobID = {301, 0};
  ASSERT_TRUE(VNSignalJob(lock, kill, 15));
  auto lines = mc.requestsWith("VNSCHED hosta code=4 ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" job=301"), std::string::npos) << lines[0];
  // Already finished (the scheduler answers 4), unknown (1), in progress (66).
  kill.JobID = {300, 0};
  EXPECT_TRUE(VNSignalJob(lock, kill, 15));
  kill.JobID = {424242, 0};
  EXPECT_TRUE(VNSignalJob(lock, kill, 15));
  // Code 4 is the signal request seen above. Answer 66 is taken as done, while 17 below has to
  // come back as an error with the library's text.
  mc.command("fault hosta 4 code 66");
  kill.JobID = {101, 0};
  EXPECT_TRUE(VNSignalJob(lock, kill, 0));
  mc.command("fault hosta 4 code 17");
  auto st = VNSignalJob(lock, kill, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, vnSErrMsg[17]);
}

} // namespace
