// Tests of the licence collector: zel's records, the expiry dates, the folding by feature and
// server, this exporter's active-host rule, and whole scrapes from the stand-in through promtool.
#include "config.h"
#include "exporter.testutil.h"
#include "licence.h"

#include "cmd/execcmd.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <unistd.h>

using namespace zel::tally;
using exportertest::ClusterEnv;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// The local time zone as TZ names it, for the scope.
class ScopedZone {
public:
  // tz_ is initialised before the body runs, so tzset already reads the new TZ.
  explicit ScopedZone(const char *zone) : tz_("TZ", zone) { tzset(); }
  ~ScopedZone() { tzset(); }

private:
  ScopedEnv tz_;
};

// Service and vendor are fixed, so a test states only what the fold looks at. The defaults
// describe a record with no user, no use and no expiry date.
Record rec(std::string server, std::string feature, std::int64_t total, std::int64_t free,
           std::string user = "", std::int64_t inUse = 0, std::string expiry = "") {
  Record r;
  r.Server = std::move(server);
  r.Service = "lmgrd";
  r.Vendor = "snpslmd";
  r.Feature = std::move(feature);
  r.Total = total;
  r.Free = free;
  r.User = std::move(user);
  r.InUse = inUse;
  r.Expiry = std::move(expiry);
  return r;
}

struct Sample {
  std::string name;
  std::vector<std::string> labels;
  double value;
};

// Keeps the samples in the order they were sent, which lets a test check order as well as content.
class RecordingSink : public zel::exporter::MetricSink {
public:
  void send(const zel::exporter::Desc &desc, double value,
            std::vector<std::string> labelValues) override {
    // Of the descriptor only the metric name is kept; the label names are not checked through this
    // sink.
    samples.push_back({desc.fqName, std::move(labelValues), value});
  }
  std::vector<Sample> samples;
};

// What promtool finds wrong with an exposition. The name lsf_lic_total is the system's own, so
// the one naming lint it draws (status 3: lint problems, not a parse error) is accepted.
std::string promtoolProblems(const std::string &body) {
  // The exposition goes to promtool on its standard input, and the limit keeps a hanging tool from
  // stalling the test run.
  zel::cmd::ExecOptions options;
  options.timeout = std::chrono::seconds(30);
  auto r = zel::cmd::ExecCmd({}, "promtool", {"check", "metrics"}, body, options);
  if (r.Ok()) return "";
  const std::string named = "lsf_lic_total non-counter metrics should not have \"_total\" suffix\n";
  // The whole output must equal the one expected line, so a second lint problem beside it is still
  // reported.
  if (r.exitStatus == 3 && r.out + r.err == named) return "";
  return r.error + ": " + r.out + r.err;
}

// One scrape of the default exposition path: the collector alone in a registry.
std::string scrape() {
  // A new registry for each call lets one test scrape several times without registering the same
  // metrics twice.
  zel::exporter::Registry registry;
  EXPECT_TRUE(registry.Register(NewLicCollector()));
  return zel::exporter::exposeText(registry.Gather({}));
}

TEST(LicenceRecords, DecodedWithoutRegardToLetterCase) {
  // Keys come in lower, upper and mixed case. The unknown key "other" is ignored even though its
  // value is an array, and the null and the empty object each count as a record, which makes
  // three.
  auto r = decodeRecords(R"([{"server":"s1","SERVICE":"lmgrd","vEnDoR":"v","Feature":"f",
      "total":10,"Free":4,"expiry":"31-dec-2030","user":"ann","inuse":2,"version":"1.0",
      "other":[1,2]}, null, {}])");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  const Record &a = (*r)[0];
  EXPECT_EQ(a.Server, "s1");
  EXPECT_EQ(a.Service, "lmgrd");
  EXPECT_EQ(a.Vendor, "v");
  EXPECT_EQ(a.Feature, "f");
  EXPECT_EQ(a.Total, 10);
  EXPECT_EQ(a.Free, 4);
  EXPECT_EQ(a.Expiry, "31-dec-2030");
  EXPECT_EQ(a.User, "ann");
  EXPECT_EQ(a.InUse, 2);
  EXPECT_EQ((*r)[1].Feature, "");
  EXPECT_EQ((*r)[2].Total, 0);
  // A null in place of the whole array means no records, unlike the null inside the array above,
  // which yields a default one.
  EXPECT_TRUE(decodeRecords("null")->empty());
  EXPECT_TRUE(decodeRecords(" [] \n")->empty());
}

