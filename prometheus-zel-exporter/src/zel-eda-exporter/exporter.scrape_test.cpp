// Tests of the scrape driver: the active test and its log lines, the order of the steps and
// the ones that end a scrape, the emission, the per-job limit and how step commands run.
#include "collector.h"
#include "exporter.testutil.h"
#include "state.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using exportertest::clusterLine;
using exportertest::localShortName;
using vorntest::CaptureFd;
using vorntest::TempDir;

namespace {

// One value as it reached the sink. The labels hold values without their names, in the order the
// emitter passed them, so a lookup has to list them in that same order.
struct Sample {
  std::string name;
  double value;
  std::vector<std::string> labels;
};

class RecordingSink : public MetricSink {
public:
  void send(const Desc &desc, double value, std::vector<std::string> labelValues) override {
    // Checked on every send, so each test that uses this sink also proves that no family is sent
    // with more or fewer label values than its description declares.
    EXPECT_EQ(labelValues.size(), desc.variableLabels.size()) << desc.fqName;
    samples.push_back({desc.fqName, value, std::move(labelValues)});
  }
  size_t count(const std::string &name) const {
    return std::count_if(samples.begin(), samples.end(),
                         [&](const Sample &s) { return s.name == name; });
  }
  // Folds adjacent repeats only. A family that is sent, interrupted by another and then resumed
  // shows up twice, so comparing this list with an expected one also catches interleaved families.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &s : samples)
      if (out.empty() || out.back() != s.name) out.push_back(s.name);
    return out;
  }
  // Matches the full label list exactly and returns the first hit, or nullptr. The pointer goes
  // into the samples vector, so it must not be kept across a further send.
  const Sample *find(const std::string &name, const std::vector<std::string> &labels) const {
    for (const auto &s : samples)
      if (s.name == name && s.labels == labels) return &s;
    return nullptr;
  }
  std::vector<Sample> samples;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Steps that note their names and fail where asked.
ScrapeSteps recordingSteps(std::vector<std::string> &order, const std::string &failing = "") {
  // The caller's vector is captured by reference and has to outlive the collector that holds these
  // steps; the two names are copied into each step.
  auto step = [&order, failing](std::string name) {
    return [&order, failing, name](ScrapeState &s) {
      order.push_back(name);
      s.jrun += 1; // something gathered, to show that a failing step still sends nothing
      return name != failing;
    };
  };
  return ScrapeSteps{
      step("hosts"), step("hostGroups"), step("sharedResources"), step("sharedFileSystems"),
      step("jobs"),  step("queues"),     step("userGroups"),      step("daemonIssues")};
}

} // namespace

// The flag starts at 1, so the first scrape sees a change from active to inactive and logs it. The
// two scrapes after it find the flag already 0 and stay silent, which is why three scrapes must
// leave exactly one line.
TEST(ActiveTest, InactiveHostSendsNothingAndLogsOnlyTheChange) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  // The suffix makes the listed master differ from this machine's short name, whatever that name
  // is.
  env.clusterOutput(clusterLine("c1", localShortName() + "-other"));
  JobCollector collector;
  active = 1;
  CaptureFd err;
  for (int i = 0; i < 3; ++i) {
    RecordingSink sink;
    collector.Collect({}, sink);
    EXPECT_TRUE(sink.samples.empty());
  }
  std::string log = err.take();
  EXPECT_EQ(occurrences(log, "Not an active master. No data exported"), 1u) << log;
  EXPECT_EQ(active.load(), 0);
}

// The reverse change: from 0 the first scrape logs the start, the second logs nothing more, and
// both export.
TEST(ActiveTest, BecomingActiveLogsOnceAndExports) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  env.clusterOutput(clusterLine("c1", localShortName()));
  JobCollector collector;
  // The flag outlives a single collector and keeps what an earlier test left in it, so each test
  // of the change sets its own starting value; otherwise the expected log line would depend on the
  // order of the tests.
  active = 0;
  CaptureFd err;
  for (int i = 0; i < 2; ++i) {
    RecordingSink sink;
    collector.Collect({}, sink);
    EXPECT_EQ(sink.count("lsf_cluster_maxslots"), 1u);
  }
  std::string log = err.take();
  EXPECT_EQ(occurrences(log, "Active master. Start to export data"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Not an active master"), 0u) << log;
}

// Runs the same recording steps in both modes, which ClusterEnv selects through the environment
// variable it sets. LSF mode must leave out hostGroups and userGroups and keep the order of the
// other six.
TEST(ScrapeOrder, StepsRunInOrderAndOwnModeOnlyStepsAreSkippedInLsfMode) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    env.writeConf("cluster: c1\n");
    std::vector<std::string> order;
    JobCollector collector(recordingSteps(order));
    RecordingSink sink;
    collector.Collect({}, sink);
    std::vector<std::string> expected =
        own ? std::vector<std::string>{"hosts",
                                       "hostGroups",
                                       "sharedResources",
                                       "sharedFileSystems",
                                       "jobs",
                                       "queues",
                                       "userGroups",
                                       "daemonIssues"}
            : std::vector<std::string>{"hosts", "sharedResources", "sharedFileSystems",
                                       "jobs",  "queues",          "daemonIssues"};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(sink.samples.empty());
  }
}

