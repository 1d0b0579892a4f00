// Tests of zel-exporter.yaml, the active-host rule and the probes of the environment.
#include "command.h"
#include "config.h"
#include "exporter.testutil.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel::exporter;
using exportertest::ClusterEnv;
using exportertest::clusterLine;
using exportertest::localShortName;
using vorntest::ScopedEnv;
using vorntest::TempDir;

TEST(ExporterConfDecode, KeysAndFaultsAsTheFileWritesThem) {
  struct Case {
    const char *yaml;
    bool ok;
    long long maxRunJobs;
    const char *cluster;
    bool masterOnly;
    const char *statusFile;
  };
  // A fault does not reset what was decoded: the row with "maybe" fails yet expects c2, although
  // cluster stands after the bad value in the text. Text that is not valid YAML, as in the last
  // row, leaves every field at its default, even the well-formed cluster before the fault.
  const Case cases[] = {
      {"", true, 0, "", false, ""},
      {"max_run_jobs: 5\ncluster: c1\nmaster_only: true\ndaemon_status_file: /x\n", true, 5, "c1",
       true, "/x"},
      {"max_run_jobs: -1\n", true, -1, "", false, ""},
      {"unknown: 1\nother: [a, b]\n", true, 0, "", false, ""}, // only unknown keys: defaults
      {"Master_only: true\n", true, 0, "", false, ""},         // keys are lower case
      {"master_only: yes\n", true, 0, "", true, ""},
      {"master_only: maybe\ncluster: c2\n", false, 0, "c2", false, ""},
      {"max_run_jobs: many\n", false, 0, "", false, ""},
      {"cluster: [a]\n", false, 0, "", false, ""},
      {"just a text\n", false, 0, "", false, ""},
      {"- a\n- b\n", false, 0, "", false, ""},
      {"cluster: c1\n  bad: : indent\n", false, 0, "", false, ""},
  };
  for (const Case &c : cases) {
    ExporterConf conf;
    EXPECT_EQ(decodeExporterConf(c.yaml, conf), c.ok) << c.yaml;
    EXPECT_EQ(conf.Max_run_jobs, c.maxRunJobs) << c.yaml;
    EXPECT_EQ(conf.Cluster, c.cluster) << c.yaml;
    EXPECT_EQ(conf.Master_only, c.masterOnly) << c.yaml;
    EXPECT_EQ(conf.Daemon_status_file, c.statusFile) << c.yaml;
  }
}

// Unlike a bad max_run_jobs, an unreadable time limit leaves the decode successful and the field
// at 0, which commandLimit treats as not set.
TEST(ExporterConfDecode, BadCommandTimeoutDoesNotSpoilTheFile) {
  ExporterConf conf;
  EXPECT_TRUE(decodeExporterConf("command_timeout: soon\nmaster_only: true\n", conf));
  EXPECT_EQ(conf.Command_timeout, 0);
  EXPECT_TRUE(conf.Master_only);
  // The same conf is decoded into again; 2.5 seconds become 2500 milliseconds.
  EXPECT_TRUE(decodeExporterConf("command_timeout: 2.5\n", conf));
  EXPECT_EQ(commandLimit(conf, std::chrono::milliseconds{0}), std::chrono::milliseconds{2500});
}

// The fallback stands for the caller's own time-out, and 0 means it has none. A setting of 1
// second wins over a fallback of 3000 milliseconds, although it is the shorter one.
TEST(CommandLimit, SettingWinsThenTheScrapeTimeoutThenTheDefault) {
  ExporterConf conf;
  EXPECT_EQ(commandLimit(conf, std::chrono::milliseconds{0}), kDefaultCommandLimit);
  EXPECT_EQ(commandLimit(conf, std::chrono::milliseconds{3000}), std::chrono::milliseconds{3000});
  conf.Command_timeout = 1;
  EXPECT_EQ(commandLimit(conf, std::chrono::milliseconds{3000}), std::chrono::milliseconds{1000});
}