TEST(LicenceRecords, AnythingButAnArrayOfRecordsFails) {
  // The cases fail at different steps: empty text, trailing text and the unclosed array do not
  // parse; "{}" and "\"x\"" are not arrays; 1 and [] are not objects; the rest have a field of the
  // wrong type, a fraction, or a number of twenty digits that exceeds 64 bits.
  for (const char *text :
       {"", "{}", "[1]", "[[]]", "\"x\"", "[{\"Total\":\"10\"}]", "[{\"Total\":1.5}]",
        "[{\"InUse\":true}]", "[{\"Feature\":3}]", "[{\"Version\":2025}]",
        "[{\"Total\":99999999999999999999}]", "[{}] trailing", "[{\"Feature\":\"f\"}"})
    EXPECT_FALSE(decodeRecords(text)) << text;
}

TEST(LicenceExpiry, DayMonthYearAtLocalMidnight) {
  // The expected seconds below hold for UTC only, so the zone is pinned rather than taken from the
  // machine.
  ScopedZone utc("UTC");
  struct Case {
    const char *text;
    double want;
  };
  // "02-jan-1970" is one day after the epoch, 86400, while "01-jan-1970" comes to 0 and is
  // refused. "permanent", "01-jan-30" and the date with a trailing blank fail on length;
  // "01/jan/2030" has the right length but the wrong separators; "29-feb-2027" passes every format
  // check and fails only on the length of the month.
  const Case cases[] = {
      {"31-dec-2030", 1924905600}, {"31-DEC-2030", 1924905600},
      {"31-Dec-2030", 1924905600}, {"29-feb-2028", 1835395200},
      {"02-jan-1970", 86400},      {"01-jan-1970", kNoExpiry}, // not after the start of 1970
      {"31-dec-1969", kNoExpiry},  {"1-jan-2030", kNoExpiry},  // one-digit day
      {"permanent", kNoExpiry},    {"", kNoExpiry},
      {"29-feb-2027", kNoExpiry},  {"31-apr-2030", kNoExpiry},
      {"00-jan-2030", kNoExpiry},  {"01-jan-2030 ", kNoExpiry},
      {"01-janu-2030", kNoExpiry}, {"01-jan-30", kNoExpiry},
      {"01-jan-203x", kNoExpiry},  {"01/jan/2030", kNoExpiry},
      {"01-foo-2030", kNoExpiry},
  };
  for (const Case &c : cases) EXPECT_EQ(parseExpiry(c.text), c.want) << c.text;
  // Midnight of the local zone: an hour earlier an hour east of Greenwich.
  ScopedZone east("CET-1");
  // The sign in TZ is reversed from common usage: "CET-1" lies one hour ahead of UTC, so its
  // midnight comes 3600 seconds sooner.
  EXPECT_EQ(parseExpiry("31-dec-2030"), 1924905600 - 3600);
  // Here the first local midnight of 1970 is -3600, below zero rather than equal to it, and is
  // refused as well.
  EXPECT_EQ(parseExpiry("01-jan-1970"), kNoExpiry);
  EXPECT_EQ(parseExpiry("02-jan-1970"), 86400 - 3600);
}