// The failing step raises jrun before it returns false, so an empty sink shows that samples go out
// after the gathering and not along with it. The last recorded name shows that no later step ran.
TEST(ScrapeOrder, FailedHostOrQueueStepEndsTheScrapeWithoutAnySample) {
  for (std::string failing : {"hosts", "queues"}) {
    ClusterEnv env;
    env.writeConf("cluster: c1\n");
    std::vector<std::string> order;
    JobCollector collector(recordingSteps(order, failing));
    RecordingSink sink;
    collector.Collect({}, sink);
    EXPECT_TRUE(sink.samples.empty()) << failing;
    EXPECT_EQ(order.back(), failing);
  }
}

TEST(ScrapeOrder, UnbuiltStepsLeaveTheirFamiliesEmpty) {
  ClusterEnv env;
  env.writeConf("cluster: c1\nmax_run_jobs: -1\n");
  JobCollector collector;
  RecordingSink sink;
  collector.Collect({}, sink);
  // Only the families sent whatever was gathered: the cluster sums, the pending-reason
  // placeholder and the two job counts, all 0.
  std::vector<std::string> expected{
      "lsf_cluster_maxslots", "lsf_cluster_nrun",      "lsf_cluster_nused",
      "lsf_cluster_nresv",    "lsf_cluster_nunavail",  "lsf_cluster_nclosed",
      "lsf_cluster_maxmemgb", "lsf_cluster_usedmemgb", "lsf_cluster_ut",
      "lsf_cluster_maxgpus",  "lsf_cluster_usedgpus",  "lsf_cluster_gut",
      "lsf_cluster_gmut",     "lsf_job_pjobs",         "lsf_job_runjobs",
      "lsf_job_suspjobs"};
  EXPECT_EQ(sink.names(), expected);
  for (const auto &s : sink.samples) EXPECT_EQ(s.value, 0) << s.name;
  // With no pending reason gathered, the pending count still goes out once, under the reason
  // "none".
  EXPECT_NE(sink.find("lsf_job_pjobs", {"none", "c1"}), nullptr);
  EXPECT_NE(sink.find("lsf_cluster_maxslots", {"c1"}), nullptr);
}

namespace {

// Keeps jrun equal to the number of entries in jobs, so a test can expect either one per-job
// sample for each running job or none at all.
ScrapeState stateWithRunningJobs(const std::string &product, long long maxRunJobs, int running) {
  ScrapeState s;
  s.product = product;
  s.conf.Cluster = "c1";
  s.conf.Max_run_jobs = maxRunJobs;
  s.jrun = running;
  for (int i = 0; i < running; ++i) {
    JobMetrics j;
    j.nslots = "1";
    j.user = "u";
    s.jobs[std::to_string(100 + i)] = j;
  }
  return s;
}

} // namespace

// The limit is inclusive: with 5 allowed, 5 running jobs are sent and 6 send nothing, not the
// first 5. Only -1 lifts the limit; 0 and -2 let none of 3 jobs through. LSF mode sends no per-job
// metrics even with -1.
TEST(JobLimit, PerJobMetricsOnlyWithinMaxRunJobsInOwnMode) {
  struct Case {
    const char *product;
    long long maxRunJobs;
    int running;
    size_t cpusecSamples;
  };
  const Case cases[] = {
      {"ZEL", 5, 6, 0},  {"ZEL", 5, 5, 5},  {"ZEL", -1, 7, 7}, {"ZEL", 0, 3, 0},
      {"ZEL", -2, 3, 0}, {"LSF", -1, 3, 0}, {"ZEL", -1, 0, 0},
  };
  JobCollector collector;
  for (const Case &c : cases) {
    RecordingSink sink;
    collector.emit(stateWithRunningJobs(c.product, c.maxRunJobs, c.running), sink);
    EXPECT_EQ(sink.count("lsf_job_cpusec"), c.cpusecSamples)
        << c.product << " " << c.maxRunJobs << " " << c.running;
    // The memory efficiency is expected as often as the CPU seconds, although these jobs set no
    // memory figures: a missing request must not drop the sample.
    EXPECT_EQ(sink.count("lsf_job_memeff"), c.cpusecSamples);
  }
}

