// Tests of the metric set, the registry and the text exposition.
#include "collector.h"
#include "metrics.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zel::exporter;

namespace {

// Keeps the order in which Describe hands out the descriptions, since the published-names test
// indexes the result by Metric value.
std::vector<Desc> described(const Collector &c) {
  std::vector<Desc> out;
  c.Describe([&](const Desc &d) { out.push_back(d); });
  return out;
}

// A collector that sends fixed samples.
class FixedCollector : public Collector {
public:
  struct Sample {
    double value;
    std::vector<std::string> labels;
  };
  FixedCollector(Desc desc, std::vector<Sample> samples)
      : desc_(std::move(desc)), samples_(std::move(samples)) {}
  void Describe(const std::function<void(const Desc &)> &out) const override { out(desc_); }
  // Samples are passed on exactly as given, without a check of label count or repeats, so that bad
  // ones reach the registry and its own handling is what gets tested.
  void Collect(const ScrapeContext &, MetricSink &sink) const override {
    for (const auto &s : samples_) sink.send(desc_, s.value, s.labels);
  }

private:
  Desc desc_;
  std::vector<Sample> samples_;
};

} // namespace

TEST(MetricSet, HundredGaugesWithUniqueValidNames) {
  JobCollector c;
  std::vector<Desc> descs = described(c);
  // The count is fixed on purpose: adding or removing a metric has to change this number too. It
  // is an ASSERT because the checks below presume the full set.
  ASSERT_EQ(descs.size(), 100u);
  std::set<std::string> names;
  for (const Desc &d : descs) {
    // insert gives false in second when the name is already in the set, so a duplicate is reported
    // with its name.
    EXPECT_TRUE(names.insert(d.fqName).second) << d.fqName;
    EXPECT_EQ(d.fqName.rfind("lsf_", 0), 0u) << d.fqName;
    EXPECT_FALSE(d.help.empty()) << d.fqName;
  }
  // Registering in an empty registry applies its own rules for names and labels to the whole set,
  // so a refusal here can't come from a clash with another collector.
  Registry registry;
  EXPECT_TRUE(registry.Register(std::make_shared<JobCollector>()).has_value());
}

TEST(MetricSet, NamesHelpTextsAndLabelsAsPublished) {
  struct Case {
    // The enumerator serves as index into the descriptions. Its name may differ from the published
    // one: qmaxavailmemgb is sent as lsf_queue_maxmemgb.
    Metric field;
    const char *name;
    const char *help;
    std::vector<std::string> labels;
  };
  const std::vector<std::string> hostLabels{"host",   "status",  "model",  "hgroups",
                                            "queues", "cluster", "ugroups"};
  const Case cases[] = {
      {cmaxslots, "lsf_cluster_maxslots", "Cluster Max Slots", {"cluster"}},
      {Metric::daemon, "lsf_daemon_issue", "ZEL service daemon issue", {"host", "daemon"}},
      {hmaxslots, "lsf_host_maxslots", "Host Max Slots", hostLabels},
      {hgpuut, "lsf_host_gut", "Host GPU Utilization %", hostLabels},
      {hgmut, "lsf_host_gmut", "Host GPU Memory Utilization %", hostLabels},
      {hggmut, "lsf_hgroup_gmut", "Host Group GPU Memory Utilization %", {"hgroup", "cluster"}},
      {nfsmax, "lsf_sharedfs_max", "Maximum Capacity of Shared File System", {"share", "cluster"}},
      {srmax, "lsf_shared_res_value", "Shared Resource Value", {"resource", "cluster"}},
      {qgut, "lsf_queue_gut", "Queue GPU utilization %", {"queue", "status", "cluster"}},
      {qmaxavailmemgb,
       "lsf_queue_maxmemgb",
       "Queue Max Available Memory (GB)",
       {"queue", "status", "cluster"}},
      {ugmut, "lsf_user_gmut", "User CPU Memory Utilization %", {"user", "preason", "cluster"}},
      {ugusedgpus, "lsf_ugroup_usedgpus", "User Group Used GPUs", {"ugroup", "preason", "cluster"}},
      {appusedgpus, "lsf_proj_usedgpus", "Project Used GPUs", {"project", "preason", "cluster"}},
      {jpend, "lsf_job_pjobs", "Number of Pending jobs", {"preason", "cluster"}},
      {jrun, "lsf_job_runjobs", "Number of Running jobs", {"cluster"}},
      {jsusp, "lsf_job_suspjobs", "Number of Suspended jobs", {"cluster"}},
      {jobcpusec, "lsf_job_cpusec", "Job CPU used (sec.)", {"jobid", "nslots", "user", "cluster"}},
      {jobmemefficiency,
       "lsf_job_memeff",
       "Job Used Mem / Requested Mem",
       {"jobid", "nslots", "user", "cluster"}},
  };
  JobCollector c;
  std::vector<Desc> descs = described(c);
  for (const Case &k : cases) {
    // This works only while the descriptions come in the order of the Metric enumerators. A metric
    // added at different places in the two would shift the entries after it and fail here under
    // the wrong names.
    EXPECT_EQ(descs[k.field].fqName, k.name);
    EXPECT_EQ(descs[k.field].help, k.help) << k.name;
    // Labels are compared as an ordered list. Samples carry label values by position alone, so two
    // swapped names would attach values to the wrong labels.
    EXPECT_EQ(descs[k.field].variableLabels, k.labels) << k.name;
  }
}