TEST(MasterVerdict, ShortHostNameMustEqualTheMasterField) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<std::string> host;
    bool masterOnly;
    bool verdict;
  };
  // The verdict needs six fields and compares the third, here m1, with the host name. The row with
  // five fields is therefore refused although its master matches.
  const std::vector<std::string> six{"c1", "ok", "m1", "admin", "4", "4"};
  const std::vector<std::string> fqdn{"c1", "ok", "m1.example.invalid", "admin", "4", "4"};
  const Case cases[] = {
      {six, "m1", true, true},
      {six, "m2", true, false},
      {six, std::nullopt, true, false},
      {six, "m2", false, true},
      {fqdn, "m1", true, false}, // the report's full name is not cut
      {{"c1", "ok", "m1", "admin", "4"}, "m1", true, false},
      {{}, "m1", false, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(masterVerdict(c.fields, c.host, c.masterOnly), c.verdict)
        << c.fields.size() << " " << c.host.value_or("(none)") << " " << c.masterOnly;
}

// The empty VN_ENVDIR counts as unset and LSF_ENVDIR is removed, so there is no directory to read
// from. The verdict is then false, the opposite of what a directory without a usable file gives in
// the next test.
TEST(ConfigParams, NoConfigurationDirectoryMeansInactive) {
  ScopedEnv vn("VN_ENVDIR", ""), lsf("LSF_ENVDIR", std::nullopt);
  ExporterConf conf = config_params();
  EXPECT_FALSE(conf.Master_only);
  EXPECT_EQ(conf.Daemon_status_file, "");
}

TEST(ConfigParams, MissingOrBrokenFileExportsWithoutStatusFileDefault) {
  ClusterEnv env;
  // The report names another master, so a true verdict below shows that the report has no say when
  // the file is missing.
  env.clusterOutput(clusterLine("c1", "elsewhere"));
  ExporterConf missing = config_params();
  EXPECT_TRUE(missing.Master_only);
  EXPECT_EQ(missing.Daemon_status_file, "");
  // A list cannot be a job count, so the decode fails. The file asks for master_only and the
  // report still names another host, yet the verdict is true.
  env.writeConf("master_only: true\ncluster: mine\nmax_run_jobs: [1]\n");
  ExporterConf broken = config_params();
  EXPECT_TRUE(broken.Master_only);
  EXPECT_EQ(broken.Cluster, "mine"); // the report's name is not taken on this path
  EXPECT_EQ(broken.Daemon_status_file, "");
}

// A report with enough fields decides both values: its cluster name replaces the configured one,
// and its master settles the verdict if master_only is set. The three-field report changes neither
// the name "conf" nor helps the host, which stays inactive although it is named there.
TEST(ConfigParams, ClusterReportDecidesForMasterOnlyHosts) {
  struct Case {
    bool ownMode;
    std::string conf;
    std::string report;
    bool verdict;
    std::string cluster;
  };
  const std::string me = localShortName();
  const Case cases[] = {
      {true, "master_only: true\n", clusterLine("c1", me), true, "c1"},
      {true, "master_only: true\n", clusterLine("c1", me + "x"), false, "c1"},
      {true, "master_only: true\ncluster: conf\n", "c1 ok " + me + "\n", false, "conf"},
      {true, "master_only: false\n", clusterLine("c1", "other"), true, "c1"},
      {true, "cluster: conf\n", "", true, "conf"},
      {false, "master_only: true\n", clusterLine("lsfc", me), true, "lsfc"},
      {false, "master_only: true\n", clusterLine("lsfc", "other"), false, "lsfc"},
  };
  for (const Case &c : cases) {
    // Built anew for each case, so that no file or report carries over to the next one.
    ClusterEnv env(c.ownMode);
    env.writeConf(c.conf);
    env.clusterOutput(c.report);
    ExporterConf conf = config_params();
    EXPECT_EQ(conf.Master_only, c.verdict) << c.conf << c.report;
    EXPECT_EQ(conf.Cluster, c.cluster) << c.conf << c.report;
    // None of the files names a status file; the default is filled in because each of them
    // decodes, whatever the verdict.
    EXPECT_EQ(conf.Daemon_status_file, kDefaultDaemonStatusFile);
  }
}

// Each call must add its own line to the log, so a remembered verdict would show as a single line.
// This matters because the master can move while the exporter runs.
TEST(ConfigParams, RunsTheClusterCommandOfItsModeOnEveryCall) {
  for (bool own : {true, false}) {
    ClusterEnv env(own);
    TempDir logDir;
    std::string log = logDir.path() + "/runs";
    env.set("STUB_CLUSTER_LOG", log);
    env.writeConf("master_only: true\n");
    config_params();
    config_params();
    EXPECT_EQ(vorntest::readFile(log), own ? "vcluster\nvcluster\n" : "lsclusters\nlsclusters\n");
  }
}

TEST(ConfigParams, FailingClusterCommandCountsAsShortReport) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  env.clusterOutput(clusterLine("c1", localShortName()));
  env.set("STUB_CLUSTER_STATUS", "3"); // the status is not looked at: the output still counts
  EXPECT_TRUE(config_params().Master_only);
  env.set("PATH", "/nonexistent.invalid"); // bash itself cannot be found
  // Without a shell there is no output and so too few fields, which under master_only means
  // inactive.
  EXPECT_FALSE(config_params().Master_only);
}