// 2.9 is cut to 2, which is within the limit of 2, so both jobs are sent. Rounding up to 3, or
// comparing the fraction itself, would drop them.
TEST(JobLimit, FractionOfTheRunningCountIsCutOff) {
  JobCollector collector;
  ScrapeState s = stateWithRunningJobs("ZEL", 2, 2);
  s.jrun = 2.9;
  RecordingSink sink;
  collector.emit(s, sink);
  EXPECT_EQ(sink.count("lsf_job_cpusec"), 2u);
}

// Fills every part of the state once and emits it directly, without running any command, then
// checks the order of the families, the label order of each kind and the values derived by
// division.
TEST(Emission, FamiliesInOrderWithTheirLabels) {
  ScrapeState s;
  s.product = "ZEL";
  s.conf.Cluster = "c1";
  s.conf.Max_run_jobs = -1;
  HostMetrics h;
  h.status = "ok";
  h.model = "m";
  h.hgroups = "-";
  h.queues = "q1 q2";
  // The user groups are joined with a space into a single label, "dev qa", which comes after the
  // cluster name.
  h.ugroups = {"dev", "qa"};
  h.maxslots = 8;
  s.hosts["h1"] = h;
  s.hostGroups["g1"].maxslots = 4;
  s.sharedFileSystems["home"] = NFSMetrics{"/home", 1, 0.5};
  s.sharedResources["licA"] = SRMetrics{0, 3};
  s.queues["normal"].status = "Open:Active";
  JobAggregate running{};
  running.name = "alice";
  running.preason = "none";
  running.run = 5;
  running.ut = 300; // 4 slots at 50 % and 1 at 100 %
  running.avgmemgb = 6;
  running.activejobs = 2;
  running.usedgpus = 3;
  running.gut = 150;
  // The map key is not what gets exported: the labels checked below come from the name and preason
  // fields of the aggregate.
  s.users["alice-none"] = running;
  JobAggregate pending{};
  pending.name = "alice";
  pending.preason = "Not enough slots";
  pending.pend = 4;
  s.users["alice-pend"] = pending;
  s.userGroups["g"] = running;
  s.projects["p"] = running;
  s.pendingReasons["k"] = PendJobs{1, "Not enough slots"};
  s.jrun = 1;
  s.jsusp = 2;
  JobMetrics j;
  j.nslots = "2";
  j.user = "alice";
  j.memgb = 2;
  j.reqmemgb = 4;
  s.jobs["42"] = j;
  // The pair for h1 is there twice on purpose; three entries must give two samples, since the same
  // labels may not be exported twice in one scrape.
  s.daemonIssues = {{"h1", "vnexe"}, {"h1", "vnexe"}, {"h2", "vnexe"}};

  JobCollector collector;
  RecordingSink sink;
  collector.emit(s, sink);

  std::vector<std::string> families;
  // Drops the four characters of "lsf_" and groups by the word before the next underscore, so
  // "lsf_host_maxslots" becomes "host". The three job counts need a name of their own, as they are
  // sent well before the per-job families that also start with "job". The shared resources keep
  // their underscore, which the general rule would cut at.
  auto family = [](const std::string &n) {
    std::string rest = n.substr(4);
    if (rest.rfind("job_pjobs", 0) == 0 || rest.rfind("job_runjobs", 0) == 0 ||
        rest.rfind("job_suspjobs", 0) == 0)
      return std::string("jobcount");
    if (rest.rfind("shared_res", 0) == 0) return std::string("shared_res");
    return rest.substr(0, rest.find('_'));
  };
  for (const auto &n : sink.names())
    if (families.empty() || families.back() != family(n)) families.push_back(family(n));
  EXPECT_EQ(families, (std::vector<std::string>{"cluster", "host", "hgroup", "sharedfs",
                                                "shared_res", "queue", "user", "ugroup", "proj",
                                                "jobcount", "daemon", "job"}));

  EXPECT_EQ(sink.count("lsf_host_maxslots"), 1u);
  const Sample *host =
      sink.find("lsf_host_maxslots", {"h1", "ok", "m", "-", "q1 q2", "c1", "dev qa"});
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->value, 8);
  EXPECT_NE(sink.find("lsf_sharedfs_max", {"/home", "c1"}), nullptr);
  EXPECT_NE(sink.find("lsf_shared_res_used", {"licA", "c1"}), nullptr);
  EXPECT_NE(sink.find("lsf_queue_nrun", {"normal", "Open:Active", "c1"}), nullptr);
  // The sums are divided by what they were summed over: 300 over 5 running slots gives 60, 6 GB
  // over 2 active jobs gives 3, and 150 over 3 GPUs gives 50.
  const Sample *ut = sink.find("lsf_user_ut", {"alice", "none", "c1"});
  ASSERT_NE(ut, nullptr);
  EXPECT_EQ(ut->value, 60);
  EXPECT_EQ(sink.find("lsf_user_avgmemgb", {"alice", "none", "c1"})->value, 3);
  EXPECT_EQ(sink.find("lsf_user_gut", {"alice", "none", "c1"})->value, 50);
  EXPECT_EQ(sink.find("lsf_user_npend", {"alice", "Not enough slots", "c1"})->value, 4);
  // Running and pending figures stay apart: the "none" entry has no pending sample, and the entry
  // with a pending reason has no running one.
  EXPECT_EQ(sink.find("lsf_user_npend", {"alice", "none", "c1"}), nullptr);
  EXPECT_EQ(sink.find("lsf_user_nrun", {"alice", "Not enough slots", "c1"}), nullptr);
  EXPECT_EQ(sink.find("lsf_job_pjobs", {"Not enough slots", "c1"})->value, 1);
  // The "none" placeholder seen for an empty cluster must not appear once a real reason has been
  // gathered.
  EXPECT_EQ(sink.find("lsf_job_pjobs", {"none", "c1"}), nullptr);
  EXPECT_EQ(sink.find("lsf_job_suspjobs", {"c1"})->value, 2);
  EXPECT_EQ(sink.count("lsf_daemon_issue"), 2u);
  EXPECT_NE(sink.find("lsf_daemon_issue", {"h1", "vnexe"}), nullptr);
  // 2 GB used of 4 GB requested gives 0.5. The labels are job id, slots, user and cluster.
  EXPECT_EQ(sink.find("lsf_job_memeff", {"42", "2", "alice", "c1"})->value, 0.5);
}