TEST(Registry, RefusesASecondCollectorOfTheSameNames) {
  Registry registry;
  ASSERT_TRUE(registry.Register(NewJobCollector()).has_value());
  auto again = registry.Register(NewJobCollector());
  ASSERT_FALSE(again.has_value());
  // The error has to name a metric that clashes, so that the reader of a log can tell which
  // collector was refused.
  EXPECT_NE(again.error().find("lsf_cluster_maxslots"), std::string::npos);
}

TEST(Registry, RefusesInvalidNamesAndRepeatedLabels) {
  const Desc bad[] = {
      {"lsf-bad", "h", {}},
      {"lsf_ok", "h", {"bad-label"}},
      {"lsf_ok", "h", {"a", "a"}},
  };
  for (const Desc &d : bad) {
    // A new registry for each case: lsf_ok appears twice, and in a shared registry the second
    // refusal could be due to the repeated name instead of the repeated label.
    Registry registry;
    EXPECT_FALSE(
        registry
            .Register(std::make_shared<FixedCollector>(d, std::vector<FixedCollector::Sample>{}))
            .has_value())
        << d.fqName;
  }
}

TEST(Gather, EmptyFamiliesAreLeftOutAndBadSamplesDropped) {
  Registry registry;
  registry.Register(std::make_shared<FixedCollector>(Desc{"lsf_empty", "Empty", {"a"}},
                                                     std::vector<FixedCollector::Sample>{}));
  // One label is declared. Sample 1 is kept, 2 has two values and is dropped, 3 repeats the series
  // of 1 and is dropped, and 4 is kept. The first sample of a series wins, so the values left are
  // 1 and 4.
  registry.Register(std::make_shared<FixedCollector>(
      Desc{"lsf_some", "Some", {"a"}},
      std::vector<FixedCollector::Sample>{{1, {"x"}}, {2, {"x", "y"}}, {3, {"x"}}, {4, {"y"}}}));
  auto families = registry.Gather({});
  // Two collectors are registered but one family comes back: a family without samples gets no
  // entry, so no HELP or TYPE is written for it.
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].name, "lsf_some");
  ASSERT_EQ(families[0].metric.size(), 2u); // the wrong count and the repeated series dropped
  EXPECT_EQ(families[0].metric[0].gauge.value, 1);
  EXPECT_EQ(families[0].metric[1].gauge.value, 4);
}

TEST(Gather, SampleWithAnOverLongLabelIsDroppedAndLoggedOncePerFamily) {
  Registry registry;
  // One value is a byte over the limit and the other exactly at it, which pins the limit as
  // inclusive: 65536 bytes pass and 65537 do not.
  const std::string big(kMaxLabelBytes + 1, 'c'), edge(kMaxLabelBytes, 'e');
  // Two samples of the family are too long, so a log line per sample would show up as a second
  // line.
  registry.Register(std::make_shared<FixedCollector>(
      Desc{"lsf_wide", "Wide", {"host", "cluster"}},
      std::vector<FixedCollector::Sample>{{1, {"h1", big}}, {2, {"h2", big}}, {3, {"h3", edge}}}));
  // The capture has to be in place before Gather, because that is when the message is written.
  vorntest::CaptureFd err;
  auto families = registry.Gather({});
  std::string log = err.take();
  ASSERT_EQ(families.size(), 1u);
  ASSERT_EQ(families[0].metric.size(), 1u);
  EXPECT_EQ(families[0].metric[0].gauge.value, 3);
  const std::string line = "lsf_wide: a cluster label of 65537 bytes (more than 65536), "
                           "sample dropped";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and the last place of the text are the same only if it occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once";
}

TEST(ValidUtf8, BadBytesAreReplacedAndGoodTextKept) {
  struct Case {
    std::string in, out;
  };
  // The UTF-8 form of U+FFFD, the replacement character, which takes three bytes.
  const std::string r = "\xEF\xBF\xBD";
  // Each bad byte is replaced by itself, not each bad sequence: the two-byte overlong form gives
  // two replacements, the surrogate three, and the cut sequence at the end two. Valid text of two
  // or four bytes per character stays as it is.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},                         // cut sequence
      {"\xC0\xAF", r + r},                 // overlong
      {"\xED\xA0\x80", r + r + r},         // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
      {"x\xE2\x82", "x" + r + r},
  };
  for (const Case &c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(Exposition, LabelValuesAreEscapedAndInvalidUtf8Replaced) {
  Registry registry;
  // One sample covers the special cases of a label value: a quote, a backslash, a line break, and
  // a byte that is not UTF-8.
  registry.Register(std::make_shared<FixedCollector>(
      Desc{"lsf_user_nrun", "User Running Slots", {"user", "preason", "cluster"}},
      std::vector<FixedCollector::Sample>{{4, {"a\"b", "x\\y\nz", "c\xFF"}}}));
  std::string text = exposeText(registry.Gather({}));
  // The whole text is compared, so this fixes the layout too: HELP, TYPE, then the sample with its
  // labels in declared order and 4 without a decimal point. A raw line break in a label would
  // split the sample line, so it is written as a backslash and an n.
  EXPECT_EQ(text,
            "# HELP lsf_user_nrun User Running Slots\n"
            "# TYPE lsf_user_nrun gauge\n"
            "lsf_user_nrun{user=\"a\\\"b\",preason=\"x\\\\y\\nz\",cluster=\"c\xEF\xBF\xBD\"} 4\n");
}