TEST(LicenceFold, FeaturesByServerAndUseByUserAcrossServers) {
  std::vector<Record> records = {
      rec("s1", "f1", 10, 3, "", 0, "31-dec-2030"),
      rec("s1", "f1", 5, 2),               // no user: adds to s1's f1
      rec("s1", "f1", 100, 100, "ann", 4), // a user: adds use only
      rec("s2", "f1", 7, 1, "ann", 2),     // first of f1 on s2, though it has a user
      rec("s2", "f1", 0, 0, "bob", 0),     // no use: no sample for bob
      rec("", "", 50, 50, "carl", 9),      // no feature: passed over entirely
      rec("c", "ab", 1, 1),                // "ab"+"c" and "a"+"bc" read alike joined
      rec("bc", "a", 2, 2),
      rec("s1", "f2", 1, 0, "bob", 1),
  };
  LicenceTables t = foldRecords(records);
  // The five are f1 on s1, f1 on s2, ab on c, a on bc and f2 on s1. The record without a feature
  // opens none.
  ASSERT_EQ(t.features.size(), 5u);
  const FeatureMetrics &s1 = t.features[0];
  EXPECT_EQ(s1.feature, "f1");
  EXPECT_EQ(s1.server, "s1");
  // 10 + 5; the 100 in ann's record is left out because that pair already exists and the record
  // has a user. Free is likewise 3 + 2.
  EXPECT_EQ(s1.total, 15);
  EXPECT_EQ(s1.free, 5);
  EXPECT_EQ(s1.vendor, "snpslmd");
  EXPECT_EQ(s1.service, "lmgrd");
  // Only the first record has a date, so this shows that the empty dates after it do not replace
  // it. The exact value would depend on the local zone, which this test does not set.
  EXPECT_NE(s1.expiry, kNoExpiry);
  EXPECT_EQ(t.features[1].server, "s2");
  // The first record of a pair sets the counts even when it names a user.
  EXPECT_EQ(t.features[1].total, 7);
  EXPECT_EQ(t.features[1].expiry, kNoExpiry);
  EXPECT_EQ(t.features[2].feature, "ab");
  EXPECT_EQ(t.features[2].total, 1);
  EXPECT_EQ(t.features[3].feature, "a");
  EXPECT_EQ(t.features[3].total, 2);
  // bob's zero use of f1 and carl's use without a feature leave no entry, so two remain.
  ASSERT_EQ(t.uses.size(), 2u);
  EXPECT_EQ(t.uses[0].user, "ann");
  EXPECT_EQ(t.uses[0].feature, "f1");
  // ann's 4 on s1 plus 2 on s2.
  EXPECT_EQ(t.uses[0].use, 6);
  EXPECT_EQ(t.uses[1].user, "bob");
  EXPECT_EQ(t.uses[1].feature, "f2");
  EXPECT_EQ(t.uses[1].use, 1);
}

TEST(LicenceFold, SamplesCarryTheirLabelsInOrder) {
  // The second record names a user, so it adds only the 3 in use and the counts stay at 4 and 1.
  // One feature gives three samples and one use gives the fourth.
  LicenceTables t = foldRecords({rec("27000@lic1", "VCS", 4, 1, "", 0, "permanent"),
                                 rec("27000@lic1", "VCS", 0, 0, "ann", 3)});
  RecordingSink sink;
  NewLicCollector()->Send(t, sink);
  ASSERT_EQ(sink.samples.size(), 4u);
  // Feature, service, vendor, server: the order in which Send builds the label values.
  const std::vector<std::string> four{"VCS", "lmgrd", "snpslmd", "27000@lic1"};
  EXPECT_EQ(sink.samples[0].name, "lsf_lic_total");
  EXPECT_EQ(sink.samples[0].labels, four);
  EXPECT_EQ(sink.samples[0].value, 4);
  EXPECT_EQ(sink.samples[1].name, "lsf_lic_free");
  EXPECT_EQ(sink.samples[1].value, 1);
  EXPECT_EQ(sink.samples[2].name, "lsf_lic_expiry");
  EXPECT_EQ(sink.samples[2].value, kNoExpiry);
  EXPECT_EQ(sink.samples[3].name, "lsf_lic_use");
  EXPECT_EQ(sink.samples[3].labels, (std::vector<std::string>{"VCS", "ann"}));
  EXPECT_EQ(sink.samples[3].value, 3);

  std::vector<std::string> described;
  NewLicCollector()->Describe([&](const zel::exporter::Desc &d) { described.push_back(d.fqName); });
  // The descriptors come in a different order from the samples: use is second here but last in
  // Send.
  EXPECT_EQ(described, (std::vector<std::string>{"lsf_lic_total", "lsf_lic_use", "lsf_lic_free",
                                                 "lsf_lic_expiry"}));
}