// How each step's command failures act on the scrape.
TEST(StepCommands, FailuresAreLoggedAndEndTheScrapeAsEachStepSays) {
  struct Case {
    const char *what;
    StepCommand step;
    const char *failText; // logged for a command that exits with status 1, "" for none
    bool ends;
    // Whether a command that cannot be started leaves a line about the missing executable. The
    // shared resources step is the one that stays silent here as well.
    bool logsStart;
  };
  const Case cases[] = {
      {"host groups", kHostGroupCommand, "vmgroup failed: exit status 1", false, true},
      {"shared resources", kSharedResourceCommand, "", false, false},
      {"file systems", kFileSystemCommand, "", false, true},
      {"jobs", kJobCommand, "", false, true},
      {"queues", kQueueCommand, "bqueues failed: exit status 1", true, true},
      {"user groups", kUserGroupCommand, "vugroup failed: exit status 1", false, true},
  };
  ClusterEnv env;
  env.installStep("stepcmd");
  ScrapeState state;
  state.product = "ZEL";
  for (const Case &c : cases) {
    env.set("STUB_OUTPUT", "line one\n");
    env.set("STUB_STATUS", "1");
    CaptureFd err;
    StepRun failed = runStep(state, c.step, "stepcmd", {});
    std::string log = err.take();
    EXPECT_EQ(failed.out, "line one\n") << c.what; // what it printed is still read
    EXPECT_EQ(failed.endScrape, c.ends) << c.what;
    if (*c.failText)
      EXPECT_EQ(occurrences(log, c.failText), 1u) << c.what << log;
    else
      EXPECT_EQ(log, "") << c.what;

    env.set("STUB_STATUS", "0");
    CaptureFd quiet;
    StepRun ok = runStep(state, c.step, "stepcmd", {});
    EXPECT_EQ(quiet.take(), "") << c.what;
    EXPECT_FALSE(ok.endScrape) << c.what;
    EXPECT_EQ(ok.out, "line one\n");

    CaptureFd missing;
    // A command that never starts ends the scrape under the same condition as one that exits with
    // an error; only the queue step does so.
    StepRun never = runStep(state, c.step, "nosuchcmd-exporter-test", {});
    std::string missingLog = missing.take();
    EXPECT_EQ(never.out, "");
    EXPECT_EQ(never.endScrape, c.ends) << c.what;
    EXPECT_EQ(occurrences(missingLog, "executable file not found"), c.logsStart ? 1u : 0u)
        << c.what << missingLog;
    if (*c.failText) {
      // Cuts "bqueues failed: exit status 1" down to "bqueues failed". Steps that report failures
      // log this second line too when the start fails, after the line about the missing
      // executable.
      std::string name = std::string(c.failText).substr(0, std::string(c.failText).find(':'));
      EXPECT_EQ(occurrences(missingLog, name + ": exec: not started"), 1u) << missingLog;
    }
  }
}

