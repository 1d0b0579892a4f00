// Tests of the job step: the listing of each mode folded into queues, aggregates, pending
// reasons and job records, their emission, and whole scrapes with jobs through promtool.
#include "cmd/execcmd.h"
#include "collector.h"
#include "exporter.testutil.h"
#include "state.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <map>

using namespace zel::exporter;
using exportertest::ClusterEnv;

namespace {

// The defaults describe one running job, so a test sets only the fields it is about. Memory and
// swap are in KB: 2097152 is 2 GB and 1048576 is 1 GB.
struct Job {
  std::string id = "1", stat = "RUN", user = "alice", ugroup = "dev", queue = "normal",
              runTime = "60", slots = "1", proj = "p1", reason = "-", cpu = "30", ut = "0.5",
              mem = "2097152", swap = "1048576", io = "8", threads = "4", reqmem = "4",
              reqSlots = "1", alloc = "", gpus = "0";
  // Writes the 23 columns of the own-mode listing. The step reads fields by position, so the order
  // here has to follow the format.
  std::string line() const {
    return id + "|" + stat + "|" + user + "|" + ugroup + "|" + queue + "|app|" + runTime + "|" +
           slots + "|name|desc|" + proj + "|grp|" + reason + "|" + cpu + "|" + ut + "|" + mem +
           "|" + swap + "|" + io + "|" + threads + "|" + reqmem + "|" + reqSlots + "|" + alloc +
           "|" + gpus + "\n";
  }
};

// The samples of an emission by name and label values.
class MapSink : public MetricSink {
public:
  // The key is the metric name and the label values joined by bars, such as lsf_job_pjobs|none|c1.
  // A second sample with the same key overwrites the first, so this sink does not reveal repeated
  // series.
  void send(const Desc &desc, double value, std::vector<std::string> labels) override {
    std::string key = desc.fqName;
    for (const auto &l : labels) key += "|" + l;
    values[key] = value;
  }
  bool has(const std::string &key) const { return values.count(key) != 0; }
  // A missing key fails the test but does not stop it; the -1 only gives the caller something to
  // compare.
  double at(const std::string &key) const {
    auto it = values.find(key);
    EXPECT_NE(it, values.end()) << key;
    return it == values.end() ? -1 : it->second;
  }
  // Counts by prefix: rfind with position 0 can match only at the start of the key, and each match
  // adds 1.
  size_t count(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &[k, v] : values) n += k.rfind(prefix, 0) == 0;
    return n;
  }
  std::map<std::string, double> values;
};

// Calls emit directly on a folded state, with no registry in between. It also sets the cluster
// name in the caller's state, which is why the keys in these tests end in c1.
MapSink emitted(ScrapeState &s) {
  s.conf.Cluster = "c1";
  JobCollector collector;
  MapSink sink;
  collector.emit(s, sink);
  return sink;
}

// The product string selects the mode. With the default limit of -1, the running jobs in the
// own-mode tests get their per-job samples.
ScrapeState stateOf(bool own, long long maxRunJobs = -1) {
  ScrapeState s;
  s.product = own ? "ZEL" : "LSF";
  s.conf.Max_run_jobs = maxRunJobs;
  return s;
}

std::string promtoolProblems(const std::string &body) {
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = zel::cmd::ExecCmd({}, "promtool", {"check", "metrics"}, body, options);
  return r.Ok() ? "" : r.error + ": " + r.out + r.err;
}

} // namespace

TEST(JobListing, NoUnfinishedJobGivesOnlyTheZeroCounts) {
  ScrapeState s = stateOf(true);
  Job j;
  // The valid running job after the message must not be counted: once the message is found, the
  // listing is taken as empty.
  foldJobs(s, "No unfinished job found\n" + j.line());
  MapSink out = emitted(s);
  EXPECT_EQ(out.count("lsf_user_"), 0u);
  EXPECT_EQ(out.count("lsf_ugroup_"), 0u);
  EXPECT_EQ(out.count("lsf_proj_"), 0u);
  EXPECT_EQ(out.at("lsf_job_runjobs|c1"), 0);
  EXPECT_EQ(out.at("lsf_job_suspjobs|c1"), 0);
  EXPECT_EQ(out.at("lsf_job_pjobs|none|c1"), 0);
  // Exactly one pending sample is left, the zero under the reason none, so the family is present
  // even without jobs.
  EXPECT_EQ(out.count("lsf_job_pjobs"), 1u);
}