TEST(ProductString, EmptyEnvdirCountsAsUnset) {
  {
    ScopedEnv vn("VN_ENVDIR", "/x");
    EXPECT_EQ(productString(), "ZEL");
  }
  {
    ScopedEnv vn("VN_ENVDIR", "");
    EXPECT_EQ(productString(), "LSF");
  }
  ScopedEnv vn("VN_ENVDIR", std::nullopt);
  EXPECT_EQ(productString(), "LSF");
}

// The match is on the beginning of a line and is exact in case and blanks, so "use_estream: yes"
// counts while a leading blank, a second blank or "Y" does not. zel-exporter.yaml is looked at
// only when jobwatchd.yaml can be opened and lacks the switch.
TEST(UseStream, SwitchMustBeginALineOfEitherFile) {
  struct Case {
    std::optional<std::string> jobwatchd;
    std::optional<std::string> exporter;
    int expected;
  };
  // It fills exactly one piece of 1,023 bytes, so the text appended to it in the table begins the
  // next piece and matches though it begins no line.
  const std::string longLine(1023, 'x');
  const Case cases[] = {
      {"use_estream: y\n", std::nullopt, 1},
      {"a: b\nuse_estream: yes\n", std::nullopt, 1},
      {"a: b\n", "use_estream: y\n", 1},
      {std::nullopt, "use_estream: y\n", 0}, // jobwatchd.yaml absent: not looked further
      {" use_estream: y\n", std::nullopt, 0},
      {"use_estream:  y\n", std::nullopt, 0},
      {"use_estream: n\n", "use_estream: Y\n", 0},
      {"#use_estream: y\n", std::nullopt, 0},
      {longLine + "use_estream: y\n", std::nullopt, 1}, // read in pieces of 1,023 characters
      {"", "", 0},
  };
  for (const Case &c : cases) {
    TempDir dir;
    // An absent file is left unwritten rather than written empty, since the two are told apart.
    if (c.jobwatchd) dir.write("jobwatchd.yaml", *c.jobwatchd);
    if (c.exporter) dir.write("zel-exporter.yaml", *c.exporter);
    ScopedEnv vn("VN_ENVDIR", dir.path());
    EXPECT_EQ(useStream(), c.expected)
        << c.jobwatchd.value_or("(none)") << "|" << c.exporter.value_or("(none)");
  }
  ScopedEnv vn("VN_ENVDIR", std::nullopt);
  EXPECT_EQ(useStream(), 0);
}

TEST(UseLSFCmd, OnlyAnExistingWrapperInTheBinDirectory) {
  TempDir dir;
  {
    ScopedEnv bin("LSF_BINDIR", std::nullopt);
    EXPECT_EQ(useLSFCmd(), 0);
  }
  ScopedEnv bin("LSF_BINDIR", dir.path());
  EXPECT_EQ(useLSFCmd(), 0);
  // An empty file is enough, as only its existence is tested.
  dir.write("lsfcmd", "");
  EXPECT_EQ(useLSFCmd(), 1);
}

TEST(SplitFields, RunsOfWhiteSpaceSeparate) {
  EXPECT_EQ(splitFields("  a \t b\n\nc  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitFields(" \n\t").empty());
}

TEST(ConfigParams, DomainOfTheSystemHostNameIsCutButNotThatOfTheReport) {
  ClusterEnv env;
  env.writeConf("master_only: true\n");
  // A host name of its own, in a child with its own UTS namespace (needs root).
  auto run = vorntest::runInChild([&] {
    // The new name is confined to the child's own namespace, so the machine and the other tests
    // keep theirs. Status 77 tells the parent that this could not be set up, as opposed to a count
    // of failed checks.
    if (unshare(CLONE_NEWUTS) != 0) return 77;
    const char name[] = "m1.example.invalid";
    // The length leaves out the terminating zero byte, which sethostname does not expect.
    if (sethostname(name, sizeof name - 1) != 0) return 77;
    vorntest::ChildChecks checks;
    setenv("STUB_CLUSTER_OUTPUT", clusterLine("c1", "m1").c_str(), 1);
    VORN_CHILD_CHECK(checks, config_params().Master_only);
    // The system's name is cut to m1 but the report's is compared whole, so even the host's own
    // full name does not match.
    setenv("STUB_CLUSTER_OUTPUT", clusterLine("c1", "m1.example.invalid").c_str(), 1);
    VORN_CHILD_CHECK(checks, !config_params().Master_only);
    return checks.failures();
  });
  // Tested before the status check below, which would otherwise report a lack of privileges as a
  // failure.
  if (run.status == 77) GTEST_SKIP() << "no UTS namespace for a host name of the test's own";
  EXPECT_EQ(run.status, 0) << run.err;
}