// The switch goes after the step's own arguments. User groups and file systems do not take it even
// in own mode, and LSF mode ignores the setting.
TEST(StepCommands, EstreamSwitchAppendsDashFOnlyInOwnModeAndOnlyWhereTaken) {
  struct Case {
    const char *product;
    int useEstream;
    StepCommand step;
    const char *logged;
  };
  const Case cases[] = {
      {"ZEL", 1, kJobCommand, "stepcmd -u all -f\n"},
      {"ZEL", 1, kQueueCommand, "stepcmd -u all -f\n"},
      {"ZEL", 1, kHostGroupCommand, "stepcmd -u all -f\n"},
      {"ZEL", 1, kSharedResourceCommand, "stepcmd -u all -f\n"},
      {"ZEL", 1, kUserGroupCommand, "stepcmd -u all\n"},
      {"ZEL", 1, kFileSystemCommand, "stepcmd -u all\n"},
      {"ZEL", 0, kJobCommand, "stepcmd -u all\n"},
      {"LSF", 1, kJobCommand, "stepcmd -u all\n"},
  };
  ClusterEnv env;
  env.installStep("stepcmd");
  for (const Case &c : cases) {
    // A fresh directory for each case keeps the arguments of one run from mixing with those of
    // another.
    TempDir dir;
    env.set("STUB_ARGS_LOG", dir.path() + "/args");
    ScrapeState state;
    state.product = c.product;
    state.useEstream = c.useEstream;
    runStep(state, c.step, "stepcmd", {"-u", "all"});
    EXPECT_EQ(vorntest::readFile(dir.path() + "/args"), c.logged)
        << c.product << " " << c.useEstream;
  }
}

TEST(StepCommands, HangingCommandIsEndedAtTheScrapeTimeLimit) {
  ClusterEnv env;
  env.installStep("stepcmd");
  env.set("STUB_OUTPUT", "partial\n");
  env.set("STUB_SLEEP", "60");
  ScrapeState state;
  state.product = "ZEL";
  state.commandLimit = std::chrono::milliseconds{300};
  CaptureFd err;
  StepRun run = runStep(state, kQueueCommand, "stepcmd", {});
  std::string log = err.take();
  EXPECT_TRUE(run.endScrape);
  EXPECT_EQ(run.out, "partial\n");
  EXPECT_EQ(occurrences(log, "bqueues failed: time limit"), 1u) << log;
}

// Four scrapes share one collector and see the change from 1 to 0 together. Just one may log it,
// so testing and setting the flag has to be a single atomic step.
TEST(ActiveTest, OverlappingScrapesLogTheChangeOnce) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  env.clusterOutput(clusterLine("c1", localShortName() + "-other"));
  JobCollector collector;
  active = 1;
  CaptureFd err;
  std::vector<std::thread> scrapes;
  std::atomic<size_t> samples{0};
  for (int i = 0; i < 4; ++i)
    scrapes.emplace_back([&] {
      // Each thread records into its own sink because the vector inside is not synchronised; only
      // the atomic total is shared.
      RecordingSink sink;
      collector.Collect({}, sink);
      samples += sink.samples.size();
    });
  // Joining first makes sure every scrape has finished logging before the captured text is taken.
  for (auto &t : scrapes) t.join();
  std::string log = err.take();
  EXPECT_EQ(samples.load(), 0u);
  EXPECT_EQ(occurrences(log, "Not an active master. No data exported"), 1u) << log;
}