TEST(JobListing, PendingReasonIsCutAtItsColonAndCountedPerReason) {
  ScrapeState s = stateOf(true);
  Job p;
  p.stat = "PEND";
  // The text is cut at the colon and the semicolon before it goes too, leaving "Not enough slots".
  // The host names would otherwise make a separate label value for each set of hosts.
  p.reason = "Not enough slots;: hostA;hostB";
  p.reqSlots = "4";
  p.slots = "0";
  Job q = p;
  q.stat = "PSUSP";
  q.id = "2";
  q.reqSlots = "2";
  foldJobs(s, p.line() + q.line());
  MapSink out = emitted(s);
  // Pending slots come from the requested slots, 4 + 2 = 6, since the slots column is 0 for both
  // jobs. The cluster figure below counts jobs instead and gives 2.
  EXPECT_EQ(out.at("lsf_user_npend|alice|Not enough slots|c1"), 6);
  EXPECT_EQ(out.at("lsf_job_pjobs|Not enough slots|c1"), 2);
  // The zero sample under none is sent only when there is no pending reason to report.
  EXPECT_FALSE(out.has("lsf_job_pjobs|none|c1"));
  EXPECT_EQ(out.at("lsf_job_suspjobs|c1"), 0); // PSUSP is pending
  EXPECT_EQ(out.at("lsf_queue_npend|normal|Open:Active|c1"), 6);
  EXPECT_FALSE(out.has("lsf_user_nrun|alice|Not enough slots|c1"));
  // The key is the MD5 of the reason text.
  ASSERT_EQ(s.pendingReasons.size(), 1u);
  EXPECT_EQ(s.pendingReasons.begin()->first.size(), 32u);
  // User aggregates are keyed by user name plus reason key, so one user has a separate record for
  // each pending reason.
  EXPECT_EQ(s.users.begin()->first, "alice" + s.pendingReasons.begin()->first);
}

TEST(JobListing, SuspendedJobsCountInQueueUserAndClusterCounts) {
  ScrapeState s = stateOf(true);
  Job j;
  j.stat = "SSUSP";
  j.slots = "3";
  Job u = j;
  u.stat = "USUSP";
  u.id = "2";
  u.ugroup = "-";
  u.proj = "-";
  Job done = j;
  done.stat = "DONE";
  done.id = "3";
  foldJobs(s, j.line() + u.line() + done.line());
  MapSink out = emitted(s);
  // This counts jobs, while the queue and user figures below add slots: 3 + 3 = 6. The DONE job
  // also has 3 slots and would make them 9 if it were counted.
  EXPECT_EQ(out.at("lsf_job_suspjobs|c1"), 2);
  EXPECT_EQ(out.at("lsf_queue_nsusp|normal|Open:Active|c1"), 6);
  EXPECT_EQ(out.at("lsf_user_nsusp|alice|none|c1"), 6);
  // A group of "-" is reported as nogroup and a project of "-" as noapp. Only the second job has
  // them, hence 3 slots.
  EXPECT_EQ(out.at("lsf_ugroup_nsusp|nogroup|none|c1"), 3);
  EXPECT_EQ(out.at("lsf_proj_nsusp|noapp|none|c1"), 3);
  EXPECT_EQ(out.count("lsf_job_cpusec"), 0u); // no running job
}