TEST(LicenceMaster, ExportsUnlessTheClusterNamesAnotherMaster) {
  struct Case {
    const char *name;
    const char *yaml;   // nullptr: no zel-exporter.yaml
    std::string report; // the cluster command's output
    bool removeCluster; // the cluster command is missing
    bool verdict;
  };
  // Taken from the machine at run time, so that the "this host" case matches wherever the test
  // runs.
  const std::string me = exportertest::localShortName();
  // masterme reads the third field of the report. "c1 ok other admin 4" does name another host
  // there, but has five fields where six are needed, so the host exports. The full name is a
  // mismatch because the comparison is with the short name.
  const Case cases[] = {
      {"no file", nullptr, exportertest::clusterLine("c1", "other"), false, true},
      {"broken file", "master_only: [\n", exportertest::clusterLine("c1", "other"), false, true},
      {"master_only false", "master_only: false\n", exportertest::clusterLine("c1", "other"), false,
       true},
      {"only unknown keys", "x: 1\n", exportertest::clusterLine("c1", "other"), false, true},
      {"another master", "master_only: true\n", exportertest::clusterLine("c1", "other"), false,
       false},
      {"this host", "master_only: true\n", exportertest::clusterLine("c1", me), false, true},
      {"the full name", "master_only: true\n", exportertest::clusterLine("c1", me + ".example"),
       false, false},
      {"short report", "master_only: true\n", "c1 ok other admin 4\n", false, true},
      {"cluster command missing", "master_only: true\n", "", true, true},
      // Keys of the other exporter alone do not spoil the file here.
      {"bad other key", "master_only: true\ndaemon_status_file: [a]\ncommand_timeout: x\n",
       exportertest::clusterLine("c1", "other"), false, false},
  };
  // Runs every case for both kinds of configuration directory, which differ in the cluster
  // command: vcluster for the own kind, lsclusters for the other.
  for (bool own : {true, false}) {
    for (const Case &c : cases) {
      ClusterEnv env(own);
      TempDir logs;
      env.set("STUB_CLUSTER_LOG", logs.path() + "/cluster.log");
      if (c.yaml) env.writeConf(c.yaml);
      env.clusterOutput(c.report);
      // Removes only the command that this kind of directory would call.
      if (c.removeCluster) unlink((env.bin() + (own ? "/vcluster" : "/lsclusters")).c_str());
      EXPECT_EQ(masterme(std::chrono::seconds(20)), c.verdict) << c.name << (own ? "" : " (LSF)");
      std::ifstream log(logs.path() + "/cluster.log");
      std::string ran;
      std::getline(log, ran);
      // The command should run only when the file decodes and sets master_only; the other cases
      // must be settled without it. The test for position 0 works because each such file begins
      // with that key. A removed command cannot log anything.
      bool asked = c.yaml && std::string(c.yaml).find("master_only: true") == 0 && !c.removeCluster;
      EXPECT_EQ(ran, asked ? (own ? "vcluster" : "lsclusters") : "") << c.name;
    }
  }
  // No configuration directory at all: exports.
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", std::nullopt);
  // With no directory found, masterme answers before it reads a file or starts a command.
  EXPECT_TRUE(masterme(std::chrono::seconds(20)));
}

TEST(LicenceScrape, TheStandInsRecordsThroughPromtool) {
  // Needed for the expiry of 1924905600 expected below, which is midnight in UTC.
  ScopedZone utc("UTC");
  ClusterEnv env;
  vorntest::installStub(env.bin(), "zel/zel", "zel");
  TempDir dir;
  std::string calls = dir.path() + "/zel.log";
  env.set("STUB_LICENCE_LOG", calls);
  // The records that name a user leave out Total, Free and Expiry, which therefore stay at 0 and
  // empty. VCS on lic1 should come to 10 + 5 = 15 in total and 4 + 1 = 5 free, and ann's use to 4
  // + 2 = 6 over both servers.
  env.set("STUB_LICENCES", dir.write("licences.json", R"([
    {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":10,
     "Free":4,"Expiry":"31-dec-2030","User":"","InUse":0},
    {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":5,
     "Free":1,"Expiry":"30-jun-2031","User":"","InUse":0},
    {"Server":"27000@lic1","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","User":"ann",
     "InUse":4},
    {"Server":"27001@lic2","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","Total":2,
     "Free":0,"Expiry":"01-jan-2029","User":"","InUse":0},
    {"Server":"27001@lic2","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","User":"ann",
     "InUse":2},
    {"Server":"27001@lic2","Service":"lmgrd","Vendor":"snpslmd","Feature":"VCS","User":"bob",
     "InUse":0},
    {"Server":"27001@lic2","Service":"lmgrd","Vendor":"cdslmd","Feature":"Virtuoso","Total":3,
     "Free":3,"Expiry":"permanent","User":"","InUse":0}
  ])"));
  std::string body = scrape();
  EXPECT_EQ(promtoolProblems(body), "") << body;
  const char *lines[] = {
      "# HELP lsf_lic_total Total Licenses\n# TYPE lsf_lic_total gauge\n",
      "# HELP lsf_lic_use Licenses in Use\n# TYPE lsf_lic_use gauge\n",
      "# HELP lsf_lic_free Free Licenses\n",
      "# HELP lsf_lic_expiry Feature Expiry Timestamp\n",
      // Two records of one feature on one server: their totals add; the first expiry stays.
      "lsf_lic_total{feature=\"VCS\",vendor=\"lmgrd\",vendor_daemon=\"snpslmd\",server=\"27000@"
      "lic1\"} "
      "15\n",
      "lsf_lic_free{feature=\"VCS\",vendor=\"lmgrd\",vendor_daemon=\"snpslmd\",server=\"27000@"
      "lic1\"} "
      "5\n",
      "lsf_lic_expiry{feature=\"VCS\",vendor=\"lmgrd\",vendor_daemon=\"snpslmd\",server=\"27000@"
      "lic1\"} 1924905600\n",
      "lsf_lic_total{feature=\"VCS\",vendor=\"lmgrd\",vendor_daemon=\"snpslmd\",server=\"27001@"
      "lic2\"} "
      "2\n",
      "lsf_lic_expiry{feature=\"Virtuoso\",vendor=\"lmgrd\",vendor_daemon=\"cdslmd\",server="
      "\"27001@"
      "lic2\"} 9.223372e+18\n",
      // The use of one feature over both servers, one sample per user.
      "lsf_lic_use{feature=\"VCS\",user=\"ann\"} 6\n",
  };
  // Each text is searched for on its own, so the order of the metrics in the body is not tested.
  // Those that end in a line break also pin the whole value: 15 could not pass as 150.
  for (const char *line : lines) EXPECT_NE(body.find(line), std::string::npos) << line << body;
  // bob's only record has nothing in use, so he must not appear even with a value of 0.
  EXPECT_EQ(body.find("user=\"bob\""), std::string::npos) << body;
  std::ifstream log(calls);
  std::string call;
  std::getline(log, call);
  // Shows that the arguments reach zel as three separate words with nothing added.
  EXPECT_EQ(call, "zel li i -l");
}

