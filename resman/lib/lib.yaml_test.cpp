// The YAML configuration store's loading side: the format rules (libcyaml alone and the
// store with its own checks), vn_conf's merge checks and cache, the sub-file readers, the
// log function and the shared-resource document.
#include "lib.h"
#include "testenv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::TempDir;

namespace {

// Tests that read the flag set it to 0 first, because a load in an earlier test may have left -1
// or -2 in it.
int warnFlag = 0; // the store keeps the flag it is given, so it must outlive every test

// Loads a store and returns what was logged. The clock moves on before each load so that
// the logger's repeat suppression never hides a message the test looks for.
struct Load {
  // For a successful load this is the store's own cached record, not a copy. Tests finish reading
  // it before they load again, and take the pointer afresh from the new result.
  vornConf *conf = nullptr;
  std::string log;
};

// With reuse 0 the file is read again on each call; with reuse 1 vn_conf may hand back the record
// it already holds. The flag passed is the same one each time, so a load here also makes warnFlag
// the store's current flag.
Load loadStore(const std::string &dir, int reuse = 0) {
  // Static, so time keeps moving forward from one test to the next. A clock made anew in each call
  // would put every load at the same moment, and a repeated message could then be suppressed.
  static FakeClock clock(1700000000);
  clock.advance(1000);
  Load out;
  // The capture has to start before vn_conf runs and be taken after it, or the messages of the
  // load would be lost to the test.
  CaptureFd capture;
  out.conf = vn_conf(dir.c_str(), reuse, &warnFlag);
  out.log = capture.take();
  return out;
}

// The path is relative, so the tests must run in the directory that holds testdata. It also
// appears as it stands in logged messages, which SubFileThatFailsToLoadCountsAsAbsent compares.
std::string fixture(const char *name) {
  return std::string("testdata/") + name;
}

// Without VORN_SOURCE_DIR the examples are looked for two levels above the working directory.
std::string exampleDir() {
  const char *src = getenv("VORN_SOURCE_DIR");
  return std::string(src ? src : "../..") + "/examples/conf";
}

// The text ends with a line break at the top level, so a test can append another top-level
// section, such as "scale: {...}" or "queueconf: ...", and still have a well-formed document.
const char *minimalStore = "cluster:\n"
                           "  hosts:\n"
                           "    - name: hosta\n"
                           "  administrators: [vnadmin]\n"
                           "queues:\n"
                           "  - name: normal\n"
                           "    priority: 30\n"
                           "general:\n"
                           "  default_queue: normal\n";

// ---- the format rules ----

// libcyaml alone (our schema and configuration, without the store's own checks) against
// the store. Where the two columns differ, the store enforces a rule that libcyaml misses.
struct FormatCase {
  // A directory under testdata whose vn.yaml holds the case.
  const char *dir;
  bool libcyamlLoads; // cyaml_load_data alone
  bool storeLoads;    // vn_conf
  const char *log;    // a line the store logs, or null
};

// A row with true, false is a rule that the store adds; false, false is one that libcyaml enforces
// already. The unknown keys are true, true and still expect a line, since they only warn. The
// overflow rows sit one past the largest int: 2147483648 and 0x80000000 are the same number.
const FormatCase formatCases[] = {
    {"yaml_fmt_dup_key", false, false, "YAML: Load: Mapping field already seen: name"},
    {"yaml_fmt_dup_unknown_key", true, false, "YAML: Load: Mapping field already seen: colour"},
    {"yaml_fmt_hex_octal", true, true, nullptr},
    {"yaml_fmt_int_limits", true, true, nullptr},
    {"yaml_fmt_bad_octal", true, false, "YAML: Load: Invalid INT value: '08'"},
    {"yaml_fmt_trailing_garbage", true, false, "YAML: Load: Invalid INT value: '12abc'"},
    {"yaml_fmt_int_fraction", true, false, "YAML: Load: Invalid INT value: '1.5'"},
    {"yaml_fmt_int_overflow", false, false, "YAML: Load: Invalid INT value: '2147483648'"},
    {"yaml_fmt_hex_overflow", false, false, "YAML: Load: Invalid INT value: '0x80000000'"},
    {"yaml_fmt_text_bound", false, false, "YAML: Load: STRING length > 5: always"},
    {"yaml_fmt_text_at_bound", true, true, nullptr},
    {"yaml_fmt_enum_word", true, true, nullptr},
    {"yaml_fmt_enum_number", true, true, nullptr},
    {"yaml_fmt_enum_bad_number", true, false, "YAML: Load: Invalid ENUM value: 7"},
    {"yaml_fmt_enum_case", false, false, "YAML: Load: Invalid"},
    {"yaml_fmt_enum_garbage_number", true, false, "YAML: Load: Invalid ENUM value: 1x"},
    {"yaml_fmt_missing_required", false, false,
     "YAML: Load: Missing required mapping field: administrators"},
    {"yaml_fmt_missing_priority", false, false,
     "YAML: Load: Missing required mapping field: priority"},
    {"yaml_fmt_unknown_key", true, true, "YAML: Load: Ignoring key: colour"},
    {"yaml_fmt_key_case", true, true, "YAML: Load: Ignoring key: Name"},
    {"yaml_fmt_float_garbage", true, false, "YAML: Load: Invalid FLOAT value: 1.5abc"},
    {"yaml_fmt_alias_scalar", true, false, "YAML: Load: Invalid INT value: '08'"},
};

// Uses the same schema and configuration as the store, so a different outcome can only come from
// the checks the store makes itself.
bool libcyamlAloneLoads(const std::string &path) {
  std::string bytes = vorntest::readFile(path);
  void *doc = nullptr;
  // The last argument would receive the entry count of a top-level sequence; the store's document
  // is a mapping, so null is passed.
  cyaml_err_t err = cyaml_load_data(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                    &vnYamlConfig_, &vornConfSchema_, &doc, nullptr);
  // After a failed load doc is still null, for which vnYamlFree_ does nothing, so both outcomes
  // take the same path.
  vnYamlFree_(&vornConfSchema_, doc);
  return err == CYAML_OK;
}

TEST(YamlFormat, EachRuleHoldsWhereLibcyamlAloneWouldLetItPass) {
  for (const FormatCase &c : formatCases) {
    SCOPED_TRACE(c.dir);
    {
      // Keeps libcyaml's messages out of the test output. The block ends the capture before
      // loadStore starts its own.
      CaptureFd quiet;
      EXPECT_EQ(libcyamlAloneLoads(fixture(c.dir) + "/vn.yaml"), c.libcyamlLoads);
    }
    Load l = loadStore(fixture(c.dir));
    // An expectation rather than an assertion, so one failing row does not hide the rows after it;
    // l.conf is not dereferenced here, so going on is harmless.
    EXPECT_EQ(l.conf != nullptr, c.storeLoads) << l.log;
    if (c.log) {
      EXPECT_NE(l.log.find(c.log), std::string::npos) << l.log;
    }
    // A refused store logs two things: the format error with its "YAML: " prefix and a line of
    // vn_conf itself.
    if (!c.storeLoads) {
      EXPECT_NE(l.log.find("vn_conf: "), std::string::npos) << l.log;
    }
  }
}

// Counterpart of the yaml_fmt_unknown_key row: the "Ignoring key" line expected there comes from
// the store's own check, because libcyaml with this configuration does not log it.
TEST(YamlFormat, LibcyamlAloneLogsNoWarningForAnUnknownKey) {
  CaptureFd capture;
  EXPECT_TRUE(libcyamlAloneLoads(fixture("yaml_fmt_unknown_key") + "/vn.yaml"));
  EXPECT_EQ(capture.take().find("Ignoring key"), std::string::npos);
}

TEST(YamlFormat, HexadecimalOctalAndSignedIntegersLoadTheirValues) {
  Load l = loadStore(fixture("yaml_fmt_hex_octal"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  // The reference points into the record of this load. After the next loadStore it must not be
  // used, which is why the later checks start from l.conf again.
  const host &h = l.conf->cluster.hosts[0];
  EXPECT_EQ(h.ncpus, 31);
  EXPECT_EQ(h.maxmemmb, 15);
  EXPECT_EQ(h.ngpus, -16);
  l = loadStore(fixture("yaml_fmt_int_limits"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  EXPECT_EQ(l.conf->cluster.hosts[0].ncpus, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would be the
  // negation of a value of a wider type.
  EXPECT_EQ(l.conf->cluster.hosts[0].maxmemmb, -2147483647 - 1);
  EXPECT_EQ(l.conf->cluster.hosts[0].ngpus, 0x7fffffff);
}

// A word and its number end up as the same int in the record. A number is accepted when it is a
// value of the type, even if no word exists for it; others are refused, as the row for 7 in
// formatCases shows.
TEST(YamlFormat, EnumerationsTakeTheirWordsOrTheNumbersOfTheirType) {
  Load l = loadStore(fixture("yaml_fmt_enum_word"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  const resource &w = l.conf->cluster.resources[0];
  EXPECT_EQ(w.vType, 1); // number = LS_NUMERIC
  EXPECT_EQ(w.oType, 1); // decrease = DECR
  EXPECT_EQ(w.release, 1);
  EXPECT_EQ(w.assign, 0); // absent
  l = loadStore(fixture("yaml_fmt_enum_number"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  const resource &n = l.conf->cluster.resources[0];
  EXPECT_EQ(n.vType, 3); // LS_EXTERNAL has no word but is a value of the type
  EXPECT_EQ(n.oType, 2); // NA likewise
  EXPECT_EQ(n.assign, 1);
}

TEST(YamlFormat, UnknownKeyWarnsWithLibcyamlsTextAndSetsTheFlag) {
  // Cleared so that the -2 below can only come from this load.
  warnFlag = 0;
  Load l = loadStore(fixture("yaml_fmt_unknown_key"));
  ASSERT_NE(l.conf, nullptr);
  EXPECT_EQ(warnFlag, -2);
  // The line break right after the key shows that nothing follows it in the message.
  EXPECT_NE(l.log.find("YAML: Load: Ignoring key: colour\n"), std::string::npos) << l.log;
  EXPECT_STREQ(l.conf->cluster.name, "test");
}

// Bounds too long for a readable fixture file.
TEST(YamlFormat, TextAndListBoundsAreExactAtTheLimit) {
  struct Case {
    // The lines placed under "cluster:", already indented by two blanks.
    std::string cluster;
    bool loads;
  };
  std::string name1024(1024, 'h'), name1025(1025, 'h');
  // Builds a list of n models with distinct names: models(2) gives m0 and m1.
  auto models = [](int n) {
    std::string s = "  hostmodels:\n";
    for (int i = 0; i < n; i++)
      s += "    - {name: m" + std::to_string(i) + ", benchmark: 1, architecture: x}\n";
    return s;
  };
  // Each bound is tried at its last accepted value and one past it: 1024 and 1025 characters for a
  // host name, 128 and 129 host models. The empty hosts list in the model cases counts as present,
  // so only the number of models decides.
  const Case cases[] = {
      {"  hosts:\n    - name: " + name1024 + "\n", true},
      {"  hosts:\n    - name: " + name1025 + "\n", false},
      {models(128) + "  hosts: []\n", true},
      {models(129) + "  hosts: []\n", false},
  };
  for (const Case &c : cases) {
    TempDir dir;
    dir.write("vn.yaml", "cluster:\n" + c.cluster +
                             "  administrators: [a]\nqueues:\n  - {name: q, priority: 1}\n"
                             "general: {default_queue: q}\n");
    Load l = loadStore(dir.path());
    // Only the first 60 characters are shown on failure, since a case can hold a name of over a
    // thousand.
    EXPECT_EQ(l.conf != nullptr, c.loads) << c.cluster.substr(0, 60) << "\n" << l.log;
  }
}

TEST(YamlFormat, EmptyOrMissingVnYamlFailsWithLibcyamlsText) {
  TempDir dir;
  Load l = loadStore(dir.path());
  EXPECT_EQ(l.conf, nullptr);
  EXPECT_NE(l.log.find("vn_conf: Could not open file"), std::string::npos) << l.log;
  // vnYamlLoadData_ reports an empty document as CYAML_OK with a null record. For vn.yaml that is
  // not good enough: the load must fail and name the first section it lacks.
  dir.write("vn.yaml", "# nothing but a comment\n");
  l = loadStore(dir.path());
  EXPECT_EQ(l.conf, nullptr);
  EXPECT_NE(l.log.find("Missing required mapping field: cluster"), std::string::npos) << l.log;
}

// ---- vn_conf: merge checks ----

TEST(YamlMerge, EachFailedCheckLogsItsMessageAndLoadsNothing) {
  // The texts are searched for in the log as they stand, so a change to a message in the store has
  // to be made here too.
  const std::pair<const char *, const char *> cases[] = {
      {"yaml_merge_queues_and_queueconf",
       "vn.yaml: queues and queueconf should not be specified at the same time."},
      {"yaml_merge_no_queue", "vn_conf: invalid configuration: queue.yaml"},
      {"yaml_merge_ugroups_and_ugconf",
       "vn.yaml: ugroups and ugconf should not be specified at the same time."},
      {"yaml_merge_hgroups_and_hgconf",
       "vn.yaml: hgroups and hgconf should not be specified at the same time."},
      {"yaml_merge_users_and_uconf",
       "vn.yaml: users and uconf should not be specified at the same time."},
      {"yaml_merge_limits_and_limitconf",
       "vn.yaml: limits and limitconf should not be specificied at the same time."},
      {"yaml_merge_general_missing",
       "vn.yaml: general must and only contain either paramconf or default_queue."},
      {"yaml_merge_general_both",
       "vn.yaml: general must and only contain either paramconf or default_queue."},
      {"yaml_merge_power_mixed",
       "vn.yaml: power should not contain other parameters when powerconf is defined."},
      {"yaml_merge_scale_mixed",
       "vn.yaml: scale should not contain other parameters when scaleconf is defined."},
  };
  for (const auto &[dir, message] : cases) {
    SCOPED_TRACE(dir);
    Load l = loadStore(fixture(dir));
    EXPECT_EQ(l.conf, nullptr);
    EXPECT_NE(l.log.find(message), std::string::npos) << l.log;
    // Nothing of the rejected load is cached.
    EXPECT_EQ(loadStore(fixture(dir), 1).conf, nullptr);
  }
}

TEST(YamlMerge, QueueFileReplacesInlineQueuesAndIsExpanded) {
  Load l = loadStore(fixture("yaml_merge_queue_file_wins"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  ASSERT_EQ(l.conf->queues_count, 2);
  EXPECT_STREQ(l.conf->queues[0].name, "fromfile");
  EXPECT_STREQ(l.conf->queues[0].hosts, "node1 node2 node3 hosta");
  // Expanded names keep their leading zeros: the names are node08 and node09, not node8 and node9.
  EXPECT_STREQ(l.conf->queues[0].ownership_hosts, "node08 node09");
  l = loadStore(fixture("yaml_merge_queueconf_file"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  ASSERT_EQ(l.conf->queues_count, 1);
  EXPECT_STREQ(l.conf->queues[0].name, "onlyfile");
  // Only the queue list is taken from the file, so the queueconf key of vn.yaml stays in the
  // record. The general and power sections are replaced whole and lose their file names, as the
  // tests below show.
  EXPECT_STREQ(l.conf->queueconf, "queue.yaml");
}

TEST(YamlMerge, SubFilesReplaceTheirSectionsAndHostListsAreExpanded) {
  Load l = loadStore(fixture("yaml_merge_subfiles"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  const vornConf &c = *l.conf;
  ASSERT_EQ(c.ugroups_count, 1);
  EXPECT_STREQ(c.ugroups[0].name, "devs");
  EXPECT_STREQ(c.ugroups[0].ujob_limit, "3");
  ASSERT_EQ(c.users_count, 1);
  EXPECT_STREQ(c.users[0].ujob_limit, "7");
  ASSERT_EQ(c.hgroups_count, 1);
  // A word that starts with ~ and holds no range passes through the expansion unchanged.
  EXPECT_STREQ(c.hgroups[0].members, "node01 node02 node03 ~node02");
  ASSERT_EQ(c.limits_count, 1);
  EXPECT_STREQ(c.limits[0].hosts, "node1 node2");
  EXPECT_STREQ(c.limits[0].per_host, "gpu7.ib gpu8.ib");
  EXPECT_EQ(c.scale.scale_pend_time, 60);
  EXPECT_STREQ(c.scale.scale_queues, "normal");
}

TEST(YamlMerge, ParamsFileReplacesTheWholeGeneralRecord) {
  Load l = loadStore(fixture("yaml_merge_params_file"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  EXPECT_STREQ(l.conf->params.default_queue, "fromfile");
  EXPECT_EQ(l.conf->params.sched_interval, 9);
  EXPECT_EQ(l.conf->params.paramconf, nullptr); // params.yaml has none
}

// In the record an idle_time of 0 looks the same as no idle_time at all, so it does not count as
// another parameter beside powerconf. Any value other than 0 could be told apart.
TEST(YamlMerge, PowerconfWithZeroIdleTimeIsAcceptedAndTheFileWins) {
  Load l = loadStore(fixture("yaml_merge_power_zero"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  EXPECT_EQ(l.conf->power.idle_time, 120);
  EXPECT_STREQ(l.conf->power.suspend_cmd, "/sbin/poweroff");
  EXPECT_EQ(l.conf->power.powerconf, nullptr);
}

TEST(YamlMerge, SubFileThatFailsToLoadCountsAsAbsent) {
  Load l = loadStore(fixture("yaml_merge_bad_subfile"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  ASSERT_EQ(l.conf->ugroups_count, 1);
  EXPECT_STREQ(l.conf->ugroups[0].name, "inline");
  EXPECT_NE(l.log.find("readConfFile: read testdata/yaml_merge_bad_subfile/ug.yaml error "
                       "Missing required mapping field"),
            std::string::npos)
      << l.log;
}

TEST(YamlMerge, InlineHostEntriesAndListsAreExpandedOnce) {
  Load l = loadStore(fixture("yaml_merge_inline_ranges"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  const cluster &c = l.conf->cluster;
  // Two entries become four: three names from the range and the one plain name. Order is kept,
  // with the expanded names in the place of their entry.
  ASSERT_EQ(c.hosts_count, 4);
  const char *names[] = {"node01", "node02", "node03", "other"};
  for (int i = 0; i < 4; i++) EXPECT_STREQ(c.hosts[i].name, names[i]);
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(c.hosts[i].model, "M1");
    EXPECT_EQ(c.hosts[i].ncpus, 4);
    ASSERT_EQ(c.hosts[i].tags_count, 2);
    EXPECT_STREQ(c.hosts[i].tags[1], "b");
  }
  // Releasing the host list also releases the lists inside each entry, so a tags pointer shared by
  // two hosts would be freed twice.
  EXPECT_NE(c.hosts[0].tags, c.hosts[1].tags); // separate copies
  EXPECT_STREQ(l.conf->queues[0].hosts, "node1 node2 node3");
  EXPECT_STREQ(l.conf->hgroups[0].members, "node1 node2 other");
  EXPECT_STREQ(l.conf->limits[0].per_host, "node5 node6");
}

// ---- vn_conf: the cache ----

TEST(YamlCache, ReuseReturnsTheCachedRecordAndReloadReadsTheFileAgain) {
  TempDir dir;
  dir.write("vn.yaml", std::string(minimalStore) + "scale: {scale_pend_time: 1}\n");
  vornConf *first = loadStore(dir.path()).conf;
  ASSERT_NE(first, nullptr);
  // The same address shows that the cached record itself was returned.
  EXPECT_EQ(loadStore(dir.path(), 1).conf, first);
  dir.write("vn.yaml", std::string(minimalStore) + "scale: {scale_pend_time: 2}\n");
  EXPECT_EQ(loadStore(dir.path(), 1).conf->scale.scale_pend_time, 1); // no file read
  vornConf *second = loadStore(dir.path()).conf;
  ASSERT_NE(second, nullptr);
  // The value shows the reload, not the address: a new record may be allocated where the old one
  // was.
  EXPECT_EQ(second->scale.scale_pend_time, 2);
}

TEST(YamlCache, ReloadThatFailsAMergeCheckLeavesNothingCached) {
  TempDir dir;
  dir.write("vn.yaml", minimalStore);
  // Fills the cache with a good record, so that the failing reload below has something to
  // displace.
  ASSERT_NE(loadStore(dir.path()).conf, nullptr);
  // The store now has both queues and queueconf, which the merge check refuses after the YAML
  // itself has loaded without error.
  dir.write("vn.yaml", std::string(minimalStore) + "queueconf: queue.yaml\n");
  EXPECT_EQ(loadStore(dir.path()).conf, nullptr);
  // The rejected record is not handed to the next caller that asks for the cache.
  EXPECT_EQ(loadStore(dir.path(), 1).conf, nullptr);
  dir.write("vn.yaml", minimalStore);
  // Reuse is asked for, but the cache is empty, so the file is read again.
  vornConf *again = loadStore(dir.path(), 1).conf;
  ASSERT_NE(again, nullptr);
  // A null queueconf shows that this record comes from the restored file and is not the rejected
  // one.
  EXPECT_EQ(again->queueconf, nullptr);
}

TEST(YamlCache, WarningFlagIsKeptAndOverwrittenByEachMessage) {
  TempDir dir;
  dir.write("vn.yaml", minimalStore);
  warnFlag = 0;
  ASSERT_NE(loadStore(dir.path()).conf, nullptr);
  EXPECT_EQ(warnFlag, 0);
  dir.write("vn.yaml", std::string(minimalStore) + "unknown: 1\n");
  // The calls below go to vn_conf directly because loadStore passes &warnFlag each time, and this
  // part needs a null flag.
  CaptureFd quiet;
  ASSERT_NE(vn_conf(dir.path().c_str(), 0, nullptr), nullptr); // the flag given before stays
  EXPECT_EQ(warnFlag, -2);
  // The administrators are missing, among other things, so this is an error. Its -1 replaces the
  // -2 left by the unknown key.
  dir.write("vn.yaml", "cluster: {hosts: []}\n");
  EXPECT_EQ(vn_conf(dir.path().c_str(), 0, nullptr), nullptr);
  EXPECT_EQ(warnFlag, -1);
}

TEST(YamlCache, FreeVnConfOfTheCachedRecordEmptiesTheCache) {
  TempDir dir;
  dir.write("vn.yaml", minimalStore);
  vornConf *c = loadStore(dir.path()).conf;
  ASSERT_NE(c, nullptr);
  // c is the cached record itself, so releasing it must also make the cache forget it. Otherwise
  // the load with reuse 1 below would return a freed pointer.
  freeVnConf(c);
  vornConf *again = loadStore(dir.path(), 1).conf; // loads anew instead of a freed record
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->cluster.hosts[0].name, "hosta");
}

TEST(YamlStore, EveryClusterKeyLandsInItsField) {
  // Pairs each YAML key with the member it must fill. The two names can differ: additional_ports
  // lands in ports and, among the host texts below, maxslots in mxj. A new text key of the cluster
  // needs a row here and a "v_" value in the fixture.
  const std::pair<const char *, char * cluster::*> texts[] = {
      {"name", &cluster::name},
      {"clients", &cluster::clients},
      {"logdir", &cluster::logdir},
      {"define_ncpus", &cluster::define_ncpus},
      {"localdir", &cluster::localdir},
      {"master_list", &cluster::master_list},
      {"no_resreq_check", &cluster::no_resreq_check},
      {"job_rusage_override", &cluster::job_rusage_override},
      {"env_prefix", &cluster::env_prefix},
      {"mem_enforce_minfree", &cluster::mem_enforce_minfree},
      {"shared_fs", &cluster::shared_fs},
      {"sshcontrol", &cluster::sshcontrol},
      {"additional_ports", &cluster::ports},
      {"allow_docker_run_change_user", &cluster::allow_docker_run_change_user},
      {"gpu_action_cmd", &cluster::gpu_action_cmd},
      {"lsf_compatible", &cluster::lsf_compatible},
  };
  // The order matters: the fixture numbers these keys from 200, so host_inactivity_limit must be
  // 200 and dynamic_host_timeout 205.
  int cluster::*const ints[] = {
      &cluster::host_inactivity_limit,
      &cluster::master_inactivity_limit,
      &cluster::load_interval,
      &cluster::shared_fs_interval,
      &cluster::runaway_job_grace_period,
      &cluster::dynamic_host_timeout,
  };
  const std::pair<const char *, char * host::*> hostTexts[] = {
      {"name", &host::name},       {"model", &host::model},
      {"type", &host::type},       {"maxslots", &host::mxj},
      {"attr", &host::attr},       {"proxy", &host::proxy},
      {"umap", &host::umap},       {"gpu_model", &host::gpu_model},
      {"cpubind", &host::cpubind}, {"define_ncpus", &host::define_ncpus},
  };
  Load l = loadStore(fixture("yaml_cluster_all_keys"));
  ASSERT_NE(l.conf, nullptr) << l.log;
  // An empty log means that no key of the fixture was taken as unknown.
  EXPECT_EQ(l.log, "");
  const cluster &c = l.conf->cluster;
  // Each text in the fixture is "v_" and its own key, so env_prefix must hold "v_env_prefix". A
  // schema row that points to the wrong member shows up as another key's value.
  for (const auto &[key, field] : texts)
    EXPECT_STREQ(c.*field, (std::string("v_") + key).c_str()) << key;
  int n = 200;
  for (int cluster::*field : ints) EXPECT_EQ(c.*field, n++);
  ASSERT_EQ(c.hostTypes_count, 2);
  EXPECT_STREQ(c.hostTypes[1], "AARCH64");
  ASSERT_EQ(c.dynamic_cidr_count, 1);
  EXPECT_STREQ(c.dynamic_cidr[0], "10.0.0.0/8");
  ASSERT_EQ(c.admins_count, 2);
  EXPECT_STREQ(c.admins[1], "vnadmin");
  ASSERT_EQ(c.hostModels_count, 1);
  EXPECT_STREQ(c.hostModels[0].name, "v_name");
  EXPECT_FLOAT_EQ(c.hostModels[0].cpuFactor, 12.5f);
  EXPECT_STREQ(c.hostModels[0].arch, "v_architecture");
  ASSERT_EQ(c.resources_count, 1);
  const resource &r = c.resources[0];
  EXPECT_STREQ(r.name, "v_name");
  EXPECT_STREQ(r.description, "v_description");
  EXPECT_EQ(r.vType, 2);
  EXPECT_EQ(r.oType, 1);
  EXPECT_EQ(r.release, 1);
  EXPECT_EQ(r.assign, 0);
  EXPECT_EQ(r.slotresource, 1);
  EXPECT_STREQ(r.instances, "v_instances");
  EXPECT_EQ(r.interval, 30);
  ASSERT_EQ(c.hosts_count, 1);
  const host &h = c.hosts[0];
  for (const auto &[key, field] : hostTexts)
    EXPECT_STREQ(h.*field, (std::string("v_") + key).c_str()) << key;
  ASSERT_EQ(h.tags_count, 1);
  ASSERT_EQ(h.ts_count, 1);
  EXPECT_STREQ(h.ts[0], "r15s 1/2");
  // The four integers have different values, 1 to 4, so two swapped members would be noticed.
  EXPECT_EQ(h.map1, 1);
  EXPECT_EQ(h.ngpus, 2);
  EXPECT_EQ(h.ncpus, 3);
  EXPECT_EQ(h.maxmemmb, 4);
}

TEST(YamlStore, ExampleConfigurationLoadsWithoutAWarning) {
  // Cleared first, so a 0 after the load proves that the example caused neither a warning nor an
  // error.
  warnFlag = 0;
  Load l = loadStore(exampleDir());
  ASSERT_NE(l.conf, nullptr) << l.log;
  EXPECT_EQ(warnFlag, 0) << l.log;
  const vornConf &c = *l.conf;
  ASSERT_EQ(c.cluster.hosts_count, 3);
  EXPECT_STREQ(c.cluster.hosts[0].name, "hosta");
  EXPECT_STREQ(c.cluster.hosts[2].name, "hostc");
  EXPECT_EQ(c.queues_count, 3);
  EXPECT_EQ(c.limits_count, 2);
  EXPECT_STREQ(c.params.default_queue, "normal");
}

// ---- sub-file readers, releasers, log function, shared resources ----

TEST(YamlReaders, MissingFileIsSilentAndBadFileIsLogged) {
  TempDir dir;
  {
    CaptureFd capture;
    // A missing file and a bad one both give null; only the log tells them apart, so the empty
    // capture below is the real check.
    EXPECT_EQ(queueReadConf(dir.path().c_str()), nullptr);
    EXPECT_EQ(capture.take(), "");
  }
  dir.write("hg.yaml", "hostgroups:\n  - name: g\n    members: r[1-2]\n");
  hgConf *hg = hgrpReadConf(dir.path().c_str());
  ASSERT_NE(hg, nullptr);
  // The reader expands host ranges itself, so a caller that does not go through vn_conf gets plain
  // names too.
  EXPECT_STREQ(hg->hgroups[0].members, "r1 r2");
  // The record of a sub-file reader belongs to the caller and is released with the schema it was
  // loaded by.
  vnYamlFree_(&hgConfSchema_, hg);
  // A list where the schema wants a mapping: the file exists, so the failure must be logged with
  // its path.
  dir.write("power.yaml", "power: [1, 2]\n");
  CaptureFd capture;
  EXPECT_EQ(powerReadConf(dir.path().c_str()), nullptr);
  EXPECT_NE(capture.take().find("readConfFile: read " + dir.path() + "/power.yaml error"),
            std::string::npos);
}

TEST(YamlReaders, ReleasersEmptyListsAndKeepNumbers) {
  TempDir dir;
  dir.write("vn.yaml", "cluster: {hosts: [], administrators: []}\n"
                       "queues: [{name: a, priority: 1, jobsizes: [x, y]}]\n"
                       "usergroups: [{name: g, members: m}]\n"
                       "general: {default_queue: a, sched_interval: 4}\n"
                       "power: {idle_time: 3, powerconf: p}\n");
  std::string bytes = vorntest::readFile(dir.path() + "/vn.yaml");
  void *doc = nullptr;
  // Loaded without vn_conf, so the record is not the cached one and no merge check runs. The check
  // would refuse this document, which has idle_time beside powerconf.
  ASSERT_EQ(vnYamlLoadData_(bytes.data(), bytes.size(), &vornConfSchema_, &doc), CYAML_OK);
  auto *c = static_cast<vornConf *>(doc);
  // Each of these four calls releases the texts and lists of one section inside the record. The
  // record itself stays valid, and the numbers in it are kept.
  freeQueueConf(c);
  freeUgConf(c);
  freeParamsConf(c);
  freePowerConf(c);
  EXPECT_EQ(c->queues, nullptr);
  EXPECT_EQ(c->queues_count, 0);
  EXPECT_EQ(c->ugroups_count, 0);
  EXPECT_EQ(c->params.default_queue, nullptr);
  EXPECT_EQ(c->params.sched_interval, 4);
  EXPECT_EQ(c->power.powerconf, nullptr);
  EXPECT_EQ(c->power.idle_time, 3);
  // This covers the released sections a second time, which works only because their pointers are
  // null and their counts 0 by now.
  freeVnConf(c); // the rest; the sanitizer reports anything left behind
}

TEST(YamlReaders, FreeYamlConfReleasesParamsDocumentsOnly) {
  TempDir dir;
  dir.write("params.yaml", "general: {default_queue: q, mailto: root}\n");
  paramsConf *p = paramsReadConf(dir.path().c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->params.mailto, "root");
  freeYamlConf(p, 1);
  // The address of a local variable: an attempt to release it would be an invalid free, so a quiet
  // return shows that kind 2 is not touched.
  int notADocument = 0;
  freeYamlConf(&notADocument, 2); // any other kind is left alone
}

// sysLogYaml takes a va_list, as libcyaml's log callback requires, so this wrapper builds one from
// ordinary arguments.
void logThrough(cyaml_log_t level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sysLogYaml(level, nullptr, fmt, ap);
  va_end(ap);
}

TEST(YamlLog, PrefixesDropsOneNewlineAndMarksWarningsAndErrors) {
  FakeClock clock(1700000000);
  warnFlag = 0;
  TempDir dir;
  dir.write("vn.yaml", minimalStore);
  ASSERT_NE(loadStore(dir.path()).conf, nullptr); // makes warnFlag the store's flag
  // Started after the load, so it holds only the messages sent below.
  CaptureFd capture;
  logThrough(CYAML_LOG_NOTICE, "note %d\n", 1);
  EXPECT_EQ(warnFlag, 0);
  logThrough(CYAML_LOG_WARNING, "careful %s\n", "x");
  EXPECT_EQ(warnFlag, -2);
  // Of the two line breaks one is dropped and the logger ends the line with its own, which is why
  // the output below still has two.
  logThrough(CYAML_LOG_ERROR, "broken\n\n");
  EXPECT_EQ(warnFlag, -1);
  // Only the first 200 of the 600 characters are looked for, so a logger that shortens a long line
  // still passes.
  std::string longKey(600, 'k');
  logThrough(CYAML_LOG_ERROR, "Load: Ignoring key: %s\n", longKey.c_str());
  std::string out = capture.take();
  EXPECT_NE(out.find("YAML: careful x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("YAML: broken\n\n"), std::string::npos) << out; // only one newline dropped
  EXPECT_NE(out.find("YAML: Load: Ignoring key: " + longKey.substr(0, 200)), std::string::npos);
}

TEST(YamlSharedRes, LoadReplacesThePreviousDocumentAndMissingHoldsNone) {
  TempDir dir;
  std::string file =
      dir.write("gpu.yaml", "gpuhosts:\n"
                            "  - hostname: hostb\n"
                            "    ncpus: 8\n"
                            "    maxmemmb: 0x4000\n"
                            "    gpus:\n"
                            "      - {id: 0, model: A100, uuid: GPU-1,\n"
                            "         migs: [{mig_spec: 1g.5gb, mig_uuid: MIG-1}]}\n");
  sharedRes *first = readSharedResYaml(file.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->gpuhosts_count, 1);
  // 0x4000 is 4 * 4096 = 16384: hexadecimal numbers are accepted in this document too.
  EXPECT_EQ(first->gpuhosts[0].maxmemmb, 16384);
  EXPECT_STREQ(first->gpuhosts[0].gpus[0].migs[0].mig_uuid, "MIG-1");
  sharedRes *second = readSharedResYaml(file.c_str()); // releases the first
  ASSERT_NE(second, nullptr);
  // The first call drops the document held so far; the second runs with none held. A pointer left
  // behind by the first would be released again in the second.
  EXPECT_EQ(readSharedResYaml((dir.path() + "/none.yaml").c_str()), nullptr);
  EXPECT_EQ(readSharedResYaml((dir.path() + "/none.yaml").c_str()), nullptr);
  // The file exists but its host lacks required fields. The message carries the name of this
  // reader, not readConfFile as for the store's sub-files.
  dir.write("bad.yaml", "gpuhosts:\n  - hostname: x\n");
  CaptureFd capture;
  EXPECT_EQ(readSharedResYaml((dir.path() + "/bad.yaml").c_str()), nullptr);
  EXPECT_NE(capture.take().find("readSharedResYaml: Missing required mapping field"),
            std::string::npos);
  EXPECT_EQ(freeSharedResConf(nullptr), 0);
}

TEST(YamlSharedRes, EmptyDocumentGivesAnEmptyRecord) {
  TempDir dir;
  std::string file = dir.write("gpu.yaml", "# no GPU hosts yet\n");
  sharedRes *doc = readSharedResYaml(file.c_str());
  // A file without content gives a record with no hosts, whereas a missing file gives null, so a
  // caller can tell the two apart.
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->gpuhosts_count, 0);
  // Releasing the held document from outside must also clear the reader's own pointer, because the
  // next read releases whatever it still holds.
  EXPECT_EQ(freeSharedResConf(doc), 0);
  EXPECT_EQ(readSharedResYaml((dir.path() + "/none.yaml").c_str()), nullptr); // no double free
}

} // namespace

TEST(YamlFormat, NestedAliasesCannotMultiplyTheDocument) {
  // Each level names the one below it ten times: expanded, the document would hold a
  // thousand million scalars.
  std::string text = "cluster:\n  zz0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // a0 holds 10 scalars and level n holds 10 to the power n + 1, so a8 stands for 1000000000 of
  // them, written in less than a kilobyte of text.
  for (int level = 1; level < 9; level++) {
    text += "  zz" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    // Level 1 becomes "zz1: &a1 [*a0, *a0, ...]" with ten references to the level below.
    for (int i = 0; i < 10; i++) text += (i ? ", *a" : "*a") + std::to_string(level - 1);
    text += "]\n";
  }
  // Completes the cluster section, so that the aliases and not a missing field make the load fail.
  text += "  hosts:\n    - name: hosta\n  administrators: [vnadmin]\n";
  void *doc = nullptr;
  CaptureFd capture;
  // The zz keys are not in the schema and would be skipped, yet the bound on aliases must hold for
  // them as well.
  cyaml_err_t err = vnYamlLoadData_(text.data(), text.size(), &vornConfSchema_, &doc);
  std::string log = capture.take();
  vnYamlFree_(&vornConfSchema_, doc);
  EXPECT_NE(err, CYAML_OK);
  // The error code alone would not show why the load failed; the message ties it to the alias
  // bound.
  EXPECT_NE(log.find("YAML: Load: Aliases expand the document beyond"), std::string::npos) << log;

  // Aliases of ordinary size still load.
  const char *small = "cluster:\n  zz: &t [gpu, ib]\n  hosts:\n    - name: hosta\n      tags: *t\n"
                      "    - name: hostb\n      tags: *t\n  administrators: [vnadmin]\n";
  // The earlier document has been released, so the pointer is cleared before it is used again.
  doc = nullptr;
  ASSERT_EQ(vnYamlLoadData_(small, strlen(small), &vornConfSchema_, &doc), CYAML_OK);
  auto *conf = static_cast<vornConf *>(doc);
  ASSERT_EQ(conf->cluster.hosts_count, 2);
  // hostb has its two tags, gpu and ib, only through the alias.
  EXPECT_EQ(conf->cluster.hosts[1].tags_count, 2);
  vnYamlFree_(&vornConfSchema_, doc);
}