TEST(JobListing, UserUtilisationMemoryAndGpusAreAveragedAtEmission) {
  ScrapeState s = stateOf(true);
  // One pair per GPU, utilisation first; the numbers in a job's allocation are indexes into this
  // list.
  s.hosts["g1"].gpumetrics = {{80, 40}, {40, 20}, {30, 10}};
  Job a;
  a.slots = "4";
  a.ut = "0.5";
  a.mem = "2097152";
  a.gpus = "2";
  a.alloc = R"([{"Hosts":[{"Name":"g1","Assigned Resource Units":[{"gpu":[0,1]}]}]}])";
  Job b = a;
  b.id = "2";
  b.slots = "1";
  b.ut = "1.0";
  b.mem = "4194304";
  b.gpus = "1";
  b.reqmem = "0";
  b.alloc = R"([{"Hosts":[{"Name":"g1","Assigned Resource Units":[{"gpu":[2]}]}]}])";
  foldJobs(s, a.line() + b.line());
  MapSink out = emitted(s);
  // Utilisation is weighted by slots: (0.5 × 4 + 1.0 × 1) / 5 = 0.6, sent as 60 percent. A plain
  // mean of the two jobs would give 75.
  EXPECT_DOUBLE_EQ(out.at("lsf_user_ut|alice|none|c1"), 60);
  // Memory is averaged per job and not per slot: (2 GB + 4 GB) / 2 = 3.
  EXPECT_DOUBLE_EQ(out.at("lsf_user_avgmemgb|alice|none|c1"), 3);
  // The mean is over the three GPUs, (80 + 40 + 30) / 3 = 50. Averaging the two jobs' own means,
  // 60 and 30, would give 45.
  EXPECT_DOUBLE_EQ(out.at("lsf_user_gut|alice|none|c1"), 50);
  EXPECT_DOUBLE_EQ(out.at("lsf_user_usedgpus|alice|none|c1"), 3);
  EXPECT_EQ(out.at("lsf_job_runjobs|c1"), 2);
  EXPECT_EQ(out.at("lsf_queue_nrun|normal|Open:Active|c1"), 5);
  // Per-job metrics: memory efficiency 2 GB of 4, and 0 without a reservation.
  EXPECT_DOUBLE_EQ(out.at("lsf_job_memeff|1|4|alice|c1"), 0.5);
  EXPECT_DOUBLE_EQ(out.at("lsf_job_memeff|2|1|alice|c1"), 0);
  EXPECT_DOUBLE_EQ(out.at("lsf_job_gut|1|4|alice|c1"), 60);
  EXPECT_DOUBLE_EQ(out.at("lsf_job_swapgb|1|4|alice|c1"), 1);
  EXPECT_DOUBLE_EQ(out.at("lsf_job_cpusec|1|4|alice|c1"), 30);
  EXPECT_DOUBLE_EQ(out.at("lsf_job_runtime|1|4|alice|c1"), 60);
}

TEST(JobListing, LsfModeSendsAggregatesButNoPerJobSamples) {
  ScrapeState s = stateOf(false);
  // The LSF format: 21 columns, utilisation from idle_factor.
  foldJobs(s, "7|RUN|bob|-|normal|app|60|2|n|d|-|g|-|30|0.25|1048576|0|0|1|1|2\n"
              "8|PEND|bob|-|normal|app|0|0|n|d|-|g|Queue closed|0|0|0|0|0|1|1|3\n"
              "short|RUN|bob\n");
  // The third line has too few columns and is skipped without disturbing the other two.
  MapSink out = emitted(s);
  EXPECT_DOUBLE_EQ(out.at("lsf_user_ut|bob|none|c1"), 25);
  EXPECT_DOUBLE_EQ(out.at("lsf_user_avgmemgb|bob|none|c1"), 1);
  EXPECT_EQ(out.at("lsf_user_npend|bob|Queue closed|c1"), 3);
  EXPECT_EQ(out.at("lsf_ugroup_nrun|nogroup|none|c1"), 2);
  EXPECT_EQ(out.count("lsf_job_cpusec"), 0u);
  // The running job went into the aggregates above, but no record of it is kept in this mode, so
  // there is nothing to emit per job.
  EXPECT_TRUE(s.jobs.empty());
}

TEST(JobScrape, BothModesThroughTheStandInsPassPromtool) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    env.writeConf("cluster: c1\nmax_run_jobs: -1\n");
    if (!own) env.listing("bhosts", "h1|ok|4|0|0|0|0|0\n");
    Job r, p;
    p.id = "2";
    p.stat = "PEND";
    // The cut at the colon leaves the quotes in the label, so this reason also tests the escaping
    // in the exposition.
    p.reason = "Job's \"dependency\": 1;2";
    p.reqSlots = "2";
    // Both modes get the same 23-column lines. The LSF format has 21 columns in the same order, so
    // the two extra ones at the end do no harm.
    env.listing(own ? "vjobs" : "bjobs", r.line() + p.line());
    Registry registry;
    ASSERT_TRUE(registry.Register(NewJobCollector()).has_value());
    std::string body = exposeText(registry.Gather({}));
    EXPECT_EQ(promtoolProblems(body), "") << body;
    EXPECT_NE(body.find("lsf_job_pjobs{preason=\"Job's \\\"dependency\\\"\",cluster=\"c1\"} 1\n"),
              std::string::npos)
        << body;
    EXPECT_NE(
        body.find("lsf_queue_nrun{queue=\"normal\",status=\"Open:Active\",cluster=\"c1\"} 1\n"),
        std::string::npos)
        << body;
    EXPECT_EQ(body.find("lsf_job_cpusec{") != std::string::npos, own) << body;
  }
}