TEST(LicenceScrape, NothingFromAFailingListingOrANonMaster) {
  struct Case {
    const char *name;
    const char *listing; // what zel prints; nullptr: zel is missing
    bool master;
    const char *log; // what the scrape logs
  };
  // Two listings fail in decodeRecords, which logs nothing, and a missing zel logs its start
  // error. The last listing is good and would be exported, so only the master rule can hold it
  // back.
  const Case cases[] = {
      {"not json", "Error: cannot reach the licence servers\n", true, ""},
      {"an object", "{\"Feature\":\"VCS\"}", true, ""},
      {"zel missing", nullptr, true,
       "level=info msg=\"exec: \\\"zel\\\": executable file not found in $PATH\""},
      {"not the master", "[{\"Feature\":\"VCS\",\"Total\":1}]", false, ""},
  };
  for (const Case &c : cases) {
    ClusterEnv env;
    TempDir dir;
    if (c.listing) {
      vorntest::installStub(env.bin(), "zel/zel", "zel");
      env.set("STUB_LICENCES", dir.write("licences.json", c.listing));
      env.set("STUB_LICENCE_STATUS", "1"); // the status is not looked at
    } else {
      unlink((env.bin() + "/zel").c_str());
      env.set("PATH", env.bin() + ":/nonexistent.invalid");
    }
    if (!c.master) {
      env.writeConf("master_only: true\n");
      env.clusterOutput(exportertest::clusterLine("c1", "other"));
    }
    // Starts after the setup, so that only what the scrape itself writes is compared.
    testing::internal::CaptureStderr();
    std::string body = scrape();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(body.find("lsf_lic"), std::string::npos) << c.name << body;
    if (*c.log)
      EXPECT_NE(err.find(c.log), std::string::npos) << c.name << err;
    else
      EXPECT_EQ(err, "") << c.name;
  }
  // The same listing with a successful status is exported: the failures above are the listing's.
  ClusterEnv env;
  TempDir dir;
  vorntest::installStub(env.bin(), "zel/zel", "zel");
  env.set("STUB_LICENCES", dir.write("licences.json", "[{\"Feature\":\"VCS\",\"Total\":1}]"));
  // Exit status 1 again, yet the sample appears: Collect looks at whether zel started, whether it
  // ran out of time and whether its output decodes.
  env.set("STUB_LICENCE_STATUS", "1");
  EXPECT_NE(scrape().find("lsf_lic_total{feature=\"VCS\""), std::string::npos);
}

} // namespace
